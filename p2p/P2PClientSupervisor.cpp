/*
 * Runs a peer's watchdog thread, which executes posted tasks one at a time and checks the link
 * whenever the queue stays empty for the idle time. A check copies the peer's state into a plain
 * struct, lets a function without side effects judge it, then acts: it may send a waiting answer,
 * and it asks the back-off whether a restart may run now. Tasks, checks and the restarts they
 * decide on share this one thread, so a long task delays the next check. Start and stop exchange
 * the thread handle under one mutex, while the task queue has its own.
 */
#include "P2PClientSupervisor.h"

#include "P2PRtcPeer.h"
#include "P2PThreads.h"
#include "sys_log.h"

#include <rtc/rtc.hpp>

#include <algorithm>
#include <exception>
#include <memory>

using Clock = std::chrono::steady_clock;

// An unset time gives -1, which lies below every deadline it is compared with, so something that
// has not happened yet cannot time out.
static int64_t ageMs(Clock::time_point since, Clock::time_point now)
{
    if (since == Clock::time_point{})
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

P2PRestartBackoff::P2PRestartBackoff(Clock::time_point now) : m_lastRestart(now)
{
}

// A pending fast request survives this; only begin consumes it.
void P2PRestartBackoff::reset(Clock::time_point now)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_backoffMs = P2P_SUP_BACKOFF_INITIAL_MS;
    m_busy = false;
    m_lastRestart = now;
}

// The flag matters beyond the zeroed spacing: if a restart is running now, its finish sets the
// spacing to 2000 ms again, yet the flag still lets the next begin through.
void P2PRestartBackoff::requestFast(Clock::time_point now)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    m_fast = true;
    m_backoffMs = 0;
    m_lastRestart = now - std::chrono::seconds(1);
}

// The exchange claims the decision, so of two callers at once only one goes on. A caller that gets
// true keeps the claim until finish; a refusal by the spacing gives it back here.
bool P2PRestartBackoff::begin(Clock::time_point now)
{
    if (m_busy.exchange(true))
        return false;
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_fast.exchange(false)) {
        m_backoffMs = 0;
        m_lastRestart = now - std::chrono::seconds(1);
        return true;
    }
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastRestart).count();
    if (since >= m_backoffMs)
        return true;
    m_busy = false;
    return false;
}

void P2PRestartBackoff::finish(Clock::time_point now)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // After a fast restart the spacing goes from 0 to 2000 ms. Otherwise it doubles: 1000,
        // 2000, 4000, 8000, then 15000, where the cap cuts off 16000. It is measured from the end
        // of a restart, so a slow one does not use up its own waiting time.
        if (m_backoffMs < P2P_SUP_BACKOFF_INITIAL_MS)
            m_backoffMs = P2P_SUP_BACKOFF_FIRST_MS;
        else
            m_backoffMs = std::min(m_backoffMs * 2, P2P_SUP_BACKOFF_MAX_MS);
        m_lastRestart = now;
    }
    // Cleared last, so the next begin already sees the new spacing.
    m_busy = false;
}

int P2PRestartBackoff::backoffMs() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_backoffMs;
}

// Reasons add up, and a single one is enough for a restart. An early return leaves the verdict
// empty and checked false.
P2PHealthVerdict p2pHealthCheck(const P2PHealthInput& in, bool* checked)
{
    P2PHealthVerdict v;
    if (checked)
        *checked = false;
    if (!in.peerRunning || in.verifyCodeError)
        return v;
    if (checked)
        *checked = true;

    // These are Failed and Closed. Disconnected (5) is no reason, since ICE can still recover from
    // it.
    if (in.iceState == 4 || in.iceState == 6)
        v.reasons |= P2P_HEALTH_ICE_DOWN;
    if (in.channelOpen && !in.boundChannelOpen)
        v.reasons |= P2P_HEALTH_CHANNEL_LOST;
    // A session at work may not have its connection or offer yet; restarting then would cut it off
    // midway.
    if (!in.hasPeerConnection && !in.sessionActive)
        v.reasons |= P2P_HEALTH_NO_PC;
    if (!in.offerReceived && !in.sessionActive)
        v.reasons |= P2P_HEALTH_NO_OFFER;

    // This is not a restart reason: the answer goes out with the candidates gathered so far.
    // Without a local description the age is -1 and the test fails.
    if (!in.answerSent && !in.answerInFlight && in.localDescriptionAgeMs >= P2P_SUP_ANSWER_DEADLINE_MS)
        v.sendAnswer = true;

    bool iceUp = in.iceState == 2 || in.iceState == 3;
    if (!iceUp && in.answerSent && in.answerAgeMs >= P2P_SUP_ANSWER_TIMEOUT_MS)
        v.reasons |= P2P_HEALTH_ANSWER_TIMEOUT;
    return v;
}

