// Setting the device clock from this machine's: the request a canned device receives.
// Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <time.h>

#include <string>

#include "canned_fixture.h"
#include "onvif_api.h"

namespace {

// Both tests talk through dev to the canned device cam, which gives the answers and keeps the
// requests for checking.
class SetClockTest : public CannedDeviceTest {};

const char* kSetClockAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:SetSystemDateAndTimeResponse/>"
    "</s:Body></s:Envelope>";

// Builds the UTCDateTime element expected for t. Numbers are not zero-padded, so 07:05:09 gives
// Hour 7, Minute 5, Second 9. tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are written
// as 2024 and 1.
std::string utc_body(time_t t)
{
    struct tm u;
    gmtime_r(&t, &u);
    return "<tds:UTCDateTime><tt:Time><tt:Hour>" + std::to_string(u.tm_hour) + "</tt:Hour><tt:Minute>" +
           std::to_string(u.tm_min) + "</tt:Minute><tt:Second>" + std::to_string(u.tm_sec) +
           "</tt:Second></tt:Time><tt:Date><tt:Year>" + std::to_string(u.tm_year + 1900) + "</tt:Year><tt:Month>" +
           std::to_string(u.tm_mon + 1) + "</tt:Month><tt:Day>" + std::to_string(u.tm_mday) +
           "</tt:Day></tt:Date></tds:UTCDateTime>";
}

TEST_F(SetClockTest, SendsThisMachinesUtcTimeManually)
{
    cam.set_answer("SetSystemDateAndTime", 200, kSetClockAnswer);
    // The clock is read before and after the call because the second may change while it runs. The
    // loop below accepts a body carrying any second from before to after, both included.
    time_t before = time(nullptr);
    ASSERT_EQ(1, onvif_api_SetSystemDateAndTime(dev.get())) << onvif_GetErrString(dev.get());
    time_t after = time(nullptr);

    auto reqs = cam.requests();
    ASSERT_FALSE(reqs.empty());
    const std::string& body = reqs.back().body;
    EXPECT_EQ("SetSystemDateAndTime", reqs.back().op);
    EXPECT_NE(std::string::npos, body.find("<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType>"
                                           "<tds:DaylightSavings>false</tds:DaylightSavings><tds:UTCDateTime>"))
        << body;
    // The time goes out as UTC only; a TimeZone element anywhere in the body fails the test.
    EXPECT_EQ(std::string::npos, body.find("TimeZone")) << body;
    bool matched = false;
    for (time_t t = before; t <= after; t++)
        matched = matched || body.find(utc_body(t)) != std::string::npos;
    EXPECT_TRUE(matched) << body;
}

TEST_F(SetClockTest, ReportsAFault)
{
    // No answer file: the canned device answers with an ActionNotSupported fault.
    EXPECT_EQ(0, onvif_api_SetSystemDateAndTime(dev.get()));
    // A null device also gives 0.
    EXPECT_EQ(0, onvif_api_SetSystemDateAndTime(nullptr));
}

} // namespace
