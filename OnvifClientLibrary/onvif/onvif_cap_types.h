/*
 * Records what a device announced, one struct per service, gathered in ONVIF_CAPABILITIES at the
 * end. Each service record packs its yes/no answers into 32-bit words padded by Reserved, holds
 * its limits and texts in place, and closes with the service's Version and XAddr. A reader tests
 * Supported first, then a value's own Flag bit where there is one, and only then uses the value.
 * ONVIF_Version, ONVIF_XADDR, ONVIF_FloatPair and XSDDuration are used by value but not declared
 * here, so they must be complete types before this header is read.
 */
#pragma once
// The capability block: what each service of a device can do and where it listens.
// A plain value (no pointers), copied whole. Every sub-record but the device one has a
// Supported flag: 1 when the device announced the service with a usable address.
// Included by onvif_types.h.
#include <stdint.h>

// Capacities of the fixed arrays below, each array paired with a _count field. Code that fills an
// array must stop at the capacity: with 10 versions the valid indexes are 0 to 9, so of 12 listed
// versions at most 10 can be kept. Changing a capacity changes the size of ONVIF_CAPABILITIES and
// of ONVIF_DEVICE, which embeds it, so everything that uses either must be rebuilt together.
#define ONVIF_MAX_VERSIONS 10
#define ONVIF_MAX_IDENTIFIER_TYPES 10
#define ONVIF_MAX_PROVISIONING_SOURCES 4

// The yes/no answers take exactly two 32-bit words: 7 network, 14 system and 11 security bits fill
// the first, and the second holds 5 more plus 27 reserved. With no Supported bit here, code that
// treats the service records alike must handle this one apart.
struct ONVIF_DevicesCapabilities
{
    // network
    uint32_t IPFilter : 1;
    uint32_t ZeroConfiguration : 1;
    uint32_t IPVersion6 : 1;
    uint32_t DynDNS : 1;
    uint32_t Dot11Configuration : 1;
    uint32_t HostnameFromDHCP : 1;
    uint32_t DHCPv6 : 1;
    // system
    uint32_t DiscoveryResolve : 1;
    uint32_t DiscoveryBye : 1;
    uint32_t RemoteDiscovery : 1;
    uint32_t SystemBackup : 1;
    uint32_t SystemLogging : 1;
    uint32_t FirmwareUpgrade : 1;
    uint32_t HttpFirmwareUpgrade : 1;
    uint32_t HttpSystemBackup : 1;
    uint32_t HttpSystemLogging : 1;
    uint32_t HttpSupportInformation : 1;
    uint32_t StorageConfiguration : 1;
    // The three NotSupported bits are phrased the other way round: 1 denies the feature, so a
    // zeroed record denies none of them, whereas a 0 in a bit such as IPFilter means the feature
    // was not announced.
    uint32_t DiscoveryNotSupported : 1;
    uint32_t NetworkConfigNotSupported : 1;
    uint32_t UserConfigNotSupported : 1;
    // security
    uint32_t TLS1_0 : 1;
    uint32_t TLS1_1 : 1;
    uint32_t TLS1_2 : 1;
    uint32_t OnboardKeyGeneration : 1;
    uint32_t AccessPolicyConfig : 1;
    uint32_t DefaultAccessPolicy : 1;
    uint32_t Dot1X : 1;
    uint32_t RemoteUserHandling : 1;
    uint32_t X_509Token : 1;
    uint32_t SAMLToken : 1;
    uint32_t KerberosToken : 1;
    // second word
    uint32_t UsernameToken : 1;
    uint32_t HttpDigest : 1;
    uint32_t RELToken : 1;
    uint32_t JsonWebToken : 1;
    uint32_t Auxiliary : 1;
    // A new bit is taken out of Reserved so that the word stays at 32 bits: one more named bit
    // above makes this 26.
    uint32_t Reserved : 27;

