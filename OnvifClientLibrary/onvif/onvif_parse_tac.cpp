/*
 * Reads the answers of the access control and door control services into records for access
 * points, areas, doors and door states. The tac_ and tdc_ functions at the end pick the payload
 * element and pass it to a record parser, directly or for each element through onvif_parse_list,
 * which frees the list when one element fails. Answers that come in portions also store the
 * reference for the next request. Tokens and references between records must fit whole or the
 * element is rejected, while names, descriptions and capabilities cannot reject it. Most flags are
 * only raised, so records must arrive with them cleared.
 */
#include "onvif_parse_tac.h"

#include <string.h>

#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "text_buf.h"

// ---- helpers ----

// An optional child: its text and the bit only when it has text.
static void opt_text(XML_NODE* parent, const char* name, char* dst, int size, uint32_t* flag)
{
    // Without text the flag is left alone, so the caller has to start it at 0.
    if (onvif_get_text(parent, name, dst, size))
        *flag = 1;
}

// Pairs a text field with the flag named after it: OPT_TEXT(node, "Description", ap, Description)
// fills ap->Description and raises ap->DescriptionFlag. The local f_ means the address of the Flag
// field is never taken, so that field may have any integer type. The field must be a char array,
// because its size comes from sizeof; for a pointer that would be the size of the pointer. The
// do/while makes the macro a single statement, usable after an if.
#define OPT_TEXT(parent, name, rec, field) \
    do { uint32_t f_ = 0; opt_text(parent, name, (rec)->field, sizeof((rec)->field), &f_); \
         if (f_) (rec)->field##Flag = 1; } while (0)

// There is no separate result for a missing attribute. Callers assign what comes back without a
// test, so a capability field is overwritten on each parse and does not keep its earlier value.
static int attr_bool(XML_NODE* node, const char* name)
{
    return onvif_parse_Boolean(xml_attr_get(node, name));
}

// The result goes straight into NextStartReferenceFlag, so an answer without a reference clears
// the flag. dst is then left as it was and has meaning only while the flag is 1.
static int next_start(XML_NODE* p_node, char* dst, int size)
{
    const char* t = onvif_child_text(p_node, "NextStartReference");
    if (!t)
        return 0;
    text_copy(dst, size, t);
    return 1;
}

// ---- records ----

int onvif_parse_AccessPointCapabilities(XML_NODE* node, ONVIF_AccessPointCapabilities* caps)
{
    caps->DisableAccessPoint = attr_bool(node, "DisableAccessPoint");
    caps->Duress = attr_bool(node, "Duress");
    caps->AnonymousAccess = attr_bool(node, "AnonymousAccess");
    caps->AccessTaken = attr_bool(node, "AccessTaken");
    caps->ExternalAuthorization = attr_bool(node, "ExternalAuthorization");
    caps->IdentifierAccess = attr_bool(node, "IdentifierAccess");
    // Both type lists are stored as the attribute's text; splitting them into single types is left
    // to the caller.
    onvif_get_attr_text(node, "SupportedRecognitionTypes", caps->SupportedRecognitionTypes,
                        sizeof(caps->SupportedRecognitionTypes));
    onvif_get_attr_text(node, "SupportedFeedbackTypes", caps->SupportedFeedbackTypes,
                        sizeof(caps->SupportedFeedbackTypes));
    return 1;
}

// Reads the fields that AccessPointInfo and AccessPoint elements have in common. The type names
// run crosswise: this takes an ONVIF_AccessPoint, while onvif_parse_AccessPoint takes the
// ONVIF_AccessPointInfo that contains one.
int onvif_parse_AccessPointInfo(XML_NODE* node, ONVIF_AccessPoint* ap)
{
    if (!onvif_get_whole_attr(node, "token", ap->token, sizeof(ap->token)))
        return 0;
    onvif_get_text(node, "Name", ap->Name, sizeof(ap->Name));
    OPT_TEXT(node, "Description", ap, Description);
    // Both are tokens of areas, so one that does not fit rejects the access point instead of being
    // stored cut.
    if (!onvif_get_whole_text(node, "AreaFrom", ap->AreaFrom, sizeof(ap->AreaFrom)) ||
        !onvif_get_whole_text(node, "AreaTo", ap->AreaTo, sizeof(ap->AreaTo)))
        return 0;
    // Presence is taken from the stored text, not from the reader's result: an empty buffer gives
    // flag 0. This needs the buffer to hold an empty string when the child is absent.
    ap->AreaFromFlag = ap->AreaFrom[0] ? 1 : 0;
    ap->AreaToFlag = ap->AreaTo[0] ? 1 : 0;
    OPT_TEXT(node, "EntityType", ap, EntityType);
    // Entity refers to another record and follows the token rule, whereas EntityType above is
    // plain text. By now several fields are filled, so after a 0 the record must be treated as
    // incomplete.
    if (!onvif_get_whole_text(node, "Entity", ap->Entity, sizeof(ap->Entity)))
        return 0;
    XML_NODE* c = xml_node_soap_get(node, "Capabilities");
    if (c)
        onvif_parse_AccessPointCapabilities(c, &ap->Capabilities);
    return 1;
}

int onvif_parse_AccessPoint(XML_NODE* node, ONVIF_AccessPointInfo* item)
{
    // An AccessPoint element holds the info fields directly, not in a nested element, so the same
    // node goes to the info parser before the one extra child is read.
    if (!onvif_parse_AccessPointInfo(node, &item->AccessPointInfo))
        return 0;
    if (!onvif_get_whole_text(node, "AuthenticationProfileToken", item->AuthenticationProfileToken,
                              sizeof(item->AuthenticationProfileToken)))
        return 0;
    item->AuthenticationProfileTokenFlag = item->AuthenticationProfileToken[0] ? 1 : 0;
    return 1;
}

// Adapter for lists of AccessPointInfo elements. They use the same item type as full access
// points, but only the inner record is filled, and AuthenticationProfileToken and its flag stay
// untouched.
static int parse_AccessPointInfoItem(XML_NODE* node, ONVIF_AccessPointInfo* item)
{
    return onvif_parse_AccessPointInfo(node, &item->AccessPointInfo);
}

int onvif_parse_AreaInfo(XML_NODE* node, ONVIF_AreaInfo* area)
{
    // This parser also serves the Area elements of GetAreaList and GetAreas, so a change here
    // affects four answers.
    if (!onvif_get_whole_attr(node, "token", area->token, sizeof(area->token)))
        return 0;
    onvif_get_text(node, "Name", area->Name, sizeof(area->Name));
    OPT_TEXT(node, "Description", area, Description);
    return 1;
}

int onvif_parse_DoorCapabilities(XML_NODE* node, ONVIF_DoorCapabilities* c)
{
    // These fields are assigned whether or not the attribute is present, so parsing into a used
    // record replaces the earlier values.
    c->Access = attr_bool(node, "Access");
    c->AccessTimingOverride = attr_bool(node, "AccessTimingOverride");
    c->Lock = attr_bool(node, "Lock");
    c->Unlock = attr_bool(node, "Unlock");
    c->Block = attr_bool(node, "Block");
    c->DoubleLock = attr_bool(node, "DoubleLock");
    c->LockDown = attr_bool(node, "LockDown");
    c->LockOpen = attr_bool(node, "LockOpen");
    c->DoorMonitor = attr_bool(node, "DoorMonitor");
    c->LockMonitor = attr_bool(node, "LockMonitor");
    c->DoubleLockMonitor = attr_bool(node, "DoubleLockMonitor");
    c->Alarm = attr_bool(node, "Alarm");
    c->Tamper = attr_bool(node, "Tamper");
    c->Fault = attr_bool(node, "Fault");
    return 1;
}

int onvif_parse_DoorInfo(XML_NODE* node, ONVIF_DoorInfo* info)
{
    if (!onvif_get_whole_attr(node, "token", info->token, sizeof(info->token)))
        return 0;
    onvif_get_text(node, "Name", info->Name, sizeof(info->Name));
    OPT_TEXT(node, "Description", info, Description);
    // Without a Capabilities element none of its fields is written and the door is still accepted.
    XML_NODE* c = xml_node_soap_get(node, "Capabilities");
    if (c)
        onvif_parse_DoorCapabilities(c, &info->Capabilities);
    return 1;
}

// A duration child as whole seconds; 1 when it was there and read. Negative ones are
// not durations a door can have and read as absent.
static int get_seconds(XML_NODE* parent, const char* name, uint32_t* out)
{
    XSDDuration d = 0;
    const char* t = onvif_child_text(parent, name);
    // The order of the tests matters: d is looked at only after it was parsed, and the sign is
    // checked before the cast, which would turn -1 into 4294967295. For PT1M30S the stored value
    // is 90. On 0 the output is untouched.
    if (!t || !onvif_parse_XSDDuration(t, &d) || d < 0)
        return 0;
    *out = (uint32_t)d;
    return 1;
}

int onvif_parse_DoorTimings(XML_NODE* node, ONVIF_DoorTimings* t)
{
    // The first two times get no flag, so a missing one just keeps the value the record came with.
    // The four below raise a flag when read, which keeps a stated 0 seconds apart from a time that
    // was not sent.
    get_seconds(node, "ReleaseTime", &t->ReleaseTime);
    get_seconds(node, "OpenTime", &t->OpenTime);
    if (get_seconds(node, "ExtendedReleaseTime", &t->ExtendedReleaseTime))
        t->ExtendedReleaseTimeFlag = 1;
    if (get_seconds(node, "DelayTimeBeforeRelock", &t->DelayTimeBeforeRelock))
        t->DelayTimeBeforeRelockFlag = 1;
    if (get_seconds(node, "ExtendedOpenTime", &t->ExtendedOpenTime))
        t->ExtendedOpenTimeFlag = 1;
    if (get_seconds(node, "PreAlarmTime", &t->PreAlarmTime))
        t->PreAlarmTimeFlag = 1;
    return 1;
}

int onvif_parse_Door(XML_NODE* node, ONVIF_Door* door)
{
    // A Door element carries the DoorInfo fields directly, so both parsers work on the same node.
    // A refused token fails the door before its type or timings are read.
    if (!onvif_parse_DoorInfo(node, &door->DoorInfo))
        return 0;
    onvif_get_text(node, "DoorType", door->DoorType, sizeof(door->DoorType));
    XML_NODE* t = xml_node_soap_get(node, "Timings");
    if (t)
        onvif_parse_DoorTimings(t, &door->Timings);
    return 1;
}

int onvif_parse_DoorState(XML_NODE* node, ONVIF_DoorState* st)
{
    const char* t;
    // Each state is optional, and its flag is raised because the text is there, whatever the
    // converter makes of that text.
    if ((t = onvif_child_text(node, "DoorPhysicalState")) != NULL) {
        st->DoorPhysicalState = onvif_StringToDoorPhysicalState(t);
        st->DoorPhysicalStateFlag = 1;
    }
    if ((t = onvif_child_text(node, "LockPhysicalState")) != NULL) {
        st->LockPhysicalState = onvif_StringToLockPhysicalState(t);
        st->LockPhysicalStateFlag = 1;
    }
    // The second lock has the same set of states as the first and shares its converter.
    if ((t = onvif_child_text(node, "DoubleLockPhysicalState")) != NULL) {
        st->DoubleLockPhysicalState = onvif_StringToLockPhysicalState(t);
        st->DoubleLockPhysicalStateFlag = 1;
    }
    if ((t = onvif_child_text(node, "Alarm")) != NULL) {
        st->Alarm = onvif_StringToDoorAlarmState(t);
        st->AlarmFlag = 1;
    }
    XML_NODE* n = xml_node_soap_get(node, "Tamper");
    if (n) {
        // Reason and State are looked up under n, not node, because Tamper and Fault both have
        // children with these names. The flag stands for the element and is raised even when both
        // children are missing.
        onvif_get_text(n, "Reason", st->Tamper.Reason, sizeof(st->Tamper.Reason));
        if ((t = onvif_child_text(n, "State")) != NULL)
            st->Tamper.State = onvif_StringToDoorTamperState(t);
        st->TamperFlag = 1;
    }
    // Same shape as Tamper, but the state goes through a converter of its own, since fault states
    // are a separate enumeration.
    if ((n = xml_node_soap_get(node, "Fault")) != NULL) {
        onvif_get_text(n, "Reason", st->Fault.Reason, sizeof(st->Fault.Reason));
        if ((t = onvif_child_text(n, "State")) != NULL)
            st->Fault.State = onvif_StringToDoorFaultState(t);
        st->FaultFlag = 1;
    }
    // DoorMode has no flag here; when it is absent the field keeps the value it came with.
    if ((t = onvif_child_text(node, "DoorMode")) != NULL)
        st->DoorMode = onvif_StringToDoorMode(t);
    return 1;
}

// ---- access control answers ----

int onvif_parse_tac_GetServiceCapabilities(XML_NODE* p_node, tac_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tac_Capabilities);
}

