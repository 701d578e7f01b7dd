#pragma once
// One WebRTC link from this workstation to one remote camera site, named by a device id and
// protected by a verification code. The peer is always the answering side: the site publishes
// an offer through the signalling server and opens the data channels; the peer fetches the
// offer, answers it and accepts the control channel "onvifch" and the stream channels
// "rtspch<md5 of the stream url>".
//
// A peer is always created with std::make_shared. Its own threads (session and other
// background tasks, heartbeat, supervisor) hold strong references; every callback installed on
// a libdatachannel object holds weak references only, catches every exception (one escaping a
// library callback ends the process) and does nothing once its PeerConnection or channel is no
// longer the current one. No library callback takes a lock that teardown holds while it closes
// channels or the PeerConnection, and channels are closed and released before their
// PeerConnection.
//
// Where the members live: P2PRtcPeer.cpp (object, lifecycle, status, workers),
// P2PRtcSession.cpp (offer/answer session and connection hooks), P2POnvifChannel.cpp (control
// channel), P2PDeviceList.cpp (device list), P2PSoap.cpp (SOAP calls), P2PStreamChannels.cpp
// (stream channels). The SOAP calls waiting for answers (P2PSoapRelay), the stream channels
// (P2PStreamChannels), the link's figures (P2PStatsMonitor) and the heartbeat (P2PHeartbeat)
// are members with their own locks and threads.
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include "P2PDeviceRecord.h"
#include "P2POnvifChannel.h"
#include "P2PSoap.h"
#include "P2PStats.h"
#include "P2PStreamChannels.h"

namespace rtc {
class PeerConnection;
class DataChannel;
class Candidate;
struct Configuration;
} // namespace rtc

class CRtspPlayer;
class P2PClientSupervisor;
class P2PRtspClientBridge;
class P2PSignalClient;

#define P2P_OFFER_WAIT_MS 6000           // the session polls the signalling server this long
#define P2P_OFFER_MAX_POLLS 50           // ... and at most this many times
#define P2P_OFFER_POLL_MS 100            // pause between two polls
#define P2P_OFFER_REREQUEST_EVERY 10     // ask for a fresh offer every 10th poll after a non-offer
#define P2P_STUN_PORT 19302
#define P2P_TURN_PORT 3478
// The camera site's RTP messages carry up to 2 MiB of body. Anything above the limit is cut to
// exactly the limit by the library and still delivered, so a message of the limit's size or
// more may be cut and is never used (p2pMessageMayBeCut).
#define P2P_MAX_MESSAGE_SIZE (4u * 1024u * 1024u)
// An offer applied whose answer the signalling server has not accepted by then is given up:
// the session clears the offer so the supervisor restarts the link with a fresh offer.
#define P2P_ANSWER_ACCEPT_TIMEOUT_MS 15000

// The status shown to the operator, computed on demand by status().
enum class P2PPeerStatus : int {
    Idle = 0,
    NoOffer = 1,
    Connecting = 2,
    WaitingChannel = 3,
    Connected = 4,
    Failed = 5,
    VerifyCodeError = 6,
    // The site's DTLS certificate differs from the one pinned at its first connection:
    // "Site identity changed".
    FingerprintChanged = 7,
};

// The answer state of the PeerConnection last tracked, as the supervisor reads it.
struct P2PAnswerState
{
    bool inFlight = false;
    bool sent = false;
    std::chrono::steady_clock::time_point localDescriptionTime;  // epoch = not yet
    std::chrono::steady_clock::time_point answerTime;            // epoch = not yet
};

// True when a received message may have been cut by the library: never use it.
inline bool p2pMessageMayBeCut(size_t size) { return size >= P2P_MAX_MESSAGE_SIZE; }

// The configuration of a new PeerConnection: the STUN server, and the TURN relay only with
// the host, user and password the operator set (none is built in); the maximum message size
// set explicitly.
rtc::Configuration p2pIceConfiguration();

// Sets the ICE environment variables. Call once from main() before any thread starts; the
// peer's constructor calls it too (it runs once per process).
void p2p_prepare_environment();

