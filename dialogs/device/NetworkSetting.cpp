#include "NetworkSetting.h"

#include <limits.h>
#include <string.h>

#include <QMessageBox>
#include <QPointer>
#include <QtGlobal>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "DeviceData.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_probe.h"
#include "onvif_req_types.h"
#include "ui_NetworkSetting.h"

#define NET_HOST_TITLE_MAX 128          // characters of the host in the title
#define NET_MASK_TEXT_LEN 64
#define NET_IPV4_BITS 32
#define NET_IPV6_BITS 128

namespace {

QString fixedText(const char* text, size_t size)
{
    return QString::fromUtf8(text, (int)strnlen(text, size));
}

template <size_t N> void setText(char (&dst)[N], const QString& text)
{
    memset(dst, 0, N);
    const QByteArray utf8 = text.toUtf8();
    memcpy(dst, utf8.constData(), (size_t)qMin(utf8.size(), (int)N - 1));
}

template <size_t N> QString text(const char (&src)[N])
{
    return fixedText(src, N);
}

// A decimal in 32 bits, else 0.
int toInt32(const QString& s)
{
    bool ok = false;
    const qlonglong v = s.trimmed().toLongLong(&ok);
    return (ok && v >= INT_MIN && v <= INT_MAX) ? (int)v : 0;
}

// A netmask whose one bits are not all leading cannot be written as a prefix length.
bool contiguousMask(const QString& mask, int family)
{
    uint8_t a[16] = {};
    const QByteArray t = mask.toLatin1();
    if (inet_pton(family, t.constData(), a) != 1)
        return false;
    const int bytes = family == AF_INET ? 4 : 16;
    bool zero = false;
    for (int i = 0; i < bytes; i++)
        for (int b = 7; b >= 0; b--) {
            const bool one = (a[i] >> b) & 1;
            if (one && zero)
                return false;
            zero = zero || !one;
        }
    return true;
}

QString maskOf(int family, int prefix)
{
    char buf[NET_MASK_TEXT_LEN] = "";
    get_mask_by_prefix_len(family, prefix, buf, sizeof(buf));
    return QString::fromLatin1(buf);
}

bool dhcpShown(const ONVIF_NetworkInterface* n)
{
    if (n->IPv4.Enabled && n->IPv4.DHCP)
        return true;
    return n->IPv6.Enabled && n->IPv6.DHCP != ONVIF_IPv6DHCPConfiguration_Off;
}

} // namespace

NetworkSetting::NetworkSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::NetworkSetting;
    ui->setupUi(this);
    initUI();
    initConnections();
}

NetworkSetting::~NetworkSetting()
{
    // First, so no Hello can reach a dialog on its way out: disarming takes the discovery
    // thread's mutex, which a running callback holds.
    if (m_watchArmed)
        onvif_set_probe_watch(m_device->probe.EndpointReference, ONVIF_PROBE_KIND_HELLO, nullptr, nullptr);
    onvif_free_NetworkInterfaces(&m_interfaces);
    delete ui;
}

QString NetworkSetting::deviceHost() const
{
    return fixedText(m_device->probe.xaddr.host, NET_HOST_TITLE_MAX);
}

void NetworkSetting::initUI()
{
    setWindowTitle(tr("Network settings - ") + deviceHost());
    ui->cmbDynamicDNSType->addItem(QStringLiteral("NoUpdate"), 0);
    ui->cmbDynamicDNSType->addItem(QStringLiteral("ClientUpdates"), 1);
    ui->cmbDynamicDNSType->addItem(QStringLiteral("ServerUpdates"), 2);
    for (QComboBox* c : {ui->cmbHttpPort, ui->cmbHttpsPort, ui->cmbRtspPort}) {
        c->addItem(QStringLiteral("Enable"));
        c->addItem(QStringLiteral("Disable"));
    }
    ui->cmbDiscoveryMode->addItem(QStringLiteral("Discoverable"), 0);
    ui->cmbDiscoveryMode->addItem(QStringLiteral("Non-discoverable"), 1);

    getNetworkInterfaces();
    getDefaultGateway();
    getHostname();
    getDNS();
    getNTP();
    getDynamicDNS();
    getNetworkProtocols();
    getZeroConfiguration();
    getDiscoveryMode();
}

