// One 1080p30 H.264 stream at 8 Mbit/s over UDP on loopback into the session's receive path:
// lost frames must read 0 with 2 MiB socket buffers, and "cpu_%" (receive + depacketize, one
// core) must stay under 2. The argument is the run time in seconds; the figure is 60:
//   scripts/netns.sh build/bench/bench_media --benchmark_filter=RtspUdp/60
// (raise net.core.rmem_max inside the namespace if the kernel caps the buffer).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "rtsp_client.h"
#include "rtsp_codec.h"
#include "rtsp_transport.h"
#include "sys_buf.h"

namespace {

const int kFps = 30;
const int kBitrate = 8000000;
const size_t kRtpLen = 1400;
const double kCpuGoalPercent = 2.0;   // of one core

std::atomic<uint64_t> g_frames{0};

void on_video(uint8_t*, int, uint32_t, uint16_t, void*)
{
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

// One access unit as FU-A packets of kRtpLen bytes, the last with the marker.
void send_au(int fd, const sockaddr_in& to, uint16_t& seq, uint32_t ts, size_t au_bytes)
{
    const size_t chunk = kRtpLen - 12 - 2;
    uint8_t p[kRtpLen];
    memset(p, 0x5A, sizeof(p));
    size_t left = au_bytes;
    for (bool first = true; left > 0; first = false) {
        size_t n = left < chunk ? left : chunk;
        left -= n;
        p[0] = 0x80;
        p[1] = (uint8_t)((left == 0 ? 0x80 : 0) | 96);
        p[2] = (uint8_t)(seq >> 8);
        p[3] = (uint8_t)seq;
        seq++;
        p[4] = (uint8_t)(ts >> 24);
        p[5] = (uint8_t)(ts >> 16);
        p[6] = (uint8_t)(ts >> 8);
        p[7] = (uint8_t)ts;
        p[8] = p[9] = p[10] = 0;
        p[11] = 7;
        p[12] = 0x7C;   // FU-A, NRI 3
        p[13] = (uint8_t)((first ? 0x80 : 0) | (left == 0 ? 0x40 : 0) | 5);
        sendto(fd, p, 14 + n, 0, (const sockaddr*)&to, sizeof(to));
    }
}

double thread_cpu_s()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

}  // namespace

static void BM_RtspUdp(benchmark::State& state)
{
    sys_buf_init(600);
    rtsp_msg_buf_init(RTSP_MSG_POOL_NUM);
    rtsp_client_ctx* ctx = new rtsp_client_ctx;
    memset(ctx, 0, sizeof(*ctx));
    rtsp_client_init(ctx);
    rtsp_set_video_cb(ctx, on_video);
    ctx->media_info.v_codec = VIDEO_CODEC_H264;
    snprintf(ctx->channels[RTSP_CH_VIDEO].ctl, RTSP_CTL_URL_LEN, "track1");
    ctx->channels[RTSP_CH_VIDEO].setup = 1;
    rtsp_media_init(ctx);   // interleaved flag still set: the bench drives the receive passes
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    memcpy(&ctx->peer, &peer, sizeof(peer));
    uint16_t port = rtsp_alloc_rtp_port();
    ctx->channels[RTSP_CH_VIDEO].rtp_fd = rcua_init_udp_connection(port, AF_INET);
    if (ctx->channels[RTSP_CH_VIDEO].rtp_fd < 0) {
        state.SkipWithError("no UDP socket");
        return;
    }

    const int seconds = (int)state.range(0);
    const size_t au_bytes = kBitrate / 8 / kFps;
    for (auto _ : state) {
        g_frames = 0;
        std::atomic<bool> sending{true};
        std::thread sender([&] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to = peer;
            to.sin_port = htons(port);
            uint16_t seq = 1;
            auto next = std::chrono::steady_clock::now();
            for (int f = 0; f < seconds * kFps; f++) {
                send_au(fd, to, seq, (uint32_t)f * 3000, au_bytes);
                next += std::chrono::microseconds(1000000 / kFps);
                std::this_thread::sleep_until(next);
            }
            close(fd);
            sending = false;
        });
        double cpu0 = thread_cpu_s();
        auto t0 = std::chrono::steady_clock::now();
        while (sending || g_frames.load() < (uint64_t)seconds * kFps) {
            if (rtsp_udp_rx(ctx) == RTSP_RX_IDLE && !sending)
                break;
        }
        double cpu = thread_cpu_s() - cpu0;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sender.join();
        const uint64_t lost = (uint64_t)seconds * kFps - g_frames.load();
        state.counters["lost_frames"] = (double)lost;
        state.counters["cpu_%"] = 100.0 * cpu / wall;
        state.counters["Mbit/s"] = (double)g_frames.load() * au_bytes * 8 / seconds / 1e6;
        if (lost > 0)
            state.SkipWithError("frames were lost");
        else if (100.0 * cpu / wall >= kCpuGoalPercent)
            state.SkipWithError("receive and depacketize took 2 % of a core or more");
    }
    rtsp_close(ctx);
    rtsp_client_free(ctx);
    delete ctx;
}
BENCHMARK(BM_RtspUdp)->Arg(5)->Arg(60)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
