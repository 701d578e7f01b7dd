// The main window's side of P2P remote access: peers for the enabled sites at start, the device
// synchronisation and its throttle, the remote access window, and the peers' stop at the end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include "P2PConfig.h"
#include "P2PConnect.h"
#include "P2PManager.h"
#include "P2PRegistry.h"
#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "../p2p/camera_agent_fixture.h"
#include "../p2p/p2p_netns.h"
#include "../p2p/signal_fixture.h"
#include "../p2p/silent_listener.h"
#include "P2PClientSupervisor.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "client_test_support.h"
#include "log_capture.h"
#include "missing_peer.h"

namespace {

// Counts the synchronisation passes: each worker copies the records once.
class CountingRegistry : public P2PRegistryIface
{
public:
    int copyDeviceRecords(P2PDeviceInfo*, int) override
    {
        copies++;
        return 0;
    }
    std::shared_ptr<P2PPeerIface> findPeer(const QString&) override { return nullptr; }
    ONVIF_DEVICE_EX* addDeviceRecord(const char*, const char*, const char*, const char*) override
    {
        return nullptr;
    }
    std::atomic<int> copies{0};
};

class ClientP2PTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        previous_ = p2pRegistry();
    }
    void TearDown() override
    {
        destroyWindow();
        setP2PRegistry(previous_);
        leaveClientSandbox();
    }
    void writeSites(std::initializer_list<std::pair<const char*, bool>> sites)
    {
        P2PPeerMap m;
        for (const auto& s : sites) {
            P2PPeerEntry e;
            e.id = s.first;
            e.verify = QString("code") + s.first;
            e.enabled = s.second;
            m[e.id] = e;
        }
        ASSERT_TRUE(P2PConfig::save(m));
    }
    // One device-list notification from a peer, delivered on the GUI thread.
    void announce()
    {
        P2PManager::requestDeviceSync();
        QCoreApplication::processEvents();
    }

    P2PRegistryIface* previous_ = nullptr;
    CountingRegistry reg_;
};

TEST_F(ClientP2PTest, PeersStartForEnabledSitesOnlyAndGoWithTheWindow)
{
    writeSites({{"siteA", true}, {"siteB", false}, {"siteC", true}});
    makeWindow();
    P2PPeerMap* map = P2PManager::peerMap();
    ASSERT_TRUE(map);
    ASSERT_EQ(3u, map->size());
    std::weak_ptr<P2PRtcPeer> a = map->at("siteA").peer;
    ASSERT_TRUE(map->at("siteA").peer);
    EXPECT_EQ("siteA", map->at("siteA").peer->deviceId());
    EXPECT_TRUE(map->at("siteC").peer);
    EXPECT_FALSE(map->at("siteB").peer);
    EXPECT_FALSE(map->at("siteB").enabled);

    destroyWindow();
    EXPECT_EQ(nullptr, P2PManager::peerMap());
    EXPECT_TRUE(P2PManager::waitForStops(0)) << "the window waited for its peers' stops";
    EXPECT_TRUE(a.expired());
}

TEST_F(ClientP2PTest, WithNoEnabledSiteNoSynchronisationRuns)
{
    writeSites({{"siteB", false}});
    makeWindow();
    setP2PRegistry(&reg_);
    std::string out;
    {
        LogCapture cap(LOG_LV_DEBUG);
        announce();
        announce();
        out = cap.text();
    }
    destroyWindow();   // joins a worker, had one started
    EXPECT_EQ(0, reg_.copies.load());
    size_t n = 0;
    for (size_t at = out.find("[DEBUG] [P2P-SYNC] RETURN: no enabled P2P devices\r\n"); at != std::string::npos;
         at = out.find("[DEBUG] [P2P-SYNC] RETURN: no enabled P2P devices\r\n", at + 1))
        n++;
    EXPECT_EQ(2u, n) << out;
}

TEST_F(ClientP2PTest, SynchronisationsStartAtMostOncePerFiveSeconds)
{
    writeSites({{"siteA", true}});
    makeWindow();
    setP2PRegistry(&reg_);
    for (int i = 0; i < 5; i++)
        announce();
    destroyWindow();   // joins the worker
    EXPECT_EQ(1, reg_.copies.load());
}

