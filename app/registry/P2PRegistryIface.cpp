#include "P2PRegistryIface.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "DeviceData.h"
#include "onvif_p2p_seam.h"

#include <QRegularExpression>
#include <QStringList>

#include "FieldText.h"
#include "plat_secret.h"
#include "QtUrl.h"
#include "url_util.h"

// Installed once at start-up (or by a test) before any worker reads them.
static std::atomic<P2PRegistryIface*> s_registry{nullptr};
static std::atomic<P2PTileProvider*> s_tiles{nullptr};

P2PRegistryIface* p2pRegistry()
{
    return s_registry.load();
}

void setP2PRegistry(P2PRegistryIface* reg)
{
    s_registry.store(reg);
}

P2PTileProvider* p2pTileProvider()
{
    return s_tiles.load();
}

void setP2PTileProvider(P2PTileProvider* provider)
{
    s_tiles.store(provider);
}

QString p2pPeerStatusText(int status)
{
    static const char* const texts[P2P_PEER_STATUS_COUNT + 1] = {
        "Idle", "No offer", "Connecting", "Waiting channel", "Connected", "Failed", "Verify code error",
        // The site's certificate is not the one pinned at its first connection.
        "Site identity changed",
        "Unknown",
    };
    return QString::fromUtf8(texts[status >= 0 && status < P2P_PEER_STATUS_COUNT ? status : P2P_PEER_STATUS_COUNT]);
}

P2PDeviceInfoList::~P2PDeviceInfoList()
{
    truncate(0);
}

void P2PDeviceInfoList::truncate(int n)
{
    if (n < 0 || n >= size())
        return;
    plat_secret_wipe(m_recs.data() + n, sizeof(P2PDeviceInfo) * (m_recs.size() - (size_t)n));
    m_recs.resize((size_t)n);
}

namespace {

// The uuid a tile's device address names: the tree hands a P2P device over as "p2p://<uuid>",
// its full service address adds a port and a path. Empty for any other address.
QString p2pDeviceOf(const QString& ip)
{
    return QtUrl::isP2P(ip) ? QtUrl::p2pDevice(ip) : QString();
}

// A site may spell a uuid with or without "urn:uuid:", in either case.
bool sameUuid(const QString& a, const QString& b)
{
    static const QLatin1String urn("urn:uuid:");
    const QString x = a.startsWith(urn, Qt::CaseInsensitive) ? a.mid(urn.size()) : a;
    const QString y = b.startsWith(urn, Qt::CaseInsensitive) ? b.mid(urn.size()) : b;
    return !x.isEmpty() && x.compare(y, Qt::CaseInsensitive) == 0;
}

// The innermost address of text ("rtsp://p2p://host/..." names its host in "p2p://host/...")
// and its parts; a text without any "scheme://" is read as an authority and a path.
QByteArray innermost(const QString& text, URL_SPAN* span)
{
    QByteArray u8 = text.toUtf8();
    int skip;
    while ((skip = url_scheme_len(u8.constData())) && url_scheme_len(u8.constData() + skip))
        u8 = u8.mid(skip);
    if (!url_scheme_len(u8.constData()))
        u8.prepend("x://");
    url_span(u8.constData(), span);
    return u8;
}

// "host[:port]" of an address without any user-info, and the path after it with its stream
// number taken out (the tile asks for another stream of the same profile).
QString authorityOf(const QString& text, QString* path)
{
    static const QRegularExpression stream(QStringLiteral("stream\\d+"));
    URL_SPAN s;
    const QByteArray u8 = innermost(text, &s);
    if (path) {
        *path = QString::fromUtf8(u8.mid(s.auth_end));
        path->replace(stream, QStringLiteral("stream"));
    }
    return QString::fromUtf8(u8.mid(s.host, s.auth_end - s.host));
}

} // namespace

bool p2pResolveStreamUrl(const QString& url, const QString& device, QString* deviceId, QString* token)
{
    deviceId->clear();
    token->clear();
    if (!QtUrl::isP2P(url) && !QtUrl::isP2PStream(url))
        return false;
    // "p2p://key/token/...": the key names the camera's host, the token its profile.
    URL_SPAN span;
    const QByteArray u8 = innermost(url, &span);
    if (u8.size() <= span.auth_end || u8[span.auth_end] != '/')
        return false;
    const QString key = QString::fromUtf8(u8.mid(span.auth, span.auth_end - span.auth));
    const QByteArray rest = u8.mid(span.auth_end + 1);
    const int slash2 = rest.indexOf('/');
    if (slash2 < 0)
        return false;
    *token = QString::fromUtf8(rest.left(slash2));

    P2PRegistryIface* reg = p2pRegistry();
    if (!reg)
        return false;
    std::unique_ptr<P2PDeviceInfo[]> recs(new P2PDeviceInfo[P2P_RESOLVE_RECORDS_MAX]);
    const int n = std::min(reg->copyDeviceRecords(recs.get(), P2P_RESOLVE_RECORDS_MAX, P2PCopy::Addresses),
                           P2P_RESOLVE_RECORDS_MAX);

    // The device the tile was given names its camera: two sites may announce cameras at the
    // same LAN address, and only the uuid tells them apart.
    const QString uuid = p2pDeviceOf(device);
    if (!uuid.isEmpty()) {
        for (int i = 0; i < n; i++) {
            const QString id = fieldText(recs[i].uuid);
            if (sameUuid(id, uuid)) {
                *deviceId = id;
                return true;
            }
        }
        return false;
    }

    // Only an address: the record that announces exactly this host and port, its stream path
    // deciding between records that share it. What stays ambiguous resolves to nobody.
    if (key.isEmpty())
        return false;
    QString urlPath;
    authorityOf(url, &urlPath);
    QStringList byHost, byPath;
    for (int i = 0; i < n; i++) {
        const P2PDeviceInfo& r = recs[i];
        const QString id = fieldText(r.uuid);
        QString profilePath;
        const QString profileHost = authorityOf(fieldText(r.profiles), &profilePath);
        const bool host = QStringLiteral("%1:%2").arg(fieldText(r.ip)).arg(r.port) == key ||
                          authorityOf(fieldText(r.xaddr), nullptr).compare(key, Qt::CaseInsensitive) == 0 ||
                          profileHost.compare(key, Qt::CaseInsensitive) == 0;
        if (!host || id.isEmpty())
            continue;
        if (!byHost.contains(id))
            byHost.append(id);
        if (profileHost.compare(key, Qt::CaseInsensitive) == 0 && profilePath == urlPath && !byPath.contains(id))
            byPath.append(id);
    }
    if (byHost.size() == 1)
        *deviceId = byHost.first();
    else if (byPath.size() == 1)
        *deviceId = byPath.first();
    return !deviceId->isEmpty();
}

bool p2pAnnouncedDevice(const char* uuid, P2PDeviceInfo* out)
{
    P2PRegistryIface* reg = p2pRegistry();
    const char* want = p2p_bare_uuid(uuid);
    if (!reg || !out || !want || !want[0])
        return false;
    std::vector<P2PDeviceInfo> recs(DEVICE_P2P_MAX_RECORDS);
    const int n = reg->copyDeviceRecords(recs.data(), (int)recs.size(), P2PCopy::Addresses);
    for (int i = 0; i < n && i < (int)recs.size(); i++) {
        recs[(size_t)i].uuid[sizeof(recs[0].uuid) - 1] = '\0';
        const char* have = p2p_bare_uuid(recs[(size_t)i].uuid);
        if (have && strcmp(have, want) == 0) {
            *out = recs[(size_t)i];
            return true;
        }
    }
    return false;
}