void NetworkSetting::initConnections()
{
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &NetworkSetting::slotConfirm);
    auto idx = qOverload<int>(&QComboBox::currentIndexChanged);
    connect(ui->cmbInterfaceName, idx, this, &NetworkSetting::slotInterfaceChanged);
    connect(ui->cmbIPv4Address, idx, this, &NetworkSetting::slotIPv4AddressChanged);
    connect(ui->cmbIPv6Address, idx, this, &NetworkSetting::slotIPv6AddressChanged);
    connect(ui->chkIPDHCP, &QCheckBox::stateChanged, this, &NetworkSetting::slotIPDHCPChanged);
    connect(ui->chkHostnameDHCP, &QCheckBox::stateChanged, this, &NetworkSetting::slotHostnameDHCPChanged);
    connect(ui->chkDNSDHCP, &QCheckBox::stateChanged, this, &NetworkSetting::slotDNSDHCPChanged);
    connect(ui->chkNTPDHCP, &QCheckBox::stateChanged, this, &NetworkSetting::slotNTPDHCPChanged);
    connect(ui->cmbHttpPort, idx, this, &NetworkSetting::slotHttpPortChanged);
    connect(ui->cmbHttpsPort, idx, this, &NetworkSetting::slotHttpsPortChanged);
    connect(ui->cmbRtspPort, idx, this, &NetworkSetting::slotRtspPortChanged);
}

bool NetworkSetting::tips(const QString& text, QWidget* focus)
{
    QMessageBox::information(this, tr("Tips"), text, QMessageBox::Ok);
    if (focus)
        focus->setFocus();
    return false;
}

void NetworkSetting::warn(const QString& what)
{
    QMessageBox::information(this, tr("Warning"),
                             what.arg(QString::fromUtf8(onvif_GetErrString(m_device))), QMessageBox::Ok);
}

