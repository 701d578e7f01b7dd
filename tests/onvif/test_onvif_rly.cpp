// The response dispatcher fed with real devices' answers and a few made-up edge bodies.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string.h>
#include <string>
#include <vector>

#include "fixture_file.h"
#include "onvif_impl.h"
#include "onvif_op_table.h"
#include "onvif_rly.h"
#include "xml_node.h"

namespace {

// A parsed answer; keeps the text the tree points into.
struct Answer
{
    std::vector<char> text;
    XML_NODE* root = nullptr;
    XML_NODE* body = nullptr;

    explicit Answer(const std::string& xml)
    {
        text.assign(xml.begin(), xml.end());
        text.push_back('\0');
        root = xxx_hxml_parse(text.data(), (int)xml.size());
        if (root)
            body = xml_node_soap_get(root, "Body");
    }
    ~Answer()
    {
        if (root)
            xml_node_del(root);
    }
};

std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<env:Body>" + body + "</env:Body></env:Envelope>";
}

struct Record
{
    unsigned char bytes[512];
    Record() { memset(bytes, 0xA5, sizeof(bytes)); }
    bool untouched() const
    {
        for (unsigned char b : bytes)
            if (b != 0xA5)
                return false;
        return true;
    }
};

} // namespace

TEST(OnvifRly, RealAnswers)
{
    struct Case
    {
        const char* what;
        const char* file;
        int op;
        bool record;
        int want;
    } cases[] = {
        {"presence-only SetNTP", "2bad/device-2/device.SetNTP.xml", ONVIF_OP_tds_SetNTP, true, 1},
        {"presence-only SetNTP, other firmware", "onvif-nvt/family-c/core/SetNTP.Response.xml",
         ONVIF_OP_tds_SetNTP, false, 1},
        {"GetUsers without a record", "2bad/device-1/device.GetUsers.xml", ONVIF_OP_tds_GetUsers, false, 1},
        {"an answer to another operation", "2bad/device-1/device.GetUsers.xml",
         ONVIF_OP_tds_GetDeviceInformation, false, 0},
        {"PTZ Stop", "onvif-nvt/family-a/ptz/Stop.Response.xml", ONVIF_OP_tptz_Stop, true, 1},
        {"imaging FocusStop takes StopResponse", "onvif-nvt/family-a/ptz/Stop.Response.xml",
         ONVIF_OP_timg_FocusStop, true, 1},
        {"provisioning Stop takes StopResponse", "onvif-nvt/family-a/ptz/Stop.Response.xml",
         ONVIF_OP_tpv_Stop, false, 1},
        {"GotoPreset", "onvif-nvt/family-a/ptz/GotoPreset.Response.xml", ONVIF_OP_tptz_GotoPreset, true, 1},
        {"a fault: unauthorised clock request", "2bad/device-1/device.GetSystemDateAndTimeUnauthorizedFault.xml",
         ONVIF_OP_tds_GetSystemDateAndTime, true, 0},
        {"a fault: unknown action", "2bad/device-1/device.UnknownActionFault.xml",
         ONVIF_OP_tds_GetUsers, true, 0},
        {"a fault for a presence-only operation", "2bad/device-4/device.DeleteUsersMissingFault.xml",
         ONVIF_OP_tds_DeleteUsers, false, 0},
        {"device information without a record", "ex_onvif/get_device_information.xml",
         ONVIF_OP_tds_GetDeviceInformation, false, 1},
    };
    for (const Case& c : cases) {
        std::string xml = read_fixture(c.file);
        ASSERT_FALSE(xml.empty()) << c.file;
        Answer a(xml);
        ASSERT_NE(nullptr, a.body) << c.file;
        Record rec;
        EXPECT_EQ(c.want, onvif_rly_handler(a.body, c.op, nullptr, c.record ? rec.bytes : nullptr)) << c.what;
        if (onvif_rly_presence_only(c.op) || c.want == 0) {
            EXPECT_TRUE(rec.untouched()) << c.what;
        }
    }
}

