// The device service request bodies: exact text for each writer, escaped values, clamped
// counts, well-formed XML in any locale, and no cut text when room runs out.
#include "onvif_build_tds.h"

#include <gtest/gtest.h>
#include <fstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "locale_fixture.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "golden_body.h"
#include "onvif_test_util.h"

namespace {

// Copies src with its terminator, after checking that both fit: an array of 8 takes 7 characters.
// ASSERT_LT records a failure and returns from set(), so strcpy never runs past dst; N is deduced
// from the array, so a pointer will not compile.
template <size_t N> void set(char (&dst)[N], const char* src)
{
    ASSERT_LT(strlen(src), N);
    strcpy(dst, src);
}

// Holds the five characters XML has predefined entities for, so one value shows a writer that
// misses any of them.
const char* const kNasty = "a&b<c>d\"e'f";
const char* const kNastyEsc = "a&amp;b&lt;c&gt;d&quot;e&apos;f";

// One request record per golden case, filled once and then shared by the tests. Every member
// starts zeroed, so a flag the constructor does not set is 0 and its part should stay out of the
// body. geo points at loc1 and loc1 at loc2, so a copied Records would still refer to the
// original's locations; use the single object from recs().
struct Records
{
    tds_CreateUsers_REQ create{};
    tds_SetUser_REQ set_user{};
    tds_SetRemoteUser_REQ remote{};
    tds_SetRemoteUser_REQ remote_none{};
    tds_SetNetworkInterfaces_REQ nif{};
    tds_SetNetworkInterfaces_REQ nif_dhcp{};
    tds_SetNTP_REQ ntp_dhcp{};
    tds_SetNTP_REQ ntp{};
    tds_SetDNS_REQ dns_dhcp{};
    tds_SetDNS_REQ dns{};
    tds_SetNetworkProtocols_REQ protocols{};
    tds_SetNetworkDefaultGateway_REQ gateway{};
    tds_SetRelayOutputSettings_REQ relay{};
    tds_SetSystemDateAndTime_REQ time_manual{};
    tds_SetSystemDateAndTime_REQ time_ntp{};
    tds_SetScopes_REQ scopes{};
    tds_SetScopes_REQ scopes_none{};
    tds_AddScopes_REQ add_scopes{};
    tds_RemoveScopes_REQ remove_scopes{};
    ONVIF_Location loc2{};
    ONVIF_Location loc1{};
    tds_SetGeoLocation_REQ geo{};
    tds_SetIPAddressFilter_REQ filter{};
    tds_SetAccessPolicy_REQ policy{};
    tds_CreateStorageConfiguration_REQ create_storage{};
    tds_SetStorageConfiguration_REQ set_storage{};

