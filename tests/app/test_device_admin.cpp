// The main window's device administration: the context menu's choice of entries, the
// maintenance actions against a real lighttpd with Digest, and the device list file.
// Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include <QCryptographicHash>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSettings>
#include <QSignalSpy>
#include <QMenu>
#include <QMessageBox>
#include <QTreeView>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "AppUtils.h"
#include "DeviceListFile.h"
#include "DeviceMenu.h"
#include "DeviceModel.h"
#include "DeviceView.h"
#include "text_buf.h"
#include "../dialogs/device_job_harness.h"
#include "client_test_support.h"
#include "device_test_support.h"
#include "onvif_api.h"
#include "net_cancel.h"
#include "plat_secret.h"

namespace {

// Answers every message box while it lives: questions with `answer`, others with OK; keeps
// "title|text" of each.
class BoxAnswerer
{
public:
    // The answer is looked up as a button of each box, so one answerer serves questions and
    // notices alike. A case that passes no argument declines every question that offers No and
    // acknowledges notices through OK.
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::No) : m_answer(answer)
    {
        // A zero interval fires on each pass of whatever event loop is running, including the
        // nested loop of a modal box. That is how a box opened inside a window slot gets closed
        // while the slot is still waiting on it.
        m_timer.setInterval(0);
        // The lambda holds this without a context object. That works because the timer is a
        // member: it dies with the answerer, and the connection goes with it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // A box that was answered can still be among the top-level widgets, hidden, until
                // it is deleted. Without the visibility check it would be recorded and answered a
                // second time.
                if (!box || !box->isVisible())
                    continue;
                // The text is taken before the click, because the click ends the box and its owner
                // may destroy it. The list therefore follows the order in which the boxes were
                // answered, which the cases compare exactly.
                seen << box->windowTitle() + "|" + box->text();
                if (beforeAnswer)
                    beforeAnswer(box);
                // The wanted button comes first, then OK, then closing without a button. With Yes,
                // a question gets Yes, while a success notice that has only OK gets OK. The last
                // resort keeps an unexpected box from blocking its slot for good.
                QAbstractButton* b = box->button(m_answer);
                if (!b)
                    b = box->button(QMessageBox::Ok);
                if (b)
                    b->click();
                else
                    box->done(0);
            }
        });
        // Boxes are only seen while events are processed, so an answerer has to be alive both when
        // a slot is called and while its jobs are waited for. Two alive at once would compete for
        // the same box, which is why cases that change the answer put the first one in a block of
        // its own.
        m_timer.start();
    }
    QStringList seen;
    std::function<void(QMessageBox*)> beforeAnswer;     // sees each box first (a screenshot)

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};

// These live at file scope because answerFile is a free function with no access to the test
// object. SetUp empties both, so a case sees only its own dialogs.
QStringList g_fileAsks;                 // "caption|dir|filter" of every file dialog
QString g_fileAnswer;
// Serves as both the open and the save dialog. An empty g_fileAnswer is what a cancelled dialog
// returns, so a case that sets no answer cancels.
QString answerFile(QWidget*, const QString& caption, const QString& dir, const QString& filter)
{
    g_fileAsks << caption + "|" + dir + "|" + filter;
    return g_fileAnswer;
}

// The seed fixes the sequence, so a failing transfer can be repeated with the same bytes. The data
// covers the full byte range, zeros included, so a path that treated it as text or stopped at a
// zero would change it.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(gen() & 0xff);
    return s;
}

// A file that cannot be opened gives "(none)" and not an empty string, so a comparison can tell a
// missing file from one that was created but left empty.
std::string readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "(none)";
    return f.readAll().toStdString();
}

// Leaves the Envelope and Body elements open; envelope() closes them after the body. The prefixes
// s, tds and tt are declared here, so bodies can use them without declaring them again.
const char* kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>";
std::string envelope(const std::string& body)
{
    return kEnvelopeHead + body + "</s:Body></s:Envelope>";
}
// The operation name forms both the opening and the closing tag: "StartSystemRestore" gives
// tds:StartSystemRestoreResponse. The answer only announces where to upload; the file itself then
// goes to uri in a second request.
std::string uploadAnswer(const std::string& op, const std::string& uri)
{
    return envelope("<tds:" + op + "Response><tds:UploadUri>" + uri + "</tds:UploadUri><tds:UploadDelay>PT1S"
                    "</tds:UploadDelay><tds:ExpectedDownTime>PT60S</tds:ExpectedDownTime></tds:" + op + "Response>");
}
std::string backupAnswer(const std::string& uri)
{
    return envelope("<tds:GetSystemUrisResponse><tds:SystemBackupUri>" + uri +
                    "</tds:SystemBackupUri></tds:GetSystemUrisResponse>");
}

// Base of the cases that drive the main window. It replaces the file dialogs with answerFile, so
// no dialog waits for a person, and its helpers work on the window's own device list and tree.
class DeviceAdminTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    // The sandbox comes first, and its assertion ends SetUp before a window is made outside it.
    // GoogleTest then skips the test body but still runs TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        makeWindow();
        g_fileAsks.clear();
        g_fileAnswer.clear();
        // The first function answers dialogs that open a file, the second those that save one.
        // AnExportedListIsListedByTheImport later replaces only the first.
        appSetFileDialogs(answerFile, answerFile);
    }
    // The dialog functions and the transfer timeout belong to the process, not to the window.
    // Without this reset the 1000 ms set by the stalled upload case would carry over into the
    // cases after it.
    void TearDown() override
    {
        appSetFileDialogs(nullptr, nullptr);
        onvif_api_set_transfer_timeout(0);
        leaveClientSandbox();
    }
    // Adds an online device and makes it the tree's current row, which the window's slots act on.
    // The returned pointer is the list's record, not the local rec, so later changes to it are
    // seen by the window. It must not be used after the list is cleared.
    ONVIF_DEVICE_EX* addCurrent(int port, const char* host = "127.0.0.1")
    {
        ONVIF_DEVICE_EX rec = cannedCameraRecord(port, window(), 5000, host);
        rec.online.store(1);
        ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
        // The new row is taken to be the last one, so this relies on the model appending devices
        // in the order they are added.
        ui()->devTree->setCurrentIndex(g_pDevData->model->index(g_pDevData->model->rowCount() - 1, 0));
        return d;
    }
    // Builds a path in the case's temporary directory and creates nothing. A name with a folder in
    // it needs that folder made first, or left out on purpose to get an unwritable path.
    QString tmpFile(const char* name) { return tmp_.filePath(name); }

    // The window's "Import device list..." entry.
    QAction* importAction()
    {
        // The entry is found by its exact text, so renaming the menu entry makes this return null,
        // and importList() then reports false.
        for (QAction* a : window()->findChildren<QAction*>())
            if (a->text() == "Import device list...")
                return a;
        return nullptr;
    }
    // Imports the file the file dialog answers; true once the window has the outcome (the
    // entry is offered again).
    bool importList()
    {
        // The slot returns before the list has been read. The entry stays disabled while an import
        // runs, so its becoming enabled marks the end. Waiting also processes events, which lets a
        // BoxAnswerer in the caller answer the boxes the import shows.
        window()->slotImportDevList();
        QAction* entry = importAction();
        return entry && QTest::qWaitFor([entry] { return entry->isEnabled(); }, kJobWaitMs);
    }
};

// ---- the menu ----

QStringList names(const QList<DevMenuItem>& items)
{
    // Indexed by the numeric value of a menu item's id, so the order must match the enum exactly.
    // An id added in the middle of the enum needs its text at the same place here, or every later
    // name shifts by one.
    static const char* const text[] = {
        "-", "Add", "Modify", "Delete", "Clear", "Export", "Import", "Login", "Users", "Info", "Time", "Network",
        "Image", "Snapshot", "OSD", "Channel manager", "Channels", "Video", "Audio", "Presets", "Rec control",
        "Replay", "Event", "Subscribe", "Poll", "Viewer", "Action", "Analytics", "Relay", "Log", "Receivers",
        "Maintain", "Reboot", "Soft", "Hard", "Backup", "Restore", "Firmware"};
    QStringList out;
    for (const DevMenuItem& i : items) {
        // The submenu's name goes in front, so an entry placed under the wrong parent fails the
        // comparison too. Reboot under the maintenance submenu becomes "Maintain/Reboot", while
        // the submenu's own entry stays "Maintain".
        QString n = text[(int)i.id];
        if (i.parent == DevMenu::EventMenu)
            n = "Event/" + n;
        else if (i.parent == DevMenu::MaintainMenu)
            n = "Maintain/" + n;
        out << n;
    }
    return out;
}

