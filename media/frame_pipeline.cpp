#include "frame_pipeline.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media_util.h"
#include "sys_log.h"
#include "sys_os.h"

#define FRAME_ALIGN 32                     // line alignment the scaler's SIMD paths like
#define FRAME_TAIL_PAD 64                  // bytes past the last plane some SIMD reads touch

void video_frame_pool_free(VIDEO_FRAME_POOL* p)
{
    // Buffers still referenced elsewhere keep the pool alive until they come back.
    av_buffer_pool_uninit(&p->pool);
    p->width = p->height = p->size = 0;
    p->format = AV_PIX_FMT_NONE;
}

bool initFrame(VIDEO_FRAME_POOL* pool, AVFrame** frame, int width, int height, int pixelFormat)
{
    if (width <= 0 || height <= 0 || pixelFormat < 0)
        return false;
    AVFrame* f = *frame;
    if (f && f->buf[0] && f->width == width && f->height == height && f->format == pixelFormat &&
        av_frame_is_writable(f))
        return true;

    if (f == NULL) {
        f = av_frame_alloc();
        if (f == NULL)
            return false;
        *frame = f;
    }
    av_frame_unref(f);

    if (pool->pool == NULL || pool->width != width || pool->height != height || pool->format != pixelFormat) {
        video_frame_pool_free(pool);
        int size = av_image_get_buffer_size((enum AVPixelFormat)pixelFormat, width, height, FRAME_ALIGN);
        if (size <= 0)
            return false;
        pool->pool = av_buffer_pool_init((size_t)size + FRAME_TAIL_PAD, NULL);
        if (pool->pool == NULL)
            return false;
        pool->width = width;
        pool->height = height;
        pool->format = pixelFormat;
        pool->size = size;
    }

    f->buf[0] = av_buffer_pool_get(pool->pool);
    if (f->buf[0] == NULL)
        return false;
    if (av_image_fill_arrays(f->data, f->linesize, f->buf[0]->data, (enum AVPixelFormat)pixelFormat, width, height,
                             FRAME_ALIGN) < 0) {
        av_frame_unref(f);
        return false;
    }
    f->width = width;
    f->height = height;
    f->format = pixelFormat;
    return true;
}

static int64_t monotonic_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static bool known_format(int format)
{
    return format >= 0 && format < AV_PIX_FMT_NB;
}

// Whether the scaler (and so this pipeline) reads pictures of a format at all; every format
// the converter takes is one of them.
static bool convertible_format(int format)
{
    return known_format(format) && sws_isSupportedInput((enum AVPixelFormat)format);
}

// The JPEG ("J") formats are full-range YUV420P and friends; the scaler wants the plain format
// and the range told apart, or it warns on every picture.
static enum AVPixelFormat plain_format(enum AVPixelFormat f, bool* full)
{
    switch (f) {
    case AV_PIX_FMT_YUVJ420P: *full = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *full = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *full = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *full = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *full = true; return AV_PIX_FMT_YUV411P;
    default: return f;
    }
}

AVFrame* convertFrame(SwsContext** sws, AVFrame* source, AVFrame* target, bool flip)
{
    if (source == NULL || target == NULL)
        return NULL;
    if (source->width != target->width || source->height != target->height)
        return NULL;
    return scaleFrame(sws, source, target, flip);
}

void video_shown_size(int64_t windowSize, int mode, int w, int h, int* shownW, int* shownH)
{
    *shownW = w;
    *shownH = h;
    if (windowSize < 0 || w <= 0 || h <= 0)
        return;
    int W = video_window_width(windowSize), H = video_window_height(windowSize);
    if (W <= 0 || H <= 0)
        return;
    VideoRect r = video_render_rect(W, H, w, h, mode);
    // Growing a picture here only costs memory in every queued buffer; the renderer stretches.
    if (r.w > 0 && r.w < w)
        *shownW = r.w;
    if (r.h > 0 && r.h < h)
        *shownH = r.h;
}