    Records()
    {
        set(create.User.Username, kNasty);
        create.User.PasswordFlag = 1;
        set(create.User.Password, "p<w>&");
        create.User.UserLevel = ONVIF_UserLevel_Operator;

        set(set_user.User.Username, "bob");
        set(set_user.User.Password, "never sent");
        // PasswordFlag stays 0 here although Password holds text, and the wanted body has no
        // tt:Password.
        set_user.User.UserLevel = ONVIF_UserLevel_User;

        remote.RemoteUserFlag = 1;
        set(remote.RemoteUser.Username, "r&u");
        remote.RemoteUser.PasswordFlag = 1;
        set(remote.RemoteUser.Password, "pw");
        remote.RemoteUser.UseDerivedPassword = 1;

        set(nif.InterfaceToken, "eth&0");
        // Two flags concern the MTU: this one belongs to the request, Info.MTUFlag to a
        // configuration that was read. Both are 1 here; nif_dhcp tells them apart.
        nif.MTUFlag = 1;
        nif.IPv4Flag = 1;
        nif.IPv6Flag = 1;
        nif.ExtensionFlag = 1;
        ONVIF_NetworkInterfaceSetConfiguration& n = nif.NetworkInterface;
        n.Enabled = 1;
        n.Info.MTUFlag = 1;
        n.Info.MTU = 1400;
        n.IPv4.Enabled = 1;
        n.IPv4.count = 7;               // read as 4
        for (int i = 0; i < ONVIF_MAX_IF_ADDRS; i++) {
            std::string a = "10.0.0." + std::to_string(i + 1);
            set(n.IPv4.address[i].Address, a.c_str());
            n.IPv4.address[i].PrefixLength = 8 + i;
        }
        // Disabled is not the same as absent: IPv6Flag is 1, so the element is written with
        // Enabled false and the remaining settings.
        n.IPv6.Enabled = 0;
        n.IPv6.AcceptRouterAdvert = 1;
        n.IPv6.count = 1;
        set(n.IPv6.address[0].Address, "2001:db8::5");
        n.IPv6.address[0].PrefixLength = 64;
        n.IPv6.DHCP = ONVIF_IPv6DHCPConfiguration_Off;
        // The wanted body has no element for InterfaceType, so the value checks that it is left
        // out.
        n.Extension.InterfaceType = 71;
        n.Extension.Dot11_count = 1;
        ONVIF_Dot11Configuration& w = n.Extension.Dot11[0];
        set(w.SSID, "net<1>");
        w.Mode = ONVIF_Dot11StationMode_Infrastructure;
        set(w.Alias, "home");
        w.Priority = 2;
        w.Security.Mode = ONVIF_Dot11SecurityMode_PSK;
        w.Security.AlgorithmFlag = 1;
        w.Security.Algorithm = ONVIF_Dot11Cipher_CCMP;
        w.Security.PSKFlag = 1;
        w.Security.PSK.PassphraseFlag = 1;
        set(w.Security.PSK.Passphrase, "s&cret");

        nif_dhcp = nif;
        nif_dhcp.MTUFlag = 0;                           // the request bit alone decides:
        nif_dhcp.NetworkInterface.Info.MTUFlag = 1;     // the read one writes no MTU
        nif_dhcp.NetworkInterface.IPv4.DHCP = 1;        // no Manual with a non-zero count
        // DHCP is an enum for IPv6, and Stateful suppresses the copied Manual entry that was
        // written with Off.
        nif_dhcp.NetworkInterface.IPv6.DHCP = ONVIF_IPv6DHCPConfiguration_Stateful;
        nif_dhcp.IPv6Flag = 1;
        // The Dot11 data is still in the record, but the cleared flag keeps the whole tt:Extension
        // out.
        nif_dhcp.ExtensionFlag = 0;

        ntp_dhcp.FromDHCP = 1;
        set(ntp_dhcp.NTPManual[0], "10.1.1.1");
        set(ntp.NTPManual[0], "192.0.2.7");
        set(ntp.NTPManual[1], "2001:db8::1");

        // Entry 1 between the two search domains is empty and must be skipped, not end the list.
        // DNSManual is set but not written with FromDHCP.
        dns_dhcp.FromDHCP = 1;
        // The flag decides: dns below holds a search domain without it, and the wanted body has
        // none.
        dns_dhcp.SearchDomainFlag = 1;
        set(dns_dhcp.SearchDomain[0], "a.example");
        set(dns_dhcp.SearchDomain[2], "c&d.example");
        set(dns_dhcp.DNSManual[0], "192.0.2.53");
        set(dns.DNSManual[0], "fe80::1");
        set(dns.DNSManual[1], "192.0.2.53");
        set(dns.SearchDomain[0], "not.sent");

        ONVIF_NetworkProtocols& p = protocols.NetworkProtocols;
        p.HTTPFlag = 1;
        p.HTTPEnabled = 1;
        // HTTPPort[1] stays 0 and is skipped, so the body lists 80 and 8080.
        p.HTTPPort[0] = 80;
        p.HTTPPort[2] = 8080;
        p.RTSPFlag = 1;
        // Listed but switched off: the flag puts RTSP in the body, this value makes its Enabled
        // false.
        p.RTSPEnabled = 0;
        p.RTSPPort[0] = 554;
        p.HTTPSPort[0] = 443;       // HTTPS not present: not written

        set(gateway.IPv4Address[1], "192.0.2.1");
        set(gateway.IPv6Address[0], "2001:db8::fe");

        set(relay.RelayOutputToken, "relay<1>");
        relay.Properties.Mode = ONVIF_RelayMode_Bistable;
        // Zero is a real delay and must appear as PT0S; RecordsThatCannotGoOutAreRefused covers
        // -1.
        relay.Properties.DelayTime = 0;
        relay.Properties.IdleState = ONVIF_RelayIdleState_open;

        time_manual.UTCDateTimeFlag = 1;
        time_manual.TimeZoneFlag = 1;
        set(time_manual.TZ, "<UTC-02>2");
        time_manual.DaylightSavings = 1;
        time_manual.DateTimeType = ONVIF_SetDateTimeType_Manual;
        // Hour, minute, second, year, month, day. The six values differ, so swapped fields would
        // show, and 29 February exists because 2024 is a leap year.
        time_manual.UTCDateTime = {23, 59, 58, 2024, 2, 29};
        // UTCDateTimeFlag is copied as 1, yet an NTP request must carry no UTCDateTime: the type
        // outweighs the flag.
        time_ntp = time_manual;
        time_ntp.DateTimeType = ONVIF_SetDateTimeType_NTP;
        time_ntp.TimeZoneFlag = 0;      // flag clear: TZ text not written

        // Entry 2 is filled but lies past the count, so it must not appear.
        scopes.count = 2;
        set(scopes.Scopes[0], "onvif://www.onvif.org/name/Gate&1");
        set(scopes.Scopes[1], "onvif://www.onvif.org/location/x");
        set(scopes.Scopes[2], "not.counted");
        add_scopes.count = 1;
        set(add_scopes.ScopeItem[0], "onvif://a");
        // A negative count is read as an empty list, not refused.
        remove_scopes.count = -3;
        set(remove_scopes.ScopeItem[0], "onvif://never");

        loc1.next = &loc2;
        loc1.EntityFlag = 1;
        set(loc1.Entity, "VideoSource");
        loc1.TokenFlag = 1;
        set(loc1.Token, "vs\"1");
        loc1.FixedFlag = 1;
        loc1.Fixed = 1;
        loc1.GeoLocationFlag = 1;
        loc1.GeoLocation.lonFlag = 1;
        // Near 122 a float moves in steps of about 0.0000076, too coarse for the sixth decimal.
        // Kept as a double, -122.4194158 comes out as -122.419416.
        loc1.GeoLocation.lon = -122.4194158;
        loc1.GeoLocation.latFlag = 1;
        loc1.GeoLocation.lat = 37.7749291;
        loc1.GeoLocation.elevationFlag = 1;
        // The float values of the two locations, such as 12.5 and -0.25, are exact in binary, so
        // their six printed decimals are certain.
        loc1.GeoLocation.elevation = 12.5f;
        loc1.LocalOrientationFlag = 1;
        loc1.LocalOrientation.tiltFlag = 1;
        loc1.LocalOrientation.tilt = -0.25f;
        // AutoGeo itself stays 0, so the attribute is written as false; the flag says it is there,
        // not that it is true.
        loc2.AutoGeoFlag = 1;
        loc2.GeoSourceFlag = 1;
        set(loc2.GeoSource, "gps");
        loc2.GeoOrientationFlag = 1;
        loc2.GeoOrientation.yawFlag = 1;
        loc2.GeoOrientation.yaw = 90.f;
        loc2.LocalLocationFlag = 1;
        loc2.LocalLocation.xFlag = 1;
        loc2.LocalLocation.zFlag = 1;
        loc2.LocalLocation.x = 1.f;
        loc2.LocalLocation.z = -2.f;
        geo.Location = &loc1;

        // An entry with an empty Address counts as unused. Entry 19 follows a run of empty ones,
        // so a writer that stopped at the first gap would lose it.
        filter.IPAddressFilter.Type = ONVIF_IPAddressFilterType_Deny;
        set(filter.IPAddressFilter.IPv4Address[0].Address, "192.0.2.0");
        filter.IPAddressFilter.IPv4Address[0].PrefixLength = 24;
        set(filter.IPAddressFilter.IPv4Address[19].Address, "198.51.100.9");  // after a gap
        filter.IPAddressFilter.IPv4Address[19].PrefixLength = 32;
        set(filter.IPAddressFilter.IPv6Address[0].Address, "2001:db8::");
        filter.IPAddressFilter.IPv6Address[0].PrefixLength = 32;

        policy.contentTypeFlag = 1;
        set(policy.contentType, "application/json");
        // Data is a pointer to text rather than an array, so set() does not apply and the text
        // must outlive the record; a string literal does. The body carries it unchanged.
        policy.Data = "eyJhIjoxfQ==";

        ONVIF_StorageConfigurationData& d = create_storage.StorageConfiguration;
        set(d.type, "NFS");
        d.LocalPathFlag = 1;
        set(d.LocalPath, "/mnt/a&b");
        d.StorageUriFlag = 1;
        set(d.StorageUri, "nfs://192.0.2.9/share");
        d.UserFlag = 1;
        set(d.User.UserName, "nas");
        d.User.PasswordFlag = 1;
        set(d.User.Password, "pw<");
        d.CertPathValidationPolicyIDFlag = 1;
        set(d.CertPathValidationPolicyID, "pol");
        set(d.Region, "never written");
        set(set_storage.token, "st1");
        // Copies every text, Region included; with three flags cleared only the type and
        // StorageUri remain in the wanted body, so leftover text without its flag must not go out.
        // The two operations also nest differently: here the data sits in tds:Data.
        set_storage.Data = d;
        set_storage.Data.UserFlag = 0;
        set_storage.Data.LocalPathFlag = 0;
        set_storage.Data.CertPathValidationPolicyIDFlag = 0;
    }
};

// Built on the first call, so it is ready whenever golden() asks for it, and its address holds for
// the rest of the run. Tests that need a changed record copy it first, because the other rows read
// the same object.
Records& recs()
{
    static Records r;
    return r;
}

// The lambda captures nothing, so rec may name only things with static storage: recs(), function
// statics or nullptr. rec is evaluated again on each call, and a change made to a record after the
// row was built is therefore seen by the writer.
#define OP(fn, rec) [](char* b, int l) { return fn(b, l, nullptr, rec); }

std::string manual4(int i, int prefix)
{
    return "<tt:Manual><tt:Address>10.0.0." + std::to_string(i) + "</tt:Address><tt:PrefixLength>" +
           std::to_string(prefix) + "</tt:PrefixLength></tt:Manual>";
}

// Shared by the set and delete rows, which differ only in the outer element. Numbers have six
// decimals, as %f prints them.
const std::string kLocations =
    "<tds:Location Entity=\"VideoSource\" Token=\"vs&quot;1\" Fixed=\"true\">"
    "<tt:GeoLocation lon=\"-122.419416\" lat=\"37.774929\" elevation=\"12.500000\"></tt:GeoLocation>"
    "<tt:LocalOrientation tilt=\"-0.250000\"></tt:LocalOrientation></tds:Location>"
    "<tds:Location GeoSource=\"gps\" AutoGeo=\"false\"><tt:GeoOrientation yaw=\"90.000000\"></tt:GeoOrientation>"
    "<tt:LocalLocation x=\"1.000000\" z=\"-2.000000\"></tt:LocalLocation></tds:Location>";

// Shared by the set, add and remove rows, so that a writer using the wrong operation name shows up
// in the outer element alone.
const std::string kFilter =
    "<tds:IPAddressFilter><tt:Type>Deny</tt:Type>"
    "<tt:IPv4Address><tt:Address>192.0.2.0</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:IPv4Address>"
    "<tt:IPv4Address><tt:Address>198.51.100.9</tt:Address><tt:PrefixLength>32</tt:PrefixLength></tt:IPv4Address>"
    "<tt:IPv6Address><tt:Address>2001:db8::</tt:Address><tt:PrefixLength>32</tt:PrefixLength></tt:IPv6Address>"
    "</tds:IPAddressFilter>";

// The table behind the exact-text, well-formed and locale tests. Each call builds fresh rows, but
// the writers in them point at static records, which outlive the function and are filled with the
// same text again on every call.
std::vector<GoldenRow> golden()
{
    static tds_SetNTP_REQ ntp_host{};
    // Entry 0 stays empty and is skipped. The text is neither an IPv4 nor an IPv6 literal, so it
    // is expected as a DNS name.
    strcpy(ntp_host.NTPManual[1], "pool.ntp&x");
    static tds_SetScopes_REQ no_scopes{};
    static tds_SetAccessPolicy_REQ no_policy{};
    static ONVIF_MulticastConfiguration mc{"239.1.2.3", 5004, 1, 0, ""};
    // A set with neither part gives an empty body and length 0, which is success; a failure would
    // read rc= and a number.
    static ONVIF_Dot11PSKSet no_psk{};
    // Only the token is set: optional parts vanish, but tt:Enabled is still written, as false.
    static tds_SetNetworkInterfaces_REQ bare_nif{};
    strcpy(bare_nif.InterfaceToken, "eth1");

    return {
        {"CreateUsers escapes name and password", OP(build_tds_CreateUsers_xml, &recs().create),
         "<tds:CreateUsers><tds:User><tt:Username>" + std::string(kNastyEsc) + "</tt:Username>"
         "<tt:Password>p&lt;w&gt;&amp;</tt:Password><tt:UserLevel>Operator</tt:UserLevel></tds:User></tds:CreateUsers>"},
        {"SetUser without the password bit sends no password", OP(build_tds_SetUser_xml, &recs().set_user),
         "<tds:SetUser><tds:User><tt:Username>bob</tt:Username><tt:UserLevel>User</tt:UserLevel></tds:User></tds:SetUser>"},
        {"SetRemoteUser closes every element", OP(build_tds_SetRemoteUser_xml, &recs().remote),
         "<tds:SetRemoteUser><tds:RemoteUser><tt:Username>r&amp;u</tt:Username><tt:Password>pw</tt:Password>"
         "<tt:UseDerivedPassword>true</tt:UseDerivedPassword></tds:RemoteUser></tds:SetRemoteUser>"},
        {"SetRemoteUser without a user", OP(build_tds_SetRemoteUser_xml, &recs().remote_none),
         "<tds:SetRemoteUser></tds:SetRemoteUser>"},
        {"SetNetworkInterfaces everything, count 7 read as 4", OP(build_tds_SetNetworkInterfaces_xml, &recs().nif),
         "<tds:SetNetworkInterfaces><tds:InterfaceToken>eth&amp;0</tds:InterfaceToken><tds:NetworkInterface>"
         "<tt:Enabled>true</tt:Enabled><tt:MTU>1400</tt:MTU><tt:IPv4><tt:Enabled>true</tt:Enabled>" +
         manual4(1, 8) + manual4(2, 9) + manual4(3, 10) + manual4(4, 11) +
         "<tt:DHCP>false</tt:DHCP></tt:IPv4><tt:IPv6><tt:Enabled>false</tt:Enabled>"
         "<tt:AcceptRouterAdvert>true</tt:AcceptRouterAdvert><tt:Manual><tt:Address>2001:db8::5</tt:Address>"
         "<tt:PrefixLength>64</tt:PrefixLength></tt:Manual><tt:DHCP>Off</tt:DHCP></tt:IPv6><tt:Extension>"
         "<tt:Dot11><tt:SSID>net&lt;1&gt;</tt:SSID><tt:Mode>Infrastructure</tt:Mode>"
         "<tt:Alias>home</tt:Alias><tt:Priority>2</tt:Priority><tt:Security><tt:Mode>PSK</tt:Mode>"
         "<tt:Algorithm>CCMP</tt:Algorithm><tt:PSK><tt:Passphrase>s&amp;cret</tt:Passphrase></tt:PSK></tt:Security>"
         "</tt:Dot11></tt:Extension></tds:NetworkInterface></tds:SetNetworkInterfaces>"},
        {"SetNetworkInterfaces DHCP writes no Manual and no MTU without its bit",
         OP(build_tds_SetNetworkInterfaces_xml, &recs().nif_dhcp),
         "<tds:SetNetworkInterfaces><tds:InterfaceToken>eth&amp;0</tds:InterfaceToken><tds:NetworkInterface>"
         "<tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:DHCP>true</tt:DHCP></tt:IPv4>"
         "<tt:IPv6><tt:Enabled>false</tt:Enabled><tt:AcceptRouterAdvert>true</tt:AcceptRouterAdvert>"
         "<tt:DHCP>Stateful</tt:DHCP></tt:IPv6></tds:NetworkInterface></tds:SetNetworkInterfaces>"},
        {"SetNetworkInterfaces bare", OP(build_tds_SetNetworkInterfaces_xml, &bare_nif),
         "<tds:SetNetworkInterfaces><tds:InterfaceToken>eth1</tds:InterfaceToken><tds:NetworkInterface>"
         "<tt:Enabled>false</tt:Enabled></tds:NetworkInterface></tds:SetNetworkInterfaces>"},
        {"SetNTP from DHCP ignores the array", OP(build_tds_SetNTP_xml, &recs().ntp_dhcp),
         "<tds:SetNTP><tds:FromDHCP>true</tds:FromDHCP></tds:SetNTP>"},
        {"SetNTP IPv4 and IPv6 literals", OP(build_tds_SetNTP_xml, &recs().ntp),
         "<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>IPv4</tt:Type>"
         "<tt:IPv4Address>192.0.2.7</tt:IPv4Address></tds:NTPManual><tds:NTPManual><tt:Type>IPv6</tt:Type>"
         "<tt:IPv6Address>2001:db8::1</tt:IPv6Address></tds:NTPManual></tds:SetNTP>"},
        {"SetNTP host name after an empty entry", OP(build_tds_SetNTP_xml, &ntp_host),
         "<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>DNS</tt:Type>"
         "<tt:DNSname>pool.ntp&amp;x</tt:DNSname></tds:NTPManual></tds:SetNTP>"},
        {"SetDNS from DHCP writes search domains only", OP(build_tds_SetDNS_xml, &recs().dns_dhcp),
         "<tds:SetDNS><tds:FromDHCP>true</tds:FromDHCP><tds:SearchDomain>a.example</tds:SearchDomain>"
         "<tds:SearchDomain>c&amp;d.example</tds:SearchDomain></tds:SetDNS>"},
        {"SetDNS manual, search domains without their bit", OP(build_tds_SetDNS_xml, &recs().dns),
         "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual><tt:Type>IPv6</tt:Type>"
         "<tt:IPv6Address>fe80::1</tt:IPv6Address></tds:DNSManual><tds:DNSManual><tt:Type>IPv4</tt:Type>"
         "<tt:IPv4Address>192.0.2.53</tt:IPv4Address></tds:DNSManual></tds:SetDNS>"},
        {"SetNetworkProtocols present ones, non-zero ports", OP(build_tds_SetNetworkProtocols_xml, &recs().protocols),
         "<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true</tt:Enabled>"
         "<tt:Port>80</tt:Port><tt:Port>8080</tt:Port></tds:NetworkProtocols><tds:NetworkProtocols>"
         "<tt:Name>RTSP</tt:Name><tt:Enabled>false</tt:Enabled><tt:Port>554</tt:Port></tds:NetworkProtocols>"
         "</tds:SetNetworkProtocols>"},
        {"SetNetworkDefaultGateway non-empty entries", OP(build_tds_SetNetworkDefaultGateway_xml, &recs().gateway),
         "<tds:SetNetworkDefaultGateway><tds:IPv4Address>192.0.2.1</tds:IPv4Address>"
         "<tds:IPv6Address>2001:db8::fe</tds:IPv6Address></tds:SetNetworkDefaultGateway>"},
        {"SetRelayOutputSettings zero delay", OP(build_tds_SetRelayOutputSettings_xml, &recs().relay),
         "<tds:SetRelayOutputSettings><tds:RelayOutputToken>relay&lt;1&gt;</tds:RelayOutputToken><tds:Properties>"
         "<tt:Mode>Bistable</tt:Mode><tt:DelayTime>PT0S</tt:DelayTime><tt:IdleState>open</tt:IdleState>"
         "</tds:Properties></tds:SetRelayOutputSettings>"},
        {"SetSystemDateAndTime manual, zone escaped once, Time before Date",
         OP(build_tds_SetSystemDateAndTime_xml, &recs().time_manual),
         "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>true"
         "</tds:DaylightSavings><tds:TimeZone><tt:TZ>&lt;UTC-02&gt;2</tt:TZ></tds:TimeZone><tds:UTCDateTime>"
         "<tt:Time><tt:Hour>23</tt:Hour><tt:Minute>59</tt:Minute><tt:Second>58</tt:Second></tt:Time>"
         "<tt:Date><tt:Year>2024</tt:Year><tt:Month>2</tt:Month><tt:Day>29</tt:Day></tt:Date></tds:UTCDateTime>"
         "</tds:SetSystemDateAndTime>"},
        {"SetSystemDateAndTime NTP has no date and no zone without its bit",
         OP(build_tds_SetSystemDateAndTime_xml, &recs().time_ntp),
         "<tds:SetSystemDateAndTime><tds:DateTimeType>NTP</tds:DateTimeType><tds:DaylightSavings>true"
         "</tds:DaylightSavings></tds:SetSystemDateAndTime>"},
        {"SetScopes first count entries", OP(build_tds_SetScopes_xml, &recs().scopes),
         "<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/name/Gate&amp;1</tds:Scopes>"
         "<tds:Scopes>onvif://www.onvif.org/location/x</tds:Scopes></tds:SetScopes>"},
        {"SetScopes count 0", OP(build_tds_SetScopes_xml, &no_scopes), "<tds:SetScopes></tds:SetScopes>"},
        {"AddScopes", OP(build_tds_AddScopes_xml, &recs().add_scopes),
         "<tds:AddScopes><tds:ScopeItem>onvif://a</tds:ScopeItem></tds:AddScopes>"},
        {"RemoveScopes negative count", OP(build_tds_RemoveScopes_xml, &recs().remove_scopes),
         "<tds:RemoveScopes></tds:RemoveScopes>"},
        {"SetGeoLocation two entities, double precision kept", OP(build_tds_SetGeoLocation_xml, &recs().geo),
         "<tds:SetGeoLocation>" + kLocations + "</tds:SetGeoLocation>"},
        {"DeleteGeoLocation", OP(build_tds_DeleteGeoLocation_xml, (tds_DeleteGeoLocation_REQ*)&recs().geo),
         "<tds:DeleteGeoLocation>" + kLocations + "</tds:DeleteGeoLocation>"},
        {"SetIPAddressFilter skips empty entries", OP(build_tds_SetIPAddressFilter_xml, &recs().filter),
         "<tds:SetIPAddressFilter>" + kFilter + "</tds:SetIPAddressFilter>"},
        {"AddIPAddressFilter is its own operation",
         OP(build_tds_AddIPAddressFilter_xml, (tds_AddIPAddressFilter_REQ*)&recs().filter),
         "<tds:AddIPAddressFilter>" + kFilter + "</tds:AddIPAddressFilter>"},
        {"RemoveIPAddressFilter is its own operation",
         OP(build_tds_RemoveIPAddressFilter_xml, (tds_RemoveIPAddressFilter_REQ*)&recs().filter),
         "<tds:RemoveIPAddressFilter>" + kFilter + "</tds:RemoveIPAddressFilter>"},
        {"SetAccessPolicy declares xmime", OP(build_tds_SetAccessPolicy_xml, &recs().policy),
         "<tds:SetAccessPolicy><tds:PolicyFile xmlns:xmime=\"http://www.w3.org/2005/05/xmlmime\" "
         "xmime:contentType=\"application/json\"><tt:Data>eyJhIjoxfQ==</tt:Data></tds:PolicyFile></tds:SetAccessPolicy>"},
        {"SetAccessPolicy without data or type", OP(build_tds_SetAccessPolicy_xml, &no_policy),
         "<tds:SetAccessPolicy><tds:PolicyFile><tt:Data></tt:Data></tds:PolicyFile></tds:SetAccessPolicy>"},
        {"CreateStorageConfiguration everything", OP(build_tds_CreateStorageConfiguration_xml, &recs().create_storage),
         "<tds:CreateStorageConfiguration><tds:StorageConfiguration type=\"NFS\"><tds:LocalPath>/mnt/a&amp;b</tds:LocalPath>"
         "<tds:StorageUri>nfs://192.0.2.9/share</tds:StorageUri><tds:User><tds:UserName>nas</tds:UserName>"
         "<tds:Password>pw&lt;</tds:Password></tds:User><tds:CertPathValidationPolicyID>pol</tds:CertPathValidationPolicyID>"
         "</tds:StorageConfiguration></tds:CreateStorageConfiguration>"},
        {"SetStorageConfiguration", OP(build_tds_SetStorageConfiguration_xml, &recs().set_storage),
         "<tds:SetStorageConfiguration><tds:StorageConfiguration token=\"st1\"><tds:Data type=\"NFS\">"
         "<tds:StorageUri>nfs://192.0.2.9/share</tds:StorageUri></tds:Data></tds:StorageConfiguration>"
         "</tds:SetStorageConfiguration>"},
        {"multicast element", [](char* b, int l) { return build_MulticastConfiguration_xml(b, l, &mc); },
         "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.1.2.3</tt:IPv4Address></tt:Address>"
         "<tt:Port>5004</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"},
        {"date-time alone", [](char* b, int l) { return build_DateTime_xml(b, l, &recs().time_manual.UTCDateTime); },
         "<tt:Time><tt:Hour>23</tt:Hour><tt:Minute>59</tt:Minute><tt:Second>58</tt:Second></tt:Time>"
         "<tt:Date><tt:Year>2024</tt:Year><tt:Month>2</tt:Month><tt:Day>29</tt:Day></tt:Date>"},
        {"PSK set with neither part", [](char* b, int l) { return build_Dot11PSKSet_xml(b, l, &no_psk); }, ""},
        {"user element alone", [](char* b, int l) { return build_User_xml(b, l, &recs().set_user.User); },
         "<tds:User><tt:Username>bob</tt:Username><tt:UserLevel>User</tt:UserLevel></tds:User>"},
    };
}

// Each row of golden() runs through both TEST_P bodies below, so a new row gets the exact-text and
// the short-buffer check without more code.
class TdsGolden : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TdsGolden, WritesTheExactBody)
{
    const GoldenRow& r = GetParam();
    // run() turns a negative result into "rc=...", so a writer that refuses shows up as a text
    // difference with its code.
    EXPECT_EQ(r.want, run(r.write));
}

