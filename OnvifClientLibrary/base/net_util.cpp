/*
 * Collects the network helpers: tests and conversions on addresses, the table of interface
 * addresses, route questions put to the kernel over netlink, the name server from resolv.conf, and
 * TCP connects with a time limit. The route code builds a request, nl_read_routes walks the
 * replies, and parse_route reduces each one to a route_info for a callback to judge.
 * get_route_if_ip then matches the chosen interface index with getifaddrs to find a local address,
 * and the default-address functions build on it. Name look-ups and multi-address connects are
 * passed to net_resolve and net_connect_any.
 */
#include "net_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "net_cancel.h"
#include "sys_log.h"
#include "text_buf.h"

#define NET_NL_BUF_SIZE 32768     // one netlink read; route dumps come in several
#define NET_NL_TIMEOUT_MS 1000    // the kernel answers at once; never wait longer than this
#define NET_RESOLV_CONF "/etc/resolv.conf"
#define NET_RESOLV_LINE_LEN 512

// ---- address texts and socket addresses ----

int is_ip_address(const char* text)
{
    struct in_addr a;
    // inet_pton takes the full dotted form with four parts, so a short form such as "10.1" is
    // refused.
    return text && inet_pton(AF_INET, text, &a) == 1;
}

int is_ipv6_address(const char* text)
{
    struct in6_addr a;
    return text && inet_pton(AF_INET6, text, &a) == 1;
}

int is_ip_or_ipv6_address(const char* text)
{
    return is_ip_address(text) || is_ipv6_address(text);
}

int is_ipv4_loopback(const uint8_t* a4)
{
    return a4[0] == 127;
}

int is_ipv6_loopback(const uint8_t* a16)
{
    static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return memcmp(a16, loop, 16) == 0;
}

int is_loopback_sockaddr(const struct sockaddr* sa)
{
    if (!sa)
        return 0;
    if (sa->sa_family == AF_INET)
        return is_ipv4_loopback((const uint8_t*)&((const struct sockaddr_in*)sa)->sin_addr);
    if (sa->sa_family == AF_INET6)
        return is_ipv6_loopback(((const struct sockaddr_in6*)sa)->sin6_addr.s6_addr);
    return 0;
}

int is_ipv4_link_local(const uint8_t* a4)
{
    return a4[0] == 169 && a4[1] == 254;
}

int is_ipv6_link_local(const uint8_t* a16)
{
    // This is fe80::/10: the mask keeps the top two bits of the second byte, so 0x80 to 0xBF pass
    // (febf:: does, fec0:: does not).
    return a16[0] == 0xFE && (a16[1] & 0xC0) == 0x80;
}

int is_link_local_sockaddr(const struct sockaddr* sa)
{
    if (!sa)
        return 0;
    if (sa->sa_family == AF_INET)
        return is_ipv4_link_local((const uint8_t*)&((const struct sockaddr_in*)sa)->sin_addr);
    if (sa->sa_family == AF_INET6)
        return is_ipv6_link_local(((const struct sockaddr_in6*)sa)->sin6_addr.s6_addr);
    return 0;
}

// a and b are in network byte order. A length of 0 or less matches any pair, and one above 32 is
// taken as 32.
int ipv4_prefix_match(uint32_t a, uint32_t b, int n)
{
    if (n <= 0)
        return 1;
    if (n > 32)
        n = 32;
    // For n = 24 the shift leaves 0x000000FF and the inversion gives 0xFFFFFF00. 32 is handled
    // apart, because shifting a 32-bit value by 32 is undefined.
    uint32_t mask = (n == 32) ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
    return ((ntohl(a) ^ ntohl(b)) & mask) == 0;
}

int ipv6_prefix_match(const uint8_t* a, const uint8_t* b, int n)
{
    if (n <= 0)
        return 1;
    if (n > 128)
        n = 128;
    // Whole bytes are compared first, then the bits left over: n = 20 compares two bytes and the
    // upper 4 bits of the third.
    int whole = n / 8;
    if (memcmp(a, b, (size_t)whole) != 0)
        return 0;
    int rest = n % 8;
    // Returning here also keeps n = 128 from reading a seventeenth byte below.
    if (!rest)
        return 1;
    // With rest = 4 the shift gives 0xFF0, and the cast cuts it to 0xF0.
    uint8_t mask = (uint8_t)(0xFF << (8 - rest));
    return ((a[whole] ^ b[whole]) & mask) == 0;
}

