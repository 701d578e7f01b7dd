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

// Children of a PTZConfiguration element: name, use count, node, the six generic default
// spaces, then the speed, time-out, limits and extension the flags select.
int build_PTZConfiguration_xml(char* buf, int len, tptz_SetConfiguration_REQ* req);
// The whole PTControlDirection element; nothing without its presence flag.
int build_PTControlDirection_xml(char* buf, int len, tptz_SetConfiguration_REQ* req);
// One spot's PresetDetail, [Speed] and [StayTime].
int build_PTZPresetTourSpot_xml(char* buf, int len, ONVIF_PTZPresetTourSpot* spot);
// Children of a PresetTour element, the spots of its list included.
int build_PresetTour_xml(char* buf, int len, ONVIF_PresetTour* tour);
int build_tptz_SetConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                    tptz_SetConfiguration_REQ* p_req);
int build_tptz_ModifyPresetTour_xml(char* buf, int len, ONVIF_DEVICE* device,
                                    tptz_ModifyPresetTour_REQ* p_req);
// Longitude and latitude keep their double precision: 6 decimals of a float would move the
// target by metres.
int build_tptz_GeoMove_xml(char* buf, int len, ONVIF_DEVICE* device, tptz_GeoMove_REQ* p_req);
