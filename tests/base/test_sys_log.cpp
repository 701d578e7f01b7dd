/*
 * Opens the log on files in a temporary directory, writes through the print calls and compares the
 * bytes read back. The log's level, name rule, size limit and clock are process-wide settings, so
 * the fixture puts them to known values before each of its tests and restores them afterwards. Its
 * fixed clock makes the line prefix constant, which lets tests compare whole lines and calculate
 * lengths. Print calls return the characters written without the prefix, or 0 when the line was
 * dropped. The pacing test at the end needs no file, because its state is in a struct of its own.
 */
#include "sys_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Binary mode keeps CR and LF as stored. A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Stands in for the local time source, so that each prefix reads 2024-01-02 03:04:05. tm_year
// counts from 1900 and tm_mon from 0, hence 0 for January.
void fixed_time(struct tm* out)
{
    *out = {};
    out->tm_year = 2024 - 1900;
    out->tm_mon = 0;
    out->tm_mday = 2;
    out->tm_hour = 3;
    out->tm_min = 4;
    out->tm_sec = 5;
}

// Each test gets its own directory and leaves the log closed with its defaults.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/marlune-logtest-XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Another suite may have left a log open; closing it first keeps this test's lines out of
        // that file.
        log_close();
        log_set_level(LOG_DEFAULT_LEVEL);
        // With rotation on, a name without a dot gets .log added. The tests open "client" and read
        // "client.log" because of this.
        log_set_rotate(1);
        log_set_max_size(LOG_DEFAULT_MAX_KB);
        log_set_time_fn(fixed_time);
    }
    void TearDown() override
    {
        // The file is closed before its directory is removed, and the real clock comes back for
        // later suites.
        log_close();
        log_set_time_fn(nullptr);
        log_set_level(LOG_DEFAULT_LEVEL);
        log_set_rotate(1);
        log_set_max_size(LOG_DEFAULT_MAX_KB);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string dir_;
};

TEST_F(LogFile, LinePrefixCarriesLocalTimeAndLevelName)
{
    log_time_init((dir_ + "/client").c_str());
    // The count covers the message alone: "probe, connect failed" is 21 characters and CR LF makes
    // 23. The 32 characters of prefix are left out.
    EXPECT_EQ(log_print_lv(LOG_LV_ERROR, "%s, connect failed\r\n", "probe"), 23);
    EXPECT_EQ(read_file(dir_ + "/client.log"), "[2024-01-02 03:04:05] : [ERROR] probe, connect failed\r\n");
}

// One line end in the file whichever a caller wrote; a format without one is left alone.
TEST_F(LogFile, EveryLineEndsInCrLf)
{
    log_time_init((dir_ + "/nl").c_str());
    // With its "\n" this format is exactly LOG_FMT_CRLF_MAX long, the longest that still gets a
    // CR. The last row is one character longer and stays as written, so both rows report
    // LOG_FMT_CRLF_MAX + 1 by different routes.
    const std::string longText(LOG_FMT_CRLF_MAX - 1, 'z');
    struct Row {
        std::string fmt;
        int written;
        std::string tail;
    } rows[] = {
        {"bare\n", 6, "bare\r\n"},
        {"crlf\r\n", 6, "crlf\r\n"},
        {"none", 4, "none"},
        {"\n", 2, "\r\n"},
        {longText + "\n", LOG_FMT_CRLF_MAX + 1, longText + "\r\n"},
        {longText + "z\n", LOG_FMT_CRLF_MAX + 1, longText + "z\n"},   // longer: as written
    };
    // The file grows from row to row; this offset marks where the current row's line starts.
    size_t at = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fmt.substr(0, 8));
        EXPECT_EQ(log_print_lv(LOG_LV_ERROR, r.fmt.c_str()), r.written);
        const std::string text = read_file(dir_ + "/nl.log");
        const std::string line = text.substr(at);
        at = text.size();
        EXPECT_EQ(line, "[2024-01-02 03:04:05] : [ERROR] " + r.tail);
    }
}

TEST_F(LogFile, LevelFilter)
{
    // A line passes when its level is not above the minimum: a higher number is less severe, so
    // ERROR passes at the default and WARN does not. Levels outside the named range are dropped
    // even at the TRACE minimum.
    struct Row {
        const char* name;
        int min_level;
        int level;
        bool written;
    } rows[] = {
        {"below the default ERROR", LOG_DEFAULT_LEVEL, LOG_LV_WARN, false},
        {"at the default", LOG_DEFAULT_LEVEL, LOG_LV_ERROR, true},
        {"FATAL passes", LOG_DEFAULT_LEVEL, LOG_LV_FATAL, true},
        {"level 6 is never written", LOG_LV_TRACE, 6, false},
        {"negative level is dropped", LOG_LV_TRACE, -1, false},
        {"TRACE when the minimum is TRACE", LOG_LV_TRACE, LOG_LV_TRACE, true},
        {"DEBUG below INFO", LOG_LV_INFO, LOG_LV_DEBUG, false},
    };
    log_time_init((dir_ + "/lv").c_str());
    for (const Row& r : rows) {
        log_set_level(r.min_level);
        int n = log_print_lv(r.level, "x\r\n");
        // "x" with CR LF is 3 characters; a filtered line reports 0.
        EXPECT_EQ(n, r.written ? 3 : 0) << r.name;
    }
    EXPECT_EQ(read_file(dir_ + "/lv.log").find("[DEBUG]"), std::string::npos);
    EXPECT_NE(read_file(dir_ + "/lv.log").find("[TRACE] x"), std::string::npos);
}