int onvif_parse_tac_GetAccessPointInfoList(XML_NODE* p_node, tac_GetAccessPointInfoList_RES* p_res)
{
    // A flag of 1 means that more entries can be asked for with this reference. It is stored
    // before the list is read and has no part in the return value, so it can be 1 even when the
    // list fails and 0 is returned.
    p_res->NextStartReferenceFlag = next_start(p_node, p_res->NextStartReference, sizeof(p_res->NextStartReference));
    return onvif_parse_list<ONVIF_AccessPointInfo>(p_node, "AccessPointInfo", &p_res->AccessPointInfo,
                                                   onvif_add_AccessPointInfo, onvif_free_AccessPointInfos,
                                                   parse_AccessPointInfoItem);
}

int onvif_parse_tac_GetAccessPointInfo(XML_NODE* p_node, tac_GetAccessPointInfo_RES* p_res)
{
    // Reads the same elements as the List form, but this answer has no reference to continue from.
    return onvif_parse_list<ONVIF_AccessPointInfo>(p_node, "AccessPointInfo", &p_res->AccessPointInfo,
                                                   onvif_add_AccessPointInfo, onvif_free_AccessPointInfos,
                                                   parse_AccessPointInfoItem);
}

int onvif_parse_tac_GetAccessPointList(XML_NODE* p_node, tac_GetAccessPointList_RES* p_res)
{
    p_res->NextStartReferenceFlag = next_start(p_node, p_res->NextStartReference, sizeof(p_res->NextStartReference));
    // The item type, the add function and the free function are those of the info lists; only the
    // tag and the element parser differ. onvif_parse_AccessPoint also reads the authentication
    // profile token.
    return onvif_parse_list<ONVIF_AccessPointInfo>(p_node, "AccessPoint", &p_res->AccessPoint,
                                                   onvif_add_AccessPointInfo, onvif_free_AccessPointInfos,
                                                   onvif_parse_AccessPoint);
}

