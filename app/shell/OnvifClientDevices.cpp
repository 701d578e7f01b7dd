// The main window's device side: discovery results, the device list, the device-information
// threads and the status thread.
//
// Lifetime of a device record: a record is freed on the GUI thread only, and only when no
// information thread runs for it and no "finished" signal of one is still queued; a record
// deleted while its thread runs loses its row at once and is freed when that signal arrives.
// The status thread never keeps a record across a network call: it checks a copy and hands the
// result to the GUI thread, which looks the record up again.
#include "OnvifClient.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <QAbstractProxyModel>
#include <QCoreApplication>
#include <QDialog>
#include <QHash>
#include <QMetaMethod>
#include <QMetaObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include "AddDevice.h"
#include "FieldText.h"
#include "ImageSetting.h"
#include "NetworkSetting.h"
#include "TimeSetting.h"
#include "DeviceModel.h"
#include "EventActions.h"
#include "DeviceTree.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "SettingsStore.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_enum.h"
#include "onvif_parse_common.h"
#include "sys_log.h"
#include "onvif_probe.h"
#include "onvif_trans.h"
#include "text_util.h"
#include "url_util.h"
#include "ui_OnvifClient.h"
#include "text_buf.h"

#define DEVICE_SERVICE_PATH "/onvif/device_service"
#define INFO_THREAD_STARTING (-1)       // infoThread while sys_os_create_thread runs
#define INFO_MAX_FAILURES 2             // failed fetches in a row before waiting for a forced one
#define INFO_FINISH_WAIT_MS 200         // a finished thread clears its mark right after posting
#define DELETE_WAIT_MS 500              // how long a delete blocks the window for running threads
#define STATUS_THREAD_STARTING 1        // m_statusThread while the thread starts
#define DEVICE_HOST_TEXT_MAX 127        // bytes of a host typed by the operator
#define DEVICE_CRED_TEXT_MAX 31

