// ONVIF replay against GStreamer's ONVIF RTSP server over a recording made at start: with
// replay support the Require'd requests play; without it PLAY is refused with 551.
#include <gtest/gtest.h>

#include "http/peer.h"
#include "rtsp_session_util.h"
#include "rtsp_codec.h"
#include "video_decoder.h"

namespace {

const int kStartMs = 20000;

TEST(RtspReplayGst, RequireIsAcceptedOrRefusedWith551)
{
    struct Row {
        const char* support;
        bool plays;
    } rows[] = {{"yes", true}, {"no", false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.support);
        GstRtspServer srv({"--stream", "rec=h264", "--onvif-replay", r.support});
        ASSERT_NE(0, srv.port());
        TestSession s;
        rtsp_set_replay(s.ctx, 1);
        ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(srv.port(), "rec").c_str(), "", ""));
        if (r.plays) {
            EXPECT_TRUE(s.wait_frames(10, kStartMs));
            EXPECT_TRUE(s.has_event(RTSP_EVE_CONNSUCC));
        } else {
            EXPECT_TRUE(s.wait_event(RTSP_EVE_STATUSERR, kStartMs));
            EXPECT_EQ(551u, s.ctx->status_code);
            EXPECT_EQ(0u, s.frame_count());
        }
        s.close();
        EXPECT_EQ(0, s.late_calls.load());
    }
}

} // namespace

namespace {

// Pictures FFmpeg makes of the session's access units, counted from a given unit on.
struct DecodeCount {
    size_t from = 0;
    size_t at = 0;
    int pictures = 0;
    static void on_frame(AVFrame*, void* user)
    {
        auto* d = (DecodeCount*)user;
        if (d->at >= d->from)
            d->pictures++;
    }
};

// The answer in the relay's record to the request with this CSeq; empty when none.
std::string answer_to(const std::string& log, const std::string& cseq)
{
    size_t at = 0;
    for (size_t end = log.find('\x1e'); end != std::string::npos; end = log.find('\x1e', at)) {
        std::string rec = log.substr(at, end - at);
        at = end + 1;
        if (rec.size() > 1 && rec[0] == '<' && rec.find("\r\nCSeq: " + cseq + "\r\n") != std::string::npos)
            return rec.substr(1);
    }
    return "";
}

// GStreamer's ONVIF server behind the recording relay: it takes the replay headers and echoes
// Rate-Control; a seek sends PLAY with them again and the picture goes on decoding. Its replay
// reads clock= as time since 1900, so no clock Range is sent here; the exact Range values are
// checked against the scripted server.
TEST(RtspReplayGst, SeekResendsTheHeadersAndVideoStillDecodes)
{
    GstRtspServer gst({"--stream", "rec=h264", "--onvif-replay", "yes"});
    ASSERT_NE(0, gst.port());
    peer::TempDir dir;
    const std::string log = dir / "relay.log";
    GstRtspServer relay({"--log", log, "--target", std::to_string(gst.port())}, "rtsp_script_server.py");
    ASSERT_NE(0, relay.port());

    TestSession s;
    rtsp_set_replay(s.ctx, 1);
    rtsp_set_scale(s.ctx, 1.0);
    rtsp_set_rate_control(s.ctx, 1);
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsp_url(relay.port(), "rec").c_str(), "", ""));
    ASSERT_TRUE(s.wait_frames(10, kStartMs));
    rtsp_stream_info info;
    rtsp_get_stream_info(s.ctx, &info);
    // The recording is 150 pictures at 15 per second.
    EXPECT_NEAR(10000, (int)info.range_end - (int)info.range_start, 100);

    std::string first = answer_to(peer::read_file(log), "4");
    EXPECT_EQ(0u, first.find("RTSP/1.0 200")) << first;
    EXPECT_NE(std::string::npos, first.find("\r\nRate-Control: yes\r\n")) << first;

    size_t before_seek = s.frame_count();
    ASSERT_EQ(1, rtsp_play_at(s.ctx, info.range_end / 2));
    ASSERT_TRUE(peer::wait_for([&] { return !answer_to(peer::read_file(log), "5").empty(); }, kStartMs));
    std::string relog = peer::read_file(log);
    std::string seek_answer = answer_to(relog, "5");
    EXPECT_EQ(0u, seek_answer.find("RTSP/1.0 200")) << seek_answer;
    EXPECT_NE(std::string::npos, seek_answer.find("\r\nRate-Control: yes\r\n")) << seek_answer;
    EXPECT_EQ(2u, count_of(relog, ">PLAY "));
    EXPECT_EQ(2u, count_of(relog, "\r\nRequire: onvif-replay\r\nScale:     1.00\r\nRate-Control: yes\r\n"));

    ASSERT_TRUE(s.wait_frames(before_seek + 15, kStartMs));
    s.close();
    EXPECT_EQ(0, s.late_calls.load());

    CVideoDecoder dec;
    ASSERT_TRUE(dec.initApp(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_NONE));
    DecodeCount count;
    count.from = before_seek;
    dec.setCallback(DecodeCount::on_frame, &count);
    for (size_t i = 0; i < s.frames.size(); i++) {
        count.at = i;
        dec.decode(s.frames[i].data(), (int)s.frames[i].size(), (int64_t)i);
    }
    EXPECT_GE(count.pictures, 10);
}

} // namespace
