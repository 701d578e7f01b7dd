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
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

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
    int copyDeviceRecords(P2PDeviceInfo*, int, P2PCopy) override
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
    LogCapture log(LOG_LV_INFO);
    makeWindow();
    std::shared_ptr<P2PRtcPeer> peer = P2PManager::peerMap()->at("siteA").peer;
    ASSERT_TRUE(peer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->status() == P2PPeerStatus::Connected; }, 30000));
    P2PClientSupervisor* sup = peer->supervisor();
    ASSERT_TRUE(sup);
    // The channel may show open before the connection's own Connected report has run; its
    // reset, coming after a refresh, would overwrite the refresh's zero back-off.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("[P2P] CONNECTED"); }, 5000)) << log.text();
    EXPECT_EQ(P2P_SUP_BACKOFF_INITIAL_MS, sup->backoffMs());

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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return a->status() == P2PPeerStatus::Connected && b->status() == P2PPeerStatus::Connected; }, 30000));
    ASSERT_TRUE(agentA.waitEvent("devlistSent", 10000));
    ASSERT_TRUE(agentB.waitEvent("devlistSent", 10000));

    // What a new device list asks for: one synchronisation on the worker, rows on this thread.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return g_pDevData->findDeviceByUuid("cam-a1") && g_pDevData->findDeviceByUuid("cam-b1"); }, 15000));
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
        EXPECT_EQ(1, d->online.load()) << uuid;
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer->status() == P2PPeerStatus::Connected; }, 30000));
    // The window's refresh shows what the peer reports.
    auto* t = d->findChild<QTableWidget*>("tblClients");
    d->findChild<QTimer*>("refreshTimer")->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->item(0, P2P_COL_STATUS)->text() == QString("Connected"); }, 5000))
        << qPrintable(t->item(0, P2P_COL_STATUS)->text());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return g_pDevData->findDeviceByUuid("site-cam-1") && g_pDevData->findDeviceByUuid("site-cam-2"); }, 20000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->isRunning() && b->isRunning(); }, 10000));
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

// ---- sites that play on the wall ----

// The test patterns the sites' agents send: each site fills its pictures with its own colour.
bool siteIsRed(const QColor& c)
{
    return c.red() > 170 && c.green() < 80 && c.blue() < 80;
}

bool siteIsBlue(const QColor& c)
{
    return c.blue() > 170 && c.red() < 80 && c.green() < 80;
}

bool siteIsGreen(const QColor& c)
{
    return c.red() < 80 && c.green() > 170 && c.blue() < 80;
}

// The picture of the tile as the screen shows it (the renderer draws into its native window):
// the colour at its centre and a little above, with no text over it.
bool tileShowsSite(const QImage& screen, VideoWidget* w, bool (*colour)(const QColor&))
{
    if (!w->player() || !w->surface()->text().isEmpty())
        return false;
    const QPoint c = w->surface()->mapToGlobal(w->surface()->rect().center());
    return colour(screen.pixelColor(c)) && colour(screen.pixelColor(c + QPoint(0, -20)));
}

QImage siteScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// One camera of a site's list, at a LAN address as the site's installer left it, with its
// login: "port" is its ONVIF port, the stream has no port of its own.
nlohmann::json siteCamera(const char* uuid, const char* ip)
{
    return {{"uuid", uuid}, {"name", uuid}, {"manufacturer", "Scripted"}, {"model", "S-1"}, {"ip", ip},
            {"port", 80}, {"online", 1}, {"xaddr", std::string("http://") + ip + "/onvif/device_service"},
            {"auth", {{"user", "viewer"}, {"pass", std::string("pw-") + uuid}}},
            {"profiles", nlohmann::json::array({{{"uri", std::string("rtsp://") + ip + "/live/stream1"}}})}};
}

std::vector<std::string> wallSiteArgs(const nlohmann::json& cameras, const char* pattern,
                                  std::initializer_list<std::string> more = {})
{
    std::vector<std::string> a = {"--devices", cameras.dump(), "--stream-pattern", pattern, "--stream-size",
                                  "320x240", "--stream-frames", "90", "--stream-realtime", "--stream-loop",
                                  "--stream-fragment", "1000"};
    a.insert(a.end(), more);
    return a;
}

