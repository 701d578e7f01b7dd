#include "DeviceInfo.h"

#include <stdio.h>
#include <string.h>

#include "DeviceData.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_tds_types.h"
#include "url_util.h"
#include "ui_DeviceInfo.h"

namespace {

// The ONVIF scope prefixes of the device's name and location.
const char kNameScope[] = "onvif://www.onvif.org/name/";
const char kLocationScope[] = "onvif://www.onvif.org/location/";

QString fixedText(const char* text, size_t size)
{
    return QString::fromUtf8(text, (int)strnlen(text, size));
}

} // namespace

DeviceInfo::DeviceInfo(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::DeviceInfo;
    ui->setupUi(this);
    load();
    connect(ui->btnConfirm, &QPushButton::clicked, this, &QDialog::close);
}

DeviceInfo::~DeviceInfo()
{
    delete ui;
}

QString DeviceInfo::serviceUri(const char* host, const char* path, int port, bool https)
{
    const QString h = QString::fromUtf8(host);
    const QString p = QString::fromUtf8(path);
    if (url_is_p2p(host))
        return p.startsWith(QLatin1Char('/')) ? h + p : h + QLatin1Char('/') + p;
    const QString scheme = https ? QStringLiteral("https://") : QStringLiteral("http://");
    const QString fmt = is_ipv6_address(host) ? QStringLiteral("%1[%2]:%3%4") : QStringLiteral("%1%2:%3%4");
    return fmt.arg(scheme, h, QString::number(port), p);
}

void DeviceInfo::scopeNameLocation(const tds_GetScopes_RES& scopes, QString* name, QString* location)
{
    const uint32_t n = scopes.count < ONVIF_MAX_SCOPES ? scopes.count : ONVIF_MAX_SCOPES;
    for (uint32_t i = 0; i < n; i++) {
        const char* t = scopes.Scopes[i].ScopeItem;
        const size_t len = strnlen(t, sizeof(scopes.Scopes[i].ScopeItem));
        if (strncmp(t, kNameScope, sizeof(kNameScope) - 1) == 0)
            *name = QString::fromUtf8(t + sizeof(kNameScope) - 1, (int)(len - (sizeof(kNameScope) - 1)));
        else if (strncmp(t, kLocationScope, sizeof(kLocationScope) - 1) == 0)
            *location = QString::fromUtf8(t + sizeof(kLocationScope) - 1, (int)(len - (sizeof(kLocationScope) - 1)));
    }
}

QString DeviceInfo::highestVersion(const ONVIF_CAPABILITIES& caps)
{
    ONVIF_Version best = caps.device.Version;
    const uint32_t n = caps.device.SupportedVersions_count < ONVIF_MAX_VERSIONS ? caps.device.SupportedVersions_count
                                                                                : ONVIF_MAX_VERSIONS;
    for (uint32_t i = 0; i < n; i++) {
        const ONVIF_Version& v = caps.device.SupportedVersions[i];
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
        if (i->IPv4Flag) {
            hasIp = true;
            if (i->IPv4.count > 0)
                ip = fixedText(i->IPv4.address[0].Address, sizeof(i->IPv4.address[0].Address));
        } else if (i->IPv6Flag) {
            hasIp = true;
            if (i->IPv6.count > 0)
                ip = fixedText(i->IPv6.address[0].Address, sizeof(i->IPv6.address[0].Address));
        }
        if (hasIp) {
            if (!ips->isEmpty())
                ips->append(QLatin1Char(','));
            ips->append(ip);
        }
        if (i->InfoFlag) {
            if (!macs->isEmpty())
                macs->append(QLatin1Char(','));
            macs->append(fixedText(i->Info.HwAddress, sizeof(i->Info.HwAddress)));
        }
    }
}

void DeviceInfo::load()
{
    ONVIF_DEVICE_EX* dev = m_device;
    const ONVIF_XADDR& xa = dev->probe.xaddr;
    char host[sizeof(xa.host) + 1] = {};
    char path[sizeof(xa.path) + 1] = {};
    memcpy(host, xa.host, strnlen(xa.host, sizeof(xa.host)));
    memcpy(path, xa.path, strnlen(xa.path, sizeof(xa.path)));
    setWindowTitle(tr("Device Information") + QStringLiteral(" - ") + QString::fromUtf8(host));
    ui->editIp->setText(QString::fromUtf8(host));
    ui->editPort->setText(QString::number(xa.port));
    ui->editURI->setText(serviceUri(host, path, (int)xa.port, (xa.flags & ONVIF_XADDR_HTTPS) != 0));
    if (!dev->online)
        return;

    if (!onvif_api_GetDeviceInformation(dev))
        return;
    const tds_GetDeviceInformation_RES& info = dev->devinfo;
    ui->editManufacturer->setText(fixedText(info.Manufacturer, sizeof(info.Manufacturer)));
    ui->editModel->setText(fixedText(info.Model, sizeof(info.Model)));
    ui->editFirmware->setText(fixedText(info.FirmwareVersion, sizeof(info.FirmwareVersion)));
    ui->editSerialNumber->setText(fixedText(info.SerialNumber, sizeof(info.SerialNumber)));
    ui->editHardware->setText(fixedText(info.HardwareId, sizeof(info.HardwareId)));

    QString name, location;
    tds_GetScopes_RES* scopes = new tds_GetScopes_RES();
    if (onvif_tds_GetScopes(dev, nullptr, scopes))
        scopeNameLocation(*scopes, &name, &location);
    delete scopes;
    // The stand-in name marks a P2P device; a LAN camera without a name scope shows none.
    if (dev->is_p2p) {
        const QString p2pName = fixedText(dev->p2pName, sizeof(dev->p2pName));
        name = p2pName.isEmpty() ? QStringLiteral(DEVICE_INFO_P2P_NAME) : p2pName;
        printf("[UI] ex=%p is_p2p=%d display_name='%s'\n", (void*)dev, dev->is_p2p, p2pName.toUtf8().constData());
        fflush(stdout);
    }
    ui->editName->setText(name);
    if (!location.isEmpty())
        ui->editLocation->setText(location);

    if (onvif_api_GetCapabilities(dev))
        ui->editOnvifVersion->setText(highestVersion(dev->caps));

    tds_GetNetworkInterfaces_RES ifs = {};
    if (onvif_tds_GetNetworkInterfaces(dev, nullptr, &ifs)) {
        QString ips, macs;
        interfaceTexts(ifs.NetworkInterfaces, &ips, &macs);
        ui->editIPAddress->setText(ips);
        ui->editMACAddress->setText(macs);
    }
    onvif_free_NetworkInterfaces(&ifs.NetworkInterfaces);
}
