// The main window's events: Notify requests posted by curl as a camera would, the pull-point
// poll against the scripted canned device, filing with the newest 100 kept, the tray alarm,
// the subscribe/poll exclusion, the re-subscription after a lost renewal and the context
// menu's event states. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include "../dialogs/box_watcher.h"
#include "../dialogs/device_job_harness.h"
#include "DeviceModel.h"
#include "DeviceView.h"
#include "EventActions.h"
#include "EventAlarm.h"
#include "EventFiling.h"
#include "EventViewer.h"
#include "client_test_support.h"
#include "notify_post.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_op_table.h"
#include "onvif_pull.h"
#include "pull_point_peer.h"

namespace {

const std::string kFixtures = MARLUNE_FIXTURES_DIR "/onvif/";

const char* kRenewAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
    "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><s:Body><wsnt:RenewResponse>"
    "<wsnt:TerminationTime>2026-10-03T02:57:20Z</wsnt:TerminationTime>"
    "</wsnt:RenewResponse></s:Body></s:Envelope>";

// Holds the pull loop's back-off waits until opened; once open, they return at once.
struct PollGate
{
    std::mutex mu;
    std::condition_variable cv;
    bool opened = false;
    std::atomic<int> entered{0};
    static void fn(uint32_t, ONVIF_DEVICE*, void* user)
    {
        auto* g = static_cast<PollGate*>(user);
        g->entered++;
        std::unique_lock<std::mutex> lk(g->mu);
        g->cv.wait(lk, [g] { return g->opened; });
    }
    void open()
    {
        {
            std::lock_guard<std::mutex> lk(mu);
            opened = true;
        }
        cv.notify_all();
    }
};

class ClientEventsTest : public ::testing::Test, protected ClientWindowFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(enterClientSandbox());
        g_onvifClientOptions.eventAddress = "127.0.0.1";
        ASSERT_TRUE(cam.start());
        cam.set_answer("Subscribe", 200, kEventSubscribeAnswer);
        makeWindow();
        ASSERT_TRUE(window()->eventConsumerRunning());
        setEventAlarmHook([this](const EventAlarm& a) { alarms << a.text; });
    }
    void TearDown() override
    {
        // A pull thread held at the gate goes on, and ends with the window.
        pollGate.open();
        leaveClientSandbox();
        onvif_set_wait_fn(nullptr, nullptr);
    }
    ONVIF_DEVICE_EX* addCamera(int port, const char* host = "127.0.0.1")
    {
        ONVIF_DEVICE_EX rec = cannedCameraRecord(port, window(), 3000, host);
        rec.online.store(1);
        rec.caps.events.Supported = 1;
        rec.caps.events.WSPullPointSupport = 1;
        rec.caps.events.MaxPullPoints = 2;
        rec.caps.events.MaxPullPointsFlag = 1;
        ONVIF_DEVICE_EX* d = g_pDevData->addDevice(&rec);
        return d;
    }
    int countOp(const std::string& op)
    {
        int n = 0;
        for (const CannedRequest& r : cam.requests())
            n += r.op == op;
        return n;
    }
    std::vector<std::string> ops()
    {
        std::vector<std::string> out;
        for (const CannedRequest& r : cam.requests())
            out.push_back(r.op);
        return out;
    }
    QAction* subscribeAction() { return findAction("Event subscribe", "Event unsubscribe"); }
    QAction* pollAction() { return findAction("Event poll", "Stop event poll", "Stop event poll (failing, retrying)"); }
    QAction* findAction(const char* a, const char* b, const char* c = nullptr)
    {
        for (QAction* act : window()->findChildren<QAction*>())
            if (act->isCheckable() && (act->text() == a || act->text() == b || (c && act->text() == c)))
                return act;
        return nullptr;
    }
    // The numbers of the pull-point peer's events the device keeps, oldest first.
    static QList<int> keptEvents(ONVIF_DEVICE_EX* d)
    {
        QList<int> out;
        for (ONVIF_NotificationMessage* m = d->notify_msgs; m; m = m->next)
            out << (int)(m->Message.UtcTime - kPeerEpochS);
        return out;
    }
    static constexpr int64_t kPeerEpochS = 1893456000;      // the peer's 2030-01-01T00:00:00Z
    // What the context menu does before it shows: the actions follow the device.
    void openMenuFor(ONVIF_DEVICE_EX* d)
    {
        ASSERT_TRUE(selectDevice(d));
        window()->updateEventActions(d);
    }
    bool waitPullEnd(ONVIF_DEVICE_EX* d, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return d->eventPullThread.load() == 0; }, ms);
    }
    // Delivers what is queued to the GUI thread.
    void drain() { QCoreApplication::processEvents(); }
    // The device's subscribe, poll or stop has been carried out and its outcome handled.
    bool waitEventJob(ONVIF_DEVICE_EX* d, int ms = 20000)
    {
        const bool done = QTest::qWaitFor(
            [&] { return d->eventJobThread.load() == 0 && d->eventWant.load() == 0; }, ms);
        drain();
        return done;
    }

    CannedDevice cam;
    QStringList alarms;
    PollGate pollGate;
};

} // namespace

