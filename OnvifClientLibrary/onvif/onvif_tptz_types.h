#pragma once
// Request and response records of the PTZ (ver20) operations that carry structured data:
// the requests the PTZ body writers read and the answers the PTZ parsers fill.
#include <stdint.h>
#include "onvif_types.h"

#define TPTZ_AUX_RESPONSE_LEN 1024

// ---- requests ----

struct tptz_SetPreset_REQ
{
    uint32_t PresetTokenFlag : 1;
    uint32_t PresetNameFlag : 1;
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
    uint32_t PanTilt;
    uint32_t Zoom;
};

// ---- answers ----

struct ONVIF_PTZMoveStatus
{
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
