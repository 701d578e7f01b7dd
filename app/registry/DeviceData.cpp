/*
 * Keeps the device records in a fixed pool, links the ones in use on a list and shows them as rows
 * of the table model. addDevice copies a record into a free unit; removeDevice and clearDevices
 * release what a record owns, reset it and give the unit back. P2P cameras come as a snapshot of
 * the registry, taken by addP2PDevice on any thread and applied on the thread that owns the model.
 * A walk begun with pps_lookup_start has to end with pps_lookup_end, so the loops leave by break
 * and return afterwards.
 */
#include "DeviceData.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>

#include <QHostAddress>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "P2PRegistryIface.h"
#include "onvif_answers.h"
#include "onvif_p2p_seam.h"
#include "onvif_trans.h"
#include "plat_secret.h"
#include "QtUrl.h"
#include "sys_log.h"
#include "text_buf.h"
#include "url_util.h"

#define DEVICE_REFRESH_MS 1000          // state column repaint

// Set by main before the main window is built, and cleared again by the destructor of the object
// it points to.
DeviceData* g_pDevData = nullptr;

// The uuid part of an endpoint reference or a key: "urn:uuid:" removed in any case, as the
// endpoint reference itself is built, so a site announcing "URN:UUID:..." finds its device again.
static const char* uuidPart(const char* s)
{
    return p2p_bare_uuid(s);
}

DeviceData::DeviceData(QObject* parent) : QObject(parent)
{
    model = new DeviceModel(this);
    m_pool = pps_ctx_fl_init(DEVICE_POOL_SIZE, sizeof(ONVIF_DEVICE_EX), 1);
    if (m_pool) {
        // Units hold live C++ objects (the icon): construct each once, reuse by assignment.
        for (uint32_t i = 0; i < DEVICE_POOL_SIZE; i++)
            new (pps_get_node_by_index(m_pool, i)) ONVIF_DEVICE_EX();
        // The used list is built on the pool and stays unset without one, which is why
        // getDeviceCount and findUsedDevice test it first.
        m_used = pps_ctx_ul_init_new(m_pool, 1);
    }
    queueMutex = sys_os_create_mutex();

    // The timer is a child of this object, so Qt deletes it and the destructor need not.
    QTimer* timer = new QTimer(this);
    timer->setInterval(DEVICE_REFRESH_MS);
    connect(timer, &QTimer::timeout, this, &DeviceData::refreshStateColumn);
    timer->start();
}

// The order matters: clearDevices needs the model, the list and the pool, the list goes before the
// pool it was built on, and the records are destroyed before their memory is freed.
DeviceData::~DeviceData()
{
    clearDevices();
    delete model;
    model = nullptr;
    if (m_used)
        pps_ul_free(m_used);
    if (m_pool) {
        // Goes over the whole pool, not just the used list: clearDevices keeps cameras with a
        // registered peer, so their contents are released here. The units were made with placement
        // new, so their destructors have to be called by hand.
        for (uint32_t i = 0; i < DEVICE_POOL_SIZE; i++) {
            ONVIF_DEVICE_EX* rec = (ONVIF_DEVICE_EX*)pps_get_node_by_index(m_pool, i);
            releaseRecord(rec);
            rec->~ONVIF_DEVICE_EX();
        }
        pps_fl_free(m_pool);
    }
    sys_os_destroy_sig_mutex(queueMutex);
    queueMutex = nullptr;
    probeQueue.clear();
    // Only the object the global points to clears it, so destroying another instance leaves it as
    // it was.
    if (g_pDevData == this)
        g_pDevData = nullptr;
}

void DeviceData::refreshStateColumn()
{
    // Without rows the last index would be -1, so nothing is emitted for an empty table.
    const int rows = model->rowCount();
    if (rows > 0)
        emit model->dataChanged(model->index(0, DEVICE_COL_STATE),
                                model->index(rows - 1, DEVICE_COL_STATE), {Qt::DisplayRole});
}