// Who may post: only the live path of a subscribed device, from that device's address.
TEST_F(ClientEventsTest, NotifyTable)
{
    size_t n = 0;
    const std::string notify = notifyFrom("2bad/device-1/events.PullMessagesMotion.xml", &n);
    ASSERT_EQ(2u, n);
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    ASSERT_TRUE(selectDevice(d));
    const int index = g_pDevData->getDeviceIndex(d);
    ASSERT_EQ(1, onvif_api_Subscribe(d, index)) << onvif_GetErrString(d);
    const std::string live = pathOf(d->consumer_addr);
    ASSERT_EQ(0u, live.find("/subscription" + std::to_string(index) + "/")) << live;
    const int port = g_onvifClientOptions.eventPort;

    struct Row {
        const char* name;
        std::string path;
        const char* src;
        int status;
        uint32_t kept;          // the device's kept count afterwards
    };
    std::string wrong = live;
    wrong.replace(0, ("/subscription" + std::to_string(index)).size(), "/subscription" + std::to_string(index + 1));
    const Row rows[] = {
        {"live path", live, "127.0.0.1", 200, 2},
        {"wrong number", wrong, "127.0.0.1", 403, 2},
        {"cut path", live.substr(0, live.rfind('/')), "127.0.0.1", 403, 2},
        {"other sender", live, "127.0.0.2", 403, 2},
        {"live path again", live, "127.0.0.1", 200, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        alarms.clear();
        EXPECT_EQ(r.status, curlPost(port, r.path, notify, r.src));
        drain();
        EXPECT_EQ(r.kept, d->notify_nums);
        EXPECT_EQ(r.status == 200 ? QStringList{"Device 127.0.0.1 received 2 event alarms"} : QStringList(), alarms);
    }

    {
        SCOPED_TRACE("ended: the old path is refused, and one queued before the end is dropped");
        EXPECT_EQ(200, curlPost(port, live, notify));   // queued; the GUI thread has not run
        onvif_api_Unsubscribe(d);
        alarms.clear();
        drain();
        EXPECT_EQ(4u, d->notify_nums);
        EXPECT_TRUE(alarms.isEmpty());
        EXPECT_EQ(403, curlPost(port, live, notify));
        drain();
        EXPECT_EQ(4u, d->notify_nums);
        EXPECT_EQ(0, window()->pendingEventNotifications());
    }

    {
        SCOPED_TRACE("a free pool index: nothing is filed into the unit");
        const int freeIndex = index + 5;
        ONVIF_DEVICE_EX* unit = g_pDevData->getDeviceByIndex((uint32_t)freeIndex);
        ASSERT_NE(unit, nullptr);
        ASSERT_EQ(-1, g_pDevData->indexOfDevice(unit)) << "a free unit";
        EventNotifyItem item;
        memset(&item, 0, sizeof(item));
        ASSERT_TRUE(eventPullPath(freeIndex, item.path, sizeof(item.path)));
        for (int i = 0; i < 3; i++)
            onvif_add_NotificationMessage(&item.messages);
        onvif_flag_set(&unit->pull_point, 1);   // even a unit that looks polling
        window()->queueEventNotify(item);
        alarms.clear();
        drain();
        onvif_flag_set(&unit->pull_point, 0);
        EXPECT_EQ(0u, unit->notify_nums);
        EXPECT_EQ(nullptr, unit->notify_msgs);
        EXPECT_TRUE(alarms.isEmpty());
    }

    {
        SCOPED_TRACE("deleted device: its queued Notify goes with it");
        ASSERT_EQ(1, onvif_api_Subscribe(d, index));
        const std::string again = pathOf(d->consumer_addr);
        EXPECT_NE(live, again) << "a new subscription, a new path";
        EXPECT_EQ(200, curlPost(port, again, notify));
        ASSERT_EQ(1, window()->pendingEventNotifications());
        window()->slotDelDevice();
        // The record goes once its event job has told the camera: the delete waits for nothing.
        ASSERT_TRUE(QTest::qWaitFor([] { return g_pDevData->getDeviceCount() == 0; }, 10000));
        EXPECT_EQ(0, window()->pendingEventNotifications()) << "dropped with the device";
        alarms.clear();
        drain();
        EXPECT_TRUE(alarms.isEmpty());
        EXPECT_EQ(403, curlPost(port, again, notify)) << "unsubscribed on delete";
    }
}

// 95 kept and 10 more: the 5 oldest go, the tray says 10 in the plural; 1: the singular.
TEST_F(ClientEventsTest, KeepsTheNewestHundredAndAlarms)
{
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    const int index = g_pDevData->getDeviceIndex(d);
    onvif_flag_set(&d->pull_point, 1);      // filed as a pulled batch
    QSignalSpy spy(window(), &OnvifClient::eventNotifyEx);
    auto queue = [&](int n) {
        EventNotifyItem item;
        memset(&item, 0, sizeof(item));
        eventPullPath(index, item.path, sizeof(item.path));
        for (int i = 0; i < n; i++)
            snprintf(onvif_add_NotificationMessage(&item.messages)->Topic, 256, "tns1:Device/Trigger/DigitalInput");
        window()->queueEventNotify(item);
        drain();
    };
    queue(95);
    ASSERT_EQ(95u, d->notify_nums);
    alarms.clear();
    queue(10);
    EXPECT_EQ(100u, d->notify_nums);
    EXPECT_EQ(QStringList{"Device 127.0.0.1 received 10 event alarms"}, alarms);
    alarms.clear();
    queue(1);
    EXPECT_EQ(100u, d->notify_nums);
    EXPECT_EQ(QStringList{"Device 127.0.0.1 received 1 event alarm"}, alarms);
    alarms.clear();
    queue(0);
    EXPECT_TRUE(alarms.isEmpty()) << "an empty pull raises nothing";
    ASSERT_EQ(3, spy.count());
    EXPECT_EQ(10, spy.at(1).at(1).toInt());
    onvif_flag_set(&d->pull_point, 0);
}

// Polled for real: three device-3 answers of 50 keep the newest 100; each batch says 50.
TEST_F(ClientEventsTest, PollFilesRealAnswers)
{
    // Shared with the device's thread, which may still serve after the test's own scope.
    auto served = std::make_shared<std::atomic<int>>(0);
    cam.set_handler("PullMessages", [served](const CannedRequest&) {
        const char* file = (*served)++ < 3 ? "2bad/device-3/events.PullMessages.xml"
                                        : "onvif-nvt/family-b/events/PullMessages.Response.xml";
        return std::make_pair(200, canned_read_file(kFixtures + file));
    });
    // The answers give the pull point 8 s more: the camera renews it. One that refused would
    // get a new pull point before each pull, whose state repeated is not filed again.
    cam.set_answer("Renew", 200,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
                   "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\">"
                   "<env:Body><wsnt:RenewResponse><wsnt:TerminationTime>2030-01-01T00:01:00Z</wsnt:TerminationTime>"
                   "<wsnt:CurrentTime>2030-01-01T00:00:00Z</wsnt:CurrentTime></wsnt:RenewResponse></env:Body></env:Envelope>");
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    QSignalSpy spy(window(), &OnvifClient::eventNotifyEx);
    openMenuFor(d);
    pollAction()->trigger();
    EXPECT_EQ("Stop event poll", pollAction()->text());
    ASSERT_TRUE(waitEventJob(d));
    EXPECT_NE(0u, d->eventPullThread.load());
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 3; }, 20000));
    EXPECT_EQ(100u, d->notify_nums);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(50, spy.at(i).at(1).toInt());
    EXPECT_EQ(QStringList(3, "Device 127.0.0.1 received 50 event alarms"), alarms.mid(0, 3));

    openMenuFor(d);
    EXPECT_TRUE(pollAction()->isChecked());
    pollAction()->trigger();
    EXPECT_EQ("Event poll", pollAction()->text());
    EXPECT_EQ(0u, d->pull_point);
    ASSERT_TRUE(waitPullEnd(d));
    ASSERT_TRUE(waitEventJob(d));
    // Stopped within one PullMessages: at most the one under way follows the Unsubscribe.
    const std::vector<std::string> o = ops();
    const auto unsub = std::find(o.begin(), o.end(), "Unsubscribe");
    ASSERT_NE(unsub, o.end());
    EXPECT_LE(std::count(unsub, o.end(), "PullMessages"), 1);
}

