// The offer/answer session of a peer: fetch the camera site's offer through the signalling
// server, refuse stale or malformed descriptions, create the PeerConnection, install its hooks
// and send the answer once it carries ICE candidates.
#include "P2PRtcPeer.h"

#include <ctype.h>

#include <exception>

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include "P2PClientSupervisor.h"
#include "P2PSignalClient.h"
#include "SettingsStore.h"
#include "sys_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Indexed by the numeric value of rtc::PeerConnection::State, so the order must follow that enum.
// The ICE table below has its own order: Failed comes before Disconnected there and after it here.
const char* const kStateNames[] = {"New", "Connecting", "Connected", "Disconnected", "Failed", "Closed"};
const char* const kIceNames[] = {"New", "Checking", "Connected", "Completed", "Failed", "Disconnected", "Closed"};

const char* stateName(rtc::PeerConnection::State s)
{
    // The unsigned cast turns a negative value into a huge one, so a single comparison rejects
    // both ends of the range. With six names, index 5 gives "Closed" and 6 gives "Unknown".
    unsigned i = (unsigned)s;
    return i < sizeof(kStateNames) / sizeof(kStateNames[0]) ? kStateNames[i] : "Unknown";
}

const char* iceName(rtc::PeerConnection::IceState s)
{
    unsigned i = (unsigned)s;
    return i < sizeof(kIceNames) / sizeof(kIceNames[0]) ? kIceNames[i] : "Unknown";
}

// Takes the raw number because iceState_ stores the state as uint32_t. Completed counts as up too:
// ICE moves on from Connected to Completed without losing the path.
bool iceUp(uint32_t s)
{
    return s == (uint32_t)rtc::PeerConnection::IceState::Connected ||
           s == (uint32_t)rtc::PeerConnection::IceState::Completed;
}

// The value of the first SDP line that begins with prefix, up to its line end; empty when the
// SDP has none.
std::string sdpLineValue(const std::string& sdp, const char* prefix)
{
    // For "a=ice-ufrag:abcd\r\n" the prefix length n is 12 and the line feed is at 17; trimming
    // the carriage return moves stop to 16, and substr(12, 4) gives "abcd". A line with nothing
    // after the prefix returns the same empty string as a missing line.
    size_t n = strlen(prefix);
    size_t pos = 0;
    while (pos < sdp.size()) {
        size_t end = sdp.find('\n', pos);
        if (end == std::string::npos)
            end = sdp.size();
        // Compares only at the start of a line, so the prefix text in the middle of another line
        // does not match. Near the end of the SDP compare sees fewer than n characters and simply
        // reports a difference.
        if (sdp.compare(pos, n, prefix) == 0) {
            size_t stop = end;
            while (stop > pos + n && (sdp[stop - 1] == '\r' || sdp[stop - 1] == ' '))
                stop--;
            return sdp.substr(pos + n, stop - pos - n);
        }
        pos = end + 1;
    }
    return std::string();
}

// "alg VALUE" with the algorithm in lower case and the hex digits in upper case, so the same
// certificate written two ways compares equal; empty when the SDP carries no fingerprint.
std::string sdpFingerprint(const std::string& sdp)
{
    std::string v = sdpLineValue(sdp, "a=fingerprint:");
    size_t sp = v.find(' ');
    // Both an algorithm and a value are required: no space, a leading space or nothing after the
    // space counts as no fingerprint.
    if (sp == std::string::npos || sp == 0 || sp + 1 >= v.size())
        return std::string();
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        char c = v[i];
        // For "SHA-256 ab:cd" the space is at index 7, so characters 0 to 6 are lowered and the
        // rest raised, giving "sha-256 AB:CD". The casts to unsigned char are needed because
        // tolower and toupper are undefined for negative char values.
        out += (char)(i < sp ? tolower((unsigned char)c) : toupper((unsigned char)c));
    }
    return out;
}

// Guards every libdatachannel hook: an exception escaping a library callback ends the process.
template <class F>
void guarded(const char* what, F&& f)
{
    // An exception skips the rest of that hook's body and is only logged, so state changed before
    // the throw stays changed. The name in what tells the log lines of the different hooks apart.
    try {
        f();
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_ERROR, "[P2P] %s hook: %s\r\n", what, e.what());
    } catch (...) {
        log_print_lv(LOG_LV_ERROR, "[P2P] %s hook: unknown exception\r\n", what);
    }
}

} // namespace

