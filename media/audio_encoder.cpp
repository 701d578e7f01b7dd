/*
 * Turns captured PCM into encoded packets for a list of callbacks. After init, encode wraps the
 * input in a frame, resamples it if source and target formats differ, and appends it to a buffer
 * from which frames of the codec's fixed size are cut and encoded. Packets reach the callbacks on
 * the thread that calls encode. Only the callback list has a lock; init, encode and uninit must
 * not overlap, so the owner stops its feeding thread before uninit.
 */
#include "audio_encoder.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "media_util.h"
#include "sys_log.h"

#define G726_RATE 8000

CAudioEncoder::CAudioEncoder() {}

CAudioEncoder::~CAudioEncoder()
{
    uninit();
}

// Bits per second, used when the caller names no bitrate. G.711 spends 8 bits a sample, so 8000 Hz
// mono gives 64000; AAC at 44100 Hz stereo gives 44100 * 2 * 16 / 7 = 201600.
static int default_bitrate(int codec, int rate, int channels)
{
    switch (codec) {
    case AUDIO_CODEC_G726:
        return 16000;
    case AUDIO_CODEC_G722:
        return 64000;
    case AUDIO_CODEC_G711A:
    case AUDIO_CODEC_G711U:
        return rate * channels * 8;
    case AUDIO_CODEC_AAC:
        return rate * channels * 16 / 7;
    default:
        return rate * channels;
    }
}

