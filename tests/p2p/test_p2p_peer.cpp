// The P2P peer: its status, the offer checks and the rate meter as tables, then the whole
// answering side against a python3-aiortc camera site and the python3-websockets signalling
// server in the test's namespace (ICE runs over its veth pair: no loopback address is a host
// candidate).
#include "P2PRtcPeer.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSettings>

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include <gtest/gtest.h>

#include "P2PClientSupervisor.h"
#include "P2PSignalClient.h"
#include "SettingsStore.h"
#include "camera_agent_fixture.h"
#include "log_capture.h"
#include "missing_peer.h"
#include "p2p_netns.h"
#include "signal_fixture.h"

namespace {

// Before anything opens QSettings: the pins these tests write never reach the user's store.
char g_settingsDir[] = "/tmp/test_p2p_peer_XXXXXX";
const bool g_settingsIsolated = [] {
    if (!mkdtemp(g_settingsDir))
        abort();
    setenv("XDG_CONFIG_HOME", g_settingsDir, 1);
    setenv("XDG_DATA_HOME", g_settingsDir, 1);  // the key of protected settings
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_settingsDir, ec);
    });
    return true;
}();

std::string uniqueSite(const char* base)
{
    static std::atomic<int> n{0};
    return std::string(base) + "-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}

/* ---- tables ---- */

TEST(P2PPeerStatus, TextOfEveryValue)
{
    struct Row
    {
        int value;
        const char* text;
    } rows[] = {
        {0, "Idle"},
        {1, "No offer"},
        {2, "Connecting"},
        {3, "Waiting channel"},
        {4, "Connected"},
        {5, "Failed"},
        {6, "Verify code error"},
        {7, "Site identity changed"},
        {8, "Unknown"},
        {-1, "Unknown"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(P2PRtcPeer::statusText((P2PPeerStatus)r.value).toStdString(), r.text) << r.value;
}

const char* const kGoodSdp =
    "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=setup:actpass\r\na=ice-ufrag:Ab1x\r\na=ice-pwd:0123456789abcdef012345\r\n"
    "a=fingerprint:sha-256 AA:BB\r\n";

std::string without(const std::string& sdp, const std::string& line)
{
    std::string out = sdp;
    size_t at = out.find(line);
    if (at != std::string::npos)
        out.erase(at, line.size());
    return out;
}

TEST(P2PRemoteOffer, OnlyACompleteOfferIsValid)
{
    const std::string good = kGoodSdp;
    struct Row
    {
        const char* name;
        nlohmann::json offer;
        bool valid;
        std::string sdpOut;
    } rows[] = {
        {"complete offer", {{"type", "offer"}, {"sdp", good}}, true, good},
        {"extra members ignored", {{"type", "offer"}, {"sdp", good}, {"x", 1}}, true, good},
        {"an answer", {{"type", "answer"}, {"sdp", good}}, false, good},
        {"no type", {{"sdp", good}}, false, good},
        {"empty sdp", {{"type", "offer"}, {"sdp", ""}}, false, ""},
        {"no sdp", {{"type", "offer"}}, false, ""},
        {"no setup actpass", {{"type", "offer"}, {"sdp", without(good, "a=setup:actpass\r\n")}}, false,
         without(good, "a=setup:actpass\r\n")},
        {"no ufrag", {{"type", "offer"}, {"sdp", without(good, "a=ice-ufrag:Ab1x\r\n")}}, false,
         without(good, "a=ice-ufrag:Ab1x\r\n")},
        {"no pwd", {{"type", "offer"}, {"sdp", without(good, "a=ice-pwd:0123456789abcdef012345\r\n")}}, false,
         without(good, "a=ice-pwd:0123456789abcdef012345\r\n")},
        {"no fingerprint", {{"type", "offer"}, {"sdp", without(good, "a=fingerprint:sha-256 AA:BB\r\n")}}, false,
         without(good, "a=fingerprint:sha-256 AA:BB\r\n")},
        {"type is a number", {{"type", 1}, {"sdp", good}}, false, good},
        {"sdp is a number", {{"type", "offer"}, {"sdp", 5}}, false, ""},
        {"not an object", nlohmann::json::array({"offer", good}), false, ""},
    };
    for (const Row& r : rows) {
        std::string sdp = "left over";
        EXPECT_EQ(P2PRtcPeer::isValidRemoteOffer(r.offer, sdp), r.valid) << r.name;
        EXPECT_EQ(sdp, r.sdpOut) << r.name;
    }
}

TEST(P2PRemoteOffer, StaleBySameSdpOrSameIceUserFragment)
{
    auto peer = std::make_shared<P2PRtcPeer>(uniqueSite("stale"), "code");
    const std::string first = kGoodSdp;
    EXPECT_FALSE(peer->isLastOffer(first)) << "nothing applied yet";
    peer->setLastOffer(first);
    std::string resent = first;
    resent.replace(resent.find("o=- 1 1"), 7, "o=- 9 9");  // re-sent with a new origin line
    std::string fresh = resent;
    fresh.replace(fresh.find("Ab1x"), 4, "Zz9q");
    struct Row
    {
        const char* name;
        std::string sdp;
        bool stale;
    } rows[] = {
        {"same SDP", first, true},
        {"same ice-ufrag, other lines changed", resent, true},
        {"new ice-ufrag", fresh, false},
        {"empty", "", false},
        {"no ice-ufrag at all", "v=0\r\n", false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(peer->isLastOffer(r.sdp), r.stale) << r.name;
}

TEST(P2PRateMeter, SmoothsAndResetsItsBaselineWhenTotalsFall)
{
    // rx totals (bytes) sampled 0.5 s apart; kbit/s expected after each, worked out by hand:
    // 62500 B in 0.5 s = 1000 kbit/s; then 0.15 * sample + 0.85 * previous.
    struct Step
    {
        uint64_t rx, tx;
        bool changed;
        double kbps;
    } steps[] = {
        {62500, 100, true, 1000.0},               // first sample taken as it is
        {62500 + 125000, 200, true, 1150.0},      // 2000 kbit/s: 0.15*2000 + 0.85*1000
        {1000, 10, false, 1150.0},                // a new PeerConnection: baseline only
        {1000 + 62500, 20, true, 1127.5},         // 1000 kbit/s: 0.15*1000 + 0.85*1150
        {1000 + 62500, 5, false, 1127.5},         // sent total fell alone: baseline too
        {1000 + 62500 + 100000000, 30, true, 0.15 * P2P_STATS_MAX_KBPS + 0.85 * 1127.5},  // capped
    };
    P2PRateMeter m;
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
        EXPECT_EQ(m.update(steps[i].rx, steps[i].tx, 0.5), steps[i].changed) << i;
        EXPECT_NEAR(m.smooth, steps[i].kbps, 1e-6) << i;
    }
}

TEST(P2PMessageSize, ALimitSizedMessageMayBeCut)
{
    EXPECT_FALSE(p2pMessageMayBeCut(0));
    EXPECT_FALSE(p2pMessageMayBeCut(2 * 1024 * 1024 + 2));  // the largest RTP message
    EXPECT_FALSE(p2pMessageMayBeCut(P2P_MAX_MESSAGE_SIZE - 1));
    EXPECT_TRUE(p2pMessageMayBeCut(P2P_MAX_MESSAGE_SIZE));
}

// No relay account is built in: the TURN server is used only with host, user and password.
TEST(P2PIceConfiguration, ServersComeFromTheSettingsOnly)
{
    ASSERT_TRUE(g_settingsIsolated);
    QCoreApplication::setOrganizationName("Marlune");
    QCoreApplication::setApplicationName("DOZ");
    struct Row
    {
        const char* name;
        const char *stun, *turn, *user, *pass;
        bool wantStun, wantTurn;
    } rows[] = {
        {"nothing set", "", "", "", "", false, false},
        {"STUN only", "stun.example.test", "", "", "", true, false},
        {"TURN without account", "", "turn.example.test", "", "", false, false},
        {"TURN without password", "", "turn.example.test", "u", "", false, false},
        {"TURN without user", "", "turn.example.test", "", "p", false, false},
        {"account without host", "", "", "u", "p", false, false},
        {"both", "stun.example.test", "turn.example.test", "relay-user", "relay-pass", true, true},
    };
    // The live tests after this one must find no server to resolve.
    struct Clear
    {
        ~Clear()
        {
            setP2PStunHost("");
            setP2PTurnHost("");
            setP2PTurnUser("");
            setP2PTurnPassword("");
        }
    } clear;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setP2PStunHost(r.stun);
        setP2PTurnHost(r.turn);
        setP2PTurnUser(r.user);
        setP2PTurnPassword(r.pass);
        rtc::Configuration c = p2pIceConfiguration();
        ASSERT_EQ(c.iceServers.size(), (size_t)(r.wantStun + r.wantTurn));
        size_t i = 0;
        if (r.wantStun) {
            EXPECT_EQ(c.iceServers[i].type, rtc::IceServer::Type::Stun);
            EXPECT_EQ(c.iceServers[i].hostname, r.stun);
            EXPECT_EQ(c.iceServers[i].port, 19302);
            i++;
        }
        if (r.wantTurn) {
            EXPECT_EQ(c.iceServers[i].type, rtc::IceServer::Type::Turn);
            EXPECT_EQ(c.iceServers[i].hostname, r.turn);
            EXPECT_EQ(c.iceServers[i].port, 3478);
            EXPECT_EQ(c.iceServers[i].username, r.user);
            EXPECT_EQ(c.iceServers[i].password, r.pass);
            EXPECT_EQ(c.iceServers[i].relayType, rtc::IceServer::RelayType::TurnUdp);
        }
        ASSERT_TRUE(c.maxMessageSize.has_value());
        EXPECT_EQ(*c.maxMessageSize, (size_t)P2P_MAX_MESSAGE_SIZE);
    }
}

TEST(P2PPeerLifecycle, FreshPeerIsIdleAndAStoppedOneNeverStarts)
{
    auto peer = std::make_shared<P2PRtcPeer>(uniqueSite("idle"), "code");
    EXPECT_EQ(peer->status(), P2PPeerStatus::Idle);
    EXPECT_FALSE(peer->isRunning());
    peer->stop();
    EXPECT_TRUE(peer->isStopping());
    peer->start();
    EXPECT_FALSE(peer->isRunning()) << "start after the final stop";
    EXPECT_EQ(peer->status(), P2PPeerStatus::Idle);
}

/* ---- against the camera site ---- */

class P2PPeerLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_settingsIsolated);
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        if (!p2pHasAddress(P2P_TEST_VETH_ADDR1))
            MISSING_PEER() << "no " P2P_TEST_VETH_ADDR1 " (veth pair): run inside scripts/netns.sh";
        if (!server_.start({}))
            MISSING_PEER() << "signal_server.py did not start";
        site_ = uniqueSite("site");
        cert_ = std::string(g_settingsDir) + "/" + site_ + ".pem";
    }

    void TearDown() override
    {
        // As their owner does: a running peer's own threads keep it alive until it is stopped.
        for (auto& p : peers_) {
            if (p)
                p->stop();
            p.reset();
        }
        agent_.stop();
        server_.stop();
    }

    bool startAgent(const std::vector<std::string>& extra = {}, const std::string& cert = std::string())
    {
        std::vector<std::string> args = {"--cert", cert.empty() ? cert_ : cert};
        args.insert(args.end(), extra.begin(), extra.end());
        return agent_.start(server_.url(), site_, kCode, args);
    }

    std::shared_ptr<P2PRtcPeer> makePeer(const std::string& code = kCode)
    {
        auto peer = std::make_shared<P2PRtcPeer>(site_, code);
        peer->signalClient().setServerUrl(server_.url());
        peers_.push_back(peer);
        return peer;
    }

    static bool linkUp(const std::shared_ptr<P2PRtcPeer>& peer)
    {
        P2PPeerStatus s = peer->status();
        return s == P2PPeerStatus::WaitingChannel || s == P2PPeerStatus::Connected;
    }

    // Client requests of one action the signalling server recorded.
    std::vector<nlohmann::json> requests(const std::string& action) const
    {
        std::vector<nlohmann::json> out;
        for (const std::string& line : server_.records()) {
            nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
            if (!rec.is_object() || !rec.contains("text"))
                continue;
            nlohmann::json req = nlohmann::json::parse(rec.value("text", ""), nullptr, false);
            if (req.is_object() && req.value("action", "") == action)
                out.push_back(req);
        }
        return out;
    }

    static constexpr const char* kCode = "V-2718";
    SignalServer server_;
    CameraAgent agent_;
    std::string site_;
    std::string cert_;
    std::vector<std::shared_ptr<P2PRtcPeer>> peers_;
};

