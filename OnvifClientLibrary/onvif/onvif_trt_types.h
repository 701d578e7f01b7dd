/*
 * Passes media operation data between caller, body writers and parsers as plain structs. None of
 * the structs declares a constructor or destructor, so nothing is initialised or freed on its own.
 * Optional elements are tracked by one-bit flags in a 32-bit word at the head of a record.
 * Operations of equal shape derive from a common struct with an empty body, which keeps their type
 * names apart while code written for the base can serve them all. An answer holds a list head, a
 * fixed array or the element itself, and that decides what has to be freed.
 */
#pragma once
// Request and response records of the media (ver10) operations that carry structured data:
// the requests the media body writers read and the answers the media parsers fill.
#include <stdint.h>
#include "onvif_types.h"

// ---- requests ----

struct trt_CreateProfile_REQ
{
    // Set this together with Token. Without a token the device chooses one, which comes back
    // inside trt_CreateProfile_RES.Profile.
    uint32_t TokenFlag : 1;
    uint32_t Reserved : 31;
    char Name[ONVIF_NAME_LEN];
    char Token[ONVIF_TOKEN_LEN];
};

struct trt_GetStreamUri_REQ
{
    char ProfileToken[ONVIF_TOKEN_LEN];
    ONVIF_StreamType Stream;
    ONVIF_TransportProtocol Protocol;
};

// Options of the video and audio sources and encoders: profile first in the flag word.
struct trt_ConfigurationOptions_REQ
{
    uint32_t ProfileTokenFlag : 1;
    uint32_t ConfigurationTokenFlag : 1;
    uint32_t Reserved : 30;
    char ProfileToken[ONVIF_TOKEN_LEN];
    char ConfigurationToken[ONVIF_TOKEN_LEN];
};
// The empty bodies keep one layout for all four requests: a field added to the base reaches each
// of them, while a field added to one is invisible to code that takes the base.
struct trt_GetVideoSourceConfigurationOptions_REQ : trt_ConfigurationOptions_REQ {};
struct trt_GetVideoEncoderConfigurationOptions_REQ : trt_ConfigurationOptions_REQ {};
struct trt_GetAudioSourceConfigurationOptions_REQ : trt_ConfigurationOptions_REQ {};
struct trt_GetAudioEncoderConfigurationOptions_REQ : trt_ConfigurationOptions_REQ {};

// Options of the audio outputs, decoders and metadata: configuration first in the flag word.
struct trt_ConfigurationOptions2_REQ
{
    // Bit order and token order are the reverse of trt_ConfigurationOptions_REQ, though both
    // records have the same size. The first flag here announces ConfigurationToken and there
    // ProfileToken, so casting one record to the other would swap the two tokens without an error.
    uint32_t ConfigurationTokenFlag : 1;
    uint32_t ProfileTokenFlag : 1;
    uint32_t Reserved : 30;
    char ConfigurationToken[ONVIF_TOKEN_LEN];
    char ProfileToken[ONVIF_TOKEN_LEN];
};
struct trt_GetAudioOutputConfigurationOptions_REQ : trt_ConfigurationOptions2_REQ {};
struct trt_GetAudioDecoderConfigurationOptions_REQ : trt_ConfigurationOptions2_REQ {};
struct trt_GetMetadataConfigurationOptions_REQ : trt_ConfigurationOptions2_REQ {};

// The configuration records are list elements; their next pointer is not read.
struct trt_SetVideoSourceConfiguration_REQ
{
    ONVIF_VideoSourceConfiguration Configuration;
    // A full word holding a value, not a presence bit; set it explicitly, because an uncleared
    // record holds an arbitrary number here.
    uint32_t ForcePersistence;
};

struct trt_SetVideoEncoderConfiguration_REQ
{
    ONVIF_VideoEncoderConfiguration Configuration;
    uint32_t ForcePersistence;
};

struct trt_SetAudioSourceConfiguration_REQ
{
    // The configuration is spelled out field by field, so changing one read through
    // trt_GetAudioSourceConfiguration_RES means copying field by field, not assigning the whole
    // record as the video requests allow.
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    // Names the configuration to change; SourceToken names the audio source it is to use.
    char token[ONVIF_TOKEN_LEN];
    char SourceToken[ONVIF_TOKEN_LEN];
    uint32_t ForcePersistence;
};

