// The signalling client against the python3-websockets signalling server
// (tests/p2p/signal_server.py): the bytes it sends, how it reads replies, its back-off and
// how it stops.
#include "P2PSignalClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <QtGlobal>

#include "SettingsStore.h"
#include "dns_zone.h"
#include "http/trusted_certs.h"
#include "log_capture.h"
#include "missing_peer.h"
#include "refusing_port.h"
#include "signal_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The text is JSON, so its line breaks are the escapes backslash-r and backslash-n, not real CR
// and LF bytes. The tests compare getOffer() with it byte for byte, so a client that re-encoded
// the offer would show.
const char OFFER[] = "{\"sdp\":\"v=0\\r\\no=- 1 1 IN IP4 127.0.0.2\\r\\n\",\"type\":\"offer\"}";

// The answer carries the machine's host name as client_host, so the expected bytes have to be
// built at run time.
std::string hostName()
{
    // The buffer is zero-filled and one byte is held back, so the result ends in a zero even when
    // the name is cut off.
    char h[256] = {0};
    gethostname(h, sizeof(h) - 1);
    return h;
}

// The texts the server received, in order ("conn" records only).
std::vector<std::string> sentTexts(const SignalServer& srv)
{
    std::vector<std::string> out;
    for (const std::string& line : srv.records()) {
        // With exceptions off, a line that does not parse gives a discarded value. It is not an
        // object, so the next check skips it instead of ending the test.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("text"))
            out.push_back(j["text"].get<std::string>());
    }
    return out;
}

