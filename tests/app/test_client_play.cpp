// The main window's video wall side: which tile and which stream a double click, Play all and
// the video poll choose, with the tiles on the fake player.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "../dialogs/box_watcher.h"
#include "../liveview/fake_player.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "SettingsStore.h"
#include "VideoPollSetting.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "client_test_support.h"
#include "device_test_support.h"
#include "onvif_device.h"
#include "sys_log.h"

namespace {

const char* const kUser = "operator";
const char* const kPass = "Pa55-w0rd";

// The window over a registry, a settings store and tiles (fake players) of the test's own.
class ClientPlayTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        FakePlayer::install(&players_);
    }
    void TearDown() override { leaveClientSandbox(); }

    VideoWidget* tile(int i) { return wall()->widgetAt(i); }

    ONVIF_DEVICE_EX* addDevice(const char* host, int port, int online = 1)
    {
        ONVIF_DEVICE_EX rec = makeLan(host, port);
        strncpy(rec.probe.xaddr.path, kServicePath, sizeof(rec.probe.xaddr.path) - 1);
        strncpy(rec.username, kUser, sizeof(rec.username) - 1);
        strncpy(rec.password, kPass, sizeof(rec.password) - 1);
        rec.online.store(online);
        ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
        EXPECT_NE(dev, nullptr);
        return dev;
    }
    ONVIF_DEVICE_EX* addP2P(const char* uuid, const char* rtsp, int online = 1)
    {
        ONVIF_DEVICE_EX* dev = addDevice(QString("p2p://%1").arg(uuid).toUtf8().constData(), 80, online);
        dev->is_p2p = 1;
        strncpy(dev->rtsp, rtsp, sizeof(dev->rtsp) - 1);
        return dev;
    }
    static void addSource(ONVIF_DEVICE_EX* dev, const char* token)
    {
        ONVIF_VideoSource* v = onvif_add_VideoSource(&dev->video_src);
        strncpy(v->token, token, sizeof(v->token) - 1);
    }
    static ONVIF_Profile* addProfile(ONVIF_DEVICE_EX* dev, const char* token, const char* source, int w, int h,
                                     const char* uri)
    {
        ONVIF_Profile* p = onvif_add_Profile(&dev->profiles);
        strncpy(p->token, token, sizeof(p->token) - 1);
        strncpy(p->Name, token, sizeof(p->Name) - 1);
        strncpy(p->stream_uri, uri, sizeof(p->stream_uri) - 1);
        ONVIF_VideoSourceConfiguration* c = onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration);
        strncpy(c->SourceToken, source, sizeof(c->SourceToken) - 1);
        ONVIF_VideoEncoderConfiguration* e = onvif_add_VideoEncoderConfiguration(&p->VideoEncoderConfiguration);
        e->Resolution.Width = w;
        e->Resolution.Height = h;
        return p;
    }
    // A camera with a 1080p main and a 360p sub profile; the sub one is listed first.
    ONVIF_DEVICE_EX* addCamera(const char* host, int online = 1)
    {
        ONVIF_DEVICE_EX* dev = addDevice(host, 80, online);
        addSource(dev, "src0");
        addProfile(dev, "sub", "src0", 640, 360, QString("rtsp://%1/sub").arg(host).toUtf8().constData());
        ONVIF_Profile* mainProfile =
            addProfile(dev, "main", "src0", 1920, 1080, QString("rtsp://%1/main").arg(host).toUtf8().constData());
        // As the information thread leaves it: the main profile is the current one.
        onvif_set_current_Profile(dev, mainProfile);
        return dev;
    }
    // A recorder with n channels, one profile each.
    ONVIF_DEVICE_EX* addRecorder(const char* host, int n)
    {
        ONVIF_DEVICE_EX* dev = addDevice(host, 80);
        for (int i = 0; i < n; i++) {
            const QByteArray src = QString("vs%1").arg(i).toUtf8();
            addSource(dev, src.constData());
            addProfile(dev, src.constData(), src.constData(), 1280, 720,
                       QString("rtsp://%1/ch%2").arg(host).arg(i).toUtf8().constData());
        }
        return dev;
    }

    QModelIndex indexOf(ONVIF_DEVICE_EX* dev)
    {
        DeviceModel* m = g_pDevData->model;
        for (int row = 0; row < m->rowCount(); row++)
            if (m->getDevice(m->index(row, 0)) == dev)
                return m->index(row, 0);
        return QModelIndex();
    }
    void removeDevice(ONVIF_DEVICE_EX* dev)
    {
        g_pDevData->model->removeRows(indexOf(dev).row(), 1);
        g_pDevData->removeDevice(dev);
    }
    int playingTiles()
    {
        int n = 0;
        for (int i = 0; i < wall()->widgetCount(); i++)
            n += tile(i) && !tile(i)->url().isEmpty();
        return n;
    }
    bool waitPlayAllEnd() { return QTest::qWaitFor([this] { return !window_->playAllRunning(); }, 10000); }
};

