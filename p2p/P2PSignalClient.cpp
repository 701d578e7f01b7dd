/*
 * Keeps one WebSocket to a signalling server and exchanges JSON requests for session offers and
 * answers over it. reconnect() must have succeeded first, since requests return an empty string
 * without a usable socket. No thread is started here: the caller of wsRequest() sends, then polls
 * the socket itself until a matching reply, the deadline, abort or close() ends the wait.
 * requestMutex lets one request run at a time; mutex guards the socket and is released between
 * polls so that close() can take the socket away. getOffer() also paces its callers by sleeping
 * while there is no offer.
 */
#include "P2PSignalClient.h"

#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include <QHostInfo>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include "SettingsStore.h"
#include "net_cancel.h"
#include "sys_log.h"
#include "WebSocket.h"
#include "net_util.h"
#include "url_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Compact, keys ascending (nlohmann's object is ordered by key); bytes that are not UTF-8
// become U+FFFD instead of throwing.
std::string compact(const nlohmann::json& j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string stringMember(const nlohmann::json& j, const char* key)
{
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A message answers the request when it carries "status" and, where it echoes them, the
// request's action and id.
bool isReplyTo(const nlohmann::json& msg, const std::string& action, const std::string& id)
{
    // For a request about cam1, a bare status of ok is accepted, while the same status with id
    // cam2 or a numeric id is not.
    if (!msg.is_object() || !msg.contains("status"))
        return false;
    auto a = msg.find("action");
    if (a != msg.end() && (!a->is_string() || a->get<std::string>() != action))
        return false;
    auto i = msg.find("id");
    if (i != msg.end() && (!i->is_string() || i->get<std::string>() != id))
        return false;
    return true;
}

} // namespace

P2PSignalClient::P2PSignalClient(QObject* parent) : QObject(parent) {}

P2PSignalClient::~P2PSignalClient()
{
    abort = true;
    closed = true;
    std::unique_ptr<easywsclient::WebSocket> old;
    {
        std::lock_guard<std::mutex> lk(mutex);
        old = std::move(ws);
        usable = false;
        connected = false;
    }
    if (old) {
        old->close();
        old->poll(10);
    }
}

void P2PSignalClient::setServerUrl(const std::string& url)
{
    // A live connection is left alone; the new URL counts from the next connect, because
    // reconnect() asks serverUrl() before it opens a socket.
    std::lock_guard<std::mutex> lk(mutex);
    configuredUrl = url;
    urlSet = true;
}

std::string P2PSignalClient::serverUrl() const
{
    std::string text;
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (urlSet)
            text = configuredUrl;
    }
    if (text.empty())
        text = getP2PSignalServer().trimmed().toStdString();
    return normaliseServerUrl(text);
}