P2PClientSupervisor::P2PClientSupervisor(P2PRtcPeer* peer) : m_peer(peer), m_backoff(Clock::now())
{
}

P2PClientSupervisor::~P2PClientSupervisor()
{
    stop();
    // Declared outside the locked block, so the tasks and whatever they captured are destroyed
    // with the queue mutex free.
    std::deque<std::function<void()>> rest;
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        rest.swap(m_tasks);
    }
}

void P2PClientSupervisor::start()
{
    // Declared before the lock and therefore released after it. Were this the last reference,
    // destroying the peer could lead to stop, which takes the same mutex.
    std::shared_ptr<P2PRtcPeer> self;
    if (m_peer) {
        try {
            self = m_peer->shared_from_this();
        } catch (const std::bad_weak_ptr&) {
        }
    }
    std::lock_guard<std::mutex> lk(m_threadMutex);
    if (m_running.load())
        return;
    if (!self) {
        log_print_lv(LOG_LV_ERROR, "[SUP] Peer must be owned by shared_ptr before supervisor start.\n");
        return;
    }
    // Every stop took the thread it ended, so none is left here.
    m_stopRequested = false;
    m_running = true;
    // The thread keeps the peer alive while it runs; releasing that reference is its last act,
    // since it may destroy the peer and with it this supervisor.
    m_thread = std::thread([this, self]() mutable {
        run();
        self.reset();
    });
}

void P2PClientSupervisor::stop()
{
    std::thread t;
    {
        // The handle is taken under the lock: of two stoppers at once only one gets the thread
        // to join or hand over; the other finds none.
        std::lock_guard<std::mutex> lk(m_threadMutex);
        // Set before the queue is emptied: a post that gets the queue mutex after the swap sees
        // the flag and drops its task, so nothing is left behind.
        m_stopRequested = true;
        m_running = false;
        t = std::move(m_thread);
    }
    std::deque<std::function<void()>> dropped;
    {
        // Taking this mutex between setting the flag and notifying also keeps the wake-up from
        // being lost: the worker either sees the flag or is already waiting.
        std::lock_guard<std::mutex> lk(m_queueMutex);
        dropped.swap(m_tasks);
    }
    m_queueCv.notify_all();
    // The dropped tasks may hold the last reference to something whose destructor stops us.
    dropped.clear();
    p2pJoinOrHandOver(t);
}

// Before the first start tasks are kept until the thread runs; after a stop they are dropped
// silently.
void P2PClientSupervisor::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        if (m_stopRequested)
            return;
        m_tasks.push_back(std::move(task));
    }
    m_queueCv.notify_one();
}

// Removes only waiting tasks; one already running goes on. The removed ones are destroyed after
// the mutex is released, so their destructors may post.
void P2PClientSupervisor::clearTasks()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        dropped.swap(m_tasks);
    }
    m_queueCv.notify_all();
}

void P2PClientSupervisor::resetBackoff()
{
    m_backoff.reset(Clock::now());
}

void P2PClientSupervisor::requestFastRestart()
{
    m_backoff.requestFast(Clock::now());
}

