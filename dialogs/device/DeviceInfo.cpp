/*
 * Fills a read-only form with a device's address, identity and versions, and refreshes the device
 * record with what was read. load() copies the address out of the record under its lock and shows
 * it; for an online device it then starts one job. readDevice() runs on the worker and leaves its
 * findings in a shared DeviceInfoRead; the completion handler writes them to the record under the
 * lock and afterwards to the form. Identity must be read for the rest to be asked, while scopes,
 * capabilities and interfaces may each fail alone.
 */
#include "DeviceInfo.h"

#include <string.h>

#include <memory>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "P2PRegistryIface.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "sys_log.h"
#include "url_util.h"
#include "ui_DeviceInfo.h"

namespace {

// The ONVIF scope prefixes of the device's name and location.
const char kNameScope[] = "onvif://www.onvif.org/name/";
// Both prefixes end in the slash, so what follows a match is the bare value.
const char kLocationScope[] = "onvif://www.onvif.org/location/";

} // namespace

DeviceInfo::DeviceInfo(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::DeviceInfo;
    ui->setupUi(this);
    // The runner has to exist before load(), which starts its read on it.
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {});
    load();
    connect(ui->btnConfirm, &QPushButton::clicked, this, &QDialog::close);
}

DeviceInfo::~DeviceInfo()
{
    // Cancelled before the form goes, because the job's completion handler writes to these
    // widgets.
    m_jobs->cancel();
    delete ui;
}

bool DeviceInfo::isBusy() const
{
    return m_jobs->isBusy();
}

QString DeviceInfo::serviceUri(const char* host, const char* path, int port, bool https)
{
    const QString h = QString::fromUtf8(host);
    const QString p = QString::fromUtf8(path);
    // A P2P host uses neither scheme nor port. Only a missing slash is put in, so an empty path
    // gives the host followed by a slash.
    if (url_is_p2p(host))
        return p.startsWith(QLatin1Char('/')) ? h + p : h + QLatin1Char('/') + p;
    const QString scheme = https ? QStringLiteral("https://") : QStringLiteral("http://");
    const QString fmt = is_ipv6_address(host) ? QStringLiteral("%1[%2]:%3%4") : QStringLiteral("%1%2:%3%4");
    // One arg() call places all four texts in a single pass, so a percent sequence inside the host
    // or path is not taken for a placeholder.
    return fmt.arg(scheme, h, QString::number(port), p);
}

void DeviceInfo::scopeNameLocation(const tds_GetScopes_RES& scopes, QString* name, QString* location)
{
    // The reported count is capped at the array size, so a larger one cannot lead the loop past
    // the end.
    const uint32_t n = scopes.count < ONVIF_MAX_SCOPES ? scopes.count : ONVIF_MAX_SCOPES;
    for (uint32_t i = 0; i < n; i++) {
        const char* t = scopes.Scopes[i].ScopeItem;
        // The field may be full without a terminator, hence the bounded length. A match means len
        // covers the whole prefix, so the subtraction cannot go negative: the name prefix has 27
        // bytes, and a 31-byte scope leaves a 4-byte name.
        const size_t len = strnlen(t, sizeof(scopes.Scopes[i].ScopeItem));
        if (strncmp(t, kNameScope, sizeof(kNameScope) - 1) == 0)
            *name = QString::fromUtf8(t + sizeof(kNameScope) - 1, (int)(len - (sizeof(kNameScope) - 1)));
        else if (strncmp(t, kLocationScope, sizeof(kLocationScope) - 1) == 0)
            *location = QString::fromUtf8(t + sizeof(kLocationScope) - 1, (int)(len - (sizeof(kLocationScope) - 1)));
    }
}

QString DeviceInfo::highestVersion(const ONVIF_CAPABILITIES& caps)
{
    // Starting from the service's own version gives an answer even when the supported list is
    // empty.
    ONVIF_Version best = caps.device.Version;
    const uint32_t n = caps.device.SupportedVersions_count < ONVIF_MAX_VERSIONS ? caps.device.SupportedVersions_count
                                                                                : ONVIF_MAX_VERSIONS;
    for (uint32_t i = 0; i < n; i++) {
        const ONVIF_Version& v = caps.device.SupportedVersions[i];
        // Major and minor are compared as numbers, not as text: 2.10 beats 2.9, and 3.0 beats
        // both.
        if (v.Major > best.Major || (v.Major == best.Major && v.Minor > best.Minor))
            best = v;
    }
    return QStringLiteral("%1.%2").arg(best.Major).arg(best.Minor);
}

