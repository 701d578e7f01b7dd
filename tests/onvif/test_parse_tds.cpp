// Device-service answers of real devices read into their records, and the rules that decide
// what is kept: address checks, caps, refused over-long URIs and tokens, list handling.
#include "onvif_parse_tds.h"

#include <gtest/gtest.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_op_table.h"
#include "onvif_rly.h"
#include "xml_doc.h"

namespace {

// Checks the device-service parsers on two kinds of input: captured answers of real devices,
// listed in kFields, and answers put together here by envelope and answer. Either way parse builds
// the tree, zeroes the record and calls the parser, so a field the parser leaves alone reads as 0
// or empty. A table row carries a lambda that parses the text and renders one value as a string,
// which lets records of different types share one loop. Records that own list nodes or allocated
// text have to be freed by the test after the value is copied out. The last test goes through
// onvif_rly_handler, which takes the Body instead of the answer element.
std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// Wraps the content in the operation's response element, so "GetNTP" yields a GetNTPResponse. The
// name must be the bare operation, without the prefix.
std::string answer(const char* op, const std::string& inner)
{
    return envelope(std::string("<tds:") + op + "Response>" + inner + "</tds:" + op + "Response>");
}

// Parses text with fn into a zeroed record and hands the record to check.
template <typename RES>
int parse(int (*fn)(XML_NODE*, RES*), const std::string& text, RES* res)
{
    // The tree lives only until this function returns, while callers read the record afterwards. A
    // parser must therefore copy what it keeps.
    Xml x(text);
    // EXPECT and not ASSERT, since googletest's ASSERT macros return without a value and cannot be
    // used in a function returning int. The parser is still called if this fails.
    EXPECT_NE(x.answer(), nullptr);
    // Gives every check of an absent field a known start value. It also makes reuse of a record
    // possible, provided that the caller has freed its list first.
    memset(res, 0, sizeof(*res));
    return fn(x.answer(), res);
}

// Turns numbers, flags and enum values into text, so that each table row can compare plain strings
// and join several fields into one value.
std::string s(long v) { return std::to_string(v); }

// Fixed-width fields let a whole date-time be compared with one literal, with leading zeros as in
// 2024-07-09.
std::string dt(const ONVIF_DateTime& d)
{
    char buf[64];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second);
    return buf;
}

// One value expected from one captured file. Several rows may name the same file; each reads and
// parses it afresh, so no row depends on another.
struct FieldRow
{
    const char* file;
    // Only a label for failure messages; what is really read is decided by the lambda.
    const char* field;
    // Takes the text of the file, not its name. The loop can thus report a missing fixture before
    // any parser runs.
    std::function<std::string(const std::string&)> get;     // file text -> value
    std::string want;
};

// Record RES from parser FN, value EXPR over r; the parse must succeed.
#define V(RES, FN, EXPR)                                    \
    [](const std::string& text) {                           \
        RES r;                                              \
        EXPECT_EQ(parse(FN, text, &r), 1);                  \
        return std::string(EXPR);                           \
    }

// Reads one thing from the user list: what 0 gives the number of users, 1 the name of user i, and
// any other value that user's level. An index past the end gives an empty string.
std::string users(const std::string& text, int i, int what)
{
    tds_GetUsers_RES r;
    EXPECT_EQ(parse(onvif_parse_tds_GetUsers, text, &r), 1);
    std::string v;
    // Counts the steps taken to reach user i. With i at 0, as the count rows pass it, it stays 0.
    int n = 0;
    ONVIF_User* u = r.User;
    for (; u && n < i; u = u->next)
        n++;
    if (what == 0) {
        // Adds the length of the whole list to the steps above, which the subtraction of i then
        // removes again. That holds while the list has at least i users.
        for (ONVIF_User* c = r.User; c; c = c->next)
            n++;
        v = s(r.User ? n - i : 0);
    } else if (u) {
        v = what == 1 ? u->Username : s(u->UserLevel);
    }
    // The value has been copied into a std::string by now, so the nodes can go.
    onvif_free_Users(&r.User);
    return v;
}

// Field of the i-th interface (what: a lambda over it), or "count".
std::string netif(const std::string& text, int i, std::function<std::string(const ONVIF_NetworkInterface&)> what)
{
    // Parses anew for each row, so every call owns its list and must free it before returning.
    tds_GetNetworkInterfaces_RES r;
    EXPECT_EQ(parse(onvif_parse_tds_GetNetworkInterfaces, text, &r), 1);
    ONVIF_NetworkInterface* n = r.NetworkInterfaces;
    for (int k = 0; n && k < i; k++)
        n = n->next;
    // A missing interface gives a word of its own instead of an empty string. The row that asks
    // for a second interface of a device with only one relies on it.
    std::string v = n ? what(*n) : "missing";
    onvif_free_NetworkInterfaces(&r.NetworkInterfaces);
    return v;
}

// Makes a row's getter from an index and an expression over the interface n. The cast to void
// keeps the compiler quiet where the expression does not use n, as in the row that just returns
// "x".
#define NI(i, EXPR) [](const std::string& t) { return netif(t, i, [](const ONVIF_NetworkInterface& n) { (void)n; return std::string(EXPR); }); }

