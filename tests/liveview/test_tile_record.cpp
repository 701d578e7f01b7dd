// The tile's record and snapshot actions with the real RTSP player against GStreamer's RTSP
// server on 127.0.0.1: a recording that follows a reconnect into a second file, a hostile
// address that stays inside the folders, snapshots that decode, and a full disk (a 2 MiB tmpfs
// in a mount namespace of this test process) that ends the recording while the picture plays on.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "missing_peer.h"
#include "../app/client_test_support.h"
#include "../dialogs/box_watcher.h"
#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "SettingsStore.h"
#include "FloatWidget.h"
#include "VideoWidget.h"
#include "ui_FloatWidget.h"
#include "liveview_test_support.h"

namespace {

#define TILE_REC_WAIT_MS 20000
#define HOSTILE_IP "[fe80::1]:554/../x"
#define HOSTILE_SAFE "[fe80__1]_554_.._x_"

class TileRecord : public ::testing::Test, public LiveviewFixture
{
protected:
    static void SetUpTestSuite()
    {
        testApplication();
        rtsp_test_pools();
        server_ = new GstRtspServer({"--stream", "cam=h264"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server_->port(), 0) << "GStreamer's RTSP server did not start";
        setVideoPlayerFactory([](QObject* parent) -> CVideoPlayer* { return new CRtspPlayer(parent); });
        ASSERT_TRUE(QDir().mkpath(root_.path() + "/inner/rec"));
        ASSERT_TRUE(QDir().mkpath(root_.path() + "/inner/snap"));
        setRecordPath(recDir());
        setSnapshotPath(snapDir());
    }
    QString url() const { return QString("rtsp://127.0.0.1:%1/cam").arg(server_->port()); }
    QString recDir() const { return root_.path() + "/inner/rec"; }
    QString snapDir() const { return root_.path() + "/inner/snap"; }
    bool waitPlaying(VideoWidget& tile)
    {
        return QTest::qWaitFor([&] { return tile.isPlaying() && tile.player(); }, TILE_REC_WAIT_MS);
    }
    bool waitFrames(VideoWidget& tile, uint32_t n)
    {
        auto* p = static_cast<CRtspPlayer*>(tile.player());
        const uint32_t until = p->framesReceived() + n;
        return QTest::qWaitFor([&] { return p->framesReceived() >= until; }, TILE_REC_WAIT_MS);
    }
    // Mounts made from here on are this test process's own and go with it.
    static void ownMountNamespace()
    {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    }
    // The tile shown, playing the stream for the device address ip and recording it.
    void startRecording(VideoWidget& tile, const QString& ip)
    {
        tile.resize(320, 240);
        tile.show();
        tile.playUrl(url(), "", "", ip, 554);
        ASSERT_TRUE(waitPlaying(tile));
        tile.slotRecord();
        ASSERT_TRUE(tile.player()->isRecording());
    }
    // The panel over the tile, as the mouse resting on it brings it.
    FloatWidget* hover(VideoWidget& tile)
    {
        hoverTile(&tile);
        return tile.floatWidget();
    }
    static std::string ffprobe(const QString& path)
    {
        std::string out;
        FILE* f = popen(("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                         "-of csv=p=0 '" + path.toStdString() + "' 2>&1").c_str(), "r");
        char buf[256];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof(buf), f)) > 0)
            out.append(buf, n);
        if (f)
            pclose(f);
        return out;
    }
    QStringList files(const QString& dir, const char* pattern)
    {
        return QDir(dir).entryList(QStringList() << pattern, QDir::Files, QDir::Name);
    }
    // Everything under the test's root: a name that climbed out of its folder shows here.
    QStringList everything()
    {
        QStringList out;
        for (const QFileInfo& fi : QDir(root_.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            out << fi.fileName();
        for (const QFileInfo& fi : QDir(root_.path() + "/inner").entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
            out << "inner/" + fi.fileName();
        return out;
    }

    static GstRtspServer* server_;
    QTemporaryDir root_;
    PointerKept pointer_;
};

GstRtspServer* TileRecord::server_ = nullptr;

TEST_F(TileRecord, RecordingFollowsAReconnectIntoASecondFileAndSnapshotsDecode)
{
    BoxWatcher boxes;
    VideoWidget tile;
    ASSERT_NO_FATAL_FAILURE(startRecording(tile, HOSTILE_IP));
    ASSERT_TRUE(waitFrames(tile, 20));   // some stream into the first file
    // A reconnect ends the first file; PLAYING of the new session starts the second.
    tile.slotReconn();
    ASSERT_TRUE(waitPlaying(tile));
    ASSERT_TRUE(tile.player()->isRecording());
    ASSERT_TRUE(waitFrames(tile, 20));

    // The record button says how to stop while the tile records.
    FloatWidget* panel = hover(tile);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->ui->btnRecord->toolTip(), "Stop video record");
    // An icon that is not in the resources leaves a flat button blank: the stop would be hidden.
    const QImage stopIcon = panel->ui->btnRecord->icon().pixmap(20, 20).toImage();
    ASSERT_FALSE(stopIcon.isNull()) << "no stop-record icon";
    EXPECT_GT(qRed(stopIcon.pixel(10, 10)), 2 * qGreen(stopIcon.pixel(10, 10))) << "red in its middle";
    const QImage recording = screenOf(&tile);
    EXPECT_FALSE(recording.isNull());
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        EXPECT_FALSE(saveShot(recording, "tile_recording.png").isEmpty());
        EXPECT_FALSE(saveShot(panel->ui->btnRecord->grab().toImage(), "tile_record_button.png").isEmpty());
    }

    tile.slotSnapshot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.seen.count > 0; }, TILE_REC_WAIT_MS));
    QStringList jpgs = files(snapDir(), "*.jpg");
    ASSERT_EQ(jpgs.size(), 1);
    EXPECT_TRUE(jpgs[0].startsWith(HOSTILE_SAFE)) << jpgs[0].toStdString();
    const QString shot = snapDir() + "/" + jpgs[0];
    EXPECT_EQ(boxes.seen.title, "Tips");
    EXPECT_EQ(boxes.seen.text, "Snapshot successful.\nSaved to:\n" + shot);
    QImage img(shot);
    EXPECT_EQ(img.size(), QSize(320, 240));
    // What another program reads: a JPEG of the stream's size.
    EXPECT_EQ(ffprobe(shot), "mjpeg,320,240\n");

    tile.slotRecord();   // off
    EXPECT_FALSE(tile.player()->isRecording());
    tile.slotCloseVideo();

    QStringList avis = files(recDir(), "*.avi");
    ASSERT_EQ(avis.size(), 2);
    for (const QString& a : avis) {
        EXPECT_TRUE(a.startsWith(HOSTILE_SAFE)) << a.toStdString();
        const std::string path = (recDir() + "/" + a).toStdString();
        FILE* f = popen(("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1").c_str(), "r");
        char buf[256];
        size_t n = f ? fread(buf, 1, sizeof(buf), f) : 1;
        if (f)
            pclose(f);
        EXPECT_EQ(n, 0u) << path;
    }
    EXPECT_TRUE(files(recDir(), "*.idx").isEmpty());
    EXPECT_EQ(everything(), QStringList() << "inner" << "inner/rec" << "inner/snap");
}

