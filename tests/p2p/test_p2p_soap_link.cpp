// The SOAP relay over a real data channel: a libdatachannel "camera" in this process answers
// the "soap" messages with recorded answers of real devices, and the ONVIF entry functions read
// them through the normal transport and readers.
#include "P2PSoap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DeviceData.h"
#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "canned_fixture.h"
#include "dc_pair.h"
#include "log_capture.h"
#include "onvif_api.h"
#include "onvif_p2p_seam.h"
#include "onvif_trans.h"
#include "p2p_netns.h"

using nlohmann::json;

namespace {

std::string fixtureText(const std::string& rel)
{
    std::ifstream f(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The camera site of one link: answers "soap" by uuid, or holds requests until told.
class Camera
{
public:
    struct Seen {
        uint64_t rid;
        std::string uuid, url, action, body;
    };

    explicit Camera(std::map<std::string, std::string> answers) : m_answers(std::move(answers)) {}

    bool open()
    {
        if (!link.open("onvifch"))
            return false;
        link.camDc->onMessage([this](rtc::message_variant m) {
            if (!std::holds_alternative<std::string>(m))
                return;
            json j = json::parse(std::get<std::string>(m), nullptr, false);
            if (!j.is_object() || j.value("type", "") != "soap")
                return;
            Seen s{j.value("rid", (uint64_t)0), j.value("uuid", ""), j.value("url", ""), j.value("soapAction", ""),
                   j.value("body", "")};
            std::unique_lock<std::mutex> lock(m_mu);
            m_seen.push_back(s);
            m_cv.notify_all();
            if (holding) {
                m_held.push_back(s);
                return;
            }
            lock.unlock();
            answer(s, status);
        });
        return true;
    }

    void answer(const Seen& s, int st)
    {
        auto it = m_answers.find(s.uuid);
        json r = {{"type", "soapResp"}, {"rid", s.rid}, {"status", st},
                  {"body", it == m_answers.end() ? std::string() : it->second}};
        link.camDc->send(r.dump());
    }

    // Waits until n requests are held; then answers them in the order given.
    bool waitHeld(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mu);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_held.size() >= n; });
    }
    std::vector<Seen> takeHeld()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        std::vector<Seen> h(m_held.begin(), m_held.end());
        m_held.clear();
        return h;
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_seen;
    }

    DcPair link;
    std::atomic<bool> holding{false};
    std::atomic<int> status{200};

private:
    std::map<std::string, std::string> m_answers;
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::vector<Seen> m_seen;
    std::deque<Seen> m_held;
};

// The client end of a link bound to a peer as its control channel, answers handed to it.
void bindChannel(const std::shared_ptr<P2PRtcPeer>& peer, Camera& cam)
{
    peer->setOnvifChannel(cam.link.cliDc);
    peer->setAnnouncedChannel(cam.link.cliDc);
    std::weak_ptr<P2PRtcPeer> weak = peer;
    cam.link.cliDc->onMessage([weak](rtc::message_variant m) {
        auto p = weak.lock();
        if (!p || !std::holds_alternative<std::string>(m))
            return;
        json j = json::parse(std::get<std::string>(m), nullptr, false);
        if (j.is_object() && j.value("type", "") == "soapResp")
            p->onSoapResp(j);
    });
}

struct Dev {
    ONVIF_DEVICE_EX d;
    explicit Dev(const char* uuid, int timeoutMs = 3000)
    {
        snprintf(d.probe.xaddr.host, sizeof(d.probe.xaddr.host), "p2p://%s", uuid);
        snprintf(d.probe.xaddr.path, sizeof(d.probe.xaddr.path), "/onvif/device_service");
        onvif_SetAuthInfo(&d, "admin", "pw");
        onvif_SetTimeout(&d, timeoutMs);
    }
};

class P2PSoapLink : public CannedPoolsTest
{
protected:
    static void SetUpTestSuite()
    {
        CannedPoolsTest::SetUpTestSuite();
        ASSERT_TRUE(p2pHasSecondLoopback());
    }
    void SetUp() override
    {
        P2PRegistry::clearForTest();
        installP2PRegistry();
        infoA = fixtureText("2bad/device-1/device.GetDeviceInformation.xml");
        infoB = fixtureText("2bad/device-4/device.GetDeviceInformation.xml");
        infoC = fixtureText("2bad/device-3/device.GetDeviceInformation.xml");
        ASSERT_FALSE(infoA.empty());
        ASSERT_FALSE(infoB.empty());
        ASSERT_FALSE(infoC.empty());
    }
    void TearDown() override
    {
        p2p_seam_set_hooks(nullptr, nullptr);
        P2PRegistry::clearForTest();
    }
    std::string infoA, infoB, infoC;
};

} // namespace

