#pragma once
// Request and response records of the provisioning operations: manual moves of a video
// source's mechanics for installation, their stop, and the usage counters. The service's
// capabilities (with each source's limits) are ONVIF_ProvisioningCapabilities of
// onvif_cap_types.h.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

// The five move requests share one shape; only the direction's enumeration differs.
#define TPV_MOVE_REQ(op, direction)                                                              \
    struct tpv_##op##_REQ                                                                        \
    {                                                                                            \
        uint32_t TimeoutFlag : 1;                                                                \
        uint32_t Reserved : 31;                                                                  \
        char VideoSource[ONVIF_TOKEN_LEN];                                                       \
        direction Direction;                                                                     \
        XSDDuration Timeout;            /* s */                                                  \
    };
TPV_MOVE_REQ(PanMove, ONVIF_PanDirection)
TPV_MOVE_REQ(TiltMove, ONVIF_TiltDirection)
TPV_MOVE_REQ(ZoomMove, ONVIF_ZoomDirection)
TPV_MOVE_REQ(RollMove, ONVIF_RollDirection)
TPV_MOVE_REQ(FocusMove, ONVIF_FocusDirection)
#undef TPV_MOVE_REQ

struct ONVIF_Usage
{
    uint32_t PanFlag : 1;
    uint32_t TiltFlag : 1;
    uint32_t ZoomFlag : 1;
    uint32_t RollFlag : 1;
    uint32_t FocusFlag : 1;
    uint32_t Reserved : 27;
    int32_t Pan;
    int32_t Tilt;
    int32_t Zoom;
    int32_t Roll;
    int32_t Focus;
};

// ---- responses ----
// Stop and GetUsage carry only the VideoSource (onvif_req_types.h).

struct tpv_GetServiceCapabilities_RES
{
    ONVIF_ProvisioningCapabilities Capabilities;
};

struct tpv_GetUsage_RES
{
    ONVIF_Usage Usage;
};
