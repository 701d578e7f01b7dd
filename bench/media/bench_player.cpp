// One 1080p30 H.264 stream at 4 Mbit/s from GStreamer's RTSP server: the player's receive +
// decode + convert + null render CPU side by side with ffmpeg reading the same URL into its null
// muxer, over the same seconds, and the receive -> present latency of each picture.
// Cold start: a fresh server per run (H.264 and H.265, 360p and 1080p at 30 fps), so the player
// meets the encoder's and its own decoder's start; latency and queue depth after the first second.
// Video against audio: each picture's distance from the audio clock as it is drawn.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "../../tests/rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "sys_buf.h"
#include "sys_log.h"
#include "sys_os.h"
#include "video_render.h"

namespace {

const int kRunSeconds = 12;
const int kWarmupMs = 2000;

double rusageSeconds(const rusage& r)
{
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Matches each picture's draw with the moment its access unit went to the decoder.
struct LatencyLog {
    std::mutex m;
    std::map<int64_t, int64_t> arrived;   // picture time -> wall µs
    std::vector<int64_t> latencies;
    bool recording = false;
    int64_t firstDrawn = 0;   // wall µs of the first picture presented

    void unit(int64_t pts)
    {
        std::lock_guard<std::mutex> lk(m);
        arrived.emplace(pts, nowUs());
    }
    void drawn(int64_t pts)
    {
        int64_t t = nowUs();
        std::lock_guard<std::mutex> lk(m);
        auto it = arrived.find(pts);
        if (it == arrived.end())
            return;
        if (firstDrawn == 0)
            firstDrawn = t;
        if (recording)
            latencies.push_back(t - it->second);
        arrived.erase(arrived.begin(), std::next(it));
    }
};

class TimingRender : public CNullVideoRender {
public:
    explicit TimingRender(LatencyLog* log) : m_log(log) {}
    bool render(AVFrame* frame, int mode) override
    {
        bool ok = CNullVideoRender::render(frame, mode);
        m_log->drawn(frame->pts);
        return ok;
    }

private:
    LatencyLog* m_log;
};

double percentile(std::vector<int64_t> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return (double)v[std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5))];
}

pid_t startFfmpeg(const std::string& url)
{
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string t = std::to_string(kRunSeconds + 5);
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-rtsp_transport", "tcp", "-i", url.c_str(), "-t", t.c_str(),
               "-f", "null", "-", (char*)nullptr);
        _exit(127);
    }
    return pid;
}

// ffmpeg's CPU so far, read from /proc since it is still running.
double childCpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Plays url over TCP with every picture's latency kept in lat; false when it did not start.
bool playTimed(CRtspPlayer& p, LatencyLog& lat, const std::string& url)
{
    p.setRtpOverUdp(false);
    p.setUnitHook([&lat](int64_t pts) { lat.unit(pts); });
    p.setRenderFactory([&lat](uintptr_t, int w, int h) -> CVideoRender* {
        TimingRender* r = new TimingRender(&lat);
        r->init(0, w, h, 2);
        return r;
    });
    return p.open(QString::fromStdString(url), 0) && p.play();
}

