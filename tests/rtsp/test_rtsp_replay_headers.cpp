// The replay requests byte for byte, against tests/rtsp/rtsp_script_server.py which records
// every message it receives: Require on SETUP and PLAY, the replay headers in their order and
// spelling, a seek that sends them again from a later clock time, and the recording's length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../onvif/locale_fixture.h"
#include "http/peer.h"
#include "rtsp_session_util.h"

namespace {

const int kStartMs = 15000;
// 2026-01-01T09:30:15Z and 2026-01-01T10:00:00Z in seconds since 1970.
const int64_t kStart = 1767259815;
const int64_t kEnd = 1767261600;

// One recorded message: '>' sent by the client, '<' answered by the server.
struct Rec {
    char dir;
    std::string text;
};

std::vector<Rec> read_records(const std::string& path)
{
    std::vector<Rec> out;
    std::string all = peer::read_file(path);
    size_t at = 0;
    for (size_t end = all.find('\x1e'); end != std::string::npos; end = all.find('\x1e', at)) {
        if (end > at)
            out.push_back({all[at], all.substr(at + 1, end - at - 1)});
        at = end + 1;
    }
    return out;
}

std::vector<std::string> requests(const std::vector<Rec>& recs, const std::string& method)
{
    std::vector<std::string> out;
    for (const Rec& r : recs)
        if (r.dir == '>' && r.text.compare(0, method.size() + 1, method + " ") == 0)
            out.push_back(r.text);
    return out;
}

class ScriptServer {
public:
    explicit ScriptServer(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> a = {"--log", log()};
        a.insert(a.end(), more.begin(), more.end());
        srv_.reset(new GstRtspServer(a, "rtsp_script_server.py"));
    }
    int port() const { return srv_->port(); }
    std::string log() const { return dir_ / "script.log"; }
    void clear() const { peer::write_file(log(), ""); }
    std::vector<Rec> records() const { return read_records(log()); }
    std::string url() const { return rtsp_url(port(), "rec"); }

private:
    peer::TempDir dir_;
    std::unique_ptr<GstRtspServer> srv_;
};

// The head of a PLAY up to its replay headers, as the session sends it on this server.
std::string play_head(const std::string& url, int cseq)
{
    return "PLAY " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
           "\r\nSession: script1\r\nUser-Agent: " RTSP_USER_AGENT "\r\n";
}

struct HeaderRow {
    const char* name;
    double scale;           // 0: setter called with 0, which sends no Scale
    int rate;               // -1: not set
    int immediate;          // -1: not set
    int frames;             // -1: not set
    int interval;
    int64_t start;          // -1: no range set
    int64_t end;
    const char* want;       // the replay headers of PLAY, in order
};

const HeaderRow kRows[] = {
    {"Scale2RateOffStartOnly", 2.0, 0, -1, -1, 0, kStart, 0,
     "Require: onvif-replay\r\nScale:     2.00\r\nRate-Control: no\r\nRange: clock=20260101T093015Z-\r\n"},
    {"ScaleZeroSendsNoScale", 0, 1, -1, -1, 0, kStart, kEnd,
     "Require: onvif-replay\r\nRate-Control: yes\r\nRange: clock=20260101T093015Z-20260101T100000Z\r\n"},
    {"NegativeAndFractionalScale", -1.5, -1, -1, -1, 0, -1, 0,
     "Require: onvif-replay\r\nScale:    -1.50\r\n"},
    {"HalfScale", 0.5, -1, -1, -1, 0, -1, 0, "Require: onvif-replay\r\nScale:     0.50\r\n"},
    {"IntraWithoutInterval", 0, -1, -1, 2, 0, -1, 0, "Require: onvif-replay\r\nFrames: intra\r\n"},
    {"IntraEvery500", 0, -1, -1, 2, 500, -1, 0, "Require: onvif-replay\r\nFrames: intra/500\r\n"},
    {"IntraNegativeIntervalIsNone", 0, -1, -1, 2, -3, -1, 0, "Require: onvif-replay\r\nFrames: intra\r\n"},
    {"Predicted", 0, -1, -1, 1, 0, -1, 0, "Require: onvif-replay\r\nFrames: predicted\r\n"},
    {"UnknownFramesModeSendsNone", 0, -1, -1, 3, 100, -1, 0, "Require: onvif-replay\r\n"},
    {"ImmediateYes", 0, -1, 1, -1, 0, -1, 0, "Require: onvif-replay\r\nImmediate: yes\r\n"},
    {"ImmediateNoSendsNothing", 0, -1, 0, -1, 0, -1, 0, "Require: onvif-replay\r\n"},
    {"RangeStartZeroSendsNoRange", 0, -1, -1, -1, 0, 0, kEnd, "Require: onvif-replay\r\n"},
    {"NothingSetButRequire", 0, -1, -1, -1, 0, -1, 0, "Require: onvif-replay\r\n"},
    {"AllInOrder", 4.0, 1, 1, 2, 40, kStart, kEnd,
     "Require: onvif-replay\r\nScale:     4.00\r\nRate-Control: yes\r\nImmediate: yes\r\n"
     "Frames: intra/40\r\nRange: clock=20260101T093015Z-20260101T100000Z\r\n"},
};

void apply(rtsp_client_ctx* ctx, const HeaderRow& r)
{
    rtsp_set_replay(ctx, 1);
    rtsp_set_scale(ctx, r.scale);
    if (r.rate >= 0)
        rtsp_set_rate_control(ctx, r.rate);
    if (r.immediate >= 0)
        rtsp_set_immediate(ctx, r.immediate);
    if (r.frames >= 0)
        rtsp_set_frames(ctx, r.frames, r.interval);
    if (r.start >= 0)
        rtsp_set_replay_range(ctx, r.start, r.end);
}

TEST(RtspReplayHeaders, PlayCarriesExactlyTheSetHeaders)
{
    ScriptServer srv;
    ASSERT_GT(srv.port(), 0);
    for (const HeaderRow& r : kRows) {
        SCOPED_TRACE(r.name);
        srv.clear();
        TestSession s;
        apply(s.ctx, r);
        ASSERT_EQ(1, rtsp_start_url(s.ctx, srv.url().c_str(), "", ""));
        ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
        s.close();
        auto recs = srv.records();
        auto plays = requests(recs, "PLAY");
        ASSERT_EQ(1u, plays.size());
        EXPECT_EQ(play_head(srv.url(), 4) + r.want + "\r\n", plays[0]);
    }
}

// The decimal point of Scale is the protocol's, not the operator's.
TEST(RtspReplayHeaders, ScaleIgnoresACommaLocale)
{
    ScriptServer srv;
    ASSERT_GT(srv.port(), 0);
    CommaLocale loc;
    ASSERT_TRUE(loc.ok()) << "no comma-decimal locale to test under";
    TestSession s;
    rtsp_set_replay(s.ctx, 1);
    rtsp_set_scale(s.ctx, 1.25);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, srv.url().c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
    s.close();
    auto plays = requests(srv.records(), "PLAY");
    ASSERT_EQ(1u, plays.size());
    EXPECT_NE(std::string::npos, plays[0].find("\r\nScale:     1.25\r\n")) << plays[0];
}

// Require onvif-replay goes on SETUP (last) and PLAY only; live sessions never carry it.
TEST(RtspReplayHeaders, RequireOnlyOnSetupAndPlayOfAReplay)
{
    ScriptServer srv;
    ASSERT_GT(srv.port(), 0);
    for (int replay : {1, 0}) {
        SCOPED_TRACE(replay ? "replay" : "live");
        srv.clear();
        TestSession s;
        rtsp_set_replay(s.ctx, replay);
        ASSERT_EQ(1, rtsp_start_url(s.ctx, srv.url().c_str(), "", ""));
        ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
        rtsp_stop(s.ctx);
        ASSERT_TRUE(peer::wait_for([&] { return requests(srv.records(), "TEARDOWN").size() == 1; }));
        s.close();
        auto recs = srv.records();
        auto setups = requests(recs, "SETUP");
        ASSERT_EQ(1u, setups.size());
        EXPECT_EQ("SETUP " + srv.url() + "/track1 RTSP/1.0\r\nCSeq: 3\r\n"
                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nUser-Agent: " RTSP_USER_AGENT "\r\n" +
                  std::string(replay ? "Require: onvif-replay\r\n" : "") + "\r\n",
                  setups[0]);
        auto plays = requests(recs, "PLAY");
        ASSERT_EQ(1u, plays.size());
        EXPECT_EQ(play_head(srv.url(), 4) +
                  std::string(replay ? "Require: onvif-replay\r\n" : "Range: npt=0.000-\r\n") + "\r\n",
                  plays[0]);
        size_t with_require = 0;
        for (const Rec& r : recs)
            if (r.dir == '>' && r.text.find("onvif-replay") != std::string::npos)
                with_require++;
        EXPECT_EQ(replay ? 2u : 0u, with_require);
    }
}

// Replay with the backchannel: the backchannel's SETUP carries its Require first, then
// onvif-replay; PLAY carries the replay headers, then the backchannel's Require.
TEST(RtspReplayHeaders, BackchannelRequireComesFirstOnSetupLastOnPlay)
{
    ScriptServer srv({"--backchannel"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    rtsp_set_replay(s.ctx, 1);
    rtsp_set_rate_control(s.ctx, 0);
    rtsp_set_backchannel(s.ctx, 1);
    s.ctx->bc.device_index = 1000;      // no microphone: only the requests matter here
    ASSERT_EQ(1, rtsp_start_url(s.ctx, srv.url().c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
    s.close();
    auto recs = srv.records();
    auto setups = requests(recs, "SETUP");
    ASSERT_EQ(2u, setups.size());
    EXPECT_EQ("SETUP " + srv.url() + "/track1 RTSP/1.0\r\nCSeq: 3\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nUser-Agent: " RTSP_USER_AGENT "\r\n"
              "Require: onvif-replay\r\n\r\n",
              setups[0]);
    EXPECT_EQ("SETUP " + srv.url() + "/track2 RTSP/1.0\r\nCSeq: 4\r\nSession: script1\r\n"
              "Transport: RTP/AVP/TCP;unicast;interleaved=6-7\r\nUser-Agent: " RTSP_USER_AGENT "\r\n"
              "Require: www.onvif.org/ver20/backchannel\r\nRequire: onvif-replay\r\n\r\n",
              setups[1]);
    auto plays = requests(recs, "PLAY");
    ASSERT_EQ(1u, plays.size());
    EXPECT_EQ(play_head(srv.url(), 5) +
              "Require: onvif-replay\r\nRate-Control: no\r\nRequire: www.onvif.org/ver20/backchannel\r\n\r\n",
              plays[0]);
}

// The recording's length is the SDP's range; a seek to half of it sends the replay headers
// again with the clock start moved by that much, the end kept.
TEST(RtspReplayHeaders, SeekResendsTheHeadersFromTheSeekPoint)
{
    ScriptServer srv({"--range", "npt=0-600"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    rtsp_set_replay(s.ctx, 1);
    rtsp_set_scale(s.ctx, 1.0);
    rtsp_set_rate_control(s.ctx, 1);
    rtsp_set_replay_range(s.ctx, kStart, kEnd);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, srv.url().c_str(), "", ""));
    ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
    rtsp_stream_info info;
    rtsp_get_stream_info(s.ctx, &info);
    EXPECT_EQ(0u, info.range_start);
    EXPECT_EQ(600000u, info.range_end);

    struct Seek {
        uint32_t offset_ms;
        const char* range;
    } seeks[] = {
        {300000, "Range: clock=20260101T093515Z-20260101T100000Z\r\n"},   // + 5 min
        {1500, "Range: clock=20260101T093016Z-20260101T100000Z\r\n"},     // whole seconds
        {0, "Range: clock=20260101T093015Z-20260101T100000Z\r\n"},
    };
    const std::string fixed = "Require: onvif-replay\r\nScale:     1.00\r\nRate-Control: yes\r\n";
    int cseq = 4;
    size_t n = 1;
    for (const Seek& k : seeks) {
        SCOPED_TRACE(k.offset_ms);
        ASSERT_EQ(1, rtsp_play_at(s.ctx, k.offset_ms));
        cseq++;
        n++;
        ASSERT_TRUE(peer::wait_for([&] { return requests(srv.records(), "PLAY").size() >= n; }));
        EXPECT_EQ(play_head(srv.url(), cseq) + fixed + k.range + "\r\n", requests(srv.records(), "PLAY").back());
    }
    s.close();
    EXPECT_EQ(play_head(srv.url(), 4) + fixed + "Range: clock=20260101T093015Z-20260101T100000Z\r\n\r\n",
              requests(srv.records(), "PLAY").front());
}

// A resume goes on where PAUSE left the stream, so it names no place (RFC 2326 10.5); a seek
// names its place, in npt when there is no clock range to move.
TEST(RtspReplayHeaders, ResumeNamesNoPlaceSeekNamesItsOwn)
{
    struct Row {
        const char* name;
        bool replay;
        int64_t start;          // of the clock range; -1: none set
        bool resume;            // else a seek to 30 s
        const char* range;      // the Range line of the second PLAY, "" for none
    } rows[] = {
        {"LiveResume", false, -1, true, ""},
        {"LiveSeek", false, -1, false, "Range: npt=30.000-\r\n"},
        {"ReplayResume", true, kStart, true, ""},
        {"ReplayWithoutClockRangeResume", true, -1, true, ""},
        {"ReplayWithoutClockRangeSeek", true, -1, false, "Range: npt=30.000-\r\n"},
    };
    ScriptServer srv({"--range", "npt=0-60"});
    ASSERT_GT(srv.port(), 0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        srv.clear();
        TestSession s;
        rtsp_set_replay(s.ctx, r.replay);
        if (r.start >= 0)
            rtsp_set_replay_range(s.ctx, r.start, kEnd);
        ASSERT_EQ(1, rtsp_start_url(s.ctx, srv.url().c_str(), "", ""));
        ASSERT_TRUE(s.wait_event(RTSP_EVE_CONNSUCC, kStartMs));
        if (r.resume) {
            ASSERT_EQ(1, rtsp_pause(s.ctx));
            ASSERT_TRUE(peer::wait_for([&] { return requests(srv.records(), "PAUSE").size() == 1; }));
            ASSERT_EQ(1, rtsp_resume(s.ctx, 1500));
        } else {
            ASSERT_EQ(1, rtsp_play_at(s.ctx, 30000));
        }
        ASSERT_TRUE(peer::wait_for([&] { return requests(srv.records(), "PLAY").size() == 2; }));
        s.close();
        const std::string play = requests(srv.records(), "PLAY").back();
        const size_t at = play.find("Range: ");
        EXPECT_EQ(r.range, at == std::string::npos ? std::string() : play.substr(at, play.find("\r\n", at) + 2 - at))
            << play;
    }
}

// A server that does not replay refuses the Require'd SETUP with 551: the session reports the
// refusal and its status, not a playing stream.
TEST(RtspReplayHeaders, UnsupportedReplayEndsWithTheStatus)
{
    ScriptServer srv({"--refuse-require", "onvif-replay"});
    ASSERT_GT(srv.port(), 0);
    TestSession s;
    rtsp_set_replay(s.ctx, 1);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, srv.url().c_str(), "", ""));
    EXPECT_TRUE(s.wait_event(RTSP_EVE_STATUSERR, kStartMs));
    EXPECT_EQ(551u, s.ctx->status_code);
    EXPECT_FALSE(s.has_event(RTSP_EVE_CONNSUCC));
    s.close();
    EXPECT_EQ(0u, requests(srv.records(), "PLAY").size());
}

} // namespace
