#pragma once
// The audio pipeline's tests on a simulated clock: a sound card that takes a block every period
// of its own clock, gathers a block and the jitter allowance before it plays (as the platform
// output does) and tells what waits for it as the platform output tells it; the audio thread's
// rounds; and the frames a sender hands over.
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <deque>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "audio_pipeline.h"
#include "audio_play.h"
#include "plat_audio_out.h"

// A frame of signed 16-bit samples, interleaved, for the caller to fill.
inline AVFrame* s16Frame(int samples, int channels, int rate, int64_t pts)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->nb_samples = samples;
    f->sample_rate = rate;
    av_channel_layout_default(&f->ch_layout, channels);
    av_frame_get_buffer(f, 0);
    f->pts = pts;
    return f;
}

struct SimCard : CAudioPlay {
    const int64_t& now;
    int rate, channels;
    int64_t periodUs;                      // its own clock: the block's time, off by the drift
    std::deque<int16_t> ring;              // interleaved
    bool priming = true;
    int64_t lastCallUs = -1;

    SimCard(const int64_t& clock, int r, int ch, double drift)
        : now(clock), rate(r), channels(ch),
          periodUs((int64_t)llround(AUDIO_BLOCK_SAMPLES * 1e6 / r / (1.0 + drift)))
    {
        m_bPlaying = true;
    }
    int64_t blockUs() override { return (int64_t)AUDIO_BLOCK_SAMPLES * 1000000 / rate; }
    int64_t targetUs() override { return blockUs() + PLAT_AUDIO_OUT_JITTER_MS * 1000; }
    int64_t waitingUs() const { return (int64_t)(ring.size() / (size_t)channels) * 1000000 / rate; }
    // Its nominal block after its last call.
    int64_t delayUs() override
    {
        if (priming || lastCallUs < 0)
            return -1;
        return std::max(lastCallUs + blockUs(), now) - now + waitingUs();
    }
    void playAudio(uint8_t* data, int length) override
    {
        const int16_t* s = (const int16_t*)data;
        ring.insert(ring.end(), s, s + length / 2);
    }
    // A call of the card begins: false while it gathers its cushion and plays nothing.
    bool plays()
    {
        lastCallUs = now;
        if (priming && waitingUs() < targetUs())
            return false;
        priming = false;
        return true;
    }
};

// The audio thread's rounds on the simulated clock: it writes while the card keeps no more than
// the target. The samples it cut meanwhile.
inline int64_t sim_audio_rounds(CAudioPipeline& p, SimCard& card)
{
    const int64_t before = p.cutSamples();
    while (p.queued() > 0 && card.waitingUs() <= card.targetUs())
        p.step();
    return p.cutSamples() - before;
}