// The panel over a playing tile hides none of the picture around its controls, also on an X
// server without a compositing manager (Xvfb), where a translucent window's empty parts are black.
TEST_F(TileRecord, ThePanelLeavesThePictureAroundItsControlsVisible)
{
    if (QGuiApplication::platformName() != "xcb")
        MISSING_PEER() << "needs a native window (QT_QPA_PLATFORM=xcb under Xvfb)";
    VideoWidget tile;
    tile.resize(320, 240);
    tile.show();
    tile.playUrl(url(), "", "", "127.0.0.1", 554);
    ASSERT_TRUE(waitPlaying(tile));
    ASSERT_TRUE(waitFrames(tile, 5));
    // The middle of the upper half: SMPTE bars, no control of the panel there.
    const QPoint probe(tile.width() / 2, tile.height() / 3);
    QImage bare;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        bare = screenOf(&tile);
        return qGray(bare.pixel(probe)) > 40;
    }, TILE_REC_WAIT_MS)) << "the picture itself never showed";

    FloatWidget* panel = hover(tile);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, TILE_REC_WAIT_MS));
    const QPoint button = panel->ui->btnRecord->mapTo(&tile, panel->ui->btnRecord->rect().center());
    auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b)) <= 60;
    };
    // The panel is drawn (its red record button) and the picture shows around it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, TILE_REC_WAIT_MS));
    QImage over;
    const bool seen = QTest::qWaitFor([&] {
        over = screenOf(&tile);
        const QRgb rec = over.pixel(button);
        return qRed(rec) > 2 * qGreen(rec);
    }, TILE_REC_WAIT_MS);
    const bool shows = near(over.pixel(probe), bare.pixel(probe));
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        EXPECT_FALSE(saveShot(over, "tile_panel_over_picture.png").isEmpty());
    }
    EXPECT_TRUE(seen) << "no record button drawn: " << std::hex << over.pixel(button);
    EXPECT_TRUE(shows) << "picture " << std::hex << bare.pixel(probe) << " shows as " << over.pixel(probe)
                      << ", record button " << over.pixel(button);
    // It stays up while the pointer rests on it, past the tile's next look at the pointer.
    QTimer* check = tile.findChild<QTimer*>("panelTimer");
    ASSERT_NE(check, nullptr);
    QSignalSpy checks(check, &QTimer::timeout);
    ASSERT_TRUE(checks.wait(TILE_REC_WAIT_MS));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->windowHandle()->isExposed());
    tile.slotCloseVideo();
}

