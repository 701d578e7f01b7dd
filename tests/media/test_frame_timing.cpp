// The timing rules of the picture road with an injected clock: RTP clock anchors, the pacing
// of pictures against the audio clock and the frame rate, and the lag of a live stream behind
// its sender with the choice between decoding a backlog and skipping to a key frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame_pipeline.h"
#include "media_clock.h"

namespace {

// ---- clock anchors ---------------------------------------------------------------------------

TEST(MediaClock, AnchorTable)
{
    struct Step {
        uint32_t ts;
        int rate;
        uint32_t want_sec, want_usec;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"first timestamp takes now", {{1000, 90000, 100, 500000}}},
        {"one second forward at 90 kHz", {{0, 90000, 100, 500000}, {90000, 90000, 101, 500000}}},
        {"half a second forward carries", {{0, 90000, 100, 500000}, {45000, 90000, 101, 0}}},
        {"backwards step borrows", {{90000, 90000, 100, 500000}, {45000 + 9000, 90000, 100, 100000}}},
        {"backwards by seconds", {{900000, 90000, 100, 500000}, {0, 90000, 90, 500000}}},
        {"timestamp wraps forward", {{0xFFFFFFFFu - 8999, 90000, 100, 500000}, {0, 90000, 100, 600000}}},
        {"8 kHz audio", {{0, 8000, 100, 500000}, {160, 8000, 100, 520000}}},
    };
    struct timeval now = {100, 500000};
    for (auto& r : rows) {
        MEDIA_CLOCK_ANCHOR a = {0, 0, 0};
        for (auto& s : r.steps) {
            media_clock_update(&a, s.ts, s.rate, &now);
            EXPECT_EQ(a.sec, s.want_sec) << r.name;
            EXPECT_EQ(a.usec, s.want_usec) << r.name;
            EXPECT_EQ(a.rtp_ts, s.ts) << r.name;
        }
    }
}

// From an anchored state, later timestamps move the anchor by their signed distance, carrying
// and borrowing whole seconds, also across the 32-bit timestamp wrap; "now" plays no part.
TEST(MediaClock, AnchoredClockMovesByTimestampDistance)
{
    struct Row {
        const char* name;
        uint32_t sec, usec, rtp;   // anchored state
        uint32_t next;
        int rate;
        uint32_t want_sec, want_usec;
    } rows[] = {
        {"one frame at 90 kHz", 100, 0, 9000, 12000, 90000, 100, 33333},
        {"carry into seconds", 100, 990000, 0, 1800, 90000, 101, 10000},
        {"backwards borrows", 100, 5000, 90000, 0, 90000, 99, 5000},
        {"backwards below a second", 100, 10000, 1800, 0, 90000, 99, 990000},
        {"across the wrap", 100, 0, 0xFFFFFF00u, 0x00000100u, 8000, 100, 64000},
        {"audio at 8 kHz", 7, 500000, 0, 4000, 8000, 8, 0},
    };
    struct timeval now = {5000, 1};
    for (auto& r : rows) {
        MEDIA_CLOCK_ANCHOR a = {r.rtp, r.sec, r.usec};
        media_clock_update(&a, r.next, r.rate, &now);
        EXPECT_EQ(a.sec, r.want_sec) << r.name;
        EXPECT_EQ(a.usec, r.want_usec) << r.name;
        EXPECT_EQ(a.rtp_ts, r.next) << r.name;
    }
}

// A bad clock rate must not divide by zero or move the anchor.
TEST(MediaClock, BadClockRateLeavesTheAnchor)
{
    struct timeval now = {100, 500000};
    for (int rate : {0, -90000}) {
        MEDIA_CLOCK_ANCHOR a = {12345, 100, 500000};
        media_clock_update(&a, 99999, rate, &now);
        EXPECT_EQ(a.sec, 100u) << rate;
        EXPECT_EQ(a.usec, 500000u) << rate;
        EXPECT_EQ(a.rtp_ts, 12345u) << rate;
    }
}

TEST(MediaClock, MicrosecondsAreTheSigned32BitTruncation)
{
    struct {
        uint32_t sec, usec;
        int64_t want;
    } rows[] = {
        {0, 1, 1},
        {5000, 7, 705032711},            // 5,000,000,007 us less 2^32
        {2147, 483647, 2147483647},
        {2147, 483648, -2147483648LL},   // 2^31 us wraps negative
        {4294, 967296, 0},               // 2^32 us wraps to 0
    };
    for (auto& r : rows) {
        MEDIA_CLOCK_ANCHOR a = {0, r.sec, r.usec};
        EXPECT_EQ(media_clock_us(&a), r.want) << r.sec << "." << r.usec;
    }
}

// ---- pacing ----------------------------------------------------------------------------------

