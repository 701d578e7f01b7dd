// The SOAP transport against the canned device: every error code reached by a real fault,
// the one 401 retry, the fallback to the device's own address, the P2P bridge, and the plain
// file download and upload. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "canned_device.h"
#include "canned_fixture.h"
#include "dns_zone.h"
#include "http/peer.h"
#include "http_auth_cache.h"
#include "http_parse.h"
#include "log_capture.h"
#include "net_cancel.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_header.h"
#include "onvif_op_table.h"
#include "onvif_p2p_seam.h"
#include "onvif_tds_types.h"
#include "onvif_test_util.h"
#include "onvif_trt_types.h"
#include "onvif_trans.h"
#include "refusing_port.h"
#include "sys_buf.h"
#include "sys_os.h"
#include "tls_pin.h"
#include "tls_trickle.h"

namespace {

// Shorter timeout than make_device: these cases wait for silent peers.
DevPtr trans_device(int port, const char* user = "admin", const char* pass = "secret")
{
    DevPtr d((ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE)));
    onvif_SetDevAddr(d.get(), "127.0.0.1", port, 0);
    onvif_SetAuthInfo(d.get(), user, pass);
    onvif_SetTimeout(d.get(), 2000);
    return d;
}

class OnvifTrans : public CannedPoolsTest {
protected:
    void SetUp() override { ASSERT_TRUE(cam.start()); }
    void TearDown() override { p2p_seam_set_hooks(NULL, NULL); }

    std::string fixture(const std::string& rel)
    {
        return canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
    }

    CannedDevice cam;
};

// ---- error codes reached by real faults ----

struct FaultRow {
    const char* name;
    CannedFault fault;
    int code;
    uint32_t non_onvif;
    const char* text;
    size_t requests;        // how many requests the device saw
};

TEST_F(OnvifTrans, EachFaultOfTheDeviceGivesItsCodeAndText)
{
    const FaultRow rows[] = {
        {"answer", CannedFault::None, ONVIF_ERR_OK, 0, "OK", 1},
        {"HTML login page", CannedFault::Html, ONVIF_ERR_PARSE, 1, "The address answers with a web page, not ONVIF", 1},
        {"401 with an HTML page and no challenge", CannedFault::Html401, ONVIF_ERR_AUTH, 0,
         "Authentication failed", 1},
        {"SOAP fault", CannedFault::SoapFault, ONVIF_ERR_FAULT, 0, "Optional Action Not Implemented", 1},
        {"no XML", CannedFault::Garbage, ONVIF_ERR_PARSE, 0, "Parse failed", 1},
        {"XML without SOAP Body", CannedFault::NoEnvelope, ONVIF_ERR_PARSE, 0, "Parse failed", 1},
        {"empty body", CannedFault::NoBody, ONVIF_ERR_NULL_CONTENT, 0, "Null content", 1},
        {"answer to another operation", CannedFault::OtherAnswer, ONVIF_ERR_HANDLE, 0, "Handle failed", 1},
        {"empty SOAP Body", CannedFault::EmptyBody, ONVIF_ERR_EMPTY_ANSWER, 0, "The device sent an empty answer", 1},
        {"connection closed unanswered", CannedFault::Close, ONVIF_ERR_RECV_TIMEOUT, 0, "Receive timeout", 1},
        {"silence", CannedFault::Silence, ONVIF_ERR_RECV_TIMEOUT, 0, "Receive timeout", 1},
        {"Digest challenge answered", CannedFault::Digest401, ONVIF_ERR_OK, 0, "OK", 2},
        {"credentials refused after the one retry", CannedFault::Always401, ONVIF_ERR_AUTH, 0,
         "Authentication failed", 2},
    };
    for (const FaultRow& r : rows) {
        SCOPED_TRACE(r.name);
        DevPtr dev = trans_device(cam.port());
        onvif_SetTimeout(dev.get(), 1000);
        cam.clear_requests();
        cam.fail(r.fault);
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        int ok = onvif_tds_GetDeviceInformation(dev.get(), NULL, &res);
        EXPECT_EQ(r.code == ONVIF_ERR_OK ? 1 : 0, ok);
        EXPECT_EQ(r.code, dev->err.code);
        EXPECT_EQ(r.non_onvif, dev->err.non_onvif);
        EXPECT_STREQ(r.text, onvif_GetErrString(dev.get()));
        EXPECT_EQ(r.requests, cam.requests().size());
        if (ok) {
            EXPECT_STREQ("EZVIZ", res.Manufacturer);
        }
        cam.fail(CannedFault::None);
    }
}