namespace {

// State shared by the GUI thread and the workers. One window exists at a time; the state is
// reset when a window loads its device list.
struct DeviceThreads
{
    std::mutex mu;
    std::condition_variable infoDone;           // an information thread cleared its mark
    std::condition_variable statusWake;         // the status thread should look at its flag
    QSet<ONVIF_DEVICE_EX*> deleting;            // rows gone; freed once their thread is done
    QHash<ONVIF_DEVICE_EX*, int> finishQueued;  // finished signals posted, not yet handled
    std::atomic<bool> finishConnected{false};   // someone receives getDevInfoFinished
};

// Never destroyed: detached threads may still be ending while the process exits.
DeviceThreads& threads()
{
    static DeviceThreads* s = new DeviceThreads;
    return *s;
}

int loadInt(const int* p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

void storeInt(int* p, int v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

bool isDeleting(ONVIF_DEVICE_EX* dev)
{
    std::lock_guard<std::mutex> lock(threads().mu);
    return threads().deleting.contains(dev);
}

// In the registry's used list (not merely a pool unit).
bool registered(ONVIF_DEVICE_EX* dev)
{
    return dev && g_pDevData && g_pDevData->indexOfDevice(dev) >= 0;
}

// Writes a whole fixed field: the text, then zeros to its end.
void setField(char* dst, size_t size, const char* src)
{
    memset(dst, 0, size);
    text_copy(dst, (int)size, src);
}

int rowOfDevice(ONVIF_DEVICE_EX* dev)
{
    DeviceModel* model = g_pDevData ? g_pDevData->model : nullptr;
    if (!model)
        return -1;
    const int rows = model->rowCount();
    for (int row = 0; row < rows; row++) {
        if (model->getDevice(model->index(row, 0)) == dev)
            return row;
    }
    return -1;
}

// GUI thread: repaints the state and icon cells of the device's row, when it still has one.
void repaintRow(ONVIF_DEVICE_EX* dev)
{
    if (!registered(dev))
        return;
    const int row = rowOfDevice(dev);
    if (row < 0)
        return;
    DeviceModel* model = g_pDevData->model;
    const QModelIndex state = model->index(row, DEVICE_COL_STATE);
    const QModelIndex icon = model->index(row, DEVICE_COL_CARD);
    emit model->dataChanged(state, state);
    emit model->dataChanged(icon, icon);
}

// A stream address as it is stored: no credentials, and, for a device reached from outside its
// network, the device's own host in place of the address the camera believes it has.
void fixStreamUri(char* uri, size_t size, const char* devHost, bool rewriteHost)
{
    if (!uri[0])
        return;
    // Never longer than the address it comes from, so it always fits back.
    std::vector<char> plain(strlen(uri) + 1);
    if (url_strip_userinfo(uri, plain.data(), (int)plain.size()))
        text_copy(uri, (int)size, plain.data());
    if (!rewriteHost)
        return;

    char scheme[32];
    char host[ONVIF_XADDR_HOST_LEN];
    char rest[ONVIF_STREAM_URI_LEN];
    int port = -1;
    url_split(uri, scheme, sizeof(scheme), nullptr, 0, nullptr, 0, host, sizeof(host), &port, rest, sizeof(rest));
    if (!scheme[0] || !host[0] || strcasecmp(host, devHost) == 0)
        return;

    std::string out(scheme);
    out += "://";
    const bool ipv6 = strchr(devHost, ':') != nullptr;
    if (ipv6)
        out += '[';
    out += devHost;
    if (ipv6)
        out += ']';
    if (port >= 0) {
        out += ':';
        out += std::to_string(port);
    }
    out += rest;
    // A rebuilt address that does not fit would be a wrong one: keep the reported address.
    if (out.size() >= size)
        return;
    memcpy(uri, out.c_str(), out.size() + 1);
}

struct InfoJob
{
    OnvifClient* client;
    ONVIF_DEVICE_EX* device;
};

void* infoThreadMain(void* arg)
{
    InfoJob* job = (InfoJob*)arg;
    OnvifClient* client = job->client;
    ONVIF_DEVICE_EX* device = job->device;
    delete job;
    client->getDevInfoThread(device);
    return nullptr;
}

void* statusThreadMain(void* arg)
{
    ((OnvifClient*)arg)->devStatusLoop();
    return nullptr;
}

// The last outcome on the device: connect failure, login refused (a login page, a 401 after
// the Digest answer, or a NotAuthorized fault).
void lastError(ONVIF_DEVICE* dev, bool* connectFailed, bool* refused)
{
    onvif_device_lock(dev);
    *connectFailed = dev->err.code == ONVIF_ERR_CONNECT;
    *refused = dev->err.non_onvif != 0 || dev->err.code == ONVIF_ERR_AUTH;
    onvif_device_unlock(dev);
}

enum { NOTICE_NONE, NOTICE_BASIC, NOTICE_TLS };

// A refusal the operator must see: the last call's reason goes to the device's notice.
// NOTICE_NONE when there was none.
int takeNotice(ONVIF_DEVICE_EX* dev)
{
    int kind = NOTICE_NONE;
    onvif_device_lock(dev);
    if (dev->err.code == ONVIF_ERR_PLAIN_BASIC) {
        snprintf(dev->notice, sizeof(dev->notice), "%s", onvif_err_text(dev->err.code));
        dev->noticeDetail[0] = '\0';
        kind = NOTICE_BASIC;
    } else if (dev->err.code == ONVIF_ERR_TLS_REFUSED) {
        char now[TLS_FP_TEXT_LEN], pinned[TLS_FP_TEXT_LEN];
        tls_fp_to_text(dev->tls.fp, now, sizeof(now));
        tls_fp_to_text(dev->tls.pinned, pinned, sizeof(pinned));
        const bool downgrade = dev->tls.state == TLS_TRUST_DOWNGRADE;
        snprintf(dev->notice, sizeof(dev->notice), "%s",
                 downgrade ? "Certificate no longer verified: refused" : "Certificate changed: refused");
        snprintf(dev->noticeDetail, sizeof(dev->noticeDetail),
                 "%s %s:%u: pinned SHA-256 %s, now SHA-256 %s. Accept the new one in the device's dialog.",
                 downgrade ? "A certificate that does not verify replaced the verified one of"
                           : "The certificate changed on",
                 dev->tls_host, (unsigned)dev->tls_port, pinned, now);
        kind = NOTICE_TLS;
    }
    onvif_device_unlock(dev);
    return kind;
}

// After a fetch that worked: nothing to say, unless the certificate was taken on first use.
void clearNotice(ONVIF_DEVICE_EX* dev)
{
    onvif_device_lock(dev);
    dev->notice[0] = '\0';
    dev->noticeDetail[0] = '\0';
    if (dev->tls.state == TLS_TRUST_UNVERIFIED) {
        char fp[TLS_FP_TEXT_LEN];
        tls_fp_to_text(dev->tls.fp, fp, sizeof(fp));
        snprintf(dev->notice, sizeof(dev->notice), "%s", "Certificate not verified");
        snprintf(dev->noticeDetail, sizeof(dev->noticeDetail),
                 "Certificate of %s:%u not verified; trusted on first use, SHA-256 %s", dev->tls_host,
                 (unsigned)dev->tls_port, fp);
    }
    onvif_device_unlock(dev);
}

// The device's token of the current profile, empty when none was chosen.
QByteArray rememberedToken(ONVIF_DEVICE* dev)
{
    onvif_device_lock(dev);
    QByteArray token(dev->cur_profile_token, (int)strnlen(dev->cur_profile_token, sizeof(dev->cur_profile_token)));
    onvif_device_unlock(dev);
    return token;
}

} // namespace

// ---- discovery ----

void OnvifClient::probeCallback(ONVIF_PROBE_INFO* info, int kind, void* context)
{
    if (info && context)
        ((OnvifClient*)context)->onDeviceProbe(info, kind);
}

void OnvifClient::onDeviceProbe(ONVIF_PROBE_INFO* info, int kind)
{
    if (!info)
        return;
    if (kind == 0 || kind == 1) {
        ONVIF_DEVICE_EX rec;
        rec.probe = *info;
        rec.online = 1;
        if (g_pDevData)
            g_pDevData->addProbedDevice(&rec);
        emit deviceProbed();
    } else if (kind == 2) {
        emit deviceBye(fieldText(info->EndpointReference));
    }
}

// Discovery refreshes what it is authoritative for. A device added by hand keeps the address,
// transport and credentials the operator gave; a discovered one may gain HTTPS but never loses
// it to a plain-HTTP announcement.
static void mergeProbed(ONVIF_DEVICE_EX* known, const ONVIF_DEVICE_EX& q)
{
    onvif_device_lock(known);
    if (!(known->flag & 1)) {
        if (q.probe.xaddr.flags & ONVIF_XADDR_HTTPS)
            known->probe.xaddr.flags |= ONVIF_XADDR_HTTPS;
        setField(known->probe.xaddr.path, sizeof(known->probe.xaddr.path), q.probe.xaddr.path);
    }
    setField(known->probe.EndpointReference, sizeof(known->probe.EndpointReference), q.probe.EndpointReference);
    known->probe.MetadataVersion = q.probe.MetadataVersion;
    uint32_t n = q.probe.scope_count;
    if (n > ONVIF_MAX_SCOPES)
        n = ONVIF_MAX_SCOPES;
    known->probe.scope_count = n;
    for (uint32_t i = 0; i < n; i++)
        known->probe.scopes[i] = q.probe.scopes[i];
    onvif_device_unlock(known);
}

void OnvifClient::slotDeviceProbed()
{
    if (!g_pDevData)
        return;
    sys_os_mutex_enter(g_pDevData->queueMutex);
    for (const ONVIF_DEVICE_EX& q : g_pDevData->probeQueue) {
        ONVIF_DEVICE_EX* known = g_pDevData->findExistingDevice(&q);
        if (known) {
            // A deleted device waiting for its thread is not brought back; the next probe is.
            if (isDeleting(known))
                continue;
            mergeProbed(known, q);
            if (known->online != q.online) {
                storeInt(&known->online, q.online);
                known->infoForce = 1;
                getDevInfo(known);
            }
            updateDeviceOnline(known, q.online);
            continue;
        }
        ONVIF_DEVICE_EX* rec = g_pDevData->addDevice(&q);
        if (!rec)
            continue;
        rec->client = this;
        rec->flag = 0;
        rec->termination_time = m_config.renewInterval;
        onvif_SetAuthMethod(rec, 1);
        getDevInfo(rec);
    }
    g_pDevData->probeQueue.clear();
    sys_os_mutex_leave(g_pDevData->queueMutex);
}

void OnvifClient::slotDeviceBye(QString EndpointReference)
{
    if (!g_pDevData)
        return;
    sys_os_mutex_enter(g_pDevData->queueMutex);
    ONVIF_DEVICE_EX* rec = g_pDevData->findDeviceByEPR(EndpointReference);
    if (rec)
        updateDeviceOnline(rec, 0);
    sys_os_mutex_leave(g_pDevData->queueMutex);
}

void OnvifClient::slotRefresh()
{
    setConnectionStatus(tr("Discovering and refreshing cameras..."), QStringLiteral("neutral"));
    onvif_send_probe();
    getAllDevicesInfo();
    restartP2PPeers();
    syncP2PDevices(2);
    QTimer::singleShot(2500, Qt::CoarseTimer, this, &OnvifClient::updateOperationalStatus);
}

// ---- the device list ----

ONVIF_DEVICE_EX* OnvifClient::currentDevice()
{
    if (!ui || !ui->devTree || !g_pDevData)
        return nullptr;
    QModelIndex index = ui->devTree->currentIndex();
    // The tree may show the registry's model through a filter.
    while (index.isValid() && index.model() != g_pDevData->model) {
        auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model());
        if (!proxy)
            return nullptr;
        index = proxy->mapToSource(index);
    }
    if (!index.isValid())
        return nullptr;
    return g_pDevData->model->getDevice(index);
}

void OnvifClient::slotAddDevice()
{
    AddDevice dlg(nullptr, this, Qt::WindowCloseButtonHint);
    if (dlg.exec() != QDialog::Accepted)
        return;

    ONVIF_DEVICE_EX rec;
    rec.probe.type = 1;
    rec.flag = 1;
    rec.ws_security = dlg.authMethod ? 1 : 0;
    rec.plain_basic = dlg.plainBasic ? 1 : 0;
    rec.probe.xaddr.flags = dlg.https ? ONVIF_XADDR_HTTPS : 0;
    rec.probe.xaddr.port = dlg.port > 0 ? (uint32_t)dlg.port : 0;
    setFieldText(rec.probe.xaddr.host, DEVICE_HOST_TEXT_MAX + 1, dlg.host);
    setFieldText(rec.username, DEVICE_CRED_TEXT_MAX + 1, dlg.user);
    setFieldText(rec.password, DEVICE_CRED_TEXT_MAX + 1, dlg.password);
    setField(rec.probe.xaddr.path, sizeof(rec.probe.xaddr.path), DEVICE_SERVICE_PATH);

    ONVIF_DEVICE_EX* known = g_pDevData ? g_pDevData->findExistingDevice(&rec) : nullptr;
    // Only the same host and port is a duplicate here (a typed device has no endpoint reference).
    if (g_pDevData && !known) {
        ONVIF_DEVICE_EX* added = g_pDevData->addDevice(&rec);
        if (added) {
            added->client = this;
            added->termination_time = m_config.renewInterval;
            getDevInfo(added);
        }
    }
    memset(rec.password, 0, sizeof(rec.password));
    updateOperationalStatus();
}

void OnvifClient::slotTimeSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    TimeSetting dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotImageSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    ImageSetting dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotNetworkSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    NetworkSetting dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotModDevice()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    AddDevice dlg(dev, this, Qt::WindowFlags());
    if (dlg.exec() != QDialog::Accepted || !registered(dev))
        return;

