// The main window's side of camera events: subscribing and polling, the queue between the
// consumer's and pull threads and the GUI thread, and filing what arrives.
//
// Workers (the pull thread of a polling device, the re-subscription of a device whose renewal
// failed, the job that carries out the operator's subscribe, poll or stop) reach the window
// only through the guard below, never through a pointer of their own, so a window that closes
// while a camera still holds a PullMessages is never touched by the thread that comes back
// from it. None of the event calls to a camera is made on the GUI thread: a silent camera
// costs the operator nothing but a late answer, and closing the window calls them all off.
#include "OnvifClient.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <QAction>
#include <QHash>

#include "EventActions.h"
#include "EventAlarm.h"
#include "DeviceWorkers.h"
#include "EventFiling.h"
#include "FieldText.h"
#include "net_cancel.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_pull.h"
#include "PlainText.h"
#include "sys_log.h"
#include "text_buf.h"

// A mark is set to this before its thread is started; the thread's own clearing wins.
#define EVENT_MARK_STARTING 0xffffffffu
// How long a new poll waits for the old pull thread to finish its PullMessages: the camera's
// own wait plus the transport's time-out, and a little more.
#define EVENT_PULL_END_SLACK_MS 1000
// How long a closing window lets the cameras hear their Unsubscribe before it calls off
// whatever is still waiting on one.
#define EVENT_END_GRACE_MS 400

