// Decode, convert and null-render one 1080p H.264 clip, side by side with a bare libavcodec
// decode of the same access units, so the pipeline's own cost shows as the difference.
#include <benchmark/benchmark.h>

#include <libyuv.h>
#include <math.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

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

// One decoded picture made into what a tile shows: our converter beside libyuv (box scaling
// into a picture of the tile's size, then its YUV -> ARGB) and swscale (area filter, or its
// unscaled path at the picture's own size), each on the next of a cycle of pictures too many for
// the caches, as a freshly decoded picture of a live stream comes from memory. Goals per picture
// on one core, ours: reading a 1080p 4:2:0 picture once is ~0.3 ms at 10 GB/s. A 16-bit format
// (P010) has twice the bytes to read, so its shrinks get twice the time; at its own size the
// writing of the 8 MB of pixels is most of the work and the goal stays.
// Beside the speed, each side's colours on flat BT.709 limited-range pictures (what HD cameras
// send) against the exact matrix: libyuv keeps its blue coefficient in 8 bits and misses there.
struct ConvFormat {
    const char* name;
    int format;
};
const ConvFormat kConvFormats[] = {
    {"I420", AV_PIX_FMT_YUV420P},
    {"NV12", AV_PIX_FMT_NV12},
    {"P010", AV_PIX_FMT_P010LE},
};
struct ConvCase {
    const char* name;
    int sw, sh, dw, dh;
    double goalMs;   // 8-bit
};
const ConvCase kConvCases[] = {
    {"1080p_to_480x270", 1920, 1080, 480, 270, 0.25},
    {"360p_to_480x270", 640, 360, 480, 270, 0.1},
    {"1080p_own_size", 1920, 1080, 1920, 1080, 0.8},
};

double convGoalMs(const ConvCase& c, int format)
{
    const bool wide = av_pix_fmt_desc_get((AVPixelFormat)format)->comp[0].depth > 8;
    const bool shrink = c.dw < c.sw;
    return wide && shrink ? 2 * c.goalMs : c.goalMs;
}

// A picture with detail everywhere in any planar or semi-planar format (no flat rows for either
// side to skip), filled through the format's descriptor.
AVFrame* detailedPicture(int w, int h, int format, int seed)
{
    AVFrame* f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = format;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)format);
    for (int c = 0; c < d->nb_components; c++) {
        const AVComponentDescriptor& cd = d->comp[c];
        const int pw = c ? AV_CEIL_RSHIFT(w, d->log2_chroma_w) : w, ph = c ? AV_CEIL_RSHIFT(h, d->log2_chroma_h) : h;
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++) {
                const unsigned v8 = (unsigned)(x * 7 + y * 13 + ((x * y) >> 3) + c * 50 + seed) & 255;
                const unsigned v = (v8 << (cd.depth - 8)) << cd.shift;
                uint8_t* at = f->data[cd.plane] + (size_t)y * f->linesize[cd.plane] + (size_t)x * cd.step + cd.offset;
                at[0] = (uint8_t)v;
                if (cd.depth + cd.shift > 8)
                    at[1] = (uint8_t)(v >> 8);
            }
    }
    return f;
}

// libyuv's way to the same BGRA (its "ARGB" is B, G, R, A in memory): scale each plane into a
// picture of the tile's size with its box filter, then convert; at the picture's own size only
// the conversion.
struct LibyuvPeer {
    std::vector<uint8_t> tmp;
    std::vector<uint16_t> split;
    int dw = 0, dh = 0;

