/*
 * Plain data records for imaging settings, focus control and presets. Options come back from the
 * device as ranges and offered modes, which a caller can use to choose values for a settings or
 * move request. Optional parts nest, each level with its own flag bits, so a reader has to test
 * the outer flag before an inner one. No record sets starting values, so clear a request before
 * setting the flags it needs, or stray bits would announce parts that were never filled.
 */
#pragma once
// Request and response records of the imaging (ver20) operations: the settings and focus
// moves the imaging writers read, and the options, status and presets the readers fill.
#include <stdint.h>
#include "onvif_types.h"

// ---- options ----

struct ONVIF_BacklightCompensationOptions20
{
    // The mode bits say what the device offers, not what is active, so ON and OFF can both be 1.
    uint32_t Mode_ON : 1;
    uint32_t Mode_OFF : 1;
    uint32_t LevelFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_FloatRange Level;
};

// The layout matches the backlight options, but this is a distinct type and the two cannot be
// assigned to each other.
struct ONVIF_WideDynamicRangeOptions20
{
    uint32_t Mode_ON : 1;
    uint32_t Mode_OFF : 1;
    uint32_t LevelFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_FloatRange Level;
};

// The limits are themselves adjustable, so MinGain is not a single lowest gain but the range in
// which the minimum gain setting may lie, and MaxGain the same for the maximum. Gain without a
// prefix is the range for the fixed value. Thirteen flags and 19 reserved bits fill the word; a
// new flag must take its bit from Reserved to keep the size.
struct ONVIF_ExposureOptions20
{
    uint32_t Mode_AUTO : 1;
    uint32_t Mode_MANUAL : 1;
    uint32_t Priority_LowNoise : 1;
    uint32_t Priority_FrameRate : 1;
    uint32_t MinExposureTimeFlag : 1;
    uint32_t MaxExposureTimeFlag : 1;
    uint32_t MinGainFlag : 1;
    uint32_t MaxGainFlag : 1;
    uint32_t MinIrisFlag : 1;
    uint32_t MaxIrisFlag : 1;
    uint32_t ExposureTimeFlag : 1;
    uint32_t GainFlag : 1;
    uint32_t IrisFlag : 1;
    uint32_t Reserved : 19;
    ONVIF_FloatRange MinExposureTime;
    ONVIF_FloatRange MaxExposureTime;
    ONVIF_FloatRange MinGain;
    ONVIF_FloatRange MaxGain;
    ONVIF_FloatRange MinIris;
    ONVIF_FloatRange MaxIris;
    ONVIF_FloatRange ExposureTime;
    ONVIF_FloatRange Gain;
    ONVIF_FloatRange Iris;
};

struct ONVIF_FocusOptions20
{
    uint32_t AutoFocusModes_AUTO : 1;
    uint32_t AutoFocusModes_MANUAL : 1;
    uint32_t DefaultSpeedFlag : 1;
    uint32_t NearLimitFlag : 1;
    uint32_t FarLimitFlag : 1;
    uint32_t Reserved : 27;
    ONVIF_FloatRange DefaultSpeed;
    ONVIF_FloatRange NearLimit;
    ONVIF_FloatRange FarLimit;
};

struct ONVIF_WhiteBalanceOptions20
{
    uint32_t Mode_AUTO : 1;
    uint32_t Mode_MANUAL : 1;
    uint32_t YrGainFlag : 1;
    uint32_t YbGainFlag : 1;
    uint32_t Reserved : 28;
    ONVIF_FloatRange YrGain;
    ONVIF_FloatRange YbGain;
};

// The flags here cover whole groups. For the backlight level, test BacklightCompensationFlag first
// and then LevelFlag inside BacklightCompensation. The infrared cut filter has no group flag:
// three zero mode bits mean that no mode was listed.
struct ONVIF_ImagingOptions20
{
    uint32_t IrCutFilterMode_ON : 1;
    uint32_t IrCutFilterMode_OFF : 1;
    uint32_t IrCutFilterMode_AUTO : 1;
    uint32_t BacklightCompensationFlag : 1;
    uint32_t BrightnessFlag : 1;
    uint32_t ColorSaturationFlag : 1;
    uint32_t ContrastFlag : 1;
    uint32_t ExposureFlag : 1;
    uint32_t FocusFlag : 1;
    uint32_t SharpnessFlag : 1;
    uint32_t WideDynamicRangeFlag : 1;
    uint32_t WhiteBalanceFlag : 1;
    uint32_t Reserved : 20;
    ONVIF_BacklightCompensationOptions20 BacklightCompensation;
    ONVIF_FloatRange Brightness;
    ONVIF_FloatRange ColorSaturation;
    ONVIF_FloatRange Contrast;
    ONVIF_ExposureOptions20 Exposure;
    ONVIF_FocusOptions20 Focus;
    ONVIF_FloatRange Sharpness;
    ONVIF_WideDynamicRangeOptions20 WideDynamicRange;
    ONVIF_WhiteBalanceOptions20 WhiteBalance;
};