namespace {

std::mutex& windowMu()
{
    // Never freed: a pull or re-subscription thread still in a call when the shutdown gave up
    // waiting for the workers (sys_os_end_threads) may take it until the process ends.
    static std::mutex* m = new std::mutex;
    return *m;
}
OnvifClient* g_eventWindow = nullptr;        // under windowMu
// Bound by every event worker: fired when the window closes, it ends their network waits at
// once. Under windowMu; freed only once no worker can still have it bound.
NET_CANCEL* g_eventCancel = nullptr;
std::atomic<bool> g_eventStopping{false};

void bindEventCancel()
{
    std::lock_guard<std::mutex> lk(windowMu());
    net_cancel_bind(g_eventCancel);
}

// Runs fn with the window while it exists; false when there is none.
template <typename Fn>
bool withWindow(Fn fn)
{
    std::lock_guard<std::mutex> lk(windowMu());
    if (!g_eventWindow)
        return false;
    fn(g_eventWindow);
    return true;
}

// A worker of device is done with the record: wake whoever waits for its mark, and let the
// GUI thread repaint the row or free a deleted record.
void workerEnded(ONVIF_DEVICE_EX* device)
{
    OnvifClient::deviceWorkerDone();
    withWindow([device](OnvifClient* w) {
        QMetaObject::invokeMethod(w, [w, device] { w->deviceWorkerEnded(device); }, Qt::QueuedConnection);
    });
}

void pullSink(ONVIF_DEVICE* dev, ONVIF_NotificationMessage* msgs, void*)
{
    EventNotifyItem item;
    memset(item.path, 0, sizeof(item.path));
    const int index = g_pDevData ? g_pDevData->getDeviceIndex(static_cast<ONVIF_DEVICE_EX*>(dev)) : -1;
    if (index < 0 || !eventPullPath(index, item.path, sizeof(item.path))) {
        onvif_free_NotificationMessages(&msgs);
        return;
    }
    item.messages = msgs;
    if (!withWindow([&item](OnvifClient* w) { w->queueEventNotify(item); }))
        onvif_free_NotificationMessages(&item.messages);
}

static_assert(DEVICE_POLL_OK == ONVIF_PULL_POLLING && DEVICE_POLL_FAILING == ONVIF_PULL_FAILING &&
                  DEVICE_POLL_LOST == ONVIF_PULL_LOST,
              "the device's poll word holds the pull loop's states");

bool recordAlive(OnvifClient* w, ONVIF_DEVICE_EX* device);

// GUI thread: the row and the menu say how the device's poll goes.
void showPollState(OnvifClient* w, ONVIF_DEVICE_EX* device)
{
    if (!recordAlive(w, device))
        return;
    if (w->currentDevice() == device)
        w->updateEventActions(device);
    w->repaintDevice(device);
}

void pullState(ONVIF_DEVICE* dev, int state, void*)
{
    auto* device = static_cast<ONVIF_DEVICE_EX*>(dev);
    device->eventPoll.store((uint32_t)state);
    withWindow([device](OnvifClient* w) {
        QMetaObject::invokeMethod(w, [w, device] { showPollState(w, device); }, Qt::QueuedConnection);
    });
}

void* eventPullThread(void* arg)
{
    auto* device = static_cast<ONVIF_DEVICE_EX*>(arg);
    bindEventCancel();
    OnvifClient::pullMessagesLoop(device);
    net_cancel_bind(nullptr);
    device->eventPoll.store(DEVICE_POLL_OK);
    device->eventPullThread.store(0);
    workerEnded(device);
    return nullptr;
}

int lostWanted(ONVIF_DEVICE* dev, void*)
{
    return static_cast<ONVIF_DEVICE_EX*>(dev)->eventLost.load() == DEVICE_EVENT_LOST;
}

void* eventResubThread(void* arg)
{
    auto* device = static_cast<ONVIF_DEVICE_EX*>(arg);
    bindEventCancel();
    const int index = g_pDevData ? g_pDevData->getDeviceIndex(device) : -1;
    if (onvif_resubscribe_loop(device, index, lostWanted, nullptr))
        log_print_lv(LOG_LV_INFO, "%s, subscribed again\r\n", "eventResubThread");
    net_cancel_bind(nullptr);
    device->eventLost.store(DEVICE_EVENT_OK);
    device->eventResubThread.store(0);
    workerEnded(device);
    return nullptr;
}

// Starts routine on a thread whose id lands in mark; the mark is set before the thread can
// end, so the thread's own clearing always comes last. False when no thread could be made.
bool startMarked(DeviceMark& mark, SYS_THREAD_FUNC routine, ONVIF_DEVICE_EX* device)
{
    mark.store(EVENT_MARK_STARTING);
    const uint32_t tid = sys_os_create_thread(routine, device);
    if (!tid) {
        mark.store(0);
        return false;
    }
    mark.exchangeIf(EVENT_MARK_STARTING, tid);
    return true;
}


// ---- the operator's event jobs ----
//
// A click on "Event subscribe", "Event poll" or their stop lets go of what the window holds at
// once (no more events are filed, nothing is renewed) and leaves the device a wish in its
// eventWant word; the device's one job thread takes the wishes in turn and talks to the
// camera. A newer wish replaces one not yet taken, so fast clicks end in the last one asked.

enum class EventResult { Done, Failed, Superseded };

struct EventJob
{
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};
// GUI thread only. Never freed: a job may still run when exit() comes from elsewhere than the
// window's end (a library's fatal error), and a handle destroyed while its thread runs aborts.
std::list<EventJob>& eventJobs()
{
    static auto* jobs = new std::list<EventJob>;
    return *jobs;
}
uint32_t g_eventJobSerial = 0;                  // GUI thread only
// What the operator asked last of each device whose job has not reported back (GUI thread):
// the menu shows the wish until then.
QHash<ONVIF_DEVICE_EX*, uint32_t> g_eventAsked;

QString lastError(ONVIF_DEVICE_EX* device)
{
    const QString why = QString::fromUtf8(onvif_GetErrString(device));
    return why.isEmpty() ? OnvifClient::tr("no reason given") : why;
}

bool recordAlive(OnvifClient* w, ONVIF_DEVICE_EX* device)
{
    return g_pDevData && g_pDevData->indexOfDevice(device) >= 0 && !w->deviceWorkers()->isDeleting(device);
}

// The pull thread and a re-subscription of the device have ended; false when they have not
// within waitMs, or when a newer wish or the window's close came first (superseded).
bool waitPreviousWorkers(ONVIF_DEVICE_EX* device, int waitMs, bool* superseded)
{
    bool newer = false;
    const bool idle = DeviceWorkers::waitFor(
        [device, &newer] {
            if (device->eventPullThread.load() == 0 && device->eventResubThread.load() == 0)
                return true;
            newer = device->eventWant.load() != 0 || g_eventStopping.load();
            return newer;
        },
        waitMs);
    *superseded = newer && !(device->eventPullThread.load() == 0 && device->eventResubThread.load() == 0);
    return idle && !*superseded;
}

EventResult subscribeNow(ONVIF_DEVICE_EX* device, QString* why)
{
    if (onvif_flag_get(&device->subscribed))
        return EventResult::Done;
    // A re-subscription under way is this same wish; a second Subscribe would race it.
    if (device->eventResubThread.load() != 0 && device->eventLost.load() == DEVICE_EVENT_LOST)
        return EventResult::Done;
    if (onvif_flag_get(&device->pull_point))
        onvif_api_Unsubscribe(device);
    if (!onvif_api_Subscribe(device, g_pDevData ? g_pDevData->getDeviceIndex(device) : -1)) {
        *why = lastError(device);
        return g_eventStopping.load() ? EventResult::Superseded : EventResult::Failed;
    }
    return EventResult::Done;
}

EventResult pollNow(ONVIF_DEVICE_EX* device, QString* why)
{
    if (onvif_flag_get(&device->pull_point) && device->eventPullThread.load() != 0)
        return EventResult::Done;
    if (onvif_flag_get(&device->subscribed) || onvif_flag_get(&device->pull_point))
        onvif_api_Unsubscribe(device);
    // The old pull thread ends after the call it is in; the new pull point comes after it.
    const int callMs = device->timeout > 0 ? device->timeout : ONVIF_DEFAULT_TIMEOUT_MS;
    bool superseded = false;
    if (!waitPreviousWorkers(device, callMs + ONVIF_PULL_TIMEOUT_S * 1000 + EVENT_PULL_END_SLACK_MS, &superseded)) {
        if (superseded)
            return EventResult::Superseded;
        log_print_lv(LOG_LV_WARN, "%s, the previous event thread of %s is still in a call\r\n", "pollNow",
                     device->probe.xaddr.host);
        *why = OnvifClient::tr("its previous event poll is still waiting for the camera");
        return EventResult::Failed;
    }
    if (!onvif_api_CreatePullPointSubscription(device)) {
        *why = lastError(device);
        return g_eventStopping.load() ? EventResult::Superseded : EventResult::Failed;
    }
    device->eventPoll.store(DEVICE_POLL_OK);
    if (!startMarked(device->eventPullThread, eventPullThread, device)) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot start the pull thread\r\n", "pollNow");
        onvif_api_Unsubscribe(device);
        *why = OnvifClient::tr("cannot start a worker thread");
        return EventResult::Failed;
    }
    return EventResult::Done;
}