bool NetworkSetting::askCutOff()
{
    return QMessageBox::question(this, tr("Network settings"),
                                 tr("This change can cut this client off from the device. Apply it?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// The client reaches the device at its record's address: a new one the device accepted
// replaces it there, under the lock the status and information threads read it with.
void NetworkSetting::followDeviceHost(const QString& host)
{
    onvif_device_lock(m_device);
    setText(m_device->probe.xaddr.host, host);
    onvif_device_unlock(m_device);
}

// ---- confirm ----

void NetworkSetting::slotConfirm()
{
    const int tab = ui->tabWidget->currentIndex();
    if (!ui->tabWidget->isTabEnabled(tab))
        return;
    switch (tab) {
    case NET_TAB_IP: {
        const int reboot = setNetworkInterfaces();
        setDefaultGateway();
        if (reboot && !onvif_tds_SystemReboot(m_device, nullptr, nullptr))
            warn(tr("Reboot failed! reason : %1"));
        if (m_device->probe.EndpointReference[0]) {
            onvif_set_probe_watch(m_device->probe.EndpointReference, ONVIF_PROBE_KIND_HELLO, probeWatchCallback, this);
            m_watchArmed = true;
        }
        break;
    }
    case NET_TAB_HOSTNAME: setHostname(); getHostname(); break;
    case NET_TAB_DNS: setDNS(); getDNS(); break;
    case NET_TAB_NTP: setNTP(); getNTP(); break;
    case NET_TAB_DYNDNS: setDynamicDNS(); getDynamicDNS(); break;
    case NET_TAB_PROTOCOLS: setNetworkProtocols(); getNetworkProtocols(); break;
    case NET_TAB_ZEROCONF: setZeroConfiguration(); getZeroConfiguration(); break;
    case NET_TAB_DISCOVERY: setDiscoveryMode(); getDiscoveryMode(); break;
    default: break;
    }
}

void NetworkSetting::probeWatchCallback(ONVIF_PROBE_INFO*, int, void* context)
{
    auto* self = static_cast<NetworkSetting*>(context);
    // Posted, never waited for: the GUI thread may be in the destructor, waiting for the
    // mutex this callback runs under. A post to a deleted dialog is dropped with it.
    QMetaObject::invokeMethod(self, [self] { self->reloadInterfaces(); }, Qt::QueuedConnection);
}

void NetworkSetting::reloadInterfaces()
{
    getNetworkInterfaces();
    getDefaultGateway();
}

// ---- interfaces ----

void NetworkSetting::getNetworkInterfaces()
{
    tds_GetNetworkInterfaces_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetNetworkInterfaces(m_device, nullptr, &res))
        return;
    const QSignalBlocker block(ui->cmbInterfaceName);
    ui->cmbInterfaceName->clear();
    int unnamed = 0;
    for (ONVIF_NetworkInterface* n = res.NetworkInterfaces; n; n = n->next) {
        QString name = n->InfoFlag ? text(n->Info.Name) : QString();
        if (name.isEmpty())
            name = QStringLiteral("em%1").arg(++unnamed);
        ui->cmbInterfaceName->addItem(name, text(n->token));
    }
    onvif_free_NetworkInterfaces(&m_interfaces);
    m_interfaces = res.NetworkInterfaces;
    slotInterfaceChanged(0);
    slotIPv4AddressChanged(ui->cmbIPv4Address->currentIndex());
    slotIPv6AddressChanged(ui->cmbIPv6Address->currentIndex());
    slotIPDHCPChanged(ui->chkIPDHCP->checkState());
}

void NetworkSetting::slotInterfaceChanged(int index)
{
    const QByteArray token = ui->cmbInterfaceName->itemData(index).toString().toUtf8();
    ONVIF_NetworkInterface* n = onvif_find_NetworkInterface(m_interfaces, token.constData());
    if (!n)
        return;
    ui->chkIPEnable->setChecked(n->Enabled != 0);
    ui->chkIPDHCP->setChecked(dhcpShown(n));
    ui->editIPv4Mask->clear();
    ui->editIPv6Mask->clear();
    const QSignalBlocker b4(ui->cmbIPv4Address), b6(ui->cmbIPv6Address);
    ui->cmbIPv4Address->clear();
    ui->cmbIPv6Address->clear();
    if (n->IPv4Flag)
        for (uint32_t i = 0; i < n->IPv4.count && i < ONVIF_MAX_IF_ADDRS; i++)
            ui->cmbIPv4Address->addItem(text(n->IPv4.address[i].Address), (int)n->IPv4.address[i].PrefixLength);
    if (n->IPv6Flag)
        for (uint32_t i = 0; i < n->IPv6.count && i < ONVIF_MAX_IF_ADDRS; i++)
            ui->cmbIPv6Address->addItem(text(n->IPv6.address[i].Address), (int)n->IPv6.address[i].PrefixLength);
    slotIPv4AddressChanged(ui->cmbIPv4Address->currentIndex());
    slotIPv6AddressChanged(ui->cmbIPv6Address->currentIndex());
}

void NetworkSetting::slotIPv4AddressChanged(int index)
{
    ui->editIPv4Mask->setText(index < 0 ? QString() : maskOf(AF_INET, ui->cmbIPv4Address->itemData(index).toInt()));
}

void NetworkSetting::slotIPv6AddressChanged(int index)
{
    ui->editIPv6Mask->setText(index < 0 ? QString() : maskOf(AF_INET6, ui->cmbIPv6Address->itemData(index).toInt()));
}

void NetworkSetting::slotIPDHCPChanged(int state)
{
    if (state != Qt::Unchecked && state != Qt::Checked)
        return;
    for (QWidget* w : {static_cast<QWidget*>(ui->editIPv4Mask), static_cast<QWidget*>(ui->editIPv6Mask),
                       static_cast<QWidget*>(ui->editIPv4Gateway), static_cast<QWidget*>(ui->editIPv6Gateway)})
        w->setEnabled(state == Qt::Unchecked);
}

void NetworkSetting::getDefaultGateway()
{
    tds_GetNetworkDefaultGateway_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetNetworkDefaultGateway(m_device, nullptr, &res))
        return;
    ui->editIPv4Gateway->setText(text(res.NetworkGateway.IPv4Address[0]));
    ui->editIPv6Gateway->setText(text(res.NetworkGateway.IPv6Address[0]));
    m_gateway = res;
}

namespace {

// One family's edit of the selected interface: which entry the text goes to, and whether
// anything differs from what the device reported.
template <class Addr>
bool applyAddress(Addr* addrs, uint32_t* count, int selected, const QString& typed, int prefix, bool* changed)
{
    if (typed.isEmpty())
        return true;
    int at = selected;
    if (at < 0 || at >= (int)*count) {
        // Typed with no entry selected: the next free entry, none when all four are taken.
        if (*count >= ONVIF_MAX_IF_ADDRS)
            return false;
        at = (int)*count;
        (*count)++;
        *changed = true;
    }
    if (text(addrs[at].Address) != typed || addrs[at].PrefixLength != prefix)
        *changed = true;
    setText(addrs[at].Address, typed);
    addrs[at].PrefixLength = prefix;
    return true;
}

} // namespace

int NetworkSetting::setNetworkInterfaces()
{
    const QString v4 = ui->cmbIPv4Address->currentText().trimmed();
    const QString mask4 = ui->editIPv4Mask->text().trimmed();
    const QString v6 = ui->cmbIPv6Address->currentText().trimmed();
    const QString mask6 = ui->editIPv6Mask->text().trimmed();
    const bool dhcp = ui->chkIPDHCP->isChecked();
    const bool enable = ui->chkIPEnable->isChecked();

    if (!dhcp) {
        if (v4.isEmpty() && v6.isEmpty())
            return 0;
        if (!v4.isEmpty() && !is_ip_address(v4.toLatin1().constData()))
            return tips(tr("Invalid IPv4 Address."), ui->cmbIPv4Address), 0;
        if (!mask4.isEmpty() && (!is_ip_address(mask4.toLatin1().constData()) || !contiguousMask(mask4, AF_INET)))
            return tips(tr("Invalid IPv4 Subnet mask."), ui->editIPv4Mask), 0;
        if (!v6.isEmpty() && !is_ipv6_address(v6.toLatin1().constData()))
            return tips(tr("Invalid IPv6 Address."), ui->cmbIPv6Address), 0;
        if (!mask6.isEmpty() && (!is_ipv6_address(mask6.toLatin1().constData()) || !contiguousMask(mask6, AF_INET6)))
            return tips(tr("Invalid IPv6 Subnet mask."), ui->editIPv6Mask), 0;
    }

    const QByteArray token = ui->cmbInterfaceName->currentData().toString().toUtf8();
    const ONVIF_NetworkInterface* kept = onvif_find_NetworkInterface(m_interfaces, token.constData());
    if (!kept)
        return 0;

    tds_SetNetworkInterfaces_REQ req;
    memset(&req, 0, sizeof(req));
    setText(req.InterfaceToken, text(kept->token));
    req.MTUFlag = kept->InfoFlag && kept->Info.MTUFlag;
    req.IPv4Flag = kept->IPv4Flag;
    req.IPv6Flag = kept->IPv6Flag;
    // Wi-Fi settings come back without their keys: sent again they could wipe them.
    req.ExtensionFlag = 0;
    ONVIF_NetworkInterfaceSetConfiguration& n = req.NetworkInterface;
    n.Enabled = kept->Enabled;
    n.Info = kept->Info;
    n.IPv4 = kept->IPv4;
    n.IPv6 = kept->IPv6;

    // Only what the operator changed goes out: the DHCP and Enable boxes when they differ
    // from what was shown, each address and mask when it differs from the device's.
    bool changed = false;
    const bool keptDhcp = dhcpShown(kept);
    if (dhcp != keptDhcp) {
        changed = true;
        n.IPv4.DHCP = dhcp;
        n.IPv6.DHCP = dhcp ? ONVIF_IPv6DHCPConfiguration_Auto : ONVIF_IPv6DHCPConfiguration_Off;
    }
    if (enable != (kept->Enabled != 0)) {
        changed = true;
        n.IPv4.Enabled = enable;
        n.IPv6.Enabled = enable;
    }
    bool addressMoved = false;
    if (!dhcp) {
        const int prefix4 = mask4.isEmpty() ? 0 : get_prefix_len_by_mask(mask4.toLatin1().constData());
        const int prefix6 = mask6.isEmpty() ? 0 : get_prefix_len_by_mask(mask6.toLatin1().constData());
        const int i4 = ui->cmbIPv4Address->currentIndex();
        const int i6 = ui->cmbIPv6Address->currentIndex();
        if (!v4.isEmpty()) {
            req.IPv4Flag = 1;
            n.IPv4.Enabled = enable;
        }
        if (!v6.isEmpty()) {
            req.IPv6Flag = 1;
            n.IPv6.Enabled = enable;
        }
        if (!applyAddress(n.IPv4.address, &n.IPv4.count, i4, v4, prefix4, &changed))
            return tips(tr("The interface has four IPv4 addresses already."), ui->cmbIPv4Address), 0;
        if (!applyAddress(n.IPv6.address, &n.IPv6.count, i6, v6, prefix6, &changed))
            return tips(tr("The interface has four IPv6 addresses already."), ui->cmbIPv6Address), 0;
        // The address this client talks to, replaced by another.
        const QString host = deviceHost();
        if (i4 >= 0 && i4 < (int)kept->IPv4.count && text(kept->IPv4.address[i4].Address) == host && v4 != host)
            addressMoved = true;
        if (i6 >= 0 && i6 < (int)kept->IPv6.count && text(kept->IPv6.address[i6].Address) == host && v6 != host)
            addressMoved = true;
    }
    if (!changed)
        return 0;

    const bool cutOff = addressMoved || (!enable && kept->Enabled) || (dhcp && !keptDhcp);
    if (cutOff && !askCutOff())
        return 0;

    tds_SetNetworkInterfaces_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_SetNetworkInterfaces(m_device, &req, &res)) {
        warn(tr("Network settings failed! reason : %1"));
        return 0;
    }
    if (addressMoved) {
        const int i4 = ui->cmbIPv4Address->currentIndex();
        followDeviceHost(i4 >= 0 && i4 < (int)kept->IPv4.count && text(kept->IPv4.address[i4].Address) == deviceHost()
                             ? v4
                             : v6);
    }
    return res.RebootNeeded;
}

