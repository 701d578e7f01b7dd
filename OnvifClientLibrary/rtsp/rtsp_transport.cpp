#include "rtsp_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aac_rtp_rx.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "mjpeg_rtp_rx.h"
#include "mpeg4_rtp_rx.h"
#include "pcm_rtp_rx.h"
#include "plat_secret.h"
#include "rtsp_auth.h"
#include "rtsp_codec.h"
#include "rtsp_gate.h"
#include "rtsp_msg.h"
#include "sys_log.h"
#include "tls_io.h"
#include "tls_pin.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "base64.h"
#include "text_buf.h"


/* ---- RTP port allocator ---- */

static SYS_MUTEX g_port_mutex = sys_os_create_mutex();
static uint16_t g_next_port = RTSP_RTP_PORT_FIRST;

uint16_t rtsp_alloc_rtp_port()
{
    sys_os_mutex_enter(g_port_mutex);
    uint16_t port = g_next_port;
    if (g_next_port >= RTSP_RTP_PORT_LAST)
        g_next_port = RTSP_RTP_PORT_FIRST;
    else
        g_next_port = (uint16_t)(g_next_port + 2);
    sys_os_mutex_leave(g_port_mutex);
    return port;
}

void rtsp_set_next_rtp_port(uint16_t port)
{
    sys_os_mutex_enter(g_port_mutex);
    g_next_port = (uint16_t)(port & ~1u);
    sys_os_mutex_leave(g_port_mutex);
}

/* ---- options ---- */

static void set_tunnel(rtsp_client_ctx* ctx, int on, int port, uint32_t bit, uint32_t* store)
{
    if (ctx == NULL)
        return;
    if (on) {
        rtsp_flags_change(ctx, RTSP_FLAG_MC_REQUESTED, RTSP_FLAG_RTP_OVER_TCP | bit);
    } else {
        rtsp_flags_change(ctx, bit, 0);
    }
    if (port >= 1 && port <= 65535)
        *store = (uint32_t)port;
}

void rtsp_set_over_http(rtsp_client_ctx* ctx, int on, int port)
{
    if (ctx)
        set_tunnel(ctx, on, port, RTSP_FLAG_OVER_HTTP, &ctx->tunnel_port);
}

void rtsp_set_over_ws(rtsp_client_ctx* ctx, int on, int port)
{
    if (ctx)
        set_tunnel(ctx, on, port, RTSP_FLAG_OVER_WS, &ctx->ws_port);
}

/* ---- sockets ---- */

static void set_buffers(SOCKET fd, const char* fn, const char* nl)
{
    int size = RTSP_SOCK_BUF_SIZE;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_RCVBUF error!%s", fn, nl);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_SNDBUF error!%s", fn, nl);
}

SOCKET rcua_init_udp_connection(uint16_t port, int family)
{
    // Close-on-exec: a program started meanwhile would hold the stream's port.
    SOCKET fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, socket SOCK_DGRAM error!\n", "rcua_init_udp_connection");
        return INVALID_SOCKET_FD;
    }
    set_buffers(fd, "rcua_init_udp_connection", "\r\n");
    int rc;
    if (family == AF_INET6) {
        struct sockaddr_in6 a;
        memset(&a, 0, sizeof(a));
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        rc = bind(fd, (struct sockaddr*)&a, sizeof(a));
    } else {
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        rc = bind(fd, (struct sockaddr*)&a, sizeof(a));
    }
    if (rc != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, Bind udp socket fail, port = %d, error = %s\r\n",
                     "rcua_init_udp_connection", port, sys_os_get_socket_error());
        close(fd);
        return INVALID_SOCKET_FD;
    }
    return fd;
}

SOCKET rcua_init_mc_connection(uint16_t port, const char* group)
{
    static const char* fn = "rcua_init_mc_connection";
    HOST_ADDRS ga;
    if (group == NULL || !get_address_by_name(group, NET_PROTO_UDP, &ga) ||
        (!ga.ipv4_found && !ga.ipv6_found)) {
        log_print_lv(LOG_LV_ERROR, "%s, invalid multicase address %s!\n", fn, group ? group : "");
        return INVALID_SOCKET_FD;
    }
    int v6 = !ga.ipv4_found;
    SOCKET fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, socket SOCK_DGRAM error!\n", fn);
        return INVALID_SOCKET_FD;
    }
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_REUSEADDR error!\r\n", fn);
    set_buffers(fd, fn, "\r\n");

    int rc;
    if (v6) {
        int hops = RTSP_MC_TTL;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0)
            log_print_lv(LOG_LV_WARN, "%s, setsockopt IPV6_MULTICAST_HOPS error!\r\n", fn);
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof(one)) != 0)
            log_print_lv(LOG_LV_WARN, "%s, setsockopt IPV6_MULTICAST_LOOP error!\r\n", fn);
        struct ipv6_mreq mr;
        memset(&mr, 0, sizeof(mr));
        mr.ipv6mr_multiaddr = ga.ipv6_addr.sin6_addr;
        mr.ipv6mr_interface = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof(mr)) != 0) {
            log_print_lv(LOG_LV_ERROR, "%s, setsockopt IPV6_JOIN_GROUP error!%s\r\n", fn,
                         sys_os_get_socket_error());
            close(fd);
            return INVALID_SOCKET_FD;
        }
        struct sockaddr_in6 a;
        memset(&a, 0, sizeof(a));
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        a.sin6_port = htons(port);
        rc = bind(fd, (struct sockaddr*)&a, sizeof(a));
    } else {
        unsigned char ttl = RTSP_MC_TTL;
        unsigned char loop = 1;
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
            log_print_lv(LOG_LV_WARN, "%s, setsockopt IP_MULTICAST_TTL error!\r\n", fn);
        if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) != 0)
            log_print_lv(LOG_LV_WARN, "%s, setsockopt IP_MULTICAST_LOOP error!\r\n", fn);
        struct ip_mreq mr;
        memset(&mr, 0, sizeof(mr));
        mr.imr_multiaddr = ga.ipv4_addr.sin_addr;
        mr.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mr, sizeof(mr)) != 0) {
            log_print_lv(LOG_LV_ERROR, "%s, setsockopt IP_ADD_MEMBERSHIP error!%s\r\n", fn,
                         sys_os_get_socket_error());
            close(fd);
            return INVALID_SOCKET_FD;
        }
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(port);
        rc = bind(fd, (struct sockaddr*)&a, sizeof(a));
    }
    if (rc != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, Bind udp socket fail, port = %d, error = %s\r\n", fn, port,
                     sys_os_get_socket_error());
        close(fd);
        return INVALID_SOCKET_FD;
    }
    return fd;
}

/* ---- TLS ---- */

// How long one step of the opening (a connect, a TLS handshake, a handshake's answer) may wait,
// ms: the connect time-out, cut to what is left of the start time so that a silent server's
// handshake cannot outlast it. 0 when the start time is over.
static int opening_wait_ms(rtsp_client_ctx* ctx)
{
    int32_t left = (int32_t)(ctx->open_at + ctx->start_timeout_ms - sys_os_get_ms());
    uint32_t most = ctx->conn_timeout * 1000;
    if (left <= 0)
        return 0;
    return (uint32_t)left < most ? (int)left : (int)most;
}

// The handshake gives up as soon as the session is closed.
static int session_running(void* user)
{
    return rtsp_flag_get(&((rtsp_client_ctx*)user)->running) != 0;
}

