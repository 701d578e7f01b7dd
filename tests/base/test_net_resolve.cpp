// Names resolved and connected through the test's own DNS server (dns_zone.h): every address
// of a name is tried, the two families taking turns, the first connection winning within the
// call's deadline; a name server that never answers is left at once when the thread's cancel
// token fires, and at the call's deadline otherwise, with no thread left behind.
// Run through scripts/netns.sh, as root.
#include "net_resolve.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dns_zone.h"
#include "http/peer.h"
#include "net_cancel.h"
#include "net_util.h"

namespace net_resolve_test {

using Clock = std::chrono::steady_clock;

const int kLongMs = 60000;              // a wait no case may run out
// A cancel ends the wait "at once": on a loaded machine under the sanitizers that is well
// within this; the resolver itself would wait 30 s.
const int kAtOnceMs = 500;

long msSince(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

std::string text(const sockaddr_storage& ss)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &((const sockaddr_in*)&ss)->sin_addr, buf, sizeof(buf));
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((const sockaddr_in6*)&ss)->sin6_addr, buf, sizeof(buf));
    return buf;
}

int threadCount()
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while (struct dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// The ULA addresses of the interleaving case on lo, for one case; only in the test's own
// namespace (the zone's start checked it).
struct LoAddresses
{
    std::vector<std::string> addrs;
    bool ok = true;
    explicit LoAddresses(std::vector<std::string> a) : addrs(std::move(a))
    {
        for (const std::string& x : addrs)
            ok = ok && run("ip -6 addr replace " + x + "/128 dev lo nodad");
    }
    ~LoAddresses()
    {
        for (const std::string& x : addrs)
            run("ip -6 addr del " + x + "/128 dev lo");
    }
    static bool run(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
};

class NameResolution : public ::testing::Test
{
protected:
    void SetUp() override
    {
        network_init();
        std::string why;
        ASSERT_TRUE(zone.start({
            {"first-deaf.test", {"127.0.0.2", "127.0.0.3"}},
            {"last-deaf.test", {"127.0.0.3", "127.0.0.2"}},
            {"v6-deaf.test", {"::1", "127.0.0.3"}},
            {"v4-deaf.test", {"127.0.0.2", "::1"}},
            {"mixed.test", {"fd00:58::1", "fd00:58::2", "127.0.0.2", "127.0.0.3"}},
            {"noaddr.test", {}},
            {"silent.test", {}, true},
        }, &why)) << why;
    }
    DnsZone zone;
};

TEST_F(NameResolution, FamiliesTakeTurnsFromTheResolversFirst)
{
    LoAddresses lo({"fd00:58::1", "fd00:58::2"});
    ASSERT_TRUE(lo.ok);
    sockaddr_storage out[NET_RESOLVE_MAX];
    int n = net_resolve("mixed.test", 8554, NET_PROTO_TCP, out, NET_RESOLVE_MAX, kLongMs);
    ASSERT_EQ(n, 4);
    // The default policy (RFC 6724, 2.1) ranks IPv4 (35) above unique local IPv6 (3): IPv4
    // first, then the families alternate, each in its own order.
    const char* want[] = {"127.0.0.2", "fd00:58::1", "127.0.0.3", "fd00:58::2"};
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(text(out[i]), want[i]) << i;
        EXPECT_EQ(get_sockaddr_port((sockaddr*)&out[i]), 8554u) << i;
    }

    // A literal is taken as it is, without asking the server; a name without an address
    // resolves to none; a name nobody knows does not resolve.
    ASSERT_EQ(net_resolve("::1", 80, NET_PROTO_UDP, out, NET_RESOLVE_MAX, kLongMs), 1);
    EXPECT_EQ(text(out[0]), "::1");
    EXPECT_EQ(net_resolve("noaddr.test", 80, NET_PROTO_TCP, out, NET_RESOLVE_MAX, kLongMs), 0);
    EXPECT_EQ(net_resolve("stranger.test", 80, NET_PROTO_TCP, out, NET_RESOLVE_MAX, kLongMs), -1);

    // get_address_by_name keeps the first of each family, not the last.
    HOST_ADDRS h;
    ASSERT_EQ(get_address_by_name("mixed.test", NET_PROTO_TCP, &h), 1);
    sockaddr_storage v4 = {}, v6 = {};
    memcpy(&v4, &h.ipv4_addr, sizeof(h.ipv4_addr));
    memcpy(&v6, &h.ipv6_addr, sizeof(h.ipv6_addr));
    EXPECT_EQ(text(v4), "127.0.0.2");
    EXPECT_EQ(text(v6), "fd00:58::1");
}

// Each name has a listener on one address and a deaf one on the other: the connection lands
// on the live one, within the call's time-out, wherever the deaf one stands.
TEST_F(NameResolution, EveryAddressIsTriedUntilOneAnswers)
{
    LiveListener live4, live6;
    ASSERT_TRUE(live4.start("127.0.0.3", 0));
    const int port = live4.port;
    ASSERT_TRUE(live6.start("::1", port)) << "the same port on ::1";
    struct Row
    {
        const char* name;
        const char* deaf;
        const char* live;
    } rows[] = {
        {"first-deaf.test", "127.0.0.2", "127.0.0.3"},
        {"last-deaf.test", "127.0.0.2", "127.0.0.3"},
        {"v6-deaf.test", "::1", "127.0.0.3"},
        {"v4-deaf.test", "127.0.0.2", "::1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // One listener per address and port: the live one of ::1 gives way to the deaf one.
        const bool deafV6 = std::string(r.deaf) == "::1";
        if (deafV6)
            live6.stop();
        {
            DeafListener deaf;
            ASSERT_TRUE(deaf.start(r.deaf, port));
            const int timeoutMs = 5000;
            auto t0 = Clock::now();
            SOCKET fd = tcp_connect_host(r.name, port, timeoutMs);
            const long took = msSince(t0);
            ASSERT_GE(fd, 0) << "no address answered";
            sockaddr_storage peer = {};
            socklen_t len = sizeof(peer);
            ASSERT_EQ(getpeername(fd, (sockaddr*)&peer, &len), 0);
            EXPECT_EQ(text(peer), r.live);
            EXPECT_LT(took, timeoutMs);
            close(fd);
        }
        if (deafV6) {
            ASSERT_TRUE(live6.start("::1", port));
        }
    }
}

// A name server that never answers: the token ends the look-up at once, the call's deadline
// ends it in time, and nothing of the look-up stays behind.
TEST_F(NameResolution, ASilentNameServerIsLeftAtOnce)
{
    enum How { Cancel, Deadline };
    for (How how : {Cancel, Deadline}) {
        SCOPED_TRACE(how == Cancel ? "cancel" : "deadline");
        const int threadsBefore = threadCount();
        const int askedBefore = zone.asked("silent.test");
        NET_CANCEL* token = net_cancel_new();
        ASSERT_NE(token, nullptr);
        const int timeoutMs = how == Cancel ? kLongMs : 300;
        std::promise<SOCKET> result;
        std::future<SOCKET> done = result.get_future();
        std::thread worker([&] {
            net_cancel_bind(token);
            result.set_value(tcp_connect_host("silent.test", 80, timeoutMs));
            net_cancel_bind(nullptr);
        });
        auto t0 = Clock::now();
        if (how == Cancel) {
            // The query is at the server: the look-up is under way.
            ASSERT_TRUE(zone.waitAsked("silent.test", askedBefore, kLongMs));
            EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
            t0 = Clock::now();
            net_cancel_fire(token);
        }
        ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kLongMs)), std::future_status::ready);
        const long took = msSince(t0);
        EXPECT_EQ(done.get(), INVALID_SOCKET_FD);
        if (how == Cancel)
            EXPECT_LT(took, kAtOnceMs);
        else
            EXPECT_LT(took, timeoutMs + kAtOnceMs);
        worker.join();
        net_cancel_free(token);
        // A joined thread can stay listed for a moment (join returns once it let go of its
        // stack, before the kernel drops its entry): wait for the count to come back.
        EXPECT_TRUE(peer::wait_for([&] { return threadCount() == threadsBefore; }))
            << "a thread of the look-up outlived it";
    }
}

}  // namespace net_resolve_test
