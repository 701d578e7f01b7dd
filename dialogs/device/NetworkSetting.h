#pragma once
// The dialog in which the operator views and changes one device's network configuration,
// one tab each: interfaces and gateways, host name, DNS, NTP, dynamic DNS, protocols, zero
// configuration and discovery mode. Everything is read as a device job once the dialog is
// built; Confirm checks the tab on top, asks before a change that could cut this client off,
// then applies it as a job of steps and reads the tab back. A step declined, refused by the
// device or failed stops the steps after it, and the outcome of each is said under the tabs.
// A tab whose read failed says why and cannot be confirmed. Once the device takes a new
// address or port the device record follows it.
#include <vector>

#include <QString>

#include "DialogTitleBar.h"
#include "NetworkPlan.h"

namespace Ui {
class NetworkSetting;
}

struct ONVIF_DEVICE_EX;
struct ONVIF_PROBE_INFO;
class DeviceJobRunner;
class QWidget;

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

    // Confirm: the form's values and this client's address go to the plan; the answer to its
    // question, the steps as a job, the outcome of each said under the tabs.
    NetworkForm formValues() const;
    NetworkClient client() const;
    void applied(NetworkPlan& a, NetworkReads& reload);
    void sayOutcomes(const NetworkPlan& a);

    // Runs on the discovery thread: only hands the reload to the GUI thread.
    static void probeWatchCallback(ONVIF_PROBE_INFO* info, int kind, void* context);
    void reloadInterfaces();
    void armWatch();

    void updateConfirm();
    void showTabNote(int tab);
    bool tips(const QString& text, QWidget* focus);
    bool askCutOff();
    void followDeviceHost(const QString& host);
    void followDevicePort(int port);

    Ui::NetworkSetting* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;

    NetworkRecords m_kept;              // the device's last answers, per tab
    bool m_watchArmed = false;
    bool m_reloadPending = false;       // a Hello came while a job was out
    QString m_readWhy[NET_TAB_COUNT];   // a failed read, per tab
    bool m_read[NET_TAB_COUNT] = {};    // the tab holds the device's values
    QString m_note[NET_TAB_COUNT];      // the status line of each tab
};
