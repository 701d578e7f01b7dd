#pragma once
// One FFmpeg audio decoder per stream. Decoded frames reach the owner through a callback as
// interleaved signed 16-bit samples, on the thread that feeds the packets.
#include <stdint.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#define AUDIO_G726_DEFAULT_BITS 2      // bits per coded sample when the stream names none
#define AUDIO_G722_RTP_RATE 8000       // G.722's RTP clock rate (RFC 3551)
#define AUDIO_G722_RATE 16000          // and the rate it codes

typedef void (*AudioFrameCallback)(AVFrame* frame, void* user);

class CAudioDecoder {
public:
    CAudioDecoder();
    ~CAudioDecoder();

    bool init(int avCodecId, int sampleRate, int channels, int bits);
    // Application codec id (rtsp_codec.h) instead of FFmpeg's.
    bool initApp(int codec, int sampleRate, int channels, int bits);
    // Codec configuration (AAC's AudioSpecificConfig); before init.
    void setExtradata(const uint8_t* data, int length);
    bool decode(uint8_t* data, int length, int64_t pts);
    bool flush();
    void uninit() noexcept;

    // The rate the samples leave at; for G.722 not the RTP clock rate the stream names.
    int getSampleRate() const { return m_nSampleRate; }
    int getChannels() const { return m_nChannels; }
    bool isInited() const { return m_bInited; }

    void setCallback(AudioFrameCallback cb, void* user)
    {
        m_pCallback = cb;
        m_pUserData = user;
    }

private:
    bool receive();
    void deliver(AVFrame* frame, int64_t pktDts);

    bool m_bInited;
    int m_nSampleRate;
    int m_nChannels;
    const AVCodec* m_pCodec;
    AVCodecContext* m_pContext;
    AVFrame* m_pFrame;
    AVFrame* m_pResampled;
    SwrContext* m_pSwrCtx;
    AVSampleFormat m_nDstFormat;
    AudioFrameCallback m_pCallback;
    void* m_pUserData;
    uint8_t* m_pExtradata;
    int m_nExtradataLen;
};
