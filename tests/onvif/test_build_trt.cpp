// The media request bodies: exact text for each writer, well-formed XML with escaped
// values, the same text in a comma-decimal locale, and no cut text when room runs out.
#include "onvif_build_trt.h"

#include <gtest/gtest.h>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "locale_fixture.h"
#include "onvif_parse_trt.h"
#include "onvif_pkt.h"
#include "golden_body.h"
#include "onvif_test_util.h"

namespace {

// ---- records the rows use ----

ONVIF_Config* add_module(ONVIF_Config** head, const char* name, const char* type, const char* any)
{
    // The new node joins the list at head and is released with that list through
    // onvif_free_Configs, so a caller keeps the head and not just the returned pointer. The
    // strings are copied with no length check and must fit the space the node already has.
    ONVIF_Config* c = onvif_add_Config(head);
    strcpy(c->Name, name);
    strcpy(c->Type, type);
    // A null any leaves the module without a kept attribute: module "r" is made this way and is
    // expected as Name="r" Type="tt:R" and nothing more. Otherwise any is the raw text of one
    // attribute, name and quoted value together, and the flag marks it as present.
    if (any) {
        c->AnyAttributeFlag = 1;
        strcpy(c->AnyAttribute, any);
    }
    return c;
}

// Holds filled requests for the golden rows to share. Every member is value-initialised, so a
// field the constructor leaves alone is zero and shows up in the expected text as such:
// aec.UseCount is not set, and its row wants <tt:UseCount>0</tt:UseCount>. Changing a value here
// means changing the expected text of each row that uses it.
struct Records
{
    trt_CreateProfile_REQ create{};
    trt_GetStreamUri_REQ uri{};
    trt_GetVideoEncoderConfigurationOptions_REQ veo{};
    trt_GetAudioOutputConfigurationOptions_REQ aoo{};
    trt_SetVideoSourceConfiguration_REQ vsc{};
    trt_SetVideoEncoderConfiguration_REQ vec{};
    trt_SetAudioSourceConfiguration_REQ asc{};
    trt_SetAudioEncoderConfiguration_REQ aec{};
    trt_SetAudioOutputConfiguration_REQ aoc{};
    trt_SetAudioDecoderConfiguration_REQ adc{};
    trt_GetOSDs_REQ osds{};
    trt_SetOSD_REQ osd{};
    trt_SetVideoAnalyticsConfiguration_REQ vac{};
    trt_SetMetadataConfiguration_REQ meta{};

