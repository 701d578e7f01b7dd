// Entry functions: which address and time-out each operation gets, failing before anything
// is sent, and the whole road through the writer and the dispatcher with a stand-in transport.
#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>
#include <string>

#include "onvif_api_ops.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "xml_node.h"

namespace {

struct Call
{
    int count;
    std::string host, url;
    unsigned port;
    uint32_t flags;
    int cfd;
    int timeout, op;
    // Only good while the call runs: the imaging row, for one, passes a request that is a local of
    // its lambda.
    void* req;
    void* res;
    std::string doc;           // the request text, when the writer could write it
    const char* answer;        // Body content handed to the dispatcher; NULL: just succeed
};
// Global because the transport is a plain function with no context argument. Assigning Call()
// zeroes the numbers and pointers as well as emptying the strings.
Call g_call;

// Stands in for the HTTP exchange. It copies the address fields, since req may not outlive the
// call, builds the request text with the real writer, and then either reports success or runs the
// canned answer through the real parser and dispatcher.
int fake_trans(HTTPREQ* req, int timeout_ms, int op, ONVIF_DEVICE* dev, void* p_req, void* p_res)
{
    // Counted before anything can fail, so a count of 0 proves the entry function stopped before
    // the transport.
    g_call.count++;
    g_call.host = req->host;
    g_call.url = req->url;
    g_call.port = req->port;
    g_call.flags = req->flags;
    g_call.cfd = req->cfd;
    g_call.timeout = timeout_ms;
    g_call.op = op;
    g_call.req = p_req;
    g_call.res = p_res;
    char buf[ONVIF_REQ_BUF_LEN];
    int n = onvif_build_soap_req(buf, sizeof(buf), op, dev, p_req);
    // When nothing could be written, doc keeps its previous content; only resetting g_call empties
    // it.
    if (n > 0)
        g_call.doc.assign(buf, (size_t)n);
    // Without an answer p_res stays untouched, so a return of 1 here says nothing about parsing.
    if (!g_call.answer)
        return 1;
    // The envelope binds the prefix s, so an answer may use s:Fault without declaring it.
    std::string xml = std::string("<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>") +
                      g_call.answer + "</s:Body></s:Envelope>";
    XML_NODE* root = xxx_hxml_parse(&xml[0], (int)xml.size());
    // Stays 0 when the text does not parse, so a malformed answer counts as a failed call.
    int ok = 0;
    if (root) {
        ok = onvif_rly_handler(xml_node_soap_get(root, "Body"), op, dev, p_res);
        xml_node_del(root);
    }
    return ok;
}

class OnvifApi : public ::testing::Test
{
protected:
    ONVIF_DEVICE dev;
    void SetUp() override
    {
        // Zeroing leaves every service path and the device's own path empty; the fallback test
        // relies on that.
        memset(&dev, 0, sizeof(dev));
        snprintf(dev.probe.xaddr.host, sizeof(dev.probe.xaddr.host), "192.0.2.10");
        dev.probe.xaddr.port = 8080;
        dev.timeout = 5000;
        dev.sync_time = 1;
        g_call = Call();
        onvif_api_set_trans(fake_trans);
    }
    // Runs even after a failed ASSERT, so fake_trans does not stay installed for tests outside
    // this fixture.
    void TearDown() override { onvif_api_set_trans(nullptr); }

    // Host and port differ from the device's on purpose: an entry function that took them from the
    // service address would fail the host and port checks.
    void set_path(ONVIF_XADDR* x, const char* path)
    {
        snprintf(x->host, sizeof(x->host), "198.51.100.99");   // never used
        x->port = 9999;
        snprintf(x->path, sizeof(x->path), "%s", path);
    }
};

} // namespace