TEST_F(P2PPeerLive, AnswersTheOfferAndTheControlChannelComes)
{
    ASSERT_TRUE(startAgent()) << "camera_agent.py did not start";
    auto peer = makePeer();
    peer->start();
    peer->start();  // a second start does nothing
    ASSERT_TRUE(waitUntil([&] { return linkUp(peer); }, 20000)) << (int)peer->status();
    EXPECT_TRUE(agent_.waitEvent("channelOpen", 10000));
    ASSERT_TRUE(waitUntil([&] { return peer->getAnnouncedChannel() != nullptr; }, 10000));
    EXPECT_EQ(peer->getAnnouncedChannel()->label(), "onvifch");
    EXPECT_EQ(agent_.count("answered"), 1u);

    // One session: one offer request, one answer, and the answer as the site must get it.
    EXPECT_EQ(requests("requestOffer").size(), 1u);
    std::vector<nlohmann::json> answers = requests("answer");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value("id", ""), site_);
    nlohmann::json data = nlohmann::json::parse(answers[0].value("data", ""), nullptr, false);
    ASSERT_TRUE(data.is_object());
    EXPECT_EQ(data.value("type", ""), "answer");
    EXPECT_EQ(data.value("v_code", ""), kCode);
    std::string sdp = data.value("sdp", "");
    EXPECT_NE(sdp.find("a=candidate:"), std::string::npos) << "an answer goes out with candidates";
    EXPECT_EQ(sdp.find("a=setup:actpass"), std::string::npos);
    EXPECT_NE(sdp.find("a=setup:active"), std::string::npos);

    // The site's certificate is pinned once the connection stood.
    ASSERT_FALSE(agent_.fingerprint().empty());
    EXPECT_TRUE(waitUntil([&] {
        return getP2PPinnedFingerprint(QString::fromStdString(site_)).toStdString() == agent_.fingerprint();
    }, 5000));
    EXPECT_EQ(peer->remoteFingerprint(), agent_.fingerprint());
}