    // Values are picked so that a mix-up shows in the text: neighbouring fields mostly differ, and
    // names or tokens carry characters that XML has to escape.
    Records()
    {
        // Name and Token together hold the five characters XML escapes. The row wants "Cam &amp;
        // &lt;1&gt;" for the name and "t&quot;1&apos;" for the token, so quotes are escaped in
        // element text too.
        strcpy(create.Name, "Cam & <1>");
        create.TokenFlag = 1;
        strcpy(create.Token, "t\"1'");

        strcpy(uri.ProfileToken, "Profile_1");
        // The enum name has an underscore but the text on the wire has a hyphen, RTP-Multicast.
        // HTTP goes in its own Protocol element inside Transport.
        uri.Stream = ONVIF_StreamType_RTP_Multicast;
        uri.Protocol = ONVIF_TransportProtocol_HTTP;

        // Both tokens are present so that the row can check their order: ConfigurationToken "c"
        // has to come before ProfileToken "p".
        veo.ProfileTokenFlag = 1;
        veo.ConfigurationTokenFlag = 1;
        strcpy(veo.ProfileToken, "p");
        strcpy(veo.ConfigurationToken, "c");

        // The flag is set and the token stays empty. For this request the flag decides, so an
        // empty ConfigurationToken element is expected, unlike CreateProfile, where a flagged but
        // empty token is left out.
        aoo.ConfigurationTokenFlag = 1;

        ONVIF_VideoSourceConfiguration& v = vsc.Configuration;
        // The token is written as an attribute, so this ampersand checks escaping there:
        // token="vs&amp;1".
        strcpy(v.token, "vs&1");
        strcpy(v.Name, "V");
        v.UseCount = 2;
        strcpy(v.SourceToken, "src");
        // Brace order is the declaration order of the bounds type. The row wants x="0" y="8"
        // width="1920" height="1080", and four different numbers make any swap visible.
        v.Bounds = {0, 8, 1920, 1080};
        // Extension, Rotate and Degree are optional parts, each with its own flag. All three flags
        // are set here so that the row gets the full nesting down to <tt:Degree>180</tt:Degree>.
        v.ExtensionFlag = 1;
        v.Extension.RotateFlag = 1;
        v.Extension.Rotate.Mode = ONVIF_RotateMode_ON;
        v.Extension.Rotate.DegreeFlag = 1;
        v.Extension.Rotate.Degree = 180;
        vsc.ForcePersistence = 1;

        ONVIF_VideoEncoderConfiguration& e = vec.Configuration;
        strcpy(e.token, "enc");
        strcpy(e.Name, "E<1>");
        e.UseCount = 1;
        e.Encoding = ONVIF_VideoEncoding_H264;
        e.Resolution = {1280, 720};
        // Expected as plain "4" with no decimals, unlike the OSD coordinates and colours, which
        // are written with six.
        e.Quality = 4;
        e.RateControlFlag = 1;
        e.RateControl.FrameRateLimit = 25;
        e.RateControl.EncodingInterval = 1;
        e.RateControl.BitrateLimit = 2048;
        // Both codec blocks are filled although Encoding names one. The writer has to choose by
        // Encoding: H264 gives GovLength 50 and High, MPEG4 gives 7 and ASP, and JPEG gives no
        // block at all.
        e.H264 = {50, ONVIF_H264Profile_High};
        e.MPEG4 = {7, ONVIF_Mpeg4Profile_ASP};
        strcpy(e.Multicast.IPv4Address, "239.0.0.1");
        e.Multicast.Port = 5000;
        e.Multicast.TTL = 3;
        e.Multicast.AutoStart = 1;
        // A number of seconds, written as a duration: 60 becomes PT60S.
        e.SessionTimeout = 60;

        strcpy(asc.token, "as");
        strcpy(asc.Name, "A");
        asc.UseCount = 1;
        strcpy(asc.SourceToken, "mic");

        strcpy(aec.token, "ae");
        strcpy(aec.Name, "AE");
        aec.Encoding = ONVIF_AudioEncoding_AAC;
        aec.Bitrate = 32;
        aec.SampleRate = 16;
        // An address that is set but all zeros, with port, TTL and AutoStart left at zero. The
        // Multicast block is still expected in full, as kMulticastZero spells out.
        strcpy(aec.Multicast.IPv4Address, "0.0.0.0");
        aec.SessionTimeout = 5;
        aec.ForcePersistence = 1;

        strcpy(aoc.Configuration.token, "ao");
        strcpy(aoc.Configuration.Name, "AO");
        strcpy(aoc.Configuration.OutputToken, "spk");
        // SendPrimacy is optional and goes out between OutputToken and OutputLevel when flagged.
        aoc.Configuration.SendPrimacyFlag = 1;
        strcpy(aoc.Configuration.SendPrimacy, "www.onvif.org/ver20/HalfDuplex/Auto");
        aoc.Configuration.OutputLevel = 7;

        strcpy(adc.token, "ad");
        strcpy(adc.Name, "AD");

        osds.ConfigurationTokenFlag = 1;
        strcpy(osds.ConfigurationToken, "vs");

        ONVIF_OSDConfiguration& o = osd.OSD;
        strcpy(o.token, "osd1");
        strcpy(o.VideoSourceConfigurationToken, "vs");
        o.Type = ONVIF_OSDType_Text;
        o.Position.Type = ONVIF_OSDPosType_Custom;
        o.Position.PosFlag = 1;
        // Both coordinates are exact in binary, so their six-decimal text has no rounding in it:
        // -0.500000 and 0.875000. A value such as 0.1f would tie the row to how the float is
        // rounded.
        o.Position.Pos.x = -0.5f;
        o.Position.Pos.y = 0.875f;
        o.TextStringFlag = 1;
        o.TextString.Type = ONVIF_OSDTextType_Plain;
        o.TextString.FontSizeFlag = 1;
        o.TextString.FontSize = 32;
        o.TextString.FontColorFlag = 1;
        o.TextString.FontColor.TransparentFlag = 1;
        // The font colour uses 2 and the background 9, so the row fails if one colour's
        // transparency is written on the other.
        o.TextString.FontColor.Transparent = 2;
        o.TextString.FontColor.X = 0.25f;
        o.TextString.FontColor.Y = 1.5f;
        o.TextString.FontColor.Z = 100;
        // The expected OSD text has no Colorspace attribute. Filling the field proves that the
        // writer leaves it out even when there is something in it.
        strcpy(o.TextString.FontColor.Colorspace, "never sent");
        // X, Y and Z of the background stay zero. The row still wants a Color element with three
        // 0.000000 values, so a zero colour is written and not taken as missing.
        o.TextString.BackgroundColorFlag = 1;
        o.TextString.BackgroundColor.TransparentFlag = 1;
        o.TextString.BackgroundColor.Transparent = 9;
        o.TextString.PlainTextFlag = 1;
        strcpy(o.TextString.PlainText, "Gate <A> & B");

        ONVIF_VideoAnalyticsConfiguration& a = vac.Configuration;
        strcpy(a.token, "va");
        strcpy(a.Name, "VA");
        // Type uses the prefix ax, and the kept attribute is what declares it. If the declaration
        // were dropped, ax:Motion would have no meaning in the request. The bare ampersand in the
        // value has to come out as &amp;.
        ONVIF_Config* m = add_module(&a.AnalyticsEngineConfiguration, "m", "ax:Motion", "xmlns:ax=\"http://x/a?b&c\"");
        ONVIF_SimpleItem* s = onvif_add_SimpleItem(&m->Parameters.SimpleItem);
        strcpy(s->Name, "Sensitivity");
        strcpy(s->Value, "6\"0");
        ONVIF_ElementItem* ei = onvif_add_ElementItem(&m->Parameters.ElementItem);
        strcpy(ei->Name, "Layout");
        ei->AnyFlag = 1;
        // Any holds markup that is ready to send, unlike the plain strings around it. Its &amp;
        // must therefore come out unchanged; escaping it a second time would give &amp;amp;. It is
        // a heap copy because Any is a pointer and belongs to the list's item.
        ei->Any = strdup("<tt:Cell Rows=\"2\">a&amp;b</tt:Cell>");
        // A rule with no parameters, which still needs an empty Parameters element. The same list
        // also serves the "analytics modules with line breaks" row, where it is written as
        // AnalyticsModule and not as Rule.
        add_module(&a.RuleEngineConfiguration, "r", "tt:R", nullptr);

        ONVIF_MetadataConfiguration& md = meta.Configuration;
        strcpy(md.token, "md");
        strcpy(md.Name, "MD");
        md.GeoLocation = 1;
        md.CompressionTypeFlag = 1;
        strcpy(md.CompressionType, "GZIP");
        // The flag brings in the PTZStatus element, and its fields give the contents. Status stays
        // 0 and Position is 1, so the expected false and true differ and a swap would show.
        md.PTZStatusFlag = 1;
        md.PTZStatus.Position = 1;
        md.EventsFlag = 1;
        strcpy(md.Events.Dialect, "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet");
        strcpy(md.Events.TopicExpression, "tns1:VideoSource//.");
        // Two separate facts: AnalyticsFlag says the element is present, Analytics is the value
        // inside it, here true.
        md.AnalyticsFlag = 1;
        md.Analytics = 1;
        md.SessionTimeout = 10;
        // Flagged with no module in the list, so the row wants an empty
        // AnalyticsEngineConfiguration element and not its absence. The bare metadata rows leave
        // the flag at 0 and have no such element.
        md.AnalyticsEngineConfigurationFlag = 1;
        meta.ForcePersistence = 1;
    }
    ~Records()
    {
        // The modules and rules added in the constructor hang off this configuration and go with
        // it. A new list in any other member needs its own release here.
        onvif_free_VideoAnalyticsConfiguration_cfgs(&vac.Configuration);
        onvif_free_Configs(&meta.Configuration.AnalyticsEngineConfiguration);
    }
};

// The records are built on the first call and then shared by every row and test in the program.
// Treat them as read-only: a test that needs a variation copies the record first, as golden() and
// the codec tests do, or it would change the rows that run later.
Records& recs()
{
    static Records r;
    return r;
}

// ---- golden bodies ----

#define OP(fn, rec) [](char* b, int l) { return fn(b, l, nullptr, rec); }

// The block for vec's multicast settings, shared by the H264, JPEG and MPEG4 rows.
const std::string kMulticastEnc =
    "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.0.0.1</tt:IPv4Address></tt:Address>"
    "<tt:Port>5000</tt:Port><tt:TTL>3</tt:TTL><tt:AutoStart>true</tt:AutoStart></tt:Multicast>";
const std::string kMulticastZero =
    "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>"
    "<tt:Port>0</tt:Port><tt:TTL>0</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>";
// Differs from kMulticastZero in the address alone: the metadata records leave it blank, and the
// block is still expected, with an empty IPv4Address element.
const std::string kMulticastEmpty =
    "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address></tt:IPv4Address></tt:Address>"
    "<tt:Port>0</tt:Port><tt:TTL>0</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>";

// Builds the table of rows: a label, a call that writes one body, and the exact text it must give.
// The lambdas made by OP capture nothing, so a request they name has to be static or come from
// recs(); an ordinary local would not compile there. The function runs several times, and the
// variants copied from recs() are made afresh on each call.
std::vector<GoldenRow> golden()
{
    static trt_SetVideoEncoderConfiguration_REQ jpeg;
    jpeg = recs().vec;
    jpeg.Configuration.Encoding = ONVIF_VideoEncoding_JPEG;
    // The rate control numbers are still in the copy, and clearing the flag alone has to remove
    // the RateControl element. This way the JPEG row covers both a missing codec block and a
    // missing rate block.
    jpeg.Configuration.RateControlFlag = 0;
    static trt_SetVideoEncoderConfiguration_REQ mpeg4;
    mpeg4 = recs().vec;
    mpeg4.Configuration.Encoding = ONVIF_VideoEncoding_MPEG4;
    static trt_CreateProfile_REQ no_token;
    no_token = recs().create;
    // TokenFlag remains 1 from the copied record, so this is a token announced but blank.
    // CreateProfile is expected to leave the Token element out.
    no_token.Token[0] = '\0';
    // Everything but the token is zero, which shows what the writer sends in any case:
    // GeoLocation, ShapePolygon, Name, UseCount, Multicast, a SessionTimeout of PT0S and
    // ForcePersistence.
    static trt_SetMetadataConfiguration_REQ meta_plain{};
    strcpy(meta_plain.Configuration.token, "m0");
    // The camera said it has a compression type but named none.
    static trt_SetMetadataConfiguration_REQ meta_unnamed{};
    strcpy(meta_unnamed.Configuration.token, "m1");
    // With the flag set and the text empty, the CompressionType attribute has to be left out. The
    // expected body is the same as the bare one apart from the token.
    meta_unnamed.Configuration.CompressionTypeFlag = 1;

    // Rows with a null request cover operations whose parameters are all optional, and they want
    // just the empty operation element. Line breaks are part of the expected text: the module list
    // written alone ends each module with \r\n, while the same kind of list inside
    // SetVideoAnalyticsConfiguration has none.
    return {
        {"CreateProfile escapes name and token", OP(build_trt_CreateProfile_xml, &recs().create),
         "<trt:CreateProfile><trt:Name>Cam &amp; &lt;1&gt;</trt:Name><trt:Token>t&quot;1&apos;</trt:Token></trt:CreateProfile>"},
        {"CreateProfile flag with empty token", OP(build_trt_CreateProfile_xml, &no_token),
         "<trt:CreateProfile><trt:Name>Cam &amp; &lt;1&gt;</trt:Name></trt:CreateProfile>"},
        {"GetStreamUri multicast over HTTP", OP(build_trt_GetStreamUri_xml, &recs().uri),
         "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Multicast</tt:Stream><tt:Transport><tt:Protocol>HTTP</tt:Protocol>"
         "</tt:Transport></trt:StreamSetup><trt:ProfileToken>Profile_1</trt:ProfileToken></trt:GetStreamUri>"},
        {"encoder options, configuration first", OP(build_trt_GetVideoEncoderConfigurationOptions_xml, &recs().veo),
         "<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>c</trt:ConfigurationToken>"
         "<trt:ProfileToken>p</trt:ProfileToken></trt:GetVideoEncoderConfigurationOptions>"},
        {"encoder options without request", OP(build_trt_GetVideoEncoderConfigurationOptions_xml, nullptr),
         "<trt:GetVideoEncoderConfigurationOptions></trt:GetVideoEncoderConfigurationOptions>"},
        {"source options without request", OP(build_trt_GetVideoSourceConfigurationOptions_xml, nullptr),
         "<trt:GetVideoSourceConfigurationOptions></trt:GetVideoSourceConfigurationOptions>"},
        {"audio source options", OP(build_trt_GetAudioSourceConfigurationOptions_xml, (trt_GetAudioSourceConfigurationOptions_REQ*)&recs().veo),
         "<trt:GetAudioSourceConfigurationOptions><trt:ConfigurationToken>c</trt:ConfigurationToken>"
         "<trt:ProfileToken>p</trt:ProfileToken></trt:GetAudioSourceConfigurationOptions>"},
        {"audio encoder options", OP(build_trt_GetAudioEncoderConfigurationOptions_xml, nullptr),
         "<trt:GetAudioEncoderConfigurationOptions></trt:GetAudioEncoderConfigurationOptions>"},
        {"audio output options, empty token written", OP(build_trt_GetAudioOutputConfigurationOptions_xml, &recs().aoo),
         "<trt:GetAudioOutputConfigurationOptions><trt:ConfigurationToken></trt:ConfigurationToken></trt:GetAudioOutputConfigurationOptions>"},
        {"audio decoder options", OP(build_trt_GetAudioDecoderConfigurationOptions_xml, (trt_GetAudioDecoderConfigurationOptions_REQ*)&recs().aoo),
         "<trt:GetAudioDecoderConfigurationOptions><trt:ConfigurationToken></trt:ConfigurationToken></trt:GetAudioDecoderConfigurationOptions>"},
        {"metadata options without request", OP(build_trt_GetMetadataConfigurationOptions_xml, nullptr),
         "<trt:GetMetadataConfigurationOptions></trt:GetMetadataConfigurationOptions>"},
        {"SetVideoSourceConfiguration with rotation", OP(build_trt_SetVideoSourceConfiguration_xml, &recs().vsc),
         "<trt:SetVideoSourceConfiguration><trt:Configuration token=\"vs&amp;1\"><tt:Name>V</tt:Name><tt:UseCount>2</tt:UseCount>"
         "<tt:SourceToken>src</tt:SourceToken><tt:Bounds x=\"0\" y=\"8\" width=\"1920\" height=\"1080\"></tt:Bounds>"
         "<tt:Extension><tt:Rotate><tt:Mode>ON</tt:Mode><tt:Degree>180</tt:Degree></tt:Rotate></tt:Extension>"
         "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoSourceConfiguration>"},
        {"SetVideoEncoderConfiguration H264", OP(build_trt_SetVideoEncoderConfiguration_xml, &recs().vec),
         "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"enc\"><tt:Name>E&lt;1&gt;</tt:Name>"
         "<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width>"
         "<tt:Height>720</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:RateControl>"
         "<tt:FrameRateLimit>25</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
         "<tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength>"
         "<tt:H264Profile>High</tt:H264Profile></tt:H264>" + kMulticastEnc +
         "<tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>"
         "<trt:ForcePersistence>false</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>"},
        {"SetVideoEncoderConfiguration JPEG has no codec block", OP(build_trt_SetVideoEncoderConfiguration_xml, &jpeg),
         "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"enc\"><tt:Name>E&lt;1&gt;</tt:Name>"
         "<tt:UseCount>1</tt:UseCount><tt:Encoding>JPEG</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width>"
         "<tt:Height>720</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality>" + kMulticastEnc +
         "<tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>"
         "<trt:ForcePersistence>false</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>"},
        {"SetVideoEncoderConfiguration MPEG4", OP(build_trt_SetVideoEncoderConfiguration_xml, &mpeg4),
         "<trt:SetVideoEncoderConfiguration><trt:Configuration token=\"enc\"><tt:Name>E&lt;1&gt;</tt:Name>"
         "<tt:UseCount>1</tt:UseCount><tt:Encoding>MPEG4</tt:Encoding><tt:Resolution><tt:Width>1280</tt:Width>"
         "<tt:Height>720</tt:Height></tt:Resolution><tt:Quality>4</tt:Quality><tt:RateControl>"
         "<tt:FrameRateLimit>25</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
         "<tt:BitrateLimit>2048</tt:BitrateLimit></tt:RateControl><tt:MPEG4><tt:GovLength>7</tt:GovLength>"
         "<tt:Mpeg4Profile>ASP</tt:Mpeg4Profile></tt:MPEG4>" + kMulticastEnc +
         "<tt:SessionTimeout>PT60S</tt:SessionTimeout></trt:Configuration>"
         "<trt:ForcePersistence>false</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>"},
        {"SetAudioSourceConfiguration", OP(build_trt_SetAudioSourceConfiguration_xml, &recs().asc),
         "<trt:SetAudioSourceConfiguration><trt:Configuration token=\"as\"><tt:Name>A</tt:Name><tt:UseCount>1</tt:UseCount>"
         "<tt:SourceToken>mic</tt:SourceToken></trt:Configuration><trt:ForcePersistence>false</trt:ForcePersistence>"
         "</trt:SetAudioSourceConfiguration>"},
        {"SetAudioEncoderConfiguration", OP(build_trt_SetAudioEncoderConfiguration_xml, &recs().aec),
         "<trt:SetAudioEncoderConfiguration><trt:Configuration token=\"ae\"><tt:Name>AE</tt:Name><tt:UseCount>0</tt:UseCount>"
         "<tt:Encoding>AAC</tt:Encoding><tt:Bitrate>32</tt:Bitrate><tt:SampleRate>16</tt:SampleRate>" + kMulticastZero +
         "<tt:SessionTimeout>PT5S</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>"
         "</trt:SetAudioEncoderConfiguration>"},
        {"SetAudioOutputConfiguration", OP(build_trt_SetAudioOutputConfiguration_xml, &recs().aoc),
         "<trt:SetAudioOutputConfiguration><trt:Configuration token=\"ao\"><tt:Name>AO</tt:Name><tt:UseCount>0</tt:UseCount>"
         "<tt:OutputToken>spk</tt:OutputToken><tt:SendPrimacy>www.onvif.org/ver20/HalfDuplex/Auto</tt:SendPrimacy>"
         "<tt:OutputLevel>7</tt:OutputLevel></trt:Configuration><trt:ForcePersistence>false</trt:ForcePersistence>"
         "</trt:SetAudioOutputConfiguration>"},
        {"SetAudioDecoderConfiguration", OP(build_trt_SetAudioDecoderConfiguration_xml, &recs().adc),
         "<trt:SetAudioDecoderConfiguration><trt:Configuration token=\"ad\"><tt:Name>AD</tt:Name><tt:UseCount>0</tt:UseCount>"
         "</trt:Configuration><trt:ForcePersistence>false</trt:ForcePersistence></trt:SetAudioDecoderConfiguration>"},
        {"GetOSDs with token", OP(build_trt_GetOSDs_xml, &recs().osds),
         "<trt:GetOSDs><trt:ConfigurationToken>vs</trt:ConfigurationToken></trt:GetOSDs>"},
        {"GetOSDs without request", OP(build_trt_GetOSDs_xml, nullptr), "<trt:GetOSDs></trt:GetOSDs>"},
        {"SetOSD text with two transparent colours", OP(build_trt_SetOSD_xml, &recs().osd),
         "<trt:SetOSD><trt:OSD token=\"osd1\"><tt:VideoSourceConfigurationToken>vs</tt:VideoSourceConfigurationToken>"
         "<tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"-0.500000\" y=\"0.875000\" /></tt:Position>"
         "<tt:TextString><tt:Type>Plain</tt:Type><tt:FontSize>32</tt:FontSize>"
         "<tt:FontColor Transparent=\"2\"><tt:Color X=\"0.250000\" Y=\"1.500000\" Z=\"100.000000\"></tt:Color></tt:FontColor>"
         "<tt:BackgroundColor Transparent=\"9\"><tt:Color X=\"0.000000\" Y=\"0.000000\" Z=\"0.000000\"></tt:Color></tt:BackgroundColor>"
         "<tt:PlainText>Gate &lt;A&gt; &amp; B</tt:PlainText></tt:TextString></trt:OSD></trt:SetOSD>"},
        {"CreateOSD", OP(build_trt_CreateOSD_xml, (trt_CreateOSD_REQ*)&recs().osd),
         "<trt:CreateOSD><trt:OSD token=\"osd1\"><tt:VideoSourceConfigurationToken>vs</tt:VideoSourceConfigurationToken>"
         "<tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"-0.500000\" y=\"0.875000\" /></tt:Position>"
         "<tt:TextString><tt:Type>Plain</tt:Type><tt:FontSize>32</tt:FontSize>"
         "<tt:FontColor Transparent=\"2\"><tt:Color X=\"0.250000\" Y=\"1.500000\" Z=\"100.000000\"></tt:Color></tt:FontColor>"
         "<tt:BackgroundColor Transparent=\"9\"><tt:Color X=\"0.000000\" Y=\"0.000000\" Z=\"0.000000\"></tt:Color></tt:BackgroundColor>"
         "<tt:PlainText>Gate &lt;A&gt; &amp; B</tt:PlainText></tt:TextString></trt:OSD></trt:CreateOSD>"},
        {"SetVideoAnalyticsConfiguration keeps the prefix declaration", OP(build_trt_SetVideoAnalyticsConfiguration_xml, &recs().vac),
         "<trt:SetVideoAnalyticsConfiguration><trt:Configuration token=\"va\"><tt:Name>VA</tt:Name><tt:UseCount>0</tt:UseCount>"
         "<tt:AnalyticsEngineConfiguration><tt:AnalyticsModule Name=\"m\" Type=\"ax:Motion\" xmlns:ax=\"http://x/a?b&amp;c\">"
         "<tt:Parameters><tt:SimpleItem Name=\"Sensitivity\" Value=\"6&quot;0\" /><tt:ElementItem Name=\"Layout\">"
         "<tt:Cell Rows=\"2\">a&amp;b</tt:Cell></tt:ElementItem></tt:Parameters></tt:AnalyticsModule>"
         "</tt:AnalyticsEngineConfiguration><tt:RuleEngineConfiguration><tt:Rule Name=\"r\" Type=\"tt:R\">"
         "<tt:Parameters></tt:Parameters></tt:Rule></tt:RuleEngineConfiguration></trt:Configuration>"
         "<trt:ForcePersistence>false</trt:ForcePersistence></trt:SetVideoAnalyticsConfiguration>"},
        {"SetMetadataConfiguration everything", OP(build_trt_SetMetadataConfiguration_xml, &recs().meta),
         "<trt:SetMetadataConfiguration><trt:Configuration token=\"md\" CompressionType=\"GZIP\" GeoLocation=\"true\" ShapePolygon=\"false\">"
         "<tt:Name>MD</tt:Name><tt:UseCount>0</tt:UseCount><tt:PTZStatus><tt:Status>false</tt:Status><tt:Position>true</tt:Position></tt:PTZStatus>"
         "<tt:Events>\r\n<tt:Filter>\r\n<wsnt:TopicExpression Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
         "tns1:VideoSource//.</wsnt:TopicExpression>\r\n</tt:Filter>\r\n</tt:Events>\r\n<tt:Analytics>true</tt:Analytics>" + kMulticastEmpty +
         "<tt:SessionTimeout>PT10S</tt:SessionTimeout><tt:AnalyticsEngineConfiguration></tt:AnalyticsEngineConfiguration>"
         "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence></trt:SetMetadataConfiguration>"},
        {"SetMetadataConfiguration bare", OP(build_trt_SetMetadataConfiguration_xml, &meta_plain),
         "<trt:SetMetadataConfiguration><trt:Configuration token=\"m0\" GeoLocation=\"false\" ShapePolygon=\"false\">"
         "<tt:Name></tt:Name><tt:UseCount>0</tt:UseCount>" + kMulticastEmpty +
         "<tt:SessionTimeout>PT0S</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>false</trt:ForcePersistence>"
         "</trt:SetMetadataConfiguration>"},
        {"SetMetadataConfiguration flagged compression without a name", OP(build_trt_SetMetadataConfiguration_xml, &meta_unnamed),
         "<trt:SetMetadataConfiguration><trt:Configuration token=\"m1\" GeoLocation=\"false\" ShapePolygon=\"false\">"
         "<tt:Name></tt:Name><tt:UseCount>0</tt:UseCount>" + kMulticastEmpty +
         "<tt:SessionTimeout>PT0S</tt:SessionTimeout></trt:Configuration><trt:ForcePersistence>false</trt:ForcePersistence>"
         "</trt:SetMetadataConfiguration>"},
        {"analytics modules with line breaks", [](char* b, int l) { return build_AnalyticsModules_xml(b, l, recs().vac.Configuration.RuleEngineConfiguration); },
         "<tt:AnalyticsModule Name=\"r\" Type=\"tt:R\">\r\n<tt:Parameters></tt:Parameters></tt:AnalyticsModule>\r\n"},
        {"empty module list", [](char* b, int l) { return build_AnalyticsModules_xml(b, l, nullptr); }, ""},
        {"empty item list", [](char* b, int l) { ONVIF_ItemList e{}; return build_ItemList_xml(b, l, &e); },
         "<tt:Parameters></tt:Parameters>"},
        {"OSD colour alone", [](char* b, int l) { return build_OSDColor_xml(b, l, &recs().osd.OSD.TextString.FontColor); },
         "<tt:Color X=\"0.250000\" Y=\"1.500000\" Z=\"100.000000\"></tt:Color>"},
    };
}

// Each golden row runs through both tests below, so a row added to golden() is checked for its
// exact text and for short buffers without further work.
class TrtGolden : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TrtGolden, WritesTheExactBody)
{
    const GoldenRow& r = GetParam();
    // The whole string is compared, so a missing, extra or reordered element fails as surely as a
    // wrong value.
    EXPECT_EQ(r.want, run(r.write));
}

