#pragma once
// A small embedded HTTP or HTTPS server: a fixed number of client slots served by a few
// receive threads (HTTP_SRV_CLN_PER_THREAD slots each; thread 0 also accepts). Each request
// is parsed into an HTTPMSG and handed to the message callback, which answers with
// http_srv_cln_tx. A closed client is announced by a NULL message; its owner then returns
// the slot with http_free_used_cln.
#include <stdint.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <openssl/ssl.h>

#include "http_parse.h"
#include "net_util.h"
#include "plat_socket.h"
#include "ppstack.h"
#include "sys_os.h"

#define HTTP_SRV_CLN_PER_THREAD 60
#define HTTP_SRV_RCV_BUF_LEN 2048       // requests up to this size need no allocation
#define HTTP_SRV_HOST_LEN 64
#define HTTP_SRV_HOST6_LEN 128
#define HTTP_SRV_MIN_MSG_LEN 16
#define HTTP_SRV_LISTEN_BACKLOG 1024    // connects beyond the slots wait here, not accepted and reset
#define HTTP_SRV_SOCK_BUF 0x200000      // socket send and receive buffers, bytes
#define HTTP_SRV_POLL_MS 100            // how soon a thread sees the run flag drop
#define HTTP_SRV_KA_IDLE_S 5            // keep-alive client with nothing to say: closed after this
#define HTTP_SRV_IDLE_S 30              // a client without keep-alive after its request, or in data mode
#define HTTP_SRV_REQ_DEADLINE_MS 5000   // a whole request must arrive within this of its start
#define HTTP_SRV_MAX_PER_PEER 8         // connections one peer address may hold at once
#define HTTP_SRV_EVICT_MIN_MS 1000      // with every slot taken, a connection idle this long,
                                        // no request under way, may be dropped for a waiting one
#define HTTP_SRV_TLS_HS_MS 10000        // a TLS handshake must finish within this (or idle_s)
#define HTTP_SRV_SEND_TIMEOUT_MS 10000  // a client that stops reading fails the send
#define HTTP_SRV_PENDING_MAX 256        // preferred connections accepted and waiting for a slot
#define HTTP_SRV_PENDING_MS 3000        // longest such a wait; then 503 with Retry-After
#define HTTP_SRV_RETRY_AFTER_S 1        // what that 503 asks the peer to wait, seconds
#define HTTP_SRV_LINGER_MS 2000         // after a last answer: how long what the peer still sends
                                        // is read and dropped before the close
#define HTTP_SRV_LINGER_MAX 1024        // lingering closes one receive thread keeps; beyond
                                        // them the oldest is closed at once

// Accept callback verdicts. A preferred peer is never refused for its address's count, may
// take the reserved slots (http_srv_set_reserve), has other peers' idle connections cut when every
// slot is taken, and otherwise waits, accepted, for the next free slot. Among preferred
// addresses the slots are shared: a free slot goes to the waiting address that holds the
// fewest, and while another address waits, one holding more than an equal share has its idle
// connections cut (never one with a request under way).
#define HTTP_SRV_ACCEPT_REJECT 0
#define HTTP_SRV_ACCEPT_OK 1
#define HTTP_SRV_ACCEPT_PREFER 2

// HTTPSRV flags
#define HTTP_SRV_FLAG_STARTED 1
#define HTTP_SRV_FLAG_RUN 2
#define HTTP_SRV_FLAG_HTTPS 4
#define HTTP_SRV_FLAG_IPV6 8

// HTTPCLN flags
#define HTTP_CLN_FLAG_DATA 1            // raw data mode: bytes go to the data callback
#define HTTP_CLN_FLAG_TLS 2
#define HTTP_CLN_FLAG_KEEPALIVE 4       // from the last request's Connection header

// Slot state (HTTPSRV cln_state, one per slot, kept apart from the pool units so a slot
// being taken or zeroed never races with the receive thread that polls it)
#define HTTP_CLN_ST_FREE 0              // in the pool, or being set up by the acceptor
#define HTTP_CLN_ST_HANDSHAKE 1         // TLS handshake under way
#define HTTP_CLN_ST_OPEN 2              // serving requests
#define HTTP_CLN_ST_CLOSED 3            // connection shut; waiting for its owner to free it

struct HTTPSRV;

