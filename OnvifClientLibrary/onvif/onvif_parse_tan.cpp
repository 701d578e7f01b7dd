/*
 * Turns the XML of analytics answers into the client's records: supported rules and modules,
 * configured ones, their options and metadata. The answer readers find the element that holds the
 * content and pass its repeated children to onvif_parse_list, together with the matching add, free
 * and item functions. Descriptions nest: a module description is read as a rule description first,
 * which reads parameters and messages, and both of these end in the same two item lists. Option
 * and metadata content is kept as XML text on the heap, owned by the record that points to it.
 */
#include "onvif_parse_tan.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "onvif_device.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "onvif_parse_trt.h"
#include "text_buf.h"

// ---- helpers ----

static int parse_ItemDescription(XML_NODE* node, ONVIF_ItemDescription* d)
{
    // Neither attribute is required, so an item description cannot fail the list it belongs to.
    onvif_get_attr_text(node, "Name", d->Name, sizeof(d->Name));
    onvif_get_attr_text(node, "Type", d->Type, sizeof(d->Type));
    return 1;
}

// Reads the simple items, then the element items. When the first list fails the second is not
// tried; when the second fails, the simple items already read stay attached to l and are released
// with its record.
static int item_descriptions(XML_NODE* node, ONVIF_ItemDescriptionList* l)
{
    return onvif_parse_list<ONVIF_ItemDescription>(node, "SimpleItemDescription", &l->SimpleItemDescription,
                                                   onvif_add_ItemDescription, onvif_free_ItemDescriptions,
                                                   parse_ItemDescription) &&
           onvif_parse_list<ONVIF_ItemDescription>(node, "ElementItemDescription", &l->ElementItemDescription,
                                                   onvif_add_ItemDescription, onvif_free_ItemDescriptions,
                                                   parse_ItemDescription);
}

// Texts of the repeated child name, at most cap, each cut to its field; stops at one
// without text.
static uint32_t schema_locations(XML_NODE* parent, const char* name, char* dst, int field, int cap)
{
    uint32_t count = 0;
    // The siblings after the first match can be other elements or plain text, so each one is
    // checked again before it is counted.
    for (XML_NODE* n = xml_node_soap_get(parent, name); n && (int)count < cap; n = n->next) {
        if (n->type != NTYPE_TAG || !onvif_is_tag(n, name))
            continue;
        if (!n->data || !n->data[0])
            break;
        // dst is a flat view of a two-dimensional array with rows of field bytes: the third text
        // (count 2) starts at dst + 2 * field. The row length passed in must therefore equal the
        // array's second dimension.
        text_copy(dst + (size_t)count * (size_t)field, field, n->data);
        count++;
    }
    return count;
}

// ---- records ----

int onvif_parse_MessageDescription(XML_NODE* node, ONVIF_MessageDescription* msg)
{
    // The bit value is no mask, it only selects which of the three flags is set further down.
    struct { const char* name; ONVIF_ItemDescriptionList* list; int bit; } parts[] = {
        {"Source", &msg->Source, 0}, {"Key", &msg->Key, 1}, {"Data", &msg->Data, 2}};
    for (auto& p : parts) {
        XML_NODE* n = xml_node_soap_get(node, p.name);
        if (!n)
            continue;
        // Leaving before the flag is set means a flag of 1 stands for a part that was read in
        // full.
        if (!item_descriptions(n, p.list))
            return 0;
        if (p.bit == 0)
            msg->SourceFlag = 1;
        else if (p.bit == 1)
            msg->KeyFlag = 1;
        else
            msg->DataFlag = 1;
    }
    onvif_get_text(node, "ParentTopic", msg->ParentTopic, sizeof(msg->ParentTopic));
    return 1;
}

static int parse_Messages(XML_NODE* node, ONVIF_MessageDescription* msg)
{
    // The flag follows the presence of the attribute, not the outcome of the conversion. It is set
    // here because the shared description reader does not look at IsProperty.
    if (xml_attr_get(node, "IsProperty")) {
        msg->IsPropertyFlag = 1;
        onvif_get_attr_bool(node, "IsProperty", &msg->IsProperty);
    }
    return onvif_parse_MessageDescription(node, msg);
}

int onvif_parse_RuleDescription(XML_NODE* node, ONVIF_ConfigDescription* desc)
{
    // The name is what a rule is created with: a cut one would name another type.
    if (!onvif_get_whole_attr(node, "Name", desc->Name, sizeof(desc->Name)))
        return 0;
    XML_NODE* params = xml_node_soap_get(node, "Parameters");
    // A rule without parameters is valid, but parameters that are there and do not read fail the
    // description.
    if (params && !item_descriptions(params, &desc->Parameters))
        return 0;
    return onvif_parse_list<ONVIF_MessageDescription>(node, "Messages", &desc->Messages,
                                                      onvif_add_MessageDescription,
                                                      onvif_free_MessageDescriptions, parse_Messages);
}

