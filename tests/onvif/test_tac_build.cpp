// The access control and door control request bodies: exact text of each writer with its
// optional parts, token lists that skip empty slots, the bare paged request, escaped values,
// the EntityType attribute kept to one attribute, and no body ever cut.
#include "onvif_build_tac.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "golden_body.h"
#include "locale_fixture.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_req_types.h"
#include "onvif_test_util.h"

namespace {

// Checks request writers against a table of exact texts. A row pairs a closure, which zeroes a
// request record, fills it and calls one build function, with the text it must give or, for a
// refusal, "rc=" and the return code. Small helpers make the closures, so a row states just what
// differs from a minimal record. rows() builds the table once for three users: the parameterised
// test, the well-formedness check over the joined bodies, and the rerun under a comma locale. The
// other tests go through onvif_build_soap_req, for the buffer size and for bodies the envelope
// writer makes itself.
const char* const kNoCaps =
    "<tac:Capabilities DisableAccessPoint=\"false\" Duress=\"false\" AnonymousAccess=\"false\" "
    "AccessTaken=\"false\" ExternalAuthorization=\"false\" IdentifierAccess=\"false\"  />";

// As in kNoCaps, a clear capability is written as "false" and not left out, so a new attribute in
// a writer means a change here. The comparison is exact down to spaces: the access point text has
// two before its closing slash, this one has one.
const char* const kNoDoorCaps =
    "<tdc:Capabilities Access=\"false\" AccessTimingOverride=\"false\" Lock=\"false\" Unlock=\"false\" "
    "Block=\"false\" DoubleLock=\"false\" LockDown=\"false\" LockOpen=\"false\" DoorMonitor=\"false\" "
    "LockMonitor=\"false\" DoubleLockMonitor=\"false\" Alarm=\"false\" Tamper=\"false\" Fault=\"false\" />";

// Makes a row's writer for a token list from pairs of slot index and text. Slots not named stay
// empty in the zeroed record and must not show in the body: {0, "ap0"} and {3, "ap3"} give two
// Token elements, in slot order, with nothing for slots 1 and 2. The pairs are captured by value
// because the closure outlives this call in the static table. R is deduced from the build
// function.
template <class R> Writer tokens(int (*w)(char*, int, ONVIF_DEVICE*, R*), std::vector<std::pair<int, const char*>> slots)
{
    return [w, slots](char* b, int n) {
        R r{};
        // Neither the index nor the length is checked, so a row has to name a slot inside the
        // Token array and a text that fits it.
        for (auto& s : slots)
            strcpy(r.Token[s.first], s.second);
        return w(b, n, nullptr, &r);
    };
}

// Fills the parts an access point has without any flag. It writes no more than the three texts, so
// the record must be zeroed beforehand or old flags would add elements.
void minimal_access_point(ONVIF_AccessPoint& ap)
{
    strcpy(ap.token, "ap1");
    strcpy(ap.Name, "Main entrance");
    strcpy(ap.Entity, "door1");
}

// Makes a writer for any request that holds an AccessPoint. fill runs after the minimal values and
// may replace them, as the ModifyAccessPoint row does with the token; nullptr keeps the minimal
// record. fill is a plain function pointer, so the rows can pass lambdas without captures only. R
// cannot be deduced from a lambda or nullptr, which is why the rows name the request type
// explicitly.
template <class R> Writer access_point(int (*w)(char*, int, ONVIF_DEVICE*, R*), void (*fill)(R&))
{
    return [w, fill](char* b, int n) {
        R r{};
        minimal_access_point(r.AccessPoint);
        if (fill)
            fill(r);
        return w(b, n, nullptr, &r);
    };
}

// The same scheme for areas. The minimal area has no DescriptionFlag, so its body ends after Name.
template <class R> Writer area(int (*w)(char*, int, ONVIF_DEVICE*, R*), void (*fill)(R&))
{
    return [w, fill](char* b, int n) {
        R r{};
        strcpy(r.Area.token, "area1");
        strcpy(r.Area.Name, "Lobby");
        if (fill)
            fill(r);
        return w(b, n, nullptr, &r);
    };
}

// The same scheme for doors. ReleaseTime and OpenTime have no flag and appear in each door body
// below; whole seconds become durations, so 5 and 20 are expected as PT5S and PT20S.
template <class R> Writer door(int (*w)(char*, int, ONVIF_DEVICE*, R*), void (*fill)(R&))
{
    return [w, fill](char* b, int n) {
        R r{};
        strcpy(r.Door.DoorInfo.token, "d1");
        strcpy(r.Door.DoorInfo.Name, "Front");
        strcpy(r.Door.DoorType, "pt:Door");
        r.Door.Timings.ReleaseTime = 5;
        r.Door.Timings.OpenTime = 20;
        if (fill)
            fill(r);
        return w(b, n, nullptr, &r);
    };
}

// AccessDoor has a record type of its own, so this helper needs no template and calls its build
// function directly.
Writer access_door(void (*fill)(tdc_AccessDoor_REQ&))
{
    return [fill](char* b, int n) {
        tdc_AccessDoor_REQ r{};
        strcpy(r.Token, "d1");
        if (fill)
            fill(r);
        return build_tdc_AccessDoor_xml(b, n, nullptr, &r);
    };
}

// The table is made on the first call, whenever that is, and later calls return the same object.
// The capability strings it joins are plain constants, so they are ready by then.
const std::vector<GoldenRow>& rows()
{
    // For paged() the arguments after the function are the limit flag, the limit and the start
    // reference. The flag decides, not the number: flag 1 with 0 sends a Limit of 0, flag 0 with
    // 99 sends none, and a nullptr reference leaves StartReference out. bare() passes no record at
    // all. Paged requests accept that and write an empty element, while token lists, creations and
    // AccessDoor refuse it with -12, as the last rows show.
    static const std::vector<GoldenRow> r = {
        // ---- token lists and paged requests ----
        {"GetAccessPoints slots 0 and 3", tokens(build_tac_GetAccessPoints_xml, {{0, "ap0"}, {3, "ap3"}}),
         "<tac:GetAccessPoints><tac:Token>ap0</tac:Token><tac:Token>ap3</tac:Token></tac:GetAccessPoints>"},
        {"GetAreas slots 0 and 3", tokens(build_tac_GetAreas_xml, {{0, "a0"}, {3, "a3"}}),
         "<tac:GetAreas><tac:Token>a0</tac:Token><tac:Token>a3</tac:Token></tac:GetAreas>"},
        {"GetAccessPointInfo last slot escaped", tokens(build_tac_GetAccessPointInfo_xml, {{9, "a&b<c>"}}),
         "<tac:GetAccessPointInfo><tac:Token>a&amp;b&lt;c&gt;</tac:Token></tac:GetAccessPointInfo>"},
        {"GetAreaInfo no tokens", tokens(build_tac_GetAreaInfo_xml, {}), "<tac:GetAreaInfo></tac:GetAreaInfo>"},
        {"GetDoorInfo two slots", tokens(build_tdc_GetDoorInfo_xml, {{1, "d1"}, {2, "d2"}}),
         "<tdc:GetDoorInfo><tdc:Token>d1</tdc:Token><tdc:Token>d2</tdc:Token></tdc:GetDoorInfo>"},
        {"GetDoors one slot", tokens(build_tdc_GetDoors_xml, {{0, "d1"}}),
         "<tdc:GetDoors><tdc:Token>d1</tdc:Token></tdc:GetDoors>"},
        {"GetAreaList Limit 10", paged(build_tac_GetAreaList_xml, 1, 10, nullptr),
         "<tac:GetAreaList><tac:Limit>10</tac:Limit></tac:GetAreaList>"},
        {"GetAccessPointInfoList Limit and StartReference",
         paged(build_tac_GetAccessPointInfoList_xml, 1, 0, "next&1"),
         "<tac:GetAccessPointInfoList><tac:Limit>0</tac:Limit><tac:StartReference>next&amp;1</tac:StartReference>"
         "</tac:GetAccessPointInfoList>"},
        {"GetAccessPointList StartReference only", paged(build_tac_GetAccessPointList_xml, 0, 99, "r2"),
         "<tac:GetAccessPointList><tac:StartReference>r2</tac:StartReference></tac:GetAccessPointList>"},
        {"GetAreaInfoList no bits", paged(build_tac_GetAreaInfoList_xml, 0, 5, nullptr),
         "<tac:GetAreaInfoList></tac:GetAreaInfoList>"},
        {"GetDoorInfoList negative Limit as is", paged(build_tdc_GetDoorInfoList_xml, 1, -1, nullptr),
         "<tdc:GetDoorInfoList><tdc:Limit>-1</tdc:Limit></tdc:GetDoorInfoList>"},
        {"bare GetDoorList", bare(build_tdc_GetDoorList_xml), "<tdc:GetDoorList></tdc:GetDoorList>"},
        {"bare GetAccessPointInfoList", bare(build_tac_GetAccessPointInfoList_xml),
         "<tac:GetAccessPointInfoList></tac:GetAccessPointInfoList>"},
        {"bare GetDoorInfoList", bare(build_tdc_GetDoorInfoList_xml), "<tdc:GetDoorInfoList></tdc:GetDoorInfoList>"},

        // ---- access points ----
        {"CreateAccessPoint minimal", access_point<tac_CreateAccessPoint_REQ>(build_tac_CreateAccessPoint_xml, nullptr),
         std::string("<tac:CreateAccessPoint><tac:AccessPoint token=\"ap1\"><tac:Name>Main entrance</tac:Name>"
                     "<tac:Entity>door1</tac:Entity>") + kNoCaps + "</tac:AccessPoint></tac:CreateAccessPoint>"},
        {"CreateAccessPoint EntityType with attribute text and everything",
         access_point<tac_CreateAccessPoint_REQ>(build_tac_CreateAccessPoint_xml,
                                                 [](tac_CreateAccessPoint_REQ& r) {
             // ap and, further down, c are references into r, so what is set through them reaches
             // the writer.
             ONVIF_AccessPoint& ap = r.AccessPoint;
             // The optional elements have a flag each. The expected text fixes their order, with
             // EntityType just before Entity, however the fields are set here.
             ap.DescriptionFlag = ap.AreaFromFlag = ap.AreaToFlag = ap.EntityTypeFlag = ap.EntityTypeAttrFlag = 1;
             strcpy(ap.Description, "Staff & visitors");
             strcpy(ap.AreaFrom, "outside");
             strcpy(ap.AreaTo, "lobby");
             strcpy(ap.EntityType, "pt:Door");
             // EntityTypeAttr is a complete attribute, with name, equals sign and quoted value,
             // placed inside the opening tag of EntityType. Here it declares the pt prefix that
             // the element's own text uses.
             strcpy(ap.EntityTypeAttr, "xmlns:pt=\"http://www.onvif.org/ver10/pacs\"");
             ONVIF_AccessPointCapabilities& c = ap.Capabilities;
             c.DisableAccessPoint = c.AnonymousAccess = c.ExternalAuthorization = c.IdentifierAccess = 1;
             c.SupportedRecognitionTypesFlag = c.SupportedFeedbackTypesFlag = 1;
             strcpy(c.SupportedRecognitionTypes, "pt:Card pt:PIN");
             // The inner quotes would end the attribute early if written as they are, so the
             // expected text has them as entities.
             strcpy(c.SupportedFeedbackTypes, "pt:Granted \"x\"");
             // The profile token sits in the request record, beside AccessPoint and not in it, yet
             // it is written inside the AccessPoint element, after Capabilities.
             r.AuthenticationProfileTokenFlag = 1;
             strcpy(r.AuthenticationProfileToken, "auth1");
         }),
         "<tac:CreateAccessPoint><tac:AccessPoint token=\"ap1\"><tac:Name>Main entrance</tac:Name>"
         "<tac:Description>Staff &amp; visitors</tac:Description><tac:AreaFrom>outside</tac:AreaFrom>"
         "<tac:AreaTo>lobby</tac:AreaTo>"
         "<tac:EntityType xmlns:pt=\"http://www.onvif.org/ver10/pacs\">pt:Door</tac:EntityType>"
         "<tac:Entity>door1</tac:Entity>"
         "<tac:Capabilities DisableAccessPoint=\"true\" Duress=\"false\" AnonymousAccess=\"true\" "
         "AccessTaken=\"false\" ExternalAuthorization=\"true\" IdentifierAccess=\"true\" "
         "SupportedRecognitionTypes=\"pt:Card pt:PIN\" SupportedFeedbackTypes=\"pt:Granted &quot;x&quot;\"  />"
         "<tac:AuthenticationProfileToken>auth1</tac:AuthenticationProfileToken>"
         "</tac:AccessPoint></tac:CreateAccessPoint>"},
        {"SetAccessPoint EntityType without attribute text",
         access_point<tac_SetAccessPoint_REQ>(build_tac_SetAccessPoint_xml,
                                              [](tac_SetAccessPoint_REQ& r) {
             r.AccessPoint.EntityTypeFlag = 1;
             strcpy(r.AccessPoint.EntityType, "tdc:Door");
             // EntityTypeAttrFlag stays 0, so this text must not appear: a filled field alone
             // sends nothing.
             strcpy(r.AccessPoint.EntityTypeAttr, "ignored=\"1\"");
             // These two are the flags the previous row left false, so between the two rows each
             // of the six access point capabilities is seen as true.
             r.AccessPoint.Capabilities.Duress = r.AccessPoint.Capabilities.AccessTaken = 1;
         }),
         "<tac:SetAccessPoint><tac:AccessPoint token=\"ap1\"><tac:Name>Main entrance</tac:Name>"
         "<tac:EntityType>tdc:Door</tac:EntityType><tac:Entity>door1</tac:Entity>"
         "<tac:Capabilities DisableAccessPoint=\"false\" Duress=\"true\" AnonymousAccess=\"false\" "
         "AccessTaken=\"true\" ExternalAuthorization=\"false\" IdentifierAccess=\"false\"  />"
         "</tac:AccessPoint></tac:SetAccessPoint>"},
        {"ModifyAccessPoint escaped token", access_point<tac_ModifyAccessPoint_REQ>(build_tac_ModifyAccessPoint_xml,
                                              [](tac_ModifyAccessPoint_REQ& r) { strcpy(r.AccessPoint.token, "a\"p<1"); }),
         std::string("<tac:ModifyAccessPoint><tac:AccessPoint token=\"a&quot;p&lt;1\"><tac:Name>Main entrance</tac:Name>"
                     "<tac:Entity>door1</tac:Entity>") + kNoCaps + "</tac:AccessPoint></tac:ModifyAccessPoint>"},
        {"EntityType attribute text holding markup stays one escaped value",
         access_point<tac_CreateAccessPoint_REQ>(build_tac_CreateAccessPoint_xml,
                                                 [](tac_CreateAccessPoint_REQ& r) {
             r.AccessPoint.EntityTypeFlag = r.AccessPoint.EntityTypeAttrFlag = 1;
             strcpy(r.AccessPoint.EntityType, "pt:Door");
             // The first and last quote are kept as the delimiters and what lies between them is
             // one value. Its own quotes and angle brackets come out as entities, so the text adds
             // neither an element nor a second attribute.
             strcpy(r.AccessPoint.EntityTypeAttr, "a=\"1\"><tac:Injected/><x y=\"2\"");
         }),
         std::string("<tac:CreateAccessPoint><tac:AccessPoint token=\"ap1\"><tac:Name>Main entrance</tac:Name>"
                     "<tac:EntityType a=\"1&quot;&gt;&lt;tac:Injected/&gt;&lt;x y=&quot;2\">pt:Door</tac:EntityType>"
                     "<tac:Entity>door1</tac:Entity>") + kNoCaps + "</tac:AccessPoint></tac:CreateAccessPoint>"},
        {"EntityType attribute text with a bad name refused",
         access_point<tac_CreateAccessPoint_REQ>(build_tac_CreateAccessPoint_xml,
                                                 [](tac_CreateAccessPoint_REQ& r) {
             r.AccessPoint.EntityTypeFlag = r.AccessPoint.EntityTypeAttrFlag = 1;
             // What stands before the equals sign has to be an attribute name, and this begins
             // with an angle bracket. The whole request is refused with -12; the attribute is not
             // just dropped.
             strcpy(r.AccessPoint.EntityTypeAttr, "><x a=\"1\"");
         }),
         "rc=-12"},
        {"EntityType attribute text without a value refused",
         access_point<tac_CreateAccessPoint_REQ>(build_tac_CreateAccessPoint_xml,
                                                 [](tac_CreateAccessPoint_REQ& r) {
             r.AccessPoint.EntityTypeFlag = r.AccessPoint.EntityTypeAttrFlag = 1;
             // A name with no equals sign and no quoted value is not an attribute in XML, so it
             // ends in the same -12 as a bad name.
             strcpy(r.AccessPoint.EntityTypeAttr, "xmlns:pt");
         }),
         "rc=-12"},

        // ---- areas ----
        {"CreateArea with Description", area<tac_CreateArea_REQ>(build_tac_CreateArea_xml, [](tac_CreateArea_REQ& r) {
             r.Area.DescriptionFlag = 1;
             strcpy(r.Area.Description, "Ground <floor>");
         }),
         "<tac:CreateArea><tac:Area token=\"area1\"><tac:Name>Lobby</tac:Name>"
         "<tac:Description>Ground &lt;floor&gt;</tac:Description></tac:Area></tac:CreateArea>"},
        {"SetArea Description bit clear", area<tac_SetArea_REQ>(build_tac_SetArea_xml, [](tac_SetArea_REQ& r) {
             // The text is filled but DescriptionFlag is not set, so the body must match that of a
             // plain area.
             strcpy(r.Area.Description, "not sent");
         }),
         "<tac:SetArea><tac:Area token=\"area1\"><tac:Name>Lobby</tac:Name></tac:Area></tac:SetArea>"},
        {"ModifyArea", area<tac_ModifyArea_REQ>(build_tac_ModifyArea_xml, nullptr),
         "<tac:ModifyArea><tac:Area token=\"area1\"><tac:Name>Lobby</tac:Name></tac:Area></tac:ModifyArea>"},

        // ---- doors ----
        {"CreateDoor minimal", door<tdc_CreateDoor_REQ>(build_tdc_CreateDoor_xml, nullptr),
         std::string("<tdc:CreateDoor><tdc:Door token=\"d1\"><tdc:Name>Front</tdc:Name>") + kNoDoorCaps +
             "<tdc:DoorType>pt:Door</tdc:DoorType><tdc:Timings><tdc:ReleaseTime>PT5S</tdc:ReleaseTime>"
             "<tdc:OpenTime>PT20S</tdc:OpenTime></tdc:Timings></tdc:Door></tdc:CreateDoor>"},
        {"SetDoor every part", door<tdc_SetDoor_REQ>(build_tdc_SetDoor_xml, [](tdc_SetDoor_REQ& r) {
             ONVIF_DoorInfo& i = r.Door.DoorInfo;
             i.DescriptionFlag = 1;
             strcpy(i.Description, "R&D");
             // Five of the fourteen door capabilities are set, spread over the list, so the
             // expected text would show two neighbours swapped, such as Lock and Unlock.
             i.Capabilities.Access = i.Capabilities.Lock = i.Capabilities.LockDown = 1;
             i.Capabilities.DoubleLockMonitor = i.Capabilities.Fault = 1;
             ONVIF_DoorTimings& t = r.Door.Timings;
             t.ExtendedReleaseTimeFlag = t.DelayTimeBeforeRelockFlag = t.ExtendedOpenTimeFlag = t.PreAlarmTimeFlag = 1;
             t.ExtendedReleaseTime = 10;
             // Zero with its flag set is a value and is sent as PT0S; leaving the element out
             // takes a clear flag.
             t.DelayTimeBeforeRelock = 0;
             t.ExtendedOpenTime = 40;
             t.PreAlarmTime = 15;
         }),
         "<tdc:SetDoor><tdc:Door token=\"d1\"><tdc:Name>Front</tdc:Name><tdc:Description>R&amp;D</tdc:Description>"
         "<tdc:Capabilities Access=\"true\" AccessTimingOverride=\"false\" Lock=\"true\" Unlock=\"false\" "
         "Block=\"false\" DoubleLock=\"false\" LockDown=\"true\" LockOpen=\"false\" DoorMonitor=\"false\" "
         "LockMonitor=\"false\" DoubleLockMonitor=\"true\" Alarm=\"false\" Tamper=\"false\" Fault=\"true\" />"
         "<tdc:DoorType>pt:Door</tdc:DoorType><tdc:Timings><tdc:ReleaseTime>PT5S</tdc:ReleaseTime>"
         "<tdc:OpenTime>PT20S</tdc:OpenTime><tdc:ExtendedReleaseTime>PT10S</tdc:ExtendedReleaseTime>"
         "<tdc:DelayTimeBeforeRelock>PT0S</tdc:DelayTimeBeforeRelock><tdc:ExtendedOpenTime>PT40S</tdc:ExtendedOpenTime>"
         "<tdc:PreAlarmTime>PT15S</tdc:PreAlarmTime></tdc:Timings></tdc:Door></tdc:SetDoor>"},
        {"ModifyDoor only PreAlarmTime", door<tdc_ModifyDoor_REQ>(build_tdc_ModifyDoor_xml, [](tdc_ModifyDoor_REQ& r) {
             r.Door.Timings.PreAlarmTimeFlag = 1;
             r.Door.Timings.PreAlarmTime = 3;
             // Set without ExtendedOpenTimeFlag, so 99 must not be sent. PreAlarmTime has its flag
             // and becomes PT3S, placed straight after OpenTime.
             r.Door.Timings.ExtendedOpenTime = 99;
         }),
         std::string("<tdc:ModifyDoor><tdc:Door token=\"d1\"><tdc:Name>Front</tdc:Name>") + kNoDoorCaps +
             "<tdc:DoorType>pt:Door</tdc:DoorType><tdc:Timings><tdc:ReleaseTime>PT5S</tdc:ReleaseTime>"
             "<tdc:OpenTime>PT20S</tdc:OpenTime><tdc:PreAlarmTime>PT3S</tdc:PreAlarmTime></tdc:Timings></tdc:Door>"
             "</tdc:ModifyDoor>"},
        {"AccessDoor token only", access_door(nullptr),
         "<tdc:AccessDoor><tdc:Token>d1</tdc:Token></tdc:AccessDoor>"},
        {"AccessDoor every bit", access_door([](tdc_AccessDoor_REQ& r) {
             r.UseExtendedTimeFlag = r.AccessTimeFlag = r.OpenTooLongTimeFlag = r.PreAlarmTimeFlag = 1;
             // The flag says whether the element is written and this field says whether it reads
             // true or false. The next row sets the flag alone and gets "false".
             r.UseExtendedTime = 1;
             r.AccessTime = 8;
             r.OpenTooLongTime = 30;
             // A zero time with its flag set goes out as PT0S, as in the door timings.
             r.PreAlarmTime = 0;
         }),
         "<tdc:AccessDoor><tdc:Token>d1</tdc:Token><tdc:UseExtendedTime>true</tdc:UseExtendedTime>"
         "<tdc:AccessTime>PT8S</tdc:AccessTime><tdc:OpenTooLongTime>PT30S</tdc:OpenTooLongTime>"
         "<tdc:PreAlarmTime>PT0S</tdc:PreAlarmTime></tdc:AccessDoor>"},
        {"AccessDoor UseExtendedTime false, negative time with bit clear ignored", access_door([](tdc_AccessDoor_REQ& r) {
             r.UseExtendedTimeFlag = 1;
             // Negative times are refused only when they would be sent. With AccessTimeFlag clear
             // this one is passed over and the request is written.
             r.AccessTime = -4;
         }),
         "<tdc:AccessDoor><tdc:Token>d1</tdc:Token><tdc:UseExtendedTime>false</tdc:UseExtendedTime></tdc:AccessDoor>"},
        {"AccessDoor negative AccessTime refused", access_door([](tdc_AccessDoor_REQ& r) {
             r.AccessTimeFlag = 1;
             // Now the flag is set, so the negative time makes the writer return -12 instead of a
             // body.
             r.AccessTime = -1;
         }),
         "rc=-12"},
        {"control character in a token refused", tokens(build_tdc_GetDoors_xml, {{0, "d\x01"}}), "rc=-12"},

        // ---- missing records ----
        {"GetAccessPoints without a record", bare(build_tac_GetAccessPoints_xml), "rc=-12"},
        {"CreateAccessPoint without a record", bare(build_tac_CreateAccessPoint_xml), "rc=-12"},
        {"CreateArea without a record", bare(build_tac_CreateArea_xml), "rc=-12"},
        {"CreateDoor without a record", bare(build_tdc_CreateDoor_xml), "rc=-12"},
        {"AccessDoor without a record", bare(build_tdc_AccessDoor_xml), "rc=-12"},
    };
    return r;
}

// Holds no state of its own: it names the suite, and the row handed in as parameter carries the
// writer and the expected text.
class TacBodies : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TacBodies, ExactTextAndNeverCut)
{
    expect_golden_never_cut(GetParam());
}

