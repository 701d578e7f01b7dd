// Layout files end to end in real X11 windows: two cameras of the device list (canned ONVIF
// devices) stream two mounts of GStreamer's RTSP server behind Digest; the wall is saved, stopped
// and loaded, and both tiles play again with the logins of the device list. A file naming a host
// outside the list asks first, and No plays nothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "../rtsp/rtsp_test_util.h"
#include "DeviceData.h"
#include "OnvifClient.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "canned_device.h"
#include "../dialogs/box_watcher.h"
#include "client_test_support.h"
#include "onvif_api.h"
#include "ui_OnvifClient.h"
#include "missing_peer.h"

namespace {

#define LAYOUT_E2E_WAIT_MS 20000

bool onX11()
{
    const char* qpa = getenv("QT_QPA_PLATFORM");
    return getenv("DISPLAY") != nullptr && qpa != nullptr && strcmp(qpa, "xcb") == 0;
}

// The renderer draws into the tile's own X window, which QWidget::grab() would not see.
QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

bool isRed(const QColor& c)
{
    return c.red() > 170 && c.green() < 80 && c.blue() < 80;
}

bool isBlue(const QColor& c)
{
    return c.blue() > 170 && c.red() < 80 && c.green() < 80;
}

bool tileShows(VideoWidget* tile, const QImage& shot, bool (*colour)(const QColor&))
{
    VideoSubWidget* s = tile->surface();
    const QPoint c = s->mapToGlobal(s->rect().center());
    for (QPoint d : {QPoint(0, 0), QPoint(-10, -10), QPoint(10, 10)})
        if (!colour(shot.pixelColor(c + d)))
            return false;
    return true;
}

class LayoutFileEndToEnd : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        if (!onX11())
            MISSING_PEER() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(enterClientSandbox());
        rtsp_test_pools();
        installRtspPlayerFactory();
        server_.reset(new GstRtspServer(
            {"--user", "admin", "--password", "secret", "--stream", "red=h264:red", "--stream", "blue=h264:blue"}));
        if (server_->port() <= 0)
            MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
        const std::string base = "rtsp://127.0.0.1:" + std::to_string(server_->port());
        redUrl_ = base + "/red";
        blueUrl_ = base + "/blue";
        for (auto* c : {&redCam_, &blueCam_}) {
            ASSERT_TRUE(c->start());
            const std::string& url = c == &redCam_ ? redUrl_ : blueUrl_;
            c->set_answer("media.GetStreamUri", 200, cannedStreamUriAnswer("media.GetStreamUri.xml", url));
        }
    }
    void TearDown() override
    {
        destroyWindow();
        leaveClientSandbox();
    }

    // A device of the list for the canned camera, its profiles and stream address read, logging
    // in as the RTSP server wants.
    ONVIF_DEVICE_EX* addCamera(CannedDevice& cam)
    {
        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port(), window());
        ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
        EXPECT_NE(dev, nullptr);
        if (!dev)
            return nullptr;
        EXPECT_EQ(1, onvif_api_GetCapabilities(dev)) << onvif_GetErrString(dev);
        EXPECT_EQ(1, onvif_api_GetVideoSources(dev)) << onvif_GetErrString(dev);
        EXPECT_GT(window()->getMediaProfiles(dev, 0), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return onvif_get_current_Profile(dev) != nullptr; },
                                    LAYOUT_E2E_WAIT_MS));
        return dev;
    }

    bool bothPlay(QImage* shot)
    {
        VideoWidget* t0 = wall()->widgetAt(0);
        VideoWidget* t1 = wall()->widgetAt(1);
        return QTest::qWaitFor([&] {
            *shot = grabScreen();
            return tileShows(t0, *shot, isRed) && tileShows(t1, *shot, isBlue);
        }, LAYOUT_E2E_WAIT_MS);
    }

    std::unique_ptr<GstRtspServer> server_;
    CannedDevice redCam_, blueCam_;
    std::string redUrl_, blueUrl_;
};

TEST_F(LayoutFileEndToEnd, SavedWallPlaysAgainWithTheListsLogins)
{
    OnvifClient* w = makeWindow(kClientWindowFlags);
    w->resize(1100, 700);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ONVIF_DEVICE_EX* red = addCamera(redCam_);
    ONVIF_DEVICE_EX* blue = addCamera(blueCam_);
    ASSERT_TRUE(red && blue);

    ASSERT_TRUE(w->playDeviceOnWidget(wall()->widgetAt(0), red, 0));
    ASSERT_TRUE(w->playDeviceOnWidget(wall()->widgetAt(1), blue, 0));
    EXPECT_EQ(wall()->widgetAt(0)->url().toStdString(), redUrl_);
    QImage shot;
    ASSERT_TRUE(bothPlay(&shot)) << "screen saved to "
                                 << saveShot(shot, "marlune_layout_before.png", QDir::tempPath()).toStdString();

    const QString path = tmp_.filePath("wall.xml");
    w->slotSaveLayoutToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_FALSE(text.contains("secret")) << text.toStdString();

    w->slotStopAll();
    for (int i = 0; i < wall()->widgetCount(); i++)
        EXPECT_TRUE(wall()->widgetAt(i)->url().isEmpty());

    BoxAnswer boxes(QMessageBox::No);
    w->slotLoadLayoutFromFile(path);
    EXPECT_TRUE(boxes.texts.isEmpty()) << "the listed cameras need no question";
    ASSERT_EQ(wall()->widgetCount(), 4);
    EXPECT_EQ(wall()->widgetAt(0)->url().toStdString(), redUrl_);
    EXPECT_EQ(wall()->widgetAt(1)->url().toStdString(), blueUrl_);
    EXPECT_EQ(wall()->widgetAt(0)->acct(), "admin");
    const bool again = bothPlay(&shot);
    const QString shotPath = saveShot(shot, "marlune_layout_loaded.png", QDir::tempPath());
    EXPECT_TRUE(again) << "the loaded wall does not show both streams; screen saved to " << shotPath.toStdString();
}

TEST_F(LayoutFileEndToEnd, AHostOutsideTheListAsksFirstAndNoPlaysNothing)
{
    OnvifClient* w = makeWindow(kClientWindowFlags);
    w->resize(1100, 700);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_NE(addCamera(redCam_), nullptr);
    // The server's red mount under an address the list does not know.
    const QString file = tmp_.filePath("foreign.xml");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString("<?xml version=\"1.0\"?><Layout rows=\"1\" cols=\"2\">"
                    "<zone left=\"0\" right=\"0\" top=\"0\" bottom=\"0\" url=\"rtsp://admin:secret@localhost:%1/red\" "
                    "acct=\"admin\" pass=\"secret\" ip=\"localhost\" port=\"%2\"/></Layout>")
                .arg(server_->port())
                .arg(redCam_.port())
                .toUtf8());
    f.close();

    BoxAnswer boxes(QMessageBox::No);
    w->slotLoadLayoutFromFile(file);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains("localhost")) << boxes.texts[0].toStdString();
    ASSERT_EQ(wall()->widgetCount(), 1);
    VideoWidget* tile = wall()->widgetAt(0);
    EXPECT_TRUE(tile->url().isEmpty());
    EXPECT_EQ(tile->player(), nullptr) << "a stream was opened";
}

} // namespace
