#include <QFocusEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <functional>

#include "../app/device_test_support.h"
#include "../app/drag_helper.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "DeviceTree.h"
#include "SettingsStore.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "DeviceDragText.h"
#include "FloatWidget.h"
#include "UMSlider.h"
#include "ui_FloatWidget.h"
#include "liveview_test_support.h"
#include "log_capture.h"
#include "video_render.h"
#include "missing_peer.h"

namespace {

const char* kUrl = "rtsp://192.0.2.10:554/stream1";

class VideoWidgetTest : public ::testing::Test, public LiveviewFixture
{
protected:
    VideoWidget tile;

    QTimer* reconnectTimer() { return tile.findChild<QTimer*>("reconnectTimer"); }
    FakePlayer* current() { return static_cast<FakePlayer*>(tile.player()); }
    void fireReconnect() { QMetaObject::invokeMethod(reconnectTimer(), "timeout"); }
    void play() { tile.playUrl(kUrl, "admin", "secret", "192.0.2.10", 80); }
    // The tile plays a fresh 60 s recording, at percent, with its panel up.
    FakePlayer* playRecordingAt(int percent)
    {
        tile.slotCloseVideo();
        play();
        send(PLAYER_PLAYING);
        FakePlayer* p = current();
        if (!p)
            return nullptr;
        p->duration = 60000;
        p->playTime = percent * 600;
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&tile, &enter);
        return p;
    }
    void send(int code)
    {
        ASSERT_NE(current(), nullptr);
        current()->sendState(code);
        deliverQueued();
    }
};

struct StateRow
{
    const char* name;
    int code;
    const char* text;      // nullptr: the text before ("Connecting") stays
    bool reconnect;
    bool playing;
};

// Text, retry and playing flag for every state code; code 1 goes first to give a text to keep.
TEST_F(VideoWidgetTest, StateTable)
{
    const StateRow rows[] = {
        {"stopped keeps text, retries", 0, nullptr, true, false},
        {"connecting", 1, "Connecting", false, false},
        {"connect failed retries", 2, "Connect failed", true, false},
        {"playing clears text", 3, "", false, true},
        {"no signal retries", 4, "NO Signal", true, false},
        {"resumed clears text", 5, "", false, true},
        {"auth failed never retries", 6, "Authenticate failed", false, false},
        {"no data retries", 7, "NO Data", true, false},
        {"time-out retries", 8, "Connection timed out", true, false},
        {"refusal shows the server's status", 9, "404 Not Found", true, false},
        {"unsupported codec never retries", 10, "Unsupported codec", false, false},
        {"unknown code clears text", 11, "", false, false},
    };
    for (const StateRow& r : rows) {
        SCOPED_TRACE(r.name);
        tile.slotCloseVideo();
        play();
        current()->statusText = "404 Not Found";
        send(PLAYER_CONNECTING);
        send(r.code);
        EXPECT_EQ(tile.surface()->text(), QString(r.text ? r.text : "Connecting"));
        EXPECT_EQ(reconnectTimer()->isActive(), r.reconnect);
        if (r.reconnect) {
            EXPECT_EQ(reconnectTimer()->interval(), VIDEO_RECONNECT_MS);
        }
        EXPECT_EQ(tile.isPlaying(), r.playing);
        EXPECT_EQ(tile.surface()->videoActive(), r.playing);
    }
}

TEST_F(VideoWidgetTest, OpenStreamHandsOptionsOverInOrder)
{
    setHWDecoding(2);
    setRtpOverUdp(1);
    setRtpMulticast(1);
    setMetadataChannel(1);
    setRtspOverHttp(1);
    setRtspOverHttpPort(8080);
    tile.setRenderMode(1);
    tile.playUrl(kUrl, "admin", "secret", "192.0.2.10", 80, 1, 1700000000, 1700003600);
    ASSERT_NE(current(), nullptr);
    QStringList want = {
        QString("open(%1,win)").arg(kUrl),
        "setAuthInfo(admin,secret)",
        "setRenderMode(1)",
        "setHWDecoding(2)",
        "setRtpOverUdp(1)",
        "setRtpMulticast(1)",
        "setRxMetadata(1)",
        "setRtspOverHttp(1,8080)",
        "setBCFlag(0)",
        "setReplayFlag(1)",
        "setRateControlFlag(1)",
        "setReplayRange(1700000000,1700003600)",
        "play",
    };
    EXPECT_EQ(current()->calls, want);
}

// A tile laid out before it opens its stream tells the new player the surface's size at once:
// no resize comes later to say it, and without it every picture was converted at its own size
// and shrunk again as it was drawn. Likewise for the player of each reconnect.
TEST_F(VideoWidgetTest, OpeningTellsThePlayerTheSurfaceSize)
{
    tile.resize(480, 270);
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    const QSize s = tile.surface()->size();
    ASSERT_FALSE(s.isEmpty());
    const qreal dpr = tile.surface()->devicePixelRatioF();
    const int64_t want = video_window_size(qRound(s.width() * dpr), qRound(s.height() * dpr));
    play();
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->windowSize(), want) << "first player";
    send(PLAYER_NOSIGNAL);
    fireReconnect();
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->windowSize(), want) << "player of the reconnect";
}

