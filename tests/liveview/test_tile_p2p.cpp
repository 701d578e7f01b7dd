// A tile opening an "rtsp://p2p://" address: the address resolved to a P2P device record, the
// wait for a record that comes late, the attachment to the device's peer with its texts, and the
// release of the stream on close and on reconnect.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "../app/device_test_support.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "liveview_test_support.h"
#include "log_capture.h"

namespace {

class CountingRegistry : public FakeP2PRegistry
{
public:
    int copies = 0;
    int loginCopies = 0;
    int copyDeviceRecords(P2PDeviceInfo* out, int max, P2PCopy what) override
    {
        copies++;
        loginCopies += what == P2PCopy::WithLogin;
        return FakeP2PRegistry::copyDeviceRecords(out, max, what);
    }
};

P2PDeviceInfo& addRecord(FakeP2PRegistry& reg, const char* uuid, const char* ip, int port, const char* xaddr,
                         const char* profiles)
{
    P2PDeviceInfo& r = reg.addInfo(uuid, "cam", port, 1, profiles);
    snprintf(r.ip, sizeof(r.ip), "%s", ip);
    snprintf(r.xaddr, sizeof(r.xaddr), "%s", xaddr);
    return r;
}

class TileP2P : public ::testing::Test, public LiveviewFixture
{
protected:
    CountingRegistry reg;
};

// Two sites installed alike announce cameras at one LAN address; a third camera's address is a
// prefix of theirs; one site spells its uuids with "urn:uuid:"; two cameras of a site share an
// RTSP host. The tile's device (the tree's "p2p://<uuid>") decides; an address alone only where
// exactly one camera has it.
TEST_F(TileP2P, AddressResolvesByTheTilesDeviceElseByAnExactHost)
{
    const char* const sameUri = "rtsp://p2p://192.168.1.64:554/Streaming/Channels/stream1";
    addRecord(reg, "site1-cam", "192.168.1.64", 80, "p2p://192.168.1.64/onvif/device_service", sameUri);
    addRecord(reg, "site2-cam", "192.168.1.64", 80, "p2p://192.168.1.64/onvif/device_service", sameUri);
    addRecord(reg, "urn:uuid:c-3", "192.168.1.6", 80, "p2p://192.168.1.6/onvif/device_service",
              "rtsp://p2p://192.168.1.6:554/live/stream1");
    addRecord(reg, "d-4", "10.0.0.7", 8000, "p2p://10.0.0.7:8000/onvif/device_service",
              "rtsp://p2p://10.0.0.7:554/cam1/main/stream1");
    addRecord(reg, "e-5", "10.0.0.7", 8001, "p2p://10.0.0.7:8001/onvif/device_service",
              "rtsp://p2p://10.0.0.7:554/cam2/main/stream1");
    const char* const same = "rtsp://p2p://192.168.1.64:554/Streaming/Channels/stream3";
    struct Row {
        const char* name;
        const char* url;
        const char* device;
        bool ok;
        const char* id;
        const char* token;
    } rows[] = {
        {"first_site_by_its_uuid", same, "p2p://site1-cam", true, "site1-cam", "Streaming"},
        {"second_site_by_its_uuid", same, "p2p://site2-cam", true, "site2-cam", "Streaming"},
        {"shared_address_alone_is_ambiguous", same, "", false, "", "Streaming"},
        {"unknown_uuid_never_falls_back_to_the_address", same, "p2p://gone", false, "", "Streaming"},
        {"urn_record_bare_tile", same, "p2p://C-3", true, "urn:uuid:c-3", "Streaming"},
        {"bare_record_urn_tile", "rtsp://p2p://x/y/", "P2P://urn:uuid:d-4", true, "d-4", "y"},
        {"tile_names_the_full_service_address", same, "p2p://site2-cam:80/onvif/device_service", true, "site2-cam",
         "Streaming"},
        {"urn_tile_with_a_port", "rtsp://p2p://x/y/", "p2p://urn:uuid:d-4:8000", true, "d-4", "y"},
        {"prefix_of_another_address", "rtsp://p2p://192.168.1.6:554/live/stream3", "", true, "urn:uuid:c-3", "live"},
        {"host_of_the_xaddr", "rtsp://p2p://192.168.1.6/live/stream3", "", true, "urn:uuid:c-3", "live"},
        {"ip_and_port", "rtsp://p2p://10.0.0.7:8000/x/", "", true, "d-4", "x"},
        {"shared_rtsp_host_the_path_decides", "rtsp://p2p://10.0.0.7:554/cam2/main/stream3", "", true, "e-5", "cam2"},
        {"shared_rtsp_host_unknown_path", "rtsp://p2p://10.0.0.7:554/cam9/main/stream3", "", false, "", "cam9"},
        {"a_lan_device_is_no_identity", "rtsp://p2p://192.168.1.6:554/live/x", "192.168.1.64", true, "urn:uuid:c-3", "live"},
        {"port_differs", "rtsp://p2p://10.0.0.7:8002/x/", "", false, "", "x"},
        {"uuid_as_key_is_no_address", "rtsp://p2p://d-4/x/", "", false, "", "x"},
        {"empty_key", "rtsp://p2p:///t/", "", false, "", "t"},
        {"prefix_in_capitals", "RTSP://P2P://10.0.0.7:8000/s/x", "", true, "d-4", "s"},
        {"without_rtsp_prefix", "p2p://10.0.0.7:8000/t/", "", true, "d-4", "t"},
        {"key_only", "rtsp://p2p://10.0.0.7:8000", "p2p://d-4", false, "", ""},
        {"no_slash_after_token", "rtsp://p2p://10.0.0.7:8000/stream1", "p2p://d-4", false, "", ""},
        {"not_p2p", "rtsp://10.0.0.7/stream1/", "p2p://d-4", false, "", ""},
    };
    for (const Row& r : rows) {
        QString id = "x", token = "x";
        EXPECT_EQ(p2pResolveStreamUrl(r.url, r.device, &id, &token), r.ok) << r.name;
        EXPECT_EQ(id, QString(r.id)) << r.name;
        EXPECT_EQ(token, QString(r.token)) << r.name;
        // The tile's own name for it answers alike; without a device it goes by the address.
        QString tileId = "x", tileToken = "x";
        const bool tileOk = *r.device ? VideoWidget::resolveP2PUrl(r.url, &tileId, &tileToken, r.device)
                                      : VideoWidget::resolveP2PUrl(r.url, &tileId, &tileToken);
        EXPECT_EQ(tileOk, r.ok) << r.name;
        EXPECT_EQ(tileId, QString(r.id)) << r.name;
        EXPECT_EQ(tileToken, QString(r.token)) << r.name;
    }
    // Only the addresses are read: no copy of the records carried a password.
    EXPECT_GT(reg.copies, 0);
    EXPECT_EQ(reg.loginCopies, 0);
    reg.devices.clear();
    QString id, token;
    EXPECT_FALSE(p2pResolveStreamUrl(same, "p2p://site1-cam", &id, &token)) << "no records";
}

const char* const kUrl = "rtsp://p2p://uuid-a/stream3/";

TEST_F(TileP2P, KnownDeviceIsAttachedFromTheEventLoopWithoutATimer)
{
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/onvif/device_service", "");
    std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
    VideoWidget tile;
    QSignalSpy spy(&tile, &VideoWidget::p2pUrlResolved);
    tile.playUrl(kUrl, "admin", "pw", "p2p://uuid-a", 0);
    EXPECT_EQ(tile.surface()->text(), "Resolving P2P URL...");
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(players.created, 1) << "only the standby player so far: the attachment runs queued";
    deliverQueued();

    ASSERT_EQ(players.alive.size(), 2);
    FakePlayer* p = players.alive.last();
    EXPECT_EQ(p->calls.filter("open(").join(";"), QString("open(%1,win)").arg(kUrl));
    EXPECT_TRUE(p->calls.filter("setAuthInfo").isEmpty()) << "the peer's bridge drives a P2P player";
    EXPECT_FALSE(p->calls.contains("play"));
    EXPECT_EQ(peer->attachedUrl, kUrl);
    EXPECT_EQ(reg.lastKey, "uuid-a");
    EXPECT_EQ(tile.surface()->text(), "Waiting for P2P video...");
    EXPECT_TRUE(tile.isPlaying());

    // Closing asks the same peer to close the stream and stop its bridge, once.
    tile.slotCloseVideo();
    EXPECT_EQ(peer->closed, QStringList{kUrl});
    EXPECT_EQ(peer->stopped, QStringList{kUrl});
    tile.slotCloseVideo();
    EXPECT_EQ(peer->stopped.size(), 1);
}

TEST_F(TileP2P, DeviceAddedLaterIsAttachedOnALaterTick)
{
    std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
    VideoWidget tile;
    QSignalSpy spy(&tile, &VideoWidget::p2pUrlResolved);
    tile.playUrl(kUrl, "", "", "", 0);
    EXPECT_EQ(spy.count(), 0);
    QTimer::singleShot(300, &tile, [&] { addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", ""); });
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toString(), "uuid-a");
    EXPECT_LT(reg.copies, 20);
    deliverQueued();
    EXPECT_EQ(peer->attachedUrl, kUrl);
    EXPECT_EQ(tile.surface()->text(), "Waiting for P2P video...");
}

TEST_F(TileP2P, DeviceNeverAddedIsOfflineAfterTwentyLookupsAndReopensLater)
{
    VideoWidget tile;
    QSignalSpy spy(&tile, &VideoWidget::p2pUrlResolved);
    tile.playUrl(kUrl, "", "", "", 0);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_EQ(spy.at(0).at(0).toString(), "");
    EXPECT_EQ(reg.copies, 20);
    deliverQueued();
    EXPECT_EQ(tile.surface()->text(), "Device offline (P2P)");
    EXPECT_EQ(players.created, 1) << "no player for an unresolved address";
    // The reopening 5000 ms later resolves again from the start.
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
    reg.addPeer("uuid-a");
    QSignalSpy again(&tile, &VideoWidget::p2pUrlResolved);
    ASSERT_TRUE(again.wait(8000));
    EXPECT_EQ(again.at(0).at(0).toString(), "uuid-a");
}

TEST_F(TileP2P, NoPeerOrARefusalShowTheirTexts)
{
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
    {
        LogCapture cap(LOG_LV_INFO);
        VideoWidget tile;
        tile.playUrl(kUrl, "", "", "", 0);
        deliverQueued();
        EXPECT_EQ(tile.surface()->text(), "P2P not connected");
        EXPECT_EQ(players.alive.size(), 2) << "the player stays";
        tile.slotCloseVideo();
        EXPECT_TRUE(cap.contains("[VideoWidget] No peer found while closing P2P video."));
    }
    std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
    peer->acceptAttach = false;
    VideoWidget tile;
    const int before = players.destroyed;
    tile.playUrl(kUrl, "", "", "", 0);
    deliverQueued();
    EXPECT_EQ(tile.surface()->text(), "P2P Stream is already running");
    EXPECT_EQ(players.destroyed, before + 1);
    EXPECT_EQ(tile.player(), nullptr);
    EXPECT_FALSE(tile.isPlaying());
}

// The tile holds the peer it attached to: closing reaches that peer even after the registry
// names another one.
TEST_F(TileP2P, CloseReachesTheAttachedPeerOnly)
{
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
    std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
    VideoWidget tile;
    tile.playUrl(kUrl, "", "", "", 0);
    deliverQueued();
    ASSERT_EQ(peer->attachedUrl, kUrl);
    std::shared_ptr<FakePeer> other = reg.addPeer("uuid-a");   // the registry now names another
    tile.slotCloseVideo();
    EXPECT_EQ(peer->stopped, QStringList{kUrl});
    EXPECT_TRUE(other->stopped.isEmpty());
}

// A reconnect replaces the player: the old stream is released first, so the new player's
// attachment is not refused as a stream already running.
TEST_F(TileP2P, ReconnectReleasesTheStreamBeforeAttachingAgain)
{
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
    std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
    VideoWidget tile;
    tile.playUrl(kUrl, "", "", "", 0);
    deliverQueued();
    ASSERT_EQ(peer->attachedUrl, kUrl);
    peer->attachedUrl.clear();
    tile.slotReconn();
    EXPECT_EQ(peer->stopped, QStringList{kUrl});
    deliverQueued();
    EXPECT_EQ(peer->attachedUrl, kUrl);
    EXPECT_EQ(tile.surface()->text(), "Waiting for P2P video...");
}

// Closing while the address is still being resolved: the late result attaches nothing.
TEST_F(TileP2P, CloseWhileResolvingAttachesNothingLater)
{
    std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
    VideoWidget tile;
    tile.playUrl(kUrl, "", "", "", 0);   // resolved at once, attachment queued
    tile.slotCloseVideo();
    deliverQueued();
    EXPECT_TRUE(peer->attachedUrl.isEmpty());
    EXPECT_EQ(players.created, 1);
    EXPECT_EQ(tile.surface()->text(), "");
}

// The site went away mid-stream: its channel closed and its records left the registry. The
// tile says so, lets the player go, and reopens on its own once the camera is announced again
// over a standing link.
TEST_F(TileP2P, AClosedChannelShowsNoDataAndTheCameraReopensWhenBack)
{
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
    std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
    peer->channelOpen = true;
    VideoWidget tile;
    tile.playUrl(kUrl, "", "", "p2p://uuid-a", 0);
    deliverQueued();
    ASSERT_EQ(peer->attachedUrl, kUrl);
    tile.slotP2PWatch();
    EXPECT_TRUE(tile.isPlaying()) << "a running channel that just brought a message";

    peer->health = P2PStreamHealth{P2P_STREAM_NONE, -1};
    reg.devices.clear();
    reg.peers.clear();
    tile.slotP2PWatch();
    EXPECT_EQ(tile.surface()->text(), "NO Data");
    EXPECT_FALSE(tile.isPlaying());
    EXPECT_EQ(tile.player(), nullptr) << "no last picture stands for a live one";
    EXPECT_EQ(peer->stopped, QStringList{kUrl});
    EXPECT_TRUE(tile.findChild<QTimer*>("reconnectTimer")->isActive());

    // Announced again, but its link is not up yet: nothing to attach to.
    addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
    std::shared_ptr<FakePeer> back = reg.addPeer("uuid-a");
    tile.slotP2PWatch();
    deliverQueued();
    EXPECT_TRUE(back->attachedUrl.isEmpty());
    back->channelOpen = true;
    tile.slotP2PWatch();
    deliverQueued();
    EXPECT_EQ(back->attachedUrl, kUrl) << "reopened without waiting for the reconnect";
    EXPECT_EQ(tile.surface()->text(), "Waiting for P2P video...");
    EXPECT_TRUE(tile.isPlaying());
}

// A channel that stays open but brings nothing is lost after the RTSP tile's no-data bound.
TEST_F(TileP2P, AQuietChannelIsLostAfterTheNoDataBound)
{
    struct Row {
        int state;
        int64_t idleMs;
        bool lost;
    } rows[] = {
        {P2P_STREAM_RUNNING, VIDEO_P2P_NODATA_MS - 1, false},
        {P2P_STREAM_RUNNING, VIDEO_P2P_NODATA_MS, true},
        {P2P_STREAM_PENDING, -1, false},   // just asked for
        {P2P_STREAM_NONE, -1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.idleMs);
        reg.devices.clear();
        addRecord(reg, "uuid-a", "", 0, "p2p://uuid-a/", "");
        std::shared_ptr<FakePeer> peer = reg.addPeer("uuid-a");
        VideoWidget tile;
        tile.playUrl(kUrl, "", "", "p2p://uuid-a", 0);
        deliverQueued();
        ASSERT_EQ(peer->attachedUrl, kUrl);
        peer->health = P2PStreamHealth{r.state, r.idleMs};
        tile.slotP2PWatch();
        EXPECT_EQ(tile.player() == nullptr, r.lost);
        EXPECT_EQ(tile.surface()->text() == "NO Data", r.lost);
    }
}

}  // namespace
