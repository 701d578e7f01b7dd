// Media option, OSD, video source mode and audio output answers: real devices' answers into
// hand-checked records, and the small cases that show caps and odd values.
#include "onvif_parse_trt.h"
#include "onvif_parse_tr2.h"
#include "onvif_build_trt.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_rly.h"
#include "onvif_test_util.h"

namespace {

// Binds the tt, trt and tr2 prefixes around a hand-written body, so a case can use the elements of
// both media services without declaring a namespace itself.
std::string envelope(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                         "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"",
                         body);
}

// Follows the next pointers until null, so an empty list counts as 0. It fits record types with a
// next member, and the list must end in null or the loop does not stop.
template <class T> int count_of(T* head)
{
    int n = 0;
    for (; head; head = head->next)
        n++;
    return n;
}

// ---- OSD lists of real devices ----

struct OsdRow
{
    // Becomes the last part of the gtest name through the lambda below, so it must be unique in
    // the table and use just letters, digits and underscores.
    const char* name;
    const char* file;
    // Expected length of the whole list; the other first_ columns describe its head.
    int count;
    // Token of the list head, which also pins the order of the list.
    const char* first_token;
    int first_pos;              // ONVIF_OSDPosType
    // The text type as the camera spelt it. It is compared as a string because a camera may send a
    // type outside the enum, such as DeviceNameDateTime in the family_d row.
    const char* first_type_text;
    const char* plain_token;    // the OSD holding a plain text, "" when none
    const char* plain_text;
};

// Adds no state of its own; it just hands each table row to the test as its parameter.
class RealOsds : public ::testing::TestWithParam<OsdRow> {};

// Checks the head of the list for each device and then looks up the plain text OSD by token, so
// both the reading order and the search are covered.
TEST_P(RealOsds, ReadsEveryOsd)
{
    const OsdRow& row = GetParam();
    Answer a(read_fixture(row.file), "GetOSDs");
    // A fixture without the expected answer element stops here, with the file name in the message,
    // before the parser is called.
    ASSERT_NE(nullptr, a.resp) << row.file;
    // Starts from a zeroed record, so a flag that reads 1 later was set by the parser and the list
    // head is null beforehand.
    trt_GetOSDs_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSDs(a.resp, &res));
    EXPECT_EQ(row.count, count_of(res.OSDs));
    // The checks below dereference the head, so an empty list has to end the test here.
    ASSERT_NE(nullptr, res.OSDs);
    EXPECT_STREQ(row.first_token, res.OSDs->token);
    // The type of the OSD and the type of its text are separate values: each first OSD here is a
    // text OSD, while its text may be a date, plain or a camera's own type.
    EXPECT_EQ(ONVIF_OSDType_Text, res.OSDs->Type);
    EXPECT_EQ(row.first_pos, res.OSDs->Position.Type);
    EXPECT_EQ(1u, res.OSDs->TextStringFlag);
    EXPECT_STREQ(row.first_type_text, res.OSDs->TextString.TypeText);
    // The search also runs for rows with an empty plain_token. There it must come back null, which
    // shows that no OSD is matched by accident.
    ONVIF_OSDConfiguration* plain = onvif_find_OSDConfiguration(res.OSDs, row.plain_token);
    if (row.plain_token[0]) {
        ASSERT_NE(nullptr, plain);
        // The enum, the flag and the string are checked together, since a plain text is complete
        // when the type says Plain and the text is marked as present.
        EXPECT_EQ(ONVIF_OSDTextType_Plain, plain->TextString.Type);
        EXPECT_EQ(1u, plain->TextString.PlainTextFlag);
        EXPECT_STREQ(row.plain_text, plain->TextString.PlainText);
    } else {
        EXPECT_EQ(nullptr, plain);
    }
    // The parser built a linked list, so the test has to release it, passing the address of the
    // head.
    onvif_free_OSDConfigurations(&res.OSDs);
}

// In the family_c row the single OSD is both the head and the plain text one, so osd_token_0
// appears twice. The family_d row has three OSDs and no plain text, so its two empty columns send
// the test into the else branch.
INSTANTIATE_TEST_SUITE_P(
    Devices, RealOsds,
    ::testing::Values(
        OsdRow{"ex_onvif", "ex_onvif/get_media_osds.xml", 2, "OsdToken_101",
               ONVIF_OSDPosType_Custom, "DateAndTime", "OsdToken_100", "Camera 01"},
        OsdRow{"family_b", "onvif-nvt/family-b/media/GetOSDs.Response.xml", 2, "osd_token_1",
               ONVIF_OSDPosType_Custom, "DateAndTime", "osd_token_0", "IPdome"},
        OsdRow{"family_c", "onvif-nvt/family-c/media/GetOSDs.Response.xml", 1, "osd_token_0",
               ONVIF_OSDPosType_Custom, "Plain", "osd_token_0", "Camera 01"},
        OsdRow{"family_d_types_beyond_four", "onvif-nvt/family-d/media/GetOSDs.Response.xml", 3,
               "OSD", ONVIF_OSDPosType_LowerRight, "DeviceNameDateTime", "", ""},
        OsdRow{"family_e", "onvif-nvt/family-e/media/GetOSDs.Response.xml", 2, "OsdToken_101",
               ONVIF_OSDPosType_Custom, "DateAndTime", "OsdToken_100", "TV-IP320PI"}),
    [](const ::testing::TestParamInfo<OsdRow>& i) { return std::string(i.param.name); });

