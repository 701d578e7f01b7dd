// Address helpers as tables; sockets on loopback; interfaces and routes in a namespace of our own
// (netns_ifaces.sh), entered by re-running this binary there.
#include "net_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "missing_peer.h"
#include "refusing_port.h"

extern char** environ;

namespace {

// Tries the text as IPv4 first, then as IPv6, and sets the family only after a parse succeeds. The
// port comes in host order and is stored in network order. Text that is neither records a test
// failure but does not stop the case; the returned address then has family 0.
struct sockaddr_storage make_addr(const char* ip, uint16_t port)
{
    struct sockaddr_storage ss;
    // Zeroing also clears the IPv6 flow label and scope id, which are not set below.
    memset(&ss, 0, sizeof(ss));
    auto* v4 = (struct sockaddr_in*)&ss;
    auto* v6 = (struct sockaddr_in6*)&ss;
    if (inet_pton(AF_INET, ip, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, ip, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    } else {
        ADD_FAILURE() << "bad test address " << ip;
    }
    return ss;
}

// buf starts empty, so a family that get_sockaddr_ip does not write for comes back as an empty
// string instead of stray stack bytes.
std::string addr_text(const struct sockaddr* sa)
{
    char buf[80] = "";
    get_sockaddr_ip(sa, buf, sizeof(buf));
    return buf;
}

// Monotonic time, so setting the wall clock during a case cannot distort a measured wait. Only the
// difference between two readings means anything.
int64_t mono_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A listening TCP socket on an ephemeral loopback port, closed with the object.
struct Listener
{
    int fd = -1;
    // Stays 0 unless socket, bind and listen all succeed; the cases check for that before they
    // connect.
    uint16_t port = 0;
    explicit Listener(const char* ip)
    {
        // Port 0 lets the kernel pick a free port, which getsockname reads back below, so cases
        // running side by side do not compete for a fixed number.
        struct sockaddr_storage ss = make_addr(ip, 0);
        fd = socket(ss.ss_family, SOCK_STREAM, 0);
        // The length has to fit the family; the same variable then tells getsockname how much room
        // there is.
        socklen_t len = ss.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // After an early return a descriptor that was opened stays in fd, and the destructor
        // closes it.
        if (fd < 0 || bind(fd, (sockaddr*)&ss, len) != 0 || listen(fd, 4) != 0)
            return;
        getsockname(fd, (sockaddr*)&ss, &len);
        port = (uint16_t)get_sockaddr_port((sockaddr*)&ss);
    }
    ~Listener() { close_now(); }
    // Setting fd to -1 makes a second call do nothing. Without it, the destructor could close a
    // descriptor number that had since been given to something else.
    void close_now()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

}  // namespace

// ---- address texts and masks ----

TEST(NetAddrText, LiteralsAreToldApart)
{
    struct Row { const char* text; int v4; int v6; } rows[] = {
        {"192.168.1.10", 1, 0},
        {"0.0.0.0", 1, 0},
        {"::1", 0, 1},
        {"fe80::1:2", 0, 1},
        {"::ffff:10.0.0.1", 0, 1},
        {"[::1]", 0, 0},                 // URL form, not a literal
        {"fe80::1%eth0", 0, 0},          // zone ids are not part of the address
        {"1.2.3.4:80", 0, 0},
        {"256.1.1.1", 0, 0},
        {"1.2.3", 0, 0},
        {"camera.local", 0, 0},
        {"", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(r.v4, is_ip_address(r.text));
        EXPECT_EQ(r.v6, is_ipv6_address(r.text));
        // The combined check must agree with the two single ones and return exactly 1 or 0, not
        // just some non-zero value.
        EXPECT_EQ(r.v4 || r.v6, is_ip_or_ipv6_address(r.text));
    }
    EXPECT_EQ(0, is_ip_or_ipv6_address(nullptr));
}

TEST(NetAddrText, LoopbackAndLinkLocalByFamily)
{
    // The rows sit on both sides of each range's edge. For fe80::/10 the first ten bits decide:
    // febf is 1111 1110 1011 1111 and still inside, while fec0 is 1111 1110 1100 0000 and differs
    // in the tenth bit.
    struct Row { const char* ip; int loop; int link_local; } rows[] = {
        {"127.0.0.1", 1, 0},
        {"127.200.3.4", 1, 0},
        {"128.0.0.1", 0, 0},
        {"169.254.7.7", 0, 1},
        {"169.253.7.7", 0, 0},
        {"::1", 1, 0},
        {"::2", 0, 0},
        {"fe80::1", 0, 1},
        {"febf:ffff::1", 0, 1},          // last block of fe80::/10
        {"fec0::1", 0, 0},
        {"fe7f::1", 0, 0},
        {"10.1.2.3", 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ip);
        struct sockaddr_storage ss = make_addr(r.ip, 554);
        EXPECT_EQ(r.loop, is_loopback_sockaddr((sockaddr*)&ss));
        EXPECT_EQ(r.link_local, is_link_local_sockaddr((sockaddr*)&ss));
    }
    // A family that is neither IPv4 nor IPv6 is answered with 0 by both checks.
    struct sockaddr_un un;
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    EXPECT_EQ(0, is_loopback_sockaddr((sockaddr*)&un));
    EXPECT_EQ(0, is_link_local_sockaddr((sockaddr*)&un));
}

TEST(NetAddrText, PrefixMatch)
{
    struct Row { const char* a; const char* b; int n; int want; } rows[] = {
        {"10.0.0.1", "10.0.0.200", 24, 1},
        {"10.0.1.1", "10.0.0.1", 24, 0},
        {"10.0.1.1", "10.0.0.1", 23, 1},
        {"10.0.0.1", "10.0.0.2", 32, 0},
        {"10.0.0.1", "10.0.0.1", 32, 1},
        {"10.0.0.1", "200.1.1.1", 0, 1},
        {"192.168.1.130", "192.168.1.129", 25, 1},
        {"192.168.1.130", "192.168.1.127", 25, 0},
        {"2001:db8::1", "2001:db8::ffff", 64, 1},
        {"2001:db8:0:1::", "2001:db8::", 64, 0},
        {"2001:db8:0:f::", "2001:db8::", 60, 1},   // differs only below the 60th bit
        {"2001:db8:0:f::", "2001:db8::", 61, 0},
        {"2001:db8::1", "2001:db8::1", 128, 1},
        {"2001:db8::1", "2001:db8::2", 128, 0},
        {"2001:db8::1", "3001::", 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " " + r.b + "/" + std::to_string(r.n));
        uint8_t a[16], b[16];
        // The first address picks the family, and the second must parse as the same one, or the
        // case stops.
        if (inet_pton(AF_INET, r.a, a) == 1) {
            ASSERT_EQ(1, inet_pton(AF_INET, r.b, b));
            uint32_t x, y;
            // The bytes are copied as inet_pton wrote them, so ipv4_prefix_match is given both
            // values in network order.
            memcpy(&x, a, 4);
            memcpy(&y, b, 4);
            EXPECT_EQ(r.want, ipv4_prefix_match(x, y, r.n));
        } else {
            ASSERT_EQ(1, inet_pton(AF_INET6, r.a, a));
            ASSERT_EQ(1, inet_pton(AF_INET6, r.b, b));
            EXPECT_EQ(r.want, ipv6_prefix_match(a, b, r.n));
        }
    }
}

TEST(NetAddrText, MaskFromPrefixLength)
{
    // Lengths that are no multiple of eight show how the partial byte is built: /12 is one full
    // byte plus four bits, 11110000 or 240, and IPv6 /65 adds a single bit after four full groups,
    // giving 8000. An IPv4 length of 40 is held to 32 and yields the full mask.
    struct Row { int family; int prefix; const char* want; } rows[] = {
        {AF_INET, 24, "255.255.255.0"},
        {AF_INET, 32, "255.255.255.255"},
        {AF_INET, 0, "0.0.0.0"},
        {AF_INET, 25, "255.255.255.128"},
        {AF_INET, 12, "255.240.0.0"},
        {AF_INET, 40, "255.255.255.255"},
        {AF_INET6, 64, "ffff:ffff:ffff:ffff::"},
        {AF_INET6, 0, "::"},
        {AF_INET6, 65, "ffff:ffff:ffff:ffff:8000::"},
        {AF_INET6, 10, "ffc0::"},
        {AF_INET6, 128, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.want);
        char buf[64] = "untouched";
        EXPECT_STREQ(r.want, get_mask_by_prefix_len(r.family, r.prefix, buf, sizeof(buf)));
    }
    char buf[64] = "untouched";
    // For an unknown family the caller's buffer comes back with its old content, so the returned
    // pointer can still be read as text.
    EXPECT_STREQ("untouched", get_mask_by_prefix_len(AF_UNIX, 24, buf, sizeof(buf)));
    char small[8];
    memset(small, 'x', sizeof(small));
    // Only 5 of the 8 bytes are offered: four characters and the terminator fit, giving "255.".
    // The byte at index 5 must keep its fill value, which shows that the given size was respected.
    get_mask_by_prefix_len(AF_INET, 24, small, 5);
    EXPECT_STREQ("255.", small);
    EXPECT_EQ('x', small[5]);
}

TEST(NetAddrText, PrefixLengthFromMask)
{
    struct Row { const char* mask; int want; } rows[] = {
        {"255.255.255.0", 24},
        {"255.255.255.255", 32},
        {"255.255.254.0", 23},
        {"0.0.0.0", 0},
        {"0.255.255.255", 0},            // first bit clear
        {"255.0.255.0", 8},              // bits after the first zero do not count
        {"ffff:ffff:ffff:ffff::", 64},
        {"ffff:ffff:ffff:ff80::", 57},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128},
        {"::", 0},
        {"255.255.255", 0},
        {"mask", 0},
        {"", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mask);
        EXPECT_EQ(r.want, get_prefix_len_by_mask(r.mask));
        struct sockaddr_storage ss;
        memset(&ss, 0, sizeof(ss));
        // Malformed masks are left out here, since make_addr would record a failure for them.
        if (is_ip_or_ipv6_address(r.mask)) {
            ss = make_addr(r.mask, 0);
            EXPECT_EQ(r.want, get_prefix_len_by_sockaddr((sockaddr*)&ss));
        }
    }
    // Every length survives the trip through the mask text.
    for (int family : {AF_INET, AF_INET6}) {
        for (int p = 0; p <= (family == AF_INET ? 32 : 128); p++) {
            char buf[64] = "";
            EXPECT_EQ(p, get_prefix_len_by_mask(get_mask_by_prefix_len(family, p, buf, sizeof(buf))))
                << family << "/" << p;
        }
    }
}

TEST(NetAddrText, SockaddrIpAndPort)
{
    // The text is compared exactly after the round trip, so each address must be written in the
    // shortened form that get_sockaddr_ip produces.
    struct Row { const char* ip; uint16_t port; } rows[] = {
        {"192.168.0.64", 554},
        {"2001:db8::1:2", 8554},
        {"::ffff:1.2.3.4", 80},
        {"0.0.0.0", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ip);
        struct sockaddr_storage ss = make_addr(r.ip, r.port);
        EXPECT_EQ(r.port, get_sockaddr_port((sockaddr*)&ss));
        EXPECT_EQ(r.ip, addr_text((sockaddr*)&ss));
    }
    struct sockaddr_storage ss = make_addr("192.168.0.64", 1);
    char cut[8];
    memset(cut, 'x', sizeof(cut));
    // Size 7 leaves room for six characters and the terminator, hence "192.16"; cut[7] lies just
    // past the offered room and must stay untouched.
    EXPECT_STREQ("192.16", get_sockaddr_ip((sockaddr*)&ss, cut, 7));
    EXPECT_EQ('x', cut[7]);

    struct sockaddr_un un;
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    char buf[16] = "untouched";
    EXPECT_STREQ("untouched", get_sockaddr_ip((sockaddr*)&un, buf, sizeof(buf)));
    EXPECT_EQ(0u, get_sockaddr_port((sockaddr*)&un));
}

// ---- resolving and connecting on loopback (run through scripts/netns.sh) ----

TEST(NetResolve, LiteralsAndProtocols)
{
    HOST_ADDRS h;
    ASSERT_EQ(1, get_address_by_name("127.0.0.1", NET_PROTO_TCP, &h));
    EXPECT_EQ(1u, h.ipv4_found);
    EXPECT_EQ(0u, h.ipv6_found);
    EXPECT_EQ("127.0.0.1", addr_text((sockaddr*)&h.ipv4_addr));
    EXPECT_EQ(0u, get_sockaddr_port((sockaddr*)&h.ipv4_addr));

    // h is reused on purpose: the IPv4 flag set by the call before must be gone after an IPv6
    // answer.
    ASSERT_EQ(1, get_address_by_name("::1", NET_PROTO_UDP, &h));
    EXPECT_EQ(0u, h.ipv4_found);
    EXPECT_EQ(1u, h.ipv6_found);
    EXPECT_EQ("::1", addr_text((sockaddr*)&h.ipv6_addr));

    // The fill makes both found flags non-zero, so the zeros checked after the refused call must
    // have been written by that call.
    memset(&h, 0xAB, sizeof(h));
    EXPECT_EQ(0, get_address_by_name("127.0.0.1", 2, &h));
    EXPECT_EQ(0u, h.ipv4_found);   // cleared even when refused
    EXPECT_EQ(0u, h.ipv6_found);
    EXPECT_EQ(0, get_address_by_name(nullptr, NET_PROTO_TCP, &h));
}

TEST(NetNonblock, SwitchesTheFlagAndRefusesABadDescriptor)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The rows build on each other, because they all act on sv[0]: "on again" starts from a socket
    // that is already non-blocking. The last row passes -1 and then checks that sv[0] is still
    // blocking, as "off again" left it. Reordering the rows changes what they test.
    const struct {
        const char* name;
        bool bad_fd;
        int on;
        int want_rc;
        bool want_nonblock;
    } rows[] = {
        {"on", false, 1, 1, true},
        {"on again", false, 1, 1, true},
        {"off", false, 0, 1, false},
        {"off again", false, 0, 1, false},
        {"closed descriptor", true, 1, 0, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(net_set_nonblock(r.bad_fd ? -1 : sv[0], r.on), r.want_rc);
        EXPECT_EQ((fcntl(sv[0], F_GETFL, 0) & O_NONBLOCK) != 0, r.want_nonblock);
    }
    close(sv[0]);
    close(sv[1]);
}

TEST(NetConnect, LoopbackListenerGivesBlockingSocket)
{
    for (const char* ip : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(ip);
        Listener l(ip);
        ASSERT_NE(0, l.port);
        struct sockaddr_storage ss = make_addr(ip, l.port);
        // Nobody calls accept: the kernel completes the handshake from the listen backlog, which
        // is enough for the connect to succeed.
        SOCKET s = tcp_connect_timeout((sockaddr*)&ss, 2000);
        ASSERT_GE(s, 0);
        // The socket must be handed over in blocking mode, whatever was needed to apply the
        // time-out.
        EXPECT_EQ(0, fcntl(s, F_GETFL) & O_NONBLOCK);
        struct sockaddr_storage peer;
        socklen_t len = sizeof(peer);
        ASSERT_EQ(0, getpeername(s, (sockaddr*)&peer, &len));
        EXPECT_EQ(l.port, get_sockaddr_port((sockaddr*)&peer));
        close(s);
    }
}

TEST(NetConnect, RefusedPortFailsWithoutWaitingForTheTimeout)
{
    for (const char* ip : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(ip);
        RefusingPort refusing(ip);
        ASSERT_NE(0, refusing.port());
        struct sockaddr_storage ss = make_addr(ip, (uint16_t)refusing.port());
        // The limit checked below is half the time-out, which leaves a slow machine plenty of
        // slack and still tells a refusal from a wait that ran out.
        int64_t t0 = mono_ms();
        EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_timeout((sockaddr*)&ss, 20000));
        // A refusal is an answer; only silence may use up the 20 s.
        EXPECT_LT(mono_ms() - t0, 10000);
    }
}

TEST(NetConnect, BadAddressesGiveNoSocket)
{
    struct sockaddr_un un;
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    // Both an unsupported family and a null address are answered with INVALID_SOCKET_FD, the same
    // value a failed connect gives.
    EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_timeout((sockaddr*)&un, 100));
    EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_timeout(nullptr, 100));
}

