#include "plat_sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <stdint.h>
#include <vector>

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

// The threads their owners do not join (they end on the owner's flag) are joined here, each as
// it ends, so none is left unjoined; plat_threads_end waits for the last at shutdown.
struct Reaper {
    std::mutex m;
    std::condition_variable cv;         // a thread ended, or the reaper is to stop
    std::condition_variable idle;       // live went to 0
    std::vector<pthread_t> ended;       // room for every live one, made when it started
    uint32_t live = 0;                  // started and not yet joined
    uint32_t gen = 0;                   // a reaper runs while this is its own
    bool running = false;
    pthread_t thread;
};

// Never freed: a thread may end while the process's static objects are being destroyed.
Reaper& reaper()
{
    static Reaper* r = new Reaper;
    return *r;
}

void* reap_main(void* arg)
{
    const uint32_t gen = (uint32_t)(uintptr_t)arg;
    Reaper& r = reaper();
    std::unique_lock<std::mutex> lk(r.m);
    for (;;) {
        r.cv.wait(lk, [&] { return r.gen != gen || !r.ended.empty(); });
        if (r.ended.empty())
            return nullptr;
        pthread_t t = r.ended.back();
        r.ended.pop_back();
        lk.unlock();
        pthread_join(t, nullptr);
        lk.lock();
        if (--r.live == 0)
            r.idle.notify_all();
    }
}

void* reaped_trampoline(void* p)
{
    thread_start s = *static_cast<thread_start*>(p);
    delete static_cast<thread_start*>(p);
    void* ret = s.fn(s.arg);
    Reaper& r = reaper();
    {
        std::lock_guard<std::mutex> lk(r.m);
        r.ended.push_back(pthread_self());
    }
    r.cv.notify_all();
    return ret;
}
}

struct plat_thread {
    pthread_t id;
};

plat_thread* plat_thread_start_joinable(plat_thread_fn fn, void* arg)
{
    plat_thread* t = new (std::nothrow) plat_thread;
    thread_start* s = t ? new (std::nothrow) thread_start{fn, arg} : nullptr;
    if (!s || pthread_create(&t->id, nullptr, thread_trampoline, s) != 0) {
        delete s;
        delete t;
        return nullptr;
    }
    return t;
}

void plat_thread_join(plat_thread* t)
{
    if (!t)
        return;
    pthread_join(t->id, nullptr);
    delete t;
}

uint32_t plat_thread_start(plat_thread_fn fn, void* arg)
{
    thread_start* s = new (std::nothrow) thread_start{fn, arg};
    if (!s)
        return 0;
    Reaper& r = reaper();
    {
        std::lock_guard<std::mutex> lk(r.m);
        try {
            r.ended.reserve(r.live + 1);
        } catch (const std::bad_alloc&) {
            delete s;
            return 0;
        }
        if (!r.running) {
            if (pthread_create(&r.thread, nullptr, reap_main, (void*)(uintptr_t)r.gen) != 0) {
                delete s;
                return 0;
            }
            r.running = true;
        }
        r.live++;
    }
    pthread_t t;
    if (pthread_create(&t, nullptr, reaped_trampoline, s) != 0) {
        delete s;
        std::lock_guard<std::mutex> lk(r.m);
        if (--r.live == 0)
            r.idle.notify_all();
        return 0;
    }
    uint32_t id = ++g_thread_ids;
    return id ? id : ++g_thread_ids; // 0 means failure to callers
}

bool plat_threads_end(int64_t timeout_ms)
{
    Reaper& r = reaper();
    std::unique_lock<std::mutex> lk(r.m);
    if (!r.idle.wait_for(lk, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                         [&r] { return r.live == 0; }))
        return false;       // the reaper stays for those still running
    if (!r.running)
        return true;
    r.running = false;
    r.gen++;
    pthread_t t = r.thread;
    lk.unlock();
    r.cv.notify_all();
    pthread_join(t, nullptr);
    return true;
}
