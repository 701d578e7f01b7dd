/*
 * Reads the kernel's clocks in whole microseconds and sleeps for milliseconds. The test offset is
 * added to the monotonic reading alone, so wall time and sleeps do not move with it.
 */
#include "plat_clock.h"

#include <atomic>
#include <time.h>

static std::atomic<int64_t> g_test_offset_us{0};

static uint64_t read_clock_us(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

uint64_t plat_monotonic_us()
{
    return read_clock_us(CLOCK_MONOTONIC) + (uint64_t)g_test_offset_us.load(std::memory_order_relaxed);
}

uint64_t plat_wall_us()
{
    return read_clock_us(CLOCK_REALTIME);
}

void plat_sleep_ms(uint32_t ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    // A signal ends nanosleep early and leaves the unslept time in ts, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void plat_clock_set_test_offset_us(int64_t offset)
{
    g_test_offset_us.store(offset, std::memory_order_relaxed);
}
