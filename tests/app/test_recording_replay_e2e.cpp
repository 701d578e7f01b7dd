// Recording playback end to end: the main window's "Playback" opens the dialog for the current
// camera; the dialog searches the canned recorder (real recorders' answers) with its real poll
// timer and plays the chosen stretch through GStreamer's ONVIF replay server, which logs the
// replay headers of every PLAY. Run under Xvfb inside the test network namespace.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <string>
#include <vector>

#include "missing_peer.h"
#include "../dialogs/box_watcher.h"
#include "../rtsp/rtsp_test_util.h"
#include "DeviceData.h"
#include "FloatWidget.h"
#include "RecordingReplay.h"
#include "ReplayVideoWidget.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "canned_device.h"
#include "canned_fixture.h"
#include "fixture_file.h"
#include "launcher_test_support.h"
#include "onvif_api.h"
#include "ui_FloatWidget.h"

namespace recording_replay_e2e {

#define REPLAY_E2E_WAIT_MS 20000

const char* const kEnvOpen = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                             "xmlns:tse=\"http://www.onvif.org/ver10/search/wsdl\" "
                             "xmlns:trp=\"http://www.onvif.org/ver10/replay/wsdl\"><s:Body>";

std::string envelope(const std::string& body)
{
    return kEnvOpen + body + "</s:Body></s:Envelope>";
}

std::string replayUriAnswer(const std::string& uri)
{
    return envelope("<trp:GetReplayUriResponse><trp:Uri>" + uri + "</trp:Uri></trp:GetReplayUriResponse>");
}

// The canned camera as a recorder: the answers of real recorders.
void scriptRecorder(CannedDevice& cam)
{
    cam.set_answer("GetRecordingSummary", 200, read_fixture("ex_onvif/get_recording_summary.xml"));
    cam.set_answer("FindRecordings", 200, read_fixture("ex_onvif/find_recordings.xml"));
    cam.set_answer("GetRecordingSearchResults", 200, read_fixture("ex_onvif/get_recording_search_results.xml"));
    cam.set_answer("EndSearch", 200, envelope("<tse:EndSearchResponse><tse:Endpoint>2025-03-15T16:28:00Z"
                                              "</tse:Endpoint></tse:EndSearchResponse>"));
    cam.set_answer("GetReplayUri", 200, read_fixture("ex_onvif/get_replay_uri.xml"));
}

QStringList opsOf(CannedDevice& cam)
{
    QStringList ops;
    for (const CannedRequest& r : cam.requests())
        ops << QString::fromStdString(r.op);
    return ops;
}

std::string readFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return std::string();
    return f.readAll().toStdString();
}

class RecordingReplayLaunch : public LauncherTest
{
};

TEST_F(RecordingReplayLaunch, PlaybackOpensTheReplayDialogForTheCurrentCamera)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    scriptRecorder(cam);
    addCurrent(cam.port(), false);
    QAction* action = nullptr;
    for (QAction* a : window()->findChildren<QAction*>())
        if (a->text() == "Recording replay")
            action = a;
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    EXPECT_TRUE(ui()->btnNavPlayback->isEnabled());

    QString title;
    bool parentless = false;
    int rows = -1;
    const std::string cls = runLauncher(&OnvifClient::slotRecordingReplay, [&](QWidget* dlg) {
        title = dlg->windowTitle();
        parentless = dlg->parentWidget() == nullptr;
        auto* t = dlg->findChild<QTableWidget*>("tableRecordings");
        EXPECT_TRUE(QTest::qWaitFor([&] { return t && t->rowCount() == 1 && opsOf(cam).contains("EndSearch"); },
                                    REPLAY_E2E_WAIT_MS));
        rows = t ? t->rowCount() : -1;
    });
    EXPECT_EQ(cls, "RecordingReplay");
    EXPECT_EQ(title, QString("Recording replay - 127.0.0.1"));
    EXPECT_TRUE(parentless);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(opsOf(cam), QStringList({"GetRecordingSummary", "FindRecordings", "GetRecordingSearchResults", "EndSearch"}));
}

