#pragma once
// The dialog in which the operator views and changes one device's network configuration,
// one tab each: interfaces and gateways, host name, DNS, NTP, dynamic DNS, protocols, zero
// configuration and discovery mode. Everything is read as a device job once the dialog is
// built; Confirm checks the tab on top, asks before a change that could cut this client off,
// then applies it as a job of steps and reads the tab back. A step declined, refused by the
// device or failed stops the steps after it, and the outcome of each is said under the tabs.
// A tab whose read failed says why and cannot be confirmed. Once the device takes a new
// address or port the device record follows it.
#include <memory>
#include <vector>

#include <QString>

#include "DialogTitleBar.h"
#include "onvif_tds_types.h"

namespace Ui {
class NetworkSetting;
}

struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;
struct ONVIF_PROBE_INFO;
class DeviceJobRunner;
class QLineEdit;
class QWidget;

// Tab indexes, the order Confirm dispatches on.
enum NetworkSettingTab {
    NET_TAB_IP = 0,
    NET_TAB_HOSTNAME,
    NET_TAB_DNS,
    NET_TAB_NTP,
    NET_TAB_DYNDNS,
    NET_TAB_PROTOCOLS,
    NET_TAB_ZEROCONF,
    NET_TAB_DISCOVERY,
    NET_TAB_COUNT
};

#define NET_DDNS_TTL_MAX 2147483647     // s: the request's TTL is a 32-bit count of seconds
#define NET_PORT_TEXT_MAX 5             // digits of a port field
#define NET_IPV4_TEXT_MAX 15            // "255.255.255.255"
#define NET_IPV6_TEXT_MAX 45            // the longest IPv6 text form

// What became of one step of a Confirm.
enum class NetStepOutcome {
    Unchanged,          // nothing differed: not sent
    Declined,           // the operator answered No to the question before it
    Refused,            // the device answered with a fault
    Failed,             // no answer, or not one that could be read
    Done,
    RebootNeeded,       // done; the device said it must restart for it
    NotSent,            // an earlier step was declined, refused or failed
};

struct NetworkReads;
struct NetworkApply;

class NetworkSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    NetworkSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~NetworkSetting() override;

    // A job is out to the device.
    bool isBusy() const;
    // Why the tab could not be read; empty when it was (or is still being read).
    QString readFailure(int tab) const { return m_readWhy[tab]; }
    // The outcome text of a step, as the status line says it.
    static QString outcomeText(NetStepOutcome outcome, const QString& why);

public slots:
    void slotConfirm();
    void slotInterfaceChanged(int index);
    void slotIPv4AddressChanged(int index);
    void slotIPv6AddressChanged(int index);
    void slotIPDHCPChanged(int state);
    void slotHostnameDHCPChanged(int state);
    void slotDNSDHCPChanged(int state);
    void slotNTPDHCPChanged(int state);
    void slotHttpPortChanged(int index);
    void slotHttpsPortChanged(int index);
    void slotRtspPortChanged(int index);

private:
    void initUI();
    void initConnections();
    void capEdits();

    // Reading: which tabs, on the worker; then shown on the GUI thread.
    void startRead(const std::vector<int>& tabs);
    void showReads(NetworkReads& r);
    void showInterfaces(NetworkReads& r);
    void showGateway(const tds_GetNetworkDefaultGateway_RES& res);
    void showHostname(const tds_GetHostname_RES& res);
    void showDNS(const tds_GetDNS_RES& res);
    void showNTP(const tds_GetNTP_RES& res);
    void showDynamicDNS(const tds_GetDynamicDNS_RES& res);
    void showNetworkProtocols(const tds_GetNetworkProtocols_RES& res);
    void showZeroConfiguration(const tds_GetZeroConfiguration_RES* res);
    void showDiscoveryMode(int mode);

    // Confirm: each plan checks the form, asks what must be asked and fills the steps; false
    // when nothing is to be sent (a refusal at a field, or all declined or unchanged).
    bool planInterfaces(NetworkApply& a);
    bool planHostname(NetworkApply& a);
    bool planDNS(NetworkApply& a);
    bool planNTP(NetworkApply& a);
    bool planDynamicDNS(NetworkApply& a);
    bool planNetworkProtocols(NetworkApply& a);
    bool planZeroConfiguration(NetworkApply& a);
    bool planDiscoveryMode(NetworkApply& a);
    void applied(NetworkApply& a);
    void sayOutcomes(const NetworkApply& a);

    // Runs on the discovery thread: only hands the reload to the GUI thread.
    static void probeWatchCallback(ONVIF_PROBE_INFO* info, int kind, void* context);
    void reloadInterfaces();
    void armWatch();

    void updateConfirm();
    void showTabNote(int tab);
    bool tips(const QString& text, QWidget* focus);
    bool refusePort(QLineEdit* field);
    bool askCutOff();
    void followDeviceHost(const QString& host);
    void followDevicePort(int port);
    QString deviceHost() const;

    Ui::NetworkSetting* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;

    tds_GetNetworkDefaultGateway_RES m_gateway = {};
    tds_GetHostname_RES m_hostname = {};
    tds_GetDNS_RES m_dns = {};
    tds_GetNTP_RES m_ntp = {};
    tds_GetDynamicDNS_RES m_dynDns = {};
    tds_GetNetworkProtocols_RES m_protocols = {};
    int m_discoveryMode = 0;
    ONVIF_NetworkInterface* m_interfaces = nullptr;
    tds_GetZeroConfiguration_RES m_zero = {};
    bool m_watchArmed = false;
    bool m_reloadPending = false;       // a Hello came while a job was out
    QString m_readWhy[NET_TAB_COUNT];   // a failed read, per tab
    bool m_read[NET_TAB_COUNT] = {};    // the tab holds the device's values
    QString m_note[NET_TAB_COUNT];      // the status line of each tab
};
