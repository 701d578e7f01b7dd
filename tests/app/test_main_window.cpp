#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "../liveview/fake_player.h"
#include "CustomLayoutWidget.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "SettingsStore.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "ZoneConfig.h"
#include "client_test_support.h"
#include "device_test_support.h"
#include "onvif_device.h"
#include "onvif_event.h"

#include "AppStartup.h"

// Readable failure output for texts.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

// The window's one friend: reaches the private selected-camera check.
class OnvifClientTest
{
public:
    static bool checkSelectedCamera(OnvifClient* w, const QString& what) { return w->checkSelectedCamera(what); }
};

// The icons live in the application library; a static library's resources need a nudge.
static void initAppResources()
{
    Q_INIT_RESOURCE(marlune);
}

namespace {

const char* const kTitle = "Marlune Client \u2013 Video Management Software V13.0.0";

// The window with a settings store, a registry and a fake player of the test's own.
class MainWindowTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        initAppResources();
        FakePlayer::install(&players_);
        // The test's network has loopback only, where "any address" finds nothing to serve.
        g_onvifClientOptions.eventAddress = "127.0.0.1";
    }
    void TearDown() override { leaveClientSandbox(); }

    ONVIF_DEVICE_EX* addDevice(const char* host, int online, const char* manu = "Acme",
                               const char* model = "Dome")
    {
        ONVIF_DEVICE_EX rec = makeLan(host, 80, "", manu, model);
        ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
        if (d)
            d->online.store(online);
        return d;
    }

    QString state() { return ui()->labelConnectionStatus->property("statusState").toString(); }
};

// The tile's player reports a state code, delivered as from the player's thread.
void sendState(VideoWidget* tile, int code)
{
    auto* p = static_cast<FakePlayer*>(tile->player());
    ASSERT_NE(p, nullptr);
    p->sendState(code);
    QCoreApplication::sendPostedEvents();
}

LayoutZone zone(int l, int r, int t, int b, const QString& url = QString())
{
    LayoutZone z(l, r, t, b);
    z.url = url;
    if (!url.isEmpty()) {
        z.acct = "viewer";
        z.ip = "127.0.0.1";
        z.port = 554;
    }
    return z;
}

