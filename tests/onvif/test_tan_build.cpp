// The analytics request bodies: exact text of each writer, escaped names, kept attributes
// and ElementItem XML checked before they go out, name counts held to their array, and a
// request too large for its buffer refused whole.
#include "onvif_build_tan.h"

#include <gtest/gtest.h>
#include <functional>
#include <string.h>
#include <string>
#include <vector>

#include "golden_body.h"
#include "onvif_pkt.h"
#include "onvif_op_table.h"
#include "onvif_req_types.h"
#include "onvif_test_util.h"

namespace {

// One complete set of input records for a table row. The requests point at rule and rule2 inside
// the same object, so a copied Records would still point into its source. A row's edit step
// changes these fields before the writer runs.
struct Records
{
    ONVIF_Config rule{};
    ONVIF_Config rule2{};
    ONVIF_SimpleItem sens{};
    ONVIF_ElementItem region{};
    // A writable array rather than a literal, since one row overwrites it with XML that does not
    // parse. Replacement text must fit 128 bytes with its terminator.
    char region_xml[128] = "<tt:Polygon><tt:Point x=\"0\" y=\"1\"/></tt:Polygon>";
    tan_CreateRules_REQ create{};
    tan_DeleteRules_REQ del{};
    tan_DeleteAnalyticsModules_REQ delmod{};
    tan_GetRuleOptions_REQ opts{};
    tan_CreateAnalyticsModules_REQ modules{};