// Checks the choice of entries without a window: a click description and a device view go into
// buildDeviceMenu, and the resulting names are compared in order, separators included.
TEST(DeviceMenuBuilder, EntriesFollowStateAndCapabilities)
{
    ONVIF_Profile profile = {};
    ONVIF_AudioSource audio = {};
    // Reports every capability the menu looks at. Other rows call it first and then take single
    // items away, so the entries that disappear can be traced to exactly those items.
    auto everything = [&](ONVIF_DEVICE_EX& d) {
        d.online.store(1);
        d.profiles = &profile;
        d.curProfile = &profile;
        ONVIF_CAPABILITIES& c = d.caps;
        c.media.Supported = c.media2.Supported = c.image.Supported = c.ptz.Supported = 1;
        c.recording.Supported = c.search.Supported = c.replay.Supported = c.events.Supported = 1;
        c.analytics.Supported = c.deviceIO.Supported = c.receiver.Supported = 1;
        c.media.SnapshotUri = c.media.OSD = 1;
        c.events.WSPullPointSupport = 1;
        c.events.MaxPullPoints = 1;
        c.events.MaxPullPointsFlag = 1;
        c.deviceIO.RelayOutputs = 2;
        d.audio_src = &audio;
        c.device.SystemLogging = c.device.FirmwareUpgrade = 1;
    };
    const QStringList head = {"Add", "Modify", "Delete", "Clear", "Export", "Import", "-", "Login"};
    // The group starts with its own separator and leaves out the firmware entry, which is expected
    // only where the device reports FirmwareUpgrade. Rows that report it append
    // "Maintain/Firmware".
    const QStringList maintain = {"-", "Maintain", "Maintain/Reboot", "Maintain/Soft", "Maintain/Hard",
                                  "Maintain/Backup", "Maintain/Restore"};
    struct Row
    {
        const char* name;
        // onRow and hasRows describe the click, record says whether a device view is handed over.
        // They are separate because a row can be clicked for which no record is found, and that
        // menu then ends after Login.
        bool onRow, hasRows, record;
        std::function<void(ONVIF_DEVICE_EX&)> setup;
        QStringList want;
    };
    const Row rows[] = {
        {"empty tree", false, false, false, nullptr, {"Add", "Import"}},
        {"empty space of a full tree", false, true, false, nullptr, {"Add", "Clear", "Export", "Import"}},
        {"row without a record", true, true, false, nullptr, head},
        {"offline", true, true, true, [](ONVIF_DEVICE_EX&) {}, head + QStringList({"-", "Info"})},
        {"online, nothing reported", true, true, true, [](ONVIF_DEVICE_EX& d) { d.online.store(1); },
         head + QStringList({"Users", "-", "Info", "Time", "Network"}) + maintain},
        {"profiles without a current one", true, true, true,
         [&](ONVIF_DEVICE_EX& d) {
             // Each removal costs its own entries. Without a current profile Image, Snapshot,
             // Video and Audio go, while OSD, Channels and Presets stay because the profile list
             // is still there. The zeroed counts and flag take away Event/Poll, Maintain/Firmware
             // and Relay.
             everything(d);
             d.curProfile = nullptr;
             d.caps.events.MaxPullPoints = 0;
             d.caps.device.FirmwareUpgrade = 0;
             d.caps.deviceIO.RelayOutputs = 0;
         },
         head + QStringList({"Users", "-", "Info", "Time", "Network", "OSD", "Channel manager", "Channels", "Presets",
                             "Rec control", "Replay", "Event", "Event/Subscribe", "Event/Viewer", "Event/Action",
                             "Analytics", "Log", "Receivers"}) +
             maintain},
        {"everything", true, true, true, everything,
         head + QStringList({"Users", "-", "Info", "Time", "Network", "Image", "Snapshot", "OSD", "Channel manager",
                             "Channels", "Video", "Audio", "Presets", "Rec control", "Replay", "Event",
                             "Event/Subscribe", "Event/Poll", "Event/Viewer", "Event/Action", "Analytics", "Relay",
                             "Log", "Receivers"}) +
             maintain + QStringList({"Maintain/Firmware"})},
        {"pull points without their count", true, true, true,
         [&](ONVIF_DEVICE_EX& d) {
             // With the flag cleared, the zero means that no count was reported, so Event/Poll
             // stays. In the row without a current profile the flag is still set, and there the
             // same zero removes the entry.
             everything(d);
             d.caps.events.MaxPullPointsFlag = 0;
             d.caps.events.MaxPullPoints = 0;
         },
         head + QStringList({"Users", "-", "Info", "Time", "Network", "Image", "Snapshot", "OSD", "Channel manager",
                             "Channels", "Video", "Audio", "Presets", "Rec control", "Replay", "Event",
                             "Event/Subscribe", "Event/Poll", "Event/Viewer", "Event/Action", "Analytics", "Relay",
                             "Log", "Receivers"}) +
             maintain + QStringList({"Maintain/Firmware"})},
        {"no audio source, no audio encoder", true, true, true,
         [&](ONVIF_DEVICE_EX& d) {
             // The profile is zeroed and so has no audio encoder either. With the source gone as
             // well Audio disappears, while Video stays.
             everything(d);
             d.audio_src = nullptr;
         },
         head + QStringList({"Users", "-", "Info", "Time", "Network", "Image", "Snapshot", "OSD", "Channel manager",
                             "Channels", "Video", "Presets", "Rec control", "Replay", "Event", "Event/Subscribe",
                             "Event/Poll", "Event/Viewer", "Event/Action", "Analytics", "Relay", "Log", "Receivers"}) +
             maintain + QStringList({"Maintain/Firmware"})},
        {"replay needs search too", true, true, true,
         [](ONVIF_DEVICE_EX& d) {
             // Replay and analytics are reported here, but neither search nor any profile is. The
             // expected menu offers neither of the two, the same as for an online device that
             // reports nothing.
             d.online.store(1);
             d.caps.replay.Supported = 1;
             d.caps.analytics.Supported = 1;
         },
         head + QStringList({"Users", "-", "Info", "Time", "Network"}) + maintain},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh record for each row keeps capabilities from leaking into the next one. It starts
        // offline, which the row named "offline" relies on with its empty setup.
        ONVIF_DEVICE_EX dev;
        if (r.setup)
            r.setup(dev);
        DevMenuClick click;
        click.onRow = r.onRow;
        click.treeHasRows = r.hasRows;
        click.online = dev.online.load() != 0;
        const DeviceView view = deviceView(&dev);
        EXPECT_EQ(names(buildDeviceMenu(click, r.record ? &view : nullptr)), r.want);
        dev.profiles = nullptr;     // not the record's to free
        dev.audio_src = nullptr;
    }
}

// Opens the real context menu on the first row twice, first without and then with a subscription,
// and reads the title and check mark of the first entry under Event.
TEST_F(DeviceAdminTest, EventTitlesFollowTheSubscription)
{
    ONVIF_DEVICE_EX* d = addCurrent(freePort());
    d->caps.events.Supported = 1;
    window()->resize(1280, 760);
    window()->show();
    // The window has to be laid out before visualRect is asked, otherwise the row may have no
    // usable rectangle and the click position would miss it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    const QPoint pos = ui()->devTree->visualRect(g_pDevData->model->index(0, 0)).center();
    for (int on = 0; on <= 1; on++) {
        d->subscribed = (uint32_t)on;
        d->pull_point = (uint32_t)on;
        QStringList event;
        // slotDevContextMenu does not return while the menu is open, so the inspection is queued
        // before the call and runs inside the menu's own event loop. Closing the menu at its end
        // lets the slot return.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions())
                if (a->menu() && a->text() == "Event")
                    for (QAction* e : a->menu()->actions())
                        event << e->text() + (e->isChecked() ? " [x]" : "");
            saveShot(menu, "device_context_menu.png");
            menu->close();
        });
        window()->slotDevContextMenu(pos);
        // value(0) gives an empty string when no Event submenu was found, so that case fails the
        // comparison where an index would be out of range.
        EXPECT_EQ(event.value(0), on ? "Event unsubscribe [x]" : "Event subscribe");
    }
}

// ---- maintenance ----

class MaintenanceTest : public DeviceAdminTest
{
protected:
    // The base SetUp makes the window that addCurrent needs, and the server has to be running
    // before its port is known. The device is therefore added last, after all its answers are in
    // place.
    void SetUp() override
    {
        DeviceAdminTest::SetUp();
        LighttpdDevice::Options opt;
        ASSERT_TRUE(cam.start(opt)) << cam.error();
        cam.add_answer("device.StartFirmwareUpgrade.xml", uploadAnswer("StartFirmwareUpgrade", "http://192.0.2.13/upload/fw"));
        cam.add_answer("device.StartSystemRestore.xml", uploadAnswer("StartSystemRestore", "http://192.0.2.13/upload/restore"));
        cam.add_answer("device.GetSystemUris.xml",
                       canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/onvif-nvt/family-d/core/GetSystemUris.Response.xml"));
        cam.add_answer("device.SystemReboot.xml",
                       canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/onvif-nvt/family-d/core/SystemReboot.Response.xml"));
        cam.add_answer("device.SetSystemFactoryDefault.xml", envelope("<tds:SetSystemFactoryDefaultResponse/>"));
        dev = addCurrent(cam.port());
    }
    // A request with no SOAP operation is listed by method and address, so plain uploads and
    // downloads count as well. An empty result therefore means that nothing at all reached the
    // camera.
    std::vector<std::string> ops()
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : cam.requests())
            out.push_back(r.op.empty() ? r.method + " " + r.uri : r.op);
        return out;
    }
    LighttpdDevice cam;
    ONVIF_DEVICE_EX* dev = nullptr;
};

// Sends one file through both upload actions to a server that asks for Digest, and compares what
// arrived by hash and byte by byte.
TEST_F(MaintenanceTest, UploadsArriveIntactThroughDigest)
{
    // 20 * 1024 * 1024 is 20,971,520 bytes, far more than one buffer or socket write holds, so the
    // body has to be sent in many pieces.
    const std::string image = randomBytes(20 * 1024 * 1024, 7);
    const QString path = tmpFile("fw.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(image.data(), (qint64)image.size()), (qint64)image.size());
    }
    g_fileAnswer = path;
    BoxAnswerer boxes;
    window()->slotFirmwareUpgrade();
    // The slot only starts a job, so its end is awaited before the restore begins. This order is
    // also what makes index 0 the firmware upload and index 1 the restore in the checks below.
    ASSERT_TRUE(waitJobsOf(window()));
    window()->slotSystemRestore();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_EQ(boxes.seen, QStringList({"Firmware upgrade|Firmware upgrade successful.", "Tips|System restore successful"}));
    QByteArray sent;
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The expected hash comes from the file as it is on disk after both uploads, so an upload
        // that altered its own source would fail the byte comparison with image further down.
        sent = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
    }
    const auto kept = cam.upload_digests();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], sent.toStdString()) << "firmware upload differs";
    EXPECT_EQ(kept[1], sent.toStdString()) << "restore upload differs";
    const auto up = cam.uploads();
    ASSERT_EQ(up.size(), 2u);
    // Compared inside EXPECT_TRUE so that a mismatch reports only the size. EXPECT_EQ would print
    // both 20 MB strings.
    EXPECT_TRUE(up[0] == image) << "firmware upload differs, " << up[0].size() << " bytes";
    EXPECT_TRUE(up[1] == image) << "restore upload differs, " << up[1].size() << " bytes";
    ASSERT_EQ(g_fileAsks.size(), 2);
    // The two bars next to each other mean that the firmware dialog is given no start directory.
    EXPECT_EQ(g_fileAsks[0], "Please select upgrade file||All Files (*)");
    EXPECT_TRUE(g_fileAsks[1].startsWith("System backup file|"));
}

TEST_F(MaintenanceTest, BackupIsWrittenExactly)
{
    // 300,000 random bytes make a lost tail, a stop at a zero byte or a line ending conversion
    // visible in the saved file.
    const std::string backup = randomBytes(300000, 3);
    ASSERT_TRUE(cam.add_file("get", backup));
    g_fileAnswer = tmpFile("backup.bin");
    BoxAnswerer boxes;
    window()->slotSystemBackup();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_EQ(boxes.seen, QStringList({"Tips|System backup successful"}));
    EXPECT_TRUE(readAll(g_fileAnswer) == backup);
}

// Declines the three questions and cancels the three file dialogs. No request at all may reach the
// camera, which also shows that the operator is asked before an upload address or a backup address
// is fetched.
TEST_F(MaintenanceTest, NoOrCancelSendsNothing)
{
    BoxAnswerer boxes(QMessageBox::No);
    window()->slotReboot();
    ASSERT_TRUE(waitJobsOf(window()));
    window()->slotSoftReset();
    ASSERT_TRUE(waitJobsOf(window()));
    window()->slotHardReset();
    ASSERT_TRUE(waitJobsOf(window()));
    // From here on the file dialogs answer with an empty name, as if cancelled. These three
    // actions ask for a file and show no message box, so the box list below holds only the first
    // three questions.
    g_fileAnswer.clear();
    window()->slotFirmwareUpgrade();
    ASSERT_TRUE(waitJobsOf(window()));
    window()->slotSystemBackup();
    ASSERT_TRUE(waitJobsOf(window()));
    window()->slotSystemRestore();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_TRUE(ops().empty());
    EXPECT_EQ(boxes.seen, QStringList({"Warning|Do you want to reboot device 127.0.0.1",
                                       "Warning|Do you want to soft reset device 127.0.0.1",
                                       "Warning|Do you want to hard reset device 127.0.0.1"}));
    EXPECT_EQ(g_fileAsks.size(), 3);
}