// Sharing the name RealOsds with the parametrised fixture does not clash, because gtest registers
// the table runs under the prefix Devices.
TEST(RealOsds, KeepsTheFontColourAsRead)
{
    Answer a(read_fixture("ex_onvif/get_media_osds.xml"), "GetOSDs");
    trt_GetOSDs_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSDs(a.resp, &res));
    ONVIF_OSDConfiguration* o = onvif_find_OSDConfiguration(res.OSDs, "OsdToken_100");
    // Stops before the dereferences below if the token is not in the list.
    ASSERT_NE(nullptr, o);
    EXPECT_STREQ("VideoSourceToken", o->VideoSourceConfigurationToken);
    // The custom position carries coordinates, and PosFlag tells a position that was sent from the
    // zeros of an untouched record.
    EXPECT_EQ(1u, o->Position.PosFlag);
    // The decimal text has no exact float form, so the comparison allows for rounding instead of
    // asking for equal bits.
    EXPECT_FLOAT_EQ(0.454545f, o->Position.Pos.x);
    EXPECT_FLOAT_EQ(-0.733333f, o->Position.Pos.y);
    EXPECT_EQ(1u, o->TextString.FontSizeFlag);
    EXPECT_EQ(32, o->TextString.FontSize);
    EXPECT_EQ(1u, o->TextString.FontColorFlag);
    // The colour space has its own flag beside FontColorFlag. Both must survive the read, because
    // the round trip test further down sends the colour space back.
    EXPECT_EQ(1u, o->TextString.FontColor.ColorspaceFlag);
    EXPECT_STREQ("http://www.onvif.org/ver10/colorspace/YCbCr", o->TextString.FontColor.Colorspace);
    // An absent background colour stays flagged as absent; the round trip test depends on this to
    // leave the element out of the request.
    EXPECT_EQ(0u, o->TextString.BackgroundColorFlag);
    onvif_free_OSDConfigurations(&res.OSDs);
}

TEST(RealOsds, OptionsOfARealCamera)
{
    Answer a(read_fixture("ex_onvif/get_osd_options.xml"), "GetOSDOptions");
    ASSERT_NE(nullptr, a.resp);
    trt_GetOSDOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSDOptions(a.resp, &res));
    // A reference into res, not a copy, so it is valid as long as res is.
    const ONVIF_OSDConfigurationOptions& o = res.OSDOptions;
    // The limits are separate numbers and need not add up: here Image 4 and PlainText 9 stand
    // beside a Total of 14.
    EXPECT_EQ(14, o.MaximumNumberOfOSDs.Total);
    EXPECT_EQ(4, o.MaximumNumberOfOSDs.Image);
    EXPECT_EQ(9, o.MaximumNumberOfOSDs.PlainText);
    EXPECT_EQ(1u, o.MaximumNumberOfOSDs.DateAndTimeFlag);
    EXPECT_EQ(1u, o.TypeText);
    EXPECT_EQ(0u, o.TypeImage);
    // Each position has its own flag, so the camera's set of UpperLeft, LowerLeft and Custom reads
    // as 1, 0, 1, 0, 1 over the five checks.
    EXPECT_EQ(1u, o.UpperLeft);
    EXPECT_EQ(0u, o.UpperRight);
    EXPECT_EQ(1u, o.LowerLeft);
    EXPECT_EQ(0u, o.LowerRight);
    EXPECT_EQ(1u, o.Custom);
    // TextOption has meaning just when this flag is set, so the test stops here rather than
    // compare zeros.
    ASSERT_EQ(1u, o.TextOptionFlag);
    EXPECT_EQ(0u, o.ImageOptionFlag);
    const ONVIF_OSDTextOptions& t = o.TextOption;
    // The bitwise AND of the four flags is 1 when each of them is 1; a single 0 makes the whole
    // result 0.
    EXPECT_EQ(1u, t.Plain & t.Date & t.Time & t.DateAndTime);
    EXPECT_EQ(1u, t.FontSizeRangeFlag);
    EXPECT_EQ(16, t.FontSizeRange.Min);
    EXPECT_EQ(64, t.FontSizeRange.Max);
    // Guards the index 3 on the next line, which is the last of the four formats.
    ASSERT_EQ(4u, t.DateFormat_count);
    EXPECT_STREQ("yyyy-MM-dd", t.DateFormat[3]);
    ASSERT_EQ(2u, t.TimeFormat_count);
    EXPECT_STREQ("hh:mm:ss tt", t.TimeFormat[0]);
    EXPECT_EQ(1u, t.FontColorFlag);
    EXPECT_EQ(0u, t.BackgroundColorFlag);
    // The camera describes its colours as a range. The list form is the alternative, and its count
    // is checked to be 0 at the end.
    ASSERT_EQ(1u, t.FontColor.Color.ColorspaceRange_count);
    EXPECT_FLOAT_EQ(255.0f, t.FontColor.Color.ColorspaceRange[0].Z.Max);
    EXPECT_STREQ("http://www.onvif.org/ver10/colorspace/YCbCr",
                 t.FontColor.Color.ColorspaceRange[0].Colorspace);
    EXPECT_EQ(0u, t.FontColor.Color.ColorList_count);
}