void eventOutcome(OnvifClient* w, ONVIF_DEVICE_EX* device, uint32_t target, EventResult result, const QString& why);

void postOutcome(ONVIF_DEVICE_EX* device, uint32_t target, EventResult result, const QString& why)
{
    withWindow([=](OnvifClient* w) {
        QMetaObject::invokeMethod(w, [=] { eventOutcome(w, device, target, result, why); }, Qt::QueuedConnection);
    });
}

void carryOut(ONVIF_DEVICE_EX* device, uint32_t want)
{
    // The window has let go of it already; the camera is told here.
    if (want & DEVICE_EVENT_END_OWED)
        onvif_api_Unsubscribe(device);
    const uint32_t target = want & DEVICE_EVENT_WANT_MASK;
    QString why;
    EventResult result = EventResult::Done;
    if (target == DEVICE_EVENT_WANT_PUSH) {
        result = subscribeNow(device, &why);
    } else if (target == DEVICE_EVENT_WANT_PULL) {
        result = pollNow(device, &why);
    } else if (onvif_flag_get(&device->subscribed) || onvif_flag_get(&device->pull_point)) {
        // An earlier wish's Subscribe came back after the stop was asked.
        onvif_api_Unsubscribe(device);
    }
    postOutcome(device, target, result, why);
}

void eventJobEnded(OnvifClient* w, ONVIF_DEVICE_EX* device);

void eventJobMain(ONVIF_DEVICE_EX* device, std::shared_ptr<std::atomic<bool>> ended)
{
    bindEventCancel();
    for (;;) {
        const uint32_t want = device->eventWant.exchange(0);
        if (!want)
            break;
        carryOut(device, want);
    }
    net_cancel_bind(nullptr);
    // The last touch of the record; a wish left after it is started again by the window.
    device->eventJobThread.store(0);
    ended->store(true);
    OnvifClient::deviceWorkerDone();
    withWindow([device](OnvifClient* w) {
        QMetaObject::invokeMethod(w, [w, device] { eventJobEnded(w, device); }, Qt::QueuedConnection);
    });
}

