// The two rule dialogs offscreen: the table read from and written back to the device's ten
// slots (hidden token and port included), the ten-rule limit, imported rules that stay off
// until ticked, the settings store round trip, and the add dialog against the canned PTZ
// camera. Run through scripts/netns.sh.
#include "AddEventAction.h"
#include "EventActionSetting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "../app/client_test_support.h"
#include "../dialogs/box_watcher.h"
#include "../dialogs/device_job_harness.h"
#include "AppUtils.h"
#include "DeviceData.h"
#include "DeviceModel.h"
#include "EventActions.h"
#include "SettingsStore.h"
#include "canned_device.h"
#include "onvif_api.h"

namespace {

// Starts from a zeroed struct and copies at most size minus one byte, so every string stays
// terminated and an overlong one is cut instead of overflowing. The bytes behind the text stay
// zero too. disabled is not a parameter and remains 0; a test that needs an imported rule sets it
// on the slot afterwards.
EVENT_ACTION rule(int eventType, int actionType, const char* device, int port, const char* name, const char* data)
{
    EVENT_ACTION a = {};
    a.used = 1;
    a.eventType = eventType;
    a.actionType = actionType;
    strncpy(a.device, device, sizeof(a.device) - 1);
    a.port = port;
    strncpy(a.name, name, sizeof(a.name) - 1);
    strncpy(a.data, data, sizeof(a.data) - 1);
    return a;
}

// Compares field by field, with strcmp for the texts, so bytes behind a terminator do not count.
// disabled takes part, which means a round trip that silently arms or disarms a rule is a
// mismatch.
bool sameRule(const EVENT_ACTION& a, const EVENT_ACTION& b)
{
    return a.used == b.used && a.disabled == b.disabled && a.eventType == b.eventType &&
           a.actionType == b.actionType && a.port == b.port && strcmp(a.device, b.device) == 0 &&
           strcmp(a.name, b.name) == 0 && strcmp(a.data, b.data) == 0;
}

// Stricter than testing used: the whole slot must be zero bytes. A slot whose flag was cleared but
// whose old device, name or data text is still there does not count as free.
bool freeSlot(const EVENT_ACTION& a)
{
    static const EVENT_ACTION zero = {};
    return memcmp(&a, &zero, sizeof(a)) == 0;
}

// What the replaced file dialog returns. It is read when Browse is clicked, so a test can set it
// any time before the click; a null string plays the cancelled dialog. It is not reset between
// tests, so each test that browses sets its own.
QString g_browseAnswer;
QString answerBrowse(QWidget*, const QString&, const QString&, const QString&)
{
    return g_browseAnswer;
}

// Runs fn on the modal dialog of type T as soon as it is up (inside exec()); the caller
// deletes the returned watcher when no such dialog is expected to come.
template <class T>
QTimer* onModal(std::function<void(T*)> fn)
{
    // Has to be created before the call that blocks in exec(): a zero-interval timer fires on each
    // pass of the event loop, including the nested loop that exec() runs. It has no parent, so it
    // is freed either by its own deleteLater() below or by the caller.
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        // With no modal widget, or one of another type, the cast gives null and the timer simply
        // tries again on the next pass.
        if (T* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before fn runs, because fn may click buttons that spin the event loop again,
            // and a timer still running would call fn a second time on the same dialog.
            timer->stop();
            timer->deleteLater();
            fn(d);
        }
    });
    timer->start();
    return timer;
}