AVFrame* scaleFrame(SwsContext** sws, AVFrame* source, AVFrame* target, bool flip, VIDEO_CONV* conv, bool* byScaler)
{
    if (byScaler)
        *byScaler = false;
    if (source == NULL || target == NULL || target->width <= 0 || target->height <= 0)
        return NULL;
    const bool scaled = source->width != target->width || source->height != target->height;
    if (conv && video_conv_run(conv, source, target, flip))
        return target;
    if (byScaler)
        *byScaler = true;

    if (!convertible_format(source->format) || !known_format(target->format))
        return NULL;
    bool srcFull = video_conv_full_range(source) != 0, dstFull = false;
    enum AVPixelFormat srcFmt = plain_format((enum AVPixelFormat)source->format, &srcFull);
    enum AVPixelFormat dstFmt = plain_format((enum AVPixelFormat)target->format, &dstFull);
    // Only ever shrinking here (a tile of a wall: 4x and more): an area average is the right
    // filter for that and about half the CPU of a bilinear one, whose taps grow with the ratio.
    *sws = sws_getCachedContext(*sws, source->width, source->height, srcFmt, target->width, target->height, dstFmt,
                                scaled ? SWS_AREA : SWS_BICUBIC, NULL, NULL, NULL);
    if (*sws == NULL)
        return NULL;
    // The same matrix and range as the converter: the colours must not change when a tile
    // grows to the picture's size and the scaler takes over. The context is kept across
    // pictures, so the details are checked on every one.
    const int* wantInv = sws_getCoefficients(video_conv_bt709(source) ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
    int* invTable;
    int* table;
    int srcRange, dstRange, brightness, contrast, saturation;
    if (sws_getColorspaceDetails(*sws, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0 &&
        (srcRange != (int)srcFull || dstRange != (int)dstFull || memcmp(invTable, wantInv, 4 * sizeof(int)) != 0))
        sws_setColorspaceDetails(*sws, wantInv, srcFull, table, dstFull, brightness, contrast, saturation);

    const uint8_t* src[4] = {source->data[0], source->data[1], source->data[2], source->data[3]};
    int stride[4] = {source->linesize[0], source->linesize[1], source->linesize[2], source->linesize[3]};
    uint8_t* dst[4] = {target->data[0], target->data[1], target->data[2], target->data[3]};
    int dstStride[4] = {target->linesize[0], target->linesize[1], target->linesize[2], target->linesize[3]};
    if (flip) {
        // The result is written bottom-up rather than the source read so: an odd-height 4:2:0
        // picture read bottom-up pairs each chroma row with the wrong luma rows.
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((enum AVPixelFormat)target->format);
        int planes = av_pix_fmt_count_planes((enum AVPixelFormat)target->format);
        for (int p = 0; d && p < planes && p < 4; p++) {
            int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(target->height, d->log2_chroma_h) : target->height;
            dst[p] += (ptrdiff_t)(rows - 1) * dstStride[p];
            dstStride[p] = -dstStride[p];
        }
    }

    int rows = sws_scale(*sws, src, stride, 0, source->height, dst, dstStride);
    if (rows <= 0) {
        log_print_lv(LOG_LV_ERROR, "%s, sws_scale failed\r\n", "convertFrame");
        return NULL;
    }
    target->pts = source->pts;
    target->pkt_dts = source->pkt_dts;
    return target;
}

int64_t video_lag_update(VIDEO_LAG* l, uint32_t ts, int clockRate, uint32_t nowUs)
{
    if (clockRate <= 0)
        return 0;
    if (!l->based) {
        *l = VIDEO_LAG();
        l->based = true;
        l->last_ts = ts;
        l->last_now = nowUs;
        return 0;
    }
    const int64_t step = (int64_t)(int32_t)(ts - l->last_ts) * 1000000 / clockRate;
    l->t_rtp += step;
    l->t_now += (uint32_t)(nowUs - l->last_now);
    l->last_ts = ts;
    l->last_now = nowUs;
    const int64_t offset = l->t_now - l->t_rtp;
    if (step > VIDEO_LAG_STEP_US || step < -VIDEO_LAG_STEP_US) {
        // The sender's clock was set: what was on time before says nothing now.
        l->cur_min = l->prev_min = offset;
        l->window_at = l->t_now;
        l->high = false;
        return 0;
    }
    if (step > 0) {
        l->rate_us += step;
        if (l->rate_us > VIDEO_LAG_RATE_US) {
            l->rate_us /= 2;
            l->rate_bytes /= 2;
        }
    }
    if (l->t_now - l->window_at >= VIDEO_LAG_WINDOW_US) {
        l->prev_min = l->cur_min;
        l->cur_min = offset;
        l->window_at = l->t_now;
    } else if (offset < l->cur_min) {
        l->cur_min = offset;
    }
    int64_t lag = offset - std::min(l->cur_min, l->prev_min);
    if (lag <= VIDEO_LAG_SKIP_US) {
        l->high = false;
        return lag;
    }
    if (!l->high) {
        l->over_at = l->t_now;
        l->over_lag = lag;
    }
    if (!l->high || lag <= l->high_lag - VIDEO_LAG_FALL_US) {
        // A backlog being read shrinks; one that does not is the sender's timestamps stepping
        // back (a smaller step than VIDEO_LAG_STEP_US), or a path that got slower for good.
        l->high = true;
        l->high_at = l->t_now;
        l->high_lag = lag;
    } else if (l->t_now - l->high_at >= VIDEO_LAG_STUCK_US) {
        l->cur_min = l->prev_min = offset;
        l->window_at = l->t_now;
        l->high = false;
        return 0;
    }
    return lag;
}

void video_lag_bytes(VIDEO_LAG* l, int bytes)
{
    if (l->based && bytes > 0)
        l->rate_bytes += bytes;
}

int64_t video_lag_backlog_us(const VIDEO_LAG* l, uint64_t bytes)
{
    if (l->rate_bytes <= 0 || l->rate_us <= 0)
        return -1;
    return (int64_t)((double)bytes * (double)l->rate_us / (double)l->rate_bytes);
}

void video_lag_key(VIDEO_LAG* l)
{
    if (!l->based)
        return;
    const int64_t gap = l->t_rtp - l->key_rtp;
    // Across a clock step the spacing says nothing.
    l->gop_us = l->key_seen && gap > 0 && gap < VIDEO_LAG_STEP_US ? gap : 0;
    l->key_seen = true;
    l->key_rtp = l->t_rtp;
}

bool video_lag_skip(const VIDEO_LAG* l, int64_t lag)
{
    if (lag <= VIDEO_LAG_SKIP_US || !l->high)
        return false;
    // The sender's present in its own time is this unit's plus the lag: the next key frame is
    // that far off, or already in the backlog.
    const int64_t keyWait = l->gop_us > 0 ? l->key_rtp + l->gop_us - (l->t_rtp + lag) : VIDEO_LAG_STUCK_US;
    if (keyWait <= 0)
        return true;
    const int64_t spent = l->t_now - l->over_at;
    if (spent < VIDEO_LAG_GRACE_US)
        return false;
    const int64_t won = l->over_lag - lag;
    if (won <= 0)
        return true;   // the decoder is not catching up
    // At this pace decoding is within the mark after needUs.
    const int64_t needUs = (lag - VIDEO_LAG_SKIP_US) * spent / won;
    return needUs > keyWait;
}

// Microseconds from picture a to picture b in the player's wrapping 32-bit time.
static int64_t pts_distance_us(int64_t a, int64_t b)
{
    return (int32_t)((uint32_t)b - (uint32_t)a);
}

// How far (us) the picture at pts is ahead of the sound heard now (behind: below 0); false
// without a clock, or when they are too far apart to be on one clock.
static bool sound_lead(int64_t clock, uint32_t tickMs, int64_t pts, uint32_t nowMs, int32_t* leadUs)
{
    if (clock == VIDEO_NO_CLOCK)
        return false;
    *leadUs = (int32_t)((uint32_t)pts - (uint32_t)clock - (uint32_t)(nowMs - tickMs) * 1000u);
    return *leadUs >= -VIDEO_LIVE_SYNC_MAX_US && *leadUs <= VIDEO_LIVE_SYNC_MAX_US;
}

CFramePipeline::CFramePipeline()
    : m_hWnd(0), m_nRenderTarget(RENDER_NONE), m_nRenderMode(0), m_nWindowSize(-1),
      m_bSizeChanged(false), m_bSoftPause(false), m_bLive(false), m_nDropped(0), m_nConversions(0),
      m_nScalerConversions(0), m_nBandConversions(0), m_bRedraw(false),
      m_bSnapshotReq(false), m_bSnapshotPending(false),
      m_nSnapshotFormat(VIDEO_SNAPSHOT_DEFAULT_FORMAT), m_nClockSeq(0), m_nAudioClock(VIDEO_NO_CLOCK),
      m_nAudioTick(0), m_pConverted(NULL), m_pSnapshot(NULL), m_pSws(NULL), m_pSnapSws(NULL),
      m_nRefusedFormat(AV_PIX_FMT_NB), m_pBand(NULL), m_band(), m_nBandMisses(0), m_nStepTile(-1),
      m_pRender(NULL), m_pLastFrame(NULL), m_pLateSws(NULL), m_bLastDrawn(false), m_nHoldUs(0), m_pace(),
      m_bCatchingUp(false), m_nCatchUpDueMs(0), m_bRun(false),
      m_bWakeOnFrame(false), m_bIdle(false), m_bShown(true), m_pUnseen(NULL), m_nPushSeq(0), m_nArrivalHoldUs(0),
      m_nWakeFd(-1), m_nEventFd(-1), m_nArmedNs(INT64_MAX), m_nOwnDueNs(INT64_MAX)
{
    m_fnNowUs = [] {
        return (uint32_t)std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    m_convPool = VIDEO_FRAME_POOL{NULL, 0, 0, AV_PIX_FMT_NONE, 0};
    m_snapPool = VIDEO_FRAME_POOL{NULL, 0, 0, AV_PIX_FMT_NONE, 0};
    m_latePool = VIDEO_FRAME_POOL{NULL, 0, 0, AV_PIX_FMT_NONE, 0};
    m_conv = VIDEO_CONV();
    m_lateConv = VIDEO_CONV();
    m_snapConv = VIDEO_CONV();
    m_fnNow = [] { return sys_os_get_ms(); };
    // Made here, not at start: a decoding thread may wake the pipeline from its first picture
    // on, and must find them set.
    m_nWakeFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    m_nEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nWakeFd < 0 || m_nEventFd < 0)
        log_print_lv(LOG_LV_ERROR, "%s, timerfd or eventfd failed, errno %d\r\n", "CFramePipeline", errno);
}

CFramePipeline::~CFramePipeline()
{
    stop();
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        for (AVFrame* f : m_queue)
            av_frame_free(&f);
        m_queue.clear();
        av_frame_free(&m_pUnseen);
    }
    av_frame_free(&m_pConverted);
    av_frame_free(&m_pBand);
    av_frame_free(&m_pSnapshot);
    video_frame_pool_free(&m_convPool);
    video_frame_pool_free(&m_snapPool);
    sws_freeContext(m_pSws);
    video_conv_free(&m_conv);
    sws_freeContext(m_pSnapSws);
    video_conv_free(&m_snapConv);
    // Only here: a wake may come from another thread at any time before.
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
    if (m_nEventFd >= 0)
        ::close(m_nEventFd);
}

void CFramePipeline::setAudioClock(int64_t clock, uint32_t tickMs)
{
    m_nClockSeq.fetch_add(1, std::memory_order_acq_rel);
    // Released: a reader that takes either value takes the odd count before it along.
    m_nAudioClock.store(clock, std::memory_order_release);
    m_nAudioTick.store(tickMs, std::memory_order_release);
    m_nClockSeq.fetch_add(1, std::memory_order_release);
}

void CFramePipeline::audioClock(int64_t* clock, uint32_t* tickMs) const
{
    for (;;) {
        uint32_t s1 = m_nClockSeq.load(std::memory_order_acquire);
        if (s1 & 1)
            continue;
        // Acquire loads, not a fence (ThreadSanitizer does not model fences): the count read
        // next cannot come before them, and a value from a write in progress shows it odd.
        int64_t c = m_nAudioClock.load(std::memory_order_acquire);
        uint32_t t = m_nAudioTick.load(std::memory_order_acquire);
        if (m_nClockSeq.load(std::memory_order_relaxed) == s1) {
            *clock = c;
            *tickMs = t;
            return;
        }
    }
}

void CFramePipeline::setWindowSize(int64_t size)
{
    m_nWindowSize = size;
    m_bSizeChanged = true;
    m_bRedraw = true;
    wake();
}

void CFramePipeline::setRenderMode(int mode)
{
    if (m_nRenderMode.exchange(mode) == mode)
        return;
    m_bRedraw = true;
    wake();
}

void CFramePipeline::setShown(bool shown)
{
    std::deque<AVFrame*> gone;
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        if (m_bShown.exchange(shown) == shown)
            return;
        if (shown) {
            // The newest picture decoded meanwhile, so the tile is current at once; the render
            // thread converts it as it does any picture queued in another format.
            if (m_pUnseen) {
                m_queue.push_back(m_pUnseen);
                m_pUnseen = NULL;
            }
        } else {
            // Queued pictures would only be drawn for nobody.
            gone.swap(m_queue);
        }
    }
    for (AVFrame* f : gone)
        av_frame_free(&f);
    if (shown) {
        m_nPushSeq.fetch_add(1);
        wake();
    }
}

