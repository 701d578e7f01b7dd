// ONVIF over P2P end to end: the peer against the aiortc camera site, whose agent forwards each
// "soap" request to the canned ONVIF device of the device it names, so the real readers parse
// the real devices' answers.
#include <string.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include "DeviceData.h"
#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "P2PSignalClient.h"
#include "P2PSoap.h"
#include "camera_agent_fixture.h"
#include "canned_device.h"
#include "canned_fixture.h"
#include "log_capture.h"
#include "onvif_api.h"
#include "onvif_p2p_seam.h"
#include "onvif_trans.h"
#include "signal_fixture.h"

using nlohmann::json;

namespace {

std::string answerDir(const char* dev)
{
    return std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/" + dev;
}

std::string cannedUrl(const CannedDevice& d)
{
    return "http://127.0.0.1:" + std::to_string(d.port()) + "/onvif/device_service";
}

json listItem(const char* uuid, const std::string& xaddr)
{
    return {{"uuid", uuid}, {"name", uuid}, {"xaddr", xaddr}};
}

struct SiteDev {
    ONVIF_DEVICE_EX d;
    explicit SiteDev(const char* uuid, int timeoutMs = 8000)
    {
        snprintf(d.probe.xaddr.host, sizeof(d.probe.xaddr.host), "p2p://%s", uuid);
        snprintf(d.probe.xaddr.path, sizeof(d.probe.xaddr.path), "/onvif/device_service");
        onvif_SetAuthInfo(&d, "admin", "pw");
        onvif_SetTimeout(&d, timeoutMs);
    }
};

// One certificate per site for the whole run: the peer pins a site's fingerprint at its first
// connection, so a site started again in a later test must keep its identity.
char g_siteDir[] = "/tmp/marlune-p2p-sites-XXXXXX";

std::string siteCert(const std::string& site)
{
    static const bool made = [] {
        if (!mkdtemp(g_siteDir))
            return false;
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_siteDir, ec);
        });
        return true;
    }();
    return std::string(made ? g_siteDir : "/tmp") + "/" + site + ".pem";
}

std::vector<std::string> siteArgs(const std::string& site, std::vector<std::string> more)
{
    more.insert(more.begin(), {"--cert", siteCert(site)});
    return more;
}

std::shared_ptr<P2PRtcPeer> startPeer(const SignalServer& sig, const char* id, const char* code)
{
    auto peer = std::make_shared<P2PRtcPeer>(id, code);
    peer->signalClient().setServerUrl(sig.url());
    peer->start();
    return peer;
}

void sendCmd(const std::shared_ptr<P2PRtcPeer>& peer, const json& cmd)
{
    std::shared_ptr<rtc::DataChannel> ch = peer->getOnvifChannel();
    ASSERT_TRUE(ch && ch->isOpen());
    ch->send(cmd.dump());
}

class P2PSoapEndToEnd : public CannedPoolsTest
{
protected:
    void SetUp() override
    {
        P2PRegistry::clearForTest();
        // An earlier case's device of the same uuid must not stand in for this case's.
        P2PUtil::clearDeviceTableForTest();
        installP2PRegistry();
        ASSERT_TRUE(devA.start());
        ASSERT_TRUE(devB.start());
        ASSERT_TRUE(devC.start());
        ASSERT_TRUE(sig.start({}));
    }
    void TearDown() override
    {
        for (auto* p : {&site1, &site2}) {
            if (*p)
                (*p)->stop();
            p->reset();
        }
        agent1.stop();
        agent2.stop();
        p2p_seam_set_hooks(nullptr, nullptr);
        P2PRegistry::clearForTest();
        P2PUtil::clearDeviceTableForTest();
    }

    CannedDevice devA{answerDir("device-1")};
    CannedDevice devB{answerDir("device-4")};
    CannedDevice devC{answerDir("device-3")};
    SignalServer sig;
    CameraAgent agent1, agent2;
    std::shared_ptr<P2PRtcPeer> site1, site2;
};

} // namespace

