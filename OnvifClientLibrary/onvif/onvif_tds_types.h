/*
 * Plain data records that carry device answers out to the caller and requests in to the body
 * writers. Small fixed-size records are shared between both directions, so an answer can be edited
 * and sent back. One-bit flags mark which optional fields hold something, since an empty string or
 * a zero could also be a real value. Nothing here sets a starting value, so a record has to be
 * zeroed before its flags, counts or list heads mean anything. Copying a record that holds a
 * pointer copies only the pointer: both copies then share one list or buffer, which must be freed
 * once.
 */
#pragma once
// Response records of the device management service and the small device records that only
// these answers carry. List results are heads of lists built with onvif_add_<Type>.
#include <stdint.h>
#include "onvif_types.h"

// These limits are array dimensions inside the records, so changing one changes the record's size
// and layout, and all code that uses the record must be rebuilt together.
#define ONVIF_MAX_NTP 2                 // NTP servers kept from one answer
#define ONVIF_MAX_DNS 2
#define ONVIF_MAX_SEARCH_DOMAINS 4
#define ONVIF_MAX_GATEWAYS 2            // per address family
#define ONVIF_MAX_ZERO_CONF_ADDRS 4
#define ONVIF_MAX_PROTOCOL_PORTS 4
#define ONVIF_MAX_FILTER_ADDRS 20       // per address family
#define ONVIF_HOST_NAME_LEN 100
// An IPv6 address in text form takes at most 45 characters plus the NUL, so 64 bytes hold it.
#define ONVIF_DNS_LEN 64
#define ONVIF_SEARCH_DOMAIN_LEN 64
#define ONVIF_GUID_LEN 128
#define ONVIF_AUX_RESPONSE_LEN 1024
#define ONVIF_POLICY_TYPE_LEN 100

struct ONVIF_RemoteUser
{
    uint32_t PasswordFlag : 1;
    uint32_t Reserved : 31;
    char Username[100];
    char Password[100];
    int32_t UseDerivedPassword;
};

// The flags here are whole 32-bit words, not single bits as in the other records. Each protocol
// has three parts: its flag, its enabled state and its ports. Flag and state are separate, so a
// protocol that is listed but switched off (flag 1, enabled 0) differs from one not listed at all
// (flag 0). The port arrays carry no count.
struct ONVIF_NetworkProtocols
{
    uint32_t HTTPFlag;
    int32_t HTTPEnabled;
    uint32_t HTTPSFlag;
    int32_t HTTPSEnabled;
    uint32_t RTSPFlag;
    int32_t RTSPEnabled;
    int32_t HTTPPort[ONVIF_MAX_PROTOCOL_PORTS];
    int32_t HTTPSPort[ONVIF_MAX_PROTOCOL_PORTS];
    int32_t RTSPPort[ONVIF_MAX_PROTOCOL_PORTS];
};

// The two families are stored apart, with up to two addresses each. The IPv6 rows are wider
// because that text form needs up to 46 bytes with its NUL, against 16 for dotted IPv4.
struct ONVIF_NetworkGateway
{
    char IPv4Address[ONVIF_MAX_GATEWAYS][32];
    char IPv6Address[ONVIF_MAX_GATEWAYS][64];
};

struct ONVIF_PrefixedIPAddress
{
    char Address[100];
    int32_t PrefixLength;
};

// No counts: the arrays end at the first empty Address.
struct ONVIF_IPAddressFilter
{
    ONVIF_IPAddressFilterType Type;
    // A full array has no empty entry to end it, so a loop must also stop at
    // ONVIF_MAX_FILTER_ADDRS. With 3 addresses the end is entry 3; with 20 there is no end mark,
    // and reading on would run into the next member.
    ONVIF_PrefixedIPAddress IPv4Address[ONVIF_MAX_FILTER_ADDRS];
    ONVIF_PrefixedIPAddress IPv6Address[ONVIF_MAX_FILTER_ADDRS];
};

struct ONVIF_Dot11Capabilities
{
    uint32_t TKIP : 1;
    uint32_t ScanAvailableNetworks : 1;
    uint32_t MultipleConfiguration : 1;
    uint32_t AdHocStationMode : 1;
    uint32_t WEP : 1;
    uint32_t Reserved : 27;
};

