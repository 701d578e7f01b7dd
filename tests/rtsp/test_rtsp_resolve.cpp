// A session to a camera by name, through the test's own DNS server (dns_zone.h): a close while
// the name server stays silent returns at once over every transport that looks the name up,
// and a camera whose first address does not answer is reached at the next one.
// Run through scripts/netns.sh, as root.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dns_zone.h"
#include "rtsp_session_util.h"

namespace {

const int kResolveWaitMs = 60000;
// A close "at once": well within this on a loaded machine under the sanitizers; the resolver
// itself would wait 30 s, the session's start 10 s.
const int kAtOnceMs = 500;

class RtspNames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(zone.start({
            {"silent.test", {}, true},
            {"first-deaf.test", {"127.0.0.2", "127.0.0.3"}},
            {"v6-deaf.test", {"::1", "127.0.0.3"}},
        }, &why)) << why;
    }
    DnsZone zone;
};

TEST_F(RtspNames, CloseDuringTheLookUpReturnsAtOnce)
{
    for (const char* scheme : {"rtsp", "rtsps", "http", "ws"}) {
        SCOPED_TRACE(scheme);
        const int asked = zone.asked("silent.test");
        TestSession s;
        ASSERT_EQ(1, rtsp_start_url(s.ctx, (std::string(scheme) + "://silent.test:8554/live").c_str(), "", ""));
        ASSERT_TRUE(zone.waitAsked("silent.test", asked, kResolveWaitMs)) << "this session's look-up is out";
        auto t0 = SteadyClock::now();
        s.close();
        const long took = (long)std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
        EXPECT_LT(took, kAtOnceMs);
        EXPECT_FALSE(rtsp_flag_get(&s.ctx->tcp_rx_tid)) << "the session thread has ended";
        EXPECT_EQ(0, s.late_calls.load());
    }
}

TEST_F(RtspNames, TheAddressThatAnswersIsReached)
{
    for (const char* name : {"first-deaf.test", "v6-deaf.test"}) {
        SCOPED_TRACE(name);
        LiveListener live;
        ASSERT_TRUE(live.start("127.0.0.3", 0));
        DeafListener deaf4, deaf6;
        ASSERT_TRUE(deaf4.start("127.0.0.2", live.port));
        ASSERT_TRUE(deaf6.start("::1", live.port));
        TestSession s;
        const std::string url = "rtsp://" + std::string(name) + ":" + std::to_string(live.port) + "/live";
        ASSERT_EQ(1, rtsp_start_url(s.ctx, url.c_str(), "", ""));
        // Within the session's start time, the OPTIONS arrives at the live address.
        EXPECT_EQ(live.firstBytes(kResolveWaitMs).compare(0, 8, "OPTIONS "), 0);
        s.close();
    }
}

}  // namespace
