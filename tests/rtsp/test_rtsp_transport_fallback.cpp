// The session finds a transport that carries media, picks a track it can decode and keeps
// playing while strangers send datagrams, against GStreamer's RTSP server inside the test
// network namespace (firewall rules and extra addresses go into that namespace only).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "log_capture.h"
#include "rtp_fixture.h"
#include "rtsp_codec.h"
#include "rtsp_session_util.h"

namespace {

const int kStartMs = 15000;     // first picture, including GStreamer building its pipeline
// Waits for an event a working session reaches: long, so that a loaded machine does not fail
// it, and over as soon as the event comes.
const int kEventMs = 60000;

// Changing the firewall or the addresses is only ever done inside a namespace of our own: one
// whose only interfaces are loopback and veth pairs tests made (a host has a real one).
bool in_own_netns()
{
    std::ifstream f("/proc/self/net/dev");
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        if (++n <= 2 || line.find(':') == std::string::npos)
            continue;
        std::string name = line.substr(0, line.find(':'));
        name.erase(0, name.find_first_not_of(' '));
        if (name != "lo" && name.rfind("veth", 0) != 0)
            return false;
    }
    return n > 2;
}

bool run(const std::string& cmd)
{
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Drops every UDP datagram this namespace receives while it lives.
struct UdpBlocked {
    bool ok = false;
    UdpBlocked()
    {
        ok = in_own_netns() && run("nft add table inet rtsptest") &&
             run("nft add chain inet rtsptest in '{ type filter hook input priority 0; }'") &&
             run("nft add rule inet rtsptest in meta l4proto udp drop");
    }
    ~UdpBlocked() { run("nft delete table inet rtsptest"); }
};

std::vector<RtpFrame> frames_of(TestSession& s)
{
    std::lock_guard<std::mutex> g(s.m);
    std::vector<RtpFrame> out;
    for (auto& f : s.frames)
        out.push_back({f, 0, 0});
    return out;
}

bool is_h264_param_set(const RtpFrame& f)
{
    int t = f.data.size() > 4 ? f.data[4] & 0x1F : 0;
    return t == 7 || t == 8;
}

TEST(RtspMemo, BoundedWithTheLeastRecentlyLearntGoingFirst)
{
    rtsp_memo_clear();
    for (int i = 0; i < RTSP_MEMO_NUM; i++)
        rtsp_memo_put("10.0.0.1", (uint32_t)(1000 + i), RTSP_MEMO_TCP);
    rtsp_memo_put("10.0.0.1", 1000, RTSP_MEMO_MC);     // learnt again: now the newest
    rtsp_memo_put("cam.example", 554, RTSP_MEMO_UDP);   // one more than fits
    EXPECT_EQ(RTSP_MEMO_MC, rtsp_memo_get("10.0.0.1", 1000));
    EXPECT_EQ(RTSP_MEMO_NONE, rtsp_memo_get("10.0.0.1", 1001));
    EXPECT_EQ(RTSP_MEMO_TCP, rtsp_memo_get("10.0.0.1", 1002));
    EXPECT_EQ(RTSP_MEMO_UDP, rtsp_memo_get("cam.example", 554));
    EXPECT_EQ(RTSP_MEMO_NONE, rtsp_memo_get("cam.example", 5540));
    EXPECT_EQ(RTSP_MEMO_NONE, rtsp_memo_get("10.0.0.10", 1000));
    rtsp_memo_clear();
    EXPECT_EQ(RTSP_MEMO_NONE, rtsp_memo_get("10.0.0.1", 1000));
}

// A transport that works as asked leaves nothing behind for other sessions.
TEST(RtspGstFallback, PlayingAsAskedIsNotRemembered)
{
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    s.keep_frames = false;
    rtsp_set_rtp_over_udp(s.ctx, 1);
    s.ctx->udp_wait_ms = kStartMs;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_frames(5, kEventMs));
    s.close();
    EXPECT_EQ(RTSP_MEMO_NONE, rtsp_memo_get("127.0.0.1", (uint32_t)srv.port()));
}

