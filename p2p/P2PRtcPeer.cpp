#include "P2PRtcPeer.h"

#include <stdlib.h>

#include <exception>
#include <mutex>

#include <rtc/rtc.hpp>

#include "P2PClientSupervisor.h"
#include "P2PRtcLog.h"
#include "P2PRtspClientBridge.h"
#include "P2PSignalClient.h"
#include "sys_log.h"

namespace {

// Joins t, or detaches it when it is the calling thread (a thread cannot join itself).
void joinOrDetach(std::thread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

// Empties a channel's callbacks and closes it; a channel may already be gone underneath.
void shutChannel(const std::shared_ptr<rtc::DataChannel>& dc)
{
    if (!dc)
        return;
    try {
        dc->resetCallbacks();
        if (dc->isOpen())
            dc->close();
    } catch (...) {
    }
}

} // namespace

void p2p_prepare_environment()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("ICE_NO_IPV6", "1", 1);
        setenv("ICE_PREFER_IPV4", "1", 1);
    });
}

P2PRtcPeer::P2PRtcPeer(const std::string& deviceId, const std::string& verifyCode)
    : deviceId_(deviceId), verifyCode_(verifyCode)
{
    p2p_prepare_environment();
    signal_ = std::make_shared<P2PSignalClient>(nullptr);
    signal_->deviceId = deviceId;
    supervisor_ = new P2PClientSupervisor(this);
}

P2PRtcPeer::~P2PRtcPeer()
{
    registryUnregister();
    p2p_stop_stats_monitor(this);
    stopHeartbeat();
    if (supervisor_) {
        supervisor_->clearTasks();
        supervisor_->stop();
    }
    stopP2PSession(false);
    delete supervisor_;
    supervisor_ = nullptr;
}

void P2PRtcPeer::start()
{
    {
        std::lock_guard<std::mutex> lk(stateMutex_);
        if (stopping_.load() || running_.exchange(true))
            return;
    }
    offerReceived_ = false;
    channelOpen_ = false;
    verifyCodeError_ = false;
    iceState_ = 0;
    {
        std::lock_guard<std::mutex> lk(answerMutex_);
        answerPeerConnection_.reset();
        answerInFlight_ = false;
        answerSent_ = false;
        localDescriptionTime_ = {};
        answerTime_ = {};
    }
    {
        std::lock_guard<std::mutex> lk(bridgeMutex_);
        pendingPlayers_.clear();
    }
    signal_->abort = false;
    p2p_rtc_log_init();
    std::shared_ptr<P2PRtcPeer> self = shared_from_this();
    launchBackgroundWorker([self] { self->runClientSession(); });
}

void P2PRtcPeer::startAsync()
{
    if (!supervisor_)
        return;
    std::weak_ptr<P2PRtcPeer> weak = weak_from_this();
    supervisor_->post([weak] {
        if (auto self = weak.lock())
            self->start();
    });
}

void P2PRtcPeer::stopAsync()
{
    if (!supervisor_)
        return;
    std::weak_ptr<P2PRtcPeer> weak = weak_from_this();
    supervisor_->post([weak] {
        if (auto self = weak.lock())
            self->stopP2PSession(true);
    });
}

void P2PRtcPeer::stop()
{
    stopP2PSession(true);
}

void P2PRtcPeer::stopP2PSession(bool final)
{
    bool wasRunning;
    {
        std::lock_guard<std::mutex> lk(stateMutex_);
        if (final)
            stopping_ = true;
        wasRunning = running_.exchange(false);
    }
    stopHeartbeat();
    p2p_stop_stats_monitor(this);
    signal_->abort = true;
    signal_->close();
    if (final && supervisor_)
        supervisor_->stop();
    if (!wasRunning) {
        stopBackgroundWorkers();
        registryUnregister();
        return;
    }

    failPendingSoapRequests();
    stopBackgroundWorkers();

    std::map<std::string, std::shared_ptr<rtc::DataChannel>> channels;
    std::map<std::string, std::shared_ptr<P2PRtspClientBridge>> bridges;
    std::shared_ptr<rtc::DataChannel> onvif;
    std::shared_ptr<rtc::PeerConnection> pc;
    try {
        {
            std::lock_guard<std::mutex> lk(bridgeMutex_);
            channels.swap(streamChannels_);
            bridges.swap(rtspBridges_);
            pendingPlayers_.clear();
        }
        for (auto& c : channels)
            shutChannel(c.second);
        for (auto& b : bridges) {
            try {
                if (b.second)
                    b.second->close();
            } catch (...) {
            }
        }
        onvif = takeOnvifChannel();
        shutChannel(onvif);
        clearAnnouncedChannelIf(nullptr);
        if (!registryAnyOtherChannelOpen())
            registrySetActive(false);

        // Every channel is closed and released before its PeerConnection: the other order
        // can deadlock the library's teardown against a channel's closed callback.
        channels.clear();
        bridges.clear();
        onvif.reset();
        pc = takePeerConnection();
        if (pc) {
            try {
                pc->resetCallbacks();
                pc->close();
            } catch (...) {
            }
        }
        registryUnregister();
        log_print_lv(LOG_LV_INFO, "[P2P] Session stopped successfully.\r\n");
        pc.reset();
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_ERROR, "[P2P] stopP2PSession() exception: %s\r\n", e.what());
    }
}