TEST_P(TdsGolden, FailsWholeWhenShortOfRoom)
{
    expect_whole_or_nothing(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Writers, TdsGolden, ::testing::ValuesIn(golden()), golden_name);

TEST(TdsBodies, EveryBodyIsWellFormed)
{
    // The bodies use the tds and tt prefixes without declaring them, so they are put into a
    // document first; one xmllint call then covers all rows.
    EXPECT_EQ("", xmllint(as_document(all_bodies(golden()))));
}

TEST(TdsBodies, SameTextInACommaDecimalLocale)
{
    std::vector<GoldenRow> rows = golden();
    // The C library's number formatting follows the locale: under de_DE a plain %f would write
    // -122,419416, which is not a valid XML Schema number.
    CommaLocale loc;
    ASSERT_TRUE(loc.ok()) << "de_DE.UTF-8 unavailable (install the locales package)";
    for (const GoldenRow& r : rows)
        EXPECT_EQ(r.want, run(r.write)) << r.what;
}

// A null record must give ONVIF_ERR_BAD_REQUEST from each of the 21 operation writers and from two
// element writers, whose shorter argument list does not fit OP and so needs lambdas of its own.
TEST(TdsBodies, MissingRequestIsRefused)
{
    char buf[256];
    const std::vector<std::pair<const char*, Writer>> rows = {
        {"CreateUsers", OP(build_tds_CreateUsers_xml, nullptr)},
        {"SetUser", OP(build_tds_SetUser_xml, nullptr)},
        {"SetRemoteUser", OP(build_tds_SetRemoteUser_xml, nullptr)},
        {"SetNetworkInterfaces", OP(build_tds_SetNetworkInterfaces_xml, nullptr)},
        {"SetNTP", OP(build_tds_SetNTP_xml, nullptr)},
        {"SetDNS", OP(build_tds_SetDNS_xml, nullptr)},
        {"SetNetworkProtocols", OP(build_tds_SetNetworkProtocols_xml, nullptr)},
        {"SetNetworkDefaultGateway", OP(build_tds_SetNetworkDefaultGateway_xml, nullptr)},
        {"SetRelayOutputSettings", OP(build_tds_SetRelayOutputSettings_xml, nullptr)},
        {"SetSystemDateAndTime", OP(build_tds_SetSystemDateAndTime_xml, nullptr)},
        {"SetScopes", OP(build_tds_SetScopes_xml, nullptr)},
        {"AddScopes", OP(build_tds_AddScopes_xml, nullptr)},
        {"RemoveScopes", OP(build_tds_RemoveScopes_xml, nullptr)},
        {"SetGeoLocation", OP(build_tds_SetGeoLocation_xml, nullptr)},
        {"DeleteGeoLocation", OP(build_tds_DeleteGeoLocation_xml, nullptr)},
        {"SetIPAddressFilter", OP(build_tds_SetIPAddressFilter_xml, nullptr)},
        {"AddIPAddressFilter", OP(build_tds_AddIPAddressFilter_xml, nullptr)},
        {"RemoveIPAddressFilter", OP(build_tds_RemoveIPAddressFilter_xml, nullptr)},
        {"SetAccessPolicy", OP(build_tds_SetAccessPolicy_xml, nullptr)},
        {"CreateStorageConfiguration", OP(build_tds_CreateStorageConfiguration_xml, nullptr)},
        {"SetStorageConfiguration", OP(build_tds_SetStorageConfiguration_xml, nullptr)},
        {"User", [](char* b, int l) { return build_User_xml(b, l, nullptr); }},
        {"DateTime", [](char* b, int l) { return build_DateTime_xml(b, l, nullptr); }},
    };
    for (const auto& r : rows)
        EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, r.second(buf, sizeof(buf))) << r.first;
}