rtc::Configuration p2pIceConfiguration()
{
    rtc::Configuration config;
    // An empty STUN host adds no server; with no relay either, ICE gathers host candidates only.
    const std::string stun = getP2PStunHost().toStdString();
    if (!stun.empty())
        config.iceServers.emplace_back(stun, (uint16_t)P2P_STUN_PORT);
    // A relay is used only with an account the operator configured; none is built in.
    const std::string turn = getP2PTurnHost().toStdString();
    const std::string user = getP2PTurnUser().toStdString();
    const std::string pass = getP2PTurnPassword().toStdString();
    // Host, user and password must all be set. If one is missing the relay is left out altogether,
    // rather than tried with incomplete credentials.
    if (!turn.empty() && !user.empty() && !pass.empty())
        config.iceServers.emplace_back(turn, (uint16_t)P2P_TURN_PORT, user, pass,
                                       rtc::IceServer::RelayType::TurnUdp);
    config.maxMessageSize = P2P_MAX_MESSAGE_SIZE;
    return config;
}

bool P2PRtcPeer::isLastOffer(const std::string& sdp) const
{
    // An empty SDP never counts as a repeat, and neither does anything before the first
    // setLastOffer, so the first offer is always taken as new.
    if (sdp.empty())
        return false;
    std::lock_guard<std::mutex> lk(answerMutex_);
    if (lastOfferSdp_.empty())
        return false;
    if (sdp == lastOfferSdp_)
        return true;
    // A site re-sending its offer may rewrite the SDP (new origin line, reordered candidates)
    // but keeps its ICE credentials: the same user fragment is the same offer.
    std::string ufrag = sdpLineValue(sdp, "a=ice-ufrag:");
    // If the last offer had the fragment "x1", an offer with a new origin line and still "x1" is a
    // repeat, while "x2" makes it fresh. The empty check keeps two SDPs without a fragment from
    // matching each other.
    return !ufrag.empty() && ufrag == sdpLineValue(lastOfferSdp_, "a=ice-ufrag:");
}

void P2PRtcPeer::setLastOffer(const std::string& sdp)
{
    std::lock_guard<std::mutex> lk(answerMutex_);
    lastOfferSdp_ = sdp;
}

// Writes the description's SDP to sdp even when it returns false. runClientSession relies on this:
// a non-empty sdp with a false result means some other description, such as an answer, and an
// empty one means the reply held no SDP.
bool P2PRtcPeer::isValidRemoteOffer(const nlohmann::json& offer, std::string& sdp)
{
    std::string type;
    sdp.clear();
    if (!offer.is_object())
        return false;
    // Looking the field up and checking its type leaves a missing or non-string field empty, so it
    // fails the test below without an exception.
    auto t = offer.find("type");
    if (t != offer.end() && t->is_string())
        type = t->get<std::string>();
    auto d = offer.find("sdp");
    if (d != offer.end() && d->is_string())
        sdp = d->get<std::string>();
    if (type != "offer" || sdp.empty())
        return false;
    // The offer must leave the DTLS role open (actpass), because maybeSendAnswer claims the active
    // role. The ICE credentials and the fingerprint are what the connection and the pin check
    // need.
    return sdp.find("a=setup:actpass") != std::string::npos &&
           sdp.find("a=ice-ufrag:") != std::string::npos &&
           sdp.find("a=ice-pwd:") != std::string::npos &&
           sdp.find("a=fingerprint:") != std::string::npos;
}

bool P2PRtcPeer::isCurrent(const std::shared_ptr<rtc::PeerConnection>& pc) const
{
    std::lock_guard<std::mutex> lk(connMutex_);
    // A null pc is never current, even while pc_ is null as well. Hooks use this test to ignore
    // events from a connection that has since been replaced.
    return pc && pc_ == pc;
}

