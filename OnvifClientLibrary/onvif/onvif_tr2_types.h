/*
 * Describes media2 calls as plain structs, many of which share a shape through empty derivation:
 * the configuration filters come from one base, and a number of answers reuse the media (ver10)
 * records. http_onvif_trans carries request and answer as void*, so the caller must pair each
 * operation number with its own record. Bounded lists are inline arrays with a count beside them,
 * while lists of profiles, configurations and masks come back through a pointer, so copying such
 * an answer copies only the pointer.
 */
#pragma once
// Request and response records of the media2 (ver20) operations that carry structured data:
// the requests the media2 body writers read and the answers the media2 parsers fill.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_trt_types.h"

#define TR2_MAX_PROFILE_TYPES 10        // "Type" entries of one GetProfiles request
#define TR2_PROFILE_TYPE_LEN 32
#define TR2_MAX_CONFIGURATION_REFS 10   // configurations named by one profile request
#define TR2_CONFIGURATION_TYPE_LEN 32
#define TR2_STREAM_URI_LEN 256
#define TR2_SNAPSHOT_URI_LEN 512
#define TR2_MAX_MASK_TYPES 10
#define TR2_MASK_TYPE_LEN 64
#define TR2_MAX_CODECS 10
#define TR2_CODEC_LEN 32

// ---- requests ----

// The filter of every Get<X>Configurations and Get<X>ConfigurationOptions request.
struct tr2_GetConfiguration_REQ
{
    // With both flags clear the request asks for all the device has; ConfigurationToken narrows it
    // to one configuration, ProfileToken to those that fit the profile.
    uint32_t ConfigurationTokenFlag : 1;
    uint32_t ProfileTokenFlag : 1;
    uint32_t Reserved : 30;
    char ConfigurationToken[ONVIF_TOKEN_LEN];
    char ProfileToken[ONVIF_TOKEN_LEN];
};
// The derived types add nothing, so code that reads the base can read any of them. Keep them
// empty: a reader that knows only the base would miss a member added to one.
struct tr2_GetVideoEncoderConfigurations_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetVideoEncoderConfigurationOptions_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetVideoSourceConfigurations_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetVideoSourceConfigurationOptions_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetMetadataConfigurations_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetMetadataConfigurationOptions_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioEncoderConfigurations_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioSourceConfigurations_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioSourceConfigurationOptions_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioEncoderConfigurationOptions_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioOutputConfigurations_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioOutputConfigurationOptions_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioDecoderConfigurations_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAudioDecoderConfigurationOptions_REQ : tr2_GetConfiguration_REQ {};
struct tr2_GetAnalyticsConfigurations_REQ : tr2_GetConfiguration_REQ {};

struct tr2_GetProfiles_REQ
{
    uint32_t TokenFlag : 1;
    uint32_t Reserved : 31;
    char Token[ONVIF_TOKEN_LEN];
    // Signed, so keep it from going negative as well as above 10. With a count of 2, entries 0 and
    // 1 are the request's and the rest are ignored space. With no types named, an ONVIF device
    // returns the profiles without their configurations.
    int32_t Type_count;                 // 0..TR2_MAX_PROFILE_TYPES
    char Type[TR2_MAX_PROFILE_TYPES][TR2_PROFILE_TYPE_LEN];  // "All", "VideoSource", ...
};

struct tr2_ConfigurationRef
{
    // Type gives the kind of configuration and has no flag, so it must be filled; with TokenFlag
    // clear no particular configuration of that kind is named.
    uint32_t TokenFlag : 1;
    uint32_t Reserved : 31;
    char Type[TR2_CONFIGURATION_TYPE_LEN];
    char Token[ONVIF_TOKEN_LEN];
};

struct tr2_CreateProfile_REQ
{
    char Name[ONVIF_NAME_LEN];
    int32_t Configuration_count;        // 0..TR2_MAX_CONFIGURATION_REFS
    tr2_ConfigurationRef Configuration[TR2_MAX_CONFIGURATION_REFS];
};

