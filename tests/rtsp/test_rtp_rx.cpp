#include "rtp_rx.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

#include "log_capture.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "mjpeg_rtp_rx.h"
#include "pcm_rtp_rx.h"
#include "rtp_fixture.h"

namespace {

struct Ctx {
    rtp_rx_ctx c;
    Ctx() { pcm_rx_init(&c, nullptr, nullptr); }
    ~Ctx() { pcm_rx_deinit(&c); }
};

struct HeaderRow {
    const char* name;
    std::vector<uint8_t> packet;
    int want;
    uint32_t payload_off;
    uint32_t payload_len;
};

std::vector<uint8_t> hdr(uint8_t b0, std::vector<uint8_t> rest = {})
{
    std::vector<uint8_t> p = {b0, 96, 0, 10, 0, 0, 0, 1, 0, 0, 0, 2};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

TEST(RtpRxHeader, ParsesOrDropsByTable)
{
    const HeaderRow rows[] = {
        {"exactly 12 bytes is an empty payload", hdr(0x80), 1, 12, 0},
        {"11 bytes dropped", std::vector<uint8_t>(11, 0x80), 0, 0, 0},
        {"version 1 dropped", hdr(0x40, {1, 2}), 0, 0, 0},
        {"two CSRCs skipped", hdr(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 0xAA}), 1, 20, 1},
        {"CSRC list past the end", hdr(0x83, {0, 0, 0, 1}), 0, 0, 0},
        {"extension of one word skipped", hdr(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 0xAA, 0xBB}), 1, 20, 2},
        {"extension header cut short", hdr(0x90, {0xBE, 0xDE}), 0, 0, 0},
        {"extension length past the end", hdr(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), 0, 0, 0},
        {"padding taken off", hdr(0xA0, {1, 2, 3, 0, 2}), 1, 12, 3},
        {"padding equal to the payload leaves it empty", hdr(0xA0, {1, 2, 3}), 1, 12, 0},
        {"padding larger than the payload", hdr(0xA0, {1, 9}), 0, 0, 0},
        {"padding bit with no payload", hdr(0xA0), 0, 0, 0},
        {"CSRC, extension and padding together", hdr(0xB1, {0, 0, 0, 9, 0, 0, 0, 0, 7, 7, 1, 1}), 1, 20, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Ctx ctx;
        std::vector<uint8_t> p = r.packet;
        EXPECT_EQ(rtp_data_rx(&ctx.c, p.data(), (uint32_t)p.size()), r.want);
        if (r.want) {
            EXPECT_EQ(ctx.c.payload, p.data() + r.payload_off);
            EXPECT_EQ(ctx.c.payload_len, r.payload_len);
        } else {
            EXPECT_EQ(ctx.c.malformed, 1u);
        }
    }
}

TEST(RtpRxHeader, KeepsMarkerTimestampAndSequence)
{
    Ctx ctx;
    auto p = rtp_packet(4660, true, {1}, 0xCAFEBABE);
    ASSERT_EQ(rtp_data_rx(&ctx.c, p.data(), (uint32_t)p.size()), 1);
    EXPECT_EQ(ctx.c.marker, 1);
    EXPECT_EQ(ctx.c.ts, 0xCAFEBABEu);
    EXPECT_EQ(ctx.c.seq, 4660);
    EXPECT_EQ(ctx.c.pt, 96);
    EXPECT_EQ(ctx.c.ssrc, 0x11223344u);
}

struct Pkt {
    uint16_t seq;
    uint8_t pt;
    uint32_t ssrc;
};

struct SeqRow {
    const char* name;
    std::vector<Pkt> pkts;
    std::vector<int> want_loss;     // loss flag after each packet, -1 = packet dropped
    const char* want_log;           // nullptr: no loss line
};

TEST(RtpRxSequence, MarksLossByTable)
{
    const uint32_t S = 0x11223344;
    const SeqRow rows[] = {
        {"consecutive", {{100, 96, S}, {101, 96, S}, {102, 96, S}}, {0, 0, 0}, nullptr},
        {"one missing packet is a loss", {{100, 96, S}, {102, 96, S}}, {0, 1}, "rtp_data_rx RTP LOSS prev=100 cur=102"},
        {"two missing", {{100, 96, S}, {103, 96, S}}, {0, 1}, "RTP LOSS prev=100 cur=103"},
        {"flag clears at the next in order", {{100, 96, S}, {103, 96, S}, {104, 96, S}}, {0, 1, 0}, "prev=100"},
        {"wrap 65535 to 0 is in order", {{65535, 96, S}, {0, 96, S}}, {0, 0}, nullptr},
        {"packet after 0 is not checked", {{65535, 96, S}, {0, 96, S}, {7, 96, S}}, {0, 0, 0}, nullptr},
        {"first packet never a loss", {{5000, 96, S}}, {0}, nullptr},
        // Once its gap was counted, a straggler is late: dropped, and what follows is in order.
        {"reordered packet is one loss", {{10, 96, S}, {12, 96, S}, {11, 96, S}, {13, 96, S}}, {0, 1, -1, 0},
         "prev=10 cur=12"},
        {"late duplicate dropped without a loss", {{10, 96, S}, {11, 96, S}, {12, 96, S}, {11, 96, S}, {13, 96, S}},
         {0, 0, 0, -1, 0}, nullptr},
        {"far behind is a new stream", {{1000, 96, S}, {900, 96, S}, {901, 96, S}}, {0, 1, 0}, "prev=1000 cur=900"},
        {"repeat of the last packet dropped", {{10, 96, S}, {11, 96, S}, {11, 96, S}, {12, 96, S}}, {0, 0, -1, 0},
         nullptr},
        {"payload type change restarts tracking", {{10, 96, S}, {500, 97, S}, {501, 97, S}}, {0, 0, 0}, nullptr},
        {"ssrc change keeps checking", {{10, 96, S}, {900, 96, 0x55}}, {0, 1}, "prev=10 cur=900"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        LogCapture cap(LOG_LV_WARN);
        Ctx ctx;
        for (size_t i = 0; i < r.pkts.size(); i++) {
            auto p = rtp_packet(r.pkts[i].seq, false, {1, 2}, 1000, r.pkts[i].pt, r.pkts[i].ssrc);
            int ok = rtp_data_rx(&ctx.c, p.data(), (uint32_t)p.size());
            if (r.want_loss[i] < 0) {
                EXPECT_EQ(ok, 0) << "packet " << i;
                continue;
            }
            EXPECT_EQ(ok, 1) << "packet " << i;
            EXPECT_EQ(ctx.c.loss, r.want_loss[i]) << "packet " << i;
        }
        if (r.want_log) {
            EXPECT_TRUE(cap.contains(r.want_log)) << cap.text();
        }
        else
            EXPECT_FALSE(cap.contains("RTP LOSS")) << cap.text();
    }
}

TEST(RtpRxSequence, LogsSsrcChange)
{
    LogCapture cap(LOG_LV_WARN);
    Ctx ctx;
    auto a = rtp_packet(1, false, {1}, 0, 96, 7);
    auto b = rtp_packet(2, false, {1}, 0, 96, 8);
    rtp_data_rx(&ctx.c, a.data(), (uint32_t)a.size());
    rtp_data_rx(&ctx.c, b.data(), (uint32_t)b.size());
    EXPECT_TRUE(cap.contains("rtp_data_rx, prev ssrc[7], cur ssrc[8]!!!")) << cap.text();
    EXPECT_EQ(ctx.c.ssrc, 8u);
}

TEST(RtpRxCtx, InitSetsTheBlockAndDeinitClearsIt)
{
    rtp_rx_ctx c;
    memset(&c, 0xAB, sizeof(c));
    ASSERT_EQ(pcm_rx_init(&c, FrameSink::cb, &c), 1);
    EXPECT_EQ(c.data, c.buffer + RTP_RX_HEADROOM);
    EXPECT_EQ(c.capacity, 8160u);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(c.seq, 0);
    pcm_rx_deinit(&c);
    EXPECT_EQ(c.buffer, nullptr);
    pcm_rx_deinit(&c);      // twice is harmless
    EXPECT_EQ(pcm_rtp_rx(nullptr, nullptr, 0), 0);
}

}  // namespace

// A key frame larger than the first assembly block (a 4K camera's, a few MB) arrives whole, for
// every video depacketizer; one beyond the ceiling is dropped and the next frame is whole again.
namespace bigframes {

typedef std::vector<uint8_t> Bytes;

// The payloads of one frame of about size bytes, cut into 1400-byte packets, and the bytes the
// assembled frame must end with (its last fragment's payload).
struct Cut {
    std::vector<Bytes> payloads;
};

// Fragments behind a codec's fragmentation header; flags carries the start and end bits.
Cut fu_frame(uint32_t size, uint8_t fill, const std::function<Bytes(uint8_t flags)>& head)
{
    Cut c;
    for (uint32_t off = 0; off < size; off += 1400) {
        Bytes h = head((uint8_t)((off == 0 ? 0x80 : 0) | (off + 1400 >= size ? 0x40 : 0)));
        Bytes p(h.size() + std::min<uint32_t>(1400, size - off), fill);
        std::copy(h.begin(), h.end(), p.begin());
        c.payloads.push_back(p);
    }
    return c;
}

Cut h264_frame(uint32_t size, uint8_t fill)
{
    return fu_frame(size, fill, [](uint8_t f) { return Bytes{0x7C, (uint8_t)(f | 5)}; });   // FU-A of an IDR
}

Cut h265_frame(uint32_t size, uint8_t fill)
{
    return fu_frame(size, fill, [](uint8_t f) { return Bytes{49 << 1, 1, (uint8_t)(f | 19)}; });   // FU of an IDR
}

Cut mjpeg_frame(uint32_t size, uint8_t fill)
{
    Cut c;
    for (uint32_t off = 0; off < size; off += 1400) {
        Bytes p(std::min<uint32_t>(1400, size - off) + 8, fill);
        p[0] = 0;
        p[1] = (uint8_t)(off >> 16);
        p[2] = (uint8_t)(off >> 8);
        p[3] = (uint8_t)off;
        p[4] = 1;     // type 1: 4:2:0
        p[5] = 50;    // Q
        p[6] = 480 / 8;
        p[7] = 270 / 8;
        c.payloads.push_back(p);
    }
    return c;
}

struct Codec {
    const char* name;
    int (*init)(rtp_rx_ctx*, rtp_frame_cb, void*);
    void (*deinit)(rtp_rx_ctx*);
    rtp_rx_fn rx;
    Cut (*frame)(uint32_t, uint8_t);
};

}  // namespace bigframes

TEST(RtpRxVideo, FramesLargerThanTheBlockArriveWholeUpToTheCeiling)
{
    using namespace bigframes;
    const Codec codecs[] = {
        {"H.264", h264_rx_init, h264_rx_deinit, h264_rtp_rx, h264_frame},
        {"H.265", h265_rx_init, h265_rx_deinit, h265_rtp_rx, h265_frame},
        {"MJPEG", mjpeg_rx_init, mjpeg_rx_deinit, mjpeg_rtp_rx, mjpeg_frame},
    };
    struct Row {
        uint32_t size;
        bool whole;
    } rows[] = {
        {1000000, true},
        {3 * 1024 * 1024, true},                 // past the first 2 MB block
        {RTP_RX_VIDEO_BLOCK_MAX - 200000, true},
        {RTP_RX_VIDEO_BLOCK_MAX + 100000, false},
    };
    for (const Codec& k : codecs) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(k.name) + " frame of " + std::to_string(r.size));
            LogCapture quiet(LOG_LV_ERROR);
            FrameSink sink;
            rtp_rx_ctx c;
            ASSERT_EQ(k.init(&c, FrameSink::cb, &sink), 1);
            uint16_t seq = 1;
            uint32_t ts = 90000;
            // The big frame, then a small one that must come through whole after it.
            for (uint32_t size : {r.size, 5000u}) {
                Cut cut = k.frame(size, (uint8_t)(0x40 + (ts & 0x0F)));
                for (size_t i = 0; i < cut.payloads.size(); i++) {
                    Bytes p = rtp_packet(seq++, i + 1 == cut.payloads.size(), cut.payloads[i], ts);
                    k.rx(&c, p.data(), (uint32_t)p.size());
                }
                ts += 3600;
            }
            ASSERT_EQ(sink.frames.size(), r.whole ? 2u : 1u);
            if (r.whole) {
                EXPECT_GE(sink.frames[0].data.size(), r.size) << "every byte of the big frame";
            }
            EXPECT_GE(sink.frames.back().data.size(), 5000u);
            EXPECT_LT(sink.frames.back().data.size(), 6000u);
            EXPECT_LE(c.capacity + RTP_RX_HEADROOM, (uint32_t)RTP_RX_VIDEO_BLOCK_MAX) << "memory stays bounded";
            k.deinit(&c);
        }
    }
}