TEST_P(TrtGolden, FailsWholeWhenShortOfRoom)
{
    expect_whole_or_nothing(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Writers, TrtGolden, ::testing::ValuesIn(golden()), golden_name);

TEST(TrtBodies, EveryBodyIsWellFormed)
{
    // An empty result from xmllint means it had no complaint. The exact comparison cannot find a
    // mistake made alike in the writer and in the expected text; this check can, as long as the
    // mistake breaks the XML.
    EXPECT_EQ("", xmllint(as_document(all_bodies(golden()))));
}

// ---- comma-decimal locale ----

TEST(TrtBodies, SameTextInACommaDecimalLocale)
{
    // The rows are made before the locale changes, so that just the writers run under it.
    std::vector<GoldenRow> rows = golden();
    // In this locale printf-style output puts a comma in fractions, turning 0.25 into 0,250000.
    // The OSD rows, with their coordinates and colours, are the ones that would show it.
    CommaLocale loc;
    // A machine without the locale fails here and does not pass quietly, since the loop below
    // would prove nothing under the default locale.
    ASSERT_TRUE(loc.ok()) << "de_DE.UTF-8 unavailable (install the locales package)";
    for (const GoldenRow& r : rows)
        EXPECT_EQ(r.want, run(r.write)) << r.what;
}

// ---- refused requests ----

TEST(TrtBodies, MissingRequestIsRefused)
{
    char buf[256];
    // These operations need a request. Two of the options calls, for audio output and audio
    // decoder, are in this list, while the other options calls accept null and have golden rows
    // for it. Moving an operation from one group to the other means changing both places.
    const std::vector<std::pair<const char*, Writer>> rows = {
        {"CreateProfile", OP(build_trt_CreateProfile_xml, nullptr)},
        {"GetStreamUri", OP(build_trt_GetStreamUri_xml, nullptr)},
        {"SetVideoSourceConfiguration", OP(build_trt_SetVideoSourceConfiguration_xml, nullptr)},
        {"SetVideoEncoderConfiguration", OP(build_trt_SetVideoEncoderConfiguration_xml, nullptr)},
        {"SetAudioSourceConfiguration", OP(build_trt_SetAudioSourceConfiguration_xml, nullptr)},
        {"SetAudioEncoderConfiguration", OP(build_trt_SetAudioEncoderConfiguration_xml, nullptr)},
        {"GetAudioOutputConfigurationOptions", OP(build_trt_GetAudioOutputConfigurationOptions_xml, nullptr)},
        {"GetAudioDecoderConfigurationOptions", OP(build_trt_GetAudioDecoderConfigurationOptions_xml, nullptr)},
        {"SetAudioOutputConfiguration", OP(build_trt_SetAudioOutputConfiguration_xml, nullptr)},
        {"SetAudioDecoderConfiguration", OP(build_trt_SetAudioDecoderConfiguration_xml, nullptr)},
        {"SetOSD", OP(build_trt_SetOSD_xml, nullptr)},
        {"CreateOSD", OP(build_trt_CreateOSD_xml, nullptr)},
        {"SetVideoAnalyticsConfiguration", OP(build_trt_SetVideoAnalyticsConfiguration_xml, nullptr)},
        {"SetMetadataConfiguration", OP(build_trt_SetMetadataConfiguration_xml, nullptr)},
    };
    // The exact code is compared, so a failure for another reason, such as lack of room in buf,
    // does not count as a refusal.
    for (const auto& r : rows)
        EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, r.second(buf, sizeof(buf))) << r.first;
}

