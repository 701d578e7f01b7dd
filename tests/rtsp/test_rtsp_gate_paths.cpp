// The opening gate over every transport and against the servers a fleet really has. A wall over
// the HTTP tunnel, WebSocket and TLS keeps its openings within the gate (the scripted server, or
// rtsp_front.py before it, counting what it holds); a failed handshake gives the
// place back (openssl s_server with a refused certificate, a plain server on the TLS port, the
// tunnel's POST refused, the upgrade refused by python3-websockets); and a silent, refusing,
// closing, half-answering or garbling server (rtsp_odd_server.py) ends its own sessions in their
// start time with the right code, never holding a healthy server's sessions behind its queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/peer.h"
#include "http/trusted_certs.h"
#include "refusing_port.h"
#include "rtsp_gate_util.h"
#include "rtsp_session_util.h"
#include "rtsp_transport.h"
#include "tls_pin.h"

namespace gate_paths {

const int kWall = 16;
const int kHealthy = 4;
const uint32_t kNeverMs = 600000;       // a deadline no case reaches
// The start time of the sessions to a bad server: short enough to run every row.
const uint32_t kBadStartMs = 3000;
// How long the healthy server's sessions may take to play: GStreamer building its pipeline on a
// loaded machine; held behind the bad server's queue, they never would.
const int kHealthyPlayMs = 20000;
// How much later than its start time a session may end on a loaded machine; a session that waited
// for a connect or handshake time-out (kConnS), or for the three batches queued before it at the
// gate, ends far later.
const int kLateMs = 4000;
// The start time of a session whose handshake fails: it ends long before, unless a place kept by
// an earlier one holds it at the gate until this runs out.
const uint32_t kFailingStartMs = 10000;
// A close returns within this, on a loaded machine: far under any time-out it could have waited.
const int kCloseMs = 5000;
// Connect and handshake time-out of the sessions under test (s): far beyond every start time
// here, so only the start deadline can end their opening in time.
const uint32_t kConnS = 30;

const int kEndCodes[] = {RTSP_EVE_STOPPED, RTSP_EVE_CONNFAIL, RTSP_EVE_AUTHFAILED, RTSP_EVE_TIMEOUT,
                         RTSP_EVE_STATUSERR, RTSP_EVE_NOCODEC};

long ms_since(SteadyClock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
}

std::string url_of(const std::string& scheme, int port, const std::string& mount = "live")
{
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/" + mount;
}

std::unique_ptr<TestSession> open_session(const std::string& url, uint32_t start_ms)
{
    std::unique_ptr<TestSession> s(new TestSession);
    s->keep_frames = false;
    s->ctx->req_timeout_ms = kNeverMs;   // the start deadline alone ends a start
    s->ctx->start_timeout_ms = start_ms;
    s->ctx->conn_timeout = kConnS;
    EXPECT_EQ(1, rtsp_start_url(s->ctx, url.c_str(), "", ""));
    return s;
}

// The session's ending codes, in order; a session ends with exactly one.
std::vector<int> end_codes(TestSession& s)
{
    std::vector<int> out;
    for (int e : s.events_copy())
        for (int c : kEndCodes)
            if (e == c)
                out.push_back(e);
    return out;
}

// When each session's thread ended, ms after t0 (polled every 5 ms); limit_ms for one still running.
std::vector<long> ended_at(std::vector<std::unique_ptr<TestSession>>& sessions, SteadyClock::time_point t0,
                           long limit_ms)
{
    std::vector<long> at(sessions.size(), -1);
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < sessions.size(); i++) {
            if (at[i] < 0 && rtsp_flag_get(&sessions[i]->ctx->tcp_rx_tid) == 0)
                at[i] = ms_since(t0);
            all = all && at[i] >= 0;
        }
        if (all || ms_since(t0) > limit_ms)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (long& a : at)
        if (a < 0)
            a = limit_ms;
    return at;
}

// Closes each session, each close within kCloseMs, none called back after.
void close_each_at_once(std::vector<std::unique_ptr<TestSession>>& sessions)
{
    for (size_t i = 0; i < sessions.size(); i++) {
        auto t0 = SteadyClock::now();
        sessions[i]->close();
        EXPECT_LT(ms_since(t0), kCloseMs) << "close of session " << i;
        EXPECT_EQ(0u, rtsp_flag_get(&sessions[i]->ctx->tcp_rx_tid)) << "session " << i << "'s thread outlived its close";
        EXPECT_EQ(0, sessions[i]->late_calls.load()) << "session " << i;
    }
}