// Playback on a device that cannot play anything back says so instead of opening an empty
// replay dialog.
TEST_F(RecordingReplayLaunch, PlaybackSaysWhyADeviceHasNothingToPlay)
{
    const struct {
        const char* what;
        bool online, search, replay;
        const char* want;       // the box's text; empty: the dialog opens
    } rows[] = {
        {"no search, no replay", true, false, false,
         "127.0.0.1 has no recording search and replay service: there are no recordings on it to play back."},
        {"search only", true, true, false,
         "127.0.0.1 has no recording search and replay service: there are no recordings on it to play back."},
        {"both", true, true, true, ""},
        // Offline: said as such, whatever services it once told (or never told).
        {"offline, services known", false, true, true,
         "127.0.0.1 is offline: it does not answer, so its recordings cannot be played back now."},
        {"offline, never answered", false, false, false,
         "127.0.0.1 is offline: it does not answer, so its recordings cannot be played back now."},
    };
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    scriptRecorder(cam);
    ONVIF_DEVICE_EX* d = addCurrent(cam.port(), false);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        d->online.store(r.online);
        d->caps.search.Supported = r.search;
        d->caps.replay.Supported = r.replay;
        QString box, opened;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* top = QApplication::activeModalWidget();
            if (auto* b = qobject_cast<QMessageBox*>(top)) {
                box = b->windowTitle() + ": " + b->text();
                saveShot(b, r.online ? "playback_without_replay.png" : "playback_offline.png");
                b->done(QMessageBox::Ok);
            } else if (auto* dlg = qobject_cast<QDialog*>(top)) {
                opened = dlg->metaObject()->className();
                dlg->reject();
            }
        });
        poll.start();
        // A replay dialog of the row before was closed while its job ran; what that job sent
        // must not count as this row's.
        ASSERT_TRUE(cam.settle());
        cam.clear_requests();
        ui()->btnNavPlayback->click();
        poll.stop();
        if (!r.online) {
            EXPECT_TRUE(cam.requests().empty()) << "an offline device is not asked";
        }
        if (r.want[0]) {
            EXPECT_EQ(box, QString("Playback: ") + r.want);
            EXPECT_EQ(opened, "");
        } else {
            EXPECT_EQ(box, "");
            EXPECT_EQ(opened, "RecordingReplay");
        }
    }
}

// A recorder whose search never completes, polled by the dialog's own timer: fourteen result
// requests a second apart, then EndSearch a second after the last.
// The canned recorder is asked through the transport, whose pools are up whichever suite ran
// first.
class RecordingReplayRealTimer : public CannedPoolsTest
{
};
class RecordingReplayRecorder : public CannedPoolsTest
{
};

TEST_F(RecordingReplayRealTimer, AStuckSearchEndsAfterFourteenPolls)
{
    testApplication();
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    scriptRecorder(cam);
    cam.set_answer("GetRecordingSearchResults", 200,
                   envelope("<tse:GetRecordingSearchResultsResponse><tse:ResultList>"
                            "<tt:SearchState xmlns:tt=\"http://www.onvif.org/ver10/schema\">Searching</tt:SearchState>"
                            "</tse:ResultList></tse:GetRecordingSearchResultsResponse>"));
    ONVIF_DEVICE_EX dev;
    onvif_SetDevAddr(&dev, "127.0.0.1", cam.port(), 0);
    onvif_SetAuthInfo(&dev, "admin", "secret");
    onvif_SetTimeout(&dev, 3000);
    RecordingReplay dlg(&dev, &dev, nullptr, Qt::WindowCloseButtonHint);
    ASSERT_TRUE(QTest::qWaitFor([&] { return opsOf(cam).contains("EndSearch"); }, 30000));
    std::vector<CannedRequest> polls;
    CannedRequest end;
    for (const CannedRequest& r : cam.requests()) {
        if (r.op == "GetRecordingSearchResults")
            polls.push_back(r);
        else if (r.op == "EndSearch")
            end = r;
    }
    ASSERT_EQ(polls.size(), 14u);
    // The timer keeps its one-second schedule, so on a busy machine a late tick is followed by
    // an early one; the fourteen intervals from the first poll to EndSearch still take about 14 s,
    // where a runaway or faster timer would take a fraction of that.
    EXPECT_GE(end.at - polls.front().at, std::chrono::milliseconds(12000));
    for (size_t i = 1; i < polls.size(); i++)
        EXPECT_GE(polls[i].at, polls[i - 1].at) << "poll " << i + 1;
    EXPECT_GE(end.at, polls.back().at);
    EXPECT_NE(end.body.find("RecordingSearchToken_1"), std::string::npos);
    EXPECT_TRUE(dlg.searchToken().isEmpty());
    EXPECT_EQ(opsOf(cam).count("EndSearch"), 1);
}