// The attribute kept after Type goes back into a start tag: anything but name="value" is
// refused rather than sent.
TEST(TrtBodies, KeptAttributeMustBeOneAttribute)
{
    // Copied as they stand, these would spoil the start tag. The fourth would close the tag early
    // and open new elements. The second begins with a complete attribute, so checking just the
    // start of the text is not enough.
    const char* bad[] = {
        "onload",                           // no value
        "a=\"1\" b=\"2",                    // unterminated
        "a b=\"1\"",                        // blank in the name
        "x\"><evil/><y a=\"1\"",            // markup in the name
        "=\"1\"",                           // no name
        "1a=\"1\"",                         // name starting with a digit
    };
    for (const char* any : bad) {
        // Each text gets a list of its own, so a refusal can come from no other module.
        ONVIF_Config* list = nullptr;
        add_module(&list, "m", "tt:X", any);
        char buf[512];
        // EXPECT and not ASSERT, so that after a failure the list is still freed and the remaining
        // texts are still tried.
        EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_AnalyticsModules_xml(buf, sizeof(buf), list)) << any;
        onvif_free_Configs(&list);
    }
    // A quote inside the value is escaped, not taken as its end.
    ONVIF_Config* list = nullptr;
    // The value runs from the first quote to the last one in the text. For ext:v="a"b" that is
    // a"b, which is written as a&quot;b.
    add_module(&list, "m", "tt:X", "ext:v=\"a\"b\"");
    EXPECT_EQ("<tt:AnalyticsModule Name=\"m\" Type=\"tt:X\" ext:v=\"a&quot;b\">\r\n<tt:Parameters></tt:Parameters>"
              "</tt:AnalyticsModule>\r\n",
              run([&](char* b, int l) { return build_AnalyticsModules_xml(b, l, list); }));
    onvif_free_Configs(&list);
}

