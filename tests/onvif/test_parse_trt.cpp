// The media answers of real devices read into records, and the small cases that show how
// the readers treat odd or hostile answers.
#include "onvif_parse_trt.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string.h>
#include <string>

#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_parse_common.h"
#include "onvif_test_util.h"

namespace {

// A body made of one response element, for the hand-made cases.
std::string envelope(const std::string& body)
{
    // Both prefixes are bound here, so a body may use tt: and trt: freely. Other prefixes are not
    // covered: the bodies that use wsnt: or ax: declare them on their own elements.
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"",
                         body);
}

// Every answer kind the table reads; freed whole at the end.
struct Parsed
{
    // Stays -1 when the response element is not found or op matches no branch below, so a test
    // that expects 1 fails in both cases, and a -1 can be told from a reader's own 0.
    int rc = -1;
    // The empty braces start each record with null lists and empty text. The destructor depends on
    // this, because one object fills a single record and frees them all.
    trt_GetProfiles_RES profiles{};
    trt_GetProfile_RES profile{};
    // Holds the snapshot answer as well: rows for GetSnapshotUri read their address and timeout
    // from this same record.
    trt_GetStreamUri_RES uri{};
    trt_GetVideoSources_RES vs{};
    trt_GetAudioSources_RES as{};
    trt_GetVideoSourceConfigurations_RES vsc{};
    trt_GetVideoEncoderConfigurations_RES vec{};
    trt_GetAudioEncoderConfigurations_RES aec{};
    trt_GetAudioSourceConfigurations_RES asc{};
    trt_GetVideoAnalyticsConfigurations_RES vac{};
    trt_GetMetadataConfigurations_RES mc{};

    // Picks the reader by op, which also tells Answer which response element to look for. The
    // Answer is local and is destroyed when the constructor returns, so the getters that run later
    // work on the filled records alone.
    Parsed(const std::string& file, const char* op)
    {
        Answer a(read_fixture(file), op);
        // Returning early still leaves a complete object, so the destructor runs later over
        // records that were never filled.
        if (!a.resp)
            return;
        // Copied into a std::string so that == below compares the text; comparing two const char
        // pointers would compare addresses.
        std::string o = op;
        if (o == "GetProfiles") rc = onvif_parse_trt_GetProfiles(a.resp, &profiles);
        else if (o == "GetProfile") rc = onvif_parse_trt_GetProfile(a.resp, &profile);
        else if (o == "GetStreamUri") rc = onvif_parse_trt_GetStreamUri(a.resp, &uri);
        else if (o == "GetSnapshotUri") rc = onvif_parse_trt_GetSnapshotUri(a.resp, (trt_GetSnapshotUri_RES*)&uri);
        else if (o == "GetVideoSources") rc = onvif_parse_trt_GetVideoSources(a.resp, &vs);
        else if (o == "GetAudioSources") rc = onvif_parse_trt_GetAudioSources(a.resp, &as);
        else if (o == "GetVideoSourceConfigurations") rc = onvif_parse_trt_GetVideoSourceConfigurations(a.resp, &vsc);
        else if (o == "GetVideoEncoderConfigurations") rc = onvif_parse_trt_GetVideoEncoderConfigurations(a.resp, &vec);
        else if (o == "GetAudioSourceConfigurations") rc = onvif_parse_trt_GetAudioSourceConfigurations(a.resp, &asc);
        else if (o == "GetAudioEncoderConfigurations") rc = onvif_parse_trt_GetAudioEncoderConfigurations(a.resp, &aec);
        else if (o == "GetVideoAnalyticsConfigurations") rc = onvif_parse_trt_GetVideoAnalyticsConfigurations(a.resp, &vac);
        else if (o == "GetMetadataConfigurations") rc = onvif_parse_trt_GetMetadataConfigurations(a.resp, &mc);
    }
    // Releases every list without asking which one op filled, since the others are still null. An
    // object must not be copied, because both copies would then free the same lists; the getters
    // therefore take it by const reference. The uri record has no list and needs no call here.
    ~Parsed()
    {
        onvif_free_Profiles(&profiles.Profiles);
        // The single profile is a member held by value, not a list node, so what hangs from it is
        // released and the profile itself is not.
        onvif_free_profile_cfgs(&profile.Profile);
        onvif_free_VideoSources(&vs.VideoSources);
        onvif_free_AudioSources(&as.AudioSources);
        onvif_free_VideoSourceConfigurations(&vsc.Configurations);
        onvif_free_VideoEncoderConfigurations(&vec.Configurations);
        onvif_free_AudioEncoderConfigurations(&aec.Configurations);
        onvif_free_AudioSourceConfigurations(&asc.Configurations);
        onvif_free_VideoAnalyticsConfigurations(&vac.Configurations);
        onvif_free_MetadataConfigurations(&mc.Configurations);
    }
};

// Serves integers, enum constants, flags and comparisons alike through conversion to long, so a
// bool prints as 1 or 0. A float passed here would lose its fraction; F is for those.
std::string S(long v) { return std::to_string(v); }
// A null pointer becomes visible text, so a string that was not read shows up as a mismatch.
// Building a std::string from null is undefined behaviour.
std::string S(const char* v) { return v ? v : "(null)"; }
// Default stream formatting drops trailing zeros, so 25.0 prints as 25 and -1.0 as -1, which is
// how the expected strings are written. It keeps six significant digits: 16666 prints whole, but
// one million would turn into 1e+06.
std::string F(float v) { std::ostringstream o; o << v; return o.str(); }

// ---- real devices, hand-checked ----

struct FixtureRow
{
    // Becomes the readable part of the test's name through row_name, which replaces punctuation
    // and spaces.
    const char* what;
    const char* file;
    // Must be spelled exactly like one of the names compared in Parsed's constructor; any other
    // value leaves rc at -1 and the row fails.
    const char* op;
    // A plain function pointer, so the lambdas in the table cannot capture anything. A getter
    // joins several fields into one string, usually with slashes, so one comparison covers them
    // all. It follows pointers without checking them, which relies on the test having confirmed rc
    // first and on the fixture holding those parts.
    std::string (*get)(const Parsed&);
    // A std::string rather than a literal because some rows build it from enum constants with S,
    // which keeps the expected text right if the numbering of an enum changes.
    std::string want;
};

// D4 and NVT rely on the compiler joining neighbouring string literals, so what follows them must
// be a literal too: NVT("family-a") "GetProfiles.Response.xml" gives
// onvif-nvt/family-a/media/GetProfiles.Response.xml. P0 and P1 expand to an expression on a
// variable called p, so they work only where the getter's parameter has that name. Positions count
// from 0.
#define D4 "2bad/device-4/"
#define NVT(f) "onvif-nvt/" f "/media/"
#define P0 nth(p.profiles.Profiles, 0)
#define P1 nth(p.profiles.Profiles, 1)