// Several rows join fields into one string. For the protocols, "11:80,0" reads as present,
// enabled, port 80 and an unused second port. For the system URIs, "1011" means that all but the
// access log were given. Enum values are written through s with their names, so the table does not
// depend on their numbers.
const FieldRow kFields[] = {
    {"2bad/device-1/device.GetDeviceInformation.xml", "manufacturer",
     V(tds_GetDeviceInformation_RES, onvif_parse_tds_GetDeviceInformation, r.Manufacturer), "DVC"},
    {"2bad/device-1/device.GetDeviceInformation.xml", "firmware",
     V(tds_GetDeviceInformation_RES, onvif_parse_tds_GetDeviceInformation, r.FirmwareVersion), "4.2"},
    {"ex_onvif/get_device_information.xml", "has a model",
     V(tds_GetDeviceInformation_RES, onvif_parse_tds_GetDeviceInformation, s(r.Model[0] != 0)), "1"},

    {"2bad/device-1/device.GetNetworkInterfaces.xml", "token", NI(0, n.token), "eth0"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "name", NI(0, n.Info.Name), "eth0"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "MAC", NI(0, n.Info.HwAddress), "02:00:00:00:00:18"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "MTU", NI(0, s(n.Info.MTU)), "1500"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "manual address", NI(0, n.IPv4.address[0].Address), "192.0.2.14"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "prefix", NI(0, s(n.IPv4.address[0].PrefixLength)), "24"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "one address", NI(0, s(n.IPv4.count)), "1"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "link local present", NI(0, s(n.IPv4.LinkLocalFlag)), "1"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "no DHCP", NI(0, s(n.IPv4.DHCP)), "0"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "no IPv6", NI(0, s(n.IPv6Flag)), "0"},
    {"2bad/device-1/device.GetNetworkInterfaces.xml", "only one interface", NI(1, "x"), "missing"},
    {"2bad/device-4/device.GetNetworkInterfaces.xml", "second token", NI(1, n.token), "wlan0"},
    {"2bad/device-4/device.GetNetworkInterfaces.xml", "second disabled", NI(1, s(n.Enabled)), "0"},
    {"2bad/device-4/device.GetNetworkInterfaces.xml", "second DHCP address", NI(1, n.IPv4.address[0].Address), "192.0.2.17"},
    {"2bad/device-4/device.GetNetworkInterfaces.xml", "second prefix", NI(1, s(n.IPv4.address[0].PrefixLength)), "16"},
    {"onvif-nvt/family-c/core/GetNetworkInterfaces.Response.xml", "DHCP address", NI(0, n.IPv4.address[0].Address), "10.10.1.65"},
    {"onvif-nvt/family-c/core/GetNetworkInterfaces.Response.xml", "IPv6 DHCP off", NI(0, s(n.IPv6.DHCP)), s(ONVIF_IPv6DHCPConfiguration_Off)},
    {"onvif-nvt/family-c/core/GetNetworkInterfaces.Response.xml", "IPv6 link local", NI(0, n.IPv6.LinkLocal[0].Address), "fe80::c256:e3ff:fef9:5568"},
    {"onvif-nvt/family-c/core/GetNetworkInterfaces.Response.xml", "IPv6 DHCP addresses", NI(0, s(n.IPv6.count)), "1"},

    {"2bad/device-1/device.GetNTP.xml", "DNS name under type IPv4", V(tds_GetNTP_RES, onvif_parse_tds_GetNTP, r.NTP[0]), "host11.example"},
    {"2bad/device-3/device.GetNTP.xml", "DNS name", V(tds_GetNTP_RES, onvif_parse_tds_GetNTP, r.NTP[0]), "host10.example"},
    {"ex_onvif/get_ntp.xml", "DNS name", V(tds_GetNTP_RES, onvif_parse_tds_GetNTP, r.NTP[0]), "time.windows.com"},
    {"ex_onvif/get_ntp.xml", "one server", V(tds_GetNTP_RES, onvif_parse_tds_GetNTP, r.NTP[1]), ""},
    {"onvif-nvt/family-c/core/GetDNS.Response.xml", "from DHCP", V(tds_GetDNS_RES, onvif_parse_tds_GetDNS, s(r.FromDHCP)), "1"},
    {"onvif-nvt/family-c/core/GetDNS.Response.xml", "DHCP server", V(tds_GetDNS_RES, onvif_parse_tds_GetDNS, r.DNS[0]), "10.10.1.4"},
    {"onvif-nvt/family-d/core/GetDNS.Response.xml", "no server", V(tds_GetDNS_RES, onvif_parse_tds_GetDNS, r.DNS[0]), ""},
    {"2bad/device-3/device.GetHostname.xml", "name", V(tds_GetHostname_RES, onvif_parse_tds_GetHostname, r.Name), "REDACTED7"},
    {"2bad/device-3/device.GetHostname.xml", "name present", V(tds_GetHostname_RES, onvif_parse_tds_GetHostname, s(r.NameFlag)), "1"},
    {"onvif-nvt/family-c/core/GetDynamicDNS.Response.xml", "type", V(tds_GetDynamicDNS_RES, onvif_parse_tds_GetDynamicDNS, s(r.Type)), s(ONVIF_DynamicDNSType_ClientUpdates)},
    {"onvif-nvt/family-c/core/GetDynamicDNS.Response.xml", "name", V(tds_GetDynamicDNS_RES, onvif_parse_tds_GetDynamicDNS, r.Name), "Test"},
    {"2bad/device-2/device.GetDynamicDNS.xml", "nil information", V(tds_GetDynamicDNS_RES, onvif_parse_tds_GetDynamicDNS, s(r.NameFlag)), "0"},
    {"ex_onvif/get_network_protocols.xml", "HTTP", V(tds_GetNetworkProtocols_RES, onvif_parse_tds_GetNetworkProtocols,
     s(r.NetworkProtocols.HTTPFlag) + s(r.NetworkProtocols.HTTPEnabled) + ":" + s(r.NetworkProtocols.HTTPPort[0]) + "," + s(r.NetworkProtocols.HTTPPort[1])), "11:80,0"},
    {"ex_onvif/get_network_protocols.xml", "HTTPS off", V(tds_GetNetworkProtocols_RES, onvif_parse_tds_GetNetworkProtocols,
     s(r.NetworkProtocols.HTTPSFlag) + s(r.NetworkProtocols.HTTPSEnabled) + ":" + s(r.NetworkProtocols.HTTPSPort[0])), "10:443"},
    {"ex_onvif/get_network_protocols.xml", "RTSP", V(tds_GetNetworkProtocols_RES, onvif_parse_tds_GetNetworkProtocols,
     s(r.NetworkProtocols.RTSPFlag) + ":" + s(r.NetworkProtocols.RTSPPort[0])), "1:554"},
    {"onvif-nvt/family-c/core/GetDiscoveryMode.Response.xml", "discoverable",
     V(tds_GetDiscoveryMode_RES, onvif_parse_tds_GetDiscoveryMode, s(r.DiscoveryMode)), s(ONVIF_DiscoveryMode_Discoverable)},
    {"2bad/device-3/device.GetNetworkDefaultGateway.xml", "IPv4 gateway",
     V(tds_GetNetworkDefaultGateway_RES, onvif_parse_tds_GetNetworkDefaultGateway, r.NetworkGateway.IPv4Address[0]), "192.0.2.18"},
    {"2bad/device-3/device.GetNetworkDefaultGateway.xml", "blank IPv6 gateway",
     V(tds_GetNetworkDefaultGateway_RES, onvif_parse_tds_GetNetworkDefaultGateway, r.NetworkGateway.IPv6Address[0]), ""},
    {"2bad/device-4/device.GetNetworkDefaultGateway.xml", "IPv4 gateway",
     V(tds_GetNetworkDefaultGateway_RES, onvif_parse_tds_GetNetworkDefaultGateway, r.NetworkGateway.IPv4Address[0]), "192.0.2.19"},
    {"2bad/device-1/device.GetZeroConfiguration.xml", "zero configuration",
     V(tds_GetZeroConfiguration_RES, onvif_parse_tds_GetZeroConfiguration,
       std::string(r.InterfaceToken) + " " + s(r.Enabled) + " " + s(r.count) + " " + r.Addresses[0]), "eth0 1 1 192.0.2.21"},
    {"2bad/device-2/device.GetRelayOutputs.xml", "relay",
     [](const std::string& text) {
         // Written out and not made with the V macro, because the relay list has to be freed after
         // the value is taken.
         tds_GetRelayOutputs_RES r;
         EXPECT_EQ(parse(onvif_parse_tds_GetRelayOutputs, text, &r), 1);
         // Joins token, mode, delay and idle state of the first relay only. A null list gives
         // "none", so the row fails with a message and does not crash.
         std::string v = r.RelayOutputs ? std::string(r.RelayOutputs->token) + " " + s(r.RelayOutputs->Properties.Mode) + " " +
                                              s(r.RelayOutputs->Properties.DelayTime) + " " + s(r.RelayOutputs->Properties.IdleState)
                                        : "none";
         onvif_free_RelayOutputs(&r.RelayOutputs);
         return v;
     },
     "0 " + s(ONVIF_RelayMode_Monostable) + " 20 " + s(ONVIF_RelayIdleState_closed)},
    {"2bad/device-4/device.GetSystemDateAndTime.xml", "NTP with DST",
     V(tds_GetSystemDateAndTime_RES, onvif_parse_tds_GetSystemDateAndTime, s(r.DateTimeType) + s(r.DaylightSavings)), s(ONVIF_SetDateTimeType_NTP) + "1"},
    {"2bad/device-4/device.GetSystemDateAndTime.xml", "TZ", V(tds_GetSystemDateAndTime_RES, onvif_parse_tds_GetSystemDateAndTime, r.TZ), "EST-1:00:00"},
    {"2bad/device-4/device.GetSystemDateAndTime.xml", "flags",
     V(tds_GetSystemDateAndTime_RES, onvif_parse_tds_GetSystemDateAndTime, s(r.UTCDateTimeFlag) + s(r.LocalDateTimeFlag) + s(r.TimeZoneFlag)), "111"},
    {"2bad/device-4/device.GetSystemDateAndTime.xml", "UTC", V(tds_GetSystemDateAndTime_RES, onvif_parse_tds_GetSystemDateAndTime, dt(r.UTCDateTime)), "2026-10-07 17:46:20"},
    {"ex_onvif/get_system_date_and_time.xml", "local", V(tds_GetSystemDateAndTime_RES, onvif_parse_tds_GetSystemDateAndTime, dt(r.LocalDateTime)), "2024-07-09 16:49:06"},
    {"ex_onvif/get_system_date_and_time.xml", "manual", V(tds_GetSystemDateAndTime_RES, onvif_parse_tds_GetSystemDateAndTime, s(r.DateTimeType)), s(ONVIF_SetDateTimeType_Manual)},
    {"2bad/device-1/device.GetScopes.xml", "count", V(tds_GetScopes_RES, onvif_parse_tds_GetScopes, s(r.count)), "8"},
    {"2bad/device-1/device.GetScopes.xml", "first", V(tds_GetScopes_RES, onvif_parse_tds_GetScopes,
     s(r.Scopes[0].ScopeDef) + " " + r.Scopes[0].ScopeItem), s(ONVIF_ScopeDefinition_Fixed) + " onvif://www.onvif.org/type/video_encoder"},
    {"2bad/device-1/device.GetScopes.xml", "name scope", V(tds_GetScopes_RES, onvif_parse_tds_GetScopes,
     s(r.Scopes[6].ScopeDef) + " " + r.Scopes[6].ScopeItem), s(ONVIF_ScopeDefinition_Configurable) + " onvif://www.onvif.org/name/REDACTED7"},
    {"2bad/device-1/device.GetScopes.xml", "last", V(tds_GetScopes_RES, onvif_parse_tds_GetScopes,
     s(r.Scopes[7].ScopeDef) + " " + r.Scopes[7].ScopeItem), s(ONVIF_ScopeDefinition_Configurable) + " onvif://www.onvif.org/Profile/G"},
    {"onvif-nvt/family-d/core/GetScopes.Response.xml", "count", V(tds_GetScopes_RES, onvif_parse_tds_GetScopes, s(r.count)), "11"},
    {"2bad/device-4/device.GetUsers.xml", "one user", [](const std::string& t) { return users(t, 0, 0); }, "1"},
    {"2bad/device-4/device.GetUsers.xml", "name", [](const std::string& t) { return users(t, 0, 1); }, "REDACTED2"},
    {"2bad/device-4/device.GetUsers.xml", "level", [](const std::string& t) { return users(t, 0, 2); }, s(ONVIF_UserLevel_Administrator)},
    {"onvif-nvt/family-b/core/GetUsers.Response.xml", "name", [](const std::string& t) { return users(t, 0, 1); }, "admin"},
    {"onvif-nvt/family-d/core/GetUsers.Response.xml", "no users", [](const std::string& t) { return users(t, 0, 0); }, "0"},
    {"onvif-nvt/family-d/core/GetSystemUris.Response.xml", "system log", V(tds_GetSystemUris_RES, onvif_parse_tds_GetSystemUris, r.SystemLogUri), "http://10.10.1.66/onvif/systemlog/get"},
    {"onvif-nvt/family-d/core/GetSystemUris.Response.xml", "backup", V(tds_GetSystemUris_RES, onvif_parse_tds_GetSystemUris, r.SystemBackupUri), "http://10.10.1.66/onvif/backup/get"},
    {"onvif-nvt/family-d/core/GetSystemUris.Response.xml", "flags", V(tds_GetSystemUris_RES, onvif_parse_tds_GetSystemUris,
     s(r.SystemLogUriFlag) + s(r.AccessLogUriFlag) + s(r.SupportInfoUriFlag) + s(r.SystemBackupUriFlag)), "1011"},
    {"onvif-nvt/family-c/core/GetSystemUris.Response.xml", "empty URIs", V(tds_GetSystemUris_RES, onvif_parse_tds_GetSystemUris,
     s(r.SystemLogUriFlag) + s(r.AccessLogUriFlag) + s(r.SupportInfoUriFlag) + s(r.SystemBackupUriFlag)), "0000"},
    {"onvif-nvt/family-c/core/GetWsdlUrl.Response.xml", "WSDL", V(tds_GetWsdlUrl_RES, onvif_parse_tds_GetWsdlUrl, r.WsdlUrl), "http://www.onvif.org/"},
    {"2bad/device-1/device.GetIPAddressFilter.xml", "deny, no addresses", V(tds_GetIPAddressFilter_RES, onvif_parse_tds_GetIPAddressFilter,
     s(r.IPAddressFilter.Type) + ":" + r.IPAddressFilter.IPv4Address[0].Address), s(ONVIF_IPAddressFilterType_Deny) + ":"},
    {"onvif-nvt/family-c/core/GetAccessPolicy.Response.xml", "policy data",
     [](const std::string& text) {
         tds_GetAccessPolicy_RES r;
         EXPECT_EQ(parse(onvif_parse_tds_GetAccessPolicy, text, &r), 1);
         // DataLen is the length of the text as it stands in the record: the expected string has
         // 12 characters, and 12 is what the row wants.
         std::string v = r.Data ? std::string(r.Data) + " " + s(r.DataLen) : "none";
         // The record owns this buffer, which came from the parser, and no list function covers
         // it; plain free releases it.
         free(r.Data);
         return v;
     },
     "eFY0EgHvzas= 12"},
    {"onvif-nvt/family-c/core/GetSystemLog.Response.xml", "log text",
     [](const std::string& text) {
         tds_GetSystemLog_RES r;
         EXPECT_EQ(parse(onvif_parse_tds_GetSystemLog, text, &r), 1);
         std::string v = r.String ? r.String : "none";
         free(r.String);
         // Only a phrase of the log is looked for, so the row yields "1" if it occurs and "0"
         // otherwise, including when there is no text at all.
         return s(v.find("No available system logs") != std::string::npos);
     },
     "1"},
    {"2bad/device-4/device.GetServiceCapabilities.xml", "security", V(tds_GetServiceCapabilities_RES, onvif_parse_tds_GetServiceCapabilities,
     s(r.Capabilities.TLS1_2) + " " + s(r.Capabilities.MaxUsers) + " " + s(r.Capabilities.MaxPasswordLength)), "1 32 16"},
    {"2bad/device-4/device.GetServiceCapabilities.xml", "system", V(tds_GetServiceCapabilities_RES, onvif_parse_tds_GetServiceCapabilities,
     s(r.Capabilities.DiscoveryBye) + s(r.Capabilities.HttpFirmwareUpgrade) + s(r.Capabilities.SystemBackup)), "110"},
    {"2bad/device-4/device.GetServiceCapabilities.xml", "network", V(tds_GetServiceCapabilities_RES, onvif_parse_tds_GetServiceCapabilities,
     s(r.Capabilities.ZeroConfiguration) + s(r.Capabilities.IPFilter) + " " + s(r.Capabilities.NTP)), "10 1"},
};

