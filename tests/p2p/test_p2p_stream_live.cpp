// A stream over a real link: the peer against the python3-aiortc camera site (agent_rtsp.py),
// which opens "rtspch" followed by the stream URL's MD5 on "openStream" and sends a clip
// GStreamer wrote, as CONFIG and fragmented RTP. The player must decode every picture.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>

#include <openssl/evp.h>
#include <rtc/rtc.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "P2PRtspClientBridge.h"
#include "P2PSignalClient.h"
#include "RtspPlayer.h"
#include "camera_agent_fixture.h"
#include "log_capture.h"
#include "missing_peer.h"
#include "p2p_netns.h"
#include "p2p_ui_app.h"
#include "signal_fixture.h"
#include "video_render.h"

namespace {

// Before anything opens QSettings: the fingerprints the peer pins stay in a folder of the test.
char g_streamSettingsDir[] = "/tmp/test_p2p_stream_XXXXXX";
const bool g_streamSettingsIsolated = [] {
    if (!mkdtemp(g_streamSettingsDir))
        abort();
    setenv("XDG_CONFIG_HOME", g_streamSettingsDir, 1);
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_streamSettingsDir, ec);
    });
    return true;
}();

#define LINK_WAIT_MS 30000
#define STREAM_WAIT_MS 90000

// A site id per link: the peer pins each site's DTLS fingerprint, and every agent run has a new one.
std::string uniqueStreamSite()
{
    static std::atomic<int> n{0};
    return "site-rtsp-" + std::to_string(getpid()) + "-" + std::to_string(n++);
}
const char* const kCode = "R-3141";
const std::string kUrl = "rtsp://p2p://10.99.0.2:80/stream1/";

std::string md5Hex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr);
    std::string out;
    char hex[3];
    for (unsigned int i = 0; i < n; i++) {
        snprintf(hex, sizeof(hex), "%02x", md[i]);
        out += hex;
    }
    return out;
}

std::shared_ptr<CRtspPlayer> makePlayer()
{
    auto p = std::make_shared<CRtspPlayer>();
    p->setRenderFactory([](uintptr_t window, int w, int h) -> CVideoRender* {
        CNullVideoRender* r = new CNullVideoRender();
        r->init(window, w, h, 2);
        return r;
    });
    EXPECT_TRUE(p->open(QString::fromStdString(kUrl), 0));
    return p;
}

class P2PStreamLive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_streamSettingsIsolated);
        p2pUiApplication();
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        if (!p2pHasAddress(P2P_TEST_VETH_ADDR1))
            MISSING_PEER() << "no " P2P_TEST_VETH_ADDR1 " (veth pair): run inside scripts/netns.sh";
        if (!server.start({}))
            MISSING_PEER() << "signal_server.py did not start";
    }
    void TearDown() override
    {
        if (peer)
            peer->stop();
        peer.reset();
        agent.stop();
        server.stop();
    }

    // The site with the clip's options, then the peer up to an open control channel.
    void link(const std::vector<std::string>& clip)
    {
        const std::string site = uniqueStreamSite();
        ASSERT_TRUE(agent.start(server.url(), site, kCode, clip)) << "camera_agent.py did not start";
        peer = std::make_shared<P2PRtcPeer>(site, kCode);
        peer->signalClient().setServerUrl(server.url());
        peer->start();
        ASSERT_TRUE(waitUntil([&] {
            std::shared_ptr<rtc::DataChannel> ch = peer->getAnnouncedChannel();
            return ch && ch->isOpen();
        }, LINK_WAIT_MS)) << (int)peer->status();
    }

    std::string label() const
    {
        std::vector<nlohmann::json> ev = agent.events("streamOpen");
        return ev.empty() ? std::string() : ev.back().value("label", "");
    }

    SignalServer server;
    CameraAgent agent;
    std::shared_ptr<P2PRtcPeer> peer;
};