// Records a writer must refuse rather than send: text running past its array, characters XML
// cannot carry, a negative duration, a protocol list without a protocol.
TEST(TdsBodies, RecordsThatCannotGoOutAreRefused)
{
    static tds_SetSystemDateAndTime_REQ tz_full;
    // Starting from a record that writes correctly leaves the broken field as the sole reason for
    // a refusal; the same holds for the other copies below.
    tz_full = recs().time_manual;
    memset(tz_full.TZ, 'A', sizeof(tz_full.TZ));        // 128 bytes, no NUL
    static tds_SetUser_REQ long_name;
    long_name = recs().set_user;
    // Filled to its last byte, so no terminator is left and the writer has to stop at the array's
    // size by itself.
    memset(long_name.User.Username, 'x', sizeof(long_name.User.Username));
    static tds_SetNTP_REQ ctl;
    // XML 1.0 does not allow U+0001, not even as a character reference, so escaping cannot help.
    strcpy(ctl.NTPManual[0], "pool\x01");
    static tds_SetRelayOutputSettings_REQ negative;
    negative = recs().relay;
    negative.Properties.DelayTime = -1;
    static tds_SetNetworkProtocols_REQ no_protocol;     // every protocol unlisted, however set
    // HTTPFlag stays 0, so neither the enabled value nor the port makes HTTP count as listed.
    no_protocol.NetworkProtocols.HTTPEnabled = 1;
    no_protocol.NetworkProtocols.HTTPPort[0] = 80;
    static tds_SetIPAddressFilter_REQ filter_long;
    filter_long = recs().filter;
    // Entries 1 to 4 are empty, so the writer reaches this one only by going on past the gap.
    memset(filter_long.IPAddressFilter.IPv6Address[5].Address, '1', 100);

    const std::vector<std::pair<const char*, Writer>> rows = {
        {"TZ of 128 bytes", OP(build_tds_SetSystemDateAndTime_xml, &tz_full)},
        {"user name without NUL", OP(build_tds_SetUser_xml, &long_name)},
        {"control character", OP(build_tds_SetNTP_xml, &ctl)},
        {"negative relay delay", OP(build_tds_SetRelayOutputSettings_xml, &negative)},
        {"filter address without NUL", OP(build_tds_SetIPAddressFilter_xml, &filter_long)},
        {"no protocol listed", OP(build_tds_SetNetworkProtocols_xml, &no_protocol)},
    };
    // Refusal must come as the code alone; should a writer accept the record, run() returns the
    // body and the failure message shows it.
    for (const auto& r : rows)
        EXPECT_EQ("rc=" + std::to_string(ONVIF_ERR_BAD_REQUEST), run(r.second)) << r.first;
}