TEST(ParseTds, RealDevices)
{
    for (const FieldRow& r : kFields) {
        // The trace also covers failures raised inside the getters, which would otherwise not tell
        // which file and field they belong to.
        SCOPED_TRACE(std::string(r.file) + ": " + r.field);
        std::string text = read_fixture(r.file);
        // Ends the whole test and not just the row: with a fixture missing, the rows after it are
        // not tried.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(r.get(text), r.want);
    }
}

// Parsers whose record cannot do without their element: 0 on a fault or an empty answer.
struct RequiredRow
{
    // Serves as the label and also as the operation name handed to answer, so it must match the
    // element the parser belongs to.
    const char* what;
    std::function<int(const std::string&)> run;
};

// Keeps only the return code and drops the record. That suits rows expected to fail, which have no
// list or text to free.
#define R(RES, FN) [](const std::string& t) { RES r; return parse(FN, t, &r); }

const RequiredRow kRequired[] = {
    {"GetServiceCapabilities", R(tds_GetServiceCapabilities_RES, onvif_parse_tds_GetServiceCapabilities)},
    {"GetNTP", R(tds_GetNTP_RES, onvif_parse_tds_GetNTP)},
    {"GetHostname", R(tds_GetHostname_RES, onvif_parse_tds_GetHostname)},
    {"GetDNS", R(tds_GetDNS_RES, onvif_parse_tds_GetDNS)},
    {"GetDynamicDNS", R(tds_GetDynamicDNS_RES, onvif_parse_tds_GetDynamicDNS)},
    {"GetSystemDateAndTime", R(tds_GetSystemDateAndTime_RES, onvif_parse_tds_GetSystemDateAndTime)},
    {"GetSystemLog", R(tds_GetSystemLog_RES, onvif_parse_tds_GetSystemLog)},
};