// What an answer says depends on its status and on what its body holds: a SOAP fault speaks
// for itself whatever the status; a body that is no SOAP (none, plain text, a web page, broken
// XML) tells the status of an error answer, never "Null content" or "Parse failed"; a 401 is a
// refused login, also after the Digest answer; only a 2xx web page in place of the answer is
// no ONVIF.
TEST_F(OnvifTrans, WhatAnAnswerSaysByItsStatusAndBody)
{
    const std::string page =
        "<!DOCTYPE html>\n<html><head><title>Error</title></head><body>Service Unavailable</body></html>\n";
    const std::string plain = "Not Found\n";
    const std::string broken = "<?xml version=\"1.0\"?><env:Envelope><env:Body><oops";
    const std::string fault = fixture("2bad/device-4/device.UnknownActionFault.xml");
    ASSERT_FALSE(fault.empty());
    const std::string web = "The address answers with a web page, not ONVIF";
    const std::string reason = "Optional Action Not Implemented";
    struct Row
    {
        const char* name;
        CannedFault fault;
        int status;             // of the answer set, 0 for none (the fault answers)
        const std::string* body;
        int code;
        uint32_t non_onvif;
        std::string text;
        size_t requests;
        std::string head = "";  // header lines of the answer's own
    } rows[] = {
        {"200, no body", CannedFault::None, 200, nullptr, ONVIF_ERR_NULL_CONTENT, 0, "Null content", 1},
        {"200, plain text", CannedFault::None, 200, &plain, ONVIF_ERR_PARSE, 0, "Parse failed", 1},
        {"200, broken XML", CannedFault::None, 200, &broken, ONVIF_ERR_PARSE, 0, "Parse failed", 1},
        {"200, web page", CannedFault::None, 200, &page, ONVIF_ERR_PARSE, 1, web, 1},
        {"200, fault", CannedFault::None, 200, &fault, ONVIF_ERR_FAULT, 0, reason, 1},
        {"404, no body", CannedFault::None, 404, nullptr, ONVIF_ERR_SERVER, 0, "Not found (HTTP 404)", 1},
        {"404, plain text", CannedFault::None, 404, &plain, ONVIF_ERR_SERVER, 0, "Not found (HTTP 404)", 1},
        {"404, broken XML", CannedFault::None, 404, &broken, ONVIF_ERR_SERVER, 0, "Not found (HTTP 404)", 1},
        {"404, web page", CannedFault::None, 404, &page, ONVIF_ERR_SERVER, 0, "Not found (HTTP 404)", 1},
        {"404, fault", CannedFault::None, 404, &fault, ONVIF_ERR_FAULT, 0, reason, 1},
        {"500, no body", CannedFault::None, 500, nullptr, ONVIF_ERR_SERVER, 0, "Server error (HTTP 500)", 1},
        {"500, plain text", CannedFault::None, 500, &plain, ONVIF_ERR_SERVER, 0, "Server error (HTTP 500)", 1},
        {"500, broken XML", CannedFault::None, 500, &broken, ONVIF_ERR_SERVER, 0, "Server error (HTTP 500)", 1},
        {"500, web page", CannedFault::None, 500, &page, ONVIF_ERR_SERVER, 0, "Server error (HTTP 500)", 1},
        {"500, fault", CannedFault::None, 500, &fault, ONVIF_ERR_FAULT, 0, reason, 1},
        {"503, web page", CannedFault::None, 503, &page, ONVIF_ERR_SERVER, 0, "Server error (HTTP 503)", 1},
        // A refused request is no server error; a 403 is the account's missing right.
        {"400, no body", CannedFault::None, 400, nullptr, ONVIF_ERR_SERVER, 0, "Request refused (HTTP 400)", 1},
        {"400, web page", CannedFault::None, 400, &page, ONVIF_ERR_SERVER, 0, "Request refused (HTTP 400)", 1},
        {"403, web page", CannedFault::None, 403, &page, ONVIF_ERR_SERVER, 0,
         "Access denied: the account lacks the right (HTTP 403)", 1},
        {"405, plain text", CannedFault::None, 405, &plain, ONVIF_ERR_SERVER, 0, "Request refused (HTTP 405)", 1},
        {"405, fault", CannedFault::None, 405, &fault, ONVIF_ERR_FAULT, 0, reason, 1},
        // A redirection says where it points; one that names nothing says so.
        {"301, no body", CannedFault::None, 301, nullptr, ONVIF_ERR_SERVER, 0,
         "Moved to https://10.0.0.9/onvif/device_service (HTTP 301)", 1,
         "Location: https://10.0.0.9/onvif/device_service\r\n"},
        {"302, web page", CannedFault::None, 302, &page, ONVIF_ERR_SERVER, 0, "Moved to /login.html (HTTP 302)", 1,
         "location: /login.html\r\n"},
        {"302 naming nothing", CannedFault::None, 302, nullptr, ONVIF_ERR_SERVER, 0,
         "Moved, without saying where (HTTP 302)", 1},
        {"200 login page", CannedFault::Html, 0, nullptr, ONVIF_ERR_PARSE, 1, web, 1},
        {"401 with a page and no challenge", CannedFault::Html401, 0, nullptr, ONVIF_ERR_AUTH, 0, "Authentication failed", 1},
        {"401 with a page after the Digest answer", CannedFault::Always401Html, 0, nullptr, ONVIF_ERR_AUTH, 0,
         "Authentication failed", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DevPtr dev = trans_device(cam.port());
        cam.clear_requests();
        cam.fail(r.fault);
        if (r.status)
            cam.set_answer("GetDeviceInformation", r.status, r.body ? *r.body : std::string(), r.head);
        EXPECT_EQ(0, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
        EXPECT_EQ(r.code, dev->err.code);
        EXPECT_EQ(r.non_onvif, dev->err.non_onvif);
        EXPECT_EQ(r.text, onvif_GetErrString(dev.get()));
        EXPECT_EQ(r.requests, cam.requests().size());
        cam.fail(CannedFault::None);
        cam.set_answer("GetDeviceInformation", 200,
                       canned_read_file(canned_default_answers() + "/device.GetDeviceInformation.xml"));
    }
}

// Where a redirection points is the peer's text shown to the operator: its login masked,
// control characters dropped, other bytes escaped, and cut to a line with "..." at the cut.
TEST_F(OnvifTrans, ARedirectionsLocationIsShownBoundedAndPlain)
{
    const std::string host = "http://10.0.0.9/";                     // 16 bytes
    const std::string a59(59, 'a');     // an escape after these would straddle the cut
    struct Row
    {
        const char* name;
        std::string location;
        std::string shown;
    } rows[] = {
        {"login masked", "http://admin:s3cret@10.0.0.9/onvif", "http://***@10.0.0.9/onvif"},
        {"control characters dropped", host + "a\x01\x1b[2Jb\x7f\tc", host + "a[2Jbc"},
        {"bytes outside ASCII escaped", host + "caf\xc3\xa9\xe2\x80\xae", host + "caf%C3%A9%E2%80%AE"},
        {"79 bytes kept whole", host + std::string(63, 'a'), host + std::string(63, 'a')},
        {"a byte more is cut", host + std::string(64, 'a'), host + std::string(60, 'a') + "..."},
        {"long cut to a line", host + std::string(1500, 'a'), host + std::string(60, 'a') + "..."},
        {"cut before an escape, not in it", host + a59 + "\xc3\xa9", host + a59 + "..."},
        {"login masked in a long one", "http://admin:s3cret@10.0.0.9/" + std::string(400, 'b'),
         "http://***@10.0.0.9/" + std::string(56, 'b') + "..."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DevPtr dev = trans_device(cam.port());
        cam.set_answer("GetDeviceInformation", 302, "", "Location: " + r.location + "\r\n");
        EXPECT_EQ(0, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
        EXPECT_EQ(ONVIF_ERR_SERVER, dev->err.code);
        EXPECT_EQ("Moved to " + r.shown + " (HTTP 302)", std::string(onvif_GetErrString(dev.get())));
        EXPECT_LT(strlen(dev->err.location), sizeof(dev->err.location));
    }
}

// A camera whose plain HTTP only points at its https service, as lighttpd says it.
TEST_F(OnvifTrans, ACameraThatSendsHttpToHttpsSaysWhere)
{
    LighttpdDevice web;
    LighttpdDevice::Options opt;
    opt.digest = false;
    opt.redirect = "https://127.0.0.1:8443/onvif/device_service";
    ASSERT_TRUE(web.start(opt)) << web.error();
    DevPtr dev = trans_device(web.port());
    EXPECT_EQ(0, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
    EXPECT_EQ(ONVIF_ERR_SERVER, dev->err.code);
    EXPECT_EQ(301, dev->err.http_status);
    EXPECT_STREQ("Moved to https://127.0.0.1:8443/onvif/device_service (HTTP 301)", onvif_GetErrString(dev.get()));
}

TEST_F(OnvifTrans, FaultsOfRealDevicesAreDecoded)
{
    struct Row {
        const char* file;
        int status;
        int code;
        const char* text;
    } rows[] = {
        {"onvif-nvt/family-e/core/GetDeviceInformation.Error.xml", 400, ONVIF_ERR_AUTH, "Authentication failed"},
        {"2bad/device-4/device.UnknownActionFault.xml", 500, ONVIF_ERR_FAULT, nullptr},
        {"2bad/device-1/device.GetSystemDateAndTimeUnauthorizedFault.xml", 401, ONVIF_ERR_AUTH,
         "Authentication failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        std::string xml = fixture(r.file);
        ASSERT_FALSE(xml.empty());
        DevPtr dev = trans_device(cam.port());
        // A 401 with a fault and no challenge: nothing to answer, so nothing is resent.
        cam.set_fault_body(xml, r.status);
        cam.fail(CannedFault::SoapFault);
        EXPECT_EQ(0, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
        EXPECT_EQ(r.code, dev->err.code);
        if (r.text) {
            EXPECT_STREQ(r.text, onvif_GetErrString(dev.get()));
        } else {
            EXPECT_STRNE("", dev->err.fault.Reason);
            EXPECT_STREQ(dev->err.fault.Reason, onvif_GetErrString(dev.get()));
        }
    }
}

TEST_F(OnvifTrans, ErrorTextsOfEveryCode)
{
    struct Row {
        int code;
        uint32_t non_onvif;
        const char* text;
    } rows[] = {
        {0, 0, "OK"}, {-1, 0, "Connect failure"}, {-2, 0, "Memory malloc failure"},
        {-3, 0, "Not support https"}, {-4, 0, "Receive timeout"}, {-5, 0, "Invalid content type"},
        {-6, 0, "Null content"}, {-7, 0, "Parse failed"}, {-8, 0, "Handle failed"},
        {-9, 0, "the reason"}, {-13, 0, "Send failure"}, {-14, 0, "Authentication failed"},
        {-12, 0, "Invalid request"}, {-1, 1, "The address answers with a web page, not ONVIF"}, {0, 1, "The address answers with a web page, not ONVIF"},
        {-15, 0, "Server error (HTTP 502)"},
        {-16, 0, "asks for Basic authentication over an unencrypted connection"},
        {-17, 0, "Certificate changed"}, {-19, 0, "Cancelled"}, {-21, 0, "The device sent an empty answer"},
        {-22, 0, "The device answered without the data asked for (not supported)"},
    };
    DevPtr dev = trans_device(cam.port());
    snprintf(dev->err.fault.Reason, sizeof(dev->err.fault.Reason), "the reason");
    dev->err.http_status = 502;
    for (const auto& r : rows) {
        dev->err.code = r.code;
        dev->err.non_onvif = r.non_onvif;
        EXPECT_STREQ(r.text, onvif_GetErrString(dev.get())) << r.code << "/" << r.non_onvif;
    }
    EXPECT_STREQ("", onvif_GetErrString(nullptr));
}

TEST_F(OnvifTrans, TheRetryAfterAChallengeCarriesDigestAndANewToken)
{
    DevPtr dev = trans_device(cam.port());
    onvif_SetAuthMethod(dev.get(), 1);
    dev->time_sync = ONVIF_TIME_SYNC_NONE;
    dev->sync_time = 1;     // not the first clock read: the token goes along
    cam.fail(CannedFault::Digest401);
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL)) << onvif_GetErrString(dev.get());
    auto reqs = cam.requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("", reqs[0].authorization);
    EXPECT_EQ(0u, reqs[1].authorization.find("Digest "));
    EXPECT_NE(std::string::npos, reqs[1].authorization.find("username=\"admin\""));
    auto nonce = [](const std::string& body) {
        size_t a = body.find("Nonce");
        a = body.find('>', a);
        return body.substr(a + 1, body.find('<', a) - a - 1);
    };
    EXPECT_NE(std::string::npos, reqs[0].body.find("UsernameToken"));
    EXPECT_NE(nonce(reqs[0].body), nonce(reqs[1].body));
}

TEST_F(OnvifTrans, TheDebugLogKeepsNoCredentials)
{
    LogCapture log(LOG_LV_DEBUG);
    DevPtr dev = trans_device(cam.port());
    onvif_SetAuthMethod(dev.get(), 1);
    dev->sync_time = 1;
    cam.fail(CannedFault::Digest401);
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
    auto reqs = cam.requests();
    ASSERT_EQ(2u, reqs.size());
    const std::string& body = reqs[1].body;
    size_t a = body.find('>', body.find(":Password"));
    std::string digest = body.substr(a + 1, body.find('<', a) - a - 1);
    ASSERT_GE(digest.size(), 20u);
    std::string auth = reqs[1].authorization;
    a = auth.find("response=\"") + 10;
    std::string response = auth.substr(a, auth.find('"', a) - a);
    ASSERT_EQ(32u, response.size());

    EXPECT_TRUE(log.contains("<tds:GetDeviceInformation />"));  // the body is logged
    EXPECT_FALSE(log.contains(digest));
    EXPECT_FALSE(log.contains(response));
    EXPECT_FALSE(log.contains("secret"));
}

// ---- the device clock at a day change ----

// A device whose clock, read 45 s ago at 23:59:30 UTC, has since passed midnight.
void past_midnight(ONVIF_DEVICE* dev)
{
    onvif_SetAuthMethod(dev, 1);
    dev->time_sync = ONVIF_TIME_SYNC_UTC;
    dev->dev_time = ONVIF_DateTime{23, 59, 30, 2026, 3, 1};
    dev->sync_time = (int64_t)time(NULL) - 45;
}

std::string created_of(const std::string& body)
{
    size_t a = body.find('>', body.find("<wsu:Created"));
    return a == std::string::npos ? "" : body.substr(a + 1, body.find('<', a) - a - 1);
}

TEST_F(OnvifTrans, ADayChangeReadsTheClockBareBeforeTheRequest)
{
    DevPtr dev = trans_device(cam.port());
    past_midnight(dev.get());
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL)) << onvif_GetErrString(dev.get());
    auto reqs = cam.requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ("GetSystemDateAndTime", reqs[0].op);
    EXPECT_EQ(std::string::npos, reqs[0].body.find("wsse:Security")) << "the clock request carried a token";
    EXPECT_EQ("GetDeviceInformation", reqs[1].op);
    EXPECT_NE(std::string::npos, reqs[1].body.find("wsse:Security"));
    ASSERT_EQ((uint32_t)ONVIF_TIME_SYNC_UTC, dev->time_sync);
    char day[16];
    snprintf(day, sizeof(day), "%04d-%02d-%02dT", dev->dev_time.Year, dev->dev_time.Month, dev->dev_time.Day);
    EXPECT_EQ(0u, created_of(reqs[1].body).find(day)) << "Created from the fresh device clock";

    cam.clear_requests();
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
    EXPECT_EQ(1u, cam.requests().size()) << "one re-sync per day change";
}

int g_resync_running;
int resync_tracked(ONVIF_DEVICE* dev)
{
    __atomic_store_n(&g_resync_running, 1, __ATOMIC_SEQ_CST);
    int ok = onvif_api_GetSystemDateAndTime(dev);
    __atomic_store_n(&g_resync_running, 0, __ATOMIC_SEQ_CST);
    return ok;
}

TEST_F(OnvifTrans, NoLockIsHeldWhileTheClockIsReadAgain)
{
    CannedDevice silent;
    ASSERT_TRUE(silent.start());
    silent.fail(CannedFault::Silence);
    DevPtr a = trans_device(silent.port());
    onvif_SetTimeout(a.get(), 10000);
    past_midnight(a.get());
    // Another device on the same lock stripe, answered at once.
    std::vector<DevPtr> others;
    while (others.empty() || onvif_device_lock_stripe(others.back().get()) != onvif_device_lock_stripe(a.get()))
        others.push_back(trans_device(cam.port()));
    ONVIF_DEVICE* b = others.back().get();

    onvif_header_set_resync(resync_tracked);
    std::thread t([&] { onvif_tds_GetDeviceInformation(a.get(), NULL, NULL); });
    for (int i = 0; i < 5000 && silent.requests().empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(1u, silent.requests().size()) << "the re-sync never reached its peer";
    EXPECT_EQ(1, onvif_tds_GetDeviceInformation(b, NULL, NULL)) << onvif_GetErrString(b);
    EXPECT_EQ(1, __atomic_load_n(&g_resync_running, __ATOMIC_SEQ_CST))
        << "the other device waited for the silent re-sync";
    silent.stop();
    t.join();
    onvif_header_set_resync(nullptr);
    EXPECT_EQ("GetSystemDateAndTime", silent.requests().at(0).op);
}

TEST_F(OnvifTrans, RequestHeadSaysWhatTheDeviceNeeds)
{
    DevPtr dev = trans_device(cam.port());
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
    auto reqs = cam.requests();
    ASSERT_EQ(1u, reqs.size());
    const std::string& h = reqs[0].head;
    EXPECT_EQ(0u, h.find("POST /onvif/device_service HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, h.find("Host: 127.0.0.1:" + std::to_string(cam.port()) + "\r\n"));
    EXPECT_NE(std::string::npos, h.find("User-Agent: Marlune onvif client V12.7\r\n"));
    EXPECT_NE(std::string::npos,
              h.find("Content-Type: application/soap+xml; charset=utf-8; "
                     "action=\"http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation\"\r\n"));
    EXPECT_NE(std::string::npos, h.find("Content-Length: " + std::to_string(reqs[0].body.size()) + "\r\n"));
    EXPECT_NE(std::string::npos, h.find("Connection: close\r\n"));
    EXPECT_NE(std::string::npos, reqs[0].body.find("<tds:GetDeviceInformation />"));
}

// ---- where the request goes ----

TEST_F(OnvifTrans, AnUnreachableServiceAddressFallsBackToTheDeviceWithItsPath)
{
    DevPtr dev = trans_device(cam.port());
    // Nothing listens on 127.0.0.2: the service address a camera reported wrongly.
    ONVIF_XADDR media = {0, (uint32_t)cam.port(), "127.0.0.2", "/onvif/Media"};
    HTTPREQ req;
    onvif_SetReq(&req, &media);
    trt_GetProfiles_RES res;
    memset(&res, 0, sizeof(res));
    ASSERT_EQ(1, http_onvif_trans(&req, 1000, ONVIF_OP_trt_GetProfiles, dev.get(), NULL, &res))
        << onvif_GetErrString(dev.get());
    onvif_free_Profiles(&res.Profiles);
    auto reqs = cam.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("/onvif/Media", reqs[0].uri);
}

TEST_F(OnvifTrans, ConnectFailuresDoNotWander)
{
    DevPtr dev = trans_device(cam.port());
    struct Row {
        const char* name;
        const char* host;
    } rows[] = {
        {"the device's own address refuses", "127.0.0.1"},
        {"a name that does not resolve is not replaced by the device", "camera.invalid"},
    };
    RefusingPort refusing;
    const int refused = refusing.port();
    ASSERT_NE(0, refused);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ONVIF_XADDR a = {0, (uint32_t)refused, "", "/onvif/device_service"};
        snprintf(a.host, sizeof(a.host), "%s", r.host);
        DevPtr d = trans_device(refused);
        HTTPREQ req;
        onvif_SetReq(&req, &a);
        EXPECT_EQ(0, http_onvif_trans(&req, 1000, ONVIF_OP_tds_GetDeviceInformation, d.get(), NULL, NULL));
        EXPECT_EQ(ONVIF_ERR_CONNECT, d->err.code);
        EXPECT_STREQ("Connect failure", onvif_GetErrString(d.get()));
        EXPECT_EQ(-1, req.cfd);
    }
    // An unresolvable service host with a reachable device: still no request anywhere.
    ONVIF_XADDR a = {0, (uint32_t)cam.port(), "camera.invalid", "/onvif/Media"};
    HTTPREQ req;
    onvif_SetReq(&req, &a);
    EXPECT_EQ(0, http_onvif_trans(&req, 1000, ONVIF_OP_trt_GetProfiles, dev.get(), NULL, NULL));
    EXPECT_EQ(ONVIF_ERR_CONNECT, dev->err.code);
    EXPECT_TRUE(cam.requests().empty());
}

// A camera by name (dns_zone.h) on 127.0.0.3, with another address of the name that never
// answers a connect: the call reaches the camera within its time-out wherever that address
// stands, and a name reached over IPv6 is no IPv6 literal in the Host line.
class OnvifTransNames : public CannedPoolsTest {};

TEST_F(OnvifTransNames, EveryAddressOfTheNameIsTried)
{
    DnsZone zone;
    std::string why;
    ASSERT_TRUE(zone.start({{"first-deaf.test", {"127.0.0.2", "127.0.0.3"}},
                            {"last-deaf.test", {"127.0.0.3", "127.0.0.2"}},
                            {"v6-deaf.test", {"::1", "127.0.0.3"}},
                            {"v6.test", {"::1"}}}, &why)) << why;
    CannedDevice cam;
    ASSERT_TRUE(cam.start(0, "127.0.0.3"));
    DeafListener deaf4, deaf6;
    ASSERT_TRUE(deaf4.start("127.0.0.2", cam.port()));
    ASSERT_TRUE(deaf6.start("::1", cam.port()));
    for (const char* name : {"first-deaf.test", "last-deaf.test", "v6-deaf.test"}) {
        SCOPED_TRACE(name);
        DevPtr dev = trans_device(cam.port());
        onvif_SetDevAddr(dev.get(), name, cam.port(), 0);
        onvif_SetTimeout(dev.get(), 5000);
        cam.clear_requests();
        EXPECT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL)) << onvif_GetErrString(dev.get());
        auto reqs = cam.requests();
        ASSERT_EQ(1u, reqs.size());
        EXPECT_NE(std::string::npos, reqs[0].head.find("Host: " + std::string(name) + ":" + std::to_string(cam.port()) + "\r\n"));
    }

    LiveListener v6;
    ASSERT_TRUE(v6.start("::1", 0));
    DevPtr dev = trans_device(v6.port);
    onvif_SetDevAddr(dev.get(), "v6.test", v6.port, 0);
    std::thread call([&] { onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL); });
    const std::string head = v6.firstBytes(60000);
    call.join();
    EXPECT_NE(std::string::npos, head.find("\r\nHost: v6.test:" + std::to_string(v6.port) + "\r\n")) << head;
}

// A name whose first address drops connects: the address that answered goes first on the
// call's next connection and on later calls, until it stops answering. Counted in SYNs the
// dropped address drew: a connection that tries it first draws one.
TEST_F(OnvifTransNames, TheAddressThatAnsweredGoesFirst)
{
    DnsZone zone;
    std::string why;
    ASSERT_TRUE(zone.start({{"first-dead.test", {"127.0.0.2", "127.0.0.3"}}}, &why)) << why;
    CannedDevice cam3, cam2;
    ASSERT_TRUE(cam3.start(0, "127.0.0.3"));
    ASSERT_TRUE(cam2.start(cam3.port(), "127.0.0.2"));
    SynDrop drop(cam3.port());
    ASSERT_TRUE(drop.only({"127.0.0.2"})) << "nft rules not applied";
    net_winner_clear();
    DevPtr dev = trans_device(cam3.port());
    onvif_SetDevAddr(dev.get(), "first-dead.test", cam3.port(), 0);
    onvif_SetTimeout(dev.get(), 5000);

    // A Digest round: two connections, only the first tries the dead address.
    cam3.fail(CannedFault::Digest401, 1);
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(2u, cam3.requests().size());
    EXPECT_EQ(1, drop.syns("127.0.0.2"));
    ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1, drop.syns("127.0.0.2")) << "a later call goes straight to the address that answered";

    // The address that answered stops: it is tried first once more, then the other one that
    // answers takes its place.
    ASSERT_TRUE(drop.only({"127.0.0.3"}));
    for (int call = 0; call < 2; call++) {
        ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL)) << onvif_GetErrString(dev.get());
        EXPECT_EQ(1, drop.syns("127.0.0.3")) << call;
    }
    EXPECT_EQ(2u, cam2.requests().size());

    // Calls on several threads learn and read it at once: each tries the dead address at
    // most on its first connection.
    ASSERT_TRUE(drop.only({"127.0.0.2"}));
    net_winner_clear();
    const long before = drop.syns("127.0.0.2");
    constexpr int kThreads = 4;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            DevPtr own = trans_device(cam3.port());
            onvif_SetDevAddr(own.get(), "first-dead.test", cam3.port(), 0);
            onvif_SetTimeout(own.get(), 5000);
            for (int i = 0; i < 3; i++)
                failed += onvif_tds_GetDeviceInformation(own.get(), NULL, NULL) != 1;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_LE(drop.syns("127.0.0.2") - before, kThreads);
}

