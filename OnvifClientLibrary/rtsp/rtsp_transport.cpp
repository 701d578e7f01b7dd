#include "rtsp_transport.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aac_rtp_rx.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "mjpeg_rtp_rx.h"
#include "mpeg4_rtp_rx.h"
#include "pcm_rtp_rx.h"
#include "rtsp_codec.h"
#include "rtsp_msg.h"
#include "sys_log.h"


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
    SOCKET fd = socket(family, SOCK_DGRAM, 0);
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
    SOCKET fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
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

/* ---- connecting ---- */

// Like tcp_connect_timeout, but gives up as soon as the session is closed, so closing a
// session whose camera is offline does not wait out the whole time-out.
static SOCKET connect_session(rtsp_client_ctx* ctx, const struct sockaddr* sa, socklen_t sl)
{
    SOCKET fd = socket(sa->sa_family, SOCK_STREAM, 0);
    if (fd < 0)
        return INVALID_SOCKET_FD;
    int fl = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    int rc = connect(fd, sa, sl);
    if (rc != 0 && errno != EINPROGRESS) {
        close(fd);
        return INVALID_SOCKET_FD;
    }
    uint32_t start = sys_os_get_ms();
    while (rc != 0) {
        if (!rtsp_flag_get(&ctx->running) || sys_os_get_ms() - start >= ctx->conn_timeout * 1000) {
            close(fd);
            return INVALID_SOCKET_FD;
        }
        struct pollfd p = {fd, POLLOUT, 0};
        int r = poll(&p, 1, RTSP_CONNECT_SLICE_MS);
        if (r < 0 && errno != EINTR) {
            close(fd);
            return INVALID_SOCKET_FD;
        }
        if (r > 0) {
            int err = 0;
            socklen_t el = sizeof(err);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) != 0 || err != 0) {
                close(fd);
                return INVALID_SOCKET_FD;
            }
            rc = 0;
        }
    }
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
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
    if (ctx == NULL)
        return 0;
    if (!get_address_by_name(ctx->host, NET_PROTO_TCP, &ctx->addrs) ||
        (!ctx->addrs.ipv4_found && !ctx->addrs.ipv6_found)) {
        log_print_lv(LOG_LV_ERROR, "%s, invalid ip: %s\r\n", "rtsp_client_start", ctx->host);
        return 0;
    }
    struct sockaddr_storage sa;
    socklen_t sl;
    memset(&sa, 0, sizeof(sa));
    if (ctx->addrs.ipv4_found) {
        struct sockaddr_in a = ctx->addrs.ipv4_addr;
        a.sin_port = htons((uint16_t)ctx->port);
        memcpy(&sa, &a, sizeof(a));
        sl = sizeof(a);
    } else {
        struct sockaddr_in6 a = ctx->addrs.ipv6_addr;
        a.sin6_port = htons((uint16_t)ctx->port);
        memcpy(&sa, &a, sizeof(a));
        sl = sizeof(a);
    }
    SOCKET fd = connect_session(ctx, (struct sockaddr*)&sa, sl);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, %s:%d connect fail!!!\r\n", "rtsp_client_start", ctx->host,
                     (int)ctx->port);
        return 0;
    }
    // A peer that stops reading must not hold PAUSE or TEARDOWN on the caller's thread.
    struct timeval tv = {(time_t)ctx->conn_timeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    set_buffers(fd, "rtsp_client_start", "\n");

    memcpy(&ctx->peer, &sa, sizeof(sa));
    ctx->peer_len = sl;
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->fd = fd;
    sys_os_mutex_leave(ctx->tx_mutex);

    if (rtsp_flags(ctx) & RTSP_FLAG_TLS) {
        // TLS comes with the secured transports; until then an rtsps URL cannot connect.
        log_print_lv(LOG_LV_ERROR, "%s, TLS not available\r\n", "rtsp_ssl_conn");
        return 0;
    }
    return send_first_options(ctx);
}

int rtsp_over_http_start(rtsp_client_ctx* ctx)
{
    (void)ctx;
    log_print_lv(LOG_LV_ERROR, "%s, http tunnel not available\r\n", "rtsp_over_http_start");
    return 0;
}