TEST(OnvifRly, ElementMatching)
{
    struct Case
    {
        const char* what;
        std::string body;
        int op;
        int want;
    } cases[] = {
        {"FocusStopResponse is not the imaging answer", "<timg:FocusStopResponse xmlns:timg=\"urn:i\"/>",
         ONVIF_OP_timg_FocusStop, 0},
        {"no prefix and capital letters", "<GETSTREAMURIRESPONSE><MediaUri/></GETSTREAMURIRESPONSE>",
         ONVIF_OP_trt_GetStreamUri, 1},
        {"any prefix", "<x:GetVideoAnalyticsConfigurationResponse xmlns:x=\"urn:m\"/>",
         ONVIF_OP_trt_GetVideoAnalyticsConfiguration, 1},
        {"the plural is not the singular", "<trt:GetVideoAnalyticsConfigurationsResponse xmlns:trt=\"urn:m\"/>",
         ONVIF_OP_trt_GetVideoAnalyticsConfiguration, 0},
        {"events answers by operation name", "<wsnt:RenewResponse xmlns:wsnt=\"urn:n\"/>", ONVIF_OP_tev_Renew, 1},
        {"pull messages", "<tev:PullMessagesResponse xmlns:tev=\"urn:e\"/>", ONVIF_OP_tev_PullMessages, 1},
        {"an empty Body", "", ONVIF_OP_tds_SystemReboot, 0},
        {"a deeper element does not count", "<a><tds:SystemRebootResponse xmlns:tds=\"urn:d\"/></a>",
         ONVIF_OP_tds_SystemReboot, 0},
        {"operation 0", "<GetUsersResponse/>", 0, 0},
        {"operation 409", "<GetUsersResponse/>", ONVIF_OP_COUNT + 1, 0},
        {"a negative operation", "<GetUsersResponse/>", -5, 0},
    };
    for (const Case& c : cases) {
        Answer a(envelope(c.body));
        ASSERT_NE(nullptr, a.body) << c.what;
        EXPECT_EQ(c.want, onvif_rly_handler(a.body, c.op, nullptr, nullptr)) << c.what;
    }
    EXPECT_EQ(0, onvif_rly_handler(nullptr, ONVIF_OP_tds_GetUsers, nullptr, nullptr)) << "no Body";
}

// Every operation: its own answer is found; with a record, presence-only answers leave it as
// it was, and an answer whose parser is not built fails instead of returning an empty record.
TEST(OnvifRly, EveryOperationFindsItsAnswer)
{
    struct Name
    {
        int id;
        const char* elem;
        const char* prep;
    } names[] = {
#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) {id, #elem, #prep},
#include "onvif_ops.def"
    };
    int presence = 0, want_presence = 0;
    for (const Name& n : names) {
        // Presence-only is what the table's prep column says, row by row.
        bool table_presence = strcmp(n.prep, "PRESENCE") == 0;
        want_presence += table_presence;
        EXPECT_EQ(table_presence, onvif_rly_presence_only(n.id) != 0) << "op " << n.id;
        Answer a(envelope(std::string("<r:") + n.elem + "Response xmlns:r=\"urn:r\"/>"));
        ASSERT_NE(nullptr, a.body);
        EXPECT_EQ(1, onvif_rly_handler(a.body, n.id, nullptr, nullptr)) << "op " << n.id;
        // Records of built parsers have their own sizes; those are tested with their parsers.
        if (!onvif_rly_presence_only(n.id) && onvif_rly_has_parser(n.id))
            continue;
        Record rec;
        int rc = onvif_rly_handler(a.body, n.id, nullptr, rec.bytes);
        if (onvif_rly_presence_only(n.id)) {
            presence++;
            EXPECT_EQ(1, rc) << "op " << n.id;
        } else {
            EXPECT_EQ(0, rc) << "op " << n.id << " " << n.elem;
        }
        EXPECT_TRUE(rec.untouched()) << "op " << n.id;
    }
    EXPECT_EQ(want_presence, presence);
    EXPECT_GT(presence, 0);
}

// ---- record preparation, with the parsers that are built ----

