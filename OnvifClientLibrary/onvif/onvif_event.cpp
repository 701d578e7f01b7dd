#include "onvif_event.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "net_util.h"
#include "onvif_api_ops.h"
#include "onvif_parse_common.h"
#include "onvif_parse_tev.h"
#include "onvif_trans.h"
#include "plat_random.h"
#include "sys_log.h"
#include "text_buf.h"
#include "url_util.h"

struct ONVIF_EVENT_CTX
{
    uint32_t flags;                     // ONVIF_EVENT_FLAG_*
    ONVIF_EVENT_NOTIFY_CB notify_cb;
    void* notify_user;
    ONVIF_SUBSCRIBE_FAIL_CB fail_cb;
    void* fail_user;
    char http_addr[ONVIF_EVENT_ADDR_LEN];
    char https_addr[ONVIF_EVENT_ADDR_LEN];
    HTTPSRV http_srv;
    HTTPSRV https_srv;
    uint32_t timer_id;
    PPSN_CTX* renew_pool;
    PPSN_CTX* renew_list;
    uint32_t renew_count;
};

// What the renew pass takes from the list before it sends anything.
struct DUE_SUB
{
    ONVIF_EVENT_SUB* node;
    ONVIF_DEVICE* device;
};

// A live consumer path and the device whose Notify requests may use it.
struct CONSUMER
{
    ONVIF_DEVICE* dev;                  // NULL: entry free
    char path[ONVIF_EVENT_PATH_LEN];
    HOST_ADDRS addrs;
};

static ONVIF_EVENT_CTX g_ctx;

// Consumer table (renew_count entries, made at init) and the senders already logged for a
// dropped request. Statically initialised: requests may arrive while init runs.
static std::mutex g_cons_mu;
static CONSUMER* g_cons;
static uint32_t g_cons_num;
static struct sockaddr_in6 g_dropped[ONVIF_EVENT_DROP_SENDERS];
static uint32_t g_dropped_num;
static uint32_t g_dropped_next;

// The callback mutexes live as long as the process: the listener threads take the notify
// mutex from their first request on, so it must exist before them and outlive them.
// notify: notify_cb, notify_user and every delivery. renew: fail_cb, fail_user and its calls.
static pthread_mutex_t g_notify_mu = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static pthread_mutex_t g_renew_mu = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static DUE_SUB* g_due;                  // renew_count entries, made with the pool

// Guards the pool and list pointers against init and deinit; never held across a call to a
// camera or a callback.
static pthread_mutex_t g_life = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
// One renew pass at a time, and deinit waits for the pass under way.
static std::mutex g_pass;
// The device whose Renew is on the wire (and whose fail callback runs), set under the list
// mutex, and the thread renewing it. A removal of that device from another thread waits until
// the pass is done with the record, so it is never freed under the call; removals of other
// devices never wait. Its mutex is taken last and nothing is taken under it, so it joins no
// lock cycle with the list, g_life or the device locks.
//
// This and the timer's state below are never freed: exit() may come while the timer runs (a
// library's fatal error path calls it from anywhere), and the static destructors must destroy
// neither a condition variable a thread waits on nor a running thread's handle (an abort).
struct RENEW_BUSY
{
    std::mutex mu;
    std::condition_variable cv;
    ONVIF_DEVICE* dev = NULL;
    std::thread::id thread;
};

static RENEW_BUSY& busy()
{
    static RENEW_BUSY* b = new RENEW_BUSY;
    return *b;
}

static void set_renewing(ONVIF_DEVICE* dev)
{
    RENEW_BUSY& b = busy();
    std::lock_guard<std::mutex> lk(b.mu);
    b.dev = dev;
    b.thread = std::this_thread::get_id();
    if (!dev)
        b.cv.notify_all();
}

// The renewing thread itself (a fail callback that unsubscribes) does not wait for itself.
static void wait_not_renewing(ONVIF_DEVICE* dev)
{
    RENEW_BUSY& b = busy();
    std::unique_lock<std::mutex> lk(b.mu);
    b.cv.wait(lk, [&b, dev] { return b.dev != dev || b.thread == std::this_thread::get_id(); });
}

