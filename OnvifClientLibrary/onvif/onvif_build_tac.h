#pragma once
// Body writers of the access control and door control requests: paged and token-list
// requests, access points, areas, doors and AccessDoor.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record, a negative duration or a value XML cannot carry. Values are XML-escaped;
// optional elements go out only with their presence bit.
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_tac_types.h"

// ---- shared requests (append to b) ----
// "<prefix:op>", Limit and StartReference with their bits, "</prefix:op>"; a null request
// writes the bare element pair.
void build_ListRequest_pkt(ONVIF_PKT_BUF* b, const char* prefix, const char* op, const ONVIF_ListRequest* req);
// "<prefix:op>", one Token per non-empty slot in slot order, "</prefix:op>".
void build_TokenListRequest_pkt(ONVIF_PKT_BUF* b, const char* prefix, const char* op,
                                const ONVIF_TokenListRequest* req);

// ---- shapes several operations share ----
// Each writes "<prefix:op>" around its record; the "S" rows of onvif_ops.def name the shape,
// and their build_<svc>_<op>_xml writers below are made from those rows
// (onvif_build_shaped.cpp).
// A paged list request; a null record asks for the first page at the device's own limit.
int build_ListRequest_body(char* buf, int len, const char* prefix, const char* op, const ONVIF_ListRequest* r);
int build_Tokens_body(char* buf, int len, const char* prefix, const char* op, const ONVIF_TokenListRequest* r);
int build_AccessPoint_body(char* buf, int len, const char* prefix, const char* op,
                           const tac_CreateAccessPoint_REQ* r);
int build_Area_body(char* buf, int len, const char* prefix, const char* op, const tac_CreateArea_REQ* r);
int build_Door_body(char* buf, int len, const char* prefix, const char* op, const tdc_CreateDoor_REQ* r);

// ---- types ----
// Name, Description, AreaFrom, AreaTo, EntityType (with its attribute text inside the start
// tag), Entity and the Capabilities element. 0 when the attribute text is not one
// name="value" pair.
int build_AccessPointInfo_pkt(ONVIF_PKT_BUF* b, const ONVIF_AccessPoint* ap);
// Name, Description and the Capabilities element with its 14 attributes.
void build_DoorInfo_pkt(ONVIF_PKT_BUF* b, const ONVIF_DoorInfo* info);
// ReleaseTime, OpenTime and the four optional durations.
void build_DoorTimings_pkt(ONVIF_PKT_BUF* b, const ONVIF_DoorTimings* t);
// The door info, DoorType and Timings (inside a <tdc:Door> the caller opens).
void build_Door_pkt(ONVIF_PKT_BUF* b, const ONVIF_Door* door);

int build_AccessPointInfo_xml(char* buf, int len, const ONVIF_AccessPoint* ap);
int build_DoorInfo_xml(char* buf, int len, const ONVIF_DoorInfo* info);
int build_DoorTimings_xml(char* buf, int len, const ONVIF_DoorTimings* t);
int build_Door_xml(char* buf, int len, const ONVIF_Door* door);

// ---- access control ----
int build_tac_GetAccessPointInfoList_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tac_GetAccessPointInfoList_REQ* p_req);
int build_tac_GetAccessPointInfo_xml(char* buf, int len, ONVIF_DEVICE* device, tac_GetAccessPointInfo_REQ* p_req);
int build_tac_GetAccessPointList_xml(char* buf, int len, ONVIF_DEVICE* device, tac_GetAccessPointList_REQ* p_req);
int build_tac_GetAccessPoints_xml(char* buf, int len, ONVIF_DEVICE* device, tac_GetAccessPoints_REQ* p_req);
int build_tac_CreateAccessPoint_xml(char* buf, int len, ONVIF_DEVICE* device, tac_CreateAccessPoint_REQ* p_req);
int build_tac_SetAccessPoint_xml(char* buf, int len, ONVIF_DEVICE* device, tac_SetAccessPoint_REQ* p_req);
int build_tac_ModifyAccessPoint_xml(char* buf, int len, ONVIF_DEVICE* device, tac_ModifyAccessPoint_REQ* p_req);
int build_tac_GetAreaInfoList_xml(char* buf, int len, ONVIF_DEVICE* device, tac_GetAreaInfoList_REQ* p_req);
int build_tac_GetAreaInfo_xml(char* buf, int len, ONVIF_DEVICE* device, tac_GetAreaInfo_REQ* p_req);
int build_tac_GetAreaList_xml(char* buf, int len, ONVIF_DEVICE* device, tac_GetAreaList_REQ* p_req);
int build_tac_GetAreas_xml(char* buf, int len, ONVIF_DEVICE* device, tac_GetAreas_REQ* p_req);
int build_tac_CreateArea_xml(char* buf, int len, ONVIF_DEVICE* device, tac_CreateArea_REQ* p_req);
int build_tac_SetArea_xml(char* buf, int len, ONVIF_DEVICE* device, tac_SetArea_REQ* p_req);
int build_tac_ModifyArea_xml(char* buf, int len, ONVIF_DEVICE* device, tac_ModifyArea_REQ* p_req);

// ---- door control ----
int build_tdc_GetDoorInfoList_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_GetDoorInfoList_REQ* p_req);
int build_tdc_GetDoorInfo_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_GetDoorInfo_REQ* p_req);
// 0 or more seconds for each duration sent.
int build_tdc_AccessDoor_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_AccessDoor_REQ* p_req);
int build_tdc_GetDoors_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_GetDoors_REQ* p_req);
int build_tdc_GetDoorList_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_GetDoorList_REQ* p_req);
int build_tdc_CreateDoor_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_CreateDoor_REQ* p_req);
int build_tdc_SetDoor_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_SetDoor_REQ* p_req);
int build_tdc_ModifyDoor_xml(char* buf, int len, ONVIF_DEVICE* device, tdc_ModifyDoor_REQ* p_req);