TEST_F(P2PPeerLive, RefusedVerificationCodeEndsInStatusSixWithoutRestart)
{
    ASSERT_TRUE(startAgent());
    auto peer = makePeer("wrong-code");
    peer->supervisor()->start();
    peer->start();
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::VerifyCodeError; }, 20000))
        << (int)peer->status();
    EXPECT_EQ(P2PRtcPeer::statusText(peer->status()).toStdString(), "Verify code error");
    EXPECT_TRUE(peer->isStopping());
    EXPECT_FALSE(peer->isRunning());
    EXPECT_TRUE(waitUntil([&] { return !peer->supervisor()->isRunning(); }, 5000)) << "no restarts after";
    // The status shows at once; the final stop it started may still be closing the connection.
    EXPECT_TRUE(waitUntil([&] { return peer->getPeerConnection() == nullptr; }, 5000));
    size_t answers = requests("answer").size();
    EXPECT_EQ(answers, 1u);
    peer->start();  // a final stop stays final
    EXPECT_FALSE(peer->isRunning());
    EXPECT_EQ(peer->status(), P2PPeerStatus::VerifyCodeError);
    EXPECT_EQ(agent_.count("answered"), 0u);
}

TEST_F(P2PPeerLive, ChangedSiteCertificateIsRefusedAndShown)
{
    ASSERT_TRUE(startAgent());
    {
        auto first = makePeer();
        first->start();
        ASSERT_TRUE(waitUntil([&] { return linkUp(first); }, 20000));
        ASSERT_TRUE(waitUntil([&] { return !getP2PPinnedFingerprint(QString::fromStdString(site_)).isEmpty(); }, 5000));
        first->stop();
    }
    const std::string pinned = getP2PPinnedFingerprint(QString::fromStdString(site_)).toStdString();

    // The same site id comes back with another certificate.
    LogCapture log(LOG_LV_INFO);
    size_t mark = agent_.lines().size();
    ASSERT_TRUE(startAgent({}, cert_ + ".other"));
    ASSERT_NE(agent_.fingerprint(), pinned);
    size_t answersBefore = requests("answer").size();
    auto second = makePeer();
    second->supervisor()->start();
    second->start();
    ASSERT_TRUE(waitUntil([&] { return second->status() == P2PPeerStatus::FingerprintChanged; }, 20000))
        << (int)second->status();
    EXPECT_TRUE(second->isFingerprintRefused());
    EXPECT_FALSE(second->isRunning());
    EXPECT_EQ(second->getPeerConnection(), nullptr) << "no connection is made with it";
    EXPECT_EQ(requests("answer").size(), answersBefore) << "no answer is sent to it";
    EXPECT_EQ(agent_.count("answered", mark), 0u);
    EXPECT_TRUE(log.contains("DTLS fingerprint changed"));
    EXPECT_EQ(getP2PPinnedFingerprint(QString::fromStdString(site_)).toStdString(), pinned) << "the pin stays";
}