class ClientP2PWallTest : public ClientP2PTest
{
protected:
    void SetUp() override
    {
        ClientP2PTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(p2pHasAddress(P2P_TEST_VETH_ADDR1)) << "the test namespace has no veth pair";
        P2PRegistry::clearForTest();
        P2PUtil::clearDeviceTableForTest();
        installP2PRegistry();
        if (!srv_.start({}))
            MISSING_PEER() << "python3-websockets server did not start";
        setP2PSignalServer(QString::fromStdString(srv_.url()));
    }
    void TearDown() override
    {
        destroyWindow();
        setP2PSignalServer(QString());
        ClientP2PTest::TearDown();
        P2PRegistry::clearForTest();
        P2PUtil::clearDeviceTableForTest();
    }
    // The window with the real player, shown, once every site's peer is connected and every
    // uuid is a row of the tree.
    void openWall(std::initializer_list<const char*> sites, std::initializer_list<const char*> uuids)
    {
        makeWindow();
        installRtspPlayerFactory();
        window()->show();
        for (const char* site : sites) {
            std::shared_ptr<P2PRtcPeer> peer = P2PManager::peerMap()->at(site).peer;
            ASSERT_TRUE(peer) << site;
            ASSERT_TRUE(QTest::qWaitFor([&] { return peer->status() == P2PPeerStatus::Connected; }, 30000));
        }
        for (const char* uuid : uuids)
            ASSERT_TRUE(QTest::qWaitFor([&] { return g_pDevData->findDeviceByUuid(uuid); }, 20000));
    }
    void play(const char* uuid, int tile)
    {
        ONVIF_DEVICE_EX* dev = g_pDevData->findDeviceByUuid(uuid);
        ASSERT_TRUE(dev) << uuid;
        ASSERT_TRUE(window()->playDeviceOnWidget(wall()->widgetAt(tile), dev, 0)) << uuid;
    }
    QString texts()
    {
        QString t;
        for (int i = 0; i < wall()->widgetCount(); i++)
            t += QString("%1:'%2' ").arg(i).arg(wall()->widgetAt(i)->surface()->text());
        return t;
    }

    SignalServer srv_;
};

// Two sites installed alike announce a camera at one LAN address, and the second site another
// camera at an address the first one's begins with. Each tile plays its own camera's pictures
// (site A sends red, site B blue), and the header and status bar count every camera and stream;
// cameras whose site sent their logins need none.
TEST_F(ClientP2PWallTest, TwoSitesAtOneLanAddressEachPlayTheirOwnCamera)
{
    CameraAgent a, b;
    if (!a.start(srv_.url(), "siteA", "codesiteA", wallSiteArgs(nlohmann::json::array({siteCamera("gate-a", "192.168.1.64")}), "red")) ||
        !b.start(srv_.url(), "siteB", "codesiteB",
                 wallSiteArgs(nlohmann::json::array({siteCamera("gate-b", "192.168.1.64"), siteCamera("gate-b6", "192.168.1.6")}), "blue")))
        MISSING_PEER() << "python3-aiortc camera agent did not start";
    writeSites({{"siteA", true}, {"siteB", true}});
    ASSERT_NO_FATAL_FAILURE(openWall({"siteA", "siteB"}, {"gate-a", "gate-b", "gate-b6"}));
    ASSERT_NO_FATAL_FAILURE(play("gate-a", 0));
    ASSERT_NO_FATAL_FAILURE(play("gate-b", 1));
    ASSERT_NO_FATAL_FAILURE(play("gate-b6", 2));

    QImage shot;
    QDeadlineTimer deadline(30000);
    bool shown = false;
    while (!shown && !deadline.hasExpired()) {
        QTest::qWait(100);
        shot = siteScreen();
        shown = tileShowsSite(shot, wall()->widgetAt(0), siteIsRed) && tileShowsSite(shot, wall()->widgetAt(1), siteIsBlue) &&
                tileShowsSite(shot, wall()->widgetAt(2), siteIsBlue);
    }
    saveShot(shot, "client_p2p_two_sites.png");
    ASSERT_TRUE(shown) << texts().toStdString();
    // Each site was asked for the streams of its own cameras only.
    EXPECT_EQ(1u, a.count("streamOpen"));
    EXPECT_EQ(2u, b.count("streamOpen"));

    // The status bar's own refresh.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui()->labelDeviceSummary->text() == "3 / 3 online"; }, 5000))
        << qPrintable(ui()->labelDeviceSummary->text());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui()->labelOperationalStatus->text() == "Live streams: 3 / 4"; }, 5000))
        << qPrintable(ui()->labelOperationalStatus->text());
    EXPECT_EQ(ui()->labelConnectionStatus->text(), QString::fromUtf8("System operational \u2014 all cameras online"));
    saveShot(window(), "client_p2p_two_sites_counted.png");
    for (const char* uuid : {"gate-a", "gate-b", "gate-b6"})
        EXPECT_EQ(0, g_pDevData->findDeviceByUuid(uuid)->authFailed.load()) << uuid;
}