// ---- encoder options ----

TEST(EncoderOptions, RealMediaVideoOptions)
{
    Answer a(read_fixture("ex_onvif/get_video_encoder_configuration_options.xml"),
             "GetVideoEncoderConfigurationOptions");
    ASSERT_NE(nullptr, a.resp);
    trt_GetVideoEncoderConfigurationOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetVideoEncoderConfigurationOptions(a.resp, &res));
    EXPECT_EQ(1, res.QualityRange.Min);
    EXPECT_EQ(6, res.QualityRange.Max);
    EXPECT_EQ(1u, res.JPEGFlag);
    EXPECT_EQ(0u, res.MPEG4Flag);
    EXPECT_EQ(1u, res.H264Flag);
    // Having no extension is a normal answer, not an error, and is reported through the flag.
    EXPECT_EQ(0u, res.ExtensionFlag);
    EXPECT_EQ(704, res.JPEG.ResolutionsAvailable[0].Width);
    EXPECT_EQ(288, res.JPEG.ResolutionsAvailable[2].Height);
    // The answer lists three sizes, so the fourth slot still holds the zero it started with. A
    // width of 0 thus marks the first unused slot.
    EXPECT_EQ(0, res.JPEG.ResolutionsAvailable[3].Width);
    EXPECT_EQ(25, res.JPEG.FrameRateRange.Max);
    // The mask is 0x1 for Baseline, 0x2 for Main and 0x8 for High, which add up to 0xb; the 0x4
    // bit for Extended stays clear.
    EXPECT_EQ(0xbu, res.H264.H264ProfilesSupported);   // Baseline, Main, High
    EXPECT_EQ(25, res.H264.GovLengthRange.Min);
    EXPECT_EQ(150, res.H264.GovLengthRange.Max);
    EXPECT_EQ(6, res.H264.EncodingIntervalRange.Max);
}

TEST(EncoderOptions, RealAudioOptions)
{
    Answer a(read_fixture("ex_onvif/get_audio_encoder_configuration_options.xml"),
             "GetAudioEncoderConfigurationOptions");
    ASSERT_NE(nullptr, a.resp);
    trt_GetAudioEncoderConfigurationOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetAudioEncoderConfigurationOptions(a.resp, &res));
    // Three options fill the record exactly; the case with four options below shows that a further
    // one is dropped.
    ASSERT_EQ(3u, res.count);
    EXPECT_EQ(ONVIF_AudioEncoding_G711, res.Options[0].Encoding);
    EXPECT_EQ(ONVIF_AudioEncoding_G726, res.Options[1].Encoding);
    EXPECT_EQ(ONVIF_AudioEncoding_AAC, res.Options[2].Encoding);
    // The count bounds the items array, so it is asserted before item 1 is read. The sample rates
    // below follow the same pattern.
    ASSERT_EQ(2u, res.Options[2].BitrateList.count);
    EXPECT_EQ(64, res.Options[2].BitrateList.items[1]);
    ASSERT_EQ(2u, res.Options[2].SampleRateList.count);
    EXPECT_EQ(16, res.Options[2].SampleRateList.items[1]);
}

// ---- audio outputs and decoders ----

