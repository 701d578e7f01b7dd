// The stream channel's client end without a channel: fragments put back together under fixed
// bounds, and configuration plus RTP packets reaching a real player, which decodes a captured
// H.264 stream; closing while deliveries run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <QApplication>
#include <QCoreApplication>

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include "../rtsp/rtp_fixture.h"
#include "P2PRtspClientBridge.h"
#include "RtspPlayer.h"
#include "h264_rtp_rx.h"
#include "log_capture.h"
#include "media_util.h"
#include "video_render.h"

/* ---- the largest single allocation while armed ---- */

static std::atomic<bool> g_allocArmed{false};
// Largest size seen since the last reset to 0. It is atomic because allocations can come from
// several threads at once.
static std::atomic<size_t> g_allocMax{0};

// Raises g_allocMax to n if n is larger. It runs inside the allocator, so it must not allocate. A
// failed exchange reloads cur: with cur 100 and n 300, if another thread stores 500 first, the
// retry sees 500 and stops, so the maximum never goes down.
static void noteAlloc(size_t n)
{
    if (!g_allocArmed.load(std::memory_order_relaxed))
        return;
    size_t cur = g_allocMax.load();
    while (n > cur && !g_allocMax.compare_exchange_weak(cur, n)) {
    }
}

#if defined(__SANITIZE_ADDRESS__)
// Under ASan the allocator reports every allocation here, new and malloc alike.
static void mallocHook(const volatile void*, size_t n)
{
    noteAlloc(n);
}
static void freeHook(const volatile void*) {}
// The initialiser does the registration, during static initialisation and so before any test arms
// the counter.
static const int g_hooks = __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
#else
// Replaces the global operator new for the whole program, so allocations by library containers are
// counted too; direct malloc() calls are not. A size of 0 asks for 1 byte because malloc(0) may
// return null, which new must not do.
void* operator new(size_t n)
{
    noteAlloc(n);
    if (void* p = malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array allocation is noted once.
void* operator new[](size_t n)
{
    return operator new(n);
}
// Memory from the replaced operator new comes from malloc(), so each form of delete has to hand it
// to free().
void operator delete(void* p) noexcept
{
    free(p);
}
void operator delete[](void* p) noexcept
{
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    free(p);
}
#endif

namespace {

// Upper limit in milliseconds for waitIdle(); a delivery that hangs fails the test instead of
// blocking the run.
#define WAIT_MS 20000

// Builds a fragment: an 8-byte big-endian header of count, index and total, then the data. frag(3,
// 1, 13, B) starts 00 03 00 01 00 00 00 0D and is 13 bytes long with the five bytes of B. The
// header is not checked against the data, which lets the tests send contradictory ones.
std::vector<uint8_t> frag(uint16_t count, uint16_t index, uint32_t total, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> m = {(uint8_t)(count >> 8), (uint8_t)count, (uint8_t)(index >> 8), (uint8_t)index,
                              (uint8_t)(total >> 24), (uint8_t)(total >> 16), (uint8_t)(total >> 8), (uint8_t)total};
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

// Consecutive values that wrap after 255: bytes(5, 0x10) gives 10 to 14 hex. The different
// starting values of A, B and C make a swapped or repeated fragment visible in the joined packet.
std::vector<uint8_t> bytes(size_t n, uint8_t first)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(first + i);
    return v;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

/* ---- reassembly table ---- */

const std::vector<uint8_t> A = bytes(5, 0x10), B = bytes(5, 0x40), C = bytes(3, 0x80);

// One case: the fragments are pushed in order into a fresh assembler. An empty want means that no
// packet may come out; a null log means the log is not checked, not that it has to be empty.
struct AssemblyRow {
    const char* name;
    std::vector<std::vector<uint8_t>> fragments;
    std::vector<std::vector<uint8_t>> want;   // packets, in order
    const char* log;                          // expected in the log, or null
};

// A, B and C are 5, 5 and 3 bytes, so 13 is the honest total for all three and 14 leaves the
// packet one byte short. With a total of 8, the second fragment already makes 10 and the packet is
// dropped without waiting for the third. A fragment whose count and total differ from those being
// assembled ends the old packet, as in 5 of 13 bytes. The header limits are tested from both
// sides: 4096 against 4097 fragments, and 2 MiB against one byte more.
const AssemblyRow kAssembly[] = {
    {"whole_packet", {frag(1, 0, 5, A)}, {A}, nullptr},
    {"whole_packet_cut_short", {frag(1, 0, 9, A)}, {}, "Dropped corrupted frame (assembled=5 expected=9)"},
    {"in_order", {frag(3, 0, 13, A), frag(3, 1, 13, B), frag(3, 2, 13, C)}, {cat({A, B, C})}, nullptr},
    {"out_of_order_0_2_1", {frag(3, 0, 13, A), frag(3, 2, 13, C), frag(3, 1, 13, B)}, {cat({A, B, C})}, nullptr},
    {"duplicate_ignored",
     {frag(3, 0, 13, A), frag(3, 2, 13, C), frag(3, 2, 13, C), frag(3, 1, 13, B)}, {cat({A, B, C})}, nullptr},
    {"missing_fragment_then_next_packet",
     {frag(3, 0, 13, A), frag(3, 1, 13, B), frag(2, 0, 10, A), frag(2, 1, 10, B)}, {cat({A, B})}, nullptr},
    {"lengths_short_of_total",
     {frag(3, 0, 14, A), frag(3, 1, 14, B), frag(3, 2, 14, C)}, {}, "Dropped corrupted frame (assembled=13 expected=14)"},
    {"lengths_beyond_total_stop_early",
     {frag(3, 0, 8, A), frag(3, 1, 8, B)}, {}, "Dropped corrupted frame (assembled=10 expected=8)"},
    {"other_packet_mid_assembly",
     {frag(3, 0, 13, A), frag(2, 1, 10, B), frag(3, 2, 13, C)}, {}, "Dropped corrupted frame (assembled=5 expected=13)"},
    {"index_beyond_count", {frag(2, 0, 10, A), frag(2, 2, 10, B), frag(2, 1, 10, B)}, {cat({A, B})}, nullptr},
    {"count_zero", {frag(0, 0, 5, A)}, {}, "Fragment header out of bounds (count=0 total=5)"},
    {"count_65535_total_4GiB", {frag(65535, 0, 0xFFFFFFFFu, A)}, {},
     "Fragment header out of bounds (count=65535 total=4294967295)"},
    {"count_4097", {frag(4097, 0, 100, A)}, {}, "Fragment header out of bounds (count=4097 total=100)"},
    {"total_2MiB_plus_1", {frag(2, 0, 0x200001, A)}, {}, "Fragment header out of bounds (count=2 total=2097153)"},
    {"total_zero", {frag(2, 0, 0, A)}, {}, "Fragment header out of bounds (count=2 total=0)"},
    {"count_4096_at_the_bound", {frag(4096, 0, 0x200000, A)}, {}, nullptr},
    {"header_too_small", {{0, 1, 0, 0, 0}}, {}, "handleRtpFragment: payload too small (5)"},
};

TEST(RtpAssembler, Table)
{
    for (const AssemblyRow& row : kAssembly) {
        LogCapture cap(LOG_LV_INFO);
        P2PRtpAssembler as;
        std::vector<std::vector<uint8_t>> got;
        for (const auto& f : row.fragments) {
            // A new output vector for each push, so bytes left by an earlier fragment cannot pass
            // for part of a later packet.
            std::vector<uint8_t> out;
            if (as.push(f.data(), f.size(), &out) == P2PRtpAssembler::Packet)
                got.push_back(out);
        }
        EXPECT_EQ(got, row.want) << row.name;
        if (row.log) {
            EXPECT_TRUE(cap.contains(row.log)) << row.name << "\n" << cap.text();
        }
    }
}

// A hostile header is refused before anything is sized from it; a packet at the bounds allocates
// what it needs and no more.
TEST(RtpAssembler, HostileHeadersAllocateNothingLarge)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> fragment;
        // Limit for the largest single allocation during push(). Refused headers get 4096 bytes
        // for small things such as log text. The accepted one may have a slot for each of its 4096
        // fragments: with a 24-byte vector that is 98304 + 1024 = 99328 bytes, far below the
        // announced 2 MiB, so reserving the whole total up front would fail the row.
        size_t maxAlloc;
    } rows[] = {
        {"count_65535_total_4GiB", frag(65535, 0, 0xFFFFFFFFu, A), 4096},
        {"count_65535_total_small", frag(65535, 0, 100, A), 4096},
        {"count_2_total_4GiB", frag(2, 0, 0xFFFFFFFFu, A), 4096},
        {"count_1_total_4GiB", frag(1, 0, 0xFFFFFFFFu, A), 4096},
        {"count_4096_total_2MiB", frag(4096, 3, 0x200000, A), 4096 * sizeof(std::vector<uint8_t>) + 1024},
    };
    for (const Row& r : rows) {
        P2PRtpAssembler as;
        std::vector<uint8_t> out;
        // The maximum is reset before arming, and the counter is disarmed right after push(), so
        // that neither building the row nor gtest's own strings count against the limit.
        g_allocMax = 0;
        g_allocArmed = true;
        P2PRtpAssembler::Result res = as.push(r.fragment.data(), r.fragment.size(), &out);
        g_allocArmed = false;
        EXPECT_NE(res, P2PRtpAssembler::Packet) << r.name;
        EXPECT_LE(g_allocMax.load(), r.maxAlloc) << r.name;
        EXPECT_LE(as.heldBytes(), (size_t)0x200000) << r.name;
    }
    // The hook sees allocations at all: one of 1 MiB is noticed.
    g_allocMax = 0;
    // Without this check, a hook that was never called would leave the maximum at 0 and every
    // limit above would pass.
    g_allocArmed = true;
    std::vector<uint8_t>* big = new std::vector<uint8_t>(1 << 20);
    g_allocArmed = false;
    delete big;
    EXPECT_GE(g_allocMax.load(), (size_t)(1 << 20));
}

/* ---- the bridge and a real player ---- */

void app()
{
    // Qt allows one application object per process, so later calls keep the existing one.
    if (QCoreApplication::instance())
        return;
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both must
    // outlast this function.
    static int argc = 1;
    static char name[] = "test_p2p";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Counts pictures drawn; no window.
VideoRenderFactory nullRender()
{
    return [](uintptr_t window, int w, int h) -> CVideoRender* {
        CNullVideoRender* r = new CNullVideoRender();
        r->init(window, w, h, 2);
        return r;
    };
}

struct Clip {
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> config;    // SPS and PPS, Annex B
    // Number of units that hold a picture; the player's decoded frame count is compared with it.
    int pictures = 0;
};

// Collects what the depacketizer emits. The callback is a plain function pointer, so the sink
// travels through the user argument, and each unit is copied so as not to depend on the receiver's
// buffer.
struct UnitSink {
    std::vector<std::vector<uint8_t>> units;
    static int cb(uint8_t* d, uint32_t n, uint32_t, uint16_t, void* user)
    {
        ((UnitSink*)user)->units.emplace_back(d, d + n);
        return 1;
    }
};

// The captured camera stream, and what a depacketizer of our own makes of it.
Clip capturedClip()
{
    // The packets pass through h264_rtp_rx() into the sink; the units are then searched for the
    // parameter sets and counted. This gives an expected picture count that does not come from the
    // player under test.
    Clip c;
    c.packets = load_rtp_fixture("h264_fua_stap").packets;
    UnitSink sink;
    rtp_rx_ctx rx;
    h264_rx_init(&rx, UnitSink::cb, &sink);
    // p is a copy on purpose of the types: the receiver takes a non-const pointer, while the
    // clip's packets are sent to the bridge later and must stay as captured.
    for (auto p : c.packets)
        h264_rtp_rx(&rx, p.data(), (uint32_t)p.size());
    h264_rx_deinit(&rx);
    for (auto& u : sink.units) {
        AVC_PARAM_SETS ps;
        memset(&ps, 0, sizeof(ps));
        // The first unit with both an SPS and a PPS supplies the configuration. Once it is set,
        // the test for empty() skips later repeats.
        if (c.config.empty() && avc_get_param_sets(u.data(), (int)u.size(), VIDEO_CODEC_H264, &ps) &&
            ps.sps_len > 0 && ps.pps_len > 0) {
            c.config.assign(ps.sps, ps.sps + ps.sps_len);
            c.config.insert(c.config.end(), ps.pps, ps.pps + ps.pps_len);
        }
        c.pictures += avc_has_picture(u.data(), (int)u.size(), VIDEO_CODEC_H264) == 1;
    }
    return c;
}

// A configuration message is the kind byte, the codec byte, then the extradata up to the end of
// the message.
std::vector<uint8_t> configMsg(int codec, const std::vector<uint8_t>& extra)
{
    std::vector<uint8_t> m = {P2P_RTSP_KIND_CONFIG, (uint8_t)codec};
    m.insert(m.end(), extra.begin(), extra.end());
    return m;
}

// One RTP packet as the camera side sends it: cut into parts of at most partLen bytes.
std::vector<std::vector<uint8_t>> rtpMsgs(const std::vector<uint8_t>& packet, size_t partLen)
{
    std::vector<std::vector<uint8_t>> out;
    // Division rounded up: a 700-byte packet with partLen 300 gives 999 / 300 = 3 parts of 300,
    // 300 and 100 bytes, while 600 bytes give exactly 2.
    const size_t count = (packet.size() + partLen - 1) / partLen;
    for (size_t i = 0; i < count; i++) {
        size_t off = i * partLen, n = std::min(partLen, packet.size() - off);
        // Two bytes precede the fragment header, so the body that the bridge measures starts at
        // offset 2.
        std::vector<uint8_t> m = {P2P_RTSP_KIND_RTP, 1};
        std::vector<uint8_t> body = frag((uint16_t)count, (uint16_t)i, (uint32_t)packet.size(),
                                         std::vector<uint8_t>(packet.begin() + off, packet.begin() + off + n));
        m.insert(m.end(), body.begin(), body.end());
        out.push_back(m);
    }
    return out;
}

void send(P2PRtspClientBridge& b, const std::vector<uint8_t>& m)
{
    b.onBinaryMessage(m.data(), m.size());
}

// A player opened on a p2p address that draws into the null renderer. The application object is
// created first, and the factory is set before open(). Fatal gtest assertions cannot be used in a
// constructor, so a failed open() is reported without ending the test.
struct Player {
    std::unique_ptr<CRtspPlayer> p;
    Player()
    {
        app();
        p.reset(new CRtspPlayer());
        p->setRenderFactory(nullRender());
        EXPECT_TRUE(p->open("rtsp://p2p://4f2a9c/stream1/x", 0));
    }
};

// CONFIG, then every packet of the clip in fragments (the last parts of each packet first):
// the player decodes every picture of the clip once.
TEST(RtspBridge, ConfigThenFragmentedRtpDecodeEveryPicture)
{
    Clip clip = capturedClip();
    // An empty configuration or a clip with hardly any pictures would make the comparisons below
    // prove nothing.
    ASSERT_FALSE(clip.config.empty());
    ASSERT_GT(clip.pictures, 5);
    // A partLen of 100000 leaves any packet up to that size whole, 300 cuts larger ones into a few
    // parts, and 7 into many. At 7 a packet may have up to 4096 * 7 = 28672 bytes before its count
    // passes the assembler's limit.
    for (size_t partLen : {(size_t)100000, (size_t)300, (size_t)7}) {
        LogCapture cap(LOG_LV_INFO);
        Player pl;
        auto b = std::make_shared<P2PRtspClientBridge>(nullptr, "rtsp://p2p://4f2a9c/stream1/x");
        b->attachPlayer(pl.p.get());
        send(*b, configMsg(VIDEO_CODEC_H264, clip.config));
        for (const auto& pkt : clip.packets) {
            std::vector<std::vector<uint8_t>> parts = rtpMsgs(pkt, partLen);
            // Parts 0 1 2 3 go out as 0 3 2 1. Part 0 stays first, and with two parts the swap
            // would change nothing.
            if (parts.size() > 2)
                std::swap(parts[1], parts.back());
            for (const auto& m : parts)
                send(*b, m);
        }
        // The counters are compared only once the bridge is idle; read earlier, they could miss
        // packets still on their way to the player.
        ASSERT_TRUE(b->waitIdle(WAIT_MS)) << partLen;
        EXPECT_EQ(b->packetsDelivered(), clip.packets.size()) << partLen;
        EXPECT_EQ((int)pl.p->framesDecoded(), clip.pictures) << partLen;
        EXPECT_EQ(pl.p->getVideoCodec(), VIDEO_CODEC_H264);
        EXPECT_TRUE(pl.p->isRecordReady()) << "the configuration's extradata reached the player";
        // A packet lost from the queue could cost a picture, so the count above only means
        // something with no drops.
        EXPECT_EQ(b->queueDrops(), 0u);
        EXPECT_TRUE(cap.contains("[CRtspPlayer] onP2PConfig(): codec=1 extra_len=" + std::to_string(clip.config.size())));
        b->close();
    }
}

struct MessageRow {
    const char* name;
    std::vector<uint8_t> msg;
    const char* log;          // expected, or null for a silent drop
};

TEST(RtspBridge, BadMessagesAreLoggedAndDropped)
{
    // Sizes count the body after the two leading bytes. Bodies of 0 and 2 bytes vanish silently;
    // those of 3 and 7 are logged as too small, since the fragment header alone takes 8. The large
    // row has 8 + 2097145 = 2097153 bytes, one more than 2 MiB.
    const MessageRow rows[] = {
        {"one_byte", {P2P_RTSP_KIND_RTP}, nullptr},
        {"rtp_empty_body", {P2P_RTSP_KIND_RTP, 1}, nullptr},
        {"rtp_body_2", {P2P_RTSP_KIND_RTP, 1, 0, 1}, nullptr},
        {"rtp_body_3", {P2P_RTSP_KIND_RTP, 1, 0, 1, 0}, "payload too small (3)"},
        {"rtp_body_7", {P2P_RTSP_KIND_RTP, 1, 0, 1, 0, 0, 0, 0, 9}, "payload too small (7)"},
        {"rtp_body_over_2MiB", cat({{P2P_RTSP_KIND_RTP, 1}, frag(1, 0, 0x200000 - 7, std::vector<uint8_t>(0x200000 - 7))}),
         "Abnormal RTP payload: 2097153 bytes → DROP"},
        {"unknown_kind", {9, 1, 2, 3}, "Unknown P2P RTSP msg type=9 (size=4)"},
    };
    for (const MessageRow& row : rows) {
        LogCapture cap(LOG_LV_INFO);
        Player pl;
        auto b = std::make_shared<P2PRtspClientBridge>(nullptr, "t");
        b->attachPlayer(pl.p.get());
        b->onBinaryMessage(row.msg.data(), row.msg.size());
        ASSERT_TRUE(b->waitIdle(WAIT_MS));
        EXPECT_EQ(b->packetsDelivered(), 0u) << row.name;
        // A row without a log text is checked the other way round: no line with the client's tag
        // may appear at all.
        if (row.log)
            EXPECT_TRUE(cap.contains(row.log)) << row.name << "\n" << cap.text();
        else
            EXPECT_FALSE(cap.contains("[RTSP-CLIENT]")) << row.name << "\n" << cap.text();
    }
    // A body of exactly 2 MiB is taken and handed on whole.
    Player pl;
    auto b = std::make_shared<P2PRtspClientBridge>(nullptr, "t");
    b->attachPlayer(pl.p.get());
    // 8 header bytes and 2097144 data bytes make exactly 2097152. The data is all zeros, so the
    // test counts the packet as delivered and expects no picture from it.
    std::vector<uint8_t> big = cat({{P2P_RTSP_KIND_RTP, 1}, frag(1, 0, 0x200000 - 8, std::vector<uint8_t>(0x200000 - 8))});
    send(*b, big);
    ASSERT_TRUE(b->waitIdle(WAIT_MS));
    EXPECT_EQ(b->packetsDelivered(), 1u);
}

TEST(RtspBridge, WithoutAPlayerConfigAndRtpAreLoggedAndALaterConfigPassesOn)
{
    Clip clip = capturedClip();
    LogCapture cap(LOG_LV_INFO);
    auto b = std::make_shared<P2PRtspClientBridge>(nullptr, "t");
    // Attaching null is allowed and logged with the token given to the constructor; messages sent
    // after it are reported and dropped.
    b->attachPlayer(nullptr);
    EXPECT_TRUE(cap.contains("[RTSP-BRIDGE] attachPlayer: NULL player for token=t"));
    send(*b, configMsg(VIDEO_CODEC_H264, clip.config));
    for (const auto& m : rtpMsgs(clip.packets[0], 100000))
        send(*b, m);
    ASSERT_TRUE(b->waitIdle(WAIT_MS));
    EXPECT_TRUE(cap.contains("⚠ CONFIG received but player_ is NULL"));
    EXPECT_TRUE(cap.contains("❌ RTP received but player_ is NULL — dropping"));

    Player pl;
    // The same bridge now gets a real player and the configuration is sent again, so having run
    // without a player must not leave it unusable.
    b->attachPlayer(pl.p.get());
    send(*b, configMsg(VIDEO_CODEC_H264, clip.config));
    ASSERT_TRUE(b->waitIdle(WAIT_MS));
    EXPECT_TRUE(pl.p->isRecordReady());
}

TEST(RtspBridge, TextStopClosesAndLaterMessagesDoNothing)
{
    Clip clip = capturedClip();
    // Text that is not JSON, is not an object or has a type that is not a string is logged as
    // received and leaves the bridge open; of these rows only stop closes it.
    struct Row {
        const char* text;
        const char* log;
        bool closes;
    } rows[] = {
        {"{\"type\":\"rtpInit\"}", "rtpInit received", false},
        {"{\"type\":\"play\"}", "PLAY command received", false},
        {"{\"type\":7}", nullptr, false},
        {"not json", nullptr, false},
        {"[1,2]", nullptr, false},
        {"{\"type\":\"stop\"}", "STOP command received", true},
    };
    for (const Row& r : rows) {
        LogCapture cap(LOG_LV_INFO);
        Player pl;
        auto b = std::make_shared<P2PRtspClientBridge>(nullptr, "t");
        b->attachPlayer(pl.p.get());
        b->onTextMessage(r.text);
        EXPECT_TRUE(cap.contains(std::string("Text msg: ") + r.text)) << r.text;
        if (r.log) {
            EXPECT_TRUE(cap.contains(r.log)) << r.text;
        }
        EXPECT_EQ(b->isClosed(), r.closes) << r.text;
        EXPECT_EQ(b->state() == P2PRtspClientBridge::Closed, r.closes) << r.text;
        // A configuration sent afterwards tells the two outcomes apart: it makes the player ready
        // to record if the bridge is open and has no effect once it is closed. waitIdle() has to
        // succeed in both cases.
        send(*b, configMsg(VIDEO_CODEC_H264, clip.config));
        ASSERT_TRUE(b->waitIdle(WAIT_MS));
        EXPECT_EQ(pl.p->isRecordReady(), !r.closes) << r.text;
    }
}

// Closing while a feeder keeps sending, then dropping the player: every delivery has finished
// when close() returns (ASan sees any use of the freed player).
TEST(RtspBridge, CloseMidStreamWaitsForTheDeliveryAndThePlayerMayGo)
{
    Clip clip = capturedClip();
    // Each round has its own player and bridge, and repeating it lets close() fall at different
    // points of a delivery.
    for (int round = 0; round < 5; round++) {
        Player pl;
        auto b = std::make_shared<P2PRtspClientBridge>(nullptr, "t");
        b->attachPlayer(pl.p.get());
        send(*b, configMsg(VIDEO_CODEC_H264, clip.config));
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread feeder([&] {
            // stop is looked at only between passes over the clip, so the feeder finishes its
            // current pass and goes on sending for a while after stop is set.
            while (!stop)
                for (const auto& pkt : clip.packets)
                    for (const auto& m : rtpMsgs(pkt, 500)) {
                        send(*b, m);
                        sent++;
                    }
        });
        // Waits until packets are really flowing, so that close() meets a busy bridge and not one
        // that has yet to start.
        while (b->packetsDelivered() < 3)
            std::this_thread::yield();
        b->close();
        // Taken right after close() and compared once the feeder has ended; a packet delivered in
        // between would raise the count.
        const uint64_t after = b->packetsDelivered();
        // The player is destroyed while the feeder is still sending, so messages reaching the
        // closed bridge must not touch it.
        pl.p.reset();
        stop = true;
        // The feeder uses the bridge, the clip and the flags by reference, so it has to be joined
        // before they go out of scope.
        feeder.join();
        EXPECT_EQ(b->packetsDelivered(), after) << "nothing delivered after close()";
        EXPECT_TRUE(b->isClosed());
    }
    // The other order: the tile drops its player while the bridge still runs.
    Player pl;
    auto b = std::make_shared<P2PRtspClientBridge>(nullptr, "t");
    b->attachPlayer(pl.p.get());
    send(*b, configMsg(VIDEO_CODEC_H264, clip.config));
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop)
            for (const auto& pkt : clip.packets)
                for (const auto& m : rtpMsgs(pkt, 500))
                    send(*b, m);
    });
    while (b->packetsDelivered() < 3)
        std::this_thread::yield();
    // The test makes no call on the bridge first, so the player has to go away cleanly while
    // deliveries to it may be under way and the feeder keeps sending.
    pl.p.reset();
    stop = true;
    feeder.join();
    // The bridge must still be able to work off its queue with its player gone.
    ASSERT_TRUE(b->waitIdle(WAIT_MS));
    b->close();
    // Closing a bridge that is already closed has to return normally too.
    b->close();
}

}  // namespace
