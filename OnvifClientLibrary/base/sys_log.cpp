#include "sys_log.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text_buf.h"

namespace {

const char* const k_level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};

struct LOG_CTX {
    FILE* fp = nullptr;
    // The lock outlives every open and close: a thread that has passed the open test must
    // never find its lock destroyed under it.
    std::recursive_mutex mutex;
    std::atomic<bool> open{false};
    std::atomic<int> level{LOG_DEFAULT_LEVEL};
    uint32_t cur_size = 0;
    std::atomic<uint32_t> max_size{LOG_DEFAULT_MAX_KB};
    std::atomic<uint32_t> rotate{1};
    uint32_t rotate_count = LOG_DEFAULT_ROTATE_COUNT;
    uint32_t rotate_index = 0;
    uint32_t time_init = 0;
    char name[LOG_NAME_LEN] = {0};
    std::atomic<LOG_TIME_FN> time_fn{nullptr};
};

LOG_CTX& ctx()
{
    // Never destroyed: threads may log during exit. Built in static storage, so the first line
    // of a process (often a lost packet, on a receive thread) takes nothing from the heap.
    alignas(LOG_CTX) static unsigned char storage[sizeof(LOG_CTX)];
    static LOG_CTX* c = new (storage) LOG_CTX;
    return *c;
}

void copy_name(char* dst, const char* src)
{
    text_copy(dst, LOG_NAME_LEN, src);
}

// The name rule: with rotate set, "a.b" stays "a.b", "a." becomes "a.log", "a" becomes
// "a.log"; without it the name is used as it is.
void derive_file_name(const char* name, char* out)
{
    LOG_CTX& c = ctx();
    if (!c.rotate) {
        copy_name(out, name);
        return;
    }
    if (c.rotate_count > 0)
        c.rotate_index = (c.rotate_index + 1) % c.rotate_count;
    const char* dot = strrchr(name, '.');
    if (!dot) {
        snprintf(out, LOG_NAME_LEN, "%s.log", name);
        return;
    }
    char stem[LOG_NAME_LEN];
    text_copy_n(stem, sizeof(stem), name, (size_t)(dot - name));
    const char* ext = dot[1] ? dot + 1 : "log";
    snprintf(out, LOG_NAME_LEN, "%s.%s", stem, ext);
}

// Caller holds the lock.
int open_file_locked(const char* name)
{
    LOG_CTX& c = ctx();
    char file[LOG_NAME_LEN];
    derive_file_name(name, file);
    // The log names devices, their addresses and their errors: only its owner may read it. A
    // file an older start left with wider rights is narrowed as it is truncated.
    int fd = open(file, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, LOG_FILE_MODE);
    if (fd >= 0) {
        fchmod(fd, LOG_FILE_MODE);
        c.fp = fdopen(fd, "w+");
        if (!c.fp)
            close(fd);
    }
    c.cur_size = 0;
    if (!c.fp) {
        printf("log init fopen[%s] failed[%s]\r\n", file, strerror(errno));
        c.open = false;
        return -1;
    }
    if (!c.time_init)
        copy_name(c.name, name);
    c.open = true;
    return 0;
}

int reopen_plain(const char* name)
{
    LOG_CTX& c = ctx();
    std::lock_guard<std::recursive_mutex> lk(c.mutex);
    if (c.fp) {
        fclose(c.fp);
        c.fp = nullptr;
    }
    return open_file_locked(name);
}

int reopen_time_name()
{
    LOG_CTX& c = ctx();
    char file[LOG_NAME_LEN + 4];
    {
        std::lock_guard<std::recursive_mutex> lk(c.mutex);
        snprintf(file, sizeof(file), "%s.log", c.name);
        c.rotate = 0;
        c.time_init = 1;
    }
    return reopen_plain(file);
}

void now_tm(struct tm* out)
{
    LOG_TIME_FN fn = ctx().time_fn.load();
    if (fn) {
        fn(out);
        return;
    }
    time_t t = time(nullptr);
    localtime_r(&t, out);
}

// Caller holds the lock and has checked fp.
int write_locked(const char* fmt, va_list ap)
{
    LOG_CTX& c = ctx();
    int n = vfprintf(c.fp, fmt, ap);
    fflush(c.fp);
    if (n > 0)
        c.cur_size += (uint32_t)n;
    return n > 0 ? n : 0;
}

// A line of log_print_lv. Its formats end in "\r\n"; one ending in a bare "\n" is written with
// "\r\n" too, so every line of the file ends alike.
int write_line_locked(const char* fmt, va_list ap)
{
    size_t len = strlen(fmt);
    char crlf[LOG_FMT_CRLF_MAX + 2];
    if (len == 0 || fmt[len - 1] != '\n' || (len >= 2 && fmt[len - 2] == '\r') || len > LOG_FMT_CRLF_MAX)
        return write_locked(fmt, ap);
    memcpy(crlf, fmt, len - 1);
    memcpy(crlf + len - 1, "\r\n", 3);
    return write_locked(crlf, ap);
}

} // namespace