// The returned pointer is the list's own copy, and later changes must go to it, not to rec. Null
// comes back for a null rec and for a full pool.
ONVIF_DEVICE_EX* DeviceData::addDevice(const ONVIF_DEVICE_EX* rec)
{
    if (!rec)
        return nullptr;
    ONVIF_DEVICE_EX* unit = (ONVIF_DEVICE_EX*)pps_fl_pop(m_pool);
    if (!unit) {
        // Said once per full spell: discovery and the P2P pass try again every few seconds.
        if (!m_fullSaid.exchange(true))
            log_print_lv(LOG_LV_WARN, "[DEV] The device list is full (%d devices): no more can be added\n",
                         DEVICE_POOL_SIZE);
        return nullptr;
    }
    *unit = *rec;
    // The record is on the used list before its row appears, so a slot that reacts to the new row
    // can already find it there. Rows are appended: with 3 rows present, the new one becomes row
    // 3.
    pps_ctx_ul_add(m_used, unit);
    model->insertDevice(model->rowCount(), unit);
    return unit;
}

// Either match is enough: the same host and port, or the same endpoint reference. A device that
// changed its address is therefore still found by its reference. The first match in list order
// wins.
ONVIF_DEVICE_EX* DeviceData::findExistingDevice(const ONVIF_DEVICE_EX* rec)
{
    if (!rec)
        return nullptr;
    ONVIF_DEVICE_EX* found = nullptr;
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        const bool sameAddr = strncmp(d->probe.xaddr.host, rec->probe.xaddr.host, ONVIF_XADDR_HOST_LEN) == 0 &&
                              d->probe.xaddr.port == rec->probe.xaddr.port;
        // Both references must be filled in; otherwise two devices that have none would count as
        // the same one.
        const bool sameEpr = d->probe.EndpointReference[0] && rec->probe.EndpointReference[0] &&
                             strncmp(d->probe.EndpointReference, rec->probe.EndpointReference,
                                     ONVIF_ENDPOINT_REF_LEN) == 0;
        if (sameAddr || sameEpr) {
            found = d;
            break;
        }
    }
    pps_lookup_end(m_used);
    return found;
}

// Leaving out except lets a listed record be checked for an address clash without matching itself.
// With null, every listed record is compared.
ONVIF_DEVICE_EX* DeviceData::findOtherDeviceAt(const char* host, uint32_t port, const ONVIF_DEVICE_EX* except)
{
    if (!host)
        return nullptr;
    ONVIF_DEVICE_EX* found = nullptr;
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (d != except && d->probe.xaddr.port == port &&
            strncmp(d->probe.xaddr.host, host, ONVIF_XADDR_HOST_LEN) == 0) {
            found = d;
            break;
        }
    }
    pps_lookup_end(m_used);
    return found;
}

// Compares the whole reference, prefix and letter case included; findDeviceByUuid is the lookup
// that ignores the prefix.
ONVIF_DEVICE_EX* DeviceData::findDeviceByEPR(const QString& epr)
{
    ONVIF_DEVICE_EX* found = nullptr;
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (fieldText(d->probe.EndpointReference, ONVIF_ENDPOINT_REF_LEN) == epr) {
            found = d;
            break;
        }
    }
    pps_lookup_end(m_used);
    return found;
}

// Both sides lose their prefix before the comparison, so "urn:uuid:ab12" and "ab12" find the same
// device. What remains is compared case-sensitively.
ONVIF_DEVICE_EX* DeviceData::findDeviceByUuid(const char* key)
{
    if (!key || !key[0])
        return nullptr;
    const char* want = uuidPart(key);
    ONVIF_DEVICE_EX* found = nullptr;
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (strcmp(uuidPart(d->probe.EndpointReference), want) == 0) {
            found = d;
            break;
        }
    }
    pps_lookup_end(m_used);
    return found;
}

