// The WebSocket client against python3-websockets (tests/p2p/signal_server.py --mode ws).
#include "WebSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/trusted_certs.h"
#include "log_capture.h"
#include "missing_peer.h"
#include "p2p_netns.h"
#include "refusing_port.h"
#include "signal_fixture.h"
#include "tls_pin.h"

using easywsclient::WebSocket;
using easywsclient::WebSocketOptions;

namespace {

// The text repeats the alphabet, so letters(28) ends in "zab". Lost, doubled or shifted bytes show
// up in a comparison, which a run of one letter would hide. The server builds its own messages to
// the same pattern.
std::string letters(size_t n)
{
    std::string s(n, 'a');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + i % 26);
    return s;
}

// Polls and dispatches until want messages came or the socket closed; the time bound only
// keeps a broken client from hanging the run.
std::vector<std::string> receive(WebSocket& ws, size_t want, int boundMs = 20000)
{
    // One dispatch may hand over several messages, so the result can be longer than want, and a
    // close or the time bound can make it shorter. Callers therefore check the size before they
    // index.
    std::vector<std::string> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (got.size() < want && ws.getReadyState() != WebSocket::CLOSED && std::chrono::steady_clock::now() < end) {
        ws.poll(50);
        // Dispatch follows the poll in the same round, so messages read together with a close are
        // still collected before the loop ends.
        ws.dispatch([&](const std::string& m) { got.push_back(m); });
    }
    return got;
}

// Polling is what moves the closing handshake on, so a test calls this instead of just waiting.
// Messages that arrive meanwhile are dropped unless got is given. False means the time bound ran
// out first.
bool pollUntilClosed(WebSocket& ws, std::vector<std::string>* got = nullptr, int boundMs = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (ws.getReadyState() != WebSocket::CLOSED && std::chrono::steady_clock::now() < end) {
        ws.poll(50);
        ws.dispatch([&](const std::string& m) {
            if (got)
                got->push_back(m);
        });
    }
    return ws.getReadyState() == WebSocket::CLOSED;
}

// The record line of the given event, waiting for the server to write it.
nlohmann::json eventRecord(const SignalServer& srv, const char* event, int boundMs = 20000)
{
    // The first matching record wins. If none appears in time the result is a null value, so
    // callers check is_object() before reading fields.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    do {
        for (const std::string& line : srv.records()) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            // The object check has to come first, because value() throws on anything that is not
            // an object.
            if (j.is_object() && j.value("event", "") == event)
                return j;
        }
        usleep(20000);
    } while (std::chrono::steady_clock::now() < end);
    return nlohmann::json();
}

class WsClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!srv.start({"--mode", "ws"}))
            MISSING_PEER() << "python3-websockets server did not start";
    }
    // The result is null when the connection or the handshake fails. The empty origin means that
    // no Origin header is sent.
    std::unique_ptr<WebSocket> open(const WebSocketOptions& opt = WebSocketOptions())
    {
        return WebSocket::openUrl(srv.url() + "/", "", opt);
    }
    SignalServer srv;
};

} // namespace

TEST(WsClientUrl, RefusesOtherSchemesAndBadUrls)
{
    // The rows cover foreign schemes, ports outside 1 to 65535, stray characters after the port, a
    // space or user name in the host, unbalanced brackets, an IPv4 address in brackets and an IPv6
    // address without them.
    const char* rows[] = {"http://127.0.0.1:8080/", "wsx://127.0.0.1/", "", "ws:/127.0.0.1", "ws://",
                          "ws://127.0.0.1:0/", "ws://127.0.0.1:65536/", "ws://127.0.0.1:80x", "ws://a b/",
                          "ws://user@127.0.0.1/", "ws://[::1/", "ws://[::1]x/", "ws://[::1]:/", "ws://[10.0.0.1]/",
                          "ws://::1/"};
    for (const char* url : rows)
        EXPECT_EQ(WebSocket::openUrl(url, ""), nullptr) << url;
    // The 15 characters in front of the letters put this URL 15 over the limit.
    EXPECT_EQ(WebSocket::openUrl("ws://127.0.0.1/" + std::string(WSC_MAX_URL, 'a'), ""), nullptr);
    EXPECT_EQ(WebSocket::openUrl("ws://127.0.0.1/", std::string(WSC_MAX_ORIGIN + 1, 'o')), nullptr);
    // A line break in the origin would end its header and begin another one in the request, so
    // such a value has to be refused.
    EXPECT_EQ(WebSocket::openUrl("ws://127.0.0.1/", "http://x\r\nX-Evil: 1"), nullptr);
}

