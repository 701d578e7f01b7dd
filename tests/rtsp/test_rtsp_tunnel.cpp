// RTSP tunnelled in HTTP(S) and carried over WebSocket: GStreamer's RTSP server takes the
// GET/POST pair itself; tests/rtsp/rtsp_front.py stands before it for a GET-level 401, a
// redirect and the WebSocket bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base64.h"
#include "http/peer.h"
#include "http/trusted_certs.h"
#include "rtsp_session_util.h"
#include "rtsp_transport.h"
#include "sys_log.h"
#include "tls_pin.h"

namespace {

// Plays one camera stream through HTTP(S) and WebSocket tunnels and checks the events, the ending
// codes and the request heads that reach the wire. Each test starts a GstRtspServer; most put a
// second one, running rtsp_front.py, before it and point the client at that outer port. The
// fixture builds both command lines and drives the session: play() where frames must come, fails()
// where the session must end without one. The front's log is read after the session has closed.
const int kStartMs = 15000;
const char* kUser = "op";
const char* kPass = "s3cret!";

class RtspTunnel : public TrustedCertsTest {
protected:
    std::vector<std::string> gst(bool tls, bool digest)
    {
        std::vector<std::string> a = {"--stream", "cam=h264"};
        if (tls)
            a.insert(a.end(), {"--tls-cert", certs_.srv, "--tls-key", certs_.srv_key});
        if (digest)
            a.insert(a.end(), {"--user", kUser, "--password", kPass, "--auth", "digest"});
        return a;
    }
    // One path serves each front that a test starts. The exact counts in RefusalsOfTheHandshake
    // need every new front to begin this log afresh.
    std::string front_log() const { return dir_ / "front.log"; }
    // target is the port of the server behind the front, so that server must be up, with its port
    // known, before this is called.
    std::vector<std::string> front(const std::string& kind, int target, std::vector<std::string> more = {})
    {
        std::vector<std::string> a = {kind, "--target", std::to_string(target), "--log", front_log()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // Plays url until frames came; the events seen.
    std::vector<int> play(const std::string& url, const char* user = "", const char* pass = "",
                          size_t frames = 10)
    {
        // EXPECT_ is used throughout because gtest's ASSERT_ macros need a function returning
        // void. A failed check therefore still runs on to close().
        TestSession s;
        EXPECT_EQ(1, rtsp_start_url(s.ctx, url.c_str(), user, pass));
        EXPECT_TRUE(s.wait_frames(frames, kStartMs)) << url;
        EXPECT_TRUE(s.has_event(RTSP_EVE_CONNSUCC));
        // The clock starts after the frames came, so the one-second limit covers close() alone and
        // not the connection.
        auto t0 = SteadyClock::now();
        s.close();
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count(), 1000);
        EXPECT_EQ(0, s.late_calls.load());
        return s.events_copy();
    }
    // The session's ending code when it does not play.
    int fails(const std::string& url, const char* user = "", const char* pass = "")
    {
        TestSession s;
        EXPECT_EQ(1, rtsp_start_url(s.ctx, url.c_str(), user, pass));
        EXPECT_TRUE(s.wait_ended(kStartMs));
        EXPECT_EQ(0u, s.frame_count());
        // Copied before close(), so that an event raised by closing cannot take the place of the
        // ending code at the back.
        auto ev = s.events_copy();
        s.close();
        // -1 stands for no event at all; back() on an empty vector would be undefined.
        return ev.empty() ? -1 : ev.back();
    }
};

std::string url(const char* scheme, int port)
{
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/cam";
}

TEST_F(RtspTunnel, EachTransportPlaysWithAndWithoutDigest)
{
    struct Row {
        const char* scheme;
        bool tls;
        bool ws;
    } rows[] = {{"http", false, false}, {"https", true, false}, {"ws", false, true}, {"wss", true, true}};
    for (const Row& r : rows) {
        for (bool digest : {false, true}) {
            // For wss, r.tls && !r.ws is false: the server runs plain and the bridge gets the
            // certificate. For https the server gets it and no bridge is made.
            SCOPED_TRACE(std::string(r.scheme) + (digest ? " digest" : ""));
            // The WebSocket bridge speaks TLS itself and relays to the server's plain port.
            GstRtspServer srv(gst(r.tls && !r.ws, digest));
            ASSERT_NE(0, srv.port());
            int port = srv.port();
            // Declared outside the if so that the bridge lives until play() returns, and after srv
            // so that it is destroyed first.
            std::unique_ptr<GstRtspServer> bridge;
            if (r.ws) {
                std::vector<std::string> more;
                if (r.tls)
                    more = {"--tls-cert", certs_.srv, "--tls-key", certs_.srv_key};
                bridge.reset(new GstRtspServer(front("ws", port, more), "rtsp_front.py"));
                ASSERT_NE(0, bridge->port());
                port = bridge->port();
            }
            // The bridge is given no credentials, so in the digest rounds it is the RTSP server
            // behind it that asks for them.
            play(url(r.scheme, port), digest ? kUser : "", digest ? kPass : "");
        }
    }
}

TEST_F(RtspTunnel, PortRules)
{
    GstRtspServer srv(gst(false, false));
    ASSERT_NE(0, srv.port());
    // An rtsp URL on port 554 goes to the tunnel port; an http URL without a port tries 80
    // (nobody listens there in the test namespace) and then the tunnel port.
    const char* urls[] = {"rtsp://127.0.0.1:554/cam", "http://127.0.0.1/cam"};
    for (const char* u : urls) {
        SCOPED_TRACE(u);
        TestSession s;
        // Neither URL names the server's own port, so frames show that the session turned to the
        // port set here.
        rtsp_set_over_http(s.ctx, 1, srv.port());
        ASSERT_EQ(1, rtsp_start_url(s.ctx, u, "", ""));
        EXPECT_TRUE(s.wait_frames(5, kStartMs));
        s.close();
    }
}

TEST_F(RtspTunnel, GetLevelDigestRetriesOnceAndPostHasNoAuthorization)
{
    GstRtspServer srv(gst(false, false));
    ASSERT_NE(0, srv.port());
    // The credentials are given to the front and not to the server, so the 401 answers the GET
    // itself and not an RTSP request inside the tunnel.
    GstRtspServer fr(front("tunnel", srv.port(), {"--user", kUser, "--password", kPass}), "rtsp_front.py");
    ASSERT_NE(0, fr.port());
    std::string logf = dir_ / "client.log";
    ASSERT_EQ(0, log_init(logf.c_str()));
    // Debug level lets the most through, which gives the later checks for absent secrets their
    // weight.
    log_set_level(LOG_LV_DEBUG);
    play(url("http", fr.port()), kUser, kPass);
    log_close();

    std::string heads = peer::read_file(front_log());
    // The first GET goes out bare and gets the 401, the second carries the digest: two GETs but
    // one Authorization in the whole log.
    EXPECT_EQ(2u, count_of(heads, "GET /cam HTTP/1.1\r\n")) << heads;
    EXPECT_EQ(1u, count_of(heads, "Authorization: Digest username=\"op\"")) << heads;
    size_t post = heads.find("POST /cam HTTP/1.1\r\n");
    ASSERT_NE(std::string::npos, post);
    // Cut at the blank line, so that an Authorization from another request in the log cannot be
    // mistaken for the POST's.
    std::string post_head = heads.substr(post, heads.find("\r\n\r\n", post) - post);
    EXPECT_EQ(std::string::npos, post_head.find("Authorization")) << post_head;
    // The cookie is 128 random bits in hex, the same on both.
    size_t c = heads.find("x-sessioncookie: ");
    ASSERT_NE(std::string::npos, c);
    // 17 is the length of "x-sessioncookie: "; 128 bits at 4 bits a digit give the 32 characters
    // expected below.
    std::string cookie = heads.substr(c + 17, heads.find("\r\n", c) - c - 17);
    EXPECT_EQ(32u, cookie.size());
    EXPECT_EQ(std::string::npos, cookie.find_first_not_of("0123456789abcdef"));
    EXPECT_NE(std::string::npos, post_head.find("x-sessioncookie: " + cookie));

    std::string log = peer::read_file(logf);
    // Also shows that the log holds the tunnel's traffic, so the absence checks after it do not
    // pass on an empty file.
    EXPECT_NE(std::string::npos, log.find("x-sessioncookie")) << "the GET is logged";
    EXPECT_EQ(std::string::npos, log.find(kPass));
    char b64[64];
    // The user:password form that Basic authentication would encode: 10 bytes here, 16 characters
    // in base64.
    std::string up = std::string(kUser) + ":" + kPass;
    ASSERT_GT(base64_encode((const uint8_t*)up.data(), (int)up.size(), b64, sizeof(b64)), 0);
    EXPECT_EQ(std::string::npos, log.find(b64));
    // The POST stream (base64 requests) is never logged.
    char opt64[16];
    ASSERT_GT(base64_encode((const uint8_t*)"OPTIONS ", 8, opt64, sizeof(opt64)), 0);
    // Eight characters cover the six bytes "OPTION". The third group is left out because it
    // depends on what follows: alone it is padded, while in a real request it also encodes the
    // next byte.
    EXPECT_EQ(std::string::npos, log.find(std::string(opt64, 8)));
}

TEST_F(RtspTunnel, RefusalsOfTheHandshake)
{
    GstRtspServer srv(gst(false, false));
    ASSERT_NE(0, srv.port());
    struct Row {
        const char* name;
        const char* kind;
        std::vector<std::string> more;
        const char* scheme;
        const char* pass;
        int code;
        size_t gets;    // requests the front saw: a 401 is retried once, a redirect not followed
    } rows[] = {
        {"tunnel bad password", "tunnel", {"--user", kUser, "--password", kPass}, "http", "wrong", RTSP_EVE_AUTHFAILED, 2},
        {"tunnel no credentials", "tunnel", {"--user", kUser, "--password", kPass}, "http", "", RTSP_EVE_AUTHFAILED, 1},
        {"tunnel redirect", "tunnel", {"--redirect"}, "http", kPass, RTSP_EVE_CONNFAIL, 1},
        {"ws bad password", "ws", {"--user", kUser, "--password", kPass}, "ws", "wrong", RTSP_EVE_AUTHFAILED, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        GstRtspServer fr(front(r.kind, srv.port(), r.more), "rtsp_front.py");
        ASSERT_NE(0, fr.port());
        // An empty password drops the user name too, so that row has nothing to answer the 401
        // with and stops after one GET.
        EXPECT_EQ(r.code, fails(url(r.scheme, fr.port()), r.pass[0] ? kUser : "", r.pass));
        EXPECT_EQ(r.gets, count_of(peer::read_file(front_log()), "GET /cam"));
    }
}

TEST_F(RtspTunnel, WebSocketFramingModes)
{
    GstRtspServer srv(gst(false, false));
    ASSERT_NE(0, srv.port());
    // The frames that play() waits for are the main check of each mode; only ping has a reply of
    // its own to look for in the log.
    for (const char* mode : {"split", "join", "ping"}) {
        SCOPED_TRACE(mode);
        GstRtspServer br(front("ws", srv.port(), {"--mode", mode}), "rtsp_front.py");
        ASSERT_NE(0, br.port());
        play(url("ws", br.port()));
        std::string log = peer::read_file(front_log());
        EXPECT_NE(std::string::npos, log.find("Sec-WebSocket-Protocol: rtsp.onvif.org"));
        if (std::string(mode) == "ping") {
            EXPECT_NE(std::string::npos, log.find("PONG abc")) << log;
        }
    }
}

TEST_F(RtspTunnel, WebSocketCloseFrameEndsWithStopped)
{
    GstRtspServer srv(gst(false, false));
    ASSERT_NE(0, srv.port());
    GstRtspServer br(front("ws", srv.port(), {"--mode", "close"}), "rtsp_front.py");
    ASSERT_NE(0, br.port());
    // Not done through fails(), which also demands that no frame came; here the frame count is
    // left open.
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, url("ws", br.port()).c_str(), "", ""));
    EXPECT_TRUE(s.wait_ended(kStartMs));
    auto ev = s.events_copy();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(RTSP_EVE_STOPPED, ev.back());
    s.close();
}

TEST_F(RtspTunnel, WssWithAChangedCertificateSendsNoUpgrade)
{
    GstRtspServer srv(gst(false, false));
    ASSERT_NE(0, srv.port());
    GstRtspServer br(front("ws", srv.port(), {"--tls-cert", certs_.self1, "--tls-key", certs_.self1_key}),
                     "rtsp_front.py");
    ASSERT_NE(0, br.port());
    // The remaining bytes are zero, so the pin does not match the certificate that the bridge
    // presents.
    uint8_t other[TLS_FP_LEN] = {1, 2, 3};
    // The pin is kept by host and port, so it can be added only once the bridge has its port, and
    // must be there before the session starts.
    ASSERT_EQ(1, tls_pin_add("127.0.0.1", (uint16_t)br.port(), other));
    EXPECT_EQ(RTSP_EVE_CONNFAIL, fails(url("wss", br.port()), kUser, kPass));
    EXPECT_EQ(std::string::npos, peer::read_file(front_log()).find("GET")) << "nothing sent";
}

} // namespace
