// The refusing address the tests use for "nothing answers there": it refuses connections, and
// no other socket of the namespace can take its port while it is held, however it binds. The
// kernel's port pick is made certain by narrowing the namespace's ephemeral range to the held
// port alone; a port merely closed, as tests used to leave one, is shown taken that way.
#include "refusing_port.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "missing_peer.h"

namespace {

const char* const kRangeFile = "/proc/sys/net/ipv4/ip_local_port_range";

bool inOwnNetns()
{
    const char* mark = getenv("MARLUNE_NETNS_INODE");
    struct stat self;
    return mark && stat("/proc/self/ns/net", &self) == 0 && std::to_string((unsigned long long)self.st_ino) == mark;
}

// The namespace's ephemeral ports narrowed to [low, high] while it lives (IPv4 and IPv6 alike).
class PortRange
{
public:
    PortRange(int low, int high)
    {
        std::ifstream in(kRangeFile);
        std::getline(in, old_);
        std::ofstream out(kRangeFile);
        out << low << " " << high << "\n";
        out.flush();
        ok_ = in && out;
    }
    ~PortRange()
    {
        std::ofstream out(kRangeFile);
        out << old_ << "\n";
    }
    bool ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

sockaddr_storage addrOf(const char* host, int port, socklen_t* len)
{
    sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    auto* a4 = (sockaddr_in*)&ss;
    auto* a6 = (sockaddr_in6*)&ss;
    if (inet_pton(AF_INET, host, &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons((uint16_t)port);
        *len = sizeof(*a4);
    } else {
        EXPECT_EQ(1, inet_pton(AF_INET6, host, &a6->sin6_addr)) << host;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons((uint16_t)port);
        *len = sizeof(*a6);
    }
    return ss;
}

int portOf(int fd)
{
    sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    if (getsockname(fd, (sockaddr*)&ss, &len) != 0)
        return -1;
    return ntohs(ss.ss_family == AF_INET ? ((sockaddr_in*)&ss)->sin_port : ((sockaddr_in6*)&ss)->sin6_port);
}

// A peer's bind: 0 when it took host:port (and listens there when asked), else the errno.
int bindErr(const char* host, int port, bool reuseAddr, bool reusePort, bool listens, int* got = nullptr)
{
    socklen_t len = 0;
    sockaddr_storage ss = addrOf(host, port, &len);
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (reuseAddr)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (reusePort)
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    int err = bind(fd, (sockaddr*)&ss, len) == 0 && (!listens || listen(fd, 4) == 0) ? 0 : errno;
    if (got)
        *got = err == 0 ? portOf(fd) : 0;
    close(fd);
    return err;
}

// A connect's errno (0: it was answered), and the local port it was given.
int connectErr(const char* host, int port, int* local = nullptr)
{
    socklen_t len = 0;
    sockaddr_storage ss = addrOf(host, port, &len);
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = connect(fd, (sockaddr*)&ss, len) == 0 ? 0 : errno;
    if (local)
        *local = portOf(fd);
    close(fd);
    return err;
}

// A peer that listened on a port of its own and closed it, as a stopped test peer does; with
// served, it took one connection and closed it first, which leaves TIME_WAIT on the port.
int closedPeerPort(const char* host, bool served)
{
    socklen_t len = 0;
    sockaddr_storage ss = addrOf(host, 0, &len);
    int l = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(l, (sockaddr*)&ss, len) != 0 || listen(l, 4) != 0) {
        close(l);
        return 0;
    }
    const int port = portOf(l);
    if (served) {
        int c = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ss = addrOf(host, port, &len);
        int s = connect(c, (sockaddr*)&ss, len) == 0 ? accept(l, nullptr, nullptr) : -1;
        if (s >= 0) {
            close(s);
            char b;
            (void)!recv(c, &b, 1, 0);    // the peer's FIN: its side is the one in TIME_WAIT
        }
        close(c);
    }
    close(l);
    return port;
}

struct HoldRow {
    const char* name;
    const char* host;
    const char* any;        // the any address of the family
    enum { Fresh, AfterPeer, AfterServingPeer, ClosedOnly } how;
};

class RefusingPortHold : public ::testing::TestWithParam<HoldRow> {};

// Every way a peer could come to the port: binding it, with or without the reuse options, on
// the address or on the any address; the kernel's pick for port 0; the local port of a connect.
TEST_P(RefusingPortHold, RefusesAndNobodyElseTakesThePort)
{
    const HoldRow& r = GetParam();
    std::unique_ptr<RefusingPort> held;
    int port = 0;
    switch (r.how) {
    case HoldRow::Fresh:
        held = std::make_unique<RefusingPort>(r.host);
        port = held->port();
        break;
    case HoldRow::AfterPeer:
    case HoldRow::AfterServingPeer:
        port = closedPeerPort(r.host, r.how == HoldRow::AfterServingPeer);
        ASSERT_NE(0, port);
        held = std::make_unique<RefusingPort>(r.host, port);
        EXPECT_EQ(port, held->port()) << "the stopped peer's port could not be held";
        break;
    case HoldRow::ClosedOnly:
        port = closedPeerPort(r.host, false);
        break;
    }
    ASSERT_NE(0, port);
    const bool free = r.how == HoldRow::ClosedOnly;

    EXPECT_EQ(ECONNREFUSED, connectErr(r.host, port));
    const struct {
        const char* host;
        bool reuseAddr, reusePort, listens;
    } binds[] = {
        {r.host, false, false, false}, {r.host, true, false, false}, {r.host, false, true, false},
        {r.host, true, true, false},   {r.host, true, false, true},  {r.host, true, true, true},
        {r.any, false, false, false},  {r.any, true, true, true},
    };
    for (const auto& b : binds) {
        SCOPED_TRACE(std::string(b.host) + (b.reuseAddr ? " SO_REUSEADDR" : "") + (b.reusePort ? " SO_REUSEPORT" : "") +
                     (b.listens ? " listening" : ""));
        EXPECT_EQ(free ? 0 : EADDRINUSE, bindErr(b.host, port, b.reuseAddr, b.reusePort, b.listens));
    }

    if (!inOwnNetns())
        MISSING_PEER() << "the kernel's pick needs scripts/netns.sh's namespace to narrow its port range";
    PortRange only(port, port);
    ASSERT_TRUE(only.ok()) << "cannot narrow " << kRangeFile;
    int got = 0;
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "port 0 with SO_REUSEADDR" : "port 0");
        const int err = bindErr(r.host, 0, reuse, false, true, &got);
        if (free)
            EXPECT_EQ(port, got) << "a merely closed port is the kernel's next pick here";
        else
            EXPECT_TRUE(err != 0 && got == 0) << "the kernel gave a bind of port 0 the held port " << got;
    }
    if (!free) {
        int local = 0;
        const int err = connectErr(r.host, 9, &local);
        EXPECT_NE(port, local) << "a connect was given the held port as its own (" << strerror(err) << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RefusingPortHold,
    ::testing::Values(HoldRow{"FreshIpv4", "127.0.0.1", "0.0.0.0", HoldRow::Fresh},
                      HoldRow{"FreshIpv6", "::1", "::", HoldRow::Fresh},
                      HoldRow{"AfterAStoppedPeer", "127.0.0.1", "0.0.0.0", HoldRow::AfterPeer},
                      HoldRow{"AfterAPeerThatClosedFirst", "127.0.0.1", "0.0.0.0", HoldRow::AfterServingPeer},
                      HoldRow{"MerelyClosedIsTaken", "127.0.0.1", "0.0.0.0", HoldRow::ClosedOnly}),
    [](const ::testing::TestParamInfo<HoldRow>& i) { return std::string(i.param.name); });

// A camera that comes back: the port is let go and taken again at once by the same thread, even
// with the connections it served still in TIME_WAIT there.
TEST(RefusingPort, ReleasedPortIsBoundAgainByItsPeer)
{
    for (bool served : {false, true}) {
        SCOPED_TRACE(served ? "the peer closed connections first" : "the peer served nothing");
        const int port = closedPeerPort("127.0.0.1", served);
        ASSERT_NE(0, port);
        RefusingPort held("127.0.0.1", port);
        ASSERT_EQ(port, held.port());
        held.release();
        EXPECT_EQ(0, held.port());
        EXPECT_EQ(0, bindErr("127.0.0.1", port, true, false, true));
    }
    RefusingPort bad("camera.invalid");
    EXPECT_EQ(0, bad.port());
}

} // namespace