// Flags are often run together in the expected text: in MetaDataToken/0/1110 the last four digits
// are the PTZ status, analytics, analytics engine and events flags in that order. Durations are
// compared in seconds, so PT15M is 900. The element item row cuts the kept XML after 38
// characters, exactly the length of the opening CellLayout tag with its two attributes. An empty
// metadata list is expected to read as success with a count of 0, and an empty element item as
// flag 0 with a null text.
const FixtureRow kFixtures[] = {
    // device-4: CRLF, an "encoding" attribute that disagrees with the element
    {"d4 profiles", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(count(p.profiles.Profiles)); }, "2"},
    {"d4 token", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->token); }, "Profile_1"},
    {"d4 fixed", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->fixed); }, "1"},
    {"d4 name", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->Name); }, "mainStream"},
    {"d4 encoding element wins", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->VideoEncoderConfiguration->Encoding); }, S(ONVIF_VideoEncoding_H264)},
    {"d4 H264 read", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->VideoEncoderConfiguration->H264Flag) + "/" + S(P0->VideoEncoderConfiguration->MPEG4Flag) + "/" + S(P0->VideoEncoderConfiguration->H264.GovLength) + "/" + S(P0->VideoEncoderConfiguration->H264.H264Profile); }, "1/0/100/" + S(ONVIF_H264Profile_Main)},
    {"d4 quality 3.000000", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->VideoEncoderConfiguration->Quality); }, "3"},
    {"d4 rate control", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto& r = P0->VideoEncoderConfiguration->RateControl; return S(P0->VideoEncoderConfiguration->RateControlFlag) + "/" + S(r.FrameRateLimit) + "/" + S(r.EncodingInterval) + "/" + S(r.BitrateLimit); }, "1/25/1/2048"},
    {"d4 resolution", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto& r = P0->VideoEncoderConfiguration->Resolution; return S(r.Width) + "x" + S(r.Height); }, "2560x1440"},
    {"d4 multicast", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto& m = P0->VideoEncoderConfiguration->Multicast; return S(m.IPv4Address) + ":" + S(m.Port) + "/" + S(m.TTL); }, "0.0.0.0:8600/128"},
    {"d4 session timeout", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->VideoEncoderConfiguration->SessionTimeout); }, "5"},
    {"d4 video source cfg", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto* c = P0->VideoSourceConfiguration; return S(c->token) + "/" + S(c->SourceToken) + "/" + S(c->UseCount) + "/" + S(c->Bounds.width) + "x" + S(c->Bounds.height); }, "VideoSourceToken/VideoSource_1/2/2560x1440"},
    {"d4 audio source cfg", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P0->AudioSourceConfiguration->token) + "/" + S(P0->AudioSourceConfiguration->SourceToken); }, "AudioSourceConfigToken/AudioSourceChannel1"},
    {"d4 audio encoder", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto* c = P0->AudioEncoderConfiguration; return S(c->Encoding) + "/" + S(c->Bitrate) + "/" + S(c->SampleRate); }, S(ONVIF_AudioEncoding_AAC) + "/32/16"},
    {"d4 ptz", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto* c = P0->PTZConfiguration; return S(c->NodeToken) + "/" + S(c->DefaultPTZTimeoutFlag) + "/" + S(c->DefaultPTZTimeout) + "/" + S(c->PanTiltLimitsFlag); }, "PTZNodeToken_1/1/300/0"},
    {"d4 analytics module", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto* m = P0->VideoAnalyticsConfiguration->AnalyticsEngineConfiguration; return S(m->Name) + "/" + S(m->Type) + "/" + S(m->AnyAttributeFlag); }, "MyCellMotionModule/tt:CellMotionEngine/0"},
    {"d4 rule items", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto* r = P0->VideoAnalyticsConfiguration->RuleEngineConfiguration; return S(count(r->Parameters.SimpleItem)) + "/" + S(nth(r->Parameters.SimpleItem, 3)->Name) + "=" + S(nth(r->Parameters.SimpleItem, 3)->Value); }, "4/ActiveCells=0P8A8A=="},
    {"d4 element item kept", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto* e = P0->VideoAnalyticsConfiguration->AnalyticsEngineConfiguration->Parameters.ElementItem; return S(e->Name) + "/" + S(e->AnyFlag) + "/" + std::string(e->Any).substr(0, 38); }, "Layout/1/<tt:CellLayout Columns=\"22\" Rows=\"18\">"},
    {"d4 metadata", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { const auto* m = P0->MetadataConfiguration; return S(m->token) + "/" + S(m->GeoLocation) + "/" + S(m->PTZStatusFlag) + S(m->AnalyticsFlag) + S(m->AnalyticsEngineConfigurationFlag) + S(m->EventsFlag); }, "MetaDataToken/0/1110"},
    {"d4 second profile", D4 "media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(P1->token) + "/" + S(P1->VideoEncoderConfiguration->Resolution.Width); }, "Profile_2/768"},
    {"d4 stream uri &amp;", D4 "media.GetStreamUri.xml", "GetStreamUri", [](const Parsed& p) { return S(p.uri.Uri); }, "rtsp://192.0.2.13:554/Streaming/Channels/101?transportmode=unicast&profile=Profile_1"},
    {"d4 stream timeout", D4 "media.GetStreamUri.xml", "GetStreamUri", [](const Parsed& p) { return S(p.uri.Timeout) + "/" + S(p.uri.InvalidAfterConnect) + S(p.uri.InvalidAfterReboot); }, "60/00"},
    {"d4 snapshot", D4 "media.GetSnapshotUri.xml", "GetSnapshotUri", [](const Parsed& p) { return S(p.uri.Uri) + " " + S(p.uri.Timeout); }, "http://192.0.2.13/onvif/snapshot?Profile_1 0"},
    {"d4 video sources", D4 "media.GetVideoSources.xml", "GetVideoSources", [](const Parsed& p) { return S(count(p.vs.VideoSources)); }, "1"},

    // device-1 and device-2: one-line answers
    {"d1 profiles", "2bad/device-1/media.GetProfiles.xml", "GetProfiles", [](const Parsed& p) { return S(count(p.profiles.Profiles)); }, "3"},
    {"d1 stream uri", "2bad/device-1/media.GetStreamUri.xml", "GetStreamUri", [](const Parsed& p) { return S(p.uri.Uri) + " " + S(p.uri.Timeout); }, "rtsp://192.0.2.14:554/profile1 6"},
    {"d1 video source", "2bad/device-1/media.GetVideoSources.xml", "GetVideoSources", [](const Parsed& p) { const auto* v = p.vs.VideoSources; return S(v->token) + "/" + F(v->Framerate) + "/" + S(v->Resolution.Width) + "x" + S(v->Resolution.Height); }, "VideoSource_token_1/25/2592x1944"},
    {"d1 imaging", "2bad/device-1/media.GetVideoSources.xml", "GetVideoSources", [](const Parsed& p) { const auto& i = p.vs.VideoSources->Imaging; return S(p.vs.VideoSources->ImagingFlag) + "/" + S(i.BacklightCompensationFlag) + S(i.ExposureFlag) + "/" + S(i.IrCutFilter) + "/" + F(i.WideDynamicRange.Level) + "/" + F(i.WhiteBalance.CrGain); }, "1/00/" + S(ONVIF_IrCutFilterMode_AUTO) + "/128/50"},
    {"d2 encoders", "2bad/device-2/media.GetVideoEncoderConfigurations.xml", "GetVideoEncoderConfigurations", [](const Parsed& p) { const auto* c = p.vec.Configurations; return S(count(c)) + "/" + S(c->token) + "/" + S(c->Multicast.IPv4Address) + ":" + S(c->Multicast.Port) + "/" + S(c->H264.H264Profile); }, "3/VideoEncode_token_1/239.0.0.0:50554/" + S(ONVIF_H264Profile_Baseline)},

    // onvif-nvt families: pretty-printed
    {"a profiles", NVT("family-a") "GetProfiles.Response.xml", "GetProfiles", [](const Parsed& p) { return S(count(p.profiles.Profiles)) + "/" + S(P0->token) + "/" + S(P0->fixed) + "/" + S(P0->Name); }, "2/profile_1_h264/0/profile_1 h264"},
    {"a no audio", NVT("family-a") "GetProfiles.Response.xml", "GetProfiles", [](const Parsed& p) { return S(P0->AudioSourceConfiguration == nullptr) + S(P0->MetadataConfiguration == nullptr); }, "11"},
    {"a ptz limits", NVT("family-a") "GetProfiles.Response.xml", "GetProfiles", [](const Parsed& p) { const auto* c = P0->PTZConfiguration; return S(c->DefaultPTZSpeedFlag) + "/" + F(c->DefaultPTZSpeed.PanTilt.x) + "/" + S(c->DefaultPTZTimeout) + "/" + S(c->PanTiltLimitsFlag) + S(c->ZoomLimitsFlag) + "/" + F(c->PanTiltLimits.XRange.Min) + "/" + F(c->ZoomLimits.XRange.Max); }, "1/1/2147/11/-1/1"},
    {"a jpeg has no H264", NVT("family-a") "GetProfiles.Response.xml", "GetProfiles", [](const Parsed& p) { const auto* c = P1->VideoEncoderConfiguration; return S(c->Encoding) + "/" + S(c->H264Flag); }, S(ONVIF_VideoEncoding_JPEG) + "/0"},
    {"a stream uri two &amp;", NVT("family-a") "GetStreamUri.Response.xml", "GetStreamUri", [](const Parsed& p) { return S(p.uri.Uri); }, "rtsp://192.168.0.19/onvif-media/media.amp?profile=profile_1_jpeg&sessiontimeout=60&streamtype=unicast"},
    {"a snapshot", NVT("family-a") "GetSnapshotUri.Response.xml", "GetSnapshotUri", [](const Parsed& p) { return S(p.uri.Uri); }, "http://192.168.0.19/onvif-cgi/jpg/image.cgi?resolution=1280x720&compression=20"},
    {"a 26 encoders", NVT("family-a") "GetVideoEncoderConfigurations.Response.xml", "GetVideoEncoderConfigurations", [](const Parsed& p) { return S(count(p.vec.Configurations)) + "/" + S(nth(p.vec.Configurations, 25)->token); }, "26/mobile_jpeg"},
    {"a 8 metadata", NVT("family-a") "GetMetadataConfigurations.Response.xml", "GetMetadataConfigurations", [](const Parsed& p) { const auto* m = p.mc.Configurations; return S(count(m)) + "/" + S(m->token) + "/" + S(m->Name) + "/" + S(m->Multicast.TTL) + "/" + S(m->SessionTimeout) + "/" + S(m->AnalyticsFlag); }, "8/0/user0/5/60/0"},
    {"b imaging", NVT("family-b") "GetVideoSources.Response.xml", "GetVideoSources", [](const Parsed& p) { const auto& i = p.vs.VideoSources->Imaging; return S(i.BacklightCompensationFlag) + "/" + F(i.Brightness) + "/" + S(i.Exposure.PriorityFlag) + S(i.Exposure.Priority) + "/" + F(i.Exposure.MaxExposureTime) + "/" + F(i.Exposure.MinIris) + "/" + S(i.Focus.AutoFocusMode) + "/" + F(i.Focus.NearLimit) + "/" + S(i.IrCutFilterFlag) + S(i.IrCutFilter); }, "1/50/1" + S(ONVIF_ExposurePriority_LowNoise) + "/16666/-22/" + S(ONVIF_AutoFocusMode_MANUAL) + "/2000/1" + S(ONVIF_IrCutFilterMode_ON)},
    {"b stream timeout", NVT("family-b") "GetStreamUri.Response.xml", "GetStreamUri", [](const Parsed& p) { return S(p.uri.Timeout); }, "60"},
    {"b metadata", NVT("family-b") "GetMetadataConfigurations.Response.xml", "GetMetadataConfigurations", [](const Parsed& p) { const auto* m = p.mc.Configurations; return S(m->token) + "/" + S(m->Multicast.Port) + "/" + S(m->AnalyticsEngineConfigurationFlag) + "/" + S(m->AnalyticsEngineConfiguration == nullptr); }, "MetaDataToken/8600/1/1"},
    {"c analytics", NVT("family-c") "GetVideoAnalyticsConfigurations.Response.xml", "GetVideoAnalyticsConfigurations", [](const Parsed& p) { const auto* c = p.vac.Configurations; return S(c->token) + "/" + S(count(c->AnalyticsEngineConfiguration)) + "/" + S(count(c->RuleEngineConfiguration)) + "/" + S(c->AnalyticsEngineConfiguration->Parameters.SimpleItem->Value); }, "VideoAnalyticsToken/4/4/60"},
    {"d stream timeout", NVT("family-d") "GetStreamUri.Response.xml", "GetStreamUri", [](const Parsed& p) { return S(p.uri.Uri) + " " + S(p.uri.Timeout); }, "rtsp://10.10.1.66/stream2_v 900"},
    {"d audio source", NVT("family-d") "GetAudioSources.Response.xml", "GetAudioSources", [](const Parsed& p) { return S(count(p.as.AudioSources)) + "/" + S(p.as.AudioSources->token) + "/" + S(p.as.AudioSources->Channels); }, "1/0/1"},
    {"d audio encoder PT15M", NVT("family-d") "GetAudioEncoderConfigurations.Response.xml", "GetAudioEncoderConfigurations", [](const Parsed& p) { const auto* c = p.aec.Configurations; return S(c->Encoding) + "/" + S(c->Bitrate) + "/" + S(c->Multicast.IPv4Address) + "/" + S(c->SessionTimeout); }, S(ONVIF_AudioEncoding_G711) + "/64/239.10.1.66/900"},
    {"d empty metadata list", NVT("family-d") "GetMetadataConfigurations.Response.xml", "GetMetadataConfigurations", [](const Parsed& p) { return S(p.rc) + "/" + S(count(p.mc.Configurations)); }, "1/0"},
    // A comment and a SimpleItem after the ElementItems: the later item is still read.
    {"d analytics items", NVT("family-d") "GetVideoAnalyticsConfigurations.Response.xml", "GetVideoAnalyticsConfigurations", [](const Parsed& p) { const auto& l = p.vac.Configurations->AnalyticsEngineConfiguration->Parameters; return S(count(l.SimpleItem)) + "/" + S(nth(l.SimpleItem, 5)->Name) + "/" + S(count(l.ElementItem)); }, "6/Calibrated/3"},
    {"d empty element item", NVT("family-d") "GetVideoAnalyticsConfigurations.Response.xml", "GetVideoAnalyticsConfigurations", [](const Parsed& p) { const auto* e = nth(p.vac.Configurations->AnalyticsEngineConfiguration->Parameters.ElementItem, 1); return S(e->Name) + "/" + S(e->AnyFlag) + "/" + S(e->Any == nullptr); }, "ExcludeZones/0/1"},
    {"d rule", NVT("family-d") "GetVideoAnalyticsConfigurations.Response.xml", "GetVideoAnalyticsConfigurations", [](const Parsed& p) { const auto* r = p.vac.Configurations->RuleEngineConfiguration; return S(p.vac.Configurations->token) + "/" + S(r->Name) + "/" + S(r->Type) + "/" + S(nth(r->Parameters.SimpleItem, 4)->Value); }, "VACToken/Region1/pa:MotionDetection/"},
    {"d audio source cfg", NVT("family-d") "GetAudioSourceConfigurations.Response.xml", "GetAudioSourceConfigurations", [](const Parsed& p) { const auto* c = p.asc.Configurations; return S(count(c)) + "/" + S(c->token) + "/" + S(c->Name) + "/" + S(c->SourceToken); }, "1/0/Camera/0"},
    {"d1 video source cfg", "2bad/device-1/media.GetVideoSourceConfigurations.xml", "GetVideoSourceConfigurations", [](const Parsed& p) { const auto* c = p.vsc.Configurations; return S(c->token) + "/" + S(c->UseCount) + "/" + S(c->Bounds.width) + "x" + S(c->Bounds.height) + "/" + S(c->ExtensionFlag); }, "VideoSource_token_1/4/2592x1944/0"},
    {"b single profile", NVT("family-b") "GetProfile.Response.xml", "GetProfile", [](const Parsed& p) { const ONVIF_Profile& f = p.profile.Profile; return S(f.token) + "/" + S(f.fixed) + "/" + S(f.Name) + "/" + S(f.VideoSourceConfiguration->UseCount) + "/" + S(f.AudioSourceConfiguration->token); }, "Profile_1/1/mainStream/3/AudioSourceConfigToken"},
    {"e rotate", NVT("family-e") "GetVideoSourceConfigurations.Response.xml", "GetVideoSourceConfigurations", [](const Parsed& p) { const auto* c = p.vsc.Configurations; return S(c->ExtensionFlag) + S(c->Extension.RotateFlag) + "/" + S(c->Extension.Rotate.Mode) + "/" + S(c->Extension.Rotate.DegreeFlag) + "/" + S(c->Bounds.width); }, "11/" + S(ONVIF_RotateMode_OFF) + "/0/1280"},
    {"e single profile", NVT("family-e") "GetProfile.Response.xml", "GetProfile", [](const Parsed& p) { return S(p.rc) + "/" + S(p.profile.Profile.token[0] != 0) + "/" + S(p.profile.Profile.VideoEncoderConfiguration != nullptr) + "/" + S(p.profile.Profile.next == nullptr); }, "1/1/1/1"},
};