// Checking "Event poll" while subscribed ends the subscription first; the two never overlap.
TEST_F(ClientEventsTest, PollWhileSubscribed)
{
    cam.set_strict(CannedStrict::SubscriptionAddress);
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    openMenuFor(d);
    subscribeAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    EXPECT_EQ(1u, d->subscribed);
    EXPECT_EQ("Event unsubscribe", subscribeAction()->text());

    openMenuFor(d);
    pollAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    EXPECT_FALSE(subscribeAction()->isChecked());
    EXPECT_EQ("Event subscribe", subscribeAction()->text());
    EXPECT_EQ("Stop event poll", pollAction()->text());
    EXPECT_EQ(0u, d->subscribed);
    EXPECT_EQ(1u, d->pull_point);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOp("PullMessages") > 0; }, 10000));
    const std::vector<std::string> o = ops();
    const auto sub = std::find(o.begin(), o.end(), "Subscribe");
    const auto unsub = std::find(o.begin(), o.end(), "Unsubscribe");
    const auto create = std::find(o.begin(), o.end(), "CreatePullPointSubscription");
    ASSERT_NE(create, o.end());
    EXPECT_LT(sub, unsub);
    EXPECT_LT(unsub, create);
    EXPECT_EQ(nullptr, onvif_event_find_sub(d)) << "no longer renewed";

    // And back: subscribing ends the pull point, whose thread then ends.
    openMenuFor(d);
    subscribeAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    EXPECT_FALSE(pollAction()->isChecked());
    EXPECT_EQ(1u, d->subscribed);
    EXPECT_EQ(0u, d->pull_point);
    ASSERT_TRUE(waitPullEnd(d));
    onvif_api_Unsubscribe(d);
}

