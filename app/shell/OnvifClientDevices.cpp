// The main window's device side: discovery results, the device list, and what the device
// workers (DeviceWorkers.h: the information and status threads) report.
//
// Lifetime of a device record: a record is freed on the GUI thread only, and only when no
// information thread runs for it and no "finished" signal of one is still queued; a record
// deleted while its thread runs loses its row at once and is freed when that signal arrives.
// The status thread never keeps a record across a network call: it checks a copy and hands the
// result to the GUI thread, which looks the record up again.
#include "OnvifClient.h"

#include <string.h>

#include <QAbstractProxyModel>
#include <QCoreApplication>
#include <QDialog>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include "AddDevice.h"
#include "FieldText.h"
#include "ImageSetting.h"
#include "NetworkSetting.h"
#include "PlainText.h"
#include "plat_secret.h"
#include "TimeSetting.h"
#include "DeviceModel.h"
#include "DeviceWorkers.h"
#include "EventActions.h"
#include "DeviceTree.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "SettingsStore.h"
#include "onvif_answers.h"
#include "onvif_api.h"
#include "sys_log.h"
#include "onvif_probe.h"
#include "onvif_trans.h"
#include "ui_OnvifClient.h"
#include "text_buf.h"

#define DEVICE_SERVICE_PATH "/onvif/device_service"
#define INFO_FINISH_WAIT_MS 200         // a finished thread clears its mark right after posting

namespace {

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
        // Offline until its service answers: the information fetch decides.
        ONVIF_DEVICE_EX rec;
        rec.probe = *info;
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
            if (m_workers->isDeleting(known))
                continue;
            mergeProbed(known, q);
            // Discovery answers even when the device's web service hangs: a ProbeMatch or Hello
            // only asks an offline device again, and its answer decides.
            if (!known->online.load()) {
                known->infoForce = 1;
                getDevInfo(known);
            }
            repaintRow(known);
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
    if (rec && rec->is_p2p) {
        updateDeviceOnline(rec, 0);
    } else if (rec) {
        // The device says it leaves: newer than any answer before it, so a fetch that ends
        // later on an earlier answer does not bring the row back; a later answer does.
        onvif_note_leaving(rec);
        applyAnswers(rec);
    }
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
    setFieldText(rec.probe.xaddr.host, dlg.host);
    setFieldText(rec.username, dlg.user);
    setFieldText(rec.password, dlg.password);
    setField(rec.probe.xaddr.path, sizeof(rec.probe.xaddr.path), DEVICE_SERVICE_PATH);

    ONVIF_DEVICE_EX* known = g_pDevData ? g_pDevData->findExistingDevice(&rec) : nullptr;
    // Only the same host and port is a duplicate here (a typed device has no endpoint reference).
    if (g_pDevData && !known) {
        ONVIF_DEVICE_EX* added = g_pDevData->addDevice(&rec);
        if (added) {
            added->client = this;
            added->termination_time = m_config.renewInterval;
            getDevInfo(added);
            saveDeviceList();
        } else {
            appWarning(this, tr("Add camera"),
                       tr("%1 was not added: the device list is full (%2 devices). Delete a "
                          "device to make room.")
                           .arg(dlg.host)
                           .arg(DEVICE_POOL_SIZE));
        }
    } else if (known) {
        appInformation(this, tr("Add camera"),
                       tr("%1 port %2 is already in the device list: nothing was added.")
                           .arg(dlg.host)
                           .arg(rec.probe.xaddr.port));
    }
    plat_secret_wipe(rec.password, sizeof(rec.password));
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
    setFieldText(host, dlg.host);
    const uint32_t port = dlg.port > 0 ? (uint32_t)dlg.port : 0;
    // Two records at one address would both be saved, and the next start keeps only the first:
    // the record stays as it was, as Add leaves the list.
    if (g_pDevData->findOtherDeviceAt(host, port, dev)) {
        appInformation(this, tr("Modify device"),
                       tr("%1 port %2 is already in the device list: nothing was changed.")
                           .arg(dlg.host)
                           .arg(port));
        return;
    }
    bool hostChanged = false;
    // An information thread may be sending with these fields: they change under the lock.
    onvif_device_lock(dev);
    const uint32_t oldPort = dev->probe.xaddr.port;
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
    dev->probe.xaddr.port = port;
    memset(dev->username, 0, sizeof(dev->username));
    plat_secret_wipe(dev->password, sizeof(dev->password));
    setFieldText(dev->username, dlg.user);
    setFieldText(dev->password, dlg.password);
    setField(dev->probe.xaddr.path, sizeof(dev->probe.xaddr.path), DEVICE_SERVICE_PATH);
    if (strncmp(host, dev->probe.xaddr.host, sizeof(host)) != 0) {
        setField(dev->probe.xaddr.host, sizeof(dev->probe.xaddr.host), host);
        hostChanged = true;
    }
    // What the old address answered says nothing of the new one.
    if (hostChanged || dev->probe.xaddr.port != oldPort)
        onvif_reset_answers(dev);
    onvif_device_unlock(dev);

