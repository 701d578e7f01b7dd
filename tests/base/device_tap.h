#pragma once
// What the sound device played and when, from the output's own stamps: each block the device
// takes with the steady clock of its call (SDL's disk driver writes the block to its file
// right after the call and sleeps a block's time, so a block is heard, as a card would play
// it, from that moment, one sample after the other). Stamped on the device's thread as it
// happens, the times do not depend on when a test thread gets to look.
#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "plat_audio_out.h"

inline int64_t steady_now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Installed as the output's tap for its lifetime: one at a time in the process.
class DeviceTap {
public:
    explicit DeviceTap(int channels) : m_channels(channels) { plat_audio_out_set_tap(&DeviceTap::told, this); }
    ~DeviceTap() { plat_audio_out_set_tap(nullptr, nullptr); }
    DeviceTap(const DeviceTap&) = delete;
    DeviceTap& operator=(const DeviceTap&) = delete;

    // The first channel of all that was played, and where each block begins in it and when
    // its call came.
    void copy(std::vector<int16_t>& pcm, std::vector<std::pair<size_t, int64_t>>& blocks)
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        pcm = m_pcm;
        blocks = m_blocks;
    }

private:
    static void told(void* user, const uint8_t* data, int len, int64_t calledUs)
    {
        DeviceTap* t = (DeviceTap*)user;
        const int16_t* s = (const int16_t*)data;
        const size_t samples = (size_t)len / 2 / (size_t)t->m_channels;
        std::lock_guard<std::mutex> lk(t->m_mutex);
        t->m_blocks.emplace_back(t->m_pcm.size(), calledUs);
        for (size_t i = 0; i < samples; i++)
            t->m_pcm.push_back(s[i * (size_t)t->m_channels]);
    }

    int m_channels;
    std::mutex m_mutex;
    std::vector<int16_t> m_pcm;
    std::vector<std::pair<size_t, int64_t>> m_blocks;
};

// When the sample at index was heard: its block's call and its place in the block.
inline int64_t heard_at(const std::vector<std::pair<size_t, int64_t>>& blocks, size_t index, int rate)
{
    auto it = std::upper_bound(blocks.begin(), blocks.end(), std::make_pair(index, INT64_MAX));
    if (it == blocks.begin())
        return -1;
    --it;
    return it->second + (int64_t)(index - it->first) * 1000000 / rate;
}

// Spans (steady us) in which the device called later after the one before than its mean
// period by more than thresholdUs: the machine held its thread back, so what was heard then
// does not show the output's pace.
inline std::vector<std::pair<int64_t, int64_t>> late_calls(const std::vector<std::pair<size_t, int64_t>>& blocks,
                                                           int64_t thresholdUs)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    if (blocks.size() < 2)
        return out;
    const double period = (double)(blocks.back().second - blocks.front().second) / (double)(blocks.size() - 1);
    for (size_t i = 1; i < blocks.size(); i++)
        if ((double)(blocks[i].second - blocks[i - 1].second) - period > (double)thresholdUs)
            out.emplace_back(blocks[i - 1].second, blocks[i].second);
    return out;
}

// Where a marker begins in one channel of interleaved S16: the first sample at or above
// threshold after at least quietSamples below it (and at most maxQuiet, when the marker is a
// gap of known length in a tone: a longer silence is something else).
inline std::vector<size_t> marker_onsets(const std::vector<int16_t>& pcm, int channels, int16_t threshold,
                                         size_t quietSamples, size_t maxQuiet = SIZE_MAX)
{
    std::vector<size_t> out;
    size_t quiet = 0;
    for (size_t i = 0; i * (size_t)channels < pcm.size(); i++) {
        const int v = pcm[i * (size_t)channels];
        if (v >= threshold || v <= -threshold) {
            if (quiet >= quietSamples && quiet <= maxQuiet)
                out.push_back(i);
            quiet = 0;
        } else {
            quiet++;
        }
    }
    return out;
}

// Spans (steady us) in which a frame came later after the one before it than the samples
// between them last, by more than thresholdUs: the sender or the machine held the stream back.
// frames: (first sample, arrival us) in order; rate: samples a second as the stream comes.
inline std::vector<std::pair<int64_t, int64_t>> late_arrivals(const std::vector<std::pair<int64_t, int64_t>>& frames,
                                                              double rate, int64_t thresholdUs)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    for (size_t i = 1; i < frames.size(); i++) {
        const double due = (double)(frames[i].first - frames[i - 1].first) * 1e6 / rate;
        if ((double)(frames[i].second - frames[i - 1].second) - due > (double)thresholdUs)
            out.emplace_back(frames[i - 1].second, frames[i].second);
    }
    return out;
}

// Whether t lies in one of the spans, widened by before and after (us).
inline bool within_spans(const std::vector<std::pair<int64_t, int64_t>>& spans, int64_t t, int64_t before,
                         int64_t after)
{
    for (const auto& s : spans)
        if (t >= s.first - before && t <= s.second + after)
            return true;
    return false;
}
