// The operation catalogue: ids, actions, and the columns later code is generated from.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "onvif_op_table.h"

namespace {

// Checks the operation catalogue from two sides: the rows of onvif_ops.def, turned into strings in
// k_rows, and the built onvif_op_table reached through onvif_find_op_entry. The tests join the two
// by id. k_services and events_port hold the expected ranges, names and action bases, kept apart
// from the catalogue so that a wrong row shows up as a mismatch. The OpTable tests cover ids,
// storage order and action strings; the OpTableColumns tests cover the remaining columns, by rule,
// by total and by sample.
struct OpRow
{
    uint32_t id;
    // These are stringized macro arguments, so a column left blank in the .def is an empty string
    // and not a null pointer. That is why the column tests look at the first character.
    const char *svc, *op, *port, *hdr, *ens, *elem, *body, *c1, *c2, *prep, *parser;
};

// Each ONVIF_OP line of the .def expands to one initializer, in the order of the struct's fields.
// A column added to the .def has to be added to this macro and to OpRow at the same position.
const OpRow k_rows[] = {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    {id, #svc, #op, #port, #hdr, #ens, #elem, #body, #c1, #c2, #prep, #parser},
#include "onvif_ops.def"
};

// Linear search by id, returning a pointer into the static k_rows, or null when no row has that
// id.
const OpRow* row_of(uint32_t id)
{
    for (const OpRow& r : k_rows)
        if (r.id == id)
            return &r;
    return nullptr;
}

// What one service is expected to look like: its prefix, its inclusive id range, the base of its
// actions and the operations at both ends of the range.
struct Service
{
    const char* svc;
    // Both ends belong to the service, so it has last - first + 1 operations: 273 - 270 + 1 = 4
    // for trp.
    uint32_t first, last;
    const char* ns;           // action base; empty for events
    const char* first_op;
    const char* last_op;
};

// The ranges follow one another without gap or overlap from 1 to 408. A new operation inside a
// service therefore shifts the bounds of that service and of those after it.
const Service k_services[] = {
    {"tds", 1, 65, "http://www.onvif.org/ver10/device/wsdl", "GetCapabilities", "DeleteStorageConfiguration"},
    {"trt", 66, 138, "http://www.onvif.org/ver10/media/wsdl", "GetServiceCapabilities", "GetCompatibleMetadataConfigurations"},
    {"tr2", 139, 184, "http://www.onvif.org/ver20/media/wsdl", "GetServiceCapabilities", "GetMaskOptions"},
    {"tptz", 185, 211, "http://www.onvif.org/ver20/ptz/wsdl", "GetServiceCapabilities", "GeoMove"},
    {"tev", 212, 224, "", "GetServiceCapabilities", "SetSynchronizationPoint"},
    {"timg", 225, 235, "http://www.onvif.org/ver20/imaging/wsdl", "GetServiceCapabilities", "SetCurrentPreset"},
    {"tmd", 236, 248, "http://www.onvif.org/ver10/deviceio/wsdl", "GetServiceCapabilities", "SendReceiveSerialCommand"},
    {"trc", 249, 269, "http://www.onvif.org/ver10/recording/wsdl", "GetServiceCapabilities", "GetExportRecordedDataState"},
    {"trp", 270, 273, "http://www.onvif.org/ver10/replay/wsdl", "GetServiceCapabilities", "SetReplayConfiguration"},
    {"tse", 274, 287, "http://www.onvif.org/ver10/search/wsdl", "GetServiceCapabilities", "EndSearch"},
    {"tan", 288, 301, "http://www.onvif.org/ver20/analytics/wsdl", "GetServiceCapabilities", "GetSupportedMetadata"},
    {"tac", 302, 321, "http://www.onvif.org/ver10/accesscontrol/wsdl", "GetServiceCapabilities", "DisableAccessPoint"},
    {"tdc", 322, 340, "http://www.onvif.org/ver10/doorcontrol/wsdl", "GetServiceCapabilities", "DeleteDoor"},
    {"tth", 341, 348, "http://www.onvif.org/ver10/thermal/wsdl", "GetServiceCapabilities", "GetRadiometryConfigurationOptions"},
    {"tcr", 349, 368, "http://www.onvif.org/ver10/credential/wsdl", "GetServiceCapabilities", "DeleteCredentialAccessProfiles"},
    {"tar", 369, 376, "http://www.onvif.org/ver10/accessrules/wsdl", "GetServiceCapabilities", "DeleteAccessProfile"},
    {"tsc", 377, 392, "http://www.onvif.org/ver10/schedule/wsdl", "GetServiceCapabilities", "GetScheduleState"},
    {"trv", 393, 400, "http://www.onvif.org/ver10/receiver/wsdl", "GetServiceCapabilities", "GetReceiverState"},
    {"tpv", 401, 408, "http://www.onvif.org/ver10/provisioning/wsdl", "GetServiceCapabilities", "GetUsage"},
};

// Both events bases end in a slash, so the port type is appended directly; the bases in k_services
// have none and get theirs when the action is built.
const char k_evt[] = "http://www.onvif.org/ver10/events/wsdl/";
const char k_wsn[] = "http://docs.oasis-open.org/wsn/bw-2/";

// Events actions name the WSDL port type of each operation.
std::string events_port(uint32_t id)
{
    // The cases cover the whole events range 212 to 224, and neighbouring ids can differ: 220 and
    // 222 are on PullPoint, 221 and 223 on PullPointSubscription.
    switch (id) {
    case 212: case 213: case 219: return std::string(k_evt) + "EventPortType";
    case 214: case 215: return std::string(k_wsn) + "SubscriptionManager";
    case 216: return std::string(k_wsn) + "NotificationProducer";
    case 217: case 218: return std::string(k_wsn) + "PausableSubscriptionManager";
    case 220: case 222: return std::string(k_wsn) + "PullPoint";
    case 221: case 223: case 224: return std::string(k_evt) + "PullPointSubscription";
    }
    // Reached only for an id outside the events range; an action built from it would start with a
    // slash and match nothing.
    return "";
}

// Since the ranges do not overlap, the first hit is the only one. Ids such as 0 or 409 lie in no
// range and give null.
const Service* service_of(uint32_t id)
{
    for (const Service& s : k_services)
        if (id >= s.first && id <= s.last)
            return &s;
    return nullptr;
}

TEST(OpTable, EveryIdFromOneTo408IsStoredOnceAndFound)
{
    std::set<uint32_t> seen;
    for (const ONVIF_OP_ENTRY& e : onvif_op_table) {
        // insert reports false in second when the id was already there, so a duplicate is named
        // here and not just seen as a short count below.
        EXPECT_TRUE(seen.insert(e.id).second) << "duplicate id " << e.id;
        // action is an array inside the entry, so its size is the room available. A length below
        // that size means the terminating zero fits too.
        EXPECT_LT(strlen(e.action), sizeof(e.action));
    }
    // 408 distinct ids with smallest 1 and largest 408 leave no room for a gap, so these three
    // checks together prove the full range.
    EXPECT_EQ(seen.size(), 408u);
    EXPECT_EQ(*seen.begin(), 1u);
    EXPECT_EQ(*seen.rbegin(), 408u);
    for (uint32_t id = 1; id <= 408; id++) {
        const ONVIF_OP_ENTRY* e = onvif_find_op_entry(id);
        // A fatal assertion, because the next line dereferences the entry.
        ASSERT_NE(e, nullptr) << id;
        EXPECT_EQ(e->id, id);
    }
}

TEST(OpTable, LookupAtTheEdges)
{
    // A null action marks an id that must not be found. The ids sit on both sides of the range's
    // two ends, plus the largest unsigned value.
    struct { uint32_t id; const char* action; } cases[] = {
        {0, nullptr},
        {1, "http://www.onvif.org/ver10/device/wsdl/GetCapabilities"},
        {408, "http://www.onvif.org/ver10/provisioning/wsdl/GetUsage"},
        {409, nullptr},
        {0xFFFFFFFFu, nullptr},   // a negative id passed through the unsigned parameter
    };
    for (const auto& c : cases) {
        const ONVIF_OP_ENTRY* e = onvif_find_op_entry(c.id);
        if (!c.action) {
            EXPECT_EQ(e, nullptr) << c.id;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.id;
        EXPECT_STREQ(e->action, c.action);
    }
    // Compares addresses: the lookup must return the entry inside the table itself, and 408 must
    // occupy the last slot.
    EXPECT_EQ(onvif_find_op_entry(408), &onvif_op_table[ONVIF_OP_COUNT - 1]) << "408 is stored last";
}

// The storage order is not the numeric order, so a search that relies on ascending ids would fail
// on this table.
TEST(OpTable, StoredGroupedByServiceWithAnalyticsBeforeDeviceIo)
{
    std::vector<uint32_t> want;
    for (uint32_t i = 1; i <= 235; i++) want.push_back(i);
    // The 14 analytics ids come right after 235. Id 288 is therefore at index 235 and 236 at index
    // 249, while from 302 on the index is id - 1 again.
    for (uint32_t i = 288; i <= 301; i++) want.push_back(i);
    for (uint32_t i = 236; i <= 287; i++) want.push_back(i);
    for (uint32_t i = 302; i <= 408; i++) want.push_back(i);
    std::vector<uint32_t> got;
    for (const ONVIF_OP_ENTRY& e : onvif_op_table) got.push_back(e.id);
    EXPECT_EQ(got, want);
    EXPECT_STREQ(onvif_find_op_entry(288)->action, "http://www.onvif.org/ver20/analytics/wsdl/GetServiceCapabilities");
    // Both pointers lead into the same array, so comparing them compares storage positions.
    EXPECT_LT(onvif_find_op_entry(288), onvif_find_op_entry(236));
}

// Counts the rows under their own svc column and compares with the size of the range, which
// catches a missing or repeated row that the per-row prefix check alone would let through.
TEST(OpTable, ServicesHaveTheirRangesCountsAndEndNames)
{
    std::map<std::string, int> count;
    for (const OpRow& r : k_rows) {
        const Service* s = service_of(r.id);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(r.svc, s->svc) << r.id;
        count[r.svc]++;
    }
    for (const Service& s : k_services) {
        EXPECT_EQ(count[s.svc], (int)(s.last - s.first + 1)) << s.svc;
        EXPECT_STREQ(row_of(s.first)->op, s.first_op) << s.svc;
        EXPECT_STREQ(row_of(s.last)->op, s.last_op) << s.svc;
    }
    // Nineteen keys, one for each entry of k_services; a row with an unknown prefix would add
    // another.
    EXPECT_EQ(count.size(), 19u);
}

// Each action is its service's namespace (events: its port type) + "/" + the name, and
// events add "Request"; the one name that differs from its body element is 230.
TEST(OpTable, EveryActionIsNamespaceSlashOperationName)
{
    for (const OpRow& r : k_rows) {
        const Service* s = service_of(r.id);
        // Row 221 gives the PullPointSubscription port type, a slash, PullMessages and Request;
        // row 408 gives the provisioning namespace, a slash and GetUsage.
        std::string want = (r.id >= 212 && r.id <= 224)
                               ? events_port(r.id) + "/" + r.op + "Request"
                               : std::string(s->ns) + "/" + r.op;
        // want is a std::string, so this compares the characters and not two pointers.
        EXPECT_EQ(onvif_find_op_entry(r.id)->action, want) << r.id;
    }
}

// These actions are written out in full, so a mistake in events_port or k_services cannot hide
// here. 198 and 407 are both called Stop and differ only by namespace.
TEST(OpTable, NamedExceptions)
{
    struct { uint32_t id; const char* action; } cases[] = {
        {124, "http://www.onvif.org/ver10/media/wsdl/GetVideoAnalyticsConfigurations"},
        {126, "http://www.onvif.org/ver10/media/wsdl/GetVideoAnalyticsConfiguration"},
        {212, "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilitiesRequest"},
        {214, "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest"},
        {216, "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest"},
        {217, "http://docs.oasis-open.org/wsn/bw-2/PausableSubscriptionManager/PauseSubscriptionRequest"},
        {219, "http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionRequest"},
        {220, "http://docs.oasis-open.org/wsn/bw-2/PullPoint/DestroyPullPointRequest"},
        {221, "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesRequest"},
        {222, "http://docs.oasis-open.org/wsn/bw-2/PullPoint/GetMessagesRequest"},
        {224, "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointRequest"},
        {230, "http://www.onvif.org/ver20/imaging/wsdl/FocusStop"},
        {236, "http://www.onvif.org/ver10/deviceio/wsdl/GetServiceCapabilities"},
        {237, "http://www.onvif.org/ver10/deviceio/wsdl/GetRelayOutputs"},
        {198, "http://www.onvif.org/ver20/ptz/wsdl/Stop"},
        {407, "http://www.onvif.org/ver10/provisioning/wsdl/Stop"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(onvif_find_op_entry(c.id)->action, c.action) << c.id;

    // The named constants must carry the same numbers as the table, since callers pass them as the
    // operation id.
    EXPECT_EQ(ONVIF_OP_tds_GetCapabilities, 1);
    EXPECT_EQ(ONVIF_OP_trt_GetVideoAnalyticsConfigurations, 124);
    EXPECT_EQ(ONVIF_OP_trt_GetVideoAnalyticsConfiguration, 126);
    EXPECT_EQ(ONVIF_OP_tev_PullMessages, 221);
    EXPECT_EQ(ONVIF_OP_timg_FocusStop, 230);
    EXPECT_EQ(ONVIF_OP_tpv_GetUsage, 408);
}

// The columns the entry functions, request writer and response dispatcher are made from.
TEST(OpTableColumns, BodyKindsHeadersAndElements)
{
    std::map<std::string, int> body, prep;
    for (const OpRow& r : k_rows) {
        body[r.body]++;
        prep[r.prep]++;
        // Narrower than the events range: 212, 213 and 224 are events operations but carry the SEC
        // header.
        bool wsa = r.id >= 214 && r.id <= 223;
        EXPECT_STREQ(r.hdr, wsa ? "WSA" : "SEC") << r.id;
        bool wsnt = r.id == 214 || r.id == 215 || r.id == 217 || r.id == 218 || r.id == 220 || r.id == 222;
        // The device IO relay list and state are the device service's elements.
        bool tds = r.id == 237 || r.id == 240;
        EXPECT_STREQ(r.ens, wsnt ? "wsnt" : tds ? "tds" : r.svc) << r.id;
        EXPECT_STREQ(r.elem, r.id == 230 ? "Stop" : r.op) << r.id;
        bool t1 = !strcmp(r.body, "T1"), t2 = !strcmp(r.body, "T2"), shaped = !strcmp(r.body, "S");
        // c1 is filled exactly for the body kinds T1, T2 and S, and c2 only for T2. The comparison
        // works both ways, so a stray name on another kind fails as well.
        EXPECT_EQ(*r.c1 != 0, t1 || t2 || shaped) << r.id;
        EXPECT_EQ(*r.c2 != 0, t2) << r.id;
        std::string port = r.port;
        if (r.id < 212 || r.id > 224) {
            EXPECT_EQ(port, r.svc) << r.id;
        }
    }
    // Each set of totals adds up to 408. Comparing whole maps also rejects a kind that is not
    // listed, so changing a row's kind means adjusting two numbers.
    EXPECT_EQ(body, (std::map<std::string, int>{{"E", 74}, {"T1", 115}, {"T2", 21}, {"T3", 20}, {"W", 133}, {"S", 45}}));
    EXPECT_EQ(prep, (std::map<std::string, int>{{"PRESENCE", 166}, {"ZERO", 140}, {"LIST", 56}, {"SEARCH", 4}, {"KEEP", 42}}));
}

// The totals above stay right when two rows swap their kinds; these fixed rows catch that, and
// they pin the exact element names in c1 and c2.
TEST(OpTableColumns, SampleRowsOfEachKind)
{
    struct { uint32_t id; const char *body, *c1, *c2, *prep; } cases[] = {
        {4, "E", "", "", "KEEP"},
        {5, "E", "", "", "LIST"},
        {1, "T3", "", "", "KEEP"},
        {6, "W", "", "", "PRESENCE"},
        {12, "W", "", "", "ZERO"},
        {126, "T1", "ConfigurationToken", "", "ZERO"},
        {230, "T1", "VideoSourceToken", "", "PRESENCE"},
        {408, "T1", "VideoSource", "", "ZERO"},
        {72, "T2", "ProfileToken", "ConfigurationToken", "PRESENCE"},
        {365, "T2", "CredentialToken", "CredentialIdentifierTypeName", "PRESENCE"},
        {214, "T3", "", "", "PRESENCE"},
        {221, "T3", "", "", "ZERO"},
        {273, "T3", "", "", "PRESENCE"},
        {279, "W", "", "", "SEARCH"},
        {303, "S", "ListRequest", "", "ZERO"},
        {358, "S", "EnableCredential", "", "PRESENCE"},
        {287, "T1", "SearchToken", "", "LIST"},
        {135, "T1", "ProfileToken", "", "LIST"},
        {86, "E", "", "", "KEEP"},
    };
    for (const auto& c : cases) {
        const OpRow* r = row_of(c.id);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->body, c.body) << c.id;
        EXPECT_STREQ(r->c1, c.c1) << c.id;
        EXPECT_STREQ(r->c2, c.c2) << c.id;
        EXPECT_STREQ(r->prep, c.prep) << c.id;
    }
}

TEST(OpTableColumns, TwinsShareOneParserAndTheRestUseTheirOwn)
{
    // Rows whose answer is read by another operation's parser. For example 138,
    // GetCompatibleMetadataConfigurations, uses that of GetMetadataConfigurations, and 151 in tr2
    // uses the same one.
    const std::map<uint32_t, std::string> twins = {
        {103, "trt_GetStreamUri"},
        {135, "trt_GetVideoEncoderConfigurations"},
        {136, "trt_GetAudioEncoderConfigurations"},
        {137, "trt_GetVideoAnalyticsConfigurations"},
        {138, "trt_GetMetadataConfigurations"},
        {148, "trt_GetVideoSourceConfigurationOptions"},
        {151, "trt_GetMetadataConfigurations"},
        {163, "trt_GetAudioOutputConfigurations"},
        {166, "trt_GetAudioDecoderConfigurations"},
        {167, "tr2_GetAudioEncoderConfigurationOptions"},
        {269, "trc_StopExportRecordedData"},
    };
    for (const OpRow& r : k_rows) {
        auto t = twins.find(r.id);
        // Without an entry in twins the parser is named after the row itself, as tpv_GetUsage is
        // for 408.
        std::string want = t != twins.end() ? t->second : std::string(r.svc) + "_" + r.op;
        EXPECT_EQ(r.parser, want) << r.id;
    }
}

} // namespace
