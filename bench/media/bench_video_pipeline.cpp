// Decode, convert and null-render one 1080p H.264 clip, side by side with a bare libavcodec
// decode of the same access units, so the pipeline's own cost shows as the difference.
#include <benchmark/benchmark.h>

#include "../../tests/media/video_test_stream.h"
#include "frame_pipeline.h"
#include "media_util.h"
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

void BM_ConvertYuvToBgr1080p(benchmark::State& state)
{
    AVFrame* src = av_frame_alloc();
    src->width = 1920;
    src->height = 1080;
    src->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(src, 0);
    av_frame_make_writable(src);
    for (int p = 0; p < 3; p++)
        memset(src->data[p], 128, (size_t)src->linesize[p] * (p ? 540 : 1080));
    VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
    AVFrame* dst = nullptr;
    SwsContext* sws = nullptr;
    for (auto _ : state) {
        initFrame(&pool, &dst, 1920, 1080, AV_PIX_FMT_BGR24);
        benchmark::DoNotOptimize(convertFrame(&sws, src, dst, false));
    }
    av_frame_free(&dst);
    av_frame_free(&src);
    sws_freeContext(sws);
    video_frame_pool_free(&pool);
}
BENCHMARK(BM_ConvertYuvToBgr1080p)->Unit(benchmark::kMillisecond);

}  // namespace
