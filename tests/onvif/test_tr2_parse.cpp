// The media2 answers of real devices read into records, and the small cases that show how
// the readers treat odd or hostile answers.
#include "onvif_parse_tr2.h"

#include <gtest/gtest.h>
#include <functional>
#include <string.h>
#include <string>

#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_parse_trt.h"
#include "onvif_test_util.h"

namespace {

std::string envelope(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"",
                         body);
}

template <class T> T* last(T* head)
{
    while (head && head->next)
        head = head->next;
    return head;
}

// ---- GetProfiles of every device that answers media2 ----

struct ProfilesRow
{
    const char* name;
    const char* file;
    int profiles;
    const char* first_token;
    const char* first_name;
    unsigned set_bits;          // configuration-set bits of the first profile
    const char* encoding;
    int width, height;
    float fps;
    int gov;
    const char* enc_profile;
    const char* last_token;
};

unsigned set_bits(const ONVIF_ConfigurationSet& s)
{
    return s.VideoSourceFlag | s.AudioSourceFlag << 1 | s.VideoEncoderFlag << 2 |
           s.AudioEncoderFlag << 3 | s.AnalyticsFlag << 4 | s.PTZFlag << 5 | s.MetadataFlag << 6 |
           s.AudioOutputFlag << 7 | s.AudioDecoderFlag << 8;
}

class Tr2Profiles : public ::testing::TestWithParam<ProfilesRow> {};

TEST_P(Tr2Profiles, ReadsEveryProfileAndItsConfigurations)
{
    const ProfilesRow& row = GetParam();
    Answer a(read_fixture(row.file), "GetProfiles");
    ASSERT_NE(nullptr, a.resp) << row.file;
    tr2_GetProfiles_RES res{};
    ASSERT_EQ(1, onvif_parse_tr2_GetProfiles(a.resp, &res));
    EXPECT_EQ(row.profiles, count(res.Profiles));
    ONVIF_MediaProfile* p = res.Profiles;
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ(row.first_token, p->token);
    EXPECT_STREQ(row.first_name, p->Name);
    EXPECT_EQ(1, p->fixed);
    EXPECT_EQ(row.set_bits, set_bits(p->Configurations));
    const ONVIF_VideoEncoder2Configuration& ve = p->Configurations.VideoEncoder;
    EXPECT_STREQ(row.encoding, ve.Encoding);
    EXPECT_EQ(row.width, ve.Resolution.Width);
    EXPECT_EQ(row.height, ve.Resolution.Height);
    EXPECT_FLOAT_EQ(row.fps, ve.RateControl.FrameRateLimit);
    EXPECT_EQ(1u, ve.GovLengthFlag);
    EXPECT_EQ(row.gov, ve.GovLength);
    EXPECT_STREQ(row.enc_profile, ve.Profile);
    EXPECT_EQ(0u, ve.GuaranteedFrameRate);
    EXPECT_STRNE("", p->Configurations.VideoSource.SourceToken);
    EXPECT_STREQ(row.last_token, last(res.Profiles)->token);
    EXPECT_STREQ("", p->stream_uri);
    onvif_free_MediaProfiles(&res.Profiles);
}

const unsigned kAll = 0x1ff;
const unsigned kNoPtzMeta = 0x1f;           // no PTZ, metadata, audio output or decoder
const unsigned kNoPtz = kAll & ~(1u << 5);

INSTANTIATE_TEST_SUITE_P(
    Devices, Tr2Profiles,
    ::testing::Values(
        ProfilesRow{"device1_five_kinds", "2bad/device-1/media2.GetProfiles.xml", 3, "profile_token_1",
                    "profile1", kNoPtzMeta, "H265", 2592, 1944, 20, 40, "High", "profile_token_3"},
        ProfilesRow{"device2_all_nine_kinds", "2bad/device-2/media2.GetProfiles.xml", 3, "profile1",
                    "profile1", kAll, "H264", 1920, 1080, 25, 100, "High", "profile3"},
        ProfilesRow{"device3_many_channels_no_ptz", "2bad/device-3/media2.GetProfiles.xml", 28,
                    "Profile_11_0", "Profile_11_0", kNoPtz, "H265", 2592, 1944, 20, 40, "Main10",
                    "Profile_9_1"},
        ProfilesRow{"device4_fractional_numbers", "2bad/device-4/media2.GetProfiles.xml", 2,
                    "Profile_1", "mainStream", kAll, "H265", 2560, 1440, 25, 100, "Main", "Profile_2"}),
    [](const ::testing::TestParamInfo<ProfilesRow>& i) { return std::string(i.param.name); });

