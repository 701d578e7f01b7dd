// Any camera's device-service answer, capability list or service list: every parser runs on
// the parsed element and must stay inside its record, keep texts terminated, keep counts
// within their arrays and leave only lists the caller can free.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_device.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_tds.h"

// Runs the device service parsers over an element and then over each of its direct children,
// aborting on a bad result code, count or text. Most parsers go through one helper that clears the
// record first; the capability and service list parsers instead share a single record that is
// checked once both have run. Lists and heap texts are released by the caller after their checks,
// before the next element reuses the same code. The do and while wrapper makes the macro one
// statement, so it can stand unbraced in a loop or condition.
#define CHECK(cond)     \
    do {                \
        if (!(cond))    \
            abort();    \
    } while (0)

// The field must be a real array: for a pointer, sizeof would give the pointer's size and only
// that many bytes would be searched.
#define TERMINATED(field) CHECK(memchr((field), '\0', sizeof(field)) != NULL)

// RES is deduced from both the parser and the record, so pairing a parser with the wrong record
// does not compile. The record may be uninitialized on entry, since it is cleared here; for the
// same reason a list it still holds must be freed before it is passed again. Parsers may return
// only 0 or 1.
template <typename RES>
static void run(int (*fn)(XML_NODE*, RES*), XML_NODE* node, RES* res)
{
    memset(res, 0, sizeof(*res));
    int r = fn(node, res);
    CHECK(r == 0 || r == 1);
}

// The source count is checked before the loop at the end uses it as its bound.
static void check_caps(const ONVIF_CAPABILITIES& c)
{
    CHECK(c.device.SupportedVersions_count <= ONVIF_MAX_VERSIONS);
    CHECK(c.credential.SupportedIdentifierType_count <= ONVIF_MAX_IDENTIFIER_TYPES);
    CHECK(c.credential.SupportedExemptionType_count <= ONVIF_MAX_IDENTIFIER_TYPES);
    CHECK(c.provisioning.Source_count <= ONVIF_MAX_PROVISIONING_SOURCES);
    TERMINATED(c.device.AuxiliaryCommands);
    TERMINATED(c.device.XAddr.host);
    TERMINATED(c.device.XAddr.path);
    TERMINATED(c.media2.StreamingCapabilities.RTSPWebSocketUri);
    TERMINATED(c.media2.ProfileCapabilities.ConfigurationsSupported);
    TERMINATED(c.replay.RTSPWebSocketUri);
    TERMINATED(c.recording.SupportedEncryptionModes);
    for (uint32_t i = 0; i < c.provisioning.Source_count; i++)
        TERMINATED(c.provisioning.Source[i].VideoSourceToken);
}

