// The physical-access services against the canned device: the addresses come from a
// GetServices answer, and one call per service (its capabilities and one list) goes to that
// address with the service's action and exact body, its hand-made answer read back; a
// credential too large for the request buffer is never sent. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "canned_fixture.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_pkt.h"
#include "onvif_tcr_types.h"

namespace {

// Runs client calls against a canned device and checks both sides of each exchange. SetUp starts
// the device, makes dev for its port, lets GetServices fill dev->caps with the service addresses,
// and then empties the request record, so a test sees just the requests it causes. A test makes
// its calls one after another, checks the decoded answer, and hands the operation's name to
// expect_sent, which looks up the recorded request. As expect_sent demands exactly one request of
// that name, calls sharing a name need clear_requests between them.
class AccessApi : public CannedPoolsTest {
protected:
    // cam is declared before dev, so dev is destroyed first, while the device still exists.
    CannedDevice cam{std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/onvif/access"};
    DevPtr dev;

    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may rely on a
        // started device and filled capabilities.
        ASSERT_TRUE(cam.start());
        dev = make_device(cam.port());
        ASSERT_EQ(1, onvif_api_GetServices(dev.get())) << onvif_GetErrString(dev.get());
        // Without this the GetServices request would still be on record, and the last test, which
        // expects an empty record, would fail.
        cam.clear_requests();
    }

