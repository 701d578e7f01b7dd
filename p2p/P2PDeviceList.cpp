/*
 * Turns the device list a camera site announces into fixed-size records and passes them on.
 * P2PRtcPeer::onDevList parses the message with p2pParseDevList, swaps the result into the peer's
 * list under deviceListMutex_, wakes waiting threads, publishes to P2PRegistry and asks for a
 * device sync. Parsing is all or nothing: a wrongly typed field drops the message and the previous
 * list stays in place. The two address helpers bring camera addresses into P2P form.
 */
#include "P2PDeviceList.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "P2PManager.h"
#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "onvif_p2p_seam.h"
#include "sys_log.h"
#include "text_buf.h"
#include "url_util.h"

namespace {

using nlohmann::json;

// Thrown by the field readers and caught inside p2pParseDevList, so it never reaches a caller.
struct TypeError
{
};

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    const size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// A text field: absent gives def, anything but a string drops the list.
std::string text(const json& obj, const char* key, const char* def)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return def;
    if (!it->is_string())
        throw TypeError();
    return it->get<std::string>();
}

// Absent gives def, booleans count as 1 or 0, and fractions, texts and null drop the list.
int64_t integer(const json& obj, const char* key, int64_t def)
{
    auto it = obj.find(key);
    if (it == obj.end())
        return def;
    if (it->is_boolean())
        return it->get<bool>() ? 1 : 0;
    // Tested before the signed case, which also accepts unsigned values. The cap stops a number
    // above INT64_MAX from turning negative in the cast.
    if (it->is_number_unsigned())
        return (int64_t)std::min<uint64_t>(it->get<uint64_t>(), (uint64_t)INT64_MAX);
    if (it->is_number_integer())
        return it->get<int64_t>();
    throw TypeError();
}

// N is deduced from the array, so the limit always matches the field being filled.
template <size_t N>
void put(char (&field)[N], const std::string& s)
{
    text_copy_n(field, (int)N, s.data(), s.size());
}

} // namespace

// The scheme's 7 or 8 characters are replaced by the P2P prefix. An empty text gives the bare
// prefix.
std::string p2pXaddr(const std::string& xaddr)
{
    if (startsWithNoCase(xaddr, "http://"))
        return P2P_HOST_PREFIX + xaddr.substr(7);
    if (startsWithNoCase(xaddr, "https://"))
        return P2P_HOST_PREFIX + xaddr.substr(8);
    if (xaddr.compare(0, strlen(P2P_HOST_PREFIX), P2P_HOST_PREFIX) == 0)
        return xaddr;
    return P2P_HOST_PREFIX + xaddr;
}

std::string p2pStreamAddress(const std::string& uri)
{
    // The url helpers work on C strings and would stop at an embedded NUL, silently using half the
    // address.
    if (uri.empty() || uri.find('\0') != std::string::npos)
        return std::string();
    std::vector<char> clean(uri.size() + 1);
    if (!url_strip_userinfo(uri.c_str(), clean.data(), (int)clean.size()))
        return std::string();
    std::string s(clean.data());
    if (url_is_p2p_stream(s.c_str()))
        return s;
    // Whatever the scheme, only the part after it names the stream to the camera side.
    s = s.substr((size_t)url_scheme_len(s.c_str()));
    // Drops a P2P prefix left after the scheme, so that it does not appear twice in the result.
    if (startsWithNoCase(s, P2P_HOST_PREFIX))
        s = s.substr(strlen(P2P_HOST_PREFIX));
    return URL_P2P_STREAM_PREFIX + s;
}

