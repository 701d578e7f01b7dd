// The analytics entry functions against the canned device: the request each sends to the
// analytics address, the answer it reads, a too-large request never sent, and a fault
// reported as a failure. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "canned_fixture.h"
#include "fixture_file.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_pkt.h"
#include "onvif_trans.h"
#include "onvif_tan_types.h"

namespace {

// Fixture whose device has a known path for its analytics service. Each test scripts an answer in
// cam, calls an entry function on dev, then reads back the recorded requests.
class TanApi : public CannedDeviceTest {
protected:
    void SetUp() override
    {
        // The path is written after the base set-up, so it is the value in force when the test
        // body starts.
        CannedDeviceTest::SetUp();
        analytics_path("/onvif/analytics");
    }
    void analytics_path(const char* p)
    {
        snprintf(dev->caps.analytics.XAddr.path, sizeof(dev->caps.analytics.XAddr.path), "%s", p);
    }
};

TEST_F(TanApi, GetRulesReadsTheDevicesAnswer)
{
    // The answer is stored under the operation name before the call, because the call sends and
    // reads within one step.
    cam.set_answer("GetRules", 200, read_fixture("onvif-nvt/family-c/analytics/GetRules.Response.xml"));
    tan_GetRules_REQ req{};
    strcpy(req.ConfigurationToken, "VideoAnalyticsToken");
    tan_GetRules_RES res{};
    ASSERT_EQ(1, onvif_tan_GetRules(dev.get(), &req, &res)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(4, count(res.Rule));
    // The parsed list belongs to the caller and is released only after count has walked it.
    onvif_free_Configs(&res.Rule);
    auto sent = requests_of("GetRules");
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("/onvif/analytics", sent[0].uri);
    EXPECT_NE(std::string::npos, sent[0].action.find("ver20/analytics/wsdl/GetRules")) << sent[0].action;
    // The tags are matched with no blanks between them, so added whitespace or an extra element
    // before the token would fail here.
    EXPECT_NE(std::string::npos, sent[0].body.find("<tan:GetRules><tan:ConfigurationToken>VideoAnalyticsToken"
                                                   "</tan:ConfigurationToken></tan:GetRules>"))
        << sent[0].body;
}

TEST_F(TanApi, PresenceAnswersAndFaults)
{
    const std::string ok = "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                           "xmlns:tan=\"http://www.onvif.org/ver20/analytics/wsdl\"><s:Body>"
                           "<tan:DeleteRulesResponse/></s:Body></s:Envelope>";
    cam.set_answer("DeleteRules", 200, ok);
    tan_DeleteRules_REQ del{};
    strcpy(del.ConfigurationToken, "VA");
    // The count selects how many array slots are written; one name is filled, so one is asked for.
    del.RuleName_count = 1;
    strcpy(del.RuleName[0], "Motion & more");
    EXPECT_EQ(1, onvif_tan_DeleteRules(dev.get(), &del, nullptr)) << onvif_GetErrString(dev.get());
    auto sent = requests_of("DeleteRules");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].body.find("<tan:RuleName>Motion &amp; more</tan:RuleName>"))
        << sent[0].body;

    // No answer file for CreateRules: the device's ActionNotSupported fault.
    ONVIF_Config rule{};
    strcpy(rule.Name, "r");
    strcpy(rule.Type, "tt:MotionRegionDetector");
    tan_CreateRules_REQ create{};
    strcpy(create.ConfigurationToken, "VA");
    create.Rule = &rule;
    // A zero result alone could also mean the request was refused before sending. The count of one
    // below shows it did go out and the failure came from the answer.
    EXPECT_EQ(0, onvif_tan_CreateRules(dev.get(), &create, nullptr));
    EXPECT_EQ(1u, requests_of("CreateRules").size());
}

TEST_F(TanApi, TooLargeModifyIsNeverSent)
{
    std::vector<ONVIF_Config> many(400);
    for (size_t i = 0; i < many.size(); i++) {
        snprintf(many[i].Name, sizeof(many[i].Name), "rule-%zu-%s", i, std::string(60, 'x').c_str());
        strcpy(many[i].Type, "tt:MotionRegionDetector");
        // The list runs through the vector's own elements, so the vector must not grow after
        // linking. Entry 399 gets a null next because 400 < 400 is false.
        many[i].next = i + 1 < many.size() ? &many[i + 1] : nullptr;
    }
    tan_ModifyRules_REQ req{};
    strcpy(req.ConfigurationToken, "VA");
    req.Rule = many.data();
    EXPECT_EQ(0, onvif_tan_ModifyRules(dev.get(), &req, nullptr));
    EXPECT_EQ(ONVIF_ERR_REQ_TOO_LARGE, dev->err.code);
    EXPECT_NE(std::string::npos, std::string(onvif_GetErrString(dev.get())).find("Request too large"))
        << onvif_GetErrString(dev.get());
    // Unlike the CreateRules fault, no request reaches the device here.
    EXPECT_EQ(0u, requests_of("ModifyRules").size());
}

} // namespace