TEST(AudioOutputs, RealAnswers)
{
    {
        // Each block has its own scope, so the answer and result of one device cannot leak into
        // the checks of the next.
        Answer a(read_fixture("onvif-nvt/family-b/media/GetAudioOutputs.Response.xml"),
                 "GetAudioOutputs");
        trt_GetAudioOutputs_RES res{};
        ASSERT_EQ(1, onvif_parse_trt_GetAudioOutputs(a.resp, &res));
        ASSERT_EQ(1, count_of(res.AudioOutputs));
        EXPECT_STREQ("AudioOutputConfigToken", res.AudioOutputs->token);
        onvif_free_AudioOutputs(&res.AudioOutputs);
    }
    {
        Answer a(read_fixture("onvif-nvt/family-d/media/GetAudioOutputs.Response.xml"),
                 "GetAudioOutputs");
        ASSERT_NE(nullptr, a.resp);
        trt_GetAudioOutputs_RES res{};
        ASSERT_EQ(1, onvif_parse_trt_GetAudioOutputs(a.resp, &res));
        // An answer without outputs is a success with a null list. A caller tells it from a failed
        // read by the return value, not by the list.
        EXPECT_EQ(nullptr, res.AudioOutputs);
    }
    {
        Answer a(read_fixture("onvif-nvt/family-b/media/GetAudioOutputConfigurations.Response.xml"),
                 "GetAudioOutputConfigurations");
        trt_GetAudioOutputConfigurations_RES res{};
        ASSERT_EQ(1, onvif_parse_trt_GetAudioOutputConfigurations(a.resp, &res));
        ASSERT_EQ(1, count_of(res.Configurations));
        // Refers into the first list node, so it must not be used after the list is freed at the
        // end of the block.
        const ONVIF_AudioOutputConfigurationData& c = res.Configurations->Configuration;
        EXPECT_STREQ("AudioOutputConfigToken", c.token);
        EXPECT_STREQ("AudioOutputConfigName", c.Name);
        EXPECT_EQ(3, c.UseCount);
        EXPECT_STREQ("AudioOutputToken", c.OutputToken);
        EXPECT_EQ(1u, c.SendPrimacyFlag);
        // The value is kept exactly as sent, although it has no scheme in front like the other
        // ONVIF names in these tests.
        EXPECT_STREQ("www.onvif.org/ver20/HalfDuplex/Server", c.SendPrimacy);
        EXPECT_EQ(10, c.OutputLevel);
        // This answer carries configurations, not their options, so the options part of each list
        // record must stay empty.
        EXPECT_EQ(0u, res.Configurations->Options.OutputTokensAvailable_count);
        onvif_free_AudioOutputConfigurations(&res.Configurations);
    }
    {
        Answer a(read_fixture("onvif-nvt/family-b/media/GetAudioDecoderConfigurations.Response.xml"),
                 "GetAudioDecoderConfigurations");
        trt_GetAudioDecoderConfigurations_RES res{};
        ASSERT_EQ(1, onvif_parse_trt_GetAudioDecoderConfigurations(a.resp, &res));
        ASSERT_EQ(1, count_of(res.Configurations));
        EXPECT_STREQ("AudioDecoderConfigToken", res.Configurations->token);
        EXPECT_STREQ("AudioDecoderConfig", res.Configurations->Name);
        EXPECT_EQ(3, res.Configurations->UseCount);
        onvif_free_AudioDecoderConfigurations(&res.Configurations);
    }
}

// ---- edge cases, hand-made ----

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++) {
        // Works on a fresh copy each round, because replacing the mark in s itself would leave
        // nothing to number in the next round.
        std::string one = s;
        size_t p = one.find('#');
        // Text without a mark is repeated unchanged; calling replace with npos would throw. Just
        // the first mark is numbered, so repeat("vs#", 3) gives vs0vs1vs2.
        if (p != std::string::npos)
            one.replace(p, 1, std::to_string(i));
        r += one;
    }
    return r;
}

// Lists longer than the record are cut to their first entries while the answer as a whole still
// succeeds. The same limit of ten is tried on the tokens and on the rotation degrees.
TEST(OptionEdges, TwelveSourceTokensKeepTen)
{
    Answer a(envelope("<trt:GetVideoSourceConfigurationOptionsResponse>"
                      "<trt:Options MaximumNumberOfProfiles=\"6\"><tt:BoundsRange>"
                      "<tt:XRange><tt:Min>0</tt:Min><tt:Max>0</tt:Max></tt:XRange>"
                      "<tt:WidthRange><tt:Min>320</tt:Min><tt:Max>1920</tt:Max></tt:WidthRange>"
                      "</tt:BoundsRange>" +
                      repeat("<tt:VideoSourceTokensAvailable>vs#</tt:VideoSourceTokensAvailable>", 12) +
                      "<tt:Extension><tt:Rotate Reboot=\"true\"><tt:Mode>OFF</tt:Mode>"
                      "<tt:Mode>on</tt:Mode><tt:Mode>MIRROR</tt:Mode><tt:DegreeList>" +
                      repeat("<tt:Items>#</tt:Items>", 12) +
                      "</tt:DegreeList></tt:Rotate></tt:Extension>"
                      "</trt:Options></trt:GetVideoSourceConfigurationOptionsResponse>"),
             "GetVideoSourceConfigurationOptions");
    ASSERT_NE(nullptr, a.resp);
    trt_GetVideoSourceConfigurationOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetVideoSourceConfigurationOptions(a.resp, &res));
    const ONVIF_VideoSourceConfigurationOptions& o = res.Options;
    // The profile limit is an optional attribute of the Options element, so it comes with a flag
    // beside its value.
    EXPECT_EQ(1u, o.MaximumNumberOfProfilesFlag);
    EXPECT_EQ(6, o.MaximumNumberOfProfiles);
    EXPECT_EQ(1920, o.WidthRange.Max);
    // The twelve tokens run from vs0 to vs11. The first ten are kept, so index 9 holds vs9, while
    // vs10 and vs11 are dropped.
    ASSERT_EQ(10u, o.VideoSourceTokensAvailable_count);
    EXPECT_STREQ("vs9", o.VideoSourceTokensAvailable[9]);
    ASSERT_EQ(1u, o.ExtensionFlag);
    ASSERT_EQ(1u, o.Extension.RotateFlag);
    EXPECT_EQ(1u, o.Extension.Rotate.OFF);
    // The answer spells this mode in lower case, so the mode names are matched without regard to
    // case.
    EXPECT_EQ(1u, o.Extension.Rotate.ON);
    // The unknown mode MIRROR must not be taken for AUTO, and it does not make the read fail.
    EXPECT_EQ(0u, o.Extension.Rotate.AUTO);
    EXPECT_EQ(1u, o.Extension.Rotate.Reboot);
    EXPECT_EQ(10u, o.Extension.Rotate.DegreeList_count);
}

