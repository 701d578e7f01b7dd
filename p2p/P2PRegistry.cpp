/*
 * Maps the uuids of announced cameras to the peer that reaches them, and keeps their records and
 * their rows in the device table. registerDevices feeds both: it replaces one peer's keys and
 * records under s_regMutex, then carries the merged list into g_p2pDeviceTable under s_tableMutex.
 * Registry lookups hand out copies or shared references, and several of them drop expired peers on
 * the way. Where the two mutexes nest, the table's is taken first and the registry's second. Rows
 * are appended to the table and stay there when a peer or its records go.
 */
#include "P2PRegistry.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <vector>

#include <openssl/evp.h>
#include <rtc/rtc.hpp>

#include "DeviceData.h"
#include "DeviceView.h"
#include "P2PRtcPeer.h"
#include "onvif_p2p_seam.h"
#include "plat_secret.h"
#include "sys_log.h"
#include "text_buf.h"

// Rows 0 to g_p2pDeviceCount - 1 are in use. The array is fixed, so a row never moves, but its
// contents may change whenever p2pDeviceTableMutex is not held.
ONVIF_DEVICE_EX g_p2pDeviceTable[P2P_DEVICE_TABLE_SIZE];
int g_p2pDeviceCount = 0;

namespace {

#define P2P_SCOPE_ROOT "onvif://www.onvif.org"
#define P2P_SERVICE_PATH "/onvif/device_service"

struct PeerEntry
{
    P2PRtcPeer* raw = nullptr;          // identity only, never dereferenced
    // Keeps no peer alive. Once it has expired the entry is stale, even if a new peer happens to
    // get the same address as raw.
    std::weak_ptr<P2PRtcPeer> weak;
};

// Guards s_peers and s_records, which change together: a key that is dropped takes its record with
// it. Not recursive, so no method that locks it may be called while it is held.
std::mutex s_regMutex;
// Keyed by the uuid exactly as announced; a peer with several cameras has one entry for each.
std::map<std::string, PeerEntry> s_peers;
std::vector<P2PDeviceRecord> s_records;
std::atomic<bool> s_active{false};
std::mutex s_tableMutex;

// Compares a fixed-size field that may be filled to its last byte without a terminator. The
// lengths must agree first, so "cam1" does not match "cam10".
bool sameText(const char* field, size_t size, const std::string& text)
{
    const size_t n = strnlen(field, size);
    return n == text.size() && memcmp(field, text.data(), n) == 0;
}

std::string uuidOf(const P2PDeviceRecord& r)
{
    return std::string(r.uuid, strnlen(r.uuid, sizeof(r.uuid)));
}

// Under s_regMutex: drops the records held under any of keys, the rest keeping their order.
void dropRecords(const std::vector<std::string>& keys)
{
    if (keys.empty())
        return;
    s_records.erase(std::remove_if(s_records.begin(), s_records.end(),
                                   [&](const P2PDeviceRecord& r) {
                                       return std::find(keys.begin(), keys.end(), uuidOf(r)) != keys.end();
                                   }),
                    s_records.end());
}

// Overwrites a row's address, login, name and streams from the record. The caller holds
// s_tableMutex.
void fillEntry(ONVIF_DEVICE_EX* e, const P2PDeviceRecord& r)
{
    e->p2pSeen = 1;
    // The device's own address names it by uuid, so the SOAP bridge can route to exactly it.
    e->probe.xaddr.flags = 0;
    e->probe.xaddr.port = r.port < 0 ? 0 : (uint32_t)r.port;
    char host[ONVIF_XADDR_HOST_LEN];
    int off = 0;
    host[0] = '\0';
    // The host is replaced only when prefix and uuid both fit; otherwise the row keeps the host it
    // had, since a cut uuid would name another device or none.
    if (buf_append(host, sizeof(host), &off, P2P_HOST_PREFIX) && buf_append(host, sizeof(host), &off, r.uuid))
        text_copy(e->probe.xaddr.host, sizeof(e->probe.xaddr.host), host);
    text_copy(e->probe.xaddr.path, sizeof(e->probe.xaddr.path), P2P_SERVICE_PATH);
    text_copy(e->username, sizeof(e->username), r.user);
    text_copy(e->password, sizeof(e->password), r.pass);
    e->is_p2p = 1;
    e->online.store(r.online);
    // The shown name is the record's name, else its model, else one made from the uuid: with both
    // empty and uuid "ab12" it becomes "P2P Camera ab12".
    if (r.name[0]) {
        text_copy(e->p2pName, sizeof(e->p2pName), r.name);
    } else if (r.model[0]) {
        text_copy(e->p2pName, sizeof(e->p2pName), r.model);
    } else {
        off = 0;
        e->p2pName[0] = '\0';
        if (!buf_appendf(e->p2pName, sizeof(e->p2pName), &off, "P2P Camera %s", r.uuid))
            text_copy(e->p2pName, sizeof(e->p2pName), "P2P Camera");
    }
    text_copy(e->full_xaddr, sizeof(e->full_xaddr), r.xaddr);
    text_copy(e->rtsp, sizeof(e->rtsp), r.profiles);
    deviceSetProfileStreams(e, r.profiles, r.profiles[0] != '\0');
}

} // namespace

