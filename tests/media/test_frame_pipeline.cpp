// Frame pipeline driven by hand: the queue cap, writable conversion buffers, pictures queued
// before the renderer chose its format, the loop's cadence, snapshots and the render thread's life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "frame_pipeline_harness.h"
#include "log_capture.h"

namespace frame_pipeline_test {
namespace {

// ---- pipeline driven by hand -----------------------------------------------------------------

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

// A pipeline with its render thread and a null renderer, made on that thread with the first
// picture.
struct RenderThread {
    std::atomic<CNullVideoRender*> render{nullptr};
    std::promise<void> made;
    CFramePipeline pipe;   // last: stopped before what its thread reaches
    explicit RenderThread(double fps, bool live)
    {
        pipe.setRenderFactory([this](uintptr_t, int w, int h) {
            auto* r = new CNullVideoRender();
            r->init(0, w, h, 2);
            render = r;
            made.set_value();
            return r;
        });
        pipe.setFrameRateSource([fps] { return fps; });
        pipe.setLive(live);
    }
    // Waits on conditions, not on time: the renderer appears with the first picture.
    bool waitShown(int n)
    {
        return made.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
               render.load()->waitForCount(n, 10000);
    }
};

TEST(FramePipelineThread, PresentsQueuedPicturesAndJoinsOnStop)
{
    RenderThread t(1000.0, false);   // 1 ms pace keeps the test short
    ASSERT_TRUE(t.pipe.start());
    ASSERT_TRUE(t.pipe.start()) << "a second start keeps the one thread";
    for (int i = 0; i < 5; i++) {
        FramePtr f(make_two_tone_frame(64, 48, kYuvRed, kYuvBlue, i));
        t.pipe.onVideoFrame(f.get());
    }
    EXPECT_TRUE(t.waitShown(5));
    t.pipe.setSoftPause(true);   // a 1 s pause must not hold up stop
    t.pipe.stop();
    EXPECT_FALSE(t.pipe.isRunning());
    EXPECT_EQ(t.pipe.renderer(), nullptr);
    t.pipe.stop();
}

// A live render thread idle for a long while still shows a new picture as soon as it is
// queued, and an expose at once, from the picture it has.
TEST(FramePipelineThread, LiveThreadWakesForANewPictureOrAnExpose)
{
    RenderThread t(0.001, true);   // the loop comes round every 1000 s
    ASSERT_TRUE(t.pipe.start());
    FramePtr a(make_two_tone_frame(64, 48, kYuvRed, kYuvRed, 1));
    t.pipe.onVideoFrame(a.get());
    ASSERT_TRUE(t.waitShown(1));
    CNullVideoRender* render = t.render.load();
    for (int i = 2; i <= 4; i++) {
        FramePtr f(make_two_tone_frame(64, 48, kYuvBlue, kYuvBlue, i));
        t.pipe.onVideoFrame(f.get());
        EXPECT_TRUE(render->waitForCount(i, 10000)) << "picture " << i << " waited for the repeat";
    }
    FramePtr last(render->lastFrame());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->pts, 4);
    for (int i = 1; i <= 3; i++) {
        t.pipe.expose();
        EXPECT_TRUE(render->waitForRedraws(i, 10000)) << "expose " << i << " waited for the loop";
    }
    EXPECT_EQ(render->count(), 4) << "an expose takes no new picture";
    t.pipe.stop();
}

// Pictures and exposes come from other threads at any point of the render thread's loop: each
// picture is drawn at once however the two wakes fall, never after the loop's 1000 s repeat.
TEST(FramePipelineThread, EveryPictureWakesTheLiveThreadWhileExposesRaceIt)
{
    RenderThread t(0.001, true);
    ASSERT_TRUE(t.pipe.start());
    FramePtr first(make_two_tone_frame(64, 48, kYuvRed, kYuvRed, 1));
    t.pipe.onVideoFrame(first.get());
    ASSERT_TRUE(t.waitShown(1));
    std::atomic<bool> done{false};
    std::thread exposer([&] {
        while (!done.load())
            t.pipe.expose();
    });
    int shown = 1;
    for (int i = 2; i <= 500 && shown == i - 1; i++) {
        FramePtr f(make_two_tone_frame(64, 48, kYuvBlue, kYuvBlue, i));
        t.pipe.onVideoFrame(f.get());
        if (t.render.load()->waitForCount(i, 10000))
            shown = i;
    }
    done = true;
    exposer.join();
    EXPECT_EQ(shown, 500) << "picture " << shown + 1 << " waited for the repeat";
    t.pipe.stop();
    EXPECT_FALSE(t.pipe.isRunning());
}

// The renderer settles on its format while the decoding thread converts a picture into the one
// queued before: that picture went to the render thread's late conversion and is no slow
// conversion done for the renderer. The scaler's count is what shows a tile costing more than
// its decoder, so a picture miscounted there reads as a fault that is not.
TEST(FramePipelineThread, ARendererChosenDuringAConversionLeavesTheScalerCountAlone)
{
    Harness h;
    h.renderFormat = 8;   // BGRA: the converter's, once chosen
    // Smaller than the picture: before the choice every picture is scaled in YUV by the scaler,
    // long enough that the choice nearly always lands inside one.
    h.pipe.setWindowSize(video_window_size(960, 540));
    FramePtr picture(make_two_tone_frame(1920, 1080, kYuvRed, kYuvBlue, 0));
    std::atomic<bool> stop{false};
    std::thread decoder([&] {
        for (int64_t pts = 0; !stop.load(); pts += 40000) {
            picture->pts = pts;
            h.pipe.onVideoFrame(picture.get());
        }
    });
    auto waitConversions = [&](uint32_t n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (h.pipe.conversions() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return h.pipe.conversions() >= n;
    };
    const bool before = waitConversions(2);
    if (before)
        h.pipe.renderStep();   // chooses BGRA while the decoder is at work
    const bool after = before && waitConversions(h.pipe.conversions() + 3);
    stop = true;
    decoder.join();
    ASSERT_TRUE(before && after) << "the decoding thread stopped converting";
    ASSERT_EQ(h.pipe.renderPixelFormat(), AV_PIX_FMT_BGRA);
    EXPECT_EQ(h.pipe.scalerConversions(), 0u);
}

}  // namespace
}  // namespace frame_pipeline_test