// Only the path comes from the service's capability; host and port come from the address the
// device was probed at.
TEST_F(OnvifApi, ServicePathOverDeviceAddress)
{
    // Each service gets its own path, so an entry function reading the wrong capability shows up
    // in the URL.
    set_path(&dev.caps.media.XAddr, "/onvif/media");
    set_path(&dev.caps.media2.XAddr, "/onvif/media2");
    set_path(&dev.caps.ptz.XAddr, "/onvif/ptz");
    set_path(&dev.caps.events.XAddr, "/onvif/events");
    set_path(&dev.caps.image.XAddr, "/onvif/imaging");
    set_path(&dev.caps.analytics.XAddr, "/onvif/analytics");
    set_path(&dev.caps.deviceIO.XAddr, "/onvif/deviceio");
    set_path(&dev.caps.recording.XAddr, "/onvif/recording");
    set_path(&dev.caps.replay.XAddr, "/onvif/replay");
    set_path(&dev.caps.search.XAddr, "/onvif/search");
    set_path(&dev.caps.accesscontrol.XAddr, "/onvif/ac");
    set_path(&dev.caps.doorcontrol.XAddr, "/onvif/dc");
    set_path(&dev.caps.thermal.XAddr, "/onvif/thermal");
    set_path(&dev.caps.credential.XAddr, "/onvif/credential");
    set_path(&dev.caps.accessrules.XAddr, "/onvif/ar");
    set_path(&dev.caps.schedule.XAddr, "/onvif/schedule");
    set_path(&dev.caps.receiver.XAddr, "/onvif/receiver");
    set_path(&dev.caps.provisioning.XAddr, "/onvif/provisioning");
    // The device service must not use this one. Its path comes from the probe address, which is
    // empty here, so the default /onvif/device_service is expected.
    set_path(&dev.caps.device.XAddr, "/onvif/not_the_device_path");

    struct Case
    {
        const char* what;
        // The lambdas capture nothing, which is what lets them convert to this plain function
        // pointer.
        int (*call)(ONVIF_DEVICE*);
        const char* url;
    } cases[] = {
        {"device service ignores every service path",
         [](ONVIF_DEVICE* d) { return onvif_tds_GetDeviceInformation(d, nullptr, nullptr); }, "/onvif/device_service"},
        {"media", [](ONVIF_DEVICE* d) { return onvif_trt_GetProfiles(d, nullptr, nullptr); }, "/onvif/media"},
        {"media2", [](ONVIF_DEVICE* d) { return onvif_tr2_GetServiceCapabilities(d, nullptr, nullptr); }, "/onvif/media2"},
        {"ptz", [](ONVIF_DEVICE* d) { return onvif_tptz_GetNodes(d, nullptr, nullptr); }, "/onvif/ptz"},
        {"events", [](ONVIF_DEVICE* d) { return onvif_tev_GetEventProperties(d, nullptr, nullptr); }, "/onvif/events"},
        {"imaging", [](ONVIF_DEVICE* d) { timg_GetStatus_REQ r = {"v"}; return onvif_timg_GetStatus(d, &r, nullptr); },
         "/onvif/imaging"},
        {"analytics", [](ONVIF_DEVICE* d) { return onvif_tan_GetServiceCapabilities(d, nullptr, nullptr); }, "/onvif/analytics"},
        {"device IO", [](ONVIF_DEVICE* d) { return onvif_tmd_GetDigitalInputs(d, nullptr, nullptr); }, "/onvif/deviceio"},
        {"recording", [](ONVIF_DEVICE* d) { return onvif_trc_GetRecordings(d, nullptr, nullptr); }, "/onvif/recording"},
        {"replay", [](ONVIF_DEVICE* d) { return onvif_trp_GetReplayConfiguration(d, nullptr, nullptr); }, "/onvif/replay"},
        {"search", [](ONVIF_DEVICE* d) { return onvif_tse_GetRecordingSummary(d, nullptr, nullptr); }, "/onvif/search"},
        {"access control", [](ONVIF_DEVICE* d) { return onvif_tac_GetServiceCapabilities(d, nullptr, nullptr); }, "/onvif/ac"},
        {"door control", [](ONVIF_DEVICE* d) { return onvif_tdc_GetServiceCapabilities(d, nullptr, nullptr); }, "/onvif/dc"},
        {"thermal", [](ONVIF_DEVICE* d) { return onvif_tth_GetConfigurations(d, nullptr, nullptr); }, "/onvif/thermal"},
        {"credential", [](ONVIF_DEVICE* d) { return onvif_tcr_GetServiceCapabilities(d, nullptr, nullptr); }, "/onvif/credential"},
        {"access rules", [](ONVIF_DEVICE* d) { return onvif_tar_GetServiceCapabilities(d, nullptr, nullptr); }, "/onvif/ar"},
        {"schedule", [](ONVIF_DEVICE* d) { return onvif_tsc_GetServiceCapabilities(d, nullptr, nullptr); }, "/onvif/schedule"},
        {"receiver", [](ONVIF_DEVICE* d) { return onvif_trv_GetReceivers(d, nullptr, nullptr); }, "/onvif/receiver"},
        {"provisioning", [](ONVIF_DEVICE* d) { return onvif_tpv_GetServiceCapabilities(d, nullptr, nullptr); },
         "/onvif/provisioning"},
    };
    for (const Case& c : cases) {
        // Reset per row, or the count would run on past 1 and an old URL could hide a missing
        // call.
        g_call = Call();
        EXPECT_EQ(1, c.call(&dev)) << c.what;
        EXPECT_EQ(1, g_call.count) << c.what;
        EXPECT_EQ(c.url, g_call.url) << c.what;
        EXPECT_EQ("192.0.2.10", g_call.host) << c.what;
        EXPECT_EQ(8080u, g_call.port) << c.what;
        // No connection is open yet; 0 would not do as the mark, being a valid descriptor.
        EXPECT_EQ(-1, g_call.cfd) << c.what;
    }
}

