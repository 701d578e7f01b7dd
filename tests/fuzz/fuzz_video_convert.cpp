// Decoders hand the picture path pictures of any size, format, memory layout and colour tags,
// and tiles come in any size. Two pictures through one converter (its filters rebuilt between
// them) and, for some inputs, through the pipeline's conversion with the scaler behind it. The
// converter sees each plane as exactly its rows (the slack around it poisoned) and writes a
// target of exactly its rows, which must come out opaque everywhere. The scaler's SIMD reads a
// little past a row as FFmpeg's own frames allow, so it gets that slack, as decoders give it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "frame_pipeline.h"
#include "video_convert.h"

// Bounds that keep an input well under a millisecond: sizes up to 320 x 96, shown past the
// converter's widest filter and a little larger.
#define MAX_W 320
#define MAX_H 96
#define MAX_PAD 40
#define SLACK 64   // bytes before and after each plane, as FFmpeg's frames have at least

static const int kSrcFormats[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV444P,
    AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NV12, AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_GRAY8,
    AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_P010LE, AV_PIX_FMT_YUYV422, AV_PIX_FMT_VAAPI,
    AV_PIX_FMT_NB + 3, AV_PIX_FMT_YUV444P12LE, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_NV16,
    AV_PIX_FMT_NV24, AV_PIX_FMT_NV42, AV_PIX_FMT_P210LE, AV_PIX_FMT_P016LE, AV_PIX_FMT_GRAY10LE, AV_PIX_FMT_YUV410P,
    AV_PIX_FMT_YUV420P10BE,
};
static const int kDstFormats[] = {AV_PIX_FMT_BGRA, AV_PIX_FMT_RGBA, AV_PIX_FMT_ARGB, AV_PIX_FMT_BGR24,
                                  AV_PIX_FMT_RGB24};

struct Input {
    const uint8_t* p;
    size_t n;
    unsigned byte()
    {
        if (n == 0)
            return 0;
        n--;
        return *p++;
    }
    unsigned word() { return byte() | byte() << 8; }
};

// A picture whose planes are separate allocations of exactly their rows, filled from the input.
struct Picture {
    AVFrame* f = nullptr;
    uint8_t* planes[4] = {};
    size_t sizes[4] = {};

    ~Picture()
    {
        exact(false);
        for (uint8_t* p : planes)
            free(p);
        av_frame_free(&f);
    }
    // With on, only the planes themselves may be touched.
    void exact(bool on)
    {
        for (int i = 0; i < 4; i++) {
            if (planes[i] == nullptr)
                continue;
            if (on) {
                ASAN_POISON_MEMORY_REGION(planes[i], SLACK);
                ASAN_POISON_MEMORY_REGION(planes[i] + SLACK + sizes[i], SLACK);
            } else {
                ASAN_UNPOISON_MEMORY_REGION(planes[i], sizes[i] + 2 * SLACK);
            }
        }
    }
    bool make(Input& in, const uint8_t* fill, size_t fillSize)
    {
        f = av_frame_alloc();
        if (f == nullptr)
            return false;
        f->format = kSrcFormats[in.byte() % (sizeof(kSrcFormats) / sizeof(kSrcFormats[0]))];
        f->width = 1 + (int)(in.word() % MAX_W);
        f->height = 1 + (int)(in.word() % MAX_H);
        const int pad = (int)(in.byte() % MAX_PAD);
        const bool bottomUp = in.byte() & 1;
        const int cs = (int)in.byte() - 8, range = (int)in.byte() % 5 - 1;
        memcpy(&f->colorspace, &cs, sizeof(cs));   // any number, as a C producer may store
        memcpy(&f->color_range, &range, sizeof(range));
        const AVPixFmtDescriptor* d =
            f->format < AV_PIX_FMT_NB ? av_pix_fmt_desc_get((enum AVPixelFormat)f->format) : nullptr;
        int ls[4] = {f->width, f->width, f->width, 0};
        int planeCount = 3;
        if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
            if (av_image_fill_linesizes(ls, (enum AVPixelFormat)f->format, f->width) < 0)
                return false;
            planeCount = av_pix_fmt_count_planes((enum AVPixelFormat)f->format);
        }
        for (int i = 0; i < planeCount; i++) {
            const int rows = (i == 1 || i == 2) && d ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
            const size_t stride = (size_t)ls[i] + pad, size = stride * rows;
            planes[i] = (uint8_t*)malloc(size + 2 * SLACK);
            if (planes[i] == nullptr)
                return false;
            sizes[i] = size;
            uint8_t* plane = planes[i] + SLACK;
            memset(planes[i], 0x80, size + 2 * SLACK);
            for (size_t k = 0; fillSize && k < size; k += fillSize)
                memcpy(plane + k, fill, size - k < fillSize ? size - k : fillSize);
            f->data[i] = plane + (bottomUp ? (ptrdiff_t)(rows - 1) * (ptrdiff_t)stride : 0);
            f->linesize[i] = bottomUp ? -(int)stride : (int)stride;
        }
        return true;
    }
};