struct StreamRow
{
    const char* name;
    int tiles;
    bool p2p;
    const char* wantUrl;
    int wantKind;
};

const StreamRow kStreamRows[] = {
    {"lan_one_tile_main", 1, false, "rtsp://10.1.0.1/main", 0},
    {"lan_four_tiles_main", 4, false, "rtsp://10.1.0.1/main", 0},
    {"lan_six_tiles_smaller_profile", 6, false, "rtsp://10.1.0.1/sub", 1},
    {"lan_sixteen_tiles_sub", 16, false, "rtsp://10.1.0.1/sub", 1},
    {"p2p_four_tiles_stream1", 4, true, "rtsp://p2p://UUID-7/stream1", 0},
    {"p2p_six_tiles_stream3", 6, true, "rtsp://p2p://UUID-7/stream3", 1},
};

class ClientPlayStream : public ClientPlayTest, public ::testing::WithParamInterface<StreamRow>
{
};

TEST_P(ClientPlayStream, DoubleClickPicksTheStreamForTheGrid)
{
    const StreamRow& row = GetParam();
    ONVIF_DEVICE_EX* dev = row.p2p ? addP2P("UUID-7", "rtsp://p2p://UUID-7/stream2") : addCamera("10.1.0.1");
    makeWindow();
    wall()->setLayout(row.tiles);
    config().videoRenderMode = 1;

    window()->slotDevDoubleClicked(indexOf(dev));

    VideoWidget* w = tile(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->url(), QString(row.wantUrl));
    EXPECT_EQ(w->streamKind(), row.wantKind);
    EXPECT_EQ(w->channel(), 0);
    EXPECT_EQ(w->renderMode(), 1);
    // The credentials travel beside the address, with the device-service host and port.
    EXPECT_EQ(w->acct(), QString(kUser));
    EXPECT_EQ(w->pass(), QString(kPass));
    EXPECT_EQ(w->ip(), QString::fromUtf8(dev->probe.xaddr.host));
    EXPECT_EQ(w->port(), 80);
    EXPECT_FALSE(w->url().contains(kPass));
    EXPECT_EQ(playingTiles(), 1);
    if (!row.p2p) {
        // The player opened the address without the password and got the credentials apart.
        int opened = 0;
        for (FakePlayer* p : players_.alive) {
            for (const QString& call : p->calls) {
                if (!call.startsWith("open("))
                    continue;
                opened++;
                EXPECT_EQ(p->parent(), w);
                EXPECT_EQ(call, QString("open(%1,win)").arg(row.wantUrl));
                EXPECT_TRUE(p->calls.contains(QString("setAuthInfo(%1,%2)").arg(kUser, kPass)));
            }
        }
        EXPECT_EQ(opened, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientPlayStream, ::testing::ValuesIn(kStreamRows),
                         [](const ::testing::TestParamInfo<StreamRow>& info) { return std::string(info.param.name); });

// A camera that names its account inside the stream address: the tile gets the address without
// it, and the credentials beside it (the device's own when it has them).
TEST_F(ClientPlayTest, CredentialsInAStreamAddressAreTakenOut)
{
    const struct
    {
        const char* name;
        const char* uri;
        const char* devUser;
        const char* wantUrl;
        const char* wantUser;
        const char* wantPass;
    } rows[] = {
        {"device_account_wins", "rtsp://cam:camPW@10.2.0.1:554/live?x=a@b", kUser,
         "rtsp://10.2.0.1:554/live?x=a@b", kUser, kPass},
        {"address_account_used_when_device_has_none", "rtsp://cam:cam%40PW@10.2.0.1/live", "",
         "rtsp://10.2.0.1/live", "cam", "cam@PW"},
        {"plain_address_unchanged", "rtsp://10.2.0.1/live@1", kUser, "rtsp://10.2.0.1/live@1", kUser, kPass},
    };
    makeWindow();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ONVIF_DEVICE_EX* dev = addDevice("10.2.0.1", 80);
        strncpy(dev->username, r.devUser, sizeof(dev->username) - 1);
        if (!r.devUser[0])
            dev->password[0] = '\0';
        addSource(dev, "s");
        addProfile(dev, "p", "s", 1920, 1080, r.uri);
        ASSERT_TRUE(window()->playDeviceOnWidget(tile(0), dev, 0));
        EXPECT_EQ(tile(0)->url(), QString(r.wantUrl));
        EXPECT_EQ(tile(0)->acct(), QString(r.wantUser));
        EXPECT_EQ(tile(0)->pass(), QString(r.wantPass));
        tile(0)->slotCloseVideo();
        removeDevice(dev);
    }
}

TEST_F(ClientPlayTest, PlayDeviceRefusesWhatItCannotPlay)
{
    ONVIF_DEVICE_EX* noProfiles = addDevice("10.3.0.1", 80);
    ONVIF_DEVICE_EX* p2pNoAddress = addP2P("UUID-9", "");
    ONVIF_DEVICE_EX* camera = addCamera("10.3.0.2");
    makeWindow();
    const QString logPath = tmp_.path() + "/play.log";
    ASSERT_EQ(log_init(logPath.toLocal8Bit().constData()), 0);
    const int level = log_get_level();
    log_set_level(LOG_LV_ERROR);
    EXPECT_FALSE(window()->playDeviceOnWidget(nullptr, camera, 0));
    EXPECT_FALSE(window()->playDeviceOnWidget(tile(0), nullptr, 0));
    EXPECT_FALSE(window()->playDeviceOnWidget(tile(0), noProfiles, 0));
    EXPECT_FALSE(window()->playDeviceOnWidget(tile(0), p2pNoAddress, 0));
    EXPECT_FALSE(window()->playDeviceOnWidget(tile(0), camera, 1)) << "no second video source";
    log_close();
    log_set_level(level);
    EXPECT_EQ(playingTiles(), 0);

    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(log.readAll()).split('\n'))
        if (line.contains("[PLAYDEV]"))
            lines << line.mid(line.indexOf("[PLAYDEV]")).trimmed();
    EXPECT_EQ(lines, QStringList({"[PLAYDEV] Invalid video widget or device.", "[PLAYDEV] Invalid video widget or device.",
                                  "[PLAYDEV] ONVIF stream address is unavailable.",
                                  "[PLAYDEV] P2P stream address is unavailable.",
                                  "[PLAYDEV] ONVIF stream address is unavailable."}));
}

