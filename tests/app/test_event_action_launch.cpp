// "Event action settings ..." from the main window: the rule dialog of the current device,
// confirmed rules saved with the device list at once, and the window running a device's rules
// for a message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "DeviceData.h"
#include "DeviceModel.h"
#include "EventActionSetting.h"
#include "EventActions.h"
#include "SettingsStore.h"
#include "client_test_support.h"
#include "onvif_types.h"

namespace {

// Exercises the window's event action entry in a sandbox: choosing it for the current device,
// calling its slot with none, and running a stored rule on a message. The dialog is modal, so a
// zero-interval timer is started before the call that opens it and works the dialog from inside
// its event loop. Results go into captured locals, checked once the call returns. The last test's
// rule starts a real shell script, and the file it writes is the proof.
class EventActionLaunchTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        makeWindow();
    }
    void TearDown() override { leaveClientSandbox(); }

    QAction* entry()
    {
        for (QAction* a : window()->findChildren<QAction*>())
            if (a->text() == "Event action settings ...")
                return a;
        return nullptr;
    }
    ONVIF_DEVICE_EX* addDevice(const char* host)
    {
        ONVIF_DEVICE_EX rec;
        strncpy(rec.probe.xaddr.host, host, sizeof(rec.probe.xaddr.host) - 1);
        rec.probe.xaddr.port = 80;
        rec.flag = 1;
        return g_pDevData->addDevice(&rec);
    }
};

TEST_F(EventActionLaunchTest, OpensTheCurrentDevicesRulesAndSavesWhatIsConfirmed)
{
    ONVIF_DEVICE_EX* other = addDevice("192.0.2.1");
    ONVIF_DEVICE_EX* d = addDevice("192.0.2.2");
    ASSERT_TRUE(other && d);
    EVENT_ACTION& a = d->eventActions[0];
    a.used = 1;
    a.eventType = 1;
    a.actionType = 0;
    strncpy(a.device, "192.0.2.1", sizeof(a.device) - 1);
    a.port = 80;
    strncpy(a.name, "Gate", sizeof(a.name) - 1);
    strncpy(a.data, "tok-1", sizeof(a.data) - 1);
    ASSERT_TRUE(selectDevice(d));
    QAction* action = entry();
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());

    QString title;
    // Stays -1 if the dialog never comes up, which an empty table's 0 could not tell apart.
    int rows = -1;
    QTimer t;
    t.setInterval(0);
    QObject::connect(&t, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<EventActionSetting*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        // Stopped before the clicks, so no later tick can enter this block again while the dialog
        // closes.
        t.stop();
        title = dlg->windowTitle();
        EXPECT_EQ(dlg->parentWidget(), window());
        auto* table = dlg->findChild<QTableWidget*>("tableActions");
        rows = table->rowCount();
        table->setCurrentCell(0, 0);
        dlg->findChild<QPushButton*>("btnRemove")->click();
        dlg->findChild<QPushButton*>("btnConfirm")->click();
    });
    t.start();
    action->trigger();
    EXPECT_EQ(title, "Event action setting - 192.0.2.2");
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(d->eventActions[0].used, 0u);

    // Saved at once, not only when the window closes.
    QList<ONVIF_DEVICE_EX> saved;
    loadDevices(saved);
    ASSERT_EQ(saved.size(), 2);
    for (const ONVIF_DEVICE_EX& s : saved)
        EXPECT_EQ(s.eventActions[0].used, 0u) << s.probe.xaddr.host;
}

TEST_F(EventActionLaunchTest, NoCurrentDeviceOpensNothing)
{
    ASSERT_NE(addDevice("192.0.2.1"), nullptr);
    ASSERT_NE(addDevice("192.0.2.2"), nullptr);
    // An invalid index clears the current device, and with two in the list there is no lone one to
    // fall back on.
    ui()->devTree->setCurrentIndex(QModelIndex());
    bool opened = false;
    QTimer t;
    t.setInterval(0);
    QObject::connect(&t, &QTimer::timeout, [&] {
        if (auto* dlg = qobject_cast<EventActionSetting*>(QApplication::activeModalWidget())) {
            opened = true;
            // Closing a dialog that should not be there lets the slot return, so the test fails
            // instead of hanging.
            dlg->reject();
        }
    });
    t.start();
    window()->slotEventActionSetting();
    // If the slot returns without running an event loop, the timer has not fired yet; this gives
    // it a turn.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
}

TEST_F(EventActionLaunchTest, TheWindowRunsTheDevicesRulesForAMessage)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString marks = tmp.filePath("marks");
    // The space in the name checks that the path is run as one program and not split into words.
    const QString script = tmp.filePath("on motion.sh");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho \"$#\" >> '" + marks.toUtf8() + "'\n");
    f.close();
    ASSERT_EQ(0, chmod(QFile::encodeName(script).constData(), 0755));

    ONVIF_DEVICE_EX* d = addDevice("192.0.2.3");
    ASSERT_NE(d, nullptr);
    EVENT_ACTION& a = d->eventActions[0];
    a.used = 1;
    a.eventType = 1;
    a.actionType = 1;
    strncpy(a.name, QFile::encodeName(script).constData(), sizeof(a.name) - 1);
    ONVIF_NotificationMessage m;
    memset(&m, 0, sizeof(m));
    strncpy(m.Topic, "tns1:RuleEngine/CellMotionDetector/Motion", sizeof(m.Topic) - 1);
    window()->processEventActions(d, &m);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marks); }, 10000)) << "the program never ran";
    // The marks file can appear while the script is still finishing, so the run is waited for
    // before the device is forgotten and the temporary directory goes at the end of the scope.
    EXPECT_TRUE(eventActionsWait(d, 10000));
    eventActionsForget(d);
}

} // namespace
