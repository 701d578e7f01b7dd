// Time zones as a camera takes them: the POSIX text of a zone rule, the west-to-east list and
// matching a device's text back, first from hand-made records, then from the host's database.
#include "TimeZone.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QtEndian>

#include "../app/app_instance.h"

namespace {

// Packs plain ints into a transition in the order month, week, day of week, then time; the year is
// not set here. Week counts from 1 and 5 stands for the last one, day 0 is Sunday: rule(3, 2, 0,
// 2) is the second Sunday of March at 02:00, written M3.2.0/2:0:0.
TzTransition rule(int month, int week, int dow, int h, int m = 0, int s = 0)
{
    TzTransition t;
    t.month = uint16_t(month);
    t.week = uint16_t(week);
    t.dayOfWeek = uint16_t(dow);
    t.hour = uint16_t(h);
    t.minute = uint16_t(m);
    t.second = uint16_t(s);
    return t;
}

// The bias is in minutes west of UTC, so zones east of it are negative. The daylight date comes
// before the standard one, in the order of the POSIX text; with both left out the text is expected
// to end after the offset.
TzRecord record(int bias, TzTransition daylight = {}, TzTransition standard = {})
{
    TzRecord r;
    r.bias = bias;
    r.daylightDate = daylight;
    r.standardDate = standard;
    return r;
}

struct PosixRow
{
    const char* key;
    TzRecord rec;
    const char* want;
};

TEST(TimeZones, PosixTextOfHandMadeRecords)
{
    const TzTransition us_on = rule(3, 2, 0, 2), us_off = rule(11, 1, 0, 2);
    // The offset keeps the sign of the bias and shows minutes only when there are some: -345 is 5
    // * 60 + 45, so -5:45. Spaces, dots, brackets and a plus sign drop out of the name, and a name
    // with digits in it goes between angle brackets.
    const PosixRow rows[] = {
        {"China Standard Time", record(-480), "ChinaStandardTime-8"},
        {"Pacific Standard Time", record(480, us_on, us_off),
         "PacificStandardTime8DaylightTime,M3.2.0/2:0:0,M11.1.0/2:0:0"},
        {"India Standard Time", record(-330), "IndiaStandardTime-5:30"},
        {"Nepal Standard Time", record(-345), "NepalStandardTime-5:45"},
        {"Newfoundland Standard Time", record(210, us_on, us_off),
         "NewfoundlandStandardTime3:30DaylightTime,M3.2.0/2:0:0,M11.1.0/2:0:0"},
        {"UTC-02", record(120), "<UTC-02>2"},
        {"UTC+12", record(-720), "<UTC12>-12"},
        {"UTC", record(0), "UTC0"},
        {"W. Europe (Std.) Time", record(-60, rule(3, 5, 0, 2), rule(10, 5, 0, 3)),
         "WEuropeStdTime-1DaylightTime,M3.5.0/2:0:0,M10.5.0/3:0:0"},
        // Midnight changes carry no time; a time alone is still written.
        {"Mid", record(60, rule(4, 1, 6, 0), rule(9, 5, 6, 0, 30, 15)), "Mid1DaylightTime,M4.1.6,M9.5.6/0:30:15"},
        // Half an hour east: the hours are 0, the sign must stay.
        {"Half East", record(-30), "HalfEast-0:30"},
        {"Half West", record(30), "HalfWest0:30"},
    };
    for (const PosixRow& r : rows)
        EXPECT_EQ(QString::fromLatin1(r.want), tzPosixString(QByteArray(r.key), r.rec)) << r.key;
}

// Neither helper checks bounds: the caller keeps the offset plus 2 or 4 bytes inside the array.
void put16(QByteArray& b, int at, uint16_t v) { qToLittleEndian<uint16_t>(v, b.data() + at); }
void put32(QByteArray& b, int at, int32_t v) { qToLittleEndian<int32_t>(v, b.data() + at); }

TEST(TimeZones, RecordFromItsBytes)
{
    // Three 32-bit numbers at 0, 4 and 8 are followed by two 16-byte dates at 12 and 28. Starting
    // from zeros leaves each field not written below at 0, such as minutes and seconds.
    QByteArray b(TZI_RECORD_LEN, '\0');
    put32(b, 0, 480);
    put32(b, 4, 0);
    // Daylight time is one hour ahead. The text shows no second offset for it, since POSIX assumes
    // that hour when none follows the daylight name.
    put32(b, 8, -60);
    put16(b, 12, 0);        // standard: year
    put16(b, 14, 11);       // month
    put16(b, 16, 0);        // day of week
    put16(b, 18, 1);        // week
    put16(b, 20, 2);        // hour
    // The daylight date repeats the standard one's layout from byte 28: month at +2, week at +6,
    // hour at +8. The day of week at +4 stays 0, Sunday.
    put16(b, 28 + 2, 3);
    put16(b, 28 + 6, 2);
    put16(b, 28 + 8, 2);
    TzRecord r;
    ASSERT_TRUE(tzRecordFromBytes(b, &r));
    EXPECT_EQ(QStringLiteral("PacificStandardTime8DaylightTime,M3.2.0/2:0:0,M11.1.0/2:0:0"),
              tzPosixString("Pacific Standard Time", r));
    // The length must match exactly: one byte short and one byte over are both refused.
    EXPECT_FALSE(tzRecordFromBytes(b.left(43), &r));
    EXPECT_FALSE(tzRecordFromBytes(b + 'x', &r));
}

QStringList texts(const QComboBox& c)
{
    QStringList out;
    for (int i = 0; i < c.count(); i++)
        out << c.itemText(i);
    return out;
}

// A QComboBox needs the application object to exist first, which the plain tests above do not.
class TimeZoneList : public ::testing::Test
{
protected:
    void SetUp() override { testApplication(); }
};

TEST_F(TimeZoneList, WestToEastEqualBiasesInArrivalOrder)
{
    QComboBox c;
    // The visible text and the POSIX text differ for most items, so a mix-up of the two would
    // show. Larger biases lie further west and come first; D480 ties with B480 and lands behind
    // it, at index 2.
    tzInsertZone(&c, "A0", "A0", 0);
    tzInsertZone(&c, "B480", "B8", 480);
    tzInsertZone(&c, "C-480", "C-8", -480);
    tzInsertZone(&c, "D480", "D8", 480);
    tzInsertZone(&c, "E0", "E0", 0);
    tzInsertZone(&c, "F720", "F12", 720);
    EXPECT_EQ(QStringList({"F720", "B480", "D480", "A0", "E0", "C-480"}), texts(c));
    // The data must travel with its item, as later inserts shift the rows.
    EXPECT_EQ(QStringLiteral("D8"), c.itemData(2, TZ_ROLE_POSIX).toString());
    EXPECT_EQ(480, c.itemData(2, TZ_ROLE_BIAS).toInt());
}

TEST_F(TimeZoneList, DeviceTextMatchedExactlyOrPutOnTop)
{
    struct Row
    {
        const char* device;
        int wantIndex;
        const char* wantTop;        // first item's text afterwards
    } rows[] = {
        {"ChinaStandardTime-8", 2, "West"},
        {"&lt;UTC-02&gt;2", 1, "West"},             // read back as brackets
        {"<UTC-02>2", 1, "West"},
        {"chinastandardtime-8", 0, "chinastandardtime-8"},   // case differs: no match
        {"CST-8", 0, "CST-8"},
        {"ChinaStandardTime-8 ", 0, "ChinaStandardTime-8 "},
    };
    for (const Row& r : rows) {
        // A fresh list for each row, because an unmatched text adds an item. Biases 300, 120 and
        // -480 put West, Two and China at 0, 1 and 2.
        QComboBox c;
        tzInsertZone(&c, "West", "W5", 300);
        tzInsertZone(&c, "Two", "<UTC-02>2", 120);
        tzInsertZone(&c, "China", "ChinaStandardTime-8", -480);
        EXPECT_EQ(r.wantIndex, tzSelectDeviceZone(&c, QString::fromLatin1(r.device))) << r.device;
        EXPECT_EQ(r.wantIndex, c.currentIndex()) << r.device;
        EXPECT_EQ(QString::fromLatin1(r.wantTop), c.itemText(0)) << r.device;
        // No row names West's own W5, so index 0 here means no match: the device's text became a
        // fourth item, serving as both label and POSIX text, with no bias known for it.
        if (r.wantIndex == 0) {
            EXPECT_EQ(4, c.count());
            EXPECT_EQ(c.itemText(0), c.itemData(0, TZ_ROLE_POSIX).toString());
            EXPECT_FALSE(c.itemData(0, TZ_ROLE_BIAS).isValid());
        }
    }
}

// The same rules from the host's database (tzdata through QTimeZone).
TEST_F(TimeZoneList, HostDatabaseZones)
{
    // Daylight dates are taken for one fixed year, so the expected texts do not depend on the day
    // the test runs.
    const QList<TzZone> zones = tzSystemZones(2025);
    ASSERT_GT(zones.size(), 100);
    QHash<QByteArray, QString> posix;
    for (const TzZone& z : zones)
        posix.insert(z.keyName, tzPosixString(z.keyName, z.record));
    // In the AUS row daylight time starts in October and ends in April; the start still comes
    // first in the text.
    const struct
    {
        const char* key;
        const char* want;
    } rows[] = {
        {"China Standard Time", "ChinaStandardTime-8"},
        {"Pacific Standard Time", "PacificStandardTime8DaylightTime,M3.2.0/2:0:0,M11.1.0/2:0:0"},
        {"India Standard Time", "IndiaStandardTime-5:30"},
        {"Nepal Standard Time", "NepalStandardTime-5:45"},
        {"Newfoundland Standard Time", "NewfoundlandStandardTime3:30DaylightTime,M3.2.0/2:0:0,M11.1.0/2:0:0"},
        {"UTC-02", "<UTC-02>2"},
        {"UTC+12", "<UTC12>-12"},
        {"W. Europe Standard Time", "WEuropeStandardTime-1DaylightTime,M3.5.0/2:0:0,M10.5.0/3:0:0"},
        {"AUS Eastern Standard Time", "AUSEasternStandardTime-10DaylightTime,M10.1.0/2:0:0,M4.1.0/3:0:0"},
    };
    for (const auto& r : rows) {
        // A missing key would otherwise show up only as an empty text in the comparison below.
        ASSERT_TRUE(posix.contains(r.key)) << r.key;
        EXPECT_EQ(QString::fromLatin1(r.want), posix.value(r.key)) << r.key;
    }

    QComboBox c;
    for (const TzZone& z : zones)
        tzInsertZone(&c, z.display, tzPosixString(z.keyName, z.record), z.record.bias);
    EXPECT_EQ(720, c.itemData(0, TZ_ROLE_BIAS).toInt());        // UTC-12 first
    EXPECT_EQ(QStringLiteral("(UTC-12:00) Dateline Standard Time"), c.itemText(0));
    // Equal neighbours are allowed, since many zones share a bias; only a step back to the west
    // fails.
    for (int i = 1; i < c.count(); i++)
        ASSERT_GE(c.itemData(i - 1, TZ_ROLE_BIAS).toInt(), c.itemData(i, TZ_ROLE_BIAS).toInt()) << i;
    // If no item holds this text, findData gives -1 and itemText(-1) is empty, so the comparison
    // fails.
    EXPECT_EQ(QStringLiteral("(UTC+05:45) Nepal Standard Time"),
              c.itemText(c.findData(QStringLiteral("NepalStandardTime-5:45"), TZ_ROLE_POSIX)));
}

} // namespace