// findDeviceEntry and addDeviceRecord do not lock; hold this mutex across the call and for as long
// as the returned row is used.
std::mutex& p2pDeviceTableMutex()
{
    return s_tableMutex;
}

// Exact, case-sensitive lookup. The returned reference keeps the peer alive after the lock is
// gone; null means no such key or a peer that has ended.
std::shared_ptr<P2PRtcPeer> P2PRegistry::findPeer(const std::string& key)
{
    if (key.empty())
        return nullptr;
    std::lock_guard<std::mutex> lock(s_regMutex);
    auto it = s_peers.find(key);
    if (it == s_peers.end())
        return nullptr;
    std::shared_ptr<P2PRtcPeer> peer = it->second.weak.lock();
    if (!peer) {
        // The record follows its key: a device of a vanished peer is not left behind.
        dropRecords({it->first});
        // Comes after dropRecords because that call still reads the key through the iterator.
        s_peers.erase(it);
    }
    return peer;
}

std::shared_ptr<P2PRtcPeer> P2PRegistry::findPeerIgnoringCase(const std::string& key)
{
    if (key.empty())
        return nullptr;
    // A site keeps the uuid as it announced it, "URN:UUID:..." included: the uuid parts decide.
    const char* want = p2p_bare_uuid(key.c_str());
    if (!want[0])
        return nullptr;
    std::lock_guard<std::mutex> lock(s_regMutex);
    for (const auto& entry : s_peers) {
        if (strcasecmp(p2p_bare_uuid(entry.first.c_str()), want) == 0) {
            // An expired entry is passed over, not taken as the answer: another key that differs
            // only in case or prefix may still lead to a live peer.
            if (std::shared_ptr<P2PRtcPeer> peer = entry.second.weak.lock())
                return peer;
        }
    }
    return nullptr;
}

// The result points to a slot of the calling thread and lasts until that thread's next successful
// lookup, so two results cannot be held side by side.
const P2PDeviceRecord* P2PRegistry::findDeviceRecord(const char* endpoint)
{
    static thread_local P2PDeviceRecord slot;
    if (!endpoint || !endpoint[0])
        return nullptr;
    // Copied before the slot is overwritten, so endpoint may itself point into an earlier result.
    const std::string key(endpoint);
    std::lock_guard<std::mutex> lock(s_regMutex);
    for (const P2PDeviceRecord& r : s_records) {
        if (sameText(r.uuid, sizeof(r.uuid), key)) {
            slot = r;
            // The slot outlives the call in every thread that looked: it keeps no login.
            plat_secret_wipe(slot.user, sizeof(slot.user));
            plat_secret_wipe(slot.pass, sizeof(slot.pass));
            return &slot;
        }
    }
    return nullptr;
}

// Returns the number held when there is no room to copy to, else the number copied: with 5 held, a
// null out gives 5 and max 3 gives 3. The list may change between two such calls, so rely on the
// second result.
int P2PRegistry::copyDeviceRecords(P2PDeviceRecord* out, int max, bool login)
{
    std::lock_guard<std::mutex> lock(s_regMutex);
    const int held = (int)s_records.size();
    if (!out || max < 1)
        return held;
    // Clears the whole array, so entries past the returned count read as empty records.
    memset(out, 0, sizeof(P2PDeviceRecord) * (size_t)max);
    const int n = std::min(held, max);
    for (int i = 0; i < n; i++) {
        out[i] = s_records[(size_t)i];
        if (!login) {
            plat_secret_wipe(out[i].user, sizeof(out[i].user));
            plat_secret_wipe(out[i].pass, sizeof(out[i].pass));
        }
    }
    return n;
}

