// The imaging requests and answers: exact bodies of the settings and focus-move writers (also
// in a comma-decimal locale), the settings blocks of six real cameras read as imaging
// answers, hand-written option, move-option, status and preset answers, and the refresh of
// every source's settings against the canned device (run through scripts/netns.sh).
#include "onvif_build_timg.h"
#include "onvif_parse_timg.h"

#include <gtest/gtest.h>
#include <functional>
#include <string.h>
#include <string>
#include <vector>

#include "canned_fixture.h"
#include "fixture_file.h"
#include "locale_fixture.h"
#include "onvif_api.h"
#include "onvif_enum.h"
#include "onvif_pkt.h"
#include "onvif_test_util.h"
#include "timg_answers.h"

namespace {

// ---- bodies ----

struct BodyRow
{
    // Used as the gtest parameter name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Called inside each test rather than when the table is built, so the text is written under
    // the locale that test has set.
    std::function<std::string()> body;
    // The whole expected text, or "rc=" and the return code where the writer is meant to refuse.
    std::string want;
};

// Starts from a zeroed request, so a part is present only if fill raises its flag, then hands the
// writer the buffer that run provides. fill may also touch the persistence fields, which lie
// outside ImagingSettings.
std::string set_settings(const std::function<void(timg_SetImagingSettings_REQ&)>& fill)
{
    timg_SetImagingSettings_REQ q{};
    strcpy(q.VideoSourceToken, "vs1");
    fill(q);
    return run([&](char* b, int n) { return build_timg_SetImagingSettings_xml(b, n, nullptr, &q); });
}

// Same scheme as set_settings, but fill sees only the Focus part; a row that needs another token
// or a smaller buffer builds its request itself.
std::string move(const std::function<void(ONVIF_FocusMove&)>& fill)
{
    timg_Move_REQ q{};
    strcpy(q.VideoSourceToken, "vs1");
    fill(q.Focus);
    return run([&](char* b, int n) { return build_timg_Move_xml(b, n, nullptr, &q); });
}

// The fixed text around the settings. A row with ForcePersistence cannot end with kSetTail,
// because that element comes between the two closing tags.
const std::string kSetHead = "<timg:SetImagingSettings><timg:VideoSourceToken>vs1</timg:VideoSourceToken>"
                             "<timg:ImagingSettings>";
const std::string kSetTail = "</timg:ImagingSettings></timg:SetImagingSettings>";
const std::string kMoveHead = "<timg:Move><timg:VideoSourceToken>vs1</timg:VideoSourceToken><timg:Focus>";
const std::string kMoveTail = "</timg:Focus></timg:Move>";

// The table is built on the first call and then reused. Each row runs through both TimgBodies
// tests, so an expected text must hold in the ordinary locale and in a comma-decimal one.
const std::vector<BodyRow>& body_rows()
{
    static const std::vector<BodyRow> r = {
        {"no_flags_writes_an_empty_settings_element",
         [] { return set_settings([](timg_SetImagingSettings_REQ&) {}); },
         kSetHead + kSetTail},
        {"persistence_value_without_its_flag_is_not_written",
         [] { return set_settings([](timg_SetImagingSettings_REQ& q) { q.ForcePersistence = 1; }); },
         kSetHead + kSetTail},
        {"one_value_and_persistence",
         [] {
             // Settings values are written with six decimals, so 12.345f becomes 12.345000.
             // ForcePersistence needs its flag as well as its value, as the row above shows, and
             // is written after ImagingSettings has been closed.
             return set_settings([](timg_SetImagingSettings_REQ& q) {
                 q.ForcePersistenceFlag = 1;
                 q.ForcePersistence = 1;
                 q.ImagingSettings.BrightnessFlag = 1;
                 q.ImagingSettings.Brightness = 12.345f;
             });
         },
         kSetHead + "<tt:Brightness>12.345000</tt:Brightness></timg:ImagingSettings>"
                    "<timg:ForcePersistence>true</timg:ForcePersistence></timg:SetImagingSettings>"},
        {"every_part_in_schema_order",
         [] {
             // The parts are filled from last to first while the expected text runs from
             // BacklightCompensation to WhiteBalance, so the order must come from the writer.
             // Brightness has no flag here and must leave no element.
             return set_settings([](timg_SetImagingSettings_REQ& q) {
                 ONVIF_ImagingSettings& s = q.ImagingSettings;
                 s.WhiteBalanceFlag = 1;
                 s.WhiteBalance.Mode = ONVIF_WhiteBalanceMode_MANUAL;
                 s.WhiteBalance.CbGainFlag = 1;
                 s.WhiteBalance.CbGain = 0.5f;
                 s.WideDynamicRangeFlag = 1;
                 s.WideDynamicRange.Mode = ONVIF_WideDynamicMode_ON;
                 s.SharpnessFlag = 1;
                 // A value above 100 passes through as it is; the writer does not clamp it to a
                 // range.
                 s.Sharpness = 148;
                 s.IrCutFilterFlag = 1;
                 s.IrCutFilter = ONVIF_IrCutFilterMode_AUTO;
                 s.FocusFlag = 1;
                 s.Focus.AutoFocusMode = ONVIF_AutoFocusMode_AUTO;
                 s.Focus.FarLimitFlag = 1;
                 s.Focus.FarLimit = -0.25f;
                 s.ExposureFlag = 1;
                 s.Exposure.Mode = ONVIF_ExposureMode_MANUAL;
                 s.Exposure.PriorityFlag = 1;
                 s.Exposure.Priority = ONVIF_ExposurePriority_FrameRate;
                 s.Exposure.WindowFlag = 1;
                 s.Exposure.Window.bottom = 1;
                 // Window edges are attributes with two decimals, unlike the six of the elements.
                 // 0.125 is exact in binary and so a true tie, and the expected 0.13 rounds it
                 // away from zero; printf with its usual half-to-even rounding can give 0.12.
                 // 0.999f becomes 1.00.
                 s.Exposure.Window.top = 0.125f;
                 s.Exposure.Window.right = 0.999f;
                 s.Exposure.Window.left = 0;
                 s.Exposure.MaxGainFlag = 1;
                 s.Exposure.MaxGain = 100;
                 s.Exposure.ExposureTimeFlag = 1;
                 s.Exposure.ExposureTime = 40000;
                 s.ContrastFlag = 1;
                 // Zero is a real value: with the flag set it is written as 0.000000. The flag
                 // decides whether the element appears, not the number.
                 s.Contrast = 0;
                 s.ColorSaturationFlag = 1;
                 s.ColorSaturation = 50;
                 s.BacklightCompensationFlag = 1;
                 s.BacklightCompensation.Mode = ONVIF_BacklightCompensationMode_ON;
                 s.BacklightCompensation.LevelFlag = 1;
                 s.BacklightCompensation.Level = 10;
             });
         },
         kSetHead +
             "<tt:BacklightCompensation><tt:Mode>ON</tt:Mode><tt:Level>10.000000</tt:Level></tt:BacklightCompensation>"
             "<tt:ColorSaturation>50.000000</tt:ColorSaturation><tt:Contrast>0.000000</tt:Contrast>"
             "<tt:Exposure><tt:Mode>MANUAL</tt:Mode><tt:Priority>FrameRate</tt:Priority>"
             "<tt:Window bottom=\"1.00\" top=\"0.13\" right=\"1.00\" left=\"0.00\"></tt:Window>"
             "<tt:MaxGain>100.000000</tt:MaxGain><tt:ExposureTime>40000.000000</tt:ExposureTime></tt:Exposure>"
             "<tt:Focus><tt:AutoFocusMode>AUTO</tt:AutoFocusMode><tt:FarLimit>-0.250000</tt:FarLimit></tt:Focus>"
             "<tt:IrCutFilter>AUTO</tt:IrCutFilter><tt:Sharpness>148.000000</tt:Sharpness>"
             "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode></tt:WideDynamicRange>"
             "<tt:WhiteBalance><tt:Mode>MANUAL</tt:Mode><tt:CbGain>0.500000</tt:CbGain></tt:WhiteBalance>" +
             kSetTail},
        {"token_is_escaped",
         [] {
             // The ampersand in the token must come out as &amp;amp; or the request would not be
             // well-formed XML. No move kind is flagged, so the Focus element is written but stays
             // empty.
             timg_Move_REQ q{};
             strcpy(q.VideoSourceToken, "a&b");
             return run([&](char* b, int n) { return build_timg_Move_xml(b, n, nullptr, &q); });
         },
         "<timg:Move><timg:VideoSourceToken>a&amp;b</timg:VideoSourceToken><timg:Focus></timg:Focus></timg:Move>"},
        {"continuous_only_two_decimals",
         [] {
             return move([](ONVIF_FocusMove& m) {
                 m.ContinuousFlag = 1;
                 // Focus moves use two decimals. -0.555f is stored slightly beyond -0.555, so it
                 // rounds to -0.56.
                 m.Continuous.Speed = -0.555f;
             });
         },
         kMoveHead + "<tt:Continuous><tt:Speed>-0.56</tt:Speed></tt:Continuous>" + kMoveTail},
        {"absolute_with_speed_relative_without",
         [] {
             return move([](ONVIF_FocusMove& m) {
                 m.AbsoluteFlag = 1;
                 m.Absolute.Position = 0.3f;
                 m.Absolute.SpeedFlag = 1;
                 m.Absolute.Speed = 1;
                 m.RelativeFlag = 1;
                 m.Relative.Distance = -2.5f;
                 // Speed is set without its flag, so the 9 must not show up in the Relative
                 // element, while Absolute above raises SpeedFlag and gets its Speed written.
                 m.Relative.Speed = 9;
             });
         },
         kMoveHead +
             "<tt:Absolute><tt:Position>0.30</tt:Position><tt:Speed>1.00</tt:Speed></tt:Absolute>"
             "<tt:Relative><tt:Distance>-2.50</tt:Distance></tt:Relative>" +
             kMoveTail},
        {"missing_record_is_refused",
         [] { return run([](char* b, int n) { return build_timg_Move_xml(b, n, nullptr, nullptr); }); },
         "rc=" + std::to_string(ONVIF_ERR_BAD_REQUEST)},
        {"no_room_is_not_a_cut_body",
         [] {
             timg_Move_REQ q{};
             strcpy(q.VideoSourceToken, "vs1");
             // The 20 is the room given to the writer. The opening timg:Move tag takes 11
             // characters, so the token element cannot fit, and the result must be -1 instead of a
             // truncated body.
             return run([&](char* b, int n) { return build_timg_Move_xml(b, n, nullptr, &q); }, 20);
         },
         "rc=-1"},
    };
    return r;
}

// Carries one BodyRow per test; the rows come from body_rows() through the instantiation below.
class TimgBodies : public ::testing::TestWithParam<BodyRow> {};

TEST_P(TimgBodies, ExactText)
{
    EXPECT_EQ(GetParam().want, GetParam().body());
}

TEST_P(TimgBodies, SameTextInACommaLocale)
{
    // The locale holds while comma is in scope, so it must be set before body() runs. A writer
    // that formatted numbers by the locale would give 12,345000 where the row wants 12.345000.
    CommaLocale comma;
    // Stops here if the locale could not be set, since the comparison would otherwise repeat
    // ExactText and prove nothing.
    ASSERT_TRUE(comma.ok());
    EXPECT_EQ(GetParam().want, GetParam().body());
}

// The generator turns the row's name into the test name, so a failure points at the row instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Writers, TimgBodies, ::testing::ValuesIn(body_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- answers ----

std::string envelope(const std::string& body)
{
    return timg_envelope(body);
}

struct BlockRow
{
    const char* name;
    // Path of a recorded GetVideoSources answer. timg_settings_answer makes an imaging answer out
    // of it, so one recording can test the imaging parser.
    const char* file;
    unsigned flags;             // bits 0..9 as the settings record orders them
    float brightness;
    float sharpness;
    int ir_cut;
    // This and the next two fields are 0 where the block lacks the value, because the result
    // record starts zeroed. The family_c row, for example, has no Focus part and so expects 0
    // here.
    float near_limit;
    float exposure_time;
    float min_iris;
};

// Packs the ten presence flags into one number, so a single comparison catches both a missing part
// and an unexpected one. It relies on each flag being 0 or 1. With BacklightCompensation (bit 0)
// and Exposure (bit 4) absent, 0x3FF loses 0x001 and 0x010 and gives 0x3EE, the device1 row.
unsigned settings_bits(const ONVIF_ImagingSettings& s)
{
    return s.BacklightCompensationFlag | s.BrightnessFlag << 1 | s.ColorSaturationFlag << 2 |
           s.ContrastFlag << 3 | s.ExposureFlag << 4 | s.FocusFlag << 5 | s.IrCutFilterFlag << 6 |
           s.SharpnessFlag << 7 | s.WideDynamicRangeFlag << 8 | s.WhiteBalanceFlag << 9;
}

// One test per camera block; the rows below hold the flags and a sample of values from different
// parts.
class TimgRealBlocks : public ::testing::TestWithParam<BlockRow> {};

TEST_P(TimgRealBlocks, ReadAsImagingAnswers)
{
    const BlockRow& row = GetParam();
    Answer a(timg_settings_answer(row.file), "GetImagingSettings");
    // Stops the test if the answer text gave no response element, so the parser is not called with
    // null; the file name tells which recording failed.
    ASSERT_NE(nullptr, a.resp) << row.file;
    // Zeroing matters: the comparisons below also read fields of absent parts and expect 0 there.
    timg_GetImagingSettings_RES res{};
    ASSERT_EQ(1, onvif_parse_timg_GetImagingSettings(a.resp, &res));
    const ONVIF_ImagingSettings& s = res.ImagingSettings;
    EXPECT_EQ(row.flags, settings_bits(s));
    EXPECT_FLOAT_EQ(row.brightness, s.Brightness);
    // The value is kept as the camera sent it. The device2 row expects 148, which its name marks
    // as out of range, and the parse must still succeed.
    EXPECT_FLOAT_EQ(row.sharpness, s.Sharpness);
    EXPECT_EQ(row.ir_cut, s.IrCutFilter);
    EXPECT_FLOAT_EQ(row.near_limit, s.Focus.NearLimit);
    EXPECT_FLOAT_EQ(row.exposure_time, s.Exposure.ExposureTime);
    EXPECT_FLOAT_EQ(row.min_iris, s.Exposure.MinIris);
}

// Values read off the files by hand.
INSTANTIATE_TEST_SUITE_P(
    Cameras, TimgRealBlocks,
    ::testing::Values(
        BlockRow{"device1", "2bad/device-1/media.GetVideoSources.xml", 0x3EE, 50, 50,
                 ONVIF_IrCutFilterMode_AUTO, 0, 0, 0},
        BlockRow{"device2_sharpness_out_of_range", "2bad/device-2/media.GetVideoSources.xml",
                 0x2EE, 0, 148, ONVIF_IrCutFilterMode_AUTO, 0, 0, 0},
        BlockRow{"device4", "2bad/device-4/media.GetVideoSources.xml", 0x3EF, 50, 50,
                 ONVIF_IrCutFilterMode_AUTO, 0, 0, 0},
        BlockRow{"family_b", "onvif-nvt/family-b/media/GetVideoSources.Response.xml", 0x3FF, 50,
                 50, ONVIF_IrCutFilterMode_ON, 2000, 16666, -22},
        BlockRow{"family_c_no_focus", "onvif-nvt/family-c/media/GetVideoSources.Response.xml",
                 0x3DF, 50, 50, ONVIF_IrCutFilterMode_AUTO, 0, 40000, 0},
        BlockRow{"family_e_no_focus", "onvif-nvt/family-e/media/GetVideoSources.Response.xml",
                 0x3DF, 50, 50, ONVIF_IrCutFilterMode_AUTO, 0, 40000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The response element is there but holds no ImagingSettings, and the parser must return 0 so that
// a caller does not take a zeroed record for real settings.
TEST(TimgAnswers, SettingsAnswerWithoutItsRecordFails)
{
    Answer a(envelope("<timg:GetImagingSettingsResponse/>"), "GetImagingSettings");
    ASSERT_NE(nullptr, a.resp);
    timg_GetImagingSettings_RES res{};
    EXPECT_EQ(0, onvif_parse_timg_GetImagingSettings(a.resp, &res));
}

TEST(TimgAnswers, OptionsReadEveryPartAndTheirListedModes)
{
    // The answer mixes usual and odd content on purpose: modes in other letter case ("on",
    // "Auto"), a mode the library does not know ("Sometimes"), a negative minimum, a small
    // fraction, and parts with only some of their ranges.
    Answer a(envelope(
                 "<timg:GetOptionsResponse><timg:ImagingOptions>"
                 "<tt:BacklightCompensation><tt:Mode>OFF</tt:Mode><tt:Mode>on</tt:Mode>"
                 "<tt:Level><tt:Min>0</tt:Min><tt:Max>255</tt:Max></tt:Level></tt:BacklightCompensation>"
                 "<tt:Brightness><tt:Min>0</tt:Min><tt:Max>100</tt:Max></tt:Brightness>"
                 "<tt:ColorSaturation><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:ColorSaturation>"
                 "<tt:Contrast><tt:Min>0</tt:Min><tt:Max>0.005</tt:Max></tt:Contrast>"
                 "<tt:Exposure><tt:Mode>AUTO</tt:Mode><tt:Mode>MANUAL</tt:Mode>"
                 "<tt:Priority>FrameRate</tt:Priority>"
                 "<tt:MinExposureTime><tt:Min>10</tt:Min><tt:Max>100</tt:Max></tt:MinExposureTime>"
                 "<tt:Gain><tt:Min>0</tt:Min><tt:Max>48</tt:Max></tt:Gain></tt:Exposure>"
                 "<tt:Focus><tt:AutoFocusModes>MANUAL</tt:AutoFocusModes>"
                 "<tt:DefaultSpeed><tt:Min>0.1</tt:Min><tt:Max>1</tt:Max></tt:DefaultSpeed></tt:Focus>"
                 "<tt:IrCutFilterModes>ON</tt:IrCutFilterModes><tt:IrCutFilterModes>OFF</tt:IrCutFilterModes>"
                 "<tt:IrCutFilterModes>Auto</tt:IrCutFilterModes>"
                 "<tt:Sharpness><tt:Min>0</tt:Min><tt:Max>255</tt:Max></tt:Sharpness>"
                 "<tt:WideDynamicRange><tt:Mode>ON</tt:Mode><tt:Mode>Sometimes</tt:Mode></tt:WideDynamicRange>"
                 "<tt:WhiteBalance><tt:Mode>AUTO</tt:Mode>"
                 "<tt:YrGain><tt:Min>0</tt:Min><tt:Max>255</tt:Max></tt:YrGain></tt:WhiteBalance>"
                 "</timg:ImagingOptions></timg:GetOptionsResponse>"),
             "GetOptions");
    ASSERT_NE(nullptr, a.resp);
    timg_GetOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_timg_GetOptions(a.resp, &res));
    const ONVIF_ImagingOptions20& o = res.ImagingOptions;
    // Repeated mode elements become one flag per known mode, so several can be set at once. "Auto"
    // must count as AUTO, which shows that letter case does not matter.
    EXPECT_EQ(1u, o.IrCutFilterMode_ON);
    EXPECT_EQ(1u, o.IrCutFilterMode_OFF);
    EXPECT_EQ(1u, o.IrCutFilterMode_AUTO);
    EXPECT_EQ(1u, o.BacklightCompensationFlag);
    // Set by the lower-case "on" in the answer.
    EXPECT_EQ(1u, o.BacklightCompensation.Mode_ON);
    EXPECT_EQ(1u, o.BacklightCompensation.Mode_OFF);
    EXPECT_EQ(1u, o.BacklightCompensation.LevelFlag);
    EXPECT_FLOAT_EQ(255, o.BacklightCompensation.Level.Max);
    EXPECT_EQ(1u, o.BrightnessFlag);
    EXPECT_FLOAT_EQ(100, o.Brightness.Max);
    EXPECT_FLOAT_EQ(-1, o.ColorSaturation.Min);
    EXPECT_FLOAT_EQ(0.005f, o.Contrast.Max);
    EXPECT_EQ(1u, o.ExposureFlag);
    EXPECT_EQ(1u, o.Exposure.Mode_AUTO);
    EXPECT_EQ(1u, o.Exposure.Mode_MANUAL);
    // Only FrameRate is listed, so the other priority must stay off.
    EXPECT_EQ(0u, o.Exposure.Priority_LowNoise);
    EXPECT_EQ(1u, o.Exposure.Priority_FrameRate);
    EXPECT_EQ(1u, o.Exposure.MinExposureTimeFlag);
    // Each range has its own flag: MinExposureTime was sent and MaxExposureTime was not, and one
    // must not imply the other.
    EXPECT_EQ(0u, o.Exposure.MaxExposureTimeFlag);
    EXPECT_EQ(1u, o.Exposure.GainFlag);
    EXPECT_FLOAT_EQ(48, o.Exposure.Gain.Max);
    EXPECT_EQ(1u, o.FocusFlag);
    EXPECT_EQ(0u, o.Focus.AutoFocusModes_AUTO);
    EXPECT_EQ(1u, o.Focus.AutoFocusModes_MANUAL);
    EXPECT_EQ(1u, o.Focus.DefaultSpeedFlag);
    EXPECT_FLOAT_EQ(0.1f, o.Focus.DefaultSpeed.Min);
    EXPECT_EQ(1u, o.SharpnessFlag);
    EXPECT_EQ(1u, o.WideDynamicRangeFlag);
    EXPECT_EQ(1u, o.WideDynamicRange.Mode_ON);
    // The unknown mode "Sometimes" is skipped. It neither sets OFF nor makes the parse fail, and
    // the ON beside it still counts.
    EXPECT_EQ(0u, o.WideDynamicRange.Mode_OFF);
    EXPECT_EQ(0u, o.WideDynamicRange.LevelFlag);
    EXPECT_EQ(1u, o.WhiteBalanceFlag);
    EXPECT_EQ(1u, o.WhiteBalance.Mode_AUTO);
    EXPECT_EQ(1u, o.WhiteBalance.YrGainFlag);
    EXPECT_EQ(0u, o.WhiteBalance.YbGainFlag);
}

// An empty ImagingOptions element counts as a record with nothing in it, so the parse succeeds.
// This differs from an answer whose record is missing, as in SettingsAnswerWithoutItsRecordFails.
TEST(TimgAnswers, EmptyOptionsLeaveEveryPartAbsent)
{
    Answer a(envelope("<timg:GetOptionsResponse><timg:ImagingOptions/></timg:GetOptionsResponse>"),
             "GetOptions");
    ASSERT_NE(nullptr, a.resp);
    timg_GetOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_timg_GetOptions(a.resp, &res));
    const ONVIF_ImagingOptions20& o = res.ImagingOptions;
    // The flags are joined with OR, so a single one wrongly set makes the result nonzero.
    EXPECT_EQ(0u, o.BrightnessFlag | o.FocusFlag | o.ExposureFlag | o.IrCutFilterMode_ON |
                      o.WhiteBalanceFlag | o.SharpnessFlag);
}

// A move kind is present when its element is, even if empty. The bare Continuous element sets
// ContinuousFlag while its Speed range stays at the zeros of the fresh record.
TEST(TimgAnswers, MoveOptionsAndTheContinuousMarkWithoutItsSpeed)
{
    Answer a(envelope("<timg:GetMoveOptionsResponse><timg:MoveOptions>"
                      "<tt:Absolute><tt:Position><tt:Min>0</tt:Min><tt:Max>1</tt:Max></tt:Position>"
                      "<tt:Speed><tt:Min>0.1</tt:Min><tt:Max>2</tt:Max></tt:Speed></tt:Absolute>"
                      "<tt:Relative><tt:Distance><tt:Min>-1</tt:Min><tt:Max>1</tt:Max></tt:Distance></tt:Relative>"
                      "<tt:Continuous/>"
                      "</timg:MoveOptions></timg:GetMoveOptionsResponse>"),
             "GetMoveOptions");
    ASSERT_NE(nullptr, a.resp);
    timg_GetMoveOptions_RES res{};
    ASSERT_EQ(1, onvif_parse_timg_GetMoveOptions(a.resp, &res));
    const ONVIF_MoveOptions20& m = res.MoveOptions;
    EXPECT_EQ(1u, m.AbsoluteFlag);
    EXPECT_EQ(1u, m.Absolute.SpeedFlag);
    EXPECT_FLOAT_EQ(1, m.Absolute.Position.Max);
    EXPECT_FLOAT_EQ(2, m.Absolute.Speed.Max);
    EXPECT_EQ(1u, m.RelativeFlag);
    // Relative was sent with a Distance but no Speed, so the kind is present and its optional
    // speed is not.
    EXPECT_EQ(0u, m.Relative.SpeedFlag);
    EXPECT_FLOAT_EQ(-1, m.Relative.Distance.Min);
    EXPECT_EQ(1u, m.ContinuousFlag);
    EXPECT_FLOAT_EQ(0, m.Continuous.Speed.Max);
}

// Reads a full status with its optional error text, then one whose Status element is empty.
TEST(TimgAnswers, FocusStatus)
{
    Answer a(envelope("<timg:GetStatusResponse><timg:Status><tt:FocusStatus20>"
                      "<tt:Position>0.75</tt:Position><tt:MoveStatus>MOVING</tt:MoveStatus>"
                      "<tt:Error>motor stuck</tt:Error>"
                      "</tt:FocusStatus20></timg:Status></timg:GetStatusResponse>"),
             "GetStatus");
    ASSERT_NE(nullptr, a.resp);
    timg_GetStatus_RES res{};
    ASSERT_EQ(1, onvif_parse_timg_GetStatus(a.resp, &res));
    // The flag sits in the response record beside Status, and tells whether the values in Status
    // came from the device.
    EXPECT_EQ(1u, res.FocusStatus20Flag);
    EXPECT_FLOAT_EQ(0.75f, res.Status.Position);
    EXPECT_EQ(ONVIF_MoveStatus_MOVING, res.Status.MoveStatus);
    EXPECT_EQ(1u, res.Status.ErrorFlag);
    EXPECT_STREQ("motor stuck", res.Status.Error);

    // A status without FocusStatus20 is still a valid answer: the parser returns 1 and only the
    // flag shows that there is no focus data.
    Answer none(envelope("<timg:GetStatusResponse><timg:Status/></timg:GetStatusResponse>"), "GetStatus");
    timg_GetStatus_RES empty{};
    ASSERT_EQ(1, onvif_parse_timg_GetStatus(none.resp, &empty));
    EXPECT_EQ(0u, empty.FocusStatus20Flag);
}

// GetPresets gives a linked list that the caller must free, while GetCurrentPreset fills one
// preset inside the record, with a flag for its presence.
TEST(TimgAnswers, PresetsInOrderAndTheCurrentOne)
{
    Answer a(envelope("<timg:GetPresetsResponse>"
                      "<timg:Preset token=\"p1\" type=\"Indoor\"><tt:Name>Hall</tt:Name></timg:Preset>"
                      "<timg:Preset token=\"p2\" type=\"Night\"><tt:Name>Yard</tt:Name></timg:Preset>"
                      "</timg:GetPresetsResponse>"),
             "GetPresets");
    ASSERT_NE(nullptr, a.resp);
    timg_GetPresets_RES res{};
    ASSERT_EQ(1, onvif_parse_timg_GetPresets(a.resp, &res));
    // This has to be an ASSERT: the lines below follow Preset and Preset->next, which would be
    // null in a shorter list.
    ASSERT_EQ(2, count(res.Preset));
    EXPECT_STREQ("p1", res.Preset->token);
    EXPECT_STREQ("Indoor", res.Preset->type);
    EXPECT_STREQ("Hall", res.Preset->Name);
    EXPECT_STREQ("Yard", res.Preset->next->Name);
    // The list belongs to the caller after a successful parse, and it is released through the
    // address of its head.
    onvif_free_ImagingPresets(&res.Preset);

    Answer cur(envelope("<timg:GetCurrentPresetResponse>"
                        "<timg:Preset token=\"p2\" type=\"Night\"><tt:Name>Yard</tt:Name></timg:Preset>"
                        "</timg:GetCurrentPresetResponse>"),
               "GetCurrentPreset");
    timg_GetCurrentPreset_RES c{};
    ASSERT_EQ(1, onvif_parse_timg_GetCurrentPreset(cur.resp, &c));
    EXPECT_EQ(1u, c.PresetFlag);
    EXPECT_STREQ("p2", c.Preset.token);
}

TEST(TimgAnswers, APresetTokenTooLongFreesTheList)
{
    // Five characters longer than ONVIF_TOKEN_LEN, so it cannot fit a token field of that size.
    // The parser must refuse the answer, not cut the token, since a shortened token would name
    // another preset or none.
    std::string token(ONVIF_TOKEN_LEN + 5, 't');
    Answer a(envelope("<timg:GetPresetsResponse>"
                      "<timg:Preset token=\"p1\"><tt:Name>Hall</tt:Name></timg:Preset>"
                      "<timg:Preset token=\"" + token + "\"><tt:Name>Yard</tt:Name></timg:Preset>"
                      "</timg:GetPresetsResponse>"),
             "GetPresets");
    timg_GetPresets_RES res{};
    EXPECT_EQ(0, onvif_parse_timg_GetPresets(a.resp, &res));
    // The first preset was valid and came before the bad one. On failure the parser frees what it
    // had built and clears the head, so the caller has nothing to release and no dangling pointer.
    EXPECT_EQ(nullptr, res.Preset);
}

// ---- the refresh of every source ----

class TimgRefresh : public CannedDeviceTest {};

// No capabilities have been fetched, so the imaging service is not marked as supported. The call
// must fail locally, with no request sent, and must replace the code and clear the reason left by
// an earlier fault.
TEST_F(TimgRefresh, NothingIsSentWithoutAnImagingService)
{
    // The last call's fault must not read as this call's reason.
    dev->err.code = ONVIF_ERR_FAULT;
    strcpy(dev->err.fault.Reason, "Relay token");
    EXPECT_EQ(0, onvif_api_GetImagingSettings(dev.get()));
    EXPECT_TRUE(cam.requests().empty());
    EXPECT_EQ(ONVIF_ERR_NOT_IMPLEMENTED, dev->err.code);
    EXPECT_STREQ("", dev->err.fault.Reason);
    EXPECT_EQ(0, onvif_api_GetImagingSettings(nullptr));
}

TEST_F(TimgRefresh, EachSourceGetsItsSettingsAndAFailureKeepsTheOld)
{
    // The order matters: the capabilities make the imaging service known, and GetVideoSources
    // builds the list that the refresh walks. Without either there would be nothing to ask or
    // nobody to ask about.
    ASSERT_EQ(1, onvif_api_GetCapabilities(dev.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(1u, dev->caps.image.Supported);
    ASSERT_EQ(1, onvif_api_GetVideoSources(dev.get()));
    ASSERT_NE(nullptr, dev->video_src);
    ASSERT_STREQ("VideoSource_1", dev->video_src->token);
    cam.set_answer("imaging.GetImagingSettings", 200,
                   timg_settings_answer("2bad/device-2/media.GetVideoSources.xml"));
    // Drops the setup requests, so the count of 1 below covers the refresh alone: one source, one
    // request.
    cam.clear_requests();

    ASSERT_EQ(1, onvif_api_GetImagingSettings(dev.get()));
    EXPECT_EQ(1u, dev->video_src->ImagingFlag);
    EXPECT_FLOAT_EQ(148, dev->video_src->Imaging.Sharpness);
    // The brightness in this recording is 0, as in the device2 row above, so it is checked
    // together with the 148, which could not come from a zeroed record.
    EXPECT_FLOAT_EQ(0, dev->video_src->Imaging.Brightness);
    std::vector<CannedRequest> reqs = cam.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("/onvif/Imaging", reqs[0].uri);
    EXPECT_EQ("GetImagingSettings", reqs[0].op);
    EXPECT_NE(std::string::npos,
              reqs[0].body.find("<timg:VideoSourceToken>VideoSource_1</timg:VideoSourceToken>"));

    // A failed source is skipped: the call still succeeds and the old settings stay.
    cam.fail(CannedFault::SoapFault);
    EXPECT_EQ(1, onvif_api_GetImagingSettings(dev.get()));
    cam.fail(CannedFault::None);
    EXPECT_FLOAT_EQ(148, dev->video_src->Imaging.Sharpness);
}

} // namespace