// An options answer without its Options element is refused with 0, unlike a list answer, where an
// empty list is valid.
TEST(OptionEdges, MissingOptionsFail)
{
    Answer v(envelope("<trt:GetVideoSourceConfigurationOptionsResponse/>"),
             "GetVideoSourceConfigurationOptions");
    trt_GetVideoSourceConfigurationOptions_RES vr{};
    EXPECT_EQ(0, onvif_parse_trt_GetVideoSourceConfigurationOptions(v.resp, &vr));
    Answer e(envelope("<trt:GetVideoEncoderConfigurationOptionsResponse/>"),
             "GetVideoEncoderConfigurationOptions");
    trt_GetVideoEncoderConfigurationOptions_RES er{};
    EXPECT_EQ(0, onvif_parse_trt_GetVideoEncoderConfigurationOptions(e.resp, &er));
    Answer o(envelope("<trt:GetOSDOptionsResponse/>"), "GetOSDOptions");
    trt_GetOSDOptions_RES orr{};
    EXPECT_EQ(0, onvif_parse_trt_GetOSDOptions(o.resp, &orr));
    // The failed read must not leave a flag behind that announces text options.
    EXPECT_EQ(0u, orr.OSDOptions.TextOptionFlag);
}

// One case of the profile table: the elements to read and the mask they must produce.
struct ProfileBitsRow
{
    const char* name;
    // Ready-made elements placed inside the H264 element; an empty string leaves that element
    // without content.
    const char* values;
    // Expected mask: 0x1 Baseline, 0x2 Main, 0x4 Extended, 0x8 High.
    unsigned bits;
};

// Carries the table row and nothing else; the answer is built inside the test.
class H264Profiles : public ::testing::TestWithParam<ProfileBitsRow> {};

TEST_P(H264Profiles, SetTheirBits)
{
    // The first piece is made a std::string because two character pointers cannot be joined with a
    // plus sign.
    Answer a(envelope(std::string("<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>"
                                  "<tt:H264>") + GetParam().values +
                      "</tt:H264></trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>"),
             "GetVideoEncoderConfigurationOptions");
    trt_GetVideoEncoderConfigurationOptions_RES res{};
    // Succeeds for the row without profiles too: the element may lack profiles, and the mask is
    // then 0.
    ASSERT_EQ(1, onvif_parse_trt_GetVideoEncoderConfigurationOptions(a.resp, &res));
    EXPECT_EQ(GetParam().bits, res.H264.H264ProfilesSupported);
}

// Works on string literals only. Neighbouring literals are joined by the compiler, so several uses
// in a row give one string for the values column.
#define P(v) "<tt:H264ProfilesSupported>" v "</tt:H264ProfilesSupported>"
// For any_case, Extended 0x4 and High 0x8 give 0xc. High10 matches no known name as a whole, so
// Main alone leaves 0x2. The empty element ends the reading, so the High after it is not counted
// and the mask is 0x2 instead of 0xa.
INSTANTIATE_TEST_SUITE_P(
    Table, H264Profiles,
    ::testing::Values(ProfileBitsRow{"baseline_main_high", P("Baseline") P("Main") P("High"), 0xb},
                      ProfileBitsRow{"any_case", P("extended") P("HIGH"), 0xc},
                      ProfileBitsRow{"unknown_sets_nothing", P("High10") P("Main"), 0x2},
                      ProfileBitsRow{"empty_ends_the_run", P("Main") P("") P("High"), 0x2},
                      ProfileBitsRow{"none", "", 0x0}),
    [](const ::testing::TestParamInfo<ProfileBitsRow>& i) { return std::string(i.param.name); });
#undef P

TEST(OptionEdges, FourAudioOptionsKeepThreeAndUnknownCodecsStayUnknown)
{
    Answer a(envelope("<trt:GetAudioEncoderConfigurationOptionsResponse><trt:Options>" +
                      repeat("<tt:Options><tt:Encoding>OPUS</tt:Encoding></tt:Options>", 4) +
                      "</trt:Options></trt:GetAudioEncoderConfigurationOptionsResponse>"),
             "GetAudioEncoderConfigurationOptions");
    trt_GetAudioEncoderConfigurationOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetAudioEncoderConfigurationOptions(a.resp, &res));
    // Four options are sent and three slots exist, so the last one is dropped and the read still
    // succeeds.
    EXPECT_EQ(3u, res.count);
    // A codec outside the enum becomes -1, and its name is kept in EncodingText so that it can
    // still be shown or compared.
    EXPECT_EQ(-1, res.Options[0].Encoding);
    EXPECT_STREQ("OPUS", res.Options[0].EncodingText);
}