TEST_F(VideoWidgetTest, PlayUrlReopensOnlyForAnotherStream)
{
    play();
    int made = players.created;
    send(PLAYER_CONNFAIL);

    // Same stream while failing: nothing, the pending retry stays.
    play();
    EXPECT_EQ(players.created, made);
    EXPECT_TRUE(reconnectTimer()->isActive());

    tile.playUrl(kUrl, "admin", "other", "192.0.2.10", 80);
    EXPECT_EQ(players.created, made + 1);
    EXPECT_EQ(players.alive.size(), 2);    // the standby player and the new one
    EXPECT_FALSE(reconnectTimer()->isActive());
}

TEST_F(VideoWidgetTest, EmptyUrlClosesTheTile)
{
    play();
    send(PLAYER_PLAYING);
    tile.playUrl("", "", "", "192.0.2.99", 81);
    EXPECT_EQ(tile.player(), nullptr);
    EXPECT_TRUE(tile.url().isEmpty());
    EXPECT_FALSE(tile.isPlaying());
    EXPECT_EQ(tile.ip(), "192.0.2.99");
    EXPECT_EQ(tile.port(), 81);

    // Idle with empty credentials: nothing is made.
    int made = players.created;
    tile.playUrl("", "", "", "", 0);
    EXPECT_EQ(players.created, made);
}

TEST_F(VideoWidgetTest, RefusedOpenLeavesNoPlayerAndNoRetry)
{
    LogCapture cap;
    players.openResult = false;
    play();
    EXPECT_EQ(tile.player(), nullptr);
    EXPECT_EQ(players.alive.size(), 1);    // only the standby player
    EXPECT_EQ(tile.surface()->text(), "Invalid rtsp url");
    EXPECT_FALSE(reconnectTimer()->isActive());
    EXPECT_TRUE(cap.contains("[VideoWidget] RTSP open failed."));
}

// Switching between main and sub stream reports to the log, never to stdout.
TEST_F(VideoWidgetTest, StreamSwitchReportsToTheLogOnly)
{
    DeviceData registry;
    DeviceData* saved = g_pDevData;
    g_pDevData = &registry;
    ONVIF_DEVICE_EX rec = makeLan("192.0.2.10", 80);
    ASSERT_NE(registry.addDevice(&rec), nullptr);
    play();
    tile.setStreamKind(VIDEO_STREAM_SUB);

    std::string out;
    {
        LogCapture cap;
        testing::internal::CaptureStdout();
        tile.slotSwitchStream();
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(cap.contains("switching to MAIN")) << cap.text();
        EXPECT_TRUE(cap.contains("[StreamSwitch] No RTSP for requested stream")) << cap.text();
    }
    g_pDevData = saved;
    EXPECT_EQ(out, "");
}

// A code queued by a player that was replaced or closed must not steer the tile.
TEST_F(VideoWidgetTest, StaleCodesAreIgnored)
{
    play();
    current()->sendState(PLAYER_CONNFAIL);   // queued, not yet delivered
    int made = players.created;
    // The new player often lands at the old one's address, so the sender alone cannot tell.
    tile.slotReconn();
    ASSERT_EQ(players.created, made + 1);
    deliverQueued();
    EXPECT_FALSE(reconnectTimer()->isActive());
    EXPECT_EQ(tile.surface()->text(), "");

    FakePlayer* live = current();
    live->sendState(PLAYER_NODATA);
    tile.slotCloseVideo();
    deliverQueued();
    EXPECT_FALSE(reconnectTimer()->isActive()) << "a closed tile must not schedule a reconnect";
    EXPECT_EQ(tile.surface()->text(), "");

    // A direct call from a player that is not the tile's is dropped as well.
    play();
    FakePlayer stranger(nullptr, &players);
    QObject::connect(&stranger, &CVideoPlayer::notify, &tile, &VideoWidget::slotPlayerNotify);
    stranger.sendState(PLAYER_AUTHFAIL);
    EXPECT_EQ(tile.surface()->text(), "");
}

TEST_F(VideoWidgetTest, ReconnectReplacesThePlayerAfterTheDelay)
{
    play();
    for (int code : {PLAYER_STOPPED, PLAYER_CONNFAIL, PLAYER_NOSIGNAL, PLAYER_NODATA}) {
        SCOPED_TRACE(code);
        send(code);
        ASSERT_TRUE(reconnectTimer()->isActive());
        EXPECT_EQ(reconnectTimer()->interval(), VIDEO_RECONNECT_MS);
        int made = players.created, gone = players.destroyed;
        fireReconnect();
        EXPECT_EQ(players.created, made + 1);
        EXPECT_EQ(players.destroyed, gone + 1);
        ASSERT_NE(current(), nullptr);
        EXPECT_EQ(current()->calls.first(), QString("open(%1,win)").arg(kUrl));
        EXPECT_EQ(current()->calls.last(), "play");
    }

    send(PLAYER_NODATA);
    send(PLAYER_RESUMED);
    EXPECT_FALSE(reconnectTimer()->isActive()) << "resumed data cancels the retry";

    send(PLAYER_AUTHFAIL);
    EXPECT_FALSE(reconnectTimer()->isActive());

    // A retry that fires after the tile was closed opens nothing.
    send(PLAYER_CONNFAIL);
    tile.slotCloseVideo();
    int made = players.created;
    fireReconnect();
    EXPECT_EQ(players.created, made);
}

