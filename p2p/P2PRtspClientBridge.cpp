/*
 * Queues the messages of one stream data channel and feeds them to a player, while JSON text
 * commands are handled at once on the caller's thread. Binary messages are copied into a bounded
 * queue; a thread started by the first of them takes them out in order and passes configuration
 * straight to the player's link, RTP fragments through the assembler first. Label and channel, the
 * queue, and the player each have their own mutex; delivery takes the queue mutex while holding
 * the delivery mutex, so no code may nest them the other way. Once closed, a bridge delivers
 * nothing more.
 */
#include "P2PRtspClientBridge.h"

#include <string.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include "P2PThreads.h"
#include "RtspPlayer.h"
#include "sys_log.h"

static uint16_t be16(const uint8_t* p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

static uint32_t be32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* ---- reassembly ---- */

void P2PRtpAssembler::reset()
{
    m_bAssembling = false;
    m_nCount = 0;
    m_nTotal = 0;
    m_nReceived = 0;
    m_nHeld = 0;
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_filled.clear();
}

// A packet of 1000 bytes in two parts of 600 and 400 returns Incomplete with 600 bytes held, then
// Packet with both joined in *out. Incomplete and Dropped leave *out untouched.
P2PRtpAssembler::Result P2PRtpAssembler::push(const uint8_t* data, size_t n, std::vector<uint8_t>* out)
{
    if (n < P2P_RTP_FRAG_HDR) {
        log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT] ⚠ handleRtpFragment: payload too small (%zu)\n", n);
        return Dropped;
    }
    const uint16_t count = be16(data);
    const uint16_t index = be16(data + 2);
    const uint32_t total = be32(data + 4);
    const uint8_t* frag = data + P2P_RTP_FRAG_HDR;
    const size_t fragLen = n - P2P_RTP_FRAG_HDR;

    // Checked before anything is sized from them: a packet is at most 2 MiB in at most 4096 parts.
    if (count == 0 || count > P2P_RTP_FRAG_COUNT_MAX || total == 0 || total > P2P_RTP_PACKET_MAX) {
        log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT] ⚠ Fragment header out of bounds (count=%u total=%u) → DROP\n",
                     (unsigned)count, (unsigned)total);
        return Dropped;
    }

    if (count == 1) {
        // A whole packet; a message the channel cut short no longer matches its own header.
        if (fragLen != total) {
            log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT] ❌ Dropped corrupted frame (assembled=%zu expected=%u)\n",
                         fragLen, (unsigned)total);
            return Dropped;
        }
        out->assign(frag, frag + fragLen);
        return Packet;
    }

    // Index 0 starts over even when the same packet is under way; whatever was held is given up
    // without a Dropped result.
    if (!m_bAssembling || index == 0) {
        reset();
        m_nCount = count;
        m_nTotal = total;
        m_slots.resize(count);
        m_filled.assign(count, false);
        m_bAssembling = true;
    } else if (count != m_nCount || total != m_nTotal) {
        // A fragment of another packet while this one is incomplete: the start of the new
        // packet was lost, and the old one will never complete.
        log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT] ❌ Dropped corrupted frame (assembled=%zu expected=%u)\n",
                     m_nHeld, (unsigned)m_nTotal);
        reset();
        return Dropped;
    }

    if (index >= m_nCount || m_filled[index])
        return Dropped;   // out of range, or a repeat
    // m_nHeld never exceeds m_nTotal, so the subtraction cannot wrap. With 900 of 1000 bytes held,
    // a part of 200 exceeds the 100 left and the whole packet is given up.
    if (fragLen > m_nTotal - m_nHeld) {
        log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT] ❌ Dropped corrupted frame (assembled=%zu expected=%u)\n",
                     m_nHeld + fragLen, (unsigned)m_nTotal);
        reset();
        return Dropped;
    }
    m_slots[index].assign(frag, frag + fragLen);
    m_filled[index] = true;
    m_nHeld += fragLen;
    // Repeats returned above, so this counts distinct indexes, and reaching m_nCount means that
    // every slot is filled.
    m_nReceived++;
    if (m_nReceived < m_nCount)
        return Incomplete;

    Result r = Packet;
    // All parts can be there and still fall short: 600 and 300 bytes against an announced 1000
    // make 900.
    if (m_nHeld != m_nTotal) {
        log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT] ❌ Dropped corrupted frame (assembled=%zu expected=%u)\n",
                     m_nHeld, (unsigned)m_nTotal);
        r = Dropped;
    } else {
        out->clear();
        out->reserve(m_nTotal);
        // Joined by index, so parts that came as 0, 2, 1 still end up in order.
        for (const std::vector<uint8_t>& s : m_slots)
            out->insert(out->end(), s.begin(), s.end());
    }
    reset();
    return r;
}

