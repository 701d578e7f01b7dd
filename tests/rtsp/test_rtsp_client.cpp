// The RTSP client session against GStreamer's RTSP server and a scripted server, on 127.0.0.1
// inside the test network namespace.
#include <gtest/gtest.h>

#include <set>

#include "log_capture.h"
#include "refusing_port.h"
#include "rtp_fixture.h"
#include "rtsp_auth.h"
#include "rtsp_session_util.h"
#include "rtsp_transport.h"

namespace {

const int kStartMs = 15000;     // first picture, including GStreamer building its pipeline
const size_t kWatchUnits = 23;  // a second and a half of the 15 fps stream, and one
const uint32_t kTicksPerPicture = 90000 / 15;

bool is_param_set(const RtpFrame& f, bool h265)
{
    if (f.data.size() < 5)
        return true;
    int t = h265 ? (f.data[4] >> 1) & 0x3F : f.data[4] & 0x1F;
    return h265 ? (t >= 32 && t <= 34) : (t == 7 || t == 8);
}

std::vector<RtpFrame> as_rtp_frames(TestSession& s)
{
    std::lock_guard<std::mutex> g(s.m);
    std::vector<RtpFrame> out;
    for (auto& f : s.frames)
        out.push_back({f, 0, 0});
    return out;
}

int udp_bound(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/* ---- against GStreamer ---- */

struct StreamRow {
    const char* name;
    const char* kind;
    bool udp;
};

class RtspGstStream : public ::testing::TestWithParam<StreamRow> {};

TEST_P(RtspGstStream, AccessUnitsArriveWholeAndDecode)
{
    const StreamRow& row = GetParam();
    LogCapture cap(LOG_LV_DEBUG);
    GstRtspServer srv({"--stream", std::string("cam=") + row.kind});
    ASSERT_GT(srv.port(), 0);

    TestSession s;
    rtsp_set_rtp_over_udp(s.ctx, row.udp);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
    ASSERT_TRUE(s.wait_frames(3, kStartMs));
    const size_t start = s.frame_count();
    // A second and a half of the stream, however long the server takes to send it.
    EXPECT_TRUE(s.wait_frames(start + kWatchUnits, kStartMs)) << s.frame_count() - start << " units came";

    EXPECT_EQ(row.udp, (rtsp_flags(s.ctx) & RTSP_FLAG_RTP_OVER_TCP) == 0);
    if (row.udp) {
        EXPECT_GE(s.ctx->channels[RTSP_CH_VIDEO].rtp_fd, 0);
        EXPECT_EQ(0, s.ctx->channels[RTSP_CH_VIDEO].l_port % 2);
    }
    s.close();

    // Every picture the server stamped between the first and the last one here came: the
    // stamps step by one picture time, with no gap. The SDP's parameter sets are handed over
    // at the PLAY answer with no time of their own (0), and over UDP the first pictures can
    // come before that answer is read: they are no picture.
    const bool h265 = std::string(row.kind) == "h265";
    std::set<uint32_t> stamps;
    {
        std::lock_guard<std::mutex> g(s.m);
        bool based = false;
        uint32_t base = 0;
        for (size_t i = start; i < s.frame_ts.size(); i++) {
            if (s.frame_ts[i] == 0 && is_param_set(RtpFrame{s.frames[i], 0, 0}, h265))
                continue;
            if (!based)
                base = s.frame_ts[i];
            based = true;
            stamps.insert(s.frame_ts[i] - base);
        }
    }
    ASSERT_FALSE(stamps.empty());
    EXPECT_EQ(0u, *stamps.rbegin() % kTicksPerPicture) << "stamps off the 15 fps grid";
    EXPECT_EQ(*stamps.rbegin() / kTicksPerPicture + 1, stamps.size()) << "pictures missing between the first and the last";
    DecodeResult d = decode_frames(h265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264, as_rtp_frames(s), {},
                                   0, [h265](const RtpFrame& f) { return !is_param_set(f, h265); });
    EXPECT_EQ(0, d.errors);
    EXPECT_GE(d.pictures, 15);
    EXPECT_EQ(320, d.width);
    EXPECT_EQ(240, d.height);

    std::string log = cap.text();
    EXPECT_EQ(std::string::npos, log.find("RTP LOSS"));
    EXPECT_NE(std::string::npos, log.find(row.udp ? "client_port=" : "interleaved=0-1"));
    auto ev = s.events_copy();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(RTSP_EVE_CONNECTING, ev[0]);
    EXPECT_EQ(RTSP_EVE_CONNSUCC, ev[1]);
    EXPECT_FALSE(s.has_event(RTSP_EVE_NODATA));
    EXPECT_EQ(0, s.late_calls.load());
    // Back at its defaults for the next stream.
    EXPECT_EQ(RTSP_FLAG_RTP_OVER_TCP, rtsp_flags(s.ctx));
    EXPECT_EQ((uint32_t)RTSP_DEFAULT_PORT, s.ctx->port);
    EXPECT_EQ((uint32_t)RTSP_DEFAULT_TIMEOUT, s.ctx->session_timeout);
    EXPECT_EQ(INVALID_SOCKET_FD, s.ctx->fd);
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspGstStream,
                         ::testing::Values(StreamRow{"H264OverInterleaved", "h264", false},
                                           StreamRow{"H264OverUdp", "h264", true},
                                           StreamRow{"H265OverInterleaved", "h265", false},
                                           StreamRow{"H265OverUdp", "h265", true}),
                         [](const auto& i) { return std::string(i.param.name); });

struct AuthRow {
    const char* name;
    const char* scheme;
    const char* password;
    int want;
};

class RtspGstAuth : public ::testing::TestWithParam<AuthRow> {};

TEST_P(RtspGstAuth, CredentialsDecideTheOutcome)
{
    const AuthRow& row = GetParam();
    LogCapture cap(LOG_LV_DEBUG);
    GstRtspServer srv({"--stream", "cam=h264", "--user", "op", "--password", "s3cret!", "--auth",
                       row.scheme});
    ASSERT_GT(srv.port(), 0);

    TestSession s;
    // Basic over plain RTSP is sent only when the operator allowed it for the device.
    rtsp_set_plain_basic(s.ctx, std::string(row.scheme) == "basic");
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "op", row.password));
    ASSERT_TRUE(s.wait_event(row.want, kStartMs));
    if (row.want == RTSP_EVE_AUTHFAILED) {
        // The refusal ends the session by itself: a STOPPED after it would make the tile
        // reconnect and try the same password again.
        ASSERT_TRUE(s.wait_ended(5000));
        EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_AUTHFAILED}), s.events_copy());
    } else {
        EXPECT_TRUE(s.wait_frames(3, kStartMs));
    }
    uint32_t kind = (rtsp_flags(s.ctx) & RTSP_FLAG_AUTH_KIND_MASK) >> RTSP_FLAG_AUTH_KIND_SHIFT;
    EXPECT_EQ(std::string(row.scheme) == "basic" ? RTSP_AUTH_KIND_BASIC : RTSP_AUTH_KIND_DIGEST, kind);
    s.close();
    std::string log = cap.text();
    size_t refused = count_of(log, "RTSP/1.0 401");
    if (row.want == RTSP_EVE_AUTHFAILED) {
        // One try without and one with the password; nothing more on this play.
        EXPECT_EQ(2u, refused);
        EXPECT_EQ(2u, count_of(log, "TX >> DESCRIBE"));
        EXPECT_EQ(1u, count_of(log, "Authorization: "));
    } else {
        EXPECT_EQ(1u, refused);
    }
    EXPECT_EQ(std::string::npos, log.find("s3cret!"));
}