int rtsp_ssl_conn(rtsp_client_ctx* ctx)
{
    static const char* fn = "rtsp_ssl_conn";
    memset(&ctx->tls_trust, 0, sizeof(ctx->tls_trust));
    SSL_CTX* sctx = tls_cln_ctx_get();
    if (sctx == NULL) {
        if (rtsp_flag_get(&ctx->running))
            log_print_lv(LOG_LV_ERROR, "%s, SSL_CTX_new failed!\r\n", fn);
        return 0;
    }
    SSL* ssl = SSL_new(sctx);
    SSL_CTX_free(sctx);     // the connection object keeps its own reference
    if (ssl == NULL || !tls_cln_set_peer(ssl, ctx->host) || SSL_set_fd(ssl, ctx->fd) != 1) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_new failed!\r\n", fn);
        SSL_free(ssl);
        return 0;
    }
    // A session ticket read after the handshake must not keep the reader in SSL_read, holding
    // the TLS lock, while no media comes.
    SSL_clear_mode(ssl, SSL_MODE_AUTO_RETRY);
    int wait_ms = opening_wait_ms(ctx);
    if (wait_ms <= 0 || !tls_cln_handshake(ssl, ctx->fd, wait_ms, session_running, ctx)) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_connect failed!\r\n", fn);
        SSL_free(ssl);
        return 0;
    }
    // A refused certificate ends here, before any RTSP byte (and any credential) goes out.
    if (!tls_pin_check_ex(ssl, ctx->host, (uint16_t)ctx->port, fn, &ctx->tls_trust)) {
        SSL_free(ssl);
        return 0;
    }
    // A record that comes a byte at a time must not hold the reader inside SSL_read, past the
    // session's time-outs: each read takes what is there and the wait is the pass's own.
    if (!tls_io_start(ssl)) {
        log_print_lv(LOG_LV_ERROR, "%s, non-blocking socket refused\r\n", fn);
        SSL_free(ssl);
        return 0;
    }
    sys_os_mutex_enter(ctx->ssl_mutex);
    ctx->ssl = ssl;
    sys_os_mutex_leave(ctx->ssl_mutex);
    return 1;
}

void rtsp_ssl_close(rtsp_client_ctx* ctx)
{
    sys_os_mutex_enter(ctx->ssl_mutex);
    if (ctx->ssl) {
        // No close_notify: the peer may be gone and a blocking write must not hold a close.
        SSL_set_quiet_shutdown(ctx->ssl, 1);
        SSL_shutdown(ctx->ssl);
        SSL_free(ctx->ssl);
        ctx->ssl = NULL;
    }
    sys_os_mutex_leave(ctx->ssl_mutex);
}

/* ---- connecting ---- */

// The server's addresses, looked up within what is left of the start time; a close ends the
// look-up at once (the session thread's cancel token).
static int resolve(rtsp_client_ctx* ctx, const char* fn)
{
    int wait_ms = opening_wait_ms(ctx);
    int n = wait_ms > 0 ? net_resolve(ctx->host, 0, NET_PROTO_TCP, ctx->cand, NET_RESOLVE_MAX, wait_ms) : -1;
    if (n <= 0) {
        log_print_lv(LOG_LV_ERROR, "%s, invalid host in %s\r\n", fn, ctx->shown_url);
        return 0;
    }
    ctx->cand_num = (uint32_t)n;
    return 1;
}

// A connected, blocking TCP socket to port at the first of the server's addresses that
// answers; a close gives up at once. The connect waits its turn at the server's opening gate
// first (the first address stands for the server); the session thread gives the place back.
static SOCKET connect_session(rtsp_client_ctx* ctx, int port)
{
    struct sockaddr_storage at[NET_RESOLVE_MAX];
    int n = (int)ctx->cand_num;
    if (n < 1)
        return INVALID_SOCKET_FD;
    for (int i = 0; i < n; i++) {
        at[i] = ctx->cand[i];
        set_sockaddr_port((struct sockaddr*)&at[i], (uint32_t)port);
    }
    int timed_out = 0;
    if (!rtsp_gate_enter(ctx, (struct sockaddr*)&at[0], &timed_out)) {
        if (timed_out) {
            log_print_lv(LOG_LV_ERROR, "%s, %s: the server answered no opening within the start time\r\n",
                         "rtsp_connect", ctx->shown_url);
            rtsp_notify(ctx, RTSP_EVE_TIMEOUT);
        }
        return INVALID_SOCKET_FD;
    }
    int which = -1;
    const int wait_ms = opening_wait_ms(ctx);
    SOCKET fd = wait_ms > 0 ? net_connect_any(at, n, wait_ms, &which) : INVALID_SOCKET_FD;
    if (fd < 0)
        return INVALID_SOCKET_FD;
    // The session's later connections (the tunnel's POST, a retry) go where this one went, and
    // its UDP sockets take this address's family.
    ctx->cand[0] = ctx->cand[which];
    ctx->cand_num = 1;
    memset(&ctx->addrs, 0, sizeof(ctx->addrs));
    if (at[which].ss_family == AF_INET) {
        memcpy(&ctx->addrs.ipv4_addr, &ctx->cand[0], sizeof(ctx->addrs.ipv4_addr));
        ctx->addrs.ipv4_found = 1;
    } else {
        memcpy(&ctx->addrs.ipv6_addr, &ctx->cand[0], sizeof(ctx->addrs.ipv6_addr));
        ctx->addrs.ipv6_found = 1;
    }
    memcpy(&ctx->peer, &at[which], sizeof(at[which]));
    ctx->peer_len = at[which].ss_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    return fd;
}

static int send_first_options(rtsp_client_ctx* ctx)
{
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->cseq = 1;
    ctx->state = RTSP_STATE_OPTIONS;
    rtsp_msg_buf* msg = rcua_build_options(ctx);
    int ok = msg ? rcua_send_rtsp_msg(ctx, msg) : 0;
    rtsp_free_msg(msg);
    sys_os_mutex_leave(ctx->tx_mutex);
    return ok;
}

int rtsp_client_start(rtsp_client_ctx* ctx)
{
    if (ctx == NULL || !resolve(ctx, "rtsp_client_start"))
        return 0;
    SOCKET fd = connect_session(ctx, (int)ctx->port);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, %s connect fail!!!\r\n", "rtsp_client_start", ctx->shown_url);
        return 0;
    }
    // A peer that stops reading must not hold PAUSE or TEARDOWN on the caller's thread.
    struct timeval tv = {(time_t)ctx->conn_timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    set_buffers(fd, "rtsp_client_start", "\n");

    // Published under the send lock, where a close shuts it down; a close that came before
    // found nothing to shut down and is seen here instead, before any TLS work starts.
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->fd = fd;
    int running = rtsp_flag_get(&ctx->running) != 0;
    sys_os_mutex_leave(ctx->tx_mutex);
    if (!running)
        return 0;

    if ((rtsp_flags(ctx) & RTSP_FLAG_TLS) && !rtsp_ssl_conn(ctx))
        return 0;
    return send_first_options(ctx);
}

/* ---- HTTP tunnel and WebSocket ---- */

static int ws_data_process(rtsp_client_ctx* ctx);

