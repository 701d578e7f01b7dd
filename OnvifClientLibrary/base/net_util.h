#pragma once
// Addresses, interfaces, routes, name resolution and connecting with a time-out.
//
// Address families are the host's own AF_INET / AF_INET6 values everywhere, including the
// `family` field that IF_INFO stores; nothing here writes a foreign family number.
#include <stdint.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include "net_resolve.h"
#include "plat_socket.h"

#define NET_ADDR_TEXT_LEN 66            // IF_INFO text field: at most 64 characters and NUL
#define NET_IF_TABLE_START_SIZE 15000   // first guess for get_ifinfo_table, bytes
#define NET_STATIC_TEXT_LEN 64          // gateway and DNS texts

// One local unicast address. 70 bytes, packed back to back after the table's count.
struct IF_INFO
{
    uint16_t family;                    // AF_INET or AF_INET6
    uint16_t prefix_len;                // on-link prefix of the address
    char ip[NET_ADDR_TEXT_LEN];
};
static_assert(sizeof(IF_INFO) == 70, "IF_INFO is 70 bytes");

// Caller-owned memory: u32 count, then `count` IF_INFO entries starting at byte 4.
// Use if_info_at() to reach entry i; the table is usually larger than this struct.
struct IF_INFO_TABLE
{
    uint32_t count;
    IF_INFO info[1];
};

#define IF_INFO_TABLE_HDR_SIZE 4u
#define IF_INFO_TABLE_SIZE(n) (IF_INFO_TABLE_HDR_SIZE + (uint32_t)sizeof(IF_INFO) * (uint32_t)(n))

static inline IF_INFO* if_info_at(IF_INFO_TABLE* t, uint32_t i)
{
    return reinterpret_cast<IF_INFO*>(reinterpret_cast<uint8_t*>(t) + IF_INFO_TABLE_HDR_SIZE) + i;
}

// Results of get_address_by_name; ports are 0, the caller writes its own.
struct HOST_ADDRS
{
    uint32_t ipv4_found;
    uint32_t ipv6_found;
    struct sockaddr_in ipv4_addr;
    struct sockaddr_in6 ipv6_addr;
};

// Address texts (inet_pton forms).
int is_ip_address(const char* text);
int is_ipv6_address(const char* text);          // bare literal: no brackets, no port
int is_ip_or_ipv6_address(const char* text);

int is_ipv4_loopback(const uint8_t* a4);        // 127.x.x.x
int is_ipv6_loopback(const uint8_t* a16);       // ::1
int is_loopback_sockaddr(const struct sockaddr* sa);
int is_ipv4_link_local(const uint8_t* a4);      // 169.254.x.x
int is_ipv6_link_local(const uint8_t* a16);     // fe80::/10
int is_link_local_sockaddr(const struct sockaddr* sa);

// 1 when the first n bits agree; addresses in network order.
int ipv4_prefix_match(uint32_t a, uint32_t b, int n);
int ipv6_prefix_match(const uint8_t* a, const uint8_t* b, int n);

// Leading one bits of a netmask; 0 for other families or texts that are no address.
int get_prefix_len_by_sockaddr(const struct sockaddr* mask);
int get_prefix_len_by_mask(const char* mask);
// Netmask text of a prefix length; buf untouched for other families.
char* get_mask_by_prefix_len(int family, int prefix_len, char* buf, int len);

uint32_t get_sockaddr_port(const struct sockaddr* sa);   // host order; 0 for other families
void set_sockaddr_port(struct sockaddr* sa, uint32_t port);   // nothing for other families
char* get_sockaddr_ip(const struct sockaddr* sa, char* buf, int len);

// Lists the unicast addresses of every interface that is up and running. *size is the
// table's size in bytes on entry and the size needed on return.
// 1 all fitted, 0 more room needed (what fitted is written and counted), -1 failure.
int get_ifinfo_table(IF_INFO_TABLE* table, uint32_t* size);

// 1 for loopback or an address inside the on-link prefix of a local address.
int is_local_subnet_ip(const char* ip);

// Local address towards dest (out must hold a sockaddr_in / sockaddr_in6 of dest's family).
int get_route_if_ip(const struct sockaddr* dest, struct sockaddr* out);
// For the family already set in addr: the address of the default route's interface.
int get_default_if_addr(struct sockaddr* addr);
char* get_default_if_ip(int family, char* buf, int len);
// Static texts, not re-entrant.
const char* get_default_gateway();    // empty when there is none
const char* get_dns_server_ip();      // unchanged when no name server is configured

#define NET_NAME_TIMEOUT_MS 10000      // get_address_by_name's deadline
// 1 when the name resolved (net_resolve, within NET_NAME_TIMEOUT_MS); the first address of each
// family in the order to try them stands. Connecting callers use tcp_connect_host, which
// tries them all.
int get_address_by_name(const char* host, int proto, HOST_ADDRS* out);

// Turns O_NONBLOCK on or off; 1 done, 0 when the descriptor refused.
int net_set_nonblock(SOCKET fd, int on);

// A connected, blocking TCP socket, or INVALID_SOCKET_FD (-1) on any failure.
SOCKET tcp_connect_timeout(const struct sockaddr* addr, int timeout_ms);
// host resolved and every address of it tried (net_resolve, net_connect_any), all within
// timeout_ms; the calling thread's cancel token ends either part at once.
SOCKET tcp_connect_host(const char* host, int port, int timeout_ms);

// Once at program start, before any socket exists.
void network_init();
