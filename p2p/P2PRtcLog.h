#pragma once
// libdatachannel's own messages go to our log, each at the matching level, instead of the
// library's default sink (standard output).
#include <rtc/global.hpp>

// Our LOG_LEVEL for one of the library's levels; -1 for None (nothing is written).
int p2p_rtc_log_level(rtc::LogLevel level);
// Hands the library's messages from Info up to log_print_lv. Safe to call again.
void p2p_rtc_log_init();