// The host of an address or stream URL, and the text to log for it with any user-info dropped.
static QString hostOf(const QString& text, QString* shown)
{
    const QString clean = text.trimmed();
    // A bare IPv6 literal has no brackets for the URL rule.
    QHostAddress addr;
    if (addr.setAddress(clean)) {
        *shown = clean;
        return addr.toString();
    }
    const bool scheme = clean.contains(QLatin1String("://"));
    const QString url = scheme ? clean : QStringLiteral("rtsp://") + clean;
    const QString stripped = QtUrl::stripUserInfo(url);
    *shown = scheme ? stripped : stripped.mid(7);
    return QtUrl::split(url).host;
}

ONVIF_DEVICE_EX* DeviceData::findDevice(const QString& address, int port)
{
    const QString t = address.trimmed();
    if (QtUrl::isP2P(t) || QtUrl::isP2PStream(t))
        return nullptr;
    QString shown;
    const QString host = hostOf(t, &shown);

    ONVIF_DEVICE_EX* found = nullptr;
    if (!host.isEmpty()) {
        for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
             d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
            if (d->is_p2p)
                continue;
            // Host names are case-insensitive and the URL parser lower-cases them.
            const QString h = fieldText(d->probe.xaddr.host, ONVIF_XADDR_HOST_LEN).trimmed();
            if (h.compare(host, Qt::CaseInsensitive) == 0 && (int)d->probe.xaddr.port == port) {
                found = d;
                break;
            }
        }
        pps_lookup_end(m_used);
    }
    // The log gets the host or the text prepared by hostOf, not the address as passed in, which
    // may carry a login.
    if (found)
        log_print_lv(LOG_LV_INFO, "[FIND-DEVICE] MATCH host=%s port=%d\n", host.toUtf8().constData(), port);
    else
        log_print_lv(LOG_LV_WARN, "[FIND-DEVICE] NO MATCH ip=%s port=%d\n", shown.toUtf8().constData(), port);
    return found;
}

// Takes a row of the model, which shifts as rows are removed; getDeviceByIndex takes the position
// in the pool, which stays the same while a record is listed.
ONVIF_DEVICE_EX* DeviceData::getDevice(int row)
{
    if (row < 0 || row >= model->rowCount())
        return nullptr;
    return model->getDevice(model->index(row, 0));
}

// Reaches the pool unit directly, whether or not it is in use; findUsedDevice gives null for a
// unit that is not listed.
ONVIF_DEVICE_EX* DeviceData::getDeviceByIndex(uint32_t i)
{
    return (ONVIF_DEVICE_EX*)pps_get_node_by_index(m_pool, i);
}

int DeviceData::getDeviceIndex(ONVIF_DEVICE_EX* rec)
{
    return pps_get_index(m_pool, rec);
}

// Compares pointers and never reads through rec, so a pointer to a removed record is accepted and
// gives -1. Once its unit has been taken by a new device, the same pointer gives an index again.
int DeviceData::indexOfDevice(ONVIF_DEVICE_EX* rec)
{
    int index = -1;
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (d == rec) {
            index = pps_get_index(m_pool, d);
            break;
        }
    }
    pps_lookup_end(m_used);
    return index;
}

// The reverse of indexOfDevice: an index from there leads back to the record for as long as it is
// listed, and any other number gives null.
ONVIF_DEVICE_EX* DeviceData::findUsedDevice(int i)
{
    if (i < 0 || !m_used)
        return nullptr;
    ONVIF_DEVICE_EX* found = nullptr;
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (pps_get_index(m_pool, d) == i) {
            found = d;
            break;
        }
    }
    pps_lookup_end(m_used);
    return found;
}

// Counts the used list, not the rows; the two differ while clearDevices is between its two walks.
int DeviceData::getDeviceCount()
{
    return m_used ? (int)pps_node_count(m_used) : 0;
}

// Frees what the record owns but not its unit, which stays where it is. The snapshot pointer and
// its sizes are cleared together, so a second call does not free the buffer twice.
void DeviceData::releaseRecord(ONVIF_DEVICE_EX* rec)
{
    if (!rec)
        return;
    onvif_free_device(rec);
    if (rec->snapshotData) {
        onvif_free_buf(rec->snapshotData);
        rec->snapshotData = nullptr;
        rec->snapshotLen = 0;
        rec->snapshotSpare = 0;
    }
}