// A start the player refuses at once (no session thread) sends no state code: the tile retries
// as after a failed connect, and the retry plays.
TEST_F(VideoWidgetTest, AStartRefusedAtOnceIsRetried)
{
    players.playResult = false;
    play();
    EXPECT_EQ(tile.surface()->text(), "Connect failed");
    ASSERT_TRUE(reconnectTimer()->isActive());
    EXPECT_EQ(reconnectTimer()->interval(), VIDEO_RECONNECT_MS);
    // A retry refused again goes on retrying; one that starts waits for the state codes.
    fireReconnect();
    EXPECT_TRUE(reconnectTimer()->isActive());
    players.playResult = true;
    fireReconnect();
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->calls.last(), "play");
    EXPECT_FALSE(reconnectTimer()->isActive());
}

// A refused password or a stream without a playable codec ends in "stopped" as well; the
// tile must keep its text and must not try again by itself.
TEST_F(VideoWidgetTest, FailuresARetryWouldRepeatStayStopped)
{
    struct Row
    {
        const char* name;
        QList<int> codes;
        const char* text;
        bool stalled;
    };
    const Row rows[] = {
        {"refused password", {PLAYER_CONNECTING, PLAYER_AUTHFAIL, PLAYER_STOPPED}, "Authenticate failed", true},
        {"unsupported codec", {PLAYER_CONNECTING, PLAYER_NOCODEC, PLAYER_STOPPED}, "Unsupported codec", true},
        {"connect failed retries", {PLAYER_CONNECTING, PLAYER_CONNFAIL, PLAYER_STOPPED}, "Connect failed", false},
        {"refusal retries", {PLAYER_CONNECTING, PLAYER_STATUSERR, PLAYER_STOPPED}, "454 Session Not Found", false},
        {"time-out retries", {PLAYER_CONNECTING, PLAYER_TIMEOUT, PLAYER_STOPPED}, "Connection timed out", false},
    };
    QEvent winChange(QEvent::WinIdChange);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tile.slotCloseVideo();
        play();
        current()->statusText = "454 Session Not Found";
        for (int code : r.codes)
            send(code);
        EXPECT_EQ(tile.surface()->text(), r.text);
        EXPECT_EQ(tile.isStalled(), r.stalled);
        EXPECT_EQ(reconnectTimer()->isActive(), !r.stalled);
        if (!r.stalled)
            continue;

        // Nothing reopens it behind the operator's back: a late timer, a new native window.
        int made = players.created;
        fireReconnect();
        current()->open(kUrl, 0);
        QCoreApplication::sendEvent(tile.surface(), &winChange);
        EXPECT_EQ(players.created, made);
        EXPECT_EQ(tile.surface()->text(), r.text);

        // Playing the same stream again is the operator's one more try, on a fresh player.
        play();
        EXPECT_EQ(players.created, made + 1);
        EXPECT_FALSE(tile.isStalled());
        EXPECT_EQ(current()->calls.last(), "play");
        play();
        EXPECT_EQ(players.created, made + 1) << "while it tries, the same stream is not reopened";

        // Stalled again, the panel's play button tries once more as well.
        for (int code : r.codes)
            send(code);
        ASSERT_TRUE(tile.isStalled());
        tile.slotPlay();
        EXPECT_EQ(players.created, made + 2);
        EXPECT_FALSE(tile.isStalled());

        // New credentials reopen at once.
        for (int code : r.codes)
            send(code);
        tile.playUrl(kUrl, "admin", "corrected", "192.0.2.10", 80);
        EXPECT_EQ(players.created, made + 3);
        EXPECT_FALSE(tile.isStalled());
        EXPECT_EQ(current()->calls.at(1), "setAuthInfo(admin,corrected)");
    }
}

// The refusal's text comes from the server: shown as one plain line, or a text of our own.
TEST_F(VideoWidgetTest, RefusalTextIsShownPlain)
{
    const struct
    {
        const char* sent;
        const char* shown;
    } rows[] = {
        {"404 Not Found", "404 Not Found"},
        {"  453\tNot Enough\x01\x7f Bandwidth ", "453 Not Enough Bandwidth"},
        {"", "Stream refused"},
        {" \t", "Stream refused"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sent);
        tile.slotCloseVideo();
        play();
        current()->statusText = QString::fromUtf8(r.sent);
        send(PLAYER_STATUSERR);
        EXPECT_EQ(tile.surface()->text(), r.shown);
    }
}

