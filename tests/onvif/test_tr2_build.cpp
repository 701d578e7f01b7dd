// The media2 request bodies: exact text for each writer, escaped values, counts beyond their
// arrays refused, the same text in a comma-decimal locale, and no cut text when room runs out.
#include "onvif_build_tr2.h"

#include <gtest/gtest.h>
#include <functional>
#include <string.h>
#include <string>
#include <vector>

#include "golden_body.h"
#include "locale_fixture.h"
#include "onvif_pkt.h"
#include "onvif_test_util.h"

namespace {

struct Records
{
    tr2_GetVideoEncoderConfigurations_REQ get{};
    tr2_GetProfiles_REQ profiles{};
    tr2_CreateProfile_REQ create{};
    tr2_AddConfiguration_REQ add{};
    tr2_RemoveConfiguration_REQ remove{};
    tr2_SetVideoEncoderConfiguration_REQ venc{};
    tr2_SetAudioEncoderConfiguration_REQ aenc{};
    tr2_SetAudioSourceConfiguration_REQ asrc{};
    tr2_GetOSDs_REQ osds{};
    tr2_GetMasks_REQ masks{};
    tr2_SetMask_REQ mask{};

    Records()
    {
        get.ProfileTokenFlag = 1;
        strcpy(get.ProfileToken, "prof");
        strcpy(get.ConfigurationToken, "unused");

        profiles.TokenFlag = 1;
        profiles.Type_count = 2;
        strcpy(profiles.Type[0], "VideoSource");
        strcpy(profiles.Type[1], "VideoEncoder");

        strcpy(create.Name, "new <one>");
        create.Configuration_count = 1;
        strcpy(create.Configuration[0].Type, "VideoSource");
        create.Configuration[0].TokenFlag = 1;
        strcpy(create.Configuration[0].Token, "vs1");

        strcpy(add.ProfileToken, "p1");
        add.Configuration_count = 2;
        strcpy(add.Configuration[0].Type, "VideoEncoder");
        add.Configuration[0].TokenFlag = 1;
        strcpy(add.Configuration[0].Token, "ve1");
        strcpy(add.Configuration[1].Type, "Metadata");

        strcpy(remove.ProfileToken, "p1");
        remove.Configuration_count = 1;
        strcpy(remove.Configuration[0].Type, "All");

        ONVIF_VideoEncoder2Configuration& v = venc.Configuration;
        strcpy(v.token, "ve1");
        strcpy(v.Name, "main");
        v.UseCount = 1;
        strcpy(v.Encoding, "H265");
        v.Resolution = {1920, 1080};
        v.Quality = 4.5f;
        v.RateControl.FrameRateLimit = 25;
        v.RateControl.BitrateLimit = 4096;

        ONVIF_AudioEncoder2Configuration& a = aenc.Configuration;
        strcpy(a.token, "ae1");
        strcpy(a.Name, "audio");
        strcpy(a.Encoding, "PCMU");
        a.Bitrate = 64;
        a.SampleRate = 8;
        a.MulticastFlag = 1;
        strcpy(a.Multicast.IPv4Address, "239.0.0.1");
        a.Multicast.Port = 5000;
        a.Multicast.TTL = 4;

        strcpy(asrc.token, "as1");
        strcpy(asrc.Name, "mic");
        asrc.UseCount = 2;
        strcpy(asrc.SourceToken, "src");

        osds.ConfigurationTokenFlag = 1;
        strcpy(osds.ConfigurationToken, "vsc");

        ONVIF_Mask& m = mask.Mask;
        strcpy(m.token, "m1");
        strcpy(m.ConfigurationToken, "vsc");
        strcpy(m.Type, "Color");
        m.Enabled = 1;
    }
};

struct Row
{
    const char* name;
    std::function<Writer(Records&)> writer;
    std::function<void(Records&)> change;
    std::string want;
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> r = {
        {"get_configurations_null_request",
         [](Records&) { return [](char* b, int n) { return build_tr2_GetVideoEncoderConfigurations_xml(b, n, nullptr, nullptr); }; },
         nullptr, "<tr2:GetVideoEncoderConfigurations></tr2:GetVideoEncoderConfigurations>"},
        {"get_configurations_profile_bit_only",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_GetVideoEncoderConfigurations_xml(b, n, nullptr, &q.get); }; },
         nullptr,
         "<tr2:GetVideoEncoderConfigurations><tr2:ProfileToken>prof</tr2:ProfileToken></tr2:GetVideoEncoderConfigurations>"},
        {"get_options_both_tokens_configuration_first",
         [](Records& q) {
             return [&q](char* b, int n) {
                 return build_tr2_GetAudioEncoderConfigurationOptions_xml(b, n, nullptr,
                     (tr2_GetAudioEncoderConfigurationOptions_REQ*)(tr2_GetConfiguration_REQ*)&q.get);
             };
         },
         [](Records& q) { q.get.ConfigurationTokenFlag = 1; },
         "<tr2:GetAudioEncoderConfigurationOptions><tr2:ConfigurationToken>unused</tr2:ConfigurationToken>"
         "<tr2:ProfileToken>prof</tr2:ProfileToken></tr2:GetAudioEncoderConfigurationOptions>"},
        {"get_profiles_empty_token_and_two_types",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_GetProfiles_xml(b, n, nullptr, &q.profiles); }; },
         nullptr,
         "<tr2:GetProfiles><tr2:Token></tr2:Token><tr2:Type>VideoSource</tr2:Type><tr2:Type>VideoEncoder</tr2:Type></tr2:GetProfiles>"},
        {"get_profiles_null_request",
         [](Records&) { return [](char* b, int n) { return build_tr2_GetProfiles_xml(b, n, nullptr, nullptr); }; },
         nullptr, "<tr2:GetProfiles></tr2:GetProfiles>"},
        {"get_profiles_type_count_beyond_the_array",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_GetProfiles_xml(b, n, nullptr, &q.profiles); }; },
         [](Records& q) { q.profiles.Type_count = TR2_MAX_PROFILE_TYPES + 1; }, "rc=-12"},
        {"get_profiles_negative_type_count",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_GetProfiles_xml(b, n, nullptr, &q.profiles); }; },
         [](Records& q) { q.profiles.Type_count = -1; }, "rc=-12"},
        {"create_profile_escapes_the_name",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_CreateProfile_xml(b, n, nullptr, &q.create); }; },
         nullptr,
         "<tr2:CreateProfile><tr2:Name>new &lt;one&gt;</tr2:Name><tr2:Configuration><tr2:Type>VideoSource</tr2:Type>"
         "<tr2:Token>vs1</tr2:Token></tr2:Configuration></tr2:CreateProfile>"},
        {"create_profile_without_request",
         [](Records&) { return [](char* b, int n) { return build_tr2_CreateProfile_xml(b, n, nullptr, nullptr); }; },
         nullptr, "rc=-12"},
        {"add_configuration_reference_without_token",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_AddConfiguration_xml(b, n, nullptr, &q.add); }; },
         nullptr,
         "<tr2:AddConfiguration><tr2:ProfileToken>p1</tr2:ProfileToken><tr2:Configuration><tr2:Type>VideoEncoder</tr2:Type>"
         "<tr2:Token>ve1</tr2:Token></tr2:Configuration><tr2:Configuration><tr2:Type>Metadata</tr2:Type>"
         "</tr2:Configuration></tr2:AddConfiguration>"},
        {"add_configuration_with_name",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_AddConfiguration_xml(b, n, nullptr, &q.add); }; },
         [](Records& q) { q.add.NameFlag = 1; strcpy(q.add.Name, "n"); q.add.Configuration_count = 0; },
         "<tr2:AddConfiguration><tr2:ProfileToken>p1</tr2:ProfileToken><tr2:Name>n</tr2:Name></tr2:AddConfiguration>"},
        {"add_configuration_count_beyond_the_array",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_AddConfiguration_xml(b, n, nullptr, &q.add); }; },
         [](Records& q) { q.add.Configuration_count = TR2_MAX_CONFIGURATION_REFS + 1; }, "rc=-12"},
        {"remove_configuration",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_RemoveConfiguration_xml(b, n, nullptr, &q.remove); }; },
         nullptr,
         "<tr2:RemoveConfiguration><tr2:ProfileToken>p1</tr2:ProfileToken><tr2:Configuration><tr2:Type>All</tr2:Type>"
         "</tr2:Configuration></tr2:RemoveConfiguration>"},
        {"set_video_encoder_flags_zero",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetVideoEncoderConfiguration_xml(b, n, nullptr, &q.venc); }; },
         nullptr,
         "<tr2:SetVideoEncoderConfiguration><tr2:Configuration token=\"ve1\" GuaranteedFrameRate=\"false\" Signed=\"false\">"
         "<tt:Name>main</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H265</tt:Encoding><tt:Resolution>"
         "<tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution><tt:Quality>4.50</tt:Quality>"
         "</tr2:Configuration></tr2:SetVideoEncoderConfiguration>"},
        {"set_video_encoder_every_part",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetVideoEncoderConfiguration_xml(b, n, nullptr, &q.venc); }; },
         [](Records& q) {
             ONVIF_VideoEncoder2Configuration& v = q.venc.Configuration;
             v.GovLengthFlag = v.AnchorFrameDistanceFlag = v.ProfileFlag = 1;
             v.GuaranteedFrameRate = v.Signed = 1;
             v.GovLength = 50;
             v.AnchorFrameDistance = 2;
             strcpy(v.Profile, "Main");
             v.RateControlFlag = 1;
             v.RateControl.ConstantBitRateFlag = 1;
             v.RateControl.ConstantBitRate = 1;
             v.MulticastFlag = 1;
             strcpy(v.Multicast.IPv4Address, "239.1.1.1");
             v.Multicast.Port = 8600;
             v.Multicast.TTL = 1;
         },
         "<tr2:SetVideoEncoderConfiguration><tr2:Configuration token=\"ve1\" GovLength=\"50\" AnchorFrameDistance=\"2\""
         " Profile=\"Main\" GuaranteedFrameRate=\"true\" Signed=\"true\"><tt:Name>main</tt:Name><tt:UseCount>1</tt:UseCount>"
         "<tt:Encoding>H265</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
         "<tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>25.00</tt:FrameRateLimit><tt:BitrateLimit>4096"
         "</tt:BitrateLimit></tt:RateControl><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.1.1.1"
         "</tt:IPv4Address></tt:Address><tt:Port>8600</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
         "</tt:Multicast><tt:Quality>4.50</tt:Quality></tr2:Configuration></tr2:SetVideoEncoderConfiguration>"},
        {"set_video_encoder_keeps_a_codec_we_do_not_know",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetVideoEncoderConfiguration_xml(b, n, nullptr, &q.venc); }; },
         [](Records& q) { strcpy(q.venc.Configuration.Encoding, "SmartH265+"); },
         "<tr2:SetVideoEncoderConfiguration><tr2:Configuration token=\"ve1\" GuaranteedFrameRate=\"false\" Signed=\"false\">"
         "<tt:Name>main</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>SmartH265+</tt:Encoding><tt:Resolution>"
         "<tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution><tt:Quality>4.50</tt:Quality>"
         "</tr2:Configuration></tr2:SetVideoEncoderConfiguration>"},
        {"set_video_encoder_escapes_names_codec_and_profile",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetVideoEncoderConfiguration_xml(b, n, nullptr, &q.venc); }; },
         [](Records& q) {
             ONVIF_VideoEncoder2Configuration& v = q.venc.Configuration;
             strcpy(v.Name, "Gate <1> & \"A\" 'b'");
             strcpy(v.Encoding, "H<&>");
             v.ProfileFlag = 1;
             strcpy(v.Profile, "M\"'");
         },
         "<tr2:SetVideoEncoderConfiguration><tr2:Configuration token=\"ve1\" Profile=\"M&quot;&apos;\" GuaranteedFrameRate=\"false\""
         " Signed=\"false\"><tt:Name>Gate &lt;1&gt; &amp; &quot;A&quot; &apos;b&apos;</tt:Name><tt:UseCount>1</tt:UseCount>"
         "<tt:Encoding>H&lt;&amp;&gt;</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
         "</tt:Resolution><tt:Quality>4.50</tt:Quality></tr2:Configuration></tr2:SetVideoEncoderConfiguration>"},
        {"set_audio_encoder_with_multicast",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetAudioEncoderConfiguration_xml(b, n, nullptr, &q.aenc); }; },
         nullptr,
         "<tr2:SetAudioEncoderConfiguration><tr2:Configuration token=\"ae1\"><tt:Name>audio</tt:Name><tt:UseCount>0"
         "</tt:UseCount><tt:Encoding>PCMU</tt:Encoding>"
         "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.1</tt:IPv4Address></tt:Address>"
         "<tt:Port>5000</tt:Port><tt:TTL>4</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
         "<tt:Bitrate>64</tt:Bitrate><tt:SampleRate>8</tt:SampleRate>"
         "</tr2:Configuration></tr2:SetAudioEncoderConfiguration>"},
        {"set_audio_source",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetAudioSourceConfiguration_xml(b, n, nullptr, &q.asrc); }; },
         nullptr,
         "<tr2:SetAudioSourceConfiguration><tr2:Configuration token=\"as1\"><tt:Name>mic</tt:Name><tt:UseCount>2"
         "</tt:UseCount><tt:SourceToken>src</tt:SourceToken></tr2:Configuration></tr2:SetAudioSourceConfiguration>"},
        {"get_osds_configuration_only",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_GetOSDs_xml(b, n, nullptr, &q.osds); }; },
         nullptr, "<tr2:GetOSDs><tr2:ConfigurationToken>vsc</tr2:ConfigurationToken></tr2:GetOSDs>"},
        {"get_masks_null_request",
         [](Records&) { return [](char* b, int n) { return build_tr2_GetMasks_xml(b, n, nullptr, nullptr); }; },
         nullptr, "<tr2:GetMasks></tr2:GetMasks>"},
        {"mask_without_colour_and_points",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetMask_xml(b, n, nullptr, &q.mask); }; },
         nullptr,
         "<tr2:SetMask><tr2:Mask token=\"m1\"><tr2:ConfigurationToken>vsc</tr2:ConfigurationToken><tr2:Polygon></tr2:Polygon>"
         "<tr2:Type>Color</tr2:Type><tr2:Enabled>true</tr2:Enabled></tr2:Mask></tr2:SetMask>"},
        {"mask_with_colour_and_points",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_SetMask_xml(b, n, nullptr, &q.mask); }; },
         [](Records& q) {
             ONVIF_Mask& m = q.mask.Mask;
             m.Polygon.Point_count = 2;
             m.Polygon.Point[0].x = 0.25f;
             m.Polygon.Point[0].y = -0.5f;
             m.Polygon.Point[1].x = 1.0f;
             m.Polygon.Point[1].y = 1.0f;
             m.ColorFlag = 1;
             m.Color.X = 16;
             m.Color.Y = 128;
             m.Color.Z = 128;
             m.Color.ColorspaceFlag = 1;
             strcpy(m.Color.Colorspace, "http://www.onvif.org/ver10/colorspace/YCbCr");
         },
         "<tr2:SetMask><tr2:Mask token=\"m1\"><tr2:ConfigurationToken>vsc</tr2:ConfigurationToken><tr2:Polygon>"
         "<tt:Point x=\"0.25\" y=\"-0.50\" /><tt:Point x=\"1.00\" y=\"1.00\" /></tr2:Polygon><tr2:Type>Color</tr2:Type>"
         "<tr2:Color X=\"16.00\" Y=\"128.00\" Z=\"128.00\" Colorspace=\"http://www.onvif.org/ver10/colorspace/YCbCr\" />"
         "<tr2:Enabled>true</tr2:Enabled></tr2:Mask></tr2:SetMask>"},
        {"mask_point_count_beyond_the_array",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_CreateMask_xml(b, n, nullptr, (tr2_CreateMask_REQ*)&q.mask); }; },
         [](Records& q) { q.mask.Mask.Polygon.Point_count = ONVIF_MAX_POLYGON_POINTS + 1; }, "rc=-12"},
        {"control_character_in_a_value",
         [](Records& q) { return [&q](char* b, int n) { return build_tr2_GetVideoEncoderConfigurations_xml(b, n, nullptr, &q.get); }; },
         [](Records& q) { strcpy(q.get.ProfileToken, "a\x01" "b"); }, "rc=-12"},
    };
    return r;
}

