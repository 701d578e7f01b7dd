/*
 * Declares two layers of functions that turn a parsed XML answer into C records: one entry point
 * per device management operation, and readers for the single types nested in such answers. Each
 * function takes a node and a destination supplied by the caller, and the int result tells only
 * success or failure. Check that result before using the record, because a failed read can leave
 * it partly filled. Nearly all type readers fill a general ONVIF_ type; two write straight into an
 * operation's record.
 */
#pragma once
// Parsers of the device management service's answers: each takes the "<Op>Response" element
// and the operation's record, returns 1 on success and 0 when a required element is missing,
// a list item failed (the list is then freed) or a URI, token or address does not fit its
// field (such values are refused, never cut).
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_tds_types.h"

int onvif_parse_tds_GetServiceCapabilities(XML_NODE* p_node, tds_GetServiceCapabilities_RES* p_res);
int onvif_parse_tds_GetDeviceInformation(XML_NODE* p_node, tds_GetDeviceInformation_RES* p_res);
// A device may report several users, so the record holds a list. After a 0 caused by a bad item
// there is no partial list left to walk.
int onvif_parse_tds_GetUsers(XML_NODE* p_node, tds_GetUsers_RES* p_res);
int onvif_parse_tds_GetRemoteUser(XML_NODE* p_node, tds_GetRemoteUser_RES* p_res);
int onvif_parse_tds_GetNetworkInterfaces(XML_NODE* p_node, tds_GetNetworkInterfaces_RES* p_res);
// A set operation needs a parser because its answer carries data: ONVIF devices reply whether a
// reboot is needed before the new settings apply.
int onvif_parse_tds_SetNetworkInterfaces(XML_NODE* p_node, tds_SetNetworkInterfaces_RES* p_res);
int onvif_parse_tds_GetNTP(XML_NODE* p_node, tds_GetNTP_RES* p_res);
int onvif_parse_tds_GetHostname(XML_NODE* p_node, tds_GetHostname_RES* p_res);
// Like SetNetworkInterfaces, the reply to this change tells whether the device must reboot.
int onvif_parse_tds_SetHostnameFromDHCP(XML_NODE* p_node, tds_SetHostnameFromDHCP_RES* p_res);
int onvif_parse_tds_GetDNS(XML_NODE* p_node, tds_GetDNS_RES* p_res);
int onvif_parse_tds_GetDynamicDNS(XML_NODE* p_node, tds_GetDynamicDNS_RES* p_res);
int onvif_parse_tds_GetNetworkProtocols(XML_NODE* p_node, tds_GetNetworkProtocols_RES* p_res);
int onvif_parse_tds_GetDiscoveryMode(XML_NODE* p_node, tds_GetDiscoveryMode_RES* p_res);
int onvif_parse_tds_GetNetworkDefaultGateway(XML_NODE* p_node, tds_GetNetworkDefaultGateway_RES* p_res);
int onvif_parse_tds_GetZeroConfiguration(XML_NODE* p_node, tds_GetZeroConfiguration_RES* p_res);
int onvif_parse_tds_GetEndpointReference(XML_NODE* p_node, tds_GetEndpointReference_RES* p_res);
int onvif_parse_tds_SendAuxiliaryCommand(XML_NODE* p_node, tds_SendAuxiliaryCommand_RES* p_res);
int onvif_parse_tds_GetRelayOutputs(XML_NODE* p_node, tds_GetRelayOutputs_RES* p_res);
int onvif_parse_tds_GetSystemDateAndTime(XML_NODE* p_node, tds_GetSystemDateAndTime_RES* p_res);
int onvif_parse_tds_GetSystemLog(XML_NODE* p_node, tds_GetSystemLog_RES* p_res);
int onvif_parse_tds_GetScopes(XML_NODE* p_node, tds_GetScopes_RES* p_res);
// The answer names the URI to which the firmware is then uploaded. A shortened URI would point the
// upload elsewhere, so one that does not fit makes the call fail.
int onvif_parse_tds_StartFirmwareUpgrade(XML_NODE* p_node, tds_StartFirmwareUpgrade_RES* p_res);
int onvif_parse_tds_GetSystemUris(XML_NODE* p_node, tds_GetSystemUris_RES* p_res);
// Follows the same pattern as StartFirmwareUpgrade: the restore data goes to the URI in this
// answer, so the URI must be whole.
int onvif_parse_tds_StartSystemRestore(XML_NODE* p_node, tds_StartSystemRestore_RES* p_res);
int onvif_parse_tds_GetWsdlUrl(XML_NODE* p_node, tds_GetWsdlUrl_RES* p_res);
int onvif_parse_tds_GetDot11Capabilities(XML_NODE* p_node, tds_GetDot11Capabilities_RES* p_res);
int onvif_parse_tds_GetDot11Status(XML_NODE* p_node, tds_GetDot11Status_RES* p_res);
int onvif_parse_tds_ScanAvailableDot11Networks(XML_NODE* p_node, tds_ScanAvailableDot11Networks_RES* p_res);
int onvif_parse_tds_GetGeoLocation(XML_NODE* p_node, tds_GetGeoLocation_RES* p_res);
int onvif_parse_tds_GetIPAddressFilter(XML_NODE* p_node, tds_GetIPAddressFilter_RES* p_res);
int onvif_parse_tds_GetAccessPolicy(XML_NODE* p_node, tds_GetAccessPolicy_RES* p_res);
int onvif_parse_tds_GetStorageConfigurations(XML_NODE* p_node, tds_GetStorageConfigurations_RES* p_res);
// The answer carries the token of the new configuration. Later calls name the configuration by it,
// so a cut token would match nothing or the wrong entry.
int onvif_parse_tds_CreateStorageConfiguration(XML_NODE* p_node, tds_CreateStorageConfiguration_RES* p_res);
int onvif_parse_tds_GetStorageConfiguration(XML_NODE* p_node, tds_GetStorageConfiguration_RES* p_res);

