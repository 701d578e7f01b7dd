// The analytics answers: real devices' rule, module and description lists, capabilities,
// limits and schema locations, the forms of a supported-metadata Type, options with their
// content, lists freed when one item is bad, and cut answers read without harm.
#include "onvif_parse_tan.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "onvif_device.h"
#include "onvif_op_table.h"
#include "onvif_parse_common.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "onvif_test_util.h"

namespace {

// Declares the tt and tan prefixes on the envelope, so a test body can use both as they stand. A
// body that needs another prefix has to declare it on its own element, as TypeForms does with ex.
std::string tan_env(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\"",
                         body);
}

// Every answer kind, freed whole at the end.
struct Parsed
{
    // Stays -1 when the text yields no response element or op matches no branch of the
    // constructor. That keeps "no reader ran" apart from a reader's own results, 1 for an answer
    // read and 0 for one refused.
    int rc = -1;
    // The braces zero each record, so every list head starts out null. The destructor passes all
    // the lists to their free functions whichever reader ran, and the bad-item and cut tests count
    // lists that no reader has filled.
    tan_GetServiceCapabilities_RES caps{};
    tan_GetSupportedRules_RES rules_desc{};
    tan_GetRules_RES rules{};
    tan_GetAnalyticsModules_RES modules{};
    tan_GetSupportedAnalyticsModules_RES modules_desc{};
    tan_GetRuleOptions_RES rule_opts{};
    tan_GetAnalyticsModuleOptions_RES module_opts{};
    tan_GetSupportedMetadata_RES meta{};

    // Finds the response element for op and runs the one reader of that name, so at most one of
    // the records is filled. Nothing is asserted here: a test has to check rc before it trusts a
    // record.
    Parsed(const std::string& text, const char* op)
    {
        // This object ends with the constructor, while the tests go on reading the records
        // afterwards. Whatever a reader stores must therefore not depend on the parsed document.
        Answer a(text, op);
        // A fault or a text cut too early has no response element, so rc keeps its -1 and all the
        // lists stay null.
        if (!a.resp)
            return;
        // A std::string makes the comparisons below compare text; two const char pointers would
        // compare addresses.
        std::string o = op;
        if (o == "GetServiceCapabilities") rc = onvif_parse_tan_GetServiceCapabilities(a.resp, &caps);
        else if (o == "GetSupportedRules") rc = onvif_parse_tan_GetSupportedRules(a.resp, &rules_desc);
        else if (o == "GetRules") rc = onvif_parse_tan_GetRules(a.resp, &rules);
        else if (o == "GetAnalyticsModules") rc = onvif_parse_tan_GetAnalyticsModules(a.resp, &modules);
        else if (o == "GetSupportedAnalyticsModules") rc = onvif_parse_tan_GetSupportedAnalyticsModules(a.resp, &modules_desc);
        else if (o == "GetRuleOptions") rc = onvif_parse_tan_GetRuleOptions(a.resp, &rule_opts);
        else if (o == "GetAnalyticsModuleOptions") rc = onvif_parse_tan_GetAnalyticsModuleOptions(a.resp, &module_opts);
        else if (o == "GetSupportedMetadata") rc = onvif_parse_tan_GetSupportedMetadata(a.resp, &meta);
    }
    // Each free function gets the address of the list head, not the list. The capabilities record
    // is not here because it holds no list.
    ~Parsed()
    {
        onvif_free_ConfigDescriptions(&rules_desc.RuleDescription);
        onvif_free_Configs(&rules.Rule);
        onvif_free_Configs(&modules.AnalyticsModule);
        onvif_free_ConfigDescriptions(&modules_desc.AnalyticsModuleDescription);
        onvif_free_ConfigOptions(&rule_opts.RuleOptions);
        onvif_free_AnalyticsModuleOptions(&module_opts.Options);
        onvif_free_MetadataInfos(&meta.AnalyticsModule);
    }
};

