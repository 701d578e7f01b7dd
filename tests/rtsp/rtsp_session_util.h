/*
 * Drives an RTSP client session in a test and plays the server it talks to. TestSession registers
 * callbacks that store events and frames under a mutex and signal a condition variable, on which
 * the test thread waits with a time limit. FakeRtspServer accepts one connection on a thread of
 * its own and hands it to the test's script as a FakeConn, which reads requests, answers them and
 * sends packets built by rtp_h264_packet and interleaved. The test gets the URL from rtsp_url and
 * the server's port.
 */
#pragma once
// A session under test with its callbacks recorded, and a scripted RTSP server on 127.0.0.1
// for what a real server will not do on request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtsp_client.h"
#include "rtsp_test_util.h"
#include "tls_trickle.h"

using SteadyClock = std::chrono::steady_clock;

// The mutex m guards events, frames, frame_times and frame_ts. closed and late_calls are atomic
// because the callbacks use them before taking the lock.
struct TestSession {
    rtsp_client_ctx* ctx;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> events;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<SteadyClock::time_point> frame_times;
    std::vector<uint32_t> frame_ts;     // the RTP timestamp each unit came with
    std::atomic<bool> closed{false};
    // Counts callbacks that came in after rtsp_close had returned; they are still recorded like
    // the others.
    std::atomic<int> late_calls{0};
    bool keep_frames = true;

    TestSession()
    {
        rtsp_test_pools();
        ctx = new rtsp_client_ctx;
        // Plain new leaves the fields of a C struct unset, so they are zeroed before
        // rtsp_client_init sees them.
        memset(ctx, 0, sizeof(*ctx));
        rtsp_client_init(ctx);
        // What an earlier test's server on a reused port taught must not steer this one.
        rtsp_memo_clear();
        attach();
    }
    ~TestSession()
    {
        // The callbacks hold a pointer to this object. The destructor body runs before the members
        // are destroyed, so the mutex and vectors still exist while the session is released.
        rtsp_client_free(ctx);
        delete ctx;
    }
    // Callbacks go after every close; a reused record needs them again.
    void attach()
    {
        // Only this call passes a user pointer, yet on_video casts its own to TestSession too, so
        // it relies on being given the same one.
        rtsp_set_notify_cb(ctx, on_notify, this);
        rtsp_set_video_cb(ctx, on_video);
    }
    void close()
    {
        rtsp_close(ctx);
        // Set only after rtsp_close has returned, so callbacks that run during the close don't
        // count as late.
        closed = true;
    }

    static void on_notify(int ev, void* user)
    {
        auto* s = (TestSession*)user;
        if (s->closed)
            s->late_calls++;
        std::lock_guard<std::mutex> g(s->m);
        s->events.push_back(ev);
        s->cv.notify_all();
    }
    static void on_video(uint8_t* data, int len, uint32_t ts, uint16_t, void* user)
    {
        auto* s = (TestSession*)user;
        if (s->closed)
            s->late_calls++;
        std::lock_guard<std::mutex> g(s->m);
        // With keep_frames off an empty entry is stored to save memory; the counts stay right and
        // frames, frame_times and frame_ts still share one index.
        if (s->keep_frames)
            s->frames.emplace_back(data, data + len);
        else
            s->frames.emplace_back();
        s->frame_times.push_back(SteadyClock::now());
        s->frame_ts.push_back(ts);
        s->cv.notify_all();
    }