int p2pParseDevList(const json& msg, std::vector<P2PDeviceRecord>& out)
{
    if (!msg.is_object())
        return P2P_DEVLIST_BAD_ITEMS;
    auto items = msg.find("items");
    if (items == msg.end() || !items->is_array())
        return P2P_DEVLIST_BAD_ITEMS;
    // Collected locally and swapped into out only at the end, which leaves out untouched on every
    // error return.
    std::vector<P2PDeviceRecord> recs;
    try {
        for (const json& item : *items) {
            if (!item.is_object())
                throw TypeError();
            const std::string uuid = text(item, "uuid", "");
            if (uuid.empty()) {
                log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT][DEVLIST] \xe2\x9d\x8c Device skipped (missing UUID).\n");
                continue;
            }
            // The test comes before the add, so exactly 100 devices pass without a warning and the
            // 101st with a uuid ends the loop. Items after it are not even checked for type.
            if (recs.size() >= P2P_DEVLIST_MAX_ITEMS) {
                log_print_lv(LOG_LV_WARN, "[P2P-CLIENT][DEVLIST] more than %d devices: the rest ignored\n",
                             P2P_DEVLIST_MAX_ITEMS);
                break;
            }
            P2PDeviceRecord r;
            // Fields the message does not carry stay empty or zero, routeState among them.
            memset(&r, 0, sizeof(r));
            put(r.uuid, uuid);
            put(r.ip, text(item, "ip", ""));
            const int64_t port = integer(item, "port", 0);
            // An impossible port is stored as 0 and the device is kept: 70000 becomes 0, 65535
            // stays.
            r.port = port >= 0 && port <= 65535 ? (int)port : 0;
            put(r.xaddr, p2pXaddr(text(item, "xaddr", "")));
            put(r.name, text(item, "name", "Unknown"));
            put(r.model, text(item, "model", ""));
            put(r.mac, text(item, "mac", ""));
            put(r.firmware, text(item, "firmware", ""));
            put(r.manufacturer, text(item, "manufacturer", ""));
            r.online = integer(item, "online", 1) != 0 ? 1 : 0;
            r.flag = 1;
            // No built-in login: without credentials from the site the operator sets them.
            auto auth = item.find("auth");
            if (auth != item.end() && auth->is_object()) {
                put(r.user, text(*auth, "user", ""));
                put(r.pass, text(*auth, "pass", ""));
            }
            auto profiles = item.find("profiles");
            if (profiles != item.end() && profiles->is_array() && !profiles->empty()) {
                const json& first = profiles->front();
                if (!first.is_object())
                    throw TypeError();
                put(r.profiles, p2pStreamAddress(text(first, "uri", "")));
            }
            recs.push_back(r);
        }
    } catch (const TypeError&) {
        return P2P_DEVLIST_BAD_TYPE;
    }
    out.swap(recs);
    return (int)out.size();
}

void P2PRtcPeer::onDevList(const nlohmann::json& msg)
{
    std::vector<P2PDeviceRecord> recs;
    const int n = p2pParseDevList(msg, recs);
    if (n == P2P_DEVLIST_BAD_ITEMS) {
        log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT][DEVLIST] \xe2\x9d\x8c 'items' missing or invalid.\n");
        return;
    }
    if (n == P2P_DEVLIST_BAD_TYPE) {
        log_print_lv(LOG_LV_ERROR, "[P2P-CLIENT][DEVLIST] a field of the wrong type: list dropped\n");
        return;
    }
    {
        // Parsing is done before the lock is taken, and after the swap the old records are freed
        // outside it. An empty "items" array is valid and empties the list.
        std::lock_guard<std::mutex> lock(deviceListMutex_);
        deviceRecords_.swap(recs);
    }
    deviceListCv_.notify_all();
    // Must follow the swap, since it reads deviceRecords_ again.
    publishDeviceRecords();
    log_print_lv(LOG_LV_DEBUG, "\n[P2P-CLIENT][DEVLIST] \xe2\x9c\x85 Final device count: %zu\n", (size_t)n);
    // The main window copies the new list into the device tree, on its own thread and pace.
    P2PManager::requestDeviceSync();
}

void P2PRtcPeer::publishDeviceRecords()
{
    std::vector<P2PDeviceRecord> recs;
    {
        // Copies under the lock and registers after releasing it, so deviceListMutex_ is not held
        // during the registry call. The registry is given a weak pointer, which does not keep the
        // peer alive.
        std::lock_guard<std::mutex> lock(deviceListMutex_);
        recs = deviceRecords_;
    }
    P2PRegistry::registerDevices(weak_from_this(), recs.data(), (int)recs.size());
}