    char host[ONVIF_XADDR_HOST_LEN] = {};
    setFieldText(host, DEVICE_HOST_TEXT_MAX + 1, dlg.host);
    bool hostChanged = false;
    // An information thread may be sending with these fields: they change under the lock.
    onvif_device_lock(dev);
    dev->ws_security = dlg.authMethod ? 1 : 0;
    dev->plain_basic = dlg.plainBasic ? 1 : 0;
    dev->notice[0] = '\0';
    dev->noticeDetail[0] = '\0';
    // The operator took the certificate the device showed last; it becomes the pin.
    if (dlg.acceptCertificate && (dev->tls.state == TLS_TRUST_CHANGED || dev->tls.state == TLS_TRUST_DOWNGRADE)) {
        tls_pin_add(dev->tls_host, dev->tls_port, dev->tls.fp);
        memset(&dev->tls, 0, sizeof(dev->tls));
    }
    if (dlg.https)
        dev->probe.xaddr.flags |= ONVIF_XADDR_HTTPS;
    else
        dev->probe.xaddr.flags &= ~ONVIF_XADDR_HTTPS;
    dev->probe.xaddr.port = dlg.port > 0 ? (uint32_t)dlg.port : 0;
    memset(dev->username, 0, sizeof(dev->username));
    memset(dev->password, 0, sizeof(dev->password));
    setFieldText(dev->username, DEVICE_CRED_TEXT_MAX + 1, dlg.user);
    setFieldText(dev->password, DEVICE_CRED_TEXT_MAX + 1, dlg.password);
    setField(dev->probe.xaddr.path, sizeof(dev->probe.xaddr.path), DEVICE_SERVICE_PATH);
    if (strncmp(host, dev->probe.xaddr.host, sizeof(host)) != 0) {
        setField(dev->probe.xaddr.host, sizeof(dev->probe.xaddr.host), host);
        hostChanged = true;
    }
    onvif_device_unlock(dev);