int rtsp_over_ws_start(rtsp_client_ctx* ctx)
{
    (void)ctx;
    log_print_lv(LOG_LV_ERROR, "%s, websocket not available\r\n", "rtsp_over_ws_start");
    return 0;
}

int rtsp_ssl_send(rtsp_client_ctx* ctx, const char* data, int len)
{
    if (ctx == NULL || data == NULL || len < 0)
        return -1;
    int sent = 0;
    while (sent < len) {
        sys_os_mutex_enter(ctx->ssl_mutex);
        if (ctx->ssl == NULL) {
            sys_os_mutex_leave(ctx->ssl_mutex);
            return -1;
        }
        int n = SSL_write(ctx->ssl, data + sent, len - sent);
        int err = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ctx->ssl, n);
        sys_os_mutex_leave(ctx->ssl_mutex);
        if (n > 0) {
            sent += n;
        } else if (err == SSL_ERROR_WANT_READ) {
            usleep(10 * 1000);
        } else if (err != SSL_ERROR_WANT_WRITE) {
            return -1;
        }
    }
    return sent;
}

/* ---- media dispatch ---- */

static void video_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len)
{
    switch (ctx->media_info.v_codec) {
    case VIDEO_CODEC_H264:
        h264_rtp_rx(&ctx->v_rx, p, len);
        break;
    case VIDEO_CODEC_H265:
        h265_rtp_rx(&ctx->v_rx, p, len);
        break;
    case VIDEO_CODEC_JPEG:
        mjpeg_rtp_rx(&ctx->v_rx, p, len);
        break;
    case VIDEO_CODEC_MP4:
        mpeg4_rtp_rx(&ctx->v_rx, p, len);
        break;
    default:
        break;
    }
}

static void audio_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (ctx->media_info.a_codec == AUDIO_CODEC_AAC)
        aac_rtp_rx(&ctx->a_rx, p, len);
    else if (ctx->media_info.a_codec != AUDIO_CODEC_NONE)
        pcm_rtp_rx(&ctx->a_rx, p, len);
}

static void rtcp_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len, int index)
{
    sys_os_mutex_enter(ctx->cb_mutex);
    if (ctx->rtcp_cb)
        ctx->rtcp_cb(p, (int)len, index, ctx->user);
    sys_os_mutex_leave(ctx->cb_mutex);
}

