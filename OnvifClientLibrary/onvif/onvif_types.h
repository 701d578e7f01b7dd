#pragma once
// ONVIF value records shared by the request writers, the response parsers and the device
// record. Records are plain: zeroed on creation, texts in fixed arrays kept NUL-terminated
// (filled with at most size - 1 characters), optional members announced by the presence bits
// of the word that opens the record, repeated elements as singly linked lists whose first
// field is the next pointer (see onvif_device.h for the list functions).
#include <stdint.h>
#include "onvif_util.h"
#include "onvif_enum.h"

// Text sizes (bytes, NUL included).
#define ONVIF_TOKEN_LEN 100
#define ONVIF_NAME_LEN 100
#define ONVIF_URI_LEN 256
#define ONVIF_STREAM_URI_LEN 300
#define ONVIF_SPACE_LEN 256
#define ONVIF_FAULT_CODE_LEN 128
#define ONVIF_FAULT_REASON_LEN 256
#define ONVIF_SCOPE_ITEM_LEN 128
#define ONVIF_DEVINFO_LEN 64
#define ONVIF_ENDPOINT_REF_LEN 100

// Caps of repeated elements.
#define ONVIF_MAX_LIST_ITEMS 10         // "Items" of an int or float list
#define ONVIF_MAX_SCOPES 100

// A duration in whole seconds; a date-time in seconds since 1970 (UTC).
typedef int32_t XSDDuration;
typedef int64_t XSDDateTime;

// ---- small value records ----

struct ONVIF_IntList
{
    uint32_t count;                     // 0..ONVIF_MAX_LIST_ITEMS
    int32_t items[ONVIF_MAX_LIST_ITEMS];
};

struct ONVIF_FloatList
{
    uint32_t count;                     // 0..ONVIF_MAX_LIST_ITEMS
    float items[ONVIF_MAX_LIST_ITEMS];
};

struct ONVIF_IntRange
{
    int32_t Min;
    int32_t Max;
};

struct ONVIF_FloatRange
{
    float Min;
    float Max;
};

struct ONVIF_FloatPair
{
    float first;
    float second;
};

struct ONVIF_DurationRange
{
    XSDDuration Min;
    XSDDuration Max;
};

struct ONVIF_Vector2D
{
    uint32_t SpaceFlag : 1;
    uint32_t Reserved : 31;
    float x;
    float y;
    char space[ONVIF_SPACE_LEN];
};

struct ONVIF_Vector1D
{
    uint32_t SpaceFlag : 1;
    uint32_t Reserved : 31;
    float x;
    char space[ONVIF_SPACE_LEN];
};

struct ONVIF_PTZVector
{
    uint32_t PanTiltFlag : 1;
    uint32_t ZoomFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_Vector2D PanTilt;
    ONVIF_Vector1D Zoom;
};

struct ONVIF_Fault
{
    char Code[ONVIF_FAULT_CODE_LEN];
    char Subcode[ONVIF_FAULT_CODE_LEN];
    char Reason[ONVIF_FAULT_REASON_LEN];
};

// Device types of WS-Discovery.
#define ONVIF_DEVICE_TYPE_NONE 0
#define ONVIF_DEVICE_TYPE_NVT 1         // network video transmitter, or the plain device type
#define ONVIF_DEVICE_TYPE_NVD 2         // network video display
#define ONVIF_DEVICE_TYPE_NVS 3         // network video storage
#define ONVIF_DEVICE_TYPE_NVA 4         // network video analytics

struct ONVIF_Version
{
    int32_t Major;
    int32_t Minor;
};

struct ONVIF_Scope
{
    ONVIF_ScopeDefinition ScopeDef;
    char ScopeItem[ONVIF_SCOPE_ITEM_LEN];
};

// A discovered device; also the leading part of ONVIF_DEVICE.
struct ONVIF_PROBE_INFO
{
    uint32_t type;                      // ONVIF_DEVICE_TYPE_*
    char EndpointReference[ONVIF_ENDPOINT_REF_LEN];
    uint32_t MetadataVersion;
    uint32_t scope_count;               // 0..ONVIF_MAX_SCOPES
    ONVIF_Scope scopes[ONVIF_MAX_SCOPES];
    ONVIF_XADDR xaddr;                  // the device service
};

struct tds_GetDeviceInformation_RES
{
    char Manufacturer[ONVIF_DEVINFO_LEN];
    char Model[ONVIF_DEVINFO_LEN];
    char FirmwareVersion[ONVIF_DEVINFO_LEN];
    char SerialNumber[ONVIF_DEVINFO_LEN];
    char HardwareId[ONVIF_DEVINFO_LEN];
};

// ---- items of event messages and analytics parameters ----

struct ONVIF_SimpleItem
{
    ONVIF_SimpleItem* next;
    char Name[ONVIF_NAME_LEN];
    char Value[ONVIF_NAME_LEN];
};

struct ONVIF_ElementItem
{
    ONVIF_ElementItem* next;
    uint32_t AnyFlag : 1;
    uint32_t Reserved : 31;
    char Name[ONVIF_NAME_LEN];
    char* Any;                          // the first child as XML text; owned by the list
};

struct ONVIF_ItemList
{
    ONVIF_SimpleItem* SimpleItem;
    ONVIF_ElementItem* ElementItem;
};

// One analytics module or rule.
#define ONVIF_ANY_ATTRIBUTE_LEN 256
struct ONVIF_Config
{
    ONVIF_Config* next;
    uint32_t AnyAttributeFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_ItemList Parameters;
    char Name[ONVIF_NAME_LEN];
    char Type[ONVIF_NAME_LEN];
    char AnyAttribute[ONVIF_ANY_ATTRIBUTE_LEN];   // `prefix:name="value"` found after Type
};

// ---- event notifications ----

struct ONVIF_Message
{
    uint32_t PropertyOperationFlag : 1;
    uint32_t SourceFlag : 1;
    uint32_t KeyFlag : 1;
    uint32_t DataFlag : 1;
    uint32_t Reserved : 28;
    XSDDateTime UtcTime;
    ONVIF_ItemList Source;
    ONVIF_ItemList Key;
    ONVIF_ItemList Data;
    ONVIF_PropertyOperation PropertyOperation;
};

#define ONVIF_NOTIFY_TEXT_LEN 256
struct ONVIF_NotificationMessage
{
    ONVIF_NotificationMessage* next;
    char SubscriptionReference[ONVIF_NOTIFY_TEXT_LEN];
    char ProducerReference[ONVIF_NOTIFY_TEXT_LEN];
    char TopicDialect[ONVIF_NOTIFY_TEXT_LEN];
    char Topic[ONVIF_NOTIFY_TEXT_LEN];
    ONVIF_Message Message;
};

struct ONVIF_ImagingPreset
{
    ONVIF_ImagingPreset* next;
    char Name[ONVIF_NAME_LEN];
    char token[ONVIF_TOKEN_LEN];
    char type[64];
};

#include "onvif_device_types.h"
#include "onvif_media_types.h"
#include "onvif_ptz_types.h"
#include "onvif_cap_types.h"