TEST_F(ClientP2PTest, RemoteAccessOpensModelessWindowsOnTheSameSites)
{
    writeSites({{"siteA", true}});
    makeWindow();
    ui()->btnNavRemoteAccess->click();
    ui()->btnNavRemoteAccess->click();
    const QList<P2PConnect*> dialogs = window()->findChildren<P2PConnect*>();
    ASSERT_EQ(2, dialogs.size());
    for (P2PConnect* d : dialogs) {
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->isModal());
        EXPECT_TRUE(d->testAttribute(Qt::WA_DeleteOnClose));
        auto* t = d->findChild<QTableWidget*>("tblClients");
        ASSERT_EQ(1, t->rowCount());
        EXPECT_EQ("siteA", t->item(0, 0)->text());
    }
    // What one window adds, the main window's map holds and the file keeps.
    P2PConnect* d = dialogs[0];
    QTest::keyClicks(d->findChild<QLineEdit*>("edtDeviceId"), "siteZ");
    QTest::keyClicks(d->findChild<QLineEdit*>("edtVerifyCode"), "z1");
    d->findChild<QPushButton*>("btnAddUpdate")->click();
    EXPECT_EQ(2u, P2PManager::peerMap()->size());
    EXPECT_TRUE(P2PManager::peerMap()->at("siteZ").peer);
    EXPECT_EQ(2u, P2PConfig::load().size());

    QPointer<P2PConnect> gone(d);
    d->findChild<QPushButton*>("pushButton_close")->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(P2PManager::peerMap()->at("siteZ").peer) << "peers belong to the main window";
}

// A connected site's supervisor shows the request as a zero back-off, which only a restart the
// healthy link does not need would consume.
TEST_F(ClientP2PTest, RefreshAsksForFastRestartsAtMostEveryTwentySeconds)
{
    ASSERT_TRUE(p2pHasAddress(P2P_TEST_VETH_ADDR1)) << "the test namespace has no veth pair";
    SignalServer srv;
    if (!srv.start({}))
        MISSING_PEER() << "python3-websockets server did not start";
    CameraAgent agent;
    if (!agent.start(srv.url(), "siteA", "codesiteA"))
        MISSING_PEER() << "python3-aiortc camera agent did not start";
    setP2PSignalServer(QString::fromStdString(srv.url()));
    writeSites({{"siteA", true}, {"siteB", false}});
    makeWindow();
    std::shared_ptr<P2PRtcPeer> peer = P2PManager::peerMap()->at("siteA").peer;
    ASSERT_TRUE(peer);
    QTRY_VERIFY_WITH_TIMEOUT(peer->status() == P2PPeerStatus::Connected, 30000);
    P2PClientSupervisor* sup = peer->supervisor();
    ASSERT_TRUE(sup);
    QTRY_COMPARE_WITH_TIMEOUT(sup->backoffMs(), P2P_SUP_BACKOFF_INITIAL_MS, 5000);

    ui()->btnRefresh->click();
    EXPECT_EQ(0, sup->backoffMs()) << "the first refresh asks for a fast restart";
    sup->resetBackoff();
    ui()->btnRefresh->click();
    EXPECT_EQ(P2P_SUP_BACKOFF_INITIAL_MS, sup->backoffMs()) << "a second refresh within 20 s asks nothing";
    EXPECT_EQ(P2PPeerStatus::Connected, peer->status());
    peer.reset();
    destroyWindow();
    setP2PSignalServer(QString());
}