void NetworkSetting::setDefaultGateway()
{
    if (ui->chkIPDHCP->isChecked())
        return;
    const QString v4 = ui->editIPv4Gateway->text().trimmed();
    const QString v6 = ui->editIPv6Gateway->text().trimmed();
    if (!v4.isEmpty() && !is_ip_address(v4.toLatin1().constData())) {
        tips(tr("Invalid gateway."), ui->editIPv4Gateway);
        return;
    }
    if (!v6.isEmpty() && !is_ipv6_address(v6.toLatin1().constData())) {
        tips(tr("Invalid gateway."), ui->editIPv6Gateway);
        return;
    }
    if (v4 == text(m_gateway.NetworkGateway.IPv4Address[0]) && v6 == text(m_gateway.NetworkGateway.IPv6Address[0]))
        return;
    tds_SetNetworkDefaultGateway_REQ req;
    memset(&req, 0, sizeof(req));
    static_assert(sizeof(req) == sizeof(m_gateway.NetworkGateway), "same layout");
    memcpy(&req, &m_gateway.NetworkGateway, sizeof(req));
    setText(req.IPv4Address[0], v4);
    setText(req.IPv6Address[0], v6);
    if (!onvif_tds_SetNetworkDefaultGateway(m_device, &req, nullptr))
        warn(tr("Default gateway settings failed! reason : %1"));
}