TEST(Tr2Profiles, ConfigurationSetDetailsOfOneRealProfile)
{
    Answer a(read_fixture("2bad/device-4/media2.GetProfiles.xml"), "GetProfiles");
    ASSERT_NE(nullptr, a.resp);
    tr2_GetProfiles_RES res{};
    ASSERT_EQ(1, onvif_parse_tr2_GetProfiles(a.resp, &res));
    ASSERT_NE(nullptr, res.Profiles);
    const ONVIF_ConfigurationSet& s = res.Profiles->Configurations;
    EXPECT_STREQ("VideoSourceToken", s.VideoSource.token);
    EXPECT_EQ(2560, s.VideoSource.Bounds.width);
    EXPECT_EQ(1u, s.VideoEncoder.RateControlFlag);
    EXPECT_EQ(1u, s.VideoEncoder.RateControl.ConstantBitRateFlag);
    EXPECT_EQ(0, s.VideoEncoder.RateControl.ConstantBitRate);
    EXPECT_EQ(2048, s.VideoEncoder.RateControl.BitrateLimit);
    EXPECT_FLOAT_EQ(3.0f, s.VideoEncoder.Quality);
    EXPECT_EQ(1u, s.VideoEncoder.MulticastFlag);
    EXPECT_EQ(8600, s.VideoEncoder.Multicast.Port);
    EXPECT_STREQ("MP4A-LATM", s.AudioEncoder.Encoding);
    EXPECT_EQ(32, s.AudioEncoder.Bitrate);
    EXPECT_EQ(16, s.AudioEncoder.SampleRate);
    EXPECT_STREQ("MyCellMotionModule", s.Analytics.AnalyticsEngineConfiguration->Name);
    EXPECT_STREQ("PTZNodeToken_1", s.PTZ.NodeToken);
    EXPECT_STREQ("MetaDataToken", s.Metadata.token);
    EXPECT_STREQ("AudioOutputConfigToken", s.AudioOutput.token);
    EXPECT_STREQ("AudioDecoderConfigToken", s.AudioDecoder.token);
    onvif_free_MediaProfiles(&res.Profiles);
}

// ---- hand-made answers ----

struct CaseRow
{
    const char* name;
    std::string body;
    int rc;
    std::function<void(const tr2_GetProfiles_RES&)> check;
};

std::string long_token(int n)
{
    return std::string((size_t)n, 't');
}