TEST(NetConnect, HostTriesEachAddressAndLogsFailures)
{
    LogCapture cap;
    Listener l("127.0.0.1");
    ASSERT_NE(0, l.port);
    SOCKET s = tcp_connect_host("127.0.0.1", l.port, 2000);
    ASSERT_GE(s, 0);
    close(s);

    RefusingPort refusing;
    const uint16_t dead = (uint16_t)refusing.port();
    ASSERT_NE(0, dead);
    EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_host("127.0.0.1", dead, 2000));
    EXPECT_TRUE(cap.contains("Connect hostname 127.0.0.1 failed"));

    // 70000 is above 65535, the highest TCP port. The failure is logged as one of resolving, not
    // of connecting, so its text cannot be mistaken for the message of the refused port above.
    EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_host("127.0.0.1", 70000, 2000));
    EXPECT_TRUE(cap.contains("Failed to resolve hostname 127.0.0.1"));
    EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_host("::1:::", 80, 2000));
    EXPECT_TRUE(cap.contains("Failed to resolve hostname ::1:::"));
}

TEST(NetIfaces, LoopbackNeedsNoTableAndNamesAreNotLocal)
{
    EXPECT_EQ(1, is_local_subnet_ip("127.0.0.1"));
    EXPECT_EQ(1, is_local_subnet_ip("::1"));
    // A host name gives 0, as do empty text and null, so 0 does not by itself mean that a valid
    // address is remote.
    EXPECT_EQ(0, is_local_subnet_ip("camera.local"));
    EXPECT_EQ(0, is_local_subnet_ip(""));
    EXPECT_EQ(0, is_local_subnet_ip(nullptr));
}