void CFramePipeline::expose()
{
    m_bRedraw = true;
    wake();
}

bool CFramePipeline::snapshot(int format, bool decoderOpen)
{
    m_nSnapshotFormat = format;
    if (!decoderOpen) {
        log_print_lv(LOG_LV_INFO, "[SNAPSHOT] Decoder not ready → snapshot pending\n");
        m_bSnapshotPending = true;
        return true;
    }
    m_bSnapshotReq = true;
    return true;
}

bool CFramePipeline::doSnapshot(AVFrame* frame)
{
    int fmt = to_avpixel_format(m_nSnapshotFormat.load());
    if (!initFrame(&m_snapPool, &m_pSnapshot, frame->width, frame->height, fmt))
        return false;
    // With the converter, for the pictures the scaler alone shows wrong at their own size (gray).
    if (scaleFrame(&m_pSnapSws, frame, m_pSnapshot, false, &m_snapConv) == NULL)
        return false;
    if (m_fnSnapshot) {
        // The receiver gets its own reference; the next snapshot writes into another buffer.
        AVFrame* copy = av_frame_clone(m_pSnapshot);
        if (copy == NULL)
            return false;
        m_fnSnapshot(copy);
    }
    return true;
}

void CFramePipeline::onVideoBand(const AVFrame* pic, int width, int height, int y, int h)
{
    BandState& b = m_band;
    if (pic == NULL) {
        b.valid = false;   // the decoder starts on another unit
        return;
    }
    if (h <= 0)
        return;
    if (y == 0) {
        // A new picture: converted this way only for a tile that shows it smaller or in
        // another format, as onVideoFrame would.
        b.valid = false;
        if (m_nBandMisses >= VIDEO_BAND_MISSES_MAX || !m_bShown.load() || width <= 0 || height <= 0)
            return;
        const int target = m_nRenderTarget.load();
        const int fmt = target_format(target);
        int w, hh;
        video_shown_size(m_nWindowSize.load(), m_nRenderMode.load(), width, height, &w, &hh);
        if ((pic->format == fmt && w == width && hh == height) || !video_conv_supported(pic->format, fmt))
            return;
        if (!initFrame(&m_convPool, &m_pBand, w, hh, fmt))
            return;
        // The picture as it will come out: its own size (the decoder's may be taller, cropped
        // later), the tags it began with.
        memset(&b.view, 0, sizeof(b.view));
        for (int p = 0; p < 3; p++) {
            b.view.data[p] = pic->data[p];
            b.view.linesize[p] = pic->linesize[p];
        }
        b.view.width = width;
        b.view.height = height;
        b.view.format = pic->format;
        // Copied as bytes: a producer may leave a number no enum value has.
        memcpy(&b.view.colorspace, &pic->colorspace, sizeof(b.view.colorspace));
        memcpy(&b.view.color_range, &pic->color_range, sizeof(b.view.color_range));
        b.target = target;
        b.shownW = w;
        b.shownH = hh;
        b.ready = 0;
        b.row = 0;
        b.valid = true;
    }
    // Rows must come on from the top, of the one picture.
    if (!b.valid || pic->data[0] != b.view.data[0] || y > b.ready)
        return void(b.valid = false);
    b.ready = std::min(height, std::max(b.ready, y + h));
    if (!video_conv_band(&m_conv, &b.view, m_pBand, target_flip(b.target), b.ready, &b.row))
        b.valid = false;
}