void P2PClientSupervisor::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lk(m_queueMutex);
            // The deadline is set anew each turn, so a steady flow of tasks puts the health check
            // off.
            auto deadline = Clock::now() + std::chrono::milliseconds(P2P_SUP_IDLE_MS);
            m_queueCv.wait_until(lk, deadline, [this] { return m_stopRequested.load() || !m_tasks.empty(); });
            if (m_stopRequested)
                break;
            if (!m_tasks.empty()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
        }
        // A task or a check that throws must not end the thread (and with it the process).
        try {
            if (task)
                task();
            else
                healthCheck();
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[SUP] task failed: %s\n", e.what());
        } catch (...) {
            log_print_lv(LOG_LV_ERROR, "[SUP] task failed\n");
        }
        // Frees the captures before the flag is read, so a stop called by one of their destructors
        // ends the loop in this turn.
        task = nullptr;
        if (m_stopRequested)
            break;
    }
    log_print_lv(LOG_LV_INFO, "[SUP] Supervisor exit\n");
}

P2PHealthInput P2PClientSupervisor::readPeer()
{
    P2PHealthInput in;
    const P2PRtcPeer& p = *m_peer;
    // One reading of the clock serves both ages, so they can be compared with each other.
    Clock::time_point now = Clock::now();
    in.peerRunning = p.isRunning();
    // A site whose code or certificate was refused is left alone until the operator acts.
    in.verifyCodeError = p.isVerifyCodeError() || p.isFingerprintRefused();
    in.iceState = p.iceState();
    in.channelOpen = p.isChannelOpen();
    std::shared_ptr<rtc::DataChannel> ch = p.getOnvifChannel();
    in.boundChannelOpen = ch && ch->isOpen();
    in.hasPeerConnection = p.getPeerConnection() != nullptr;
    in.sessionActive = p.isSessionActive();
    in.offerReceived = p.isOfferReceived();
    in.hadConnection = p.hadConnection();
    P2PAnswerState a = p.answerState();
    in.answerSent = a.sent;
    in.answerInFlight = a.inFlight;
    in.localDescriptionAgeMs = ageMs(a.localDescriptionTime, now);
    in.answerAgeMs = ageMs(a.answerTime, now);
    return in;
}

void P2PClientSupervisor::healthCheck()
{
    if (!m_running || !m_peer)
        return;
    P2PHealthInput in = readPeer();
    bool checked = false;
    P2PHealthVerdict v = p2pHealthCheck(in, &checked);
    if (!checked)
        return;

    if (v.reasons & P2P_HEALTH_ICE_DOWN)
        log_print_lv(LOG_LV_WARN, "[SUP] ICE failed/closed → candidate for restart\n");
    if (v.reasons & P2P_HEALTH_CHANNEL_LOST)
        log_print_lv(LOG_LV_WARN, "[SUP] onvifch lost → restart\n");
    if (v.reasons & P2P_HEALTH_NO_PC)
        log_print_lv(LOG_LV_WARN, "[SUP] No PC instance → restart\n");
    if (v.reasons & P2P_HEALTH_NO_OFFER) {
        if (in.hadConnection)
            log_print_lv(LOG_LV_WARN, "[SUP] Lost offer after having connection → restart\n");
        else
            log_print_lv(LOG_LV_INFO, "[SUP] No offer yet (initial) → will retry via restart (polling signal server)\n");
    }
    if (v.sendAnswer) {
        // Fetched again because the connection may have gone since readPeer looked.
        std::shared_ptr<rtc::PeerConnection> pc = m_peer->getPeerConnection();
        if (pc)
            m_peer->maybeSendAnswer(pc, "candidate collection deadline");
    }
    if (v.reasons & P2P_HEALTH_ANSWER_TIMEOUT)
        log_print_lv(LOG_LV_WARN, "[SUP] SDP answer timed out before ICE connected; requesting a fresh offer.\n");
    if (v.restart())
        restartDecision();
}

void P2PClientSupervisor::restartDecision()
{
    // A refusal needs no follow-up: while the fault lasts, later checks ask again.
    if (!m_backoff.begin(Clock::now()))
        return;
    // A throwing restart still ends the decision, or no later check could restart again.
    try {
        m_peer->restart();
    } catch (...) {
        m_backoff.finish(Clock::now());
        throw;
    }
    m_backoff.finish(Clock::now());
}
