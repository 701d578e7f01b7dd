// The tile converter against a reference computed here in floating point: each shown pixel the
// exact area average of the picture region it covers (chroma samples spanning their luma area),
// through the picture's BT.601/709 matrix and range. Point sampling and a one-pixel shift are
// run through the same check to show it tells a wrong scaler apart.
#include <gtest/gtest.h>

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "frame_pipeline.h"
#include "log_capture.h"
#include "video_decoder.h"
#include "video_test_stream.h"
#include "video_convert.h"

// Named: the test sources are built as one unit, beside other files' helpers.
namespace video_convert_test {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Detail at several scales: two slanted waves, a hard-edged checker of 37 pixels and, in
// chroma, waves of their own. Values in 8-bit units (0..255); depth 10 scales by 4.
double lumaAt(int x, int y)
{
    double v = 128 + 50 * sin(x * 0.21 + y * 0.05) + 30 * cos(y * 0.17 - x * 0.03);
    if (((x / 37) + (y / 37)) & 1)
        v += 20;
    return std::min(235.0, std::max(16.0, v));
}
double cbAt(int x, int y) { return 128 + 60 * sin(x * 0.11 - y * 0.07); }
double crAt(int x, int y) { return 128 + 55 * cos(x * 0.05 + y * 0.13) * (((x / 23) & 1) ? 1 : -0.5); }

struct Picture {
    int w, h, format;
    int cw, ch;                           // chroma plane size
    int sx, sy;                           // log2 chroma subsampling
    std::vector<double> y, u, v;          // the samples as stored, in 8-bit units
};

// How a picture's rows lie in memory: bytes of junk after each row, and rows stored bottom-up
// (a negative line size, data pointing at the last row).
struct Lay {
    int pad;
    bool bottomUp;
    bool oddAddress = false;   // planes start one byte into their allocation
};

// A frame of format filled from the functions above, through its format's descriptor (so any
// planar, semi-planar, gray or high-depth layout); p receives the stored samples. Each plane is
// one allocation of exactly its rows, so a read past the picture is a read past the buffer.
// flat (Y, U, V in 8-bit units) fills every sample with one colour instead.
FramePtr makePicture(int w, int h, int format, Picture* p, Lay lay = Lay{0, false}, const double* flat = nullptr)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)format);
    if (d == nullptr)
        return nullptr;
    FramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = format;
    const bool gray = d->nb_components < 3;
    *p = Picture{w, h, format, gray ? w : AV_CEIL_RSHIFT(w, d->log2_chroma_w),
                 gray ? h : AV_CEIL_RSHIFT(h, d->log2_chroma_h), gray ? 0 : d->log2_chroma_w,
                 gray ? 0 : d->log2_chroma_h, {}, {}, {}};
    p->y.resize((size_t)w * h);
    p->u.assign((size_t)p->cw * p->ch, 128.0);
    p->v.assign((size_t)p->cw * p->ch, 128.0);
    int ls[4];
    if (av_image_fill_linesizes(ls, (AVPixelFormat)format, w) < 0)
        return nullptr;
    const int planes = av_pix_fmt_count_planes((AVPixelFormat)format);
    for (int i = 0; i < planes; i++) {
        const int rows = (i == 1 || i == 2) ? p->ch : h;
        const int stride = ls[i] + lay.pad;
        f->buf[i] = av_buffer_alloc((size_t)stride * rows + lay.oddAddress);
        if (f->buf[i] == nullptr)
            return nullptr;
        memset(f->buf[i]->data, 0xEE, f->buf[i]->size);   // the padding reads as plain wrong
        f->data[i] = f->buf[i]->data + lay.oddAddress + (lay.bottomUp ? (ptrdiff_t)(rows - 1) * stride : 0);
        f->linesize[i] = lay.bottomUp ? -stride : stride;
    }
    for (int c = 0; c < (gray ? 1 : 3); c++) {
        const AVComponentDescriptor& cd = d->comp[c];
        const int pw = c ? p->cw : w, ph = c ? p->ch : h;
        const double unit = (double)(1 << (cd.depth - 8));
        const bool two = cd.depth + cd.shift > 8;
        std::vector<double>& plane = c == 0 ? p->y : c == 1 ? p->u : p->v;
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++) {
                const double v8 = flat ? flat[c] : c == 0 ? lumaAt(x, y) : c == 1 ? cbAt(x, y) : crAt(x, y);
                const int q = (int)lrint(v8 * unit);
                uint8_t* at = f->data[cd.plane] + (ptrdiff_t)y * f->linesize[cd.plane] + x * cd.step + cd.offset;
                const unsigned stored = (unsigned)q << cd.shift;
                at[0] = (uint8_t)stored;
                if (two)
                    at[1] = (uint8_t)(stored >> 8);
                plane[(size_t)y * pw + x] = q / unit;
            }
    }
    return f;
}

// Mean of plane (pw x ph) over [x0, x1) x [y0, y1) in its own sample units, each sample a unit
// square.
double areaMean(const std::vector<double>& plane, int pw, int ph, double x0, double x1, double y0, double y1)
{
    x1 = std::min(x1, (double)pw);
    y1 = std::min(y1, (double)ph);
    double sum = 0, area = 0;
    for (int y = (int)floor(y0); y < (int)ceil(y1); y++) {
        double wy = std::min(y1, y + 1.0) - std::max(y0, (double)y);
        if (wy <= 0)
            continue;
        for (int x = (int)floor(x0); x < (int)ceil(x1); x++) {
            double wx = std::min(x1, x + 1.0) - std::max(x0, (double)x);
            if (wx <= 0)
                continue;
            sum += plane[(size_t)y * pw + x] * wx * wy;
            area += wx * wy;
        }
    }
    return sum / area;
}

// Point sampling: the sample under the region's centre.
double pointSample(const std::vector<double>& plane, int pw, int ph, double x0, double x1, double y0, double y1)
{
    int x = std::min(pw - 1, (int)((x0 + x1) / 2)), y = std::min(ph - 1, (int)((y0 + y1) / 2));
    return plane[(size_t)y * pw + x];
}

using Sampler = std::function<double(const std::vector<double>&, int, int, double, double, double, double)>;

void toRgb(double y, double u, double v, bool bt709, bool full, double rgb[3])
{
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0;
    const double yy = (y - (full ? 0 : 16)) * ys, uu = (u - 128) * cs, vv = (v - 128) * cs;
    rgb[0] = yy + 2 * (1 - kr) * vv;
    rgb[1] = yy - 2 * (1 - kb) * kb / kg * uu - 2 * (1 - kr) * kr / kg * vv;
    rgb[2] = yy + 2 * (1 - kb) * uu;
    for (int i = 0; i < 3; i++)
        rgb[i] = std::min(255.0, std::max(0.0, rgb[i]));
}

// Reference RGB of shown pixel (x, y) of a dw x dh picture; flip mirrors rows.
void referencePixel(const Picture& p, int dw, int dh, int x, int y, bool flip, bool bt709, bool full,
                    const Sampler& sample, double rgb[3])
{
    const double sx = (double)p.w / dw, sy = (double)p.h / dh;
    const int ry = flip ? dh - 1 - y : y;
    // A flipped picture reads the source bottom-up: row ry of the upright result.
    const double x0 = x * sx, x1 = (x + 1) * sx;
    double y0 = ry * sy, y1 = (ry + 1) * sy;
    const double Y = sample(p.y, p.w, p.h, x0, x1, y0, y1);
    const double cx = 1 << p.sx, cy = 1 << p.sy;
    const double U = sample(p.u, p.cw, p.ch, x0 / cx, x1 / cx, y0 / cy, y1 / cy);
    const double V = sample(p.v, p.cw, p.ch, x0 / cx, x1 / cx, y0 / cy, y1 / cy);
    toRgb(Y, U, V, bt709, full, rgb);
}

// RGB of every shown pixel, 3 doubles each.
struct Rgb {
    int w, h;
    std::vector<double> px;
};

Rgb reference(const Picture& p, int dw, int dh, bool flip, bool bt709, bool full, const Sampler& sample)
{
    Rgb r{dw, dh, std::vector<double>((size_t)dw * dh * 3)};
    for (int y = 0; y < dh; y++)
        for (int x = 0; x < dw; x++)
            referencePixel(p, dw, dh, x, y, flip, bt709, full, sample, &r.px[((size_t)y * dw + x) * 3]);
    return r;
}

// A packed RGB frame (channel offsets r, g, b; bpp bytes a pixel) as an Rgb.
Rgb fromFrame(const AVFrame* f, int bpp, int r, int g, int b)
{
    Rgb out{f->width, f->height, std::vector<double>((size_t)f->width * f->height * 3)};
    for (int y = 0; y < f->height; y++)
        for (int x = 0; x < f->width; x++) {
            const uint8_t* px = f->data[0] + (size_t)y * f->linesize[0] + x * bpp;
            double* o = &out.px[((size_t)y * f->width + x) * 3];
            o[0] = px[r];
            o[1] = px[g];
            o[2] = px[b];
        }
    return out;
}

struct Score {
    double psnr;
    double maxErr;
};

// got's pixel (x, y) against want's (x + dx, y).
Score score(const Rgb& got, const Rgb& want, int dx = 0)
{
    double se = 0, maxErr = 0;
    long n = 0;
    for (int y = 0; y < got.h; y++)
        for (int x = 0; x < got.w; x++) {
            const int wx = x + dx;
            if (wx < 0 || wx >= want.w)
                continue;
            for (int c = 0; c < 3; c++) {
                const double e = got.px[((size_t)y * got.w + x) * 3 + c] - want.px[((size_t)y * want.w + wx) * 3 + c];
                se += e * e;
                maxErr = std::max(maxErr, fabs(e));
                n++;
            }
        }
    const double mse = se / n;
    return {mse > 0 ? 10 * log10(255.0 * 255.0 / mse) : 99, maxErr};
}