void BM_PlayerVsFfmpeg1080p30(benchmark::State& state)
{
    GstRtspServer server({"--stream", "hd=h264hd"});
    if (server.port() == 0) {
        state.SkipWithError("GStreamer's RTSP server did not start");
        return;
    }
    std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/hd";
    for (auto _ : state) {
        LatencyLog lat;
        CRtspPlayer p;
        if (!playTimed(p, lat, url)) {
            state.SkipWithError("play failed");
            return;
        }
        // One client at a time through the shared media's start.
        for (int i = 0; i < 500 && p.framesReceived() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid_t ff = startFfmpeg(url);
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmupMs));

        rusage r0;
        getrusage(RUSAGE_SELF, &r0);
        double ff0 = childCpuSeconds(ff);
        uint32_t dec0 = p.framesDecoded();
        {
            std::lock_guard<std::mutex> lk(lat.m);
            lat.recording = true;
        }
        int64_t t0 = nowUs();
        std::this_thread::sleep_for(std::chrono::seconds(kRunSeconds - 2));
        double wall = (nowUs() - t0) / 1e6;
        rusage r1;
        getrusage(RUSAGE_SELF, &r1);
        double ff1 = childCpuSeconds(ff);
        uint32_t dec1 = p.framesDecoded();
        state.counters["playing"] = p.isPlaying();
        state.counters["received"] = p.framesReceived();
        p.close();
        kill(ff, SIGTERM);
        waitpid(ff, nullptr, 0);

        double ours = (rusageSeconds(r1) - rusageSeconds(r0)) / wall;
        double theirs = (ff1 - ff0) / wall;
        std::vector<int64_t> l;
        {
            std::lock_guard<std::mutex> lk(lat.m);
            l = lat.latencies;
        }
        state.counters["player_cpu_core"] = ours;
        state.counters["ffmpeg_cpu_core"] = theirs;
        state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
        state.counters["streams_per_core"] = ours > 0 ? 1.0 / ours : 0;
        double fps = (dec1 - dec0) / wall;
        state.counters["decoded_fps"] = fps;
        // The latency goal: one frame interval plus the decode time, taken at its upper bound,
        // the player's CPU per picture.
        if (fps > 0)
            state.counters["lat_budget_ms"] = 1000.0 / fps + ours * 1000.0 / fps;
        state.counters["lat_median_ms"] = percentile(l, 0.5) / 1000.0;
        state.counters["lat_p99_ms"] = percentile(l, 0.99) / 1000.0;
        state.counters["lat_samples"] = (double)l.size();
    }
}
BENCHMARK(BM_PlayerVsFfmpeg1080p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

struct ColdMode {
    const char* name;
    const char* kind;   // mount kind of tests/rtsp/gst_rtsp_server.py
};

const ColdMode kColdModes[] = {
    {"h264_360p", "h264p360"},
    {"h264_1080p", "h264hd"},
    {"h265_360p", "h265p360"},
    {"h265_1080p", "h265hd"},
};
const int kColdRuns = 3;
const int kColdSettleMs = 1000;     // from the first picture; the backlog must be gone by then
const int kColdMeasureMs = 5000;
const int kColdFirstPictureMs = 15000;

void BM_PlayerColdStart(benchmark::State& state, const ColdMode& mode)
{
    std::vector<int64_t> all;
    int queueMax = 0;
    double queueSum = 0, cpuSeconds = 0, wallSeconds = 0;
    int queueSamples = 0;
    uint32_t decodedFrames = 0;
    for (auto _ : state) {
        for (int run = 0; run < kColdRuns; run++) {
            GstRtspServer server({"--stream", std::string("cam=") + mode.kind});
            if (server.port() == 0) {
                state.SkipWithError("GStreamer's RTSP server did not start");
                return;
            }
            std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/cam";
            LatencyLog lat;
            CRtspPlayer p;
            if (!playTimed(p, lat, url)) {
                state.SkipWithError("play failed");
                return;
            }
            int64_t deadline = nowUs() + kColdFirstPictureMs * 1000LL;
            int64_t first = 0;
            while (first == 0 && nowUs() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard<std::mutex> lk(lat.m);
                first = lat.firstDrawn;
            }
            if (first == 0) {
                state.SkipWithError("no picture");
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(first + kColdSettleMs * 1000LL - nowUs()));
            rusage r0;
            getrusage(RUSAGE_SELF, &r0);
            uint32_t dec0 = p.framesDecoded();
            {
                std::lock_guard<std::mutex> lk(lat.m);
                lat.recording = true;
            }
            int64_t t0 = nowUs(), end = t0 + kColdMeasureMs * 1000LL;
            while (nowUs() < end) {
                int q = p.queuedFrames();
                queueMax = std::max(queueMax, q);
                queueSum += q;
                queueSamples++;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            rusage r1;
            getrusage(RUSAGE_SELF, &r1);
            wallSeconds += (nowUs() - t0) / 1e6;
            cpuSeconds += rusageSeconds(r1) - rusageSeconds(r0);
            decodedFrames += p.framesDecoded() - dec0;
            {
                std::lock_guard<std::mutex> lk(lat.m);
                lat.recording = false;
                all.insert(all.end(), lat.latencies.begin(), lat.latencies.end());
            }
            p.close();
        }
    }
    double fps = wallSeconds > 0 ? decodedFrames / wallSeconds : 0;
    state.counters["decoded_fps"] = fps;
    // Decode time per picture, taken at its upper bound: the player's whole CPU per picture.
    double decodeMs = decodedFrames ? cpuSeconds * 1000.0 / decodedFrames : 0;
    state.counters["decode_ms"] = decodeMs;
    state.counters["lat_budget_ms"] = fps > 0 ? 1000.0 / fps + decodeMs : 0;
    state.counters["lat_median_ms"] = percentile(all, 0.5) / 1000.0;
    state.counters["lat_p99_ms"] = percentile(all, 0.99) / 1000.0;
    state.counters["lat_samples"] = (double)all.size();
    state.counters["queue_max"] = queueMax;
    state.counters["queue_mean"] = queueSamples ? queueSum / queueSamples : 0;
}

// Video against audio: a camera-like stream of H.264 and PCMU, the sound played through SDL's
// disk driver into /dev/null at the device's pace. For each picture drawn, its distance from the
// audio clock at that moment. Goal: every picture within 200 ms of its sound.
const int kAvWarmupMs = 2000;
const int kAvMeasureMs = 20000;
const int32_t kAvGoalUs = 200000;

void BM_VideoAudioOffset(benchmark::State& state)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    for (auto _ : state) {
        GstRtspServer server({"--stream", "av=h264+pcmu"});
        if (server.port() == 0) {
            state.SkipWithError("GStreamer's RTSP server did not start");
            return;
        }
        std::mutex m;
        std::vector<int64_t> skews;
        bool recording = false;
        int unclocked = 0;
        CRtspPlayer p;
        p.setPresentHook([&](int64_t, int32_t skewUs) {
            std::lock_guard<std::mutex> lk(m);
            if (!recording)
                return;
            if (skewUs == VIDEO_NO_SKEW)
                unclocked++;
            else
                skews.push_back(skewUs);
        });
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/av";
        if (!p.open(QString::fromStdString(url), 0) || !p.play()) {
            state.SkipWithError("play failed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAvWarmupMs));
        {
            std::lock_guard<std::mutex> lk(m);
            recording = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kAvMeasureMs));
        p.close();
        std::lock_guard<std::mutex> lk(m);
        if (skews.empty()) {
            state.SkipWithError("no picture drawn with an audio clock");
            return;
        }
        std::vector<int64_t> mag;
        for (int64_t v : skews)
            mag.push_back(v < 0 ? -v : v);
        std::sort(skews.begin(), skews.end());
        state.counters["skew_min_ms"] = skews.front() / 1000.0;
        state.counters["skew_median_ms"] = percentile(skews, 0.5) / 1000.0;
        state.counters["skew_max_ms"] = skews.back() / 1000.0;
        state.counters["abs_skew_p99_ms"] = percentile(mag, 0.99) / 1000.0;
        state.counters["pictures"] = (double)skews.size();
        state.counters["pictures_without_clock"] = unclocked;
        if (percentile(mag, 1.0) > kAvGoalUs)
            state.SkipWithError("a picture more than 200 ms from its sound");
    }
}
BENCHMARK(BM_VideoAudioOffset)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The RTSP session's message records, as the application sets them up at start.
    sys_buf_init(600);
    rtsp_msg_buf_init(RTSP_MSG_POOL_NUM);
    if (const char* log = getenv("BENCH_PLAYER_LOG")) {
        log_init(log);
        log_set_level(LOG_LV_DEBUG);
    }
    for (const ColdMode& m : kColdModes)
        benchmark::RegisterBenchmark((std::string("BM_PlayerColdStart/") + m.name).c_str(), BM_PlayerColdStart, m)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
