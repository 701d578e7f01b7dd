// The event workers of a device: the pull-point poll against a scripted events service that
// serves real cameras' answers in sequence, the back-off of a camera that fails, and the
// re-subscription after a lost renewal.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "event_answers.h"
#include "canned_device.h"
#include "canned_fixture.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_pull.h"
#include "onvif_test_util.h"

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
    EXPECT_EQ((int)want.size(), onvif_pull_loop(dev.get(), Batches::sink, &got));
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
    EXPECT_EQ(0, onvif_pull_loop(dev.get(), Batches::sink, &got));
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
    EXPECT_EQ(2, onvif_pull_loop(dev.get(), Batches::sink, &got));
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000, 4000, 1000, 2000}), waits.asked);
    EXPECT_EQ((std::vector<size_t>{2, 2}), got.sizes);
}

// Not polling: no request at all.
TEST_F(EventPull, ClearedFlagSendsNothing)
{
    DevPtr dev = make_device(cam_.port());
    Batches got;
    EXPECT_EQ(0, onvif_pull_loop(dev.get(), Batches::sink, &got));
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
    auto loop = std::async(std::launch::async, [&] { return onvif_pull_loop(dev.get(), Batches::sink, &got); });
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
