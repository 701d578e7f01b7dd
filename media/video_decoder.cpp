/*
 * Feeds compressed video units to an FFmpeg decoder and hands the finished pictures to the owner's
 * callback, on hardware when a slot is free and in software otherwise. init() must succeed before
 * decode() or flush(); both go through send(), which pushes a packet and lets readFrame() deliver
 * whatever is ready, so callbacks run inside the caller's own call. Software H.264 can also report
 * rows through drawBand() while a picture is still being decoded. The count of hardware devices is
 * shared by all instances under one mutex, and uninit() drains the decoder and gives the slot
 * back.
 */
#include "video_decoder.h"

#include <string.h>

#include <mutex>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "media_util.h"
#include "sys_log.h"

// Budget of hardware decoders shared by every player; held across the whole device set-up so
// two streams opening together cannot both take the last slot.
static std::mutex g_hw_mutex;
// Goes up only when an instance stores its m_pHWDeviceCtx and down when uninit() drops it, so a
// non-null m_pHWDeviceCtx means that instance holds a slot.
static int g_hw_count = 0;
static VideoHwDeviceCreateFn g_hw_create = NULL;

static int default_hw_create(AVBufferRef** out, enum AVHWDeviceType type)
{
    return av_hwdevice_ctx_create(out, type, NULL, NULL, 0);
}

// Affects later device set-ups only; passing NULL restores the default creator. The function is
// called with g_hw_mutex held, so it must not call back into this setter or
// video_hw_decoders_in_use(), which would lock the same non-recursive mutex again.
void video_hw_set_device_creator(VideoHwDeviceCreateFn fn)
{
    std::lock_guard<std::mutex> lk(g_hw_mutex);
    g_hw_create = fn;
}

int video_hw_decoders_in_use()
{
    std::lock_guard<std::mutex> lk(g_hw_mutex);
    return g_hw_count;
}

const char* video_hw_device_name(int hwType)
{
    // The platform offers one acceleration API; automatic and both explicit choices use it.
    switch (hwType) {
    case 0:
    case 1:
    case 2:
        return "vaapi";
    default:
        return NULL;
    }
}

CVideoDecoder::CVideoDecoder()
    : m_bInited(false), m_pCodec(NULL), m_pContext(NULL), m_pFrame(NULL), m_pSoftFrame(NULL),
      m_pCallback(NULL), m_pUserData(NULL), m_pBandCallback(NULL), m_pBandUser(NULL), m_nHWPixfmt(AV_PIX_FMT_NONE),
      m_pHWDeviceCtx(NULL), m_bWhole(false)
{
}

CVideoDecoder::~CVideoDecoder()
{
    uninit();
}

bool CVideoDecoder::initApp(int codec, uint8_t* extradata, int length, int hwType)
{
    return init(to_video_avcodec_id(codec), extradata, length, hwType);
}

// The reverse of the mapping initApp() uses, needed because the size parser takes the
// application's codec numbers; other codecs become VIDEO_CODEC_NONE.
static int app_codec_of(int avCodecId)
{
    switch (avCodecId) {
    case AV_CODEC_ID_H264: return VIDEO_CODEC_H264;
    case AV_CODEC_ID_HEVC: return VIDEO_CODEC_H265;
    case AV_CODEC_ID_MJPEG: return VIDEO_CODEC_JPEG;
    case AV_CODEC_ID_MPEG4: return VIDEO_CODEC_MP4;
    default: return VIDEO_CODEC_NONE;
    }
}

