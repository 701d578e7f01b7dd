#pragma once
// Host names to addresses, and a TCP connection to whichever of them answers first. Both end
// at the call's own deadline, or at once when the calling thread's cancel token fires
// (net_cancel.h): a name server or a camera that never answers costs a cancel nothing, and no
// thread is left behind.
#include <sys/socket.h>

#include "plat_socket.h"

#define NET_RESOLVE_MAX 16              // addresses of one name kept, in the order to try them
#define NET_CONNECT_STAGGER_MS 250      // between two connection attempts (RFC 8305, 5)
#define NET_WINNER_MAX 64               // host names whose answering address is remembered
#define NET_WINNER_KEEP_MS 600000       // how long an address that answered goes first
#define NET_WINNER_HOST_LEN 256         // longer names are not remembered

#define NET_PROTO_TCP 0                 // stream sockets
#define NET_PROTO_UDP 1                 // datagram sockets

// The addresses of host (a name or an address literal) for proto, each with port (host
// order), in the order to try them: the resolver's RFC 6724 order with the two families taking
// turns, the first family first (RFC 8305, 4). Returns how many were written to out (0: the
// name exists without an address), or -1 when it does not resolve, the deadline passed or the
// token fired.
int net_resolve(const char* host, int port, int proto, struct sockaddr_storage* out, int max,
                int timeout_ms);

// A connected, blocking TCP socket to the first of addrs that answers: attempts start
// NET_CONNECT_STAGGER_MS apart, or at once when every attempt under way has failed; the first
// connection wins and the others are closed. *which (may be NULL) gets the winner's index.
// INVALID_SOCKET_FD when none connects within timeout_ms or the token fires.
SOCKET net_connect_any(const struct sockaddr_storage* addrs, int n, int timeout_ms, int* which);

// The address of a name that answered last goes first next time, so a dead address ahead of
// it is not waited for on every connection (RFC 8305, 5: a cache of the outcome). Kept per
// host name (any case) for NET_WINNER_KEEP_MS; ports do not count. Any thread.
//
// Moves the remembered address of host to the front of addrs, the others keeping their
// order: 1 when it was there.
int net_winner_first(const char* host, struct sockaddr_storage* addrs, int n);
// won: the address that answered (NULL when none did: the host is forgotten).
void net_winner_keep(const char* host, const struct sockaddr_storage* won);
void net_winner_clear(void);
