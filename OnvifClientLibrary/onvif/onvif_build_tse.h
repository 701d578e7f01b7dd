#pragma once
// Body writers of the search and replay requests that carry structured values, and of the
// PTZ position filter; the search scope is written by build_SearchScope_pkt (onvif_build_trc.h).
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record, a negative duration, a time the calendar cannot show or a value XML cannot
// carry. Values are XML-escaped; times go out in UTC.
#include "onvif_types.h"
#include "onvif_device.h"
#include "onvif_tse_types.h"

// MinPosition, MaxPosition and EnterOrExit, in the tt namespace.
int build_PTZPositionFilter_xml(char* buf, int len, ONVIF_PTZPositionFilter* filter);

int build_tse_GetMediaAttributes_xml(char* buf, int len, ONVIF_DEVICE* device,
                                     tse_GetMediaAttributes_REQ* p_req);
int build_tse_FindRecordings_xml(char* buf, int len, ONVIF_DEVICE* device, tse_FindRecordings_REQ* p_req);
int build_tse_GetRecordingSearchResults_xml(char* buf, int len, ONVIF_DEVICE* device,
                                            tse_GetRecordingSearchResults_REQ* p_req);
int build_tse_GetEventSearchResults_xml(char* buf, int len, ONVIF_DEVICE* device,
                                        tse_GetEventSearchResults_REQ* p_req);
int build_tse_GetMetadataSearchResults_xml(char* buf, int len, ONVIF_DEVICE* device,
                                           tse_GetMetadataSearchResults_REQ* p_req);
int build_tse_GetPTZPositionSearchResults_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              tse_GetPTZPositionSearchResults_REQ* p_req);
int build_tse_FindEvents_xml(char* buf, int len, ONVIF_DEVICE* device, tse_FindEvents_REQ* p_req);
int build_tse_FindMetadata_xml(char* buf, int len, ONVIF_DEVICE* device, tse_FindMetadata_REQ* p_req);
int build_tse_FindPTZPosition_xml(char* buf, int len, ONVIF_DEVICE* device, tse_FindPTZPosition_REQ* p_req);

int build_trp_GetReplayUri_xml(char* buf, int len, ONVIF_DEVICE* device, trp_GetReplayUri_REQ* p_req);