TEST_F(OnvifApi, EmptyServicePathFallsBackToTheDevicePath)
{
    EXPECT_EQ(1, onvif_trt_GetProfiles(&dev, nullptr, nullptr));
    EXPECT_EQ("/onvif/device_service", g_call.url);

    // The media path is still empty, so now the device's own path is used instead of the default,
    // and the TLS flag follows from the device address too.
    snprintf(dev.probe.xaddr.path, sizeof(dev.probe.xaddr.path), "/cgi/onvif");
    dev.probe.xaddr.flags = ONVIF_XADDR_HTTPS;
    EXPECT_EQ(1, onvif_trt_GetProfiles(&dev, nullptr, nullptr));
    EXPECT_EQ("/cgi/onvif", g_call.url);
    EXPECT_EQ((uint32_t)HTTP_REQ_FLAG_TLS, g_call.flags & HTTP_REQ_FLAG_TLS);
}

// Expected time-out in ms: the device's (10000 when it is 0 or less) plus the pull time-out in
// seconds times 1000, a negative one counting as 0. So 5000 and 30 s give 5000 + 30000 = 35000.
// INT_MAX seconds would overflow an int, so the result is held at INT_MAX.
TEST_F(OnvifApi, PullMessagesWaitsForItsOwnTimeout)
{
    struct Case
    {
        const char* what;
        int dev_timeout;
        int pull_s;
        int want;
    } cases[] = {
        // The camera may wait the whole pull time-out before it answers: the call's own
        // time-out comes after that wait, not instead of it.
        {"pull time-out longer than the device's", 5000, 30, 35000},
        {"device time-out longer", 5000, 2, 7000},
        {"equal", 5000, 5, 10000},
        {"negative pull time-out", 5000, -3, 5000},
        {"huge pull time-out saturates", 5000, INT_MAX, INT_MAX},
        {"device default: the transport's 10 s", 0, 0, 10000},
        {"the poll's 5 s on the device default", 0, 5, 15000},
        {"negative device time-out is the default", -1, 5, 15000},
    };
    for (const Case& c : cases) {
        g_call = Call();
        dev.timeout = c.dev_timeout;
        tev_PullMessages_REQ req = {c.pull_s, 1};
        EXPECT_EQ(1, onvif_tev_PullMessages(&dev, &req, nullptr)) << c.what;
        EXPECT_EQ(c.want, g_call.timeout) << c.what;
    }
    g_call = Call();
    dev.timeout = 7000;
    EXPECT_EQ(1, onvif_trt_GetProfiles(&dev, nullptr, nullptr));
    EXPECT_EQ(7000, g_call.timeout) << "other operations take the device time-out";
}

