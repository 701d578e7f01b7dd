/*
 * Builds the list of time zones offered for a device and turns each one into POSIX TZ text. The
 * host's database is reduced to one entry per Windows zone id, each with a bias and, where
 * daylight time applies that year, two transition rules. Those records become TZ text, which is
 * stored in a combo box next to the bias that orders it. A device's own text is later matched
 * against the stored texts by exact comparison, so a change in formatting also changes which
 * entries match.
 */
#include "TimeZone.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QTimeZone>
#include <QtEndian>
#include <algorithm>
#include <stdlib.h>

#define TZ_LAST_WEEK 5
#define TZ_DATABASE_DIR "/usr/share/zoneinfo"
#define TZ_DAYS_PER_WEEK 7

// Reads eight consecutive 16-bit little-endian values, 16 bytes in all; the caller guarantees that
// they are there.
static TzTransition transitionFrom(const uchar* p)
{
    TzTransition t;
    t.year = qFromLittleEndian<uint16_t>(p);
    t.month = qFromLittleEndian<uint16_t>(p + 2);
    t.dayOfWeek = qFromLittleEndian<uint16_t>(p + 4);
    t.week = qFromLittleEndian<uint16_t>(p + 6);
    t.hour = qFromLittleEndian<uint16_t>(p + 8);
    t.minute = qFromLittleEndian<uint16_t>(p + 10);
    t.second = qFromLittleEndian<uint16_t>(p + 12);
    t.milliseconds = qFromLittleEndian<uint16_t>(p + 14);
    return t;
}

bool tzRecordFromBytes(const QByteArray& bytes, TzRecord* record)
{
    // Three 4-byte biases and two 16-byte transitions make 12 + 32 = 44 bytes. This check keeps
    // every read below inside the buffer, and on a mismatch the record is left untouched.
    if (bytes.size() != TZI_RECORD_LEN)
        return false;
    const uchar* p = reinterpret_cast<const uchar*>(bytes.constData());
    record->bias = qFromLittleEndian<int32_t>(p);
    record->standardBias = qFromLittleEndian<int32_t>(p + 4);
    record->daylightBias = qFromLittleEndian<int32_t>(p + 8);
    // The standard transition comes first in the record, at byte 12, and the daylight one follows
    // at 28.
    record->standardDate = transitionFrom(p + 12);
    record->daylightDate = transitionFrom(p + 28);
    return true;
}

static void appendRule(QString* out, const char* lead, const TzTransition& t)
{
    if (t.month || t.week)
        *out += QStringLiteral("%1M%2.%3.%4").arg(QLatin1String(lead)).arg(t.month).arg(t.week).arg(t.dayOfWeek);
    if (t.hour || t.minute || t.second)
        *out += QStringLiteral("/%1:%2:%3").arg(t.hour).arg(t.minute).arg(t.second);
}

// Only letters, digits and hyphens of the key name survive, and a name with a digit is put in
// angle brackets so that its digits cannot be read as the offset. "India Standard Time" with bias
// -330 gives "IndiaStandardTime-5:30".
QString tzPosixString(const QByteArray& keyName, const TzRecord& record)
{
    QString name;
    bool digits = false;
    for (char c : keyName) {
        if (c == '\0')
            break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
            name += QLatin1Char(c);
        } else if (c >= '0' && c <= '9') {
            name += QLatin1Char(c);
            digits = true;
        }
    }
    QString out = digits ? QStringLiteral("<%1>").arg(name) : name;
    // Division truncates toward zero, so -330 gives -5 hours and 30 minutes. For -30 the hours are
    // 0 and the sign is added separately, giving "-0:30".
    const int hours = record.bias / 60;
    const int minutes = abs(record.bias - hours * 60);
    // Less than an hour east of UTC: the hours are 0, so the sign goes in front of them.
    if (record.bias < 0 && hours == 0)
        out += QLatin1Char('-');
    out += QString::number(hours);
    if (minutes)
        out += QStringLiteral(":%1").arg(minutes);
    appendRule(&out, "DaylightTime,", record.daylightDate);
    appendRule(&out, ",", record.standardDate);
    return out;
}

void tzInsertZone(QComboBox* combo, const QString& display, const QString& posix, int bias)
{
    for (int i = 0; i < combo->count(); i++) {
        // The scan relies on the list already being in descending order of bias. With 480 and 0
        // present, 300 goes before 0; the strict comparison puts an equal bias after the existing
        // ones.
        if (combo->itemData(i, TZ_ROLE_BIAS).toInt() < bias) {
            combo->insertItem(i, display, posix);
            combo->setItemData(i, qint64(bias), TZ_ROLE_BIAS);
            return;
        }
    }
    combo->addItem(display, posix);
    combo->setItemData(combo->count() - 1, qint64(bias), TZ_ROLE_BIAS);
}