TEST_F(MainWindowTest, StatusBarFollowsDevicesAndTiles)
{
    struct Row
    {
        const char* name;
        QList<int> online;
        int playing;
        const char* summary;
        const char* text;
        const char* word;
        QList<int> loginRefused = {};
    };
    const Row rows[] = {
        {"no devices", {}, 0, "0 / 0 online", "Ready \u2014 add or discover a camera to begin", "neutral"},
        {"all answer, one refuses the login", {1, 1}, 0, "2 / 2 online",
         "Attention required \u2014 1 camera(s) need a valid login", "warning", {0, 1}},
        {"all online", {1, 1}, 1, "2 / 2 online", "System operational \u2014 all cameras online", "ok"},
        {"one of three offline", {1, 0, 1}, 2, "2 / 3 online", "Attention required \u2014 1 camera(s) offline",
         "warning"},
        {"all offline", {0, 0, 0}, 0, "0 / 3 online", "No cameras are currently online", "error"},
        {"online is only 1", {2, 1}, 0, "1 / 2 online", "Attention required \u2014 1 camera(s) offline",
         "warning"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        saveDevices(QList<ONVIF_DEVICE_EX>());   // the last row's window saved its list
        OnvifClient* w = makeWindow();
        ASSERT_EQ(g_pDevData->getDeviceCount(), 0);
        EXPECT_TRUE(w->eventConsumerRunning());
        EXPECT_EQ(state(), "neutral") << "an empty list starts neutral: " << qPrintable(ui()->labelConnectionStatus->text());
        for (int i = 0; i < r.online.size(); i++) {
            ONVIF_DEVICE_EX* d = addDevice(qPrintable(QString("10.0.0.%1").arg(i + 1)), r.online[i]);
            ASSERT_NE(d, nullptr);
            d->authFailed.store(i < r.loginRefused.size() ? r.loginRefused[i] : 0);
        }
        ASSERT_EQ(wall()->widgetCount(), 4);
        for (int i = 0; i < r.playing; i++) {
            wall()->widgetAt(i)->playUrl(QString("rtsp://127.0.0.1:1/s%1").arg(i), "u", "p", "127.0.0.1", 80);
            sendState(wall()->widgetAt(i), PLAYER_PLAYING);
        }
        w->updateOperationalStatus();
        EXPECT_EQ(ui()->labelDeviceSummary->text(), r.summary);
        EXPECT_EQ(ui()->labelOperationalStatus->text(), QString("Live streams: %1 / 4").arg(r.playing));
        EXPECT_EQ(ui()->labelConnectionStatus->text(), QString::fromUtf8(r.text));
        EXPECT_EQ(state(), r.word);
        destroyWindow();
    }
}

// P2P cameras and their tiles count beside LAN ones: a P2P camera is online as its site lists
// it, a P2P tile showing pictures is a live stream, and cameras whose site sent their logins
// need none.
TEST_F(MainWindowTest, StatusBarCountsP2PCamerasAndStreamsBesideLanOnes)
{
    struct Row
    {
        const char* name;
        QList<int> lan;      // each LAN camera's online state, one playing tile per online one
        QList<int> p2p;      // each P2P camera's online state in its site's list
        int p2pPlaying;      // tiles playing the first online P2P cameras
        const char* summary;
        int live;
        const char* text;
    };
    const Row rows[] = {
        {"P2P cameras only", {}, {1}, 1, "1 / 1 online", 1, "System operational \u2014 all cameras online"},
        {"both kinds online and playing", {1}, {1, 1}, 2, "3 / 3 online", 3,
         "System operational \u2014 all cameras online"},
        {"a P2P camera its site lists offline", {1}, {1, 0}, 1, "2 / 3 online", 2,
         "Attention required \u2014 1 camera(s) offline"},
        {"a LAN camera offline beside P2P ones", {0}, {1, 1}, 1, "2 / 3 online", 1,
         "Attention required \u2014 1 camera(s) offline"},
    };
    // A window keeps the P2P cameras it saw in its saved list: each row names the earlier rows'.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        saveDevices(QList<ONVIF_DEVICE_EX>());
        FakeP2PRegistry reg;
        QStringList uuids;
        for (int i = 0; i < r.p2p.size(); i++) {
            // Installed alike: every site camera at one LAN address.
            const QByteArray uuid = QString("site-cam-%1").arg(i).toUtf8();
            reg.addInfo(uuid.constData(), "Gate", 80, r.p2p[i], "rtsp://p2p://192.168.1.64/live/stream1");
            if (r.p2p[i])
                reg.addPeer(QString::fromUtf8(uuid))->channelOpen = true;
            uuids.append(QString::fromUtf8(uuid));
        }
        OnvifClient* w = makeWindow();
        int tile = 0;
        for (int i = 0; i < r.lan.size(); i++) {
            ASSERT_TRUE(addDevice(qPrintable(QString("10.0.0.%1").arg(i + 1)), r.lan[i]));
            if (!r.lan[i])
                continue;
            VideoWidget* t = wall()->widgetAt(tile++);
            t->playUrl(QString("rtsp://127.0.0.1:1/s%1").arg(i), "u", "p", "127.0.0.1", 80);
            sendState(t, PLAYER_PLAYING);
        }
        g_pDevData->addP2PDevice();
        for (int i = 0; i < r.p2pPlaying; i++) {
            ONVIF_DEVICE_EX* d = g_pDevData->findDeviceByUuid(qPrintable(uuids[i]));
            ASSERT_TRUE(d) << qPrintable(uuids[i]);
            EXPECT_EQ(0, d->authFailed.load()) << "its site sent the login";
            VideoWidget* t = wall()->widgetAt(tile++);
            t->playUrl("rtsp://p2p://192.168.1.64/live/stream1", "", "", "p2p://" + uuids[i], 0);
            QCoreApplication::sendPostedEvents();
            ASSERT_NE(t->player(), nullptr) << qPrintable(t->surface()->text());
            EXPECT_EQ(reg.peers.at(uuids[i])->attachedUrl, "rtsp://p2p://192.168.1.64/live/stream1");
            sendState(t, PLAYER_PLAYING);
        }
        w->updateOperationalStatus();
        EXPECT_EQ(ui()->labelDeviceSummary->text(), r.summary);
        EXPECT_EQ(ui()->labelOperationalStatus->text(), QString("Live streams: %1 / 4").arg(r.live));
        EXPECT_EQ(ui()->labelConnectionStatus->text(), QString::fromUtf8(r.text));
        destroyWindow();
    }
}

// "Live streams" counts the tiles that show pictures: one tile plays throughout, the other
// goes through the row's states.
TEST_F(MainWindowTest, LiveStreamCountFollowsTileStates)
{
    struct Row
    {
        const char* name;
        QList<int> codes;
        int live;
    };
    const Row rows[] = {
        {"playing", {PLAYER_CONNECTING, PLAYER_PLAYING}, 2},
        {"connecting", {PLAYER_CONNECTING}, 1},
        {"connect failed", {PLAYER_CONNECTING, PLAYER_CONNFAIL}, 1},
        {"failed, waiting to retry", {PLAYER_CONNECTING, PLAYER_CONNFAIL, PLAYER_STOPPED}, 1},
        {"refused password", {PLAYER_CONNECTING, PLAYER_AUTHFAIL, PLAYER_STOPPED}, 1},
        {"no data", {PLAYER_CONNECTING, PLAYER_PLAYING, PLAYER_NODATA}, 1},
        {"recovered after no data", {PLAYER_CONNECTING, PLAYER_PLAYING, PLAYER_NODATA, PLAYER_RESUMED}, 2},
        {"stopped after playing", {PLAYER_PLAYING, PLAYER_STOPPED}, 1},
        {"unsupported codec", {PLAYER_CONNECTING, PLAYER_NOCODEC}, 1},
    };
    OnvifClient* w = makeWindow();
    ASSERT_EQ(wall()->widgetCount(), 4);
    VideoWidget* steady = wall()->widgetAt(0);
    VideoWidget* tile = wall()->widgetAt(2);
    steady->playUrl("rtsp://127.0.0.1:1/steady", "u", "p", "127.0.0.1", 80);
    sendState(steady, PLAYER_PLAYING);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tile->slotCloseVideo();
        tile->playUrl("rtsp://127.0.0.1:1/other", "u", "p", "127.0.0.1", 80);
        for (int code : r.codes)
            sendState(tile, code);
        w->updateOperationalStatus();
        EXPECT_EQ(ui()->labelOperationalStatus->text(), QString("Live streams: %1 / 4").arg(r.live));
    }
}

