#pragma once
// Readers of the analytics (ver20) answers: rules and modules, their descriptions, options
// and the supported metadata.
//
// The conventions of onvif_parse_common.h hold. A list whose item fails is freed whole and
// the answer fails (0). Response parsers take the <Op>Response element and a record the
// dispatcher prepared.
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_tan_types.h"

// ---- records ----
// "Source", "Key", "Data" (each sets its flag) and "ParentTopic"; IsProperty is the caller's.
int onvif_parse_MessageDescription(XML_NODE* node, ONVIF_MessageDescription* msg);
// Attribute "Name" (0 when it does not fit), "Parameters" and the repeated "Messages".
int onvif_parse_RuleDescription(XML_NODE* node, ONVIF_ConfigDescription* desc);
// A rule description plus the attributes "fixed" and "maxInstances".
int onvif_parse_AnalyticsModuleDescription(XML_NODE* node, ONVIF_ConfigDescription* desc);
int onvif_parse_ConfigOptions(XML_NODE* node, ONVIF_ConfigOptions* opt);
int onvif_parse_MetadataInfo(XML_NODE* node, ONVIF_MetadataInfo* info);
// The children of node as one XML text in a zero-filled buffer (free() it); NULL when node
// has no element child or the allocation fails.
char* onvif_children_xml(XML_NODE* node);

// ---- answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_tan_GetServiceCapabilities(XML_NODE* p_node, tan_GetServiceCapabilities_RES* p_res);
// Reads the "SupportedRules" child, or the response element itself when its children are
// there unwrapped; 0 when there is neither.
int onvif_parse_tan_GetSupportedRules(XML_NODE* p_node, tan_GetSupportedRules_RES* p_res);
int onvif_parse_tan_GetRules(XML_NODE* p_node, tan_GetRules_RES* p_res);
int onvif_parse_tan_GetAnalyticsModules(XML_NODE* p_node, tan_GetAnalyticsModules_RES* p_res);
// 0 without "SupportedAnalyticsModules".
int onvif_parse_tan_GetSupportedAnalyticsModules(XML_NODE* p_node,
                                                 tan_GetSupportedAnalyticsModules_RES* p_res);
int onvif_parse_tan_GetRuleOptions(XML_NODE* p_node, tan_GetRuleOptions_RES* p_res);
int onvif_parse_tan_GetAnalyticsModuleOptions(XML_NODE* p_node, tan_GetAnalyticsModuleOptions_RES* p_res);
int onvif_parse_tan_GetSupportedMetadata(XML_NODE* p_node, tan_GetSupportedMetadata_RES* p_res);