struct DstFormat {
    int format, bpp, r, g, b;
};
const DstFormat kBgra{AV_PIX_FMT_BGRA, 4, 2, 1, 0};
const DstFormat kRgba{AV_PIX_FMT_RGBA, 4, 0, 1, 2};
const DstFormat kBgr24{AV_PIX_FMT_BGR24, 3, 2, 1, 0};

// The converter's error is its fixed-point rounding: well above what any visible fault leaves.
const double kMinPsnr = 45.0;
const double kMaxErr = 3.0;

// The converter's vector paths, each run on the same pictures (on a CPU without one the limit
// falls back to the best it has, so each level still runs).
const struct SimdLevel {
    const char* name;
    int level;
} kSimdLevels[] = {{"SSE2", VIDEO_CONV_SIMD_SSE2}, {"AVX2", VIDEO_CONV_SIMD_AVX2}, {"AVX-512", VIDEO_CONV_SIMD_AVX512}};

// Sets the converter's vector paths for a scope.
struct SimdScope {
    int old;
    explicit SimdScope(int level) : old(video_conv_simd_limit(level)) {}
    ~SimdScope() { video_conv_simd_limit(old); }
};

TEST(VideoConvert, AreaAverageMatchesFloatingPointReference)
{
    struct Row {
        const char* name;
        int sw, sh, format;
        int dw, dh;
        DstFormat dst;
        int colorspace;
        int range;
        bool flip;
    } rows[] = {
        {"1080p into a 480x270 tile", 1920, 1080, AV_PIX_FMT_YUV420P, 480, 270, kBgra, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
        {"720p BT.709 into a tile", 1280, 720, AV_PIX_FMT_YUV420P, 480, 270, kBgra, AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG, false},
        {"360p shrinks by a third, chroma grows", 640, 360, AV_PIX_FMT_YUV420P, 480, 270, kBgra,
         AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, false},
        {"odd sizes", 1918, 1078, AV_PIX_FMT_YUV420P, 477, 269, kBgra, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG,
         false},
        {"odd source, odd chroma plane", 959, 539, AV_PIX_FMT_YUV420P, 301, 173, kBgra, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
        {"full range (yuvj420p)", 960, 540, AV_PIX_FMT_YUVJ420P, 240, 135, kBgra, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_JPEG, false},
        {"full range told by the frame only", 640, 360, AV_PIX_FMT_YUV420P, 240, 135, kBgra, AVCOL_SPC_BT709,
         AVCOL_RANGE_JPEG, false},
        {"flipped for a bottom-up target", 960, 540, AV_PIX_FMT_YUV420P, 240, 135, kBgr24,
         AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, true},
        {"NV12 from a hardware decoder", 960, 540, AV_PIX_FMT_NV12, 240, 135, kBgra, AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG, false},
        {"NV21", 640, 360, AV_PIX_FMT_NV21, 240, 135, kRgba, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, false},
        {"10-bit H.265 main10", 960, 540, AV_PIX_FMT_YUV420P10LE, 240, 135, kBgra, AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG, false},
        {"MJPEG 4:2:2 full range", 640, 360, AV_PIX_FMT_YUVJ422P, 240, 135, kBgra, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_JPEG, false},
        {"4:4:4 into RGBA", 352, 288, AV_PIX_FMT_YUV444P, 113, 75, kRgba, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
        {"a shrink past 8 taps", 960, 540, AV_PIX_FMT_YUV420P, 80, 45, kBgra, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
        {"P010 from a hardware decoder", 960, 540, AV_PIX_FMT_P010LE, 240, 135, kBgra, AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG, false},
        {"12-bit 4:4:4 (H.265 range extensions)", 960, 540, AV_PIX_FMT_YUV444P12LE, 240, 135, kBgra, AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG, false},
        {"12-bit 4:2:0, odd sizes", 959, 539, AV_PIX_FMT_YUV420P12LE, 301, 173, kRgba, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
        {"10-bit 4:2:2 full range", 640, 360, AV_PIX_FMT_YUV422P10LE, 240, 135, kBgr24, AVCOL_SPC_BT709,
         AVCOL_RANGE_JPEG, false},
        {"16-bit 4:2:0", 640, 360, AV_PIX_FMT_YUV420P16LE, 240, 135, kBgra, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
        {"NV16: 4:2:2 pairs", 640, 360, AV_PIX_FMT_NV16, 240, 135, kBgra, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG,
         false},
        {"P210: 10-bit 4:2:2 pairs", 640, 360, AV_PIX_FMT_P210LE, 213, 119, kBgra, AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG, true},
        {"NV42: 4:4:4 pairs, V first", 352, 288, AV_PIX_FMT_NV42, 113, 75, kRgba, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
        {"4:1:0, chroma a quarter each way", 640, 360, AV_PIX_FMT_YUV410P, 240, 135, kBgra, AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG, false},
    };
    for (auto& r : rows) {
        Picture p;
        FramePtr src = makePicture(r.sw, r.sh, r.format, &p);
        ASSERT_TRUE(src) << r.name;
        src->colorspace = (AVColorSpace)r.colorspace;
        src->color_range = (AVColorRange)r.range;
        src->pts = 4242;
        const bool bt709 = r.colorspace == AVCOL_SPC_BT709;
        const bool full = r.range == AVCOL_RANGE_JPEG;
        const Rgb want = reference(p, r.dw, r.dh, r.flip, bt709, full, areaMean);
        for (const SimdLevel& level : kSimdLevels) {
            SimdScope simd(level.level);
            const std::string name = std::string(r.name) + ", " + level.name;
            FramePtr dst(av_frame_alloc());
            dst->width = r.dw;
            dst->height = r.dh;
            dst->format = r.dst.format;
            ASSERT_GE(av_frame_get_buffer(dst.get(), 0), 0) << name;

            VIDEO_CONV conv = VIDEO_CONV();
            ASSERT_EQ(video_conv_run(&conv, src.get(), dst.get(), r.flip), 1) << name;
            video_conv_free(&conv);
            EXPECT_EQ(dst->pts, 4242) << name;

            Score s = score(fromFrame(dst.get(), r.dst.bpp, r.dst.r, r.dst.g, r.dst.b), want);
            EXPECT_GE(s.psnr, kMinPsnr) << name;
            EXPECT_LE(s.maxErr, kMaxErr) << name;
            printf("%-48s %.1f dB, max error %.1f\n", name.c_str(), s.psnr, s.maxErr);
        }

        // The same check refuses a plainly wrong scaler: point sampling, or the right picture a
        // pixel to the side. Shown for the three tile sizes; the reference is not cheap.
        if (&r - rows >= 3)
            continue;
        Score point = score(reference(p, r.dw, r.dh, r.flip, bt709, full, pointSample), want);
        Score shifted = score(want, want, 1);
        EXPECT_LT(point.psnr, kMinPsnr) << r.name << ": the check cannot tell point sampling apart";
        EXPECT_LT(shifted.psnr, kMinPsnr) << r.name << ": the check cannot tell a shifted picture apart";
        printf("%-40s point sampling %.1f dB, shifted %.1f dB\n", r.name, point.psnr, shifted.psnr);
    }
}

// At least as close to the true area average as swscale's own area filter on the same picture.
TEST(VideoConvert, NoWorseThanTheScalersAreaFilter)
{
    struct Row {
        const char* name;
        int sw, sh, dw, dh;
    } rows[] = {
        {"1080p", 1920, 1080, 480, 270},
        {"720p", 1280, 720, 480, 270},
        {"360p", 640, 360, 480, 270},
    };
    for (auto& r : rows) {
        Picture p;
        FramePtr src = makePicture(r.sw, r.sh, AV_PIX_FMT_YUV420P, &p);
        ASSERT_TRUE(src) << r.name;
        FramePtr ours(av_frame_alloc()), theirs(av_frame_alloc());
        for (AVFrame* f : {ours.get(), theirs.get()}) {
            f->width = r.dw;
            f->height = r.dh;
            f->format = AV_PIX_FMT_BGRA;
            ASSERT_GE(av_frame_get_buffer(f, 0), 0);
        }
        VIDEO_CONV conv = VIDEO_CONV();
        ASSERT_EQ(video_conv_run(&conv, src.get(), ours.get(), 0), 1) << r.name;
        video_conv_free(&conv);
        SwsContext* sws = sws_getContext(r.sw, r.sh, AV_PIX_FMT_YUV420P, r.dw, r.dh, AV_PIX_FMT_BGRA, SWS_AREA,
                                         nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        sws_scale(sws, src->data, src->linesize, 0, r.sh, theirs->data, theirs->linesize);
        sws_freeContext(sws);
        const Rgb want = reference(p, r.dw, r.dh, false, false, false, areaMean);
        Score a = score(fromFrame(ours.get(), 4, 2, 1, 0), want);
        Score b = score(fromFrame(theirs.get(), 4, 2, 1, 0), want);
        printf("%-6s ours %.1f dB, swscale area %.1f dB\n", r.name, a.psnr, b.psnr);
        EXPECT_GE(a.psnr, b.psnr) << r.name << " ours " << a.psnr << " dB, swscale area " << b.psnr << " dB";
        RecordProperty(std::string(r.name) + "_psnr_ours", std::to_string(a.psnr));
        RecordProperty(std::string(r.name) + "_psnr_swscale_area", std::to_string(b.psnr));
    }
}

// What the converter does not take is left alone, and the pipeline's conversion still happens
// through the scaler.
TEST(VideoConvert, OtherShapesFallBackToTheScaler)
{
    struct Row {
        const char* name;
        int sw, sh, format;
        int dw, dh, dstFormat;
    } rows[] = {
        {"growing", 320, 180, AV_PIX_FMT_YUV420P, 480, 270, AV_PIX_FMT_BGRA},
        {"planar target", 1920, 1080, AV_PIX_FMT_YUV420P, 480, 270, AV_PIX_FMT_YUV420P},
        {"packed YUV source", 1280, 720, AV_PIX_FMT_YUYV422, 480, 270, AV_PIX_FMT_BGRA},
        {"big-endian 10-bit", 1280, 720, AV_PIX_FMT_YUV420P10BE, 480, 270, AV_PIX_FMT_BGRA},
        {"RGB source", 1280, 720, AV_PIX_FMT_GBRP, 480, 270, AV_PIX_FMT_BGRA},
        {"a shrink past the filter's width", 1920, 1080, AV_PIX_FMT_YUV420P, 20, 12, AV_PIX_FMT_BGRA},
    };
    for (auto& r : rows) {
        FramePtr src(av_frame_alloc());
        src->width = r.sw;
        src->height = r.sh;
        src->format = r.format;
        ASSERT_GE(av_frame_get_buffer(src.get(), 0), 0) << r.name;
        for (int p = 0; p < 4 && src->buf[p]; p++)
            memset(src->buf[p]->data, 0x80, src->buf[p]->size);
        VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
        AVFrame* dst = nullptr;
        ASSERT_TRUE(initFrame(&pool, &dst, r.dw, r.dh, r.dstFormat)) << r.name;
        VIDEO_CONV conv = VIDEO_CONV();
        EXPECT_EQ(video_conv_run(&conv, src.get(), dst, 0), 0) << r.name;
        SwsContext* sws = nullptr;
        EXPECT_EQ(scaleFrame(&sws, src.get(), dst, false, &conv), dst) << r.name;
        sws_freeContext(sws);
        video_conv_free(&conv);
        av_frame_free(&dst);
        video_frame_pool_free(&pool);
    }
}

// Filters are built once per geometry; a new size rebuilds them rather than reading past them.
TEST(VideoConvert, GeometryChangeRebuildsTheFilters)
{
    Picture big, small;
    FramePtr a = makePicture(960, 540, AV_PIX_FMT_YUV420P, &big);
    FramePtr b = makePicture(320, 180, AV_PIX_FMT_YUV420P, &small);
    FramePtr dst(av_frame_alloc());
    dst->width = 240;
    dst->height = 135;
    dst->format = AV_PIX_FMT_BGRA;
    ASSERT_GE(av_frame_get_buffer(dst.get(), 0), 0);
    VIDEO_CONV conv = VIDEO_CONV();
    for (int i = 0; i < 4; i++) {
        const bool second = i & 1;
        ASSERT_EQ(video_conv_run(&conv, second ? b.get() : a.get(), dst.get(), 0), 1);
        Score s = score(fromFrame(dst.get(), 4, 2, 1, 0), reference(second ? small : big, 240, 135, false, false,
                                                                     false, areaMean));
        EXPECT_GE(s.psnr, kMinPsnr) << "picture " << i;
    }
    video_conv_free(&conv);
}

// ---- what a real fleet hands over ------------------------------------------------------------

const DstFormat kRgb24{AV_PIX_FMT_RGB24, 3, 0, 1, 2};
const DstFormat kArgb{AV_PIX_FMT_ARGB, 4, 1, 2, 3};

// The scaler's own area filter is some 30 dB from the exact average (see above); garbage, a
// lost plane or swapped chroma are far below this.
const double kScalerPsnr = 25.0;
// At the same size it interpolates chroma where the reference repeats it: 33 dB and more on
// this picture's hard chroma edges. Colour itself is checked on flat pictures, to the level.
const double kScalerSameSizePsnr = 31.0;
const double kFlatMaxErr = 3.0;

// Limited-range YUV of colours across the gamut: black, white, the primaries, a skin tone.
const double kFlatColours[][3] = {{16, 128, 128}, {235, 128, 128}, {81, 90, 240},
                                  {145, 54, 34},  {41, 240, 110},  {170, 100, 160}};

// Stores an int in a frame's tag field as a C producer may, without the C++ enum's range.
void setTag(void* field, int v)
{
    memcpy(field, &v, sizeof(v));
}

bool isFullRange(int format, int range)
{
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// A packed RGB target of exactly w x h: rows without padding and nothing after the last one, so a
// write past the picture is a write past the buffer.
FramePtr makeTarget(int w, int h, const DstFormat& d)
{
    FramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = d.format;
    f->buf[0] = av_buffer_alloc((size_t)w * h * d.bpp);
    if (f->buf[0] == nullptr)
        return nullptr;
    memset(f->buf[0]->data, 0x11, f->buf[0]->size);
    f->data[0] = f->buf[0]->data;
    f->linesize[0] = w * d.bpp;
    return f;
}

// Checks dst (packed RGB of format d) against the exact area average of p: close for the
// converter, looser where the scaler took it. Returns a description for failure messages.
std::string checkShown(const Picture& p, const AVFrame* dst, const DstFormat& d, bool bt709, bool full, bool flip,
                       double minPsnr, double maxErr)
{
    const Rgb want = reference(p, dst->width, dst->height, flip, bt709, full, areaMean);
    const Score s = score(fromFrame(dst, d.bpp, d.r, d.g, d.b), want);
    char text[128];
    snprintf(text, sizeof(text), "%dx%d, %.1f dB, max error %.1f", dst->width, dst->height, s.psnr, s.maxErr);
    if (s.psnr >= minPsnr && s.maxErr <= maxErr)
        return "";
    return text;
}

// How a decoder hands over a picture's rows, top down: band heights, the last one cut to the
// picture's end.
enum BandPattern { kMacroblockRows, kRowByRow, kUneven, kWhole };

std::vector<int> bandHeights(BandPattern pattern, int h)
{
    // H.264 with its loop filter: the first band stops 4 rows short of a macroblock row (the
    // filter still changes them), then a macroblock row each.
    static const int uneven[] = {7, 1, 30, 2, 64, 3};
    std::vector<int> out;
    for (int y = 0, i = 0; y < h; i++) {
        int n = pattern == kMacroblockRows ? (i == 0 ? 12 : 16)
                : pattern == kRowByRow    ? 1
                : pattern == kUneven      ? uneven[i % 6]
                                          : h;
        n = std::min(n, h - y);
        out.push_back(n);
        y += n;
    }
    return out;
}

// Copies the rows of src that are final once its luma rows [0, ready) are into work, chroma
// rows only when every luma row they cover is.
void copyFinalRows(const AVFrame* src, AVFrame* work, int ready)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)src->format);
    const int planes = av_pix_fmt_count_planes((AVPixelFormat)src->format);
    const bool gray = d->nb_components < 3;
    for (int i = 0; i < planes; i++) {
        const bool chroma = !gray && (i == 1 || i == 2);
        const int sy = chroma ? d->log2_chroma_h : 0;
        const int rows = ready == src->height ? AV_CEIL_RSHIFT(src->height, sy) : ready >> sy;
        for (int y = 0; y < rows; y++)
            memcpy(work->data[i] + (ptrdiff_t)y * work->linesize[i], src->data[i] + (ptrdiff_t)y * src->linesize[i],
                   (size_t)abs(src->linesize[i]));
    }
}

// A decoder reports each picture's rows as it finishes them and the tile converts them there,
// while they are still in the cache. Every shown row must be made from final rows only (the rest
// of the picture holds junk while a band is converted) and the whole must be the picture
// converted at once, byte for byte.
TEST(VideoConvertBands, BandByBandEqualsThePictureConvertedAtOnce)
{
    struct Row {
        const char* name;
        int sw, sh, format;
        int dw, dh;
        DstFormat dst;
        bool flip;
        BandPattern bands;
    } rows[] = {
        {"1080p into a 480x270 tile, a macroblock row a band", 1920, 1080, AV_PIX_FMT_YUV420P, 480, 270, kBgra, false,
         kMacroblockRows},
        {"720p into a tile: 8/3 source rows a shown row", 1280, 720, AV_PIX_FMT_YUV420P, 480, 270, kBgra, false,
         kMacroblockRows},
        {"odd sizes, flipped, uneven bands", 959, 539, AV_PIX_FMT_YUV420P, 301, 173, kBgr24, true, kUneven},
        {"at its own size", 640, 360, AV_PIX_FMT_YUV420P, 640, 360, kBgra, false, kMacroblockRows},
        {"at its own size, odd height, flipped, row by row", 321, 181, AV_PIX_FMT_YUV420P, 321, 181, kBgr24, true,
         kRowByRow},
        {"NV12 row by row", 640, 360, AV_PIX_FMT_NV12, 160, 90, kRgba, false, kRowByRow},
        {"10-bit 4:2:2", 640, 360, AV_PIX_FMT_YUV422P10LE, 213, 119, kBgra, false, kMacroblockRows},
        {"gray, uneven bands", 320, 180, AV_PIX_FMT_GRAY8, 100, 56, kBgra, false, kUneven},
        {"a shrink past 8 taps", 960, 540, AV_PIX_FMT_YUV420P, 80, 45, kBgra, false, kMacroblockRows},
        {"the whole picture in one band", 1920, 1080, AV_PIX_FMT_YUV420P, 480, 270, kBgra, false, kWhole},
    };
    const double junk[3] = {250, 20, 240};
    for (const Row& r : rows) {
        Picture p, q;
        FramePtr src = makePicture(r.sw, r.sh, r.format, &p);
        FramePtr work = makePicture(r.sw, r.sh, r.format, &q, Lay{0, false}, junk);
        ASSERT_TRUE(src && work) << r.name;
        FramePtr whole = makeTarget(r.dw, r.dh, r.dst), banded = makeTarget(r.dw, r.dh, r.dst);
        VIDEO_CONV conv = VIDEO_CONV();
        ASSERT_EQ(video_conv_run(&conv, src.get(), whole.get(), r.flip), 1) << r.name;

        int ready = 0, row = 0, calls = 0;
        for (int h : bandHeights(r.bands, r.sh)) {
            ready += h;
            copyFinalRows(src.get(), work.get(), ready);
            const int before = row;
            ASSERT_EQ(video_conv_band(&conv, work.get(), banded.get(), r.flip, ready, &row), 1) << r.name;
            ASSERT_TRUE(row >= before && row <= r.dh) << r.name;
            calls++;
        }
        video_conv_free(&conv);
        EXPECT_EQ(row, r.dh) << r.name;
        const size_t bytes = (size_t)r.dw * r.dh * r.dst.bpp;
        int firstBad = -1;
        for (size_t i = 0; i < bytes && firstBad < 0; i++)
            if (whole->data[0][i] != banded->data[0][i])
                firstBad = (int)(i / ((size_t)r.dw * r.dst.bpp));
        EXPECT_EQ(firstBad, -1) << r.name << ": shown row " << firstBad << " differs (" << calls << " bands)";
    }
}

// Sizes and memory layouts cameras and decoders hand over, through the converter alone: every
// shown pixel is the area average, nothing is read or written outside the planes (each plane and
// the target are allocations of exactly their rows).
TEST(VideoConvertOdd, SizesAndLayoutsMatchTheReference)
{
    struct Row {
        const char* name;
        int sw, sh, format;
        Lay lay;
        bool flip;
        int dw, dh;
        DstFormat dst;
    } rows[] = {
        {"1x1 picture in a 1x1 tile", 1, 1, AV_PIX_FMT_YUV420P, {0, false}, false, 1, 1, kBgra},
        {"2x2 into 1x1", 2, 2, AV_PIX_FMT_YUV420P, {0, false}, false, 1, 1, kBgra},
        {"3x3 into 2x2: chroma 2x2 by ceil", 3, 3, AV_PIX_FMT_YUV420P, {0, false}, false, 2, 2, kBgra},
        {"3x3 at its own size", 3, 3, AV_PIX_FMT_YUV420P, {0, false}, false, 3, 3, kRgb24},
        {"3x3 NV12 into 1x1", 3, 3, AV_PIX_FMT_NV12, {0, false}, false, 1, 1, kBgra},
        {"1x1 NV21", 1, 1, AV_PIX_FMT_NV21, {0, false}, false, 1, 1, kRgba},
        {"1x1 4:4:4 into ARGB", 1, 1, AV_PIX_FMT_YUV444P, {0, false}, false, 1, 1, kArgb},
        {"3x5 4:2:2 into 2x3", 3, 5, AV_PIX_FMT_YUV422P, {0, false}, false, 2, 3, kBgr24},
        {"3x3 10-bit into 2x2", 3, 3, AV_PIX_FMT_YUV420P10LE, {0, false}, false, 2, 2, kBgra},
        {"1281x721 into 640x360", 1281, 721, AV_PIX_FMT_YUV420P, {0, false}, false, 640, 360, kBgra},
        {"641x361 one pixel smaller", 641, 361, AV_PIX_FMT_YUV420P, {0, false}, false, 640, 360, kBgra},
        {"8192x64 into 227x1: 64 rows a pixel", 8192, 64, AV_PIX_FMT_YUV420P, {0, false}, false, 227, 1, kBgra},
        {"64x4096 into 2x150", 64, 4096, AV_PIX_FMT_YUV420P, {0, false}, false, 2, 150, kBgra},
        {"4096x2160 into 128x68", 4096, 2160, AV_PIX_FMT_YUV420P, {0, false}, false, 128, 68, kBgra},
        {"rows padded past the width", 1281, 721, AV_PIX_FMT_YUV420P, {64, false}, false, 320, 180, kBgra},
        {"rows stored bottom-up", 961, 541, AV_PIX_FMT_YUV420P, {0, true}, false, 240, 135, kBgra},
        {"odd height flipped", 641, 361, AV_PIX_FMT_YUV420P, {0, false}, true, 641, 361, kBgr24},
        {"bottom-up NV12, flipped again", 962, 541, AV_PIX_FMT_NV12, {32, true}, true, 240, 135, kBgr24},
        {"padded bottom-up 10-bit", 641, 361, AV_PIX_FMT_YUV420P10LE, {48, true}, false, 160, 90, kBgra},
        {"odd 4:2:2 full range", 641, 359, AV_PIX_FMT_YUVJ422P, {0, false}, false, 213, 119, kRgba},
        {"odd 4:4:4 a pixel smaller", 353, 289, AV_PIX_FMT_YUV444P, {8, false}, false, 352, 288, kBgra},
        {"1x1 gray", 1, 1, AV_PIX_FMT_GRAY8, {0, false}, false, 1, 1, kBgra},
        {"odd gray, padded bottom-up, at its own size", 321, 181, AV_PIX_FMT_GRAY8, {16, true}, false, 321, 181,
         kBgr24},
        {"gray into a tile", 1281, 721, AV_PIX_FMT_GRAY8, {0, false}, false, 160, 90, kRgba},
        {"10-bit gray into a tile", 641, 361, AV_PIX_FMT_GRAY10LE, {0, false}, false, 160, 90, kBgra},
        // At their own size the vector path takes 16 pixels a step and the rest of a row goes
        // pixel by pixel; a 24-bit step writes 4 bytes past its pixels, never past the row.
        {"4:2:0 at its own size, 16 + 18 pixels into BGR24", 34, 5, AV_PIX_FMT_YUV420P, {0, false}, false, 34, 5,
         kBgr24},
        {"4:2:0 at its own size, 16 + 17 pixels into RGB24", 33, 5, AV_PIX_FMT_YUV420P, {0, false}, false, 33, 5,
         kRgb24},
        {"NV12 at its own size", 83, 7, AV_PIX_FMT_NV12, {16, false}, false, 83, 7, kBgra},
        {"NV21 at its own size, flipped", 83, 7, AV_PIX_FMT_NV21, {0, true}, true, 83, 7, kRgba},
        {"P010 at its own size", 83, 7, AV_PIX_FMT_P010LE, {0, false}, false, 83, 7, kBgr24},
        {"12-bit 4:4:4 at its own size", 85, 3, AV_PIX_FMT_YUV444P12LE, {6, false}, false, 85, 3, kBgra},
        {"10-bit 4:2:2 at its own size, bottom-up", 67, 5, AV_PIX_FMT_YUV422P10LE, {0, true}, false, 67, 5, kRgba},
        {"4:1:1 at its own size", 67, 5, AV_PIX_FMT_YUV411P, {0, false}, false, 67, 5, kBgra},
        {"NV24 at its own size", 67, 5, AV_PIX_FMT_NV24, {0, false}, false, 67, 5, kBgra},
        {"4:4:0 at its own size", 67, 5, AV_PIX_FMT_YUVJ440P, {0, false}, false, 67, 5, kBgra},
    };
    for (const Row& r : rows) {
        Picture p;
        FramePtr src = makePicture(r.sw, r.sh, r.format, &p, r.lay);
        ASSERT_TRUE(src) << r.name;
        const Rgb want = reference(p, r.dw, r.dh, r.flip, false, isFullRange(r.format, 0), areaMean);
        for (const SimdLevel& level : kSimdLevels) {
            SimdScope simd(level.level);
            const std::string name = std::string(r.name) + ", " + level.name;
            FramePtr dst = makeTarget(r.dw, r.dh, r.dst);
            ASSERT_TRUE(dst) << name;
            VIDEO_CONV conv = VIDEO_CONV();
            ASSERT_EQ(video_conv_run(&conv, src.get(), dst.get(), r.flip), 1) << name;
            video_conv_free(&conv);
            const Score s = score(fromFrame(dst.get(), r.dst.bpp, r.dst.r, r.dst.g, r.dst.b), want);
            EXPECT_TRUE(s.psnr >= kMinPsnr && s.maxErr <= kMaxErr)
                << name << ": " << s.psnr << " dB, max error " << s.maxErr;
        }
    }
}

// Planes the converter does not read as they lie go to the scaler: 16-bit samples off their
// alignment (odd rows, an odd start) would be misaligned loads, and a missing plane is nothing
// to read at all.
TEST(VideoConvertOdd, PlanesTheConverterCannotReadGoToTheScaler)
{
    struct Row {
        const char* name;
        Lay lay;
        bool dropChroma;
        bool shown;
    } rows[] = {
        {"10-bit rows of an odd length", {1, false, false}, false, true},
        {"10-bit planes at an odd address", {0, false, true}, false, true},
        {"10-bit, odd rows stored bottom-up", {3, true, false}, false, true},
        {"a missing chroma plane", {0, false, false}, true, false},
    };
    for (const Row& r : rows) {
        Picture p;
        FramePtr src = makePicture(161, 91, AV_PIX_FMT_YUV420P10LE, &p, r.lay);
        ASSERT_TRUE(src) << r.name;
        if (r.dropChroma)
            src->data[2] = nullptr;
        VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
        AVFrame* dst = nullptr;
        ASSERT_TRUE(initFrame(&pool, &dst, 80, 45, AV_PIX_FMT_BGRA)) << r.name;
        VIDEO_CONV conv = VIDEO_CONV();
        EXPECT_EQ(video_conv_run(&conv, src.get(), dst, 0), 0) << r.name;
        SwsContext* sws = nullptr;
        AVFrame* got = scaleFrame(&sws, src.get(), dst, false, &conv);
        EXPECT_EQ(got != nullptr, r.shown) << r.name;
        if (got) {
            EXPECT_EQ(checkShown(p, dst, kBgra, false, false, false, kScalerPsnr, 255), "") << r.name;
        }
        sws_freeContext(sws);
        video_conv_free(&conv);
        av_frame_free(&dst);
        video_frame_pool_free(&pool);
    }
}

// The pipeline's conversion (shown size, frame pool, converter or scaler) for the pixel formats
// camera decoders hand over, shrunk into a tile and at their own size, for both renderers.
TEST(VideoConvertOdd, CameraPixelFormatsAreShown)
{
    struct Row {
        const char* name;
        int format;
        int range;
    } rows[] = {
        {"yuvj420p (MJPEG)", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG},
        {"yuvj422p (MJPEG)", AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG},
        {"yuvj444p (MJPEG)", AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG},
        {"yuvj440p (MJPEG, chroma rows halved)", AV_PIX_FMT_YUVJ440P, AVCOL_RANGE_JPEG},
        {"gray (monochrome H.264)", AV_PIX_FMT_GRAY8, AVCOL_RANGE_MPEG},
        {"gray (grayscale JPEG)", AV_PIX_FMT_GRAY8, AVCOL_RANGE_JPEG},
        {"yuv411p (DV-like)", AV_PIX_FMT_YUV411P, AVCOL_RANGE_MPEG},
        {"nv12 (hardware transfer)", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG},
        {"p010 (10-bit hardware transfer)", AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG},
        {"yuv420p10le (H.265 main10)", AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG},
        {"yuv422p10le", AV_PIX_FMT_YUV422P10LE, AVCOL_RANGE_MPEG},
        {"yuv420p12le (H.265 main12)", AV_PIX_FMT_YUV420P12LE, AVCOL_RANGE_MPEG},
        {"yuv444p12le (H.265 range extensions)", AV_PIX_FMT_YUV444P12LE, AVCOL_RANGE_MPEG},
        {"yuv444p10le", AV_PIX_FMT_YUV444P10LE, AVCOL_RANGE_MPEG},
        {"gray10le", AV_PIX_FMT_GRAY10LE, AVCOL_RANGE_MPEG},
        {"yuyv422 (packed)", AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG},
    };
    const struct {
        int W, H, wantW, wantH;
    } tiles[] = {{80, 45, 79, 45}, {161, 91, 161, 91}};
    for (const Row& r : rows)
        for (const DstFormat& d : {kBgra, kBgr24})
            for (auto t : tiles) {
                const std::string name = std::string(r.name) + " in " + std::to_string(t.W) + "x" +
                                         std::to_string(t.H) + (d.bpp == 4 ? " BGRA" : " BGR24");
                Picture p;
                FramePtr src = makePicture(161, 91, r.format, &p);
                ASSERT_TRUE(src) << name;
                src->color_range = (AVColorRange)r.range;
                int w, h;
                video_shown_size(video_window_size(t.W, t.H), VIDEO_RENDER_KEEP_ASPECT, 161, 91, &w, &h);
                VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
                AVFrame* dst = nullptr;
                ASSERT_TRUE(initFrame(&pool, &dst, w, h, d.format)) << name;
                SwsContext* sws = nullptr;
                VIDEO_CONV conv = VIDEO_CONV();
                EXPECT_EQ(scaleFrame(&sws, src.get(), dst, false, &conv), dst) << name;
                EXPECT_TRUE(dst->width == t.wantW && dst->height == t.wantH)
                    << name << ": " << dst->width << "x" << dst->height;
                const bool ours = video_conv_supported(r.format, d.format);
                const bool same = t.W == 161;
                const bool full = isFullRange(r.format, r.range);
                EXPECT_EQ(checkShown(p, dst, d, false, full, false,
                                     ours ? kMinPsnr : same ? kScalerSameSizePsnr : kScalerPsnr,
                                     ours ? kMaxErr : 255),
                          "")
                    << name;
                // Black, white and colours come out as themselves: range and matrix, every pixel.
                for (const double* c : kFlatColours) {
                    Picture q;
                    const double yuv[3] = {full ? (c[0] - 16) * 255 / 219 : c[0], c[1], c[2]};
                    FramePtr flat = makePicture(161, 91, r.format, &q, Lay{0, false}, yuv);
                    ASSERT_TRUE(flat) << name;
                    flat->color_range = (AVColorRange)r.range;
                    EXPECT_EQ(scaleFrame(&sws, flat.get(), dst, false, &conv), dst) << name;
                    EXPECT_EQ(checkShown(q, dst, d, false, full, false, 0, kFlatMaxErr), "")
                        << name << ", flat Y " << yuv[0] << " U " << c[1] << " V " << c[2];
                }
                sws_freeContext(sws);
                video_conv_free(&conv);
                av_frame_free(&dst);
                video_frame_pool_free(&pool);
            }
}

// Tiles at the edges: the size a picture is converted to is never 0 nor more than the picture,
// keeps its aspect within a pixel, and the picture there is the picture.
TEST(VideoConvertOdd, TileSizesAtTheEdges)
{
    struct Row {
        const char* name;
        int sw, sh;
        int W, H, mode;
        int wantW, wantH;
    } rows[] = {
        {"1080p in a 1x1 tile", 1920, 1080, 1, 1, VIDEO_RENDER_KEEP_ASPECT, 1, 1},
        {"1080p filling a 1x1 tile", 1920, 1080, 1, 1, 1, 1, 1},
        {"360p in a minimised (0x0) tile: as if unknown", 640, 360, 0, 0, VIDEO_RENDER_KEEP_ASPECT, 640, 360},
        {"360p in a tile of its size", 640, 360, 640, 360, VIDEO_RENDER_KEEP_ASPECT, 640, 360},
        {"360p in a tile a pixel smaller", 640, 360, 639, 359, VIDEO_RENDER_KEEP_ASPECT, 638, 359},
        {"360p in a larger tile", 640, 360, 1280, 720, VIDEO_RENDER_KEEP_ASPECT, 640, 360},
        {"8192x64 in a 227x150 tile", 8192, 64, 227, 150, VIDEO_RENDER_KEEP_ASPECT, 227, 1},
        {"8192x64 in a 100x100 tile: under a row high", 8192, 64, 100, 100, VIDEO_RENDER_KEEP_ASPECT, 100, 1},
        {"64x4096 in a 227x150 tile", 64, 4096, 227, 150, VIDEO_RENDER_KEEP_ASPECT, 2, 150},
        {"64x4096 in a 10x10 tile: under a column wide", 64, 4096, 10, 10, VIDEO_RENDER_KEEP_ASPECT, 1, 10},
        {"1x1 in a 227x150 tile", 1, 1, 227, 150, VIDEO_RENDER_KEEP_ASPECT, 1, 1},
        {"3x3 in a 2x2 tile", 3, 3, 2, 2, VIDEO_RENDER_KEEP_ASPECT, 2, 2},
        {"4096x2160 in a 480x270 tile", 4096, 2160, 480, 270, VIDEO_RENDER_KEEP_ASPECT, 480, 253},
        {"1281x721 filling a 640x480 tile", 1281, 721, 640, 480, 1, 640, 480},
    };
    // Pictures are made once per size: a 4K one takes seconds under the sanitizers.
    std::map<std::pair<int, int>, std::pair<FramePtr, Picture>> made;
    for (const Row& r : rows) {
        int w = -1, h = -1;
        video_shown_size(video_window_size(r.W, r.H), r.mode, r.sw, r.sh, &w, &h);
        EXPECT_TRUE(w == r.wantW && h == r.wantH) << r.name << ": " << w << "x" << h;
        if (w <= 0 || h <= 0)
            continue;
        auto& m = made[{r.sw, r.sh}];
        if (!m.first)
            m.first = makePicture(r.sw, r.sh, AV_PIX_FMT_YUV420P, &m.second);
        const FramePtr& src = m.first;
        const Picture& p = m.second;
        ASSERT_TRUE(src) << r.name;
        VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
        AVFrame* dst = nullptr;
        ASSERT_TRUE(initFrame(&pool, &dst, w, h, AV_PIX_FMT_BGRA)) << r.name;
        SwsContext* sws = nullptr;
        VIDEO_CONV conv = VIDEO_CONV();
        EXPECT_EQ(scaleFrame(&sws, src.get(), dst, false, &conv), dst) << r.name;
        const bool scaled = w != r.sw || h != r.sh;
        // Which way a picture went is not the point; that it is the picture is.
        const bool ours = conv.mem != nullptr;
        EXPECT_EQ(checkShown(p, dst, kBgra, false, false, false,
                             ours ? kMinPsnr : scaled ? kScalerPsnr : kScalerSameSizePsnr, ours ? kMaxErr : 255),
                  "")
            << r.name;
        // And the renderer draws it at least a pixel large in any tile that has a pixel.
        const VideoRect rect = video_present_rect(std::max(r.W, 1), std::max(r.H, 1), w, h, r.mode);
        EXPECT_TRUE(rect.w >= 1 && rect.h >= 1) << r.name << ": drawn " << rect.w << "x" << rect.h;
        sws_freeContext(sws);
        video_conv_free(&conv);
        av_frame_free(&dst);
        video_frame_pool_free(&pool);
    }
}

// A picture tagged with an unknown or reserved colour space or range is shown as BT.601 limited
// range, the same whichever way it is converted; BT.709 and full range as tagged.
TEST(VideoConvertOdd, ColourTagsPickTheMatrixOnEveryPath)
{
    const int spaces[] = {AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_BT709, AVCOL_SPC_BT470BG, AVCOL_SPC_RESERVED,
                          AVCOL_SPC_NB, 200, -1};
    const int ranges[] = {AVCOL_RANGE_UNSPECIFIED, AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG, AVCOL_RANGE_NB, 77, -3};
    // One converter and one scaler for all rows, as one tile whose camera changes its tags.
    SwsContext* sws = nullptr;
    VIDEO_CONV conv = VIDEO_CONV();
    VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
    for (const double* c : kFlatColours) {
        Picture p;
        FramePtr src = makePicture(160, 90, AV_PIX_FMT_YUV420P, &p, Lay{0, false}, c);
        ASSERT_TRUE(src);
        for (int cs : spaces)
            for (int range : ranges)
                for (int W : {80, 160}) {
                    const std::string name = "colorspace " + std::to_string(cs) + ", range " + std::to_string(range) +
                                             (W == 160 ? ", own size" : ", shrunk") + ", Y " + std::to_string(c[0]);
                    setTag(&src->colorspace, cs);
                    setTag(&src->color_range, range);
                    AVFrame* dst = nullptr;
                    ASSERT_TRUE(initFrame(&pool, &dst, W, W * 9 / 16, AV_PIX_FMT_BGRA)) << name;
                    EXPECT_EQ(scaleFrame(&sws, src.get(), dst, false, &conv), dst) << name;
                    EXPECT_EQ(checkShown(p, dst, kBgra, cs == AVCOL_SPC_BT709, range == AVCOL_RANGE_JPEG, false, 0,
                                         kFlatMaxErr),
                              "")
                        << name;
                    av_frame_free(&dst);
                }
    }
    sws_freeContext(sws);
    video_conv_free(&conv);
    video_frame_pool_free(&pool);
}

// ---- a tile whose camera changes ---------------------------------------------------------------

// The samples of a decoded picture, read through its format's descriptor.
Picture readPicture(const AVFrame* f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)f->format);
    const bool gray = d->nb_components < 3;
    Picture p{f->width, f->height, f->format, gray ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w),
              gray ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h), gray ? 0 : d->log2_chroma_w,
              gray ? 0 : d->log2_chroma_h, {}, {}, {}};
    p.y.resize((size_t)p.w * p.h);
    p.u.assign((size_t)p.cw * p.ch, 128.0);
    p.v.assign((size_t)p.cw * p.ch, 128.0);
    for (int c = 0; c < (gray ? 1 : 3); c++) {
        const AVComponentDescriptor& cd = d->comp[c];
        const int pw = c ? p.cw : p.w, ph = c ? p.ch : p.h;
        const double unit = (double)(1 << (cd.depth - 8));
        std::vector<double>& plane = c == 0 ? p.y : c == 1 ? p.u : p.v;
        for (int y = 0; y < ph; y++)
            for (int x = 0; x < pw; x++) {
                const uint8_t* at = f->data[cd.plane] + (ptrdiff_t)y * f->linesize[cd.plane] + x * cd.step + cd.offset;
                unsigned v = at[0];
                if (cd.depth + cd.shift > 8)
                    v |= (unsigned)at[1] << 8;
                plane[(size_t)y * pw + x] = ((v >> cd.shift) & ((1u << cd.depth) - 1)) / unit;
            }
    }
    return p;
}

// A tile as the player drives it: one pipeline, a null renderer taking BGRA (the X11 renderer's
// format, application id 8), the render loop run by hand.
struct Tile {
    CFramePipeline pipe;
    CNullVideoRender* render = nullptr;
    uint32_t now = 1000;

    Tile(int W, int H)
    {
        pipe.setClock([this] { return now; });
        pipe.setRenderFactory([this](uintptr_t, int w, int h) -> CVideoRender* {
            render = new CNullVideoRender(8);
            render->init(0, w, h, 8);
            return render;
        });
        pipe.setWindowSize(video_window_size(W, H));
    }
    // One picture through the pipeline and one pass of the render loop; what the renderer holds.
    FramePtr show(const AVFrame* f)
    {
        pipe.onVideoFrame((AVFrame*)f);
        pipe.renderStep();
        now += 40;
        return FramePtr(render ? render->lastFrame() : nullptr);
    }
};

// Whatever comes after whatever, each picture is shown at the size of the tile as it is then,
// in its own format's colours: the converter's and the scaler's cached state follow every change.
TEST(VideoConvertOdd, MidStreamChangesNeverUseStaleState)
{
    struct Step {
        const char* name;
        int w, h, format, colorspace, range;
        int W, H;           // the tile at this picture
        int wantW, wantH;
    } steps[] = {
        {"1080p", 1920, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 480, 270, 480, 270},
        {"the camera switches to 720p", 1280, 720, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 480, 270,
         480, 270},
        {"and back to 1080p", 1920, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 480, 270, 480, 270},
        {"an MJPEG camera's 4:3 yuvj422p", 640, 480, AV_PIX_FMT_YUVJ422P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, 480,
         270, 360, 270},
        {"gray", 640, 480, AV_PIX_FMT_GRAY8, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 480, 270, 360, 270},
        {"10-bit", 960, 540, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 480, 270, 480, 270},
        {"the tile shrinks while pictures arrive", 960, 540, AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG, 240, 135, 240, 135},
        {"a picture of the tile's size, BT.709", 240, 135, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 240,
         135, 240, 135},
        {"the same untagged: BT.601 again", 240, 135, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG,
         240, 135, 240, 135},
        {"NV12 full range at the tile's size", 240, 135, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, 240,
         135, 240, 135},
        {"odd NV12", 1281, 721, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 240, 135, 239, 135},
        {"a 1x1 picture", 1, 1, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 240, 135, 1, 1},
        {"the tile grows past the picture", 320, 180, AV_PIX_FMT_YUV444P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG,
         640, 360, 320, 180},
        {"and shrinks to a pixel", 320, 180, AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, 1, 1, 1, 1},
        {"1080p again", 1920, 1080, AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, 480, 270, 480, 270},
    };
    Tile t(steps[0].W, steps[0].H);
    int64_t pts = 0;
    for (const Step& st : steps) {
        t.pipe.setWindowSize(video_window_size(st.W, st.H));
        Picture p;
        FramePtr src = makePicture(st.w, st.h, st.format, &p);
        ASSERT_TRUE(src) << st.name;
        setTag(&src->colorspace, st.colorspace);
        setTag(&src->color_range, st.range);
        src->pts = pts += 40000;
        FramePtr shown = t.show(src.get());
        ASSERT_TRUE(shown) << st.name;
        EXPECT_EQ(shown->pts, pts) << st.name << ": this picture was not shown";
        EXPECT_EQ(shown->format, AV_PIX_FMT_BGRA) << st.name;
        EXPECT_TRUE(shown->width == st.wantW && shown->height == st.wantH)
            << st.name << ": " << shown->width << "x" << shown->height;
        const bool scaled = shown->width != st.w || shown->height != st.h;
        // Past its widest filter the converter leaves a picture to the scaler.
        const bool ours = scaled && video_conv_supported(st.format, AV_PIX_FMT_BGRA) &&
                          st.w <= (VIDEO_CONV_MAX_TAPS - 1) * shown->width &&
                          st.h <= (VIDEO_CONV_MAX_TAPS - 1) * shown->height;
        // The first picture comes before the renderer chose its format: converted twice.
        const bool first = &st == steps;
        EXPECT_EQ(checkShown(p, shown.get(), kBgra, st.colorspace == AVCOL_SPC_BT709,
                             isFullRange(st.format, st.range), false,
                             ours && !first ? kMinPsnr : scaled ? kScalerPsnr : kScalerSameSizePsnr,
                             ours && !first ? kMaxErr : 255),
                  "")
            << st.name;
    }
}

// A snapshot is the picture in its own colours too: black and white of a limited-range gray
// camera, a BT.709 picture's colours (BGR24 at the picture's size, as the snapshot is taken).
TEST(VideoConvertOdd, SnapshotsKeepTheirRangeAndMatrix)
{
    struct Row {
        const char* name;
        int format, colorspace, range;
    } rows[] = {
        {"gray, limited range", AV_PIX_FMT_GRAY8, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG},
        {"gray, full range", AV_PIX_FMT_GRAY8, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG},
        {"BT.709", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
        {"yuvj422p", AV_PIX_FMT_YUVJ422P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG},
    };
    for (const Row& r : rows)
        for (const double* c : kFlatColours) {
            Tile t(160, 90);
            FramePtr snap;
            t.pipe.setSnapshotSink([&](AVFrame* f) { snap.reset(f); });
            const bool full = isFullRange(r.format, r.range);
            const double yuv[3] = {full ? (c[0] - 16) * 255 / 219 : c[0], c[1], c[2]};
            Picture p;
            FramePtr src = makePicture(161, 91, r.format, &p, Lay{0, false}, yuv);
            ASSERT_TRUE(src) << r.name;
            setTag(&src->colorspace, r.colorspace);
            setTag(&src->color_range, r.range);
            ASSERT_TRUE(t.pipe.snapshot(12, true));
            t.pipe.onVideoFrame(src.get());
            ASSERT_TRUE(snap) << r.name;
            ASSERT_EQ(snap->format, AV_PIX_FMT_BGR24) << r.name;
            EXPECT_EQ(checkShown(p, snap.get(), kBgr24, r.colorspace == AVCOL_SPC_BT709, full, false, 0, kFlatMaxErr),
                      "")
                << r.name << ", Y " << yuv[0] << " U " << c[1] << " V " << c[2];
        }
}

// The tile is resized on the GUI thread while the camera's pictures arrive on the decoding
// thread and the render thread shows them: every picture shown is BGRA, at least a pixel and at
// most the picture, whatever size it met (sanitizers watch the pools and filters meanwhile).
struct SizeRecorder : CNullVideoRender {
    explicit SizeRecorder(int fmt) : CNullVideoRender(fmt) {}
    bool render(AVFrame* f, int mode) override
    {
        {
            std::lock_guard<std::mutex> lk(m);
            seen.push_back({f->width, f->height, f->format});
        }
        return CNullVideoRender::render(f, mode);
    }
    std::mutex m;
    std::vector<std::array<int, 3>> seen;
};

TEST(VideoConvertOdd, TileResizedWhilePicturesArrive)
{
    CFramePipeline pipe;
    std::atomic<SizeRecorder*> render{nullptr};
    pipe.setRenderFactory([&](uintptr_t, int w, int h) -> CVideoRender* {
        SizeRecorder* r = new SizeRecorder(8);
        r->init(0, w, h, 8);
        render = r;
        return r;
    });
    pipe.setLive(true);
    pipe.setWindowSize(video_window_size(160, 90));
    Picture a, b;
    FramePtr pics[2] = {makePicture(640, 360, AV_PIX_FMT_YUV420P, &a), makePicture(321, 241, AV_PIX_FMT_NV12, &b)};
    ASSERT_TRUE(pics[0] && pics[1]);
    ASSERT_TRUE(pipe.start());
    std::atomic<bool> done{false};
    std::thread gui([&] {
        const int sizes[][2] = {{160, 90}, {1, 1}, {0, 0}, {641, 361}, {3, 2}, {320, 180}};
        for (int i = 0; !done.load(); i++) {
            pipe.setWindowSize(video_window_size(sizes[i % 6][0], sizes[i % 6][1]));
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; i++) {
        AVFrame* f = pics[i % 2].get();
        f->pts = (int64_t)i * 40000;
        pipe.onVideoFrame(f);
    }
    done = true;
    gui.join();
    // The last picture is shown whatever came before it; the renderer lives until stop.
    std::vector<std::array<int, 3>> seen;
    for (int i = 0; i < 500 && seen.empty(); i++) {
        if (render.load() && render.load()->waitForCount(1, 10)) {
            std::lock_guard<std::mutex> lk(render.load()->m);
            seen = render.load()->seen;
        }
    }
    pipe.stop();
    ASSERT_FALSE(seen.empty()) << "nothing was shown";
    for (const auto& s : seen) {
        EXPECT_EQ(s[2], AV_PIX_FMT_BGRA);
        EXPECT_TRUE(s[0] >= 1 && s[1] >= 1 && ((s[0] <= 640 && s[1] <= 360) || (s[0] <= 321 && s[1] <= 241)))
            << s[0] << "x" << s[1];
    }
}

int g_avErrors = 0;
void countAvErrors(void*, int level, const char*, va_list)
{
    if (level <= AV_LOG_ERROR)
        g_avErrors++;
}

// A picture in a format nothing here converts is dropped: the tile keeps its last picture, and
// the log says so once for the stream, not once a picture.
TEST(VideoConvertOdd, AnUnknownFormatIsDroppedWithOneLogLine)
{
    LogCapture log(LOG_LV_WARN);
    Tile t(160, 90);
    Picture p;
    FramePtr good = makePicture(320, 180, AV_PIX_FMT_YUV420P, &p);
    ASSERT_TRUE(good);
    good->pts = 1;
    FramePtr shown = t.show(good.get());
    ASSERT_TRUE(shown);
    g_avErrors = 0;
    av_log_set_callback(countAvErrors);
    const struct {
        const char* name;
        int format;
    } rows[] = {
        {"a hardware surface never transferred", AV_PIX_FMT_VAAPI},
        {"a number past the library's list", AV_PIX_FMT_NB + 7},
        {"no format at all", AV_PIX_FMT_NONE},
        {"a hardware surface again", AV_PIX_FMT_VAAPI},
    };
    std::vector<uint8_t> junk(320 * 180 * 4, 0x80);
    int64_t pts = 1;
    for (const auto& r : rows) {
        for (int i = 0; i < 20; i++) {
            FramePtr f(av_frame_alloc());
            f->width = 320;
            f->height = 180;
            f->format = r.format;
            for (int k = 0; k < 4; k++) {
                f->data[k] = junk.data();
                f->linesize[k] = 320;
            }
            f->pts = ++pts;
            FramePtr now = t.show(f.get());
            ASSERT_TRUE(now) << r.name;
            EXPECT_EQ(now->pts, 1) << r.name << ": the tile keeps its last picture";
        }
        EXPECT_EQ(t.pipe.queued(), 0) << r.name;
    }
    // And the stream's own pictures show again.
    good->pts = ++pts;
    shown = t.show(good.get());
    av_log_set_callback(av_log_default_callback);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->pts, pts);
    EXPECT_EQ(g_avErrors, 0) << "FFmpeg's own error lines, one per picture";
    const std::string text = log.text();
    for (const auto& r : rows) {
        const std::string said = "pixel format " + std::to_string(r.format) + " ";
        size_t n = 0;
        for (size_t at = text.find(said); at != std::string::npos; at = text.find(said, at + 1))
            n++;
        // The surface comes twice, each time after another format.
        EXPECT_EQ(n, r.format == AV_PIX_FMT_VAAPI ? 2u : 1u) << r.name << "\n" << text;
    }
}

// A camera that restarts its encoder with other settings sends new parameter sets in the same
// stream: another size, 10 bits, 4:4:4 at an odd size, 4:2:2, then 720p. Decoded by our decoder
// into one tile, every picture is shown at the size it fits the tile and matches the reference
// computed from the decoded picture itself.
struct Decoded {
    CFramePipeline* pipe;
    std::map<int64_t, FramePtr> byPts;
};

void keepAndPass(AVFrame* f, void* user)
{
    Decoded* d = (Decoded*)user;
    d->byPts[f->pts] = FramePtr(av_frame_clone(f));
    d->pipe->onVideoFrame(f);
}

TEST(VideoConvertOdd, AnEncoderRestartingWithOtherParameterSetsIsShownThroughout)
{
    struct Segment {
        const char* name;
        int w, h;
        const char* pixFmt;
        int wantW, wantH;   // in a 160x120 tile
    } segments[] = {
        {"320x240", 320, 240, "yuv420p", 160, 120},
        {"a new SPS: 176x144", 176, 144, "yuv420p", 146, 120},
        {"10 bits", 320, 240, "yuv420p10le", 160, 120},
        {"4:4:4 at an odd size", 99, 67, "yuv444p", 99, 67},
        {"4:2:2", 320, 240, "yuv422p", 160, 120},
        {"720p", 1280, 720, "yuv420p", 160, 90},
        {"320x240 again", 320, 240, "yuv420p", 160, 120},
    };
    const int frames = 3;
    std::vector<std::vector<uint8_t>> units;
    std::vector<const Segment*> unitSegment;
    for (const Segment& sg : segments) {
        const std::string src = "testsrc=size=" + std::to_string(sg.w) + "x" + std::to_string(sg.h) + ":rate=25";
        auto es = make_ffmpeg_stream(src, "-frames:v " + std::to_string(frames) + " -c:v libx264 -bf 0 -pix_fmt " +
                                              sg.pixFmt + " -f h264",
                                     "h264");
        ASSERT_FALSE(es.empty()) << "ffmpeg could not make the " << sg.name << " segment";
        TestStream ts = split_access_units(es, AV_CODEC_ID_H264);
        ASSERT_EQ((int)ts.units.size(), frames) << sg.name;
        for (auto& u : ts.units) {
            units.push_back(u);
            unitSegment.push_back(&sg);
        }
    }

    Tile t(160, 120);
    Decoded d{&t.pipe, {}};
    CVideoDecoder dec;
    ASSERT_TRUE(dec.init(AV_CODEC_ID_H264, nullptr, 0, HW_DECODING_NONE));
    dec.setCallback(keepAndPass, &d);
    int shown = 0;
    for (size_t i = 0; i < units.size(); i++) {
        const int64_t pts = (int64_t)(i + 1) * 40000;
        EXPECT_TRUE(dec.decode(units[i].data(), (int)units[i].size(), pts)) << unitSegment[i]->name;
        while (t.pipe.queued() > 0) {
            t.pipe.renderStep();
            t.now += 40;
            FramePtr f(t.render ? t.render->lastFrame() : nullptr);
            ASSERT_TRUE(f) << unitSegment[i]->name;
            auto it = d.byPts.find(f->pts);
            ASSERT_NE(it, d.byPts.end()) << unitSegment[i]->name;
            const Segment& sg = *unitSegment[f->pts / 40000 - 1];
            const AVFrame* dec0 = it->second.get();
            const std::string name = std::string(sg.name) + ", picture at " + std::to_string(f->pts) + ", " +
                                     av_get_pix_fmt_name((AVPixelFormat)dec0->format);
            EXPECT_TRUE(dec0->width == sg.w && dec0->height == sg.h) << name;
            EXPECT_TRUE(f->width == sg.wantW && f->height == sg.wantH) << name << ": " << f->width << "x" << f->height;
            const bool scaled = f->width != dec0->width || f->height != dec0->height;
            const bool ours = scaled && shown > 0 && video_conv_supported(dec0->format, AV_PIX_FMT_BGRA);
            EXPECT_EQ(checkShown(readPicture(dec0), f.get(), kBgra, dec0->colorspace == AVCOL_SPC_BT709,
                                 isFullRange(dec0->format, dec0->color_range), false,
                                 ours ? kMinPsnr : scaled ? kScalerPsnr : kScalerSameSizePsnr, ours ? kMaxErr : 255),
                      "")
                << name;
            shown++;
        }
    }
    dec.uninit();
    while (t.pipe.queued() > 0) {
        t.pipe.renderStep();
        shown++;
    }
    EXPECT_EQ(shown, (int)units.size()) << "every picture of every segment is shown";
}

// Our decoder reports the rows of each H.264 picture as it finishes them and the tile converts
// them there. What the tile shows must be the picture the decoder handed on, converted at once,
// byte for byte, however the stream is cut; where the band copy is not that picture (cropped
// from the top, a slice lost) it is thrown away and the picture converted whole.
struct BandTile {
    Tile t{160, 120};
    VIDEO_CONV conv = VIDEO_CONV();
    std::map<int64_t, FramePtr> want;   // by pts: the picture handed on, converted at once
    ~BandTile() { video_conv_free(&conv); }
};

void convertAndPass(AVFrame* f, void* user)
{
    BandTile* b = (BandTile*)user;
    int w, h;
    video_shown_size(video_window_size(160, 120), 0, f->width, f->height, &w, &h);
    FramePtr dst = makeTarget(w, h, kBgra);
    if (dst && video_conv_run(&b->conv, f, dst.get(), 0))
        b->want[f->pts] = std::move(dst);
    b->t.pipe.onVideoFrame(f);
}

void passBand(const AVFrame* pic, int width, int height, int y, int h, void* user)
{
    ((BandTile*)user)->t.pipe.onVideoBand(pic, width, height, y, h);
}

// Drops the second slice of an Annex B access unit.
std::vector<uint8_t> withoutSecondSlice(const std::vector<uint8_t>& au)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < au.size(); i++)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1)
            starts.push_back(i);
    int slices = 0;
    for (size_t k = 0; k < starts.size(); k++) {
        const int type = au[starts[k] + 3] & 0x1f;
        if (type != 1 && type != 5)
            continue;
        if (++slices == 2) {
            size_t from = starts[k] > 0 && au[starts[k] - 1] == 0 ? starts[k] - 1 : starts[k];
            size_t to = k + 1 < starts.size() ? starts[k + 1] : au.size();
            if (k + 1 < starts.size() && au[to - 1] == 0)
                to--;   // the next unit's four-byte start code
            std::vector<uint8_t> out(au.begin(), au.begin() + from);
            out.insert(out.end(), au.begin() + to, au.end());
            return out;
        }
    }
    return au;
}

// A decoder hands pictures out of a pool: a picture whose rows were all reported but which was
// never handed on (decoded before a key frame) gives its buffer to the next one, whose first
// slice is lost. That one must be shown as decoded, not as the copy made of the one before.
TEST(VideoConvertBands, ACopyIsNeverTakenForALaterPictureInTheSameBuffer)
{
    Tile t(160, 120);
    Picture p, q;
    FramePtr first = makePicture(640, 360, AV_PIX_FMT_YUV420P, &p);
    ASSERT_TRUE(first);
    t.show(first.get());   // the renderer chooses its format with the first picture
    ASSERT_NE(t.render, nullptr);

    FramePtr pic = makePicture(640, 360, AV_PIX_FMT_YUV420P, &p);
    const double red[3] = {81, 90, 240};
    FramePtr flat = makePicture(640, 360, AV_PIX_FMT_YUV420P, &q, Lay{0, false}, red);
    ASSERT_TRUE(pic && flat);
    t.pipe.onVideoBand(nullptr, 0, 0, 0, 0);
    for (int y = 0; y < 360; y += 16)
        t.pipe.onVideoBand(pic.get(), 640, 360, y, std::min(16, 360 - y));
    // The next unit, decoded into the same buffer; its rows from 16 on come.
    for (int i = 0; i < 3; i++)
        memcpy(pic->buf[i]->data, flat->buf[i]->data, pic->buf[i]->size);
    t.pipe.onVideoBand(nullptr, 0, 0, 0, 0);
    t.pipe.onVideoBand(pic.get(), 640, 360, 16, 344);
    FramePtr shown = t.show(pic.get());
    ASSERT_TRUE(shown);
    const uint8_t* px = shown->data[0] + (ptrdiff_t)(shown->height / 2) * shown->linesize[0] + shown->width / 2 * 4;
    EXPECT_TRUE(px[2] > 200 && px[1] < 60 && px[0] < 60)
        << "R " << (int)px[2] << " G " << (int)px[1] << " B " << (int)px[0] << ": the earlier picture's copy";
    EXPECT_EQ(t.pipe.bandConversions(), 0u);
}

// The tile is resized while a picture is being decoded: the copy made for the old size is
// dropped and the picture is shown at the new one, converted whole.
TEST(VideoConvertBands, ATileResizedDuringAPictureShowsItAtTheNewSize)
{
    Tile t(160, 120);
    Picture p;
    FramePtr pic = makePicture(640, 360, AV_PIX_FMT_YUV420P, &p);
    ASSERT_TRUE(pic);
    t.show(pic.get());   // the renderer chooses its format with the first picture
    ASSERT_NE(t.render, nullptr);
    t.pipe.onVideoBand(nullptr, 0, 0, 0, 0);
    for (int y = 0; y < 360; y += 16)
        t.pipe.onVideoBand(pic.get(), 640, 360, y, std::min(16, 360 - y));
    t.pipe.setWindowSize(video_window_size(80, 60));
    FramePtr shown = t.show(pic.get());
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->width == 80 && shown->height == 45) << shown->width << "x" << shown->height;
    EXPECT_EQ(checkShown(p, shown.get(), kBgra, false, false, false, kMinPsnr, kMaxErr), "");
    EXPECT_EQ(t.pipe.bandConversions(), 0u);
}