TEST(Tr2Bodies, ExactTextForEachWriter)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Records q;
        if (row.change)
            row.change(q);
        EXPECT_EQ(row.want, run(row.writer(q)));
    }
}

TEST(Tr2Bodies, NoCutTextWhenRoomRunsOut)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Records q;
        if (row.change)
            row.change(q);
        expect_never_cut(row.writer(q));
    }
}

TEST(Tr2Bodies, SameTextInACommaDecimalLocale)
{
    std::vector<std::string> c_text;
    for (const Row& row : rows()) {
        Records q;
        if (row.change)
            row.change(q);
        c_text.push_back(run(row.writer(q)));
    }
    CommaLocale loc;
    if (!loc.ok())
        FAIL() << "de_DE.UTF-8 unavailable (install the locales package)";
    size_t i = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Records q;
        if (row.change)
            row.change(q);
        EXPECT_EQ(c_text[i++], run(row.writer(q)));
    }
}

TEST(Tr2Bodies, SettersThatReuseTheMediaConfigurationWriters)
{
    tr2_SetMetadataConfiguration_REQ md{};
    strcpy(md.Configuration.token, "md1");
    strcpy(md.Configuration.Name, "meta");
    md.Configuration.CompressionTypeFlag = 1;
    strcpy(md.Configuration.CompressionType, "GZIP");
    md.Configuration.GeoLocation = 1;
    std::string text = run([&](char* b, int n) { return build_tr2_SetMetadataConfiguration_xml(b, n, nullptr, &md); });
    // The attributes read from the device go back; Media2 has no ForcePersistence.
    EXPECT_EQ(0u, text.find("<tr2:SetMetadataConfiguration><tr2:Configuration token=\"md1\" CompressionType=\"GZIP\""
                            " GeoLocation=\"true\"><tt:Name>meta</tt:Name>"))
        << text;
    EXPECT_EQ(std::string::npos, text.find("ForcePersistence"));
    EXPECT_NE(std::string::npos, text.find("</tr2:Configuration></tr2:SetMetadataConfiguration>"));
    // Nothing reported, nothing sent: no empty type, no false flag.
    struct Bare {
        const char* name;
        unsigned flag;
        const char* type;
    } bare[] = {{"unset", 0, ""}, {"flagged but empty", 1, ""}, {"a stale type without its flag", 0, "EXI"}};
    for (const Bare& r : bare) {
        tr2_SetMetadataConfiguration_REQ m{};
        strcpy(m.Configuration.token, "md2");
        m.Configuration.CompressionTypeFlag = r.flag;
        strcpy(m.Configuration.CompressionType, r.type);
        EXPECT_EQ(0u, run([&](char* b, int n) { return build_tr2_SetMetadataConfiguration_xml(b, n, nullptr, &m); })
                          .find("<tr2:SetMetadataConfiguration><tr2:Configuration token=\"md2\"><tt:Name>"))
            << r.name;
    }

    tr2_SetAudioOutputConfiguration_REQ ao{};
    strcpy(ao.Configuration.token, "ao1");
    strcpy(ao.Configuration.Name, "out");
    strcpy(ao.Configuration.OutputToken, "spk");
    ao.Configuration.OutputLevel = 7;
    EXPECT_EQ("<tr2:SetAudioOutputConfiguration><tr2:Configuration token=\"ao1\"><tt:Name>out</tt:Name>"
              "<tt:UseCount>0</tt:UseCount><tt:OutputToken>spk</tt:OutputToken><tt:OutputLevel>7</tt:OutputLevel>"
              "</tr2:Configuration></tr2:SetAudioOutputConfiguration>",
              run([&](char* b, int n) { return build_tr2_SetAudioOutputConfiguration_xml(b, n, nullptr, &ao); }));
    EXPECT_EQ("rc=-12", run([](char* b, int n) { return build_tr2_SetAudioOutputConfiguration_xml(b, n, nullptr, nullptr); }));
    // A nested writer that runs out of room leaves no cut body behind.
    size_t whole = text.size();
    for (size_t room = whole - 40; room <= whole; room++)
        EXPECT_EQ("rc=-1", run([&](char* b, int n) { return build_tr2_SetMetadataConfiguration_xml(b, n, nullptr, &md); },
                               (int)room));
}

} // namespace
