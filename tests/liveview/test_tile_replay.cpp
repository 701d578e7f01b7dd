// A replay tile with the real RTSP player against GStreamer's ONVIF server: without replay
// support the refusal (551) is what the operator reads on the tile, and it is retried; with it,
// the panel's pause and progress work on the recording.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "../rtsp/rtsp_test_util.h"
#include "../app/client_test_support.h"
#include "FloatWidget.h"
#include "RtspPlayer.h"
#include "UMSlider.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "liveview_test_support.h"
#include "ui_FloatWidget.h"

namespace {

#define TILE_REPLAY_WAIT_MS 20000

class TileReplay : public ::testing::Test, public LiveviewFixture
{
protected:
    void SetUp() override
    {
        rtsp_test_pools();
        setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* { return new CRtspPlayer(parent); });
        tile_.resize(480, 270);
        tile_.show();
        QTimer* progress = tile_.findChild<QTimer*>("progressTimer");
        ASSERT_NE(progress, nullptr);
        ticks_.reset(new QSignalSpy(progress, &QTimer::timeout));
    }
    void TearDown() override { tile_.slotCloseVideo(); }

    // Plays url on the tile and brings its panel as the mouse would.
    FloatWidget* playWithPanel(const QString& url, int port, int replay)
    {
        tile_.playUrl(url, "", "", "127.0.0.1", port, replay, 0, 0);
        if (!QTest::qWaitFor([&] { return tile_.isPlaying() && tile_.player(); }, TILE_REPLAY_WAIT_MS))
            return nullptr;
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(&tile_, &enter);
        return tile_.floatWidget();
    }
    // A 60 s recording that GStreamer's ONVIF server replays at its own pace, its requests
    // logged.
    struct Recording
    {
        QTemporaryDir dir;
        QString log = dir.filePath("requests.log");
        GstRtspServer srv{{"--stream", "rec=h264", "--onvif-replay", "yes", "--replay-seconds", "60",
                           "--request-log", log.toStdString()}};
        QStringList plays() const
        {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n').filter("PLAY ")
                                               : QStringList();
        }
    };
    // Plays rec on the tile with its panel up, until pictures come; null when they do not.
    FloatWidget* playRecording(const Recording& rec)
    {
        FloatWidget* panel =
            playWithPanel(QString("rtsp://127.0.0.1:%1/rec").arg(rec.srv.port()), rec.srv.port(), 1);
        if (!panel)
            return nullptr;
        auto* player = static_cast<CRtspPlayer*>(tile_.player());
        return QTest::qWaitFor([&] { return player->framesReceived() >= 10; }, TILE_REPLAY_WAIT_MS) ? panel : nullptr;
    }
    // n more seconds of the tile's progress timer.
    bool tick(int n)
    {
        const int until = ticks_->count() + n;
        return QTest::qWaitFor([&] { return ticks_->count() >= until; }, n * 1000 + TILE_REPLAY_WAIT_MS);
    }

    VideoWidget tile_;
    std::unique_ptr<QSignalSpy> ticks_;
};

TEST_F(TileReplay, UnsupportedReplayShowsTheRefusalOnTheTile)
{
    GstRtspServer srv({"--stream", "rec=h264", "--onvif-replay", "no"});
    ASSERT_NE(srv.port(), 0) << "GStreamer's ONVIF server did not start";
    VideoWidget& tile = tile_;
    QTimer* retry = tile.findChild<QTimer*>("reconnectTimer");
    ASSERT_NE(retry, nullptr);

    const QString url = QString("rtsp://127.0.0.1:%1/rec").arg(srv.port());
    // 2026-01-01T09:30:15Z to 10:00:00Z.
    tile.playUrl(url, "", "", "127.0.0.1", srv.port(), 1, 1767259815, 1767261600);
    // RFC 2326's words for 551, as the server sends them.
    const QString want = "551 Option not supported";
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.surface()->text() == want; }, TILE_REPLAY_WAIT_MS))
        << "text: " << tile.surface()->text().toStdString();
    EXPECT_FALSE(tile.isPlaying());
    EXPECT_TRUE(retry->isActive()) << "a refusal is retried";

    const QString shot = QDir::tempPath() + "/marlune_tile_replay_551.png";
    ASSERT_TRUE(tile.grab().save(shot));
    RecordProperty("screenshot", shot.toStdString());
    tile.slotCloseVideo();
}

// Seconds of a "mm:ss" or "hh:mm:ss" time label.
int labelSeconds(const QString& text)
{
    int s = 0;
    for (const QString& part : text.split(':'))
        s = s * 60 + part.toInt();
    return s;
}