static void all_parsers(XML_NODE* n)
{
    static ONVIF_CAPABILITIES caps;     // large: keep it off the stack
    memset(&caps, 0, sizeof(caps));
    // Both calls write into the same record through casts, so the two response types must share
    // the layout of ONVIF_CAPABILITIES. They bypass run because it would clear the record in
    // between, and the second parser is meant to meet what the first one left. The service list
    // parser must return 1 whatever the element is.
    CHECK(onvif_parse_tds_GetCapabilities(n, (tds_GetCapabilities_RES*)&caps) <= 1);
    CHECK(onvif_parse_tds_GetServices(n, (tds_GetServices_RES*)&caps) == 1);
    check_caps(caps);

    tds_GetServiceCapabilities_RES sc;
    run(onvif_parse_tds_GetServiceCapabilities, n, &sc);
    tds_GetDeviceInformation_RES di;
    run(onvif_parse_tds_GetDeviceInformation, n, &di);
    TERMINATED(di.HardwareId);

    tds_GetUsers_RES users;
    run(onvif_parse_tds_GetUsers, n, &users);
    for (ONVIF_User* u = users.User; u; u = u->next) {
        TERMINATED(u->Username);
        TERMINATED(u->Password);
    }
    onvif_free_Users(&users.User);

    tds_GetRemoteUser_RES ru;
    run(onvif_parse_tds_GetRemoteUser, n, &ru);

    tds_GetNetworkInterfaces_RES ni;
    run(onvif_parse_tds_GetNetworkInterfaces, n, &ni);
    for (ONVIF_NetworkInterface* i = ni.NetworkInterfaces; i; i = i->next) {
        CHECK(i->IPv4.count <= ONVIF_MAX_IF_ADDRS);
        CHECK(i->IPv6.count <= ONVIF_MAX_IF_ADDRS);
        CHECK(i->IPv6.LinkLocal_count <= ONVIF_MAX_IF_ADDRS);
        CHECK(i->Extension.Dot11_count <= ONVIF_MAX_DOT11);
        TERMINATED(i->token);
    }
    onvif_free_NetworkInterfaces(&ni.NetworkInterfaces);

    tds_SetNetworkInterfaces_RES sni;
    run(onvif_parse_tds_SetNetworkInterfaces, n, &sni);
    tds_GetNTP_RES ntp;
    run(onvif_parse_tds_GetNTP, n, &ntp);
    // The second slot is the one checked, so a parser that handles only its first entry properly
    // is caught; the DNS checks below do the same with later slots.
    TERMINATED(ntp.NTP[1]);
    tds_GetHostname_RES hn;
    run(onvif_parse_tds_GetHostname, n, &hn);
    tds_GetDNS_RES dns;
    run(onvif_parse_tds_GetDNS, n, &dns);
    TERMINATED(dns.DNS[1]);
    TERMINATED(dns.SearchDomain[3]);
    tds_GetDynamicDNS_RES ddns;
    run(onvif_parse_tds_GetDynamicDNS, n, &ddns);
    tds_GetNetworkProtocols_RES np;
    run(onvif_parse_tds_GetNetworkProtocols, n, &np);
    tds_GetDiscoveryMode_RES dm;
    run(onvif_parse_tds_GetDiscoveryMode, n, &dm);
    tds_GetNetworkDefaultGateway_RES gw;
    run(onvif_parse_tds_GetNetworkDefaultGateway, n, &gw);
    tds_GetZeroConfiguration_RES zc;
    run(onvif_parse_tds_GetZeroConfiguration, n, &zc);
    CHECK(zc.count <= ONVIF_MAX_ZERO_CONF_ADDRS);
    tds_GetEndpointReference_RES ep;
    run(onvif_parse_tds_GetEndpointReference, n, &ep);
    tds_SendAuxiliaryCommand_RES aux;
    run(onvif_parse_tds_SendAuxiliaryCommand, n, &aux);

    tds_GetRelayOutputs_RES relays;
    run(onvif_parse_tds_GetRelayOutputs, n, &relays);
    // The relay list is not walked; freeing it still follows every link, so a broken one can show
    // up here.
    onvif_free_RelayOutputs(&relays.RelayOutputs);

    tds_GetSystemDateAndTime_RES sdt;
    run(onvif_parse_tds_GetSystemDateAndTime, n, &sdt);
    tds_GetSystemLog_RES log;
    run(onvif_parse_tds_GetSystemLog, n, &log);
    // The text is on the heap and owned by the caller. It is null if the parser never set it, as
    // run cleared the record, and free accepts null.
    free(log.String);

    static tds_GetScopes_RES scopes;
    run(onvif_parse_tds_GetScopes, n, &scopes);
    CHECK(scopes.count <= ONVIF_MAX_SCOPES);

    tds_StartFirmwareUpgrade_RES fw;
    run(onvif_parse_tds_StartFirmwareUpgrade, n, &fw);
    tds_GetSystemUris_RES uris;
    run(onvif_parse_tds_GetSystemUris, n, &uris);
    tds_StartSystemRestore_RES rest;
    run(onvif_parse_tds_StartSystemRestore, n, &rest);
    tds_GetWsdlUrl_RES wsdl;
    run(onvif_parse_tds_GetWsdlUrl, n, &wsdl);
    tds_GetDot11Capabilities_RES d11c;
    run(onvif_parse_tds_GetDot11Capabilities, n, &d11c);
    tds_GetDot11Status_RES d11s;
    run(onvif_parse_tds_GetDot11Status, n, &d11s);

    tds_ScanAvailableDot11Networks_RES nets;
    run(onvif_parse_tds_ScanAvailableDot11Networks, n, &nets);
    for (ONVIF_Network* w = nets.Networks; w; w = w->next) {
        CHECK(w->AuthAndMangementSuite_count <= ONVIF_MAX_DOT11_SUITES);
        CHECK(w->PairCipher_count <= ONVIF_MAX_DOT11_SUITES);
        CHECK(w->GroupCipher_count <= ONVIF_MAX_DOT11_SUITES);
    }
    onvif_free_Networks(&nets.Networks);

    tds_GetGeoLocation_RES geo;
    run(onvif_parse_tds_GetGeoLocation, n, &geo);
    onvif_free_Locations(&geo.Location);

    static tds_GetIPAddressFilter_RES filter;
    run(onvif_parse_tds_GetIPAddressFilter, n, &filter);

    tds_GetAccessPolicy_RES policy;
    run(onvif_parse_tds_GetAccessPolicy, n, &policy);
    // Null data passes whatever the length says. Otherwise the length must count the bytes before
    // the terminator: "abc" needs 3, and a NUL in the middle of the data would make the two
    // differ. This must run before the free below.
    CHECK(!policy.Data || (int32_t)strlen(policy.Data) == policy.DataLen);
    free(policy.Data);

    tds_GetStorageConfigurations_RES st;
    run(onvif_parse_tds_GetStorageConfigurations, n, &st);
    onvif_free_StorageConfigurations(&st.StorageConfigurations);
    tds_CreateStorageConfiguration_RES cst;
    run(onvif_parse_tds_CreateStorageConfiguration, n, &cst);
    tds_GetStorageConfiguration_RES gst;
    run(onvif_parse_tds_GetStorageConfiguration, n, &gst);
}

// The answer element itself, and each of its children as if it were one.
static void fuzz_answer(XML_NODE* root)
{
    all_parsers(root);
    // An answer wrapped in an outer element is reached this way: a root with three children gives
    // four runs in all. Deeper elements are not tried on their own. The link to the next child is
    // read after the parsers ran, so they must leave the tree's links intact.
    for (XML_NODE* c = root->f_child; c; c = c->next)
        all_parsers(c);
}