    if (hostChanged) {
        const int row = rowOfDevice(dev);
        if (row >= 0) {
            const QModelIndex idx = g_pDevData->model->index(row, DEVICE_COL_IP);
            emit g_pDevData->model->dataChanged(idx, idx);
        }
    }
    dev->infoForce = 1;
    storeInt(&dev->authFailed, 0);
    getDevInfo(dev);
}

// Takes the device off the tree and the wall, then frees it once no information thread uses
// it; returns true when it was freed now.
static bool freeWhenIdle(ONVIF_DEVICE_EX* dev)
{
    DeviceThreads& t = threads();
    {
        std::lock_guard<std::mutex> lock(t.mu);
        if (loadInt(&dev->infoThread) != 0 || t.finishQueued.value(dev) > 0 || !eventWorkersIdle(dev) ||
            eventActionsInUse(dev))
            return false;
        t.deleting.remove(dev);
    }
    // Its unit may take another device next: nothing queued for this one may land there.
    if (g_pMainWindow)
        g_pMainWindow->forgetEventRecords(g_pDevData->getDeviceIndex(dev));
    g_pDevData->removeDevice(dev);
    return true;
}

static void waitThreadsOf(const QList<ONVIF_DEVICE_EX*>& devs, int timeoutMs)
{
    DeviceThreads& t = threads();
    std::unique_lock<std::mutex> lock(t.mu);
    t.infoDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (ONVIF_DEVICE_EX* d : devs) {
            if (loadInt(&d->infoThread) != 0 || !eventWorkersIdle(d) || eventActionsInUse(d))
                return false;
        }
        return true;
    });
}

static void deleteDevices(OnvifClient* client, const QList<ONVIF_DEVICE_EX*>& devs)
{
    for (ONVIF_DEVICE_EX* dev : devs) {
        client->stopDeviceWidgets(dev);
        client->stopDeviceEvents(dev);
        eventActionsStop(dev);          // a preset hold ends now; its worker is waited for below
        const int row = rowOfDevice(dev);
        if (row >= 0)
            g_pDevData->model->removeRows(row, 1);
        std::lock_guard<std::mutex> lock(threads().mu);
        threads().deleting.insert(dev);
    }
    // The threads stop at their next step; a camera that does not answer keeps one in its
    // call, and that record is freed when the thread reports.
    waitThreadsOf(devs, DELETE_WAIT_MS);
    for (ONVIF_DEVICE_EX* dev : devs)
        freeWhenIdle(dev);
}

void OnvifClient::slotDelDevice()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    if (dev->is_p2p) {
        log_print_lv(LOG_LV_INFO, "[P2P] a P2P device is marked offline, not deleted\r\n");
        dev->online = 0;
        dev->p2pSeen = 0;
        dev->infoForce = 0;
        repaintRow(dev);
        return;
    }
    deleteDevices(this, {dev});
    updateOperationalStatus();
}

void OnvifClient::slotClearDevices()
{
    if (!g_pDevData)
        return;
    QList<ONVIF_DEVICE_EX*> gone;
    for (int row = g_pDevData->model->rowCount() - 1; row >= 0; row--) {
        ONVIF_DEVICE_EX* dev = g_pDevData->getDevice(row);
        if (!dev)
            continue;
        if (dev->is_p2p && g_pDevData->hasLivePeer(dev)) {
            dev->online = 0;
            dev->p2pSeen = 0;
            repaintRow(dev);
            continue;
        }
        gone.append(dev);
    }
    deleteDevices(this, gone);
    updateOperationalStatus();
}

void OnvifClient::loadDeviceList()
{
    {
        // A new window: nothing of an earlier one is still queued.
        std::lock_guard<std::mutex> lock(threads().mu);
        threads().deleting.clear();
        threads().finishQueued.clear();
    }
    if (!g_pDevData)
        return;
    g_pDevData->setClient(this);
    QList<ONVIF_DEVICE_EX> list;
    loadDevices(list);
    for (const ONVIF_DEVICE_EX& stored : list) {
        if (stored.is_p2p || g_pDevData->findExistingDevice(&stored))
            continue;
        ONVIF_DEVICE_EX* rec = g_pDevData->addDevice(&stored);
        if (!rec)
            continue;
        rec->client = this;
        setField(rec->probe.xaddr.path, sizeof(rec->probe.xaddr.path), DEVICE_SERVICE_PATH);
        rec->termination_time = m_config.renewInterval;
    }
}

