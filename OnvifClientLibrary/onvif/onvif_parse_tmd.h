#pragma once
// Readers of the device IO answers: relay outputs and their options, digital inputs, serial
// ports, their settings and options, and the data a serial command brought back.
//
// The conventions of onvif_parse_common.h hold. A token that does not fit its field fails its
// item (a cut token would name another relay, input or port); a list whose item fails is freed
// whole and the answer fails. Lists belong to the caller whatever the outcome.
#include "xml_node.h"
#include "onvif_tmd_types.h"

// ---- records ----
// Attribute "token" and "Properties" (Mode, DelayTime, IdleState).
int onvif_parse_RelayOutput(XML_NODE* node, ONVIF_RelayOutput* relay);
// Attribute "token"; the run of "Mode" elements with text ("Bistable" bit 0, "Monostable"
// bit 1), "DelayTimes" (bit 2, only when it fits whole), "Discrete" (bit 3).
int onvif_parse_RelayOutputOptions(XML_NODE* node, ONVIF_RelayOutputOptions* options);
// Attributes "token" and "IdleState" (bit 0).
int onvif_parse_DigitalInput(XML_NODE* node, ONVIF_DigitalInput* input);
// Attributes "token" and "type"; "BaudRate", "ParityBit", "CharacterLength", "StopBit".
int onvif_parse_SerialPortConfiguration(XML_NODE* node, ONVIF_SerialPortConfiguration* cfg);
// The run of "Items" with text, each through onvif_StringToParityBit, at most 10.
int onvif_parse_ParityBitList(XML_NODE* node, ONVIF_ParityBitList* list);
// Attribute "token"; the four lists.
int onvif_parse_SerialPortConfigurationOptions(XML_NODE* node, ONVIF_SerialPortConfigurationOptions* options);
// A SerialData element: bit 0; its "Binary" text (form Binary), then its "String" text (form
// String), which replaces the Binary one and frees its buffer. Data the list allocator cannot
// hold leaves the record without data (1).
int onvif_parse_SerialData(XML_NODE* node, ONVIF_SerialData* data);

// ---- answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_tmd_GetServiceCapabilities(XML_NODE* p_node, tmd_GetServiceCapabilities_RES* p_res);
// Every "RelayOutputs" (the device service's answer has the same elements); none is an
// empty list (1).
int onvif_parse_tmd_GetRelayOutputs(XML_NODE* p_node, tmd_GetRelayOutputs_RES* p_res);
int onvif_parse_tmd_GetRelayOutputOptions(XML_NODE* p_node, tmd_GetRelayOutputOptions_RES* p_res);
int onvif_parse_tmd_GetDigitalInputs(XML_NODE* p_node, tmd_GetDigitalInputs_RES* p_res);
// "DigitalInputOptions" and its run of "IdleState": "closed" bit 0, "open" bit 1; 0 without
// "DigitalInputOptions".
int onvif_parse_tmd_GetDigitalInputConfigurationOptions(XML_NODE* p_node,
                                                        tmd_GetDigitalInputConfigurationOptions_RES* p_res);
// Every "SerialPort" with its token.
int onvif_parse_tmd_GetSerialPorts(XML_NODE* p_node, tmd_GetSerialPorts_RES* p_res);
// "SerialPortConfiguration"; 0 (cleared) when it is missing or its token does not fit.
int onvif_parse_tmd_GetSerialPortConfiguration(XML_NODE* p_node, tmd_GetSerialPortConfiguration_RES* p_res);
// "SerialPortOptions"; likewise.
int onvif_parse_tmd_GetSerialPortConfigurationOptions(XML_NODE* p_node,
                                                      tmd_GetSerialPortConfigurationOptions_RES* p_res);
// "SerialData"; missing leaves the record cleared (1). The caller frees the data.
int onvif_parse_tmd_SendReceiveSerialCommand(XML_NODE* p_node, tmd_SendReceiveSerialCommand_RES* p_res);
