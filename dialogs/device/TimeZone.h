#pragma once
// The time zones a device can be given: each zone's (key name, display text, rule record)
// turned into the POSIX TZ text a camera takes, the list ordered from west to east, and a
// device's TZ text matched back to its entry.
#include <QByteArray>
#include <QList>
#include <QString>
#include <stdint.h>

class QComboBox;

#define TZI_RECORD_LEN 44               // bytes of the little-endian zone rule record
#define TZ_ROLE_POSIX Qt::UserRole      // item data: the POSIX TZ text
#define TZ_ROLE_BIAS (Qt::UserRole + 1) // item data: the bias in minutes

// One transition rule: the month (0 = none), the week of the month (1..5, 5 = last), the day
// of the week (0 = Sunday) and the wall-clock time before the change.
struct TzTransition
{
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t week = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// A zone's rule: Bias is what to add to local standard time to get UTC, in minutes (UTC+8 is
// -480); the daylight offset is always one hour.
struct TzRecord
{
    int32_t bias = 0;
    int32_t standardBias = 0;
    int32_t daylightBias = 0;
    TzTransition standardDate;          // back to standard time
    TzTransition daylightDate;          // on to daylight time
};

// What one zone of the database gives.
struct TzZone
{
    QByteArray keyName;
    QString display;
    TzRecord record;
};

// The record from its 44 bytes; false when the length is not 44.
bool tzRecordFromBytes(const QByteArray& bytes, TzRecord* record);
// The POSIX TZ text of a zone, e.g. "PacificStandardTime8DaylightTime,M3.2.0/2:0:0,M11.1.0/2:0:0".
QString tzPosixString(const QByteArray& keyName, const TzRecord& record);
// Inserts the zone before the first item of a smaller bias, else at the end: west to east,
// equal biases in the order they were added.
void tzInsertZone(QComboBox* combo, const QString& display, const QString& posix, int bias);
// Makes the first item whose TZ text equals the device's (after "&lt;" / "&gt;" are read back
// as brackets) current; without one, the device's text becomes a new first item. Returns the
// index made current.
int tzSelectDeviceZone(QComboBox* combo, const QString& deviceTz);

// The host's zones, one per Windows zone id of the time-zone database, with this year's rule
// (year given for tests); sorted by key name. Empty when the database has no zones.
QList<TzZone> tzSystemZones(int year);