INSTANTIATE_TEST_SUITE_P(Schemes, RtspGstAuth,
                         ::testing::Values(AuthRow{"DigestGood", "digest", "s3cret!", RTSP_EVE_CONNSUCC},
                                           AuthRow{"BasicGood", "basic", "s3cret!", RTSP_EVE_CONNSUCC},
                                           AuthRow{"DigestBad", "digest", "wrong", RTSP_EVE_AUTHFAILED},
                                           AuthRow{"BasicBad", "basic", "wrong", RTSP_EVE_AUTHFAILED}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RtspGstSession, KeepAliveUsesGetParameterWhenOffered)
{
    LogCapture cap(LOG_LV_DEBUG);
    // Timeouts below 10 s are raised to 10 by the client: the server says 10, so a keep-alive
    // is due 5 s after PLAY.
    GstRtspServer srv({"--stream", "cam=h264", "--session-timeout", "10"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    s.keep_frames = false;
    rtsp_set_rtp_over_udp(s.ctx, 1);
    s.ctx->udp_wait_ms = kStartMs;     // a reconnect would send a second OPTIONS
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
    EXPECT_EQ(10u, s.ctx->session_timeout);
    EXPECT_TRUE(rtsp_flags(s.ctx) & RTSP_FLAG_GET_PARAMETER);
    // Wait for the keep-alive itself; it is due half a timeout after PLAY, not before.
    auto played = SteadyClock::now();
    auto deadline = played + std::chrono::seconds(9);
    while (!cap.contains("TX >> GET_PARAMETER") && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(cap.contains("TX >> GET_PARAMETER")) << cap.text();
    EXPECT_GE(SteadyClock::now() - played, std::chrono::seconds(4));
    // The session lives on past it.
    size_t before = s.frame_count();
    EXPECT_TRUE(s.wait_frames(before + 5, 3000));
    s.close();
    std::string log = cap.text();
    EXPECT_EQ(1u, count_of(log, "TX >> GET_PARAMETER"));
    EXPECT_EQ(1u, count_of(log, "TX >> OPTIONS"));   // only the first request
    EXPECT_FALSE(s.has_event(RTSP_EVE_STOPPED));
}

// The scripted server expires a session that is not refreshed within its timeout by closing
// the connection, which GStreamer does not do while its media flows.
TEST(RtspFakeSession, KeepAliveOutlivesTheServerTimeoutWithTheOfferedMethod)
{
    struct Row {
        const char* pub;
        const char* want;
    };
    static const Row rows[] = {
        {"OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN", "OPTIONS"},
        {"OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER", "GET_PARAMETER"},
    };
    const int timeout_s = 10;
    std::vector<std::string> seen[2];
    std::vector<std::unique_ptr<FakeRtspServer>> srv;
    std::vector<std::unique_ptr<TestSession>> ss;
    for (int i = 0; i < 2; i++) {
        srv.emplace_back(new FakeRtspServer([&, i](FakeConn& c) {
            if (!c.handshake(fake_h264_sdp(), "fake1;timeout=" + std::to_string(timeout_s),
                             rows[i].pub))
                return;
            // Refreshed in time, or expired: the connection goes.
            std::string r = c.read_request(timeout_s * 1000 - 3000);
            if (r.empty())
                return;
            seen[i].push_back(r);
            c.reply(r, "200 OK", "Session: fake1\r\n");
        }));
        ss.emplace_back(new TestSession);
        ASSERT_EQ(1, rtsp_start_url(ss[i]->ctx, rtsp_url(srv[i]->port(), "cam").c_str(), "", ""));
    }
    for (int i = 0; i < 2; i++) {
        srv[i]->join();
        ss[i]->close();
        ASSERT_EQ(1u, seen[i].size()) << rows[i].want;
        EXPECT_EQ(0u, seen[i][0].find(std::string(rows[i].want) + " ")) << seen[i][0];
        EXPECT_NE(std::string::npos, seen[i][0].find("Session: fake1"));
        EXPECT_TRUE(ss[i]->has_event(RTSP_EVE_CONNSUCC));
    }
}

TEST(RtspGstSession, InterleavedRefusedFallsBackToUdp)
{
    LogCapture cap(LOG_LV_DEBUG);
    GstRtspServer srv({"--stream", "cam=h264", "--udp-only"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
    EXPECT_TRUE(s.wait_frames(10, kStartMs));
    EXPECT_FALSE(rtsp_flags(s.ctx) & RTSP_FLAG_RTP_OVER_TCP);
    s.close();
    std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("RTSP/1.0 461"));
    EXPECT_LT(log.find("interleaved=0-1"), log.find("client_port="));
}

TEST(RtspGstSession, TwoClientsOnOneMulticastGroupBothReceive)
{
    LogCapture cap(LOG_LV_WARN);
    GstRtspServer srv({"--stream", "cam=h264", "--multicast", "224.3.0.1:224.3.0.10"});
    ASSERT_GT(srv.port(), 0);
    TestSession a;
    TestSession b;
    // One after the other: GStreamer's multicast media can drop both clients when two PLAYs
    // race; what matters here is that both receive at once.
    for (TestSession* s : {&a, &b}) {
        rtsp_set_multicast(s->ctx, 1);
        ASSERT_EQ(1, rtsp_start_url(s->ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
        EXPECT_TRUE(s->wait_event(RTSP_EVE_CONNSUCC, kStartMs));
        EXPECT_TRUE(s->wait_frames(5, kStartMs));
        EXPECT_TRUE(rtsp_flags(s->ctx) & RTSP_FLAG_MC_IN_USE);
        EXPECT_STREQ("224.3.0.1", s->ctx->channels[RTSP_CH_VIDEO].destination);
    }
    size_t a0 = a.frame_count();
    EXPECT_TRUE(b.wait_frames(b.frame_count() + 10, 5000));
    EXPECT_GE(a.frame_count(), a0 + 5);
    EXPECT_EQ(a.ctx->channels[RTSP_CH_VIDEO].l_port, b.ctx->channels[RTSP_CH_VIDEO].l_port);
    a.close();
    b.close();
    if (HasFailure())
        ADD_FAILURE() << cap.text();
}

TEST(RtspGstSession, ConcurrentUdpSessionsGetUniquePortPairs)
{
    LogCapture cap(LOG_LV_DEBUG);
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    const int n = 32;
    std::vector<std::unique_ptr<TestSession>> ss;
    for (int i = 0; i < n; i++) {
        ss.emplace_back(new TestSession);
        ss.back()->keep_frames = false;
        rtsp_set_rtp_over_udp(ss.back()->ctx, 1);
        // 32 sessions on one loaded server: its first packet may come later than a camera's,
        // and this test is about the ports, not the fallback to TCP.
        ss.back()->ctx->udp_wait_ms = kStartMs;
    }
    // The first session prepares the server's shared media alone: GStreamer's Python server
    // has been seen to die when many DESCRIBEs race that preparation. The other 31 then start
    // at once, so the port allocator still sees concurrent callers.
    rtsp_start_url(ss[0]->ctx, rtsp_url(srv.port(), "cam").c_str(), "", "");
    ASSERT_TRUE(ss[0]->wait_event(RTSP_EVE_CONNSUCC, kStartMs));
    std::vector<std::thread> starters;
    for (size_t i = 1; i < ss.size(); i++) {
        TestSession* s = ss[i].get();
        starters.emplace_back([&srv, s] { rtsp_start_url(s->ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""); });
    }
    for (auto& t : starters)
        t.join();
    std::set<int> ports;
    for (auto& s : ss) {
        ASSERT_TRUE(s->wait_event(RTSP_EVE_CONNSUCC, kStartMs))
            << ::testing::PrintToString(s->events_copy()) << "\n" << cap.text().substr(0, 20000);
        EXPECT_TRUE(s->wait_frames(2, kStartMs));
        int p = s->ctx->channels[RTSP_CH_VIDEO].l_port;
        EXPECT_EQ(0, p % 2);
        ports.insert(p);
        ports.insert(p + 1);
    }
    EXPECT_EQ((size_t)(2 * n), ports.size());
    for (auto& s : ss)
        s->close();
}

TEST(RtspGstSession, TakenClientPortsAreSkipped)
{
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    // 40000 is taken for RTP and 40003 for RTCP: the first whole pair is 40004-40005.
    int taken[2] = {udp_bound(40000), udp_bound(40003)};
    ASSERT_GE(taken[0], 0);
    ASSERT_GE(taken[1], 0);
    rtsp_set_next_rtp_port(40000);
    TestSession s;
    rtsp_set_rtp_over_udp(s.ctx, 1);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    EXPECT_TRUE(s.wait_frames(3, kStartMs));
    EXPECT_EQ(40004, s.ctx->channels[RTSP_CH_VIDEO].l_port);
    EXPECT_GE(s.ctx->channels[RTSP_CH_VIDEO].rtcp_fd, 0);
    s.close();
    for (int fd : taken)
        ::close(fd);
}

// Closing at any moment: while connecting, during the handshake, while media flows.
TEST(RtspGstSession, CloseWhileStreamingRepeatedLeavesNothingBehind)
{
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    int idle_msgs = rtsp_idle_msg_buf_num();
    TestSession s;
    s.keep_frames = false;
    for (int i = 0; i < 30; i++) {
        s.closed = false;
        s.attach();
        rtsp_set_rtp_over_udp(s.ctx, i % 2);
        ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
        if (i % 3 == 1)
            s.wait_event(RTSP_EVE_CONNSUCC, kStartMs);
        else if (i % 3 == 2)
            s.wait_frames(s.frame_count() + 3, kStartMs);
        s.close();
        EXPECT_EQ(0, rtsp_flag_get(&s.ctx->tcp_rx_tid));
        EXPECT_EQ(0, rtsp_flag_get(&s.ctx->udp_rx_tid));
        EXPECT_EQ(INVALID_SOCKET_FD, s.ctx->fd);
    }
    // A fresh session's pictures from the same server: by then any reader a closed one left
    // behind has had the stream in front of it too.
    TestSession witness;
    witness.keep_frames = false;
    ASSERT_EQ(1, rtsp_start_url(witness.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    EXPECT_TRUE(witness.wait_frames(10, kStartMs));
    witness.close();
    EXPECT_EQ(0, s.late_calls.load());
    EXPECT_EQ(idle_msgs, rtsp_idle_msg_buf_num());
}

// The option setters and the session share one flag word: a setter on one thread must not
// undo what another thread set a moment earlier.
TEST(RtspFlags, SettersOnTwoThreadsKeepEachOthersBits)
{
    TestSession s;
    std::atomic<int> lost{0};
    auto toggle = [&](void (*set)(rtsp_client_ctx*, int), int (*get)(rtsp_client_ctx*)) {
        for (int i = 0; i < 200000; i++) {
            int on = i & 1;
            set(s.ctx, on);
            if (get(s.ctx) != on)
                lost++;
        }
    };
    std::thread a(toggle, rtsp_set_backchannel, rtsp_get_backchannel);
    std::thread b(toggle, rtsp_set_replay, rtsp_get_replay);
    a.join();
    b.join();
    EXPECT_EQ(0, lost.load());
    // Each thread's last word was "on"; the bit neither touched is still there.
    EXPECT_EQ(RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_BACKCHANNEL | RTSP_FLAG_REPLAY, rtsp_flags(s.ctx));
}

// The UDP receive thread reads the flags on every poll while the caller changes other bits.
TEST(RtspGstSession, SettersWhileMediaFlowsOverUdpLeaveTheStreamAlone)
{
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    s.keep_frames = false;
    rtsp_set_rtp_over_udp(s.ctx, 1);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_frames(3, kStartMs));
    ASSERT_EQ(1u, rtsp_flag_get(&s.ctx->udp_rx_tid));

    size_t until = s.frame_count() + 10;
    for (int i = 0; s.frame_count() < until; i++) {
        rtsp_set_bc_data(s.ctx, i & 1);
        ASSERT_LT(i, 50000000) << "no frames while the flags change";
    }
    rtsp_set_bc_data(s.ctx, 0);
    EXPECT_EQ(0u, rtsp_flags(s.ctx) & (RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_MC_IN_USE | RTSP_FLAG_BC_DATA));
    s.close();
    EXPECT_FALSE(s.has_event(RTSP_EVE_NODATA));
}

// Anyone who can reach the client's RTP port may send to it: ten thousand 3-byte datagrams from
// another port cost a few summary lines in the log, not one each (the log is cut at its size
// limit, so a line each would let them erase it), and the stream plays on.
TEST(RtspGstSession, AFloodOfShortDatagramsCostsAFewLogLines)
{
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    LogCapture cap(LOG_LV_DEBUG);
    TestSession s;
    s.keep_frames = false;
    rtsp_set_rtp_over_udp(s.ctx, 1);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_frames(3, kStartMs));
    sockaddr_in rtp = {};
    socklen_t len = sizeof(rtp);
    ASSERT_EQ(0, getsockname(s.ctx->channels[RTSP_CH_VIDEO].rtp_fd, (sockaddr*)&rtp, &len));
    auto lines = [&] { return count_of(cap.text(), "\n"); };
    const size_t linesBefore = lines();
    int stranger = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(stranger, 0);
    rtp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const uint8_t shortOne[3] = {0x80, 0x60, 0x00};
    int sent = 0;
    for (int i = 0; i < 10000; i++)
        sent += sendto(stranger, shortOne, sizeof(shortOne), 0, (sockaddr*)&rtp, sizeof(rtp)) == 3;
    ::close(stranger);
    EXPECT_EQ(10000, sent);
    const size_t framesAfterFlood = s.frame_count();
    ASSERT_TRUE(s.wait_frames(framesAfterFlood + 10, kStartMs)) << "the stream stopped under the flood";
    const size_t grown = lines() - linesBefore;
    s.close();
    RecordProperty("log_lines_during_flood", (int)grown);
    EXPECT_LE(grown, 3u) << cap.text().substr(0, 2000);
    EXPECT_FALSE(s.has_event(RTSP_EVE_NODATA));
    // What was dropped is still told: the summaries count the datagrams that reached the socket.
    const std::string text = cap.text();
    long counted = 0;
    for (size_t at = text.find("dropped "); at != std::string::npos; at = text.find("dropped ", at + 1))
        counted += strtol(text.c_str() + at + 8, nullptr, 10);
    EXPECT_GT(counted, 0);
    EXPECT_LE(counted, 10000);
}

/* ---- against the scripted server ---- */

TEST(RtspFakeSession, SilenceGivesNoDataOnceThenResume)
{
    FakeRtspServer srv([](FakeConn& c) {
        if (!c.handshake(fake_h264_sdp()))
            return;
        uint16_t seq = 1;
        c.send_text(interleaved(0, rtp_h264_packet(seq++, 3000, 0x1234)));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));    // silence
        for (uint32_t ts = 6000; ts <= 12000; ts += 3000)
            c.send_text(interleaved(0, rtp_h264_packet(seq++, ts, 0x1234)));
        c.read_request(3000);   // until the client goes
    });
    TestSession s;
    s.ctx->nodata_passes = 2;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_RESUME, 10000));
    s.close();
    std::vector<int> want = {RTSP_EVE_CONNECTING, RTSP_EVE_CONNSUCC, RTSP_EVE_NODATA,
                             RTSP_EVE_RESUME};
    EXPECT_EQ(want, s.events_copy());
}

TEST(RtspFakeSession, ServerRequestsAreAnsweredAndTheSessionGoesOn)
{
    struct Row {
        const char* request;
        const char* want;
    };
    static const Row rows[] = {
        {"OPTIONS * RTSP/1.0\r\nCSeq: 71\r\n\r\n", "RTSP/1.0 200 OK\r\nCSeq: 71\r\n"},
        {"SET_PARAMETER rtsp://127.0.0.1/cam RTSP/1.0\r\nCSeq: 72\r\nSession: fake1\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: 72\r\n"},
        {"ANNOUNCE rtsp://127.0.0.1/cam RTSP/1.0\r\nCSeq: 73\r\n\r\n",
         "RTSP/1.0 501 Not Implemented\r\nCSeq: 73\r\n"},
    };
    std::vector<std::string> answers;
    FakeRtspServer srv([&](FakeConn& c) {
        if (!c.handshake(fake_h264_sdp()))
            return;
        for (const Row& r : rows) {
            c.send_text(r.request);
            answers.push_back(c.read_request());
        }
        c.send_text(interleaved(0, rtp_h264_packet(1, 3000, 0x99)));
        c.read_request(3000);
    });
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    EXPECT_TRUE(s.wait_frames(1, 10000));
    s.close();
    srv.join();
    ASSERT_EQ(3u, answers.size());
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(0u, answers[i].find(rows[i].want)) << answers[i];
    EXPECT_NE(std::string::npos, answers[0].find("\r\nPublic: OPTIONS, SET_PARAMETER, GET_PARAMETER\r\n")) << answers[0];
    EXPECT_EQ(std::string::npos, answers[1].find("Public:")) << answers[1];
    EXPECT_NE(std::string::npos, answers[1].find("Session: fake1"));
    EXPECT_FALSE(s.has_event(RTSP_EVE_STOPPED));
}

TEST(RtspFakeSession, StartOnARunningSessionOnlyPlaysFromTheStart)
{
    std::string again;
    FakeRtspServer srv([&](FakeConn& c) {
        if (!c.handshake(fake_h264_sdp()))
            return;
        again = c.read_request();
        c.reply(again, "200 OK", "Session: fake1\r\n");
        c.read_request(3000);
    });
    TestSession s;
    std::string url = rtsp_url(srv.port(), "cam");
    ASSERT_EQ(1, rtsp_start_url(s.ctx, url.c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, 10000));
    EXPECT_EQ(1, rtsp_start(s.ctx, s.ctx->full_url, s.ctx->host, (int)s.ctx->port, "", ""));
    s.close();
    srv.join();
    EXPECT_EQ(0u, again.find("PLAY ")) << again;
    EXPECT_NE(std::string::npos, again.find("Range: npt=0.000-"));
    EXPECT_NE(std::string::npos, again.find("CSeq: 5"));
}

// TEARDOWN ends a session the server gave us, over the connection it lives on: not a session
// that never got past DESCRIBE, nor one whose connection the session thread already closed.
TEST(RtspFakeSession, TeardownOnlyForASessionWhoseConnectionIsUp)
{
    enum Script { NO_MEDIA, PLAYING, HUNG_UP };
    struct Row {
        const char* name;
        Script script;
        int settle;                     // the event after which the caller stops
        bool teardown;
    };
    const Row rows[] = {
        {"an audio-only mount whose SDP has no medium ends before SETUP", NO_MEDIA, RTSP_EVE_STOPPED, false},
        {"a playing session is torn down with its id", PLAYING, RTSP_EVE_CONNSUCC, true},
        {"the server hung up after PLAY", HUNG_UP, RTSP_EVE_STOPPED, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture cap(LOG_LV_DEBUG);
        std::vector<std::string> seen;
        FakeRtspServer srv([&](FakeConn& c) {
            if (row.script == NO_MEDIA) {
                std::string r = c.read_request();
                if (FakeConn::method(r) != "OPTIONS" || !c.reply(r, "200 OK", "Public: OPTIONS, DESCRIBE\r\n"))
                    return;
                r = c.read_request();
                if (FakeConn::method(r) != "DESCRIBE" ||
                    !c.reply(r, "200 OK", "", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=audio\r\nt=0 0\r\n"))
                    return;
            } else if (!c.handshake(fake_h264_sdp())) {
                return;
            }
            if (row.script == HUNG_UP) {
                ::shutdown(c.fd, SHUT_RDWR);
                return;
            }
            for (std::string r = c.read_request(); !r.empty(); r = c.read_request())
                seen.push_back(r);
        });
        TestSession s;
        ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "audio").c_str(), "", ""));
        ASSERT_TRUE(s.wait_event(row.settle, 10000));
        if (row.settle == RTSP_EVE_STOPPED) {
            ASSERT_TRUE(s.wait_ended(10000));
        }
        // What the player's stop does when the tile has seen the code.
        rtsp_stop(s.ctx);
        s.close();
        srv.join();
        size_t teardowns = 0;
        for (const std::string& r : seen)
            if (FakeConn::method(r) == "TEARDOWN") {
                teardowns++;
                EXPECT_NE(std::string::npos, r.find("\r\nSession: fake1\r\n")) << r;
            }
        EXPECT_EQ(row.teardown ? 1u : 0u, teardowns);
        EXPECT_EQ(row.teardown, cap.contains("TX >> TEARDOWN "));
        EXPECT_FALSE(cap.contains("send message failed"));
    }
}

struct DescribeRow {
    const char* name;
    bool backchannel;
    const char* first_status;
    const char* sdp;
    int want;                   // the event that settles it
    int describes;              // DESCRIBE requests the server sees
};

class RtspFakeDescribe : public ::testing::TestWithParam<DescribeRow> {};

TEST_P(RtspFakeDescribe, AnswersDecideTheNextStep)
{
    const DescribeRow& row = GetParam();
    std::vector<std::string> describes;
    FakeRtspServer srv([&](FakeConn& c) {
        std::string r = c.read_request();
        c.reply(r, "200 OK");
        r = c.read_request();
        describes.push_back(r);
        if (std::string(row.first_status) != "200 OK") {
            c.reply(r, row.first_status);
            r = c.read_request();
            if (r.empty())
                return;
            describes.push_back(r);
        }
        c.reply(r, "200 OK", "", row.sdp);
        r = c.read_request();
        if (FakeConn::method(r) != "SETUP")
            return;
        c.reply(r, "200 OK", "Session: s9\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        r = c.read_request();
        c.reply(r, "200 OK", "Session: s9\r\n");
        c.read_request(3000);
    });
    TestSession s;
    rtsp_set_backchannel(s.ctx, row.backchannel);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    EXPECT_TRUE(s.wait_event(row.want, 10000));
    s.close();
    srv.join();
    ASSERT_EQ((size_t)row.describes, describes.size());
    if (row.backchannel) {
        EXPECT_NE(std::string::npos, describes[0].find("Require: " RTSP_BC_TAG));
    }
    if (row.describes > 1) {
        EXPECT_EQ(std::string::npos, describes[1].find("Require:"));
    }
    EXPECT_EQ(row.want != RTSP_EVE_CONNSUCC, !s.has_event(RTSP_EVE_CONNSUCC));
}

INSTANTIATE_TEST_SUITE_P(
    Describe, RtspFakeDescribe,
    ::testing::Values(
        DescribeRow{"NotFoundEndsTheSession", false, "404 Not Found", fake_h264_sdp(), RTSP_EVE_STATUSERR, 1},
        DescribeRow{"BackchannelRefusedIsAskedAgainWithout", true, "551 Option not supported",
                    fake_h264_sdp(), RTSP_EVE_CONNSUCC, 2},
        DescribeRow{"NoControlUrlEndsTheSession", false, "200 OK",
                    "v=0\r\ns=fake\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
                    RTSP_EVE_STOPPED, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(RtspFakeSession, RefusedConnectionGivesConnFail)
{
    RefusingPort refusing;
    const int port = refusing.port();
    ASSERT_NE(0, port);
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(port, "cam").c_str(), "", ""));
    EXPECT_TRUE(s.wait_event(RTSP_EVE_CONNFAIL, 10000));
    s.close();
    EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_CONNFAIL}), s.events_copy());
}

/* ---- URLs ---- */

TEST(RtspStartUrl, SchemeHostAndPortMakeTheRequestUrl)
{
    struct Row {
        const char* url;
        int ok;
        const char* want_url;
        uint32_t want_port;
    };
    // Nothing listens on these ports: the session fails to connect, which is fine here.
    static const Row rows[] = {
        {"rtsp://127.0.0.1", 1, "rtsp://127.0.0.1:554/", 554},
        {"RTSP://127.0.0.1:8554/live/ch1?x=1", 1, "rtsp://127.0.0.1:8554/live/ch1?x=1", 8554},
        {"rtsp://[::1]:8554/a", 1, "rtsp://[::1]:8554/a", 8554},
        {"rtsps://127.0.0.1/a", 1, "rtsps://127.0.0.1:322/a", 322},
        {"ftp://127.0.0.1/a", 0, "", 554},
        {"rtsp:///a", 0, "", 554},
    };
    for (const Row& r : rows) {
        TestSession s;
        EXPECT_EQ(r.ok, rtsp_start_url(s.ctx, r.url, "", "")) << r.url;
        if (r.ok) {
            EXPECT_STREQ(r.want_url, s.ctx->url) << r.url;
            EXPECT_EQ(r.want_port, s.ctx->port) << r.url;
            EXPECT_TRUE(s.wait_event(RTSP_EVE_CONNFAIL, 10000)) << r.url;
        }
        s.close();
    }
}

TEST(RtspStartUrl, UrlCredentialsWinOverArguments)
{
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, "rtsp://alice:pw1@127.0.0.1:9/x", "bob", "pw2"));
    EXPECT_STREQ("alice", s.ctx->auth_info.auth_name);
    EXPECT_STREQ("pw1", s.ctx->auth_info.auth_pwd);
    EXPECT_EQ(std::string::npos, std::string(s.ctx->full_url).find("alice"));
    s.close();
    ASSERT_EQ(1, rtsp_start_url(s.ctx, "rtsp://127.0.0.1:9/x", "bob", "pw2"));
    EXPECT_STREQ("bob", s.ctx->auth_info.auth_name);
    s.close();
}

}  // namespace