// The service address and the device's own one share the call's time-out: a service address
// that drops connects leaves the device's address its turn, and a call where both drop them
// ends within one time-out, not two.
TEST_F(OnvifTrans, TheFallbackKeepsTheCallsTimeOut)
{
    const int kTimeoutMs = 3000;
    CannedDevice own;
    ASSERT_TRUE(own.start(0, "127.0.0.4"));
    SynDrop drop(own.port());
    struct Row {
        const char* name;
        std::vector<std::string> dropped;
        int ok;
    } rows[] = {
        {"the service address drops connects, the device answers", {"127.0.0.2"}, 1},
        {"both drop connects", {"127.0.0.2", "127.0.0.4"}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(drop.only(r.dropped)) << "nft rules not applied";
        own.clear_requests();
        DevPtr dev = trans_device(own.port());
        onvif_SetDevAddr(dev.get(), "127.0.0.4", own.port(), 0);
        ONVIF_XADDR media = {0, (uint32_t)own.port(), "127.0.0.2", "/onvif/Media"};
        HTTPREQ req;
        onvif_SetReq(&req, &media);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(r.ok, http_onvif_trans(&req, kTimeoutMs, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, NULL))
            << onvif_GetErrString(dev.get());
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(r.ok ? ONVIF_ERR_OK : ONVIF_ERR_CONNECT, dev->err.code);
        EXPECT_EQ((size_t)r.ok, own.requests().size());
        EXPECT_GE(drop.syns("127.0.0.2"), 1);
        if (!r.ok) {
            EXPECT_GE(drop.syns("127.0.0.4"), 1) << "the device's address was tried";
        }
        // Two time-outs one after the other take 2 x 3 s at the least; one takes 3 s.
        EXPECT_LT(took, std::chrono::milliseconds(kTimeoutMs * 3 / 2));
    }
}

// The bound the call's debug lines give to the wait that follows text ("... within N ms"); -1
// when there is no such line.
int wait_bound(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos)
        return -1;
    return (int)strtol(log.c_str() + at + text.size(), nullptr, 10);
}

