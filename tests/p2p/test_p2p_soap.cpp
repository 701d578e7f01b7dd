#include "P2PSoap.h"

#include <string.h>

#include <chrono>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "P2PRegistry.h"
#include "P2PRtcPeer.h"
#include "log_capture.h"
#include "onvif_p2p_seam.h"

TEST(P2PSoapRoute, OnlyTheDevicesOwnAddressNamesIt)
{
    struct Row {
        const char* url;
        int n;
        const char* first;
        const char* second;
    } rows[] = {
        {"p2p://cam-1/onvif/device_service", 1, "cam-1", ""},
        {"p2p://cam-1:8080/onvif/media", 2, "cam-1:8080", "cam-1"},
        {"p2p://cam-1", 1, "cam-1", ""},
        {"p2p://urn:uuid:cam-1/onvif", 1, "urn:uuid:cam-1", ""},
        {"p2p://urn:uuid:cam-1:80/onvif", 2, "urn:uuid:cam-1:80", "urn:uuid:cam-1"},
        {"p2p://cam:/x", 1, "cam:", ""},
        // The authority ends at a query as at a path, and leaves out user information.
        {"p2p://cam-1:8080?x=1", 2, "cam-1:8080", "cam-1"},
        {"p2p://admin@cam-1/onvif", 1, "cam-1", ""},
        {"p2p:///onvif/device_service", 0, "", ""},
        {"p2p://", 0, "", ""},
        // The action text the transport once passed names no device at all.
        {"http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation", 0, "", ""},
        {"P2P://cam-1/x", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        std::string keys[2];
        ASSERT_EQ(r.n, p2pRouteKeys(r.url, keys));
        if (r.n > 0) {
            EXPECT_EQ(r.first, keys[0]);
        }
        if (r.n > 1) {
            EXPECT_EQ(r.second, keys[1]);
        }
    }
}

TEST(P2PSoapRoute, ServiceAddressOfARecord)
{
    P2PDeviceRecord r;
    memset(&r, 0, sizeof(r));
    snprintf(r.uuid, sizeof(r.uuid), "cam-9");
    EXPECT_EQ("p2p://cam-9/onvif/device_service", p2pServiceAddress(r));
    r.port = 8000;
    EXPECT_EQ("p2p://cam-9:8000/onvif/device_service", p2pServiceAddress(r));
    std::string keys[2];
    ASSERT_EQ(2, p2pRouteKeys(p2pServiceAddress(r), keys));
    EXPECT_EQ("cam-9", keys[1]);
}

TEST(P2PSoapMessage, CompactWithKeysInOrder)
{
    EXPECT_EQ(R"({"body":"<s:Envelope/>","rid":7,"soapAction":"urn:a","type":"soap","url":"p2p://10.0.0.5/onvif","uuid":"u1"})",
              p2pSoapMessage(7, "p2p://10.0.0.5/onvif", "u1", "urn:a", "<s:Envelope/>"));
    // Quotes, line ends and UTF-8 go through; a byte that is not UTF-8 cannot throw.
    const std::string m = p2pSoapMessage(18446744073709551615ull, "u", "id", "", "\"a\"\r\n\xc3\xa4\xff");
    nlohmann::json j = nlohmann::json::parse(m);
    EXPECT_EQ(18446744073709551615ull, j["rid"].get<uint64_t>());
    EXPECT_EQ(0u, j["body"].get<std::string>().find("\"a\"\r\n\xc3\xa4"));
}

TEST(P2PSoapFraming, AnswersComeBackAsSoapText)
{
    const std::string env = "<s:Envelope><s:Body/></s:Envelope>";
    const std::string decl = "<?xml version=\"1.0\"?>" + env;
    struct Row {
        const char* name;
        std::string body;
        std::string framed;
        std::string soap;
    } rows[] = {
        {"bare envelope", env,
         "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: 34\r\n\r\n" + env,
         env},
        {"with declaration", decl,
         "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: 55\r\n\r\n" + decl,
         decl},
        {"already framed", "HTTP/1.0 500 Oops\r\nX: y\r\n\r\n" + env, "HTTP/1.0 500 Oops\r\nX: y\r\n\r\n" + env, env},
        {"framed, nothing after the head", "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
        {"empty", "", "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string framed = p2pFrameSoap(r.body);
        EXPECT_EQ(r.framed, framed);
        EXPECT_EQ(r.soap, p2pExtractSoap(framed));
    }
}

TEST(P2PSoapBridge, NoDeviceNoPeerNoChannelIsAFailure)
{
    P2PRegistry::clearForTest();
    char out[64];
    memset(out, 'x', sizeof(out));
    LogCapture log;
    EXPECT_EQ(0, p2pSoapRoute("POST", nullptr, "a", "b", 0, out, sizeof(out)));
    EXPECT_EQ(0, p2pSoapRoute("POST", "p2p://x/", "a", nullptr, 0, out, sizeof(out)));
    EXPECT_EQ(0, p2pSoapRoute("POST", "p2p://x/", "a", "b", 0, nullptr, 10));
    EXPECT_EQ(0, p2pSoapRoute("POST", "p2p://x/", "a", "b", 0, out, 1));
    EXPECT_TRUE(log.contains("[P2P] \xe2\x9d\x8c Invalid args (url/body/out_buf/out_size)\r\n"));
    EXPECT_EQ(0, p2pSoapRoute("POST", "p2p://nobody/onvif/device_service", "a", "<b/>", 100, out, sizeof(out)));
    EXPECT_EQ('\0', out[0]);

    // A peer is registered but its channel is not open: nothing is sent, nothing waits.
    auto peer = std::make_shared<P2PRtcPeer>("site", "");
    P2PDeviceRecord r;
    memset(&r, 0, sizeof(r));
    snprintf(r.uuid, sizeof(r.uuid), "cam-1");
    r.flag = 1;
    P2PRegistry::registerDevices(peer, &r, 1);
    EXPECT_EQ(0, p2pSoapRoute("POST", "p2p://cam-1/onvif/device_service", "a", "<b/>", 60000, out, sizeof(out)));
    std::string resp;
    EXPECT_FALSE(peer->rpcSoapPost("p2p://cam-1/onvif/device_service", "a", "<b/>", 60000, resp));
    P2PRegistry::clearForTest();
}

// A stop ends the calls that wait and refuses the ones that come after it until the next
// session: a call opened just after the stop would otherwise wait out its whole time-out.
TEST(P2PSoapRelay, AStopEndsWaitingCallsAndRefusesLaterOnesUntilTheNextSession)
{
    P2PSoapRelay relay;
    std::future<P2PSoapResponse> waiting;
    const uint64_t rid = relay.open(&waiting);
    ASSERT_NE(0u, rid);

    relay.failAll(P2P_SOAP_STATUS_STOPPED);
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(0)));
    EXPECT_EQ(P2P_SOAP_STATUS_STOPPED, waiting.get().status);
    std::future<P2PSoapResponse> late;
    EXPECT_EQ(0u, relay.open(&late));
    EXPECT_FALSE(late.valid());

    relay.reopen();
    std::future<P2PSoapResponse> next;
    const uint64_t again = relay.open(&next);
    ASSERT_NE(0u, again);
    EXPECT_NE(rid, again);
    P2PSoapResponse ok;
    ok.status = P2P_SOAP_OK;
    EXPECT_TRUE(relay.complete(again, ok));
    EXPECT_EQ(P2P_SOAP_OK, next.get().status);
}