// ---- type readers (1 unless stated) ----

int onvif_parse_User(XML_NODE* node, ONVIF_User* user);
// Type readers get a pointer to one existing record, not to a list head, so for a list the caller
// must add the item first and pass it in.
int onvif_parse_RemoteUser(XML_NODE* node, ONVIF_RemoteUser* user);
int onvif_parse_NetworkInterfaceInfo(XML_NODE* node, ONVIF_NetworkInterfaceInfo* info);
// ONVIF gives the address with a prefix length instead of a mask; a length of 24 corresponds to
// 255.255.255.0.
int onvif_parse_PrefixedIPv4Address(XML_NODE* node, ONVIF_PrefixedIPv4Address* addr);
int onvif_parse_IPv4NetworkInterface(XML_NODE* node, ONVIF_IPv4NetworkInterface* ipv4);
// The IPv6 counterpart has the same shape, but its prefix length can run up to 128 instead of 32.
int onvif_parse_PrefixedIPv6Address(XML_NODE* node, ONVIF_PrefixedIPv6Address* addr);
int onvif_parse_IPv6NetworkInterface(XML_NODE* node, ONVIF_IPv6NetworkInterface* ipv6);
int onvif_parse_Dot11PSKSet(XML_NODE* node, ONVIF_Dot11PSKSet* psk);
int onvif_parse_Dot11SecurityConfiguration(XML_NODE* node, ONVIF_Dot11SecurityConfiguration* sec);
int onvif_parse_Dot11Configuration(XML_NODE* node, ONVIF_Dot11Configuration* dot11);
int onvif_parse_NetworkInterfaceExtension(XML_NODE* node, ONVIF_NetworkInterfaceExtension* ext);
int onvif_parse_NetworkInterface(XML_NODE* node, ONVIF_NetworkInterface* netif);
// 0 when "Time" or "Date" is missing (Time may already be filled then).
int onvif_parse_DateTime(XML_NODE* node, ONVIF_DateTime* dt);
// The destination type is ONVIF_Network, although the function is named after the XML type.
int onvif_parse_Dot11AvailableNetworks(XML_NODE* node, ONVIF_Network* net);
int onvif_parse_Dot11Capabilities(XML_NODE* node, ONVIF_Dot11Capabilities* caps);
int onvif_parse_Dot11Status(XML_NODE* node, ONVIF_Dot11Status* status);
int onvif_parse_GeoLocation(XML_NODE* node, ONVIF_GeoLocation* loc);
int onvif_parse_GeoOrientation(XML_NODE* node, ONVIF_GeoOrientation* ori);
int onvif_parse_LocalLocation(XML_NODE* node, ONVIF_LocalLocation* loc);
int onvif_parse_LocalOrientation(XML_NODE* node, ONVIF_LocalOrientation* ori);
// Fills an ONVIF_Location; the geographic and local position and orientation types have their own
// readers above.
int onvif_parse_LocationEntity(XML_NODE* node, ONVIF_Location* loc);
int onvif_parse_PrefixedIPAddress(XML_NODE* node, ONVIF_PrefixedIPAddress* addr);
int onvif_parse_IPAddressFilter(XML_NODE* node, ONVIF_IPAddressFilter* filter);
int onvif_parse_UserCredential(XML_NODE* node, ONVIF_UserCredential* cred);
int onvif_parse_StorageConfigurationData(XML_NODE* node, ONVIF_StorageConfigurationData* data);
int onvif_parse_StorageConfiguration(XML_NODE* node, ONVIF_StorageConfiguration* cfg);
int onvif_parse_RelayOutputSettings(XML_NODE* node, ONVIF_RelayOutputSettings* settings);
// Writes directly into the GetAccessPolicy record, so it cannot be reused for attachment data in
// other answers without changing its signature.
int onvif_parse_AttachmentData(XML_NODE* node, tds_GetAccessPolicy_RES* policy);
// Takes the same record type as onvif_parse_tds_GetZeroConfiguration, so no intermediate structure
// has to be copied.
int onvif_parse_NetworkZeroConfiguration(XML_NODE* node, tds_GetZeroConfiguration_RES* zero);
int onvif_parse_Scope(XML_NODE* node, ONVIF_Scope* scope);
int onvif_parse_NetworkProtocol(XML_NODE* node, ONVIF_NetworkProtocols* protocols);
int onvif_parse_NetworkGateway(XML_NODE* node, ONVIF_NetworkGateway* gateway);