// A packed RGB target of exactly w x h, filled with a value no opaque pixel has as alpha.
static AVFrame* exactTarget(int w, int h, int format, uint8_t** mem)
{
    const int bpp = av_get_bits_per_pixel(av_pix_fmt_desc_get((enum AVPixelFormat)format)) / 8;
    AVFrame* f = av_frame_alloc();
    *mem = (uint8_t*)malloc((size_t)w * h * bpp);
    if (f == nullptr || *mem == nullptr) {
        av_frame_free(&f);
        free(*mem);
        *mem = nullptr;
        return nullptr;
    }
    memset(*mem, 0x5a, (size_t)w * h * bpp);
    f->width = w;
    f->height = h;
    f->format = format;
    f->data[0] = *mem;
    f->linesize[0] = w * bpp;
    return f;
}

static void checkOpaque(const AVFrame* f)
{
    int alpha;
    switch (f->format) {
    case AV_PIX_FMT_BGRA: case AV_PIX_FMT_RGBA: alpha = 3; break;
    case AV_PIX_FMT_ARGB: alpha = 0; break;
    default: return;
    }
    for (int y = 0; y < f->height; y++)
        for (int x = 0; x < f->width; x++)
            if (f->data[0][(ptrdiff_t)y * f->linesize[0] + 4 * x + alpha] != 0xff)
                abort();
}

static int shownSize(Input& in, int src)
{
    // Mostly smaller, sometimes past the widest filter or larger than the picture.
    const unsigned v = in.byte();
    if (v < 16)
        return 1 + (int)(in.byte() % (src + 8));
    return 1 + (int)((unsigned)(src - 1) * (v - 16) / 239);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    Input in{data, size};
    VIDEO_CONV conv = VIDEO_CONV();
    for (int round = 0; round < 2; round++) {
        Picture pic;
        if (!pic.make(in, in.p, in.n))
            break;
        const int dw = shownSize(in, pic.f->width), dh = shownSize(in, pic.f->height);
        const int dstFormat = kDstFormats[in.byte() % (sizeof(kDstFormats) / sizeof(kDstFormats[0]))];
        const unsigned flags = in.byte();
        uint8_t* mem = nullptr;
        AVFrame* dst = exactTarget(dw, dh, dstFormat, &mem);
        if (dst == nullptr)
            break;
        pic.exact(true);
        const int done = video_conv_run(&conv, pic.f, dst, flags & 1);
        pic.exact(false);
        if (done) {
            if (dw > pic.f->width || dh > pic.f->height || !video_conv_supported(pic.f->format, dstFormat))
                abort();   // said done for what it does not take
            checkOpaque(dst);
        }
        av_frame_free(&dst);
        free(mem);
        // The pipeline's own way, scaler included, for one input in sixteen: the scaler's setup
        // costs more than the rest of an input.
        if ((flags & 0x1e) == 0) {
            int w, h;
            video_shown_size(video_window_size(dw, dh), flags & 0x20 ? 1 : VIDEO_RENDER_KEEP_ASPECT, pic.f->width,
                             pic.f->height, &w, &h);
            if (w < 1 || h < 1 || w > pic.f->width || h > pic.f->height)
                abort();
            VIDEO_FRAME_POOL pool = VIDEO_FRAME_POOL();
            AVFrame* out = nullptr;
            SwsContext* sws = nullptr;
            // Only that it runs: the scaler leaves alpha alone on some paths, which no renderer reads.
            if (initFrame(&pool, &out, w, h, dstFormat))
                scaleFrame(&sws, pic.f, out, flags & 1, &conv);
            sws_freeContext(sws);
            av_frame_free(&out);
            video_frame_pool_free(&pool);
        }
    }
    video_conv_free(&conv);
    return 0;
}