TEST_F(MaintenanceTest, YesSendsTheOperation)
{
    BoxAnswerer boxes(QMessageBox::Yes);
    window()->slotReboot();
    ASSERT_TRUE(waitJobsOf(window()));
    window()->slotSoftReset();
    ASSERT_TRUE(waitJobsOf(window()));
    window()->slotHardReset();
    ASSERT_TRUE(waitJobsOf(window()));
    // Soft and hard reset use the same operation, so the names alone cannot tell them apart. The
    // FactoryDefault value in the second and third body shows that each slot sent its own kind.
    EXPECT_EQ(ops(), std::vector<std::string>({"SystemReboot", "SetSystemFactoryDefault", "SetSystemFactoryDefault"}));
    const auto reqs = cam.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_NE(reqs[1].body.find("<tds:FactoryDefault>Soft</tds:FactoryDefault>"), std::string::npos);
    EXPECT_NE(reqs[2].body.find("<tds:FactoryDefault>Hard</tds:FactoryDefault>"), std::string::npos);
    EXPECT_EQ(boxes.seen.size(), 3) << "a success shows nothing after the question";
}

TEST_F(MaintenanceTest, ForeignBackupHostGetsNoCredentials)
{
    LighttpdDevice foreign;
    LighttpdDevice::Options opt;
    opt.bind = "127.0.0.2";
    ASSERT_TRUE(foreign.start(opt)) << foreign.error();
    ASSERT_TRUE(foreign.add_file("get", "secret backup"));
    // Takes the place of the GetSystemUris answer from SetUp, so the camera now points the client
    // to the other host for its backup.
    cam.add_answer("device.GetSystemUris.xml",
                   backupAnswer("http://127.0.0.2:" + std::to_string(foreign.port()) + "/onvif/backup/get"));
    g_fileAnswer = tmpFile("foreign.bin");
    BoxAnswerer boxes;
    window()->slotSystemBackup();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_EQ(boxes.seen, QStringList({"Tips|System backup failed: Authentication failed."}))
        << boxes.seen.join('\n').toStdString();
    // The foreign host asks for Digest; the client must not answer it with the device's login.
    // lighttpd writes its log in batches.
    QStringList lines;
    // Waits up to 5 s for the first log line. Without the wait an empty log would let the loop
    // below pass without having checked anything.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        lines = QString::fromStdString(foreign.access_log()).split('\n', Qt::SkipEmptyParts);
        return !lines.isEmpty();
    }, 5000)) << "the foreign host was never asked";
    for (const QString& l : lines) {
        // The last field of a log line must be empty or "-", meaning that no user was named. Every
        // line is checked, so a second attempt that did carry the login would be caught even if
        // the first did not.
        EXPECT_TRUE(l.endsWith("|-") || l.endsWith("|")) << l.toStdString();
        EXPECT_TRUE(l.startsWith("401 GET /onvif/backup/get")) << l.toStdString();
    }
    // A failed download must not leave the refusal's body, or an empty file, under the name the
    // operator chose.
    EXPECT_FALSE(QFile::exists(g_fileAnswer));
}

// Maintenance against a camera that says nothing: the window goes on while the action's call
// is held, and, the call let through to the camera, shutting the window down calls it off and
// leaves no worker behind.
TEST_F(DeviceAdminTest, ASilentCameraNeverHoldsTheWindowInMaintenance)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    // With a full minute allowed, the call does not end by its own timeout in the short time the
    // case takes. An early end can then be put down to the window's shutdown.
    const int timeoutMs = 60000;
    ONVIF_DEVICE_EX* d = addCurrent(cam.port());
    d->timeout = timeoutMs;
    cam.fail(CannedFault::Silence);
    DeviceCallGate gate(true);
    ASSERT_TRUE(gate.ready());
    {
        BoxAnswerer boxes(QMessageBox::Yes);
        window()->slotReboot();
        EXPECT_EQ(boxes.seen, QStringList({"Warning|Do you want to reboot device 127.0.0.1"}));
    }
    ASSERT_TRUE(goesOnWhileHeld(gate));
    gate.open();
    // The request has to be at the camera before the window is destroyed. Otherwise the case would
    // show a call stopped before it was sent, and not one called off while it waits for an answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cam.requests().empty(); }, kJobWaitMs));
    EXPECT_TRUE(windowRuns());
    EXPECT_EQ(DeviceJobRunner::liveWorkers(), 1);
    destroyWindow();
    EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
    // The result code tells the two ways out apart: cancelled means the shutdown ended the call,
    // where a timeout would mean that the shutdown had waited for it.
    EXPECT_EQ(gate.lastCode(), ONVIF_ERR_CANCELLED) << "the window's teardown waited for the camera";
}

TEST_F(DeviceAdminTest, StalledUploadEndsInTheFailureBox)
{
    // A peer that takes the connection and never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address asks for port 0, so the kernel picks a free port, and getsockname below
    // reads it back for the upload address.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof(a)), 0);
    // Nothing ever calls accept. The kernel completes the connection from the listen queue, so the
    // client connects and can send until the buffers fill, and then waits for an answer that does
    // not come.
    ASSERT_EQ(listen(fd, 4), 0);
    ASSERT_EQ(getsockname(fd, (sockaddr*)&a, &len), 0);
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    cam.set_answer("StartSystemRestore", 200,
                   uploadAnswer("StartSystemRestore", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/up"));
    addCurrent(cam.port());
    const QString path = tmpFile("restore.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1 << 20, 'x'));
    }
    g_fileAnswer = path;
    // One second keeps the case short, since only this limit ends the upload. It is set after the
    // device was added and is reset in TearDown.
    onvif_api_set_transfer_timeout(1000);
    BoxAnswerer boxes;
    window()->slotSystemRestore();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_EQ(boxes.seen, QStringList({"Tips|System restore failed: Receive timeout."}))
        << boxes.seen.join('\n').toStdString();
    close(fd);
}

// An upload the device does not take says why in its box, one finished sentence: what the
// status of the answer says (a refusal is no server error, a redirection says where it points),
// or that the address the device gave for it cannot be used.
TEST_F(DeviceAdminTest, ARefusedUploadSaysWhy)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    // The uploads go to a device of their own, because fail() changes how a device answers. On a
    // shared one the SOAP call that gives the upload address would fail too, and the upload would
    // never start.
    CannedDevice up;
    ASSERT_TRUE(up.start());
    const std::string at = "http://127.0.0.1:" + std::to_string(up.port()) + "/upload";
    addCurrent(cam.port());
    const QString path = tmpFile("image.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 1024, 'x'));
    }
    g_fileAnswer = path;
    struct Row
    {
        const char* name;
        std::string uri;
        // Zero belongs to the row whose address has no host. Nothing is sent there, so no status
        // comes back and the reason is about the address.
        int status;             // of the upload's answer
        const char* body;
        const char* reason;
        std::string head = "";  // header lines of the upload's answer
    } rows[] = {
        {"no such upload address", at, 404, "", "Not found (HTTP 404)"},
        {"the device fails with a text", at, 500, "flash busy\n", "Server error (HTTP 500)"},
        {"a request the device refuses", at, 400, "bad request\n", "Request refused (HTTP 400)"},
        {"a method the address does not take", at, 405, "", "Request refused (HTTP 405)"},
        {"an account without the right", at, 403, "forbidden\n", "Access denied: the account lacks the right (HTTP 403)"},
        {"an upload address that moved", at, 302, "", "Moved to https://10.0.0.9/upload (HTTP 302)",
         "Location: https://10.0.0.9/upload\r\n"},
        {"an address without a host", "http:///upload", 0, nullptr, "Parse failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("StartFirmwareUpgrade", 200, uploadAnswer("StartFirmwareUpgrade", r.uri));
        cam.set_answer("StartSystemRestore", 200, uploadAnswer("StartSystemRestore", r.uri));
        // A null body marks the row that never reaches the upload device, so nothing is prepared
        // there. The other rows set an answer with their own status, body and header lines.
        if (r.body) {
            up.set_fault_body(r.body, r.status, r.head);
            up.fail(CannedFault::SoapFault);
        }
        BoxAnswerer boxes;
        window()->slotFirmwareUpgrade();
        ASSERT_TRUE(waitJobsOf(window()));
        window()->slotSystemRestore();
        ASSERT_TRUE(waitJobsOf(window()));
        // Both actions must give the same reason under their own title, with exactly one full
        // stop. For the 302 row this also shows that the redirection is reported with its target
        // and not followed.
        EXPECT_EQ(boxes.seen, QStringList({QString("Firmware upgrade|Firmware upgrade failed: %1.").arg(r.reason),
                                           QString("Tips|System restore failed: %1.").arg(r.reason)}))
            << boxes.seen.join('\n').toStdString();
    }
}

// A backup that is not saved says why: the device has none to give, its address answers with an
// error, or the file chosen cannot be written.
TEST_F(DeviceAdminTest, ABackupNotSavedSaysWhy)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    // A file set here is served under /files/ and its name, which is how the rows address it.
    // Another name, such as gone.bin, gives 404.
    cam.set_file("backup.bin", std::string(4096, 'b'), "application/octet-stream");
    addCurrent(cam.port());
    const std::string at = "http://127.0.0.1:" + std::to_string(cam.port());
    // The folder is never created, so the download itself works and only writing the file fails.
    // The row's box must then name the local path and not blame the device.
    const QString unwritable = tmpFile("no-such-folder/backup.bin");
    struct Row
    {
        const char* name;
        std::string answer;     // GetSystemUris
        QString file;
        QString box;
    } rows[] = {
        {"saved", backupAnswer(at + "/files/backup.bin"), tmpFile("backup.bin"), "Tips|System backup successful"},
        {"no backup address", envelope("<tds:GetSystemUrisResponse/>"), tmpFile("backup2.bin"),
         "Tips|System backup failed: The device answered without the data asked for (not supported)."},
        {"the address names nothing", backupAnswer(at + "/files/gone.bin"), tmpFile("backup3.bin"),
         "Tips|System backup failed: Not found (HTTP 404)."},
        {"the file cannot be written", backupAnswer(at + "/files/backup.bin"), unwritable,
         "Tips|System backup failed: " + QDir::toNativeSeparators(unwritable) + " could not be written."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.set_answer("GetSystemUris", 200, r.answer);
        // Each row saves under a name of its own, so a file left by the row that succeeds cannot
        // influence the later ones.
        g_fileAnswer = r.file;
        BoxAnswerer boxes;
        window()->slotSystemBackup();
        ASSERT_TRUE(waitJobsOf(window()));
        EXPECT_EQ(boxes.seen, QStringList({r.box})) << boxes.seen.join('\n').toStdString();
    }
}

// A device's reason that already ends a sentence is not given a second stop.
TEST_F(DeviceAdminTest, AReasonEndingASentenceGetsNoSecondStop)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    const std::string fault =
        canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/device-4/device.DeleteUsersMissingFault.xml");
    // Makes sure that the recorded fault text really ends with a full stop right before its
    // closing tag. If the fixture lost that stop, the case would pass without testing anything.
    ASSERT_NE(fault.find("Username NOT recognized.<"), std::string::npos);
    for (const char* op : {"StartFirmwareUpgrade", "GetSystemUris", "StartSystemRestore"})
        cam.set_answer(op, 400, fault);
    addCurrent(cam.port());
    const QString path = tmpFile("image.bin");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    g_fileAnswer = path;
    BoxAnswerer boxes;
    window()->slotFirmwareUpgrade();
    ASSERT_TRUE(waitJobsOf(window()));
    // The backup gets another name, because image.bin is the upload source of both other actions.
    // It is selected again before the restore.
    g_fileAnswer = tmpFile("backup.bin");
    window()->slotSystemBackup();
    ASSERT_TRUE(waitJobsOf(window()));
    g_fileAnswer = path;
    window()->slotSystemRestore();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_EQ(boxes.seen, QStringList({"Firmware upgrade|Firmware upgrade failed: Username NOT recognized.",
                                       "Tips|System backup failed: Username NOT recognized.",
                                       "Tips|System restore failed: Username NOT recognized."}))
        << boxes.seen.join('\n').toStdString();
}

TEST_F(DeviceAdminTest, SnapshotFailureShowsOneBoxAndNoFileDialog)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    ONVIF_DEVICE_EX* d = addCurrent(cam.port());
    window()->slotGetSnapshot();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_TRUE(cam.requests().empty()) << "no current profile: nothing happens";
    // Called directly on the record, so the profile list is there when the call returns. A
    // snapshot needs a current profile, and the call before this point has just shown that without
    // one nothing is sent.
    ASSERT_EQ(onvif_api_GetProfiles(d), 1);
    onvif_set_current_Profile(d, d->profiles);
    // Each failure says what failed: the picture that is not there, the camera that does not
    // answer.
    const struct Fail {
        // None means that the camera answers normally. It has no snapshot file yet, so the
        // picture's address gives 404, while SoapFault makes the SOAP call fail before any picture
        // is asked for.
        CannedFault fault;
        const char* want;
        const char* shot;
    } fails[] = {
        {CannedFault::None, "Get Snapshot|Get Snapshot failed! reason : Not found (HTTP 404)", "snapshot_failed_404.png"},
        {CannedFault::SoapFault, "Get Snapshot|Get Snapshot failed! reason : Optional Action Not Implemented",
         "snapshot_failed_fault.png"},
    };
    for (const Fail& f : fails) {
        cam.fail(f.fault);
        BoxAnswerer boxes;
        // Takes the screenshot while the box is still open, since the answerer closes it right
        // after. Holding f by reference is fine because the answerer ends with the loop pass.
        boxes.beforeAnswer = [&f](QMessageBox* box) { saveShot(box, f.shot); };
        window()->slotGetSnapshot();
        ASSERT_TRUE(waitJobsOf(window()));
        EXPECT_EQ(boxes.seen, QStringList({f.want}));
        // The picture is fetched first and the file name asked for afterwards, so a failed fetch
        // must not bother the operator with a file dialog.
        EXPECT_TRUE(g_fileAsks.isEmpty());
        cam.fail(CannedFault::None);
    }
    // FF D8 and FF D9 are the start and end markers of a JPEG. The text between them is no real
    // image, so the case also shows that the bytes are saved as received and not decoded and
    // written anew.
    cam.set_file("snapshot", "\xff\xd8jpeg\xff\xd9");
    g_fileAnswer = tmpFile("shot.jpg");
    BoxAnswerer boxes;
    window()->slotGetSnapshot();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_TRUE(boxes.seen.isEmpty());
    ASSERT_EQ(g_fileAsks.size(), 1);
    EXPECT_TRUE(g_fileAsks[0].startsWith("Save Snapshot|")) << g_fileAsks[0].toStdString();
    EXPECT_TRUE(g_fileAsks[0].endsWith("|All Files (*.jpg)"));
    EXPECT_EQ(readAll(g_fileAnswer), "\xff\xd8jpeg\xff\xd9");
}