TEST(OnvifRly, RecordIsClearedAsTheOperationNeeds)
{
    // A parser taken out of the build must fail here, not hide the checks below.
    ASSERT_TRUE(onvif_rly_has_parser(ONVIF_OP_tds_GetScopes));
    ASSERT_TRUE(onvif_rly_has_parser(ONVIF_OP_tds_GetUsers));

    // Zeroed whole: nothing of the old record survives past what the answer holds.
    {
        Answer a(read_fixture("2bad/device-1/device.GetScopes.xml"));
        ASSERT_NE(nullptr, a.body);
        std::vector<unsigned char> raw(sizeof(tds_GetScopes_RES), 0xA5);
        tds_GetScopes_RES* res = (tds_GetScopes_RES*)raw.data();
        EXPECT_EQ(1, onvif_rly_handler(a.body, ONVIF_OP_tds_GetScopes, nullptr, res));
        ASSERT_GT(res->count, 0u);
        ASSERT_LT(res->count, (uint32_t)ONVIF_MAX_SCOPES);
        EXPECT_EQ(0, res->Scopes[res->count].ScopeItem[0]) << "entries past the answer are cleared";
        EXPECT_EQ(0, res->Scopes[ONVIF_MAX_SCOPES - 1].ScopeItem[0]);
    }
    // A fault clears nothing: the clear comes only after the answer element is found.
    {
        Answer a(read_fixture("2bad/device-1/device.UnknownActionFault.xml"));
        ASSERT_NE(nullptr, a.body);
        std::vector<unsigned char> raw(sizeof(tds_GetScopes_RES), 0xA5);
        EXPECT_EQ(0, onvif_rly_handler(a.body, ONVIF_OP_tds_GetScopes, nullptr, raw.data()));
        for (unsigned char c : raw)
            ASSERT_EQ(0xA5, c);
    }
    // List head cleared: the answer starts a new list instead of growing the caller's.
    {
        Answer a(read_fixture("2bad/device-1/device.GetUsers.xml"));
        ASSERT_NE(nullptr, a.body);
        ONVIF_User* old = nullptr;
        ONVIF_User* u = onvif_add_User(&old);
        ASSERT_NE(nullptr, u);
        snprintf(u->Username, sizeof(u->Username), "old-entry");
        tds_GetUsers_RES res;
        res.User = old;
        EXPECT_EQ(1, onvif_rly_handler(a.body, ONVIF_OP_tds_GetUsers, nullptr, &res));
        EXPECT_NE(old, res.User);
        for (ONVIF_User* p = res.User; p; p = p->next)
            EXPECT_STRNE("old-entry", p->Username);
        EXPECT_NE(nullptr, res.User);
        onvif_free_Users(&res.User);
        onvif_free_Users(&old);
    }
}

TEST(OnvifRly, TwinsKeepTheirOwnPreparation)
{
    ASSERT_TRUE(onvif_rly_has_parser(ONVIF_OP_trt_GetVideoEncoderConfigurations));
    ASSERT_TRUE(onvif_rly_has_parser(ONVIF_OP_trt_GetCompatibleVideoEncoderConfigurations));
    std::string xml = read_fixture("2bad/device-1/media.GetVideoEncoderConfigurations.xml");
    ASSERT_FALSE(xml.empty());
    size_t at = xml.find("GetVideoEncoderConfigurationsResponse");
    ASSERT_NE(std::string::npos, at);
    std::string compat = std::regex_replace(xml, std::regex("GetVideoEncoderConfigurationsResponse"),
                                            "GetCompatibleVideoEncoderConfigurationsResponse");
    int count_once = 0;
    {
        Answer a(xml);
        trt_GetVideoEncoderConfigurations_RES res = {};
        ASSERT_EQ(1, onvif_rly_handler(a.body, ONVIF_OP_trt_GetVideoEncoderConfigurations, nullptr, &res));
        for (ONVIF_VideoEncoderConfiguration* p = res.Configurations; p; p = p->next)
            count_once++;
        ASSERT_GT(count_once, 0);
        // Kept as passed: a second answer appends to the same list.
        Answer b(xml);
        ASSERT_EQ(1, onvif_rly_handler(b.body, ONVIF_OP_trt_GetVideoEncoderConfigurations, nullptr, &res));
        int n = 0;
        for (ONVIF_VideoEncoderConfiguration* p = res.Configurations; p; p = p->next)
            n++;
        EXPECT_EQ(2 * count_once, n);
        // The compatible twin starts from an empty list.
        ONVIF_VideoEncoderConfiguration* before = res.Configurations;
        trt_GetCompatibleVideoEncoderConfigurations_RES twin;
        twin.Configurations = before;
        Answer c(compat);
        ASSERT_EQ(1, onvif_rly_handler(c.body, ONVIF_OP_trt_GetCompatibleVideoEncoderConfigurations, nullptr, &twin));
        n = 0;
        for (ONVIF_VideoEncoderConfiguration* p = twin.Configurations; p; p = p->next)
            n++;
        EXPECT_EQ(count_once, n);
        onvif_free_VideoEncoderConfigurations(&twin.Configurations);
        onvif_free_VideoEncoderConfigurations(&before);
    }
}
