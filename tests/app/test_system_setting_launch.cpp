// The main window's settings and About launchers: what they open, what the window takes over
// and applies after "Save settings" (discovery interval, log on and off, log level), that
// Cancel changes nothing, that layout export and import answer the open dialog, and the log
// level the window starts with.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

#include "../dialogs/box_watcher.h"
#include "About.h"
#include "AppStartup.h"
#include "SettingsStore.h"
#include "SystemSetting.h"
#include "client_test_support.h"
#include "onvif_probe.h"
#include "sys_log.h"

namespace {

// Runs act on the first modal dialog of class T that comes up while it lives.
template <class T>
class OnModal
{
public:
    // Create it before opening the dialog: the opening call blocks until the dialog closes, and
    // the zero timer runs act inside the dialog's event loop. If act did not close the dialog,
    // that call would not return.
    explicit OnModal(std::function<void(T*)> act)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, act] {
            auto* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
            // The timer is not stopped, so this test on seen is what limits act to one run.
            if (!dlg || seen)
                return;
            // Set before act is called. act may raise message boxes that run event loops of their
            // own, and a timeout in one of them must find seen already filled.
            seen = dlg;
            // Parent and flags are copied while the dialog is alive, because the tests compare
            // them after the opening call has returned.
            parent = dlg->parentWidget();
            flags = dlg->windowFlags();
            act(dlg);
        });
        m_timer.start(0);
    }
    // Once the dialog is closed the tests use this just as a yes or no and do not follow the
    // pointer.
    T* seen = nullptr;
    QWidget* parent = nullptr;
    Qt::WindowFlags flags;

private:
    QTimer m_timer;
};

template <class T>
T* child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(name);
    EXPECT_TRUE(c) << name;
    return c;
}

// A file that cannot be opened reads as empty text. A log that was not created therefore counts as
// one without the line looked for.
QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the real main window in a sandbox with its log going to a file in the temporary folder. Log
// name, log level and probe interval are process-wide, so they are saved before a test and
// restored after it.
class SystemSettingLaunchTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        // The current values are read before anything here changes them, otherwise TearDown would
        // restore the test's own.
        savedBase_ = logBaseName;
        savedLevel_ = log_get_level();
        savedProbe_ = (int)onvif_get_probe_interval();
        // This is the name without its extension: the log text is read back from client.log in the
        // same folder.
        logBaseName = QFile::encodeName(tmp_.path() + "/client");
        ASSERT_TRUE(QDir().mkpath(tmp_.path() + "/snaps"));
        ASSERT_TRUE(QDir().mkpath(tmp_.path() + "/recs"));
        // Both folders must exist and be stored, or the dialog's save button would answer with a
        // folder warning instead of accepting.
        setSnapshotPath(tmp_.path() + "/snaps");
        setRecordPath(tmp_.path() + "/recs");
    }
    void TearDown() override
    {
        leaveClientSandbox();
        // The log is closed while its name is still the test's, and the old name comes back
        // afterwards.
        log_close();
        logBaseName = savedBase_;
        log_set_level(savedLevel_);
        onvif_set_probe_interval(savedProbe_);
    }
    QString logText() { return readAll(tmp_.path() + "/client.log"); }

    QByteArray savedBase_;
    // GoogleTest calls TearDown even when an assertion has stopped SetUp, so the members need
    // usable values from the start.
    int savedLevel_ = LOG_DEFAULT_LEVEL;
    int savedProbe_ = ONVIF_PROBE_DEFAULT_INTERVAL;
};

