// A P2P tile on a real X server: the address resolves to a P2P device, the tile's RTSP player is
// attached to a peer whose stream bridge is fed, as a camera site would, with CONFIG and
// fragmented RTP of a clip GStreamer wrote; the picture must show on screen. Closing the tile
// mid-stream stops the bridge before the player goes.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../app/device_test_support.h"
#include "../p2p/camera_agent_fixture.h"
#include "../p2p/p2p_netns.h"
#include "../p2p/signal_fixture.h"
#include "P2PRegistry.h"
#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "P2PSignalClient.h"
#include "P2PRtspClientBridge.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "liveview_test_support.h"
#include "log_capture.h"
#include "missing_peer.h"

namespace {

#define SCREEN_WAIT_MS 20000
#define CLIP_FPS 30

// Reads only the environment, so it can be asked before an application exists; SetUpTestSuite
// relies on that. Both conditions must hold: a DISPLAY alone with another Qt platform plugin would
// draw nothing on the X screen the tests grab.
bool onX11()
{
    const char* qpa = getenv("QT_QPA_PLATFORM");
    return getenv("DISPLAY") != nullptr && qpa != nullptr && strcmp(qpa, "xcb") == 0;
}

// Both parts come from writeClip: packets are whole RTP packets without their length prefix,
// config is SPS then PPS, each behind a start code. An empty packets vector stands for any
// failure.
struct Clip {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> config;
};

// SMPTE bars from GStreamer as RTP packets (RFC 4571 framing in the file), SPS and PPS apart
// (sent alone or in STAP-A packets).
Clip writeClip(const QString& dir)
{
    Clip c;
    const std::string path = (dir + "/clip.rtp").toStdString();
    // 90 pictures at 30 a second make a 3 s clip. The mtu of 3000 allows packets larger than the
    // feeder's 1000-byte parts, so fragmentation gets exercised. The frame rate here must agree
    // with CLIP_FPS, which paces the sending.
    const std::string cmd =
        "gst-launch-1.0 -q videotestsrc num-buffers=90 pattern=smpte ! video/x-raw,format=I420,width=320,height=240,"
        "framerate=30/1 ! x264enc tune=zerolatency key-int-max=15 ! rtph264pay config-interval=1 mtu=3000 "
        "! rtpstreampay ! filesink location=" + path + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0)
        return c;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Each packet follows a two-byte big-endian length: 0x05 0xDC announces 1500 bytes. A length
    // that runs past the end of the file stops the loop and keeps the packets read so far.
    for (size_t i = 0; i + 2 <= all.size();) {
        size_t n = ((size_t)all[i] << 8) | all[i + 1];
        if (i + 2 + n > all.size())
            break;
        c.packets.emplace_back(all.begin() + i + 2, all.begin() + i + 2 + n);
        i += 2 + n;
    }
    std::vector<uint8_t> sps, pps;
    for (const auto& p : c.packets) {
        // 12 bytes of fixed RTP header plus at least one byte of payload. The offsets below hold
        // for packets without CSRC entries or a header extension.
        if (p.size() < 13)
            continue;
        // The low five bits of the first payload byte are the H.264 NAL type: 7 is SPS, 8 is PPS,
        // 24 is STAP-A. The first of each kind is kept, later repeats are ignored.
        const int single = p[12] & 0x1f;
        if (single == 7 && sps.empty())
            sps.assign(p.begin() + 12, p.end());
        if (single == 8 && pps.empty())
            pps.assign(p.begin() + 12, p.end());
        if (single != 24)
            continue;
        // Byte 12 is the STAP-A header, so the units start at 13, each a two-byte size followed by
        // the NAL unit itself.
        for (size_t i = 13; i + 2 <= p.size();) {
            size_t n = ((size_t)p[i] << 8) | p[i + 1];
            if (i + 2 + n > p.size())
                break;
            int type = p[i + 2] & 0x1f;
            if (type == 7 && sps.empty())
                sps.assign(p.begin() + i + 2, p.begin() + i + 2 + n);
            if (type == 8 && pps.empty())
                pps.assign(p.begin() + i + 2, p.begin() + i + 2 + n);
            i += 2 + n;
        }
    }
    // Drops the packets too, so the caller's one check for empty packets also covers a clip
    // without parameter sets.
    if (sps.empty() || pps.empty())
        return Clip();
    const uint8_t sc[] = {0, 0, 0, 1};
    c.config.insert(c.config.end(), sc, sc + 4);
    c.config.insert(c.config.end(), sps.begin(), sps.end());
    c.config.insert(c.config.end(), sc, sc + 4);
    c.config.insert(c.config.end(), pps.begin(), pps.end());
    return c;
}

