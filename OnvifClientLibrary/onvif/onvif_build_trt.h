#pragma once
// Body writers of the media (ver10) requests that carry structured values, and the writers
// of the tt: configuration types that media and media2 requests both send.
//
// Every writer appends at buf with len bytes of room (the NUL included) and returns the
// bytes it wrote; -1 when the text does not fit, so nothing cut is ever sent, and
// ONVIF_ERR_BAD_REQUEST when a required record is missing or holds something that cannot be
// written as XML. Values are XML-escaped; floats never depend on the process locale.
// Operation writers do not read the device record.
#include "onvif_types.h"
#include "onvif_device.h"
#include "onvif_trt_types.h"
#include "onvif_pkt.h"

// ---- shared tt: types ----

// Appends the whole <tt:Multicast> element (IPv4) to b.
void build_MulticastConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_MulticastConfiguration* mc);
// The whole <tt:Parameters> element; ElementItem XML goes out re-written through the tree.
void build_ItemList_pkt(ONVIF_PKT_BUF* b, const ONVIF_ItemList* items);
// A kept `name="value"` attribute with a blank before it, the value escaped again; 0 (nothing
// written) when the text is not a plain XML name, "=" and a quoted value.
int build_AnyAttribute_pkt(ONVIF_PKT_BUF* b, const char* text);
// The whole <tt:Parameters> element.
int build_ItemList_xml(char* buf, int len, ONVIF_ItemList* items);
// One <tt:AnalyticsModule> element per list node, each followed by a line break.
int build_AnalyticsModules_xml(char* buf, int len, ONVIF_Config* modules);
// Contents of a metadata <Configuration> element (its attributes are the caller's).
int build_MetadataConfiguration_xml(char* buf, int len, ONVIF_MetadataConfiguration* cfg);
int build_VideoSourceConfiguration_xml(char* buf, int len, ONVIF_VideoSourceConfiguration* cfg);
int build_AudioOutputConfiguration_xml(char* buf, int len, ONVIF_AudioOutputConfigurationData* cfg);
// The whole <tt:Color> element; the colour space goes out empty.
int build_OSDColor_xml(char* buf, int len, ONVIF_OSDColor* color);
int build_OSDTextConfiguration_xml(char* buf, int len, ONVIF_OSDTextConfiguration* text);
int build_OSDConfiguration_xml(char* buf, int len, ONVIF_OSDConfiguration* osd);
int build_VideoAnalyticsConfiguration_xml(char* buf, int len, ONVIF_VideoAnalyticsConfiguration* cfg);

// ---- operations ----

int build_trt_CreateProfile_xml(char* buf, int len, ONVIF_DEVICE* device, trt_CreateProfile_REQ* p_req);
int build_trt_SetVideoSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              trt_SetVideoSourceConfiguration_REQ* p_req);
int build_trt_SetVideoEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                               trt_SetVideoEncoderConfiguration_REQ* p_req);
int build_trt_SetAudioSourceConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              trt_SetAudioSourceConfiguration_REQ* p_req);
int build_trt_SetAudioEncoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                               trt_SetAudioEncoderConfiguration_REQ* p_req);
// These four accept a NULL request: the element without children.
int build_trt_GetVideoSourceConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                     trt_GetVideoSourceConfigurationOptions_REQ* p_req);
int build_trt_GetVideoEncoderConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                      trt_GetVideoEncoderConfigurationOptions_REQ* p_req);
int build_trt_GetAudioSourceConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                     trt_GetAudioSourceConfigurationOptions_REQ* p_req);
int build_trt_GetAudioEncoderConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                      trt_GetAudioEncoderConfigurationOptions_REQ* p_req);
int build_trt_GetStreamUri_xml(char* buf, int len, ONVIF_DEVICE* device, trt_GetStreamUri_REQ* p_req);
int build_trt_GetAudioOutputConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                     trt_GetAudioOutputConfigurationOptions_REQ* p_req);
int build_trt_GetAudioDecoderConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                      trt_GetAudioDecoderConfigurationOptions_REQ* p_req);
// Accepts a NULL request.
int build_trt_GetMetadataConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                  trt_GetMetadataConfigurationOptions_REQ* p_req);
int build_trt_SetAudioOutputConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              trt_SetAudioOutputConfiguration_REQ* p_req);
int build_trt_SetAudioDecoderConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                               trt_SetAudioDecoderConfiguration_REQ* p_req);
// Accepts a NULL request.
int build_trt_GetOSDs_xml(char* buf, int len, ONVIF_DEVICE* device, trt_GetOSDs_REQ* p_req);
int build_trt_SetOSD_xml(char* buf, int len, ONVIF_DEVICE* device, trt_SetOSD_REQ* p_req);
int build_trt_CreateOSD_xml(char* buf, int len, ONVIF_DEVICE* device, trt_CreateOSD_REQ* p_req);
int build_trt_SetVideoAnalyticsConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                 trt_SetVideoAnalyticsConfiguration_REQ* p_req);
int build_trt_SetMetadataConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                           trt_SetMetadataConfiguration_REQ* p_req);
