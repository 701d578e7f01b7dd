#pragma once
// What main() prepares before the main window exists: the application-wide style sheet, the
// single-instance lock, the box a second instance shows, and the log file's base name.
#include <QByteArray>
#include <QString>

class QApplication;
class QMessageBox;

#define APP_STYLE_SHEET "MarluneClient.css"     // beside the executable
#define APP_LOCK_FILE "marlunevms.lock.lock"    // in the user's runtime folder
#define APP_LOCK_WAIT_MS 100
#define APP_LOG_NAME "marlunevms"               // in the application's data folder
#define APP_PRIVATE_DIR_MODE 0700               // the data folder, and folders made for it
#define APP_BOX_MIN_WIDTH 420
// Test hook: when set to a number of ms, the "already running" box closes itself that long
// after it is shown, so a test can run a second instance without a person at the screen.
#define APP_TEST_AUTOCLOSE_ENV "MARLUNE_TEST_AUTOCLOSE_MS"
// The file this names gets one line saying whether the box is on screen: written once the box's
// event loop runs, and again when the box closes itself.
#define APP_TEST_REPORT_ENV "MARLUNE_TEST_REPORT"

// Base name of the log file (UTF-8); the log facility appends ".log". Empty until
// initLogBaseName ran.
extern QByteArray logBaseName;

// Reads the style sheet beside the executable as Latin-1 and applies it; a missing file
// applies an empty sheet.
void loadStyleSheet(QApplication& app);
// The style sheet text as loadStyleSheet reads it from path.
QString readStyleSheet(const QString& path);
// Sets logBaseName inside the application's data folder (created when missing). Needs the
// organisation and application names set.
void initLogBaseName();
// The user's own folder for the lock: XDG_RUNTIME_DIR when it is a private folder of the
// user, else a 0700 folder "marlune-<uid>" in the temporary folder (or, when another user
// holds that name, in the data folder). Empty when none can be made.
QString appLockDir();
// Full path of the single-instance lock file; empty when there is no private folder.
QString appLockFilePath();
// The information box of a second instance: no parent, rich text, minimum width 420.
QMessageBox* createAlreadyRunningBox();
// Shows the box and runs the application's event loop until the box is closed or the
// application is told to quit; honours APP_TEST_AUTOCLOSE_ENV and APP_TEST_REPORT_ENV.
void runAlreadyRunningBox(QMessageBox* box);
