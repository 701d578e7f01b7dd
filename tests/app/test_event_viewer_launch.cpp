// The event viewer and the motion pop-up from the main window: the navigation bar's Events
// button and the device menu's entry open the viewer for the chosen camera, the viewer follows
// the window's batches while it is open, and the pop-up is made on the first motion, reused
// and gone with the window.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "DeviceData.h"
#include "DeviceModel.h"
#include "EventViewer.h"
#include "MDPopupWindow.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "client_test_support.h"
#include "onvif_device.h"
#include "text_buf.h"

namespace event_viewer_launch {

// What the modal dialogs showed while a launcher ran; each is closed when seen.
struct Seen
{
    QString box;                // text of an information box
    QString viewerTitle;
    int rows = -1;              // the viewer's rows when first seen
    bool viewerParentless = false;
};

ONVIF_NotificationMessage* keep(ONVIF_DEVICE_EX* dev, const char* topic)
{
    ONVIF_NotificationMessage* head = nullptr;
    ONVIF_NotificationMessage* m = onvif_add_NotificationMessage(&head);
    text_copy(m->Topic, sizeof(m->Topic), topic);
    onvif_add_NotificationMessages(dev, head);
    dev->notify_nums++;
    return m;
}

QTableWidget* viewerTable(QWidget* w)
{
    return w->findChild<QTableWidget*>("tableEvent");
}

MDPopupWindow* popupWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<MDPopupWindow*>(w))
            return p;
    return nullptr;
}

class EventViewerLaunch : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        FakePlayer::install(&players_);
        makeWindow();
    }
    void TearDown() override { leaveClientSandbox(); }

    ONVIF_DEVICE_EX* addCamera(const char* host, int port, const char* uri = nullptr)
    {
        ONVIF_DEVICE_EX rec = cannedCameraRecord(port, window(), 3000, host);
        ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
        if (d && uri) {
            ONVIF_Profile* p = onvif_add_Profile(&d->profiles);
            text_copy(p->token, sizeof(p->token), "Profile_1");
            text_copy(p->stream_uri, sizeof(p->stream_uri), uri);
        }
        return d;
    }

    // Runs launch while closing what it opens; during the viewer's life `during` runs once.
    Seen run(const std::function<void()>& launch, const std::function<void(QWidget*)>& during = nullptr)
    {
        Seen seen;
        QTimer t;
        t.setInterval(0);
        QObject::connect(&t, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    seen.box = box->windowTitle() + ": " + box->text();
                    box->done(QMessageBox::Ok);
                } else if (qobject_cast<EventViewer*>(w)) {
                    seen.viewerTitle = w->windowTitle();
                    seen.rows = viewerTable(w)->rowCount();
                    seen.viewerParentless = w->parentWidget() == nullptr;
                    if (during)
                        during(w);
                    w->findChild<QPushButton*>("btnClose")->click();
                }
            }
        });
        t.start();
        launch();
        t.stop();
        return seen;
    }
};

TEST_F(EventViewerLaunch, EventsButtonOpensTheViewerForTheChosenCamera)
{
    QPushButton* events = ui()->btnNavEvents;
    ASSERT_TRUE(events->isEnabled());

    // No camera at all: the operator is told to pick one.
    Seen none = run([&] { events->click(); });
    EXPECT_EQ(none.box.toStdString(), "Select a camera: Select a camera before opening the event viewer.");
    EXPECT_EQ(none.rows, -1);

    // The only camera is taken without a selection.
    ONVIF_DEVICE_EX* first = addCamera("127.0.0.11", 8011);
    keep(first, "tns1:VideoSource/MotionAlarm");
    Seen only = run([&] { events->click(); });
    EXPECT_EQ(only.box.toStdString(), "");
    EXPECT_EQ(only.viewerTitle.toStdString(), "Event viewer - 127.0.0.11");
    EXPECT_EQ(only.rows, 1);
    EXPECT_TRUE(only.viewerParentless);

    // Two cameras: the selected one.
    ONVIF_DEVICE_EX* second = addCamera("127.0.0.12", 8012);
    ASSERT_TRUE(selectDevice(second));
    Seen chosen = run([&] { events->click(); });
    EXPECT_EQ(chosen.viewerTitle.toStdString(), "Event viewer - 127.0.0.12");
    EXPECT_EQ(chosen.rows, 0);
}