// Gives each test a sandbox, one device record and a canned answer for the file dialog. The tests
// write rules straight into dev's slots, open a dialog on the same pointer and look at the slots
// again after it closes.
class EventActionDialogTest : public ::testing::Test, public ClientWindowFixture
{
protected:
    ONVIF_DEVICE_EX* dev = nullptr;
    QTemporaryDir tmp;

    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        ASSERT_TRUE(tmp.isValid());
        ONVIF_DEVICE_EX rec;
        strncpy(rec.probe.xaddr.host, "192.0.2.7", sizeof(rec.probe.xaddr.host) - 1);
        rec.probe.xaddr.port = 8080;
        // Tests keep the pointer addDevice() returns, not rec, since that is the record the
        // dialogs are given. Nothing marks it online, which the add dialog tests rely on.
        dev = g_pDevData->addDevice(&rec);
        ASSERT_NE(dev, nullptr);
        appSetFileDialogs(answerBrowse, nullptr);
    }
    void TearDown() override
    {
        // The hook is global state, so it is taken out again here. GoogleTest runs TearDown() even
        // when an assertion in SetUp() failed.
        appSetFileDialogs(nullptr, nullptr);
        leaveClientSandbox();
    }
    static QTableWidget* table(EventActionSetting& d) { return d.findChild<QTableWidget*>("tableActions"); }
    template <class D>
    static QPushButton* button(D& d, const char* name)
    {
        return d.template findChild<QPushButton*>(name);
    }
    static QString cellText(QTableWidget* t, int row, int col) { return t->item(row, col) ? t->item(row, col)->text() : "<none>"; }
    // Creates a script that can really be executed, in the test's temporary directory. The space
    // in its name is deliberate test data: the path has to come through the dialogs as one piece.
    QString program()
    {
        const QString path = tmp.filePath("on event.sh");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        EXPECT_EQ(0, chmod(QFile::encodeName(path).constData(), 0755));
        return path;
    }
};

