/*
 * Decodes one audio stream with FFmpeg and passes the samples to a callback in a single fixed
 * output format. Optional extradata is set first, then init opens the codec; decode sends a
 * packet, receive collects the frames that are ready, and deliver converts those that differ from
 * the output format. All of this runs on the caller's thread, before decode returns. The callback
 * must not close the decoder, because receive goes on using the context and frame afterwards.
 */
#include "audio_decoder.h"

#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "media_util.h"
#include "sys_log.h"

CAudioDecoder::CAudioDecoder()
    : m_bInited(false), m_nSampleRate(0), m_nChannels(0), m_pCodec(NULL), m_pContext(NULL), m_pFrame(NULL),
      m_pResampled(NULL), m_pSwrCtx(NULL), m_nDstFormat(AV_SAMPLE_FMT_S16), m_pCallback(NULL), m_pUserData(NULL),
      m_pExtradata(NULL), m_nExtradataLen(0)
{
}

CAudioDecoder::~CAudioDecoder()
{
    uninit();
    av_free(m_pExtradata);
}

// Replaces any earlier configuration with a private copy, so the caller may free its data at once.
// NULL or an empty length just clears it. The zeroed padding is there because FFmpeg's parsers may
// read past the end.
void CAudioDecoder::setExtradata(const uint8_t* data, int length)
{
    av_freep(&m_pExtradata);
    m_nExtradataLen = 0;
    if (data == NULL || length <= 0)
        return;
    m_pExtradata = (uint8_t*)av_mallocz((size_t)length + AV_INPUT_BUFFER_PADDING_SIZE);
    if (m_pExtradata == NULL)
        return;
    memcpy(m_pExtradata, data, (size_t)length);
    m_nExtradataLen = length;
}

bool CAudioDecoder::initApp(int codec, int sampleRate, int channels, int bits)
{
    return init(to_audio_avcodec_id(codec), sampleRate, channels, bits);
}

// Can be called again to change format: the old codec is closed first, while the extradata and the
// callback survive. After a failure isInited stays false and decode refuses packets.
bool CAudioDecoder::init(int avCodecId, int sampleRate, int channels, int bits)
{
    uninit();
    if (sampleRate <= 0 || channels <= 0) {
        log_print_lv(LOG_LV_ERROR, "%s, bad format %d Hz, %d channels\r\n", "init", sampleRate, channels);
        return false;
    }
    m_pCodec = avcodec_find_decoder((AVCodecID)avCodecId);
    if (m_pCodec == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, m_pCodec is NULL\r\n", "init");
        return false;
    }
    m_pContext = avcodec_alloc_context3(m_pCodec);
    if (m_pContext == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, avcodec_alloc_context3 failed\r\n", "init");
        return false;
    }
    // A G.722 stream names its 8 kHz RTP clock; the samples are 16 kHz, and FFmpeg's decoder
    // labels them with whatever rate it is given.
    if (avCodecId == AV_CODEC_ID_ADPCM_G722 && sampleRate == AUDIO_G722_RTP_RATE)
        sampleRate = AUDIO_G722_RATE;
    m_pContext->sample_rate = sampleRate;
    av_channel_layout_default(&m_pContext->ch_layout, channels);
    // G.726 packs a fixed number of bits per sample, which the decoder must be told: 4 bits at
    // 8000 samples a second is 32000 bit/s, and 0 falls back to 2 bits, 16000 bit/s.
    if (avCodecId == AV_CODEC_ID_ADPCM_G726) {
        m_pContext->bits_per_coded_sample = bits ? bits : AUDIO_G726_DEFAULT_BITS;
        m_pContext->bit_rate = (int64_t)m_pContext->bits_per_coded_sample * 8000;
    }
    if (!media_codec_open(m_pContext, m_pCodec, m_pExtradata, m_nExtradataLen, "init")) {
        avcodec_free_context(&m_pContext);
        return false;
    }
    m_pFrame = av_frame_alloc();
    if (m_pFrame == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, av_frame_alloc failed\r\n", "init");
        uninit();
        return false;
    }
    // For G.722 this is the corrected 16000, so deliver compares frames with the true rate and
    // does not resample them needlessly.
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_bInited = true;
    return true;
}