class TrtFixtures : public ::testing::TestWithParam<FixtureRow> {};

// Parses the row's file afresh for each check, even when many rows share one file, so rows do not
// depend on one another and a failure names a single fact about a device.
TEST_P(TrtFixtures, ReadsWhatTheDeviceSent)
{
    const FixtureRow& r = GetParam();
    // Owns what the reader allocated and frees it when the test body ends, also when the assertion
    // below returns early.
    Parsed p(r.file, r.op);
    // Must stop the test instead of merely noting the failure: after a failed read the lists may
    // be null, and the getter would dereference them.
    ASSERT_EQ(1, p.rc) << r.file;
    EXPECT_EQ(r.want, r.get(p));
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and requires names
// to be unique within a suite. Other characters become underscores, and the row's index is added
// to keep similar texts apart: "d4 fixed" at index 2 becomes d4_fixed_2.
std::string row_name(const ::testing::TestParamInfo<FixtureRow>& info)
{
    std::string n;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes outside ASCII.
    for (const char* c = info.param.what; *c; c++)
        n += isalnum((unsigned char)*c) ? *c : '_';
    return n + "_" + std::to_string(info.index);
}

// Passing row_name makes a row selectable by its text, for example with the filter
// Devices/TrtFixtures.ReadsWhatTheDeviceSent/d4_fixed_2.
INSTANTIATE_TEST_SUITE_P(Devices, TrtFixtures, ::testing::ValuesIn(kFixtures), row_name);

TEST(TrtCapabilities, ServiceCapabilities)
{
    Answer a(read_fixture("ex_onvif/get_media_service_capabilities.xml"), "GetServiceCapabilities");
    // Without the response element there is nothing to hand to the reader, so the test ends here
    // if the fixture cannot be read.
    ASSERT_NE(nullptr, a.resp);
    trt_GetServiceCapabilities_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetServiceCapabilities(a.resp, &res));
    const ONVIF_MediaCapabilities& c = res.Capabilities;
    // Supported is set by the reader when the capabilities are present; the empty answer further
    // down shows it staying 0.
    EXPECT_EQ(1u, c.Supported);
    EXPECT_EQ(1u, c.OSD);
    EXPECT_EQ(1u, c.SnapshotUri);
    // Checked beside flags that are 1, as is RTP_TCP below, so a reader that set every flag
    // without looking at the value would be caught.
    EXPECT_EQ(0u, c.Rotation);
    EXPECT_EQ(24, c.MaximumNumberOfProfiles);
    EXPECT_EQ(1u, c.RTP_RTSP_TCP);
    EXPECT_EQ(0u, c.RTP_TCP);

    // A response with no Capabilities child is a failed read, unlike the list answers, where
    // having no children is a success with an empty list. The record must stay untouched, so
    // Supported is still 0.
    Answer none(envelope("<trt:GetServiceCapabilitiesResponse/>"), "GetServiceCapabilities");
    trt_GetServiceCapabilities_RES empty{};
    EXPECT_EQ(0, onvif_parse_trt_GetServiceCapabilities(none.resp, &empty));
    EXPECT_EQ(0u, empty.Capabilities.Supported);
}

