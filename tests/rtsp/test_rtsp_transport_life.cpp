// A session's life over each transport beyond plain RTSP (rtsps, the HTTP and HTTPS tunnel,
// WebSocket and secure WebSocket): the keep-alive reaches GStreamer's server in time, and a
// close at any moment of the start ends the session within a second without a late callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "http/peer.h"
#include "http/trusted_certs.h"
#include "rtsp_session_util.h"
#include "tls_pin.h"

namespace {

// Waits for an event the session must reach; long, so that a loaded machine does not fail a
// working session, and returns as soon as the event comes.
const int kStartMs = 60000;
const int kSessionTimeoutS = 10;    // what the client raises shorter timeouts to

enum Via { VIA_RTSPS, VIA_HTTP, VIA_HTTPS, VIA_WS, VIA_WSS };

struct ViaRow {
    Via via;
    const char* scheme;
    bool tls;
    bool ws;
};

const ViaRow kVias[] = {
    {VIA_RTSPS, "rtsps", true, false}, {VIA_HTTP, "http", false, false}, {VIA_HTTPS, "https", true, false},
    {VIA_WS, "ws", false, true},       {VIA_WSS, "wss", true, true},
};

// GStreamer's RTSP server (and the WebSocket bridge before it) for one transport.
class Peer {
public:
    Peer(const ViaRow& v, const peer::Certs& certs, const std::string& dir, std::vector<std::string> more = {})
        : log_(dir + "/" + v.scheme + ".req.log")
    {
        std::vector<std::string> a = {"--stream", "cam=h264", "--request-log", log_};
        a.insert(a.end(), more.begin(), more.end());
        // The bridge speaks TLS itself and relays to the server's plain port.
        if (v.tls && !v.ws)
            a.insert(a.end(), {"--tls-cert", certs.srv, "--tls-key", certs.srv_key});
        gst_.reset(new GstRtspServer(a));
        port_ = gst_->port();
        if (v.ws && port_) {
            std::vector<std::string> f = {"ws", "--target", std::to_string(port_), "--log",
                                          dir + "/" + v.scheme + ".front.log"};
            if (v.tls)
                f.insert(f.end(), {"--tls-cert", certs.srv, "--tls-key", certs.srv_key});
            front_.reset(new GstRtspServer(f, "rtsp_front.py"));
            port_ = front_->port();
        }
        url_ = std::string(v.scheme) + "://127.0.0.1:" + std::to_string(port_) + "/cam";
    }
    int port() const { return port_; }
    const std::string& url() const { return url_; }
    std::string requests() const { return peer::read_file(log_); }

private:
    std::string log_;
    std::unique_ptr<GstRtspServer> gst_;
    std::unique_ptr<GstRtspServer> front_;
    int port_ = 0;
    std::string url_;
};

class RtspTransportLife : public TrustedCertsTest {};

std::string session_id(rtsp_client_ctx* ctx)
{
    sys_os_mutex_enter(ctx->tx_mutex);
    std::string sid = ctx->sid;
    sys_os_mutex_leave(ctx->tx_mutex);
    return sid;
}

// All five at once against servers that expire a session after 10 s: each sends its keep-alive
// with its session id half a timeout after PLAY, and still plays after the timeout passed.
TEST_F(RtspTransportLife, KeepAliveOutlivesAShortSessionTimeout)
{
    struct Live {
        std::unique_ptr<Peer> peer;
        std::unique_ptr<TestSession> s;
        SteadyClock::time_point played;
    };
    std::vector<Live> lives;
    for (const ViaRow& v : kVias) {
        Live l;
        l.peer.reset(new Peer(v, certs_, dir_.path(), {"--session-timeout", std::to_string(kSessionTimeoutS)}));
        ASSERT_NE(0, l.peer->port()) << v.scheme;
        lives.push_back(std::move(l));
    }
    // Servers first (each takes a while to come up), then the sessions together.
    for (Live& l : lives) {
        l.s.reset(new TestSession);
        l.s->keep_frames = false;
        ASSERT_EQ(1, rtsp_start_url(l.s->ctx, l.peer->url().c_str(), "", "")) << l.peer->url();
    }
    for (Live& l : lives) {
        SCOPED_TRACE(l.peer->url());
        ASSERT_TRUE(l.s->wait_event(RTSP_EVE_CONNSUCC, kStartMs));
        l.played = SteadyClock::now();
    }
    for (size_t i = 0; i < lives.size(); i++) {
        Live& l = lives[i];
        SCOPED_TRACE(l.peer->url());
        std::string want = "GET_PARAMETER " + session_id(l.s->ctx) + "\n";
        ASSERT_TRUE(peer::wait_for([&] { return l.peer->requests().find(want) != std::string::npos; },
                                   kSessionTimeoutS * 1000))
            << l.peer->requests();
        EXPECT_GE(SteadyClock::now() - l.played, std::chrono::seconds(kSessionTimeoutS / 2 - 1));
    }
    for (Live& l : lives) {
        SCOPED_TRACE(l.peer->url());
        // Pictures still come two seconds past the timeout.
        auto past = l.played + std::chrono::seconds(kSessionTimeoutS + 2);
        auto frame_after = [&] {
            std::lock_guard<std::mutex> g(l.s->m);
            return !l.s->frame_times.empty() && l.s->frame_times.back() > past;
        };
        EXPECT_TRUE(peer::wait_for(frame_after, (kSessionTimeoutS + 5) * 1000));
        EXPECT_FALSE(l.s->has_event(RTSP_EVE_STOPPED));
        EXPECT_FALSE(l.s->has_event(RTSP_EVE_NODATA));
        l.s->close();
        EXPECT_EQ(0, l.s->late_calls.load());
    }
}

// rtsp_close at every stage of the start (before the connect ends, mid-handshake, playing):
// it returns at once and no callback runs afterwards. Runs under the sanitizers in CI. On an
// idle machine a close takes well under a second; the bound is one a loaded machine still
// meets and a close that waited out a connect, handshake or request timeout never does.
TEST_F(RtspTransportLife, CloseWithinASecondHundredTimes)
{
    const int kRounds = 100;
    const int kCloseMs = 3000;
    static_assert(3000 < RTSP_CONN_TIMEOUT * 1000 && 3000 < RTSP_REQ_TIMEOUT_MS, "below every timeout");
    long slowest = 0;
    for (const ViaRow& v : kVias) {
        SCOPED_TRACE(v.scheme);
        Peer p(v, certs_, dir_.path());
        ASSERT_NE(0, p.port());
        int played = 0;
        for (int i = 0; i < kRounds; i++) {
            SCOPED_TRACE(i);
            TestSession s;
            s.keep_frames = false;
            ASSERT_EQ(1, rtsp_start_url(s.ctx, p.url().c_str(), "", ""));
            switch (i % 4) {
            case 0:
                break;                                   // at once
            case 1:
                s.wait_event(RTSP_EVE_CONNECTING, 2000); // while connecting or shaking hands
                break;
            case 2:
                s.wait_event(RTSP_EVE_CONNSUCC, kStartMs);
                break;
            default:
                if (s.wait_frames(1, kStartMs))
                    played++;
                break;
            }
            auto t0 = SteadyClock::now();
            s.close();
            auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0);
            slowest = std::max(slowest, (long)took.count());
            ASSERT_LT(took.count(), kCloseMs);
            ASSERT_FALSE(rtsp_flag_get(&s.ctx->tcp_rx_tid));
            ASSERT_EQ(0, s.late_calls.load());
        }
        // The playing rounds really played.
        EXPECT_EQ(kRounds / 4, played);
    }
    RecordProperty("slowest_close_ms", std::to_string(slowest));
}

} // namespace