void P2PRtcPeer::restart()
{
    if (stopping_.load())
        return;
    stopP2PSession(false);
    if (stopping_.load())
        return;
    offerReceived_ = false;
    channelOpen_ = false;
    hadConnection_ = false;
    iceState_ = 0;
    signal_->close();
    if (!signal_->connected && !signal_->connecting)
        signal_->reconnect();
    start();
}

P2PPeerStatus P2PRtcPeer::status() const
{
    if (verifyCodeError_.load())
        return P2PPeerStatus::VerifyCodeError;
    if (fingerprintRefused_.load())
        return P2PPeerStatus::FingerprintChanged;
    if (!running_.load())
        return P2PPeerStatus::Idle;
    if (!getPeerConnection())
        return P2PPeerStatus::Idle;
    if (!offerReceived_.load())
        return P2PPeerStatus::NoOffer;
    uint32_t ice = iceState_.load();
    if (ice == (uint32_t)rtc::PeerConnection::IceState::Failed)
        return P2PPeerStatus::Failed;
    if (channelOpen_.load())
        return P2PPeerStatus::Connected;
    if (ice == (uint32_t)rtc::PeerConnection::IceState::Connected ||
        ice == (uint32_t)rtc::PeerConnection::IceState::Completed)
        return P2PPeerStatus::WaitingChannel;
    return P2PPeerStatus::Connecting;
}

QString P2PRtcPeer::statusText(P2PPeerStatus status)
{
    switch (status) {
    case P2PPeerStatus::Idle: return QString::fromUtf8("Idle");
    case P2PPeerStatus::NoOffer: return QString::fromUtf8("No offer");
    case P2PPeerStatus::Connecting: return QString::fromUtf8("Connecting");
    case P2PPeerStatus::WaitingChannel: return QString::fromUtf8("Waiting channel");
    case P2PPeerStatus::Connected: return QString::fromUtf8("Connected");
    case P2PPeerStatus::Failed: return QString::fromUtf8("Failed");
    case P2PPeerStatus::VerifyCodeError: return QString::fromUtf8("Verify code error");
    case P2PPeerStatus::FingerprintChanged: return QString::fromUtf8("Site identity changed");
    }
    return QString::fromUtf8("Unknown");
}

void P2PRtcPeer::launchBackgroundWorker(std::function<void()> task)
{
    if (!task)
        return;
    std::lock_guard<std::mutex> lk(workerMutex_);
    if (!running_.load())
        return;
    workers_.emplace_back([task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[P2P] background task ended by exception: %s\r\n", e.what());
        } catch (...) {
            log_print_lv(LOG_LV_ERROR, "[P2P] background task ended by exception\r\n");
        }
    });
}

void P2PRtcPeer::stopBackgroundWorkers()
{
    {
        // Taking the mutex orders the notification after a waiter's check of running_.
        std::lock_guard<std::mutex> lk(taskMutex_);
    }
    taskCv_.notify_all();
    {
        std::lock_guard<std::mutex> lk(deviceListMutex_);
    }
    deviceListCv_.notify_all();
    std::vector<std::thread> list;
    {
        std::lock_guard<std::mutex> lk(workerMutex_);
        list.swap(workers_);
    }
    for (std::thread& t : list)
        joinOrDetach(t);
}

