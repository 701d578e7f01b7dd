#pragma once
// The dialog in which the operator views and changes one device's network configuration,
// one tab each: interfaces and gateways, host name, DNS, NTP, dynamic DNS, protocols, zero
// configuration and discovery mode. Everything is read while the dialog is built; Confirm
// applies the tab on top and reads that tab back. A change that could cut this client off
// from the device is asked about first, and once the device takes a new address or port the
// device record follows it.
#include <QString>

#include "DialogTitleBar.h"
#include "onvif_tds_types.h"

namespace Ui {
class NetworkSetting;
}

struct ONVIF_DEVICE_EX;
struct ONVIF_PROBE_INFO;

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

class NetworkSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    NetworkSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~NetworkSetting() override;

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

    void getNetworkInterfaces();
    void getDefaultGateway();
    int setNetworkInterfaces();         // the device's RebootNeeded, or 0
    void setDefaultGateway();
    void getHostname();
    void setHostname();
    void getDNS();
    void setDNS();
    void getNTP();
    void setNTP();
    void getDynamicDNS();
    void setDynamicDNS();
    void getNetworkProtocols();
    void setNetworkProtocols();
    void getZeroConfiguration();
    void setZeroConfiguration();
    void getDiscoveryMode();
    void setDiscoveryMode();

    // Runs on the discovery thread: only hands the reload to the GUI thread.
    static void probeWatchCallback(ONVIF_PROBE_INFO* info, int kind, void* context);
    void reloadInterfaces();

    bool tips(const QString& text, QWidget* focus);
    void warn(const QString& what);
    bool askCutOff();
    void followDeviceHost(const QString& host);
    QString deviceHost() const;

    Ui::NetworkSetting* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;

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
};