// Joins the job threads that have ended. At shutdown (all) every one: the window's end has
// called off their network waits and set g_eventStopping, which ends their other waits, so
// each ends at once; none is left to run on into the exit.
void reapEventJobs(bool all)
{
    std::list<EventJob>& jobs = eventJobs();
    for (auto it = jobs.begin(); it != jobs.end();) {
        std::shared_ptr<std::atomic<bool>> ended = it->ended;
        if (all && !ended->load() &&
            !DeviceWorkers::waitFor([ended] { return ended->load(); }, EVENT_END_GRACE_MS))
            log_print_lv(LOG_LV_WARN, "%s, an event job is still in a call; waiting for it\r\n", "reapEventJobs");
        if (!all && !ended->load()) {
            ++it;
            continue;
        }
        if (it->thread.joinable())
            it->thread.join();
        it = jobs.erase(it);
    }
}

// GUI thread: the device's job thread, unless one runs (it takes the wish after its step).
void startEventJob(ONVIF_DEVICE_EX* device)
{
    if (!device->eventJobThread.exchangeIf(0, EVENT_MARK_STARTING))
        return;
    if (++g_eventJobSerial == 0 || g_eventJobSerial == EVENT_MARK_STARTING)
        g_eventJobSerial = 1;
    device->eventJobThread.store(g_eventJobSerial);
    EventJob job;
    try {
        job.thread = std::thread(eventJobMain, device, job.ended);
    } catch (const std::system_error&) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot start an event job\r\n", "startEventJob");
        device->eventJobThread.store(0);
        const uint32_t want = device->eventWant.exchange(0);
        if ((want & DEVICE_EVENT_WANT_MASK) > DEVICE_EVENT_WANT_OFF)
            postOutcome(device, want & DEVICE_EVENT_WANT_MASK, EventResult::Failed,
                        OnvifClient::tr("cannot start a worker thread"));
        return;
    }
    eventJobs().push_back(std::move(job));
}

// GUI thread: leaves the wish (target, plus an Unsubscribe owed to the camera) and starts the
// job when none runs.
void askEvents(ONVIF_DEVICE_EX* device, uint32_t target, bool owed)
{
    uint32_t old, want;
    do {
        old = device->eventWant.load();
        want = (old & DEVICE_EVENT_END_OWED) | (owed ? DEVICE_EVENT_END_OWED : 0) | target;
    } while (!device->eventWant.exchangeIf(old, want));
    g_eventAsked[device] = target;
    DeviceWorkers::markCleared();       // a job waiting for an old pull thread looks again
    startEventJob(device);
}

// GUI thread: what the window holds of the device's events goes now, without a network call;
// true when there was a subscription or pull point the camera still has to be told about.
bool letGoOfEvents(ONVIF_DEVICE_EX* device)
{
    device->eventLost.store(DEVICE_EVENT_OK);
    const bool held = onvif_flag_get(&device->subscribed) || onvif_flag_get(&device->pull_point);
    if (held) {
        // No renewal, no Notify filed, no PullMessages after the one under way.
        onvif_event_del_sub(device);
        onvif_flag_set(&device->subscribed, 0);
        onvif_flag_set(&device->pull_point, 0);
    }
    onvif_wake_waiters();
    return held;
}

void eventOutcome(OnvifClient* w, ONVIF_DEVICE_EX* device, uint32_t target, EventResult result, const QString& why)
{
    if (!recordAlive(w, device))
        return;
    // Only the answer to the last wish is said: one asked since speaks for itself.
    const bool last = device->eventWant.load() == 0 && g_eventAsked.value(device) == target;
    if (result == EventResult::Failed && last) {
        g_eventAsked.remove(device);
        if (w->currentDevice() == device)
            w->updateEventActions(device);
        const QString host = fieldText(device->probe.xaddr.host);
        const QString text = target == DEVICE_EVENT_WANT_PUSH
                                 ? OnvifClient::tr("Event subscribe to device %1 failed. reason : %2").arg(host, why)
                                 : OnvifClient::tr("Event poll of device %1 failed. reason : %2").arg(host, why);
        appInformation(w, OnvifClient::tr("Tips"), text);
        return;
    }
    if (last && result == EventResult::Done)
        g_eventAsked.remove(device);
    if (w->currentDevice() == device)
        w->updateEventActions(device);
    w->repaintDevice(device);
}

