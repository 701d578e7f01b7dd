// The event workers of a device: the pull-point poll against a scripted events service that
// serves real cameras' answers in sequence and against pull points kept as devices keep them
// (held pulls, lost and refused pull points, lives that must be renewed), the back-off of a
// camera that fails, and the re-subscription after a lost renewal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "event_answers.h"
#include "canned_device.h"
#include "canned_fixture.h"
#include "log_capture.h"
#include "net_cancel.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_pull.h"
#include "onvif_test_util.h"
#include "pull_point_peer.h"

namespace {

const std::string k_fixtures = MARLUNE_FIXTURES_DIR "/onvif/";

// Messages of a PullMessages answer, counted from its text, not through our parser.
size_t count_messages(const std::string& xml)
{
    static const std::regex open("<([A-Za-z0-9_]+:)?NotificationMessage[ >]");
    return (size_t)std::distance(std::sregex_iterator(xml.begin(), xml.end(), open), std::sregex_iterator());
}

// One step of the scripted service: a fixture file answered with status, or a fault.
struct Step
{
    std::string file;   // under the shared fixtures
    int status;
};

// Serves PullMessages (or another operation) from steps in order; past the end it repeats the
// last step. Logs when each request came.
class ScriptedEvents
{
public:
    ScriptedEvents(CannedDevice& cam, const std::string& op, std::vector<Step> steps) : steps_(std::move(steps))
    {
        cam.set_handler(op, [this](const CannedRequest&) {
            std::lock_guard<std::mutex> lk(mu_);
            times_.push_back(std::chrono::steady_clock::now());
            const Step& s = steps_[std::min(next_, steps_.size() - 1)];
            next_++;
            return std::make_pair(s.status, canned_read_file(k_fixtures + s.file));
        });
    }
    size_t served()
    {
        std::lock_guard<std::mutex> lk(mu_);
        return next_;
    }

private:
    std::mutex mu_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// The waits a worker asked for, answered at once; it stops the worker after stop_after waits.
struct WaitLog
{
    std::vector<uint32_t> asked;
    size_t stop_after = 0;
    static void fn(uint32_t ms, ONVIF_DEVICE* dev, void* user)
    {
        auto* w = static_cast<WaitLog*>(user);
        w->asked.push_back(ms);
        if (w->stop_after && w->asked.size() >= w->stop_after) {
            onvif_flag_set(&dev->pull_point, 0);
            onvif_flag_set(&dev->subscribed, 0);
        }
    }
};

// What the pull loop handed on, batch by batch; stops the loop after stop_after batches.
struct Batches
{
    std::vector<size_t> sizes;
    std::vector<std::string> first_topics;
    size_t stop_after = 0;
    static void sink(ONVIF_DEVICE* dev, ONVIF_NotificationMessage* msgs, void* user)
    {
        auto* b = static_cast<Batches*>(user);
        b->sizes.push_back(onvif_get_NotificationMessage_nums(msgs));
        b->first_topics.push_back(msgs ? msgs->Topic : "");
        onvif_free_NotificationMessages(&msgs);
        if (b->stop_after && b->sizes.size() >= b->stop_after)
            onvif_flag_set(&dev->pull_point, 0);
    }
};

class EventPull : public CannedPoolsTest {
protected:
    void SetUp() override { ASSERT_TRUE(cam_.start()); }
    void TearDown() override
    {
        onvif_set_wait_fn(nullptr, nullptr);
        onvif_event_deinit();
    }
    int count_op(const std::string& op)
    {
        int n = 0;
        for (const CannedRequest& r : cam_.requests())
            n += r.op == op;
        return n;
    }
    CannedDevice cam_;
};

} // namespace

TEST(EventBackoff, DoublesFromOneSecondUpToThirty)
{
    struct Row {
        uint32_t prev;
        uint32_t want;
    } rows[] = {
        {0, 1000}, {1000, 2000}, {2000, 4000}, {4000, 8000}, {8000, 16000}, {16000, 30000},
        {30000, 30000}, {500, 1000}, {20000, 30000}, {0xffffffffu, 30000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.want, onvif_backoff_next(r.prev)) << "after " << r.prev;
}

// Every named answer of real cameras, served in sequence: each batch holds what its answer
// holds, and the faults are retried after a back-off without reaching the sink.
TEST_F(EventPull, ScriptedServiceServesRealAnswersInSequence)
{
    const std::vector<Step> steps = {
        {"2bad/device-1/events.PullMessages.xml", 200},
        {"2bad/device-1/events.PullMessagesMotion.xml", 200},
        {"onvif-nvt/family-a/events/PullMessages.Error.xml", 500},
        {"2bad/device-1/events.PullMessagesMotionEnd.xml", 200},
        {"2bad/device-2/events.PullMessages.xml", 200},
        {"2bad/device-4/events.PullMessagesMotion.xml", 200},
        {"2bad/device-3/events.PullMessages.xml", 200},
        {"ex_onvif/pull_messages.xml", 200},
        {"onvif-nvt/family-d/events/PullMessages.Error.xml", 500},
        {"onvif-nvt/family-b/events/PullMessages.Response.xml", 200},
        {"onvif-nvt/family-c/events/PullMessages.Response.xml", 200},
        {"onvif-nvt/family-d/events/PullMessages.Response.xml", 200},
        {"onvif-nvt/family-e/events/PullMessages.Response.xml", 200},
    };
    std::vector<size_t> want;
    for (const Step& s : steps) {
        const std::string text = canned_read_file(k_fixtures + s.file);
        ASSERT_FALSE(text.empty()) << s.file;
        if (s.status == 200)
            want.push_back(count_messages(text));
    }
    // What the fixtures are known to hold, so a miscount above cannot pass unseen.
    EXPECT_EQ(50u, want[5]) << "device-3";
    EXPECT_EQ((std::vector<size_t>{0, 0, 10, 1}), std::vector<size_t>(want.end() - 4, want.end()));

    ScriptedEvents script(cam_, "PullMessages", steps);
    DevPtr dev = make_device(cam_.port());
    onvif_flag_set(&dev->pull_point, 1);
    WaitLog waits;
    onvif_set_wait_fn(WaitLog::fn, &waits);
    Batches got;
    got.stop_after = want.size();
    EXPECT_EQ((int)want.size(), onvif_pull_loop(dev.get(), Batches::sink, nullptr, &got));
    EXPECT_EQ(want, got.sizes);
    EXPECT_EQ(steps.size(), script.served());
    // Each fault was the first of its run: 1 s each, the success between reset the back-off.
    EXPECT_EQ((std::vector<uint32_t>{1000, 1000}), waits.asked);
    EXPECT_EQ("tns1:VideoSource/MotionAlarm", got.first_topics[1]);

    // The request is the one the loop is built with: 5 s and 10 messages.
    bool seen = false;
    for (const CannedRequest& r : cam_.requests()) {
        if (r.op != "PullMessages")
            continue;
        seen = true;
        EXPECT_NE(std::string::npos, r.body.find("<tev:Timeout>PT5S</tev:Timeout>")) << r.body;
        EXPECT_NE(std::string::npos, r.body.find("<tev:MessageLimit>10</tev:MessageLimit>")) << r.body;
    }
    EXPECT_TRUE(seen);
}

// A camera that refuses connections: 1, 2, 4, 8, 16 s, then 30 s for as long as it lasts.
TEST_F(EventPull, RefusedConnectionBacksOffUpToThirtySeconds)
{
    DevPtr dev = make_device(cam_.port());
    cam_.stop();
    onvif_flag_set(&dev->pull_point, 1);
    WaitLog waits;
    waits.stop_after = 8;
    onvif_set_wait_fn(WaitLog::fn, &waits);
    Batches got;
    EXPECT_EQ(0, onvif_pull_loop(dev.get(), Batches::sink, nullptr, &got));
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}), waits.asked);
    EXPECT_TRUE(got.sizes.empty());
    EXPECT_EQ(ONVIF_ERR_CONNECT, dev->err.code);
}

