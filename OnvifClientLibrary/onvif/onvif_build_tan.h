#pragma once
// Body writers of the analytics (ver20) requests that carry rules, modules or name lists.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record, a kept attribute that is not a plain name="value", ElementItem XML that
// does not parse, or a value XML cannot carry. Values are XML-escaped.
#include "onvif_types.h"
#include "onvif_device.h"
#include "onvif_tan_types.h"

int build_tan_CreateRules_xml(char* buf, int len, ONVIF_DEVICE* device, tan_CreateRules_REQ* p_req);
int build_tan_ModifyRules_xml(char* buf, int len, ONVIF_DEVICE* device, tan_ModifyRules_REQ* p_req);
// At most TAN_MAX_NAMES names; a negative count writes none.
int build_tan_DeleteRules_xml(char* buf, int len, ONVIF_DEVICE* device, tan_DeleteRules_REQ* p_req);
int build_tan_CreateAnalyticsModules_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tan_CreateAnalyticsModules_REQ* p_req);
int build_tan_ModifyAnalyticsModules_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tan_ModifyAnalyticsModules_REQ* p_req);
int build_tan_DeleteAnalyticsModules_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tan_DeleteAnalyticsModules_REQ* p_req);
int build_tan_GetRuleOptions_xml(char* buf, int len, ONVIF_DEVICE* device, tan_GetRuleOptions_REQ* p_req);

// ---- the MotionRegion parameter of a MotionRegionDetector rule ----
#define TAN_ANALYTICS_NS "http://www.onvif.org/ver20/analytics"
#define TAN_SCHEMA_NS "http://www.onvif.org/ver10/schema"
// Bytes a MotionRegionConfig text of count points needs, the NUL included.
int build_MotionRegionConfig_len(int count);
// <MotionRegionConfig Sensitivity="s/100" xmlns=analytics><Polygon xmlns=schema><Point x y />...
// </Polygon></MotionRegionConfig>; the sensitivity with six decimals whatever the locale.
int build_MotionRegionConfig_xml(char* buf, int len, int sensitivity, const ONVIF_RegionPoint* points,
                                 int count);
// The same text in a malloc'ed buffer sized from the point count (free() it); NULL when the
// allocation fails or count is negative.
char* build_MotionRegionConfig_new(int sensitivity, const ONVIF_RegionPoint* points, int count);