void OnvifClient::saveDeviceList()
{
    if (!g_pDevData)
        return;
    QList<ONVIF_DEVICE_EX> list;
    for (int row = 0;; row++) {
        ONVIF_DEVICE_EX* rec = g_pDevData->getDevice(row);
        if (!rec)
            break;
        onvif_device_lock(rec);
        list.append(*rec);
        onvif_device_unlock(rec);
    }
    saveDevices(list);
}

// ---- information threads ----

void OnvifClient::getDevInfo(ONVIF_DEVICE_EX* device)
{
    if (!device || loadInt(&device->infoThread) != 0 || isDeleting(device))
        return;
    if (!device->infoForce) {
        // A refused login is not asked again until the credentials change (which forces).
        bool connectFailed, refused;
        lastError(device, &connectFailed, &refused);
        if (refused || loadInt(&device->authFailed) || device->infoFailures > INFO_MAX_FAILURES ||
            deviceHasStreamUri(device))
            return;
    }
    int idle = 0;
    if (!__atomic_compare_exchange_n(&device->infoThread, &idle, INFO_THREAD_STARTING, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
        return;
    device->infoForce = 0;
    threads().finishConnected = isSignalConnected(QMetaMethod::fromSignal(&OnvifClient::getDevInfoFinished));
    InfoJob* job = new InfoJob{this, device};
    const uint32_t id = sys_os_create_thread(infoThreadMain, job);
    if (!id) {
        delete job;
        std::lock_guard<std::mutex> lock(threads().mu);
        storeInt(&device->infoThread, 0);
        threads().infoDone.notify_all();
        return;
    }
    // The thread may already have ended and cleared its mark; keep the 0 then.
    int starting = INFO_THREAD_STARTING;
    __atomic_compare_exchange_n(&device->infoThread, &starting, (int)id, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

void OnvifClient::getAllDevicesInfo()
{
    if (!g_pDevData)
        return;
    for (int row = g_pDevData->model->rowCount() - 1; row >= 0; row--)
        getDevInfo(g_pDevData->getDevice(row));
}

void OnvifClient::getDevInfoThread(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;

    // After each call: a device that cannot be reached, or that refuses the login, ends the
    // fetch; so does a delete of the device.
    auto stop = [device](bool checkLogin) {
        bool connectFailed, refused;
        lastError(device, &connectFailed, &refused);
        if (connectFailed)
            return true;
        if (int kind = takeNotice(device)) {
            if (kind == NOTICE_BASIC)
                storeInt(&device->authFailed, 1);
            return true;
        }
        if (checkLogin && refused) {
            storeInt(&device->authFailed, 1);
            return true;
        }
        return isDeleting(device);
    };

    bool ret = false;
    do {
        onvif_api_GetSystemDateAndTime(device);
        if (stop(false))
            break;
        onvif_api_GetDeviceInformation(device);
        if (stop(true))
            break;
        onvif_api_GetCapabilities(device);
        if (stop(true))
            break;
        onvif_api_GetServices(device);
        if (stop(true))
            break;
        onvif_api_GetVideoSources(device);
        if (stop(true))
            break;
        onvif_api_GetAudioSources(device);
        if (stop(true))
            break;

        onvif_device_lock(device);
        const bool ptz = device->caps.ptz.Supported;
        const bool media2 = device->caps.media2.Supported;
        onvif_device_unlock(device);
        if (ptz) {
            onvif_api_GetNodes(device);
            if (stop(true))
                break;
            onvif_api_GetConfigurations(device);
            if (stop(true))
                break;
        }
        if (m_config.media2 && media2) {
            if (getMedia2Profiles(device, 1)) {
                storeInt(&device->authFailed, 0);
                clearNotice(device);
                ret = true;
                break;
            }
            // Media would be refused the same way.
            if (stop(true))
                break;
        }
        ret = getMediaProfiles(device, 1) != 0;
        if (!ret) {
            stop(true);
            break;
        }
        storeInt(&device->authFailed, 0);
        clearNotice(device);
    } while (false);

    // Subscribing is a network call: made here, a slow camera never holds the window.
    if (ret && m_config.subscribeEvent && !isDeleting(device)) {
        onvif_device_lock(device);
        bool playable = false;
        for (ONVIF_Profile* p = device->profiles; p && !playable; p = p->next)
            playable = p->stream_uri[0] != '\0';
        // Never beside a pull point or a re-subscription under way: one event path per device.
        const bool wanted = playable && !onvif_flag_get(&device->subscribed) && !onvif_flag_get(&device->pull_point) &&
                            device->eventLost.load() != DEVICE_EVENT_LOST && device->caps.events.Supported;
        onvif_device_unlock(device);
        if (wanted)
            onvif_api_Subscribe(device, g_pDevData->getDeviceIndex(device));
    }

    // Post the result before clearing the mark: whoever waits for the mark to clear may free
    // the record and destroy the window, so nothing of either is touched after it.
    DeviceThreads& t = threads();
    const bool counted = t.finishConnected.load();
    if (counted) {
        std::lock_guard<std::mutex> lock(t.mu);
        t.finishQueued[device]++;
    }
    emit getDevInfoFinished(device, ret);
    std::lock_guard<std::mutex> lock(t.mu);
    storeInt(&device->infoThread, 0);
    t.infoDone.notify_all();
}

// Emits the new current profile and stores a snapshot of it (steps shared by both services).
static void finishProfiles(OnvifClient* client, ONVIF_DEVICE_EX* device, const QByteArray& token, int snapshot)
{
    onvif_device_lock(device);
    ONVIF_Profile* profile = token.isEmpty() ? nullptr : onvif_find_Profile(device->profiles, token.constData());
    if (!profile)
        profile = device->profiles;
    char chosen[ONVIF_TOKEN_LEN] = {};
    if (profile)
        text_copy(chosen, (int)sizeof(chosen), profile->token);
    onvif_device_unlock(device);
    emit client->updateCurrentProfile(device, profile);
    if (!profile || !snapshot)
        return;

    char* buf = nullptr;
    int len = 0;
    if (!onvif_api_GetSnapshot(device, chosen, &buf, &len) || !buf)
        return;
    // The tree reads the snapshot on the GUI thread: it is stored there.
    auto store = [device, buf, len] {
        if (!registered(device) || isDeleting(device)) {
            onvif_free_buf(buf);
            return;
        }
        if (device->snapshotData)
            onvif_free_buf(device->snapshotData);
        device->snapshotData = (uint8_t*)buf;
        device->snapshotLen = len;
        device->iconDirty = 1;
        repaintRow(device);
    };
    if (QThread::currentThread() == client->thread())
        store();
    else
        QMetaObject::invokeMethod(client, store, Qt::QueuedConnection);
}

int OnvifClient::getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    if (!device)
        return 0;
    onvif_api_GetVideoSourceConfigurations(device);
    onvif_api_GetAudioSourceConfigurations(device);
    onvif_api_GetVideoEncoderConfigurations(device);
    onvif_api_GetAudioEncoderConfigurations(device);

    const QByteArray token = rememberedToken(device);
    emit updateCurrentProfile(device, nullptr);
    // Without profiles there is nothing to play: a failure, not a fetch that found nothing.
    // The current profile stays as it was (the list did too).
    if (!onvif_api_GetProfiles(device)) {
        finishProfiles(this, device, token, 0);
        return 0;
    }

    int transport = ONVIF_TransportProtocol_RTSP;
    if (m_config.rtspOverHttp)
        transport = ONVIF_TransportProtocol_HTTP;
    else if (m_config.rtpOverUdp || m_config.rtpMulticast)
        transport = ONVIF_TransportProtocol_UDP;
    const int uris = onvif_api_GetStreamUris(device, transport);
    rewriteStreamUris(device);
    finishProfiles(this, device, token, uris ? snapshot : 0);
    return uris;
}

int OnvifClient::getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    if (!device)
        return 0;
    onvif_api_tr2_GetVideoSourceConfigurations(device);
    onvif_api_tr2_GetAudioSourceConfigurations(device);

    const QByteArray token = rememberedToken(device);
    emit updateCurrentProfile(device, nullptr);
    if (!onvif_api_tr2_GetProfiles(device)) {
        finishProfiles(this, device, token, 0);
        return 0;
    }

    const char* protocol = "RTSP";
    if (m_config.rtspOverHttp)
        protocol = "RtspOverHttp";
    else if (m_config.rtpOverUdp)
        protocol = "RtspUnicast";
    else if (m_config.rtpMulticast)
        protocol = "RtspMulticast";
    if (!onvif_api_tr2_GetStreamUris(device, protocol)) {
        finishProfiles(this, device, token, 0);
        return 0;
    }
    rewriteStreamUris(device);
    copyMedia2Profiles(device);
    finishProfiles(this, device, token, snapshot);
    return 1;
}

// A media2 video encoder configuration as a media one: the codec by name (an unknown one
// kept as the camera spelled it), resolution, quality, rate and multicast.
static void copyEncoder2(ONVIF_VideoEncoderConfiguration* dst, const ONVIF_VideoEncoder2Configuration* src)
{
    text_copy(dst->Name, (int)sizeof(dst->Name), src->Name);
    text_copy(dst->token, (int)sizeof(dst->token), src->token);
    dst->UseCount = src->UseCount;
    dst->Encoding = onvif_StringToVideoEncoding(src->Encoding);
    text_copy(dst->EncodingText, (int)sizeof(dst->EncodingText), src->Encoding);
    dst->Resolution = src->Resolution;
    dst->Quality = (int32_t)src->Quality;
    if (src->RateControlFlag) {
        dst->RateControlFlag = 1;
        dst->RateControl.FrameRateLimit = (int32_t)src->RateControl.FrameRateLimit;
        dst->RateControl.BitrateLimit = src->RateControl.BitrateLimit;
        dst->RateControl.ConstantBitRate = src->RateControl.ConstantBitRate;
        dst->RateControl.ConstantBitRateFlag = src->RateControl.ConstantBitRateFlag;
    }
    if (dst->Encoding == ONVIF_VideoEncoding_H264 && src->GovLengthFlag) {
        dst->H264Flag = 1;
        dst->H264.GovLength = src->GovLength;
        dst->H264.H264Profile = onvif_StringToH264Profile(src->Profile);
    }
    dst->Multicast = src->Multicast;
}

void OnvifClient::copyMedia2Profiles(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    ONVIF_Profile* head = nullptr;
    onvif_device_lock(device);
    for (ONVIF_MediaProfile* mp = device->media_profiles; mp; mp = mp->next) {
        ONVIF_Profile* p = onvif_add_Profile(&head);
        if (!p)
            break;
        p->fixed = mp->fixed;
        text_copy(p->Name, (int)sizeof(p->Name), mp->Name);
        text_copy(p->token, (int)sizeof(p->token), mp->token);
        text_copy(p->stream_uri, (int)sizeof(p->stream_uri), mp->stream_uri);
        if (mp->Configurations.VideoSourceFlag) {
            ONVIF_VideoSourceConfiguration* v = onvif_add_VideoSourceConfiguration(&p->VideoSourceConfiguration);
            if (v) {
                *v = mp->Configurations.VideoSource;
                v->next = nullptr;
            }
        }
        // The wall picks MAIN and SUB by the encoder's resolution: without it, by list order.
        if (mp->Configurations.VideoEncoderFlag) {
            ONVIF_VideoEncoderConfiguration* e = onvif_add_VideoEncoderConfiguration(&p->VideoEncoderConfiguration);
            if (e)
                copyEncoder2(e, &mp->Configurations.VideoEncoder);
        }
        if (mp->Configurations.AudioSourceFlag) {
            ONVIF_AudioSourceConfiguration* a = onvif_add_AudioSourceConfiguration(&p->AudioSourceConfiguration);
            if (a) {
                *a = mp->Configurations.AudioSource;
                a->next = nullptr;
            }
        }
    }
    ONVIF_Profile* old = device->profiles;
    device->profiles = head;
    device->curProfile = nullptr;
    onvif_device_unlock(device);
    onvif_free_Profiles(&old);
}

void OnvifClient::rewriteStreamUris(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    char host[ONVIF_XADDR_HOST_LEN];
    onvif_device_lock(device);
    text_copy(host, (int)sizeof(host), device->probe.xaddr.host);
    onvif_device_unlock(device);
    const bool rewriteHost = host[0] && !is_local_subnet_ip(host);

    onvif_device_lock(device);
    for (ONVIF_Profile* p = device->profiles; p; p = p->next)
        fixStreamUri(p->stream_uri, sizeof(p->stream_uri), host, rewriteHost);
    for (ONVIF_MediaProfile* p = device->media_profiles; p; p = p->next)
        fixStreamUri(p->stream_uri, sizeof(p->stream_uri), host, rewriteHost);
    onvif_device_unlock(device);
}

void OnvifClient::slotUpdateCurrentProfile(void* p_dev, void* p_profile)
{
    ONVIF_DEVICE_EX* device = (ONVIF_DEVICE_EX*)p_dev;
    if (!registered(device))
        return;
    // The list may have been replaced since the signal left.
    deviceAdoptCurrentProfile(device, p_profile);
}

void OnvifClient::deviceWorkerDone()
{
    DeviceThreads& t = threads();
    {
        std::lock_guard<std::mutex> lock(t.mu);
    }
    t.infoDone.notify_all();
}

bool OnvifClient::waitEventWorkers(ONVIF_DEVICE_EX* device, int timeoutMs, bool all)
{
    DeviceThreads& t = threads();
    std::unique_lock<std::mutex> lock(t.mu);
    return t.infoDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        if (all)
            return eventWorkersIdle(device);
        return device->eventPullThread.load() == 0 && device->eventResubThread.load() == 0;
    });
}

