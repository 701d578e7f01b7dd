/*
 * Turns a host name into an ordered address list with c-ares, remembers which address of a host
 * answered last, and races TCP connects over a list. Waits go through net_poll against a monotonic
 * deadline, so the calling thread's cancel token cuts them short. net_resolve fills the list,
 * net_winner_first may reorder it, net_connect_any tries it in order and reports the index that
 * won, and that address can be handed to net_winner_keep. The table of remembered addresses is the
 * state threads share, and a mutex guards it.
 */
#include "net_resolve.h"

#include <ares.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <strings.h>

#include "net_cancel.h"
#include "net_util.h"
#include "sys_log.h"

static_assert(NET_RESOLVE_MAX <= NET_CANCEL_MAX_FDS, "every attempt fits one net_poll");
static_assert(ARES_GETSOCK_MAXNUM <= NET_CANCEL_MAX_FDS, "every resolver socket fits one net_poll");

static int64_t mono_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int ms_left(int64_t deadline)
{
    int64_t left = deadline - mono_ms();
    // A passed deadline becomes 0, because poll would take a negative time-out as waiting without
    // end.
    return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : (int)left;
}

static socklen_t addr_len(int family)
{
    return family == AF_INET ? (socklen_t)sizeof(struct sockaddr_in)
                             : family == AF_INET6 ? (socklen_t)sizeof(struct sockaddr_in6) : 0;
}

static int same_addr(const struct sockaddr_storage* a, const struct sockaddr* b)
{
    // The family is compared first, so the length taken from b holds for a too. The port bytes are
    // part of the comparison.
    return a->ss_family == b->sa_family && memcmp(a, b, addr_len(b->sa_family)) == 0;
}

// ---- resolving ----

// An address literal, IPv6 scope included, without asking anybody: 1 when host is one.
static int literal(const char* host, int proto, struct sockaddr_storage* out)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = proto == NET_PROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    struct addrinfo* res = NULL;
    if (getaddrinfo(host, NULL, &hints, &res) != 0)
        return 0;
    // Accepts just the two families addr_len knows, and nothing larger than the caller's slot.
    int ok = res && addr_len(res->ai_family) && res->ai_addrlen <= sizeof(*out);
    if (ok) {
        memset(out, 0, sizeof(*out));
        memcpy(out, res->ai_addr, res->ai_addrlen);
    }
    freeaddrinfo(res);
    return ok;
}

// Carries the outcome from the c-ares callback back to net_resolve. It lives on that function's
// stack, so the channel has to be destroyed before the function returns.
struct lookup
{
    int done;
    int status;
    struct ares_addrinfo* res;
};

// c-ares calls this once per look-up and hands over res, which net_resolve frees.
static void lookup_done(void* arg, int status, int timeouts, struct ares_addrinfo* res)
{
    (void)timeouts;
    struct lookup* l = (struct lookup*)arg;
    l->done = 1;
    l->status = status;
    l->res = res;
}

// Runs the channel until the look-up is done; 0 when the deadline or the token ended it first.
static int run_channel(ares_channel ch, struct lookup* l, int64_t deadline)
{
    // The callback may already have run inside ares_getaddrinfo; then the loop is skipped and the
    // result is 1.
    while (!l->done) {
        int left = ms_left(deadline);
        if (left <= 0)
            return 0;
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        // bits tells for each slot whether c-ares wants to read or write. Slots without interest
        // are left out, so pfd is packed and n may be smaller than the slot count.
        int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
        struct pollfd pfd[ARES_GETSOCK_MAXNUM];
        int n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++) {
            short ev = 0;
            if (ARES_GETSOCK_READABLE(bits, i))
                ev |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i))
                ev |= POLLOUT;
            if (!ev)
                continue;
            pfd[n].fd = socks[i];
            pfd[n].events = ev;
            pfd[n].revents = 0;
            n++;
        }
        // Upper bound for ares_timeout, which returns the channel's own next time-out when that is
        // sooner. With 2500 ms left this is 2 s and 500000 us.
        struct timeval most = {left / 1000, (left % 1000) * 1000};
        struct timeval tv;
        struct timeval* next = ares_timeout(ch, &most, &tv);
        // Rounded up to whole milliseconds, so the poll does not return just before the time-out
        // is due: 1200 us becomes 2 ms.
        int wait = (int)(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
        int r = net_poll(pfd, n, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return 0;   // the token fired
        }
        if (r == 0) {
            ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);   // retries and time-outs
            continue;
        }
        for (int i = 0; i < n && !l->done; i++) {
            if (!pfd[i].revents)
                continue;
            // An error or hang-up is passed on as readable, so c-ares reads the socket and finds
            // the failure itself.
            ares_socket_t rd = pfd[i].revents & (POLLIN | POLLERR | POLLHUP) ? pfd[i].fd : ARES_SOCKET_BAD;
            ares_socket_t wr = pfd[i].revents & POLLOUT ? pfd[i].fd : ARES_SOCKET_BAD;
            ares_process_fd(ch, rd, wr);
        }
    }
    return 1;
}