void P2PRtcPeer::runClientSession()
{
    sessionActive_ = true;
    // Clears sessionActive_ on every way out, including the many early returns and an exception.
    struct ClearActive
    {
        std::atomic<bool>& flag;
        ~ClearActive() { flag = false; }
    } clearActive{sessionActive_};

    // The socket is (re)opened here when an earlier stop closed it; the connect may take its
    // whole time-out, so it never runs on the caller of start().
    if (!signal_->connected && !signal_->connecting)
        signal_->reconnect();

    log_print_lv(LOG_LV_INFO, "[Client] Fetching offer from signal server...\r\n");
    offerReceived_ = false;
    std::string text;
    signal_->requestOffer(deviceId_);

    // Two limits end the polling, this deadline and P2P_OFFER_MAX_POLLS, whichever is reached
    // first. The steady clock keeps a change of the system time from stretching or cutting the
    // wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(P2P_OFFER_WAIT_MS);
    int polls = 0;
    bool nonOfferSeen = false;
    bool staleSeen = false;
    std::string sdp;
    while (running_ && !offerReceived_ && Clock::now() < deadline) {
        signal_->pump();
        text = signal_->getOffer(deviceId_);
        if (!text.empty() && text[0] == '{') {
            // pause means "just wait for the next poll". It is set for a stale offer or a reply
            // without SDP, but only until a non-offer description has been seen; from then on such
            // polls count towards asking again too.
            bool pause = false;
            try {
                nlohmann::json j = nlohmann::json::parse(text);
                std::string s;
                bool valid = j.is_object() && isValidRemoteOffer(j, s);
                // Leaves the loop with text still holding the offer, which is parsed again below.
                // The other branches that found an SDP clear text, so a rejected description
                // cannot be mistaken for the result.
                if (valid && !isLastOffer(s))
                    break;  // this is the offer
                if (!s.empty()) {
                    if (isLastOffer(s)) {
                        staleSeen = true;
                        text.clear();
                        pause = !nonOfferSeen;
                    } else {
                        if (!nonOfferSeen)
                            log_print_lv(LOG_LV_WARN, "[Client] Ignoring stale non-offer signaling description; "
                                                      "requesting a fresh offer.\r\n");
                        text.clear();
                    }
                } else {
                    pause = !nonOfferSeen;
                }
                if (!pause) {
                    // Spaces out the repeated requests: with a setting of 10 a new one would go
                    // out at polls 9, 19 and 29, provided those polls are not paused.
                    if (polls % P2P_OFFER_REREQUEST_EVERY == P2P_OFFER_REREQUEST_EVERY - 1)
                        signal_->requestOffer(deviceId_);
                    nonOfferSeen = true;
                }
            } catch (const std::exception&) {
                text.clear();
            }
        }
        {
            // Sleeps one poll interval but ends early once running_ is cleared and taskCv_ is
            // notified. The predicate makes a wake-up meant for something else go back to sleep.
            std::unique_lock<std::mutex> lk(taskMutex_);
            taskCv_.wait_for(lk, std::chrono::milliseconds(P2P_OFFER_POLL_MS), [this] { return !running_.load(); });
        }
        if (++polls >= P2P_OFFER_MAX_POLLS)
            break;
    }

    // Text that starts with '{' can also be the last reply without an SDP, because that branch
    // does not clear it. This is why the offer is validated once more below.
    if (text.empty() || text[0] != '{') {
        if (nonOfferSeen)
            log_print_lv(LOG_LV_ERROR, "[Client] No valid remote offer received; a stale signaling description was ignored.\r\n");
        else if (staleSeen)
            log_print_lv(LOG_LV_ERROR, "[Client] No fresh offer received; stale offer was ignored.\r\n");
        else
            log_print_lv(LOG_LV_ERROR, "[Client] No valid offer received.\r\n");
        return;
    }
    nlohmann::json offer;
    try {
        offer = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_ERROR, "[Client] JSON parse error (offer): %s\r\n", e.what());
        return;
    }
    bool valid = false;
    try {
        valid = offer.is_object() && isValidRemoteOffer(offer, sdp);
    } catch (const std::exception&) {
        valid = false;
    }
    if (!valid) {
        log_print_lv(LOG_LV_ERROR, "[Client] Signaling description is not a valid remote offer.\r\n");
        return;
    }
    // A stop also ends the polling loop, so running_ is checked again before any connection is
    // built.
    if (!running_)
        return;

    // The site's certificate is pinned at its first connection; another one is refused before
    // any connection is made with it.
    const std::string fp = sdpFingerprint(sdp);
    const std::string pinned = getP2PPinnedFingerprint(QString::fromStdString(deviceId_)).toStdString();
    // Both sides are in the form sdpFingerprint produces, so plain string comparison is enough. An
    // offer whose fingerprint could not be read gives an empty fp, which differs from a stored pin
    // and is refused as well.
    if (!pinned.empty() && fp != pinned) {
        log_print_lv(LOG_LV_ERROR, "[P2P] The camera site's DTLS fingerprint changed (pinned %s, offered %s): "
                                   "connection refused.\r\n", pinned.c_str(), fp.c_str());
        fingerprintRefused_ = true;
        stopP2PSession(true);
        return;
    }
    {
        std::lock_guard<std::mutex> lk(answerMutex_);
        remoteFingerprint_ = fp;
    }

    std::shared_ptr<rtc::PeerConnection> pc;
    try {
        pc = std::make_shared<rtc::PeerConnection>(p2pIceConfiguration());
        // The order matters: the setup calls fetch the connection through getPeerConnection, and
        // the hooks drop events unless isCurrent finds it in pc_. All hooks must be in place
        // before setRemoteDescription, which can trigger the local description and gathering.
        setPeerConnection(pc);
        setupClientRtcHooks();
        setupClientDataChannel();
        setupClientSignalling();
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_ERROR, "[Client] Exception creating PeerConnection: %s\r\n", e.what());
        return;
    }
    try {
        // The site's candidates wait until the signalling server took the answer: a refused
        // answer (a wrong code) must not have run connectivity checks against the site, whose
        // connection for this offer would then fail the next client that answers it.
        rtc::Description desc(sdp, "offer");
        // Moves the candidates out of desc, so the description applied below carries none.
        // heldCandidatesFor_ records which connection they belong to, and maybeSendAnswer hands
        // them over only to that one.
        std::vector<rtc::Candidate> candidates = desc.extractCandidates();
        {
            std::lock_guard<std::mutex> lk(answerMutex_);
            heldCandidates_ = std::move(candidates);
            heldCandidatesFor_ = pc;
        }
        pc->setRemoteDescription(desc);
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_ERROR, "[Client] setRemoteDescription error: %s\r\n", e.what());
        return;
    }
    log_print_lv(LOG_LV_INFO, "[Client] Parsed offer type=%s, sdp-len=%zu\r\n", "offer", sdp.size());
    offerReceived_ = true;
    // Recorded only after the description was applied: an offer that failed above is not
    // remembered and can be tried again by the next session.
    setLastOffer(sdp);
    // Hooks that fired before offerReceived_ was set were turned away by maybeSendAnswer. This
    // call makes up for an ICE event missed that way; a repeated call is harmless because the
    // answer is claimed only once.
    if (iceUp(iceState_))
        maybeSendAnswer(pc, "remote offer accepted on direct ICE");
    // With host candidates only, gathering may have completed before the offer flag was set,
    // when its hook could not send yet.
    if (pc->gatheringState() == rtc::PeerConnection::GatheringState::Complete)
        maybeSendAnswer(pc, "ICE gathering complete");
    log_print_lv(LOG_LV_INFO, "[Client] Waiting for a viable ICE path and local ANSWER...\r\n");
    // The flag covers fetching and applying the offer, not the wait for the answer, so it is
    // dropped before the wait. clearActive merely clears it again on return.
    sessionActive_ = false;

    waitForAnswerAccepted(pc);
}

