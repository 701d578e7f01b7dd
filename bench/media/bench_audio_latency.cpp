// Sound latency of the player's audio road at 8 kHz: G.711 packets of 20 ms arrive in real
// time, are decoded, queued and written to SDL's dummy device (which takes 1024 samples per
// 128 ms like a card). A packet's latency is from its arrival until its last sample reaches
// the device: the wait until the write returned, the bytes still before it, and the device's
// own block. Goal: under 300 ms.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "audio_decoder.h"
#include "audio_pipeline.h"
#include "audio_play.h"
#include "rtsp_codec.h"

namespace {

#define RATE 8000
#define PACKET_SAMPLES 160                 // 20 ms
#define PACKETS 150                        // 3 s
#define LATENCY_GOAL_MS 300.0

typedef std::chrono::steady_clock Clock;

struct Probe : CWAudioPlay {
    std::mutex m;
    std::vector<double> latencyMs;
    std::vector<Clock::time_point>* arrivals = nullptr;
    std::atomic<int64_t> pts{-1};

    void playAudio(uint8_t* data, int length) override
    {
        CWAudioPlay::playAudio(data, length);
        const int64_t p = pts.load();
        if (p < 0)
            return;
        const size_t i = (size_t)(p / 20000);
        const double wait = std::chrono::duration<double, std::milli>(Clock::now() - (*arrivals)[i]).count();
        const double ahead = queuedBytes() / 2.0 * 1000.0 / RATE;
        const double device = AUDIO_BLOCK_SAMPLES * 1000.0 / RATE;
        std::lock_guard<std::mutex> lk(m);
        latencyMs.push_back(wait + ahead + device);
    }
};

void BM_AudioLatency8k(benchmark::State& state)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<uint8_t> packet(PACKET_SAMPLES, 0x55);   // µ-law near zero: a quiet tone
    for (auto _ : state) {
        std::vector<Clock::time_point> arrivals(PACKETS);
        CAudioDecoder dec;
        if (!dec.initApp(AUDIO_CODEC_G711U, RATE, 1, 0)) {
            state.SkipWithError("decoder");
            return;
        }
        CAudioPipeline pipe;
        Probe* out = new Probe();
        out->arrivals = &arrivals;
        if (!out->startPlay(RATE, 1)) {
            delete out;
            state.SkipWithError("no SDL dummy device");
            return;
        }
        pipe.setOutput(out);
        pipe.setClockSink([out](int64_t clock, uint32_t) { out->pts = clock; });
        dec.setCallback(CAudioPipeline::frameCallback, &pipe);
        pipe.start(RATE, 1);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < PACKETS; i++) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
            arrivals[i] = Clock::now();
            dec.decode(packet.data(), (int)packet.size(), (int64_t)i * 20000);
        }
        pipe.stop();
        std::vector<double> l;
        {
            std::lock_guard<std::mutex> lk(out->m);
            l = out->latencyMs;
        }
        if (l.empty()) {
            state.SkipWithError("nothing played");
            return;
        }
        std::sort(l.begin(), l.end());
        state.counters["latency_mean_ms"] = std::accumulate(l.begin(), l.end(), 0.0) / l.size();
        state.counters["latency_p95_ms"] = l[l.size() * 95 / 100];
        state.counters["latency_max_ms"] = l.back();
        state.counters["dropped_frames"] = pipe.dropped();
        if (l.back() >= LATENCY_GOAL_MS)
            state.SkipWithError("latency at or over 300 ms");
    }
}
BENCHMARK(BM_AudioLatency8k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