// A stored element item that is not XML is not sent.
TEST(TrtBodies, BrokenElementItemIsNotSent)
{
    // The item list itself is on the stack, and just the element item added to it is on the heap.
    // That is why it is released through onvif_free_ElementItems at the end.
    ONVIF_ItemList items{};
    ONVIF_ElementItem* e = onvif_add_ElementItem(&items.ElementItem);
    strcpy(e->Name, "L");
    e->AnyFlag = 1;
    // The x element is opened and not closed, so Cell's end tag does not match. The text has to be
    // checked as a whole, since its first and last tags look right.
    e->Any = strdup("<tt:Cell><x></tt:Cell>");
    char buf[512];
    // Any negative result is accepted here; the test does not fix which error code a broken item
    // gives.
    EXPECT_LT(build_ItemList_xml(buf, sizeof(buf), &items), 0);
    onvif_free_ElementItems(&items.ElementItem);
}

// What the parser keeps of a module goes back out as the camera sent it.
TEST(TrtBodies, ParsedModuleTravelsBack)
{
    // Type uses the prefix ax before the attribute that declares it, and the element item has a
    // nested child. The value 1&amp;2 shows whether escaping survives the round trip without being
    // lost or doubled.
    std::string text =
        "<tt:AnalyticsModule xmlns:tt=\"http://www.onvif.org/ver10/schema\" Name=\"m\" Type=\"ax:Motion\" "
        "xmlns:ax=\"http://example.invalid/ax\"><tt:Parameters><tt:SimpleItem Name=\"S\" Value=\"1&amp;2\"/>"
        "<tt:ElementItem Name=\"L\"><tt:CellLayout Columns=\"22\"><tt:Scale x=\"0.5\"/></tt:CellLayout></tt:ElementItem>"
        "</tt:Parameters></tt:AnalyticsModule>";
    XML_NODE* root = xxx_hxml_parse(&text[0], (int)text.size());
    ASSERT_NE(nullptr, root);
    ONVIF_Config* list = nullptr;
    // The node is added first and the parser fills it in place. The result must be 1 before the
    // node is worth writing.
    ASSERT_EQ(1, onvif_parse_Config(root, onvif_add_Config(&list)));
    // The tree is deleted before the body is written, so the list has to hold its own copies of
    // all it needs. Text that still pointed into the tree would be gone by now.
    xml_node_del(root);
    std::string body = run([&](char* b, int l) { return build_AnalyticsModules_xml(b, l, list); });
    onvif_free_Configs(&list);
    // The closing > is part of the search, so the ax declaration must be the last thing in the
    // tag, right after Type. The xmlns:tt of the input may not slip in between them.
    EXPECT_NE(std::string::npos, body.find("Type=\"ax:Motion\" xmlns:ax=\"http://example.invalid/ax\">")) << body;
    EXPECT_NE(std::string::npos, body.find("Value=\"1&amp;2\"")) << body;
    EXPECT_NE(std::string::npos, body.find("<tt:CellLayout Columns=\"22\">")) << body;
    // The nested element has to come back with its attribute and its self-closing form.
    EXPECT_NE(std::string::npos, body.find("<tt:Scale x=\"0.5\"/>")) << body;
    EXPECT_EQ("", xmllint(as_document(body)));
}