// A peer whose stream channel is this process: attaching starts a bridge and a feeder that sends
// the clip as the camera site does, one picture's packets every 1/30 s, over and over.
class BridgePeer : public FakePeer
{
public:
    explicit BridgePeer(const Clip& clip) : m_clip(clip) {}
    // The thread must be joined before the members go: it reads m_clip and bridge, and destroying
    // a joinable std::thread terminates the program.
    ~BridgePeer() override { stopFeed(); }

    bool attachPlayer(const QString& url, void* player) override
    {
        CRtspPlayer* rtsp = qobject_cast<CRtspPlayer*>(static_cast<CVideoPlayer*>(player));
        // Refuses any player that is not a CRtspPlayer, and any second attachment: stopRtspBridge
        // closes the bridge but keeps the pointer, so one BridgePeer serves one attachment in its
        // lifetime.
        if (!rtsp || bridge)
            return false;
        attachedUrl = url;
        bridge = std::make_shared<P2PRtspClientBridge>(nullptr, url.toStdString());
        bridge->attachPlayer(rtsp);
        // Set before the thread starts, as feed() leaves its loop as soon as it reads false. The
        // bridge has to exist by then too, since send() uses it without a check.
        m_run = true;
        m_feeder = std::thread([this] { feed(); });
        return true;
    }
    void stopRtspBridge(const QString& url) override
    {
        FakePeer::stopRtspBridge(url);
        // Closed before the join, so the feeder may still hand over a message to a closed bridge
        // until it sees m_run cleared. The pointer stays set for that reason, and for the test to
        // ask isClosed() afterwards.
        if (bridge)
            bridge->close();
        stopFeed();
    }

    std::shared_ptr<P2PRtspClientBridge> bridge;
    std::atomic<uint64_t> sent{0};

private:
    void send(const std::vector<uint8_t>& m) { bridge->onBinaryMessage(m.data(), m.size()); }
    void feed()
    {
        // The parameter sets go out once, ahead of the first RTP packet.
        std::vector<uint8_t> config = {P2P_RTSP_KIND_CONFIG, 1};
        config.insert(config.end(), m_clip.config.begin(), m_clip.config.end());
        send(config);
        // The due time advances by a fixed 33333 µs a picture instead of counting from each
        // wake-up, so late wake-ups do not add up to a slower stream.
        auto due = std::chrono::steady_clock::now();
        while (m_run) {
            // Every round sends the same bytes again, so RTP sequence numbers and timestamps jump
            // back at the start of each one.
            for (const auto& p : m_clip.packets) {
                if (!m_run)
                    return;
                // Fragments of at most 1000 bytes, as a camera site cuts a large packet.
                const size_t part = 1000, count = (p.size() + part - 1) / part;
                // A 2500-byte packet gives count 3, with parts at 0, 1000 and 2000 of 1000, 1000
                // and 500 bytes.
                for (size_t i = 0; i < count; i++) {
                    const size_t off = i * part, n = std::min(part, p.size() - off);
                    const uint32_t total = (uint32_t)p.size();
                    // Ten header bytes, numbers big-endian: kind, a 1, count and index in 16 bits
                    // each, then the whole packet's size in 32. For 2500 bytes the last four are
                    // 0, 0, 9, 196.
                    std::vector<uint8_t> m = {P2P_RTSP_KIND_RTP, 1, (uint8_t)(count >> 8), (uint8_t)count,
                                              (uint8_t)(i >> 8), (uint8_t)i, (uint8_t)(total >> 24),
                                              (uint8_t)(total >> 16), (uint8_t)(total >> 8), (uint8_t)total};
                    m.insert(m.end(), p.begin() + off, p.begin() + off + n);
                    send(m);
                }
                sent++;
                if (p[1] & 0x80) {   // marker: the picture's last packet; the site's own pace
                    due += std::chrono::microseconds(1000000 / CLIP_FPS);
                    std::this_thread::sleep_until(due);
                }
            }
        }
    }
    void stopFeed()
    {
        // Cleared before the join, or the feeder would loop for ever. It is looked at before each
        // packet, so the join waits for about one picture interval at most. Calling this again, or
        // with no feeder started, does nothing.
        m_run = false;
        if (m_feeder.joinable())
            m_feeder.join();
    }