TEST_F(P2PSoapLink, EachDeviceBehindOneOrTwoPeersGetsItsOwnRequests)
{
    auto site1 = std::make_shared<P2PRtcPeer>("site-1", "");
    auto site2 = std::make_shared<P2PRtcPeer>("site-2", "");
    Camera cam1({{"cam-a", infoA}, {"cam-b", infoB}});
    Camera cam2({{"cam-c", infoC}});
    ASSERT_TRUE(cam1.open());
    ASSERT_TRUE(cam2.open());
    bindChannel(site1, cam1);
    bindChannel(site2, cam2);
    // Both devices of site 1 announce the same address: only the uuid tells them apart.
    site1->onDevList(json::parse(R"({"type":"devlist","items":[
        {"uuid":"cam-a","xaddr":"http://192.168.1.10/onvif/device_service"},
        {"uuid":"cam-b","xaddr":"http://192.168.1.10/onvif/device_service"}]})"));
    site2->onDevList(json::parse(R"({"type":"devlist","items":[
        {"uuid":"cam-c","xaddr":"http://192.168.7.7:8080/onvif/device_service"}]})"));

    struct Row {
        const char* uuid;
        Camera* cam;
        const char* manufacturer;
        const char* model;
        const char* url;
    } rows[] = {
        {"cam-b", &cam1, "EZVIZ", "DS-2DE2C400IG-W-W", "p2p://192.168.1.10/onvif/device_service"},
        {"cam-a", &cam1, "DVC", "DCN-BF5365", "p2p://192.168.1.10/onvif/device_service"},
        {"cam-c", &cam2, "--", "DRN-3282R", "p2p://192.168.7.7:8080/onvif/device_service"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uuid);
        Dev dev(r.uuid);
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        const size_t before1 = cam1.seen().size(), before2 = cam2.seen().size();
        ASSERT_EQ(1, onvif_tds_GetDeviceInformation(&dev.d, NULL, &res)) << onvif_GetErrString(&dev.d);
        EXPECT_STREQ(r.manufacturer, res.Manufacturer);
        EXPECT_STREQ(r.model, res.Model);
        Camera* other = r.cam == &cam1 ? &cam2 : &cam1;
        EXPECT_EQ((r.cam == &cam1 ? before2 : before1), other->seen().size()) << "the other site got it";
        ASSERT_EQ((r.cam == &cam1 ? before1 : before2) + 1, r.cam->seen().size());
        const Camera::Seen s = r.cam->seen().back();
        EXPECT_EQ(r.uuid, s.uuid);
        EXPECT_EQ(r.url, s.url);
        EXPECT_EQ("http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation", s.action);
        EXPECT_NE(std::string::npos, s.body.find("GetDeviceInformation"));
    }

    // A uuid nobody announced reaches nobody, not "the first device".
    Dev stranger("cam-z");
    const size_t total = cam1.seen().size() + cam2.seen().size();
    EXPECT_EQ(0, onvif_tds_GetDeviceInformation(&stranger.d, NULL, NULL));
    EXPECT_EQ(ONVIF_ERR_CONNECT, stranger.d.err.code);
    EXPECT_EQ(total, cam1.seen().size() + cam2.seen().size());
}

