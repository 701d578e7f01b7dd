/*
 * Carries out a device's event-action rules on worker threads: moving a camera to a preset or
 * starting a program. eventActionsProcess picks the matching rules, and each started worker owns
 * an EventActionContext with a copy of its rule until finish deletes it. One mutex guards the list
 * of live workers and their stop flags, and its condition variable wakes both holding workers and
 * waiting callers. Two marks per device keep it to one worker of each kind. Stop only signals,
 * Wait waits for the list to clear, and Cancel does both in that order.
 */
#include "EventActions.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QPair>
#include <QProcess>

#include "DeviceView.h"
#include "FieldText.h"
#include "net_cancel.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_tptz_types.h"
#include "onvif_types.h"
#include "sys_log.h"
#include "sys_os.h"
#include "text_buf.h"

namespace {

// Shared by the GUI thread and the workers. Never destroyed: a worker may still be ending while
// the process exits.
struct Executor
{
    // Guards live and the stop flag of each context in it. lastStart is outside its protection and
    // relies on staying on one thread.
    std::mutex mu;
    std::condition_variable cv;                 // a hold should end, or a worker ended
    QList<EventActionContext*> live;            // started workers, until each ends
    std::atomic<EventActionEndHook> endHook{nullptr};
    std::function<int64_t()> clock;
    // Last start (clock ms) per notifying device and program path. GUI thread only.
    QHash<QPair<quintptr, QString>, int64_t> lastStart;
    // 0 in a device's mark means no worker, so this number is never handed out as 0.
    std::atomic<uint32_t> nextMark{1};
    std::atomic<int> started{0};
};

Executor& executor()
{
    // The language makes this first initialisation thread-safe, so any thread may be the first to
    // call.
    static Executor* e = new Executor;
    return *e;
}

// The steady clock does not jump when the system time is set, so the gap between program starts
// stays true. A clock set through eventActionsSetClock takes its place.
int64_t nowMs()
{
    Executor& e = executor();
    if (e.clock)
        return e.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One mark per kind of action: a device may have a preset move and a program start under way
// together, but not two of the same kind.
DeviceMark& markOf(ONVIF_DEVICE_EX* device, int actionType)
{
    return actionType == EVENT_ACTION_GOTO_PRESET ? device->eventPresetThread : device->eventProgramThread;
}

// Whether a worker acts for or on the device (null: any worker).
bool concerns(const EventActionContext* c, const ONVIF_DEVICE_EX* device)
{
    return !device || c->device == device || c->target == device;
}

// Ends a worker: clears its device's mark, its last touch of the records, then reports.
void finish(EventActionContext* c)
{
    Executor& e = executor();
    // Copied out because the hook is called after the context is deleted.
    ONVIF_DEVICE_EX* device = c->device;
    ONVIF_DEVICE_EX* target = c->target;
    {
        std::lock_guard<std::mutex> lock(e.mu);
        // The mark is cleared only if it still carries this worker's own number.
        markOf(device, c->rule.actionType).exchangeIf(c->mark, 0);
        e.live.removeOne(c);
        e.cv.notify_all();
    }
    // Freed only after the context has left the live list. eventActionsStop fires tokens of listed
    // contexts under the same mutex, so it cannot reach a freed one.
    net_cancel_free(c->token);
    delete c;
    // Called without the mutex, so the hook can call functions such as eventActionsInUse without
    // blocking itself.
    if (EventActionEndHook hook = e.endHook.load())
        hook(device, target);
}

// The camera a preset rule moves and its current profile token, on the GUI thread.
void findTarget(EventActionContext* c)
{
    // On either early return target stays null, and gotoPresetAction then ends without a request
    // or a hold.
    if (!g_pDevData)
        return;
    ONVIF_DEVICE_EX* target = g_pDevData->findDevice(fieldText(c->rule.device), c->rule.port);
    if (!target)
        return;
    c->profileToken = deviceCurrentProfileToken(target);
    c->target = target;
}

// Whether a program rule may start now; records the start when it may. GUI thread.
bool programDue(ONVIF_DEVICE_EX* device, const EVENT_ACTION& rule)
{
    Executor& e = executor();
    // The device is part of the key, so two cameras that start the same program do not hold each
    // other back.
    const QPair<quintptr, QString> key((quintptr)device, fieldText(rule.name));
    const int64_t now = nowMs();
    auto it = e.lastStart.find(key);
    if (it != e.lastStart.end() && now - it.value() < EVENT_ACTION_PROGRAM_GAP_MS) {
        log_print_lv(LOG_LV_DEBUG, "[EVENT-ACTION] program started %lld ms ago, not again\n",
                     (long long)(now - it.value()));
        return false;
    }
    // Noted before the worker has run, so an attempt that fails later also counts. A refused call
    // leaves the old time alone, so steady events cannot push the next start further away.
    e.lastStart.insert(key, now);
    return true;
}

} // namespace

// A motion rule matches when the topic contains "motion" in any mix of ASCII cases: "Cell/MOTION"
// is lowered to "cell/motion" and matches. A null topic matches only a rule for all events.
bool eventActionMatches(int eventType, const char* topic)
{
    if (eventType == EVENT_ACTION_ALL_EVENTS)
        return true;
    if (eventType != EVENT_ACTION_MOTION || !topic)
        return false;
    char lower[EVENT_ACTION_TOPIC_MAX + 1];
    // The length is capped at the buffer less one, which leaves room for the terminator. Text
    // beyond the cap is not searched.
    size_t n = strnlen(topic, EVENT_ACTION_TOPIC_MAX);
    for (size_t i = 0; i < n; i++) {
        const char ch = topic[i];
        lower[i] = (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
    }
    lower[n] = '\0';
    return strstr(lower, "motion") != nullptr;
}

// Returns how many workers were started. Rules are taken in slot order, and one that cannot start
// does not stop those after it.
int eventActionsProcess(void* window, ONVIF_DEVICE_EX* device, const ONVIF_NotificationMessage* message)
{
    if (!device || !message)
        return 0;
    Executor& e = executor();
    int count = 0;
    for (int i = 0; i < DEVICE_EVENT_ACTIONS; i++) {
        const EVENT_ACTION& rule = device->eventActions[i];
        if (!rule.used)
            break;
        if (rule.disabled || !eventActionMatches(rule.eventType, message->Topic))
            continue;
        SYS_THREAD_FUNC routine;
        if (rule.actionType == EVENT_ACTION_GOTO_PRESET)
            routine = presetActionThread;
        else if (rule.actionType == EVENT_ACTION_RUN_PROGRAM)
            routine = runProgramActionThread;
        else
            continue;
        DeviceMark& mark = markOf(device, rule.actionType);
        // A worker of this kind is still active for the device, so the event is dropped for this
        // rule and not queued.
        if (mark.load() != 0)
            continue;
        // Asked after the mark, because a true answer records a start: a rule skipped for a busy
        // worker must not use up its gap.
        if (rule.actionType == EVENT_ACTION_RUN_PROGRAM && !programDue(device, rule))
            continue;

        auto* c = new EventActionContext;
        c->window = window;
        c->device = device;
        // A copy, so a rule list confirmed meanwhile does not change what this worker does.
        c->rule = rule;
        if (rule.actionType == EVENT_ACTION_GOTO_PRESET) {
            findTarget(c);
            // Without one the move still runs; only a stop then waits for its time-out.
            c->token = net_cancel_new();
        }
        // Skips 0 when the counter wraps round, since that value would read as no worker.
        do {
            c->mark = e.nextMark.fetch_add(1);
        } while (c->mark == 0);
        {
            // The mark is in place before the worker can clear it.
            std::lock_guard<std::mutex> lock(e.mu);
            mark.store(c->mark);
            e.live.append(c);
        }
        if (sys_os_create_thread(routine, c) == 0) {
            log_print_lv(LOG_LV_ERROR, "[EVENT-ACTION] cannot start a worker thread\n");
            // No thread will do it, so the mark, the list entry, the token and the context are
            // cleaned up here.
            finish(c);
            continue;
        }
        count++;
    }
    return count;
}

// The first failed check gives the reason. When the program is usable, why is set to an empty
// text.
bool eventActionProgramUsable(const QString& path, QString* why)
{
    QString reason;
    const QFileInfo fi(path);
    if (path.isEmpty())
        reason = QStringLiteral("no program");
    else if (!fi.isAbsolute())
        reason = QStringLiteral("not an absolute path");
    else if (!fi.exists())
        reason = QStringLiteral("no such file");
    else if (!fi.isFile())
        reason = QStringLiteral("not a file");
    else if (!fi.isExecutable())
        reason = QStringLiteral("not executable");
    if (why)
        *why = reason;
    return reason.isEmpty();
}

int gotoPresetAction(void* window, EventActionContext* c)
{
    (void)window;
    if (!c->target || c->profileToken.isEmpty())
        return 0;
    Executor& e = executor();
    {
        // A stop may have come between the thread's start and this point; then the camera is not
        // moved at all.
        std::lock_guard<std::mutex> lock(e.mu);
        if (c->stop)
            return 0;
    }
    tptz_GotoPreset_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, c->profileToken);
    text_copy(req.PresetToken, sizeof(req.PresetToken), c->rule.data);
    if (!onvif_tptz_GotoPreset(c->target, &req, nullptr))
        log_print_lv(LOG_LV_WARN, "[EVENT-ACTION] GotoPreset %.*s failed\n", (int)strnlen(c->rule.data, 64),
                     c->rule.data);
    // Whatever the answer, the camera is left alone for the hold, unless its window or device goes.
    std::unique_lock<std::mutex> lock(e.mu);
    // The condition is tested before sleeping as well, so a stop that came during the request ends
    // the hold at once. Until then the mark stays set and further preset events of this device are
    // dropped.
    e.cv.wait_for(lock, std::chrono::milliseconds(EVENT_ACTION_PRESET_HOLD_MS), [c] { return c->stop; });
    return 0;
}

void* presetActionThread(void* context)
{
    auto* c = (EventActionContext*)context;
    // Ties the token to this thread so that eventActionsStop can break off its request. It is
    // untied again before finish frees it.
    net_cancel_bind(c->token);
    gotoPresetAction(c->window, c);
    net_cancel_bind(nullptr);
    finish(c);
    return nullptr;
}

// Ends as soon as the detached program is launched, which clears the mark early. The gap checked
// in programDue is therefore what spaces repeated starts.
void* runProgramActionThread(void* context)
{
    auto* c = (EventActionContext*)context;
    const QString program = fieldText(c->rule.name);
    QString why;
    // No shell and no arguments: nothing of the event reaches the program's command line.
    if (!eventActionProgramUsable(program, &why)) {
        log_print_lv(LOG_LV_WARN, "[EVENT-ACTION] program not started (%s): %s\n", why.toUtf8().constData(),
                     program.toUtf8().constData());
    } else if (!QProcess::startDetached(program, QStringList())) {
        log_print_lv(LOG_LV_WARN, "[EVENT-ACTION] program failed to start: %s\n", program.toUtf8().constData());
    } else {
        executor().started.fetch_add(1);
        log_print_lv(LOG_LV_INFO, "[EVENT-ACTION] program started: %s\n", program.toUtf8().constData());
    }
    finish(c);
    return nullptr;
}

// Only asks the workers to end and returns at once. They are still in the live list until each has
// gone through finish.
void eventActionsStop(ONVIF_DEVICE_EX* device)
{
    Executor& e = executor();
    std::lock_guard<std::mutex> lock(e.mu);
    for (EventActionContext* c : e.live)
        if (concerns(c, device)) {
            c->stop = true;
            net_cancel_fire(c->token);
        }
    e.cv.notify_all();
}

// True once no worker concerns the device, false when the time runs out first. The mutex is
// released while waiting, so finish can take workers off the list. A negative time-out counts as 0
// and just tests the present state.
bool eventActionsWait(ONVIF_DEVICE_EX* device, int timeoutMs)
{
    Executor& e = executor();
    std::unique_lock<std::mutex> lock(e.mu);
    return e.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), [&] {
        for (const EventActionContext* c : e.live)
            if (concerns(c, device))
                return false;
        return true;
    });
}

