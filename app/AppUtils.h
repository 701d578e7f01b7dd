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