// The tile's order on close, however a case ends: its stream is stopped before its player goes
// (a channel the site opens for a pending player would otherwise feed a freed one).
struct StopsBeforeThePlayerGoes
{
    std::shared_ptr<P2PRtcPeer> peer;
    ~StopsBeforeThePlayerGoes()
    {
        if (peer)
            peer->stopRtspBridge(kUrl);
    }
};

TEST_F(P2PStreamLive, PlayerDecodesEveryPictureAndClosingEndsTheChannel)
{
    ASSERT_NO_FATAL_FAILURE(link({"--stream-frames", "45", "--stream-fragment", "700"}));
    std::shared_ptr<CRtspPlayer> player = makePlayer();
    StopsBeforeThePlayerGoes stops{peer};
    LogCapture cap(LOG_LV_INFO);
    ASSERT_TRUE(peer->attachPlayer(kUrl, player.get()));
    ASSERT_TRUE(agent.waitEvent("streamSent", STREAM_WAIT_MS));
    const nlohmann::json sent = agent.events("streamSent").back();
    EXPECT_GT(sent.value("messages", 0), sent.value("packets", 0)) << "packets went in several fragments";
    EXPECT_TRUE(waitUntil([&] { return player->framesDecoded() >= 45; }, STREAM_WAIT_MS))
        << player->framesDecoded();
    EXPECT_EQ(player->framesDecoded(), 45u) << "each picture of the clip once";
    EXPECT_TRUE(player->isRecordReady()) << "the CONFIG's parameter sets reached the player";

    // The label the site opened is "rtspch" and the URL's MD5 (the site computes it in Python).
    EXPECT_EQ(label(), "rtspch" + md5Hex(kUrl));
    EXPECT_TRUE(cap.contains("[P2P-RTSP] Player successfully attached."));
    std::shared_ptr<P2PRtspClientBridge> bridge = peer->getRtspBridgeForToken(label());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->queueDrops(), 0u);
    EXPECT_EQ(bridge->token(), kUrl);

    EXPECT_FALSE(peer->attachPlayer(kUrl, player.get())) << "the stream runs";
    EXPECT_TRUE(cap.contains("[P2P-RTSP] Stream is already running."));

    const size_t from = agent.lines().size();
    peer->sendCloseStream(kUrl);
    peer->stopRtspBridge(kUrl);
    // Our stop and the site's answer to closeStream (it closes the channel) race to end the
    // bridge: either way it is off the peer once the stop returns, and closed once.
    EXPECT_FALSE(peer->getRtspBridgeForToken(label()));
    EXPECT_EQ(peer->streamState(kUrl, nullptr), P2P_STREAM_NONE);
    EXPECT_TRUE(waitUntil([&] { return bridge->isClosed(); }, LINK_WAIT_MS));
    EXPECT_TRUE(cap.contains("Sent closeStream (hash=" + label().substr(6) + " label=" + label() + ")"));
    ASSERT_TRUE(agent.waitEvent("streamClosed", LINK_WAIT_MS, from));
    EXPECT_EQ(agent.events("streamClosed", from).front().value("by", ""), "client");

    // A later attachment starts a new stream; stopped from our side alone, it says so.
    const size_t again = agent.lines().size();
    EXPECT_TRUE(peer->attachPlayer(kUrl, player.get()));
    EXPECT_TRUE(agent.waitEvent("streamOpen", LINK_WAIT_MS, again));
    ASSERT_TRUE(waitUntil([&] { return peer->getRtspBridgeForToken(label()) != nullptr; }, LINK_WAIT_MS));
    peer->stopRtspBridge(kUrl);
    EXPECT_TRUE(cap.contains("Stopping RTSP bridge '" + label() + "'"));
    EXPECT_EQ(peer->streamState(kUrl, nullptr), P2P_STREAM_NONE);
}