// ---- host name, DNS, NTP, dynamic DNS ----

static void enableWidgets(int state, std::initializer_list<QWidget*> widgets)
{
    if (state != Qt::Unchecked && state != Qt::Checked)
        return;
    for (QWidget* w : widgets)
        w->setEnabled(state == Qt::Unchecked);
}

void NetworkSetting::slotHostnameDHCPChanged(int state)
{
    enableWidgets(state, {ui->editHostname});
}

void NetworkSetting::slotDNSDHCPChanged(int state)
{
    enableWidgets(state, {ui->editSearchDomain1, ui->editSearchDomain2, ui->editDNSServer1, ui->editDNSServer2});
}

void NetworkSetting::slotNTPDHCPChanged(int state)
{
    enableWidgets(state, {ui->editNTPServer1, ui->editNTPServer2});
}

void NetworkSetting::getHostname()
{
    tds_GetHostname_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetHostname(m_device, nullptr, &res))
        return;
    ui->chkHostnameDHCP->setChecked(res.FromDHCP != 0);
    ui->editHostname->setText(text(res.Name));
    m_hostname = res;
    slotHostnameDHCPChanged(ui->chkHostnameDHCP->checkState());
}

void NetworkSetting::setHostname()
{
    const QString name = ui->editHostname->text();
    if (ui->chkHostnameDHCP->isChecked()) {
        if (m_hostname.FromDHCP)
            return;
        // An empty SetHostname is no way to ask for the DHCP name; this operation is.
        tds_SetHostnameFromDHCP_REQ req = {1};
        tds_SetHostnameFromDHCP_RES res = {};
        if (!onvif_tds_SetHostnameFromDHCP(m_device, &req, &res))
            warn(tr("Hostname settings failed! reason : %1"));
        return;
    }
    if (!m_hostname.FromDHCP && name == text(m_hostname.Name))
        return;
    tds_SetHostname_REQ req;
    memset(&req, 0, sizeof(req));
    setText(req.Name, name);
    if (!onvif_tds_SetHostname(m_device, &req, nullptr))
        warn(tr("Hostname settings failed! reason : %1"));
}

