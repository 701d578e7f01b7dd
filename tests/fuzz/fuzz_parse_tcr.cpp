// Credential answers come from any device: every reader must take any element tree without
// reading or writing out of bounds, keep counts within their arrays and texts within their
// fields, and a credential that was read must go back out as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tcr.h"
#include "onvif_device.h"
#include "onvif_parse_tcr.h"

// Reads credential answers from one element tree and aborts when a count or text is out of bounds.
// Counts are signed, so negative ones are refused too, and a count is checked before a loop relies
// on it. Each listed credential is then copied into a set request and built into a body. Large
// records are static and so keep the last input's contents until they are cleared, which must
// happen before each read.
static void check_count(int32_t n)
{
    if (n < 0 || n > TCR_MAX_ITEMS)
        abort();
}

// Identifiers and attributes have their texts checked entry by entry; for access profiles only the
// count is checked.
static void check_credential(const ONVIF_Credential* c)
{
    check_text(c->token, sizeof(c->token));
    check_text(c->Description, sizeof(c->Description));
    check_text(c->CredentialHolderReference, sizeof(c->CredentialHolderReference));
    check_text(c->ValidFrom, sizeof(c->ValidFrom));
    check_text(c->ValidTo, sizeof(c->ValidTo));
    check_count(c->CredentialIdentifier_count);
    for (int i = 0; i < c->CredentialIdentifier_count; i++) {
        check_text(c->CredentialIdentifier[i].Type.Name, sizeof(c->CredentialIdentifier[i].Type.Name));
        check_text(c->CredentialIdentifier[i].Value, sizeof(c->CredentialIdentifier[i].Value));
    }
    check_count(c->CredentialAccessProfile_count);
    check_count(c->Attribute_count);
    for (int i = 0; i < c->Attribute_count; i++) {
        check_text(c->Attribute[i].Name, sizeof(c->Attribute[i].Name));
        check_text(c->Attribute[i].Value, sizeof(c->Attribute[i].Value));
    }
}

static void fuzz_answer(XML_NODE* root)
{
    // The credential records are large; one of each, reused.
    static char out[ONVIF_REQ_BUF_LEN];
    static tcr_GetCredentialList_RES list;
    static tcr_SetCredential_REQ set;

    memset(&list, 0, sizeof(list));
    onvif_parse_tcr_GetCredentialList(root, &list);
    check_text(list.NextStartReference, sizeof(list.NextStartReference));
    check_count(list.Credential_count);
    for (int i = 0; i < list.Credential_count; i++) {
        check_credential(&list.Credential[i]);
        // Clears what the previous credential left in the fields that the assignment below does
        // not cover.
        memset(&set, 0, sizeof(set));
        set.Credential = list.Credential[i];
        int n = build_tcr_SetCredential_xml(out, sizeof(out), NULL, &set);
        // A negative result means no body and is accepted. Otherwise the terminator must sit at
        // index n: in a 100 byte buffer 99 is the largest length allowed, and 100 aborts before
        // out[100] is read. The cast matters, because comparing -1 with an unsigned size would
        // turn it into a huge number and abort.
        if (n >= (int)sizeof(out) || (n >= 0 && out[n] != '\0'))
            abort();
    }

    static tcr_GetCredentialInfo_RES info;
    memset(&info, 0, sizeof(info));
    onvif_parse_tcr_GetCredentialInfo(root, &info);
    check_count(info.CredentialInfo_count);
    static tcr_GetCredentialIdentifiers_RES ids;
    memset(&ids, 0, sizeof(ids));
    onvif_parse_tcr_GetCredentialIdentifiers(root, &ids);
    check_count(ids.CredentialIdentifier_count);
    static tcr_GetCredentialAccessProfiles_RES aps;
    memset(&aps, 0, sizeof(aps));
    onvif_parse_tcr_GetCredentialAccessProfiles(root, &aps);
    check_count(aps.CredentialAccessProfile_count);
    static tcr_GetSupportedFormatTypes_RES fmt;
    memset(&fmt, 0, sizeof(fmt));
    onvif_parse_tcr_GetSupportedFormatTypes(root, &fmt);
    check_count(fmt.FormatTypeInfo_count);
    // Small enough for the stack, so the initializer clears it on every call and no memset is
    // needed.
    tcr_GetCredentialState_RES st = {};
    onvif_parse_tcr_GetCredentialState(root, &st);
    check_text(st.State.Reason, sizeof(st.State.Reason));
    tcr_CreateCredential_RES made = {};
    onvif_parse_tcr_CreateCredential(root, &made);
    check_text(made.Token, sizeof(made.Token));
    static tcr_GetServiceCapabilities_RES caps;
    memset(&caps, 0, sizeof(caps));
    onvif_parse_tcr_GetServiceCapabilities(root, &caps);
    if (caps.Capabilities.SupportedIdentifierType_count > ONVIF_MAX_IDENTIFIER_TYPES)
        abort();
}