// One deadline for the whole call: after a service address that drops connects has had its
// share of the time-out, the device's address that takes the connect and then says nothing is
// waited for only as long as is left. Shown by the bounds of the call's waits (its debug lines),
// not by a clock: the two that can only end by their bound add up to no more than the time-out.
TEST_F(OnvifTrans, TheReceiveKeepsTheCallsDeadline)
{
    const int kTimeoutMs = 2000;
    CannedDevice own;
    ASSERT_TRUE(own.start(0, "127.0.0.4"));
    own.fail(CannedFault::Silence);
    SynDrop drop(own.port());
    ASSERT_TRUE(drop.only({"127.0.0.2"})) << "nft rules not applied";
    DevPtr dev = trans_device(own.port());
    onvif_SetDevAddr(dev.get(), "127.0.0.4", own.port(), 0);
    ONVIF_XADDR media = {0, (uint32_t)own.port(), "127.0.0.2", "/onvif/Media"};
    HTTPREQ req;
    onvif_SetReq(&req, &media);
    LogCapture log(LOG_LV_DEBUG);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, http_onvif_trans(&req, kTimeoutMs, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, NULL));
    RecordProperty("took_ms", (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(ONVIF_ERR_RECV_TIMEOUT, dev->err.code);
    EXPECT_EQ(1u, own.requests().size()) << "the request reached the device's address";
    EXPECT_GE(drop.syns("127.0.0.2"), 1);

    const std::string text = log.text();
    const std::string port = std::to_string(own.port());
    const int dead = wait_bound(text, "connect 127.0.0.2:" + port + " within ");
    const int rx = wait_bound(text, "answer from 127.0.0.4:" + port + " within ");
    ASSERT_GT(dead, 0) << text;
    ASSERT_GT(rx, 0) << text;
    EXPECT_LE(dead + rx, kTimeoutMs) << "the answer was waited for " << rx << " ms after " << dead
                                     << " ms on the dead address";
}

TEST_F(OnvifTrans, RequestsThatCannotGoOutFailWithTheirOwnCode)
{
    DevPtr dev = trans_device(cam.port());
    // A path with a blank would split the request line: it is never sent.
    ONVIF_XADDR a = {0, (uint32_t)cam.port(), "127.0.0.1", "/onvif/media service"};
    HTTPREQ req;
    onvif_SetReq(&req, &a);
    EXPECT_EQ(0, http_onvif_trans(&req, 1000, ONVIF_OP_trt_GetProfiles, dev.get(), NULL, NULL));
    EXPECT_EQ(ONVIF_ERR_SEND, dev->err.code);
    EXPECT_STREQ("Send failure", onvif_GetErrString(dev.get()));

    // No such operation: a failure, and it says so.
    onvif_SetReq(&req, &dev->probe.xaddr);
    EXPECT_EQ(0, http_onvif_trans(&req, 1000, ONVIF_OP_COUNT + 1, dev.get(), NULL, NULL));
    EXPECT_NE(ONVIF_ERR_OK, dev->err.code);
    EXPECT_TRUE(cam.requests().empty());
}

// A thread whose cancel token fired sends nothing more, and says why; one called off in its
// wait for a silent device says the same, not a time-out of the device's.
TEST_F(OnvifTrans, ACancelledThreadSendsNothingMore)
{
    DevPtr dev = trans_device(cam.port());
    onvif_SetTimeout(dev.get(), 60000);
    NET_CANCEL* token = net_cancel_new();
    ASSERT_NE(token, nullptr);
    cam.fail(CannedFault::Silence);
    int first = -1;
    int second = -1;
    std::thread worker([&] {
        net_cancel_bind(token);
        tds_GetHostname_RES res;
        memset(&res, 0, sizeof(res));
        first = onvif_tds_GetHostname(dev.get(), NULL, &res);
        const int code = dev->err.code;
        second = onvif_tds_GetHostname(dev.get(), NULL, &res);
        net_cancel_bind(NULL);
        EXPECT_EQ(ONVIF_ERR_CANCELLED, code);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cam.requests().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(1u, cam.requests().size()) << "the first request is at the device";
    net_cancel_fire(token);
    worker.join();
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, second);
    EXPECT_EQ(ONVIF_ERR_CANCELLED, dev->err.code);
    EXPECT_EQ(1u, cam.requests().size()) << "nothing sent after the token fired";
    net_cancel_free(token);
}

TEST_F(OnvifTrans, TlsToAPlainDeviceIsAConnectFailure)
{
    DevPtr dev = trans_device(cam.port());
    dev->probe.xaddr.flags = ONVIF_XADDR_HTTPS;
    onvif_SetTimeout(dev.get(), 1000);
    EXPECT_EQ(0, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
    EXPECT_EQ(ONVIF_ERR_CONNECT, dev->err.code);
}

// ---- P2P ----

std::string g_p2p_reply;
int g_p2p_failure;              // what the bridge returns instead of the reply; 0: the reply
int g_p2p_posts;
std::string g_p2p_url;
std::string g_p2p_action;
P2PRouteRecord g_p2p_rec;

const P2PRouteRecord* find_routed(const char* endpoint)
{
    return strcmp(endpoint, g_p2p_rec.uuid) == 0 ? &g_p2p_rec : nullptr;
}

int post_canned(const char*, const char* url, const char* action, const char*, int, char* reply, int size)
{
    g_p2p_posts++;
    g_p2p_url = url;
    g_p2p_action = action ? action : "";
    if (g_p2p_failure)
        return g_p2p_failure;
    int n = (int)std::min(g_p2p_reply.size(), (size_t)size - 1);
    memcpy(reply, g_p2p_reply.data(), (size_t)n);
    reply[n] = '\0';
    return n;
}

TEST_F(OnvifTrans, P2PRepliesAreCheckedLikeHttpOnes)
{
    std::string info = fixture("2bad/device-4/device.GetDeviceInformation.xml");
    struct Row {
        const char* name;
        std::string reply;
        int failure;            // the bridge's result in place of the reply
        int ok;
        int code;
        const char* text;       // null: not checked
    } rows[] = {
        {"answer", info, 0, 1, ONVIF_ERR_OK, "OK"},
        {"nothing came back", "", 0, 0, ONVIF_ERR_CONNECT, "Connect failure"},
        {"no answer in time", "", P2P_REPLY_NO_ANSWER, 0, ONVIF_ERR_RECV_TIMEOUT, "Receive timeout"},
        {"500 without SOAP", "", -500, 0, ONVIF_ERR_SERVER, "Server error (HTTP 500)"},
        {"404 without SOAP", "", -404, 0, ONVIF_ERR_SERVER, "Not found (HTTP 404)"},
        {"401 without SOAP", "", -401, 0, ONVIF_ERR_AUTH, "Authentication failed"},
        {"too large", "", P2P_REPLY_TOO_LARGE, 0, ONVIF_ERR_TOO_LARGE, "Answer too large"},
        {"19 bytes", "<Envelope></Envelop", 0, 0, ONVIF_ERR_PARSE, nullptr},
        {"no envelope", "<?xml version=\"1.0\"?><answer>nothing here</answer>", 0, 0, ONVIF_ERR_PARSE, nullptr},
        {"fault", fixture("2bad/device-4/device.UnknownActionFault.xml"), 0, 0, ONVIF_ERR_FAULT, nullptr},
    };
    p2p_seam_set_hooks(NULL, post_canned);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        DevPtr dev = trans_device(0);
        snprintf(dev->probe.xaddr.host, sizeof(dev->probe.xaddr.host), "p2p://cam-1");
        g_p2p_reply = r.reply;
        g_p2p_failure = r.failure;
        g_p2p_posts = 0;
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        EXPECT_EQ(r.ok, onvif_tds_GetDeviceInformation(dev.get(), NULL, &res));
        EXPECT_EQ(r.code, dev->err.code);
        if (r.text) {
            EXPECT_STREQ(r.text, onvif_GetErrString(dev.get()));
        }
        EXPECT_EQ(1, g_p2p_posts);
        EXPECT_EQ("http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation", g_p2p_action);
        EXPECT_EQ("p2p://cam-1/onvif/device_service", g_p2p_url);
        if (r.ok) {
            EXPECT_STREQ("EZVIZ", res.Manufacturer);
        }
    }
    g_p2p_failure = 0;
    EXPECT_TRUE(cam.requests().empty());
}

// The bridge routes by the device's own address; an action text would give it nothing to
// tell two devices behind one link apart.
TEST_F(OnvifTrans, P2PHandsTheBridgeTheDevicesOwnAddress)
{
    std::string caps = fixture("2bad/device-4/device.GetDeviceInformation.xml");
    struct Row {
        const char* host;
        uint32_t port;
        const char* path;
        const char* want;
    } rows[] = {
        {"p2p://cam-1", 0, "/onvif/device_service", "p2p://cam-1/onvif/device_service"},
        {"p2p://cam-2", 8080, "/onvif/device_service", "p2p://cam-2:8080/onvif/device_service"},
        {"p2p://urn:uuid:cam-3", 0, "/onvif/Media", "p2p://urn:uuid:cam-3/onvif/Media"},
    };
    p2p_seam_set_hooks(NULL, post_canned);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.want);
        DevPtr dev = trans_device(0);
        snprintf(dev->probe.xaddr.host, sizeof(dev->probe.xaddr.host), "%s", r.host);
        dev->probe.xaddr.port = r.port;
        snprintf(dev->probe.xaddr.path, sizeof(dev->probe.xaddr.path), "%s", r.path);
        g_p2p_reply = caps;
        g_p2p_url.clear();
        EXPECT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
        EXPECT_EQ(r.want, g_p2p_url);
    }
}