/* ---- the bridge ---- */

P2PRtspClientBridge::P2PRtspClientBridge(P2PRtcPeer* owner, const std::string& token)
    : m_pOwner(owner), m_sToken(token)
{
}

P2PRtspClientBridge::~P2PRtspClientBridge()
{
    close();
    std::lock_guard<std::mutex> lk(m_channelMutex);
    m_channel.reset();
}

std::string P2PRtspClientBridge::label() const
{
    std::lock_guard<std::mutex> lk(m_channelMutex);
    return m_sLabel;
}

void P2PRtspClientBridge::onDataChannel(const std::string& label, std::shared_ptr<rtc::DataChannel> channel)
{
    {
        std::lock_guard<std::mutex> lk(m_channelMutex);
        m_sLabel = label;
        m_channel = channel;
    }
    m_nLastMessageMs = steadyMs();
    m_nState = Bound;
    // The bridge holds the channel and the channel holds these handlers; a strong reference in
    // them would form a cycle that keeps both alive. The weak one is expired when no shared_ptr
    // owns the bridge.
    std::weak_ptr<P2PRtspClientBridge> weak = weak_from_this();
    if (weak.expired() || !channel) {
        log_print_lv(LOG_LV_ERROR, "[RTSP-BRIDGE] Cannot bind '%s': bridge not shared or no channel\r\n",
                     label.c_str());
        return;
    }
    log_print_lv(LOG_LV_INFO, "[RTSP-BRIDGE] Bound DataChannel '%s' (token=%s)\r\n", label.c_str(), m_sToken.c_str());

    // Exceptions must not reach the library: one escaping its callback ends the process.
    channel->onOpen([weak]() {
        try {
            std::shared_ptr<P2PRtspClientBridge> self = weak.lock();
            if (!self || self->isClosed())
                return;
            self->m_nState = Open;
            log_print_lv(LOG_LV_INFO, "[RTSP-CH] '%s' OPENED (token=%s)\r\n", self->label().c_str(),
                         self->m_sToken.c_str());
        } catch (...) {
        }
    });
    channel->onClosed([weak]() {
        try {
            std::shared_ptr<P2PRtspClientBridge> self = weak.lock();
            if (!self || self->isClosed())
                return;
            self->m_nState = Closed;
            log_print_lv(LOG_LV_INFO, "[RTSP-CH] '%s' CLOSED (token=%s)\r\n", self->label().c_str(),
                         self->m_sToken.c_str());
        } catch (...) {
        }
    });
    channel->onMessage([weak](rtc::message_variant msg) {
        try {
            std::shared_ptr<P2PRtspClientBridge> self = weak.lock();
            if (!self || self->isClosed())
                return;
            if (const rtc::binary* b = std::get_if<rtc::binary>(&msg))
                self->onBinaryMessage(reinterpret_cast<const uint8_t*>(b->data()), b->size());
            else if (const std::string* s = std::get_if<std::string>(&msg))
                self->onTextMessage(*s);
        } catch (...) {
        }
    });
}

void P2PRtspClientBridge::attachPlayer(CRtspPlayer* player)
{
    if (player == nullptr) {
        log_print_lv(LOG_LV_ERROR, "[RTSP-BRIDGE] attachPlayer: NULL player for token=%s\n", m_sToken.c_str());
        return;
    }
    std::lock_guard<std::mutex> lk(m_deliveryMutex);
    // Tested under the mutex: close() sets the flag before it takes this mutex to clear the
    // player, so a player is either refused here or cleared there, never left behind.
    if (m_bClosed)
        return;
    m_pPlayer = player;
    // Deliveries go through the link; m_pPlayer itself is only compared with null.
    m_link = player->p2pFeedLink();
}

