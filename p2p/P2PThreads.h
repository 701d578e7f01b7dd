#pragma once
// The peer's threads end with a join. The last reference to a peer may be dropped on one of its
// own threads, and a thread cannot join itself: that one is handed over and joined elsewhere.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Joins t, or, called on t itself, hands it over to be joined as soon as it has ended.
void p2pJoinOrHandOver(std::thread& t);
// Shutdown: joins every thread handed over so far, and those waiting for room to be.
void p2pJoinHandedOver();
// How many hand-overs wait for room in the ring now.
size_t p2pHandOversWaiting();

// A loop on a thread of its own that a stop wakes at once and joins: the heartbeat and the
// link's figures both pause between rounds and must end without waiting the pause out.
class P2PLoopThread
{
public:
    P2PLoopThread() = default;
    ~P2PLoopThread() { stop(); }
    P2PLoopThread(const P2PLoopThread&) = delete;
    P2PLoopThread& operator=(const P2PLoopThread&) = delete;

    // Starts body unless a loop runs already (false then).
    bool startIfIdle(std::function<void()> body)
    {
        std::lock_guard<std::mutex> lk(startStopMutex_);
        if (running_.exchange(true))
            return false;
        p2pJoinOrHandOver(thread_);
        thread_ = std::thread(std::move(body));
        return true;
    }
    // Ends a loop that runs, then starts body.
    void restart(std::function<void()> body)
    {
        std::lock_guard<std::mutex> lk(startStopMutex_);
        stopLocked();
        running_ = true;
        thread_ = std::thread(std::move(body));
    }
    // Ends the loop; on its own thread it is handed over.
    void stop()
    {
        std::lock_guard<std::mutex> lk(startStopMutex_);
        stopLocked();
    }
    bool running() const { return running_.load(); }
    // The loop's own way out, when it decides to end by itself.
    void endByItself() { running_ = false; }
    // The pause between rounds: up to ms, cut short by a stop or once done() holds.
    template <class Done>
    void pause(int ms, Done done)
    {
        std::unique_lock<std::mutex> lk(waitMutex_);
        cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !running_.load() || done(); });
    }

private:
    void stopLocked()
    {
        running_ = false;
        {
            // Taken so that a loop between its check and its wait cannot miss the wake-up.
            std::lock_guard<std::mutex> wl(waitMutex_);
        }
        cv_.notify_all();
        p2pJoinOrHandOver(thread_);
    }

    std::mutex startStopMutex_;
    std::thread thread_;                  // startStopMutex_
    std::atomic<bool> running_{false};
    std::mutex waitMutex_;
    std::condition_variable cv_;
};
