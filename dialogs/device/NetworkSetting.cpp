#include "NetworkSetting.h"

#include <limits.h>
#include <string.h>

#include <functional>

#include <QMessageBox>
#include <QPointer>
#include <QtGlobal>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "text_buf.h"
#include "DeviceView.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_probe.h"
#include "onvif_req_types.h"
#include "onvif_trans.h"
#include "ui_NetworkSetting.h"

#define NET_HOST_TITLE_MAX 128          // characters of the host in the title
#define NET_MASK_TEXT_LEN 64
#define NET_DNS_LABEL_MAX 63            // bytes of one label of a host name (RFC 1035 2.3.4)
#define NET_TTL_TEXT_MAX 10             // digits of NET_DDNS_TTL_MAX
#define NET_PORT_MAX 65535

namespace {

// A decimal in 32 bits, else 0.
int toInt32(const QString& s)
{
    bool ok = false;
    const qlonglong v = s.trimmed().toLongLong(&ok);
    return (ok && v >= INT_MIN && v <= INT_MAX) ? (int)v : 0;
}

// Digits only, from lo to hi; -1 for anything else (blank, sign, letters, out of range).
long long digitsInRange(const QString& s, long long lo, long long hi)
{
    const QString t = s.trimmed();
    if (t.isEmpty() || t.size() > 18)
        return -1;
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    const long long v = t.toLongLong();
    return v >= lo && v <= hi ? v : -1;
}

// A host or domain name as RFC 1123 2.1 allows it: dot-separated labels of letters, digits
// and hyphens, no label empty, longer than 63 or starting or ending with a hyphen; at most
// maxBytes in all. ASCII only, so the field holds it as typed.
bool isHostName(const QString& s, int maxBytes)
{
    if (s.isEmpty() || s.size() > maxBytes)
        return false;
    for (const QString& label : s.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > NET_DNS_LABEL_MAX || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label) {
            const ushort u = c.unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'))
                return false;
        }
    }
    return true;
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
    if (fieldText(addrs[at].Address) != typed || addrs[at].PrefixLength != prefix)
        *changed = true;
    setFieldText(addrs[at].Address, typed);
    addrs[at].PrefixLength = prefix;
    return true;
}

} // namespace

// ---- what a job reads, and how ----

// The reads of one job: asked for on the GUI thread, made on the worker, shown back on the
// GUI thread. A tab counts as read only when every Get of it succeeded.
struct NetworkReads
{
    NetworkReads() = default;
    NetworkReads(const NetworkReads&) = delete;
    NetworkReads& operator=(const NetworkReads&) = delete;
    ~NetworkReads() { onvif_free_NetworkInterfaces(&interfaces); }

    bool want[NET_TAB_COUNT] = {};
    bool skipped[NET_TAB_COUNT] = {};   // the device lacks the capability: no request
    int ok[NET_TAB_COUNT] = {};
    QString what[NET_TAB_COUNT];        // the Get that failed
    QString why[NET_TAB_COUNT];         // and its reason

    int interfacesOk = 0;
    int gatewayOk = 0;
    ONVIF_NetworkInterface* interfaces = nullptr;
    tds_GetNetworkDefaultGateway_RES gateway = {};
    tds_GetHostname_RES hostname = {};
    tds_GetDNS_RES dns = {};
    tds_GetNTP_RES ntp = {};
    tds_GetDynamicDNS_RES dynDns = {};
    tds_GetNetworkProtocols_RES protocols = {};
    tds_GetZeroConfiguration_RES zero = {};
    tds_GetDiscoveryMode_RES discovery = {};
};

namespace {

// On the worker. Names are translated on the GUI thread; here they are only keys.
void noteRead(NetworkReads& r, int tab, int ok, const char* what, ONVIF_DEVICE* dev)
{
    if (ok || !r.why[tab].isEmpty())
        return;
    r.what[tab] = QString::fromLatin1(what);
    r.why[tab] = deviceJobErrText(dev);
}

void readTabs(ONVIF_DEVICE* dev, NetworkReads& r)
{
    for (int tab = 0; tab < NET_TAB_COUNT; tab++) {
        if (!r.want[tab])
            continue;
        int ok = 0;
        switch (tab) {
        case NET_TAB_IP: {
            tds_GetNetworkInterfaces_RES ifs;
            memset(&ifs, 0, sizeof(ifs));
            r.interfacesOk = onvif_tds_GetNetworkInterfaces(dev, nullptr, &ifs);
            if (r.interfacesOk)
                r.interfaces = ifs.NetworkInterfaces;
            else
                onvif_free_NetworkInterfaces(&ifs.NetworkInterfaces);
            noteRead(r, tab, r.interfacesOk, "interfaces", dev);
            r.gatewayOk = onvif_tds_GetNetworkDefaultGateway(dev, nullptr, &r.gateway);
            noteRead(r, tab, r.gatewayOk, "gateway", dev);
            ok = r.interfacesOk && r.gatewayOk;
            break;
        }
        case NET_TAB_HOSTNAME:
            ok = onvif_tds_GetHostname(dev, nullptr, &r.hostname);
            noteRead(r, tab, ok, "hostname", dev);
            break;
        case NET_TAB_DNS:
            ok = onvif_tds_GetDNS(dev, nullptr, &r.dns);
            noteRead(r, tab, ok, "dns", dev);
            break;
        case NET_TAB_NTP:
            ok = onvif_tds_GetNTP(dev, nullptr, &r.ntp);
            noteRead(r, tab, ok, "ntp", dev);
            break;
        case NET_TAB_DYNDNS:
            if (!deviceCapabilities(dev).device.DynDNS) {
                r.skipped[tab] = true;
                continue;
            }
            ok = onvif_tds_GetDynamicDNS(dev, nullptr, &r.dynDns);
            noteRead(r, tab, ok, "dyndns", dev);
            break;
        case NET_TAB_PROTOCOLS:
            ok = onvif_tds_GetNetworkProtocols(dev, nullptr, &r.protocols);
            noteRead(r, tab, ok, "protocols", dev);
            break;
        case NET_TAB_ZEROCONF:
            if (!deviceCapabilities(dev).device.ZeroConfiguration) {
                r.skipped[tab] = true;
                continue;
            }
            ok = onvif_tds_GetZeroConfiguration(dev, nullptr, &r.zero);
            noteRead(r, tab, ok, "zeroconf", dev);
            break;
        case NET_TAB_DISCOVERY:
            ok = onvif_tds_GetDiscoveryMode(dev, nullptr, &r.discovery);
            noteRead(r, tab, ok, "discovery", dev);
            break;
        default:
            break;
        }
        r.ok[tab] = ok;
    }
}

} // namespace