int tzSelectDeviceZone(QComboBox* combo, const QString& deviceTz)
{
    QString tz = deviceTz;
    tz.replace(QLatin1String("&lt;"), QLatin1String("<"));
    tz.replace(QLatin1String("&gt;"), QLatin1String(">"));
    for (int i = 0; i < combo->count(); i++) {
        if (combo->itemData(i, TZ_ROLE_POSIX).toString() == tz) {
            combo->setCurrentIndex(i);
            return i;
        }
    }
    // This entry has no bias stored, and a missing one reads as 0 in tzInsertZone(), so the zones
    // must be inserted before a device's text is.
    combo->insertItem(0, tz, tz);
    combo->setCurrentIndex(0);
    return 0;
}

// ---- the host's database ----

// The rule of one transition: its local wall-clock time just before the change.
static TzTransition ruleOf(const QDateTime& atUtc, int offsetBefore)
{
    // The offset in force before the change gives the wall-clock time a rule is written in. A
    // change at 07:00 UTC on 10 March 2024 with -18000 seconds before it is 02:00 on a Sunday.
    const QDateTime local = atUtc.toOffsetFromUtc(offsetBefore);
    const QDate d = local.date();
    const QTime t = local.time();
    TzTransition r;
    r.month = uint16_t(d.month());
    r.dayOfWeek = uint16_t(d.dayOfWeek() % TZ_DAYS_PER_WEEK);     // Sunday 7 -> 0
    // A day with no same weekday after it in the month counts as the last week. In a 31-day month
    // the 25th gives 5, the 24th gives 23 / 7 + 1 = 4 and the 10th gives 2.
    r.week = uint16_t(d.day() + TZ_DAYS_PER_WEEK > d.daysInMonth() ? TZ_LAST_WEEK
                                                                   : (d.day() - 1) / TZ_DAYS_PER_WEEK + 1);
    r.hour = uint16_t(t.hour());
    r.minute = uint16_t(t.minute());
    r.second = uint16_t(t.second());
    return r;
}

static QString displayOf(const QByteArray& windowsId, int bias)
{
    // The bias counts the opposite way from the usual UTC notation: -330 is shown as "(UTC+05:30)"
    // and 480 as "(UTC-08:00)".
    const int east = -bias;
    const QChar sign = east < 0 ? QLatin1Char('-') : QLatin1Char('+');
    return QStringLiteral("(UTC%1%2:%3) %4")
        .arg(sign)
        .arg(abs(east) / 60, 2, 10, QLatin1Char('0'))
        .arg(abs(east) % 60, 2, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(windowsId));
}

QList<TzZone> tzSystemZones(int year)
{
    // Qt's table of Windows ids knows some zones only by their older names (Asia/Calcutta),
    // which the zone list leaves out but the database keeps as links: take both.
    QList<QByteArray> names = QTimeZone::availableTimeZoneIds();
    QDirIterator it(QStringLiteral(TZ_DATABASE_DIR), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString rel = QDir(QStringLiteral(TZ_DATABASE_DIR)).relativeFilePath(it.next());
        // Files with a dot in their path are tables rather than zones.
        if (!rel.contains(QLatin1Char('.')))
            names.append(rel.toLatin1());
    }
    QSet<QByteArray> seen;
    for (const QByteArray& iana : names) {
        const QByteArray win = QTimeZone::ianaIdToWindowsId(iana);
        if (!win.isEmpty())
            seen.insert(win);
    }
    QList<QByteArray> ids(seen.begin(), seen.end());
    // The set has no defined order; sorting makes the result, and with it the order of zones with
    // equal bias, the same on each run.
    std::sort(ids.begin(), ids.end());

    const QDateTime from(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime to(QDate(year + 1, 1, 1), QTime(0, 0), Qt::UTC);
    QList<TzZone> zones;
    for (const QByteArray& win : ids) {
        const QTimeZone tz(QTimeZone::windowsIdToDefaultIanaId(win));
        if (!tz.isValid())
            continue;
        TzZone z;
        z.keyName = win;
        // Seconds east of UTC become minutes to add to local time: 28800 gives -480.
        z.record.bias = -tz.standardTimeOffset(from) / 60;
        const QTimeZone::OffsetDataList changes = tz.transitions(from, to);
        bool daylight = false;
        for (const QTimeZone::OffsetData& c : changes)
            daylight = daylight || c.daylightTimeOffset > 0;
        // Transitions without any daylight offset only move the standard time, so such a zone
        // keeps an empty rule.
        if (daylight) {
            for (const QTimeZone::OffsetData& c : changes) {
                const int before = tz.offsetFromUtc(c.atUtc.addSecs(-1));
                // The first change of each kind in the year is kept; a month of 0 means that none
                // has been stored yet.
                if (c.daylightTimeOffset > 0 && !z.record.daylightDate.month)
                    z.record.daylightDate = ruleOf(c.atUtc, before);
                else if (c.daylightTimeOffset == 0 && !z.record.standardDate.month)
                    z.record.standardDate = ruleOf(c.atUtc, before);
            }
        }
        z.display = displayOf(win, z.record.bias);
        zones.append(z);
    }
    return zones;
}