// Called once a picture is handed on, with the band state as its last band left it.
bool CFramePipeline::bandDone(const AVFrame* frame, int target, int w, int h)
{
    const BandState& b = m_band;
    // Not every row came (a lost slice): converted whole instead.
    if (b.row < b.shownH)
        return false;
    const AVFrame& v = b.view;
    bool same = v.width == frame->width && v.height == frame->height && v.format == frame->format &&
                b.target == target && b.shownW == w && b.shownH == h &&
                video_conv_bt709(&v) == video_conv_bt709(frame) &&
                video_conv_full_range(&v) == video_conv_full_range(frame);
    for (int p = 0; p < 3 && same; p++)
        same = v.data[p] == frame->data[p];
    // A decoder whose finished pictures are not the ones it hands on (cropped from the top or
    // left, tagged late, reordered) makes every band copy wasted work: bands stop for the stream.
    m_nBandMisses = same ? 0 : m_nBandMisses + 1;
    if (!same)
        return false;
    m_pBand->pts = frame->pts;
    m_pBand->pkt_dts = frame->pkt_dts;
    return true;
}

void CFramePipeline::onVideoFrame(AVFrame* frame)
{
    if (frame == NULL)
        return;
    // The band copy is this picture's or nobody's: a later one may be decoded into the same
    // buffer.
    const bool banded = m_band.valid;
    m_band.valid = false;
    if (m_bSnapshotPending.exchange(false)) {
        log_print_lv(LOG_LV_INFO, "[SNAPSHOT] First frame arrived → executing snapshot\n");
        m_bSnapshotReq = true;
    }
    if (m_bSnapshotReq && doSnapshot(frame))
        m_bSnapshotReq = false;

    if (!m_bShown.load()) {
        // Nobody sees the tile: keep the newest picture as decoded; it is converted only if
        // the tile is seen again before the next one comes.
        AVFrame* ref = av_frame_clone(frame);
        if (ref == NULL)
            return;
        bool queued = false;
        {
            std::lock_guard<std::mutex> lk(m_queueMutex);
            if (!m_bShown.load()) {
                std::swap(ref, m_pUnseen);
            } else {
                m_queue.push_back(ref);   // seen again meanwhile: the render thread converts it
                ref = NULL;
                queued = true;
            }
        }
        av_frame_free(&ref);
        if (queued) {
            m_nPushSeq.fetch_add(1);
            wake();
        }
        return;
    }

    AVFrame* out = frame;
    const int target = m_nRenderTarget.load();
    const int fmt = target_format(target);
    if (frame->format != fmt && !convertible_format(frame->format)) {
        // Nothing here converts it (a hardware surface, a format newer than ours): said once
        // for the stream, not for each of its pictures.
        if (frame->format != m_nRefusedFormat) {
            const char* name = known_format(frame->format) ? av_get_pix_fmt_name((enum AVPixelFormat)frame->format)
                                                           : NULL;
            log_print_lv(LOG_LV_ERROR, "%s, pixel format %d (%s) cannot be shown, its pictures are dropped\r\n",
                         "onVideoFrame", frame->format, name ? name : "unknown");
            m_nRefusedFormat = frame->format;
        }
        return;
    }
    m_nRefusedFormat = AV_PIX_FMT_NB;
    int w, h;
    video_shown_size(m_nWindowSize.load(), m_nRenderMode.load(), frame->width, frame->height, &w, &h);
    if (banded && bandDone(frame, target, w, h)) {
        out = m_pBand;
        m_nConversions++;
        m_nBandConversions++;
    } else if (frame->format != fmt || w != frame->width || h != frame->height) {
        // The one conversion of this picture: into the renderer's format at the size it is
        // shown; exposes and repeats reuse it.
        if (!initFrame(&m_convPool, &m_pConverted, w, h, fmt))
            return;
        bool byScaler = false;
        if (scaleFrame(&m_pSws, frame, m_pConverted, target_flip(target), &m_conv, &byScaler) == NULL)
            return;
        m_nConversions++;
        if (byScaler && target != RENDER_NONE)
            m_nScalerConversions++;
        out = m_pConverted;
    }

    AVFrame* ref = av_frame_clone(out);
    if (ref == NULL)
        return;
    if (out == m_pConverted || out == m_pBand)
        av_frame_unref(out);   // the queue holds the only reference now
    uint32_t holdUs = 0;

    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        if (m_queue.size() >= (m_bSoundHold ? VIDEO_LIVE_SYNC_QUEUE_MAX : VIDEO_QUEUE_MAX)) {
            AVFrame* old = m_queue.front();
            m_queue.pop_front();
            av_frame_free(&old);
            if (m_bLive.load())
                m_nDropped++;
        }
        m_queue.push_back(ref);
        if (m_step) {
            m_step->ready(m_nStepTile, (uint32_t)ref->pts, m_fnNowUs());
            // A render thread waiting for pictures would only find the first one held for the
            // other tiles: it is woken when that one is due instead.
            int64_t clock;
            uint32_t tick;
            audioClock(&clock, &tick);
            holdUs = stepHoldUs(clock);
        }
    }
    m_nArrivalHoldUs = holdUs;
    m_nPushSeq.fetch_add(1);
    if (m_bWakeOnFrame.load()) {
        if (holdUs)
            wakeAt(monotonic_ns() + (int64_t)holdUs * 1000);
        else
            wake();
    }
}

