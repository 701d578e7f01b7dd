// Decode, convert and null-render one 1080p H.264 clip, side by side with a bare libavcodec
// decode of the same access units, so the pipeline's own cost shows as the difference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "../../tests/media/video_test_stream.h"
#include "frame_pipeline.h"
#include "media_util.h"
#include "video_convert.h"
#include "video_decoder.h"

namespace {

// 1 s of 1080p25 at about 4 Mbit/s with a 1 s GOP, made once.
const TestStream& clip()
{
    static TestStream s = split_access_units(
        make_ffmpeg_stream("testsrc2=size=1920x1080:rate=25",
                           "-frames:v 25 -c:v libx264 -preset veryfast -tune zerolatency -bf 0 -g 25 -b:v 4M "
                           "-pix_fmt yuv420p",
                           "h264"),
        AV_CODEC_ID_H264);
    return s;
}

void BM_FfmpegDecodeOnly(benchmark::State& state)
{
    const TestStream& s = clip();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    int64_t pictures = 0;
    for (auto _ : state) {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(c, codec, nullptr);
        for (auto& u : s.units) {
            pkt->data = (uint8_t*)u.data();
            pkt->size = (int)u.size();
            avcodec_send_packet(c, pkt);
            while (avcodec_receive_frame(c, fr) == 0) {
                pictures++;
                av_frame_unref(fr);
            }
        }
        avcodec_free_context(&c);
    }
    state.counters["pictures/s"] = benchmark::Counter((double)pictures, benchmark::Counter::kIsRate);
    av_frame_free(&fr);
    av_packet_free(&pkt);
}
BENCHMARK(BM_FfmpegDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// arg 0: the renderer takes YUV420P (SDL path); arg 1: BGR24, one conversion per picture.
void BM_DecodePipelineNullRender(benchmark::State& state)
{
    const TestStream& s = clip();
    int fmt = state.range(0) ? 12 : 2;
    int64_t pictures = 0;
    for (auto _ : state) {
        CFramePipeline pipe;
        CNullVideoRender* render = nullptr;
        pipe.setRenderFactory([&](uintptr_t, int w, int h) {
            render = new CNullVideoRender(fmt);
            render->init(0, w, h, fmt);
            return render;
        });
        uint32_t now = 0;
        pipe.setClock([&] { return now; });
        CVideoDecoder dec;
        dec.initApp(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_NONE);
        dec.setCallback(CFramePipeline::frameCallback, &pipe);
        for (auto& u : s.units) {
            dec.decode((uint8_t*)u.data(), (int)u.size(), 0);
            while (pipe.queued() > 0)
                pipe.renderStep();
        }
        dec.uninit();
        while (pipe.queued() > 0)
            pipe.renderStep();
        pictures += render ? render->count() : 0;
    }
    state.counters["pictures/s"] = benchmark::Counter((double)pictures, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodePipelineNullRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A picture with detail everywhere, so neither side meets flat rows.
AVFrame* detailedPicture(int w, int h)
{
    static int seed = 0;
    seed += 17;
    AVFrame* f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(f, 0);
    for (int p = 0; p < 3; p++) {
        int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++)
                f->data[p][(size_t)y * f->linesize[p] + x] = (uint8_t)(x * 7 + y * 13 + ((x * y) >> 3) + p * 50 + seed);
    }
    return f;
}

// One decoded picture into a 480x270 BGRA tile (a 4x4 wall on a 1080p screen), as the pipeline
// converts it, beside swscale's area filter doing the same in the same run (which shows chroma
// at half width and is less exact). Goal: at most this share of swscale's time; the smaller the
// picture, the more of the work is per shown pixel, which both sides pay alike.
double convertGoal(int w)
{
    return w >= 1920 ? 0.55 : w >= 1280 ? 0.6 : 0.65;
}

// Pictures cycled through so that each comes from memory, not cache, as a freshly decoded
// picture of a live stream does (8 x 1080p: 25 MB).
const int kColdPictures = 8;

void BM_ConvertYuvToBgr1080p(benchmark::State& state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    AVFrame* pics[kColdPictures];
    for (auto& p : pics)
        p = detailedPicture(w, h);
    int next = 0;
    AVFrame* src = pics[0];
    VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
    AVFrame* dst = nullptr;
    SwsContext* sws = nullptr;
    SwsContext* peer = nullptr;
    VIDEO_CONV conv = VIDEO_CONV();
    initFrame(&pool, &dst, 480, 270, AV_PIX_FMT_BGRA);
    // Both sides build their filters before the clock runs.
    scaleFrame(&sws, src, dst, false, &conv);
    peer = sws_getCachedContext(peer, w, h, AV_PIX_FMT_YUV420P, 480, 270, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr,
                                nullptr);
    double oursS = 0, theirsS = 0;
    for (auto _ : state) {
        src = pics[next++ % kColdPictures];
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(scaleFrame(&sws, src, dst, false, &conv));
        auto t1 = std::chrono::steady_clock::now();
        peer = sws_getCachedContext(peer, w, h, AV_PIX_FMT_YUV420P, 480, 270, AV_PIX_FMT_BGRA, SWS_AREA, nullptr,
                                    nullptr, nullptr);
        // The peer gets the next picture, equally cold.
        AVFrame* other = pics[next++ % kColdPictures];
        sws_scale(peer, other->data, other->linesize, 0, h, dst->data, dst->linesize);
        auto t2 = std::chrono::steady_clock::now();
        oursS += std::chrono::duration<double>(t1 - t0).count();
        theirsS += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = (double)state.iterations();
    state.counters["ours_ms"] = oursS / n * 1e3;
    state.counters["swscale_area_ms"] = theirsS / n * 1e3;
    const double ratio = theirsS > 0 ? oursS / theirsS : 0;
    state.counters["ratio"] = ratio;
    state.counters["goal"] = convertGoal(w);
    if (ratio > convertGoal(w)) {
        const std::string m = "the tile conversion took " + std::to_string(ratio) + "x swscale's area filter, goal " +
                              std::to_string(convertGoal(w));
        state.SkipWithError(m.c_str());
    }
    av_frame_free(&dst);
    for (auto& p : pics)
        av_frame_free(&p);
    sws_freeContext(sws);
    sws_freeContext(peer);
    video_conv_free(&conv);
    video_frame_pool_free(&pool);
}
BENCHMARK(BM_ConvertYuvToBgr1080p)
    ->Args({1920, 1080})
    ->Args({1280, 720})
    ->Args({640, 360})
    ->Iterations(400)   // a goal judged on a one-picture probe run would be noise
    ->Unit(benchmark::kMillisecond);

}  // namespace