TEST(RtspGstFallback, UdpRefusedWith461GoesOverTcpAndIsRemembered)
{
    GstRtspServer srv({"--stream", "cam=h264", "--tcp-only"});
    ASSERT_GT(srv.port(), 0);
    TestSession first;
    TestSession second;     // made now: a new session forgets what the process learnt
    first.keep_frames = second.keep_frames = false;
    std::string url = rtsp_url(srv.port(), "cam");
    {
        LogCapture cap(LOG_LV_DEBUG);
        rtsp_set_rtp_over_udp(first.ctx, 1);
        ASSERT_EQ(1, rtsp_start_url(first.ctx, url.c_str(), "", ""));
        ASSERT_TRUE(first.wait_event(RTSP_EVE_CONNSUCC, kEventMs)) << ::testing::PrintToString(first.events_copy());
        EXPECT_TRUE(first.wait_frames(10, kEventMs));
        EXPECT_TRUE(rtsp_flags(first.ctx) & RTSP_FLAG_RTP_OVER_TCP);
        first.close();
        std::string log = cap.text();
        EXPECT_NE(std::string::npos, log.find("RTSP/1.0 461"));
        EXPECT_LT(log.find("client_port="), log.find("interleaved=0-1"));
    }
    EXPECT_EQ(RTSP_MEMO_TCP, rtsp_memo_get("127.0.0.1", (uint32_t)srv.port()));

    LogCapture cap(LOG_LV_DEBUG);
    rtsp_set_rtp_over_udp(second.ctx, 1);
    ASSERT_EQ(1, rtsp_start_url(second.ctx, url.c_str(), "", ""));
    ASSERT_TRUE(second.wait_event(RTSP_EVE_CONNSUCC, kEventMs));
    EXPECT_TRUE(second.wait_frames(10, kEventMs));
    second.close();
    std::string log = cap.text();
    EXPECT_EQ(std::string::npos, log.find("client_port=")) << "asked for UDP again";
    EXPECT_EQ(std::string::npos, log.find("RTSP/1.0 461"));
}

TEST(RtspGstFallback, MulticastOnlyServerPlays)
{
    LogCapture cap(LOG_LV_DEBUG);
    GstRtspServer srv({"--stream", "cam=h264", "--multicast", "224.3.0.20:224.3.0.29"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    s.keep_frames = false;
    // Neither multicast asked for nor announced: only the server's refusals lead there.
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kEventMs)) << ::testing::PrintToString(s.events_copy());
    EXPECT_TRUE(s.wait_frames(10, kEventMs));
    EXPECT_TRUE(rtsp_flags(s.ctx) & RTSP_FLAG_MC_IN_USE);
    EXPECT_STREQ("224.3.0.20", s.ctx->channels[RTSP_CH_VIDEO].destination);
    s.close();
    std::string log = cap.text();
    EXPECT_EQ(2u, count_of(log, "RTSP/1.0 461"));
    EXPECT_EQ(RTSP_MEMO_MC, rtsp_memo_get("127.0.0.1", (uint32_t)srv.port()));
}

TEST(RtspGstFallback, SilentUdpGoesOverTcpWithinSeconds)
{
    ASSERT_TRUE(in_own_netns()) << "run inside scripts/netns.sh: this test changes the firewall";
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    UdpBlocked blocked;
    ASSERT_TRUE(blocked.ok) << "nft rules not applied";
    LogCapture cap(LOG_LV_WARN);
    TestSession s;
    s.keep_frames = false;
    s.ctx->udp_wait_ms = 2000;
    rtsp_set_rtp_over_udp(s.ctx, 1);
    auto t0 = SteadyClock::now();
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kEventMs));
    ASSERT_TRUE(s.wait_frames(10, kEventMs)) << cap.text();
    int took = (int)std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
    EXPECT_TRUE(rtsp_flags(s.ctx) & RTSP_FLAG_RTP_OVER_TCP);
    // The player sees one play: no second CONNSUCC, no NODATA on the way.
    EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_CONNSUCC}), s.events_copy());
    s.close();
    EXPECT_NE(std::string::npos, cap.text().find("no UDP packet after PLAY"));
    EXPECT_EQ(RTSP_MEMO_TCP, rtsp_memo_get("127.0.0.1", (uint32_t)srv.port()));
    EXPECT_LT(took, kStartMs);
}