int CFramePipeline::queued()
{
    std::lock_guard<std::mutex> lk(m_queueMutex);
    return (int)m_queue.size();
}

bool CFramePipeline::initVideoRender(int width, int height)
{
    if (!m_fnFactory)
        return false;
    CVideoRender* r = m_fnFactory(m_hWnd, width, height);
    if (r == NULL)
        return false;
    m_pRender = r;
    m_nRenderTarget = to_avpixel_format(r->pixelFormat()) | (r->wantsFlip() ? RENDER_FLIP : 0);
    return true;
}

void CFramePipeline::joinStep(const std::string& stream)
{
    std::shared_ptr<CStreamStep> step = CStreamStep::join(stream);
    const int tile = step->enter();
    swapStep(std::move(step), tile);
}

void CFramePipeline::leaveStep()
{
    swapStep(nullptr, -1);
}

void CFramePipeline::swapStep(std::shared_ptr<CStreamStep> step, int tile)
{
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        step.swap(m_step);
        std::swap(tile, m_nStepTile);
    }
    // The old place is given back outside the queue's lock, which the step's own lock follows.
    if (step)
        step->leave(tile);
}

uint32_t CFramePipeline::renderStep()
{
    bool paused = m_bSoftPause.load();
    const bool live = m_bLive.load();
    AVFrame* frame = NULL;
    bool more = false;
    int64_t nextPts = 0;
    uint32_t nextHoldUs = 0;   // the next picture's wait for the other tiles, or for its sound
    bool nextWithSound = false;
    int64_t clock;
    uint32_t tick;
    audioClock(&clock, &tick);
    const uint32_t nowMs = m_fnNow();
    uint32_t holdUs = 0;
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        int32_t lead = 0;
        m_bSoundHold = false;
        if (!paused && !m_queue.empty()) {
            if (live && sound_lead(clock, tick, m_queue.front()->pts, nowMs, &lead)) {
                m_bSoundHold = true;
                // With sound: of the pictures whose sound is heard, the newest.
                int32_t next;
                while (m_queue.size() > 1 && sound_lead(clock, tick, m_queue[1]->pts, nowMs, &next) && next <= 0) {
                    dropOldest();
                    lead = next;
                }
                if (lead > 0 && m_queue.size() < VIDEO_LIVE_SYNC_QUEUE_MAX - 1)
                    holdUs = (uint32_t)std::min(lead, (int32_t)VIDEO_EARLY_DELAY_US);
            } else if (live && m_queue.size() > 1 && pts_distance_us(m_queue.front()->pts, m_queue.back()->pts) >
                                                         VIDEO_LIVE_BACKLOG_MAX_US) {
                // Live: a backlog longer than a camera's own bunching (pictures packed into one
                // packet) is already late; showing it would only carry the delay forward.
                while (m_queue.size() > 1)
                    dropOldest();
            }
            if (holdUs == 0)
                holdUs = stepHoldUs(clock);
            if (holdUs == 0) {
                frame = m_queue.front();
                m_queue.pop_front();
            }
        }
        more = !m_queue.empty();
        if (more) {
            nextPts = m_queue.front()->pts;
            if (frame != NULL) {
                nextHoldUs = stepHoldUs(clock);
                nextWithSound = live && !paused && sound_lead(clock, tick, nextPts, nowMs, &lead);
                m_bSoundHold = m_bSoundHold || nextWithSound;
                if (nextWithSound && lead > 0 && m_queue.size() < VIDEO_LIVE_SYNC_QUEUE_MAX - 1)
                    nextHoldUs = (uint32_t)std::min(lead, (int32_t)VIDEO_EARLY_DELAY_US);
            }
        }
    }
    const bool fresh = frame != NULL || (m_pLastFrame != NULL && !m_bLastDrawn);
    if (frame == NULL)
        frame = m_pLastFrame;
    // A held picture is due before any that arrives later; only stop or an expose end the wait.
    const uint32_t holdMs = (holdUs + 999) / 1000;
    m_nHoldUs = holdUs;
    if (frame == NULL) {
        // Nothing to show yet (a stream before its first picture): polling here kept every
        // tile of a starting wall waking a thousand times a second; the picture wakes it.
        // Nor is there anything to redraw: a size set before the first picture would otherwise
        // end every wait at once, and the first picture draws it all anyway.
        m_bRedraw = false;
        m_bWakeOnFrame = holdMs == 0;
        m_bIdle = holdMs == 0;
        return holdMs ? holdMs : VIDEO_IDLE_WAIT_MS;
    }

    if (m_pRender == NULL)
        initVideoRender(frame->width, frame->height);
    // Without a renderer there is nothing to draw again; its first picture draws it all.
    const bool redraw = m_bRedraw.exchange(false) && m_pRender != NULL && m_bShown.load();

    if (frame->format != renderPixelFormat()) {
        // Queued before the renderer settled on its format (the first picture of every
        // stream): converted here once rather than lost, so a tile shows its first picture.
        AVFrame* late = convertLate(frame);
        const bool wasLast = frame == m_pLastFrame;
        av_frame_free(&frame);
        if (wasLast)
            m_pLastFrame = late;
        if (late == NULL)
            return 0;   // unconvertible; the next picture comes in the right format
        frame = late;
    }

    uint32_t now = m_fnNow();
    double rate = m_fnFrameRate ? m_fnFrameRate() : 0;
    int delay = video_frame_delay(paused, clock, tick, frame->pts, now, rate);
    // Only a picture ahead of the audio clock is held back on a live stream.
    bool early = !paused && video_frame_early(clock, tick, frame->pts, now);
    const int32_t skew = clock == VIDEO_NO_CLOCK
                             ? 0
                             : (int32_t)((uint32_t)frame->pts - (uint32_t)clock - (uint32_t)(now - tick) * 1000u);
    if (live && early) {
        // A picture ahead of its sound waited for it before it was taken (or a full queue
        // showed it); one further ahead is on another clock and keeps its pace.
        early = false;
        if (skew > VIDEO_LIVE_SYNC_MAX_US)
            delay = video_frame_delay(paused, VIDEO_NO_CLOCK, 0, 0, 0, rate);
    }

    bool drawn = false;
    if (m_pRender) {
        if (m_bSizeChanged.exchange(false))
            m_pRender->resize(m_nWindowSize.load());
        // A picture is taken by the renderer once; with nothing new the screen keeps it, and
        // only an expose, a new size or mode puts the converted picture up again.
        if (fresh) {
            m_pRender->render(frame, m_nRenderMode.load());
            drawn = true;
            if (m_fnPresent)
                m_fnPresent(frame->pts, clock == VIDEO_NO_CLOCK ? VIDEO_NO_SKEW : skew);
        } else if (redraw) {
            m_pRender->redraw(m_nRenderMode.load());
        }
    }

    if (!paused) {
        if (m_pLastFrame && m_pLastFrame != frame)
            av_frame_free(&m_pLastFrame);
        if (m_pLastFrame != frame)
            m_bLastDrawn = false;
        m_pLastFrame = frame;
    }
    if (frame == m_pLastFrame && drawn)
        m_bLastDrawn = true;

    m_bIdle = false;
    if (live) {
        // No running budget: time spent waiting for the camera is not owed.
        m_pace = VIDEO_PACE();
        const bool catchingUp = m_bCatchingUp;
        m_bCatchingUp = false;
        if (holdMs) {
            m_bWakeOnFrame = false;
            return holdMs;
        }
        if (more && nextWithSound) {
            // The next picture is shown when its sound is heard.
            m_bWakeOnFrame = false;
            m_nHoldUs = nextHoldUs;
            return (nextHoldUs + 999) / 1000;
        }
        if (more && !paused && !early) {
            // Pictures that came bunched are spread by their own times, a little faster than
            // they were taken, so a short backlog drains instead of lasting.
            m_bWakeOnFrame = false;
            int64_t gap = pts_distance_us(frame->pts, nextPts);
            const uint32_t catchUpMs =
                gap <= 0 || gap > VIDEO_LIVE_BACKLOG_MAX_US ? 0 : (uint32_t)(gap * VIDEO_LIVE_CATCHUP_PERCENT / 100 / 1000);
            // A next picture held for the other tiles would only be found waiting sooner.
            if (nextHoldUs > catchUpMs * 1000) {
                m_nHoldUs = nextHoldUs;
                return (nextHoldUs + 999) / 1000;
            }
            if (catchUpMs == 0)
                return 0;
            // Spaced from when this picture was due, not from when the thread came round: on a
            // busy machine each late wake would add to the spacing, and a backlog of a few
            // pictures would never drain. Lateness of more than one spacing is not made up.
            const uint32_t nowMs = m_fnNow();
            uint32_t due = nowMs + catchUpMs;
            if (catchingUp) {
                due = m_nCatchUpDueMs + catchUpMs;
                const int32_t ahead = (int32_t)(due - nowMs);
                if (ahead < 0)
                    due = nowMs;
                else if (ahead > (int32_t)catchUpMs)
                    due = nowMs + catchUpMs;   // woken early (an expose)
            }
            m_bCatchingUp = true;
            m_nCatchUpDueMs = due;
            return due - nowMs;
        }
        // Nothing waiting: a new picture ends the wait. Video late on the audio clock has
        // nothing to catch up with here; repeating the last picture without a pause would spin.
        m_bWakeOnFrame = !paused && !early;
        // The screen keeps the picture drawn: coming round at the frame rate only to draw
        // nothing woke every tile of a stopped or hidden stream 25 times a second.
        m_bIdle = m_bWakeOnFrame && (m_bLastDrawn || !m_bShown.load());
        if (m_bIdle)
            return VIDEO_IDLE_WAIT_MS;
        if (delay < 1000)
            delay = video_frame_delay(false, VIDEO_NO_CLOCK, 0, 0, 0, rate);
        return (uint32_t)(delay / 1000);
    }
    return video_pace_sleep_ms(&m_pace, m_fnNow(), delay);
}

