/*
 * Turns what the operator typed on one tab of the network dialog into an ordered list of device
 * requests, and carries that list out. planNetwork picks the planner for the tab; the planner
 * checks the form, fills a request structure inside the plan from the records read earlier plus
 * the edits, and adds steps marked to send only where something differs. A bad field empties the
 * step list and leaves a refusal instead. The caller may then decline a step before runNetworkPlan
 * sends the rest in order, stopping at the first failure. readNetworkTabs fetches the records the
 * planners compare against, so it has to come first.
 */
#include "NetworkPlan.h"

#include <string.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <sys/socket.h>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "net_util.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_trans.h"
#include "text_buf.h"

#define NET_DNS_LABEL_MAX 63            // bytes of one label of a host name (RFC 1035 2.3.4)
#define NET_PORT_MAX 65535

namespace {

// The dialog's texts: the plan speaks in its words.
QString tr(const char* text)
{
    // The context string is the lookup key for the translations: with another context Qt finds no
    // entry and hands the text back untranslated.
    return QCoreApplication::translate("NetworkSetting", text);
}

// Digits only, from lo to hi; -1 for anything else (blank, sign, letters, out of range).
long long digitsInRange(const QString& s, long long lo, long long hi)
{
    const QString t = s.trimmed();
    // Eighteen digits stay below the limit of long long (about 9.2 x 10^18), so the conversion
    // further down cannot overflow.
    if (t.isEmpty() || t.size() > 18)
        return -1;
    // Compared by code and not with QChar::isDigit, which also accepts the digits of other
    // scripts. A sign or an inner space ends here too.
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    // Leading zeros are harmless: "0080" with the range 1 to 65535 gives 80, while "0" and "65536"
    // give -1.
    const long long v = t.toLongLong();
    return v >= lo && v <= hi ? v : -1;
}

// A host or domain name as RFC 1123 2.1 allows it: dot-separated labels of letters, digits
// and hyphens, no label empty, longer than 63 or starting or ending with a hyphen; at most
// maxBytes in all. ASCII only, so the field holds it as typed.
bool isHostName(const QString& s, int maxBytes)
{
    // The size counts characters, which equals bytes here because the loop below lets only ASCII
    // through.
    if (s.isEmpty() || s.size() > maxBytes)
        return false;
    // Splitting keeps empty parts, so "a..b", ".a" and "a." each yield an empty label and are
    // refused, while "cam-1.local" passes.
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
    // Sixteen bytes hold either family; inet_pton fills the first four for IPv4 and all of them
    // for IPv6, in network order, so the leading bits come first.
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

bool isIPv4(const QString& s)
{
    // The temporary byte array lives until the end of the full expression, so the pointer stays
    // valid for the whole call. The same holds for the two checks below.
    return is_ip_address(s.toLatin1().constData()) != 0;
}

bool isIPv6(const QString& s)
{
    return is_ipv6_address(s.toLatin1().constData()) != 0;
}

bool isAddress(const QString& s)
{
    return is_ip_or_ipv6_address(s.toLatin1().constData()) != 0;
}

// One family's edit of the selected interface: which entry the text goes to, and whether
// anything differs from what the device reported.
template <class Addr>
bool applyAddress(Addr* addrs, uint32_t* count, int selected, const QString& typed, int prefix, bool* changed)
{
    // An empty field leaves the entry as the device reported it; clearing the text does not delete
    // an address.
    if (typed.isEmpty())
        return true;
    // With two entries and index 1 the second is edited in place; with index -1 the text goes to
    // entry 2 and the count becomes 3.
    int at = selected;
    if (at < 0 || at >= (int)*count) {
        // Typed with no entry selected: the next free entry, none when all four are taken.
        if (*count >= ONVIF_MAX_IF_ADDRS)
            return false;
        at = (int)*count;
        (*count)++;
        *changed = true;
    }
    // Compared before the entry is overwritten. The flag is only ever raised here, because the
    // caller passes the same one for both families and has already noted its DHCP and Enable
    // changes in it.
    if (fieldText(addrs[at].Address) != typed || addrs[at].PrefixLength != prefix)
        *changed = true;
    setFieldText(addrs[at].Address, typed);
    addrs[at].PrefixLength = prefix;
    return true;
}

// Refuses the tab at a field: no step goes out.
void refuse(NetworkPlan& a, const QString& text, const char* field)
{
    // Steps may already have been added when a later check fails, so they are dropped: a refused
    // plan has nothing to run, whatever its request structures hold by then.
    a.steps.clear();
    a.refusal = text;
    a.refusedField = QString::fromLatin1(field);
}

// Adds the step even when it is not to be sent, so the plan still lists it by name. The returned
// reference is for use at once, as appending a further step may move the elements.
NetStep& addStep(NetworkPlan& a, NetOp op, const QString& name, const QString& failText, bool send)
{
    NetStep s;
    s.op = op;
    s.name = name;
    s.failText = failText;
    s.send = send;
    a.steps.push_back(s);
    return a.steps.back();
}

// Plans up to three requests: the interface, the gateway and a restart. All are added unsent and
// switched on further down, once the comparison with the kept records shows a difference. With
// DHCP on, the address, mask and gateway fields are neither checked nor used.
void planInterfaces(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f, const NetworkClient& client)
{
    const QString v4 = f.ipv4.trimmed(), mask4 = f.ipv4Mask.trimmed();
    const QString v6 = f.ipv6.trimmed(), mask6 = f.ipv6Mask.trimmed();
    const QString gw4 = f.gateway4.trimmed(), gw6 = f.gateway6.trimmed();
    const bool dhcp = f.ipDhcp;
    const bool enable = f.ipEnable;

    // Every field of the tab is checked before anything is asked or sent.
    if (!dhcp) {
        // An empty field passes each of these checks; only text that is present has to be valid.
        if (!v4.isEmpty() && !isIPv4(v4))
            return refuse(a, tr("Invalid IPv4 Address."), "cmbIPv4Address");
        if (!mask4.isEmpty() && (!isIPv4(mask4) || !contiguousMask(mask4, AF_INET)))
            return refuse(a, tr("Invalid IPv4 Subnet mask."), "editIPv4Mask");
        if (!v6.isEmpty() && !isIPv6(v6))
            return refuse(a, tr("Invalid IPv6 Address."), "cmbIPv6Address");
        if (!mask6.isEmpty() && (!isIPv6(mask6) || !contiguousMask(mask6, AF_INET6)))
            return refuse(a, tr("Invalid IPv6 Subnet mask."), "editIPv6Mask");
        if (!gw4.isEmpty() && !isIPv4(gw4))
            return refuse(a, tr("Invalid gateway."), "editIPv4Gateway");
        if (!gw6.isEmpty() && !isIPv6(gw6))
            return refuse(a, tr("Invalid gateway."), "editIPv6Gateway");
    }

    // The order is relied on twice: the code below addresses these steps by index 0, 1 and 2, and
    // the restart step looks at the answer to the interface step, which must therefore have run
    // before it.
    addStep(a, NetOp::SetNetworkInterfaces, tr("Interface"), tr("Network settings failed! reason : %1"), false);
    addStep(a, NetOp::SetNetworkDefaultGateway, tr("Default gateway"),
            tr("Default gateway settings failed! reason : %1"), false);
    // After the others, so the device restarts with all of them.
    addStep(a, NetOp::SystemReboot, tr("Restart"), tr("Reboot failed! reason : %1"), false).quiet = true;

    // The interface.
    bool cutOff = false;
    const QByteArray token = f.interfaceToken.toUtf8();
    const ONVIF_NetworkInterface* kept = onvif_find_NetworkInterface(k.interfaces, token.constData());
    // An unknown token, or a static setup with both addresses empty, leaves the interface step
    // unsent; the gateway below is still compared on its own.
    if (kept && !(!dhcp && v4.isEmpty() && v6.isEmpty())) {
        // A reference into the plan, so what is filled here is what runStep later sends.
        tds_SetNetworkInterfaces_REQ& req = a.ifReq;
        memset(&req, 0, sizeof(req));
        text_copy(req.InterfaceToken, sizeof(req.InterfaceToken), kept->token);
        // The MTU counts only if the device reported the information block that contains it.
        req.MTUFlag = kept->InfoFlag && kept->Info.MTUFlag;
        req.IPv4Flag = kept->IPv4Flag;
        req.IPv6Flag = kept->IPv6Flag;
        // Wi-Fi settings come back without their keys: sent again they could wipe them.
        req.ExtensionFlag = 0;
        // Starts as a copy of the device's own values, so whatever the operator did not touch goes
        // back as it was read.
        ONVIF_NetworkInterfaceSetConfiguration& n = req.NetworkInterface;
        n.Enabled = kept->Enabled;
        n.Info = kept->Info;
        n.IPv4 = kept->IPv4;
        n.IPv6 = kept->IPv6;

        // Only what the operator changed goes out: the DHCP and Enable boxes when they differ
        // from what was shown, each address and mask when it differs from the device's.
        bool changed = false;
        // Compared with the same function that defines the shown state of the box, not with the
        // raw IPv4 flag: an interface with DHCP on IPv6 alone already counts as DHCP.
        const bool keptDhcp = netDhcpShown(kept);
        if (dhcp != keptDhcp) {
            changed = true;
            // One box stands for both families, so both are switched together.
            n.IPv4.DHCP = dhcp;
            n.IPv6.DHCP = dhcp ? ONVIF_IPv6DHCPConfiguration_Auto : ONVIF_IPv6DHCPConfiguration_Off;
        }
        if (enable != (kept->Enabled != 0)) {
            changed = true;
            n.IPv4.Enabled = enable;
            n.IPv6.Enabled = enable;
        }
        // Set when the entry holding the address this client is connected to gets another one.
        bool addressMoved = false;
        if (!dhcp) {
            const int prefix4 = mask4.isEmpty() ? 0 : get_prefix_len_by_mask(mask4.toLatin1().constData());
            const int prefix6 = mask6.isEmpty() ? 0 : get_prefix_len_by_mask(mask6.toLatin1().constData());
            const int i4 = f.ipv4Index;
            const int i6 = f.ipv6Index;
            // The flag copied from the device can be 0 for a family it did not report, so a typed
            // address raises it to have that block counted as present.
            if (!v4.isEmpty()) {
                req.IPv4Flag = 1;
                n.IPv4.Enabled = enable;
            }
            if (!v6.isEmpty()) {
                req.IPv6Flag = 1;
                n.IPv6.Enabled = enable;
            }
            if (!applyAddress(n.IPv4.address, &n.IPv4.count, i4, v4, prefix4, &changed))
                return refuse(a, tr("The interface has four IPv4 addresses already."), "cmbIPv4Address");
            if (!applyAddress(n.IPv6.address, &n.IPv6.count, i6, v6, prefix6, &changed))
                return refuse(a, tr("The interface has four IPv6 addresses already."), "cmbIPv6Address");
            // The address this client talks to, replaced by another.
            if (i4 >= 0 && i4 < (int)kept->IPv4.count && fieldText(kept->IPv4.address[i4].Address) == client.host &&
                v4 != client.host) {
                addressMoved = true;
                a.movedHost = v4;
            } else if (i6 >= 0 && i6 < (int)kept->IPv6.count &&
                       fieldText(kept->IPv6.address[i6].Address) == client.host && v6 != client.host) {
                addressMoved = true;
                a.movedHost = v6;
            }
        }
        if (changed) {
            // Three changes can end the connection and so call for a question first: the client's
            // address replaced, an enabled interface switched off, or DHCP switched on where it
            // was not shown before. A changed mask alone is sent without asking.
            a.steps[0].send = true;
            cutOff = addressMoved || (!enable && kept->Enabled) || (dhcp && !keptDhcp);
        }
    }

    // The gateway, unless the addresses come from DHCP.
    if (!dhcp && (gw4 != fieldText(k.gateway.NetworkGateway.IPv4Address[0]) ||
                  gw6 != fieldText(k.gateway.NetworkGateway.IPv6Address[0]))) {
        // The request and the reported gateway are different types copied byte for byte; the build
        // stops if their sizes ever drift apart.
        static_assert(sizeof(a.gwReq) == sizeof(k.gateway.NetworkGateway), "same layout");
        // The whole record is copied first, so gateway entries after the first of each family,
        // which the form does not show, are sent back unchanged.
        memcpy(&a.gwReq, &k.gateway.NetworkGateway, sizeof(a.gwReq));
        setFieldText(a.gwReq.IPv4Address[0], gw4);
        setFieldText(a.gwReq.IPv6Address[0], gw6);
        a.steps[1].send = true;
    }

    // Only an interface change can ask for a restart.
    a.steps[2].send = a.steps[0].send;
    // A No to the question stops this step and every one after it.
    if (cutOff)
        a.askBefore = 0;
}

void planHostname(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f)
{
    // A static name may not be empty, because isHostName refuses an empty string; with DHCP chosen
    // the typed name is ignored altogether.
    const QString name = f.hostname.trimmed();
    if (f.hostnameDhcp) {
        // An empty SetHostname is no way to ask for the DHCP name; this operation is.
        addStep(a, NetOp::SetHostnameFromDHCP, tr("Host name"), tr("Hostname settings failed! reason : %1"),
                !k.hostname.FromDHCP);
        return;
    }
    // One less than the field size leaves room for the terminating zero.
    if (!isHostName(name, ONVIF_HOST_NAME_LEN - 1))
        return refuse(a, tr("Invalid host name."), "editHostname");
    setFieldText(a.hostReq.Name, name);
    // Leaving DHCP counts as a change even when the typed name equals the one the device already
    // has.
    addStep(a, NetOp::SetHostname, tr("Host name"), tr("Hostname settings failed! reason : %1"),
            k.hostname.FromDHCP || name != fieldText(k.hostname.Name));
}

void planDNS(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f)
{
    const QString d1 = f.searchDomain[0].trimmed(), d2 = f.searchDomain[1].trimmed();
    const QString s1 = f.dnsServer[0].trimmed(), s2 = f.dnsServer[1].trimmed();
    const bool dhcp = f.dnsDhcp;
    bool changed = true;
    if (!dhcp) {
        // The first server is required in static mode, as isAddress refuses an empty string; the
        // second server and both search domains are optional.
        if (!isAddress(s1))
            return refuse(a, tr("Invalid DNS Address."), "editDNSServer1");
        if (!s2.isEmpty() && !isAddress(s2))
            return refuse(a, tr("Invalid DNS Address."), "editDNSServer2");
        if (!d1.isEmpty() && !isHostName(d1, ONVIF_SEARCH_DOMAIN_LEN - 1))
            return refuse(a, tr("Invalid search domain."), "editSearchDomain1");
        if (!d2.isEmpty() && !isHostName(d2, ONVIF_SEARCH_DOMAIN_LEN - 1))
            return refuse(a, tr("Invalid search domain."), "editSearchDomain2");
        changed = k.dns.FromDHCP || d1 != fieldText(k.dns.SearchDomain[0]) || d2 != fieldText(k.dns.SearchDomain[1]) ||
                  s1 != fieldText(k.dns.DNS[0]) || s2 != fieldText(k.dns.DNS[1]);
    } else {
        // With DHCP chosen the text fields are not compared, so the step goes out only when the
        // device was not on DHCP before.
        changed = !k.dns.FromDHCP;
    }
    tds_SetDNS_REQ& req = a.dnsReq;
    // The form edits the first two entries of each list; copying the lists first keeps the entries
    // behind them as the device reported them.
    memcpy(req.SearchDomain, k.dns.SearchDomain, sizeof(req.SearchDomain));
    memcpy(req.DNSManual, k.dns.DNS, sizeof(req.DNSManual));
    req.FromDHCP = dhcp;
    req.SearchDomainFlag = !d1.isEmpty() || !d2.isEmpty();
    setFieldText(req.SearchDomain[0], d1);
    setFieldText(req.SearchDomain[1], d2);
    setFieldText(req.DNSManual[0], s1);
    setFieldText(req.DNSManual[1], s2);
    addStep(a, NetOp::SetDNS, tr("DNS"), tr("DNS settings failed! reason : %1"), changed);
}

void planNTP(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f)
{
    const QString n1 = f.ntpServer[0].trimmed(), n2 = f.ntpServer[1].trimmed();
    const bool dhcp = f.ntpDhcp;
    bool changed = true;
    // An address of either family or a host name: the request writer types each by its form.
    auto serverOk = [](const QString& s) { return isAddress(s) || isHostName(s, ONVIF_NTP_NAME_LEN - 1); };
    if (!dhcp) {
        // The first server is required unless DHCP supplies it; the second may be left empty.
        if (n1.isEmpty() || !serverOk(n1))
            return refuse(a, tr("Invalid NTP server address."), "editNTPServer1");
        if (!n2.isEmpty() && !serverOk(n2))
            return refuse(a, tr("Invalid NTP server address."), "editNTPServer2");
        changed = k.ntp.FromDHCP || n1 != fieldText(k.ntp.NTP[0]) || n2 != fieldText(k.ntp.NTP[1]);
    } else {
        changed = !k.ntp.FromDHCP;
    }
    tds_SetNTP_REQ& req = a.ntpReq;
    // As with DNS, entries beyond the two on the form are carried over from the device.
    memcpy(req.NTPManual, k.ntp.NTP, sizeof(req.NTPManual));
    req.FromDHCP = dhcp;
    setFieldText(req.NTPManual[0], n1);
    setFieldText(req.NTPManual[1], n2);
    addStep(a, NetOp::SetNTP, tr("NTP"), tr("NTP settings failed! reason : %1"), changed);
}

void planDynamicDNS(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f)
{
    const int type = f.dynDnsType;
    const QString ttlText = f.dynDnsTtl.trimmed();
    const QString name = f.dynDnsName.trimmed();
    // An empty TTL is none; anything else is whole seconds the request can carry.
    long long ttl = 0;
    if (!ttlText.isEmpty()) {
        // The range starts at 1, so a typed "0" is refused; only an empty field means no TTL.
        ttl = digitsInRange(ttlText, 1, NET_DDNS_TTL_MAX);
        if (ttl < 0)
            return refuse(a, tr("Invalid TTL: enter whole seconds from 1 to %1.").arg(NET_DDNS_TTL_MAX),
                          "editDynamicDNSTTL");
    }
    if (!name.isEmpty() && !isHostName(name, ONVIF_HOST_NAME_LEN - 1))
        return refuse(a, tr("Invalid dynamic DNS name."), "editDynamicDNSName");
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
    // Sent when the type, the name or the TTL differs. An empty TTL is compared as 0, so it
    // matches a device that reported none.
    addStep(a, NetOp::SetDynamicDNS, tr("Dynamic DNS"), tr("Dynamic DNS settings failed! reason : %1"),
            !(type == (int)k.dynDns.Type && name == fieldText(k.dynDns.Name) && ttl == k.dynDns.TTL));
}

// One protocol of the request, seen the same way for HTTP, HTTPS and RTSP.
struct ProtocolView
{
    // The pointers lead into the protocols record handed to protocolAt: writing through them
    // changes that record, which has to outlive the view.
    uint32_t* listed;
    int32_t* enabled;
    int32_t* ports;
};

ProtocolView protocolAt(ONVIF_NetworkProtocols& p, int i)
{
    // The order HTTP, HTTPS, RTSP is shared with the form's arrays and with the table of field
    // names in planNetworkProtocols; they have to change together.
    switch (i) {
    case 0: return {&p.HTTPFlag, &p.HTTPEnabled, p.HTTPPort};
    case 1: return {&p.HTTPSFlag, &p.HTTPSEnabled, p.HTTPSPort};
    default: return {&p.RTSPFlag, &p.RTSPEnabled, p.RTSPPort};
    }
}

void planNetworkProtocols(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f, const NetworkClient& client)
{
    static const char* const fields[NET_PROTOCOLS] = {"editHttpPort", "editHttpsPort", "editRtspPort"};
    // A copy of the device's state that stays untouched while the request is edited, so old and
    // new can be compared protocol by protocol. It is not const because protocolAt takes a plain
    // reference.
    ONVIF_NetworkProtocols kept = k.protocols.NetworkProtocols;
    a.protoReq.NetworkProtocols = kept;
    ONVIF_NetworkProtocols& p = a.protoReq.NetworkProtocols;
    // A port is checked where it is switched on; a protocol switched off keeps its port.
    bool changed = false;
    for (int i = 0; i < NET_PROTOCOLS; i++) {
        const ProtocolView was = protocolAt(kept, i);
        const ProtocolView now = protocolAt(p, i);
        const bool on = f.protocolOn[i];
        if (on) {
            // The text of a protocol that is switched off is never looked at, so a leftover bad
            // port there does not block the tab.
            const long long port = digitsInRange(f.protocolPort[i], 1, NET_PORT_MAX);
            if (port < 0)
                return refuse(a, tr("Invalid port: enter a number from 1 to 65535."), fields[i]);
            now.ports[0] = (int)port;
            // The device may not have listed it: switched on, it goes out all the same.
            *now.listed = 1;
        }
        *now.enabled = on;
        // HTTP moved from port 80 to 8080, or only its box toggled, marks the whole request as
        // changed; all three protocols travel in one request.
        changed = changed || on != (*was.enabled != 0) || now.ports[0] != was.ports[0];
    }
    addStep(a, NetOp::SetNetworkProtocols, tr("Protocols"), tr("Network protocols settings failed! reason : %1"),
            changed);
    if (!changed)
        return;

    // The protocol and port this client speaks to the device on: switched off or moved, the
    // client loses it.
    const int used = client.tls ? 1 : 0;
    const ProtocolView was = protocolAt(kept, used);
    const ProtocolView now = protocolAt(p, used);
    const bool listed = *was.listed != 0;
    // Counts only if the device listed the protocol on the very port the client uses. Example:
    // connected on 80, listed on 80, now 8080: the question is asked and 8080 is noted as the new
    // port. A protocol switched off keeps its port, so it shows up in the next test instead.
    const bool moved = listed && was.ports[0] == client.port && now.ports[0] != client.port;
    const bool off = listed && !*now.enabled && *was.enabled;
    if (moved || off)
        a.askBefore = 0;
    if (moved)
        a.movedPort = now.ports[0];
}

void planZeroConfiguration(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f)
{
    memcpy(a.zeroReq.InterfaceToken, k.zero.InterfaceToken, sizeof(a.zeroReq.InterfaceToken));
    // The token was copied as raw bytes, so the end is set by hand to keep it a valid string.
    a.zeroReq.InterfaceToken[sizeof(a.zeroReq.InterfaceToken) - 1] = '\0';
    a.zeroReq.Enabled = f.zeroOn;
    addStep(a, NetOp::SetZeroConfiguration, tr("Zero configuration"),
            tr("Zero configuration settings failed! reason : %1"), f.zeroOn != (k.zero.Enabled != 0));
}

void planDiscoveryMode(NetworkPlan& a, const NetworkRecords& k, const NetworkForm& f)
{
    a.discReq.DiscoveryMode = (ONVIF_DiscoveryMode)f.discoveryMode;
    addStep(a, NetOp::SetDiscoveryMode, tr("Discovery mode"), tr("Discovery mode settings failed! reason : %1"),
            f.discoveryMode != k.discoveryMode);
}

} // namespace

bool netDhcpShown(const ONVIF_NetworkInterface* n)
{
    // A family's DHCP setting counts only while that family is enabled; either family is enough.
    // For IPv6 any mode other than Off counts as DHCP.
    if (n->IPv4.Enabled && n->IPv4.DHCP)
        return true;
    return n->IPv6.Enabled && n->IPv6.DHCP != ONVIF_IPv6DHCPConfiguration_Off;
}

// False both when nothing was changed and when the form was refused, since a refusal leaves no
// steps; the refusal text tells the two apart.
bool NetworkPlan::anyToSend() const
{
    for (const NetStep& s : steps)
        if (s.send)
            return true;
    return false;
}

// Clearing send makes runNetworkPlan pass these steps by and keep the outcomes set here. Steps
// before i stay as planned, and later ones that were not going to be sent keep their outcome. The
// index must be that of an existing step.
void NetworkPlan::decline(size_t i)
{
    steps[i].send = false;
    steps[i].outcome = NetStepOutcome::Declined;
    for (size_t j = i + 1; j < steps.size(); j++)
        if (steps[j].send) {
            steps[j].send = false;
            steps[j].outcome = NetStepOutcome::NotSent;
        }
}

// Sends nothing itself. A tab number not listed here gives a plan without steps and without a
// refusal.
NetworkPlan planNetwork(int tab, const NetworkRecords& kept, const NetworkForm& form, const NetworkClient& client)
{
    NetworkPlan a;
    a.tab = tab;
    switch (tab) {
    case NET_TAB_IP: planInterfaces(a, kept, form, client); break;
    case NET_TAB_HOSTNAME: planHostname(a, kept, form); break;
    case NET_TAB_DNS: planDNS(a, kept, form); break;
    case NET_TAB_NTP: planNTP(a, kept, form); break;
    case NET_TAB_DYNDNS: planDynamicDNS(a, kept, form); break;
    case NET_TAB_PROTOCOLS: planNetworkProtocols(a, kept, form, client); break;
    case NET_TAB_ZEROCONF: planZeroConfiguration(a, kept, form); break;
    case NET_TAB_DISCOVERY: planDiscoveryMode(a, kept, form); break;
    default: break;
    }
    return a;
}

// ---- the worker side ----

namespace {

// Names are translated on the GUI thread; here they are only keys.
void noteRead(NetworkReads& r, int tab, int ok, const char* what, ONVIF_DEVICE* dev)
{
    // Keeps the first failure of a tab. If both the interfaces and the gateway fail, the
    // interfaces are named. The reason comes from the device's error state, so this has to be
    // called straight after the request it reports on.
    if (ok || !r.why[tab].isEmpty())
        return;
    r.what[tab] = QString::fromLatin1(what);
    r.why[tab] = deviceJobErrText(dev);
}

// 1 done, 2 done and the device must restart, 0 failed, -1 nothing to do after all.
int runStep(ONVIF_DEVICE* dev, NetworkPlan& a, const NetStep& s)
{
    switch (s.op) {
    case NetOp::SetNetworkInterfaces: {
        tds_SetNetworkInterfaces_RES res;
        memset(&res, 0, sizeof(res));
        if (!onvif_tds_SetNetworkInterfaces(dev, &a.ifReq, &res))
            return 0;
        // Remembered in the plan, as the restart step runs later and has no other way to know what
        // this answer said.
        if (res.RebootNeeded)
            a.reboot = 1;
        return res.RebootNeeded ? 2 : 1;
    }
    case NetOp::SetNetworkDefaultGateway: return onvif_tds_SetNetworkDefaultGateway(dev, &a.gwReq, nullptr) ? 1 : 0;
    case NetOp::SystemReboot:
        // The restart is planned along with every interface change, but it happens only when the
        // device asked for one. The -1 ends up as the outcome Unchanged.
        if (!a.reboot)
            return -1;
        return onvif_tds_SystemReboot(dev, nullptr, nullptr) ? 1 : 0;
    case NetOp::SetHostname: return onvif_tds_SetHostname(dev, &a.hostReq, nullptr) ? 1 : 0;
    case NetOp::SetHostnameFromDHCP: {
        tds_SetHostnameFromDHCP_REQ req = {1};
        tds_SetHostnameFromDHCP_RES res = {};
        if (!onvif_tds_SetHostnameFromDHCP(dev, &req, &res))
            return 0;
        return res.RebootNeeded ? 2 : 1;
    }
    case NetOp::SetDNS: return onvif_tds_SetDNS(dev, &a.dnsReq, nullptr) ? 1 : 0;
    case NetOp::SetNTP: return onvif_tds_SetNTP(dev, &a.ntpReq, nullptr) ? 1 : 0;
    case NetOp::SetDynamicDNS: return onvif_tds_SetDynamicDNS(dev, &a.ddnsReq, nullptr) ? 1 : 0;
    case NetOp::SetNetworkProtocols: return onvif_tds_SetNetworkProtocols(dev, &a.protoReq, nullptr) ? 1 : 0;
    case NetOp::SetZeroConfiguration: return onvif_tds_SetZeroConfiguration(dev, &a.zeroReq, nullptr) ? 1 : 0;
    case NetOp::SetDiscoveryMode: return onvif_tds_SetDiscoveryMode(dev, &a.discReq, nullptr) ? 1 : 0;
    }
    return 0;
}

} // namespace

void readNetworkTabs(ONVIF_DEVICE* dev, NetworkReads& r)
{
    NetworkRecords& g = r.got;
    for (int tab = 0; tab < NET_TAB_COUNT; tab++) {
        if (!r.want[tab])
            continue;
        int ok = 0;
        switch (tab) {
        case NET_TAB_IP: {
            // Zeroed first so that the list starts out empty and the free on the failure path has
            // a defined pointer to work on.
            tds_GetNetworkInterfaces_RES ifs;
            memset(&ifs, 0, sizeof(ifs));
            r.interfacesOk = onvif_tds_GetNetworkInterfaces(dev, nullptr, &ifs);
            // On success the list passes to the records and is not freed here; on failure whatever
            // part of it was built is released at once.
            if (r.interfacesOk)
                g.interfaces = ifs.NetworkInterfaces;
            else
                onvif_free_NetworkInterfaces(&ifs.NetworkInterfaces);
            noteRead(r, tab, r.interfacesOk, "interfaces", dev);
            r.gatewayOk = onvif_tds_GetNetworkDefaultGateway(dev, nullptr, &g.gateway);
            noteRead(r, tab, r.gatewayOk, "gateway", dev);
            // The tab is good only if both reads worked, while the two separate flags still tell
            // which half can be used.
            ok = r.interfacesOk && r.gatewayOk;
            break;
        }
        case NET_TAB_HOSTNAME:
            ok = onvif_tds_GetHostname(dev, nullptr, &g.hostname);
            noteRead(r, tab, ok, "hostname", dev);
            break;
        case NET_TAB_DNS:
            ok = onvif_tds_GetDNS(dev, nullptr, &g.dns);
            noteRead(r, tab, ok, "dns", dev);
            break;
        case NET_TAB_NTP:
            ok = onvif_tds_GetNTP(dev, nullptr, &g.ntp);
            noteRead(r, tab, ok, "ntp", dev);
            break;
        case NET_TAB_DYNDNS:
            // A device that does not report the feature is not asked. The continue belongs to the
            // loop over the tabs, so it also passes by the assignment of r.ok at the end: the tab
            // is marked skipped, not failed.
            if (!deviceCapabilities(dev).device.DynDNS) {
                r.skipped[tab] = true;
                continue;
            }
            ok = onvif_tds_GetDynamicDNS(dev, nullptr, &g.dynDns);
            noteRead(r, tab, ok, "dyndns", dev);
            break;
        case NET_TAB_PROTOCOLS:
            ok = onvif_tds_GetNetworkProtocols(dev, nullptr, &g.protocols);
            noteRead(r, tab, ok, "protocols", dev);
            break;
        case NET_TAB_ZEROCONF:
            if (!deviceCapabilities(dev).device.ZeroConfiguration) {
                r.skipped[tab] = true;
                continue;
            }
            ok = onvif_tds_GetZeroConfiguration(dev, nullptr, &g.zero);
            noteRead(r, tab, ok, "zeroconf", dev);
            break;
        case NET_TAB_DISCOVERY: {
            tds_GetDiscoveryMode_RES res;
            memset(&res, 0, sizeof(res));
            ok = onvif_tds_GetDiscoveryMode(dev, nullptr, &res);
            // Stored whether or not the read worked; r.ok tells if the value counts.
            g.discoveryMode = res.DiscoveryMode;
            noteRead(r, tab, ok, "discovery", dev);
            break;
        }
        default:
            break;
        }
        r.ok[tab] = ok;
    }
}

// Runs the marked steps in order and writes each result into the step itself. After one failure
// the remaining marked steps become NotSent: if the interface request fails, neither the gateway
// nor the restart goes out.
void runNetworkPlan(ONVIF_DEVICE* dev, NetworkPlan& a)
{
    bool stopped = false;
    for (NetStep& s : a.steps) {
        if (!s.send)
            continue;
        if (stopped) {
            s.outcome = NetStepOutcome::NotSent;
            continue;
        }
        const int r = runStep(dev, a, s);
        // Neither sent nor failed, so the steps after it still run.
        if (r < 0) {
            s.outcome = NetStepOutcome::Unchanged;
        } else if (r > 0) {
            s.outcome = r == 2 ? NetStepOutcome::RebootNeeded : NetStepOutcome::Done;
        } else {
            // A fault or an authentication error means the device answered and said no, which is
            // Refused; any other code becomes Failed. The error is read before another request can
            // replace it.
            const int code = dev->err.code;
            s.outcome = code == ONVIF_ERR_FAULT || code == ONVIF_ERR_AUTH ? NetStepOutcome::Refused
                                                                           : NetStepOutcome::Failed;
            s.why = deviceJobErrText(dev);
            stopped = true;
        }
    }
}
