// The peer's stream channels: a tile's player waits as pending for its stream URL, "openStream"
// asks the camera side for the stream, the camera side opens "rtspch" followed by the URL's MD5,
// and a P2PRtspClientBridge then feeds the player from that channel.
#include "P2PStreamChannels.h"

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include "P2PRegistry.h"
#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "P2PRtspClientBridge.h"
#include "sys_log.h"

// setupClientDataChannel tests and cuts off the prefix by this length, so text and length have to
// change together: "rtspch" is 6 characters, and what follows from position 6 on is the hash.
#define P2P_STREAM_LABEL_PREFIX "rtspch"
#define P2P_STREAM_LABEL_PREFIX_LEN 6

std::string P2PStreamChannels::hashOf(const std::string& url)
{
    return P2PUtil::md5Hex(url);
}

std::string P2PStreamChannels::labelOf(const std::string& url)
{
    return P2P_STREAM_LABEL_PREFIX + hashOf(url);
}

// Pending players are kept by URL, channels and bridges by label. The player is a plain pointer
// that this class does not own, and a second call for a URL that still waits replaces the earlier
// player.
bool P2PStreamChannels::addPending(const std::string& url, CRtspPlayer* player)
{
    // Hashed before the lock is taken, so the lock covers map access only.
    const std::string label = labelOf(url);
    std::lock_guard<std::mutex> lk(mutex_);
    if (bridges_.count(label))
        return false;
    pendingPlayers_[url] = player;
    return true;
}

void P2PStreamChannels::clearPending()
{
    std::lock_guard<std::mutex> lk(mutex_);
    pendingPlayers_.clear();
}

// A hash cannot be turned back into its URL, so each waiting URL is hashed until one matches. The
// entry stays where it is, because install is what takes the player out; *url is left untouched
// when nothing matches.
bool P2PStreamChannels::pendingUrl(const std::string& hash, std::string* url)
{
    std::lock_guard<std::mutex> lk(mutex_);
    for (const auto& p : pendingPlayers_) {
        if (hashOf(p.first) == hash) {
            *url = p.first;
            return true;
        }
    }
    return false;
}

// Swaps the new channel and bridge in and moves the waiting player out in one locked step, so
// state() sees the stream either as pending or with its bridge. On false, *player is nullptr and
// the other two outputs are not written.
bool P2PStreamChannels::install(const std::string& label, const std::string& url,
                                std::shared_ptr<rtc::DataChannel> dc, std::shared_ptr<P2PRtspClientBridge> bridge,
                                const std::atomic<bool>& running, std::shared_ptr<P2PRtspClientBridge>* replaced,
                                std::shared_ptr<rtc::DataChannel>* replacedChannel, CRtspPlayer** player)
{
    *player = nullptr;
    std::lock_guard<std::mutex> lk(mutex_);
    if (!running.load())
        return false;
    *replacedChannel = std::move(channels_[label]);
    // operator[] has created an empty entry if the label was new, so the caller gets a null
    // pointer for "nothing replaced". What was there leaves through the output, and its last
    // reference is thus not dropped under the lock.
    channels_[label] = std::move(dc);
    *replaced = std::move(bridges_[label]);
    bridges_[label] = std::move(bridge);
    // The player may have gone since pendingUrl found the URL, for instance through remove; the
    // bridge is stored all the same and the caller gets nullptr.
    auto it = pendingPlayers_.find(url);
    if (it != pendingPlayers_.end()) {
        *player = it->second;
        pendingPlayers_.erase(it);
    }
    return true;
}

bool P2PStreamChannels::takeClosed(const std::string& label, const std::shared_ptr<rtc::DataChannel>& dc,
                                   std::shared_ptr<P2PRtspClientBridge>* bridge,
                                   std::shared_ptr<rtc::DataChannel>* stored)
{
    std::lock_guard<std::mutex> lk(mutex_);
    auto ch = channels_.find(label);
    // Two channels can carry the same label one after the other, so a given dc is compared by
    // pointer: the late close of the older one finds the newer one stored and changes nothing.
    if (ch == channels_.end() || (dc && ch->second != dc))
        return false;
    *stored = std::move(ch->second);
    channels_.erase(ch);
    // install stores channel and bridge as a pair, so they leave as a pair.
    auto it = bridges_.find(label);
    if (it != bridges_.end()) {
        *bridge = std::move(it->second);
        bridges_.erase(it);
    }
    return true;
}

// Each of the three parts may be missing: a stream that still waits has only a pending entry. An
// output whose part is not found keeps the value the caller gave it.
void P2PStreamChannels::remove(const std::string& url, std::shared_ptr<P2PRtspClientBridge>* bridge,
                               std::shared_ptr<rtc::DataChannel>* channel)
{
    const std::string label = labelOf(url);
    std::lock_guard<std::mutex> lk(mutex_);
    // With the entry gone, a channel the camera side opens late finds no URL in pendingUrl and
    // gets no bridge.
    pendingPlayers_.erase(url);
    auto ch = channels_.find(label);
    if (ch != channels_.end()) {
        *channel = std::move(ch->second);
        channels_.erase(ch);
    }
    auto it = bridges_.find(label);
    if (it != bridges_.end()) {
        *bridge = std::move(it->second);
        bridges_.erase(it);
    }
}

