#pragma once
// Readers of the media (ver10) answers and of the media records the whole SDK shares:
// profiles and their configurations, sources with their imaging settings, analytics
// modules and rules, stream URIs.
//
// Every reader returns 1 or 0 and follows the common conventions (onvif_parse_common.h).
// On top of them: a token, address or URI that does not fit its field fails the element
// instead of being cut, since a cut one would later name something else; lists take only
// siblings with the list's own element name; a list whose element fails is freed whole.
// Response parsers take the <Op>Response element and a record the dispatcher prepared.
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_trt_types.h"

// ---- small records ----
int onvif_parse_IntRectangle(XML_NODE* node, ONVIF_IntRectangle* rect);
int onvif_parse_VideoResolution(XML_NODE* node, ONVIF_VideoResolution* res);
int onvif_parse_Rotate(XML_NODE* node, ONVIF_Rotate* rotate);
int onvif_parse_MulticastConfiguration(XML_NODE* node, ONVIF_MulticastConfiguration* mc);
int onvif_parse_Rectangle(XML_NODE* node, ONVIF_Rectangle* rect);

// ---- analytics items, modules and rules ----
int onvif_parse_SimpleItem(XML_NODE* node, ONVIF_SimpleItem* item);
// The first child is kept as XML text in item->Any (owned by the list).
int onvif_parse_ElementItem(XML_NODE* node, ONVIF_ElementItem* item);
// "SimpleItem" and "ElementItem" children; a list whose item fails is freed. Always 1.
int onvif_parse_ItemList(XML_NODE* node, ONVIF_ItemList* list);
// Name, Type, the attribute a camera puts after Type (kept so it travels back) and
// Parameters.
int onvif_parse_Config(XML_NODE* node, ONVIF_Config* cfg);
// "AnalyticsModule" / "Rule" children appended to *head.
int onvif_parse_AnalyticsEngineConfiguration(XML_NODE* node, ONVIF_Config** head);
int onvif_parse_RuleEngineConfiguration(XML_NODE* node, ONVIF_Config** head);

// ---- configurations ----
int onvif_parse_VideoSourceConfigurationExtension(XML_NODE* node,
                                                  ONVIF_VideoSourceConfigurationExtension* ext);
int onvif_parse_VideoSourceConfiguration(XML_NODE* node, ONVIF_VideoSourceConfiguration* cfg);
int onvif_parse_AudioSourceConfiguration(XML_NODE* node, ONVIF_AudioSourceConfiguration* cfg);
int onvif_parse_VideoRateControl(XML_NODE* node, ONVIF_VideoRateControl* rc);
int onvif_parse_H264Configuration(XML_NODE* node, ONVIF_H264Configuration* h264);
int onvif_parse_Mpeg4Configuration(XML_NODE* node, ONVIF_Mpeg4Configuration* mpeg4);
int onvif_parse_VideoEncoderConfiguration(XML_NODE* node, ONVIF_VideoEncoderConfiguration* cfg);
// The encoding of cfg to show and to send: the enumeration's text, or the camera's own text
// when it named an encoding outside the enumeration; "" when neither is known.
const char* onvif_video_encoding_name(const ONVIF_VideoEncoderConfiguration* cfg);
// The audio codec to send: ours by its name, another as the camera spelled it, "" for none.
const char* onvif_audio_encoding_name(int encoding, const char* text);
int onvif_parse_AudioEncoderConfiguration(XML_NODE* node, ONVIF_AudioEncoderConfiguration* cfg);
int onvif_parse_PanTiltLimits(XML_NODE* node, ONVIF_PTZConfiguration* cfg);
int onvif_parse_ZoomLimits(XML_NODE* node, ONVIF_PTZConfiguration* cfg);
int onvif_parse_PTZConfiguration(XML_NODE* node, ONVIF_PTZConfiguration* cfg);
// Fills the configuration's two Config lists; on 0 they are already freed.
int onvif_parse_VideoAnalyticsConfiguration(XML_NODE* node, ONVIF_VideoAnalyticsConfiguration* cfg);
int onvif_parse_PTZFilter(XML_NODE* node, ONVIF_PTZFilter* filter);
int onvif_parse_EventSubscription(XML_NODE* node, ONVIF_EventSubscription* events);
// On 0 its module list is already freed.
int onvif_parse_MetadataConfiguration(XML_NODE* node, ONVIF_MetadataConfiguration* cfg);
// Name and the seven configurations; token and fixed are read by the caller. On 0 the
// configurations read so far are still in the profile, for the caller to free.
int onvif_parse_Profile(XML_NODE* node, ONVIF_Profile* profile);