struct TrackRow {
    const char* name;
    const char* kinds;
    int want;
};

class RtspGstTrack : public ::testing::TestWithParam<TrackRow> {};

TEST_P(RtspGstTrack, DecodableVideoIsChosen)
{
    const TrackRow& row = GetParam();
    GstRtspServer srv({"--stream", std::string("cam=") + row.kinds});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(row.want, kEventMs)) << ::testing::PrintToString(s.events_copy());
    if (row.want == RTSP_EVE_NOCODEC) {
        ASSERT_TRUE(s.wait_ended(kEventMs));
        EXPECT_EQ((std::vector<int>{RTSP_EVE_CONNECTING, RTSP_EVE_NOCODEC}), s.events_copy());
        s.close();
        return;
    }
    EXPECT_EQ((uint32_t)VIDEO_CODEC_H264, s.ctx->media_info.v_codec);
    ASSERT_TRUE(s.wait_frames(20, kEventMs))
        << s.frame_count() << " frames, events " << ::testing::PrintToString(s.events_copy()) << ", flags "
        << rtsp_flags(s.ctx);
    s.close();
    DecodeResult d = decode_frames(AV_CODEC_ID_H264, frames_of(s), {}, 0,
                                   [](const RtpFrame& f) { return !is_h264_param_set(f); });
    EXPECT_EQ(0, d.errors);
    EXPECT_GE(d.pictures, 5);
    EXPECT_EQ(320, d.width);
}

INSTANTIATE_TEST_SUITE_P(Tracks, RtspGstTrack,
                         ::testing::Values(TrackRow{"Vp8ThenH264", "vp8+h264", RTSP_EVE_CONNSUCC},
                                           TrackRow{"OnlyVp8", "vp8", RTSP_EVE_NOCODEC}),
                         [](const auto& i) { return std::string(i.param.name); });

// Datagrams from a second address of the namespace (short ones and RTP-looking ones) hit the
// client's port in bursts while the server streams: the tile must not see "no data".
TEST(RtspGstFallback, ForeignDatagramsDoNotStopTheStream)
{
    ASSERT_TRUE(in_own_netns()) << "run inside scripts/netns.sh: this test adds an address";
    ASSERT_TRUE(run("ip addr add 10.77.0.2/32 dev lo"));
    GstRtspServer srv({"--stream", "cam=h264"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    s.keep_frames = false;
    rtsp_set_rtp_over_udp(s.ctx, 1);
    s.ctx->udp_wait_ms = kStartMs;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "cam").c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kEventMs));
    ASSERT_TRUE(s.wait_frames(5, kEventMs));
    ASSERT_FALSE(rtsp_flags(s.ctx) & RTSP_FLAG_RTP_OVER_TCP);
    uint16_t port = s.ctx->channels[RTSP_CH_VIDEO].l_port;

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "10.77.0.2", &from.sin_addr);
    ASSERT_EQ(0, bind(fd, (sockaddr*)&from, sizeof(from)));
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::vector<uint8_t> fake = rtp_h264_packet(1, 1000, 0xBADBAD);
    uint8_t shorty[8] = {0x80, 0x60};
    size_t before = s.frame_count();
    auto until = SteadyClock::now() + std::chrono::milliseconds(3000);
    int sent = 0;
    while (SteadyClock::now() < until) {
        for (int i = 0; i < 30; i++) {
            const uint8_t* p = (i % 2) ? shorty : fake.data();
            size_t n = (i % 2) ? sizeof(shorty) : fake.size();
            if (sendto(fd, p, n, 0, (sockaddr*)&to, sizeof(to)) == (ssize_t)n)
                sent++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    size_t during = s.frame_count() - before;
    EXPECT_TRUE(s.wait_frames(s.frame_count() + 5, 5000));
    EXPECT_FALSE(s.has_event(RTSP_EVE_NODATA)) << ::testing::PrintToString(s.events_copy());
    s.close();
    run("ip addr del 10.77.0.2/32 dev lo");
    EXPECT_GT(sent, 1000);
    // 15 pictures a second went on through the three seconds of noise.
    EXPECT_GE(during, 20u);
}

}  // namespace
