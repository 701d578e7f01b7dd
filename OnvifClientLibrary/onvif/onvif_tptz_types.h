/*
 * Lays out as plain structs what a PTZ call sends and gets back. The caller fills a request record
 * and passes it with the operation number to http_onvif_trans, which hands it to the request
 * builder and later hands the answer record to the reply handler. Both travel as void*, so the
 * compiler can't catch a record that doesn't belong to the operation. The request text may be
 * built again after a login challenge, so the request record must stay valid and unchanged until
 * the call returns.
 */
#pragma once
// Request and response records of the PTZ (ver20) operations that carry structured data:
// the requests the PTZ body writers read and the answers the PTZ parsers fill.
#include <stdint.h>
#include "onvif_types.h"

#define TPTZ_AUX_RESPONSE_LEN 1024
#define TPTZ_MAX_TOUR_PRESET_TOKENS 100 // preset tokens a tour's options may list

// ---- requests ----

struct tptz_SetPreset_REQ
{
    // A flag says whether the optional member of the same name takes part. Zero the whole record
    // before filling it, or leftover bits here count as set flags.
    uint32_t PresetTokenFlag : 1;
    uint32_t PresetNameFlag : 1;
    // Pads the flags to 32 bits: 1 + 1 + 30. A new flag takes its bit from here, leaving 29, or
    // the fields spill into a second word and the members after them move.
    uint32_t Reserved : 30;
    char ProfileToken[ONVIF_TOKEN_LEN];
    char PresetToken[ONVIF_TOKEN_LEN];
    char PresetName[ONVIF_NAME_LEN];
};

struct tptz_GotoPreset_REQ
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    char ProfileToken[ONVIF_TOKEN_LEN];
    char PresetToken[ONVIF_TOKEN_LEN];
    ONVIF_PTZVector Speed;
};

struct tptz_GotoHomePosition_REQ
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    char ProfileToken[ONVIF_TOKEN_LEN];
    ONVIF_PTZVector Speed;
};

struct tptz_ContinuousMove_REQ
{
    // With the flag clear the camera falls back on its configured default. This limits how long
    // the move runs, not how long the call waits; that is timeout_ms of http_onvif_trans.
    uint32_t TimeoutFlag : 1;
    uint32_t Reserved : 31;
    char ProfileToken[ONVIF_TOKEN_LEN];
    ONVIF_PTZVector Velocity;
    int32_t Timeout;                    // s
};

struct tptz_RelativeMove_REQ
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    char ProfileToken[ONVIF_TOKEN_LEN];
    ONVIF_PTZVector Translation;
    ONVIF_PTZVector Speed;
};

struct tptz_AbsoluteMove_REQ
{
    uint32_t SpeedFlag : 1;
    uint32_t Reserved : 31;
    char ProfileToken[ONVIF_TOKEN_LEN];
    ONVIF_PTZVector Position;
    ONVIF_PTZVector Speed;
};

struct tptz_Stop_REQ
{
    uint32_t PanTiltFlag : 1;
    uint32_t ZoomFlag : 1;
    uint32_t Reserved : 30;
    char ProfileToken[ONVIF_TOKEN_LEN];
    // The flag says the element is sent, the value whether that axis stops. PanTiltFlag 1, PanTilt
    // 1, ZoomFlag 1, Zoom 0 halts pan and tilt and lets a running zoom go on. In ONVIF a Stop that
    // names neither axis stops both.
    uint32_t PanTilt;
    uint32_t Zoom;
};

struct ONVIF_PTControlDirection
{
    uint32_t EFlipFlag : 1;
    uint32_t ReverseFlag : 1;
    uint32_t Reserved : 30;
    int32_t EFlipMode;                  // ONVIF_EFlipMode
    int32_t ReverseMode;                // ONVIF_ReverseMode
};

// The configuration record's own flags choose DefaultPTZSpeed, DefaultPTZTimeout and the
// limits; the extension, which parsed configurations do not carry, rides beside it.
struct tptz_SetConfiguration_REQ
{
    ONVIF_PTZConfiguration PTZConfiguration;
    uint32_t ExtensionFlag : 1;
    // PTControlDirection lies inside the extension, so it needs ExtensionFlag as well, and then
    // its own EFlipFlag and ReverseFlag to pick the modes.
    uint32_t PTControlDirectionFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_PTControlDirection PTControlDirection;
    uint32_t ForcePersistence;
};

struct tptz_GeoMove_REQ
{
    uint32_t SpeedFlag : 1;
    uint32_t AreaHeightFlag : 1;
    uint32_t AreaWidthFlag : 1;
    uint32_t Reserved : 29;
    char ProfileToken[ONVIF_TOKEN_LEN];
    ONVIF_GeoLocation Target;
    ONVIF_PTZVector Speed;
    float AreaHeight;
    float AreaWidth;
};

// The tour's spot list is read, not owned: the caller keeps it.
struct tptz_ModifyPresetTour_REQ
{
    char ProfileToken[ONVIF_TOKEN_LEN];
    ONVIF_PresetTour PresetTour;
};

