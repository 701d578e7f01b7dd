/*
 * Reads the two provisioning answers, leaving the capabilities to a shared helper and the usage
 * counters to a reader that flags each counter it could read.
 */
#include "onvif_parse_tpv.h"

#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"

int onvif_parse_Usage(XML_NODE* node, ONVIF_Usage* usage)
{
    // A counter of 0 and a missing counter differ only by the flag, which is raised here but never
    // lowered.
    if (onvif_get_int(node, "Pan", &usage->Pan))
        usage->PanFlag = 1;
    if (onvif_get_int(node, "Tilt", &usage->Tilt))
        usage->TiltFlag = 1;
    if (onvif_get_int(node, "Zoom", &usage->Zoom))
        usage->ZoomFlag = 1;
    if (onvif_get_int(node, "Roll", &usage->Roll))
        usage->RollFlag = 1;
    if (onvif_get_int(node, "Focus", &usage->Focus))
        usage->FocusFlag = 1;
    return 1;
}

int onvif_parse_tpv_GetServiceCapabilities(XML_NODE* p_node, tpv_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tpv_Capabilities);
}

int onvif_parse_tpv_GetUsage(XML_NODE* p_node, tpv_GetUsage_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "Usage");
    if (!n)
        return 0;
    return onvif_parse_Usage(n, &p_res->Usage);
}
