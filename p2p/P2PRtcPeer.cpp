/*
 * Takes one link from start to teardown: start() clears the per-session state and launches the
 * session worker, stopP2PSession() closes everything in a fixed order, and restart() chains the
 * two. running_ is the switch between them: the caller that flips it does the start or the full
 * teardown, and workers are accepted only while it is set. The connection and the control channel
 * are reached through small get, set and take methods that hold connMutex_ just long enough to
 * copy or move a pointer. status() is worked out from the flags and the current connection on each
 * call.
 */
#include "P2PRtcPeer.h"

#include <stdlib.h>

#include <exception>
#include <mutex>

#include <rtc/rtc.hpp>

#include "P2PClientSupervisor.h"
#include "P2PRegistryIface.h"
#include "P2PRtcLog.h"
#include "P2PRtspClientBridge.h"
#include "P2PSignalClient.h"
#include "P2PThreads.h"
#include "sys_log.h"

namespace {

// Empties a channel's callbacks and closes it; a channel may already be gone underneath.
void shutChannel(const std::shared_ptr<rtc::DataChannel>& dc)
{
    if (!dc)
        return;
    try {
        // Callbacks go first, so closing the channel cannot call back into a peer that is being
        // torn down.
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
        // The last argument replaces a value already set. Changing the environment while another
        // thread reads it is a data race, hence the early call from main().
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
    // The supervisor gets a plain pointer: no shared_ptr owns the object yet, so
    // shared_from_this() cannot be used in here.
    supervisor_ = new P2PClientSupervisor(this);
}

// The supervisor is stopped before the session but deleted after it, because stopP2PSession() and
// the heartbeat's lost callback still read supervisor_.
P2PRtcPeer::~P2PRtcPeer()
{
    registryUnregister();
    stopStats();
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
        // A second start while running returns here, and so does one after a final stop, before
        // any state of the live session is touched.
        if (stopping_.load() || running_.exchange(true))
            return;
        // Under the state lock, so a stop that follows closes the relay and aborts the
        // signalling after this: the session's connect, however late it begins, gives up.
        soap_.reopen();
        signal_->abort = false;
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
    streams_.clearPending();
    p2p_rtc_log_init();
    // The worker's strong reference keeps the peer alive until the session function returns.
    std::shared_ptr<P2PRtcPeer> self = shared_from_this();
    launchBackgroundWorker([self] { self->runClientSession(); });
}

void P2PRtcPeer::startAsync()
{
    if (!supervisor_)
        return;
    // Weak, so a queued task does not prolong the peer's life; if the peer is gone by then, the
    // task does nothing.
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

// With final set, stopping_ blocks later starts and the supervisor is stopped too; without it the
// peer can be started again, as restart() does.
void P2PRtcPeer::stopP2PSession(bool final)
{
    bool wasRunning;
    {
        std::lock_guard<std::mutex> lk(stateMutex_);
        if (final)
            stopping_ = true;
        // With two stops at once, exactly one sees true here and goes on to close the channels and
        // the connection; the other takes the short path below.
        wasRunning = running_.exchange(false);
    }
    // First, so no caller waits on the joins below; also when not running, since a call may
    // have opened in a restart's gap.
    soap_.failAll(P2P_SOAP_STATUS_STOPPED);
    stopHeartbeat();
    stopStats();
    signal_->abort = true;
    signal_->close();
    if (final && supervisor_)
        supervisor_->stop();
    if (!wasRunning) {
        stopBackgroundWorkers();
        registryUnregister();
        return;
    }

    // Workers end before the channels are collected; one still running could install a channel or
    // connection after the maps were emptied, and it would stay open.
    stopBackgroundWorkers();

    P2PChannelMap channels;
    P2PBridgeMap bridges;
    std::shared_ptr<rtc::DataChannel> onvif;
    std::shared_ptr<rtc::PeerConnection> pc;
    try {
        streams_.takeAll(&channels, &bridges);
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
        // Null clears whatever channel is announced, not just a matching one.
        clearAnnouncedChannelIf(nullptr);
        // The active flag belongs to the whole process, so it is switched off only when no other
        // peer still has its control channel open.
        if (!registryAnyOtherChannelOpen())
            registrySetActive(false);

        // Every channel is closed and released before its PeerConnection: the other order
        // can deadlock the library's teardown against a channel's closed callback.
        channels.clear();
        bridges.clear();
        onvif.reset();
        // Taken out of the member first, so getPeerConnection() already returns null while the old
        // connection is closing.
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
    // A final stop may have arrived during the teardown above. start() checks once more under the
    // state lock, which covers one arriving after this line.
    if (stopping_.load())
        return;
    offerReceived_ = false;
    channelOpen_ = false;
    hadConnection_ = false;
    iceState_ = 0;
    // The stop closed the signalling; the new session connects again on its own thread.
    start();
}

// The first match wins, so the order is the priority: a refused code or certificate shows even
// when the link is stopped, and a failed ICE state outranks a channel still marked open. With an
// offer received and ICE Completed, the result is WaitingChannel until channelOpen_ is set, then
// Connected.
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

// One list of the texts, which the device list also sizes its state column by.
static_assert((int)P2PPeerStatus::FingerprintChanged == P2P_PEER_STATUS_COUNT - 1, "a status without its text");

QString P2PRtcPeer::statusText(P2PPeerStatus status)
{
    return p2pPeerStatusText((int)status);
}

void P2PRtcPeer::launchBackgroundWorker(std::function<void()> task)
{
    if (!task)
        return;
    std::lock_guard<std::mutex> lk(workerMutex_);
    // Checked under workerMutex_. A stop clears running_ before it takes the list under the same
    // mutex, so a worker is either in that list and dealt with there, or never started.
    if (!running_.load())
        return;
    workers_.emplace_back([task = std::move(task)] {
        // An exception leaving a std::thread's function would end the process.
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
        // Swapped out so the joins run without workerMutex_; a worker inside
        // launchBackgroundWorker() needs that mutex and could otherwise never finish.
        list.swap(workers_);
    }
    for (std::thread& t : list)
        p2pJoinOrHandOver(t);
}

void P2PRtcPeer::startHeartbeat()
{
    P2PHeartbeat::Link link;
    // The callbacks use a bare this; the shared pointer passed to start() below is what keeps the
    // peer alive for them. The peer must therefore already be owned by a shared_ptr, or
    // shared_from_this() throws.
    link.running = [this] { return running_.load(); };
    link.channel = [this] { return getOnvifChannel(); };
    // A silent camera drops the link as a PeerConnection that went down would, and restarts it.
    link.lost = [this] {
        offerReceived_ = false;
        channelOpen_ = false;
        if (supervisor_) {
            log_print_lv(LOG_LV_WARN, "[P2P] FAST-RESTART triggered\n");
            supervisor_->requestFastRestart();
        }
    };
    heartbeat_.start(std::move(link), shared_from_this());
}

void P2PRtcPeer::stopHeartbeat()
{
    heartbeat_.stop();
}

void P2PRtcPeer::startStats()
{
    std::weak_ptr<P2PRtcPeer> weak = weak_from_this();
    // Expired during destruction or when no shared_ptr owns the peer; sampling is then not
    // started.
    if (weak.expired())
        return;
    stats_.start([this, weak]() -> std::shared_ptr<rtc::PeerConnection> {
        return weak.expired() ? nullptr : getPeerConnection();
    });
}

void P2PRtcPeer::stopStats()
{
    stats_.stop();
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
    // A moved-from shared_ptr is null, so a second caller gets nothing and cannot close the same
    // connection twice.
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
    // The announced channel is dropped along with the control channel only when both are the same
    // object; a different one stays.
    if (dc && announcedChannel_ == dc)
        announcedChannel_.reset();
    return dc;
}

void P2PRtcPeer::clearOnvifChannelIf(const std::shared_ptr<rtc::DataChannel>& dc)
{
    std::lock_guard<std::mutex> lk(connMutex_);
    // The comparison keeps a late event of an old channel from removing the one that replaced it.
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
    // Unlike in clearOnvifChannelIf(), null here matches everything.
    if (!dc || announcedChannel_ == dc)
        announcedChannel_.reset();
}

std::string P2PRtcPeer::getVerifyCode() const
{
    // Returned as a copy, since setVerifyCode() may replace the string as soon as the lock is
    // released.
    std::lock_guard<std::mutex> lk(verifyMutex_);
    return verifyCode_;
}

void P2PRtcPeer::setVerifyCode(const std::string& code)
{
    std::lock_guard<std::mutex> lk(verifyMutex_);
    verifyCode_ = code;
}

std::shared_ptr<P2PRtspClientBridge> P2PRtcPeer::getRtspBridgeForToken(const std::string& label)
{
    if (std::shared_ptr<P2PRtspClientBridge> bridge = streams_.bridge(label))
        return bridge;
    log_print_lv(LOG_LV_WARN, "[P2P-RTSP] getRtspBridgeForToken: no bridge for token=%s\r\n",
                 label.c_str());
    return nullptr;
}

P2PAnswerState P2PRtcPeer::answerState() const
{
    // All four values are copied under one lock, so the caller never sees a sent flag from one
    // answer beside the times of another.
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