// Waits until the server has recorded n texts (the request reached it).
bool serverGot(const SignalServer& srv, size_t n, int boundMs = 20000)
{
    // n counts from the server's start, so the "listen" a client with a deviceId sends on
    // connecting is one of the n texts.
    auto end = Clock::now() + std::chrono::milliseconds(boundMs);
    while (sentTexts(srv).size() < n) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The result is cut to whole milliseconds: 39.9 ms reads as 39. A lower bound checked against it
// is therefore never met too early.
long msSince(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Counts the warnings with the given text the log receives while it lives.
class WarningCounter
{
public:
    // The text is wrapped as a whole log line, level tag in front and line break behind, so it
    // must be the complete message and not just its beginning.
    explicit WarningCounter(const char* text) : text_(std::string("[WARN] ") + text + "\r\n") {}
    int count() const
    {
        const std::string log = cap_.text();
        int n = 0;
        for (size_t at = log.find(text_); at != std::string::npos; at = log.find(text_, at + 1))
            n++;
        return n;
    }

private:
    // The capture begins with the counter's construction, so a test creates the counter before the
    // first call that may warn.
    LogCapture cap_{LOG_LV_WARN};
    std::string text_;
};

// Each test gets a fresh server and client. Tests that need other start arguments or several
// connections make their own instead of using connect().
class SignalClient : public ::testing::Test
{
protected:
    // Starts the server with args and connects a client for "dev1" to it.
    bool connect(const std::vector<std::string>& args)
    {
        if (!srv.start(args))
            return false;
        // The id has to be set before reconnect(), which announces it with "listen". abort is
        // cleared as well, because requests made while it is set are not awaited.
        client.deviceId = "dev1";
        client.abort = false;
        client.setServerUrl(srv.url());
        return client.reconnect();
    }
    // Members are destroyed in reverse order, so the client goes before the server it talks to.
    SignalServer srv;
    P2PSignalClient client;
};

} // namespace

TEST_F(SignalClient, SendsEveryMessageByteExact)
{
    if (!srv.start({"--site", "dev1:123456", "--offer", std::string("dev1:") + OFFER}))
        MISSING_PEER() << "python3-websockets server did not start";
    client.deviceId = "dev1";
    client.abort = false;
    client.setServerUrl(srv.url());
    ASSERT_TRUE(client.reconnect());
    EXPECT_TRUE(client.requestOffer("dev1"));
    EXPECT_EQ(client.getOffer("dev1"), OFFER);
    // The SDP mixes CR LF, quotes, a backslash and a two-byte UTF-8 letter: the first three must
    // be escaped in JSON, the letter must pass through as it is.
    std::string reply = client.sendAnswer("dev1", "v=0\r\na=x:\"q\"\\ \xC3\xBC\r\n", "123456");
    EXPECT_EQ(nlohmann::json::parse(reply, nullptr, false).value("status", ""), "ok") << reply;

    // "data" is a JSON text inside a JSON string, so its contents are escaped twice. A quote in
    // the SDP becomes \" in the inner text and \\\" on the wire; a single backslash ends up as
    // four. The keys stand in alphabetical order at both levels.
    std::vector<std::string> want = {
        "{\"action\":\"listen\",\"id\":\"dev1\"}",
        "{\"action\":\"requestOffer\",\"id\":\"dev1\"}",
        "{\"action\":\"getOffer\",\"id\":\"dev1\"}",
        "{\"action\":\"answer\",\"data\":\"{\\\"client_host\\\":\\\"" + hostName() +
            "\\\",\\\"sdp\\\":\\\"v=0\\\\r\\\\na=x:\\\\\\\"q\\\\\\\"\\\\\\\\ \xC3\xBC\\\\r\\\\n\\\",\\\"type\\\":"
            "\\\"answer\\\",\\\"v_code\\\":\\\"123456\\\"}\",\"id\":\"dev1\"}",
    };
    // Comparing the whole list also proves that nothing else was sent and that "listen" came
    // first.
    EXPECT_EQ(sentTexts(srv), want);
}

TEST_F(SignalClient, NoListenWithoutDeviceIdAndNoDataWhenEmpty)
{
    if (!srv.start({}))
        MISSING_PEER() << "python3-websockets server did not start";
    client.abort = false;
    client.setServerUrl(srv.url());
    ASSERT_TRUE(client.reconnect());
    std::string reply = client.actionRequest("ping", "", "");
    EXPECT_EQ(nlohmann::json::parse(reply, nullptr, false).value("message", ""), "Unknown action") << reply;
    // A single text means no "listen" went out without a deviceId. The empty id is still written,
    // while the empty data leaves its key out altogether.
    EXPECT_EQ(sentTexts(srv), std::vector<std::string>{"{\"action\":\"ping\",\"id\":\"\"}"});
}

TEST_F(SignalClient, OnlyStatusOkIsAnAcceptedRequest)
{
    struct Row { const char* name; std::vector<std::string> args; bool accepted; } rows[] = {
        {"ok", {}, true},
        {"ok, replies interleaved with unrelated messages", {"--fault", "interleave"}, true},
        {"ok, a server that echoes no action", {"--fault", "no-echo"}, true},
        {"unknown status", {"--fault", "unknown-status"}, false},
        {"not JSON but has the letters ok", {"--fault", "not-json"}, false},
        {"connection closed instead of a reply", {"--fault", "close-on=requestOffer"}, false},
        {"no reply", {"--fault", "silent"}, false},
    };
    for (const Row& r : rows) {
        // A fault is fixed when the server starts, and some rows leave a dead connection behind,
        // so every row has its own server and client.
        SignalServer s;
        P2PSignalClient c;
        ASSERT_TRUE(s.start(r.args)) << r.name;
        c.abort = false;
        c.setServerUrl(s.url());
        // This bound is what ends the "silent" row, where no reply ever comes.
        c.setReplyTimeoutMs(1500);
        ASSERT_TRUE(c.reconnect()) << r.name;
        EXPECT_EQ(c.requestOffer("dev1"), r.accepted) << r.name;
    }
}

TEST_F(SignalClient, GetOfferTakesOnlyItsOwnReply)
{
    // want and statusOk are separate because the two calls judge different things: an offer sent
    // as an object comes with an accepted status, yet getOffer() returns an empty string since the
    // offer is not a string.
    struct Row { const char* name; std::vector<std::string> faults; std::string want; bool statusOk; } rows[] = {
        {"plain", {}, OFFER, true},
        {"unrelated replies before it", {"--fault", "interleave"}, OFFER, true},
        {"every reply twice", {"--fault", "duplicate"}, OFFER, true},
        {"offer as an object", {"--fault", "offer-object"}, "", true},
        {"unknown status", {"--fault", "unknown-status"}, "", false},
    };
    for (const Row& r : rows) {
        SignalServer s;
        P2PSignalClient c;
        std::vector<std::string> args = {"--site", "dev1:123456", "--offer", std::string("dev1:") + OFFER};
        args.insert(args.end(), r.faults.begin(), r.faults.end());
        ASSERT_TRUE(s.start(args)) << r.name;
        c.deviceId = "dev1";
        c.abort = false;
        c.setServerUrl(s.url());
        ASSERT_TRUE(c.reconnect()) << r.name;
        // The replies to "listen" and "requestOffer" come first; neither is an offer.
        EXPECT_EQ(c.requestOffer("dev1"), r.statusOk) << r.name;
        // In the "duplicate" row a second copy of the "requestOffer" reply may still be unread
        // here, and it must not be taken for the offer.
        EXPECT_EQ(c.getOffer("dev1"), r.want) << r.name;
        // An answer after a duplicated offer reply gets the answer's reply, not the offer.
        std::string reply = c.sendAnswer("dev1", "v=0\r\n", "wrong");
        nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
        // The wrong code is deliberate: "Invalid verify code" can only come from the reply to the
        // answer, so the message shows which reply was taken.
        EXPECT_EQ(j.value("message", ""), "Invalid verify code") << r.name << ": " << reply;
        // sendAnswer() hands the reply back as it came, so the unknown status "pending" reaches
        // the caller instead of being turned into an error.
        EXPECT_EQ(j.value("status", ""), r.statusOk ? "error" : "pending") << r.name;
    }
}

TEST_F(SignalClient, AReplyLateForItsRequestIsNotTakenByTheNext)
{
    // Every reply comes 400 ms late: the first request gives up before it, the second waits.
    ASSERT_TRUE(connect({"--fault", "delay=400", "--offer", std::string("dev1:") + OFFER}));
    // 50 ms is well short of the 400 ms delay, so the request fails while its reply is still on
    // the way. getOffer() then has to pass over that reply before its own arrives.
    client.setReplyTimeoutMs(50);
    EXPECT_FALSE(client.requestOffer("dev1"));
    client.setReplyTimeoutMs(10000);
    EXPECT_EQ(client.getOffer("dev1"), OFFER);
}

TEST_F(SignalClient, InvalidVerifyCodeIsTheServersWord)
{
    ASSERT_TRUE(connect({"--site", "dev1:123456", "--offer", std::string("dev1:") + OFFER}));
    struct Row { const char* code; const char* status; const char* message; } rows[] = {
        {"654321", "error", "Invalid verify code"},
        {"", "error", "Invalid verify code"},
        {"123456", "ok", ""},
    };
    // All rows share one connection with the right code last, so this also shows that refused
    // codes do not keep a later correct one from being accepted.
    for (const Row& r : rows) {
        nlohmann::json j = nlohmann::json::parse(client.sendAnswer("dev1", "v=0\r\n", r.code), nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.code;
        EXPECT_EQ(j.value("status", ""), r.status) << r.code;
        // The empty default makes an absent message and an empty one equal, so the "ok" row only
        // demands that no complaint is attached.
        EXPECT_EQ(j.value("message", ""), r.message) << r.code;
    }
}

TEST_F(SignalClient, NoOfferBacksOffOneStepMoreEachTimeUntilOk)
{
    // Scaled: steps of 40 ms up to 200 ms stand for 1 s up to 5 s.
    ASSERT_TRUE(connect({"--fault", "no-offer=6", "--offer", std::string("dev1:") + OFFER}));
    // The step, the current wait and the ceiling are set apart. getOffer() sleeps for the current
    // wait and then adds one step up to the ceiling: 40, 80, 120, 160, 200, and 200 again.
    client.offerBackoffStepMs = 40;
    client.offerBackoffMs = 40;
    client.offerBackoffMaxMs = 200;
    WarningCounter warnings("[P2P-CLIENT] Camera not ready (no offer). Waiting...");
    // Six waits match no-offer=6: the server refuses six times, and the seventh request below gets
    // the offer.
    const int waits[] = {40, 80, 120, 160, 200, 200};
    for (int w : waits) {
        auto t0 = Clock::now();
        EXPECT_EQ(client.getOffer("dev1"), "");
        // Only a lower bound is checked, since a busy machine may stretch a wait but nothing may
        // shorten it.
        EXPECT_GE(msSince(t0), w) << "the wait of " << w << " ms";
        // This is the wait for the next refusal. After the wait of 160 the sum is 200, which is
        // not below the ceiling, so 200 is expected from there on.
        EXPECT_EQ(client.offerBackoffMs.load(), w + 40 < 200 ? w + 40 : 200);
    }
    EXPECT_EQ(warnings.count(), 1) << "the warning is printed once per streak";
    EXPECT_EQ(client.getOffer("dev1"), OFFER);
    EXPECT_EQ(client.offerBackoffMs.load(), 40) << "an ok resets the wait";
    // The flag is set while a warning may still be printed. It drops at the first refusal of a
    // streak, and the ok sets it again.
    EXPECT_TRUE(client.warnNoOffer.load());
}

TEST_F(SignalClient, WarningComesBackAfterAnOk)
{
    ASSERT_TRUE(connect({"--fault", "no-offer=2", "--site", "dev1:123456", "--offer", std::string("dev1:") + OFFER}));
    // Steps of 10 ms keep the test short: the first two refusals wait 10 and 20 ms, and the one
    // after the ok starts at 10 again.
    client.offerBackoffStepMs = 10;
    client.offerBackoffMs = 10;
    WarningCounter warnings("[P2P-CLIENT] Camera not ready (no offer). Waiting...");
    EXPECT_EQ(client.getOffer("dev1"), "");
    EXPECT_EQ(client.getOffer("dev1"), "");
    EXPECT_EQ(warnings.count(), 1);
    EXPECT_EQ(client.getOffer("dev1"), OFFER);
    // The accepted answer uses the offer up: a new streak of "No offer found" warns again.
    std::string reply = client.sendAnswer("dev1", "v=0\r\n", "123456");
    EXPECT_EQ(nlohmann::json::parse(reply, nullptr, false).value("status", ""), "ok") << reply;
    EXPECT_EQ(client.getOffer("dev1"), "");
    EXPECT_EQ(warnings.count(), 2);
}

TEST_F(SignalClient, AbortEndsTheBackOffAndAPendingRequest)
{
    ASSERT_TRUE(connect({"--fault", "no-offer=-1"}));
    // With a wait of a minute, returning within the 30 s checked below can only mean that abort
    // cut it short.
    client.offerBackoffMs = 60000;
    client.offerBackoffMaxMs = 60000;
    // Keeps the stopper from looping for ever when getOffer() returns without having dropped the
    // flag; the join below would then hang.
    std::atomic<bool> returned{false};
    std::thread stopper([&] {
        // The wait starts right after the warning flag drops.
        while (client.warnNoOffer.load() && !returned.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        client.abort = true;
    });
    auto t0 = Clock::now();
    EXPECT_EQ(client.getOffer("dev1"), "");
    returned = true;
    stopper.join();
    EXPECT_LT(msSince(t0), 30000) << "the one-minute back-off was not cut short";

    SignalServer silent;
    ASSERT_TRUE(silent.start({"--fault", "silent"}));
    P2PSignalClient c;
    c.abort = false;
    c.setServerUrl(silent.url());
    // Here the long wait is the one for a reply, so abort has to end that as well, not only the
    // back-off.
    c.setReplyTimeoutMs(60000);
    ASSERT_TRUE(c.reconnect());
    std::thread aborter([&] {
        // This client has no deviceId and sends no "listen", so the first text is the request
        // itself. Waiting for it makes abort strike while the reply is awaited. The wait gives up
        // after 20 s, still inside the 30 s limit.
        serverGot(silent, 1);
        c.abort = true;
    });
    t0 = Clock::now();
    EXPECT_EQ(c.getOffer("dev1"), "");
    aborter.join();
    EXPECT_LT(msSince(t0), 30000);
}

TEST_F(SignalClient, CloseFromAnotherThreadEndsAPendingRequest)
{
    ASSERT_TRUE(connect({"--fault", "silent"}));
    client.setReplyTimeoutMs(60000);
    std::thread closer([&] {
        serverGot(srv, 2);   // listen and the request
        // close() runs while the main thread is inside requestOffer(), so it has to wake that wait
        // rather than let it run to the 60 s time-out.
        client.close();
    });
    auto t0 = Clock::now();
    EXPECT_FALSE(client.requestOffer("dev1"));
    closer.join();
    EXPECT_LT(msSince(t0), 30000);
    EXPECT_FALSE(client.connected.load());
    EXPECT_FALSE(client.usable.load());
}

TEST_F(SignalClient, WhileAbortedARequestIsQueuedNotAwaited)
{
    ASSERT_TRUE(connect({"--offer", std::string("dev1:") + OFFER}));
    client.abort = true;
    // The call returns false without a reply, but its text is kept. The list at the end shows it
    // reached the server between "listen" and "getOffer".
    EXPECT_FALSE(client.requestOffer("dev1"));
    client.pump();   // does nothing while aborted
    client.abort = false;
    EXPECT_EQ(client.getOffer("dev1"), OFFER);
    std::vector<std::string> texts = sentTexts(srv);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "{\"action\":\"requestOffer\",\"id\":\"dev1\"}");
}

TEST_F(SignalClient, ReconnectAndCloseStates)
{
    ASSERT_TRUE(connect({}));
    EXPECT_TRUE(client.connected.load());
    EXPECT_FALSE(client.closed.load());
    // Calling reconnect() on a live connection succeeds without opening another; the count of two
    // "listen" texts below would be three otherwise.
    EXPECT_TRUE(client.reconnect()) << "already connected";
    client.close();
    EXPECT_TRUE(client.closed.load());
    EXPECT_FALSE(client.connected.load());
    client.close();   // "already closed", nothing else
    EXPECT_EQ(client.actionRequest("getOffer", "dev1", ""), "");
    EXPECT_TRUE(client.reconnect());
    EXPECT_FALSE(client.closed.load());
    // The server holds no offer here, but actionRequest() returns the raw reply, so even a refusal
    // is not empty.
    EXPECT_FALSE(client.actionRequest("getOffer", "dev1", "").empty());
    // Two connections, each announced by "listen".
    std::vector<std::string> texts = sentTexts(srv);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "{\"action\":\"listen\",\"id\":\"dev1\"}"), 2);
}

