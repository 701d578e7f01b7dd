#include "rtsp_gate.h"

#include <netinet/in.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>

struct rtsp_gate {
    int opening = 0;
    std::deque<uint64_t> queue;         // tickets of the waiters, oldest first
    bool answered = false;              // an opening was answered since the gate was made
    uint32_t answered_at = 0;           // sys_os_get_ms of the last such answer
};

namespace {

// One lock for every server's gate: it is taken a few times per opening only.
std::mutex g_mutex;
std::condition_variable g_cv;
std::map<std::string, rtsp_gate> g_gates;
uint64_t g_ticket = 0;

// Address family, address and port: a host name and its address share one gate.
std::string gate_key(const struct sockaddr* sa)
{
    std::string key(1, (char)sa->sa_family);
    if (sa->sa_family == AF_INET) {
        const struct sockaddr_in* a = (const struct sockaddr_in*)sa;
        key.append((const char*)&a->sin_addr, sizeof(a->sin_addr));
        key.append((const char*)&a->sin_port, sizeof(a->sin_port));
    } else if (sa->sa_family == AF_INET6) {
        const struct sockaddr_in6* a = (const struct sockaddr_in6*)sa;
        key.append((const char*)&a->sin6_addr, sizeof(a->sin6_addr));
        key.append((const char*)&a->sin6_port, sizeof(a->sin6_port));
        key.append((const char*)&a->sin6_scope_id, sizeof(a->sin6_scope_id));
    }
    return key;
}

// Drops a gate nobody opens through or waits at; under g_mutex.
void forget_if_idle(rtsp_gate* g)
{
    if (g->opening > 0 || !g->queue.empty())
        return;
    for (auto it = g_gates.begin(); it != g_gates.end(); ++it)
        if (&it->second == g) {
            g_gates.erase(it);
            return;
        }
}

void leave_locked(rtsp_client_ctx* ctx, bool answered)
{
    rtsp_gate* g = ctx->gate;
    if (g == NULL)
        return;
    ctx->gate = NULL;
    g->opening--;
    if (answered) {
        g->answered = true;
        g->answered_at = sys_os_get_ms();
    }
    forget_if_idle(g);
    g_cv.notify_all();
}

// Where a session's start time counts from: its opening, or the server's last answer to
// anybody's opening when that came later.
uint32_t start_base(const rtsp_gate* g, uint32_t open_at)
{
    return g->answered && (int32_t)(g->answered_at - open_at) > 0 ? g->answered_at : open_at;
}

}  // namespace

int rtsp_gate_enter(rtsp_client_ctx* ctx, const struct sockaddr* sa, int* timed_out)
{
    *timed_out = 0;
    std::unique_lock<std::mutex> lk(g_mutex);
    rtsp_gate* g = &g_gates[gate_key(sa)];
    if (ctx->gate == g)
        return 1;
    leave_locked(ctx, false);
    const uint64_t ticket = ++g_ticket;
    g->queue.push_back(ticket);
    for (;;) {
        const int running = rtsp_flag_get(&ctx->running) != 0;
        if (running && g->queue.front() == ticket && g->opening < RTSP_GATE_OPENINGS) {
            g->queue.pop_front();
            g->opening++;
            ctx->gate = g;
            ctx->open_at = start_base(g, ctx->open_at);
            // The next in line may fit too.
            g_cv.notify_all();
            return 1;
        }
        const int32_t left = (int32_t)(start_base(g, ctx->open_at) + ctx->start_timeout_ms - sys_os_get_ms());
        if (!running || left <= 0) {
            *timed_out = running;
            g->queue.erase(std::find(g->queue.begin(), g->queue.end(), ticket));
            forget_if_idle(g);
            g_cv.notify_all();
            return 0;
        }
        g_cv.wait_for(lk, std::chrono::milliseconds(left));
    }
}

void rtsp_gate_leave(rtsp_client_ctx* ctx)
{
    if (ctx == NULL || ctx->gate == NULL)
        return;
    std::lock_guard<std::mutex> lk(g_mutex);
    leave_locked(ctx, false);
}

void rtsp_gate_answered(rtsp_client_ctx* ctx)
{
    if (ctx == NULL || ctx->gate == NULL)
        return;
    std::lock_guard<std::mutex> lk(g_mutex);
    leave_locked(ctx, true);
}

void rtsp_gate_wake()
{
    // Under the lock: a waiter between its look at the running flag and its wait still sees it.
    std::lock_guard<std::mutex> lk(g_mutex);
    g_cv.notify_all();
}

void rtsp_gate_counts(const struct sockaddr* sa, int* opening, int* waiting)
{
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = g_gates.find(gate_key(sa));
    *opening = it == g_gates.end() ? 0 : it->second.opening;
    *waiting = it == g_gates.end() ? 0 : (int)it->second.queue.size();
}