// A site that spells the uuid prefix of its cameras in any case: each row says what its peer is
// while its camera plays, the header and the status bar count what the rows say, and "Clear
// devices" keeps every camera whose peer lives (the same row and record, still playing) as it
// was: "Connected" and counted online at once, as the next synchronisation shows it too.
TEST_F(ClientP2PWallTest, EachRowSaysItsPeerWhateverCaseItsUuidPrefixHas)
{
    const struct Row {
        const char* uuid;
        const char* ip;
    } rows[] = {
        {"urn:uuid:gate-lower", "192.168.1.61"},
        {"URN:UUID:gate-upper", "192.168.1.62"},
        {"Urn:Uuid:gate-mixed", "192.168.1.63"},
        {"gate-bare", "192.168.1.64"},
    };
    const int n = (int)(sizeof(rows) / sizeof(rows[0]));
    nlohmann::json cameras = nlohmann::json::array();
    for (const Row& r : rows)
        cameras.push_back(siteCamera(r.uuid, r.ip));
    CameraAgent agent;
    if (!agent.start(srv_.url(), "siteU", "codesiteU", wallSiteArgs(cameras, "green")))
        MISSING_PEER() << "python3-aiortc camera agent did not start";
    writeSites({{"siteU", true}});
    ASSERT_NO_FATAL_FAILURE(openWall({"siteU"}, {rows[0].uuid, rows[1].uuid, rows[2].uuid, rows[3].uuid}));
    ONVIF_DEVICE_EX* devs[n];
    for (int i = 0; i < n; i++) {
        devs[i] = g_pDevData->findDeviceByUuid(rows[i].uuid);
        ASSERT_NO_FATAL_FAILURE(play(rows[i].uuid, i));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage shot = siteScreen();
        for (int i = 0; i < n; i++)
            if (!tileShowsSite(shot, wall()->widgetAt(i), siteIsGreen))
                return false;
        return true;
    }, 30000)) << texts().toStdString();

    DeviceModel* model = g_pDevData->model;
    auto stateOf = [&](ONVIF_DEVICE_EX* dev) {
        for (int row = 0; row < model->rowCount(); row++)
            if (model->getDevice(model->index(row, 0)) == dev)
                return model->data(model->index(row, DEVICE_COL_STATE)).toString().toStdString();
        return std::string("(no row)");
    };
    for (int i = 0; i < n; i++)
        EXPECT_EQ(stateOf(devs[i]), "Connected") << rows[i].uuid;
    window()->updateOperationalStatus();
    EXPECT_EQ(ui()->labelDeviceSummary->text().toStdString(), "4 / 4 online");
    EXPECT_EQ(ui()->labelConnectionStatus->text(), QString::fromUtf8("System operational \u2014 all cameras online"));
    saveShot(window(), "client_p2p_uuid_prefixes.png");

    window()->slotClearDevices();
    EXPECT_EQ(n, model->rowCount());
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(g_pDevData->findDeviceByUuid(rows[i].uuid), devs[i]) << rows[i].uuid;
        EXPECT_EQ(stateOf(devs[i]), "Connected") << rows[i].uuid << ": cleared, its site still serves it";
        EXPECT_TRUE(wall()->widgetAt(i)->isPlaying()) << rows[i].uuid;
    }
    EXPECT_EQ(ui()->labelDeviceSummary->text().toStdString(), "4 / 4 online") << "counted at once";
    EXPECT_EQ(ui()->labelConnectionStatus->text(), QString::fromUtf8("System operational \u2014 all cameras online"));
    // The next synchronisation finds the same records and agrees.
    g_pDevData->addP2PDevice();
    for (int i = 0; i < n; i++)
        EXPECT_EQ(stateOf(devs[i]), "Connected") << rows[i].uuid;
    EXPECT_EQ(n, model->rowCount());
    for (int i = 0; i < n; i++)
        EXPECT_EQ(g_pDevData->findDeviceByUuid(rows[i].uuid), devs[i]) << rows[i].uuid;
    window()->updateOperationalStatus();
    EXPECT_EQ(ui()->labelDeviceSummary->text().toStdString(), "4 / 4 online");
    saveShot(window(), "client_p2p_uuid_prefixes_cleared.png");
}