TEST_F(VideoWidgetTest, NewNativeWindowReopensTheStream)
{
    QEvent change(QEvent::WinIdChange);
    QCoreApplication::sendEvent(tile.surface(), &change);
    EXPECT_EQ(tile.player(), nullptr) << "an idle tile stays idle";

    play();
    int made = players.created, gone = players.destroyed;
    QCoreApplication::sendEvent(tile.surface(), &change);
    EXPECT_EQ(players.created, made) << "same window: nothing to do";

    current()->open(kUrl, 0);   // as if it drew into a window that is gone
    QCoreApplication::sendEvent(tile.surface(), &change);
    EXPECT_EQ(players.created, made + 1);
    EXPECT_EQ(players.destroyed, gone + 1);
    EXPECT_EQ(current()->url(), kUrl);
}

TEST_F(VideoWidgetTest, RenderModeAndVolume)
{
    play();
    tile.slotFillWhole();
    EXPECT_EQ(current()->renderMode(), 1);
    tile.slotKeepAspectRatio();
    EXPECT_EQ(current()->renderMode(), 0);

    QResizeEvent resize(QSize(320, 240), QSize(400, 300));
    QCoreApplication::sendEvent(tile.surface(), &resize);
    const qreal dpr = tile.surface()->devicePixelRatioF();
    EXPECT_EQ(video_window_width(current()->windowSize()), qRound(320 * dpr));
    EXPECT_EQ(video_window_height(current()->windowSize()), qRound(240 * dpr));

    send(PLAYER_PLAYING);
    EXPECT_EQ(current()->volume, 255);
    tile.setPooled(true);
    EXPECT_EQ(current()->volume, 0);
    tile.setPooled(false);
    EXPECT_EQ(current()->volume, 255);
    tile.slotMute();
    tile.setPooled(false);
    EXPECT_EQ(current()->volume, 0) << "leaving the pool keeps the operator's mute";
}

TEST_F(VideoWidgetTest, ContextMenuEntries)
{
    EXPECT_TRUE(tile.contextActions().isEmpty()) << "an idle tile has no menu";
    play();
    auto texts = [&] {
        QStringList t;
        for (QAction* a : tile.contextActions())
            t << a->text();
        return t;
    };
    EXPECT_EQ(texts(), QStringList({"Close Video", "Fill the whole window", "Full Screen", "Media information ..."}));
    tile.slotFillWhole();
    EXPECT_EQ(texts()[1], "Keep the original aspect ratio");

    QWidget popup;
    popup.setWindowState(Qt::WindowMaximized);
    VideoWidget inner(&popup);
    inner.playUrl(kUrl, "", "", "", 0);
    EXPECT_FALSE(inner.canFullscreen());
    EXPECT_FALSE(inner.contextActions().contains(nullptr));
    EXPECT_EQ(inner.contextActions().size(), 3);

    popup.setProperty("isTopWindow", true);
    EXPECT_TRUE(inner.canFullscreen());
}