TEST_F(ClientPlayTest, DoubleClickTargets)
{
    ONVIF_DEVICE_EX* online = addCamera("10.4.0.1");
    ONVIF_DEVICE_EX* offline = addCamera("10.4.0.2", 0);
    ONVIF_DEVICE_EX* other = addCamera("10.4.0.3");
    makeWindow();

    // Offline: nothing. Invalid index: nothing.
    window()->slotDevDoubleClicked(indexOf(offline));
    window()->slotDevDoubleClicked(QModelIndex());
    EXPECT_EQ(playingTiles(), 0);

    // No selection: the first idle tile, then the next one.
    window()->slotDevDoubleClicked(indexOf(online));
    window()->slotDevDoubleClicked(indexOf(other));
    EXPECT_EQ(tile(0)->url(), QString("rtsp://10.4.0.1/main"));
    EXPECT_EQ(tile(1)->url(), QString("rtsp://10.4.0.3/main"));

    // A selected tile is reused although it plays.
    tile(1)->setSelected(true);
    window()->slotDevDoubleClicked(indexOf(online));
    EXPECT_EQ(tile(1)->url(), QString("rtsp://10.4.0.1/main"));
    tile(1)->setSelected(false);

    // Every tile busy and none selected: nothing changes.
    window()->slotDevDoubleClicked(indexOf(other));
    window()->slotDevDoubleClicked(indexOf(other));
    ASSERT_EQ(playingTiles(), 4);
    const int created = players_.created;
    window()->slotDevDoubleClicked(indexOf(online));
    EXPECT_EQ(players_.created, created);
    EXPECT_EQ(tile(3)->url(), QString("rtsp://10.4.0.3/main"));
}

