/*
 * Plays 16-bit sound through one device handle of the platform layer and converts between the
 * 0..255 volume and the device's gain. startPlay opens the handle and publishes it in m_pOut under
 * m_mutex, and the other calls pick it up there under the same lock. playAudio writes with the
 * lock released and counts itself in m_nWriters meanwhile; stopPlay takes the handle away first,
 * then waits for that count to reach 0 before it closes the device.
 */
#include "audio_play.h"

#include <math.h>

#include <chrono>
#include <thread>

#include "plat_audio_out.h"
#include "sys_log.h"

int audio_volume_to_gain(int volume)
{
    if (volume < 0)
        volume = 0;
    if (volume > AUDIO_VOLUME_MAX)
        volume = AUDIO_VOLUME_MAX;
    // Linear in hundredths of a dB, with the cast cutting toward zero: volume 128 gives 5019.6 -
    // 10000 = -4980.4, so -4980.
    return (int)(fabs(volume / (double)AUDIO_VOLUME_MAX) * -AUDIO_GAIN_MIN + AUDIO_GAIN_MIN);
}

int audio_gain_to_volume(int gain)
{
    if (gain <= AUDIO_GAIN_MIN)
        return 0;
    if (gain >= 0)
        return AUDIO_VOLUME_MAX;
    // Rounded, so that every volume comes back as set after the truncation above.
    return (int)lrint((gain - AUDIO_GAIN_MIN) * (double)AUDIO_VOLUME_MAX / -AUDIO_GAIN_MIN);
}

int64_t audio_now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CWAudioPlay::~CWAudioPlay()
{
    stopPlay();
}

bool CWAudioPlay::startPlay(int sampleRate, int channels)
{
    // A second start replaces the running device. If the open below fails, the object stays
    // stopped with m_pOut null.
    stopPlay();
    char err[256];
    plat_audio_out* out = plat_audio_out_open(sampleRate, channels, err, (int)sizeof(err));
    if (out == nullptr) {
        log_print_lv(LOG_LV_ERROR, "%s, no sound output: %s\r\n", "startPlay", err);
        return false;
    }
    std::lock_guard<std::mutex> lk(m_mutex);
    m_pOut = out;
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_bPlaying = true;
    return true;
}

void CWAudioPlay::stopPlay()
{
    plat_audio_out* out;
    {
        // Taking the handle out under the lock lets one of two concurrent stops close it; the
        // other finds null and returns.
        std::lock_guard<std::mutex> lk(m_mutex);
        out = m_pOut;
        m_pOut = nullptr;
        m_bPlaying = false;
    }
    if (out == nullptr)
        return;
    // A write may be waiting for the device: end it, then the device goes.
    plat_audio_out_interrupt(out);
    // Writers that took the handle before it was cleared are still counted here. Closing before
    // they leave would pull the device from under their write.
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(m_mutex);
            if (m_nWriters == 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    plat_audio_out_close(out);
}

bool CWAudioPlay::setVolume(int volume)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_pOut == nullptr)
        return false;
    plat_audio_out_set_gain(m_pOut, audio_volume_to_gain(volume));
    return true;
}

int CWAudioPlay::getVolume()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_pOut == nullptr)
        return 0;
    return audio_gain_to_volume(plat_audio_out_get_gain(m_pOut));
}

void CWAudioPlay::playAudio(uint8_t* data, int length)
{
    plat_audio_out* out;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (!m_bPlaying || m_pOut == nullptr)
            return;
        out = m_pOut;
        // Counted in the same locked section that reads the handle, so stopPlay cannot slip in
        // between and miss this writer.
        m_nWriters++;
    }
    plat_audio_out_write(out, data, length);
    std::lock_guard<std::mutex> lk(m_mutex);
    m_nWriters--;
}

int64_t CWAudioPlay::delayUs()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_pOut ? plat_audio_out_delay_us(m_pOut) : -1;
}

int64_t CWAudioPlay::latencyUs()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return plat_audio_out_latency_us(m_pOut);
}

int64_t CWAudioPlay::bytesUs(int bytes) const
{
    const int frameBytes = m_nChannels * 2;
    // Whole frames only: 320 bytes of mono at 8000 Hz are 160 frames, so 20000 us. The callers
    // hold m_mutex, under which startPlay changes rate and channels.
    return m_nSampleRate > 0 && frameBytes > 0 ? (int64_t)(bytes / frameBytes) * 1000000 / m_nSampleRate : 0;
}

int64_t CWAudioPlay::blockUs()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return bytesUs(plat_audio_out_block_bytes(m_pOut));
}

int64_t CWAudioPlay::targetUs()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return bytesUs(plat_audio_out_target_bytes(m_pOut));
}

int CWAudioPlay::blockBytes()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return plat_audio_out_block_bytes(m_pOut);
}

int CWAudioPlay::queuedBytes()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return plat_audio_out_queued(m_pOut);
}

uint64_t CWAudioPlay::dropped()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return plat_audio_out_dropped(m_pOut);
}
