#include "plat_sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>

struct plat_mutex {
    std::recursive_mutex m;
};

struct plat_event {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
};

plat_mutex* plat_mutex_create()
{
    return new (std::nothrow) plat_mutex;
}

void plat_mutex_lock(plat_mutex* m)
{
    m->m.lock();
}

void plat_mutex_unlock(plat_mutex* m)
{
    m->m.unlock();
}

void plat_mutex_destroy(plat_mutex* m)
{
    delete m;
}

plat_event* plat_event_create()
{
    return new (std::nothrow) plat_event;
}

int plat_event_wait(plat_event* e, int64_t timeout_ms)
{
    std::unique_lock<std::mutex> lk(e->m);
    if (timeout_ms < 0) {
        e->cv.wait(lk, [e] { return e->signalled; });
    } else if (!e->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [e] { return e->signalled; })) {
        return 0;
    }
    e->signalled = false;
    return 1;
}

void plat_event_signal(plat_event* e)
{
    {
        std::lock_guard<std::mutex> lk(e->m);
        e->signalled = true;
    }
    e->cv.notify_one();
}

void plat_event_destroy(plat_event* e)
{
    delete e;
}

namespace {
struct thread_start {
    plat_thread_fn fn;
    void* arg;
};

void* thread_trampoline(void* p)
{
    thread_start s = *static_cast<thread_start*>(p);
    delete static_cast<thread_start*>(p);
    return s.fn(s.arg);
}

std::atomic<uint32_t> g_thread_ids{0};
}

uint32_t plat_thread_start(plat_thread_fn fn, void* arg)
{
    thread_start* s = new (std::nothrow) thread_start{fn, arg};
    if (!s)
        return 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, thread_trampoline, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete s;
        return 0;
    }
    uint32_t id = ++g_thread_ids;
    return id ? id : ++g_thread_ids; // 0 means failure to callers
}
