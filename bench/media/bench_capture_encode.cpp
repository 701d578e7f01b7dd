// CPU of talk-back's sound side: the capture thread reads 48 kHz stereo float from SDL's disk
// driver (a 1 kHz tone file, delivered in real time like a microphone), resamples it and encodes
// it for the backchannel. Its share of one core is the capture thread's own CPU time over the
// wall time, taken in the encoder's callback, which runs on that thread. Goal: under 2 %.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "audio_capture.h"
#include "rtsp_codec.h"

namespace {

#define CAPTURE_SECONDS 5
#define CPU_GOAL_PERCENT 2.0

struct Meter {
    std::mutex m;
    std::condition_variable cv;
    bool started = false, done = false;
    double cpu0 = 0, cpu1 = 0;             // capture thread CPU s at the first and last frame
    long sleeps0 = 0, sleeps1 = 0;         // its voluntary context switches then: its sleeps
    std::chrono::steady_clock::time_point t0, t1;
    long frames = 0, bytes = 0;
};

double threadCpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

long threadSleeps()
{
    rusage ru;
    return getrusage(RUSAGE_THREAD, &ru) == 0 ? ru.ru_nvcsw : 0;
}

// The thread's CPU clock and the waiting thread's wake are system calls: made at the first and
// the last frame only, so the meter adds next to nothing to what it measures.
void onFrame(uint8_t*, int len, int, void* user)
{
    Meter* m = (Meter*)user;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lk(m->m);
    if (m->done)
        return;
    if (!m->started) {
        m->started = true;
        m->t0 = now;
        m->cpu0 = threadCpu();
        m->sleeps0 = threadSleeps();
        return;
    }
    m->frames++;
    m->bytes += len;
    if (now - m->t0 < std::chrono::seconds(CAPTURE_SECONDS))
        return;
    m->t1 = now;
    m->cpu1 = threadCpu();
    m->sleeps1 = threadSleeps();
    m->done = true;
    m->cv.notify_all();
}

std::string toneFile()
{
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/bench_capture_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0)
            return path;
        close(fd);
        path = tmpl;
        std::string cmd = "sox -n -r 48000 -c 2 -e floating-point -b 32 -t raw " + path +
                          " synth 60 sine 1000 vol 0.5 2>/dev/null";
        if (system(cmd.c_str()) != 0)
            path.clear();
    }
    return path;
}

void BM_CaptureEncodeCpu(benchmark::State& state, int codec, int rate, int channels)
{
    const std::string tone = toneFile();
    if (tone.empty()) {
        state.SkipWithError("sox could not make the tone");
        return;
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", tone.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    for (auto _ : state) {
        Meter meter;
        CAudioCapture* cap = CWAudioCapture::getInstance(0);
        if (cap == nullptr) {
            state.SkipWithError("no capture instance");
            return;
        }
        cap->addCallback(onFrame, &meter);
        if (!cap->initCapture(codec, rate, channels, 0) || !cap->startCapture()) {
            cap->delCallback(onFrame, &meter);
            cap->freeInstance(0);
            state.SkipWithError("capture did not start (SDL disk driver)");
            return;
        }
        {
            std::unique_lock<std::mutex> lk(meter.m);
            meter.cv.wait_for(lk, std::chrono::seconds(CAPTURE_SECONDS * 3), [&] { return meter.done; });
        }
        cap->delCallback(onFrame, &meter);
        cap->freeInstance(0);
        std::lock_guard<std::mutex> lk(meter.m);
        double wall = std::chrono::duration<double>(meter.t1 - meter.t0).count();
        if (!meter.done || meter.frames == 0 || wall <= 0) {
            state.SkipWithError("the capture did not encode 5 s of sound within 15 s");
            return;
        }
        double share = (meter.cpu1 - meter.cpu0) / wall * 100.0;
        state.counters["cpu_percent_of_core"] = share;
        state.counters["frames"] = (double)meter.frames;
        state.counters["kbit_per_s"] = meter.bytes * 8 / wall / 1000.0;
        state.counters["sleeps_per_s"] = (double)(meter.sleeps1 - meter.sleeps0) / wall;
        if (share >= CPU_GOAL_PERCENT) {
            // Counters of a failed run are not shown: the measure goes into the message.
            static std::string why;
            why = "capture and encode took " + std::to_string(share) + " % of a core, goal under 2 % (" +
                  std::to_string((meter.sleeps1 - meter.sleeps0) / wall) + " sleeps/s)";
            state.SkipWithError(why.c_str());
        }
    }
}

BENCHMARK_CAPTURE(BM_CaptureEncodeCpu, pcmu_8k, (int)AUDIO_CODEC_G711U, 8000, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_CaptureEncodeCpu, g726_8k, (int)AUDIO_CODEC_G726, 8000, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_CaptureEncodeCpu, aac_8k, (int)AUDIO_CODEC_AAC, 8000, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_CaptureEncodeCpu, g722_16k, (int)AUDIO_CODEC_G722, 16000, 1)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_CaptureEncodeCpu, opus_48k, (int)AUDIO_CODEC_OPUS, 48000, 2)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