// Cameras report codecs the ver10 schema has no name for. Each configuration of a real-style
// answer is read, shown and written back with the codec it came with; one without any known
// codec is refused rather than saved as H264.
TEST(TrtBodies, EncoderConfigurationKeepsItsCodecWhenSavedUnchanged)
{
    // The path starts at the source directory set at build time, so the test does not depend on
    // the working directory. A file that cannot be read leaves ss empty, and the check on a.resp
    // below is there to stop the test before parsing.
    std::ifstream f(std::string(MARLUNE_SOURCE_DIR) +
                    "/tests/fixtures/onvif/h265/media.GetVideoEncoderConfigurations.xml");
    std::stringstream ss;
    ss << f.rdbuf();
    Answer a(ss.str(), "GetVideoEncoderConfigurations");
    ASSERT_NE(nullptr, a.resp);
    // Zeroed first, so the configuration list starts out empty before the parser fills it.
    trt_GetVideoEncoderConfigurations_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetVideoEncoderConfigurations(a.resp, &res));

    struct Row
    {
        const char* token;
        // -1 stands for a codec the enum has no value for. SVAC is read that way, and its name
        // then lives in the text kept beside the number.
        int encoding;
        const char* shown;
        const char* sent;   // the Encoding element of SetVideoEncoderConfiguration
    } rows[] = {
        {"VideoEncoderToken_101", ONVIF_VideoEncoding_H265, "H265", "<tt:Encoding>H265</tt:Encoding>"},
        {"VideoEncoderToken_102", ONVIF_VideoEncoding_H264, "H264", "<tt:Encoding>H264</tt:Encoding>"},
        {"VideoEncoderToken_103", -1, "SVAC", "<tt:Encoding>SVAC</tt:Encoding>"},
    };
    // Checked before the walk, so that an extra configuration in the answer is noticed too; the
    // loop by itself would stop after the last row.
    ASSERT_EQ(3, count(res.Configurations));
    const ONVIF_VideoEncoderConfiguration* c = res.Configurations;
    // The list is walked in step with the table, so the rows must stay in the order of the
    // fixture's configurations.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.token);
        ASSERT_NE(nullptr, c);
        EXPECT_STREQ(r.token, c->token);
        EXPECT_EQ(r.encoding, c->Encoding);
        EXPECT_STREQ(r.shown, onvif_video_encoding_name(c));
        trt_SetVideoEncoderConfiguration_REQ req{};
        // The whole structure is copied, including EncodingText. With Encoding at -1 that text is
        // all the writer has to name the codec by.
        req.Configuration = *c;
        // The copy also takes the link to the next configuration, which belongs to res. Clearing
        // it leaves a request that stands for one configuration.
        req.Configuration.next = nullptr;
        char buf[4096];
        int n = build_trt_SetVideoEncoderConfiguration_xml(buf, sizeof(buf), nullptr, &req);
        ASSERT_GT(n, 0);
        std::string body(buf, (size_t)n);
        EXPECT_NE(std::string::npos, body.find(r.sent)) << body;
        // Only one codec is named, and no H264 block appears for another codec.
        EXPECT_EQ(body.find("<tt:Encoding>"), body.rfind("<tt:Encoding>"));
        // Compares two yes-or-no answers, so it works in both directions: the H264 configuration
        // must have the block, and the H265 and SVAC ones must not.
        EXPECT_EQ(r.encoding == ONVIF_VideoEncoding_H264, body.find("<tt:H264>") != std::string::npos);
        c = c->next;
    }
    onvif_free_VideoEncoderConfigurations(&res.Configurations);

    // A configuration whose codec is neither known nor reported is not sent at all.
    trt_SetVideoEncoderConfiguration_REQ unnamed = recs().vec;
    // Both sources of a codec name are taken away, the number and the text. This is a copy, so the
    // shared record keeps its H264.
    unnamed.Configuration.Encoding = -1;
    unnamed.Configuration.EncodingText[0] = '\0';
    char buf[4096];
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST,
              build_trt_SetVideoEncoderConfiguration_xml(buf, sizeof(buf), nullptr, &unnamed));
    // The operator's choice wins over the text the camera reported.
    trt_SetVideoEncoderConfiguration_REQ chosen = recs().vec;
    chosen.Configuration.Encoding = ONVIF_VideoEncoding_JPEG;
    // The text says H265 while Encoding says JPEG, and JPEG has to be written. The reported text
    // counts when Encoding is unknown, not when it holds a codec of its own.
    snprintf(chosen.Configuration.EncodingText, sizeof(chosen.Configuration.EncodingText), "H265");
    int n = build_trt_SetVideoEncoderConfiguration_xml(buf, sizeof(buf), nullptr, &chosen);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string::npos, std::string(buf, (size_t)n).find("<tt:Encoding>JPEG</tt:Encoding>"));
}

