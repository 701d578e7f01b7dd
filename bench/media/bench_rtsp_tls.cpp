// Three 8 Mbit/s H.264 streams at once from the scripted server (tests/rtsp/rtsp_script_server.py):
// plain RTSP over TCP, rtsps, and wss through the WebSocket bridge. Each session thread's CPU
// (receive, TLS, WebSocket framing, depacketizing) is read on that thread; "tls_%_rtsps" and
// "tls_%_wss" are what the secure transport costs above plain TCP, in % of one core (goal: < 5).
// The argument is the run time in seconds:
//   scripts/netns.sh build/bench/bench_media --benchmark_filter=RtspSecureBesideTcp/30
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/base/http/peer.h"
#include "../../tests/rtsp/rtsp_test_util.h"
#include "rtsp_client.h"
#include "tls_pin.h"

namespace {

const int kRateKbps = 8000;
const int kFps = 30;
const int kWarmUpFrames = 30;   // the handshake's CPU is not the stream's
const double kTlsGoalPercent = 5.0;   // of one core above plain TCP

double thread_cpu_s()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// What one session's thread spent between its warm-up frame and its latest frame.
struct Meter {
    std::mutex m;
    uint64_t frames = 0;
    double cpu0 = 0, cpu1 = 0;
    std::chrono::steady_clock::time_point t0, t1;

    static void on_video(uint8_t*, int, uint32_t, uint16_t, void* user)
    {
        auto* me = (Meter*)user;
        double cpu = thread_cpu_s();
        auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> g(me->m);
        me->frames++;
        if (me->frames == kWarmUpFrames) {
            me->cpu0 = cpu;
            me->t0 = now;
        }
        me->cpu1 = cpu;
        me->t1 = now;
    }
    static void on_notify(int, void*) {}
    // % of one core; negative before the warm-up ended.
    double cpu_pct()
    {
        std::lock_guard<std::mutex> g(m);
        double wall = std::chrono::duration<double>(t1 - t0).count();
        return frames > kWarmUpFrames && wall > 0 ? 100.0 * (cpu1 - cpu0) / wall : -1;
    }
    uint64_t count()
    {
        std::lock_guard<std::mutex> g(m);
        return frames;
    }
};

struct Stream {
    const char* name;
    std::string url;
    Meter meter;
    rtsp_client_ctx* ctx = nullptr;
};

}  // namespace

static void BM_RtspSecureBesideTcp(benchmark::State& state)
{
    rtsp_test_pools();
    peer::TempDir dir;
    peer::Certs certs;
    if (!peer::make_certs(dir.path(), &certs) || !tls_trust_set_ca_file(certs.ca.c_str())) {
        state.SkipWithError("no certificates");
        return;
    }
    tls_pin_clear();
    const std::string rate = std::to_string(kRateKbps);
    GstRtspServer plain({"--log", dir / "plain.log", "--rate-kbps", rate}, "rtsp_script_server.py");
    GstRtspServer tls({"--log", dir / "tls.log", "--rate-kbps", rate, "--tls-cert", certs.srv, "--tls-key",
                       certs.srv_key},
                      "rtsp_script_server.py");
    GstRtspServer behind({"--log", dir / "behind.log", "--rate-kbps", rate}, "rtsp_script_server.py");
    GstRtspServer bridge({"ws", "--target", std::to_string(behind.port()), "--log", dir / "front.log",
                          "--tls-cert", certs.srv, "--tls-key", certs.srv_key},
                         "rtsp_front.py");
    if (!plain.port() || !tls.port() || !behind.port() || !bridge.port()) {
        state.SkipWithError("a server did not start");
        return;
    }
    Stream streams[3];
    streams[0].name = "tcp";
    streams[0].url = "rtsp://127.0.0.1:" + std::to_string(plain.port()) + "/cam";
    streams[1].name = "rtsps";
    streams[1].url = "rtsps://127.0.0.1:" + std::to_string(tls.port()) + "/cam";
    streams[2].name = "wss";
    streams[2].url = "wss://127.0.0.1:" + std::to_string(bridge.port()) + "/cam";

    const int seconds = (int)state.range(0);
    for (auto _ : state) {
        for (Stream& s : streams) {
            s.ctx = new rtsp_client_ctx;
            memset(s.ctx, 0, sizeof(*s.ctx));
            rtsp_client_init(s.ctx);
            rtsp_set_notify_cb(s.ctx, Meter::on_notify, &s.meter);
            rtsp_set_video_cb(s.ctx, Meter::on_video);
            rtsp_start_url(s.ctx, s.url.c_str(), "", "");
        }
        // The run time is what is measured, so it is slept.
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        double pct[3];
        for (int i = 0; i < 3; i++) {
            pct[i] = streams[i].meter.cpu_pct();
            uint64_t want = (uint64_t)(seconds - 1) * kFps;
            state.counters[std::string("cpu_%_") + streams[i].name] = pct[i];
            state.counters[std::string("frames_") + streams[i].name] = (double)streams[i].meter.count();
            state.counters[std::string("short_") + streams[i].name] =
                streams[i].meter.count() >= want ? 0 : (double)(want - streams[i].meter.count());
        }
        state.counters["tls_%_rtsps"] = pct[1] - pct[0];
        state.counters["tls_%_wss"] = pct[2] - pct[0];
        std::string missed;
        for (int i = 0; i < 3; i++)
            if (streams[i].meter.count() < (uint64_t)(seconds - 1) * kFps)
                missed += std::string(missed.empty() ? "" : ", ") + streams[i].name + " lost frames";
        for (int i = 1; i < 3; i++)
            if (pct[i] - pct[0] >= kTlsGoalPercent)
                missed += std::string(missed.empty() ? "" : ", ") + streams[i].name + " costs 5 % of a core or more";
        if (!missed.empty())
            state.SkipWithError(missed.c_str());
        for (Stream& s : streams) {
            rtsp_close(s.ctx);
            rtsp_client_free(s.ctx);
            delete s.ctx;
            s.ctx = nullptr;
        }
    }
    tls_trust_set_ca_file(nullptr);
    tls_pin_clear();
}
BENCHMARK(BM_RtspSecureBesideTcp)->Arg(10)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