// ---- what a Confirm sends, and how ----

// One step of a Confirm. run sends it on the worker: 1 done, 2 done and the device must
// restart, 0 failed, -1 nothing to do after all.
struct NetStep
{
    QString name;                       // as the status line names it
    QString failText;                   // the Warning box, %1 the reason
    bool send = false;                  // planned to go out
    bool quiet = false;                 // said only when it went out
    NetStepOutcome outcome = NetStepOutcome::Unchanged;
    QString why;
    std::function<int(ONVIF_DEVICE*)> run;
};

struct NetworkApply
{
    int tab = 0;
    std::vector<NetStep> steps;
    int reboot = 0;                     // a step said the device must restart
    QString movedHost;                  // the device's new address for this client, once done
    int movedPort = 0;                  // its new port, once done
    NetworkReads reload;                // the tab read back after the steps

    tds_SetNetworkInterfaces_REQ ifReq = {};
    tds_SetNetworkDefaultGateway_REQ gwReq = {};
    tds_SetHostname_REQ hostReq = {};
    tds_SetDNS_REQ dnsReq = {};
    tds_SetNTP_REQ ntpReq = {};
    tds_SetDynamicDNS_REQ ddnsReq = {};
    tds_SetNetworkProtocols_REQ protoReq = {};
    tds_SetZeroConfiguration_REQ zeroReq = {};
    tds_SetDiscoveryMode_REQ discReq = {};

    NetStep& add(const QString& name, const QString& failText, std::function<int(ONVIF_DEVICE*)> run)
    {
        NetStep s;
        s.name = name;
        s.failText = failText;
        s.run = std::move(run);
        steps.push_back(std::move(s));
        return steps.back();
    }
    bool anyToSend() const
    {
        for (const NetStep& s : steps)
            if (s.send)
                return true;
        return false;
    }
    // After a step the operator declined, nothing further goes out.
    void decline(size_t i)
    {
        steps[i].send = false;
        steps[i].outcome = NetStepOutcome::Declined;
        for (size_t j = i + 1; j < steps.size(); j++)
            if (steps[j].send) {
                steps[j].send = false;
                steps[j].outcome = NetStepOutcome::NotSent;
            }
    }
};

namespace {

// On the worker: the steps in order; the first that fails stops the rest.
void runSteps(ONVIF_DEVICE* dev, NetworkApply& a)
{
    bool stopped = false;
    for (NetStep& s : a.steps) {
        if (!s.send)
            continue;
        if (stopped) {
            s.outcome = NetStepOutcome::NotSent;
            continue;
        }
        const int r = s.run(dev);
        if (r < 0) {
            s.outcome = NetStepOutcome::Unchanged;
        } else if (r > 0) {
            s.outcome = r == 2 ? NetStepOutcome::RebootNeeded : NetStepOutcome::Done;
        } else {
            const int code = dev->err.code;
            s.outcome = code == ONVIF_ERR_FAULT || code == ONVIF_ERR_AUTH ? NetStepOutcome::Refused
                                                                           : NetStepOutcome::Failed;
            s.why = deviceJobErrText(dev);
            stopped = true;
        }
    }
    readTabs(dev, a.reload);
}

} // namespace

// ---- the dialog ----

NetworkSetting::NetworkSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::NetworkSetting;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    // Cancel stays: the dialog can be left at once whatever the device does.
    m_jobs->setBusyView(ui->labStatus, {ui->tabWidget, ui->btnConfirm});
    connect(m_jobs, &DeviceJobRunner::busyChanged, this, [this](bool busy) {
        if (!busy && m_reloadPending) {
            m_reloadPending = false;
            reloadInterfaces();
        }
    });
    initUI();
    initConnections();
}

NetworkSetting::~NetworkSetting()
{
    // First, so no Hello can reach a dialog on its way out: disarming takes the discovery
    // thread's mutex, which a running callback holds.
    if (m_watchArmed)
        onvif_set_probe_watch(m_device->probe.EndpointReference, ONVIF_PROBE_KIND_HELLO, nullptr, nullptr);
    m_jobs->cancel();
    onvif_free_NetworkInterfaces(&m_interfaces);
    delete ui;
}

