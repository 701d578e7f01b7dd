// rtsps against GStreamer's RTSP server with certificates made by openssl for each test: the
// trust decisions (verified, first use, changed, not TLS at all) and playing over TLS.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "http/peer.h"
#include "http/trusted_certs.h"
#include "rtsp_session_util.h"
#include "tls_pin.h"

namespace {

const int kStartMs = 15000;

std::string rtsps_url(int port, const std::string& mount)
{
    return "rtsps://127.0.0.1:" + std::to_string(port) + "/" + mount;
}

class RtspTls : public TrustedCertsTest {
protected:
    void SetUp() override
    {
        TrustedCertsTest::SetUp();
        port_ = peer::free_port();
    }
    std::vector<std::string> gst_args(const std::string& cert, const std::string& key,
                                      bool digest = false)
    {
        std::vector<std::string> a = {"--port", std::to_string(port_), "--stream", "cam=h264",
                                      "--tls-cert", cert, "--tls-key", key};
        if (digest)
            a.insert(a.end(), {"--user", "op", "--password", "s3cret!", "--auth", "digest"});
        return a;
    }
    // An openssl s_server that writes whatever a client sends (and its own errors) into its log.
    bool s_server(const std::string& cert, const std::string& key)
    {
        proc_.stop();
        return proc_.start({"openssl", "s_server", "-quiet", "-accept",
                            "127.0.0.1:" + std::to_string(port_), "-cert", cert, "-key", key},
                           dir_ / "s_server.out") &&
               peer::wait_for([&] { return peer::port_open(port_); }, 5000);
    }
    // Plays the stream; returns the trust state the session found.
    int play(const std::string& user = "", const std::string& pass = "")
    {
        TestSession s;
        EXPECT_EQ(1, rtsp_start_url(s.ctx, rtsps_url(port_, "cam").c_str(), user.c_str(), pass.c_str()));
        EXPECT_TRUE(s.wait_frames(10, kStartMs));
        EXPECT_TRUE(s.has_event(RTSP_EVE_CONNSUCC));
        int state = s.ctx->tls_trust.state;
        s.close();
        EXPECT_EQ(0, s.late_calls.load());
        return state;
    }
    // The session ends with code 2 and no picture.
    void refused()
    {
        TestSession s;
        ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsps_url(port_, "cam").c_str(), "op", "s3cret!"));
        EXPECT_TRUE(s.wait_event(RTSP_EVE_CONNFAIL, kStartMs));
        EXPECT_EQ(0u, s.frame_count());
        EXPECT_FALSE(s.has_event(RTSP_EVE_CONNSUCC));
        s.close();
    }

    peer::Proc proc_;
    int port_ = 0;
};

TEST_F(RtspTls, CaSignedCertificateIsVerifiedAndPlays)
{
    GstRtspServer srv(gst_args(certs_.srv, certs_.srv_key));
    ASSERT_EQ(port_, srv.port());
    EXPECT_EQ(TLS_TRUST_VERIFIED, play());
    EXPECT_TRUE(tls_pin_is_verified("127.0.0.1", (uint16_t)port_));
}

TEST_F(RtspTls, DigestOverTlsPlays)
{
    GstRtspServer srv(gst_args(certs_.srv, certs_.srv_key, true));
    ASSERT_EQ(port_, srv.port());
    EXPECT_EQ(TLS_TRUST_VERIFIED, play("op", "s3cret!"));
}

TEST_F(RtspTls, SelfSignedIsTrustedOnFirstUseThenAChangeIsRefusedBeforeAnyByte)
{
    {
        GstRtspServer srv(gst_args(certs_.self1, certs_.self1_key));
        ASSERT_EQ(port_, srv.port());
        EXPECT_EQ(TLS_TRUST_UNVERIFIED, play());
        uint8_t fp[TLS_FP_LEN];
        EXPECT_EQ(1, tls_pin_lookup("127.0.0.1", (uint16_t)port_, fp));
        // The same certificate again is accepted by its pin.
        EXPECT_EQ(TLS_TRUST_UNVERIFIED, play());
    }
    // Another certificate on the same host and port: refused, and the server reads nothing.
    ASSERT_TRUE(s_server(certs_.self2, certs_.self2_key));
    refused();
    proc_.stop();
    EXPECT_EQ(std::string::npos, peer::read_file(dir_ / "s_server.out").find("RTSP/1.0"));
}

