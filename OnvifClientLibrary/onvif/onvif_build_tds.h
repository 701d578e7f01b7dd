#pragma once
// Body writers of the device service (ver10) requests that carry structured values, and the
// writers of the tt: types only the device service sends.
//
// Every writer appends at buf with len bytes of room (the NUL included) and returns the
// bytes it wrote; -1 when the text does not fit, so nothing cut is ever sent, and
// ONVIF_ERR_BAD_REQUEST when a required record is missing or holds something that cannot be
// written as XML (a text field without its NUL, a control character). Values are
// XML-escaped; counts above an array's capacity are read as the capacity. Operation writers
// do not read the device record.
#include "onvif_types.h"
#include "onvif_device.h"
#include "onvif_tds_types.h"
#include "onvif_pkt.h"

#define ONVIF_GEO_DECIMALS 6            // geographic and local location values

// ---- tt: types ----

// The whole <tds:User> element; the password only when the user's PasswordFlag is set.
int build_User_xml(char* buf, int len, ONVIF_User* user);
int build_RemoteUser_xml(char* buf, int len, ONVIF_RemoteUser* user);
int build_IPv4NetworkInterfaceSetConfiguration_xml(char* buf, int len, ONVIF_IPv4NetworkInterface* ipv4);
int build_IPv6NetworkInterfaceSetConfiguration_xml(char* buf, int len, ONVIF_IPv6NetworkInterface* ipv6);
int build_NetworkInterfaceSetConfigurationExtension_xml(char* buf, int len, ONVIF_NetworkInterfaceExtension* ext);
int build_Dot11Configuration_xml(char* buf, int len, ONVIF_Dot11Configuration* dot11);
int build_Dot11PSKSet_xml(char* buf, int len, ONVIF_Dot11PSKSet* psk);
// <tt:Time> then <tt:Date>.
int build_DateTime_xml(char* buf, int len, ONVIF_DateTime* dt);
// The children of one <tds:Location>.
int build_LocationEntity_xml(char* buf, int len, ONVIF_Location* loc);
int build_IPAddressFilter_xml(char* buf, int len, ONVIF_IPAddressFilter* filter);
int build_StorageConfigurationData_xml(char* buf, int len, ONVIF_StorageConfigurationData* data);
int build_UserCredential_xml(char* buf, int len, ONVIF_UserCredential* user);
// The whole <tds:Data type="..."> element.
int build_StorageConfiguration_xml(char* buf, int len, ONVIF_StorageConfigurationData* data);
// The whole <tt:Multicast> element (IPv4).
int build_MulticastConfiguration_xml(char* buf, int len, ONVIF_MulticastConfiguration* mc);

// ---- operations ----

int build_tds_CreateUsers_xml(char* buf, int len, ONVIF_DEVICE* device, tds_CreateUsers_REQ* p_req);
int build_tds_SetUser_xml(char* buf, int len, ONVIF_DEVICE* device, tds_SetUser_REQ* p_req);
int build_tds_SetRemoteUser_xml(char* buf, int len, ONVIF_DEVICE* device, tds_SetRemoteUser_REQ* p_req);
int build_tds_SetNetworkInterfaces_xml(char* buf, int len, ONVIF_DEVICE* device,
                                       tds_SetNetworkInterfaces_REQ* p_req);
int build_tds_SetNTP_xml(char* buf, int len, ONVIF_DEVICE* device, tds_SetNTP_REQ* p_req);
int build_tds_SetDNS_xml(char* buf, int len, ONVIF_DEVICE* device, tds_SetDNS_REQ* p_req);
int build_tds_SetNetworkProtocols_xml(char* buf, int len, ONVIF_DEVICE* device,
                                      tds_SetNetworkProtocols_REQ* p_req);
int build_tds_SetNetworkDefaultGateway_xml(char* buf, int len, ONVIF_DEVICE* device,
                                           tds_SetNetworkDefaultGateway_REQ* p_req);
int build_tds_SetRelayOutputSettings_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tds_SetRelayOutputSettings_REQ* p_req);
int build_tds_SetSystemDateAndTime_xml(char* buf, int len, ONVIF_DEVICE* device,
                                       tds_SetSystemDateAndTime_REQ* p_req);
int build_tds_SetScopes_xml(char* buf, int len, ONVIF_DEVICE* device, tds_SetScopes_REQ* p_req);
int build_tds_AddScopes_xml(char* buf, int len, ONVIF_DEVICE* device, tds_AddScopes_REQ* p_req);
int build_tds_RemoveScopes_xml(char* buf, int len, ONVIF_DEVICE* device, tds_RemoveScopes_REQ* p_req);
int build_tds_SetGeoLocation_xml(char* buf, int len, ONVIF_DEVICE* device, tds_SetGeoLocation_REQ* p_req);
int build_tds_DeleteGeoLocation_xml(char* buf, int len, ONVIF_DEVICE* device,
                                    tds_DeleteGeoLocation_REQ* p_req);
int build_tds_SetIPAddressFilter_xml(char* buf, int len, ONVIF_DEVICE* device,
                                     tds_SetIPAddressFilter_REQ* p_req);
int build_tds_AddIPAddressFilter_xml(char* buf, int len, ONVIF_DEVICE* device,
                                     tds_AddIPAddressFilter_REQ* p_req);
int build_tds_RemoveIPAddressFilter_xml(char* buf, int len, ONVIF_DEVICE* device,
                                        tds_RemoveIPAddressFilter_REQ* p_req);
int build_tds_SetAccessPolicy_xml(char* buf, int len, ONVIF_DEVICE* device, tds_SetAccessPolicy_REQ* p_req);
int build_tds_CreateStorageConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                             tds_CreateStorageConfiguration_REQ* p_req);
int build_tds_SetStorageConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                          tds_SetStorageConfiguration_REQ* p_req);