void NetworkSetting::getDNS()
{
    tds_GetDNS_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetDNS(m_device, nullptr, &res))
        return;
    ui->chkDNSDHCP->setChecked(res.FromDHCP != 0);
    ui->editSearchDomain1->setText(text(res.SearchDomain[0]));
    ui->editSearchDomain2->setText(text(res.SearchDomain[1]));
    ui->editDNSServer1->setText(text(res.DNS[0]));
    ui->editDNSServer2->setText(text(res.DNS[1]));
    m_dns = res;
    slotDNSDHCPChanged(ui->chkDNSDHCP->checkState());
}

void NetworkSetting::setDNS()
{
    const QString d1 = ui->editSearchDomain1->text(), d2 = ui->editSearchDomain2->text();
    const QString s1 = ui->editDNSServer1->text().trimmed(), s2 = ui->editDNSServer2->text().trimmed();
    const bool dhcp = ui->chkDNSDHCP->isChecked();
    if (!dhcp) {
        if (!is_ip_or_ipv6_address(s1.toLatin1().constData())) {
            tips(tr("Invalid DNS Address."), ui->editDNSServer1);
            return;
        }
        if (!s2.isEmpty() && !is_ip_or_ipv6_address(s2.toLatin1().constData())) {
            tips(tr("Invalid DNS Address."), ui->editDNSServer2);
            return;
        }
        if (!m_dns.FromDHCP && d1 == text(m_dns.SearchDomain[0]) && d2 == text(m_dns.SearchDomain[1]) &&
            s1 == text(m_dns.DNS[0]) && s2 == text(m_dns.DNS[1]))
            return;
    } else if (m_dns.FromDHCP) {
        return;
    }
    tds_SetDNS_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(req.SearchDomain, m_dns.SearchDomain, sizeof(req.SearchDomain));
    memcpy(req.DNSManual, m_dns.DNS, sizeof(req.DNSManual));
    req.FromDHCP = dhcp;
    req.SearchDomainFlag = !d1.isEmpty() || !d2.isEmpty();
    setText(req.SearchDomain[0], d1);
    setText(req.SearchDomain[1], d2);
    setText(req.DNSManual[0], s1);
    setText(req.DNSManual[1], s2);
    if (!onvif_tds_SetDNS(m_device, &req, nullptr))
        warn(tr("DNS settings failed! reason : %1"));
}

void NetworkSetting::getNTP()
{
    tds_GetNTP_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetNTP(m_device, nullptr, &res))
        return;
    ui->chkNTPDHCP->setChecked(res.FromDHCP != 0);
    ui->editNTPServer1->setText(text(res.NTP[0]));
    ui->editNTPServer2->setText(text(res.NTP[1]));
    m_ntp = res;
    slotNTPDHCPChanged(ui->chkNTPDHCP->checkState());
}