TEST_F(VideoWidgetTest, SelectingMakesTheCurrentTile)
{
    QSignalSpy spy(&tile, &VideoWidget::widgetSelecting);
    QTest::mouseClick(tile.surface(), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(VideoWidget::currentWidget(), &tile);
    EXPECT_TRUE(tile.isActive());

    tile.setSelected(true);
    QTest::mouseClick(tile.surface(), Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1) << "a selected tile does not ask again";

    play();
    EXPECT_EQ(VideoWidget::currentWidget(), nullptr);
    EXPECT_FALSE(tile.isActive());
}

TEST_F(VideoWidgetTest, ArrowKeysDrivePtzOnlyOnTheActiveTile)
{
    QStringList sent;
    VideoPtzHooks hooks;
    hooks.hasPtz = [](const QString&, int) { return true; };
    hooks.move = [&](const QString&, int, float x, float y) {
        sent << QString("move %1 %2").arg(x).arg(y);
        return QString("p1");
    };
    hooks.stop = [&](const QString&, int, const QString&, std::function<void(bool)> done) {
        sent << "stop";
        done(true);
    };
    VideoWidget::setPtzHooks(hooks);

    play();
    QTest::keyClick(&tile, Qt::Key_Left);
    EXPECT_TRUE(sent.isEmpty()) << "not the active tile";

    tile.slotWidgetSelecting();
    QTest::keyPress(&tile, Qt::Key_Left);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(&tile, &repeat);
    QTest::keyRelease(&tile, Qt::Key_Left);
    QTest::keyClick(&tile, Qt::Key_Up);
    QTest::keyClick(&tile, Qt::Key_Right);
    QTest::keyClick(&tile, Qt::Key_Down);
    EXPECT_EQ(sent, QStringList({"move -0.5 0", "stop", "move 0 0.5", "stop", "move 0.5 0", "stop", "move 0 -0.5", "stop"}));
    VideoWidget::setPtzHooks(VideoPtzHooks());
}

// Every key move gets exactly one Stop, on the profile it went to, whichever way it ends.
struct StopRow
{
    const char* name;
    std::function<void(VideoWidget& tile, QWidget& top)> end;
};

TEST_F(VideoWidgetTest, EveryKeyMoveEndsInOneStop)
{
    QStringList sent;
    bool stopWorks = true;
    VideoPtzHooks hooks;
    hooks.hasPtz = [](const QString&, int) { return true; };
    hooks.move = [&](const QString& ip, int port, float x, float y) {
        sent << QString("move %1:%2 %3 %4").arg(ip).arg(port).arg(x).arg(y);
        return QString("prof_%1").arg(sent.size());
    };
    hooks.stop = [&](const QString& ip, int port, const QString& profile, std::function<void(bool)> done) {
        sent << QString("stop %1:%2 %3").arg(ip).arg(port).arg(profile);
        done(stopWorks);
    };
    VideoWidget::setPtzHooks(hooks);

    const StopRow rows[] = {
        {"release", [](VideoWidget& t, QWidget&) { QTest::keyRelease(&t, Qt::Key_Left); }},
        {"focus_out",
         [](VideoWidget& t, QWidget&) {
             QFocusEvent e(QEvent::FocusOut, Qt::TabFocusReason);
             QCoreApplication::sendEvent(&t, &e);
         }},
        {"window_deactivated",
         [](VideoWidget& t, QWidget&) {
             QEvent e(QEvent::ActivationChange);
             QCoreApplication::sendEvent(&t, &e);
         }},
        {"hidden_while_held", [](VideoWidget& t, QWidget&) { t.hide(); }},
        {"tile_closed", [](VideoWidget& t, QWidget&) { t.slotCloseVideo(); }},
        {"another_tile_selected",
         [](VideoWidget&, QWidget& top) {
             VideoWidget* other = new VideoWidget(&top);
             other->slotWidgetSelecting();
         }},
        {"stream_switched_away",
         [](VideoWidget& t, QWidget&) { t.playUrl(kUrl, "admin", "secret", "192.0.2.11", 80); }},
    };
    for (const StopRow& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget top;
        top.setProperty("isTopWindow", true);
        VideoWidget* t = new VideoWidget(&top);
        top.show();
        t->playUrl(kUrl, "admin", "secret", "192.0.2.10", 80);
        t->slotWidgetSelecting();
        sent.clear();
        QTest::keyPress(t, Qt::Key_Left);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(t, &repeat);
        ASSERT_TRUE(t->isMoving());
        row.end(*t, top);
        const QStringList want({"move 192.0.2.10:80 -0.5 0", "stop 192.0.2.10:80 prof_1"});
        EXPECT_EQ(sent, want) << "stopped when the move ended, before any release";
        EXPECT_FALSE(t->isMoving());
        QTest::keyRelease(t, Qt::Key_Left);
        EXPECT_EQ(sent, want) << "the later release sends no second Stop";
    }

    // Leaving full screen while a key is held.
    {
        QWidget top;
        top.setProperty("isTopWindow", true);
        VideoWidget* t = new VideoWidget(&top);
        top.show();
        t->playUrl(kUrl, "admin", "secret", "192.0.2.10", 80);
        t->slotWidgetSelecting();
        t->enterFullscreen();
        ASSERT_TRUE(t->isFullscreen());
        sent.clear();
        QTest::keyPress(t, Qt::Key_Up);
        QTest::keyClick(t, Qt::Key_Escape);
        EXPECT_FALSE(t->isFullscreen());
        const QStringList want({"move 192.0.2.10:80 0 0.5", "stop 192.0.2.10:80 prof_1"});
        EXPECT_EQ(sent, want);
        QTest::keyRelease(t, Qt::Key_Up);
        EXPECT_EQ(sent, want);
    }

    // A Stop that does not reach the camera is shown on the tile.
    {
        stopWorks = false;
        play();
        tile.slotWidgetSelecting();
        sent.clear();
        QTest::keyPress(&tile, Qt::Key_Down);
        QTest::keyRelease(&tile, Qt::Key_Down);
        EXPECT_EQ(sent.size(), 2);
        EXPECT_TRUE(tile.surface()->text().contains("PTZ stop failed")) << tile.surface()->text().toStdString();
    }
    VideoWidget::setPtzHooks(VideoPtzHooks());
}

// Full screen detaches the tile and hides its window; Escape brings both back.
TEST_F(VideoWidgetTest, FullScreenAndEscapeRoundTrip)
{
    QWidget top;
    top.setProperty("isTopWindow", true);
    top.resize(640, 480);
    VideoWidget* t = new VideoWidget(&top);
    t->setGeometry(10, 20, 300, 200);
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));

    t->playUrl(kUrl, "", "", "", 0);

    QTest::mouseDClick(t->surface(), Qt::LeftButton);
    EXPECT_TRUE(t->isFullscreen());
    ASSERT_NE(t->player(), nullptr);
    EXPECT_EQ(t->player()->window(), (uintptr_t)t->surface()->winId()) << "the player draws where the tile is";
    EXPECT_TRUE(t->isWindow());
    EXPECT_FALSE(top.isVisible());
    EXPECT_TRUE(t->windowState() & Qt::WindowMaximized);

    QTest::keyClick(t, Qt::Key_Escape);
    EXPECT_FALSE(t->isFullscreen());
    EXPECT_EQ(t->parentWidget(), &top);
    EXPECT_TRUE(top.isVisible());
    EXPECT_TRUE(t->isVisible());
    EXPECT_EQ(t->geometry(), QRect(10, 20, 300, 200));
    ASSERT_NE(t->player(), nullptr);
    EXPECT_EQ(t->player()->window(), (uintptr_t)t->surface()->winId());

    // Escape outside full screen changes nothing.
    QTest::keyClick(t, Qt::Key_Escape);
    EXPECT_FALSE(t->isFullscreen());
    EXPECT_EQ(t->parentWidget(), &top);
}