// A connected site comes back with another certificate: the refused link keeps no figures of
// the one before, which the remote access window would go on showing. The round-trip figure is
// in whole milliseconds and moves an eighth of the way to each new measure: over the veth pair
// (well under a millisecond) it stays 0, "none", for many seconds. So the site answers as over
// a long link, and the figure has to show that link.
TEST_F(P2PPeerLive, ASiteRefusedForItsCertificateShowsNoOldFigures)
{
    const int kLinkDelayMs = 20;
    ASSERT_TRUE(startAgent({"--link-delay-ms", std::to_string(kLinkDelayMs)}));
    auto peer = makePeer();
    peer->supervisor()->start();
    peer->startAsync();
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
    peer->getOnvifChannel()->send(std::string("{\"cmd\":\"send\",\"size\":262144,\"type\":\"agentCmd\"}"));
    ASSERT_TRUE(waitUntil([&] { return peer->rttMs() >= kLinkDelayMs && peer->rxKbps() > 0.0; }, 10000))
        << peer->rttMs() << " " << peer->rxKbps();

    agent_.stop(SIGKILL);
    ASSERT_TRUE(startAgent({}, cert_ + ".other"));
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::FingerprintChanged; }, 45000))
        << (int)peer->status();
    EXPECT_EQ(0.0, peer->rttMs());
    EXPECT_EQ(0.0, peer->rxKbps());
}

