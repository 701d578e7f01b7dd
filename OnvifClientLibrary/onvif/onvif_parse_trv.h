#pragma once
// Readers of the receiver answers.
//
// The conventions of onvif_parse_common.h hold. A receiver's token and MediaUri are never
// cut: a receiver whose token or URI does not fit its field fails, since a cut one would be
// sent back naming another receiver or stream.
#include "xml_node.h"
#include "onvif_trv_types.h"

// ---- records ----
// "Stream" and "Transport"/"Protocol".
int onvif_parse_ReceiverStreamSetup(XML_NODE* node, ONVIF_ReceiverStreamSetup* setup);
// "Mode", "MediaUri" (as sent: no unescaping) and "StreamSetup".
int onvif_parse_ReceiverConfiguration(XML_NODE* node, ONVIF_ReceiverConfiguration* cfg);
// "Token" and "Configuration".
int onvif_parse_Receiver(XML_NODE* node, ONVIF_Receiver* receiver);
// "State" and "AutoCreated".
int onvif_parse_ReceiverStateInformation(XML_NODE* node, trv_GetReceiverState_RES* state);

// ---- answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_trv_GetServiceCapabilities(XML_NODE* p_node, trv_GetServiceCapabilities_RES* p_res);
// Every "Receivers"; none is an empty list (1).
int onvif_parse_trv_GetReceivers(XML_NODE* p_node, trv_GetReceivers_RES* p_res);
// 0 without a "Receiver" that has a token.
int onvif_parse_trv_GetReceiver(XML_NODE* p_node, trv_GetReceiver_RES* p_res);
int onvif_parse_trv_CreateReceiver(XML_NODE* p_node, trv_CreateReceiver_RES* p_res);
// 0 without "ReceiverState".
int onvif_parse_trv_GetReceiverState(XML_NODE* p_node, trv_GetReceiverState_RES* p_res);