// Failures in a row grow the wait; one answer starts it again at 1 s.
TEST_F(EventPull, SuccessResetsTheBackoff)
{
    const Step fault = {"onvif-nvt/family-a/events/PullMessages.Error.xml", 500};
    const Step motion = {"2bad/device-1/events.PullMessagesMotion.xml", 200};
    ScriptedEvents script(cam_, "PullMessages", {fault, fault, fault, motion, fault, fault, motion});
    DevPtr dev = make_device(cam_.port());
    onvif_flag_set(&dev->pull_point, 1);
    WaitLog waits;
    onvif_set_wait_fn(WaitLog::fn, &waits);
    Batches got;
    got.stop_after = 2;
    EXPECT_EQ(2, onvif_pull_loop(dev.get(), Batches::sink, nullptr, &got));
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000, 1000, 2000}), waits.asked);
    EXPECT_EQ((std::vector<size_t>{2, 2}), got.sizes);
}

// Not polling: no request at all.
TEST_F(EventPull, ClearedFlagSendsNothing)
{
    DevPtr dev = make_device(cam_.port());
    Batches got;
    EXPECT_EQ(0, onvif_pull_loop(dev.get(), Batches::sink, nullptr, &got));
    EXPECT_EQ(0, count_op("PullMessages"));
}

