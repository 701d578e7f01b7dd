#pragma once
// Resampling and encoding captured PCM into talk-back packets (G.711, G.726, AAC, G.722,
// Opus) for the callbacks registered on the encoder.
#include <stdint.h>

#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#define AUDIO_ENC_DEFAULT_FRAME 1024    // samples per frame when the encoder fixes none
#define AUDIO_ENC_BUF_FRAMES    64      // frames the sample buffers hold
#define AUDIO_ENC_SDP_LINE_LEN  512
#define AUDIO_ENC_OPUS_COMPLEXITY 3     // of 0..10: talk-back is speech to a small speaker

// Packet data, packet size, samples in the encoded frame (0 when flushing), user data.
typedef void (*audio_enc_cb)(uint8_t* data, int size, int samples, void* user);

typedef struct audio_enc_params {
    int32_t src_rate;
    int32_t src_channels;
    int32_t src_fmt;                    // AVSampleFormat
    int32_t codec;                      // AUDIO_CODEC_*
    int32_t dst_rate;
    int32_t dst_channels;
    int32_t bitrate;                    // kbit/s, 0 = the codec's default
    int32_t dst_fmt;                    // AVSampleFormat; AAC always takes planar float
} audio_enc_params;

class CAudioEncoder
{
public:
    CAudioEncoder();
    ~CAudioEncoder();

    bool init(const audio_enc_params* params);
    // Raw interleaved PCM in the source format.
    bool encode(const uint8_t* data, int size);
    bool encode(AVFrame* frame);
    bool flush();
    void uninit();

    void addCallback(audio_enc_cb fn, void* user);
    void delCallback(audio_enc_cb fn, void* user);

    bool getExtraData(uint8_t** data, int* size);
    // The SDP fmtp line for AAC, nullptr otherwise; the caller frees it with free().
    char* getAuxSDPLine(int payloadType);

    int frameSize() const { return m_nFrameSize; }
    // How much more captured audio the next encoded frame needs, in ms rounded up (0 before
    // init): a capture thread that sleeps this long wakes once per frame.
    int msToNextFrame() const;
    // Samples dropped because the buffers were full; for tests and the log.
    uint64_t droppedSamples() const { return m_nDropped; }

private:
    bool buffer(AVFrame* frame);
    AVFrame* encodeFrame();
    bool encodeInternal(AVFrame* frame);

    int m_nCodecId = AV_CODEC_ID_NONE;
    bool m_bInited = false;
    audio_enc_params m_params = {};
    AVCodecContext* m_pCodecCtx = nullptr;
    AVFrame* m_pFrame = nullptr;
    AVFrame* m_pResampled = nullptr;
    AVFrame* m_pEncFrame = nullptr;     // one encoder frame, reused while the encoder lets go of it
    SwrContext* m_pSwr = nullptr;
    int m_nFrameSize = 0;
    int m_nCapacity = 0;                // bytes per sample buffer
    uint8_t* m_pBuf[2] = {nullptr, nullptr};
    int m_nBufLen[2] = {0, 0};
    int m_nSamples = 0;
    uint64_t m_nDropped = 0;
    AVPacket* m_pPkt = nullptr;
    std::mutex m_cbMutex;
    struct Callback {
        audio_enc_cb fn;
        void* user;
    };
    std::vector<Callback> m_callbacks;
};