int onvif_parse_tac_GetAccessPoints(XML_NODE* p_node, tac_GetAccessPoints_RES* p_res)
{
    return onvif_parse_list<ONVIF_AccessPointInfo>(p_node, "AccessPoint", &p_res->AccessPoint,
                                                   onvif_add_AccessPointInfo, onvif_free_AccessPointInfos,
                                                   onvif_parse_AccessPoint);
}

int onvif_parse_tac_CreateAccessPoint(XML_NODE* p_node, tac_CreateAccessPoint_RES* p_res)
{
    // The new token is all that is read from this answer, so the result of the required-text
    // reader is the result of the call.
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

int onvif_parse_tac_GetAreaInfoList(XML_NODE* p_node, tac_GetAreaInfoList_RES* p_res)
{
    p_res->NextStartReferenceFlag = next_start(p_node, p_res->NextStartReference, sizeof(p_res->NextStartReference));
    return onvif_parse_list<ONVIF_AreaInfo>(p_node, "AreaInfo", &p_res->AreaInfo, onvif_add_AreaInfo,
                                            onvif_free_AreaInfos, onvif_parse_AreaInfo);
}

int onvif_parse_tac_GetAreaInfo(XML_NODE* p_node, tac_GetAreaInfo_RES* p_res)
{
    return onvif_parse_list<ONVIF_AreaInfo>(p_node, "AreaInfo", &p_res->AreaInfo, onvif_add_AreaInfo,
                                            onvif_free_AreaInfos, onvif_parse_AreaInfo);
}

int onvif_parse_tac_GetAreaList(XML_NODE* p_node, tac_GetAreaList_RES* p_res)
{
    p_res->NextStartReferenceFlag = next_start(p_node, p_res->NextStartReference, sizeof(p_res->NextStartReference));
    // The elements are tagged Area here and AreaInfo in the calls above, but both end up in
    // ONVIF_AreaInfo records.
    return onvif_parse_list<ONVIF_AreaInfo>(p_node, "Area", &p_res->Area, onvif_add_AreaInfo,
                                            onvif_free_AreaInfos, onvif_parse_AreaInfo);
}

int onvif_parse_tac_GetAreas(XML_NODE* p_node, tac_GetAreas_RES* p_res)
{
    return onvif_parse_list<ONVIF_AreaInfo>(p_node, "Area", &p_res->Area, onvif_add_AreaInfo,
                                            onvif_free_AreaInfos, onvif_parse_AreaInfo);
}

int onvif_parse_tac_CreateArea(XML_NODE* p_node, tac_CreateArea_RES* p_res)
{
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}

int onvif_parse_tac_GetAccessPointState(XML_NODE* p_node, tac_GetAccessPointState_RES* p_res)
{
    XML_NODE* s = xml_node_soap_get(p_node, "AccessPointState");
    if (!s)
        return 0;
    // Only the state element is required: without Enabled the field stays as it was and the result
    // is still 1.
    onvif_get_bool(s, "Enabled", &p_res->Enabled);
    return 1;
}

// ---- door control answers ----

int onvif_parse_tdc_GetServiceCapabilities(XML_NODE* p_node, tdc_GetServiceCapabilities_RES* p_res)
{
    // The same helper as for access control, given the door service's own capability parser.
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tdc_Capabilities);
}