TEST_F(P2PPeerLive, ReSentOfferAlreadyAnsweredIsIgnored)
{
    // The server keeps serving the answered offer and the site publishes no new one.
    server_.stop();
    ASSERT_TRUE(server_.start({"--fault", "keep-offer"}));
    ASSERT_TRUE(startAgent({"--reoffer", "never"}));
    LogCapture log(LOG_LV_INFO);
    auto peer = makePeer();
    peer->start();
    ASSERT_TRUE(waitUntil([&] { return linkUp(peer); }, 20000));
    ASSERT_EQ(requests("answer").size(), 1u);

    // A new session finds only the offer it already answered.
    peer->stopP2PSession(false);
    peer->start();
    ASSERT_TRUE(waitUntil([&] { return log.contains("No fresh offer received; stale offer was ignored."); }, 20000));
    EXPECT_EQ(requests("answer").size(), 1u) << "the re-sent offer got no second answer";
    EXPECT_EQ(agent_.count("answered"), 1u);
    EXPECT_EQ(agent_.count("answerIgnored"), 0u);
    EXPECT_EQ(peer->getPeerConnection(), nullptr);
    EXPECT_EQ(peer->status(), P2PPeerStatus::Idle);
}

TEST_F(P2PPeerLive, RestartsAfterTheSiteClosesAndAfterItIsKilled)
{
    ASSERT_TRUE(startAgent());
    auto peer = makePeer();
    peer->supervisor()->start();
    peer->startAsync();
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000))
        << (int)peer->status();
    auto firstPc = peer->getPeerConnection();

    // A graceful close: the supervisor restarts the link on a fresh offer.
    size_t mark = agent_.lines().size();
    ASSERT_TRUE(peer->getOnvifChannel());
    peer->getOnvifChannel()->send(std::string("{\"cmd\":\"close\",\"type\":\"agentCmd\"}"));
    ASSERT_TRUE(agent_.waitEvent("answered", 30000, mark)) << "no new answer after the close";
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
    auto secondPc = peer->getPeerConnection();
    EXPECT_NE(secondPc, firstPc);
    firstPc.reset();

    // The site vanishes without a word and comes back: the link is found dead and restarted.
    agent_.stop(SIGKILL);
    mark = agent_.lines().size();
    ASSERT_TRUE(startAgent());
    ASSERT_TRUE(agent_.waitEvent("answered", 45000, mark)) << "the restarted site got no answer";
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
    EXPECT_NE(peer->getPeerConnection(), secondPc);
    EXPECT_TRUE(peer->hadConnection());
    peer->stop();
}

