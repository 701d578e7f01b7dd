#pragma once
// Readers of the thermal answers: configurations of video sources, the palettes and tables
// they offer, and their radiometry parameters and ranges.
//
// The conventions of onvif_parse_common.h hold. A token that does not fit its field fails its
// item (a cut token would name another palette, table or source); a list whose item fails is
// freed whole and the answer fails. Lists belong to the caller whatever the outcome.
#include "xml_node.h"
#include "onvif_tth_types.h"

// ---- records ----
// Attributes "token" and "Type", element "Name".
int onvif_parse_ColorPalette(XML_NODE* node, ONVIF_ColorPalette* palette);
// Attributes "token", "LowTemperature" (bit 0) and "HighTemperature" (bit 1), element "Name".
int onvif_parse_NUCTable(XML_NODE* node, ONVIF_NUCTable* table);
// "Enabled", and "RunTime" with text (bit 0).
int onvif_parse_Cooler(XML_NODE* node, ONVIF_Cooler* cooler);
// "ColorPalette", "Polarity", "NUCTable" (bit 0), "Cooler" (bit 1).
int onvif_parse_ThermalConfiguration(XML_NODE* node, ONVIF_ThermalConfigurationBody* cfg);
// Every "ColorPalette" and "NUCTable" into the lists, "CoolerOptions"/"Enabled" (bit 0).
int onvif_parse_ThermalConfigurationOptions(XML_NODE* node, tth_GetConfigurationOptions_RES* options);
// The eight parameters with text; the five optional ones set their bits.
int onvif_parse_RadiometryGlobalParameters(XML_NODE* node, ONVIF_RadiometryGlobalParameters* params);
// Each parameter element present read as a range ("Min", "Max"); the optional ones set bits.
int onvif_parse_RadiometryGlobalParameterOptions(XML_NODE* node, ONVIF_RadiometryGlobalParameterOptions* options);

// ---- answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_tth_GetServiceCapabilities(XML_NODE* p_node, tth_GetServiceCapabilities_RES* p_res);
// Every "Configurations": attribute "token" (the source) and "Configuration".
int onvif_parse_tth_GetConfigurations(XML_NODE* p_node, tth_GetConfigurations_RES* p_res);
// "Configuration"; 0 (cleared) when it is missing or its token does not fit.
int onvif_parse_tth_GetConfiguration(XML_NODE* p_node, tth_GetConfiguration_RES* p_res);
// "ConfigurationOptions" (or the answer's own children); both lists freed when one fails;
// 0 when there is neither.
int onvif_parse_tth_GetConfigurationOptions(XML_NODE* p_node, tth_GetConfigurationOptions_RES* p_res);
// "Configuration"/"RadiometryGlobalParameters" (bit 0); 0 without "Configuration".
int onvif_parse_tth_GetRadiometryConfiguration(XML_NODE* p_node, tth_GetRadiometryConfiguration_RES* p_res);
// "ConfigurationOptions"/"RadiometryGlobalParameterOptions"; 0 without "ConfigurationOptions".
int onvif_parse_tth_GetRadiometryConfigurationOptions(XML_NODE* p_node,
                                                      tth_GetRadiometryConfigurationOptions_RES* p_res);