// Under m_queueMutex: a live picture too late to show goes.
void CFramePipeline::dropOldest()
{
    AVFrame* old = m_queue.front();
    m_queue.pop_front();
    av_frame_free(&old);
    m_nDropped++;
}

uint32_t CFramePipeline::stepHoldUs(int64_t audioClock)
{
    // In step with the stream's other tiles: the picture waits for its moment, so no tile is a
    // frame interval ahead of the slowest. A tile with sound keeps to it.
    if (!m_bLive.load() || !m_step || m_queue.empty() || audioClock != VIDEO_NO_CLOCK)
        return 0;
    const double rate = m_fnFrameRate ? m_fnFrameRate() : 0;
    const uint32_t interval = (uint32_t)video_frame_delay(false, VIDEO_NO_CLOCK, 0, 0, 0, rate);
    const uint32_t holdUs = m_step->wait(m_nStepTile, (uint32_t)m_queue.front()->pts, m_fnNowUs(), interval);
    return holdUs <= VIDEO_LEAST_SLEEP_US ? 0 : holdUs;
}

AVFrame* CFramePipeline::convertLate(AVFrame* frame)
{
    int w, h;
    video_shown_size(m_nWindowSize.load(), m_nRenderMode.load(), frame->width, frame->height, &w, &h);
    AVFrame* out = NULL;
    const int target = m_nRenderTarget.load();
    if (!initFrame(&m_latePool, &out, w, h, target_format(target)) ||
        scaleFrame(&m_pLateSws, frame, out, target_flip(target), &m_lateConv) == NULL) {
        av_frame_free(&out);
        return NULL;
    }
    m_nConversions++;
    return out;
}

