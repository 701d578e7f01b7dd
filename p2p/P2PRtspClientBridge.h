#pragma once
// The client's end of one "rtspch" stream channel: the camera side sends the stream's codec
// configuration and its RTP packets, cut into fragments, as binary messages. The bridge puts the
// packets back together and hands configuration and packets to the tile's player on a delivery
// thread of its own, so a slow decoder never holds up the channel's library thread.
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtc {
class DataChannel;
}
class CRtspPlayer;
class CP2PFeedLink;
class P2PRtcPeer;

#define P2P_RTSP_KIND_CONFIG 1
#define P2P_RTSP_KIND_RTP 2
#define P2P_RTSP_MSG_HDR 2              // kind and codec bytes in front of every binary message
#define P2P_RTP_FRAG_HDR 8              // count (2), index (2), total (4), big-endian
#define P2P_RTP_BODY_MIN 3              // shorter RTP bodies are dropped without a word
#define P2P_RTP_BODY_MAX 0x200000       // bytes of one RTP message body, header included
#define P2P_RTP_PACKET_MAX 0x200000     // bytes of one reassembled RTP packet
#define P2P_RTP_FRAG_COUNT_MAX 4096     // fragments of one packet
#define P2P_RTSP_PACE_GAP_MS 9          // packets closer than this are spread out ...
#define P2P_RTSP_PACE_DELAY_MS 3        // ... by this much
#define P2P_RTSP_PACE_BACKLOG 8         // but not while more messages than this wait
#define P2P_RTSP_QUEUE_MAX_MSGS 8192    // messages waiting for the delivery thread
#define P2P_RTSP_QUEUE_MAX_BYTES (32 * 1024 * 1024)
#define P2P_RTSP_LOG_TEXT_MAX 256       // bytes of a peer's text message quoted in the log

// Reassembly of fragmented RTP packets. Every fragment carries the packet's fragment count and
// total length; both are checked against fixed bounds before anything is allocated, and the bytes
// kept never exceed the announced total, so a hostile header costs nothing.
class P2PRtpAssembler
{
public:
    enum Result {
        Incomplete,   // kept; the packet is not whole yet
        Packet,       // *out holds a whole packet
        Dropped,      // the fragment (and perhaps the packet it belonged to) was dropped
    };

    // data: one RTP message body, fragment header first.
    Result push(const uint8_t* data, size_t n, std::vector<uint8_t>* out);
    void reset();
    bool assembling() const { return m_bAssembling; }
    // Bytes currently held for the packet being assembled.
    size_t heldBytes() const { return m_nHeld; }

private:
    bool m_bAssembling = false;
    uint16_t m_nCount = 0;
    uint32_t m_nTotal = 0;
    uint16_t m_nReceived = 0;
    size_t m_nHeld = 0;
    std::vector<std::vector<uint8_t>> m_slots;
    std::vector<bool> m_filled;
};

class P2PRtspClientBridge : public std::enable_shared_from_this<P2PRtspClientBridge>
{
public:
    enum State { Created = 0, Bound = 1, Open = 2, Closed = 3 };

    // Use std::make_shared: the channel's handlers reach the bridge through a weak reference.
    P2PRtspClientBridge(P2PRtcPeer* owner, const std::string& token);
    ~P2PRtspClientBridge();
    P2PRtspClientBridge(const P2PRtspClientBridge&) = delete;
    P2PRtspClientBridge& operator=(const P2PRtspClientBridge&) = delete;

    void onDataChannel(const std::string& label, std::shared_ptr<rtc::DataChannel> channel);
    void attachPlayer(CRtspPlayer* player);
    // Unbinds the channel and waits until no delivery into the player runs; any thread, any
    // number of times.
    void close();

    // The channel's messages as its handler receives them; any thread.
    void onBinaryMessage(const uint8_t* data, size_t n);
    void onTextMessage(const std::string& text);

    int state() const { return m_nState.load(); }
    bool isClosed() const { return m_bClosed.load(); }
    const std::string& token() const { return m_sToken; }
    std::string label() const;
    P2PRtcPeer* owner() const { return m_pOwner; }
    // Messages dropped because the delivery queue was full.
    uint64_t queueDrops() const { return m_nQueueDrops.load(); }
    // RTP packets handed to the player.
    uint64_t packetsDelivered() const { return m_nDelivered.load(); }
    // Milliseconds since the channel last brought a message (since it was bound before the
    // first); -1 while no channel is bound.
    int64_t idleMs() const;
    // Waits (at most timeoutMs) until the delivery thread has nothing left to do; tests.
    bool waitIdle(int timeoutMs);

private:
    struct Message {
        std::vector<uint8_t> bytes;   // the whole binary message
    };

    void enqueue(const uint8_t* data, size_t n);
    void deliveryLoop();
    void deliver(const std::vector<uint8_t>& msg);
    void handleRtpFragment(const uint8_t* data, size_t n);
    void onRtpPacket(uint8_t* packet, size_t length);
    void stopDelivery();

    P2PRtcPeer* m_pOwner;
    const std::string m_sToken;
    std::atomic<int> m_nState{Created};
    std::atomic<bool> m_bClosed{false};

    // The label and channel, set by onDataChannel and dropped by close().
    mutable std::mutex m_channelMutex;
    std::string m_sLabel;
    std::shared_ptr<rtc::DataChannel> m_channel;

    // Held for each delivery; attachPlayer and close() take it, so neither returns while a
    // delivery into the old player runs.
    std::mutex m_deliveryMutex;
    CRtspPlayer* m_pPlayer = nullptr;
    std::shared_ptr<CP2PFeedLink> m_link;

    // Delivery thread side only.
    P2PRtpAssembler m_assembler;
    int64_t m_nLastPacketMs = 0;

    std::mutex m_queueMutex;
    std::condition_variable m_queueCv;
    std::deque<Message> m_queue;
    size_t m_nQueuedBytes = 0;
    bool m_bBusy = false;            // the delivery thread is handling a message
    bool m_bStop = false;
    bool m_bDropping = false;        // logged the start of the current run of drops
    std::thread m_thread;
    std::atomic<uint64_t> m_nQueueDrops{0};
    std::atomic<uint64_t> m_nDelivered{0};
    std::atomic<int64_t> m_nLastMessageMs{0};   // steady clock; 0 while unbound
};