class P2PRtcPeer : public std::enable_shared_from_this<P2PRtcPeer>
{
public:
    P2PRtcPeer(const std::string& deviceId, const std::string& verifyCode);
    ~P2PRtcPeer();
    P2PRtcPeer(const P2PRtcPeer&) = delete;
    P2PRtcPeer& operator=(const P2PRtcPeer&) = delete;

    // --- lifecycle (P2PRtcPeer.cpp) ---
    void start();
    void startAsync();   // start() on the supervisor's thread
    void stopAsync();    // stopP2PSession(true) on the supervisor's thread
    void stop();         // stopP2PSession(true)
    void stopP2PSession(bool final);
    void restart();      // the supervisor's only
    P2PPeerStatus status() const;
    static QString statusText(P2PPeerStatus status);

    void launchBackgroundWorker(std::function<void()> task);
    void stopBackgroundWorkers();
    void startHeartbeat();
    void stopHeartbeat();

    std::shared_ptr<rtc::PeerConnection> getPeerConnection() const;
    void setPeerConnection(std::shared_ptr<rtc::PeerConnection> pc);
    std::shared_ptr<rtc::PeerConnection> takePeerConnection();
    std::shared_ptr<rtc::DataChannel> getOnvifChannel() const;
    void setOnvifChannel(std::shared_ptr<rtc::DataChannel> dc);
    std::shared_ptr<rtc::DataChannel> takeOnvifChannel();
    void clearOnvifChannelIf(const std::shared_ptr<rtc::DataChannel>& dc);
    std::shared_ptr<rtc::DataChannel> getAnnouncedChannel() const;
    void setAnnouncedChannel(std::shared_ptr<rtc::DataChannel> dc);
    void clearAnnouncedChannelIf(const std::shared_ptr<rtc::DataChannel>& dc);

    std::string getVerifyCode() const;
    void setVerifyCode(const std::string& code);
    // An offer is stale when it has the SDP or the ICE user fragment of the last one applied.
    bool isLastOffer(const std::string& sdp) const;
    void setLastOffer(const std::string& sdp);
    std::shared_ptr<P2PRtspClientBridge> getRtspBridgeForToken(const std::string& label);

    // Read-only views for the supervisor, the manager, the dialog and the tests.
    const std::string& deviceId() const { return deviceId_; }
    P2PSignalClient& signalClient() { return *signal_; }
    P2PClientSupervisor* supervisor() const { return supervisor_; }
    bool isRunning() const { return running_.load(); }
    bool isStopping() const { return stopping_.load(); }
    bool isVerifyCodeError() const { return verifyCodeError_.load(); }
    bool isFingerprintRefused() const { return fingerprintRefused_.load(); }
    bool isOfferReceived() const { return offerReceived_.load(); }
    bool isChannelOpen() const { return channelOpen_.load(); }
    bool isSessionActive() const { return sessionActive_.load(); }
    bool hadConnection() const { return hadConnection_.load(); }
    uint32_t iceState() const { return iceState_.load(); }
    double rttMs() const { return stats_.rttMs(); }
    double rxKbps() const { return stats_.rxKbps(); }
    P2PAnswerState answerState() const;
    // The SHA-256 (or other) fingerprint "alg VALUE" of the offer applied last; empty before.
    std::string remoteFingerprint() const;

    // --- offer/answer session (P2PRtcSession.cpp) ---
    void runClientSession();
    static bool isValidRemoteOffer(const nlohmann::json& offer, std::string& sdp);
    bool maybeSendAnswer(std::shared_ptr<rtc::PeerConnection> pc, const char* reason);
    void setupClientRtcHooks();
    void setupClientSignalling();

    // --- control channel "onvifch" (P2POnvifChannel.cpp) ---
    void setupClientOnvifChannel(std::shared_ptr<rtc::DataChannel> dc);
    void onOnvifJson(const std::string& text);
    void probeDevice();

    // --- device list (P2PDeviceList.cpp) ---
    void onDevList(const nlohmann::json& msg);
    void publishDeviceRecords();