TEST(ParseTds, RequiredElements)
{
    // Every parser in kRequired gets every one of these, whatever operation the file came from.
    // None of them may take foreign content for its own.
    const char* faults[] = {
        "2bad/device-1/device.GetSystemDateAndTimeUnauthorizedFault.xml",
        "2bad/device-2/device.GetSystemDateAndTimeUnauthorizedFault.xml",
        "2bad/device-4/device.GetDynamicDNS.xml",
        "onvif-nvt/family-c/core/SetNTP.Error.xml",
    };
    for (const RequiredRow& r : kRequired) {
        SCOPED_TRACE(r.what);
        // An answer element that is there but empty has to fail just as a fault does: there is
        // nothing to fill the record with.
        EXPECT_EQ(r.run(answer(r.what, "")), 0);
        for (const char* f : faults)
            EXPECT_EQ(r.run(read_fixture(f)), 0) << f;
    }
    // the others read an empty answer as an empty record
    tds_GetScopes_RES scopes;
    // These two answers are lists, where nothing at all is a legal result. The return is 1 and the
    // emptiness shows in the count or the null head.
    EXPECT_EQ(parse(onvif_parse_tds_GetScopes, answer("GetScopes", ""), &scopes), 1);
    EXPECT_EQ(scopes.count, 0u);
    tds_GetUsers_RES users_res;
    EXPECT_EQ(parse(onvif_parse_tds_GetUsers, answer("GetUsers", ""), &users_res), 1);
    EXPECT_EQ(users_res.User, nullptr);
}

// Builds a type and one address element of freely chosen name. Since the two are not tied
// together, rows can pair a type with any field, as the one with type Other does.
std::string ntp(const char* type, const char* field, const char* value)
{
    return std::string("<tt:Type>") + type + "</tt:Type><tt:" + field + ">" + value + "</tt:" + field + ">";
}

// Content of one NTPInformation element and the two server slots expected from it. An empty string
// stands for a slot that stays unused.
struct NtpRow
{
    const char* what;
    std::string info;
    const char* want0;
    const char* want1;
};