void P2PRtspClientBridge::onTextMessage(const std::string& text)
{
    if (m_bClosed)
        return;
    const int shown = (int)(text.size() < P2P_RTSP_LOG_TEXT_MAX ? text.size() : P2P_RTSP_LOG_TEXT_MAX);
    log_print_lv(LOG_LV_INFO, "[RTSP-BRIDGE] Text msg: %.*s\r\n", shown, text.data());
    std::string type;
    try {
        nlohmann::json j = nlohmann::json::parse(text);
        if (!j.is_object())
            return;
        auto it = j.find("type");
        if (it != j.end() && it->is_string())
            type = it->get<std::string>();
    } catch (...) {
        return;
    }
    // Only stop has an effect; rtpInit and play are just logged, and any other type is ignored.
    if (type == "rtpInit") {
        log_print_lv(LOG_LV_INFO, "[RTSP-BRIDGE] rtpInit received (channel=%s)\r\n", label().c_str());
    } else if (type == "play") {
        log_print_lv(LOG_LV_INFO, "[RTSP-BRIDGE] PLAY command received\r\n");
    } else if (type == "stop") {
        log_print_lv(LOG_LV_INFO, "[RTSP-BRIDGE] STOP command received\r\n");
        close();
    }
}

void P2PRtspClientBridge::onBinaryMessage(const uint8_t* data, size_t n)
{
    if (m_bClosed || data == nullptr || n < P2P_RTSP_MSG_HDR)
        return;
    m_nLastMessageMs = steadyMs();
    if (data[0] == P2P_RTSP_KIND_RTP) {
        const size_t body = n - P2P_RTSP_MSG_HDR;
        if (body < P2P_RTP_BODY_MIN)
            return;
        // Refused before it is copied.
        if (body > P2P_RTP_BODY_MAX) {
            log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT][%s] ⚠ Abnormal RTP payload: %zu bytes → DROP\n",
                         label().c_str(), body);
            return;
        }
    }
    enqueue(data, n);
}

void P2PRtspClientBridge::enqueue(const uint8_t* data, size_t n)
{
    std::unique_lock<std::mutex> lk(m_queueMutex);
    if (m_bStop)
        return;
    // Either limit refuses the new message and leaves the waiting ones alone. With 33,000,000
    // bytes queued, 600,000 more would pass the 33,554,432 allowed.
    if (m_queue.size() >= P2P_RTSP_QUEUE_MAX_MSGS || m_nQueuedBytes + n > P2P_RTSP_QUEUE_MAX_BYTES) {
        m_nQueueDrops++;
        // One log line per run of drops, while the counter takes each of them; the next accepted
        // message ends the run. label() locks m_channelMutex under the queue mutex, so that order
        // must hold elsewhere too.
        if (!m_bDropping) {
            m_bDropping = true;
            log_print_lv(LOG_LV_WARN, "[RTSP-BRIDGE] '%s' delivery queue full (%zu messages, %zu bytes) → DROP\r\n",
                         label().c_str(), m_queue.size(), m_nQueuedBytes);
        }
        return;
    }
    m_bDropping = false;
    m_queue.push_back(Message{std::vector<uint8_t>(data, data + n)});
    m_nQueuedBytes += n;
    // m_bStop was tested under this same lock, so no thread can start once stopDelivery() has set
    // it.
    if (!m_thread.joinable())
        m_thread = std::thread(&P2PRtspClientBridge::deliveryLoop, this);
    lk.unlock();
    // The delivery thread, waitIdle() and the pacing wait share this condition variable;
    // notify_one could wake the wrong one.
    m_queueCv.notify_all();
}

void P2PRtspClientBridge::deliveryLoop()
{
    std::unique_lock<std::mutex> lk(m_queueMutex);
    for (;;) {
        m_queueCv.wait(lk, [this] { return m_bStop || !m_queue.empty(); });
        if (m_bStop)
            break;
        Message msg = std::move(m_queue.front());
        m_queue.pop_front();
        m_nQueuedBytes -= msg.bytes.size();
        // Set under the lock that popped the message, so waitIdle() cannot see an empty queue and
        // an idle thread while that message is still to be delivered.
        m_bBusy = true;
        lk.unlock();
        deliver(msg.bytes);
        lk.lock();
        m_bBusy = false;
        m_queueCv.notify_all();
    }
}

bool P2PRtspClientBridge::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lk(m_queueMutex);
    return m_queueCv.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_bStop || (m_queue.empty() && !m_bBusy); });
}

