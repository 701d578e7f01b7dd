#include "onvif_pull.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "onvif_api.h"
#include "sys_log.h"
#include "text_buf.h"

static std::mutex g_wait_mu;
static std::condition_variable g_wait_cv;
static ONVIF_WAIT_FN g_wait_fn;
static void* g_wait_user;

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

int onvif_pull_loop(ONVIF_DEVICE* dev, ONVIF_PULL_SINK sink, void* user)
{
    if (!dev)
        return 0;
    int pulls = 0;
    uint32_t backoff = 0;
    while (onvif_flag_get(&dev->pull_point)) {
        tev_PullMessages_RES res;
        memset(&res, 0, sizeof(res));
        if (onvif_api_PullMessages(dev, ONVIF_PULL_TIMEOUT_S, ONVIF_PULL_LIMIT, &res)) {
            if (backoff) {
                char host[ONVIF_XADDR_HOST_LEN];
                host_of(dev, host, sizeof(host));
                log_print_lv(LOG_LV_INFO, "%s, %s answers again\r\n", "onvif_pull_loop", host);
            }
            backoff = 0;
            pulls++;
            if (sink)
                sink(dev, res.NotificationMessage, user);
            else
                onvif_free_NotificationMessages(&res.NotificationMessage);
            continue;
        }
        onvif_free_NotificationMessages(&res.NotificationMessage);
        // Logged once per run of failures: an unplugged camera would fill the log otherwise.
        if (!backoff) {
            char host[ONVIF_XADDR_HOST_LEN];
            host_of(dev, host, sizeof(host));
            log_print_lv(LOG_LV_WARN, "%s, PullMessages to %s failed, %s; retrying\r\n", "onvif_pull_loop", host,
                         onvif_GetErrString(dev));
        }
        backoff = onvif_backoff_next(backoff);
        onvif_worker_wait(backoff, pull_wanted, dev, NULL);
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