TEST(Tr2Profiles, OddAnswers)
{
    const std::string too_long = long_token(ONVIF_TOKEN_LEN);
    const CaseRow rows[] = {
        {"no_profiles_is_an_empty_list", "<tr2:GetProfilesResponse/>", 1,
         [](const tr2_GetProfiles_RES& r) { EXPECT_EQ(nullptr, r.Profiles); }},
        {"three_kinds_set_their_bits_only",
         "<tr2:GetProfilesResponse><tr2:Profiles token=\"p\"><tr2:Name>n</tr2:Name><tr2:Configurations>"
         "<tr2:VideoSource token=\"v\"><tt:SourceToken>s</tt:SourceToken></tr2:VideoSource>"
         "<tr2:VideoEncoder token=\"e\" GuaranteedFrameRate=\"true\"><tt:Encoding>H264</tt:Encoding>"
         "</tr2:VideoEncoder><tr2:Metadata token=\"m\"/></tr2:Configurations></tr2:Profiles>"
         "</tr2:GetProfilesResponse>",
         1,
         [](const tr2_GetProfiles_RES& r) {
             ASSERT_NE(nullptr, r.Profiles);
             EXPECT_EQ(0x45u, set_bits(r.Profiles->Configurations));
             EXPECT_EQ(0, r.Profiles->fixed);
             EXPECT_EQ(1u, r.Profiles->Configurations.VideoEncoder.GuaranteedFrameRate);
             EXPECT_EQ(0u, r.Profiles->Configurations.VideoEncoder.Signed);
             EXPECT_EQ(0u, r.Profiles->Configurations.VideoEncoder.GovLengthFlag);
         }},
        {"a_configuration_with_a_cut_token_is_dropped_not_the_profile",
         ("<tr2:GetProfilesResponse><tr2:Profiles token=\"p\"><tr2:Configurations>"
          "<tr2:VideoSource token=\"" + too_long + "\"><tt:Name>x</tt:Name></tr2:VideoSource>"
          "<tr2:AudioSource token=\"a\"/></tr2:Configurations></tr2:Profiles>"
          "</tr2:GetProfilesResponse>"),
         1,
         [](const tr2_GetProfiles_RES& r) {
             ASSERT_NE(nullptr, r.Profiles);
             EXPECT_EQ(0x2u, set_bits(r.Profiles->Configurations));
             EXPECT_STREQ("", r.Profiles->Configurations.VideoSource.Name);
         }},
        {"a_profile_token_that_does_not_fit_fails_the_list",
         ("<tr2:GetProfilesResponse><tr2:Profiles token=\"ok\"/><tr2:Profiles token=\"" + too_long +
          "\"/></tr2:GetProfilesResponse>"),
         0, [](const tr2_GetProfiles_RES& r) { EXPECT_EQ(nullptr, r.Profiles); }},
        {"other_elements_between_profiles_are_skipped",
         "<tr2:GetProfilesResponse><tr2:Profiles token=\"a\"/><tr2:Extension/>"
         "<tr2:Profiles token=\"b\"/></tr2:GetProfilesResponse>",
         1, [](const tr2_GetProfiles_RES& r) { EXPECT_EQ(2, count(r.Profiles)); }},
    };
    for (const CaseRow& row : rows) {
        SCOPED_TRACE(row.name);
        Answer a(envelope(row.body), "GetProfiles");
        ASSERT_NE(nullptr, a.resp);
        tr2_GetProfiles_RES res{};
        EXPECT_EQ(row.rc, onvif_parse_tr2_GetProfiles(a.resp, &res));
        row.check(res);
        onvif_free_MediaProfiles(&res.Profiles);
    }
}

// ---- stream and snapshot addresses ----

