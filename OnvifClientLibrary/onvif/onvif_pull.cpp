#include "onvif_pull.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "onvif_answers.h"
#include "onvif_api.h"
#include "onvif_trans.h"
#include "sys_log.h"
#include "text_buf.h"
#include "xml_node.h"

static std::mutex g_wait_mu;
static std::condition_variable g_wait_cv;
static ONVIF_WAIT_FN g_wait_fn;
static void* g_wait_user;
static ONVIF_CLOCK_FN g_clock_fn;
static void* g_clock_user;

uint32_t onvif_backoff_next(uint32_t prev_ms)
{
    if (prev_ms < ONVIF_BACKOFF_FIRST_MS)
        return ONVIF_BACKOFF_FIRST_MS;
    if (prev_ms >= ONVIF_BACKOFF_MAX_MS / 2)
        return ONVIF_BACKOFF_MAX_MS;
    return prev_ms * 2;
}

void onvif_set_wait_fn(ONVIF_WAIT_FN fn, void* user)
{
    std::lock_guard<std::mutex> lk(g_wait_mu);
    g_wait_fn = fn;
    g_wait_user = user;
}

void onvif_set_pull_clock(ONVIF_CLOCK_FN fn, void* user)
{
    std::lock_guard<std::mutex> lk(g_wait_mu);
    g_clock_fn = fn;
    g_clock_user = user;
}

void onvif_worker_wait(uint32_t ms, ONVIF_WANTED_FN wanted, ONVIF_DEVICE* dev, void* user)
{
    std::unique_lock<std::mutex> lk(g_wait_mu);
    if (g_wait_fn) {
        ONVIF_WAIT_FN fn = g_wait_fn;
        void* fn_user = g_wait_user;
        lk.unlock();
        fn(ms, dev, fn_user);
        return;
    }
    g_wait_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !wanted(dev, user); });
}

void onvif_wake_waiters()
{
    // Through the lock: a waiter that has just found itself wanted is then already waiting.
    {
        std::lock_guard<std::mutex> lk(g_wait_mu);
    }
    g_wait_cv.notify_all();
}

static int pull_wanted(ONVIF_DEVICE* dev, void*)
{
    return onvif_flag_get(&dev->pull_point) != 0;
}

static void host_of(ONVIF_DEVICE* dev, char* dst, int len)
{
    onvif_device_lock(dev);
    text_copy(dst, len, dev->probe.xaddr.host);
    onvif_device_unlock(dev);
}

