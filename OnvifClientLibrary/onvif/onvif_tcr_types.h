/*
 * Defines flat, fixed-size records with no code of their own: a caller fills a _REQ for the
 * request writer, and onvif_rly_handler hands a _RES to its parser. The item types build up in
 * steps, from an Info struct to a full item that derives from it and adds nested arrays or long
 * texts, and requests and answers then embed either one. Unlike the linked lists of the access
 * control records, the items hold no pointers, so assignment copies them whole and nothing in them
 * needs freeing. The price is size, because arrays sit inside arrays.
 */
#pragma once
// Request and response records of the credential, access rules and schedule operations.
//
// Presence words open the records that have optional elements: a clear bit leaves its
// element out of a request, and a reader sets the bit only when the element was there with
// text. Every repeated element is a count and a fixed array of TCR_MAX_ITEMS: a reader keeps
// the first TCR_MAX_ITEMS and ignores the rest, a writer never goes beyond the array whatever
// the count says and takes a negative count as 0. Validity times are kept as the device's
// text.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"
#include "onvif_tac_types.h"

// Nested arrays multiply this value: a schedule answer holds 10 schedules of 10 special-day
// entries of 10 time ranges, 1,000 in all, so doubling it makes that part eight times as large.
#define TCR_MAX_ITEMS 10                // entries of every counted array, in answers and requests
#define TCR_DESCRIPTION_LEN 1024
#define TCR_VALIDITY_LEN 64             // ValidFrom, ValidTo as sent
// Hex takes two characters per byte, so with its terminator the text has room for 1,023 bytes of
// identifier data.
#define TCR_IDENTIFIER_VALUE_LEN 2048   // hex text of a card number, a PIN, a plate
#define TCR_ENTITY_TYPE_LEN 64
#define TSC_TIME_LEN 32                 // From and Until of a time range
#define TSC_STANDARD_LEN 8192           // iCalendar text of a schedule
#define TSC_DAYS_LEN 4096               // iCalendar text of a special-day group

// ---- credential ----

struct ONVIF_CredentialInfo
{
    uint32_t DescriptionFlag : 1;
    uint32_t ValidFromFlag : 1;
    uint32_t ValidToFlag : 1;
    uint32_t Reserved : 29;
    char token[ONVIF_TOKEN_LEN];
    char Description[TCR_DESCRIPTION_LEN];
    char CredentialHolderReference[ONVIF_TOKEN_LEN];
    char ValidFrom[TCR_VALIDITY_LEN];
    char ValidTo[TCR_VALIDITY_LEN];
};

struct ONVIF_CredentialIdentifierType
{
    char Name[ONVIF_NAME_LEN];
    char FormatType[ONVIF_NAME_LEN];
};

struct ONVIF_CredentialIdentifier
{
    ONVIF_CredentialIdentifierType Type;
    int32_t ExemptedFromAuthentication;
    char Value[TCR_IDENTIFIER_VALUE_LEN];
};

struct ONVIF_CredentialAccessProfile
{
    // Holds the place DescriptionFlag has in ONVIF_CredentialInfo, so the two validity flags keep
    // the same bit positions in both structs.
    uint32_t Reserved0 : 1;
    uint32_t ValidFromFlag : 1;
    uint32_t ValidToFlag : 1;
    uint32_t Reserved : 29;
    char AccessProfileToken[ONVIF_TOKEN_LEN];
    char ValidFrom[TCR_VALIDITY_LEN];
    char ValidTo[TCR_VALIDITY_LEN];
};

struct ONVIF_CredentialAttribute
{
    uint32_t Reserved0 : 1;
    uint32_t ValueFlag : 1;
    uint32_t Reserved : 30;
    char Name[ONVIF_NAME_LEN];
    char Value[ONVIF_NAME_LEN];
};

// The inherited flag word still governs Description, ValidFrom and ValidTo here, and a pointer to
// a full credential can serve wherever the Info part is expected.
struct ONVIF_Credential : ONVIF_CredentialInfo
{
    int32_t CredentialIdentifier_count;
    ONVIF_CredentialIdentifier CredentialIdentifier[TCR_MAX_ITEMS];
    int32_t CredentialAccessProfile_count;
    ONVIF_CredentialAccessProfile CredentialAccessProfile[TCR_MAX_ITEMS];
    uint32_t ExtendedGrantTimeFlag : 1; // read with it, so a modify sends back what it read
    // Named apart from the inherited Reserved, which a member of the same name would hide.
    uint32_t Reserved1 : 31;
    int32_t ExtendedGrantTime;
    int32_t Attribute_count;
    ONVIF_CredentialAttribute Attribute[TCR_MAX_ITEMS];
};