// Off and on at once: the new pull point is made only after the old thread has ended, and
// the old reference is never pulled after it.
TEST_F(ClientEventsTest, FastOffOn)
{
    cam.set_strict(CannedStrict::SubscriptionAddress);
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        openMenuFor(d);
        pollAction()->trigger();
        ASSERT_TRUE(waitEventJob(d));
        ASSERT_EQ(1u, d->pull_point);
        ASSERT_TRUE(QTest::qWaitFor([&] { return countOp("PullMessages") > round; }, 10000));
        openMenuFor(d);
        pollAction()->trigger();    // off
        EXPECT_EQ(0u, d->pull_point);
    }
    openMenuFor(d);
    pollAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    EXPECT_NE(0u, d->eventPullThread.load());
    // Each PullMessages goes to the reference of the last CreatePullPointSubscription before it.
    std::string current;
    for (const CannedRequest& r : cam.requests()) {
        if (r.op == "CreatePullPointSubscription")
            current = "";
        else if (r.op == "PullMessages" && current.empty())
            current = r.uri;
        else if (r.op == "PullMessages") {
            EXPECT_EQ(current, r.uri) << "an old pull point pulled after a new one was made";
        }
    }
    openMenuFor(d);
    pollAction()->trigger();
    ASSERT_TRUE(waitPullEnd(d));
}

// A renewal that fails: the device shows it is retrying, and is subscribed again off the
// renew timer's thread.
TEST_F(ClientEventsTest, LostRenewalIsRetried)
{
    cam.set_answer("Renew", 500, canned_read_file(kFixtures + "onvif-nvt/family-a/events/PullMessages.Error.xml"));
    auto subscribes = std::make_shared<std::atomic<int>>(0);
    cam.set_handler("Subscribe", [subscribes](const CannedRequest&) {
        // The first is the operator's; the first retry fails, the second is taken.
        const int n = (*subscribes)++;
        if (n == 1)
            return std::make_pair(500, canned_read_file(kFixtures + "onvif-nvt/family-a/events/PullMessages.Error.xml"));
        return std::make_pair(200, std::string(kEventSubscribeAnswer));
    });
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    d->termination_time = 2;     // renewed after 1 s
    openMenuFor(d);
    subscribeAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    ASSERT_EQ(1u, d->subscribed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->eventLost.load() == DEVICE_EVENT_LOST; }, 10000));
    EXPECT_TRUE(DeviceModel::cardText(d).endsWith("\nsubscription lost, retrying")) << DeviceModel::cardText(d).toStdString();
    openMenuFor(d);
    EXPECT_TRUE(subscribeAction()->isChecked()) << "still wanted while it is retried";
    EXPECT_EQ("Event unsubscribe", subscribeAction()->text());
    cam.set_answer("Renew", 200, kRenewAnswer);     // the camera is back
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->eventResubThread.load() == 0; }, 15000));
    EXPECT_EQ(1u, d->subscribed);
    EXPECT_EQ(DEVICE_EVENT_OK, (int)d->eventLost.load());
    EXPECT_FALSE(DeviceModel::cardText(d).contains("subscription lost"));
    EXPECT_GE(countOp("Subscribe"), 3);
    openMenuFor(d);
    subscribeAction()->trigger();
    EXPECT_EQ(0u, d->subscribed);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->eventResubThread.load() == 0; }, 15000));
    EXPECT_EQ(DEVICE_EVENT_OK, (int)d->eventLost.load());
}

