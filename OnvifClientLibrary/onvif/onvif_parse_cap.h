#pragma once
// Readers of what a device says it offers: the GetCapabilities and GetServices answers, the
// per-service entries of GetServices and the capability readers that the services'
// GetServiceCapabilities parsers share.
//
// Both answers merge into the block handed in: nothing is cleared, what an answer leaves out
// keeps its earlier value. A service's Supported flag follows whether its address was read.
// The readers below the answers return 1 on success and 0 when a required element is
// missing or a URI, token or address does not fit its field: such values are refused,
// never cut, and the field keeps its earlier value. The answer readers take such a refusal
// as that one service's failure (Supported 0) and still return 1, so one odd address does
// not cost the device its other services; they return 0 only as documented below.
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_tds_types.h"

// ---- shared helpers ----

// The whole text of child name (or attribute name) into dst: 1 copied, 0 absent or empty,
// -1 longer than size - 1 (dst untouched).
int onvif_get_text_fit(XML_NODE* parent, const char* name, char* dst, int size);
int onvif_get_attr_text_fit(XML_NODE* node, const char* name, char* dst, int size);
// The child "XAddr" parsed into xaddr, which changes only on success. 1 when it has text and
// its host and path fit.
int onvif_parse_XAddr(XML_NODE* parent, ONVIF_XADDR* xaddr);

// Children "Major" and "Minor", each when present. Always 1.
int onvif_parse_OnvifVersion(XML_NODE* node, ONVIF_Version* version);

// ---- GetCapabilities ----

// 0 without a "Capabilities" child, else 1.
int onvif_parse_tds_GetCapabilities(XML_NODE* p_node, tds_GetCapabilities_RES* p_res);

int onvif_parse_NetworkCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_IOCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_SystemCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_SecurityCapabilitiesExtension(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_SecurityCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_DeviceCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_EventCapabilities(XML_NODE* node, ONVIF_EventCapabilities* caps);
int onvif_parse_RealTimeStreamingCapabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps);
int onvif_parse_MediaCapabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps);
int onvif_parse_AnalyticsCapabilities(XML_NODE* node, ONVIF_AnalyticsCapabilities* caps);
int onvif_parse_DeviceIOCapabilities(XML_NODE* node, ONVIF_DeviceIOCapabilities* caps);
int onvif_parse_RecordingCapabilities(XML_NODE* node, ONVIF_RecordingCapabilities* caps);
int onvif_parse_SearchCapabilities(XML_NODE* node, ONVIF_SearchCapabilities* caps);

// ---- GetServices ----

// Always 1.
int onvif_parse_tds_GetServices(XML_NODE* p_node, tds_GetServices_RES* p_res);

// One "Service" element: "XAddr" (required), "Capabilities"/"Capabilities", "Version".
int onvif_parse_tds_Service(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_tev_Service(XML_NODE* node, ONVIF_EventCapabilities* caps);
int onvif_parse_trt_Service(XML_NODE* node, ONVIF_MediaCapabilities* caps);
int onvif_parse_tr2_Service(XML_NODE* node, ONVIF_MediaCapabilities2* caps);
int onvif_parse_timg_Service(XML_NODE* node, ONVIF_ImagingCapabilities* caps);
int onvif_parse_tptz_Service(XML_NODE* node, ONVIF_PTZCapabilities* caps);
int onvif_parse_tan_Service(XML_NODE* node, ONVIF_AnalyticsCapabilities* caps);
int onvif_parse_trc_Service(XML_NODE* node, ONVIF_RecordingCapabilities* caps);
int onvif_parse_tse_Service(XML_NODE* node, ONVIF_SearchCapabilities* caps);
int onvif_parse_trp_Service(XML_NODE* node, ONVIF_ReplayCapabilities* caps);
int onvif_parse_tac_Service(XML_NODE* node, ONVIF_AccessControlCapabilities* caps);
int onvif_parse_tdc_Service(XML_NODE* node, ONVIF_DoorControlCapabilities* caps);
int onvif_parse_tmd_Service(XML_NODE* node, ONVIF_DeviceIOCapabilities* caps);
int onvif_parse_tth_Service(XML_NODE* node, ONVIF_ThermalCapabilities* caps);
int onvif_parse_tcr_Service(XML_NODE* node, ONVIF_CredentialCapabilities* caps);
int onvif_parse_tar_Service(XML_NODE* node, ONVIF_AccessRulesCapabilities* caps);
int onvif_parse_tsc_Service(XML_NODE* node, ONVIF_ScheduleCapabilities* caps);
int onvif_parse_trv_Service(XML_NODE* node, ONVIF_ReceiverCapabilities* caps);
int onvif_parse_tpv_Service(XML_NODE* node, ONVIF_ProvisioningCapabilities* caps);

// ---- service capability readers: attributes of a service's "Capabilities" element ----

int onvif_parse_tds_NetworkCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_tds_SecurityCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_tds_SystemCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_tds_DeviceServiceCapabilities(XML_NODE* node, ONVIF_DevicesCapabilities* caps);
int onvif_parse_tev_Capabilities(XML_NODE* node, ONVIF_EventCapabilities* caps);
int onvif_parse_trt_StreamingCapabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps);
int onvif_parse_trt_Capabilities(XML_NODE* node, ONVIF_MediaCapabilities* caps);
int onvif_parse_tr2_ProfileCapabilities(XML_NODE* node, ONVIF_MediaCapabilities2* caps);
int onvif_parse_tr2_StreamingCapabilities(XML_NODE* node, ONVIF_MediaCapabilities2* caps);
int onvif_parse_tr2_Capabilities(XML_NODE* node, ONVIF_MediaCapabilities2* caps);
int onvif_parse_timg_Capabilities(XML_NODE* node, ONVIF_ImagingCapabilities* caps);
int onvif_parse_tptz_Capabilities(XML_NODE* node, ONVIF_PTZCapabilities* caps);
int onvif_parse_tan_Capabilities(XML_NODE* node, ONVIF_AnalyticsCapabilities* caps);
int onvif_parse_trc_Capabilities(XML_NODE* node, ONVIF_RecordingCapabilities* caps);
int onvif_parse_tse_Capabilities(XML_NODE* node, ONVIF_SearchCapabilities* caps);
int onvif_parse_trp_Capabilities(XML_NODE* node, ONVIF_ReplayCapabilities* caps);
int onvif_parse_tac_Capabilities(XML_NODE* node, ONVIF_AccessControlCapabilities* caps);
int onvif_parse_tdc_Capabilities(XML_NODE* node, ONVIF_DoorControlCapabilities* caps);
int onvif_parse_tmd_Capabilities(XML_NODE* node, ONVIF_DeviceIOCapabilities* caps);
int onvif_parse_tth_Capabilities(XML_NODE* node, ONVIF_ThermalCapabilities* caps);
int onvif_parse_tcr_CapabilitiesExtension(XML_NODE* node, ONVIF_CredentialCapabilities* caps);
int onvif_parse_tcr_Capabilities(XML_NODE* node, ONVIF_CredentialCapabilities* caps);
int onvif_parse_tar_Capabilities(XML_NODE* node, ONVIF_AccessRulesCapabilities* caps);
int onvif_parse_tsc_Capabilities(XML_NODE* node, ONVIF_ScheduleCapabilities* caps);
int onvif_parse_trv_Capabilities(XML_NODE* node, ONVIF_ReceiverCapabilities* caps);
int onvif_parse_tpv_SourceCapabilities(XML_NODE* node, ONVIF_ProvisioningSource* source);
int onvif_parse_tpv_Capabilities(XML_NODE* node, ONVIF_ProvisioningCapabilities* caps);