TEST_F(RtspTls, CaSignedForAnotherNameIsFirstUseNotVerified)
{
    std::string key = dir_ / "other.key", csr = dir_ / "other.csr", pem = dir_ / "other.pem",
                ext = dir_ / "other.ext";
    peer::write_file(ext, "subjectAltName=DNS:camera.example\n");
    ASSERT_EQ(0, peer::run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-subj", "/CN=camera.example", "-keyout", key, "-out", csr}));
    ASSERT_EQ(0, peer::run({"openssl", "x509", "-req", "-in", csr, "-CA", certs_.ca, "-CAkey",
                            certs_.ca_key, "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", pem}));
    GstRtspServer srv(gst_args(pem, key));
    ASSERT_EQ(port_, srv.port());
    EXPECT_EQ(TLS_TRUST_UNVERIFIED, play());
    EXPECT_FALSE(tls_pin_is_verified("127.0.0.1", (uint16_t)port_));
}

TEST_F(RtspTls, VerifiedBeforeThenSelfSignedIsRefused)
{
    {
        GstRtspServer srv(gst_args(certs_.srv, certs_.srv_key));
        ASSERT_EQ(port_, srv.port());
        EXPECT_EQ(TLS_TRUST_VERIFIED, play());
    }
    ASSERT_TRUE(s_server(certs_.self1, certs_.self1_key));
    refused();
    proc_.stop();
    EXPECT_EQ(std::string::npos, peer::read_file(dir_ / "s_server.out").find("RTSP/1.0"));
}

TEST_F(RtspTls, PlainRtspServerOnTheRtspsPortFails)
{
    GstRtspServer srv({"--port", std::to_string(port_), "--stream", "cam=h264"});
    ASSERT_EQ(port_, srv.port());
    refused();
    EXPECT_EQ(0, tls_pin_count());
}

TEST_F(RtspTls, CloseWhilePlayingIsQuickAndSilent)
{
    GstRtspServer srv(gst_args(certs_.srv, certs_.srv_key));
    ASSERT_EQ(port_, srv.port());
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        TestSession s;
        ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsps_url(port_, "cam").c_str(), "", ""));
        ASSERT_TRUE(s.wait_frames(2, kStartMs));
        auto t0 = SteadyClock::now();
        s.close();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
        EXPECT_LT(ms, 1000);
        EXPECT_EQ(0, s.late_calls.load());
        EXPECT_EQ(nullptr, s.ctx->ssl);
    }
}

// The first TLS opening waits for the client context, which reads the whole trust store:
// hundreds of ms on an idle machine, seconds on a loaded one or with a large CA file. A close
// meanwhile returns at once, and the store read on serves the next session.
TEST_F(RtspTls, CloseWhileTheTrustStoreLoadsReturnsAtOnce)
{
    // The test's CA many times over: seconds to read, and trusted as before.
    const int kCopies = 3000;
    const std::string ca = peer::read_file(certs_.ca);
    ASSERT_FALSE(ca.empty());
    std::string many;
    many.reserve(ca.size() * kCopies);
    for (int i = 0; i < kCopies; i++)
        many += ca;
    peer::write_file(dir_ / "many-ca.pem", many);
    ASSERT_TRUE(tls_trust_set_ca_file((dir_ / "many-ca.pem").c_str()));

    // Takes the connection and says nothing until the client goes.
    std::mutex m;
    std::condition_variable cv;
    bool accepted = false;
    FakeRtspServer silent([&](FakeConn& c) {
        {
            std::lock_guard<std::mutex> g(m);
            accepted = true;
        }
        cv.notify_all();
        char b[256];
        while (recv(c.fd, b, sizeof(b), 0) > 0) {
        }
    });
    ASSERT_NE(0, silent.port());
    TestSession s;
    ASSERT_EQ(1, rtsp_start_url(s.ctx, rtsps_url(silent.port(), "cam").c_str(), "", ""));
    {
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(cv.wait_for(g, std::chrono::milliseconds(kStartMs), [&] { return accepted; }));
    }
    auto t0 = SteadyClock::now();
    s.close();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0).count();
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(0, s.late_calls.load());
    silent.join();

    // The read went on without the session; once it is done a session plays over it.
    SSL_CTX* ready = tls_cln_ctx_get();
    ASSERT_NE(nullptr, ready);
    SSL_CTX_free(ready);
    GstRtspServer srv(gst_args(certs_.srv, certs_.srv_key));
    ASSERT_EQ(port_, srv.port());
    EXPECT_EQ(TLS_TRUST_VERIFIED, play());
}

} // namespace