void eventJobEnded(OnvifClient* w, ONVIF_DEVICE_EX* device)
{
    reapEventJobs(false);
    if (recordAlive(w, device) && device->eventJobThread.load() == 0) {
        if (device->eventWant.load() != 0)
            startEventJob(device);      // asked while the job was on its way out
        else
            g_eventAsked.remove(device);
    }
    w->deviceWorkerEnded(device);
}

} // namespace

// ---- start and stop ----

void OnvifClient::initEvents()
{
    setEventAlarmHook([this](const EventAlarm& a) {
        if (m_trayIcon)
            appTrayMessage(m_trayIcon, a.title, a.text, QSystemTrayIcon::Information, a.timeoutMs);
    });
    {
        std::lock_guard<std::mutex> lk(windowMu());
        g_eventWindow = this;
        if (!g_eventCancel)
            g_eventCancel = net_cancel_new();
    }
    g_eventStopping.store(false);
    // A rule's worker uses the notifier's record and the camera it moves: both may be waiting
    // to be freed.
    eventActionsSetEndHook([](ONVIF_DEVICE_EX* device, ONVIF_DEVICE_EX* target) {
        workerEnded(device);
        if (target && target != device)
            workerEnded(target);
    });
}

void OnvifClient::endEvents()
{
    {
        std::lock_guard<std::mutex> lk(windowMu());
        if (g_eventWindow == this)
            g_eventWindow = nullptr;
    }
    reapEventJobs(true);
    bool idle = true;
    g_eventAsked.clear();
    if (g_pDevData) {
        for (int i = 0;; i++) {
            ONVIF_DEVICE_EX* d = g_pDevData->getDevice(i);
            if (!d)
                break;
            idle = idle && eventWorkersIdle(d);
        }
    }
    {
        std::lock_guard<std::mutex> lk(windowMu());
        // A worker still out may have it bound: then it is left to the process.
        if (idle)
            net_cancel_free(g_eventCancel);
        g_eventCancel = nullptr;
    }
    setEventAlarmHook(nullptr);
}

void OnvifClient::stopDeviceEvents(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    const bool owed = letGoOfEvents(device);
    // A job under way may still bring a subscription back: it is told to end it.
    if (owed || device->eventJobThread.load() != 0 || device->eventWant.load() != 0)
        askEvents(device, DEVICE_EVENT_WANT_OFF, owed);
}

// ---- the queue's producers ----

void OnvifClient::eventNotifyCallback(void* event, void* context)
{
    auto* e = static_cast<ONVIF_NOTIFY_EVENT*>(event);
    auto* self = static_cast<OnvifClient*>(context);
    if (!e || !self)
        return;
    EventNotifyItem item;
    memset(item.path, 0, sizeof(item.path));
    text_copy(item.path, sizeof(item.path), e->path);
    item.messages = e->messages;
    e->messages = nullptr;
    self->queueEventNotify(item);
}

void OnvifClient::queueEventNotify(const EventNotifyItem& item)
{
    sys_os_mutex_enter(m_eventMutex);
    m_notifyQueue.append(item);
    sys_os_mutex_leave(m_eventMutex);
    emit eventNotify();
}

int OnvifClient::pendingEventNotifications()
{
    sys_os_mutex_enter(m_eventMutex);
    int n = m_notifyQueue.size();
    sys_os_mutex_leave(m_eventMutex);
    return n;
}

void OnvifClient::pullMessagesLoop(ONVIF_DEVICE_EX* device)
{
    onvif_pull_loop(device, pullSink, pullState, nullptr);
}

// Runs on the renew timer's thread with the renew lock held: no network call here. The
// device is subscribed again on a thread of its own, which backs off while the camera fails.
int OnvifClient::subscribeFailCallback(ONVIF_DEVICE* device, void* context)
{
    (void)context;
    if (!device || !g_pDevData)
        return 0;
    auto* dev = static_cast<ONVIF_DEVICE_EX*>(device);
    if (g_pDevData->getDeviceIndex(dev) < 0)
        return 0;
    dev->eventLost.store(DEVICE_EVENT_LOST);
    if (dev->eventResubThread.load() == 0 && !startMarked(dev->eventResubThread, eventResubThread, dev)) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot start the re-subscription\r\n", "subscribeFailCallback");
        dev->eventLost.store(DEVICE_EVENT_OK);
    }
    workerEnded(dev);   // repaints the row: "subscription lost, retrying"
    return 0;
}