TEST_F(LogFile, NothingIsWrittenBeforeOpenOrAfterClose)
{
    // SetUp closed the log, so even FATAL has nowhere to go.
    EXPECT_EQ(log_print_lv(LOG_LV_FATAL, "early\r\n"), 0);
    log_time_init((dir_ + "/c").c_str());
    EXPECT_GT(log_print_lv(LOG_LV_FATAL, "open\r\n"), 0);
    log_close();
    EXPECT_EQ(log_print_lv(LOG_LV_FATAL, "late\r\n"), 0);
    EXPECT_EQ(read_file(dir_ + "/c.log").find("late"), std::string::npos);
    log_close(); // a second close is harmless
}

TEST_F(LogFile, SecondTimeInitTruncatesTheNewFile)
{
    {
        std::ofstream old(dir_ + "/b.log");
        old << "stale content\n";
    }
    log_time_init((dir_ + "/a").c_str());
    log_print_lv(LOG_LV_ERROR, "to a\r\n");
    // No log_close comes between: the second init itself moves the output to the new file and
    // leaves the first one's text in place.
    log_time_init((dir_ + "/b").c_str());
    log_print_lv(LOG_LV_ERROR, "to b\r\n");
    EXPECT_NE(read_file(dir_ + "/a.log").find("to a"), std::string::npos);
    std::string b = read_file(dir_ + "/b.log");
    EXPECT_EQ(b.find("stale"), std::string::npos);
    EXPECT_NE(b.find("to b"), std::string::npos);
}

// The log holds device addresses and errors: its owner alone reads it, whatever the umask, a
// file left wider by an older start included, and after each truncation at the size limit.
TEST_F(LogFile, FileIsReadableByItsOwnerOnly)
{
    // A failed stat gives 01000, which the 0777 mask can never produce, so a missing file fails
    // the comparison.
    auto mode = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 0777) : 01000u;
    };
    {
        std::ofstream old(dir_ + "/wide.log");
        old << "stale\n";
    }
    ASSERT_EQ(chmod((dir_ + "/wide.log").c_str(), 0644), 0);
    // A umask of 0 removes no permission bits, so a mode of 0600 has to come from the log itself.
    // The umask belongs to the whole process and is put back at the end.
    mode_t was = umask(0);
    // One name does not exist yet, the other exists with mode 0644. "/wide" comes last because the
    // size limit part below goes on writing to it.
    for (const char* base : {"/fresh", "/wide"}) {
        SCOPED_TRACE(base);
        log_time_init((dir_ + base).c_str());
        EXPECT_EQ(mode(dir_ + base + ".log"), 0600u);
    }
    // Each line is 32 + 100 + 2 = 134 characters, so the 8th brings the file to 1072 and over the
    // limit of 1024. Twenty lines therefore pass through the truncation more than once.
    log_set_max_size(1);
    for (int i = 0; i < 20; i++)
        log_print_lv(LOG_LV_ERROR, "%s\r\n", std::string(100, 'x').c_str());
    EXPECT_EQ(mode(dir_ + "/wide.log"), 0600u) << "reopened at the size limit";
    umask(was);
}

TEST_F(LogFile, FileIsTruncatedAtTheSizeLimit)
{
    log_set_max_size(1); // 1024 characters
    log_time_init((dir_ + "/s").c_str());
    std::string msg(60, 'm');
    // prefix 32 + 60 + CRLF = 94 characters a line: the 11th line reaches 1034 >= 1024.
    for (int i = 0; i < 11; i++)
        log_print_lv(LOG_LV_ERROR, "%s\r\n", msg.c_str());
    // The truncation follows the write that reaches the limit, so the 11th line is lost together
    // with the ten before it.
    EXPECT_EQ(read_file(dir_ + "/s.log"), "");
    log_print_lv(LOG_LV_ERROR, "after\r\n");
    EXPECT_EQ(read_file(dir_ + "/s.log"), "[2024-01-02 03:04:05] : [ERROR] after\r\n");
}