TEST_F(MainWindowTest, FilterHidesRowsAndExplainsAnEmptyResult)
{
    const char* normal = "Double-click a camera to open live video. Right-click for device configuration.";
    const char* none = "No cameras match your search. Clear the filter to show all devices.";
    struct Row
    {
        const char* name;
        const char* filter;
        QList<bool> shown;
        const char* hint;
    };
    const Row rows[] = {
        {"empty filter shows all", "", {true, true, true}, normal},
        {"spaces only show all", "   ", {true, true, true}, normal},
        {"model, any case", "dOmE", {true, false, true}, normal},
        {"host text", "10.0.0.2", {false, true, false}, normal},
        {"state column", "offline", {false, false, true}, normal},
        {"padded filter is trimmed", "  bullet ", {false, true, false}, normal},
        {"nothing matches", "ptz-9000", {false, false, false}, none},
    };
    OnvifClient* w = makeWindow();
    addDevice("10.0.0.1", 1, "Acme", "Dome");
    addDevice("10.0.0.2", 1, "Acme", "Bullet");
    addDevice("10.0.0.3", 0, "Other", "Dome");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ui()->editDeviceFilter->setText(r.filter);
        for (int i = 0; i < r.shown.size(); i++)
            EXPECT_EQ(!ui()->devTree->isRowHidden(i, QModelIndex()), r.shown[i]) << "row " << i;
        EXPECT_EQ(ui()->labelDeviceHint->text(), r.hint);
        // The periodic refresh re-applies the same filter.
        w->updateOperationalStatus();
        for (int i = 0; i < r.shown.size(); i++)
            EXPECT_EQ(!ui()->devTree->isRowHidden(i, QModelIndex()), r.shown[i]) << "row " << i;
    }
    ui()->editDeviceFilter->clear();
    EXPECT_EQ(ui()->labelDeviceHint->text(), normal);
}

TEST_F(MainWindowTest, LayoutButtonFollowsTheZoneCount)
{
    struct Row
    {
        const char* name;
        std::function<void(OnvifClient*, WidgetManager*)> apply;
        int zones;
        const char* button;
    };
    auto grid = [](int rows, int cols, int count) {
        QList<LayoutZone> zones;
        for (int i = 0; i < count; i++)
            zones << zone(i % cols, i % cols, i / cols, i / cols);
        return [=](OnvifClient*, WidgetManager* m) {
            m->setZoneLayout(rows, cols, zones);
        };
    };
    const Row rows[] = {
        {"one", [](OnvifClient* w, WidgetManager*) { w->slotLayoutOne(); }, 1, "btnLayoutOne"},
        {"four", [](OnvifClient* w, WidgetManager*) { w->slotLayoutFour(); }, 4, "btnLayoutFour"},
        {"six", [](OnvifClient* w, WidgetManager*) { w->slotLayoutSix(); }, 6, "btnLayoutSix"},
        {"nine", [](OnvifClient* w, WidgetManager*) { w->slotLayoutNine(); }, 9, "btnLayoutNine"},
        {"sixteen", [](OnvifClient* w, WidgetManager*) { w->slotLayoutSixteen(); }, 16, "btnLayoutSixteen"},
        {"thirty-two", [](OnvifClient* w, WidgetManager*) { w->slotLayout32(); }, 32, "btnLayout32"},
        {"custom of 9 zones", grid(4, 4, 9), 9, "btnLayoutNine"},
        {"custom of 4 zones", grid(3, 3, 4), 4, "btnLayoutFour"},
        {"custom of 5 zones", grid(3, 3, 5), 5, "btnLayoutCustom"},
    };
    OnvifClient* w = makeWindow();
    EXPECT_TRUE(ui()->btnLayoutFour->isChecked()) << "the default grid";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.apply(w, wall());
        w->updateLayoutButtons();
        EXPECT_EQ(wall()->widgetCount(), r.zones);
        auto* b = w->findChild<QPushButton*>(r.button);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->isChecked());
        int checked = 0;
        for (QPushButton* other : w->findChildren<QPushButton*>())
            if (other->property("layoutButton").toBool() && other->isChecked())
                checked++;
        EXPECT_EQ(checked, 1);
    }
}