static const itimerspec kDisarmed = {};

// Under m_wakeMutex: the timer fires at dueNs, at once when that has passed.
static void arm_timer(int fd, int64_t dueNs)
{
    itimerspec its = {};
    if (dueNs <= 0)
        its.it_value.tv_nsec = 1;   // zero would disarm it
    else {
        its.it_value.tv_sec = (time_t)(dueNs / 1000000000);
        its.it_value.tv_nsec = (long)(dueNs % 1000000000);
    }
    if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &its, NULL) != 0)
        log_print_lv(LOG_LV_ERROR, "%s, timerfd_settime failed, errno %d\r\n", "arm_timer", errno);
}

void CFramePipeline::wake()
{
    wakeAt(0);
}

void CFramePipeline::wakeAt(int64_t dueNs)
{
    if (dueNs == 0 || dueNs <= monotonic_ns()) {
        // Sticky until the render thread reads it, so it is never lost whenever it comes.
        if (m_nEventFd >= 0) {
            const uint64_t one = 1;
            if (write(m_nEventFd, &one, sizeof one) != (ssize_t)sizeof one && errno != EAGAIN)
                log_print_lv(LOG_LV_ERROR, "%s, eventfd write failed, errno %d\r\n", "wakeAt", errno);
        }
        return;
    }
    // A later time than the one armed would come too late for the earlier. Arming a time ahead
    // wakes nobody now, so the lock is not held by a waker the render thread runs into.
    std::lock_guard<std::mutex> lk(m_wakeMutex);
    if (m_nWakeFd >= 0 && dueNs < m_nArmedNs) {
        m_nArmedNs = dueNs;
        arm_timer(m_nWakeFd, dueNs);
    }
}