// Returns an empty string for anything it refuses, which reconnect() treats as no server. A plain
// myhost gets the wss scheme, P2P_SIGNAL_PORT and a final slash; myhost:8080/ws keeps its own port
// and path.
std::string P2PSignalClient::normaliseServerUrl(const std::string& configured)
{
    size_t b = configured.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = configured.find_last_not_of(" \t");
    std::string t = configured.substr(b, e - b + 1);
    if (url_scheme_len(t.c_str())) {
        char scheme[URL_SCHEME_MAX];
        url_split(t.c_str(), scheme, sizeof(scheme), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
        // A URL with a scheme is passed on as written, without the host and port checks or the
        // default port below.
        return strcmp(scheme, "ws") == 0 || strcmp(scheme, "wss") == 0 ? t : std::string();
    }
    // A bare host[:port][/path]: TLS, and the server's port unless one is given.
    const std::string url = "wss://" + t;
    URL_SPAN span;
    if (!url_span(url.c_str(), &span) || span.at >= 0)
        return std::string();
    const std::string authority = url.substr((size_t)span.host, (size_t)(span.auth_end - span.host));
    std::string host;
    int port = -1;
    if (is_ipv6_address(authority.c_str())) {
        // Without brackets all of it is the address; only "[...]:port" names a port.
        host = authority;
    } else {
        std::vector<char> h(authority.size() + 1);
        url_split(url.c_str(), nullptr, 0, nullptr, 0, nullptr, 0, h.data(), (int)h.size(), &port, nullptr, 0);
        host = h.data();
        const bool bracketed = authority[0] == '[';
        // The search for the port's colon starts at the closing bracket, so the colons inside an
        // IPv6 address are not taken for it; a bracket that never closes is refused.
        const size_t after = bracketed ? authority.find(']') : 0;
        if (after == std::string::npos || (bracketed && !is_ipv6_address(host.c_str())))
            return std::string();
        // A port that is given must be one, all digits: "host:80x" names no server.
        const size_t colon = authority.find(':', after);
        if (colon != std::string::npos &&
            (port < 1 || authority.find_first_not_of("0123456789", colon + 1) != std::string::npos))
            return std::string();
    }
    if (host.empty())
        return std::string();
    std::string out = "wss://" + (is_ipv6_address(host.c_str()) ? "[" + host + "]" : host) + ":" +
                      std::to_string(port > 0 ? port : P2P_SIGNAL_PORT);
    const std::string path = url.substr((size_t)span.auth_end);
    return out + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

bool P2PSignalClient::reconnect()
{
    // Lets a closed client connect again; abort is left as it is and still blocks the connect.
    closed = false;
    if (connected)
        return true;
    bool was = false;
    // One thread connects at a time. The others get false at once, which means not connected yet
    // rather than failed.
    if (!connecting.compare_exchange_strong(was, true)) {
        log_print_lv(LOG_LV_INFO, "[Signal-CLIENT] reconnect() SKIP \xE2\x80\x94 already connecting\r\n");
        return false;
    }
    std::unique_ptr<easywsclient::WebSocket> old;
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (connected) {
            connecting = false;
            return true;
        }
        old = std::move(ws);
        usable = false;
        connected = false;
    }
    if (old) {
        old->close();
        old->poll(10);
        old.reset();
    }
    log_print_lv(LOG_LV_INFO, "[Signal-CLIENT] 1 Korak: WS reconnect...\r\n");

    std::unique_ptr<easywsclient::WebSocket> fresh;
    std::string url = serverUrl();
    if (url.empty()) {
        log_print_lv(LOG_LV_INFO, "[Signal-CLIENT] no signalling server configured\r\n");
    } else {
        // The connect and the upgrade run without the mutex; close() ends them early. A stop
        // sets abort before it closes, and this call clears closed: only abort still tells a
        // connect that begins after the stop's close that its session is over.
        easywsclient::WebSocketOptions opt;
        opt.keepGoing = [this] { return !closed.load() && !abort.load(); };
        NET_CANCEL* token = net_cancel_new();
        {
            std::lock_guard<std::mutex> lk(mutex);
            connectCancel = token;
            // close() sets closed and fires the token under this mutex, so a close either finds
            // the token published or is noticed here.
            if (closed || abort)
                net_cancel_fire(token);
        }
        net_cancel_bind(token);
        try {
            fresh = easywsclient::WebSocket::openUrl(url, std::string(), opt);
        } catch (...) {
            fresh.reset();
        }
        net_cancel_bind(nullptr);
        {
            std::lock_guard<std::mutex> lk(mutex);
            // Cleared under the mutex before the token is freed, so close() cannot fire a dead
            // one.
            connectCancel = nullptr;
        }
        net_cancel_free(token);
    }
    if (fresh) {
        std::lock_guard<std::mutex> lk(mutex);
        // A close() during the connect must win: the new socket is then not published but closed
        // further down, and the call returns false.
        if (!closed && !abort) {
            ws = std::move(fresh);
            usable = true;
            connected = true;
            connecting = false;
            log_print_lv(LOG_LV_INFO, "[Signal-CLIENT] 2 Korak: WS reconnected !\r\n");
            // With a device id set, each new connection announces it; the reply is not awaited.
            if (!deviceId.empty()) {
                nlohmann::json listen;
                listen["action"] = "listen";
                listen["id"] = deviceId;
                ws->send(compact(listen));
            }
            return true;
        }
    }
    if (fresh) {
        fresh->close();
        fresh->poll(10);
    }
    log_print_lv(LOG_LV_INFO, "[Signal-CLIENT] WS reconnect FAIL !\r\n");
    connected = false;
    usable = false;
    connecting = false;
    return false;
}

void P2PSignalClient::close()
{
    std::unique_ptr<easywsclient::WebSocket> old;
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (closed) {
            log_print_lv(LOG_LV_INFO, "[Signal-CLIENT] WS already closed -> skip\r\n");
            return;
        }
        // A reconnect under way sees closed and gives up (and clears connecting itself, so
        // no second one starts beside it).
        closed = true;
        connected = false;
        usable = false;
        // Taken out under the mutex; a request between two polls then finds ws null and returns
        // empty.
        old = std::move(ws);
        net_cancel_fire(connectCancel);
    }
    if (old) {
        old->close();
        old->poll(10);
    }
    log_print_lv(LOG_LV_INFO, "[Signal-CLIENT] WebSocket closed (P2P active/dogovor)\r\n");
}

// Drops messages that have already arrived, without waiting. getOffer() and sendAnswer() call it
// first, because a late reply that echoes neither action nor id would otherwise pass for the
// answer to the new request.
void P2PSignalClient::pump()
{
    if (abort)
        return;
    std::lock_guard<std::mutex> lk(mutex);
    if (!usable || !ws)
        return;
    try {
        ws->poll(0);
        ws->dispatch([](const std::string&) {});
    } catch (...) {
        usable = false;
    }
}