// Leading one bits; a mask with holes counts up to its first zero.
static int leading_ones(const uint8_t* p, int bytes)
{
    int n = 0;
    for (int i = 0; i < bytes; i++) {
        if (p[i] == 0xFF) {
            n += 8;
            continue;
        }
        for (int bit = 7; bit >= 0 && (p[i] & (1 << bit)); bit--)
            n++;
        break;
    }
    return n;
}

int get_prefix_len_by_sockaddr(const struct sockaddr* mask)
{
    if (!mask)
        return 0;
    if (mask->sa_family == AF_INET)
        return leading_ones((const uint8_t*)&((const struct sockaddr_in*)mask)->sin_addr, 4);
    if (mask->sa_family == AF_INET6)
        return leading_ones(((const struct sockaddr_in6*)mask)->sin6_addr.s6_addr, 16);
    return 0;
}

int get_prefix_len_by_mask(const char* mask)
{
    // Large enough for either family, as both attempts below write to it.
    uint8_t a[16];
    if (!mask)
        return 0;
    if (inet_pton(AF_INET, mask, a) == 1)
        return leading_ones(a, 4);
    if (inet_pton(AF_INET6, mask, a) == 1)
        return leading_ones(a, 16);
    return 0;
}

// An unsupported family leaves buf as it was. The length is clamped to 0 to 32 or 0 to 128, so /40
// for IPv4 gives 255.255.255.255.
char* get_mask_by_prefix_len(int family, int prefix_len, char* buf, int len)
{
    int bytes = (family == AF_INET) ? 4 : (family == AF_INET6) ? 16 : 0;
    if (!bytes || !buf || len < 1)
        return buf;
    if (prefix_len < 0)
        prefix_len = 0;
    if (prefix_len > bytes * 8)
        prefix_len = bytes * 8;
    uint8_t m[16];
    memset(m, 0, sizeof(m));
    for (int i = 0; i < prefix_len / 8; i++)
        m[i] = 0xFF;
    // The test also guards the index: at the full length the remainder is 0, and the byte past the
    // mask is not touched. For /20 the third byte becomes 0xF0.
    if (prefix_len % 8)
        m[prefix_len / 8] = (uint8_t)(0xFF << (8 - prefix_len % 8));
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(family, m, text, sizeof(text)))
        return buf;
    text_copy(buf, len, text);
    return buf;
}

// The port comes back in host order. 0 stands for a null or unsupported address as well as for an
// unset port.
uint32_t get_sockaddr_port(const struct sockaddr* sa)
{
    if (!sa)
        return 0;
    if (sa->sa_family == AF_INET)
        return ntohs(((const struct sockaddr_in*)sa)->sin_port);
    if (sa->sa_family == AF_INET6)
        return ntohs(((const struct sockaddr_in6*)sa)->sin6_port);
    return 0;
}

// Takes the port in host order; an address of another family is left unchanged.
void set_sockaddr_port(struct sockaddr* sa, uint32_t port)
{
    if (sa && sa->sa_family == AF_INET)
        ((struct sockaddr_in*)sa)->sin_port = htons((uint16_t)port);
    else if (sa && sa->sa_family == AF_INET6)
        ((struct sockaddr_in6*)sa)->sin6_port = htons((uint16_t)port);
}

// buf is written just on success, so callers clear it beforehand if they need an empty text for an
// unsupported family.
char* get_sockaddr_ip(const struct sockaddr* sa, char* buf, int len)
{
    if (!sa || !buf || len < 1)
        return buf;
    char text[INET6_ADDRSTRLEN];
    const void* a;
    if (sa->sa_family == AF_INET)
        a = &((const struct sockaddr_in*)sa)->sin_addr;
    else if (sa->sa_family == AF_INET6)
        a = &((const struct sockaddr_in6*)sa)->sin6_addr;
    else
        return buf;
    if (inet_ntop(sa->sa_family, a, text, sizeof(text)))
        text_copy(buf, len, text);
    return buf;
}

// The 0 for other families doubles as the test for a supported one in the functions below.
static socklen_t sockaddr_len(int family)
{
    return family == AF_INET ? (socklen_t)sizeof(struct sockaddr_in)
         : family == AF_INET6 ? (socklen_t)sizeof(struct sockaddr_in6) : 0;
}

// Whatever is not AF_INET is read as IPv6, so the caller must have checked the family.
static const uint8_t* sockaddr_bytes(const struct sockaddr* sa)
{
    if (sa->sa_family == AF_INET)
        return (const uint8_t*)&((const struct sockaddr_in*)sa)->sin_addr;
    return ((const struct sockaddr_in6*)sa)->sin6_addr.s6_addr;
}

