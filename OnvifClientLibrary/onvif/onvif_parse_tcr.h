#pragma once
// Readers of the credential, access rules and schedule answers.
//
// The conventions of onvif_parse_common.h hold. Optional elements set their presence bit
// only when they have text. Every repeated element is read into its fixed array: the count
// is reset first and entries past TCR_MAX_ITEMS are ignored. A token (item attribute or
// answer element) is taken whole or the item, and with it the answer, fails: a cut token
// names another item.
#include "xml_node.h"
#include "onvif_tcr_types.h"

// ---- records (1, or 0 for a token that does not fit) ----
int onvif_parse_CredentialInfo(XML_NODE* node, ONVIF_CredentialInfo* info);
int onvif_parse_CredentialIdentifier(XML_NODE* node, ONVIF_CredentialIdentifier* id);
int onvif_parse_CredentialAccessProfile(XML_NODE* node, ONVIF_CredentialAccessProfile* p);
int onvif_parse_Credential(XML_NODE* node, ONVIF_Credential* cred);
int onvif_parse_CredentialState(XML_NODE* node, ONVIF_CredentialState* st);
int onvif_parse_FormatTypeInfo(XML_NODE* node, ONVIF_FormatTypeInfo* info);
int onvif_parse_AccessProfileInfo(XML_NODE* node, ONVIF_AccessProfileInfo* info);
int onvif_parse_AccessProfile(XML_NODE* node, ONVIF_AccessProfile* p);
int onvif_parse_ScheduleInfo(XML_NODE* node, ONVIF_ScheduleInfo* info);
int onvif_parse_Schedule(XML_NODE* node, ONVIF_Schedule* s);
int onvif_parse_SpecialDayGroupInfo(XML_NODE* node, ONVIF_SpecialDayGroupInfo* info);
int onvif_parse_SpecialDayGroup(XML_NODE* node, ONVIF_SpecialDayGroup* g);
int onvif_parse_ScheduleState(XML_NODE* node, ONVIF_ScheduleState* st);

// ---- credential answers ----
// 0 without "Capabilities"; sets the Supported bit when it was read.
int onvif_parse_tcr_GetServiceCapabilities(XML_NODE* p_node, tcr_GetServiceCapabilities_RES* p_res);
int onvif_parse_tcr_GetCredentialInfo(XML_NODE* p_node, tcr_GetCredentialInfo_RES* p_res);
int onvif_parse_tcr_GetCredentialInfoList(XML_NODE* p_node, tcr_GetCredentialInfoList_RES* p_res);
int onvif_parse_tcr_GetCredentials(XML_NODE* p_node, tcr_GetCredentials_RES* p_res);
int onvif_parse_tcr_GetCredentialList(XML_NODE* p_node, tcr_GetCredentialList_RES* p_res);
// 0 without a "Token" text that fits: the item was made, but there is nothing to name it by.
int onvif_parse_tcr_CreateCredential(XML_NODE* p_node, tcr_CreateCredential_RES* p_res);
// 0 without "State": Enabled 0 would read as a disabled credential.
int onvif_parse_tcr_GetCredentialState(XML_NODE* p_node, tcr_GetCredentialState_RES* p_res);
int onvif_parse_tcr_GetSupportedFormatTypes(XML_NODE* p_node, tcr_GetSupportedFormatTypes_RES* p_res);
int onvif_parse_tcr_GetCredentialIdentifiers(XML_NODE* p_node, tcr_GetCredentialIdentifiers_RES* p_res);
int onvif_parse_tcr_GetCredentialAccessProfiles(XML_NODE* p_node, tcr_GetCredentialAccessProfiles_RES* p_res);

// ---- access rules answers ----
int onvif_parse_tar_GetServiceCapabilities(XML_NODE* p_node, tar_GetServiceCapabilities_RES* p_res);
int onvif_parse_tar_GetAccessProfileInfo(XML_NODE* p_node, tar_GetAccessProfileInfo_RES* p_res);
int onvif_parse_tar_GetAccessProfileInfoList(XML_NODE* p_node, tar_GetAccessProfileInfoList_RES* p_res);
int onvif_parse_tar_GetAccessProfiles(XML_NODE* p_node, tar_GetAccessProfiles_RES* p_res);
int onvif_parse_tar_GetAccessProfileList(XML_NODE* p_node, tar_GetAccessProfileList_RES* p_res);
int onvif_parse_tar_CreateAccessProfile(XML_NODE* p_node, tar_CreateAccessProfile_RES* p_res);

// ---- schedule answers ----
int onvif_parse_tsc_GetServiceCapabilities(XML_NODE* p_node, tsc_GetServiceCapabilities_RES* p_res);
int onvif_parse_tsc_GetScheduleInfo(XML_NODE* p_node, tsc_GetScheduleInfo_RES* p_res);
int onvif_parse_tsc_GetScheduleInfoList(XML_NODE* p_node, tsc_GetScheduleInfoList_RES* p_res);
int onvif_parse_tsc_GetSchedules(XML_NODE* p_node, tsc_GetSchedules_RES* p_res);
int onvif_parse_tsc_GetScheduleList(XML_NODE* p_node, tsc_GetScheduleList_RES* p_res);
int onvif_parse_tsc_CreateSchedule(XML_NODE* p_node, tsc_CreateSchedule_RES* p_res);
int onvif_parse_tsc_GetSpecialDayGroupInfo(XML_NODE* p_node, tsc_GetSpecialDayGroupInfo_RES* p_res);
int onvif_parse_tsc_GetSpecialDayGroupInfoList(XML_NODE* p_node, tsc_GetSpecialDayGroupInfoList_RES* p_res);
int onvif_parse_tsc_GetSpecialDayGroups(XML_NODE* p_node, tsc_GetSpecialDayGroups_RES* p_res);
int onvif_parse_tsc_GetSpecialDayGroupList(XML_NODE* p_node, tsc_GetSpecialDayGroupList_RES* p_res);
int onvif_parse_tsc_CreateSpecialDayGroup(XML_NODE* p_node, tsc_CreateSpecialDayGroup_RES* p_res);
// 0 without "ScheduleState".
int onvif_parse_tsc_GetScheduleState(XML_NODE* p_node, tsc_GetScheduleState_RES* p_res);