TEST(P2PNamespace, SecondLoopbackAddressIsUp)
{
    // Other tests put a server on a second loopback address; a separate check names the cause when
    // the environment lacks it.
    EXPECT_TRUE(p2pHasSecondLoopback()) << "run in a namespace of its own: scripts/netns.sh";
}

TEST_F(WsClient, EchoesEveryLengthClassBothWays)
{
    auto ws = open();
    ASSERT_NE(ws, nullptr);
    // Short form up to 125, 16-bit form up to 65535, 64-bit form above; the limit itself.
    const size_t rows[] = {0, 1, 125, 126, 127, 65535, 65536, 300000, WSC_MAX_MESSAGE};
    // The echo exercises the client's framing as well as its reading, while "cmd send" has the
    // server make up the text, so a long message is also tested without a long one going out
    // first. Length 0 must still arrive as one empty message.
    for (size_t n : rows) {
        std::string text = letters(n);
        ws->send(text);
        std::vector<std::string> got = receive(*ws, 1);
        ASSERT_EQ(got.size(), 1u) << "echo of " << n;
        EXPECT_EQ(got[0], text) << "echo of " << n;

        ws->send("cmd send " + std::to_string(n));
        got = receive(*ws, 1);
        ASSERT_EQ(got.size(), 1u) << "server message of " << n;
        EXPECT_EQ(got[0], text) << "server message of " << n;
    }
    // A message of exactly the limit is allowed, so the socket must still be open after the last
    // row.
    EXPECT_EQ(ws->getReadyState(), WebSocket::OPEN);
}

TEST_F(WsClient, FragmentedMessagesArriveJoinedOnce)
{
    auto ws = open();
    ASSERT_NE(ws, nullptr);
    struct Row { size_t n, parts; } rows[] = {{10, 3}, {126, 2}, {70000, 5}, {WSC_MAX_MESSAGE, 9}};
    for (const Row& r : rows) {
        ws->send("cmd frag " + std::to_string(r.n) + " " + std::to_string(r.parts));
        // The echo of this text has to be a message of its own: fragments left in the buffer would
        // be joined to it. The next row then runs on the same connection.
        ws->send("after");
        std::vector<std::string> got = receive(*ws, 2);
        ASSERT_EQ(got.size(), 2u) << r.n;
        EXPECT_EQ(got[0], letters(r.n)) << r.n << " in " << r.parts;
        EXPECT_EQ(got[1], "after");
    }
}

TEST_F(WsClient, ManyMessagesInFewReadsKeepTheirOrder)
{
    auto ws = open();
    ASSERT_NE(ws, nullptr);
    // 300 messages of 700 bytes are 210000 bytes, so a read may hold many frames and end in the
    // middle of one.
    ws->send("cmd burst 300 700");
    std::vector<std::string> got = receive(*ws, 300);
    ASSERT_EQ(got.size(), 300u);
    for (int i = 0; i < 300; i++) {
        char num[8];
        snprintf(num, sizeof(num), "%06d", i);
        // Each message begins with its index in six digits, 000042 for the one at 42, so a swapped
        // or lost message shows at its place.
        EXPECT_EQ(got[i].substr(0, 6), num);
        EXPECT_EQ(got[i].size(), 700u);
    }
    // Two hand-made frames in one write, the second masked (servers must not mask; taken anyway).
    // "def" masked with 01 02 03 04 is 65 67 65.
    ws->send("cmd raw 8103616263" "8183" "01020304" "656765");
    got = receive(*ws, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "abc");
    EXPECT_EQ(got[1], "def");
}

TEST_F(WsClient, PingIsAnsweredWithItsPayload)
{
    auto ws = open();
    ASSERT_NE(ws, nullptr);
    for (const char* payload : {"hello", "x", ""}) {
        ws->send(std::string("cmd ping ") + payload);
        std::vector<std::string> got = receive(*ws, 1);
        ASSERT_EQ(got.size(), 1u) << payload;
        // The server turns the pong it receives into a text message, so this arrives only if the
        // client answered the ping while receive() was polling. An empty payload leaves "pong "
        // with its trailing space.
        EXPECT_EQ(got[0], std::string("pong ") + payload);
    }
    // Our own ping is answered by the server and changes nothing here.
    ws->sendPing();
    ws->send("still");
    // The server's pong must not be handed over as a message, so "still" is the only one expected.
    std::vector<std::string> got = receive(*ws, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "still");
}