    if (hostChanged) {
        const int row = rowOfDevice(dev);
        if (row >= 0) {
            const QModelIndex idx = g_pDevData->model->index(row, DEVICE_COL_IP);
            emit g_pDevData->model->dataChanged(idx, idx);
        }
    }
    dev->infoForce = 1;
    dev->authFailed.store(0);
    getDevInfo(dev);
    saveDeviceList();
}

// Takes the device off the tree and the wall, then frees it once no information thread uses
// it; returns true when it was freed now.
static bool freeWhenIdle(DeviceWorkers* workers, ONVIF_DEVICE_EX* dev)
{
    if (!workers->idle(dev, [dev] { return eventWorkersIdle(dev) && !eventActionsInUse(dev); }))
        return false;
    workers->forgetDeleting(dev);
    // Its unit may take another device next: nothing queued for this one may land there.
    if (g_pMainWindow)
        g_pMainWindow->forgetEventRecords(g_pDevData->getDeviceIndex(dev));
    g_pDevData->removeDevice(dev);
    return true;
}

static void deleteDevices(OnvifClient* client, DeviceWorkers* workers, const QList<ONVIF_DEVICE_EX*>& devs)
{
    for (ONVIF_DEVICE_EX* dev : devs) {
        client->stopDeviceWidgets(dev);
        client->stopDeviceEvents(dev);
        eventActionsStop(dev);          // a preset hold ends now; its worker is waited for below
        const int row = rowOfDevice(dev);
        if (row >= 0)
            g_pDevData->model->removeRows(row, 1);
        workers->markDeleting(dev);
    }
    // Nothing is waited for here: a record a worker still uses is freed when that worker
    // reports, which a called-off information thread does at once.
    for (ONVIF_DEVICE_EX* dev : devs)
        freeWhenIdle(workers, dev);
}

void OnvifClient::slotDelDevice()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    if (dev->is_p2p) {
        log_print_lv(LOG_LV_INFO, "[P2P] a P2P device is marked offline, not deleted\r\n");
        dev->online.store(0);
        dev->p2pSeen = 0;
        dev->infoForce = 0;
        repaintRow(dev);
        return;
    }
    deleteDevices(this, m_workers, {dev});
    saveDeviceList();
    updateOperationalStatus();
}

void OnvifClient::devicesToClear(QList<ONVIF_DEVICE_EX*>* gone, QList<ONVIF_DEVICE_EX*>* kept)
{
    if (!g_pDevData)
        return;
    for (int row = g_pDevData->model->rowCount() - 1; row >= 0; row--) {
        ONVIF_DEVICE_EX* dev = g_pDevData->getDevice(row);
        if (!dev)
            continue;
        if (dev->is_p2p && g_pDevData->hasLivePeer(dev))
            kept->append(dev);
        else
            gone->append(dev);
    }
}

void OnvifClient::slotClearDevices()
{
    if (!g_pDevData)
        return;
    QList<ONVIF_DEVICE_EX*> gone, kept;
    devicesToClear(&gone, &kept);
    deleteDevices(this, m_workers, gone);
    // A camera whose site still serves it stays as its site says: a live one keeps its state
    // and its count now, not after the next synchronisation.
    g_pDevData->refreshP2PState(kept);
    for (ONVIF_DEVICE_EX* dev : kept)
        repaintRow(dev);
    saveDeviceList();
    updateOperationalStatus();
}

void OnvifClient::loadDeviceList()
{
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

// ---- the device workers ----

void OnvifClient::getDevInfo(ONVIF_DEVICE_EX* device)
{
    m_workers->fetch(device);
}

void OnvifClient::getAllDevicesInfo()
{
    if (!g_pDevData)
        return;
    for (int row = g_pDevData->model->rowCount() - 1; row >= 0; row--)
        getDevInfo(g_pDevData->getDevice(row));
}

int OnvifClient::getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    return m_workers->getMediaProfiles(device, snapshot);
}

int OnvifClient::getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    return m_workers->getMedia2Profiles(device, snapshot);
}

void OnvifClient::rewriteStreamUris(ONVIF_DEVICE_EX* device)
{
    m_workers->rewriteStreamUris(device);
}

