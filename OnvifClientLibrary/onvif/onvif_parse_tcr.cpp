/*
 * Reads the answers of the credential, access rules and schedule services into fixed arrays inside
 * the result records, with no allocation of its own. Plain answers go through read_capped and
 * paged ones through paged, which adds the reference to the next page; both call a record reader
 * for each item. The full records extend their info records, so their readers fill the info part
 * first and then the nested arrays, again with read_capped. Tokens and values that identify
 * something must fit whole or the item fails, and that failure travels up to the answer, while
 * descriptive texts and dates are optional.
 */
#include "onvif_parse_tcr.h"

#include <string.h>

#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "text_buf.h"

// ---- helpers ----

// An optional child: its text, and 1 only when it has text.
static uint32_t opt_text(XML_NODE* parent, const char* name, char* dst, int size)
{
    // The result is assigned straight to a presence flag, so an absent text also resets the flag
    // to 0, which the if (...) flag = 1 form used elsewhere does not do.
    return onvif_get_text(parent, name, dst, size) ? 1 : 0;
}

// The children named name, wherever they stand among the others, into a fixed array of
// TCR_MAX_ITEMS records; later ones are ignored. 0 when one of them does not read.
template <class T>
static int read_capped(XML_NODE* parent, const char* name, T* items, int32_t* count,
                       int (*parse)(XML_NODE*, T*))
{
    *count = 0;
    // count is both the number of items read and the next free slot. It moves on only after a
    // successful read, so when the third item fails, count is 2, the first two records are
    // complete and the third slot may be half filled.
    for (XML_NODE* n = xml_node_soap_get(parent, name); n && *count < TCR_MAX_ITEMS; n = n->next) {
        if (n->type != NTYPE_TAG || !onvif_is_tag(n, name))
            continue;
        // Clears what an earlier answer left in the slot, so the item readers can skip absent
        // fields and leave flags at 0. This holds only for plain data: a record with a constructor
        // or an owning pointer must not be used as T.
        memset(&items[*count], 0, sizeof(T));
        if (!parse(n, &items[*count]))
            return 0;
        (*count)++;
    }
    return 1;
}

// NextStartReference, then the capped items of a paged answer.
template <class R, class T>
static int paged(XML_NODE* p_node, R* res, const char* name, T* items, int32_t* count,
                 int (*parse)(XML_NODE*, T*))
{
    // Read before the items, so the reference is filled in even when an item then fails; callers
    // have to go by the return value. sizeof needs NextStartReference to be an array in each R,
    // not a pointer.
    if (onvif_get_text(p_node, "NextStartReference", res->NextStartReference, sizeof(res->NextStartReference)))
        res->NextStartReferenceFlag = 1;
    return read_capped<T>(p_node, name, items, count, parse);
}

// Attribute "token", "Name" and the optional "Description" of the info records.
template <class T>
static int info_fields(XML_NODE* node, T* info)
{
    // The token is checked first: without a usable one the record names nothing, and the other
    // fields are not read.
    if (!onvif_get_whole_attr(node, "token", info->token, sizeof(info->token)))
        return 0;
    onvif_get_text(node, "Name", info->Name, sizeof(info->Name));
    info->DescriptionFlag = opt_text(node, "Description", info->Description, sizeof(info->Description));
    return 1;
}

static int parse_attribute(XML_NODE* node, ONVIF_CredentialAttribute* a)
{
    // Name and Value are XML attributes of the element here, not child elements as in most records
    // of these services.
    onvif_get_attr_text(node, "Name", a->Name, sizeof(a->Name));
    if (onvif_get_attr_text(node, "Value", a->Value, sizeof(a->Value)))
        a->ValueFlag = 1;
    return 1;
}

static int parse_policy(XML_NODE* node, ONVIF_AccessPolicy* p)
{
    // Both tokens are read whole because a shortened one could point to another schedule or
    // entity, and the policy would then describe access that was never granted.
    if (!onvif_get_whole_text(node, "ScheduleToken", p->ScheduleToken, sizeof(p->ScheduleToken)) ||
        !onvif_get_whole_text(node, "Entity", p->Entity, sizeof(p->Entity)))
        return 0;
    p->EntityTypeFlag = opt_text(node, "EntityType", p->EntityType, sizeof(p->EntityType));
    return 1;
}

// Both times are kept as text, without checking their format or order. UntilFlag 0 marks a range
// with no end given.
static int parse_time_range(XML_NODE* node, ONVIF_TimePeriod* t)
{
    onvif_get_text(node, "From", t->From, sizeof(t->From));
    t->UntilFlag = opt_text(node, "Until", t->Until, sizeof(t->Until));
    return 1;
}