TEST_F(WsClient, ServerStartedCloseIsAnswered)
{
    auto ws = open();
    ASSERT_NE(ws, nullptr);
    ws->send("cmd close");
    // The client answers the server's close frame from within poll(), so without this loop the
    // reply would never leave.
    EXPECT_TRUE(pollUntilClosed(*ws));
    // 1005 is our close frame (it carries no status code); 1006 would be a dropped connection.
    nlohmann::json rec = eventRecord(srv, "close");
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec.value("code", 0), 1005);
}

TEST_F(WsClient, ClientCloseSendsTheCloseFrameAndStopsSending)
{
    auto ws = open();
    ASSERT_NE(ws, nullptr);
    ws->close();
    // close() only starts the handshake; the state becomes CLOSED once polling has finished it.
    EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSING);
    ws->send("lost");   // nothing is queued after close()
    EXPECT_TRUE(pollUntilClosed(*ws));
    nlohmann::json rec = eventRecord(srv, "close");
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec.value("code", 0), 1005);   // a close frame without a status code
    // Using a closed socket must do nothing: neither the send nor the poll may change its state.
    ws->send("after");
    ws->poll(0);
    EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
}

TEST_F(WsClient, OversizedOrImpossibleFramesCloseTheSocket)
{
    // A limit of 0 keeps the default. In the raw rows, ff announces an eight-byte length whose
    // first byte 80 sets the top bit, which the protocol forbids, and 09 is a ping without the
    // final bit, although control frames may not be split.
    struct Row { const char* name; size_t limit; std::string cmd; } rows[] = {
        {"one byte over the limit", 0, "cmd send " + std::to_string(WSC_MAX_MESSAGE + 1)},
        {"fragments summing over the limit", 0, "cmd frag " + std::to_string(WSC_MAX_MESSAGE + 4000) + " 4"},
        {"64-bit length with its top bit", 0, "cmd raw 81ff8000000000000000"},
        {"a limit of the owner's", 1000, "cmd send 1001"},
        {"a fragmented control frame", 0, "cmd raw 0900"},
    };
    for (const Row& r : rows) {
        WebSocketOptions opt;
        if (r.limit)
            opt.maxMessage = r.limit;
        auto ws = open(opt);
        ASSERT_NE(ws, nullptr) << r.name;
        ws->send(r.cmd);
        std::vector<std::string> got;
        EXPECT_TRUE(pollUntilClosed(*ws, &got)) << r.name;
        // Nothing may be handed over from a refused message, not even the part that had arrived
        // within the limit.
        EXPECT_TRUE(got.empty()) << r.name;
    }
    // The counterpart to the 1001-byte row: with the same limit, exactly 1000 bytes must be
    // delivered, so the limit itself is included.
    WebSocketOptions opt;
    opt.maxMessage = 1000;
    auto ws = open(opt);
    ASSERT_NE(ws, nullptr);
    ws->send("cmd send 1000");
    std::vector<std::string> got = receive(*ws, 1);
    ASSERT_EQ(got.size(), 1u) << "at the limit is fine";
    EXPECT_EQ(got[0].size(), 1000u);
}

TEST_F(WsClient, RequestLineHostAndOrigin)
{
    // The path is cut at the space, since a space would end the target in the request line. The
    // query before it is kept.
    auto ws = WebSocket::openUrl(srv.url() + "/signal/a?b=1 trailing", "");
    ASSERT_NE(ws, nullptr);
    nlohmann::json rec = eventRecord(srv, "open");
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec.value("path", ""), "/signal/a?b=1");
    // The port is named in Host because it is not the default 80; WsClientPort80 covers the form
    // without it.
    EXPECT_EQ(rec.value("host", ""), "127.0.0.1:" + std::to_string(srv.port()));
    EXPECT_TRUE(rec["origin"].is_null());
}

// A server at an IPv6 literal: reached at the port after the brackets, and named in Host in
// brackets, as python3-websockets reads it.
TEST(WsClientIPv6, BracketedLiteralIsReachedAndNamedInBrackets)
{
    SignalServer srv;
    if (!srv.start({"--mode", "ws"}, "::1"))
        MISSING_PEER() << "python3-websockets server did not start on ::1";
    const std::string port = std::to_string(srv.port());
    // The URL is written out here so that the bracketed form under test does not depend on how the
    // fixture builds its own.
    auto ws = WebSocket::openUrl("ws://[::1]:" + port + "/v6", "");
    ASSERT_NE(ws, nullptr);
    nlohmann::json rec = eventRecord(srv, "open");
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec.value("path", ""), "/v6");
    EXPECT_EQ(rec.value("host", ""), "[::1]:" + port);
    ws->send("over six");
    std::vector<std::string> got = receive(*ws, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "over six");
}

