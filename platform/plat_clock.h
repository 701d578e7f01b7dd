#pragma once
// Monotonic clocks and the wall clock for the base library.
#include <stdint.h>

uint64_t plat_monotonic_us();        // microseconds since an arbitrary fixed point (boot)
uint64_t plat_wall_us();             // microseconds since 1970-01-01 UTC
void plat_sleep_ms(uint32_t ms);

// Tests move the monotonic clock to reach the 32-bit millisecond wrap without waiting days.
void plat_clock_set_test_offset_us(int64_t offset);