// Unsubscribe ends the poll: it clears both flags, and a back-off wait under way ends with it
// instead of running its 30 s.
TEST_F(EventPull, UnsubscribeCutsTheWaitShort)
{
    DevPtr dev = make_device(cam_.port());
    onvif_flag_set(&dev->pull_point, 1);
    onvif_flag_set(&dev->subscribed, 1);
    std::promise<void> entered;
    auto waiting = std::async(std::launch::async, [&] {
        entered.set_value();
        onvif_worker_wait(ONVIF_BACKOFF_MAX_MS, [](ONVIF_DEVICE* d, void*) { return (int)onvif_flag_get(&d->pull_point); },
                          dev.get(), nullptr);
    });
    entered.get_future().wait();
    onvif_api_Unsubscribe(dev.get());
    EXPECT_EQ(0u, onvif_flag_get(&dev->pull_point));
    EXPECT_EQ(0u, onvif_flag_get(&dev->subscribed));
    // Far inside the 30 s the wait would otherwise take.
    EXPECT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(10)));
}

// A pull loop on its own thread stops after the PullMessages it is in: the camera holds that
// one, the operator stops, and no further request follows it.
TEST_F(EventPull, StopTakesEffectAfterTheCallUnderWay)
{
    DevPtr dev = make_device(cam_.port());
    onvif_SetTimeout(dev.get(), 1500);
    onvif_flag_set(&dev->pull_point, 1);
    cam_.fail(CannedFault::Silence, 1);
    Batches got;
    auto loop =
        std::async(std::launch::async, [&] { return onvif_pull_loop(dev.get(), Batches::sink, nullptr, &got); });
    // The held request has arrived: the loop is inside its first call.
    for (int i = 0; i < 2000 && count_op("PullMessages") == 0; i++)
        std::this_thread::yield(), usleep(1000);
    ASSERT_EQ(1, count_op("PullMessages"));
    onvif_flag_set(&dev->pull_point, 0);
    onvif_wake_waiters();
    ASSERT_EQ(std::future_status::ready, loop.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0, loop.get());
    EXPECT_EQ(1, count_op("PullMessages")) << "no call after the stop";
}

// After a lost renewal the device is subscribed again, with the same back-off while the
// camera refuses; giving up ends the retries, and a late success is ended again.
TEST_F(EventPull, ResubscribeRetriesUntilTheCameraTakesIt)
{
    ASSERT_EQ(1, onvif_event_init(1, "127.0.0.1", 30100, 0, NULL, 0, NULL, NULL, 1, 10));
    cam_.set_handler("Subscribe", [n = 0](const CannedRequest&) mutable {
        if (n++ < 3)
            return std::make_pair(500, canned_read_file(k_fixtures + "onvif-nvt/family-a/events/PullMessages.Error.xml"));
        return std::make_pair(200, std::string(kEventSubscribeAnswer));
    });
    DevPtr dev = make_device(cam_.port());
    WaitLog waits;
    onvif_set_wait_fn(WaitLog::fn, &waits);
    struct Want {
        int calls = 0;
        int answer = 1;
        static int fn(ONVIF_DEVICE*, void* user)
        {
            auto* w = static_cast<Want*>(user);
            w->calls++;
            return w->answer;
        }
    } want;
    EXPECT_EQ(1, onvif_resubscribe_loop(dev.get(), 3, Want::fn, &want));
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000}), waits.asked);
    EXPECT_EQ(1u, onvif_flag_get(&dev->subscribed));
    EXPECT_EQ(4, count_op("Subscribe"));
    EXPECT_NE(nullptr, onvif_event_find_sub(dev.get()));
    onvif_api_Unsubscribe(dev.get());

    SCOPED_TRACE("given up while the camera answered");
    struct Late {
        static int fn(ONVIF_DEVICE* d, void*)
        {
            // Wanted until the subscription exists, as when the operator unsubscribes during it.
            return onvif_flag_get(&d->subscribed) ? 0 : 1;
        }
    };
    cam_.clear_requests();
    EXPECT_EQ(0, onvif_resubscribe_loop(dev.get(), 3, Late::fn, nullptr));
    EXPECT_EQ(1, count_op("Subscribe"));
    EXPECT_EQ(1, count_op("Unsubscribe"));
    EXPECT_EQ(0u, onvif_flag_get(&dev->subscribed));

    SCOPED_TRACE("not wanted: nothing sent");
    cam_.clear_requests();
    want.answer = 0;
    EXPECT_EQ(0, onvif_resubscribe_loop(dev.get(), 3, Want::fn, &want));
    EXPECT_EQ(0, count_op("Subscribe"));
}