void P2PRtcPeer::waitForAnswerAccepted(const std::shared_ptr<rtc::PeerConnection>& pc)
{
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(P2P_ANSWER_ACCEPT_TIMEOUT_MS);
    // Settled means there is nothing left to wait for: the peer was stopped, the connection was
    // replaced, a hook dropped the offer, or the answer for this very connection was accepted.
    auto settled = [this, &pc] {
        if (!running_ || !isCurrent(pc) || !offerReceived_)
            return true;
        std::lock_guard<std::mutex> lk(answerMutex_);
        return answerSent_ && answerPeerConnection_.lock() == pc;
    };
    {
        std::unique_lock<std::mutex> lk(taskMutex_);
        while (Clock::now() < until) {
            // settled takes connMutex_ and answerMutex_, so taskMutex_ is released first and is
            // never held together with them here.
            lk.unlock();
            bool done = settled();
            lk.lock();
            if (done)
                return;
            // The sleep is capped at one poll interval because some of the conditions change
            // without a notification, and one sent between settled and the lock would be missed.
            // Either then costs at most that interval.
            taskCv_.wait_until(lk, std::min(until, Clock::now() + std::chrono::milliseconds(P2P_OFFER_POLL_MS)));
        }
    }
    if (settled())
        return;
    // The offer may have been answered by another client, or the server lost it: give it up
    // and let the supervisor's restart fetch a fresh one.
    log_print_lv(LOG_LV_WARN, "[Client] No answer accepted within %d ms; requesting a fresh offer.\r\n",
                 P2P_ANSWER_ACCEPT_TIMEOUT_MS);
    // From here on maybeSendAnswer refuses this connection, so a late hook cannot answer the
    // abandoned offer.
    offerReceived_ = false;
}