    Clip m_clip;
    std::atomic<bool> m_run{false};
    std::thread m_feeder;
};

// The bounds leave room for what encoding and colour conversion change. The other bright bars
// fail: white and yellow on red, cyan on blue.
bool isGreen(const QColor& c)
{
    return c.red() < 80 && c.green() > 170 && c.blue() < 80;
}

class TileP2PScreen : public ::testing::Test, public LiveviewFixture
{
protected:
    static void SetUpTestSuite()
    {
        if (onX11())
            testApplication();
    }
    void SetUp() override
    {
        if (!onX11())
            MISSING_PEER() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb";
        // BridgePeer accepts nothing but a CRtspPlayer, so the tile needs real players here.
        installRtspPlayerFactory();
    }
};

TEST_F(TileP2PScreen, P2PDevicePlaysInATileAndClosesMidStream)
{
    QTemporaryDir tmp;
    Clip clip = writeClip(tmp.path());
    ASSERT_FALSE(clip.packets.empty()) << "GStreamer wrote no clip (gstreamer1.0-plugins-ugly for x264enc)";

    // Registry and peer are declared before the tile and so outlive it, even when an assertion
    // leaves the test early.
    FakeP2PRegistry reg;
    P2PDeviceInfo& rec = reg.addInfo("uuid-cam", "Gate", 0, 1, "rtsp://p2p://uuid-cam/stream1/");
    snprintf(rec.xaddr, sizeof(rec.xaddr), "p2p://uuid-cam/onvif/device_service");
    auto peer = std::make_shared<BridgePeer>(clip);
    reg.peers["uuid-cam"] = peer;

    LogCapture cap(LOG_LV_INFO);
    VideoWidget tile;
    // 4:3 like the 320x240 clip.
    tile.resize(480, 360);
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    // The last argument names the device by its uuid, which decides the record. The slash after
    // stream1 is needed: an address without one after its token does not resolve.
    tile.playUrl("rtsp://p2p://uuid-cam/stream1/", "", "", "p2p://uuid-cam", 0);

    // SMPTE bars: the centre column is the green bar.
    QImage shot;
    QDeadlineTimer deadline(SCREEN_WAIT_MS);
    bool shown = false;
    while (!shown && !deadline.hasExpired()) {
        // Runs the event loop, without which the queued attachment and the painting would not
        // happen.
        QTest::qWait(100);
        // Window 0 is the whole screen, so this sees what is really displayed, and pixels are
        // addressed in global coordinates.
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QPoint c = tile.surface()->mapToGlobal(tile.surface()->rect().center());
        // The status text must be gone as well. On a 480x360 picture the seven bars are about 69
        // pixels wide, so x = 240 falls in the fourth, green one; the second point, 40 pixels
        // higher, rules out a stray match.
        shown = tile.surface()->text().isEmpty() && isGreen(shot.pixelColor(c)) &&
                isGreen(shot.pixelColor(c + QPoint(0, -40)));
    }
    // Saved before the assertion, so a failed run leaves its picture behind.
    const QByteArray dir = qgetenv("MARLUNE_SCREENSHOT_DIR");
    const QString path = QDir(dir.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(dir)).filePath("p2p_tile.png");
    shot.copy(QRect(tile.mapToGlobal(QPoint(0, 0)), tile.size())).save(path);
    ASSERT_TRUE(shown) << "text '" << tile.surface()->text().toStdString() << "', screenshot " << path.toStdString();
    ASSERT_TRUE(peer->bridge);
    EXPECT_EQ(peer->bridge->queueDrops(), 0u);
    EXPECT_GT(peer->bridge->packetsDelivered(), 0u);

    // Closing mid-stream: the bridge is closed (no delivery left) before the player is freed.
    tile.slotCloseVideo();
    EXPECT_TRUE(peer->bridge->isClosed());
    // Comparing the whole list also proves that the stream was closed just once.
    EXPECT_EQ(peer->closed, QStringList{"rtsp://p2p://uuid-cam/stream1/"});
    EXPECT_EQ(tile.player(), nullptr);
}