// ---- interfaces ----

static int ifa_usable(const struct ifaddrs* ifa)
{
    // getifaddrs may list an interface without an address, so the pointer is tested before the
    // family is read.
    return ifa->ifa_addr && (ifa->ifa_addr->sa_family == AF_INET || ifa->ifa_addr->sa_family == AF_INET6) &&
           (ifa->ifa_flags & IFF_UP) && (ifa->ifa_flags & IFF_RUNNING);
}

// Returns 1 when the entries fit, 0 when the table is too small, and -1 on failure. After 1 or 0,
// *size holds the bytes needed, so a call with a null table serves to ask for the size.
int get_ifinfo_table(IF_INFO_TABLE* table, uint32_t* size)
{
    if (!size)
        return -1;
    uint32_t cap = table ? *size : 0;
    uint8_t* base = (uint8_t*)table;
    // Cleared before the system is asked, so a failed call leaves an empty header instead of old
    // content.
    if (cap >= IF_INFO_TABLE_HDR_SIZE)
        memset(base, 0, IF_INFO_TABLE_HDR_SIZE);

    struct ifaddrs* list = NULL;
    if (getifaddrs(&list) != 0) {
        log_print_lv(LOG_LV_WARN, "%s, GetAdaptersAddresses error: %lu\n", "get_ifinfo_table",
                     (unsigned long)errno);
        return -1;
    }

    uint32_t needed = IF_INFO_TABLE_HDR_SIZE;
    uint32_t count = 0;
    for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa_usable(ifa))
            continue;
        IF_INFO e;
        memset(&e, 0, sizeof(e));
        e.family = (uint16_t)ifa->ifa_addr->sa_family;
        e.prefix_len = (uint16_t)get_prefix_len_by_sockaddr(ifa->ifa_netmask);
        get_sockaddr_ip(ifa->ifa_addr, e.ip, sizeof(e.ip));
        // Added in 64 bits so the sum cannot wrap. needed grows for entries that do not fit as
        // well, so after the first of these no later one fits either, and the stored entries stay
        // contiguous.
        if ((uint64_t)needed + sizeof(IF_INFO) > cap) {
            needed += (uint32_t)sizeof(IF_INFO);
            continue;
        }
        memcpy(base + needed, &e, sizeof(e));
        needed += (uint32_t)sizeof(IF_INFO);
        count++;
    }
    freeifaddrs(list);

    if (cap >= IF_INFO_TABLE_HDR_SIZE)
        memcpy(base, &count, sizeof(count));
    int fitted = needed <= cap;
    *size = needed;
    return fitted ? 1 : 0;
}

// The table in fresh memory, grown once to the size asked for. Caller frees.
static IF_INFO_TABLE* load_ifinfo_table()
{
    uint32_t size = NET_IF_TABLE_START_SIZE;
    IF_INFO_TABLE* t = (IF_INFO_TABLE*)malloc(size);
    if (!t)
        return NULL;
    int rc = get_ifinfo_table(t, &size);
    // The first call has put the size needed into size. If realloc fails, the old block is still
    // owned here and has to be freed.
    if (rc == 0) {
        IF_INFO_TABLE* bigger = (IF_INFO_TABLE*)realloc(t, size);
        if (!bigger) {
            free(t);
            return NULL;
        }
        t = bigger;
        rc = get_ifinfo_table(t, &size);
    }
    // A second 0 is accepted: if addresses were added between the two calls, the table holds those
    // that fitted.
    if (rc < 0) {
        free(t);
        return NULL;
    }
    return t;
}

int is_local_subnet_ip(const char* ip)
{
    uint8_t a[16];
    int family;
    if (!ip)
        return 0;
    if (inet_pton(AF_INET, ip, a) == 1)
        family = AF_INET;
    else if (inet_pton(AF_INET6, ip, a) == 1)
        family = AF_INET6;
    else
        return 0;
    static const uint8_t v4_loop[4] = {127, 0, 0, 1};
    // The loopback address itself is answered before the interfaces are listed.
    if (family == AF_INET ? memcmp(a, v4_loop, 4) == 0 : is_ipv6_loopback(a))
        return 1;

    IF_INFO_TABLE* t = load_ifinfo_table();
    if (!t)
        return 0;
    int found = 0;
    for (uint32_t i = 0; i < t->count && !found; i++) {
        IF_INFO e;
        // Works on a copy, so the terminator set below does not change the table.
        memcpy(&e, if_info_at(t, i), sizeof(e));
        if (e.family != family)
            continue;
        uint8_t local[16];
        e.ip[sizeof(e.ip) - 1] = '\0';
        if (inet_pton(family, e.ip, local) != 1)
            continue;
        if (family == AF_INET) {
            uint32_t x, y;
            memcpy(&x, a, 4);
            memcpy(&y, local, 4);
            found = ipv4_prefix_match(x, y, e.prefix_len ? e.prefix_len : 32);
        } else {
            found = ipv6_prefix_match(a, local, e.prefix_len);
        }
    }
    free(t);
    return found;
}

