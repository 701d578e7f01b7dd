#pragma once
// The one process-wide log file. Every line: "[YYYY-MM-DD hh:mm:ss] : [LEVEL] " + message,
// flushed at once; the file is emptied and restarted at its size limit.
#include <stdint.h>
#include <time.h>

enum LOG_LEVEL {
    LOG_LV_TRACE = 0,
    LOG_LV_DEBUG = 1,
    LOG_LV_INFO = 2,
    LOG_LV_WARN = 3,
    LOG_LV_ERROR = 4,
    LOG_LV_FATAL = 5,
};

#define LOG_NAME_LEN 256            // stored name, at most 255 characters
#define LOG_DEFAULT_LEVEL LOG_LV_ERROR
#define LOG_DEFAULT_MAX_KB 1024
#define LOG_DEFAULT_ROTATE_COUNT 3
#define LOG_FMT_CRLF_MAX 512        // longest format whose bare "\n" end is written as "\r\n"
#define LOG_FILE_MODE 0600          // created for its owner alone, whatever the umask

#if defined(__GNUC__)
#define LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LOG_PRINTF(f, a)
#endif

int log_print_lv(int level, const char* fmt, ...) LOG_PRINTF(2, 3);

void log_time_init(const char* base_name);   // opens "<base_name>.log", truncated
int log_init(const char* path);              // 0, or -1 when the file cannot be opened
void log_close();

void log_set_level(int level);
int log_get_level();
void log_set_rotate(uint32_t flag);
uint32_t log_get_rotate();
void log_set_rotate_count(uint32_t count);
uint32_t log_get_rotate_count();
void log_set_max_size(uint32_t kb);
uint32_t log_get_max_size();

// A record written in pieces, without prefix or level filter, holding the log lock throughout.
int log_lock_start(const char* fmt, ...) LOG_PRINTF(1, 2);
int log_lock_print(const char* fmt, ...) LOG_PRINTF(1, 2);
int log_lock_end(const char* fmt, ...) LOG_PRINTF(1, 2);

void log_check_size();

// Lines about what anyone may send at any rate (junk datagrams, say) are counted, not written
// one by one, or a flood would fill the log and have it start over, taking the lines before it
// along: a summary with the counts goes out at most once per interval.
typedef struct LOG_PACE {
    uint32_t last_ms;                   // when the last summary went out
    uint32_t written;                   // 1 once one did
} LOG_PACE;

// 1 when a summary may go out at now_ms (the first at once, then one per interval_ms; with
// now_too at once, as when the counting ends), and marks it gone.
int log_pace_due(LOG_PACE* pace, uint32_t now_ms, uint32_t interval_ms, int now_too);

// Tests fix the time written in the prefix; NULL restores the local time.
typedef void (*LOG_TIME_FN)(struct tm* out);
void log_set_time_fn(LOG_TIME_FN fn);