int onvif_parse_tdc_GetDoorInfoList(XML_NODE* p_node, tdc_GetDoorInfoList_RES* p_res)
{
    p_res->NextStartReferenceFlag = next_start(p_node, p_res->NextStartReference, sizeof(p_res->NextStartReference));
    // The return value is that of the list alone: one door with a refused token gives 0 and frees
    // the entries read before it.
    return onvif_parse_list<ONVIF_DoorInfo>(p_node, "DoorInfo", &p_res->DoorInfo, onvif_add_DoorInfo,
                                            onvif_free_DoorInfos, onvif_parse_DoorInfo);
}

int onvif_parse_tdc_GetDoorInfo(XML_NODE* p_node, tdc_GetDoorInfo_RES* p_res)
{
    return onvif_parse_list<ONVIF_DoorInfo>(p_node, "DoorInfo", &p_res->DoorInfo, onvif_add_DoorInfo,
                                            onvif_free_DoorInfos, onvif_parse_DoorInfo);
}

int onvif_parse_tdc_GetDoorState(XML_NODE* p_node, tdc_GetDoorState_RES* p_res)
{
    XML_NODE* s = xml_node_soap_get(p_node, "DoorState");
    if (!s)
        return 0;
    // From here the result is 1, as onvif_parse_DoorState has no failing path; the flags tell
    // which states the device reported.
    return onvif_parse_DoorState(s, &p_res->DoorState);
}

int onvif_parse_tdc_GetDoors(XML_NODE* p_node, tdc_GetDoors_RES* p_res)
{
    // Full doors use their own record type with its own add and free functions, unlike access
    // points, where the info and full lists share one.
    return onvif_parse_list<ONVIF_Door>(p_node, "Door", &p_res->Door, onvif_add_Door, onvif_free_Doors,
                                        onvif_parse_Door);
}

int onvif_parse_tdc_GetDoorList(XML_NODE* p_node, tdc_GetDoorList_RES* p_res)
{
    // As in the other List answers, an absent reference clears the flag, which is the sign for the
    // caller to stop asking.
    p_res->NextStartReferenceFlag = next_start(p_node, p_res->NextStartReference, sizeof(p_res->NextStartReference));
    return onvif_parse_list<ONVIF_Door>(p_node, "Door", &p_res->Door, onvif_add_Door, onvif_free_Doors,
                                        onvif_parse_Door);
}

int onvif_parse_tdc_CreateDoor(XML_NODE* p_node, tdc_CreateDoor_RES* p_res)
{
    return onvif_get_required_text(p_node, "Token", p_res->Token, sizeof(p_res->Token));
}