TEST_F(P2PSoapLink, TimeOutLateReplyAndStatus)
{
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    Camera cam({{"cam-a", infoA}});
    ASSERT_TRUE(cam.open());
    bindChannel(site, cam);
    site->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"cam-a","xaddr":"http://10.0.0.1/onvif"}]})"));

    // No answer within the time-out: a failure said as such, and the request is forgotten.
    cam.holding = true;
    {
        LogCapture log(LOG_LV_WARN);
        Dev dev("cam-a", 300);
        EXPECT_EQ(0, onvif_tds_GetDeviceInformation(&dev.d, NULL, NULL));
        EXPECT_EQ(ONVIF_ERR_RECV_TIMEOUT, dev.d.err.code);
        EXPECT_TRUE(log.contains("SOAP request timed out (rid="));
    }
    ASSERT_TRUE(cam.waitHeld(1));
    std::vector<Camera::Seen> late = cam.takeHeld();
    cam.holding = false;

    // The late answer, carrying another device's text, changes nothing: the next call gets
    // its own answer.
    Camera::Seen lateAnswer = late[0];
    cam.answer(lateAnswer, 200);
    Dev dev("cam-a");
    tds_GetDeviceInformation_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(&dev.d, NULL, &res));
    EXPECT_STREQ("DCN-BF5365", res.Model);
    EXPECT_GT(cam.seen().back().rid, late[0].rid);

    // A status other than 200 is a failure even with an envelope in the body (a fault aside),
    // said with its status; a status that is none says nothing of the site's.
    const struct {
        int status;
        int code;
        const char* text;
    } statuses[] = {{500, ONVIF_ERR_SERVER, "Server error (HTTP 500)"},
                    {401, ONVIF_ERR_AUTH, "Authentication failed"},
                    {0, ONVIF_ERR_CONNECT, "Connect failure"}};
    for (const auto& st : statuses) {
        SCOPED_TRACE(st.status);
        cam.status = st.status;
        Dev d("cam-a");
        EXPECT_EQ(0, onvif_tds_GetDeviceInformation(&d.d, NULL, NULL));
        EXPECT_EQ(st.code, d.d.err.code);
        EXPECT_STREQ(st.text, onvif_GetErrString(&d.d));
    }
    cam.status = 200;
}

// A site relays a device's refusal with the device's own error status: the call fails with the
// device's reason, as it would on the LAN, not as if the device could not be reached.
TEST_F(P2PSoapLink, ARelayedFaultIsTheDevicesAnswer)
{
    const std::string unknown = fixtureText("2bad/device-3/device.UnknownActionFault.xml");
    const std::string refused = fixtureText("onvif-nvt/family-e/core/GetDeviceInformation.Error.xml");
    ASSERT_FALSE(unknown.empty());
    ASSERT_FALSE(refused.empty());
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    Camera cam({{"cam-f", unknown}, {"cam-r", refused}, {"cam-a", infoA}});
    ASSERT_TRUE(cam.open());
    bindChannel(site, cam);
    site->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"cam-f"},{"uuid":"cam-r"},{"uuid":"cam-a"}]})"));
    const struct Row {
        const char* uuid;
        int status;
        int wantCode;
        const char* wantText;
    } rows[] = {
        {"cam-f", 500, ONVIF_ERR_FAULT, "method name or namespace not recognized"},
        {"cam-f", 400, ONVIF_ERR_FAULT, "method name or namespace not recognized"},
        {"cam-r", 400, ONVIF_ERR_AUTH, nullptr},
        // An answer that is no fault under an error status is that status.
        {"cam-a", 500, ONVIF_ERR_SERVER, "Server error (HTTP 500)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.uuid) + " " + std::to_string(r.status));
        cam.status = r.status;
        Dev dev(r.uuid);
        EXPECT_EQ(0, onvif_tds_GetDeviceInformation(&dev.d, NULL, NULL));
        EXPECT_EQ(r.wantCode, dev.d.err.code);
        if (r.wantText) {
            EXPECT_STREQ(r.wantText, onvif_GetErrString(&dev.d));
        }
    }
    cam.status = 200;

    const struct Text {
        const char* soap;
        bool fault;
    } texts[] = {
        {"<s:Envelope><s:Body><s:Fault><s:Code/></s:Fault></s:Body></s:Envelope>", true},
        {"<Envelope><Body><Fault/></Body></Envelope>", true},
        {"<e:Envelope><e:Body>\n<env-1.x:Fault\n></e:Body></e:Envelope>", true},
        {"<s:Envelope><s:Body><tds:GetFaultLogResponse/></s:Body></s:Envelope>", false},
        {"<s:Envelope><s:Body><x:Text>Fault </x:Text></s:Body></s:Envelope>", false},
        {"<s:Envelope><s:Body><:Fault/></s:Body></s:Envelope>", false},
        {"", false},
    };
    for (const Text& t : texts)
        EXPECT_EQ(t.fault, p2pIsSoapFault(t.soap)) << t.soap;
}

