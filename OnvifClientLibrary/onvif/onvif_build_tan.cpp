/*
 * Builds the requests that create, modify and delete analytics rules and modules, the rule options
 * query, and the text of a motion region configuration. The rule and module writers refuse a null
 * request and pass their element names to config_list or name_list, which write the whole body.
 * For a motion region, build_MotionRegionConfig_new takes the size from
 * build_MotionRegionConfig_len, allocates it and fills it with build_MotionRegionConfig_xml, so
 * the size bounds must stay in step with the markup written.
 */
#include "onvif_build_tan.h"

#include <limits.h>
#include <stdlib.h>

#include "onvif_build_trt.h"
#include "onvif_pkt.h"
#include "onvif_util.h"

// <tan:op><tan:ConfigurationToken/> then one <tan:elem Name Type [kept]> per list item.
static int config_list(char* buf, int len, const char* op, const char* elem, const char* token,
                       const ONVIF_Config* list)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<tan:%s>", op);
    onvif_pkt_elem(&b, "tan", "ConfigurationToken", token);
    // An empty list is not an error: the request then carries just the ConfigurationToken.
    for (const ONVIF_Config* c = list; c; c = c->next) {
        // The tag stays open until Name, Type and the kept attribute are in. One bad kept
        // attribute refuses the whole request, including items already written.
        onvif_pkt_rawf(&b, "<tan:%s", elem);
        onvif_pkt_attr(&b, "Name", c->Name);
        onvif_pkt_attr(&b, "Type", c->Type);
        // The kept attribute goes back only when it is still one well-formed attribute.
        if (c->AnyAttributeFlag && !build_AnyAttribute_pkt(&b, c->AnyAttribute))
            return onvif_pkt_finish(&b, 0);
        onvif_pkt_raw(&b, ">");
        build_ItemList_pkt(&b, &c->Parameters);
        onvif_pkt_rawf(&b, "</tan:%s>", elem);
    }
    onvif_pkt_rawf(&b, "</tan:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

// Writes the configuration token, then one element per name in array order. A count of zero or
// less writes no names, as the loop does not run.
static int name_list(char* buf, int len, const char* op, const char* elem, const char* token,
                     int count, const char (*names)[ONVIF_NAME_LEN])
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    // The request holds TAN_MAX_NAMES names; a count beyond it must not read past them.
    if (count > TAN_MAX_NAMES)
        count = TAN_MAX_NAMES;
    onvif_pkt_rawf(&b, "<tan:%s>", op);
    onvif_pkt_elem(&b, "tan", "ConfigurationToken", token);
    for (int i = 0; i < count; i++)
        onvif_pkt_elem(&b, "tan", elem, names[i]);
    onvif_pkt_rawf(&b, "</tan:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

int build_tan_CreateRules_xml(char* buf, int len, ONVIF_DEVICE*, tan_CreateRules_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    return config_list(buf, len, "CreateRules", "Rule", p_req->ConfigurationToken, p_req->Rule);
}

int build_tan_ModifyRules_xml(char* buf, int len, ONVIF_DEVICE*, tan_ModifyRules_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    return config_list(buf, len, "ModifyRules", "Rule", p_req->ConfigurationToken, p_req->Rule);
}

int build_tan_DeleteRules_xml(char* buf, int len, ONVIF_DEVICE*, tan_DeleteRules_REQ* p_req)
{
    // The null check must come first, since the call below reads the request's fields to form its
    // arguments.
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    return name_list(buf, len, "DeleteRules", "RuleName", p_req->ConfigurationToken,
                     p_req->RuleName_count, p_req->RuleName);
}

int build_tan_CreateAnalyticsModules_xml(char* buf, int len, ONVIF_DEVICE*,
                                         tan_CreateAnalyticsModules_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    return config_list(buf, len, "CreateAnalyticsModules", "AnalyticsModule",
                       p_req->ConfigurationToken, p_req->AnalyticsModule);
}

int build_tan_ModifyAnalyticsModules_xml(char* buf, int len, ONVIF_DEVICE*,
                                         tan_ModifyAnalyticsModules_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    return config_list(buf, len, "ModifyAnalyticsModules", "AnalyticsModule",
                       p_req->ConfigurationToken, p_req->AnalyticsModule);
}

int build_tan_DeleteAnalyticsModules_xml(char* buf, int len, ONVIF_DEVICE*,
                                         tan_DeleteAnalyticsModules_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    return name_list(buf, len, "DeleteAnalyticsModules", "AnalyticsModuleName",
                     p_req->ConfigurationToken, p_req->AnalyticsModuleName_count,
                     p_req->AnalyticsModuleName);
}

int build_tan_GetRuleOptions_xml(char* buf, int len, ONVIF_DEVICE*, tan_GetRuleOptions_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tan:GetRuleOptions>");
    // RuleType is optional and goes before the token; without its flag the element is left out
    // entirely.
    if (p_req->RuleTypeFlag)
        onvif_pkt_elem(&b, "tan", "RuleType", p_req->RuleType);
    onvif_pkt_elem(&b, "tan", "ConfigurationToken", p_req->ConfigurationToken);
    onvif_pkt_raw(&b, "</tan:GetRuleOptions>");
    return onvif_pkt_finish(&b, 1);
}

// "<Point x=\"-2147483648\" y=\"-2147483648\" />"
#define REGION_POINT_MAX 48
// Room for everything except the points: the fixed markup, both namespace texts, the formatted
// sensitivity and the closing NUL. A longer namespace or an added attribute has to fit in the 160.
// The widest point shown above takes 41 characters, so 48 leaves 7 spare for each.
#define REGION_FIXED_MAX (160 + ONVIF_PKT_FLOAT_LEN)

// Returns an upper bound, not the exact length: 4 points give REGION_FIXED_MAX + 192. A negative
// count is sized like 0.
int build_MotionRegionConfig_len(int count)
{
    if (count < 0)
        count = 0;
    // Dividing the limit avoids computing a product that would overflow int; counts too large to
    // size give -1.
    if (count > (INT_MAX - REGION_FIXED_MAX) / REGION_POINT_MAX)
        return -1;
    return REGION_FIXED_MAX + count * REGION_POINT_MAX;
}

int build_MotionRegionConfig_xml(char* buf, int len, int sensitivity, const ONVIF_RegionPoint* points,
                                 int count)
{
    ONVIF_PKT_BUF b;
    char f[ONVIF_PKT_FLOAT_LEN];
    onvif_pkt_init(&b, buf, len);
    // A null points pointer is accepted when count is 0, which yields an empty Polygon.
    if (count < 0 || (count > 0 && !points))
        return onvif_pkt_finish(&b, 0);
    // Sensitivity comes in as a percentage and goes out as a fraction, so 50 becomes 0.5. The cast
    // matters: integer division would turn 75 into 0.
    onvif_format_float((float)sensitivity / 100.0f, 6, f, sizeof(f));
    onvif_pkt_raw(&b, "<MotionRegionConfig");
    onvif_pkt_attr(&b, "Sensitivity", f);
    onvif_pkt_attr(&b, "xmlns", TAN_ANALYTICS_NS);
    onvif_pkt_raw(&b, "><Polygon");
    // The default namespace changes at Polygon and is inherited by the Point elements, which
    // therefore need no prefix or xmlns of their own.
    onvif_pkt_attr(&b, "xmlns", TAN_SCHEMA_NS);
    onvif_pkt_raw(&b, ">");
    for (int i = 0; i < count; i++)
        onvif_pkt_rawf(&b, "<Point x=\"%d\" y=\"%d\" />", (int)points[i].x, (int)points[i].y);
    onvif_pkt_raw(&b, "</Polygon></MotionRegionConfig>");
    return onvif_pkt_finish(&b, 1);
}

// Returns heap text that the caller must release with free(), or NULL for a negative or too large
// count, a failed allocation or a failed build.
char* build_MotionRegionConfig_new(int sensitivity, const ONVIF_RegionPoint* points, int count)
{
    int len = build_MotionRegionConfig_len(count);
    // The count is tested separately because build_MotionRegionConfig_len treats a negative one as
    // 0 and would return a usable size.
    if (count < 0 || len <= 0)
        return NULL;
    char* text = (char*)calloc(1, (size_t)len);
    if (!text)
        return NULL;
    if (build_MotionRegionConfig_xml(text, len, sensitivity, points, count) < 0) {
        free(text);
        return NULL;
    }
    return text;
}