namespace {

const int k_peer_wait_ms = 30000;       // bound of a wait for the pull loop; never reached when it works
const int64_t k_peer_epoch_s = 1893456000;  // the peer's 2030-01-01T00:00:00Z

// What the poll showed: each batch's size, the numbers of the peer's events in it (their
// UtcTime counts seconds from the peer's epoch) and the states the loop reported. Stops the
// loop once done says so.
struct Shown
{
    std::mutex mu;
    std::vector<size_t> sizes;
    std::vector<int> events;
    std::vector<int> states;
    std::function<bool(const Shown&)> done;
    static void sink(ONVIF_DEVICE* dev, ONVIF_NotificationMessage* msgs, void* user)
    {
        auto* s = static_cast<Shown*>(user);
        std::lock_guard<std::mutex> lk(s->mu);
        s->sizes.push_back(onvif_get_NotificationMessage_nums(msgs));
        for (ONVIF_NotificationMessage* m = msgs; m; m = m->next)
            s->events.push_back((int)(m->Message.UtcTime - k_peer_epoch_s));
        onvif_free_NotificationMessages(&msgs);
        if (s->done && s->done(*s))
            onvif_flag_set(&dev->pull_point, 0);
    }
    static void state(ONVIF_DEVICE*, int st, void* user)
    {
        auto* s = static_cast<Shown*>(user);
        std::lock_guard<std::mutex> lk(s->mu);
        s->states.push_back(st);
    }
};

// The back-off waits asked for, answered at once; first runs at the first one. Stops the loop
// after stop_after waits, so a loop that keeps failing ends.
struct Waits
{
    std::vector<uint32_t> asked;
    std::function<void()> first;
    size_t stop_after = 8;
    static void fn(uint32_t ms, ONVIF_DEVICE* dev, void* user)
    {
        auto* w = static_cast<Waits*>(user);
        w->asked.push_back(ms);
        if (w->asked.size() == 1 && w->first)
            w->first();
        if (w->asked.size() >= w->stop_after)
            onvif_flag_set(&dev->pull_point, 0);
    }
};

// Ends a loop left running by a failed assertion; the loop's future then joins it.
struct EndLoop
{
    ONVIF_DEVICE* dev;
    ~EndLoop()
    {
        onvif_flag_set(&dev->pull_point, 0);
        onvif_wake_waiters();
    }
};

// A clock the test moves on by hand.
struct SimClock
{
    std::atomic<int64_t> ms{0};
    static int64_t fn(void* user) { return static_cast<SimClock*>(user)->ms.load(); }
};

class PullPoint : public CannedPoolsTest {
protected:
    void TearDown() override
    {
        onvif_set_wait_fn(nullptr, nullptr);
        onvif_set_pull_clock(nullptr, nullptr);
    }
};

} // namespace