// ---- stream URIs ----

struct UriRow
{
    const char* what;
    std::string media_uri;      // contents of MediaUri; "-" for no MediaUri at all
    // 1 when the address is accepted, 0 when the whole answer is refused.
    int rc;
    // Null means the text is too long to spell out and its length is compared instead. For a
    // refused answer this is the empty string, since no part of a refused address may be left in
    // the record.
    const char* uri;
    // In seconds. 0 stands for an explicit PT0S, for a missing Timeout and for a malformed one
    // alike, so the value alone does not tell these apart.
    int timeout;
};

const UriRow kUris[] = {
    {"plain", "<tt:Uri>rtsp://h/1</tt:Uri><tt:Timeout>PT30S</tt:Timeout>", 1, "rtsp://h/1", 30},
    {"PT0S", "<tt:Uri>rtsp://h/1</tt:Uri><tt:Timeout>PT0S</tt:Timeout>", 1, "rtsp://h/1", 0},
    {"minutes are a duration", "<tt:Uri>rtsp://h/1</tt:Uri><tt:Timeout>PT1M</tt:Timeout>", 1, "rtsp://h/1", 60},
    {"hours and minutes", "<tt:Uri>rtsp://h/1</tt:Uri><tt:Timeout>PT1H1M</tt:Timeout>", 1, "rtsp://h/1", 3660},
    {"malformed timeout left 0", "<tt:Uri>rtsp://h/1</tt:Uri><tt:Timeout>soon</tt:Timeout>", 1, "rtsp://h/1", 0},
    {"&amp; decoded once", "<tt:Uri>rtsp://h/a?x=1&amp;y=2</tt:Uri>", 1, "rtsp://h/a?x=1&y=2", 0},
    {"&amp;amp; keeps its &amp;", "<tt:Uri>rtsp://h/a?x=1&amp;amp;y=2</tt:Uri>", 1, "rtsp://h/a?x=1&amp;y=2", 0},
    {"no MediaUri", "-", 0, "", 0},
    {"no Uri", "<tt:Timeout>PT5S</tt:Timeout>", 0, "", 0},
    {"empty Uri", "<tt:Uri></tt:Uri>", 0, "", 0},
    {"299 characters fit", "<tt:Uri>rtsp://h/" + std::string(290, 'a') + "</tt:Uri>", 1, nullptr, 0},
    {"300 characters refused", "<tt:Uri>rtsp://h/" + std::string(291, 'a') + "</tt:Uri>", 0, "", 0},
    {"markup in the path kept", "<tt:Uri>rtsp://h/&lt;b&gt;1</tt:Uri>", 1, "rtsp://h/<b>1", 0},
    {"IPv6 literal host", "<tt:Uri>rtsp://[fe80::1]:554/1</tt:Uri>", 1, "rtsp://[fe80::1]:554/1", 0},
    {"markup host refused", "<tt:Uri>rtsp://&lt;h1&gt;RE-ENTER&lt;/h1&gt;/1</tt:Uri>", 0, "", 0},
    {"line break in the host refused", "<tt:Uri>rtsp://cam\n.lan/1</tt:Uri>", 0, "", 0},
    {"line break after the address refused", "<tt:Uri>rtsp://h/1\r\nX-Injected: 1</tt:Uri>", 0, "", 0},
};

