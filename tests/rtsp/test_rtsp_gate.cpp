// Sessions to one server open a few at a time: a wall of tiles started at once must never have
// more connections waiting for the server's first answer than its listen queue holds. Against
// tests/rtsp/rtsp_script_server.py, which holds each first answer and counts the connections
// it held at once.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "http/peer.h"
#include "rtsp_gate_util.h"
#include "rtsp_session_util.h"

namespace {

const int kWallSessions = 16;
const uint32_t kLongMs = 600000;    // a deadline no case reaches

// The scripted server, each first answer held hold_ms.
class HoldingServer {
public:
    explicit HoldingServer(int hold_ms)
    {
        srv_.reset(new GstRtspServer({"--log", dir_ / "script.log", "--hold-first-ms", std::to_string(hold_ms),
                                      "--held", dir_ / "held"},
                                     "rtsp_script_server.py"));
    }
    int port() const { return srv_->port(); }
    std::string url() const { return rtsp_url(port(), "live"); }
    // The most connections it held at once between accept and first answer.
    int max_held() const
    {
        std::string t = peer::read_file(dir_ / "held");
        return t.compare(0, 4, "MAX ") == 0 ? std::stoi(t.substr(4)) : 0;
    }

private:
    peer::TempDir dir_;
    std::unique_ptr<GstRtspServer> srv_;
};

std::unique_ptr<TestSession> start_session(const std::string& url, uint32_t start_timeout_ms = kLongMs)
{
    std::unique_ptr<TestSession> s(new TestSession);
    s->ctx->req_timeout_ms = kLongMs;
    s->ctx->start_timeout_ms = start_timeout_ms;
    EXPECT_EQ(1, rtsp_start_url(s->ctx, url.c_str(), "", ""));
    return s;
}

// Closes the sessions: every place they held or waited for is given back.
void close_all_leaving_the_gate_empty(std::vector<std::unique_ptr<TestSession>>& sessions, int port)
{
    for (auto& s : sessions)
        s->close();
    GateCounts c = gate_counts_of(port);
    EXPECT_EQ(0, c.opening);
    EXPECT_EQ(0, c.waiting);
}

// Four sessions that took every place of the server's gate and wait for answers that do not come.
std::vector<std::unique_ptr<TestSession>> fill_gate(const HoldingServer& srv)
{
    std::vector<std::unique_ptr<TestSession>> held;
    for (int i = 0; i < RTSP_GATE_OPENINGS; i++)
        held.push_back(start_session(srv.url()));
    EXPECT_TRUE(gate_reaches(srv.port(), [](GateCounts c) { return c.opening == RTSP_GATE_OPENINGS; }));
    return held;
}

TEST(RtspGate, AWallStartedAtOnceKeepsItsOpeningsWithinTheGate)
{
    HoldingServer srv(400);
    std::vector<std::unique_ptr<TestSession>> wall;
    for (int i = 0; i < kWallSessions; i++)
        wall.push_back(start_session(srv.url()));
    for (int i = 0; i < kWallSessions; i++)
        EXPECT_TRUE(wall[i]->wait_event(RTSP_EVE_CONNSUCC, 60000)) << "session " << i << " never played";
    const int most = srv.max_held();
    EXPECT_GE(most, 1);
    EXPECT_LE(most, RTSP_GATE_OPENINGS);
    close_all_leaving_the_gate_empty(wall, srv.port());
}

TEST(RtspGate, ClosingASessionAtTheGateReturnsWithoutWaitingForTheServer)
{
    HoldingServer srv((int)kLongMs);
    auto held = fill_gate(srv);
    auto waiter = start_session(srv.url(), 60000);
    ASSERT_TRUE(gate_reaches(srv.port(), [](GateCounts c) { return c.waiting == 1; }));

    // A close that waited for a place would return only once a holder's answer came.
    auto closed = std::async(std::launch::async, [&] { waiter->close(); });
    ASSERT_EQ(std::future_status::ready, closed.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0u, rtsp_flag_get(&waiter->ctx->tcp_rx_tid)) << "the session thread outlived its close";
    GateCounts c = gate_counts_of(srv.port());
    EXPECT_EQ(RTSP_GATE_OPENINGS, c.opening) << "the holders were not meant to move";
    EXPECT_EQ(0, c.waiting);
    close_all_leaving_the_gate_empty(held, srv.port());
}

// A server that answers none of the openings before: the wait counts within the start time.
TEST(RtspGate, TheWaitBehindAServerAnsweringNobodyCountsWithinTheStartDeadline)
{
    HoldingServer srv((int)kLongMs);
    auto held = fill_gate(srv);
    auto late = start_session(srv.url(), 300);
    EXPECT_TRUE(late->wait_event(RTSP_EVE_TIMEOUT, 20000));
    EXPECT_TRUE(late->wait_ended(20000));
    EXPECT_FALSE(late->has_event(RTSP_EVE_CONNFAIL)) << "one ending code only";
    EXPECT_EQ(0, gate_counts_of(srv.port()).waiting);
    late->close();
    close_all_leaving_the_gate_empty(held, srv.port());
}

// Until the session played or ended; false when it did neither in ms.
bool played_or_ended(TestSession& s, int ms)
{
    std::unique_lock<std::mutex> g(s.m);
    return s.cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
        for (int e : s.events)
            if (e == RTSP_EVE_CONNSUCC || e == RTSP_EVE_TIMEOUT || e == RTSP_EVE_STOPPED || e == RTSP_EVE_CONNFAIL)
                return true;
        return false;
    });
}

// A busy server answers each opening a second late: the last of the wall's four rounds waits
// three of those at the gate, longer than its start time, yet from its turn on the server needs
// only one. Every session plays; none is failed for its place in the queue.
TEST(RtspGate, AWallQueuedBehindASlowServerPlaysWithinEachSessionsStartTime)
{
    const int kHoldMs = 1000;
    const uint32_t kStartMs = 2500;
    HoldingServer srv(kHoldMs);
    std::vector<std::unique_ptr<TestSession>> wall;
    for (int i = 0; i < kWallSessions; i++)
        wall.push_back(start_session(srv.url(), kStartMs));
    for (int i = 0; i < kWallSessions; i++) {
        EXPECT_TRUE(played_or_ended(*wall[i], 60000)) << "session " << i;
        EXPECT_TRUE(wall[i]->has_event(RTSP_EVE_CONNSUCC)) << "session " << i << " never played";
        EXPECT_FALSE(wall[i]->has_event(RTSP_EVE_TIMEOUT)) << "session " << i << " timed out";
    }
    EXPECT_LE(srv.max_held(), RTSP_GATE_OPENINGS);
    close_all_leaving_the_gate_empty(wall, srv.port());
}

TEST(RtspGate, AFullGateHoldsOnlyItsOwnServer)
{
    HoldingServer busy((int)kLongMs);
    HoldingServer other(0);
    auto held = fill_gate(busy);
    auto s = start_session(other.url());
    EXPECT_TRUE(s->wait_event(RTSP_EVE_CONNSUCC, 20000));
    s->close();
    close_all_leaving_the_gate_empty(held, busy.port());
}

}  // namespace
