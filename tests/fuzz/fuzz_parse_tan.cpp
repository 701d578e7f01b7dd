// Analytics answers come from any camera: every analytics reader must take any element
// tree without reading or writing out of bounds or leaking, and the rules and modules it
// kept must go back out through the analytics body writers as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tan.h"
#include "onvif_device.h"
#include "onvif_parse_tan.h"

// Passes one element tree to the analytics response readers and inspects what each leaves behind.
// Rules and modules go straight from the response into a modify request, while descriptions,
// options and metadata are walked node by node to see that their texts end within their fields.
// Lists are freed at the end of their own block, after the last use of their nodes.
static void check_descriptions(const ONVIF_ItemDescriptionList* l)
{
    for (const ONVIF_ItemDescription* d = l->SimpleItemDescription; d; d = d->next) {
        check_text(d->Name, sizeof(d->Name));
        check_text(d->Type, sizeof(d->Type));
    }
    for (const ONVIF_ItemDescription* d = l->ElementItemDescription; d; d = d->next) {
        check_text(d->Name, sizeof(d->Name));
        check_text(d->Type, sizeof(d->Type));
    }
}

// Descends from each description to its parameters, then to its messages, whose source, key and
// data each hold the same pair of item lists. An empty list at any level just ends that loop.
static void check_config_descriptions(const ONVIF_ConfigDescription* list)
{
    for (const ONVIF_ConfigDescription* c = list; c; c = c->next) {
        check_text(c->Name, sizeof(c->Name));
        check_descriptions(&c->Parameters);
        for (const ONVIF_MessageDescription* m = c->Messages; m; m = m->next) {
            check_descriptions(&m->Source);
            check_descriptions(&m->Key);
            check_descriptions(&m->Data);
            check_text(m->ParentTopic, sizeof(m->ParentTopic));
        }
    }
}

// The readers' results are ignored, so the checks also cover what a failed read left in its zeroed
// record.
static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tan_GetRules_RES rules = {};
    onvif_parse_tan_GetRules(root, &rules);
    tan_ModifyRules_REQ modify = {};
    // The request borrows the list head rather than copying the nodes. The body must therefore be
    // built before the list is freed, and the free goes through the response alone, or the nodes
    // would be released twice.
    modify.Rule = rules.Rule;
    check_body(build_tan_ModifyRules_xml(out, OUT_LEN, NULL, &modify), out);
    onvif_free_Configs(&rules.Rule);

    tan_GetAnalyticsModules_RES modules = {};
    onvif_parse_tan_GetAnalyticsModules(root, &modules);
    tan_ModifyAnalyticsModules_REQ modmod = {};
    modmod.AnalyticsModule = modules.AnalyticsModule;
    check_body(build_tan_ModifyAnalyticsModules_xml(out, OUT_LEN, NULL, &modmod), out);
    onvif_free_Configs(&modules.AnalyticsModule);

    tan_GetSupportedRules_RES sr = {};
    onvif_parse_tan_GetSupportedRules(root, &sr);
    // This has to come before the loop, which uses the count as its bound: a count one above the
    // maximum would make the loop itself read beyond the array.
    if (sr.RuleContentSchemaLocation_count > TAN_MAX_SCHEMA_LOCATIONS)
        abort();
    for (uint32_t i = 0; i < sr.RuleContentSchemaLocation_count; i++)
        check_text(sr.RuleContentSchemaLocation[i], TAN_RULE_SCHEMA_LEN);
    check_config_descriptions(sr.RuleDescription);
    onvif_free_ConfigDescriptions(&sr.RuleDescription);

    tan_GetSupportedAnalyticsModules_RES sm = {};
    onvif_parse_tan_GetSupportedAnalyticsModules(root, &sm);
    if (sm.AnalyticsModuleContentSchemaLocation_count > TAN_MAX_SCHEMA_LOCATIONS)
        abort();
    for (uint32_t i = 0; i < sm.AnalyticsModuleContentSchemaLocation_count; i++)
        check_text(sm.AnalyticsModuleContentSchemaLocation[i], TAN_MODULE_SCHEMA_LEN);
    check_config_descriptions(sm.AnalyticsModuleDescription);
    onvif_free_ConfigDescriptions(&sm.AnalyticsModuleDescription);

    tan_GetRuleOptions_RES ro = {};
    onvif_parse_tan_GetRuleOptions(root, &ro);
    for (ONVIF_ConfigOptions* o = ro.RuleOptions; o; o = o->next) {
        check_text(o->RuleType, sizeof(o->RuleType));
        check_text(o->AnalyticsModule, sizeof(o->AnalyticsModule));
        // This text is reached through a pointer that may be null, and sizeof would give only the
        // size of the pointer, so check_text cannot be used as it is for the arrays.
        if (o->any)
            (void)strlen(o->any);
    }
    onvif_free_ConfigOptions(&ro.RuleOptions);

    tan_GetAnalyticsModuleOptions_RES mo = {};
    onvif_parse_tan_GetAnalyticsModuleOptions(root, &mo);
    for (ONVIF_AnalyticsModuleOptions* o = mo.Options; o; o = o->next)
        check_text(o->Type, sizeof(o->Type));
    onvif_free_AnalyticsModuleOptions(&mo.Options);

    tan_GetSupportedMetadata_RES md = {};
    onvif_parse_tan_GetSupportedMetadata(root, &md);
    for (ONVIF_MetadataInfo* m = md.AnalyticsModule; m; m = m->next) {
        check_text(m->Type, sizeof(m->Type));
        check_text(m->Namespace, sizeof(m->Namespace));
        if (m->any)
            (void)strlen(m->any);
    }
    onvif_free_MetadataInfos(&md.AnalyticsModule);

    tan_GetServiceCapabilities_RES caps = {};
    onvif_parse_tan_GetServiceCapabilities(root, &caps);
    check_text(caps.Capabilities.ImageSendingType, sizeof(caps.Capabilities.ImageSendingType));
}