void expect_gate_empty(int port)
{
    GateCounts c = gate_counts_of(port);
    EXPECT_EQ(0, c.opening) << "port " << port;
    EXPECT_EQ(0, c.waiting) << "port " << port;
}

// A count of connections held at once, written by a fixture as "MAX <n>".
int max_held(const std::string& file)
{
    std::string t = peer::read_file(file);
    return t.compare(0, 4, "MAX ") == 0 ? std::stoi(t.substr(4)) : 0;
}

class RtspGatePaths : public TrustedCertsTest {
protected:
    std::unique_ptr<GstRtspServer> start_peer(const std::vector<std::string>& args, const char* script)
    {
        std::unique_ptr<GstRtspServer> p(new GstRtspServer(args, script));
        EXPECT_NE(0, p->port()) << script;
        return p;
    }
    std::string held_file() const { return dir_ / "held"; }
    std::string log_file() const { return dir_ / "peer.log"; }
};

// 16 sessions over a tunnelled, WebSocket or TLS transport to one server all play, and the
// server never holds more than the gate lets through between a connection's arrival and its
// first answer (each held 300 ms, as a busy server does).
TEST_F(RtspGatePaths, AWallOverEachTransportKeepsItsOpeningsWithinTheGate)
{
    const std::string hold = "300";
    struct Row {
        const char* name;
        const char* scheme;
    } rows[] = {{"HTTP tunnel", "http"}, {"WebSocket", "ws"}, {"TLS", "rtsps"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string scheme = r.scheme;
        std::unique_ptr<GstRtspServer> back, front;
        int port = 0;
        if (scheme == "http") {
            // The front ends the tunnel and holds and counts the GETs.
            back = start_peer({"--log", dir_ / "script.log"}, "rtsp_script_server.py");
            ASSERT_NE(0, back->port());
            front = start_peer({"tunnel", "--bridge", "--target", std::to_string(back->port()), "--log", log_file(),
                                "--hold-first-ms", hold, "--held", held_file()},
                               "rtsp_front.py");
            port = front->port();
        } else if (scheme == "ws") {
            back = start_peer({"--log", dir_ / "script.log"}, "rtsp_script_server.py");
            ASSERT_NE(0, back->port());
            front = start_peer({"ws", "--target", std::to_string(back->port()), "--log", log_file(),
                                "--hold-first-ms", hold, "--held", held_file()},
                               "rtsp_front.py");
            port = front->port();
        } else {
            back = start_peer({"--log", dir_ / "script.log", "--tls-cert", certs_.srv, "--tls-key", certs_.srv_key,
                               "--hold-first-ms", hold, "--held", held_file()},
                              "rtsp_script_server.py");
            port = back->port();
        }
        ASSERT_NE(0, port);

        std::vector<std::unique_ptr<TestSession>> wall;
        for (int i = 0; i < kWall; i++)
            wall.push_back(open_session(url_of(scheme, port), 60000));
        // One deadline for the wall: a server that died must not cost a minute per session.
        auto until = SteadyClock::now() + std::chrono::seconds(60);
        for (int i = 0; i < kWall; i++) {
            int left = (int)std::max<long>(0, -ms_since(until));
            EXPECT_TRUE(wall[i]->wait_event(RTSP_EVE_CONNSUCC, left))
                << "session " << i << " never played; events " << ::testing::PrintToString(wall[i]->events_copy());
        }
        const int most = max_held(held_file());
        EXPECT_GE(most, 1);
        EXPECT_LE(most, RTSP_GATE_OPENINGS);
        close_each_at_once(wall);
        expect_gate_empty(port);
        unlink(held_file().c_str());
    }
}

// A handshake that fails gives its place back as the session ends: one more session than the gate
// has places, one after the other, each ends with code 2 at once and leaves the gate empty.
TEST_F(RtspGatePaths, AFailedHandshakeGivesThePlaceBack)
{
    enum Peer { kPostRefused, kRefusedCert, kPlainOnTls, kUpgrade403, kUpgrade404 };
    struct Row {
        const char* name;
        Peer peer;
        const char* scheme;
    } rows[] = {
        {"tunnel GET answered, POST refused", kPostRefused, "http"},
        {"TLS certificate refused", kRefusedCert, "rtsps"},
        {"plain RTSP server on the TLS port", kPlainOnTls, "rtsps"},
        {"WebSocket upgrade answered 403", kUpgrade403, "ws"},
        {"WebSocket upgrade answered 404", kUpgrade404, "ws"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<GstRtspServer> srv;
        peer::Proc s_server;
        int port = 0;
        switch (r.peer) {
        case kPostRefused:
            srv = start_peer({"post-refused", "--log", log_file()}, "rtsp_odd_server.py");
            port = srv->port();
            break;
        case kRefusedCert: {
            // Another certificate was pinned for this host and port: the one shown is refused.
            port = peer::free_port();
            uint8_t other[TLS_FP_LEN];
            memset(other, 0x5a, sizeof(other));
            ASSERT_EQ(1, tls_pin_add("127.0.0.1", (uint16_t)port, other));
            ASSERT_TRUE(s_server.start({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                        "-cert", certs_.self1, "-key", certs_.self1_key},
                                       dir_ / "s_server.out"));
            ASSERT_TRUE(peer::wait_for([&] { return peer::port_open(port); }, 10000));
            break;
        }
        case kPlainOnTls:
            srv = start_peer({"--stream", "cam=h264"}, "gst_rtsp_server.py");
            port = srv->port();
            break;
        case kUpgrade403:
        case kUpgrade404:
            // Nothing is relayed: the upgrade is refused before.
            srv = start_peer({"ws", "--target", "1", "--log", log_file(), "--refuse",
                              r.peer == kUpgrade403 ? "403" : "404"},
                             "rtsp_front.py");
            port = srv->port();
            break;
        }
        ASSERT_NE(0, port);

        for (int i = 0; i <= RTSP_GATE_OPENINGS; i++) {
            SCOPED_TRACE(i);
            auto t0 = SteadyClock::now();
            auto s = open_session(url_of(r.scheme, port, "cam"), kFailingStartMs);
            EXPECT_TRUE(s->wait_ended(kFailingStartMs + kLateMs));
            EXPECT_EQ(std::vector<int>{RTSP_EVE_CONNFAIL}, end_codes(*s));
            EXPECT_LT(ms_since(t0), (long)kFailingStartMs) << "it waited for its start time to run out";
            EXPECT_FALSE(s->has_event(RTSP_EVE_CONNSUCC));
            // Given back by the session itself, not only by the close.
            expect_gate_empty(port);
            s->close();
            if (r.peer == kPostRefused) {
                // The next one finds the server listening again, so its GET is answered too.
                ASSERT_TRUE(peer::wait_for(
                    [&] { return count_of(peer::read_file(log_file()), "GET-CLOSED\n") == (size_t)i + 1; }, 10000));
            }
        }
        if (r.peer == kPostRefused) {
            std::string log = peer::read_file(log_file());
            EXPECT_EQ((size_t)RTSP_GATE_OPENINGS + 1, count_of(log, "GET\n")) << log;
            EXPECT_EQ(0u, count_of(log, "POST-ACCEPTED")) << log;
        }
    }
}

// Servers that misbehave in the opening, each over the transports it can meet: 16 sessions to it
// and, at the same time, 4 to a healthy server. Every bad session ends with the row's code within
// its start time (the ones queued behind a silent server do not add their times up), the healthy
// ones play while the bad server still holds its queue, and both gates are empty at the end.
TEST_F(RtspGatePaths, OddServersEndTheirOwnSessionsInTimeAndHoldNobodyElse)
{
    struct Row {
        const char* mode;       // rtsp_odd_server.py's, or "refused": nobody listens
        const char* scheme;
        int code;
    } rows[] = {
        {"silent", "rtsp", RTSP_EVE_TIMEOUT},
        {"silent", "rtsps", RTSP_EVE_TIMEOUT},
        {"silent", "http", RTSP_EVE_TIMEOUT},
        {"silent", "https", RTSP_EVE_TIMEOUT},
        {"silent", "ws", RTSP_EVE_TIMEOUT},
        {"silent", "wss", RTSP_EVE_TIMEOUT},
        {"unaccepted", "rtsp", RTSP_EVE_TIMEOUT},
        {"unaccepted", "http", RTSP_EVE_TIMEOUT},
        {"refused", "rtsp", RTSP_EVE_CONNFAIL},
        {"refused", "rtsps", RTSP_EVE_CONNFAIL},
        {"refused", "http", RTSP_EVE_CONNFAIL},
        {"refused", "ws", RTSP_EVE_CONNFAIL},
        // Plain RTSP has no handshake: the connection was made, and the server ended it.
        {"close", "rtsp", RTSP_EVE_STOPPED},
        {"close", "rtsps", RTSP_EVE_CONNFAIL},
        {"close", "http", RTSP_EVE_CONNFAIL},
        {"close", "ws", RTSP_EVE_CONNFAIL},
        {"options", "rtsp", RTSP_EVE_TIMEOUT},
        {"options", "rtsps", RTSP_EVE_TIMEOUT},
        // Bytes before an RTSP answer are skipped as on a stream out of step; no answer follows.
        {"garbage", "rtsp", RTSP_EVE_TIMEOUT},
        {"garbage", "rtsps", RTSP_EVE_CONNFAIL},
        {"garbage", "http", RTSP_EVE_CONNFAIL},
        {"garbage", "ws", RTSP_EVE_CONNFAIL},
    };
    GstRtspServer healthy({"--log", dir_ / "healthy.log"}, "rtsp_script_server.py");
    ASSERT_NE(0, healthy.port());
    std::map<std::string, std::unique_ptr<GstRtspServer>> bad_servers;
    // Held for the whole case: none of the servers started below can be given the port.
    RefusingPort refusing;
    for (const Row& r : rows) {
        std::string mode = r.mode, scheme = r.scheme;
        SCOPED_TRACE(mode + " over " + scheme);
        int port = 0;
        if (mode == "refused") {
            port = refusing.port();
        } else {
            // One server per behaviour serves the rows that share it; only RTSP over TLS needs
            // one of its own.
            bool tls = mode == "options" && scheme == "rtsps";
            std::unique_ptr<GstRtspServer>& bad = bad_servers[mode + (tls ? "+tls" : "")];
            if (!bad) {
                std::vector<std::string> args = {mode};
                if (tls)
                    args.insert(args.end(), {"--tls-cert", certs_.srv, "--tls-key", certs_.srv_key});
                bad = start_peer(args, "rtsp_odd_server.py");
            }
            port = bad->port();
        }
        ASSERT_NE(0, port);

        {
            // Healthy sessions play while a wall that never gives up waits on the bad server: on
            // any machine, only if nothing of that server's queue holds them.
            std::vector<std::unique_ptr<TestSession>> held;
            for (int i = 0; i < kWall; i++)
                held.push_back(open_session(url_of(scheme, port), kNeverMs));
            std::vector<std::unique_ptr<TestSession>> well;
            for (int i = 0; i < kHealthy; i++)
                well.push_back(open_session(rtsp_url(healthy.port(), "live"), kNeverMs));
            const auto until = SteadyClock::now() + std::chrono::milliseconds(kHealthyPlayMs);
            for (int i = 0; i < kHealthy; i++)
                EXPECT_TRUE(well[i]->wait_event(RTSP_EVE_CONNSUCC, std::max(0L, -ms_since(until))))
                    << "healthy session " << i;
            if (r.code == RTSP_EVE_TIMEOUT) {
                for (int i = 0; i < kWall; i++)
                    EXPECT_EQ(std::vector<int>{}, end_codes(*held[i])) << "session " << i << " is still out";
            }
            close_each_at_once(held);
            close_each_at_once(well);
            expect_gate_empty(port);
            expect_gate_empty(healthy.port());
        }

        auto t0 = SteadyClock::now();
        std::vector<std::unique_ptr<TestSession>> badly;
        for (int i = 0; i < kWall; i++)
            badly.push_back(open_session(url_of(scheme, port), kBadStartMs));
        std::vector<long> ended = ended_at(badly, t0, (long)kBadStartMs + kLateMs + 60000);
        for (int i = 0; i < kWall; i++) {
            EXPECT_LT(ended[i], (long)kBadStartMs + kLateMs) << "session " << i << " ended late";
            EXPECT_EQ(std::vector<int>{r.code}, end_codes(*badly[i])) << "session " << i;
            EXPECT_FALSE(badly[i]->has_event(RTSP_EVE_CONNSUCC));
        }
        expect_gate_empty(port);
        close_each_at_once(badly);
    }
}

// A tunnelled session whose start time runs out while it waits at a server's gate has ended
// there, with one code: it makes no new opening, not even on the other port a tunnel tries after
// a failed connect, whose gate may be full as well. Both gates are held full by sessions to two
// silent servers, so every session of the wall runs out of time waiting.
TEST_F(RtspGatePaths, AStartOutOfTimeAtTheGateEndsThere)
{
    const uint32_t start_ms = 1500;
    GstRtspServer silent({"silent"}, "rtsp_odd_server.py");
    ASSERT_NE(0, silent.port());
    GstRtspServer other({"silent"}, "rtsp_odd_server.py");
    ASSERT_NE(0, other.port());
    std::vector<std::unique_ptr<TestSession>> holders;
    for (int port : {silent.port(), other.port()}) {
        for (int i = 0; i < RTSP_GATE_OPENINGS; i++)
            holders.push_back(open_session(url_of("rtsp", port), kNeverMs));
        ASSERT_TRUE(gate_reaches(port, [](GateCounts c) { return c.opening == RTSP_GATE_OPENINGS; }));
    }
    for (const char* scheme : {"http", "https", "ws", "wss"}) {
        SCOPED_TRACE(scheme);
        std::vector<std::unique_ptr<TestSession>> wall;
        for (int i = 0; i < kWall; i++) {
            std::unique_ptr<TestSession> s(new TestSession);
            s->keep_frames = false;
            s->ctx->req_timeout_ms = kNeverMs;
            s->ctx->start_timeout_ms = start_ms;
            s->ctx->conn_timeout = kConnS;
            if (scheme[0] == 'w')
                rtsp_set_over_ws(s->ctx, 1, other.port());
            else
                rtsp_set_over_http(s->ctx, 1, other.port());
            ASSERT_EQ(1, rtsp_start_url(s->ctx, url_of(scheme, silent.port()).c_str(), "", ""));
            wall.push_back(std::move(s));
        }
        for (int i = 0; i < kWall; i++) {
            ASSERT_TRUE(wall[i]->wait_ended((int)start_ms + 60000)) << "session " << i;
            EXPECT_EQ(std::vector<int>{RTSP_EVE_TIMEOUT}, end_codes(*wall[i])) << "session " << i;
        }
        close_each_at_once(wall);
        for (int port : {silent.port(), other.port()}) {
            GateCounts held = gate_counts_of(port);
            EXPECT_EQ(RTSP_GATE_OPENINGS, held.opening) << "port " << port;
            EXPECT_EQ(0, held.waiting) << "port " << port;
        }
    }
    close_each_at_once(holders);
    expect_gate_empty(silent.port());
    expect_gate_empty(other.port());
}

// Closing a session while it waits at the gate or opens through it (the connect made, the TLS,
// tunnel or WebSocket handshake under way, or OPTIONS unanswered) returns at once.
TEST_F(RtspGatePaths, CloseOfAWaitingOrOpeningSessionReturnsAtOnce)
{
    GstRtspServer silent({"silent"}, "rtsp_odd_server.py");
    ASSERT_NE(0, silent.port());
    for (const char* scheme : {"rtsp", "rtsps", "http", "https", "ws", "wss"}) {
        SCOPED_TRACE(scheme);
        std::vector<std::unique_ptr<TestSession>> wall;
        for (int i = 0; i < kWall; i++)
            wall.push_back(open_session(url_of(scheme, silent.port()), kNeverMs));
        ASSERT_TRUE(gate_reaches(silent.port(), [](GateCounts c) {
            return c.opening == RTSP_GATE_OPENINGS && c.waiting == kWall - RTSP_GATE_OPENINGS;
        }));
        // Latest started first: most of them still wait, the first ones open.
        std::vector<std::unique_ptr<TestSession>> order;
        for (int i = kWall - 1; i >= 0; i--)
            order.push_back(std::move(wall[i]));
        close_each_at_once(order);
        expect_gate_empty(silent.port());
    }
}

// A close at any moment of the opening returns at once: from before the gate to the handshake's
// answer, the session may be anywhere when the operator closes its tile.
TEST_F(RtspGatePaths, CloseAtAnyMomentOfTheOpeningReturnsAtOnce)
{
    GstRtspServer silent({"silent"}, "rtsp_odd_server.py");
    ASSERT_NE(0, silent.port());
    const int kSteps = 24;
    for (const char* scheme : {"rtsp", "rtsps", "http", "https", "ws", "wss"}) {
        SCOPED_TRACE(scheme);
        for (int i = 0; i < kSteps; i++) {
            auto s = open_session(url_of(scheme, silent.port()), kNeverMs);
            // The moment of the close is what varies, 0 to 2.3 ms after the start.
            std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
            auto t0 = SteadyClock::now();
            s->close();
            EXPECT_LT(ms_since(t0), kCloseMs) << "closed " << 100 * i << " us after the start";
        }
        expect_gate_empty(silent.port());
    }
}

}  // namespace gate_paths