TEST(VideoPacing, DelayTable)
{
    struct Row {
        const char* name;
        bool paused;
        int64_t clock;
        uint32_t tick, now;
        int64_t pts;
        double rate;
        int want;
    } rows[] = {
        {"soft pause shows once a second", true, 0, 0, 0, 0, 25, 1000000},
        {"no audio, no rate: 30 fps", false, VIDEO_NO_CLOCK, 0, 0, 5, 0, 33333},
        {"no audio, 25 fps", false, VIDEO_NO_CLOCK, 0, 0, 5, 25, 40000},
        {"no audio, 30000/1001", false, VIDEO_NO_CLOCK, 0, 0, 5, 30000.0 / 1001, 33366},
        {"300 ms ahead waits 100 ms", false, 1000000, 500, 500, 1300000, 25, 100000},
        {"exactly 200 ms ahead is early", false, 1000000, 500, 500, 1200000, 25, 100000},
        {"199.999 ms ahead paces by rate", false, 1000000, 500, 500, 1199999, 25, 40000},
        {"ahead shrinks as the tick ages", false, 1000000, 500, 650, 1300000, 25, 40000},
        {"300 ms behind shows at once", false, 1000000, 500, 500, 700000, 25, 0},
        {"exactly 200 ms behind is late", false, 1000000, 500, 500, 800000, 25, 0},
        {"180 s ahead is still early", false, 0, 0, 0, 180000000, 25, 100000},
        {"beyond 180 s: clocks unrelated", false, 0, 0, 0, 180000001, 25, 40000},
        {"beyond 180 s behind", false, 180000001, 0, 0, 0, 0, 33333},
        {"ahead across the 32-bit wrap", false, 0x7FFFFFF0, 0, 0, (int64_t)(int32_t)0x80049400u, 25, 100000},
        {"tick wrap of the ms counter", false, 1000000, 0xFFFFFF9Cu, 0, 1300000, 25, 100000},
    };
    for (auto& r : rows)
        EXPECT_EQ(video_frame_delay(r.paused, r.clock, r.tick, r.pts, r.now, r.rate), r.want) << r.name;
}

TEST(VideoPacing, SleepBudgetTable)
{
    struct Step {
        uint32_t now;
        int delay;
        uint32_t want_ms;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    } rows[] = {
        {"first picture sleeps its delay", {{1000, 40000, 40}}},
        {"zero delay does not sleep", {{1000, 0, 0}}},
        {"steady 25 fps with 5 ms of work",
         {{1000, 40000, 40}, {1045, 40000, 35}, {1085, 40000, 35}, {1125, 40000, 35}}},
        {"falling behind is not slept",
         {{1000, 40000, 40}, {1100, 40000, 0}, {1101, 40000, 39}}},
        {"remainder under a millisecond is dropped", {{1000, 40000, 40}, {1040, 999, 0}, {1040, 40000, 40}}},
        {"ms counter wrap", {{0xFFFFFFF0u, 40000, 40}, {0x00000018u, 40000, 40}}},
    };
    for (auto& r : rows) {
        VIDEO_PACE p = VIDEO_PACE();
        int i = 0;
        for (auto& s : r.steps)
            EXPECT_EQ(video_pace_sleep_ms(&p, s.now, s.delay), s.want_ms) << r.name << " step " << i++;
    }
}

// ---- lag of a live stream behind its sender --------------------------------------------------

// One access unit: its RTP timestamp (90 kHz) and when it reached the player (us).
struct Unit {
    uint32_t ts;
    uint32_t at_us;
};

// 25 fps for durMs from ts0/at0; each unit reaches us 20 ms after it was sent, or, once the link
// stalled at stallAt for stallMs, the backlog is read readUs apart. driftPpm: the sender's clock
// runs that much slow. stepAt/stepUs: its timestamps step by stepUs from stepAt on.
std::vector<Unit> units_25fps(uint32_t durMs, uint32_t ts0 = 1000, uint32_t stallAt = UINT32_MAX, uint32_t stallMs = 0,
                              uint32_t readUs = 0, int driftPpm = 0, uint32_t stepAt = UINT32_MAX, int64_t stepUs = 0)
{
    std::vector<Unit> u;
    uint32_t freeUs = 0;
    for (uint32_t t = 0; t <= durMs; t += 40) {
        int64_t senderUs = (int64_t)t * 1000 - (int64_t)t * driftPpm / 1000;
        if (t >= stepAt)
            senderUs += stepUs;
        uint32_t at = t * 1000 + 20000 + 77;
        if (t >= stallAt && t < stallAt + stallMs)
            at = (stallAt + stallMs) * 1000 + 20000;
        if (at < freeUs)
            at = freeUs;
        if (t >= stallAt)
            freeUs = at + readUs;
        u.push_back({ts0 + (uint32_t)(senderUs * 9 / 100), at + 3000000000u});
    }
    return u;
}

