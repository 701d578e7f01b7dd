#pragma once
// What the device registry, the tree and the tiles need of P2P remote access. The P2P subsystem
// installs its registry with setP2PRegistry; until then nothing is registered, so the
// synchronisation pass and the P2P play do nothing.
#include <stdint.h>

#include <memory>
#include <vector>

#include <QString>

struct ONVIF_DEVICE_EX;

#define P2P_INFO_UUID_LEN 64
#define P2P_INFO_NAME_LEN 128
#define P2P_INFO_TEXT_LEN 64
#define P2P_INFO_XADDR_LEN 256
#define P2P_INFO_PROFILES_LEN 256
#define P2P_RESOLVE_RECORDS_MAX 32      // device records a stream address is resolved among

// One P2P device as the registry of peers announces it. Texts are UTF-8.
struct P2PDeviceInfo
{
    char uuid[P2P_INFO_UUID_LEN];
    char name[P2P_INFO_NAME_LEN];
    char manufacturer[P2P_INFO_TEXT_LEN];
    char model[P2P_INFO_TEXT_LEN];
    char username[P2P_INFO_TEXT_LEN];
    char password[P2P_INFO_TEXT_LEN];
    char xaddr[P2P_INFO_XADDR_LEN];
    char ip[P2P_INFO_TEXT_LEN];
    char mac[P2P_INFO_TEXT_LEN];
    char profiles[P2P_INFO_PROFILES_LEN];
    int online;
    int port;
};

// What a copy of the announced records carries. Most readers need only the identity and the
// addresses; the login goes only where it is applied to a device record.
enum class P2PCopy {
    Addresses,      // username and password left empty
    WithLogin,
};

// Announced records that may hold logins: wiped when the list goes, whoever drops it last.
class P2PDeviceInfoList
{
public:
    explicit P2PDeviceInfoList(int n) : m_recs((size_t)(n > 0 ? n : 0)) {}
    ~P2PDeviceInfoList();
    P2PDeviceInfoList(const P2PDeviceInfoList&) = delete;
    P2PDeviceInfoList& operator=(const P2PDeviceInfoList&) = delete;
    P2PDeviceInfo* data() { return m_recs.data(); }
    int size() const { return (int)m_recs.size(); }
    // Keeps the first n records (n <= size()); the others are wiped first.
    void truncate(int n);
    const P2PDeviceInfo& operator[](int i) const { return m_recs[(size_t)i]; }

private:
    std::vector<P2PDeviceInfo> m_recs;
};

// Where a stream of a peer stands, as a tile watches it.
enum P2PStreamState {
    P2P_STREAM_NONE = 0,      // neither asked for nor running: never opened, closed, or its link went
    P2P_STREAM_PENDING = 1,   // asked for; the camera side has not opened its channel yet
    P2P_STREAM_RUNNING = 2,   // its channel is bound to a bridge
};

struct P2PStreamHealth
{
    int state = P2P_STREAM_NONE;
    int64_t idleMs = -1;      // RUNNING: ms since the channel last brought a message
};

// The states a peer can be in (P2PPeerIface::status(), 0 to P2P_PEER_STATUS_COUNT - 1) and
// what each reads as in the device list; any other value reads "Unknown".
#define P2P_PEER_STATUS_COUNT 8
QString p2pPeerStatusText(int status);

// What findPeer hands out is a view that holds its peer weakly: a tile keeps the view of the peer
// it attached to without keeping that peer alive, and the calls do nothing once it has gone.
class P2PPeerIface
{
public:
    virtual ~P2PPeerIface() = default;
    virtual int status() const = 0;
    // p2pPeerStatusText of a status.
    virtual QString statusText(int status) const = 0;
    // The control data channel "onvifch" exists and is open.
    virtual bool isControlChannelOpen() const = 0;
    // Records player (a CVideoPlayer*, which is a CRtspPlayer) as the consumer of the stream;
    // false for a null player or a stream whose bridge already exists.
    virtual bool attachPlayer(const QString& streamUrl, void* player) = 0;
    // Asks the camera side to close the stream; nothing is sent while the control channel is down.
    virtual void sendCloseStream(const QString& streamUrl) = 0;
    // Ends the stream's bridge; returns once no delivery into the player is running.
    virtual void stopRtspBridge(const QString& streamUrl) = 0;
    // NONE once the peer has gone.
    virtual P2PStreamHealth streamHealth(const QString& streamUrl) const = 0;
};

class P2PRegistryIface
{
public:
    virtual ~P2PRegistryIface() = default;
    // Zero-fills out and copies at most max records into it, in table order, with their login
    // only when asked for it; the count copied.
    virtual int copyDeviceRecords(P2PDeviceInfo* out, int max, P2PCopy what) = 0;
    // Exact lookup of a registered peer; empty for an empty key, an unknown key or a gone peer.
    virtual std::shared_ptr<P2PPeerIface> findPeer(const QString& key) = 0;
    // Appends an identity record to the P2P device table; null for an empty uuid or a full table.
    virtual ONVIF_DEVICE_EX* addDeviceRecord(const char* uuid, const char* name,
                                             const char* manufacturer, const char* model) = 0;
};

// A tile that can play a P2P stream; the tile grid hands out the free (or first) one.
class P2PPlayTile
{
public:
    virtual ~P2PPlayTile() = default;
    virtual void* player() = 0;         // the tile's CRtspPlayer, null when it has none
    virtual void playUrl(const QString& url, const QString& user, const QString& pass,
                         const QString& host, int port) = 0;
    virtual void showText(const QString& text) = 0;
};

class P2PTileProvider
{
public:
    virtual ~P2PTileProvider() = default;
    virtual P2PPlayTile* freeOrFirstTile() = 0;
};

// "rtsp://p2p://KEY/TOKEN/...": the uuid of the P2P device record of the installed registry
// and TOKEN. device is the tile's device address; "p2p://<uuid>" (as the tree gives it) names
// the record by its uuid, either spelling. Otherwise KEY must equal a record's "ip:port" or the
// host[:port] of its xaddr or stream address, and where several records share it, the stream
// path decides. False when nothing, or more than one device, fits.
bool p2pResolveStreamUrl(const QString& url, const QString& device, QString* deviceId, QString* token);

// The latest announcement of the device uuid (with or without a "urn:uuid:" prefix, in any
// case) into out, without its login; false when no site announces it or no registry is
// installed.
bool p2pAnnouncedDevice(const char* uuid, P2PDeviceInfo* out);

// Null until the P2P subsystem (or a test) installs one; callers own the objects.
P2PRegistryIface* p2pRegistry();
void setP2PRegistry(P2PRegistryIface* reg);
P2PTileProvider* p2pTileProvider();
void setP2PTileProvider(P2PTileProvider* provider);