TEST(NetIfaces, DefaultIpFallsBackToLoopbackText)
{
    char buf[64];
    // With only lo there is no default route; the first address of the family stands.
    EXPECT_STREQ("127.0.0.1", get_default_if_ip(AF_INET, buf, sizeof(buf)));
    EXPECT_STREQ("::1", get_default_if_ip(AF_INET6, buf, sizeof(buf)));
    // An unsupported family leaves the buffer alone and returns it, as get_mask_by_prefix_len
    // does.
    char untouched[8] = "keep";
    EXPECT_STREQ("keep", get_default_if_ip(AF_UNIX, untouched, sizeof(untouched)));
}

// ---- interfaces and routes inside netns_ifaces.sh ----

static bool in_child_ns()
{
    // An unset variable yields null, which counts as being outside; any value other than exactly
    // "1" does too.
    const char* v = getenv("MARLUNE_NETNS_CHILD");
    return v && strcmp(v, "1") == 0;
}

// The do/while (0) wrapper makes the macro a single statement that takes a semicolon. It stands
// first in each NetNsInside case, before anything that depends on the script's interfaces.
#define REQUIRE_CHILD_NS()                                                   \
    do {                                                                     \
        if (!in_child_ns())                                                  \
            MISSING_PEER() << "runs inside netns_ifaces.sh (see NetNs.Interfaces)"; \
    } while (0)

