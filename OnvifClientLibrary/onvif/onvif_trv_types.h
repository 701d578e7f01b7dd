#pragma once
// Request and response records of the receiver operations: the receivers through which a
// recorder pulls RTSP streams from other devices.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

#define TRV_MEDIA_URI_LEN 256

struct ONVIF_ReceiverStreamSetup
{
    ONVIF_StreamType Stream;
    ONVIF_TransportProtocol Protocol;
};

struct ONVIF_ReceiverConfiguration
{
    ONVIF_ReceiverMode Mode;
    char MediaUri[TRV_MEDIA_URI_LEN];   // as the device stores it: never cut, never unescaped
    ONVIF_ReceiverStreamSetup StreamSetup;
};

// One receiver; also the item of the GetReceivers list.
struct ONVIF_Receiver
{
    ONVIF_Receiver* next;
    char Token[ONVIF_TOKEN_LEN];
    ONVIF_ReceiverConfiguration Configuration;
};

// ---- requests ----
// GetReceiver, DeleteReceiver and GetReceiverState carry only the token (onvif_req_types.h
// defines them, and SetReceiverMode).

struct trv_CreateReceiver_REQ
{
    ONVIF_ReceiverConfiguration Configuration;
};

struct trv_ConfigureReceiver_REQ
{
    char ReceiverToken[ONVIF_TOKEN_LEN];
    ONVIF_ReceiverConfiguration Configuration;
};

// ---- responses ----

struct trv_GetServiceCapabilities_RES
{
    ONVIF_ReceiverCapabilities Capabilities;
};

// The list head comes first: the dispatcher clears it before reading.
struct trv_GetReceivers_RES
{
    ONVIF_Receiver* Receivers;
};

struct trv_GetReceiver_RES
{
    ONVIF_Receiver Receiver;            // Receiver.next stays NULL
};

struct trv_CreateReceiver_RES
{
    ONVIF_Receiver Receiver;            // Receiver.next stays NULL
};

// Eight bytes: the dispatcher clears it as it clears a list head.
struct trv_GetReceiverState_RES
{
    ONVIF_ReceiverState State;
    int32_t AutoCreated;                // 0 / 1
};
