/*
 * Carries a blocking ONVIF SOAP call over a peer's data channel and turns the asynchronous reply
 * back into a return value. p2pSoapRoute finds the peer by the address and calls rpcSoapPost,
 * which picks the device record, opens a numbered call in the relay, sends the JSON message and
 * waits on a future. Another thread ends that wait through onAnswer, failCut or failAll. Both
 * sides share the relay's map of promises under its mutex: whoever takes a promise out of it
 * decides the call's outcome. After failAll, reopen must run before new calls are accepted.
 */
#include "P2PSoap.h"

#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <vector>

#include <nlohmann/json.hpp>
#include <rtc/rtc.hpp>

#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "onvif_p2p_seam.h"
#include "sys_log.h"
#include "url_util.h"

namespace {

bool startsWith(const std::string& s, const char* prefix)
{
    // compare clips the count to what s has, so a string shorter than the prefix is simply
    // unequal.
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// The peer's record of the device url names: by the uuid in it, else by an announced address
// that exactly one device of the site has (the probe knows only that). Two devices announcing
// the same address cannot be told apart, so neither is chosen.
bool recordFor(const std::vector<P2PDeviceRecord>& recs, const std::string& url, P2PDeviceRecord* out)
{
    std::string keys[2];
    const int n = p2pRouteKeys(url, keys);
    // The keys form the outer loop, so a record matching host and port together wins over one
    // matching the bare host, whatever their order in the list.
    for (int k = 0; k < n; k++) {
        for (const P2PDeviceRecord& r : recs) {
            if (r.uuid[0] && keys[k] == r.uuid) {
                *out = r;
                return true;
            }
        }
    }
    int found = 0;
    for (const P2PDeviceRecord& r : recs) {
        // The first match is copied before a second one is known, so on false out may already hold
        // a record; callers must go by the result.
        if (r.uuid[0] && url == r.xaddr && found++ == 0)
            *out = r;
    }
    return found == 1;
}

// What can still be read of a control message cut short: its top-level "rid" and "type", and
// whether it has a "body", as far as the text goes.
struct CutMessage
{
    bool hasRid = false;
    uint64_t rid = 0;
    std::string type;
    bool hasBody = false;
};

// The end of the JSON string whose opening quote is at i; npos when the text ends inside it.
size_t stringEnd(const std::string& t, size_t i)
{
    for (size_t j = i + 1; j < t.size(); j++) {
        // An escape takes its next character with it: \" does not end the string, while in \\" the
        // second backslash is skipped and the quote ends it.
        if (t[j] == '\\')
            j++;
        else if (t[j] == '"')
            return j;
    }
    return std::string::npos;
}

// One forward pass that needs no closing brace, which a JSON parser would insist on. In a text cut
// as {"body":"abc the key is seen at depth 1 and hasBody becomes true, then the unfinished value
// ends the scan: no rid, an empty type. failCut has a case for exactly that result.
CutMessage readCutMessage(const std::string& t)
{
    CutMessage m;
    int depth = 0;
    for (size_t i = 0; i < t.size(); i++) {
        const char c = t[i];
        if (c == '{' || c == '[') {
            depth++;
        } else if (c == '}' || c == ']') {
            depth--;
        } else if (c == '"') {
            const size_t end = stringEnd(t, i);
            if (end == std::string::npos)
                break;
            const std::string key = t.substr(i + 1, end - i - 1);
            size_t v = t.find_first_not_of(" \t\r\n", end + 1);
            i = end;
            // A string is a key only at depth 1 with a colon behind it. Values and nested keys are
            // passed over whole, so a "rid" inside the body text is not taken for the message's
            // own.
            if (depth != 1 || v == std::string::npos || t[v] != ':')
                continue;
            v = t.find_first_not_of(" \t\r\n", v + 1);
            if (v == std::string::npos)
                break;
            if (key == "rid" && isdigit((unsigned char)t[v])) {
                uint64_t rid = 0;
                size_t d = v;
                // The bound is tested before each digit is added: at most UINT64_MAX / 10 - 1,
                // times ten plus 9, still fits 64 bits, so the sum cannot wrap.
                for (; d < t.size() && isdigit((unsigned char)t[d]) && rid <= UINT64_MAX / 10 - 1; d++)
                    rid = rid * 10 + (uint64_t)(t[d] - '0');
                m.hasRid = true;
                m.rid = rid;
            } else if (key == "type" && t[v] == '"') {
                // A type cut inside its text stays empty, which failCut treats as unknown and not
                // as a different type.
                const size_t tend = stringEnd(t, v);
                if (tend != std::string::npos)
                    m.type = t.substr(v + 1, tend - v - 1);
            } else if (key == "body") {
                m.hasBody = true;
            }
            // After the loop's i++ the scan resumes on the value's first character, so an opening
            // brace there still counts towards depth and a string value is skipped as one piece.
            i = v - 1;
        }
    }
    return m;
}

} // namespace

int p2pRouteKeys(const std::string& url, std::string keys[2])
{
    // The transport marks a P2P host by exactly this prefix.
    if (!startsWith(url, P2P_HOST_PREFIX))
        return 0;
    std::vector<char> id(url.size() + 1);
    int port = -1;
    if (!url_p2p_device(url.c_str(), id.data(), (int)id.size(), &port))
        return 0;
    int n = 0;
    keys[n++] = port >= 0 ? std::string(id.data()) + ":" + std::to_string(port) : std::string(id.data());
    if (port >= 0)
        keys[n++] = id.data();
    return n;
}

std::string p2pServiceAddress(const P2PDeviceRecord& rec)
{
    std::string s = P2P_HOST_PREFIX;
    // uuid is a fixed-size array, so strnlen bounds the read even when the text fills it without a
    // terminator.
    s.append(rec.uuid, strnlen(rec.uuid, sizeof(rec.uuid)));
    if (rec.port > 0)
        s += ":" + std::to_string(rec.port);
    return s + P2P_SOAP_SERVICE_PATH;
}

std::string p2pSoapMessage(uint64_t rid, const std::string& url, const std::string& uuid,
                           const std::string& soapAction, const std::string& body)
{
    // nlohmann::json keeps an object's keys sorted, so the order in the text comes from the names
    // and not from the order of these assignments.
    nlohmann::json m = nlohmann::json::object();
    m["body"] = body;
    m["rid"] = rid;
    m["soapAction"] = soapAction;
    m["type"] = "soap";
    m["url"] = url;
    m["uuid"] = uuid;
    // A stray byte that is not UTF-8 must not throw on a caller's thread; it is replaced.
    return m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string p2pFrameSoap(const std::string& body)
{
    if (startsWith(body, "HTTP/1."))
        return body;
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string p2pExtractSoap(const std::string& response)
{
    const size_t xml = response.find("<?xml");
    if (xml != std::string::npos)
        return response.substr(xml);
    if (startsWith(response, "HTTP/1.")) {
        const size_t blank = response.find("\r\n\r\n");
        // With nothing after the blank line this test fails and the text is returned whole, header
        // included.
        if (blank != std::string::npos && blank + 4 < response.size())
            return response.substr(blank + 4);
    }
    return response;
}

bool p2pIsSoapFault(const std::string& soap)
{
    // A "Fault" start tag, with or without a prefix: "<Fault" or "<x:Fault".
    for (size_t at = soap.find("Fault"); at != std::string::npos && at > 0; at = soap.find("Fault", at + 1)) {
        const size_t after = at + 5;
        // The name must end here, so a longer one such as FaultDetail does not count.
        if (after >= soap.size() || !(soap[after] == '>' || soap[after] == '/' || isspace((unsigned char)soap[after])))
            continue;
        size_t from = at;
        // Steps back over the prefix to where the tag name begins. In "<s:Fault>" at is 3, from
        // goes to 2 for the colon and to 1 for the "s", and the "<" before it makes a match. In
        // "</s:Fault>" a slash stands there instead, so a closing tag alone is no fault.
        if (soap[from - 1] == ':') {
            from--;
            while (from > 0 && (isalnum((unsigned char)soap[from - 1]) || soap[from - 1] == '_' ||
                                soap[from - 1] == '-' || soap[from - 1] == '.'))
                from--;
        }
        if (from > 0 && from < at && soap[from] == ':')
            continue;               // an empty prefix
        if (from > 0 && soap[from - 1] == '<')
            return true;
    }
    return false;
}

int p2pSoapRoute(const char* method, const char* url, const char* soapAction, const char* body,
                 int timeoutMs, char* out, int outSize)
{
    (void)method;
    if (!url || !body || !out || outSize < 2) {
        log_print_lv(LOG_LV_ERROR, "[P2P] \xe2\x9d\x8c Invalid args (url/body/out_buf/out_size)\n");
        return 0;
    }
    // From here on a failing return leaves out as an empty string, since nothing more is written
    // to it before the final copy.
    out[0] = '\0';
    // Only the device's own address routes: an action text or an unknown uuid reaches nobody,
    // never "the first device".
    std::string keys[2];
    const int n = p2pRouteKeys(url, keys);
    std::shared_ptr<P2PRtcPeer> peer;
    for (int k = 0; k < n && !peer; k++)
        peer = P2PRegistry::findPeer(keys[k]);
    if (!peer)
        return 0;
    // rpcSoapPost chooses its channel again in the same order; testing first returns 0 for a
    // closed link before any call is opened.
    std::shared_ptr<rtc::DataChannel> ch = peer->getAnnouncedChannel();
    if (!ch)
        ch = peer->getOnvifChannel();
    if (!ch || !ch->isOpen())
        return 0;
    std::string response;
    int status = 0;
    const bool answered = peer->rpcSoapPost(url, soapAction ? soapAction : "", body, timeoutMs, response, &status);
    if (!answered && status == P2P_SOAP_STATUS_TOO_LARGE)
        return P2P_REPLY_TOO_LARGE;
    if (!answered && status == P2P_SOAP_STATUS_NO_ANSWER)
        return P2P_REPLY_NO_ANSWER;
    const std::string soap = p2pExtractSoap(response);
    // A device that refused the call relays its SOAP fault with an error status: that is its
    // answer, read as any fault is. Anything else under an error status is the status alone.
    if (!answered && (status <= 0 || !p2pIsSoapFault(soap))) {
        // Negated so that it cannot be mistaken for a byte count: status 500 without a fault
        // returns -500 if the range admits it. Status 0, as after a stop, ends in the plain 0
        // below.
        if (status >= P2P_REPLY_STATUS_MIN && status <= P2P_REPLY_STATUS_MAX)
            return -status;
        return 0;
    }
    // One byte is kept for the terminator: an outSize of 4096 takes 4095 bytes and refuses 4096,
    // because cut XML would be of no use to the caller.
    if (soap.size() > (size_t)outSize - 1) {
        log_print_lv(LOG_LV_WARN, "[P2P] SOAP answer of %zu bytes does not fit the %d-byte reply: refused\n",
                     soap.size(), outSize - 1);
        return P2P_REPLY_TOO_LARGE;
    }
    memcpy(out, soap.data(), soap.size());
    out[soap.size()] = '\0';
    return (int)soap.size();
}

// Returns true for status 200 alone. On false, status tells p2pSoapRoute why: 0 when the call
// could not be made or the link ended, P2P_SOAP_STATUS_NO_ANSWER after the time-out, else the
// status of the answer. response is filled for an error answer too, since the device's fault may
// be in it.
bool P2PRtcPeer::rpcSoapPost(const std::string& url, const std::string& soapAction,
                             const std::string& body, int timeoutMs, std::string& response, int* status)
{
    response.clear();
    if (status)
        *status = 0;
    std::shared_ptr<rtc::DataChannel> ch = getAnnouncedChannel();
    if (!ch)
        ch = getOnvifChannel();
    if (!ch || !ch->isOpen()) {
        log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] rpcSoapPost: DataChannel not open\r\n");
        return false;
    }
    std::string endpoint = url;
    if (startsWith(endpoint, "http://"))
        endpoint.replace(0, 7, P2P_HOST_PREFIX);
    else if (startsWith(endpoint, "https://"))
        endpoint.replace(0, 8, P2P_HOST_PREFIX);
    if (endpoint.find(P2P_HOST_PREFIX) == std::string::npos)
        endpoint.insert(0, P2P_HOST_PREFIX);

    std::vector<P2PDeviceRecord> recs;
    {
        // The list is copied so that the mutex is not held through the search, the send and the
        // wait.
        std::lock_guard<std::mutex> lock(deviceListMutex_);
        recs = deviceRecords_;
    }
    P2PDeviceRecord rec;
    if (!recordFor(recs, endpoint, &rec)) {
        log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT] No device matched the requested endpoint.\n");
        return false;
    }

    std::future<P2PSoapResponse> answer;
    // The call must be registered before the message goes out: an answer arriving before send()
    // returns would otherwise find no entry and be dropped.
    const uint64_t rid = soap_.open(&answer);
    if (rid == 0) {
        log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] SOAP request refused: the link is stopping\r\n");
        return false;
    }
    // The camera side knows the device by the address it announced, so that goes as "url".
    const std::string msg = p2pSoapMessage(rid, std::string(rec.xaddr, strnlen(rec.xaddr, sizeof(rec.xaddr))),
                                           std::string(rec.uuid, strnlen(rec.uuid, sizeof(rec.uuid))),
                                           soapAction, body);
    bool sent = false;
    try {
        sent = ch->send(msg);
    } catch (const std::exception& e) {
        log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] SOAP send failed (rid=%llu): %s\r\n", (unsigned long long)rid,
                     e.what());
    }
    if (!sent) {
        // Nothing went out: waiting the whole time-out would only delay the failure.
        soap_.forget(rid);
        return false;
    }

    const int wait = timeoutMs > 0 ? timeoutMs : P2P_SOAP_DEFAULT_TIMEOUT_MS;
    if (answer.wait_for(std::chrono::milliseconds(wait)) != std::future_status::ready) {
        log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] SOAP request timed out (rid=%llu).\r\n", (unsigned long long)rid);
        // Removes the entry, which would otherwise stay in the map until the link stops. An answer
        // landing between the end of the wait and this line goes unread.
        soap_.forget(rid);
        if (status)
            *status = P2P_SOAP_STATUS_NO_ANSWER;
        return false;
    }
    P2PSoapResponse r = answer.get();
    // The stop's status is the link's own, not one the site sent.
    if (status)
        *status = r.linkEnded ? 0 : r.status;
    response = p2pFrameSoap(r.body);
    if (r.status != P2P_SOAP_OK) {
        log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] SOAP answer status %d (rid=%llu)\r\n", r.status,
                     (unsigned long long)rid);
        return false;
    }
    return true;
}