// Reads the table into room for 64 entries and copies them out, since the raw memory is gone on
// return. A result other than 1 fails the case but still returns the entries counted. EXPECT is
// used because the ASSERT macros need a function returning void.
static std::vector<IF_INFO> read_table()
{
    uint32_t size = IF_INFO_TABLE_SIZE(64);
    std::vector<uint8_t> mem(size);
    IF_INFO_TABLE* t = (IF_INFO_TABLE*)mem.data();
    EXPECT_EQ(1, get_ifinfo_table(t, &size));
    std::vector<IF_INFO> out;
    for (uint32_t i = 0; i < t->count; i++)
        out.push_back(*if_info_at(t, i));
    return out;
}

TEST(NetNsInside, TableListsAddressesOfRunningInterfaces)
{
    REQUIRE_CHILD_NS();
    std::vector<IF_INFO> table = read_table();
    // The first entry with this family and address decides; if its prefix length differs, the
    // address counts as not listed.
    auto has = [&](int family, const char* ip, int prefix) {
        for (const IF_INFO& e : table)
            if (e.family == family && strcmp(e.ip, ip) == 0)
                return (int)e.prefix_len == prefix;
        return false;
    };
    struct Row { int family; const char* ip; int prefix; bool listed; } rows[] = {
        {AF_INET, "127.0.0.1", 8, true},
        {AF_INET6, "::1", 128, true},
        {AF_INET, "192.0.2.1", 24, true},
        {AF_INET6, "2001:db8:1::1", 64, true},
        {AF_INET, "198.51.100.1", 26, true},
        {AF_INET6, "2001:db8:2::1", 48, true},
        {AF_INET, "198.18.5.1", 24, false},    // up but without carrier
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ip);
        EXPECT_EQ(r.listed, has(r.family, r.ip, r.prefix));
    }
    // The text of each entry must be a bare literal. An IPv6 address with a zone suffix such as
    // %eth0 would fail here, because the check rejects that form.
    for (const IF_INFO& e : table) {
        EXPECT_TRUE(e.family == AF_INET || e.family == AF_INET6);
        EXPECT_TRUE(is_ip_or_ipv6_address(e.ip)) << e.ip;
    }
}