    // The one request of op: its path, the action of its service and its body.
    void expect_sent(const std::string& op, const char* path, const char* service, const std::string& body)
    {
        std::vector<CannedRequest> sent = requests_of(cam, op);
        // Guards sent[0] below. It returns from this helper alone, so the calling test goes on
        // after a failure.
        ASSERT_EQ(1u, sent.size()) << op;
        EXPECT_EQ(path, sent[0].uri);
        // Searched for rather than compared whole, so text around the action does not matter:
        // service doorcontrol and op GetDoorState must give a part ending in
        // doorcontrol/wsdl/GetDoorState.
        EXPECT_NE(std::string::npos,
                  sent[0].action.find("http://www.onvif.org/ver10/" + std::string(service) + "/wsdl/" + op))
            << sent[0].action;
        // With both Body tags in the searched text, an extra, missing or reordered element fails,
        // while the rest of the envelope stays out of the comparison.
        EXPECT_NE(std::string::npos, sent[0].body.find("<s:Body>" + body + "</s:Body>")) << sent[0].body;
    }
};

TEST_F(AccessApi, ServiceAddressesFromGetServices)
{
    const ONVIF_CAPABILITIES& c = dev->caps;
    struct Row
    {
        const char* what;
        uint32_t supported;
        const ONVIF_XADDR* xaddr;
        const char* path;
        int major;
    } rows[] = {
        {"access control", c.accesscontrol.Supported, &c.accesscontrol.XAddr, "/onvif/AccessControl",
         c.accesscontrol.Version.Major},
        {"door control", c.doorcontrol.Supported, &c.doorcontrol.XAddr, "/onvif/DoorControl", c.doorcontrol.Version.Major},
        {"credential", c.credential.Supported, &c.credential.XAddr, "/onvif/Credential", c.credential.Version.Major},
        {"access rules", c.accessrules.Supported, &c.accessrules.XAddr, "/onvif/AccessRules", c.accessrules.Version.Major},
        {"schedule", c.schedule.Supported, &c.schedule.XAddr, "/onvif/Schedule", c.schedule.Version.Major},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(1u, r.supported);
        EXPECT_STREQ(r.path, r.xaddr->path);
        EXPECT_STREQ("127.0.0.1", r.xaddr->host);
        EXPECT_EQ(cam.port(), (int)r.xaddr->port);
        EXPECT_EQ(17, r.major);
    }
    // No capabilities call has been made yet, so these values come from the GetServices answer.
    // One field per service shows that its set landed in its own structure.
    EXPECT_EQ(4, c.accesscontrol.MaxAccessPoints);
    EXPECT_EQ(2, c.doorcontrol.MaxDoors);
    EXPECT_EQ(2u, c.credential.SupportedIdentifierType_count);
    EXPECT_EQ(20, c.accessrules.MaxAccessProfiles);
    EXPECT_EQ(1u, c.schedule.StateReportingSupported);
}

TEST_F(AccessApi, EachServiceCapabilitiesAtItsAddress)
{
    tac_GetServiceCapabilities_RES ac{};
    ASSERT_EQ(1, onvif_tac_GetServiceCapabilities(dev.get(), nullptr, &ac)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, ac.Capabilities.ClientSuppliedTokenSupported);
    expect_sent("GetServiceCapabilities", "/onvif/AccessControl", "accesscontrol", "<tac:GetServiceCapabilities />");
    // The five calls share one operation name. Without the clear, the next expect_sent would find
    // two requests and stop.
    cam.clear_requests();

    tdc_GetServiceCapabilities_RES dc{};
    ASSERT_EQ(1, onvif_tdc_GetServiceCapabilities(dev.get(), nullptr, &dc)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, dc.Capabilities.DoorManagementSupported);
    expect_sent("GetServiceCapabilities", "/onvif/DoorControl", "doorcontrol", "<tdc:GetServiceCapabilities />");
    cam.clear_requests();

    tcr_GetServiceCapabilities_RES cr{};
    ASSERT_EQ(1, onvif_tcr_GetServiceCapabilities(dev.get(), nullptr, &cr)) << onvif_GetErrString(dev.get());
    // Three here, but two in dev->caps after GetServices, so the count must have been read from
    // this answer.
    EXPECT_EQ(3u, cr.Capabilities.SupportedIdentifierType_count);
    expect_sent("GetServiceCapabilities", "/onvif/Credential", "credential", "<tcr:GetServiceCapabilities />");
    cam.clear_requests();

    tar_GetServiceCapabilities_RES ar{};
    ASSERT_EQ(1, onvif_tar_GetServiceCapabilities(dev.get(), nullptr, &ar)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(4, ar.Capabilities.MaxAccessPoliciesPerAccessProfile);
    expect_sent("GetServiceCapabilities", "/onvif/AccessRules", "accessrules", "<tar:GetServiceCapabilities />");
    cam.clear_requests();

    tsc_GetServiceCapabilities_RES sc{};
    ASSERT_EQ(1, onvif_tsc_GetServiceCapabilities(dev.get(), nullptr, &sc)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, sc.Capabilities.ClientSuppliedTokenSupported);
    expect_sent("GetServiceCapabilities", "/onvif/Schedule", "schedule", "<tsc:GetServiceCapabilities />");
}

TEST_F(AccessApi, OneListCallPerService)
{
    // The five operation names in this test differ, so the record need not be cleared between
    // calls.
    tac_GetAccessPointInfoList_REQ page{};
    // LimitFlag is what puts Limit in the body; nothing sets a start reference, so the expected
    // body has none.
    page.LimitFlag = 1;
    page.Limit = 10;
    tac_GetAccessPointInfoList_RES aps{};
    ASSERT_EQ(1, onvif_tac_GetAccessPointInfoList(dev.get(), &page, &aps)) << onvif_GetErrString(dev.get());
    ASSERT_EQ(2, count(aps.AccessPointInfo));
    EXPECT_STREQ("ap-page-2", aps.NextStartReference);
    // The answer's list belongs to the caller, who releases it after a successful call.
    onvif_free_AccessPointInfos(&aps.AccessPointInfo);
    expect_sent("GetAccessPointInfoList", "/onvif/AccessControl", "accesscontrol",
                "<tac:GetAccessPointInfoList><tac:Limit>10</tac:Limit></tac:GetAccessPointInfoList>");

    tdc_GetDoorState_REQ door{};
    strcpy(door.Token, "Door_1");
    tdc_GetDoorState_RES state{};
    ASSERT_EQ(1, onvif_tdc_GetDoorState(dev.get(), &door, &state)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(ONVIF_DoorMode_Locked, state.DoorState.DoorMode);
    expect_sent("GetDoorState", "/onvif/DoorControl", "doorcontrol",
                "<tdc:GetDoorState><tdc:Token>Door_1</tdc:Token></tdc:GetDoorState>");

    tcr_GetCredentials_REQ creds{};
    // Token_count says how many slots to send. The access control and door control token lists are
    // filled without a count, and their empty slots are skipped instead.
    creds.Token_count = 2;
    strcpy(creds.Token[0], "Credential_1");
    strcpy(creds.Token[1], "Credential_2");
    // Held by unique_ptr so that an ASSERT leaving the test early still frees it; the parentheses
    // zero the record.
    std::unique_ptr<tcr_GetCredentials_RES> cred(new tcr_GetCredentials_RES());
    ASSERT_EQ(1, onvif_tcr_GetCredentials(dev.get(), &creds, cred.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(2, cred->Credential_count);
    EXPECT_STREQ("1A2B3C", cred->Credential[0].CredentialIdentifier[0].Value);
    expect_sent("GetCredentials", "/onvif/Credential", "credential",
                "<tcr:GetCredentials><tcr:Token>Credential_1</tcr:Token><tcr:Token>Credential_2</tcr:Token>"
                "</tcr:GetCredentials>");

    tar_GetAccessProfiles_REQ profiles{};
    profiles.Token_count = 1;
    strcpy(profiles.Token[0], "AccessProfile_1");
    std::unique_ptr<tar_GetAccessProfiles_RES> prof(new tar_GetAccessProfiles_RES());
    ASSERT_EQ(1, onvif_tar_GetAccessProfiles(dev.get(), &profiles, prof.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(1, prof->AccessProfile_count);
    EXPECT_EQ(2, prof->AccessProfile[0].AccessPolicy_count);
    expect_sent("GetAccessProfiles", "/onvif/AccessRules", "accessrules",
                "<tar:GetAccessProfiles><tar:Token>AccessProfile_1</tar:Token></tar:GetAccessProfiles>");

    tsc_GetSchedules_REQ schedules{};
    schedules.Token_count = 1;
    strcpy(schedules.Token[0], "Schedule_1");
    std::unique_ptr<tsc_GetSchedules_RES> sch(new tsc_GetSchedules_RES());
    ASSERT_EQ(1, onvif_tsc_GetSchedules(dev.get(), &schedules, sch.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(1, sch->Schedule_count);
    EXPECT_EQ(2, sch->Schedule[0].SpecialDays[0].TimeRange_count);
    expect_sent("GetSchedules", "/onvif/Schedule", "schedule",
                "<tsc:GetSchedules><tsc:Token>Schedule_1</tsc:Token></tsc:GetSchedules>");
}

// Ten identifiers of 2047 characters that all need escaping are about 100 KB of text: the
// call fails as "Request too large" and the device hears nothing.
TEST_F(AccessApi, TooLargeCredentialIsNeverSent)
{
    std::unique_ptr<tcr_CreateCredential_REQ> req(new tcr_CreateCredential_REQ());
    ONVIF_Credential& c = req->Credential;
    strcpy(c.token, "c1");
    strcpy(c.CredentialHolderReference, "p1");
    c.CredentialIdentifier_count = TCR_MAX_ITEMS;
    for (int i = 0; i < TCR_MAX_ITEMS; i++)
        memset(c.CredentialIdentifier[i].Value, '>', TCR_IDENTIFIER_VALUE_LEN - 1);
    tcr_CreateCredential_RES res{};
    EXPECT_EQ(0, onvif_tcr_CreateCredential(dev.get(), req.get(), &res));
    EXPECT_STREQ("Request too large", onvif_GetErrString(dev.get()));
    EXPECT_TRUE(cam.requests().empty());
}

} // namespace
