// The registry behind the seams of the layers below: the ONVIF transport's lookup and SOAP
// bridge, and the device list, tree and tiles (P2PRegistryIface).
#include "P2PRegistry.h"

#include <string.h>

#include "DeviceData.h"
#include "P2PRegistryIface.h"
#include "P2PRtcPeer.h"
#include "RtspPlayer.h"
#include "P2PSoap.h"
#include "onvif_p2p_seam.h"
#include "plat_secret.h"
#include "text_buf.h"

namespace {

// Holds the peer weakly: a tile or the model asking for a status never keeps a stopped peer.
class PeerView : public P2PPeerIface
{
public:
    explicit PeerView(const std::shared_ptr<P2PRtcPeer>& peer) : m_peer(peer) {}

    int status() const override
    {
        std::shared_ptr<P2PRtcPeer> p = m_peer.lock();
        return p ? (int)p->status() : (int)P2PPeerStatus::Idle;
    }
    QString statusText(int status) const override
    {
        return P2PRtcPeer::statusText((P2PPeerStatus)status);
    }
    bool isControlChannelOpen() const override
    {
        std::shared_ptr<P2PRtcPeer> p = m_peer.lock();
        return p && p->isChannelOpen();
    }
    // The tiles hand their CVideoPlayer; only an RTSP player takes a P2P feed.
    bool attachPlayer(const QString& streamUrl, void* player) override
    {
        std::shared_ptr<P2PRtcPeer> p = m_peer.lock();
        CRtspPlayer* rtsp = player ? qobject_cast<CRtspPlayer*>(static_cast<CVideoPlayer*>(player)) : nullptr;
        return p && p->attachPlayer(streamUrl.toStdString(), rtsp);
    }
    void sendCloseStream(const QString& streamUrl) override
    {
        if (std::shared_ptr<P2PRtcPeer> p = m_peer.lock())
            p->sendCloseStream(streamUrl.toStdString());
    }
    void stopRtspBridge(const QString& streamUrl) override
    {
        if (std::shared_ptr<P2PRtcPeer> p = m_peer.lock())
            p->stopRtspBridge(streamUrl.toStdString());
    }
    P2PStreamHealth streamHealth(const QString& streamUrl) const override
    {
        P2PStreamHealth h;
        if (std::shared_ptr<P2PRtcPeer> p = m_peer.lock())
            h.state = p->streamState(streamUrl.toStdString(), &h.idleMs);
        return h;
    }

private:
    std::weak_ptr<P2PRtcPeer> m_peer;
};

// Written straight into out: no copy of the login is left behind on the stack.
void infoOf(const P2PDeviceRecord& r, P2PDeviceInfo* i)
{
    text_copy(i->uuid, sizeof(i->uuid), r.uuid);
    text_copy(i->name, sizeof(i->name), r.name);
    text_copy(i->manufacturer, sizeof(i->manufacturer), r.manufacturer);
    text_copy(i->model, sizeof(i->model), r.model);
    text_copy(i->username, sizeof(i->username), r.user);
    text_copy(i->password, sizeof(i->password), r.pass);
    text_copy(i->xaddr, sizeof(i->xaddr), r.xaddr);
    text_copy(i->ip, sizeof(i->ip), r.ip);
    text_copy(i->mac, sizeof(i->mac), r.mac);
    text_copy(i->profiles, sizeof(i->profiles), r.profiles);
    i->online = r.online;
    i->port = r.port;
}

class RegistryView : public P2PRegistryIface
{
public:
    int copyDeviceRecords(P2PDeviceInfo* out, int max, P2PCopy what) override
    {
        if (!out || max < 1)
            return P2PRegistry::copyDeviceRecords(nullptr, 0);
        std::vector<P2PDeviceRecord> recs((size_t)max);
        const bool login = what == P2PCopy::WithLogin;
        const int n = P2PRegistry::copyDeviceRecords(recs.data(), max, login);
        memset(out, 0, sizeof(P2PDeviceInfo) * (size_t)max);
        for (int i = 0; i < n; i++)
            infoOf(recs[(size_t)i], &out[i]);
        if (login)
            plat_secret_wipe(recs.data(), sizeof(P2PDeviceRecord) * recs.size());
        return n;
    }

    // The device list keys peers by the uuid, the tree by the endpoint reference: both find it.
    std::shared_ptr<P2PPeerIface> findPeer(const QString& key) override
    {
        const std::string k = key.toStdString();
        std::shared_ptr<P2PRtcPeer> p = P2PRegistry::findPeer(k);
        if (!p) {
            const char* bare = p2p_bare_uuid(k.c_str());
            if (bare && bare != k.c_str())
                p = P2PRegistry::findPeer(bare);
        }
        if (!p) {
            char epr[ONVIF_ENDPOINT_REF_LEN];
            if (p2p_endpoint_ref(k.c_str(), epr, sizeof(epr)) && k != epr)
                p = P2PRegistry::findPeer(epr);
        }
        if (!p) {
            const char* bare = p2p_bare_uuid(k.c_str());
            p = P2PRegistry::findPeerIgnoringCase(bare ? bare : k);
        }
        if (!p)
            return nullptr;
        return std::make_shared<PeerView>(p);
    }

    // A per-thread copy of the entry: the caller fills its own record from it while the table
    // itself is only ever written under its lock.
    ONVIF_DEVICE_EX* addDeviceRecord(const char* uuid, const char* name, const char* manufacturer,
                                     const char* model) override
    {
        static thread_local ONVIF_DEVICE_EX slot;
        std::lock_guard<std::mutex> lock(p2pDeviceTableMutex());
        ONVIF_DEVICE_EX* e = P2PUtil::findDeviceEntry(uuid);
        if (!e)
            e = P2PUtil::addDeviceRecord(uuid, name, manufacturer, model);
        if (!e)
            return nullptr;
        slot = *e;
        return &slot;
    }
};

const P2PRouteRecord* findRoute(const char* endpoint)
{
    static thread_local P2PRouteRecord slot;
    const P2PDeviceRecord* r = P2PRegistry::findDeviceRecord(endpoint);
    if (!r)
        return nullptr;
    memset(&slot, 0, sizeof(slot));
    text_copy(slot.uuid, sizeof(slot.uuid), r->uuid);
    text_copy(slot.xaddr, sizeof(slot.xaddr), r->xaddr);
    slot.flag = (uint32_t)r->flag;
    slot.route_state = r->routeState;
    return &slot;
}

} // namespace

void installP2PRegistry()
{
    static RegistryView view;
    setP2PRegistry(&view);
    p2p_seam_set_hooks(findRoute, p2pSoapRoute);
}