// A decoder whose finished rows are never the picture it hands on (it crops or copies them
// out) would make every band copy wasted work: after three misses in a row the stream makes
// none; a miss between takes does not stop them.
TEST(VideoConvertBands, CopiesNeverTakenStopTheBandsForTheStream)
{
    // Each letter a picture decoded band by band: 'm' handed on from another buffer than its
    // rows came in (a miss), 't' from its own and shown from the copy, 'w' from its own but
    // converted whole because the bands stopped.
    const char* rows[] = {"mmt", "mmmw", "mmtmmt", "mmmwww", "tmmtmmmw"};
    for (const char* r : rows) {
        Tile t(160, 120);
        Picture p;
        FramePtr pic = makePicture(640, 360, AV_PIX_FMT_YUV420P, &p);
        FramePtr other = makePicture(640, 360, AV_PIX_FMT_YUV420P, &p);
        ASSERT_TRUE(pic && other);
        t.show(pic.get());   // the renderer chooses its format with the first picture
        ASSERT_NE(t.render, nullptr) << r;
        uint32_t taken = 0;
        for (const char* c = r; *c; c++) {
            t.pipe.onVideoBand(nullptr, 0, 0, 0, 0);
            for (int y = 0; y < 360; y += 16)
                t.pipe.onVideoBand(pic.get(), 640, 360, y, std::min(16, 360 - y));
            FramePtr shown = t.show(*c == 'm' ? other.get() : pic.get());
            const std::string at = std::string(r) + ", picture " + std::to_string(c - r + 1);
            ASSERT_TRUE(shown) << at;
            EXPECT_EQ(checkShown(p, shown.get(), kBgra, false, false, false, kMinPsnr, kMaxErr), "") << at;
            taken += *c == 't';
            EXPECT_EQ(t.pipe.bandConversions(), taken) << at;
        }
    }
}