// The renew timer: a thread of its own that runs one pass per tick.
struct RENEW_TIMER
{
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    uint32_t seq = 0;
    // Timers stopped from their own fail callback: each ends after its pass and is joined by
    // the next start or stop on another thread.
    std::vector<std::thread> ended;
    bool exit_hooked = false;           // stop_at_exit is registered
};

static RENEW_TIMER& timer()
{
    static RENEW_TIMER* t = new RENEW_TIMER;
    return *t;
}

static uint32_t ld_flags()
{
    return __atomic_load_n(&g_ctx.flags, __ATOMIC_ACQUIRE);
}

static void set_flags(uint32_t set, uint32_t clear)
{
    uint32_t f = ld_flags();
    __atomic_store_n(&g_ctx.flags, (f | set) & ~clear, __ATOMIC_RELEASE);
}

// ---- start and stop ----

static int addr_matches(const HOST_ADDRS* a, const struct sockaddr* peer);

// The listener only ever delivers from the address of a live subscription, so it knows at
// accept whom it serves: those peers come first and are never refused for their count.
static int accept_peer(HTTPSRV*, struct sockaddr* peer, void*)
{
    std::lock_guard<std::mutex> lk(g_cons_mu);
    for (uint32_t i = 0; i < g_cons_num; i++)
        if (g_cons[i].dev && addr_matches(&g_cons[i].addrs, peer))
            return HTTP_SRV_ACCEPT_PREFER;
    return HTTP_SRV_ACCEPT_OK;
}

static int start_listener(HTTPSRV* srv, const char* addr, uint16_t port, int https,
                          const char* cert_file, const char* key_file, int ipv6, int max_clients)
{
    if (!http_srv_init(srv, addr, port, (uint32_t)max_clients, https, cert_file, key_file, ipv6))
        return 0;
    http_srv_set_msg_cb(srv, onvif_event_http_msg_cb, NULL);
    http_srv_set_accept_cb(srv, accept_peer, NULL);
    // Other peers get a small share of the slots, at least one, and only while it is free.
    uint32_t others = (uint32_t)max_clients / ONVIF_EVENT_OTHERS_SHARE;
    http_srv_set_reserve(srv, (uint32_t)max_clients - (others ? others : 1));
    return 1;
}