// A quiet camera that holds every empty pull a second past its Timeout (counting whole
// seconds), then forgets its pull point, then refuses connections and comes back rebooted. The
// event it sends only at the very end of a hold is filed; the pull point it forgot is made
// again without a pause; while polling cannot go on the device row and the menu say so, and
// stop saying it once the camera answers again.
TEST_F(ClientEventsTest, PollGoesOnThroughHeldPullsAndLostPullPoints)
{
    PullPointPeer peer;
    ASSERT_TRUE(peer.start());
    peer.set_hold(PullPointPeer::Hold::TimeoutPlusSecond);
    const int port = peer.port();
    ONVIF_DEVICE_EX* d = addCamera(port);
    onvif_set_wait_fn(PollGate::fn, &pollGate);
    auto failingSaid = [&] { return DeviceModel::cardText(d).contains("event poll failing"); };
    openMenuFor(d);
    pollAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    ASSERT_NE(0u, d->eventPullThread.load());

    SCOPED_TRACE("a quiet camera");
    ASSERT_TRUE(peer.wait_pulls(1, kJobWaitMs));
    const int atEnd = peer.raise_at_hold_end(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keptEvents(d).contains(atEnd); }, kJobWaitMs))
        << "the answer at the end of the hold was read";
    openMenuFor(d);
    EXPECT_TRUE(pollAction()->isChecked());
    EXPECT_EQ("Stop event poll", pollAction()->text());
    EXPECT_FALSE(failingSaid());

    SCOPED_TRACE("the camera forgot its pull point");
    peer.forget();
    const int held = peer.raise(false);     // the pull held now answers with it, or the first at the new one
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.count("CreatePullPointSubscription") == 2; }, kJobWaitMs));
    ASSERT_TRUE(peer.wait_pulls(3, kJobWaitMs));
    const int remade = peer.raise(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keptEvents(d).contains(remade); }, kJobWaitMs));
    EXPECT_EQ((QList<int>{atEnd, held, remade}), keptEvents(d));
    EXPECT_EQ(0, pollGate.entered.load()) << "made again at once, no back-off";
    EXPECT_FALSE(failingSaid());

    SCOPED_TRACE("the camera refuses connections");
    peer.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pollGate.entered.load() > 0; }, kJobWaitMs));
    drain();
    EXPECT_TRUE(DeviceModel::cardText(d).endsWith("\nevent poll failing")) << DeviceModel::cardText(d).toStdString();
    ASSERT_EQ(1, g_pDevData->model->rowCount());
    const QModelIndex row = g_pDevData->model->index(0, DEVICE_COL_CARD);
    EXPECT_TRUE(row.data(Qt::ToolTipRole).toString().endsWith("\nevent poll failing, retrying"))
        << row.data(Qt::ToolTipRole).toString().toStdString();
    openMenuFor(d);
    EXPECT_TRUE(pollAction()->isChecked()) << "still wanted: a click stops the retries";
    EXPECT_EQ("Stop event poll (failing, retrying)", pollAction()->text());
    window()->resize(1280, 760);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    EXPECT_TRUE(saveShot(ui()->devTree, "event_poll_failing_row.png"));

    SCOPED_TRACE("back, rebooted");
    ASSERT_TRUE(peer.start(port));
    peer.forget();
    pollGate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.count("CreatePullPointSubscription") == 3; }, kJobWaitMs));
    const int back = peer.raise(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keptEvents(d).contains(back); }, kJobWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failingSaid(); }, kJobWaitMs));
    EXPECT_EQ(3u, peer.count("CreatePullPointSubscription"));
    openMenuFor(d);
    EXPECT_EQ("Stop event poll", pollAction()->text());
    for (const PullPointPeer::Served& r : peer.served())
        EXPECT_TRUE(r.status == 200 || r.fault == "wsrf-rw:ResourceUnknownFault") << r.op << " " << r.status;

    pollAction()->trigger();
    EXPECT_EQ("Event poll", pollAction()->text());
    ASSERT_TRUE(waitPullEnd(d));
    ASSERT_TRUE(waitEventJob(d));
    EXPECT_FALSE(failingSaid());
}