// ---- render surface ----

class VideoSubWidgetTest : public ::testing::Test, public LiveviewFixture
{
protected:
    VideoSubWidget s;
};

TEST_F(VideoSubWidgetTest, RightClickSelectsThenOpensTheMenu)
{
    QStringList order;
    QObject::connect(&s, &VideoSubWidget::widgetSelecting, [&] { order << "select"; });
    QObject::connect(&s, &VideoSubWidget::contextMenu, [&](QPoint) { order << "menu"; });
    s.resize(100, 80);
    QTest::mouseClick(&s, Qt::LeftButton);
    QTest::mouseClick(&s, Qt::RightButton);
    EXPECT_EQ(order, QStringList({"select", "select", "menu"}));
}

TEST_F(VideoSubWidgetTest, PaintsStatusTextOnBlack)
{
    s.resize(200, 100);
    QImage blank = s.grab().toImage();
    EXPECT_EQ(blank.pixelColor(100, 50), QColor(Qt::black));
    EXPECT_EQ(blank.pixelColor(5, 5), QColor(Qt::black));

    s.setText("NO Signal");
    QImage img = s.grab().toImage();
    int red = 0;
    for (int y = 40; y < 60; y++)
        for (int x = 0; x < 200; x++)
            if (img.pixelColor(x, y).red() > 128 && img.pixelColor(x, y).green() < 64)
                red++;
    EXPECT_GT(red, 0) << "the text is drawn in red across the middle band";
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::black));
}

// Device drags carry a password: a drop from another application is refused.
TEST_F(VideoSubWidgetTest, RefusesDropsFromOutside)
{
    QSignalSpy spy(&s, &VideoSubWidget::dragDroped);
    DeviceDragFields f;
    f.url = kUrl;
    f.acct = "admin";
    f.pass = "secret";
    f.ip = "192.0.2.10";
    f.port = 80;
    std::unique_ptr<QMimeData> ours(DeviceDragText::toMimeData(f));
    QMimeData plain;
    plain.setText(DeviceDragText::build(f));

    for (QMimeData* m : {ours.get(), &plain}) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, m, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&s, &enter);
        EXPECT_FALSE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, m, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&s, &drop);
    }
    EXPECT_EQ(spy.count(), 0);
}

// A device dragged from the tree through the platform's drag loop plays on the tile.
TEST_F(VideoWidgetTest, PlaysADeviceDroppedFromTheTree)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        MISSING_PEER() << "needs a display (xvfb-run)";
    DeviceData reg;
    ONVIF_DEVICE_EX cam = makeLan("192.0.2.30", 80, "", "Acme", "X1");
    strncpy(cam.username, "admin", sizeof(cam.username) - 1);
    strncpy(cam.password, "pw;ip=x", sizeof(cam.password) - 1);
    strncpy(cam.rtsp, "rtsp://192.0.2.30/live", sizeof(cam.rtsp) - 1);
    reg.addDevice(&cam);

    QWidget win;
    DeviceTree* tree = new DeviceTree(&win);
    VideoWidget* target = new VideoWidget(&win);
    tree->setModel(reg.model);
    tree->setGeometry(0, 0, 300, 300);
    target->setGeometry(320, 0, 300, 300);
    win.resize(640, 320);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));

    dragRowOnto(tree, reg.model->index(0, 0), target->surface());

    EXPECT_EQ(target->url(), "rtsp://192.0.2.30/live");
    EXPECT_EQ(target->pass(), "pw;ip=x");
    EXPECT_EQ(target->ip(), "192.0.2.30");
    EXPECT_EQ(target->port(), 80);
    ASSERT_NE(target->player(), nullptr);
}