void P2PRtcPeer::startHeartbeat()
{
    std::lock_guard<std::mutex> lk(heartbeatStartStopMutex_);
    if (!running_.load() || heartbeatRunning_.exchange(true))
        return;
    joinOrDetach(heartbeatThread_);
    std::shared_ptr<P2PRtcPeer> self = shared_from_this();
    heartbeatThread_ = std::thread([self] {
        try {
            self->heartbeatLoop();
        } catch (...) {
            log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT][HEALTH] heartbeat ended by exception\n");
        }
    });
}

void P2PRtcPeer::stopHeartbeat()
{
    std::lock_guard<std::mutex> lk(heartbeatStartStopMutex_);
    heartbeatRunning_ = false;
    {
        std::lock_guard<std::mutex> wl(heartbeatWaitMutex_);
    }
    heartbeatCv_.notify_all();
    joinOrDetach(heartbeatThread_);
}

std::shared_ptr<rtc::PeerConnection> P2PRtcPeer::getPeerConnection() const
{
    std::lock_guard<std::mutex> lk(connMutex_);
    return pc_;
}

void P2PRtcPeer::setPeerConnection(std::shared_ptr<rtc::PeerConnection> pc)
{
    std::lock_guard<std::mutex> lk(connMutex_);
    pc_ = std::move(pc);
}

std::shared_ptr<rtc::PeerConnection> P2PRtcPeer::takePeerConnection()
{
    std::lock_guard<std::mutex> lk(connMutex_);
    return std::move(pc_);
}

std::shared_ptr<rtc::DataChannel> P2PRtcPeer::getOnvifChannel() const
{
    std::lock_guard<std::mutex> lk(connMutex_);
    return onvifChannel_;
}

void P2PRtcPeer::setOnvifChannel(std::shared_ptr<rtc::DataChannel> dc)
{
    std::lock_guard<std::mutex> lk(connMutex_);
    onvifChannel_ = std::move(dc);
}

std::shared_ptr<rtc::DataChannel> P2PRtcPeer::takeOnvifChannel()
{
    std::lock_guard<std::mutex> lk(connMutex_);
    std::shared_ptr<rtc::DataChannel> dc = std::move(onvifChannel_);
    onvifChannel_.reset();
    if (dc && announcedChannel_ == dc)
        announcedChannel_.reset();
    return dc;
}

void P2PRtcPeer::clearOnvifChannelIf(const std::shared_ptr<rtc::DataChannel>& dc)
{
    std::lock_guard<std::mutex> lk(connMutex_);
    if (onvifChannel_ == dc)
        onvifChannel_.reset();
}

std::shared_ptr<rtc::DataChannel> P2PRtcPeer::getAnnouncedChannel() const
{
    std::lock_guard<std::mutex> lk(connMutex_);
    return announcedChannel_;
}

void P2PRtcPeer::setAnnouncedChannel(std::shared_ptr<rtc::DataChannel> dc)
{
    std::lock_guard<std::mutex> lk(connMutex_);
    announcedChannel_ = std::move(dc);
}

void P2PRtcPeer::clearAnnouncedChannelIf(const std::shared_ptr<rtc::DataChannel>& dc)
{
    std::lock_guard<std::mutex> lk(connMutex_);
    if (!dc || announcedChannel_ == dc)
        announcedChannel_.reset();
}

std::string P2PRtcPeer::getVerifyCode() const
{
    std::lock_guard<std::mutex> lk(verifyMutex_);
    return verifyCode_;
}

void P2PRtcPeer::setVerifyCode(const std::string& code)
{
    std::lock_guard<std::mutex> lk(verifyMutex_);
    verifyCode_ = code;
}

uint64_t P2PRtcPeer::nextRequestId()
{
    std::lock_guard<std::mutex> lk(requestMutex_);
    return nextRequestId_++;
}

