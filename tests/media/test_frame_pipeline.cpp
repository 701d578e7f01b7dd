// Frame pipeline: pacing and clock-anchor tables with an injected clock, conversion, the queue
// cap, writable conversion buffers, snapshots and the render thread's life.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_pipeline.h"
#include "log_capture.h"
#include "media_clock.h"
#include "video_test_stream.h"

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
        {5000, 7, (int32_t)(uint32_t)(5000ull * 1000000 + 7)},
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

// ---- frames and conversion -------------------------------------------------------------------

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// BGR24 pixel at (x, y).
const uint8_t* bgr_at(const AVFrame* f, int x, int y)
{
    return f->data[0] + (ptrdiff_t)y * f->linesize[0] + x * 3;
}

bool is_red(const uint8_t* bgr) { return bgr[2] > 200 && bgr[1] < 60 && bgr[0] < 60; }
bool is_blue(const uint8_t* bgr) { return bgr[0] > 200 && bgr[1] < 60 && bgr[2] < 60; }

TEST(FrameConvert, FlipAndTimestampsTable)
{
    struct {
        const char* name;
        bool flip;
        bool top_red;
    } rows[] = {{"upright keeps red on top", false, true}, {"flip reads bottom-up", true, false}};
    for (auto& r : rows) {
        FramePtr src(make_two_tone_frame(64, 48, kYuvRed, kYuvBlue, 1234));
        src->pkt_dts = 1200;
        VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
        AVFrame* dst = nullptr;
        SwsContext* sws = nullptr;
        ASSERT_TRUE(initFrame(&pool, &dst, 64, 48, AV_PIX_FMT_BGR24)) << r.name;
        ASSERT_EQ(convertFrame(&sws, src.get(), dst, r.flip), dst) << r.name;
        EXPECT_EQ(is_red(bgr_at(dst, 32, 2)), r.top_red) << r.name;
        EXPECT_EQ(is_blue(bgr_at(dst, 32, 45)), r.top_red) << r.name;
        EXPECT_EQ(is_blue(bgr_at(dst, 32, 2)), !r.top_red) << r.name;
        EXPECT_EQ(dst->pts, 1234) << r.name;
        EXPECT_EQ(dst->pkt_dts, 1200) << r.name;
        av_frame_free(&dst);
        sws_freeContext(sws);
        video_frame_pool_free(&pool);
    }
}

TEST(FrameConvert, RefusesMissingOrMismatchedFrames)
{
    FramePtr src(make_two_tone_frame(64, 48, kYuvRed, kYuvBlue, 0));
    VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
    AVFrame* dst = nullptr;
    SwsContext* sws = nullptr;
    ASSERT_TRUE(initFrame(&pool, &dst, 32, 48, AV_PIX_FMT_BGR24));
    EXPECT_EQ(convertFrame(&sws, nullptr, dst, false), nullptr);
    EXPECT_EQ(convertFrame(&sws, src.get(), nullptr, false), nullptr);
    EXPECT_EQ(convertFrame(&sws, src.get(), dst, false), nullptr);   // other size
    av_frame_free(&dst);
    sws_freeContext(sws);
    video_frame_pool_free(&pool);
}

// The scaler is built once per geometry, not per picture.
TEST(FrameConvert, ScalerIsReusedWhileTheGeometryStays)
{
    FramePtr src(make_two_tone_frame(64, 48, kYuvRed, kYuvBlue, 0));
    VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
    AVFrame* dst = nullptr;
    SwsContext* sws = nullptr;
    ASSERT_TRUE(initFrame(&pool, &dst, 64, 48, AV_PIX_FMT_BGR24));
    ASSERT_TRUE(convertFrame(&sws, src.get(), dst, false));
    SwsContext* first = sws;
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(convertFrame(&sws, src.get(), dst, i & 1));
    EXPECT_EQ(sws, first);
    av_frame_free(&dst);
    sws_freeContext(sws);
    video_frame_pool_free(&pool);
}

