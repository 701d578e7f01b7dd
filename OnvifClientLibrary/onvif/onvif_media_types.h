/*
 * Holds what a camera reports about its media side, and what a client sends back, in fixed-size
 * records without behaviour. A record with a next pointer is a node of a singly linked list, and
 * tokens tie a configuration, an OSD or a mask to what it belongs to. Many optional values have a
 * one-bit Flag field beside them, to be checked before the value is used. The ver10 profile points
 * to its configurations, while the media2 profile embeds them by value. Names such as
 * ONVIF_TOKEN_LEN, ONVIF_Vector2D and XSDDuration are used here but not defined, so their
 * definitions must come first in the include order.
 */
#pragma once
// Media (ver10) and media2 records: profiles and their configurations, sources, imaging
// settings, OSDs, masks, audio outputs and decoders. Included by onvif_types.h.
#include <stdint.h>

// ResolutionsAvailable has this many slots and no count beside it, so a reader stops at the first
// zero entry or after 32, whichever comes first.
#define ONVIF_MAX_RESOLUTIONS 32        // resolutions per codec in encoder options
#define ONVIF_MAX_POLYGON_POINTS 100
#define ONVIF_MAX_OPTION_ENTRIES 10     // colours, colour-space ranges
#define ONVIF_MAX_AUDIO_OUTPUT_OPTIONS 5
#define ONVIF_ENCODING_TEXT_LEN 64       // an encoding as the camera spelled it