struct trt_SetAudioEncoderConfiguration_REQ
{
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    ONVIF_AudioEncoding Encoding;       // -1: EncodingText is sent
    // Carries an encoding the enumeration lacks, at most 31 characters and the NUL. When switching
    // to a listed encoding, replace the -1 in Encoding too, or this text is still sent.
    char EncodingText[32];
    int32_t Bitrate;
    int32_t SampleRate;
    ONVIF_MulticastConfiguration Multicast;
    XSDDuration SessionTimeout;         // s
    uint32_t ForcePersistence;
};

struct trt_SetAudioOutputConfiguration_REQ
{
    // Same type as in trt_GetAudioOutputConfiguration_RES, so a fetched configuration can be
    // assigned, edited and sent back. The list answer uses a different element type.
    ONVIF_AudioOutputConfigurationData Configuration;
    uint32_t ForcePersistence;
};

struct trt_SetAudioDecoderConfiguration_REQ
{
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    uint32_t ForcePersistence;
};

struct trt_GetOSDs_REQ
{
    // With the flag clear the request is not limited to one video source configuration and asks
    // for all OSDs.
    uint32_t ConfigurationTokenFlag : 1;
    uint32_t Reserved : 31;
    char ConfigurationToken[ONVIF_TOKEN_LEN];
};

struct trt_SetOSD_REQ
{
    ONVIF_OSDConfiguration OSD;
};

struct trt_CreateOSD_REQ
{
    ONVIF_OSDConfiguration OSD;
};

struct trt_SetVideoAnalyticsConfiguration_REQ
{
    // Assigning a fetched configuration here copies its list pointers, not the lists. Both records
    // then refer to the same modules and rules, which must be freed once only.
    ONVIF_VideoAnalyticsConfiguration Configuration;
    uint32_t ForcePersistence;
};

struct trt_SetMetadataConfiguration_REQ
{
    ONVIF_MetadataConfiguration Configuration;
    uint32_t ForcePersistence;
};

// ---- responses ----
// A list answer is a list head the caller frees with the element type's onvif_free_*; a
// single configuration owns the lists it holds (analytics modules and rules) the same way.

struct trt_GetServiceCapabilities_RES
{
    ONVIF_MediaCapabilities Capabilities;
};

struct trt_GetVideoSources_RES
{
    ONVIF_VideoSource* VideoSources;
};

struct trt_GetAudioSources_RES
{
    ONVIF_AudioSource* AudioSources;
};

struct trt_CreateProfile_RES
{
    // Embedded by value: only the lists inside the profile need freeing, whereas in
    // trt_GetProfiles_RES the elements themselves must be freed too.
    ONVIF_Profile Profile;
};

struct trt_GetProfile_RES
{
    ONVIF_Profile Profile;
};

struct trt_GetProfiles_RES
{
    ONVIF_Profile* Profiles;
};

struct trt_GetVideoSourceConfigurations_RES
{
    ONVIF_VideoSourceConfiguration* Configurations;
};

struct trt_GetVideoEncoderConfigurations_RES
{
    ONVIF_VideoEncoderConfiguration* Configurations;
};
struct trt_GetCompatibleVideoEncoderConfigurations_RES : trt_GetVideoEncoderConfigurations_RES {};

struct trt_GetAudioSourceConfigurations_RES
{
    ONVIF_AudioSourceConfiguration* Configurations;
};

struct trt_GetAudioEncoderConfigurations_RES
{
    ONVIF_AudioEncoderConfiguration* Configurations;
};
struct trt_GetCompatibleAudioEncoderConfigurations_RES : trt_GetAudioEncoderConfigurations_RES {};

struct trt_GetVideoSourceConfiguration_RES
{
    ONVIF_VideoSourceConfiguration Configuration;
};

struct trt_GetVideoEncoderConfiguration_RES
{
    ONVIF_VideoEncoderConfiguration Configuration;
};

struct trt_GetAudioSourceConfiguration_RES
{
    ONVIF_AudioSourceConfiguration Configuration;
};

struct trt_GetAudioEncoderConfiguration_RES
{
    ONVIF_AudioEncoderConfiguration Configuration;
};

struct trt_GetStreamUri_RES
{
    char Uri[ONVIF_STREAM_URI_LEN];
    int32_t Timeout;                    // s
    // Non-zero means the URI serves a single connection, so ask for a new one before reconnecting;
    // the next field says the same about a device reboot.
    int32_t InvalidAfterConnect;
    int32_t InvalidAfterReboot;
};
struct trt_GetSnapshotUri_RES : trt_GetStreamUri_RES {};