static int parse_special_days(XML_NODE* node, ONVIF_SpecialDaysSchedule* d)
{
    if (!onvif_get_whole_text(node, "GroupToken", d->GroupToken, sizeof(d->GroupToken)))
        return 0;
    // The time ranges sit in an array inside the special days record, which itself sits in an
    // array of the schedule, so the cap applies separately at each level.
    return read_capped<ONVIF_TimePeriod>(node, "TimeRange", d->TimeRange, &d->TimeRange_count, parse_time_range);
}

// ---- records ----

int onvif_parse_CredentialInfo(XML_NODE* node, ONVIF_CredentialInfo* info)
{
    if (!onvif_get_whole_attr(node, "token", info->token, sizeof(info->token)))
        return 0;
    info->DescriptionFlag = opt_text(node, "Description", info->Description, sizeof(info->Description));
    // Says whose credential this is, so a cut reference fails the record instead of naming another
    // holder.
    if (!onvif_get_whole_text(node, "CredentialHolderReference", info->CredentialHolderReference,
                              sizeof(info->CredentialHolderReference)))
        return 0;
    info->ValidFromFlag = opt_text(node, "ValidFrom", info->ValidFrom, sizeof(info->ValidFrom));
    info->ValidToFlag = opt_text(node, "ValidTo", info->ValidTo, sizeof(info->ValidTo));
    return 1;
}

int onvif_parse_CredentialIdentifier(XML_NODE* node, ONVIF_CredentialIdentifier* id)
{
    XML_NODE* type = xml_node_soap_get(node, "Type");
    // Without a Type element both type texts stay as they came in, which is empty when read_capped
    // prepared the record.
    if (type) {
        onvif_get_text(type, "Name", id->Type.Name, sizeof(id->Type.Name));
        onvif_get_text(type, "FormatType", id->Type.FormatType, sizeof(id->Type.FormatType));
    }
    onvif_get_bool(node, "ExemptedFromAuthentication", &id->ExemptedFromAuthentication);
    // A card number or PIN that does not fit would be another one.
    return onvif_get_whole_text(node, "Value", id->Value, sizeof(id->Value));
}

// Ties a credential to an access profile. The validity dates are optional and separate from those
// of the credential itself, so each pair has its own flags.
int onvif_parse_CredentialAccessProfile(XML_NODE* node, ONVIF_CredentialAccessProfile* p)
{
    if (!onvif_get_whole_text(node, "AccessProfileToken", p->AccessProfileToken, sizeof(p->AccessProfileToken)))
        return 0;
    p->ValidFromFlag = opt_text(node, "ValidFrom", p->ValidFrom, sizeof(p->ValidFrom));
    p->ValidToFlag = opt_text(node, "ValidTo", p->ValidTo, sizeof(p->ValidTo));
    return 1;
}

int onvif_parse_Credential(XML_NODE* node, ONVIF_Credential* cred)
{
    // cred is passed on as its ONVIF_CredentialInfo base. This has to succeed before the nested
    // arrays are read, so a credential without a usable token costs no further work.
    if (!onvif_parse_CredentialInfo(node, cred))
        return 0;
    // The arrays are read in turn and the first failure ends the credential. One identifier whose
    // value does not fit therefore fails the whole credential, and through read_capped the answer
    // that holds it.
    if (!read_capped<ONVIF_CredentialIdentifier>(node, "CredentialIdentifier", cred->CredentialIdentifier,
                                                 &cred->CredentialIdentifier_count, onvif_parse_CredentialIdentifier) ||
        !read_capped<ONVIF_CredentialAccessProfile>(node, "CredentialAccessProfile", cred->CredentialAccessProfile,
                                                    &cred->CredentialAccessProfile_count,
                                                    onvif_parse_CredentialAccessProfile))
        return 0;
    // The flag is set only when a boolean was really read, which keeps an explicit false apart
    // from an absent element.
    if (onvif_get_bool(node, "ExtendedGrantTime", &cred->ExtendedGrantTime))
        cred->ExtendedGrantTimeFlag = 1;
    return read_capped<ONVIF_CredentialAttribute>(node, "Attribute", cred->Attribute, &cred->Attribute_count,
                                                  parse_attribute);
}

int onvif_parse_CredentialState(XML_NODE* node, ONVIF_CredentialState* st)
{
    onvif_get_bool(node, "Enabled", &st->Enabled);
    st->ReasonFlag = opt_text(node, "Reason", st->Reason, sizeof(st->Reason));
    XML_NODE* ab = xml_node_soap_get(node, "AntipassbackState");
    if (ab) {
        // The presence of the element sets the flag, even when no violation value can be read from
        // it.
        st->AntipassbackStateFlag = 1;
        onvif_get_bool(ab, "AntipassbackViolated", &st->AntipassbackViolated);
    }
    return 1;
}