// "Media information ..." hands the view what the tile's player reports at that moment; a tile
// without a player hands an unset view; with no view installed nothing happens.
TEST_F(VideoWidgetTest, MediaInfoCarriesThePlayersFacts)
{
    QList<VideoMediaFacts> seen;
    struct Uninstall
    {
        ~Uninstall() { VideoWidget::setMediaInfoHook(VideoMediaInfoHook()); }
    } uninstall;
    VideoWidget::setMediaInfoHook([&](const VideoMediaFacts& f) { seen << f; });
    auto menuEntry = [&]() -> QAction* {
        for (QAction* a : tile.contextActions())
            if (a->text() == "Media information ...")
                return a;
        return nullptr;
    };

    tile.slotMediaInfo();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen[0].hasPlayer);
    EXPECT_TRUE(seen[0].url.isEmpty());

    struct Row
    {
        const char* name;
        int vcodec, w, h;
        double fps;
        int acodec, rate, ch;
        int wantFps, wantRate, wantCh;
    };
    const Row rows[] = {
        {"h264 with mu-law", VIDEO_CODEC_H264, 320, 240, 15.0, AUDIO_CODEC_G711U, 8000, 1, 15, 8000, 1},
        {"rate is truncated, not rounded", VIDEO_CODEC_H265, 1920, 1080, 29.97, AUDIO_CODEC_AAC, 48000, 6, 29, 48000, 6},
        {"no decoder yet, no audio track", VIDEO_CODEC_JPEG, 0, 0, 0, AUDIO_CODEC_NONE, 8000, 1, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        seen.clear();
        tile.slotCloseVideo();
        tile.playUrl("rtsp://admin:secret@192.0.2.10:554/stream1", "admin", "secret", "192.0.2.10", 80);
        ASSERT_NE(current(), nullptr);
        current()->setStreamFacts(r.vcodec, r.w, r.h, r.fps, r.acodec, r.rate, r.ch);
        QAction* entry = menuEntry();
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        ASSERT_EQ(seen.size(), 1);
        const VideoMediaFacts& f = seen[0];
        EXPECT_TRUE(f.hasPlayer);
        // The view strips the login; the tile gives the address it plays.
        EXPECT_EQ(f.url, QString("rtsp://admin:secret@192.0.2.10:554/stream1"));
        EXPECT_EQ(f.videoCodec, r.vcodec);
        EXPECT_EQ(f.width, r.w);
        EXPECT_EQ(f.height, r.h);
        EXPECT_EQ(f.frameRate, r.wantFps);
        EXPECT_EQ(f.audioCodec, r.acodec);
        EXPECT_EQ(f.sampleRate, r.wantRate);
        EXPECT_EQ(f.channels, r.wantCh);
    }

    seen.clear();
    tile.slotCloseVideo();
    tile.slotMediaInfo();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen[0].hasPlayer) << "a closed tile has no player to ask";

    VideoWidget::setMediaInfoHook(VideoMediaInfoHook());
    seen.clear();
    play();
    tile.slotMediaInfo();
    EXPECT_TRUE(seen.isEmpty());
}

} // namespace

namespace {

// Talk-back is chosen before play(): the switch opens a new player with the backchannel and the
// named capture device, then turns its microphone on; switching back opens one without.
TEST_F(VideoWidgetTest, TalkSwitchReopensWithTheNamedMicrophone)
{
    // No sound hardware in the test: no capture device has any name.
    qputenv("SDL_AUDIODRIVER", "dummy");
    struct Row {
        const char* setting;
        const char* device;    // what the new player is handed
    } rows[] = {
        {"", "setAudioDevice(0)"},                        // never chosen: the first device
        {"No Such Microphone", "setAudioDevice(-1)"},     // gone: nothing is captured
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.setting);
        setAudioDevice(r.setting);
        play();
        ASSERT_NE(current(), nullptr);
        EXPECT_EQ(current()->bcFlag, 0);
        tile.slotMicphone();
        FakePlayer* talk = current();
        ASSERT_NE(talk, nullptr);
        QStringList c = talk->calls;
        ASSERT_TRUE(c.contains(r.device)) << c.join(" ").toStdString();
        EXPECT_LT(c.indexOf(r.device), c.indexOf("setBCFlag(1)"));
        EXPECT_LT(c.indexOf("play"), c.indexOf("switchBCDataFlag"));
        EXPECT_EQ(talk->getBCDataFlag(), 1);

        tile.slotMicphone();
        FakePlayer* quiet = current();
        ASSERT_NE(quiet, nullptr);
        EXPECT_TRUE(quiet->calls.contains("setBCFlag(0)"));
        EXPECT_FALSE(quiet->calls.join(" ").contains("setAudioDevice"));
        EXPECT_EQ(quiet->getBCDataFlag(), -1);
        tile.slotCloseVideo();
    }
}