// The "C" button runs the custom layout dialog; what it returns is the grid, and the check
// follows the zone count. Cancel leaves the grid and puts the check back.
TEST_F(MainWindowTest, CustomLayoutButtonAppliesTheDialog)
{
    OnvifClient* w = makeWindow();
    // Cells of rows x cols, row by row, drawn in the editor; then OK, or Cancel when cells < 0.
    auto runDialog = [&](int rows, int cols, int cells) {
        QTimer::singleShot(0, w, [=] {
            auto* dlg = qobject_cast<CustomLayoutWidget*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->findChild<QComboBox*>("cmbGridRows")->setCurrentIndex(rows - 1);
            dlg->findChild<QComboBox*>("cmbGridCols")->setCurrentIndex(cols - 1);
            ZoneConfig* z = dlg->findChild<ZoneConfig*>("zoneWidget");
            z->resize(cols * 20, rows * 20);
            for (int i = 0; i < cells; i++) {
                const QPoint at(20 * (i % cols) + 10, 20 * (i / cols) + 10);
                for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}) {
                    QMouseEvent e(t, QPointF(at), QPointF(z->mapToGlobal(at)),
                                  t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                                  t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                    QCoreApplication::sendEvent(z, &e);
                }
            }
            dlg->findChild<QPushButton*>(cells < 0 ? "btnCancel" : "btnConfirm")->click();
        });
        ui()->btnLayoutCustom->click();
    };
    const struct
    {
        const char* name;
        int rows, cols, cells;
        int wantTiles;
        QPushButton* wantChecked;
    } rows[] = {
        {"nine zones check 9", 3, 3, 9, 9, ui()->btnLayoutNine},
        {"five zones check C", 3, 3, 5, 5, ui()->btnLayoutCustom},
        {"cancel keeps the grid and its button", 2, 2, -1, 5, ui()->btnLayoutCustom},
        {"four zones check 4", 4, 4, 4, 4, ui()->btnLayoutFour},
        {"cancel puts the check back on 4", 2, 2, -1, 4, ui()->btnLayoutFour},
        {"accepted at once: no tile", 9, 16, 0, 0, ui()->btnLayoutCustom},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        runDialog(r.rows, r.cols, r.cells);
        EXPECT_EQ(wall()->widgetCount(), r.wantTiles);
        EXPECT_TRUE(r.wantChecked->isChecked());
        if (r.cells > 0) {
            EXPECT_EQ(wall()->rows(), r.rows);
            EXPECT_EQ(wall()->cols(), r.cols);
        }
    }
}

TEST_F(MainWindowTest, SixteenWhileFourPlayKeepsTheStreams)
{
    makeWindow();
    for (int i = 0; i < 4; i++)
        wall()->widgetAt(i)->playUrl(QString("rtsp://127.0.0.1:1/s%1").arg(i), "u", "p", "127.0.0.1", 80);
    ui()->btnLayoutSixteen->click();
    EXPECT_EQ(wall()->widgetCount(), 16);
    EXPECT_TRUE(ui()->btnLayoutSixteen->isChecked());
    int live = 0;
    for (int i = 0; i < 16; i++)
        live += wall()->widgetAt(i)->url().isEmpty() ? 0 : 1;
    EXPECT_EQ(live, 4);
}

TEST_F(MainWindowTest, EscapeAlwaysLeavesFullScreen)
{
    enum Target { Wall, MainWindow, WallWindowWithTileFocused };
    struct Row
    {
        const char* name;
        bool unmaximise;          // the window system shrank the wall meanwhile
        Target target;            // where the key press is delivered
    };
    const Row rows[] = {
        {"maximised, key at the wall", false, Wall},
        {"maximised, key at the main window", false, MainWindow},
        {"maximised, key from the window system, a tile focused", false, WallWindowWithTileFocused},
        {"un-maximised, key at the wall", true, Wall},
        {"un-maximised, key at the main window", true, MainWindow},
        {"un-maximised, key from the window system, a tile focused", true, WallWindowWithTileFocused},
    };
    OnvifClient* w = makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ui()->btnFullScreen->click();
        ASSERT_TRUE(w->isWallFullScreen());
        EXPECT_TRUE(ui()->widget->isWindow());
        EXPECT_TRUE(ui()->widget->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(ui()->widget->isVisible());
        EXPECT_FALSE(w->isVisible());
        if (r.unmaximise)
            ui()->widget->showNormal();
        if (r.target == Wall) {
            QTest::keyClick(ui()->widget, Qt::Key_Escape);
        } else if (r.target == MainWindow) {
            QTest::keyClick(w, Qt::Key_Escape);
        } else {
            wall()->widgetAt(0)->setFocus();
            ASSERT_NE(ui()->widget->windowHandle(), nullptr);
            QTest::keyClick(ui()->widget->windowHandle(), Qt::Key_Escape);
        }
        EXPECT_FALSE(w->isWallFullScreen());
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(ui()->widget->isWindow());
        EXPECT_EQ(ui()->widget->parentWidget(), ui()->mainWidget);
        EXPECT_EQ(ui()->mainLayout->indexOf(ui()->widget), 0) << "wall first";
        EXPECT_EQ(ui()->mainLayout->itemAt(1)->layout(), ui()->layoutLayout) << "controls below";
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        // A second Escape does nothing, and never closes the main window.
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(w->isWallFullScreen());
    }
}

