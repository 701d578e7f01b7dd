#pragma once
// Readers of the recording control answers, and of the recording records the search
// service shares (RecordingInformation and its tracks).
//
// The conventions of onvif_parse_common.h hold: children by local name ignoring case and
// prefix, texts cut at their fields, repeats stopped at their caps (later ones ignored),
// list items appended in message order. Tokens and the answer's own result are never cut:
// a token that does not fit its field fails its record, since a cut token names another
// object. Response parsers take the <Op>Response element and a record the dispatcher
// prepared.
#include "xml_node.h"
#include "onvif_trc_types.h"

// ---- records ----
int onvif_parse_RecordingSourceInformation(XML_NODE* node, ONVIF_RecordingSourceInformation* src);
int onvif_parse_RecordingEncryption(XML_NODE* node, ONVIF_RecordingEncryption* enc);
int onvif_parse_RecordingTarget(XML_NODE* node, ONVIF_RecordingTarget* target);
int onvif_parse_RecordingConfiguration(XML_NODE* node, ONVIF_RecordingConfiguration* cfg);
int onvif_parse_TrackConfigurationBody(XML_NODE* node, ONVIF_TrackConfigurationBody* body);
// "TrackToken" and "Configuration" of one Track.
int onvif_parse_TrackConfiguration(XML_NODE* node, ONVIF_TrackConfiguration* track);
int onvif_parse_RecordingItem(XML_NODE* node, ONVIF_RecordingItem* item);
// Attribute "Type" (sets TypeFlag) and "Token".
int onvif_parse_SourceReference(XML_NODE* node, ONVIF_SourceReference* ref);
int onvif_parse_RecordingJobSource(XML_NODE* node, ONVIF_RecordingJobSource* src);
int onvif_parse_RecordingJobConfiguration(XML_NODE* node, ONVIF_RecordingJobConfiguration* cfg);
int onvif_parse_RecordingJobItem(XML_NODE* node, ONVIF_RecordingJobItem* item);
int onvif_parse_RecordingJobStateInformation(XML_NODE* node, ONVIF_RecordingJobStateInformation* st);
int onvif_parse_TrackInformation(XML_NODE* node, ONVIF_TrackInformation* track);
int onvif_parse_RecordingInformation(XML_NODE* node, ONVIF_RecordingInformation* info);

// ---- answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_trc_GetServiceCapabilities(XML_NODE* p_node, trc_GetServiceCapabilities_RES* p_res);
// 0 without a "RecordingToken" text: the recording was made, but there is nothing to name it by.
int onvif_parse_trc_CreateRecording(XML_NODE* p_node, trc_CreateRecording_RES* p_res);
// Every "RecordingItem"; none is an empty list (1).
int onvif_parse_trc_GetRecordings(XML_NODE* p_node, trc_GetRecordings_RES* p_res);
// 0 without "RecordingConfiguration".
int onvif_parse_trc_GetRecordingConfiguration(XML_NODE* p_node, trc_GetRecordingConfiguration_RES* p_res);
// 0 without "Options".
int onvif_parse_trc_GetRecordingOptions(XML_NODE* p_node, trc_GetRecordingOptions_RES* p_res);
// 0 without a "TrackToken" text.
int onvif_parse_trc_CreateTrack(XML_NODE* p_node, trc_CreateTrack_RES* p_res);
// 0 without "TrackConfiguration".
int onvif_parse_trc_GetTrackConfiguration(XML_NODE* p_node, trc_GetTrackConfiguration_RES* p_res);
// 0 without a "JobToken" text; "JobConfiguration" is optional.
int onvif_parse_trc_CreateRecordingJob(XML_NODE* p_node, trc_CreateRecordingJob_RES* p_res);
// Every "JobItem"; none is an empty list (1).
int onvif_parse_trc_GetRecordingJobs(XML_NODE* p_node, trc_GetRecordingJobs_RES* p_res);
// The change was made whether or not the device echoes the configuration (1).
int onvif_parse_trc_SetRecordingJobConfiguration(XML_NODE* p_node, trc_SetRecordingJobConfiguration_RES* p_res);
// 0 without "JobConfiguration".
int onvif_parse_trc_GetRecordingJobConfiguration(XML_NODE* p_node, trc_GetRecordingJobConfiguration_RES* p_res);
// 0 without "State".
int onvif_parse_trc_GetRecordingJobState(XML_NODE* p_node, trc_GetRecordingJobState_RES* p_res);
// 0 without an "OperationToken" text; "FileNames" at most TRC_MAX_EXPORT_FILES.
int onvif_parse_trc_ExportRecordedData(XML_NODE* p_node, trc_ExportRecordedData_RES* p_res);
// Also reads GetExportRecordedDataState answers; 0 without "Progress", the file list may be
// left out.
int onvif_parse_trc_StopExportRecordedData(XML_NODE* p_node, trc_StopExportRecordedData_RES* p_res);
// 0 without "RecordingInformation".
int onvif_parse_tse_GetRecordingInformation(XML_NODE* p_node, tse_GetRecordingInformation_RES* p_res);