int onvif_parse_FormatTypeInfo(XML_NODE* node, ONVIF_FormatTypeInfo* info)
{
    // Both texts only describe a format, so a cut or missing one does not fail the item.
    onvif_get_text(node, "FormatType", info->FormatType, sizeof(info->FormatType));
    onvif_get_text(node, "Description", info->Description, sizeof(info->Description));
    return 1;
}

int onvif_parse_AccessProfileInfo(XML_NODE* node, ONVIF_AccessProfileInfo* info)
{
    return info_fields(node, info);
}

int onvif_parse_AccessProfile(XML_NODE* node, ONVIF_AccessProfile* p)
{
    // Naming the base type makes the full record share the info reader with the AccessProfileInfo
    // answers, so the common fields are handled alike in both.
    if (!info_fields<ONVIF_AccessProfileInfo>(node, p))
        return 0;
    // A profile without policies is valid and gets a count of 0; a single policy that does not
    // read fails the profile.
    return read_capped<ONVIF_AccessPolicy>(node, "AccessPolicy", p->AccessPolicy, &p->AccessPolicy_count, parse_policy);
}

int onvif_parse_ScheduleInfo(XML_NODE* node, ONVIF_ScheduleInfo* info)
{
    return info_fields(node, info);
}

int onvif_parse_Schedule(XML_NODE* node, ONVIF_Schedule* s)
{
    if (!info_fields<ONVIF_ScheduleInfo>(node, s))
        return 0;
    // A cut iCalendar text would be a different schedule.
    if (!onvif_get_whole_text(node, "Standard", s->Standard, sizeof(s->Standard)))
        return 0;
    // Up to TCR_MAX_ITEMS special days are kept, each with up to TCR_MAX_ITEMS time ranges of its
    // own. A special day whose group token does not fit fails the schedule.
    return read_capped<ONVIF_SpecialDaysSchedule>(node, "SpecialDays", s->SpecialDays, &s->SpecialDays_count,
                                                  parse_special_days);
}

int onvif_parse_SpecialDayGroupInfo(XML_NODE* node, ONVIF_SpecialDayGroupInfo* info)
{
    return info_fields(node, info);
}

int onvif_parse_SpecialDayGroup(XML_NODE* node, ONVIF_SpecialDayGroup* g)
{
    if (!info_fields<ONVIF_SpecialDayGroupInfo>(node, g))
        return 0;
    // Like the schedule's Standard text, a cut list of days would describe a different group, so
    // it fails the record.
    if (!onvif_get_whole_text(node, "Days", g->Days, sizeof(g->Days)))
        return 0;
    // The flag is taken from the copied text, so Days that come out empty count as absent rather
    // than as an error.
    g->DaysFlag = g->Days[0] ? 1 : 0;
    return 1;
}

int onvif_parse_ScheduleState(XML_NODE* node, ONVIF_ScheduleState* st)
{
    // Active has no presence flag, so an answer without it cannot be told from an inactive
    // schedule; SpecialDay below does have one.
    onvif_get_bool(node, "Active", &st->Active);
    if (onvif_get_bool(node, "SpecialDay", &st->SpecialDay))
        st->SpecialDayFlag = 1;
    return 1;
}

// ---- credential answers ----

int onvif_parse_tcr_GetServiceCapabilities(XML_NODE* p_node, tcr_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tcr_Capabilities);
}

int onvif_parse_tcr_GetCredentialInfo(XML_NODE* p_node, tcr_GetCredentialInfo_RES* p_res)
{
    // An answer without any matching element succeeds with a count of 0, so an empty result is not
    // an error. The same holds for the other answers read this way.
    return read_capped<ONVIF_CredentialInfo>(p_node, "CredentialInfo", p_res->CredentialInfo,
                                             &p_res->CredentialInfo_count, onvif_parse_CredentialInfo);
}

int onvif_parse_tcr_GetCredentialInfoList(XML_NODE* p_node, tcr_GetCredentialInfoList_RES* p_res)
{
    // The template arguments are the result record, which supplies the paging fields, and the item
    // type, which must match both the array and the reader.
    return paged<tcr_GetCredentialInfoList_RES, ONVIF_CredentialInfo>(
        p_node, p_res, "CredentialInfo", p_res->CredentialInfo, &p_res->CredentialInfo_count,
        onvif_parse_CredentialInfo);
}