void DeviceInfo::interfaceTexts(const ONVIF_NetworkInterface* list, QString* ips, QString* macs)
{
    for (const ONVIF_NetworkInterface* i = list; i; i = i->next) {
        bool hasIp = false;
        QString ip;
        // IPv4 wins: an interface that reports both kinds contributes its first IPv4 address only.
        if (i->IPv4Flag) {
            hasIp = true;
            if (i->IPv4.count > 0)
                ip = fieldText(i->IPv4.address[0].Address);
        } else if (i->IPv6Flag) {
            hasIp = true;
            if (i->IPv6.count > 0)
                ip = fieldText(i->IPv6.address[0].Address);
        }
        if (hasIp) {
            if (!ips->isEmpty())
                ips->append(QLatin1Char(','));
            ips->append(ip);
        }
        // Hardware addresses are gathered independently of IP addresses. An interface may add to
        // one list and not the other, so equal positions in the two texts need not mean the same
        // interface.
        if (i->InfoFlag) {
            if (!macs->isEmpty())
                macs->append(QLatin1Char(','));
            macs->append(fieldText(i->Info.HwAddress));
        }
    }
}

namespace {

// What the job read; each part with its own outcome.
struct DeviceInfoRead
{
    // This outcome is also the job's; the other three only decide which parts are shown and which
    // are reported as unread.
    int infoOk = 0;
    QString infoWhy;
    tds_GetDeviceInformation_RES info = {};
    int scopesOk = 0;
    QString scopesWhy, name, location;
    int capsOk = 0;
    QString capsWhy;
    ONVIF_CAPABILITIES caps = {};
    int ifsOk = 0;
    QString ifsWhy, ips, macs;
};

// On the worker, with the job's copy of the device.
void readDevice(ONVIF_DEVICE* dev, DeviceInfoRead& r)
{
    r.infoOk = onvif_api_GetDeviceInformation(dev);
    if (!r.infoOk) {
        r.infoWhy = deviceJobErrText(dev);
        return;
    }
    // The API call returns just an outcome; the data is then taken from dev, so this must follow
    // the successful call. Capabilities work the same way below.
    r.info = deviceInformation(dev);
    auto scopes = std::make_unique<tds_GetScopes_RES>();
    r.scopesOk = onvif_tds_GetScopes(dev, nullptr, scopes.get());
    if (r.scopesOk)
        DeviceInfo::scopeNameLocation(*scopes, &r.name, &r.location);
    else
        r.scopesWhy = deviceJobErrText(dev);
    r.capsOk = onvif_api_GetCapabilities(dev);
    if (r.capsOk)
        r.caps = deviceCapabilities(dev);
    else
        r.capsWhy = deviceJobErrText(dev);
    tds_GetNetworkInterfaces_RES ifs = {};
    r.ifsOk = onvif_tds_GetNetworkInterfaces(dev, nullptr, &ifs);
    if (r.ifsOk)
        DeviceInfo::interfaceTexts(ifs.NetworkInterfaces, &r.ips, &r.macs);
    else
        r.ifsWhy = deviceJobErrText(dev);
    // Runs after a failed read too; the zeroed reply then offers a null list unless something was
    // filled in. The texts were already copied into strings, so nothing refers to the freed nodes.
    onvif_free_NetworkInterfaces(&ifs.NetworkInterfaces);
}

} // namespace