// The caller's maps have to be empty, since the swap would otherwise store their contents here.
// Channels and bridges then end with the caller's maps, outside the lock.
void P2PStreamChannels::takeAll(P2PChannelMap* channels, P2PBridgeMap* bridges)
{
    std::lock_guard<std::mutex> lk(mutex_);
    channels->swap(channels_);
    bridges->swap(bridges_);
    pendingPlayers_.clear();
}

// Returns a shared reference, so the bridge outlives the lock even if another thread removes it
// right after.
std::shared_ptr<P2PRtspClientBridge> P2PStreamChannels::bridge(const std::string& label)
{
    std::lock_guard<std::mutex> lk(mutex_);
    auto it = bridges_.find(label);
    return it != bridges_.end() ? it->second : nullptr;
}

// Bridge and pending entry are read in one locked step, while the bridge itself is asked after the
// lock is released. With no bridge and a waiting player, *idleMs becomes -1 and the result is
// P2P_STREAM_PENDING.
int P2PStreamChannels::state(const std::string& url, int64_t* idleMs)
{
    const std::string label = labelOf(url);
    std::shared_ptr<P2PRtspClientBridge> bridge;
    bool pending;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        auto it = bridges_.find(label);
        if (it != bridges_.end())
            bridge = it->second;
        pending = pendingPlayers_.count(url) != 0;
    }
    if (idleMs)
        *idleMs = bridge ? bridge->idleMs() : -1;
    // A closed bridge that is still in the map does not count as running; the pending entry then
    // decides.
    if (bridge && !bridge->isClosed())
        return P2P_STREAM_RUNNING;
    return pending ? P2P_STREAM_PENDING : P2P_STREAM_NONE;
}

// ---- the peer's side ----

bool P2PRtcPeer::attachPlayer(const std::string& url, CRtspPlayer* player)
{
    if (player == nullptr) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] Cannot attach an invalid player.\n");
        return false;
    }
    // Registered before the request goes out: the answering channel may arrive on another thread
    // at once, and its handler looks for this entry.
    if (!streams_.addPending(url, player)) {
        log_print_lv(LOG_LV_WARN, "[P2P-RTSP] Stream is already running.\n");
        return false;
    }
    log_print_lv(LOG_LV_INFO, "[P2P-RTSP] 📡 First consumer → sending openStream\n");
    // The request's outcome is not reported back, so true means that the player is registered and
    // waits.
    sendOpenStream(url);
    return true;
}

// Sends {"hash","label","type","url"} on the control channel; false when it did not go out.
static bool sendStreamRequest(const std::shared_ptr<rtc::DataChannel>& ch, const std::string& type,
                              const std::string& url, std::string* hash, std::string* label)
{
    *hash = P2PStreamChannels::hashOf(url);
    *label = P2P_STREAM_LABEL_PREFIX + *hash;
    // Both outputs are set by now, so a caller can log them whatever the result.
    if (!ch || !ch->isOpen())
        return false;
    nlohmann::json j;
    j["hash"] = *hash;
    j["label"] = *label;
    j["type"] = type;
    j["url"] = url;
    // The channel can close between the isOpen check and the send, which the library reports by
    // throwing.
    try {
        // Keys come out sorted; a URL that is not UTF-8 is sent with replacement characters.
        return ch->send(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP][Client] %s not sent: %s\n", type.c_str(), e.what());
        return false;
    }
}

void P2PRtcPeer::sendOpenStream(const std::string& url)
{
    std::string hash, label;
    std::shared_ptr<rtc::DataChannel> ch = getAnnouncedChannel();
    if (!ch || !ch->isOpen()) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP][Client] ❌ Cannot send openStream — ONVIF channel not ready!\r\n");
        return;
    }
    sendStreamRequest(ch, "openStream", url, &hash, &label);
}

void P2PRtcPeer::sendCloseStream(const std::string& url)
{
    std::string hash, label;
    std::shared_ptr<rtc::DataChannel> ch = getAnnouncedChannel();
    if (!ch || !ch->isOpen()) {
        log_print_lv(LOG_LV_ERROR, "[P2P-RTSP][Client] ❌ Cannot send closeStream — ONVIF channel not ready!\n");
        return;
    }
    if (sendStreamRequest(ch, "closeStream", url, &hash, &label))
        log_print_lv(LOG_LV_INFO, "[P2P-RTSP][Client] ▶️ Sent closeStream (hash=%s label=%s)\n", hash.c_str(),
                     label.c_str());
}