// A name typed without an extension is saved as what the filter says; one with its own is
// kept, and a picture already under the full name is not replaced unasked.
TEST_F(DeviceAdminTest, SnapshotNameGetsTheFiltersExtension)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    ONVIF_DEVICE_EX* d = addCurrent(cam.port());
    ASSERT_EQ(onvif_api_GetProfiles(d), 1);
    onvif_set_current_Profile(d, d->profiles);
    cam.set_file("snapshot", "\xff\xd8jpeg\xff\xd9");
    const struct Row {
        const char* typed;
        const char* saved;
    } rows[] = {
        {"snap1", "snap1.jpg"},
        {"snap2.jpg", "snap2.jpg"},
        {"snap3.jpeg", "snap3.jpeg"},
        {"dotted.name/snap4", "dotted.name/snap4.jpg"},
    };
    // The folder has a dot in its name and the typed file has none. An extension searched for in
    // the whole path would be found in "dotted.name", and snap4 would wrongly be left without one.
    ASSERT_TRUE(QDir().mkpath(tmpFile("dotted.name")));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        g_fileAnswer = tmpFile(r.typed);
        BoxAnswerer boxes;
        window()->slotGetSnapshot();
        ASSERT_TRUE(waitJobsOf(window()));
        EXPECT_TRUE(boxes.seen.isEmpty());
        EXPECT_EQ(readAll(tmpFile(r.saved)), "\xff\xd8jpeg\xff\xd9");
        if (QString(r.saved) != QString(r.typed)) {
            // The picture must be under the completed name only, with nothing created under the
            // name as typed.
            EXPECT_FALSE(QFile::exists(tmpFile(r.typed)));
        }
    }
    // snap1.jpg is there now: typed again as "snap1", the operator is asked first.
    {
        QFile keep(tmpFile("snap1.jpg"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly | QIODevice::Truncate));
        keep.write("mine");
    }
    g_fileAnswer = tmpFile("snap1");
    {
        // The file dialog was given "snap1", so it could not know that snap1.jpg would be
        // replaced. The client has to ask for itself after it has added the extension, and No must
        // leave "mine" in place.
        BoxAnswerer boxes(QMessageBox::No);
        window()->slotGetSnapshot();
        ASSERT_TRUE(waitJobsOf(window()));
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].startsWith("Save Snapshot|")) << boxes.seen[0].toStdString();
        EXPECT_TRUE(boxes.seen[0].contains("snap1.jpg already exists")) << boxes.seen[0].toStdString();
        EXPECT_EQ(readAll(tmpFile("snap1.jpg")), "mine");
    }
    BoxAnswerer boxes(QMessageBox::Yes);
    window()->slotGetSnapshot();
    ASSERT_TRUE(waitJobsOf(window()));
    EXPECT_EQ(readAll(tmpFile("snap1.jpg")), "\xff\xd8jpeg\xff\xd9");
}

// Declines both questions first and expects both devices still listed, then accepts them. Row 1
// was current, so deleting it must leave the device on port 8080.
TEST_F(DeviceAdminTest, DeleteAndClearAskFirst)
{
    addCurrent(8080, "10.0.0.5");
    addCurrent(8081, "10.0.0.5");
    // Two devices on one host: the question names the port too.
    ui()->devTree->setCurrentIndex(g_pDevData->model->index(1, 0));
    {
        BoxAnswerer boxes(QMessageBox::No);
        window()->slotAskDelDevice();
        window()->slotAskClearDevices();
        EXPECT_EQ(boxes.seen, QStringList({"Delete device|Do you want to delete device 10.0.0.5 port 8081?",
                                           "Clear devices|Do you want to remove all 2 devices from the list?"}));
        EXPECT_EQ(g_pDevData->getDeviceCount(), 2);
    }
    BoxAnswerer boxes(QMessageBox::Yes);
    window()->slotAskDelDevice();
    ASSERT_EQ(g_pDevData->getDeviceCount(), 1);
    EXPECT_EQ(g_pDevData->getDevice(0)->probe.xaddr.port, 8080u);
    window()->slotAskClearDevices();
    EXPECT_EQ(g_pDevData->getDeviceCount(), 0);
}