// Copies nodes into out, the two families taking turns from the family of the first.
static int interleave(const struct ares_addrinfo_node* nodes, int port, struct sockaddr_storage* out, int max)
{
    // Two cursors walk the same list, each stopping at nodes of its own family. Nodes A6 B6 C4 D6
    // come out as A6 C4 B6 D6: once IPv4 runs dry, its turns pass without output and IPv6 goes on.
    const struct ares_addrinfo_node* at[2] = {nodes, nodes};
    const int fam[2] = {nodes ? nodes->ai_family : AF_INET, nodes && nodes->ai_family == AF_INET6 ? AF_INET : AF_INET6};
    int n = 0;
    for (int turn = 0; n < max && (at[0] || at[1]); turn ^= 1) {
        const struct ares_addrinfo_node* a = at[turn];
        while (a && (a->ai_family != fam[turn] || !addr_len(a->ai_family) || a->ai_addrlen > sizeof(*out)))
            a = a->ai_next;
        // The cursor moves on before the duplicate test, so the loop makes progress even when the
        // node is dropped. A dropped duplicate still uses up its family's turn.
        at[turn] = a ? a->ai_next : NULL;
        if (!a)
            continue;
        int seen = 0;
        for (int i = 0; i < n && !seen; i++)
            seen = same_addr(&out[i], a->ai_addr);
        if (seen)
            continue;
        memset(&out[n], 0, sizeof(out[n]));
        memcpy(&out[n], a->ai_addr, a->ai_addrlen);
        n++;
    }
    // Ports go in after the copying is finished. same_addr compares port bytes as well, so a port
    // set earlier would hide a duplicate from it.
    for (int i = 0; i < n; i++)
        set_sockaddr_port((struct sockaddr*)&out[i], (uint32_t)port);
    return n;
}

int net_resolve(const char* host, int port, int proto, struct sockaddr_storage* out, int max, int timeout_ms)
{
    if (!host || !host[0] || !out || max < 1 || port < 0 || port > 65535 ||
        (proto != NET_PROTO_TCP && proto != NET_PROTO_UDP))
        return -1;
    // A literal needs neither the resolver nor time, so it succeeds even with a fired token or a
    // time-out of 0.
    if (literal(host, proto, out)) {
        set_sockaddr_port((struct sockaddr*)out, (uint32_t)port);
        return 1;
    }
    if (net_cancel_current_fired())
        return -1;
    // A negative time-out counts as 0, so the look-up is given up unless it completes at once.
    const int64_t deadline = mono_ms() + (timeout_ms > 0 ? timeout_ms : 0);

    static std::once_flag once;
    static int lib_rc = ARES_SUCCESS;
    std::call_once(once, [] { lib_rc = ares_library_init(ARES_LIB_INIT_ALL); });
    // A channel per look-up: it reads the system's configuration as it is now, and no two
    // threads share one.
    ares_channel ch;
    int rc = lib_rc == ARES_SUCCESS ? ares_init(&ch) : lib_rc;
    if (rc != ARES_SUCCESS) {
        log_print_lv(LOG_LV_ERROR, "%s, resolver set-up failed: %s\r\n", "net_resolve", ares_strerror(rc));
        return -1;
    }
    struct ares_addrinfo_hints hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = proto == NET_PROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
    struct lookup l = {0, ARES_ENOTFOUND, NULL};
    ares_getaddrinfo(ch, host, NULL, &hints, lookup_done, &l);
    // Kept apart from l.done, because ares_destroy runs the callback for a pending query and that
    // sets done as well.
    int finished = run_channel(ch, &l, deadline);
    // Pending queries end here, their sockets with them; the callback hears EDESTRUCTION.
    ares_destroy(ch);

    int n = -1;
    if (!finished) {
        if (!net_cancel_current_fired())
            log_print_lv(LOG_LV_WARN, "%s, no answer for %s within %d ms\r\n", "net_resolve", host, timeout_ms);
    } else if (l.status == ARES_SUCCESS && l.res) {
        n = interleave(l.res->nodes, port, out, max);
    } else if (l.status == ARES_ENODATA) {
        n = 0;
    } else {
        log_print_lv(LOG_LV_INFO, "%s, %s: %s\r\n", "net_resolve", host, ares_strerror(l.status));
    }
    if (l.res)
        ares_freeaddrinfo(l.res);
    return n;
}

