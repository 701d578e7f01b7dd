/*
 * Turns access point, area, door and token or paged list records into the XML bodies of access
 * control and door control requests. The functions that take buf and len set up an ONVIF_PKT_BUF
 * over that memory, append through the _pkt writers and hand the result to onvif_pkt_finish, whose
 * second argument says whether the request may be used (0 refuses it). The _pkt writers append to
 * a buffer that is already set up and never finish it, so they can be nested inside a larger
 * element. The _body functions are reached through the writers generated in
 * onvif_build_shaped.cpp, which supply the prefix and operation name.
 */
#include "onvif_build_tac.h"

#include "onvif_build_trt.h"

// ---- shapes ----

int build_ListRequest_body(char* buf, int len, const char* prefix, const char* op, const ONVIF_ListRequest* r)
{
    // No null check is needed here, since build_ListRequest_pkt tests the record before each use.
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    build_ListRequest_pkt(&b, prefix, op, r);
    return onvif_pkt_finish(&b, 1);
}

int build_Tokens_body(char* buf, int len, const char* prefix, const char* op, const ONVIF_TokenListRequest* r)
{
    // A null record has to be refused before anything is built, because build_TokenListRequest_pkt
    // reads the token slots without a check of its own.
    if (!r)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    build_TokenListRequest_pkt(&b, prefix, op, r);
    return onvif_pkt_finish(&b, 1);
}