// On false a worker may still be using the device, so its record has to stay.
bool eventActionsCancel(ONVIF_DEVICE_EX* device, int timeoutMs)
{
    eventActionsStop(device);
    return eventActionsWait(device, timeoutMs);
}

bool eventActionsInUse(const ONVIF_DEVICE_EX* device)
{
    Executor& e = executor();
    std::lock_guard<std::mutex> lock(e.mu);
    for (const EventActionContext* c : e.live)
        if (concerns(c, device))
            return true;
    return false;
}

void eventActionsSetEndHook(EventActionEndHook hook)
{
    executor().endHook.store(hook);
}

// Drops the program start times noted for a device. They are keyed by its address, which a record
// created later could get again and would then inherit the gap. Must run on the GUI thread, like
// the other uses of lastStart.
void eventActionsForget(ONVIF_DEVICE_EX* device)
{
    Executor& e = executor();
    for (auto it = e.lastStart.begin(); it != e.lastStart.end();) {
        if (it.key().first == (quintptr)device)
            it = e.lastStart.erase(it);
        else
            ++it;
    }
}

// An empty function brings back the steady clock.
void eventActionsSetClock(std::function<int64_t()> clock)
{
    executor().clock = std::move(clock);
}

// Counts successful launches only, unlike the start times kept by programDue.
int eventActionsProgramsStarted()
{
    return executor().started.load();
}
