// Depacketizing H.264 FU-A into access units: the goal is well above 1 Gbit/s of RTP payload
// per core with no heap allocation per packet ("allocs/packet" must read 0).
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "h264_rtp_rx.h"
#include "pcm_rtp_rx.h"

// Every malloc of the process is counted, so a per-packet allocation shows in the counter.
extern "C" void* __libc_malloc(size_t);
static std::atomic<uint64_t> g_mallocs{0};
extern "C" void* malloc(size_t n)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

static int count_frames(uint8_t*, uint32_t len, uint32_t, uint16_t, void* user)
{
    *(uint64_t*)user += len;
    return 0;
}

// One access unit of au_bytes as 1400-byte RTP packets: FU-A start, middles, end with marker.
// The sequence number is written as the packets are sent.
static std::vector<std::vector<uint8_t>> make_fua(size_t au_bytes)
{
    const size_t rtp_len = 1400, hdr = 12, chunk = rtp_len - hdr - 2;
    std::vector<std::vector<uint8_t>> pk;
    size_t left = au_bytes;
    for (bool first = true; left > 0; first = false) {
        size_t n = left < chunk ? left : chunk;
        left -= n;
        std::vector<uint8_t> p(hdr + 2 + n, 0x5A);
        p[0] = 0x80;
        p[1] = (uint8_t)((left == 0 ? 0x80 : 0) | 96);
        p[8] = 0x12;
        p[12] = 0x7C;
        p[13] = (uint8_t)((first ? 0x80 : 0) | (left == 0 ? 0x40 : 0) | 5);
        pk.push_back(std::move(p));
    }
    return pk;
}

static void BM_H264FuaToAccessUnits(benchmark::State& state)
{
    const size_t au = (size_t)state.range(0);
    rtp_rx_ctx ctx;
    uint64_t out = 0;
    h264_rx_init(&ctx, count_frames, &out);
    std::vector<std::vector<uint8_t>> pk;
    for (int i = 0; i < 64; i++) {
        auto one = make_fua(au);
        pk.insert(pk.end(), one.begin(), one.end());
    }
    std::vector<uint8_t> fu_hdr(pk.size());
    for (size_t i = 0; i < pk.size(); i++)
        fu_hdr[i] = pk[i][13];

    // The passes are numbered as one stream, wrapping at 65536 as a camera's does: a pass that
    // started again at its first number would be a jump back, a loss, each time. A packet gets
    // its next number once it is taken, far from where the receiver reads it again.
    for (size_t i = 0; i < pk.size(); i++) {
        pk[i][2] = (uint8_t)((1 + i) >> 8);
        pk[i][3] = (uint8_t)(1 + i);
    }
    uint64_t payload = 0, packets = 0;
    uint64_t mallocs_before = g_mallocs.load();
    for (auto _ : state) {
        for (size_t i = 0; i < pk.size(); i++) {
            // The first fragment's header is rebuilt in place; put the FU header back.
            pk[i][13] = fu_hdr[i];
            h264_rtp_rx(&ctx, pk[i].data(), (uint32_t)pk[i].size());
            payload += pk[i].size() - 12;
            const uint16_t next = (uint16_t)(((pk[i][2] << 8) | pk[i][3]) + pk.size());
            pk[i][2] = (uint8_t)(next >> 8);
            pk[i][3] = (uint8_t)next;
        }
        packets += pk.size();
    }
    uint64_t mallocs = g_mallocs.load() - mallocs_before;
    h264_rx_deinit(&ctx);
    if (out == 0)
        state.SkipWithError("no access unit came out");
    state.SetBytesProcessed((int64_t)payload);
    state.counters["Gbit/s"] = benchmark::Counter((double)payload * 8 / 1e9, benchmark::Counter::kIsRate);
    state.counters["allocs/packet"] = packets ? (double)mallocs / (double)packets : 0;
    if (mallocs > 0)
        state.SkipWithError("the depacketizer allocated on the heap");
}
BENCHMARK(BM_H264FuaToAccessUnits)->Arg(20 * 1024)->Arg(200 * 1024)->Arg(1024 * 1024);

static void BM_PcmCollect(benchmark::State& state)
{
    rtp_rx_ctx ctx;
    uint64_t out = 0;
    pcm_rx_init(&ctx, count_frames, &out);
    std::vector<uint8_t> p(12 + 160, 0x55);
    p[0] = 0x80;
    p[1] = 8;
    p[8] = 0x12;
    uint16_t seq = 1;
    uint64_t payload = 0;
    for (auto _ : state) {
        p[2] = (uint8_t)(seq >> 8);
        p[3] = (uint8_t)seq;
        seq++;
        pcm_rtp_rx(&ctx, p.data(), (uint32_t)p.size());
        payload += 160;
    }
    pcm_rx_deinit(&ctx);
    state.SetBytesProcessed((int64_t)payload);
}
BENCHMARK(BM_PcmCollect);