// "Clear devices" keeps a remote access camera whose site serves it; its question counts what
// goes and what stays, and with nothing to remove it asks nothing.
TEST_F(DeviceAdminTest, ClearSaysWhatItRemoves)
{
    // The registry in use is remembered and put back at the end, because each row works with a
    // FakeP2PRegistry that is gone after its loop pass.
    P2PRegistryIface* installed = p2pRegistry();
    struct Row
    {
        const char* name;
        int lan, live, gone;            // LAN rows; remote rows whose site serves them, or not
        QString want;
        int wantLeft;                   // rows after answering Yes
    } rows[] = {
        {"LAN only", 2, 0, 0, "Clear devices|Do you want to remove all 2 devices from the list?", 0},
        {"some stay", 2, 1, 1,
         "Clear devices|Do you want to remove 3 device(s) from the list? The 1 remote access device(s) stay while "
         "their site lists them.",
         1},
        {"all stay", 0, 6, 0,
         "Clear devices|Nothing to remove: the 6 remote access device(s) stay while their site lists them.", 6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Cleared while no site serves a camera: nothing stays.
        g_pDevData->clearDevices();
        FakeP2PRegistry p2p;
        for (int i = 0; i < r.lan; i++)
            addCurrent(8080 + i, "10.0.0.5");
        // The first live cameras get a peer with an open channel, the rest get none. For "some
        // stay" that is one of each: two LAN rows and the unserved camera make the 3 to remove,
        // and the served one is the 1 that stays.
        for (int i = 0; i < r.live + r.gone; i++) {
            const std::string uuid = "site-cam-" + std::to_string(i);
            ONVIF_DEVICE_EX rec = makeLan(("p2p://" + uuid).c_str(), 0, ("urn:uuid:" + uuid).c_str());
            rec.is_p2p = 1;
            rec.online.store(1);
            ASSERT_NE(g_pDevData->addDevice(&rec), nullptr);
            if (i < r.live)
                p2p.addPeer(QString::fromStdString(uuid))->channelOpen = true;
        }
        BoxAnswerer boxes(QMessageBox::Yes);
        window()->slotAskClearDevices();
        // In "all stay" there is nothing to decide, so the box is only a notice. It has to be the
        // only box all the same, and wantLeft then shows that no row was removed.
        EXPECT_EQ(boxes.seen, QStringList({r.want}));
        EXPECT_EQ(g_pDevData->model->rowCount(), r.wantLeft);
    }
    g_pDevData->clearDevices();
    setP2PRegistry(installed);
}

// ---- the device list file ----

void addRule(ONVIF_DEVICE_EX* d, int slot, int action, const char* name)
{
    // Writes the rule straight into the given slot, bypassing the dialogs. The fixed texts and
    // port 8000 are what the export and stored field cases look for, so changing them here means
    // changing those too.
    EVENT_ACTION& a = d->eventActions[slot];
    a.used = 1;
    a.eventType = 1;
    a.actionType = action;
    text_copy(a.name, sizeof(a.name), name);
    text_copy(a.data, sizeof(a.data), "tok");
    text_copy(a.device, sizeof(a.device), "10.0.0.9");
    a.port = 8000;
}

TEST_F(DeviceAdminTest, ExportLeavesPasswordsOutUnlessAsked)
{
    ONVIF_DEVICE_EX* d = addCurrent(8080, "10.0.0.5");
    addRule(d, 0, 0, "preset one");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        g_fileAnswer = tmpFile(yes ? "with.xml" : "without.xml");
        BoxAnswerer boxes(yes ? QMessageBox::Yes : QMessageBox::No);
        window()->slotExportDevList();
        ASSERT_EQ(boxes.seen.size(), 1);
        // The box asks whether to write the passwords, and warns that they would be in clear text.
        // No still exports the list, with an empty pass attribute.
        EXPECT_TRUE(boxes.seen[0].contains("clear text"));
        const std::string xml = readAll(g_fileAnswer);
        EXPECT_NE(xml.find("<MarluneDOZ version=\"1.0.0\">"), std::string::npos) << xml;
        EXPECT_NE(xml.find(yes ? "pass=\"secret\"" : "pass=\"\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("<device ip=\"10.0.0.5\" port=\"8080\" type=\"0\" host=\"10.0.0.5\" user=\"admin\""),
                  std::string::npos) << xml;
        EXPECT_NE(xml.find("<eventAction eventType=\"1\" actionType=\"0\" name=\"preset one\" data=\"tok\" "
                           "device=\"10.0.0.9\" port=\"8000\"/>"),
                  std::string::npos) << xml;
        struct stat st;
        ASSERT_EQ(stat(QFile::encodeName(g_fileAnswer).constData(), &st), 0);
        // A file holding passwords must be readable and writable by its owner only. The rights of
        // an export without passwords are left unchecked, because they depend on the umask.
        if (yes) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

// One device of a list file on a line of its own.
std::string deviceElement(const std::string& host, int rules, int programRule = -1, const std::string& user = "u",
                          const std::string& pass = "p")
{
    std::string x = "\n<device ip=\"x\" port=\"80\" type=\"1\" host=\"" + host + "\" user=\"" + user + "\" pass=\"" +
                    pass + "\" flag=\"1\" https=\"0\">";
    // The rule at index programRule gets action type 1 and a program path as its name. The default
    // of -1 matches no index, so all rules are then harmless ones of type 0.
    for (int i = 0; i < rules; i++)
        x += "<eventAction eventType=\"1\" actionType=\"" + std::string(i == programRule ? "1" : "0") + "\" name=\"" +
             (i == programRule ? "/usr/bin/touch" : "rule" + std::to_string(i)) + "\" data=\"d\" device=\"h\" port=\"1\"/>";
    return x + "</device>";
}

TEST_F(DeviceAdminTest, ImportReadsTheFileOnlyInItsFormat)
{
    struct Row
    {
        const char* name;
        std::string xml;
        QMessageBox::StandardButton answer;
        int wantDevices;
        // One count for each expected device, so its length must equal wantDevices: the check loop
        // uses the device's index for both. "twelve rules keep ten" also shows that surplus rules
        // are dropped without a box.
        std::vector<int> wantRules;     // rules in use per device, in order
        int wantOff;                    // disabled rules over all devices
        QStringList wantBoxes;          // titles
    };
    const std::string head = "<?xml version=\"1.0\"?>";
    const std::string root = head + "<MarluneDOZ version=\"1.0.0\">";
    // A name of two labels that fills the record's 127 bytes of host.
    const std::string longHost = std::string(63, 'h') + "." + std::string(63, 'h');
    const QString tooLong = "Import device list|Nothing was imported from import.xml. The device list cannot take:\n";
    const Row rows[] = {
        {"other version", head + "<MarluneDOZ version=\"1.0.1\">" + deviceElement("10.1.0.1", 0) + "</MarluneDOZ>",
         QMessageBox::No, 0, {}, 0,
         {"Import device list|Invalid file format! import.xml is no MarluneDOZ list of version 1.0.0 (line 1). "
          "Nothing was imported."}},
        {"other root", head + "\n<marlunedoz version=\"1.0.0\"/>", QMessageBox::No, 0, {}, 0,
         {"Import device list|Invalid file format! import.xml is no MarluneDOZ list of version 1.0.0 (line 2). "
          "Nothing was imported."}},
        {"twelve rules keep ten; three each", root + deviceElement("10.1.0.1", 12) +
                                                  deviceElement("10.1.0.2", 3) + deviceElement("10.1.0.3", 3) + "</MarluneDOZ>",
         QMessageBox::No, 3, {10, 3, 3}, 0, {}},
        {"a refused program rule stays off", root + deviceElement("10.1.0.1", 3, 1) + "</MarluneDOZ>",
         QMessageBox::No, 1, {3}, 1, {"Import device list|The imported event actions run these programs:\n/usr/bin/touch\n\nEnable them? Rules not enabled are kept, disabled."}},
        {"a confirmed program rule is on", root + deviceElement("10.1.0.1", 3, 1) + "</MarluneDOZ>",
         QMessageBox::Yes, 1, {3}, 0, {"Import device list|The imported event actions run these programs:\n/usr/bin/touch\n\nEnable them? Rules not enabled are kept, disabled."}},
        {"other elements are read past", root + deviceElement("10.1.0.9", 0) + "<other><device/></other></MarluneDOZ>",
         QMessageBox::No, 1, {0}, 0, {}},
        // A device record keeps 127 bytes of host and 31 of user name and password.
        {"texts filling their fields are kept", root + deviceElement(longHost, 0, -1, std::string(31, 'u'), std::string(31, 'p')) +
                                                    "</MarluneDOZ>",
         QMessageBox::No, 1, {0}, 0, {}},
        {"a host a byte too long adds nothing", root + deviceElement(longHost + "h", 0) + deviceElement("10.1.0.9", 0) +
                                                     "</MarluneDOZ>",
         QMessageBox::No, 0, {}, 0,
         {tooLong + "1 device(s) with a host, user name, password or rule text too long for the list (line 2)."}},
        {"a user or password a byte too long adds nothing", root +
                                                              deviceElement("10.1.0.1", 0, -1, std::string(32, 'u')) +
                                                              deviceElement("10.1.0.2", 0, -1, "u", std::string(32, 'p')) +
                                                              deviceElement("10.1.0.3", 0) + "</MarluneDOZ>",
         QMessageBox::No, 0, {}, 0,
         {tooLong + "2 device(s) with a host, user name, password or rule text too long for the list (lines 2, 3)."}},
        {"a program path too long adds nothing", root + deviceElement("10.1.0.1", 0) +
                                                     "\n<device host=\"10.1.0.2\" port=\"80\"><eventAction actionType=\"1\" name=\"/" +
                                                     std::string(255, 'x') + "\"/></device></MarluneDOZ>",
         QMessageBox::No, 0, {}, 0,
         {tooLong + "1 device(s) with a host, user name, password or rule text too long for the list (line 3)."}},
        {"a port missing, out of range or no number adds nothing", root +
                                                                     "\n<device host=\"10.1.0.1\"/>"
                                                                     "\n<device host=\"10.1.0.2\" port=\"65536\"/>"
                                                                     "\n<device host=\"10.1.0.3\" port=\"80\" type=\"one\"/>" +
                                                                     deviceElement("10.1.0.4", 0) + "</MarluneDOZ>",
         QMessageBox::No, 0, {}, 0,
         {tooLong + "3 device(s) without a port from 1 to 65535, or with a number that is none (lines 2, 3, 4)."}},
        {"every kind, each counted", root + deviceElement("cam;reboot", 0) + deviceElement(longHost + "h", 0) +
                                         "\n<device host=\"10.1.0.3\" port=\"0\"/>" + deviceElement("10.1.0.4", 0) +
                                         "</MarluneDOZ>",
         QMessageBox::No, 0, {}, 0,
         {tooLong + "1 device(s) with a host, user name, password or rule text too long for the list (line 3).\n"
                    "1 device(s) whose host is no IP address or host name (line 2).\n"
                    "1 device(s) without a port from 1 to 65535, or with a number that is none (line 4)."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_pDevData->clearDevices();
        g_fileAnswer = tmpFile("import.xml");
        QFile f(g_fileAnswer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(r.xml.data(), (qint64)r.xml.size());
        // Closed here and not at the end of the pass, so that the buffered bytes are on disk
        // before the import opens the file.
        f.close();
        BoxAnswerer boxes(r.answer);
        ASSERT_TRUE(importList());
        EXPECT_EQ(boxes.seen, r.wantBoxes) << boxes.seen.join("\n").toStdString();
        // Fatal, because the loop below indexes the list and wantRules by this count.
        ASSERT_EQ(g_pDevData->getDeviceCount(), r.wantDevices);
        int off = 0;
        for (int i = 0; i < r.wantDevices; i++) {
            ONVIF_DEVICE_EX* d = g_pDevData->getDevice(i);
            int used = 0;
            for (const EVENT_ACTION& a : d->eventActions) {
                used += a.used ? 1 : 0;
                off += a.used && a.disabled ? 1 : 0;
            }
            EXPECT_EQ(used, r.wantRules[i]) << i;
            // The list files carry no service path and no authmethod, so every imported device
            // must get the default path and HTTP Digest.
            EXPECT_STREQ(d->probe.xaddr.path, "/onvif/device_service");
            EXPECT_EQ(d->ws_security, 0u);
        }
        EXPECT_EQ(off, r.wantOff);
    }
}

// The operator's answer lasts: a refused program rule is kept, disabled, through the saved
// list and an export; a confirmed one runs.
TEST_F(DeviceAdminTest, ImportedProgramRulesKeepTheAnswer)
{
    const std::string file = "<?xml version=\"1.0\"?><MarluneDOZ version=\"1.0.0\">" +
                             deviceElement("10.1.0.1", 3, 1) + "</MarluneDOZ>";
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        g_pDevData->clearDevices();
        g_fileAnswer = tmpFile("import.xml");
        QFile f(g_fileAnswer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(file.data(), (qint64)file.size());
        f.close();
        {
            BoxAnswerer boxes(yes ? QMessageBox::Yes : QMessageBox::No);
            ASSERT_TRUE(importList());
            ASSERT_EQ(boxes.seen.size(), 1);
        }
        // Save, clear and load pass the rules through the settings, so the checks that follow look
        // at what was stored and not at what the import left in memory.
        window()->saveDeviceList();
        g_pDevData->clearDevices();
        window()->loadDeviceList();
        ASSERT_EQ(g_pDevData->getDeviceCount(), 1);
        // Points into the list's record, so it is only good until the next clearDevices() and is
        // not used after it.
        const EVENT_ACTION* r = g_pDevData->getDevice(0)->eventActions;
        for (int i = 0; i < 3; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r[i].used, 1u);
            EXPECT_EQ(r[i].actionType, i == 1 ? 1 : 0);
            EXPECT_EQ(r[i].disabled, i == 1 && !yes ? 1u : 0u) << "only the refused program is off";
        }
        EXPECT_STREQ(r[1].name, "/usr/bin/touch");
        EXPECT_EQ(r[3].used, 0u);

        // Exported and read again, the rule keeps its state and asks nothing more.
        g_fileAnswer = tmpFile("again.xml");
        {
            BoxAnswerer boxes(QMessageBox::No);
            window()->slotExportDevList();
        }
        const std::string xml = readAll(g_fileAnswer);
        // The attribute is written only for a rule that is off. The file without it is the one
        // whose program was confirmed.
        EXPECT_EQ(xml.find("disabled=") != std::string::npos, !yes) << xml;
        g_pDevData->clearDevices();
        // Yes is ready this time, so a question about the refused rule would switch it on. The
        // rule staying disabled and no box appearing together show that it was not asked about
        // again, whereas the confirmed program is asked about once more.
        BoxAnswerer boxes(QMessageBox::Yes);
        ASSERT_TRUE(importList());
        EXPECT_EQ(boxes.seen.size(), yes ? 1 : 0) << "only a rule not refused before is asked";
        ASSERT_EQ(g_pDevData->getDeviceCount(), 1);
        EXPECT_EQ(g_pDevData->getDevice(0)->eventActions[1].disabled, yes ? 0u : 1u);
    }
}

// Both rows of the export match listed devices by address, so the import adds none. One box names
// both devices together with their ports.
TEST_F(DeviceAdminTest, ImportingTheExportAddsNothing)
{
    addCurrent(8080, "10.0.0.5");
    addCurrent(8081, "10.0.0.6");
    g_fileAnswer = tmpFile("round.xml");
    {
        BoxAnswerer boxes(QMessageBox::Yes);
        window()->slotExportDevList();
    }
    BoxAnswerer boxes;
    ASSERT_TRUE(importList());
    EXPECT_EQ(g_pDevData->getDeviceCount(), 2);
    EXPECT_EQ(boxes.seen, QStringList({"Import device list|2 device(s) already in the list, kept as they are: "
                                       "10.0.0.5 port 8080, 10.0.0.6 port 8081."}));
}

// The stored record of the device at row i of the saved list: "key" (and "eventAction/n/key")
// to value.
QMap<QString, QString> storedDevice(int i)
{
    QMap<QString, QString> out;
    QSettings s;
    // beginReadArray gives the stored number of rows, and an index beyond it returns an empty map.
    // The index counts from 0 here, while QSettings writes the same row as "devices/1". Keys are
    // read inside the array, so they come without that prefix.
    const int n = s.beginReadArray("devices");
    if (i < n) {
        s.setArrayIndex(i);
        for (const QString& key : s.allKeys())
            out.insert(key, s.value(key).toString());
    }
    s.endArray();
    return out;
}

// Everything the device list stores of a device comes back from an export and an import: the
// list the import stores holds what the export was made from, key for key.
TEST_F(DeviceAdminTest, ExportThenImportKeepsEveryStoredField)
{
    // The fields are given values that stand out, because one that the export or import dropped
    // would come back as a default, and that must not look like the value set here.
    ONVIF_DEVICE_EX rec;
    text_copy(rec.probe.xaddr.host, sizeof(rec.probe.xaddr.host), "10.3.0.7");
    rec.probe.xaddr.port = 8081;
    rec.probe.type = 2;
    onvif_SetAuthInfo(&rec, "operator", "pa:ss@w0rd");
    rec.flag = 1;
    rec.probe.xaddr.flags = ONVIF_XADDR_HTTPS;
    rec.ws_security = 1;
    rec.plain_basic = 1;
    text_copy(rec.probe.EndpointReference, sizeof(rec.probe.EndpointReference), "urn:uuid:round-trip");
    text_copy(rec.rtsp, sizeof(rec.rtsp), "rtsp://10.3.0.7:554/live");
    text_copy(rec.full_xaddr, sizeof(rec.full_xaddr), "https://10.3.0.7:8081/onvif/device_service");
    addRule(&rec, 0, 0, "preset one");
    // The rule is disabled although it runs no program. That tests the disabled mark by itself and
    // lets the import finish without a question.
    rec.eventActions[0].disabled = 1;
    ASSERT_NE(g_pDevData->addDevice(&rec), nullptr);
    window()->saveDeviceList();

    // Every key the list stores; the password is stored protected and checked by its text.
    const struct Field
    {
        const char* key;
        const char* want;
    } fields[] = {
        {"ip", "10.3.0.7"},
        {"port", "8081"},
        {"type", "2"},
        {"user", "operator"},
        {"pass", nullptr},
        {"flag", "1"},
        {"https", "1"},
        {"authmethod", "1"},
        {"plainBasic", "1"},
        {"is_p2p", "0"},
        {"uuid", "urn:uuid:round-trip"},
        {"rtsp", "rtsp://10.3.0.7:554/live"},
        {"full_xaddr", "https://10.3.0.7:8081/onvif/device_service"},
        {"eventAction/size", "1"},
        {"eventAction/1/eventType", "1"},
        {"eventAction/1/actionType", "0"},
        {"eventAction/1/name", "preset one"},
        {"eventAction/1/data", "tok"},
        {"eventAction/1/device", "10.0.0.9"},
        {"eventAction/1/port", "8000"},
        {"eventAction/1/disabled", "1"},
    };
    // Keeps the stored form from before the export. The list is saved empty later on, so whatever
    // is read afterwards can only come from the import.
    const QMap<QString, QString> before = storedDevice(0);
    QStringList listed;
    for (const Field& f : fields)
        listed << f.key;
    listed.sort();
    // QMap returns its keys sorted, hence the sorted list. A key newly added to the stored list
    // fails here until it is put into the table, so the round trip cannot miss it unnoticed.
    EXPECT_EQ(QStringList(before.keys()), listed) << "a stored key is missing from the table";

    g_fileAnswer = tmpFile("round.xml");
    {
        BoxAnswerer boxes(QMessageBox::Yes);
        window()->slotExportDevList();
    }
    g_pDevData->clearDevices();
    window()->saveDeviceList();
    {
        BoxAnswerer boxes;
        ASSERT_TRUE(importList());
        EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    }
    const QMap<QString, QString> after = storedDevice(0);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.key);
        // Only the password has no expected text, since it is stored protected. It is checked
        // after the loop, in clear through loadDevices and by its prefix in the stored form.
        if (!f.want)
            continue;
        EXPECT_EQ(before.value(f.key), f.want);
        EXPECT_EQ(after.value(f.key), f.want);
    }
    EXPECT_EQ(after.keys(), before.keys());
    QList<ONVIF_DEVICE_EX> stored;
    loadDevices(stored);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_STREQ(stored[0].password, "pa:ss@w0rd");
    EXPECT_TRUE(after.value("pass").startsWith(PLAT_SECRET_PREFIX)) << "not stored protected";
}

// A list file of the first version, without the fields written after them, reads as it always
// did: HTTP Digest, Basic refused over plain HTTP, a LAN device of no known identity.
TEST_F(DeviceAdminTest, AFileOfTheFirstVersionReadsAsBefore)
{
    // Read in place from the source tree, and only through the open dialog's answer, so the
    // fixture itself is not written to.
    g_fileAnswer = QString(MARLUNE_SOURCE_DIR) + "/tests/fixtures/devlist/first_version.xml";
    BoxAnswerer boxes;
    ASSERT_TRUE(importList());
    EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join('\n').toStdString();
    ASSERT_EQ(g_pDevData->getDeviceCount(), 2);
    const struct Row
    {
        const char* host;
        uint32_t port, type, https;
        const char* user;
        const char* pass;
        int flag;
        int rules;
    } rows[] = {
        {"10.2.0.1", 8080, 1, 1, "operator", "pa:ss", 1, 1},
        {"10.2.0.2", 80, 0, 0, "viewer", "", 0, 0},
    };
    for (int i = 0; i < 2; i++) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.host);
        const ONVIF_DEVICE_EX* d = g_pDevData->getDevice(i);
        EXPECT_STREQ(d->probe.xaddr.host, r.host);
        EXPECT_EQ(d->probe.xaddr.port, r.port);
        EXPECT_EQ(d->probe.type, r.type);
        EXPECT_EQ(d->probe.xaddr.flags, r.https);
        EXPECT_STREQ(d->username, r.user);
        EXPECT_STREQ(d->password, r.pass);
        EXPECT_EQ(d->flag, r.flag);
        // Each row expects one rule or none, so the used mark of slot 0 says the same as the
        // count. More rules in a row would need a real count here.
        EXPECT_EQ(d->eventActions[0].used, (uint32_t)r.rules);
        EXPECT_EQ(d->ws_security, 0u);
        EXPECT_EQ(d->plain_basic, 0u);
        EXPECT_EQ(d->is_p2p, 0);
        EXPECT_STREQ(d->probe.EndpointReference, "");
        EXPECT_STREQ(d->rtsp, "");
        EXPECT_STREQ(d->full_xaddr, "");
    }
}