TEST_F(SignalClient, ServerGoneMeansEmptyRepliesAtOnceUntilReconnect)
{
    ASSERT_TRUE(connect({"--fault", "close-on=getOffer", "--offer", std::string("dev1:") + OFFER}));
    // The time-out is a minute, so a return within 30 s shows that the closed connection itself
    // ended the wait.
    client.setReplyTimeoutMs(60000);
    auto t0 = Clock::now();
    EXPECT_EQ(client.getOffer("dev1"), "");
    EXPECT_LT(msSince(t0), 30000);
    EXPECT_FALSE(client.usable.load());
    // Nothing reopens the connection by itself: requests fail with an empty reply until the owner
    // calls close() and reconnect().
    EXPECT_EQ(client.actionRequest("requestOffer", "dev1", ""), "");
    client.close();
    EXPECT_TRUE(client.reconnect());
    // The restarted connection is tried with "requestOffer", since the server's fault would close
    // it again on "getOffer".
    EXPECT_TRUE(client.requestOffer("dev1"));
}

TEST_F(SignalClient, UnreachableOrUnconfiguredServerFails)
{
    RefusingPort refusing;
    ASSERT_NE(0, refusing.port());
    const std::string url = "ws://127.0.0.1:" + std::to_string(refusing.port());
    P2PSignalClient c;
    c.abort = false;
    c.setServerUrl(url);
    EXPECT_FALSE(c.reconnect());
    // connecting must drop on the failure path too, because other threads read it as a reconnect
    // under way.
    EXPECT_FALSE(c.connecting.load());
    EXPECT_EQ(c.actionRequest("getOffer", "dev1", ""), "");

    // A client given no URL of its own falls back to this setting. With both empty, reconnect()
    // has nowhere to go and fails.
    setP2PSignalServer(QString());
    P2PSignalClient unset;
    EXPECT_EQ(unset.serverUrl(), "");
    EXPECT_FALSE(unset.reconnect());
}

