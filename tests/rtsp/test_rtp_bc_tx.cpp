// Talk-back RTP as it leaves the client: header, '$' framing, AAC-hbr cutting, sequence numbers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "rtsp_bc.h"
#include "rtsp_client.h"
#include "rtsp_codec.h"
#include "rtsp_test_util.h"

namespace {

// A client session with only the back channel set up, plus the far end of its transport. A test
// picks use_udp or use_tcp first, sends through ctx, then reads the result with next_datagram or
// read_tcp.
struct BcTxFixture : ::testing::Test {
    std::unique_ptr<rtsp_client_ctx> ctx{new rtsp_client_ctx};
    int rx_fd = -1;     // plays the camera's UDP port
    int tcp_peer = -1;  // plays the camera's end of the RTSP connection

    void SetUp() override
    {
        // G711FrameIsOnePacketOverUdpAndTcp runs SetUp again on the same record, so what the last
        // round left must be wiped before init.
        memset(ctx.get(), 0, sizeof(rtsp_client_ctx));
        ASSERT_TRUE(rtsp_client_init(ctx.get()));
        ctx->bc.pt = 0;
        ctx->bc.ssrc = 0x11223344;
        ctx->bc.seq = 100;
    }
    void TearDown() override
    {
        if (ctx->channels[RTSP_CH_BACK].rtp_fd >= 0)
            close(ctx->channels[RTSP_CH_BACK].rtp_fd);
        // Marks the descriptor as gone before rtsp_client_free sees the record.
        ctx->channels[RTSP_CH_BACK].rtp_fd = INVALID_SOCKET_FD;
        if (rx_fd >= 0)
            close(rx_fd);
        if (tcp_peer >= 0)
            close(tcp_peer);
        rtsp_client_free(ctx.get());
    }
    // Binding to port 0 lets the kernel choose a free one, which getsockname then reads back for
    // r_port. That port is kept in host order, while the address stays in network order. An ASSERT
    // in this helper leaves only the helper, not the test that called it.
    void use_udp()
    {
        rtsp_flags_change(ctx.get(), RTSP_FLAG_RTP_OVER_TCP, 0);
        rx_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(rx_fd, (sockaddr*)&a, sizeof(a)), 0);
        socklen_t l = sizeof(a);
        getsockname(rx_fd, (sockaddr*)&a, &l);
        ctx->channels[RTSP_CH_BACK].r_port = ntohs(a.sin_port);
        ctx->channels[RTSP_CH_BACK].rtp_fd = socket(AF_INET, SOCK_DGRAM, 0);
        ctx->addrs.ipv4_found = 1;
        ctx->addrs.ipv4_addr.sin_family = AF_INET;
        ctx->addrs.ipv4_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    // A connected stream pair takes the place of the RTSP connection, so no server is needed.
    // Interleaved channel 6 is what the second byte of the '$' framing must show.
    void use_tcp()
    {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ctx->fd = sv[0];
        tcp_peer = sv[1];
        rtsp_flags_change(ctx.get(), 0, RTSP_FLAG_RTP_OVER_TCP);
        ctx->channels[RTSP_CH_BACK].interleaved = 6;
    }
    // Gives an empty vector when nothing arrives within 2 seconds, so a missing packet fails the
    // caller's size check instead of hanging the test.
    std::vector<uint8_t> next_datagram()
    {
        pollfd p = {rx_fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return {};
        // Well above the largest packet sent here, 1418 + 16 = 1434 bytes, so recv cuts none
        // short.
        std::vector<uint8_t> b(4096);
        ssize_t n = recv(rx_fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? (size_t)n : 0);
        return b;
    }
    std::vector<uint8_t> read_tcp(size_t n)
    {
        std::vector<uint8_t> b(n);
        size_t got = 0;
        // A stream may hand over the bytes in pieces. This blocks until n have come or the other
        // end closes, so ask for no more than was sent.
        while (got < n) {
            ssize_t r = recv(tcp_peer, b.data() + got, n - got, 0);
            if (r <= 0)
                break;
            got += (size_t)r;
        }
        b.resize(got);
        return b;
    }
};

// A frame with the head room rtsp_bc_cb leaves.
struct Frame {
    std::vector<uint8_t> mem;
    // Points into mem, so a copied Frame would still refer to the buffer of the one it came from.
    uint8_t* data;
    explicit Frame(std::vector<uint8_t> bytes) : mem(RTSP_BC_HEAD_ROOM + bytes.size())
    {
        data = mem.data() + RTSP_BC_HEAD_ROOM;
        memcpy(data, bytes.data(), bytes.size());
    }
};

uint16_t be16(const uint8_t* p) { return (uint16_t)(p[0] << 8 | p[1]); }
// The cast matters for the top byte: 0x80 or more shifted by 24 as an int would run into the sign
// bit.
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

TEST_F(BcTxFixture, G711FrameIsOnePacketOverUdpAndTcp)
{
    struct Row {
        bool tcp;
        size_t want;
    } rows[] = {{false, 332}, {true, 336}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tcp ? "tcp" : "udp");
        // Both rows need a session of their own: SetUp puts seq back to 100, which the checks
        // below count on.
        TearDown();
        SetUp();
        if (r.tcp)
            use_tcp();
        else
            use_udp();
        Frame f(std::vector<uint8_t>(320, 0xD5));
        // 320 bytes of sound and the 12-byte RTP header make 332; over TCP the '$', the channel
        // and a 16-bit length add 4.
        ASSERT_EQ(rtp_bc_tx(ctx.get(), f.data, 320, 0xA0B0C0D0, 1), (int)r.want);
        std::vector<uint8_t> got = r.tcp ? read_tcp(r.want) : next_datagram();
        ASSERT_EQ(got.size(), r.want);
        const uint8_t* rtp = got.data();
        if (r.tcp) {
            EXPECT_EQ(got[0], '$');
            EXPECT_EQ(got[1], 6);
            // The framing length covers the RTP packet alone, not its own four bytes.
            EXPECT_EQ(be16(got.data() + 2), 332);
            rtp += 4;
        }
        EXPECT_EQ(rtp[0], 0x80);
        EXPECT_EQ(rtp[1], 0x80 | 0);        // marker, PCMU
        EXPECT_EQ(be16(rtp + 2), 100);
        EXPECT_EQ(be32(rtp + 4), 0xA0B0C0D0u);
        EXPECT_EQ(be32(rtp + 8), 0x11223344u);
        EXPECT_EQ(rtp[12], 0xD5);
        EXPECT_EQ(rtp[12 + 319], 0xD5);
        EXPECT_EQ(ctx->bc.seq, 101u);
    }
}

// Each packet is 10 + 12 = 22 bytes. The number after 65535 is 0, as the field on the wire has 16
// bits.
TEST_F(BcTxFixture, SequenceNumbersFollowOnAndWrap)
{
    use_udp();
    ctx->bc.seq = 65534;
    std::vector<uint16_t> seen;
    for (int i = 0; i < 3; i++) {
        Frame f(std::vector<uint8_t>(10, 1));
        ASSERT_EQ(rtp_bc_tx(ctx.get(), f.data, 10, 0, 1), 22);
        std::vector<uint8_t> d = next_datagram();
        ASSERT_EQ(d.size(), 22u);
        seen.push_back(be16(d.data() + 2));
    }
    EXPECT_EQ(seen, (std::vector<uint16_t>{65534, 65535, 0}));
}

// The number is used up even when nothing leaves, so the receiver can see the hole as a lost
// packet.
TEST_F(BcTxFixture, FailedSendStillAdvancesSequence)
{
    use_udp();
    close(ctx->channels[RTSP_CH_BACK].rtp_fd);
    ctx->channels[RTSP_CH_BACK].rtp_fd = INVALID_SOCKET_FD;
    Frame f(std::vector<uint8_t>(10, 1));
    EXPECT_EQ(rtp_bc_tx(ctx.get(), f.data, 10, 0, 1), -1);
    EXPECT_EQ(ctx->bc.seq, 101u);
}

TEST_F(BcTxFixture, OnlyTheBackchannelIsServedOverUdp)
{
    use_udp();
    uint8_t pkt[20] = {0x80};
    EXPECT_EQ(rtp_udp_tx(ctx.get(), RTSP_CH_VIDEO, pkt, 20), -1);
    EXPECT_EQ(rtp_udp_tx(ctx.get(), RTSP_CH_AUDIO, pkt, 20), -1);
    EXPECT_EQ(rtp_udp_tx(ctx.get(), RTSP_CH_BACK, pkt, 20), 20);
}

// A chunk holds at most 1418 bytes of sound. The 3000-byte ADTS frame loses its 7-byte header and
// 2993 remain: 1418 + 1418 + 157. Raw frames keep all their bytes.
TEST_F(BcTxFixture, AacIsCutIntoHbrChunks)
{
    use_udp();
    ctx->bc.pt = 96;
    struct Row {
        const char* name;
        bool adts;
        size_t len;
        std::vector<size_t> chunks;
        uint32_t au;
    } rows[] = {
        {"adts 3000", true, 3000, {1418, 1418, 157}, 2993},
        {"raw 1418", false, 1418, {1418}, 1418},
        {"raw 100", false, 100, {100}, 100},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> bytes(r.len);
        // Stepping by 7 makes a chunk sent twice or from a wrong offset differ from the expected
        // bytes. Raw rows then start 0x00 0x07, which is no ADTS sync word.
        for (size_t i = 0; i < r.len; i++)
            bytes[i] = (uint8_t)(i * 7);
        if (r.adts) {
            bytes[0] = 0xFF;
            // The lowest bit set means no CRC follows, which makes the ADTS header 7 bytes long.
            bytes[1] = 0xF1;
        }
        Frame f(bytes);
        // Numbers run on from row to row, so the start is read from the session.
        uint16_t seq0 = (uint16_t)ctx->bc.seq;
        // The return value is the size of the last packet, not the sum: 157 + 4 + 12 = 173 for the
        // first row.
        ASSERT_EQ(rtp_bc_aac_tx(ctx.get(), f.data, (int)r.len, 1234),
                  (int)(r.chunks.back() + 4 + 12));
        size_t off = r.adts ? 7 : 0;
        for (size_t k = 0; k < r.chunks.size(); k++) {
            std::vector<uint8_t> d = next_datagram();
            ASSERT_EQ(d.size(), 12 + 4 + r.chunks[k]);
            EXPECT_EQ(d[1] & 0x80, k + 1 == r.chunks.size() ? 0x80 : 0);
            EXPECT_EQ(d[1] & 0x7F, 96);
            EXPECT_EQ(be16(d.data() + 2), (uint16_t)(seq0 + k));
            EXPECT_EQ(be16(d.data() + 12), 16);
            // Every chunk states the size of the whole AU, so the receiver can tell when it has
            // all of it: 2993 << 3 = 0x5D88.
            EXPECT_EQ(be16(d.data() + 14) >> 3, r.au);
            EXPECT_EQ(be16(d.data() + 14) & 7, 0);
            // Compares with bytes, the test's own copy, as f.data was handed to the sender.
            EXPECT_EQ(0, memcmp(d.data() + 16, bytes.data() + off, r.chunks[k]));
            off += r.chunks[k];
        }
    }
}

// Neither an empty buffer nor a bare ADTS header holds sound, so no packet goes out and no
// sequence number is spent.
TEST_F(BcTxFixture, EmptyAacFrameSendsNothing)
{
    use_udp();
    Frame f(std::vector<uint8_t>(7, 0));
    f.data[0] = 0xFF;
    f.data[1] = 0xF1;
    EXPECT_EQ(rtp_bc_aac_tx(ctx.get(), f.data, 0, 0), 0);
    EXPECT_EQ(rtp_bc_aac_tx(ctx.get(), f.data, 7, 0), 0);
    EXPECT_EQ(ctx->bc.seq, 100u);
}

}  // namespace