int onvif_event_init(int http_on, const char* http_addr, uint16_t http_port, int https_on,
                     const char* https_addr, uint16_t https_port, const char* cert_file,
                     const char* key_file, int ipv6, int max_clients)
{
    pthread_mutex_lock(&g_life);
    if (ld_flags() & ONVIF_EVENT_FLAG_STARTED) {
        pthread_mutex_unlock(&g_life);
        return 1;
    }
    // Listeners left by an earlier failed start are stopped before the record is cleared.
    http_srv_deinit(&g_ctx.http_srv);
    http_srv_deinit(&g_ctx.https_srv);
    memset(&g_ctx, 0, sizeof(g_ctx));
    g_ctx.http_srv.sfd = g_ctx.http_srv.sfd6 = INVALID_SOCKET_FD;
    g_ctx.https_srv.sfd = g_ctx.https_srv.sfd6 = INVALID_SOCKET_FD;

    if (max_clients < 1) {
        pthread_mutex_unlock(&g_life);
        return 0;
    }
    if (http_on && !start_listener(&g_ctx.http_srv, http_addr, http_port, 0, NULL, NULL, ipv6,
                                   max_clients)) {
        log_print_lv(LOG_LV_ERROR, "%s, http listener on port %u failed\r\n", "onvif_event_init",
                     (unsigned)http_port);
        pthread_mutex_unlock(&g_life);
        return 0;
    }
    if (https_on && !start_listener(&g_ctx.https_srv, https_addr, https_port, 1, cert_file,
                                    key_file, ipv6, max_clients)) {
        log_print_lv(LOG_LV_ERROR, "%s, https listener on port %u failed\r\n", "onvif_event_init",
                     (unsigned)https_port);
        pthread_mutex_unlock(&g_life);
        return 0;
    }
    if (http_addr && http_addr[0])
        text_copy(g_ctx.http_addr, sizeof(g_ctx.http_addr), http_addr);
    if (https_addr && https_addr[0])
        text_copy(g_ctx.https_addr, sizeof(g_ctx.https_addr), https_addr);
    set_flags((http_on ? ONVIF_EVENT_FLAG_HTTP : 0) | (https_on ? ONVIF_EVENT_FLAG_HTTPS : 0), 0);

    g_ctx.renew_count = (uint32_t)max_clients * ONVIF_EVENT_SUBS_PER_CLIENT;
    g_ctx.renew_pool = pps_ctx_fl_init(g_ctx.renew_count, sizeof(ONVIF_EVENT_SUB), 1);
    g_ctx.renew_list = g_ctx.renew_pool ? pps_ctx_ul_init_new(g_ctx.renew_pool, 1) : NULL;
    g_due = (DUE_SUB*)calloc(g_ctx.renew_count, sizeof(DUE_SUB));
    {
        std::lock_guard<std::mutex> lk(g_cons_mu);
        free(g_cons);
        g_cons = (CONSUMER*)calloc(g_ctx.renew_count, sizeof(CONSUMER));
        g_cons_num = g_cons ? g_ctx.renew_count : 0;
        g_dropped_num = g_dropped_next = 0;
    }
    if (!g_ctx.renew_list || !g_due || !g_cons) {
        log_print_lv(LOG_LV_ERROR, "%s, out of memory\r\n", "onvif_event_init");
        pthread_mutex_unlock(&g_life);
        onvif_event_deinit();
        return 0;
    }

    onvif_event_timer_start();
    set_flags(ONVIF_EVENT_FLAG_STARTED, 0);
    pthread_mutex_unlock(&g_life);
    return 1;
}

void onvif_event_deinit()
{
    // The timer goes first: its pass may be in a Renew, and its fail callback may subscribe.
    onvif_event_timer_stop();
    // No delivery runs once the listeners are down; their threads are joined.
    http_srv_deinit(&g_ctx.http_srv);
    http_srv_deinit(&g_ctx.https_srv);

    std::lock_guard<std::mutex> pass(g_pass);
    pthread_mutex_lock(&g_life);
    if (g_ctx.renew_list) {
        pps_ul_free(g_ctx.renew_list);
        g_ctx.renew_list = NULL;
    }
    if (g_ctx.renew_pool) {
        pps_fl_free(g_ctx.renew_pool);
        g_ctx.renew_pool = NULL;
    }
    free(g_due);
    g_due = NULL;
    {
        std::lock_guard<std::mutex> lk(g_cons_mu);
        free(g_cons);
        g_cons = NULL;
        g_cons_num = 0;
    }
    memset(&g_ctx, 0, sizeof(g_ctx));
    g_ctx.http_srv.sfd = g_ctx.http_srv.sfd6 = INVALID_SOCKET_FD;
    g_ctx.https_srv.sfd = g_ctx.https_srv.sfd6 = INVALID_SOCKET_FD;
    pthread_mutex_unlock(&g_life);
}

// The setters take only their callback's mutex: the fail callback runs under the renew
// mutex and may subscribe, which takes the life lock.
void onvif_set_event_notify_cb(ONVIF_EVENT_NOTIFY_CB cb, void* user)
{
    pthread_mutex_lock(&g_notify_mu);
    g_ctx.notify_cb = cb;
    g_ctx.notify_user = user;
    pthread_mutex_unlock(&g_notify_mu);
}

void onvif_set_subscribe_fail_cb(ONVIF_SUBSCRIBE_FAIL_CB cb, void* user)
{
    pthread_mutex_lock(&g_renew_mu);
    g_ctx.fail_cb = cb;
    g_ctx.fail_user = user;
    pthread_mutex_unlock(&g_renew_mu);
}

uint32_t onvif_event_flags()
{
    return ld_flags();
}

HTTPSRV* onvif_event_http_srv(int https)
{
    uint32_t f = ld_flags();
    if (https)
        return (f & ONVIF_EVENT_FLAG_HTTPS) ? &g_ctx.https_srv : NULL;
    return (f & ONVIF_EVENT_FLAG_HTTP) ? &g_ctx.http_srv : NULL;
}

