// The supervisor's restart spacing and health check, driven by a scripted clock; its task
// thread with a peer that is never started.
#include "P2PClientSupervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One scripted moment: at t ms, a health check that does (or does not) need a restart, a fast
// restart request (the link went down) or a back-off reset (the link reached Connected).
enum class Ev { Check, Healthy, Fast, Reset };
struct Step
{
    int64_t t;
    Ev ev;
    int64_t sessionMs = 0;   // after a restart, the new session fetches its offer this long
};

struct BackoffRow
{
    const char* name;
    std::vector<Step> steps;
    std::vector<int64_t> restartsAt;   // when a restart began, worked out by hand
};

std::vector<Step> checksEverySecond(int64_t from, int64_t to, int64_t sessionMs = 0)
{
    std::vector<Step> s;
    for (int64_t t = from; t <= to; t += 1000)
        s.push_back({t, Ev::Check, sessionMs});
    return s;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int64_t> replay(const std::vector<Step>& steps)
{
    Clock::time_point t0 = Clock::now();
    auto at = [&](int64_t ms) { return t0 + std::chrono::milliseconds(ms); };
    P2PRestartBackoff b(at(0));
    std::vector<int64_t> restarts;
    int64_t sessionUntil = -1;
    for (const Step& s : steps) {
        switch (s.ev) {
        case Ev::Check:
            // While the new session still polls for its offer the check finds nothing wrong.
            if (s.t >= sessionUntil && b.begin(at(s.t))) {
                restarts.push_back(s.t);
                b.finish(at(s.t));
                sessionUntil = s.t + s.sessionMs;
            }
            break;
        case Ev::Healthy:
            break;
        case Ev::Fast:
            b.requestFast(at(s.t));
            break;
        case Ev::Reset:
            b.reset(at(s.t));
            break;
        }
    }
    return restarts;
}

class RestartBackoff : public ::testing::TestWithParam<BackoffRow> {};

TEST_P(RestartBackoff, RestartsWhereTheSpacingAllows)
{
    EXPECT_EQ(replay(GetParam().steps), GetParam().restartsAt);
}

std::vector<Step> healthyUntil(int64_t from, int64_t to)
{
    std::vector<Step> s;
    for (int64_t t = from; t <= to; t += 1000)
        s.push_back({t, Ev::Healthy});
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RestartBackoff,
    ::testing::Values(
        // Spacing 1 s, 2 s, 4 s, 8 s, then 15 s for good.
        BackoffRow{"NeverAnOffer", checksEverySecond(1000, 76000),
                   {1000, 3000, 7000, 15000, 30000, 45000, 60000, 75000}},
        // A session polls 6 s for its offer before a check finds it failed: that sets the
        // first spacings, the back-off the later ones.
        BackoffRow{"OfferPollingSetsTheFirstSpacings", checksEverySecond(1000, 40000, 6000),
                   {1000, 7000, 13000, 21000, 36000}},
        // Down while the spacing is 15 s: the next check restarts, then 2 s, 4 s again.
        BackoffRow{"FastRestartSkipsTheLongBackoff",
                   checksEverySecond(1000, 31000) + std::vector<Step>{{31500, Ev::Fast}} +
                       checksEverySecond(32000, 40000),
                   {1000, 3000, 7000, 15000, 30000, 32000, 34000, 38000}},
        // Connected resets the spacing to 1 s from that moment.
        BackoffRow{"ConnectedResetsTheSpacing",
                   checksEverySecond(1000, 7000) + std::vector<Step>{{7500, Ev::Reset}} +
                       checksEverySecond(8000, 14000),
                   {1000, 3000, 7000, 9000, 11000}},
        // A fast request alone restarts nothing; it waits for a check that finds a reason.
        BackoffRow{"FastRequestWaitsForAReason",
                   std::vector<Step>{{500, Ev::Fast}} + healthyUntil(1000, 20000) +
                       checksEverySecond(21000, 24000),
                   {21000, 23000}}),
    [](const ::testing::TestParamInfo<BackoffRow>& i) { return std::string(i.param.name); });

TEST(RestartBackoffDecision, OneDecisionAtATime)
{
    Clock::time_point t0 = Clock::now();
    P2PRestartBackoff b(t0);
    ASSERT_TRUE(b.begin(t0 + std::chrono::seconds(5)));
    EXPECT_FALSE(b.begin(t0 + std::chrono::seconds(6)));   // the first is still restarting
    b.finish(t0 + std::chrono::seconds(6));
    EXPECT_FALSE(b.busy());
    EXPECT_EQ(b.backoffMs(), 2000);
}

struct HealthRow
{
    const char* name;
    P2PHealthInput in;
    bool checked;
    unsigned reasons;
    bool sendAnswer;
};

// A running peer with a connected link and an open control channel.
P2PHealthInput healthy()
{
    P2PHealthInput in;
    in.peerRunning = true;
    in.iceState = 2;
    in.channelOpen = true;
    in.boundChannelOpen = true;
    in.hasPeerConnection = true;
    in.offerReceived = true;
    in.hadConnection = true;
    in.answerSent = true;
    in.localDescriptionAgeMs = 30000;
    in.answerAgeMs = 29000;
    return in;
}

template <class F>
P2PHealthInput with(F f)
{
    P2PHealthInput in = healthy();
    f(in);
    return in;
}

class HealthCheck : public ::testing::TestWithParam<HealthRow> {};

TEST_P(HealthCheck, FindsTheReasonsToRestart)
{
    bool checked = !GetParam().checked;
    P2PHealthVerdict v = p2pHealthCheck(GetParam().in, &checked);
    EXPECT_EQ(checked, GetParam().checked);
    EXPECT_EQ(v.reasons, GetParam().reasons);
    EXPECT_EQ(v.sendAnswer, GetParam().sendAnswer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HealthCheck,
    ::testing::Values(
        HealthRow{"Healthy", healthy(), true, 0, false},
        HealthRow{"CompletedIsHealthy", with([](P2PHealthInput& i) { i.iceState = 3; }), true, 0, false},
        HealthRow{"NotRunningIsNotLookedAt",
                  with([](P2PHealthInput& i) { i.peerRunning = false; i.hasPeerConnection = false; }),
                  false, 0, false},
        HealthRow{"RefusedCodeIsNeverRestarted",
                  with([](P2PHealthInput& i) { i.verifyCodeError = true; i.offerReceived = false; }),
                  false, 0, false},
        HealthRow{"IceFailed", with([](P2PHealthInput& i) { i.iceState = 4; i.answerAgeMs = 1000; }),
                  true, P2P_HEALTH_ICE_DOWN, false},
        HealthRow{"IceClosed", with([](P2PHealthInput& i) { i.iceState = 6; }), true,
                  P2P_HEALTH_ICE_DOWN | P2P_HEALTH_ANSWER_TIMEOUT, false},
        HealthRow{"IceDisconnectedAloneWaits",
                  with([](P2PHealthInput& i) { i.iceState = 5; i.answerAgeMs = 1000; }), true, 0, false},
        HealthRow{"ChannelFlagWithoutChannel",
                  with([](P2PHealthInput& i) { i.boundChannelOpen = false; }), true,
                  P2P_HEALTH_CHANNEL_LOST, false},
        HealthRow{"NoChannelYetIsNoLoss",
                  with([](P2PHealthInput& i) { i.channelOpen = false; i.boundChannelOpen = false; }),
                  true, 0, false},
        HealthRow{"NoPeerConnectionAfterTheSession",
                  with([](P2PHealthInput& i) {
                      i.hasPeerConnection = false;
                      i.offerReceived = false;
                      i.channelOpen = false;
                  }),
                  true, P2P_HEALTH_NO_PC | P2P_HEALTH_NO_OFFER, false},
        HealthRow{"SessionStillFetchingTheOffer",
                  with([](P2PHealthInput& i) {
                      i.hasPeerConnection = false;
                      i.offerReceived = false;
                      i.sessionActive = true;
                      i.channelOpen = false;
                  }),
                  true, 0, false},
        HealthRow{"OfferLost", with([](P2PHealthInput& i) { i.offerReceived = false; }), true,
                  P2P_HEALTH_NO_OFFER, false},
        HealthRow{"AnswerWaitedFiveSeconds",
                  with([](P2PHealthInput& i) {
                      i.iceState = 1;
                      i.answerSent = false;
                      i.answerAgeMs = -1;
                      i.localDescriptionAgeMs = 5000;
                  }),
                  true, 0, true},
        HealthRow{"AnswerWaitedUnderFiveSeconds",
                  with([](P2PHealthInput& i) {
                      i.iceState = 1;
                      i.answerSent = false;
                      i.answerAgeMs = -1;
                      i.localDescriptionAgeMs = 4999;
                  }),
                  true, 0, false},
        HealthRow{"AnswerInFlightIsNotSentAgain",
                  with([](P2PHealthInput& i) {
                      i.iceState = 1;
                      i.answerSent = false;
                      i.answerInFlight = true;
                      i.answerAgeMs = -1;
                  }),
                  true, 0, false},
        HealthRow{"NoLocalDescriptionNoAnswer",
                  with([](P2PHealthInput& i) {
                      i.iceState = 1;
                      i.answerSent = false;
                      i.answerAgeMs = -1;
                      i.localDescriptionAgeMs = -1;
                  }),
                  true, 0, false},
        HealthRow{"AnswerTwentySecondsWithoutIce",
                  with([](P2PHealthInput& i) { i.iceState = 1; i.answerAgeMs = 20000; }), true,
                  P2P_HEALTH_ANSWER_TIMEOUT, false},
        HealthRow{"AnswerUnderTwentySecondsWithoutIce",
                  with([](P2PHealthInput& i) { i.iceState = 1; i.answerAgeMs = 19999; }), true, 0,
                  false}),
    [](const ::testing::TestParamInfo<HealthRow>& i) { return std::string(i.param.name); });

}   // namespace

// ---- the task thread, with a peer that is never started (its health checks look at nothing)

#include "P2PRtcPeer.h"
#include "P2PSignalClient.h"
#include "P2PThreads.h"
#include "WebSocket.h"
#include "silent_listener.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// Tells when the last copy of a task was destroyed, run or not.
struct Sentinel
{
    std::promise<void> gone;
    ~Sentinel() { gone.set_value(); }
};

TEST(SupervisorTasks, RunInTheOrderPosted)
{
    auto peer = std::make_shared<P2PRtcPeer>("site-1", "code");
    P2PClientSupervisor sup(peer.get());
    sup.start();
    ASSERT_TRUE(sup.isRunning());
    std::vector<int> seen;   // written by the supervisor thread only
    std::promise<void> done;
    for (int i = 0; i < 200; i++)
        sup.post([&seen, i] { seen.push_back(i); });
    sup.post([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
    std::vector<int> want;
    for (int i = 0; i < 200; i++)
        want.push_back(i);
    EXPECT_EQ(seen, want);
    sup.stop();
    EXPECT_FALSE(sup.isRunning());
}

TEST(SupervisorTasks, AThrowingTaskDoesNotEndTheThread)
{
    auto peer = std::make_shared<P2PRtcPeer>("site-1", "code");
    P2PClientSupervisor sup(peer.get());
    sup.start();
    std::promise<void> done;
    sup.post([] { throw std::runtime_error("task broke"); });
    sup.post([&done] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

TEST(SupervisorTasks, StopDropsQueuedTasksWithoutRunningThem)
{
    auto peer = std::make_shared<P2PRtcPeer>("site-1", "code");
    P2PClientSupervisor sup(peer.get());
    sup.start();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    sup.post([&entered, released] {
        entered.set_value();
        released.wait();
    });
    ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);

    std::atomic<bool> queuedRan{false};
    auto sentinel = std::make_shared<Sentinel>();
    std::future<void> sentinelGone = sentinel->gone.get_future();
    sup.post([&queuedRan, sentinel] { queuedRan = true; });
    sentinel.reset();

    // stop() joins the thread, which is still inside the first task.
    std::thread stopper([&sup] { sup.stop(); });
    ASSERT_EQ(sentinelGone.wait_for(kWait), std::future_status::ready);
    release.set_value();
    stopper.join();
    EXPECT_FALSE(queuedRan.load());

    std::atomic<bool> lateRan{false};
    sup.post([&lateRan] { lateRan = true; });   // refused: the supervisor is stopped
    sup.start();                                  // a stopped supervisor may start again
    std::promise<void> done;
    sup.post([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(lateRan.load());
}

TEST(SupervisorTasks, StopFromItsOwnThreadDetaches)
{
    // The peer's end is told through a promise, not by polling its use count: that count is
    // read without ordering, so seeing it reach zero does not make the detached thread's last
    // reads of the supervisor happen before the supervisor is freed below.
    auto peerGone = std::make_shared<std::promise<void>>();
    std::future<void> peerGoneSeen = peerGone->get_future();
    std::shared_ptr<P2PRtcPeer> peer(new P2PRtcPeer("site-1", "code"), [peerGone](P2PRtcPeer* p) {
        delete p;
        peerGone->set_value();
    });
    auto sup = std::make_unique<P2PClientSupervisor>(peer.get());
    sup->start();
    std::promise<bool> stopped;
    P2PClientSupervisor* raw = sup.get();
    raw->post([raw, &stopped] {
        raw->stop();   // would deadlock if it joined itself
        stopped.set_value(raw->isRunning());
    });
    std::future<bool> f = stopped.get_future();
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(f.get());
    std::atomic<bool> lateRan{false};
    raw->post([&lateRan] { lateRan = true; });
    // The detached thread still holds the peer; it lets go of it as its very last act.
    peer.reset();
    ASSERT_EQ(peerGoneSeen.wait_for(kWait), std::future_status::ready) << "the thread kept the peer";
    sup.reset();
    EXPECT_FALSE(lateRan.load());
}

// A refused code stops the peer on the supervisor's own thread while the window stops it from
// another: both stops at once must end the thread once, never join a detached thread (a wait
// on a reused thread that never ends) nor leave a failed detach for the destructor (terminate).
TEST(SupervisorTasks, StoppedFromItsOwnThreadAndAnotherAtOnce)
{
    std::vector<std::weak_ptr<P2PRtcPeer>> peers;
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        // The peer's own supervisor, gone with the peer's last reference as in the client.
        auto peer = std::make_shared<P2PRtcPeer>("site-1", "code");
        P2PClientSupervisor* sup = peer->supervisor();
        ASSERT_TRUE(sup);
        sup->start();
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        sup->post([sup, &ready, &go] {
            ready++;
            while (!go.load())
                std::this_thread::yield();
            sup->stop();
        });
        std::promise<void> otherDone;
        std::future<void> other = otherDone.get_future();
        std::thread stopper([peer, sup, &ready, &go, &otherDone]() mutable {
            ready++;
            while (!go.load())
                std::this_thread::yield();
            sup->stop();
            peer.reset();
            otherDone.set_value();
        });
        while (ready.load() < 2)
            std::this_thread::yield();
        go = true;
        const bool ended = other.wait_for(kWait) == std::future_status::ready;
        EXPECT_TRUE(ended) << "a stop never ended";
        // Joined either way: no thread of a case runs on past it.
        stopper.join();
        if (!ended)
            return;
        EXPECT_FALSE(sup->isRunning());
        peers.push_back(peer);
    }
    // Each supervisor's thread lets go of its peer as its very last act.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (const auto& weak : peers) {
        while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(weak.expired());
    }
}

TEST(SupervisorTasks, RefusesAPeerNotOwnedBySharedPtr)
{
    P2PRtcPeer loose("site-1", "code");
    P2PClientSupervisor sup(&loose);
    sup.start();
    EXPECT_FALSE(sup.isRunning());
    sup.stop();
}

// ---- the peer's stop against its session's first connect

// A stop that comes before the session's first connect has begun must still end that connect:
// against a server that never answers the upgrade, the stop would otherwise wait out the whole
// handshake time-out. Started and stopped back to back, the session's thread reaches its
// connect just after the stop in most rounds.
TEST(PeerStop, RightAfterTheStartItEndsTheConnectToASilentServer)
{
    SilentListener hole;
    ASSERT_GT(hole.port(), 0);
    const std::string url = "ws://127.0.0.1:" + std::to_string(hole.port());
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        auto peer = std::make_shared<P2PRtcPeer>("site-" + std::to_string(i), "code");
        peer->signalClient().setServerUrl(url);
        peer->start();
        auto t0 = std::chrono::steady_clock::now();
        peer->stop();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(ms, WSC_HANDSHAKE_TIMEOUT_MS / 2) << "the stop waited for the connect it had closed";
        EXPECT_FALSE(peer->signalClient().connecting.load());
    }
}

// ---- threads that end themselves

// A thread that drops the last reference to its own owner hands itself over to be joined. More
// of them at once than the reaper holds, all still running while the first is joined: each
// hand-over waits for room instead of failing, and the library's end, coming while they still
// wait, joins every one.
TEST(HandOver, MoreThreadsAtOnceThanTheReaperHoldsAreAllJoinedAtTheEnd)
{
    constexpr int kThreads = 150;
    std::vector<std::thread> handles(kThreads);
    std::mutex m;
    std::condition_variable cv;
    bool go = false, release = false;
    int handedOver = 0;
    std::atomic<int> returned{0};
    for (int i = 0; i < kThreads; i++)
        handles[i] = std::thread([&, i] {
            {
                std::unique_lock<std::mutex> lk(m);
                cv.wait(lk, [&] { return go; });
            }
            p2pJoinOrHandOver(handles[i]);
            std::unique_lock<std::mutex> lk(m);
            handedOver++;
            cv.notify_all();
            cv.wait(lk, [&] { return release; });
            returned++;
        });
    {
        std::unique_lock<std::mutex> lk(m);
        go = true;
        cv.notify_all();
        // The reaper holds the first one's join; the ring fills behind it and the rest wait.
        EXPECT_TRUE(cv.wait_for(lk, kWait, [&] { return handedOver >= 64; }));
    }
    // Every thread is in: handed over (in the ring or taken for its join) or waiting for room.
    // A thread leaves the waiting count before it counts as handed over, so the sum only
    // reaches all of them once all are in.
    auto in = [&] {
        std::lock_guard<std::mutex> lk(m);
        return (size_t)handedOver + p2pHandOversWaiting();
    };
    for (auto until = std::chrono::steady_clock::now() + kWait;
         in() < (size_t)kThreads && std::chrono::steady_clock::now() < until;)
        std::this_thread::yield();
    EXPECT_EQ((size_t)kThreads, in());
    EXPECT_GT(p2pHandOversWaiting(), 0u) << "none waits for room: the end would not meet one";
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
        cv.notify_all();
    }
    p2pJoinHandedOver();
    EXPECT_EQ(kThreads, returned.load());
    EXPECT_EQ(kThreads, handedOver);
    for (const std::thread& t : handles)
        EXPECT_FALSE(t.joinable());
}

}   // namespace