// Returns 1 when a record is held, 0 when none is; out may be null just to ask. Unlike
// findDeviceRecord, the copy includes the login.
int P2PRegistry::copyFirstDeviceRecord(P2PDeviceRecord* out)
{
    std::lock_guard<std::mutex> lock(s_regMutex);
    if (s_records.empty())
        return 0;
    if (out)
        *out = s_records.front();
    return 1;
}

int P2PRegistry::findDeviceRecordByXaddr(const std::string& xaddr, P2PDeviceRecord* out)
{
    std::lock_guard<std::mutex> lock(s_regMutex);
    for (const P2PDeviceRecord& r : s_records) {
        if (sameText(r.xaddr, sizeof(r.xaddr), xaddr)) {
            if (out)
                *out = r;
            return 1;
        }
    }
    return 0;
}

int P2PRegistry::findDeviceRecordByUuid(const std::string& uuid, P2PDeviceRecord* out)
{
    if (uuid.empty())
        return 0;
    std::lock_guard<std::mutex> lock(s_regMutex);
    for (const P2PDeviceRecord& r : s_records) {
        if (sameText(r.uuid, sizeof(r.uuid), uuid)) {
            if (out)
                *out = r;
            return 1;
        }
    }
    return 0;
}

// Takes s_regMutex itself, so the caller must not hold it. Stopping at the first match is enough
// because registerDevices keeps one record per uuid; an unknown uuid changes nothing.
void P2PRegistry::setDeviceRecordState(const char* uuid, int online, int routeState)
{
    if (!uuid || !uuid[0])
        return;
    const std::string key(uuid);
    std::lock_guard<std::mutex> lock(s_regMutex);
    for (P2PDeviceRecord& r : s_records) {
        if (sameText(r.uuid, sizeof(r.uuid), key)) {
            r.online = online;
            r.routeState = routeState;
            return;
        }
    }
}

// The list given is the peer's complete new set. If it held A and B and now announces B and C, A
// is dropped, B is replaced in its place and C is appended; a count of 0 drops all it had.
void P2PRegistry::registerDevices(const std::weak_ptr<P2PRtcPeer>& peerRef, const P2PDeviceRecord* records,
                                  int count)
{
    // Held to the end of the method, so the address compared with raw below cannot pass to another
    // peer meanwhile.
    std::shared_ptr<P2PRtcPeer> peer = peerRef.lock();
    if (!peer || count < 0 || (count > 0 && !records))
        return;
    std::vector<P2PDeviceRecord> given(records, records + count);
    std::vector<P2PDeviceRecord> all;
    {
        std::lock_guard<std::mutex> lock(s_regMutex);
        std::vector<std::string> newKeys;
        for (const P2PDeviceRecord& r : given) {
            if (r.uuid[0])
                newKeys.push_back(uuidOf(r));
        }
        std::vector<std::string> gone;
        for (auto it = s_peers.begin(); it != s_peers.end();) {
            // The expiry check comes with the address check because a dead peer's address can be
            // reused; a stale entry is not taken for this peer's own.
            const bool mine = !it->second.weak.expired() && it->second.raw == peer.get();
            if (mine && std::find(newKeys.begin(), newKeys.end(), it->first) == newKeys.end()) {
                gone.push_back(it->first);
                it = s_peers.erase(it);
            } else {
                ++it;
            }
        }
        dropRecords(gone);
        int refused = 0;
        for (const P2PDeviceRecord& r : given) {
            if (!r.uuid[0])
                continue;
            const std::string key = uuidOf(r);
            auto held = std::find_if(s_records.begin(), s_records.end(),
                                     [&](const P2PDeviceRecord& h) { return uuidOf(h) == key; });
            // The limit applies to new uuids only; a record already held is still updated when the
            // list is full.
            if (held == s_records.end() && s_records.size() >= P2P_MAX_DEVICE_RECORDS) {
                // A camera site cannot grow the process without bound by announcing more.
                refused++;
                continue;
            }
            // Creates the entry or takes it over: a uuid that another peer announced earlier now
            // leads to this one, and the record below is replaced with it.
            PeerEntry& e = s_peers[key];
            e.raw = peer.get();
            e.weak = peer;
            if (held != s_records.end())
                *held = r;
            else
                s_records.push_back(r);
        }
        if (refused)
            log_print_lv(LOG_LV_WARN, "[P2P] %d device records refused: %d held already\n", refused,
                         P2P_MAX_DEVICE_RECORDS);
        // The table is filled from a copy so that s_regMutex is free by then: setDeviceRecordState
        // locks it again further down, which would deadlock if it were still held here.
        all = s_records;
    }

    std::lock_guard<std::mutex> table(s_tableMutex);
    for (const P2PDeviceRecord& r : all) {
        if (!r.uuid[0])
            continue;
        if (ONVIF_DEVICE_EX* e = P2PUtil::findDeviceEntry(r.uuid)) {
            e->is_p2p = 1;
            e->online.store(1);
        }
    }
    for (const P2PDeviceRecord& r : all) {
        if (!r.uuid[0])
            continue;
        ONVIF_DEVICE_EX* e = P2PUtil::findDeviceEntry(r.uuid);
        if (!e)
            e = P2PUtil::addDeviceRecord(r.uuid, r.name, r.manufacturer, r.model);
        // No row could be added, for instance because the table is full. The record stays in the
        // registry, and its route state is left alone.
        if (!e)
            continue;
        fillEntry(e, r);
        setDeviceRecordState(r.uuid, r.online, 1);
    }
}