// Every failure gives the same empty string: no socket, timeout, abort, close or an exception. A
// reply is returned as raw text for the caller to parse.
std::string P2PSignalClient::wsRequest(const nlohmann::json& request)
{
    // Taken before mutex and held for the whole exchange, which keeps two requests from reading
    // each other's replies.
    std::lock_guard<std::mutex> one(requestMutex);
    std::string reply;
    try {
        std::string action = request.is_object() ? stringMember(request, "action") : std::string();
        std::string id = request.is_object() ? stringMember(request, "id") : std::string();
        std::string text = compact(request);
        {
            std::lock_guard<std::mutex> lk(mutex);
            if (!usable || !ws)
                return std::string();
            ws->send(text);
        }
        if (abort)
            return std::string();
        auto handler = [&](const std::string& msg) {
            if (!reply.empty())
                return;
            nlohmann::json j = nlohmann::json::parse(msg, nullptr, false);
            if (!j.is_discarded() && isReplyTo(j, action, id))
                reply = msg;
        };
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(replyTimeoutMs.load());
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(mutex);
                if (!ws)
                    return std::string();   // closed under us
                ws->poll(P2P_SIGNAL_POLL_MS);
                ws->dispatch(handler);
                // A reply that arrived together with the server's close is still returned, hence
                // the test for an empty one.
                if (reply.empty() && ws->getReadyState() == easywsclient::WebSocket::CLOSED) {
                    // The server went away: no reply can come on this socket.
                    usable = false;
                    connected = false;
                    return std::string();
                }
            }
            if (!reply.empty() || abort || Clock::now() >= deadline)
                break;
            // Outside the mutex, so close() never waits for a whole request.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        usable = false;
        return std::string();
    }
    return abort ? std::string() : reply;
}

std::string P2PSignalClient::actionRequest(std::string action, std::string id, std::string data)
{
    nlohmann::json j;
    j["action"] = action;
    j["id"] = id;
    if (!data.empty())
        j["data"] = data;
    return wsRequest(j);
}

bool P2PSignalClient::requestOffer(std::string id)
{
    std::string reply = actionRequest("requestOffer", id, std::string());
    if (reply.empty())
        return false;
    // Only a parsed "ok" counts: a reply that merely contains the letters is no acceptance.
    nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
    return j.is_object() && stringMember(j, "status") == "ok";
}

// Blocks for the whole backoff when there is no offer yet, so the caller can simply call again. An
// empty result covers that case, errors and an ok without an offer string.
std::string P2PSignalClient::getOffer(std::string id)
{
    pump();
    std::string reply = actionRequest("getOffer", id, std::string());
    if (reply.empty())
        return std::string();
    nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
    if (!j.is_object())
        return std::string();
    std::string status = stringMember(j, "status");
    if (status == "error" && stringMember(j, "message") == "No offer found") {
        // Logs the first miss of a run only; an ok reply arms the warning again.
        if (warnNoOffer.exchange(false))
            log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] Camera not ready (no offer). Waiting...\r\n");
        Clock::time_point until = Clock::now() + std::chrono::milliseconds(offerBackoffMs.load());
        while (!abort && Clock::now() < until) {
            // Sleeps in slices so that abort is noticed within one slice instead of after the
            // whole delay.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(left < P2P_OFFER_BACKOFF_SLICE_MS ? left : P2P_OFFER_BACKOFF_SLICE_MS));
        }
        // The delay grows by a fixed step up to the maximum: with a step of 500 and a maximum of
        // 1200, say, 500 becomes 1000, then 1200 and stays there. An ok reply puts it back to one
        // step.
        int next = offerBackoffMs + offerBackoffStepMs;
        offerBackoffMs = next < offerBackoffMaxMs ? next : offerBackoffMaxMs.load();
        return std::string();
    }
    if (status == "ok") {
        warnNoOffer = true;
        offerBackoffMs = offerBackoffStepMs.load();
        return stringMember(j, "offer");
    }
    log_print_lv(LOG_LV_WARN, "[WS Signal][CLIENT] getOffer returned an error status.\r\n");
    return std::string();
}

// The answer is serialised first and travels as a string, so data holds JSON inside JSON. The raw
// reply is returned without a look at its status.
std::string P2PSignalClient::sendAnswer(std::string id, std::string sdp, std::string code)
{
    pump();
    nlohmann::json answer;
    answer["type"] = "answer";
    answer["sdp"] = sdp;
    answer["v_code"] = code;
    answer["client_host"] = QHostInfo::localHostName().toUtf8().toStdString();
    return actionRequest("answer", id, compact(answer));
}