struct ONVIF_Dot11Status
{
    uint32_t BSSIDFlag : 1;
    uint32_t PairCipherFlag : 1;
    uint32_t GroupCipherFlag : 1;
    uint32_t SignalStrengthFlag : 1;
    uint32_t Reserved : 28;
    char SSID[32];
    char BSSID[64];
    ONVIF_Dot11Cipher PairCipher;
    ONVIF_Dot11Cipher GroupCipher;
    ONVIF_Dot11SignalStrength SignalStrength;
    char ActiveConfigAlias[32];
};

// ---- response records ----

// The answer merges into the block handed in (the device's current capabilities).
struct tds_GetCapabilities_RES
{
    ONVIF_CAPABILITIES Capabilities;
};

struct tds_GetServices_RES
{
    ONVIF_CAPABILITIES Capabilities;
};

struct tds_GetServiceCapabilities_RES
{
    ONVIF_DevicesCapabilities Capabilities;
};

struct tds_GetUsers_RES
{
    ONVIF_User* User;
};

// Two levels of flags apply: RemoteUserFlag covers the whole RemoteUser record, and PasswordFlag
// inside it covers only the password. Test the outer one first.
struct tds_GetRemoteUser_RES
{
    uint32_t RemoteUserFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_RemoteUser RemoteUser;
};

struct tds_GetNetworkInterfaces_RES
{
    ONVIF_NetworkInterface* NetworkInterfaces;
};

struct tds_SetNetworkInterfaces_RES
{
    int32_t RebootNeeded;
};

struct tds_SetHostnameFromDHCP_RES
{
    int32_t RebootNeeded;
};

struct tds_GetNTP_RES
{
    int32_t FromDHCP;
    char NTP[ONVIF_MAX_NTP][100];
};

struct tds_GetHostname_RES
{
    uint32_t NameFlag : 1;
    uint32_t Reserved : 31;
    int32_t FromDHCP;
    char Name[ONVIF_HOST_NAME_LEN];
};

// SearchDomain and DNS have the same dimensions as SearchDomain and DNSManual in tds_SetDNS_REQ,
// so rows can be carried over one by one. SearchDomainFlag has to be carried over too.
struct tds_GetDNS_RES
{
    uint32_t SearchDomainFlag : 1;
    uint32_t Reserved : 31;
    int32_t FromDHCP;
    char SearchDomain[ONVIF_MAX_SEARCH_DOMAINS][ONVIF_SEARCH_DOMAIN_LEN];
    char DNS[ONVIF_MAX_DNS][ONVIF_DNS_LEN];
};

struct tds_GetDynamicDNS_RES
{
    uint32_t NameFlag : 1;
    uint32_t TTLFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_DynamicDNSType Type;
    char Name[ONVIF_HOST_NAME_LEN];
    int32_t TTL;
};

struct tds_GetNetworkProtocols_RES
{
    ONVIF_NetworkProtocols NetworkProtocols;
};

struct tds_GetDiscoveryMode_RES
{
    ONVIF_DiscoveryMode DiscoveryMode;
};

struct tds_GetNetworkDefaultGateway_RES
{
    ONVIF_NetworkGateway NetworkGateway;
};

// Unlike the DNS and NTP answers, this one has an explicit count; entries from count onward are
// not part of the answer.
struct tds_GetZeroConfiguration_RES
{
    char InterfaceToken[ONVIF_TOKEN_LEN];
    int32_t Enabled;
    uint32_t count;                     // 0..ONVIF_MAX_ZERO_CONF_ADDRS
    char Addresses[ONVIF_MAX_ZERO_CONF_ADDRS][32];
};

struct tds_GetEndpointReference_RES
{
    char GUID[ONVIF_GUID_LEN];
};

struct tds_SendAuxiliaryCommand_RES
{
    uint32_t AuxiliaryCommandResponseFlag : 1;
    uint32_t Reserved : 31;
    char AuxiliaryCommandResponse[ONVIF_AUX_RESPONSE_LEN];
};

struct tds_GetRelayOutputs_RES
{
    ONVIF_RelayOutput* RelayOutputs;
};

struct tds_GetSystemDateAndTime_RES
{
    // The first three bit-fields fill one 32-bit word (1 + 1 + 30), so TimeZoneFlag begins a
    // second word with its own Reserved2. Access the flags by name; masking the first word alone
    // would miss the time zone.
    uint32_t UTCDateTimeFlag : 1;
    uint32_t LocalDateTimeFlag : 1;
    uint32_t Reserved : 30;
    uint32_t TimeZoneFlag : 1;
    uint32_t Reserved2 : 31;
    int32_t DaylightSavings;
    ONVIF_SetDateTimeType DateTimeType;
    char TZ[128];                       // POSIX time-zone text
    ONVIF_DateTime UTCDateTime;
    ONVIF_DateTime LocalDateTime;
};

