// A camera's motion end to end in real X11 windows: the operator subscribes the camera, it
// posts a motion Notify (curl, from the camera's address), the tray alarm is raised, the
// motion pop-up comes up playing the camera (GStreamer's RTSP server) and the event viewer,
// opened from the navigation bar, lists the two messages newest first.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include "../rtsp/rtsp_test_util.h"
#include "DeviceData.h"
#include "EventAlarm.h"
#include "EventViewer.h"
#include "MDPopupWindow.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "canned_device.h"
#include "client_test_support.h"
#include "notify_post.h"
#include "onvif_api.h"

namespace event_ui_e2e {

// Runs one motion event through the whole client on a real X server, with a canned camera, a
// GStreamer stream and curl playing the device. The steps build on each other: the record is read,
// then subscribed, and only then is there a consumer address to post to. Work done by threads is
// awaited with qWaitFor, which keeps the event loop turning, up to this limit of 20 s a wait.
// Playback is judged by pixels of a screen grab, the rest by widgets and device fields.
#define EVENT_E2E_WAIT_MS 20000

bool onX11()
{
    const char* qpa = getenv("QT_QPA_PLATFORM");
    return getenv("DISPLAY") != nullptr && qpa != nullptr && strcmp(qpa, "xcb") == 0;
}

// The stored answer holds two motion messages, so each post raises notify_nums by 2: to 2 after
// the first, 4 after the second.
std::string motionNotify()
{
    return notifyFrom("2bad/device-1/events.PullMessagesMotion.xml");
}

// Window 0 means the whole screen, so video drawn straight into a native window is in the picture,
// which a widget's own grab() could miss.
QImage grabScreen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

// The centre of the tile on the screen, where SDL or the picture painter draws.
bool tileShowsRed(VideoWidget* tile, QImage* shot)
{
    *shot = grabScreen();
    VideoSubWidget* s = tile->surface();
    const QPoint c = s->mapToGlobal(s->rect().center());
    // All three points must be red, so a stray pixel is not enough. A centre at (640, 400) also
    // tests (630, 390) and (650, 410). The limits leave room for colour shifts in decoding: (200,
    // 40, 40) passes, (170, 0, 0) does not, since the comparison is strict.
    for (QPoint d : {QPoint(0, 0), QPoint(-10, -10), QPoint(10, 10)}) {
        const QColor px = shot->pixelColor(c + d);
        if (!(px.red() > 170 && px.green() < 80 && px.blue() < 80))
            return false;
    }
    return true;
}

// Hidden top-level widgets are searched too, so null means that no pop-up exists, not just that
// none is showing.
MDPopupWindow* popupWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<MDPopupWindow*>(w))
            return p;
    return nullptr;
}

class EventUiEndToEnd : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onX11()) << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb";
        ASSERT_TRUE(enterClientSandbox());
        rtsp_test_pools();
        installRtspPlayerFactory();
        g_onvifClientOptions.eventAddress = "127.0.0.1";
        server_.reset(new GstRtspServer({"--stream", "cam=h264:red"}));
        ASSERT_GT(server_->port(), 0) << "GStreamer's RTSP server did not start";
        // The port is known only once the server runs, so the URL and the two stream answers are
        // built after it. Both media services return the same URL, whichever the client asks.
        rtspUrl_ = "rtsp://127.0.0.1:" + std::to_string(server_->port()) + "/cam";
        ASSERT_TRUE(camera_.start());
        camera_.set_answer("Subscribe", 200, kEventSubscribeAnswer);
        camera_.set_answer("media.GetStreamUri", 200, cannedStreamUriAnswer("media.GetStreamUri.xml", rtspUrl_));
        camera_.set_answer("media2.GetStreamUri", 200, cannedStreamUriAnswer("media2.GetStreamUri.xml", rtspUrl_));
    }
    void TearDown() override
    {
        // The hook holds a reference to the test body's alarm list, which is gone by now even if
        // an ASSERT ended the test early, so it is removed before the sandbox is left.
        setEventAlarmHook(nullptr);
        leaveClientSandbox();
    }

    std::unique_ptr<GstRtspServer> server_;
    CannedDevice camera_;
    std::string rtspUrl_;
};