// A mouse event as the operator's hand gives it, straight to the widget.
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Where the style draws the slider's handle now.
QPoint handleCentre(QSlider* s)
{
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.tickPosition = s->tickPosition();
    opt.tickInterval = s->tickInterval();
    opt.upsideDown = s->invertedAppearance() != (opt.direction == Qt::RightToLeft);
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.singleStep = s->singleStep();
    opt.pageStep = s->pageStep();
    opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

// The progress slider of a recording under the operator's hand: one seek per action, when the
// button is let go and to where it was let go; nothing while the button is held, whatever the
// slider's page-step repeat or the playing recording do meanwhile.
TEST_F(VideoWidgetTest, ProgressSliderSeeksOncePerActionWhereItEnds)
{
    struct Row {
        const char* name;
        int drawnAt;            // the handle's value when the operator aims at it
        int movedTo;            // where the playing recording has moved it by the press; -1 not
        int pressDx;            // px from the drawn handle's centre
        int holdMs;             // held before the drag
        int dragPx;             // then dragged this far in 5 px moves
    };
    const Row rows[] = {
        {"held 2 s beside the handle", 20, -1, 10, 2000, 0},
        {"pressed where the moving handle was drawn, dragged", 20, 30, 0, 500, 60},
        {"pressed on the handle and dragged back", 50, -1, 0, 0, -75},
        {"clicked on the groove", 20, -1, 150, 0, 0},
    };
    // Wide enough that the playback row leaves the slider room to aim at.
    tile.resize(1600, 900);
    tile.show();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakePlayer* p = playRecordingAt(r.drawnAt);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(tile.floatWidget(), nullptr);
        UMSlider* slider = tile.floatWidget()->ui->sliderProgress;
        ASSERT_GT(slider->width(), 250);
        tile.slotProgress();
        ASSERT_EQ(slider->value(), r.drawnAt);
        const QPoint press = handleCentre(slider) + QPoint(r.pressDx, 0);
        if (r.movedTo >= 0) {
            p->playTime = r.movedTo * 600;
            tile.slotProgress();
            ASSERT_EQ(slider->value(), r.movedTo);
        }

        sendMouse(slider, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        if (r.holdMs)
            QTest::qWait(r.holdMs);     // the operator's hand, not a wait for the code
        EXPECT_EQ(p->seeks, QList<int>()) << "seeks while the button was held";
        QPoint at = press;
        const int step = r.dragPx < 0 ? -5 : 5;
        for (int moved = 0; moved != r.dragPx; moved += step) {
            at += QPoint(step, 0);
            sendMouse(slider, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        }
        EXPECT_EQ(p->seeks, QList<int>()) << "seeks during the drag";
        sendMouse(slider, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        // A click at x of a slider w wide stands for 100 * x / w percent.
        const int want = 100 * at.x() / slider->width();
        EXPECT_EQ(p->seeks, QList<int>{want});
        EXPECT_EQ(slider->value(), want);
    }
}

void sendKey(QWidget* w, QEvent::Type type, int key, bool autoRepeat = false)
{
    QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(w, &e);
}

// Key steps whose run ends in other ways than a pause or the key's own release: one seek each,
// to where the handle was left, and the recording's clock never takes the handle back before.
TEST_F(VideoWidgetTest, ProgressKeyStepsEndingElsewhereSeekOnce)
{
    struct Row {
        const char* name;
        std::function<void(UMSlider*)> end;
        int want;               // the seek, in percent; -1 where the click was
    };
    const Row rows[] = {
        // Its release then goes to another widget, or nowhere.
        {"the focus leaves while the key is held",
         [](UMSlider* s) {
             QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
             QCoreApplication::sendEvent(s, &out);
         },
         25},
        {"the panel hides while the key is held",
         [](UMSlider* s) { s->window()->hide(); },
         25},
        // The press takes the handle; its release is the one seek.
        {"a click before the pause ended",
         [](UMSlider* s) {
             const QPoint at(s->width() * 3 / 4, s->height() / 2);
             sendKey(s, QEvent::KeyRelease, Qt::Key_Right);
             sendMouse(s, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
             sendMouse(s, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
         },
         -1},
    };
    tile.resize(1600, 900);
    tile.show();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        FakePlayer* p = playRecordingAt(20);
        ASSERT_NE(p, nullptr);
        ASSERT_NE(tile.floatWidget(), nullptr);
        UMSlider* slider = tile.floatWidget()->ui->sliderProgress;
        QTimer* settle = tile.floatWidget()->findChild<QTimer*>("seekSettleTimer");
        ASSERT_NE(settle, nullptr);
        QSignalSpy seeked(tile.floatWidget(), &FloatWidget::progressChanged);
        tile.slotProgress();
        ASSERT_EQ(slider->value(), 20);

        sendKey(slider, QEvent::KeyPress, Qt::Key_Right);
        for (int i = 0; i < 4; i++) {
            sendKey(slider, QEvent::KeyRelease, Qt::Key_Right, true);
            sendKey(slider, QEvent::KeyPress, Qt::Key_Right, true);
        }
        EXPECT_EQ(slider->value(), 25);
        // The recording plays on meanwhile.
        p->playTime = 40 * 600;
        tile.slotProgress();
        EXPECT_EQ(slider->value(), 25) << "the clock took the handle back";
        EXPECT_FALSE(settle->isActive()) << "the pause runs while the key is held";
        EXPECT_EQ(p->seeks, QList<int>());

        r.end(slider);
        if (settle->isActive()) {
            ASSERT_TRUE(seeked.wait(5000));
        }
        // A pause that ends after all asks for nothing more.
        QMetaObject::invokeMethod(settle, "timeout");
        // A click at x of a slider w wide stands for 100 * x / w percent.
        const int want = r.want >= 0 ? r.want : 100 * (slider->width() * 3 / 4) / slider->width();
        EXPECT_EQ(p->seeks, QList<int>{want});
        EXPECT_EQ(slider->value(), want);
    }
}

TEST_F(VideoWidgetTest, TalkSwitchWithoutAPlayerDoesNothing)
{
    tile.slotMicphone();
    EXPECT_EQ(current(), nullptr);
}

}  // namespace