TEST(VideoConvertBands, DecodedPicturesAreShownAsIfConvertedWhole)
{
    struct Row {
        const char* name;
        const char* encode;   // ffmpeg options after the source
        int lostSliceAt;      // picture whose second slice is dropped; -1 none
        bool bands;           // every picture but the first (queued before the renderer) by bands
    } rows[] = {
        {"one slice a picture", "-c:v libx264 -bf 0", -1, true},
        {"four slices a picture", "-c:v libx264 -bf 0 -x264-params slices=4", -1, true},
        {"interlaced, macroblock pairs", "-c:v libx264 -bf 0 -flags +ildct+ilme -x264-params tff=1", -1, true},
        {"B pictures, handed on after later ones", "-c:v libx264 -bf 2", -1, false},
        {"cropped from the top", "-c:v libx264 -bf 0 -bsf:v h264_metadata=crop_top=8", -1, false},
        {"a slice lost", "-c:v libx264 -bf 0 -x264-params slices=4", 5, true},
    };
    const int frames = 10;
    for (const Row& r : rows) {
        auto es = make_ffmpeg_stream("testsrc2=size=640x360:rate=25",
                                     "-frames:v " + std::to_string(frames) + " " + r.encode + " -f h264", "h264");
        ASSERT_FALSE(es.empty()) << r.name << ": ffmpeg made no stream";
        TestStream ts = split_access_units(es, AV_CODEC_ID_H264);
        ASSERT_EQ((int)ts.units.size(), frames) << r.name;
        if (r.lostSliceAt >= 0) {
            const size_t before = ts.units[r.lostSliceAt].size();
            ts.units[r.lostSliceAt] = withoutSecondSlice(ts.units[r.lostSliceAt]);
            ASSERT_LT(ts.units[r.lostSliceAt].size(), before) << r.name;
        }

        BandTile b;
        CVideoDecoder dec;
        dec.setBandCallback(passBand, &b);
        ASSERT_TRUE(dec.init(AV_CODEC_ID_H264, nullptr, 0, HW_DECODING_NONE)) << r.name;
        dec.setCallback(convertAndPass, &b);
        int shown = 0;
        for (size_t i = 0; i < ts.units.size(); i++) {
            dec.decode(ts.units[i].data(), (int)ts.units[i].size(), (int64_t)(i + 1) * 40000);
            while (b.t.pipe.queued() > 0) {
                b.t.pipe.renderStep();
                b.t.now += 40;
                FramePtr f(b.t.render ? b.t.render->lastFrame() : nullptr);
                ASSERT_TRUE(f) << r.name;
                auto it = b.want.find(f->pts);
                ASSERT_NE(it, b.want.end()) << r.name << ": picture at " << f->pts;
                const AVFrame* w = it->second.get();
                ASSERT_TRUE(f->width == w->width && f->height == w->height && f->format == w->format) << r.name;
                // The first picture is queued before the renderer chose its format and is
                // converted by the render thread.
                bool same = true;
                for (int y = 0; y < w->height && same && shown > 0; y++)
                    same = memcmp(f->data[0] + (ptrdiff_t)y * f->linesize[0],
                                  w->data[0] + (ptrdiff_t)y * w->linesize[0], (size_t)w->width * 4) == 0;
                EXPECT_TRUE(same) << r.name << ": picture at " << f->pts << " is not the one handed on";
                shown++;
            }
        }
        dec.uninit();
        while (b.t.pipe.queued() > 0) {
            b.t.pipe.renderStep();
            shown++;
        }
        EXPECT_EQ(shown, frames) << r.name;
        const int byBands = (int)b.t.pipe.bandConversions();
        const int wholeOnes = 1 + (r.lostSliceAt >= 0 ? 1 : 0);
        if (r.bands)
            EXPECT_EQ(byBands, frames - wholeOnes) << r.name;
        else
            EXPECT_EQ(byBands, 0) << r.name;
        printf("%-44s %d of %d pictures by bands\n", r.name, byBands, frames);
    }
}

}  // namespace video_convert_test
