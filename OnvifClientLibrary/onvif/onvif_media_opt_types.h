/*
 * Fixed-size records that hold the limits and choices a camera reports for its media
 * configurations. Small records for one codec, colour or text setting are nested by value in the
 * larger ones. Lists are arrays with a _count beside them in most cases, and one-bit fields tell
 * which optional members were filled. The header uses types such as ONVIF_IntRange without
 * including their definitions, so it compiles only after they have been declared.
 */
#pragma once
// Option records of the media service: what encoders, sources, OSDs, audio outputs and
// decoders accept. Included at the end of onvif_media_types.h.
#include <stdint.h>

#define ONVIF_MAX_SOURCE_TOKENS 10
#define ONVIF_MAX_DEGREES 10
#define ONVIF_MAX_OSD_FORMATS 10
#define ONVIF_MAX_OSD_IMAGES 10
#define ONVIF_MAX_COMPRESSION_TYPES 4
#define ONVIF_MAX_AUDIO_ENCODER_OPTIONS 3

// ResolutionsAvailable has no count beside it, so the entries themselves must show which are in
// use. There is no GOV length range, as every JPEG frame stands alone.
struct ONVIF_JpegOptions
{
    ONVIF_VideoResolution ResolutionsAvailable[ONVIF_MAX_RESOLUTIONS];
    ONVIF_IntRange FrameRateRange;
    ONVIF_IntRange EncodingIntervalRange;
};

struct ONVIF_Mpeg4Options
{
    // A mask, so profiles combine: SP and ASP together give 3.
    uint32_t Mpeg4ProfilesSupported;    // bit 0 SP, bit 1 ASP
    ONVIF_VideoResolution ResolutionsAvailable[ONVIF_MAX_RESOLUTIONS];
    ONVIF_IntRange GovLengthRange;
    ONVIF_IntRange FrameRateRange;
    ONVIF_IntRange EncodingIntervalRange;
};

struct ONVIF_H264Options
{
    // Test single bits, not the whole value: Main and High together give 2 + 8 = 10.
    uint32_t H264ProfilesSupported;     // bit 0 Baseline, 1 Main, 2 Extended, 3 High
    ONVIF_VideoResolution ResolutionsAvailable[ONVIF_MAX_RESOLUTIONS];
    ONVIF_IntRange GovLengthRange;
    ONVIF_IntRange FrameRateRange;
    ONVIF_IntRange EncodingIntervalRange;
};

// Pairs the option record of a codec with a bitrate range, which those records lack. Read a
// codec's two members only when its flag is set.
struct ONVIF_VideoEncoderOptionsExtension
{
    uint32_t JPEGFlag : 1;
    uint32_t MPEG4Flag : 1;
    uint32_t H264Flag : 1;
    // Fills the flags up to 32 bits; a new flag takes its bit from here, as in the other records.
    uint32_t Reserved : 29;
    ONVIF_JpegOptions JPEG;
    ONVIF_IntRange JPEGBitrateRange;
    ONVIF_Mpeg4Options MPEG4;
    ONVIF_IntRange MPEG4BitrateRange;
    ONVIF_H264Options H264;
    ONVIF_IntRange H264BitrateRange;
};

struct ONVIF_AudioEncoderConfigurationOption
{
    // Check for -1 before using this as an index or enum value; EncodingText still names the
    // encoding then, in up to 31 characters.
    int32_t Encoding;                   // ONVIF_AudioEncoding, -1 when not one of ours
    char EncodingText[32];              // as the camera spelled it
    ONVIF_IntList BitrateList;
    ONVIF_IntList SampleRateList;
};

// OFF, ON and AUTO are separate bits rather than one mode, since a camera may offer several of
// them.
struct ONVIF_RotateOptions
{
    uint32_t OFF : 1;
    uint32_t ON : 1;
    uint32_t AUTO : 1;
    uint32_t Reboot : 1;                // the attribute's value
    uint32_t Reserved : 28;
    // Number of valid entries in DegreeList, at most ONVIF_MAX_DEGREES; whoever fills the list
    // must stop there.
    uint32_t DegreeList_count;
    int32_t DegreeList[ONVIF_MAX_DEGREES];
};

struct ONVIF_VideoSourceConfigurationOptionsExtension
{
    uint32_t RotateFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_RotateOptions Rotate;
};

struct ONVIF_VideoSourceConfigurationOptions
{
    uint32_t ExtensionFlag : 1;
    // Lets a reported maximum of 0 be told from no maximum at all.
    uint32_t MaximumNumberOfProfilesFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_IntRange XRange;
    ONVIF_IntRange YRange;
    ONVIF_IntRange WidthRange;
    ONVIF_IntRange HeightRange;
    uint32_t VideoSourceTokensAvailable_count;
    char VideoSourceTokensAvailable[ONVIF_MAX_SOURCE_TOKENS][ONVIF_TOKEN_LEN];
    ONVIF_VideoSourceConfigurationOptionsExtension Extension;
    int32_t MaximumNumberOfProfiles;
};