TEST(NetNsInside, TableSizeProtocol)
{
    REQUIRE_CHILD_NS();
    uint32_t n = (uint32_t)read_table().size();
    // With only two entries, the "two entries" row would be an exact fit and return 1 instead of
    // 0, so at least three are needed.
    ASSERT_GE(n, 3u);
    uint32_t full = IF_INFO_TABLE_SIZE(n);
    // The 16 extra bytes lie behind a table of exactly n entries and carry a fill value, so a
    // write past the end shows up.
    std::vector<uint8_t> mem(full + 16, 0xEE);
    IF_INFO_TABLE* t = (IF_INFO_TABLE*)mem.data();

    // Entries are written whole or not at all: one byte short of the full size drops the last
    // entry and gives n - 1. Four bytes hold just the count, which is then 0. The call returns 1
    // only when the entries all fit.
    struct Row { const char* what; uint32_t size; int rc; uint32_t count; } rows[] = {
        {"count only", 4, 0, 0},
        {"two entries", IF_INFO_TABLE_SIZE(2), 0, 2},
        {"one byte short of all", full - 1, 0, n - 1},
        {"exact", full, 1, n},
        {"roomy", full + 16, 1, n},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        memset(mem.data(), 0xEE, mem.size());
        uint32_t size = r.size;
        EXPECT_EQ(r.rc, get_ifinfo_table(t, &size));
        // The size needed for the full table is reported whether or not the call succeeded, so a
        // caller can allocate that much and ask again.
        EXPECT_EQ(full, size);
        EXPECT_EQ(r.count, t->count);
        for (size_t i = r.size; i < mem.size(); i++)
            ASSERT_EQ(0xEE, mem[i]) << "written past the given size at " << i;
    }
    // Too small for the count: the count stays unwritten too.
    memset(mem.data(), 0xEE, mem.size());
    uint32_t size = 3;
    EXPECT_EQ(0, get_ifinfo_table(t, &size));
    EXPECT_EQ(full, size);
    EXPECT_EQ(0xEE, mem[0]);
    // A null table with size 0 is the plain way to ask for the needed size.
    size = 0;
    EXPECT_EQ(0, get_ifinfo_table(nullptr, &size));
    EXPECT_EQ(full, size);
}