// ---- the menu ----

void OnvifClient::updateEventActions(ONVIF_DEVICE_EX* device)
{
    bool subscribed, polling, failing = false;
    if (g_eventAsked.contains(device)) {
        // Still being carried out: the menu shows what was asked, so the next click stops it.
        const uint32_t asked = g_eventAsked.value(device);
        subscribed = asked == DEVICE_EVENT_WANT_PUSH;
        polling = asked == DEVICE_EVENT_WANT_PULL;
    } else {
        // A device whose renewal failed is still wanted subscribed while it is retried.
        subscribed = onvif_flag_get(&device->subscribed) || device->eventLost.load() == DEVICE_EVENT_LOST;
        polling = onvif_flag_get(&device->pull_point) != 0;
        // Still wanted, so a click stops the retries; but not said to be polling.
        failing = polling && device->eventPoll.load() != DEVICE_POLL_OK;
    }
    m_actEventSubscribe->setChecked(subscribed);
    m_actEventSubscribe->setText(subscribed ? tr("Event unsubscribe") : tr("Event subscribe"));
    m_actEventPoll->setChecked(polling);
    m_actEventPoll->setText(failing   ? tr("Stop event poll (failing, retrying)")
                            : polling ? tr("Stop event poll")
                                      : tr("Event poll"));
}

void OnvifClient::slotEventSubscribe()
{
    ONVIF_DEVICE_EX* device = currentDevice();
    if (!device)
        return;
    const bool subscribe = m_actEventSubscribe->isChecked();
    const bool poll = m_actEventPoll->isChecked();
    if (poll) {
        m_actEventPoll->setChecked(false);
        m_actEventPoll->setText(tr("Event poll"));
    }
    if (!subscribe) {
        stopDeviceEvents(device);
        m_actEventSubscribe->setText(tr("Event subscribe"));
        repaintDevice(device);
        return;
    }
    if (!m_eventConsumerOk) {
        // The camera would have nowhere to post to.
        m_actEventSubscribe->setChecked(false);
        appInformation(this, tr("Tips"),
                       tr("Event subscribe to device %1 failed. reason : %2")
                           .arg(fieldText(device->probe.xaddr.host),
                                tr("the event receiver of this client is not running (port %1)")
                                    .arg(g_onvifClientOptions.eventPort)));
        return;
    }
    const bool owed = poll && letGoOfEvents(device);
    m_actEventSubscribe->setText(tr("Event unsubscribe"));
    askEvents(device, DEVICE_EVENT_WANT_PUSH, owed);
    repaintDevice(device);
}

void OnvifClient::slotEventPoll()
{
    ONVIF_DEVICE_EX* device = currentDevice();
    if (!device)
        return;
    const bool subscribe = m_actEventSubscribe->isChecked();
    const bool poll = m_actEventPoll->isChecked();
    if (subscribe) {
        m_actEventSubscribe->setChecked(false);
        m_actEventSubscribe->setText(tr("Event subscribe"));
    }
    if (!poll) {
        stopDeviceEvents(device);
        m_actEventPoll->setText(tr("Event poll"));
        repaintDevice(device);
        return;
    }
    // A subscription, or one being retried, is given up for the poll; the old pull thread ends
    // after the call it is in and the job makes the new pull point after it.
    const bool owed = (subscribe || device->eventLost.load() == DEVICE_EVENT_LOST) && letGoOfEvents(device);
    m_actEventPoll->setText(tr("Stop event poll"));
    askEvents(device, DEVICE_EVENT_WANT_PULL, owed);
    repaintDevice(device);
}

// ---- filing ----

void OnvifClient::slotEventNotify()
{
    // Rules and the pop-up run from here; should one of them spin an event loop, a nested
    // call leaves the queue to this one, which looks again when it is done.
    if (m_inEventNotify)
        return;
    m_inEventNotify = true;
    for (;;) {
        QList<EventNotifyItem> items;
        sys_os_mutex_enter(m_eventMutex);
        items.swap(m_notifyQueue);
        sys_os_mutex_leave(m_eventMutex);
        if (items.isEmpty())
            break;
        for (EventNotifyItem& item : items)
            fileEventRecord(item);
    }
    m_inEventNotify = false;
}