// The unit is reset before it goes back, so the next device starts from a zeroed record.
void DeviceData::returnUnit(ONVIF_DEVICE_EX* rec)
{
    *rec = ONVIF_DEVICE_EX();
    pps_fl_push(m_pool, rec);
    // A unit is free again, so the full spell is over and the next add that fails is logged anew.
    m_fullSaid = false;
}


// Releases the contents only: the record stays on the used list and its unit is not returned.
// removeDevice does both of those as well.
void DeviceData::freeDevice(ONVIF_DEVICE_EX* rec)
{
    releaseRecord(rec);
}

// The row in the model is not touched here, so the caller has to remove it; clearDevices handles
// rows and records together.
void DeviceData::removeDevice(ONVIF_DEVICE_EX* rec)
{
    if (!rec)
        return;
    bool listed = false;
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (d == rec) {
            pps_ctx_ul_del(m_used, d);
            listed = true;
            break;
        }
    }
    pps_lookup_end(m_used);
    releaseRecord(rec);
    // Only a unit found on the used list goes back. Pushing a caller's own record, or the same
    // unit twice, would put a wrong entry on the free list.
    if (listed)
        returnUnit(rec);
}

void DeviceData::clearDevices()
{
    // A camera whose peer is still registered stays; the same records in both walks, so a peer
    // going away between them never frees a record whose row stays.
    QList<ONVIF_DEVICE_EX*> kept;
    // Goes from the last row up, so a removal does not shift the rows still to be visited: taking
    // out row 2 of 3 leaves 0 and 1 in place. All rows to be dropped are gone before their records
    // are freed, so no view reads a freed record.
    for (int row = model->rowCount() - 1; row >= 0; row--) {
        ONVIF_DEVICE_EX* rec = getDevice(row);
        if (!rec)
            continue;
        if (rec->is_p2p && hasLivePeer(rec)) {
            kept.append(rec);
            continue;
        }
        if (rec->is_p2p)
            log_print_lv(LOG_LV_INFO, "[DEV] P2P device removed: peer gone\r\n");
        model->removeRows(row, 1);
    }

    ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used);
    while (d) {
        if (kept.contains(d)) {
            d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d);
            continue;
        }
        if (d->is_p2p)
            log_print_lv(LOG_LV_INFO, "[DEV] P2P device freed: peer gone\r\n");
        // The following node is taken as the unit leaves the list; after returnUnit, d is blank
        // and may already belong to a new device.
        ONVIF_DEVICE_EX* next = (ONVIF_DEVICE_EX*)pps_ctx_ul_del(m_used, d);
        releaseRecord(d);
        returnUnit(d);
        d = next;
    }
    pps_lookup_end(m_used);

    // The cameras that stayed get their seen and online state from the registry now, and then
    // their rows are repainted from the card to the state column.
    refreshP2PState(kept);
    const int rows = model->rowCount();
    if (rows > 0)
        emit model->dataChanged(model->index(0, DEVICE_COL_CARD), model->index(rows - 1, DEVICE_COL_STATE));
}

// This is the used list's own mutex, not queueMutex, which guards probeQueue and the P2P pass.
// Each call needs a matching unlockDevices.
void DeviceData::lockDevices()
{
    pps_wait_mutex(m_used);
}

void DeviceData::unlockDevices()
{
    pps_post_mutex(m_used);
}

// Only queues a copy, so the caller may reuse its record at once; neither the used list nor the
// model changes here.
void DeviceData::addProbedDevice(const ONVIF_DEVICE_EX* rec)
{
    if (!rec)
        return;
    sys_os_mutex_enter(queueMutex);
    probeQueue.append(*rec);
    sys_os_mutex_leave(queueMutex);
}