TEST(Tr2Uri, StreamAddressesOfRealDevicesAndOddOnes)
{
    struct Row
    {
        const char* name;
        std::string text;
        int rc;
        const char* uri;
    } rows[] = {
        {"device1", read_fixture("2bad/device-1/media2.GetStreamUri.xml"), 1,
         "rtsp://192.0.2.14:554/profile1"},
        {"device3_amp_is_decoded_once", read_fixture("2bad/device-3/media2.GetStreamUri.xml"), 1,
         "rtsp://192.0.2.14:554/chID=11&streamType=main&linkType=tcp"},
        {"device4", read_fixture("2bad/device-4/media2.GetStreamUri.xml"), 1,
         "rtsp://192.0.2.13/Streaming/Channels/101?transportmode=unicast&profile=Profile_1"},
        {"literal_amp_entity_stays", envelope("<tr2:GetStreamUriResponse><tr2:Uri>rtsp://h/a?x=1&amp;amp;y=2"
                                              "</tr2:Uri></tr2:GetStreamUriResponse>"),
         1, "rtsp://h/a?x=1&amp;y=2"},
        {"no_uri_fails", envelope("<tr2:GetStreamUriResponse/>"), 0, ""},
        {"empty_uri_fails", envelope("<tr2:GetStreamUriResponse><tr2:Uri></tr2:Uri></tr2:GetStreamUriResponse>"),
         0, ""},
        {"uri_longer_than_the_field_fails",
         envelope("<tr2:GetStreamUriResponse><tr2:Uri>rtsp://h/" + std::string(TR2_STREAM_URI_LEN, 'a') +
                  "</tr2:Uri></tr2:GetStreamUriResponse>"),
         0, ""},
        {"markup_host_fails",
         envelope("<tr2:GetStreamUriResponse><tr2:Uri>rtsp://&lt;img src=x&gt;/1</tr2:Uri></tr2:GetStreamUriResponse>"),
         0, ""},
        {"line_break_in_the_host_fails",
         envelope("<tr2:GetStreamUriResponse><tr2:Uri>rtsp://cam\r\n.lan/1</tr2:Uri></tr2:GetStreamUriResponse>"),
         0, ""},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        Answer a(row.text, "GetStreamUri");
        ASSERT_NE(nullptr, a.resp);
        tr2_GetStreamUri_RES res{};
        EXPECT_EQ(row.rc, onvif_parse_tr2_GetStreamUri(a.resp, &res));
        EXPECT_STREQ(row.uri, res.Uri);
    }
    Answer snap(read_fixture("2bad/device-4/media2.GetSnapshotUri.xml"), "GetSnapshotUri");
    ASSERT_NE(nullptr, snap.resp);
    tr2_GetSnapshotUri_RES s{};
    ASSERT_EQ(1, onvif_parse_tr2_GetSnapshotUri(snap.resp, &s));
    EXPECT_EQ(0, strncmp("http://", s.Uri, 7)) << s.Uri;
}

// ---- configuration lists ----

TEST(Tr2Configurations, VideoSourceConfigurationsOfRealDevices)
{
    struct Row
    {
        const char* file;
        int count;
        const char* token;
        const char* source;
        int width;
    } rows[] = {
        {"2bad/device-1/media2.GetVideoSourceConfigurations.xml", 1, "VideoSource_token_1", "VideoSource_token_1", 2592},
        {"2bad/device-2/media2.GetVideoSourceConfigurations.xml", 1, "VideoSource_token_1", "VideoSource_token_1", 1920},
        {"2bad/device-3/media2.GetVideoSourceConfigurations.xml", 14, "entities_11_0_1", "entities_11_0_1", 2592},
        {"2bad/device-4/media2.GetVideoSourceConfigurations.xml", 1, "VideoSourceToken", "VideoSource_1", 2560},
        {"ex_onvif/get_media2_video_source_configurations.xml", 1, "0", "0", 3840},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.file);
        Answer a(read_fixture(row.file), "GetVideoSourceConfigurations");
        ASSERT_NE(nullptr, a.resp);
        tr2_GetVideoSourceConfigurations_RES res{};
        ASSERT_EQ(1, onvif_parse_tr2_GetVideoSourceConfigurations(a.resp, &res));
        EXPECT_EQ(row.count, count(res.Configurations));
        ASSERT_NE(nullptr, res.Configurations);
        EXPECT_STREQ(row.token, res.Configurations->token);
        EXPECT_STREQ(row.source, res.Configurations->SourceToken);
        EXPECT_EQ(row.width, res.Configurations->Bounds.width);
        onvif_free_VideoSourceConfigurations(&res.Configurations);
    }
}

TEST(Tr2Configurations, VideoEncoderConfigurationsOfRealDevices)
{
    struct Row
    {
        const char* file;
        int count;
        const char* token;
        const char* encoding;
        float quality;
    } rows[] = {
        {"2bad/device-1/media2.GetVideoEncoderConfigurations.xml", 3, "VideoEncode_token_1", "H265", 4},
        {"2bad/device-2/media2.GetVideoEncoderConfigurations.xml", 3, "VideoEncode_token_1", "H264", 3},
        {"2bad/device-3/media2.GetVideoEncoderConfigurations.xml", 28, "entities_11_0_2", "H265", 4096},
        {"2bad/device-4/media2.GetVideoEncoderConfigurations.xml", 2, "VideoEncoderToken_1", "H265", 3},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.file);
        Answer a(read_fixture(row.file), "GetVideoEncoderConfigurations");
        ASSERT_NE(nullptr, a.resp);
        tr2_GetVideoEncoderConfigurations_RES res{};
        ASSERT_EQ(1, onvif_parse_tr2_GetVideoEncoderConfigurations(a.resp, &res));
        EXPECT_EQ(row.count, count(res.Configurations));
        ASSERT_NE(nullptr, res.Configurations);
        EXPECT_STREQ(row.token, res.Configurations->token);
        EXPECT_STREQ(row.encoding, res.Configurations->Encoding);
        EXPECT_FLOAT_EQ(row.quality, res.Configurations->Quality);
        onvif_free_VideoEncoder2Configurations(&res.Configurations);
    }
}