// ---- sources and imaging ----
int onvif_parse_BacklightCompensation(XML_NODE* node, ONVIF_BacklightCompensation* blc);
int onvif_parse_WideDynamicRange(XML_NODE* node, ONVIF_WideDynamicRange* wdr);
int onvif_parse_Exposure(XML_NODE* node, ONVIF_Exposure* exposure);
int onvif_parse_FocusConfiguration(XML_NODE* node, ONVIF_FocusConfiguration* focus);
int onvif_parse_WhiteBalance(XML_NODE* node, ONVIF_WhiteBalance* wb);
int onvif_parse_ImagingSettings(XML_NODE* node, ONVIF_ImagingSettings* img);
// Framerate, Resolution, Imaging; the token is read by the list parser.
int onvif_parse_VideoSource(XML_NODE* node, ONVIF_VideoSource* src);
int onvif_parse_AudioSource(XML_NODE* node, ONVIF_AudioSource* src);

// ---- answers ----
// 0 without "Capabilities"; Supported is set from the capability reader.
int onvif_parse_trt_GetServiceCapabilities(XML_NODE* p_node, trt_GetServiceCapabilities_RES* p_res);
int onvif_parse_trt_GetVideoSources(XML_NODE* p_node, trt_GetVideoSources_RES* p_res);
int onvif_parse_trt_GetAudioSources(XML_NODE* p_node, trt_GetAudioSources_RES* p_res);
int onvif_parse_trt_CreateProfile(XML_NODE* p_node, trt_CreateProfile_RES* p_res);
int onvif_parse_trt_GetProfile(XML_NODE* p_node, trt_GetProfile_RES* p_res);
int onvif_parse_trt_GetProfiles(XML_NODE* p_node, trt_GetProfiles_RES* p_res);
int onvif_parse_trt_GetVideoSourceConfigurations(XML_NODE* p_node,
                                                 trt_GetVideoSourceConfigurations_RES* p_res);
int onvif_parse_trt_GetVideoEncoderConfigurations(XML_NODE* p_node,
                                                  trt_GetVideoEncoderConfigurations_RES* p_res);
int onvif_parse_trt_GetCompatibleVideoEncoderConfigurations(
    XML_NODE* p_node, trt_GetCompatibleVideoEncoderConfigurations_RES* p_res);
int onvif_parse_trt_GetAudioSourceConfigurations(XML_NODE* p_node,
                                                 trt_GetAudioSourceConfigurations_RES* p_res);
int onvif_parse_trt_GetAudioEncoderConfigurations(XML_NODE* p_node,
                                                  trt_GetAudioEncoderConfigurations_RES* p_res);
int onvif_parse_trt_GetCompatibleAudioEncoderConfigurations(
    XML_NODE* p_node, trt_GetCompatibleAudioEncoderConfigurations_RES* p_res);
// 0 without "Configuration".
int onvif_parse_trt_GetVideoSourceConfiguration(XML_NODE* p_node,
                                                trt_GetVideoSourceConfiguration_RES* p_res);
int onvif_parse_trt_GetVideoEncoderConfiguration(XML_NODE* p_node,
                                                 trt_GetVideoEncoderConfiguration_RES* p_res);
int onvif_parse_trt_GetAudioSourceConfiguration(XML_NODE* p_node,
                                                trt_GetAudioSourceConfiguration_RES* p_res);
int onvif_parse_trt_GetAudioEncoderConfiguration(XML_NODE* p_node,
                                                 trt_GetAudioEncoderConfiguration_RES* p_res);
