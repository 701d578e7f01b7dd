#include "P2PThreads.h"

#include <deque>
#include <exception>

#include "sys_log.h"

namespace {

// Joins the threads handed over, one after another, each once it has ended. It runs from the
// first hand-over until the library ends; a later hand-over starts it again.
struct Reaper
{
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::thread> ended;      // handed over, not yet joined
    std::thread thread;
    bool stop = false;
};

// Never freed: a hand-over may come while the process's static objects are being destroyed.
Reaper& reaper()
{
    static Reaper* r = new Reaper;
    return *r;
}

void reapLoop()
{
    Reaper& r = reaper();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        r.cv.wait(lock, [&r] { return r.stop || !r.ended.empty(); });
        if (r.ended.empty())
            return;
        std::thread t = std::move(r.ended.front());
        r.ended.pop_front();
        lock.unlock();
        t.join();
        lock.lock();
    }
}

} // namespace

void p2pJoinOrHandOver(std::thread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() != std::this_thread::get_id()) {
        t.join();
        return;
    }
    Reaper& r = reaper();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        try {
            r.ended.push_back(std::move(t));
            if (!r.thread.joinable()) {
                r.stop = false;
                r.thread = std::thread(reapLoop);
            }
        } catch (const std::exception&) {
            // Without a reaper the ones handed over wait for the library's end; one that could
            // not even be kept (no memory) is left to end by itself.
            log_print_lv(LOG_LV_ERROR, "[P2P] no thread to join ended threads\n");
            if (t.joinable())
                t.detach();
        }
    }
    r.cv.notify_one();
}

void p2pJoinHandedOver()
{
    Reaper& r = reaper();
    std::thread t;
    std::deque<std::thread> left;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.stop = true;
        t = std::move(r.thread);
    }
    r.cv.notify_all();
    if (t.joinable())
        t.join();
    {
        // Those no reaper took.
        std::lock_guard<std::mutex> lock(r.mutex);
        left.swap(r.ended);
    }
    for (std::thread& e : left)
        e.join();
}
