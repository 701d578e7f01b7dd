// The tile converter against a reference computed here in floating point: each shown pixel the
// exact area average of the picture region it covers (chroma samples spanning their luma area),
// through the picture's BT.601/709 matrix and range. Point sampling and a one-pixel shift are
// run through the same check to show it tells a wrong scaler apart.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "frame_pipeline.h"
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

// A frame of format filled from the functions above; p receives the stored samples.
FramePtr makePicture(int w, int h, int format, Picture* p)
{
    FramePtr f(av_frame_alloc());
    f->width = w;
    f->height = h;
    f->format = format;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((AVPixelFormat)format);
    const bool wide = d->comp[0].depth > 8;
    const bool nv = format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_NV21;
    *p = Picture{w, h, format, AV_CEIL_RSHIFT(w, d->log2_chroma_w), AV_CEIL_RSHIFT(h, d->log2_chroma_h),
                 d->log2_chroma_w, d->log2_chroma_h, {}, {}, {}};
    p->y.resize((size_t)w * h);
    p->u.resize((size_t)p->cw * p->ch);
    p->v.resize((size_t)p->cw * p->ch);
    auto store = [&](uint8_t* row, int x, double v8) {
        if (wide) {
            int q = (int)lrint(v8 * 4);
            ((uint16_t*)row)[x] = (uint16_t)q;
            return q / 4.0;
        }
        int q = (int)lrint(v8);
        row[x] = (uint8_t)q;
        return (double)q;
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            p->y[(size_t)y * w + x] = store(f->data[0] + (size_t)y * f->linesize[0], x, lumaAt(x, y));
    for (int y = 0; y < p->ch; y++)
        for (int x = 0; x < p->cw; x++) {
            double cb = cbAt(x, y), cr = crAt(x, y);
            size_t i = (size_t)y * p->cw + x;
            if (nv) {
                uint8_t* row = f->data[1] + (size_t)y * f->linesize[1];
                const bool swap = format == AV_PIX_FMT_NV21;
                p->u[i] = store(row, 2 * x + (swap ? 1 : 0), cb);
                p->v[i] = store(row, 2 * x + (swap ? 0 : 1), cr);
            } else {
                p->u[i] = store(f->data[1] + (size_t)y * f->linesize[1], x, cb);
                p->v[i] = store(f->data[2] + (size_t)y * f->linesize[2], x, cr);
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
    };
    for (auto& r : rows) {
        Picture p;
        FramePtr src = makePicture(r.sw, r.sh, r.format, &p);
        ASSERT_TRUE(src) << r.name;
        src->colorspace = (AVColorSpace)r.colorspace;
        src->color_range = (AVColorRange)r.range;
        src->pts = 4242;
        FramePtr dst(av_frame_alloc());
        dst->width = r.dw;
        dst->height = r.dh;
        dst->format = r.dst.format;
        ASSERT_GE(av_frame_get_buffer(dst.get(), 0), 0) << r.name;

        VIDEO_CONV conv = VIDEO_CONV();
        ASSERT_EQ(video_conv_run(&conv, src.get(), dst.get(), r.flip), 1) << r.name;
        video_conv_free(&conv);
        EXPECT_EQ(dst->pts, 4242) << r.name;

        const bool bt709 = r.colorspace == AVCOL_SPC_BT709;
        const bool full = r.range == AVCOL_RANGE_JPEG;
        const Rgb want = reference(p, r.dw, r.dh, r.flip, bt709, full, areaMean);
        Score s = score(fromFrame(dst.get(), r.dst.bpp, r.dst.r, r.dst.g, r.dst.b), want);
        EXPECT_GE(s.psnr, kMinPsnr) << r.name;
        EXPECT_LE(s.maxErr, kMaxErr) << r.name;
        printf("%-40s %.1f dB, max error %.1f\n", r.name, s.psnr, s.maxErr);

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
        {"16-bit hardware surface", 1920, 1080, AV_PIX_FMT_P010LE, 480, 270, AV_PIX_FMT_BGRA},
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

}  // namespace video_convert_test
