/*
 * Fills a tabbed form with a device's network settings and sends back what the operator changed,
 * one tab per Confirm. On opening, a job reads the tabs on a worker; the GUI thread then fills the
 * widgets and keeps the answers in m_kept, the reference the next plan is made from. Confirm turns
 * m_kept, the form and the client's own address into a plan, asks the operator where the plan says
 * so, runs it in another job and reads the tab back. The IP tab has no read back: it arms a watch
 * for the device's Hello and reloads the interfaces when one arrives. m_read gates Confirm, so a
 * tab whose last read failed cannot be sent.
 */
#include "NetworkSetting.h"

#include <string.h>

#include <memory>

#include <QPointer>
#include <QtGlobal>

#include <sys/socket.h>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "net_util.h"
#include "onvif_device.h"
#include "onvif_probe.h"
#include "onvif_trans.h"
#include "PlainText.h"
#include "ui_NetworkSetting.h"

// Bounds the host in client() too, so the same cut applies to the host the plan works with.
#define NET_HOST_TITLE_MAX 128          // characters of the host in the title
#define NET_MASK_TEXT_LEN 64
// The length does not bound the value: 9999999999 also has ten digits.
#define NET_TTL_TEXT_MAX 10             // digits of NET_DDNS_TTL_MAX

namespace {

// Turns a prefix length into mask text: for IPv4, 24 stands for 255.255.255.0. The buffer starts
// empty, so a helper that writes nothing gives an empty field.
QString maskOf(int family, int prefix)
{
    char buf[NET_MASK_TEXT_LEN] = "";
    get_mask_by_prefix_len(family, prefix, buf, sizeof(buf));
    return QString::fromLatin1(buf);
}

} // namespace

// ---- the dialog ----

NetworkSetting::NetworkSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    // The widgets must exist before the job runner is given them as its busy view, and before
    // initUI fills them.
    ui = new Ui::NetworkSetting;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    // Cancel stays: the dialog can be left at once whatever the device does.
    m_jobs->setBusyView(ui->labStatus, {ui->tabWidget, ui->btnConfirm});
    // Picks up a reload that reloadInterfaces() put off. Several Hellos during one job set the
    // same flag and so cost one read. The flag is cleared before the call, because
    // reloadInterfaces() sets it again if the runner is busy after all.
    connect(m_jobs, &DeviceJobRunner::busyChanged, this, [this](bool busy) {
        if (!busy && m_reloadPending) {
            m_reloadPending = false;
            reloadInterfaces();
        }
    });
    initUI();
    // Connected after initUI, so the first items added to the combo boxes, which move their index
    // from -1 to 0, run no slot.
    initConnections();
}

NetworkSetting::~NetworkSetting()
{
    // First, so no Hello can reach a dialog on its way out: disarming takes the discovery
    // thread's mutex, which a running callback holds.
    if (m_watchArmed)
        onvif_set_probe_watch(m_device->probe.EndpointReference, ONVIF_PROBE_KIND_HELLO, nullptr, nullptr);
    // Comes before the ui is deleted, because the result handlers of a job write into its widgets.
    m_jobs->cancel();
    delete ui;
}

bool NetworkSetting::isBusy() const
{
    return m_jobs->isBusy();
}

