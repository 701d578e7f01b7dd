#include "P2PManager.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include <QMetaObject>
#include <QObject>

#include <rtc/global.hpp>

#include "P2PClientSupervisor.h"
#include "P2PRtcPeer.h"
#include "P2PThreads.h"
#include "sys_log.h"

namespace {

struct StopThread
{
    std::thread thread;
    bool done = false;          // under the tracker's mutex: the stop is over
};

// Stops under way, and their threads until they are joined. Never freed, so no thread handle is
// destroyed with the process's static objects.
struct StopTracker
{
    std::mutex mutex;
    std::condition_variable cv;         // a stop is over
    std::list<StopThread> threads;
};

StopTracker& stops()
{
    static StopTracker* t = new StopTracker;
    return *t;
}

struct SyncHook
{
    std::mutex mutex;
    QObject* context = nullptr;
    std::function<void()> fn;
};

SyncHook& syncHook()
{
    static SyncHook* h = new SyncHook;
    return *h;
}

P2PPeerMap* g_peerMap = nullptr;

} // namespace

void P2PManager::startPeerAsync(P2PPeerEntry& entry)
{
    if (!entry.peer)
        return;
    P2PClientSupervisor* sup = entry.peer->supervisor();
    if (!sup)
        return;
    sup->start();
    sup->resetBackoff();
    std::shared_ptr<P2PRtcPeer> peer = entry.peer;
    sup->post([peer] { peer->start(); });
}

void P2PManager::stopPeer(P2PPeerEntry& entry)
{
    if (!entry.peer)
        return;
    std::shared_ptr<P2PRtcPeer> peer = std::move(entry.peer);
    entry.peer.reset();
    // A start still queued would only bring the link up again.
    if (P2PClientSupervisor* sup = peer->supervisor())
        sup->clearTasks();

    auto stopOne = [](std::shared_ptr<P2PRtcPeer>& p) {
        try {
            p->stop();
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[P2P] stopping a peer failed: %s\n", e.what());
        } catch (...) {
            log_print_lv(LOG_LV_ERROR, "[P2P] stopping a peer failed\n");
        }
        // The peer goes with its last reference, here rather than on the caller's thread.
        p.reset();
    };

    StopTracker& t = stops();
    std::unique_lock<std::mutex> lock(t.mutex);
    // A finished stop has let go of the mutex for good: its join is immediate.
    for (auto it = t.threads.begin(); it != t.threads.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = t.threads.erase(it);
    }
    t.threads.emplace_back();
    StopThread* slot = &t.threads.back();
    try {
        slot->thread = std::thread([peer, stopOne, slot]() mutable {
            stopOne(peer);
            StopTracker& st = stops();
            std::lock_guard<std::mutex> l(st.mutex);
            slot->done = true;
            st.cv.notify_all();
        });
    } catch (const std::system_error&) {
        t.threads.pop_back();
        lock.unlock();
        log_print_lv(LOG_LV_ERROR, "[P2P] no thread to stop a peer; stopping it here\n");
        stopOne(peer);
        return;
    }
}

bool P2PManager::waitForStops(int ms)
{
    StopTracker& t = stops();
    std::unique_lock<std::mutex> lock(t.mutex);
    return t.cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&t] {
        return std::none_of(t.threads.begin(), t.threads.end(), [](const StopThread& s) { return !s.done; });
    });
}

bool P2PManager::endLibrary(int ms)
{
    StopTracker& t = stops();
    std::list<StopThread> threads;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        threads.swap(t.threads);
    }
    // Every wait inside a stop ends with the peer's own flags, so each join is short.
    for (StopThread& s : threads)
        s.thread.join();
    // And those of the peers' threads that ended themselves.
    p2pJoinHandedOver();
    // Ready once the last PeerConnection and channel are gone and usrsctp's threads and queued
    // sends with them; a channel still held somewhere keeps it from ending.
    std::shared_future<void> ended = rtc::Cleanup();
    if (ended.wait_for(std::chrono::milliseconds(ms < 0 ? 0 : ms)) != std::future_status::ready) {
        log_print_lv(LOG_LV_WARN, "[P2P] the WebRTC library did not end within %d ms\n", ms);
        return false;
    }
    return true;
}

P2PPeerMap* P2PManager::peerMap()
{
    return g_peerMap;
}

void P2PManager::setPeerMap(P2PPeerMap* map)
{
    g_peerMap = map;
}

void P2PManager::requestDeviceSync()
{
    SyncHook& h = syncHook();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Queued: the window and its map belong to the GUI thread. The window clears the hook under
    // this lock before it goes, and Qt drops calls still queued for a deleted context.
    if (h.context && h.fn)
        QMetaObject::invokeMethod(h.context, h.fn, Qt::QueuedConnection);
}

void P2PManager::setDeviceSyncHook(QObject* context, std::function<void()> fn)
{
    SyncHook& h = syncHook();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.context = context;
    h.fn = context ? std::move(fn) : std::function<void()>();
}
