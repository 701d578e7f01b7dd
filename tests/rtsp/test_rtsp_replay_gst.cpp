// ONVIF replay against GStreamer's ONVIF RTSP server over a recording made at start: with
// replay support the Require'd requests play; without it PLAY is refused with 551.
#include <gtest/gtest.h>

#include "rtsp_session_util.h"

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
