#include "net_util.h"

int is_ip_address(const char*) { return 0; }
int is_ipv6_address(const char*) { return 0; }
int is_ip_or_ipv6_address(const char*) { return 0; }
int is_ipv4_loopback(const uint8_t*) { return 0; }
int is_ipv6_loopback(const uint8_t*) { return 0; }
int is_loopback_sockaddr(const struct sockaddr*) { return 0; }
int is_ipv4_link_local(const uint8_t*) { return 0; }
int is_ipv6_link_local(const uint8_t*) { return 0; }
int is_link_local_sockaddr(const struct sockaddr*) { return 0; }
int ipv4_prefix_match(uint32_t, uint32_t, int) { return 0; }
int ipv6_prefix_match(const uint8_t*, const uint8_t*, int) { return 0; }
int get_prefix_len_by_sockaddr(const struct sockaddr*) { return 0; }
int get_prefix_len_by_mask(const char*) { return 0; }
char* get_mask_by_prefix_len(int, int, char* buf, int) { return buf; }
uint32_t get_sockaddr_port(const struct sockaddr*) { return 0; }
char* get_sockaddr_ip(const struct sockaddr*, char* buf, int) { return buf; }
int get_ifinfo_table(IF_INFO_TABLE*, uint32_t*) { return -1; }
int is_local_subnet_ip(const char*) { return 0; }
int get_route_if_ip(const struct sockaddr*, struct sockaddr*) { return 0; }
int get_default_if_addr(struct sockaddr*) { return 0; }
char* get_default_if_ip(int, char* buf, int) { return buf; }
const char* get_default_gateway() { return ""; }
const char* get_dns_server_ip() { return ""; }
int get_address_by_name(const char*, int, HOST_ADDRS*) { return 0; }
SOCKET tcp_connect_timeout(const struct sockaddr*, int) { return INVALID_SOCKET_FD; }
SOCKET tcp_connect_host(const char*, int, int) { return INVALID_SOCKET_FD; }
void network_init() { plat_socket_init(); }