static void media_packet(rtsp_client_ctx* ctx, uint8_t* p, uint32_t len, int index)
{
    if (index == RTSP_CH_VIDEO)
        video_packet(ctx, p, len);
    else if (index == RTSP_CH_AUDIO)
        audio_packet(ctx, p, len);
    else if (index == RTSP_CH_METADATA && ctx->m_rx.buffer)
        pcm_rtp_rx(&ctx->m_rx, p, len);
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
        if (c == ctx->channels[i].interleaved) {
            media_packet(ctx, p, n, i);
            return;
        }
        if (c == ctx->channels[i].interleaved + 1) {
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
}

static void drop_front(rtsp_client_ctx* ctx, uint32_t n)
{
    memmove(ctx->rcv_buf, ctx->rcv_buf + n, ctx->rcv_dlen - n);
    ctx->rcv_dlen -= n;
    ctx->rcv_buf[ctx->rcv_dlen] = '\0';
}

// A start word cut by a segment boundary ("RTSP/1" now, ".0 200" next read) is no garbage.
static int is_msg_start_prefix(const char* b, uint32_t n)
{
    static const char* const words[] = {"RTSP/1.0", "OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP",
                                        "PLAY", "PAUSE", "TEARDOWN", "GET_PARAMETER",
                                        "SET_PARAMETER", "REDIRECT", "RECORD"};
    for (size_t i = 0; i < sizeof(words) / sizeof(words[0]); i++) {
        size_t wl = strlen(words[i]);
        if (n < wl && memcmp(b, words[i], n) == 0)
            return 1;
    }
    return 0;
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
            rtsp_interleaved_rx(ctx, (uint8_t*)b, total);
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
        if (is_msg_start_prefix(b, n))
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

static int conn_read(rtsp_client_ctx* ctx, SOCKET fd, char* p, int len)
{
    if (rtsp_flags(ctx) & RTSP_FLAG_TLS) {
        sys_os_mutex_enter(ctx->ssl_mutex);
        int n = ctx->ssl ? SSL_read(ctx->ssl, p, len) : -1;
        sys_os_mutex_leave(ctx->ssl_mutex);
        return n;
    }
    ssize_t n;
    do {
        n = recv(fd, p, (size_t)len, 0);
    } while (n < 0 && errno == EINTR);
    return (int)n;
}

static int tls_pending(rtsp_client_ctx* ctx)
{
    if (!(rtsp_flags(ctx) & RTSP_FLAG_TLS))
        return 0;
    sys_os_mutex_enter(ctx->ssl_mutex);
    int n = ctx->ssl ? SSL_pending(ctx->ssl) : 0;
    sys_os_mutex_leave(ctx->ssl_mutex);
    return n > 0;
}

static int stream_rx(rtsp_client_ctx* ctx, SOCKET fd, const char* fn)
{
    if (fd < 0)
        return RTSP_RX_ERROR;
    if (!tls_pending(ctx)) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, RTSP_POLL_MS);
        if (r <= 0)
            return RTSP_RX_IDLE;
    }
    if (!rtsp_flag_get(&ctx->running))
        return RTSP_RX_IDLE;

    int n;
    if (ctx->rtp_rcv_buf) {
        n = conn_read(ctx, fd, ctx->rtp_rcv_buf + ctx->rtp_rcv_len,
                      (int)(ctx->rtp_t_len - ctx->rtp_rcv_len));
        if (n > 0) {
            ctx->rtp_rcv_len += (uint32_t)n;
            if (ctx->rtp_rcv_len >= ctx->rtp_t_len) {
                rtsp_interleaved_rx(ctx, (uint8_t*)ctx->rtp_rcv_buf, ctx->rtp_t_len);
                free(ctx->rtp_rcv_buf);
                ctx->rtp_rcv_buf = NULL;
                ctx->rtp_t_len = 0;
                ctx->rtp_rcv_len = 0;
            }
            return RTSP_RX_DATA;
        }
    } else {
        n = conn_read(ctx, fd, ctx->rcv_buf + ctx->rcv_dlen, (int)(RTSP_RCV_BUF_SIZE - ctx->rcv_dlen));
        if (n > 0) {
            ctx->rcv_dlen += (uint32_t)n;
            if (ctx->rcv_dlen < RTSP_ITL_HDR_LEN)
                return RTSP_RX_DATA;
            ctx->rcv_buf[ctx->rcv_dlen] = '\0';
            return rtsp_tcp_data_rx(ctx);
        }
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
    return stream_rx(ctx, ctx->rtsp_recv ? ctx->rtsp_recv->cfd : INVALID_SOCKET_FD,
                     "rtsp_over_http_rx");
}

int rtsp_over_ws_rx(rtsp_client_ctx* ctx)
{
    (void)ctx;
    return RTSP_RX_ERROR;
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

static int is_rtcp(const uint8_t* p, uint32_t len)
{
    return len > 1 && ((p[1] >= 192 && p[1] <= 195) || (p[1] >= 200 && p[1] <= 210));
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
    media_packet(ctx, packet, len, index);
    return 1;
}

static int udp_read(rtsp_client_ctx* ctx, SOCKET fd, uint8_t* buf, int index, int mc, int rtcp)
{
    struct sockaddr_storage from;
    socklen_t fl = sizeof(from);
    memset(&from, 0, sizeof(from));
    ssize_t n = recvfrom(fd, buf, RTSP_UDP_PKT_MAX, 0, (struct sockaddr*)&from, &fl);
    if (n < RTSP_UDP_PKT_MIN) {
        log_print_lv(LOG_LV_ERROR, "%s, recvfrom return %d, err[%s]!!!\r\n", "rtsp_udp_rx", (int)n,
                     sys_os_get_socket_error());
        return 0;
    }
    // Anyone may send to our ports; only the server's datagrams are media.
    if (!mc && !from_server(ctx, &from))
        return 0;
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
    return rtsp_get_udp_transport(rx, &ch->l_port, &ch->r_port);
}