TEST(WsClientPort80, HostWithoutPortUsesPort80AndNoPortInHost)
{
    SignalServer srv;
    if (!srv.start({"--mode", "ws", "--port", "80"}))
        MISSING_PEER() << "python3-websockets server did not start on port 80";
    // Neither port nor path is given, so the client has to fill in 80 and "/". The origin goes
    // through as written.
    auto ws = WebSocket::openUrl("ws://127.0.0.1", "http://console");
    ASSERT_NE(ws, nullptr);
    nlohmann::json rec = eventRecord(srv, "open");
    ASSERT_TRUE(rec.is_object());
    EXPECT_EQ(rec.value("path", ""), "/");
    EXPECT_EQ(rec.value("host", ""), "127.0.0.1");
    EXPECT_EQ(rec.value("origin", ""), "http://console");
}

TEST(WsClientHandshake, FaultyUpgradesAreRefused)
{
    struct Row { const char* fault; } rows[] = {{"bad-accept"}, {"status-200"}, {"blackhole"}};
    for (const Row& r : rows) {
        SignalServer srv;
        if (!srv.start({"--fault", r.fault}))
            MISSING_PEER() << "python3-websockets server did not start";
        WebSocketOptions opt;
        // The "blackhole" row never gets an answer, so only this time-out can end it; the other
        // rows fail on the answer they receive.
        opt.handshakeTimeoutMs = 500;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(WebSocket::openUrl(srv.url() + "/", "", opt), nullptr) << r.fault;
        // A hang would show here; the time-out itself is half a second.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << r.fault;
    }
}

TEST(WsClientHandshake, StopsWaitingWhenTheOwnerGivesUp)
{
    SignalServer srv;
    if (!srv.start({"--fault", "blackhole"}))
        MISSING_PEER() << "python3-websockets server did not start";
    WebSocketOptions opt;
    // Ten minutes is far beyond the test's patience, so only keepGoing can end the wait.
    opt.handshakeTimeoutMs = 600000;
    std::atomic<int> asked{0};
    // Returns true four times and false on the fifth call, so the count checked below shows that
    // the client kept asking during the wait and stopped on the refusal.
    opt.keepGoing = [&] { return ++asked < 5; };
    EXPECT_EQ(WebSocket::openUrl(srv.url() + "/", "", opt), nullptr);
    EXPECT_GE(asked.load(), 5);
}

TEST(WsClientHandshake, ConnectThatNeverCompletesTimesOut)
{
    // A listener whose accept queue is full drops further SYNs, so a connect hangs unanswered.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t len = sizeof(a);
    // The port was left at 0, so bind() let the kernel choose one; it is read back for the fillers
    // and for the URL.
    getsockname(lfd, (sockaddr*)&a, &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; i++) {
        // The fillers do not block, since those beyond the queue's room would hang just as the
        // tested connect does. They stay open until the end, and nothing accepts them, so the
        // queue remains full.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(f, (sockaddr*)&a, sizeof(a));
        fillers.push_back(f);
    }
    WebSocketOptions opt;
    opt.connectTimeoutMs = 300;
    opt.handshakeTimeoutMs = 300;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WebSocket::openUrl("ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", "", opt), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    for (int f : fillers)
        ::close(f);
    ::close(lfd);
}

TEST(WsClientHandshake, NothingListeningFails)
{
    // The object stays alive through the attempt, so that the port goes on refusing. The default
    // time-outs are enough here because a refusal comes back at once.
    RefusingPort refusing;
    ASSERT_NE(0, refusing.port());
    EXPECT_EQ(WebSocket::openUrl("ws://127.0.0.1:" + std::to_string(refusing.port()) + "/", ""), nullptr);
}

namespace {

class WssClient : public TrustedCertsTest
{
protected:
    // openssl prints a label, an equals sign and the digest as colon-separated hex pairs. A
    // SHA-256 digest has 32 pairs and 31 colons, hence the 95 characters. On failure the result is
    // empty, which hexFingerprint() rejects by its length.
    std::string fingerprintOf(const std::string& pem)
    {
        std::string out;
        if (peer::run({"/usr/bin/openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"}, &out) != 0)
            return "";
        size_t eq = out.find('=');
        return eq == std::string::npos ? "" : out.substr(eq + 1, 95);
    }
};

bool hexFingerprint(const std::string& text, uint8_t fp[TLS_FP_LEN])
{
    if (text.size() < TLS_FP_LEN * 3 - 1)
        return false;
    // Each pair takes three characters with its colon: in "AB:CD" byte 1 starts at 3 and reads as
    // CD. The last pair has no colon, which is why the length check above subtracts one.
    for (int i = 0; i < TLS_FP_LEN; i++)
        fp[i] = (uint8_t)strtoul(text.substr(i * 3, 2).c_str(), nullptr, 16);
    return true;
}

} // namespace

