#pragma once
// Readers of the media2 (ver20) answers and of the media2 records: profiles with their
// configuration sets, the VideoEncoder2 and AudioEncoder2 configurations and options, masks
// and encoder instances.
//
// The conventions of onvif_parse_trt.h hold: a token or URI that does not fit its field
// fails the element instead of being cut; a list whose element fails is freed whole. Media2
// lists take the run of siblings with the list's own name and stop at the first other one.
// Response parsers take the <Op>Response element and a record the dispatcher prepared.
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_tr2_types.h"

// ---- records ----
int onvif_parse_VideoRateControl2(XML_NODE* node, ONVIF_VideoRateControl2* rc);
int onvif_parse_VideoEncoder2Configuration(XML_NODE* node, ONVIF_VideoEncoder2Configuration* cfg);
int onvif_parse_VideoEncoder2ConfigurationOptions(XML_NODE* node,
                                                  ONVIF_VideoEncoderConfigurationOptions* opt);
int onvif_parse_AudioEncoder2Configuration(XML_NODE* node, ONVIF_AudioEncoder2Configuration* cfg);
int onvif_parse_AudioEncoder2ConfigurationOptions(XML_NODE* node,
                                                  ONVIF_AudioEncoder2ConfigurationOptions* opt);
// Each configuration's bit is set only when it is present and read; one that fails is
// cleared (its lists freed) and the set is still read. Always 1.
int onvif_parse_ConfigurationSet(XML_NODE* node, ONVIF_ConfigurationSet* set);
// Name and Configurations; token and fixed are read by the list parser.
int onvif_parse_MediaProfile(XML_NODE* node, ONVIF_MediaProfile* profile);
int onvif_parse_Polygon(XML_NODE* node, ONVIF_Polygon* polygon);
int onvif_parse_Mask(XML_NODE* node, ONVIF_Mask* mask);
int onvif_parse_MaskOptions(XML_NODE* node, ONVIF_MaskOptions* opt);
int onvif_parse_EncoderInstance(XML_NODE* node, ONVIF_EncoderInstance* inst);
int onvif_parse_EncoderInstanceInfo(XML_NODE* node, ONVIF_EncoderInstanceInfo* info);

// ---- answers ----
// 0 without "Capabilities".
int onvif_parse_tr2_GetServiceCapabilities(XML_NODE* p_node, tr2_GetServiceCapabilities_RES* p_res);
int onvif_parse_tr2_GetProfiles(XML_NODE* p_node, tr2_GetProfiles_RES* p_res);
int onvif_parse_tr2_CreateProfile(XML_NODE* p_node, tr2_CreateProfile_RES* p_res);
// 0 without a whole "Uri": an answer without one has nothing to play.
int onvif_parse_tr2_GetStreamUri(XML_NODE* p_node, tr2_GetStreamUri_RES* p_res);
int onvif_parse_tr2_GetSnapshotUri(XML_NODE* p_node, tr2_GetSnapshotUri_RES* p_res);
int onvif_parse_tr2_GetVideoSourceConfigurations(XML_NODE* p_node,
                                                 tr2_GetVideoSourceConfigurations_RES* p_res);
int onvif_parse_tr2_GetAudioSourceConfigurations(XML_NODE* p_node,
                                                 tr2_GetAudioSourceConfigurations_RES* p_res);
int onvif_parse_tr2_GetVideoEncoderConfigurations(XML_NODE* p_node,
                                                  tr2_GetVideoEncoderConfigurations_RES* p_res);
int onvif_parse_tr2_GetAudioEncoderConfigurations(XML_NODE* p_node,
                                                  tr2_GetAudioEncoderConfigurations_RES* p_res);
int onvif_parse_tr2_GetVideoEncoderConfigurationOptions(
    XML_NODE* p_node, tr2_GetVideoEncoderConfigurationOptions_RES* p_res);
// Also the answer of GetAudioDecoderConfigurationOptions.
int onvif_parse_tr2_GetAudioEncoderConfigurationOptions(
    XML_NODE* p_node, tr2_GetAudioEncoderConfigurationOptions_RES* p_res);
int onvif_parse_tr2_GetAnalyticsConfigurations(XML_NODE* p_node,
                                               tr2_GetAnalyticsConfigurations_RES* p_res);
int onvif_parse_tr2_GetMasks(XML_NODE* p_node, tr2_GetMasks_RES* p_res);
int onvif_parse_tr2_CreateMask(XML_NODE* p_node, tr2_CreateMask_RES* p_res);
int onvif_parse_tr2_GetMaskOptions(XML_NODE* p_node, tr2_GetMaskOptions_RES* p_res);
int onvif_parse_tr2_CreateOSD(XML_NODE* p_node, tr2_CreateOSD_RES* p_res);
int onvif_parse_tr2_GetVideoSourceModes(XML_NODE* p_node, tr2_GetVideoSourceModes_RES* p_res);
int onvif_parse_tr2_SetVideoSourceMode(XML_NODE* p_node, tr2_SetVideoSourceMode_RES* p_res);
int onvif_parse_tr2_GetVideoEncoderInstances(XML_NODE* p_node,
                                             tr2_GetVideoEncoderInstances_RES* p_res);

// Media2 answers read with the media shapes.
int onvif_parse_tr2_GetMetadataConfigurationOptions(XML_NODE* p_node, tr2_GetMetadataConfigurationOptions_RES* p_res);
int onvif_parse_tr2_GetAudioOutputConfigurationOptions(XML_NODE* p_node, tr2_GetAudioOutputConfigurationOptions_RES* p_res);
int onvif_parse_tr2_GetOSDs(XML_NODE* p_node, tr2_GetOSDs_RES* p_res);
int onvif_parse_tr2_GetOSDOptions(XML_NODE* p_node, tr2_GetOSDOptions_RES* p_res);
int onvif_parse_tr2_GetAudioOutputConfigurations(XML_NODE* p_node, tr2_GetAudioOutputConfigurations_RES* p_res);
int onvif_parse_tr2_GetAudioDecoderConfigurations(XML_NODE* p_node, tr2_GetAudioDecoderConfigurations_RES* p_res);