// ---- routes (rtnetlink) ----

static int nl_open()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    struct timeval tv;
    tv.tv_sec = NET_NL_TIMEOUT_MS / 1000;
    tv.tv_usec = (NET_NL_TIMEOUT_MS % 1000) * 1000;
    // Bounds each recv in nl_read_routes: without a reply it fails after a second, and the request
    // counts as unanswered.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

// The request as it goes out: netlink header, route header, then attributes. The largest attribute
// put here is an IPv6 destination, 4 bytes of attribute header plus 16 of address.
struct nl_route_req
{
    struct nlmsghdr nh;
    struct rtmsg rt;
    char attrs[64];
};

static int nl_send(int fd, struct nl_route_req* req)
{
    struct sockaddr_nl kernel;
    // A port id of zero in the cleared address means the kernel.
    memset(&kernel, 0, sizeof(kernel));
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, req, req->nh.nlmsg_len, 0, (struct sockaddr*)&kernel, sizeof(kernel)) ==
           (ssize_t)req->nh.nlmsg_len;
}

// What one route message says; 0 for fields it lacks.
struct route_info
{
    int type;
    int table;
    int dst_len;
    int oif;
    uint32_t metric;
    int has_gateway;
    uint8_t gateway[16];
};

// The caller has checked that the message holds a whole rtmsg. The attributes are then walked, and
// each length is checked before its value is copied.
static void parse_route(const struct nlmsghdr* nh, int family, struct route_info* ri)
{
    memset(ri, 0, sizeof(*ri));
    const struct rtmsg* rt = (const struct rtmsg*)NLMSG_DATA(nh);
    ri->type = rt->rtm_type;
    // This header field has just 8 bits. An RTA_TABLE attribute carries the full number and
    // replaces it below.
    ri->table = rt->rtm_table;
    ri->dst_len = rt->rtm_dst_len;
    int alen = family == AF_INET ? 4 : 16;
    int rest = (int)RTM_PAYLOAD(nh);
    for (const struct rtattr* a = RTM_RTA(rt); RTA_OK(a, rest); a = RTA_NEXT(a, rest)) {
        int plen = (int)RTA_PAYLOAD(a);
        if (a->rta_type == RTA_OIF && plen >= 4)
            memcpy(&ri->oif, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_PRIORITY && plen >= 4)
            memcpy(&ri->metric, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_TABLE && plen >= 4)
            memcpy(&ri->table, RTA_DATA(a), 4);
        else if (a->rta_type == RTA_GATEWAY && plen >= alen) {
            memcpy(ri->gateway, RTA_DATA(a), (size_t)alen);
            ri->has_gateway = 1;
        } else if (a->rta_type == RTA_MULTIPATH && !ri->oif && plen >= (int)sizeof(struct rtnexthop)) {
            // Equal-cost routes: the first next hop stands for the route.
            const struct rtnexthop* nh0 = (const struct rtnexthop*)RTA_DATA(a);
            // The hop states its own length, which must cover its header and stay inside the
            // attribute.
            if (nh0->rtnh_len >= sizeof(struct rtnexthop) && nh0->rtnh_len <= plen)
                ri->oif = nh0->rtnh_ifindex;
        }
    }
}

// NLMSG_OK, its comparisons typed: the header's macro holds the u32 length against the int
// count left. len stays signed, so a last message longer than what is left ends the walk.
static int nl_msg_ok(const struct nlmsghdr* nh, int len)
{
    return len >= (int)sizeof(*nh) && nh->nlmsg_len >= sizeof(*nh) && nh->nlmsg_len <= (uint32_t)len;
}