// Live means that the registry knows a peer for the uuid, not that it is connected; isP2POnline
// also asks for an open control channel. A reference without the exact prefix, or with nothing
// after it, counts as having no peer.
bool DeviceData::hasLivePeer(const ONVIF_DEVICE_EX* rec)
{
    if (!rec || !rec->is_p2p)
        return false;
    const char* epr = rec->probe.EndpointReference;
    const size_t n = strlen(DEVICE_URN_UUID);
    if (strncmp(epr, DEVICE_URN_UUID, n) != 0 || !epr[n])
        return false;
    P2PRegistryIface* reg = p2pRegistry();
    return reg && reg->findPeer(QString::fromUtf8(epr + n)) != nullptr;
}

bool DeviceData::isP2POnline(const char* uuid)
{
    if (!uuid || !uuid[0])
        return false;
    P2PRegistryIface* reg = p2pRegistry();
    if (!reg)
        return false;
    // The shared pointer keeps the peer alive during the call, even if the registry drops it
    // meanwhile.
    std::shared_ptr<P2PPeerIface> peer = reg->findPeer(QString::fromUtf8(uuid));
    return peer && peer->isControlChannelOpen();
}

// Online as a pass sets it: an open control channel, else what the site announced.
int DeviceData::announcedOnline(const char* uuid, int announced)
{
    return isP2POnline(uuid) ? 1 : announced;
}

void DeviceData::refreshP2PState(const QList<ONVIF_DEVICE_EX*>& recs)
{
    if (recs.isEmpty())
        return;
    P2PRegistryIface* reg = p2pRegistry();
    // Without a registry the list is empty, so each P2P record passed in ends up unseen and
    // offline.
    P2PDeviceInfoList announced(reg ? DEVICE_P2P_MAX_RECORDS : 0);
    if (reg) {
        const int n = reg->copyDeviceRecords(announced.data(), DEVICE_P2P_MAX_RECORDS, P2PCopy::Addresses);
        // The count is forced into 0 to DEVICE_P2P_MAX_RECORDS, so a negative result leaves an
        // empty list instead of a bad size.
        announced.truncate(std::max(0, std::min(n, DEVICE_P2P_MAX_RECORDS)));
    }
    for (ONVIF_DEVICE_EX* rec : recs) {
        if (!rec || !rec->is_p2p)
            continue;
        const char* want = uuidPart(rec->probe.EndpointReference);
        // Matched as the pass matches them; of two announcements of one uuid the later counts.
        bool seen = false;
        int online = 0;
        // The test of want[0] keeps a record with a blank reference from matching anything. There
        // is no break, because a later announcement has to replace an earlier one.
        for (int i = 0; want[0] && i < announced.size(); i++) {
            char uuid[P2P_INFO_UUID_LEN];
            text_copy_n(uuid, sizeof(uuid), announced[i].uuid, sizeof(announced[i].uuid));
            if (uuid[0] && strcmp(uuidPart(uuid), want) == 0) {
                seen = true;
                online = announcedOnline(uuid, announced[i].online);
            }
        }
        rec->p2pSeen = seen ? 1 : 0;
        rec->online.store(online);
    }
}

// Builds the text from two sources, the trust notice and a request that hangs. The short form
// shows only one of them, the trust notice first; the detailed form puts both on separate lines.
// An empty string means there is nothing to report.
QString deviceNotice(const ONVIF_DEVICE_EX* rec, bool detail)
{
    if (!rec)
        return QString();
    // The lock calls take a non-const device, hence the cast; the record's texts are only read,
    // and under the lock so that they cannot change halfway.
    ONVIF_DEVICE* dev = const_cast<ONVIF_DEVICE_EX*>(rec);
    onvif_device_lock(dev);
    const QString trust = fieldText(detail && rec->noticeDetail[0] ? rec->noticeDetail : rec->notice, DEVICE_NOTICE_LEN);
    QString hung;
    if (onvif_hung(dev) && rec->unanswered[0]) {
        const QString what = fieldText(rec->unanswered, DEVICE_UNANSWERED_LEN);
        hung = detail ? QStringLiteral("%1:%2 answers, but not its %3 request.")
                            .arg(fieldText(rec->probe.xaddr.host))
                            .arg(rec->probe.xaddr.port)
                            .arg(what)
                      : QStringLiteral("No answer: %1").arg(what);
    }
    onvif_device_unlock(dev);
    // The certificate's state is never hidden by a call that hangs.
    if (trust.isEmpty())
        return hung;
    if (detail && !hung.isEmpty())
        return trust + QLatin1Char('\n') + hung;
    return trust;
}

