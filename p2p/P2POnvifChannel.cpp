#include "P2POnvifChannel.h"

#include "P2PClientSupervisor.h"
#include "P2PRtcPeer.h"
#include "P2PSignalClient.h"
#include "P2PThreads.h"
#include "sys_log.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

int64_t p2pSteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string p2pGetDevListMessage()
{
    return nlohmann::json{{"type", "getDevList"}}.dump();
}

// The "type" member as text; false when it is there with another JSON type (the message is then
// dropped as a whole).
static bool readType(const nlohmann::json& j, std::string* type)
{
    type->clear();
    auto it = j.find("type");
    if (it == j.end())
        return true;
    if (!it->is_string())
        return false;
    *type = it->get<std::string>();
    return true;
}

P2POnvifchText p2pClassifyOnvifchText(const std::string& text, nlohmann::json* parsed, std::string* error)
{
    if (text == P2P_ONVIFCH_PONG)
        return P2POnvifchText::Pong;
    // Only objects carry a type; anything else (an array, a stray word, a heartbeat word with a
    // line break) is not parsed at all.
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '{')
        return P2POnvifchText::Drop;

    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        if (text[0] != '{')
            return P2POnvifchText::Drop;
        if (error)
            *error = e.what();
        return P2POnvifchText::ParseError;
    }
    if (!j.is_object())
        return P2POnvifchText::Drop;
    std::string type;
    if (!readType(j, &type))
        return P2POnvifchText::Drop;
    if (type == "streamOpened")
        return P2POnvifchText::StreamOpened;
    if (type == "streamClosed")
        return P2POnvifchText::StreamClosed;
    // The dispatcher takes only a text that is itself an object from its first byte.
    if (text[0] != '{')
        return P2POnvifchText::Drop;
    if (type.empty())
        return P2POnvifchText::MissingType;
    P2POnvifchText kind;
    if (type == "devlist")
        kind = P2POnvifchText::DevList;
    else if (type == "soapResp")
        kind = P2POnvifchText::SoapResp;
    else
        return P2POnvifchText::Drop;
    if (parsed)
        *parsed = std::move(j);
    return kind;
}

// ---------------------------------------------------------------------------------------------
// The peer's side of the channel. Every hook holds weak references to the peer and the channel,
// does nothing once the channel is no longer the bound one, and lets no exception out: one that
// escapes a library callback ends the process.

static const char kProbeCapabilities[] =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">\n"
    "                          <s:Body>\n"
    "                              <tds:GetCapabilities xmlns:tds=\"" P2P_DEVICE_SERVICE_NS "\"/>\n"
    "                          </s:Body>\n"
    "                      </s:Envelope>";

static const char kProbeProfiles[] =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">\n"
    "                          <s:Body>\n"
    "                              <trt:GetProfiles xmlns:trt=\"" P2P_MEDIA_SERVICE_NS "\"/>\n"
    "                          </s:Body>\n"
    "                      </s:Envelope>";

// Sends text when the channel is open; false when it is not or the send throws.
static bool sendText(const std::shared_ptr<rtc::DataChannel>& ch, const std::string& text)
{
    if (!ch || !ch->isOpen())
        return false;
    try {
        ch->send(text);
        return true;
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] onvifch send failed: %s\n", e.what());
        return false;
    }
}

static void emptyHandlers(const std::shared_ptr<rtc::DataChannel>& ch)
{
    try {
        ch->onOpen(nullptr);
        ch->onClosed(nullptr);
        ch->onMessage(nullptr);
    } catch (...) {
    }
}

static bool isBound(const P2PRtcPeer& peer, const std::shared_ptr<rtc::DataChannel>& ch)
{
    return ch && peer.getOnvifChannel() == ch;
}

// What the dispatcher does with a text that is neither a heartbeat word nor a stream notice.
static void dispatchJson(P2PRtcPeer& peer, P2POnvifchText kind, const nlohmann::json& j, const std::string& error)
{
    switch (kind) {
    case P2POnvifchText::ParseError:
        log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT][JSON] ❌ Parse error: %s\n", error.c_str());
        break;
    case P2POnvifchText::MissingType:
        log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT] ❌ Missing 'type' in JSON.\n");
        break;
    case P2POnvifchText::DevList:
        peer.onDevList(j);
        break;
    case P2POnvifchText::SoapResp:
        peer.onSoapResp(j);
        break;
    default:
        break;
    }
}