// Writes the token on the AccessPoint start tag, then the info elements, then the optional
// authentication profile token, which therefore lands after Capabilities and still inside
// AccessPoint.
int build_AccessPoint_body(char* buf, int len, const char* prefix, const char* op,
                           const tac_CreateAccessPoint_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!r)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    onvif_pkt_open_token(&b, "tac", "AccessPoint", r->AccessPoint.token);
    // A failure here leaves the EntityType start tag half written, so the buffer must be finished
    // with 0 and not continued.
    if (!build_AccessPointInfo_pkt(&b, &r->AccessPoint))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_opt_elem(&b, "tac", r->AuthenticationProfileTokenFlag, "AuthenticationProfileToken",
                       r->AuthenticationProfileToken);
    onvif_pkt_rawf(&b, "</tac:AccessPoint></%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

int build_Area_body(char* buf, int len, const char* prefix, const char* op, const tac_CreateArea_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!r)
        return onvif_pkt_finish(&b, 0);
    // The record points into the request and is read in place; the prefix names the operation
    // element, while the area's own elements stay in tac.
    const ONVIF_AreaInfo* a = &r->Area;
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    onvif_pkt_open_token(&b, "tac", "Area", a->token);
    onvif_pkt_elem(&b, "tac", "Name", a->Name);
    onvif_pkt_opt_elem(&b, "tac", a->DescriptionFlag, "Description", a->Description);
    onvif_pkt_rawf(&b, "</tac:Area></%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

int build_Door_body(char* buf, int len, const char* prefix, const char* op, const tdc_CreateDoor_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!r)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    // The token sits in the nested DoorInfo but belongs on the Door start tag, so it is written
    // here; build_Door_pkt does not write it.
    onvif_pkt_open_token(&b, "tdc", "Door", r->Door.DoorInfo.token);
    build_Door_pkt(&b, &r->Door);
    onvif_pkt_rawf(&b, "</tdc:Door></%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

// Writes a duration as a plain count of seconds with no carry into minutes: OpenTime of 90 gives
// <tdc:OpenTime>PT90S</tdc:OpenTime>. The name goes into the markup unescaped, so pass literals.
static void seconds(ONVIF_PKT_BUF* b, const char* name, uint32_t s)
{
    onvif_pkt_rawf(b, "<tdc:%s>PT%uS</tdc:%s>", name, (unsigned)s, name);
}

// ---- shared requests ----

void build_ListRequest_pkt(ONVIF_PKT_BUF* b, const char* prefix, const char* op, const ONVIF_ListRequest* req)
{
    onvif_pkt_rawf(b, "<%s:%s>", prefix, op);
    // The flag, not the value, decides whether Limit is sent. With prefix tac and a Limit of 50
    // this gives <tac:Limit>50</tac:Limit>.
    if (req && req->LimitFlag)
        onvif_pkt_rawf(b, "<%s:Limit>%d</%s:Limit>", prefix, (int)req->Limit, prefix);
    if (req && req->StartReferenceFlag)
        onvif_pkt_elem(b, prefix, "StartReference", req->StartReference);
    onvif_pkt_rawf(b, "</%s:%s>", prefix, op);
}

void build_TokenListRequest_pkt(ONVIF_PKT_BUF* b, const char* prefix, const char* op,
                                const ONVIF_TokenListRequest* req)
{
    onvif_pkt_rawf(b, "<%s:%s>", prefix, op);
    // An empty slot is skipped and does not end the list: slots "A", "", "C" give two Token
    // elements, A then C. With no filled slot the operation element is written empty.
    for (int i = 0; i < TAC_MAX_TOKENS; i++)
        if (req->Token[i][0])
            onvif_pkt_elem(b, prefix, "Token", req->Token[i]);
    onvif_pkt_rawf(b, "</%s:%s>", prefix, op);
}

// ---- types ----

int build_AccessPointInfo_pkt(ONVIF_PKT_BUF* b, const ONVIF_AccessPoint* ap)
{
    // The access point's token is not written here; a caller that needs it puts it on the
    // enclosing start tag, as build_AccessPoint_body does.
    onvif_pkt_elem(b, "tac", "Name", ap->Name);
    onvif_pkt_opt_elem(b, "tac", ap->DescriptionFlag, "Description", ap->Description);
    onvif_pkt_opt_elem(b, "tac", ap->AreaFromFlag, "AreaFrom", ap->AreaFrom);
    onvif_pkt_opt_elem(b, "tac", ap->AreaToFlag, "AreaTo", ap->AreaTo);
    if (ap->EntityTypeFlag) {
        // The start tag is left open so that the optional attribute can be added before the ">"
        // below.
        onvif_pkt_raw(b, "<tac:EntityType");
        // The attribute text is one name="value" pair (a namespace for the type's prefix);
        // anything else would put markup of the caller's into the request.
        if (ap->EntityTypeAttrFlag && !build_AnyAttribute_pkt(b, ap->EntityTypeAttr))
            return 0;
        onvif_pkt_raw(b, ">");
        onvif_pkt_text(b, ap->EntityType);
        onvif_pkt_raw(b, "</tac:EntityType>");
    }
    onvif_pkt_elem(b, "tac", "Entity", ap->Entity);
    const ONVIF_AccessPointCapabilities* c = &ap->Capabilities;
    // This start tag also stays open, ending in a space, because up to two optional attributes may
    // follow; the " />" at the end closes it in every case.
    onvif_pkt_rawf(b,
                   "<tac:Capabilities DisableAccessPoint=\"%s\" Duress=\"%s\" AnonymousAccess=\"%s\" "
                   "AccessTaken=\"%s\" ExternalAuthorization=\"%s\" IdentifierAccess=\"%s\" ",
                   onvif_pkt_bool_text(c->DisableAccessPoint), onvif_pkt_bool_text(c->Duress),
                   onvif_pkt_bool_text(c->AnonymousAccess), onvif_pkt_bool_text(c->AccessTaken),
                   onvif_pkt_bool_text(c->ExternalAuthorization), onvif_pkt_bool_text(c->IdentifierAccess));
    // The quotes are written raw and the value goes through onvif_pkt_text, so a quote or
    // ampersand in the value cannot end the attribute early.
    if (c->SupportedRecognitionTypesFlag) {
        onvif_pkt_raw(b, "SupportedRecognitionTypes=\"");
        onvif_pkt_text(b, c->SupportedRecognitionTypes);
        onvif_pkt_raw(b, "\" ");
    }
    if (c->SupportedFeedbackTypesFlag) {
        onvif_pkt_raw(b, "SupportedFeedbackTypes=\"");
        onvif_pkt_text(b, c->SupportedFeedbackTypes);
        onvif_pkt_raw(b, "\" ");
    }
    onvif_pkt_raw(b, " />");
    return 1;
}

void build_DoorInfo_pkt(ONVIF_PKT_BUF* b, const ONVIF_DoorInfo* info)
{
    onvif_pkt_elem(b, "tdc", "Name", info->Name);
    onvif_pkt_opt_elem(b, "tdc", info->DescriptionFlag, "Description", info->Description);
    const ONVIF_DoorCapabilities* c = &info->Capabilities;
    // The order of this array must match the attribute order in the format below, for example t[1]
    // is AccessTimingOverride; a swap would compile and send the wrong capability. All 14 pointers
    // are in use at once, so onvif_pkt_bool_text must return text that outlives the next call.
    const char* t[14] = {
        onvif_pkt_bool_text(c->Access),      onvif_pkt_bool_text(c->AccessTimingOverride),
        onvif_pkt_bool_text(c->Lock),        onvif_pkt_bool_text(c->Unlock),
        onvif_pkt_bool_text(c->Block),       onvif_pkt_bool_text(c->DoubleLock),
        onvif_pkt_bool_text(c->LockDown),    onvif_pkt_bool_text(c->LockOpen),
        onvif_pkt_bool_text(c->DoorMonitor), onvif_pkt_bool_text(c->LockMonitor),
        onvif_pkt_bool_text(c->DoubleLockMonitor), onvif_pkt_bool_text(c->Alarm),
        onvif_pkt_bool_text(c->Tamper),      onvif_pkt_bool_text(c->Fault),
    };
    onvif_pkt_rawf(b,
                   "<tdc:Capabilities Access=\"%s\" AccessTimingOverride=\"%s\" Lock=\"%s\" Unlock=\"%s\" "
                   "Block=\"%s\" DoubleLock=\"%s\" LockDown=\"%s\" LockOpen=\"%s\" DoorMonitor=\"%s\" "
                   "LockMonitor=\"%s\" DoubleLockMonitor=\"%s\" Alarm=\"%s\" Tamper=\"%s\" Fault=\"%s\" />",
                   t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13]);
}

void build_DoorTimings_pkt(ONVIF_PKT_BUF* b, const ONVIF_DoorTimings* t)
{
    // ReleaseTime and OpenTime have no flag and are always sent, so a zero goes out as PT0S; the
    // other four durations depend on their flags.
    seconds(b, "ReleaseTime", t->ReleaseTime);
    seconds(b, "OpenTime", t->OpenTime);
    if (t->ExtendedReleaseTimeFlag)
        seconds(b, "ExtendedReleaseTime", t->ExtendedReleaseTime);
    if (t->DelayTimeBeforeRelockFlag)
        seconds(b, "DelayTimeBeforeRelock", t->DelayTimeBeforeRelock);
    if (t->ExtendedOpenTimeFlag)
        seconds(b, "ExtendedOpenTime", t->ExtendedOpenTime);
    if (t->PreAlarmTimeFlag)
        seconds(b, "PreAlarmTime", t->PreAlarmTime);
}

void build_Door_pkt(ONVIF_PKT_BUF* b, const ONVIF_Door* door)
{
    // Appends the children in a fixed order, info, DoorType, Timings, and opens and closes the
    // Timings element itself because build_DoorTimings_pkt writes just the durations.
    build_DoorInfo_pkt(b, &door->DoorInfo);
    onvif_pkt_elem(b, "tdc", "DoorType", door->DoorType);
    onvif_pkt_raw(b, "<tdc:Timings>");
    build_DoorTimings_pkt(b, &door->Timings);
    onvif_pkt_raw(b, "</tdc:Timings>");
}

int build_AccessPointInfo_xml(char* buf, int len, const ONVIF_AccessPoint* ap)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    // The argument is evaluated before the call, so the text is already appended when
    // onvif_pkt_finish runs. A null record short-circuits to 0 and is refused.
    return onvif_pkt_finish(&b, ap && build_AccessPointInfo_pkt(&b, ap));
}

int build_DoorInfo_xml(char* buf, int len, const ONVIF_DoorInfo* info)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    // The info writer has no failure result, so the presence of the record alone decides between
    // success and refusal. The output is a fragment without an enclosing element.
    if (info)
        build_DoorInfo_pkt(&b, info);
    return onvif_pkt_finish(&b, info != NULL);
}

