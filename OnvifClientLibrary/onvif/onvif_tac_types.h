#pragma once
// Request and response records of the access control operations (access points and areas)
// and of the door control operations (doors, their state and the door commands).
//
// Presence words open the records that have optional elements: a clear bit leaves its
// element out of a request, and a reader sets the bit only when the element was there with
// text. The list items (access points, areas, doors) are next-linked, appended with
// onvif_add_<T> and freed with onvif_free_<T>s; a request record that embeds one ignores its
// next pointer.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

#define TAC_DESCRIPTION_LEN 1024
#define TAC_ENTITY_ATTR_LEN 256         // the attribute text written inside EntityType
#define TAC_TYPE_LIST_LEN 200           // SupportedRecognitionTypes, SupportedFeedbackTypes
#define TDC_DOOR_TYPE_LEN 64
#define TAC_MAX_TOKENS 10               // token slots of a token-list request

// ---- shared list requests ----

// A paged request: Limit and StartReference each with their bit.
struct ONVIF_ListRequest
{
    uint32_t LimitFlag : 1;
    uint32_t StartReferenceFlag : 1;
    uint32_t Reserved : 30;
    int32_t Limit;
    char StartReference[ONVIF_TOKEN_LEN];
};

// The tokens asked for; empty slots are skipped.
struct ONVIF_TokenListRequest
{
    char Token[TAC_MAX_TOKENS][ONVIF_TOKEN_LEN];
};

// ---- access control ----

struct ONVIF_AccessPointCapabilities
{
    uint32_t DisableAccessPoint : 1;
    uint32_t Duress : 1;
    uint32_t AnonymousAccess : 1;
    uint32_t AccessTaken : 1;
    uint32_t ExternalAuthorization : 1;
    uint32_t IdentifierAccess : 1;
    uint32_t SupportedRecognitionTypesFlag : 1;
    uint32_t SupportedFeedbackTypesFlag : 1;
    uint32_t Reserved : 24;
    char SupportedRecognitionTypes[TAC_TYPE_LIST_LEN];
    char SupportedFeedbackTypes[TAC_TYPE_LIST_LEN];
};

// One access point as the service describes it.
struct ONVIF_AccessPoint
{
    uint32_t DescriptionFlag : 1;
    uint32_t AreaFromFlag : 1;
    uint32_t AreaToFlag : 1;
    uint32_t EntityTypeFlag : 1;
    uint32_t EntityTypeAttrFlag : 1;    // EntityTypeAttr goes inside the EntityType start tag
    uint32_t Reserved : 27;
    char token[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    char Description[TAC_DESCRIPTION_LEN];
    char AreaFrom[ONVIF_TOKEN_LEN];
    char AreaTo[ONVIF_TOKEN_LEN];
    char EntityType[ONVIF_TOKEN_LEN];
    char EntityTypeAttr[TAC_ENTITY_ATTR_LEN];   // e.g. xmlns:pt="http://www.onvif.org/ver10/pacs"
    char Entity[ONVIF_TOKEN_LEN];
    ONVIF_AccessPointCapabilities Capabilities;
};

// An access point of a list answer; the AccessPoint answers add its authentication profile.
struct ONVIF_AccessPointInfo
{
    ONVIF_AccessPointInfo* next;
    uint32_t Reserved0 : 1;
    uint32_t AuthenticationProfileTokenFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_AccessPoint AccessPointInfo;
    char AuthenticationProfileToken[ONVIF_TOKEN_LEN];
};

struct ONVIF_AreaInfo
{
    ONVIF_AreaInfo* next;
    uint32_t DescriptionFlag : 1;
    uint32_t Reserved : 31;
    char token[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    char Description[TAC_DESCRIPTION_LEN];
};

// ---- door control ----

struct ONVIF_DoorCapabilities
{
    int32_t Access;
    int32_t AccessTimingOverride;
    int32_t Lock;
    int32_t Unlock;
    int32_t Block;
    int32_t DoubleLock;
    int32_t LockDown;
    int32_t LockOpen;
    int32_t DoorMonitor;
    int32_t LockMonitor;
    int32_t DoubleLockMonitor;
    int32_t Alarm;
    int32_t Tamper;
    int32_t Fault;
};

struct ONVIF_DoorInfo
{
    ONVIF_DoorInfo* next;
    uint32_t DescriptionFlag : 1;
    uint32_t Reserved : 31;
    char token[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    char Description[TAC_DESCRIPTION_LEN];
    ONVIF_DoorCapabilities Capabilities;
};

// Seconds.
struct ONVIF_DoorTimings
{
    uint32_t ExtendedReleaseTimeFlag : 1;
    uint32_t DelayTimeBeforeRelockFlag : 1;
    uint32_t ExtendedOpenTimeFlag : 1;
    uint32_t PreAlarmTimeFlag : 1;
    uint32_t Reserved : 28;
    uint32_t ReleaseTime;
    uint32_t OpenTime;
    uint32_t ExtendedReleaseTime;
    uint32_t DelayTimeBeforeRelock;
    uint32_t ExtendedOpenTime;
    uint32_t PreAlarmTime;
};

struct ONVIF_Door
{
    ONVIF_Door* next;
    ONVIF_DoorInfo DoorInfo;            // its next pointer is not used
    char DoorType[TDC_DOOR_TYPE_LEN];
    ONVIF_DoorTimings Timings;
};

struct ONVIF_DoorTamper
{
    char Reason[ONVIF_TOKEN_LEN];
    ONVIF_DoorTamperState State;
};

struct ONVIF_DoorFault
{
    char Reason[ONVIF_TOKEN_LEN];
    ONVIF_DoorFaultState State;
};

struct ONVIF_DoorState
{
    uint32_t DoorPhysicalStateFlag : 1;
    uint32_t LockPhysicalStateFlag : 1;
    uint32_t DoubleLockPhysicalStateFlag : 1;
    uint32_t AlarmFlag : 1;
    uint32_t TamperFlag : 1;
    uint32_t FaultFlag : 1;
    uint32_t Reserved : 26;
    ONVIF_DoorPhysicalState DoorPhysicalState;
    ONVIF_LockPhysicalState LockPhysicalState;
    ONVIF_LockPhysicalState DoubleLockPhysicalState;
    ONVIF_DoorAlarmState Alarm;
    ONVIF_DoorTamper Tamper;
    ONVIF_DoorFault Fault;
    ONVIF_DoorMode DoorMode;
};

// ---- access control requests ----
// DeleteAccessPoint, DeleteArea, GetAccessPointState, EnableAccessPoint and
// DisableAccessPoint take the one-token records of onvif_req_types.h.

// A null record writes the bare element pair.
struct tac_GetAccessPointInfoList_REQ : ONVIF_ListRequest {};
struct tac_GetAccessPointList_REQ : ONVIF_ListRequest {};
struct tac_GetAreaInfoList_REQ : ONVIF_ListRequest {};
struct tac_GetAreaList_REQ : ONVIF_ListRequest {};

struct tac_GetAccessPointInfo_REQ : ONVIF_TokenListRequest {};
struct tac_GetAccessPoints_REQ : ONVIF_TokenListRequest {};
struct tac_GetAreaInfo_REQ : ONVIF_TokenListRequest {};
struct tac_GetAreas_REQ : ONVIF_TokenListRequest {};

struct tac_CreateAccessPoint_REQ
{
    uint32_t AuthenticationProfileTokenFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_AccessPoint AccessPoint;
    char AuthenticationProfileToken[ONVIF_TOKEN_LEN];
};
struct tac_SetAccessPoint_REQ : tac_CreateAccessPoint_REQ {};
struct tac_ModifyAccessPoint_REQ : tac_CreateAccessPoint_REQ {};

struct tac_CreateArea_REQ
{
    ONVIF_AreaInfo Area;
};
struct tac_SetArea_REQ : tac_CreateArea_REQ {};
struct tac_ModifyArea_REQ : tac_CreateArea_REQ {};

// ---- access control responses ----

struct tac_GetServiceCapabilities_RES
{
    ONVIF_AccessControlCapabilities Capabilities;
};

// The token-list answers open with their list head: the dispatcher clears just that word.
struct tac_GetAccessPointInfo_RES
{
    ONVIF_AccessPointInfo* AccessPointInfo;
};

struct tac_GetAccessPoints_RES
{
    ONVIF_AccessPointInfo* AccessPoint;
};

struct tac_GetAreaInfo_RES
{
    ONVIF_AreaInfo* AreaInfo;
};

struct tac_GetAreas_RES
{
    ONVIF_AreaInfo* Area;
};

struct tac_GetAccessPointInfoList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    ONVIF_AccessPointInfo* AccessPointInfo;
};

struct tac_GetAccessPointList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    ONVIF_AccessPointInfo* AccessPoint;
};

struct tac_GetAreaInfoList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    ONVIF_AreaInfo* AreaInfo;
};