void OnvifClient::startStatusThread()
{
    m_workers->startStatus(g_onvifClientOptions.statusPeriodSeconds);
}

void OnvifClient::stopStatusThread()
{
    m_workers->stopStatus();
}

bool OnvifClient::waitDevInfoThread(ONVIF_DEVICE_EX* device, int timeoutMs)
{
    return m_workers->waitInfo(device, timeoutMs);
}

void OnvifClient::slotUpdateCurrentProfile(void* p_dev, void* p_profile)
{
    ONVIF_DEVICE_EX* device = (ONVIF_DEVICE_EX*)p_dev;
    if (!registered(device))
        return;
    // The list may have been replaced since the signal left.
    deviceAdoptCurrentProfile(device, p_profile);
}

void OnvifClient::slotSnapshotTaken(void* p_dev, void* buf, int len)
{
    ONVIF_DEVICE_EX* device = (ONVIF_DEVICE_EX*)p_dev;
    if (!registered(device) || m_workers->isDeleting(device)) {
        onvif_free_buf(buf);
        return;
    }
    if (device->snapshotData)
        onvif_free_buf(device->snapshotData);
    device->snapshotData = (uint8_t*)buf;
    device->snapshotLen = len;
    device->iconDirty = 1;
    repaintRow(device);
}

void OnvifClient::slotDeviceStatus(void* p_dev, QByteArray host, int port)
{
    // What the record says now counts (applyAnswers), not what it said when the pass looked.
    ONVIF_DEVICE_EX* dev = (ONVIF_DEVICE_EX*)p_dev;
    if (!registered(dev) || m_workers->isDeleting(dev))
        return;
    // The unit may hold another device by now.
    if ((int)dev->probe.xaddr.port != port ||
        QByteArray(dev->probe.xaddr.host, (int)strnlen(dev->probe.xaddr.host, sizeof(dev->probe.xaddr.host))) != host)
        return;
    if (applyAnswers(dev) == ONVIF_ANSWER_HEARD) {
        dev->infoForce = 1;
        getDevInfo(dev);
    }
}

void OnvifClient::deviceWorkerDone()
{
    DeviceWorkers::markCleared();
}

bool OnvifClient::waitEventWorkers(ONVIF_DEVICE_EX* device, int timeoutMs, bool all)
{
    return DeviceWorkers::waitFor(
        [device, all] {
            if (all)
                return eventWorkersIdle(device);
            return device->eventPullThread.load() == 0 && device->eventResubThread.load() == 0;
        },
        timeoutMs);
}

void OnvifClient::deviceWorkerEnded(ONVIF_DEVICE_EX* device)
{
    if (m_workers->isDeleting(device)) {
        if (freeWhenIdle(m_workers, device))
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
    m_workers->finishHandled(device);
    const bool deleting = m_workers->isDeleting(device);
    if (!registered(device))
        return;
    waitDevInfoThread(device, INFO_FINISH_WAIT_MS);
    if (deleting) {
        if (freeWhenIdle(m_workers, device))
            updateOperationalStatus();
        return;
    }

    // Online when the device answered after its last call that went unanswered, whichever
    // thread made the calls (a refused login is an answer), never from a stream address an
    // earlier fetch left. Events were subscribed on the information thread, before this
    // result was posted.
    applyAnswers(device);
    device->infoFailures = ret ? 0 : device->infoFailures + 1;
    // Only a failed fetch, or one forced while this one ran, starts again: a device that
    // answered without a stream address would otherwise be fetched in a loop.
    if (!ret || device->infoForce)
        getDevInfo(device);
}

// ---- online state ----

int OnvifClient::applyAnswers(ONVIF_DEVICE_EX* device)
{
    // A P2P camera is online as its site says (the P2P synchronisation keeps that).
    if (!device || device->is_p2p)
        return ONVIF_ANSWER_NONE;
    // Under the device lock, as the status thread compares: of a call's end and this, one
    // sees the other.
    onvif_device_lock(device);
    const int answering = onvif_answering(device);
    const bool change = answering != ONVIF_ANSWER_NONE && device->online.load() != answering;
    if (change)
        device->online.store(answering);
    onvif_device_unlock(device);
    if (!change)
        return ONVIF_ANSWER_NONE;
    repaintRow(device);
    updateOperationalStatus();
    return answering;
}

void OnvifClient::updateDeviceOnline(ONVIF_DEVICE_EX* device, int online)
{
    if (!device)
        return;
    device->online.store(online);
    if (QThread::currentThread() == thread())
        repaintRow(device);
    else
        QMetaObject::invokeMethod(this, [device] { repaintRow(device); }, Qt::QueuedConnection);
}