struct ONVIF_IntRectangle
{
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

struct ONVIF_VideoResolution
{
    int32_t Width;
    int32_t Height;
};

// Degree counts only while DegreeFlag is 1; Mode has no flag and so cannot show that it was
// missing. The flag and 31 reserved bits fill one 32-bit word, a layout the flag words below
// repeat, so a new flag takes its bit from Reserved.
struct ONVIF_Rotate
{
    uint32_t DegreeFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_RotateMode Mode;
    int32_t Degree;
};

// Read whole and written back whole: a configuration sent back unchanged keeps its
// multicast address (either family) and auto-start.
struct ONVIF_MulticastConfiguration
{
    // Takes precedence: while this is non-empty, the IPv6 text is not what gets sent. The longest
    // dotted address has 15 characters, so it fits with its NUL.
    char IPv4Address[32];
    int32_t Port;
    int32_t TTL;
    int32_t AutoStart;
    char IPv6Address[64];               // sent when IPv4Address is empty
};

struct ONVIF_Rectangle
{
    float bottom;
    float top;
    float right;
    float left;
};

// ---- configurations ----

struct ONVIF_VideoSourceConfigurationExtension
{
    // Reaching a rotation angle takes three checks: ExtensionFlag in the configuration, RotateFlag
    // here, then DegreeFlag inside Rotate.
    uint32_t RotateFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_Rotate Rotate;
};

// Serves both media versions, as a list node under ONVIF_Profile and by value inside
// ONVIF_ConfigurationSet. Assigning one record to another also copies next, so a copy taken out of
// a list must have next reset before it is linked or freed as a list of its own.
struct ONVIF_VideoSourceConfiguration
{
    ONVIF_VideoSourceConfiguration* next;
    uint32_t ExtensionFlag : 1;
    uint32_t Reserved : 31;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    char SourceToken[ONVIF_TOKEN_LEN];
    ONVIF_IntRectangle Bounds;
    ONVIF_VideoSourceConfigurationExtension Extension;
};

struct ONVIF_AudioSourceConfiguration
{
    ONVIF_AudioSourceConfiguration* next;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    char SourceToken[ONVIF_TOKEN_LEN];
};

// The ver10 form: a whole-number frame rate and an encoding interval. ONVIF_VideoRateControl2 has
// a float rate and no interval, so converting 12.5 from there to this record would leave 12.
struct ONVIF_VideoRateControl
{
    // Tells whether ConstantBitRate was given; ConstantBitRate carries the answer. Flag 1 with
    // value 0 is a reported no, flag 0 is no answer.
    uint32_t ConstantBitRateFlag : 1;
    uint32_t Reserved : 31;
    int32_t FrameRateLimit;
    int32_t EncodingInterval;
    int32_t BitrateLimit;
    int32_t ConstantBitRate;
};

struct ONVIF_Mpeg4Configuration
{
    int32_t GovLength;
    ONVIF_Mpeg4Profile Mpeg4Profile;
};

// Each ver10 codec record has a GovLength of its own, so the value to use depends on which of
// MPEG4Flag and H264Flag is set. Media2 has a single GovLength instead.
struct ONVIF_H264Configuration
{
    int32_t GovLength;
    ONVIF_H264Profile H264Profile;
};

// The ver10 encoder settings. Since Encoding can be -1, it must be range-checked before it indexes
// a table, and EncodingText must travel with it when the record is copied in parts. Quality is a
// whole number here and a float in ONVIF_VideoEncoder2Configuration, and Multicast has no flag
// here but has one there.
struct ONVIF_VideoEncoderConfiguration
{
    ONVIF_VideoEncoderConfiguration* next;
    uint32_t RateControlFlag : 1;
    uint32_t MPEG4Flag : 1;
    uint32_t H264Flag : 1;
    uint32_t Reserved : 29;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    ONVIF_VideoEncoding Encoding;       // -1 for an encoding outside the enumeration
    // The camera's own text of Encoding: written back while Encoding is -1, so saving a
    // configuration the operator did not change keeps a codec this client cannot name.
    char EncodingText[ONVIF_ENCODING_TEXT_LEN];
    ONVIF_VideoResolution Resolution;
    int32_t Quality;
    ONVIF_VideoRateControl RateControl;
    ONVIF_Mpeg4Configuration MPEG4;
    ONVIF_H264Configuration H264;
    ONVIF_MulticastConfiguration Multicast;
    XSDDuration SessionTimeout;
};

struct ONVIF_AudioEncoderConfiguration
{
    ONVIF_AudioEncoderConfiguration* next;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    ONVIF_AudioEncoding Encoding;       // -1 for a codec beyond ours
    char EncodingText[32];              // as the camera spelled it
    int32_t Bitrate;
    int32_t SampleRate;
    ONVIF_MulticastConfiguration Multicast;
    XSDDuration SessionTimeout;
};

// Used by both profile kinds. Each limit, default and ramp is optional, and its value is
// meaningful only with its bit set: MoveRampFlag 1 with MoveRamp 0 is a reported 0, not a missing
// one.
struct ONVIF_PTZConfiguration
{
    ONVIF_PTZConfiguration* next;
    uint32_t DefaultPTZSpeedFlag : 1;
    uint32_t DefaultPTZTimeoutFlag : 1;
    uint32_t PanTiltLimitsFlag : 1;
    uint32_t ZoomLimitsFlag : 1;
    uint32_t Reserved1 : 1;
    uint32_t MoveRampFlag : 1;
    uint32_t PresetRampFlag : 1;
    uint32_t PresetTourRampFlag : 1;
    uint32_t Reserved : 24;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    char NodeToken[ONVIF_TOKEN_LEN];
    ONVIF_PTZVector DefaultPTZSpeed;
    XSDDuration DefaultPTZTimeout;
    struct
    {
        ONVIF_FloatRange XRange;
        ONVIF_FloatRange YRange;
    } PanTiltLimits;
    struct
    {
        ONVIF_FloatRange XRange;
    } ZoomLimits;
    int32_t MoveRamp;
    int32_t PresetRamp;
    int32_t PresetTourRamp;
};

// The analytics part of a profile. The analytics service's own description lists come
// with that service.
struct ONVIF_VideoAnalyticsConfiguration
{
    // This record refers to lists outside itself. A plain assignment copies the two list heads and
    // not their nodes, so of two such copies just one may free them.
    ONVIF_VideoAnalyticsConfiguration* next;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    ONVIF_Config* AnalyticsEngineConfiguration;    // "AnalyticsModule" list
    ONVIF_Config* RuleEngineConfiguration;         // "Rule" list
};

// Two answers rather than presence bits, as there is nothing else in the record for them to guard;
// whether the filter itself was given is PTZStatusFlag in ONVIF_MetadataConfiguration.
struct ONVIF_PTZFilter
{
    uint32_t Status : 1;
    uint32_t Position : 1;
    uint32_t Reserved : 30;
};

struct ONVIF_EventSubscription
{
    char Dialect[1024];
    char TopicExpression[256];
};

// Mixes two kinds of bits: the ones ending in Flag guard a field below, while GeoLocation and
// ShapePolygon are answers themselves, so 0 there can mean false or absent. Analytics is an int
// guarded by AnalyticsFlag. The analytics list is outside the record and needs the same care on
// copying as in ONVIF_VideoAnalyticsConfiguration.
struct ONVIF_MetadataConfiguration
{
    ONVIF_MetadataConfiguration* next;
    uint32_t AnalyticsFlag : 1;
    uint32_t PTZStatusFlag : 1;
    uint32_t EventsFlag : 1;
    uint32_t CompressionTypeFlag : 1;
    uint32_t AnalyticsEngineConfigurationFlag : 1;
    uint32_t GeoLocation : 1;           // the attribute's value, not a presence bit
    uint32_t ShapePolygon : 1;          // the attribute's value, not a presence bit
    uint32_t Reserved : 25;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    int32_t Analytics;
    XSDDuration SessionTimeout;
    char CompressionType[100];
    ONVIF_PTZFilter PTZStatus;
    ONVIF_EventSubscription Events;
    ONVIF_MulticastConfiguration Multicast;
    ONVIF_Config* AnalyticsEngineConfiguration;
};

// The media (ver10) profile. Each configuration pointer heads a one-record list owned by the
// profile and freed with it.
struct ONVIF_Profile
{
    ONVIF_Profile* next;
    // With no flag bits in this record, a NULL pointer is the way a missing configuration shows;
    // check each one before following it.
    ONVIF_VideoSourceConfiguration* VideoSourceConfiguration;
    ONVIF_VideoEncoderConfiguration* VideoEncoderConfiguration;
    ONVIF_AudioSourceConfiguration* AudioSourceConfiguration;
    ONVIF_AudioEncoderConfiguration* AudioEncoderConfiguration;
    ONVIF_PTZConfiguration* PTZConfiguration;
    ONVIF_VideoAnalyticsConfiguration* VideoAnalyticsConfiguration;
    ONVIF_MetadataConfiguration* MetadataConfiguration;
    char Name[ONVIF_NAME_LEN];
    char token[ONVIF_TOKEN_LEN];
    // ONVIF hands out the stream address in a separate answer, not inside the profile, so it can
    // still be empty on a profile that was just read.
    char stream_uri[ONVIF_STREAM_URI_LEN];
    int32_t fixed;
};

// ---- sources and imaging ----

struct ONVIF_BacklightCompensation
{
    uint32_t LevelFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_BacklightCompensationMode Mode;
    float Level;
};

// Mode decides which numbers matter: the Min and Max pairs bound automatic exposure, while
// ExposureTime, Gain and Iris are the settings for manual exposure. Each has its own bit, so a
// camera may give just one side of a pair.
struct ONVIF_Exposure
{
    uint32_t PriorityFlag : 1;
    uint32_t WindowFlag : 1;
    uint32_t MinExposureTimeFlag : 1;
    uint32_t MaxExposureTimeFlag : 1;
    uint32_t MinGainFlag : 1;
    uint32_t MaxGainFlag : 1;
    uint32_t MinIrisFlag : 1;
    uint32_t MaxIrisFlag : 1;
    uint32_t ExposureTimeFlag : 1;
    uint32_t GainFlag : 1;
    uint32_t IrisFlag : 1;
    uint32_t Reserved : 21;
    ONVIF_ExposureMode Mode;
    ONVIF_ExposurePriority Priority;
    ONVIF_Rectangle Window;
    float MinExposureTime;
    float MaxExposureTime;
    float MinGain;
    float MaxGain;
    float MinIris;
    float MaxIris;
    float ExposureTime;
    float Gain;
    float Iris;
};

struct ONVIF_FocusConfiguration
{
    uint32_t DefaultSpeedFlag : 1;
    uint32_t NearLimitFlag : 1;
    uint32_t FarLimitFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_AutoFocusMode AutoFocusMode;
    float DefaultSpeed;
    float NearLimit;
    float FarLimit;
};

struct ONVIF_WideDynamicRange
{
    uint32_t LevelFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_WideDynamicMode Mode;
    float Level;
};

struct ONVIF_WhiteBalance
{
    uint32_t CrGainFlag : 1;
    uint32_t CbGainFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_WhiteBalanceMode Mode;
    float CrGain;
    float CbGain;
};

// Flags nest: Exposure.Gain is valid when ExposureFlag here and Exposure.GainFlag are both 1.
// Sending back only the parts whose bits are set avoids writing zeros the camera did not report.
struct ONVIF_ImagingSettings
{
    uint32_t BacklightCompensationFlag : 1;
    uint32_t BrightnessFlag : 1;
    uint32_t ColorSaturationFlag : 1;
    uint32_t ContrastFlag : 1;
    uint32_t ExposureFlag : 1;
    uint32_t FocusFlag : 1;
    uint32_t IrCutFilterFlag : 1;
    uint32_t SharpnessFlag : 1;
    uint32_t WideDynamicRangeFlag : 1;
    uint32_t WhiteBalanceFlag : 1;
    uint32_t Reserved : 22;
    ONVIF_BacklightCompensation BacklightCompensation;
    float Brightness;
    float ColorSaturation;
    float Contrast;
    ONVIF_Exposure Exposure;
    ONVIF_FocusConfiguration Focus;
    ONVIF_IrCutFilterMode IrCutFilter;
    float Sharpness;
    ONVIF_WideDynamicRange WideDynamicRange;
    ONVIF_WhiteBalance WhiteBalance;
};

struct ONVIF_VideoSource
{
    ONVIF_VideoSource* next;
    uint32_t ImagingFlag : 1;
    uint32_t Reserved : 31;
    char token[ONVIF_TOKEN_LEN];
    float Framerate;
    ONVIF_VideoResolution Resolution;
    ONVIF_ImagingSettings Imaging;
};

struct ONVIF_AudioSource
{
    ONVIF_AudioSource* next;
    char token[ONVIF_TOKEN_LEN];
    int32_t Channels;
};

struct ONVIF_VideoSourceMode
{
    ONVIF_VideoSourceMode* next;
    uint32_t DescriptionFlag : 1;
    uint32_t Enabled : 1;               // the attribute's value
    uint32_t Reboot : 1;                // the child's value
    uint32_t Reserved : 29;
    float MaxFramerate;
    char Encodings[32];
    char Description[128];
    char token[ONVIF_TOKEN_LEN];
    ONVIF_VideoResolution MaxResolution;
};

// ---- OSD ----

struct ONVIF_OSDColor
{
    uint32_t ColorspaceFlag : 1;
    uint32_t TransparentFlag : 1;
    uint32_t Reserved : 30;
    float X;
    float Y;
    float Z;
    int32_t Transparent;
    char Colorspace[256];
};

struct ONVIF_OSDPosConfiguration
{
    uint32_t PosFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_OSDPosType Type;
    ONVIF_Vector2D Pos;
};

struct ONVIF_OSDTextConfiguration
{
    uint32_t DateFormatFlag : 1;
    uint32_t TimeFormatFlag : 1;
    uint32_t FontSizeFlag : 1;
    uint32_t FontColorFlag : 1;
    uint32_t BackgroundColorFlag : 1;
    uint32_t PlainTextFlag : 1;
    uint32_t Reserved : 26;
    ONVIF_OSDTextType Type;
    char TypeText[64];                  // as the camera spelled it, kept for types beyond ours
    char DateFormat[64];
    char TimeFormat[64];
    int32_t FontSize;
    ONVIF_OSDColor FontColor;
    ONVIF_OSDColor BackgroundColor;
    char PlainText[256];
};

struct ONVIF_OSDImgConfiguration
{
    char ImgPath[256];
};

// TextString and Image lie side by side, not in a union, so both exist in memory whatever Type
// says; the two flags tell which was filled.
struct ONVIF_OSDConfiguration
{
    ONVIF_OSDConfiguration* next;
    uint32_t TextStringFlag : 1;
    uint32_t ImageFlag : 1;
    uint32_t Reserved : 30;
    char token[ONVIF_TOKEN_LEN];
    char VideoSourceConfigurationToken[ONVIF_TOKEN_LEN];
    ONVIF_OSDType Type;
    ONVIF_OSDPosConfiguration Position;
    ONVIF_OSDTextConfiguration TextString;
    ONVIF_OSDImgConfiguration Image;
};

// ---- audio output and decoder ----

struct ONVIF_AudioOutput
{
    ONVIF_AudioOutput* next;
    char token[ONVIF_TOKEN_LEN];
};

struct ONVIF_AudioOutputConfigurationOptions
{
    uint32_t OutputTokensAvailable_count;
    char OutputTokensAvailable[ONVIF_MAX_AUDIO_OUTPUT_OPTIONS][100];
    uint32_t SendPrimacyOptions_count;
    char SendPrimacyOptions[ONVIF_MAX_AUDIO_OUTPUT_OPTIONS][100];
    ONVIF_IntRange OutputLevelRange;
};

struct ONVIF_AudioOutputConfigurationData
{
    uint32_t SendPrimacyFlag : 1;
    uint32_t Reserved : 31;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    char OutputToken[ONVIF_TOKEN_LEN];
    char SendPrimacy[100];
    int32_t OutputLevel;
};

// The options block is the application's; the list parser fills Configuration only.
struct ONVIF_AudioOutputConfiguration
{
    ONVIF_AudioOutputConfiguration* next;
    ONVIF_AudioOutputConfigurationOptions Options;
    ONVIF_AudioOutputConfigurationData Configuration;
};

struct ONVIF_AudioDecoderConfiguration
{
    ONVIF_AudioDecoderConfiguration* next;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
};

// ---- media2 ----

struct ONVIF_VideoRateControl2
{
    uint32_t ConstantBitRateFlag : 1;
    uint32_t Reserved : 31;
    float FrameRateLimit;
    int32_t BitrateLimit;
    int32_t ConstantBitRate;
};

// Names the codec by text alone, so there is no -1 case as in the ver10 record, and comparisons
// are on strings. GuaranteedFrameRate and Signed are values, so a 0 there cannot tell false from
// absent.
struct ONVIF_VideoEncoder2Configuration
{
    ONVIF_VideoEncoder2Configuration* next;
    uint32_t RateControlFlag : 1;
    uint32_t MulticastFlag : 1;
    uint32_t GovLengthFlag : 1;
    uint32_t ProfileFlag : 1;
    uint32_t AnchorFrameDistanceFlag : 1;
    uint32_t GuaranteedFrameRate : 1;   // the attribute's value
    uint32_t Signed : 1;                // the attribute's value
    uint32_t Reserved : 25;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    char Encoding[64];
    ONVIF_VideoResolution Resolution;
    ONVIF_VideoRateControl2 RateControl;
    ONVIF_MulticastConfiguration Multicast;
    float Quality;
    int32_t GovLength;
    char Profile[64];
    int32_t AnchorFrameDistance;
};

// Each node describes one encoding: its ranges and lists apply to the codec in Encoding, so find
// the matching node first. Frame rates, profiles and the GovLength range stay as text that the
// user has to split.
struct ONVIF_VideoEncoderConfigurationOptions
{
    ONVIF_VideoEncoderConfigurationOptions* next;
    uint32_t GovLengthRangeFlag : 1;
    uint32_t FrameRatesSupportedFlag : 1;
    uint32_t ProfilesSupportedFlag : 1;
    uint32_t MaxAnchorFrameDistanceFlag : 1;
    uint32_t ConstantBitRateSupported : 1;      // the attribute's value
    uint32_t GuaranteedFrameRateSupported : 1;  // the attribute's value
    uint32_t Reserved : 26;
    char Encoding[64];
    ONVIF_FloatRange QualityRange;
    ONVIF_VideoResolution ResolutionsAvailable[ONVIF_MAX_RESOLUTIONS];  // ends at a zero entry
    ONVIF_IntRange BitrateRange;
    char GovLengthRange[100];
    int32_t MaxAnchorFrameDistance;
    char FrameRatesSupported[100];
    char ProfilesSupported[256];
};

struct ONVIF_AudioEncoder2Configuration
{
    ONVIF_AudioEncoder2Configuration* next;
    uint32_t MulticastFlag : 1;
    uint32_t Reserved : 31;
    char Name[ONVIF_NAME_LEN];
    int32_t UseCount;
    char token[ONVIF_TOKEN_LEN];
    char Encoding[32];
    ONVIF_MulticastConfiguration Multicast;
    int32_t Bitrate;
    int32_t SampleRate;
};

struct ONVIF_AudioEncoder2ConfigurationOptions
{
    ONVIF_AudioEncoder2ConfigurationOptions* next;
    char Encoding[32];
    ONVIF_IntList BitrateList;
    ONVIF_IntList SampleRateList;
};

// A media2 profile holds one configuration of each kind by value, so freeing it needs
// nothing beyond the analytics lists.
struct ONVIF_ConfigurationSet
{
    // Takes the place of the NULL test of ONVIF_Profile: a configuration below is present when its
    // bit is 1. The embedded list records still carry next, which has no role inside the set.
    uint32_t VideoSourceFlag : 1;
    uint32_t AudioSourceFlag : 1;
    uint32_t VideoEncoderFlag : 1;
    uint32_t AudioEncoderFlag : 1;
    uint32_t AnalyticsFlag : 1;
    uint32_t PTZFlag : 1;
    uint32_t MetadataFlag : 1;
    uint32_t AudioOutputFlag : 1;
    uint32_t AudioDecoderFlag : 1;
    uint32_t Reserved : 23;
    ONVIF_VideoSourceConfiguration VideoSource;
    ONVIF_AudioSourceConfiguration AudioSource;
    ONVIF_VideoEncoder2Configuration VideoEncoder;
    ONVIF_AudioEncoder2Configuration AudioEncoder;
    ONVIF_VideoAnalyticsConfiguration Analytics;
    ONVIF_PTZConfiguration PTZ;
    ONVIF_MetadataConfiguration Metadata;
    ONVIF_AudioOutputConfigurationData AudioOutput;
    ONVIF_AudioDecoderConfiguration AudioDecoder;
};

struct ONVIF_MediaProfile
{
    ONVIF_MediaProfile* next;
    char Name[ONVIF_NAME_LEN];
    ONVIF_ConfigurationSet Configurations;
    char token[ONVIF_TOKEN_LEN];
    int32_t fixed;
    char stream_uri[ONVIF_STREAM_URI_LEN];
};

struct ONVIF_Color
{
    uint32_t ColorspaceFlag : 1;
    uint32_t LikelihoodFlag : 1;
    uint32_t Reserved : 30;
    float X;
    float Y;
    float Z;
    char Colorspace[128];
    float Likelihood;
};

struct ONVIF_Polygon
{
    uint32_t Point_count;               // 0..ONVIF_MAX_POLYGON_POINTS
    ONVIF_Vector2D Point[ONVIF_MAX_POLYGON_POINTS];
};

struct ONVIF_Mask
{
    ONVIF_Mask* next;
    uint32_t ColorFlag : 1;
    uint32_t Reserved : 31;
    char ConfigurationToken[ONVIF_TOKEN_LEN];
    ONVIF_Polygon Polygon;
    char Type[64];
    ONVIF_Color Color;
    int32_t Enabled;
    char token[ONVIF_TOKEN_LEN];
};
#include "onvif_media_opt_types.h"