TEST_F(OnvifApi, FailsBeforeSending)
{
    // The time-out is computed from the request, so a missing one is refused with an error code.
    EXPECT_EQ(0, onvif_tev_PullMessages(&dev, nullptr, nullptr));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, dev.err.code);
    EXPECT_EQ(0, onvif_tds_GetDeviceInformation(nullptr, nullptr, nullptr));

    // Holds only while this operation has no writer; once one exists the block is skipped.
    if (!onvif_pkt_has_writer(ONVIF_OP_tds_CreateUsers)) {
        EXPECT_EQ(0, onvif_tds_CreateUsers(&dev, nullptr, nullptr));
        EXPECT_EQ(ONVIF_ERR_NOT_IMPLEMENTED, dev.err.code);
    }
    // Without a parser, asking for a result must fail, while passing no result still goes out and
    // succeeds. That last call is the one that reaches the transport.
    if (!onvif_rly_has_parser(ONVIF_OP_tds_GetDeviceInformation)) {
        tds_GetDeviceInformation_RES info = {};
        EXPECT_EQ(0, onvif_tds_GetDeviceInformation(&dev, nullptr, &info));
        EXPECT_EQ(ONVIF_ERR_NOT_IMPLEMENTED, dev.err.code) << "never success with an empty record";
        EXPECT_EQ(1, onvif_tds_GetDeviceInformation(&dev, nullptr, nullptr)) << "presence check still works";
    }
    // With a parser the block above is skipped and the count must be 0. Without one it must be
    // exactly 1, from the presence check, and 1 - 1 = 0.
    EXPECT_EQ(0, g_call.count - (onvif_rly_has_parser(ONVIF_OP_tds_GetDeviceInformation) ? 0 : 1));
}

// The action ends in FocusStop, but the body element is Stop and the reply StopResponse; a name
// derived from the operation would be wrong on the wire.
TEST_F(OnvifApi, FocusStopEndToEnd)
{
    timg_FocusStop_REQ req = {"vs0"};
    const ONVIF_OP_ENTRY* e = onvif_find_op_entry(ONVIF_OP_timg_FocusStop);
    // ASSERT, not EXPECT, because the next line dereferences e.
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("http://www.onvif.org/ver20/imaging/wsdl/FocusStop", e->action);

    g_call.answer = "<timg:StopResponse xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"/>";
    EXPECT_EQ(1, onvif_timg_FocusStop(&dev, &req, nullptr));
    EXPECT_EQ(ONVIF_OP_timg_FocusStop, g_call.op);
    EXPECT_NE(std::string::npos,
              g_call.doc.find("<s:Body><timg:Stop><timg:VideoSourceToken>vs0</timg:VideoSourceToken></timg:Stop></s:Body>"));

    // A fault is well-formed XML that parses, so the 0 must come from the dispatcher, not from a
    // parse failure.
    g_call.answer = "<s:Fault><s:Code><s:Value>s:Sender</s:Value></s:Code></s:Fault>";
    EXPECT_EQ(0, onvif_timg_FocusStop(&dev, &req, nullptr));
}

TEST(OnvifSetReq, LoadsTheAddress)
{
    struct Case
    {
        const char* what;
        uint32_t https;
        unsigned port;
        const char* host;
        const char* path;
        const char* url;
    } cases[] = {
        {"plain with path", 0, 80, "192.0.2.1", "/onvif/device_service", "/onvif/device_service"},
        {"empty path", 0, 8000, "192.0.2.1", "", "/onvif/device_service"},
        {"https", ONVIF_XADDR_HTTPS, 443, "cam.example", "/x", "/x"},
        {"IPv6 literal", 0, 80, "fe80::1", "/y", "/y"},
    };
    for (const Case& c : cases) {
        ONVIF_XADDR x = {};
        x.flags = c.https;
        x.port = c.port;
        snprintf(x.host, sizeof(x.host), "%s", c.host);
        snprintf(x.path, sizeof(x.path), "%s", c.path);
        HTTPREQ req;
        // Filled with junk so that a field onvif_SetReq forgets shows: an unset cfd would read
        // 0x5A5A5A5A instead of -1, and the pointers would not be null.
        memset(&req, 0x5A, sizeof(req));
        onvif_SetReq(&req, &x);
        // The IPv6 row expects fe80::1 as given, with no brackets added.
        EXPECT_STREQ(c.host, req.host) << c.what;
        EXPECT_STREQ(c.url, req.url) << c.what;
        EXPECT_EQ(c.port, req.port) << c.what;
        // Compares the whole word rather than one bit, so leftover junk bits fail as well.
        EXPECT_EQ(c.https ? (uint32_t)HTTP_REQ_FLAG_TLS : 0u, req.flags) << c.what;
        EXPECT_EQ(-1, req.cfd) << c.what;
        EXPECT_EQ(nullptr, req.ssl) << c.what;
        EXPECT_EQ(nullptr, req.rx_msg) << c.what;
    }
}