// Reads replies to one request until it is answered; calls on_route for each route.
// 1 when the kernel answered without error.
template <typename F>
static int nl_read_routes(int fd, uint32_t seq, int family, F on_route)
{
    char* buf = (char*)malloc(NET_NL_BUF_SIZE);
    if (!buf)
        return 0;
    int ok = 0;
    for (;;) {
        ssize_t n = recv(fd, buf, NET_NL_BUF_SIZE, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        int len = (int)n;
        int done = 0;
        for (struct nlmsghdr* nh = (struct nlmsghdr*)buf; nl_msg_ok(nh, len); nh = NLMSG_NEXT(nh, len)) {
            // A reply to some other request is passed over; the sequence number ties replies to
            // the one sent.
            if (nh->nlmsg_seq != seq)
                continue;
            // Three endings are possible. A dump closes with NLMSG_DONE, a refusal arrives as
            // NLMSG_ERROR, and a single look-up is answered by one route message without the multi
            // flag.
            if (nh->nlmsg_type == NLMSG_DONE) {
                ok = 1;
                done = 1;
                break;
            }
            if (nh->nlmsg_type == NLMSG_ERROR) {
                const struct nlmsgerr* e = (const struct nlmsgerr*)NLMSG_DATA(nh);
                // An error code of 0 is an acknowledgement, which counts as success.
                ok = nh->nlmsg_len >= NLMSG_LENGTH(sizeof(*e)) && e->error == 0;
                done = 1;
                break;
            }
            if (nh->nlmsg_type == RTM_NEWROUTE && nh->nlmsg_len >= NLMSG_LENGTH(sizeof(struct rtmsg))) {
                struct route_info ri;
                parse_route(nh, family, &ri);
                on_route(ri);
                if (!(nh->nlmsg_flags & NLM_F_MULTI)) {
                    ok = 1;
                    done = 1;
                    break;
                }
            }
        }
        // Without an ending in this buffer the dump goes on in the next recv.
        if (done)
            break;
    }
    free(buf);
    return ok;
}

// The interface the kernel would send to dest by; 0 when there is no usable route.
static int route_oif_to(const struct sockaddr* dest, int* is_local)
{
    int family = dest->sa_family;
    int alen = family == AF_INET ? 4 : 16;
    int fd = nl_open();
    if (fd < 0)
        return 0;
    struct nl_route_req req;
    memset(&req, 0, sizeof(req));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = (unsigned char)family;
    // The full length, 32 or 128, asks for the route to this one address instead of to a network.
    req.rt.rtm_dst_len = (unsigned char)(alen * 8);
    struct rtattr* a = (struct rtattr*)req.attrs;
    a->rta_type = RTA_DST;
    a->rta_len = (unsigned short)RTA_LENGTH(alen);
    memcpy(RTA_DATA(a), sockaddr_bytes(dest), (size_t)alen);
    // The length covers just the part of attrs in use: for IPv4 16 + 12 + 8 = 36 bytes, for IPv6
    // 16 + 12 + 20 = 48.
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg)) + RTA_ALIGN(a->rta_len);

    // Stays 0 when sending fails, the kernel reports an error, or the route is of another type.
    int oif = 0;
    *is_local = 0;
    if (nl_send(fd, &req)) {
        nl_read_routes(fd, 1, family, [&](const route_info& ri) {
            // Blackhole, unreachable and prohibit routes lead nowhere.
            if (ri.type == RTN_UNICAST || ri.type == RTN_LOCAL) {
                oif = ri.oif;
                *is_local = ri.type == RTN_LOCAL;
            }
        });
    }
    close(fd);
    return oif;
}

// The main table's default route with the lowest metric.
static int default_route(int family, struct route_info* best)
{
    int fd = nl_open();
    if (fd < 0)
        return 0;
    struct nl_route_req req;
    memset(&req, 0, sizeof(req));
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    // A dump returns the routes of the family, and the callback picks among them.
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 2;
    req.rt.rtm_family = (unsigned char)family;

    int found = 0;
    if (nl_send(fd, &req)) {
        nl_read_routes(fd, 2, family, [&](const route_info& ri) {
            // A destination length of 0 marks a default route. Other tables, other route types and
            // routes without an interface are passed over.
            if (ri.type != RTN_UNICAST || ri.table != RT_TABLE_MAIN || ri.dst_len != 0 || !ri.oif)
                return;
            // Strictly lower, so the first of equal metrics stays. A route without a metric
            // attribute has 0 and so ranks ahead of one with 100. best is written just when a
            // route is taken, so callers have to look at the result first.
            if (!found || ri.metric < best->metric) {
                *best = ri;
                found = 1;
            }
        });
    }
    close(fd);
    return found;
}