TEST(VideoLag, TableOfSenders)
{
    struct Row {
        const char* name;
        std::vector<Unit> units;
        int64_t max_lag_lo_ms, max_lag_hi_ms;   // the worst lag reported
        int64_t skip_span_hi_ms;                // from the first to the last unit over the skip mark
    } rows[] = {
        {"steady", units_25fps(30000), 0, 5, 0},
        {"timestamps wrap", units_25fps(5000, 0xFFFFFFFFu - 90000), 0, 5, 0},
        {"sender 300 ppm slow for 10 min", units_25fps(600000, 1000, UINT32_MAX, 0, 0, 300), 0, 10, 0},
        {"sender 300 ppm fast for 10 min", units_25fps(600000, 1000, UINT32_MAX, 0, 0, -300), 0, 10, 0},
        // The backlog of a stall is as late as the stall was long and drains as it is read.
        {"3 s stall read 1 ms apart", units_25fps(10000, 1000, 2000, 3000, 1000), 2990, 3010, 200},
        {"5 s stall read 20 ms apart", units_25fps(15000, 1000, 2000, 5000, 20000), 4990, 5010, 5000},
        // The sender's clock is set: forward is on time at once, back at most a second late.
        {"timestamps step 3 s forward", units_25fps(10000, 1000, UINT32_MAX, 0, 0, 0, 2000, 3000000), 0, 5, 0},
        {"timestamps step 1 h forward", units_25fps(10000, 1000, UINT32_MAX, 0, 0, 0, 2000, 3600000000LL), 0, 5, 0},
        {"timestamps step 3 s back", units_25fps(10000, 1000, UINT32_MAX, 0, 0, 0, 2000, -3000000), 2990, 3010,
         1000},
        {"timestamps step 1 h back", units_25fps(10000, 1000, UINT32_MAX, 0, 0, 0, 2000, -3600000000LL), 0, 5, 0},
    };
    for (const Row& r : rows) {
        VIDEO_LAG lag = VIDEO_LAG();
        int64_t worst = 0, last = 0;
        int64_t firstHigh = -1, lastHigh = -1;
        for (const Unit& u : r.units) {
            last = video_lag_update(&lag, u.ts, 90000, u.at_us);
            worst = std::max(worst, last);
            if (last > VIDEO_LAG_SKIP_US) {
                int64_t at = (uint32_t)(u.at_us - r.units[0].at_us);
                if (firstHigh < 0)
                    firstHigh = at;
                lastHigh = at;
            }
        }
        EXPECT_GE(worst / 1000, r.max_lag_lo_ms) << r.name;
        EXPECT_LE(worst / 1000, r.max_lag_hi_ms) << r.name;
        EXPECT_LE(firstHigh < 0 ? 0 : (lastHigh - firstHigh) / 1000, r.skip_span_hi_ms) << r.name;
        EXPECT_LE(last, 5000) << r.name << ": on time again at the end";
    }
}

// A live camera's units through a reader that decodes in line, as the player does: a decoded
// unit holds the next one back by decodeMs, a skipped one costs nothing. fps pictures a second,
// a key frame every gop of them; the link stalls at stallAtMs for stallMs, then bursts.
struct SkipRun {
    int skips = 0;              // times it went to wait for a key frame
    int backlogDecoded = 0;     // units held by the stall that were decoded
    int64_t liveMs = -1;        // from the burst until a decoded unit is within 200 ms
    int64_t worstMs = 0;        // the worst lag of a decoded unit after the burst's first second
};

SkipRun run_skip(int fps, int gop, double decodeMs, uint32_t stallAtMs, uint32_t stallMs, uint32_t durMs)
{
    SkipRun out;
    VIDEO_LAG lag = VIDEO_LAG();
    bool started = false;
    const double frameUs = 1e6 / fps;
    const double stallEndUs = (stallAtMs + stallMs) * 1000.0;
    double free = 0;
    for (int i = 0; i * frameUs <= durMs * 1000.0; i++) {
        const double sent = i * frameUs;
        double at = sent + 20000;
        if (sent >= stallAtMs * 1000.0 && sent < stallEndUs)
            at = stallEndUs + 20000;
        at = std::max(at, free);
        const int64_t l = video_lag_update(&lag, 1000 + (uint32_t)(sent * 9 / 100), 90000, 7 + (uint32_t)at);
        const bool key = i % gop == 0;
        if (key)
            video_lag_key(&lag);
        else if (started && video_lag_skip(&lag, l)) {
            started = false;
            out.skips++;
        }
        if (!started)
            started = key;
        if (!started) {
            free = at + 100;
            continue;
        }
        free = at + decodeMs * 1000;
        if (sent >= stallAtMs * 1000.0 && sent < stallEndUs)
            out.backlogDecoded++;
        if (at >= stallEndUs && l <= 200000 && out.liveMs < 0)
            out.liveMs = (int64_t)(at - stallEndUs) / 1000;
        if (stallMs == 0 || at >= stallEndUs + 1000000)
            out.worstMs = std::max(out.worstMs, l / 1000);
    }
    return out;
}