// ---- real answers ----

struct FixtureRow
{
    const char* file;
    const char* op;
    int items;                          // list length
    const char* first;                  // name of the first and last item
    const char* last;
    // Expected number of schema locations. It is 0 for GetRules and GetAnalyticsModules, whose
    // branches in the test leave the counter at its starting value.
    int schema_locations;
};

// Two tests run over this table: one reads each answer whole, the other reads it cut at many
// lengths, so a new row extends both. The op has to be one of the four list calls used here,
// because both tests look only at those four lists.
const FixtureRow kFixtures[] = {
    {"onvif-nvt/family-b/analytics/GetRules.Response.xml", "GetRules", 2, "MyMotionDetectorRule", "MyTamperDetectorRule", 0},
    {"onvif-nvt/family-c/analytics/GetRules.Response.xml", "GetRules", 4, "MyMotionDetectorRule", "MyTamperDetectorRule", 0},
    {"onvif-nvt/family-e/analytics/GetRules.Response.xml", "GetRules", 4, "MyMotionDetectorRule", "MyTamperDetectorRule", 0},
    {"onvif-nvt/family-b/analytics/GetAnalyticsModules.Response.xml", "GetAnalyticsModules", 2, "MyCellMotionModule", "MyTamperDetecModule", 0},
    {"onvif-nvt/family-c/analytics/GetAnalyticsModules.Response.xml", "GetAnalyticsModules", 4, "MyCellMotionModule", "MyTamperDetecModule", 0},
    {"onvif-nvt/family-e/analytics/GetAnalyticsModules.Response.xml", "GetAnalyticsModules", 4, "MyCellMotionModule", "MyTamperDetecModule", 0},
    {"ex_onvif/get_analytics_modules.xml", "GetAnalyticsModules", 4, "MyCellMotionModule", "MyTamperDetecModule", 0},
    {"onvif-nvt/family-b/analytics/GetSupportedRules.Response.xml", "GetSupportedRules", 2, "tt:CellMotionDetector", "hikxsd:TamperDetector", 1},
    {"onvif-nvt/family-c/analytics/GetSupportedRules.Response.xml", "GetSupportedRules", 4, "tt:CellMotionDetector", "hikxsd:TamperDetector", 1},
    {"onvif-nvt/family-e/analytics/GetSupportedRules.Response.xml", "GetSupportedRules", 4, "tt:CellMotionDetector", "extxsd:TamperDetector", 1},
    {"onvif-nvt/family-b/analytics/GetSupportedAnalyticsModules.Response.xml", "GetSupportedAnalyticsModules", 2, "tt:CellMotionEngine", "hikxsd:TamperEngine", 1},
    {"onvif-nvt/family-c/analytics/GetSupportedAnalyticsModules.Response.xml", "GetSupportedAnalyticsModules", 4, "tt:CellMotionEngine", "hikxsd:TamperEngine", 1},
    {"onvif-nvt/family-e/analytics/GetSupportedAnalyticsModules.Response.xml", "GetSupportedAnalyticsModules", 4, "tt:CellMotionEngine", "extxsd:TamperEngine", 1},
};

// Carries only the row as its parameter; everything a case builds is local to the test body, so
// rows cannot affect each other.
class TanFixtures : public ::testing::TestWithParam<FixtureRow> {};

// GoogleTest wants unique names made of letters, digits and underscores, which rules out the file
// path. The op alone repeats between rows, so the index goes in front: row 0 becomes 0_GetRules
// and row 3 becomes 3_GetAnalyticsModules.
std::string row_name(const ::testing::TestParamInfo<FixtureRow>& info)
{
    std::string n = std::to_string(info.index) + "_" + info.param.op;
    return n;
}