// A server that is refused leaves no gap: in the row with the address above 255, the IPv6 server
// after it lands in slot 0. The value "no" is not true, so the manual server is used even though a
// DHCP one is listed. Types match without regard to case, since "dns" is accepted. The
// 120-character name is dropped whole, as a shortened name would point at another host.
const NtpRow kNtp[] = {
    {"DHCP servers when FromDHCP",
     "<tt:FromDHCP>true</tt:FromDHCP><tt:NTPFromDHCP>" + ntp("IPv4", "IPv4Address", "10.0.0.1") + "</tt:NTPFromDHCP>"
     "<tt:NTPFromDHCP>" + ntp("IPv4", "IPv4Address", "10.0.0.2") + "</tt:NTPFromDHCP>"
     "<tt:NTPManual>" + ntp("IPv4", "IPv4Address", "10.0.0.9") + "</tt:NTPManual>",
     "10.0.0.1", "10.0.0.2"},
    {"manual server otherwise",
     "<tt:FromDHCP>no</tt:FromDHCP><tt:NTPFromDHCP>" + ntp("IPv4", "IPv4Address", "10.0.0.1") + "</tt:NTPFromDHCP>"
     "<tt:NTPManual>" + ntp("IPv4", "IPv4Address", "10.0.0.9") + "</tt:NTPManual>",
     "10.0.0.9", ""},
    {"DNS name kept", "<tt:NTPManual>" + ntp("DNS", "DNSname", "pool.ntp.example") + "</tt:NTPManual>", "pool.ntp.example", ""},
    {"IPv4 above 255 skipped",
     "<tt:NTPManual>" + ntp("IPv4", "IPv4Address", "300.1.1.1") + "</tt:NTPManual>"
     "<tt:NTPManual>" + ntp("IPv6", "IPv6Address", "2001:db8::1") + "</tt:NTPManual>",
     "2001:db8::1", ""},
    {"unknown type skipped",
     "<tt:NTPManual>" + ntp("Other", "DNSname", "a.example") + "</tt:NTPManual>"
     "<tt:NTPManual>" + ntp("dns", "DNSname", "b.example") + "</tt:NTPManual>",
     "b.example", ""},
    {"two servers at most",
     "<tt:NTPManual>" + ntp("DNS", "DNSname", "a.example") + "</tt:NTPManual><tt:NTPManual>" + ntp("DNS", "DNSname", "b.example") +
     "</tt:NTPManual><tt:NTPManual>" + ntp("DNS", "DNSname", "c.example") + "</tt:NTPManual>",
     "a.example", "b.example"},
    {"over-long name not cut", "<tt:NTPManual>" + ntp("DNS", "DNSname", std::string(120, 'n').c_str()) + "</tt:NTPManual>", "", ""},
};

TEST(ParseTds, NtpServers)
{
    for (const NtpRow& r : kNtp) {
        SCOPED_TRACE(r.what);
        tds_GetNTP_RES res;
        // Every row must return 1, also the one whose only server is refused: the information
        // element was there, and an empty server list is a result.
        ASSERT_EQ(parse(onvif_parse_tds_GetNTP, answer("GetNTP", "<tds:NTPInformation>" + r.info + "</tds:NTPInformation>"), &res), 1);
        EXPECT_STREQ(res.NTP[0], r.want0);
        EXPECT_STREQ(res.NTP[1], r.want1);
    }
}

TEST(ParseTds, DnsServersAndDomains)
{
    std::string info = "<tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP>";
    // Five domains go in, numbered from 0. The check of index 3 shows that they are stored in the
    // order sent.
    for (int i = 0; i < 5; i++)
        info += "<tt:SearchDomain>d" + std::to_string(i) + ".example</tt:SearchDomain>";
    // The five servers try the type rules in turn. Type DNS does not fit a name server and is
    // passed over, and so is an IPv4 address with a part of 256. An entry without any type is
    // taken by its address. The IPv6 one follows it, so these two fill the first two slots.
    info += "<tt:DNSManual><tt:Type>DNS</tt:Type><tt:IPv4Address>10.0.0.1</tt:IPv4Address></tt:DNSManual>"
            "<tt:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>10.0.0.256</tt:IPv4Address></tt:DNSManual>"
            "<tt:DNSManual><tt:IPv4Address>10.0.0.2</tt:IPv4Address></tt:DNSManual>"
            "<tt:DNSManual><tt:Type>IPv6</tt:Type><tt:IPv6Address>fe80::1</tt:IPv6Address></tt:DNSManual>"
            "<tt:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>10.0.0.3</tt:IPv4Address></tt:DNSManual>"
            "</tds:DNSInformation>";
    tds_GetDNS_RES r;
    ASSERT_EQ(parse(onvif_parse_tds_GetDNS, answer("GetDNS", info), &r), 1);
    EXPECT_EQ(r.SearchDomainFlag, 1u);
    EXPECT_STREQ(r.SearchDomain[3], "d3.example");
    EXPECT_STREQ(r.DNS[0], "10.0.0.2");
    EXPECT_STREQ(r.DNS[1], "fe80::1");
}

// The kind becomes the element name, so one helper builds both Manual and FromDHCP addresses. The
// prefix length tells them apart in the checks: 8 for manual, 16 for DHCP.
std::string addr(const char* kind, const char* a, int prefix)
{
    return std::string("<tt:") + kind + "><tt:Address>" + a + "</tt:Address><tt:PrefixLength>" + std::to_string(prefix) +
           "</tt:PrefixLength></tt:" + kind + ">";
}

