// The tempo change beside the resampler it replaced, and the audio pipeline's CPU a stream.
//
// BM_TempoChange: frames of AAC 48 kHz stereo (1024 samples) and of G.711 (160 at 8 kHz mono)
// played 6 % faster (the latency held for a stalling sender let down) and 2 % slower (a card
// whose clock runs fast), through CAudioPipeline::stretch and through the linear interpolation
// that played them before (the peer, below), each output handed to a device that drops it.
// Sounds: syllables, clicks over chords, and noise (uniform, and a room's: pink-ish with a hum
// under it), where nothing repeats and the search must also tell it is noise before it seams.
// Both take turns over the same frames in one run; thread CPU time.
// Goal: the tempo change costs no more than the resampler.
//
// BM_AudioPipelineCpu: a stream of AAC 48 kHz stereo through the whole pipeline (frames
// queued, timed and written on the audio thread's rounds) to a card on a simulated clock, from
// a steady sender (nothing owed) and from one that sends in bursts (the latency held for them
// steered by the tempo change): its time a second of sound, as a share of a core.
//
//   build-rel/bench/bench_media --benchmark_filter='TempoChange|AudioPipelineCpu'
#include <benchmark/benchmark.h>

#include <math.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../tests/media/audio_seam_sound.h"
#include "audio_pipeline.h"

namespace {

// How the tempo was changed before: linear interpolation between the samples of the frame, the
// one before it included, read step input samples apart, per frame.
struct LinearResampler {
    double pos = 1.0;
    int prevChannels = 0;
    int16_t prev[8] = {};
    std::vector<int16_t> out;

    void run(const int16_t* in, int samples, int channels, double step)
    {
        out.clear();
        if (prevChannels != channels) {
            prevChannels = channels;
            pos = 1.0;
        }
        double p = pos;
        if (step == 1.0)
            p = floor(p + 0.5);
        while (p < samples) {
            const int i = (int)p;
            const double frac = p - i;
            for (int c = 0; c < channels; c++) {
                const int a = i == 0 ? prev[c] : in[(i - 1) * channels + c];
                const int b = in[i * channels + c];
                out.push_back((int16_t)lrint(a + (b - a) * frac));
            }
            p += step;
        }
        pos = p - samples;
        for (int c = 0; c < channels; c++)
            prev[c] = in[(samples - 1) * channels + c];
    }
};

// A device that takes everything and keeps nothing.
struct NullOutput : CAudioPlay {
    int64_t bytes = 0;
    void playAudio(uint8_t* data, int length) override
    {
        (void)data;
        bytes += length;
    }
};

double threadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec / 1e9;
}

#define TEMPO_SECONDS 10                   // of each sound
#define TEMPO_GOAL 1.0                     // the tempo change's CPU at most this x the resampler's

struct TempoCase {
    const char* name;
    int rate, channels, frameSamples;
    SeamSound sound;
    double step;
    NoiseBed bed;
};

const NoiseBed roomNoise{true, -50, true};

const TempoCase tempoCases[] = {
    {"AAC 48k stereo, syllables, 6 % faster", 48000, 2, 1024, SEAM_SYLLABLES, 1.06, {}},
    {"AAC 48k stereo, clicks over chords, 6 % faster", 48000, 2, 1024, SEAM_CLICKS_CHORDS, 1.06, {}},
    {"AAC 48k stereo, noise, 6 % faster", 48000, 2, 1024, SEAM_NOISE, 1.06, {}},
    {"AAC 48k stereo, pink noise and hum -50 dBFS, 6 % faster", 48000, 2, 1024, SEAM_BED, 1.06, roomNoise},
    {"AAC 48k stereo, pink noise and hum -50 dBFS, 2 % slower", 48000, 2, 1024, SEAM_BED, 1 / 1.02, roomNoise},
    {"AAC 48k stereo, syllables, 2 % slower", 48000, 2, 1024, SEAM_SYLLABLES, 1 / 1.02, {}},
    {"G.711, syllables, 6 % faster", 8000, 1, 160, SEAM_SYLLABLES, 1.06, {}},
    {"G.711, noise, 6 % faster", 8000, 1, 160, SEAM_NOISE, 1.06, {}},
    {"G.711, white noise -50 dBFS, 6 % faster", 8000, 1, 160, SEAM_BED, 1.06, {false, -50, false}},
    {"G.711, pink noise and hum -50 dBFS, 2 % slower", 8000, 1, 160, SEAM_BED, 1 / 1.02, roomNoise},
    {"G.711, clicks over chords, 2 % slower", 8000, 1, 160, SEAM_CLICKS_CHORDS, 1 / 1.02, {}},
};

