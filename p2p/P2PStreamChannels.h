#pragma once
// The stream channels of one link, by label ("rtspch" followed by the MD5 of the stream URL):
// the tiles' players waiting for their stream, the channels the camera side opened and the
// bridges that feed the players from them. One lock of their own; bridges and channels are
// handed out to be closed by the caller, never under it.
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rtc {
class DataChannel;
} // namespace rtc

class CRtspPlayer;
class P2PRtspClientBridge;

using P2PChannelMap = std::map<std::string, std::shared_ptr<rtc::DataChannel>>;
using P2PBridgeMap = std::map<std::string, std::shared_ptr<P2PRtspClientBridge>>;

class P2PStreamChannels
{
public:
    // The URL's bytes exactly as given: a URL differing in one character (case included) is
    // another stream.
    static std::string hashOf(const std::string& url);
    static std::string labelOf(const std::string& url);

    // player waits for url's channel; false when url's stream runs already.
    bool addPending(const std::string& url, CRtspPlayer* player);
    void clearPending();
    // The first pending URL, in byte order, whose hash is hash; false when none.
    bool pendingUrl(const std::string& hash, std::string* url);
    // Stores dc and bridge under label for url unless running is false (read under the lock, so
    // a stop that empties the maps after clearing it misses nothing). Hands out what they
    // replace and url's waiting player (nullptr when none).
    bool install(const std::string& label, const std::string& url, std::shared_ptr<rtc::DataChannel> dc,
                 std::shared_ptr<P2PRtspClientBridge> bridge, const std::atomic<bool>& running,
                 std::shared_ptr<P2PRtspClientBridge>* replaced, std::shared_ptr<rtc::DataChannel>* replacedChannel,
                 CRtspPlayer** player);
    // label's channel dc closed: hands out its bridge, unless a newer channel took the label.
    bool takeClosed(const std::string& label, const std::shared_ptr<rtc::DataChannel>& dc,
                    std::shared_ptr<P2PRtspClientBridge>* bridge, std::shared_ptr<rtc::DataChannel>* stored);
    // Takes url's stream out: its waiting player, its channel and its bridge.
    void remove(const std::string& url, std::shared_ptr<P2PRtspClientBridge>* bridge,
                std::shared_ptr<rtc::DataChannel>* channel);
    // Takes every stream out, for a stop.
    void takeAll(P2PChannelMap* channels, P2PBridgeMap* bridges);
    std::shared_ptr<P2PRtspClientBridge> bridge(const std::string& label);
    // P2P_STREAM_NONE, _PENDING or _RUNNING for url's stream; for a running one *idleMs is the
    // time since its channel last brought a message.
    int state(const std::string& url, int64_t* idleMs);

private:
    std::mutex mutex_;
    std::map<std::string, CRtspPlayer*> pendingPlayers_;   // mutex_
    P2PChannelMap channels_;                               // mutex_
    P2PBridgeMap bridges_;                                 // mutex_
};