bool NetworkSetting::isBusy() const
{
    return m_jobs->isBusy();
}

QString NetworkSetting::deviceHost() const
{
    onvif_device_lock(m_device);
    const QString host = fieldText(m_device->probe.xaddr.host, NET_HOST_TITLE_MAX);
    onvif_device_unlock(m_device);
    return host;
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
    capEdits();
    startRead({NET_TAB_IP, NET_TAB_HOSTNAME, NET_TAB_DNS, NET_TAB_NTP, NET_TAB_DYNDNS, NET_TAB_PROTOCOLS,
               NET_TAB_ZEROCONF, NET_TAB_DISCOVERY});
}

// No edit holds more than its request field: what is typed goes out whole or is refused.
void NetworkSetting::capEdits()
{
    ui->cmbIPv4Address->lineEdit()->setMaxLength(NET_IPV4_TEXT_MAX);
    ui->cmbIPv6Address->lineEdit()->setMaxLength(NET_IPV6_TEXT_MAX);
    for (QLineEdit* e : {ui->editIPv4Mask, ui->editIPv4Gateway})
        e->setMaxLength(NET_IPV4_TEXT_MAX);
    for (QLineEdit* e : {ui->editIPv6Mask, ui->editIPv6Gateway, ui->editDNSServer1, ui->editDNSServer2})
        e->setMaxLength(NET_IPV6_TEXT_MAX);
    ui->editHostname->setMaxLength(ONVIF_HOST_NAME_LEN - 1);
    ui->editSearchDomain1->setMaxLength(ONVIF_SEARCH_DOMAIN_LEN - 1);
    ui->editSearchDomain2->setMaxLength(ONVIF_SEARCH_DOMAIN_LEN - 1);
    ui->editNTPServer1->setMaxLength(ONVIF_NTP_NAME_LEN - 1);
    ui->editNTPServer2->setMaxLength(ONVIF_NTP_NAME_LEN - 1);
    ui->editDynamicDNSName->setMaxLength(ONVIF_HOST_NAME_LEN - 1);
    ui->editDynamicDNSTTL->setMaxLength(NET_TTL_TEXT_MAX);
    for (QLineEdit* e : {ui->editHttpPort, ui->editHttpsPort, ui->editRtspPort})
        e->setMaxLength(NET_PORT_TEXT_MAX);
}

void NetworkSetting::initConnections()
{
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &NetworkSetting::slotConfirm);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this](int tab) {
        showTabNote(tab);
        updateConfirm();
    });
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
    if (focus) {
        focus->setFocus();
        if (auto* e = qobject_cast<QLineEdit*>(focus))
            e->selectAll();
    }
    return false;
}

bool NetworkSetting::refusePort(QLineEdit* field)
{
    return tips(tr("Invalid port: enter a number from 1 to 65535."), field);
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
    setFieldText(m_device->probe.xaddr.host, host);
    onvif_device_unlock(m_device);
}

void NetworkSetting::followDevicePort(int port)
{
    onvif_device_lock(m_device);
    m_device->probe.xaddr.port = (uint32_t)port;
    onvif_device_unlock(m_device);
}

void NetworkSetting::updateConfirm()
{
    const int tab = ui->tabWidget->currentIndex();
    const bool can = tab >= 0 && tab < NET_TAB_COUNT && ui->tabWidget->isTabEnabled(tab) && m_read[tab];
    // While a job is out the busy view holds the button; it gives this state back after.
    if (!m_jobs->isBusy())
        ui->btnConfirm->setEnabled(can);
}

void NetworkSetting::showTabNote(int tab)
{
    if (m_jobs->isBusy() || tab < 0 || tab >= NET_TAB_COUNT)
        return;
    QString note = m_note[tab];
    if (!m_readWhy[tab].isEmpty())
        note = note.isEmpty() ? m_readWhy[tab] : note + QLatin1Char('\n') + m_readWhy[tab];
    ui->labStatus->setText(note);
}

// ---- reading ----

void NetworkSetting::startRead(const std::vector<int>& tabs)
{
    auto r = std::make_shared<NetworkReads>();
    for (int t : tabs)
        r->want[t] = true;
    m_jobs->start(tr("Reading the network settings..."),
                  [r](ONVIF_DEVICE* dev) {
                      readTabs(dev, *r);
                      return 1;
                  },
                  [this, r](const DeviceJobResult&) { showReads(*r); });
}