// Enabled has no presence bit. AntipassbackStateFlag covers AntipassbackViolated, so a 0 there
// tells something only while that bit is set.
struct ONVIF_CredentialState
{
    uint32_t ReasonFlag : 1;
    uint32_t AntipassbackStateFlag : 1;
    uint32_t Reserved : 30;
    int32_t Enabled;
    char Reason[ONVIF_TOKEN_LEN];
    int32_t AntipassbackViolated;
};

struct ONVIF_FormatTypeInfo
{
    char FormatType[ONVIF_NAME_LEN];
    char Description[TCR_DESCRIPTION_LEN];
};

// ---- access rules ----

struct ONVIF_AccessProfileInfo
{
    uint32_t DescriptionFlag : 1;
    uint32_t Reserved : 31;
    char token[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    char Description[TCR_DESCRIPTION_LEN];
};

struct ONVIF_AccessPolicy
{
    uint32_t EntityTypeFlag : 1;
    uint32_t Reserved : 31;
    char ScheduleToken[ONVIF_TOKEN_LEN];
    char Entity[ONVIF_TOKEN_LEN];
    char EntityType[TCR_ENTITY_TYPE_LEN];
};

struct ONVIF_AccessProfile : ONVIF_AccessProfileInfo
{
    // Counts only the policies kept: a profile with 14 of them on the device reads as 10, and
    // sending this record back sends those 10.
    int32_t AccessPolicy_count;
    ONVIF_AccessPolicy AccessPolicy[TCR_MAX_ITEMS];
};

// ---- schedule ----

struct ONVIF_ScheduleInfo
{
    uint32_t DescriptionFlag : 1;
    uint32_t Reserved : 31;
    char token[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    char Description[TCR_DESCRIPTION_LEN];
};

struct ONVIF_TimePeriod
{
    // A clear bit means the range came without an end, so Until must not be read as a time.
    uint32_t UntilFlag : 1;
    uint32_t Reserved : 31;
    char From[TSC_TIME_LEN];
    char Until[TSC_TIME_LEN];
};

struct ONVIF_SpecialDaysSchedule
{
    char GroupToken[ONVIF_TOKEN_LEN];
    int32_t TimeRange_count;
    ONVIF_TimePeriod TimeRange[TCR_MAX_ITEMS];
};

struct ONVIF_Schedule : ONVIF_ScheduleInfo
{
    char Standard[TSC_STANDARD_LEN];
    int32_t SpecialDays_count;
    ONVIF_SpecialDaysSchedule SpecialDays[TCR_MAX_ITEMS];
};

struct ONVIF_SpecialDayGroupInfo
{
    uint32_t DescriptionFlag : 1;
    uint32_t DaysFlag : 1;              // used by ONVIF_SpecialDayGroup only
    uint32_t Reserved : 30;
    char token[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    char Description[TCR_DESCRIPTION_LEN];
};

struct ONVIF_SpecialDayGroup : ONVIF_SpecialDayGroupInfo
{
    // Valid only while DaysFlag in the inherited flag word is set.
    char Days[TSC_DAYS_LEN];
};

struct ONVIF_ScheduleState
{
    // Tells "not reported" from "not a special day": with the bit clear, a 0 in SpecialDay says
    // nothing.
    uint32_t SpecialDayFlag : 1;
    uint32_t Reserved : 31;
    int32_t Active;
    int32_t SpecialDay;
};

// ---- shared requests ----

// Tokens 0 to count - 1.
struct ONVIF_CountedTokens
{
    // Unlike ONVIF_TokenListRequest, which has no count and skips empty slots, the count decides
    // what is sent: 3 sends slots 0 to 2, 12 is cut to 10, and -1 sends none.
    int32_t Token_count;
    char Token[TCR_MAX_ITEMS][ONVIF_TOKEN_LEN];
};

// ---- credential requests ----
// DeleteCredential, GetCredentialState, ResetAntipassbackViolation, GetSupportedFormatTypes,
// GetCredentialIdentifiers, DeleteCredentialIdentifier and GetCredentialAccessProfiles take
// the one- and two-token records of onvif_req_types.h.

struct tcr_GetCredentialInfo_REQ : ONVIF_CountedTokens {};
// An empty derived struct and not a typedef, because onvif_req_types.h already declares each
// operation's record as a struct of its own name, and a typedef of that name would clash.
struct tcr_GetCredentials_REQ : ONVIF_CountedTokens {};
// Keep Limit at or below TCR_MAX_ITEMS. If a device answers a Limit of 25 with 25 items, the
// reader keeps 10, and the next start reference continues after the 25th, so 15 are never seen.
struct tcr_GetCredentialInfoList_REQ : ONVIF_ListRequest {};
struct tcr_GetCredentialList_REQ : ONVIF_ListRequest {};

struct tcr_CreateCredential_REQ
{
    ONVIF_Credential Credential;
    ONVIF_CredentialState State;
};
struct tcr_SetCredential_REQ : tcr_CreateCredential_REQ {};

// Carries no State, which is why it does not derive from the create record as
// tcr_SetCredential_REQ does.
struct tcr_ModifyCredential_REQ
{
    ONVIF_Credential Credential;
};

struct tcr_EnableCredential_REQ
{
    uint32_t ReasonFlag : 1;
    uint32_t Reserved : 31;
    char Token[ONVIF_TOKEN_LEN];
    char Reason[ONVIF_TOKEN_LEN];
};
struct tcr_DisableCredential_REQ : tcr_EnableCredential_REQ {};

struct tcr_SetCredentialIdentifier_REQ
{
    char CredentialToken[ONVIF_TOKEN_LEN];
    // One identifier per call, whereas the access profiles of a credential are sent as an array.
    ONVIF_CredentialIdentifier CredentialIdentifier;
};

struct tcr_SetCredentialAccessProfiles_REQ
{
    char CredentialToken[ONVIF_TOKEN_LEN];
    int32_t CredentialAccessProfile_count;
    ONVIF_CredentialAccessProfile CredentialAccessProfile[TCR_MAX_ITEMS];
};

struct tcr_DeleteCredentialAccessProfiles_REQ
{
    char CredentialToken[ONVIF_TOKEN_LEN];
    int32_t AccessProfileToken_count;
    char AccessProfileToken[TCR_MAX_ITEMS][ONVIF_TOKEN_LEN];
};

// ---- credential responses ----

struct tcr_GetServiceCapabilities_RES
{
    ONVIF_CredentialCapabilities Capabilities;
};

struct tcr_GetCredentialInfo_RES
{
    // Entries at or beyond the count are not to be read: unless the dispatcher clears the whole
    // record, they may hold whatever the caller's memory held before.
    int32_t CredentialInfo_count;
    ONVIF_CredentialInfo CredentialInfo[TCR_MAX_ITEMS];
};

struct tcr_GetCredentialInfoList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    // Lies behind NextStartReference, not right after the flag word where PREP_SEARCH expects a
    // list head, so that mode does not stand in for clearing the count.
    int32_t CredentialInfo_count;
    ONVIF_CredentialInfo CredentialInfo[TCR_MAX_ITEMS];
};

struct tcr_GetCredentials_RES
{
    int32_t Credential_count;
    // The identifier values alone take 10 x 10 x 2,048 = 204,800 bytes, so weigh this before
    // placing the record on a thread's stack.
    ONVIF_Credential Credential[TCR_MAX_ITEMS];
};

struct tcr_GetCredentialList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    int32_t Credential_count;
    ONVIF_Credential Credential[TCR_MAX_ITEMS];
};

struct tcr_CreateCredential_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

struct tcr_GetCredentialState_RES
{
    ONVIF_CredentialState State;
};

struct tcr_GetSupportedFormatTypes_RES
{
    int32_t FormatTypeInfo_count;
    ONVIF_FormatTypeInfo FormatTypeInfo[TCR_MAX_ITEMS];
};

// The answer does not name its credential, so the caller has to remember which token it asked for.
struct tcr_GetCredentialIdentifiers_RES
{
    int32_t CredentialIdentifier_count;
    ONVIF_CredentialIdentifier CredentialIdentifier[TCR_MAX_ITEMS];
};

struct tcr_GetCredentialAccessProfiles_RES
{
    int32_t CredentialAccessProfile_count;
    ONVIF_CredentialAccessProfile CredentialAccessProfile[TCR_MAX_ITEMS];
};

// ---- access rules requests ----
// DeleteAccessProfile takes the one-token record.

struct tar_GetAccessProfileInfo_REQ : ONVIF_CountedTokens {};
struct tar_GetAccessProfiles_REQ : ONVIF_CountedTokens {};
// The page limit described at tcr_GetCredentialInfoList_REQ holds here too, as the answer keeps at
// most TCR_MAX_ITEMS profiles.
struct tar_GetAccessProfileInfoList_REQ : ONVIF_ListRequest {};
struct tar_GetAccessProfileList_REQ : ONVIF_ListRequest {};

struct tar_CreateAccessProfile_REQ
{
    ONVIF_AccessProfile AccessProfile;
};
struct tar_ModifyAccessProfile_REQ : tar_CreateAccessProfile_REQ {};

// ---- access rules responses ----

struct tar_GetServiceCapabilities_RES
{
    ONVIF_AccessRulesCapabilities Capabilities;
};

struct tar_GetAccessProfileInfo_RES
{
    int32_t AccessProfileInfo_count;
    ONVIF_AccessProfileInfo AccessProfileInfo[TCR_MAX_ITEMS];
};

struct tar_GetAccessProfileInfoList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    int32_t AccessProfileInfo_count;
    ONVIF_AccessProfileInfo AccessProfileInfo[TCR_MAX_ITEMS];
};