uint64_t P2PSoapRelay::open(std::future<P2PSoapResponse>* answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_)
        return 0;
    std::promise<P2PSoapResponse> p;
    *answer = p.get_future();
    // Ids start at 1, which leaves 0 free to mean refused. They run on across reopen(), so a late
    // answer from an earlier session cannot match a new call.
    const uint64_t rid = nextId_++;
    pending_[rid] = std::move(p);
    return rid;
}

void P2PSoapRelay::reopen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
}

void P2PSoapRelay::forget(uint64_t rid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(rid);
}

bool P2PSoapRelay::complete(uint64_t rid, P2PSoapResponse resp)
{
    std::promise<P2PSoapResponse> p;
    {
        // The promise is moved out and erased under the lock but fulfilled after it, so the woken
        // caller does not meet a held mutex. A second answer with the same rid finds nothing and
        // gets false.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(rid);
        if (it == pending_.end())
            return false;
        p = std::move(it->second);
        pending_.erase(it);
    }
    try {
        p.set_value(std::move(resp));
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

void P2PSoapRelay::failAll(int status)
{
    std::map<uint64_t, std::promise<P2PSoapResponse>> pending;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Closing and emptying the map under one lock leaves no gap: a concurrent open() either
        // comes first and is ended below, or comes later and gets 0.
        closed_ = true;
        pending.swap(pending_);
    }
    for (auto& p : pending) {
        try {
            P2PSoapResponse r;
            r.status = status;
            r.linkEnded = true;
            p.second.set_value(std::move(r));
        } catch (const std::future_error&) {
            // already completed
        }
    }
}

void P2PSoapRelay::failCut(const std::string& text)
{
    const CutMessage m = readCutMessage(text);
    // An empty type passes, because "type" sorts after "body" and may be lost in the cut.
    if (!m.type.empty() && m.type != "soapResp")
        return;
    uint64_t rid = m.rid;
    if (!m.hasRid) {
        // The keys come in ascending order, so "rid" stands after a cut "body": with one call
        // waiting, the answer can only be that call's.
        if (!m.hasBody)
            return;
        // This lock ends with the enclosing block, before complete() takes the same non-recursive
        // mutex. Should the call vanish in between, complete() returns false and nothing is
        // logged.
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.size() != 1)
            return;
        rid = pending_.begin()->first;
    }
    P2PSoapResponse r;
    r.status = P2P_SOAP_STATUS_TOO_LARGE;
    if (complete(rid, std::move(r)))
        log_print_lv(LOG_LV_WARN, "[P2P-CLIENT] SOAP answer (rid=%llu) larger than the %u bytes a message may have: "
                                  "refused\r\n", (unsigned long long)rid, (unsigned)P2P_MAX_MESSAGE_SIZE);
}

void P2PSoapRelay::onAnswer(const nlohmann::json& msg)
{
    try {
        // A missing "rid" stays 0, an id open() never hands out, so it completes nothing. A
        // missing "status" stays 0, which rpcSoapPost reports as a failure. complete() comes after
        // the last conversion, so one that throws leaves the call waiting.
        uint64_t rid = 0;
        int status = 0;
        std::string body;
        auto it = msg.find("rid");
        if (it != msg.end())
            rid = it->get<uint64_t>();
        it = msg.find("status");
        if (it != msg.end())
            status = it->get<int>();
        it = msg.find("body");
        if (it != msg.end())
            body = it->get<std::string>();
        P2PSoapResponse resp;
        resp.status = status;
        resp.body = std::move(body);
        complete(rid, std::move(resp));
    } catch (const std::exception&) {
    }
}

// This is what wakes rpcSoapPost, which must therefore wait on a different thread from the one
// delivering messages, or it would block its own answer.
void P2PRtcPeer::onSoapResp(const nlohmann::json& msg)
{
    soap_.onAnswer(msg);
}