TEST_F(MainWindowTest, ClosingKeepsTheGridAndItsStreams)
{
    OnvifClient* w = makeWindow();
    QList<LayoutZone> zones;
    for (int i = 0; i < 9; i++)
        zones << zone(i % 3, i % 3, i / 3, i / 3, QString("rtsp://127.0.0.1:1/zone%1").arg(i));
    wall()->setZoneLayout(3, 3, zones);
    ASSERT_EQ(wall()->widgetCount(), 9);
    w->show();
    w->close();
    // The tiles were stopped after the grid was written.
    for (int i = 0; i < 9; i++)
        EXPECT_TRUE(wall()->widgetAt(i)->url().isEmpty()) << "tile " << i << " still plays";
    // main() closes once more after the loop; that must not overwrite the saved streams.
    w->close();
    destroyWindow();

    makeWindow();
    ASSERT_EQ(wall()->widgetCount(), 9);
    EXPECT_EQ(wall()->rows(), 3);
    EXPECT_EQ(wall()->cols(), 3);
    EXPECT_TRUE(ui()->btnLayoutNine->isChecked());
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(wall()->widgetAt(i)->url(), QString("rtsp://127.0.0.1:1/zone%1").arg(i)) << "tile " << i;
}

TEST_F(MainWindowTest, ExitSavesTheGridLikeTheCloseButton)
{
    OnvifClient* w = makeWindow();
    wall()->widgetAt(2)->playUrl("rtsp://127.0.0.1:1/exit", "u", "p", "127.0.0.1", 80);
    QAction* exitAction = nullptr;
    for (QAction* a : w->findChildren<QAction*>())
        if (a->text() == "E&xit")
            exitAction = a;
    ASSERT_NE(exitAction, nullptr);
    EXPECT_EQ(exitAction->shortcut(), QKeySequence(QKeySequence::Quit));
    exitAction->trigger();
    VideoLayout saved;
    loadLayoutSettings(saved);
    ASSERT_EQ(saved.zones.size(), 4);
    EXPECT_EQ(saved.zones[2].url, "rtsp://127.0.0.1:1/exit");
    EXPECT_TRUE(wall()->widgetAt(2)->url().isEmpty());
}

TEST_F(MainWindowTest, MuteAndStopTouchOnlyPlayingTiles)
{
    OnvifClient* w = makeWindow();
    addDevice("10.0.0.1", 1);
    wall()->widgetAt(1)->playUrl("rtsp://127.0.0.1:1/a", "u", "p", "127.0.0.1", 80);
    sendState(wall()->widgetAt(1), PLAYER_PLAYING);
    w->updateOperationalStatus();
    ASSERT_EQ(ui()->labelOperationalStatus->text(), "Live streams: 1 / 4");
    ui()->btnMuteAll->click();
    EXPECT_TRUE(wall()->widgetAt(1)->isMuted());
    EXPECT_FALSE(wall()->widgetAt(0)->isMuted());
    ui()->btnStopAll->click();
    EXPECT_TRUE(wall()->widgetAt(1)->url().isEmpty());
    EXPECT_FALSE(w->playAllRunning());
    EXPECT_EQ(ui()->labelOperationalStatus->text(), "Live streams: 0 / 4") << "refreshed at once";
}