void NetworkSetting::setNTP()
{
    const QString n1 = ui->editNTPServer1->text().trimmed(), n2 = ui->editNTPServer2->text().trimmed();
    const bool dhcp = ui->chkNTPDHCP->isChecked();
    if (!dhcp) {
        if (n1.isEmpty()) {
            tips(tr("Invalid NTP server address."), ui->editNTPServer1);
            return;
        }
        if (!m_ntp.FromDHCP && n1 == text(m_ntp.NTP[0]) && n2 == text(m_ntp.NTP[1]))
            return;
    } else if (m_ntp.FromDHCP) {
        return;
    }
    tds_SetNTP_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(req.NTPManual, m_ntp.NTP, sizeof(req.NTPManual));
    req.FromDHCP = dhcp;
    setText(req.NTPManual[0], n1);
    setText(req.NTPManual[1], n2);
    if (!onvif_tds_SetNTP(m_device, &req, nullptr))
        warn(tr("NTP settings failed! reason : %1"));
}

void NetworkSetting::getDynamicDNS()
{
    if (!m_device->caps.device.DynDNS) {
        ui->tabWidget->setTabEnabled(NET_TAB_DYNDNS, false);
        return;
    }
    tds_GetDynamicDNS_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetDynamicDNS(m_device, nullptr, &res))
        return;
    if (res.Type >= 0 && res.Type <= 2)
        ui->cmbDynamicDNSType->setCurrentIndex(res.Type);
    if (res.NameFlag)
        ui->editDynamicDNSName->setText(text(res.Name));
    if (res.TTLFlag)
        ui->editDynamicDNSTTL->setText(QString::number(res.TTL));
    m_dynDns = res;
}

void NetworkSetting::setDynamicDNS()
{
    const int type = ui->cmbDynamicDNSType->currentData().toInt();
    const int ttl = toInt32(ui->editDynamicDNSTTL->text());
    const QString name = ui->editDynamicDNSName->text();
    if (type == (int)m_dynDns.Type && name == text(m_dynDns.Name) && ttl == m_dynDns.TTL)
        return;
    tds_SetDynamicDNS_REQ req;
    memset(&req, 0, sizeof(req));
    req.Type = (ONVIF_DynamicDNSType)type;
    if (ttl > 0) {
        req.TTL = ttl;
        req.TTLFlag = 1;
    }
    if (!name.isEmpty()) {
        setText(req.Name, name);
        req.NameFlag = 1;
    }
    if (!onvif_tds_SetDynamicDNS(m_device, &req, nullptr))
        warn(tr("Dynamic DNS settings failed! reason : %1"));
}

// ---- protocols, zero configuration, discovery ----

void NetworkSetting::slotHttpPortChanged(int index)
{
    ui->editHttpPort->setEnabled(index == 0);
}

void NetworkSetting::slotHttpsPortChanged(int index)
{
    ui->editHttpsPort->setEnabled(index == 0);
}

void NetworkSetting::slotRtspPortChanged(int index)
{
    ui->editRtspPort->setEnabled(index == 0);
}

void NetworkSetting::getNetworkProtocols()
{
    tds_GetNetworkProtocols_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetNetworkProtocols(m_device, nullptr, &res))
        return;
    const ONVIF_NetworkProtocols& p = res.NetworkProtocols;
    const struct
    {
        QComboBox* choice;
        QLineEdit* port;
        bool enabled;
        int first;
    } rows[] = {
        {ui->cmbHttpPort, ui->editHttpPort, p.HTTPFlag && p.HTTPEnabled, p.HTTPFlag ? p.HTTPPort[0] : 0},
        {ui->cmbHttpsPort, ui->editHttpsPort, p.HTTPSFlag && p.HTTPSEnabled, p.HTTPSFlag ? p.HTTPSPort[0] : 0},
        {ui->cmbRtspPort, ui->editRtspPort, p.RTSPFlag && p.RTSPEnabled, p.RTSPFlag ? p.RTSPPort[0] : 0},
    };
    for (const auto& r : rows) {
        r.choice->setCurrentIndex(r.enabled ? 0 : 1);
        r.port->setEnabled(r.enabled);
        r.port->setText(QString::number(r.first));
    }
    m_protocols = res;
}