TEST_F(P2PSoapEndToEnd, EachDeviceBehindOneOrTwoSitesAnswersItsOwnRequests)
{
    // Both devices of site 1 announce one address: only their uuids tell them apart.
    const std::string shared = "http://192.168.1.10/onvif/device_service";
    ASSERT_TRUE(agent1.start(sig.url(), "site-1", "code-1",
                             siteArgs("site-1", {"--devices", json::array({listItem("cam-a", shared), listItem("cam-b", shared)}).dump(),
                              "--soap-forward", "cam-a=" + cannedUrl(devA), "--soap-forward",
                              "cam-b=" + cannedUrl(devB)})));
    ASSERT_TRUE(agent2.start(sig.url(), "site-2", "code-2",
                             siteArgs("site-2", {"--devices", json::array({listItem("cam-c", "http://192.168.7.7:8080/onvif/device_service")}).dump(),
                              "--soap-forward", "cam-c=" + cannedUrl(devC)})));
    site1 = startPeer(sig, "site-1", "code-1");
    site2 = startPeer(sig, "site-2", "code-2");
    ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findPeer("cam-b") == site1; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findPeer("cam-c") == site2; }, 30000));
    // Each link's probe asks its site's first device twice once the list is in; site 1's two
    // devices share one address, so its probe cannot name one and sends nothing.
    ASSERT_TRUE(waitUntil([&] { return agent2.count("soap") >= 2; }, 15000));
    EXPECT_EQ(2u, devC.requests().size());

    struct Row {
        const char* uuid;
        CameraAgent* agent;
        CannedDevice* dev;
        const char* model;
        const char* url;
    } rows[] = {
        {"cam-a", &agent1, &devA, "DCN-BF5365", "p2p://192.168.1.10/onvif/device_service"},
        {"cam-b", &agent1, &devB, "DS-2DE2C400IG-W-W", "p2p://192.168.1.10/onvif/device_service"},
        {"cam-c", &agent2, &devC, "DRN-3282R", "p2p://192.168.7.7:8080/onvif/device_service"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uuid);
        const size_t before = r.agent->lines().size();
        const size_t reqA = devA.requests().size(), reqB = devB.requests().size(), reqC = devC.requests().size();
        SiteDev dev(r.uuid);
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        ASSERT_EQ(1, onvif_tds_GetDeviceInformation(&dev.d, NULL, &res)) << onvif_GetErrString(&dev.d);
        EXPECT_STREQ(r.model, res.Model);
        // The site saw the device's uuid and its own announced address, and only that device
        // was asked.
        std::vector<json> soap = r.agent->events("soap", before);
        ASSERT_FALSE(soap.empty());
        EXPECT_EQ(r.uuid, soap.back().value("uuid", ""));
        EXPECT_EQ(r.url, soap.back().value("url", ""));
        for (const json& refused : r.agent->events("soapRefused", before))
            ADD_FAILURE() << "refused: " << refused.dump();
        EXPECT_EQ(reqA + (r.dev == &devA ? 1 : 0), devA.requests().size());
        EXPECT_EQ(reqB + (r.dev == &devB ? 1 : 0), devB.requests().size());
        EXPECT_EQ(reqC + (r.dev == &devC ? 1 : 0), devC.requests().size());
    }
}

TEST_F(P2PSoapEndToEnd, AClosedControlChannelWithdrawsTheSitesDevices)
{
    ASSERT_TRUE(agent1.start(sig.url(), "site-1", "code-1",
                             siteArgs("site-1", {"--devices", json::array({listItem("cam-a", cannedUrl(devA))}).dump(),
                              "--soap-forward", "cam-a=" + cannedUrl(devA)})));
    site1 = startPeer(sig, "site-1", "code-1");
    ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findPeer("cam-a") == site1 && site1->isChannelOpen(); }, 30000));
    sendCmd(site1, {{"type", "agentCmd"}, {"cmd", "closeControl"}});
    ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findDeviceRecordByUuid("cam-a", nullptr) == 0; }, 10000));
    EXPECT_EQ(nullptr, P2PRegistry::findPeer("cam-a"));
    SiteDev dev("cam-a", 2000);
    EXPECT_EQ(0, onvif_tds_GetDeviceInformation(&dev.d, NULL, NULL));
    EXPECT_EQ(ONVIF_ERR_CONNECT, dev.d.err.code);
}