// 0 without "MediaUri" or without a usable "Uri".
int onvif_parse_trt_GetStreamUri(XML_NODE* p_node, trt_GetStreamUri_RES* p_res);
int onvif_parse_trt_GetSnapshotUri(XML_NODE* p_node, trt_GetSnapshotUri_RES* p_res);
int onvif_parse_trt_GetVideoAnalyticsConfigurations(XML_NODE* p_node,
                                                    trt_GetVideoAnalyticsConfigurations_RES* p_res);
int onvif_parse_trt_GetCompatibleVideoAnalyticsConfigurations(
    XML_NODE* p_node, trt_GetCompatibleVideoAnalyticsConfigurations_RES* p_res);
int onvif_parse_trt_GetVideoAnalyticsConfiguration(XML_NODE* p_node,
                                                   trt_GetVideoAnalyticsConfiguration_RES* p_res);
int onvif_parse_trt_GetMetadataConfigurations(XML_NODE* p_node,
                                              trt_GetMetadataConfigurations_RES* p_res);
int onvif_parse_trt_GetCompatibleMetadataConfigurations(
    XML_NODE* p_node, trt_GetCompatibleMetadataConfigurations_RES* p_res);
int onvif_parse_trt_GetMetadataConfiguration(XML_NODE* p_node,
                                             trt_GetMetadataConfiguration_RES* p_res);