TEST_F(SystemSettingLaunchTest, MenuAndButtonOpenTheDialogsForTheWindow)
{
    makeWindow();
    struct Row
    {
        const char* name;
        std::function<void()> open;
        bool about;
    };
    // The menu entries are looked up by their visible text, including the & that marks the
    // shortcut letter. Changing a menu text makes the assertion below fail.
    QAction* settings = nullptr;
    QAction* about = nullptr;
    for (QAction* a : window()->findChildren<QAction*>()) {
        if (a->text() == "&System settings ...")
            settings = a;
        if (a->text() == "About ...")
            about = a;
    }
    ASSERT_TRUE(settings && about);
    const Row rows[] = {
        {"settings entry", [settings] { settings->trigger(); }, false},
        {"settings button", [this] { ui()->btnNavSettings->click(); }, false},
        {"About entry", [about] { about->trigger(); }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QString title;
        if (r.about) {
            // The title is read inside the callback because the dialog may be gone once open()
            // returns. The callback must also press the button that closes it.
            OnModal<About> watch([&title](About* d) {
                title = d->windowTitle();
                d->findChild<QPushButton*>("btnOK")->click();
            });
            r.open();
            EXPECT_EQ(watch.parent, window());
            EXPECT_TRUE(watch.flags & Qt::WindowCloseButtonHint);
            EXPECT_EQ(title, "About Marlune Client");
        } else {
            OnModal<SystemSetting> watch([&title](SystemSetting* d) {
                title = d->windowTitle();
                d->findChild<QPushButton*>("btnCancel")->click();
            });
            r.open();
            EXPECT_EQ(watch.parent, window());
            EXPECT_TRUE(watch.flags & Qt::WindowCloseButtonHint);
            EXPECT_FALSE(watch.flags & Qt::WindowMinimizeButtonHint);
            EXPECT_EQ(title, "System settings");
        }
    }
}

TEST_F(SystemSettingLaunchTest, SavedSettingsAreTakenOverAndApplied)
{
    struct Row
    {
        const char* name;
        int enableLogBefore;
        int enableLogAfter;
        int levelIndex;
        int probe;              // the interval typed into the dialog
        int wantLevel;
        bool logOpen;           // a line at the chosen level lands in the log file
    };
    // The second row leaves the interval at the stored 30 and the others change it. In the last
    // two rows the level is still applied although the log is off, so the level and the switch are
    // checked apart from each other.
    const Row rows[] = {
        {"log turned on at WARNING", 0, 1, 1, 120, LOG_LV_WARN, true},
        {"log stays on, FATAL", 1, 1, 3, 30, LOG_LV_FATAL, true},
        {"log turned off", 1, 0, 0, 45, LOG_LV_INFO, false},
        {"log stays off, ERROR", 0, 0, 2, 15, LOG_LV_ERROR, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Close before removing, so the row starts with no log text left from the one before.
        log_close();
        QFile::remove(tmp_.path() + "/client.log");
        // The store is filled before makeWindow() because the window takes its configuration from
        // there when it is created.
        setEnableLog(r.enableLogBefore);
        setLogLevel(2);
        setProbeInterval(30);
        makeWindow();
        // 77 differs from each interval in the rows. After typing 30, the probe must still say 77;
        // after typing 120, it must say 120.
        onvif_set_probe_interval(77);   // only a changed interval is handed on
        // These two values have no field in this dialog. Taking over the dialog's values as a
        // whole would overwrite them, which 9 and 33 would reveal.
        config().numOfPollWindows = 9;
        config().pollInterval = 33;
        OnModal<SystemSetting> watch([&r](SystemSetting* d) {
            child<QCheckBox>(d, "chkEnableLog")->setChecked(r.enableLogAfter != 0);
            child<QComboBox>(d, "cmbLogLevel")->setCurrentIndex(r.levelIndex);
            child<QSpinBox>(d, "spinProbeInterval")->setValue(r.probe);
            child<QSpinBox>(d, "spinRenewInterval")->setValue(900);
            child<QPushButton>(d, "btnConfirm")->click();
        });
        // Blocks until the callback has pressed "Save settings". On return the window has already
        // taken over and applied the values.
        window()->slotSystemSetting();
        ASSERT_TRUE(watch.seen);

        EXPECT_EQ(config().enableLog, r.enableLogAfter);
        EXPECT_EQ(config().logLevel, r.levelIndex) << "the index is kept";
        EXPECT_EQ(config().probeInterval, r.probe);
        EXPECT_EQ(config().renewInterval, 900);
        EXPECT_EQ(config().numOfPollWindows, 9) << "the poll values are the poll dialog's";
        EXPECT_EQ(config().pollInterval, 33);
        EXPECT_EQ(getLogLevel(), r.levelIndex);
        EXPECT_EQ(log_get_level(), r.wantLevel);
        EXPECT_EQ((int)onvif_get_probe_interval(), r.probe == 30 ? 77 : r.probe);

        // Writing real lines tests the file as well as the level: at WARNING the WARNING line must
        // arrive and the one a level lower must not. With the log off neither may appear.
        log_print_lv(r.wantLevel, "chosen-level line\n");
        if (r.wantLevel > LOG_LV_TRACE)
            log_print_lv(r.wantLevel - 1, "below-level line\n");
        const QString text = logText();
        EXPECT_EQ(text.contains("chosen-level line"), r.logOpen) << text.toStdString();
        EXPECT_FALSE(text.contains("below-level line")) << text.toStdString();
        // The next row needs a window that loads its own stored values.
        destroyWindow();
    }
}

// Edits three controls and cancels, then looks at each place a save would reach: the window's
// configuration, the store, the log level, the probe interval and the log file.
TEST_F(SystemSettingLaunchTest, CancelChangesNothing)
{
    setEnableLog(1);
    setLogLevel(2);
    makeWindow();
    ASSERT_EQ(log_get_level(), LOG_LV_ERROR);
    onvif_set_probe_interval(30);
    OnModal<SystemSetting> watch([](SystemSetting* d) {
        child<QCheckBox>(d, "chkEnableLog")->setChecked(false);
        child<QComboBox>(d, "cmbLogLevel")->setCurrentIndex(0);
        child<QSpinBox>(d, "spinProbeInterval")->setValue(500);
        child<QPushButton>(d, "btnCancel")->click();
    });
    window()->slotSystemSetting();
    ASSERT_TRUE(watch.seen);
    EXPECT_EQ(config().enableLog, 1);
    EXPECT_EQ(config().logLevel, 2);
    EXPECT_EQ(config().probeInterval, 30);
    EXPECT_EQ(getProbeInterval(), 30);
    EXPECT_EQ(getEnableLog(), 1);
    EXPECT_EQ(log_get_level(), LOG_LV_ERROR);
    EXPECT_EQ(onvif_get_probe_interval(), 30u);
    // The level alone would not show whether the file was closed by the unticked switch, so a line
    // is written and read back.
    log_print_lv(LOG_LV_ERROR, "still logging\n");
    EXPECT_TRUE(logText().contains("still logging"));
}

TEST_F(SystemSettingLaunchTest, StartupLogLevelFollowsTheItemNames)
{
    const struct
    {
        const char* item;
        int index;
        int level;
    } rows[] = {
        {"INFO", 0, LOG_LV_INFO}, {"WARNING", 1, LOG_LV_WARN}, {"ERROR", 2, LOG_LV_ERROR},
        {"FATAL", 3, LOG_LV_FATAL}, {"outside the items", 9, LOG_LV_ERROR},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.item);
        // TRACE is none of the expected levels, so a window that failed to set the level could not
        // pass with a value left over from the previous row.
        log_set_level(LOG_LV_TRACE);
        setEnableLog(1);
        setLogLevel(r.index);
        makeWindow();
        EXPECT_EQ(log_get_level(), r.level);
        destroyWindow();
    }
    // The stored default (2, "ERROR") writes no INFO line.
    setEnableLog(1);
    // With the key gone the window has to fall back on the default for the level.
    QSettings().remove("logLevel");
    makeWindow();
    log_print_lv(LOG_LV_INFO, "an info line\n");
    log_print_lv(LOG_LV_ERROR, "an error line\n");
    const QString text = logText();
    EXPECT_FALSE(text.contains("an info line")) << text.toStdString();
    EXPECT_TRUE(text.contains("an error line")) << text.toStdString();
}

// Emits the dialog's layout signals directly, without the file choosers, and lets the window do
// the reading and writing and send its result back to the dialog.
TEST_F(SystemSettingLaunchTest, LayoutFilesAnswerTheOpenDialog)
{
    makeWindow();
    const QString notLayout = tmp_.path() + "/not-a-layout.xml";
    {
        QFile f(notLayout);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Well-formed XML with a different root element, so it is the content that is refused. The
        // missing file gives the other message.
        f.write("<Wall/>");
    }
    const QString exported = tmp_.path() + "/exported.xml";
    // Works alongside the OnModal below: the boxes come up inside the emits, while OnModal pays no
    // attention to them because seen is already set.
    BoxWatcher boxes;
    OnModal<SystemSetting> watch([&](SystemSetting* d) {
        emit d->loadLayout(tmp_.path() + "/missing.xml");
        emit d->loadLayout(notLayout);
        emit d->saveLayout(tmp_.path() + "/no-such-folder/wall.xml");
        emit d->saveLayout(exported);
        d->findChild<QPushButton*>("btnCancel")->click();
    });
    window()->slotSystemSetting();
    ASSERT_TRUE(watch.seen);
    // Three boxes for four requests, in the order of the emits. The successful export is proved by
    // the file's content instead.
    EXPECT_EQ(boxes.seen.all, QStringList({"Load layout|Load layout file failed!", "Load layout|Invalid file format!",
                                           "Save layout|Save layout file failed!"}));
    EXPECT_TRUE(readAll(exported).contains("<Layout")) << "a successful export shows nothing";

    // Closed, the dialog no longer answers.
    emit window()->loadLayoutResult(0, "Load layout file failed!");
    // Gives a box that might still be queued the chance to appear before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.seen.count, 3);
}

TEST_F(SystemSettingLaunchTest, AboutShowsProductVersionAndHelpLink)
{
    About dlg(nullptr, Qt::WindowCloseButtonHint);
    QFile css(QStringLiteral(MARLUNE_SOURCE_DIR "/Resources/MarluneClient.css"));
    ASSERT_TRUE(css.open(QIODevice::ReadOnly));
    dlg.setStyleSheet(QString::fromUtf8(css.readAll()));
    dlg.show();
    auto* version = child<QLabel>(&dlg, "labVersion");
    // The escapes are the UTF-8 bytes of an en dash, so the literal has to go through fromUtf8 to
    // match the label.
    EXPECT_EQ(version->text(), QString::fromUtf8("Marlune Client \xE2\x80\x93 Video Management Software V13.0.0"));
    auto* link = child<QLabel>(&dlg, "labHomepage");
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains("<a href=\"https://help.marlune.example/client/\">"));
    EXPECT_TRUE(link->text().contains("color:#aa55ff;\">https://help.marlune.example/client/</span>"));
    EXPECT_EQ(dlg.windowTitle(), "About Marlune Client");
    EXPECT_TRUE(saveShot(&dlg, "About.png"));

    // Sent straight to the dialog, where a plain QDialog would close. The OK button, which is also
    // the default for Enter, is then shown to close it.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &esc);
    EXPECT_TRUE(dlg.isVisible()) << "Escape does not close it";
    auto* ok = child<QPushButton>(&dlg, "btnOK");
    EXPECT_TRUE(ok->isDefault());
    ok->click();
    EXPECT_FALSE(dlg.isVisible());
}

} // namespace