// The site closing a stream channel by itself: the bridge is closed and a later attachment
// starts a new stream.
TEST_F(P2PStreamLive, SiteClosingTheChannelEndsTheBridge)
{
    ASSERT_NO_FATAL_FAILURE(link({"--stream-frames", "60", "--stream-realtime", "--stream-loop"}));
    std::shared_ptr<CRtspPlayer> player = makePlayer();
    StopsBeforeThePlayerGoes stops{peer};
    ASSERT_TRUE(peer->attachPlayer(kUrl, player.get()));
    ASSERT_TRUE(waitUntil([&] { return player->framesDecoded() >= 5; }, STREAM_WAIT_MS));
    std::shared_ptr<P2PRtspClientBridge> bridge = peer->getRtspBridgeForToken(label());
    ASSERT_TRUE(bridge);
    std::shared_ptr<rtc::DataChannel> control = peer->getAnnouncedChannel();
    ASSERT_TRUE(control);
    control->send("{\"cmd\":\"closeStreamChannel\",\"label\":\"" + label() + "\",\"type\":\"agentCmd\"}");
    EXPECT_TRUE(waitUntil([&] { return bridge->isClosed(); }, LINK_WAIT_MS));
    const uint32_t decoded = player->framesDecoded();
    const size_t from = agent.lines().size();
    EXPECT_TRUE(peer->attachPlayer(kUrl, player.get())) << "the stream no longer runs";
    EXPECT_TRUE(agent.waitEvent("streamOpen", LINK_WAIT_MS, from));
    EXPECT_TRUE(waitUntil([&] { return player->framesDecoded() > decoded; }, STREAM_WAIT_MS));
    peer->stopRtspBridge(kUrl);
}

// 6 Mbit/s of 720p noise at the clip's own pace: every picture arrives and nothing is dropped.
TEST_F(P2PStreamLive, SixMegabitStreamKeepsUp)
{
    ASSERT_NO_FATAL_FAILURE(link({"--stream-frames", "90", "--stream-size", "1280x720", "--stream-kbps", "6000", "--stream-pattern", "snow",
          "--stream-realtime"}));
    std::shared_ptr<CRtspPlayer> player = makePlayer();
    StopsBeforeThePlayerGoes stops{peer};
    ASSERT_TRUE(peer->attachPlayer(kUrl, player.get()));
    ASSERT_TRUE(agent.waitEvent("streamSent", STREAM_WAIT_MS));
    const nlohmann::json sent = agent.events("streamSent").back();
    const double mbps = sent.value("bytes", 0) * 8.0 / 1e6 / sent.value("seconds", 1.0);
    EXPECT_GT(mbps, 5.0) << "the site really sent a 6 Mbit/s stream";
    EXPECT_TRUE(waitUntil([&] { return player->framesDecoded() >= 90; }, STREAM_WAIT_MS))
        << player->framesDecoded();
    EXPECT_EQ(player->framesDecoded(), 90u);
    std::shared_ptr<P2PRtspClientBridge> bridge = peer->getRtspBridgeForToken(label());
    ASSERT_TRUE(bridge);
    EXPECT_EQ(bridge->queueDrops(), 0u);
}

// The tile's close mid-stream: bridge stopped, then the player freed at once while the site
// keeps sending (ASan sees any late use of it).
TEST_F(P2PStreamLive, ClosingMidStreamIsClean)
{
    ASSERT_NO_FATAL_FAILURE(link({"--stream-frames", "60", "--stream-realtime", "--stream-loop"}));
    for (int round = 0; round < 3; round++) {
        std::shared_ptr<CRtspPlayer> player = makePlayer();
        const size_t from = agent.lines().size();
        ASSERT_TRUE(peer->attachPlayer(kUrl, player.get()));
        ASSERT_TRUE(waitUntil([&] { return player->framesDecoded() >= 10; }, STREAM_WAIT_MS)) << round;
        peer->sendCloseStream(kUrl);
        peer->stopRtspBridge(kUrl);
        player.reset();
        ASSERT_TRUE(agent.waitEvent("streamClosed", LINK_WAIT_MS, from)) << round;
        EXPECT_EQ(agent.events("streamClosed", from).front().value("by", ""), "client");
    }
}

}  // namespace
