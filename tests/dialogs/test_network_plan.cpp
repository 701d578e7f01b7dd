// What a Confirm of the network settings sends, tab by tab, without the dialog: the device's
// answers read from the canned device as the dialog reads them, the form as it shows them with
// the operator's one change, and then the plan: the requests the device receives and their
// order, a field refused before anything goes out, the question before a change that can cut
// this client off (and what a No leaves), and the steps after one the device refused. Run
// through scripts/netns.sh.
#include "NetworkPlan.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../app/app_instance.h"
#include "../onvif/canned_fixture.h"
#include "FieldText.h"
#include "net_util.h"
#include "network_answers.h"
#include "onvif_schema.h"

namespace {

// The form as the dialog shows what the device answered.
NetworkForm shown(const NetworkRecords& k)
{
    NetworkForm f;
    if (const ONVIF_NetworkInterface* n = k.interfaces) {
        f.interfaceToken = fieldText(n->token);
        f.ipEnable = n->Enabled != 0;
        f.ipDhcp = netDhcpShown(n);
        char mask[64] = "";
        if (n->IPv4Flag && n->IPv4.count > 0) {
            f.ipv4 = fieldText(n->IPv4.address[0].Address);
            f.ipv4Index = 0;
            get_mask_by_prefix_len(AF_INET, n->IPv4.address[0].PrefixLength, mask, sizeof(mask));
            f.ipv4Mask = QString::fromLatin1(mask);
        }
        if (n->IPv6Flag && n->IPv6.count > 0) {
            f.ipv6 = fieldText(n->IPv6.address[0].Address);
            f.ipv6Index = 0;
            get_mask_by_prefix_len(AF_INET6, n->IPv6.address[0].PrefixLength, mask, sizeof(mask));
            f.ipv6Mask = QString::fromLatin1(mask);
        }
    }
    f.gateway4 = fieldText(k.gateway.NetworkGateway.IPv4Address[0]);
    f.gateway6 = fieldText(k.gateway.NetworkGateway.IPv6Address[0]);
    f.hostnameDhcp = k.hostname.FromDHCP != 0;
    f.hostname = fieldText(k.hostname.Name);
    f.dnsDhcp = k.dns.FromDHCP != 0;
    f.ntpDhcp = k.ntp.FromDHCP != 0;
    for (int i = 0; i < 2; i++) {
        f.searchDomain[i] = fieldText(k.dns.SearchDomain[i]);
        f.dnsServer[i] = fieldText(k.dns.DNS[i]);
        f.ntpServer[i] = fieldText(k.ntp.NTP[i]);
    }
    f.dynDnsType = k.dynDns.Type;
    f.dynDnsName = k.dynDns.NameFlag ? fieldText(k.dynDns.Name) : QString();
    f.dynDnsTtl = k.dynDns.TTLFlag ? QString::number(k.dynDns.TTL) : QString();
    const ONVIF_NetworkProtocols& p = k.protocols.NetworkProtocols;
    const bool listed[NET_PROTOCOLS] = {p.HTTPFlag != 0, p.HTTPSFlag != 0, p.RTSPFlag != 0};
    const bool on[NET_PROTOCOLS] = {p.HTTPEnabled != 0, p.HTTPSEnabled != 0, p.RTSPEnabled != 0};
    const int port[NET_PROTOCOLS] = {p.HTTPPort[0], p.HTTPSPort[0], p.RTSPPort[0]};
    for (int i = 0; i < NET_PROTOCOLS; i++) {
        f.protocolOn[i] = listed[i] && on[i];
        f.protocolPort[i] = QString::number(listed[i] ? port[i] : 0);
    }
    f.zeroOn = k.zero.Enabled != 0;
    f.discoveryMode = k.discoveryMode;
    return f;
}

using Outcome = NetStepOutcome;

struct PlanRow
{
    const char* what;
    int tab;
    std::function<void(NetworkForm&)> edit;     // the operator's change to the form as shown
    std::vector<std::string> sent;              // "Op body" of each request, in order
    std::vector<Outcome> outcomes;              // of every step, in order
    bool asks = false;                          // the question comes first (answered Yes)
    const char* refusal = "";                   // a field refused: the Tips text ...
    const char* field = "";                     // ... at this field
};

class NetworkPlanTest : public CannedDeviceTest
{
protected:
    void SetUp() override
    {
        CannedDeviceTest::SetUp();
        testApplication();
        cam.set_answer("GetDNS", 200, onvifFixture("onvif-nvt/family-a/core/GetDNS.Response.xml"));
        cam.set_answer("GetNetworkProtocols", 200, onvifFixture("onvif-nvt/family-a/core/GetNetworkProtocols.Response.xml"));
        cam.set_answer("GetDiscoveryMode", 200, onvifFixture("onvif-nvt/family-a/core/GetDiscoveryMode.Response.xml"));
        cam.set_answer("GetDynamicDNS", 200, onvifFixture("onvif-nvt/family-a/core/GetDynamicDNS.Response.xml"));
        cam.set_answer("GetNetworkInterfaces", 200, interfacesAnswer("10.0.0.5", 24, false));
        cam.set_answer("SetNetworkInterfaces", 200, onvifFixture("2bad/device-2/device.SetNetworkInterfaces.xml"));
        for (const char* op : {"SetDNS", "SetNTP", "SetHostname", "SetNetworkProtocols", "SetDiscoveryMode",
                               "SetDynamicDNS", "SetZeroConfiguration", "SetNetworkDefaultGateway"})
            cam.set_answer(op, 200, tdsEnvelope(std::string("<tds:") + op + "Response/>"));
        cam.set_answer("SetHostnameFromDHCP", 200,
                       tdsEnvelope("<tds:SetHostnameFromDHCPResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
                                   "</tds:SetHostnameFromDHCPResponse>"));
        dev->caps.device.DynDNS = 1;
        dev->caps.device.ZeroConfiguration = 1;
        client.host = QStringLiteral("127.0.0.1");
        client.port = cam.port();
    }