struct trt_GetVideoAnalyticsConfigurations_RES
{
    ONVIF_VideoAnalyticsConfiguration* Configurations;
};
struct trt_GetCompatibleVideoAnalyticsConfigurations_RES : trt_GetVideoAnalyticsConfigurations_RES {};

struct trt_GetVideoAnalyticsConfiguration_RES
{
    ONVIF_VideoAnalyticsConfiguration Configuration;
};

struct trt_GetMetadataConfigurations_RES
{
    ONVIF_MetadataConfiguration* Configurations;
};
struct trt_GetCompatibleMetadataConfigurations_RES : trt_GetMetadataConfigurations_RES {};

struct trt_GetMetadataConfiguration_RES
{
    ONVIF_MetadataConfiguration Configuration;
};

// ---- options, OSD and audio output answers ----

struct trt_GetVideoSourceModes_RES
{
    ONVIF_VideoSourceMode* VideoSourceModes;
};

struct trt_SetVideoSourceMode_RES
{
    // Non-zero means the device restarts to apply the mode, so expect its connections to drop.
    int32_t Reboot;
};

struct trt_GetVideoSourceConfigurationOptions_RES
{
    ONVIF_VideoSourceConfigurationOptions Options;
};

struct trt_GetVideoEncoderConfigurationOptions_RES
{
    uint32_t JPEGFlag : 1;
    uint32_t MPEG4Flag : 1;
    uint32_t H264Flag : 1;
    uint32_t ExtensionFlag : 1;
    uint32_t Reserved : 28;
    // Has no flag because it is common to the codecs; check the matching flag before using any of
    // the codec blocks below.
    ONVIF_IntRange QualityRange;
    ONVIF_JpegOptions JPEG;
    ONVIF_Mpeg4Options MPEG4;
    ONVIF_H264Options H264;
    ONVIF_VideoEncoderOptionsExtension Extension;
};

struct trt_GetAudioEncoderConfigurationOptions_RES
{
    // Number of filled entries, from 0 to ONVIF_MAX_AUDIO_ENCODER_OPTIONS. Loop to this count, not
    // to the array size; the array itself is part of the record and is not freed.
    uint32_t count;
    ONVIF_AudioEncoderConfigurationOption Options[ONVIF_MAX_AUDIO_ENCODER_OPTIONS];
};

struct trt_GetGuaranteedNumberOfVideoEncoderInstances_RES
{
    // The order is JPEG, H264, MPEG4, while trt_GetVideoEncoderConfigurationOptions_RES has MPEG4
    // second. Test the flags by name: the same raw word means different codecs in the two records.
    uint32_t JPEGFlag : 1;
    uint32_t H264Flag : 1;
    uint32_t MPEG4Flag : 1;
    uint32_t Reserved : 29;
    // Limit over all codecs together: with TotalNumber 4, JPEG 2 and H264 4, two JPEG streams
    // leave room for two H264 streams, not four.
    int32_t TotalNumber;
    int32_t JPEG;
    int32_t H264;
    int32_t MPEG4;
};

struct trt_GetAudioOutputs_RES
{
    ONVIF_AudioOutput* AudioOutputs;
};

struct trt_GetAudioOutputConfigurations_RES
{
    ONVIF_AudioOutputConfiguration* Configurations;
};

struct trt_GetAudioOutputConfiguration_RES
{
    ONVIF_AudioOutputConfigurationData Configuration;
};

struct trt_GetAudioOutputConfigurationOptions_RES
{
    ONVIF_AudioOutputConfigurationOptions Options;
};

struct trt_GetAudioDecoderConfigurations_RES
{
    ONVIF_AudioDecoderConfiguration* Configurations;
};

struct trt_GetAudioDecoderConfiguration_RES
{
    ONVIF_AudioDecoderConfiguration Configuration;
};

struct trt_GetAudioDecoderConfigurationOptions_RES
{
    ONVIF_AudioDecoderConfigurationOptions Options;
};

struct trt_GetOSDs_RES
{
    ONVIF_OSDConfiguration* OSDs;
};

struct trt_GetOSD_RES
{
    ONVIF_OSDConfiguration OSD;
};

struct trt_GetOSDOptions_RES
{
    ONVIF_OSDConfigurationOptions OSDOptions;
};

struct trt_CreateOSD_RES
{
    // The token the device gave the new OSD; keep it, since later calls name the OSD by it.
    char OSDToken[ONVIF_TOKEN_LEN];
};

struct trt_GetMetadataConfigurationOptions_RES
{
    ONVIF_MetadataConfigurationOptions Options;
};