// The tile's panel over a recording that GStreamer's ONVIF server replays at its own pace (a
// 60 s file): the slider and the elapsed time follow the position each second, pause stops the
// pictures and offers "Play", resume goes on from there, and a drag seeks once, to its percent.
TEST_F(TileReplay, PauseResumeProgressAndSeekOnARecording)
{
    Recording rec;
    ASSERT_NE(rec.srv.port(), 0) << "GStreamer's ONVIF server did not start";
    auto plays = [&] { return rec.plays(); };
    VideoWidget& tile = tile_;
    FloatWidget* panel = playRecording(rec);
    ASSERT_NE(panel, nullptr) << "text: " << tile.surface()->text().toStdString();
    Ui::FloatWidget* ui = panel->ui;
    auto* player = static_cast<CRtspPlayer*>(tile.player());
    EXPECT_EQ(ui->labDuration->text(), "01:00");
    EXPECT_EQ(ui->btnPause->toolTip(), "Pause");

    // Each second the slider shows the elapsed share of the 60 s, and both move on with the
    // recording: as many seconds as the pictures the server sent meanwhile make at 15 fps.
    ASSERT_TRUE(tick(1));
    const int firstSec = labelSeconds(ui->labElapse->text());
    const int firstValue = ui->sliderProgress->value();
    const uint32_t firstFrames = player->framesReceived();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->framesReceived() >= firstFrames + 3 * 15; }, TILE_REPLAY_WAIT_MS));
    ASSERT_TRUE(tick(1));
    const int sec = labelSeconds(ui->labElapse->text());
    const double played = (player->framesReceived() - firstFrames) / 15.0;
    // Both labels are whole seconds, the count is read after the label and ahead of what is
    // still being decoded.
    EXPECT_NEAR(sec - firstSec, played, 1.5) << "the recording's own pace";
    EXPECT_GT(ui->sliderProgress->value(), firstValue);
    EXPECT_NEAR(ui->sliderProgress->value(), sec * 100 / 60, 2);
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        EXPECT_FALSE(saveShot(screenOf(&tile), "tile_replay_panel.png").isEmpty());
    }

    // Pause: the button offers Play, no picture comes, the time stands.
    QTest::mouseClick(ui->btnPause, Qt::LeftButton);
    EXPECT_EQ(ui->btnPause->toolTip(), "Play");
    EXPECT_FALSE(ui->btnPause->icon().isNull());
    EXPECT_TRUE(player->isPaused());
    ASSERT_TRUE(tick(1));   // what was on its way has come
    const uint32_t pausedFrames = player->framesReceived();
    const QString pausedAt = ui->labElapse->text();
    ASSERT_TRUE(tick(2));
    EXPECT_EQ(player->framesReceived(), pausedFrames);
    EXPECT_EQ(ui->labElapse->text(), pausedAt);
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        EXPECT_FALSE(saveShot(screenOf(&tile), "tile_replay_panel_paused.png").isEmpty());
    }

    // Resume goes on from where it stood, not from the start.
    QTest::mouseClick(ui->btnPause, Qt::LeftButton);
    EXPECT_EQ(ui->btnPause->toolTip(), "Pause");
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->framesReceived() > pausedFrames + 10; }, TILE_REPLAY_WAIT_MS));
    ASSERT_TRUE(tick(2));
    EXPECT_GE(labelSeconds(ui->labElapse->text()), labelSeconds(pausedAt));
    EXPECT_FALSE(plays().last().contains("Range=npt")) << plays().join("\n").toStdString();

    // A drag to the middle: nothing while it is held, one seek to 30 s where it is let go.
    const int before = plays().size();
    UMSlider* slider = ui->sliderProgress;
    slider->setSliderDown(true);
    for (int v = slider->value(); v <= 50; v += 5)
        slider->setSliderPosition(v);
    slider->setSliderPosition(50);
    ASSERT_TRUE(tick(1));
    EXPECT_EQ(plays().size(), before) << "a seek while the slider was held";
    EXPECT_EQ(slider->value(), 50) << "the timer moved the held slider";
    slider->setSliderDown(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return plays().size() == before + 1; }, TILE_REPLAY_WAIT_MS));
    EXPECT_TRUE(plays().last().endsWith("Range=npt=30.000-")) << plays().last().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return labelSeconds(ui->labElapse->text()) >= 30; }, TILE_REPLAY_WAIT_MS))
        << ui->labElapse->text().toStdString();
    EXPECT_LT(labelSeconds(ui->labElapse->text()), 40);
    EXPECT_GE(slider->value(), 50);
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        EXPECT_FALSE(saveShot(screenOf(&tile), "tile_replay_panel_seeked.png").isEmpty());
    }
}

// A key as the window system gives it; a held key repeats as release and press pairs, both
// marked auto-repeat.
void sendKey(QWidget* w, QEvent::Type type, int key, bool autoRepeat = false)
{
    QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
    QCoreApplication::sendEvent(w, &e);
}

