// The system settings dialog over a settings store of the test's own: what it shows for given
// values and what "Save settings" stores, the folder checks that refuse a save, Cancel, the
// switches that enable their fields, opening a folder and the layout file choosers. The audio
// devices come from a lister of the test's.
#include "SystemSetting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QTimer>
#include <QUrl>

#include "../dialogs/box_watcher.h"
#include "../media/private_pulse.h"
#include "AudioDeviceList.h"
#include "SettingsStore.h"
#include "app_instance.h"
#include "client_test_support.h"
#include "sys_log.h"

namespace {

// It is a plain function so that its pointer can go to setAudioDeviceListFn. The dialog puts
// "Default device" in front of these names, so "USB Mic A" sits at combo index 1 and "Headset Mic
// B" at index 2.
QStringList twoMicrophones()
{
    return {"USB Mic A", "Headset Mic B"};
}

// Every key the dialog stores, as QSettings holds it.
const char* const kKeys[] = {
    "snapshotPath", "recordPath", "audioDevice", "enableLog", "logLevel", "saveDiscoveryDevice",
    "subscribeEvent", "probeInterval", "renewInterval", "popupVideoWindow", "media2", "rtpMulticast",
    "rtpOverUdp", "rtspOverHttp", "rtspOverHttpPort", "videoRenderMode", "sysLang", "recordTime",
    "recordSize", "HWDecoding", "metadataChannel",
};

// Remembers the URLs handed to the desktop services for "file".
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The handler is called by slot name through the meta-object, which is why the class has
    // Q_OBJECT and open() is a public slot. Renaming open() compiles but leaves the handler
    // without a target.
    UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    // The handler table belongs to the whole process, so the registration has to end together with
    // the object it points to.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Answers the first file chooser that comes up: selects name and accepts, or cancels when
// name is empty.
class ChooserAnswer
{
public:
    // Construct it before the click that opens the chooser. That click does not return until the
    // chooser closes, so the answer has to come from a timer running in the chooser's own event
    // loop.
    explicit ChooserAnswer(const QString& name)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, name] {
            auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The chooser is not up yet, or another modal window is in front. The timer keeps
            // running and the next timeout looks again.
            if (!fd)
                return;
            title = fd->windowTitle();
            filters = fd->nameFilters();
            // Stopped before the answer is given, so an event loop run while accepting cannot
            // enter this handler a second time, and a later chooser is left alone.
            m_timer.stop();
            if (name.isEmpty()) {
                fd->reject();
            } else {
                fd->selectFile(name);
                // accept() is protected in QFileDialog but public in QDialog. It is virtual, so
                // the call through the base class still runs the file dialog's own checks on the
                // selected name.
                static_cast<QDialog*>(fd)->accept();
            }
        });
        // An interval of 0 fires whenever the event loop has dealt with its pending events, so the
        // chooser is answered as soon as it is active.
        m_timer.start(0);
    }
    // Stays null when no chooser came up, so comparing it with the expected title also proves that
    // the click opened one.
    QString title;
    QStringList filters;

private:
    QTimer m_timer;
};