// ---- answers ----

// One bit per mode a camera offers.
struct ONVIF_PTControlDirectionOptions
{
    uint32_t EFlipOFF : 1;
    uint32_t EFlipON : 1;
    uint32_t EFlipExtended : 1;
    uint32_t ReverseOFF : 1;
    uint32_t ReverseON : 1;
    uint32_t ReverseAUTO : 1;
    uint32_t ReverseExtended : 1;
    uint32_t Reserved : 25;
};

struct ONVIF_PTZConfigurationOptions
{
    uint32_t PTControlDirectionFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_PTZSpaces Spaces;
    ONVIF_DurationRange PTZTimeout;     // s
    ONVIF_PTControlDirectionOptions PTControlDirection;
};

struct ONVIF_PTZPresetTourStartingConditionOptions
{
    uint32_t RecurringTimeFlag : 1;
    uint32_t RecurringDurationFlag : 1;
    uint32_t DirectionForward : 1;      // directions offered
    uint32_t DirectionBackward : 1;
    uint32_t DirectionExtended : 1;
    uint32_t Reserved : 27;
    ONVIF_IntRange RecurringTime;
    ONVIF_DurationRange RecurringDuration;
};

struct ONVIF_PTZPresetTourPresetDetailOptions
{
    uint32_t HomeFlag : 1;
    uint32_t PanTiltPositionSpaceFlag : 1;
    uint32_t ZoomPositionSpaceFlag : 1;
    uint32_t Reserved : 29;
    uint32_t PresetToken_count;         // 0..TPTZ_MAX_TOUR_PRESET_TOKENS
    char PresetToken[TPTZ_MAX_TOUR_PRESET_TOKENS][ONVIF_TOKEN_LEN];
    // HomeFlag 1 with Home 0 is a camera saying that home is not offered as a spot; HomeFlag 0 is
    // a camera saying nothing of it.
    int32_t Home;
    ONVIF_Space2DDescription PanTiltPositionSpace;
    ONVIF_Space1DDescription ZoomPositionSpace;
};

struct ONVIF_PTZPresetTourSpotOptions
{
    ONVIF_PTZPresetTourPresetDetailOptions PresetDetail;
    ONVIF_DurationRange StayTime;
};

struct ONVIF_PTZPresetTourOptions
{
    int32_t AutoStart;
    ONVIF_PTZPresetTourStartingConditionOptions StartingCondition;
    ONVIF_PTZPresetTourSpotOptions TourSpot;
};

struct ONVIF_PTZMoveStatus
{
    // Counts only when MoveStatusFlag of the enclosing ONVIF_PTZStatus is set; then each axis has
    // its own flag, and with ZoomFlag 0 the value in Zoom means nothing.
    uint32_t PanTiltFlag : 1;
    uint32_t ZoomFlag : 1;
    uint32_t Reserved : 30;
    int32_t PanTilt;                    // ONVIF_MoveStatus
    int32_t Zoom;
};

struct ONVIF_PTZStatus
{
    uint32_t PositionFlag : 1;
    uint32_t MoveStatusFlag : 1;
    uint32_t ErrorFlag : 1;
    uint32_t Reserved : 29;
    ONVIF_PTZVector Position;
    ONVIF_PTZMoveStatus MoveStatus;
    char Error[100];
    XSDDateTime UtcTime;
};

struct tptz_GetServiceCapabilities_RES
{
    ONVIF_PTZCapabilities Capabilities;
};

struct tptz_GetNodes_RES
{
    // Points at the nodes instead of holding them: a copy of this record shares the same nodes.
    ONVIF_PTZNode* PTZNode;
};

struct tptz_GetNode_RES
{
    ONVIF_PTZNode PTZNode;
};

struct tptz_GetPresets_RES
{
    ONVIF_PTZPreset* Preset;
};

struct tptz_SetPreset_RES
{
    char PresetToken[ONVIF_TOKEN_LEN];
};

struct tptz_GetStatus_RES
{
    ONVIF_PTZStatus PTZStatus;
};

struct tptz_GetConfigurations_RES
{
    ONVIF_PTZConfiguration* PTZConfiguration;
};

struct tptz_GetConfiguration_RES
{
    ONVIF_PTZConfiguration PTZConfiguration;
};

struct tptz_GetPresetTours_RES
{
    ONVIF_PresetTour* PresetTour;
};

struct tptz_GetPresetTour_RES
{
    ONVIF_PresetTour PresetTour;
};

struct tptz_CreatePresetTour_RES
{
    char PresetTourToken[ONVIF_TOKEN_LEN];
};

struct tptz_SendAuxiliaryCommand_RES
{
    char AuxiliaryResponse[TPTZ_AUX_RESPONSE_LEN];
};

struct tptz_GetConfigurationOptions_RES
{
    ONVIF_PTZConfigurationOptions PTZConfigurationOptions;
};

struct tptz_GetPresetTourOptions_RES
{
    ONVIF_PTZPresetTourOptions Options;
};
