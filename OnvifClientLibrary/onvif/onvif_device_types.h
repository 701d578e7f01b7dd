/*
 * Plain value records with fixed-size buffers and no heap pointers, so assigning one copies its
 * whole content. Records kept in lists start with a next link, which an assignment copies too, so
 * reset it before linking the copy elsewhere. An optional field X is paired with a one-bit XFlag,
 * and Reserved fills the flag word to 32 bits. Repeated elements use a fixed array with a count of
 * the entries in use. The enumeration types, ONVIF_TOKEN_LEN and XSDDuration are not declared
 * here, so they must be visible before this header.
 */
#pragma once
// Records of the device management service that are held in lists: users, network
// interfaces, Wi-Fi networks, locations, storage configurations and relay outputs.
// Included by onvif_types.h.
#include <stdint.h>

#define ONVIF_MAX_IF_ADDRS 4            // addresses per interface family
#define ONVIF_MAX_DOT11 4               // Wi-Fi configurations per interface
#define ONVIF_MAX_DOT11_SUITES 4        // repeated Wi-Fi enumerations of a scanned network

// Password is meaningful only with PasswordFlag set; the flag tells a password that was not given
// from an empty one.
struct ONVIF_User
{
    ONVIF_User* next;
    uint32_t PasswordFlag : 1;
    uint32_t Reserved : 31;
    char Username[100];
    char Password[100];
    ONVIF_UserLevel UserLevel;
};

struct ONVIF_NetworkInterfaceInfo
{
    uint32_t NameFlag : 1;
    uint32_t MTUFlag : 1;
    uint32_t Reserved : 30;
    char Name[100];
    char HwAddress[32];
    int32_t MTU;
};

struct ONVIF_PrefixedIPv4Address
{
    char Address[32];
    // Network bits rather than a mask: 24 corresponds to 255.255.255.0.
    int32_t PrefixLength;
};

struct ONVIF_PrefixedIPv6Address
{
    char Address[64];
    int32_t PrefixLength;
};

struct ONVIF_IPv4NetworkInterface
{
    int32_t Enabled;
    uint32_t LinkLocalFlag : 1;
    uint32_t Reserved : 31;
    // Nothing in an entry records its origin, so keep the order when adding or removing addresses.
    uint32_t count;                     // 0..ONVIF_MAX_IF_ADDRS: "Manual" first, then "FromDHCP"
    ONVIF_PrefixedIPv4Address address[ONVIF_MAX_IF_ADDRS];
    ONVIF_PrefixedIPv4Address LinkLocal;
    int32_t DHCP;
};

// Link-local addresses have their own array and count here, so LinkLocal_count 0 says what a clear
// LinkLocalFlag says for IPv4.
struct ONVIF_IPv6NetworkInterface
{
    int32_t Enabled;
    int32_t AcceptRouterAdvert;
    uint32_t count;
    ONVIF_PrefixedIPv6Address address[ONVIF_MAX_IF_ADDRS];
    uint32_t LinkLocal_count;
    ONVIF_PrefixedIPv6Address LinkLocal[ONVIF_MAX_IF_ADDRS];
    ONVIF_IPv6DHCPConfiguration DHCP;
};

// The two flags are independent: the record itself can carry a key, a passphrase, both or neither.
struct ONVIF_Dot11PSKSet
{
    uint32_t KeyFlag : 1;
    uint32_t PassphraseFlag : 1;
    uint32_t Reserved : 30;
    char Key[256];
    char Passphrase[128];
};

// Mode has no flag and is always read; the cipher, the PSK set and Dot1X each count only with
// their own flag.
struct ONVIF_Dot11SecurityConfiguration
{
    uint32_t AlgorithmFlag : 1;
    uint32_t PSKFlag : 1;
    uint32_t Dot1XFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_Dot11SecurityMode Mode;
    ONVIF_Dot11Cipher Algorithm;
    ONVIF_Dot11PSKSet PSK;
    char Dot1X[100];
};

struct ONVIF_Dot11Configuration
{
    char SSID[32];
    ONVIF_Dot11StationMode Mode;
    char Alias[32];
    int32_t Priority;
    ONVIF_Dot11SecurityConfiguration Security;
};

struct ONVIF_NetworkInterfaceExtension
{
    int32_t InterfaceType;
    // Entries 0 to Dot11_count - 1 are in use, so the count must not exceed ONVIF_MAX_DOT11.
    uint32_t Dot11_count;
    ONVIF_Dot11Configuration Dot11[ONVIF_MAX_DOT11];
};

// Presence is checked level by level: Info.MTU means something only when InfoFlag here and MTUFlag
// inside Info are both set.
struct ONVIF_NetworkInterface
{
    ONVIF_NetworkInterface* next;
    uint32_t InfoFlag : 1;
    uint32_t IPv4Flag : 1;
    uint32_t IPv6Flag : 1;
    uint32_t ExtensionFlag : 1;
    uint32_t Reserved : 28;
    char token[ONVIF_TOKEN_LEN];
    int32_t Enabled;
    ONVIF_NetworkInterfaceInfo Info;
    ONVIF_IPv4NetworkInterface IPv4;
    ONVIF_IPv6NetworkInterface IPv6;
    ONVIF_NetworkInterfaceExtension Extension;
};