// Takes the stream out of the maps first, so that no lookup finds the bridge while it is being
// closed. The local channel reference is released on return, after the bridge has closed.
void P2PRtcPeer::stopRtspBridge(const std::string& url)
{
    std::shared_ptr<P2PRtspClientBridge> bridge;
    std::shared_ptr<rtc::DataChannel> channel;
    streams_.remove(url, &bridge, &channel);
    // A player that was only waiting has been taken out by remove already; there is nothing to
    // close.
    if (!bridge)
        return;
    log_print_lv(LOG_LV_INFO, "[P2P-RTSP] ✋ Stopping RTSP bridge '%s'\n", P2PStreamChannels::labelOf(url).c_str());
    // Returns once no delivery into the tile's player runs: the tile frees it next.
    bridge->close();
}

int P2PRtcPeer::streamState(const std::string& url, int64_t* idleMs)
{
    return streams_.state(url, idleMs);
}

// The handler belongs to the connection that is current now, so a new connection needs this call
// again.
void P2PRtcPeer::setupClientDataChannel()
{
    std::shared_ptr<rtc::PeerConnection> pc = getPeerConnection();
    if (!pc)
        return;
    // The handler is stored inside the connection, and a strong reference to that connection in it
    // would keep the connection alive through itself. Weak ones let peer and connection end, and
    // the handler then returns early.
    std::weak_ptr<P2PRtcPeer> weakPeer = weak_from_this();
    std::weak_ptr<rtc::PeerConnection> weakPc = pc;
    pc->onDataChannel([weakPeer, weakPc](std::shared_ptr<rtc::DataChannel> dc) {
        // This runs on a thread of the library, so no exception may leave it.
        try {
            std::shared_ptr<P2PRtcPeer> self = weakPeer.lock();
            if (!self || !self->isRunning() || !dc)
                return;
            std::shared_ptr<rtc::PeerConnection> current = weakPc.lock();
            if (!current || current != self->getPeerConnection())
                return;   // a channel of an old connection is left alone
            const std::string label = dc->label();
            // A label shorter than the prefix compares as different too, so the substr below
            // starts within the label.
            if (label.compare(0, P2P_STREAM_LABEL_PREFIX_LEN, P2P_STREAM_LABEL_PREFIX) != 0) {
                if (label == "onvifch") {
                    self->setAnnouncedChannel(dc);
                    self->setupClientOnvifChannel(dc);
                } else {
                    log_print_lv(LOG_LV_ERROR, "[P2P] ⚠️ Unknown DataChannel received: '%s'\n", label.c_str());
                }
                return;
            }

            const std::string hash = label.substr(P2P_STREAM_LABEL_PREFIX_LEN);
            std::string url;
            if (!self->streams_.pendingUrl(hash, &url)) {
                log_print_lv(LOG_LV_ERROR, "[P2P-RTSP] ❌ No pending player matches hash=%s\n", hash.c_str());
                return;
            }

            std::shared_ptr<P2PRtspClientBridge> bridge = std::make_shared<P2PRtspClientBridge>(self.get(), url);
            std::shared_ptr<P2PRtspClientBridge> replaced;
            std::shared_ptr<rtc::DataChannel> replacedChannel;
            CRtspPlayer* player = nullptr;
            // Stopping: the bridge is dropped, nothing stored.
            if (!self->streams_.install(label, url, dc, bridge, self->running_, &replaced, &replacedChannel, &player))
                return;
            // Closed here because install has released its lock by now.
            if (replaced)
                replaced->close();

            bridge->onDataChannel(label, dc);
            if (player) {
                bridge->attachPlayer(player);
                log_print_lv(LOG_LV_INFO, "[P2P-RTSP] Player successfully attached.\n");
            } else {
                log_print_lv(LOG_LV_INFO, "[P2P-RTSP] No pending player is available.\n");
            }

            // Takes the place of the bridge's own close handler.
            std::weak_ptr<rtc::DataChannel> weakDc = dc;
            // Has to follow bridge->onDataChannel, since setting the handler again replaces the
            // earlier one. The channel is captured weakly because it stores this handler itself.
            dc->onClosed([weakPeer, weakDc, label]() {
                try {
                    std::shared_ptr<P2PRtcPeer> peer = weakPeer.lock();
                    if (!peer)
                        return;
                    std::shared_ptr<rtc::DataChannel> closedDc = weakDc.lock();
                    std::shared_ptr<P2PRtspClientBridge> bridge;
                    std::shared_ptr<rtc::DataChannel> stored;
                    // A newer channel under the same label is not this one's to end.
                    if (!peer->streams_.takeClosed(label, closedDc, &bridge, &stored))
                        return;
                    if (bridge)
                        bridge->close();
                } catch (...) {
                }
            });
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[P2P] DataChannel handler failed: %s\n", e.what());
        } catch (...) {
            log_print_lv(LOG_LV_ERROR, "[P2P] DataChannel handler failed\n");
        }
    });
}