void OnvifClient::deviceWorkerEnded(ONVIF_DEVICE_EX* device)
{
    bool deleting;
    {
        std::lock_guard<std::mutex> lock(threads().mu);
        deleting = threads().deleting.contains(device);
    }
    if (deleting) {
        if (freeWhenIdle(device))
            updateOperationalStatus();
        return;
    }
    if (registered(device))
        repaintRow(device);
}

void OnvifClient::repaintDevice(ONVIF_DEVICE_EX* device)
{
    if (registered(device))
        repaintRow(device);
}

void OnvifClient::slotGetDevInfoFinished(void* p_device, bool ret)
{
    ONVIF_DEVICE_EX* device = (ONVIF_DEVICE_EX*)p_device;
    bool deleting;
    {
        DeviceThreads& t = threads();
        std::lock_guard<std::mutex> lock(t.mu);
        auto it = t.finishQueued.find(device);
        if (it != t.finishQueued.end() && --it.value() <= 0)
            t.finishQueued.erase(it);
        deleting = t.deleting.contains(device);
    }
    if (!registered(device))
        return;
    waitDevInfoThread(device, INFO_FINISH_WAIT_MS);
    if (deleting) {
        if (freeWhenIdle(device))
            updateOperationalStatus();
        return;
    }

    const bool playable = deviceHasStreamUri(device);
    bool connectFailed, refused;
    lastError(device, &connectFailed, &refused);

    // Events were subscribed on the information thread, before this result was posted.
    if (playable) {
        updateDeviceOnline(device, 1);
    } else if (refused || loadInt(&device->authFailed)) {
        // The device answers; only the credentials are wrong.
        updateDeviceOnline(device, 1);
    }
    device->infoFailures = ret ? 0 : device->infoFailures + 1;
    // Only a failed fetch, or one forced while this one ran, starts again: a device that
    // answered without a stream address would otherwise be fetched in a loop.
    if (!ret || device->infoForce)
        getDevInfo(device);
}