bool CVideoDecoder::init(int avCodecId, uint8_t* extradata, int length, int hwType)
{
    int width = 0, height = 0;

    if (m_bInited)
        uninit();
    // Must follow uninit(): its drain runs readFrame(), which can set the flag again for the old
    // stream.
    m_bWhole = false;

    // Gives getWidth() and getHeight() a size before the first picture is decoded; without
    // extradata both start at 0.
    if (extradata && length > 0)
        avc_parse_video_size(app_codec_of(avCodecId), extradata, (uint32_t)length, &width, &height);

    m_pCodec = avcodec_find_decoder((enum AVCodecID)avCodecId);
    if (m_pCodec == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, m_pCodec is NULL\r\n", "init");
        return false;
    }

    m_pContext = avcodec_alloc_context3(m_pCodec);
    if (m_pContext == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, avcodec_alloc_context3 failed\r\n", "init");
        return false;
    }
    m_pContext->width = width;
    m_pContext->height = height;
    // Damaged pictures are let out too, flagged as corrupt; readFrame() holds back those that come
    // before the first whole one.
    m_pContext->flags |= AV_CODEC_FLAG_LOW_DELAY | AV_CODEC_FLAG_OUTPUT_CORRUPT;
    m_pContext->flags2 |= AV_CODEC_FLAG2_FAST;
    // Gone from current FFmpeg (frames are always counted there); harmless when unknown.
    av_opt_set_int(m_pContext, "refcounted_frames", 1, 0);

    if (hwType != HW_DECODING_NONE && hwDecoderInit(m_pContext, hwType) < 0)
        log_print_lv(LOG_LV_WARN, "%s, hwDecoderInit failed\r\n", "init");

    // Low delay: a picture is mostly handed on as soon as it is decoded, so the one whose rows
    // were reported is the next one out (the receiver checks that it is).
    if (m_pBandCallback && m_pHWDeviceCtx == NULL && avCodecId == AV_CODEC_ID_H264) {
        // Shares the opaque pointer with getHWFormat(); either use stores this same object, so the
        // casts in both callbacks hold. The band callback has to be registered before init(),
        // since this is the only place the hook is installed.
        m_pContext->opaque = this;
        m_pContext->draw_horiz_band = drawBand;
        // Bands come in decoding order, not display order, so they belong to the unit just sent.
        m_pContext->slice_flags = SLICE_FLAG_CODED_ORDER;
    }

    // Device, get_format and band hook are all set by now because FFmpeg reads them while opening
    // and decoding. On failure uninit() also returns a hardware slot taken above.
    if (!media_codec_open(m_pContext, m_pCodec, extradata, length, "init")) {
        uninit();
        return false;
    }

    m_pFrame = av_frame_alloc();
    m_pSoftFrame = av_frame_alloc();
    if (m_pFrame == NULL || m_pSoftFrame == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, av_frame_alloc failed\r\n", "init");
        uninit();
        return false;
    }

    m_bInited = true;
    return true;
}