void NetworkSetting::setNetworkProtocols()
{
    const bool http = ui->cmbHttpPort->currentIndex() == 0;
    const bool https = ui->cmbHttpsPort->currentIndex() == 0;
    const bool rtsp = ui->cmbRtspPort->currentIndex() == 0;
    const int httpPort = toInt32(ui->editHttpPort->text());
    const int httpsPort = toInt32(ui->editHttpsPort->text());
    const int rtspPort = toInt32(ui->editRtspPort->text());
    const ONVIF_NetworkProtocols& k = m_protocols.NetworkProtocols;
    const bool changed = http != (k.HTTPEnabled != 0) || httpPort != k.HTTPPort[0] ||
                         https != (k.HTTPSEnabled != 0) || httpsPort != k.HTTPSPort[0] ||
                         rtsp != (k.RTSPEnabled != 0) || rtspPort != k.RTSPPort[0];
    if (!changed)
        return;

    tds_SetNetworkProtocols_REQ req;
    req.NetworkProtocols = k;
    ONVIF_NetworkProtocols& p = req.NetworkProtocols;
    p.HTTPEnabled = http;
    p.HTTPPort[0] = httpPort;
    p.HTTPSEnabled = https;
    p.HTTPSPort[0] = httpsPort;
    p.RTSPEnabled = rtsp;
    p.RTSPPort[0] = rtspPort;

    // The protocol and port this client speaks to the device on: switched off or moved, the
    // client loses it.
    const bool tls = (m_device->probe.xaddr.flags & ONVIF_XADDR_HTTPS) != 0;
    const int used = (int)m_device->probe.xaddr.port;
    const bool listed = tls ? p.HTTPSFlag : p.HTTPFlag;
    const bool usedOn = tls ? https : http;
    const int usedNew = tls ? httpsPort : httpPort;
    const int usedOld = tls ? k.HTTPSPort[0] : k.HTTPPort[0];
    const bool moved = listed && usedOld == used && usedNew != used;
    const bool off = listed && !usedOn && (tls ? k.HTTPSEnabled : k.HTTPEnabled);
    if ((moved || off) && !askCutOff())
        return;
    if (!onvif_tds_SetNetworkProtocols(m_device, &req, nullptr)) {
        warn(tr("Network protocols settings failed! reason : %1"));
        return;
    }
    if (moved && usedNew > 0 && usedNew <= 65535) {
        onvif_device_lock(m_device);
        m_device->probe.xaddr.port = (uint32_t)usedNew;
        onvif_device_unlock(m_device);
    }
}

void NetworkSetting::getZeroConfiguration()
{
    if (!m_device->caps.device.ZeroConfiguration) {
        ui->tabWidget->setTabEnabled(NET_TAB_ZEROCONF, false);
        return;
    }
    memset(&m_zero, 0, sizeof(m_zero));
    tds_GetZeroConfiguration_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetZeroConfiguration(m_device, nullptr, &res)) {
        ui->chkZeroEnable->setText(QStringLiteral("none"));
        return;
    }
    m_zero = res;
    // The box shows the device's state: after a refused change it must not keep the wish.
    ui->chkZeroEnable->setChecked(res.Enabled != 0);
    ui->chkZeroEnable->setText(res.count > 0 ? text(res.Addresses[0]) : QStringLiteral("none"));
}

void NetworkSetting::setZeroConfiguration()
{
    const bool on = ui->chkZeroEnable->isChecked();
    if (on == (m_zero.Enabled != 0))
        return;
    tds_SetZeroConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(req.InterfaceToken, m_zero.InterfaceToken, sizeof(req.InterfaceToken));
    req.InterfaceToken[sizeof(req.InterfaceToken) - 1] = '\0';
    req.Enabled = on;
    if (!onvif_tds_SetZeroConfiguration(m_device, &req, nullptr))
        warn(tr("Zero configuration settings failed! reason : %1"));
}

void NetworkSetting::getDiscoveryMode()
{
    tds_GetDiscoveryMode_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tds_GetDiscoveryMode(m_device, nullptr, &res))
        return;
    ui->cmbDiscoveryMode->setCurrentIndex(res.DiscoveryMode ? 1 : 0);
    m_discoveryMode = res.DiscoveryMode;
}

void NetworkSetting::setDiscoveryMode()
{
    const int value = ui->cmbDiscoveryMode->currentData().toInt();
    if (value == m_discoveryMode)
        return;
    tds_SetDiscoveryMode_REQ req;
    req.DiscoveryMode = (ONVIF_DiscoveryMode)value;
    if (!onvif_tds_SetDiscoveryMode(m_device, &req, nullptr))
        warn(tr("Discovery mode settings failed! reason : %1"));
}