TEST_F(P2PPeerLive, StatisticsFollowTheLinkAndRestartKeepsThemSane)
{
    ASSERT_TRUE(startAgent());
    auto peer = makePeer();
    peer->start();
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
    peer->getOnvifChannel()->send(std::string("{\"cmd\":\"send\",\"size\":1048576,\"type\":\"agentCmd\"}"));
    EXPECT_TRUE(waitUntil([&] { return peer->rxKbps() > 100.0; }, 10000)) << peer->rxKbps();
    EXPECT_LT(peer->rxKbps(), P2P_STATS_MAX_KBPS);

    // The new PeerConnection counts from zero: its first sample only moves the baseline, so
    // the rate stays what it was instead of jumping to the cap.
    peer->restart();
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
    double before = peer->rxKbps();
    ASSERT_TRUE(waitUntil([&] { return peer->rxKbps() != before; }, 10000)) << "no sample on the new link";
    EXPECT_LT(peer->rxKbps(), 0.15 * P2P_STATS_MAX_KBPS);
}

TEST_F(P2PPeerLive, LargeMessageArrivesWholeOrIsKnownCut)
{
    ASSERT_TRUE(startAgent());
    auto peer = makePeer();
    peer->start();
    ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
    std::shared_ptr<rtc::DataChannel> ch = peer->getOnvifChannel();
    ASSERT_TRUE(ch);

    std::mutex m;
    std::vector<std::vector<std::byte>> got;
    ch->onMessage([&](rtc::message_variant msg) {
        if (auto* b = std::get_if<rtc::binary>(&msg)) {
            std::lock_guard<std::mutex> lk(m);
            got.push_back(*b);
        }
    });
    auto received = [&] {
        std::lock_guard<std::mutex> lk(m);
        return got.size();
    };
    auto declared = [](const std::vector<std::byte>& b) {
        return ((size_t)b[0] << 24 | (size_t)b[1] << 16 | (size_t)b[2] << 8 | (size_t)b[3]) + 4;
    };

    struct Row
    {
        size_t size;
        bool whole;
    } rows[] = {{1024 * 1024, true}, {P2P_MAX_MESSAGE_SIZE + 1024 * 1024, false}};
    for (const Row& r : rows) {
        size_t before = received();
        ch->send("{\"cmd\":\"send\",\"size\":" + std::to_string(r.size) + ",\"type\":\"agentCmd\"}");
        ASSERT_TRUE(waitUntil([&] { return received() > before; }, 30000)) << r.size;
        std::vector<std::byte> b;
        {
            std::lock_guard<std::mutex> lk(m);
            b = got.back();
        }
        ASSERT_GE(b.size(), 4u);
        EXPECT_EQ(declared(b), r.size) << "the site's own length field";
        EXPECT_EQ(b.size() == r.size, r.whole) << r.size;
        EXPECT_EQ(p2pMessageMayBeCut(b.size()), !r.whole) << "a cut message is recognised by its size";
        if (r.whole) {
            bool same = true;
            for (size_t i = 4; i < b.size() && same; i++)
                same = (unsigned)b[i] == (i - 4) % 251;
            EXPECT_TRUE(same) << "every byte in order";
        }
    }
    ch->resetCallbacks();
}