TEST_F(WssClient, VerifiedServerCarriesMessages)
{
    SignalServer srv;
    if (!srv.start({"--mode", "ws", "--tls", certs_.srv, certs_.srv_key}))
        MISSING_PEER() << "python3-websockets server did not start";
    auto ws = WebSocket::openUrl(srv.url("wss") + "/", "");
    ASSERT_NE(ws, nullptr);
    // These lengths use the three forms of the length field again. The larger ones exceed the 16
    // KB a TLS record can hold, so one message has to be put together from several records.
    for (size_t n : {size_t(5), size_t(70000), size_t(WSC_MAX_MESSAGE)}) {
        ws->send(letters(n));
        std::vector<std::string> got = receive(*ws, 1);
        ASSERT_EQ(got.size(), 1u) << n;
        EXPECT_EQ(got[0], letters(n));
    }
    ws->send("cmd ping tls");
    std::vector<std::string> got = receive(*ws, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "pong tls");
    ws->close();
    EXPECT_TRUE(pollUntilClosed(*ws));
}

TEST_F(WssClient, UntrustedOrMisnamedServersAreRefusedAndNotPinned)
{
    ASSERT_TRUE(p2pHasSecondLoopback());
    // The log says why, in OpenSSL's words for the verification result.
    struct Row { const char* name; std::string cert, key, host; long why; } rows[] = {
        {"name does not match", certs_.srv, certs_.srv_key, P2P_TEST_ADDR2, X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"self-signed", certs_.self1, certs_.self1_key, "127.0.0.1", X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    };
    for (const Row& r : rows) {
        SignalServer srv;
        if (!srv.start({"--mode", "ws", "--tls", r.cert, r.key}, r.host))
            MISSING_PEER() << "python3-websockets server did not start";
        {
            // The capture is confined to this block, so it holds only the lines of the wss attempt
            // and not those of the plain one below.
            LogCapture cap(LOG_LV_ERROR);
            EXPECT_EQ(WebSocket::openUrl(srv.url("wss") + "/", ""), nullptr) << r.name;
            EXPECT_TRUE(cap.contains("[ERROR] [WS] certificate of " + r.host + ":" + std::to_string(srv.port()) +
                                     " not trusted: " + X509_verify_cert_error_string(r.why) + "\r\n"))
                << r.name << "\n" << cap.text();
        }
        uint8_t fp[TLS_FP_LEN];
        // A return of 0 means no pin is stored. A refused certificate must not be remembered, or
        // the next attempt would accept it.
        EXPECT_EQ(tls_pin_lookup(r.host.c_str(), (uint16_t)srv.port(), fp), 0) << r.name << ": pinned on first use";
        // The same server over plain ws:// is not reached by accident either.
        EXPECT_EQ(WebSocket::openUrl(srv.url("ws") + "/", ""), nullptr) << r.name;
    }
}

TEST_F(WssClient, OperatorPinnedCertificateIsTaken)
{
    SignalServer srv;
    if (!srv.start({"--mode", "ws", "--tls", certs_.self1, certs_.self1_key}))
        MISSING_PEER() << "python3-websockets server did not start";
    uint8_t fp[TLS_FP_LEN];
    ASSERT_TRUE(hexFingerprint(fingerprintOf(certs_.self2), fp));
    // The pin is tied to host and port, so it can be added only once the server has its port. The
    // first pin belongs to a different certificate and must not let this one in.
    ASSERT_TRUE(tls_pin_add("127.0.0.1", (uint16_t)srv.port(), fp));
    EXPECT_EQ(WebSocket::openUrl(srv.url("wss") + "/", ""), nullptr) << "another certificate is pinned";
    ASSERT_TRUE(hexFingerprint(fingerprintOf(certs_.self1), fp));
    // Adding the right fingerprint for the same host and port makes the next attempt succeed. This
    // certificate is self-signed and refused without a pin, as the test above shows, so the pin
    // alone accounts for it.
    ASSERT_TRUE(tls_pin_add("127.0.0.1", (uint16_t)srv.port(), fp));
    auto ws = WebSocket::openUrl(srv.url("wss") + "/", "");
    ASSERT_NE(ws, nullptr);
    ws->send("pinned");
    std::vector<std::string> got = receive(*ws, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "pinned");
}
