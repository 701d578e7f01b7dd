// The canned device's per-operation answers: a "service.Operation" key answers that service
// only, a bare operation key every service, and the service key wins over the bare one. Its
// strict rules: each lets the client's own call through and refuses the wrong one, which
// passes while the rule is off. Its settle(): what was sent before it is recorded when it
// returns. Run through scripts/netns.sh.
#include "canned_device.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http_parse.h"
#include "loopback_connect.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_parse_tev.h"
#include "onvif_trans.h"
#include "onvif_tr2_types.h"
#include "onvif_trt_types.h"
#include "sys_buf.h"

namespace {

const char* k_one_media2_profile =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"><s:Body><tr2:GetProfilesResponse>"
    "<tr2:Profiles token=\"only\" fixed=\"false\"><tr2:Name>set</tr2:Name></tr2:Profiles>"
    "</tr2:GetProfilesResponse></s:Body></s:Envelope>";

struct Row
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> answers;   // key, body ("" = fault)
    int media_ok;           // media (ver10) GetProfiles
    int media2_profiles;    // media2 profiles read, -1 for a failed call
};

class CannedAnswers : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
    }
};

TEST_P(CannedAnswers, KeysPickTheServiceTheyName)
{
    const Row& row = GetParam();
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    std::string fault = canned_read_file(canned_default_answers() + "/device.UnknownActionFault.xml");
    for (const auto& a : row.answers)
        cam.set_answer(a.first, a.second.empty() ? 500 : 200, a.second.empty() ? fault : a.second);

    ONVIF_DEVICE* dev = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
    onvif_SetDevAddr(dev, "127.0.0.1", cam.port(), 0);
    onvif_SetTimeout(dev, 3000);

    trt_GetProfiles_RES media{};
    EXPECT_EQ(row.media_ok, onvif_trt_GetProfiles(dev, NULL, &media));
    onvif_free_Profiles(&media.Profiles);

    tr2_GetProfiles_RES media2{};
    int ok = onvif_tr2_GetProfiles(dev, NULL, &media2);
    int n = 0;
    for (ONVIF_MediaProfile* p = media2.Profiles; p; p = p->next)
        n++;
    EXPECT_EQ(row.media2_profiles, ok ? n : -1);
    onvif_free_MediaProfiles(&media2.Profiles);

    onvif_free_device(dev);
    free(dev);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CannedAnswers,
    ::testing::Values(
        Row{"no_key_answers_from_the_files", {}, 1, 2},
        Row{"service_key_hits_only_that_service", {{"media2.GetProfiles", ""}}, 1, -1},
        Row{"other_service_key_leaves_media2_alone", {{"media.GetProfiles", ""}}, 0, 2},
        Row{"bare_key_hits_every_service", {{"GetProfiles", ""}}, 0, -1},
        Row{"service_key_wins_over_bare_key",
            {{"GetProfiles", ""}, {"media2.GetProfiles", k_one_media2_profile}}, 0, 1}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// ---- strict rules ----

// 1 when the call got what a device that accepts it gives.
using StrictCall = std::function<int(ONVIF_DEVICE*, CannedDevice&)>;

int media2_profiles_with_configurations(ONVIF_DEVICE* dev, const char* type)
{
    tr2_GetProfiles_REQ req{};
    req.Type_count = 1;
    snprintf(req.Type[0], sizeof(req.Type[0]), "%s", type);
    tr2_GetProfiles_RES res{};
    int ok = onvif_tr2_GetProfiles(dev, &req, &res) && res.Profiles &&
             res.Profiles->Configurations.VideoSourceFlag && res.Profiles->Configurations.VideoEncoderFlag;
    onvif_free_MediaProfiles(&res.Profiles);
    return ok;
}

// A pull point, then one pull at the address in dev (replaced by path when given).
int pull_once(ONVIF_DEVICE* dev, CannedDevice& cam, const char* path)
{
    if (!onvif_api_CreatePullPointSubscription(dev))
        return 0;
    if (path)
        snprintf(dev->subscription_addr, sizeof(dev->subscription_addr), "http://127.0.0.1:%d%s", cam.port(), path);
    tev_PullMessages_RES res{};
    int ok = onvif_api_PullMessages(dev, 1, 10, &res);
    onvif_free_NotificationMessages(&res.NotificationMessage);
    return ok;
}

int device_information_as(ONVIF_DEVICE* dev, int ws_security, const char* pass)
{
    onvif_SetAuthMethod(dev, ws_security);
    onvif_SetAuthInfo(dev, "admin", pass);
    // A WS-Security token is stamped with the device clock: read it first, as the client does.
    onvif_api_GetSystemDateAndTime(dev);
    return onvif_api_GetDeviceInformation(dev);
}

struct StrictRow
{
    const char* name;
    CannedStrict rule;
    StrictCall right;
    StrictCall wrong;
    int wrong_code;             // the device's error code after the refused call
    const char* wrong_text;
};

class CannedStrictRules : public ::testing::TestWithParam<StrictRow> {
protected:
    static void SetUpTestSuite()
    {
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
    }
};

TEST_P(CannedStrictRules, RefuseOnlyTheWrongCall)
{
    const StrictRow& row = GetParam();
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "strict" : "lax");
        CannedDevice cam;
        ASSERT_TRUE(cam.start());
        cam.set_strict(row.rule, on);
        ONVIF_DEVICE* dev = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
        onvif_SetDevAddr(dev, "127.0.0.1", cam.port(), 0);
        onvif_SetAuthInfo(dev, "admin", "secret");
        onvif_SetTimeout(dev, 3000);

        EXPECT_EQ(1, row.right(dev, cam)) << onvif_GetErrString(dev);
        EXPECT_EQ(on ? 0 : 1, row.wrong(dev, cam));
        if (on && row.wrong_text) {
            EXPECT_EQ(row.wrong_code, dev->err.code);
            EXPECT_STREQ(row.wrong_text, onvif_GetErrString(dev));
        }
        onvif_free_device(dev);
        free(dev);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CannedStrictRules,
    ::testing::Values(
        StrictRow{"media2_profiles_carry_configurations_only_for_All", CannedStrict::Media2ProfileType,
                  [](ONVIF_DEVICE* d, CannedDevice&) { return media2_profiles_with_configurations(d, "All"); },
                  [](ONVIF_DEVICE* d, CannedDevice&) { return media2_profiles_with_configurations(d, "ALL"); },
                  0, nullptr},
        StrictRow{"subscription_calls_only_at_the_reference", CannedStrict::SubscriptionAddress,
                  [](ONVIF_DEVICE* d, CannedDevice& c) { return pull_once(d, c, nullptr); },
                  [](ONVIF_DEVICE* d, CannedDevice& c) { return pull_once(d, c, "/onvif/Events"); },
                  ONVIF_ERR_FAULT, "Resource unknown"},
        StrictRow{"wrong_password_in_a_ws_security_token", CannedStrict::Credentials,
                  [](ONVIF_DEVICE* d, CannedDevice&) { return device_information_as(d, 1, "secret"); },
                  [](ONVIF_DEVICE* d, CannedDevice&) { return device_information_as(d, 1, "wrong"); },
                  ONVIF_ERR_AUTH, "Authentication failed"},
        StrictRow{"wrong_password_in_the_digest_answer", CannedStrict::Credentials,
                  [](ONVIF_DEVICE* d, CannedDevice&) { return device_information_as(d, 0, "secret"); },
                  [](ONVIF_DEVICE* d, CannedDevice&) { return device_information_as(d, 0, "wrong"); },
                  ONVIF_ERR_AUTH, "Authentication failed"}),
    [](const ::testing::TestParamInfo<StrictRow>& i) { return std::string(i.param.name); });

// A raw connection to the device with text already sent; -1 when it could not connect.
int sendRaw(int port, const std::string& text)
{
    int fd = loopback_connect(port);
    if (fd < 0 || send(fd, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size()) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// Everything the device sends on fd until it closes (or reads time out).
std::string readAll(int fd)
{
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof(buf), 0)) > 0)
        got.append(buf, (size_t)n);
    close(fd);
    return got;
}