TEST_F(MainWindowTest, MenusActionsAndButtons)
{
    OnvifClient* w = makeWindow();
    auto* bar = w->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QStringList menus;
    for (QAction* a : bar->actions())
        menus << a->text();
    EXPECT_EQ(menus, QStringList({"&System", "&Remote Access", "&Help"}));

    // Text, tool tip, enabled: what has no dialog in this build is shown but disabled.
    struct Row
    {
        const char* text;
        bool enabled;
        const char* tip;
    };
    const Row rows[] = {
        {"Time settings", true, nullptr}, {"Network settings", true, nullptr},
        {"Image settings", true, nullptr}, {"Capture snapshot", true, nullptr},
        {"Video encoding settings", true, nullptr}, {"Audio encoding settings", true, nullptr},
        {"Event subscribe", true, nullptr}, {"Event poll", true, nullptr},
        {"Event viewer", true, nullptr}, {"Event action settings ...", true, nullptr},
        {"Recording replay", true, nullptr}, {"Recording control", true, nullptr},
        {"Reboot", true, nullptr},
        {"Soft reset", true, "All parameters are set to their factory default values, except basic network setting"},
        {"Hard reset", true, "All parameters are set to their factory default values"},
        {"Firmware upgrade", true, nullptr}, {"Preset manager", true, nullptr},
        {"User manager", true, nullptr}, {"OSD Setting", true, nullptr},
        {"Device information", true, nullptr}, {"Add device", true, nullptr},
        {"Delete device", true, nullptr}, {"Modify device", true, nullptr},
        {"Clear devices", true, nullptr}, {"Export device list...", true, nullptr},
        {"Import device list...", true, nullptr}, {"Set login user", true, nullptr},
        {"System backup", true, nullptr}, {"System restore", true, nullptr},
        {"Analytics setting", true, nullptr}, {"Relay output settings", true, nullptr},
        {"Channel manager", true, nullptr}, {"System log", true, nullptr},
        {"Receiver manager", true, nullptr},
        {"&System settings ...", true, nullptr}, {"&Video poll settings ...", true, nullptr},
        {"Start video poll", true, nullptr}, {"E&xit", true, nullptr},
        {"Manage P2P devices...", true, nullptr}, {"About ...", true, nullptr},
        {"Online help", true, nullptr}, {"Show window", true, nullptr}, {"Exit", true, nullptr},
    };
    QList<QAction*> all = w->findChildren<QAction*>();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        QAction* found = nullptr;
        int count = 0;
        for (QAction* a : all)
            if (a->text() == r.text) {
                found = a;
                count++;
            }
        ASSERT_EQ(count, 1);
        EXPECT_EQ(found->isEnabled(), r.enabled);
        if (r.tip) {
            EXPECT_EQ(found->toolTip(), r.tip);
        }
    }

    struct ButtonRow
    {
        QPushButton* button;
        bool enabled;
    };
    const ButtonRow buttons[] = {
        {ui()->btnNavLive, true}, {ui()->btnNavPlayback, true}, {ui()->btnNavEvents, true},
        {ui()->btnNavRemoteAccess, true}, {ui()->btnNavSettings, true}, {ui()->btnAddDevice, true},
        {ui()->btnRefresh, true}, {ui()->btnPlayAll, true}, {ui()->btnStopAll, true},
        {ui()->btnMuteAll, true}, {ui()->btnFullScreen, true}, {ui()->btnLayoutCustom, true},
    };
    for (const ButtonRow& b : buttons) {
        SCOPED_TRACE(b.button->objectName().toStdString());
        EXPECT_TRUE(b.button->isVisibleTo(w));
        EXPECT_EQ(b.button->isEnabled(), b.enabled);
    }
    EXPECT_EQ(w->windowTitle(), QString::fromUtf8(kTitle));
    EXPECT_EQ(w->property("isTopWindow").toInt(), 1);
}

// The entries of the popup that slotDevContextMenu shows for pos; "-" for a separator.
QStringList contextMenuAt(OnvifClient* w, QPoint pos)
{
    QStringList items;
    QTimer::singleShot(0, w, [&items] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* a : menu->actions())
            items << (a->isSeparator() ? QString("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
        menu->close();
    });
    w->slotDevContextMenu(pos);
    return items;
}

TEST_F(MainWindowTest, DeviceContextMenuByWhereTheClickLands)
{
    OnvifClient* w = makeWindow();
    w->resize(1280, 760);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QPoint below(20, ui()->devTree->viewport()->height() - 5);
    EXPECT_EQ(contextMenuAt(w, below), QStringList({"Add device", "Import device list..."}))
        << "an empty tree";

    addDevice("10.0.0.1", 1);
    addDevice("10.0.0.2", 0);
    QCoreApplication::processEvents();
    const QStringList rowHead = {"Add device", "Modify device", "Delete device", "Clear devices",
                                 "Export device list...", "Import device list...", "-",
                                 "Set login user"};
    struct Row
    {
        const char* name;
        int row;                  // -1: empty space below the rows
        QStringList want;
    };
    const Row rows[] = {
        {"empty space", -1, {"Add device", "Clear devices", "Export device list...", "Import device list..."}},
        {"online device", 0, rowHead + QStringList({"User manager", "-", "Device information", "Time settings",
                                                          "Network settings", "-", "Maintain"})},
        {"offline device", 1, rowHead + QStringList({"-", "Device information"})},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QPoint pos = r.row < 0 ? below : ui()->devTree->visualRect(g_pDevData->model->index(r.row, 0)).center();
        EXPECT_EQ(contextMenuAt(w, pos), r.want);
        if (r.row >= 0) {
            EXPECT_EQ(ui()->devTree->currentIndex().row(), r.row) << "the clicked row becomes current";
        }
    }
}