    // Reads every tab as the dialog does; the records it keeps are in r.got.
    void readAll(NetworkReads& r)
    {
        for (int tab = 0; tab < NET_TAB_COUNT; tab++)
            r.want[tab] = true;
        readNetworkTabs(dev.get(), r);
        for (int tab = 0; tab < NET_TAB_COUNT; tab++)
            ASSERT_EQ(1, r.ok[tab]) << "tab " << tab << ": " << r.why[tab].toStdString();
    }

    // Plans row's change, says Yes to a question, runs the plan; what the device received.
    void check(const PlanRow& r)
    {
        SCOPED_TRACE(r.what);
        NetworkReads read;
        readAll(read);
        NetworkForm form = shown(read.got);
        r.edit(form);
        NetworkPlan plan = planNetwork(r.tab, read.got, form, client);
        EXPECT_EQ(r.refusal, plan.refusal.toStdString());
        EXPECT_EQ(r.field, plan.refusedField.toStdString());
        EXPECT_EQ(r.asks, plan.askBefore >= 0);
        cam.clear_requests();
        runNetworkPlan(dev.get(), plan);
        std::vector<std::string> sent;
        for (const CannedRequest& q : cam.requests())
            sent.push_back(q.op + " " + bodyOf(q));
        EXPECT_EQ(r.sent, sent);
        std::vector<Outcome> outcomes;
        for (const NetStep& s : plan.steps)
            outcomes.push_back(s.outcome);
        EXPECT_EQ(r.outcomes, outcomes);
    }

    static std::string bodyOf(const CannedRequest& q)
    {
        const size_t a = q.body.find("<s:Body>"), b = q.body.find("</s:Body>");
        if (a == std::string::npos || b == std::string::npos)
            return q.body;
        return q.body.substr(a + 8, b - a - 8);
    }