struct tr2_AddConfiguration_REQ
{
    // Set, the profile is also renamed; clear, the profile keeps its name and only its
    // configurations change.
    uint32_t NameFlag : 1;
    uint32_t Reserved : 31;
    char ProfileToken[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    int32_t Configuration_count;
    tr2_ConfigurationRef Configuration[TR2_MAX_CONFIGURATION_REFS];
};

struct tr2_RemoveConfiguration_REQ
{
    char ProfileToken[ONVIF_TOKEN_LEN];
    int32_t Configuration_count;
    tr2_ConfigurationRef Configuration[TR2_MAX_CONFIGURATION_REFS];
};

// The configuration records are list elements; their next pointer is not read.
struct tr2_SetVideoEncoderConfiguration_REQ
{
    ONVIF_VideoEncoder2Configuration Configuration;
};

struct tr2_SetAudioEncoderConfiguration_REQ
{
    ONVIF_AudioEncoder2Configuration Configuration;
};

struct tr2_SetVideoSourceConfiguration_REQ
{
    ONVIF_VideoSourceConfiguration Configuration;
};

struct tr2_SetMetadataConfiguration_REQ
{
    ONVIF_MetadataConfiguration Configuration;
};

struct tr2_SetAudioOutputConfiguration_REQ
{
    ONVIF_AudioOutputConfigurationData Configuration;
};

struct tr2_SetAudioSourceConfiguration_REQ
{
    // No flags here, so nothing marks a member as left out: fill them all. token names the
    // configuration to change, SourceToken the audio input it takes its sound from.
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    char SourceToken[ONVIF_TOKEN_LEN];
};

struct tr2_SetAudioDecoderConfiguration_REQ
{
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
};

struct tr2_CreateOSD_REQ
{
    // The device chooses the token of a new OSD and returns it in tr2_CreateOSD_RES; keep that one
    // for later calls.
    ONVIF_OSDConfiguration OSD;
};

struct tr2_SetOSD_REQ
{
    ONVIF_OSDConfiguration OSD;
};

struct tr2_GetOSDs_REQ
{
    uint32_t OSDTokenFlag : 1;
    uint32_t ConfigurationTokenFlag : 1;
    uint32_t Reserved : 30;
    char OSDToken[ONVIF_TOKEN_LEN];
    char ConfigurationToken[ONVIF_TOKEN_LEN];
};

struct tr2_GetMasks_REQ
{
    uint32_t TokenFlag : 1;
    uint32_t ConfigurationTokenFlag : 1;
    uint32_t Reserved : 30;
    char Token[ONVIF_TOKEN_LEN];
    char ConfigurationToken[ONVIF_TOKEN_LEN];
};

struct tr2_SetMask_REQ
{
    ONVIF_Mask Mask;
};

struct tr2_CreateMask_REQ
{
    ONVIF_Mask Mask;
};

// ---- answers ----

struct ONVIF_MaskOptions
{
    int32_t MaxMasks;
    int32_t MaxPoints;
    // Unsigned, unlike the counts in the requests: comparing it with a signed -1 would turn that
    // into 4294967295.
    uint32_t Types_count;               // 0..TR2_MAX_MASK_TYPES
    char Types[TR2_MAX_MASK_TYPES][TR2_MASK_TYPE_LEN];
    int32_t RectangleOnly;
    int32_t SingleColorOnly;
};

struct ONVIF_EncoderInstance
{
    char Encoding[TR2_CODEC_LEN];
    int32_t Number;
};

struct ONVIF_EncoderInstanceInfo
{
    uint32_t Codec_count;               // 0..TR2_MAX_CODECS
    ONVIF_EncoderInstance Codec[TR2_MAX_CODECS];
    // A limit of its own, not the sum of the codecs: with 4 of one codec, 2 of another and a Total
    // of 4, at most 4 encoders run together, not 6.
    int32_t Total;
};

struct tr2_GetServiceCapabilities_RES
{
    ONVIF_MediaCapabilities2 Capabilities;
};

struct tr2_GetProfiles_RES
{
    ONVIF_MediaProfile* Profiles;
};

struct tr2_CreateProfile_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

struct tr2_GetStreamUri_RES
{
    char Uri[TR2_STREAM_URI_LEN];
};

struct tr2_GetSnapshotUri_RES
{
    char Uri[TR2_SNAPSHOT_URI_LEN];
};

struct tr2_GetVideoSourceConfigurations_RES
{
    ONVIF_VideoSourceConfiguration* Configurations;
};

struct tr2_GetAudioSourceConfigurations_RES
{
    ONVIF_AudioSourceConfiguration* Configurations;
};

struct tr2_GetVideoEncoderConfigurations_RES
{
    ONVIF_VideoEncoder2Configuration* Configurations;
};

struct tr2_GetAudioEncoderConfigurations_RES
{
    ONVIF_AudioEncoder2Configuration* Configurations;
};

struct tr2_GetVideoEncoderConfigurationOptions_RES
{
    // A list because media2 gives one entry per encoding: a device offering H264 and H265 returns
    // two.
    ONVIF_VideoEncoderConfigurationOptions* Options;
};

struct tr2_GetAudioEncoderConfigurationOptions_RES
{
    ONVIF_AudioEncoder2ConfigurationOptions* Options;
};
struct tr2_GetAudioDecoderConfigurationOptions_RES : tr2_GetAudioEncoderConfigurationOptions_RES {};

// Media2 answers these with the media (ver10) shapes.
struct tr2_GetMetadataConfigurations_RES : trt_GetMetadataConfigurations_RES {};
// Media2 says Analytics where ver10 says VideoAnalytics; the record is the same.
struct tr2_GetAnalyticsConfigurations_RES : trt_GetVideoAnalyticsConfigurations_RES {};

struct tr2_GetMasks_RES
{
    ONVIF_Mask* Masks;
};

struct tr2_CreateMask_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

struct tr2_GetMaskOptions_RES
{
    ONVIF_MaskOptions Options;
};

struct tr2_CreateOSD_RES
{
    char OSDToken[ONVIF_TOKEN_LEN];
};

struct tr2_GetVideoSourceModes_RES
{
    ONVIF_VideoSourceMode* VideoSourceModes;
};

struct tr2_SetVideoSourceMode_RES
{
    // Non-zero means the device restarts to apply the mode, so expect calls to it to fail until it
    // is back.
    int32_t Reboot;
};

struct tr2_GetVideoEncoderInstances_RES
{
    ONVIF_EncoderInstanceInfo Info;
};

// Media2 answers these with the media (ver10) shapes too.
struct tr2_GetVideoSourceConfigurationOptions_RES : trt_GetVideoSourceConfigurationOptions_RES {};
// A change to a ver10 record changes the media2 answer derived from it too, so check the users of
// both before touching one.
struct tr2_GetMetadataConfigurationOptions_RES : trt_GetMetadataConfigurationOptions_RES {};
struct tr2_GetAudioOutputConfigurations_RES : trt_GetAudioOutputConfigurations_RES {};
struct tr2_GetAudioOutputConfigurationOptions_RES : trt_GetAudioOutputConfigurationOptions_RES {};
struct tr2_GetAudioDecoderConfigurations_RES : trt_GetAudioDecoderConfigurations_RES {};
struct tr2_GetOSDs_RES : trt_GetOSDs_RES {};
struct tr2_GetOSDOptions_RES : trt_GetOSDOptions_RES {};