void NetworkSetting::initUI()
{
    setWindowTitle(tr("Network settings - ") + client().host);
    // Item data and position must stay equal: showDynamicDNS selects by position with the device's
    // Type, while formValues reads the data back.
    ui->cmbDynamicDNSType->addItem(QStringLiteral("NoUpdate"), 0);
    ui->cmbDynamicDNSType->addItem(QStringLiteral("ClientUpdates"), 1);
    ui->cmbDynamicDNSType->addItem(QStringLiteral("ServerUpdates"), 2);
    // The position carries the meaning here, with no item data: 0 is on, 1 is off. The port slots,
    // showNetworkProtocols and formValues rely on that order.
    for (QComboBox* c : {ui->cmbHttpPort, ui->cmbHttpsPort, ui->cmbRtspPort}) {
        c->addItem(QStringLiteral("Enable"));
        c->addItem(QStringLiteral("Disable"));
    }
    // The data follows the 0 and 1 of discoveryMode, and the positions match it because
    // showDiscoveryMode selects by position.
    ui->cmbDiscoveryMode->addItem(QStringLiteral("Discoverable"), 0);
    ui->cmbDiscoveryMode->addItem(QStringLiteral("Non-discoverable"), 1);
    capEdits();
    startRead({NET_TAB_IP, NET_TAB_HOSTNAME, NET_TAB_DNS, NET_TAB_NTP, NET_TAB_DYNDNS, NET_TAB_PROTOCOLS,
               NET_TAB_ZEROCONF, NET_TAB_DISCOVERY});
}

// No edit holds more than its request field: what is typed goes out whole or is refused.
void NetworkSetting::capEdits()
{
    // lineEdit() is null for a combo box that is not editable, so both address boxes must stay
    // editable in the form.
    ui->cmbIPv4Address->lineEdit()->setMaxLength(NET_IPV4_TEXT_MAX);
    ui->cmbIPv6Address->lineEdit()->setMaxLength(NET_IPV6_TEXT_MAX);
    for (QLineEdit* e : {ui->editIPv4Mask, ui->editIPv4Gateway})
        e->setMaxLength(NET_IPV4_TEXT_MAX);
    for (QLineEdit* e : {ui->editIPv6Mask, ui->editIPv6Gateway, ui->editDNSServer1, ui->editDNSServer2})
        e->setMaxLength(NET_IPV6_TEXT_MAX);
    // One less than the size of the request field leaves room for the terminating zero; the search
    // domains, NTP servers and dynamic DNS name follow the same rule.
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
    // Notes and readability are kept per tab, so both the status line and the button have to
    // follow the tab shown.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, [this](int tab) {
        showTabNote(tab);
        updateConfirm();
    });
    // Names the overload that passes the index; Qt 5 has a second one that passes the text.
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

// Shows why a field was refused, then puts the cursor there with the text selected, so typing
// replaces it. A combo box gets the focus but no selection, as it is no QLineEdit, and a null
// focus is skipped. The result is false in every case.
bool NetworkSetting::tips(const QString& text, QWidget* focus)
{
    appInformation(this, tr("Tips"), text);
    if (focus) {
        focus->setFocus();
        if (auto* e = qobject_cast<QLineEdit*>(focus))
            e->selectAll();
    }
    return false;
}

bool NetworkSetting::askCutOff()
{
    return appAskYesNo(this, tr("Network settings"),
                       tr("This change can cut this client off from the device. Apply it?"));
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
    // applied() calls this only with a port above 0, so the cast to unsigned keeps the value.
    onvif_device_lock(m_device);
    m_device->probe.xaddr.port = (uint32_t)port;
    onvif_device_unlock(m_device);
}

void NetworkSetting::updateConfirm()
{
    // currentIndex() is -1 when there is no tab, which the range test turns into a disabled button
    // before m_read is indexed.
    const int tab = ui->tabWidget->currentIndex();
    const bool can = tab >= 0 && tab < NET_TAB_COUNT && ui->tabWidget->isTabEnabled(tab) && m_read[tab];
    // While a job is out the busy view holds the button; it gives this state back after.
    if (!m_jobs->isBusy())
        ui->btnConfirm->setEnabled(can);
}

// Builds the status line from two parts that live apart: what the last Confirm of the tab did,
// then on a second line why its last read failed. With only one of them there is no line break.
// During a job the label belongs to the progress text, so nothing is written.
void NetworkSetting::showTabNote(int tab)
{
    if (m_jobs->isBusy() || tab < 0 || tab >= NET_TAB_COUNT)
        return;
    QString note = m_note[tab];
    if (!m_readWhy[tab].isEmpty())
        note = note.isEmpty() ? m_readWhy[tab] : note + QLatin1Char('\n') + m_readWhy[tab];
    appSetPlainText(ui->labStatus, note);
}