void P2PRtspClientBridge::deliver(const std::vector<uint8_t>& msg)
{
    std::lock_guard<std::mutex> lk(m_deliveryMutex);
    if (m_bClosed)
        return;
    const uint8_t kind = msg[0];
    const int codec = msg[1];
    const uint8_t* body = msg.data() + P2P_RTSP_MSG_HDR;
    const size_t n = msg.size() - P2P_RTSP_MSG_HDR;
    const std::string lbl = label();
    if (kind == P2P_RTSP_KIND_CONFIG) {
        log_print_lv(LOG_LV_INFO, "[RTSP-CLIENT][%s] CONFIG: codec=%d extradata=%zu bytes\r\n", lbl.c_str(), codec, n);
        if (m_pPlayer == nullptr || !m_link) {
            log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT][%s] ⚠ CONFIG received but player_ is NULL\n", lbl.c_str());
            return;
        }
        std::vector<uint8_t> extra(body, body + n);
        // Both calls run inside one link delivery, the configuration before the open; with no
        // extradata openVideo gets a null pointer and size 0.
        m_link->deliver([&](CRtspPlayer* p) {
            p->onP2PConfig(codec, extra.data(), (int)extra.size());
            p->openVideo(codec, extra.empty() ? nullptr : extra.data(), (int)extra.size());
        });
        return;
    }
    if (kind == P2P_RTSP_KIND_RTP) {
        if (m_pPlayer == nullptr || !m_link) {
            log_print_lv(LOG_LV_ERROR, "[RTSP-CLIENT][%s] ❌ RTP received but player_ is NULL — dropping\n",
                         lbl.c_str());
            return;
        }
        handleRtpFragment(body, n);
        return;
    }
    log_print_lv(LOG_LV_WARN, "[RTSP-CLIENT][%s] ⚠ Unknown P2P RTSP msg type=%u (size=%zu)\n", lbl.c_str(),
                 (unsigned)kind, msg.size());
}

void P2PRtspClientBridge::handleRtpFragment(const uint8_t* data, size_t n)
{
    std::vector<uint8_t> packet;
    if (m_assembler.push(data, n, &packet) == P2PRtpAssembler::Packet)
        onRtpPacket(packet.data(), packet.size());
}

void P2PRtspClientBridge::onRtpPacket(uint8_t* packet, size_t length)
{
    // Spreads a burst out a little for the player, but only while the queue is short: a stream
    // that needs more than one packet per delay must never fall behind because of it.
    const int64_t now = steadyMs();
    // Zero marks that no packet has come yet, so the first one is not delayed. Packets at 1000 and
    // 1005 ms are 5 ms apart, within 9, and the second waits up to 3 ms.
    if (m_nLastPacketMs != 0 && now - m_nLastPacketMs <= P2P_RTSP_PACE_GAP_MS) {
        std::unique_lock<std::mutex> lk(m_queueMutex);
        // A stop or a growing queue ends the wait early, so close(), which needs the delivery
        // mutex held here, is not kept waiting.
        if (m_queue.size() <= P2P_RTSP_PACE_BACKLOG)
            m_queueCv.wait_for(lk, std::chrono::milliseconds(P2P_RTSP_PACE_DELAY_MS),
                               [this] { return m_bStop || m_queue.size() > P2P_RTSP_PACE_BACKLOG; });
    }
    m_nLastPacketMs = steadyMs();
    if (m_link && m_link->deliver([&](CRtspPlayer* p) { p->inputP2PRtp(packet, (int)length); }))
        m_nDelivered++;
}

int64_t P2PRtspClientBridge::idleMs() const
{
    const int64_t last = m_nLastMessageMs.load();
    return last == 0 ? -1 : std::max<int64_t>(0, steadyMs() - last);
}

void P2PRtspClientBridge::stopDelivery()
{
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        // Set under the mutex so that the loop cannot miss the wake-up between testing m_bStop and
        // falling asleep.
        m_bStop = true;
        m_queue.clear();
        m_nQueuedBytes = 0;
    }
    m_queueCv.notify_all();
    // The queue mutex must be free here, because the loop has to take it again before it can see
    // m_bStop.
    p2pJoinOrHandOver(m_thread);
}

void P2PRtspClientBridge::close()
{
    // Only the first caller gets past this; the flag already turns handlers and deliveries away
    // while the rest is taken apart.
    if (m_bClosed.exchange(true))
        return;
    m_nState = Closed;
    std::shared_ptr<rtc::DataChannel> ch;
    {
        std::lock_guard<std::mutex> lk(m_channelMutex);
        // Moved out so that the library calls below run without m_channelMutex, which label()
        // needs in the handlers.
        ch = std::move(m_channel);
        m_channel.reset();
    }
    if (ch) {
        try {
            // Handlers go first, so closing the channel does not call back into the bridge.
            ch->resetCallbacks();
            if (ch->isOpen())
                ch->close();
        } catch (...) {
        }
    }
    stopDelivery();
    // Waits for a delivery in progress; later ones see m_bClosed, so the player is no longer used
    // after this.
    std::lock_guard<std::mutex> lk(m_deliveryMutex);
    m_pPlayer = nullptr;
    m_link.reset();
}
