#pragma once
// Readers of the imaging (ver20) answers: settings, options, focus move options and status,
// and the imaging presets.
//
// The conventions of onvif_parse_common.h hold. The listed values of an option ("Mode",
// "Priority", "AutoFocusModes", "IrCutFilterModes") are read from the first child of that
// name through its following siblings of the same name with text; each known value
// (case ignored) sets its bit, others set nothing.
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_timg_types.h"

int onvif_parse_BacklightCompensationOptions20(XML_NODE* node, ONVIF_BacklightCompensationOptions20* opt);
int onvif_parse_WideDynamicRangeOptions20(XML_NODE* node, ONVIF_WideDynamicRangeOptions20* opt);
int onvif_parse_ExposureOptions20(XML_NODE* node, ONVIF_ExposureOptions20* opt);
int onvif_parse_FocusOptions20(XML_NODE* node, ONVIF_FocusOptions20* opt);
int onvif_parse_WhiteBalanceOptions20(XML_NODE* node, ONVIF_WhiteBalanceOptions20* opt);
int onvif_parse_ImagingOptions20(XML_NODE* node, ONVIF_ImagingOptions20* opt);
// Name, and the attributes token and type; a token that does not fit fails the element.
int onvif_parse_ImagingPreset(XML_NODE* node, ONVIF_ImagingPreset* preset);
int onvif_parse_FocusStatus20(XML_NODE* node, ONVIF_FocusStatus20* status);
// The "FocusStatus20" child of node.
int onvif_parse_FocusStatus(XML_NODE* node, ONVIF_FocusStatus20* status);
int onvif_parse_AbsoluteFocusOptions(XML_NODE* node, ONVIF_AbsoluteFocusOptions* opt);
int onvif_parse_RelativeFocusOptions(XML_NODE* node, ONVIF_RelativeFocusOptions20* opt);
int onvif_parse_ContinuousFocusOptions(XML_NODE* node, ONVIF_ContinuousFocusOptions* opt);
int onvif_parse_MoveOptions20(XML_NODE* node, ONVIF_MoveOptions20* opt);

// Response parsers: the <Op>Response element and the record the dispatcher prepared.
int onvif_parse_timg_GetServiceCapabilities(XML_NODE* p_node, timg_GetServiceCapabilities_RES* p_res);
// 0 without an "ImagingSettings" child.
int onvif_parse_timg_GetImagingSettings(XML_NODE* p_node, timg_GetImagingSettings_RES* p_res);
// 0 without "ImagingOptions", "Status" and "MoveOptions" in turn.
int onvif_parse_timg_GetOptions(XML_NODE* p_node, timg_GetOptions_RES* p_res);
int onvif_parse_timg_GetStatus(XML_NODE* p_node, timg_GetStatus_RES* p_res);
int onvif_parse_timg_GetMoveOptions(XML_NODE* p_node, timg_GetMoveOptions_RES* p_res);
int onvif_parse_timg_GetPresets(XML_NODE* p_node, timg_GetPresets_RES* p_res);
int onvif_parse_timg_GetCurrentPreset(XML_NODE* p_node, timg_GetCurrentPreset_RES* p_res);
