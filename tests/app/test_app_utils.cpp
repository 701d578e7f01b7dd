/*
 * Checks the display names of event and action types, and the file names built from a base, a
 * moment and a suffix. Most file name tests pass the moment in, so the expected text is exact; the
 * last one uses the real clock and can check only the form.
 */
#include "AppUtils.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace {

// One number is looked up in both name lists, and a number outside them, negative or too large,
// must give an empty string.
TEST(AppUtils, TypeNames)
{
    struct Row { int type; const char* event; const char* action; };
    const Row rows[] = {
        {0, "All events", "Goto preset"},
        {1, "Motion detect", "Call external program"},
        {2, "", ""},
        {-1, "", ""},
        {1000, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(getEventTypeNames(r.type), QString::fromLatin1(r.event));
        EXPECT_EQ(getActionTypeNames(r.type), QString::fromLatin1(r.action));
    }
}

// Built in the machine's own time zone, so the expected names hold wherever the tests run.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Each part is padded to full width: 7:08:09 and 45 ms becomes 070809045. An empty base still
// leaves the leading underscore.
TEST(AppUtils, TimestampFileNameFromInjectedClock)
{
    struct Row { const char* name; QString base; QString suffix; QDateTime now; const char* want; };
    const Row rows[] = {
        {"snapshot", "cam1", ".jpg", local(2026, 3, 5, 7, 8, 9, 45), "cam1_20260305_070809045.jpg"},
        {"recording", "192.168.1.10_8000", ".avi", local(2026, 12, 31, 23, 59, 59, 999),
         "192.168.1.10_8000_20261231_235959999.avi"},
        {"midnight", "c", ".jpg", local(2027, 1, 1, 0, 0, 0, 0), "c_20270101_000000000.jpg"},
        {"empty base", "", ".jpg", local(2026, 3, 5, 7, 8, 9, 45), "_20260305_070809045.jpg"},
        {"empty suffix", "cam1", "", local(2026, 3, 5, 7, 8, 9, 45), "cam1_20260305_070809045"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(getTimestampFileName(r.base, r.suffix, r.now), QString::fromLatin1(r.want));
    }
}

// The same instant given in UTC must be turned back to local time before it is formatted.
TEST(AppUtils, TimestampUsesLocalTimeOfAnyGivenMoment)
{
    QDateTime when = local(2026, 3, 5, 7, 8, 9, 45);
    QDateTime utc = when.toUTC();
    EXPECT_EQ(getTimestampFileName("cam1", ".jpg", utc), "cam1_20260305_070809045.jpg");
    EXPECT_EQ(getTimestampFileName("cam1", ".jpg", when), getTimestampFileName("cam1", ".jpg", when))
        << "same millisecond, same name";
}

TEST(AppUtils, TimestampFromTheRealClockHasTheFixedForm)
{
    QString name = getTimestampFileName("cam", ".jpg");
    EXPECT_TRUE(QRegularExpression("^cam_\\d{8}_\\d{9}\\.jpg$").match(name).hasMatch())
        << name.toStdString();
}

}  // namespace