// Returns 0 both when a device was attached and when none is wanted or the budget is used up;
// m_pHWDeviceCtx tells these apart. A negative result is only logged by init(), which carries on
// in software.
int CVideoDecoder::hwDecoderInit(AVCodecContext* ctx, int hwType)
{
    std::lock_guard<std::mutex> lk(g_hw_mutex);

    if (hwType == HW_DECODING_NONE)
        return 0;
    if (HW_DECODER_LIMIT == 0 || g_hw_count >= HW_DECODER_LIMIT)
        return 0;

    const char* name = video_hw_device_name(hwType);
    enum AVHWDeviceType type = name ? av_hwdevice_find_type_by_name(name) : AV_HWDEVICE_TYPE_NONE;
    if (type == AV_HWDEVICE_TYPE_NONE) {
        char num[16];
        snprintf(num, sizeof(num), "%d", hwType);
        log_print_lv(LOG_LV_WARN, "%s, hwdevice type %s not support\r\n", "hwDecoderInit", name ? name : num);
        for (type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
             type = av_hwdevice_iterate_types(type))
            log_print_lv(LOG_LV_INFO, "%s, %s\r\n", "hwDecoderInit", av_hwdevice_get_type_name(type));
        return -1;
    }

    const AVCodecHWConfig* config = NULL;
    for (int i = 0;; i++) {
        const AVCodecHWConfig* c = avcodec_get_hw_config(ctx->codec, i);
        if (c == NULL)
            break;
        // A decoder may list several configurations; only one that accepts a ready-made device
        // context of this type will do, as that is what gets attached below.
        if ((c->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && c->device_type == type) {
            config = c;
            break;
        }
    }
    if (config == NULL) {
        log_print_lv(LOG_LV_WARN, "%s, decoder %s does not support device type %s\r\n", "hwDecoderInit",
                     ctx->codec->name, av_hwdevice_get_type_name(type));
        return -1;
    }

    m_nHWPixfmt = config->pix_fmt;
    AVBufferRef* dev = NULL;
    int ret = (g_hw_create ? g_hw_create : default_hw_create)(&dev, type);
    if (ret < 0 || dev == NULL) {
        // Automatic mode tries the GPU everywhere; a machine without one is normal, not an error.
        log_print_lv(hwType == HW_DECODING_AUTO ? LOG_LV_INFO : LOG_LV_ERROR,
                     "%s, Failed to create specified HW device, type=%s\r\n", "hwDecoderInit",
                     av_hwdevice_get_type_name(type));
        // Back to none, so readFrame() treats every picture as already being in system memory.
        m_nHWPixfmt = AV_PIX_FMT_NONE;
        // A creator that reports success but leaves no device still counts as a failure.
        return ret < 0 ? ret : AVERROR(ENODEV);
    }

    ctx->opaque = this;
    ctx->get_format = getHWFormat;
    // Two references exist from here: the context's own, released when it is freed, and
    // m_pHWDeviceCtx, released by uninit().
    ctx->hw_device_ctx = av_buffer_ref(dev);
    m_pHWDeviceCtx = dev;
    g_hw_count++;
    return ret;
}

// FFmpeg calls this with the formats it can output, ended by AV_PIX_FMT_NONE. The hardware surface
// wins if offered, then YUV420P, then the full-range JPEG variants, then the first entry. For
// example, a list of YUV422P and YUVJ420P yields YUVJ420P. When a software format is picked,
// readFrame() passes the pictures on without a transfer.
enum AVPixelFormat CVideoDecoder::getHWFormat(AVCodecContext* ctx, const enum AVPixelFormat* fmts)
{
    CVideoDecoder* self = (CVideoDecoder*)ctx->opaque;

    if (fmts == NULL || fmts[0] == AV_PIX_FMT_NONE) {
        log_print_lv(LOG_LV_ERROR, "%s, Failed to get HW surface format\r\n", "getHWFormat");
        return AV_PIX_FMT_NONE;
    }
    const enum AVPixelFormat prefs[] = {self ? self->m_nHWPixfmt : AV_PIX_FMT_NONE, AV_PIX_FMT_YUV420P};
    for (enum AVPixelFormat want : prefs) {
        if (want == AV_PIX_FMT_NONE)
            continue;
        for (const enum AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; p++)
            if (*p == want)
                return want;
    }
    for (const enum AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; p++)
        if (*p == AV_PIX_FMT_YUVJ420P || *p == AV_PIX_FMT_YUVJ422P)
            return *p;
    return fmts[0];
}

// Runs inside the decoder, before readFrame() sees the picture and without looking at m_bWhole, so
// rows may be reported for a picture that is later dropped. y and height describe the band, while
// the context's width and height give the whole picture.
void CVideoDecoder::drawBand(AVCodecContext* ctx, const AVFrame* src, int offset[AV_NUM_DATA_POINTERS], int y,
                             int type, int height)
{
    (void)offset;
    CVideoDecoder* self = (CVideoDecoder*)ctx->opaque;
    // A field's rows are every other one: such pictures are converted whole when they come out.
    if (self == NULL || self->m_pBandCallback == NULL || src == NULL || type != 3 /* a frame */)
        return;
    self->m_pBandCallback(src, ctx->width, ctx->height, y, height, self->m_pBandUser);
}

// True means the unit was accepted and the output read without error, not that a picture came out;
// the decoder may still be holding it.
bool CVideoDecoder::decode(uint8_t* data, int length, int64_t pts)
{
    if (!m_bInited || data == NULL || length <= 0)
        return false;

    AVPacket* pkt = av_packet_alloc();
    if (pkt == NULL)
        return false;
    // Rows reported from here on belong to this unit's picture.
    if (m_pBandCallback && m_pContext->draw_horiz_band)
        m_pBandCallback(NULL, 0, 0, 0, 0, m_pBandUser);
    // Wraps the caller's buffer: no copy, and nothing here outlives this call.
    pkt->data = data;
    pkt->size = length;
    pkt->pts = pts;
    pkt->dts = pts;
    bool ok = send(pkt);
    // Frees only the packet structure; it has no buffer reference, so the caller's data is left
    // alone.
    av_packet_free(&pkt);
    return ok;
}

// A null packet starts draining: pictures still held inside come out through the callback, and
// FFmpeg then refuses further packets until it is reset or reopened.
bool CVideoDecoder::flush()
{
    if (!m_bInited || m_pContext == NULL)
        return false;
    return send(NULL);
}

bool CVideoDecoder::send(AVPacket* pkt)
{
    // EAGAIN means the decoder takes no input until its output is read, so pictures are collected
    // and the same packet is offered again. The limit of four attempts keeps a decoder that never
    // accepts from looping forever.
    for (int attempt = 0; attempt < 4; attempt++) {
        int ret = avcodec_send_packet(m_pContext, pkt);
        if (ret == AVERROR(EAGAIN)) {
            readFrame();
            continue;
        }
        if (ret < 0)
            return false;
        return readFrame();
    }
    return false;
}

// Empties the decoder; needing more input and end of stream are both the normal way out and count
// as success.
bool CVideoDecoder::readFrame()
{
    for (;;) {
        int ret = avcodec_receive_frame(m_pContext, m_pFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            log_print_lv(LOG_LV_ERROR, "%s, avcodec_receive_frame, ret=%d\r\n", "readFrame", ret);
            return false;
        }

        AVFrame* out = m_pFrame;
        if (m_nHWPixfmt != AV_PIX_FMT_NONE && m_pFrame->format == m_nHWPixfmt) {
            ret = av_hwframe_transfer_data(m_pSoftFrame, m_pFrame, 0);
            if (ret < 0) {
                log_print_lv(LOG_LV_ERROR, "%s, error transferring the data to system memory, ret=%d\r\n",
                             "readFrame", ret);
                av_frame_unref(m_pFrame);
                return false;
            }
            // The transfer moves picture data, so the timestamps are carried over by hand.
            m_pSoftFrame->pts = m_pFrame->pts;
            m_pSoftFrame->pkt_dts = m_pFrame->pkt_dts;
            av_frame_unref(m_pFrame);
            out = m_pSoftFrame;
        }

        // Only H.264 tells a picture predicted from missing references (recovery point SEI
        // included); for the others the first key frame is the first whole picture.
        if (!m_bWhole) {
            // Once set, this stays set until the next init(), so later damaged pictures are still
            // delivered. When joining an H.264 stream midway, pictures flagged corrupt are skipped
            // up to the first clean one.
            m_bWhole = out->key_frame ||
                       (m_pContext->codec_id == AV_CODEC_ID_H264 && !(out->flags & AV_FRAME_FLAG_CORRUPT));
            if (!m_bWhole) {
                av_frame_unref(out);
                continue;
            }
        }
        if (m_pCallback)
            m_pCallback(out, m_pUserData);
        // The callback's frame is valid only during the call; a receiver that keeps it needs its
        // own reference or copy.
        av_frame_unref(out);
    }
}

// Safe to call repeatedly and on a half-finished init(), since each pointer is tested or null
// after its free. The drain can still invoke the picture callback, so its receiver must outlive
// this object and must not throw through noexcept.
void CVideoDecoder::uninit() noexcept
{
    // Runs from destructors: FFmpeg is C and throws nothing; the one C++ lock is guarded below.
    if (m_pContext) {
        // Without m_pFrame, as when init() failed early, there is nothing to receive into and the
        // drain is skipped.
        if (avcodec_is_open(m_pContext) && m_pFrame) {
            // Drain so the last pictures still reach the owner.
            avcodec_send_packet(m_pContext, NULL);
            readFrame();
        }
        if (avcodec_is_open(m_pContext))
            avcodec_thread_close(m_pContext);
        avcodec_free_context(&m_pContext);
    }
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pSoftFrame);
    if (m_pHWDeviceCtx) {
        av_buffer_unref(&m_pHWDeviceCtx);
        try {
            std::lock_guard<std::mutex> lk(g_hw_mutex);
            g_hw_count--;
        } catch (...) {
            // A failed lock must not end the process from a destructor; the slot stays taken.
        }
    }
    m_nHWPixfmt = AV_PIX_FMT_NONE;
    m_pCodec = NULL;
    m_bInited = false;
}

int CVideoDecoder::getWidth()
{
    return m_pContext ? m_pContext->width : 0;
}

int CVideoDecoder::getHeight()
{
    return m_pContext ? m_pContext->height : 0;
}

// A ratio such as 30000/1001 gives about 29.97; an unknown rate of 0/1 gives 0, the same as no
// open context.
double CVideoDecoder::getFrameRate()
{
    if (m_pContext == NULL || m_pContext->framerate.den < 1)
        return 0;
    return (double)m_pContext->framerate.num / m_pContext->framerate.den;
}