// The client's own style sheet, as the running program shows its dialogs.
QString appStyleSheet()
{
    QFile css(QStringLiteral(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    // An ASSERT cannot be used in a function that returns a value. If the file does not open, the
    // failure is recorded and the text comes back empty.
    EXPECT_TRUE(css.open(QIODevice::ReadOnly));
    return QString::fromUtf8(css.readAll());
}

// Gives each test its own temporary folder, which holds both the settings file and the two media
// folders, and replaces the audio device lister. Tests that loop over rows share one store within
// the test and clear it themselves where the count of keys matters.
class SystemSettingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testApplication();
        ASSERT_TRUE(tmp_.isValid());
        // A default-constructed QSettings finds its file by these two names, so the dialog and the
        // checks in the tests open the same store.
        QCoreApplication::setOrganizationName("Marlune");
        QCoreApplication::setApplicationName("DOZ");
        // Must run before a QSettings object is created, because existing objects keep the path
        // they were opened with. It is repeated per test since tmp_ is a different folder each
        // time.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp_.path() + "/config");
        // Saving is refused unless both folders exist, so they are made here and a test that wants
        // a refusal has to name another path.
        ASSERT_TRUE(QDir().mkpath(snaps()));
        ASSERT_TRUE(QDir().mkpath(records()));
        setAudioDeviceListFn(twoMicrophones);
    }
    // The lister is a process-wide hook. A null pointer puts the program's own SDL list back, so
    // later tests do not inherit the two made-up microphones.
    void TearDown() override { setAudioDeviceListFn(nullptr); }

    // The blank is deliberate: it has to survive the trip into a file URL and back when the folder
    // is opened.
    QString snaps() const { return tmp_.path() + "/snap shots"; }
    QString records() const { return tmp_.path() + "/records"; }
    // A starting point that can be saved as it is. The fields not set here keep their defaults,
    // among them probeInterval 30, logLevel 2 and rtpOverUdp 0, which the Cancel test relies on.
    SystemSettingValues folders() const
    {
        SystemSettingValues v;
        v.snapshotPath = snaps();
        v.recordPath = records();
        return v;
    }
    // Tells a full save from no save: 0 after clear() and 21, the length of kKeys, once the dialog
    // has stored its values. It looks at presence and not at the values.
    static int storedKeys()
    {
        QSettings s;
        int n = 0;
        for (const char* k : kKeys)
            n += s.contains(k) ? 1 : 0;
        return n;
    }
    // Reports a missing control by its object name and returns null. The test is not stopped here,
    // because a function with a result cannot use ASSERT.
    template <class T>
    static T* child(SystemSetting& d, const char* name)
    {
        T* w = d.findChild<T*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    static QPushButton* button(SystemSetting& d, const char* name) { return child<QPushButton>(d, name); }

    QTemporaryDir tmp_;
};

// Each row changes one field of folders(), then checks the text of its control before the save and
// the stored key after it. An out-of-range input is thus seen twice: corrected on screen and
// corrected in the store.
TEST_F(SystemSettingTest, ShowsTheValuesAndSavesWhatItShows)
{
    struct Row
    {
        const char* name;
        // The lambdas in the rows capture nothing, so they convert to this plain function pointer.
        void (*in)(SystemSettingValues&);
        const char* control;    // object name of the control that shows the value
        QString shown;          // its text
        const char* key;        // stored key
        QVariant stored;
    };
    // Some of the numbers: probe intervals are held to 15..1000, so 5 becomes 15 and 5000 becomes
    // 1000. A record time of 90000 s loses one day of 86400 s and leaves 3600 s, shown as
    // 01:00:00, while 3725 s is 1 h 2 min 5 s. The log level combo has items 0 to 3, so 4 selects
    // nothing, shows an empty text and is stored as -1.
    const Row rows[] = {
        {"probe interval below the range", [](SystemSettingValues& v) { v.probeInterval = 5; },
         "spinProbeInterval", "15 s", "probeInterval", 15},
        {"probe interval above the range", [](SystemSettingValues& v) { v.probeInterval = 5000; },
         "spinProbeInterval", "1000 s", "probeInterval", 1000},
        {"renewal interval below the range", [](SystemSettingValues& v) { v.renewInterval = 10; },
         "spinRenewInterval", "60 s", "renewInterval", 60},
        {"unknown hardware decoding", [](SystemSettingValues& v) { v.HWDecoding = 7; },
         "cmbHWDecoding", "Automatic", "HWDecoding", 0},
        {"hardware decoding disabled", [](SystemSettingValues& v) { v.HWDecoding = -1; },
         "cmbHWDecoding", "Disable", "HWDecoding", -1},
        {"second hardware device", [](SystemSettingValues& v) { v.HWDecoding = 2; },
         "cmbHWDecoding", "DirectX Video Acceleration (DXVA) 2.0", "HWDecoding", 2},
        {"record time wraps at a day", [](SystemSettingValues& v) { v.recordTime = 90000; },
         "timeRecordTime", "01:00:00", "recordTime", 3600},
        {"record time under a day", [](SystemSettingValues& v) { v.recordTime = 3725; },
         "timeRecordTime", "01:02:05", "recordTime", 3725},
        {"unknown audio device", [](SystemSettingValues& v) { v.audioDevice = "Gone Mic"; },
         "cmbAudioDevice", "Default device", "audioDevice", "Default device"},
        {"audio device in another case", [](SystemSettingValues& v) { v.audioDevice = "usb mic a"; },
         "cmbAudioDevice", "Default device", "audioDevice", "Default device"},
        {"present audio device", [](SystemSettingValues& v) { v.audioDevice = "Headset Mic B"; },
         "cmbAudioDevice", "Headset Mic B", "audioDevice", "Headset Mic B"},
        {"log level index outside the items", [](SystemSettingValues& v) { v.logLevel = 4; },
         "cmbLogLevel", "", "logLevel", -1},
        {"log level WARNING", [](SystemSettingValues& v) { v.logLevel = 1; },
         "cmbLogLevel", "WARNING", "logLevel", 1},
        {"fill the window", [](SystemSettingValues& v) { v.videoRenderMode = 1; },
         "cmbVideoRenderMode", "Fill the whole window", "videoRenderMode", 1},
        {"English", [](SystemSettingValues& v) { v.sysLang = 1; }, "cmbLanguage", "English", "sysLang", 1},
        {"tunnel port above the range", [](SystemSettingValues& v) { v.rtspOverHttpPort = 70000; },
         "spinHttpPort", "65535", "rtspOverHttpPort", 65535},
        {"record size", [](SystemSettingValues& v) { v.recordSize = 2048; },
         "spinRecordSize", "2048 KB", "recordSize", 2048},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Without this the keys of the previous row would still be there and the count of 21 below
        // would prove nothing about this row's save.
        QSettings().clear();
        SystemSettingValues in = folders();
        r.in(in);
        SystemSetting dlg(in, nullptr, Qt::WindowCloseButtonHint);
        QWidget* control = dlg.findChild<QWidget*>(r.control);
        ASSERT_TRUE(control);
        QString shown;
        // Combo boxes and spin boxes have no common way to read their text. QAbstractSpinBox
        // covers both the number fields, whose text includes the suffix such as " s", and the time
        // field. Another kind of control would leave shown empty.
        if (auto* c = qobject_cast<QComboBox*>(control))
            shown = c->currentText();
        else if (auto* s = qobject_cast<QAbstractSpinBox*>(control))
            shown = s->text();
        EXPECT_EQ(shown, r.shown);
        // The dialog is neither shown nor executed here. click() works on a hidden button too and
        // runs the save before it returns, so the result can be read at once.
        button(dlg, "btnConfirm")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(storedKeys(), 21);
        // Both sides are compared as text, because a settings file may hand a number back as a
        // string: 15 and "15" count as equal.
        EXPECT_EQ(QSettings().value(r.key).toString(), r.stored.toString());
    }
}

TEST_F(SystemSettingTest, ItemsAndTheirData)
{
    SystemSetting dlg(folders(), nullptr, Qt::WindowCloseButtonHint);
    // Lists a combo's items in order, as "text" or as "text=data". A combo that is not found gives
    // an empty list, which then fails the comparison.
    auto items = [&dlg](const char* name, bool withData) {
        QStringList out;
        auto* c = dlg.findChild<QComboBox*>(name);
        for (int i = 0; c && i < c->count(); i++)
            out << c->itemText(i) + (withData ? "=" + c->itemData(i).toString() : QString());
        return out;
    };
    EXPECT_EQ(items("cmbLogLevel", false), QStringList({"INFO", "WARNING", "ERROR", "FATAL"}));
    EXPECT_EQ(items("cmbLanguage", false), QStringList({"System", "English"}));
    EXPECT_EQ(items("cmbVideoRenderMode", false),
              QStringList({"Keep the original aspect ratio", "Fill the whole window"}));
    // The item data is the value that gets stored here, not the position: "Disable" is the fourth
    // item, at index 3, but carries -1. Reordering the items is harmless to stored settings as
    // long as the data moves along.
    EXPECT_EQ(items("cmbHWDecoding", true),
              QStringList({"Automatic=0", "Direct3D11 Video Acceleration=1",
                           "DirectX Video Acceleration (DXVA) 2.0=2", "Disable=-1"}));
    EXPECT_EQ(items("cmbAudioDevice", false), QStringList({"Default device", "USB Mic A", "Headset Mic B"}));
    EXPECT_EQ(dlg.windowTitle(), "System settings");
    EXPECT_EQ(child<QTabWidget>(dlg, "settingsTabs")->currentIndex(), 0);
}

// Returns twelve entries: "Mic 1" to "Mic 11" with an empty name put in at index 2, between "Mic
// 2" and "Mic 3".
QStringList manyDevices()
{
    QStringList names;
    for (int i = 1; i <= 11; i++)
        names << QString("Mic %1").arg(i);
    names.insert(2, QString());
    return names;
}

// The empty name comes before the limit is reached, so the expected list up to "Mic 8" shows that
// it is skipped without using up one of the eight places. Counting it would end the list at "Mic
// 7".
TEST_F(SystemSettingTest, AtMostEightCaptureDevicesAndNoEmptyNames)
{
    setAudioDeviceListFn(manyDevices);
    EXPECT_EQ(audioCaptureDeviceNames(),
              QStringList({"Mic 1", "Mic 2", "Mic 3", "Mic 4", "Mic 5", "Mic 6", "Mic 7", "Mic 8"}));
    setAudioDeviceListFn(nullptr);
    // What SDL finds depends on the machine running the test, so just the upper limit can be
    // checked.
    EXPECT_LE(audioCaptureDeviceNames().size(), AUDIO_CAPTURE_MAX_DEVICES) << "SDL2's own list";
}

// SDL's own list from a sound server with a microphone and a speaker: the speaker's monitor
// is offered as a talk-back source, and choosing it stores its name.
TEST_F(SystemSettingTest, ASpeakersMonitorIsOfferedAndChoosingItStoresIt)
{
    // Undoes the lister set by SetUp, so that the names come from SDL and the sound server below.
    setAudioDeviceListFn(nullptr);
    // Has to be running before the dialog is built, since the device box is read straight after
    // construction. When it could not start, why holds the reason, which becomes the failure
    // message.
    PrivatePulse pulse(1000, 0.5);
    ASSERT_TRUE(pulse.why.empty()) << pulse.why.c_str();
    SystemSetting dlg(folders(), nullptr, Qt::WindowCloseButtonHint);
    QComboBox* box = child<QComboBox>(dlg, "cmbAudioDevice");
    QStringList offered;
    for (int i = 0; i < box->count(); i++)
        offered << box->itemText(i);
    const int monitor = box->findText(PULSE_MONITOR_NAME);
    // An ASSERT, because going on with -1 would clear the selection instead of choosing the
    // monitor. The message lists the names that were offered.
    ASSERT_GE(monitor, 0) << offered.join(", ").toStdString();
    EXPECT_GE(box->findText(PULSE_MIC_NAME), 0);
    box->setCurrentIndex(monitor);
    button(dlg, "btnConfirm")->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(getAudioDevice(), PULSE_MONITOR_NAME);
}

// Moves the controls away from their starting values and compares all 21 keys after one save, so a
// control wired to the wrong key shows up as a wrong value.
TEST_F(SystemSettingTest, EveryControlReachesItsKey)
{
    SystemSettingValues in = folders();
    in.audioDevice = "USB Mic A";
    SystemSetting dlg(in, nullptr, Qt::WindowCloseButtonHint);
    // Every switch turned from its default, every number changed.
    const char* checks[] = {"chkSaveDiscoveryDevices", "chkEnableLog", "chkSubscribeEvent", "chkPopupVideoWindow",
                            "chkMedia2", "chkRtpMulticast", "chkRtpOverUdp", "chkRtspOverHttp",
                            "chkMetadataChannel"};
    // The starting states differ, so toggling does not mean switching on: chkEnableLog,
    // chkSaveDiscoveryDevices and chkMedia2 end at 0, the other six at 1.
    for (const char* c : checks)
        child<QCheckBox>(dlg, c)->toggle();
    // The numbers typed here lie inside their ranges and must therefore arrive unchanged, unlike
    // the clamped ones in the first test.
    child<QSpinBox>(dlg, "spinProbeInterval")->setValue(45);
    child<QSpinBox>(dlg, "spinRenewInterval")->setValue(600);
    child<QSpinBox>(dlg, "spinHttpPort")->setValue(8080);
    child<QSpinBox>(dlg, "spinRecordSize")->setValue(1048576);
    // The last second of a day: 23 * 3600 + 59 * 60 + 59 = 86399, the largest record time the
    // field can show.
    child<QTimeEdit>(dlg, "timeRecordTime")->setTime(QTime(23, 59, 59));
    child<QComboBox>(dlg, "cmbHWDecoding")->setCurrentIndex(1);
    // Index 2 is "Headset Mic B". The device is stored by name while the language, render mode and
    // log level below are stored by index.
    child<QComboBox>(dlg, "cmbAudioDevice")->setCurrentIndex(2);
    child<QComboBox>(dlg, "cmbVideoRenderMode")->setCurrentIndex(1);
    child<QComboBox>(dlg, "cmbLanguage")->setCurrentIndex(1);
    child<QComboBox>(dlg, "cmbLogLevel")->setCurrentIndex(3);
    const QString otherSnaps = tmp_.path() + "/other";
    // The new folder must exist, or the save would be refused and no key written.
    ASSERT_TRUE(QDir().mkpath(otherSnaps));
    child<QLineEdit>(dlg, "editSnapshotPath")->setText(otherSnaps);
    button(dlg, "btnConfirm")->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);

    const struct
    {
        const char* key;
        QString want;
    } rows[] = {
        {"snapshotPath", otherSnaps}, {"recordPath", records()}, {"audioDevice", "Headset Mic B"},
        {"enableLog", "0"}, {"logLevel", "3"}, {"saveDiscoveryDevice", "0"}, {"subscribeEvent", "1"},
        {"probeInterval", "45"}, {"renewInterval", "600"}, {"popupVideoWindow", "1"}, {"media2", "0"},
        {"rtpMulticast", "1"}, {"rtpOverUdp", "1"}, {"rtspOverHttp", "1"}, {"rtspOverHttpPort", "8080"},
        {"videoRenderMode", "1"}, {"sysLang", "1"}, {"recordTime", "86399"}, {"recordSize", "1048576"},
        {"HWDecoding", "1"}, {"metadataChannel", "1"},
    };
    QSettings s;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(s.value(r.key).toString(), r.want);
    }
    // A successful save also updates the dialog's own copy, which values() returns.
    EXPECT_EQ(dlg.values().HWDecoding, 1);
    EXPECT_EQ(dlg.values().recordTime, 86399);
    EXPECT_EQ(dlg.values().snapshotPath, otherSnaps);
    // What the rest of the program reads back.
    EXPECT_EQ(getSnapshotPath(), otherSnaps);
    EXPECT_EQ(getProbeInterval(), 45);
    EXPECT_EQ(getAudioDevice(), "Headset Mic B");
}