int build_DoorTimings_xml(char* buf, int len, const ONVIF_DoorTimings* t)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (t)
        build_DoorTimings_pkt(&b, t);
    return onvif_pkt_finish(&b, t != NULL);
}

int build_Door_xml(char* buf, int len, const ONVIF_Door* door)
{
    // Writes the children of a Door without the Door tag or its token; build_Door_body is the
    // variant that adds both.
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (door)
        build_Door_pkt(&b, door);
    return onvif_pkt_finish(&b, door != NULL);
}

// ---- door control ----

int build_tdc_AccessDoor_xml(char* buf, int len, ONVIF_DEVICE*, tdc_AccessDoor_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    // The durations here are signed, unlike the uint32_t ones that seconds() takes, hence the
    // checks and %d. A negative value counts only when its flag is set; with the flag clear it is
    // ignored and not sent.
    const tdc_AccessDoor_REQ* r = p_req;
    // The schema has no negative durations; "PT-5S" would be refused by the device anyway.
    if ((r->AccessTimeFlag && r->AccessTime < 0) || (r->OpenTooLongTimeFlag && r->OpenTooLongTime < 0) ||
        (r->PreAlarmTimeFlag && r->PreAlarmTime < 0))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tdc:AccessDoor>");
    onvif_pkt_elem(&b, "tdc", "Token", r->Token);
    // The flag separates sending false from sending nothing: flag set with value 0 writes an
    // explicit false, flag clear leaves the element out.
    if (r->UseExtendedTimeFlag)
        onvif_pkt_elem(&b, "tdc", "UseExtendedTime", onvif_pkt_bool_text((uint32_t)r->UseExtendedTime));
    if (r->AccessTimeFlag)
        onvif_pkt_rawf(&b, "<tdc:AccessTime>PT%dS</tdc:AccessTime>", (int)r->AccessTime);
    if (r->OpenTooLongTimeFlag)
        onvif_pkt_rawf(&b, "<tdc:OpenTooLongTime>PT%dS</tdc:OpenTooLongTime>", (int)r->OpenTooLongTime);
    if (r->PreAlarmTimeFlag)
        onvif_pkt_rawf(&b, "<tdc:PreAlarmTime>PT%dS</tdc:PreAlarmTime>", (int)r->PreAlarmTime);
    onvif_pkt_raw(&b, "</tdc:AccessDoor>");
    return onvif_pkt_finish(&b, 1);
}