// A connected TCP socket to the session's host on port, with the control socket's options;
// INVALID_SOCKET_FD on failure.
static SOCKET connect_port(rtsp_client_ctx* ctx, int port)
{
    SOCKET fd = connect_session(ctx, port);
    if (fd < 0)
        return INVALID_SOCKET_FD;
    struct timeval tv = {(time_t)ctx->conn_timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    set_buffers(fd, "rtsp_connect", "\r\n");
    return fd;
}

static HTTPREQ* new_req(rtsp_client_ctx* ctx, int port, int tls)
{
    HTTPREQ* req = (HTTPREQ*)malloc(sizeof(HTTPREQ));
    if (req == NULL)
        return NULL;
    http_cln_req_init(req);
    text_copy(req->host, sizeof(req->host), ctx->host);
    text_copy(req->url, sizeof(req->url), ctx->path[0] ? ctx->path : "/");
    req->port = (uint16_t)port;
    if (tls)
        req->flags |= HTTP_REQ_FLAG_TLS;
    if (rtsp_flags(ctx) & RTSP_FLAG_PLAIN_BASIC)
        req->flags |= HTTP_REQ_FLAG_PLAIN_BASIC;
    return req;
}

static void drop_req(HTTPREQ** req)
{
    if (*req) {
        http_cln_free_req(*req);
        // A memset before free is a dead store the optimiser drops; the password would stay.
        plat_secret_wipe(&(*req)->auth_info, sizeof((*req)->auth_info));
        free(*req);
        *req = NULL;
    }
}

// Connects req to its port (or to the fallback when that fails) with TLS when marked; 1 or 0.
static int req_connect(rtsp_client_ctx* ctx, HTTPREQ* req, int fallback, const char* fn)
{
    SOCKET fd = connect_port(ctx, req->port);
    // Only a refused or failed connect tries the other port: a start whose time ran out (at
    // the gate it already sent its end code) or a closed session makes no new opening.
    if (fd < 0 && fallback > 0 && fallback != (int)req->port && rtsp_flag_get(&ctx->end_event) == 0 &&
        rtsp_flag_get(&ctx->running) && opening_wait_ms(ctx) > 0) {
        req->port = (uint16_t)fallback;
        fd = connect_port(ctx, req->port);
    }
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, %s port %d connect failed\r\n", fn, ctx->shown_url, (int)req->port);
        return 0;
    }
    // The socket is published under the send lock so a close can shut it down; a close that
    // came before it found nothing to shut down, so it is looked for here, under the same lock.
    sys_os_mutex_enter(ctx->tx_mutex);
    req->cfd = fd;
    int running = rtsp_flag_get(&ctx->running) != 0;
    sys_os_mutex_leave(ctx->tx_mutex);
    if (!running)
        return 0;
    if (req->flags & HTTP_REQ_FLAG_TLS) {
        // Trust as for the HTTP client: a refused certificate ends here, before any request.
        int wait_ms = opening_wait_ms(ctx);
        if (wait_ms <= 0 || !http_cln_ssl_conn(req, wait_ms)) {
            ctx->tls_trust = req->tls_trust;
            return 0;
        }
        ctx->tls_trust = req->tls_trust;
        sys_os_mutex_enter(req->ssl_mutex);
        SSL_clear_mode(req->ssl, SSL_MODE_AUTO_RETRY);
        sys_os_mutex_leave(req->ssl_mutex);
    }
    return 1;
}

// The URL's port, with the default RTSP port standing for the tunnel's own.
static int tunnel_ports(rtsp_client_ctx* ctx, uint32_t tport, int tls, int* fallback)
{
    int dflt = tls ? RTSP_OVER_HTTPS_PORT : RTSP_OVER_HTTP_PORT;
    int alt = (tport >= 1 && tport <= 65535) ? (int)tport : dflt;
    *fallback = alt;
    return ctx->port == RTSP_DEFAULT_PORT ? alt : (int)ctx->port;
}

static void host_port_text(const HTTPREQ* req, char* out, int size)
{
    if (strchr(req->host, ':'))
        snprintf(out, (size_t)size, "[%s]:%u", req->host, (unsigned)req->port);
    else
        snprintf(out, (size_t)size, "%s:%u", req->host, (unsigned)req->port);
}

static void log_request(const char* text, int len)
{
    if (log_get_level() > LOG_LV_DEBUG)
        return;
    int size = len * 2 + 64;
    char* out = (char*)malloc((size_t)size);
    if (out == NULL)
        return;
    // The Authorization line is masked; the rest is as sent.
    rtsp_redact_for_log(text, len, out, size);
    log_print_lv(LOG_LV_DEBUG, "TX >> %s\r\n\r\n", out);
    free(out);
}

#define RTSP_AUTH_LINE_MAX 1024

#define HEAD_TUNNEL_GET 0
#define HEAD_WS_UPGRADE 1

// The GET of the tunnel or the WebSocket upgrade up to its headers' end (no empty line):
// made once the port is known, since the Host line names it.
static void make_head(HTTPREQ* req, int kind, const char* token, char* head, int size)
{
    char hp[HTTP_CLN_HOST_LEN + 16];
    host_port_text(req, hp, sizeof(hp));
    if (kind == HEAD_TUNNEL_GET)
        snprintf(head, (size_t)size,
                 "GET %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Marlune rtsp client\r\n"
                 "x-sessioncookie: %s\r\nAccept: application/x-rtsp-tunnelled\r\n"
                 "Pragma: no-cache\r\nCache-Control: no-cache\r\n",
                 req->url, hp, token);
    else
        snprintf(head, (size_t)size,
                 "GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Protocol: %s\r\nSec-WebSocket-Version: 13\r\n",
                 req->url, hp, token, RTSP_WS_PROTOCOL);
}

// Sends the head plus the Authorization line when the record holds credentials and the
// closing CR LF, then waits for the answer. 1 answer in, 0 failed.
static int send_head(rtsp_client_ctx* ctx, HTTPREQ* req, const char* head, const char* fn)
{
    char text[RTSP_TX_BUF_SIZE];
    int off = 0;
    int ok = buf_appendf(text, sizeof(text), &off, "%s", head);
    if (ok && (req->flags & HTTP_REQ_FLAG_AUTH)) {
        char line[RTSP_AUTH_LINE_MAX];
        ok = http_build_auth_header(req, "GET", line, sizeof(line)) > 0 &&
             buf_appendf(text, sizeof(text), &off, "%s", line);
        memset(line, 0, sizeof(line));
    }
    ok = ok && buf_appendf(text, sizeof(text), &off, "\r\n");
    if (ok)
        log_request(text, off);
    int sent = ok ? http_cln_tx(req, text, off) : -1;
    memset(text, 0, sizeof(text));
    if (sent != off) {
        log_print_lv(LOG_LV_ERROR, "%s, http_cln_tx failed\r\n", fn);
        return 0;
    }
    // Idle for at most the connect time-out, and the whole answer within what is left of the
    // start time.
    int wait_ms = opening_wait_ms(ctx);
    req->deadline_ms = (uint32_t)wait_ms;
    int answered = wait_ms > 0 && http_cln_rx_timeout(req, (int)ctx->conn_timeout * 1000);
    req->deadline_ms = 0;
    if (!answered) {
        log_print_lv(LOG_LV_ERROR, "%s, http_cln_rx_timeout failed\r\n", fn);
        return 0;
    }
    return 1;
}

// Connects (with the fallback port) and sends the GET or upgrade, with one retry on a new
// connection after a 401: 1 with an answer other than 401 in req, 0 failed (after notify 6
// when the credentials were refused).
static int handshake(rtsp_client_ctx* ctx, HTTPREQ* req, int fallback, int kind, const char* token,
                     const char* fn)
{
    char head[RTSP_TX_BUF_SIZE];
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt > 0) {
            // Under the send lock, as a close shuts the socket down under it.
            sys_os_mutex_enter(ctx->tx_mutex);
            http_cln_free_req(req);
            sys_os_mutex_leave(ctx->tx_mutex);
        }
        if (!req_connect(ctx, req, attempt == 0 ? fallback : 0, fn))
            return 0;
        make_head(req, kind, token, head, sizeof(head));
        if (!send_head(ctx, req, head, fn))
            return 0;
        if (req->rx_msg->msg_sub_type != 401)
            return 1;
        if (ctx->auth_info.auth_name[0] == '\0')
            return rtsp_auth_required(ctx);
        if (attempt > 0)
            break;
        if (http_cln_auth_set(req, ctx->auth_info.auth_name, ctx->auth_info.auth_pwd) < 0)
            break;
    }
    log_print_lv(LOG_LV_ERROR, "%s, %s port %u refused the credentials\r\n", fn, ctx->shown_url,
                 (unsigned)req->port);
    rtsp_notify(ctx, RTSP_EVE_AUTHFAILED);
    return 0;
}