// The poll against a pull point at the protocol's limits, and against one the camera no longer
// has: an empty pull the camera held its whole Timeout (or, counting whole seconds, a second
// more) is a pull that worked, with no back-off and nothing logged; a pull point the camera
// forgot, refused or lost in a reboot is made again; and in every row both the event raised
// while a pull is held and the one the camera sends only at the very end of a hold are shown.
TEST_F(PullPoint, PullTable)
{
    using Hold = PullPointPeer::Hold;
    enum class Trouble { None, Forgotten, AddressRefused, ConnectionRefused };
    const struct Row {
        const char* name;
        Hold hold;
        Trouble trouble;                // what the camera does to the first pull point
        std::vector<int> faulted;       // HTTP status of each pull before they were answered
        std::vector<uint32_t> waits;    // back-off waits the loop asked for
        std::vector<int> states;        // the states it reported
        const char* logged;             // what the log says at WARN and above; "": nothing of the poll
    } rows[] = {
        {"answers at once", Hold::AtOnce, Trouble::None, {}, {}, {}, ""},
        {"holds the whole Timeout", Hold::Timeout, Trouble::None, {}, {}, {}, ""},
        {"holds Timeout + 1 s", Hold::TimeoutPlusSecond, Trouble::None, {}, {}, {}, ""},
        {"faults ResourceUnknown", Hold::AtOnce, Trouble::Forgotten, {400}, {}, {}, "no longer knows the pull point"},
        {"refuses the address", Hold::AtOnce, Trouble::AddressRefused, {404}, {}, {}, "no longer knows the pull point"},
        {"refuses connections, back rebooted", Hold::AtOnce, Trouble::ConnectionRefused, {400}, {1000, 2000},
         {ONVIF_PULL_FAILING, ONVIF_PULL_LOST, ONVIF_PULL_POLLING},
         "PullMessages to 127.0.0.1 failed, Connect failure"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PullPointPeer peer;
        ASSERT_TRUE(peer.start());
        peer.set_hold(r.hold);
        DevPtr dev = make_device(peer.port());
        ASSERT_EQ(1, onvif_api_CreatePullPointSubscription(dev.get())) << onvif_GetErrString(dev.get());
        Waits waits;
        if (r.trouble == Trouble::Forgotten)
            peer.forget();
        if (r.trouble == Trouble::AddressRefused)
            peer.refuse_current();
        if (r.trouble == Trouble::ConnectionRefused) {
            const int port = peer.port();
            peer.stop();
            waits.first = [&peer, port] {
                ASSERT_TRUE(peer.start(port));
                peer.forget();
            };
        }
        onvif_set_wait_fn(Waits::fn, &waits);
        Shown shown;
        shown.done = [](const Shown& s) { return s.events.size() >= 2; };
        auto log = std::make_unique<LogCapture>(LOG_LV_WARN);
        auto loop = std::async(std::launch::async,
                               [&] { return onvif_pull_loop(dev.get(), Shown::sink, Shown::state, &shown); });
        EndLoop end{dev.get()};

        // The second pull at a live pull point is held now; the third waits for its end. A
        // loop that never gets there fails the row and is ended; the next row runs.
        if (!peer.wait_pulls(2, k_peer_wait_ms)) {
            ADD_FAILURE() << "no second pull at a live pull point";
            continue;
        }
        const int during = peer.raise(true);
        if (!peer.wait_pulls(3, k_peer_wait_ms)) {
            ADD_FAILURE() << "no third pull at a live pull point";
            continue;
        }
        const int at_end = peer.raise_at_hold_end(false);
        ASSERT_EQ(std::future_status::ready, loop.wait_for(std::chrono::seconds(3 * k_peer_wait_ms / 1000)));
        const int pulls = loop.get();

        EXPECT_EQ((std::vector<int>{during, at_end}), shown.events);
        EXPECT_EQ(r.waits, waits.asked);
        EXPECT_EQ(r.states, shown.states);
        // Each pull's outcome: the troubled ones first, then every one answered and handed on.
        std::vector<int> faulted;
        int answered = 0;
        Hold held = r.hold;
        for (const PullPointPeer::Served& s : peer.served()) {
            if (s.op != "PullMessages")
                continue;
            if (s.status != 200) {
                EXPECT_EQ(0, answered) << "a fault after the poll went on, status " << s.status;
                faulted.push_back(s.status);
                continue;
            }
            answered++;
            EXPECT_EQ(ONVIF_PULL_TIMEOUT_S, s.timeout_s);
            // The row holds as it says: an empty answer only after the whole wait.
            if (held != Hold::AtOnce && s.messages == 0) {
                EXPECT_GE(s.answered - s.at, std::chrono::seconds(ONVIF_PULL_TIMEOUT_S));
            }
        }
        EXPECT_EQ(r.faulted, faulted);
        EXPECT_EQ(answered, pulls);
        EXPECT_EQ((size_t)answered, shown.sizes.size()) << "every answer reached the sink, empty ones too";
        if (held != Hold::AtOnce && !shown.sizes.empty()) {
            EXPECT_EQ(0u, shown.sizes.front()) << "the first held pull came back empty";
        }
        // Made again where the camera lost it; the poll ends on a pull point the camera has.
        EXPECT_EQ(r.trouble == Trouble::None ? 1u : 2u, peer.count("CreatePullPointSubscription"));
        EXPECT_EQ(1u, peer.live());
        const std::string text = log->text();
        if (r.logged[0]) {
            EXPECT_NE(std::string::npos, text.find(r.logged)) << text;
        } else {
            EXPECT_EQ(std::string::npos, text.find("onvif_pull_loop")) << text;
        }
        EXPECT_EQ(std::string::npos, text.find("timeout")) << text;
        onvif_set_wait_fn(nullptr, nullptr);
    }
}

// Ten quiet minutes on a simulated clock, each pull standing for one the camera held its whole
// Timeout: the pull point stays alive whether the camera moves its end on with each pull or
// only Renew does, and is made anew each time it runs out where the camera refuses Renew. A
// new pull point is renewed again, so one Renew refused in an outage costs one new pull point,
// not one a life from then on; the one it replaces is unsubscribed. Events raised after 0, 47,
// 95 and 150 s of quiet and later are all shown, in order, each in the answer to the pull under
// way when it came.
TEST_F(PullPoint, KeepsThePullPointAlive)
{
    const struct Row {
        const char* name;
        bool extends;           // each pull moves the end on
        int refused;            // Renews that get a fault: -1 every one
    } rows[] = {
        {"the camera moves the end on with each pull", true, 0},
        {"only Renew moves it on", false, 0},
        {"Renew refused: made anew when it runs out", false, -1},
        {"one Renew refused in an outage: the next pull point is renewed", false, 1},
    };
    const int64_t quiet_ms = 10 * 60 * 1000;
    const int64_t term_ms = ONVIF_DEFAULT_TERMINATION_S * 1000;
    const std::vector<int64_t> raise_at = {0, 47000, 95000, 150000, 333000, 599000};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SimClock clock;
        PullPointPeer peer;
        ASSERT_TRUE(peer.start());
        peer.set_clock([&clock] { return clock.ms.load(); });
        peer.set_extends_on_pull(r.extends);
        peer.set_renew_refused(r.refused < 0);
        peer.refuse_renews(r.refused > 0 ? r.refused : 0);
        onvif_set_pull_clock(SimClock::fn, &clock);
        std::vector<int> raised;
        std::vector<int64_t> shown_at;      // sim ms when each raised event was shown
        size_t next = 0;
        // A pull is held its whole Timeout, and an event that comes meanwhile ends it.
        peer.set_before_answer([&](const PullPointPeer::Served& s) {
            if (s.op != "PullMessages")
                return;
            const int64_t from = clock.ms.load();
            const int64_t to = from + ONVIF_PULL_TIMEOUT_S * 1000;
            if (next < raise_at.size() && raise_at[next] < to) {
                clock.ms.store(std::max(from, raise_at[next]));
                raised.push_back(peer.raise(next % 2 == 0));
                next++;
                return;
            }
            clock.ms.store(to);
        });
        DevPtr dev = make_device(peer.port());
        ASSERT_EQ(1, onvif_api_CreatePullPointSubscription(dev.get()));
        Waits waits;
        onvif_set_wait_fn(Waits::fn, &waits);
        Shown shown;
        shown.done = [&](const Shown& s) {
            while (shown_at.size() < s.events.size())
                shown_at.push_back(clock.ms.load());
            return clock.ms.load() >= quiet_ms;
        };
        auto loop = std::async(std::launch::async,
                               [&] { return onvif_pull_loop(dev.get(), Shown::sink, Shown::state, &shown); });
        EndLoop end{dev.get()};
        ASSERT_EQ(std::future_status::ready, loop.wait_for(std::chrono::milliseconds(k_peer_wait_ms)));

        EXPECT_EQ(raised, shown.events) << "every event shown, in order";
        EXPECT_EQ(raise_at.size(), shown_at.size());
        for (size_t i = 0; i < raise_at.size() && i < shown_at.size(); i++)
            EXPECT_EQ(raise_at[i], shown_at[i]) << "event " << i << " shown in the answer to the pull it came in";
        EXPECT_TRUE(waits.asked.empty()) << "never backed off";
        EXPECT_TRUE(shown.states.empty()) << "never said to be failing";
        const size_t renews = peer.count("Renew");
        // The test made the first one; the loop the others.
        const size_t creates = peer.count("CreatePullPointSubscription");
        size_t refusals = 0;
        std::vector<std::string> ended;
        for (const PullPointPeer::Served& s : peer.served()) {
            if (s.op == "Renew" && s.status != 200)
                refusals++;
            else
                EXPECT_EQ(200, s.status) << s.op << " faulted " << s.fault;
            if (s.op == "Unsubscribe")
                ended.push_back(s.path);
        }
        // Each one replaced is ended at once: the camera keeps one, not one a life.
        std::vector<std::string> replaced;
        for (size_t i = 1; i < creates; i++)
            replaced.push_back("/onvif/pullpoint/" + std::to_string(i));
        EXPECT_EQ(replaced, ended);
        EXPECT_EQ(1u, peer.live());
        printf("%s: %zu pull points made in %lld min, %zu Renews (%zu refused)\n", r.name, creates,
               (long long)(quiet_ms / 60000), renews, refusals);
        if (r.refused < 0) {
            // A new one before each end, and not more often than once per half life.
            EXPECT_GE(creates, (size_t)(quiet_ms / term_ms));
            EXPECT_LE(creates, (size_t)(quiet_ms / (term_ms / 2)) + 1);
            // Each new one is asked once (the last may not have come to it yet), a refused
            // Renew not again.
            EXPECT_LE(renews, creates);
            EXPECT_GE(renews + 1, creates);
            continue;
        }
        EXPECT_EQ((size_t)r.refused, refusals);
        EXPECT_EQ(r.refused ? 2u : 1u, creates) << "kept alive, made anew only after a refused Renew";
        if (r.extends) {
            EXPECT_EQ(0u, renews) << "the answers said the end moved on";
        } else {
            // Before each end, and not more often than once per half life.
            EXPECT_GE(renews, (size_t)(quiet_ms / term_ms));
            EXPECT_LE(renews, (size_t)(quiet_ms / (term_ms / 2)) + 1);
        }
    }
}