TEST_F(TileRecord, TwoSnapshotsInOneMillisecondAreTwoFiles)
{
    QImage img(64, 48, QImage::Format_RGB888);
    img.fill(Qt::red);
    const QDateTime now = QDateTime::currentDateTime();
    const QString a = VideoWidget::saveSnapshot(img, snapDir(), "10.0.0.1:80", now);
    const QString b = VideoWidget::saveSnapshot(img, snapDir(), "10.0.0.1:80", now);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.endsWith("_1.jpg")) << b.toStdString();
    EXPECT_EQ(QImage(a).size(), QSize(64, 48));
    EXPECT_EQ(QImage(b).size(), QSize(64, 48));
    EXPECT_EQ(files(snapDir(), "*.jpg").size(), 2);
}

// An installed client's folder is the system's: with no folders chosen, a fresh user's
// snapshot and recording go to their own pictures and videos folders, made on first use, also
// when the program's folder cannot be written (a read-only bind mount in a mount namespace of
// this test process, which holds for root too).
TEST_F(TileRecord, WithoutChosenFoldersSnapshotsAndRecordingsGoToTheUsersFolders)
{
    QSettings().remove("snapshotPath");
    QSettings().remove("recordPath");
    const QString home = root_.path() + "/home";
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home));
    const QByteArray appDir = QFile::encodeName(QCoreApplication::applicationDirPath());
    ASSERT_NO_FATAL_FAILURE(ownMountNamespace());
    ASSERT_EQ(mount(appDir.constData(), appDir.constData(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, appDir.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_FALSE(QDir().mkdir(QCoreApplication::applicationDirPath() + "/snapshot")) << "the folder is writable";

    BoxWatcher boxes;
    VideoWidget tile;
    ASSERT_NO_FATAL_FAILURE(startRecording(tile, "10.1.2.3"));
    ASSERT_TRUE(waitFrames(tile, 10));
    tile.slotSnapshot();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.seen.count > 0; }, TILE_REC_WAIT_MS));
    tile.slotRecord();
    tile.slotCloseVideo();
    umount2(appDir.constData(), MNT_DETACH);
    qputenv("HOME", oldHome);

    const QString pictures = home + "/Pictures/Marlune";
    const QStringList jpgs = files(pictures, "*.jpg");
    ASSERT_EQ(jpgs.size(), 1) << boxes.seen.text.toStdString();
    EXPECT_EQ(boxes.seen.text, "Snapshot successful.\nSaved to:\n" + pictures + "/" + jpgs[0]);
    EXPECT_EQ(QImage(pictures + "/" + jpgs[0]).size(), QSize(320, 240));
    const QStringList avis = files(home + "/Videos/Marlune", "*.avi");
    ASSERT_EQ(avis.size(), 1);
    EXPECT_TRUE(avis[0].startsWith("10.1.2.3")) << avis[0].toStdString();
}

TEST_F(TileRecord, AFullDiskEndsTheRecordingTheTileSaysWhyAndPlaysOn)
{
    ASSERT_NO_FATAL_FAILURE(ownMountNamespace());
    ASSERT_EQ(mount("tmpfs", recDir().toLocal8Bit().constData(), "tmpfs", 0, "size=2m"), 0);

    BoxWatcher boxes;
    QImage failureBox;
    boxes.beforeClose = [&](QMessageBox* box) {
        if (failureBox.isNull())
            failureBox = box->grab().toImage();
    };
    VideoWidget tile;
    ASSERT_NO_FATAL_FAILURE(startRecording(tile, "cam"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.seen.count > 0; }, 60000)) << "2 MiB filled";
    EXPECT_EQ(boxes.seen.text, "Video record stopped.\nReason:\n" + QString::fromLocal8Bit(strerror(ENOSPC)));
    ASSERT_FALSE(failureBox.isNull());
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        EXPECT_FALSE(saveShot(failureBox, "record_failed_box.png").isEmpty());
    }
    EXPECT_FALSE(tile.player()->isRecording());
    // The button is back to starting a recording.
    FloatWidget* panel = hover(tile);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->ui->btnRecord->toolTip(), "Video record");
    EXPECT_FALSE(panel->ui->btnRecord->icon().pixmap(20, 20).isNull());
    if (!qEnvironmentVariableIsEmpty("MARLUNE_SCREENSHOT_DIR")) {
        EXPECT_FALSE(saveShot(screenOf(&tile), "tile_record_failed.png").isEmpty());
    }
    EXPECT_TRUE(tile.isPlaying()) << "the picture goes on";
    const uint32_t before = static_cast<CRtspPlayer*>(tile.player())->framesReceived();
    EXPECT_TRUE(QTest::qWaitFor([&] { return static_cast<CRtspPlayer*>(tile.player())->framesReceived() > before + 5; },
                                TILE_REC_WAIT_MS));
    // Not wanted any more: a reconnect does not start another file.
    tile.slotReconn();
    ASSERT_TRUE(waitPlaying(tile));
    EXPECT_FALSE(tile.player()->isRecording());
    tile.slotCloseVideo();
    umount2(recDir().toLocal8Bit().constData(), MNT_DETACH);
}

}  // namespace