TEST_F(ClientPlayTest, PlayAllFillsRecorderChannelsThenGoesOn)
{
    ONVIF_DEVICE_EX* offline = addCamera("10.5.0.1", 0);
    addRecorder("10.5.0.2", 4);
    ONVIF_DEVICE_EX* camera = addCamera("10.5.0.3");
    ONVIF_DEVICE_EX* camera2 = addCamera("10.5.0.4");
    (void)offline;
    (void)camera;
    (void)camera2;
    makeWindow();
    wall()->setLayout(6);

    window()->slotPlayAll();
    EXPECT_TRUE(window()->playAllRunning());
    ASSERT_TRUE(waitPlayAllEnd());

    for (int ch = 0; ch < 4; ch++) {
        SCOPED_TRACE(ch);
        EXPECT_EQ(tile(ch)->url(), QString("rtsp://10.5.0.2/ch%1").arg(ch));
        EXPECT_EQ(tile(ch)->channel(), ch);
        EXPECT_EQ(tile(ch)->streamKind(), 1);
    }
    EXPECT_EQ(tile(4)->url(), QString("rtsp://10.5.0.3/sub"));
    EXPECT_EQ(tile(5)->url(), QString("rtsp://10.5.0.4/sub"));
}

TEST_F(ClientPlayTest, PlayAllEndsWhenTheTilesRunOut)
{
    addRecorder("10.6.0.1", 4);
    addCamera("10.6.0.2");
    makeWindow();
    wall()->setLayout(4);
    window()->slotPlayAll();
    ASSERT_TRUE(waitPlayAllEnd());
    EXPECT_EQ(tile(3)->url(), QString("rtsp://10.6.0.1/ch3"));
}

TEST_F(ClientPlayTest, PlayAllWithoutDevicesEndsAtOnce)
{
    makeWindow();
    window()->slotPlayAll();
    EXPECT_FALSE(window()->playAllRunning());
}

TEST_F(ClientPlayTest, StopAllEndsPlayAll)
{
    addCamera("10.7.0.1");
    addCamera("10.7.0.2");
    addCamera("10.7.0.3");
    makeWindow();
    window()->slotPlayAll();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !tile(0)->url().isEmpty(); }, 5000));
    window()->slotStopAll();
    EXPECT_FALSE(window()->playAllRunning());
    EXPECT_EQ(playingTiles(), 0);
    // The step that was due next finds the run ended and starts nothing. Qt fires single
    // shots of the same kind in the order they fall due, so once this one, started after the
    // stop with the longest step delay, has fired, that step has run.
    bool dueStepsRan = false;
    QTimer::singleShot(PLAY_ALL_NEXT_MS, Qt::PreciseTimer, [&dueStepsRan] { dueStepsRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&dueStepsRan] { return dueStepsRan; }, 5000));
    EXPECT_EQ(playingTiles(), 0);

    // A new run after the stop starts from the first device, alone.
    window()->slotPlayAll();
    ASSERT_TRUE(waitPlayAllEnd());
    EXPECT_EQ(tile(0)->url(), QString("rtsp://10.7.0.1/main"));
    EXPECT_EQ(tile(2)->url(), QString("rtsp://10.7.0.3/main"));
}