TEST(NetNsInside, LocalSubnet)
{
    REQUIRE_CHILD_NS();
    struct Row { const char* ip; int want; } rows[] = {
        {"127.0.0.1", 1},
        {"127.9.9.9", 1},              // lo is 127/8
        {"::1", 1},
        {"192.0.2.77", 1},
        {"192.0.3.1", 0},
        {"198.51.100.63", 1},          // last of the /26
        {"198.51.100.64", 0},
        {"198.18.5.7", 0},             // interface without carrier
        {"2001:db8:1::abcd", 1},
        {"2001:db8:2:ffff::1", 1},     // inside the /48
        {"2001:db8:3::1", 0},
        {"fe80::1234", 1},             // every running veth has a link-local /64
        {"8.8.8.8", 0},
        {"gateway.example.test", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ip);
        EXPECT_EQ(r.want, is_local_subnet_ip(r.ip));
    }
}

TEST(NetNsInside, RouteInterfaceAddress)
{
    REQUIRE_CHILD_NS();
    struct Row { const char* dest; const char* want; } rows[] = {
        {"192.0.2.50", "192.0.2.1"},          // on-link
        {"198.51.100.200", "198.51.100.1"},   // default route, lowest metric
        {"203.0.113.5", "192.0.2.1"},         // blackhole: first non-loopback address
        {"198.51.100.1", "198.51.100.1"},     // our own address
        {"100.64.0.9", "100.64.0.1"},         // address listed under a label
        {"127.0.0.1", "127.0.0.1"},
        {"2001:db8:1::50", "2001:db8:1::1"},  // global, not the link-local of veth0
        {"2001:db8:77::1", "2001:db8:2::1"},
        {"2001:db8:9::1", "2001:db8:1::1"},   // blackhole
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.dest);
        struct sockaddr_storage dest = make_addr(r.dest, 554);
        struct sockaddr_storage out;
        memset(&out, 0, sizeof(out));
        ASSERT_EQ(1, get_route_if_ip((sockaddr*)&dest, (sockaddr*)&out));
        EXPECT_EQ(r.want, addr_text((sockaddr*)&out));
        // The destination's port 554 must not be carried into the result.
        EXPECT_EQ(0u, get_sockaddr_port((sockaddr*)&out));
    }
    struct sockaddr_un un;
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    struct sockaddr_storage out;
    EXPECT_EQ(0, get_route_if_ip((sockaddr*)&un, (sockaddr*)&out));
}