// ---- options, OSDs, video source modes and audio outputs ----
int onvif_parse_JpegOptions(XML_NODE* node, ONVIF_JpegOptions* o);
int onvif_parse_Mpeg4Options(XML_NODE* node, ONVIF_Mpeg4Options* o);
int onvif_parse_H264Options(XML_NODE* node, ONVIF_H264Options* o);
int onvif_parse_VideoEncoderOptionsExtension(XML_NODE* node, ONVIF_VideoEncoderOptionsExtension* e);
int onvif_parse_AudioEncoderConfigurationOption(XML_NODE* node, ONVIF_AudioEncoderConfigurationOption* o);
int onvif_parse_AACDecOptions(XML_NODE* node, ONVIF_AudioDecoderCodecOptions* o);
int onvif_parse_G711DecOptions(XML_NODE* node, ONVIF_AudioDecoderCodecOptions* o);
int onvif_parse_G726DecOptions(XML_NODE* node, ONVIF_AudioDecoderCodecOptions* o);
int onvif_parse_AudioOutputConfiguration(XML_NODE* node, ONVIF_AudioOutputConfigurationData* c);
int onvif_parse_AudioOutputConfigurationOptions(XML_NODE* node, ONVIF_AudioOutputConfigurationOptions* o);
int onvif_parse_AudioDecoderConfiguration(XML_NODE* node, ONVIF_AudioDecoderConfiguration* c);
int onvif_parse_AudioDecoderConfigurationOptions(XML_NODE* node, ONVIF_AudioDecoderConfigurationOptions* o);
// One mode of a Media or Media2 answer; 0 when its token does not fit.
int onvif_parse_VideoSourceMode(XML_NODE* node, ONVIF_VideoSourceMode* m);
// The modes of a Media or Media2 answer: every VideoSourceModes child, wherever it stands
// among the siblings.
int onvif_parse_VideoSourceModes(XML_NODE* p_node, ONVIF_VideoSourceMode** head);
// A SetVideoSourceMode answer of either service: whether the device reboots for it.
int onvif_parse_SetVideoSourceModeReboot(XML_NODE* p_node, int32_t* reboot);
int onvif_parse_IntRectangleRange(XML_NODE* node, ONVIF_VideoSourceConfigurationOptions* o);
int onvif_parse_RotateOptions(XML_NODE* node, ONVIF_RotateOptions* r);
int onvif_parse_VideoSourceConfigurationOptionsExtension(XML_NODE* node, ONVIF_VideoSourceConfigurationOptionsExtension* e);
int onvif_parse_Color(XML_NODE* node, ONVIF_Color* c);
int onvif_parse_ColorspaceRange(XML_NODE* node, ONVIF_ColorspaceRange* r);
int onvif_parse_ColorOptions(XML_NODE* node, ONVIF_ColorOptions* o);
int onvif_parse_OSDColorOptions(XML_NODE* node, ONVIF_OSDColorOptions* o);
int onvif_parse_OSDTextOptions(XML_NODE* node, ONVIF_OSDTextOptions* o);
int onvif_parse_OSDImgOptions(XML_NODE* node, ONVIF_OSDImgOptions* o);
int onvif_parse_MaximumNumberOfOSDs(XML_NODE* node, ONVIF_MaximumNumberOfOSDs* m);
int onvif_parse_OSDConfigurationOptions(XML_NODE* node, ONVIF_OSDConfigurationOptions* o);
int onvif_parse_OSDColor(XML_NODE* node, ONVIF_OSDColor* c);
int onvif_parse_OSDPosConfiguration(XML_NODE* node, ONVIF_OSDPosConfiguration* p);
int onvif_parse_OSDTextConfiguration(XML_NODE* node, ONVIF_OSDTextConfiguration* t);
int onvif_parse_OSDImgConfiguration(XML_NODE* node, ONVIF_OSDImgConfiguration* img);
int onvif_parse_OSDConfiguration(XML_NODE* node, ONVIF_OSDConfiguration* o);
int onvif_parse_PTZStatusFilterOptions(XML_NODE* node, ONVIF_PTZStatusFilterOptions* o);
int onvif_parse_MetadataConfigurationOptionsExtension(XML_NODE* node, ONVIF_MetadataConfigurationOptionsExtension* e);
int onvif_parse_MetadataConfigurationOptions(XML_NODE* node, ONVIF_MetadataConfigurationOptions* o);
int onvif_parse_trt_GetVideoSourceModes(XML_NODE* p_node, trt_GetVideoSourceModes_RES* p_res);
int onvif_parse_trt_SetVideoSourceMode(XML_NODE* p_node, trt_SetVideoSourceMode_RES* p_res);
int onvif_parse_trt_GetVideoSourceConfigurationOptions(XML_NODE* p_node, trt_GetVideoSourceConfigurationOptions_RES* p_res);
int onvif_parse_trt_GetVideoEncoderConfigurationOptions(XML_NODE* p_node, trt_GetVideoEncoderConfigurationOptions_RES* p_res);
int onvif_parse_trt_GetAudioEncoderConfigurationOptions(XML_NODE* p_node, trt_GetAudioEncoderConfigurationOptions_RES* p_res);
int onvif_parse_trt_GetGuaranteedNumberOfVideoEncoderInstances(XML_NODE* p_node, trt_GetGuaranteedNumberOfVideoEncoderInstances_RES* p_res);
int onvif_parse_trt_GetAudioOutputs(XML_NODE* p_node, trt_GetAudioOutputs_RES* p_res);
int onvif_parse_trt_GetAudioOutputConfigurations(XML_NODE* p_node, trt_GetAudioOutputConfigurations_RES* p_res);
int onvif_parse_trt_GetAudioOutputConfiguration(XML_NODE* p_node, trt_GetAudioOutputConfiguration_RES* p_res);
int onvif_parse_trt_GetAudioOutputConfigurationOptions(XML_NODE* p_node, trt_GetAudioOutputConfigurationOptions_RES* p_res);
int onvif_parse_trt_GetAudioDecoderConfigurations(XML_NODE* p_node, trt_GetAudioDecoderConfigurations_RES* p_res);
int onvif_parse_trt_GetAudioDecoderConfiguration(XML_NODE* p_node, trt_GetAudioDecoderConfiguration_RES* p_res);
int onvif_parse_trt_GetAudioDecoderConfigurationOptions(XML_NODE* p_node, trt_GetAudioDecoderConfigurationOptions_RES* p_res);
int onvif_parse_trt_GetOSDs(XML_NODE* p_node, trt_GetOSDs_RES* p_res);
int onvif_parse_trt_GetOSD(XML_NODE* p_node, trt_GetOSD_RES* p_res);
int onvif_parse_trt_GetOSDOptions(XML_NODE* p_node, trt_GetOSDOptions_RES* p_res);
int onvif_parse_trt_CreateOSD(XML_NODE* p_node, trt_CreateOSD_RES* p_res);
int onvif_parse_trt_GetMetadataConfigurationOptions(XML_NODE* p_node, trt_GetMetadataConfigurationOptions_RES* p_res);