/* ---- the whole road: WebRTC link, device list, registry, tile ---- */

TEST_F(TileP2PScreen, CameraBehindALinkPlaysInATile)
{
    if (!p2pInOwnNetNamespace())
        MISSING_PEER() << "run inside scripts/netns.sh: the camera site and the peer meet over its veth pair";
    ASSERT_TRUE(p2pHasAddress(P2P_TEST_VETH_ADDR1));
    SignalServer server;
    ASSERT_TRUE(server.start({})) << "signal_server.py did not start";
    CameraAgent agent;
    // The process id keeps the site names of runs going on at the same time apart.
    const std::string site = "tile-site-" + std::to_string(getpid());
    ASSERT_TRUE(agent.start(server.url(), site, "T-1", {"--devices", "scripted", "--stream-size", "320x240",
                                                         "--stream-frames", "90", "--stream-realtime",
                                                         "--stream-loop", "--stream-fragment", "1000"}))
        << "camera_agent.py did not start";
    // The wait below reads the records through p2pRegistry(), so the registry is installed before
    // the peer starts.
    installP2PRegistry();
    auto peer = std::make_shared<P2PRtcPeer>(site, "T-1");
    peer->signalClient().setServerUrl(server.url());
    peer->start();
    P2PDeviceInfo recs[4];
    ASSERT_TRUE(waitUntil([&] { return p2pRegistry()->copyDeviceRecords(recs, 4, P2PCopy::Addresses) >= 2; }, 30000))
        << "no device list; peer status " << (int)peer->status();

    // Camera 1 of the site's list, named by its ip and port.
    const QString url = "rtsp://p2p://10.99.0.1:8001/stream1/";
    LogCapture cap(LOG_LV_INFO);
    VideoWidget tile;
    tile.resize(480, 360);
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    // The uuid must be in the site's list: an unknown one does not fall back to the address in the
    // URL.
    tile.playUrl(url, "", "", "p2p://site-cam-1", 0);

    QImage shot;
    QDeadlineTimer deadline(SCREEN_WAIT_MS);
    bool shown = false;
    while (!shown && !deadline.hasExpired()) {
        QTest::qWait(100);
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QPoint c = tile.surface()->mapToGlobal(tile.surface()->rect().center());
        shown = tile.surface()->text().isEmpty() && isGreen(shot.pixelColor(c)) &&
                isGreen(shot.pixelColor(c + QPoint(0, -40)));
    }
    const QByteArray dir = qgetenv("MARLUNE_SCREENSHOT_DIR");
    const QString path =
        QDir(dir.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(dir)).filePath("p2p_tile_link.png");
    shot.copy(QRect(tile.mapToGlobal(QPoint(0, 0)), tile.size())).save(path);
    // Not an ASSERT, so closing the stream is still checked and the registry still taken down when
    // no picture came.
    EXPECT_TRUE(shown) << "text '" << tile.surface()->text().toStdString() << "', screenshot "
                       << path.toStdString() << "\n" << cap.text().substr(0, 3000);

    // Closing the tile mid-stream: closeStream reaches the site, which closes the channel.
    const size_t from = agent.lines().size();
    // Without a running stream first, the P2P_STREAM_NONE expected after closing would prove
    // nothing.
    ASSERT_EQ(peer->streamState(url.toStdString(), nullptr), P2P_STREAM_RUNNING);
    tile.slotCloseVideo();
    // Our stop or the site's close of the channel ends the bridge; either way it is gone.
    EXPECT_EQ(peer->streamState(url.toStdString(), nullptr), P2P_STREAM_NONE);
    EXPECT_TRUE(agent.waitEvent("streamClosed", 20000, from));
    // The registry stays installed until the peer has stopped and this reference is dropped;
    // clearing it last keeps it from reaching later tests.
    peer->stop();
    peer.reset();
    setP2PRegistry(nullptr);
}

}  // namespace