// Fills the same record type as a rule, so the checks on the name, parameters and messages apply
// to modules too. The two extra attributes are read only after these have passed.
int onvif_parse_AnalyticsModuleDescription(XML_NODE* node, ONVIF_ConfigDescription* desc)
{
    if (!onvif_parse_RuleDescription(node, desc))
        return 0;
    if (xml_attr_get(node, "fixed")) {
        desc->fixedFlag = 1;
        onvif_get_attr_bool(node, "fixed", &desc->fixed);
    }
    if (xml_attr_get(node, "maxInstances")) {
        desc->maxInstancesFlag = 1;
        onvif_get_attr_int(node, "maxInstances", &desc->maxInstances);
    }
    return 1;
}

// Works in two passes over the element children: the first adds up the space they need, the second
// writes them one after the other into a single buffer. Text directly under node is left out of
// both, and the passes must skip the same nodes or the size would not match.
char* onvif_children_xml(XML_NODE* node)
{
    size_t need = 0;
    for (XML_NODE* c = node->f_child; c; c = c->next)
        if (c->type == NTYPE_TAG)
            need += xml_calc_buf_len(c);
    // xml_write_buf takes its size as an int. The limit of 2147483392 plus the 8 spare bytes below
    // gives 2147483400, still under the int maximum of 2147483647.
    if (need == 0 || need > (size_t)0x7fffff00)
        return NULL;
    size_t len = need + 8;
    char* text = (char*)calloc(1, len);
    if (!text)
        return NULL;
    size_t off = 0;
    for (XML_NODE* c = node->f_child; c; c = c->next) {
        if (c->type != NTYPE_TAG)
            continue;
        // Each child gets only the room that is left. If the first two wrote 40 and 25 bytes, the
        // third starts at offset 65.
        int n = xml_write_buf(c, text + off, (int)(len - off));
        if (n < 0) {
            free(text);
            return NULL;
        }
        off += (size_t)n;
    }
    return text;
}

int onvif_parse_ConfigOptions(XML_NODE* node, ONVIF_ConfigOptions* opt)
{
    if (onvif_get_attr_text(node, "RuleType", opt->RuleType, sizeof(opt->RuleType)))
        opt->RuleTypeFlag = 1;
    onvif_get_attr_text(node, "Name", opt->Name, sizeof(opt->Name));
    onvif_get_attr_text(node, "Type", opt->Type, sizeof(opt->Type));
    if (onvif_get_attr_text(node, "AnalyticsModule", opt->AnalyticsModule, sizeof(opt->AnalyticsModule)))
        opt->AnalyticsModuleFlag = 1;
    // The pointer is replaced without freeing an earlier one, so opt must not hold a text yet.
    // NULL here means the options had no element child or the text could not be built; the record
    // is still accepted.
    opt->any = onvif_children_xml(node);
    return 1;
}

static XML_NODE* first_attribute(XML_NODE* node)
{
    for (XML_NODE* a = node->f_attrib; a; a = a->next)
        if (a->type == NTYPE_ATTRIB && a->name)
            return a;
    return NULL;
}

int onvif_parse_MetadataInfo(XML_NODE* node, ONVIF_MetadataInfo* info)
{
    const char* type = xml_attr_get(node, "Type");
    XML_NODE* first = first_attribute(node);
    // The first named attribute decides the form. With xmlns:tt="u" before Type="tt:Human",
    // Namespace becomes xmlns:tt="u" and Type keeps its prefix; with Type first, Namespace stays
    // unset.
    if (first && soap_strcmp(first->name, "Type") != 0) {
        // A namespace declaration stands first: the prefixed type travels with it.
        if (type)
            text_copy(info->Type, sizeof(info->Type), type);
        int n = snprintf(info->Namespace, sizeof(info->Namespace), "%s=\"%s\"", first->name,
                         first->data ? first->data : "");
        // snprintf returns the length the full text would have, so a result equal to the field
        // size already means a cut. A declaration without its closing quote would be useless, so
        // it is dropped whole.
        if (n > 0 && n < (int)sizeof(info->Namespace))
            info->NamespaceFlag = 1;
        else
            info->Namespace[0] = '\0';
    } else if (type) {
        soap_strncpy(info->Type, type, sizeof(info->Type));
    }
    info->any = onvif_children_xml(node);
    return 1;
}