struct ONVIF_AudioDecoderCodecOptions
{
    ONVIF_IntList Bitrate;
    // A list of single values despite its name, not a minimum and maximum.
    ONVIF_IntList SampleRateRange;
};

struct ONVIF_AudioDecoderConfigurationOptions
{
    uint32_t AACDecOptionsFlag : 1;
    uint32_t G711DecOptionsFlag : 1;
    uint32_t G726DecOptionsFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_AudioDecoderCodecOptions AACDecOptions;
    ONVIF_AudioDecoderCodecOptions G711DecOptions;
    ONVIF_AudioDecoderCodecOptions G726DecOptions;
};

struct ONVIF_ColorspaceRange
{
    ONVIF_FloatRange X;
    ONVIF_FloatRange Y;
    ONVIF_FloatRange Z;
    char Colorspace[128];
};

// Two independent lists with their own counts: ColorList names single colours, ColorspaceRange
// gives spans per component.
struct ONVIF_ColorOptions
{
    uint32_t ColorList_count;
    ONVIF_Color ColorList[ONVIF_MAX_OPTION_ENTRIES];
    uint32_t ColorspaceRange_count;
    ONVIF_ColorspaceRange ColorspaceRange[ONVIF_MAX_OPTION_ENTRIES];
};

struct ONVIF_OSDColorOptions
{
    uint32_t ColorFlag : 1;
    uint32_t TransparentFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_ColorOptions Color;
    ONVIF_IntRange Transparent;
};

// The first four bits are the text kinds on offer; the three Flag bits guard the members below.
// Format texts hold up to 63 characters.
struct ONVIF_OSDTextOptions
{
    uint32_t Plain : 1;
    uint32_t Date : 1;
    uint32_t Time : 1;
    uint32_t DateAndTime : 1;
    uint32_t FontSizeRangeFlag : 1;
    uint32_t FontColorFlag : 1;
    uint32_t BackgroundColorFlag : 1;
    uint32_t Reserved : 25;
    ONVIF_IntRange FontSizeRange;
    uint32_t DateFormat_count;
    char DateFormat[ONVIF_MAX_OSD_FORMATS][64];
    uint32_t TimeFormat_count;
    char TimeFormat[ONVIF_MAX_OSD_FORMATS][64];
    ONVIF_OSDColorOptions FontColor;
    ONVIF_OSDColorOptions BackgroundColor;
};

// Total has no flag, unlike the five limits per kind, whose values count only when their flag is
// set.
struct ONVIF_MaximumNumberOfOSDs
{
    uint32_t ImageFlag : 1;
    uint32_t PlainTextFlag : 1;
    uint32_t DateFlag : 1;
    uint32_t TimeFlag : 1;
    uint32_t DateAndTimeFlag : 1;
    uint32_t Reserved : 27;
    int32_t Total;
    int32_t Image;
    int32_t PlainText;
    int32_t Date;
    int32_t Time;
    int32_t DateAndTime;
};

struct ONVIF_OSDImgOptions
{
    uint32_t ImagePath_count;
    char ImagePath[ONVIF_MAX_OSD_IMAGES][256];
};

// The first eight bits are the offered types and positions, and several can be set together; only
// the last two guard a nested record.
struct ONVIF_OSDConfigurationOptions
{
    uint32_t TypeText : 1;
    uint32_t TypeImage : 1;
    uint32_t TypeExtended : 1;
    uint32_t UpperLeft : 1;
    uint32_t UpperRight : 1;
    uint32_t LowerLeft : 1;
    uint32_t LowerRight : 1;
    uint32_t Custom : 1;
    uint32_t TextOptionFlag : 1;
    uint32_t ImageOptionFlag : 1;
    uint32_t Reserved : 22;
    ONVIF_MaximumNumberOfOSDs MaximumNumberOfOSDs;
    ONVIF_OSDTextOptions TextOption;
    ONVIF_OSDImgOptions ImageOption;
};

struct ONVIF_PTZStatusFilterOptions
{
    uint32_t PanTiltStatusSupported : 1;
    uint32_t ZoomStatusSupported : 1;
    uint32_t PanTiltPositionSupported : 1;
    uint32_t ZoomPositionSupported : 1;
    uint32_t Reserved : 28;
};

struct ONVIF_MetadataConfigurationOptionsExtension
{
    uint32_t CompressionType_count;
    char CompressionType[ONVIF_MAX_COMPRESSION_TYPES][32];
};

struct ONVIF_MetadataConfigurationOptions
{
    // Has no presence flag, so a missing attribute and a false one look alike in a zeroed record.
    uint32_t GeoLocation : 1;           // the attribute's value
    uint32_t ExtensionFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_PTZStatusFilterOptions PTZStatusFilterOptions;
    ONVIF_MetadataConfigurationOptionsExtension Extension;
};