// One Wi-Fi network of a scan.
struct ONVIF_Network
{
    ONVIF_Network* next;
    uint32_t BSSIDFlag : 1;
    uint32_t SignalStrengthFlag : 1;
    uint32_t Reserved : 30;
    char SSID[32];
    char BSSID[64];
    // The three suite lists are counted separately, each up to ONVIF_MAX_DOT11_SUITES; equal
    // indexes in different lists do not form a pair.
    uint32_t AuthAndMangementSuite_count;
    ONVIF_Dot11AuthAndMangementSuite AuthAndMangementSuite[ONVIF_MAX_DOT11_SUITES];
    uint32_t PairCipher_count;
    ONVIF_Dot11Cipher PairCipher[ONVIF_MAX_DOT11_SUITES];
    uint32_t GroupCipher_count;
    ONVIF_Dot11Cipher GroupCipher[ONVIF_MAX_DOT11_SUITES];
    ONVIF_Dot11SignalStrength SignalStrength;
};

// Zero is a real coordinate: lon 0, lat 0 is a point on the equator, so only the flags can show
// that a value is absent.
struct ONVIF_GeoLocation
{
    uint32_t lonFlag : 1;
    uint32_t latFlag : 1;
    uint32_t elevationFlag : 1;
    uint32_t Reserved : 29;
    double lon;
    double lat;
    float elevation;
};

struct ONVIF_GeoOrientation
{
    uint32_t rollFlag : 1;
    uint32_t pitchFlag : 1;
    uint32_t yawFlag : 1;
    uint32_t Reserved : 29;
    float roll;
    float pitch;
    float yaw;
};

struct ONVIF_LocalLocation
{
    uint32_t xFlag : 1;
    uint32_t yFlag : 1;
    uint32_t zFlag : 1;
    uint32_t Reserved : 29;
    float x;
    float y;
    float z;
};

struct ONVIF_LocalOrientation
{
    uint32_t panFlag : 1;
    uint32_t tiltFlag : 1;
    uint32_t rollFlag : 1;
    uint32_t Reserved : 29;
    float pan;
    float tilt;
    float roll;
};

// Each nested position has a flag here and further flags per axis inside it, so a GeoLocation may
// be present without an elevation.
struct ONVIF_Location
{
    ONVIF_Location* next;
    uint32_t GeoLocationFlag : 1;
    uint32_t GeoOrientationFlag : 1;
    uint32_t LocalLocationFlag : 1;
    uint32_t LocalOrientationFlag : 1;
    uint32_t EntityFlag : 1;
    uint32_t TokenFlag : 1;
    uint32_t FixedFlag : 1;
    uint32_t GeoSourceFlag : 1;
    uint32_t AutoGeoFlag : 1;
    uint32_t Reserved : 23;
    ONVIF_GeoLocation GeoLocation;
    ONVIF_GeoOrientation GeoOrientation;
    ONVIF_LocalLocation LocalLocation;
    ONVIF_LocalOrientation LocalOrientation;
    char Entity[200];
    char Token[ONVIF_TOKEN_LEN];
    // With FixedFlag this has three states: not given, given as false, given as true. AutoGeo
    // works the same way.
    int32_t Fixed;
    char GeoSource[256];
    int32_t AutoGeo;
};

// Not interchangeable with ONVIF_User: the buffers are 64 bytes instead of 100, and there is no
// user level.
struct ONVIF_UserCredential
{
    uint32_t PasswordFlag : 1;
    uint32_t Reserved : 31;
    char UserName[64];
    char Password[64];
};

struct ONVIF_StorageConfigurationData
{
    uint32_t LocalPathFlag : 1;
    uint32_t StorageUriFlag : 1;
    uint32_t UserFlag : 1;
    // Occupies one bit between the flags; removing it would move the flag that follows.
    uint32_t Reserved1 : 1;
    uint32_t CertPathValidationPolicyIDFlag : 1;
    uint32_t Reserved : 27;
    char LocalPath[256];
    char StorageUri[256];
    ONVIF_UserCredential User;
    char type[100];
    char Region[100];
    char CertPathValidationPolicyID[100];
};

// The token stays outside Data, so the settings can be replaced as a whole without touching the
// identity or the list link.
struct ONVIF_StorageConfiguration
{
    ONVIF_StorageConfiguration* next;
    char token[ONVIF_TOKEN_LEN];
    ONVIF_StorageConfigurationData Data;
};

// No flags here: all three settings are taken as present, so fill in each of them.
struct ONVIF_RelayOutputSettings
{
    ONVIF_RelayMode Mode;
    XSDDuration DelayTime;
    ONVIF_RelayIdleState IdleState;
};

struct ONVIF_RelayOutput
{
    ONVIF_RelayOutput* next;
    char token[ONVIF_TOKEN_LEN];
    ONVIF_RelayOutputSettings Properties;
};