TEST_F(ClientPlayTest, SecondPlayAllWhileRunningIsIgnored)
{
    addCamera("10.8.0.1");
    addCamera("10.8.0.2");
    addCamera("10.8.0.3");
    makeWindow();
    window()->slotPlayAll();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !tile(0)->url().isEmpty(); }, 5000));
    const QString first = tile(0)->url();
    window()->slotPlayAll();
    // Ignored: a new run would have stopped every tile first.
    EXPECT_EQ(tile(0)->url(), first);
    EXPECT_TRUE(window()->playAllRunning());
    ASSERT_TRUE(waitPlayAllEnd());
    EXPECT_EQ(playingTiles(), 3);
    EXPECT_EQ(tile(2)->url(), QString("rtsp://10.8.0.3/main"));
}

TEST_F(ClientPlayTest, PlayAllStopsTheVideoPoll)
{
    addCamera("10.9.0.1");
    makeWindow();
    window()->pollAction()->trigger();
    ASSERT_TRUE(window()->pollTimer()->isActive());
    window()->slotPlayAll();
    EXPECT_FALSE(window()->pollTimer()->isActive());
    EXPECT_EQ(window()->pollPosition(), 0);
    EXPECT_FALSE(window()->pollAction()->isChecked());
    EXPECT_EQ(window()->pollAction()->text(), QString("Start video poll"));
    ASSERT_TRUE(waitPlayAllEnd());
}

// Hosts 10.10.0.1 .. 10.10.0.n, each with a current profile; every other one offline.
class ClientPollTest : public ClientPlayTest
{
protected:
    void addPolled(int n)
    {
        for (int k = 1; k <= n; k++)
            addCamera(QString("10.10.0.%1").arg(k).toUtf8().constData(), k % 2);
    }
    // The hosts the first tiles play, "-" for an idle tile.
    QStringList shown(int tiles)
    {
        QStringList hosts;
        for (int i = 0; i < tiles; i++) {
            const QString url = tile(i) ? tile(i)->url() : QString();
            hosts << (url.isEmpty() ? QString("-") : url.section('/', 2, 2).section('.', 3, 3));
        }
        return hosts;
    }
};

TEST_F(ClientPollTest, TicksWalkTheDevicesInWindows)
{
    addPolled(10);
    makeWindow();
    QAction* action = window()->pollAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString("Start video poll"));

    action->trigger();     // checks it and runs the first tick at once
    EXPECT_TRUE(action->isChecked());
    EXPECT_EQ(action->text(), QString("Stop video poll"));
    EXPECT_TRUE(window()->pollTimer()->isActive());
    EXPECT_EQ(window()->pollTimer()->interval(), 60 * 1000);
    EXPECT_EQ(shown(4), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(window()->pollPosition(), 4);

    window()->slotPollTimeout();
    EXPECT_EQ(shown(4), QStringList({"5", "6", "7", "8"}));
    window()->slotPollTimeout();
    EXPECT_EQ(shown(2), QStringList({"9", "10"}));
    EXPECT_EQ(window()->pollPosition(), 0);
    window()->slotPollTimeout();
    EXPECT_EQ(shown(4), QStringList({"1", "2", "3", "4"}));
    // The poll plays the current profile's address with the credentials beside it.
    EXPECT_EQ(tile(0)->acct(), QString(kUser));
    EXPECT_FALSE(tile(0)->url().contains(kPass));

    action->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(action->text(), QString("Start video poll"));
    EXPECT_FALSE(window()->pollTimer()->isActive());
    EXPECT_EQ(window()->pollPosition(), 0);
}