    void run(const AVFrame* s, AVFrame* d, const libyuv::YuvConstants* k)
    {
        const int w = d->width, h = d->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
        const bool scale = w != s->width || h != s->height;
        const bool wide = s->format == AV_PIX_FMT_P010LE;
        const size_t bytes = wide ? 2 : 1;
        if (tmp.empty() || dw != w || dh != h) {
            tmp.assign(((size_t)w * h + 4 * (size_t)cw * ch) * bytes + 64, 0);
            dw = w;
            dh = h;
        }
        uint8_t* ty = tmp.data();
        uint8_t* tu = ty + (size_t)w * h * bytes;
        uint8_t* tv = tu + 2 * (size_t)cw * ch * bytes;
        switch (s->format) {
        case AV_PIX_FMT_YUV420P:
            if (!scale) {
                libyuv::I420ToARGBMatrix(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->data[2],
                                         s->linesize[2], d->data[0], d->linesize[0], k, w, h);
                return;
            }
            libyuv::I420Scale(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->data[2], s->linesize[2],
                              s->width, s->height, ty, w, tu, cw, tv, cw, w, h, libyuv::kFilterBox);
            libyuv::I420ToARGBMatrix(ty, w, tu, cw, tv, cw, d->data[0], d->linesize[0], k, w, h);
            return;
        case AV_PIX_FMT_NV12:
            if (!scale) {
                libyuv::NV12ToARGBMatrix(s->data[0], s->linesize[0], s->data[1], s->linesize[1], d->data[0],
                                         d->linesize[0], k, w, h);
                return;
            }
            libyuv::NV12Scale(s->data[0], s->linesize[0], s->data[1], s->linesize[1], s->width, s->height, ty, w, tu,
                              2 * cw, w, h, libyuv::kFilterBox);
            libyuv::NV12ToARGBMatrix(ty, w, tu, 2 * cw, d->data[0], d->linesize[0], k, w, h);
            return;
        case AV_PIX_FMT_P010LE: {
            const uint16_t* sy = (const uint16_t*)s->data[0];
            const uint16_t* suv = (const uint16_t*)s->data[1];
            if (!scale) {
                libyuv::P010ToARGBMatrix(sy, s->linesize[0] / 2, suv, s->linesize[1] / 2, d->data[0], d->linesize[0], k,
                                         w, h);
                return;
            }
            // Its 16-bit pair scaler takes no box filter: the pairs are split into planes at the
            // picture's chroma size, each plane scaled, and the pairs put together again.
            const int scw = (s->width + 1) / 2, sch = (s->height + 1) / 2;
            if (split.size() < 2 * (size_t)scw * sch)
                split.assign(2 * (size_t)scw * sch, 0);
            libyuv::SplitUVPlane_16(suv, s->linesize[1] / 2, split.data(), scw, split.data() + (size_t)scw * sch, scw,
                                    scw, sch, 10);
            libyuv::ScalePlane_16(sy, s->linesize[0] / 2, s->width, s->height, (uint16_t*)ty, w, w, h,
                                  libyuv::kFilterBox);
            uint16_t* su = (uint16_t*)tv;
            uint16_t* sv = su + (size_t)cw * ch;
            libyuv::ScalePlane_16(split.data(), scw, scw, sch, su, cw, cw, ch, libyuv::kFilterBox);
            libyuv::ScalePlane_16(split.data() + (size_t)scw * sch, scw, scw, sch, sv, cw, cw, ch, libyuv::kFilterBox);
            libyuv::MergeUVPlane_16(su, cw, sv, cw, (uint16_t*)tu, 2 * cw, cw, ch, 10);
            libyuv::P010ToARGBMatrix((const uint16_t*)ty, w, (const uint16_t*)tu, 2 * cw, d->data[0], d->linesize[0],
                                     k, w, h);
            return;
        }
        default:
            return;
        }
    }
};

// The largest error of any channel of a w x h BGRA picture against one colour.
double flatError(const AVFrame* d, const double want[3])
{
    double worst = 0;
    for (int y = 0; y < d->height; y++)
        for (int x = 0; x < d->width; x++) {
            const uint8_t* px = d->data[0] + (size_t)y * d->linesize[0] + 4 * x;
            for (int c = 0; c < 3; c++)
                worst = std::max(worst, fabs(px[2 - c] - want[c]));
        }
    return worst;
}

// Both sides' largest error over flat BT.709 limited-range pictures of colours across the gamut.
void colourErrors(int format, double* ours, double* libyuvErr)
{
    const double colours[][3] = {{16, 128, 128}, {235, 128, 128}, {63, 102, 240}, {173, 42, 26},
                                 {32, 240, 118}, {191, 16, 138},  {41, 240, 110}};
    *ours = *libyuvErr = 0;
    const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)format);
    for (const auto& c : colours) {
        AVFrame* s = av_frame_alloc();
        s->width = 64;
        s->height = 36;
        s->format = format;
        av_frame_get_buffer(s, 0);
        s->colorspace = AVCOL_SPC_BT709;
        s->color_range = AVCOL_RANGE_MPEG;
        for (int k = 0; k < d->nb_components; k++) {
            const AVComponentDescriptor& cd = d->comp[k];
            const unsigned v = ((unsigned)c[k] << (cd.depth - 8)) << cd.shift;
            for (int y = 0; y < AV_CEIL_RSHIFT(36, k ? d->log2_chroma_h : 0); y++)
                for (int x = 0; x < AV_CEIL_RSHIFT(64, k ? d->log2_chroma_w : 0); x++) {
                    uint8_t* at = s->data[cd.plane] + (size_t)y * s->linesize[cd.plane] + (size_t)x * cd.step + cd.offset;
                    at[0] = (uint8_t)v;
                    if (cd.depth + cd.shift > 8)
                        at[1] = (uint8_t)(v >> 8);
                }
        }
        const double yy = (c[0] - 16) * 255 / 219, uu = (c[1] - 128) * 255 / 224, vv = (c[2] - 128) * 255 / 224;
        double want[3] = {yy + 2 * (1 - kr) * vv, yy - 2 * (1 - kb) * kb / kg * uu - 2 * (1 - kr) * kr / kg * vv,
                          yy + 2 * (1 - kb) * uu};
        for (double& v : want)
            v = std::min(255.0, std::max(0.0, v));
        AVFrame* o = av_frame_alloc();
        o->width = 32;
        o->height = 18;
        o->format = AV_PIX_FMT_BGRA;
        av_frame_get_buffer(o, 0);
        VIDEO_CONV conv = VIDEO_CONV();
        if (video_conv_run(&conv, s, o, 0))
            *ours = std::max(*ours, flatError(o, want));
        else
            *ours = 255;
        video_conv_free(&conv);
        LibyuvPeer peer;
        peer.run(s, o, &libyuv::kYuvH709Constants);
        *libyuvErr = std::max(*libyuvErr, flatError(o, want));
        av_frame_free(&o);
        av_frame_free(&s);
    }
}

