// The common value readers: booleans, numbers, date-times, durations, lists, ranges,
// vectors, token lists, device types and SOAP faults from real devices.
#include "onvif_parse_common.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <unistd.h>

#include "fixture_file.h"
#include "locale_fixture.h"
#include "xml_doc.h"
#include "missing_peer.h"

namespace {

// Feeds literal texts, small XML trees and captured SOAP answers to the onvif_parse readers and
// compares what they store. The scalar readers are driven by the kValues table: the parameterised
// suite runs once per row, and the row's Kind picks the reader to call. Element and fault readers
// get a node from an Xml object built in the test. Two tests change process-wide state, the TZ
// variable and the C locale, and put it back before they end, since other tests depend on it.
// local_time computes the expected value of zone-less texts, so those rows hold in whatever zone
// the run uses.
time_t local_time(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm;
    // struct tm may have members beyond those set below; zeroing keeps stack garbage out of what
    // mktime is given.
    memset(&tm, 0, sizeof(tm));
    // struct tm counts years from 1900 and months from 0, so March 2024 becomes tm_year 124 and
    // tm_mon 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // With -1, mktime works out from the zone's rules whether summer time applies. A fixed 0 would
    // put dates that fall in summer time an hour off.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Seconds since the epoch: midnight UTC of that day is 1709251200, and 10:20:30 adds 37230. The
// rows with an offset derive their expected value from this one.
const int64_t T_2024_03_01_102030Z = 1709288430;
// A marker, not a time: Reads puts the result of local_time in its place. The value is a negative
// power of two, so it passes through the double column unchanged and the comparison with == is
// exact.
const int64_t LOCAL = INT64_MIN;        // want: 2024-03-01 10:20:30 in local time

enum Kind { BOOL, INT, FLOAT, DATETIME, DURATION, PTSECONDS };

// One text and what its reader must make of it. The text may be null, which is why it is a plain
// pointer and not a std::string.
struct ValueRow
{
    const char* what;
    Kind kind;
    const char* text;
    // The reader's expected return value. The other kinds have readers that return the value
    // itself, so Reads does not look at this column for them.
    int ok;                 // for DATETIME and DURATION
    // A double holds the whole 32-bit integer range and these epoch seconds exactly, so one column
    // serves all kinds and each case casts it back to its own type.
    double want;
};

// An offset is subtracted to reach UTC: +01:00 takes 3600 seconds off, while -05:30 adds 5 * 3600
// + 30 * 60 = 19800. Ten past midnight at +00:30 is 23:40 UTC on the day before, which is
// 1709250000. Durations add up in the same way: P1DT2H3M4S is 86400 + 7200 + 180 + 4 = 93784. M
// means months before the T and minutes after it. Values too large for 32 bits end at the nearest
// limit instead of wrapping.
const ValueRow kValues[] = {
    // booleans: XML Schema's "true" and "1", blanks and case ignored
    {"bool true", BOOL, "true", 1, 1},
    {"bool TRUE", BOOL, "TRUE", 1, 1},
    {"bool padded", BOOL, " TRUE \n", 1, 1},
    {"bool 1", BOOL, "1", 1, 1},
    {"bool false", BOOL, "false", 1, 0},
    {"bool 0", BOOL, "0", 1, 0},
    {"bool yes", BOOL, "yes", 1, 0},
    {"bool truex", BOOL, "truex", 1, 0},
    {"bool 10", BOOL, "10", 1, 0},
    {"bool empty", BOOL, "", 1, 0},
    {"bool NULL", BOOL, nullptr, 1, 0},
    // integers
    {"int plain", INT, "42", 1, 42},
    {"int blanks and sign", INT, "  -17", 1, -17},
    {"int plus sign", INT, "+8", 1, 8},
    {"int stops at junk", INT, "12ab", 1, 12},
    {"int fraction kept whole", INT, "75.9", 1, 75},
    {"int no digits", INT, "abc", 1, 0},
    {"int saturates high", INT, "99999999999999999999", 1, 2147483647},
    {"int saturates low", INT, "-99999999999999999999", 1, -2147483648.0},
    {"int NULL", INT, nullptr, 1, 0},
    // floats
    {"float fraction", FLOAT, "0.5", 1, 0.5},
    {"float exponent", FLOAT, "-1.5e2", 1, -150},
    {"float comma ends the number", FLOAT, "1,5", 1, 1},
    {"float junk", FLOAT, "x", 1, 0},
    {"float saturates", FLOAT, "1e300", 1, 3.4028234663852886e38},
    {"float nan is 0", FLOAT, "nan", 1, 0},
    // date-times
    {"extended Z", DATETIME, "2024-03-01T10:20:30Z", 1, (double)T_2024_03_01_102030Z},
    {"compact Z", DATETIME, "20240301T102030Z", 1, (double)T_2024_03_01_102030Z},
    {"compact date, colon time", DATETIME, "20240301T10:20:30Z", 1, (double)T_2024_03_01_102030Z},
    {"fraction dropped", DATETIME, "2024-03-01T10:20:30.999Z", 1, (double)T_2024_03_01_102030Z},
    {"positive offset with fraction", DATETIME, "2024-03-01T10:20:30.123+01:00", 1, (double)(T_2024_03_01_102030Z - 3600)},
    {"offset rolls back a day into Feb 29", DATETIME, "2024-03-01T00:10:00+00:30", 1, 1709250000},
    {"negative offset hh:mm", DATETIME, "2024-03-01T10:20:30-05:30", 1, (double)(T_2024_03_01_102030Z + 19800)},
    {"negative offset hhmm", DATETIME, "2024-03-01T10:20:30-0530", 1, (double)(T_2024_03_01_102030Z + 19800)},
    {"compact with negative offset", DATETIME, "20240301T102030-0500", 1, (double)(T_2024_03_01_102030Z + 18000)},
    {"offset hours only", DATETIME, "2024-03-01T10:20:30+02", 1, (double)(T_2024_03_01_102030Z - 7200)},
    {"zero offset", DATETIME, "2024-03-01T10:20:30+00:00", 1, (double)T_2024_03_01_102030Z},
    {"year 1 is the epoch", DATETIME, "0001-01-01T00:00:00Z", 1, 0},
    {"no zone is local time", DATETIME, "2024-03-01T10:20:30", 1, (double)LOCAL},
    {"fraction without zone is local time", DATETIME, "2024-03-01T10:20:30.5", 1, (double)LOCAL},
    {"offset minutes out of range", DATETIME, "2024-03-01T10:20:30+01:75", 0, 0},
    {"offset of three digits", DATETIME, "2024-03-01T10:20:30+123", 0, 0},
    {"date only", DATETIME, "2024-03-01", 0, 0},
    {"time fields missing", DATETIME, "2024-03-01T10:20", 0, 0},
    {"compact time of five digits", DATETIME, "20240301T10203Z", 0, 0},
    {"overlong field", DATETIME, "2024-03-01T10:20:3000000000000Z", 0, 0},
    {"text", DATETIME, "yesterday", 0, 0},
    {"empty", DATETIME, "", 0, 0},
    {"NULL", DATETIME, nullptr, 0, 0},
    // durations
    {"P alone", DURATION, "P", 1, 0},
    {"PT alone", DURATION, "PT", 1, 0},
    {"hours and minutes", DURATION, "PT1H30M", 1, 5400},
    {"a month is 30 days", DURATION, "P1M", 1, 2592000},
    {"a year is 360 days", DURATION, "P1Y", 1, 31104000},
    {"date and time", DURATION, "P1DT2H3M4S", 1, 93784},
    {"negative", DURATION, "-PT10S", 1, -10},
    {"fraction of a second dropped", DURATION, "PT1.5S", 1, 1},
    {"seconds", DURATION, "PT60S", 1, 60},
    {"large value saturates", DURATION, "P99999999Y", 1, 2147483647},
    {"huge number saturates", DURATION, "PT99999999999999999999999S", 1, 2147483647},
    {"negative large value saturates", DURATION, "-P99999999D", 1, -2147483648.0},
    {"just under the limit", DURATION, "PT2147483647S", 1, 2147483647},
    {"unknown designator", DURATION, "P1X", 0, 0},
    {"H in the date part", DURATION, "P1H", 0, 0},
    {"number without designator", DURATION, "PT5", 0, 0},
    {"missing P", DURATION, "T5S", 0, 0},
    {"plain number", DURATION, "60", 0, 0},
    {"fraction without digits", DURATION, "PT1.S", 0, 0},
    {"sign inside", DURATION, "P-1D", 0, 0},
    {"NULL", DURATION, nullptr, 0, 0},
    // "PT<n>S" read as the number after the first two characters
    {"PT seconds", PTSECONDS, "PT30S", 1, 30},
    {"PT zero", PTSECONDS, "PT0S", 1, 0},
    {"PT minutes read as the number", PTSECONDS, "PT1M", 1, 1},
    {"PT short text", PTSECONDS, "P", 1, 0},
};

class ValueReaders : public ::testing::TestWithParam<ValueRow> {};

// Date-times and durations are checked on both return value and output, since their readers can
// refuse a text. The other readers have no failure result: junk simply gives 0.
TEST_P(ValueReaders, Reads)
{
    const ValueRow& r = GetParam();
    switch (r.kind)
    {
    case BOOL:
        EXPECT_EQ(onvif_parse_Boolean(r.text), (int)r.want);
        break;
    case INT:
        EXPECT_EQ(onvif_parse_int(r.text), (int32_t)r.want);
        break;
    case FLOAT:
        // The comparison allows a few units in the last place for rounding. A NaN equals nothing,
        // so the "nan" row passes only if the reader really turns it into 0.
        EXPECT_FLOAT_EQ(onvif_parse_float(r.text), (float)r.want);
        break;
    case PTSECONDS:
        EXPECT_EQ(onvif_parse_PTSeconds(r.text), (int32_t)r.want);
        break;
    case DATETIME: {
        // A start value that none of the rows wants, so a failing read that writes to the output
        // shows up.
        XSDDateTime t = 12345;
        EXPECT_EQ(onvif_parse_XSDDateTime(r.text, &t), r.ok);
        if (!r.ok) {
            EXPECT_EQ(t, 12345) << "a failed read leaves the output alone";
        }
        else if (r.want == (double)LOCAL)
            EXPECT_EQ(t, (XSDDateTime)local_time(2024, 3, 1, 10, 20, 30));
        else
            EXPECT_EQ(t, (XSDDateTime)r.want);
        break;
    }
    case DURATION: {
        // Durations differ from date-times here: a malformed text must overwrite this start value
        // with 0, not leave it alone.
        XSDDuration d = 777;
        EXPECT_EQ(onvif_parse_XSDDuration(r.text, &d), r.ok);
        // For a null text only the return value is checked; nothing is required of the output.
        if (r.text) {
            EXPECT_EQ(d, r.ok ? (XSDDuration)r.want : 0) << "a malformed text leaves 0";
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(All, ValueReaders, ::testing::ValuesIn(kValues),
                         [](const ::testing::TestParamInfo<ValueRow>& info) {
                             // The index keeps the names unique, which googletest demands: "NULL",
                             // for instance, labels both a date-time row and a duration row. The
                             // row "bool 1" becomes 3_bool_1, so inserting a row renames those
                             // after it.
                             std::string n = std::to_string(info.index) + "_" + info.param.what;
                             for (char& c : n)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return n;
                         });

TEST(ValueReadersTimeZone, LocalTimeFollowsTheZone)
{
    // A text without zone is local time: under UTC+2 it is two hours before the same text
    // with "Z".
    const char* old = getenv("TZ");
    // Copied before setenv, which may invalidate the text getenv returned. After that, old serves
    // only as a sign that the variable was set.
    std::string saved = old ? old : "";
    // POSIX zone texts count westward, so the sign is turned round: EET-2 is two hours ahead of
    // UTC.
    setenv("TZ", "EET-2", 1);
    tzset();
    XSDDateTime t = 0;
    // The checks up to the restore are EXPECT, not ASSERT, so a failure cannot leave the test with
    // the changed zone still in place.
    EXPECT_EQ(onvif_parse_XSDDateTime("2024-03-01T10:20:30", &t), 1);
    EXPECT_EQ(t, T_2024_03_01_102030Z - 7200);
    // An unset variable is removed again instead of being set to an empty text, which need not
    // select the same zone.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps its own copy of the zone, so it has to be told about the restored
    // variable as well.
    tzset();
}

// ---- numbers under a comma-decimal locale ----

TEST(ValueReadersLocale, CommaLocaleDoesNotChangeNumbers)
{
    if (!enter_comma_locale())
    {
        // Puts the plain locale back on this path too, whatever the failed attempt left behind.
        setlocale(LC_ALL, "C");
        MISSING_PEER() << "no comma-decimal locale (install the locales package)";
    }
    // Under such a locale, strtod and its relatives take the comma as the decimal sign and would
    // stop at the point, reading "0.5" as 0.
    float f = onvif_parse_float("0.5");
    ONVIF_FloatPair pair;
    onvif_parse_FloatPair("0.5 10.25", &pair);
    // Restored before the checks, so that neither a failure nor the printing of its message
    // happens in the changed locale.
    setlocale(LC_ALL, "C");
    EXPECT_FLOAT_EQ(f, 0.5f);
    EXPECT_FLOAT_EQ(pair.first, 0.5f);
    EXPECT_FLOAT_EQ(pair.second, 10.25f);
}

// ---- token lists ----

TEST(ValueReaders, FloatPair)
{
    // Forty characters with the point put in second place: a valid number that is far longer than
    // usual. The row using it shows that its length does not cost the second value.
    std::string long40(40, '1');
    long40[1] = '.';                    // "1.11111..." of 40 characters
    struct
    {
        const char* what;
        std::string text;
        bool null;
        float first, second;
    } rows[] = {
        {"two numbers", "0.5 10", false, 0.5f, 10.0f},
        {"extra blanks", "  1   2  ", false, 1.0f, 2.0f},
        {"one number", "3", false, 3.0f, 0.0f},
        {"long first token still reads the second", long40 + " 7", false, 1.11111111f, 7.0f},
        {"NULL", "", true, 0.0f, 0.0f},
    };
    for (auto& r : rows)
    {
        // Starting from 9 shows that the reader writes both fields: "3" must give 3 and 0, and a
        // null text 0 and 0, all with a return of 1.
        ONVIF_FloatPair p = {9, 9};
        EXPECT_EQ(onvif_parse_FloatPair(r.null ? nullptr : r.text.c_str(), &p), 1) << r.what;
        EXPECT_FLOAT_EQ(p.first, r.first) << r.what;
        EXPECT_FLOAT_EQ(p.second, r.second) << r.what;
    }
}

TEST(ValueReaders, EncodingList)
{
    std::string long40 = std::string(40, 'J');
    struct
    {
        const char* what;
        std::string text;
        uint32_t jpeg, mpeg4, h264, h265, g711, g726, aac;
    } rows[] = {
        {"mixed case and blanks", "jpeg  H264 mpeg4", 1, 1, 1, 0, 0, 0, 0},
        {"audio", "G711 g726 AAC", 0, 0, 0, 0, 1, 1, 1},
        {"long token skipped, walk goes on", long40 + " H265", 0, 0, 0, 1, 0, 0, 0},
        {"unknown names", "VP8 H266", 0, 0, 0, 0, 0, 0, 0},
        {"empty", "", 0, 0, 0, 0, 0, 0, 0},
    };
    for (auto& r : rows)
    {
        ONVIF_RecordingCapabilities c;
        // Needed because the reader sets the flags of names it finds and does not clear the
        // others.
        memset(&c, 0, sizeof(c));
        EXPECT_EQ(onvif_parse_EncodingList(r.text.c_str(), &c), 1) << r.what;
        EXPECT_EQ(c.JPEG, r.jpeg) << r.what;
        EXPECT_EQ(c.MPEG4, r.mpeg4) << r.what;
        EXPECT_EQ(c.H264, r.h264) << r.what;
        EXPECT_EQ(c.H265, r.h265) << r.what;
        EXPECT_EQ(c.G711, r.g711) << r.what;
        EXPECT_EQ(c.G726, r.g726) << r.what;
        EXPECT_EQ(c.AAC, r.aac) << r.what;
    }
    ONVIF_RecordingCapabilities c;
    memset(&c, 0, sizeof(c));
    c.AAC = 1;
    onvif_parse_EncodingList("JPEG", &c);
    EXPECT_EQ(c.AAC, 1u) << "flags are only ever set";
}

TEST(ValueReaders, DeviceTypes)
{
    std::string long300(300, 'x');
    struct
    {
        const char* what;
        std::string text;
        // Code of the first known word, 0 if there is none. Prefix and letter case do not count.
        int want;
    } rows[] = {
        {"transmitter", "dn:NetworkVideoTransmitter", 1},
        {"plain device", "tds:Device", 1},
        {"any prefix of Device", "xyz:device", 1},
        {"display after an unknown longer word", "dn:SomethingLongerUnknown dn:NetworkVideoDisplay", 2},
        {"storage", "dn:NetworkVideoStorage", 3},
        {"analytics", "tt:NetworkVideoAnalytics", 4},
        {"first known word decides", "tds:Device dn:NetworkVideoDisplay", 1},
        {"over-long word cut, next still read", long300 + " dn:NetworkVideoStorage", 3},
        {"unknown", "dn:Printer", 0},
        {"empty", "", 0},
    };
    for (auto& r : rows)
        EXPECT_EQ(onvif_parse_DeviceTypes(r.text.c_str()), r.want) << r.what;
    EXPECT_EQ(onvif_parse_DeviceTypes(nullptr), 0);
}

TEST(ValueReaders, XAddrInfo)
{
    ONVIF_XADDR x;
    memset(&x, 0, sizeof(x));
    ASSERT_EQ(onvif_parse_xaddr_info("http://127.0.0.1:8080/onvif/device_service", &x), 1);
    EXPECT_STREQ(x.host, "127.0.0.1");
    EXPECT_EQ(x.port, 8080u);
    EXPECT_STREQ(x.path, "/onvif/device_service");
    EXPECT_EQ(x.flags & ONVIF_XADDR_HTTPS, 0u);
    EXPECT_EQ(onvif_parse_xaddr_info(nullptr, &x), 0);
}

// ---- element readers ----

TEST(ElementReaders, IntAndFloatLists)
{
    // Items are numbered from 1, so the value of the last item kept equals the number kept: twelve
    // items cut to ten end in 10.
    auto items = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += "<tt:Items>" + std::to_string(i + 1) + "</tt:Items>";
        return s;
    };
    struct
    {
        const char* what;
        std::string body;
        uint32_t want_count;
        // Children before the first item are passed over, but once the list has begun, another
        // name or an item without text ends it. Later items are then not counted.
        int last;               // value of the last item kept
    } rows[] = {
        {"twelve items keep ten", items(12), 10, 10},
        {"three items", items(3), 3, 3},
        {"pretty-printed items", "\n  <tt:Items>4</tt:Items>\n  <tt:Items>5</tt:Items>\n", 2, 5},
        {"another name ends the list", items(1) + "<tt:Other>5</tt:Other>" + items(2), 1, 1},
        {"an item without text ends the list", items(2) + "<tt:Items/>" + items(1), 2, 2},
        {"items after other children", "<tt:Min>1</tt:Min>" + items(2), 2, 2},
        {"no items", "<tt:Min>1</tt:Min>", 0, 0},
    };
    for (auto& r : rows)
    {
        Xml x("<tt:List xmlns:tt=\"urn:t\">" + r.body + "</tt:List>");
        ASSERT_NE(x.root, nullptr) << r.what;
        ONVIF_IntList il;
        // A count left unwritten would read as 4294967295 and not pass for an empty list.
        memset(&il, 0xff, sizeof(il));
        EXPECT_EQ(onvif_parse_IntList(x.root, &il), 1) << r.what;
        EXPECT_EQ(il.count, r.want_count) << r.what;
        // With a count of 0 the index below would wrap round to the largest unsigned value.
        if (r.want_count) {
            EXPECT_EQ(il.items[r.want_count - 1], r.last) << r.what;
        }
        ONVIF_FloatList fl;
        EXPECT_EQ(onvif_parse_FloatList(x.root, &fl), 1) << r.what;
        EXPECT_EQ(fl.count, r.want_count) << r.what;
        if (r.want_count) {
            EXPECT_FLOAT_EQ(fl.items[r.want_count - 1], (float)r.last) << r.what;
        }
    }
}

TEST(ElementReaders, RangesAndVectors)
{
    // All readers in this test share one element, and each must pick out its own children. The Max
    // of 2.5 serves twice: 2 for the integer range, 2.5 for the float range.
    Xml x("<r xmlns:tt=\"urn:t\"><tt:Min>-5</tt:Min><tt:Max>2.5</tt:Max>"
          "<tt:PanTilt x=\"0.25\" y=\"-1\" space=\"urn:s\"/><tt:Zoom x=\"0.75\"/></r>");
    ASSERT_NE(x.root, nullptr);
    ONVIF_IntRange ir = {7, 7};
    onvif_parse_IntRange(x.root, &ir);
    EXPECT_EQ(ir.Min, -5);
    EXPECT_EQ(ir.Max, 2);
    ONVIF_FloatRange fr = {7, 7};
    onvif_parse_FloatRange(x.root, &fr);
    EXPECT_FLOAT_EQ(fr.Min, -5.0f);
    EXPECT_FLOAT_EQ(fr.Max, 2.5f);

    ONVIF_PTZVector v;
    memset(&v, 0, sizeof(v));
    EXPECT_EQ(onvif_parse_PTZVector(x.root, &v), 1);
    EXPECT_EQ(v.PanTiltFlag, 1u);
    EXPECT_EQ(v.ZoomFlag, 1u);
    EXPECT_FLOAT_EQ(v.PanTilt.x, 0.25f);
    EXPECT_FLOAT_EQ(v.PanTilt.y, -1.0f);
    EXPECT_FLOAT_EQ(v.Zoom.x, 0.75f);
    EXPECT_EQ(v.PanTilt.SpaceFlag, 0u) << "spaces are not read";
    EXPECT_EQ(v.PanTilt.space[0], '\0');

    // Absent children and attributes leave the fields as they were.
    Xml empty("<r><Zoom/></r>");
    ASSERT_NE(empty.root, nullptr);
    ONVIF_IntRange keep = {3, 4};
    onvif_parse_IntRange(empty.root, &keep);
    EXPECT_EQ(keep.Min, 3);
    EXPECT_EQ(keep.Max, 4);
    ONVIF_PTZVector v2;
    memset(&v2, 0, sizeof(v2));
    v2.Zoom.x = 9;
    // The element sets ZoomFlag merely by being there. Its missing x attribute leaves the 9 in
    // place, so a set flag does not prove that x was read.
    onvif_parse_PTZVector(empty.root, &v2);
    EXPECT_EQ(v2.PanTiltFlag, 0u);
    EXPECT_EQ(v2.ZoomFlag, 1u);
    EXPECT_FLOAT_EQ(v2.Zoom.x, 9.0f);
}

TEST(ElementReaders, TextsAreCutAtTheField)
{
    Xml x("<r><Name>abcdefghij</Name><Empty></Empty><n a=\"xyz\"/></r>");
    ASSERT_NE(x.root, nullptr);
    char small[5];
    // Filled without a zero byte, so the string comparison below relies on the terminator the
    // reader writes.
    memset(small, 'Q', sizeof(small));
    // Five bytes hold four characters and the terminator. A cut text still counts as found and
    // returns 1.
    EXPECT_EQ(onvif_get_text(x.root, "Name", small, sizeof(small)), 1);
    EXPECT_STREQ(small, "abcd");
    char keep[8] = "old";
    // An element without text is treated like a missing one: 0 is returned and the old content
    // stays.
    EXPECT_EQ(onvif_get_text(x.root, "Empty", keep, sizeof(keep)), 0);
    EXPECT_EQ(onvif_get_text(x.root, "Missing", keep, sizeof(keep)), 0);
    EXPECT_STREQ(keep, "old");
    XML_NODE* n = xml_node_soap_get(x.root, "n");
    ASSERT_NE(n, nullptr);
    // The size passed, not the size of the array, sets the limit: 3 gives two characters and the
    // terminator.
    EXPECT_EQ(onvif_get_attr_text(n, "a", small, 3), 1);
    EXPECT_STREQ(small, "xy");
}

// ---- SOAP faults of real devices ----

TEST(FaultReader, RealDeviceFaults)
{
    struct
    {
        const char* file;
        const char* code;
        const char* subcode;
        // Only the start of the reason is compared, so a device may add more text after it.
        const char* reason_prefix;
    } rows[] = {
        {"2bad/device-1/device.UnknownActionFault.xml", "SOAP-ENV:Sender", "",
         "Method 'GetNonExistentThing' not implemented"},
        {"onvif-nvt/family-c/media/GetAudioSources.Error.xml", "env:Sender", "ter:ActionNotSupported",
         "NVT does not support audio."},
        {"onvif-nvt/family-c/core/GetDot11Status.Error.xml", "env:Receiver", "ter:ActionNotSupported",
         "Optional Action Not Implemented"},
    };
    for (auto& r : rows)
    {
        std::string text = read_fixture(r.file);
        ASSERT_FALSE(text.empty()) << r.file;
        Xml x(text);
        ASSERT_NE(x.root, nullptr) << r.file;
        XML_NODE* body = xml_node_soap_get(x.root, "Body");
        ASSERT_NE(body, nullptr) << r.file;
        ONVIF_Fault f;
        memset(&f, 0, sizeof(f));
        // The reader takes the Body and finds the fault below it, just as a caller with any answer
        // would use it.
        ASSERT_EQ(onvif_parse_Fault(body, &f), 1) << r.file;
        EXPECT_NE(f.Code[0], '\0') << r.file;
        EXPECT_NE(f.Reason[0], '\0') << r.file;
        if (r.code)
        {
            EXPECT_STREQ(f.Code, r.code) << r.file;
            EXPECT_STREQ(f.Subcode, r.subcode) << r.file;
            EXPECT_EQ(strncmp(f.Reason, r.reason_prefix, strlen(r.reason_prefix)), 0) << r.file << ": " << f.Reason;
        }
    }
}

TEST(FaultReader, AnswerWithoutFault)
{
    Xml x(read_fixture("ex_onvif/get_device_information.xml"));
    ASSERT_NE(x.root, nullptr);
    ONVIF_Fault f;
    memset(&f, 0, sizeof(f));
    EXPECT_EQ(onvif_parse_Fault(xml_node_soap_get(x.root, "Body"), &f), 0);
    EXPECT_EQ(f.Code[0], '\0');
    EXPECT_EQ(onvif_parse_Fault(nullptr, &f), 0);

    // Texts longer than the fields are cut, never overrun.
    std::string longtext(400, 'r');
    Xml big("<s:Envelope xmlns:s=\"urn:s\"><s:Body><s:Fault><s:Code><s:Value>" + std::string(200, 'c') +
            "</s:Value></s:Code><s:Reason><s:Text>" + longtext + "</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>");
    ASSERT_NE(big.root, nullptr);
    EXPECT_EQ(onvif_parse_Fault(xml_node_soap_get(big.root, "Body"), &f), 1);
    // A full field is its size less one for the terminator, which shows that the text was cut at
    // the limit and not dropped.
    EXPECT_EQ(strlen(f.Code), sizeof(f.Code) - 1);
    EXPECT_EQ(strlen(f.Reason), sizeof(f.Reason) - 1);
}

} // namespace