TEST(OnvifP2PEndpoint, TheUrnPrefixIsWrittenOnce)
{
    struct Row {
        const char* uuid;
        int size;
        int ok;
        const char* want;
    } rows[] = {
        {"cam-1", 100, 1, "urn:uuid:cam-1"},
        {"urn:uuid:cam-1", 100, 1, "urn:uuid:cam-1"},
        {"URN:UUID:cam-1", 100, 1, "urn:uuid:cam-1"},
        {"urn:uuid:", 100, 0, ""},
        {"", 100, 0, ""},
        {nullptr, 100, 0, ""},
        {"0123456789", 15, 1, "urn:uuid:01234"},
        {"cam", 9, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.uuid ? r.uuid : "(null)");
        char out[100];
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(r.ok, p2p_endpoint_ref(r.uuid, out, r.size));
        EXPECT_STREQ(r.want, out);
    }
}

TEST_F(OnvifTrans, P2PWithoutTheBridgeIsUnreachable)
{
    DevPtr dev = trans_device(0);
    snprintf(dev->probe.xaddr.host, sizeof(dev->probe.xaddr.host), "p2p://cam-1");
    EXPECT_EQ(0, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
    EXPECT_EQ(ONVIF_ERR_CONNECT, dev->err.code);
}

TEST_F(OnvifTrans, ADeviceFilledFromItsP2PListIsNotAskedAgain)
{
    DevPtr dev = trans_device(cam.port());
    snprintf(dev->probe.EndpointReference, sizeof(dev->probe.EndpointReference), "urn:uuid:cam-1");
    memset(&g_p2p_rec, 0, sizeof(g_p2p_rec));
    snprintf(g_p2p_rec.uuid, sizeof(g_p2p_rec.uuid), "urn:uuid:cam-1");
    g_p2p_rec.flag = 1;
    p2p_seam_set_hooks(find_routed, post_canned);
    // Skipped is not answered: the caller gets a failure with its own code, never an empty
    // record that reads as the device's answer.
    struct Row {
        int route_state;
        size_t requests;
        int ok;
        int code;
    } rows[] = {{1, 0, 0, ONVIF_ERR_P2P_SKIPPED}, {0, 1, 1, ONVIF_ERR_OK}};
    for (const Row& r : rows) {
        g_p2p_rec.route_state = r.route_state;
        cam.clear_requests();
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        EXPECT_EQ(r.ok, onvif_tds_GetDeviceInformation(dev.get(), NULL, &res)) << "route state " << r.route_state;
        EXPECT_EQ(r.code, dev->err.code) << "route state " << r.route_state;
        EXPECT_EQ(r.requests, cam.requests().size()) << "route state " << r.route_state;
    }
    g_p2p_rec.route_state = 1;
    EXPECT_EQ(0, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL));
    EXPECT_STRNE("OK", onvif_GetErrString(dev.get()));
}