// Copies the names of whichever list the op fills into one vector, so that length, first name and
// last name are checked by the same lines for two different item types.
TEST_P(TanFixtures, ReadsWhatTheDeviceSent)
{
    const FixtureRow& r = GetParam();
    std::string text = read_fixture(r.file);
    // Stops here when the fixture gives no text, so the failure shows the file's path instead of a
    // puzzling reader result.
    ASSERT_FALSE(text.empty()) << r.file;
    Parsed p(text, r.op);
    ASSERT_EQ(1, p.rc);
    std::string o = r.op;
    std::vector<std::string> names;
    uint32_t locs = 0;
    // Starts as an empty string, not null, since two of the branches never set it.
    const char* loc0 = "";
    if (o == "GetRules")
        for (ONVIF_Config* c = p.rules.Rule; c; c = c->next) names.push_back(c->Name);
    else if (o == "GetAnalyticsModules")
        for (ONVIF_Config* c = p.modules.AnalyticsModule; c; c = c->next) names.push_back(c->Name);
    else if (o == "GetSupportedRules") {
        for (ONVIF_ConfigDescription* c = p.rules_desc.RuleDescription; c; c = c->next) names.push_back(c->Name);
        locs = p.rules_desc.RuleContentSchemaLocation_count;
        // Only the address is taken here. It is valid for as long as p, and the text is not
        // compared until the count has been checked.
        loc0 = p.rules_desc.RuleContentSchemaLocation[0];
    } else {
        // Reached for any op not named above, so a row with a new kind of call needs its own
        // branch or it would be checked against this list.
        for (ONVIF_ConfigDescription* c = p.modules_desc.AnalyticsModuleDescription; c; c = c->next)
            names.push_back(c->Name);
        locs = p.modules_desc.AnalyticsModuleContentSchemaLocation_count;
        loc0 = p.modules_desc.AnalyticsModuleContentSchemaLocation[0];
    }
    // Has to be fatal: front() and back() on an empty vector are undefined. Every row expects at
    // least two items, so passing this line also proves that the vector is not empty.
    ASSERT_EQ((size_t)r.items, names.size());
    EXPECT_EQ(r.first, names.front());
    EXPECT_EQ(r.last, names.back());
    EXPECT_EQ((uint32_t)r.schema_locations, locs);
    if (r.schema_locations) {
        EXPECT_STREQ("http://www.w3.org/2001/XMLSchema", loc0);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, TanFixtures, ::testing::ValuesIn(kFixtures), row_name);

// Goes below the names into the nested parts: simple and element parameters of a rule, then the
// message description of a supported rule. The values are tied to these two fixtures and change if
// the files do.
TEST(TanReal, RuleParametersAndDescriptionsInDetail)
{
    Parsed rules(read_fixture("onvif-nvt/family-c/analytics/GetRules.Response.xml"), "GetRules");
    ASSERT_EQ(1, rules.rc);
    ONVIF_Config* motion = rules.rules.Rule;
    EXPECT_STREQ("tt:CellMotionDetector", motion->Type);
    // The count of four is what makes index 3 below valid; the index starts at zero, so it means
    // the last item.
    ASSERT_EQ(4, count(motion->Parameters.SimpleItem));
    EXPECT_STREQ("ActiveCells", nth(motion->Parameters.SimpleItem, 3)->Name);
    EXPECT_STREQ("2P8AwA==", nth(motion->Parameters.SimpleItem, 3)->Value);
    ONVIF_Config* line = nth(rules.rules.Rule, 1);
    ASSERT_NE(nullptr, line->Parameters.ElementItem);
    EXPECT_STREQ("Segments", line->Parameters.ElementItem->Name);
    // The content of an element item is kept as XML text. It has to be known non-null before
    // strstr, which is undefined for a null pointer.
    ASSERT_NE(nullptr, line->Parameters.ElementItem->Any);
    EXPECT_NE(nullptr, strstr(line->Parameters.ElementItem->Any, "Polyline"));

    Parsed d(read_fixture("onvif-nvt/family-e/analytics/GetSupportedRules.Response.xml"), "GetSupportedRules");
    ASSERT_EQ(1, d.rc);
    // This answer carries no Limit, and the flag is what says so; a bare Limit of 0 could not be
    // told from one that was sent.
    EXPECT_EQ(0u, d.rules_desc.LimitFlag);
    ONVIF_ConfigDescription* field = nth(d.rules_desc.RuleDescription, 2);
    ASSERT_NE(nullptr, field);
    EXPECT_STREQ("tt:FieldDetector", field->Name);
    ASSERT_EQ(1, count(field->Parameters.ElementItemDescription));
    EXPECT_STREQ("Field", field->Parameters.ElementItemDescription->Name);
    EXPECT_STREQ("tt:Polygon", field->Parameters.ElementItemDescription->Type);
    ASSERT_EQ(1, count(field->Messages));
    ONVIF_MessageDescription* m = field->Messages;
    // The flag says that the attribute was present and the field beside it says what it held.
    // Checking both tells an explicit false from an absent attribute.
    EXPECT_EQ(1u, m->IsPropertyFlag);
    EXPECT_EQ(1, m->IsProperty);
    EXPECT_EQ(1u, m->SourceFlag);
    EXPECT_EQ(1u, m->KeyFlag);
    EXPECT_EQ(1u, m->DataFlag);
    EXPECT_EQ(3, count(m->Source.SimpleItemDescription));
    EXPECT_STREQ("ObjectId", m->Key.SimpleItemDescription->Name);
    EXPECT_STREQ("IsInside", m->Data.SimpleItemDescription->Name);
    EXPECT_STREQ("xs:boolean", m->Data.SimpleItemDescription->Type);
    EXPECT_STREQ("tns1:RuleEngine/FieldDetector/ObjectsInside", m->ParentTopic);
}

// Supported comes on together with a capabilities answer that was read, and stays off when there
// was none. The four real answers agree on every bit checked here, including RuleOptionsSupported,
// which is 0 in each of them.
TEST(TanReal, ServiceCapabilitiesSetTheSupportedBit)
{
    for (const char* f : {"onvif-nvt/family-b/analytics/GetServiceCapabilities.Response.xml",
                          "onvif-nvt/family-c/analytics/GetServiceCapabilities.Response.xml",
                          "onvif-nvt/family-e/analytics/GetServiceCapabilities.Response.xml",
                          "ex_onvif/get_analytics_service_capabilities.xml"}) {
        SCOPED_TRACE(f);
        Parsed p(read_fixture(f), "GetServiceCapabilities");
        ASSERT_EQ(1, p.rc);
        EXPECT_EQ(1u, p.caps.Capabilities.Supported);
        EXPECT_EQ(1u, p.caps.Capabilities.RuleSupport);
        EXPECT_EQ(1u, p.caps.Capabilities.AnalyticsModuleSupport);
        EXPECT_EQ(1u, p.caps.Capabilities.CellBasedSceneDescriptionSupported);
        EXPECT_EQ(0u, p.caps.Capabilities.RuleOptionsSupported);
    }
    // The response element is there but empty, so the reader does run and refuses with 0. The -1
    // of a reader that never ran would fail the next line.
    Parsed none(tan_env("<tan:GetServiceCapabilitiesResponse/>"), "GetServiceCapabilities");
    EXPECT_EQ(0, none.rc);
    EXPECT_EQ(0u, none.caps.Capabilities.Supported);
}

// Uses Answer directly instead of Parsed, because the point is what happens before any reader: the
// lookup for the op must find no response, and the same document must still give up its fault.
TEST(TanReal, ModuleOptionsFaultIsAFaultNotAnAnswer)
{
    for (const char* f : {"onvif-nvt/family-b/analytics/GetAnalyticsModuleOptions.Error.xml",
                          "onvif-nvt/family-c/analytics/GetAnalyticsModuleOptions.Error.xml",
                          "onvif-nvt/family-e/analytics/GetAnalyticsModuleOptions.Error.xml"}) {
        SCOPED_TRACE(f);
        std::string text = read_fixture(f);
        ASSERT_FALSE(text.empty());
        Answer a(text, "GetAnalyticsModuleOptions");
        EXPECT_EQ(nullptr, a.resp);
        ONVIF_Fault fault{};
        // With no response element to start from, the fault is reached from the root through Body.
        // The result 1 is needed before Subcode means anything.
        ASSERT_EQ(1, onvif_parse_Fault(xml_node_soap_get(a.root, "Body"), &fault));
        EXPECT_NE(nullptr, strstr(fault.Subcode, "ActionNotSupported")) << fault.Subcode;
    }
}

// ---- made-up answers for what the devices above do not send ----

TEST(TanSupportedRules, LimitAndSchemaLocationsWrappedOrNot)
{
    std::string locs;
    for (int i = 0; i < 12; i++)
        locs += "<tt:RuleContentSchemaLocation>http://s/" + std::to_string(i) + "</tt:RuleContentSchemaLocation>";
    struct Case
    {
        const char* name;
        std::string body;
        uint32_t limit_flag;
        int limit;
        uint32_t locs;
        const char* last_loc;
        int descriptions;
    };
    // The rows vary where Limit and the items sit, on the inner wrapper or on the response itself.
    // In the last row the middle of three locations has no text, so reading stops after "a": the
    // count is 1 and "c" is never taken, yet the answer as a whole succeeds.
    const Case cases[] = {
        {"wrapped_limit_on_the_wrapper",
         "<tan:GetSupportedRulesResponse><tan:SupportedRules Limit=\"7\">" + locs +
             "<tt:RuleDescription Name=\"tt:LineDetector\"/></tan:SupportedRules></tan:GetSupportedRulesResponse>",
         1, 7, 10, "http://s/9", 1},
        {"unwrapped_limit_on_the_answer",
         "<tan:GetSupportedRulesResponse Limit=\"3\"><tt:RuleContentSchemaLocation>a</tt:RuleContentSchemaLocation>"
         "<tt:RuleDescription Name=\"x\"/><tt:RuleDescription Name=\"y\"/></tan:GetSupportedRulesResponse>",
         1, 3, 1, "a", 2},
        {"locations_stop_at_one_without_text",
         "<tan:GetSupportedRulesResponse><tan:SupportedRules><tt:RuleContentSchemaLocation>a</tt:RuleContentSchemaLocation>"
         "<tt:RuleContentSchemaLocation/><tt:RuleContentSchemaLocation>c</tt:RuleContentSchemaLocation>"
         "</tan:SupportedRules></tan:GetSupportedRulesResponse>",
         0, 0, 1, "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(tan_env(c.body), "GetSupportedRules");
        ASSERT_EQ(1, p.rc);
        EXPECT_EQ(c.limit_flag, p.rules_desc.LimitFlag);
        EXPECT_EQ(c.limit, p.rules_desc.Limit);
        EXPECT_EQ(c.locs, p.rules_desc.RuleContentSchemaLocation_count);
        // The last location is at count minus one. For a row expecting none, that unsigned
        // subtraction would give 4294967295 as the index.
        if (c.locs) {
            EXPECT_STREQ(c.last_loc, p.rules_desc.RuleContentSchemaLocation[c.locs - 1]);
        }
        EXPECT_EQ(c.descriptions, count(p.rules_desc.RuleDescription));
    }
    Parsed none(tan_env("<tan:GetSupportedRulesResponse/>"), "GetSupportedRules");
    EXPECT_EQ(0, none.rc);
}

TEST(TanSupportedModules, FixedMaxInstancesAndAMissingWrapperFails)
{
    std::string locs;
    // Each of the eleven texts is one letter repeated 200 times, from a to k, so a stored text
    // shows both which element it came from and how much of it was kept.
    for (int i = 0; i < 11; i++)
        locs += "<tt:AnalyticsModuleContentSchemaLocation>" + std::string(200, 'a' + i) +
                "</tt:AnalyticsModuleContentSchemaLocation>";
    Parsed p(tan_env("<tan:GetSupportedAnalyticsModulesResponse><tan:SupportedAnalyticsModules>" + locs +
                     "<tt:AnalyticsModuleDescription Name=\"tt:A\" fixed=\"true\" maxInstances=\"4\"/>"
                     "<tt:AnalyticsModuleDescription Name=\"tt:B\"/>"
                     "</tan:SupportedAnalyticsModules></tan:GetSupportedAnalyticsModulesResponse>"),
             "GetSupportedAnalyticsModules");
    ASSERT_EQ(1, p.rc);
    EXPECT_EQ(10u, p.modules_desc.AnalyticsModuleContentSchemaLocation_count);
    // Index 9 is the tenth text, and 'a' + 9 is 'j'. Of its 200 letters 127 are kept, so a long
    // location is shortened and does not fail the answer. Names behave differently: TanBadItem
    // shows that a description name too long for its field is refused.
    EXPECT_EQ(std::string(127, 'j'), p.modules_desc.AnalyticsModuleContentSchemaLocation[9]);
    ONVIF_ConfigDescription* a = p.modules_desc.AnalyticsModuleDescription;
    ASSERT_EQ(2, count(a));
    EXPECT_EQ(1u, a->fixedFlag);
    EXPECT_EQ(1, a->fixed);
    EXPECT_EQ(1u, a->maxInstancesFlag);
    EXPECT_EQ(4, a->maxInstances);
    // The second description sends neither attribute, so both flags must be 0; nothing may carry
    // over from the first item.
    EXPECT_EQ(0u, a->next->fixedFlag);
    EXPECT_EQ(0u, a->next->maxInstancesFlag);

    // Without the wrapper element there is nothing to read, so the reader returns 0 and the list
    // stays null.
    Parsed none(tan_env("<tan:GetSupportedAnalyticsModulesResponse/>"), "GetSupportedAnalyticsModules");
    EXPECT_EQ(0, none.rc);
    EXPECT_EQ(nullptr, none.modules_desc.AnalyticsModuleDescription);
}

// Three forms of Type give three results. The tt prefix, declared on the envelope, is dropped. A
// prefix declared on the element itself is kept, and its declaration is stored next to it so the
// name can still be resolved. A name without a prefix is left as it is.
TEST(TanMetadata, TypeForms)
{
    Parsed p(tan_env("<tan:GetSupportedMetadataResponse>"
                     "<tan:AnalyticsModule Type=\"tt:CellMotionEngine\"><tt:SampleFrame/></tan:AnalyticsModule>"
                     "<tan:AnalyticsModule xmlns:ex=\"http://example.org/x\" Type=\"ex:Counter\"/>"
                     "<tan:AnalyticsModule Type=\"Plain\"/>"
                     "</tan:GetSupportedMetadataResponse>"),
             "GetSupportedMetadata");
    ASSERT_EQ(1, p.rc);
    ASSERT_EQ(3, count(p.meta.AnalyticsModule));
    ONVIF_MetadataInfo* prefixed = p.meta.AnalyticsModule;
    EXPECT_STREQ("CellMotionEngine", prefixed->Type);
    EXPECT_EQ(0u, prefixed->NamespaceFlag);
    // Child content is kept as XML text, and an element without children leaves the pointer null,
    // as the second item shows.
    ASSERT_NE(nullptr, prefixed->any);
    EXPECT_NE(nullptr, strstr(prefixed->any, "SampleFrame"));
    // Following next without further checks is fine here because the count of three was asserted
    // above.
    ONVIF_MetadataInfo* declared = prefixed->next;
    EXPECT_STREQ("ex:Counter", declared->Type);
    EXPECT_EQ(1u, declared->NamespaceFlag);
    EXPECT_STREQ("xmlns:ex=\"http://example.org/x\"", declared->Namespace);
    EXPECT_EQ(nullptr, declared->any);
    EXPECT_STREQ("Plain", declared->next->Type);
}

// RuleType and AnalyticsModule are optional, each with its own flag. The first option sends only
// RuleType and the second only AnalyticsModule, so a flag set for the wrong item or the wrong
// attribute shows up.
TEST(TanOptions, RuleAndModuleOptions)
{
    Parsed p(tan_env("<tan:GetRuleOptionsResponse>"
                     "<tan:RuleOptions RuleType=\"tt:LineDetector\" Name=\"Direction\" Type=\"tt:Direction\">"
                     "<tt:Direction>Any</tt:Direction><tt:Direction>Left</tt:Direction></tan:RuleOptions>"
                     "<tan:RuleOptions Name=\"Segments\" Type=\"tt:Polyline\" AnalyticsModule=\"m1\"/>"
                     "</tan:GetRuleOptionsResponse>"),
             "GetRuleOptions");
    ASSERT_EQ(1, p.rc);
    ONVIF_ConfigOptions* o = p.rule_opts.RuleOptions;
    ASSERT_EQ(2, count(o));
    EXPECT_EQ(1u, o->RuleTypeFlag);
    EXPECT_STREQ("tt:LineDetector", o->RuleType);
    EXPECT_STREQ("Direction", o->Name);
    EXPECT_STREQ("tt:Direction", o->Type);
    EXPECT_EQ(0u, o->AnalyticsModuleFlag);
    ASSERT_NE(nullptr, o->any);
    std::string any = o->any;
    // Compares positions to show that the values keep the order they were sent in. If Any were
    // missing, find would return npos, the largest size_t, and the check would fail.
    EXPECT_LT(any.find(">Any<"), any.find(">Left<"));
    EXPECT_EQ(0u, o->next->RuleTypeFlag);
    EXPECT_EQ(1u, o->next->AnalyticsModuleFlag);
    EXPECT_STREQ("m1", o->next->AnalyticsModule);
    EXPECT_EQ(nullptr, o->next->any);

    Parsed m(tan_env("<tan:GetAnalyticsModuleOptionsResponse><tan:Options Type=\"tt:CellMotionEngine\"/>"
                     "<tan:Options Type=\"tt:Other\"/></tan:GetAnalyticsModuleOptionsResponse>"),
             "GetAnalyticsModuleOptions");
    ASSERT_EQ(1, m.rc);
    ASSERT_EQ(2, count(m.module_opts.Options));
    EXPECT_STREQ("tt:Other", m.module_opts.Options->next->Type);
}

// One item that cannot be kept whole fails the answer and leaves no list behind.
TEST(TanBadItem, FreesTheWholeList)
{
    // The type x:Y needs the declaration of x, so that attribute has to be kept with the item, and
    // 300 characters of it do not fit. Shortening it would leave a prefix bound to the wrong
    // namespace, which is why the item fails instead.
    std::string long_attr = "xmlns:x=\"" + std::string(300, 'u') + "\"";
    std::string long_name(150, 'n');
    struct Case
    {
        const char* name;
        const char* op;
        std::string body;
    };
    // Three of the rows put a good item before the bad one, so a list already exists when the
    // failure comes and has to be taken back. The module row has just the bad item and covers
    // failing on the first.
    const Case cases[] = {
        {"rule_with_a_kept_attribute_too_long", "GetRules",
         "<tan:GetRulesResponse><tan:Rule Name=\"a\" Type=\"tt:X\"/><tan:Rule Name=\"b\" Type=\"x:Y\" " + long_attr +
             "/></tan:GetRulesResponse>"},
        {"module_with_a_kept_attribute_too_long", "GetAnalyticsModules",
         "<tan:GetAnalyticsModulesResponse><tan:AnalyticsModule Name=\"a\" Type=\"x:Y\" " + long_attr +
             "/></tan:GetAnalyticsModulesResponse>"},
        {"rule_description_name_too_long", "GetSupportedRules",
         "<tan:GetSupportedRulesResponse><tan:SupportedRules><tt:RuleDescription Name=\"ok\"/>"
         "<tt:RuleDescription Name=\"" + long_name + "\"/></tan:SupportedRules></tan:GetSupportedRulesResponse>"},
        {"module_description_name_too_long", "GetSupportedAnalyticsModules",
         "<tan:GetSupportedAnalyticsModulesResponse><tan:SupportedAnalyticsModules>"
         "<tt:AnalyticsModuleDescription Name=\"ok\"/><tt:AnalyticsModuleDescription Name=\"" + long_name +
             "\"/></tan:SupportedAnalyticsModules></tan:GetSupportedAnalyticsModulesResponse>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p(tan_env(c.body), c.op);
        // Must be 0, not -1: the response was found and the reader itself refused it. All four
        // lists are then checked for every row, the untouched ones being null from the start.
        EXPECT_EQ(0, p.rc);
        EXPECT_EQ(nullptr, p.rules.Rule);
        EXPECT_EQ(nullptr, p.modules.AnalyticsModule);
        EXPECT_EQ(nullptr, p.rules_desc.RuleDescription);
        EXPECT_EQ(nullptr, p.modules_desc.AnalyticsModuleDescription);
    }
}

// Every cut of every real answer is read or refused without touching memory it should not
// (the sanitizer build checks), and whatever list comes back is whole and freed.
TEST(TanTruncated, EveryCutOfTheRealAnswers)
{
    for (const FixtureRow& r : kFixtures) {
        SCOPED_TRACE(r.file);
        std::string text = read_fixture(r.file);
        ASSERT_FALSE(text.empty());
        // Lengths go 0, 7, 14 and so on, so the cuts fall inside tags, names, values and text
        // alike. The first is an empty text, and the whole text is never among them because cut
        // stays below its size.
        for (size_t cut = 0; cut < text.size(); cut += 7) {
            Parsed p(text.substr(0, cut), r.op);
            // Only the list of the row's op can be filled, so the sum is the length of that one
            // list.
            int n = count(p.rules.Rule) + count(p.modules.AnalyticsModule) +
                    count(p.rules_desc.RuleDescription) + count(p.modules_desc.AnalyticsModuleDescription);
            // A cut can lose items but never add any, so the count for the whole answer is the
            // upper limit.
            EXPECT_LE(n, r.items) << cut;
            // A refused answer must leave no items behind. When rc is 1, a shorter list is
            // accepted.
            if (p.rc == 0) {
                EXPECT_EQ(0, n) << cut;
            }
        }
    }
}

TEST(TanDispatch, EveryAnswerHasItsReaderAndEveryRequestItsWriter)
{
    // Walks the op numbers from first to last, so it relies on the analytics calls being
    // consecutive in the op table. A call numbered outside these two ends would not be checked
    // here.
    for (int op = ONVIF_OP_tan_GetServiceCapabilities; op <= ONVIF_OP_tan_GetSupportedMetadata; op++) {
        SCOPED_TRACE(op);
        EXPECT_EQ(1, onvif_pkt_has_writer(op));
        EXPECT_EQ(1, onvif_rly_has_parser(op));
    }
    // The media2 calls the analytics settings run around them.
    for (int op : {ONVIF_OP_tr2_GetProfiles, ONVIF_OP_tr2_GetAnalyticsConfigurations, ONVIF_OP_tr2_AddConfiguration}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(1, onvif_pkt_has_writer(op));
        EXPECT_EQ(1, onvif_rly_has_parser(op));
    }
}

} // namespace