// Covers what the real camera's answer lacks: image OSDs, more image paths than fit, and a plain
// text with escaped characters.
TEST(OptionEdges, OsdPositionsAndPlainText)
{
    Answer a(envelope("<trt:GetOSDOptionsResponse><trt:OSDOptions>"
                      "<tt:Type>Text</tt:Type><tt:Type>Image</tt:Type>"
                      "<tt:PositionOption>UpperLeft</tt:PositionOption>"
                      "<tt:PositionOption>Custom</tt:PositionOption>"
                      "<tt:ImageOption>" +
                      repeat("<tt:ImagePath>/img/#.bmp</tt:ImagePath>", 11) +
                      "</tt:ImageOption></trt:OSDOptions></trt:GetOSDOptionsResponse>"),
             "GetOSDOptions");
    trt_GetOSDOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSDOptions(a.resp, &res));
    EXPECT_EQ(1u, res.OSDOptions.UpperLeft);
    EXPECT_EQ(1u, res.OSDOptions.Custom);
    // The OR of the three flags is 0 when none of them is set, so one line rules out the positions
    // that were not sent.
    EXPECT_EQ(0u, res.OSDOptions.UpperRight | res.OSDOptions.LowerLeft | res.OSDOptions.LowerRight);
    // Type is a repeated element: both values must be recorded, and the second must not replace
    // the first.
    EXPECT_EQ(1u, res.OSDOptions.TypeText & res.OSDOptions.TypeImage);
    ASSERT_EQ(1u, res.OSDOptions.ImageOptionFlag);
    // The eleven paths are numbered 0 to 10. Ten are kept, so the last one stored is number 9.
    EXPECT_EQ(10u, res.OSDOptions.ImageOption.ImagePath_count);
    EXPECT_STREQ("/img/9.bmp", res.OSDOptions.ImageOption.ImagePath[9]);

    Answer g(envelope("<trt:GetOSDResponse><trt:OSD token=\"o1\"><tt:Type>Text</tt:Type>"
                      "<tt:TextString><tt:Type>Plain</tt:Type><tt:PlainText>Gate &lt;1&gt; &amp; "
                      "&quot;A&quot;</tt:PlainText></tt:TextString></trt:OSD></trt:GetOSDResponse>"),
             "GetOSD");
    trt_GetOSD_RES one{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSD(g.resp, &one));
    // A single OSD is stored inside the result itself, not as a list, so there is no list to free
    // here.
    EXPECT_STREQ("o1", one.OSD.token);
    EXPECT_EQ(1u, one.OSD.TextStringFlag);
    EXPECT_EQ(1u, one.OSD.TextString.PlainTextFlag);
    EXPECT_EQ(0u, one.OSD.ImageFlag);
    // The escaped brackets, ampersand and quotes must arrive as the characters they stand for.
    EXPECT_STREQ("Gate <1> & \"A\"", one.OSD.TextString.PlainText);
}

// A foreign element between two entries is stepped over and does not end the list. Both lists
// below have one in the middle.
TEST(OptionEdges, ListsTakeOnlyTheirOwnName)
{
    Answer a(envelope("<trt:GetOSDsResponse><trt:OSDs token=\"a\"/><trt:Extension/>"
                      "<trt:OSDs token=\"b\"/></trt:GetOSDsResponse>"),
             "GetOSDs");
    trt_GetOSDs_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSDs(a.resp, &res));
    ASSERT_EQ(2, count_of(res.OSDs));
    // The head is a, so finding b as the second node shows that reading went on past the Extension
    // element.
    EXPECT_STREQ("b", res.OSDs->next->token);
    onvif_free_OSDConfigurations(&res.OSDs);

    Answer m(envelope("<trt:GetVideoSourceModesResponse>"
                      "<trt:VideoSourceModes token=\"m1\" Enabled=\"true\"><tt:MaxFramerate>25"
                      "</tt:MaxFramerate><tt:MaxResolution><tt:Width>1920</tt:Width><tt:Height>1080"
                      "</tt:Height></tt:MaxResolution><tt:Encodings>H264 H265</tt:Encodings>"
                      "<tt:Reboot>true</tt:Reboot></trt:VideoSourceModes><trt:Other/>"
                      "<trt:VideoSourceModes token=\"m2\"/></trt:GetVideoSourceModesResponse>"),
             "GetVideoSourceModes");
    trt_GetVideoSourceModes_RES modes{};
    ASSERT_EQ(1, onvif_parse_trt_GetVideoSourceModes(m.resp, &modes));
    ASSERT_EQ(2, count_of(modes.VideoSourceModes));
    // Points at the first mode of the list and is valid until the list is freed below.
    const ONVIF_VideoSourceMode* v = modes.VideoSourceModes;
    // Enabled comes from an attribute and Reboot from a child element, yet both end up as the same
    // kind of 0 or 1 flag.
    EXPECT_EQ(1u, v->Enabled);
    EXPECT_EQ(1u, v->Reboot);
    EXPECT_EQ(0u, v->DescriptionFlag);
    EXPECT_EQ(1080, v->MaxResolution.Height);
    // The encodings stay one string separated by spaces; a caller who needs single names has to
    // split it.
    EXPECT_STREQ("H264 H265", v->Encodings);
    // The second mode has no Enabled attribute, and its absence reads as not enabled.
    EXPECT_EQ(0u, v->next->Enabled);
    onvif_free_VideoSourceModes(&modes.VideoSourceModes);

    // A cut token would select another mode: the answer fails, like every other record's.
    Answer cut(envelope("<trt:GetVideoSourceModesResponse><trt:VideoSourceModes token=\"" +
                        std::string(ONVIF_TOKEN_LEN, 'm') +
                        "\"/></trt:GetVideoSourceModesResponse>"),
               "GetVideoSourceModes");
    trt_GetVideoSourceModes_RES none{};
    EXPECT_EQ(0, onvif_parse_trt_GetVideoSourceModes(cut.resp, &none));
    // After the refusal no half-read list is handed out, so the caller has nothing to free.
    EXPECT_EQ(nullptr, none.VideoSourceModes);
}