TEST(Tr2Configurations, EncoderOptionsOfRealDevices)
{
    struct Row
    {
        const char* file;
        int count;
        const char* encoding;
        int resolutions;
        const char* gov_range;
        unsigned profiles_flag;
    } rows[] = {
        {"2bad/device-1/media2.GetVideoEncoderConfigurationOptions.xml", 2, "H264", 4, "1 1500", 1},
        {"2bad/device-2/media2.GetVideoEncoderConfigurationOptions.xml", 2, "H264", 2, "1 1500", 1},
        {"2bad/device-3/media2.GetVideoEncoderConfigurationOptions.xml", 2, "H264", 4, "40 40", 1},
        {"2bad/device-4/media2.GetVideoEncoderConfigurationOptions.xml", 2, "H264", 4, "1 400", 1},
        {"ex_onvif/get_media2_video_encoder_configuration_options.xml", 2, "H264", 2, "1 250", 1},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.file);
        Answer a(read_fixture(row.file), "GetVideoEncoderConfigurationOptions");
        ASSERT_NE(nullptr, a.resp);
        tr2_GetVideoEncoderConfigurationOptions_RES res{};
        ASSERT_EQ(1, onvif_parse_tr2_GetVideoEncoderConfigurationOptions(a.resp, &res));
        EXPECT_EQ(row.count, count(res.Options));
        ONVIF_VideoEncoderConfigurationOptions* o = res.Options;
        ASSERT_NE(nullptr, o);
        EXPECT_STREQ(row.encoding, o->Encoding);
        int n = 0;
        while (n < ONVIF_MAX_RESOLUTIONS && o->ResolutionsAvailable[n].Width)
            n++;
        EXPECT_EQ(row.resolutions, n);
        EXPECT_EQ(1u, o->GovLengthRangeFlag);
        EXPECT_STREQ(row.gov_range, o->GovLengthRange);
        EXPECT_EQ(row.profiles_flag, o->ProfilesSupportedFlag);
        EXPECT_EQ(1u, o->ConstantBitRateSupported);
        EXPECT_GT(o->BitrateRange.Max, 0);
        onvif_free_VideoEncoderConfigurationOptions(&res.Options);
    }
}

TEST(Tr2Configurations, ListsStopAtTheFirstOtherElementAndCapResolutions)
{
    std::string res;
    for (int i = 1; i <= ONVIF_MAX_RESOLUTIONS + 3; i++)
        res += "<tt:ResolutionsAvailable><tt:Width>" + std::to_string(i) +
               "</tt:Width><tt:Height>1</tt:Height></tt:ResolutionsAvailable>";
    Answer a(envelope("<tr2:GetVideoEncoderConfigurationOptionsResponse><tr2:Options><tt:Encoding>H264"
                      "</tt:Encoding>" + res + "</tr2:Options><tr2:Extension/><tr2:Options/>"
                      "</tr2:GetVideoEncoderConfigurationOptionsResponse>"),
             "GetVideoEncoderConfigurationOptions");
    tr2_GetVideoEncoderConfigurationOptions_RES r{};
    ASSERT_EQ(1, onvif_parse_tr2_GetVideoEncoderConfigurationOptions(a.resp, &r));
    EXPECT_EQ(1, count(r.Options));
    EXPECT_EQ(ONVIF_MAX_RESOLUTIONS, r.Options->ResolutionsAvailable[ONVIF_MAX_RESOLUTIONS - 1].Width);
    onvif_free_VideoEncoderConfigurationOptions(&r.Options);
}

