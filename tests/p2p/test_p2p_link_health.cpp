// The control channel and the supervisor against a real camera site: the python3-aiortc agent
// (tests/p2p/camera_agent.py with agent_health.py) and the python3-websockets signalling server,
// both inside the test's namespace. The agent stamps what it receives with CLOCK_MONOTONIC, the
// clock std::chrono::steady_clock reads, so intervals are measured on the camera's side.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include "P2PClientSupervisor.h"
#include "P2POnvifChannel.h"
#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "P2PSignalClient.h"
#include "camera_agent_fixture.h"
#include "log_capture.h"
#include "p2p_netns.h"
#include "signal_fixture.h"

namespace {

const char kCode[] = "code-4711";

// A site of its own per test: a site's certificate is pinned at its first connection.
std::string healthSite()
{
    static std::atomic<int> n{0};
    return "site-health-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

std::vector<double> times(const std::vector<nlohmann::json>& ev)
{
    std::vector<double> t;
    for (const nlohmann::json& e : ev)
        t.push_back(e.value("t", 0.0));
    return t;
}

class LinkHealth : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(p2pHasAddress(P2P_TEST_VETH_ADDR1)) << "run through scripts/netns.sh";
        P2PRegistry::clearForTest();
        ASSERT_TRUE(server.start({}));
        site = healthSite();
        // The site keeps its certificate when the agent is started again.
        cert = "/tmp/marlune-" + site + ".pem";
        ASSERT_TRUE(startAgent());
        peer = std::make_shared<P2PRtcPeer>(site, kCode);
        peer->signalClient().setServerUrl(server.url());
        ASSERT_NE(peer->supervisor(), nullptr);
        peer->supervisor()->start();
        peer->startAsync();
    }

    void TearDown() override
    {
        if (peer) {
            auto t0 = std::chrono::steady_clock::now();
            peer->stop();
            std::weak_ptr<P2PRtcPeer> weak = peer;
            peer.reset();
            EXPECT_TRUE(waitUntil([&] { return weak.expired(); }, 10000));
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        }
        agent.stop();
        server.stop();
        P2PRegistry::clearForTest();
        unlink(cert.c_str());
    }

    virtual std::vector<std::string> agentOptions() const { return {}; }

    bool startAgent()
    {
        std::vector<std::string> args = {"--modules", "agent_health", "--cert", cert};
        for (const std::string& a : agentOptions())
            args.push_back(a);
        return agent.start(server.url(), site, kCode, args);
    }

    bool connected(int ms)
    {
        return waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, ms);
    }

    // Number of "answer" requests the workstation sent so far: one per link it brought up.
    int answersSent() const
    {
        int n = 0;
        for (const std::string& line : server.records()) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object() || !j.contains("text"))
                continue;
            nlohmann::json req = nlohmann::json::parse(j.value("text", ""), nullptr, false);
            if (req.is_object() && req.value("action", "") == "answer")
                n++;
        }
        return n;
    }

    // A command to the agent on the control channel, as the agent reads it.
    bool agentCmd(const nlohmann::json& cmd)
    {
        std::shared_ptr<rtc::DataChannel> ch = peer->getOnvifChannel();
        if (!ch || !ch->isOpen())
            return false;
        nlohmann::json msg = cmd;
        msg["type"] = "agentCmd";
        try {
            ch->send(msg.dump());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    SignalServer server;
    CameraAgent agent;
    std::string site;
    std::string cert;
    std::shared_ptr<P2PRtcPeer> peer;
};

TEST_F(LinkHealth, HeartbeatAndDeviceListKeepTheirPaceOnAHealthyLink)
{
    ASSERT_TRUE(connected(30000));
    // Three device-list requests span 20 s: the one at opening and two more 10 s apart.
    ASSERT_TRUE(waitUntil([&] { return agent.count("getDevList") >= 3; }, 40000));

    std::vector<double> dev = times(agent.events("getDevList"));
    std::vector<double> ping = times(agent.events("ping"));
    ASSERT_GE(ping.size(), 2u);
    // Both go out as the channel opens.
    EXPECT_LT(std::abs(dev[0] - ping[0]), 1.5);
    for (size_t i = 1; i < 3; i++) {
        EXPECT_GE(dev[i] - dev[i - 1], 9.5) << "request " << i;
        EXPECT_LE(dev[i] - dev[i - 1], 15.0) << "request " << i;
    }
    // A PING about every 2 s, never faster; each PONG answered with PONG_OK.
    size_t inSpan = 0;
    for (size_t i = 1; i < ping.size(); i++) {
        EXPECT_GE(ping[i] - ping[i - 1], 1.9) << "ping " << i;
        EXPECT_LE(ping[i] - ping[i - 1], 4.0) << "ping " << i;
        if (ping[i] <= dev[2])
            inSpan++;
    }
    EXPECT_GE(inSpan, 7u);
    EXPECT_LE(inSpan, 11u);
    ASSERT_TRUE(waitUntil([&] { return agent.count("pongOk") + 1 >= agent.count("pong"); }, 5000));

    // Answered PINGs keep the link: no restart, still the first answer.
    EXPECT_EQ(peer->status(), P2PPeerStatus::Connected);
    EXPECT_EQ(answersSent(), 1);
    EXPECT_EQ(agent.count("answered"), 1u);
}

TEST_F(LinkHealth, SignallingSocketClosesOnceTheChannelOpens)
{
    ASSERT_TRUE(agent.waitEvent("channelOpen", 30000));
    // The workstation's connection is the one that sent "answer"; it ends once onvifch opens.
    ASSERT_TRUE(waitUntil([&] {
        int answerConn = -1;
        for (const std::string& line : server.records()) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object())
                continue;
            nlohmann::json req = nlohmann::json::parse(j.value("text", ""), nullptr, false);
            if (req.is_object() && req.value("action", "") == "answer")
                answerConn = j.value("conn", -1);
            if (answerConn >= 0 && j.value("conn", -2) == answerConn && j.value("event", "") == "close")
                return true;
        }
        return false;
    }, 10000));
    EXPECT_FALSE(peer->signalClient().connected.load());
    EXPECT_TRUE(peer->isChannelOpen());
}

