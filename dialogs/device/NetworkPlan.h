#pragma once
// What a Confirm of the network settings dialog sends, and in which order: from what the device
// answered and what the form holds, the checks of the tab's fields and the list of steps, each
// with its request, whether it goes out and whether the operator is asked first. No widget and
// no device here, so each tab's rule reads as a table of (answer, form) -> requests. The worker
// side is here too: the reads of each tab and the steps run in order, the first failure
// stopping the rest.
#include <stddef.h>

#include <vector>

#include <QString>

#include "onvif_device.h"
#include "onvif_req_types.h"
#include "onvif_tds_types.h"

struct ONVIF_DEVICE;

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
#define NET_PROTOCOLS 3                 // HTTP, HTTPS, RTSP, in the tab's order

// What the device answered, as the dialog keeps it: the reference of every change test and the
// base of every Set. Owns the interface list.
struct NetworkRecords
{
    NetworkRecords() = default;
    NetworkRecords(const NetworkRecords&) = delete;
    NetworkRecords& operator=(const NetworkRecords&) = delete;
    ~NetworkRecords() { onvif_free_NetworkInterfaces(&interfaces); }

    ONVIF_NetworkInterface* interfaces = nullptr;
    tds_GetNetworkDefaultGateway_RES gateway = {};
    tds_GetHostname_RES hostname = {};
    tds_GetDNS_RES dns = {};
    tds_GetNTP_RES ntp = {};
    tds_GetDynamicDNS_RES dynDns = {};
    tds_GetNetworkProtocols_RES protocols = {};
    tds_GetZeroConfiguration_RES zero = {};
    int discoveryMode = 0;              // ONVIF DiscoveryMode: 0 Discoverable, 1 NonDiscoverable
};

// The form as the operator left it, one group per tab, texts as typed.
struct NetworkForm
{
    // IP: the interface chosen (its token), the boxes, each address with the entry it was
    // picked from (-1: typed where none was picked), masks and gateways.
    QString interfaceToken;
    bool ipEnable = false;
    bool ipDhcp = false;
    QString ipv4, ipv4Mask, ipv6, ipv6Mask, gateway4, gateway6;
    int ipv4Index = -1, ipv6Index = -1;
    bool hostnameDhcp = false;
    QString hostname;
    bool dnsDhcp = false;
    QString searchDomain[2], dnsServer[2];
    bool ntpDhcp = false;
    QString ntpServer[2];
    int dynDnsType = 0;
    QString dynDnsName, dynDnsTtl;
    bool protocolOn[NET_PROTOCOLS] = {};
    QString protocolPort[NET_PROTOCOLS];
    bool zeroOn = false;
    int discoveryMode = 0;
};

// How this client reaches the device: a change that moves or closes that address or port cuts
// the client off.
struct NetworkClient
{
    QString host;
    int port = 0;
    bool tls = false;
};

enum class NetOp {
    SetNetworkInterfaces,
    SetNetworkDefaultGateway,
    SystemReboot,                       // only when an earlier step said the device must restart
    SetHostname,
    SetHostnameFromDHCP,
    SetDNS,
    SetNTP,
    SetDynamicDNS,
    SetNetworkProtocols,
    SetZeroConfiguration,
    SetDiscoveryMode,
};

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

struct NetStep
{
    NetOp op;
    QString name;                       // as the status line names it
    QString failText;                   // the Warning box, %1 the reason
    bool send = false;                  // planned to go out
    bool quiet = false;                 // said only when it went out
    NetStepOutcome outcome = NetStepOutcome::Unchanged;
    QString why;
};

struct NetworkPlan
{
    int tab = 0;
    // A field the tab cannot send as it is: the Tips text and the field's object name; no steps.
    QString refusal;
    QString refusedField;
    std::vector<NetStep> steps;
    // The step the operator is asked about first (the change can cut this client off); -1: none.
    int askBefore = -1;
    QString movedHost;                  // the device's new address for this client, once done
    int movedPort = 0;                  // its new port, once done
    int reboot = 0;                     // worker: a step said the device must restart

    tds_SetNetworkInterfaces_REQ ifReq = {};
    tds_SetNetworkDefaultGateway_REQ gwReq = {};
    tds_SetHostname_REQ hostReq = {};
    tds_SetDNS_REQ dnsReq = {};
    tds_SetNTP_REQ ntpReq = {};
    tds_SetDynamicDNS_REQ ddnsReq = {};
    tds_SetNetworkProtocols_REQ protoReq = {};
    tds_SetZeroConfiguration_REQ zeroReq = {};
    tds_SetDiscoveryMode_REQ discReq = {};

    bool anyToSend() const;
    // After a step the operator declined, nothing further goes out.
    void decline(size_t i);
};

// The DHCP box as the form shows an interface: IPv4 DHCP on, else IPv6 DHCP other than Off.
bool netDhcpShown(const ONVIF_NetworkInterface* n);

// The plan of a Confirm of tab. A field refused leaves refusal set and no steps.
NetworkPlan planNetwork(int tab, const NetworkRecords& kept, const NetworkForm& form, const NetworkClient& client);

// The reads of one job: asked for on the GUI thread, made on the worker, shown back on the GUI
// thread. A tab counts as read only when every Get of it succeeded.
struct NetworkReads
{
    bool want[NET_TAB_COUNT] = {};
    bool skipped[NET_TAB_COUNT] = {};   // the device lacks the capability: no request
    int ok[NET_TAB_COUNT] = {};
    QString what[NET_TAB_COUNT];        // the Get that failed, as a key
    QString why[NET_TAB_COUNT];         // and its reason
    int interfacesOk = 0;
    int gatewayOk = 0;
    NetworkRecords got;
};

// On the worker: the Gets of every tab r wants.
void readNetworkTabs(ONVIF_DEVICE* dev, NetworkReads& r);
// On the worker: the steps planned to go out, in order; the first that fails stops the rest.
void runNetworkPlan(ONVIF_DEVICE* dev, NetworkPlan& plan);