// A camera starts each pull point with the state of its properties (Initialized). It forgets
// the pull point the device is polled at, and the new one starts with the state the operator
// has already been shown: the Event viewer lists that state once, not once per pull point.
TEST_F(ClientEventsTest, ANewPullPointAddsNoSecondInitializedRow)
{
    PullPointPeer peer;
    ASSERT_TRUE(peer.start());
    peer.set_hold(PullPointPeer::Hold::Timeout);
    peer.set_initialized(true);
    ONVIF_DEVICE_EX* d = addCamera(peer.port());
    openMenuFor(d);
    pollAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->notify_nums == 1; }, kJobWaitMs)) << "the state at the start";

    // The pull held now answers with the change; the new pull point starts with that state.
    peer.forget();
    const int changed = peer.raise(true);
    auto newOnesFirst = [&] {
        for (const PullPointPeer::Served& r : peer.served())
            if (r.op == "PullMessages" && r.path == "/onvif/pullpoint/2")
                return true;
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(newOnesFirst, kJobWaitMs)) << "no pull at the new pull point";
    const int back = peer.raise(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keptEvents(d).contains(back); }, kJobWaitMs));
    EXPECT_TRUE(keptEvents(d).contains(changed));

    EventViewer viewer(d);
    auto* table = viewer.findChild<QTableWidget*>("tableEvent");
    ASSERT_NE(table, nullptr);
    QStringList operations;
    for (int r = table->rowCount() - 1; r >= 0; r--)
        operations << table->item(r, 2)->text();
    EXPECT_EQ((QStringList{"Initialized", "Changed", "Changed"}), operations);

    openMenuFor(d);
    pollAction()->trigger();
    ASSERT_TRUE(waitPullEnd(d));
    ASSERT_TRUE(waitEventJob(d));
}

// A device deleted while its pull thread is in a call is freed once the thread is out.
TEST_F(ClientEventsTest, DeleteWhilePolling)
{
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    openMenuFor(d);
    pollAction()->trigger();
    ASSERT_TRUE(waitEventJob(d));
    ASSERT_NE(0u, d->eventPullThread.load());
    cam.fail(CannedFault::Silence, 1);
    const int before = countOp("PullMessages");
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOp("PullMessages") > before; }, 10000));
    ASSERT_TRUE(selectDevice(d));
    window()->slotDelDevice();
    EXPECT_EQ(0, g_pDevData->model->rowCount());
    // The record stays until the thread is out of its held call (the pull's 5 s and the 3 s
    // time-out), then goes.
    EXPECT_NE(0u, d->eventPullThread.load()) << "still in its call";
    EXPECT_STREQ("127.0.0.1", d->probe.xaddr.host) << "not freed under the thread";
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->probe.xaddr.host[0] == '\0'; }, 20000)) << "freed once it is out";
    EXPECT_EQ(0u, d->eventPullThread.load());
    EXPECT_EQ(0, g_pDevData->getDeviceCount());
}