void CFramePipeline::waitUntil(int64_t dueNs, const std::function<bool()>& woken)
{
    // A wake after this look finds the event set; one before it is seen here.
    if (woken())
        return;
    {
        // The timer holds the earlier of this wait's end and what a waker armed since it last
        // fired. This thread's own time from a wait a "now" ended is dropped: it would only
        // come round once more for nothing.
        std::lock_guard<std::mutex> lk(m_wakeMutex);
        const int64_t armed = m_nArmedNs;
        const int64_t want = armed < dueNs && armed != m_nOwnDueNs ? armed : dueNs;
        if (want != armed) {
            m_nArmedNs = want;
            if (want == INT64_MAX)
                timerfd_settime(m_nWakeFd, TFD_TIMER_ABSTIME, &kDisarmed, NULL);
            else
                arm_timer(m_nWakeFd, want);
        }
        m_nOwnDueNs = dueNs;
    }
    struct pollfd pfd[2] = {{m_nEventFd, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
    if (poll(pfd, 2, -1) <= 0)
        return;   // a signal: what is armed stays armed, the caller comes round
    uint64_t n;
    if ((pfd[0].revents & POLLIN) && read(m_nEventFd, &n, sizeof n) != (ssize_t)sizeof n && errno != EAGAIN)
        log_print_lv(LOG_LV_ERROR, "%s, eventfd read failed, errno %d\r\n", "waitUntil", errno);
    if ((pfd[1].revents & POLLIN) && read(m_nWakeFd, &n, sizeof n) == (ssize_t)sizeof n) {
        // Fired: nothing is armed any more. Whoever wakes from here on arms it again; whatever
        // was asked for in between changed state before it asked, which the next step sees.
        m_nArmedNs = INT64_MAX;
    }
}

void CFramePipeline::threadMain()
{
    while (m_bRun.load()) {
        // Read before the step: a picture queued during it ends the wait below at once.
        const uint32_t seen = m_nPushSeq.load();
        uint32_t ms = renderStep();
        if (ms == 0)
            continue;
        // A held picture is due at a moment the stream's other tiles share: to the microsecond.
        const int64_t waitUs = m_nHoldUs ? (int64_t)m_nHoldUs : (int64_t)ms * 1000;
        waitUntil(m_bIdle.load() ? INT64_MAX : monotonic_ns() + waitUs * 1000, [this, seen] {
            return !m_bRun.load() || m_bRedraw.load() || (m_bWakeOnFrame.load() && m_nPushSeq.load() != seen);
        });
    }
    // Native renderers must be torn down on the thread that created them.
    releaseRenderState();
    log_print_lv(LOG_LV_DEBUG, "%s, render thread exit\r\n", "renderThread");
}

bool CFramePipeline::start()
{
    if (m_bRun.load())
        return true;
    m_pace = VIDEO_PACE();
    if (m_nWakeFd < 0 || m_nEventFd < 0)
        return false;   // said when they were made
    m_bRun = true;
    try {
        m_thread = std::thread(&CFramePipeline::threadMain, this);
    } catch (const std::system_error&) {
        m_bRun = false;
        log_print_lv(LOG_LV_ERROR, "%s, create render thread failed\r\n", "start");
        return false;
    }
    return true;
}

void CFramePipeline::releaseRenderState()
{
    av_frame_free(&m_pLastFrame);
    m_bLastDrawn = false;
    if (m_pRender) {
        m_pRender->uninit();
        delete m_pRender;
        m_pRender = NULL;
    }
    m_nRenderTarget = RENDER_NONE;
    sws_freeContext(m_pLateSws);
    m_pLateSws = NULL;
    video_conv_free(&m_lateConv);
    video_frame_pool_free(&m_latePool);
}

void CFramePipeline::stop()
{
    leaveStep();
    m_bRun = false;
    wake();
    if (m_thread.joinable())
        m_thread.join();
    {
        // Kept open until the end: a late wake from the receive thread writes into ours, not
        // into a descriptor reused meanwhile.
        std::lock_guard<std::mutex> lk(m_wakeMutex);
        if (m_nWakeFd >= 0)
            timerfd_settime(m_nWakeFd, TFD_TIMER_ABSTIME, &kDisarmed, NULL);
        m_nArmedNs = INT64_MAX;
        m_nOwnDueNs = INT64_MAX;
    }
    releaseRenderState();
}