// ---- reading ----

void NetworkSetting::startRead(const std::vector<int>& tabs)
{
    // Shared by both lambdas: the worker fills it, the result handler reads it afterwards, and it
    // lives as long as either of them does.
    auto r = std::make_shared<NetworkReads>();
    for (int t : tabs)
        r->want[t] = true;
    if (m_jobs->start(tr("Reading the network settings..."),
                      [r](ONVIF_DEVICE* dev) {
                          readNetworkTabs(dev, *r);
                          // Success is recorded per tab in r, so the job's own result carries
                          // nothing and the handler ignores it.
                          return 1;
                      },
                      [this, r](const DeviceJobResult&) { showReads(*r); }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// Brings each requested tab to one of three states: disabled when the device lacks the capability,
// filled and confirmable when read, or not confirmable with a reason when the read failed. Tabs
// that were not requested keep their widgets, m_read and notes.
void NetworkSetting::showReads(NetworkReads& r)
{
    // Maps the key of a failed Get to readable text. QT_TR_NOOP only marks the strings for
    // translation; tr() looks them up when the message is built. A key missing here would leave
    // the name in the message empty, so a new Get needs a row.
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
            // showInterfaces takes the list out of r, so r.got.interfaces is null from here on.
            if (r.interfacesOk)
                showInterfaces(r);
            if (r.gatewayOk)
                showGateway(r.got.gateway);
        }
        if (r.ok[tab]) {
            // The IP tab falls to default, since its two parts were shown above.
            switch (tab) {
            case NET_TAB_HOSTNAME: showHostname(r.got.hostname); break;
            case NET_TAB_DNS: showDNS(r.got.dns); break;
            case NET_TAB_NTP: showNTP(r.got.ntp); break;
            case NET_TAB_DYNDNS: showDynamicDNS(r.got.dynDns); break;
            case NET_TAB_PROTOCOLS: showNetworkProtocols(r.got.protocols); break;
            case NET_TAB_ZEROCONF: showZeroConfiguration(&r.got.zero); break;
            case NET_TAB_DISCOVERY: showDiscoveryMode(r.got.discoveryMode); break;
            default: break;
            }
            m_read[tab] = true;
            m_readWhy[tab].clear();
        } else {
            // A failed read empties this tab's record and its address text, whereas the other tabs
            // keep the values they last showed.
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
    // Done once after the loop, when m_read and m_readWhy are final for the visible tab.
    showTabNote(ui->tabWidget->currentIndex());
    updateConfirm();
}

void NetworkSetting::showInterfaces(NetworkReads& r)
{
    // Without this, clearing and refilling would run slotInterfaceChanged while m_kept still holds
    // the previous list.
    const QSignalBlocker block(ui->cmbInterfaceName);
    ui->cmbInterfaceName->clear();
    int unnamed = 0;
    for (ONVIF_NetworkInterface* n = r.got.interfaces; n; n = n->next) {
        QString name = n->InfoFlag ? fieldText(n->Info.Name) : QString();
        // Only nameless interfaces move the counter: a list of eth0, nameless, nameless shows as
        // eth0, em1, em2. The label is for display; the token in the item data identifies the
        // interface.
        if (name.isEmpty())
            name = QStringLiteral("em%1").arg(++unnamed);
        ui->cmbInterfaceName->addItem(name, fieldText(n->token));
    }
    // Ownership moves here: the old list is freed, the new one taken over, and the source set to
    // null so that the destructor of r.got does not free it a second time.
    onvif_free_NetworkInterfaces(&m_kept.interfaces);
    m_kept.interfaces = r.got.interfaces;
    r.got.interfaces = nullptr;
    // The blocked signals leave these updates to direct calls. The first item added to an emptied
    // box becomes current, hence index 0.
    slotInterfaceChanged(0);
    slotIPv4AddressChanged(ui->cmbIPv4Address->currentIndex());
    slotIPv6AddressChanged(ui->cmbIPv6Address->currentIndex());
    // setChecked() emits nothing when the state stays the same, so the fields are enabled or
    // greyed by a direct call.
    slotIPDHCPChanged(ui->chkIPDHCP->checkState());
}

// Loads one interface from m_kept into the form. When the token finds no interface, the form stays
// as it was.
void NetworkSetting::slotInterfaceChanged(int index)
{
    // Held in a variable because constData() points into it during the search.
    const QByteArray token = ui->cmbInterfaceName->itemData(index).toString().toUtf8();
    ONVIF_NetworkInterface* n = onvif_find_NetworkInterface(m_kept.interfaces, token.constData());
    if (!n)
        return;
    ui->chkIPEnable->setChecked(n->Enabled != 0);
    ui->chkIPDHCP->setChecked(netDhcpShown(n));
    ui->editIPv4Mask->clear();
    ui->editIPv6Mask->clear();
    // Stops the mask slots from running for every clear and insert; they are called once at the
    // end instead.
    const QSignalBlocker b4(ui->cmbIPv4Address), b6(ui->cmbIPv6Address);
    ui->cmbIPv4Address->clear();
    ui->cmbIPv6Address->clear();
    // The second bound keeps a count larger than the address array from reading past it. Items are
    // added in array order, so the position in the box is the index of the address entry, and the
    // data is its prefix length. Without the flag the box stays empty.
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
    // An empty box has index -1 and gives an empty mask rather than one made from prefix 0.
    ui->editIPv4Mask->setText(index < 0 ? QString() : maskOf(AF_INET, ui->cmbIPv4Address->itemData(index).toInt()));
}

void NetworkSetting::slotIPv6AddressChanged(int index)
{
    ui->editIPv6Mask->setText(index < 0 ? QString() : maskOf(AF_INET6, ui->cmbIPv6Address->itemData(index).toInt()));
}

void NetworkSetting::slotIPDHCPChanged(int state)
{
    // The partly checked state is ignored, leaving the fields as they are.
    if (state != Qt::Unchecked && state != Qt::Checked)
        return;
    // DHCP greys the masks and gateways; the two address boxes stay usable.
    for (QWidget* w : {static_cast<QWidget*>(ui->editIPv4Mask), static_cast<QWidget*>(ui->editIPv6Mask),
                       static_cast<QWidget*>(ui->editIPv4Gateway), static_cast<QWidget*>(ui->editIPv6Gateway)})
        w->setEnabled(state == Qt::Unchecked);
}

void NetworkSetting::showGateway(const tds_GetNetworkDefaultGateway_RES& res)
{
    // Only the first gateway of each family has a field, but the whole answer is kept for the
    // plan.
    ui->editIPv4Gateway->setText(fieldText(res.NetworkGateway.IPv4Address[0]));
    ui->editIPv6Gateway->setText(fieldText(res.NetworkGateway.IPv6Address[0]));
    m_kept.gateway = res;
}

// Shared by the DHCP boxes of the host name, DNS and NTP tabs: checked greys the manual fields,
// unchecked frees them, and the partly checked state changes nothing.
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
    m_kept.hostname = res;
    // Called directly because setChecked() above is silent when the box already had that state;
    // showDNS and showNTP do the same.
    slotHostnameDHCPChanged(ui->chkHostnameDHCP->checkState());
}

void NetworkSetting::showDNS(const tds_GetDNS_RES& res)
{
    ui->chkDNSDHCP->setChecked(res.FromDHCP != 0);
    // The form has two search domains and two servers; entries beyond those are not shown but
    // remain in m_kept.dns.
    ui->editSearchDomain1->setText(fieldText(res.SearchDomain[0]));
    ui->editSearchDomain2->setText(fieldText(res.SearchDomain[1]));
    ui->editDNSServer1->setText(fieldText(res.DNS[0]));
    ui->editDNSServer2->setText(fieldText(res.DNS[1]));
    m_kept.dns = res;
    slotDNSDHCPChanged(ui->chkDNSDHCP->checkState());
}

void NetworkSetting::showNTP(const tds_GetNTP_RES& res)
{
    ui->chkNTPDHCP->setChecked(res.FromDHCP != 0);
    ui->editNTPServer1->setText(fieldText(res.NTP[0]));
    ui->editNTPServer2->setText(fieldText(res.NTP[1]));
    m_kept.ntp = res;
    slotNTPDHCPChanged(ui->chkNTPDHCP->checkState());
}

void NetworkSetting::showDynamicDNS(const tds_GetDynamicDNS_RES& res)
{
    // A type outside 0 to 2 leaves the selection alone, and a name or TTL the device did not send
    // leaves its field as it was. The record is replaced either way.
    if (res.Type >= 0 && res.Type <= 2)
        ui->cmbDynamicDNSType->setCurrentIndex(res.Type);
    if (res.NameFlag)
        ui->editDynamicDNSName->setText(fieldText(res.Name));
    if (res.TTLFlag)
        ui->editDynamicDNSTTL->setText(QString::number(res.TTL));
    m_kept.dynDns = res;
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
    // A protocol the device did not report shows as disabled with port 0. Of several ports only
    // the first is shown.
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
        // Set here as well as in the slots, which do not run when the choice keeps its index.
        r.port->setEnabled(r.enabled);
        r.port->setText(QString::number(r.first));
    }
    m_kept.protocols = res;
}

void NetworkSetting::showZeroConfiguration(const tds_GetZeroConfiguration_RES* res)
{
    // Cleared first, so that a failed read leaves no earlier answer behind for the plan to compare
    // with.
    memset(&m_kept.zero, 0, sizeof(m_kept.zero));
    if (!res) {
        ui->chkZeroEnable->setText(QStringLiteral("none"));
        return;
    }
    m_kept.zero = *res;
    // The box shows the device's state: after a refused change it must not keep the wish.
    ui->chkZeroEnable->setChecked(res->Enabled != 0);
    ui->chkZeroEnable->setText(res->count > 0 ? fieldText(res->Addresses[0]) : QStringLiteral("none"));
}

void NetworkSetting::showDiscoveryMode(int mode)
{
    // Any value other than 0 selects the second item, while the record keeps the number as it
    // came.
    ui->cmbDiscoveryMode->setCurrentIndex(mode ? 1 : 0);
    m_kept.discoveryMode = mode;
}

// ---- confirm ----

QString NetworkSetting::outcomeText(NetStepOutcome outcome, const QString& why)
{
    // There is no default label, so compilers can warn when an outcome is added without a text;
    // the empty string after the switch covers a value outside the enum.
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

// The form as the operator left it.
NetworkForm NetworkSetting::formValues() const
{
    NetworkForm f;
    f.interfaceToken = ui->cmbInterfaceName->currentData().toString();
    f.ipEnable = ui->chkIPEnable->isChecked();
    f.ipDhcp = ui->chkIPDHCP->isChecked();
    f.ipv4 = ui->cmbIPv4Address->currentText();
    // Typing over an editable box changes its text but not its current index. If the first entry
    // is picked and one digit edited, the plan gets the new text with index 0 and can tell which
    // entry was meant.
    f.ipv4Index = ui->cmbIPv4Address->currentIndex();
    f.ipv4Mask = ui->editIPv4Mask->text();
    f.ipv6 = ui->cmbIPv6Address->currentText();
    f.ipv6Index = ui->cmbIPv6Address->currentIndex();
    f.ipv6Mask = ui->editIPv6Mask->text();
    f.gateway4 = ui->editIPv4Gateway->text();
    f.gateway6 = ui->editIPv6Gateway->text();
    f.hostnameDhcp = ui->chkHostnameDHCP->isChecked();
    f.hostname = ui->editHostname->text();
    f.dnsDhcp = ui->chkDNSDHCP->isChecked();
    f.searchDomain[0] = ui->editSearchDomain1->text();
    f.searchDomain[1] = ui->editSearchDomain2->text();
    f.dnsServer[0] = ui->editDNSServer1->text();
    f.dnsServer[1] = ui->editDNSServer2->text();
    f.ntpDhcp = ui->chkNTPDHCP->isChecked();
    f.ntpServer[0] = ui->editNTPServer1->text();
    f.ntpServer[1] = ui->editNTPServer2->text();
    f.dynDnsType = ui->cmbDynamicDNSType->currentData().toInt();
    f.dynDnsName = ui->editDynamicDNSName->text();
    f.dynDnsTtl = ui->editDynamicDNSTTL->text();
    // Both arrays follow the order HTTP, HTTPS, RTSP that protocolOn and protocolPort use;
    // swapping one alone would pair a port with the wrong protocol. The port text is taken even
    // when the protocol is off.
    const QComboBox* choices[NET_PROTOCOLS] = {ui->cmbHttpPort, ui->cmbHttpsPort, ui->cmbRtspPort};
    const QLineEdit* ports[NET_PROTOCOLS] = {ui->editHttpPort, ui->editHttpsPort, ui->editRtspPort};
    for (int i = 0; i < NET_PROTOCOLS; i++) {
        f.protocolOn[i] = choices[i]->currentIndex() == 0;
        f.protocolPort[i] = ports[i]->text();
    }
    f.zeroOn = ui->chkZeroEnable->isChecked();
    f.discoveryMode = ui->cmbDiscoveryMode->currentData().toInt();
    return f;
}

// How this client reaches the device, under the lock the status thread writes it with.
NetworkClient NetworkSetting::client() const
{
    NetworkClient c;
    // Everything is copied in one locked section, so host, port and scheme belong together and the
    // callers work without the lock.
    onvif_device_lock(m_device);
    c.host = fieldText(m_device->probe.xaddr.host, NET_HOST_TITLE_MAX);
    c.port = (int)m_device->probe.xaddr.port;
    c.tls = (m_device->probe.xaddr.flags & ONVIF_XADDR_HTTPS) != 0;
    onvif_device_unlock(m_device);
    return c;
}

// Goes from plan to refusal, question and job, leaving at the first point where nothing more has
// to be done.
void NetworkSetting::slotConfirm()
{
    const int tab = ui->tabWidget->currentIndex();
    if (tab < 0 || tab >= NET_TAB_COUNT || !ui->tabWidget->isTabEnabled(tab) || m_jobs->isBusy() || !m_read[tab])
        return;
    // Built on the GUI thread, since it reads widgets and m_kept. The worker then touches only the
    // plan, and the shared pointer keeps it alive until applied() has read the outcomes.
    auto a = std::make_shared<NetworkPlan>(planNetwork(tab, m_kept, formValues(), client()));
    if (!a->refusal.isEmpty()) {
        tips(a->refusal, findChild<QWidget*>(a->refusedField));
        return;
    }
    // A No to the question stops that step and every one after it.
    if (a->askBefore >= 0 && !askCutOff())
        a->decline((size_t)a->askBefore);
    // Without a request there is no job, but the outcomes are still reported and the IP tab still
    // starts its watch.
    if (!a->anyToSend()) {
        sayOutcomes(*a);
        if (tab == NET_TAB_IP)
            armWatch();
        return;
    }
    // Read back what the steps changed; the interfaces come back with the device's Hello.
    auto reload = std::make_shared<NetworkReads>();
    // For the IP tab nothing is wanted, so the read after the steps has no tab to ask for.
    if (tab != NET_TAB_IP)
        reload->want[tab] = true;
    if (m_jobs->start(tr("Applying the network settings..."),
                      [a, reload](ONVIF_DEVICE* dev) {
                          // The read follows even when a step failed, so the form returns to what
                          // the device reports.
                          runNetworkPlan(dev, *a);
                          readNetworkTabs(dev, *reload);
                          return 1;
                      },
                      [this, a, reload](const DeviceJobResult&) { applied(*a, *reload); }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void NetworkSetting::applied(NetworkPlan& a, NetworkReads& reload)
{
    // One box is enough, because runNetworkPlan stops at the first failure.
    for (const NetStep& s : a.steps) {
        if (s.outcome == NetStepOutcome::Refused || s.outcome == NetStepOutcome::Failed) {
            appInformation(this, tr("Warning"), s.failText.arg(s.why));
            break;
        }
    }
    // The first step carries the new address or port: once the device took it, the client
    // reaches it there.
    const NetStepOutcome first = a.steps.empty() ? NetStepOutcome::Unchanged : a.steps[0].outcome;
    // Only the first step counts: if it is done and the second refused, the device has still moved
    // and the record must follow. A pending restart counts as taken too.
    const bool took = first == NetStepOutcome::Done || first == NetStepOutcome::RebootNeeded;
    if (took && !a.movedHost.isEmpty())
        followDeviceHost(a.movedHost);
    if (took && a.movedPort > 0)
        followDevicePort(a.movedPort);
    sayOutcomes(a);
    // After a Confirm of the IP tab this only refreshes the note and the button, as no tab was
    // requested.
    showReads(reload);
    if (a.tab == NET_TAB_IP)
        armWatch();
}

void NetworkSetting::sayOutcomes(const NetworkPlan& a)
{
    QStringList parts;
    for (const NetStep& s : a.steps) {
        // A restart nobody asked for is no outcome worth a word.
        if (s.quiet && s.outcome != NetStepOutcome::Done && s.outcome != NetStepOutcome::Refused &&
            s.outcome != NetStepOutcome::Failed)
            continue;
        parts << tr("%1: %2").arg(s.name, outcomeText(s.outcome, s.why));
    }
    // Kept per tab, so the outcome is shown again when the operator returns to it, until the next
    // Confirm there replaces it.
    m_note[a.tab] = parts.join(QStringLiteral(" \u00b7 "));
    showTabNote(a.tab);
}

void NetworkSetting::armWatch()
{
    // The reference is copied out so that the device lock is not held while the watch is set.
    onvif_device_lock(m_device);
    char epr[sizeof(m_device->probe.EndpointReference)];
    memcpy(epr, m_device->probe.EndpointReference, sizeof(epr));
    onvif_device_unlock(m_device);
    // An empty reference names no device to wait for, so no watch is set and the destructor has
    // none to remove.
    if (epr[0]) {
        onvif_set_probe_watch(epr, ONVIF_PROBE_KIND_HELLO, probeWatchCallback, this);
        m_watchArmed = true;
    }
}

void NetworkSetting::probeWatchCallback(ONVIF_PROBE_INFO*, int, void* context)
{
    // This can run on the discovery thread, so it touches no widget itself; the context is the
    // dialog that armWatch passed in.
    auto* self = static_cast<NetworkSetting*>(context);
    // Posted, never waited for: the GUI thread may be in the destructor, waiting for the
    // mutex this callback runs under. A post to a deleted dialog is dropped with it.
    QMetaObject::invokeMethod(self, [self] { self->reloadInterfaces(); }, Qt::QueuedConnection);
}

void NetworkSetting::reloadInterfaces()
{
    // Tested before startRead, which would otherwise tell the operator about a busy device for a
    // read they never asked for. The busyChanged handler runs it later.
    if (m_jobs->isBusy()) {
        m_reloadPending = true;
        return;
    }
    startRead({NET_TAB_IP});
}