typedef struct HTTPCLN {
    uint32_t flags;                     // HTTP_CLN_FLAG_*
    SOCKET cfd;                         // -1 when none; stays open until the slot is freed
    uint32_t ipv4;
    uint32_t ipv6;
    struct sockaddr_in addr4;
    struct sockaddr_in6 addr6;
    char rcv_buf[HTTP_SRV_RCV_BUF_LEN + 1];
    char* dyn_recv_buf;                 // heap buffer of a request larger than rcv_buf
    uint32_t dlen;
    uint32_t hdr_len;
    uint32_t ctt_len;
    uint32_t ctt_type;
    char* p_rbuf;
    uint32_t mlen;
    struct HTTPSRV* p_srv;
    int32_t use_count;                  // references; starts at 1
    SYS_MUTEX use_mutex;                // guards use_count and state changes
    uint32_t rx_time;                   // uptime seconds of the last receive or send
    SSL* ssl;
    SYS_MUTEX ssl_mutex;

    uint32_t free_req;                  // owner freed the slot; its thread finishes the job
    uint32_t hs_start;                  // ms when the TLS handshake began
    uint32_t hs_want_write;
    uint32_t req_start;                 // ms the request being received, or the wait for one, began
    uint32_t served;                    // whole requests received on this connection
    uint32_t evicted;                   // dropped for a waiting connection; its thread closes it
    uint32_t preferred;                 // the accept callback said HTTP_SRV_ACCEPT_PREFER
    uint32_t between;                   // 1 while no request is under way (nothing buffered)
    uint32_t answering;                 // 1 from a request handed to the owner to its answer
    uint32_t act_ms;                    // ms of the last receive or send
    uint32_t linger;                    // freed by its owner after its answer: close gracefully
} HTTPCLN;

// A connection whose last answer is out: written to the end (FIN sent), read and dropped
// until the peer closes too or for_ms pass. A close over bytes still arriving would reset
// the connection and could take the answer with it.
typedef struct HTTP_LINGER {
    SOCKET fd;
    uint32_t since_ms;
    uint32_t for_ms;                    // HTTP_SRV_LINGER_MS, or the time a request has to
                                        // arrive when the peer had not spoken yet
} HTTP_LINGER;

// What one receive thread owns besides its slots.
typedef struct HTTP_RX {
    int wake_fd;                        // eventfd: a slot of this thread was freed elsewhere,
                                        // or (thread 0) one came free while preferred ones wait
    uint32_t linger_n;
    HTTP_LINGER* linger;                // HTTP_SRV_LINGER_MAX entries, oldest first
} HTTP_RX;

// A preferred connection accepted while every slot was taken.
typedef struct HTTP_PENDING {
    SOCKET fd;
    int family;
    uint32_t since_ms;
    struct sockaddr_storage addr;
} HTTP_PENDING;

// Message callback: a request (the callee frees it with http_free_msg when it returns
// nonzero) or NULL for a closed client. Data callback: raw bytes in data mode. Accept
// callback: an HTTP_SRV_ACCEPT_* verdict on the peer (any other nonzero value is OK).
typedef int (*HTTP_MSG_CB)(HTTPCLN* cln, HTTPMSG* msg, void* user);
typedef void (*HTTP_DATA_CB)(HTTPCLN* cln, char* data, int len, void* user);
typedef int (*HTTP_ACCEPT_CB)(struct HTTPSRV* srv, struct sockaddr* addr, void* user);