TEST_F(SignalClient, CloseEndsAReconnectToABlackHole)
{
    ASSERT_TRUE(srv.start({"--fault", "blackhole"}));
    client.setServerUrl(srv.url());
    std::atomic<bool> returned{false};
    std::thread closer([&] {
        // The reconnect is under way once connecting is set.
        while (!client.connecting.load() && !returned.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        client.close();
    });
    auto t0 = Clock::now();
    EXPECT_FALSE(client.reconnect());
    returned = true;
    closer.join();
    EXPECT_LT(msSince(t0), 4000) << "the 5 s handshake time-out was not cut short";
    EXPECT_FALSE(client.connecting.load());
}

TEST(SignalServerUrl, BareHostsGoToWssOnTheServersPort)
{
    // A bare host gets wss, port 8080 and the path "/", each only where the text gives none:
    // "host:9000" keeps its port, "host/p2p" its path. A ws or wss URL is passed through
    // unchanged, even without a port. An empty result means the text is refused.
    struct Row { const char* configured; const char* want; } rows[] = {
        {"signal.example.org", "wss://signal.example.org:8080/"},
        {"  10.0.0.5:9000 ", "wss://10.0.0.5:9000/"},
        {"signal.example.org/p2p", "wss://signal.example.org:8080/p2p"},
        {"ws://127.0.0.1:8080/x", "ws://127.0.0.1:8080/x"},
        {"wss://signal.example.org", "wss://signal.example.org"},
        {"http://signal.example.org", ""},
        {"", ""},
        {"   ", ""},
        // IPv6 literals: a port only after the brackets, the brackets back in the URL.
        {"[2001:db8::5]", "wss://[2001:db8::5]:8080/"},
        {"2001:db8::5", "wss://[2001:db8::5]:8080/"},
        {" [2001:db8::5]:9000 ", "wss://[2001:db8::5]:9000/"},
        {"[2001:db8::5]/p2p", "wss://[2001:db8::5]:8080/p2p"},
        {"2001:db8::5/p2p", "wss://[2001:db8::5]:8080/p2p"},
        {"ws://[2001:db8::5]:8080/x", "ws://[2001:db8::5]:8080/x"},
        {"wss://[2001:db8::5]", "wss://[2001:db8::5]"},
        {"[2001:db8::5", ""},
        {"[2001:db8::5]:", ""},
        {"[2001:db8::5]:80x", ""},
        {"[signal.example.org]", ""},
        // What no port or host can be.
        {"signal.example.org:80x", ""},
        {"signal.example.org:", ""},
        {"admin:pw@signal.example.org", ""},
        {"signal.example.org?x=1", "wss://signal.example.org:8080/?x=1"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(P2PSignalClient::normaliseServerUrl(r.configured), r.want) << r.configured;
}

TEST(SignalServerUrl, TheSettingIsReadAtReconnect)
{
    SignalServer srv;
    if (!srv.start({}))
        MISSING_PEER() << "python3-websockets server did not start";
    // The setting is shared by the whole process, so it is emptied again at the end; a later
    // client without its own URL would otherwise pick up this server.
    setP2PSignalServer(QString::fromStdString(srv.url()));
    P2PSignalClient c;
    c.abort = false;
    EXPECT_EQ(c.serverUrl(), srv.url());
    EXPECT_TRUE(c.reconnect());
    setP2PSignalServer(QString());
}

namespace {
// The base class supplies the certificates in certs_; the empty class only gives these tests a
// suite name of their own.
class SignalClientTls : public TrustedCertsTest
{
};
} // namespace

TEST_F(SignalClientTls, BareHostIsVerifiedTls)
{
    struct Row { const char* name; std::string cert, key; bool ok; } rows[] = {
        {"certificate for 127.0.0.1 from the trusted CA", certs_.srv, certs_.srv_key, true},
        {"self-signed certificate", certs_.self1, certs_.self1_key, false},
    };
    for (const Row& r : rows) {
        SignalServer srv;
        if (!srv.start({"--tls", r.cert, r.key, "--offer", std::string("dev1:") + OFFER}))
            MISSING_PEER() << "python3-websockets server did not start";
        P2PSignalClient c;
        c.abort = false;
        c.setServerUrl("127.0.0.1:" + std::to_string(srv.port()));
        EXPECT_EQ(c.reconnect(), r.ok) << r.name;
        // After a refused certificate there is no connection, so getOffer() must return an empty
        // string and not an offer from an unverified server.
        EXPECT_EQ(c.getOffer("dev1"), r.ok ? OFFER : "") << r.name;
    }
}

TEST_F(SignalClient, RequestsSurviveCloseAndReconnectFromAnotherThread)
{
    // The session thread asks while the supervisor and the channel hooks close and reopen.
    ASSERT_TRUE(connect({"--offer", std::string("dev1:") + OFFER}));
    // A request caught by a close() must not hold up the session thread for long, so the reply
    // time-out is kept short.
    client.setReplyTimeoutMs(2000);
    std::atomic<bool> done{false};
    std::atomic<int> offers{0};
    std::thread session([&] {
        while (!done.load()) {
            client.requestOffer("dev1");
            if (client.getOffer("dev1") == OFFER)
                offers++;
        }
    });
    for (int i = 0; i < 30; i++) {
        client.close();
        client.reconnect();
        // Let at least one offer through on this connection before the next close.
        int before = offers.load();
        auto end = Clock::now() + std::chrono::seconds(20);
        while (offers.load() == before && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
    // The session thread is joined first, so the last checks are not disturbed by its requests.
    session.join();
    EXPECT_GE(offers.load(), 30);
    EXPECT_TRUE(client.connected.load());
    EXPECT_EQ(client.getOffer("dev1"), OFFER);
}

// A signalling server by a name the name server never answers (dns_zone.h): close() ends the
// look-up of a reconnect under way at once, and a server whose IPv6 address is dropped is
// reached over IPv4 within the connect time-out. The resolver itself would wait 30 s.
TEST(SignalClientNames, CloseEndsALookUpAndEveryAddressIsTried)
{
    DnsZone zone;
    std::string why;
    ASSERT_TRUE(zone.start({{"silent.test", {}, true}, {"v6-deaf.test", {"::1", "127.0.0.3"}}}, &why)) << why;

    P2PSignalClient client;
    client.abort = false;
    client.setServerUrl("ws://silent.test:8080/");
    std::atomic<bool> ended{false};
    // Starts as true so that the false expected below must come from reconnect(). The main thread
    // reads it only after the join, which makes the plain bool sufficient.
    bool result = true;
    std::thread worker([&] {
        result = client.reconnect();
        ended = true;
    });
    // Waits until the name server has seen the query, so that close() strikes during the look-up
    // and not before it.
    ASSERT_TRUE(zone.waitAsked("silent.test", 0, 60000));
    const auto t0 = Clock::now();
    client.close();
    worker.join();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_FALSE(result);
    EXPECT_LT(took, 500) << "close() waited out the look-up";

    SignalServer srv;
    if (!srv.start({}, "127.0.0.3"))
        MISSING_PEER() << "python3-websockets server did not start";
    DeafListener deaf6;
    // The deaf listener needs the port the server was given, so it starts second. Both addresses
    // then share one port and only the address decides which of them answers.
    ASSERT_TRUE(deaf6.start("::1", srv.port()));
    client.setServerUrl("ws://v6-deaf.test:" + std::to_string(srv.port()) + "/");
    // The same client is used after the aborted look-up, so this also shows that close() leaves it
    // able to connect again.
    EXPECT_TRUE(client.reconnect());
    client.close();
}