const char* onvif_event_listen_addr(int https)
{
    return https ? g_ctx.https_addr : g_ctx.http_addr;
}

// ---- renew list ----

int onvif_event_add_sub(ONVIF_DEVICE* dev)
{
    int ok = 0;
    pthread_mutex_lock(&g_life);
    if (dev && g_ctx.renew_pool && g_ctx.renew_list) {
        ONVIF_EVENT_SUB* node = (ONVIF_EVENT_SUB*)pps_fl_pop(g_ctx.renew_pool);
        if (node) {
            node->in_use = 1;
            node->device = dev;
            ok = pps_ctx_ul_add(g_ctx.renew_list, node);
            if (!ok) {
                node->in_use = 0;
                node->device = NULL;
                pps_fl_push(g_ctx.renew_pool, node);
            }
        }
    }
    pthread_mutex_unlock(&g_life);
    return ok;
}

// Under the list mutex.
static ONVIF_EVENT_SUB* find_locked(ONVIF_DEVICE* dev)
{
    ONVIF_EVENT_SUB* node = (ONVIF_EVENT_SUB*)pps_lookup_start(g_ctx.renew_list);
    while (node && !(node->in_use && node->device == dev))
        node = (ONVIF_EVENT_SUB*)pps_lookup_next(g_ctx.renew_list, node);
    pps_lookup_end(g_ctx.renew_list);
    return node;
}

// Under the list mutex.
static void unlink_locked(ONVIF_EVENT_SUB* node)
{
    if (!pps_used_node(g_ctx.renew_list, node))
        return;
    node->in_use = 0;
    node->device = NULL;
    pps_fl_push(g_ctx.renew_pool, node);
}

int onvif_event_del_sub(ONVIF_DEVICE* dev)
{
    onvif_event_consumer_del(dev);
    pthread_mutex_lock(&g_life);
    if (!g_ctx.renew_pool || !g_ctx.renew_list) {
        pthread_mutex_unlock(&g_life);
        return 0;
    }
    pps_wait_mutex(g_ctx.renew_list);
    ONVIF_EVENT_SUB* node = dev ? find_locked(dev) : NULL;
    if (node)
        unlink_locked(node);
    pps_post_mutex(g_ctx.renew_list);
    pthread_mutex_unlock(&g_life);

    // A Renew of this device may be on the wire: the caller may free the record once we
    // return. Unlinked, the device cannot be taken up by a pass again.
    if (dev)
        wait_not_renewing(dev);
    return 1;
}

ONVIF_EVENT_SUB* onvif_event_find_sub(ONVIF_DEVICE* dev)
{
    ONVIF_EVENT_SUB* node = NULL;
    pthread_mutex_lock(&g_life);
    if (dev && g_ctx.renew_list) {
        pps_wait_mutex(g_ctx.renew_list);
        node = find_locked(dev);
        pps_post_mutex(g_ctx.renew_list);
    }
    pthread_mutex_unlock(&g_life);
    return node;
}

// ---- renewal ----

// Under the list mutex: node still carries dev.
static int still_listed(ONVIF_EVENT_SUB* node, ONVIF_DEVICE* dev)
{
    return pps_node_is_used(g_ctx.renew_pool, node) && node->in_use && node->device == dev;
}

// Under the list mutex: 1 when dev's subscription is due, with its term.
static int is_due(ONVIF_DEVICE* dev, int64_t now, int32_t* term)
{
    onvif_device_lock(dev);
    *term = dev->termination_time;
    // Half the term, truncated: a term of 1 renews on every pass.
    int due = onvif_flag_get(&dev->subscribed) && now - dev->subscribe_time >= (int64_t)(*term / 2);
    onvif_device_unlock(dev);
    return due;
}

static thread_local bool t_timer_thread;

static int stop_requested()
{
    if (!t_timer_thread)
        return 0;
    RENEW_TIMER& t = timer();
    std::lock_guard<std::mutex> lk(t.mu);
    return t.stop;
}

