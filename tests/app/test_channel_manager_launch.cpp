// The "Channel manager" launcher of the main window against the canned device's profile
// store: a change in the dialog refreshes the device's profile list at once, browsing
// re-reads nothing, and the chosen profile stays. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "../dialogs/device_job_harness.h"
#include "../onvif/canned_profiles.h"
#include "ChannelManager.h"
#include "ChannelManager2.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "launcher_test_support.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "ui_OnvifClient.h"

namespace {

class ChannelLaunchTest : public LauncherTest
{
protected:
    // Runs the launcher; while its dialog is up, act(dialog) runs, then the dialog closes.
    void runChannelManager(const std::function<void(QWidget*)>& act)
    {
        EXPECT_FALSE(runLauncher(&OnvifClient::slotChannelManager, [&](QWidget* dlg) {
                         // The dialog reads the profiles as a job; the operator acts on what came.
                         EXPECT_TRUE(waitIdle(dlg));
                         if (act)
                             act(dlg);
                         EXPECT_TRUE(waitIdle(dlg));
                     }).empty());
        // A change has the device fetched again on its information thread.
        ONVIF_DEVICE_EX* d = window()->currentDevice();
        EXPECT_TRUE(QTest::qWaitFor([d] { return !d || d->infoThread.load() == 0; },
                                    kJobWaitMs));
        QCoreApplication::processEvents();  // the queued current-profile updates
    }

    static std::vector<std::string> names(ONVIF_DEVICE_EX* d)
    {
        std::vector<std::string> out;
        onvif_device_lock(d);
        for (ONVIF_Profile* p = d->profiles; p; p = p->next)
            out.push_back(std::string(p->Name, strnlen(p->Name, sizeof(p->Name))));
        onvif_device_unlock(d);
        return out;
    }

    static std::string currentToken(ONVIF_DEVICE_EX* d)
    {
        onvif_device_lock(d);
        ONVIF_Profile* p = onvif_get_current_Profile(d);
        std::string t = p ? std::string(p->token, strnlen(p->token, sizeof(p->token))) : "(none)";
        onvif_device_unlock(d);
        return t;
    }
};

size_t count(const std::vector<CannedRequest>& log, const std::string& op)
{
    size_t n = 0;
    for (const CannedRequest& r : log)
        n += r.op == op;
    return n;
}

TEST_F(ChannelLaunchTest, ChangesRefreshTheDeviceAndBrowsingReadsNothing)
{
    const struct
    {
        const char* what;
        bool media2;
        bool (*seed)(CannedProfileStore*);
        const char* dialogClass;
        const char* second;
    } rows[] = {
        {"Media", false, canned_profiles_family_b, "ChannelManager", "Profile_2"},
        {"Media2", true, canned_profiles_device2, "ChannelManager2", "profile2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        CannedDevice cam;
        CannedProfileStore store;
        ASSERT_TRUE(r.seed(&store));
        store.attach(cam);
        ASSERT_TRUE(cam.start());
        // The canned camera offers both services: the setting says which one the client uses,
        // in the dialog and in the information thread's refresh after a change alike.
        config().media2 = r.media2 ? 1 : 0;
        ONVIF_DEVICE_EX* d = addCurrent(cam.port(), r.media2);
        ASSERT_TRUE(r.media2 ? window()->getMedia2Profiles(d, 0) : window()->getMediaProfiles(d, 0));
        QCoreApplication::processEvents();
        ASSERT_EQ(names(d).size(), 3u);
        // The operator plays the second profile.
        onvif_device_lock(d);
        onvif_set_current_Profile(d, d->profiles->next);
        onvif_device_unlock(d);
        ASSERT_EQ(currentToken(d), r.second);

        // Browsing only: the dialog's own load, nothing after it.
        cam.clear_requests();
        std::string cls;
        runChannelManager([&](QWidget* dlg) { cls = dlg->metaObject()->className(); });
        EXPECT_EQ(cls, r.dialogClass);
        EXPECT_EQ(count(cam.requests(), "GetProfiles"), 1u);
        EXPECT_EQ(count(cam.requests(), "GetStreamUri"), 0u);
        EXPECT_EQ(names(d).size(), 3u);

        // A create: the device's list holds the new profile as soon as the dialog is gone.
        runChannelManager([](QWidget* dlg) {
            dlg->findChild<QPushButton*>("btnCreate")->click();
            dlg->findChild<QLineEdit*>("editChannelName")->setText("Lobby");
            dlg->findChild<QPushButton*>("btnCreateApply")->click();
        });
        const std::vector<std::string> after = names(d);
        ASSERT_EQ(after.size(), 4u);
        EXPECT_EQ(after.back(), "Lobby");
        EXPECT_EQ(currentToken(d), r.second);
        g_pDevData->model->removeRow(g_pDevData->model->rowCount() - 1);
        g_pDevData->removeDevice(d);
    }
}

// A change against a camera that falls silent as the dialog closes: the launcher returns while
// the refresh's call is held (the profiles are read again on the information thread) and the
// window goes on meanwhile.
TEST_F(ChannelLaunchTest, ARefreshAgainstASilentCameraNeverHoldsTheWindow)
{
    CannedDevice cam;
    CannedProfileStore store;
    ASSERT_TRUE(canned_profiles_family_b(&store));
    store.attach(cam);
    ASSERT_TRUE(cam.start());
    config().media2 = 0;
    ONVIF_DEVICE_EX* d = addCurrent(cam.port(), false);
    ASSERT_TRUE(window()->getMediaProfiles(d, 0));
    QCoreApplication::processEvents();
    onvif_SetTimeout(d, 2000);

    DeviceCallGate gate;
    ASSERT_TRUE(gate.ready());
    runLauncher(&OnvifClient::slotChannelManager, [&](QWidget* dlg) {
        ASSERT_TRUE(waitIdle(dlg));
        dlg->findChild<QPushButton*>("btnCreate")->click();
        dlg->findChild<QPushButton*>("btnCreateApply")->click();
        ASSERT_TRUE(waitIdle(dlg));
        cam.fail(CannedFault::Silence);
        gate.close();
    });
    ASSERT_TRUE(goesOnWhileHeld(gate)) << "the refresh after the change held the window";
    EXPECT_NE(d->infoThread.load(), 0) << "no refresh after the change";
    // The camera answers again: the refresh ends and brings the new profile.
    cam.fail(CannedFault::None);
    gate.open();
    EXPECT_TRUE(QTest::qWaitFor([d] { return d->infoThread.load() == 0; }, kJobWaitMs));
    QCoreApplication::processEvents();
    g_pDevData->model->removeRow(g_pDevData->model->rowCount() - 1);
    g_pDevData->removeDevice(d);
}

} // namespace
