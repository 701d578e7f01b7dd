/*
 * Puts locks, events, threads, clocks, socket errors and random bytes on top of the plat_ layer.
 * Locks and events share one tagged handle, so a single function closes either kind, and each call
 * checks the tag before it touches the platform object. Elapsed times come straight from the
 * monotonic clock; wall, RTP and NTP times all go through sys_gettimeofday, whose offset to that
 * clock is fixed by the first call.
 */
#include "sys_os.h"

#include <errno.h>
#include <mutex>
#include <new>
#include <stdio.h>
#include <stdlib.h>

#include "plat_clock.h"
#include "plat_random.h"
#include "plat_socket.h"
#include "plat_sync.h"
#include "sys_log.h"

enum { HANDLE_MUTEX = 1, HANDLE_SIG = 2 };

// kind says which of the two pointers is set; the other is NULL.
struct sys_handle {
    int kind;
    plat_mutex* mutex;
    plat_event* event;
};

SYS_MUTEX sys_os_create_mutex()
{
    plat_mutex* m = plat_mutex_create();
    if (!m)
        return NULL;
    sys_handle* h = new (std::nothrow) sys_handle{HANDLE_MUTEX, m, NULL};
    // With no handle to hold it, the platform mutex would leak.
    if (!h)
        plat_mutex_destroy(m);
    return h;
}

int sys_os_mutex_enter(SYS_MUTEX m)
{
    if (!m || m->kind != HANDLE_MUTEX)
        return -1;
    plat_mutex_lock(m->mutex);
    return 0;
}

void sys_os_mutex_leave(SYS_MUTEX m)
{
    if (m && m->kind == HANDLE_MUTEX)
        plat_mutex_unlock(m->mutex);
}

SYS_SIG sys_os_create_sig()
{
    plat_event* e = plat_event_create();
    if (!e)
        return NULL;
    sys_handle* h = new (std::nothrow) sys_handle{HANDLE_SIG, NULL, e};
    if (!h)
        plat_event_destroy(e);
    return h;
}

int sys_os_sig_wait(SYS_SIG s)
{
    if (!s || s->kind != HANDLE_SIG)
        return -1;
    plat_event_wait(s->event, -1);
    return 0;
}

int sys_os_sig_wait_timeout(SYS_SIG s, uint32_t ms)
{
    if (!s || s->kind != HANDLE_SIG)
        return -1;
    // Widened so that a large ms stays positive: 4294967295 is a wait of that many milliseconds,
    // not the -1 that sys_os_sig_wait passes.
    return plat_event_wait(s->event, (int64_t)ms) ? 0 : -1;
}

void sys_os_sig_sign(SYS_SIG s)
{
    if (s && s->kind == HANDLE_SIG)
        plat_event_signal(s->event);
}

void sys_os_destroy_sig_mutex(sys_handle* h)
{
    if (!h)
        return;
    if (h->kind == HANDLE_MUTEX)
        plat_mutex_destroy(h->mutex);
    else if (h->kind == HANDLE_SIG)
        plat_event_destroy(h->event);
    h->kind = 0;
    delete h;
}

uint32_t sys_os_create_thread(SYS_THREAD_FUNC routine, void* arg)
{
    // A NULL routine counts as a failed start: id 0, logged like the others.
    uint32_t tid = routine ? plat_thread_start(routine, arg) : 0;
    if (tid == 0) {
        log_print_lv(LOG_LV_ERROR, "%s, CreateThread hret=%u, tid=%u, err=%u\r\n",
                     "sys_os_create_thread", 0u, tid, (unsigned)errno);
    }
    return tid;
}

int sys_os_end_threads(uint32_t ms)
{
    return plat_threads_end(ms) ? 1 : 0;
}

SYS_THREAD sys_os_start_thread(SYS_THREAD_FUNC routine, void* arg)
{
    SYS_THREAD t = routine ? plat_thread_start_joinable(routine, arg) : NULL;
    if (!t)
        log_print_lv(LOG_LV_ERROR, "%s, CreateThread failed, err=%u\r\n", "sys_os_start_thread",
                     (unsigned)errno);
    return t;
}

void sys_os_join_thread(SYS_THREAD t)
{
    plat_thread_join(t);
}

uint32_t sys_os_get_ms()
{
    // Times must be compared by unsigned difference, which survives the wrap: from 4294967290 to
    // 10 is 16 ms.
    return (uint32_t)(plat_monotonic_us() / 1000u);
}

uint64_t sys_os_get_us()
{
    return plat_monotonic_us();
}

int64_t sys_os_get_uptime()
{
    return (int64_t)(plat_monotonic_us() / 1000000u);
}

static std::once_flag g_tod_once;
// Wall time minus monotonic time; written once under g_tod_once and only read afterwards, so it
// needs no lock.
static int64_t g_tod_offset_us;

int sys_gettimeofday(struct timeval* tv)
{
    std::call_once(g_tod_once, [] {
        // Whole milliseconds of wall time, as the first reading of the clock.
        int64_t wall = (int64_t)(plat_wall_us() / 1000u * 1000u);
        g_tod_offset_us = wall - (int64_t)plat_monotonic_us();
    });
    int64_t now = (int64_t)plat_monotonic_us() + g_tod_offset_us;
    if (tv) {
        tv->tv_sec = (time_t)(now / 1000000);
        tv->tv_usec = (suseconds_t)(now % 1000000);
    }
    return 0;
}

uint32_t rtp_timestamp_now(uint32_t rate)
{
    struct timeval tv;
    sys_gettimeofday(&tv);
    // The product wraps modulo 2^32, as RTP timestamps do. Half a second at rate 90000 adds 45000.
    uint32_t secs = (uint32_t)tv.tv_sec * rate;
    uint32_t frac = (uint32_t)((double)tv.tv_usec / 1000000.0 * rate + 0.5);
    return secs + frac;
}

uint64_t ntp_time_us_now()
{
    struct timeval tv;
    sys_gettimeofday(&tv);
    uint64_t us = (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
    // Cuts to whole milliseconds (1234567 becomes 1234000), then moves the epoch from 1970 to
    // 1900, 2208988800 seconds earlier.
    return us / 1000u * 1000u + 2208988800000000ULL;
}

const char* sys_os_get_socket_error()
{
    // Per thread, so a log line never shows another thread's error.
    static thread_local char text[SYS_SOCKET_ERROR_TEXT_LEN];
    // The longest number makes 16 characters and a NUL, within the 24 bytes.
    snprintf(text, sizeof(text), "WSAE-%d", plat_socket_error_num());
    return text;
}

int sys_os_get_socket_error_num()
{
    return plat_socket_error_num();
}

int sys_os_random_bytes(void* buf, size_t len)
{
    return plat_random_bytes(buf, len);
}

uint32_t sys_os_random_u32()
{
    uint32_t v = 0;
    if (!plat_random_bytes(&v, sizeof(v))) {
        // Without kernel randomness nothing secret may be made; stop rather than guess.
        log_print_lv(LOG_LV_FATAL, "%s, no random bytes\r\n", "sys_os_random_u32");
        abort();
    }
    return v;
}
