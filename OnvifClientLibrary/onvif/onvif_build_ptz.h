#pragma once
// Body writers of the PTZ (ver20) requests that carry structured values: presets, home
// position and the moves, and the writer of the PTZ vector they share.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit, or
// ONVIF_ERR_BAD_REQUEST for a missing request or a value XML cannot carry. Coordinates are
// written with 6 decimals whatever the process locale is.
#include "onvif_types.h"
#include "onvif_device.h"
#include "onvif_tptz_types.h"

#define TPTZ_VECTOR_DECIMALS 6

// The PanTilt and Zoom elements whose presence bits are set (nothing for neither); a
// coordinate space only when the component's own bit says it was filled.
int build_PTZVector_xml(char* buf, int len, ONVIF_PTZVector* vector);

int build_tptz_SetPreset_xml(char* buf, int len, ONVIF_DEVICE* device, tptz_SetPreset_REQ* p_req);
int build_tptz_GotoPreset_xml(char* buf, int len, ONVIF_DEVICE* device, tptz_GotoPreset_REQ* p_req);
int build_tptz_GotoHomePosition_xml(char* buf, int len, ONVIF_DEVICE* device,
                                    tptz_GotoHomePosition_REQ* p_req);
int build_tptz_ContinuousMove_xml(char* buf, int len, ONVIF_DEVICE* device,
                                  tptz_ContinuousMove_REQ* p_req);
int build_tptz_RelativeMove_xml(char* buf, int len, ONVIF_DEVICE* device, tptz_RelativeMove_REQ* p_req);
int build_tptz_AbsoluteMove_xml(char* buf, int len, ONVIF_DEVICE* device, tptz_AbsoluteMove_REQ* p_req);
int build_tptz_Stop_xml(char* buf, int len, ONVIF_DEVICE* device, tptz_Stop_REQ* p_req);