// Called from several hooks and from runClientSession; whichever comes first with a usable
// description sends. Returns true once the server has accepted the answer for pc, now or earlier,
// and false when it is too early, another call is sending, or the attempt failed.
bool P2PRtcPeer::maybeSendAnswer(std::shared_ptr<rtc::PeerConnection> pc, const char* reason)
{
    if (!pc || !running_ || !offerReceived_ || !isCurrent(pc))
        return false;
    std::optional<rtc::Description> desc = pc->localDescription();
    if (!desc)
        return false;
    std::string sdp = std::string(*desc);
    // An answer without a single candidate would give the site no address to reach, so sending
    // waits for a later hook.
    if (sdp.empty() || sdp.find("a=candidate:") == std::string::npos)
        return false;
    {
        // Checking and setting answerInFlight_ under one lock lets a single caller through. A
        // second one arriving during the request gets false, and after acceptance true. A
        // connection not seen before resets the record left by the previous one.
        std::lock_guard<std::mutex> lk(answerMutex_);
        if (answerPeerConnection_.lock() == pc) {
            if (answerSent_ || answerInFlight_)
                return answerSent_;
        } else {
            answerPeerConnection_ = pc;
            answerInFlight_ = false;
            answerSent_ = false;
            localDescriptionTime_ = {};
            answerTime_ = {};
        }
        answerInFlight_ = true;
    }
    // The session may have ended while the claim was being made. Every exit after the claim must
    // go through completeAnswer, otherwise answerInFlight_ stays set and no later hook could send.
    if (!running_ || !offerReceived_ || !isCurrent(pc)) {
        completeAnswer(pc, false);
        return false;
    }
    size_t at = sdp.find("a=setup:actpass");
    // An answer has to settle the DTLS role that the offer left open; active means this side
    // starts the handshake.
    if (at != std::string::npos)
        sdp.replace(at, strlen("a=setup:actpass"), "a=setup:active");
    // The request runs without answerMutex_, so hooks that need the lock are not held up while the
    // server replies.
    std::string replyText = signal_->sendAnswer(deviceId_, sdp, getVerifyCode());
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and is caught by the next check.
    nlohmann::json reply = nlohmann::json::parse(replyText, nullptr, false);
    if (!reply.is_object()) {
        completeAnswer(pc, false);
        log_print_lv(LOG_LV_ERROR, "[P2P] Signal server returned no valid response to the SDP answer.\r\n");
        return false;
    }
    std::string status, message;
    try {
        status = reply.value("status", std::string());
        message = reply.value("message", std::string());
    } catch (const std::exception&) {
        // value throws when a field exists with another type, for example {"status": 5}. Clearing
        // status sends such a reply to the "did not accept" branch.
        status.clear();
    }
    // A wrong code would be refused again on each retry, so the session is stopped and
    // verifyCodeError_ set. Other refusals below only release the claim, which lets a later hook
    // try again.
    if (status == "error" && message == "Invalid verify code") {
        completeAnswer(pc, false);
        log_print_lv(LOG_LV_ERROR, "[P2P] Invalid verification code.\r\n");
        verifyCodeError_ = true;
        stopP2PSession(true);
        return false;
    }
    if (status != "ok") {
        completeAnswer(pc, false);
        log_print_lv(LOG_LV_ERROR, "[P2P] Signal server did not accept the SDP answer.\r\n");
        return false;
    }
    completeAnswer(pc, true);
    log_print_lv(LOG_LV_INFO, "[Client] ANSWER sent successfully (%s).\r\n", reason ? reason : "ICE");
    std::vector<rtc::Candidate> candidates;
    {
        // Swapping under the lock empties the held list, so the candidates are handed over once.
        // They are added after the lock is released, since hooks take answerMutex_ as well.
        std::lock_guard<std::mutex> lk(answerMutex_);
        if (heldCandidatesFor_.lock() == pc)
            candidates.swap(heldCandidates_);
    }
    for (rtc::Candidate& c : candidates) {
        // Each candidate has its own try block, so one that is refused does not keep the others
        // from being added.
        try {
            pc->addRemoteCandidate(std::move(c));
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_WARN, "[ICE-CLIENT] remote candidate refused: %s\r\n", e.what());
        }
    }
    return true;
}