bool OnvifClient::waitDevInfoThread(ONVIF_DEVICE_EX* device, int timeoutMs)
{
    if (!device)
        return true;
    DeviceThreads& t = threads();
    std::unique_lock<std::mutex> lock(t.mu);
    return t.infoDone.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                               [device] { return loadInt(&device->infoThread) == 0; });
}

// ---- online state and the status thread ----

void OnvifClient::updateDeviceOnline(ONVIF_DEVICE_EX* device, int online)
{
    if (!device)
        return;
    storeInt(&device->online, online);
    if (QThread::currentThread() == thread())
        repaintRow(device);
    else
        QMetaObject::invokeMethod(this, [device] { repaintRow(device); }, Qt::QueuedConnection);
}

void OnvifClient::startStatusThread()
{
    int idle = 0;
    if (!m_statusThread.compare_exchange_strong(idle, STATUS_THREAD_STARTING))
        return;
    m_statusRun = 1;
    const uint32_t id = sys_os_create_thread(statusThreadMain, this);
    if (!id) {
        m_statusRun = 0;
        m_statusThread = 0;
        return;
    }
    int starting = STATUS_THREAD_STARTING;
    m_statusThread.compare_exchange_strong(starting, (int)id);
}

// Also ends the information threads: the window and the records they use go away after this.
void OnvifClient::stopStatusThread()
{
    DeviceThreads& t = threads();
    {
        std::unique_lock<std::mutex> lock(t.mu);
        m_statusRun = 0;
        t.statusWake.notify_all();
        t.infoDone.wait(lock, [this] { return m_statusThread.load() == 0; });
    }
    if (!g_pDevData)
        return;

    QList<ONVIF_DEVICE_EX*> running;
    for (int row = 0;; row++) {
        ONVIF_DEVICE_EX* dev = g_pDevData->getDevice(row);
        if (!dev)
            break;
        if (loadInt(&dev->infoThread) != 0)
            running.append(dev);
    }
    std::unique_lock<std::mutex> lock(t.mu);
    // Deleted devices whose thread still runs have no row but are freed with the registry.
    for (ONVIF_DEVICE_EX* dev : t.deleting) {
        if (loadInt(&dev->infoThread) != 0 && !running.contains(dev))
            running.append(dev);
    }
    for (ONVIF_DEVICE_EX* dev : running)
        t.deleting.insert(dev);
    // Each thread leaves after the call it is in; calls are bounded by the device time-out.
    t.infoDone.wait(lock, [&] {
        for (ONVIF_DEVICE_EX* d : running) {
            if (loadInt(&d->infoThread) != 0)
                return false;
        }
        return true;
    });
    for (ONVIF_DEVICE_EX* dev : running) {
        if (rowOfDevice(dev) >= 0)
            t.deleting.remove(dev);
    }
}

