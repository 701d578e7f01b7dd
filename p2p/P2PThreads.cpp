#include "P2PThreads.h"

#include <array>
#include <system_error>

#include "sys_log.h"

namespace {

// Threads handed over wait here until the reaper joins them. A fixed ring: a hand-over never
// allocates, so it cannot fail and leave its thread unjoined. A thread that hands itself over is
// about to return, so a full ring frees a slot soon.
constexpr size_t kHandOverSlots = 64;

// Joins the threads handed over, one after another, each once it has ended. It runs from the
// first hand-over until the library ends; a later hand-over starts another.
struct Reaper
{
    std::mutex mutex;
    std::condition_variable work;         // a thread was handed over, or the reaper is to stop
    std::condition_variable room;         // a slot came free
    std::array<std::thread, kHandOverSlots> slot;
    size_t head = 0;                      // the oldest handed over
    size_t count = 0;                     // handed over, not yet taken for a join
    size_t waiting = 0;                   // hand-overs waiting for a slot
    std::thread thread;
    uint32_t gen = 0;                     // a reaper runs while this is its own
};

// Never freed: a hand-over may come while the process's static objects are being destroyed.
Reaper& reaper()
{
    static Reaper* r = new Reaper;
    return *r;
}

// The oldest handed over, its slot freed. Under r.mutex, with r.count > 0.
std::thread takeOldest(Reaper& r)
{
    std::thread t = std::move(r.slot[r.head]);
    r.head = (r.head + 1) % kHandOverSlots;
    r.count--;
    r.room.notify_all();
    return t;
}

// Joins what is handed over while r.gen is gen; once it is not, what is left and what still
// waits for a slot, then returns.
void reapLoop(uint32_t gen)
{
    Reaper& r = reaper();
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        r.work.wait(lock, [&r, gen] { return r.count > 0 || (r.gen != gen && r.waiting == 0); });
        if (r.count == 0)
            return;
        std::thread t = takeOldest(r);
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
        std::unique_lock<std::mutex> lock(r.mutex);
        if (!r.thread.joinable()) {
            try {
                r.thread = std::thread(reapLoop, r.gen);
            } catch (const std::system_error&) {
                // Kept all the same: the library's end joins what no reaper took.
                log_print_lv(LOG_LV_ERROR, "[P2P] no thread to join ended threads\n");
            }
        }
        r.waiting++;
        r.room.wait(lock, [&r] { return r.count < kHandOverSlots; });
        r.waiting--;
        r.slot[(r.head + r.count) % kHandOverSlots] = std::move(t);
        r.count++;
    }
    r.work.notify_all();
}

size_t p2pHandOversWaiting()
{
    Reaper& r = reaper();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.waiting;
}

void p2pJoinHandedOver()
{
    Reaper& r = reaper();
    std::thread t;
    uint32_t gen;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        gen = r.gen++;      // the running reaper ends once nothing is left to take or to come
        t = std::move(r.thread);
    }
    r.work.notify_all();
    if (t.joinable())
        t.join();
    // Those no reaper took (none could be started): joined here the same way.
    reapLoop(gen);
}
