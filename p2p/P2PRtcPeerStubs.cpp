// Placeholders of P2PRtcPeer members whose real bodies are still being written, each in the
// file named in P2PRtcPeer.h. A body moves out of here when its real one lands.
#include "P2PRtcPeer.h"

// --- P2PRtcPeer.cpp ---
void p2p_prepare_environment() {}
// Both strings are copied into the object, so the caller's arguments need not outlive the call.
// Nothing is connected or started here.
P2PRtcPeer::P2PRtcPeer(const std::string& deviceId, const std::string& verifyCode)
    : deviceId_(deviceId), verifyCode_(verifyCode)
{
}
P2PRtcPeer::~P2PRtcPeer() {}
void P2PRtcPeer::start() {}
void P2PRtcPeer::startAsync() {}
void P2PRtcPeer::stopAsync() {}
void P2PRtcPeer::stop() {}
// Does nothing yet, so the refusal paths in runClientSession and maybeSendAnswer only log, set
// their error flag and return.
void P2PRtcPeer::stopP2PSession(bool) {}
void P2PRtcPeer::restart() {}
// Reports Idle whatever start or stop calls came before, since no state is consulted.
P2PPeerStatus P2PRtcPeer::status() const { return P2PPeerStatus::Idle; }
QString P2PRtcPeer::statusText(P2PPeerStatus) { return QString(); }
// The callable is dropped without being run, so work handed over here never executes and
// stopBackgroundWorkers has nothing to wait for.
void P2PRtcPeer::launchBackgroundWorker(std::function<void()>) {}
void P2PRtcPeer::stopBackgroundWorkers() {}
void P2PRtcPeer::startHeartbeat() {}
void P2PRtcPeer::stopHeartbeat() {}
// The empty pointer makes setupClientRtcHooks and setupClientSignalling return before they install
// a hook.
std::shared_ptr<rtc::PeerConnection> P2PRtcPeer::getPeerConnection() const { return {}; }
// The argument is released on return and pc_ stays as it was, so isCurrent cannot match a
// connection passed in here.
void P2PRtcPeer::setPeerConnection(std::shared_ptr<rtc::PeerConnection>) {}
std::shared_ptr<rtc::PeerConnection> P2PRtcPeer::takePeerConnection() { return {}; }
std::shared_ptr<rtc::DataChannel> P2PRtcPeer::getOnvifChannel() const { return {}; }
void P2PRtcPeer::setOnvifChannel(std::shared_ptr<rtc::DataChannel>) {}
std::shared_ptr<rtc::DataChannel> P2PRtcPeer::takeOnvifChannel() { return {}; }
void P2PRtcPeer::clearOnvifChannelIf(const std::shared_ptr<rtc::DataChannel>&) {}
std::shared_ptr<rtc::DataChannel> P2PRtcPeer::getAnnouncedChannel() const { return {}; }
void P2PRtcPeer::setAnnouncedChannel(std::shared_ptr<rtc::DataChannel>) {}
void P2PRtcPeer::clearAnnouncedChannelIf(const std::shared_ptr<rtc::DataChannel>&) {}
// Returns an empty string even when the constructor stored a code; maybeSendAnswer would send that
// empty string with its answer.
std::string P2PRtcPeer::getVerifyCode() const { return {}; }
void P2PRtcPeer::setVerifyCode(const std::string&) {}
bool P2PRtcPeer::isLastOffer(const std::string&) const { return false; }
void P2PRtcPeer::setLastOffer(const std::string&) {}
// Each call yields 0, so two requests cannot be told apart by their id.
uint64_t P2PRtcPeer::nextRequestId() { return 0; }
bool P2PRtcPeer::completeSoapRequest(uint64_t, P2PSoapResponse) { return false; }
std::shared_ptr<P2PRtspClientBridge> P2PRtcPeer::getRtspBridgeForToken(const std::string&) { return {}; }
P2PAnswerState P2PRtcPeer::answerState() const { return {}; }
// An empty result makes checkAndPinFingerprint return before it pins anything, although
// runClientSession fills remoteFingerprint_.
std::string P2PRtcPeer::remoteFingerprint() const { return {}; }
void P2PRtcPeer::failPendingSoapRequests() {}
void p2p_start_stats_monitor(P2PRtcPeer*) {}
void p2p_stop_stats_monitor(P2PRtcPeer*) {}

// --- P2PRtcSession.cpp ---
void P2PRtcPeer::runClientSession() {}
bool P2PRtcPeer::isValidRemoteOffer(const nlohmann::json&, std::string&) { return false; }
bool P2PRtcPeer::maybeSendAnswer(std::shared_ptr<rtc::PeerConnection>, const char*) { return false; }
void P2PRtcPeer::setupClientRtcHooks() {}
void P2PRtcPeer::setupClientSignalling() {}
void P2PRtcPeer::completeAnswer(const std::shared_ptr<rtc::PeerConnection>&, bool) {}
bool P2PRtcPeer::isCurrent(const std::shared_ptr<rtc::PeerConnection>&) const { return false; }
void P2PRtcPeer::waitForAnswerAccepted(const std::shared_ptr<rtc::PeerConnection>&) {}
void P2PRtcPeer::checkAndPinFingerprint(const std::shared_ptr<rtc::PeerConnection>&) {}