void BM_TempoChange(benchmark::State& state)
{
    const TempoCase& c = tempoCases[state.range(0)];
    state.SetLabel(c.name);
    const SeamStream s = seam_stream(c.sound, c.rate, TEMPO_SECONDS, c.bed);
    std::vector<int16_t> pcm(s.pcm.size() * (size_t)c.channels);
    for (size_t i = 0; i < s.pcm.size(); i++)
        for (int ch = 0; ch < c.channels; ch++)
            pcm[i * (size_t)c.channels + (size_t)ch] = s.pcm[i];
    const int frames = (int)(s.pcm.size() / (size_t)c.frameSamples);
    double stretchS = 0, resampleS = 0;
    int64_t stretchOut = 0, resampleOut = 0;
    for (auto _ : state) {
        CAudioPipeline p;
        NullOutput* out = new NullOutput();
        p.setOutput(out);
        LinearResampler peer;
        NullOutput peerOut;
        double t0 = threadSeconds();
        for (int f = 0; f < frames; f++) {
            peer.run(&pcm[(size_t)f * (size_t)c.frameSamples * (size_t)c.channels], c.frameSamples, c.channels, c.step);
            peerOut.playAudio((uint8_t*)peer.out.data(), (int)(peer.out.size() * 2));
        }
        double t1 = threadSeconds();
        for (int f = 0; f < frames; f++)
            p.stretch(&pcm[(size_t)f * (size_t)c.frameSamples * (size_t)c.channels], c.frameSamples, c.channels, c.rate,
                      c.step);
        double t2 = threadSeconds();
        resampleS += t1 - t0;
        stretchS += t2 - t1;
        resampleOut = peerOut.bytes;
        stretchOut = out->bytes;
    }
    const double n = (double)state.iterations() * frames;
    state.counters["stretch_ns_frame"] = stretchS * 1e9 / n;
    state.counters["resampler_ns_frame"] = resampleS * 1e9 / n;
    state.counters["x_resampler"] = resampleS > 0 ? stretchS / resampleS : 0;
    // Both must have played the sound at the tempo asked, give or take the seams still owed.
    state.counters["stretch_tempo"] = (double)pcm.size() * 2 / (double)stretchOut;
    state.counters["resampler_tempo"] = (double)pcm.size() * 2 / (double)resampleOut;
    if (stretchS > resampleS * TEMPO_GOAL) {
        char why[160];
        snprintf(why, sizeof(why), "the tempo change costs %.0f ns a frame, %.2f x the resampler it replaced",
                 stretchS * 1e9 / n, stretchS / resampleS);
        state.SkipWithError(why);
    }
}
BENCHMARK(BM_TempoChange)->DenseRange(0, (int)(sizeof(tempoCases) / sizeof(tempoCases[0])) - 1)->MinTime(0.5);

#define PIPE_RATE 48000
#define PIPE_CHANNELS 2
#define PIPE_FRAME 1024
#define PIPE_SECONDS 60
#define PIPE_BURST_US 250000

// The pipeline's own time for a minute of sound: decoded frames handed over and the audio
// thread's rounds, timed alone (the simulated card and sender are not counted).
void BM_AudioPipelineCpu(benchmark::State& state)
{
    const bool bursts = state.range(0) != 0;
    state.SetLabel(bursts ? "AAC 48k stereo, a sender that bursts every 250 ms" : "AAC 48k stereo, steady");
    const SeamStream s = seam_stream(SEAM_SYLLABLES, PIPE_RATE, PIPE_SECONDS);
    // A bursting sender holds its packets and lets them go at the end of each 250 ms.
    auto arrival = [bursts](int64_t sentUs) {
        return bursts ? (sentUs / PIPE_BURST_US + 1) * PIPE_BURST_US : sentUs;
    };
    double spent = 0;
    int64_t corrected = 0;
    for (auto _ : state) {
        int64_t now = 0;
        CAudioPipeline p;
        p.setFormat(PIPE_RATE, PIPE_CHANNELS);
        p.setClockUs([&] { return now; });
        HearingCard* card = new HearingCard(now, PIPE_RATE, PIPE_CHANNELS, 0);
        p.setOutput(card);
        seam_play(p, *card, now, s, PIPE_FRAME, PIPE_SECONDS, arrival, [](int64_t) {}, &spent);
        corrected += p.correctedSamples();
    }
    const double sound = (double)state.iterations() * PIPE_SECONDS;
    state.counters["cpu_core_a_stream"] = spent / sound;
    state.counters["us_a_second"] = spent * 1e6 / sound;
    state.counters["corrected_ms_a_minute"] = (double)corrected * 1000 / PIPE_RATE / (double)state.iterations();
}
BENCHMARK(BM_AudioPipelineCpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
