#pragma once
// The control channel "onvifch": its words, how an incoming text is told apart, and the watch
// that tells a dead link from a quiet one by the camera's answers to our "PING".
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "P2PThreads.h"

namespace rtc {
class DataChannel;
} // namespace rtc

#define P2P_ONVIFCH_LABEL "onvifch"
#define P2P_ONVIFCH_PING "PING"
#define P2P_ONVIFCH_PONG "PONG"
#define P2P_ONVIFCH_PONG_OK "PONG_OK"

#define P2P_HEARTBEAT_PERIOD_MS 2000       // one "PING" this often while the channel is open
#define P2P_HEARTBEAT_IDLE_MS 200          // look again this soon while no open channel is bound
#define P2P_HEARTBEAT_RETRY_MS 500         // pause after a failed send
// No "PONG" for this long after a "PING" went out: the camera is gone. ICE alone notices a
// vanished peer only after about 30 s; a reply takes milliseconds even on a busy link.
#define P2P_HEARTBEAT_DEAD_MS 6000
#define P2P_DEVLIST_POLL_MS 10000          // "getDevList" again this long after the last one
#define P2P_PROBE_WAIT_MS 5000             // the probe waits this long for the first device list
#define P2P_PROBE_TIMEOUT_MS 5000          // and gives each of its two requests this long

#define P2P_DEVICE_SERVICE_NS "http://www.onvif.org/ver10/device/wsdl"
#define P2P_MEDIA_SERVICE_NS "http://www.onvif.org/ver10/media/wsdl"

// What an incoming text on the control channel is.
enum class P2POnvifchText {
    Drop,           // not for us: dropped without a log
    Pong,           // the heartbeat answer
    StreamOpened,   // logged only
    StreamClosed,   // logged only
    ParseError,     // began like an object but is no JSON: logged
    MissingType,    // an object without "type": logged
    DevList,
    SoapResp,
};

// Classifies text; for DevList and SoapResp the parsed object is left in *parsed, for
// ParseError the parser's message in *error.
P2POnvifchText p2pClassifyOnvifchText(const std::string& text, nlohmann::json* parsed, std::string* error);

// {"type":"getDevList"}, keys ascending, no spaces.
std::string p2pGetDevListMessage();

// When the oldest "PING" still without an answer went out. Written by the heartbeat thread and
// the message hook at once, so its parts are atomics; times are steady-clock milliseconds. A
// camera is judged only once it has answered a "PING" on the channel: one that never does
// (it is not required to) is left alone.
class P2PHeartbeatWatch
{
public:
    void reset()
    {
        m_armed.store(false);
        m_unansweredSince.store(-1);
    }
    // Keeps the time of the first unanswered "PING".
    void pingSent(int64_t nowMs)
    {
        int64_t none = -1;
        m_unansweredSince.compare_exchange_strong(none, nowMs);
    }
    void pongSeen()
    {
        m_unansweredSince.store(-1);
        m_armed.store(true);
    }
    // How long the camera has left a "PING" unanswered; 0 when nothing is outstanding.
    int64_t silentMs(int64_t nowMs) const
    {
        int64_t since = m_unansweredSince.load();
        return since < 0 || nowMs < since ? 0 : nowMs - since;
    }
    bool dead(int64_t nowMs) const { return m_armed.load() && silentMs(nowMs) >= P2P_HEARTBEAT_DEAD_MS; }

private:
    std::atomic<bool> m_armed{false};
    std::atomic<int64_t> m_unansweredSince{-1};
};

// Steady-clock milliseconds, the time base of P2PHeartbeatWatch.
int64_t p2pSteadyMs();

// The heartbeat of a link: a thread of its own that sends "PING" on the bound control channel
// every 2 s while it is open, and reports the link lost once the camera, having answered
// before, leaves a "PING" unanswered for P2P_HEARTBEAT_DEAD_MS.
class P2PHeartbeat
{
public:
    struct Link
    {
        std::function<bool()> running;                                // the link's session runs
        std::function<std::shared_ptr<rtc::DataChannel>()> channel;   // the bound control channel
        std::function<void()> lost;                                   // the camera fell silent
    };

    P2PHeartbeat() = default;
    ~P2PHeartbeat();
    P2PHeartbeat(const P2PHeartbeat&) = delete;
    P2PHeartbeat& operator=(const P2PHeartbeat&) = delete;

    // Starts the thread unless it runs or link.running() is false. The thread holds keepAlive
    // until it ends; link's functions must stay callable until stop() returned.
    void start(Link link, std::shared_ptr<void> keepAlive);
    // Ends the thread and joins it; called on the thread itself, it hands the thread over to be
    // joined once it has ended.
    void stop();
    // The camera answered a "PING".
    void pongSeen() { watch_.pongSeen(); }

private:
    void run(const Link& link);
    void wait(int ms, const Link& link);

    P2PHeartbeatWatch watch_;
    P2PLoopThread loop_;                  // last: it ends before what the loop uses goes
};