TEST_F(ClientPollTest, ShrunkenListStartsOver)
{
    addPolled(10);
    makeWindow();
    window()->pollAction()->trigger();
    window()->slotPollTimeout();
    ASSERT_EQ(window()->pollPosition(), 8);
    for (int row = 9; row >= 7; row--)
        removeDevice(g_pDevData->getDevice(row));

    window()->slotPollTimeout();    // position past the end: back to 0, nothing new plays
    EXPECT_EQ(window()->pollPosition(), 0);
    EXPECT_EQ(shown(4), QStringList({"5", "6", "7", "8"}));
    window()->slotPollTimeout();
    EXPECT_EQ(shown(4), QStringList({"1", "2", "3", "4"}));
}

TEST_F(ClientPollTest, WindowCountAndSkippedDevices)
{
    const struct
    {
        const char* name;
        int windows;
        int wantTiles;
    } rows[] = {{"one", 1, 1}, {"six", 6, 6}, {"eight", 8, 8}, {"nine", 9, 9}, {"unknown_count_gives_four", 5, 4},
                {"zero_gives_four", 0, 4}};
    addCamera("10.10.0.1");
    addDevice("10.10.0.2", 80);     // no profile: skipped
    addP2P("UUID-P", "");           // P2P without an address: skipped
    addP2P("UUID-Q", "rtsp://p2p://UUID-Q/stream2");
    addCamera("10.10.0.5");
    makeWindow();
    QAction* action = window()->pollAction();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        config().numOfPollWindows = r.windows;
        window()->slotStopAll();
        action->trigger();      // start: position 0 and one tick
        EXPECT_EQ(wall()->widgetCount(), r.wantTiles);
        EXPECT_EQ(tile(0)->url(), QString("rtsp://10.10.0.1/main"));
        if (r.wantTiles >= 3) {
            EXPECT_EQ(tile(1)->url(), QString("rtsp://p2p://UUID-Q/stream2"));
            EXPECT_EQ(tile(2)->url(), QString("rtsp://10.10.0.5/main"));
            EXPECT_EQ(playingTiles(), 3);
        }
        action->trigger();      // stop
    }
}

// The poll settings launcher: Confirm hands the new count to the next tick (8 builds the grid's
// 8-tile layout) while the running timer keeps its period; Cancel changes nothing.
TEST_F(ClientPollTest, SettingsDialogAppliesFromTheNextCycle)
{
    addPolled(10);
    makeWindow();
    window()->pollAction()->trigger();
    ASSERT_EQ(wall()->widgetCount(), 4);
    auto runDialog = [&](int windowsIndex, int seconds, const char* button) {
        QTimer::singleShot(0, window(), [=] {
            auto* dlg = qobject_cast<VideoPollSetting*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            dlg->findChild<QComboBox*>("cmbPollWindows")->setCurrentIndex(windowsIndex);
            dlg->findChild<QSpinBox*>("spinPollInterval")->setValue(seconds);
            dlg->findChild<QPushButton*>(button)->click();
        });
        window()->slotVideoPollSetting();
    };

    runDialog(0, 15, "btnCancel");
    EXPECT_EQ(config().numOfPollWindows, 4);
    EXPECT_EQ(config().pollInterval, 60);
    EXPECT_EQ(getNumOfPollWindows(), 4);

    runDialog(3, 15, "btnConfirm");        // "8"
    EXPECT_EQ(config().numOfPollWindows, 8);
    EXPECT_EQ(config().pollInterval, 15);
    EXPECT_EQ(getNumOfPollWindows(), 8);
    EXPECT_EQ(getPollInterval(), 15);
    EXPECT_EQ(wall()->widgetCount(), 4) << "the running cycle is left alone";
    EXPECT_EQ(window()->pollTimer()->interval(), 60 * 1000) << "the period changes at the next start";

    window()->slotPollTimeout();
    int rows = 0, cols = 0;
    QList<LayoutZone> zones;
    wall()->getLayout(rows, cols, zones);
    ASSERT_EQ(zones.size(), 8);
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(cols, 4);
    EXPECT_EQ(zones[0].left, 0);
    EXPECT_EQ(zones[0].right, 2);
    EXPECT_EQ(zones[0].bottom, 2);
    EXPECT_EQ(shown(6), QStringList({"5", "6", "7", "8", "9", "10"}));

    window()->pollAction()->trigger();     // stop
    window()->pollAction()->trigger();     // start again: the new period
    EXPECT_EQ(window()->pollTimer()->interval(), 15 * 1000);
}