// A recorder that answers the summary without one: the operator is told so, and no
// 1970-to-1970 range stands in for the recorder's.
TEST_F(RecordingReplayRecorder, ASummaryAnswerWithoutItsSummaryIsShownAsAFailure)
{
    testApplication();
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    scriptRecorder(cam);
    cam.set_answer("GetRecordingSummary", 200, envelope("<tse:GetRecordingSummaryResponse/>"));
    ONVIF_DEVICE_EX dev;
    onvif_SetDevAddr(&dev, "127.0.0.1", cam.port(), 0);
    onvif_SetAuthInfo(&dev, "admin", "secret");
    onvif_SetTimeout(&dev, 3000);
    BoxWatcher boxes;
    RecordingReplay dlg(&dev, &dev, nullptr, Qt::WindowCloseButtonHint);
    // The opening is a device job: its outcome shows once it has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isBusy(); }, REPLAY_E2E_WAIT_MS));
    EXPECT_EQ(boxes.seen.all.value(0).toStdString(),
              "Recording replay - 127.0.0.1|Get recording summary failed! reason : The device answered without the data asked for (not supported)");
    auto* from = dlg.findChild<QDateTimeEdit*>("dtFrom");
    auto* to = dlg.findChild<QDateTimeEdit*>("dtTo");
    ASSERT_TRUE(from && to);
    EXPECT_NE(from->minimumDateTime().date().year(), 1970);
    EXPECT_NE(to->dateTime().date().year(), 1970);
}