// golden_name turns a row into the test's name suffix. GoogleTest takes letters, digits and
// underscores there and wants the names unique, while the row titles contain spaces and commas, so
// new titles must still give distinct names.
INSTANTIATE_TEST_SUITE_P(All, TacBodies, ::testing::ValuesIn(rows()), golden_name);

TEST(TacBodiesDoc, WrittenBodiesAreWellFormed)
{
    std::string all = written_bodies(rows());
    // An empty string would leave the root element below with no content, which is well-formed,
    // and the check would pass without having seen a body.
    ASSERT_FALSE(all.empty());
    // The joined bodies have many roots and use prefixes that the envelope normally declares. One
    // root element with the three namespaces makes them a single document; an empty result from
    // xmllint means no complaint.
    EXPECT_EQ("", xmllint("<r xmlns:tac=\"http://www.onvif.org/ver10/accesscontrol/wsdl\" "
                          "xmlns:tdc=\"http://www.onvif.org/ver10/doorcontrol/wsdl\" "
                          "xmlns:pt=\"http://www.onvif.org/ver10/pacs\">" + all + "</r>"));
}

// Descriptions of 1023 characters that all need escaping still fit the request buffer.
TEST(TacBodiesDoc, LongestEscapedDescriptionFitsTheRequest)
{
    // Static storage keeps the large record off the stack, but it also outlives one run of the
    // test, hence the memset when tests are repeated.
    static tac_CreateAccessPoint_REQ r;
    memset(&r, 0, sizeof(r));
    minimal_access_point(r.AccessPoint);
    r.AccessPoint.DescriptionFlag = 1;
    // Leaves the last byte zero as terminator. Each ampersand takes five characters once escaped,
    // so 1023 of them become 5115.
    memset(r.AccessPoint.Description, '&', sizeof(r.AccessPoint.Description) - 1);
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    static ONVIF_DEVICE dev;
    dev.sync_time = 1;
    // A positive result is the length of the request; anything else is an error code that
    // onvif_pkt_err_text puts into words.
    int n = onvif_build_soap_req(buf.data(), (int)buf.size(), ONVIF_OP_tac_CreateAccessPoint, &dev, &r);
    ASSERT_GT(n, 0) << onvif_pkt_err_text(n);
    std::string doc(buf.data(), (size_t)n);
    // Looks at the start of the Description only. A request cut further on would leave elements
    // open, and xmllint would report that.
    EXPECT_NE(std::string::npos, doc.find("<tac:Description>" + std::string("&amp;") + "&amp;"));
    EXPECT_EQ("", xmllint(doc));
}