// getifaddrs names IPv4 addresses by label ("eth0:1"); the index belongs to "eth0".
static int ifa_index(const char* name)
{
    char dev[IF_NAMESIZE];
    size_t n = 0;
    // Stops one short of the buffer to leave room for the terminator.
    while (name[n] && name[n] != ':' && n < sizeof(dev) - 1) {
        dev[n] = name[n];
        n++;
    }
    dev[n] = '\0';
    // 0 means there is no such interface, and get_route_if_ip uses the same 0 for no interface
    // found.
    return (int)if_nametoindex(dev);
}

static int is_unspecified(const struct sockaddr* sa)
{
    static const uint8_t zero[16] = {0};
    return memcmp(sockaddr_bytes(sa), zero, sa->sa_family == AF_INET ? 4 : 16) == 0;
}

// out must have room for the full address of from's family. The port is cleared, as an interface
// address has none.
static void put_addr(struct sockaddr* out, const struct sockaddr* from)
{
    memcpy(out, from, sockaddr_len(from->sa_family));
    if (from->sa_family == AF_INET)
        ((struct sockaddr_in*)out)->sin_port = 0;
    else
        ((struct sockaddr_in6*)out)->sin6_port = 0;
}

// Finds the local address to use towards dest in three steps: the interface from the kernel's
// route, an address of the right family on it, and failing that an address of another interface
// that is up. Returns 1 when out was filled; otherwise out is untouched.
int get_route_if_ip(const struct sockaddr* dest, struct sockaddr* out)
{
    if (!dest || !out || !sockaddr_len(dest->sa_family))
        return 0;
    int family = dest->sa_family;
    int oif = 0;
    int local = 0;
    if (is_unspecified(dest)) {
        struct route_info ri;
        if (default_route(family, &ri))
            oif = ri.oif;
    } else {
        oif = route_oif_to(dest, &local);
    }

    struct ifaddrs* list = NULL;
    if (getifaddrs(&list) != 0) {
        log_print_lv(LOG_LV_WARN, "%s, GetAdaptersAddresses error: %lu\n", "get_route_if_ip",
                     (unsigned long)errno);
        return 0;
    }
    const struct sockaddr* pick = NULL;
    if (local) {
        // The kernel routes our own address over lo; the interface that owns it is meant.
        oif = 0;
        for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
            if (ifa->ifa_addr && ifa->ifa_addr->sa_family == family &&
                memcmp(sockaddr_bytes(ifa->ifa_addr), sockaddr_bytes(dest), family == AF_INET ? 4 : 16) == 0) {
                oif = ifa_index(ifa->ifa_name);
                break;
            }
        }
    }
    if (oif) {
        // A link-local source cannot reach a routed peer; take it only when nothing else is there.
        int want_ll = is_link_local_sockaddr(dest);
        const struct sockaddr* ll = NULL;
        for (struct ifaddrs* ifa = list; ifa && !pick; ifa = ifa->ifa_next) {
            if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != family || ifa_index(ifa->ifa_name) != oif)
                continue;
            // For a routed peer, an interface with fe80::1 and 2001:db8::5 yields the second,
            // whichever is listed first. The link-local address is remembered in case nothing else
            // turns up.
            if (!want_ll && is_link_local_sockaddr(ifa->ifa_addr)) {
                if (!ll)
                    ll = ifa->ifa_addr;
                continue;
            }
            pick = ifa->ifa_addr;
        }
        if (!pick)
            pick = ll;
    }
    // Reached without a usable route, or when its interface has no address of this family. The
    // first interface that is up then serves, loopback and link-local addresses left out.
    if (!pick) {
        for (struct ifaddrs* ifa = list; ifa && !pick; ifa = ifa->ifa_next) {
            if (ifa->ifa_addr && ifa->ifa_addr->sa_family == family && (ifa->ifa_flags & IFF_UP) &&
                !is_loopback_sockaddr(ifa->ifa_addr) && !is_link_local_sockaddr(ifa->ifa_addr))
                pick = ifa->ifa_addr;
        }
    }
    if (pick)
        put_addr(out, pick);
    // pick points into the list, so the address had to be copied before this; afterwards the
    // pointer is just compared with NULL.
    freeifaddrs(list);
    return pick != NULL;
}

