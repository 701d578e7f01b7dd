#pragma once
// Readers of the search and replay answers: recording summaries and information, search
// tokens and results, media attributes, the replay URI and configuration.
//
// The conventions of onvif_parse_common.h hold. A token that does not fit its field is never
// cut (a cut token names another recording or search): the item or answer holding it fails.
// An answer that is one record fails when that record's element is missing. A list whose item fails is
// freed whole and the answer fails. Result lists belong to the caller whatever the outcome
// (onvif_free_RecordingInformations and its kin).
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_tse_types.h"
#include "onvif_parse_trc.h"

// ---- records ----
// "TrackInformation" and the "VideoAttributes", "AudioAttributes" and "MetadataAttributes"
// groups, each setting its flag. Always 1.
int onvif_parse_TrackAttributes(XML_NODE* node, ONVIF_TrackAttributes* attr);
// The notification of an event result: "SubscriptionReference"/"Address", "Topic" (with text)
// and its "Dialect", "ProducerReference"/"Address", "Message". Always 1.
int onvif_parse_NotificationMessageHolder(XML_NODE* node, ONVIF_EventResultEvent* event);
int onvif_parse_FindEventResult(XML_NODE* node, ONVIF_FindEventResult* result);
int onvif_parse_FindMetadataResult(XML_NODE* node, ONVIF_FindMetadataResult* result);
int onvif_parse_FindPTZPositionResult(XML_NODE* node, ONVIF_FindPTZPositionResult* result);
// "SessionTimeout" directly under node. Always 1.
int onvif_parse_ReplayConfiguration(XML_NODE* node, trp_GetReplayConfiguration_RES* config);

// ---- search answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_tse_GetServiceCapabilities(XML_NODE* p_node, tse_GetServiceCapabilities_RES* p_res);
// 0 without "Summary".
int onvif_parse_tse_GetRecordingSummary(XML_NODE* p_node, tse_GetRecordingSummary_RES* p_res);
// Every "MediaAttributes" item (up to TSE_MAX_MEDIA_TOKENS); none is an empty list. 0 when an
// item's recording token does not fit.
int onvif_parse_tse_GetMediaAttributes(XML_NODE* p_node, tse_GetMediaAttributes_RES* p_res);
// 0 when "SearchToken" is missing, empty or does not fit: there is no search to poll or end.
int onvif_parse_tse_FindRecordings(XML_NODE* p_node, tse_FindRecordings_RES* p_res);
int onvif_parse_tse_FindEvents(XML_NODE* p_node, tse_FindEvents_RES* p_res);
int onvif_parse_tse_FindMetadata(XML_NODE* p_node, tse_FindMetadata_RES* p_res);
int onvif_parse_tse_FindPTZPosition(XML_NODE* p_node, tse_FindPTZPosition_RES* p_res);
// 0 without "ResultList"; an empty list is fine.
int onvif_parse_tse_GetRecordingSearchResults(XML_NODE* p_node, tse_GetRecordingSearchResults_RES* p_res);
int onvif_parse_tse_GetEventSearchResults(XML_NODE* p_node, tse_GetEventSearchResults_RES* p_res);
int onvif_parse_tse_GetMetadataSearchResults(XML_NODE* p_node, tse_GetMetadataSearchResults_RES* p_res);
int onvif_parse_tse_GetPTZPositionSearchResults(XML_NODE* p_node, tse_GetPTZPositionSearchResults_RES* p_res);
int onvif_parse_tse_GetSearchState(XML_NODE* p_node, tse_GetSearchState_RES* p_res);
int onvif_parse_tse_EndSearch(XML_NODE* p_node, tse_EndSearch_RES* p_res);

// ---- replay answers ----
int onvif_parse_trp_GetServiceCapabilities(XML_NODE* p_node, trp_GetServiceCapabilities_RES* p_res);
// 0, with Uri empty, when the "Uri" is missing, shorter than TRP_URI_MIN_LEN or does not fit:
// a cut or empty address would play nothing or something else.
int onvif_parse_trp_GetReplayUri(XML_NODE* p_node, trp_GetReplayUri_RES* p_res);
// "Configuration"/"SessionTimeout"; 0 without "Configuration".
int onvif_parse_trp_GetReplayConfiguration(XML_NODE* p_node, trp_GetReplayConfiguration_RES* p_res);