void NetworkSetting::showReads(NetworkReads& r)
{
    static const struct
    {
        const char* key;
        const char* text;
    } names[] = {
        {"interfaces", QT_TR_NOOP("the network interfaces")}, {"gateway", QT_TR_NOOP("the default gateway")},
        {"hostname", QT_TR_NOOP("the host name")},            {"dns", QT_TR_NOOP("the DNS settings")},
        {"ntp", QT_TR_NOOP("the NTP servers")},               {"dyndns", QT_TR_NOOP("the dynamic DNS settings")},
        {"protocols", QT_TR_NOOP("the network protocols")},   {"zeroconf", QT_TR_NOOP("the zero configuration")},
        {"discovery", QT_TR_NOOP("the discovery mode")},
    };
    for (int tab = 0; tab < NET_TAB_COUNT; tab++) {
        if (!r.want[tab])
            continue;
        if (r.skipped[tab]) {
            ui->tabWidget->setTabEnabled(tab, false);
            m_read[tab] = false;
            continue;
        }
        // What did arrive is shown, each part on its own success; the tab is confirmable
        // only when all of it came.
        if (tab == NET_TAB_IP) {
            if (r.interfacesOk)
                showInterfaces(r);
            if (r.gatewayOk)
                showGateway(r.gateway);
        }
        if (r.ok[tab]) {
            switch (tab) {
            case NET_TAB_HOSTNAME: showHostname(r.hostname); break;
            case NET_TAB_DNS: showDNS(r.dns); break;
            case NET_TAB_NTP: showNTP(r.ntp); break;
            case NET_TAB_DYNDNS: showDynamicDNS(r.dynDns); break;
            case NET_TAB_PROTOCOLS: showNetworkProtocols(r.protocols); break;
            case NET_TAB_ZEROCONF: showZeroConfiguration(&r.zero); break;
            case NET_TAB_DISCOVERY: showDiscoveryMode(r.discovery.DiscoveryMode); break;
            default: break;
            }
            m_read[tab] = true;
            m_readWhy[tab].clear();
        } else {
            if (tab == NET_TAB_ZEROCONF)
                showZeroConfiguration(nullptr);
            m_read[tab] = false;
            QString what;
            for (const auto& n : names)
                if (r.what[tab] == QLatin1String(n.key))
                    what = tr(n.text);
            m_readWhy[tab] = tr("Could not read %1: %2").arg(what, r.why[tab]);
        }
    }
    showTabNote(ui->tabWidget->currentIndex());
    updateConfirm();
}

