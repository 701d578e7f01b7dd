// The recorder under a long recording: the receive thread's hand-over never waits for the disk
// (longest push, in µs; the goal is well under 20 ms) and memory stays flat while the files
// grow (RSS growth after a 10 s warm-up, in KiB).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../bench_main.h"
#include "avi_recorder.h"

namespace {

#define BENCH_REC_FPS 30
#define BENCH_REC_FRAME_BYTES 20000          // about 4.8 Mbit/s
#define BENCH_REC_KEY_EVERY 30
#define BENCH_REC_DEFAULT_S 600              // BENCH_RECORD_SECONDS overrides
#define BENCH_REC_WARMUP_S 10

// Annex B H.264 access units: an IDR with its parameter sets, or a non-IDR slice.
std::vector<uint8_t> unit(bool key)
{
    static const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0, 0x47, 0xFE, 0xC8};
    static const uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    std::vector<uint8_t> u;
    if (key) {
        u.insert(u.end(), sps, sps + sizeof(sps));
        u.insert(u.end(), pps, pps + sizeof(pps));
    }
    const uint8_t head[] = {0, 0, 0, 1, (uint8_t)(key ? 0x65 : 0x41)};
    u.insert(u.end(), head, head + sizeof(head));
    u.resize(BENCH_REC_FRAME_BYTES, 0x5A);
    return u;
}

void BM_LongRecording(benchmark::State& state)
{
    const char* env = getenv("BENCH_RECORD_SECONDS");
    long seconds = env ? strtol(env, nullptr, 10) : BENCH_REC_DEFAULT_S;
    if (seconds <= BENCH_REC_WARMUP_S)
        seconds = BENCH_REC_WARMUP_S + 1;
    char dir[] = "/tmp/marlune-bench-rec-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::vector<uint8_t> key = unit(true), inter = unit(false);
    for (auto _ : state) {
        CAviRecorder rec;
        AviRecordStream st;
        st.fourcc = AVI_FOURCC_H264;
        AviRecordLimits lim;
        lim.maxBytes = 256LL * 1024 * 1024;   // a few roll-overs along the way
        if (!rec.start(dir, "bench", st, lim, nullptr)) {
            state.SkipWithError("recording did not start");
            return;
        }
        long rssAfterWarmup = 0;
        int64_t worstPushUs = 0;
        const long frames = seconds * BENCH_REC_FPS;
        auto next = std::chrono::steady_clock::now();
        for (long i = 0; i < frames; i++) {
            const std::vector<uint8_t>& u = i % BENCH_REC_KEY_EVERY == 0 ? key : inter;
            auto t0 = std::chrono::steady_clock::now();
            rec.pushVideo(u.data(), (int)u.size(), (uint32_t)(i * 3000), 0);
            int64_t us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
            if (us > worstPushUs)
                worstPushUs = us;
            if (i == BENCH_REC_FPS * BENCH_REC_WARMUP_S)
                rssAfterWarmup = bench::resident_kb();
            next += std::chrono::microseconds(1000000 / BENCH_REC_FPS);
            std::this_thread::sleep_until(next);   // the camera's pace
        }
        const long rssEnd = bench::resident_kb();
        rec.stop();
        state.counters["worst_push_us"] = (double)worstPushUs;
        state.counters["rss_growth_kb"] = (double)(rssEnd - rssAfterWarmup);
        state.counters["files"] = (double)rec.files().size();
        for (auto& f : rec.files())
            unlink(f.c_str());
    }
    rmdir(dir);
}
BENCHMARK(BM_LongRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