TEST_F(MainWindowTest, SelectedCameraCheck)
{
    struct Row
    {
        const char* name;
        int devices;
        int current;              // row made current first; -1: none
        bool pass;
        int wantCurrent;          // current row afterwards; -1: none
    };
    const Row rows[] = {
        {"a current row passes", 2, 1, true, 1},
        {"a single device becomes current", 1, -1, true, 0},
        {"several devices, none chosen: asks", 2, -1, false, -1},
        {"no devices: asks", 0, -1, false, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        saveDevices(QList<ONVIF_DEVICE_EX>());
        OnvifClient* w = makeWindow();
        w->show();
        for (int i = 0; i < r.devices; i++)
            addDevice(qPrintable(QString("10.0.2.%1").arg(i + 1)), 1);
        ui()->devTree->setCurrentIndex(r.current < 0 ? QModelIndex() : g_pDevData->model->index(r.current, 0));
        QString title, text;
        QTimer::singleShot(0, w, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
        });
        EXPECT_EQ(OnvifClientTest::checkSelectedCamera(w, "playback"), r.pass);
        EXPECT_EQ(title, r.pass ? "" : "Select a camera");
        EXPECT_EQ(text, r.pass ? "" : "Select a camera before opening playback.");
        EXPECT_EQ(ui()->devTree->currentIndex().row(), r.wantCurrent);
        destroyWindow();
    }
}

TEST_F(MainWindowTest, TrayShowsTheTitleAndRestoresOnClicks)
{
    OnvifClient* w = makeWindow();
    ASSERT_NE(w->trayIcon(), nullptr);
    EXPECT_EQ(w->trayIcon()->toolTip(), QString::fromUtf8(kTitle));
    QStringList items;
    for (QAction* a : w->trayIcon()->contextMenu()->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(items, QStringList({"Show window", "About ...", "Online help", "-", "Exit"}));

    struct Row
    {
        QSystemTrayIcon::ActivationReason reason;
        bool restores;
    };
    const Row rows[] = {
        {QSystemTrayIcon::Trigger, true},
        {QSystemTrayIcon::DoubleClick, true},
        {QSystemTrayIcon::Context, false},
        {QSystemTrayIcon::MiddleClick, false},
    };
    w->show();
    for (const Row& r : rows) {
        SCOPED_TRACE((int)r.reason);
        w->setWindowState(Qt::WindowMinimized | Qt::WindowMaximized);
        emit w->trayIcon()->activated(r.reason);
        EXPECT_EQ(!(w->windowState() & Qt::WindowMinimized), r.restores);
        if (r.restores) {
            EXPECT_TRUE(w->windowState() & Qt::WindowMaximized) << "other state bits kept";
        }
    }
    w->close();
    EXPECT_FALSE(w->trayIcon()->isVisible());
}

TEST_F(MainWindowTest, SplitterHidesThePanelAndTurnsTheArrow)
{
    OnvifClient* w = makeWindow();
    w->show();
    const QImage left = QIcon(":/res/Resources/leftarrow.png").pixmap(8, 85).toImage();
    const QImage right = QIcon(":/res/Resources/rightarrow.png").pixmap(8, 85).toImage();
    ASSERT_FALSE(left.isNull());
    ASSERT_NE(left, right);
    for (bool visibleAfter : {false, true}) {
        ui()->btnSplitter->click();
        EXPECT_EQ(ui()->leftWidget->isVisible(), visibleAfter);
        EXPECT_EQ(ui()->btnSplitter->icon().pixmap(8, 85).toImage(), visibleAfter ? left : right);
    }
}

TEST_F(MainWindowTest, BusyEventPortStaysInTheStatusBar)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(s, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(s, 1), 0);
    ASSERT_EQ(getsockname(s, (sockaddr*)&a, &len), 0);
    const int port = ntohs(a.sin_port);
    g_onvifClientOptions.eventPort = port;

    OnvifClient* w = makeWindow();
    EXPECT_FALSE(w->eventConsumerRunning());
    EXPECT_EQ(onvif_event_flags(), 0u);
    const QString notice = QString("Camera events unavailable: port %1 could not be opened").arg(port);
    struct Row
    {
        const char* name;
        QList<int> online;
        const char* word;
    };
    const Row rows[] = {
        {"no devices: raised to warning", {}, "warning"},
        {"all online: raised to warning", {1}, "warning"},
        {"all offline: stays error", {0}, "error"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_pDevData->clearDevices();
        for (int i = 0; i < r.online.size(); i++)
            addDevice(qPrintable(QString("10.0.1.%1").arg(i + 1)), r.online[i]);
        w->updateOperationalStatus();   // what the 2000 ms timer runs
        EXPECT_TRUE(ui()->labelConnectionStatus->text().contains(notice)) << qPrintable(ui()->labelConnectionStatus->text());
        EXPECT_EQ(state(), r.word);
    }
    EXPECT_TRUE(saveShot(w, "main_window_port_busy.png"));
    destroyWindow();
    close(s);
}

TEST_F(MainWindowTest, NotificationsFromAConsumerThreadReachTheGuiThread)
{
    OnvifClient* w = makeWindow();
    QThread* gui = QThread::currentThread();
    QThread* seen = nullptr;
    QObject::connect(w, &OnvifClient::eventNotify, w, [&] { seen = QThread::currentThread(); });
    QSignalSpy spy(w, &OnvifClient::eventNotify);

    const int kEvents = 3;
    std::thread consumer([w] {
        for (int i = 0; i < kEvents; i++) {
            ONVIF_NOTIFY_EVENT e;
            memset(&e, 0, sizeof(e));
            snprintf(e.path, sizeof(e.path), "/subscription%d/1765574400 HTTP/1.1", i);
            e.messages = (ONVIF_NotificationMessage*)onvif_list_calloc(1, sizeof(ONVIF_NotificationMessage));
            OnvifClient::eventNotifyCallback(&e, w);
            EXPECT_EQ(e.messages, nullptr) << "the window took the list";
        }
    });
    consumer.join();
    EXPECT_EQ(w->pendingEventNotifications(), kEvents);
    EXPECT_EQ(seen, nullptr) << "nothing ran on the consumer's thread";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(spy.count(), kEvents);
    EXPECT_EQ(seen, gui);
    EXPECT_EQ(w->pendingEventNotifications(), 0) << "drained (and freed) on the GUI thread";
}

// One Notify with two messages, as a camera posts it to the consumer.
const char* const kNotify =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
    "<SOAP-ENV:Body><wsnt:Notify>"
    "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2026-10-03T02:56:20Z\">"
    "<tt:Data><tt:SimpleItem Name=\"State\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
    "</wsnt:NotificationMessage>"
    "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2026-10-03T02:56:21Z\">"
    "<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"false\"/></tt:Data></tt:Message></wsnt:Message>"
    "</wsnt:NotificationMessage>"
    "</wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>";

TEST_F(MainWindowTest, ConsumerHandsPostedNotificationsToTheWindow)
{
    OnvifClient* w = makeWindow();
    ASSERT_TRUE(w->eventConsumerRunning());
    QSignalSpy spy(w, &OnvifClient::eventNotify);
    const QString path = "/subscription3/1765574400/00112233445566778899aabbccddeeff";
    // curl plays the camera; the answer's status comes back on its standard output.
    auto post = [&] {
        QProcess curl;
        curl.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "10", "-X", "POST", "-H",
                            "Content-Type: application/soap+xml", "--data-binary", kNotify,
                            QString("http://127.0.0.1:%1%2").arg(g_onvifClientOptions.eventPort).arg(path)});
        EXPECT_TRUE(curl.waitForFinished(15000));
        return QString::fromLatin1(curl.readAllStandardOutput());
    };
    EXPECT_EQ(post(), "403") << "no subscription has this path";
    // A subscription of a camera on this host makes the path live.
    ONVIF_DEVICE cam{};
    ASSERT_EQ(onvif_event_consumer_set(&cam, path.toLatin1().constData(), "127.0.0.1"), 1);
    EXPECT_EQ(post(), "200");
    ASSERT_TRUE(spy.count() > 0 || spy.wait(10000));
    EXPECT_EQ(spy.count(), 1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(w->pendingEventNotifications(), 0);
    onvif_event_consumer_del(&cam);
}

