#pragma once
// Sound output of a player: interleaved signed 16-bit samples, a volume of 0..255.
#include <stdint.h>

#include <mutex>

struct plat_audio_out;

#define AUDIO_VOLUME_MAX 255
#define AUDIO_GAIN_MIN (-10000)        // hundredths of a dB at volume 0
#define AUDIO_DEFAULT_RATE 8000

// Volume 0..255 onto the device gain in hundredths of a dB (-10000..0), and back.
int audio_volume_to_gain(int volume);
int audio_gain_to_volume(int gain);

class CAudioPlay {
public:
    virtual ~CAudioPlay() {}
    virtual bool startPlay(int sampleRate, int channels)
    {
        m_nSampleRate = sampleRate;
        m_nChannels = channels;
        return false;
    }
    virtual void stopPlay() { m_bPlaying = false; }
    virtual bool setVolume(int volume)
    {
        (void)volume;
        return false;
    }
    virtual int getVolume() { return 0; }
    // Blocks while more than a block and the jitter allowance wait for the device, so the
    // caller is paced by it.
    virtual void playAudio(uint8_t* data, int length)
    {
        (void)data;
        (void)length;
    }
    bool isPlaying() const { return m_bPlaying; }
    // How long until a sample written now is played (us); -1 while the device does not tell.
    virtual int64_t delayUs() { return -1; }
    // How long the sound system takes from the device's call until a sample it took is heard (us).
    virtual int64_t latencyUs() { return 0; }
    // The device's block, and the block with the jitter allowance: most a write leaves waiting
    // (us). 0 without a device.
    virtual int64_t blockUs() { return 0; }
    virtual int64_t targetUs() { return 0; }

protected:
    bool m_bPlaying = false;
    int m_nSampleRate = AUDIO_DEFAULT_RATE;
    int m_nChannels = 1;
};

// Steady clock in us: when sound arrived and is heard.
int64_t audio_now_us();

// The default output device of the platform layer.
class CWAudioPlay : public CAudioPlay {
public:
    ~CWAudioPlay() override;
    bool startPlay(int sampleRate, int channels) override;
    void stopPlay() override;
    bool setVolume(int volume) override;
    int getVolume() override;
    void playAudio(uint8_t* data, int length) override;
    int64_t delayUs() override;
    int64_t latencyUs() override;
    int64_t blockUs() override;
    int64_t targetUs() override;
    int blockBytes();
    // Bytes waiting for the device, and bytes dropped because it had stopped.
    int queuedBytes();
    uint64_t dropped();

private:
    int64_t bytesUs(int bytes) const;

    // Guards the device against stopPlay and setVolume from other threads; playAudio holds it
    // only to take the device pointer, so stopping never waits for a write's pacing.
    std::mutex m_mutex;
    plat_audio_out* m_pOut = nullptr;
    int m_nWriters = 0;
};