void P2PRtcPeer::completeAnswer(const std::shared_ptr<rtc::PeerConnection>& pc, bool ok)
{
    {
        std::lock_guard<std::mutex> lk(answerMutex_);
        // A result that arrives after another connection took over the record is ignored, so it
        // cannot mark the new connection's answer as sent.
        if (answerPeerConnection_.lock() != pc)
            return;
        if (ok) {
            answerSent_ = true;
            answerTime_ = Clock::now();
        }
        answerInFlight_ = false;
    }
    {
        // Taking the mutex for a moment lets a waiter that already holds it reach its wait before
        // the notification goes out. answerMutex_ is released by then, so the two are not nested.
        std::lock_guard<std::mutex> lk(taskMutex_);
    }
    taskCv_.notify_all();
}

void P2PRtcPeer::checkAndPinFingerprint(const std::shared_ptr<rtc::PeerConnection>& pc)
{
    if (!isCurrent(pc))
        return;
    // Connected means DTLS verified the site's certificate against the offer's fingerprint.
    std::string fp = remoteFingerprint();
    if (fp.empty())
        return;
    QString id = QString::fromStdString(deviceId_);
    // Stores a pin only when the device has none; an existing one is left alone, and
    // runClientSession has already compared it with the offer.
    if (getP2PPinnedFingerprint(id).isEmpty()) {
        setP2PPinnedFingerprint(id, QString::fromStdString(fp));
        log_print_lv(LOG_LV_INFO, "[P2P] Camera site's DTLS fingerprint pinned: %s\r\n", fp.c_str());
    }
}

void P2PRtcPeer::setupClientRtcHooks()
{
    std::shared_ptr<rtc::PeerConnection> pc = getPeerConnection();
    if (!pc)
        return;
    // The hooks are stored inside the connection. Capturing pc strongly would make it own itself,
    // and capturing the peer strongly would keep the peer alive through its own connection.
    // weak_from_this requires the peer to be owned by a shared_ptr; otherwise the hooks would find
    // no peer and do nothing.
    std::weak_ptr<P2PRtcPeer> wpeer = weak_from_this();
    std::weak_ptr<rtc::PeerConnection> wpc = pc;

    pc->onStateChange([wpeer, wpc](rtc::PeerConnection::State state) {
        guarded("state", [&] {
            auto peer = wpeer.lock();
            auto pc = wpc.lock();
            if (!peer || !pc || !peer->running_ || !peer->isCurrent(pc))
                return;
            log_print_lv(LOG_LV_INFO, "[RTC-CLIENT] State → %s\r\n", stateName(state));
            switch (state) {
            case rtc::PeerConnection::State::Connected:
                // First: a fast restart asked for after the line below is not undone by it.
                if (peer->supervisor_)
                    peer->supervisor_->resetBackoff();
                peer->hadConnection_ = true;
                peer->checkAndPinFingerprint(pc);
                log_print_lv(LOG_LV_INFO, "[P2P] CONNECTED → starting RTT monitor\r\n");
                peer->startStats();
                break;
            case rtc::PeerConnection::State::Disconnected:
            case rtc::PeerConnection::State::Failed:
            case rtc::PeerConnection::State::Closed:
                // Clearing offerReceived_ blocks further answers on this connection and makes
                // waitForAnswerAccepted treat the wait as settled.
                peer->offerReceived_ = false;
                peer->channelOpen_ = false;
                log_print_lv(LOG_LV_WARN, "[P2P] RTC-State DOWN (%s) → resetting offer + dcOpened\n", stateName(state));
                if (peer->supervisor_) {
                    log_print_lv(LOG_LV_WARN, "[P2P] FAST-RESTART triggered\n");
                    peer->supervisor_->requestFastRestart();
                }
                peer->stopStats();
                break;
            default:
                break;
            }
        });
    });

    pc->onIceStateChange([wpeer, wpc](rtc::PeerConnection::IceState state) {
        guarded("ICE state", [&] {
            auto peer = wpeer.lock();
            auto pc = wpc.lock();
            if (!peer || !pc || !peer->running_ || !peer->isCurrent(pc))
                return;
            // Stored before the switch because the candidate and local description hooks, and
            // runClientSession, read it to decide whether an answer can go out before gathering
            // ends.
            peer->iceState_ = (uint32_t)state;
            log_print_lv(LOG_LV_INFO, "[ICE-CLIENT] State → %s\r\n", iceName(state));
            switch (state) {
            case rtc::PeerConnection::IceState::Failed:
            case rtc::PeerConnection::IceState::Disconnected:
            case rtc::PeerConnection::IceState::Closed:
                // Losing ICE only drops the offer and channel flags; the restart request comes
                // from the connection state hook above.
                peer->offerReceived_ = false;
                peer->channelOpen_ = false;
                log_print_lv(LOG_LV_WARN, "[P2P] ICE-State DOWN (%s) → resetting offer + dcOpened\n", iceName(state));
                break;
            case rtc::PeerConnection::IceState::Connected:
            case rtc::PeerConnection::IceState::Completed:
                peer->hadConnection_ = true;
                peer->maybeSendAnswer(pc, "direct ICE connected");
                break;
            default:
                break;
            }
        });
    });

    pc->onLocalCandidate([wpeer, wpc](rtc::Candidate) {
        guarded("local candidate", [&] {
            auto peer = wpeer.lock();
            auto pc = wpc.lock();
            if (!peer || !pc || !peer->running_ || !peer->isCurrent(pc))
                return;
            // Before ICE is up a new candidate sends nothing, and the answer waits for gathering
            // to complete with the full set. Once ICE is up it goes out with the candidates known
            // so far.
            if (iceUp(peer->iceState_))
                peer->maybeSendAnswer(pc, "candidate on direct ICE");
        });
    });
}