TEST(OptionEdges, MetadataOptionsAndGuaranteedInstances)
{
    Answer a(envelope("<trt:GetMetadataConfigurationOptionsResponse><trt:Options GeoLocation=\"true\">"
                      "<tt:PTZStatusFilterOptions><tt:PanTiltStatusSupported>true"
                      "</tt:PanTiltStatusSupported><tt:ZoomStatusSupported>false"
                      "</tt:ZoomStatusSupported><tt:ZoomPositionSupported>true"
                      "</tt:ZoomPositionSupported></tt:PTZStatusFilterOptions><tt:Extension>" +
                      repeat("<tt:CompressionType>c#</tt:CompressionType>", 5) +
                      "</tt:Extension></trt:Options></trt:GetMetadataConfigurationOptionsResponse>"),
             "GetMetadataConfigurationOptions");
    trt_GetMetadataConfigurationOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetMetadataConfigurationOptions(a.resp, &res));
    EXPECT_EQ(1u, res.Options.GeoLocation);
    EXPECT_EQ(1u, res.Options.PTZStatusFilterOptions.PanTiltStatusSupported);
    // A false that was sent and an element that was left out, as for PanTiltPositionSupported on
    // the next line, both read as 0; these fields do not tell them apart.
    EXPECT_EQ(0u, res.Options.PTZStatusFilterOptions.ZoomStatusSupported);
    EXPECT_EQ(0u, res.Options.PTZStatusFilterOptions.PanTiltPositionSupported);
    EXPECT_EQ(1u, res.Options.PTZStatusFilterOptions.ZoomPositionSupported);
    EXPECT_EQ(1u, res.Options.ExtensionFlag);
    // Five compression types are sent and the record keeps four.
    EXPECT_EQ(4u, res.Options.Extension.CompressionType_count);

    Answer g(envelope("<trt:GetGuaranteedNumberOfVideoEncoderInstancesResponse><trt:TotalNumber>4"
                      "</trt:TotalNumber><trt:H264>2</trt:H264>"
                      "</trt:GetGuaranteedNumberOfVideoEncoderInstancesResponse>"),
             "GetGuaranteedNumberOfVideoEncoderInstances");
    trt_GetGuaranteedNumberOfVideoEncoderInstances_RES gi{};
    ASSERT_EQ(1, onvif_parse_trt_GetGuaranteedNumberOfVideoEncoderInstances(g.resp, &gi));
    EXPECT_EQ(4, gi.TotalNumber);
    // Each codec count has a flag, so a codec the camera did not mention differs from one with a
    // count of 0. JPEG and MPEG4 are absent here, and the OR of their flags is 0.
    EXPECT_EQ(1u, gi.H264Flag);
    EXPECT_EQ(2, gi.H264);
    EXPECT_EQ(0u, gi.JPEGFlag | gi.MPEG4Flag);
}

// ---- an OSD read from a camera goes back as it was read ----

std::string set_osd_body(ONVIF_OSDConfiguration* o)
{
    trt_SetOSD_REQ req{};
    req.OSD = *o;
    // The request holds one OSD, so the copy is cut off from the rest of the list. The caller's
    // own record keeps its link and can still be freed as a list.
    req.OSD.next = nullptr;
    std::string buf(8192, '\0');
    int n = build_trt_SetOSD_xml(&buf[0], (int)buf.size(), nullptr, &req);
    // An EXPECT is used because the ASSERT forms return without a value and do not compile in a
    // function that returns a string.
    EXPECT_GT(n, 0);
    // Trims the buffer to the text written. A negative result gives an empty string, since passing
    // it to resize would turn it into a huge size.
    buf.resize(n > 0 ? n : 0);
    return buf;
}