// A site killed mid-stream: the tile shows the loss within the RTSP tile's no-data bound and
// stops counting as live; once the site is back the tile plays again by itself.
TEST_F(ClientP2PWallTest, ASiteKilledMidStreamIsShownLostAndPlaysAgainWhenBack)
{
    QTemporaryDir certs;
    ASSERT_TRUE(certs.isValid());
    const std::string cert = (certs.path() + "/site.pem").toStdString();
    const std::vector<std::string> args = [&] {
        std::vector<std::string> v = wallSiteArgs(nlohmann::json::array({siteCamera("yard-1", "192.168.1.64")}), "green");
        v.insert(v.end(), {"--cert", cert});
        return v;
    }();
    CameraAgent agent;
    if (!agent.start(srv_.url(), "siteK", "codesiteK", args))
        MISSING_PEER() << "python3-aiortc camera agent did not start";
    writeSites({{"siteK", true}});
    ASSERT_NO_FATAL_FAILURE(openWall({"siteK"}, {"yard-1"}));
    ASSERT_NO_FATAL_FAILURE(play("yard-1", 0));
    VideoWidget* tile = wall()->widgetAt(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tileShowsSite(siteScreen(), tile, siteIsGreen); }, 30000));
    window()->updateOperationalStatus();
    EXPECT_EQ(ui()->labelOperationalStatus->text(), "Live streams: 1 / 4");

    agent.stop(SIGKILL);
    QElapsedTimer lost;
    lost.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->isPlaying(); }, VIDEO_P2P_NODATA_MS + 2 * VIDEO_P2P_WATCH_MS));
    printf("the tile showed the loss %lld ms after the site was killed: '%s'\n", (long long)lost.elapsed(),
           qPrintable(tile->surface()->text()));
    EXPECT_FALSE(tile->surface()->text().isEmpty()) << "the tile says why it shows nothing";
    EXPECT_FALSE(tileShowsSite(siteScreen(), tile, siteIsGreen)) << "no last picture stands for the stream";
    window()->updateOperationalStatus();
    EXPECT_EQ(ui()->labelOperationalStatus->text(), "Live streams: 0 / 4");

    const size_t mark = agent.lines().size();
    ASSERT_TRUE(agent.start(srv_.url(), "siteK", "codesiteK", args));
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tileShowsSite(siteScreen(), tile, siteIsGreen); }, 10000));
    printf("the tile played again %lld ms after the site came back\n", (long long)back.elapsed());
    EXPECT_EQ(1u, agent.count("streamOpen", mark));
    window()->updateOperationalStatus();
    EXPECT_EQ(ui()->labelOperationalStatus->text(), "Live streams: 1 / 4");
}

} // namespace