// A late copy of a packet inside a key frame costs nothing: the frame still comes whole.
TEST(RtpRxVideo, LateDuplicateInsideAFrameKeepsTheFrame)
{
    FrameSink sink;
    rtp_rx_ctx c;
    ASSERT_EQ(h264_rx_init(&c, FrameSink::cb, &sink), 1);
    std::vector<std::vector<uint8_t>> fu = {{0x7C, 0x85, 1, 2}, {0x7C, 0x05, 3, 4}, {0x7C, 0x05, 5, 6}, {0x7C, 0x45, 7}};
    const int order[] = {0, 1, 2, 1, 0, 3};
    for (int i : order) {
        auto p = rtp_packet((uint16_t)(100 + i), i == 3, fu[i], 9000);
        h264_rtp_rx(&c, p.data(), (uint32_t)p.size());
    }
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].data, std::vector<uint8_t>({0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(c.stale, 2u);
    h264_rx_deinit(&c);
}

// Allocations counted through the sanitizer's hooks (both trees that run the tests have them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace heapcount {

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void on_malloc(const volatile void*, size_t)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

void on_free(const volatile void*) {}

// Counts what comes out without copying it (a copy would be the test's allocation).
int count_unit(uint8_t*, uint32_t, uint32_t, uint16_t, void* user)
{
    ++*(int*)user;
    return 0;
}

// Two access units as FU-A, the second after two lost packets; exits with 0 when that took
// nothing from the heap and both units came out.
void lossy_stream_then_exit()
{
    int units = 0;
    rtp_rx_ctx c;
    h264_rx_init(&c, count_unit, &units);
    const std::vector<std::vector<uint8_t>> fu = {{0x7C, 0x85, 1, 2}, {0x7C, 0x05, 3}, {0x7C, 0x45, 4}};
    const uint16_t seqs[] = {10, 11, 12, 15, 16, 17};
    std::vector<std::vector<uint8_t>> stream;
    for (int i = 0; i < 6; i++)
        stream.push_back(rtp_packet(seqs[i], i % 3 == 2, fu[i % 3], 9000u * (uint32_t)(i / 3 + 1)));
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    counting = true;
    for (auto& p : stream)
        h264_rtp_rx(&c, p.data(), (uint32_t)p.size());
    counting = false;
    int n = allocations.load();
    h264_rx_deinit(&c);
    fprintf(stderr, "%d allocations, %d access units\n", n, units);
    exit(n == 0 && units == 2 ? 0 : 1);
}

}  // namespace heapcount

// The receive thread takes nothing from the heap per packet, lost packets included. Run in a
// fresh copy of this binary (a death test re-executed with only this test): there the loss line
// is the first thing the process logs, and nothing made earlier hides what that line costs.
TEST(RtpRxHeap, AStreamWithALossAllocatesNothing)
{
    if (!__sanitizer_install_malloc_and_free_hooks)
        GTEST_SKIP() << "counting allocations needs a sanitizer's hooks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(heapcount::lossy_stream_then_exit(), ::testing::ExitedWithCode(0), "");
}