class TrtStreamUri : public ::testing::TestWithParam<UriRow> {};

// Wraps the row's text in a complete answer, reads it, and checks return code, address and timeout
// whether the row is accepted or refused.
TEST_P(TrtStreamUri, ReadsUriAndTimeout)
{
    const UriRow& r = GetParam();
    // The dash leaves out the MediaUri element itself, which is a different case from a MediaUri
    // whose Uri is missing or empty.
    std::string inner = r.media_uri == "-" ? "" : "<trt:MediaUri>" + r.media_uri + "</trt:MediaUri>";
    Answer a(envelope("<trt:GetStreamUriResponse>" + inner + "</trt:GetStreamUriResponse>"), "GetStreamUri");
    ASSERT_NE(nullptr, a.resp);
    // Starting from an empty record is what gives the checks on refused rows their meaning: an
    // address or timeout found there afterwards can only have been written by the reader.
    trt_GetStreamUri_RES res{};
    // EXPECT and not ASSERT, so the fields are still compared when the return code is wrong, which
    // helps to see what was read.
    EXPECT_EQ(r.rc, onvif_parse_trt_GetStreamUri(a.resp, &res));
    // Only the 299-character row takes the other branch, where the full length shows that nothing
    // was cut off.
    if (r.uri) {
        EXPECT_STREQ(r.uri, res.Uri);
    }
    else
        EXPECT_EQ(299u, strlen(res.Uri));
    EXPECT_EQ(r.timeout, res.Timeout);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrtStreamUri, ::testing::ValuesIn(kUris),
                         [](const ::testing::TestParamInfo<UriRow>& i) {
                             // No index is added here, so the texts in the table must still differ
                             // after the replacement: "no Uri" and "no-Uri" would both become
                             // no_Uri, and GoogleTest rejects duplicate names when it registers
                             // the tests.
                             std::string n;
                             for (const char* c = i.param.what; *c; c++)
                                 n += isalnum((unsigned char)*c) ? *c : '_';
                             return n;
                         });

// ---- profiles ----

TEST(TrtProfiles, MissingPartsAndOrder)
{
    // Three profiles; the second has no encoder and no Name; the third lists its encoder
    // before its source.
    Answer a(envelope(
        "<trt:GetProfilesResponse>"
        "<trt:Profiles token=\"p1\"><tt:Name>one</tt:Name>"
        "<tt:VideoEncoderConfiguration token=\"e1\"><tt:Encoding>H264</tt:Encoding></tt:VideoEncoderConfiguration>"
        "</trt:Profiles>"
        "<trt:Profiles token=\"p2\" fixed=\"TRUE\"><tt:VideoSourceConfiguration token=\"s2\"/></trt:Profiles>"
        "<trt:Profiles token=\"p3\"><tt:Name>three</tt:Name>"
        "<tt:VideoEncoderConfiguration token=\"e3\"/><tt:VideoSourceConfiguration token=\"s3\"/>"
        "</trt:Profiles>"
        "<trt:Extension><tt:Name>not a profile</tt:Name></trt:Extension>"
        "</trt:GetProfilesResponse>"), "GetProfiles");
    // Starts with a null list, which the reader fills with one node per Profiles element, in
    // document order.
    trt_GetProfiles_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetProfiles(a.resp, &res));
    // The Extension element has a Name child but must not add a fourth profile. Stopping on a
    // wrong count also protects the lines below, which follow the second and third nodes without
    // checking them.
    ASSERT_EQ(3, count(res.Profiles));
    ONVIF_Profile* p2 = nth(res.Profiles, 1);
    ONVIF_Profile* p3 = nth(res.Profiles, 2);
    EXPECT_STREQ("p1", res.Profiles->token);
    EXPECT_STREQ("p2", p2->token);
    // A part the device did not send stays a null pointer, so code that uses a profile has to test
    // each configuration before following it. A missing Name, by contrast, is an empty string.
    EXPECT_EQ(nullptr, p2->VideoEncoderConfiguration);
    EXPECT_STREQ("", p2->Name);
    // The attribute is written TRUE in capitals, so the reading of booleans must not depend on
    // case.
    EXPECT_EQ(1, p2->fixed);
    // Both configurations must be found although the encoder stands before the source; a reader
    // that walked forward expecting one fixed order would miss the second.
    EXPECT_STREQ("e3", p3->VideoEncoderConfiguration->token);
    EXPECT_STREQ("s3", p3->VideoSourceConfiguration->token);
    onvif_free_Profiles(&res.Profiles);
}