int onvif_parse_tcr_GetCredentials(XML_NODE* p_node, tcr_GetCredentials_RES* p_res)
{
    return read_capped<ONVIF_Credential>(p_node, "Credential", p_res->Credential, &p_res->Credential_count,
                                         onvif_parse_Credential);
}

int onvif_parse_tcr_GetCredentialList(XML_NODE* p_node, tcr_GetCredentialList_RES* p_res)
{
    return paged<tcr_GetCredentialList_RES, ONVIF_Credential>(p_node, p_res, "Credential", p_res->Credential,
                                                              &p_res->Credential_count, onvif_parse_Credential);
}

int onvif_parse_tcr_CreateCredential(XML_NODE* p_node, tcr_CreateCredential_RES* p_res)
{
    // The token is the only thing this answer carries and later requests need it, so an answer
    // without one fails.
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

int onvif_parse_tcr_GetCredentialState(XML_NODE* p_node, tcr_GetCredentialState_RES* p_res)
{
    // The state element is required: a result left at Enabled 0 would otherwise look like a
    // disabled credential.
    XML_NODE* s = xml_node_soap_get(p_node, "State");
    if (!s)
        return 0;
    return onvif_parse_CredentialState(s, &p_res->State);
}

int onvif_parse_tcr_GetSupportedFormatTypes(XML_NODE* p_node, tcr_GetSupportedFormatTypes_RES* p_res)
{
    return read_capped<ONVIF_FormatTypeInfo>(p_node, "FormatTypeInfo", p_res->FormatTypeInfo,
                                             &p_res->FormatTypeInfo_count, onvif_parse_FormatTypeInfo);
}

int onvif_parse_tcr_GetCredentialIdentifiers(XML_NODE* p_node, tcr_GetCredentialIdentifiers_RES* p_res)
{
    // The items are the same identifier records that a full credential holds, so the rule that a
    // value must fit whole applies here as well.
    return read_capped<ONVIF_CredentialIdentifier>(p_node, "CredentialIdentifier", p_res->CredentialIdentifier,
                                                   &p_res->CredentialIdentifier_count,
                                                   onvif_parse_CredentialIdentifier);
}

int onvif_parse_tcr_GetCredentialAccessProfiles(XML_NODE* p_node, tcr_GetCredentialAccessProfiles_RES* p_res)
{
    // Shares its reader with the nested profiles of a credential; here the elements stand directly
    // in the answer.
    return read_capped<ONVIF_CredentialAccessProfile>(p_node, "CredentialAccessProfile",
                                                      p_res->CredentialAccessProfile,
                                                      &p_res->CredentialAccessProfile_count,
                                                      onvif_parse_CredentialAccessProfile);
}

// ---- access rules answers ----

int onvif_parse_tar_GetServiceCapabilities(XML_NODE* p_node, tar_GetServiceCapabilities_RES* p_res)
{
    // Only the capability reader differs between the three services; the shared helper does the
    // rest.
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tar_Capabilities);
}

int onvif_parse_tar_GetAccessProfileInfo(XML_NODE* p_node, tar_GetAccessProfileInfo_RES* p_res)
{
    return read_capped<ONVIF_AccessProfileInfo>(p_node, "AccessProfileInfo", p_res->AccessProfileInfo,
                                                &p_res->AccessProfileInfo_count, onvif_parse_AccessProfileInfo);
}

int onvif_parse_tar_GetAccessProfileInfoList(XML_NODE* p_node, tar_GetAccessProfileInfoList_RES* p_res)
{
    return paged<tar_GetAccessProfileInfoList_RES, ONVIF_AccessProfileInfo>(
        p_node, p_res, "AccessProfileInfo", p_res->AccessProfileInfo, &p_res->AccessProfileInfo_count,
        onvif_parse_AccessProfileInfo);
}

int onvif_parse_tar_GetAccessProfiles(XML_NODE* p_node, tar_GetAccessProfiles_RES* p_res)
{
    // Reads full profiles with their policies, whereas the AccessProfileInfo answers stop at
    // token, name and description.
    return read_capped<ONVIF_AccessProfile>(p_node, "AccessProfile", p_res->AccessProfile,
                                            &p_res->AccessProfile_count, onvif_parse_AccessProfile);
}

int onvif_parse_tar_GetAccessProfileList(XML_NODE* p_node, tar_GetAccessProfileList_RES* p_res)
{
    return paged<tar_GetAccessProfileList_RES, ONVIF_AccessProfile>(p_node, p_res, "AccessProfile",
                                                                     p_res->AccessProfile,
                                                                     &p_res->AccessProfile_count,
                                                                     onvif_parse_AccessProfile);
}