TEST_F(EventViewerLaunch, DeviceMenuEntryOpensTheViewer)
{
    ONVIF_DEVICE_EX* cam = addCamera("127.0.0.11", 8011);
    ASSERT_TRUE(selectDevice(cam));
    QAction* entry = nullptr;
    for (QAction* a : window()->findChildren<QAction*>())
        if (a->text() == "Event viewer")
            entry = a;
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->isEnabled());
    Seen seen = run([&] { entry->trigger(); });
    EXPECT_EQ(seen.viewerTitle.toStdString(), "Event viewer - 127.0.0.11");
}

TEST_F(EventViewerLaunch, OpenViewerFollowsItsCamerasBatchesOnly)
{
    ONVIF_DEVICE_EX* cam = addCamera("127.0.0.11", 8011);
    ONVIF_DEVICE_EX* other = addCamera("127.0.0.12", 8012);
    keep(cam, "tns1:First");
    ASSERT_TRUE(selectDevice(cam));
    std::vector<int> rows;
    std::vector<std::string> tops;
    Seen seen = run([&] { window()->slotEventViewer(); }, [&](QWidget* viewer) {
        QTableWidget* table = viewerTable(viewer);
        keep(other, "tns1:Elsewhere");
        emit window()->eventNotifyEx(other, 1);
        rows.push_back(table->rowCount());
        keep(cam, "tns1:Second");
        emit window()->eventNotifyEx(cam, 1);
        rows.push_back(table->rowCount());
        tops.push_back(table->item(0, 1)->text().toStdString());
    });
    EXPECT_EQ(seen.rows, 1);
    EXPECT_EQ(rows, (std::vector<int>{1, 2}));
    EXPECT_EQ(tops, (std::vector<std::string>{"tns1:Second"}));
    // The dialog is gone; a later batch reaches nothing of it.
    keep(cam, "tns1:Third");
    emit window()->eventNotifyEx(cam, 1);
}

TEST_F(EventViewerLaunch, MotionPopupIsMadeOnceAndGoesWithTheWindow)
{
    ONVIF_DEVICE_EX* a = addCamera("127.0.0.11", 8011, "rtsp://127.0.0.11:554/a");
    ONVIF_DEVICE_EX* b = addCamera("127.0.0.12", 8012, "rtsp://127.0.0.12:554/b");
    EXPECT_EQ(popupWindow(), nullptr) << "no pop-up before the first motion";

    window()->showMotionPopup(a);
    QPointer<MDPopupWindow> popup = popupWindow();
    ASSERT_NE(popup.data(), nullptr);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(popup->isModal());
    EXPECT_EQ(popup->parentWidget(), nullptr);
    EXPECT_TRUE(popup->isPlaying("127.0.0.11", 8011));

    window()->showMotionPopup(b);
    EXPECT_EQ(popupWindow(), popup.data()) << "one pop-up, reused";
    EXPECT_EQ(popup->grid()->widgetCount(), 4);
    EXPECT_TRUE(popup->isPlaying("127.0.0.12", 8012));
    // The main wall is not the pop-up's grid.
    EXPECT_NE(wall(), popup->grid());

    // A camera that goes away stops playing in the hidden pop-up too.
    popup->close();
    window()->stopDeviceWidgets(a);
    EXPECT_FALSE(popup->isPlaying("127.0.0.11", 8011));
    EXPECT_TRUE(popup->isPlaying("127.0.0.12", 8012));

    window()->close();
    EXPECT_TRUE(popup.isNull()) << "the pop-up is deleted when the main window closes";
}

}  // namespace event_viewer_launch
