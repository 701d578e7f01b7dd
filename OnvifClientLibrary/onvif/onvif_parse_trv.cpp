/*
 * Fills the caller's receiver structures from the XML tree of a device's answer. The answer
 * functions find the element they need and hand it to a record reader, and the records nest: a
 * receiver reads its configuration, which reads its stream setup. A 0 for a token or MediaUri
 * travels up through these calls and fails the answer, while a missing mode, state or stream setup
 * does not.
 */
#include "onvif_parse_trv.h"

#include <string.h>

#include "onvif_device.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"

int onvif_parse_ReceiverStreamSetup(XML_NODE* node, ONVIF_ReceiverStreamSetup* setup)
{
    // Stream and Protocol are written only when their text is present; otherwise each field keeps
    // what the caller left in it.
    const char* t = onvif_child_text(node, "Stream");
    if (t)
        setup->Stream = onvif_StringToStreamType(t);
    XML_NODE* transport = xml_node_soap_get(node, "Transport");
    t = transport ? onvif_child_text(transport, "Protocol") : NULL;
    if (t)
        setup->Protocol = onvif_StringToTransportProtocol(t);
    return 1;
}

int onvif_parse_ReceiverConfiguration(XML_NODE* node, ONVIF_ReceiverConfiguration* cfg)
{
    const char* t = onvif_child_text(node, "Mode");
    cfg->Mode = t ? onvif_StringToReceiverMode(t) : ONVIF_ReceiverMode_Unknown;
    // Mode is already written when this fails, so a 0 can leave cfg partly filled.
    if (!onvif_get_whole_text(node, "MediaUri", cfg->MediaUri, sizeof(cfg->MediaUri)))
        return 0;
    XML_NODE* setup = xml_node_soap_get(node, "StreamSetup");
    if (setup)
        onvif_parse_ReceiverStreamSetup(setup, &cfg->StreamSetup);
    return 1;
}

int onvif_parse_Receiver(XML_NODE* node, ONVIF_Receiver* receiver)
{
    if (!onvif_get_whole_text(node, "Token", receiver->Token, sizeof(receiver->Token)))
        return 0;
    XML_NODE* cfg = xml_node_soap_get(node, "Configuration");
    // A receiver without a configuration still counts. Only Mode is set for it; the other
    // configuration fields stay as they were.
    if (!cfg) {
        receiver->Configuration.Mode = ONVIF_ReceiverMode_Unknown;
        return 1;
    }
    return onvif_parse_ReceiverConfiguration(cfg, &receiver->Configuration);
}

int onvif_parse_ReceiverStateInformation(XML_NODE* node, trv_GetReceiverState_RES* state)
{
    const char* t = onvif_child_text(node, "State");
    state->State = t ? onvif_StringToReceiverState(t) : ONVIF_ReceiverState_Unknown;
    onvif_get_bool(node, "AutoCreated", &state->AutoCreated);
    return 1;
}

int onvif_parse_trv_GetServiceCapabilities(XML_NODE* p_node, trv_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_trv_Capabilities);
}

int onvif_parse_trv_GetReceivers(XML_NODE* p_node, trv_GetReceivers_RES* p_res)
{
    return onvif_parse_list<ONVIF_Receiver>(p_node, "Receivers", &p_res->Receivers, onvif_add_Receiver,
                                            onvif_free_Receivers, onvif_parse_Receiver);
}

// The one receiver of an answer: it must be there and name itself.
static int one_receiver(XML_NODE* p_node, ONVIF_Receiver* receiver)
{
    XML_NODE* n = xml_node_soap_get(p_node, "Receiver");
    // The token test must come last, as it reads what onvif_parse_Receiver stored. Clearing the
    // record matters when, say, the token was read but the MediaUri did not fit: the failed answer
    // then carries no token that looks usable.
    if (!n || !onvif_parse_Receiver(n, receiver) || !receiver->Token[0]) {
        memset(receiver, 0, sizeof(*receiver));
        return 0;
    }
    receiver->next = NULL;
    return 1;
}

int onvif_parse_trv_GetReceiver(XML_NODE* p_node, trv_GetReceiver_RES* p_res)
{
    return one_receiver(p_node, &p_res->Receiver);
}

int onvif_parse_trv_CreateReceiver(XML_NODE* p_node, trv_CreateReceiver_RES* p_res)
{
    return one_receiver(p_node, &p_res->Receiver);
}

int onvif_parse_trv_GetReceiverState(XML_NODE* p_node, trv_GetReceiverState_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "ReceiverState");
    // The record reader returns 1 in every case, so only a missing element gives 0 here.
    return n && onvif_parse_ReceiverStateInformation(n, p_res);
}