// Every frame leaves as S16 at the rate and channel count the output was opened with: a
// decoder may choose a planar float format, and a stream may carry another rate or channel
// count than its description.
void CAudioDecoder::deliver(AVFrame* frame, int64_t pktDts)
{
    const bool same = frame->format == m_nDstFormat && frame->sample_rate == m_nSampleRate &&
                      frame->ch_layout.nb_channels == m_nChannels;
    // The decoder's own frame is passed on without a copy. Like the converted one, it is
    // unreferenced after the callback, which must copy or reference what it wants to keep.
    if (same) {
        if (m_pCallback)
            m_pCallback(frame, m_pUserData);
        return;
    }
    if (m_pResampled == NULL && (m_pResampled = av_frame_alloc()) == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, av_frame_alloc failed\r\n", "decode");
        return;
    }
    AVChannelLayout dst;
    av_channel_layout_default(&dst, m_nChannels);
    // Built from the first frame that needs it and then kept, because the resampler carries
    // samples over from one frame to the next; a new one per frame would break the sound at the
    // joins.
    if (m_pSwrCtx == NULL) {
        if (swr_alloc_set_opts2(&m_pSwrCtx, &dst, m_nDstFormat, m_nSampleRate, &frame->ch_layout,
                                (AVSampleFormat)frame->format, frame->sample_rate, 0, NULL) < 0 ||
            swr_init(m_pSwrCtx) < 0) {
            log_print_lv(LOG_LV_ERROR, "%s, swr_init failed\r\n", "decode");
            swr_free(&m_pSwrCtx);
            return;
        }
    }
    // Unreferencing also wipes the format fields, so they are set anew each time. With no buffer
    // attached, swr_convert_frame allocates one of the size it needs.
    av_frame_unref(m_pResampled);
    m_pResampled->format = m_nDstFormat;
    m_pResampled->sample_rate = m_nSampleRate;
    av_channel_layout_copy(&m_pResampled->ch_layout, &dst);
    int ret = swr_convert_frame(m_pSwrCtx, m_pResampled, frame);
    if (ret == AVERROR_INPUT_CHANGED || ret == AVERROR_OUTPUT_CHANGED) {
        // The stream changed its format mid-way: start a resampler for the new one.
        swr_free(&m_pSwrCtx);
        av_frame_unref(m_pResampled);
        // The second pass finds m_pSwrCtx NULL and builds it from this very frame, so the frame is
        // converted, not lost.
        deliver(frame, pktDts);
        return;
    }
    if (ret < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, swr_convert_frame failed\r\n", "decode");
        av_frame_unref(m_pResampled);
        return;
    }
    m_pResampled->pts = frame->pts;
    m_pResampled->pkt_dts = pktDts;
    // The resampler may hold back all of a short input; an empty frame is not reported.
    if (m_pResampled->nb_samples > 0 && m_pCallback)
        m_pCallback(m_pResampled, m_pUserData);
    av_frame_unref(m_pResampled);
}

// One packet may yield no frame or several, so it reads until the decoder wants more input
// (EAGAIN) or is fully drained (EOF). Both count as success.
bool CAudioDecoder::receive()
{
    for (;;) {
        int ret = avcodec_receive_frame(m_pContext, m_pFrame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            log_print_lv(LOG_LV_ERROR, "%s, error during decoding\r\n", "decode");
            return false;
        }
        deliver(m_pFrame, m_pFrame->pkt_dts);
        av_frame_unref(m_pFrame);
    }
}

bool CAudioDecoder::decode(uint8_t* data, int length, int64_t pts)
{
    if (!m_bInited || data == NULL || length <= 0)
        return false;
    AVPacket* pkt = av_packet_alloc();
    if (pkt == NULL)
        return false;
    // FFmpeg reads up to its padding past the end; the caller's buffer has none.
    if (av_new_packet(pkt, length) < 0) {
        av_packet_free(&pkt);
        return false;
    }
    memcpy(pkt->data, data, (size_t)length);
    pkt->pts = pts;
    pkt->dts = pts;
    int ret = avcodec_send_packet(m_pContext, pkt);
    // The decoder keeps its own reference to the data, so the packet can go whether or not it was
    // accepted.
    av_packet_free(&pkt);
    if (ret < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, error submitting the packet to the decoder\r\n", "decode");
        return false;
    }
    return receive();
}

// A NULL packet puts the decoder in drain mode, where it gives out its delayed frames but refuses
// new packets. avcodec_flush_buffers ends that mode, so decode can go on afterwards.
bool CAudioDecoder::flush()
{
    if (!m_bInited)
        return false;
    if (avcodec_send_packet(m_pContext, NULL) < 0)
        return false;
    receive();
    avcodec_flush_buffers(m_pContext);
    return true;
}

// Usable at any stage, even after a half-finished init, and more than once. Extradata and callback
// are left alone for a following init.
void CAudioDecoder::uninit() noexcept
{
    if (m_pContext) {
        if (m_bInited && m_pFrame && avcodec_send_packet(m_pContext, NULL) >= 0) {
            // Drain without delivering: the owner is closing.
            while (avcodec_receive_frame(m_pContext, m_pFrame) >= 0)
                av_frame_unref(m_pFrame);
        }
        avcodec_thread_close(m_pContext);
        avcodec_free_context(&m_pContext);
    }
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pResampled);
    swr_free(&m_pSwrCtx);
    m_pCodec = NULL;
    m_bInited = false;
}