// ---- focus moves and status ----

struct ONVIF_AbsoluteFocusOptions
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_FloatRange Position;
    ONVIF_FloatRange Speed;
};

struct ONVIF_RelativeFocusOptions20
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_FloatRange Distance;
    ONVIF_FloatRange Speed;
};

struct ONVIF_ContinuousFocusOptions
{
    ONVIF_FloatRange Speed;
};

// A move kind whose flag is 0 is not offered, and its ranges carry no meaning. Position, Distance
// and the continuous Speed have no flag of their own, so the flag here is the only test for them.
struct ONVIF_MoveOptions20
{
    uint32_t AbsoluteFlag : 1;
    uint32_t RelativeFlag : 1;
    uint32_t ContinuousFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_AbsoluteFocusOptions Absolute;
    ONVIF_RelativeFocusOptions20 Relative;
    ONVIF_ContinuousFocusOptions Continuous;
};

// Only Error is optional. Position and MoveStatus have no flag, so a position of 0 cannot be told
// from one that was never filled.
struct ONVIF_FocusStatus20
{
    uint32_t ErrorFlag : 1;
    uint32_t Reserved : 31;
    float Position;
    ONVIF_MoveStatus MoveStatus;
    char Error[ONVIF_TOKEN_LEN];
};

struct ONVIF_AbsoluteFocus
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    float Position;
    float Speed;
};

struct ONVIF_RelativeFocus
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    float Distance;
    float Speed;
};

struct ONVIF_ContinuousFocus
{
    float Speed;
};

// The three moves are separate members, not a union, so filling one neither selects it nor clears
// the others; the flags do the selecting. For an absolute move to 0.5 at the device's own speed,
// set AbsoluteFlag to 1, Absolute.Position to 0.5 and Absolute.SpeedFlag to 0.
struct ONVIF_FocusMove
{
    uint32_t AbsoluteFlag : 1;
    uint32_t RelativeFlag : 1;
    uint32_t ContinuousFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_AbsoluteFocus Absolute;
    ONVIF_RelativeFocus Relative;
    ONVIF_ContinuousFocus Continuous;
};

// ---- requests ----

struct timg_SetImagingSettings_REQ
{
    // This tells an explicit ForcePersistence of 0 from one that is left out, so set both members
    // when the choice matters.
    uint32_t ForcePersistenceFlag : 1;
    uint32_t Reserved : 31;
    char VideoSourceToken[ONVIF_TOKEN_LEN];
    uint32_t ForcePersistence;
    ONVIF_ImagingSettings ImagingSettings;
};

struct timg_Move_REQ
{
    char VideoSourceToken[ONVIF_TOKEN_LEN];
    ONVIF_FocusMove Focus;
};

// ---- answers ----

struct timg_GetServiceCapabilities_RES
{
    ONVIF_ImagingCapabilities Capabilities;
};

struct timg_GetImagingSettings_RES
{
    ONVIF_ImagingSettings ImagingSettings;
};

struct timg_GetOptions_RES
{
    ONVIF_ImagingOptions20 ImagingOptions;
};

// FocusStatus20Flag covers the whole Status record; ErrorFlag within it counts only when this one
// is 1.
struct timg_GetStatus_RES
{
    uint32_t FocusStatus20Flag : 1;
    uint32_t Reserved : 31;
    ONVIF_FocusStatus20 Status;
};

struct timg_GetMoveOptions_RES
{
    ONVIF_MoveOptions20 MoveOptions;
};

struct timg_GetPresets_RES
{
    // Head of a linked list, unlike the single preset held by value in tds-style answers such as
    // timg_GetCurrentPreset_RES.
    ONVIF_ImagingPreset* Preset;
};

struct timg_GetCurrentPreset_RES
{
    // When this is 0 the device named no current preset, and Preset must not be read as one.
    uint32_t PresetFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_ImagingPreset Preset;
};