    // These counts and limits have no Flag bit beside them, so the record cannot say whether the
    // device gave a value or left it out.
    int32_t InputConnectors;
    int32_t RelayOutputs;
    int32_t Dot1XConfigurations;
    int32_t NTP;
    int32_t SupportedEAPMethods;
    int32_t MaxUsers;
    int32_t MaxUserNameLength;
    int32_t MaxPasswordLength;
    char SecurityPolicies[100];
    char HashingAlgorithms[32];
    int32_t MaxStorageConfigurations;
    int32_t GeoLocationEntries;
    char AutoGeo[256];
    char StorageTypesSupported[256];
    char Addons[256];
    char HardwareType[64];
    char AuxiliaryCommands[256];        // commands separated by single blanks
    uint32_t SupportedVersions_count;   // 0..ONVIF_MAX_VERSIONS
    ONVIF_Version SupportedVersions[ONVIF_MAX_VERSIONS];
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_EventCapabilities
{
    uint32_t WSSubscriptionPolicySupport : 1;
    uint32_t WSPullPointSupport : 1;
    uint32_t WSPausableSubscriptionManagerInterfaceSupport : 1;
    uint32_t PersistentNotificationStorage : 1;
    uint32_t Supported : 1;
    uint32_t MaxPullPointsFlag : 1;     // the optional count was given: without it, unknown
    uint32_t Reserved : 26;
    int32_t MaxNotificationProducers;
    // Meaningful only with MaxPullPointsFlag: 0 with the bit set is a stated limit of 0, while 0
    // without it says nothing about the device.
    int32_t MaxPullPoints;
    char EventBrokerProtocols[100];
    int32_t MaxEventBrokers;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_MediaCapabilities
{
    uint32_t SnapshotUri : 1;
    uint32_t Rotation : 1;
    uint32_t VideoSourceMode : 1;
    uint32_t OSD : 1;
    uint32_t TemporaryOSDText : 1;
    uint32_t EXICompression : 1;
    uint32_t RTPMulticast : 1;
    uint32_t RTP_TCP : 1;
    uint32_t RTP_RTSP_TCP : 1;
    uint32_t NonAggregateControl : 1;
    uint32_t NoRTSPStreaming : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 20;
    int32_t MaximumNumberOfProfiles;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

// Kept beside ONVIF_MediaCapabilities, not in place of it: each has its own Supported, Version and
// XAddr, so test the record of the service that is about to be called. Bits of the same name, such
// as SnapshotUri, are independent in the two.
struct ONVIF_MediaCapabilities2
{
    uint32_t SnapshotUri : 1;
    uint32_t Rotation : 1;
    uint32_t VideoSourceMode : 1;
    uint32_t OSD : 1;
    uint32_t TemporaryOSDText : 1;
    uint32_t Mask : 1;
    uint32_t SourceMask : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 24;
    // The nested groups have no Supported bit of their own; the outer one covers them. Each group
    // pads its own word, so a bit added to one leaves the outer Reserved width alone.
    struct
    {
        uint32_t MaximumNumberOfProfilesFlag : 1;
        uint32_t ConfigurationsSupportedFlag : 1;
        uint32_t Reserved : 30;
        int32_t MaximumNumberOfProfiles;
        // Read only with ConfigurationsSupportedFlag, which tells an empty text that was given
        // from one that was left out. The array has room for 255 bytes of text and the NUL.
        char ConfigurationsSupported[256];
    } ProfileCapabilities;
    struct
    {
        uint32_t RTSPStreaming : 1;
        uint32_t RTPMulticast : 1;
        uint32_t RTP_RTSP_TCP : 1;
        uint32_t NonAggregateControl : 1;
        uint32_t AutoStartMulticast : 1;
        uint32_t SecureRTSPStreaming : 1;
        uint32_t Reserved : 26;
        char RTSPWebSocketUri[256];
    } StreamingCapabilities;
    struct
    {
        uint32_t MediaSigningSupported : 1;
        uint32_t Reserved : 31;
    } MediaSigningCapabilities;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_ImagingCapabilities
{
    uint32_t ImageStabilization : 1;
    uint32_t Presets : 1;
    uint32_t AdaptablePreset : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 28;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_PTZCapabilities
{
    uint32_t EFlip : 1;
    uint32_t Reverse : 1;
    uint32_t GetCompatibleConfigurations : 1;
    uint32_t MoveStatus : 1;
    uint32_t StatusPosition : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 26;
    char MoveAndTrack[64];
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_AnalyticsCapabilities
{
    uint32_t RuleSupport : 1;
    uint32_t AnalyticsModuleSupport : 1;
    uint32_t CellBasedSceneDescriptionSupported : 1;
    uint32_t RuleOptionsSupported : 1;
    uint32_t AnalyticsModuleOptionsSupported : 1;
    // A feature bit like its neighbours, easily mistaken for Supported below, which is the one
    // that tells whether the service can be used at all.
    uint32_t SupportedMetadata : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 25;
    char ImageSendingType[100];
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_RecordingCapabilities
{
    uint32_t ReceiverSource : 1;
    uint32_t MediaProfileSource : 1;
    uint32_t DynamicRecordings : 1;
    uint32_t DynamicTracks : 1;
    uint32_t Options : 1;
    uint32_t MetadataRecording : 1;
    uint32_t EventRecording : 1;
    // One bit for each of seven encodings: a list naming H264 and AAC sets those two and leaves
    // the other five 0. An encoding outside the seven has no place in this record.
    uint32_t JPEG : 1;                  // encodings, from the "Encoding" list
    uint32_t MPEG4 : 1;
    uint32_t H264 : 1;
    uint32_t H265 : 1;
    uint32_t G711 : 1;
    uint32_t G726 : 1;
    uint32_t AAC : 1;
    // This bit and the next two guard SupportedTargetFormats, EncryptionEntryLimit and
    // SupportedEncryptionModes. The other limits, such as MaxRate and MaxRecordings, have no such
    // guard.
    uint32_t SupportedTargetFormatsFlag : 1;
    uint32_t EncryptionEntryLimitFlag : 1;
    uint32_t SupportedEncryptionModesFlag : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 14;
    int32_t MaxStringLength;
    float MaxRate;
    float MaxTotalRate;
    int32_t MaxRecordings;
    int32_t MaxRecordingJobs;
    char SupportedExportFileFormats[100];
    int32_t BeforeEventLimit;
    int32_t AfterEventLimit;
    char SupportedTargetFormats[32];
    int32_t EncryptionEntryLimit;
    char SupportedEncryptionModes[32];
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_SearchCapabilities
{
    uint32_t MetadataSearch : 1;
    uint32_t GeneralStartEvents : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 29;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_ReplayCapabilities
{
    uint32_t ReversePlayback : 1;
    uint32_t RTP_RTSP_TCP : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 29;
    ONVIF_FloatPair SessionTimeoutRange;    // minimum, maximum
    char RTSPWebSocketUri[256];
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_AccessControlCapabilities
{
    // Supported comes first in this record and in the door control one, but after the feature bits
    // in the others, so reach it by name and never by its position in the word.
    uint32_t Supported : 1;
    uint32_t ClientSuppliedTokenSupported : 1;
    uint32_t AccessPointManagementSupported : 1;
    uint32_t AreaManagementSupported : 1;
    uint32_t Reserved : 28;
    int32_t MaxLimit;
    int32_t MaxAccessPoints;
    int32_t MaxAreas;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_DoorControlCapabilities
{
    uint32_t Supported : 1;
    uint32_t ClientSuppliedTokenSupported : 1;
    uint32_t DoorManagementSupported : 1;
    uint32_t Reserved : 29;
    int32_t MaxLimit;
    int32_t MaxDoors;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_DeviceIOCapabilities
{
    // The first eight bits each guard the value of the same name below. Without its bit a count is
    // unknown, which is not the same as the device having none.
    uint32_t VideoSourcesFlag : 1;
    uint32_t VideoOutputsFlag : 1;
    uint32_t AudioSourcesFlag : 1;
    uint32_t AudioOutputsFlag : 1;
    uint32_t RelayOutputsFlag : 1;
    uint32_t SerialPortsFlag : 1;
    uint32_t DigitalInputsFlag : 1;
    uint32_t DigitalInputOptionsFlag : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 23;
    int32_t VideoSources;
    int32_t VideoOutputs;
    int32_t AudioSources;
    int32_t AudioOutputs;
    // Stored apart from the RelayOutputs of ONVIF_DevicesCapabilities. Nothing here keeps the two
    // equal, and only this one has a Flag bit.
    int32_t RelayOutputs;
    int32_t SerialPorts;
    int32_t DigitalInputs;
    uint32_t DigitalInputOptions;       // 0 or 1
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_ThermalCapabilities
{
    uint32_t Radiometry : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 30;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_CredentialCapabilities
{
    uint32_t ExtensionFlag : 1;
    uint32_t CredentialValiditySupported : 1;
    uint32_t CredentialAccessProfileValiditySupported : 1;
    uint32_t ValiditySupportsTimeValue : 1;
    uint32_t ResetAntipassbackSupported : 1;
    uint32_t ClientSuppliedTokenSupported : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 25;
    uint32_t SupportedIdentifierType_count;     // 0..ONVIF_MAX_IDENTIFIER_TYPES
    char SupportedIdentifierType[ONVIF_MAX_IDENTIFIER_TYPES][32];
    int32_t MaxLimit;
    int32_t MaxCredentials;
    int32_t MaxAccessProfilesPerCredential;
    // Kept as text, unlike the DefaultTimeout of provisioning, which has its own duration type.
    // There is room for 19 bytes and the NUL: a duration such as P1Y2M3DT4H5M6S takes 14.
    char DefaultCredentialSuspensionDuration[20];
    int32_t MaxWhitelistedItems;
    int32_t MaxBlacklistedItems;
    // Shares its capacity with SupportedIdentifierType, so raising ONVIF_MAX_IDENTIFIER_TYPES
    // enlarges both arrays. At 10 entries of 32 bytes each array takes 320 bytes, and one entry
    // holds up to 31 bytes of text and the NUL.
    uint32_t SupportedExemptionType_count;      // 0..ONVIF_MAX_IDENTIFIER_TYPES
    char SupportedExemptionType[ONVIF_MAX_IDENTIFIER_TYPES][32];
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_AccessRulesCapabilities
{
    uint32_t MultipleSchedulesPerAccessPointSupported : 1;
    uint32_t ClientSuppliedTokenSupported : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 29;
    int32_t MaxLimit;
    int32_t MaxAccessProfiles;
    int32_t MaxAccessPoliciesPerAccessProfile;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_ScheduleCapabilities
{
    uint32_t ExtendedRecurrenceSupported : 1;
    uint32_t SpecialDaysSupported : 1;
    uint32_t StateReportingSupported : 1;
    uint32_t ClientSuppliedTokenSupported : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 27;
    int32_t MaxLimit;
    int32_t MaxSchedules;
    int32_t MaxTimePeriodsPerDay;
    int32_t MaxSpecialDayGroups;
    int32_t MaxDaysInSpecialDayGroup;
    int32_t MaxSpecialDaysSchedules;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

struct ONVIF_ReceiverCapabilities
{
    uint32_t RTP_Multicast : 1;
    uint32_t RTP_TCP : 1;
    uint32_t RTP_RTSP_TCP : 1;
    uint32_t Supported : 1;
    uint32_t Reserved : 28;
    int32_t SupportedReceivers;
    int32_t MaximumRTSPURILength;
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

// Limits of one video source, not of a service, hence no Supported, Version or XAddr. Find the
// entry by VideoSourceToken; its index in the Source array carries no meaning here.
struct ONVIF_ProvisioningSource
{
    uint32_t MaximumPanMovesFlag : 1;
    uint32_t MaximumTiltMovesFlag : 1;
    uint32_t MaximumZoomMovesFlag : 1;
    uint32_t MaximumRollMovesFlag : 1;
    uint32_t AutoLevelFlag : 1;
    uint32_t MaximumFocusMovesFlag : 1;
    uint32_t AutoFocusFlag : 1;
    uint32_t Reserved : 25;
    char VideoSourceToken[100];
    int32_t MaximumPanMoves;
    int32_t MaximumTiltMoves;
    int32_t MaximumZoomMoves;
    int32_t MaximumRollMoves;
    // Has three states together with AutoLevelFlag: bit clear is not stated, bit set with 0 is a
    // stated no, bit set with 1 is a stated yes. AutoFocus works the same way with AutoFocusFlag.
    uint32_t AutoLevel;                 // 0 or 1
    int32_t MaximumFocusMoves;
    uint32_t AutoFocus;                 // 0 or 1
};

struct ONVIF_ProvisioningCapabilities
{
    uint32_t Supported : 1;
    uint32_t Reserved : 31;
    XSDDuration DefaultTimeout;
    uint32_t Source_count;              // 0..ONVIF_MAX_PROVISIONING_SOURCES
    ONVIF_ProvisioningSource Source[ONVIF_MAX_PROVISIONING_SOURCES];
    ONVIF_Version Version;
    ONVIF_XADDR XAddr;
};

// Held by value in ONVIF_DEVICE as caps. Since nothing in it is allocated, onvif_free_device has
// nothing to release here and leaves it as it is. A pointer added to any record would break plain
// assignment, because two copies would then share what it points to.
struct ONVIF_CAPABILITIES
{
    ONVIF_DevicesCapabilities device;
    ONVIF_EventCapabilities events;
    ONVIF_MediaCapabilities media;
    ONVIF_MediaCapabilities2 media2;
    ONVIF_ImagingCapabilities image;
    ONVIF_PTZCapabilities ptz;
    ONVIF_AnalyticsCapabilities analytics;
    ONVIF_RecordingCapabilities recording;
    ONVIF_SearchCapabilities search;
    ONVIF_ReplayCapabilities replay;
    ONVIF_AccessControlCapabilities accesscontrol;
    ONVIF_DoorControlCapabilities doorcontrol;
    ONVIF_DeviceIOCapabilities deviceIO;
    ONVIF_ThermalCapabilities thermal;
    ONVIF_CredentialCapabilities credential;
    ONVIF_AccessRulesCapabilities accessrules;
    ONVIF_ScheduleCapabilities schedule;
    ONVIF_ReceiverCapabilities receiver;
    ONVIF_ProvisioningCapabilities provisioning;
};