std::string soapHead(const char* op)
{
    return std::string("POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: application/soap+xml; action=\"http://www.onvif.org/ver10/device/wsdl/") +
           op + "\"\r\n";
}

// Two requests queue up while the device is still reading the first one: once settle()
// returns both are recorded, in order, and settle itself leaves no request and takes no fault.
TEST(CannedSettle, WhatWasSentBeforeIsRecordedWhenItReturns)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    const int first = sendRaw(cam.port(), soapHead("GetScopes"));
    ASSERT_GE(first, 0);
    const int second = sendRaw(cam.port(), soapHead("GetSystemDateAndTime") + "Content-Length: 0\r\n\r\n");
    ASSERT_GE(second, 0);
    ASSERT_EQ(4, send(first, "\r\n\r\n", 4, MSG_NOSIGNAL));
    ASSERT_TRUE(cam.settle());
    std::vector<std::string> ops;
    for (const CannedRequest& r : cam.requests())
        ops.push_back(r.op);
    EXPECT_EQ(std::vector<std::string>({"GetScopes", "GetSystemDateAndTime"}), ops);
    EXPECT_EQ(0u, readAll(first).find("HTTP/1.1 200"));
    EXPECT_EQ(0u, readAll(second).find("HTTP/1.1 200"));

    cam.clear_requests();
    cam.fail(CannedFault::Close, 1);
    ASSERT_TRUE(cam.settle());
    const int third = sendRaw(cam.port(), soapHead("GetScopes") + "Content-Length: 0\r\n\r\n");
    ASSERT_GE(third, 0);
    EXPECT_EQ("", readAll(third)) << "settle took the fault meant for the next request";
    ASSERT_EQ(1u, cam.requests().size());

    cam.stop();
    EXPECT_FALSE(cam.settle());
}