TEST_F(MainWindowTest, ReSubscribeIgnoresForeignRecords)
{
    makeWindow();
    ONVIF_DEVICE_EX stray = makeLan("127.0.0.1", 1);
    EXPECT_EQ(OnvifClient::subscribeFailCallback(&stray, nullptr), 0);
    EXPECT_EQ(OnvifClient::subscribeFailCallback(nullptr, nullptr), 0);
}

TEST_F(MainWindowTest, LogFileFollowsTheSetting)
{
    struct Row
    {
        const char* name;
        int enableLog;
        bool oldFile;
        bool wantFile;
    };
    const Row rows[] = {
        {"off: no file", 0, false, false},
        {"on: file created", 1, false, true},
        {"on: an old file is truncated", 1, true, true},
    };
    const QByteArray previous = logBaseName;
    logBaseName = QFile::encodeName(tmp_.path() + "/marlunevms");
    const QString logFile = tmp_.path() + "/marlunevms.log";
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QFile::remove(logFile);
        if (r.oldFile) {
            QFile f(logFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("yesterday's lines\n");
        }
        setEnableLog(r.enableLog);
        makeWindow();
        EXPECT_EQ(QFile::exists(logFile), r.wantFile);
        destroyWindow();
        QFile f(logFile);
        if (r.wantFile && f.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(f.readAll().contains("yesterday")) << "truncated at start";
        }
    }
    logBaseName = previous;
}

TEST_F(MainWindowTest, ScreenshotWithDevices)
{
    const QString previousSheet = qApp->styleSheet();
    qApp->setStyleSheet(readStyleSheet(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    OnvifClient* w = makeWindow();
    addDevice("192.168.10.21", 1, "Acme", "Dome 4K");
    addDevice("192.168.10.22", 1, "Acme", "Bullet IR");
    addDevice("192.168.10.23", 0, "Northwind", "PTZ 30x");
    w->resize(1280, 760);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->updateOperationalStatus();
    EXPECT_EQ(state(), "warning");
    EXPECT_TRUE(saveShot(w, "main_window.png"));
    destroyWindow();
    qApp->setStyleSheet(previousSheet);
}

} // namespace
