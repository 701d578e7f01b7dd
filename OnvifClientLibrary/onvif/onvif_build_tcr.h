#pragma once
// Body writers of the credential, access rules and schedule requests: counted token lists,
// paged list requests, credentials with their identifiers, access profiles and attributes,
// credential states, access profiles, schedules and special-day groups.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large": identifier values, schedules and
// special days can outgrow the request buffer), or ONVIF_ERR_BAD_REQUEST for a missing
// record or a value XML cannot carry. Values are XML-escaped; optional elements go out only
// with their presence bit; counts beyond TCR_MAX_ITEMS are held to it and negative counts
// write nothing.
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_tcr_types.h"

// ---- shapes several operations share (see onvif_build_tac.h) ----
int build_Tokens_body(char* buf, int len, const char* prefix, const char* op, const ONVIF_CountedTokens* r);
int build_EnableCredential_body(char* buf, int len, const char* prefix, const char* op,
                                const tcr_EnableCredential_REQ* r);
int build_AccessProfile_body(char* buf, int len, const char* prefix, const char* op,
                             const tar_CreateAccessProfile_REQ* r);
int build_Schedule_body(char* buf, int len, const char* prefix, const char* op, const tsc_CreateSchedule_REQ* r);
int build_SpecialDayGroup_body(char* buf, int len, const char* prefix, const char* op,
                               const tsc_CreateSpecialDayGroup_REQ* r);

// ---- types (append to b) ----
// Description, CredentialHolderReference, ValidFrom, ValidTo, the identifiers, access
// profiles and attributes: the content of a <tcr:Credential token="..."> element.
void build_Credential_pkt(ONVIF_PKT_BUF* b, const ONVIF_Credential* cred);
// Enabled, Reason and AntipassbackState: the content of a credential state element.
void build_CredentialState_pkt(ONVIF_PKT_BUF* b, const ONVIF_CredentialState* st);
// Type, ExemptedFromAuthentication and Value.
void build_CredentialIdentifier_pkt(ONVIF_PKT_BUF* b, const ONVIF_CredentialIdentifier* id);
// AccessProfileToken, ValidFrom, ValidTo.
void build_CredentialAccessProfile_pkt(ONVIF_PKT_BUF* b, const ONVIF_CredentialAccessProfile* p);
// The whole <tar:AccessProfile token="..."> element with its policies.
void build_AccessProfile_pkt(ONVIF_PKT_BUF* b, const ONVIF_AccessProfile* p);
// The whole <tsc:Schedule token="..."> element with its special days.
void build_Schedule_pkt(ONVIF_PKT_BUF* b, const ONVIF_Schedule* s);
// The whole <tsc:SpecialDayGroup token="..."> element.
void build_SpecialDayGroup_pkt(ONVIF_PKT_BUF* b, const ONVIF_SpecialDayGroup* g);

int build_Credential_xml(char* buf, int len, const ONVIF_Credential* cred);

// ---- credential ----
int build_tcr_GetCredentialInfo_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_GetCredentialInfo_REQ* p_req);
int build_tcr_GetCredentialInfoList_xml(char* buf, int len, ONVIF_DEVICE* device,
                                        tcr_GetCredentialInfoList_REQ* p_req);
int build_tcr_GetCredentials_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_GetCredentials_REQ* p_req);
int build_tcr_GetCredentialList_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_GetCredentialList_REQ* p_req);
int build_tcr_CreateCredential_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_CreateCredential_REQ* p_req);
int build_tcr_ModifyCredential_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_ModifyCredential_REQ* p_req);
int build_tcr_EnableCredential_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_EnableCredential_REQ* p_req);
int build_tcr_DisableCredential_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_DisableCredential_REQ* p_req);
// <tcr:CredentialData> holding the <tcr:Credential token="..."> and its <tcr:CredentialState>.
int build_tcr_SetCredential_xml(char* buf, int len, ONVIF_DEVICE* device, tcr_SetCredential_REQ* p_req);
int build_tcr_SetCredentialIdentifier_xml(char* buf, int len, ONVIF_DEVICE* device,
                                          tcr_SetCredentialIdentifier_REQ* p_req);
int build_tcr_SetCredentialAccessProfiles_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              tcr_SetCredentialAccessProfiles_REQ* p_req);
int build_tcr_DeleteCredentialAccessProfiles_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                 tcr_DeleteCredentialAccessProfiles_REQ* p_req);

// ---- access rules ----
int build_tar_GetAccessProfileInfo_xml(char* buf, int len, ONVIF_DEVICE* device, tar_GetAccessProfileInfo_REQ* p_req);
int build_tar_GetAccessProfileInfoList_xml(char* buf, int len, ONVIF_DEVICE* device,
                                           tar_GetAccessProfileInfoList_REQ* p_req);
int build_tar_GetAccessProfiles_xml(char* buf, int len, ONVIF_DEVICE* device, tar_GetAccessProfiles_REQ* p_req);
int build_tar_GetAccessProfileList_xml(char* buf, int len, ONVIF_DEVICE* device, tar_GetAccessProfileList_REQ* p_req);
int build_tar_CreateAccessProfile_xml(char* buf, int len, ONVIF_DEVICE* device, tar_CreateAccessProfile_REQ* p_req);
int build_tar_ModifyAccessProfile_xml(char* buf, int len, ONVIF_DEVICE* device, tar_ModifyAccessProfile_REQ* p_req);

// ---- schedule ----
int build_tsc_GetScheduleInfo_xml(char* buf, int len, ONVIF_DEVICE* device, tsc_GetScheduleInfo_REQ* p_req);
int build_tsc_GetScheduleInfoList_xml(char* buf, int len, ONVIF_DEVICE* device, tsc_GetScheduleInfoList_REQ* p_req);
int build_tsc_GetSchedules_xml(char* buf, int len, ONVIF_DEVICE* device, tsc_GetSchedules_REQ* p_req);
int build_tsc_GetScheduleList_xml(char* buf, int len, ONVIF_DEVICE* device, tsc_GetScheduleList_REQ* p_req);
int build_tsc_CreateSchedule_xml(char* buf, int len, ONVIF_DEVICE* device, tsc_CreateSchedule_REQ* p_req);
int build_tsc_ModifySchedule_xml(char* buf, int len, ONVIF_DEVICE* device, tsc_ModifySchedule_REQ* p_req);
int build_tsc_GetSpecialDayGroupInfo_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tsc_GetSpecialDayGroupInfo_REQ* p_req);
int build_tsc_GetSpecialDayGroupInfoList_xml(char* buf, int len, ONVIF_DEVICE* device,
                                             tsc_GetSpecialDayGroupInfoList_REQ* p_req);
int build_tsc_GetSpecialDayGroups_xml(char* buf, int len, ONVIF_DEVICE* device, tsc_GetSpecialDayGroups_REQ* p_req);
int build_tsc_GetSpecialDayGroupList_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tsc_GetSpecialDayGroupList_REQ* p_req);
int build_tsc_CreateSpecialDayGroup_xml(char* buf, int len, ONVIF_DEVICE* device,
                                        tsc_CreateSpecialDayGroup_REQ* p_req);
int build_tsc_ModifySpecialDayGroup_xml(char* buf, int len, ONVIF_DEVICE* device,
                                        tsc_ModifySpecialDayGroup_REQ* p_req);