TEST(FrameInit, Table)
{
    VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
    AVFrame* f = nullptr;
    EXPECT_FALSE(initFrame(&pool, &f, 0, 48, AV_PIX_FMT_BGR24));
    EXPECT_FALSE(initFrame(&pool, &f, 64, 0, AV_PIX_FMT_BGR24));
    EXPECT_FALSE(initFrame(&pool, &f, 64, 48, AV_PIX_FMT_NONE));
    ASSERT_TRUE(initFrame(&pool, &f, 64, 48, AV_PIX_FMT_BGR24));
    uint8_t* data = f->data[0];
    ASSERT_TRUE(initFrame(&pool, &f, 64, 48, AV_PIX_FMT_BGR24));
    EXPECT_EQ(f->data[0], data) << "an unshared frame of the same shape is kept";

    AVFrame* held = av_frame_clone(f);   // as the queue holds it
    ASSERT_TRUE(initFrame(&pool, &f, 64, 48, AV_PIX_FMT_BGR24));
    EXPECT_NE(f->data[0], held->data[0]) << "a shared buffer must not be written again";
    EXPECT_TRUE(av_frame_is_writable(f));

    ASSERT_TRUE(initFrame(&pool, &f, 32, 24, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(f->width, 32);
    EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
    av_frame_free(&held);   // its buffer outlives the pool's new geometry
    av_frame_free(&f);
    video_frame_pool_free(&pool);
}

// ---- pipeline driven by hand -----------------------------------------------------------------

struct Harness {
    CFramePipeline pipe;
    CNullVideoRender* render = nullptr;
    int renderFormat = 2;   // application id the factory's renderer asks for
    int factoryCalls = 0;
    bool factoryFails = false;
    uint32_t now = 5000;
    double rate = 0;

    Harness()
    {
        pipe.setClock([this] { return now; });
        pipe.setFrameRateSource([this] { return rate; });
        pipe.setRenderFactory([this](uintptr_t, int w, int h) -> CVideoRender* {
            factoryCalls++;
            if (factoryFails)
                return nullptr;
            render = new CNullVideoRender(renderFormat);
            render->init(0, w, h, renderFormat);
            return render;
        });
    }
    void push(const uint8_t* top, const uint8_t* bottom, int64_t pts, int w = 64, int h = 48)
    {
        FramePtr f(make_two_tone_frame(w, h, top, bottom, pts));
        pipe.onVideoFrame(f.get());
    }
    int64_t lastPts()
    {
        FramePtr f(render ? render->lastFrame() : nullptr);
        return f ? f->pts : -1;
    }
};

TEST(FramePipeline, EleventhPictureEvictsTheFirst)
{
    Harness h;
    for (int i = 1; i <= 11; i++)
        h.push(kYuvRed, kYuvRed, i);
    EXPECT_EQ(h.pipe.queued(), VIDEO_QUEUE_MAX);
    h.pipe.renderStep();
    EXPECT_EQ(h.lastPts(), 2);
    EXPECT_EQ(h.pipe.queued(), VIDEO_QUEUE_MAX - 1);
}

// Each conversion gets its own buffer: a picture still queued keeps its colours when the next
// one is converted.
TEST(FramePipeline, QueuedConversionsDoNotShareABuffer)
{
    Harness h;
    h.renderFormat = 12;   // BGR24: every picture is converted
    h.push(kYuvRed, kYuvRed, 0);
    h.pipe.renderStep();   // creates the renderer and shows the YUV picture queued before it
    ASSERT_EQ(h.pipe.renderPixelFormat(), AV_PIX_FMT_BGR24);
    h.push(kYuvRed, kYuvRed, 1);
    h.push(kYuvBlue, kYuvBlue, 2);
    h.push(kYuvGreen, kYuvGreen, 3);
    ASSERT_EQ(h.pipe.queued(), 3);
    const char* want[] = {"red", "blue"};
    for (int i = 0; i < 2; i++) {
        h.pipe.renderStep();
        FramePtr f(h.render->lastFrame());
        ASSERT_TRUE(f);
        ASSERT_EQ(f->format, AV_PIX_FMT_BGR24);
        EXPECT_TRUE(av_frame_is_writable(f.get()) == false);   // shared with the renderer
        bool ok = i == 0 ? is_red(bgr_at(f.get(), 10, 10)) : is_blue(bgr_at(f.get(), 10, 10));
        EXPECT_TRUE(ok) << "picture " << i << " should still be " << want[i];
    }
}

// The renderer picks its format with the first picture, after the decoder queued pictures in
// its own: those are shown all the same, in order, in the renderer's format and colours.
TEST(FramePipeline, PicturesQueuedBeforeTheRendererPickedItsFormatAreShown)
{
    struct Row {
        const char* name;
        int renderFormat;   // application id
        int avFormat;
        int bytesPerPixel;
        int64_t window;     // -1: size not known yet
        int wantW, wantH;
    } rows[] = {
        {"BGRA, no size yet", 8, AV_PIX_FMT_BGRA, 4, -1, 64, 48},
        {"BGR24, no size yet", 12, AV_PIX_FMT_BGR24, 3, -1, 64, 48},
        {"BGRA in a smaller tile", 8, AV_PIX_FMT_BGRA, 4, video_window_size(32, 24), 32, 24},
    };
    for (const Row& r : rows) {
        Harness h;
        h.rate = 25;
        h.renderFormat = r.renderFormat;
        h.pipe.setLive(true);
        if (r.window >= 0)
            h.pipe.setWindowSize(r.window);
        for (int i = 0; i < 3; i++)
            h.push(kYuvRed, kYuvBlue, i * 40000);
        std::vector<int64_t> shown;
        for (int i = 0; i < 3; i++) {
            h.pipe.renderStep();
            ASSERT_NE(h.render, nullptr) << r.name;
            FramePtr f(h.render->lastFrame());
            ASSERT_TRUE(f) << r.name << ": picture " << i << " was not shown";
            ASSERT_EQ(f->format, r.avFormat) << r.name;
            EXPECT_EQ(f->width, r.wantW) << r.name;
            EXPECT_EQ(f->height, r.wantH) << r.name;
            const uint8_t* top = f->data[0] + (ptrdiff_t)2 * f->linesize[0] + (r.wantW / 2) * r.bytesPerPixel;
            const uint8_t* bottom =
                f->data[0] + (ptrdiff_t)(r.wantH - 3) * f->linesize[0] + (r.wantW / 2) * r.bytesPerPixel;
            EXPECT_TRUE(is_red(top) && is_blue(bottom)) << r.name << ": picture " << i;
            if (shown.empty() || shown.back() != f->pts)
                shown.push_back(f->pts);
            h.now += 40;
        }
        EXPECT_EQ(shown, (std::vector<int64_t>{0, 40000, 80000})) << r.name;
        EXPECT_EQ(h.render->count(), 3) << r.name;
        EXPECT_EQ(h.factoryCalls, 1) << r.name;
    }
}

TEST(FramePipeline, NoRendererIsRetriedWithTheNextPicture)
{
    Harness h;
    h.factoryFails = true;
    h.push(kYuvRed, kYuvRed, 0);
    h.pipe.renderStep();
    h.push(kYuvRed, kYuvRed, 1);
    h.pipe.renderStep();
    EXPECT_EQ(h.factoryCalls, 2);
    h.factoryFails = false;
    h.pipe.renderStep();   // the last picture again, now with a renderer
    ASSERT_NE(h.render, nullptr);
    EXPECT_EQ(h.render->count(), 1);
}

// Cadence chosen by the loop itself: the last picture repeats at the frame rate, once a second
// while soft-paused, and the audio clock pulls or pushes.
TEST(FramePipeline, RenderStepCadenceTable)
{
    struct Row {
        const char* name;
        double rate;
        bool paused;
        int64_t audio_clock;   // VIDEO_NO_CLOCK for none; pts of the picture is 1,000,000
        uint32_t want_ms;
    } rows[] = {
        {"no audio, no rate", 0, false, VIDEO_NO_CLOCK, 33},
        {"no audio, 25 fps", 25, false, VIDEO_NO_CLOCK, 40},
        {"soft pause", 25, true, VIDEO_NO_CLOCK, 1000},
        {"video 300 ms ahead of audio", 25, false, 700000, 100},
        {"video 300 ms behind audio", 25, false, 1300000, 0},
        {"video in step with audio", 25, false, 1000000, 40},
    };
    for (auto& r : rows) {
        Harness h;
        h.rate = r.rate;
        h.push(kYuvRed, kYuvRed, 1000000);
        h.pipe.renderStep();   // first picture sets the pace
        ASSERT_NE(h.render, nullptr);
        h.pipe.setAudioClock(r.audio_clock, h.now);
        h.pipe.setSoftPause(r.paused);
        h.push(kYuvBlue, kYuvBlue, 1000000);   // waits in the queue unless soft-paused
        int before = h.render->count();
        uint32_t elapsed = r.rate > 0 ? (uint32_t)(1000 / r.rate) : 33;
        h.now += elapsed;
        // The step lasted as long as the first delay, so the budget holds just the new one.
        uint32_t got = h.pipe.renderStep();
        EXPECT_EQ(h.render->count(), r.paused ? before : before + 1)
            << r.name << ": a new picture is presented, a paused tile keeps the one it shows";
        EXPECT_EQ(got, r.want_ms) << r.name;
        EXPECT_EQ(h.pipe.queued(), r.paused ? 1 : 0) << r.name;
    }
}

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

LiveRun run_live(bool live, const std::vector<Arrival>& arrival)
{
    Harness h;
    h.rate = 25;
    h.now = 0;
    h.pipe.setLive(live);
    LiveRun out;
    int64_t lastPts = -1;
    size_t next = 0;
    uint32_t wakeAt = 0;
    for (int guard = 0; wakeAt <= 2000 && guard < 100000; guard++) {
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
    }
    return out;
}

TEST(FramePipeline, LiveArrivalsTable)
{
    struct Row {
        const char* name;
        std::vector<Arrival> arrivals;
        int max_queued;          // after the first second
        int64_t max_latency_ms;  // after the first second
        bool every_picture;      // or some were dropped to catch up
    } rows[] = {
        // A long backlog goes at once, a short one drains; afterwards at most one picture
        // waits, and less than a frame interval.
        {"15-picture burst is dropped", cold_start(15), 1, 40, false},
        {"burst over the queue's size", cold_start(VIDEO_QUEUE_MAX + 5), 1, 40, false},
        {"4-picture burst drains", cold_start(4), 1, 40, true},
        {"no burst", cold_start(1), 1, 40, true},
        // Bunched by the camera: every picture is shown, within the bunch's own span.
        {"3 pictures to a packet", packed(3), 2, 120, true},
    };
    for (const Row& r : rows) {
        LiveRun got = run_live(true, r.arrivals);
        EXPECT_LE(got.maxQueuedAfter1s, r.max_queued) << r.name;
        EXPECT_LE(got.maxLatencyAfter1sMs, r.max_latency_ms) << r.name;
        EXPECT_EQ(got.lastShown, r.arrivals.size() - 1) << r.name << ": the newest picture is on screen";
        EXPECT_EQ(got.shown == (int)r.arrivals.size(), r.every_picture) << r.name << ": shown " << got.shown;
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
            if (h.now >= settleMs)
                out.maxBehindMs = std::max(out.maxBehindMs, (int64_t)h.now - sent);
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
// (a sender report moved) neither slows the pictures nor makes them drop.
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
        EXPECT_LE(got.maxBehindMs, 200) << r.name;
        EXPECT_LE(got.maxQueued, VIDEO_QUEUE_MAX) << r.name;
        EXPECT_GE(got.lastSentShown, end - 80) << r.name << ": the newest picture reaches the screen";
        // Those that arrived in time to be shown before the end.
        const int due = (int)std::count_if(r.shots.begin(), r.shots.end(),
                                           [&](const Shot& x) { return x.at_ms + 200 <= end; });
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

    // A picture ahead of the audio clock still waits for it, new pictures or not.
    h.pipe.renderStep();
    h.pipe.setAudioClock(0, h.now);
    h.push(kYuvBlue, kYuvBlue, 300000);
    EXPECT_EQ(h.pipe.renderStep(), 100u);
    EXPECT_FALSE(h.pipe.wakesOnFrame());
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
                if (h.pipe.wakesOnFrame())
                    wakeAt[i] = t;
            }
        }
        for (int i = 0; i < n; i++) {
            Harness& h = *tiles[i];
            if (wakeAt[i] > t)
                continue;
            const int before = h.render ? h.render->count() : 0;
            const uint32_t ms = h.pipe.renderStep();
            if (h.render && h.render->count() > before) {
                const int64_t pts = h.lastPts();
                out.shown[i].push_back({pts, t, readyAt[i][pts]});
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

// ---- snapshots -------------------------------------------------------------------------------

TEST(FramePipelineSnapshot, PendingSnapshotIsTakenFromTheFirstPicture)
{
    LogCapture cap;
    Harness h;
    std::vector<AVFrame*> got;
    h.pipe.setSnapshotSink([&](AVFrame* f) { got.push_back(f); });
    EXPECT_TRUE(h.pipe.snapshot(12, false));
    EXPECT_TRUE(cap.contains("[SNAPSHOT] Decoder not ready → snapshot pending"));
    h.push(kYuvRed, kYuvRed, 1);
    EXPECT_TRUE(cap.contains("[SNAPSHOT] First frame arrived → executing snapshot"));
    h.push(kYuvBlue, kYuvBlue, 2);
    ASSERT_EQ(got.size(), 1u) << "one request, one snapshot";
    EXPECT_EQ(got[0]->format, AV_PIX_FMT_BGR24);
    EXPECT_EQ(got[0]->pts, 1);
    for (AVFrame* f : got)
        av_frame_free(&f);
}

// The receiver owns what it got: a later snapshot of the same size does not repaint it.
TEST(FramePipelineSnapshot, ReceiverKeepsItsPictureAcrossSnapshots)
{
    Harness h;
    std::vector<AVFrame*> got;
    h.pipe.setSnapshotSink([&](AVFrame* f) { got.push_back(f); });
    h.pipe.snapshot(12, true);
    h.push(kYuvRed, kYuvRed, 1);
    h.pipe.snapshot(12, true);
    h.push(kYuvBlue, kYuvBlue, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(is_red(bgr_at(got[0], 5, 5)));
    EXPECT_TRUE(is_blue(bgr_at(got[1], 5, 5)));
    for (AVFrame* f : got)
        av_frame_free(&f);
}

// ---- the render thread -----------------------------------------------------------------------

TEST(FramePipelineThread, PresentsQueuedPicturesAndJoinsOnStop)
{
    CFramePipeline pipe;
    std::atomic<CNullVideoRender*> render{nullptr};   // made on the render thread
    std::promise<void> made;
    pipe.setRenderFactory([&](uintptr_t, int w, int h) {
        auto* r = new CNullVideoRender();
        r->init(0, w, h, 2);
        render = r;
        made.set_value();
        return r;
    });
    pipe.setFrameRateSource([] { return 1000.0; });   // 1 ms pace keeps the test short
    ASSERT_TRUE(pipe.start());
    ASSERT_TRUE(pipe.start()) << "a second start keeps the one thread";
    for (int i = 0; i < 5; i++) {
        FramePtr f(make_two_tone_frame(64, 48, kYuvRed, kYuvBlue, i));
        pipe.onVideoFrame(f.get());
    }
    // Waits on conditions, not on time: the renderer appears with the first picture.
    ASSERT_EQ(made.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(render.load()->waitForCount(5, 10000));
    pipe.setSoftPause(true);   // a 1 s pause must not hold up stop
    pipe.stop();
    EXPECT_FALSE(pipe.isRunning());
    EXPECT_EQ(pipe.renderer(), nullptr);
    pipe.stop();
}

// A live render thread idle for a long while still shows a new picture as soon as it is
// queued, and an expose at once, from the picture it has.
TEST(FramePipelineThread, LiveThreadWakesForANewPictureOrAnExpose)
{
    CFramePipeline pipe;
    std::atomic<CNullVideoRender*> render{nullptr};
    std::promise<void> made;
    pipe.setRenderFactory([&](uintptr_t, int w, int h) {
        auto* r = new CNullVideoRender();
        r->init(0, w, h, 2);
        render = r;
        made.set_value();
        return r;
    });
    pipe.setFrameRateSource([] { return 0.001; });   // the loop comes round every 1000 s
    pipe.setLive(true);
    ASSERT_TRUE(pipe.start());
    FramePtr a(make_two_tone_frame(64, 48, kYuvRed, kYuvRed, 1));
    pipe.onVideoFrame(a.get());
    ASSERT_EQ(made.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(render.load()->waitForCount(1, 10000));
    for (int i = 2; i <= 4; i++) {
        FramePtr f(make_two_tone_frame(64, 48, kYuvBlue, kYuvBlue, i));
        pipe.onVideoFrame(f.get());
        EXPECT_TRUE(render.load()->waitForCount(i, 10000)) << "picture " << i << " waited for the repeat";
    }
    FramePtr last(render.load()->lastFrame());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pts, 4);
    for (int i = 1; i <= 3; i++) {
        pipe.expose();
        EXPECT_TRUE(render.load()->waitForRedraws(i, 10000)) << "expose " << i << " waited for the loop";
    }
    EXPECT_EQ(render.load()->count(), 4) << "an expose takes no new picture";
    pipe.stop();
}

}  // namespace

namespace {

// ---- render rectangle and the null renderer --------------------------------------------------

TEST(VideoRenderRect, Table)
{
    struct {
        const char* name;
        int W, H, w, h, mode;
        VideoRect want;
    } rows[] = {
        {"16:9 in 4:3 keeps aspect: bars above and below", 640, 480, 1920, 1080, 0, {0, 60, 640, 360}},
        {"4:3 in 16:9 keeps aspect: bars left and right", 1280, 720, 640, 480, 0, {160, 0, 960, 720}},
        {"same aspect fills", 320, 240, 640, 480, 0, {0, 0, 320, 240}},
        {"odd remainder halves down", 101, 100, 100, 100, 0, {0, 0, 100, 100}},
        {"fill mode stretches", 640, 480, 1920, 1080, 1, {0, 0, 640, 480}},
        {"any other mode fills", 640, 480, 1920, 1080, 7, {0, 0, 640, 480}},
        {"no picture size: whole area", 640, 480, 0, 0, 0, {0, 0, 640, 480}},
    };
    for (auto& r : rows) {
        VideoRect got = video_render_rect(r.W, r.H, r.w, r.h, r.mode);
        EXPECT_EQ(got.x, r.want.x) << r.name;
        EXPECT_EQ(got.y, r.want.y) << r.name;
        EXPECT_EQ(got.w, r.want.w) << r.name;
        EXPECT_EQ(got.h, r.want.h) << r.name;
    }
}

TEST(NullVideoRender, DumpsRawPlanesOfEveryPicture)
{
    char path[] = "/tmp/marlune-dump-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        CNullVideoRender r;
        ASSERT_TRUE(r.init(0, 64, 48, 2));
        ASSERT_TRUE(r.setDumpFile(path));
        for (int i = 0; i < 3; i++) {
            FramePtr f(make_two_tone_frame(64, 48, kYuvRed, kYuvBlue, i));
            EXPECT_TRUE(r.render(f.get(), 0));
        }
        EXPECT_EQ(r.count(), 3);
        EXPECT_FALSE(r.render(nullptr, 0));
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    ASSERT_EQ(all.size(), 3u * (64 * 48 * 3 / 2));
    EXPECT_EQ(all[0], kYuvRed[0]);                       // first luma row
    EXPECT_EQ(all[64 * 47], kYuvBlue[0]);                // last luma row
    EXPECT_EQ(all[64 * 48], kYuvRed[1]);                 // first U row
    EXPECT_FALSE(CNullVideoRender().setDumpFile("/nonexistent-dir/x.yuv"));
}

}  // namespace