// ---- plain transfers ----

HTTPREQ transfer_req(int port, const char* path, const char* user = nullptr)
{
    HTTPREQ req;
    http_cln_req_init(&req);
    snprintf(req.host, sizeof(req.host), "127.0.0.1");
    req.port = (uint16_t)port;
    snprintf(req.url, sizeof(req.url), "%s", path);
    if (user) {
        snprintf(req.auth_info.auth_name, sizeof(req.auth_info.auth_name), "%s", user);
        snprintf(req.auth_info.auth_pwd, sizeof(req.auth_info.auth_pwd), "secret");
    }
    return req;
}

TEST_F(OnvifTrans, DownloadHandsOutTheWholeBody)
{
    std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0", 11);
    jpeg += std::string(70000, 'x') + "\xff\xd9";
    cam.set_file("snap.jpg", jpeg);
    DevPtr dev = trans_device(cam.port());
    struct Row {
        const char* name;
        const char* path;
        CannedFault fault;
        const char* user;
        int ok;
        size_t requests;
    } rows[] = {
        {"plain", "/snap.jpg", CannedFault::None, nullptr, 1, 1},
        {"after a Digest challenge", "/snap.jpg", CannedFault::Digest401, "admin", 1, 2},
        {"challenge without credentials", "/snap.jpg", CannedFault::Digest401, nullptr, 0, 1},
        {"credentials refused", "/snap.jpg", CannedFault::Always401, "admin", 0, 2},
        {"not found", "/none.jpg", CannedFault::None, nullptr, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cam.clear_requests();
        cam.fail(r.fault);
        HTTPREQ req = transfer_req(cam.port(), r.path, r.user);
        char* buf = (char*)&req;    // a failure must leave the outputs alone
        int len = -5;
        int ok = http_onvif_download(&req, 2000, &buf, &len, dev.get());
        EXPECT_EQ(r.ok, ok);
        EXPECT_EQ(r.requests, cam.requests().size());
        if (ok) {
            ASSERT_EQ(jpeg.size(), (size_t)len);
            EXPECT_EQ(0, memcmp(jpeg.data(), buf, jpeg.size()));
            onvif_free_buf(buf);
        } else {
            EXPECT_EQ((char*)&req, buf);
            EXPECT_EQ(-5, len);
        }
        EXPECT_EQ(-1, req.cfd);
    }
    HTTPREQ req = transfer_req(cam.port(), "/snap.jpg");
    int len;
    EXPECT_EQ(0, http_onvif_download(&req, 2000, nullptr, &len, dev.get()));
}

// The file goes out once, never in a copy the device refuses unread: without a known challenge
// a request without it asks first; with one, the upload answers it at once. An upload the
// device does not take says why.
TEST_F(OnvifTrans, UploadSendsTheFileOnce)
{
    char path[] = "/tmp/marlune-upload-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string data;
    for (int i = 0; i < 10000; i++)
        data += (char)(i * 7);
    ASSERT_EQ((ssize_t)data.size(), write(fd, data.data(), data.size()));
    close(fd);

    DevPtr dev = trans_device(cam.port());
    struct Row {
        const char* name;
        CannedFault fault;
        int fault_count;        // requests that get it, -1 all
        int status;             // with SoapFault: the answer's status and body
        const char* body;
        bool known;             // a call before learnt the device's challenge
        int ok;
        const char* text;       // the reason the device record gives after the upload
        size_t requests;
        size_t with_file;       // of them, the ones that carried the file
    } rows[] = {
        {"no login asked: the probe, then the file", CannedFault::None, -1, 0, nullptr, false, 1, "OK", 2, 1},
        {"after a Digest challenge to the probe", CannedFault::Digest401, -1, 0, nullptr, false, 1, "OK", 2, 1},
        {"challenge known: the file at once", CannedFault::Digest401, -1, 0, nullptr, true, 1, "OK", 1, 1},
        {"refused twice", CannedFault::Always401, -1, 0, nullptr, false, 0, "Authentication failed", 2, 1},
        {"device error page", CannedFault::Html, -1, 0, nullptr, false, 1, "OK", 2, 1},
        {"the probe left unanswered: the file anyway", CannedFault::Close, 1, 0, nullptr, false, 1, "OK", 2, 1},
        {"no such upload address", CannedFault::SoapFault, -1, 404, "", false, 0, "Not found (HTTP 404)", 2, 1},
        {"the device fails with a text", CannedFault::SoapFault, -1, 500, "upgrade failed: flash busy\n", false, 0,
         "Server error (HTTP 500)", 2, 1},
        {"the device fails with a page", CannedFault::SoapFault, -1, 503,
         "<html><body>Service Unavailable</body></html>", false, 0, "Server error (HTTP 503)", 2, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        http_auth_cache_clear();
        if (r.known) {
            cam.fail(r.fault, r.fault_count);
            ASSERT_EQ(1, onvif_tds_GetDeviceInformation(dev.get(), NULL, NULL)) << onvif_GetErrString(dev.get());
        }
        // What an earlier call left must not stand for the upload's outcome.
        dev->err.code = ONVIF_ERR_HANDLE;
        if (r.body)
            cam.set_fault_body(r.body, r.status);
        cam.fail(r.fault, r.fault_count);
        cam.clear_requests();
        HTTPREQ req = transfer_req(cam.port(), "/upload/firmware", "admin");
        EXPECT_EQ(r.ok, http_onvif_file_upload(&req, 2000, path, dev.get()));
        EXPECT_STREQ(r.text, onvif_GetErrString(dev.get()));
        auto reqs = cam.requests();
        ASSERT_EQ(r.requests, reqs.size());
        size_t with_file = 0;
        for (const auto& q : reqs) {
            EXPECT_EQ("POST", q.method);
            EXPECT_TRUE(q.body.empty() || q.body == data);
            with_file += q.body == data;
            EXPECT_NE(std::string::npos, q.head.find("User-Agent: Tovarellin onvif client V12.7\r\n"));
            EXPECT_NE(std::string::npos, q.head.find("Content-Type: application/octet-stream\r\n"));
        }
        EXPECT_EQ(r.with_file, with_file);
        EXPECT_FALSE(reqs.back().body.empty()) << "the file goes last";
    }
    http_auth_cache_clear();

    // Nothing to send.
    cam.clear_requests();
    cam.fail(CannedFault::None);
    FILE* f = fopen(path, "wb");
    fclose(f);
    HTTPREQ req = transfer_req(cam.port(), "/upload/firmware");
    EXPECT_EQ(0, http_onvif_file_upload(&req, 2000, path, dev.get()));
    req = transfer_req(cam.port(), "/upload/firmware");
    EXPECT_EQ(0, http_onvif_file_upload(&req, 2000, "/nonexistent/file", dev.get()));
    unlink(path);
}

// ---- answers near the time-out ----

// A device on one address that takes a connection at a time, reads the request whole and
// answers at the moment set: a SOAP answer to a POST, a small picture to a GET. Set to never,
// it holds the connection unanswered until the client lets go.
class LatePeer {
public:
    ~LatePeer()
    {
        if (th_.joinable()) {
            stop_ = true;
            // One byte into an empty pipe: it cannot fail, and wakes every wait of the thread.
            const ssize_t w = write(wake_[1], "x", 1);
            (void)w;
            th_.join();
        }
        for (int fd : {lfd_, wake_[0], wake_[1]})
            if (fd >= 0)
                close(fd);
    }
    bool start(const std::string& ip)
    {
        soap_ = canned_read_file(canned_default_answers() + "/device.GetDeviceInformation.xml");
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        socklen_t len = sizeof(a);
        if (soap_.empty() || lfd_ < 0 || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
            bind(lfd_, (sockaddr*)&a, sizeof(a)) != 0 || listen(lfd_, 4) != 0 ||
            getsockname(lfd_, (sockaddr*)&a, &len) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        th_ = std::thread([this] { run(); });
        return true;
    }
    int port() const { return port_; }
    // The next request is answered at at; with never, not at all.
    void answer_at(std::chrono::steady_clock::time_point at, bool never)
    {
        std::lock_guard<std::mutex> lk(mu_);
        at_ = at;
        never_ = never;
    }
    int requests() const { return requests_.load(); }
    static std::string picture() { return std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'p') + "\xff\xd9"; }

private:
    // Until fd is readable, the peer stops or ms have passed; false when it stops.
    bool wait_on(int fd, int ms)
    {
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        poll(p, fd >= 0 ? 2 : 1, ms);
        return !stop_;
    }
    bool read_request(int c, bool* get)
    {
        std::string in;
        char buf[4096];
        size_t head = std::string::npos;
        long body = 0;
        for (;;) {
            if (head != std::string::npos && in.size() >= head + 4 + (size_t)body)
                break;
            if (!wait_on(c, 60000))
                return false;
            ssize_t n = recv(c, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0)
                return false;
            if (n < 0)
                continue;
            in.append(buf, (size_t)n);
            if (head == std::string::npos && (head = in.find("\r\n\r\n")) != std::string::npos) {
                size_t cl = in.find("Content-Length: ");
                body = cl < head ? strtol(in.c_str() + cl + 16, nullptr, 10) : 0;
            }
        }
        *get = in.compare(0, 4, "GET ") == 0;
        return true;
    }
    void run()
    {
        while (wait_on(lfd_, -1)) {
            int c = accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0)
                continue;
            bool get = false;
            if (read_request(c, &get)) {
                requests_++;
                std::chrono::steady_clock::time_point at;
                bool never;
                {
                    std::lock_guard<std::mutex> lk(mu_);
                    at = at_;
                    never = never_;
                }
                // Held until the client closes (it reads as readable) or the peer stops.
                if (never) {
                    wait_on(c, -1);
                } else {
                    for (auto now = std::chrono::steady_clock::now(); now < at && !stop_;
                         now = std::chrono::steady_clock::now())
                        wait_on(-1, (int)std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
                    const std::string body = get ? picture() : soap_;
                    const std::string text = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                                             (get ? "image/jpeg" : "application/soap+xml; charset=utf-8") +
                                             "\r\nContent-Length: " + std::to_string(body.size()) +
                                             "\r\nConnection: close\r\n\r\n" + body;
                    int fl = fcntl(c, F_GETFL);
                    fcntl(c, F_SETFL, fl & ~O_NONBLOCK);
                    send(c, text.data(), text.size(), MSG_NOSIGNAL);
                }
            }
            close(c);
        }
    }

    std::string soap_;
    int lfd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mu_;
    std::chrono::steady_clock::time_point at_;
    bool never_ = true;
    std::thread th_;
};

// What the receive handed to poll: (ms since it began, ms to wait), on the calling thread.
std::vector<std::pair<uint32_t, uint32_t>> g_waits;

void note_wait(const HTTPREQ*, uint32_t spent_ms, uint32_t wait_ms)
{
    g_waits.emplace_back(spent_ms, wait_ms);
}

// A SOAP call and a download are answered at 0.6 and 0.95 of their time-out T, or never. An
// answer before T is taken; silence ends at T, not before (counted whole, on the clock the
// transport reads) and not much after (the margin is what a loaded machine may add to a
// wake-up). That the wait itself ends at T is read from the bound the transport gives the
// answer after what connecting took of T (its debug line), and from the waits the receive
// hands to poll: the last ends exactly at that bound. A download's first byte is held to T as
// a call's answer is, also after a service address that drops connects took its share; the
// pause allowed between later bytes is not what is shown here. T is no whole number of
// seconds, so a bound counted in seconds cannot pass whatever connecting took.
TEST_F(OnvifTrans, AnAnswerWithinTheTimeOutIsTakenAndSilenceEndsByIt)
{
    const int kT = 2500;
    const uint32_t kLateMs = kT / 5;
    LatePeer own;
    ASSERT_TRUE(own.start("127.0.0.4"));
    const std::string port = std::to_string(own.port());
    SynDrop drop(own.port());
    struct Row {
        const char* name;
        bool download;
        int answer_pct;         // of T; 0 never
        bool dead_service;      // the request goes to 127.0.0.2, which drops connects
        int ok;
    } rows[] = {
        {"call answered at 0.6 T", false, 60, false, 1},
        {"call answered at 0.95 T", false, 95, false, 1},
        {"call to a silent device", false, 0, false, 0},
        {"download answered at 0.6 T", true, 60, false, 1},
        {"download answered at 0.95 T", true, 95, false, 1},
        {"download from a silent device", true, 0, false, 0},
        {"download, dead service address, device answers at 0.95 T", true, 95, true, 1},
        {"download, dead service address, silent device", true, 0, true, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(drop.only(r.dead_service ? std::vector<std::string>{"127.0.0.2"} : std::vector<std::string>{}))
            << "nft rules not applied";
        DevPtr dev = trans_device(own.port());
        onvif_SetDevAddr(dev.get(), "127.0.0.4", own.port(), 0);
        ONVIF_XADDR to = {0, (uint32_t)own.port(), "", ""};
        snprintf(to.host, sizeof(to.host), "%s", r.dead_service ? "127.0.0.2" : "127.0.0.4");
        snprintf(to.path, sizeof(to.path), "%s", r.download ? "/snap.jpg" : "/onvif/device_service");
        HTTPREQ req;
        onvif_SetReq(&req, &to);
        const int before = own.requests();
        char* buf = nullptr;
        int len = 0;
        LogCapture log(LOG_LV_DEBUG);
        g_waits.clear();
        http_cln_set_wait_seam(note_wait);
        const uint32_t t0 = sys_os_get_ms();
        own.answer_at(std::chrono::steady_clock::now() + std::chrono::milliseconds(kT * r.answer_pct / 100),
                      r.answer_pct == 0);
        const int ok = r.download ? http_onvif_download(&req, kT, &buf, &len, dev.get())
                                  : http_onvif_trans(&req, kT, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, NULL);
        const uint32_t took = sys_os_get_ms() - t0;
        http_cln_set_wait_seam(NULL);
        RecordProperty("took_ms_" + std::to_string(i), (int)took);
        EXPECT_EQ(r.ok, ok) << onvif_GetErrString(dev.get()) << " after " << took << " ms";
        EXPECT_EQ(before + 1, own.requests()) << "the request reached the device";
        if (ok) {
            if (r.download) {
                EXPECT_EQ(LatePeer::picture(), std::string(buf, (size_t)len));
                onvif_free_buf(buf);
            }
            continue;
        }
        EXPECT_EQ(ONVIF_ERR_RECV_TIMEOUT, dev->err.code);
        EXPECT_STREQ("Receive timeout", onvif_GetErrString(dev.get()));
        EXPECT_GE(took, (uint32_t)kT) << "ended before its time-out";
        EXPECT_LE(took, kT + kLateMs) << "ended well after its time-out";

        const std::string text = log.text();
        const int rx = wait_bound(text, "answer from 127.0.0.4:" + port + " within ");
        const int dead = r.dead_service ? wait_bound(text, "connect 127.0.0.2:" + port + " within ") : 0;
        if (rx <= 0 || dead < 0 || g_waits.empty()) {
            ADD_FAILURE() << "no bound of the waits read: " << text;
            continue;
        }
        EXPECT_LE(dead + rx, kT) << "the answer was waited for " << rx << " ms after " << dead
                                 << " ms on the dead address";
        uint32_t end = 0;
        for (const auto& w : g_waits) {
            EXPECT_LE(w.first + w.second, (uint32_t)rx) << "a wait went past the bound";
            end = std::max(end, w.first + w.second);
        }
        EXPECT_EQ((uint32_t)rx, end) << "the receive gave up before its bound";
    }
}

// A TLS device whose records come a byte every 100 ms (its answer or its handshake) holds a SOAP
// call and a download to their time-out T, as a silent one does, not until the record is whole
// (minutes at that pace); a call, a download and an upload to a device that reads nothing more
// return when called off, while the peer still holds them: without the bounds the calls run
// until the peer gives up (tls_trickle::kGiveUpMs) or the send's own limit (30 s).
TEST_F(OnvifTrans, ATricklingTlsDeviceIsHeldToTheTimeOutAndCanBeCalledOff)
{
    using tls_trickle::TricklingHttpsPeer;
    const int kT = 1000;
    const int kLongT = 60000;           // calls that are called off: their time-out is no end
    enum What { Call, Download, Upload };
    struct Row {
        const char* name;
        TricklingHttpsPeer::Mode mode;
        What what;
        bool call_off;
        int code;
    } rows[] = {
        {"call, answer trickled", TricklingHttpsPeer::Answer, Call, false, ONVIF_ERR_RECV_TIMEOUT},
        {"download, answer trickled", TricklingHttpsPeer::Answer, Download, false, ONVIF_ERR_RECV_TIMEOUT},
        {"call, handshake trickled", TricklingHttpsPeer::TrickleHandshake, Call, false, ONVIF_ERR_CONNECT},
        {"download, handshake trickled", TricklingHttpsPeer::TrickleHandshake, Download, false, ONVIF_ERR_CONNECT},
        {"call called off while its answer trickles", TricklingHttpsPeer::Answer, Call, true, ONVIF_ERR_CANCELLED},
        {"download called off while its answer trickles", TricklingHttpsPeer::Answer, Download, true,
         ONVIF_ERR_CANCELLED},
        {"upload called off while the device reads nothing", TricklingHttpsPeer::ReadNothing, Upload, true,
         ONVIF_ERR_CANCELLED},
    };
    const std::string soap = canned_read_file(canned_default_answers() + "/device.GetDeviceInformation.xml");
    ASSERT_FALSE(soap.empty());
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\n"
                               "Content-Length: " + std::to_string(soap.size()) + "\r\n\r\n" + soap;
    // More than the socket buffers on both ends hold: the upload's write must wait.
    peer::TempDir dir;
    const std::string big = dir / "firmware.bin";
    peer::write_file(big, std::string(16 << 20, 'f'));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        tls_pin_clear();
        TricklingHttpsPeer dev_peer(r.mode, {{answer, true}});
        ASSERT_TRUE(dev_peer.start());
        DevPtr dev = trans_device(dev_peer.port());
        ONVIF_XADDR to = {ONVIF_XADDR_HTTPS, (uint32_t)dev_peer.port(), "127.0.0.1", ""};
        snprintf(to.path, sizeof(to.path), "%s", r.what == Call ? "/onvif/device_service" : "/snap.jpg");
        HTTPREQ req;
        onvif_SetReq(&req, &to);
        NET_CANCEL* token = net_cancel_new();
        ASSERT_NE(nullptr, token);
        std::atomic<uint32_t> fired_at{0};
        std::thread off;
        if (r.call_off) {
            // Called off once the trickle (or the stalled upload) is under way.
            off = std::thread([&] {
                peer::wait_for([&] { return r.what == Upload ? dev_peer.served() > 0 : dev_peer.trickled() >= 3; },
                               10000);
                fired_at = sys_os_get_ms();
                net_cancel_fire(token);
            });
        }
        net_cancel_bind(token);
        const int t = r.call_off ? kLongT : kT;
        char* buf = nullptr;
        int len = 0;
        const uint32_t t0 = sys_os_get_ms();
        int ok = 0;
        if (r.what == Call)
            ok = http_onvif_trans(&req, t, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, NULL);
        else if (r.what == Download)
            ok = http_onvif_download(&req, t, &buf, &len, dev.get());
        else
            ok = http_onvif_file_upload(&req, t, big.c_str(), dev.get());
        const uint32_t end = sys_os_get_ms();
        const int peerLetGo = dev_peer.gaveUp();
        net_cancel_bind(nullptr);
        if (off.joinable())
            off.join();
        net_cancel_free(token);
        if (ok)
            onvif_free_buf(buf);
        EXPECT_EQ(0, ok);
        EXPECT_EQ(r.code, dev->err.code) << onvif_GetErrString(dev.get());
        RecordProperty(std::string(r.name), (int)(end - (r.call_off ? fired_at.load() : t0)));
        // Whatever ended it, the peer still held the connection then: a call held by the trickle
        // or the stalled upload ends only when the peer lets go.
        EXPECT_EQ(peerLetGo, 0) << "the trickle held the call";
        if (r.call_off)
            ASSERT_NE(0u, fired_at.load()) << "the peer never got as far";
        else
            EXPECT_GE(end - t0, (uint32_t)kT) << "ended before its time-out";
    }
}

} // namespace
