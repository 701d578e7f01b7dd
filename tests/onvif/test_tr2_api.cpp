// The media2 refresh functions against the canned device: what goes out, what is kept, and
// that a failed call leaves the device's lists as they were. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "canned_device.h"
#include "canned_fixture.h"
#include "http_parse.h"
#include "net_util.h"
#include "onvif_test_util.h"
#include "sys_buf.h"
#include "onvif_api.h"
#include "onvif_tr2_types.h"

namespace {

const std::string k_fault_file = "/device.UnknownActionFault.xml";

class Tr2Refresh : public CannedDeviceTest {};

TEST_F(Tr2Refresh, ProfilesAskForAllPartsAndStreamUrisFillEachProfile)
{
    ASSERT_EQ(1, onvif_api_tr2_GetProfiles(dev.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(2, count(dev->media_profiles));
    EXPECT_STREQ("Profile_1", dev->media_profiles->token);
    auto gp = requests_of("GetProfiles");
    ASSERT_EQ(1u, gp.size());
    EXPECT_NE(std::string::npos, gp[0].action.find("ver20/media/wsdl")) << gp[0].action;
    EXPECT_NE(std::string::npos, gp[0].body.find("<tr2:GetProfiles><tr2:Type>All</tr2:Type></tr2:GetProfiles>"))
        << gp[0].body;

    EXPECT_EQ(1, onvif_api_tr2_GetStreamUris(dev.get(), "RTSP"));
    for (ONVIF_MediaProfile* p = dev->media_profiles; p; p = p->next)
        EXPECT_STREQ("rtsp://192.0.2.13/Streaming/Channels/101?transportmode=unicast&profile=Profile_1",
                     p->stream_uri) << p->token;
    auto su = requests_of("GetStreamUri");
    ASSERT_EQ(2u, su.size());
    EXPECT_NE(std::string::npos,
              su[1].body.find("<tr2:Protocol>RTSP</tr2:Protocol><tr2:ProfileToken>Profile_2</tr2:ProfileToken>"))
        << su[1].body;
    // The media (ver10) profiles are a different list and stay untouched.
    EXPECT_EQ(nullptr, dev->profiles);
}

TEST_F(Tr2Refresh, ListsAreReplacedOnlyOnSuccess)
{
    expect_replaced_only_on_success(
        {
            {"GetProfiles", onvif_api_tr2_GetProfiles,
             [](ONVIF_DEVICE* d) { return (void*)d->media_profiles; }},
            {"GetVideoSourceConfigurations", onvif_api_tr2_GetVideoSourceConfigurations,
             [](ONVIF_DEVICE* d) { return (void*)d->v_src_cfg; }},
            {"GetVideoEncoderConfigurations", onvif_api_tr2_GetVideoEncoderConfigurations,
             [](ONVIF_DEVICE* d) { return (void*)d->v_enc2_cfg; }},
        },
        {CannedFault::SoapFault, CannedFault::Garbage, CannedFault::Html}, 3000);
    if (HasFatalFailure())
        return;
    EXPECT_STREQ("H265", dev->v_enc2_cfg->Encoding);
    // This device has no media2 audio source or encoder answer: refused, the lists stay empty.
    EXPECT_EQ(0, onvif_api_tr2_GetAudioSourceConfigurations(dev.get()));
    EXPECT_EQ(nullptr, dev->a_src_cfg);
    EXPECT_EQ(0, onvif_api_tr2_GetAudioEncoderConfigurations(dev.get()));
    EXPECT_EQ(nullptr, dev->a_enc2_cfg);
}

TEST_F(Tr2Refresh, AudioSourceConfigurationsFillTheSharedList)
{
    cam.set_answer("media2.GetAudioSourceConfigurations", 200,
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                   "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"><s:Body>"
                   "<tr2:GetAudioSourceConfigurationsResponse><tr2:Configurations token=\"A1\">"
                   "<tt:Name>mic</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>S1</tt:SourceToken>"
                   "</tr2:Configurations></tr2:GetAudioSourceConfigurationsResponse></s:Body></s:Envelope>");
    ASSERT_EQ(1, onvif_api_tr2_GetAudioSourceConfigurations(dev.get())) << onvif_GetErrString(dev.get());
    ASSERT_NE(nullptr, dev->a_src_cfg);
    EXPECT_STREQ("A1", dev->a_src_cfg->token);
}

TEST_F(Tr2Refresh, StreamUrisSkipFailedCallsAndKeepOldAddresses)
{
    ASSERT_EQ(1, onvif_api_tr2_GetProfiles(dev.get()));
    strcpy(dev->media_profiles->stream_uri, "rtsp://old/1");
    cam.set_answer("media2.GetStreamUri", 500, canned_read_file(canned_default_answers() + k_fault_file));
    cam.clear_requests();
    EXPECT_EQ(1, onvif_api_tr2_GetStreamUris(dev.get(), "RTSP"));
    EXPECT_STREQ("rtsp://old/1", dev->media_profiles->stream_uri);
    EXPECT_STREQ("", dev->media_profiles->next->stream_uri);
    EXPECT_EQ(2u, cam.requests().size());

    // No profiles: nothing is sent.
    onvif_free_MediaProfiles(&dev->media_profiles);
    cam.clear_requests();
    EXPECT_EQ(1, onvif_api_tr2_GetStreamUris(dev.get(), "RTSP"));
    EXPECT_TRUE(cam.requests().empty());
}

// The walk is the media one's (OnvifRefresh.StreamUrisGoPastAProfileThatHangsButNotAServiceThatDoes):
// the first profile held, the second still gets its address.
TEST_F(Tr2Refresh, StreamUrisGoPastAProfileThatHangs)
{
    ASSERT_EQ(1, onvif_api_tr2_GetProfiles(dev.get()));
    cam.clear_requests();
    onvif_SetTimeout(dev.get(), 500);
    cam.hold("media2.GetStreamUri", ">Profile_1<");
    EXPECT_EQ(0, onvif_api_tr2_GetStreamUris(dev.get(), "RTSP"));
    EXPECT_EQ(ONVIF_ERR_RECV_TIMEOUT, dev->err.code);
    EXPECT_STREQ("", dev->media_profiles->stream_uri);
    EXPECT_STRNE("", dev->media_profiles->next->stream_uri);
    cam.release();
    ASSERT_TRUE(cam.settle());
    EXPECT_EQ(2u, requests_of("GetStreamUri").size());
}

TEST_F(Tr2Refresh, NullDeviceIsRefused)
{
    EXPECT_EQ(0, onvif_api_tr2_GetProfiles(nullptr));
    EXPECT_EQ(0, onvif_api_tr2_GetVideoSourceConfigurations(nullptr));
    EXPECT_EQ(0, onvif_api_tr2_GetAudioSourceConfigurations(nullptr));
    EXPECT_EQ(0, onvif_api_tr2_GetVideoEncoderConfigurations(nullptr));
    EXPECT_EQ(0, onvif_api_tr2_GetAudioEncoderConfigurations(nullptr));
    EXPECT_EQ(1, onvif_api_tr2_GetStreamUris(nullptr, "RTSP"));
}

} // namespace