static int parse_ModuleOptions(XML_NODE* node, ONVIF_AnalyticsModuleOptions* opt)
{
    onvif_get_attr_text(node, "Type", opt->Type, sizeof(opt->Type));
    return 1;
}

// ---- answers ----

int onvif_parse_tan_GetServiceCapabilities(XML_NODE* p_node, tan_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tan_Capabilities);
}

int onvif_parse_tan_GetSupportedRules(XML_NODE* p_node, tan_GetSupportedRules_RES* p_res)
{
    // Devices wrap the content in SupportedRules; some put it straight in the answer.
    XML_NODE* root = onvif_record_or_inline(p_node, "SupportedRules");
    if (!root)
        return 0;
    // The limit on the wrapper wins; the response element is asked only when the wrapper gave
    // none.
    if (onvif_get_attr_int(root, "Limit", &p_res->Limit) || onvif_get_attr_int(p_node, "Limit", &p_res->Limit))
        p_res->LimitFlag = 1;
    p_res->RuleContentSchemaLocation_count =
        schema_locations(root, "RuleContentSchemaLocation", &p_res->RuleContentSchemaLocation[0][0],
                         TAN_RULE_SCHEMA_LEN, TAN_MAX_SCHEMA_LOCATIONS);
    return onvif_parse_list<ONVIF_ConfigDescription>(root, "RuleDescription", &p_res->RuleDescription,
                                                     onvif_add_ConfigDescription,
                                                     onvif_free_ConfigDescriptions,
                                                     onvif_parse_RuleDescription);
}

int onvif_parse_tan_GetRules(XML_NODE* p_node, tan_GetRules_RES* p_res)
{
    // Configured rules and modules share the ONVIF_Config record and its reader, and differ only
    // in the element name and the list they fill.
    return onvif_parse_list<ONVIF_Config>(p_node, "Rule", &p_res->Rule, onvif_add_Config, onvif_free_Configs,
                                          onvif_parse_Config);
}

int onvif_parse_tan_GetAnalyticsModules(XML_NODE* p_node, tan_GetAnalyticsModules_RES* p_res)
{
    return onvif_parse_list<ONVIF_Config>(p_node, "AnalyticsModule", &p_res->AnalyticsModule, onvif_add_Config,
                                          onvif_free_Configs, onvif_parse_Config);
}

int onvif_parse_tan_GetSupportedAnalyticsModules(XML_NODE* p_node,
                                                 tan_GetSupportedAnalyticsModules_RES* p_res)
{
    // The wrapper is required here; unlike the supported rules, the content is not looked for
    // directly in the answer.
    XML_NODE* root = xml_node_soap_get(p_node, "SupportedAnalyticsModules");
    if (!root)
        return 0;
    p_res->AnalyticsModuleContentSchemaLocation_count = schema_locations(
        root, "AnalyticsModuleContentSchemaLocation", &p_res->AnalyticsModuleContentSchemaLocation[0][0],
        TAN_MODULE_SCHEMA_LEN, TAN_MAX_SCHEMA_LOCATIONS);
    return onvif_parse_list<ONVIF_ConfigDescription>(root, "AnalyticsModuleDescription",
                                                     &p_res->AnalyticsModuleDescription,
                                                     onvif_add_ConfigDescription,
                                                     onvif_free_ConfigDescriptions,
                                                     onvif_parse_AnalyticsModuleDescription);
}

int onvif_parse_tan_GetRuleOptions(XML_NODE* p_node, tan_GetRuleOptions_RES* p_res)
{
    return onvif_parse_list<ONVIF_ConfigOptions>(p_node, "RuleOptions", &p_res->RuleOptions,
                                                 onvif_add_ConfigOptions, onvif_free_ConfigOptions,
                                                 onvif_parse_ConfigOptions);
}

int onvif_parse_tan_GetAnalyticsModuleOptions(XML_NODE* p_node, tan_GetAnalyticsModuleOptions_RES* p_res)
{
    return onvif_parse_list<ONVIF_AnalyticsModuleOptions>(p_node, "Options", &p_res->Options,
                                                          onvif_add_AnalyticsModuleOptions,
                                                          onvif_free_AnalyticsModuleOptions, parse_ModuleOptions);
}

int onvif_parse_tan_GetSupportedMetadata(XML_NODE* p_node, tan_GetSupportedMetadata_RES* p_res)
{
    // The elements are named AnalyticsModule as in the configured modules' answer, but hold
    // metadata descriptions, so they need their own record and reader.
    return onvif_parse_list<ONVIF_MetadataInfo>(p_node, "AnalyticsModule", &p_res->AnalyticsModule,
                                                onvif_add_MetadataInfo, onvif_free_MetadataInfos,
                                                onvif_parse_MetadataInfo);
}
