#pragma once
// HTTP client over one caller-owned record: the caller connects `cfd`, optionally starts TLS,
// sends the request text it wrote (http_cln_tx) and waits for one whole answer
// (http_cln_rx_timeout), which it then reads from `rx_msg`. On a 401 it hands the challenge to
// http_cln_auth_set, frees the connection with http_cln_free_req and sends again on a new one.
#include <stdint.h>

#include <openssl/ssl.h>

#include "http_auth.h"
#include "http_parse.h"
#include "plat_socket.h"
#include "sys_os.h"
#include "tls_pin.h"

#define HTTP_CLN_RCV_BUF_LEN 2048       // answers up to this size need no allocation
#define HTTP_CLN_HOST_LEN 256
#define HTTP_CLN_URL_LEN 256
#define HTTP_CLN_MIN_MSG_LEN 16         // bytes needed before the start is judged
#define HTTP_CLN_IDLE_MS 1000           // silence that ends http_cln_rx_timeout when it is given none
// Longest single wait of http_cln_rx_timeout: the kernel may end a poll late by 0.1 % of its
// time-out (up to 100 ms), so a long limit is waited for in slices and read off the clock.
#define HTTP_CLN_WAIT_SLICE_MS 1000
// Whole-answer deadline when the record sets none: this many times the idle time-out, and
// never less than HTTP_CLN_DEADLINE_MIN_MS, so a trickling server cannot hold a call forever.
#define HTTP_CLN_DEADLINE_FACTOR 6
#define HTTP_CLN_DEADLINE_MIN_MS 60000
#define HTTP_CLN_SEND_TIMEOUT_MS 30000  // a peer that stops reading fails the send
#define HTTP_CLN_GROW_MIN 65536         // first heap size of an answer read until close

// flags
#define HTTP_REQ_FLAG_TLS 2             // the connection uses TLS (HTTP_REQ_FLAG_AUTH is 1)
#define HTTP_REQ_FLAG_PLAIN_BASIC 4     // the operator lets Basic go over a plain connection

// rx_mode: how the end of the body is found.
#define HTTP_CLN_RX_LENGTH 0            // Content-Length (0 = no body)
#define HTTP_CLN_RX_CLOSE 1             // read until the server closes
#define HTTP_CLN_RX_CHUNKED 2           // chunked transfer coding

// Prepare a record with http_cln_req_init (sockets are -1 when none, so a memset record is
// not a free one).
typedef struct HTTPREQ {
    uint32_t flags;                     // HTTP_REQ_FLAG_AUTH, _TLS, _PLAIN_BASIC
    SOCKET cfd;                         // connected socket; -1 = none
    uint16_t port;                      // host order
    char host[HTTP_CLN_HOST_LEN];       // address text; IPv6 without brackets
    char url[HTTP_CLN_URL_LEN];         // request path
    uint32_t family;                    // AF_INET or AF_INET6
    char rcv_buf[HTTP_CLN_RCV_BUF_LEN + 1];
    char* dyn_recv_buf;                 // heap buffer for a larger answer, else NULL
    uint32_t dlen;                      // bytes received
    uint32_t hdr_len;                   // head length; 0 until the head is in
    uint32_t ctt_len;                   // body length (Content-Length, or what came)
    char* p_rbuf;                       // rcv_buf or dyn_recv_buf; NULL before the first receive
    uint32_t mlen;                      // size of p_rbuf without its NUL byte
    HTTPMSG* rx_msg;                    // the whole answer, NULL until complete
    uint32_t auth_mode;                 // HTTP_AUTH_BASIC, HTTP_AUTH_DIGEST, HTTP_AUTH_NONE
    HTTP_AUTH_INFO auth_info;
    SSL* ssl;                           // NULL without TLS
    SYS_MUTEX ssl_mutex;                // guards ssl
    TLS_TRUST tls_trust;                // what the last http_cln_ssl_conn found

    uint32_t max_body;                  // body limit, bytes; 0 = HTTP_CLN_MAX_BODY
    uint32_t deadline_ms;               // whole-answer limit of http_cln_rx_timeout; 0 = default
    uint32_t first_ms;                  // limit for the answer's first byte; 0 = the idle time-out
    uint32_t rx_mode;                   // HTTP_CLN_RX_*
    HTTP_CHUNKED chunk;                 // decoder state in chunked mode
} HTTPREQ;

void http_cln_req_init(HTTPREQ* req);

// 1 when a host or path text can go into a request line or Host header: no CR, LF, blank or
// other control byte, not empty.
int http_cln_text_ok(const char* s);

// TLS on the connected cfd. The chain and host name are checked against the trust store;
// a certificate that does not verify must match the host's pin (recorded on first use).
// The socket is left non-blocking: every later TLS read and write waits in net_poll.
int http_cln_ssl_conn(HTTPREQ* req, int timeout_ms);
// Sends all of data: the count sent, -1 without a socket or for an unsafe host/url. A peer
// that takes nothing for HTTP_CLN_SEND_TIMEOUT_MS, or the thread's cancel token, ends it.
int http_cln_tx(HTTPREQ* req, const char* data, int len);
// One receive step: 1 go on (answer complete or not), 0 failed.
int http_cln_rx(HTTPREQ* req);
// 1 when a whole answer stands in rx_msg; 0 on time-out, failure or the thread's cancel token.
// Limits are in ms from this call: the peer may be silent for timeout_ms before the answer's
// first byte (first_ms when set) and between bytes, and the whole answer must be in by
// deadline_ms. Over TLS the first byte is the first of a whole record; after it, the part of a
// record that came counts as a byte.
// An "application/x-rtsp-tunnelled" answer without length ends with its head; bytes that
// came behind it are in p_rbuf from hdr_len to dlen.
int http_cln_rx_timeout(HTTPREQ* req, int timeout_ms);
// Closes the connection and drops the answer; host, port, url, flags, auth stay.
void http_cln_free_req(HTTPREQ* req);

// ---- test seam ----
// Called by http_cln_rx_timeout before each wait for the peer, on the caller's thread (NULL,
// the default: nothing): spent_ms since the receive began (whole ms, rounded down) and the
// wait_ms it hands to poll.
// A test reads from them the bound a silent peer is held to, whatever the machine's speed.
typedef void (*HTTP_CLN_WAIT_FN)(const HTTPREQ* req, uint32_t spent_ms, uint32_t wait_ms);
void http_cln_set_wait_seam(HTTP_CLN_WAIT_FN fn);