    NetworkClient client;
};

const std::string kIfHead = "<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken><tds:NetworkInterface>"
                            "<tt:Enabled>true</tt:Enabled><tt:MTU>1500</tt:MTU>";
const std::string kIPv6 = "<tt:IPv6><tt:Enabled>true</tt:Enabled><tt:AcceptRouterAdvert>false</tt:AcceptRouterAdvert>"
                          "<tt:Manual><tt:Address>2001:db8::10</tt:Address><tt:PrefixLength>64</tt:PrefixLength>"
                          "</tt:Manual><tt:DHCP>Off</tt:DHCP></tt:IPv6>";
const std::string kIfTail = "</tds:NetworkInterface></tds:SetNetworkInterfaces>";

std::string ipv4(const char* enabled, const std::string& manual, const char* dhcp)
{
    return std::string("<tt:IPv4><tt:Enabled>") + enabled + "</tt:Enabled>" + manual + "<tt:DHCP>" + dhcp +
           "</tt:DHCP></tt:IPv4>";
}

std::string manual(const char* address, int prefix)
{
    return std::string("<tt:Manual><tt:Address>") + address + "</tt:Address><tt:PrefixLength>" + std::to_string(prefix) +
           "</tt:PrefixLength></tt:Manual>";
}

// The interfaces tab: its three steps, the gateway only where the addresses are manual, the
// restart only where the device asks, the question before a cut-off.
TEST_F(NetworkPlanTest, InterfacesTab)
{
    const Outcome U = Outcome::Unchanged, D = Outcome::Done;
    const PlanRow rows[] = {
        {"unchanged", NET_TAB_IP, [](NetworkForm&) {}, {}, {U, U, U}},
        {"mask", NET_TAB_IP, [](NetworkForm& f) { f.ipv4Mask = "255.255.0.0"; },
         {"SetNetworkInterfaces " + kIfHead + ipv4("true", manual("10.0.0.5", 16), "false") + kIPv6 + kIfTail},
         {D, U, U}},
        {"gateway", NET_TAB_IP, [](NetworkForm& f) { f.gateway4 = "10.0.0.254"; },
         {"SetNetworkDefaultGateway <tds:SetNetworkDefaultGateway><tds:IPv4Address>10.0.0.254</tds:IPv4Address>"
          "</tds:SetNetworkDefaultGateway>"},
         {U, D, U}},
        {"a second address typed where none is picked", NET_TAB_IP,
         [](NetworkForm& f) {
             f.ipv4 = "10.0.0.6";
             f.ipv4Index = -1;
         },
         {"SetNetworkInterfaces " + kIfHead +
          ipv4("true", manual("10.0.0.5", 24) + manual("10.0.0.6", 24), "false") + kIPv6 + kIfTail},
         {D, U, U}},
        // Enable off and DHCP on can cut this client off: asked first.
        {"interface disabled", NET_TAB_IP, [](NetworkForm& f) { f.ipEnable = false; },
         {"SetNetworkInterfaces <tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken>"
          "<tds:NetworkInterface><tt:Enabled>true</tt:Enabled><tt:MTU>1500</tt:MTU>" +
          ipv4("false", manual("10.0.0.5", 24), "false") +
          "<tt:IPv6><tt:Enabled>false</tt:Enabled><tt:AcceptRouterAdvert>false</tt:AcceptRouterAdvert>"
          "<tt:Manual><tt:Address>2001:db8::10</tt:Address><tt:PrefixLength>64</tt:PrefixLength></tt:Manual>"
          "<tt:DHCP>Off</tt:DHCP></tt:IPv6>" + kIfTail},
         {D, U, U}, true},
        {"DHCP on: no gateway goes with it", NET_TAB_IP,
         [](NetworkForm& f) {
             f.ipDhcp = true;
             f.gateway4 = "10.0.0.254";
         },
         {"SetNetworkInterfaces " + kIfHead + ipv4("true", "", "true") +
          "<tt:IPv6><tt:Enabled>true</tt:Enabled><tt:AcceptRouterAdvert>false</tt:AcceptRouterAdvert>"
          "<tt:DHCP>Auto</tt:DHCP></tt:IPv6>" + kIfTail},
         {D, U, U}, true},
        {"IPv4 address", NET_TAB_IP, [](NetworkForm& f) { f.ipv4 = "10.0.0.300"; }, {}, {}, false,
         "Invalid IPv4 Address.", "cmbIPv4Address"},
        {"IPv6 mask as a prefix length", NET_TAB_IP, [](NetworkForm& f) { f.ipv6Mask = "64"; }, {}, {}, false,
         "Invalid IPv6 Subnet mask.", "editIPv6Mask"},
        {"IPv4 gateway", NET_TAB_IP, [](NetworkForm& f) { f.gateway4 = "10.0.0"; }, {}, {}, false, "Invalid gateway.",
         "editIPv4Gateway"},
    };
    for (const PlanRow& r : rows)
        check(r);
}

// A No to the question sends nothing of the tab; a step the device refuses stops the ones after
// it; the restart goes out only when the device asked for it, after the others.
TEST_F(NetworkPlanTest, InterfacesDeclinedRefusedAndRestart)
{
    NetworkReads read;
    readAll(read);
    NetworkForm form = shown(read.got);
    form.ipEnable = false;
    form.gateway4 = QStringLiteral("10.0.0.254");

    NetworkPlan declined = planNetwork(NET_TAB_IP, read.got, form, client);
    ASSERT_EQ(0, declined.askBefore);
    declined.decline((size_t)declined.askBefore);
    cam.clear_requests();
    runNetworkPlan(dev.get(), declined);
    EXPECT_TRUE(cam.requests().empty());
    EXPECT_EQ(std::vector<Outcome>({Outcome::Declined, Outcome::NotSent, Outcome::NotSent}),
              std::vector<Outcome>({declined.steps[0].outcome, declined.steps[1].outcome, declined.steps[2].outcome}));

    cam.set_answer("SetNetworkInterfaces", 500, tdsFault("not now"));
    NetworkPlan refused = planNetwork(NET_TAB_IP, read.got, form, client);
    cam.clear_requests();
    runNetworkPlan(dev.get(), refused);
    ASSERT_EQ(1u, cam.requests().size());
    EXPECT_EQ("SetNetworkInterfaces", cam.requests()[0].op);
    EXPECT_EQ(Outcome::Refused, refused.steps[0].outcome);
    EXPECT_EQ("not now", refused.steps[0].why.toStdString());
    EXPECT_EQ(Outcome::NotSent, refused.steps[1].outcome);

    cam.set_answer("SetNetworkInterfaces", 200, onvifFixture("2bad/device-4/device.SetNetworkInterfaces.xml"));
    cam.set_answer("SystemReboot", 200, onvifFixture("onvif-nvt/family-a/core/SystemReboot.Response.xml"));
    NetworkPlan restart = planNetwork(NET_TAB_IP, read.got, form, client);
    cam.clear_requests();
    runNetworkPlan(dev.get(), restart);
    std::vector<std::string> ops;
    for (const CannedRequest& q : cam.requests())
        ops.push_back(q.op);
    EXPECT_EQ(std::vector<std::string>({"SetNetworkInterfaces", "SetNetworkDefaultGateway", "SystemReboot"}), ops);
    EXPECT_EQ(Outcome::RebootNeeded, restart.steps[0].outcome);
    EXPECT_EQ(Outcome::Done, restart.steps[2].outcome);
}

// The client's own address replaced: asked first, and the record follows it once done.
TEST_F(NetworkPlanTest, TheClientsAddressMoved)
{
    NetworkReads read;
    readAll(read);
    NetworkForm form = shown(read.got);
    form.ipv4 = QStringLiteral("10.0.0.9");
    client.host = QStringLiteral("10.0.0.5");
    NetworkPlan plan = planNetwork(NET_TAB_IP, read.got, form, client);
    EXPECT_EQ(0, plan.askBefore);
    EXPECT_EQ("10.0.0.9", plan.movedHost.toStdString());
}

// The other tabs: one change each goes out alone and whole; what the form cannot send is
// refused at its field.
TEST_F(NetworkPlanTest, OtherTabs)
{
    const Outcome U = Outcome::Unchanged, D = Outcome::Done;
    const std::string https = "<tds:NetworkProtocols><tt:Name>HTTPS</tt:Name><tt:Enabled>false</tt:Enabled>"
                              "<tt:Port>443</tt:Port></tds:NetworkProtocols>";
    const std::string rtsp = "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled>"
                             "<tt:Port>554</tt:Port></tds:NetworkProtocols>";
    const PlanRow rows[] = {
        {"host name unchanged", NET_TAB_HOSTNAME, [](NetworkForm&) {}, {}, {U}},
        {"host name", NET_TAB_HOSTNAME, [](NetworkForm& f) { f.hostname = "cam-1"; },
         {"SetHostname <tds:SetHostname><tds:Name>cam-1</tds:Name></tds:SetHostname>"}, {D}},
        {"host name from DHCP", NET_TAB_HOSTNAME, [](NetworkForm& f) { f.hostnameDhcp = true; },
         {"SetHostnameFromDHCP <tds:SetHostnameFromDHCP><tds:FromDHCP>true</tds:FromDHCP></tds:SetHostnameFromDHCP>"},
         {D}},
        {"host name with a sign", NET_TAB_HOSTNAME, [](NetworkForm& f) { f.hostname = "cam&1"; }, {}, {}, false,
         "Invalid host name.", "editHostname"},
        {"DNS manual", NET_TAB_DNS,
         [](NetworkForm& f) {
             f.dnsDhcp = false;
             f.dnsServer[0] = "192.0.2.53";
         },
         {"SetDNS <tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:SearchDomain>hitronhub.home</tds:SearchDomain>"
          "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.53</tt:IPv4Address></tds:DNSManual></tds:SetDNS>"},
         {D}},
        {"DNS server by name", NET_TAB_DNS,
         [](NetworkForm& f) {
             f.dnsDhcp = false;
             f.dnsServer[0] = "dns.example";
         },
         {}, {}, false, "Invalid DNS Address.", "editDNSServer1"},
        {"NTP second server", NET_TAB_NTP, [](NetworkForm& f) { f.ntpServer[1] = "192.0.2.123"; },
         {"SetNTP <tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>DNS</tt:Type><tt:DNSname>"
          "host11.example</tt:DNSname></tds:NTPManual><tds:NTPManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.123"
          "</tt:IPv4Address></tds:NTPManual></tds:SetNTP>"},
         {D}},
        {"NTP server empty", NET_TAB_NTP, [](NetworkForm& f) { f.ntpServer[0] = ""; }, {}, {}, false,
         "Invalid NTP server address.", "editNTPServer1"},
        {"dynamic DNS TTL cleared", NET_TAB_DYNDNS, [](NetworkForm& f) { f.dynDnsTtl = ""; },
         {"SetDynamicDNS <tds:SetDynamicDNS><tds:Type>NoUpdate</tds:Type><tds:Name></tds:Name></tds:SetDynamicDNS>"}, {D}},
        {"TTL past 32 bits", NET_TAB_DYNDNS, [](NetworkForm& f) { f.dynDnsTtl = "2147483648"; }, {}, {}, false,
         "Invalid TTL: enter whole seconds from 1 to 2147483647.", "editDynamicDNSTTL"},
        {"protocols unchanged", NET_TAB_PROTOCOLS, [](NetworkForm&) {}, {}, {U}},
        {"HTTP port", NET_TAB_PROTOCOLS, [](NetworkForm& f) { f.protocolPort[0] = "8080"; },
         {"SetNetworkProtocols <tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name>"
          "<tt:Enabled>true</tt:Enabled><tt:Port>8080</tt:Port></tds:NetworkProtocols>" + https + rtsp +
          "</tds:SetNetworkProtocols>"},
         {D}},
        // Switched off, a protocol keeps its port, whatever the field holds.
        {"RTSP off", NET_TAB_PROTOCOLS,
         [](NetworkForm& f) {
             f.protocolOn[2] = false;
             f.protocolPort[2] = "x";
         },
         {"SetNetworkProtocols <tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name>"
          "<tt:Enabled>true</tt:Enabled><tt:Port>80</tt:Port></tds:NetworkProtocols>" + https +
          "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>false</tt:Enabled><tt:Port>554</tt:Port>"
          "</tds:NetworkProtocols></tds:SetNetworkProtocols>"},
         {D}},
        {"RTSP port 0", NET_TAB_PROTOCOLS, [](NetworkForm& f) { f.protocolPort[2] = "0"; }, {}, {}, false,
         "Invalid port: enter a number from 1 to 65535.", "editRtspPort"},
        {"zero configuration off", NET_TAB_ZEROCONF, [](NetworkForm& f) { f.zeroOn = false; },
         {"SetZeroConfiguration <tds:SetZeroConfiguration><tds:InterfaceToken>eth0</tds:InterfaceToken>"
          "<tds:Enabled>false</tds:Enabled></tds:SetZeroConfiguration>"},
         {D}},
        {"not discoverable", NET_TAB_DISCOVERY, [](NetworkForm& f) { f.discoveryMode = 1; },
         {"SetDiscoveryMode <tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode>"
          "</tds:SetDiscoveryMode>"},
         {D}},
    };
    for (const PlanRow& r : rows)
        check(r);
}

// A protocol the device did not list goes out once the operator switches it on, beside the
// listed ones; what goes out is a request ONVIF's schemas accept.
TEST_F(NetworkPlanTest, ProtocolsTheDeviceDidNotList)
{
    const SchemaSet& xsd = schema_set();
    ASSERT_FALSE(xsd.dir.empty()) << xsd.why;
    auto protocol = [](const char* name, bool on, int port) {
        return std::string("<tds:NetworkProtocols><tt:Name>") + name + "</tt:Name><tt:Enabled>" +
               (on ? "true" : "false") + "</tt:Enabled><tt:Port>" + std::to_string(port) + "</tt:Port></tds:NetworkProtocols>";
    };
    const struct
    {
        const char* what;
        std::string listed;                     // what GetNetworkProtocols answers
        std::function<void(NetworkForm&)> edit;
        std::string body;                       // of the one request sent
    } rows[] = {
        {"HTTPS switched on beside HTTP and RTSP", protocol("HTTP", true, 80) + protocol("RTSP", true, 554),
         [](NetworkForm& f) {
             f.protocolOn[1] = true;
             f.protocolPort[1] = "443";
         },
         protocol("HTTP", true, 80) + protocol("HTTPS", true, 443) + protocol("RTSP", true, 554)},
        {"HTTP switched on, none listed", "",
         [](NetworkForm& f) {
             f.protocolOn[0] = true;
             f.protocolPort[0] = "8080";
         },
         protocol("HTTP", true, 8080)},
    };
    std::map<std::string, std::string> docs;
    for (const auto& r : rows) {
        cam.set_answer("GetNetworkProtocols", 200,
                       tdsEnvelope("<tds:GetNetworkProtocolsResponse>" + r.listed + "</tds:GetNetworkProtocolsResponse>"));
        check({r.what, NET_TAB_PROTOCOLS, r.edit,
               {"SetNetworkProtocols <tds:SetNetworkProtocols>" + r.body + "</tds:SetNetworkProtocols>"},
               {Outcome::Done}});
        ASSERT_EQ(1u, cam.requests().size()) << r.what;
        docs[std::to_string(docs.size()) + ".xml"] = cam.requests()[0].body;
    }
    for (const auto& v : schema_verdicts(docs))
        EXPECT_EQ("", v.second) << v.first << ": " << docs[v.first];
}

// Moving the HTTP port this client speaks on, or switching its protocol off, is asked first;
// the record follows a moved port once done.
TEST_F(NetworkPlanTest, TheClientsPortMovedOrClosed)
{
    NetworkReads read;
    readAll(read);
    client.port = 80;
    const struct
    {
        const char* what;
        std::function<void(NetworkForm&)> edit;
        bool asks;
        int movedPort;
    } rows[] = {
        {"HTTP port moved", [](NetworkForm& f) { f.protocolPort[0] = "8081"; }, true, 8081},
        {"HTTP off", [](NetworkForm& f) { f.protocolOn[0] = false; }, true, 0},
        {"RTSP port moved", [](NetworkForm& f) { f.protocolPort[2] = "8554"; }, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        NetworkForm form = shown(read.got);
        r.edit(form);
        NetworkPlan plan = planNetwork(NET_TAB_PROTOCOLS, read.got, form, client);
        EXPECT_EQ(r.asks, plan.askBefore == 0);
        EXPECT_EQ(r.movedPort, plan.movedPort);
    }
}

} // namespace