// The family is read from addr and the result is written to the same place, so the caller sets
// sa_family first.
int get_default_if_addr(struct sockaddr* addr)
{
    if (!addr || !sockaddr_len(addr->sa_family))
        return 0;
    int family = addr->sa_family;
    struct sockaddr_storage any;
    // The cleared address is the unspecified one, which makes get_route_if_ip take the default
    // route.
    memset(&any, 0, sizeof(any));
    any.ss_family = (sa_family_t)family;
    if (get_route_if_ip((struct sockaddr*)&any, addr))
        return 1;

    // Last resort: the first table entry of the family. Unlike the fallback in get_route_if_ip,
    // this one accepts loopback and link-local addresses.
    IF_INFO_TABLE* t = load_ifinfo_table();
    if (!t)
        return 0;
    int found = 0;
    for (uint32_t i = 0; i < t->count && !found; i++) {
        IF_INFO e;
        memcpy(&e, if_info_at(t, i), sizeof(e));
        if (e.family != family)
            continue;
        e.ip[sizeof(e.ip) - 1] = '\0';
        struct sockaddr_storage ss;
        memset(&ss, 0, sizeof(ss));
        ss.ss_family = (sa_family_t)family;
        void* dst = family == AF_INET ? (void*)&((struct sockaddr_in*)&ss)->sin_addr
                                      : (void*)&((struct sockaddr_in6*)&ss)->sin6_addr;
        if (inet_pton(family, e.ip, dst) == 1) {
            put_addr(addr, (struct sockaddr*)&ss);
            found = 1;
        }
    }
    free(t);
    return found;
}

// With a supported family the caller gets an address text even without a network, since the
// loopback address stands in.
char* get_default_if_ip(int family, char* buf, int len)
{
    if (!buf || len < 1 || !sockaddr_len(family))
        return buf;
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    ss.ss_family = (sa_family_t)family;
    if (get_default_if_addr((struct sockaddr*)&ss)) {
        // Emptied first, because get_sockaddr_ip leaves the buffer alone when it cannot convert.
        buf[0] = '\0';
        get_sockaddr_ip((struct sockaddr*)&ss, buf, len);
    } else {
        text_copy(buf, len, family == AF_INET ? "127.0.0.1" : "::1");
    }
    return buf;
}

const char* get_default_gateway()
{
    // The returned text lives in this buffer, and the next call overwrites it. It is empty when
    // there is no gateway.
    static char gateway[NET_STATIC_TEXT_LEN];
    gateway[0] = '\0';
    struct route_info ri;
    // A default route may name just an interface, as on point-to-point links, so the gateway has
    // to be present and not 0.0.0.0.
    if (default_route(AF_INET, &ri) && ri.has_gateway &&
        (ri.gateway[0] | ri.gateway[1] | ri.gateway[2] | ri.gateway[3]) != 0)
        inet_ntop(AF_INET, ri.gateway, gateway, sizeof(gateway));
    return gateway;
}

// The first IPv4 "nameserver" of resolv.conf into out; 1 when there is one.
static int read_dns_server(const char* path, char* out, int out_len)
{
    FILE* f = fopen(path, "re");
    if (!f)
        return 0;
    char line[NET_RESOLV_LINE_LEN];
    int found = 0;
    int line_start = 1;
    while (!found && fgets(line, sizeof(line), f)) {
        size_t n = strlen(line);
        int starts = line_start;
        // The next read starts a new line just when this one ended in a newline. A line of 600
        // characters comes as 511 and then the rest, and that rest is not searched.
        line_start = n > 0 && line[n - 1] == '\n';
        if (!starts)
            continue;   // the tail of a line longer than the buffer
        char* p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        // The blank after the keyword is required, so a longer word that begins with it does not
        // match.
        if (strncmp(p, "nameserver", 10) != 0 || (p[10] != ' ' && p[10] != '\t'))
            continue;
        p += 10;
        while (*p == ' ' || *p == '\t')
            p++;
        char* e = p;
        while (*e && *e != ' ' && *e != '\t' && *e != '\r' && *e != '\n' && *e != '#' && *e != ';')
            e++;
        *e = '\0';
        // IPv6 servers fail this test, and the search goes on with the next line.
        if (is_ip_address(p)) {
            text_copy(out, out_len, p);
            found = 1;
        }
    }
    fclose(f);
    return found;
}

const char* get_dns_server_ip()
{
    static char dns[NET_STATIC_TEXT_LEN];
    read_dns_server(NET_RESOLV_CONF, dns, sizeof(dns));
    return dns;
}

// ---- names and connections ----