// Uses the pointer only for comparison, so it also works from the peer's destructor, when weak
// references to it have already expired.
void P2PRegistry::unregisterPeer(P2PRtcPeer* peer)
{
    if (!peer)
        return;
    std::lock_guard<std::mutex> lock(s_regMutex);
    std::vector<std::string> gone;
    for (auto it = s_peers.begin(); it != s_peers.end();) {
        // Only an entry of another live peer is kept. Expired entries go as well, which covers a
        // peer that is just being destroyed.
        if (!it->second.weak.expired() && it->second.raw && it->second.raw != peer) {
            ++it;
            continue;
        }
        gone.push_back(it->first);
        it = s_peers.erase(it);
    }
    dropRecords(gone);
}

bool P2PRegistry::anyOtherPeerChannelOpen(P2PRtcPeer* self)
{
    // Strong references gathered under the lock and used after it. The channels are then queried
    // without s_regMutex, and a peer whose last reference ends here is destroyed without it too,
    // so its own unregistering could not deadlock.
    std::vector<std::shared_ptr<P2PRtcPeer>> others;
    {
        std::lock_guard<std::mutex> lock(s_regMutex);
        std::vector<std::string> gone;
        for (auto it = s_peers.begin(); it != s_peers.end();) {
            std::shared_ptr<P2PRtcPeer> p = it->second.weak.lock();
            if (!p) {
                gone.push_back(it->first);
                it = s_peers.erase(it);
                continue;
            }
            if (p.get() != self)
                others.push_back(std::move(p));
            ++it;
        }
        dropRecords(gone);
    }
    for (const std::shared_ptr<P2PRtcPeer>& p : others) {
        std::shared_ptr<rtc::DataChannel> ch = p->getOnvifChannel();
        if (ch && ch->isOpen())
            return true;
    }
    return false;
}

// Returns the previous state, so a caller can tell a change from a repeat.
bool P2PRegistry::setP2PActive(bool on)
{
    return s_active.exchange(on);
}

bool P2PRegistry::isP2PActive()
{
    return s_active.load();
}

void P2PRegistry::clearForTest()
{
    std::lock_guard<std::mutex> lock(s_regMutex);
    s_peers.clear();
    s_records.clear();
    s_active.store(false);
}

// ---- the device table ----