void OnvifClient::fileEventRecord(EventNotifyItem& item)
{
    const int index = eventPathIndex(item.path);
    // Through the used list: an index of a free unit or of a deleted device names nobody.
    ONVIF_DEVICE_EX* device = g_pDevData ? g_pDevData->findUsedDevice(index) : nullptr;
    if (!device || !eventRecordIsLive(device, item.path)) {
        onvif_free_NotificationMessages(&item.messages);
        return;
    }
    ONVIF_NotificationMessage* first = nullptr;
    const int n = fileEventBatch(device, item.messages, &first);
    item.messages = nullptr;
    if (n > 0) {
        emit eventNotifyEx(device, n);
        handleEventMessages(device, first);
    }
}

void OnvifClient::slotEventNotifyEx(ONVIF_DEVICE_EX* device, int notify_nums)
{
    showEventAlarm(eventAlarmFor(device, notify_nums));
}

void OnvifClient::handleEventMessages(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* first)
{
    for (ONVIF_NotificationMessage* m = first; m; m = m->next) {
        processEventActions(device, m);
        if (isMotionTopic(m->Topic) && m_config.popupVideoWindow)
            showMotionPopup(device);
    }
}

// ---- shutdown ----

void OnvifClient::stopAllDeviceEvents()
{
    if (!g_pDevData)
        return;
    QList<ONVIF_DEVICE_EX*> devices;
    for (int i = 0;; i++) {
        ONVIF_DEVICE_EX* d = g_pDevData->getDevice(i);
        if (!d)
            break;
        devices.append(d);
    }
    for (ONVIF_DEVICE_EX* d : devices)
        stopDeviceEvents(d);
    // Preset holds of their rules end now, so those marks clear with the others.
    eventActionsStop(nullptr);
    // The cameras that answer hear their Unsubscribe; a silent one is not waited for.
    auto jobsDone = [&devices] {
        for (ONVIF_DEVICE_EX* d : devices)
            if (d->eventJobThread.load() != 0 || d->eventWant.load() != 0)
                return false;
        return true;
    };
    for (int round = 0; round < 2 && !jobsDone(); round++) {
        for (ONVIF_DEVICE_EX* d : devices)
            if (d->eventWant.load() != 0 && d->eventJobThread.load() == 0)
                startEventJob(d);       // a wish its job left on its way out
        DeviceWorkers::waitFor(jobsDone, EVENT_END_GRACE_MS / 2);
    }
    g_eventStopping.store(true);
    {
        std::lock_guard<std::mutex> lk(windowMu());
        net_cancel_fire(g_eventCancel);
    }
    for (ONVIF_DEVICE_EX* d : devices) {
        d->eventWant.store(0);
        d->eventLost.store(DEVICE_EVENT_OK);
    }
    onvif_wake_waiters();
    DeviceWorkers::markCleared();
    if (!eventActionsWait(nullptr, ONVIF_DEFAULT_TIMEOUT_MS))
        log_print_lv(LOG_LV_WARN, "%s, an event action is still in a call\r\n", "stopAllDeviceEvents");
    for (ONVIF_DEVICE_EX* d : devices) {
        const int callMs = d->timeout > 0 ? d->timeout : ONVIF_DEFAULT_TIMEOUT_MS;
        if (!waitEventWorkers(d, callMs + ONVIF_PULL_TIMEOUT_S * 1000 + EVENT_PULL_END_SLACK_MS, true))
            log_print_lv(LOG_LV_WARN, "%s, an event worker of %s is still in a call\r\n", "stopAllDeviceEvents",
                         d->probe.xaddr.host);
    }
}

void OnvifClient::forgetEventRecords(int index)
{
    if (index < 0)
        return;
    QList<EventNotifyItem> gone;
    sys_os_mutex_enter(m_eventMutex);
    for (int i = m_notifyQueue.size() - 1; i >= 0; i--) {
        if (eventPathIndex(m_notifyQueue[i].path) == index)
            gone.append(m_notifyQueue.takeAt(i));
    }
    sys_os_mutex_leave(m_eventMutex);
    for (EventNotifyItem& item : gone)
        onvif_free_NotificationMessages(&item.messages);
}