typedef struct HTTPSRV {
    uint32_t flags;                     // HTTP_SRV_FLAG_*
    HOST_ADDRS addrs;                   // bind addresses, port in network order
    SOCKET sfd;                         // IPv4 listening socket, -1 when none
    SOCKET sfd6;                        // IPv6 listening socket, -1 when none
    char host[HTTP_SRV_HOST_LEN];
    char host6[HTTP_SRV_HOST6_LEN];
    uint32_t max_cln_nums;
    PPSN_CTX* cln_fl;                   // pool of HTTPCLN
    PPSN_CTX* cln_ul;                   // used list of connected clients
    uint32_t rx_num;
    SYS_THREAD* rx_thr;                 // rx_num receive threads, joined when the server stops
    SYS_MUTEX mutex_cb;
    HTTP_MSG_CB msg_cb;
    void* msg_user;
    HTTP_DATA_CB data_cb;
    void* data_user;
    HTTP_ACCEPT_CB accept_cb;
    void* accept_user;
    SSL_CTX* ssl_ctx;

    uint32_t* cln_state;                // HTTP_CLN_ST_* of every slot
    uint32_t ka_idle_s;                 // HTTP_SRV_KA_IDLE_S unless set
    uint32_t idle_s;                    // HTTP_SRV_IDLE_S unless set
    uint32_t max_body;                  // request body limit; HTTP_SRV_MAX_BODY unless set
    uint32_t req_deadline_ms;           // HTTP_SRV_REQ_DEADLINE_MS unless set
    uint32_t max_per_peer;              // HTTP_SRV_MAX_PER_PEER unless set
    uint32_t reserve;                   // slots only preferred peers may take; 0 none
    HTTP_RX* rx;                        // rx_num entries, one per receive thread
    uint32_t pending_n;                 // preferred connections waiting (the acceptor's own)
    HTTP_PENDING* pending;              // HTTP_SRV_PENDING_MAX entries, oldest first
    uint32_t backlog;                   // 1 while connections wait in the backlog for a slot
} HTTPSRV;

int http_srv_init(HTTPSRV* srv, const char* ip, uint16_t port, uint32_t max_cln, int https,
                  const char* cert_file, const char* key_file, int ipv6);
void http_srv_deinit(HTTPSRV* srv);

void http_srv_set_msg_cb(HTTPSRV* srv, HTTP_MSG_CB cb, void* user);
void http_srv_set_data_cb(HTTPSRV* srv, HTTP_DATA_CB cb, void* user);
void http_srv_set_accept_cb(HTTPSRV* srv, HTTP_ACCEPT_CB cb, void* user);
// Idle limits in seconds (0 keeps the current value); may be called while serving.
void http_srv_set_idle(HTTPSRV* srv, uint32_t keepalive_s, uint32_t other_s);
// Request deadline in ms and connections per peer address (0 keeps the current value).
void http_srv_set_limits(HTTPSRV* srv, uint32_t req_deadline_ms, uint32_t max_per_peer);
// Slots kept for preferred peers (HTTP_SRV_ACCEPT_PREFER): others are served only while more
// than this many slots are free and are closed at accept otherwise, so every connection is
// accepted at once and a preferred peer never waits in the backlog behind them. 0 (the
// default): no reserve; connections without a slot wait in the backlog.
void http_srv_set_reserve(HTTPSRV* srv, uint32_t slots);
// 1 while connections wait for a slot (preferred ones accepted, or others in the backlog).
// An owner answering on a kept-alive connection then closes it after the answer ("Connection:
// close"), so the slots go round the waiting connections instead of staying with the ones
// that came first. Only the answer can say so: a client that has its next request under way
// on a connection told to stay takes a close as a failure.
int http_srv_slots_wanted(HTTPSRV* srv);
// 1 when the connection stays open after this request: HTTP/1.1 unless "Connection: close",
// HTTP/1.0 only with "Connection: keep-alive" (RFC 9112 9.3).
int http_srv_req_persistent(HTTPMSG* msg);

int http_srv_cln_tx(HTTPCLN* cln, const char* data, int len);
void http_free_used_cln(HTTPSRV* srv, HTTPCLN* cln);
HTTPCLN* http_get_idle_cln(HTTPSRV* srv);
int http_get_cln_index(HTTPSRV* srv, HTTPCLN* cln);
HTTPCLN* http_get_cln_by_index(HTTPSRV* srv, uint32_t index);
uint32_t http_set_data_mode(HTTPCLN* cln, int on);
int http_get_cln_addr(HTTPCLN* cln, struct sockaddr** local, struct sockaddr** peer);
int http_cln_is_open(HTTPCLN* cln);

SSL_CTX* http_init_ssl_ctx();
int http_load_certificates(SSL_CTX* ctx, const char* cert_file, const char* key_file);

// Pieces of the receive threads, callable for tests.
int http_srv_net_init(HTTPSRV* srv);
SOCKET http_srv_socket_init(HTTPSRV* srv, struct sockaddr* addr, socklen_t addr_len);
// Takes one connection off a listening socket: 0 taken (served, queued or turned away), 1
// nothing was waiting, -1 accept failed.
int http_listen_rx(HTTPSRV* srv, SOCKET sfd, int family);
void http_cln_close(HTTPSRV* srv, HTTPCLN* cln);
int http_data_rx(HTTPCLN* cln);
