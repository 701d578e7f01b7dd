#pragma once
// Readers of the PTZ (ver20) answers: nodes with their coordinate spaces, presets, status,
// configurations and preset tours.
//
// The conventions of onvif_parse_trt.h hold: a token that does not fit its field fails the
// element instead of being cut; a list whose element fails is freed whole. Response parsers
// take the <Op>Response element and a record the dispatcher prepared.
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_tptz_types.h"

// ---- records ----
int onvif_parse_Space2DDescription(XML_NODE* node, ONVIF_Space2DDescription* space);
int onvif_parse_Space1DDescription(XML_NODE* node, ONVIF_Space1DDescription* space);
// Only the first space of each name is read.
int onvif_parse_PTZSpaces(XML_NODE* node, ONVIF_PTZSpaces* spaces);
int onvif_parse_PTZPresetTourSupported(XML_NODE* node, ONVIF_PTZPresetTourSupported* tour);
// Everything but the token, which the list parser reads.
int onvif_parse_PTZNode(XML_NODE* node, ONVIF_PTZNode* ptz_node);
int onvif_parse_PTZPreset(XML_NODE* node, ONVIF_PTZPreset* preset);
int onvif_parse_MoveStatus(XML_NODE* node, ONVIF_PTZMoveStatus* status);
int onvif_parse_PTZStatus(XML_NODE* node, ONVIF_PTZStatus* status);
int onvif_parse_PTZPresetTourPresetDetail(XML_NODE* node, ONVIF_PTZPresetTourPresetDetail* detail);
int onvif_parse_PTZPresetTourSpot(XML_NODE* node, ONVIF_PTZPresetTourSpot* spot);
int onvif_parse_PTZPresetTourStatus(XML_NODE* node, ONVIF_PTZPresetTourStatus* status);
int onvif_parse_PTZPresetTourStartingCondition(XML_NODE* node,
                                               ONVIF_PTZPresetTourStartingCondition* cond);
// On 0 the tour's spot list is already freed.
int onvif_parse_PresetTour(XML_NODE* node, ONVIF_PresetTour* tour);
// Children "Min" and "Max" as durations in seconds.
int onvif_parse_DurationRange(XML_NODE* node, ONVIF_DurationRange* range);
int onvif_parse_PTControlDirectionOptions(XML_NODE* node, ONVIF_PTControlDirectionOptions* opt);
int onvif_parse_PTZConfigurationOptions(XML_NODE* node, ONVIF_PTZConfigurationOptions* opt);
// Direction values are compared exactly, case included.
int onvif_parse_PTZPresetTourStartingConditionOptions(XML_NODE* node,
                                                      ONVIF_PTZPresetTourStartingConditionOptions* opt);
int onvif_parse_PTZPresetTourPresetDetailOptions(XML_NODE* node,
                                                 ONVIF_PTZPresetTourPresetDetailOptions* opt);
int onvif_parse_PTZPresetTourSpotOptions(XML_NODE* node, ONVIF_PTZPresetTourSpotOptions* opt);
int onvif_parse_PTZPresetTourOptions(XML_NODE* node, ONVIF_PTZPresetTourOptions* opt);

// ---- answers ----
// 0 without "Capabilities".
int onvif_parse_tptz_GetServiceCapabilities(XML_NODE* p_node, tptz_GetServiceCapabilities_RES* p_res);
int onvif_parse_tptz_GetNodes(XML_NODE* p_node, tptz_GetNodes_RES* p_res);
int onvif_parse_tptz_GetNode(XML_NODE* p_node, tptz_GetNode_RES* p_res);
int onvif_parse_tptz_GetPresets(XML_NODE* p_node, tptz_GetPresets_RES* p_res);
int onvif_parse_tptz_SetPreset(XML_NODE* p_node, tptz_SetPreset_RES* p_res);
// 0 without "PTZStatus".
int onvif_parse_tptz_GetStatus(XML_NODE* p_node, tptz_GetStatus_RES* p_res);
int onvif_parse_tptz_GetConfigurations(XML_NODE* p_node, tptz_GetConfigurations_RES* p_res);
int onvif_parse_tptz_GetConfiguration(XML_NODE* p_node, tptz_GetConfiguration_RES* p_res);
// 0 without "PTZConfigurationOptions".
int onvif_parse_tptz_GetConfigurationOptions(XML_NODE* p_node, tptz_GetConfigurationOptions_RES* p_res);
int onvif_parse_tptz_GetPresetTourOptions(XML_NODE* p_node, tptz_GetPresetTourOptions_RES* p_res);
int onvif_parse_tptz_GetPresetTours(XML_NODE* p_node, tptz_GetPresetTours_RES* p_res);
// 0 without "PresetTour".
int onvif_parse_tptz_GetPresetTour(XML_NODE* p_node, tptz_GetPresetTour_RES* p_res);
int onvif_parse_tptz_CreatePresetTour(XML_NODE* p_node, tptz_CreatePresetTour_RES* p_res);
int onvif_parse_tptz_SendAuxiliaryCommand(XML_NODE* p_node, tptz_SendAuxiliaryCommand_RES* p_res);