TEST_F(LogFile, NameRule)
{
    struct Row {
        const char* name;
        uint32_t rotate;
        const char* given;
        const char* file;
    } rows[] = {
        {"rotate off keeps the name", 0, "plain", "plain"},
        {"rotate keeps an extension", 1, "app.txt", "app.txt"},
        {"rotate adds .log without a dot", 1, "app", "app.log"},
        {"rotate completes a trailing dot", 1, "app.", "app.log"},
    };
    // Two rows end up in app.log, so each writes its own name as the message and looks for that
    // text.
    for (const Row& r : rows) {
        log_set_rotate(r.rotate);
        ASSERT_EQ(log_init((dir_ + "/" + r.given).c_str()), 0) << r.name;
        log_print_lv(LOG_LV_ERROR, "%s\r\n", r.name);
        log_close();
        EXPECT_NE(read_file(dir_ + "/" + r.file).find(r.name), std::string::npos) << r.name;
    }
}

TEST_F(LogFile, OpenFailureLeavesTheLogClosed)
{
    // The log does not create parent directories, so the open fails with -1 and later prints are
    // dropped.
    EXPECT_EQ(log_init((dir_ + "/missing/dir/x.log").c_str()), -1);
    EXPECT_EQ(log_print_lv(LOG_LV_FATAL, "dropped\r\n"), 0);
}

TEST_F(LogFile, ConcurrentWritersNeverInterleaveWithinALine)
{
    log_set_level(LOG_LV_TRACE);
    log_time_init((dir_ + "/mt").c_str());
    // The 3200 lines take about 277,000 characters. The default size limit must stay above that,
    // or a truncation would lower the count.
    const int threads = 8, lines = 400;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++) {
        ts.emplace_back([t] {
            // Letter and length both depend on the thread: 50 times 'a' for the first, 57 times
            // 'h' for the last. A mixed line then breaks one of the two checks below.
            std::string body(50 + t, (char)('a' + t));
            for (int i = 0; i < lines; i++)
                log_print_lv(LOG_LV_INFO, "%s\r\n", body.c_str());
        });
    }
    for (auto& t : ts)
        t.join();
    std::istringstream in(read_file(dir_ + "/mt.log"));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.rfind("[2024-01-02 03:04:05] : [INFO] ", 0), 0u) << line;
        // The prefix is 31 characters here, one fewer than for ERROR, because INFO is a letter
        // shorter. getline removes the LF only, so the CR is still at the end.
        std::string body = line.substr(31);
        ASSERT_FALSE(body.empty());
        ASSERT_EQ(body.back(), '\r');
        body.pop_back();
        ASSERT_EQ(body.size(), 50u + (body[0] - 'a')) << line;
        ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << line;
        count++;
    }
    EXPECT_EQ(count, threads * lines);
}

TEST_F(LogFile, LockedRecordIsWrittenWholeWithoutPrefix)
{
    log_time_init((dir_ + "/r").c_str());
    std::atomic<bool> other_done{false};
    // The log stays locked from this call until log_lock_end. The other thread can be joined only
    // after that, since its print waits for the lock.
    EXPECT_EQ(log_lock_start("begin %d;", 1), 8);
    std::thread other([&] {
        log_print_lv(LOG_LV_ERROR, "other\r\n");
        other_done = true;
    });
    usleep(20000);
    EXPECT_FALSE(other_done.load()); // waits for the record's end
    EXPECT_EQ(log_lock_print("middle;"), 7);
    EXPECT_EQ(log_lock_end("end\r\n"), 5);
    other.join();
    EXPECT_EQ(read_file(dir_ + "/r.log"), "begin 1;middle;end\r\n[2024-01-02 03:04:05] : [ERROR] other\r\n");
}

} // namespace

// Summaries of what outsiders send: the first goes out at once, then one per interval, also
// across the wrap of the millisecond clock; at the end of the counting one goes out at once.
TEST(LogPace, FirstAtOnceThenOnePerInterval)
{
    struct Row
    {
        const char* name;
        uint32_t first_ms;      // a summary went out then; ~0u: none yet
        uint32_t now_ms;
        int now_too;
        int due;
    };
    // Marks a row that starts from a zeroed LOG_PACE, the state in which no summary has gone out.
    const uint32_t none = ~0u;
    // Elapsed time is an unsigned difference and the interval is inclusive: 5999 - 1000 = 4999 is
    // too early, 6000 - 1000 = 5000 is due. Across the wrap, 0x100 - 0xFFFFF000 gives 0x1100, or
    // 4352 ms, still within the 5000.
    const Row rows[] = {
        {"none yet", none, 123, 0, 1},
        {"within the interval", 1000, 5999, 0, 0},
        {"interval passed", 1000, 6000, 0, 1},
        {"within it across the wrap", 0xFFFFF000u, 0x00000100u, 0, 0},
        {"passed across the wrap", 0xFFFFF000u, 0x00001000u + 5000u, 0, 1},
        {"at once when the counting ends", 1000, 1001, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LOG_PACE pace = {};
        if (r.first_ms != none) {
            ASSERT_EQ(1, log_pace_due(&pace, r.first_ms, 5000, 0));
        }
        EXPECT_EQ(r.due, log_pace_due(&pace, r.now_ms, 5000, r.now_too));
        // A summary that went out starts the next interval.
        if (r.due) {
            EXPECT_EQ(0, log_pace_due(&pace, r.now_ms + 1, 5000, 0));
        }
    }
}
