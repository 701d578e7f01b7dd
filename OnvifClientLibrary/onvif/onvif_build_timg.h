#pragma once
// Body writers of the imaging (ver20) requests that carry structured values: the settings
// and the focus move, and the type writers they are built from.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit, or
// ONVIF_ERR_BAD_REQUEST for a missing record. Numbers never go through the process locale.
#include "onvif_types.h"
#include "onvif_device.h"
#include "onvif_timg_types.h"

#define TIMG_VALUE_DECIMALS 6           // levels, gains, times and the four plain values
#define TIMG_WINDOW_DECIMALS 2          // the exposure window's edges
#define TIMG_FOCUS_DECIMALS 2           // focus move positions, distances and speeds

// Children of the element of the same name: the mode text, then the flagged values.
int build_BacklightCompensation_xml(char* buf, int len, ONVIF_BacklightCompensation* blc);
int build_WideDynamicRange_xml(char* buf, int len, ONVIF_WideDynamicRange* wdr);
int build_Exposure_xml(char* buf, int len, ONVIF_Exposure* exposure);
int build_FocusConfiguration_xml(char* buf, int len, ONVIF_FocusConfiguration* focus);
int build_WhiteBalance_xml(char* buf, int len, ONVIF_WhiteBalance* wb);
// Children of a Focus element of a Move: Absolute, Relative and Continuous by their flags.
int build_FocusMove_xml(char* buf, int len, ONVIF_FocusMove* move);

int build_timg_SetImagingSettings_xml(char* buf, int len, ONVIF_DEVICE* device,
                                      timg_SetImagingSettings_REQ* p_req);
int build_timg_Move_xml(char* buf, int len, ONVIF_DEVICE* device, timg_Move_REQ* p_req);
