#pragma once
// Readers of the provisioning answers: the service's capabilities and the usage counters.
//
// The conventions of onvif_parse_common.h hold.
#include "xml_node.h"
#include "onvif_tpv_types.h"

// "Pan", "Tilt", "Zoom", "Roll", "Focus", each with text setting its bit.
int onvif_parse_Usage(XML_NODE* node, ONVIF_Usage* usage);

// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_tpv_GetServiceCapabilities(XML_NODE* p_node, tpv_GetServiceCapabilities_RES* p_res);
// 0 without "Usage".
int onvif_parse_tpv_GetUsage(XML_NODE* p_node, tpv_GetUsage_RES* p_res);