// A count above the array is read as the array; a list longer than the request buffer is
// refused whole by the request writer, never sent cut.
TEST(TdsBodies, ScopeCountsAreClampedAndLongListsRefused)
{
    static tds_SetScopes_REQ many;
    // Far above the array, which holds 100 entries: reading by this count would run past its end.
    many.count = 100000;
    for (int i = 0; i < ONVIF_MAX_SCOPES; i++)
        snprintf(many.Scopes[i], sizeof(many.Scopes[i]), "onvif://s/%d", i);
    // The full list needs 3721 bytes: 100 pairs of tags at 25, texts of 11 or 12 characters making
    // 1190, and 31 for the outer element. With 65536 of room, only the array size can limit the
    // result.
    std::string body = run(OP(build_tds_SetScopes_xml, &many), 1 << 16);
    size_t n = 0;
    for (size_t at = body.find("<tds:Scopes>"); at != std::string::npos; at = body.find("<tds:Scopes>", at + 1))
        n++;
    EXPECT_EQ((size_t)ONVIF_MAX_SCOPES, n);
    // The last entry directly before the closing tags shows the list reached index 99 and was not
    // cut there.
    EXPECT_NE(std::string::npos, body.find("onvif://s/99</tds:Scopes></tds:SetScopes>"));

    // 100 entries of 99 ampersands grow to 49500 bytes escaped.
    for (int i = 0; i < ONVIF_MAX_SCOPES; i++) {
        memset(many.Scopes[i], '&', 99);
        // The terminator keeps each text valid, so the refusal can only come from the length and
        // not from an unterminated array.
        many.Scopes[i][99] = '\0';
    }
    DevPtr dev = make_device(80);
    std::vector<char> buf(ONVIF_REQ_BUF_LEN, '#');
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE,
              onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tds_SetScopes, dev.get(), &many));
}