// Having no profiles is a valid answer, not an error: the return code is 1 and the list is null. A
// caller has to look at the list, not at the code, to learn whether there is a profile to use.
TEST(TrtProfiles, NoProfilesIsAnEmptyList)
{
    Answer a(envelope("<trt:GetProfilesResponse/>"), "GetProfiles");
    trt_GetProfiles_RES res{};
    EXPECT_EQ(1, onvif_parse_trt_GetProfiles(a.resp, &res));
    EXPECT_EQ(nullptr, res.Profiles);
}

// A token, an address or a Dialect that does not fit is refused, and nothing of the answer
// is kept; a Name is only cut.
struct TooLongRow
{
    const char* what;
    // The XML of one Profiles element, placed after a good profile in the answer the test builds.
    std::string cfg;
    // 1 when the answer is read, if need be with a shortened Name; 0 when the oversized value
    // makes the reader refuse the whole answer.
    int rc;
};

// Has to be defined above the table that uses it: objects in one source file are initialised from
// top to bottom when the program starts, so a later definition would leave the rows built from an
// unfinished string.
const std::string k100(100, 'x');   // one more than a token field holds
// The longest token that fits: 99 characters and the terminating zero fill 100 bytes.
const std::string k99(99, 'x');

// The oversized value sits at different depths, from the profile's own token down to the Dialect
// inside a metadata event filter, to show that a refusal deep in one configuration carries up to
// the whole answer. A shortened token or address could match or reach something else, whereas a
// Name is display text: 300 characters are cut to 99 and the read succeeds.
const TooLongRow kTooLong[] = {
    {"profile token 99 fits", "<trt:Profiles token=\"" + k99 + "\"/>", 1},
    {"profile token 100", "<trt:Profiles token=\"" + k100 + "\"/>", 0},
    {"source token", "<trt:Profiles token=\"p\"><tt:VideoSourceConfiguration token=\"s\"><tt:SourceToken>" + k100 + "</tt:SourceToken></tt:VideoSourceConfiguration></trt:Profiles>", 0},
    {"encoder token", "<trt:Profiles token=\"p\"><tt:VideoEncoderConfiguration token=\"" + k100 + "\"/></trt:Profiles>", 0},
    {"multicast address", "<trt:Profiles token=\"p\"><tt:AudioEncoderConfiguration token=\"a\"><tt:Multicast><tt:Address><tt:IPv4Address>" + std::string(32, '1') + "</tt:IPv4Address></tt:Address></tt:Multicast></tt:AudioEncoderConfiguration></trt:Profiles>", 0},
    {"ptz node token", "<trt:Profiles token=\"p\"><tt:PTZConfiguration token=\"z\"><tt:NodeToken>" + k100 + "</tt:NodeToken></tt:PTZConfiguration></trt:Profiles>", 0},
    {"metadata dialect", "<trt:Profiles token=\"p\"><tt:MetadataConfiguration token=\"m\"><tt:Events><tt:Filter><wsnt:TopicExpression xmlns:wsnt=\"w\" Dialect=\"" + std::string(1024, 'd') + "\">tns1:X</wsnt:TopicExpression></tt:Filter></tt:Events></tt:MetadataConfiguration></trt:Profiles>", 0},
    {"long name is cut", "<trt:Profiles token=\"p\"><tt:Name>" + std::string(300, 'n') + "</tt:Name></trt:Profiles>", 1},
};

class TrtTooLong : public ::testing::TestWithParam<TooLongRow> {};

// Each row becomes the second profile of an answer. An accepted row must yield both profiles, and
// a refused one must yield none, not just the good first one.
TEST_P(TrtTooLong, RefusesWhatWouldNameSomethingElse)
{
    const TooLongRow& r = GetParam();
    // A good profile first: a failure must free it too.
    Answer a(envelope("<trt:GetProfilesResponse><trt:Profiles token=\"ok\"><tt:VideoSourceConfiguration token=\"s\"/></trt:Profiles>" +
                      r.cfg + "</trt:GetProfilesResponse>"), "GetProfiles");
    trt_GetProfiles_RES res{};
    EXPECT_EQ(r.rc, onvif_parse_trt_GetProfiles(a.resp, &res));
    if (r.rc) {
        // Two are expected: the leading good profile and the one from the row.
        ASSERT_EQ(2, count(res.Profiles));
        const char* name = nth(res.Profiles, 1)->Name;
        // The row with the 99-character token has no Name, so its empty string is passed over; the
        // length is checked for the row whose 300-character Name was cut.
        if (name[0]) {
            EXPECT_EQ(99u, strlen(name));
        }
    } else {
        // The first profile had nothing wrong with it, yet the list must be null. The caller is
        // not left with a partial list it might use or forget to free.
        EXPECT_EQ(nullptr, res.Profiles);
    }
    // Called after both outcomes, so the free function also gets a null list here and has to
    // accept it.
    onvif_free_Profiles(&res.Profiles);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrtTooLong, ::testing::ValuesIn(kTooLong),
                         [](const ::testing::TestParamInfo<TooLongRow>& i) {
                             // As with the URI rows, names come from the text alone and must stay
                             // distinct once spaces are replaced.
                             std::string n;
                             for (const char* c = i.param.what; *c; c++)
                                 n += isalnum((unsigned char)*c) ? *c : '_';
                             return n;
                         });

TEST(TrtProfiles, SingleProfileFailureFreesItsConfigurations)
{
    // Runs under ASan in CI: a leak of the source configuration would show there.
    Answer a(envelope("<trt:GetProfileResponse><trt:Profile token=\"p\">"
                      "<tt:VideoSourceConfiguration token=\"s\"/>"
                      "<tt:VideoEncoderConfiguration token=\"" + k100 + "\"/>"
                      "</trt:Profile></trt:GetProfileResponse>"), "GetProfile");
    // The source configuration in this answer is well formed and the encoder token is one
    // character too long, so the reader has something to give back when it fails.
    trt_GetProfile_RES res{};
    EXPECT_EQ(0, onvif_parse_trt_GetProfile(a.resp, &res));
    // The pointers must be reset as well as freed, because this test, like any caller that sees 0,
    // does no clean-up of its own. A stale pointer here would be freed twice by a caller that did.
    EXPECT_EQ(nullptr, res.Profile.VideoSourceConfiguration);
    EXPECT_EQ(nullptr, res.Profile.VideoEncoderConfiguration);
}

// ---- encoder configurations ----

