// The subscription-manager calls against a device that serves them only at the reference it
// returned for the subscription: the whole life of a pull point, and the renewal of a pushed
// subscription, with the path of every request checked. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "canned_device.h"
#include "canned_fixture.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_parse_tev.h"
#include "onvif_trans.h"

namespace {

const uint16_t k_listen_port = 30130;

class SubscriptionCalls : public CannedDeviceTest {
protected:
    void SetUp() override
    {
        CannedDeviceTest::SetUp();
        cam.set_strict(CannedStrict::SubscriptionAddress);
    }
    std::string self() const { return "http://127.0.0.1:" + std::to_string(cam.port()); }
    // The (operation, path) of every SOAP request the device saw.
    std::vector<std::pair<std::string, std::string>> calls()
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const CannedRequest& r : cam.requests())
            out.emplace_back(r.op, r.uri);
        return out;
    }
};

TEST_F(SubscriptionCalls, PullPointLivesAtItsReference)
{
    ASSERT_EQ(1, onvif_api_GetCapabilities(dev.get())) << onvif_GetErrString(dev.get());
    cam.set_answer("PullMessages", 200,
                   canned_read_file(canned_default_answers() + "/events.PullMessagesMotion.xml"));
    cam.clear_requests();

    ASSERT_EQ(1, onvif_api_CreatePullPointSubscription(dev.get())) << onvif_GetErrString(dev.get());
    const std::string ref = "/onvif/events?sub=1";
    EXPECT_EQ(self() + ref, dev->subscription_addr);

    tev_PullMessages_RES res{};
    ASSERT_EQ(1, onvif_api_PullMessages(dev.get(), 1, 10, &res)) << onvif_GetErrString(dev.get());
    ASSERT_NE(nullptr, res.NotificationMessage);
    EXPECT_STREQ("tns1:VideoSource/MotionAlarm", res.NotificationMessage->Topic);
    const ONVIF_SimpleItem* state = res.NotificationMessage->Message.Data.SimpleItem;
    ASSERT_NE(nullptr, state);
    EXPECT_STREQ("State", state->Name);
    EXPECT_STREQ("true", state->Value);
    onvif_free_NotificationMessages(&res.NotificationMessage);

    tev_Renew_REQ renew{};
    renew.TerminationTime = 60;
    EXPECT_EQ(1, onvif_tev_Renew(dev.get(), &renew, NULL)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1, onvif_api_Unsubscribe(dev.get())) << onvif_GetErrString(dev.get());

    // Ended on the device: the reference is gone, and the device says so.
    EXPECT_EQ(0, onvif_api_PullMessages(dev.get(), 1, 10, &res));
    EXPECT_STREQ("Resource unknown", onvif_GetErrString(dev.get()));

    const std::vector<std::pair<std::string, std::string>> want = {
        {"CreatePullPointSubscription", "/onvif/Events"},
        {"PullMessages", ref},
        {"Renew", ref},
        {"Unsubscribe", ref},
        {"PullMessages", ref},
    };
    EXPECT_EQ(want, calls());
    // The addressing header names the same reference.
    for (const CannedRequest& r : cam.requests())
        if (r.op != "CreatePullPointSubscription") {
            EXPECT_NE(std::string::npos, r.body.find(">" + self() + ref + "</wsa:To>")) << r.body;
        }
}

// A reference that names another host: the calls stay on the device's own address, so the
// credentials never travel to that host.
TEST_F(SubscriptionCalls, AReferenceElsewhereIsCalledOnTheDevice)
{
    const struct
    {
        const char* stored;
        const char* path;
    } rows[] = {
        {"http://192.0.2.50:8080/onvif/events?sub=1", "/onvif/events?sub=1"},
        {"https://camera.invalid/onvif/events?sub=1", "/onvif/events?sub=1"},
        {"HTTPS://192.0.2.50/onvif/events?sub=1", "/onvif/events?sub=1"},
        {"/onvif/events?sub=1", "/onvif/events?sub=1"},
    };
    ASSERT_EQ(1, onvif_api_CreatePullPointSubscription(dev.get()));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.stored);
        snprintf(dev->subscription_addr, sizeof(dev->subscription_addr), "%s", r.stored);
        cam.clear_requests();
        tev_PullMessages_RES res{};
        EXPECT_EQ(1, onvif_api_PullMessages(dev.get(), 1, 10, &res)) << onvif_GetErrString(dev.get());
        onvif_free_NotificationMessages(&res.NotificationMessage);
        auto reqs = cam.requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_EQ(r.path, reqs[0].uri);
    }
}

struct FailCount
{
    std::atomic<int> calls{0};
    static int cb(ONVIF_DEVICE*, void* user)
    {
        ((FailCount*)user)->calls++;
        return 0;
    }
};

bool wait_for(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The renew timer sends Renew to the subscription; once the device no longer knows the
// reference it refuses, and the failure reaches the application.
TEST_F(SubscriptionCalls, RenewalGoesToTheReferenceAndReportsARefusal)
{
    cam.set_answer("Subscribe", 200,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
                   "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
                   "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><s:Body><wsnt:SubscribeResponse>"
                   "<wsnt:SubscriptionReference><wsa:Address>http://@SELF@/onvif/Events</wsa:Address>"
                   "</wsnt:SubscriptionReference><wsnt:CurrentTime>2026-10-03T02:56:20Z</wsnt:CurrentTime>"
                   "<wsnt:TerminationTime>2026-10-03T02:57:20Z</wsnt:TerminationTime>"
                   "</wsnt:SubscribeResponse></s:Body></s:Envelope>");
    ASSERT_EQ(1, onvif_event_init(1, "127.0.0.1", k_listen_port, 0, NULL, 0, NULL, NULL, 0, 10));
    FailCount fails;
    onvif_set_subscribe_fail_cb(FailCount::cb, &fails);
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 3)) << onvif_GetErrString(dev.get());
    const std::string ref = "/onvif/events?sub=1";
    ASSERT_EQ(self() + ref, dev->subscription_addr);
    auto renews = [&] {
        int n = 0;
        for (const CannedRequest& r : cam.requests())
            n += r.op == "Renew";
        return n;
    };
    ASSERT_TRUE(wait_for([&] { return renews() >= 2; }));
    EXPECT_EQ(0, fails.calls.load());
    for (const CannedRequest& r : cam.requests())
        if (r.op == "Renew") {
            EXPECT_EQ(ref, r.uri);
        }

    // The device forgot the subscription (it restarted, say).
    onvif_device_lock(dev.get());
    snprintf(dev->subscription_addr, sizeof(dev->subscription_addr), "%s/onvif/events?sub=9", self().c_str());
    onvif_device_unlock(dev.get());
    ASSERT_TRUE(wait_for([&] { return fails.calls.load() >= 1; }));
    EXPECT_EQ(0u, dev->subscribed);
    EXPECT_EQ(nullptr, onvif_event_find_sub(dev.get()));
    onvif_set_subscribe_fail_cb(NULL, NULL);
    onvif_event_deinit();
}

}  // namespace
