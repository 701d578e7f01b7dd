// "Recording control" and "Receiver manager" from the main window: enabled, and each opens its
// dialog for the current device, which talks to that device.
#include <gtest/gtest.h>

#include <QAction>
#include <QTableWidget>

#include "../dialogs/device_job_harness.h"
#include "../dialogs/recorder_fixture.h"
#include "launcher_test_support.h"

namespace recording_launch {

class RecordingLaunchTest : public LauncherTest
{
};

TEST_F(RecordingLaunchTest, EntriesOpenTheirDialogsForTheCurrentDevice)
{
    ScriptedRecorder rec;
    ASSERT_GT(rec.port(), 0);
    addCurrent(rec.port(), false);
    const struct
    {
        const char* action;
        void (OnvifClient::*slot)();
        const char* dialog;
        const char* table;
        int rows;
    } rows[] = {
        {"Recording control", &OnvifClient::slotRecordingControl, "RecordingControl", "tableRecording", 3},
        {"Receiver manager", &OnvifClient::slotReceiverManager, "ReceiverManager", "tableReceiver", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.action);
        QAction* action = nullptr;
        for (QAction* a : window()->findChildren<QAction*>())
            if (a->text() == r.action)
                action = a;
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isEnabled());
        int shown = -1;
        bool parented = false;
        const std::string cls = runLauncher(r.slot, [&](QWidget* dlg) {
            // A dialog that reads as device jobs shows its rows once they have ended.
            EXPECT_TRUE(waitJobsOf(dlg));
            if (auto* t = dlg->findChild<QTableWidget*>(QString::fromLatin1(r.table)))
                shown = t->rowCount();
            parented = dlg->parentWidget() == window();
        });
        EXPECT_EQ(cls, r.dialog);
        EXPECT_EQ(shown, r.rows);
        EXPECT_TRUE(parented);
    }
    EXPECT_EQ(rec.count("GetRecordings"), 1);
    EXPECT_EQ(rec.count("GetReceivers"), 1);
}

} // namespace recording_launch