static int64_t now_ms()
{
    ONVIF_CLOCK_FN fn;
    void* user;
    {
        std::lock_guard<std::mutex> lk(g_wait_mu);
        fn = g_clock_fn;
        user = g_clock_user;
    }
    if (fn)
        return fn(user);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int onvif_pull_point_gone(ONVIF_DEVICE* dev)
{
    if (!dev)
        return 0;
    onvif_device_lock(dev);
    const ONVIF_ERR e = dev->err;
    onvif_device_unlock(dev);
    if (e.code == ONVIF_ERR_SERVER)
        return e.http_status == 404 || e.http_status == 410;
    if (e.code != ONVIF_ERR_FAULT)
        return 0;
    // WS-ResourceFramework's fault, in whichever of code or subcode the camera puts it, and
    // WS-Addressing's for an address nobody serves.
    const char* names[] = {e.fault.Subcode, e.fault.Code};
    for (const char* n : names) {
        if (soap_strcmp(n, "ResourceUnknownFault") == 0 || soap_strcmp(n, "ResourceUnknown") == 0 ||
            soap_strcmp(n, "DestinationUnreachable") == 0)
            return 1;
    }
    return 0;
}

// The camera answered, if not with what was asked: it is there, it refused.
static int camera_answered(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    const int said = onvif_answer_of(dev->err.code, dev->err.non_onvif);
    onvif_device_unlock(dev);
    return said == ONVIF_ANSWER_HEARD;
}

static int32_t term_s(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    const int32_t t = dev->termination_time;
    onvif_device_unlock(dev);
    return t < 1 ? ONVIF_DEFAULT_TERMINATION_S : t;
}

// One PullMessages from sending to its last byte: the camera's wait and the call's own time-out.
static int64_t pull_call_ms(ONVIF_DEVICE* dev)
{
    const int32_t t = dev->timeout;
    return (int64_t)ONVIF_PULL_TIMEOUT_S * 1000 + (t > 0 ? t : ONVIF_DEFAULT_TIMEOUT_MS);
}

// The poll of one device: its pull point's life on the loop's clock, and the run of failures.
struct PULL_POLL
{
    ONVIF_DEVICE* dev;
    ONVIF_PULL_STATE_FN state_fn;
    void* user;
    int shown;                  // the state last reported
    int64_t ends;               // ms: when the camera drops the pull point unless it is renewed
    int64_t span;               // ms: the whole life it was last given
    int renew_refused;          // the camera refused Renew for this pull point: not asked again
    int refusals;               // Renews the camera refused in the poll
    int need_new;               // the camera no longer has it
    int forgotten;              // ... and said so: nothing to end there
    int remade;                 // the pull point was made by the loop, not before it
    // The last state of each property the poll handed on (hashes of its topic, source and key,
    // and of its data): a remade pull point's Initialized messages that only repeat it are
    // dropped.
    uint64_t state_key[ONVIF_PULL_STATES_MAX];
    uint64_t state_data[ONVIF_PULL_STATES_MAX];
    int states;
    int run;                    // failures in a row
    uint32_t backoff;           // the last wait of the run
    int said;                   // the run is logged
};

// A pull point given life_s (0: the term asked for), counted from t0, before the call.
static void life_start(PULL_POLL* p, int32_t life_s, int64_t t0)
{
    p->span = (int64_t)(life_s > 0 ? life_s : term_s(p->dev)) * 1000;
    p->ends = t0 + p->span;
}

// Cameras that move the end on with every pull say so in the answer. An end at or before the
// camera's own time in an answer to a pull is no end: the pull point has just served it.
static void life_answered(PULL_POLL* p, const tev_PullMessages_RES* res, int64_t now)
{
    if (res->CurrentTime <= 0 || res->TerminationTime <= res->CurrentTime)
        return;
    const int64_t left = (res->TerminationTime - res->CurrentTime) * 1000;
    p->ends = now + left;
    if (left > p->span)
        p->span = left;
}

static int renew_due(const PULL_POLL* p, int64_t now)
{
    int64_t before = p->span / 2;
    const int64_t pull = pull_call_ms(p->dev) + ONVIF_PULL_RENEW_SLACK_MS;
    if (before < pull)
        before = pull;
    return p->ends - now < before;
}

static void report(PULL_POLL* p, int state)
{
    if (p->shown == state)
        return;
    p->shown = state;
    if (p->state_fn)
        p->state_fn(p->dev, state, p->user);
}

static void log_once(PULL_POLL* p, const char* what)
{
    if (p->said)
        return;
    p->said = 1;
    char host[ONVIF_XADDR_HOST_LEN];
    host_of(p->dev, host, sizeof(host));
    // At the default level: the operator's events stop coming until this is over.
    log_print_lv(LOG_LV_ERROR, "%s, %s to %s failed, %s; retrying\r\n", "onvif_pull_loop", what, host,
                 onvif_GetErrString(p->dev));
}

static void failed(PULL_POLL* p, const char* what, int state)
{
    p->run++;
    log_once(p, what);
    report(p, state);
    p->backoff = onvif_backoff_next(p->backoff);
    onvif_worker_wait(p->backoff, pull_wanted, p->dev, NULL);
}

// The poll was stopped, or the call called off (the window closes; every later call of the
// thread would be called off too), while the call was out: its failure is none of the camera's,
// and the poll ends.
static int ended(PULL_POLL* p, const char* what)
{
    onvif_device_lock(p->dev);
    const int cancelled = p->dev->err.code == ONVIF_ERR_CANCELLED;
    onvif_device_unlock(p->dev);
    if (!cancelled && onvif_flag_get(&p->dev->pull_point))
        return 0;
    char host[ONVIF_XADDR_HOST_LEN];
    host_of(p->dev, host, sizeof(host));
    log_print_lv(LOG_LV_DEBUG, "%s, %s to %s %s\r\n", "onvif_pull_loop", what, host,
                 cancelled ? "called off" : "ended with the poll");
    return 1;
}

// The camera no longer knows the pull point: a new one at once, unless that is what keeps
// failing.
static void gone(PULL_POLL* p, const char* what)
{
    p->need_new = 1;
    p->forgotten = 1;
    if (!p->said) {
        p->said = 1;
        char host[ONVIF_XADDR_HOST_LEN];
        host_of(p->dev, host, sizeof(host));
        log_print_lv(LOG_LV_ERROR, "%s, %s: %s no longer knows the pull point (%s); making a new one\r\n",
                     "onvif_pull_loop", what, host, onvif_GetErrString(p->dev));
    }
    if (++p->run == 1)
        return;
    report(p, ONVIF_PULL_LOST);
    p->backoff = onvif_backoff_next(p->backoff);
    onvif_worker_wait(p->backoff, pull_wanted, p->dev, NULL);
}

static void answered(PULL_POLL* p)
{
    if (p->said) {
        char host[ONVIF_XADDR_HOST_LEN];
        host_of(p->dev, host, sizeof(host));
        log_print_lv(LOG_LV_INFO, "%s, %s answers again\r\n", "onvif_pull_loop", host);
    }
    p->run = 0;
    p->backoff = 0;
    p->said = 0;
    report(p, ONVIF_PULL_POLLING);
}

// FNV-1a, 64 bits: the states are told apart by their hashes.
static const uint64_t k_fnv_basis = 0xcbf29ce484222325ULL;
static const uint64_t k_fnv_prime = 0x100000001b3ULL;

static uint64_t fnv(uint64_t h, const char* text, size_t len)
{
    for (size_t i = 0; i < len && text[i]; i++) {
        h ^= (uint8_t)text[i];
        h *= k_fnv_prime;
    }
    // A byte no UTF-8 text holds ends each part: "ab"+"c" is not "a"+"bc".
    h ^= 0xff;
    return h * k_fnv_prime;
}

static uint64_t fnv_items(uint64_t h, const ONVIF_ItemList* items)
{
    for (const ONVIF_SimpleItem* i = items->SimpleItem; i; i = i->next)
        h = fnv(fnv(h, i->Name, sizeof(i->Name)), i->Value, sizeof(i->Value));
    h = fnv(h, "", 0);
    for (const ONVIF_ElementItem* e = items->ElementItem; e; e = e->next)
        h = fnv(fnv(h, e->Name, sizeof(e->Name)), e->Any ? e->Any : "", e->Any ? strlen(e->Any) : 0);
    return fnv(h, "", 0);
}

// 1 when m, from a remade pull point, is an Initialized message that repeats the state the poll
// last handed on for its property; otherwise notes the state m carries (a message without a
// property operation: none) and returns 0.
static int repeats_state(PULL_POLL* p, const ONVIF_NotificationMessage* m)
{
    const ONVIF_Message* msg = &m->Message;
    if (!msg->PropertyOperationFlag)
        return 0;
    uint64_t key = fnv(k_fnv_basis, m->Topic, sizeof(m->Topic));
    key = fnv_items(fnv_items(key, &msg->Source), &msg->Key);
    const uint64_t data = fnv_items(k_fnv_basis, &msg->Data);
    int at = 0;
    while (at < p->states && p->state_key[at] != key)
        at++;
    if (p->remade && at < p->states && msg->PropertyOperation == ONVIF_PropertyOperation_Initialized &&
        p->state_data[at] == data)
        return 1;
    if (at == p->states) {
        // Full: the oldest goes; its repeat is then shown once more.
        if (at == ONVIF_PULL_STATES_MAX) {
            memmove(p->state_key, p->state_key + 1, sizeof(p->state_key[0]) * (ONVIF_PULL_STATES_MAX - 1));
            memmove(p->state_data, p->state_data + 1, sizeof(p->state_data[0]) * (ONVIF_PULL_STATES_MAX - 1));
            at--;
        } else {
            p->states++;
        }
        p->state_key[at] = key;
    }
    p->state_data[at] = data;
    return 0;
}

// Drops from msgs the Initialized messages that repeat a state already handed on: a pull point
// made anew during the poll starts with the whole state again, which the operator has seen
// (and which would run the event's actions again). A state that changed while the pull point
// was replaced is kept.
static ONVIF_NotificationMessage* drop_repeats(PULL_POLL* p, ONVIF_NotificationMessage* msgs)
{
    ONVIF_NotificationMessage* head = msgs;
    ONVIF_NotificationMessage** link = &head;
    while (*link) {
        ONVIF_NotificationMessage* m = *link;
        if (!repeats_state(p, m)) {
            link = &m->next;
            continue;
        }
        *link = m->next;
        m->next = NULL;
        onvif_free_NotificationMessages(&m);
    }
    return head;
}

// Renew for the term asked of the camera; 1 when it took it.
static int renew(PULL_POLL* p)
{
    tev_Renew_REQ req;
    memset(&req, 0, sizeof(req));
    req.TerminationTime = term_s(p->dev);
    const int64_t t0 = now_ms();
    if (!onvif_tev_Renew(p->dev, &req, NULL))
        return 0;
    p->span = (int64_t)req.TerminationTime * 1000;
    p->ends = t0 + p->span;
    return 1;
}

int onvif_pull_loop(ONVIF_DEVICE* dev, ONVIF_PULL_SINK sink, ONVIF_PULL_STATE_FN state, void* user)
{
    if (!dev)
        return 0;
    PULL_POLL p;
    memset(&p, 0, sizeof(p));
    p.dev = dev;
    p.state_fn = state;
    p.user = user;
    p.shown = ONVIF_PULL_POLLING;
    // Made just before the loop was started.
    life_start(&p, 0, now_ms());
    int pulls = 0;
    while (onvif_flag_get(&dev->pull_point)) {
        // One the camera will not renew is made anew while a whole pull still fits in its life:
        // a pull held across its end may be refused with the events of the wait in it.
        if (!p.need_new && now_ms() >= p.ends - (p.renew_refused ? pull_call_ms(dev) : 0)) {
            // Not renewed in time (the camera was away, or refuses Renew): it is gone there.
            char host[ONVIF_XADDR_HOST_LEN];
            host_of(dev, host, sizeof(host));
            log_print_lv(p.renew_refused ? LOG_LV_INFO : LOG_LV_WARN,
                         "%s, the pull point at %s %s; making a new one\r\n", "onvif_pull_loop", host,
                         p.renew_refused ? "is near its end" : "ran out");
            p.need_new = 1;
        }
        if (p.need_new) {
            // The one it replaces, unless the camera said it has it no more: ended after the
            // new one is made, so that no event falls between the two.
            char old_addr[ONVIF_ADDR_LEN] = "";
            char old_params[ONVIF_REF_PARAMS_LEN] = "";
            if (!p.forgotten) {
                onvif_device_lock(dev);
                text_copy(old_addr, sizeof(old_addr), dev->subscription_addr);
                text_copy(old_params, sizeof(old_params), dev->reference_params);
                onvif_device_unlock(dev);
            }
            int32_t life_s = 0;
            const int64_t t0 = now_ms();
            if (!onvif_api_RemakePullPoint(dev, &life_s)) {
                if (ended(&p, "CreatePullPointSubscription"))
                    break;
                failed(&p, "CreatePullPointSubscription", ONVIF_PULL_LOST);
                continue;
            }
            // A new pull point: the camera may well renew it, whatever it said of the last.
            p.need_new = 0;
            p.forgotten = 0;
            p.renew_refused = 0;
            p.remade = 1;
            life_start(&p, life_s, t0);
            char host[ONVIF_XADDR_HOST_LEN];
            host_of(dev, host, sizeof(host));
            log_print_lv(LOG_LV_INFO, "%s, a new pull point at %s\r\n", "onvif_pull_loop", host);
            // Best effort, within the call's own time-out; one left lapses at its term.
            if (old_addr[0])
                onvif_api_UnsubscribeAt(dev, old_addr, old_params);
            continue;
        }
        if (!p.renew_refused && renew_due(&p, now_ms())) {
            if (!renew(&p)) {
                if (ended(&p, "Renew"))
                    break;
                if (onvif_pull_point_gone(dev)) {
                    gone(&p, "Renew");
                    continue;
                }
                if (!camera_answered(dev)) {
                    failed(&p, "Renew", ONVIF_PULL_FAILING);
                    continue;
                }
                // It may move the end on with each pull instead; else a new one when it runs out.
                // Said once a poll: a camera that never renews refuses each new one too.
                char host[ONVIF_XADDR_HOST_LEN];
                host_of(dev, host, sizeof(host));
                log_print_lv(p.refusals++ ? LOG_LV_DEBUG : LOG_LV_WARN, "%s, %s refuses to renew its pull point, %s\r\n",
                             "onvif_pull_loop", host, onvif_GetErrString(dev));
                p.renew_refused = 1;
            }
            continue;
        }
        tev_PullMessages_RES res;
        memset(&res, 0, sizeof(res));
        if (onvif_api_PullMessages(dev, ONVIF_PULL_TIMEOUT_S, ONVIF_PULL_LIMIT, &res)) {
            answered(&p);
            life_answered(&p, &res, now_ms());
            pulls++;
            ONVIF_NotificationMessage* msgs = drop_repeats(&p, res.NotificationMessage);
            if (sink)
                sink(dev, msgs, user);
            else
                onvif_free_NotificationMessages(&msgs);
            continue;
        }
        onvif_free_NotificationMessages(&res.NotificationMessage);
        if (ended(&p, "PullMessages"))
            break;
        if (onvif_pull_point_gone(dev))
            gone(&p, "PullMessages");
        else
            failed(&p, "PullMessages", ONVIF_PULL_FAILING);
    }
    return pulls;
}

int onvif_resubscribe_loop(ONVIF_DEVICE* dev, int index, ONVIF_WANTED_FN wanted, void* user)
{
    if (!dev || !wanted)
        return 0;
    uint32_t backoff = 0;
    while (wanted(dev, user)) {
        if (onvif_api_Subscribe(dev, index)) {
            // Given up while the camera was answering: that subscription is not wanted either.
            if (wanted(dev, user))
                return 1;
            onvif_api_Unsubscribe(dev);
            return 0;
        }
        backoff = onvif_backoff_next(backoff);
        onvif_worker_wait(backoff, wanted, dev, user);
    }
    return 0;
}