// Two enabled sites, each announcing one camera: both peers connect and each camera is listed once,
// however many synchronisation passes run.
TEST_F(ClientP2PTest, TwoSitesConnectAndTheirCamerasAreListedOnce)
{
    ASSERT_TRUE(p2pHasAddress(P2P_TEST_VETH_ADDR1)) << "the test namespace has no veth pair";
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
    installP2PRegistry();
    SignalServer srv;
    if (!srv.start({}))
        MISSING_PEER() << "python3-websockets server did not start";
    CameraAgent agentA, agentB;
    const std::string camA = R"([{"uuid":"cam-a1","name":"Gate","manufacturer":"Scripted","model":"S-1","online":1,
        "profiles":[{"uri":"rtsp://10.99.0.1:8554/a1/main/stream1"}]}])";
    const std::string camB = R"([{"uuid":"cam-b1","name":"Yard","manufacturer":"Scripted","model":"S-2","online":1,
        "profiles":[{"uri":"rtsp://10.99.0.1:8554/b1/main/stream1"}]}])";
    if (!agentA.start(srv.url(), "siteA", "codesiteA", {"--devices", camA}) ||
        !agentB.start(srv.url(), "siteB", "codesiteB", {"--devices", camB}))
        MISSING_PEER() << "python3-aiortc camera agent did not start";
    setP2PSignalServer(QString::fromStdString(srv.url()));
    writeSites({{"siteA", true}, {"siteB", true}});
    makeWindow();
    std::shared_ptr<P2PRtcPeer> a = P2PManager::peerMap()->at("siteA").peer;
    std::shared_ptr<P2PRtcPeer> b = P2PManager::peerMap()->at("siteB").peer;
    ASSERT_TRUE(a && b);
    QTRY_VERIFY_WITH_TIMEOUT(a->status() == P2PPeerStatus::Connected && b->status() == P2PPeerStatus::Connected,
                             30000);
    ASSERT_TRUE(agentA.waitEvent("devlistSent", 10000));
    ASSERT_TRUE(agentB.waitEvent("devlistSent", 10000));

    // What a new device list asks for: one synchronisation on the worker, rows on this thread.
    QTRY_VERIFY_WITH_TIMEOUT(g_pDevData->findDeviceByUuid("cam-a1") && g_pDevData->findDeviceByUuid("cam-b1"),
                             15000);
    for (int pass = 0; pass < 3; pass++) {
        std::thread worker([] { g_pDevData->addP2PDevice(); });
        worker.join();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(2, g_pDevData->getDeviceCount());
    EXPECT_EQ(2, g_pDevData->model->rowCount());
    for (const char* uuid : {"cam-a1", "cam-b1"}) {
        ONVIF_DEVICE_EX* d = g_pDevData->findDeviceByUuid(uuid);
        ASSERT_TRUE(d) << uuid;
        EXPECT_TRUE(d->is_p2p);
        EXPECT_EQ(1, d->online) << uuid;
    }
    a.reset();
    b.reset();
    destroyWindow();
    setP2PSignalServer(QString());
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
}