// The real player in Berlin time; the recorder's times are UTC.
class RecordingReplayEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* qpa = getenv("QT_QPA_PLATFORM");
        if (!getenv("DISPLAY") || !qpa || strcmp(qpa, "xcb") != 0)
            MISSING_PEER() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        testApplication();
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz)
            tz_ = tz;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        rtsp_test_pools();
        previous_ = videoPlayerFactory();
        setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* { return new CRtspPlayer(parent); });
        ASSERT_TRUE(cam_.start());
        scriptRecorder(cam_);
        dev_.reset(new ONVIF_DEVICE_EX());
        onvif_SetDevAddr(dev_.get(), "127.0.0.1", cam_.port(), 0);
        onvif_SetAuthInfo(dev_.get(), "admin", "secret");
        onvif_SetTimeout(dev_.get(), 3000);
        dev_->online.store(1);
    }
    void TearDown() override
    {
        dlg_.reset();
        setVideoPlayerFactory(previous_);
        if (hadTz_)
            setenv("TZ", tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    std::unique_ptr<ONVIF_DEVICE_EX> dev_;
    CannedDevice cam_;
    std::unique_ptr<RecordingReplay> dlg_;
    VideoPlayerFactory previous_;
    bool hadTz_ = false;
    std::string tz_;
};

TEST_F(RecordingReplayEndToEnd, AChosenRangePlaysThroughTheReplayServer)
{
    QTemporaryDir dir;
    const std::string log = dir.filePath("requests.log").toStdString();
    GstRtspServer srv({"--stream", "rec=h264", "--onvif-replay", "yes", "--request-log", log});
    ASSERT_GT(srv.port(), 0) << "GStreamer's ONVIF server did not start";

    dlg_.reset(new RecordingReplay(dev_.get(), dev_.get(), nullptr,
                                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                       Qt::WindowCloseButtonHint));
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    auto* table = dlg_->findChild<QTableWidget*>("tableRecordings");
    auto* from = dlg_->findChild<QDateTimeEdit*>("dtFrom");
    auto* to = dlg_->findChild<QDateTimeEdit*>("dtTo");
    auto* play = dlg_->findChild<QPushButton*>("btnPlayRange");
    ASSERT_TRUE(table && from && to && play);
    // The real poll timer: the recorder answers Completed at once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return table->rowCount() == 1 && dlg_->searchToken().isEmpty() && !dlg_->isBusy(); },
        REPLAY_E2E_WAIT_MS));
    EXPECT_EQ(opsOf(cam_), QStringList({"GetRecordingSummary", "FindRecordings", "GetRecordingSearchResults", "EndSearch"}));
    EXPECT_EQ(table->item(0, 1)->text(), "IpCamera_1");
    EXPECT_EQ(table->item(0, 6)->text(), "2025-03-15 17:28:00");
    // The last five minutes of the recording, in Berlin time.
    EXPECT_EQ(from->text(), "15.03.2025 17:23:00");
    EXPECT_EQ(to->text(), "15.03.2025 17:28:00");
    table->setCurrentCell(0, 1);

    // The recorder's own URI names another host than the device: no login goes with it.
    auto playAndSettle = [&] {
        play->click();
        return QTest::qWaitFor([&] { return !dlg_->isBusy(); }, REPLAY_E2E_WAIT_MS);
    };
    ASSERT_TRUE(playAndSettle());
    ReplayVideoWidget* tile = dlg_->tile();
    EXPECT_EQ(tile->url(), "rtsp://192.168.1.136/onvif-media/record/play.amp?onvifreplayid=SD_DISK_20200422_132655_"
                           "67086B52&onvifreplayext=1&streamtype=unicast&session_timeout=30");
    EXPECT_EQ(tile->acct(), "");
    EXPECT_EQ(tile->pass(), "");

    // Now the recording behind GStreamer, on the device's host.
    const std::string uri = "rtsp://127.0.0.1:" + std::to_string(srv.port()) + "/rec";
    cam_.set_answer("GetReplayUri", 200, replayUriAnswer(uri));
    ASSERT_TRUE(playAndSettle());
    EXPECT_EQ(tile->url().toStdString(), uri);
    EXPECT_EQ(tile->acct(), "admin");
    const std::string first = "PLAY /rec Require=onvif-replay Rate-Control=yes Range=clock=20250315T162300Z-20250315T162800Z";
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(log).find(first) != std::string::npos; }, REPLAY_E2E_WAIT_MS))
        << readFile(log);
    // Pictures of the 320 x 240 recording reach the tile.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const VideoMediaFacts f = tile->mediaFacts();
        return tile->isPlaying() && f.width == 320 && f.height == 240;
    }, REPLAY_E2E_WAIT_MS)) << "text: " << tile->surface()->text().toStdString();
    QTest::qWait(300);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    screen.save(QDir::tempPath() + "/marlune_replay_e2e.png");

    // The playback tile's own panel pauses the recording and goes on with it.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(tile, &enter);
    FloatWidget* panel = tile->floatWidget();
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->ui->btnPause, Qt::LeftButton);
    EXPECT_EQ(panel->ui->btnPause->toolTip(), "Play");
    EXPECT_TRUE(tile->player()->isPaused());
    QTest::mouseClick(panel->ui->btnPause, Qt::LeftButton);
    EXPECT_EQ(panel->ui->btnPause->toolTip(), "Pause");
    EXPECT_FALSE(tile->player()->isPaused());
    // A resume names no place: the recording goes on where it paused.
    const std::string resume = "PLAY /rec Require=onvif-replay Rate-Control=yes Range=-";
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(log).find(resume) != std::string::npos; }, REPLAY_E2E_WAIT_MS))
        << readFile(log);

    // A second range of the same recording opens the stream again with its own clock range.
    dlg_->findChild<QPushButton*>("btn1h")->click();
    EXPECT_EQ(from->text(), "15.03.2025 16:28:00");
    ASSERT_TRUE(playAndSettle());
    const std::string second = "PLAY /rec Require=onvif-replay Rate-Control=yes Range=clock=20250315T152800Z-20250315T162800Z";
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(log).find(second) != std::string::npos; }, REPLAY_E2E_WAIT_MS))
        << readFile(log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isPlaying(); }, REPLAY_E2E_WAIT_MS))
        << "text: " << tile->surface()->text().toStdString();
}

} // namespace recording_replay_e2e