// Pictures cycled through so that each comes from memory, not cache, as a freshly decoded
// picture of a live stream does (more than the last-level cache holds).
const int kColdPictures = 12;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ConvertTile(benchmark::State& state, ConvFormat f, ConvCase c)
{
    std::vector<AVFrame*> pics;
    for (int i = 0; i < kColdPictures; i++)
        pics.push_back(detailedPicture(c.sw, c.sh, f.format, 17 * i));
    AVFrame* dst = av_frame_alloc();
    dst->width = c.dw;
    dst->height = c.dh;
    dst->format = AV_PIX_FMT_BGRA;
    av_frame_get_buffer(dst, 0);
    VIDEO_CONV conv = VIDEO_CONV();
    LibyuvPeer yuv;
    SwsContext* sws = sws_getContext(c.sw, c.sh, (AVPixelFormat)f.format, c.dw, c.dh, AV_PIX_FMT_BGRA,
                                     c.dw < c.sw ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr);
    // Every side builds its filters and buffers before the clock runs.
    if (!video_conv_run(&conv, pics[0], dst, 0)) {
        state.SkipWithError("the converter refused the picture");
        return;
    }
    yuv.run(pics[0], dst, &libyuv::kYuvI601Constants);
    std::vector<double> ours, oursAvx2, theirsYuv, theirsSws;
    size_t next = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        video_conv_run(&conv, pics[next++ % pics.size()], dst, 0);
        auto t1 = std::chrono::steady_clock::now();
        yuv.run(pics[next++ % pics.size()], dst, &libyuv::kYuvI601Constants);
        auto t2 = std::chrono::steady_clock::now();
        const AVFrame* s = pics[next++ % pics.size()];
        sws_scale(sws, s->data, s->linesize, 0, c.sh, dst->data, dst->linesize);
        auto t3 = std::chrono::steady_clock::now();
        // Ours again without the 512-bit paths, as a CPU without them runs it.
        const int old = video_conv_simd_limit(VIDEO_CONV_SIMD_AVX2);
        video_conv_run(&conv, pics[next++ % pics.size()], dst, 0);
        video_conv_simd_limit(old);
        auto t4 = std::chrono::steady_clock::now();
        ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        theirsYuv.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        theirsSws.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        oursAvx2.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
    }
    const double goal = convGoalMs(c, f.format);
    const double m = median(ours);
    state.counters["ours_ms"] = m;
    state.counters["ours_min_ms"] = *std::min_element(ours.begin(), ours.end());
    state.counters["ours_avx2_ms"] = median(oursAvx2);
    state.counters["libyuv_ms"] = median(theirsYuv);
    state.counters["swscale_ms"] = median(theirsSws);
    state.counters["vs_libyuv"] = m / median(theirsYuv);
    state.counters["vs_swscale"] = m / median(theirsSws);
    state.counters["goal_ms"] = goal;
    double errOurs, errYuv;
    colourErrors(f.format, &errOurs, &errYuv);
    state.counters["bt709_max_err"] = errOurs;
    state.counters["libyuv_bt709_max_err"] = errYuv;
    if (m > goal) {
        const std::string msg = std::string("the tile's picture took ") + std::to_string(m) + " ms, goal " +
                                std::to_string(goal) + " ms (libyuv " + std::to_string(median(theirsYuv)) +
                                " ms, swscale " + std::to_string(median(theirsSws)) + " ms)";
        state.SkipWithError(msg.c_str());
    } else if (errOurs > 1.5) {
        state.SkipWithError("colours more than 1.5 levels off the BT.709 matrix");
    }
    for (AVFrame*& p : pics)
        av_frame_free(&p);
    av_frame_free(&dst);
    sws_freeContext(sws);
    video_conv_free(&conv);
}

const bool kConvRegistered = [] {
    for (const ConvFormat& f : kConvFormats)
        for (const ConvCase& c : kConvCases)
            benchmark::RegisterBenchmark((std::string("BM_ConvertTile/") + f.name + "/" + c.name).c_str(),
                                         BM_ConvertTile, f, c)
                ->Iterations(300)   // a goal judged on a one-picture probe run would be noise
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