TEST(TrtEncoder, OnlyTheCodecOfEncodingIsRead)
{
    Answer a(envelope(
        "<trt:GetVideoEncoderConfigurationResponse><trt:Configuration token=\"e\">"
        "<tt:Encoding>H264</tt:Encoding><tt:Quality>4.7</tt:Quality>"
        "<tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>12.9</tt:FrameRateLimit></tt:RateControl>"
        "<tt:MPEG4><tt:GovLength>7</tt:GovLength><tt:Mpeg4Profile>ASP</tt:Mpeg4Profile></tt:MPEG4>"
        "<tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>High</tt:H264Profile></tt:H264>"
        "</trt:Configuration></trt:GetVideoEncoderConfigurationResponse>"), "GetVideoEncoderConfiguration");
    // The answer carries both an MPEG4 and an H264 block, with the MPEG4 one first, so the result
    // shows whether the choice follows Encoding or merely the first block found.
    trt_GetVideoEncoderConfiguration_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetVideoEncoderConfiguration(a.resp, &res));
    const ONVIF_VideoEncoderConfiguration& c = res.Configuration;
    EXPECT_STREQ("e", c.token);
    EXPECT_EQ(1u, c.H264Flag);
    EXPECT_EQ(0u, c.MPEG4Flag);
    // The block said 7; since Encoding is H264 the value must not reach the record, and the flag
    // above stays 0 with it.
    EXPECT_EQ(0, c.MPEG4.GovLength);
    EXPECT_EQ(50, c.H264.GovLength);
    EXPECT_EQ(ONVIF_H264Profile_High, c.H264.H264Profile);
    // Fractions are dropped, not rounded: 4.7 gives 4, and the frame rate of 12.9 below gives 12.
    EXPECT_EQ(4, c.Quality);
    EXPECT_EQ(12, c.RateControl.FrameRateLimit);
    // Presence and value are kept apart: the flag says the attribute was sent, and the next field
    // holds what it said, so a device that sent false differs from one that sent nothing.
    EXPECT_EQ(1u, c.RateControl.ConstantBitRateFlag);
    EXPECT_EQ(1, c.RateControl.ConstantBitRate);
}

TEST(TrtEncoder, UnknownCodecAndHugeFrameRate)
{
    Answer a(envelope(
        "<trt:GetVideoEncoderConfigurationsResponse><trt:Configurations token=\"e\">"
        "<tt:Encoding>SVAC</tt:Encoding><tt:RateControl><tt:FrameRateLimit>1e30</tt:FrameRateLimit></tt:RateControl>"
        "<tt:H264><tt:GovLength>50</tt:GovLength></tt:H264>"
        "</trt:Configurations></trt:GetVideoEncoderConfigurationsResponse>"), "GetVideoEncoderConfigurations");
    trt_GetVideoEncoderConfigurations_RES res{};
    // A codec the reader does not know does not fail the answer; the configuration stays usable
    // for its other fields.
    ASSERT_EQ(1, onvif_parse_trt_GetVideoEncoderConfigurations(a.resp, &res));
    // -1 marks an unknown codec, so Encoding must be checked before it is used as an index or
    // passed on. The device's own word is kept in EncodingText.
    EXPECT_EQ(-1, res.Configurations->Encoding);
    EXPECT_STREQ("SVAC", res.Configurations->EncodingText);
    // The answer does contain an H264 block, but it belongs to a codec that Encoding does not
    // name, so it is left unread.
    EXPECT_EQ(0u, res.Configurations->H264Flag);
    // 1e30 is far outside the range of a 32-bit integer and is held at the maximum. Converting
    // such a value directly would be undefined behaviour.
    EXPECT_EQ(INT32_MAX, res.Configurations->RateControl.FrameRateLimit);
    onvif_free_VideoEncoderConfigurations(&res.Configurations);
}

struct SingleRow
{
    const char* what;
    // Gives readers with different record types one common signature. The record lives inside the
    // lambda and is dropped, because only the return code matters here.
    int (*parse)(XML_NODE*);
    // Used twice: to build the response element's name and to tell Answer which response to find.
    const char* op;
    int rc_without_configuration;
};

// These answers promise exactly one thing, so its absence is a failure with 0. That is the
// opposite of the list answers, where an empty response reads as 1.
const SingleRow kSingles[] = {
    {"video source", [](XML_NODE* n) { trt_GetVideoSourceConfiguration_RES r{}; return onvif_parse_trt_GetVideoSourceConfiguration(n, &r); }, "GetVideoSourceConfiguration", 0},
    {"video encoder", [](XML_NODE* n) { trt_GetVideoEncoderConfiguration_RES r{}; return onvif_parse_trt_GetVideoEncoderConfiguration(n, &r); }, "GetVideoEncoderConfiguration", 0},
    {"audio encoder", [](XML_NODE* n) { trt_GetAudioEncoderConfiguration_RES r{}; return onvif_parse_trt_GetAudioEncoderConfiguration(n, &r); }, "GetAudioEncoderConfiguration", 0},
    {"audio source", [](XML_NODE* n) { trt_GetAudioSourceConfiguration_RES r{}; return onvif_parse_trt_GetAudioSourceConfiguration(n, &r); }, "GetAudioSourceConfiguration", 0},
    {"video analytics", [](XML_NODE* n) { trt_GetVideoAnalyticsConfiguration_RES r{}; return onvif_parse_trt_GetVideoAnalyticsConfiguration(n, &r); }, "GetVideoAnalyticsConfiguration", 0},
    {"metadata", [](XML_NODE* n) { trt_GetMetadataConfiguration_RES r{}; return onvif_parse_trt_GetMetadataConfiguration(n, &r); }, "GetMetadataConfiguration", 0},
    {"snapshot uri", [](XML_NODE* n) { trt_GetSnapshotUri_RES r{}; return onvif_parse_trt_GetSnapshotUri(n, &r); }, "GetSnapshotUri", 0},
};

TEST(TrtSingle, AnswerWithoutItsChild)
{
    // One loop instead of a parameterised suite, so the row's text is streamed into each assertion
    // to show which reader failed.
    for (const SingleRow& r : kSingles) {
        // For GetSnapshotUri this gives trt:GetSnapshotUriResponse, which the next line turns into
        // an element with no children.
        std::string el = std::string("trt:") + r.op + "Response";
        Answer a(envelope("<" + el + "/>"), r.op);
        // An ASSERT leaves the whole test, so later rows are not tried after a missing response; a
        // wrong return code below is noted and the loop goes on.
        ASSERT_NE(nullptr, a.resp) << r.what;
        EXPECT_EQ(r.rc_without_configuration, r.parse(a.resp)) << r.what;
    }
}

// ---- analytics and metadata ----