TEST_F(EventUiEndToEnd, MotionNotifyRaisesTheAlarmPlaysThePopupAndIsListed)
{
    OnvifClient* w = makeWindow(kClientWindowFlags);
    w->resize(1280, 760);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    ASSERT_TRUE(w->eventConsumerRunning());
    config().popupVideoWindow = 1;
    QStringList alarms;
    setEventAlarmHook([&](const EventAlarm& a) { alarms << a.title + ": " + a.text; });

    // The camera is added and read as the operator's Add device does.
    ONVIF_DEVICE_EX rec = cannedCameraRecord(camera_.port(), w, 5000);
    ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
    ASSERT_NE(dev, nullptr);
    dev->infoForce = 1;
    w->getDevInfo(dev);
    // A thread value of 0 alone could also mean a read that ended with nothing, hence the check on
    // profiles.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->infoThread.load() == 0 && dev->profiles != nullptr; }, EVENT_E2E_WAIT_MS))
        << "the information thread did not read the camera";
    ASSERT_TRUE(dev->caps.events.Supported) << "the canned camera reports no event service";

    // Subscribed from the device menu.
    ASSERT_TRUE(selectDevice(dev));
    w->updateEventActions(dev);
    QAction* subscribe = nullptr;
    for (QAction* a : w->findChildren<QAction*>())
        if (a->isCheckable() && a->text() == "Event subscribe")
            subscribe = a;
    ASSERT_NE(subscribe, nullptr);
    subscribe->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->eventJobThread.load() == 0 && dev->eventWant.load() == 0; },
                                EVENT_E2E_WAIT_MS));
    ASSERT_EQ(dev->subscribed, 1u) << onvif_GetErrString(dev);
    EXPECT_EQ(popupWindow(), nullptr) << "no pop-up before a motion";

    const std::string notify = motionNotify();
    ASSERT_FALSE(notify.empty());
    ASSERT_EQ(curlPost(g_onvifClientOptions.eventPort, pathOf(dev->consumer_addr), notify), 200);

    // The batch is filed, alarmed and shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->notify_nums == 2 && popupWindow(); }, EVENT_E2E_WAIT_MS))
        << "kept " << dev->notify_nums;
    EXPECT_EQ(alarms, QStringList{"Event alarm: Device 127.0.0.1 received 2 event alarms"});
    MDPopupWindow* popup = popupWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_TRUE(popup->isModal());
    EXPECT_EQ(popup->grid()->widgetCount(), 1) << "two motion messages of one camera play it once";
    VideoWidget* tile = popup->grid()->widgetAt(0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->url().toStdString(), rtspUrl_);
    QImage shot;
    // The result is kept and asserted later so that the last grab is saved first, giving a failed
    // run a picture to look at.
    const bool red = QTest::qWaitFor([&] { return tileShowsRed(tile, &shot); }, EVENT_E2E_WAIT_MS);
    const QString screenPath = saveShot(shot, "marlune_e2e_motion_alarm.png", QDir::tempPath());
    ASSERT_TRUE(red) << "the pop-up does not play the camera; screen saved to " << screenPath.toStdString();
    saveShot(popup->grab().toImage(), "marlune_e2e_motion_popup.png", QDir::tempPath());

    // The operator closes the pop-up and opens the viewer from the navigation bar.
    popup->close();
    EXPECT_FALSE(popup->isVisible());
    QStringList topics;
    QString title;
    QTimer inspect;
    inspect.setInterval(50);
    QObject::connect(&inspect, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* viewer = qobject_cast<EventViewer*>(top);
            // Skipping a viewer that is already hidden keeps a later tick from appending its
            // topics twice.
            if (!viewer || !viewer->isVisible())
                continue;
            QTableWidget* table = viewer->findChild<QTableWidget*>("tableEvent");
            title = viewer->windowTitle();
            for (int r = 0; r < table->rowCount(); r++)
                topics << table->item(r, 1)->text();
            saveShot(viewer->grab().toImage(), "marlune_e2e_event_viewer.png", QDir::tempPath());
            viewer->findChild<QPushButton*>("btnClose")->click();
        }
    });
    // Started before the click, because the viewer is read and closed from within that call; title
    // and topics are filled when click() returns.
    inspect.start();
    w->form()->btnNavEvents->click();
    inspect.stop();
    EXPECT_EQ(title.toStdString(), "Event viewer - 127.0.0.1");
    EXPECT_EQ(topics, (QStringList{"tns1:RuleEngine/CellMotionDetector/Motion", "tns1:VideoSource/MotionAlarm"}));

    // A second motion within 10 s of the close adds nothing and keeps the pop-up hidden.
    ASSERT_EQ(curlPost(g_onvifClientOptions.eventPort, pathOf(dev->consumer_addr), notify), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dev->notify_nums == 4; }, EVENT_E2E_WAIT_MS));
    EXPECT_FALSE(popup->isVisible());
    // Alarms count batches, not messages: four messages in two posts make two.
    EXPECT_EQ(alarms.size(), 2);

    // Closing the window deletes the pop-up, so the popup pointer must not be used after this; the
    // check searches the top-level widgets again.
    w->close();
    EXPECT_EQ(popupWindow(), nullptr) << "the pop-up goes with the main window";
}

}  // namespace event_ui_e2e