// With uuid "ab12" and port 8080, full_xaddr is the P2P prefix, "ab12:8080" and the P2P path. Port
// 0 or a negative one is left out of that text and stored as 0. applyP2PCommon calls this with the
// device lock already held, so that lock must let its owner take it again.
void setP2PDeviceAddress(ONVIF_DEVICE_EX* rec, const char* uuid, int port)
{
    if (!rec || !uuid || !uuid[0])
        return;
    const QByteArray u(uuid);
    QByteArray full = URL_P2P_PREFIX + u;
    if (port >= 1)
        full += ':' + QByteArray::number(port);
    full += DEVICE_P2P_PATH;
    // The transport and the device's threads read the address under the device lock.
    onvif_device_lock(rec);
    setFieldText(rec->probe.xaddr.host, URL_P2P_PREFIX + u);
    rec->probe.xaddr.port = port < 0 ? 0 : (uint32_t)port;
    text_copy(rec->probe.xaddr.path, sizeof(rec->probe.xaddr.path), DEVICE_P2P_PATH);
    setFieldText(rec->full_xaddr, full);
    onvif_device_unlock(rec);
}

// Takes the registry's records on the calling thread and has them applied on the thread this
// object belongs to. A queued call shares ownership of the list, so the list lives until the pass
// has run, and Qt drops the call if this object is destroyed first.
void DeviceData::addP2PDevice()
{
    P2PRegistryIface* reg = p2pRegistry();
    if (!reg)
        return;
    // The logins go into the device records; the list that carried them is wiped when it goes,
    // also when the posted pass never runs.
    auto recs = std::make_shared<P2PDeviceInfoList>(DEVICE_P2P_MAX_RECORDS);
    int n = reg->copyDeviceRecords(recs->data(), DEVICE_P2P_MAX_RECORDS, P2PCopy::WithLogin);
    recs->truncate(std::max(0, std::min(n, DEVICE_P2P_MAX_RECORDS)));
    // The worker only reads; records and rows change on the thread that owns the model.
    if (QThread::currentThread() == thread())
        applyP2PRecords(*recs);
    else
        QMetaObject::invokeMethod(this, [this, recs] { applyP2PRecords(*recs); }, Qt::QueuedConnection);
}

// Fields both a new and a known P2P device take from the pass. The information thread, the
// device jobs and the transport read the identity, address and login under the device lock,
// while the pass may run: written under it too.
static void applyP2PCommon(ONVIF_DEVICE_EX* rec, const P2PDeviceInfo& info, const char* uuid, const QByteArray& epr,
                           void* client)
{
    onvif_device_lock(rec);
    setFieldText(rec->probe.EndpointReference, epr);
    setP2PDeviceAddress(rec, uuid, info.port);
    text_copy_n(rec->username, sizeof(rec->username), info.username, sizeof(info.username));
    text_copy_n(rec->password, sizeof(rec->password), info.password, sizeof(info.password));
    rec->ws_security = 1;
    rec->client = client;
    onvif_device_unlock(rec);
    // Uses the stream name in rec->rtsp, so both branches of applyP2PRecords set that field before
    // they come here.
    deviceSetProfileStreams(rec, rec->rtsp, true);
}