// Anything but the answer the handshake needs fails it; a redirect is not followed, so
// credentials go only to the URL's host.
static int answer_ok(HTTPREQ* req, uint32_t status, int need_tunnelled, const char* fn)
{
    HTTPMSG* rx = req->rx_msg;
    if (rx->msg_sub_type == status && (!need_tunnelled || rx->ctt_type == CTT_RTSP_TUNNELLED))
        return 1;
    log_print_lv(LOG_LV_ERROR, "%s, msg_sub_type=%d, ctt_type=%d\r\n", fn, (int)rx->msg_sub_type,
                 (int)rx->ctt_type);
    return 0;
}

// Bytes that came behind the answer's head belong to the RTSP stream.
static void take_rest(rtsp_client_ctx* ctx, HTTPREQ* req)
{
    uint32_t n = req->dlen > req->hdr_len ? req->dlen - req->hdr_len : 0;
    if (n > RTSP_RCV_BUF_SIZE)
        n = RTSP_RCV_BUF_SIZE;
    if (n > 0 && req->p_rbuf)
        memcpy(ctx->rcv_buf, req->p_rbuf + req->hdr_len, n);
    ctx->rcv_dlen = n;
    ctx->rcv_buf[n] = '\0';
}

static int full_url_is(rtsp_client_ctx* ctx, const char* prefix)
{
    return strncasecmp(ctx->full_url, prefix, strlen(prefix)) == 0;
}

int rtsp_over_http_start(rtsp_client_ctx* ctx)
{
    static const char* fn = "rtsp_over_http_start";
    if (ctx == NULL || !resolve(ctx, fn))
        return 0;
    // Whoever knows the cookie can post requests into the session: 128 random bits.
    uint8_t rnd[16];
    char cookie[2 * sizeof(rnd) + 1];
    if (RAND_bytes(rnd, sizeof(rnd)) != 1)
        return 0;
    for (size_t i = 0; i < sizeof(rnd); i++)
        snprintf(cookie + 2 * i, 3, "%02x", rnd[i]);

    int tls = full_url_is(ctx, "https://");
    int fallback = 0;
    int port = tunnel_ports(ctx, ctx->tunnel_port, tls, &fallback);
    HTTPREQ* get = new_req(ctx, port, tls);
    HTTPREQ* post = new_req(ctx, port, tls);
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->rtsp_recv = get;
    ctx->rtsp_send = post;
    sys_os_mutex_leave(ctx->tx_mutex);
    if (get == NULL || post == NULL)
        return 0;

    int ok = 0;
    do {
        if (!handshake(ctx, get, fallback, HEAD_TUNNEL_GET, cookie, fn) || !answer_ok(get, 200, 1, fn))
            break;
        post->port = get->port;
        if (!req_connect(ctx, post, 0, fn))
            break;
        // The POST carries no Authorization: the GET proved who we are.
        char hp[HTTP_CLN_HOST_LEN + 16];
        char head[RTSP_TX_BUF_SIZE];
        host_port_text(post, hp, sizeof(hp));
        snprintf(head, sizeof(head),
                 "POST %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: Marlune rtsp client\r\n"
                 "x-sessioncookie: %s\r\nContent-Type: application/x-rtsp-tunnelled\r\n"
                 "Pragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: 32767\r\n\r\n",
                 post->url, hp, cookie);
        log_print_lv(LOG_LV_DEBUG, "TX >> %s\r\n\r\n", head);
        int n = (int)strlen(head);
        if (http_cln_tx(post, head, n) != n) {
            log_print_lv(LOG_LV_ERROR, "%s, http_cln_tx failed\r\n", fn);
            break;
        }
        take_rest(ctx, get);
        ok = 1;
    } while (0);
    memset(cookie, 0, sizeof(cookie));
    if (!ok)
        return 0;
    return send_first_options(ctx);
}

int rtsp_over_ws_start(rtsp_client_ctx* ctx)
{
    static const char* fn = "rtsp_over_ws_start";
    if (ctx == NULL || !resolve(ctx, fn))
        return 0;
    int tls = full_url_is(ctx, "wss://");
    int fallback = 0;
    int port = tunnel_ports(ctx, ctx->ws_port, tls, &fallback);
    HTTPREQ* req = new_req(ctx, port, tls);
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->ws_http = req;
    sys_os_mutex_leave(ctx->tx_mutex);
    if (req == NULL)
        return 0;

    uint8_t rnd[16];
    char key[32];
    if (RAND_bytes(rnd, sizeof(rnd)) != 1 || base64_encode(rnd, sizeof(rnd), key, sizeof(key)) <= 0)
        return 0;
    if (!handshake(ctx, req, fallback, HEAD_WS_UPGRADE, key, fn) || !answer_ok(req, 101, 0, fn))
        return 0;

    free(ctx->ws_buf);
    ctx->ws_buf = (char*)malloc(RTSP_WS_BUF_SIZE);
    if (ctx->ws_buf == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc failed!\r\n", fn);
        return 0;
    }
    ctx->ws_buf_size = RTSP_WS_BUF_SIZE;
    // Frames that came with the answer.
    uint32_t n = req->dlen > req->hdr_len ? req->dlen - req->hdr_len : 0;
    if (n > RTSP_WS_BUF_SIZE)
        n = RTSP_WS_BUF_SIZE;
    if (n > 0)
        memcpy(ctx->ws_buf, req->p_rbuf + req->hdr_len, n);
    memset(&ctx->ws_frame, 0, sizeof(ctx->ws_frame));
    ctx->ws_frame.buf = (uint8_t*)ctx->ws_buf;
    ctx->ws_frame.buf_size = RTSP_WS_BUF_SIZE;
    ctx->ws_frame.rcv_len = n;
    ctx->rcv_dlen = 0;
    if (!send_first_options(ctx))
        return 0;
    // Frames that came along with the 101.
    return n == 0 || ws_data_process(ctx) != RTSP_RX_ERROR;
}

void rtsp_tunnel_close(rtsp_client_ctx* ctx)
{
    drop_req(&ctx->rtsp_send);
    drop_req(&ctx->rtsp_recv);
    drop_req(&ctx->ws_http);
    free(ctx->ws_buf);
    ctx->ws_buf = NULL;
    ctx->ws_buf_size = 0;
    memset(&ctx->ws_frame, 0, sizeof(ctx->ws_frame));
}

/* ---- media dispatch ---- */

static int is_rtcp(const uint8_t* p, uint32_t len)
{
    return len > 1 && ((p[1] >= 192 && p[1] <= 195) || (p[1] >= 200 && p[1] <= 210));
}

static int video_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len)
{
    switch (ctx->media_info.v_codec) {
    case VIDEO_CODEC_H264:
        h264_rtp_rx(&ctx->v_rx, p, len);
        return 1;
    case VIDEO_CODEC_H265:
        h265_rtp_rx(&ctx->v_rx, p, len);
        return 1;
    case VIDEO_CODEC_JPEG:
        mjpeg_rtp_rx(&ctx->v_rx, p, len);
        return 1;
    case VIDEO_CODEC_MP4:
        mpeg4_rtp_rx(&ctx->v_rx, p, len);
        return 1;
    default:
        return 0;
    }
}

static int audio_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (ctx->media_info.a_codec == AUDIO_CODEC_AAC)
        aac_rtp_rx(&ctx->a_rx, p, len);
    else if (ctx->media_info.a_codec != AUDIO_CODEC_NONE)
        pcm_rtp_rx(&ctx->a_rx, p, len);
    else
        return 0;
    return 1;
}

