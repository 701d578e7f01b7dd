#pragma once
// The shared audio capture of talk-back: one capture per device index, used by every session
// that talks through that device, encoding what it captures for the sessions' callbacks.
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio_encoder.h"

struct plat_audio_input;

#define AUDIO_CAPTURE_MAX        8      // device indexes 0..7
#define AUDIO_CAPTURE_MAX_WAIT_MS 250  // longest sleep between reads (frames are 128 ms at most)
#define AUDIO_CAPTURE_READ_BYTES 19200  // one pass at most: 100 ms of 48 kHz stereo float

class CAudioCapture
{
public:
    explicit CAudioCapture(int index);
    virtual ~CAudioCapture();

    // Drops one use of the index's instance; the last one stops and deletes it.
    virtual void freeInstance(int index);
    virtual bool initCapture(int codec, int sampleRate, int channels, int bitrate);
    virtual bool startCapture();
    virtual char* getAuxSDPLine(int payloadType);
    virtual void addCallback(audio_enc_cb fn, void* user);
    virtual void delCallback(audio_enc_cb fn, void* user);
    virtual bool isCapturing();
    virtual void stopCapture();

    int deviceIndex() const { return m_nDevice; }
    int useCount() const { return m_nUseCount; }
    // Sample frames handed to the encoder since the instance was made, at sourceRate() Hz:
    // how much audio the device actually delivered, whatever the wall clock says.
    uint64_t capturedFrames() const { return m_nCapturedFrames.load(); }
    int sourceRate() const { return m_nSourceRate.load(); }

protected:
    friend class CWAudioCapture;
    int m_nDevice;
    int m_nUseCount = 0;
    int m_nChannels = 2;
    int m_nSampleRate = 8000;
    int m_nBitrate = 0;
    int m_nBitsPerFrame = 16;
    CAudioEncoder m_encoder;
    std::recursive_mutex m_mutex;
    bool m_bInited = false;
    std::atomic<bool> m_bCapturing{false};
    std::atomic<bool> m_bThreadAlive{false};
    std::atomic<uint64_t> m_nCapturedFrames{0};
    std::atomic<int> m_nSourceRate{0};
};

// Capture from the system's audio input devices.
class CWAudioCapture : public CAudioCapture
{
public:
    explicit CWAudioCapture(int index);
    ~CWAudioCapture() override;

    // The shared instance of index (created on first use, one more use after), nullptr for an
    // index outside 0..7.
    static CAudioCapture* getInstance(int index);
    // Capture devices, at most 8.
    static int getDeviceNums();
    static bool getDeviceName(int index, char* buf, int len);
    // The index of the device named so (case ignored), -1 when there is none.
    static int getDeviceIndex(const char* name);

    bool initCapture(int codec, int sampleRate, int channels, int bitrate) override;
    bool startCapture() override;
    void stopCapture() override;

private:
    void run();
    plat_audio_input* m_pInput = nullptr;
    int m_nFrameBytes = 0;
    int m_nBlockMs = 10;                // how often the device hands audio over
    std::thread m_thread;
    std::mutex m_waitMutex;             // with m_wake: stopCapture wakes the sleeping thread
    std::condition_variable m_wake;
};

// Connects the RTSP backchannel to these captures; once, before the first session.
void audio_capture_install_backchannel();
