/*
 * Checks that log lines of the rtc library reach the program's own log with the right level and
 * stay off standard output. One test compares the level mapping value by value. The other starts a
 * real peer connection while standard output goes to a temporary file, then looks for the same
 * line in the captured log and in that file. The redirected text has to be taken before the
 * redirecting object dies, because its destructor deletes the file.
 */
#include "P2PRtcLog.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <rtc/rtc.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>

#include "log_capture.h"

namespace {

// Everything written to standard output while it lives goes to a file instead.
class StdoutToFile
{
public:
    StdoutToFile()
    {
        char tmpl[] = "/tmp/marlune-stdout-XXXXXX";
        fd_ = mkstemp(tmpl);
        path_ = tmpl;
        // Text still in the stdio buffer belongs to the old output; flushed after dup2() it would
        // land in the file.
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (fd_ >= 0)
            dup2(fd_, STDOUT_FILENO);
    }
    ~StdoutToFile()
    {
        restore();
        if (fd_ >= 0)
            close(fd_);
        unlink(path_.c_str());
    }
    std::string text()
    {
        restore();
        std::ifstream f(path_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    // Runs from text() and again from the destructor. saved_ becomes -1 the first time, so the
    // second call returns at once and cannot close a descriptor number that has since been reused.
    void restore()
    {
        if (saved_ < 0)
            return;
        // The flush comes before dup2(), while descriptor 1 still leads to the file; otherwise
        // buffered output would be missing from text() and show up on the real output.
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int fd_ = -1;
    int saved_ = -1;
    std::string path_;
};

// Returns the first matching line without its newline, or an empty string if none matches, in
// which case the level check in the test fails.
std::string lineWith(const std::string& text, const std::string& part)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(part) != std::string::npos)
            return line;
    return std::string();
}

TEST(RtcLog, LevelsMapOntoOurs)
{
    const struct
    {
        rtc::LogLevel theirs;
        int ours;
    } rows[] = {
        {rtc::LogLevel::Fatal, LOG_LV_FATAL}, {rtc::LogLevel::Error, LOG_LV_ERROR},
        {rtc::LogLevel::Warning, LOG_LV_WARN}, {rtc::LogLevel::Info, LOG_LV_INFO},
        {rtc::LogLevel::Debug, LOG_LV_DEBUG}, {rtc::LogLevel::Verbose, LOG_LV_TRACE},
        {rtc::LogLevel::None, -1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(p2p_rtc_log_level(r.theirs), r.ours) << (int)r.theirs;
}

// A peer connection that starts gathering says so at Info: that line is in our log file with
// its level, and nothing of it on standard output.
TEST(RtcLog, LibraryLinesReachTheLogFile)
{
    LogCapture cap(LOG_LV_INFO);
    std::string out;
    {
        StdoutToFile redirect;
        p2p_rtc_log_init();
        std::promise<void> gathering;
        // The gathering state can change more than once, and a second set_value() on the same
        // promise would throw.
        std::once_flag once;
        auto pc = std::make_shared<rtc::PeerConnection>(rtc::Configuration());
        pc->onGatheringStateChange([&](rtc::PeerConnection::GatheringState) {
            std::call_once(once, [&] { gathering.set_value(); });
        });
        auto dc = pc->createDataChannel("log");
        const bool changed = gathering.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        pc->close();
        dc.reset();
        pc.reset();
        // Standard output is restored here, before the assertion, so a failure message is not
        // written into the file about to be deleted.
        out = redirect.text();
        ASSERT_TRUE(changed) << "the peer connection never started gathering";
    }
    const std::string line = lineWith(cap.text(), "Changed gathering state to");
    EXPECT_NE(line.find("] : [INFO] [libdatachannel] "), std::string::npos) << cap.text();
    EXPECT_EQ(out.find("Changed gathering state"), std::string::npos) << out;
}

} // namespace
