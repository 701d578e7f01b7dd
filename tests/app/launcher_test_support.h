#pragma once
// The main window's launcher tests: the window in its sandbox, a device of the canned camera
// made current, and a launcher run with its dialog handled and closed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "client_test_support.h"

class LauncherTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        makeWindow();
    }
    void TearDown() override { leaveClientSandbox(); }

    ONVIF_DEVICE_EX* addCurrent(int port, bool media2)
    {
        ONVIF_DEVICE_EX rec = cannedCameraRecord(port, window(), 5000);
        rec.online.store(1);
        rec.caps.media.Supported = 1;
        rec.caps.media2.Supported = media2 ? 1 : 0;
        ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
        ui()->devTree->setCurrentIndex(g_pDevData->model->index(g_pDevData->model->rowCount() - 1, 0));
        return d;
    }

    // Runs slot; while its dialog is up, act(dialog) runs, then the dialog closes. The
    // dialog's class name, empty when none came up.
    std::string runLauncher(void (OnvifClient::*slot)(), const std::function<void(QWidget*)>& act)
    {
        std::string cls;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dlg || !cls.empty())
                return;
            cls = dlg->metaObject()->className();
            if (act)
                act(dlg);
            dlg->reject();
        });
        poll.start();
        (window()->*slot)();
        poll.stop();
        return cls;
    }
};
