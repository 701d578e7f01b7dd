// The PTZ refresh functions against the canned device: nothing is sent to a device without
// a PTZ service, and the lists are replaced only on success. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "canned_device.h"
#include "canned_fixture.h"
#include "http_parse.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_test_util.h"
#include "sys_buf.h"

namespace {

// Uses dev and cam from the shared canned device fixture and adds nothing to them.
class PtzRefresh : public CannedDeviceTest {};

TEST_F(PtzRefresh, NothingIsSentWithoutAPtzService)
{
    EXPECT_EQ(0, onvif_api_GetNodes(dev.get()));
    EXPECT_EQ(0, onvif_api_GetConfigurations(dev.get()));
    // The device keeps a record of its requests, so an empty record proves that nothing went out.
    EXPECT_TRUE(cam.requests().empty());
    EXPECT_EQ(0, onvif_api_GetNodes(nullptr));
    EXPECT_EQ(0, onvif_api_GetConfigurations(nullptr));
}

TEST_F(PtzRefresh, NodesAndConfigurationsGoToThePtzServiceAndReplaceTheLists)
{
    // The capabilities must be read first: they mark PTZ as supported, without which the refresh
    // functions send nothing.
    ASSERT_EQ(1, onvif_api_GetCapabilities(dev.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(1u, dev->caps.ptz.Supported);
    // Drops the capability request, which would otherwise fail the address check in the loop
    // below.
    cam.clear_requests();

    // The getters return the list heads as void pointers, so one helper can watch lists of
    // different types.
    expect_replaced_only_on_success(
        {
            {"GetNodes", onvif_api_GetNodes, [](ONVIF_DEVICE* d) { return (void*)d->ptz_nodes; }},
            {"GetConfigurations", onvif_api_GetConfigurations,
             [](ONVIF_DEVICE* d) { return (void*)d->ptz_cfg; }},
        },
        {CannedFault::SoapFault, CannedFault::Garbage, CannedFault::OtherAnswer}, 3000);
    // A fatal failure inside the helper leaves just the helper, so the test has to stop itself
    // before using the lists.
    if (HasFatalFailure())
        return;
    EXPECT_STREQ("PTZNodeToken_1", dev->ptz_nodes->token);
    EXPECT_EQ(1, count(dev->ptz_cfg));
    EXPECT_STREQ("PTZNodeToken_1", dev->ptz_cfg->NodeToken);
    for (const CannedRequest& r : cam.requests()) {
        EXPECT_EQ("/onvif/PTZ", r.uri) << r.op;
        EXPECT_NE(std::string::npos, r.action.find("ver20/ptz/wsdl")) << r.action;
    }
}

} // namespace
