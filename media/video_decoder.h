#pragma once
// One FFmpeg video decoder per stream, with an optional VAAPI device. Decoded pictures reach the
// owner through a callback on the thread that feeds the access units.
#include <stdint.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

// HWDecoding setting: -1 software, 0 automatic, 1 and 2 name the platform's device (VAAPI here).
#define HW_DECODING_NONE -1
#define HW_DECODING_AUTO 0
#define HW_DECODER_LIMIT 2          // decoders holding a hardware device at once, process-wide

typedef void (*VideoFrameCallback)(AVFrame* frame, void* user);
// Rows y .. y + h - 1 of the picture being decoded are final (top down; y 0 begins a picture);
// width x height is the size it will come out at. pic NULL: a new unit is about to be decoded.
typedef void (*VideoBandCallback)(const AVFrame* pic, int width, int height, int y, int h, void* user);

// Device name for a HWDecoding value; NULL when the value names no device (software, or unknown).
const char* video_hw_device_name(int hwType);

// Hardware slots in use across all decoders.
int video_hw_decoders_in_use();

class CVideoDecoder {
public:
    CVideoDecoder();
    ~CVideoDecoder();

    bool init(int avCodecId, uint8_t* extradata, int length, int hwType);
    // Application codec id (rtsp_codec.h) instead of FFmpeg's. A separate name, because an
    // enum argument would silently pick the FFmpeg-id overload.
    bool initApp(int codec, uint8_t* extradata, int length, int hwType);
    bool decode(uint8_t* data, int length, int64_t pts);
    bool flush();
    void uninit() noexcept;

    int getWidth();
    int getHeight();
    double getFrameRate();
    bool isHardware() const { return m_pHWDeviceCtx != NULL; }

    void setCallback(VideoFrameCallback cb, void* user)
    {
        m_pCallback = cb;
        m_pUserData = user;
    }
    // Software H.264 only (the one decoder here that reports finished rows); set before init.
    void setBandCallback(VideoBandCallback cb, void* user)
    {
        m_pBandCallback = cb;
        m_pBandUser = user;
    }

    // Used by FFmpeg's format negotiation; public because it is installed as a plain function.
    static enum AVPixelFormat getHWFormat(AVCodecContext* ctx, const enum AVPixelFormat* fmts);

private:
    static void drawBand(AVCodecContext* ctx, const AVFrame* src, int offset[AV_NUM_DATA_POINTERS], int y,
                         int type, int height);
    int hwDecoderInit(AVCodecContext* ctx, int hwType);
    bool send(AVPacket* pkt);
    bool readFrame();

    bool m_bInited;
    const AVCodec* m_pCodec;
    AVCodecContext* m_pContext;
    AVFrame* m_pFrame;
    AVFrame* m_pSoftFrame;
    VideoFrameCallback m_pCallback;
    void* m_pUserData;
    VideoBandCallback m_pBandCallback;
    void* m_pBandUser;
    enum AVPixelFormat m_nHWPixfmt;
    AVBufferRef* m_pHWDeviceCtx;
    // A decoder that joined a stream between key frames predicts its first pictures from
    // references it never got: nothing is handed on until a key frame, or a picture the
    // decoder itself calls whole, came out.
    bool m_bWhole;
};

// Test seam: replaces av_hwdevice_ctx_create so the slot budget can be exercised on machines
// without a GPU. NULL restores the real one.
typedef int (*VideoHwDeviceCreateFn)(AVBufferRef** out, enum AVHWDeviceType type);
void video_hw_set_device_creator(VideoHwDeviceCreateFn fn);
