#pragma once
// Body writers of the provisioning moves: pan, tilt, zoom, roll and focus of a video source.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record, a negative Timeout or a value XML cannot carry. VideoSource, Direction,
// and Timeout with its bit.
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_tpv_types.h"

int build_tpv_PanMove_xml(char* buf, int len, ONVIF_DEVICE* device, tpv_PanMove_REQ* p_req);
int build_tpv_TiltMove_xml(char* buf, int len, ONVIF_DEVICE* device, tpv_TiltMove_REQ* p_req);
int build_tpv_ZoomMove_xml(char* buf, int len, ONVIF_DEVICE* device, tpv_ZoomMove_REQ* p_req);
int build_tpv_RollMove_xml(char* buf, int len, ONVIF_DEVICE* device, tpv_RollMove_REQ* p_req);
int build_tpv_FocusMove_xml(char* buf, int len, ONVIF_DEVICE* device, tpv_FocusMove_REQ* p_req);
