#include "P2PManager.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QMetaObject>
#include <QObject>

#include "P2PClientSupervisor.h"
#include "P2PRtcPeer.h"
#include "sys_log.h"

namespace {

// Stops still under way. Never freed: a stop that outlives the wait at shutdown may still end
// while the process's static objects are being destroyed.
struct StopTracker
{
    std::mutex mutex;
    std::condition_variable cv;
    int pending = 0;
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

    StopTracker& t = stops();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        t.pending++;
    }
    std::thread([peer]() mutable {
        try {
            peer->stop();
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[P2P] stopping a peer failed: %s\n", e.what());
        } catch (...) {
            log_print_lv(LOG_LV_ERROR, "[P2P] stopping a peer failed\n");
        }
        // The peer goes with its last reference, here rather than on the caller's thread.
        peer.reset();
        StopTracker& st = stops();
        std::lock_guard<std::mutex> lock(st.mutex);
        st.pending--;
        st.cv.notify_all();
    }).detach();
}

bool P2PManager::waitForStops(int ms)
{
    StopTracker& t = stops();
    std::unique_lock<std::mutex> lock(t.mutex);
    return t.cv.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&t] { return t.pending == 0; });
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
