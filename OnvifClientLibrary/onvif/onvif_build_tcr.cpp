/*
 * Turns credential, access profile and schedule records into the XML text of their ONVIF requests,
 * inside a buffer the caller supplies. An operation writer starts an ONVIF_PKT_BUF over that
 * buffer, writes its opening tag, lets the _pkt functions append the record's content, closes the
 * tag and returns what onvif_pkt_finish makes of it. The _pkt functions return nothing, so a
 * failure stays in the ONVIF_PKT_BUF until that last call. No state outlives a call and the
 * records are only read. Elements go out in statement order, which the ONVIF schema sequences make
 * part of the format.
 */
#include "onvif_build_tcr.h"

#include "onvif_build_tac.h"

// ---- helpers ----

// The entries of an array that a count may name: a count never reads past the array, and a
// negative one names none.
static int held(int32_t count)
{
    if (count < 0)
        return 0;
    // One constant bounds every list here, so an array counted through held needs at least
    // TCR_MAX_ITEMS entries. A count of TCR_MAX_ITEMS + 3 writes TCR_MAX_ITEMS entries and leaves
    // out the last three without an error.
    return count > TCR_MAX_ITEMS ? TCR_MAX_ITEMS : (int)count;
}

// The token belongs on the opening tag, outside what build_Credential_pkt writes, so the create,
// modify and set requests take their whole Credential element from here.
static void credential_elem(ONVIF_PKT_BUF* b, const ONVIF_Credential* c)
{
    onvif_pkt_open_token(b, "tcr", "Credential", c->token);
    build_Credential_pkt(b, c);
    onvif_pkt_raw(b, "</tcr:Credential>");
}

// Access profiles, schedules and special-day groups all begin with this pair; prefix picks the
// namespace, tar or tsc. Name has no presence flag, Description has.
static void info_fields(ONVIF_PKT_BUF* b, const char* prefix, const char* name, uint32_t has_desc, const char* desc)
{
    onvif_pkt_elem(b, prefix, "Name", name);
    onvif_pkt_opt_elem(b, prefix, has_desc, "Description", desc);
}

// ---- shapes ----

