#pragma once
// Process-wide P2P state the peers, the ONVIF transport, the device list and the tiles share:
// which peer serves which device uuid, the latest device records every peer announced, and the
// P2P device table that gives each device reached over P2P its ONVIF identity.
#include <memory>
#include <mutex>
#include <string>

#include "P2PDeviceRecord.h"

struct ONVIF_DEVICE_EX;
class P2PRtcPeer;

#define P2P_DEVICE_TABLE_SIZE 64        // entries of g_p2pDeviceTable, never more
#define P2P_MAX_DEVICE_RECORDS 100      // records held for all peers together
#define P2P_MD5_HEX_LEN 32

class P2PRegistry
{
public:
    // The peer serving key (a device uuid, compared exactly); empty for an empty or unknown key
    // and for a peer that is gone (its entry is dropped on the way).
    static std::shared_ptr<P2PRtcPeer> findPeer(const std::string& key);
    // The peer whose key has the same uuid part: a leading "urn:uuid:" of either taken off in
    // any case, ASCII case ignored. The device tree's keys are bare and lower-cased; a site may
    // announce its uuids in capitals and with a prefix in any case.
    static std::shared_ptr<P2PRtcPeer> findPeerIgnoringCase(const std::string& key);
    // The first record whose uuid equals endpoint exactly, copied into a per-thread slot that
    // stays valid until the same thread calls again; null for a null or empty text or no match.
    static const P2PDeviceRecord* findDeviceRecord(const char* endpoint);
    // With out and max >= 1: zero-fills max records, copies min(held, max) and returns that
    // number; user and pass stay empty unless login. Without (null or max < 1): the number held.
    static int copyDeviceRecords(P2PDeviceRecord* out, int max, bool login = false);
    // 1 and a copy of the first record, 0 when none is held.
    static int copyFirstDeviceRecord(P2PDeviceRecord* out);
    // 1 and a copy of the first record whose xaddr equals xaddr byte for byte, else 0.
    static int findDeviceRecordByXaddr(const std::string& xaddr, P2PDeviceRecord* out);
    // 1 and a copy of the first record whose uuid equals uuid exactly, else 0.
    static int findDeviceRecordByUuid(const std::string& uuid, P2PDeviceRecord* out);
    // Sets online and route state of the first record with that uuid.
    static void setDeviceRecordState(const char* uuid, int online, int routeState);
    // Replaces every record the peer announced with records[0..count) and fills the device
    // table from the whole list. Nothing for a peer that is gone, a negative count, or a
    // positive count without records.
    static void registerDevices(const std::weak_ptr<P2PRtcPeer>& peer, const P2PDeviceRecord* records,
                                int count);
    // Drops the peer's keys, every key whose peer is gone, and the records of the dropped keys.
    static void unregisterPeer(P2PRtcPeer* peer);
    // Some registered peer other than self has an open "onvifch".
    static bool anyOtherPeerChannelOpen(P2PRtcPeer* self);
    // Stores the process-wide P2P-active flag; the previous value.
    static bool setP2PActive(bool on);
    static bool isP2PActive();

    // Forgets every key and record; for tests, which share the one process-wide registry.
    static void clearForTest();
};

namespace P2PUtil {
// The table entry whose endpoint reference is "urn:uuid:" and the uuid (a leading "urn:uuid:"
// of the argument, any case, taken off first); null when there is none. Caller holds
// deviceTableMutex().
ONVIF_DEVICE_EX* findDeviceEntry(const char* uuid);
// Appends and fills a table entry; null for an empty uuid or a full table. Caller holds
// deviceTableMutex().
ONVIF_DEVICE_EX* addDeviceRecord(const char* uuid, const char* name, const char* manufacturer,
                                 const char* model);
// 32 lower-case hex digits of the MD5 of text's bytes.
std::string md5Hex(const std::string& text);
// Copies a table entry while holding the table lock; false when the uuid has none.
bool copyDeviceEntry(const char* uuid, ONVIF_DEVICE_EX* out);
// Empties the table; for tests only (entries are never removed while the program runs).
void clearDeviceTableForTest();
} // namespace P2PUtil

// Guards g_p2pDeviceTable and g_p2pDeviceCount; taken before, never inside, the registry lock.
std::mutex& p2pDeviceTableMutex();
extern ONVIF_DEVICE_EX g_p2pDeviceTable[P2P_DEVICE_TABLE_SIZE];
extern int g_p2pDeviceCount;

// Installs the registry behind the seams the ONVIF transport (lookup and SOAP bridge) and the
// device list, tree and tiles use. Call once at start-up, before any peer starts.
void installP2PRegistry();
