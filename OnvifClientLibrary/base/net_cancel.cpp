/*
 * Lets one thread end the network waits of another through an eventfd that is polled next to the
 * caller's descriptors. Each thread keeps its bound token in a thread-local pointer, which
 * net_poll reads, so callers pass no token along. Firing sets a flag and makes the eventfd
 * readable: the flag stops waits that have not begun, the eventfd wakes those under way.
 */
#include "net_cancel.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "sys_log.h"

// The eventfd is written once and never read: it stays readable, so every poll that watches
// it returns at once from then on.
struct NET_CANCEL
{
    int fd;
    std::atomic<int> fired;
};

static thread_local NET_CANCEL* t_bound = NULL;

NET_CANCEL* net_cancel_new(void)
{
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, eventfd failed, errno %d\r\n", "net_cancel_new", errno);
        return NULL;
    }
    NET_CANCEL* c = (NET_CANCEL*)calloc(1, sizeof(NET_CANCEL));
    if (!c) {
        close(fd);
        return NULL;
    }
    c->fd = fd;
    c->fired.store(0);
    return c;
}

void net_cancel_free(NET_CANCEL* c)
{
    if (!c)
        return;
    close(c->fd);
    free(c);
}

void net_cancel_fire(NET_CANCEL* c)
{
    // The exchange lets just the first call through to the write.
    if (!c || c->fired.exchange(1))
        return;
    uint64_t one = 1;
    if (write(c->fd, &one, sizeof(one)) != (ssize_t)sizeof(one))
        log_print_lv(LOG_LV_ERROR, "%s, eventfd write failed, errno %d\r\n", "net_cancel_fire", errno);
}

int net_cancel_fired(const NET_CANCEL* c)
{
    return c && c->fired.load() ? 1 : 0;
}

void net_cancel_bind(NET_CANCEL* c)
{
    t_bound = c;
}

int net_cancel_current_fired(void)
{
    return net_cancel_fired(t_bound);
}

int net_poll(struct pollfd* fds, int n, int timeout_ms)
{
    NET_CANCEL* c = t_bound;
    if (!c)
        return poll(fds, (nfds_t)n, timeout_ms);
    if (n < 0 || n > NET_CANCEL_MAX_FDS) {
        errno = EINVAL;
        return -1;
    }
    // Tested before polling, so a fired token wins even when a descriptor is ready.
    if (c->fired.load()) {
        errno = ECANCELED;
        return -1;
    }
    // A copy, because the caller's array has no room for the token's entry.
    struct pollfd all[NET_CANCEL_MAX_FDS + 1];
    for (int i = 0; i < n; i++)
        all[i] = fds[i];
    all[n].fd = c->fd;
    all[n].events = POLLIN;
    all[n].revents = 0;
    int r = poll(all, (nfds_t)(n + 1), timeout_ms);
    if (r < 0)
        return r;
    if (all[n].revents) {
        errno = ECANCELED;
        return -1;
    }
    for (int i = 0; i < n; i++)
        fds[i].revents = all[i].revents;
    // The token's entry had no events here, so r counts the caller's descriptors alone.
    return r;
}
