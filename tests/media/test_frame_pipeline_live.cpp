// A live tile's pipeline driven the way its render thread runs it: arrivals in bursts and
// bunches, stalls, jumping and wrapping times and sound on another clock, and tiles of one
// stream kept in step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_pipeline_harness.h"

namespace frame_pipeline_test {
namespace {

// Live arrivals: a cold start hands over a burst of pictures at once (key-frame wait, decoder
// warm-up), then the camera goes on at 25 fps. The render loop is driven the way its thread runs
// it: it sleeps what a step returns, and a live loop is woken early by a new picture.
struct Arrival {
    uint32_t at_ms;
    int64_t pts_us;
};

std::vector<Arrival> cold_start(int burst)
{
    std::vector<Arrival> a;
    for (int i = 0; i < burst; i++)
        a.push_back({0, (int64_t)i * 40000});
    for (uint32_t t = 40; t <= 2000; t += 40)
        a.push_back({t, a.back().pts_us + 40000});
    return a;
}

// A camera that packs n pictures (40 ms apart) into one packet every n x 40 ms.
std::vector<Arrival> packed(int n)
{
    std::vector<Arrival> a;
    for (int i = 0; (uint32_t)(i / n + 1) * n * 40 <= 2000; i++)
        a.push_back({(uint32_t)(i / n + 1) * n * 40, (int64_t)i * 40000});
    return a;
}

struct LiveRun {
    int maxQueuedAfter1s = 0;
    int64_t maxLatencyAfter1sMs = 0;   // arrival of each new picture to its presentation
    size_t lastShown = 0;              // index into the arrivals
    int shown = 0;                     // pictures presented at least once
};

// lateMs: every wake comes so long after it was due, as on a busy machine.
LiveRun run_live(bool live, const std::vector<Arrival>& arrival, uint32_t lateMs = 0)
{
    Harness h;
    h.rate = 25;
    h.now = 0;
    h.pipe.setLive(live);
    LiveRun out;
    int64_t lastPts = -1;
    size_t next = 0;
    uint32_t wakeAt = 0;
    for (int guard = 0; wakeAt <= 2000 + lateMs && guard < 100000; guard++) {
        h.now = wakeAt;
        while (next < arrival.size() && arrival[next].at_ms <= h.now) {
            h.push(kYuvRed, kYuvRed, arrival[next].pts_us);
            next++;
        }
        uint32_t ms = h.pipe.renderStep();
        int64_t pts = h.lastPts();
        bool fresh = pts >= 0 && pts != lastPts;
        if (fresh) {
            lastPts = pts;
            out.shown++;
            out.lastShown = (size_t)(pts / 40000);
        }
        if (h.now >= 1000) {
            out.maxQueuedAfter1s = std::max(out.maxQueuedAfter1s, h.pipe.queued());
            if (fresh)
                out.maxLatencyAfter1sMs =
                    std::max(out.maxLatencyAfter1sMs, (int64_t)(h.now - arrival[out.lastShown].at_ms));
        }
        // ms 0: another picture is due now, no time passes.
        wakeAt = h.now + ms;
        if (h.pipe.wakesOnFrame() && next < arrival.size() && arrival[next].at_ms < wakeAt)
            wakeAt = arrival[next].at_ms;
        if (wakeAt != h.now)
            wakeAt += lateMs;
    }
    return out;
}

TEST(FramePipeline, LiveArrivalsTable)
{
    struct Row {
        const char* name;
        std::vector<Arrival> arrivals;
        uint32_t late_ms;        // every wake of the render thread comes so late
        int max_queued;          // after the first second
        int64_t max_latency_ms;  // after the first second
        bool every_picture;      // or some were dropped to catch up
    } rows[] = {
        // A long backlog goes at once, a short one drains; afterwards at most one picture
        // waits, and less than a frame interval.
        {"15-picture burst is dropped", cold_start(15), 0, 1, 40, false},
        {"burst over the queue's size", cold_start(VIDEO_QUEUE_MAX + 5), 0, 1, 40, false},
        {"4-picture burst drains", cold_start(4), 0, 1, 40, true},
        {"no burst", cold_start(1), 0, 1, 40, true},
        // Bunched by the camera: every picture is shown, within the bunch's own span.
        {"3 pictures to a packet", packed(3), 0, 2, 120, true},
        // A busy machine: the spreading keeps its pace however late the thread comes round.
        {"4-picture burst drains, each wake 10 ms late", cold_start(4), 10, 1, 40, true},
        {"4-picture burst drains, each wake 35 ms late", cold_start(4), 35, 1, 40, true},
    };
    for (const Row& r : rows) {
        LiveRun got = run_live(true, r.arrivals, r.late_ms);
        EXPECT_LE(got.maxQueuedAfter1s, r.max_queued) << r.name;
        EXPECT_LE(got.maxLatencyAfter1sMs, r.max_latency_ms) << r.name;
        EXPECT_EQ(got.lastShown, r.arrivals.size() - 1) << r.name << ": the newest picture is on screen";
        EXPECT_EQ(got.shown == (int)r.arrivals.size(), r.every_picture) << r.name << ": shown " << got.shown;
    }
}

// ---- a live tile under stream faults -------------------------------------------------------

// A camera at 25 fps as the pipeline sees it: the sender's moment of each picture (ms), when
// its decoded picture reaches the pipeline (ms) and the time it carries (us).
struct Shot {
    uint32_t sent_ms;
    uint32_t at_ms;
    int64_t pts_us;
};

// Sent every 40 ms from 0 to endMs, each arriving 20 ms after it was sent.
std::vector<Shot> steady(uint32_t endMs, int64_t pts0 = 0)
{
    std::vector<Shot> s;
    for (uint32_t t = 0; t <= endMs; t += 40)
        s.push_back({t, t + 20, pts0 + (int64_t)t * 1000});
    return s;
}

// The link stalls at stallAt for stallMs; the backlog then arrives spaced by burstMs (the time
// to decode each picture of it; 0: at once).
std::vector<Shot> stall_burst(uint32_t stallAt, uint32_t stallMs, uint32_t burstMs, uint32_t endMs)
{
    std::vector<Shot> s = steady(endMs);
    uint32_t free = stallAt + stallMs;
    for (Shot& x : s) {
        if (x.sent_ms >= stallAt && x.sent_ms < stallAt + stallMs) {
            x.at_ms = free;
            free += burstMs;
        } else if (x.at_ms < free && x.sent_ms >= stallAt) {
            x.at_ms = free;
            free += burstMs;
        }
    }
    return s;
}

// The picture times jump by jumpUs at atMs (a camera's clock set, a sender report moved).
std::vector<Shot> ts_jump(uint32_t atMs, int64_t jumpUs, uint32_t endMs, int64_t pts0 = 0)
{
    std::vector<Shot> s = steady(endMs, pts0);
    for (Shot& x : s)
        if (x.sent_ms >= atMs)
            x.pts_us = (int32_t)(uint32_t)(x.pts_us + jumpUs);
    return s;
}

struct FaultRun {
    int shown = 0;                // pictures presented
    int maxQueued = 0;
    int64_t maxBehindMs = 0;      // of the pictures presented from the settle time on
    int64_t minBehindMs = INT64_MAX;
    uint32_t lastSentShown = 0;
};

// audioSkewUs: with sound, the audio clock stands this far behind the sender's picture times.
FaultRun run_faults(const std::vector<Shot>& shots, uint32_t endMs, uint32_t settleMs, bool withAudio,
                    int64_t audioSkewUs)
{
    Harness h;
    h.rate = 25;
    h.now = 0;
    h.pipe.setLive(true);
    FaultRun out;
    std::map<int64_t, uint32_t> sentOf;
    int64_t lastPts = INT64_MIN;
    size_t next = 0;
    uint32_t wakeAt = 0;
    for (int guard = 0; wakeAt <= endMs && guard < 200000; guard++) {
        h.now = wakeAt;
        while (next < shots.size() && shots[next].at_ms <= h.now) {
            sentOf[shots[next].pts_us] = shots[next].sent_ms;
            h.push(kYuvRed, kYuvRed, shots[next].pts_us);
            next++;
        }
        if (withAudio)
            h.pipe.setAudioClock((int64_t)h.now * 1000 - audioSkewUs, h.now);
        out.maxQueued = std::max(out.maxQueued, h.pipe.queued());
        uint32_t ms = h.pipe.renderStep();
        int64_t pts = h.lastPts();
        if (pts != INT64_MIN && pts != -1 && pts != lastPts) {
            lastPts = pts;
            out.shown++;
            uint32_t sent = sentOf[pts];
            out.lastSentShown = sent;
            if (h.now >= settleMs) {
                out.maxBehindMs = std::max(out.maxBehindMs, (int64_t)h.now - sent);
                out.minBehindMs = std::min(out.minBehindMs, (int64_t)h.now - sent);
            }
        }
        wakeAt = h.now + ms;
        if (h.pipe.wakesOnFrame() && next < shots.size() && shots[next].at_ms < wakeAt)
            wakeAt = shots[next].at_ms;
        if (ms == 0 && next < shots.size() && h.pipe.queued() == 0 && shots[next].at_ms > h.now)
            wakeAt = shots[next].at_ms;
    }
    return out;
}

// What a live tile shows when the stream misbehaves: after a stall it is live again within
// the backlog's arrival, times that jump or wrap change nothing, and sound on another clock
// (a sender report moved) neither slows the pictures nor makes them drop. Sound heard a while
// after its pictures (the audio clock is the sound heard) holds each picture until its sound:
// it is shown as late after its sending as the sound is, and no sooner.
TEST(FramePipeline, LiveTileUnderStreamFaultsTable)
{
    const uint32_t end = 8000;
    struct Row {
        const char* name;
        std::vector<Shot> shots;
        bool audio;
        int64_t audioSkewUs;
        uint32_t settleMs;       // from here on no picture is shown more than 200 ms late
        bool every;              // every picture shown
    } rows[] = {
        {"3 s stall, backlog at once", stall_burst(1000, 3000, 0, end), false, 0, 4100, false},
        {"3 s stall, backlog decoded 5 ms apart", stall_burst(1000, 3000, 5, end), false, 0, 4500, true},
        {"times jump 10 s forward", ts_jump(2000, 10000000, end), false, 0, 0, true},
        {"times jump 10 s back", ts_jump(2000, -10000000, end), false, 0, 0, true},
        {"times wrap", ts_jump(0, 0, end, (int64_t)INT32_MAX - 2000000), false, 0, 0, true},
        {"sound 100 ms behind", steady(end), true, 100000, 0, true},
        {"sound 300 ms behind: the pictures wait for it", steady(end), true, 300000, 0, true},
        {"sound 1 s behind", steady(end), true, 1000000, 0, true},
        {"sound 30 s behind (a report jumped)", steady(end), true, 30000000, 0, true},
        {"sound 30 s ahead", steady(end), true, -30000000, 0, true},
    };
    for (const Row& r : rows) {
        FaultRun got = run_faults(r.shots, end, r.settleMs, r.audio, r.audioSkewUs);
        // Sound this far behind its pictures is on their clock: they wait for it.
        const bool waits = r.audio && r.audioSkewUs > 0 && r.audioSkewUs <= VIDEO_LIVE_SYNC_MAX_US;
        const uint32_t soundMs = waits ? (uint32_t)(r.audioSkewUs / 1000) : 0;
        EXPECT_LE(got.maxBehindMs, 200 + soundMs) << r.name;
        if (soundMs) {
            EXPECT_GE(got.minBehindMs, soundMs) << r.name << ": a picture shown before its sound";
        }
        EXPECT_LE(got.maxQueued, VIDEO_QUEUE_MAX) << r.name;
        EXPECT_GE(got.lastSentShown, end - 80 - soundMs) << r.name << ": the newest picture reaches the screen";
        // Those that arrived in time to be shown before the end.
        const int due = (int)std::count_if(r.shots.begin(), r.shots.end(),
                                           [&](const Shot& x) { return x.at_ms + 200 + soundMs <= end; });
        EXPECT_EQ(got.shown >= due, r.every) << r.name << ": shown " << got.shown << " of " << due;
    }
}

// A recording keeps its pacing: nothing is dropped, so the burst stays queued.
TEST(FramePipeline, ReplayKeepsEveryPictureOfABurst)
{
    LiveRun got = run_live(false, cold_start(8));
    EXPECT_EQ(got.shown, (int)got.lastShown + 1) << "every picture in order, none skipped";
    EXPECT_GE(got.maxQueuedAfter1s, 7) << "paced at the frame rate, the burst is still waiting";
}

TEST(FramePipeline, LiveBacklogShowsTheNewestAtOnce)
{
    Harness h;
    h.rate = 25;
    h.pipe.setLive(true);
    for (int i = 0; i < 6; i++)
        h.push(kYuvRed, kYuvRed, 1000000 + i * 50000);   // 250 ms of pictures at once
    EXPECT_EQ(h.pipe.renderStep(), (uint32_t)VIDEO_IDLE_WAIT_MS);
    EXPECT_TRUE(h.pipe.idle()) << "nothing is due until the next picture";
    EXPECT_TRUE(h.pipe.wakesOnFrame()) << "which ends the wait";
    EXPECT_EQ(h.lastPts(), 1250000);
    EXPECT_EQ(h.pipe.queued(), 0);
    EXPECT_EQ(h.pipe.dropped(), 5u);

    // A short bunch is spread at three quarters of its own spacing.
    h.push(kYuvBlue, kYuvBlue, 1300000);
    h.push(kYuvBlue, kYuvBlue, 1340000);
    EXPECT_EQ(h.pipe.renderStep(), 30u);
    EXPECT_FALSE(h.pipe.wakesOnFrame());
    EXPECT_EQ(h.lastPts(), 1300000);
    EXPECT_EQ(h.pipe.queued(), 1);
    // Times that do not move forward (a P2P feed has none) do not hold a picture back.
    h.push(kYuvBlue, kYuvBlue, 1340000);
    EXPECT_EQ(h.pipe.renderStep(), 0u);
    EXPECT_EQ(h.pipe.dropped(), 5u);

    // A picture ahead of the audio clock waits for its sound, new pictures or not: a while at
    // a time, for the clock may move meanwhile; then it is shown.
    h.pipe.renderStep();
    h.pipe.setAudioClock(0, h.now);
    h.push(kYuvBlue, kYuvBlue, 300000);
    EXPECT_EQ(h.pipe.renderStep(), 100u);
    EXPECT_FALSE(h.pipe.wakesOnFrame());
    EXPECT_EQ(h.lastPts(), 1340000);
    h.now += 250;
    EXPECT_EQ(h.pipe.renderStep(), 50u);
    h.now += 50;
    h.pipe.renderStep();
    EXPECT_EQ(h.lastPts(), 300000);

    // Late on the audio clock with nothing queued: nothing to catch up with, nothing to draw.
    h.pipe.setAudioClock(600000, h.now);
    h.pipe.renderStep();
    EXPECT_TRUE(h.pipe.idle());
    EXPECT_TRUE(h.pipe.wakesOnFrame());

    // Soft pause holds the picture and ignores arrivals.
    h.pipe.setAudioClock(VIDEO_NO_CLOCK, h.now);
    h.pipe.setSoftPause(true);
    h.push(kYuvGreen, kYuvGreen, 7);
    EXPECT_EQ(h.pipe.renderStep(), 1000u);
    EXPECT_FALSE(h.pipe.wakesOnFrame());
    EXPECT_EQ(h.lastPts(), 300000);
    EXPECT_EQ(h.pipe.queued(), 1);
}

// Before the first picture there is nothing to pace: the loop sleeps until a picture comes
// instead of coming round every millisecond (16 starting tiles spent the wall's CPU on it).
TEST(FramePipeline, NothingToShowWaitsForThePicture)
{
    struct Row {
        const char* name;
        bool live, paused;
        bool sized;     // the tile's size given before the first picture, as a wall does
        bool exposed;   // uncovered before the first picture
    } rows[] = {{"live", true, false, false, false},
                {"replay", false, false, false, false},
                {"soft-paused", true, true, false, false},
                {"live, sized first", true, false, true, false},
                {"live, exposed first", true, false, false, true}};
    for (const Row& r : rows) {
        Harness h;
        h.rate = 25;
        h.pipe.setLive(r.live);
        h.pipe.setSoftPause(r.paused);
        if (r.sized)
            h.pipe.setWindowSize(video_window_size(32, 24));
        if (r.exposed)
            h.pipe.expose();
        for (int pass = 0; pass < 3; pass++) {
            EXPECT_GE(h.pipe.renderStep(), 500u) << r.name << " pass " << pass;
            EXPECT_TRUE(h.pipe.wakesOnFrame()) << r.name << ": a new picture must end the wait";
            EXPECT_FALSE(h.pipe.redrawPending()) << r.name << ": the wait would end at once, every pass";
        }
        if (r.paused)
            continue;
        h.push(kYuvRed, kYuvRed, 40000);
        h.pipe.renderStep();
        EXPECT_EQ(h.lastPts(), 40000) << r.name;
    }
}

// The screen keeps a picture: with the queue dry the loop draws nothing, neither live nor replay.
TEST(FramePipeline, LastPictureIsNotDrawnAgainWhenTheQueueRunsDry)
{
    for (bool live : {false, true}) {
        Harness h;
        h.pipe.setLive(live);
        h.push(kYuvRed, kYuvRed, 7);
        for (int i = 0; i < 3; i++) {
            h.pipe.renderStep();
            h.now += 33;
        }
        EXPECT_EQ(h.render->count(), 1) << (live ? "live" : "replay");
        EXPECT_EQ(h.render->redraws(), 0) << (live ? "live" : "replay");
        EXPECT_EQ(h.lastPts(), 7);
    }
}

// A live stream that stops (camera gone quiet, server stalled): the render thread has drawn the
// last picture and sleeps until something happens, instead of coming round at the frame rate
// to draw nothing. Counted as the thread runs it: a step, then its wait unless idle.
TEST(FramePipeline, AStoppedStreamLetsTheRenderThreadSleep)
{
    struct Row {
        const char* name;
        double rate;
        int64_t audioClock;   // VIDEO_NO_CLOCK: no sound
    } rows[] = {{"25 fps, no sound", 25, VIDEO_NO_CLOCK},
                {"no frame rate known", 0, VIDEO_NO_CLOCK},
                {"sound, video late on it", 25, 5000000}};
    for (const Row& r : rows) {
        Harness h;
        h.rate = r.rate;
        h.pipe.setLive(true);
        h.pipe.setAudioClock(r.audioClock, h.now);
        for (int i = 0; i < 3; i++) {
            h.push(kYuvRed, kYuvRed, 40000 * (i + 1));
            h.pipe.renderStep();
            h.now += 40;
        }
        ASSERT_EQ(h.render->count(), 3) << r.name;
        // Ten seconds of silence.
        int steps = 0;
        for (const uint32_t end = h.now + 10000; h.now < end; steps++) {
            const uint32_t ms = h.pipe.renderStep();
            if (h.pipe.idle())
                break;
            h.now += ms ? ms : 1;
        }
        EXPECT_LE(steps, 1) << r.name << ": the thread came round " << steps << " times in 10 s";
        EXPECT_TRUE(h.pipe.wakesOnFrame()) << r.name;
        EXPECT_FALSE(h.pipe.redrawPending()) << r.name;
        // An expose draws the picture once more, then the thread sleeps again.
        h.pipe.expose();
        h.pipe.renderStep();
        EXPECT_EQ(h.render->redraws(), 1) << r.name;
        EXPECT_TRUE(h.pipe.idle()) << r.name;
        // The stream comes back.
        h.push(kYuvBlue, kYuvBlue, 10000000);
        h.pipe.renderStep();
        EXPECT_EQ(h.render->count(), 4) << r.name;
        EXPECT_EQ(h.lastPts(), 10000000) << r.name;
    }
}

// A tile nobody sees (minimised window, a page of the wall not shown): its pictures are decoded
// but not converted or drawn, and its render thread sleeps. Seen again, it shows the newest
// picture at once, converted once then.
TEST(FramePipeline, AnUnseenTileConvertsAndDrawsNothing)
{
    struct Row {
        const char* name;
        bool firstShown;   // the first picture came while the tile was still seen
    } rows[] = {{"hidden while playing", true}, {"hidden before its first picture", false}};
    for (const Row& r : rows) {
        Harness h;
        h.rate = 25;
        h.renderFormat = 12;   // BGR24: every picture is converted
        h.pipe.setLive(true);
        h.pipe.setWindowSize(video_window_size(227, 150));
        int shown = 0;
        if (r.firstShown) {
            h.push(kYuvRed, kYuvRed, 40000, 640, 360);
            h.pipe.renderStep();
            ASSERT_NE(h.render, nullptr) << r.name;
            shown = 1;
            h.push(kYuvRed, kYuvRed, 80000, 640, 360);   // queued, not yet drawn
        }
        const uint32_t converted = h.pipe.conversions();
        h.pipe.setShown(false);
        EXPECT_EQ(h.pipe.queued(), 0) << r.name << ": what was queued would be drawn for nobody";
        for (int i = 0; i < 25; i++) {
            h.push(kYuvBlue, kYuvBlue, 1000000 + 40000 * i, 640, 360);
            h.pipe.expose();
            h.pipe.renderStep();
            h.now += 40;
        }
        EXPECT_EQ(h.pipe.conversions(), converted) << r.name;
        EXPECT_EQ(h.render ? h.render->count() : 0, shown) << r.name;
        EXPECT_EQ(h.render ? h.render->redraws() : 0, 0) << r.name;
        EXPECT_EQ(h.pipe.queued(), 0) << r.name;
        EXPECT_TRUE(h.pipe.idle()) << r.name;

        h.pipe.setShown(true);
        EXPECT_EQ(h.pipe.queued(), 1) << r.name << ": seen again, the newest picture is due";
        h.pipe.renderStep();
        ASSERT_NE(h.render, nullptr) << r.name;
        EXPECT_EQ(h.render->count(), shown + 1) << r.name;
        EXPECT_EQ(h.lastPts(), 1000000 + 40000 * 24) << r.name << ": the newest decoded picture";
        EXPECT_EQ(h.pipe.conversions(), converted + 1) << r.name;
        FramePtr f(h.render->lastFrame());
        ASSERT_TRUE(f) << r.name;
        EXPECT_EQ(f->format, AV_PIX_FMT_BGR24) << r.name;
        EXPECT_LE(f->width, 227) << r.name << ": converted at the size shown";

        // From then on every picture again.
        h.push(kYuvRed, kYuvRed, 3000000, 640, 360);
        h.now += 40;
        h.pipe.renderStep();
        EXPECT_EQ(h.render->count(), shown + 2) << r.name;
        EXPECT_EQ(h.pipe.conversions(), converted + 2) << r.name;
    }
}

// ---- tiles of one stream in step ---------------------------------------------------------------

// Tiles of a wall, each a live pipeline driven the way its render thread runs it, all on one
// clock. Picture n has sender time n x 40 ms and is ready on tile i at that time plus lag(i, n)
// (network and decoding); a negative lag: the tile stops at that picture.
struct StepShown {
    int64_t pts;
    uint64_t atUs;     // drawn
    uint64_t readyUs;  // handed to the pipeline
};

struct StepRun {
    std::vector<std::vector<StepShown>> shown;   // per tile, in order
    std::vector<uint32_t> dropped;
    std::vector<int> idlePasses;   // per tile: passes that found a picture and drew nothing
};

const uint64_t kStepStartUs = 7000000;   // sender and local time agree; away from the wrap

StepRun run_step(const std::vector<std::string>& streams, const std::function<int64_t(int, int)>& lagUs, int pictures)
{
    const int n = (int)streams.size();
    uint64_t t = kStepStartUs;
    std::vector<std::unique_ptr<Harness>> tiles;
    for (int i = 0; i < n; i++) {
        tiles.emplace_back(new Harness);
        Harness& h = *tiles.back();
        h.rate = 25;
        h.now = (uint32_t)(t / 1000);
        h.pipe.setLive(true);
        h.pipe.setStepClock([&t] { return (uint32_t)t; });
        h.pipe.joinStep(streams[i]);
    }
    auto ptsOf = [](int k) { return (int64_t)kStepStartUs + (int64_t)k * 40000; };
    std::vector<int> next(n, 0);
    std::vector<bool> gone(n, false);
    std::vector<uint64_t> wakeAt(n, t);   // the thread's first step runs at once
    std::vector<std::map<int64_t, uint64_t>> readyAt(n);
    StepRun out;
    out.shown.resize(n);
    out.idlePasses.resize(n, 0);
    const uint64_t endUs = (uint64_t)ptsOf(pictures) + 1000000;
    for (int guard = 0; guard < 1000000; guard++) {
        uint64_t ev = UINT64_MAX;
        for (int i = 0; i < n; i++) {
            if (!gone[i] && next[i] < pictures && lagUs(i, next[i]) >= 0)
                ev = std::min(ev, (uint64_t)(ptsOf(next[i]) + lagUs(i, next[i])));
            ev = std::min(ev, wakeAt[i]);
        }
        if (ev > endUs)
            break;
        t = ev;
        for (int i = 0; i < n; i++) {
            Harness& h = *tiles[i];
            h.now = (uint32_t)(t / 1000);
            while (!gone[i] && next[i] < pictures) {
                const int64_t lag = lagUs(i, next[i]);
                if (lag < 0) {
                    gone[i] = true;
                    h.pipe.leaveStep();
                    break;
                }
                if ((uint64_t)(ptsOf(next[i]) + lag) > t)
                    break;
                h.push(kYuvRed, kYuvRed, ptsOf(next[i]));
                readyAt[i][ptsOf(next[i])] = t;
                next[i]++;
                // A picture held for the other tiles wakes the thread only when it is due.
                if (h.pipe.wakesOnFrame())
                    wakeAt[i] = t + h.pipe.arrivalHoldUs();
            }
        }
        for (int i = 0; i < n; i++) {
            Harness& h = *tiles[i];
            if (wakeAt[i] > t)
                continue;
            const int before = h.render ? h.render->count() : 0;
            const bool waiting = h.pipe.queued() > 0;
            const uint32_t ms = h.pipe.renderStep();
            if (h.render && h.render->count() > before) {
                const int64_t pts = h.lastPts();
                out.shown[i].push_back({pts, t, readyAt[i][pts]});
            } else if (waiting) {
                out.idlePasses[i]++;
            }
            wakeAt[i] = t + (uint64_t)ms * 1000;
        }
    }
    for (auto& h : tiles)
        out.dropped.push_back(h->pipe.dropped());
    return out;
}

// The pacing rule for tiles of one stream: each picture goes up at its sender time plus the
// largest delay any of the tiles had lately less a frame interval (40 ms here), so no tile is
// a picture ahead of the slowest, and never more than 120 ms after it was ready; a tile alone,
// or of a stream of its own, shows each picture as soon as it is ready. Every picture is shown
// once, none dropped.
TEST(FramePipelineStep, PicturesAppearWhenTheRuleSays)
{
    const int kPictures = 90;
    const int64_t ms = 1000;
    const int64_t kReady = INT64_MIN;   // as soon as it is ready
    struct Expect {
        int tile, from, to;        // pictures [from, to)
        int64_t ptsOffsetUs;       // shown at pts + this, or when ready if that is later
    };
    struct Row {
        const char* name;
        std::vector<std::string> streams;
        std::function<int64_t(int, int)> lag;
        std::vector<Expect> expect;
        std::vector<int> shownCount;   // per tile
    };
    // Lags that never fall by a frame interval: a decoder hands pictures over in order, and
    // pictures bunched behind a late one are a different case (LiveArrivalsTable).
    static const int64_t jitter[4] = {10, 75, 40, 20};
    Row rows[] = {
        {"a lone tile shows each picture when it is ready",
         {"lone"}, [](int, int k) { return jitter[k % 4] * ms; }, {{0, 0, kPictures, kReady}}, {kPictures}},
        {"two tiles stay within a frame interval of the slower",
         {"pair", "pair"}, [](int i, int) { return i == 0 ? 10 * ms : 70 * ms; },
         {{0, 0, 2, kReady}, {0, 2, kPictures, 30 * ms}, {1, 0, kPictures, kReady}}, {kPictures, kPictures}},
        {"two tiles a frame interval apart need no wait",
         {"near", "near"}, [](int i, int) { return i == 0 ? 10 * ms : 50 * ms; },
         {{0, 0, kPictures, kReady}, {1, 0, kPictures, kReady}}, {kPictures, kPictures}},
        {"tiles of different streams keep their own time",
         {"east", "west"}, [](int i, int) { return i == 0 ? 10 * ms : 70 * ms; },
         {{0, 0, kPictures, kReady}, {1, 0, kPictures, kReady}}, {kPictures, kPictures}},
        {"jitter the tiles had before is waited out",
         {"jit", "jit", "jit"}, [](int i, int k) { return jitter[(k + i) % 4] * ms; },
         {{0, 4, kPictures, 35 * ms}, {1, 4, kPictures, 35 * ms}, {2, 4, kPictures, 35 * ms}},
         {kPictures, kPictures, kPictures}},
        {"a tile far behind holds the others at most 120 ms",
         {"far", "far"}, [](int i, int) { return i == 0 ? 10 * ms : 300 * ms; },
         {{0, 0, 8, kReady}, {0, 8, kPictures, 10 * ms + VIDEO_STEP_MAX_WAIT_US}, {1, 0, kPictures, kReady}},
         {kPictures, kPictures}},
        // The late picture itself cannot be waited for, nor tile 0's next one, ready before
        // the lateness was seen; the later ones are, until the delay has been gone for two
        // windows (50 pictures at most).
        {"a late picture goes up at once and the others wait for it afterwards",
         {"spike", "spike"}, [](int i, int k) { return i == 0 ? 10 * ms : (k == 10 ? 65 * ms : 30 * ms); },
         {{1, 10, 11, kReady}, {0, 10, 12, kReady}, {0, 12, 20, 25 * ms}, {1, 11, 20, kReady},
          {0, 65, kPictures, kReady}, {1, 65, kPictures, kReady}},
         {kPictures, kPictures}},
        {"a tile that stops no longer holds the others",
         {"stop", "stop"}, [](int i, int k) { return i == 0 ? 10 * ms : (k >= 20 ? -1 : 70 * ms); },
         {{0, 2, 21, 30 * ms}, {0, 21, kPictures, kReady}}, {kPictures, 20}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        StepRun got = run_step(r.streams, r.lag, kPictures);
        for (size_t i = 0; i < r.streams.size(); i++) {
            ASSERT_EQ(got.shown[i].size(), (size_t)r.shownCount[i]) << "tile " << i << ": each picture once";
            for (size_t k = 0; k < got.shown[i].size(); k++)
                EXPECT_EQ(got.shown[i][k].pts, (int64_t)kStepStartUs + (int64_t)k * 40000) << "tile " << i << " in order";
            EXPECT_EQ(got.dropped[i], 0u) << "tile " << i;
            // Woken for a picture only when it is due: one pass of the render thread each.
            EXPECT_EQ(got.idlePasses[i], 0) << "tile " << i << ": passes that found a held picture";
        }
        for (const Expect& e : r.expect) {
            for (int k = e.from; k < e.to; k++) {
                const StepShown& s = got.shown[e.tile][k];
                const uint64_t due =
                    e.ptsOffsetUs == kReady ? s.readyUs : std::max(s.readyUs, (uint64_t)(s.pts + e.ptsOffsetUs));
                // The render thread sleeps whole milliseconds, rounded up.
                EXPECT_GE(s.atUs, due) << "tile " << e.tile << " picture " << k;
                EXPECT_LT(s.atUs, due + 1000) << "tile " << e.tile << " picture " << k;
            }
        }
    }
}

// A 1080p stream in a 227 x 150 tile: each picture is converted once, at the size shown, for
// every renderer format; the loop coming round, exposes and a resize reuse that conversion.
TEST(FramePipeline, APictureIsConvertedOnceHoweverOftenTheTileIsExposed)
{
    struct Row {
        const char* name;
        int renderFormat;   // application id
        int avFormat;
    } rows[] = {
        {"BGRA (SDL)", 8, AV_PIX_FMT_BGRA},
        {"BGR24 (QImage)", 12, AV_PIX_FMT_BGR24},
        {"YUV420P", 2, AV_PIX_FMT_YUV420P},
    };
    for (const Row& r : rows) {
        Harness h;
        h.rate = 25;
        h.renderFormat = r.renderFormat;
        h.pipe.setLive(true);
        h.pipe.setWindowSize(video_window_size(227, 150));
        h.push(kYuvRed, kYuvBlue, 0, 1920, 1080);
        h.pipe.renderStep();   // the renderer is made for the first picture
        ASSERT_NE(h.render, nullptr) << r.name;
        const int shown = h.render->count();
        const uint32_t converted = h.pipe.conversions();

        h.push(kYuvRed, kYuvBlue, 40000, 1920, 1080);
        EXPECT_EQ(h.pipe.conversions(), converted + 1) << r.name;
        h.now += 40;
        h.pipe.renderStep();
        ASSERT_EQ(h.render->count(), shown + 1) << r.name;
        FramePtr f(h.render->lastFrame());
        ASSERT_TRUE(f) << r.name;
        EXPECT_EQ(f->format, r.avFormat) << r.name;
        // 16:9 across 227 columns is 127.7 rows high.
        EXPECT_TRUE(f->width >= 226 && f->width <= 227 && f->height >= 127 && f->height <= 128)
            << r.name << ": converted at " << f->width << "x" << f->height;

        // Two seconds without a new picture, uncovered on every other pass.
        for (int i = 0; i < 50; i++) {
            if (i % 2 == 0)
                h.pipe.expose();
            h.now += 40;
            h.pipe.renderStep();
        }
        EXPECT_EQ(h.render->count(), shown + 1) << r.name << ": no picture was taken again";
        EXPECT_EQ(h.render->redraws(), 25) << r.name << ": each expose shows the converted picture";
        EXPECT_EQ(h.pipe.conversions(), converted + 1) << r.name;

        // A bigger tile: the picture at hand goes up as it is, the next one is converted larger.
        h.pipe.setWindowSize(video_window_size(454, 300));
        h.pipe.renderStep();
        EXPECT_EQ(h.render->redraws(), 26) << r.name;
        EXPECT_EQ(h.render->count(), shown + 1) << r.name;
        EXPECT_EQ(h.pipe.conversions(), converted + 1) << r.name;
        h.push(kYuvRed, kYuvBlue, 80000, 1920, 1080);
        h.pipe.renderStep();
        FramePtr g(h.render->lastFrame());
        ASSERT_TRUE(g) << r.name;
        EXPECT_TRUE(g->width >= 453 && g->width <= 454) << r.name << ": " << g->width;
    }
}

// A tile larger than the picture gets it at its own size; the renderer stretches it.
TEST(FramePipeline, ShownSizeNeverGrowsAPicture)
{
    struct Row {
        const char* name;
        int W, H, w, h, mode;
        int minW, maxW, minH, maxH;
    } rows[] = {
        {"unknown window", -1, -1, 640, 360, 0, 640, 640, 360, 360},
        {"1080p in a 480x270 tile", 480, 270, 1920, 1080, 0, 480, 480, 270, 270},
        {"4:3 picture letterboxed in 16:9", 480, 270, 640, 480, 0, 359, 360, 269, 270},
        {"360p in a 1920x1080 tile", 1920, 1080, 640, 360, 0, 640, 640, 360, 360},
        {"fill: wider tile, lower picture", 1920, 200, 640, 360, 1, 640, 640, 200, 200},
    };
    for (const Row& r : rows) {
        int w = 0, h = 0;
        int64_t size = r.W < 0 ? -1 : video_window_size(r.W, r.H);
        video_shown_size(size, r.mode, r.w, r.h, &w, &h);
        EXPECT_TRUE(w >= r.minW && w <= r.maxW && h >= r.minH && h <= r.maxH) << r.name << ": " << w << "x" << h;
    }
}

TEST(FramePipeline, WindowSizeReachesTheRendererOnce)
{
    Harness h;
    h.push(kYuvRed, kYuvRed, 0);
    h.pipe.setWindowSize(video_window_size(640, 360));
    h.pipe.renderStep();
    h.pipe.renderStep();
    EXPECT_EQ(h.render->resizes(), 1);
    EXPECT_EQ(video_window_width(h.render->lastWindowSize()), 640);
    EXPECT_EQ(video_window_height(h.render->lastWindowSize()), 360);
}

}  // namespace
}  // namespace frame_pipeline_test