    Records()
    {
        strcpy(rule.Name, "r1");
        strcpy(rule.Type, "tt:MotionRegionDetector");
        strcpy(rule2.Name, "r2");
        strcpy(rule2.Type, "tt:CellMotionDetector");
        strcpy(sens.Name, "Sensitivity");
        strcpy(sens.Value, "0.080000");
        strcpy(region.Name, "MotionRegion");
        region.AnyFlag = 1;
        region.Any = region_xml;
        strcpy(create.ConfigurationToken, "VA1");
        create.Rule = &rule;
        strcpy(del.ConfigurationToken, "VA1");
        // Every name slot is filled while both counts stay zero. Rows then need to set only the
        // count, and a wrong number of names shows up as extra or missing n0, n1 and so on.
        for (int i = 0; i < TAN_MAX_NAMES; i++) {
            std::string n = "n" + std::to_string(i);
            strcpy(del.RuleName[i], n.c_str());
            strcpy(delmod.AnalyticsModuleName[i], n.c_str());
        }
        strcpy(delmod.ConfigurationToken, "VA2");
        // RuleType holds text although RuleTypeFlag is still zero. The row without a rule type
        // therefore shows that the flag, not the text, decides whether the element is written.
        strcpy(opts.RuleType, "tt:LineDetector");
        strcpy(opts.ConfigurationToken, "VA1");
        strcpy(modules.ConfigurationToken, "VA3");
        // The module requests use rule2 and the rule requests use rule, so a body built from the
        // wrong record shows r1 where r2 is expected.
        modules.AnalyticsModule = &rule2;
    }
};

using Row = RecordRow<Records>;

// These small adapters give each writer the same signature, so that a table row can hold any of
// them.
int create(Records& q, char* b, int n) { return build_tan_CreateRules_xml(b, n, nullptr, &q.create); }
int modify(Records& q, char* b, int n)
{
    tan_ModifyRules_REQ m;
    // The rows edit only the create request, and its bytes are carried over here. This relies on
    // the modify request starting with the same layout. The Rule pointer is copied, not the list,
    // so both requests refer to the same records.
    memcpy((tan_CreateRules_REQ*)&m, &q.create, sizeof(q.create));
    return build_tan_ModifyRules_xml(b, n, nullptr, &m);
}
int del(Records& q, char* b, int n) { return build_tan_DeleteRules_xml(b, n, nullptr, &q.del); }
int delmod(Records& q, char* b, int n) { return build_tan_DeleteAnalyticsModules_xml(b, n, nullptr, &q.delmod); }
int opts(Records& q, char* b, int n) { return build_tan_GetRuleOptions_xml(b, n, nullptr, &q.opts); }
int cmod(Records& q, char* b, int n) { return build_tan_CreateAnalyticsModules_xml(b, n, nullptr, &q.modules); }
int mmod(Records& q, char* b, int n)
{
    tan_ModifyAnalyticsModules_REQ m;
    // The same byte copy as in modify, with the same need for matching layouts. The module list
    // stays owned by the Records object.
    memcpy((tan_CreateAnalyticsModules_REQ*)&m, &q.modules, sizeof(q.modules));
    return build_tan_ModifyAnalyticsModules_xml(b, n, nullptr, &m);
}

// Builds the expected run of name elements, numbered as the Records constructor numbers them. For
// RuleName and 2 it gives <tan:RuleName>n0</tan:RuleName><tan:RuleName>n1</tan:RuleName>; for 0 it
// gives an empty string.
std::string names(const char* elem, int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += std::string("<tan:") + elem + ">n" + std::to_string(i) + "</tan:" + elem + ">";
    return s;
}

// The table shared by the three row tests. A row holds its label, an optional edit of
// fresh-looking records, the writer to run and the exact result wanted. A null edit leaves the
// records as constructed, and a refused input is expected as rc=-12 in place of a body.
const std::vector<Row>& rows()
{
    // The rows take c_str() pointers from these strings. They are static so that the pointers stay
    // valid as long as the static table does.
    static const std::string del2 = "<tan:DeleteRules><tan:ConfigurationToken>VA1</tan:ConfigurationToken>" +
                                    names("RuleName", 2) + "</tan:DeleteRules>";
    static const std::string del10 = "<tan:DeleteRules><tan:ConfigurationToken>VA1</tan:ConfigurationToken>" +
                                     names("RuleName", 10) + "</tan:DeleteRules>";
    // The 11 is the count asked for; the text holds ten names, n0 to n9, because the writer stops
    // at the array's end.
    static const std::string delmod11 =
        "<tan:DeleteAnalyticsModules><tan:ConfigurationToken>VA2</tan:ConfigurationToken>" +
        names("AnalyticsModuleName", 10) + "</tan:DeleteAnalyticsModules>";
    static const std::vector<Row> r = {
        {"create_bit0_clear_empty_parameters", nullptr, create,
         "<tan:CreateRules><tan:ConfigurationToken>VA1</tan:ConfigurationToken>"
         "<tan:Rule Name=\"r1\" Type=\"tt:MotionRegionDetector\"><tt:Parameters></tt:Parameters></tan:Rule>"
         "</tan:CreateRules>"},
        {"create_bit0_set_one_blank_before_extra_text",
         [](Records& q) { q.rule.AnyAttributeFlag = 1; strcpy(q.rule.AnyAttribute, "xmlns:ex=\"http://example.org/a\""); },
         create,
         "<tan:CreateRules><tan:ConfigurationToken>VA1</tan:ConfigurationToken>"
         "<tan:Rule Name=\"r1\" Type=\"tt:MotionRegionDetector\" xmlns:ex=\"http://example.org/a\">"
         "<tt:Parameters></tt:Parameters></tan:Rule></tan:CreateRules>"},
        {"create_empty_list_only_the_token", [](Records& q) { q.create.Rule = nullptr; }, create,
         "<tan:CreateRules><tan:ConfigurationToken>VA1</tan:ConfigurationToken></tan:CreateRules>"},
        {"modify_two_rules_with_parameters_in_list_order",
         [](Records& q) {
             // Both kinds of parameter are attached to the first rule only, so the second must
             // come out with an empty Parameters element. The expected text has line breaks around
             // tt:Point that region_xml lacks: the item's XML is written out afresh, not copied
             // through.
             q.rule.Parameters.SimpleItem = &q.sens;
             q.rule.Parameters.ElementItem = &q.region;
             q.rule.next = &q.rule2;
         },
         modify,
         "<tan:ModifyRules><tan:ConfigurationToken>VA1</tan:ConfigurationToken>"
         "<tan:Rule Name=\"r1\" Type=\"tt:MotionRegionDetector\"><tt:Parameters>"
         "<tt:SimpleItem Name=\"Sensitivity\" Value=\"0.080000\" />"
         "<tt:ElementItem Name=\"MotionRegion\"><tt:Polygon>\r\n<tt:Point x=\"0\" y=\"1\"/>\r\n</tt:Polygon></tt:ElementItem>"
         "</tt:Parameters></tan:Rule>"
         "<tan:Rule Name=\"r2\" Type=\"tt:CellMotionDetector\"><tt:Parameters></tt:Parameters></tan:Rule>"
         "</tan:ModifyRules>"},
        {"names_holding_amp_lt_quote",
         [](Records& q) { strcpy(q.rule.Name, "a&b<c\"d"); strcpy(q.create.ConfigurationToken, "t<&>"); },
         create,
         "<tan:CreateRules><tan:ConfigurationToken>t&lt;&amp;&gt;</tan:ConfigurationToken>"
         "<tan:Rule Name=\"a&amp;b&lt;c&quot;d\" Type=\"tt:MotionRegionDetector\"><tt:Parameters></tt:Parameters></tan:Rule>"
         "</tan:CreateRules>"},
        {"malformed_extra_attribute_text_refused",
         [](Records& q) { q.rule.AnyAttributeFlag = 1; strcpy(q.rule.AnyAttribute, "x=\"1\"><evil/"); }, create,
         "rc=-12"},
        {"extra_attribute_without_quotes_refused",
         [](Records& q) { q.rule.AnyAttributeFlag = 1; strcpy(q.rule.AnyAttribute, "onload=1"); }, create, "rc=-12"},
        {"element_item_that_does_not_parse_refused",
         [](Records& q) { q.rule.Parameters.ElementItem = &q.region; strcpy(q.region_xml, "<tt:Polygon><a>"); },
         create, "rc=-12"},
        {"delete_rules_count_2", [](Records& q) { q.del.RuleName_count = 2; }, del, del2.c_str()},
        {"delete_rules_count_11_writes_10", [](Records& q) { q.del.RuleName_count = 11; }, del, del10.c_str()},
        {"delete_rules_count_minus_1_writes_none", [](Records& q) { q.del.RuleName_count = -1; }, del,
         "<tan:DeleteRules><tan:ConfigurationToken>VA1</tan:ConfigurationToken></tan:DeleteRules>"},
        {"delete_modules_count_11_writes_10", [](Records& q) { q.delmod.AnalyticsModuleName_count = 11; }, delmod,
         delmod11.c_str()},
        {"delete_modules_count_minus_5_writes_none", [](Records& q) { q.delmod.AnalyticsModuleName_count = -5; },
         delmod,
         "<tan:DeleteAnalyticsModules><tan:ConfigurationToken>VA2</tan:ConfigurationToken></tan:DeleteAnalyticsModules>"},
        {"rule_options_without_rule_type", nullptr, opts,
         "<tan:GetRuleOptions><tan:ConfigurationToken>VA1</tan:ConfigurationToken></tan:GetRuleOptions>"},
        {"rule_options_with_rule_type", [](Records& q) { q.opts.RuleTypeFlag = 1; }, opts,
         "<tan:GetRuleOptions><tan:RuleType>tt:LineDetector</tan:RuleType>"
         "<tan:ConfigurationToken>VA1</tan:ConfigurationToken></tan:GetRuleOptions>"},
        {"create_modules", nullptr, cmod,
         "<tan:CreateAnalyticsModules><tan:ConfigurationToken>VA3</tan:ConfigurationToken>"
         "<tan:AnalyticsModule Name=\"r2\" Type=\"tt:CellMotionDetector\"><tt:Parameters></tt:Parameters>"
         "</tan:AnalyticsModule></tan:CreateAnalyticsModules>"},
        {"modify_modules", nullptr, mmod,
         "<tan:ModifyAnalyticsModules><tan:ConfigurationToken>VA3</tan:ConfigurationToken>"
         "<tan:AnalyticsModule Name=\"r2\" Type=\"tt:CellMotionDetector\"><tt:Parameters></tt:Parameters>"
         "</tan:AnalyticsModule></tan:ModifyAnalyticsModules>"},
        {"control_character_in_a_name_refused", [](Records& q) { strcpy(q.rule.Name, "a\x01"); }, create,
         "rc=-12"},
    };
    return r;
}

TEST(TanBodies, ExactTextForEachWriter)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Refused rows are compared in the same way as written ones, since row_body yields the rc
        // text for them. A mismatch does not stop the loop, and the trace names the row at fault.
        EXPECT_EQ(row.want, row_body(row));
    }
}