TEST(OsdRoundTrip, FontColourSpaceAndCameraTextTypesGoBack)
{
    Answer a(read_fixture("ex_onvif/get_media_osds.xml"), "GetOSDs");
    trt_GetOSDs_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSDs(a.resp, &res));
    ONVIF_OSDConfiguration* o = onvif_find_OSDConfiguration(res.OSDs, "OsdToken_100");
    ASSERT_NE(nullptr, o);
    std::string body = set_osd_body(o);
    // The colour goes back with its colour space, and the text is matched as a whole to pin the
    // attribute order and the six decimals.
    EXPECT_NE(std::string::npos,
              body.find("<tt:FontColor><tt:Color X=\"0.000000\" Y=\"0.000000\" Z=\"0.000000\" "
                        "Colorspace=\"http://www.onvif.org/ver10/colorspace/YCbCr\"></tt:Color>"
                        "</tt:FontColor>"))
        << body;
    // The camera sent no background colour, so none may appear in the request.
    EXPECT_EQ(std::string::npos, body.find("BackgroundColor")) << body;
    // The same res takes the second answer below, so the first list is released before it is read.
    onvif_free_OSDConfigurations(&res.OSDs);

    Answer d(read_fixture("onvif-nvt/family-d/media/GetOSDs.Response.xml"), "GetOSDs");
    ASSERT_EQ(1, onvif_parse_trt_GetOSDs(d.resp, &res));
    ONVIF_OSDConfiguration* ptz = onvif_find_OSDConfiguration(res.OSDs, "OSD_1");
    ASSERT_NE(nullptr, ptz);
    // PtzPosition has no enum value to be written from, so the text kept when the OSD was read is
    // what goes back.
    EXPECT_NE(std::string::npos,
              set_osd_body(ptz).find("<tt:TextString><tt:Type>PtzPosition</tt:Type>"));
    // The operator picks another type: that one is sent.
    ptz->TextString.Type = ONVIF_OSDTextType_Date;
    // The record still holds the text PtzPosition from the read, but the changed Type must win
    // over it.
    EXPECT_NE(std::string::npos, set_osd_body(ptz).find("<tt:TextString><tt:Type>Date</tt:Type>"));
    onvif_free_OSDConfigurations(&res.OSDs);
}

TEST(OsdRoundTrip, PlainTextWithMarkupArrivesEscapedAndReadsBackEqual)
{
    // Built by hand from zero, so the request contains just what is set in the next lines.
    ONVIF_OSDConfiguration o{};
    strcpy(o.token, "t");
    strcpy(o.VideoSourceConfigurationToken, "vs");
    o.Type = ONVIF_OSDType_Text;
    o.TextStringFlag = 1;
    o.TextString.Type = ONVIF_OSDTextType_Plain;
    o.TextString.PlainTextFlag = 1;
    strcpy(o.TextString.PlainText, "Gate <1> & \"A\"");
    std::string body = set_osd_body(&o);
    // Unescaped, the brackets would be read as an element and break the request.
    EXPECT_NE(std::string::npos, body.find("Gate &lt;1&gt; &amp; &quot;A&quot;")) << body;
    // The same bytes as a camera's answer read back to the text typed.
    std::string inner = body.substr(body.find("<trt:OSD "));
    // Ten is the length of the closing tag searched for, so the piece cut out keeps its end tag
    // and is a complete element.
    inner = inner.substr(0, inner.find("</trt:OSD>") + 10);
    // The OSD element of the request has the same form as in an answer, so it can be put straight
    // into one.
    Answer r(envelope("<trt:GetOSDResponse>" + inner + "</trt:GetOSDResponse>"), "GetOSD");
    trt_GetOSD_RES back{};
    ASSERT_EQ(1, onvif_parse_trt_GetOSD(r.resp, &back));
    EXPECT_STREQ("Gate <1> & \"A\"", back.OSD.TextString.PlainText);
}

// ---- the media2 rows go through the dispatcher into these readers ----

TEST(Media2Rows, DispatcherReadsOsdsAndOptions)
{
    std::string text = envelope("<tr2:GetOSDsResponse><tr2:OSDs token=\"x\"><tt:Type>Text"
                                "</tt:Type><tt:TextString><tt:Type>PtzPosition</tt:Type>"
                                "</tt:TextString></tr2:OSDs></tr2:GetOSDsResponse>");
    // The parser is given a pointer into the string, which is why the text is a named, writable
    // variable and not a temporary.
    XML_NODE* root = xxx_hxml_parse(&text[0], (int)text.size());
    ASSERT_NE(nullptr, root);
    XML_NODE* body = xml_node_soap_get(root, "Body");
    tr2_GetOSDs_RES res{};
    // The number selects the reader and has to match the record passed: 176 goes with
    // tr2_GetOSDs_RES here, and 148 with tr2_GetVideoSourceConfigurationOptions_RES below.
    EXPECT_EQ(1, onvif_rly_handler(body, 176, nullptr, &res));
    ASSERT_EQ(1, count_of(res.OSDs));
    EXPECT_STREQ("PtzPosition", res.OSDs->TextString.TypeText);
    onvif_free_OSDConfigurations(&res.OSDs);
    // The records and the XML tree are released separately; root is then free to take the next
    // tree.
    xml_node_del(root);

    std::string t2 = envelope("<tr2:GetVideoSourceConfigurationOptionsResponse><tr2:Options>"
                              "<tt:VideoSourceTokensAvailable>vs</tt:VideoSourceTokensAvailable>"
                              "</tr2:Options></tr2:GetVideoSourceConfigurationOptionsResponse>");
    root = xxx_hxml_parse(&t2[0], (int)t2.size());
    body = xml_node_soap_get(root, "Body");
    tr2_GetVideoSourceConfigurationOptions_RES vs{};
    EXPECT_EQ(1, onvif_rly_handler(body, 148, nullptr, &vs));
    EXPECT_EQ(1u, vs.Options.VideoSourceTokensAvailable_count);
    xml_node_del(root);
}

} // namespace