// A row whose device is listed already is not imported over it, and the operator is told, as
// for a remote access camera, which its site lists; the other rows are added.
TEST_F(DeviceAdminTest, ImportSaysWhichRowsItLeftOut)
{
    const std::string head = "<?xml version=\"1.0\"?><MarluneDOZ version=\"1.0.0\">";
    const std::string p2pRow = "<device ip=\"p2p://cam-9\" port=\"0\" type=\"1\" host=\"p2p://cam-9\" user=\"u\" "
                               "pass=\"p\" flag=\"1\" https=\"0\" is_p2p=\"1\"/>";
    // Differs from the listed device in user, password and authmethod. If the import wrote over
    // the known record, the login checks at the end of the pass would show it.
    const std::string sameAddress = "<device ip=\"x\" port=\"8080\" type=\"1\" host=\"10.0.0.5\" user=\"other\" "
                                    "pass=\"p\" flag=\"1\" https=\"0\" authmethod=\"1\"/>";
    const std::string sameIdentity = "<device ip=\"x\" port=\"80\" type=\"1\" host=\"10.0.0.50\" user=\"u\" pass=\"p\" "
                                     "flag=\"1\" https=\"0\" uuid=\"urn:uuid:known\"/>";
    std::string many;
    for (int i = 0; i < 6; i++)
        many += deviceElement("10.9.0." + std::to_string(i), 0);
    const struct Row
    {
        const char* name;
        std::string rows;
        int wantDevices;
        QStringList wantBoxes;
    } rows[] = {
        {"the same address", sameAddress + deviceElement("10.1.0.1", 0), 2,
         {"Import device list|1 device(s) already in the list, kept as they are: 10.0.0.5 port 8080."}},
        {"the same identity", sameIdentity, 1,
         {"Import device list|1 device(s) already in the list, kept as they are: 10.0.0.5 port 8080."}},
        {"a remote access camera", p2pRow + deviceElement("10.1.0.1", 0), 2,
         {"Import device list|1 remote access device(s) not added: their site lists them."}},
        {"a long list names five", many, 1 + 6, {}},
        {"each said once, in one box", deviceElement("10.1.0.1", 0) + sameAddress + p2pRow, 2,
         {"Import device list|1 device(s) already in the list, kept as they are: 10.0.0.5 port 8080.\n"
          "1 remote access device(s) not added: their site lists them."}},
        {"a device the file gives twice", deviceElement("10.1.0.1", 0) + deviceElement("10.1.0.1", 2), 2,
         {"Import device list|1 device(s) already in the list, kept as they are: 10.1.0.1 port 80."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_pDevData->clearDevices();
        // The identity is written into the list's own record after it was added, so the row with
        // the same uuid has something to match.
        ONVIF_DEVICE_EX* known = addCurrent(8080, "10.0.0.5");
        text_copy(known->probe.EndpointReference, sizeof(known->probe.EndpointReference), "urn:uuid:known");
        g_fileAnswer = tmpFile("import.xml");
        QFile f(g_fileAnswer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const std::string xml = head + r.rows + "</MarluneDOZ>";
        f.write(xml.data(), (qint64)xml.size());
        f.close();
        {
            BoxAnswerer boxes;
            ASSERT_TRUE(importList());
            EXPECT_EQ(boxes.seen, r.wantBoxes);
        }
        // The known device counts too: "the same address" expects 2, the known one and 10.1.0.1.
        // For a device given twice the first element is added, and the second then finds it
        // listed.
        EXPECT_EQ(g_pDevData->getDeviceCount(), r.wantDevices);
        EXPECT_STREQ(known->username, "admin") << "the listed device's login changed";
        EXPECT_EQ(known->ws_security, 0u);
        // The same file again: every row is listed now.
        if (QString(r.name) == "a long list names five") {
            // The first import added all six, so now all six are listed already. The box names
            // five of them and sums up the sixth as "1 more", which keeps a long list readable.
            BoxAnswerer boxes;
            ASSERT_TRUE(importList());
            EXPECT_EQ(boxes.seen, QStringList({"Import device list|6 device(s) already in the list, kept as they "
                                               "are: 10.9.0.0 port 80, 10.9.0.1 port 80, 10.9.0.2 port 80, 10.9.0.3 "
                                               "port 80, 10.9.0.4 port 80 and 1 more."}));
        }
    }
}

// ---- an import is whole or nothing ----

QString devlistFixture(const char* name)
{
    return QString(MARLUNE_SOURCE_DIR) + "/tests/fixtures/devlist/" + name;
}

// A list file of rows, each on a line of its own from line 3: hosts 10.5.x.y, port 80.
std::string manyRows(int n)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MarluneDOZ version=\"1.0.0\">\n";
    for (int i = 0; i < n; i++) {
        const std::string host = "10.5." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        xml += "    <device ip=\"" + host + "\" port=\"80\" type=\"1\" host=\"" + host +
               "\" user=\"admin\" pass=\"\" flag=\"1\" https=\"0\"/>\n";
    }
    return xml + "</MarluneDOZ>\n";
}

// True only when every byte was taken, so a full disk fails the case here and not later as a
// puzzling import error.
bool writeFile(const QString& path, const std::string& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes.data(), (qint64)bytes.size()) ==
                                                                      (qint64)bytes.size();
}

// A file of size bytes that takes no room on the disk (a hole).
bool sparseFile(const QString& path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size);
}

