/*
 * Feeds libdatachannel's messages into the program's log: the callback handed to the library
 * translates each level first, then prints under the matching one.
 */
#include "P2PRtcLog.h"

#include "sys_log.h"

int p2p_rtc_log_level(rtc::LogLevel level)
{
    switch (level) {
    case rtc::LogLevel::Fatal: return LOG_LV_FATAL;
    case rtc::LogLevel::Error: return LOG_LV_ERROR;
    case rtc::LogLevel::Warning: return LOG_LV_WARN;
    case rtc::LogLevel::Info: return LOG_LV_INFO;
    case rtc::LogLevel::Debug: return LOG_LV_DEBUG;
    case rtc::LogLevel::Verbose: return LOG_LV_TRACE;
    default: return -1;
    }
}

void p2p_rtc_log_init()
{
    // Called on the library's threads; the log takes its own lock.
    rtc::InitLogger(rtc::LogLevel::Info, [](rtc::LogLevel level, std::string message) {
        const int lv = p2p_rtc_log_level(level);
        // A level without a counterpart comes back as -1, which is no log level, so its message is
        // dropped.
        if (lv >= 0)
            log_print_lv(lv, "[libdatachannel] %s\r\n", message.c_str());
    });
}
