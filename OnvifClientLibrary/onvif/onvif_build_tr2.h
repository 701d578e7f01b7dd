#pragma once
// Body writers of the media2 (ver20) requests that carry structured values, and the writers
// of the media2 tt: types (encoder configurations, masks, polygons, colours).
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit, or
// ONVIF_ERR_BAD_REQUEST for a missing required record, a count beyond its array or a value
// XML cannot carry. Values are XML-escaped; floats never depend on the process locale.
#include "onvif_types.h"
#include "onvif_device.h"
#include "onvif_tr2_types.h"

#define TR2_FLOAT_DECIMALS 2            // frame rates, qualities, polygon points, colours

// ---- tt: types ----
// Name, UseCount, Encoding, Resolution, [RateControl], [Multicast], Quality.
int build_VideoEncoder2Configuration_xml(char* buf, int len, ONVIF_VideoEncoder2Configuration* cfg);
// Name, UseCount, Encoding, Bitrate, SampleRate, [Multicast].
int build_AudioEncoder2Configuration_xml(char* buf, int len, ONVIF_AudioEncoder2Configuration* cfg);
// The whole <tt:Polygon> / <tt:Color> element.
int build_Polygon_xml(char* buf, int len, ONVIF_Polygon* polygon);
int build_Color_xml(char* buf, int len, ONVIF_Color* color);
// Children of a <tr2:Mask> element.
int build_Mask_xml(char* buf, int len, ONVIF_Mask* mask);

// ---- operations ----
// The configuration and options queries accept a NULL request: the element without children.
#define TR2_GET_CONFIGURATION_WRITERS(X)                                                        \
    X(GetVideoEncoderConfigurations) X(GetVideoEncoderConfigurationOptions)                     \
    X(GetVideoSourceConfigurations) X(GetVideoSourceConfigurationOptions)                       \
    X(GetMetadataConfigurations) X(GetMetadataConfigurationOptions)                             \
    X(GetAudioEncoderConfigurations) X(GetAudioSourceConfigurations)                            \
    X(GetAudioSourceConfigurationOptions) X(GetAudioEncoderConfigurationOptions)                \
    X(GetAudioOutputConfigurations) X(GetAudioOutputConfigurationOptions)                       \
    X(GetAudioDecoderConfigurations) X(GetAudioDecoderConfigurationOptions)                     \
    X(GetAnalyticsConfigurations)
#define TR2_DECLARE_GET_WRITER(op) \
    int build_tr2_##op##_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_##op##_REQ* p_req);
TR2_GET_CONFIGURATION_WRITERS(TR2_DECLARE_GET_WRITER)
#undef TR2_DECLARE_GET_WRITER

// Accepts a NULL request.
int build_tr2_GetProfiles_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_GetProfiles_REQ* p_req);
int build_tr2_CreateProfile_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_CreateProfile_REQ* p_req);
int build_tr2_AddConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                   tr2_AddConfiguration_REQ* p_req);
int build_tr2_RemoveConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                      tr2_RemoveConfiguration_REQ* p_req);
int build_tr2_SetVideoEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                               tr2_SetVideoEncoderConfiguration_REQ* p_req);
int build_tr2_SetAudioEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                               tr2_SetAudioEncoderConfiguration_REQ* p_req);
int build_tr2_SetVideoSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              tr2_SetVideoSourceConfiguration_REQ* p_req);
// No CompressionType, GeoLocation or ShapePolygon attribute goes out.
int build_tr2_SetMetadataConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                           tr2_SetMetadataConfiguration_REQ* p_req);
int build_tr2_SetAudioOutputConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              tr2_SetAudioOutputConfiguration_REQ* p_req);
int build_tr2_SetAudioSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              tr2_SetAudioSourceConfiguration_REQ* p_req);
int build_tr2_SetAudioDecoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                               tr2_SetAudioDecoderConfiguration_REQ* p_req);
int build_tr2_CreateOSD_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_CreateOSD_REQ* p_req);
int build_tr2_SetOSD_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_SetOSD_REQ* p_req);
// Accept a NULL request.
int build_tr2_GetOSDs_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_GetOSDs_REQ* p_req);
int build_tr2_GetMasks_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_GetMasks_REQ* p_req);
int build_tr2_SetMask_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_SetMask_REQ* p_req);
int build_tr2_CreateMask_xml(char* buf, int len, ONVIF_DEVICE* device, tr2_CreateMask_REQ* p_req);