TEST(NetNsInside, DefaultInterfaceGatewayAndDns)
{
    REQUIRE_CHILD_NS();
    char buf[64];
    EXPECT_STREQ("198.51.100.1", get_default_if_ip(AF_INET, buf, sizeof(buf)));
    EXPECT_STREQ("2001:db8:2::1", get_default_if_ip(AF_INET6, buf, sizeof(buf)));
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    // The family is an input here: it tells get_default_if_addr which kind of address to fill in,
    // so it has to be set before the call.
    ss.ss_family = AF_INET;
    ASSERT_EQ(1, get_default_if_addr((sockaddr*)&ss));
    EXPECT_EQ("198.51.100.1", addr_text((sockaddr*)&ss));

    EXPECT_STREQ("198.51.100.62", get_default_gateway());
    // The first IPv4 name server; the IPv6 one before it is passed over.
    EXPECT_STREQ("127.0.0.1", get_dns_server_ip());
}

TEST(NetNsInside, ResolveKeepsFirstOfEachFamily)
{
    REQUIRE_CHILD_NS();
    HOST_ADDRS h;
    ASSERT_EQ(1, get_address_by_name("multi.test", NET_PROTO_TCP, &h));
    ASSERT_EQ(1u, h.ipv4_found);
    ASSERT_EQ(1u, h.ipv6_found);
    // Both of a family rank alike (RFC 6724): the hosts file's first of each is kept.
    EXPECT_EQ("192.0.2.10", addr_text((sockaddr*)&h.ipv4_addr));
    EXPECT_EQ("2001:db8:1::10", addr_text((sockaddr*)&h.ipv6_addr));

    // Name servers on loopback refuse, so this fails at once.
    EXPECT_EQ(0, get_address_by_name("nothing.invalid", NET_PROTO_TCP, &h));
    // h still held the addresses of multi.test, so a failed look-up must clear the flag, not leave
    // the old answer standing.
    EXPECT_EQ(0u, h.ipv4_found);
}