TEST(Tr2Configurations, AudioListsAndOptions)
{
    Answer a(envelope("<tr2:GetAudioSourceConfigurationsResponse><tr2:Configurations token=\"a1\">"
                      "<tt:Name>mic</tt:Name><tt:UseCount>2</tt:UseCount><tt:SourceToken>src</tt:SourceToken>"
                      "</tr2:Configurations></tr2:GetAudioSourceConfigurationsResponse>"),
             "GetAudioSourceConfigurations");
    tr2_GetAudioSourceConfigurations_RES as{};
    ASSERT_EQ(1, onvif_parse_tr2_GetAudioSourceConfigurations(a.resp, &as));
    ASSERT_NE(nullptr, as.Configurations);
    EXPECT_STREQ("a1", as.Configurations->token);
    EXPECT_STREQ("src", as.Configurations->SourceToken);
    onvif_free_AudioSourceConfigurations(&as.Configurations);

    Answer o(envelope("<tr2:GetAudioEncoderConfigurationOptionsResponse><tr2:Options><tt:Encoding>PCMU"
                      "</tt:Encoding><tt:BitrateList><tt:Items>64</tt:Items></tt:BitrateList>"
                      "<tt:SampleRateList><tt:Items>8</tt:Items><tt:Items>16</tt:Items></tt:SampleRateList>"
                      "</tr2:Options></tr2:GetAudioEncoderConfigurationOptionsResponse>"),
             "GetAudioEncoderConfigurationOptions");
    tr2_GetAudioEncoderConfigurationOptions_RES ao{};
    ASSERT_EQ(1, onvif_parse_tr2_GetAudioEncoderConfigurationOptions(o.resp, &ao));
    ASSERT_NE(nullptr, ao.Options);
    EXPECT_STREQ("PCMU", ao.Options->Encoding);
    EXPECT_EQ(1u, ao.Options->BitrateList.count);
    EXPECT_EQ(2u, ao.Options->SampleRateList.count);
    EXPECT_EQ(16, ao.Options->SampleRateList.items[1]);
    onvif_free_AudioEncoder2ConfigurationOptions(&ao.Options);
}

// ---- masks, tokens, instances ----

