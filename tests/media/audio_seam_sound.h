#pragma once
// What the tempo change is judged and weighed on: a sound card on a simulated clock, and
// sounds with onsets (clicks, syllables) over beds that repeat (chords, a sweep) or do not
// (noise). For the seam tests and the tempo change's benchmark.
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "audio_pipeline.h"
#include "plat_audio_out.h"
#include "sim_card.h"

// The simulated sound card that also keeps what it played: the first channel of each block (0
// for silence), when each block began and how many samples it wanted and did not get.
struct HearingCard : SimCard {
    bool record = false;
    int64_t missing = 0;
    std::vector<int16_t> heard;
    std::vector<int64_t> blockStartUs;

    using SimCard::SimCard;
    void call()
    {
        if (!plays())
            return;
        const size_t want = (size_t)AUDIO_BLOCK_SAMPLES * (size_t)channels;
        const size_t got = std::min(want, ring.size());
        missing += (int64_t)((want - got) / (size_t)channels);
        if (record) {
            blockStartUs.push_back(now);
            for (size_t i = 0; i < want; i += (size_t)channels)
                heard.push_back(i < got ? ring[i] : 0);
        }
        ring.erase(ring.begin(), ring.begin() + (long)got);
    }
    int64_t heardAtUs(size_t i) const
    {
        return blockStartUs[i / AUDIO_BLOCK_SAMPLES] + (int64_t)(i % AUDIO_BLOCK_SAMPLES) * 1000000 / rate;
    }
};

#define SEAM_LEVELS 16                     // onset k peaks at SEAM_LEVEL_LOW + SEAM_LEVEL_STEP * (k % 16)
#define SEAM_LEVEL_LOW 10000
#define SEAM_LEVEL_STEP 900

enum SeamSound {
    SEAM_CLICKS,
    SEAM_CLICKS_CHORDS,
    SEAM_CLICKS_CHIRP,
    SEAM_SYLLABLES,
    SEAM_NOISE,
    SEAM_BED,                              // the NoiseBed alone
    SEAM_CLICKS_BED,                       // clicks over the NoiseBed
    SEAM_TONE_MARKS,                       // a tone, louder for its first SEAM_MARK_MS each second
};

// A room as a camera's microphone hears it: steady noise, white or pink-ish (more of it low
// down, as a fan's or traffic's), its RMS dbfs (of 32767), and a 50 Hz hum as loud as the noise.
struct NoiseBed {
    bool pink;
    int dbfs;
    bool hum;
};

#define SEAM_TONE_HZ 1000
#define SEAM_TONE_PEAK 8000
#define SEAM_MARK_PEAK 24000
#define SEAM_MARK_MS 20
#define SEAM_MARK_LOUD ((SEAM_TONE_PEAK + SEAM_MARK_PEAK) / 2)   // a mark's samples rise above this

// A stream (one channel; every channel plays the same) and where each onset begins.
struct SeamStream {
    std::vector<int16_t> pcm;
    std::vector<int64_t> onsets;           // first sample of each
    int spanSamples = 0;                   // an onset's length: a click, a consonant
};

// The bed added to v: noise near Gaussian (four uniform draws summed), for pink-ish through
// three first-order low-passes (poles at about 3, 50 and 700 Hz at 8 kHz) beside the white, scaled
// to its level over the whole stream; the hum a sine of the same RMS.
inline void seam_bed(std::vector<double>& v, int rate, const NoiseBed& bed)
{
    uint32_t seed = 77;
    std::vector<double> x(v.size());
    double b0 = 0, b1 = 0, b2 = 0, energy = 0;
    for (size_t i = 0; i < x.size(); i++) {
        double w = 0;
        for (int k = 0; k < 4; k++) {
            seed = seed * 1103515245 + 12345;
            w += (double)(seed >> 8) / (1 << 23) - 1.0;
        }
        if (bed.pink) {
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            w = b0 + b1 + b2 + w * 0.1848;
        }
        x[i] = w;
        energy += w * w;
    }
    const double rms = 32767 * pow(10.0, bed.dbfs / 20.0);
    const double scale = energy > 0 ? rms / sqrt(energy / (double)x.size()) : 0;
    for (size_t i = 0; i < x.size(); i++)
        v[i] += x[i] * scale + (bed.hum ? rms * M_SQRT2 * sin(2 * M_PI * 50 * (double)i / rate) : 0);
}

