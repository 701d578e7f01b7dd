#pragma once
// Readers of the access control and door control answers: access points, areas, doors, door
// states and the tokens of created items.
//
// The conventions of onvif_parse_common.h hold. Optional elements set their presence bit
// only when they have text. A token (item attribute or answer element) is taken whole or the
// item fails, since a cut token names another item; a list whose item fails is freed whole
// and the answer fails. Result lists belong to the caller whatever the outcome
// (onvif_free_AccessPointInfos, onvif_free_AreaInfos, onvif_free_DoorInfos, onvif_free_Doors).
#include "xml_node.h"
#include "onvif_tac_types.h"

// ---- records ----
// Attributes of the Capabilities element; the two type lists keep their presence bits as
// they were.
int onvif_parse_AccessPointCapabilities(XML_NODE* node, ONVIF_AccessPointCapabilities* caps);
int onvif_parse_AccessPointInfo(XML_NODE* node, ONVIF_AccessPoint* ap);
// An "AccessPoint" item: the access point, then its "AuthenticationProfileToken".
int onvif_parse_AccessPoint(XML_NODE* node, ONVIF_AccessPointInfo* item);
int onvif_parse_AreaInfo(XML_NODE* node, ONVIF_AreaInfo* area);
// The 14 boolean attributes.
int onvif_parse_DoorCapabilities(XML_NODE* node, ONVIF_DoorCapabilities* caps);
int onvif_parse_DoorInfo(XML_NODE* node, ONVIF_DoorInfo* info);
int onvif_parse_DoorTimings(XML_NODE* node, ONVIF_DoorTimings* t);
int onvif_parse_Door(XML_NODE* node, ONVIF_Door* door);
// Always 1; states the converters do not know give their Unknown (or Normal) value.
int onvif_parse_DoorState(XML_NODE* node, ONVIF_DoorState* st);

// ---- access control answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_tac_GetServiceCapabilities(XML_NODE* p_node, tac_GetServiceCapabilities_RES* p_res);
int onvif_parse_tac_GetAccessPointInfoList(XML_NODE* p_node, tac_GetAccessPointInfoList_RES* p_res);
int onvif_parse_tac_GetAccessPointInfo(XML_NODE* p_node, tac_GetAccessPointInfo_RES* p_res);
int onvif_parse_tac_GetAccessPointList(XML_NODE* p_node, tac_GetAccessPointList_RES* p_res);
int onvif_parse_tac_GetAccessPoints(XML_NODE* p_node, tac_GetAccessPoints_RES* p_res);
// 0 without a "Token" text that fits: the item was made, but there is nothing to name it by.
int onvif_parse_tac_CreateAccessPoint(XML_NODE* p_node, tac_CreateAccessPoint_RES* p_res);
int onvif_parse_tac_GetAreaInfoList(XML_NODE* p_node, tac_GetAreaInfoList_RES* p_res);
int onvif_parse_tac_GetAreaInfo(XML_NODE* p_node, tac_GetAreaInfo_RES* p_res);
int onvif_parse_tac_GetAreaList(XML_NODE* p_node, tac_GetAreaList_RES* p_res);
int onvif_parse_tac_GetAreas(XML_NODE* p_node, tac_GetAreas_RES* p_res);
int onvif_parse_tac_CreateArea(XML_NODE* p_node, tac_CreateArea_RES* p_res);
// 0 without "AccessPointState": Enabled 0 would read as a disabled access point.
int onvif_parse_tac_GetAccessPointState(XML_NODE* p_node, tac_GetAccessPointState_RES* p_res);

// ---- door control answers ----
int onvif_parse_tdc_GetServiceCapabilities(XML_NODE* p_node, tdc_GetServiceCapabilities_RES* p_res);
int onvif_parse_tdc_GetDoorInfoList(XML_NODE* p_node, tdc_GetDoorInfoList_RES* p_res);
int onvif_parse_tdc_GetDoorInfo(XML_NODE* p_node, tdc_GetDoorInfo_RES* p_res);
// 0 without "DoorState".
int onvif_parse_tdc_GetDoorState(XML_NODE* p_node, tdc_GetDoorState_RES* p_res);
int onvif_parse_tdc_GetDoors(XML_NODE* p_node, tdc_GetDoors_RES* p_res);
int onvif_parse_tdc_GetDoorList(XML_NODE* p_node, tdc_GetDoorList_RES* p_res);
int onvif_parse_tdc_CreateDoor(XML_NODE* p_node, tdc_CreateDoor_RES* p_res);