// When a live tile behind its sender decodes its backlog and when it skips to the next key
// frame: a short hiccup is decoded (a key frame seconds away would freeze the tile), a backlog
// that holds a key frame or that the decoder does not win back is skipped.
TEST(VideoLag, SkipOrDecodeTable)
{
    const uint32_t kNever = UINT32_MAX / 2000;
    struct Row {
        const char* name;
        int fps, gop;
        double decodeMs;
        uint32_t stallAtMs, stallMs;
        int skips_lo, skips_hi;
        int backlog_lo, backlog_hi;     // backlog units decoded
        int64_t live_hi_ms;             // live again after the burst within
        int64_t worst_hi_ms;            // lag of what is decoded from a second after the burst
    } rows[] = {
        {"steady, 5 ms a picture", 25, 50, 5, kNever, 0, 0, 0, 0, 0, -1, 50},
        // Ten units late by up to 0.6 s: decoded in milliseconds, the key frame is 2.4 s off.
        {"0.6 s hiccup, key frame every 5 s", 15, 75, 2, 2000, 600, 0, 0, 9, 10, 100, 50},
        {"1 s hiccup, 1080p, key frame every 10 s", 15, 150, 12, 2000, 1000, 0, 0, 15, 16, 300, 50},
        // 75 units of 5 ms win back 35 ms each: 0.4 s of decoding against 5 s of waiting.
        {"3 s stall, key frame every 10 s", 25, 250, 5, 2000, 3000, 0, 0, 75, 76, 500, 50},
        // Of the backlog only its key frames (2, 3 and 4 s) are decoded.
        {"3 s stall, key frame every second", 15, 15, 12, 2000, 3000, 1, 3, 1, 3, 200, 50},
        {"0.6 s hiccup, key frame every 0.2 s", 25, 5, 5, 2000, 600, 1, 3, 1, 15, 150, 50},
        // Decoding a picture takes longer than its interval: waiting for key frames keeps the
        // lag within 1.5 s, where decoding on would fall 6 s behind in the 30 s.
        {"decoder at 80 % of the pace, key frame every second", 25, 25, 50, kNever, 0, 1, 100, 0, 0, -1, 1500},
        {"decoder at 80 % of the pace, key frame every 10 s", 25, 250, 50, kNever, 0, 1, 100, 0, 0, -1, 1500},
    };
    for (const Row& r : rows) {
        SkipRun got = run_skip(r.fps, r.gop, r.decodeMs, r.stallAtMs, r.stallMs, 30000);
        EXPECT_GE(got.skips, r.skips_lo) << r.name;
        EXPECT_LE(got.skips, r.skips_hi) << r.name;
        EXPECT_GE(got.backlogDecoded, r.backlog_lo) << r.name;
        EXPECT_LE(got.backlogDecoded, r.backlog_hi) << r.name;
        if (r.live_hi_ms >= 0) {
            EXPECT_GE(got.liveMs, 0) << r.name;
            EXPECT_LE(got.liveMs, r.live_hi_ms) << r.name;
        }
        EXPECT_LE(got.worstMs, r.worst_hi_ms) << r.name;
    }
}

// What waits behind a late unit, told in the stream's own time: 25 units a second of 10 000 bytes
// with a 60 000-byte key frame each second carry 300 000 bytes a second, so 60 000 bytes are
// 200 ms of it. Nothing is known before the second unit gives a step.
TEST(VideoLag, BytesWaitingAsStreamTime)
{
    VIDEO_LAG lag = VIDEO_LAG();
    EXPECT_EQ(video_lag_backlog_us(&lag, 60000), -1);
    uint32_t ts = 1000, now = 5000;
    for (int i = 0; i < 250; i++, ts += 3600, now += 40000) {   // 10 s at 90 kHz
        video_lag_update(&lag, ts, 90000, now);
        video_lag_bytes(&lag, i % 25 == 0 ? 60000 : 10000);
        if (i == 0) {
            EXPECT_EQ(video_lag_backlog_us(&lag, 60000), -1) << "one unit gives no rate";
        }
    }
    const struct {
        uint64_t bytes;
        int64_t us;
    } rows[] = {{0, 0}, {60000, 200000}, {300000, 1000000}, {3000000, 10000000}};
    for (const auto& r : rows)
        EXPECT_NEAR((double)video_lag_backlog_us(&lag, r.bytes), (double)r.us, r.us * 0.05 + 1) << r.bytes;
}

}  // namespace
