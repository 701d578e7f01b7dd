// The shared client handshake: against openssl s_server, and against peers that never answer
// or hang up, with and without a stop callback.
#include "tls_pin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <openssl/err.h>

#include "http/peer.h"
#include "net_util.h"

namespace {

enum class Peer { SServer, Silent, HangsUp };

struct HandshakeCase {
    const char* name;
    Peer peer;
    int timeout_ms;
    int stop_after;         // go_on answers 0 from this call on; -1: no callback, 0: never stops
    int want_ok;
};

struct GoOn {
    int calls = 0;
    int stop_after = 0;
    static int cb(void* user)
    {
        GoOn* g = (GoOn*)user;
        g->calls++;
        return g->stop_after == 0 || g->calls < g->stop_after;
    }
};

class TlsHandshake : public ::testing::TestWithParam<HandshakeCase> {
protected:
    void SetUp() override
    {
        network_init();
        ctx_ = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
        if (other_ >= 0)
            close(other_);
        SSL_CTX_free(ctx_);
    }
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1, other_ = -1;
    peer::TempDir dir_;
    peer::Proc proc_;
};

TEST_P(TlsHandshake, EndsAsThePeerAndTheCallbackSay)
{
    const HandshakeCase& c = GetParam();
    if (c.peer == Peer::SServer) {
        ASSERT_TRUE(peer::have_tool("/usr/bin/openssl")) << "openssl is a test dependency";
        peer::Certs certs;
        ASSERT_TRUE(peer::make_certs(dir_.path(), &certs));
        int port = peer::free_port();
        ASSERT_TRUE(proc_.start({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                 "-cert", certs.self1, "-key", certs.self1_key},
                                dir_ / "s_server.out"));
        ASSERT_TRUE(peer::wait_for([&] { return peer::port_open(port); }, 5000));
        fd_ = tcp_connect_host("127.0.0.1", port, 3000);
        ASSERT_GE(fd_, 0);
    } else {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        fd_ = sv[0];
        other_ = sv[1];
        if (c.peer == Peer::HangsUp) {
            close(other_);
            other_ = -1;
        }
    }
    SSL* ssl = SSL_new(ctx_);
    ASSERT_NE(ssl, nullptr);
    ASSERT_EQ(SSL_set_fd(ssl, fd_), 1);
    GoOn g;
    g.stop_after = c.stop_after;
    int ok = tls_cln_handshake(ssl, fd_, c.timeout_ms, c.stop_after < 0 ? nullptr : GoOn::cb, &g);
    SSL_free(ssl);

    EXPECT_EQ(ok, c.want_ok);
    // The socket goes back to blocking whatever the outcome.
    int fl = fcntl(fd_, F_GETFL, 0);
    ASSERT_GE(fl, 0);
    EXPECT_EQ(fl & O_NONBLOCK, 0);
    if (c.stop_after > 0) {
        EXPECT_EQ(g.calls, c.stop_after) << "the wait ends on the first 0 from the callback";
    }
    if (c.peer == Peer::Silent && c.stop_after <= 0) {
        EXPECT_EQ(ERR_peek_error(), 0UL) << "a time-out leaves no TLS error behind";
    }
}

const HandshakeCase kHandshakeCases[] = {
    {"SServerCompletes", Peer::SServer, 5000, -1, 1},
    {"SServerCompletesWithCallback", Peer::SServer, 5000, 0, 1},
    {"SilentPeerTimesOut", Peer::Silent, 250, -1, 0},
    {"SilentPeerTimesOutWithCallback", Peer::Silent, 250, 0, 0},
    // A stop long before the time-out: the test would sit out a minute if the callback were ignored.
    {"StopEndsTheWaitAtOnce", Peer::Silent, 60000, 1, 0},
    {"StopOnTheThirdLook", Peer::Silent, 60000, 3, 0},
    {"PeerHangsUp", Peer::HangsUp, 5000, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, TlsHandshake, ::testing::ValuesIn(kHandshakeCases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(TlsHandshakeArgs, NoSessionOrBadSocketFails)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL* ssl = SSL_new(ctx);
    EXPECT_EQ(tls_cln_handshake(nullptr, 0, 100, nullptr, nullptr), 0);
    EXPECT_EQ(tls_cln_handshake(ssl, -1, 100, nullptr, nullptr), 0);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

} // namespace