// The device menu's event submenu in each state: none, subscribed, polling, retrying, and a
// device without pull points.
TEST_F(ClientEventsTest, EventSubmenuStates)
{
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    window()->resize(1280, 760);
    window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    const QPoint pos = ui()->devTree->visualRect(ui()->devTree->model()->index(0, 0)).center();
    struct Row {
        const char* name;
        uint32_t subscribed, polling, lost, pullPoints;
        QStringList want;
        uint32_t poll = DEVICE_POLL_OK;
    } rows[] = {
        {"idle", 0, 0, 0, 2, {"Event subscribe", "Event poll", "Event viewer", "Event action settings ..."}},
        {"subscribed", 1, 0, 0, 2, {"Event unsubscribe [x]", "Event poll", "Event viewer", "Event action settings ..."}},
        {"polling", 0, 1, 0, 2, {"Event subscribe", "Stop event poll [x]", "Event viewer", "Event action settings ..."}},
        {"retrying", 0, 0, 1, 2, {"Event unsubscribe [x]", "Event poll", "Event viewer", "Event action settings ..."}},
        // Still wanted, so a click stops it; but not said to be polling.
        {"polling, failing", 0, 1, 0, 2,
         {"Event subscribe", "Stop event poll (failing, retrying) [x]", "Event viewer", "Event action settings ..."},
         DEVICE_POLL_FAILING},
        {"polling, pull point lost", 0, 1, 0, 2,
         {"Event subscribe", "Stop event poll (failing, retrying) [x]", "Event viewer", "Event action settings ..."},
         DEVICE_POLL_LOST},
        {"no pull points", 0, 0, 0, 0, {"Event subscribe", "Event viewer", "Event action settings ..."}},
        // MaxPullPoints is optional: left out, the count is unknown and polling is offered.
        {"pull points, count not given", 0, 0, 0, (uint32_t)-1,
         {"Event subscribe", "Event poll", "Event viewer", "Event action settings ..."}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        d->subscribed = r.subscribed;
        d->pull_point = r.polling;
        d->eventLost.store(r.lost);
        d->eventPoll.store(r.poll);
        d->caps.events.MaxPullPointsFlag = r.pullPoints != (uint32_t)-1;
        d->caps.events.MaxPullPoints = r.pullPoints == (uint32_t)-1 ? 0 : (int32_t)r.pullPoints;
        QStringList got;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            for (QAction* a : menu->actions()) {
                if (!a->menu() || a->text() != "Event")
                    continue;
                menu->setActiveAction(a);
                a->menu()->popup(menu->geometry().topRight());
                for (QAction* e : a->menu()->actions())
                    got << e->text() + (e->isChecked() ? " [x]" : "");
                QCoreApplication::processEvents();
                QImage shot(menu->width() + a->menu()->width(), qMax(menu->height(), a->menu()->height()),
                            QImage::Format_ARGB32);
                shot.fill(Qt::white);
                {
                    QPainter p(&shot);
                    p.drawImage(0, 0, menu->grab().toImage());
                    p.drawImage(menu->width(), 0, a->menu()->grab().toImage());
                }
                saveShot(shot, QString("event_submenu_%1.png").arg(QString(r.name).replace(' ', '_')));
                a->menu()->close();
            }
            menu->close();
        });
        window()->slotDevContextMenu(pos);
        EXPECT_EQ(r.want, got);
    }
    d->subscribed = 0;
    d->pull_point = 0;
    d->eventLost.store(0);
    d->eventPoll.store(DEVICE_POLL_OK);
}

// Subscribe, poll and their stops against a camera that says nothing, or refuses: the window
// goes on while the call is held before it goes out, the menu shows what was asked while the camera is
// waited for, and a failure is said with its reason, as the window says other failures.
TEST_F(ClientEventsTest, ASilentOrRefusingCameraNeverHoldsTheWindow)
{
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    const QString failedSub = "Tips|Event subscribe to device 127.0.0.1 failed. reason : ";
    const QString failedPoll = "Tips|Event poll of device 127.0.0.1 failed. reason : ";
    const struct Row {
        const char* name;
        bool poll;              // which action is clicked
        bool startPolling;      // polling, with a camera that answers, before the fault
        CannedFault fault;
        const char* op;         // the request the camera is left with
        int opId;               // its ONVIF_OP_*
        QString box;            // what the operator is told; empty: nothing
    } rows[] = {
        {"subscribe, silent", false, false, CannedFault::Silence, "Subscribe", ONVIF_OP_tev_Subscribe, failedSub + "Receive timeout"},
        {"poll, silent", true, false, CannedFault::Silence, "CreatePullPointSubscription",
         ONVIF_OP_tev_CreatePullPointSubscription, failedPoll + "Receive timeout"},
        {"subscribe, refused", false, false, CannedFault::SoapFault, "Subscribe", ONVIF_OP_tev_Subscribe,
         failedSub + "Optional Action Not Implemented"},
        {"poll, refused", true, false, CannedFault::SoapFault, "CreatePullPointSubscription",
         ONVIF_OP_tev_CreatePullPointSubscription, failedPoll + "Optional Action Not Implemented"},
        // The camera is told after the window has let go: nothing to say when it keeps quiet.
        {"stop poll, silent", true, true, CannedFault::Silence, "Unsubscribe", ONVIF_OP_tev_Unsubscribe, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.startPolling) {
            openMenuFor(d);
            pollAction()->trigger();
            ASSERT_TRUE(waitEventJob(d));
            ASSERT_NE(0u, d->eventPullThread.load());
        }
        cam.fail(r.fault);
        cam.clear_requests();
        BoxWatcher boxes;
        boxes.beforeClose = [&](QMessageBox* b) {
            EXPECT_EQ(b->parentWidget(), window());
            saveShot(b, QString("event_failure_%1.png").arg(QString(r.name).replace(", ", "_")));
        };
        DeviceCallGate gate;
        ASSERT_TRUE(gate.ready());
        gate.close(r.opId);
        openMenuFor(d);
        (r.poll ? pollAction() : subscribeAction())->trigger();
        ASSERT_TRUE(goesOnWhileHeld(gate)) << "the click held the window";
        gate.open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return countOp(r.op) > 0; }, kJobWaitMs));
        if (r.fault == CannedFault::Silence) {
            // While the camera is waited for, the menu shows what was asked.
            openMenuFor(d);
            EXPECT_EQ((r.poll ? pollAction() : subscribeAction())->isChecked(), !r.startPolling);
        }
        ASSERT_TRUE(waitEventJob(d, kJobWaitMs));
        EXPECT_EQ(boxes.seen.all, r.box.isEmpty() ? QStringList() : QStringList{r.box});
        openMenuFor(d);
        EXPECT_FALSE(subscribeAction()->isChecked());
        EXPECT_FALSE(pollAction()->isChecked());
        EXPECT_EQ(0u, d->subscribed);
        EXPECT_EQ(0u, d->pull_point);
        cam.fail(CannedFault::None);
        ASSERT_TRUE(waitPullEnd(d));
    }
}