TEST_F(P2PSoapEndToEnd, AStopEndsAWaitingRequestAtOnce)
{
    ASSERT_TRUE(agent1.start(sig.url(), "site-1", "code-1",
                             siteArgs("site-1", {"--devices", json::array({listItem("cam-a", cannedUrl(devA))}).dump(),
                              "--soap-forward", "cam-a=" + cannedUrl(devA)})));
    site1 = startPeer(sig, "site-1", "code-1");
    ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findPeer("cam-a") == site1 && site1->isChannelOpen(); }, 30000));
    sendCmd(site1, {{"type", "agentCmd"}, {"cmd", "soapHold"}, {"on", true}});
    const size_t from = agent1.lines().size();
    LogCapture log(LOG_LV_WARN);
    int ok = -1;
    int code = 0;
    std::chrono::steady_clock::time_point done;
    std::thread caller([&] {
        SiteDev dev("cam-a", 20000);
        ok = onvif_tds_GetDeviceInformation(&dev.d, NULL, NULL);
        code = dev.d.err.code;
        done = std::chrono::steady_clock::now();
    });
    // The link's own warm-up requests are held too: wait for the caller's.
    const bool held = waitUntil([&] {
        for (const json& h : agent1.events("soapHeld", from))
            if (h.value("action", "").find("GetDeviceInformation") != std::string::npos)
                return true;
        return false;
    }, 10000);
    EXPECT_TRUE(held) << "the site never held the caller's request";
    // The stop and the join also on failure: a thread left running would end the process.
    const auto stopAt = std::chrono::steady_clock::now();
    site1->stop();
    caller.join();
    if (!held)
        return;
    EXPECT_EQ(0, ok);
    // The link went, the site said nothing: no status of the site's is named.
    EXPECT_EQ(ONVIF_ERR_CONNECT, code);
    EXPECT_LT(done - stopAt, std::chrono::seconds(5));
    EXPECT_TRUE(log.contains("SOAP answer status 503"));
}

// What a failed call over the link says is what the site did, in the words a device on the LAN
// gets for the same: no answer within the time-out, an error status without a SOAP fault, the
// device's own fault.
TEST_F(P2PSoapEndToEnd, AFailedCallSaysWhatTheSiteDid)
{
    ASSERT_TRUE(agent1.start(sig.url(), "site-1", "code-1",
                             siteArgs("site-1", {"--devices", json::array({listItem("cam-a", cannedUrl(devA))}).dump(),
                              "--soap-forward", "cam-a=" + cannedUrl(devA)})));
    site1 = startPeer(sig, "site-1", "code-1");
    ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findPeer("cam-a") == site1 && site1->isChannelOpen(); }, 30000));
    const std::string page =
        "<!DOCTYPE html>\n<html><head><title>Error</title></head><body>Internal Server Error</body></html>\n";
    const struct Row {
        const char* name;
        bool hold;              // the site keeps the request unanswered
        int status;             // the device's answer to GetDeviceInformation: this status and the page
        CannedFault fault;
        int code;
        const char* text;
        const char* log;        // a line the log must hold, null for none
    } rows[] = {
        {"never answers", true, 0, CannedFault::None, ONVIF_ERR_RECV_TIMEOUT, "Receive timeout",
         "SOAP request timed out (rid="},
        {"500 without a fault", false, 500, CannedFault::None, ONVIF_ERR_SERVER, "Server error (HTTP 500)",
         "answered HTTP 500 without SOAP"},
        {"503 with nothing", false, 503, CannedFault::None, ONVIF_ERR_SERVER, "Server error (HTTP 503)", nullptr},
        {"401 without a fault", false, 401, CannedFault::None, ONVIF_ERR_AUTH, "Authentication failed", nullptr},
        {"a fault", false, 0, CannedFault::SoapFault, ONVIF_ERR_FAULT, "Optional Action Not Implemented", nullptr},
        {"an answer", false, 0, CannedFault::None, ONVIF_ERR_OK, "OK", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        devA.fail(r.fault);
        if (r.status)
            devA.set_answer("GetDeviceInformation", r.status, r.status == 503 ? std::string() : page);
        if (r.hold)
            sendCmd(site1, {{"type", "agentCmd"}, {"cmd", "soapHold"}, {"on", true}});
        LogCapture log(LOG_LV_WARN);
        SiteDev dev("cam-a", 2000);
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        EXPECT_EQ(r.code == ONVIF_ERR_OK ? 1 : 0, onvif_tds_GetDeviceInformation(&dev.d, NULL, &res));
        EXPECT_EQ(r.code, dev.d.err.code);
        EXPECT_STREQ(r.text, onvif_GetErrString(&dev.d));
        if (r.log) {
            EXPECT_TRUE(log.contains(r.log)) << r.log;
        }
        if (r.hold)
            sendCmd(site1, {{"type", "agentCmd"}, {"cmd", "soapHold"}, {"on", false}});
        devA.fail(CannedFault::None);
        devA.set_answer("GetDeviceInformation", 200,
                        canned_read_file(answerDir("device-1") + "/device.GetDeviceInformation.xml"));
    }
}

