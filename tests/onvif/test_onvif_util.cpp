// ONVIF utilities: service addresses, "&amp;", floats and times under any locale, UUIDs.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "locale_fixture.h"
#include "log_capture.h"
#include "onvif_util.h"

namespace {

// Sets TZ for one scope; the zone rules are POSIX texts, so no zone database is needed.
class ZoneGuard {
public:
    // TZ belongs to the whole process, so a guard changes the zone for every thread until it is
    // destroyed. The old value is saved first, then the new one is set, and tzset makes the C
    // library read it.
    explicit ZoneGuard(const char* tz)
    {
        // getenv points into the environment, and the setenv below may invalidate that pointer.
        // The text is therefore copied into old_ before TZ changes.
        const char* old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ZoneGuard()
    {
        // A variable that was absent is removed again rather than set to some text, so the process
        // returns to its default zone. The closing tzset is needed in both branches, or the C
        // library could keep the rules of the guard's zone.
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells an absent TZ from one that was set to an empty text; old_ has a meaning only when this
    // is true.
    bool had_ = false;
    std::string old_;
};

// FAIL() returns from the enclosing function, so the macro must stand directly in a test body or
// another void function. A missing locale thus fails the test instead of letting it pass with
// nothing checked.
#define REQUIRE_COMMA_LOCALE(loc) \
    if (!(loc).ok()) \
        FAIL() << "de_DE.UTF-8 unavailable (install the locales package)"

// ---- service addresses ----

struct SplitCase
{
    // One row of the splitter table. On a row with ok 0 the test compares just the return value,
    // the log line and the termination of host, so the port, path and https given there have no
    // effect.
    const char* what;
    std::string url;
    int ok;
    const char* host;      // nullptr: host left as it was
    int port;
    const char* path;
    int https;
    const char* log;       // expected error line, or nullptr
};

TEST(OnvifXaddr, SplitsOneUrl)
{
    // Pairs that straddle the length limit: 127 characters must be accepted and 128 refused. The
    // path texts count their leading slash, so p127 is 1 + 126.
    const std::string h127(127, 'h'), h128(128, 'h');
    const std::string p127 = "/" + std::string(126, 'p'), p128 = "/" + std::string(127, 'p');
    // 2 + 119 + 5 characters. The run of zeros is far longer than a real IPv6 group, since these
    // rows test length alone. The limit inside brackets is one lower than for a bare host: 126
    // fits and 127 does not.
    const std::string v6_126 = "::" + std::string(119, '0') + "1:2:3";   // 126 characters
    const std::string v6_127 = "::" + std::string(120, '0') + "1:2:3";
    // Some rows hold c_str() pointers into the strings above, so those strings must be declared
    // first and stay unchanged while the table is in use.
    const SplitCase cases[] = {
        {"plain IPv4", "http://192.168.1.10/onvif/device_service", 1, "192.168.1.10", 80, "/onvif/device_service", 0, nullptr},
        {"IPv6 literal, port, https", "https://[fe80::1]:8443/onvif/media", 1, "fe80::1", 8443, "/onvif/media", 1, nullptr},
        {"host name, no path", "http://cam.example:8080", 1, "cam.example", 8080, "", 0, nullptr},
        {"other scheme skips 7", "rtsp://10.0.0.5:554/s1", 1, "10.0.0.5", 554, "/s1", 0, nullptr},
        {"highest port", "http://10.0.0.1:65535/x", 1, "10.0.0.1", 65535, "/x", 0, nullptr},
        {"port 0", "http://10.0.0.1:0/x", 0, nullptr, 0, nullptr, 0, "onvif_parse_xaddr_, Bad port number"},
        {"port above 65535", "http://10.0.0.1:65536/x", 0, nullptr, 0, nullptr, 0, "Bad port number"},
        {"port that overflows int", "http://10.0.0.1:99999999999999999999/x", 0, nullptr, 0, nullptr, 0, "Bad port number"},
        {"colon then slash", "http://10.0.0.1:/x", 0, nullptr, 0, nullptr, 0, "No port number follows ':'"},
        {"colon at the end", "http://10.0.0.1:", 0, nullptr, 0, nullptr, 0, "No port number follows ':'"},
        {"unclosed bracket", "http://[fe80::1/onvif", 0, nullptr, 0, nullptr, 0, "URL is too long"},
        {"host of 127 fits", "http://" + h127 + "/a", 1, h127.c_str(), 80, "/a", 0, nullptr},
        {"host of 128 does not", "http://" + h128 + "/a", 0, nullptr, 0, nullptr, 0, "URL is too long"},
        {"bracketed 126 fits", "http://[" + v6_126 + "]/a", 1, v6_126.c_str(), 80, "/a", 0, nullptr},
        {"bracketed 127 does not", "http://[" + v6_127 + "]/a", 0, nullptr, 0, nullptr, 0, "URL is too long"},
        {"path of 127 fits", "http://h" + p127, 1, "h", 80, p127.c_str(), 0, nullptr},
        {"path of 128 is refused, not cut", "http://h" + p128, 0, nullptr, 0, nullptr, 0, "URL is too long"},
        {"too short to parse", "http://", 0, nullptr, 80, nullptr, 0, nullptr},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture cap;
        char host[ONVIF_XADDR_HOST_LEN], path[ONVIF_XADDR_PATH_LEN];
        memset(host, 'Z', sizeof(host));   // no stray NUL behind the text
        memset(path, 'Z', sizeof(path));
        // Ten bytes are the nine letters and their NUL. Each buffer so starts as a proper text
        // whose terminator is the one NUL in it.
        memcpy(host, "untouched", 10);
        memcpy(path, "untouched", 10);
        // Neither -1 is a value the table expects, so an output the parser forgot to write shows
        // up as a mismatch.
        int port = -1, https = -1;
        EXPECT_EQ(onvif_parse_xaddr_(c.url.c_str(), host, sizeof(host), path, sizeof(path), &port, &https), c.ok);
        // A row without an expected line asserts nothing about the log, not even that it stayed
        // empty.
        if (c.log) {
            EXPECT_TRUE(cap.contains(c.log)) << cap.text();
        }
        // memchr stops at the buffer's end, where strlen would run past it if the parser had
        // overwritten the terminator.
        EXPECT_NE(memchr(host, '\0', sizeof(host)), nullptr) << "host terminated, also on failure";
        if (!c.ok)
            continue;
        EXPECT_STREQ(host, c.host ? c.host : "untouched");
        EXPECT_STREQ(path, c.path ? c.path : "untouched");
        EXPECT_EQ(port, c.port);
        if (c.host) {
            EXPECT_EQ(https, c.https);
        }
    }
}

TEST(OnvifXaddr, ChoosesFromAList)
{
    // The rows fix the order of preference. A routable IPv4 or an IPv6 literal wins wherever it
    // stands in the list. Failing that, the last usable URL wins: a link-local address after a
    // host name is taken, and so is a host name after a candidate with port 0. Hosts that contain
    // markup are passed over.
    struct { const char* what; const char* list; const char* host; int port; const char* path; } cases[] = {
        {"link-local first, routable second", "http://169.254.3.4/onvif/device_service http://10.1.2.3/onvif/device_service", "10.1.2.3", 80, "/onvif/device_service"},
        {"routable first qualifies at once", "http://10.1.2.3/onvif/device_service http://169.254.3.4/onvif/device_service", "10.1.2.3", 80, "/onvif/device_service"},
        {"host name is a last resort", "http://cam.example/a http://169.254.3.4:81/b", "169.254.3.4", 81, "/b"},
        {"IP after a host name", "http://cam.example/a http://10.9.8.7/b http://cam2/c", "10.9.8.7", 80, "/b"},
        {"IPv6 literal qualifies", "http://[2001:db8::5]:8080/a http://cam/b", "2001:db8::5", 8080, "/a"},
        {"malformed candidate skipped", "http://10.0.0.1:0/a http://cam/b", "cam", 80, "/b"},
        {"runs of blanks", "  http://169.254.1.1/a    http://10.0.0.2/b  ", "10.0.0.2", 80, "/b"},
        {"line breaks separate too", "http://169.254.1.1/a\n\thttp://10.0.0.2/b", "10.0.0.2", 80, "/b"},
        {"trailing blank keeps the last URL", "http://cam.example/a http://169.254.1.1/b ", "169.254.1.1", 80, "/b"},
        {"single host name", "http://cam.example/onvif", "cam.example", 80, "/onvif"},
        {"markup host passed over for an address", "http://<h1>x</h1>/a http://10.0.0.2/b", "10.0.0.2", 80, "/b"},
        {"last URL without a host gives way", "http://cam.example/a http://<b>x</b>/b", "cam.example", 80, "/a"},
        {"markup host passed over for a host name", "http://cam.example/a http://<i>x/b http://cam\"x/c",
         "cam.example", 80, "/a"},
        {"a line break cut the host: the pieces give way", "http://cam.example/a http://cam\nInjected/onvif",
         "cam.example", 80, "/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char host[ONVIF_XADDR_HOST_LEN] = "", path[ONVIF_XADDR_PATH_LEN] = "";
        int port = 0, https = 0;
        // ASSERT ends the whole test at the first row that fails, because host, port and path mean
        // nothing after a refused list.
        ASSERT_EQ(onvif_parse_xaddr(c.list, host, sizeof(host), path, sizeof(path), &port, &https), 1);
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_STREQ(path, c.path);
    }
    char host[ONVIF_XADDR_HOST_LEN], path[ONVIF_XADDR_PATH_LEN];
    int port = 0, https = 0;
    // Contrast with the markup rows above: a last URL with a bad host gives way to an earlier one,
    // but a last URL with a bad port fails the whole call, although cam.example would have been
    // usable.
    EXPECT_EQ(onvif_parse_xaddr("http://cam.example/a http://10.0.0.1:0/b", host, sizeof(host), path, sizeof(path), &port, &https), 0)
        << "the last URL is malformed";
    EXPECT_EQ(onvif_parse_xaddr("http://cam\r\n.lan/onvif/device_service", host, sizeof(host), path, sizeof(path),
                                &port, &https),
              0)
        << "a line break cut the only URL: its tail is no address";
}

// A stream, snapshot or replay address is taken only when its host is a host.
TEST(OnvifTextChecks, ValidUriHost)
{
    struct { const char* uri; int ok; } cases[] = {
        {"rtsp://192.168.1.5:554/Streaming/Channels/101?transportmode=unicast", 1},
        {"rtsp://cam-01.example.lan/live", 1},
        {"rtsp://admin:p@ss@cam.lan:8554/live", 1},
        {"rtsp://[fe80::1]:554/live", 1},
        {"http://10.0.0.1/snap.jpg?x=<b>", 1},
        {"rtsp://cam.lan", 1},
        {"rtsp://<h1>RE-ENTER PASSWORD</h1>/live", 0},
        {"rtsp://<b>x</b>:554/live", 0},
        {"rtsp://[<b>]/live", 0},
        {"rtsp://[fe80::1/live", 0},
        {"rtsp://[fe80::1]x/live", 0},
        {"rtsp://cam\n.lan/live", 0},
        {"rtsp://cam.lan/live\r\nX-Injected: 1", 0},
        {"rtsp://cam lan/live", 0},
        {"rtsp://cam.lan:/live", 0},
        {"rtsp://cam.lan:0/live", 0},
        {"rtsp://cam.lan:65536/live", 0},
        {"rtsp://cam.lan:554x/live", 0},
        {"rtsp://:554/live", 0},
        {"rtsp:///live", 0},
        {"cam.lan/live", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onvif_is_valid_uri_host(c.uri), c.ok) << c.uri;
    EXPECT_EQ(onvif_is_valid_uri_host(nullptr), 0);
}

TEST(OnvifXaddr, LongCandidateIsSkippedNotCut)
{
    // Cut to 255 characters this would read as 10.0.0.1 with a truncated path.
    std::string list = "http://10.0.0.1/" + std::string(300, 'x') + " http://cam.example/b";
    char host[ONVIF_XADDR_HOST_LEN], path[ONVIF_XADDR_PATH_LEN];
    int port = 0, https = 0;
    LogCapture cap;
    // The first URL has 16 + 300 = 316 characters. Had it been cut and kept, its routable address
    // would have beaten the host name, so getting cam.example proves that it was dropped whole.
    ASSERT_EQ(onvif_parse_xaddr(list.c_str(), host, sizeof(host), path, sizeof(path), &port, &https), 1);
    EXPECT_STREQ(host, "cam.example");
    EXPECT_STREQ(path, "/b");
}

// ---- "&amp;" ----

TEST(OnvifUnescapeAmp, Table)
{
    struct { const char* what; const char* src; int dst_len; int ret; const char* want; } cases[] = {
        {"one", "http://a/b?x=1&amp;y=2", 64, 0, "http://a/b?x=1&y=2"},
        {"two close together", "http://a/?&amp;b&amp;c", 64, 0, "http://a/?&b&c"},
        {"two adjacent", "http://a/?&amp;&amp;", 64, 0, "http://a/?&&"},
        {"undone once only", "http://a/?&amp;amp;", 64, 0, "http://a/?&amp;"},
        {"at the very end", "http://a/b&amp;", 64, 0, "http://a/b&"},
        {"none", "rtsp://10.0.0.1/s", 64, 0, "rtsp://10.0.0.1/s"},
        {"exactly fits", "http://a/12", 12, 0, "http://a/12"},
        {"one byte short", "http://a/123", 12, -1, nullptr},
        {"shorter than 8", "http://", 64, -1, nullptr},
        {"empty", "", 64, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char dst[64];
        memset(dst, 'Z', sizeof(dst));
        // Bounds the text comparison below even if the function wrote no terminator; the leftover
        // 'Z' bytes would then make it fail.
        dst[sizeof(dst) - 1] = '\0';
        EXPECT_EQ(onvif_unescape_amp(c.src, dst, c.dst_len), c.ret);
        if (c.want) {
            EXPECT_STREQ(dst, c.want);
        } else {
            // A refused call must leave dst alone, so callers cannot rely on finding an empty text
            // there after -1.
            EXPECT_EQ(dst[0], 'Z') << "nothing written";
        }
    }
    // Source and destination may be the same buffer. Each "&amp;" shrinks from five characters to
    // one, so the write position never overtakes the read position.
    char same[] = "http://h/?a=1&amp;b=2&amp;c=3";
    EXPECT_EQ(onvif_unescape_amp(same, same, sizeof(same)), 0);
    EXPECT_STREQ(same, "http://h/?a=1&b=2&c=3");
}

// ---- floats ----

void check_floats()
{
    // 1.999 with two decimals has the fraction 99.9, which rounds to 100 and must carry to give
    // "2.00". 0.125 and 2.5 are exact in binary, so they are true ties and show that halves go up.
    // The sign survives a result of zero when there are decimals ("-0.00"), but not without them
    // ("0"). Infinity, NaN and 1e20 yield an empty text.
    struct { float v; int decimals; const char* want; } cases[] = {
        {1.999f, 2, "2.00"},      // rounding carries into the integer part
        {-0.5f, 2, "-0.50"},      // sign kept with a zero integer part
        {-1.25f, 2, "-1.25"},
        {0.0f, 2, "0.00"},
        {0.125f, 2, "0.13"},      // half up
        {-0.999f, 2, "-1.00"},
        {-0.004f, 2, "-0.00"},
        {0.5f, 6, "0.500000"},
        {-0.75f, 6, "-0.750000"},
        {0.000001f, 6, "0.000001"},
        {123456.5f, 1, "123456.5"},
        {3e9f, 2, "3000000000.00"}, // beyond int
        {2.5f, 0, "3"},
        {-0.4f, 0, "0"},
        {1.0f / 0.0f, 2, ""},     // no number to send
        {NAN, 2, ""},
        {1e20f, 2, ""},
    };
    for (const auto& c : cases) {
        char buf[32];
        EXPECT_STREQ(onvif_format_float(c.v, c.decimals, buf, sizeof(buf)), c.want)
            << c.v << " with " << c.decimals << " decimals";
    }
    // Three characters and the terminator fit, so "123.45" loses its point and decimals. The
    // result still reads as a number, so a caller cannot tell that it was cut.
    char small[4];
    EXPECT_STREQ(onvif_format_float(123.45f, 2, small, sizeof(small)), "123") << "cut, terminated";
}

TEST(OnvifFormatFloat, CLocale)
{
    check_floats();
}

TEST(OnvifFormatFloat, CommaDecimalLocaleStillWritesAPoint)
{
    CommaLocale loc;
    REQUIRE_COMMA_LOCALE(loc);
    char probe[16];
    // snprintf follows the numeric locale, so this shows that the comma is in force. Otherwise
    // check_floats would pass here without testing anything new.
    snprintf(probe, sizeof(probe), "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale must actually bite";
    check_floats();
}

// ---- date and time ----

void check_utc_texts()
{
    // The offset is in seconds and moves the clock, while the text still ends in Z. 1704067199 is
    // the last second of 2023, so an offset of 1 must carry through every field into 2024.
    struct { time_t t; int offset; const char* want; } cases[] = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {1700000000, 0, "2023-11-14T22:13:20Z"},
        {1700000000, -3600, "2023-11-14T21:13:20Z"},
        {1700000000, 7200, "2023-11-15T00:13:20Z"},
        {1704067199, 1, "2024-01-01T00:00:00Z"},
        {1709208000, 0, "2024-02-29T12:00:00Z"},
    };
    for (const auto& c : cases) {
        char buf[32];
        EXPECT_STREQ(onvif_format_utc(buf, sizeof(buf), c.t, c.offset), c.want) << c.t << " " << c.offset;
        EXPECT_STREQ(onvif_format_time(c.t + c.offset, 1, "%Y-%m-%dT%H:%M:%SZ", buf, sizeof(buf)), c.want);
    }
}

TEST(OnvifTime, UtcTextsInAnyLocale)
{
    check_utc_texts();
    CommaLocale loc;
    REQUIRE_COMMA_LOCALE(loc);
    check_utc_texts();
}

TEST(OnvifTime, FormatTimeLocalAndBuffers)
{
    // POSIX offsets count westward, so "CET-1" is one hour ahead of UTC. Summer time runs from the
    // last Sunday of March to the last Sunday of October, which puts the November time at +1 hour
    // and the July one at +2.
    ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    char buf[64];
    EXPECT_STREQ(onvif_format_time(1700000000, 0, "%Y-%m-%d %H:%M:%S", buf, sizeof(buf)), "2023-11-14 23:13:20");
    EXPECT_STREQ(onvif_format_time(1720000000, 2, "%Y-%m-%d %H:%M:%S", buf, sizeof(buf)), "2024-07-03 11:46:40")
        << "any flag but 1 is local time";

    // The full text has 20 characters and needs 21 bytes. strftime leaves the buffer's contents
    // undefined when the text does not fit, so the function has to empty it itself.
    char tiny[8] = "xxxxxxx";
    EXPECT_STREQ(onvif_format_time(0, 1, "%Y-%m-%dT%H:%M:%SZ", tiny, sizeof(tiny)), "") << "too small: empty, not garbage";

    // This time lies in a year too large for the int in struct tm, so it cannot be broken into
    // fields. The buffer then keeps its old text, unlike the too small buffer above, which is
    // emptied.
    char keep[16] = "as it was";
    EXPECT_STREQ(onvif_format_time((time_t)INT64_MAX, 1, "%Y", keep, sizeof(keep)), "as it was");

    char* shared = onvif_format_time(0, 1, "%Y", nullptr, 0);
    EXPECT_STREQ(shared, "1970");
    // Same address as before, so this call has overwritten "1970". A caller must use or copy the
    // text before its next call with a null buffer.
    EXPECT_EQ(onvif_format_time(0, 1, "%H", nullptr, 0), shared) << "one buffer per thread";
    char* other = nullptr;
    // The pointer is compared but not read after the join, since a per-thread buffer ends with its
    // thread.
    std::thread([&] { other = onvif_format_time(0, 1, "%Y", nullptr, 0); }).join();
    EXPECT_NE(other, shared) << "threads do not share the buffer";
}

TEST(OnvifTime, NowUtcFollowsTheClockPlusOffset)
{
    for (int offset : {0, -3600, 86400}) {
        // The clock is read on both sides of the call, so the test still holds when a second ticks
        // over in between.
        time_t before = time(nullptr);
        char buf[32];
        onvif_format_now_utc(buf, sizeof(buf), offset);
        time_t after = time(nullptr);
        // strptime fills in just the fields named in its format, so the rest must start at zero.
        struct tm tm = {};
        ASSERT_NE(strptime(buf, "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << buf;
        // timegm takes the fields as UTC whatever TZ says, which matches the Z in the text.
        time_t t = timegm(&tm);
        EXPECT_GE(t, before + offset);
        EXPECT_LE(t, after + offset);
    }
}

TEST(OnvifTime, DateTimeConversions)
{
    ONVIF_DateTime dt;
    // 3723 seconds are 1 h 2 min 3 s, added to noon on a leap day. No zone is set here, so the
    // hour 13 holds everywhere only if the conversion is to UTC.
    onvif_time_to_datetime(1709208000 + 3723, &dt);
    EXPECT_EQ(dt.Year, 2024);
    EXPECT_EQ(dt.Month, 2);
    EXPECT_EQ(dt.Day, 29);
    EXPECT_EQ(dt.Hour, 13);
    EXPECT_EQ(dt.Minute, 2);
    EXPECT_EQ(dt.Second, 3);

    // The initialiser follows the member order hour, minute, second, year, month, day, so Hour is
    // 1 and Day is 6. A time that cannot be converted must leave the structure as it was.
    ONVIF_DateTime keep = {1, 2, 3, 4, 5, 6};
    onvif_time_to_datetime((time_t)INT64_MAX, &keep);
    EXPECT_EQ(keep.Hour, 1);
    EXPECT_EQ(keep.Day, 6);

    // Fields read as local time, in zones east and west of UTC, in and out of daylight saving.
    struct { const char* tz; ONVIF_DateTime in; time_t want; } cases[] = {
        {"UTC0", {12, 0, 0, 2024, 1, 15}, 1705320000},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {12, 0, 0, 2024, 1, 15}, 1705316400},
        {"CET-1CEST,M3.5.0,M10.5.0/3", {12, 0, 0, 2024, 7, 1}, 1719828000},
        {"EST5EDT,M3.2.0,M11.1.0", {12, 0, 0, 2024, 1, 15}, 1705338000},
        {"EST5EDT,M3.2.0,M11.1.0", {12, 0, 0, 2024, 7, 1}, 1719849600},
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.tz);
        // Noon on 15 January is 1705320000 in UTC, 3600 less in CET and 18000 more in EST. This
        // function reads local time while onvif_time_to_datetime writes UTC, so the two undo each
        // other only where the zone is UTC.
        EXPECT_EQ(onvif_datetime_to_time(&c.in), c.want) << c.tz << " " << c.in.Month;
    }
}

TEST(OnvifTime, TimegmReadsFieldsAsUtcWhateverTheZoneAndDstFlag)
{
    struct { int y, mo, d, h, mi, s; time_t want; } cases[] = {
        {2024, 1, 15, 12, 0, 0, 1705320000},
        {2024, 7, 1, 12, 0, 0, 1719835200},
        {2024, 3, 31, 1, 30, 0, 1711848600},   // the hour Europe springs forward
        {2024, 10, 27, 1, 30, 0, 1729992600},  // the hour it falls back
        {1970, 1, 1, 0, 0, 0, 0},
        {2024, 2, 29, 23, 59, 60, 1709251200}, // leap second normalised
    };
    // The last zone has an offset that is not a whole number of hours; its name stands in angle
    // brackets because it contains a sign and digits.
    for (const char* tz : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "<+0530>-5:30"}) {
        ZoneGuard zone(tz);
        for (const auto& c : cases) {
            // mktime would let this flag shift the result by an hour in zones with summer time.
            // Here all three settings must give the same second.
            for (int isdst : {0, 1, -1}) {
                struct tm tm = {};
                // struct tm counts years from 1900 and months from 0.
                tm.tm_year = c.y - 1900;
                tm.tm_mon = c.mo - 1;
                tm.tm_mday = c.d;
                tm.tm_hour = c.h;
                tm.tm_min = c.mi;
                tm.tm_sec = c.s;
                tm.tm_isdst = isdst;
                EXPECT_EQ(onvif_timegm(&tm), c.want) << tz << " " << c.y << "-" << c.mo << "-" << c.d
                                                     << " " << c.h << ":" << c.mi << " isdst " << isdst;
            }
        }
    }
    // -1 is also the valid time one second before 1970, so the return value alone does not prove
    // an error.
    EXPECT_EQ(onvif_timegm(nullptr), -1);
}

TEST(OnvifTime, PosixZoneText)
{
    // The name in brackets carries the everyday sign and the number after it the POSIX one, so
    // "CET-1" gives UTC+01:00 followed by -1. The angle brackets come out escaped for XML. Hours
    // are padded to two digits except behind a minus: +05:30 but -5:00. The last two zones keep
    // summer time from the first hour of the year to its end, so the result does not depend on the
    // day the test runs.
    struct { const char* tz; const char* want; int dst; } cases[] = {
        {"UTC0", "&lt;UTC00:00&gt;0", 0},
        {"CET-1", "&lt;UTC+01:00&gt;-1", 0},
        {"<+10>-10", "&lt;UTC+10:00&gt;-10", 0},
        {"EST5", "&lt;UTC-5:00&gt;5", 0},
        {"<-10>10", "&lt;UTC-10:00&gt;10", 0},
        {"IST-5:30", "&lt;UTC+05:30&gt;-5:30", 0},      // half-hour zones keep their minutes
        {"NST3:30", "&lt;UTC-3:30&gt;3:30", 0},
        {"<+1245>-12:45", "&lt;UTC+12:45&gt;-12:45", 0},
        // Daylight saving all year round: the standard offset is written, the flag set.
        {"AAA-1BBB,0/0,J365/25", "&lt;UTC+01:00&gt;-1", 1},
        {"AAA5BBB,0/0,J365/25", "&lt;UTC-5:00&gt;5", 1},
    };
    for (const auto& c : cases) {
        ZoneGuard zone(c.tz);
        char buf[64];
        int dst = -1;
        // With a dst pointer the return value repeats the daylight flag; with a null pointer, as
        // in the last check of this loop, it is the length of the text.
        EXPECT_EQ(onvif_get_posix_tz(buf, sizeof(buf), &dst), c.dst) << c.tz;
        EXPECT_EQ(dst, c.dst) << c.tz;
        EXPECT_STREQ(buf, c.want) << c.tz;
        EXPECT_EQ(onvif_get_posix_tz(buf, sizeof(buf), nullptr), (int)strlen(c.want)) << c.tz;
    }
}

// ---- UUIDs ----

bool is_v4_uuid(const char* s)
{
    // Checking the length first keeps every index used below inside the text.
    if (strlen(s) != ONVIF_UUID_TEXT_LEN)
        return false;
    for (int i = 0; i < ONVIF_UUID_TEXT_LEN; i++) {
        char c = s[i];
        // These positions give the groups of 8, 4, 4, 4 and 12 digits. Only lower-case hex digits
        // pass in between.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // Position 14 holds the version digit. Position 19 starts with the variant bits 10, which
    // leaves 8, 9, a or b. strchr would also match a NUL, but the loop has already ruled that out.
    return s[14] == '4' && strchr("89ab", s[19]) != nullptr;
}

TEST(OnvifUuid, Version4TextsThatDoNotRepeat)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; i++) {
        char buf[ONVIF_UUID_BUF_LEN];
        ASSERT_EQ(onvif_uuid_create(buf, sizeof(buf)), buf);
        ASSERT_TRUE(is_v4_uuid(buf)) << buf;
        // insert reports false in second when the text is already in the set.
        EXPECT_TRUE(seen.insert(buf).second) << "repeated " << buf;
    }
}

TEST(OnvifUuid, BuffersAreCutOrPerThread)
{
    // Nine characters and the terminator: a short buffer gets the start of a UUID, which is no
    // longer a valid one.
    char small[10];
    onvif_uuid_create(small, sizeof(small));
    EXPECT_EQ(strlen(small), 9u);

    char* shared = onvif_uuid_create(nullptr, 0);
    EXPECT_TRUE(is_v4_uuid(shared)) << shared;
    EXPECT_EQ(onvif_uuid_create(nullptr, 0), shared);
    char* other = nullptr;
    std::string other_text;
    // The text is copied inside the thread, because the buffer behind the pointer does not outlive
    // it. After the join just the address is compared.
    std::thread([&] { other = onvif_uuid_create(nullptr, 0); other_text = other; }).join();
    EXPECT_NE(other, shared);
    EXPECT_TRUE(is_v4_uuid(other_text.c_str()));
}

// ---- host name texts ----

TEST(OnvifTextChecks, HostnameAndDigit)
{
    // The two checks are independent: "cam_01" is refused as a host name yet has a digit. An empty
    // text passes as a host name here, while onvif_is_valid_host refuses it; with "_" and ":" it
    // is the other way round, as "CAM_01" and "fe80::1" pass there.
    struct { const char* text; int hostname; int digit; } cases[] = {
        {"", 1, 0},
        {"cam-01.example", 1, 1},
        {"CAMERA", 1, 0},
        {"192.168.0.1", 1, 1},
        {"cam_01", 0, 1},
        {"cam 1", 0, 1},
        {"cam;reboot", 0, 0},
        {"k\xc3\xa4mera", 0, 0},
        {"fe80::1", 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(onvif_is_valid_hostname(c.text), c.hostname) << c.text;
        EXPECT_EQ(onvif_has_digit(c.text), c.digit) << c.text;
    }
    EXPECT_EQ(onvif_is_valid_hostname(nullptr), 0);
    EXPECT_EQ(onvif_has_digit(nullptr), 0);
}

// What a device announces or a file gives as its host is a host, or it is refused.
TEST(OnvifTextChecks, ValidHost)
{
    // 3 * 63 letters, 3 dots and 61 letters make 253. One more "b" gives a last label of 62, still
    // allowed, so that row fails on total length alone; label63 with an added "a" fails on the
    // label limit instead.
    const std::string label63(63, 'a'), name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // Colons are accepted in a bare IPv6 address but not as a port separator, so "cam:8080" is
    // refused, and so is an address in brackets. One trailing dot is allowed; a leading dot or an
    // empty label between two dots is not.
    struct { std::string text; int host; } cases[] = {
        {"192.168.0.10", 1},
        {"fe80::1", 1},
        {"2001:db8::a:1", 1},
        {"cam-01.example.lan", 1},
        {"CAM_01", 1},
        {"cam.lan.", 1},
        {label63 + ".lan", 1},
        {name253, 1},
        {"", 0},
        {".cam", 0},
        {"cam..lan", 0},
        {"[fe80::1]", 0},
        {"cam\nevil", 0},
        {"cam\r\n", 0},
        {"cam 1", 0},
        {"<h1>RE-ENTER PASSWORD</h1>", 0},
        {"cam:8080", 0},
        {"user@cam", 0},
        {"k\xc3\xa4mera", 0},
        {label63 + "a.lan", 0},
        {name253 + "b", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onvif_is_valid_host(c.text.c_str()), c.host) << c.text;
    EXPECT_EQ(onvif_is_valid_host(nullptr), 0);
}

} // namespace
