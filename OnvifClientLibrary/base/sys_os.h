#pragma once
// Locks, events, threads, clocks and socket errors of the base library. Every call takes a
// NULL handle without harm, so optional locks need no test at the call site.
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include "byte_order.h"

struct sys_handle;
typedef sys_handle* SYS_MUTEX;   // recursive: one release per take
typedef sys_handle* SYS_SIG;     // auto-reset event, initially not signalled

typedef void* (*SYS_THREAD_FUNC)(void* arg);

SYS_MUTEX sys_os_create_mutex();
int sys_os_mutex_enter(SYS_MUTEX m);                 // 0, or -1 for NULL
void sys_os_mutex_leave(SYS_MUTEX m);
SYS_SIG sys_os_create_sig();
int sys_os_sig_wait(SYS_SIG s);                      // 0, or -1 for NULL
int sys_os_sig_wait_timeout(SYS_SIG s, uint32_t ms); // 0 signalled, -1 time-out or NULL
void sys_os_sig_sign(SYS_SIG s);
void sys_os_destroy_sig_mutex(sys_handle* h);        // closes either kind

// A thread its owner does not join: it ends on its owner's flag and is joined by the library
// once it has. Returns a non-zero id, 0 on failure.
uint32_t sys_os_create_thread(SYS_THREAD_FUNC routine, void* arg);
// Shutdown, once the owners' flags are down: waits at most ms for every such thread to end;
// 1 when none is left.
int sys_os_end_threads(uint32_t ms);

struct plat_thread;
typedef plat_thread* SYS_THREAD;
// A thread its owner joins when it stops (stop, wake, join); NULL on failure.
SYS_THREAD sys_os_start_thread(SYS_THREAD_FUNC routine, void* arg);
void sys_os_join_thread(SYS_THREAD t);              // waits for it and frees the handle

uint32_t sys_os_get_ms();        // ms since system start; wraps after ~49.7 days
uint64_t sys_os_get_us();        // us since system start; for limits that must not end early
int64_t sys_os_get_uptime();     // whole seconds since system start

// Wall time that never jumps: the wall clock read once, then advanced by the monotonic
// clock. Named apart from POSIX gettimeofday.
int sys_gettimeofday(struct timeval* tv);

uint32_t rtp_timestamp_now(uint32_t rate);   // now on a media clock of rate Hz, wrapping
uint64_t ntp_time_us_now();                  // us since 1900-01-01 UTC, ms resolution

#define SYS_SOCKET_ERROR_TEXT_LEN 24
const char* sys_os_get_socket_error();       // "WSAE-%d"; per thread, valid until the next call
int sys_os_get_socket_error_num();

// Unpredictable bytes for nonces, cnonces, masks and UUIDs. 1, or 0 when none could be had.
int sys_os_random_bytes(void* buf, size_t len);
uint32_t sys_os_random_u32();