void P2PRtcPeer::onOnvifJson(const std::string& text)
{
    nlohmann::json j;
    std::string error;
    P2POnvifchText kind = p2pClassifyOnvifchText(text, &j, &error);
    if (kind == P2POnvifchText::Pong || kind == P2POnvifchText::StreamOpened || kind == P2POnvifchText::StreamClosed)
        return;
    dispatchJson(*this, kind, j, error);
}

void P2PRtcPeer::setupClientOnvifChannel(std::shared_ptr<rtc::DataChannel> dc)
{
    if (!dc)
        return;
    {
        std::lock_guard<std::mutex> lk(connMutex_);
        onvifChannel_ = dc;
    }
    std::weak_ptr<P2PRtcPeer> wpeer = weak_from_this();
    std::weak_ptr<rtc::DataChannel> wch = dc;

    dc->onOpen([wpeer, wch]() {
        try {
            auto peer = wpeer.lock();
            auto ch = wch.lock();
            if (!peer || !ch)
                return;
            {
                std::lock_guard<std::mutex> st(peer->stateMutex_);
                if (!peer->running_ || !isBound(*peer, ch))
                    return;
                peer->channelOpen_ = true;
                peer->registrySetActive(true);
            }
            log_print_lv(LOG_LV_INFO, "[Client] ONVIF DataChannel open\n");
            // Once the control channel stands the link needs no signalling.
            peer->signal_->close();
            peer->startHeartbeat();
            if (peer->running_ && isBound(*peer, ch))
                sendText(ch, p2pGetDevListMessage());

            // The device list again every 10 s while this channel stays open and bound.
            peer->launchBackgroundWorker([wpeer, wch]() {
                for (;;) {
                    auto peer = wpeer.lock();
                    if (!peer || !peer->running_)
                        return;
                    {
                        std::unique_lock<std::mutex> lk(peer->taskMutex_);
                        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(P2P_DEVLIST_POLL_MS);
                        // Only a stop ends the wait early; other wake-ups sleep on to the full period.
                        while (peer->running_ && std::chrono::steady_clock::now() < deadline)
                            peer->taskCv_.wait_until(lk, deadline);
                    }
                    if (!peer->running_)
                        return;
                    auto ch = wch.lock();
                    if (!ch || !isBound(*peer, ch) || !sendText(ch, p2pGetDevListMessage()))
                        return;
                }
            });
            peer->launchBackgroundWorker([wpeer]() {
                if (auto peer = wpeer.lock())
                    peer->probeDevice();
            });
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[Client] onvifch open: %s\n", e.what());
        } catch (...) {
        }
    });

    dc->onClosed([wpeer, wch]() {
        try {
            auto peer = wpeer.lock();
            auto ch = wch.lock();
            if (!peer || !ch || !isBound(*peer, ch))
                return;
            peer->channelOpen_ = false;
            peer->stopHeartbeat();
            log_print_lv(LOG_LV_INFO, "[Client] ONVIF DataChannel closed\r\n");
            if (!peer->registryAnyOtherChannelOpen())
                peer->registrySetActive(false);
            {
                std::lock_guard<std::mutex> lk(peer->deviceListMutex_);
                peer->deviceRecords_.clear();
            }
            peer->publishDeviceRecords();
            peer->clearAnnouncedChannelIf(ch);
            peer->clearOnvifChannelIf(ch);
            // Without its control channel a link carries nothing: drop the offer so that the
            // supervisor brings up a fresh link.
            if (peer->running_ && peer->offerReceived_.exchange(false))
                log_print_lv(LOG_LV_WARN, "[P2P] onvifch closed by the camera → restarting the link\n");
            emptyHandlers(ch);
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[Client] onvifch close: %s\n", e.what());
        } catch (...) {
        }
    });

    dc->onMessage([wpeer, wch](rtc::message_variant msg) {
        try {
            auto peer = wpeer.lock();
            auto ch = wch.lock();
            if (!peer || !ch || !isBound(*peer, ch))
                return;
            if (auto bin = std::get_if<rtc::binary>(&msg)) {
                log_print_lv(LOG_LV_INFO, "[Client] Binary on onvifch (%zu bytes)\n", bin->size());
                return;
            }
            const std::string& text = std::get<std::string>(msg);
            if (p2pMessageMayBeCut(text.size())) {
                log_print_lv(LOG_LV_WARN, "[Client] onvifch message of %zu bytes may be cut short; dropped\n",
                             text.size());
                peer->soap_.failCut(text);
                return;
            }
            nlohmann::json j;
            std::string error;
            P2POnvifchText kind = p2pClassifyOnvifchText(text, &j, &error);
            switch (kind) {
            case P2POnvifchText::Pong:
                peer->heartbeat_.pongSeen();
                log_print_lv(LOG_LV_INFO, "[P2P-CLIENT][HEALTH] PONG RX → sending PONG_OK\n");
                sendText(ch, P2P_ONVIFCH_PONG_OK);
                break;
            case P2POnvifchText::StreamOpened:
                log_print_lv(LOG_LV_INFO, "[P2P-RTSP] streamOpened\n");
                break;
            case P2POnvifchText::StreamClosed:
                log_print_lv(LOG_LV_INFO, "[P2P-RTSP] streamClosed\n");
                break;
            default:
                dispatchJson(*peer, kind, j, error);
                break;
            }
        } catch (const std::exception& e) {
            log_print_lv(LOG_LV_ERROR, "[Client] onvifch message: %s\n", e.what());
        } catch (...) {
        }
    });
}