TEST_F(EventActionDialogTest, TheTableShowsEveryUsedSlotWithItsHiddenColumns)
{
    // Slot 1 stays free, so row and slot numbers part ways: slots 0, 2 and 3 must appear as rows
    // 0, 1 and 2. A table that stopped at the first free slot would show one row.
    dev->eventActions[0] = rule(1, 0, "192.0.2.9", 8899, "Gate", "tok-7");
    dev->eventActions[2] = rule(0, 1, "", 0, "/opt/alarm/ring bell", "");
    dev->eventActions[3] = rule(1, 1, "", 0, "/usr/local/bin/imported.sh", "");
    dev->eventActions[3].disabled = 1;
    EventActionSetting dlg(g_pDevData->model, dev, nullptr, Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.windowTitle(), "Event action setting - 192.0.2.7");
    QTableWidget* t = table(dlg);
    ASSERT_EQ(t->columnCount(), 6);
    const char* headers[] = {"Event type", "Action", "Device", "Data", "Key", "Port"};
    for (int c = 0; c < 6; c++)
        EXPECT_EQ(t->horizontalHeaderItem(c)->text(), headers[c]) << c;
    EXPECT_FALSE(t->isColumnHidden(3));
    // Key and Port are hidden from the operator but still filled, because the rows are what
    // Confirm writes back; the preset token and the port travel in these two columns.
    EXPECT_TRUE(t->isColumnHidden(4));
    EXPECT_TRUE(t->isColumnHidden(5));
    EXPECT_EQ(t->columnWidth(0), 120);
    EXPECT_EQ(t->columnWidth(1), 180);
    EXPECT_EQ(t->columnWidth(2), 120);
    EXPECT_TRUE(t->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(t->selectionBehavior(), QAbstractItemView::SelectRows);

    struct Row
    {
        int row;
        QStringList cells;
        int eventType, actionType;
    } rows[] = {
        {0, {"Motion detect", "Goto preset", "192.0.2.9", "Gate", "tok-7", "8899"}, 1, 0},
        {1, {"All events", "Call external program", "", "/opt/alarm/ring bell", "", "0"}, 0, 1},
        {2, {"Motion detect", "Call external program", "", "/usr/local/bin/imported.sh", "", "0"}, 1, 1},
    };
    // Fatal on purpose: the loop below dereferences the items of all three rows, which would be
    // null if rows were missing.
    ASSERT_EQ(t->rowCount(), 3) << "the slots after the free one are shown too";
    for (const Row& r : rows) {
        for (int c = 0; c < 6; c++)
            EXPECT_EQ(cellText(t, r.row, c), r.cells[c]) << r.row << "," << c;
        // The numeric types sit in the item's UserRole next to the display text, so writing back
        // does not depend on the wording of the labels.
        EXPECT_EQ(t->item(r.row, 0)->data(Qt::UserRole).toInt(), r.eventType);
        EXPECT_EQ(t->item(r.row, 1)->data(Qt::UserRole).toInt(), r.actionType);
        // A valid check state is what makes a view draw a check box. Only row 2, the rule from
        // slot 3 with disabled set, may have one.
        EXPECT_EQ(t->item(r.row, 3)->data(Qt::CheckStateRole).isValid(), r.row == 2) << r.row;
    }

    dlg.show();
    EXPECT_TRUE(saveShot(&dlg, "EventActionSetting.png"));
}

TEST_F(EventActionDialogTest, ConfirmWritesTheRowsFromSlotZeroWithTokenAndPortUnchanged)
{
    const EVENT_ACTION a = rule(1, 0, "192.0.2.9", 8899, "Gate", "tok-7");
    const EVENT_ACTION b = rule(0, 1, "", 0, "/opt/alarm/ring bell", "");
    const EVENT_ACTION c = rule(0, 0, "camera.example", 80, "Door", "PresetToken_12");
    // Second, fifth and last slot: the rules must move to slots 0, 1 and 2 in the same order, so
    // 1, 4, 9 becomes 0, 1, 2.
    dev->eventActions[1] = a;
    dev->eventActions[4] = b;
    dev->eventActions[9] = c;
    {
        EventActionSetting dlg(g_pDevData->model, dev);
        QTest::mouseClick(button(dlg, "btnConfirm"), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(sameRule(dev->eventActions[0], a));
    EXPECT_TRUE(sameRule(dev->eventActions[1], b));
    EXPECT_TRUE(sameRule(dev->eventActions[2], c));
    // Slots 4 and 9 held rules before, so this also checks that the places the rules moved away
    // from are wiped.
    for (int i = 3; i < DEVICE_EVENT_ACTIONS; i++)
        EXPECT_TRUE(freeSlot(dev->eventActions[i])) << i;

    // Removing a row closes the gap; removing them all frees every slot.
    {
        EventActionSetting dlg(g_pDevData->model, dev);
        // Row 0 is rule a. With it gone, b and c move up to slots 0 and 1, and slot 2, which held
        // c, has to be zeroed.
        table(dlg)->setCurrentCell(0, 0);
        QTest::mouseClick(button(dlg, "btnRemove"), Qt::LeftButton);
        QTest::mouseClick(button(dlg, "btnConfirm"), Qt::LeftButton);
    }
    EXPECT_TRUE(sameRule(dev->eventActions[0], b));
    EXPECT_TRUE(sameRule(dev->eventActions[1], c));
    EXPECT_TRUE(freeSlot(dev->eventActions[2]));
    {
        EventActionSetting dlg(g_pDevData->model, dev);
        // An index of -1 leaves the table without a current cell, so Remove has no row to work on.
        table(dlg)->setCurrentCell(-1, -1);
        QTest::mouseClick(button(dlg, "btnRemove"), Qt::LeftButton);
        EXPECT_EQ(table(dlg)->rowCount(), 2) << "nothing selected, nothing removed";
        while (table(dlg)->rowCount() > 0) {
            // The current cell is set anew before every click, so each pass takes the first row
            // whatever the table selects after a removal.
            table(dlg)->setCurrentCell(0, 0);
            QTest::mouseClick(button(dlg, "btnRemove"), Qt::LeftButton);
        }
        QTest::mouseClick(button(dlg, "btnConfirm"), Qt::LeftButton);
    }
    for (int i = 0; i < DEVICE_EVENT_ACTIONS; i++)
        EXPECT_TRUE(freeSlot(dev->eventActions[i])) << i;
}

TEST_F(EventActionDialogTest, CancelLeavesTheSlotsAlone)
{
    const EVENT_ACTION a = rule(1, 0, "192.0.2.9", 8899, "Gate", "tok-7");
    dev->eventActions[0] = a;
    EventActionSetting dlg(g_pDevData->model, dev);
    // The row is removed from the table first, so the test shows that edits stay in the table
    // until Confirm copies them to the slots.
    table(dlg)->setCurrentCell(0, 0);
    QTest::mouseClick(button(dlg, "btnRemove"), Qt::LeftButton);
    QTest::mouseClick(button(dlg, "btnCancel"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_TRUE(sameRule(dev->eventActions[0], a));
}

TEST_F(EventActionDialogTest, AnEleventhRuleIsRefused)
{
    // Nine identical rules in slots 0 to 8, leaving exactly one free. Being duplicates does not
    // merge them: the count checked below needs one row for each.
    for (int i = 0; i < DEVICE_EVENT_ACTIONS - 1; i++)
        dev->eventActions[i] = rule(0, 0, "192.0.2.9", 80, "P", "t");
    g_browseAnswer = program();
    EventActionSetting dlg(g_pDevData->model, dev);
    EXPECT_TRUE(button(dlg, "btnAdd")->isEnabled());

    // The tenth comes through the add dialog.
    onModal<AddEventAction>([](AddEventAction* add) {
        // Index 1 is "Call external program", so the new rule needs a path; the click on Browse
        // gets it from g_browseAnswer through the hook. Confirm then ends the add dialog, which
        // lets slotAdd() below return.
        add->findChild<QComboBox*>("cmbActionType")->setCurrentIndex(1);
        QTest::mouseClick(add->findChild<QPushButton*>("btnBrowse"), Qt::LeftButton);
        QTest::mouseClick(add->findChild<QPushButton*>("btnConfirm"), Qt::LeftButton);
    });
    dlg.slotAdd();
    // Fatal because row 9 is read next, and it exists only if the tenth rule was taken.
    ASSERT_EQ(table(dlg)->rowCount(), DEVICE_EVENT_ACTIONS);
    EXPECT_EQ(cellText(table(dlg), 9, 1), "Call external program");
    EXPECT_EQ(cellText(table(dlg), 9, 3), g_browseAnswer);
    EXPECT_FALSE(button(dlg, "btnAdd")->isEnabled());

    // An eleventh never opens the add dialog.
    bool opened = false;
    QTimer* watcher = onModal<AddEventAction>([&opened](AddEventAction* add) {
        opened = true;
        add->reject();
    });
    // The slot is called directly because a click on the disabled button would do nothing. This
    // way the limit inside slotAdd() is tested, not just the state of the button.
    dlg.slotAdd();
    // Gives the watcher's timer a chance to fire, so an add dialog that was opened without
    // blocking would be noticed too.
    QCoreApplication::processEvents();
    EXPECT_FALSE(opened);
    // A watcher that fired has already scheduled its own deletion; only one that never fired is
    // still the test's to free.
    if (!opened)
        delete watcher;
    EXPECT_EQ(table(dlg)->rowCount(), DEVICE_EVENT_ACTIONS);

    // Removing one offers Add again.
    table(dlg)->setCurrentCell(0, 0);
    QTest::mouseClick(button(dlg, "btnRemove"), Qt::LeftButton);
    EXPECT_TRUE(button(dlg, "btnAdd")->isEnabled());
    QTest::mouseClick(button(dlg, "btnConfirm"), Qt::LeftButton);
    // The program rule was row 9. Removing row 0 moved it to row 8, so it is expected in slot 8,
    // with slot 9 free again.
    EXPECT_EQ(dev->eventActions[8].actionType, 1);
    EXPECT_EQ(QString::fromUtf8(dev->eventActions[8].name), g_browseAnswer);
    EXPECT_EQ(dev->eventActions[8].disabled, 0u) << "a rule the operator added here runs";
    EXPECT_TRUE(freeSlot(dev->eventActions[9]));
}

TEST_F(EventActionDialogTest, AnImportedProgramRuleRunsOnlyOnceTicked)
{
    dev->eventActions[0] = rule(1, 1, "", 0, "/opt/alarm/ring", "");
    dev->eventActions[0].disabled = 1;
    {
        EventActionSetting dlg(g_pDevData->model, dev);
        QTableWidgetItem* item = table(dlg)->item(0, 3);
        ASSERT_TRUE(item->data(Qt::CheckStateRole).isValid()) << "no check box";
        EXPECT_EQ(item->checkState(), Qt::Unchecked);
        // Confirmed with the box still unticked: the row has to be written back with disabled at
        // 1, not with the default 0 of a newly built rule.
        QTest::mouseClick(button(dlg, "btnConfirm"), Qt::LeftButton);
    }
    EXPECT_EQ(dev->eventActions[0].disabled, 1u) << "confirming the table alone armed it";
    {
        EventActionSetting dlg(g_pDevData->model, dev);
        // Ticking changes only the table item; the slot's disabled flag drops to 0 when Confirm
        // writes the row.
        table(dlg)->item(0, 3)->setCheckState(Qt::Checked);
        QTest::mouseClick(button(dlg, "btnConfirm"), Qt::LeftButton);
    }
    EXPECT_EQ(dev->eventActions[0].disabled, 0u);
    // A new dialog reads the slot afresh. The rule is enabled now, so it looks like any other row
    // and has no check box.
    EventActionSetting dlg(g_pDevData->model, dev);
    EXPECT_FALSE(table(dlg)->item(0, 3)->data(Qt::CheckStateRole).isValid());
}

TEST_F(EventActionDialogTest, ConfirmedRulesSurviveTheSettingsStore)
{
    // The ü takes two bytes in UTF-8, so a store that treated the name as Latin-1 on one side
    // would bring back a different text.
    dev->eventActions[0] = rule(1, 0, "192.0.2.9", 8899, "Tor Süd", "tok-7");
    dev->eventActions[3] = rule(0, 1, "", 0, "/opt/alarm/ring", "");
    // Slot 3 moves to slot 1 on Confirm, which is why the flag is looked for at index 1 after
    // loading.
    dev->eventActions[3].disabled = 1;
    {
        EventActionSetting dlg(g_pDevData->model, dev);
        QTest::mouseClick(button(dlg, "btnConfirm"), Qt::LeftButton);
    }
    saveDevices({*dev});
    QList<ONVIF_DEVICE_EX> back;
    loadDevices(back);
    ASSERT_EQ(back.size(), 1);
    // Compared with dev as it stands after Confirm, so the loop covers the stored slots in their
    // compacted order, the free ones included.
    for (int i = 0; i < DEVICE_EVENT_ACTIONS; i++)
        EXPECT_TRUE(sameRule(back[0].eventActions[i], dev->eventActions[i])) << i;
    EXPECT_EQ(QString::fromUtf8(back[0].eventActions[0].name), "Tor Süd");
    EXPECT_EQ(back[0].eventActions[1].disabled, 1u);
}

// Adds a second record, camera, that talks to a canned device on the local host, while dev from
// the base stays offline. The preset answer is set before any dialog opens, because the add dialog
// starts reading presets without being asked.
class AddEventActionTest : public EventActionDialogTest
{
protected:
    CannedDevice cam;
    ONVIF_DEVICE_EX* camera = nullptr;

    void SetUp() override
    {
        EventActionDialogTest::SetUp();
        ASSERT_TRUE(cam.start());
        cam.set_answer("ptz.GetPresets", 200,
                       canned_read_file(canned_default_answers() + "/ptz.GetPresetsWithPreset.xml"));
        ONVIF_DEVICE_EX rec = cannedCameraRecord(cam.port());
        camera = g_pDevData->addDevice(&rec);
        ASSERT_NE(camera, nullptr);
        // Capabilities and profiles are fetched up front, so the dialog meets a camera whose PTZ
        // support is already known.
        ASSERT_EQ(1, onvif_api_GetCapabilities(camera)) << onvif_GetErrString(camera);
        ASSERT_EQ(1, onvif_api_GetProfiles(camera)) << onvif_GetErrString(camera);
        camera->online.store(1);
        // Drops the setup requests from the canned device's log, so a test starts with an empty
        // one.
        cam.clear_requests();
    }
    static QComboBox* combo(AddEventAction& d, const char* name) { return d.findChild<QComboBox*>(name); }
};

TEST_F(AddEventActionTest, OffersOnlineCamerasAndTheirPresets)
{
    AddEventAction dlg(g_pDevData->model, dev, nullptr, Qt::WindowCloseButtonHint);
    EXPECT_EQ(dlg.windowTitle(), "Add event action");
    // The preset list is filled by a read that runs beside the dialog; counting its entries before
    // that read ends would be a race.
    ASSERT_TRUE(waitIdle(&dlg));
    QComboBox* ev = combo(dlg, "cmbEventType");
    ASSERT_EQ(ev->count(), 2);
    EXPECT_EQ(ev->itemText(0), "Motion detect");
    // List position and event type differ: the first entry carries 1 and the second 0. The type
    // therefore has to come from the item data, not from the index.
    EXPECT_EQ(ev->itemData(0).toInt(), 1);
    EXPECT_EQ(ev->itemText(1), "All events");
    EXPECT_EQ(ev->itemData(1).toInt(), 0);
    QComboBox* act = combo(dlg, "cmbActionType");
    ASSERT_EQ(act->count(), 2);
    EXPECT_EQ(act->itemText(0), "Goto preset");
    EXPECT_EQ(act->itemText(1), "Call external program");

    // The offline record (dev) is not offered.
    QComboBox* devices = combo(dlg, "cmbDevice");
    ASSERT_EQ(devices->count(), 1);
    EXPECT_EQ(devices->itemText(0), QString("127.0.0.1:%1").arg(cam.port()));
    QComboBox* presets = combo(dlg, "cmbPreset");
    ASSERT_EQ(presets->count(), 1);
    EXPECT_EQ(presets->itemText(0), "onviftest");
    EXPECT_EQ(presets->itemData(0).toString(), "1");

    // isVisible() is true only when the parents are shown as well, so the panel checks below need
    // the dialog on screen first.
    dlg.show();
    EXPECT_TRUE(saveShot(&dlg, "AddEventAction.png"));
    EXPECT_TRUE(dlg.findChild<QWidget*>("winDevice")->isVisible());
    EXPECT_FALSE(dlg.findChild<QWidget*>("winFile")->isVisible());
    act->setCurrentIndex(1);
    EXPECT_FALSE(dlg.findChild<QWidget*>("winDevice")->isVisible());
    EXPECT_FALSE(dlg.findChild<QWidget*>("winPreset")->isVisible());
    EXPECT_TRUE(dlg.findChild<QWidget*>("winFile")->isVisible());
    EXPECT_TRUE(saveShot(&dlg, "AddEventActionProgram.png"));
    // Back to "Goto preset", so that Confirm builds a preset rule from the camera and preset
    // chosen above.
    act->setCurrentIndex(0);

    QTest::mouseClick(dlg.findChild<QPushButton*>("btnConfirm"), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const EVENT_ACTION& r = dlg.rule();
    EXPECT_EQ(r.eventType, 1);
    EXPECT_EQ(r.actionType, 0);
    EXPECT_STREQ(r.device, "127.0.0.1");
    EXPECT_EQ(r.port, cam.port());
    // name holds the text shown in the preset list and data the item's token: "onviftest" and "1"
    // here.
    EXPECT_STREQ(r.name, "onviftest");
    EXPECT_STREQ(r.data, "1");
    // The finished rule leaves the dialog with used still 0, so that flag does not tell whether
    // the dialog filled it in.
    EXPECT_EQ(r.used, 0u);
}

// The presets are read beside the window: against a silent camera the preset list shows it is
// busy while the rest of the form stays usable, and a read that fails says why.
TEST_F(AddEventActionTest, ASilentCameraNeverHoldsTheWindow)
{
    // Set before any dialog exists, because the read starts with the dialog and runs under the
    // timeout the record has by then.
    onvif_SetTimeout(camera, 2000);
    expectSilentCameraNeverHoldsTheWindow(
        cam, [&] { return new AddEventAction(g_pDevData->model, dev); }, nullptr);

    cam.fail(CannedFault::Silence);
    AddEventAction dlg(g_pDevData->model, dev);
    dlg.show();
    // Busy must be reached first; the disabled preset list and the status text are only expected
    // while the read is pending.
    ASSERT_TRUE(waitBusy(&dlg));
    EXPECT_FALSE(combo(dlg, "cmbPreset")->isEnabled());
    EXPECT_EQ(dlg.findChild<QLabel*>("labPresetStatus")->text(), "Reading the presets...");
    // btnBrowse is in a panel that is hidden at this point, but being enabled does not depend on
    // being visible, so it can be checked along with the rest.
    for (const char* name : {"cmbEventType", "cmbActionType", "cmbDevice", "btnConfirm", "btnCancel", "btnBrowse"})
        EXPECT_TRUE(dlg.findChild<QWidget*>(name)->isEnabled()) << name;
    EXPECT_TRUE(saveShot(&dlg, "AddEventActionReading.png"));
    // Choosing a program meanwhile works as ever.
    combo(dlg, "cmbActionType")->setCurrentIndex(1);
    EXPECT_TRUE(dlg.findChild<QWidget*>("winFile")->isVisible());
    // Closed while the camera may still be holding back its answer, so leaving the dialog during a
    // read is exercised as well.
    dlg.close();
    cam.fail(CannedFault::None);
}

TEST_F(AddEventActionTest, AFailedPresetReadIsSaid)
{
    // The first row fixes only the start of the message; the length check further down then
    // demands that some reason follows it. The second row names its reason in full.
    const struct Row {
        const char* name;
        CannedFault fault;
        const char* want;
    } rows[] = {
        {"fault", CannedFault::SoapFault, "Could not read the presets: "},
        {"refused login", CannedFault::Always401, "Could not read the presets: Authentication failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Set before the dialog is built, as its preset read begins right away. Each row needs a
        // new dialog for the same reason.
        cam.fail(r.fault);
        AddEventAction dlg(g_pDevData->model, dev);
        dlg.show();
        ASSERT_TRUE(waitIdle(&dlg));
        const QString said = dlg.findChild<QLabel*>("labPresetStatus")->text();
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(r.want))) << said.toStdString();
        EXPECT_GT(said.size(), (int)strlen("Could not read the presets: ")) << "no reason given";
        EXPECT_EQ(combo(dlg, "cmbPreset")->count(), 0);
        // After a failure the list is usable again though empty, unlike during the read, when it
        // is disabled.
        EXPECT_TRUE(combo(dlg, "cmbPreset")->isEnabled());
        // The comparison is formatted as a number, so the SOAP fault picture ends in _1 and the
        // refused login in _0.
        EXPECT_TRUE(saveShot(&dlg, QStringLiteral("AddEventActionFailed_%1.png").arg(r.fault == CannedFault::SoapFault)));
        cam.fail(CannedFault::None);
    }
}

// Confirm with nothing to add keeps the dialog open and says why, in the dialog's own box.
TEST_F(AddEventActionTest, ConfirmWithoutAPresetOrProgramStaysOpenAndSaysWhy)
{
    const QString camText = QString("127.0.0.1:%1").arg(cam.port());
    const std::string noPresets = canned_read_file(canned_default_answers() + "/ptz.GetPresets.xml");
    const std::string onePreset = canned_read_file(canned_default_answers() + "/ptz.GetPresetsWithPreset.xml");
    // One row for each reason Confirm can refuse: prepare brings the camera into that state,
    // actionType is the entry to pick in the action list, and said is the exact text of the box.
    struct Row
    {
        const char* name;
        std::function<void()> prepare;
        int actionType;
        bool waitRead;          // let the preset read end first
        QString said;
    } rows[] = {
        {"no online camera", [this] { camera->online.store(0); }, 0, false,
         "No camera is online: there is no preset to go to."},
        {"a camera without PTZ", [this] { camera->caps.ptz.Supported = 0; }, 0, false,
         camText + " has no PTZ: there is no preset to go to."},
        {"no program chosen", [] {}, 1, false, "Choose the program to run with \"Browse\"."},
        {"the preset read failed", [this] { cam.fail(CannedFault::Always401); }, 0, true,
         "The presets of " + camText + " could not be read: Authentication failed"},
        {"a camera without presets", [&] { cam.set_answer("ptz.GetPresets", 200, noPresets); }, 0, true,
         camText + " has no presets to go to."},
        {"the presets still on their way", [this] { cam.fail(CannedFault::Silence); }, 0, false,
         "The presets of " + camText + " are still being read."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Runs before the dialog is built, because the dialog takes its list of online cameras and
        // starts the preset read as it opens.
        r.prepare();
        cam.clear_requests();
        BoxWatcher boxes;
        QString shot;
        // Takes the picture while the box is still up. Only the first box is photographed, since
        // shot is no longer empty afterwards. r refers into rows, so the pointer difference is the
        // row number, 0 to 5.
        boxes.beforeClose = [&](QMessageBox* box) {
            if (shot.isEmpty())
                shot = saveShot(box, QStringLiteral("AddEventActionNothingToAdd_%1.png").arg(&r - rows)) ? "saved"
                                                                                                     : "failed";
        };
        {
            AddEventAction dlg(g_pDevData->model, dev);
            if (r.waitRead) {
                ASSERT_TRUE(waitIdle(&dlg));
            }
            // Whatever the cause, a row about presets must have an empty list here; with an entry
            // to choose, Confirm would accept and the refusal would not be tested.
            if (r.actionType == 0) {
                EXPECT_EQ(combo(dlg, "cmbPreset")->count(), 0);
            }
            combo(dlg, "cmbActionType")->setCurrentIndex(r.actionType);
            dlg.show();
            QTest::mouseClick(dlg.findChild<QPushButton*>("btnConfirm"), Qt::LeftButton);
            EXPECT_TRUE(dlg.isVisible());
            // 0 is also the value of QDialog::Rejected, so this only rules out acceptance; the
            // visibility check above shows that the dialog did not close.
            EXPECT_EQ(dlg.result(), 0);
            EXPECT_EQ(boxes.seen.count, 1);
            EXPECT_EQ(boxes.seen.title.toStdString(), "Add event action");
            EXPECT_EQ(boxes.seen.text.toStdString(), r.said.toStdString());
            dlg.close();
        }
        EXPECT_NE(shot, "failed");
        // All rows share one camera, so everything a prepare step may have changed is put back:
        // online state, PTZ support, fault and preset answer. A new row that alters something else
        // has to be undone here too.
        camera->online.store(1);
        camera->caps.ptz.Supported = 1;
        cam.fail(CannedFault::None);
        cam.set_answer("ptz.GetPresets", 200, onePreset);
    }
}

TEST_F(AddEventActionTest, BrowseTakesOnlyAProgramThatCanRun)
{
    const QString good = program();
    const QString plain = tmp.filePath("notes.txt");
    QFile f(plain);
    // Opening for writing creates the file empty and without execute permission, which is all the
    // "not executable" row needs.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // want is the path field afterwards and boxes the number of messages. Cancelling leaves the
    // field empty without a message, while an unusable choice leaves it empty with one. The
    // relative row uses the file name of the good program without its directory.
    struct Row
    {
        const char* name;
        QString answer;
        QString want;
        int boxes;
    } rows[] = {
        {"an executable", good, good, 0},
        {"cancelled", QString(), QString(), 0},
        {"not executable", plain, QString(), 1},
        {"relative", QStringLiteral("on event.sh"), QString(), 1},
    };
    for (const Row& r : rows) {
        BoxWatcher boxes;
        // A new dialog for each row starts with an empty path, so a path accepted in an earlier
        // row cannot hide a wrong result.
        AddEventAction dlg(g_pDevData->model, dev);
        g_browseAnswer = r.answer;
        QTest::mouseClick(dlg.findChild<QPushButton*>("btnBrowse"), Qt::LeftButton);
        EXPECT_EQ(dlg.findChild<QLineEdit*>("editPath")->text(), r.want) << r.name;
        EXPECT_EQ(boxes.seen.count, r.boxes) << r.name;
    }
}

} // namespace