TEST(Tr2Masks, MasksOptionsAndTokens)
{
    std::string types;
    for (int i = 0; i < TR2_MAX_MASK_TYPES + 2; i++)
        types += "<tr2:Types>Type" + std::to_string(i) + "</tr2:Types>";
    Answer mo(envelope("<tr2:GetMaskOptionsResponse><tr2:Options RectangleOnly=\"true\"><tr2:MaxMasks>4"
                       "</tr2:MaxMasks><tr2:MaxPoints>8</tr2:MaxPoints>" + types +
                       "</tr2:Options></tr2:GetMaskOptionsResponse>"),
              "GetMaskOptions");
    tr2_GetMaskOptions_RES opt{};
    ASSERT_EQ(1, onvif_parse_tr2_GetMaskOptions(mo.resp, &opt));
    EXPECT_EQ((uint32_t)TR2_MAX_MASK_TYPES, opt.Options.Types_count);
    EXPECT_STREQ("Type9", opt.Options.Types[9]);
    EXPECT_EQ(4, opt.Options.MaxMasks);
    EXPECT_EQ(1, opt.Options.RectangleOnly);
    EXPECT_EQ(0, opt.Options.SingleColorOnly);

    std::string points;
    for (int i = 0; i < ONVIF_MAX_POLYGON_POINTS + 5; i++)
        points += "<tt:Point x=\"0.5\" y=\"-0.25\"/>";
    Answer m(envelope("<tr2:GetMasksResponse><tr2:Masks token=\"m1\"><tr2:ConfigurationToken>vs"
                      "</tr2:ConfigurationToken><tr2:Polygon>" + points + "</tr2:Polygon><tr2:Type>Color"
                      "</tr2:Type><tr2:Color X=\"1\" Y=\"2\" Z=\"3\"/><tr2:Enabled>true</tr2:Enabled>"
                      "</tr2:Masks><tr2:Masks token=\"m2\"/></tr2:GetMasksResponse>"),
             "GetMasks");
    tr2_GetMasks_RES masks{};
    ASSERT_EQ(1, onvif_parse_tr2_GetMasks(m.resp, &masks));
    ASSERT_EQ(2, count(masks.Masks));
    EXPECT_EQ((uint32_t)ONVIF_MAX_POLYGON_POINTS, masks.Masks->Polygon.Point_count);
    EXPECT_FLOAT_EQ(-0.25f, masks.Masks->Polygon.Point[99].y);
    EXPECT_EQ(1u, masks.Masks->ColorFlag);
    EXPECT_FLOAT_EQ(3.0f, masks.Masks->Color.Z);
    EXPECT_EQ(1, masks.Masks->Enabled);
    EXPECT_EQ(0u, masks.Masks->next->ColorFlag);
    onvif_free_Masks(&masks.Masks);

    Answer c(envelope("<tr2:CreateMaskResponse><tr2:Token>mask_7</tr2:Token></tr2:CreateMaskResponse>"),
             "CreateMask");
    tr2_CreateMask_RES cm{};
    EXPECT_EQ(1, onvif_parse_tr2_CreateMask(c.resp, &cm));
    EXPECT_STREQ("mask_7", cm.Token);

    Answer i(envelope("<tr2:GetVideoEncoderInstancesResponse><tr2:Info><tr2:Codec><tt:Encoding>H264"
                      "</tt:Encoding><tt:Number>2</tt:Number></tr2:Codec><tr2:Codec><tt:Encoding>H265"
                      "</tt:Encoding><tt:Number>1</tt:Number></tr2:Codec><tr2:Total>3</tr2:Total></tr2:Info>"
                      "</tr2:GetVideoEncoderInstancesResponse>"),
             "GetVideoEncoderInstances");
    tr2_GetVideoEncoderInstances_RES inst{};
    ASSERT_EQ(1, onvif_parse_tr2_GetVideoEncoderInstances(i.resp, &inst));
    EXPECT_EQ(2u, inst.Info.Codec_count);
    EXPECT_STREQ("H265", inst.Info.Codec[1].Encoding);
    EXPECT_EQ(3, inst.Info.Total);
}

TEST(Tr2Tokens, CreateAnswers)
{
    Answer p(envelope("<tr2:CreateProfileResponse><tr2:Token>prof_9</tr2:Token></tr2:CreateProfileResponse>"),
             "CreateProfile");
    tr2_CreateProfile_RES cp{};
    EXPECT_EQ(1, onvif_parse_tr2_CreateProfile(p.resp, &cp));
    EXPECT_STREQ("prof_9", cp.Token);

    Answer bad(envelope("<tr2:CreateProfileResponse><tr2:Token>" + long_token(ONVIF_TOKEN_LEN) +
                        "</tr2:Token></tr2:CreateProfileResponse>"),
               "CreateProfile");
    tr2_CreateProfile_RES cb{};
    EXPECT_EQ(0, onvif_parse_tr2_CreateProfile(bad.resp, &cb));

    Answer o(envelope("<tr2:CreateOSDResponse><tr2:OSDToken>osd_1</tr2:OSDToken></tr2:CreateOSDResponse>"),
             "CreateOSD");
    tr2_CreateOSD_RES osd{};
    EXPECT_EQ(1, onvif_parse_tr2_CreateOSD(o.resp, &osd));
    EXPECT_STREQ("osd_1", osd.OSDToken);
}

