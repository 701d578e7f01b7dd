// "OSD Setting" from the main window: which list dialog it opens for the "media2" setting and
// the device's services, and that the list talks to the matching service.
#include <gtest/gtest.h>

#include <QAction>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "../onvif/canned_device.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceMenu.h"
#include "DeviceView.h"
#include "DeviceModel.h"
#include "OSDSetting.h"
#include "OSDSetting2.h"
#include "client_test_support.h"

namespace {

// Checks two stages of reaching the OSD list: whether the device menu offers the entry, and which
// dialog the entry opens. The launcher test adds a canned camera to the client's device data,
// selects it, then triggers the real menu action once per table row. A polling timer closes the
// dialog while the trigger is still running, and the requests logged by the camera show which
// service was asked. The menu test needs no window or network: it builds a device by hand and
// searches the resulting menu.
class OsdLauncherTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        makeWindow();
    }
    void TearDown() override { leaveClientSandbox(); }
};

TEST_F(OsdLauncherTest, Media2SettingAndServicePickTheDialog)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port(), window(), 5000);
    rec.online.store(1);
    ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
    // The new device is taken to be the last top-level row.
    ui()->devTree->setCurrentIndex(g_pDevData->model->index(g_pDevData->model->rowCount() - 1, 0));

    QAction* action = nullptr;
    for (QAction* a : window()->findChildren<QAction*>())
        if (a->text() == "OSD Setting")
            action = a;
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());

    // The ver20 dialog needs both the setting and the service: {1, false} and {0, true} each fall
    // back to OSDSetting and ver10.
    const struct
    {
        int media2Setting;
        bool media2Service;
        const char* dialog;
        const char* ns;         // service the list asks
    } rows[] = {
        {1, true, "OSDSetting2", "ver20/media/wsdl"},
        {1, false, "OSDSetting", "ver10/media/wsdl"},
        {0, true, "OSDSetting", "ver10/media/wsdl"},
        {0, false, "OSDSetting", "ver10/media/wsdl"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.media2Setting) + (r.media2Service ? " with media2" : " without"));
        config().media2 = r.media2Setting;
        // Changes the device held by g_pDevData through d; rec was only the input to addDevice.
        d->caps.media2.Supported = r.media2Service ? 1 : 0;
        // Without this, requests from earlier rows would add to the count of GetOSDs below.
        cam.clear_requests();
        QString opened;
        QTimer t;
        // A zero interval fires on each pass of the event loop, including the loop a modal dialog
        // runs inside trigger().
        t.setInterval(0);
        QObject::connect(&t, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                // An unexpected message box is dismissed too, so it cannot hold up trigger();
                // opened then stays empty and the row fails.
                if (qobject_cast<QMessageBox*>(w)) {
                    static_cast<QMessageBox*>(w)->done(QMessageBox::Ok);
                } else if (qobject_cast<OSDSetting*>(w) || qobject_cast<OSDSetting2*>(w)) {
                    // Closed once its list has come: closing earlier calls the read off.
                    if (DeviceJobRunner* j = w->findChild<DeviceJobRunner*>(); !j || j->isBusy())
                        continue;
                    opened = w->metaObject()->className();
                    EXPECT_EQ(w->parentWidget(), window());
                    w->findChild<QPushButton*>("btnClose")->click();
                }
            }
        });
        t.start();
        action->trigger();
        t.stop();
        EXPECT_EQ(opened.toStdString(), r.dialog);
        int gets = 0;
        for (const CannedRequest& q : cam.requests())
            if (q.op == "GetOSDs") {
                gets++;
                EXPECT_NE(q.action.find(r.ns), std::string::npos) << q.action;
            }
        EXPECT_EQ(gets, 1);
    }
}

TEST(OsdMenuEntry, EitherServicesOsdCapability)
{
    ONVIF_Profile profile = {};
    const struct
    {
        // Expected is (mediaOsd || media2Osd) && profiles, so {true, true, false} gives no entry.
        bool mediaOsd, media2Osd, profiles, want;
    } rows[] = {
        {true, false, true, true},  {false, true, true, true}, {true, true, true, true},
        {false, false, true, false}, {true, true, false, false},
    };
    for (const auto& r : rows) {
        ONVIF_DEVICE_EX d;
        d.online.store(1);
        d.profiles = r.profiles ? &profile : nullptr;
        d.caps.media.Supported = d.caps.media2.Supported = 1;
        d.caps.media.OSD = r.mediaOsd;
        d.caps.media2.OSD = r.media2Osd;
        bool found = false;
        const DeviceView view = deviceView(&d);
        for (const DevMenuItem& i : buildDeviceMenu({true, true, d.online.load() != 0}, &view))
            found |= i.id == DevMenu::OsdSetting;
        EXPECT_EQ(found, r.want) << r.mediaOsd << r.media2Osd << r.profiles;
        // The profile lives on this test's stack, so it is detached before d is destroyed.
        d.profiles = nullptr;
    }
}

}  // namespace