// A camera starts each pull point with the state of its properties (Initialized). A pull
// point made anew during the poll (the camera forgot the last) repeats the state the operator
// has already been shown, and would run the event's actions again: only a state that changed
// while there was no pull point is handed on.
TEST_F(PullPoint, ANewPullPointHandsOnOnlyAStateThatChanged)
{
    const struct Row {
        const char* name;
        bool changed;                   // the state changed while the pull point was replaced
        std::vector<std::string> shown; // the Initialized states handed on
    } rows[] = {
        {"the state as it was", false, {"false"}},
        {"the state changed meanwhile", true, {"false", "true"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PullPointPeer peer;
        ASSERT_TRUE(peer.start());
        peer.set_initialized(true);
        DevPtr dev = make_device(peer.port());
        ASSERT_EQ(1, onvif_api_CreatePullPointSubscription(dev.get()));
        Waits waits;
        onvif_set_wait_fn(Waits::fn, &waits);
        // On the loop's thread: the camera forgets the pull point after its second answer;
        // the poll ends after the new one's second.
        struct Seen {
            PullPointPeer* peer = nullptr;
            bool changed = false;
            int pulls = 0;
            std::vector<std::string> shown;
            static void sink(ONVIF_DEVICE* dev, ONVIF_NotificationMessage* msgs, void* user)
            {
                auto* s = static_cast<Seen*>(user);
                for (ONVIF_NotificationMessage* m = msgs; m; m = m->next)
                    if (m->Message.PropertyOperationFlag &&
                        m->Message.PropertyOperation == ONVIF_PropertyOperation_Initialized && m->Message.Data.SimpleItem)
                        s->shown.push_back(m->Message.Data.SimpleItem->Value);
                onvif_free_NotificationMessages(&msgs);
                if (++s->pulls == 2) {
                    s->peer->forget();
                    s->peer->set_motion_state(s->changed);
                }
                if (s->pulls == 4)
                    onvif_flag_set(&dev->pull_point, 0);
            }
        } seen;
        seen.peer = &peer;
        seen.changed = r.changed;
        auto loop = std::async(std::launch::async, [&] { return onvif_pull_loop(dev.get(), Seen::sink, nullptr, &seen); });
        EndLoop end{dev.get()};
        ASSERT_EQ(std::future_status::ready, loop.wait_for(std::chrono::milliseconds(k_peer_wait_ms)));
        EXPECT_EQ(4, loop.get());
        EXPECT_EQ(2u, peer.count("CreatePullPointSubscription"));
        EXPECT_EQ(r.shown, seen.shown);
    }
}

// The window closes while a pull is held: the call is called off, either while the poll is still
// wanted or after it was stopped (as a closing window does). A call the client called off is no
// failure of the camera: nothing is logged above DEBUG, the poll neither backs off nor asks
// again, and it ends.
TEST_F(PullPoint, ACalledOffPullEndsThePollQuietly)
{
    const struct Row {
        const char* name;
        bool stopFirst;         // the poll is stopped before the call is called off
    } rows[] = {
        {"called off while polling", false},
        {"stopped, then called off", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PullPointPeer peer;
        ASSERT_TRUE(peer.start());
        peer.set_hold(PullPointPeer::Hold::Timeout);
        DevPtr dev = make_device(peer.port());
        ASSERT_EQ(1, onvif_api_CreatePullPointSubscription(dev.get()));
        Waits waits;
        onvif_set_wait_fn(Waits::fn, &waits);
        NET_CANCEL* token = net_cancel_new();
        ASSERT_NE(nullptr, token);
        auto log = std::make_unique<LogCapture>(LOG_LV_INFO);
        auto loop = std::async(std::launch::async, [&] {
            net_cancel_bind(token);
            const int n = onvif_pull_loop(dev.get(), nullptr, nullptr, nullptr);
            net_cancel_bind(nullptr);
            return n;
        });
        EndLoop end{dev.get()};
        // The first pull is held now.
        ASSERT_TRUE(peer.wait_pulls(1, k_peer_wait_ms));
        if (r.stopFirst)
            onvif_flag_set(&dev->pull_point, 0);
        net_cancel_fire(token);
        ASSERT_EQ(std::future_status::ready, loop.wait_for(std::chrono::milliseconds(k_peer_wait_ms)));
        EXPECT_EQ(0, loop.get());
        EXPECT_EQ(ONVIF_ERR_CANCELLED, dev->err.code);
        EXPECT_TRUE(waits.asked.empty()) << "backed off to ask again";
        const std::string text = log->text();
        EXPECT_EQ(std::string::npos, text.find("onvif_pull_loop")) << text;
        EXPECT_EQ(std::string::npos, text.find("retrying")) << text;
        log.reset();
        net_cancel_free(token);
    }
}

// What says the camera no longer knows a subscription, as cameras say it: the resource fault
// under any prefix, in the subcode or the code, and the address refused; other refusals and a
// silent or refusing camera are no such word.
TEST_F(EventPull, GoneIsTheCameraSayingSo)
{
    auto fault = [](const std::string& code, const std::string& subcode) {
        std::string sub = subcode.empty() ? "" : "<s:Subcode><s:Value>" + subcode + "</s:Value></s:Subcode>";
        return soap_envelope("xmlns:wsrf-rw=\"http://docs.oasis-open.org/wsrf/rw-2\" "
                             "xmlns:ter=\"http://www.onvif.org/ver10/error\"",
                             "<s:Fault><s:Code><s:Value>" + code + "</s:Value>" + sub +
                                 "</s:Code><s:Reason><s:Text xml:lang=\"en\">x</s:Text></s:Reason></s:Fault>");
    };
    const std::string page = "<html><body><h1>Not Found</h1></body></html>";
    const struct Row {
        const char* name;
        int status;
        std::string body;       // "": the camera refuses the connection
        int gone;
    } rows[] = {
        {"ResourceUnknownFault in the subcode", 400, fault("s:Receiver", "wsrf-rw:ResourceUnknownFault"), 1},
        {"in the code", 500, fault("wsrf-rw:ResourceUnknownFault", ""), 1},
        {"another prefix, other case", 400, fault("s:Sender", "wsrfr:resourceunknownfault"), 1},
        {"no prefix, bare ResourceUnknown", 400, fault("s:Sender", "ResourceUnknown"), 1},
        {"address nobody serves", 500, fault("s:Sender", "wsa5:DestinationUnreachable"), 1},
        {"404 page", 404, page, 1},
        {"410 page", 410, page, 1},
        {"action not supported", 500, fault("s:Receiver", "ter:ActionNotSupported"), 0},
        {"a real camera's InvalidArgs", 500,
         canned_read_file(k_fixtures + "onvif-nvt/family-a/events/PullMessages.Error.xml"), 0},
        {"500 page", 500, page, 0},
        {"connection refused", 0, "", 0},
    };
    DevPtr dev = make_device(cam_.port());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.body.empty())
            cam_.stop();
        else
            cam_.set_answer("PullMessages", r.status, r.body);
        tev_PullMessages_RES res;
        EXPECT_EQ(0, onvif_api_PullMessages(dev.get(), 0, 1, &res));
        EXPECT_EQ(r.gone, onvif_pull_point_gone(dev.get())) << onvif_GetErrString(dev.get());
    }
}