namespace {

// What the status check of one device needs, copied so that no record is held over the call.
struct StatusProbe
{
    ONVIF_DEVICE_EX* device;
    ONVIF_XADDR xaddr;
    int online;
};

} // namespace

void OnvifClient::devStatusLoop()
{
    DeviceThreads& t = threads();
    ONVIF_DEVICE* tmp = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
    while (m_statusRun && tmp) {
        {
            int period = g_onvifClientOptions.statusPeriodSeconds;
            if (period < 1)
                period = 1;
            std::unique_lock<std::mutex> lock(t.mu);
            t.statusWake.wait_for(lock, std::chrono::seconds(period), [this] { return m_statusRun.load() == 0; });
        }
        for (uint32_t i = 0; i < DEVICE_POOL_SIZE && m_statusRun && g_pDevData; i++) {
            ONVIF_DEVICE_EX* dev = g_pDevData->getDeviceByIndex(i);
            StatusProbe probe;
            bool take = false;
            memset(tmp, 0, sizeof(ONVIF_DEVICE));
            g_pDevData->lockDevices();
            if (dev && g_pDevData->indexOfDevice(dev) >= 0) {
                onvif_device_lock(dev);
                tmp->probe.xaddr = dev->probe.xaddr;
                memcpy(tmp->username, dev->username, sizeof(tmp->username));
                memcpy(tmp->password, dev->password, sizeof(tmp->password));
                tmp->timeout = dev->timeout;
                tmp->ws_security = dev->ws_security;
                tmp->time_sync = dev->time_sync;
                tmp->dev_time = dev->dev_time;
                tmp->sync_time = dev->sync_time;
                onvif_device_unlock(dev);
                probe.device = dev;
                probe.xaddr = tmp->probe.xaddr;
                probe.online = loadInt(&dev->online);
                take = true;
            }
            g_pDevData->unlockDevices();
            if (!take)
                continue;

            onvif_api_GetSystemDateAndTime(tmp);
            // Any answer counts, faults and refused logins included.
            const int online = tmp->err.code == ONVIF_ERR_CONNECT ? 0 : 1;
            memset(tmp->password, 0, sizeof(tmp->password));
            if (online == probe.online)
                continue;
            QMetaObject::invokeMethod(
                this,
                [this, probe, online] {
                    ONVIF_DEVICE_EX* dev = probe.device;
                    if (!registered(dev) || isDeleting(dev))
                        return;
                    // The unit may hold another device by now.
                    if (dev->probe.xaddr.port != probe.xaddr.port ||
                        strncmp(dev->probe.xaddr.host, probe.xaddr.host, sizeof(probe.xaddr.host)) != 0)
                        return;
                    updateDeviceOnline(dev, online);
                    if (online) {
                        dev->infoForce = 1;
                        getDevInfo(dev);
                    }
                },
                Qt::QueuedConnection);
        }
    }
    free(tmp);
    std::lock_guard<std::mutex> lock(t.mu);
    m_statusThread = 0;
    t.infoDone.notify_all();
}