int build_Tokens_body(char* buf, int len, const char* prefix, const char* op, const ONVIF_CountedTokens* r)
{
    ONVIF_PKT_BUF b;
    // The buffer is set up before the null check because onvif_pkt_finish works on b on both
    // paths.
    onvif_pkt_init(&b, buf, len);
    // The 0 tells onvif_pkt_finish that the record is missing, so the caller gets
    // ONVIF_ERR_BAD_REQUEST and not an empty request.
    if (!r)
        return onvif_pkt_finish(&b, 0);
    // prefix and op go into the tag as they stand, not as escaped values, so they have to be fixed
    // XML names.
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    // A count of zero or less leaves the operation element empty; that still finishes as a good
    // request.
    int n = held(r->Token_count);
    for (int i = 0; i < n; i++)
        onvif_pkt_elem(&b, prefix, "Token", r->Token[i]);
    onvif_pkt_rawf(&b, "</%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

// Only the outer element follows prefix; Token and Reason are tied to tcr. With ReasonFlag clear,
// whatever text Reason holds stays out of the request.
int build_EnableCredential_body(char* buf, int len, const char* prefix, const char* op,
                                const tcr_EnableCredential_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!r)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    onvif_pkt_elem(&b, "tcr", "Token", r->Token);
    onvif_pkt_opt_elem(&b, "tcr", r->ReasonFlag, "Reason", r->Reason);
    onvif_pkt_rawf(&b, "</%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

// The token attribute and the AccessProfile tags come from build_AccessProfile_pkt, so operations
// that carry one whole profile differ only in the op they pass.
int build_AccessProfile_body(char* buf, int len, const char* prefix, const char* op,
                             const tar_CreateAccessProfile_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!r)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    build_AccessProfile_pkt(&b, &r->AccessProfile);
    onvif_pkt_rawf(&b, "</%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

// build_Schedule_pkt writes its own Schedule element; adding the tag here as well would nest two
// of them.
int build_Schedule_body(char* buf, int len, const char* prefix, const char* op, const tsc_CreateSchedule_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!r)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    build_Schedule_pkt(&b, &r->Schedule);
    onvif_pkt_rawf(&b, "</%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

// Same pattern as build_Schedule_body: the group's element and token come from
// build_SpecialDayGroup_pkt.
int build_SpecialDayGroup_body(char* buf, int len, const char* prefix, const char* op,
                               const tsc_CreateSpecialDayGroup_REQ* r)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!r)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<%s:%s>", prefix, op);
    build_SpecialDayGroup_pkt(&b, &r->SpecialDayGroup);
    onvif_pkt_rawf(&b, "</%s:%s>", prefix, op);
    return onvif_pkt_finish(&b, 1);
}

// ---- types ----

void build_CredentialIdentifier_pkt(ONVIF_PKT_BUF* b, const ONVIF_CredentialIdentifier* id)
{
    // Name and FormatType describe the kind of identifier and sit inside Type; the identifier's
    // own Value follows outside it.
    onvif_pkt_raw(b, "<tcr:Type>");
    onvif_pkt_elem(b, "tcr", "Name", id->Type.Name);
    onvif_pkt_elem(b, "tcr", "FormatType", id->Type.FormatType);
    onvif_pkt_raw(b, "</tcr:Type>");
    // No presence flag guards this element: a zero goes out as an explicit false, not as a missing
    // element.
    onvif_pkt_elem(b, "tcr", "ExemptedFromAuthentication",
                   onvif_pkt_bool_text((uint32_t)id->ExemptedFromAuthentication));
    onvif_pkt_elem(b, "tcr", "Value", id->Value);
}

// Content only; both callers put the CredentialAccessProfile tags around it. These dates belong to
// one assigned profile, apart from the credential's own ValidFrom and ValidTo.
void build_CredentialAccessProfile_pkt(ONVIF_PKT_BUF* b, const ONVIF_CredentialAccessProfile* p)
{
    onvif_pkt_elem(b, "tcr", "AccessProfileToken", p->AccessProfileToken);
    onvif_pkt_opt_elem(b, "tcr", p->ValidFromFlag, "ValidFrom", p->ValidFrom);
    onvif_pkt_opt_elem(b, "tcr", p->ValidToFlag, "ValidTo", p->ValidTo);
}

// Leaves out the Credential tag, so that credential_elem can put the token on it and
// build_Credential_xml can return the bare content. The statements follow the schema sequence; a
// device that validates requests may reject another order.
void build_Credential_pkt(ONVIF_PKT_BUF* b, const ONVIF_Credential* c)
{
    onvif_pkt_opt_elem(b, "tcr", c->DescriptionFlag, "Description", c->Description);
    onvif_pkt_elem(b, "tcr", "CredentialHolderReference", c->CredentialHolderReference);
    onvif_pkt_opt_elem(b, "tcr", c->ValidFromFlag, "ValidFrom", c->ValidFrom);
    onvif_pkt_opt_elem(b, "tcr", c->ValidToFlag, "ValidTo", c->ValidTo);
    // n serves all three lists below and has to be set from the matching count before each loop.
    int n = held(c->CredentialIdentifier_count);
    for (int i = 0; i < n; i++) {
        onvif_pkt_raw(b, "<tcr:CredentialIdentifier>");
        build_CredentialIdentifier_pkt(b, &c->CredentialIdentifier[i]);
        onvif_pkt_raw(b, "</tcr:CredentialIdentifier>");
    }
    n = held(c->CredentialAccessProfile_count);
    for (int i = 0; i < n; i++) {
        onvif_pkt_raw(b, "<tcr:CredentialAccessProfile>");
        build_CredentialAccessProfile_pkt(b, &c->CredentialAccessProfile[i]);
        onvif_pkt_raw(b, "</tcr:CredentialAccessProfile>");
    }
    // The flag decides whether the element goes out, the field what it says: a set flag with a
    // zero value sends an explicit false, a clear flag sends nothing.
    if (c->ExtendedGrantTimeFlag)
        onvif_pkt_rawf(b, "<tcr:ExtendedGrantTime>%s</tcr:ExtendedGrantTime>",
                       onvif_pkt_bool_text((uint32_t)c->ExtendedGrantTime));
    n = held(c->Attribute_count);
    for (int i = 0; i < n; i++) {
        const ONVIF_CredentialAttribute* a = &c->Attribute[i];
        onvif_pkt_raw(b, "<tcr:Attribute ");
        onvif_pkt_attr(b, "Name", a->Name);
        // Without ValueFlag the attribute carries its Name alone, which is not the same as an
        // empty Value.
        if (a->ValueFlag)
            onvif_pkt_attr(b, "Value", a->Value);
        onvif_pkt_raw(b, "/>");
    }
}

// The wrapper is left to the caller because its name differs: State when creating a credential,
// CredentialState when setting one.
void build_CredentialState_pkt(ONVIF_PKT_BUF* b, const ONVIF_CredentialState* st)
{
    onvif_pkt_elem(b, "tcr", "Enabled", onvif_pkt_bool_text((uint32_t)st->Enabled));
    onvif_pkt_opt_elem(b, "tcr", st->ReasonFlag, "Reason", st->Reason);
    // One flag covers the outer and the inner element, so AntipassbackState is never written
    // empty.
    if (st->AntipassbackStateFlag)
        onvif_pkt_rawf(b, "<tcr:AntipassbackState><tcr:AntipassbackViolated>%s</tcr:AntipassbackViolated>"
                          "</tcr:AntipassbackState>",
                       onvif_pkt_bool_text((uint32_t)st->AntipassbackViolated));
}

// Unlike build_Credential_pkt this writes the enclosing element and its token itself, so callers
// add only the operation tags.
void build_AccessProfile_pkt(ONVIF_PKT_BUF* b, const ONVIF_AccessProfile* p)
{
    onvif_pkt_open_token(b, "tar", "AccessProfile", p->token);
    info_fields(b, "tar", p->Name, p->DescriptionFlag, p->Description);
    int n = held(p->AccessPolicy_count);
    for (int i = 0; i < n; i++) {
        const ONVIF_AccessPolicy* pol = &p->AccessPolicy[i];
        onvif_pkt_raw(b, "<tar:AccessPolicy>");
        onvif_pkt_elem(b, "tar", "ScheduleToken", pol->ScheduleToken);
        onvif_pkt_elem(b, "tar", "Entity", pol->Entity);
        onvif_pkt_opt_elem(b, "tar", pol->EntityTypeFlag, "EntityType", pol->EntityType);
        onvif_pkt_raw(b, "</tar:AccessPolicy>");
    }
    onvif_pkt_raw(b, "</tar:AccessProfile>");
}

// Special days and their time ranges are two nested lists, each held to the same bound by its own
// count.
void build_Schedule_pkt(ONVIF_PKT_BUF* b, const ONVIF_Schedule* s)
{
    onvif_pkt_open_token(b, "tsc", "Schedule", s->token);
    info_fields(b, "tsc", s->Name, s->DescriptionFlag, s->Description);
    onvif_pkt_elem(b, "tsc", "Standard", s->Standard);
    int n = held(s->SpecialDays_count);
    for (int i = 0; i < n; i++) {
        const ONVIF_SpecialDaysSchedule* d = &s->SpecialDays[i];
        onvif_pkt_raw(b, "<tsc:SpecialDays>");
        onvif_pkt_elem(b, "tsc", "GroupToken", d->GroupToken);
        // A special-days entry without time ranges still goes out, with its GroupToken alone.
        int m = held(d->TimeRange_count);
        for (int j = 0; j < m; j++) {
            onvif_pkt_raw(b, "<tsc:TimeRange>");
            onvif_pkt_elem(b, "tsc", "From", d->TimeRange[j].From);
            onvif_pkt_opt_elem(b, "tsc", d->TimeRange[j].UntilFlag, "Until", d->TimeRange[j].Until);
            onvif_pkt_raw(b, "</tsc:TimeRange>");
        }
        onvif_pkt_raw(b, "</tsc:SpecialDays>");
    }
    onvif_pkt_raw(b, "</tsc:Schedule>");
}

// Name is written in any case, Description and Days only with their flags.
void build_SpecialDayGroup_pkt(ONVIF_PKT_BUF* b, const ONVIF_SpecialDayGroup* g)
{
    onvif_pkt_open_token(b, "tsc", "SpecialDayGroup", g->token);
    info_fields(b, "tsc", g->Name, g->DescriptionFlag, g->Description);
    onvif_pkt_opt_elem(b, "tsc", g->DaysFlag, "Days", g->Days);
    onvif_pkt_raw(b, "</tsc:SpecialDayGroup>");
}

// The test cred != NULL doubles as the success argument: a null record skips the writer and comes
// back as ONVIF_ERR_BAD_REQUEST. The text has neither the Credential tag nor the token.
int build_Credential_xml(char* buf, int len, const ONVIF_Credential* cred)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (cred)
        build_Credential_pkt(&b, cred);
    return onvif_pkt_finish(&b, cred != NULL);
}

// ---- credential ----

int build_tcr_CreateCredential_xml(char* buf, int len, ONVIF_DEVICE*, tcr_CreateCredential_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tcr:CreateCredential>");
    credential_elem(&b, &p_req->Credential);
    // State is a sibling that follows the Credential element, not a part of it.
    onvif_pkt_raw(&b, "<tcr:State>");
    build_CredentialState_pkt(&b, &p_req->State);
    onvif_pkt_raw(&b, "</tcr:State></tcr:CreateCredential>");
    return onvif_pkt_finish(&b, 1);
}

// Only the credential goes out; its state is not part of this request.
int build_tcr_ModifyCredential_xml(char* buf, int len, ONVIF_DEVICE*, tcr_ModifyCredential_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tcr:ModifyCredential>");
    credential_elem(&b, &p_req->Credential);
    onvif_pkt_raw(&b, "</tcr:ModifyCredential>");
    return onvif_pkt_finish(&b, 1);
}

int build_tcr_SetCredential_xml(char* buf, int len, ONVIF_DEVICE*, tcr_SetCredential_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    // The credential goes with its token: without it the device cannot tell which one to set.
    onvif_pkt_raw(&b, "<tcr:SetCredential><tcr:CredentialData>");
    credential_elem(&b, &p_req->Credential);
    // Here the state is named CredentialState and lies inside CredentialData, while creation puts
    // State directly under the operation. The content is the same.
    onvif_pkt_raw(&b, "<tcr:CredentialState>");
    build_CredentialState_pkt(&b, &p_req->State);
    onvif_pkt_raw(&b, "</tcr:CredentialState></tcr:CredentialData></tcr:SetCredential>");
    return onvif_pkt_finish(&b, 1);
}

// CredentialToken says whose identifier is set, since the identifier's own content carries no
// token.
int build_tcr_SetCredentialIdentifier_xml(char* buf, int len, ONVIF_DEVICE*, tcr_SetCredentialIdentifier_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tcr:SetCredentialIdentifier>");
    onvif_pkt_elem(&b, "tcr", "CredentialToken", p_req->CredentialToken);
    onvif_pkt_raw(&b, "<tcr:CredentialIdentifier>");
    build_CredentialIdentifier_pkt(&b, &p_req->CredentialIdentifier);
    onvif_pkt_raw(&b, "</tcr:CredentialIdentifier></tcr:SetCredentialIdentifier>");
    return onvif_pkt_finish(&b, 1);
}

// With a count of zero or less the request holds just the CredentialToken.
int build_tcr_SetCredentialAccessProfiles_xml(char* buf, int len, ONVIF_DEVICE*,
                                              tcr_SetCredentialAccessProfiles_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tcr:SetCredentialAccessProfiles>");
    onvif_pkt_elem(&b, "tcr", "CredentialToken", p_req->CredentialToken);
    int n = held(p_req->CredentialAccessProfile_count);
    for (int i = 0; i < n; i++) {
        onvif_pkt_raw(&b, "<tcr:CredentialAccessProfile>");
        build_CredentialAccessProfile_pkt(&b, &p_req->CredentialAccessProfile[i]);
        onvif_pkt_raw(&b, "</tcr:CredentialAccessProfile>");
    }
    onvif_pkt_raw(&b, "</tcr:SetCredentialAccessProfiles>");
    return onvif_pkt_finish(&b, 1);
}

// Deleting needs tokens alone, so they stand directly under the operation, without the
// CredentialAccessProfile wrapper that setting uses.
int build_tcr_DeleteCredentialAccessProfiles_xml(char* buf, int len, ONVIF_DEVICE*,
                                                 tcr_DeleteCredentialAccessProfiles_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tcr:DeleteCredentialAccessProfiles>");
    onvif_pkt_elem(&b, "tcr", "CredentialToken", p_req->CredentialToken);
    int n = held(p_req->AccessProfileToken_count);
    for (int i = 0; i < n; i++)
        onvif_pkt_elem(&b, "tcr", "AccessProfileToken", p_req->AccessProfileToken[i]);
    onvif_pkt_raw(&b, "</tcr:DeleteCredentialAccessProfiles>");
    return onvif_pkt_finish(&b, 1);
}