static void rtcp_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len, int index)
{
    sys_os_mutex_enter(ctx->cb_mutex);
    if (ctx->rtcp_cb)
        ctx->rtcp_cb(p, (int)len, index, ctx->user);
    sys_os_mutex_leave(ctx->cb_mutex);
}

// Only an RTP packet that reaches a depacketizer tells that the stream is alive: sender
// reports, keep-alive answers, junk or a packet still arriving byte by byte do not.
static int media_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len, int index)
{
    if (len < RTP_HDR_LEN || (p[0] >> 6) != RTP_VERSION)
        return 0;
    int taken = 0;
    if (index == RTSP_CH_VIDEO)
        taken = video_packet(ctx, p, len);
    else if (index == RTSP_CH_AUDIO)
        taken = audio_packet(ctx, p, len);
    else if (index == RTSP_CH_METADATA && ctx->m_rx.buffer) {
        pcm_rtp_rx(&ctx->m_rx, p, len);
        taken = 1;
    }
    if (taken)
        __atomic_add_fetch(&ctx->media_rx, 1, __ATOMIC_RELEASE);
    return taken;
}

void rtsp_interleaved_rx(rtsp_client_ctx* ctx, uint8_t* frame, uint32_t len)
{
    if (ctx == NULL || frame == NULL || len < RTSP_ITL_HDR_LEN)
        return;
    uint8_t c = frame[1];
    uint8_t* p = frame + RTSP_ITL_HDR_LEN;
    uint32_t n = len - RTSP_ITL_HDR_LEN;
    for (int i = RTSP_CH_VIDEO; i <= RTSP_CH_METADATA; i++) {
        if (ctx->channels[i].ctl[0] == '\0')
            continue;
        // RTCP multiplexed on the RTP channel (RFC 5761) is no media either.
        if (c == ctx->channels[i].interleaved && !is_rtcp(p, n)) {
            // Read by this thread's next receive pass: the picture is whole (RTP marker).
            if (i == RTSP_CH_VIDEO && n >= RTP_HDR_LEN)
                ctx->au_ended = (p[1] & 0x80) != 0;
            media_packet(ctx, p, n, i);
            return;
        }
        if (c == ctx->channels[i].interleaved || c == ctx->channels[i].interleaved + 1) {
            rtcp_packet(ctx, p, n, i);
            return;
        }
    }
}

/* ---- the control connection ---- */

void rtsp_transport_reset_rx(rtsp_client_ctx* ctx)
{
    free(ctx->rtp_rcv_buf);
    ctx->rtp_rcv_buf = NULL;
    ctx->rtp_t_len = 0;
    ctx->rtp_rcv_len = 0;
    ctx->rcv_dlen = 0;
    ctx->rcv_buf[0] = '\0';
    ctx->au_ended = 0;
    ctx->rx_held = 0;
    ctx->tls_ev = POLLIN;
}

static void drop_front(rtsp_client_ctx* ctx, uint32_t n)
{
    memmove(ctx->rcv_buf, ctx->rcv_buf + n, ctx->rcv_dlen - n);
    ctx->rcv_dlen -= n;
    ctx->rcv_buf[ctx->rcv_dlen] = '\0';
}

int rtsp_tcp_data_rx(rtsp_client_ctx* ctx)
{
    for (;;) {
        char* b = ctx->rcv_buf;
        uint32_t n = ctx->rcv_dlen;
        if (n == 0)
            return RTSP_RX_DATA;

        if (b[0] == '$') {
            if (n < RTSP_ITL_HDR_LEN)
                return RTSP_RX_DATA;
            uint32_t total = (uint32_t)get_be16((const uint8_t*)b + 2) + RTSP_ITL_HDR_LEN;
            if (n < total) {
                // The rest of the frame is read straight into a block of its own.
                free(ctx->rtp_rcv_buf);
                ctx->rtp_rcv_buf = (char*)malloc(total);
                if (ctx->rtp_rcv_buf == NULL) {
                    ctx->rtp_t_len = 0;
                    ctx->rtp_rcv_len = 0;
                    return RTSP_RX_ERROR;
                }
                memcpy(ctx->rtp_rcv_buf, b, n);
                ctx->rtp_t_len = total;
                ctx->rtp_rcv_len = n;
                ctx->rcv_dlen = 0;
                return RTSP_RX_DATA;
            }
            ctx->rx_after = n - total;
            rtsp_interleaved_rx(ctx, (uint8_t*)b, total);
            ctx->rx_after = 0;
            drop_front(ctx, total);
            continue;
        }

        if (rtsp_is_msg_start(b, (int)n)) {
            int r = rtsp_msg_parser(ctx);
            if (r < 0)
                return RTSP_RX_ERROR;
            if (r == 0)
                return RTSP_RX_DATA;
            continue;
        }
        if (rtsp_is_msg_start_prefix(b, (int)n))
            return RTSP_RX_DATA;

        log_print_lv(LOG_LV_WARN, "%s, magic[0x%02X]!!!\r\n", "rtsp_tcp_data_rx", (uint8_t)b[0]);
        if (n < 5) {
            ctx->rcv_dlen = 0;
            return RTSP_RX_DATA;
        }
        uint32_t at = 0;
        for (uint32_t i = 1; i + 4 <= n; i++) {
            if (b[i] != '$')
                continue;
            uint8_t c = (uint8_t)b[i + 1];
            if ((ctx->channels[RTSP_CH_VIDEO].ctl[0] && c == ctx->channels[RTSP_CH_VIDEO].interleaved) ||
                (ctx->channels[RTSP_CH_AUDIO].ctl[0] && c == ctx->channels[RTSP_CH_AUDIO].interleaved)) {
                at = i;
                break;
            }
        }
        if (at == 0) {
            ctx->rcv_dlen = 0;
            return RTSP_RX_DATA;
        }
        drop_front(ctx, at);
    }
}

#define RTSP_TLS_NO_DATA (-2)

// The TLS session the control stream is read through, with its lock; 0 without TLS.
static int stream_tls(rtsp_client_ctx* ctx, SSL*** ssl, SYS_MUTEX* m)
{
    uint32_t f = rtsp_flags(ctx);
    HTTPREQ* req = (f & RTSP_FLAG_OVER_HTTP) ? ctx->rtsp_recv : ((f & RTSP_FLAG_OVER_WS) ? ctx->ws_http : NULL);
    if (req) {
        if (!(req->flags & HTTP_REQ_FLAG_TLS))
            return 0;
        *ssl = &req->ssl;
        *m = req->ssl_mutex;
        return 1;
    }
    if (!(f & RTSP_FLAG_TLS))
        return 0;
    *ssl = &ctx->ssl;
    *m = ctx->ssl_mutex;
    return 1;
}

// Over TLS a read takes what the socket holds: a record not yet whole (or one without data,
// a ticket) is RTSP_TLS_NO_DATA, and the next pass waits for what tls_ev names.
static int conn_read(rtsp_client_ctx* ctx, SOCKET fd, char* p, int len)
{
    SSL** ssl;
    SYS_MUTEX m;
    if (stream_tls(ctx, &ssl, &m)) {
        sys_os_mutex_enter(m);
        int n = TLS_IO_FAILED;
        short ev = POLLIN;
        if (*ssl)
            n = tls_io_read(*ssl, p, len, &ev);
        sys_os_mutex_leave(m);
        ctx->tls_ev = ev;
        return n == TLS_IO_AGAIN ? RTSP_TLS_NO_DATA : n;
    }
    ssize_t n;
    do {
        n = recv(fd, p, (size_t)len, 0);
    } while (n < 0 && errno == EINTR);
    return (int)n;
}