// Each row must give exactly one warning, leave the dialog open, store nothing and put the focus
// on the field to correct. The last part shows that a refusal does not spoil the dialog for a
// second try.
TEST_F(SystemSettingTest, MissingFoldersRefuseTheSave)
{
    // A plain file proves that the check asks for a folder: a path that merely exists is not
    // enough.
    QFile file(tmp_.path() + "/plain-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString missing = tmp_.path() + "/no-such-folder";
    struct Row
    {
        const char* name;
        QString snapshot;
        QString record;
        const char* title;
        const char* text;
        const char* focus;
    };
    // The snapshot folder is checked first and the first failure ends the save. With both missing,
    // one box appears and it names the snapshot folder.
    const Row rows[] = {
        {"empty snapshot folder", "", records(), "Invalid snapshot folder",
         "Select an existing folder for snapshots.", "editSnapshotPath"},
        {"snapshot path names a file", file.fileName(), records(), "Invalid snapshot folder",
         "Select an existing folder for snapshots.", "editSnapshotPath"},
        {"missing snapshot folder", missing, records(), "Invalid snapshot folder",
         "Select an existing folder for snapshots.", "editSnapshotPath"},
        {"both missing: the snapshot folder is named", missing, missing, "Invalid snapshot folder",
         "Select an existing folder for snapshots.", "editSnapshotPath"},
        {"missing recording folder", snaps(), missing, "Invalid recording folder",
         "Select an existing folder for video recordings.", "editRecordPath"},
        {"empty recording folder", snaps(), "", "Invalid recording folder",
         "Select an existing folder for video recordings.", "editRecordPath"},
        {"recording path names a file", snaps(), file.fileName(), "Invalid recording folder",
         "Select an existing folder for video recordings.", "editRecordPath"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QSettings().clear();
        SystemSettingValues in = folders();
        in.snapshotPath = r.snapshot;
        in.recordPath = r.record;
        SystemSetting dlg(in, nullptr, Qt::WindowCloseButtonHint);
        // The dialog has to be visible beforehand, otherwise the check that it stays open could
        // not succeed.
        dlg.show();
        // Created before the click, because the warning comes up during it, and anew for each row
        // so that the count of 1 belongs to this row.
        BoxWatcher boxes;
        button(dlg, "btnConfirm")->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(boxes.seen.count, 1);
        EXPECT_EQ(boxes.seen.title, r.title);
        EXPECT_EQ(boxes.seen.text, r.text);
        EXPECT_TRUE(dlg.isVisible()) << "the dialog stays open";
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(storedKeys(), 0) << "nothing is written";
        // focusWidget() of the dialog names the child that holds its focus even when the window
        // system has not activated the window, so the check does not depend on the desktop.
        ASSERT_TRUE(dlg.focusWidget());
        EXPECT_EQ(dlg.focusWidget()->objectName(), r.focus);
    }
    // Putting the folder right lets the same dialog save.
    SystemSettingValues in = folders();
    in.recordPath = missing;
    SystemSetting dlg(in, nullptr, Qt::WindowCloseButtonHint);
    {
        // The inner block ends the watcher before the second click, which is expected to save
        // without a box.
        BoxWatcher boxes;
        button(dlg, "btnConfirm")->click();
        EXPECT_EQ(boxes.seen.count, 1);
    }
    child<QLineEdit>(dlg, "editRecordPath")->setText(records());
    button(dlg, "btnConfirm")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(QSettings().value("recordPath").toString(), records());
}

// Three ways of not saving. Cancel and the frame button leave the dialog, Escape is ignored, and
// in each case both the store and the dialog's copy keep the old values.
TEST_F(SystemSettingTest, CancelCloseAndEscapeWriteNothing)
{
    enum How { Cancel, Close, Escape };
    const struct
    {
        const char* name;
        How how;
    } rows[] = {{"Cancel", Cancel}, {"frame close", Close}, {"Escape", Escape}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        QSettings().clear();
        SystemSettingValues in = folders();
        SystemSetting dlg(in, nullptr, Qt::WindowCloseButtonHint);
        dlg.show();
        // The three edits differ from the starting values 30, 0 and 2, so an edit that leaked into
        // the copy would be noticed below.
        child<QSpinBox>(dlg, "spinProbeInterval")->setValue(300);
        child<QCheckBox>(dlg, "chkRtpOverUdp")->setChecked(true);
        child<QComboBox>(dlg, "cmbLogLevel")->setCurrentIndex(0);
        if (r.how == Cancel) {
            button(dlg, "btnCancel")->click();
        } else if (r.how == Close) {
            dlg.close();
        } else {
            // A plain QDialog rejects itself on this key, so the dialog has to filter it out.
            // sendEvent delivers at once and takes no ownership, which allows an event on the
            // stack and needs no keyboard focus.
            QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dlg, &esc);
            EXPECT_TRUE(dlg.isVisible()) << "Escape leaves the dialog open";
            EXPECT_EQ(child<QSpinBox>(dlg, "spinProbeInterval")->value(), 300);
        }
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(storedKeys(), 0);
        // The spin box holds 300 at this point while the copy still says 30: the controls are
        // copied into the values on a save, not while editing.
        EXPECT_EQ(dlg.values().probeInterval, 30) << "the copy keeps the values it was given";
        EXPECT_EQ(dlg.values().rtpOverUdp, 0);
        EXPECT_EQ(dlg.values().logLevel, 2);
    }
}

// The four rows cover each combination, so a field that followed the other switch would fail in
// one of the mixed rows.
TEST_F(SystemSettingTest, SwitchesEnableTheirFields)
{
    const struct
    {
        const char* name;
        int enableLog, tunnel;
    } rows[] = {{"both off", 0, 0}, {"both on", 1, 1}, {"log on, tunnel off", 1, 0}, {"log off, tunnel on", 0, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SystemSettingValues in = folders();
        in.enableLog = r.enableLog;
        in.rtspOverHttp = r.tunnel;
        SystemSetting dlg(in, nullptr, Qt::WindowCloseButtonHint);
        auto* log = child<QCheckBox>(dlg, "chkEnableLog");
        auto* level = child<QComboBox>(dlg, "cmbLogLevel");
        auto* tunnel = child<QCheckBox>(dlg, "chkRtspOverHttp");
        auto* port = child<QSpinBox>(dlg, "spinHttpPort");
        EXPECT_EQ(level->isEnabled(), r.enableLog != 0);
        EXPECT_EQ(port->isEnabled(), r.tunnel != 0);
        // Each click flips a switch. With the log on and the tunnel off, the level goes enabled,
        // disabled, enabled while the port goes disabled, enabled, disabled.
        log->click();
        tunnel->click();
        EXPECT_EQ(level->isEnabled(), r.enableLog == 0);
        EXPECT_EQ(port->isEnabled(), r.tunnel == 0);
        log->click();
        tunnel->click();
        EXPECT_EQ(level->isEnabled(), r.enableLog != 0);
        EXPECT_EQ(port->isEnabled(), r.tunnel != 0);
    }
}

// One dialog and one catcher serve all rows. The path is typed into the field and not saved, so
// the button must read the field and not the store.
TEST_F(SystemSettingTest, OpenFolderUsesTheTypedPath)
{
    UrlCatcher catcher;
    SystemSetting dlg(folders(), nullptr, Qt::WindowCloseButtonHint);
    // In a URL text the # starts a fragment and would cut the path to "typed ". The folder is
    // opened correctly just when the path is turned into a URL as a local file.
    const QString unsaved = tmp_.path() + "/typed #1";
    ASSERT_TRUE(QDir().mkpath(unsaved));
    struct Row
    {
        const char* name;
        const char* edit;
        const char* button;
        QString text;
        QString opened;         // the folder the URL names; empty: nothing opened
        QString box;            // "title|text" of the warning; empty: none
    };
    const Row rows[] = {
        {"snapshot folder with a blank", "editSnapshotPath", "btnOpenSnapshotPath", snaps(), snaps(), ""},
        {"typed, not saved, with # in it", "editRecordPath", "btnOpenRecordPath", unsaved, unsaved, ""},
        {"empty does nothing", "editSnapshotPath", "btnOpenSnapshotPath", "", "", ""},
        {"missing snapshot folder", "editSnapshotPath", "btnOpenSnapshotPath", tmp_.path() + "/gone", "",
         "Snapshot folder unavailable|The configured snapshot folder does not exist."},
        {"missing recording folder", "editRecordPath", "btnOpenRecordPath", tmp_.path() + "/gone", "",
         "Recording folder unavailable|The configured recording folder does not exist."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The catcher outlives the rows, so URLs from an earlier row have to go before the size is
        // checked.
        catcher.urls.clear();
        child<QLineEdit>(dlg, r.edit)->setText(r.text);
        BoxWatcher boxes;
        button(dlg, r.button)->click();
        QCoreApplication::processEvents();
        if (r.opened.isEmpty()) {
            EXPECT_TRUE(catcher.urls.isEmpty());
        } else {
            ASSERT_EQ(catcher.urls.size(), 1);
            EXPECT_EQ(catcher.urls[0].scheme(), "file");
            EXPECT_EQ(catcher.urls[0].toLocalFile(), r.opened);
        }
        // The complete list is compared, so an unexpected extra box fails as well. For the empty
        // path neither a URL nor a warning may appear.
        EXPECT_EQ(boxes.seen.all, r.box.isEmpty() ? QStringList() : QStringList(r.box));
    }
}

// Runs both choosers through cancel and choice, then feeds the dialog the failure results its
// owner would send back. The dialog itself just emits the path: the file for loading is empty and
// is still passed on.
TEST_F(SystemSettingTest, LayoutChoosersEmitTheChosenFile)
{
    SystemSetting dlg(folders(), nullptr, Qt::WindowCloseButtonHint);
    dlg.show();
    QSignalSpy saved(&dlg, &SystemSetting::saveLayout);
    QSignalSpy loaded(&dlg, &SystemSetting::loadLayout);
    const QString existing = tmp_.path() + "/wall.xml";
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    {
        // The answer object must live until the click returns, and the block removes it before the
        // next chooser opens.
        ChooserAnswer cancel("");
        button(dlg, "btnSaveLayout")->click();
        EXPECT_EQ(cancel.title, "Save layout");
        EXPECT_EQ(cancel.filters, QStringList("xml file (*.xml)"));
    }
    {
        ChooserAnswer cancel("");
        button(dlg, "btnLoadLayout")->click();
        EXPECT_EQ(cancel.title, "Load layout");
    }
    EXPECT_EQ(saved.count(), 0) << "a cancelled chooser emits nothing";
    EXPECT_EQ(loaded.count(), 0);
    {
        // The name does not exist yet, which a save chooser accepts. The load chooser below gets
        // the file created above, since it must select something that is there.
        ChooserAnswer pick(tmp_.path() + "/new-wall.xml");
        button(dlg, "btnSaveLayout")->click();
    }
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0][0].toString(), tmp_.path() + "/new-wall.xml");
    {
        ChooserAnswer pick(existing);
        button(dlg, "btnLoadLayout")->click();
    }
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded[0][0].toString(), existing);

    const struct
    {
        const char* name;
        bool save;
        const char* err;
        const char* box;
    } rows[] = {
        {"save failed", true, "Save layout file failed!", "Save layout|Save layout file failed!"},
        {"load failed", false, "Load layout file failed!", "Load layout|Load layout file failed!"},
        {"not a layout", false, "Invalid file format!", "Load layout|Invalid file format!"},
    };
    // The result slots are called directly, with 0 for failure and the text to show. The title of
    // the box comes from the slot: both loading errors appear under "Load layout".
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        BoxWatcher boxes;
        if (r.save)
            dlg.slotSaveLayoutResult(0, r.err);
        else
            dlg.slotLoadLayoutResult(0, r.err);
        EXPECT_EQ(boxes.seen.all, QStringList(r.box));
    }
}