TEST(ParseTds, InterfaceAddresses)
{
    // The first interface carries more addresses than fit, plus a wireless extension. Between the
    // two interfaces stands a sibling of another name, which the walk has to step over without
    // stopping.
    std::string ni =
        "<tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config>" +
        addr("Manual", "10.0.0.1", 8) + addr("Manual", "10.0.0.2", 8) + addr("Manual", "10.0.0.3", 8) +
        addr("FromDHCP", "10.0.0.4", 16) + addr("FromDHCP", "10.0.0.5", 16) +
        "<tt:DHCP>true</tt:DHCP></tt:Config></tt:IPv4>"
        "<tt:Extension><tt:InterfaceType>71</tt:InterfaceType><tt:Dot11><tt:SSID>cams</tt:SSID><tt:Mode>Infrastructure</tt:Mode>"
        "<tt:Security><tt:Mode>PSK</tt:Mode><tt:PSK><tt:Passphrase>secret-pass</tt:Passphrase></tt:PSK></tt:Security></tt:Dot11>"
        "</tt:Extension></tds:NetworkInterfaces>"
        "<tds:Extension/>"
        "<tds:NetworkInterfaces token=\"eth1\"><tt:IPv4><tt:Enabled>false</tt:Enabled></tt:IPv4></tds:NetworkInterfaces>";
    tds_GetNetworkInterfaces_RES r;
    ASSERT_EQ(parse(onvif_parse_tds_GetNetworkInterfaces, answer("GetNetworkInterfaces", ni), &r), 1);
    ASSERT_NE(r.NetworkInterfaces, nullptr);
    // Refers to a node of the list, so it must not be used after the free at the end.
    const ONVIF_NetworkInterface& a = *r.NetworkInterfaces;
    // Three manual and two DHCP addresses make five, but four are kept. The manual ones come
    // first, leaving room for just one from DHCP.
    EXPECT_EQ(a.IPv4.count, 4u);
    EXPECT_STREQ(a.IPv4.address[2].Address, "10.0.0.3");
    EXPECT_STREQ(a.IPv4.address[3].Address, "10.0.0.4");
    // The prefix must come from the same entry as the address: 16 belongs to the DHCP kind, while
    // a mix-up with a manual entry would show 8.
    EXPECT_EQ(a.IPv4.address[3].PrefixLength, 16);
    // No link-local address was sent, so both the flag and the text must stay as the zeroed record
    // had them.
    EXPECT_EQ(a.IPv4.LinkLocalFlag, 0u);
    EXPECT_STREQ(a.IPv4.LinkLocal.Address, "");
    EXPECT_EQ(a.ExtensionFlag, 1u);
    EXPECT_EQ(a.Extension.InterfaceType, 71);
    EXPECT_EQ(a.Extension.Dot11_count, 1u);
    EXPECT_EQ(a.Extension.Dot11[0].Mode, ONVIF_Dot11StationMode_Infrastructure);
    EXPECT_EQ(a.Extension.Dot11[0].Security.Mode, ONVIF_Dot11SecurityMode_PSK);
    EXPECT_EQ(a.Extension.Dot11[0].Security.PSKFlag, 1u);
    EXPECT_EQ(a.Extension.Dot11[0].Security.PSK.PassphraseFlag, 1u);
    // Only a passphrase was given. The two flags are separate, so a caller can tell which form of
    // the key it has.
    EXPECT_EQ(a.Extension.Dot11[0].Security.PSK.KeyFlag, 0u);
    // the Extension sibling is not an interface
    ASSERT_NE(a.next, nullptr);
    EXPECT_STREQ(a.next->token, "eth1");
    // The flag tells that the IPv4 element was there, not that IPv4 is on: this interface has it
    // with Enabled set to false.
    EXPECT_EQ(a.next->IPv4Flag, 1u);
    EXPECT_EQ(a.next->next, nullptr);
    onvif_free_NetworkInterfaces(&r.NetworkInterfaces);
}