// An offer whose answer the server never accepts (here: no camera site behind it) is given up
// after its time-out, and the supervisor fetches a fresh one, instead of the peer waiting on it
// for good.
TEST_F(P2PPeerLive, OfferWhoseAnswerIsNeverAcceptedIsGivenUp)
{
    const std::string fp = "sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
                           "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
    const std::string sdp = "v=0\r\no=- 4242 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
                            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
                            "a=mid:0\r\na=sctp-port:5000\r\na=setup:actpass\r\na=ice-ufrag:gone\r\n"
                            "a=ice-pwd:0123456789abcdef01234567\r\na=fingerprint:" + fp + "\r\n";
    const std::string offer = nlohmann::json({{"sdp", sdp}, {"type", "offer"}}).dump();
    server_.stop();
    ASSERT_TRUE(server_.start({"--offer", site_ + ":" + offer, "--fault", "keep-offer"}));
    LogCapture log(LOG_LV_INFO);
    auto peer = makePeer();
    peer->start();
    ASSERT_TRUE(waitUntil([&] { return !requests("answer").empty(); }, 20000)) << "the offer was answered";
    EXPECT_TRUE(peer->isOfferReceived());
    EXPECT_FALSE(peer->answerState().sent) << "\"Device not found\" is no acceptance";
    ASSERT_TRUE(waitUntil([&] { return log.contains("No answer accepted within"); },
                          P2P_ANSWER_ACCEPT_TIMEOUT_MS + 10000));
    EXPECT_FALSE(peer->isOfferReceived()) << "the offer is given up";
    EXPECT_EQ(peer->status(), P2PPeerStatus::NoOffer);
    peer->stop();
}

TEST_F(P2PPeerLive, StopWhileASignallingRequestWaitsReturnsPromptly)
{
    server_.stop();
    ASSERT_TRUE(server_.start({"--fault", "silent"}));
    auto peer = makePeer();
    peer->start();
    ASSERT_TRUE(waitUntil([&] { return !requests("requestOffer").empty(); }, 10000));
    auto t0 = std::chrono::steady_clock::now();
    peer->stop();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, P2P_SIGNAL_REPLY_TIMEOUT_MS) << "the stop did not end the wait for the reply";
    EXPECT_FALSE(peer->isRunning());
}

// Teardown in every phase of a link, again and again: no hang, no leak, no callback on a gone
// peer (run under ASan by the sanitizer tree). A peer without a supervisor is torn down by its
// destructor; one with a supervisor by its final stop, as its owner does.
TEST_F(P2PPeerLive, TeardownInEveryPhaseRepeated)
{
    ASSERT_TRUE(startAgent());
    const int kRounds = 12;
    for (int i = 0; i < kRounds; i++) {
        SCOPED_TRACE(i);
        auto peer = std::make_shared<P2PRtcPeer>(site_, kCode);
        peer->signalClient().setServerUrl(server_.url());
        if (i % 4 >= 2)
            peer->supervisor()->start();
        peer->start();
        switch (i % 4) {
        case 0:  // while the session fetches the offer
            break;
        case 1:  // once a PeerConnection exists, perhaps mid-handshake
            ASSERT_TRUE(waitUntil([&] { return peer->getPeerConnection() != nullptr; }, 20000));
            break;
        case 2:  // with the control channel open and the heartbeat running
            ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
            peer->stop();
            break;
        case 3:  // a restart, then the final stop from the supervisor's own thread
            ASSERT_TRUE(waitUntil([&] { return peer->status() == P2PPeerStatus::Connected; }, 20000));
            peer->restart();
            peer->stopAsync();
            ASSERT_TRUE(waitUntil([&] { return peer->isStopping() && !peer->isRunning(); }, 10000));
            break;
        }
        std::weak_ptr<P2PRtcPeer> weak = peer;
        peer.reset();
        EXPECT_TRUE(waitUntil([&] { return weak.expired(); }, 10000)) << "a thread kept the peer alive";
    }
}

} // namespace