// Frame timestamps follow the sound, not the capture thread's scheduling; a gap re-anchors them.
TEST(BcTimestamp, FramesAdvanceBySamplesOnTheCodecsClock)
{
    struct Step {
        int samples;        // in the frame
        uint32_t now;       // wall clock on the RTP clock when it is sent
        uint32_t want;      // its timestamp
    };
    // rate is the sampling rate. Where the clock is 8000 Hz, half a second is 4000 ticks: a lag of
    // 3900 keeps the count at 2024, while 47000 against an expected 51024 is 4024 off and takes
    // the wall clock. In the wrap row 0xFFFFFF00 + 0x400 gives 0x300.
    struct Row {
        const char* name;
        uint32_t codec, rate;
        std::vector<Step> steps;
    } rows[] = {
        // Jittered sends (950, 1100 instead of 1024 apart) keep the 1024 spacing.
        {"aac 8 kHz", AUDIO_CODEC_AAC, 8000, {{1024, 5000, 5000}, {1024, 5950, 6024}, {1024, 7150, 7048}}},
        // G.722 samples 16 kHz on an 8 kHz clock: 320 samples are 160 ticks.
        {"g722", AUDIO_CODEC_G722, 16000, {{320, 100, 100}, {320, 262, 260}, {320, 415, 420}}},
        {"opus 48 kHz", AUDIO_CODEC_OPUS, 48000, {{960, 0, 0}, {960, 1000, 960}, {960, 1900, 1920}}},
        // The clock wraps like the wire field.
        {"wrap", AUDIO_CODEC_G711U, 8000, {{1024, 0xFFFFFF00u, 0xFFFFFF00u}, {1024, 0x300, 0x300}}},
        // Half a second and more away from the wall clock (microphone off, a stalled capture):
        // the wall clock again, either way.
        {"gap ahead", AUDIO_CODEC_G711A, 8000, {{1024, 1000, 1000}, {1024, 2024, 2024}, {1024, 9000, 9000}, {1024, 10024, 10024}}},
        {"drift behind", AUDIO_CODEC_G711A, 8000, {{1024, 50000, 50000}, {1024, 47000, 47000}}},
        // Within the half second the count of samples wins.
        {"small lag", AUDIO_CODEC_G711A, 8000, {{1024, 1000, 1000}, {1024, 1000 + 1024 + 3900, 2024}}},
        // A flushed frame (0 samples) does not move the clock.
        {"flush", AUDIO_CODEC_AAC, 8000, {{0, 400, 400}, {1024, 420, 400}, {1024, 1430, 1424}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // One record carries the clock through all steps of a row. Zeroed, it has no earlier frame
        // to count from, so the first timestamp is the wall clock.
        rtsp_bc_info bc;
        memset(&bc, 0, sizeof(bc));
        bc.codec = r.codec;
        bc.sample_rate = r.codec == AUDIO_CODEC_G722 ? 16000 : r.rate;
        for (size_t i = 0; i < r.steps.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rtsp_bc_next_ts(&bc, r.steps[i].samples, r.steps[i].now), r.steps[i].want);
        }
    }
}