// A file broken anywhere adds nothing, however many of its rows came before the break: one box
// names the fault and its line, the list keeps its one device and its stored file is the same
// to the byte.
TEST_F(DeviceAdminTest, ABrokenListAddsNothing)
{
    addCurrent(8080, "10.0.0.5");
    window()->saveDeviceList();
    const QString stored = QSettings().fileName();
    // The settings file is kept byte by byte and compared after every row. An import that rewrote
    // the list with the same content in another form would be noticed as well.
    const std::string before = readAll(stored);
    ASSERT_NE(before, "(none)");
    ASSERT_TRUE(sparseFile(tmpFile("big.xml"), 300LL * 1000 * 1000));
    ASSERT_TRUE(writeFile(tmpFile("many.xml"), manyRows(10000)));
    ASSERT_TRUE(QDir().mkpath(tmpFile("folder.xml")));
    // A pipe nobody writes to: opened, it would wait for a writer.
    ASSERT_EQ(mkfifo(QFile::encodeName(tmpFile("pipe.xml")).constData(), 0600), 0);
    const struct Row
    {
        const char* name;
        QString path;
        QStringList says;               // what the box says, each piece in it
    } rows[] = {
        {"cut off", devlistFixture("cut_off.xml"),
         {"cut_off.xml is broken at line 5, column ", "Premature end of document."}},
        // Named where they are, by their number: the XML reader says "Unexpected ''" for the
        // first and gives where it had decoded to for the second.
        {"a character XML has not", devlistFixture("bad_character.xml"),
         {"bad_character.xml is broken at line 5, column 70: Character U+0001 may not stand in XML. Nothing was "
          "imported."}},
        {"a byte that is no UTF-8", devlistFixture("bad_encoding.xml"),
         {"bad_encoding.xml is broken at line 5, column 71: Byte 0xFF is no UTF-8. Nothing was imported."}},
        {"a rule closed after its device", devlistFixture("bad_nesting.xml"),
         {"bad_nesting.xml is broken at line 7, column ", "Opening and ending tag mismatch."}},
        {"hosts with a line break", devlistFixture("host_line_break.xml"),
         {"Nothing was imported from host_line_break.xml. The device list cannot take:\n"
          "2 device(s) whose host is no IP address or host name (lines 5, 6)."}},
        {"no such file", tmpFile("gone.xml"),
         {"Import device list|gone.xml could not be read: No such file or directory. Nothing was imported."}},
        {"a folder", tmpFile("folder.xml"), {"Import device list|folder.xml is not a file. Nothing was imported."}},
        {"a pipe", tmpFile("pipe.xml"), {"Import device list|pipe.xml is not a file. Nothing was imported."}},
        {"far beyond any list", tmpFile("big.xml"),
         {"big.xml is 300.0 MB: a device list of 100 devices is at most ", "Nothing was imported."}},
        {"ten thousand rows", tmpFile("many.xml"),
         {"Nothing was imported from many.xml. The device list cannot take:\n"
          "9901 device(s) beyond the list's limit of 100 devices, which has room for 99 more (from line 102)."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_fileAnswer = r.path;
        BoxAnswerer boxes;
        ASSERT_TRUE(importList());
        // Exactly one box, also for the file with thousands of surplus rows. The pieces are
        // searched for separately because some messages hold a column or size that the table
        // leaves open.
        ASSERT_EQ(boxes.seen.size(), 1) << boxes.seen.join("\n").toStdString();
        EXPECT_TRUE(boxes.seen[0].startsWith("Import device list|")) << boxes.seen[0].toStdString();
        for (const QString& piece : r.says)
            EXPECT_TRUE(boxes.seen[0].contains(piece)) << boxes.seen[0].toStdString();
        EXPECT_EQ(g_pDevData->getDeviceCount(), 1);
        EXPECT_EQ(readAll(stored), before) << "the stored list changed";
    }
}

// The size limit holds the longest export of a full list: every text field full of quotes
// (each written as "&quot;") and ten such rules per device. Such a file is read; a byte more
// than the limit is not.
TEST_F(DeviceAdminTest, TheSizeLimitHoldsAnyExport)
{
    // Fills the list with the largest records it can hold, exports it, and checks the limit from
    // both sides.
    for (int i = 0; i < DEVICE_POOL_SIZE; i++) {
        ONVIF_DEVICE_EX rec;
        // The last byte of each text is left alone as its terminating zero. A quote takes six
        // characters in the file, so these texts grow as far as escaping can make them.
        memset(rec.probe.xaddr.host, '"', sizeof(rec.probe.xaddr.host) - 1);
        rec.probe.xaddr.host[0] = (char)('A' + i % 26);     // each its own address
        rec.probe.xaddr.host[1] = (char)('A' + i / 26);
        // 4294967295 has ten digits, the most an unsigned 32-bit value can need, and INT_MIN below
        // needs eleven characters with its sign. The values are meant to be long, not valid.
        rec.probe.xaddr.port = 4294967295u;
        rec.probe.type = 4294967295u;
        rec.probe.xaddr.flags = 4294967295u;
        rec.flag = INT_MIN | 1;         // added by hand: exported whatever the settings say
        memset(rec.username, '"', sizeof(rec.username) - 1);
        memset(rec.password, '"', sizeof(rec.password) - 1);
        memset(rec.probe.EndpointReference, '"', sizeof(rec.probe.EndpointReference) - 1);
        memset(rec.rtsp, '"', sizeof(rec.rtsp) - 1);
        memset(rec.full_xaddr, '"', sizeof(rec.full_xaddr) - 1);
        rec.ws_security = rec.plain_basic = 1;
        for (EVENT_ACTION& a : rec.eventActions) {
            a.used = a.disabled = 1;
            a.eventType = a.actionType = a.port = INT_MIN;
            memset(a.name, '"', sizeof(a.name) - 1);
            memset(a.data, '"', sizeof(a.data) - 1);
            memset(a.device, '"', sizeof(a.device) - 1);
        }
        ASSERT_NE(g_pDevData->addDevice(&rec), nullptr) << i;
    }
    g_fileAnswer = tmpFile("full.xml");
    {
        BoxAnswerer boxes(QMessageBox::Yes);
        window()->slotExportDevList();
    }
    const qint64 size = QFileInfo(g_fileAnswer).size();
    // More than nine tenths of the limit must be used, so the row limit cannot be raised far
    // beyond need without this failing. The next check holds the other side: the longest export
    // must still fit.
    EXPECT_GT(size, (qint64)DEVICE_POOL_SIZE * DEVLIST_ROW_MAX_BYTES * 9 / 10) << "not the longest export";
    EXPECT_LE(size, (qint64)DEVICE_POOL_SIZE * DEVLIST_ROW_MAX_BYTES);
    {
        // Read, and refused for what its rows hold, not for its size.
        BoxAnswerer boxes;
        ASSERT_TRUE(importList());
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].contains("100 device(s) whose host is no IP address or host name"))
            << boxes.seen[0].toStdString();
    }
    const struct
    {
        qint64 size;
        const char* says;
    } edges[] = {
        {DEVLIST_FILE_MAX_BYTES, "limit.xml is broken at line 1, column "},
        {DEVLIST_FILE_MAX_BYTES + 1, "limit.xml is 6.8 MB: a device list of 100 devices is at most 6.8 MB."},
    };
    for (const auto& e : edges) {
        SCOPED_TRACE(e.size);
        g_fileAnswer = tmpFile("limit.xml");
        ASSERT_TRUE(sparseFile(g_fileAnswer, e.size));
        BoxAnswerer boxes;
        ASSERT_TRUE(importList());
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_TRUE(boxes.seen[0].contains(e.says)) << boxes.seen[0].toStdString();
    }
}

// The list takes a file whole while it has room for every new row; rows listed already take
// none. A row more than the room adds nothing, and the box counts what did not fit.
TEST_F(DeviceAdminTest, AListIsTakenWholeWhileItHasRoom)
{
    const std::string two = manyRows(2);      // 10.5.0.1 and 10.5.0.2
    const struct Row
    {
        const char* name;
        int listed;                     // devices in the list first
        bool firstListed;               // 10.5.0.1 port 80 among them
        int want;
        QStringList wantBoxes;
    } rows[] = {
        {"the rows fill the list", 98, false, 100, {}},
        {"one row beyond the room", 99, false, 99,
         {"Import device list|Nothing was imported from list.xml. The device list cannot take:\n"
          "1 device(s) beyond the list's limit of 100 devices, which has room for 1 more (from line 4)."}},
        {"a listed row takes no room", 99, true, 100,
         {"Import device list|1 device(s) already in the list, kept as they are: 10.5.0.1 port 80."}},
        {"a full list", 100, false, 100,
         {"Import device list|Nothing was imported from list.xml. The device list cannot take:\n"
          "2 device(s) beyond the list's limit of 100 devices, which has room for 0 more (from line 3)."}},
    };
    g_fileAnswer = tmpFile("list.xml");
    ASSERT_TRUE(writeFile(g_fileAnswer, two));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_pDevData->clearDevices();
        for (int i = 0; i < r.listed; i++) {
            // The listed devices use 10.6.0.x, which the file does not contain, except for the
            // first when the row wants it to match. The temporary string lives until the whole
            // call has returned, so its c_str() is valid for that long.
            ONVIF_DEVICE_EX rec = cannedCameraRecord(80, window(), 5000,
                                                     i == 0 && r.firstListed ? "10.5.0.1"
                                                                             : ("10.6.0." + std::to_string(i + 1)).c_str());
            ASSERT_NE(g_pDevData->addDevice(&rec), nullptr);
        }
        BoxAnswerer boxes;
        ASSERT_TRUE(importList());
        EXPECT_EQ(boxes.seen, r.wantBoxes);
        EXPECT_EQ(g_pDevData->getDeviceCount(), r.want);
    }
}

