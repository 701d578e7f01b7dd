// Pictures on their way to a renderer: conversion with its flip and timestamps, the frames a
// conversion writes into, the rectangle a picture is drawn in, and the null renderer's dump.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "frame_pipeline_harness.h"

namespace frame_pipeline_test {
namespace {

// ---- frames and conversion -------------------------------------------------------------------

TEST(FrameConvert, FlipAndTimestampsTable)
{
    struct {
        const char* name;
        bool flip;
        bool top_red;
    } rows[] = {{"upright keeps red on top", false, true}, {"flip reads bottom-up", true, false}};
    for (auto& r : rows) {
        // The two times differ, 1234 for pts and 1200 for pkt_dts, so a conversion that copied one
        // of them into both fields would fail.
        FramePtr src(make_two_tone_frame(64, 48, kYuvRed, kYuvBlue, 1234));
        src->pkt_dts = 1200;
        VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
        AVFrame* dst = nullptr;
        SwsContext* sws = nullptr;
        ASSERT_TRUE(initFrame(&pool, &dst, 64, 48, AV_PIX_FMT_BGR24)) << r.name;
        ASSERT_EQ(convertFrame(&sws, src.get(), dst, r.flip), dst) << r.name;
        // Row 45 is row 2 counted from the bottom of 48 rows (47 - 2), so a flip swaps exactly
        // these two samples.
        EXPECT_EQ(is_red(bgr_at(dst, 32, 2)), r.top_red) << r.name;
        EXPECT_EQ(is_blue(bgr_at(dst, 32, 45)), r.top_red) << r.name;
        // Needed for the flip row: there the two checks above only ask that a colour be absent,
        // which a blank picture would also pass. This one demands blue at the top.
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
    // Only the width differs from the 64x48 source, so the last refusal below can come from
    // nothing else.
    ASSERT_TRUE(initFrame(&pool, &dst, 32, 48, AV_PIX_FMT_BGR24));
    EXPECT_EQ(convertFrame(&sws, nullptr, dst, false), nullptr);
    EXPECT_EQ(convertFrame(&sws, src.get(), nullptr, false), nullptr);
    EXPECT_EQ(convertFrame(&sws, src.get(), dst, false), nullptr);   // other size
    av_frame_free(&dst);
    // sws may still be null here, as each call was refused; sws_freeContext accepts that.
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
    // i & 1 gives upright, flipped, upright: changing the flip between pictures must not rebuild
    // the scaler either.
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

    // The clone adds a reference to the same buffer, so f is no longer its sole owner. While held
    // lives, that memory cannot be handed out again, which makes the address comparison below
    // meaningful.
    AVFrame* held = av_frame_clone(f);   // as the queue holds it
    ASSERT_TRUE(initFrame(&pool, &f, 64, 48, AV_PIX_FMT_BGR24));
    EXPECT_NE(f->data[0], held->data[0]) << "a shared buffer must not be written again";
    EXPECT_TRUE(av_frame_is_writable(f));

    // Size and format both change while held still refers to a buffer of the old shape.
    ASSERT_TRUE(initFrame(&pool, &f, 32, 24, AV_PIX_FMT_YUV420P));
    EXPECT_EQ(f->width, 32);
    EXPECT_EQ(f->format, AV_PIX_FMT_YUV420P);
    av_frame_free(&held);   // its buffer outlives the pool's new geometry
    av_frame_free(&f);
    video_frame_pool_free(&pool);
}

// ---- render rectangle and the null renderer --------------------------------------------------

TEST(VideoRenderRect, Table)
{
    // W and H are the area drawn in, w and h the picture. Mode 0 keeps the aspect: 1920x1080 in
    // 640x480 becomes 640 * 1080 / 1920 = 360 rows, leaving (480 - 360) / 2 = 60 above. With one
    // spare column, 1 / 2 rounds down to x = 0.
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
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/marlune-dump-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The block destroys the renderer before the file is read back, so the dump is finished by
        // then.
        CNullVideoRender r;
        // The 2 is the application's id for YUV420P, the layout the size and offsets below rely
        // on.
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
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the checks on its content, so a failing one leaves no file behind.
    unlink(path);
    // One picture is 3072 luma bytes plus 768 each for U and V, 4608 in all, so three make 13824.
    // An exact match means that rows are written without line padding and that the refused null
    // picture added nothing.
    ASSERT_EQ(all.size(), 3u * (64 * 48 * 3 / 2));
    EXPECT_EQ(all[0], kYuvRed[0]);                       // first luma row
    EXPECT_EQ(all[64 * 47], kYuvBlue[0]);                // last luma row
    EXPECT_EQ(all[64 * 48], kYuvRed[1]);                 // first U row
    EXPECT_FALSE(CNullVideoRender().setDumpFile("/nonexistent-dir/x.yuv"));
}

}  // namespace
}  // namespace frame_pipeline_test