// Closing the window while event calls wait on silent cameras (a pull thread in its
// PullMessages, a subscribe under way) calls them off: the window does not wait out the
// cameras' time-out (and, under ASan, no worker comes back to the window or records after).
TEST_F(ClientEventsTest, ClosingCallsSilentEventWorkOff)
{
    const int timeoutMs = 8000;
    CannedDevice other;
    ASSERT_TRUE(other.start());
    other.set_answer("Subscribe", 200, kEventSubscribeAnswer);
    ONVIF_DEVICE_EX* polling = addCamera(cam.port());
    ONVIF_DEVICE_EX* subscribing = addCamera(other.port(), "127.0.0.1");
    ASSERT_NE(subscribing, nullptr);
    polling->timeout = timeoutMs;
    subscribing->timeout = timeoutMs;
    openMenuFor(polling);
    pollAction()->trigger();
    ASSERT_TRUE(waitEventJob(polling));
    ASSERT_NE(0u, polling->eventPullThread.load());
    cam.fail(CannedFault::Silence);
    const int pulls = countOp("PullMessages");
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOp("PullMessages") > pulls; }, kJobWaitMs));

    other.fail(CannedFault::Silence);
    openMenuFor(subscribing);
    subscribeAction()->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !other.requests().empty(); }, kJobWaitMs));
    ASSERT_NE(0u, subscribing->eventJobThread.load());

    QElapsedTimer t;
    t.start();
    destroyWindow();
    const qint64 took = t.elapsed();
    EXPECT_LT(took, timeoutMs) << "the window waited for a silent camera";
}

// A preset rule moving a camera that has gone silent: closing the window ends the move's call
// at once instead of waiting out the camera.
TEST_F(ClientEventsTest, ClosingCallsASilentPresetMoveOff)
{
    const int timeoutMs = 8000;
    ONVIF_DEVICE_EX* d = addCamera(cam.port());
    d->timeout = timeoutMs;
    d->infoForce = 1;
    window()->getDevInfo(d);
    ASSERT_TRUE(QTest::qWaitFor([&] { return d->infoThread.load() == 0 && !deviceCurrentProfileToken(d).isEmpty(); },
                                kJobWaitMs));
    EVENT_ACTION& rule = d->eventActions[0];
    rule.used = 1;
    rule.eventType = EVENT_ACTION_MOTION;
    rule.actionType = EVENT_ACTION_GOTO_PRESET;
    strncpy(rule.device, "127.0.0.1", sizeof(rule.device) - 1);
    rule.port = cam.port();
    strncpy(rule.data, "1", sizeof(rule.data) - 1);
    cam.fail(CannedFault::Silence);
    ONVIF_NotificationMessage m;
    memset(&m, 0, sizeof(m));
    strncpy(m.Topic, "tns1:RuleEngine/CellMotionDetector/Motion", sizeof(m.Topic) - 1);
    window()->processEventActions(d, &m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return countOp("GotoPreset") > 0; }, kJobWaitMs));
    ASSERT_TRUE(eventActionsInUse(d));

    QElapsedTimer t;
    t.start();
    destroyWindow();
    EXPECT_LT(t.elapsed(), timeoutMs) << "the window waited for a silent camera";
    EXPECT_FALSE(eventActionsInUse(nullptr));
}