void P2PRtcPeer::setupClientSignalling()
{
    std::shared_ptr<rtc::PeerConnection> pc = getPeerConnection();
    if (!pc)
        return;
    std::weak_ptr<P2PRtcPeer> wpeer = weak_from_this();
    std::weak_ptr<rtc::PeerConnection> wpc = pc;

    pc->onLocalDescription([wpeer, wpc](rtc::Description desc) {
        guarded("local description", [&] {
            auto peer = wpeer.lock();
            auto pc = wpc.lock();
            if (!peer || !pc || !peer->running_ || !peer->isCurrent(pc))
                return;
            log_print_lv(LOG_LV_INFO, "[Client] LocalDescription set, type=%s\r\n", desc.typeString().c_str());
            {
                std::lock_guard<std::mutex> lk(peer->answerMutex_);
                // Either this hook or maybeSendAnswer may be the first to see a connection, so
                // both reset the record the same way. For a known connection only the first
                // description time is kept, and the sent and in-flight flags are left untouched.
                if (peer->answerPeerConnection_.lock() == pc) {
                    if (peer->localDescriptionTime_ == Clock::time_point())
                        peer->localDescriptionTime_ = Clock::now();
                } else {
                    peer->answerPeerConnection_ = pc;
                    peer->answerInFlight_ = false;
                    peer->answerSent_ = false;
                    peer->answerTime_ = {};
                    peer->localDescriptionTime_ = Clock::now();
                }
            }
            if (iceUp(peer->iceState_))
                peer->maybeSendAnswer(pc, "local ANSWER on direct ICE");
        });
    });

    pc->onGatheringStateChange([wpeer, wpc](rtc::PeerConnection::GatheringState state) {
        guarded("gathering state", [&] {
            auto peer = wpeer.lock();
            auto pc = wpc.lock();
            if (!peer || !pc || !peer->running_ || !peer->isCurrent(pc))
                return;
            if (state != rtc::PeerConnection::GatheringState::Complete)
                return;
            log_print_lv(LOG_LV_INFO, "[Client] ICE gathering complete; ensuring ANSWER is sent.\r\n");
            // The fallback for when ICE never came up early: all local candidates are now in the
            // description. If the answer has already gone out, the call returns without sending it
            // again.
            peer->maybeSendAnswer(pc, "ICE gathering complete");
        });
    });
}