// A held operation is read and never answered, while every other request (another operation,
// the same one without the body part, another download) is answered at once; the held
// connections close when the device stops.
TEST(CannedHold, OneCallHangsWhileTheRestAnswers)
{
    CannedDevice cam;
    cam.set_file("other.jpg", "JPEG");
    cam.hold("device.GetScopes", "Profile_2");
    cam.hold("GET snapshot");
    ASSERT_TRUE(cam.start());
    const std::string body = "<Profile_2/>";
    const struct {
        const char* name;
        std::string request;
        bool held;
    } rows[] = {
        {"held operation with the body part",
         soapHead("GetScopes") + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, true},
        {"same operation without it", soapHead("GetScopes") + "Content-Length: 0\r\n\r\n", false},
        {"another operation", soapHead("GetSystemDateAndTime") + "Content-Length: 0\r\n\r\n", false},
        {"held download", "GET /onvif/snapshot?Profile_1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"another download", "GET /onvif/other.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
    };
    std::vector<int> held;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const int fd = sendRaw(cam.port(), r.request);
        ASSERT_GE(fd, 0);
        if (r.held) {
            held.push_back(fd);
            continue;
        }
        EXPECT_EQ(0u, readAll(fd).find("HTTP/1.1 200"));
    }
    ASSERT_TRUE(cam.settle());
    EXPECT_EQ(5u, cam.requests().size());
    for (int fd : held) {
        pollfd p = {fd, POLLIN, 0};
        EXPECT_EQ(0, poll(&p, 1, 0)) << "a held request was answered";
    }
    cam.stop();
    for (int fd : held)
        EXPECT_EQ("", readAll(fd));
}

// A stopped device refuses connections on its port, and no other peer of the test can take the
// port meanwhile and answer in the device's place (the kernel's pick for port 0 is
// RefusingPortHold's). Started there again, the device answers as before.
TEST(CannedStop, ThePortStaysTheDevicesAndRefuses)
{
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    const int port = cam.port();
    // An answered request: the device closes first, which leaves TIME_WAIT on its port.
    EXPECT_EQ(0u, readAll(sendRaw(port, soapHead("GetScopes") + "Content-Length: 0\r\n\r\n")).find("HTTP/1.1 200"));
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "stopped again" : "stopped");
        cam.stop();
        EXPECT_EQ(-1, loopback_connect(port)) << "a stopped device's port took a connection";
        CannedDevice other;
        EXPECT_FALSE(other.start(port)) << "another peer was started on the stopped device's port";
        ASSERT_TRUE(cam.start(port));
        EXPECT_EQ(0u, readAll(sendRaw(port, soapHead("GetScopes") + "Content-Length: 0\r\n\r\n")).find("HTTP/1.1 200"));
    }
}

} // namespace