int get_address_by_name(const char* host, int proto, HOST_ADDRS* out)
{
    if (!out)
        return 0;
    // Cleared before the other checks, so both found flags read 0 after a failure as well.
    memset(out, 0, sizeof(*out));
    if (!host || (proto != NET_PROTO_TCP && proto != NET_PROTO_UDP))
        return 0;
    struct sockaddr_storage addrs[NET_RESOLVE_MAX];
    // Port 0, since callers want the addresses alone.
    int n = net_resolve(host, 0, proto, addrs, NET_RESOLVE_MAX, NET_NAME_TIMEOUT_MS);
    if (n < 0)
        return 0;
    for (int i = 0; i < n; i++) {
        // Keeps the first address of each family, which is the one the resolver put ahead.
        if (addrs[i].ss_family == AF_INET && !out->ipv4_found) {
            memcpy(&out->ipv4_addr, &addrs[i], sizeof(out->ipv4_addr));
            out->ipv4_found = 1;
        } else if (addrs[i].ss_family == AF_INET6 && !out->ipv6_found) {
            memcpy(&out->ipv6_addr, &addrs[i], sizeof(out->ipv6_addr));
            out->ipv6_found = 1;
        }
    }
    // Also reached with no address at all, when the name exists without one, so callers check the
    // found flags.
    return 1;
}

int net_set_nonblock(SOCKET fd, int on)
{
    int fl = fcntl(fd, F_GETFL, 0);
    if (fl < 0)
        return 0;
    // Changes the one bit and keeps the other status flags.
    fl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, fl) == 0;
}

static int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Connects to one address and returns a blocking socket, or INVALID_SOCKET_FD on failure, time-out
// or a fired token. The socket is non-blocking in between, so that the wait can go through
// net_poll.
SOCKET tcp_connect_timeout(const struct sockaddr* addr, int timeout_ms)
{
    if (!addr)
        return INVALID_SOCKET_FD;
    socklen_t alen = sockaddr_len(addr->sa_family);
    if (!alen)
        return INVALID_SOCKET_FD;
    int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, socket failed\n", "tcp_connect_timeout");
        return INVALID_SOCKET_FD;
    }
    if (!net_set_nonblock(fd, 1))
        goto fail;
    // A connect that succeeds at once, as can happen on the same host, skips the wait.
    if (connect(fd, addr, alen) != 0) {
        if (errno != EINPROGRESS)
            goto fail;
        if (timeout_ms < 0)
            timeout_ms = 0;
        // A fixed end point: the time left is worked out anew each round, so interruptions by
        // signals do not lengthen the wait.
        int64_t deadline = now_ms() + timeout_ms;
        for (;;) {
            struct pollfd pfd;
            pfd.fd = fd;
            pfd.events = POLLOUT;
            pfd.revents = 0;
            int64_t left = deadline - now_ms();
            int rc = net_poll(&pfd, 1, left > 0 ? (int)left : 0);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc <= 0)
                goto fail;   // time-out: still connecting is not connected
            break;
        }
        int err = 0;
        socklen_t elen = sizeof(err);
        // The poll also ends when the connect was refused, and SO_ERROR then holds the reason.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0 || err != 0)
            goto fail;
    }
    if (!net_set_nonblock(fd, 0))
        goto fail;
    return fd;

fail:
    close(fd);
    return INVALID_SOCKET_FD;
}

SOCKET tcp_connect_host(const char* host, int port, int timeout_ms)
{
    if (timeout_ms < 0)
        timeout_ms = 0;
    // One budget covers both steps: with 5000 ms, a look-up that takes 1200 ms leaves 3800 ms for
    // connecting.
    const int64_t deadline = now_ms() + timeout_ms;
    struct sockaddr_storage addrs[NET_RESOLVE_MAX];
    int n = net_resolve(host, port, NET_PROTO_TCP, addrs, NET_RESOLVE_MAX, timeout_ms);
    if (n <= 0) {
        // net_resolve refuses a null host, so the message has to cope with one; past this point
        // host is not null.
        log_print_lv(LOG_LV_ERROR, "Failed to resolve hostname %s\r\n", host ? host : "");
        return INVALID_SOCKET_FD;
    }
    int64_t left = deadline - now_ms();
    SOCKET fd = net_connect_any(addrs, n, left > 0 ? (int)left : 0, NULL);
    if (fd < 0)
        log_print_lv(LOG_LV_ERROR, "Connect hostname %s failed\r\n", host);
    return fd;
}

void network_init()
{
    plat_socket_init();
}