struct tac_GetAreaList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    ONVIF_AreaInfo* Area;
};

struct tac_CreateAccessPoint_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

struct tac_CreateArea_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

struct tac_GetAccessPointState_RES
{
    int32_t Enabled;
};

// ---- door control requests ----
// GetDoorState, the eight door commands and DeleteDoor take the one-token records.

struct tdc_GetDoorInfoList_REQ : ONVIF_ListRequest {};
struct tdc_GetDoorList_REQ : ONVIF_ListRequest {};
struct tdc_GetDoorInfo_REQ : ONVIF_TokenListRequest {};
struct tdc_GetDoors_REQ : ONVIF_TokenListRequest {};

struct tdc_AccessDoor_REQ
{
    uint32_t UseExtendedTimeFlag : 1;
    uint32_t AccessTimeFlag : 1;
    uint32_t OpenTooLongTimeFlag : 1;
    uint32_t PreAlarmTimeFlag : 1;
    uint32_t Reserved : 28;
    char Token[ONVIF_TOKEN_LEN];
    int32_t UseExtendedTime;
    XSDDuration AccessTime;             // s
    XSDDuration OpenTooLongTime;        // s
    XSDDuration PreAlarmTime;           // s
};

struct tdc_CreateDoor_REQ
{
    ONVIF_Door Door;
};
struct tdc_SetDoor_REQ : tdc_CreateDoor_REQ {};
struct tdc_ModifyDoor_REQ : tdc_CreateDoor_REQ {};

// ---- door control responses ----

struct tdc_GetServiceCapabilities_RES
{
    ONVIF_DoorControlCapabilities Capabilities;
};

struct tdc_GetDoorInfo_RES
{
    ONVIF_DoorInfo* DoorInfo;
};

struct tdc_GetDoors_RES
{
    ONVIF_Door* Door;
};

struct tdc_GetDoorInfoList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    ONVIF_DoorInfo* DoorInfo;
};

struct tdc_GetDoorList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    ONVIF_Door* Door;
};

struct tdc_GetDoorState_RES
{
    ONVIF_DoorState DoorState;
};

struct tdc_CreateDoor_RES
{
    char Token[ONVIF_TOKEN_LEN];
};