static void renew_one(ONVIF_EVENT_SUB* node, ONVIF_DEVICE* dev, int64_t now)
{
    pps_wait_mutex(g_ctx.renew_list);
    int32_t term = 0;
    if (!still_listed(node, dev) || !is_due(dev, now, &term)) {
        pps_post_mutex(g_ctx.renew_list);
        return;
    }
    set_renewing(dev);
    pps_post_mutex(g_ctx.renew_list);

    tev_Renew_REQ req;
    memset(&req, 0, sizeof(req));
    req.TerminationTime = term;
    int ok = onvif_tev_Renew(dev, &req, NULL);

    if (ok) {
        pps_wait_mutex(g_ctx.renew_list);
        if (still_listed(node, dev)) {
            onvif_device_lock(dev);
            dev->subscribe_time = now;
            onvif_device_unlock(dev);
        }
        pps_post_mutex(g_ctx.renew_list);
    } else {
        char host[sizeof(dev->probe.xaddr.host)];
        onvif_device_lock(dev);
        text_copy(host, sizeof(host), dev->probe.xaddr.host);
        onvif_device_unlock(dev);
        log_print_lv(LOG_LV_ERROR, "onvif event renew failed, %s\r\n", host);

        pthread_mutex_lock(&g_renew_mu);
        if (g_ctx.fail_cb) {
            pps_wait_mutex(g_ctx.renew_list);
            int listed = still_listed(node, dev);
            if (listed) {
                onvif_flag_set(&dev->subscribed, 0);
                unlink_locked(node);
            }
            pps_post_mutex(g_ctx.renew_list);
            if (listed)
                onvif_event_consumer_del(dev);
            if (listed)
                g_ctx.fail_cb(dev, g_ctx.fail_user);
        }
        pthread_mutex_unlock(&g_renew_mu);
    }

    set_renewing(NULL);
}

void onvif_event_renew()
{
    std::lock_guard<std::mutex> pass(g_pass);
    if (!g_ctx.renew_list || !g_due)
        return;
    int64_t now = (int64_t)time(NULL);

    // The due devices are taken under the list mutex; each Renew then runs without it, so
    // subscribing and unsubscribing never wait for a whole pass.
    uint32_t n = 0;
    ONVIF_EVENT_SUB* node = (ONVIF_EVENT_SUB*)pps_lookup_start(g_ctx.renew_list);
    for (; node && n < g_ctx.renew_count;
         node = (ONVIF_EVENT_SUB*)pps_lookup_next(g_ctx.renew_list, node)) {
        int32_t term;
        if (!node->in_use || !node->device || !is_due(node->device, now, &term))
            continue;
        g_due[n].node = node;
        g_due[n].device = node->device;
        n++;
    }
    pps_lookup_end(g_ctx.renew_list);

    for (uint32_t i = 0; i < n && !stop_requested(); i++)
        renew_one(g_due[i].node, g_due[i].device, now);
}

static void timer_main(uint32_t seq)
{
    t_timer_thread = true;
    RENEW_TIMER& t = timer();
    auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(ONVIF_EVENT_TIMER_MS);
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(t.mu);
            t.cv.wait_until(lk, next, [&t] { return t.stop; });
            if (t.stop || t.seq != seq)
                return;
        }
        onvif_event_renew();
        next += std::chrono::milliseconds(ONVIF_EVENT_TIMER_MS);
        // A pass that outlasted its ticks runs again at once, never twice at once.
        auto now = std::chrono::steady_clock::now();
        if (next < now)
            next = now;
    }
}

// Joins the timers that stopped themselves, unless called on one of them. Outside the timer's
// mutex: their pass takes it on its way out.
static void join_ended_timers()
{
    RENEW_TIMER& t = timer();
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lk(t.mu);
        for (auto it = t.ended.begin(); it != t.ended.end();) {
            if (it->get_id() == std::this_thread::get_id()) {
                ++it;
                continue;
            }
            ended.push_back(std::move(*it));
            it = t.ended.erase(it);
        }
    }
    for (std::thread& e : ended)
        e.join();
}