// The camera goes quiet: muted on a live connection (ICE stays up, only the heartbeat can tell)
// or killed outright (ICE notices only after about 30 s).
struct SilenceRow
{
    const char* name;
    bool kill;
};

class SilentCamera : public LinkHealth, public ::testing::WithParamInterface<SilenceRow> {};

TEST_P(SilentCamera, IsFoundByTheHeartbeatAndTheLinkComesBack)
{
    ASSERT_TRUE(connected(30000));
    ASSERT_TRUE(agent.waitEvent("pong", 5000));
    size_t from = agent.lines().size();
    auto t0 = std::chrono::steady_clock::now();
    if (GetParam().kill) {
        agent.stop(SIGKILL);
    } else {
        ASSERT_TRUE(agentCmd({{"cmd", "mute"}}));
        ASSERT_TRUE(agent.waitEvent("muted", 5000, from));
        t0 = std::chrono::steady_clock::now();
    }
    // Silence counts from the first unanswered PING: 6 s, plus up to one PING period.
    ASSERT_TRUE(waitUntil([&] { return peer->status() != P2PPeerStatus::Connected; }, 25000));
    auto found = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(found, std::chrono::seconds(12));
    EXPECT_GE(found, std::chrono::milliseconds(P2P_HEARTBEAT_DEAD_MS - 2000));

    if (GetParam().kill) {
        ASSERT_TRUE(startAgent());
    }
    // The supervisor restarts at once; a new offer is fetched and answered.
    ASSERT_TRUE(waitUntil([&] { return answersSent() >= 2; }, 30000));
    ASSERT_TRUE(connected(30000));
}

INSTANTIATE_TEST_SUITE_P(Table, SilentCamera,
                         ::testing::Values(SilenceRow{"StopsAnsweringPing", false}, SilenceRow{"Killed", true}),
                         [](const ::testing::TestParamInfo<SilenceRow>& i) { return std::string(i.param.name); });

// A camera is not required to answer PING; one that never does keeps its link.
class MuteCamera : public LinkHealth
{
protected:
    std::vector<std::string> agentOptions() const override { return {"--pong-limit", "0"}; }
};

TEST_F(MuteCamera, KeepsItsLink)
{
    ASSERT_TRUE(connected(30000));
    size_t from = agent.lines().size();
    // Five PINGs span 8 s, more than the silence that drops a camera that did answer.
    ASSERT_TRUE(waitUntil([&] { return agent.count("ping", from) >= 5; }, 20000));
    EXPECT_EQ(agent.count("pong"), 0u);
    EXPECT_EQ(peer->status(), P2PPeerStatus::Connected);
    EXPECT_EQ(answersSent(), 1);
}