// Bytes TLS has decrypted and not yet handed out.
static uint32_t tls_pending_bytes(rtsp_client_ctx* ctx)
{
    SSL** ssl;
    SYS_MUTEX m;
    if (!stream_tls(ctx, &ssl, &m))
        return 0;
    sys_os_mutex_enter(m);
    int n = *ssl ? SSL_pending(*ssl) : 0;
    sys_os_mutex_leave(m);
    return n > 0 ? (uint32_t)n : 0;
}

static int tls_pending(rtsp_client_ctx* ctx)
{
    return tls_pending_bytes(ctx) > 0;
}

// What a pass waits for on the control stream: its bytes, and room to send while TLS has
// bytes of its own to send before it can read on.
static short stream_events(rtsp_client_ctx* ctx)
{
    return (short)(POLLIN | (ctx->tls_ev & POLLOUT));
}

char* rtsp_stream_room(rtsp_client_ctx* ctx, int* len)
{
    if (ctx->rtp_rcv_buf) {
        *len = (int)(ctx->rtp_t_len - ctx->rtp_rcv_len);
        return ctx->rtp_rcv_buf + ctx->rtp_rcv_len;
    }
    *len = (int)(RTSP_RCV_BUF_SIZE - ctx->rcv_dlen);
    return ctx->rcv_buf + ctx->rcv_dlen;
}

// The interleaved frame read into a block of its own: handed on once it is whole.
static void frame_rest_took(rtsp_client_ctx* ctx)
{
    if (ctx->rtp_rcv_len < ctx->rtp_t_len)
        return;
    rtsp_interleaved_rx(ctx, (uint8_t*)ctx->rtp_rcv_buf, ctx->rtp_t_len);
    free(ctx->rtp_rcv_buf);
    ctx->rtp_rcv_buf = NULL;
    ctx->rtp_t_len = 0;
    ctx->rtp_rcv_len = 0;
}

int rtsp_stream_took(rtsp_client_ctx* ctx, int n)
{
    if (ctx->rtp_rcv_buf) {
        ctx->rtp_rcv_len += (uint32_t)n;
        frame_rest_took(ctx);
        return RTSP_RX_DATA;
    }
    ctx->rcv_dlen += (uint32_t)n;
    if (ctx->rcv_dlen < RTSP_ITL_HDR_LEN)
        return RTSP_RX_DATA;
    ctx->rcv_buf[ctx->rcv_dlen] = '\0';
    return rtsp_tcp_data_rx(ctx);
}

// A camera may send each picture's delimiter in a write of its own, a few ms ahead of the
// slices; waking for it costs a task switch a picture for nothing. So while the last picture is
// whole and nothing is half read, the socket wakes us only for RTSP_HOLD_BYTES or more. A
// smaller frame that is all there is waits one receive pass at most.
static void hold_small(rtsp_client_ctx* ctx, SOCKET fd)
{
    SSL** ssl;
    SYS_MUTEX m;
    int want = ctx->au_ended && ctx->rcv_dlen == 0 && ctx->rtp_rcv_buf == NULL &&
               !stream_tls(ctx, &ssl, &m);   // a TLS record is never that small
    if (want == ctx->rx_held)
        return;
    int lowat = want ? RTSP_HOLD_BYTES : 1;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof(lowat)) == 0)
        ctx->rx_held = (uint8_t)want;
}

static SOCKET stream_fd(rtsp_client_ctx* ctx)
{
    if (rtsp_flags(ctx) & RTSP_FLAG_OVER_HTTP)
        return ctx->rtsp_recv ? ctx->rtsp_recv->cfd : INVALID_SOCKET_FD;
    return ctx->fd;
}

static uint32_t stream_waiting(SOCKET fd)
{
    int n = 0;
    return fd >= 0 && ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? (uint32_t)n : 0;
}

// A datagram socket tells only its next datagram's size; its memory in use counts them all,
// with each one's overhead, which no more than doubles it for media packets.
static uint32_t datagrams_waiting(SOCKET fd)
{
    uint32_t mem[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof(mem);
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, mem, &len) != 0 || len <= SK_MEMINFO_RMEM_ALLOC * sizeof(uint32_t))
        return stream_waiting(fd);
    return mem[SK_MEMINFO_RMEM_ALLOC] / 2;
}

uint32_t rtsp_rx_waiting(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return 0;
    uint32_t n = ctx->rx_after + ctx->ws_after + tls_pending_bytes(ctx);
    int udp = 0;
    for (int i = 0; i < RTSP_CH_NUM; i++) {
        if (ctx->channels[i].rtp_fd >= 0) {
            udp = 1;
            n += datagrams_waiting(ctx->channels[i].rtp_fd);
        }
    }
    if (udp)
        return n;   // the control connection carries no media then
    if (rtsp_flags(ctx) & RTSP_FLAG_OVER_WS)
        return n + (ctx->ws_http ? stream_waiting(ctx->ws_http->cfd) : 0);
    return n + stream_waiting(stream_fd(ctx));
}

static int stream_rx(rtsp_client_ctx* ctx, SOCKET fd, const char* fn)
{
    if (fd < 0)
        return RTSP_RX_ERROR;
    if (!tls_pending(ctx)) {
        struct pollfd pfd = {fd, stream_events(ctx), 0};
        int r = poll(&pfd, 1, RTSP_POLL_MS);
        if (r == 0 && ctx->rx_held) {
            // A small frame with nothing after it is read on the next pass.
            ctx->au_ended = 0;
            hold_small(ctx, fd);
        }
        if (r <= 0)
            return RTSP_RX_IDLE;
    }
    if (!rtsp_flag_get(&ctx->running))
        return RTSP_RX_IDLE;

    int room = 0;
    char* p = rtsp_stream_room(ctx, &room);
    int n = conn_read(ctx, fd, p, room);
    if (n == RTSP_TLS_NO_DATA)
        return RTSP_RX_IDLE;
    if (n > 0) {
        int rc = rtsp_stream_took(ctx, n);
        // An answer handled in there may have closed the connection, and its number be reused.
        if (rc != RTSP_RX_ERROR && stream_fd(ctx) == fd)
            hold_small(ctx, fd);
        return rc;
    }
    log_print_lv(LOG_LV_WARN, "%s, ret = %d, err = %s\r\n", fn, n, sys_os_get_socket_error());
    return RTSP_RX_ERROR;
}

int rtsp_over_tcp_rx(rtsp_client_ctx* ctx)
{
    return stream_rx(ctx, ctx->fd, "rtsp_over_tcp_rx");
}

int rtsp_over_http_rx(rtsp_client_ctx* ctx)
{
    return stream_rx(ctx, stream_fd(ctx), "rtsp_over_http_rx");
}

// One WebSocket payload of RTSP text or interleaved data into the stream splitter.
static void ws_rtsp_process(rtsp_client_ctx* ctx, const uint8_t* p, uint32_t len)
{
    while (len > 0) {
        if (ctx->rtp_rcv_buf) {
            uint32_t n = ctx->rtp_t_len - ctx->rtp_rcv_len;
            if (n > len)
                n = len;
            memcpy(ctx->rtp_rcv_buf + ctx->rtp_rcv_len, p, n);
            ctx->rtp_rcv_len += n;
            p += n;
            len -= n;
            frame_rest_took(ctx);
            continue;
        }
        uint32_t room = RTSP_RCV_BUF_SIZE - ctx->rcv_dlen;
        uint32_t n = len < room ? len : room;
        if (n == 0) {
            log_print_lv(LOG_LV_ERROR, "%s, bufflen=%d, tlen=%u, rcv_len=%u\r\n", "rtsp_ws_rtsp_process",
                         RTSP_RCV_BUF_SIZE, len, ctx->rcv_dlen);
            return;
        }
        memcpy(ctx->rcv_buf + ctx->rcv_dlen, p, n);
        ctx->rcv_dlen += n;
        ctx->rcv_buf[ctx->rcv_dlen] = '\0';
        p += n;
        len -= n;
        // A frame split across payloads continues in its own block; the rest of this payload
        // then goes there.
        if (ctx->rcv_dlen >= RTSP_ITL_HDR_LEN && rtsp_tcp_data_rx(ctx) == RTSP_RX_ERROR)
            return;
    }
}