// The process is ending with the timer still running (exit() without a deinit): its pass
// ends and it is joined before the clean-ups registered before this one run, OpenSSL's among
// them, which a Renew over HTTPS would otherwise run into.
static void stop_at_exit()
{
    onvif_event_timer_stop();
}

void onvif_event_timer_start()
{
    join_ended_timers();
    RENEW_TIMER& t = timer();
    std::lock_guard<std::mutex> lk(t.mu);
    if (t.thread.joinable())
        return;
    if (!t.exit_hooked) {
        // OpenSSL registers its clean-up at exit on its first use: made here first, so ours is
        // registered after it and runs before it.
        OPENSSL_init_ssl(0, NULL);
        t.exit_hooked = atexit(stop_at_exit) == 0;
    }
    t.stop = false;
    t.seq++;
    try {
        // Room for keeping it, should it stop itself.
        t.ended.reserve(t.ended.size() + 1);
        t.thread = std::thread(timer_main, t.seq);
    } catch (...) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot start the renew timer\r\n", "onvif_event_timer_start");
        return;
    }
    g_ctx.timer_id = t.seq;
    set_flags(ONVIF_EVENT_FLAG_TIMER, 0);
}

void onvif_event_timer_stop()
{
    RENEW_TIMER& t = timer();
    std::thread running;
    {
        std::lock_guard<std::mutex> lk(t.mu);
        set_flags(0, ONVIF_EVENT_FLAG_TIMER);
        g_ctx.timer_id = 0;
        // Stopped from its own fail callback: the thread ends by itself after this pass.
        if (std::this_thread::get_id() == t.thread.get_id()) {
            t.stop = true;
            // Room was made when it started.
            t.ended.push_back(std::move(t.thread));
            return;
        }
        t.stop = true;
        running = std::move(t.thread);
    }
    t.cv.notify_all();
    // Waits for a Renew on the wire: at most the device's time-out.
    if (running.joinable())
        running.join();
    join_ended_timers();
}

// ---- notifications ----

// ---- consumer paths ----

int onvif_event_make_path(int index, char* dst, int len)
{
    unsigned char tok[ONVIF_EVENT_TOKEN_BYTES];
    char hex[2 * ONVIF_EVENT_TOKEN_BYTES + 1];
    if (!dst || len <= 0 || !plat_random_bytes(tok, sizeof(tok)))
        return 0;
    for (int i = 0; i < ONVIF_EVENT_TOKEN_BYTES; i++)
        snprintf(hex + 2 * i, 3, "%02x", tok[i]);
    int n = snprintf(dst, (size_t)len, "/subscription%d/%llu/%s", index, (unsigned long long)time(NULL), hex);
    return n > 0 && n < len;
}

int onvif_event_consumer_set(ONVIF_DEVICE* dev, const char* path, const char* host)
{
    if (!dev || !path || path[0] != '/' || !host || strlen(path) >= ONVIF_EVENT_PATH_LEN)
        return 0;
    char h[ONVIF_ADDR_LEN];
    text_copy(h, sizeof(h), host[0] == '[' ? host + 1 : host);
    size_t hl = strlen(h);
    if (hl && h[hl - 1] == ']')
        h[hl - 1] = '\0';
    HOST_ADDRS addrs;
    memset(&addrs, 0, sizeof(addrs));
    // Resolved before the lock: a name lookup may take seconds.
    if (!h[0] || !get_address_by_name(h, NET_PROTO_TCP, &addrs)) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot resolve %s\r\n", "onvif_event_consumer_set", h);
        return 0;
    }
    std::lock_guard<std::mutex> lk(g_cons_mu);
    CONSUMER* slot = NULL;
    for (uint32_t i = 0; i < g_cons_num && !slot; i++)
        if (g_cons[i].dev == dev)
            slot = &g_cons[i];
    for (uint32_t i = 0; i < g_cons_num && !slot; i++)
        if (!g_cons[i].dev)
            slot = &g_cons[i];
    if (!slot)
        return 0;
    slot->dev = dev;
    text_copy(slot->path, sizeof(slot->path), path);
    slot->addrs = addrs;
    return 1;
}