P2PHeartbeat::~P2PHeartbeat()
{
    stop();
}

void P2PHeartbeat::start(Link link, std::shared_ptr<void> keepAlive)
{
    if (!link.running())
        return;
    loop_.startIfIdle([this, link = std::move(link), keepAlive = std::move(keepAlive)]() mutable {
        try {
            run(link);
        } catch (...) {
            log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT][HEALTH] heartbeat ended by exception\n");
        }
        // Its last act: the last reference may destroy the peer, and this object with it.
        keepAlive.reset();
    });
}

void P2PHeartbeat::stop()
{
    loop_.stop();
}

// Waits up to ms; a stop ends the wait at once.
void P2PHeartbeat::wait(int ms, const Link& link)
{
    loop_.pause(ms, [&] { return !link.running(); });
}

void P2PHeartbeat::run(const Link& link)
{
    log_print_lv(LOG_LV_INFO, "[P2P-CLIENT][HEALTH] Heartbeat STARTED\n");
    watch_.reset();
    while (loop_.running()) {
        if (!link.running())
            break;
        std::shared_ptr<rtc::DataChannel> ch = link.channel();
        if (!ch || !ch->isOpen()) {
            wait(P2P_HEARTBEAT_IDLE_MS, link);
            continue;
        }
        int64_t now = p2pSteadyMs();
        if (watch_.dead(now)) {
            // The camera is gone without a word (ICE would notice only after about 30 s).
            log_print_lv(LOG_LV_WARN, "[P2P-CLIENT][HEALTH] No PONG for %lld ms → link lost\n",
                         (long long)watch_.silentMs(now));
            link.lost();
            loop_.endByItself();
            break;
        }
        watch_.pingSent(now);
        try {
            ch->send(std::string(P2P_ONVIFCH_PING));
        } catch (...) {
            log_print_lv(LOG_LV_WARN, "[P2P-CLIENT][HEALTH] PING send failed\n");
            wait(P2P_HEARTBEAT_RETRY_MS, link);
            continue;
        }
        log_print_lv(LOG_LV_INFO, "[P2P-CLIENT][HEALTH] PING TX\n");
        wait(P2P_HEARTBEAT_PERIOD_MS, link);
    }
    log_print_lv(LOG_LV_INFO, "[P2P-CLIENT][HEALTH] Heartbeat EXIT\n");
}

void P2PRtcPeer::probeDevice()
{
    std::string endpoint;
    {
        std::unique_lock<std::mutex> lk(deviceListMutex_);
        deviceListCv_.wait_for(lk, std::chrono::milliseconds(P2P_PROBE_WAIT_MS),
                               [this] { return !deviceRecords_.empty() || !running_.load(); });
        if (!running_ || deviceRecords_.empty())
            return;
        endpoint = deviceRecords_.front().xaddr;
    }
    if (endpoint.rfind("p2p://", 0) == 0)
        endpoint = "http://" + endpoint.substr(6);
    // Warms the relay up with the two requests every dialog starts with; the answers are not used.
    std::string response;
    rpcSoapPost(endpoint, P2P_DEVICE_SERVICE_NS "/GetCapabilities", kProbeCapabilities, P2P_PROBE_TIMEOUT_MS, response);
    if (running_)
        rpcSoapPost(endpoint, P2P_MEDIA_SERVICE_NS "/GetProfiles", kProbeProfiles, P2P_PROBE_TIMEOUT_MS, response);
}