// Sends one masked frame with payload under the send lock; 1 when all of it went out.
static int ws_send(rtsp_client_ctx* ctx, int opcode, const uint8_t* payload, uint32_t len)
{
    uint8_t buf[WS_MAX_HEADER_LEN + 125];
    if (len > 125)
        return 0;
    memcpy(buf + WS_MAX_HEADER_LEN, payload, len);
    sys_os_mutex_enter(ctx->tx_mutex);
    int hl = ws_encode_data(buf + WS_MAX_HEADER_LEN, (int)len, opcode, 1);
    int total = hl + (int)len;
    int n = (hl > 0 && ctx->ws_http) ? http_cln_tx(ctx->ws_http, (char*)buf + WS_MAX_HEADER_LEN - hl, total) : -1;
    sys_os_mutex_leave(ctx->tx_mutex);
    if (n != total) {
        log_print_lv(LOG_LV_ERROR, "%s, message send failed. slen=%d\r\n", "rtsp_ws_send_msg", n);
        return 0;
    }
    return 1;
}

// The frames in the WebSocket buffer: RTSP_RX_DATA, or RTSP_RX_ERROR to end the session.
static int ws_data_process(rtsp_client_ctx* ctx)
{
    WS_FRAME* f = &ctx->ws_frame;
    for (;;) {
        int r = ws_decode_data(f);
        if (r == 0)
            return RTSP_RX_DATA;
        if (r < 0) {
            log_print_lv(LOG_LV_ERROR, "%s, frame over %d bytes\r\n", "rtsp_ws_data_process", WS_MAXMESSAGE);
            return RTSP_RX_ERROR;
        }
        uint8_t* payload = f->buf + f->header_len;
        uint32_t used = f->header_len + f->payload_len;
        switch (f->opcode) {
        case WS_OPCODE_TEXT:
        case WS_OPCODE_BIN:
        case WS_OPCODE_CONT:
            ctx->ws_after = f->rcv_len - used;
            ws_rtsp_process(ctx, payload, f->payload_len);
            ctx->ws_after = 0;
            break;
        case WS_OPCODE_CLOSE:
            log_print_lv(LOG_LV_INFO, "%s, recv close message\r\n", "rtsp_ws_data_process");
            return RTSP_RX_ERROR;
        case WS_OPCODE_PING:
            if (!ws_send(ctx, WS_OPCODE_PONG, payload, f->payload_len))
                return RTSP_RX_ERROR;
            break;
        case WS_OPCODE_PONG:
            break;
        default:
            log_print_lv(LOG_LV_ERROR, "%s, unknown opcode %d\r\n", "rtsp_ws_data_process", (int)f->opcode);
            return RTSP_RX_ERROR;
        }
        memmove(f->buf, f->buf + used, f->rcv_len - used);
        f->rcv_len -= used;
    }
}

int rtsp_over_ws_rx(rtsp_client_ctx* ctx)
{
    HTTPREQ* req = ctx->ws_http;
    if (req == NULL || req->cfd < 0 || ctx->ws_buf == NULL)
        return RTSP_RX_ERROR;
    if (!tls_pending(ctx)) {
        struct pollfd pfd = {req->cfd, stream_events(ctx), 0};
        if (poll(&pfd, 1, RTSP_POLL_MS) <= 0)
            return RTSP_RX_IDLE;
    }
    if (!rtsp_flag_get(&ctx->running))
        return RTSP_RX_IDLE;
    WS_FRAME* f = &ctx->ws_frame;
    if (f->rcv_len >= ctx->ws_buf_size) {
        log_print_lv(LOG_LV_ERROR, "%s, frame larger than the buffer\r\n", "rtsp_over_ws_rx");
        return RTSP_RX_ERROR;
    }
    int n = conn_read(ctx, req->cfd, ctx->ws_buf + f->rcv_len, (int)(ctx->ws_buf_size - f->rcv_len));
    if (n == RTSP_TLS_NO_DATA)
        return RTSP_RX_IDLE;
    if (n <= 0) {
        log_print_lv(LOG_LV_WARN, "%s, ret = %d, err = %s\r\n", "rtsp_over_ws_rx", n, sys_os_get_socket_error());
        return RTSP_RX_ERROR;
    }
    f->rcv_len += (uint32_t)n;
    if (f->rcv_len < 4)
        return RTSP_RX_DATA;
    return ws_data_process(ctx);
}


int rtsp_tcp_rx(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return RTSP_RX_ERROR;
    if (rtsp_flags(ctx) & RTSP_FLAG_OVER_HTTP)
        return rtsp_over_http_rx(ctx);
    if (rtsp_flags(ctx) & RTSP_FLAG_OVER_WS)
        return rtsp_over_ws_rx(ctx);
    return rtsp_over_tcp_rx(ctx);
}

/* ---- UDP ---- */

static int from_server(rtsp_client_ctx* ctx, const struct sockaddr_storage* from)
{
    const struct sockaddr_storage* peer = &ctx->peer;
    if (from->ss_family == AF_INET && peer->ss_family == AF_INET)
        return ((const struct sockaddr_in*)from)->sin_addr.s_addr ==
               ((const struct sockaddr_in*)peer)->sin_addr.s_addr;
    if (from->ss_family == AF_INET6 && peer->ss_family == AF_INET6)
        return memcmp(&((const struct sockaddr_in6*)from)->sin6_addr,
                      &((const struct sockaddr_in6*)peer)->sin6_addr, sizeof(struct in6_addr)) == 0;
    return 0;
}

// The channel stays with its first SSRC; another one is taken only after a silence.
static int ssrc_accepted(rtsp_client_ctx* ctx, int index, uint32_t ssrc)
{
    rtsp_udp_src* s = &ctx->src[index];
    uint32_t now = sys_os_get_ms();
    if (!s->locked || (ssrc != s->ssrc && now - s->last_ms >= RTSP_SSRC_RELOCK_MS)) {
        s->ssrc = ssrc;
        s->locked = 1;
    } else if (ssrc != s->ssrc) {
        return 0;
    }
    s->last_ms = now;
    return 1;
}

static void rtcp_rx(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len, int index)
{
    // A sender report sets the media clock; take it only from the source being played.
    if (len >= 8 && p[1] == RTSP_RTCP_PT_SR && ctx->src[index].locked &&
        get_be32(p + 4) != ctx->src[index].ssrc)
        return;
    rtcp_packet(ctx, p, len, index);
}

int rtsp_udp_data_rx(rtsp_client_ctx* ctx, uint8_t* packet, uint32_t len, int index)
{
    if (ctx == NULL || packet == NULL || index < 0 || index >= RTSP_CH_NUM)
        return 0;
    if (is_rtcp(packet, len)) {
        if (index < RTSP_CH_BACK)
            rtcp_rx(ctx, packet, len, index);
        return 0;
    }
    if (index >= RTSP_CH_BACK || len < RTP_HDR_LEN)
        return 0;
    if (!ssrc_accepted(ctx, index, get_be32(packet + 8)))
        return 0;
    return media_packet(ctx, packet, len, index);
}

