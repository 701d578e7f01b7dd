// A thread's network waits end when its cancel token fires: the wait for an answer and the TLS
// handshake against a peer on 127.0.0.1 that reads the request and says nothing. Each wait is
// given a minute; the peer tells the test when the request is in, and only then is the token
// fired, so the wait was really entered. Run through scripts/netns.sh.
#include "net_cancel.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "http_cln.h"
#include "net_util.h"
#include "sys_buf.h"

namespace net_cancel_test {

const int kWaitMs = 60000;

// Accepts one connection, reads until it has some bytes, reports them, then holds the
// connection open without a word until stop().
class MutePeer
{
public:
    MutePeer()
    {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (lfd_ < 0 || bind(lfd_, (sockaddr*)&a, sizeof(a)) != 0 || listen(lfd_, 4) != 0 ||
            getsockname(lfd_, (sockaddr*)&a, &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            int fd = accept(lfd_, nullptr, nullptr);
            if (fd < 0)
                return;
            char buf[512];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            got_.set_value(n > 0 ? std::string(buf, (size_t)n) : std::string());
            // Held until stop() shuts the listener: the peer never answers.
            char b[512];
            while (!stop_.load()) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0 && recv(fd, b, sizeof(b), 0) <= 0)
                    break;      // the client is gone
            }
            close(fd);
        });
    }
    ~MutePeer() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (lfd_ >= 0)
            close(lfd_);
        lfd_ = -1;
    }
    int port() const { return port_; }
    std::future<std::string> request() { return got_.get_future(); }

private:
    int lfd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::promise<std::string> got_;
    std::thread thread_;
};

class NetCancelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
    }
};

// The wait each row runs on a worker with a bound token: 1 when it succeeded.
struct WaitRow
{
    const char* what;
    bool tls;
};

TEST_F(NetCancelTest, FiringEndsTheWaitTheThreadIsIn)
{
    for (const WaitRow r : {WaitRow{"answer", false}, WaitRow{"TLS handshake", true}}) {
        SCOPED_TRACE(r.what);
        MutePeer peer;
        ASSERT_GT(peer.port(), 0);
        std::future<std::string> in = peer.request();
        NET_CANCEL* token = net_cancel_new();
        ASSERT_NE(token, nullptr);
        std::promise<int> result;
        std::thread worker([&] {
            net_cancel_bind(token);
            HTTPREQ req;
            http_cln_req_init(&req);
            strcpy(req.host, "127.0.0.1");
            req.port = (uint16_t)peer.port();
            int ok = 0;
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons((uint16_t)peer.port());
            req.cfd = tcp_connect_timeout((sockaddr*)&a, kWaitMs);
            if (req.cfd >= 0) {
                if (r.tls) {
                    ok = http_cln_ssl_conn(&req, kWaitMs);
                } else {
                    const char get[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
                    ok = http_cln_tx(&req, get, (int)strlen(get)) > 0 && http_cln_rx_timeout(&req, kWaitMs);
                }
            }
            http_cln_free_req(&req);
            net_cancel_bind(nullptr);
            result.set_value(ok);
        });
        std::future<int> done = result.get_future();
        ASSERT_EQ(in.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
        EXPECT_FALSE(in.get().empty()) << "the request reached the peer";
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
            << "the peer said nothing: the wait is still on";
        const auto fired = std::chrono::steady_clock::now();
        net_cancel_fire(token);
        // Well inside the minute the wait was given: the token ended it, not its time-out.
        ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kWaitMs / 2)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - fired, std::chrono::milliseconds(kWaitMs / 2));
        EXPECT_EQ(done.get(), 0);
        worker.join();
        net_cancel_free(token);
    }
}

TEST_F(NetCancelTest, AFiredTokenFailsEveryLaterWaitAndAnotherThreadIsNotTouched)
{
    NET_CANCEL* token = net_cancel_new();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(net_cancel_fired(token), 0);
    net_cancel_fire(token);
    net_cancel_fire(token);
    EXPECT_EQ(net_cancel_fired(token), 1);

    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    std::thread([&] {
        net_cancel_bind(token);
        EXPECT_EQ(net_cancel_current_fired(), 1);
        for (int i = 0; i < 2; i++) {
            pollfd p = {pipefd[0], POLLIN, 0};
            errno = 0;
            EXPECT_EQ(net_poll(&p, 1, kWaitMs), -1);
            EXPECT_EQ(errno, ECANCELED);
        }
        net_cancel_bind(nullptr);
    }).join();

    // This thread has no token: net_poll is poll, and it sees the pipe's byte.
    EXPECT_EQ(net_cancel_current_fired(), 0);
    ASSERT_EQ(write(pipefd[1], "x", 1), 1);
    pollfd p = {pipefd[0], POLLIN, 0};
    EXPECT_EQ(net_poll(&p, 1, kWaitMs), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    close(pipefd[0]);
    close(pipefd[1]);
    net_cancel_free(token);
}

}  // namespace net_cancel_test