// The combo index and the log's own level are different scales that systemLogLevel translates
// between. An index outside 0 to 3 gives ERROR, including the -1 the dialog stores when no item is
// selected.
TEST_F(SystemSettingTest, LogLevelItemsAreTheLogLevelsOfTheirNames)
{
    const struct
    {
        int index;
        int level;
    } rows[] = {
        {0, LOG_LV_INFO}, {1, LOG_LV_WARN}, {2, LOG_LV_ERROR}, {3, LOG_LV_FATAL},
        {-1, LOG_LV_ERROR}, {4, LOG_LV_ERROR}, {99, LOG_LV_ERROR},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(systemLogLevel(r.index), r.level);
    }
}

TEST_F(SystemSettingTest, Screenshots)
{
    // Picks values that make the pages show something: a named device, an enabled tunnel port
    // field and a record time of 1800 s, which reads 00:30:00.
    SystemSettingValues in = folders();
    in.audioDevice = "USB Mic A";
    in.rtspOverHttp = 1;
    in.recordTime = 1800;
    SystemSetting dlg(in, nullptr, Qt::WindowCloseButtonHint);
    dlg.setStyleSheet(appStyleSheet());
    dlg.show();
    auto* tabs = child<QTabWidget>(dlg, "settingsTabs");
    ASSERT_EQ(tabs->count(), 6);
    QStringList titles;
    for (int i = 0; i < tabs->count(); i++) {
        titles << tabs->tabText(i);
        // The page must be current before the picture is taken. File numbers start at 1, so
        // "General" goes to SystemSetting_1.png and "Diagnostics" to SystemSetting_6.png.
        tabs->setCurrentIndex(i);
        EXPECT_TRUE(saveShot(&dlg, QString("SystemSetting_%1.png").arg(i + 1)));
    }
    EXPECT_EQ(titles, QStringList({"General", "Events", "Network", "Storage", "Workspace", "Diagnostics"}));
}

} // namespace

#include "test_system_setting.moc"