struct tar_GetAccessProfiles_RES
{
    int32_t AccessProfile_count;
    ONVIF_AccessProfile AccessProfile[TCR_MAX_ITEMS];
};

struct tar_GetAccessProfileList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    // Number of profiles kept from this page, not the total on the device; NextStartReferenceFlag
    // tells whether a further page can be asked for.
    int32_t AccessProfile_count;
    ONVIF_AccessProfile AccessProfile[TCR_MAX_ITEMS];
};

struct tar_CreateAccessProfile_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

// ---- schedule requests ----
// DeleteSchedule, DeleteSpecialDayGroup and GetScheduleState take the one-token records.

struct tsc_GetScheduleInfo_REQ : ONVIF_CountedTokens {};
struct tsc_GetSchedules_REQ : ONVIF_CountedTokens {};
struct tsc_GetSpecialDayGroupInfo_REQ : ONVIF_CountedTokens {};
struct tsc_GetSpecialDayGroups_REQ : ONVIF_CountedTokens {};
// The four paged requests here also need a Limit of at most TCR_MAX_ITEMS, or the entries beyond
// it are lost between pages.
struct tsc_GetScheduleInfoList_REQ : ONVIF_ListRequest {};
struct tsc_GetScheduleList_REQ : ONVIF_ListRequest {};
struct tsc_GetSpecialDayGroupInfoList_REQ : ONVIF_ListRequest {};
struct tsc_GetSpecialDayGroupList_REQ : ONVIF_ListRequest {};