    bool wait_event(int ev, int ms)
    {
        std::unique_lock<std::mutex> g(m);
        // Searches all events since the start, so one that came before the call ends the wait at
        // once. It can't be used to wait for a second event of the same kind.
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (int e : events)
                if (e == ev)
                    return true;
            return false;
        });
    }
    bool wait_frames(size_t n, int ms)
    {
        std::unique_lock<std::mutex> g(m);
        // n is the total since the start, not the number of new frames.
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return frames.size() >= n; });
    }
    // The session thread has ended, so every event it will ever send is in.
    bool wait_ended(int ms)
    {
        auto until = SteadyClock::now() + std::chrono::milliseconds(ms);
        // Nothing signals cv when the thread ends, so the flag is polled every 10 ms. If it is
        // already clear, this returns true at once.
        while (rtsp_flag_get(&ctx->tcp_rx_tid)) {
            if (SteadyClock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::vector<int> events_copy()
    {
        std::lock_guard<std::mutex> g(m);
        return events;
    }
    size_t frame_count()
    {
        std::lock_guard<std::mutex> g(m);
        return frames.size();
    }
    bool has_event(int ev)
    {
        std::lock_guard<std::mutex> g(m);
        for (int e : events)
            if (e == ev)
                return true;
        return false;
    }
};

inline std::string rtsp_url(int port, const std::string& mount)
{
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + mount;
}

inline size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// One RTP packet carrying a single H.264 NAL unit with the marker set: one access unit.
inline std::vector<uint8_t> rtp_h264_packet(uint16_t seq, uint32_t ts, uint32_t ssrc,
                                            size_t payload = 20, uint8_t pt = 96)
{
    // 12 bytes of RTP header and then the payload, filled with 0x11. The second header byte is the
    // marker bit over pt, so the default 96 gives 0xE0.
    std::vector<uint8_t> p(12 + payload, 0x11);
    p[0] = 0x80;
    p[1] = 0x80 | pt;
    p[2] = (uint8_t)(seq >> 8);
    p[3] = (uint8_t)seq;
    for (int i = 0; i < 4; i++) {
        p[4 + i] = (uint8_t)(ts >> (24 - 8 * i));
        p[8 + i] = (uint8_t)(ssrc >> (24 - 8 * i));
    }
    // With a payload of 0 the packet is a bare header and p[12] would be past its end.
    if (payload > 0)
        p[12] = 0x65;   // IDR slice
    return p;
}

inline std::string interleaved(uint8_t channel, const std::vector<uint8_t>& pkt)
{
    // RTSP's framing for RTP on the control connection: '$', the channel, a 16-bit big-endian
    // length and the packet. A 32-byte packet gets the length bytes 00 20; the field can't express
    // more than 65535.
    std::string f = "$";
    f.push_back((char)channel);
    f.push_back((char)(pkt.size() >> 8));
    f.push_back((char)(pkt.size() & 0xFF));
    f.append((const char*)pkt.data(), pkt.size());
    return f;
}

// One accepted connection of the scripted server, plain or over TLS.
struct FakeConn {
    int fd = -1;
    std::string buf;
    tls_trickle::TlsServerConn* tls = nullptr;

    // The next request head (client requests carry no body); empty when the peer went away.
    std::string read_request(int ms = 5000)
    {
        // Bytes after the blank line stay in buf, so a second request that arrived in the same
        // read is returned by the next call without touching the socket. The limit ms applies to
        // each wait for data, not to the whole request.
        for (;;) {
            size_t end = buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string r = buf.substr(0, end + 4);
                buf.erase(0, end + 4);
                return r;
            }
            if (tls) {
                if (!tls->read_some(&buf, ms))
                    return "";
                continue;
            }
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return "";
            char c[4096];
            ssize_t n = recv(fd, c, sizeof(c), 0);
            if (n <= 0)
                return "";
            buf.append(c, (size_t)n);
        }
    }
    bool send_text(const std::string& s)
    {
        if (tls)
            return tls->send(s);
        // MSG_NOSIGNAL turns a send to a closed peer into an error; otherwise SIGPIPE would end
        // the test program. A partial send counts as a failure.
        return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
    }
    // Over TLS: s as one record whose bytes go out one every tls_trickle::kByteMs.
    bool send_trickled(const std::string& s) { return tls && tls->send(s, tls_trickle::kByteMs); }
    static std::string cseq(const std::string& req)
    {
        size_t at = req.find("CSeq: ");
        if (at == std::string::npos)
            return "0";
        // read_request returns a head that ends in a blank line, so a line end follows the number:
        // "CSeq: 3\r\n" gives "3".
        size_t end = req.find("\r\n", at);
        return req.substr(at + 6, end - at - 6);
    }
    static std::string method(const std::string& req) { return req.substr(0, req.find(' ')); }
    static std::string reply_text(const std::string& req, const std::string& status, const std::string& headers = "",
                                  const std::string& body = "")
    {
        // Each line in headers must bring its own \r\n, because the blank line that ends the head
        // is added straight after them.
        std::string r = "RTSP/1.0 " + status + "\r\nCSeq: " + cseq(req) + "\r\n" + headers;
        if (!body.empty())
            r += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n";
        return r + "\r\n" + body;
    }
    bool reply(const std::string& req, const std::string& status, const std::string& headers = "",
               const std::string& body = "")
    {
        return send_text(reply_text(req, status, headers, body));
    }
    // OPTIONS, DESCRIBE, SETUP (interleaved) and PLAY of a one-track H.264 session.
    bool handshake(const std::string& sdp, const std::string& session = "fake1;timeout=60",
                   const std::string& pub = "OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN")
    {
        // The requests must come in exactly this order. Another method, or the empty string
        // read_request gives on a timeout, ends the handshake with false and no reply to that
        // request.
        std::string r = read_request();
        if (method(r) != "OPTIONS" || !reply(r, "200 OK", "Public: " + pub + "\r\n"))
            return false;
        r = read_request();
        if (method(r) != "DESCRIBE" || !reply(r, "200 OK", "", sdp))
            return false;
        // The reply puts RTP on channel 0 and RTCP on channel 1, so a script sends its video
        // afterwards with interleaved(0, packet).
        r = read_request();
        if (method(r) != "SETUP" ||
            !reply(r, "200 OK", "Session: " + session + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
            return false;
        r = read_request();
        return method(r) == "PLAY" && reply(r, "200 OK", "Session: fake1\r\n");
    }
};

inline const char* fake_h264_sdp()
{
    // Payload type 96 matches the default of rtp_h264_packet. The SDP carries no parameter sets.
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=fake\r\nt=0 0\r\n"
           "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
}

// How the scripted server speaks: plain, or TLS (rtsps) with its handshake sent whole or a byte
// every tls_trickle::kByteMs.
enum class FakeTls { None, Quick, TrickledHandshake };

// Listens on 127.0.0.1 and runs the script on the first connection, on a thread of its own.
class FakeRtspServer {
public:
    explicit FakeRtspServer(std::function<void(FakeConn&)> script, FakeTls tls = FakeTls::None)
        : script_(std::move(script))
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // sin_port is still 0, so the system picks a free port and getsockname reads it back. If
        // bind or listen fails, port() stays 0 and no thread is started.
        if (bind(lfd_, (sockaddr*)&a, sizeof(a)) != 0 || listen(lfd_, 4) != 0)
            return;
        socklen_t l = sizeof(a);
        getsockname(lfd_, (sockaddr*)&a, &l);
        port_ = ntohs(a.sin_port);
        th_ = std::thread([this, tls] {
            pollfd p = {lfd_, POLLIN, 0};
            // The time limit lets the thread end, and so the join return, when the client never
            // connects.
            if (poll(&p, 1, 10000) <= 0)
                return;
            conn_.fd = accept(lfd_, nullptr, nullptr);
            if (conn_.fd >= 0 && tls != FakeTls::None) {
                tls_trickle::TlsServerConn t(conn_.fd, -1);
                // t lives only in this block, so conn_.tls is cleared again before t is destroyed.
                // The script does not run when the TLS handshake fails.
                conn_.tls = &t;
                if (t.handshake(tls == FakeTls::TrickledHandshake ? tls_trickle::kByteMs : 0))
                    script_(conn_);
                conn_.tls = nullptr;
            } else if (conn_.fd >= 0) {
                script_(conn_);
            }
            done_ = true;
        });
    }
    ~FakeRtspServer()
    {
        // The thread uses conn_ and lfd_, so it has to end before they are closed. The script must
        // therefore come to an end by itself, or this waits for ever.
        if (th_.joinable())
            th_.join();
        if (conn_.fd >= 0)
            ::close(conn_.fd);
        if (lfd_ >= 0)
            ::close(lfd_);
    }
    int port() const { return port_; }
    void join()
    {
        // After a join the thread is no longer joinable, so a second call and the destructor do
        // nothing here.
        if (th_.joinable())
            th_.join();
    }

private:
    std::function<void(FakeConn&)> script_;
    int lfd_ = -1;
    int port_ = 0;
    FakeConn conn_;
    std::thread th_;
    std::atomic<bool> done_{false};
};