void onvif_event_consumer_del(ONVIF_DEVICE* dev)
{
    if (!dev)
        return;
    std::lock_guard<std::mutex> lk(g_cons_mu);
    for (uint32_t i = 0; i < g_cons_num; i++)
        if (g_cons[i].dev == dev)
            memset(&g_cons[i], 0, sizeof(g_cons[i]));
}

static int addr_matches(const HOST_ADDRS* a, const struct sockaddr* peer)
{
    if (peer->sa_family == AF_INET)
        return a->ipv4_found && a->ipv4_addr.sin_addr.s_addr == ((const struct sockaddr_in*)peer)->sin_addr.s_addr;
    if (peer->sa_family != AF_INET6)
        return 0;
    const struct in6_addr* p6 = &((const struct sockaddr_in6*)peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(p6))
        return a->ipv4_found && memcmp(&a->ipv4_addr.sin_addr, p6->s6_addr + 12, 4) == 0;
    return a->ipv6_found && memcmp(&a->ipv6_addr.sin6_addr, p6, sizeof(*p6)) == 0;
}

int onvif_event_consumer_check(const char* target, int target_len, const struct sockaddr* peer)
{
    if (!target || target_len <= 0 || !peer)
        return 0;
    const char* end = target + target_len;
    const char* p = url_target_path(target, end);
    size_t len = (size_t)(end - p);
    std::lock_guard<std::mutex> lk(g_cons_mu);
    for (uint32_t i = 0; i < g_cons_num; i++) {
        const CONSUMER* c = &g_cons[i];
        if (c->dev && strlen(c->path) == len && memcmp(c->path, p, len) == 0)
            return addr_matches(&c->addrs, peer);
    }
    return 0;
}

// Once per sender address, so a scanner cannot flood the log.
static void log_dropped(const struct sockaddr* peer, const char* target, int target_len)
{
    struct sockaddr_in6 key;
    memset(&key, 0, sizeof(key));
    if (peer && peer->sa_family == AF_INET) {
        key.sin6_family = AF_INET;
        memcpy(key.sin6_addr.s6_addr, &((const struct sockaddr_in*)peer)->sin_addr, 4);
    } else if (peer && peer->sa_family == AF_INET6) {
        key.sin6_family = AF_INET6;
        key.sin6_addr = ((const struct sockaddr_in6*)peer)->sin6_addr;
    }
    {
        std::lock_guard<std::mutex> lk(g_cons_mu);
        for (uint32_t i = 0; i < g_dropped_num; i++)
            if (g_dropped[i].sin6_family == key.sin6_family &&
                memcmp(&g_dropped[i].sin6_addr, &key.sin6_addr, sizeof(key.sin6_addr)) == 0)
                return;
        g_dropped[g_dropped_next] = key;
        g_dropped_next = (g_dropped_next + 1) % ONVIF_EVENT_DROP_SENDERS;
        if (g_dropped_num < ONVIF_EVENT_DROP_SENDERS)
            g_dropped_num++;
    }
    char ip[INET6_ADDRSTRLEN] = "";
    if (peer)
        get_sockaddr_ip(peer, ip, sizeof(ip));
    int n = target_len > 120 ? 120 : target_len;
    log_print_lv(LOG_LV_WARN, "%s, request from %s to %.*s dropped: not a live subscription of that address\r\n",
                 "onvif_event_http_msg_cb", ip, n, target ? target : "");
}

