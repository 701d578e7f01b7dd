// "Analytics setting" from the main window: the dialog of the current device, parented to the
// window, reading that device's current profile from the camera.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QTimer>

#include "../onvif/canned_device.h"
#include "AnalyticsSetting.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "client_test_support.h"
#include "onvif_api.h"

namespace analytics_launch_test {

class AnalyticsLaunchTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, but TearDown still runs;
        // leaveClientSandbox() copes with a sandbox that was never entered.
        ASSERT_TRUE(enterClientSandbox());
        makeWindow();
    }
    void TearDown() override { leaveClientSandbox(); }
};

TEST_F(AnalyticsLaunchTest, OpensTheCurrentDevicesSettings)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port(), window(), 5000);
    rec.online.store(1);
    rec.caps.analytics.Supported = 1;
    rec.caps.media2.Supported = 1;
    ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
    ASSERT_NE(d, nullptr);
    // Fetched before the row is selected, so the device already has a profile whose token the
    // dialog can ask for.
    ASSERT_EQ(1, onvif_api_GetProfiles(d)) << onvif_GetErrString(d);
    ui()->devTree->setCurrentIndex(g_pDevData->model->index(g_pDevData->model->rowCount() - 1, 0));
    // Drops the setup's own GetProfiles from the log; otherwise the count of one request below
    // would include it.
    cam.clear_requests();

    QAction* action = nullptr;
    for (QAction* a : window()->findChildren<QAction*>())
        if (a->text() == "Analytics setting")
            action = a;
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());

    QString title;
    QWidget* parent = nullptr;
    bool loaded = false;
    // trigger() does not return while the modal dialog is up, so the dialog has to be handled from
    // a timer that fires inside its event loop.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<AnalyticsSetting*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        // The timer keeps firing while the dialog loads. This guard connects the handler once, on
        // the first tick that finds the dialog.
        if (!loaded) {
            loaded = true;
            parent = dlg->parentWidget();
            // The title is read only when the dialog reports a finished step, and reject() then
            // ends the modal loop so that trigger() can return.
            QObject::connect(dlg, &AnalyticsSetting::stepFinished, dlg, [dlg, &title] {
                title = dlg->windowTitle();
                dlg->reject();
            });
        }
    });
    poll.start();
    action->trigger();
    poll.stop();

    EXPECT_EQ(parent, window());
    EXPECT_EQ(title, QString("Analytics settings - 127.0.0.1"));
    const std::vector<CannedRequest> sent = cam.requests();
    // One request in total, and it names Profile_1: the dialog asked for the current profile alone
    // and sent nothing else before it closed.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].op, "GetProfiles");
    EXPECT_NE(sent[0].body.find("<tr2:Token>Profile_1</tr2:Token>"), std::string::npos) << sent[0].body;
}

}  // namespace analytics_launch_test