TEST(TrtAnalytics, SingleConfigurationAndKeptAttribute)
{
    Answer a(envelope(
        "<trt:GetVideoAnalyticsConfigurationResponse><trt:Configuration token=\"va\">"
        "<tt:Name>A&amp;B</tt:Name><tt:UseCount>3</tt:UseCount>"
        "<tt:AnalyticsEngineConfiguration>"
        "<tt:AnalyticsModule Name=\"m\" Type=\"ax:Motion\" xmlns:ax=\"http://x/a?b&amp;c\">"
        "<tt:Parameters><tt:ElementItem Name=\"L\"><tt:Cell Rows=\"2\">txt</tt:Cell></tt:ElementItem></tt:Parameters>"
        "</tt:AnalyticsModule>"
        "<tt:Other/>"
        "<tt:AnalyticsModule Name=\"n\" Type=\"tt:X\"/>"
        "</tt:AnalyticsEngineConfiguration>"
        "<tt:RuleEngineConfiguration><tt:Rule Name=\"r\" Type=\"tt:R\"/></tt:RuleEngineConfiguration>"
        "</trt:Configuration></trt:GetVideoAnalyticsConfigurationResponse>"), "GetVideoAnalyticsConfiguration");
    trt_GetVideoAnalyticsConfiguration_RES res{};
    ASSERT_EQ(1, onvif_parse_trt_GetVideoAnalyticsConfiguration(a.resp, &res));
    ONVIF_VideoAnalyticsConfiguration& c = res.Configuration;
    EXPECT_STREQ("va", c.token);
    // The entity in the source text arrives decoded, as a single ampersand.
    EXPECT_STREQ("A&B", c.Name);
    EXPECT_EQ(3, c.UseCount);
    // An unrelated element stands between the two modules. It must be skipped without ending the
    // list, or the second module would be lost.
    ASSERT_EQ(2, count(c.AnalyticsEngineConfiguration));
    ONVIF_Config* m = c.AnalyticsEngineConfiguration;
    EXPECT_EQ(1u, m->AnyAttributeFlag);
    // An attribute other than Name and Type is kept as text. Here it is the declaration of the ax
    // prefix that the Type value relies on, so dropping it would leave ax:Motion without a
    // meaning. The ampersand inside it is stored decoded.
    EXPECT_STREQ("xmlns:ax=\"http://x/a?b&c\"", m->AnyAttribute);
    ASSERT_NE(nullptr, m->Parameters.ElementItem);
    EXPECT_EQ(1u, m->Parameters.ElementItem->AnyFlag);
    // Searches for the child instead of comparing the whole buffer, so the check does not depend
    // on what surrounds it. The attribute and the inner text must both survive being written back
    // out.
    EXPECT_NE(nullptr, strstr(m->Parameters.ElementItem->Any, "<tt:Cell Rows=\"2\">txt</tt:Cell>"));
    // The second module has nothing beyond Name and Type, so the flag must not carry over from the
    // first. Following next is sound because the count of two was asserted above.
    EXPECT_EQ(0u, m->next->AnyAttributeFlag);
    EXPECT_STREQ("r", c.RuleEngineConfiguration->Name);
    // The configuration itself is a member of res, so only the lists that hang from it are freed.
    onvif_free_VideoAnalyticsConfiguration_cfgs(&c);
}

TEST(TrtAnalytics, ElementItemBufferCannotBeAllocated)
{
    Answer a(envelope(
        "<trt:GetVideoAnalyticsConfigurationsResponse><trt:Configurations token=\"va\">"
        "<tt:AnalyticsEngineConfiguration><tt:AnalyticsModule Name=\"m\" Type=\"tt:X\">"
        "<tt:Parameters><tt:ElementItem Name=\"L\"><tt:Cell/></tt:ElementItem></tt:Parameters>"
        "</tt:AnalyticsModule></tt:AnalyticsEngineConfiguration>"
        "</trt:Configurations></trt:GetVideoAnalyticsConfigurationsResponse>"), "GetVideoAnalyticsConfigurations");
    // Every list record is allocated; the XML text buffer is not.
    onvif_set_list_calloc([](size_t n, size_t s) -> void* {
        // Requests are told apart by element size alone: the three record types on the path to the
        // item are served, and any other size is refused. A new record type on that path has to be
        // added here, or the reader would fail earlier than intended.
        bool record = s == sizeof(ONVIF_VideoAnalyticsConfiguration) || s == sizeof(ONVIF_Config) ||
                      s == sizeof(ONVIF_ElementItem);
        // Served requests go to the ordinary calloc, so the records can be released in the usual
        // way at the end of the test.
        return record ? calloc(n, s) : nullptr;
    });
    trt_GetVideoAnalyticsConfigurations_RES res{};
    // The result is stored first and checked only after the allocator has been put back. A failing
    // ASSERT leaves the test at once, and the refusing allocator would otherwise stay in place for
    // the tests that follow.
    int rc = onvif_parse_trt_GetVideoAnalyticsConfigurations(a.resp, &res);
    onvif_set_list_calloc(nullptr);
    // Losing the text of one item does not fail the answer; the rest of the configuration is still
    // delivered.
    ASSERT_EQ(1, rc);
    ONVIF_ElementItem* e = res.Configurations->AnalyticsEngineConfiguration->Parameters.ElementItem;
    ASSERT_NE(nullptr, e);
    // The flag reports that the device sent content, even though the text could not be kept. Code
    // that reads Any must therefore test the pointer and not trust the flag alone.
    EXPECT_EQ(1u, e->AnyFlag);
    EXPECT_EQ(nullptr, e->Any);
    onvif_free_VideoAnalyticsConfigurations(&res.Configurations);
}

struct MetaRow
{
    const char* what;
    // Pasted straight after the token attribute, so a non-empty value has to begin with a space.
    const char* attrs;
    const char* children;
    // Expected flags. events and compression tell whether the part was sent at all, while geo and
    // shape hold the boolean the attribute spelled out.
    uint32_t geo, shape, events, compression;
    // The empty string when no topic was sent, since the record's field is an array and not a
    // pointer that could be null.
    const char* topic;
};

// Booleans accept true in either case, but another word such as yes counts as 0. An Events element
// with nothing inside still sets the events flag and leaves the topic empty, so the flag does not
// promise a filter.
const MetaRow kMeta[] = {
    {"GeoLocation true", " GeoLocation=\"true\"", "", 1, 0, 0, 0, ""},
    {"GeoLocation other", " GeoLocation=\"yes\" ShapePolygon=\"TRUE\"", "", 0, 1, 0, 0, ""},
    {"compression", " CompressionType=\"GZIP\"", "", 0, 0, 0, 1, ""},
    {"events", "", "<tt:Events><tt:Filter><wsnt:TopicExpression xmlns:wsnt=\"w\" Dialect=\"http://d\">tns1:A//.</wsnt:TopicExpression></tt:Filter></tt:Events>", 0, 0, 1, 0, "tns1:A//."},
    {"events without topic", "", "<tt:Events/>", 0, 0, 1, 0, ""},
};

TEST(TrtMetadata, AttributesAndEvents)
{
    for (const MetaRow& r : kMeta) {
        // Starts from a std::string so that + joins text; adding two const char pointers would not
        // compile.
        Answer a(envelope(std::string("<trt:GetMetadataConfigurationResponse><trt:Configuration token=\"m\"") +
                          r.attrs + ">" + r.children +
                          "</trt:Configuration></trt:GetMetadataConfigurationResponse>"),
                 "GetMetadataConfiguration");
        trt_GetMetadataConfiguration_RES res{};
        // A failed read ends the test instead of comparing an unfilled record, and the row's text
        // in the message tells which case it was.
        ASSERT_EQ(1, onvif_parse_trt_GetMetadataConfiguration(a.resp, &res)) << r.what;
        const ONVIF_MetadataConfiguration& c = res.Configuration;
        EXPECT_EQ(r.geo, c.GeoLocation) << r.what;
        EXPECT_EQ(r.shape, c.ShapePolygon) << r.what;
        EXPECT_EQ(r.events, c.EventsFlag) << r.what;
        EXPECT_EQ(r.compression, c.CompressionTypeFlag) << r.what;
        // Compares the topic exactly as sent, including the trailing //. of the events row, which
        // must not be trimmed or normalised.
        EXPECT_STREQ(r.topic, c.Events.TopicExpression) << r.what;
    }
}

} // namespace