// A connection kept open says so: an HTTP/1.0 device that asked for keep-alive takes an answer
// without it as the last on the connection and waits for the close (RFC 9112 9.3).
static void answer(HTTPCLN* client, int code, int keep)
{
    const char* status = code == 200 ? "200 OK" : code == 403 ? "403 Forbidden" : "400 Bad Request";
    char buf[128];
    int n = snprintf(buf, sizeof(buf), "HTTP/1.1 %s\r\nContent-Length: 0\r\n%s\r\n", status,
                     keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
    if (n > 0 && n < (int)sizeof(buf))
        http_srv_cln_tx(client, buf, n);
}

int onvif_event_http_msg_cb(HTTPCLN* client, HTTPMSG* msg, void*)
{
    if (!msg) {
        if (client)
            http_free_used_cln(client->p_srv, client);
        return 1;
    }
    // The request target: what the device echoes of the consumer address we gave it.
    const char* target = msg->value_string ? msg->value_string : "";
    int tlen = 0;
    while (target[tlen] && target[tlen] != ' ')
        tlen++;
    struct sockaddr* peer = NULL;
    int code = 403;
    if (client && http_get_cln_addr(client, NULL, &peer) && onvif_event_consumer_check(target, tlen, peer))
        code = onvif_event_http_process(client, msg) ? 200 : 400;
    else
        log_dropped(peer, target, tlen);
    http_free_msg(msg);
    if (!client)
        return 1;
    // Connections of subscribed devices wait for a slot: this one makes room after its answer.
    int keep = (client->flags & HTTP_CLN_FLAG_KEEPALIVE) != 0 && !http_srv_slots_wanted(client->p_srv);
    answer(client, code, keep);
    if (!keep)
        http_free_used_cln(client->p_srv, client);
    return 1;
}

int onvif_event_http_process(HTTPCLN* client, HTTPMSG* msg)
{
    static const char* fn = "onvif_event_http_process";
    int delivered = 0;
    char* body = http_get_ctt(msg);
    if (!body) {
        log_print_lv(LOG_LV_ERROR, "%s, http_get_ctt ret null!!!\r\n", fn);
        return 0;
    }
    int len = msg->ctt_len ? (int)msg->ctt_len : (int)strlen(body);
    XML_NODE* root = xxx_hxml_parse(body, len);
    if (!root || !root->name) {
        log_print_lv(LOG_LV_ERROR, "%s, xxx_hxml_parse ret null!!!\r\n", fn);
        if (root)
            xml_node_del(root);
        return 0;
    }
    if (soap_strcmp(root->name, "Envelope") != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, node name[%s] != [s:Envelope]!!!\r\n", fn, root->name);
        xml_node_del(root);
        return 0;
    }
    XML_NODE* soap_body = xml_node_soap_get(root, "Body");
    if (!soap_body) {
        log_print_lv(LOG_LV_ERROR, "%s, xml_node_soap_get[s:Body] ret null!!!\r\n", fn);
        xml_node_del(root);
        return 0;
    }
    XML_NODE* first = soap_body->f_child;
    if (!first) {
        log_print_lv(LOG_LV_ERROR, "%s, body first child node is null!!!\r\n", fn);
    } else if (!first->name) {
        log_print_lv(LOG_LV_ERROR, "%s, body first child node name is null!!!\r\n", fn);
    } else {
        log_print_lv(LOG_LV_DEBUG, "%s, body first child node name[%s].\r\n", fn, first->name);
        if (soap_strcmp(first->name, "Notify") == 0) {
            XML_NODE* notify = xml_node_soap_get(soap_body, "Notify");
            if (notify)
                delivered = onvif_event_notify(client, msg, notify);
        }
    }
    xml_node_del(root);
    return delivered;
}

int onvif_event_notify(HTTPCLN*, HTTPMSG* msg, XML_NODE* notify)
{
    ONVIF_NOTIFY_EVENT event;
    memset(&event, 0, sizeof(event));
    if (msg && msg->value_string)
        text_copy(event.path, sizeof(event.path), msg->value_string);

    if (!onvif_parse_NotificationMessages(notify, &event.messages)) {
        onvif_free_NotificationMessages(&event.messages);
        return 0;
    }
    int delivered = 0;
    pthread_mutex_lock(&g_notify_mu);
    if (g_ctx.notify_cb && (ld_flags() & ONVIF_EVENT_FLAG_STARTED)) {
        g_ctx.notify_cb(&event, g_ctx.notify_user);
        delivered = 1;
    }
    pthread_mutex_unlock(&g_notify_mu);
    // Nobody took the list; the device's Notify was still good.
    if (!delivered)
        onvif_free_NotificationMessages(&event.messages);
    return 1;
}