TEST(TanBodies, WrittenBodiesAreWellFormed)
{
    std::string all = written_row_bodies(rows());
    // Without this check an empty result would pass, because the wrapper element alone is well
    // formed.
    ASSERT_FALSE(all.empty());
    // The bodies use the tan and tt prefixes without declaring them, and there are several of
    // them. The outer element supplies both namespaces and the single root a document needs.
    std::string doc = "<r xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\" "
                      "xmlns:tt=\"http://www.onvif.org/ver10/schema\">" + all + "</r>";
    EXPECT_EQ("", xmllint(doc));
}

TEST(TanBodies, NoCutTextWhenRoomRunsOut)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // The row's writer is handed to the shared check, so every row, including the refused
        // ones, goes through it.
        with_row_writer(row, expect_never_cut);
    }
}

// A modify with more rules than the request buffer holds is refused as a whole, nothing is
// left to send, and the caller reads "Request too large".
TEST(TanBodies, TooLargeModifyIsRefusedUnsent)
{
    // 400 rules with names of 67 to 69 characters before any cut by the field size, such as
    // rule-0- followed by 60 x's. The names alone come to over 26000 characters if none is cut.
    std::vector<ONVIF_Config> many(400);
    for (size_t i = 0; i < many.size(); i++) {
        snprintf(many[i].Name, sizeof(many[i].Name), "rule-%zu-%s", i, std::string(60, 'x').c_str());
        strcpy(many[i].Type, "tt:MotionRegionDetector");
        // Links point into the vector, which keeps its size from here on. The last entry ends the
        // list with null.
        many[i].next = i + 1 < many.size() ? &many[i + 1] : nullptr;
    }
    tan_ModifyRules_REQ req{};
    strcpy(req.ConfigurationToken, "VA1");
    req.Rule = many.data();
    ONVIF_DEVICE dev;
    // The request builder is called directly with a zeroed record, so no server takes part and
    // err.code starts at zero.
    memset(&dev, 0, sizeof(dev));
    dev.sync_time = 1;
    // The filler is not a null byte, so text in the buffer ends only where the builder ends it.
    // The same buffer and device serve both calls below.
    std::vector<char> buf(ONVIF_REQ_BUF_LEN, '#');
    // The operation code tells the builder which request structure it is given, so it must agree
    // with the type of req.
    int rc = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tan_ModifyRules, &dev, &req);
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, rc);
    // The refusal is reported twice, as the return value and in the device record, and the two
    // must agree.
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, dev.err.code);
    EXPECT_STREQ("Request too large", onvif_pkt_err_text(dev.err.code));

    // Ten of them fit and go out inside the envelope.
    many[9].next = nullptr;
    // The device still carries the error from the refused call, so this also shows that an earlier
    // refusal does not block a later request.
    rc = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tan_ModifyRules, &dev, &req);
    // This must stop the test on failure: rc becomes a length on the next line, and a negative
    // value would turn into a huge size.
    ASSERT_GT(rc, 0);
    std::string doc(buf.data(), (size_t)rc);
    EXPECT_NE(std::string::npos, doc.find("<s:Body><tan:ModifyRules><tan:ConfigurationToken>VA1"));
    // The opening tags alone would also be found in a body cut short; the closing tags show that
    // the list was written to its end.
    EXPECT_NE(std::string::npos, doc.find("</tan:ModifyRules></s:Body>"));
}

} // namespace