int onvif_parse_tar_CreateAccessProfile(XML_NODE* p_node, tar_CreateAccessProfile_RES* p_res)
{
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

// ---- schedule answers ----

int onvif_parse_tsc_GetServiceCapabilities(XML_NODE* p_node, tsc_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tsc_Capabilities);
}

int onvif_parse_tsc_GetScheduleInfo(XML_NODE* p_node, tsc_GetScheduleInfo_RES* p_res)
{
    return read_capped<ONVIF_ScheduleInfo>(p_node, "ScheduleInfo", p_res->ScheduleInfo, &p_res->ScheduleInfo_count,
                                           onvif_parse_ScheduleInfo);
}

int onvif_parse_tsc_GetScheduleInfoList(XML_NODE* p_node, tsc_GetScheduleInfoList_RES* p_res)
{
    return paged<tsc_GetScheduleInfoList_RES, ONVIF_ScheduleInfo>(p_node, p_res, "ScheduleInfo", p_res->ScheduleInfo,
                                                                  &p_res->ScheduleInfo_count,
                                                                  onvif_parse_ScheduleInfo);
}

int onvif_parse_tsc_GetSchedules(XML_NODE* p_node, tsc_GetSchedules_RES* p_res)
{
    // Each Schedule carries its iCalendar text and special days, so one that is too long for its
    // field fails the answer, not just that item.
    return read_capped<ONVIF_Schedule>(p_node, "Schedule", p_res->Schedule, &p_res->Schedule_count,
                                       onvif_parse_Schedule);
}

int onvif_parse_tsc_GetScheduleList(XML_NODE* p_node, tsc_GetScheduleList_RES* p_res)
{
    return paged<tsc_GetScheduleList_RES, ONVIF_Schedule>(p_node, p_res, "Schedule", p_res->Schedule,
                                                          &p_res->Schedule_count, onvif_parse_Schedule);
}

int onvif_parse_tsc_CreateSchedule(XML_NODE* p_node, tsc_CreateSchedule_RES* p_res)
{
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

int onvif_parse_tsc_GetSpecialDayGroupInfo(XML_NODE* p_node, tsc_GetSpecialDayGroupInfo_RES* p_res)
{
    return read_capped<ONVIF_SpecialDayGroupInfo>(p_node, "SpecialDayGroupInfo", p_res->SpecialDayGroupInfo,
                                                  &p_res->SpecialDayGroupInfo_count, onvif_parse_SpecialDayGroupInfo);
}

int onvif_parse_tsc_GetSpecialDayGroupInfoList(XML_NODE* p_node, tsc_GetSpecialDayGroupInfoList_RES* p_res)
{
    // The info form leaves out the days themselves; the SpecialDayGroup readers below fetch those
    // too.
    return paged<tsc_GetSpecialDayGroupInfoList_RES, ONVIF_SpecialDayGroupInfo>(
        p_node, p_res, "SpecialDayGroupInfo", p_res->SpecialDayGroupInfo, &p_res->SpecialDayGroupInfo_count,
        onvif_parse_SpecialDayGroupInfo);
}

int onvif_parse_tsc_GetSpecialDayGroups(XML_NODE* p_node, tsc_GetSpecialDayGroups_RES* p_res)
{
    return read_capped<ONVIF_SpecialDayGroup>(p_node, "SpecialDayGroup", p_res->SpecialDayGroup,
                                              &p_res->SpecialDayGroup_count, onvif_parse_SpecialDayGroup);
}

int onvif_parse_tsc_GetSpecialDayGroupList(XML_NODE* p_node, tsc_GetSpecialDayGroupList_RES* p_res)
{
    return paged<tsc_GetSpecialDayGroupList_RES, ONVIF_SpecialDayGroup>(
        p_node, p_res, "SpecialDayGroup", p_res->SpecialDayGroup, &p_res->SpecialDayGroup_count,
        onvif_parse_SpecialDayGroup);
}

int onvif_parse_tsc_CreateSpecialDayGroup(XML_NODE* p_node, tsc_CreateSpecialDayGroup_RES* p_res)
{
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

int onvif_parse_tsc_GetScheduleState(XML_NODE* p_node, tsc_GetScheduleState_RES* p_res)
{
    // As with the credential state, a missing element fails the answer, since zeroed fields would
    // read as a schedule that is not active.
    XML_NODE* s = xml_node_soap_get(p_node, "ScheduleState");
    if (!s)
        return 0;
    return onvif_parse_ScheduleState(s, &p_res->ScheduleState);
}