// On an encoder that is already running it returns true and ignores the new parameters; uninit has
// to come first for them to count.
bool CAudioEncoder::init(const audio_enc_params* params)
{
    if (m_bInited)
        return true;
    if (params == nullptr || params->dst_rate <= 0 || params->dst_channels < 1 ||
        params->dst_channels > 2 || params->src_rate <= 0 || params->src_channels < 1)
        return false;
    m_params = *params;
    m_nCodecId = to_audio_avcodec_id(params->codec);
    // FFmpeg's AAC encoder takes planar float only, so the format the caller asked for is
    // overridden and the resampler does the conversion.
    if (params->codec == AUDIO_CODEC_AAC)
        m_params.dst_fmt = AV_SAMPLE_FMT_FLTP;

    const AVCodec* codec = avcodec_find_encoder((AVCodecID)m_nCodecId);
    if (codec == nullptr) {
        log_print_lv(LOG_LV_ERROR, "avcodec_find_encoder failed, %d\r\n", m_nCodecId);
        return false;
    }
    m_pCodecCtx = avcodec_alloc_context3(codec);
    if (m_pCodecCtx == nullptr) {
        log_print_lv(LOG_LV_ERROR, "avcodec_alloc_context3 failed\r\n");
        return false;
    }
    AVCodecContext* c = m_pCodecCtx;
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->codec_id = (AVCodecID)m_nCodecId;
    c->time_base = AVRational{1, m_params.dst_rate};
    c->sample_rate = m_params.dst_rate;
    av_channel_layout_default(&c->ch_layout, m_params.dst_channels);
    c->sample_fmt = (AVSampleFormat)m_params.dst_fmt;
    // The parameter is in kbit/s, the context field in bit/s.
    if (m_params.bitrate >= 1)
        c->bit_rate = (int64_t)m_params.bitrate * 1000;
    else
        c->bit_rate = default_bitrate(m_params.codec, m_params.dst_rate, m_params.dst_channels);
    // Puts the codec configuration in extradata instead of in the packets; getAuxSDPLine needs it
    // there for the config value.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (c->priv_data) {
        // Codecs without these options reject them, and the result is ignored on purpose of
        // keeping one path for all codecs.
        av_opt_set(c->priv_data, "preset", "superfast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    }
    if (m_params.codec == AUDIO_CODEC_AAC)
        c->profile = FF_PROFILE_AAC_LOW;
    if (m_params.codec == AUDIO_CODEC_OPUS) {
        // A voice to a camera's speaker: the speech modes, and a complexity whose cost is a
        // fraction of the highest for a difference no one hears through that speaker.
        c->compression_level = AUDIO_ENC_OPUS_COMPLEXITY;
        if (c->priv_data)
            av_opt_set(c->priv_data, "application", "voip", 0);
    }
    if (m_params.codec == AUDIO_CODEC_G726) {
        // G.726 has a whole number of bits per sample, so the rate is rounded down to fit: 35
        // kbit/s gives 35000 / 8000 = 4 bits, and the rate becomes 32000.
        c->bits_per_coded_sample = (int)(c->bit_rate / G726_RATE);
        c->bit_rate = (int64_t)c->bits_per_coded_sample * G726_RATE;
    }
    if (avcodec_thread_open(c, codec, nullptr) < 0) {
        log_print_lv(LOG_LV_ERROR, "avcodec_thread_open failed, audio encoder\r\n");
        goto fail;
    }

    m_pFrame = av_frame_alloc();
    if (m_pFrame == nullptr)
        goto fail;
    // When source and target match, m_pSwr stays null, and encode takes that as the sign to buffer
    // the input directly.
    if (m_params.src_rate != m_params.dst_rate || m_params.src_channels != m_params.dst_channels ||
        m_params.src_fmt != m_params.dst_fmt) {
        AVChannelLayout in, out;
        av_channel_layout_default(&in, m_params.src_channels);
        av_channel_layout_default(&out, m_params.dst_channels);
        if (swr_alloc_set_opts2(&m_pSwr, &out, (AVSampleFormat)m_params.dst_fmt, m_params.dst_rate,
                                &in, (AVSampleFormat)m_params.src_fmt, m_params.src_rate, 0,
                                nullptr) < 0 ||
            // Float targets (AAC) would otherwise take a stereo downmix at +3 dB, louder than
            // the S16 codecs and clipping near full scale; normalise it as for S16.
            av_opt_set_double(m_pSwr, "rematrix_maxval", 1.0, 0) < 0 ||
            swr_init(m_pSwr) < 0) {
            log_print_lv(LOG_LV_ERROR, "%s, resampler failed\r\n", "CAudioEncoder::init");
            goto fail;
        }
    }

    // Encoders that accept any frame length, such as the G.711 ones, report a frame_size of 0; a
    // default then sets how much goes into each packet.
    m_nFrameSize = c->frame_size > 0 ? c->frame_size : AUDIO_ENC_DEFAULT_FRAME;
    {
        int bps = av_get_bytes_per_sample((AVSampleFormat)m_params.dst_fmt);
        // Sized for all channels together, yet each of the two buffers gets the full amount. With
        // planar stereo each holds one channel, and so twice as many frames.
        m_nCapacity = m_params.dst_channels * m_nFrameSize * bps * AUDIO_ENC_BUF_FRAMES;
    }
    m_pBuf[0] = (uint8_t*)av_malloc((size_t)m_nCapacity);
    m_pBuf[1] = (uint8_t*)av_malloc((size_t)m_nCapacity);
    if (m_pBuf[0] == nullptr || m_pBuf[1] == nullptr)
        goto fail;
    m_nBufLen[0] = m_nBufLen[1] = 0;
    m_nSamples = 0;
    m_pPkt = av_packet_alloc();
    if (m_pPkt == nullptr) {
        log_print_lv(LOG_LV_ERROR, "could not allocate the packet\r\n");
        goto fail;
    }
    m_bInited = true;
    return true;

fail:
    uninit();
    return false;
}

// Also cleans up after an init that failed halfway, since the FFmpeg free functions accept null
// pointers and reset the ones they free. The callback list is kept, so listeners need not register
// again after the next init.
void CAudioEncoder::uninit()
{
    if (m_pCodecCtx) {
        avcodec_thread_close(m_pCodecCtx);
        avcodec_free_context(&m_pCodecCtx);
    }
    av_frame_free(&m_pFrame);
    av_frame_free(&m_pResampled);
    av_frame_free(&m_pEncFrame);
    swr_free(&m_pSwr);
    av_freep(&m_pBuf[0]);
    av_freep(&m_pBuf[1]);
    m_nBufLen[0] = m_nBufLen[1] = 0;
    m_nSamples = 0;
    av_packet_free(&m_pPkt);
    m_bInited = false;
}

// A callback is identified by function and user pointer together. Adding the same pair twice has
// no effect, so a single delCallback always removes it.
void CAudioEncoder::addCallback(audio_enc_cb fn, void* user)
{
    std::lock_guard<std::mutex> lk(m_cbMutex);
    for (const Callback& cb : m_callbacks)
        if (cb.fn == fn && cb.user == user)
            return;
    m_callbacks.push_back({fn, user});
}

// Packets are delivered under the same mutex, so once this returns the callback is neither running
// nor called again, and its user data may be freed. A callback must not add or remove callbacks
// itself: the mutex is not recursive and would deadlock.
void CAudioEncoder::delCallback(audio_enc_cb fn, void* user)
{
    std::lock_guard<std::mutex> lk(m_cbMutex);
    for (size_t i = 0; i < m_callbacks.size(); i++) {
        if (m_callbacks[i].fn == fn && m_callbacks[i].user == user) {
            m_callbacks.erase(m_callbacks.begin() + (long)i);
            return;
        }
    }
}

// Takes interleaved samples in the source format given to init. Only whole sample frames count: 10
// bytes of 16-bit stereo are 2 frames, and the last 2 bytes are ignored. Less than one frame is
// accepted as success with nothing done.
bool CAudioEncoder::encode(const uint8_t* data, int size)
{
    if (!m_bInited || data == nullptr || size <= 0)
        return false;
    int frame_bytes =
        m_params.src_channels * av_get_bytes_per_sample((AVSampleFormat)m_params.src_fmt);
    // An unknown sample format has a size of 0, which would make the division below fail.
    if (frame_bytes <= 0)
        return false;
    AVFrame* f = m_pFrame;
    av_frame_unref(f);
    f->nb_samples = size / frame_bytes;
    if (f->nb_samples == 0)
        return true;
    f->format = m_params.src_fmt;
    f->sample_rate = m_params.src_rate;
    av_channel_layout_default(&f->ch_layout, m_params.src_channels);
    // Interleaved input: one plane over the caller's bytes, not copied.
    f->data[0] = (uint8_t*)data;
    f->extended_data = f->data;
    f->linesize[0] = f->nb_samples * frame_bytes;
    bool ok = encode(f);
    // The bytes belong to the caller and no buffer reference was attached, so the frame only has
    // to forget the pointer.
    f->data[0] = nullptr;
    av_frame_unref(f);
    return ok;
}

bool CAudioEncoder::encode(AVFrame* frame)
{
    if (!m_bInited || frame == nullptr)
        return false;
    if (m_pSwr == nullptr)
        return buffer(frame);

    // An upper bound that includes samples the resampler still holds. 480 frames from 48000 to
    // 8000 Hz come to about 80, and the bound may be somewhat higher.
    int out = swr_get_out_samples(m_pSwr, frame->nb_samples);
    if (out <= 0)
        return true;
    // The output frame is reused and replaced only when too small, so steady input soon stops
    // allocating.
    if (m_pResampled == nullptr || m_pResampled->nb_samples < out) {
        av_frame_free(&m_pResampled);
        m_pResampled = av_frame_alloc();
        if (m_pResampled == nullptr)
            return false;
        m_pResampled->format = m_params.dst_fmt;
        m_pResampled->sample_rate = m_params.dst_rate;
        av_channel_layout_default(&m_pResampled->ch_layout, m_params.dst_channels);
        m_pResampled->nb_samples = out;
        if (av_frame_get_buffer(m_pResampled, 0) < 0) {
            av_frame_free(&m_pResampled);
            return false;
        }
    }
    int got = swr_convert(m_pSwr, m_pResampled->extended_data, m_pResampled->nb_samples,
                          (const uint8_t**)frame->extended_data, frame->nb_samples);
    if (got < 0)
        return false;
    // Between calls nb_samples stands for the capacity of the reused frame. It is lowered to the
    // converted count just for buffer and then restored; otherwise the frame would seem to shrink
    // and be reallocated.
    int cap = m_pResampled->nb_samples;
    m_pResampled->nb_samples = got;
    bool ok = got == 0 || buffer(m_pResampled);
    m_pResampled->nb_samples = cap;
    return ok;
}

// Keeps m_nBufLen[0] equal to m_nSamples times per_sample, with the second buffer filled in step
// for planar stereo. With frames of 1024, 2500 buffered samples make two frames and leave 452 for
// the next call.
bool CAudioEncoder::buffer(AVFrame* frame)
{
    AVSampleFormat fmt = (AVSampleFormat)m_params.dst_fmt;
    int bps = av_get_bytes_per_sample(fmt);
    int planar = av_sample_fmt_is_planar(fmt) && m_params.dst_channels >= 2;
    // Bytes one sample takes in one buffer: 4 for planar float stereo, one channel per buffer, and
    // also 4 for interleaved 16-bit stereo, both channels in one.
    int per_sample = planar ? bps : bps * m_params.dst_channels;
    int samples = frame->nb_samples;
    // A stalled sender must not grow memory: what does not fit is dropped.
    int room = (m_nCapacity - m_nBufLen[0]) / per_sample;
    if (samples > room) {
        log_print_lv(LOG_LV_WARN, "%s, buffers full, %d samples dropped\r\n",
                         "CAudioEncoder::encode", samples - room);
        m_nDropped += (uint64_t)(samples - room);
        samples = room;
    }
    int bytes = samples * per_sample;
    memcpy(m_pBuf[0] + m_nBufLen[0], frame->extended_data[0], (size_t)bytes);
    m_nBufLen[0] += bytes;
    if (planar) {
        memcpy(m_pBuf[1] + m_nBufLen[1], frame->extended_data[1], (size_t)bytes);
        m_nBufLen[1] += bytes;
    }
    m_nSamples += samples;

    bool ok = true;
    int frame_bytes = m_nFrameSize * per_sample;
    while (m_nSamples >= m_nFrameSize) {
        AVFrame* f = encodeFrame();
        if (f == nullptr)
            return false;
        memcpy(f->extended_data[0], m_pBuf[0], (size_t)frame_bytes);
        if (planar)
            memcpy(f->extended_data[1], m_pBuf[1], (size_t)frame_bytes);
        // A frame that fails to encode is still removed below; the error is only remembered, so
        // one bad frame does not block those behind it.
        if (!encodeInternal(f))
            ok = false;
        for (int k = 0; k < (planar ? 2 : 1); k++) {
            // The length is reduced first because the new value is the number of bytes to move.
            // The regions can overlap, hence memmove.
            m_nBufLen[k] -= frame_bytes;
            memmove(m_pBuf[k], m_pBuf[k] + frame_bytes, (size_t)m_nBufLen[k]);
        }
        m_nSamples -= m_nFrameSize;
    }
    return ok;
}

// Rounded up so that a wait of this length is enough: with 452 of 1024 samples held at 8000 Hz,
// the missing 572 take 71.5 ms and the result is 72. Returns 0 when not initialised, so callers
// need a minimum wait of their own.
int CAudioEncoder::msToNextFrame() const
{
    if (!m_bInited || m_params.dst_rate <= 0)
        return 0;
    int64_t missing = m_nFrameSize - m_nSamples;
    return missing <= 0 ? 0 : (int)((missing * 1000 + m_params.dst_rate - 1) / m_params.dst_rate);
}

// Lends out the one reusable input frame, made on first use. It stays owned by the encoder, and
// its old contents must be overwritten in full.
AVFrame* CAudioEncoder::encodeFrame()
{
    if (m_pEncFrame == nullptr) {
        m_pEncFrame = av_frame_alloc();
        if (m_pEncFrame == nullptr)
            return nullptr;
        m_pEncFrame->format = m_params.dst_fmt;
        m_pEncFrame->sample_rate = m_params.dst_rate;
        av_channel_layout_default(&m_pEncFrame->ch_layout, m_params.dst_channels);
        m_pEncFrame->nb_samples = m_nFrameSize;
        if (av_frame_get_buffer(m_pEncFrame, 0) < 0) {
            av_frame_free(&m_pEncFrame);
            return nullptr;
        }
    }
    // An encoder still holding the previous frame gets it kept; this one gets new buffers.
    if (av_frame_make_writable(m_pEncFrame) < 0)
        return nullptr;
    return m_pEncFrame;
}

// Sends one frame, then hands out the packets that are ready, which may be none while the codec is
// still filling up. A null frame drains the codec, and the callbacks then get a sample count of 0.
bool CAudioEncoder::encodeInternal(AVFrame* frame)
{
    if (avcodec_send_frame(m_pCodecCtx, frame) < 0) {
        log_print_lv(LOG_LV_ERROR, "error sending the frame to the encoder\r\n");
        return false;
    }
    int samples = frame ? frame->nb_samples : 0;
    for (;;) {
        int ret = avcodec_receive_packet(m_pCodecCtx, m_pPkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0) {
            log_print_lv(LOG_LV_ERROR, "error encoding audio frame\r\n");
            return false;
        }
        if (m_pPkt->data && m_pPkt->size > 0) {
            // The data pointer is valid only during the callback, since the packet is released
            // right after the loop; a listener that needs it longer must copy it.
            std::lock_guard<std::mutex> lk(m_cbMutex);
            for (const Callback& cb : m_callbacks)
                cb.fn(m_pPkt->data, m_pPkt->size, samples, cb.user);
        } else {
            log_print_lv(LOG_LV_WARN, "%s, data is null\r\n", "encodeInternal");
        }
        av_packet_unref(m_pPkt);
    }
}

// Draining ends the codec's input: FFmpeg refuses further frames until the encoder has been
// through uninit and init.
bool CAudioEncoder::flush()
{
    if (!m_bInited)
        return false;
    return encodeInternal(nullptr);
}

// Hands out a pointer into the codec context, not a copy. The caller must not free it, and it is
// invalid after uninit.
bool CAudioEncoder::getExtraData(uint8_t** data, int* size)
{
    if (!m_bInited || data == nullptr || size == nullptr || m_pCodecCtx->extradata == nullptr ||
        m_pCodecCtx->extradata_size <= 0)
        return false;
    *data = m_pCodecCtx->extradata;
    *size = m_pCodecCtx->extradata_size;
    return true;
}

// Builds the SDP fmtp line with the AAC configuration in hex; bytes 0x12 and 0x10 end it as
// config=1210. The caller releases the line with free. Other codecs get nullptr.
char* CAudioEncoder::getAuxSDPLine(int payloadType)
{
    if (!m_bInited || m_params.codec != AUDIO_CODEC_AAC)
        return nullptr;
    uint8_t* extra = nullptr;
    int n = 0;
    // The result needs no check: without extradata n stays 0, and the line ends in an empty
    // config.
    getExtraData(&extra, &n);
    size_t cap = AUDIO_ENC_SDP_LINE_LEN + (size_t)n * 2;
    char* line = (char*)malloc(cap);
    if (line == nullptr)
        return nullptr;
    int len = snprintf(line, cap,
                       "a=fmtp:%d streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;"
                       "indexlength=3;indexdeltalength=3;config=",
                       payloadType);
    // The 3 spare bytes are two hex digits and the terminating zero, so a byte is written whole or
    // not at all.
    for (int i = 0; i < n && len > 0 && (size_t)len + 3 <= cap; i++)
        len += snprintf(line + len, cap - (size_t)len, "%02X", extra[i]);
    return line;
}