TEST_F(ClientPollTest, AutoStartRunsTheFirstTick)
{
    setAutoStartPoll(1);
    setPollInterval(15);
    setNumOfPollWindows(1);
    addPolled(3);
    makeWindow();
    EXPECT_TRUE(window()->pollAction()->isChecked());
    EXPECT_EQ(window()->pollAction()->text(), QString("Stop video poll"));
    EXPECT_TRUE(window()->pollTimer()->isActive());
    EXPECT_EQ(window()->pollTimer()->interval(), 15 * 1000);
    EXPECT_EQ(wall()->widgetCount(), 1);
    EXPECT_EQ(tile(0)->url(), QString("rtsp://10.10.0.1/main"));
    EXPECT_EQ(window()->pollPosition(), 1);
}

TEST_F(ClientPlayTest, ChannelEntryOnP2PRewritesTheStream)
{
    ONVIF_DEVICE_EX* dev = addP2P("UUID-C", "rtsp://p2p://UUID-C/stream3");
    ONVIF_Profile* first = addProfile(dev, "p1", "s", 1920, 1080, "rtsp://p2p://UUID-C/stream3");
    ONVIF_Profile* second = addProfile(dev, "p2", "s", 640, 360, "rtsp://p2p://UUID-C/stream3");
    makeWindow();
    QSignalSpy changed(g_pDevData->model, &QAbstractItemModel::dataChanged);
    window()->form()->devTree->setCurrentIndex(indexOf(dev));
    ASSERT_EQ(window()->currentDevice(), dev);

    QAction action("Channel 2");
    action.setData(QByteArray(second->token));
    window()->slotChannelSelected(&action);

    EXPECT_EQ(QString(dev->rtsp), QString("rtsp://p2p://UUID-C/stream2"));
    EXPECT_EQ(dev->p2pStream, 2);
    EXPECT_EQ(QString(first->stream_uri), QString("rtsp://p2p://UUID-C/stream2"));
    EXPECT_EQ(QString(second->stream_uri), QString("rtsp://p2p://UUID-C/stream2"));
    EXPECT_EQ(onvif_get_current_Profile(dev), second);
    EXPECT_EQ(playingTiles(), 0);
    bool rtspColumn = false;
    for (const QList<QVariant>& args : changed)
        rtspColumn = rtspColumn || args[0].toModelIndex().column() == DEVICE_COL_RTSP;
    EXPECT_TRUE(rtspColumn);

    // A number outside 1..3 keeps the stream the device had.
    QAction outside("Channel 7");
    outside.setData(QByteArray(first->token));
    window()->slotChannelSelected(&outside);
    EXPECT_EQ(QString(dev->rtsp), QString("rtsp://p2p://UUID-C/stream2"));
    EXPECT_EQ(onvif_get_current_Profile(dev), first);
}

TEST_F(ClientPlayTest, ChannelEntryOnLanOnlyChangesTheCurrentProfile)
{
    ONVIF_DEVICE_EX* dev = addCamera("10.11.0.1");
    ONVIF_Profile* mainProfile = dev->profiles->next;
    makeWindow();
    window()->form()->devTree->setCurrentIndex(indexOf(dev));
    ASSERT_EQ(window()->currentDevice(), dev);

    QAction action("Channel 2");
    action.setData(QByteArray(mainProfile->token));
    window()->slotChannelSelected(&action);
    EXPECT_EQ(onvif_get_current_Profile(dev), mainProfile);
    EXPECT_EQ(QString(mainProfile->stream_uri), QString("rtsp://10.11.0.1/main"));
    EXPECT_EQ(dev->rtsp[0], '\0');

    // A profile that is no longer the device's (the list was replaced) is ignored.
    QAction staleAction("Channel 1");
    staleAction.setData(QByteArray("gone"));
    window()->slotChannelSelected(&staleAction);
    EXPECT_EQ(onvif_get_current_Profile(dev), mainProfile);
    EXPECT_EQ(playingTiles(), 0);
}