// String is a heap copy (malloc) the caller frees; NULL when the answer has none.
struct tds_GetSystemLog_RES
{
    char* String;
};

struct tds_GetScopes_RES
{
    uint32_t count;                     // 0..ONVIF_MAX_SCOPES
    ONVIF_Scope Scopes[ONVIF_MAX_SCOPES];
};

struct tds_StartFirmwareUpgrade_RES
{
    char UploadUri[ONVIF_URI_LEN];
    XSDDuration UploadDelay;
    XSDDuration ExpectedDownTime;
};

// Each URI has its own flag, so a device may offer any subset of the four. Test the flag before
// using the matching text.
struct tds_GetSystemUris_RES
{
    uint32_t SystemLogUriFlag : 1;
    uint32_t AccessLogUriFlag : 1;
    uint32_t SupportInfoUriFlag : 1;
    uint32_t SystemBackupUriFlag : 1;
    uint32_t Reserved : 28;
    char SystemLogUri[ONVIF_URI_LEN];
    char AccessLogUri[ONVIF_URI_LEN];
    char SupportInfoUri[ONVIF_URI_LEN];
    char SystemBackupUri[ONVIF_URI_LEN];
};

struct tds_StartSystemRestore_RES
{
    char UploadUri[ONVIF_URI_LEN];
    XSDDuration ExpectedDownTime;
};

struct tds_GetWsdlUrl_RES
{
    char WsdlUrl[ONVIF_URI_LEN];
};

struct tds_GetDot11Capabilities_RES
{
    ONVIF_Dot11Capabilities Capabilities;
};

struct tds_GetDot11Status_RES
{
    ONVIF_Dot11Status Status;
};

struct tds_ScanAvailableDot11Networks_RES
{
    ONVIF_Network* Networks;
};

struct tds_GetGeoLocation_RES
{
    ONVIF_Location* Location;
};

struct tds_GetIPAddressFilter_RES
{
    ONVIF_IPAddressFilter IPAddressFilter;
};

// Data is a heap copy (malloc) of the policy text as received; the caller frees it.
struct tds_GetAccessPolicy_RES
{
    uint32_t contentTypeFlag : 1;
    uint32_t Reserved : 31;
    char* Data;
    // The byte length of Data is kept here because the answer's text goes out with a length, while
    // the request record has none.
    int32_t DataLen;
    char contentType[ONVIF_POLICY_TYPE_LEN];
};

struct tds_GetStorageConfigurations_RES
{
    ONVIF_StorageConfiguration* StorageConfigurations;
};

// The create request has no token field: the device assigns the token and returns it here. Keep
// it, as tds_SetStorageConfiguration_REQ needs it to name the configuration.
struct tds_CreateStorageConfiguration_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

struct tds_GetStorageConfiguration_RES
{
    ONVIF_StorageConfiguration StorageConfiguration;
};

// ---- request records of the body writers (onvif_build_tds.h) ----

#define ONVIF_TZ_LEN 128                // POSIX time-zone text, the NUL included
#define ONVIF_NTP_NAME_LEN 100
#define ONVIF_STORAGE_TEXT_LEN 256

struct tds_CreateUsers_REQ
{
    ONVIF_User User;                    // one user; next is not followed
};

struct tds_SetUser_REQ
{
    ONVIF_User User;
};

struct tds_SetRemoteUser_REQ
{
    uint32_t RemoteUserFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_RemoteUser RemoteUser;
};

// What SetNetworkInterfaces carries of an interface: the answer's records, so an edited Get
// goes back as it came. IPv4.address holds the manual addresses.
struct ONVIF_NetworkInterfaceSetConfiguration
{
    int32_t Enabled;
    ONVIF_NetworkInterfaceInfo Info;    // only MTU is written
    ONVIF_IPv4NetworkInterface IPv4;
    ONVIF_IPv6NetworkInterface IPv6;
    ONVIF_NetworkInterfaceExtension Extension;
};

// The flags for the optional parts sit here and not in the nested record, so filling in
// NetworkInterface is not enough. To change only the MTU, for example, set the MTU in Info and
// MTUFlag to 1, and leave the IPv4, IPv6 and extension flags at 0. Enabled has no flag, so it
// needs a deliberate value in each request.
struct tds_SetNetworkInterfaces_REQ
{
    uint32_t MTUFlag : 1;
    uint32_t IPv4Flag : 1;
    uint32_t IPv6Flag : 1;
    uint32_t ExtensionFlag : 1;
    uint32_t Reserved : 28;
    char InterfaceToken[ONVIF_TOKEN_LEN];
    ONVIF_NetworkInterfaceSetConfiguration NetworkInterface;
};