    // --- SOAP relay (P2PSoap.cpp) ---
    // status: the answer's status when one came (P2P_SOAP_STATUS_TOO_LARGE for one the link
    // could not carry whole), P2P_SOAP_STATUS_NO_ANSWER when none came within the time-out,
    // else 0 (not sent, or the link stopped).
    bool rpcSoapPost(const std::string& url, const std::string& soapAction,
                     const std::string& body, int timeoutMs, std::string& response, int* status = nullptr);
    void onSoapResp(const nlohmann::json& msg);

    // --- stream channels (P2PStreamChannels.cpp) ---
    bool attachPlayer(const std::string& url, CRtspPlayer* player);
    void sendOpenStream(const std::string& url);
    void sendCloseStream(const std::string& url);
    void stopRtspBridge(const std::string& url);
    // P2P_STREAM_NONE, _PENDING or _RUNNING (P2PRegistryIface.h) for the stream of url; for a
    // running one *idleMs is the time since its channel last brought a message.
    int streamState(const std::string& url, int64_t* idleMs);
    void setupClientDataChannel();

private:
    friend class P2PClientSupervisor;

    // The link's figures, sampled while it is connected.
    void startStats();
    void stopStats();
    // The registry's side of a session (P2PRegistry.cpp).
    void registryUnregister();
    bool registryAnyOtherChannelOpen();
    void registrySetActive(bool active);
    // Session helpers (P2PRtcSession.cpp).
    void completeAnswer(const std::shared_ptr<rtc::PeerConnection>& pc, bool ok);
    bool isCurrent(const std::shared_ptr<rtc::PeerConnection>& pc) const;
    void waitForAnswerAccepted(const std::shared_ptr<rtc::PeerConnection>& pc);
    void checkAndPinFingerprint(const std::shared_ptr<rtc::PeerConnection>& pc);

    // Fields in the order of the peer's data model.
    P2PClientSupervisor* supervisor_ = nullptr;                   // owned
    std::atomic<bool> running_{false};                            // changed under stateMutex_
    std::atomic<bool> stopping_{false};                           // changed under stateMutex_
    mutable std::mutex stateMutex_;
    const std::string deviceId_;
    std::string verifyCode_;                                      // verifyMutex_
    std::shared_ptr<P2PSignalClient> signal_;                     // owned, never shared
    mutable std::mutex connMutex_;
    std::shared_ptr<rtc::PeerConnection> pc_;                     // connMutex_
    std::shared_ptr<rtc::DataChannel> onvifChannel_;              // connMutex_, bound
    std::shared_ptr<rtc::DataChannel> announcedChannel_;          // connMutex_
    mutable std::mutex verifyMutex_;
    mutable std::mutex answerMutex_;
    std::string lastOfferSdp_;                                    // answerMutex_
    std::weak_ptr<rtc::PeerConnection> answerPeerConnection_;     // answerMutex_
    bool answerInFlight_ = false;                                 // answerMutex_
    bool answerSent_ = false;                                     // answerMutex_
    std::chrono::steady_clock::time_point localDescriptionTime_;  // answerMutex_
    std::chrono::steady_clock::time_point answerTime_;            // answerMutex_
    std::string remoteFingerprint_;                               // answerMutex_
    std::vector<rtc::Candidate> heldCandidates_;                  // answerMutex_: the offer's, until
    std::weak_ptr<rtc::PeerConnection> heldCandidatesFor_;        // its answer was accepted
    P2PSoapRelay soap_;
    std::mutex deviceListMutex_;
    std::condition_variable deviceListCv_;
    std::vector<P2PDeviceRecord> deviceRecords_;                  // deviceListMutex_
    P2PStreamChannels streams_;
    std::atomic<bool> verifyCodeError_{false};
    std::atomic<bool> fingerprintRefused_{false};
    std::atomic<bool> offerReceived_{false};
    std::atomic<bool> channelOpen_{false};
    std::atomic<bool> sessionActive_{false};
    std::atomic<uint32_t> iceState_{0};
    P2PStatsMonitor stats_;
    std::atomic<bool> hadConnection_{false};
    std::mutex workerMutex_;
    std::mutex taskMutex_;
    std::condition_variable taskCv_;
    std::vector<std::thread> workers_;                            // workerMutex_
    P2PHeartbeat heartbeat_;
};

using P2PRtcPeerPtr = std::shared_ptr<P2PRtcPeer>;
