// The main window's side of camera events: subscribing and polling, the queue between the
// consumer's and pull threads and the GUI thread, and filing what arrives.
//
// Workers (the pull thread of a polling device, the re-subscription of a device whose renewal
// failed) reach the window only through the guard below, never through a pointer of their
// own, so a window that closes while a camera still holds a PullMessages is never touched by
// the thread that comes back from it.
#include "OnvifClient.h"

#include <string.h>

#include <chrono>
#include <mutex>

#include <QAction>

#include "EventActions.h"
#include "EventAlarm.h"
#include "EventFiling.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_pull.h"
#include "sys_log.h"
#include "text_buf.h"

// A mark is set to this before its thread is started; the thread's own clearing wins.
#define EVENT_MARK_STARTING 0xffffffffu
// How long a new poll waits for the old pull thread to finish its PullMessages: the camera's
// own wait plus the transport's time-out, and a little more.
#define EVENT_PULL_END_SLACK_MS 1000

namespace {

std::mutex& windowMu()
{
    static std::mutex* m = new std::mutex;   // used by detached threads until process exit
    return *m;
}
OnvifClient* g_eventWindow = nullptr;        // under windowMu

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

void* eventPullThread(void* arg)
{
    auto* device = static_cast<ONVIF_DEVICE_EX*>(arg);
    OnvifClient::pullMessagesLoop(device);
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
    const int index = g_pDevData ? g_pDevData->getDeviceIndex(device) : -1;
    if (onvif_resubscribe_loop(device, index, lostWanted, nullptr))
        log_print_lv(LOG_LV_INFO, "%s, subscribed again\r\n", "eventResubThread");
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
    uint32_t expected = EVENT_MARK_STARTING;
    mark.v.compare_exchange_strong(expected, tid);
    return true;
}

} // namespace

// ---- start and stop ----

void OnvifClient::initEvents()
{
    setEventAlarmHook([this](const EventAlarm& a) {
        if (m_trayIcon)
            m_trayIcon->showMessage(a.title, a.text, QSystemTrayIcon::Information, a.timeoutMs);
    });
    {
        std::lock_guard<std::mutex> lk(windowMu());
        g_eventWindow = this;
    }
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
    setEventAlarmHook(nullptr);
}

void OnvifClient::stopDeviceEvents(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    device->eventLost.store(DEVICE_EVENT_OK);
    if (onvif_flag_get(&device->subscribed) || onvif_flag_get(&device->pull_point))
        onvif_api_Unsubscribe(device);
    onvif_wake_waiters();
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
    onvif_pull_loop(device, pullSink, nullptr);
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
    // A device whose renewal failed is still wanted subscribed while it is retried.
    const bool subscribed = onvif_flag_get(&device->subscribed) || device->eventLost.load() == DEVICE_EVENT_LOST;
    m_actEventSubscribe->setChecked(subscribed);
    m_actEventSubscribe->setText(subscribed ? tr("Event unsubscribe") : tr("Event subscribe"));
    const bool polling = onvif_flag_get(&device->pull_point) != 0;
    m_actEventPoll->setChecked(polling);
    m_actEventPoll->setText(polling ? tr("Stop event poll") : tr("Event poll"));
}

void OnvifClient::slotEventSubscribe()
{
    ONVIF_DEVICE_EX* device = currentDevice();
    if (!device)
        return;
    const bool subscribe = m_actEventSubscribe->isChecked();
    const bool poll = m_actEventPoll->isChecked();
    if (!(subscribe && !poll))
        stopDeviceEvents(device);
    if (poll) {
        m_actEventPoll->setChecked(false);
        m_actEventPoll->setText(tr("Event poll"));
    }
    if (!subscribe) {
        m_actEventSubscribe->setText(tr("Event subscribe"));
        repaintDevice(device);
        return;
    }
    // A re-subscription under way is this same wish; a second Subscribe would race it.
    if (device->eventResubThread.load() != 0 && device->eventLost.load() == DEVICE_EVENT_LOST) {
        m_actEventSubscribe->setText(tr("Event unsubscribe"));
        return;
    }
    if (onvif_api_Subscribe(device, g_pDevData ? g_pDevData->getDeviceIndex(device) : -1))
        m_actEventSubscribe->setText(tr("Event unsubscribe"));
    else
        m_actEventSubscribe->setChecked(false);
}

void OnvifClient::slotEventPoll()
{
    ONVIF_DEVICE_EX* device = currentDevice();
    if (!device)
        return;
    const bool subscribe = m_actEventSubscribe->isChecked();
    const bool poll = m_actEventPoll->isChecked();
    if (!(poll && !subscribe))
        stopDeviceEvents(device);
    if (subscribe) {
        m_actEventSubscribe->setChecked(false);
        m_actEventSubscribe->setText(tr("Event subscribe"));
    }
    if (!poll) {
        m_actEventPoll->setText(tr("Event poll"));
        repaintDevice(device);
        return;
    }
    // A subscription being retried is given up for the poll; its thread and an earlier pull
    // thread end after the call they are in, and the new pull point comes after them.
    if (device->eventLost.load() == DEVICE_EVENT_LOST)
        stopDeviceEvents(device);
    const int callMs = device->timeout > 0 ? device->timeout : ONVIF_DEFAULT_TIMEOUT_MS;
    const int waitMs = callMs + ONVIF_PULL_TIMEOUT_S * 1000 + EVENT_PULL_END_SLACK_MS;
    if (!waitEventWorkers(device, waitMs, false)) {
        log_print_lv(LOG_LV_WARN, "%s, the previous event thread of %s is still in a call\r\n", "slotEventPoll",
                     device->probe.xaddr.host);
        m_actEventPoll->setChecked(false);
        m_actEventPoll->setText(tr("Event poll"));
        return;
    }
    if (!onvif_api_CreatePullPointSubscription(device)) {
        m_actEventPoll->setChecked(false);
        return;
    }
    m_actEventPoll->setText(tr("Stop event poll"));
    if (!startMarked(device->eventPullThread, eventPullThread, device)) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot start the pull thread\r\n", "slotEventPoll");
        stopDeviceEvents(device);
        m_actEventPoll->setChecked(false);
        m_actEventPoll->setText(tr("Event poll"));
    }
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