// The chosen channel is what the device's tiles show; one whose stream address a camera that
// stopped answering never gave is said at once, with the device's last reason.
TEST_F(ClientPlayTest, ChannelEntryOnLanMovesItsTilesOrSaysWhyNot)
{
    ONVIF_DEVICE_EX* dev = addCamera("10.11.0.2");
    ONVIF_DEVICE_EX* other = addCamera("10.11.0.3");
    ONVIF_Profile* subProfile = dev->profiles;
    ONVIF_Profile* unread = addProfile(dev, "third", "src0", 1280, 720, "");
    makeWindow();
    window()->slotDevDoubleClicked(indexOf(dev));
    window()->slotDevDoubleClicked(indexOf(other));
    ASSERT_EQ(playingTiles(), 2);
    const QString before = tile(0)->url();
    ASSERT_EQ(before, QString("rtsp://10.11.0.2/main"));
    window()->form()->devTree->setCurrentIndex(indexOf(dev));

    BoxWatcher boxes;
    QAction channel1("Channel 1");
    channel1.setData(QByteArray(subProfile->token));
    window()->slotChannelSelected(&channel1);
    EXPECT_EQ(tile(0)->url(), QString("rtsp://10.11.0.2/sub"));
    EXPECT_EQ(tile(1)->url(), QString("rtsp://10.11.0.3/main")) << "another device's tile stays";
    EXPECT_EQ(boxes.seen.count, 0);

    dev->err.code = ONVIF_ERR_RECV_TIMEOUT;
    boxes.beforeClose = [](QMessageBox* box) { saveShot(box, "channel_unread.png"); };
    QAction channel3("Channel 3");
    channel3.setData(QByteArray(unread->token));
    window()->slotChannelSelected(&channel3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.seen.count > 0; }, 5000));
    EXPECT_EQ(boxes.seen.title + "|" + boxes.seen.text,
              "Channels|Channel 3 of 10.11.0.2 cannot be shown: the device has not given its stream address "
              "(Receive timeout).");
    EXPECT_EQ(tile(0)->url(), QString("rtsp://10.11.0.2/sub"));
    EXPECT_EQ(onvif_get_current_Profile(dev), unread);
}

TEST_F(ClientPlayTest, StopDeviceWidgetsStopsOnlyThatDevice)
{
    ONVIF_DEVICE_EX* a = addCamera("10.12.0.1");
    ONVIF_DEVICE_EX* b = addCamera("10.12.0.2");
    makeWindow();
    window()->slotDevDoubleClicked(indexOf(a));
    window()->slotDevDoubleClicked(indexOf(b));
    window()->slotDevDoubleClicked(indexOf(a));
    ASSERT_EQ(playingTiles(), 3);

    // Two tiles wait in the pool after a smaller layout; one of them plays a.
    wall()->setLayout(1);
    ASSERT_EQ(wall()->poolCount(), 2);

    window()->stopDeviceWidgets(a);
    int playing = 0;
    QList<VideoWidget*> tiles;
    tiles << tile(0);
    for (int i = 0; i < wall()->poolCount(); i++)
        tiles << wall()->poolAt(i);
    for (VideoWidget* w : tiles) {
        EXPECT_NE(w->ip(), QString("10.12.0.1"));
        playing += !w->url().isEmpty();
    }
    EXPECT_EQ(playing, 1) << "b plays on";
    wall()->setLayout(4);
    EXPECT_EQ(playingTiles(), 1);
    window()->stopDeviceWidgets(nullptr);
    EXPECT_EQ(playingTiles(), 1);
}

} // namespace