// Media and Media2 read their modes alike: each mode counts, whatever else stands between them.
TEST(Tr2Modes, EveryModeCountsInBothServices)
{
    struct Row {
        const char* name;
        const char* modes;
        int want;
        const char* last_token;
    } rows[] = {
        {"adjacent", "<tr2:VideoSourceModes token=\"a\"/><tr2:VideoSourceModes token=\"b\"/>", 2, "b"},
        {"another element between",
         "<tr2:VideoSourceModes token=\"a\"/><tr2:Extension/><tr2:VideoSourceModes token=\"b\"/>", 2, "b"},
        {"another element first", "<tr2:Extension/><tr2:VideoSourceModes token=\"a\"/>", 1, "a"},
        {"none", "<tr2:Extension/>", 0, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Answer a(envelope(std::string("<tr2:GetVideoSourceModesResponse>") + r.modes +
                          "</tr2:GetVideoSourceModesResponse>"),
                 "GetVideoSourceModes");
        ASSERT_NE(nullptr, a.resp);
        tr2_GetVideoSourceModes_RES m2{};
        ASSERT_EQ(1, onvif_parse_tr2_GetVideoSourceModes(a.resp, &m2));
        EXPECT_EQ(r.want, count(m2.VideoSourceModes));
        trt_GetVideoSourceModes_RES m1{};
        ASSERT_EQ(1, onvif_parse_trt_GetVideoSourceModes(a.resp, &m1));
        EXPECT_EQ(r.want, count(m1.VideoSourceModes));
        if (r.last_token) {
            ASSERT_NE(nullptr, last(m2.VideoSourceModes));
            EXPECT_STREQ(r.last_token, last(m2.VideoSourceModes)->token);
        }
        onvif_free_VideoSourceModes(&m2.VideoSourceModes);
        onvif_free_VideoSourceModes(&m1.VideoSourceModes);
    }
}

TEST(Tr2Modes, VideoSourceModesAndServiceCapabilities)
{
    Answer a(envelope("<tr2:GetVideoSourceModesResponse><tr2:VideoSourceModes token=\"m1\" Enabled=\"true\">"
                      "<tr2:MaxFramerate>29.97</tr2:MaxFramerate><tr2:MaxResolution><tt:Width>3840</tt:Width>"
                      "<tt:Height>2160</tt:Height></tr2:MaxResolution><tr2:Encodings>H264 H265</tr2:Encodings>"
                      "<tr2:Reboot>true</tr2:Reboot><tr2:Description>4K</tr2:Description></tr2:VideoSourceModes>"
                      "<tr2:VideoSourceModes token=\"m2\"><tr2:Reboot>false</tr2:Reboot></tr2:VideoSourceModes>"
                      "</tr2:GetVideoSourceModesResponse>"),
             "GetVideoSourceModes");
    tr2_GetVideoSourceModes_RES res{};
    ASSERT_EQ(1, onvif_parse_tr2_GetVideoSourceModes(a.resp, &res));
    ASSERT_EQ(2, count(res.VideoSourceModes));
    ONVIF_VideoSourceMode* m = res.VideoSourceModes;
    EXPECT_EQ(1u, m->Enabled);
    EXPECT_EQ(1u, m->Reboot);
    EXPECT_FLOAT_EQ(29.97f, m->MaxFramerate);
    EXPECT_EQ(2160, m->MaxResolution.Height);
    EXPECT_STREQ("H264 H265", m->Encodings);
    EXPECT_EQ(1u, m->DescriptionFlag);
    EXPECT_EQ(0u, m->next->Enabled);
    EXPECT_EQ(0u, m->next->DescriptionFlag);
    onvif_free_VideoSourceModes(&res.VideoSourceModes);

    Answer caps(read_fixture("ex_onvif/get_media2_service_capabilities.xml"), "GetServiceCapabilities");
    ASSERT_NE(nullptr, caps.resp);
    tr2_GetServiceCapabilities_RES c{};
    EXPECT_EQ(1, onvif_parse_tr2_GetServiceCapabilities(caps.resp, &c));
    EXPECT_EQ(1u, c.Capabilities.Supported);
    Answer none(envelope("<tr2:GetServiceCapabilitiesResponse/>"), "GetServiceCapabilities");
    tr2_GetServiceCapabilities_RES n{};
    EXPECT_EQ(0, onvif_parse_tr2_GetServiceCapabilities(none.resp, &n));
}

} // namespace