// ---- the address that answered ----

namespace {

// One remembered host. An entry counts while until lies in the future; after that it is ignored
// and may be reused, so no clean-up pass is needed.
struct Winner
{
    char host[NET_WINNER_HOST_LEN];
    struct sockaddr_storage addr;
    int64_t until;                      // monotonic ms; 0 = free
};

std::mutex s_winner_mu;
// Static storage starts zeroed, so the entries begin free. Read and written with s_winner_mu held.
Winner s_winners[NET_WINNER_MAX];

// The same host address, whatever the ports.
int same_host_addr(const struct sockaddr_storage* a, const struct sockaddr_storage* b)
{
    if (a->ss_family != b->ss_family)
        return 0;
    if (a->ss_family == AF_INET)
        return ((const struct sockaddr_in*)a)->sin_addr.s_addr == ((const struct sockaddr_in*)b)->sin_addr.s_addr;
    if (a->ss_family == AF_INET6) {
        const struct sockaddr_in6* x = (const struct sockaddr_in6*)a;
        const struct sockaddr_in6* y = (const struct sockaddr_in6*)b;
        // The scope belongs to the address: the same fe80:: address on two interfaces can be two
        // different hosts.
        return memcmp(&x->sin6_addr, &y->sin6_addr, sizeof(x->sin6_addr)) == 0 && x->sin6_scope_id == y->sin6_scope_id;
    }
    return 0;
}

// The caller holds s_winner_mu, and the returned pointer may be used no longer than the lock is
// held.
Winner* winner_locked(const char* host, int64_t now)
{
    for (Winner& w : s_winners) {
        if (w.until > now && strcasecmp(w.host, host) == 0)
            return &w;
    }
    return nullptr;
}

} // namespace

int net_winner_first(const char* host, struct sockaddr_storage* addrs, int n)
{
    if (!host || !addrs || n < 2)
        return 0;
    // Copied out under the lock, so the search through addrs runs without it.
    struct sockaddr_storage won;
    {
        std::lock_guard<std::mutex> lock(s_winner_mu);
        const Winner* w = winner_locked(host, mono_ms());
        if (!w)
            return 0;
        won = w->addr;
    }
    for (int i = 0; i < n; i++) {
        if (!same_host_addr(&addrs[i], &won))
            continue;
        struct sockaddr_storage a = addrs[i];
        // Shifts the i entries before the match down by one. With i = 2, A B C becomes A A B, and
        // storing the saved C in front gives C A B. With i = 0 nothing moves.
        memmove(&addrs[1], &addrs[0], sizeof(addrs[0]) * (size_t)i);
        addrs[0] = a;
        return 1;
    }
    return 0;
}

void net_winner_keep(const char* host, const struct sockaddr_storage* won)
{
    // The name must fit together with its terminator, as a shortened one could match another host.
    if (!host || strlen(host) >= NET_WINNER_HOST_LEN)
        return;
    const int64_t now = mono_ms();
    std::lock_guard<std::mutex> lock(s_winner_mu);
    Winner* w = winner_locked(host, now);
    if (!won) {
        if (w)
            memset(w, 0, sizeof(*w));
        return;
    }
    if (!w) {
        // A free or lapsed entry, else the one that lapses first.
        w = &s_winners[0];
        for (Winner& c : s_winners) {
            if (c.until <= now) {
                w = &c;
                break;
            }
            if (c.until < w->until)
                w = &c;
        }
    }
    // Clearing the entry also supplies the terminator that the copy of the name leaves out.
    memset(w, 0, sizeof(*w));
    memcpy(w->host, host, strlen(host));
    w->addr = *won;
    w->until = now + NET_WINNER_KEEP_MS;
}

void net_winner_clear(void)
{
    std::lock_guard<std::mutex> lock(s_winner_mu);
    memset(s_winners, 0, sizeof(s_winners));
}

// ---- connecting ----