void rtsp_udp_drop_summary(rtsp_client_ctx* ctx, int now_too)
{
    if (ctx == NULL)
        return;
    rtsp_udp_drops* d = &ctx->udp_drops;
    if (d->shorter == 0 && d->foreign == 0 && d->errors == 0)
        return;
    if (!log_pace_due(&d->pace, sys_os_get_ms(), RTSP_UDP_DROP_LOG_MS, now_too))
        return;
    log_print_lv(LOG_LV_WARN, "%s, dropped %u short and %u foreign datagrams, %u reads failed (last error %d)\r\n",
                 "rtsp_udp_rx", d->shorter, d->foreign, d->errors, d->last_error);
    d->shorter = 0;
    d->foreign = 0;
    d->errors = 0;
}

static int udp_read(rtsp_client_ctx* ctx, SOCKET fd, uint8_t* buf, int index, int mc, int rtcp)
{
    struct sockaddr_storage from;
    socklen_t fl = sizeof(from);
    memset(&from, 0, sizeof(from));
    ssize_t n = recvfrom(fd, buf, RTSP_UDP_PKT_MAX, 0, (struct sockaddr*)&from, &fl);
    // Counted, not logged one by one (RTSP_UDP_DROP_LOG_MS).
    if (n < 0) {
        ctx->udp_drops.errors++;
        ctx->udp_drops.last_error = sys_os_get_socket_error_num();
        return 0;
    }
    // Anyone may send to our ports; only the server's datagrams are media. Checked first, so
    // a stranger's datagram costs nothing but a count.
    if (!mc && !from_server(ctx, &from)) {
        ctx->udp_drops.foreign++;
        return 0;
    }
    if (n < RTSP_UDP_PKT_MIN) {
        ctx->udp_drops.shorter++;
        return 0;
    }
    if (rtcp) {
        rtcp_rx(ctx, buf, (uint32_t)n, index);
        return 0;
    }
    return rtsp_udp_data_rx(ctx, buf, (uint32_t)n, index);
}

int rtsp_udp_rx(rtsp_client_ctx* ctx)
{
    struct pollfd pfd[2 * RTSP_CH_NUM];
    int slot[2 * RTSP_CH_NUM];
    int nfds = 0;
    if (ctx == NULL)
        return RTSP_RX_IDLE;
    for (int i = 0; i < RTSP_CH_NUM; i++) {
        rtsp_media_channel* ch = &ctx->channels[i];
        if (ch->rtp_fd >= 0) {
            pfd[nfds] = {ch->rtp_fd, POLLIN, 0};
            slot[nfds++] = 2 * i;
        }
        if (ch->rtcp_fd >= 0) {
            pfd[nfds] = {ch->rtcp_fd, POLLIN, 0};
            slot[nfds++] = 2 * i + 1;
        }
    }
    if (nfds == 0) {
        usleep(RTSP_POLL_MS * 1000 / 10);
        return RTSP_RX_IDLE;
    }
    int r = poll(pfd, (nfds_t)nfds, RTSP_POLL_MS);
    if (r <= 0 || !rtsp_flag_get(&ctx->running))
        return RTSP_RX_IDLE;

    uint8_t buf[RTSP_UDP_PKT_MAX];
    int mc = (rtsp_flags(ctx) & RTSP_FLAG_MC_IN_USE) != 0;
    int got = 0;    // accepted media packets: only they tell the stream is alive
    for (int k = 0; k < nfds; k++) {
        if (!(pfd[k].revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        got += udp_read(ctx, pfd[k].fd, buf, slot[k] / 2, mc, slot[k] & 1);
    }
    return got ? RTSP_RX_DATA : RTSP_RX_IDLE;
}

/* ---- SETUP ---- */

static int control_family(rtsp_client_ctx* ctx)
{
    return ctx->addrs.ipv4_found ? AF_INET : AF_INET6;
}

static void close_fd(SOCKET* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = INVALID_SOCKET_FD;
}

int rtsp_setup_channel(rtsp_client_ctx* ctx, int channel)
{
    if (ctx == NULL || channel < 0 || channel >= RTSP_CH_NUM)
        return 0;
    rtsp_media_channel* ch = &ctx->channels[channel];
    ctx->state = RTSP_STATE_SETUP + (uint32_t)channel;

    if (rtsp_flags(ctx) & RTSP_FLAG_RTP_OVER_TCP) {
        ch->interleaved = (uint16_t)(2 * channel);
    } else if (rtsp_flags(ctx) & RTSP_FLAG_MC_IN_USE) {
        if (ch->r_port == 0)
            ch->r_port = rtsp_alloc_rtp_port();
        ch->l_port = ch->r_port;
    } else {
        // A retry over UDP must not leave the first attempt's sockets behind.
        close_fd(&ch->rtp_fd);
        close_fd(&ch->rtcp_fd);
        // Our ports lie in the system's ephemeral range, so another socket may hold one; the
        // next pair is tried rather than failing the session.
        for (int i = 0; i < RTSP_PORT_TRIES && ch->rtcp_fd < 0; i++) {
            close_fd(&ch->rtp_fd);
            ch->l_port = rtsp_alloc_rtp_port();
            ch->rtp_fd = rcua_init_udp_connection(ch->l_port, control_family(ctx));
            if (ch->rtp_fd >= 0)
                ch->rtcp_fd =
                    rcua_init_udp_connection((uint16_t)(ch->l_port + 1), control_family(ctx));
        }
        if (ch->rtp_fd < 0)
            return 0;
        if (ch->rtcp_fd < 0)
            log_print_lv(LOG_LV_WARN, "%s, init rtcp udp connection failed\r\n",
                         "rtsp_setup_channel");
    }

    rtsp_msg_buf* msg = rcua_build_setup(ctx, channel);
    if (msg == NULL)
        return 0;
    int ok = rcua_send_rtsp_msg(ctx, msg);
    rtsp_free_msg(msg);
    return ok;
}

int rtsp_get_transport_info(rtsp_client_ctx* ctx, rtsp_msg_buf* rx, int channel)
{
    if (ctx == NULL || rx == NULL || channel < 0 || channel >= RTSP_CH_NUM)
        return 0;
    rtsp_media_channel* ch = &ctx->channels[channel];
    if (rtsp_find_headline(rx, "Transport") == NULL)
        return 0;

    if (rtsp_flags(ctx) & RTSP_FLAG_RTP_OVER_TCP)
        return rtsp_get_tcp_transport(rx, &ch->interleaved);

    if (rtsp_flags(ctx) & RTSP_FLAG_MC_IN_USE) {
        if (!rtsp_get_mc_transport(rx, ch->destination, sizeof(ch->destination), &ch->r_port) ||
            ch->destination[0] == '\0' || ch->r_port == 0)
            return 0;
        ch->l_port = ch->r_port;
        close_fd(&ch->rtp_fd);
        close_fd(&ch->rtcp_fd);
        ch->rtp_fd = rcua_init_mc_connection(ch->l_port, ch->destination);
        if (ch->rtp_fd < 0)
            return 0;
        ch->rtcp_fd = rcua_init_mc_connection((uint16_t)(ch->l_port + 1), ch->destination);
        if (ch->rtcp_fd < 0)
            log_print_lv(LOG_LV_WARN, "%s, init rtcp multicast connection failed\r\n",
                         "rtsp_setup_res");
        return 1;
    }
    if (!rtsp_get_udp_transport(rx, &ch->l_port, &ch->r_port))
        return 0;
    // A server that names its source is held to it from the first datagram: a stream still
    // sent to this port for an earlier session (another channel of the same recorder, say)
    // would otherwise be locked first and played in its place. One that sends from another
    // source after all is taken once the named one stayed silent, as any relock.
    uint32_t ssrc = 0;
    if (channel < RTSP_CH_BACK && rtsp_get_transport_ssrc(rx, &ssrc)) {
        ctx->src[channel].ssrc = ssrc;
        ctx->src[channel].locked = 1;
        ctx->src[channel].last_ms = sys_os_get_ms();
    }
    return 1;
}