// The operator's road: a site typed into the remote access window connects, its camera joins the
// device tree, and the site is in the file for the next start.
TEST_F(ClientP2PTest, ASiteAddedInTheWindowBringsItsCameraIntoTheTree)
{
    ASSERT_TRUE(p2pHasAddress(P2P_TEST_VETH_ADDR1)) << "the test namespace has no veth pair";
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
    installP2PRegistry();
    SignalServer srv;
    if (!srv.start({}))
        MISSING_PEER() << "python3-websockets server did not start";
    CameraAgent agent;
    if (!agent.start(srv.url(), "gate7", "Code7",
                     {"--devices", "scripted", "--stream-size", "320x240", "--stream-frames", "90",
                      "--stream-realtime", "--stream-loop", "--stream-fragment", "1000"}))
        MISSING_PEER() << "python3-aiortc camera agent did not start";
    setP2PSignalServer(QString::fromStdString(srv.url()));
    makeWindow();
    EXPECT_TRUE(P2PManager::peerMap()->empty());

    ui()->btnNavRemoteAccess->click();
    P2PConnect* d = window()->findChild<P2PConnect*>();
    ASSERT_TRUE(d);
    QTest::keyClicks(d->findChild<QLineEdit*>("edtDeviceId"), "gate7");
    QTest::keyClicks(d->findChild<QLineEdit*>("edtVerifyCode"), "Code7");
    d->findChild<QPushButton*>("btnAddUpdate")->click();
    ASSERT_EQ(1u, P2PManager::peerMap()->size());
    std::shared_ptr<P2PRtcPeer> peer = P2PManager::peerMap()->at("gate7").peer;
    ASSERT_TRUE(peer);
    QTRY_VERIFY_WITH_TIMEOUT(peer->status() == P2PPeerStatus::Connected, 30000);
    // The window's refresh shows what the peer reports.
    auto* t = d->findChild<QTableWidget*>("tblClients");
    d->findChild<QTimer*>("refreshTimer")->start(0);
    QTRY_COMPARE_WITH_TIMEOUT(t->item(0, P2P_COL_STATUS)->text(), QString("Connected"), 5000);

    QTRY_VERIFY_WITH_TIMEOUT(g_pDevData->findDeviceByUuid("site-cam-1") && g_pDevData->findDeviceByUuid("site-cam-2"),
                             20000);
    EXPECT_EQ(2, g_pDevData->model->rowCount());
    ONVIF_DEVICE_EX* cam = g_pDevData->findDeviceByUuid("site-cam-1");
    EXPECT_TRUE(selectDevice(cam));
    EXPECT_TRUE(QString::fromUtf8(cam->rtsp).startsWith("rtsp://p2p://", Qt::CaseInsensitive)) << cam->rtsp;
    window()->show();
    d->raise();
    EXPECT_TRUE(saveShot(window(), "client_p2p_tree.png"));
    EXPECT_TRUE(saveShot(d, "client_p2p_connect.png"));

    // A double click plays it: the site's colour bars reach a tile of the wall (with the real
    // player; the fixture's fake one draws nothing).
    installRtspPlayerFactory();
    d->close();
    QTreeView* tree = ui()->devTree;
    emit tree->doubleClicked(tree->currentIndex());
    VideoWidget* tile = nullptr;
    auto green = [](const QColor& c) { return c.red() < 80 && c.green() > 170 && c.blue() < 80; };
    QDeadlineTimer deadline(30000);
    bool shown = false;
    QImage shot;
    QString texts;
    while (!shown && !deadline.hasExpired()) {
        QTest::qWait(100);
        // The picture is drawn by the renderer's native window: read it off the screen.
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        texts.clear();
        for (VideoWidget* w : window()->findChildren<VideoWidget*>()) {
            if (!w->player() || !w->isVisible())
                continue;
            texts += "'" + w->surface()->text() + "' ";
            const QPoint c = w->surface()->mapToGlobal(w->surface()->rect().center());
            if (w->surface()->text().isEmpty() && green(shot.pixelColor(c)) &&
                green(shot.pixelColor(c + QPoint(0, -20)))) {
                tile = w;
                shown = true;
            }
        }
    }
    saveShot(shot, "client_p2p_playing.png");
    ASSERT_TRUE(shown) << "no tile shows the site's picture; tiles with a player: " << texts.toStdString();
    tile->slotCloseVideo();
    EXPECT_EQ(nullptr, tile->player());

    const P2PPeerMap onDisk = P2PConfig::load();
    ASSERT_EQ(1u, onDisk.size());
    EXPECT_EQ("Code7", onDisk.at("gate7").verify);
    EXPECT_TRUE(onDisk.at("gate7").enabled);
    peer.reset();
    destroyWindow();
    setP2PSignalServer(QString());
    P2PRegistry::clearForTest();
    P2PUtil::clearDeviceTableForTest();
}


TEST_F(ClientP2PTest, ClosingWithAnUnansweringSignallingServerReturnsWithinTheBound)
{
    SilentListener hole;
    ASSERT_GT(hole.port(), 0);
    setP2PSignalServer(QString("ws://127.0.0.1:%1").arg(hole.port()));
    writeSites({{"siteA", true}, {"siteB", true}});
    makeWindow();
    P2PPeerMap* map = P2PManager::peerMap();
    ASSERT_TRUE(map);
    std::shared_ptr<P2PRtcPeer> a = map->at("siteA").peer, b = map->at("siteB").peer;
    ASSERT_TRUE(a && b);
    // Both sessions are under way, waiting for the server's answer.
    QTRY_VERIFY_WITH_TIMEOUT(a->isRunning() && b->isRunning(), 10000);
    std::weak_ptr<P2PRtcPeer> wa = a, wb = b;
    a.reset();
    b.reset();

    QElapsedTimer t;
    t.start();
    destroyWindow();
    const qint64 ms = t.elapsed();
    printf("the window went after %lld ms with the signalling server silent\n", (long long)ms);
    // The peers' stops are handed to threads of their own and waited for at most the bound.
    EXPECT_LT(ms, P2P_STOP_WAIT_MS + 1000);
    EXPECT_TRUE(P2PManager::waitForStops(P2P_STOP_WAIT_MS));
    EXPECT_TRUE(wa.expired());
    EXPECT_TRUE(wb.expired());
    setP2PSignalServer(QString());
}

} // namespace