// A gate in the list's read: while closed, a read waits there after its first chunk until the
// case opens it, the read is called off (its wait ends with ECANCELED) or kHeldCallLimitMs
// pass (gaveUp). One at a time.
class ListReadGate
{
public:
    // The pipe is the latch: empty means closed, one byte means open. The byte is never read, so
    // once opened it lets every later wait through as well. The counters are set back before the
    // hook goes in, because they are shared by all gates.
    ListReadGate()
    {
        if (pipe2(s_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            s_fds[0] = s_fds[1] = -1;
        s_arrived = s_calledOff = 0;
        s_gaveUp = false;
        deviceListSetReadHook(&ListReadGate::hold);
    }
    // Opens first, so a read still waiting in hold() can go on, then removes the hook, and closes
    // the pipe last.
    ~ListReadGate()
    {
        open();
        deviceListSetReadHook(nullptr);
        ::close(s_fds[0]);
        ::close(s_fds[1]);
    }
    bool ready() const { return s_fds[0] >= 0; }
    // The odd cast consumes the result, which the compiler would otherwise warn about. The write
    // end does not block, so this returns at once.
    void open() { (void)!write(s_fds[1], "x", 1); }
    bool waitArrived() { return QTest::qWaitFor([] { return s_arrived.load() > 0; }, kJobWaitMs); }
    int calledOff() const { return s_calledOff.load(); }
    bool gaveUp() const { return s_gaveUp.load(); }

private:
    // Runs on the thread that reads the file. net_poll has three outcomes: readable means opened,
    // -1 with ECANCELED means the read was called off, and 0 means the time limit passed with
    // neither.
    static void hold()
    {
        s_arrived++;
        pollfd p = {s_fds[0], POLLIN, 0};
        const int r = net_poll(&p, 1, kHeldCallLimitMs);
        if (r < 0 && errno == ECANCELED)
            s_calledOff++;
        if (r == 0)
            s_gaveUp = true;
    }
    // Static because the hook is a plain function without an object. The counters are atomic since
    // the reading thread writes them while the test's thread polls them; the descriptors are set
    // before the hook is installed.
    static int s_fds[2];
    static std::atomic<int> s_arrived, s_calledOff;
    static std::atomic<bool> s_gaveUp;
};
int ListReadGate::s_fds[2] = {-1, -1};
std::atomic<int> ListReadGate::s_arrived{0};
std::atomic<int> ListReadGate::s_calledOff{0};
std::atomic<bool> ListReadGate::s_gaveUp{false};

// A list is read off the window's thread: while the read of a file of several chunks is held
// after its first, the window handles the next event and has added nothing; let go, the rows
// come. A window closed while a read is held is gone at once, and the reading thread with it.
TEST_F(DeviceAdminTest, AListIsReadWhileTheWindowGoesOn)
{
    // Three rows and four megabytes of comment: several chunks of a read.
    std::string xml = manyRows(3);
    // The comment goes between the declaration and the root element, where XML allows one. It
    // makes the file large without adding rows, so the list still ends up with three devices.
    xml.insert(xml.find("<MarluneDOZ"), "<!--" + std::string(4 * 1024 * 1024, ' ') + "-->\n");
    g_fileAnswer = tmpFile("large.xml");
    ASSERT_TRUE(writeFile(g_fileAnswer, xml));
    {
        // The block takes this gate out before the second half sets up its own, as the two would
        // share the same static state.
        ListReadGate gate;
        ASSERT_TRUE(gate.ready());
        window()->slotImportDevList();
        ASSERT_TRUE(gate.waitArrived()) << "the file was not read off the window's thread";
        // If the slot had read the file on the window's thread, it would have returned only after
        // the gate's time limit, and gaveUp would be set by now. The device count of 0 further
        // down shows that rows are not added while the read is under way.
        ASSERT_FALSE(gate.gaveUp()) << "the window waited on the held read";
        EXPECT_TRUE(windowRuns()) << "the window did not handle the next event";
        EXPECT_EQ(g_pDevData->getDeviceCount(), 0);
        gate.open();
        BoxAnswerer boxes;
        QAction* entry = importAction();
        ASSERT_TRUE(QTest::qWaitFor([entry] { return entry->isEnabled(); }, kJobWaitMs));
        EXPECT_TRUE(boxes.seen.isEmpty()) << boxes.seen.join("\n").toStdString();
        EXPECT_EQ(g_pDevData->getDeviceCount(), 3);
    }
    g_pDevData->clearDevices();
    ListReadGate gate;
    window()->slotImportDevList();
    ASSERT_TRUE(gate.waitArrived());
    // The gate is still closed here, so the read can only end by being called off. calledOff at 1
    // together with gaveUp at false shows that closing the window interrupted the read and did not
    // sit out its limit.
    destroyWindow();
    EXPECT_FALSE(gate.gaveUp()) << "closing waited on the held read";
    EXPECT_EQ(gate.calledOff(), 1) << "the read was not called off";
    EXPECT_EQ(DeviceJobRunner::liveWorkers(), 0);
    EXPECT_EQ(g_pDevData->getDeviceCount(), 0);
}

// The files a file dialog of the client lists in dir under filter: a real (Qt) dialog, as the
// operator sees it, once its folder is read.
QStringList listedByFileDialog(const QString& dir, const QString& caption, const QString& filter)
{
    QFileDialog dlg(nullptr, caption, dir, filter);
    // A native dialog would be drawn by the desktop and has no QFileSystemModel to look into. With
    // Qt's own dialog the model holds exactly the names the filter lets through.
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::ExistingFile);
    auto* model = dlg.findChild<QFileSystemModel*>();
    if (!model)
        return {"(no model)"};
    // The folders above it may be read first: wait for this one.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    const QModelIndex root = model->index(dir);
    // The model reads folders in the background and may not have started on this one, so the read
    // is requested here. The spy was set up before, so a quick finish is not missed.
    if (model->canFetchMore(root))
        model->fetchMore(root);
    const bool read = QTest::qWaitFor(
        [&] {
            for (const QList<QVariant>& args : loaded)
                if (args.value(0).toString() == dir)
                    return true;
            return false;
        },
        10000);
    if (!read)
        return {"(never read)"};
    QStringList names;
    for (int r = 0; r < model->rowCount(root); r++) {
        const QModelIndex i = model->index(r, 0, root);
        // Folders are listed whatever the filter says, so they are left out and only file names
        // are compared.
        if (!model->isDir(i))
            names << model->fileName(i);
    }
    names.sort();
    return names;
}

QString g_importDir;                    // where the import's dialog looks
QStringList g_importListed;             // what it listed
QString g_importWant;                   // the name the operator picks, when listed
// Acts like an operator who can pick only what the dialog shows. The start directory it is given
// is ignored in favour of g_importDir, and a name that is not listed ends as a cancelled dialog,
// so the import then adds nothing.
QString pickListedFile(QWidget*, const QString& caption, const QString&, const QString& filter)
{
    g_importListed = listedByFileDialog(g_importDir, caption, filter);
    return g_importListed.contains(g_importWant) ? QDir(g_importDir).filePath(g_importWant) : QString();
}

// A list exported under a name typed without ".xml" is saved with it, so the import's dialog
// (filter *.xml) lists it and reads it back; a name with it is kept. A file already under the
// full name is not replaced unasked.
TEST_F(DeviceAdminTest, AnExportedListIsListedByTheImport)
{
    // Covers the ways a name can look finished: "site.v2" has a dot but still needs .xml,
    // "CAPS.XML" counts as having it despite its case, and the dot in "dotted.dir/list" belongs to
    // the folder.
    const struct Row
    {
        const char* typed;
        const char* saved;
    } rows[] = {
        {"devices", "devices.xml"},
        {"kept.xml", "kept.xml"},
        {"CAPS.XML", "CAPS.XML"},
        {"site.v2", "site.v2.xml"},
        {"dotted.dir/list", "dotted.dir/list.xml"},
    };
    ASSERT_TRUE(QDir().mkpath(tmpFile("dotted.dir")));
    // Only the open dialog is replaced; the export goes on using answerFile. TearDown takes both
    // out again.
    appSetFileDialogs(pickListedFile, answerFile);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        g_pDevData->clearDevices();
        addCurrent(8080, "10.0.0.5");
        addCurrent(8081, "10.0.0.6");
        g_fileAnswer = tmpFile(r.typed);
        {
            // Yes puts the passwords into the file, which the check for "secret" after the import
            // depends on.
            BoxAnswerer boxes(QMessageBox::Yes);
            window()->slotExportDevList();
            EXPECT_EQ(boxes.seen.size(), 1) << boxes.seen.join(" / ").toStdString();
        }
        EXPECT_NE(readAll(tmpFile(r.saved)).find("<MarluneDOZ"), std::string::npos);
        if (QString(r.typed) != QString(r.saved)) {
            EXPECT_FALSE(QFile::exists(tmpFile(r.typed)));
        }

        g_pDevData->clearDevices();
        const QFileInfo saved(tmpFile(r.saved));
        g_importDir = saved.absolutePath();
        g_importWant = saved.fileName();
        BoxAnswerer boxes;
        ASSERT_TRUE(importList());
        EXPECT_TRUE(g_importListed.contains(g_importWant)) << g_importListed.join(", ").toStdString();
        ASSERT_EQ(g_pDevData->getDeviceCount(), 2);
        EXPECT_STREQ(g_pDevData->getDevice(1)->probe.xaddr.host, "10.0.0.6");
        EXPECT_STREQ(g_pDevData->getDevice(1)->password, "secret");
    }

    // devices.xml is there now: typed again as "devices", the operator is asked first.
    {
        QFile keep(tmpFile("devices.xml"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly | QIODevice::Truncate));
        keep.write("mine");
    }
    g_fileAnswer = tmpFile("devices");
    {
        // No to replacing ends the export at once: the single box shows that the password question
        // is not reached, and the file keeps its content.
        BoxAnswerer boxes(QMessageBox::No);
        window()->slotExportDevList();
        ASSERT_EQ(boxes.seen.size(), 1);
        EXPECT_EQ(boxes.seen[0], "Export device list|" + tmpFile("devices.xml") +
                                     " already exists.\nDo you want to replace it?");
        EXPECT_EQ(readAll(tmpFile("devices.xml")), "mine");
    }
    BoxAnswerer boxes(QMessageBox::Yes);
    window()->slotExportDevList();
    // The replace question comes first and the password question second, both answered with Yes,
    // and only then is the file written anew.
    EXPECT_EQ(boxes.seen.size(), 2) << "the replace and the password questions";
    EXPECT_NE(readAll(tmpFile("devices.xml")).find("<MarluneDOZ"), std::string::npos);
}

} // namespace