namespace P2PUtil {

// The caller holds p2pDeviceTableMutex. The uuid goes through p2p_endpoint_ref, as in
// addDeviceRecord, so both sides of the comparison have the same form.
ONVIF_DEVICE_EX* findDeviceEntry(const char* uuid)
{
    char epr[ONVIF_ENDPOINT_REF_LEN];
    if (!p2p_endpoint_ref(uuid, epr, sizeof(epr)))
        return nullptr;
    for (int i = 0; i < g_p2pDeviceCount && i < P2P_DEVICE_TABLE_SIZE; i++) {
        ONVIF_DEVICE_EX* e = &g_p2pDeviceTable[i];
        if (strncmp(e->probe.EndpointReference, epr, sizeof(epr)) == 0)
            return e;
    }
    return nullptr;
}

static void addScope(ONVIF_DEVICE_EX* e, const char* path, const char* value)
{
    if (e->probe.scope_count >= ONVIF_MAX_SCOPES)
        return;
    char* item = e->probe.scopes[e->probe.scope_count].ScopeItem;
    const int size = (int)sizeof(e->probe.scopes[0].ScopeItem);
    int off = 0;
    item[0] = '\0';
    buf_append(item, size, &off, P2P_SCOPE_ROOT);
    buf_append(item, size, &off, path);
    // A long name is cut rather than dropped: the scope still says what the device is.
    if (value)
        text_copy(item + off, size - off, value);
    e->probe.scope_count++;
}

// Appends without looking for a duplicate: call findDeviceEntry first, under the same hold of the
// table mutex. Null when the uuid is empty or the table is full.
ONVIF_DEVICE_EX* addDeviceRecord(const char* uuid, const char* name, const char* manufacturer,
                                 const char* model)
{
    const char* bare = p2p_bare_uuid(uuid);
    if (!bare || !bare[0] || g_p2pDeviceCount >= P2P_DEVICE_TABLE_SIZE)
        return nullptr;
    ONVIF_DEVICE_EX* e = &g_p2pDeviceTable[g_p2pDeviceCount];
    *e = ONVIF_DEVICE_EX();
    p2p_endpoint_ref(uuid, e->probe.EndpointReference, sizeof(e->probe.EndpointReference));
    e->probe.type = ONVIF_DEVICE_TYPE_NVT;
    e->probe.MetadataVersion = 1;
    addScope(e, "/type/video_encoder", nullptr);
    if (name && name[0])
        addScope(e, "/name/", name);
    if (manufacturer && manufacturer[0])
        addScope(e, "/manufacturer/", manufacturer);
    if (model && model[0])
        addScope(e, "/model/", model);
    addScope(e, "/Profile/S", nullptr);
    if (name && name[0])
        text_copy(e->p2pName, sizeof(e->p2pName), name);
    // Raised last, once the row is filled, because the count is what makes a row visible to
    // findDeviceEntry.
    g_p2pDeviceCount++;
    return e;
}

// Returns 32 lowercase hex digits, or an empty string when the digest fails, for example where the
// OpenSSL setup does not offer MD5; callers must check for that.
std::string md5Hex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr) || len != 16)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(P2P_MD5_HEX_LEN);
    for (unsigned int i = 0; i < len; i++) {
        // High half first: the byte 0xa7 gives 'a' (10), then '7'.
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

// Copies the whole row, login included, under the table mutex, so the caller needs no lock
// afterwards. On false, out is left untouched.
bool copyDeviceEntry(const char* uuid, ONVIF_DEVICE_EX* out)
{
    std::lock_guard<std::mutex> lock(s_tableMutex);
    ONVIF_DEVICE_EX* e = findDeviceEntry(uuid);
    if (!e || !out)
        return false;
    *out = *e;
    return true;
}

void clearDeviceTableForTest()
{
    std::lock_guard<std::mutex> lock(s_tableMutex);
    for (int i = 0; i < g_p2pDeviceCount && i < P2P_DEVICE_TABLE_SIZE; i++)
        g_p2pDeviceTable[i] = ONVIF_DEVICE_EX();
    g_p2pDeviceCount = 0;
}

} // namespace P2PUtil

// ---- the peer's side ----

void P2PRtcPeer::registryUnregister()
{
    P2PRegistry::unregisterPeer(this);
}

bool P2PRtcPeer::registryAnyOtherChannelOpen()
{
    return P2PRegistry::anyOtherPeerChannelOpen(this);
}

void P2PRtcPeer::registrySetActive(bool active)
{
    P2PRegistry::setP2PActive(active);
}
