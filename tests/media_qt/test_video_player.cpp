/*
 * Checks the arithmetic that ties stream timestamps to a clock anchor held as seconds and
 * microseconds. player_update_clock moves the anchor in place, and player_clock_us32 folds it into
 * a signed 32-bit microsecond count.
 */
#include <gtest/gtest.h>

#include "VideoPlayer.h"

namespace {

struct ClockRow
{
    const char* name;
    uint32_t sec, usec, rtp;   // anchored state
    uint32_t next;
    int rate;
    uint32_t wantSec, wantUsec;
};

// Later timestamps move the anchor by their signed distance, carrying and borrowing whole
// seconds, also across the 32-bit timestamp wrap.
TEST(PlayerClockTest, AdvancesByTimestampDistance)
{
    // Distance over rate gives the shift. 3000 ticks at 90000 are 33333 us, the fraction dropped.
    // 1800 ticks back from 10000 us are 20000 us, so a second is borrowed and 990000 us remain.
    // Across the wrap, 0x100 minus 0xFFFFFF00 is +512 ticks, or 64000 us at 8000.
    const ClockRow rows[] = {
        {"one frame at 90 kHz", 100, 0, 9000, 12000, 90000, 100, 33333},
        {"carry into seconds", 100, 990000, 0, 1800, 90000, 101, 10000},
        {"backwards borrows", 100, 5000, 90000, 0, 90000, 99, 5000},
        {"backwards below a second", 100, 10000, 1800, 0, 90000, 99, 990000},
        {"across the wrap", 100, 0, 0xFFFFFF00u, 0x00000100u, 8000, 100, 64000},
        {"audio at 8 kHz", 7, 500000, 0, 4000, 8000, 8, 0},
    };
    for (const ClockRow& r : rows) {
        SCOPED_TRACE(r.name);
        PlayerClockAnchor a;
        a.sec = r.sec;
        a.usec = r.usec;
        a.rtpTimestamp = r.rtp;
        player_update_clock(&a, r.next, r.rate);
        EXPECT_EQ(a.sec, r.wantSec);
        EXPECT_EQ(a.usec, r.wantUsec);
        EXPECT_EQ(a.rtpTimestamp, r.next);
    }
}

TEST(PlayerClockTest, FirstTimestampAnchorsAtNow)
{
    // Left at its defaults, which the first update must take as not yet anchored.
    PlayerClockAnchor a;
    player_update_clock(&a, 12345, 90000);
    EXPECT_EQ(a.rtpTimestamp, 12345u);
    EXPECT_GT(a.sec, 0u);
    EXPECT_LT(a.usec, 1000000u);

    // A bad clock rate must not divide by zero or move the anchor.
    PlayerClockAnchor b = a;
    player_update_clock(&b, 99999, 0);
    EXPECT_EQ(b.sec, a.sec);
    EXPECT_EQ(b.usec, a.usec);
}

TEST(PlayerClockTest, DecoderTimestampIsMicrosecondsIn32Bits)
{
    PlayerClockAnchor a;
    a.sec = 5000;
    a.usec = 7;
    // 5000000007 does not fit in 32 bits; the cast keeps it modulo 2^32, which is 705032711.
    EXPECT_EQ(player_clock_us32(&a), (int32_t)(uint32_t)(5000ull * 1000000 + 7));
    a.sec = 2147;
    a.usec = 483647;
    EXPECT_EQ(player_clock_us32(&a), INT32_MAX);
    a.usec = 483648;
    EXPECT_EQ(player_clock_us32(&a), INT32_MIN) << "wraps every 2^32 microseconds";
}

} // namespace