// The same for audio: a codec beyond G711/G726/AAC reads as unknown, keeps its text and goes
// back unchanged; with neither, nothing is sent.
TEST(TrtBodies, AudioEncoderKeepsItsCodecWhenSavedUnchanged)
{
    struct Row
    {
        // The codec as the camera spells it. Lower-case "g726" is read as G726 and goes back in
        // the schema's spelling, while unknown names such as OPUS go back letter for letter.
        const char* answered;
        int encoding;
        const char* sent;   // "" when the request is refused
    } rows[] = {
        {"AAC", ONVIF_AudioEncoding_AAC, "<tt:Encoding>AAC</tt:Encoding>"},
        {"g726", ONVIF_AudioEncoding_G726, "<tt:Encoding>G726</tt:Encoding>"},
        {"OPUS", -1, "<tt:Encoding>OPUS</tt:Encoding>"},
        {"MP2L2", -1, "<tt:Encoding>MP2L2</tt:Encoding>"},
        {"", -1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.answered);
        // The answer is put together per row with just the codec changing, so a difference in
        // outcome comes from the codec.
        std::string text = soap_envelope(
            "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"",
            std::string("<trt:GetAudioEncoderConfigurationResponse><trt:Configuration token=\"a1\">"
                        "<tt:Name>A</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>") +
                r.answered + "</tt:Encoding><tt:Bitrate>64</tt:Bitrate><tt:SampleRate>8</tt:SampleRate>"
                "</trt:Configuration></trt:GetAudioEncoderConfigurationResponse>");
        Answer a(text, "GetAudioEncoderConfiguration");
        ASSERT_NE(nullptr, a.resp);
        trt_GetAudioEncoderConfiguration_RES res{};
        // This must be 1 for the empty codec as well: the answer is still read, and the refusal
        // comes later, from the writer.
        ASSERT_EQ(1, onvif_parse_trt_GetAudioEncoderConfiguration(a.resp, &res));
        const ONVIF_AudioEncoderConfiguration& c = res.Configuration;
        EXPECT_EQ(r.encoding, c.Encoding);
        trt_SetAudioEncoderConfiguration_REQ req{};
        // The audio request has these fields directly and no Configuration member, so they are
        // copied one by one. What is not copied, such as Name and UseCount, stays empty or zero,
        // which does not matter here because just the Encoding element is looked for.
        strcpy(req.token, c.token);
        req.Encoding = c.Encoding;
        // Number and text have to travel together. Without the text, OPUS would arrive as -1 with
        // no name and be refused like the empty codec.
        strcpy(req.EncodingText, c.EncodingText);
        req.Bitrate = c.Bitrate;
        req.SampleRate = c.SampleRate;
        char buf[4096];
        int n = build_trt_SetAudioEncoderConfiguration_xml(buf, sizeof(buf), nullptr, &req);
        // An empty sent marks the row that must be refused. There is no body to search then, so
        // the loop goes on to the next row.
        if (!r.sent[0]) {
            EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, n);
            continue;
        }
        // A negative result cast to size_t would become a huge length for the string below, so the
        // test stops here first.
        ASSERT_GT(n, 0);
        EXPECT_NE(std::string::npos, std::string(buf, (size_t)n).find(r.sent)) << buf;
    }
}

} // namespace