void sendWheel(QWidget* w, int notches)
{
    const QPoint at(w->width() / 2, w->height() / 2);
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

// Key and wheel steps on the progress slider of a recording (after a click it keeps the
// keyboard): the handle moves at each step, GStreamer's server sees no PLAY while an arrow key
// is held (auto-repeating for two seconds) or the wheel turns, and one PLAY once the steps
// stop, to where the handle stands.
TEST_F(TileReplay, KeyAndWheelStepsSeekOnceWhereTheyStop)
{
    Recording rec;
    ASSERT_NE(rec.srv.port(), 0) << "GStreamer's ONVIF server did not start";
    // The pointer rests on the tile before the panel comes, or the panel's timer takes it away
    // (which ends a held key); moved there later, it may not bring the panel back: within the
    // tile no new Enter comes.
    PointerKept kept;
    pointerOnto(&tile_);
    FloatWidget* panel = playRecording(rec);
    ASSERT_NE(panel, nullptr) << "text: " << tile_.surface()->text().toStdString();
    ASSERT_TRUE(tick(1));
    ASSERT_TRUE(panel->isVisible());
    UMSlider* slider = panel->ui->sliderProgress;
    QSignalSpy seeks(panel, &FloatWidget::progressChanged);

    struct Row {
        const char* name;
        std::function<void()> steps;        // the handle moves; nothing may be sent meanwhile
        std::function<void()> end;          // what ends the run (nothing: a pause)
        int moveBy;                         // expected move of the handle; 0: any, but some
    };
    const Row rows[] = {
        {"right arrow held 2 s",
         [&] {
             sendKey(slider, QEvent::KeyPress, Qt::Key_Right);
             for (int i = 0; i < 40; i++) {
                 sendKey(slider, QEvent::KeyRelease, Qt::Key_Right, true);
                 sendKey(slider, QEvent::KeyPress, Qt::Key_Right, true);
             }
         },
         [&] { sendKey(slider, QEvent::KeyRelease, Qt::Key_Right); }, 41},
        {"five wheel notches", [&] { for (int i = 0; i < 5; i++) sendWheel(slider, -1); }, nullptr, 0},
        {"three page-up taps",
         [&] {
             for (int i = 0; i < 3; i++) {
                 sendKey(slider, QEvent::KeyPress, Qt::Key_PageUp);
                 sendKey(slider, QEvent::KeyRelease, Qt::Key_PageUp);
             }
         },
         nullptr, 3 * slider->pageStep()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // What the last seek began has come: its PLAY is in the log.
        ASSERT_TRUE(tick(1));
        seeks.clear();
        const int before = rec.plays().size();
        const int from = slider->value();
        r.steps();
        const int at = slider->value();
        if (r.moveBy)
            EXPECT_EQ(at, std::min(from + r.moveBy, slider->maximum())) << "from " << from;
        else
            EXPECT_NE(at, from) << "the handle did not move";
        EXPECT_EQ(seeks.count(), 0) << "a seek per step";
        if (r.end) {
            // Held on through two ticks of the recording's clock: no seek, and the clock does
            // not take the handle back.
            ASSERT_TRUE(tick(2));
            EXPECT_EQ(seeks.count(), 0) << "a seek while the key was held";
            EXPECT_EQ(rec.plays().size(), before) << "PLAYs while the key was held";
            EXPECT_EQ(slider->value(), at);
            EXPECT_TRUE(panel->isVisible());
            if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
                EXPECT_FALSE(saveShot(screenOf(&tile_), "tile_replay_panel_key_held.png").isEmpty());
            }
            r.end();
        }
        if (seeks.count() == 0) {
            EXPECT_TRUE(seeks.wait(TILE_REPLAY_WAIT_MS)) << "no seek once the steps stopped";
        }
        EXPECT_EQ(slider->value(), at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return rec.plays().size() > before; }, TILE_REPLAY_WAIT_MS));
        const int ms = at * 60000 / 100;
        const QString range = QString("Range=npt=%1.%2-").arg(ms / 1000).arg(ms % 1000, 3, 10, QChar('0'));
        EXPECT_TRUE(rec.plays().last().endsWith(range)) << rec.plays().last().toStdString() << ", want " << range.toStdString();
        ASSERT_TRUE(tick(1));
        EXPECT_EQ(seeks.count(), 1);
        EXPECT_EQ(rec.plays().size() - before, 1) << "PLAYs for one run of steps";
    }
}

// A live stream has no length: the slider stays at 0 while the elapsed time runs.
TEST_F(TileReplay, ALiveStreamKeepsTheSliderAtZero)
{
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_NE(srv.port(), 0) << "GStreamer's RTSP server did not start";
    FloatWidget* panel = playWithPanel(QString("rtsp://127.0.0.1:%1/cam").arg(srv.port()), srv.port(), 0);
    ASSERT_NE(panel, nullptr);
    panel->ui->sliderProgress->setValue(7);
    ASSERT_TRUE(tick(3));
    EXPECT_EQ(panel->ui->sliderProgress->value(), 0);
    EXPECT_EQ(panel->ui->labDuration->text(), "00:00");
    EXPECT_GE(labelSeconds(panel->ui->labElapse->text()), 1);
}

}  // namespace