TEST_F(P2PSoapLink, RepliesOutOfOrderReachTheirCallers)
{
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    Camera cam({{"cam-a", infoA}, {"cam-b", infoB}});
    ASSERT_TRUE(cam.open());
    bindChannel(site, cam);
    site->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"cam-a"},{"uuid":"cam-b"}]})"));

    cam.holding = true;
    tds_GetDeviceInformation_RES resA, resB;
    memset(&resA, 0, sizeof(resA));
    memset(&resB, 0, sizeof(resB));
    int okA = -1, okB = -1;
    std::thread a([&] {
        Dev d("cam-a", 10000);
        okA = onvif_tds_GetDeviceInformation(&d.d, NULL, &resA);
    });
    std::thread b([&] {
        Dev d("cam-b", 10000);
        okB = onvif_tds_GetDeviceInformation(&d.d, NULL, &resB);
    });
    ASSERT_TRUE(cam.waitHeld(2));
    std::vector<Camera::Seen> held = cam.takeHeld();
    ASSERT_EQ(2u, held.size());
    EXPECT_NE(held[0].rid, held[1].rid);
    cam.answer(held[1], 200);
    cam.answer(held[0], 200);
    a.join();
    b.join();
    EXPECT_EQ(1, okA);
    EXPECT_EQ(1, okB);
    EXPECT_STREQ("DCN-BF5365", resA.Model);
    EXPECT_STREQ("DS-2DE2C400IG-W-W", resB.Model);
    cam.holding = false;
}

// An answer is handed on whole or not at all: one that does not fit the caller's buffer is
// refused, never cut to it and read as if whole.
TEST_F(P2PSoapLink, AnAnswerLargerThanTheCallersBufferIsRefusedNotCut)
{
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    const std::string big = "<?xml version=\"1.0\"?><s:Envelope>" + std::string(200000, 'x') + "</s:Envelope>";
    Camera cam({{"cam-a", "HTTP/1.1 200 OK\r\nX-Junk: 1\r\n\r\n" + big}});
    ASSERT_TRUE(cam.open());
    bindChannel(site, cam);
    site->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"cam-a"}]})"));
    struct Row {
        size_t size;
        int want;
    } rows[] = {{P2P_REPLY_BUF_LEN, (int)big.size()}, {big.size() + 1, (int)big.size()},
                {big.size(), P2P_REPLY_TOO_LARGE}, {131072, P2P_REPLY_TOO_LARGE}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        std::vector<char> out(r.size, 'z');
        const int n = p2pSoapRoute("POST", "p2p://cam-a/onvif/device_service", "urn:x", "<b/>", 5000, out.data(),
                                   (int)out.size());
        ASSERT_EQ(r.want, n);
        if (n > 0) {
            EXPECT_EQ(0, memcmp(out.data(), big.data(), (size_t)n));
            EXPECT_EQ('\0', out[(size_t)n]);
        }
    }
}

TEST_F(P2PSoapLink, OnlyAnotherPeersOpenChannelCounts)
{
    auto a = std::make_shared<P2PRtcPeer>("site-a", "");
    auto b = std::make_shared<P2PRtcPeer>("site-b", "");
    Camera cam({});
    ASSERT_TRUE(cam.open());
    bindChannel(a, cam);
    a->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"a-1"},{"uuid":"a-2"}]})"));
    b->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"b-1"}]})"));
    EXPECT_TRUE(P2PRegistry::anyOtherPeerChannelOpen(b.get()));
    EXPECT_FALSE(P2PRegistry::anyOtherPeerChannelOpen(a.get()));
    EXPECT_TRUE(P2PRegistry::anyOtherPeerChannelOpen(nullptr));
    cam.link.close();
    EXPECT_FALSE(P2PRegistry::anyOtherPeerChannelOpen(b.get()));
}

// A site that names its device by the full endpoint reference: the device, whose endpoint
// reference is that very text, is asked over its link like any other.
TEST_F(P2PSoapLink, AUuidSpelledAsUrnIsAskedOverItsLink)
{
    auto site = std::make_shared<P2PRtcPeer>("site-1", "");
    Camera cam({{"urn:uuid:cam-u", infoA}});
    ASSERT_TRUE(cam.open());
    bindChannel(site, cam);
    site->onDevList(json::parse(R"({"type":"devlist","items":[{"uuid":"urn:uuid:cam-u"}]})"));
    Dev dev("urn:uuid:cam-u");
    snprintf(dev.d.probe.EndpointReference, sizeof(dev.d.probe.EndpointReference), "urn:uuid:cam-u");
    tds_GetDeviceInformation_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(&dev.d, NULL, &res)) << onvif_GetErrString(&dev.d);
    EXPECT_EQ(ONVIF_ERR_OK, dev.d.err.code);
    EXPECT_STREQ("DCN-BF5365", res.Model);
    ASSERT_EQ(1u, cam.seen().size());
    EXPECT_EQ("urn:uuid:cam-u", cam.seen()[0].uuid);
}