// Once the first device list is in, the probe asks the first device for its capabilities and
// then its profiles over the new channel.
class ProbedCamera : public LinkHealth
{
protected:
    std::vector<std::string> agentOptions() const override
    {
        // The forward target refuses: the agent still records what it was asked.
        return {"--modules", "agent_health,agent_devlist,agent_soap", "--devices", "scripted",
                "--soap-forward", "site-cam-1=http://127.0.0.1:9/onvif/device_service"};
    }
};

TEST_F(ProbedCamera, GetsCapabilitiesThenProfilesOfTheFirstDevice)
{
    ASSERT_TRUE(connected(30000));
    ASSERT_TRUE(waitUntil([&] { return agent.count("soap") >= 2; }, 15000));
    std::vector<nlohmann::json> soap = agent.events("soap");
    EXPECT_EQ(soap[0].value("action", ""), P2P_DEVICE_SERVICE_NS "/GetCapabilities");
    EXPECT_EQ(soap[1].value("action", ""), P2P_MEDIA_SERVICE_NS "/GetProfiles");
    for (const nlohmann::json& e : soap) {
        EXPECT_EQ(e.value("uuid", ""), "site-cam-1");
        EXPECT_EQ(e.value("url", ""), "p2p://10.99.0.1:8001/onvif/device_service");
    }
    EXPECT_EQ(agent.count("soapRefused"), 0u);
}

TEST_F(LinkHealth, ChannelClosedByTheCameraWithdrawsItsDevicesAndRestarts)
{
    ASSERT_TRUE(connected(30000));
    ASSERT_TRUE(agentCmd({{"cmd", "bigText"}, {"size", 2000}, {"uuid", "dev-a"}}));
    ASSERT_TRUE(waitUntil([] { return P2PRegistry::findPeer("dev-a") != nullptr; }, 5000));
    EXPECT_EQ(P2PRegistry::copyDeviceRecords(nullptr, 0), 1);

    size_t from = agent.lines().size();
    ASSERT_TRUE(agentCmd({{"cmd", "closeControl"}}));
    ASSERT_TRUE(agent.waitEvent("channelClosed", 5000, from));
    ASSERT_TRUE(waitUntil([&] { return !peer->isChannelOpen(); }, 5000));
    EXPECT_TRUE(waitUntil([] { return P2PRegistry::copyDeviceRecords(nullptr, 0) == 0; }, 5000));
    EXPECT_EQ(P2PRegistry::findPeer("dev-a"), nullptr);
    EXPECT_NE(peer->status(), P2PPeerStatus::Connected);

    ASSERT_TRUE(waitUntil([&] { return answersSent() >= 2; }, 30000));
    ASSERT_TRUE(connected(30000));
    EXPECT_TRUE(peer->isChannelOpen());
}

// A text above the limit reaches us cut to exactly the limit, looking whole: it is dropped and
// logged, never read. The channel is ordered, so once the binary message sent after it is
// logged, the cut text was handled.
TEST_F(LinkHealth, TextCutByTheLibraryIsDroppedAndLogged)
{
    LogCapture log(LOG_LV_INFO);
    ASSERT_TRUE(connected(30000));
    ASSERT_TRUE(agentCmd({{"cmd", "bigText"}, {"size", 3000}, {"uuid", "dev-before"}}));
    ASSERT_TRUE(waitUntil([] { return P2PRegistry::findPeer("dev-before") != nullptr; }, 5000));

    ASSERT_TRUE(agentCmd({{"cmd", "bigText"}, {"size", P2P_MAX_MESSAGE_SIZE + 4096}, {"uuid", "dev-cut"}}));
    ASSERT_TRUE(agentCmd({{"cmd", "send"}, {"size", 10}}));
    ASSERT_TRUE(waitUntil([&] { return log.contains("[Client] Binary on onvifch (10 bytes)"); }, 20000));
    EXPECT_TRUE(log.contains("may be cut short; dropped"));
    EXPECT_EQ(P2PRegistry::findPeer("dev-cut"), nullptr);
    EXPECT_NE(P2PRegistry::findPeer("dev-before"), nullptr);
    EXPECT_EQ(peer->status(), P2PPeerStatus::Connected);
}

}   // namespace