bool P2PRtcPeer::completeSoapRequest(uint64_t rid, P2PSoapResponse resp)
{
    std::promise<P2PSoapResponse> p;
    {
        std::lock_guard<std::mutex> lk(requestMutex_);
        auto it = pendingSoap_.find(rid);
        if (it == pendingSoap_.end())
            return false;
        p = std::move(it->second);
        pendingSoap_.erase(it);
    }
    try {
        p.set_value(std::move(resp));
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

void P2PRtcPeer::failPendingSoapRequests()
{
    std::map<uint64_t, std::promise<P2PSoapResponse>> pending;
    {
        std::lock_guard<std::mutex> lk(requestMutex_);
        pending.swap(pendingSoap_);
    }
    for (auto& p : pending) {
        try {
            P2PSoapResponse r;
            r.status = P2P_SOAP_STATUS_STOPPED;
            p.second.set_value(std::move(r));
        } catch (const std::future_error&) {
            // already completed
        }
    }
}

std::shared_ptr<P2PRtspClientBridge> P2PRtcPeer::getRtspBridgeForToken(const std::string& label)
{
    {
        std::lock_guard<std::mutex> lk(bridgeMutex_);
        auto it = rtspBridges_.find(label);
        if (it != rtspBridges_.end())
            return it->second;
    }
    log_print_lv(LOG_LV_WARN, "[P2P-RTSP] getRtspBridgeForToken: no bridge for token=%s\r\n",
                 label.c_str());
    return nullptr;
}

P2PAnswerState P2PRtcPeer::answerState() const
{
    std::lock_guard<std::mutex> lk(answerMutex_);
    P2PAnswerState s;
    s.inFlight = answerInFlight_;
    s.sent = answerSent_;
    s.localDescriptionTime = localDescriptionTime_;
    s.answerTime = answerTime_;
    return s;
}

std::string P2PRtcPeer::remoteFingerprint() const
{
    std::lock_guard<std::mutex> lk(answerMutex_);
    return remoteFingerprint_;
}

// --- statistics ---

bool P2PRateMeter::update(uint64_t rx, uint64_t tx, double dtSeconds)
{
    if (rx < prevRx || tx < prevTx) {
        prevRx = rx;
        prevTx = tx;
        return false;
    }
    double sample = (double)(rx - prevRx) * 8.0 / 1000.0 / dtSeconds;
    if (sample > P2P_STATS_MAX_KBPS)
        sample = P2P_STATS_MAX_KBPS;
    prevRx = rx;
    prevTx = tx;
    if (!started) {
        smooth = sample;
        started = true;
    } else {
        smooth = (1.0 - P2P_STATS_KEEP) * sample + P2P_STATS_KEEP * smooth;
    }
    return true;
}

void p2p_start_stats_monitor(P2PRtcPeer* peer)
{
    if (!peer)
        return;
    std::lock_guard<std::mutex> lk(peer->statsMutex_);
    peer->statsRunning_ = false;
    joinOrDetach(peer->statsThread_);
    std::weak_ptr<P2PRtcPeer> weak = peer->weak_from_this();
    if (weak.expired())
        return;
    peer->statsRunning_ = true;
    peer->statsThread_ = std::thread([peer, weak] {
        // No strong reference here: the peer's destructor stops and joins this thread, and
        // would detach it (and free the peer under it) if it ran on this thread.
        if (weak.expired())
            return;
        auto t0 = std::chrono::steady_clock::now();
        while (peer->statsRunning_.load()) {
            std::shared_ptr<rtc::PeerConnection> pc = peer->getPeerConnection();
            if (!pc)
                break;
            try {
                if (auto rtt = pc->rtt())
                    peer->rttMs_ = (double)rtt->count();
                auto t1 = std::chrono::steady_clock::now();
                double dt = std::chrono::duration<double>(t1 - t0).count();
                t0 = t1;
                if (dt >= 0.05 && peer->rate_.update(pc->bytesReceived(), pc->bytesSent(), dt))
                    peer->rxKbps_ = peer->rate_.smooth;
            } catch (...) {
            }
            pc.reset();
            std::unique_lock<std::mutex> wl(peer->statsWaitMutex_);
            peer->statsCv_.wait_for(wl, std::chrono::milliseconds(P2P_STATS_INTERVAL_MS),
                                    [peer] { return !peer->statsRunning_.load(); });
        }
    });
}

void p2p_stop_stats_monitor(P2PRtcPeer* peer)
{
    if (!peer)
        return;
    std::lock_guard<std::mutex> lk(peer->statsMutex_);
    peer->statsRunning_ = false;
    {
        std::lock_guard<std::mutex> wl(peer->statsWaitMutex_);
    }
    peer->statsCv_.notify_all();
    joinOrDetach(peer->statsThread_);
    // The figures were the link's: a link that is down has none, and the next one starts afresh.
    peer->rate_ = P2PRateMeter();
    peer->rttMs_ = 0.0;
    peer->rxKbps_ = 0.0;
}