struct tsc_CreateSchedule_REQ
{
    ONVIF_Schedule Schedule;
};
struct tsc_ModifySchedule_REQ : tsc_CreateSchedule_REQ {};

struct tsc_CreateSpecialDayGroup_REQ
{
    ONVIF_SpecialDayGroup SpecialDayGroup;
};
struct tsc_ModifySpecialDayGroup_REQ : tsc_CreateSpecialDayGroup_REQ {};

// ---- schedule responses ----

struct tsc_GetServiceCapabilities_RES
{
    ONVIF_ScheduleCapabilities Capabilities;
};

struct tsc_GetScheduleInfo_RES
{
    int32_t ScheduleInfo_count;
    ONVIF_ScheduleInfo ScheduleInfo[TCR_MAX_ITEMS];
};

struct tsc_GetScheduleInfoList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    int32_t ScheduleInfo_count;
    ONVIF_ScheduleInfo ScheduleInfo[TCR_MAX_ITEMS];
};

struct tsc_GetSchedules_RES
{
    int32_t Schedule_count;
    // Standard takes 10 x 8,192 = 81,920 bytes and the 1,000 time ranges of 68 bytes another
    // 68,000, before tokens and descriptions.
    ONVIF_Schedule Schedule[TCR_MAX_ITEMS];
};

struct tsc_GetScheduleList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    int32_t Schedule_count;
    ONVIF_Schedule Schedule[TCR_MAX_ITEMS];
};

struct tsc_CreateSchedule_RES
{
    char Token[ONVIF_TOKEN_LEN];
};

struct tsc_GetSpecialDayGroupInfo_RES
{
    int32_t SpecialDayGroupInfo_count;
    ONVIF_SpecialDayGroupInfo SpecialDayGroupInfo[TCR_MAX_ITEMS];
};

struct tsc_GetSpecialDayGroupInfoList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    int32_t SpecialDayGroupInfo_count;
    ONVIF_SpecialDayGroupInfo SpecialDayGroupInfo[TCR_MAX_ITEMS];
};

struct tsc_GetSpecialDayGroups_RES
{
    int32_t SpecialDayGroup_count;
    // Days alone takes 10 x 4,096 = 40,960 bytes; the Info answers leave that text out and are the
    // lighter way to list groups.
    ONVIF_SpecialDayGroup SpecialDayGroup[TCR_MAX_ITEMS];
};

struct tsc_GetSpecialDayGroupList_RES
{
    uint32_t NextStartReferenceFlag : 1;
    uint32_t Reserved : 31;
    char NextStartReference[ONVIF_TOKEN_LEN];
    int32_t SpecialDayGroup_count;
    ONVIF_SpecialDayGroup SpecialDayGroup[TCR_MAX_ITEMS];
};

struct tsc_CreateSpecialDayGroup_RES
{
    // The device's token for the new group, which later calls such as a modify or delete need to
    // name it.
    char Token[ONVIF_TOKEN_LEN];
};

struct tsc_GetScheduleState_RES
{
    ONVIF_ScheduleState ScheduleState;
};