void NetworkSetting::showInterfaces(NetworkReads& r)
{
    const QSignalBlocker block(ui->cmbInterfaceName);
    ui->cmbInterfaceName->clear();
    int unnamed = 0;
    for (ONVIF_NetworkInterface* n = r.interfaces; n; n = n->next) {
        QString name = n->InfoFlag ? fieldText(n->Info.Name) : QString();
        if (name.isEmpty())
            name = QStringLiteral("em%1").arg(++unnamed);
        ui->cmbInterfaceName->addItem(name, fieldText(n->token));
    }
    onvif_free_NetworkInterfaces(&m_interfaces);
    m_interfaces = r.interfaces;
    r.interfaces = nullptr;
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
            ui->cmbIPv4Address->addItem(fieldText(n->IPv4.address[i].Address), (int)n->IPv4.address[i].PrefixLength);
    if (n->IPv6Flag)
        for (uint32_t i = 0; i < n->IPv6.count && i < ONVIF_MAX_IF_ADDRS; i++)
            ui->cmbIPv6Address->addItem(fieldText(n->IPv6.address[i].Address), (int)n->IPv6.address[i].PrefixLength);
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

void NetworkSetting::showGateway(const tds_GetNetworkDefaultGateway_RES& res)
{
    ui->editIPv4Gateway->setText(fieldText(res.NetworkGateway.IPv4Address[0]));
    ui->editIPv6Gateway->setText(fieldText(res.NetworkGateway.IPv6Address[0]));
    m_gateway = res;
}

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

void NetworkSetting::showHostname(const tds_GetHostname_RES& res)
{
    ui->chkHostnameDHCP->setChecked(res.FromDHCP != 0);
    ui->editHostname->setText(fieldText(res.Name));
    m_hostname = res;
    slotHostnameDHCPChanged(ui->chkHostnameDHCP->checkState());
}

void NetworkSetting::showDNS(const tds_GetDNS_RES& res)
{
    ui->chkDNSDHCP->setChecked(res.FromDHCP != 0);
    ui->editSearchDomain1->setText(fieldText(res.SearchDomain[0]));
    ui->editSearchDomain2->setText(fieldText(res.SearchDomain[1]));
    ui->editDNSServer1->setText(fieldText(res.DNS[0]));
    ui->editDNSServer2->setText(fieldText(res.DNS[1]));
    m_dns = res;
    slotDNSDHCPChanged(ui->chkDNSDHCP->checkState());
}

void NetworkSetting::showNTP(const tds_GetNTP_RES& res)
{
    ui->chkNTPDHCP->setChecked(res.FromDHCP != 0);
    ui->editNTPServer1->setText(fieldText(res.NTP[0]));
    ui->editNTPServer2->setText(fieldText(res.NTP[1]));
    m_ntp = res;
    slotNTPDHCPChanged(ui->chkNTPDHCP->checkState());
}

void NetworkSetting::showDynamicDNS(const tds_GetDynamicDNS_RES& res)
{
    if (res.Type >= 0 && res.Type <= 2)
        ui->cmbDynamicDNSType->setCurrentIndex(res.Type);
    if (res.NameFlag)
        ui->editDynamicDNSName->setText(fieldText(res.Name));
    if (res.TTLFlag)
        ui->editDynamicDNSTTL->setText(QString::number(res.TTL));
    m_dynDns = res;
}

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

void NetworkSetting::showNetworkProtocols(const tds_GetNetworkProtocols_RES& res)
{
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

void NetworkSetting::showZeroConfiguration(const tds_GetZeroConfiguration_RES* res)
{
    memset(&m_zero, 0, sizeof(m_zero));
    if (!res) {
        ui->chkZeroEnable->setText(QStringLiteral("none"));
        return;
    }
    m_zero = *res;
    // The box shows the device's state: after a refused change it must not keep the wish.
    ui->chkZeroEnable->setChecked(res->Enabled != 0);
    ui->chkZeroEnable->setText(res->count > 0 ? fieldText(res->Addresses[0]) : QStringLiteral("none"));
}

void NetworkSetting::showDiscoveryMode(int mode)
{
    ui->cmbDiscoveryMode->setCurrentIndex(mode ? 1 : 0);
    m_discoveryMode = mode;
}

// ---- confirm ----

QString NetworkSetting::outcomeText(NetStepOutcome outcome, const QString& why)
{
    switch (outcome) {
    case NetStepOutcome::Unchanged: return tr("unchanged");
    case NetStepOutcome::Declined: return tr("declined");
    case NetStepOutcome::Refused: return tr("refused by the device (%1)").arg(why);
    case NetStepOutcome::Failed: return tr("failed (%1)").arg(why);
    case NetStepOutcome::Done: return tr("done");
    case NetStepOutcome::RebootNeeded: return tr("done, the device must restart");
    case NetStepOutcome::NotSent: return tr("not sent");
    }
    return QString();
}

void NetworkSetting::slotConfirm()
{
    const int tab = ui->tabWidget->currentIndex();
    if (tab < 0 || tab >= NET_TAB_COUNT || !ui->tabWidget->isTabEnabled(tab) || m_jobs->isBusy() || !m_read[tab])
        return;
    auto a = std::make_shared<NetworkApply>();
    a->tab = tab;
    bool go = false;
    switch (tab) {
    case NET_TAB_IP: go = planInterfaces(*a); break;
    case NET_TAB_HOSTNAME: go = planHostname(*a); break;
    case NET_TAB_DNS: go = planDNS(*a); break;
    case NET_TAB_NTP: go = planNTP(*a); break;
    case NET_TAB_DYNDNS: go = planDynamicDNS(*a); break;
    case NET_TAB_PROTOCOLS: go = planNetworkProtocols(*a); break;
    case NET_TAB_ZEROCONF: go = planZeroConfiguration(*a); break;
    case NET_TAB_DISCOVERY: go = planDiscoveryMode(*a); break;
    default: break;
    }
    if (a->steps.empty())
        return;                         // refused at a field: the tips box said why
    if (!go || !a->anyToSend()) {
        sayOutcomes(*a);
        if (tab == NET_TAB_IP)
            armWatch();
        return;
    }
    // Read back what the steps changed; the interfaces come back with the device's Hello.
    if (tab != NET_TAB_IP)
        a->reload.want[tab] = true;
    m_jobs->start(tr("Applying the network settings..."),
                  [a](ONVIF_DEVICE* dev) {
                      runSteps(dev, *a);
                      return 1;
                  },
                  [this, a](const DeviceJobResult&) { applied(*a); });
}

void NetworkSetting::applied(NetworkApply& a)
{
    for (const NetStep& s : a.steps) {
        if (s.outcome == NetStepOutcome::Refused || s.outcome == NetStepOutcome::Failed) {
            QMessageBox::information(this, tr("Warning"), s.failText.arg(s.why), QMessageBox::Ok);
            break;
        }
    }
    // The first step carries the new address or port: once the device took it, the client
    // reaches it there.
    const NetStepOutcome first = a.steps.empty() ? NetStepOutcome::Unchanged : a.steps[0].outcome;
    const bool took = first == NetStepOutcome::Done || first == NetStepOutcome::RebootNeeded;
    if (took && !a.movedHost.isEmpty())
        followDeviceHost(a.movedHost);
    if (took && a.movedPort > 0)
        followDevicePort(a.movedPort);
    sayOutcomes(a);
    showReads(a.reload);
    if (a.tab == NET_TAB_IP)
        armWatch();
}

void NetworkSetting::sayOutcomes(const NetworkApply& a)
{
    QStringList parts;
    for (const NetStep& s : a.steps) {
        // A restart nobody asked for is no outcome worth a word.
        if (s.quiet && s.outcome != NetStepOutcome::Done && s.outcome != NetStepOutcome::Refused &&
            s.outcome != NetStepOutcome::Failed)
            continue;
        parts << tr("%1: %2").arg(s.name, outcomeText(s.outcome, s.why));
    }
    m_note[a.tab] = parts.join(QStringLiteral(" \u00b7 "));
    showTabNote(a.tab);
}

void NetworkSetting::armWatch()
{
    onvif_device_lock(m_device);
    char epr[sizeof(m_device->probe.EndpointReference)];
    memcpy(epr, m_device->probe.EndpointReference, sizeof(epr));
    onvif_device_unlock(m_device);
    if (epr[0]) {
        onvif_set_probe_watch(epr, ONVIF_PROBE_KIND_HELLO, probeWatchCallback, this);
        m_watchArmed = true;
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
    if (m_jobs->isBusy()) {
        m_reloadPending = true;
        return;
    }
    startRead({NET_TAB_IP});
}

bool NetworkSetting::planInterfaces(NetworkApply& a)
{
    const QString v4 = ui->cmbIPv4Address->currentText().trimmed();
    const QString mask4 = ui->editIPv4Mask->text().trimmed();
    const QString v6 = ui->cmbIPv6Address->currentText().trimmed();
    const QString mask6 = ui->editIPv6Mask->text().trimmed();
    const QString gw4 = ui->editIPv4Gateway->text().trimmed();
    const QString gw6 = ui->editIPv6Gateway->text().trimmed();
    const bool dhcp = ui->chkIPDHCP->isChecked();
    const bool enable = ui->chkIPEnable->isChecked();

    // Every field of the tab is checked before anything is asked or sent.
    if (!dhcp) {
        if (!v4.isEmpty() && !is_ip_address(v4.toLatin1().constData()))
            return tips(tr("Invalid IPv4 Address."), ui->cmbIPv4Address);
        if (!mask4.isEmpty() && (!is_ip_address(mask4.toLatin1().constData()) || !contiguousMask(mask4, AF_INET)))
            return tips(tr("Invalid IPv4 Subnet mask."), ui->editIPv4Mask);
        if (!v6.isEmpty() && !is_ipv6_address(v6.toLatin1().constData()))
            return tips(tr("Invalid IPv6 Address."), ui->cmbIPv6Address);
        if (!mask6.isEmpty() && (!is_ipv6_address(mask6.toLatin1().constData()) || !contiguousMask(mask6, AF_INET6)))
            return tips(tr("Invalid IPv6 Subnet mask."), ui->editIPv6Mask);
        if (!gw4.isEmpty() && !is_ip_address(gw4.toLatin1().constData()))
            return tips(tr("Invalid gateway."), ui->editIPv4Gateway);
        if (!gw6.isEmpty() && !is_ipv6_address(gw6.toLatin1().constData()))
            return tips(tr("Invalid gateway."), ui->editIPv6Gateway);
    }

    a.add(tr("Interface"), tr("Network settings failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        tds_SetNetworkInterfaces_RES res;
        memset(&res, 0, sizeof(res));
        if (!onvif_tds_SetNetworkInterfaces(dev, &a.ifReq, &res))
            return 0;
        if (res.RebootNeeded)
            a.reboot = 1;
        return res.RebootNeeded ? 2 : 1;
    });
    a.add(tr("Default gateway"), tr("Default gateway settings failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        return onvif_tds_SetNetworkDefaultGateway(dev, &a.gwReq, nullptr) ? 1 : 0;
    });
    // After the others, so the device restarts with all of them.
    a.add(tr("Restart"), tr("Reboot failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        if (!a.reboot)
            return -1;
        return onvif_tds_SystemReboot(dev, nullptr, nullptr) ? 1 : 0;
    });
    a.steps[2].quiet = true;

    // The interface.
    bool cutOff = false;
    const QByteArray token = ui->cmbInterfaceName->currentData().toString().toUtf8();
    const ONVIF_NetworkInterface* kept = onvif_find_NetworkInterface(m_interfaces, token.constData());
    if (kept && !(!dhcp && v4.isEmpty() && v6.isEmpty())) {
        tds_SetNetworkInterfaces_REQ& req = a.ifReq;
        memset(&req, 0, sizeof(req));
        text_copy(req.InterfaceToken, sizeof(req.InterfaceToken), kept->token);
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
            if (!applyAddress(n.IPv4.address, &n.IPv4.count, i4, v4, prefix4, &changed)) {
                a.steps.clear();
                return tips(tr("The interface has four IPv4 addresses already."), ui->cmbIPv4Address);
            }
            if (!applyAddress(n.IPv6.address, &n.IPv6.count, i6, v6, prefix6, &changed)) {
                a.steps.clear();
                return tips(tr("The interface has four IPv6 addresses already."), ui->cmbIPv6Address);
            }
            // The address this client talks to, replaced by another.
            const QString host = deviceHost();
            if (i4 >= 0 && i4 < (int)kept->IPv4.count && fieldText(kept->IPv4.address[i4].Address) == host && v4 != host) {
                addressMoved = true;
                a.movedHost = v4;
            } else if (i6 >= 0 && i6 < (int)kept->IPv6.count && fieldText(kept->IPv6.address[i6].Address) == host &&
                       v6 != host) {
                addressMoved = true;
                a.movedHost = v6;
            }
        }
        if (changed) {
            a.steps[0].send = true;
            cutOff = addressMoved || (!enable && kept->Enabled) || (dhcp && !keptDhcp);
        }
    }

    // The gateway, unless the addresses come from DHCP.
    if (!dhcp && (gw4 != fieldText(m_gateway.NetworkGateway.IPv4Address[0]) ||
                  gw6 != fieldText(m_gateway.NetworkGateway.IPv6Address[0]))) {
        static_assert(sizeof(a.gwReq) == sizeof(m_gateway.NetworkGateway), "same layout");
        memcpy(&a.gwReq, &m_gateway.NetworkGateway, sizeof(a.gwReq));
        setFieldText(a.gwReq.IPv4Address[0], gw4);
        setFieldText(a.gwReq.IPv6Address[0], gw6);
        a.steps[1].send = true;
    }

    // Only an interface change can ask for a restart.
    a.steps[2].send = a.steps[0].send;
    // A No to the question stops this step and every one after it.
    if (cutOff && !askCutOff())
        a.decline(0);
    return true;
}

bool NetworkSetting::planHostname(NetworkApply& a)
{
    const QString name = ui->editHostname->text().trimmed();
    if (ui->chkHostnameDHCP->isChecked()) {
        NetStep& s = a.add(tr("Host name"), tr("Hostname settings failed! reason : %1"), [](ONVIF_DEVICE* dev) {
            // An empty SetHostname is no way to ask for the DHCP name; this operation is.
            tds_SetHostnameFromDHCP_REQ req = {1};
            tds_SetHostnameFromDHCP_RES res = {};
            if (!onvif_tds_SetHostnameFromDHCP(dev, &req, &res))
                return 0;
            return res.RebootNeeded ? 2 : 1;
        });
        s.send = !m_hostname.FromDHCP;
        return true;
    }
    if (!isHostName(name, ONVIF_HOST_NAME_LEN - 1))
        return tips(tr("Invalid host name."), ui->editHostname);
    setFieldText(a.hostReq.Name, name);
    NetStep& s = a.add(tr("Host name"), tr("Hostname settings failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        return onvif_tds_SetHostname(dev, &a.hostReq, nullptr) ? 1 : 0;
    });
    s.send = m_hostname.FromDHCP || name != fieldText(m_hostname.Name);
    return true;
}

bool NetworkSetting::planDNS(NetworkApply& a)
{
    const QString d1 = ui->editSearchDomain1->text().trimmed(), d2 = ui->editSearchDomain2->text().trimmed();
    const QString s1 = ui->editDNSServer1->text().trimmed(), s2 = ui->editDNSServer2->text().trimmed();
    const bool dhcp = ui->chkDNSDHCP->isChecked();
    bool changed = true;
    if (!dhcp) {
        if (!is_ip_or_ipv6_address(s1.toLatin1().constData()))
            return tips(tr("Invalid DNS Address."), ui->editDNSServer1);
        if (!s2.isEmpty() && !is_ip_or_ipv6_address(s2.toLatin1().constData()))
            return tips(tr("Invalid DNS Address."), ui->editDNSServer2);
        if (!d1.isEmpty() && !isHostName(d1, ONVIF_SEARCH_DOMAIN_LEN - 1))
            return tips(tr("Invalid search domain."), ui->editSearchDomain1);
        if (!d2.isEmpty() && !isHostName(d2, ONVIF_SEARCH_DOMAIN_LEN - 1))
            return tips(tr("Invalid search domain."), ui->editSearchDomain2);
        changed = m_dns.FromDHCP || d1 != fieldText(m_dns.SearchDomain[0]) || d2 != fieldText(m_dns.SearchDomain[1]) ||
                  s1 != fieldText(m_dns.DNS[0]) || s2 != fieldText(m_dns.DNS[1]);
    } else {
        changed = !m_dns.FromDHCP;
    }
    tds_SetDNS_REQ& req = a.dnsReq;
    memcpy(req.SearchDomain, m_dns.SearchDomain, sizeof(req.SearchDomain));
    memcpy(req.DNSManual, m_dns.DNS, sizeof(req.DNSManual));
    req.FromDHCP = dhcp;
    req.SearchDomainFlag = !d1.isEmpty() || !d2.isEmpty();
    setFieldText(req.SearchDomain[0], d1);
    setFieldText(req.SearchDomain[1], d2);
    setFieldText(req.DNSManual[0], s1);
    setFieldText(req.DNSManual[1], s2);
    NetStep& s = a.add(tr("DNS"), tr("DNS settings failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        return onvif_tds_SetDNS(dev, &a.dnsReq, nullptr) ? 1 : 0;
    });
    s.send = changed;
    return true;
}

bool NetworkSetting::planNTP(NetworkApply& a)
{
    const QString n1 = ui->editNTPServer1->text().trimmed(), n2 = ui->editNTPServer2->text().trimmed();
    const bool dhcp = ui->chkNTPDHCP->isChecked();
    bool changed = true;
    // An address of either family or a host name: the request writer types each by its form.
    auto serverOk = [](const QString& s) {
        return is_ip_or_ipv6_address(s.toLatin1().constData()) || isHostName(s, ONVIF_NTP_NAME_LEN - 1);
    };
    if (!dhcp) {
        if (n1.isEmpty() || !serverOk(n1))
            return tips(tr("Invalid NTP server address."), ui->editNTPServer1);
        if (!n2.isEmpty() && !serverOk(n2))
            return tips(tr("Invalid NTP server address."), ui->editNTPServer2);
        changed = m_ntp.FromDHCP || n1 != fieldText(m_ntp.NTP[0]) || n2 != fieldText(m_ntp.NTP[1]);
    } else {
        changed = !m_ntp.FromDHCP;
    }
    tds_SetNTP_REQ& req = a.ntpReq;
    memcpy(req.NTPManual, m_ntp.NTP, sizeof(req.NTPManual));
    req.FromDHCP = dhcp;
    setFieldText(req.NTPManual[0], n1);
    setFieldText(req.NTPManual[1], n2);
    NetStep& s = a.add(tr("NTP"), tr("NTP settings failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        return onvif_tds_SetNTP(dev, &a.ntpReq, nullptr) ? 1 : 0;
    });
    s.send = changed;
    return true;
}

bool NetworkSetting::planDynamicDNS(NetworkApply& a)
{
    const int type = ui->cmbDynamicDNSType->currentData().toInt();
    const QString ttlText = ui->editDynamicDNSTTL->text().trimmed();
    const QString name = ui->editDynamicDNSName->text().trimmed();
    // An empty TTL is none; anything else is whole seconds the request can carry.
    long long ttl = 0;
    if (!ttlText.isEmpty()) {
        ttl = digitsInRange(ttlText, 1, NET_DDNS_TTL_MAX);
        if (ttl < 0)
            return tips(tr("Invalid TTL: enter whole seconds from 1 to %1.").arg(NET_DDNS_TTL_MAX), ui->editDynamicDNSTTL);
    }
    if (!name.isEmpty() && !isHostName(name, ONVIF_HOST_NAME_LEN - 1))
        return tips(tr("Invalid dynamic DNS name."), ui->editDynamicDNSName);
    tds_SetDynamicDNS_REQ& req = a.ddnsReq;
    req.Type = (ONVIF_DynamicDNSType)type;
    if (ttl > 0) {
        req.TTL = (int)ttl;
        req.TTLFlag = 1;
    }
    if (!name.isEmpty()) {
        setFieldText(req.Name, name);
        req.NameFlag = 1;
    }
    NetStep& s = a.add(tr("Dynamic DNS"), tr("Dynamic DNS settings failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        return onvif_tds_SetDynamicDNS(dev, &a.ddnsReq, nullptr) ? 1 : 0;
    });
    s.send = !(type == (int)m_dynDns.Type && name == fieldText(m_dynDns.Name) && ttl == m_dynDns.TTL);
    return true;
}

bool NetworkSetting::planNetworkProtocols(NetworkApply& a)
{
    const ONVIF_NetworkProtocols& k = m_protocols.NetworkProtocols;
    const bool http = ui->cmbHttpPort->currentIndex() == 0;
    const bool https = ui->cmbHttpsPort->currentIndex() == 0;
    const bool rtsp = ui->cmbRtspPort->currentIndex() == 0;
    // A port is checked where it is switched on; a protocol switched off keeps its port.
    const struct
    {
        bool on;
        QLineEdit* field;
        int kept;
    } rows[] = {{http, ui->editHttpPort, k.HTTPPort[0]},
                {https, ui->editHttpsPort, k.HTTPSPort[0]},
                {rtsp, ui->editRtspPort, k.RTSPPort[0]}};
    int ports[3];
    for (int i = 0; i < 3; i++) {
        ports[i] = rows[i].kept;
        if (!rows[i].on)
            continue;
        const long long p = digitsInRange(rows[i].field->text(), 1, NET_PORT_MAX);
        if (p < 0)
            return refusePort(rows[i].field);
        ports[i] = (int)p;
    }
    const int httpPort = ports[0], httpsPort = ports[1], rtspPort = ports[2];
    const bool changed = http != (k.HTTPEnabled != 0) || httpPort != k.HTTPPort[0] ||
                         https != (k.HTTPSEnabled != 0) || httpsPort != k.HTTPSPort[0] ||
                         rtsp != (k.RTSPEnabled != 0) || rtspPort != k.RTSPPort[0];

    a.protoReq.NetworkProtocols = k;
    ONVIF_NetworkProtocols& p = a.protoReq.NetworkProtocols;
    p.HTTPEnabled = http;
    p.HTTPPort[0] = httpPort;
    p.HTTPSEnabled = https;
    p.HTTPSPort[0] = httpsPort;
    p.RTSPEnabled = rtsp;
    p.RTSPPort[0] = rtspPort;
    a.add(tr("Protocols"), tr("Network protocols settings failed! reason : %1"), [&a](ONVIF_DEVICE* dev) {
        return onvif_tds_SetNetworkProtocols(dev, &a.protoReq, nullptr) ? 1 : 0;
    });
    if (!changed)
        return true;
    a.steps[0].send = true;

    // The protocol and port this client speaks to the device on: switched off or moved, the
    // client loses it.
    onvif_device_lock(m_device);
    const bool tls = (m_device->probe.xaddr.flags & ONVIF_XADDR_HTTPS) != 0;
    const int used = (int)m_device->probe.xaddr.port;
    onvif_device_unlock(m_device);
    const bool listed = tls ? p.HTTPSFlag : p.HTTPFlag;
    const bool usedOn = tls ? https : http;
    const int usedNew = tls ? httpsPort : httpPort;
    const int usedOld = tls ? k.HTTPSPort[0] : k.HTTPPort[0];
    const bool moved = listed && usedOld == used && usedNew != used;
    const bool off = listed && !usedOn && (tls ? k.HTTPSEnabled : k.HTTPEnabled);
    if ((moved || off) && !askCutOff()) {
        a.decline(0);
        return true;
    }
    if (moved)
        a.movedPort = usedNew;
    return true;
}

bool NetworkSetting::planZeroConfiguration(NetworkApply& a)
{
    const bool on = ui->chkZeroEnable->isChecked();
    memcpy(a.zeroReq.InterfaceToken, m_zero.InterfaceToken, sizeof(a.zeroReq.InterfaceToken));
    a.zeroReq.InterfaceToken[sizeof(a.zeroReq.InterfaceToken) - 1] = '\0';
    a.zeroReq.Enabled = on;
    NetStep& s = a.add(tr("Zero configuration"), tr("Zero configuration settings failed! reason : %1"),
                       [&a](ONVIF_DEVICE* dev) { return onvif_tds_SetZeroConfiguration(dev, &a.zeroReq, nullptr) ? 1 : 0; });
    s.send = on != (m_zero.Enabled != 0);
    return true;
}

bool NetworkSetting::planDiscoveryMode(NetworkApply& a)
{
    const int value = ui->cmbDiscoveryMode->currentData().toInt();
    a.discReq.DiscoveryMode = (ONVIF_DiscoveryMode)value;
    NetStep& s = a.add(tr("Discovery mode"), tr("Discovery mode settings failed! reason : %1"),
                       [&a](ONVIF_DEVICE* dev) { return onvif_tds_SetDiscoveryMode(dev, &a.discReq, nullptr) ? 1 : 0; });
    s.send = value != m_discoveryMode;
    return true;
}