// NTPManual has the same two rows of 100 bytes as NTP in tds_GetNTP_RES, so server names can be
// copied across without being cut.
struct tds_SetNTP_REQ
{
    uint32_t FromDHCP;
    char NTPManual[ONVIF_MAX_NTP][ONVIF_NTP_NAME_LEN];
};

struct tds_SetDNS_REQ
{
    uint32_t SearchDomainFlag : 1;
    uint32_t Reserved : 31;
    uint32_t FromDHCP;
    char SearchDomain[ONVIF_MAX_SEARCH_DOMAINS][ONVIF_SEARCH_DOMAIN_LEN];
    char DNSManual[ONVIF_MAX_DNS][ONVIF_DNS_LEN];
};

struct tds_SetNetworkProtocols_REQ
{
    ONVIF_NetworkProtocols NetworkProtocols;
};

struct tds_SetNetworkDefaultGateway_REQ
{
    char IPv4Address[ONVIF_MAX_GATEWAYS][32];
    char IPv6Address[ONVIF_MAX_GATEWAYS][64];
};

struct tds_SetRelayOutputSettings_REQ
{
    char RelayOutputToken[ONVIF_TOKEN_LEN];
    ONVIF_RelayOutputSettings Properties;
};

struct tds_SetSystemDateAndTime_REQ
{
    // The flags are split over two words in the same way as in tds_GetSystemDateAndTime_RES. There
    // is no local time here: only UTCDateTime and the time zone can be sent.
    uint32_t UTCDateTimeFlag : 1;
    uint32_t Reserved : 31;
    uint32_t TimeZoneFlag : 1;
    uint32_t Reserved2 : 31;
    uint32_t DaylightSavings;
    ONVIF_SetDateTimeType DateTimeType;
    char TZ[ONVIF_TZ_LEN];              // plain text; the writer escapes it
    ONVIF_DateTime UTCDateTime;
};

// The first count entries are written; a count above ONVIF_MAX_SCOPES writes them all.
struct tds_SetScopes_REQ
{
    int32_t count;
    // Each scope is a plain row of at most 99 characters plus the NUL, not the ONVIF_Scope record
    // that tds_GetScopes_RES returns, so the two arrays cannot be copied as blocks.
    char Scopes[ONVIF_MAX_SCOPES][100];
};

struct tds_AddScopes_REQ
{
    int32_t count;
    char ScopeItem[ONVIF_MAX_SCOPES][100];
};

struct tds_RemoveScopes_REQ
{
    int32_t count;
    char ScopeItem[ONVIF_MAX_SCOPES][100];
};

struct tds_SetGeoLocation_REQ
{
    // Only the head is stored, so the nodes must stay alive until the request body has been
    // written.
    ONVIF_Location* Location;           // list head, written in list order
};

struct tds_DeleteGeoLocation_REQ
{
    ONVIF_Location* Location;
};

// The set, add and remove requests wrap the same filter record, but they stay separate types so
// that one cannot be passed for another by mistake. Entries must be packed from index 0: blanking
// entry 1 of five ends the list there and drops entries 2 to 4, so move later entries down
// instead.
struct tds_SetIPAddressFilter_REQ
{
    ONVIF_IPAddressFilter IPAddressFilter;
};

struct tds_AddIPAddressFilter_REQ
{
    ONVIF_IPAddressFilter IPAddressFilter;
};

struct tds_RemoveIPAddressFilter_REQ
{
    ONVIF_IPAddressFilter IPAddressFilter;
};

struct tds_SetAccessPolicy_REQ
{
    uint32_t contentTypeFlag : 1;
    uint32_t Reserved : 31;
    // There is no length field, so the text must end in a NUL. The record only borrows the
    // pointer: the buffer must outlive the writing of the request, and whoever allocated it frees
    // it.
    const char* Data;                   // base64 policy text, the caller's
    char contentType[ONVIF_POLICY_TYPE_LEN];
};

struct tds_CreateStorageConfiguration_REQ
{
    ONVIF_StorageConfigurationData StorageConfiguration;
};

struct tds_SetStorageConfiguration_REQ
{
    char token[ONVIF_TOKEN_LEN];
    ONVIF_StorageConfigurationData Data;
};