// Works by mark and sweep: the seen mark is cleared on each P2P record, set again for each
// announced camera, and those left unmarked go offline. queueMutex is held for the whole pass, so
// no probed device can be queued meanwhile.
void DeviceData::applyP2PRecords(const P2PDeviceInfoList& recs)
{
    P2PRegistryIface* reg = p2pRegistry();
    if (!reg)
        return;
    sys_os_mutex_enter(queueMutex);
    bool tableFull = false;

    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (d->is_p2p)
            d->p2pSeen = 0;
    }
    pps_lookup_end(m_used);

    for (int i = 0; i < recs.size(); i++) {
        const P2PDeviceInfo& info = recs[i];
        char uuid[P2P_INFO_UUID_LEN];
        text_copy_n(uuid, sizeof(uuid), info.uuid, sizeof(info.uuid));
        if (!uuid[0])
            continue;
        const int online = announcedOnline(uuid, info.online);
        char eprText[ONVIF_ENDPOINT_REF_LEN];
        p2p_endpoint_ref(uuid, eprText, sizeof(eprText));
        const QByteArray epr(eprText);
        const QString profiles = fieldText(info.profiles);

        ONVIF_DEVICE_EX* rec = findDeviceByUuid(uuid);
        if (!rec) {
            // The registry hands out its own entry, which is filled in here as a template;
            // addDevice then copies it into the pool, and the copy is what the list and the model
            // use.
            ONVIF_DEVICE_EX* id = reg->addDeviceRecord(uuid, info.name, info.manufacturer, info.model);
            if (!id) {
                tableFull = true;
                // Goes on with the next camera instead of stopping, since known cameras further
                // down still need their seen mark, or the sweep would set them offline.
                continue;
            }
            id->is_p2p = 1;
            id->p2pSeen = 1;
            id->flag = 1;
            // Its login counts as refused only once a call was refused (the site usually sends
            // the camera's credentials with the list).
            id->online.store(online);
            id->p2pStream = DEVICE_P2P_DEFAULT_STREAM;
            setFieldText(id->rtsp, DeviceUtils::normalizeStreamName(profiles, DEVICE_P2P_DEFAULT_STREAM));
            applyP2PCommon(id, info, uuid, epr, m_client);
            addDevice(id);
            // The registry's copy of the entry outlives this pass: it keeps no login.
            plat_secret_wipe(id->password, sizeof(id->password));
            continue;
        }

        rec->p2pSeen = 1;
        rec->is_p2p = 1;
        rec->online.store(online);
        // A stream number below 1 means none is set yet: the default is taken and the name comes
        // from the announced profiles. Otherwise the number stays and only the current name is
        // normalized, so a pass does not reset the stream.
        if (rec->p2pStream < 1) {
            rec->p2pStream = DEVICE_P2P_DEFAULT_STREAM;
            setFieldText(rec->rtsp, DeviceUtils::normalizeStreamName(profiles, DEVICE_P2P_DEFAULT_STREAM));
        } else {
            const QString cur = fieldText(rec->rtsp);
            setFieldText(rec->rtsp, DeviceUtils::normalizeStreamName(cur, rec->p2pStream));
        }
        // A blank announced name leaves the earlier one in place.
        if (info.name[0])
            text_copy_n(rec->p2pName, sizeof(rec->p2pName), info.name, sizeof(info.name));
        applyP2PCommon(rec, info, uuid, epr, m_client);
    }

    // Cameras missing from this pass are set offline but stay listed with their settings; a later
    // announcement finds them by uuid and sets their state again.
    for (ONVIF_DEVICE_EX* d = (ONVIF_DEVICE_EX*)pps_lookup_start(m_used); d;
         d = (ONVIF_DEVICE_EX*)pps_lookup_next(m_used, d)) {
        if (d->is_p2p && !d->p2pSeen)
            d->online.store(0);
    }
    pps_lookup_end(m_used);
    // The skipped cameras are tried again every pass; the operator is told once.
    if (tableFull && !m_p2pFullSaid)
        log_print_lv(LOG_LV_WARN, "[DEV] The P2P device table is full: announced cameras beyond it are not added\n");
    // Follows the latest pass, so one with room arms the warning again: over passes that go full,
    // full, room, full, the first and the fourth are logged.
    m_p2pFullSaid = tableFull;

    sys_os_mutex_leave(queueMutex);
}