// Starts a non-blocking connect: 1 connected already, 0 under way, -1 failed at once.
static int start_attempt(const struct sockaddr_storage* a, SOCKET* fd)
{
    socklen_t len = addr_len(a->ss_family);
    *fd = INVALID_SOCKET_FD;
    if (!len)
        return -1;
    // Non-blocking from the start, so connect reports EINPROGRESS and net_connect_any does the
    // waiting.
    SOCKET s = socket(a->ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (s < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, socket failed\n", "net_connect_any");
        return -1;
    }
    if (connect(s, (const struct sockaddr*)a, len) == 0) {
        *fd = s;
        return 1;
    }
    if (errno != EINPROGRESS) {
        close(s);
        return -1;
    }
    *fd = s;
    return 0;
}

SOCKET net_connect_any(const struct sockaddr_storage* addrs, int n, int timeout_ms, int* which)
{
    if (which)
        *which = -1;
    if (!addrs || n < 1)
        return INVALID_SOCKET_FD;
    // The local arrays hold this many attempts; addresses beyond that are not tried.
    if (n > NET_RESOLVE_MAX)
        n = NET_RESOLVE_MAX;
    const int64_t deadline = mono_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    // fds and idx run in parallel. idx keeps the position in addrs, which the position in fds
    // stops matching once failed attempts are removed.
    SOCKET fds[NET_RESOLVE_MAX];
    int idx[NET_RESOLVE_MAX];
    int live = 0;
    int next = 0;
    int64_t next_at = 0;
    SOCKET won = INVALID_SOCKET_FD;
    int won_idx = -1;

    // Each round checks the token, starts an attempt if one is due, waits, then sorts out the
    // attempts that reported something.
    for (;;) {
        if (net_cancel_current_fired())
            break;
        // Due attempts start; one that fails at once hands over to the next at once.
        while (next < n && (live == 0 || mono_ms() >= next_at)) {
            SOCKET s;
            int rc = start_attempt(&addrs[next], &s);
            int i = next++;
            if (rc == 1) {
                won = s;
                won_idx = i;
                goto done;
            }
            if (rc == 0) {
                fds[live] = s;
                idx[live] = i;
                live++;
                // The delay runs from this start: with an attempt at 0 ms, the next is due at 250
                // ms, or sooner if no attempt is left under way.
                next_at = mono_ms() + NET_CONNECT_STAGGER_MS;
                break;
            }
        }
        int left = ms_left(deadline);
        // No live attempt at this point means the addresses are used up, since the loop above goes
        // on while none is live.
        if (live == 0 || left <= 0)
            break;
        // Sleeps until the deadline or the next start, whichever is sooner: with 1000 ms left and
        // a start due in 180 ms, it waits 180 ms.
        int wait = left;
        if (next < n) {
            int64_t to_next = next_at - mono_ms();
            if (to_next < wait)
                wait = to_next > 0 ? (int)to_next : 0;
        }
        struct pollfd pfd[NET_RESOLVE_MAX];
        for (int i = 0; i < live; i++) {
            pfd[i].fd = fds[i];
            pfd[i].events = POLLOUT;
            pfd[i].revents = 0;
        }
        int r = net_poll(pfd, live, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Packs the surviving attempts to the front in place. kept never passes i, so no unread
        // entry is overwritten.
        int kept = 0;
        for (int i = 0; i < live; i++) {
            // Once there is a winner, other ready sockets stay in the list and are closed at the
            // end.
            if (pfd[i].revents && won < 0) {
                int err = 0;
                socklen_t elen = sizeof(err);
                // A failed connect wakes the poll too; SO_ERROR tells it from a finished one.
                if (getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0) {
                    won = fds[i];
                    won_idx = idx[i];
                    continue;
                }
                close(fds[i]);
                continue;
            }
            fds[kept] = fds[i];
            idx[kept] = idx[i];
            kept++;
        }
        live = kept;
        if (won >= 0)
            break;
    }
done:
    // The winner is not in fds by now, so this closes just the losers.
    for (int i = 0; i < live; i++)
        close(fds[i]);
    if (won >= 0) {
        int fl = fcntl(won, F_GETFL, 0);
        // Callers are promised a blocking socket, so a failure here gives up the connection and
        // leaves *which at -1.
        if (fl < 0 || fcntl(won, F_SETFL, fl & ~O_NONBLOCK) != 0) {
            close(won);
            return INVALID_SOCKET_FD;
        }
        if (which)
            *which = won_idx;
    }
    return won;
}