void DeviceInfo::load()
{
    ONVIF_DEVICE_EX* dev = m_device;
    onvif_device_lock(dev);
    // The address is copied whole so that the lock is not held while the form is filled.
    const ONVIF_XADDR xa = dev->probe.xaddr;
    onvif_device_unlock(dev);
    // One byte longer than the field and zeroed, so the text ends properly even when the field is
    // full.
    char host[sizeof(xa.host) + 1] = {};
    char path[sizeof(xa.path) + 1] = {};
    memcpy(host, xa.host, strnlen(xa.host, sizeof(xa.host)));
    memcpy(path, xa.path, strnlen(xa.path, sizeof(xa.path)));
    setWindowTitle(tr("Device Information") + QStringLiteral(" - ") + QString::fromUtf8(host));
    ui->editIp->setText(QString::fromUtf8(host));
    ui->editPort->setText(QString::number(xa.port));
    ui->editURI->setText(serviceUri(host, path, (int)xa.port, (xa.flags & ONVIF_XADDR_HTTPS) != 0));
    if (!dev->online.load()) {
        ui->labStatus->setText(tr("The device is offline: only its address is shown."));
        return;
    }

    // Shared by the worker function and the completion handler, so the results outlive load(),
    // which returns while the job is still running.
    auto r = std::make_shared<DeviceInfoRead>();
    if (m_jobs->start(
            tr("Reading the device information..."),
            [r](ONVIF_DEVICE* d) {
                readDevice(d, *r);
                return r->infoOk;
            },
            [this, r](const DeviceJobResult&) {
                // Leaves before the record is touched, so a failed read keeps the identity and
                // capabilities it already had.
                if (!r->infoOk) {
                    appSetPlainText(ui->labStatus, tr("Could not read the device information: %1").arg(r->infoWhy));
                    return;
                }
                // What the device said of itself is the record's too, as if read by the record.
                onvif_device_lock(m_device);
                m_device->devinfo = r->info;
                // Without this test a failed capabilities read would replace the record's with
                // zeros.
                if (r->capsOk)
                    m_device->caps = r->caps;
                const bool p2p = m_device->is_p2p != 0;
                const QString p2pName = fieldText(m_device->p2pName);
                // Copied while locked, because the announced-device lookup needs it after the lock
                // is released.
                const QByteArray epr(m_device->probe.EndpointReference,
                                     (int)strnlen(m_device->probe.EndpointReference, sizeof(m_device->probe.EndpointReference)));
                onvif_device_unlock(m_device);

                const tds_GetDeviceInformation_RES& info = r->info;
                ui->editManufacturer->setText(fieldText(info.Manufacturer));
                ui->editModel->setText(fieldText(info.Model));
                ui->editFirmware->setText(fieldText(info.FirmwareVersion));
                ui->editSerialNumber->setText(fieldText(info.SerialNumber));
                ui->editHardware->setText(fieldText(info.HardwareId));
                QString name = r->name;
                // The stand-in name marks a P2P device; a LAN camera without a name scope shows none.
                if (p2p) {
                    name = p2pName.isEmpty() ? QStringLiteral(DEVICE_INFO_P2P_NAME) : p2pName;
                    log_print_lv(LOG_LV_DEBUG, "[UI] P2P device shown as '%s'\r\n", name.toUtf8().constData());
                }
                ui->editName->setText(name);
                if (!r->location.isEmpty())
                    ui->editLocation->setText(r->location);
                if (r->capsOk)
                    ui->editOnvifVersion->setText(highestVersion(r->caps));
                QString ips = r->ips, macs = r->macs;
                // A P2P camera's site announced its addresses with the device list; they stand in
                // for what the camera did not say itself.
                P2PDeviceInfo announced;
                // The announcement is looked up only when an address is missing, and each gap is
                // filled separately: a camera that gave its IP but no hardware address keeps its
                // own IP.
                if (p2p && (ips.isEmpty() || macs.isEmpty()) && p2pAnnouncedDevice(epr.constData(), &announced)) {
                    if (ips.isEmpty())
                        ips = fieldText(announced.ip);
                    if (macs.isEmpty())
                        macs = fieldText(announced.mac);
                }
                ui->editIPAddress->setText(ips);
                ui->editMACAddress->setText(macs);
                // One line for each part that failed; when all were read the list is empty and so
                // is the status text.
                QStringList unread;
                if (!r->scopesOk)
                    unread << tr("Could not read the name and location: %1").arg(r->scopesWhy);
                if (!r->capsOk)
                    unread << tr("Could not read the ONVIF version: %1").arg(r->capsWhy);
                if (!r->ifsOk)
                    unread << tr("Could not read the addresses: %1").arg(r->ifsWhy);
                appSetPlainText(ui->labStatus, unread.join(QLatin1Char('\n')));
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}