// Beds at most 1500 loud, onsets from 10000: a triad that changes every half second (tuned
// 4:5:6, so that it repeats within the longest lag), a sweep from 150 to 900 Hz and back each
// 1.5 s, noise, or a NoiseBed. A click: 3 ms of a 1.5 kHz ring dying away, loudest at its first
// sample, every 90 to 140 ms. A syllable: a consonant of 12 ms of noise, loudest at its first
// sample, then a vowel at 130 to 170 Hz (three harmonics, at most 2700 loud) for 140 ms, the
// last 40 dying away, then 60 to 140 ms of silence. A tone with marks: its onsets are where
// each mark first rises above the tone.
inline SeamStream seam_stream(SeamSound sound, int rate, int seconds, const NoiseBed& bed = NoiseBed{false, -50, false})
{
    SeamStream s;
    const int64_t n = (int64_t)rate * seconds;
    std::vector<double> v((size_t)n, 0.0);
    uint32_t seed = 2024;
    auto draw = [&seed](int lo, int hi) {
        seed = seed * 1103515245 + 12345;
        return lo + (int)((seed >> 8) % (uint32_t)(hi - lo + 1));
    };
    static const double roots[] = {330, 352, 396};
    double phase = 0;
    for (int64_t i = 0; i < n; i++) {
        const double t = (double)i / rate;
        if (sound == SEAM_CLICKS_CHORDS) {
            const double f = roots[(i / (rate / 2)) % 3];
            for (double h : {1.0, 1.25, 1.5})
                v[(size_t)i] += 500 * sin(2 * M_PI * f * h * t);
        } else if (sound == SEAM_CLICKS_CHIRP) {
            const double x = fmod(t, 1.5) / 1.5;
            phase += 2 * M_PI * (150 + 750 * (x < 0.5 ? 2 * x : 2 - 2 * x)) / rate;
            v[(size_t)i] = 1500 * sin(phase);
        } else if (sound == SEAM_NOISE) {
            v[(size_t)i] = draw(-1500, 1500);
        } else if (sound == SEAM_TONE_MARKS) {
            const int64_t k = i % rate;
            const double peak = k < (int64_t)rate * SEAM_MARK_MS / 1000 ? SEAM_MARK_PEAK : SEAM_TONE_PEAK;
            v[(size_t)i] = peak * sin(2 * M_PI * SEAM_TONE_HZ * (double)k / rate);
            if (fabs(v[(size_t)i]) > SEAM_MARK_LOUD && (s.onsets.empty() || i - s.onsets.back() > rate / 2))
                s.onsets.push_back(i);
        }
    }
    if (sound == SEAM_BED || sound == SEAM_CLICKS_BED)
        seam_bed(v, rate, bed);
    const bool syllables = sound == SEAM_SYLLABLES;
    s.spanSamples = rate * (syllables ? 12 : 3) / 1000;
    int64_t at = rate / 2;
    const bool onsets = sound != SEAM_NOISE && sound != SEAM_BED && sound != SEAM_TONE_MARKS;
    for (int k = 0; onsets && at + rate / 4 < n; k++) {
        s.onsets.push_back(at);
        const double level = SEAM_LEVEL_LOW + SEAM_LEVEL_STEP * (k % SEAM_LEVELS);
        for (int i = 0; i < s.spanSamples; i++) {
            const double t = (double)i / rate;
            double x;
            if (syllables)
                x = i == 0 ? 1.0 : (draw(-1000, 1000) / 1000.0) * (1.0 - 0.3 * i / s.spanSamples);
            else
                x = exp(-t / 0.0006) * cos(2 * M_PI * 1500 * t);
            v[(size_t)(at + i)] += level * x;
        }
        if (syllables) {
            const double f0 = draw(130, 170);
            const int vowel = rate * 140 / 1000, tail = rate * 40 / 1000;
            for (int i = 0; i < vowel; i++) {
                const double t = (double)i / rate;
                const double env = i < vowel - tail ? 1.0 : (double)(vowel - i) / tail;
                v[(size_t)(at + s.spanSamples + i)] +=
                    env * 1500 * (sin(2 * M_PI * f0 * t) + 0.5 * sin(4 * M_PI * f0 * t) + 0.3 * sin(6 * M_PI * f0 * t));
            }
            at += s.spanSamples + vowel + rate * draw(60, 140) / 1000;
        } else {
            at += rate * draw(90, 140) / 1000;
        }
    }
    s.pcm.resize((size_t)n);
    for (size_t i = 0; i < s.pcm.size(); i++)
        s.pcm[i] = (int16_t)lrint(std::max(-32767.0, std::min(32767.0, v[i])));
    return s;
}

// Plays seconds of the stream (every channel the same) through the pipeline to the card on the
// simulated clock: frames of frameSamples, the one sent at sentUs arriving when arrival says
// (in order), and the audio thread's rounds while the card wants sound. tick is told the time
// after each event. With spentS, the time the pipeline's own calls took is added to it.
inline void seam_play(CAudioPipeline& p, HearingCard& card, int64_t& now, const SeamStream& s, int frameSamples,
                      int seconds, const std::function<int64_t(int64_t)>& arrival,
                      const std::function<void(int64_t)>& tick, double* spentS = nullptr)
{
    const int rate = card.rate, channels = card.channels;
    const int64_t frameUs = (int64_t)frameSamples * 1000000 / rate;
    AVFrame* f = s16Frame(frameSamples, channels, rate, 0);
    typedef std::chrono::steady_clock Clock;
    auto timed = [spentS](const std::function<void()>& call) {
        const Clock::time_point t0 = Clock::now();
        call();
        if (spentS)
            *spentS += std::chrono::duration<double>(Clock::now() - t0).count();
    };
    int64_t nextCall = 0, lastArrival = 0, nextFrame = arrival(0);
    size_t frameNo = 0;
    while (now < (int64_t)seconds * 1000000) {
        if (nextCall <= nextFrame || (frameNo + 1) * (size_t)frameSamples > s.pcm.size()) {
            now = nextCall;
            card.call();
            nextCall += card.periodUs;
        } else {
            now = nextFrame;
            av_frame_make_writable(f);
            int16_t* d = (int16_t*)f->data[0];
            for (int i = 0; i < frameSamples; i++)
                for (int ch = 0; ch < channels; ch++)
                    d[i * channels + ch] = s.pcm[frameNo * (size_t)frameSamples + (size_t)i];
            f->pts = (int64_t)frameNo * frameUs;
            timed([&] { p.onAudioFrame(f); });
            frameNo++;
            lastArrival = std::max(lastArrival, arrival((int64_t)frameNo * frameUs));
            nextFrame = lastArrival;
        }
        timed([&] {
            while (p.queued() > 0 && card.waitingUs() <= card.targetUs())
                p.step();
        });
        tick(now);
    }
    av_frame_free(&f);
}