// A site that spells its uuids "urn:uuid:..." (either case): the devices as the application
// builds them from the list, endpoint reference and all, are asked over the link like any other.
TEST_F(P2PSoapEndToEnd, UuidsSpelledAsUrnReachTheirOwnDevices)
{
    const std::string shared = "http://192.168.1.10/onvif/device_service";
    ASSERT_TRUE(agent1.start(sig.url(), "site-1", "code-1",
                             siteArgs("site-1", {"--devices", json::array({listItem("urn:uuid:cam-a", shared),
                                                                           listItem("URN:UUID:cam-b", shared)}).dump(),
                              "--soap-forward", "urn:uuid:cam-a=" + cannedUrl(devA), "--soap-forward",
                              "URN:UUID:cam-b=" + cannedUrl(devB)})));
    site1 = startPeer(sig, "site-1", "code-1");
    ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findPeer("URN:UUID:cam-b") == site1; }, 30000));
    struct Row {
        const char* uuid;
        CannedDevice* dev;
        const char* model;
    } rows[] = {{"urn:uuid:cam-a", &devA, "DCN-BF5365"}, {"URN:UUID:cam-b", &devB, "DS-2DE2C400IG-W-W"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uuid);
        // The route is published a moment before the device table is filled from the list.
        ONVIF_DEVICE_EX dev;
        ASSERT_TRUE(waitUntil([&] { return P2PUtil::copyDeviceEntry(r.uuid, &dev); }, 10000));
        EXPECT_EQ(std::string("urn:uuid:") + p2p_bare_uuid(r.uuid), dev.probe.EndpointReference);
        onvif_SetTimeout(&dev, 8000);
        const size_t before = agent1.lines().size();
        const size_t asked = r.dev->requests().size();
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        ASSERT_EQ(1, onvif_tds_GetDeviceInformation(&dev, NULL, &res)) << onvif_GetErrString(&dev);
        EXPECT_STREQ(r.model, res.Model);
        std::vector<json> soap = agent1.events("soap", before);
        ASSERT_FALSE(soap.empty());
        EXPECT_EQ(r.uuid, soap.back().value("uuid", ""));
        EXPECT_EQ(asked + 1, r.dev->requests().size());
    }
}

// Answers as large as a control message carries arrive whole and are read; a larger one fails
// at once with its own error and is never read cut.
TEST_F(P2PSoapEndToEnd, LargeAnswersArriveWholeOrFailAsTooLarge)
{
    struct Row {
        int pad;
        int ok;
        int code;
    } rows[] = {{2 * 1024 * 1024, 1, ONVIF_ERR_OK}, {(int)P2P_MAX_MESSAGE_SIZE + 1024, 0, ONVIF_ERR_TOO_LARGE}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pad);
        // The probe asks the first device, which the site refuses at once: the request below is
        // then the only one waiting. The events file goes on across rows: this row's count.
        const size_t from = agent1.lines().size();
        ASSERT_TRUE(agent1.start(sig.url(), "site-1", "code-1",
                                 siteArgs("site-1", {"--devices", json::array({listItem("cam-x", cannedUrl(devC)),
                                                                               listItem("cam-a", cannedUrl(devA))}).dump(),
                                  "--soap-forward", "cam-a=" + cannedUrl(devA), "--soap-pad", std::to_string(r.pad)})));
        site1 = startPeer(sig, "site-1", "code-1");
        ASSERT_TRUE(waitUntil([&] { return P2PRegistry::findPeer("cam-a") == site1 && agent1.count("soapRefused", from) >= 2; },
                              30000));
        SiteDev dev("cam-a", 20000);
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.ok, onvif_tds_GetDeviceInformation(&dev.d, NULL, &res)) << onvif_GetErrString(&dev.d);
        EXPECT_EQ(r.code, dev.d.err.code) << onvif_GetErrString(&dev.d);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15)) << "not left to the time-out";
        if (r.ok) {
            EXPECT_STREQ("DCN-BF5365", res.Model);
        }
        std::vector<json> soap = agent1.events("soap");
        ASSERT_FALSE(soap.empty());
        EXPECT_GT(soap.back().value("size", 0), r.pad);
        site1->stop();
        site1.reset();
        agent1.stop();
    }
}