int log_print_lv(int level, const char* fmt, ...)
{
    LOG_CTX& c = ctx();
    if (level < 0 || level < c.level.load() || level > LOG_LV_FATAL)
        return 0;
    if (!c.open.load())
        return 0;

    struct tm tm;
    now_tm(&tm);

    int n = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(c.mutex);
        if (!c.fp)
            return 0;
        int p = fprintf(c.fp, "[%04d-%02d-%02d %02d:%02d:%02d] : [%s] ", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, k_level_names[level]);
        if (p > 0)
            c.cur_size += (uint32_t)p;
        va_list ap;
        va_start(ap, fmt);
        n = write_line_locked(fmt, ap);
        va_end(ap);
    }
    log_check_size();
    return n;
}

void log_check_size()
{
    LOG_CTX& c = ctx();
    char name[LOG_NAME_LEN];
    uint32_t time_init;
    {
        std::lock_guard<std::recursive_mutex> lk(c.mutex);
        if (!c.fp || (uint64_t)c.cur_size < (uint64_t)c.max_size.load() * 1024u)
            return;
        copy_name(name, c.name);
        time_init = c.time_init;
    }
    if (time_init)
        reopen_time_name();
    else
        reopen_plain(name);
}

void log_time_init(const char* base_name)
{
    LOG_CTX& c = ctx();
    char file[LOG_NAME_LEN + 4];
    {
        std::lock_guard<std::recursive_mutex> lk(c.mutex);
        c.rotate = 0;
        c.time_init = 1;
        copy_name(c.name, base_name);
        snprintf(file, sizeof(file), "%s.log", c.name);
    }
    log_init(file);
}

int log_init(const char* path)
{
    if (!path)
        return -1;
    LOG_CTX& c = ctx();
    std::lock_guard<std::recursive_mutex> lk(c.mutex);
    if (c.fp) {
        fclose(c.fp);
        c.fp = nullptr;
    }
    c.open = false;
    return open_file_locked(path);
}

void log_close()
{
    LOG_CTX& c = ctx();
    std::lock_guard<std::recursive_mutex> lk(c.mutex);
    c.open = false;
    if (c.fp) {
        fclose(c.fp);
        c.fp = nullptr;
    }
    c.time_init = 0;
}

void log_set_level(int level) { ctx().level = level; }
int log_get_level() { return ctx().level; }
void log_set_rotate(uint32_t flag) { ctx().rotate = flag; }
uint32_t log_get_rotate() { return ctx().rotate; }
void log_set_max_size(uint32_t kb) { ctx().max_size = kb; }
uint32_t log_get_max_size() { return ctx().max_size; }

void log_set_rotate_count(uint32_t count)
{
    std::lock_guard<std::recursive_mutex> lk(ctx().mutex);
    ctx().rotate_count = count;
}

uint32_t log_get_rotate_count()
{
    std::lock_guard<std::recursive_mutex> lk(ctx().mutex);
    return ctx().rotate_count;
}

void log_set_time_fn(LOG_TIME_FN fn) { ctx().time_fn = fn; }

int log_pace_due(LOG_PACE* pace, uint32_t now_ms, uint32_t interval_ms, int now_too)
{
    if (!pace)
        return 0;
    if (!now_too && pace->written && now_ms - pace->last_ms < interval_ms)
        return 0;
    pace->last_ms = now_ms;
    pace->written = 1;
    return 1;
}

int log_lock_start(const char* fmt, ...)
{
    LOG_CTX& c = ctx();
    if (!c.open.load())
        return 0;
    c.mutex.lock();
    if (!c.fp) {
        // Closed meanwhile: log_lock_end will find it closed too and release nothing.
        c.mutex.unlock();
        return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = write_locked(fmt, ap);
    va_end(ap);
    return n;
}

int log_lock_print(const char* fmt, ...)
{
    LOG_CTX& c = ctx();
    std::lock_guard<std::recursive_mutex> lk(c.mutex);
    if (!c.fp)
        return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = write_locked(fmt, ap);
    va_end(ap);
    return n;
}

int log_lock_end(const char* fmt, ...)
{
    LOG_CTX& c = ctx();
    if (!c.open.load())
        return 0;
    int n = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(c.mutex);
        if (!c.fp)
            return 0;
        va_list ap;
        va_start(ap, fmt);
        n = write_locked(fmt, ap);
        va_end(ap);
        c.mutex.unlock(); // the hold taken by log_lock_start
    }
    log_check_size();
    return n;
}