TEST(NetNsInside, SilentPeerTimesOut)
{
    REQUIRE_CHILD_NS();
    for (const char* ip : {"192.0.2.99", "2001:db8:1::99"}) {
        SCOPED_TRACE(ip);
        struct sockaddr_storage ss = make_addr(ip, 80);
        int64_t t0 = mono_ms();
        EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_timeout((sockaddr*)&ss, 300));
        // mono_ms cuts each reading to whole milliseconds, so a true wait of 300 ms can read as
        // 299; the limit of 290 allows for that.
        EXPECT_GE(mono_ms() - t0, 290);   // waited for the answer that never came
    }
    // A blackhole refuses locally: no waiting at all.
    struct sockaddr_storage bh = make_addr("203.0.113.5", 80);
    EXPECT_EQ(INVALID_SOCKET_FD, tcp_connect_timeout((sockaddr*)&bh, 20000));
}

// Builds the namespace and runs the NetNsInside cases there.
TEST(NetNs, Interfaces)
{
    // Keeps an unfiltered run inside the namespace from starting the script again.
    if (in_child_ns())
        GTEST_SKIP() << "already inside";
    std::string script = std::string(MARLUNE_SOURCE_DIR) + "/tests/base/netns_ifaces.sh";
    char exe[4096];
    // readlink adds no terminator, so one byte is held back for it. The link names the running
    // binary, so the child runs the same build.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    // Selects the seven NetNsInside cases. The output check below looks for that number, so adding
    // or removing a case means changing it there too.
    std::string filter = "--gtest_filter=NetNsInside.*";
    const char* argv[] = {script.c_str(), exe, filter.c_str(), nullptr};

    int pipefd[2];
    ASSERT_EQ(0, pipe(pipefd));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These actions run in the child, in this order: stdout and stderr both go to the pipe, then
    // the child's copy of the read end is closed.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    pid_t pid;
    // posix_spawn returns the error number itself instead of setting errno, so rc is 0 on success.
    int rc = posix_spawn(&pid, script.c_str(), &fa, nullptr, (char* const*)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write end before reading: while it stayed open, read would never
    // report the end of the output and the loop would hang.
    close(pipefd[1]);
    ASSERT_EQ(0, rc);
    std::string out;
    char buf[4096];
    ssize_t got;
    // The output is drained before waitpid. The other way round, a child with more output than the
    // pipe holds would block in write while the parent waited for it to exit. A read interrupted
    // by a signal is tried again and appends nothing.
    while ((got = read(pipefd[0], buf, sizeof(buf))) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            out.append(buf, (size_t)got);
    close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << out;
    // Status 77 is handled apart from other non-zero codes and passed to MISSING_PEER along with
    // the script's output.
    if (WEXITSTATUS(status) == 77)
        MISSING_PEER() << out;
    EXPECT_EQ(0, WEXITSTATUS(status)) << out;
    // A filter that matched nothing would also exit 0.
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 7 tests")) << out;
    // Skipped cases do not make a gtest run exit non-zero, so they have to be found in the text.
    EXPECT_EQ(std::string::npos, out.find("SKIPPED")) << out;
}