TEST(ParseTds, OverlongValuesAreRefusedNotCut)
{
    // Longer than the token and name fields it is tried on. A cut token would be worse than none,
    // since it could name a different object on the device.
    const std::string long_token(120, 't');
    const std::string long_uri = "http://10.0.0.1/" + std::string(300, 'u');

    // an interface whose token does not fit fails the answer and frees what was built
    tds_GetNetworkInterfaces_RES ni;
    // The first interface is valid, and still the whole answer fails because of the second. The
    // null head below shows that the node already built was given back, so the test has nothing to
    // free.
    EXPECT_EQ(parse(onvif_parse_tds_GetNetworkInterfaces,
                    answer("GetNetworkInterfaces", "<tds:NetworkInterfaces token=\"eth0\"/><tds:NetworkInterfaces token=\"" +
                                                       long_token + "\"/>"),
                    &ni),
              0);
    EXPECT_EQ(ni.NetworkInterfaces, nullptr);

    tds_GetRelayOutputs_RES relays;
    EXPECT_EQ(parse(onvif_parse_tds_GetRelayOutputs, answer("GetRelayOutputs", "<tds:RelayOutputs token=\"" + long_token + "\"/>"),
                    &relays),
              0);
    EXPECT_EQ(relays.RelayOutputs, nullptr);

    struct Row
    {
        const char* what;
        // Parses one over-long value and returns the parser's result. Some rows also check inside
        // that the field stayed empty, since the record does not outlive the call.
        std::function<int()> run;
    } rows[] = {
        {"upload URI", [&] { tds_StartFirmwareUpgrade_RES r; int ok = parse(onvif_parse_tds_StartFirmwareUpgrade,
             answer("StartFirmwareUpgrade", "<tds:UploadUri>" + long_uri + "</tds:UploadUri>"), &r); EXPECT_STREQ(r.UploadUri, ""); return ok; }},
        {"support URI", [&] { tds_GetSystemUris_RES r; int ok = parse(onvif_parse_tds_GetSystemUris,
             answer("GetSystemUris", "<tds:SupportInfoUri>" + long_uri + "</tds:SupportInfoUri>"), &r); EXPECT_STREQ(r.SupportInfoUri, ""); return ok; }},
        {"WSDL URL", [&] { tds_GetWsdlUrl_RES r; return parse(onvif_parse_tds_GetWsdlUrl,
             answer("GetWsdlUrl", "<tds:WsdlUrl>" + long_uri + "</tds:WsdlUrl>"), &r); }},
        {"scope item", [&] { tds_GetScopes_RES r; return parse(onvif_parse_tds_GetScopes,
             answer("GetScopes", "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>onvif://www.onvif.org/name/" +
                    std::string(120, 'n') + "</tt:ScopeItem></tds:Scopes>"), &r); }},
        {"storage token", [&] { tds_CreateStorageConfiguration_RES r; return parse(onvif_parse_tds_CreateStorageConfiguration,
             answer("CreateStorageConfiguration", "<tds:Token>" + long_token + "</tds:Token>"), &r); }},
        {"host name", [&] { tds_GetHostname_RES r; int ok = parse(onvif_parse_tds_GetHostname,
             answer("GetHostname", "<tds:HostnameInformation><tt:Name>" + long_token + "</tt:Name></tds:HostnameInformation>"), &r);
             // The flag must stay clear as well, or a caller would take the empty name for one the
             // device had sent.
             EXPECT_EQ(r.NameFlag, 0u); return ok; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.run(), 0);
    }
}

TEST(ParseTds, EscapedAmpersandDecodedOnce)
{
    tds_GetSystemUris_RES r;
    // The log URI has its ampersand escaped once, as XML requires, and must come out as a bare
    // one. The backup URI has it escaped twice, so a single decoding leaves one escaped ampersand
    // in the text. A parser that decoded again after the XML reader would lose that.
    ASSERT_EQ(parse(onvif_parse_tds_GetSystemUris,
                    answer("GetSystemUris", "<tds:SystemLogUris><tt:SystemLog><tt:Type>Access</tt:Type>"
                                            "<tt:Uri>http://10.0.0.1/log?a=1&amp;b=2</tt:Uri></tt:SystemLog></tds:SystemLogUris>"
                                            "<tds:SystemBackupUri>http://10.0.0.1/b?x=&amp;amp;</tds:SystemBackupUri>"),
                    &r),
              1);
    EXPECT_STREQ(r.AccessLogUri, "http://10.0.0.1/log?a=1&b=2");
    EXPECT_STREQ(r.SystemBackupUri, "http://10.0.0.1/b?x=&amp;");
    // The entry's type decides which field it fills: Access goes to the access log, and the system
    // log flag stays clear although the surrounding element is named after system logs.
    EXPECT_EQ(r.AccessLogUriFlag, 1u);
    EXPECT_EQ(r.SystemLogUriFlag, 0u);
}

TEST(ParseTds, CapsAndChecks)
{
    // 120 scopes keep 100
    std::string scopes;
    // Each scope ends in its own number, so the last one kept tells which were dropped.
    for (int i = 0; i < 120; i++)
        scopes += "<tds:Scopes><tt:ScopeDef>Configurable</tt:ScopeDef><tt:ScopeItem>onvif://www.onvif.org/n/" +
                  std::to_string(i) + "</tt:ScopeItem></tds:Scopes>";
    tds_GetScopes_RES sc;
    ASSERT_EQ(parse(onvif_parse_tds_GetScopes, answer("GetScopes", scopes), &sc), 1);
    EXPECT_EQ(sc.count, 100u);
    // Index 99 holding number 99 means that the first hundred were kept in order and the last
    // twenty left out. Going over the limit does not fail the answer.
    EXPECT_STREQ(sc.Scopes[99].ScopeItem, "onvif://www.onvif.org/n/99");

    // a date-time without its Date: Time filled, flag clear
    tds_GetSystemDateAndTime_RES t;
    ASSERT_EQ(parse(onvif_parse_tds_GetSystemDateAndTime,
                    answer("GetSystemDateAndTime", "<tds:SystemDateAndTime><tt:UTCDateTime><tt:Time><tt:Hour>5</tt:Hour>"
                                                   "<tt:Minute>6</tt:Minute><tt:Second>7</tt:Second></tt:Time></tt:UTCDateTime>"
                                                   "</tds:SystemDateAndTime>"),
                    &t),
              1);
    // The flag vouches for a complete date-time. The hour and second are filled all the same, so a
    // caller has to test the flag before using them.
    EXPECT_EQ(t.UTCDateTimeFlag, 0u);
    EXPECT_EQ(t.UTCDateTime.Hour, 5);
    EXPECT_EQ(t.UTCDateTime.Second, 7);
    EXPECT_EQ(t.TimeZoneFlag, 0u);

    // protocols: HTTP 80 and 8080, RTSP 554, no HTTPS
    tds_GetNetworkProtocols_RES p;
    ASSERT_EQ(parse(onvif_parse_tds_GetNetworkProtocols,
                    answer("GetNetworkProtocols",
                           "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>80</tt:Port>"
                           "<tt:Port>8080</tt:Port></tds:NetworkProtocols><tds:NetworkProtocols><tt:Name>RTSP</tt:Name>"
                           "<tt:Enabled>true</tt:Enabled><tt:Port>554</tt:Port></tds:NetworkProtocols>"
                           "<tds:NetworkProtocols><tt:Name>FTP</tt:Name><tt:Port>21</tt:Port></tds:NetworkProtocols>"),
                    &p),
              1);
    EXPECT_EQ(p.NetworkProtocols.HTTPFlag, 1u);
    // A protocol may list several ports, and they keep their order: 80 is in slot 0 and 8080 in
    // slot 1.
    EXPECT_EQ(p.NetworkProtocols.HTTPPort[1], 8080);
    EXPECT_EQ(p.NetworkProtocols.RTSPFlag, 1u);
    // The FTP entry has no field of its own and is passed over. It neither fails the answer nor
    // sets the flag of another protocol.
    EXPECT_EQ(p.NetworkProtocols.HTTPSFlag, 0u);

    // an invalid first IPv4 gateway ends the whole gateway read, and still succeeds
    tds_GetNetworkDefaultGateway_RES g;
    ASSERT_EQ(parse(onvif_parse_tds_GetNetworkDefaultGateway,
                    answer("GetNetworkDefaultGateway", "<tds:NetworkGateway><tt:IPv4Address>gateway</tt:IPv4Address>"
                                                       "<tt:IPv4Address>10.0.0.1</tt:IPv4Address>"
                                                       "<tt:IPv6Address>2001:db8::1</tt:IPv6Address></tds:NetworkGateway>"),
                    &g),
              1);
    // Unlike the NTP and DNS servers, where a bad entry is skipped, a bad gateway here stops the
    // reading. The valid IPv4 and IPv6 gateways after it are therefore not stored either.
    EXPECT_STREQ(g.NetworkGateway.IPv4Address[0], "");
    EXPECT_STREQ(g.NetworkGateway.IPv6Address[0], "");

    // durations
    tds_StartFirmwareUpgrade_RES fw;
    ASSERT_EQ(parse(onvif_parse_tds_StartFirmwareUpgrade,
                    answer("StartFirmwareUpgrade", "<tds:UploadUri>http://10.0.0.1/up</tds:UploadUri>"
                                                   "<tds:UploadDelay>PT5S</tds:UploadDelay>"
                                                   "<tds:ExpectedDownTime>PT2M</tds:ExpectedDownTime>"),
                    &fw),
              1);
    // Both times are read as full durations: PT2M gives 120 seconds. A reader that took just the
    // digits would store 2.
    EXPECT_EQ(fw.UploadDelay, 5);
    EXPECT_EQ(fw.ExpectedDownTime, 120);
    EXPECT_STREQ(fw.UploadUri, "http://10.0.0.1/up");
}

// Has the signature of calloc and refuses every request, which plays the part of exhausted memory
// for the list code.
void* no_calloc(size_t, size_t)
{
    return nullptr;
}

TEST(ParseTds, ListNodesThatCannotBeAllocatedAreSkipped)
{
    std::string two = "<tds:User><tt:Username>a</tt:Username></tds:User><tds:User><tt:Username>b</tt:Username></tds:User>";
    // The hook is shared by all list readers in the process, so it must be taken out again before
    // anything else builds a list.
    onvif_set_list_calloc(no_calloc);
    tds_GetUsers_RES r;
    int ok = parse(onvif_parse_tds_GetUsers, answer("GetUsers", two), &r);
    // A null pointer brings the normal allocator back, as the second half of this test shows by
    // getting its nodes. It is done before the checks, so no failure can leave the hook in place.
    onvif_set_list_calloc(nullptr);
    // Running out of memory is not reported as a parse failure: the result is 1 with the users
    // left out. A caller cannot tell this from a device that has none.
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(r.User, nullptr);

    // and with memory, siblings of another name are not users
    ASSERT_EQ(parse(onvif_parse_tds_GetUsers, answer("GetUsers", "<tds:User><tt:Username>a</tt:Username>"
                                                                 "<tt:Password>pw</tt:Password></tds:User>"
                                                                 "<tds:Extension/>"
                                                                 "<tds:User><tt:Username>b</tt:Username></tds:User>"),
                    &r),
              1);
    // Checked before each step along the list, so a missing node ends the test instead of being
    // followed.
    ASSERT_NE(r.User, nullptr);
    EXPECT_STREQ(r.User->Username, "a");
    EXPECT_EQ(r.User->PasswordFlag, 1u);
    ASSERT_NE(r.User->next, nullptr);
    EXPECT_STREQ(r.User->next->Username, "b");
    // The second user was sent without a password. Its flag must not be carried over from the
    // first.
    EXPECT_EQ(r.User->next->PasswordFlag, 0u);
    EXPECT_EQ(r.User->next->next, nullptr);
    // Frees both nodes. The record may be reused only after this, as parse would zero the pointer
    // and lose them.
    onvif_free_Users(&r.User);
}

TEST(ParseTds, LocationsAndStorage)
{
    tds_GetGeoLocation_RES g;
    ASSERT_EQ(parse(onvif_parse_tds_GetGeoLocation,
                    answer("GetGeoLocation", "<tds:Location Entity=\"VideoSource\" Token=\"vs0\" Fixed=\"true\">"
                                             "<tt:GeoLocation lon=\"13.4050\" lat=\"52.52\" elevation=\"34\"/>"
                                             "<tt:LocalOrientation pan=\"90\"/></tds:Location>"),
                    &g),
              1);
    ASSERT_NE(g.Location, nullptr);
    EXPECT_EQ(g.Location->GeoLocationFlag, 1u);
    // Longitude is a double here, so the comparison is made at that precision; the trailing zero
    // of the text makes no difference.
    EXPECT_DOUBLE_EQ(g.Location->GeoLocation.lon, 13.405);
    // Each optional attribute has its own flag, set because the attribute was there and not
    // because of its value. Elevation and pan were sent, tilt was not.
    EXPECT_EQ(g.Location->GeoLocation.elevationFlag, 1u);
    EXPECT_EQ(g.Location->LocalOrientation.panFlag, 1u);
    EXPECT_EQ(g.Location->LocalOrientation.tiltFlag, 0u);
    EXPECT_STREQ(g.Location->Token, "vs0");
    EXPECT_EQ(g.Location->Fixed, 1);
    EXPECT_EQ(g.Location->GeoSourceFlag, 0u);
    // Released before the storage part begins. The location list has its own free function, which
    // must match the record type.
    onvif_free_Locations(&g.Location);

    tds_GetStorageConfigurations_RES st;
    ASSERT_EQ(parse(onvif_parse_tds_GetStorageConfigurations,
                    answer("GetStorageConfigurations",
                           "<tds:StorageConfigurations token=\"nas\"><tt:Data type=\"NFS\"><tt:StorageUri>nfs://10.0.0.5/rec</tt:StorageUri>"
                           "<tt:User><tt:UserName>rec</tt:UserName></tt:User></tt:Data></tds:StorageConfigurations>"),
                    &st),
              1);
    ASSERT_NE(st.StorageConfigurations, nullptr);
    EXPECT_STREQ(st.StorageConfigurations->token, "nas");
    EXPECT_STREQ(st.StorageConfigurations->Data.type, "NFS");
    EXPECT_EQ(st.StorageConfigurations->Data.StorageUriFlag, 1u);
    // Either place of storage is optional and flagged by itself: this entry names a URI and no
    // local path.
    EXPECT_EQ(st.StorageConfigurations->Data.LocalPathFlag, 0u);
    EXPECT_EQ(st.StorageConfigurations->Data.UserFlag, 1u);
    // A user may be given by name alone, in which case the flag of the user is set and that of the
    // password is not.
    EXPECT_EQ(st.StorageConfigurations->Data.User.PasswordFlag, 0u);
    onvif_free_StorageConfigurations(&st.StorageConfigurations);
}

// The dispatcher reaches every device-service parser under its operation's record.
TEST(ParseTds, EveryDeviceOperationIsWired)
{
    // Runs over the numeric range between the two operations. It covers the whole service only
    // while the device operations stay next to each other in the enum, with these two as first and
    // last.
    for (int op = ONVIF_OP_tds_GetCapabilities; op <= ONVIF_OP_tds_DeleteStorageConfiguration; op++)
        EXPECT_EQ(onvif_rly_has_parser(op), 1) << "operation " << op;

    Xml x(read_fixture("2bad/device-4/device.GetSystemDateAndTime.xml"));
    // The dispatcher takes the Body and finds the answer in it by itself, whereas parse hands the
    // answer element straight to a parser.
    XML_NODE* body = xml_node_soap_get(x.root, "Body");
    tds_GetSystemDateAndTime_RES t;
    memset(&t, 0, sizeof(t));
    ASSERT_EQ(onvif_rly_handler(body, ONVIF_OP_tds_GetSystemDateAndTime, nullptr, &t), 1);
    // The same file and value as in a row of kFields. Getting the same result shows that the
    // operation number leads to the right parser and the right record type.
    EXPECT_EQ(dt(t.UTCDateTime), "2026-10-07 17:46:20");

    Xml f(read_fixture("2bad/device-1/device.GetSystemDateAndTimeUnauthorizedFault.xml"));
    // The record still holds the answer read above, so without this the check of the flag after
    // the fault would see the old value.
    memset(&t, 0, sizeof(t));
    EXPECT_EQ(onvif_rly_handler(xml_node_soap_get(f.root, "Body"), ONVIF_OP_tds_GetSystemDateAndTime, nullptr, &t), 0);
    EXPECT_EQ(t.UTCDateTimeFlag, 0u);

    // the capability block merges: what GetServices leaves out keeps its GetCapabilities value
    ONVIF_CAPABILITIES caps;
    // Cleared once, before both calls. Clearing it again in between would throw away what the
    // first answer supplied.
    memset(&caps, 0, sizeof(caps));
    Xml c(read_fixture("2bad/device-1/device.GetCapabilities.xml"));
    Xml sv(read_fixture("2bad/device-1/device.GetServices.xml"));
    // Both operations write to the same block, so the order counts: GetCapabilities fills it first
    // and GetServices then adds to it.
    ASSERT_EQ(onvif_rly_handler(xml_node_soap_get(c.root, "Body"), ONVIF_OP_tds_GetCapabilities, nullptr, &caps), 1);
    ASSERT_EQ(onvif_rly_handler(xml_node_soap_get(sv.root, "Body"), ONVIF_OP_tds_GetServices, nullptr, &caps), 1);
    EXPECT_EQ(caps.device.SupportedVersions_count, 10u);
    // Comes out of the two answers together, and so does the version count above: one block has to
    // satisfy both checks after the second call.
    EXPECT_EQ(caps.media2.Supported, 1u);
}

}  // namespace
