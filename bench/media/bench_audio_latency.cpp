// Sound latency of the player's audio road at 8 kHz: G.711 packets of 20 ms arrive in real
// time, are decoded, queued and written to SDL's dummy device (which takes 1024 samples per
// 128 ms like a card). A packet's latency is from its arrival until it is heard, as the audio
// clock tells: the stream time heard at each of its ticks. Goal: under 300 ms.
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

// Milliseconds of the clock the arrivals are stamped with.
uint32_t steady_ms()
{
    return (uint32_t)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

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
        CWAudioPlay* out = new CWAudioPlay();
        if (!out->startPlay(RATE, 1)) {
            delete out;
            state.SkipWithError("no SDL dummy device");
            return;
        }
        pipe.setOutput(out);
        // The sound at clock is heard at tick: the packet it lies in came so long before that,
        // less how far into the packet it lies.
        std::mutex m;
        std::vector<double> latencies;
        std::atomic<int> arrived{0};
        pipe.setClock(steady_ms);
        pipe.setClockSink([&](int64_t clock, uint32_t tickMs) {
            const int64_t i = clock / (PACKET_SAMPLES * 1000000 / RATE);
            if (clock < 0 || i >= arrived.load())
                return;
            const double into = (clock - i * (PACKET_SAMPLES * 1000000 / RATE)) / 1000.0;
            const int64_t came = std::chrono::duration_cast<std::chrono::microseconds>(
                                     arrivals[(size_t)i].time_since_epoch())
                                     .count();
            const double sinceMs = (int32_t)(tickMs - (uint32_t)(came / 1000)) - (came % 1000) / 1000.0;
            std::lock_guard<std::mutex> lk(m);
            latencies.push_back(sinceMs - into);
        });
        dec.setCallback(CAudioPipeline::frameCallback, &pipe);
        pipe.start(RATE, 1);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < PACKETS; i++) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
            arrivals[i] = Clock::now();
            arrived = i + 1;
            dec.decode(packet.data(), (int)packet.size(), (int64_t)i * 20000);
        }
        pipe.stop();
        std::vector<double> l;
        {
            std::lock_guard<std::mutex> lk(m);
            l = latencies;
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
