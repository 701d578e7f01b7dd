// The control-connection splitter over a socket pair, the UDP receive path with its source
// checks on loopback, and the RTP port allocator.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <set>

#include "log_capture.h"
#include "rtsp_codec.h"
#include "rtsp_session_util.h"
#include "rtsp_transport.h"

namespace {

// A session record set up for one H.264 channel (interleaved 0-1), fed by hand.
struct FedSession : TestSession {
    std::vector<std::string> order;     // "F" a frame, "M <first line>" a message, "R<ch>" RTCP
    std::vector<int> rtcp_channels;

    FedSession()
    {
        rtsp_flag_set(&ctx->running, 1);
        ctx->media_info.v_codec = VIDEO_CODEC_H264;
        snprintf(ctx->channels[RTSP_CH_VIDEO].ctl, RTSP_CTL_URL_LEN, "track1");
        ctx->channels[RTSP_CH_VIDEO].setup = 1;
        ctx->channels[RTSP_CH_VIDEO].interleaved = 0;
        ctx->msg_handler = on_msg;
        rtsp_set_video_cb(ctx, on_frame);
        rtsp_set_rtcp_cb(ctx, on_rtcp);
        rtsp_media_init(ctx);   // interleaved: no UDP thread
        self() = this;
    }
    static FedSession*& self()
    {
        static FedSession* s = nullptr;
        return s;
    }
    static int on_msg(rtsp_client_ctx*, rtsp_msg_buf* m)
    {
        self()->order.push_back(std::string("M ") + m->first_line + " " +
                                std::to_string(m->msg_sub_type));
        return 1;
    }
    static void on_frame(uint8_t* d, int len, uint32_t ts, uint16_t seq, void* user)
    {
        self()->order.push_back("F");
        on_video(d, len, ts, seq, user);
    }
    static void on_rtcp(uint8_t*, int, int ch, void*)
    {
        self()->order.push_back("R" + std::to_string(ch));
    }
};

std::vector<uint8_t> rtcp_sr(uint32_t ssrc)
{
    std::vector<uint8_t> p(28, 0);
    p[0] = 0x80;
    p[1] = 200;
    p[3] = 6;
    for (int i = 0; i < 4; i++)
        p[4 + i] = (uint8_t)(ssrc >> (24 - 8 * i));
    return p;
}

struct SplitRow {
    const char* name;
    std::vector<std::string> segments;  // one receive pass after each
    std::vector<std::string> want;
    size_t want_magic;                  // "magic[" log lines
    size_t want_len;                    // length of the first frame, 0 = not checked
};

std::vector<SplitRow> split_rows()
{
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n";
    std::string big = interleaved(0, rtp_h264_packet(1, 3000, 7, 1388));     // 1400-byte packet
    std::string f1 = interleaved(0, rtp_h264_packet(1, 3000, 7));
    std::string f2 = interleaved(0, rtp_h264_packet(2, 6000, 7));
    std::string rtcp = interleaved(1, rtcp_sr(7));
    return {
        {"FrameInThreeSegments", {big.substr(0, 500), big.substr(500, 500), big.substr(1000)},
         {"F"}, 0, 4 + 1388},
        {"TwoFramesAndAnAnswerInOneSegment", {f1 + f2 + answer}, {"F", "F", "M RTSP/1.0 200"}, 0, 0},
        {"AnswerThenFrame", {answer + f1}, {"M RTSP/1.0 200", "F"}, 0, 0},
        {"StartWordCutBetweenReads", {"RTS", "P/1.0 200 OK\r\nCSeq: 5\r\n\r\n" + f1},
         {"M RTSP/1.0 200", "F"}, 0, 0},
        {"StrayByteBeforeVideoFrame", {"\x07" + f1}, {"F"}, 1, 0},
        {"GarbageWithoutFrameIsDropped", {"xyzzy-garbage", f1}, {"F"}, 1, 0},
        {"RtcpOnChannelOneGoesToTheRtcpCallback", {rtcp + f1}, {"R0", "F"}, 0, 0},
        {"FrameOfAnUnknownChannelIsDropped", {interleaved(6, rtp_h264_packet(1, 1, 7)) + f1}, {"F"}, 0, 0},
    };
}

class RtspSplitter : public ::testing::TestWithParam<SplitRow> {};

TEST_P(RtspSplitter, DispatchesInStreamOrder)
{
    const SplitRow& row = GetParam();
    LogCapture cap(LOG_LV_WARN);
    FedSession s;
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    s.ctx->fd = sv[0];
    for (const std::string& seg : row.segments) {
        ASSERT_EQ((ssize_t)seg.size(), send(sv[1], seg.data(), seg.size(), 0));
        EXPECT_EQ(RTSP_RX_DATA, rtsp_over_tcp_rx(s.ctx));
    }
    EXPECT_EQ(row.want, s.order);
    EXPECT_EQ(row.want_magic, count_of(cap.text(), "magic["));
    if (row.want_len) {
        ASSERT_FALSE(s.frames.empty());
        EXPECT_EQ(row.want_len, s.frames[0].size());
    }
    // The peer going away ends the session.
    ::close(sv[1]);
    EXPECT_EQ(RTSP_RX_ERROR, rtsp_over_tcp_rx(s.ctx));
    s.close();
}

INSTANTIATE_TEST_SUITE_P(Stream, RtspSplitter, ::testing::ValuesIn(split_rows()),
                         [](const auto& i) { return std::string(i.param.name); });

/* ---- holding a lone delimiter between pictures ---- */

// A connected TCP pair on loopback (a Unix socket pair's poll ignores the low-water mark).
struct TcpPair {
    int ours = -1, theirs = -1;
    TcpPair()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (bind(l, (sockaddr*)&a, sizeof(a)) == 0 && listen(l, 1) == 0 &&
            getsockname(l, (sockaddr*)&a, &n) == 0) {
            ours = loopback_connect(ntohs(a.sin_port));
            theirs = accept(l, nullptr, nullptr);
        }
        ::close(l);
    }
    ~TcpPair()
    {
        ::close(ours);
        ::close(theirs);
    }
    // Sends f and waits until all of it is queued on our side.
    bool deliver(const std::string& f, int queued_before = 0)
    {
        if (send(theirs, f.data(), f.size(), 0) != (ssize_t)f.size())
            return false;
        for (int i = 0; i < 5000; i++) {
            int q = 0;
            ioctl(ours, FIONREAD, &q);
            if (q == queued_before + (int)f.size())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    bool readable()
    {
        pollfd p = {ours, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
};

std::vector<uint8_t> rtp_payload(uint16_t seq, uint32_t ts, bool marker, std::vector<uint8_t> nal)
{
    std::vector<uint8_t> p = rtp_h264_packet(seq, ts, 7, 0);
    if (!marker)
        p[1] &= 0x7F;
    p.insert(p.end(), nal.begin(), nal.end());
    return p;
}

struct HoldRow {
    const char* name;
    int codec;
    bool picture_ended;             // the packet before the small one carried the marker
    std::vector<uint8_t> nal;       // the small packet's payload
    bool marker;                    // and whether it ends a picture
    bool readable;
};

std::vector<HoldRow> hold_rows()
{
    return {
        {"H264DelimiterAfterAPicture", VIDEO_CODEC_H264, true, {0x09, 0xF0}, false, false},
        {"H265DelimiterAfterAPicture", VIDEO_CODEC_H265, true, {0x46, 0x01, 0x50}, false, false},
        {"TwentyBytesAfterAPicture", VIDEO_CODEC_H264, true, {0x06, 0x05, 0x01, 0x80}, false, true},
        // The last fragment of a picture, one byte long, must not wait for the next picture.
        {"OneByteLastFragment", VIDEO_CODEC_H264, false, {0x7C, 0x45, 0x11}, true, true},
    };
}

class RtspStreamHold : public ::testing::TestWithParam<HoldRow> {};

TEST_P(RtspStreamHold, OnlyALoneDelimiterBetweenPicturesWaits)
{
    const HoldRow& row = GetParam();
    FedSession s;
    s.ctx->media_info.v_codec = (uint8_t)row.codec;
    TcpPair tcp;
    ASSERT_GE(tcp.ours, 0);
    ASSERT_GE(tcp.theirs, 0);
    s.ctx->fd = dup(tcp.ours);   // the session closes its own
    std::vector<uint8_t> before =
        row.codec == VIDEO_CODEC_H265 ? rtp_payload(1, 3000, true, {0x26, 0x01, 0xAF, 0x11, 0x22})
                                      : rtp_h264_packet(1, 3000, 7);
    if (!row.picture_ended)
        before = rtp_payload(1, 3000, false, {0x7C, 0x85, 0x11, 0x22, 0x33});
    ASSERT_TRUE(tcp.deliver(interleaved(0, before)));
    ASSERT_EQ(RTSP_RX_DATA, rtsp_over_tcp_rx(s.ctx));
    const size_t frames = s.frames.size();

    const std::string small = interleaved(0, rtp_payload(2, 6000, row.marker, row.nal));
    ASSERT_TRUE(tcp.deliver(small));
    EXPECT_EQ(row.readable, tcp.readable()) << small.size() << " bytes";
    if (!row.readable) {
        // The slices that follow wake the reader, which then takes both in one pass.
        std::vector<uint8_t> slice =
            row.codec == VIDEO_CODEC_H265 ? rtp_payload(3, 6000, true, {0x02, 0x01, 0xD0, 0x11, 0x22})
                                          : rtp_payload(3, 6000, true, {0x41, 0x9A, 0x11, 0x22});
        ASSERT_TRUE(tcp.deliver(interleaved(0, slice), (int)small.size()));
        EXPECT_TRUE(tcp.readable());
        ASSERT_EQ(RTSP_RX_DATA, rtsp_over_tcp_rx(s.ctx));
        EXPECT_EQ(frames + 1, s.frames.size());
        EXPECT_FALSE(tcp.readable());
    }
    s.close();
}

INSTANTIATE_TEST_SUITE_P(Stream, RtspStreamHold, ::testing::ValuesIn(hold_rows()),
                         [](const auto& i) { return std::string(i.param.name); });

// A small frame that nothing follows (here an RTCP BYE) is read after one receive pass.
TEST(RtspStreamHoldEnd, ALoneSmallFrameIsReadOnTheNextPass)
{
    FedSession s;
    TcpPair tcp;
    ASSERT_GE(tcp.ours, 0);
    s.ctx->fd = dup(tcp.ours);   // the session closes its own
    ASSERT_TRUE(tcp.deliver(interleaved(0, rtp_h264_packet(1, 3000, 7))));
    ASSERT_EQ(RTSP_RX_DATA, rtsp_over_tcp_rx(s.ctx));
    const std::vector<uint8_t> bye = {0x81, 203, 0, 1, 0, 0, 0, 7};
    ASSERT_TRUE(tcp.deliver(interleaved(1, bye)));
    EXPECT_EQ(RTSP_RX_IDLE, rtsp_over_tcp_rx(s.ctx));
    EXPECT_EQ(RTSP_RX_DATA, rtsp_over_tcp_rx(s.ctx));
    EXPECT_EQ((std::vector<std::string>{"F", "R0"}), s.order);
    s.close();
}

/* ---- UDP ---- */

int udp_sender(const char* ip)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    bind(fd, (sockaddr*)&a, sizeof(a));
    return fd;
}

void send_to(int fd, uint16_t port, const std::vector<uint8_t>& p)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, p.data(), p.size(), 0, (sockaddr*)&a, sizeof(a));
}

// The session's server is 127.0.0.1: datagrams from there are its own.
void serve_from_loopback(rtsp_client_ctx* ctx)
{
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    memcpy(&ctx->peer, &peer, sizeof(peer));
    ctx->addrs.ipv4_found = 1;
}

TEST(RtspUdp, OnlyTheServersLockedSourceReachesTheDepacketizer)
{
    LogCapture cap(LOG_LV_WARN);
    FedSession s;
    serve_from_loopback(s.ctx);
    uint16_t port = rtsp_alloc_rtp_port();
    rtsp_media_channel* ch = &s.ctx->channels[RTSP_CH_VIDEO];
    ch->rtp_fd = rcua_init_udp_connection(port, AF_INET);
    ch->rtcp_fd = rcua_init_udp_connection((uint16_t)(port + 1), AF_INET);
    ASSERT_GE(ch->rtp_fd, 0);
    ASSERT_GE(ch->rtcp_fd, 0);
    int server = udp_sender("127.0.0.1");
    int stranger = udp_sender("127.0.0.2");
    const uint32_t A = 0xA1, B = 0xB2;

    struct Step {
        const char* what;
        int fd;
        int to_rtcp;
        std::vector<uint8_t> pkt;
        int relock;                     // pretend the source fell silent first
        std::vector<std::string> want;  // appended to the order
    };
    std::vector<uint8_t> twelve = rtp_h264_packet(9, 9, A, 0);
    twelve.resize(12);
    Step steps[] = {
        {"first packet locks SSRC A", server, 0, rtp_h264_packet(1, 3000, A), 0, {"F"}},
        {"another host is ignored", stranger, 0, rtp_h264_packet(2, 6000, A), 0, {}},
        {"a 12-byte datagram is dropped", server, 0, twelve, 0, {}},
        {"RTCP on the RTP port", server, 0, rtcp_sr(A), 0, {"R0"}},
        {"SSRC B while A plays", server, 0, rtp_h264_packet(3, 9000, B), 0, {}},
        {"sender report of B", server, 1, rtcp_sr(B), 0, {}},
        {"sender report of A", server, 1, rtcp_sr(A), 0, {"R0"}},
        {"RTCP from another host", stranger, 1, rtcp_sr(A), 0, {}},
        {"B after silence takes over", server, 0, rtp_h264_packet(4, 12000, B), 1, {"F"}},
        {"A is now the stranger", server, 0, rtp_h264_packet(5, 15000, A), 0, {}},
    };
    std::vector<std::string> want;
    for (const Step& st : steps) {
        if (st.relock)
            s.ctx->src[RTSP_CH_VIDEO].last_ms -= RTSP_SSRC_RELOCK_MS;
        send_to(st.fd, (uint16_t)(port + st.to_rtcp), st.pkt);
        rtsp_udp_rx(s.ctx);
        want.insert(want.end(), st.want.begin(), st.want.end());
        EXPECT_EQ(want, s.order) << st.what;
    }
    // Dropped datagrams are counted, not logged each; the summary names them.
    EXPECT_FALSE(cap.contains("rtsp_udp_rx")) << cap.text();
    rtsp_udp_drop_summary(s.ctx, 1);
    EXPECT_TRUE(cap.contains("dropped 1 short and 2 foreign datagrams")) << cap.text();
    ::close(server);
    ::close(stranger);
    s.close();
}

// Another stream still sent to the port from the server's own address (a session of an
// earlier tile the recorder keeps sending until it times out) comes before the stream set up
// here. Where the SETUP answer names its source, only that source is played from the first
// datagram; where it names none, the first source seen is held, as before; a named source
// that never comes gives way after a silence.
TEST(RtspUdp, ASourceTheServerNamedIsHeldFromTheFirstDatagram)
{
    const uint32_t A = 0xA1, Stale = 0x5E;
    struct Step {
        uint32_t ssrc;
        int silence;        // the held source fell silent first
        bool played;
    };
    struct Row {
        const char* what;
        const char* named;  // appended to the SETUP answer's Transport
        std::vector<Step> steps;
    } rows[] = {
        {"named: the stale stream is dropped", ";ssrc=000000a1", {{Stale, 0, false}, {A, 0, true}, {Stale, 0, false}}},
        {"none named: the first source is held", "", {{Stale, 0, true}, {A, 0, false}}},
        {"named but silent: another is taken after the silence", ";ssrc=A1", {{Stale, 0, false}, {Stale, 1, true}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FedSession s;
        serve_from_loopback(s.ctx);
        const uint16_t port = rtsp_alloc_rtp_port();
        rtsp_media_channel* ch = &s.ctx->channels[RTSP_CH_VIDEO];
        ch->rtp_fd = rcua_init_udp_connection(port, AF_INET);
        ASSERT_GE(ch->rtp_fd, 0);
        RtspMsgPtr m(rtsp_test_parse("RTSP/1.0 200 OK\r\nTransport: RTP/AVP;unicast;client_port=" +
                                     std::to_string(port) + "-" + std::to_string(port + 1) +
                                     ";server_port=5000-5001" + r.named + "\r\n\r\n"));
        ASSERT_TRUE(m);
        rtsp_set_rtp_over_udp(s.ctx, 1);   // after the set-up: the case reads the socket itself
        ASSERT_EQ(1, rtsp_get_transport_info(s.ctx, m.get(), RTSP_CH_VIDEO));
        const int server = udp_sender("127.0.0.1");
        uint16_t seq = 1;
        for (const Step& st : r.steps) {
            if (st.silence)
                s.ctx->src[RTSP_CH_VIDEO].last_ms -= RTSP_SSRC_RELOCK_MS;
            const size_t before = s.order.size();
            send_to(server, port, rtp_h264_packet(seq, 3000u * seq, st.ssrc));
            seq++;
            rtsp_udp_rx(s.ctx);
            EXPECT_EQ(st.played ? 1u : 0u, s.order.size() - before) << "SSRC " << st.ssrc << " step " << seq - 1;
        }
        ::close(server);
        s.close();
    }
}

/* ---- ports ---- */

TEST(RtspPortAllocator, WrapsAfterTheLastPair)
{
    rtsp_set_next_rtp_port(65530);
    EXPECT_EQ(65530, rtsp_alloc_rtp_port());
    EXPECT_EQ(65532, rtsp_alloc_rtp_port());
    EXPECT_EQ(40000, rtsp_alloc_rtp_port());
    EXPECT_EQ(40002, rtsp_alloc_rtp_port());
}

TEST(RtspPortAllocator, ConcurrentCallersGetDistinctEvenPorts)
{
    rtsp_set_next_rtp_port(RTSP_RTP_PORT_FIRST);
    const int threads = 32, each = 50;
    std::vector<std::vector<uint16_t>> got(threads);
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < each; i++)
                got[t].push_back(rtsp_alloc_rtp_port());
        });
    for (auto& t : ts)
        t.join();
    std::set<uint16_t> all;
    for (auto& v : got)
        for (uint16_t p : v) {
            EXPECT_EQ(0, p % 2);
            all.insert(p);
        }
    EXPECT_EQ((size_t)threads * each, all.size());
}

}  // namespace