// Every operation of this service reaches its writer through the request writer, inside a
// whole envelope.
TEST(TdsBodies, RequestWriterUsesEveryWriter)
{
    const int ops[] = {ONVIF_OP_tds_CreateUsers, ONVIF_OP_tds_SetUser, ONVIF_OP_tds_SetRemoteUser,
                       ONVIF_OP_tds_SetNetworkInterfaces, ONVIF_OP_tds_SetNTP, ONVIF_OP_tds_SetDNS,
                       ONVIF_OP_tds_SetNetworkProtocols, ONVIF_OP_tds_SetNetworkDefaultGateway,
                       ONVIF_OP_tds_SetRelayOutputSettings, ONVIF_OP_tds_SetSystemDateAndTime,
                       ONVIF_OP_tds_SetScopes, ONVIF_OP_tds_AddScopes, ONVIF_OP_tds_RemoveScopes,
                       ONVIF_OP_tds_SetGeoLocation, ONVIF_OP_tds_DeleteGeoLocation,
                       ONVIF_OP_tds_SetIPAddressFilter, ONVIF_OP_tds_AddIPAddressFilter,
                       ONVIF_OP_tds_RemoveIPAddressFilter, ONVIF_OP_tds_SetAccessPolicy,
                       ONVIF_OP_tds_CreateStorageConfiguration, ONVIF_OP_tds_SetStorageConfiguration};
    static_assert(sizeof(ops) / sizeof(ops[0]) == 21, "the device service's structured writers");
    // The largest record of these, zeroed: every writer can write it.
    static union {
        // The members share storage, so one zeroed object can serve as the request of any
        // operation in ops. An operation whose record is larger than these needs a member here, or
        // its writer would read past the end.
        tds_SetNetworkInterfaces_REQ a;
        tds_SetScopes_REQ b;
        tds_SetIPAddressFilter_REQ c;
        tds_SetStorageConfiguration_REQ d;
        tds_SetAccessPolicy_REQ e;
        tds_SetSystemDateAndTime_REQ f;
        tds_SetNetworkProtocols_REQ g;
    } zero;
    DevPtr dev = make_device(80);
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    for (int op : ops) {
        EXPECT_EQ(1, onvif_pkt_has_writer(op)) << op;
        // Cleared on every round, because the line below sets a field for one operation and other
        // records lie over the same bytes.
        memset(&zero, 0, sizeof(zero));
        zero.g.NetworkProtocols.HTTPFlag = op == ONVIF_OP_tds_SetNetworkProtocols; // one it must list
        int n = onvif_build_soap_req(buf.data(), (int)buf.size(), op, dev.get(), &zero);
        // ASSERT stops the test on an error code, which as a size_t below would become a huge
        // length.
        ASSERT_GT(n, 0) << op;
        std::string doc(buf.data(), (size_t)n);
        // These closing tags come last in the envelope, so finding them shows the text was not
        // cut.
        EXPECT_NE(std::string::npos, doc.find("</s:Body></s:Envelope>")) << op;
        EXPECT_EQ("", xmllint(doc)) << op;
        // The null refusal has to come through the request writer as well, instead of an envelope
        // with an empty body.
        EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, onvif_build_soap_req(buf.data(), (int)buf.size(), op, dev.get(), nullptr)) << op;
    }
}

} // namespace
