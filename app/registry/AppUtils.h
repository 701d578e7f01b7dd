#pragma once
// Display names of event-action rule types and the time-stamped names of snapshot and
// recording files.
#include <QDateTime>
#include <QString>

// Event types of a rule: 0 all events, 1 motion detection; others give an empty name.
QString getEventTypeNames(int type);
// Action types of a rule: 0 go to a PTZ preset, 1 start an external program.
QString getActionTypeNames(int type);

// base + "_" + YYYYMMDD_hhmmsszzz of the local time now + suffix.
QString getTimestampFileName(const QString& base, const QString& suffix);
// The same from a given moment; its local date and time are used.
QString getTimestampFileName(const QString& base, const QString& suffix, const QDateTime& now);

class QWidget;

// Every file dialog of the client goes through these, so tests can answer them.
// "*" matches every file; "*.*" would hide the files without an extension on this system.
#define APP_ALL_FILES_FILTER "All Files (*)"
typedef QString (*AppFileDialogFn)(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter);
QString appGetOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString appGetSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
// Null restores the real dialogs.
void appSetFileDialogs(AppFileDialogFn open, AppFileDialogFn save);
