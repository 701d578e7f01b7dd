#pragma once
// The watchdog of one P2P peer: one thread that runs the tasks posted to it in order and, after
// every idle second, checks the peer's link and restarts it within a growing back-off.
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class P2PRtcPeer;

#define P2P_SUP_IDLE_MS 1000              // a health check after this long without a task
#define P2P_SUP_BACKOFF_INITIAL_MS 1000   // spacing after construction and after Connected
#define P2P_SUP_BACKOFF_FIRST_MS 2000     // spacing after the first restart from a short back-off
#define P2P_SUP_BACKOFF_MAX_MS 15000
#define P2P_SUP_ANSWER_DEADLINE_MS 5000   // send the answer without waiting for gathering to end
#define P2P_SUP_ANSWER_TIMEOUT_MS 20000   // an answer that led to no ICE connection is given up

// The minimum spacing of restarts, with the fast-restart request that skips it once. Times are
// passed in, so a test drives it with a scripted clock.
class P2PRestartBackoff
{
public:
    using Clock = std::chrono::steady_clock;

    explicit P2PRestartBackoff(Clock::time_point now);

    // The link reached Connected (or was started anew): spacing back to 1 s from now.
    void reset(Clock::time_point now);
    // The link went down: the next decision restarts at once.
    void requestFast(Clock::time_point now);
    // A restart is needed at now: true when it may run (the caller then calls finish), false
    // when the back-off forbids it or another decision is under way.
    bool begin(Clock::time_point now);
    // The restart that begin allowed has ended at now: the spacing grows.
    void finish(Clock::time_point now);

    int backoffMs() const;
    bool fastRequested() const { return m_fast.load(); }
    bool busy() const { return m_busy.load(); }

private:
    mutable std::mutex m_mutex;
    int m_backoffMs = P2P_SUP_BACKOFF_INITIAL_MS;
    Clock::time_point m_lastRestart;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_fast{false};
};

// What one health check reads of the peer. Ages are milliseconds, -1 when the time is not set.
struct P2PHealthInput
{
    bool peerRunning = false;
    bool verifyCodeError = false;
    uint32_t iceState = 0;            // rtc::PeerConnection::IceState
    bool channelOpen = false;         // the peer's open flag of "onvifch"
    bool boundChannelOpen = false;    // a bound "onvifch" exists and reports open
    bool hasPeerConnection = false;
    bool sessionActive = false;
    bool offerReceived = false;
    bool hadConnection = false;
    bool answerSent = false;
    bool answerInFlight = false;
    int64_t localDescriptionAgeMs = -1;
    int64_t answerAgeMs = -1;
};

enum P2PHealthReason : unsigned {
    P2P_HEALTH_ICE_DOWN = 1u << 0,        // ICE Failed or Closed
    P2P_HEALTH_CHANNEL_LOST = 1u << 1,    // open flag set, channel gone or closed
    P2P_HEALTH_NO_PC = 1u << 2,           // no PeerConnection and no session working on one
    P2P_HEALTH_NO_OFFER = 1u << 3,        // no offer applied and no session fetching one
    P2P_HEALTH_ANSWER_TIMEOUT = 1u << 4,  // answer accepted 20 s ago, ICE never connected
};

struct P2PHealthVerdict
{
    unsigned reasons = 0;       // P2PHealthReason bits
    bool sendAnswer = false;    // the answer waited 5 s for gathering: send it now
    bool restart() const { return reasons != 0; }
};

// The decision of one health check; checked == false when the peer is not to be looked at
// (not running, or its verification code was refused).
P2PHealthVerdict p2pHealthCheck(const P2PHealthInput& in, bool* checked = nullptr);

class P2PClientSupervisor
{
public:
    explicit P2PClientSupervisor(P2PRtcPeer* peer);
    ~P2PClientSupervisor();

    P2PClientSupervisor(const P2PClientSupervisor&) = delete;
    P2PClientSupervisor& operator=(const P2PClientSupervisor&) = delete;

    void start();
    // Drops the queued tasks, ends the thread and joins it; called on the supervisor thread
    // itself, it hands the thread over to be joined once it has ended (p2pJoinOrHandOver).
    // Callable from several threads at once (a refused code stops the peer on the supervisor's
    // own thread while the window stops it too): one of them takes the thread.
    void stop();
    void post(std::function<void()> task);
    void clearTasks();
    void resetBackoff();
    void requestFastRestart();

    bool isRunning() const { return m_running.load(); }
    int backoffMs() const { return m_backoff.backoffMs(); }

private:
    void run();
    void healthCheck();
    void restartDecision();
    P2PHealthInput readPeer();

    P2PRtcPeer* m_peer;
    std::mutex m_threadMutex;
    std::thread m_thread;                        // m_threadMutex
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_running{false};
    P2PRestartBackoff m_backoff;
    std::deque<std::function<void()>> m_tasks;
    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
};