// The one-token and empty bodies come from the envelope writer; each is escaped and lands in
// its own service's namespace.
TEST(TacBodiesDoc, TemplateBodiesInTheEnvelope)
{
    struct EnvRow
    {
        int op;
        const char* token;
        const char* want;
    };
    // A null token means that no record is passed. Two forms of empty body are told apart:
    // GetServiceCapabilities is one self-closing element, while GetDoorList has an opening and a
    // closing tag.
    const EnvRow env_rows[] = {
        {ONVIF_OP_tac_GetServiceCapabilities, nullptr, "<s:Body><tac:GetServiceCapabilities /></s:Body>"},
        {ONVIF_OP_tdc_GetServiceCapabilities, nullptr, "<s:Body><tdc:GetServiceCapabilities /></s:Body>"},
        {ONVIF_OP_tac_DeleteAccessPoint, "ap&1",
         "<s:Body><tac:DeleteAccessPoint><tac:Token>ap&amp;1</tac:Token></tac:DeleteAccessPoint></s:Body>"},
        {ONVIF_OP_tac_GetAccessPointState, "ap1",
         "<s:Body><tac:GetAccessPointState><tac:Token>ap1</tac:Token></tac:GetAccessPointState></s:Body>"},
        {ONVIF_OP_tdc_LockOpenReleaseDoor, "d<1>",
         "<s:Body><tdc:LockOpenReleaseDoor><tdc:Token>d&lt;1&gt;</tdc:Token></tdc:LockOpenReleaseDoor></s:Body>"},
        {ONVIF_OP_tdc_GetDoorList, nullptr, "<s:Body><tdc:GetDoorList></tdc:GetDoorList></s:Body>"},
    };
    // One buffer serves the whole loop. doc is made from the returned length, so the tail of a
    // longer earlier request is not read.
    std::vector<char> buf(ONVIF_REQ_BUF_LEN);
    static ONVIF_DEVICE dev;
    dev.sync_time = 1;
    for (const EnvRow& r : env_rows) {
        SCOPED_TRACE(r.op);
        tac_DeleteAccessPoint_REQ tok{};   // the one-token records share this layout
        if (r.token)
            strcpy(tok.Token, r.token);
        // The operation number decides how the record is read, so this one type can also serve
        // tdc_LockOpenReleaseDoor. A row whose record does not start with the same Token field
        // needs a record of its own.
        int n = onvif_build_soap_req(buf.data(), (int)buf.size(), r.op, &dev, r.token ? &tok : nullptr);
        ASSERT_GT(n, 0) << onvif_pkt_err_text(n);
        std::string doc(buf.data(), (size_t)n);
        EXPECT_NE(std::string::npos, doc.find(r.want)) << doc;
        EXPECT_EQ("", xmllint(doc));
    }
}

// Limits and durations are protocol numbers: a comma locale changes none of the bodies.
TEST(TacBodiesDoc, SameTextUnderCommaLocale)
{
    // The locale holds for the whole process, not just this test. If it cannot be entered the test
    // fails here, before any comparison.
    ASSERT_TRUE(enter_comma_locale());
    for (const GoldenRow& r : rows())
        EXPECT_EQ(r.want, run(r.write)) << r.what;
    // Later tests in the same process would otherwise run with a comma as decimal sign.
    setlocale(LC_ALL, "C");
}

} // namespace
