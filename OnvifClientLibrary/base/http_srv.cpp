#include "http_srv.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "sys_log.h"
#include "text_buf.h"

#define REDACT_LOG_LEN 2048
#define ACCEPT_BURST 256                // connections taken per readable listening socket

// Slot state and flags cross threads: the acceptor publishes a slot, its receive thread
// serves it, the owner frees it from anywhere.
static uint32_t ld(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void st(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

static uint32_t* state_p(HTTPSRV* srv, HTTPCLN* cln)
{
    static uint32_t none = HTTP_CLN_ST_FREE;
    int i = srv ? pps_get_index(srv->cln_fl, cln) : -1;
    return i < 0 || !srv->cln_state ? &none : &srv->cln_state[i];
}

static const char* tls_err_text()
{
    unsigned long e = ERR_peek_last_error();
    const char* r = e ? ERR_reason_error_string(e) : NULL;
    return r ? r : "no TLS error";
}

static uint32_t uptime_s() { return (uint32_t)sys_os_get_uptime(); }

// Time from then to now. A slot another thread set up after now was read is not from the
// past: 0, never an unsigned wrap that reads as ages old.
static uint32_t since(uint32_t now, uint32_t then)
{
    return (int32_t)(now - then) > 0 ? now - then : 0;
}

static uint32_t body_limit(const HTTPSRV* srv)
{
    return srv->max_body ? srv->max_body : HTTP_SRV_MAX_BODY;
}

// ---- client slots ----

HTTPCLN* http_get_idle_cln(HTTPSRV* srv)
{
    if (!srv || !srv->cln_fl)
        return NULL;
    HTTPCLN* cln = (HTTPCLN*)pps_fl_pop(srv->cln_fl);
    if (!cln)
        return NULL;
    memset(cln, 0, sizeof(*cln));
    cln->cfd = INVALID_SOCKET_FD;
    cln->use_count = 1;
    cln->use_mutex = sys_os_create_mutex();
    log_print_lv(LOG_LV_INFO, "%s, p_cln=%p, index[%u]\r\n", "http_get_idle_cln", (void*)cln,
                 (unsigned)pps_get_index(srv->cln_fl, cln));
    return cln;
}

int http_get_cln_index(HTTPSRV* srv, HTTPCLN* cln)
{
    if (!srv || !srv->cln_fl)
        return -1;
    return pps_get_index(srv->cln_fl, cln);
}

HTTPCLN* http_get_cln_by_index(HTTPSRV* srv, uint32_t index)
{
    if (!srv || !srv->cln_fl)
        return NULL;
    return (HTTPCLN*)pps_get_node_by_index(srv->cln_fl, index);
}

// The receive thread that serves the slot.
static HTTP_RX* rx_of(HTTPSRV* srv, HTTPCLN* cln)
{
    int i = pps_get_index(srv->cln_fl, cln);
    return i < 0 || !srv->rx ? NULL : &srv->rx[(uint32_t)i / HTTP_SRV_CLN_PER_THREAD];
}

// Whether the peer's bytes (or its end) wait to be read.
static int has_input(SOCKET fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Reads and drops what a lingering connection has; 1 while the peer may send more.
static int linger_drain(SOCKET fd)
{
    char junk[HTTP_SRV_RCV_BUF_LEN];
    for (int i = 0; i < 16; i++) {
        ssize_t r = recv(fd, junk, sizeof(junk), MSG_DONTWAIT);
        if (r > 0 || (r < 0 && errno == EINTR))
            continue;
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return 1;
}

// Closes the connection that has lingered longest, with what it sent read first (its request
// has had the most time to arrive), so the close sends no reset. 0 when none lingers.
static int linger_shed(HTTP_RX* rx)
{
    if (rx->linger_n == 0)
        return 0;
    linger_drain(rx->linger[0].fd);
    close(rx->linger[0].fd);
    memmove(rx->linger, rx->linger + 1, (rx->linger_n - 1) * sizeof(HTTP_LINGER));
    rx->linger_n--;
    return 1;
}

// The peer gets the end of the stream; what it still sends is read and dropped by the
// receive thread that owns rx until it closes too or HTTP_SRV_LINGER_MS pass.
static void linger_add(HTTP_RX* rx, SOCKET fd, uint32_t for_ms)
{
    shutdown(fd, SHUT_WR);
    if (rx->linger_n >= HTTP_SRV_LINGER_MAX)
        linger_shed(rx);   // bounded
    rx->linger[rx->linger_n].fd = fd;
    rx->linger[rx->linger_n].since_ms = sys_os_get_ms();
    rx->linger[rx->linger_n].for_ms = for_ms;
    rx->linger_n++;
}

// Closes the lingering connections that are done (fd set to -1 by the caller) or whose time
// is up; keeps the rest in order.
static void linger_sweep(HTTP_RX* rx, uint32_t now_ms)
{
    uint32_t k = 0;
    for (uint32_t j = 0; j < rx->linger_n; j++) {
        HTTP_LINGER* l = &rx->linger[j];
        if (l->fd >= 0 && since(now_ms, l->since_ms) >= l->for_ms) {
            linger_drain(l->fd);
            close(l->fd);
            l->fd = INVALID_SOCKET_FD;
        }
        if (l->fd >= 0)
            rx->linger[k++] = *l;
    }
    rx->linger_n = k;
}

// Closes everything the slot holds and puts it back in the pool. Only the thread that serves
// the slot, or anyone once that thread no longer looks at it, may call this. With rx (the
// slot's thread) a connection its owner let go after its answer lingers there.
static void cln_release(HTTPSRV* srv, HTTPCLN* cln, HTTP_RX* rx)
{
    log_print_lv(LOG_LV_INFO, "%s, p_cln=%p, index[%u]\r\n", "http_free_used_cln", (void*)cln,
                 (unsigned)pps_get_index(srv->cln_fl, cln));
    // An owner that just marked the slot may still be inside use_mutex.
    sys_os_mutex_enter(cln->use_mutex);
    sys_os_mutex_leave(cln->use_mutex);
    if (cln->ssl) {
        sys_os_mutex_enter(cln->ssl_mutex);
        if (ld(state_p(srv, cln)) == HTTP_CLN_ST_OPEN)
            SSL_shutdown(cln->ssl);   // non-blocking: close_notify if it fits, never waits
        SSL_free(cln->ssl);
        cln->ssl = NULL;
        sys_os_mutex_leave(cln->ssl_mutex);
    }
    sys_os_destroy_sig_mutex(cln->ssl_mutex);
    cln->ssl_mutex = NULL;
    if (cln->cfd >= 0) {
        if (cln->linger && rx)
            linger_add(rx, cln->cfd, HTTP_SRV_LINGER_MS);
        else
            close(cln->cfd);
        cln->cfd = INVALID_SOCKET_FD;
    }
    free(cln->dyn_recv_buf);
    cln->dyn_recv_buf = NULL;
    cln->p_rbuf = NULL;
    sys_os_destroy_sig_mutex(cln->use_mutex);
    cln->use_mutex = NULL;
    st(state_p(srv, cln), HTTP_CLN_ST_FREE);
    pps_wait_mutex(srv->cln_ul);
    pps_ctx_ul_del(srv->cln_ul, cln);
    pps_post_mutex(srv->cln_ul);
    pps_fl_push(srv->cln_fl, cln);
    // A preferred connection waits for this slot: the acceptor may be asleep in its poll.
    if (ld(&srv->pending_n) > 0 && srv->rx)
        eventfd_write(srv->rx[0].wake_fd, 1);
}

void http_free_used_cln(HTTPSRV* srv, HTTPCLN* cln)
{
    if (!srv || !cln || http_get_cln_index(srv, cln) < 0)
        return;
    sys_os_mutex_enter(cln->use_mutex);
    if (cln->use_count <= 0 || ld(state_p(srv, cln)) == HTTP_CLN_ST_FREE) {
        sys_os_mutex_leave(cln->use_mutex);
        log_print_lv(LOG_LV_WARN, "%s, p_cln=%p freed twice\r\n", "http_free_used_cln", (void*)cln);
        return;
    }
    if (--cln->use_count > 0) {
        sys_os_mutex_leave(cln->use_mutex);
        return;
    }
    // The slot's receive thread may be polling the socket or about to announce a close:
    // wake it and let it put the slot back (http_srv_deinit does it once threads ended).
    // An open connection, its answer out, is closed gracefully there.
    uint32_t s = ld(state_p(srv, cln));
    if (s == HTTP_CLN_ST_HANDSHAKE)
        shutdown(cln->cfd, SHUT_RDWR);
    if (s == HTTP_CLN_ST_OPEN)
        cln->linger = 1;
    HTTP_RX* rx = rx_of(srv, cln);
    st(&cln->free_req, 1);   // last: from here the receive thread may release the slot
    sys_os_mutex_leave(cln->use_mutex);
    if (s == HTTP_CLN_ST_OPEN && rx)
        eventfd_write(rx->wake_fd, 1);
}

int http_cln_is_open(HTTPCLN* cln)
{
    return cln && ld(state_p(cln->p_srv, cln)) == HTTP_CLN_ST_OPEN && !ld(&cln->free_req);
}

uint32_t http_set_data_mode(HTTPCLN* cln, int on)
{
    if (!cln)
        return 0;
    if (on)
        cln->flags |= HTTP_CLN_FLAG_DATA;
    else
        cln->flags &= ~HTTP_CLN_FLAG_DATA;
    return cln->flags & HTTP_CLN_FLAG_DATA;
}

int http_get_cln_addr(HTTPCLN* cln, struct sockaddr** local, struct sockaddr** peer)
{
    static thread_local struct sockaddr_storage own;
    if (!cln || !cln->p_srv)
        return 0;
    HTTPSRV* srv = cln->p_srv;
    socklen_t len = sizeof(own);
    if (cln->ipv4) {
        if (local) {
            if (srv->addrs.ipv4_addr.sin_addr.s_addr == htonl(INADDR_ANY)) {
                getsockname(cln->cfd, (struct sockaddr*)&own, &len);
                *local = (struct sockaddr*)&own;
            } else {
                *local = (struct sockaddr*)&srv->addrs.ipv4_addr;
            }
        }
        if (peer)
            *peer = (struct sockaddr*)&cln->addr4;
        return 1;
    }
    if (cln->ipv6) {
        if (local) {
            if (IN6_IS_ADDR_UNSPECIFIED(&srv->addrs.ipv6_addr.sin6_addr)) {
                getsockname(cln->cfd, (struct sockaddr*)&own, &len);
                *local = (struct sockaddr*)&own;
            } else {
                *local = (struct sockaddr*)&srv->addrs.ipv6_addr;
            }
        }
        if (peer)
            *peer = (struct sockaddr*)&cln->addr6;
        return 1;
    }
    return 0;
}

// ---- callbacks ----

void http_srv_set_msg_cb(HTTPSRV* srv, HTTP_MSG_CB cb, void* user)
{
    if (!srv)
        return;
    sys_os_mutex_enter(srv->mutex_cb);
    srv->msg_cb = cb;
    srv->msg_user = user;
    sys_os_mutex_leave(srv->mutex_cb);
}

void http_srv_set_data_cb(HTTPSRV* srv, HTTP_DATA_CB cb, void* user)
{
    if (!srv)
        return;
    sys_os_mutex_enter(srv->mutex_cb);
    srv->data_cb = cb;
    srv->data_user = user;
    sys_os_mutex_leave(srv->mutex_cb);
}

void http_srv_set_accept_cb(HTTPSRV* srv, HTTP_ACCEPT_CB cb, void* user)
{
    if (!srv)
        return;
    sys_os_mutex_enter(srv->mutex_cb);
    srv->accept_cb = cb;
    srv->accept_user = user;
    sys_os_mutex_leave(srv->mutex_cb);
}

void http_srv_set_reserve(HTTPSRV* srv, uint32_t slots)
{
    if (srv)
        st(&srv->reserve, slots < srv->max_cln_nums ? slots : srv->max_cln_nums);
}

int http_srv_slots_wanted(HTTPSRV* srv)
{
    return srv && (ld(&srv->pending_n) > 0 || ld(&srv->backlog));
}

void http_srv_set_limits(HTTPSRV* srv, uint32_t req_deadline_ms, uint32_t max_per_peer)
{
    if (!srv)
        return;
    if (req_deadline_ms)
        st(&srv->req_deadline_ms, req_deadline_ms);
    if (max_per_peer)
        st(&srv->max_per_peer, max_per_peer);
}

// 1 when the comma-separated header value names token (no case).
static int has_token(const char* v, const char* token)
{
    size_t tl = strlen(token);
    while (v && *v) {
        while (*v == ' ' || *v == '\t' || *v == ',')
            v++;
        const char* e = v;
        while (*e && *e != ',')
            e++;
        const char* t = e;
        while (t > v && (t[-1] == ' ' || t[-1] == '\t'))
            t--;
        if ((size_t)(t - v) == tl && strncasecmp(v, token, tl) == 0)
            return 1;
        v = e;
    }
    return 0;
}

int http_srv_req_persistent(HTTPMSG* msg)
{
    if (!msg)
        return 0;
    HDRV* h = http_find_headline(msg, "Connection");
    const char* v = h ? h->value_string : NULL;
    if (v && has_token(v, "close"))
        return 0;
    if (v && has_token(v, "keep-alive"))
        return 1;
    // The request line after the method: "<target> HTTP/1.x".
    const char* line = msg->value_string;
    size_t n = line ? strlen(line) : 0;
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n'))
        n--;
    return n >= 8 && strncmp(line + n - 8, "HTTP/1.1", 8) == 0;
}

void http_srv_set_idle(HTTPSRV* srv, uint32_t keepalive_s, uint32_t other_s)
{
    if (!srv)
        return;
    if (keepalive_s)
        st(&srv->ka_idle_s, keepalive_s);
    if (other_s)
        st(&srv->idle_s, other_s);
}

// -1 no callback, else its result.
static int call_msg_cb(HTTPSRV* srv, HTTPCLN* cln, HTTPMSG* msg)
{
    int r = -1;
    sys_os_mutex_enter(srv->mutex_cb);
    if (srv->msg_cb)
        r = srv->msg_cb(cln, msg, srv->msg_user);
    sys_os_mutex_leave(srv->mutex_cb);
    return r;
}

static void call_data_cb(HTTPSRV* srv, HTTPCLN* cln, char* data, int len)
{
    sys_os_mutex_enter(srv->mutex_cb);
    if (srv->data_cb)
        srv->data_cb(cln, data, len, srv->data_user);
    sys_os_mutex_leave(srv->mutex_cb);
}

// ---- sending ----

static int wait_fd(SOCKET fd, short ev, uint32_t start, uint32_t limit_ms)
{
    for (;;) {
        uint32_t spent = sys_os_get_ms() - start;
        if (spent >= limit_ms)
            return 0;
        struct pollfd pfd = {fd, ev, 0};
        int r = poll(&pfd, 1, (int)(limit_ms - spent));
        if (r > 0)
            return 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return 0;
    }
}

int http_srv_cln_tx(HTTPCLN* cln, const char* data, int len)
{
    if (!cln || !data || len <= 0 || cln->cfd < 0)
        return -1;
    uint32_t start = sys_os_get_ms();
    int off = 0;
    if (cln->flags & HTTP_CLN_FLAG_TLS) {
        sys_os_mutex_enter(cln->ssl_mutex);
        if (!cln->ssl) {
            sys_os_mutex_leave(cln->ssl_mutex);
            return -1;
        }
        while (off < len) {
            ERR_clear_error();
            int r = SSL_write(cln->ssl, data + off, len - off);
            if (r > 0) {
                off += r;
                continue;
            }
            int e = SSL_get_error(cln->ssl, r);
            short ev = e == SSL_ERROR_WANT_WRITE ? POLLOUT : e == SSL_ERROR_WANT_READ ? POLLIN : 0;
            if (!ev || !wait_fd(cln->cfd, ev, start, HTTP_SRV_SEND_TIMEOUT_MS)) {
                sys_os_mutex_leave(cln->ssl_mutex);
                log_print_lv(LOG_LV_ERROR, "%s, send failed, tlen[%d,%d],err[%d][%s]!!!\r\n", "http_srv_cln_tx",
                             r, len - off, e, tls_err_text());
                return -1;
            }
        }
        sys_os_mutex_leave(cln->ssl_mutex);
    } else {
        while (off < len) {
            ssize_t r = send(cln->cfd, data + off, len - off, MSG_NOSIGNAL);
            if (r > 0) {
                off += (int)r;
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            // Sockets are non-blocking: a full send buffer waits, a dead peer fails.
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                wait_fd(cln->cfd, POLLOUT, start, HTTP_SRV_SEND_TIMEOUT_MS))
                continue;
            log_print_lv(LOG_LV_ERROR, "%s, send failed, tlen[%d,%d],err[%d][%s]!!!\r\n", "http_srv_cln_tx",
                         (int)r, len - off, sys_os_get_socket_error_num(), sys_os_get_socket_error());
            return -1;
        }
    }
    st(&cln->rx_time, uptime_s());
    st(&cln->act_ms, sys_os_get_ms());
    st(&cln->answering, 0);
    return len;
}

// ---- receiving ----

// >0 bytes, 0 closed, -1 error, -2 nothing to read now.
static int srv_recv(HTTPCLN* cln)
{
    int room = (int)(cln->mlen - cln->dlen);
    if (cln->flags & HTTP_CLN_FLAG_TLS) {
        sys_os_mutex_enter(cln->ssl_mutex);
        if (!cln->ssl) {
            sys_os_mutex_leave(cln->ssl_mutex);
            return -1;
        }
        ERR_clear_error();
        int r = SSL_read(cln->ssl, cln->p_rbuf + cln->dlen, room);
        int e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(cln->ssl, r);
        sys_os_mutex_leave(cln->ssl_mutex);
        if (r > 0)
            return r;
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            return -2;
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && r == 0))
            return 0;
        return -1;
    }
    for (;;) {
        ssize_t r = recv(cln->cfd, cln->p_rbuf + cln->dlen, room, 0);
        if (r >= 0)
            return (int)r;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

static void rx_reset(HTTPCLN* cln)
{
    if (cln->dyn_recv_buf) {
        free(cln->dyn_recv_buf);
        cln->dyn_recv_buf = NULL;
    }
    cln->p_rbuf = cln->rcv_buf;
    cln->mlen = HTTP_SRV_RCV_BUF_LEN;
    cln->dlen = cln->hdr_len = cln->ctt_len = 0;
    cln->rcv_buf[0] = '\0';
}

// Drops the first n bytes of the buffer, keeping what follows for the next request.
static void rx_consume(HTTPCLN* cln, uint32_t n)
{
    if (cln->p_rbuf != cln->rcv_buf) {
        rx_reset(cln);   // the heap buffer was sized to this request alone
        return;
    }
    uint32_t rest = cln->dlen > n ? cln->dlen - n : 0;
    if (rest)
        memmove(cln->rcv_buf, cln->rcv_buf + n, rest);
    cln->dlen = rest;
    cln->rcv_buf[rest] = '\0';
    cln->hdr_len = cln->ctt_len = 0;
}

static int cln_gone(HTTPCLN* cln)
{
    return ld(&cln->free_req) || ld(state_p(cln->p_srv, cln)) != HTTP_CLN_ST_OPEN;
}

static HTTPMSG* parse_head(HTTPCLN* cln, uint32_t size)
{
    HTTPMSG* msg = http_get_msg_buf((int)size);
    if (!msg)
        return NULL;
    http_msg_set_max_body(msg, body_limit(cln->p_srv));
    memcpy(msg->msg_buf, cln->p_rbuf, cln->hdr_len);
    msg->msg_buf[cln->hdr_len] = '\0';
    int r = http_msg_parse_part1(msg->msg_buf, (int)cln->hdr_len, msg);
    if (r != (int)cln->hdr_len) {
        log_print_lv(LOG_LV_WARN, "%s, http_msg_parse_part1=%d, hdr_len=%d!!!\r\n", "http_data_rx", r,
                     (int)cln->hdr_len);
        http_free_msg(msg);
        return (HTTPMSG*)-1;
    }
    return msg;
}

// An "application/x-rtsp-tunnelled" head goes to its owner at once; what follows is raw data.
static int tunnel_head(HTTPCLN* cln, HTTPMSG* msg)
{
    HTTPSRV* srv = cln->p_srv;
    int r = call_msg_cb(srv, cln, msg);
    if (r <= 0) {
        http_free_msg(msg);
        return 0;
    }
    rx_consume(cln, cln->hdr_len);
    if (cln_gone(cln))
        return 1;
    if ((cln->flags & HTTP_CLN_FLAG_DATA) && cln->dlen > 0) {
        call_data_cb(srv, cln, cln->p_rbuf, (int)cln->dlen);
        rx_reset(cln);
    }
    return 1;
}

// Serves what the buffer holds: every whole request in it, in order.
static int rx_process(HTTPCLN* cln)
{
    HTTPSRV* srv = cln->p_srv;
    for (;;) {
        if (cln_gone(cln))
            return 1;
        if (cln->flags & HTTP_CLN_FLAG_DATA) {
            if (cln->dlen > 0)
                call_data_cb(srv, cln, cln->p_rbuf, (int)cln->dlen);
            rx_reset(cln);
            return 1;
        }
        if (cln->dlen < HTTP_SRV_MIN_MSG_LEN)
            return 1;
        if (!http_is_http_msg(cln->p_rbuf)) {
            log_print_lv(LOG_LV_WARN, "%s, not an HTTP request\r\n", "http_data_rx");
            return 0;
        }
        HTTPMSG* head = NULL;
        if (cln->hdr_len == 0) {
            int hl = http_pkt_find_end_len(cln->p_rbuf, (int)cln->dlen);
            if (hl <= 0) {
                if (cln->dlen >= cln->mlen) {
                    log_print_lv(LOG_LV_WARN, "%s, head longer than %u bytes\r\n", "http_data_rx", cln->mlen);
                    return 0;
                }
                return 1;
            }
            cln->hdr_len = (uint32_t)hl;
            head = parse_head(cln, cln->hdr_len + 1);
            if (!head) {
                log_print_lv(LOG_LV_ERROR, "%s, get_msg_buf ret null!!!\r\n", "http_data_rx");
                return 0;
            }
            if (head == (HTTPMSG*)-1)
                return 0;
            if (log_get_level() <= LOG_LV_DEBUG) {
                char red[REDACT_LOG_LEN];
                http_redact_head(cln->p_rbuf, (int)cln->hdr_len, red, sizeof(red));
                log_print_lv(LOG_LV_DEBUG, "RX << %s\r\n", red);
            }
            if (http_srv_req_persistent(head))
                cln->flags |= HTTP_CLN_FLAG_KEEPALIVE;
            else
                cln->flags &= ~HTTP_CLN_FLAG_KEEPALIVE;
            cln->ctt_type = head->ctt_type;
            if (head->chunked) {
                // Without a length the next request could not be told from this body.
                log_print_lv(LOG_LV_WARN, "%s, chunked request body refused\r\n", "http_data_rx");
                http_free_msg(head);
                return 0;
            }
            cln->ctt_len = head->ctt_len;
            if (cln->ctt_type == CTT_RTSP_TUNNELLED) {
                if (!tunnel_head(cln, head))
                    return 0;
                continue;
            }
        }
        uint32_t total = cln->hdr_len + cln->ctt_len;
        if (total > cln->mlen) {
            char* nb = (char*)malloc((size_t)total + 1);
            if (!nb) {
                log_print_lv(LOG_LV_INFO, "%s, malloc failed\r\n", "http_data_rx");
                http_free_msg(head);
                return 0;
            }
            memcpy(nb, cln->p_rbuf, cln->dlen);
            nb[cln->dlen] = '\0';
            cln->dyn_recv_buf = nb;
            cln->p_rbuf = nb;
            cln->mlen = total;
        }
        if (cln->dlen < total) {
            http_free_msg(head);
            return 1;
        }
        HTTPMSG* msg = head;
        if (!msg || msg->buf_size < total + 1) {
            http_free_msg(head);
            msg = parse_head(cln, total + 1);
            if (!msg) {
                log_print_lv(LOG_LV_ERROR, "%s, get msg buf failed\r\n", "http_data_rx");
                return 0;
            }
            if (msg == (HTTPMSG*)-1)
                return 0;
        }
        if (cln->ctt_len > 0) {
            char* b = msg->msg_buf + cln->hdr_len;
            memcpy(b, cln->p_rbuf + cln->hdr_len, cln->ctt_len);
            b[cln->ctt_len] = '\0';
            if (http_ctt_is_text(msg->ctt_type) && log_get_level() <= LOG_LV_DEBUG)
                log_print_lv(LOG_LV_DEBUG, "%s\r\n\r\n", b);
            int r = http_msg_parse_part2(b, (int)cln->ctt_len, msg);
            if (r != (int)cln->ctt_len)
                log_print_lv(LOG_LV_WARN, "%s, http_msg_parse_part2=%d, ctt_len=%d!!!\r\n", "http_data_rx", r,
                             (int)cln->ctt_len);
        }
        rx_consume(cln, total);
        // What follows starts the next request's deadline.
        st(&cln->req_start, sys_os_get_ms());
        st(&cln->served, cln->served + 1);
        st(&cln->answering, 1);
        if (call_msg_cb(srv, cln, msg) <= 0) {
            http_free_msg(msg);
            return 0;
        }
    }
}

int http_data_rx(HTTPCLN* cln)
{
    if (!cln || !cln->p_srv || cln->cfd < 0)
        return 0;
    if (!cln->p_rbuf)
        rx_reset(cln);
    if (cln->dlen >= cln->mlen) {
        log_print_lv(LOG_LV_WARN, "%s, receive buffer full, dlen[%d]\r\n", "http_data_rx", (int)cln->dlen);
        return 0;
    }
    uint32_t had = cln->dlen;
    int n = srv_recv(cln);
    if (n == -2)
        return 1;
    // A kept-alive connection's next request starts with its first byte.
    if (n > 0 && had == 0 && cln->hdr_len == 0 && cln->served)
        st(&cln->req_start, sys_os_get_ms());
    if (n <= 0) {
        log_print_lv(LOG_LV_WARN, "%s, recv return = %d, dlen[%d], mlen[%d]\r\n", "http_data_rx", n,
                     (int)cln->dlen, (int)cln->mlen);
        return 0;
    }
    cln->dlen += (uint32_t)n;
    cln->p_rbuf[cln->dlen] = '\0';
    st(&cln->rx_time, uptime_s());
    st(&cln->act_ms, sys_os_get_ms());
    st(&cln->between, 0);
    int ok = rx_process(cln);
    st(&cln->between, cln->dlen == 0 && cln->hdr_len == 0);
    return ok;
}

// The receive thread of the slot gives the connection up. The socket stays allocated (shut
// down) until the owner frees the slot, so an answer racing with the close fails cleanly.
// rx: the slot's own receive thread closing it (a deadline, an idle limit, the peer's end).
// Its close lingers: the peer gets the end of the stream, and a request already on its way
// is read and dropped, never met by a reset. Any other thread shuts both ways, which also
// wakes whoever waits on the socket.
static void cln_close(HTTPSRV* srv, HTTPCLN* cln, HTTP_RX* rx)
{
    sys_os_mutex_enter(cln->use_mutex);
    if (ld(state_p(srv, cln)) != HTTP_CLN_ST_OPEN) {
        sys_os_mutex_leave(cln->use_mutex);
        return;
    }
    shutdown(cln->cfd, rx ? SHUT_WR : SHUT_RDWR);
    if (rx)
        cln->linger = 1;
    st(state_p(srv, cln), HTTP_CLN_ST_CLOSED);
    sys_os_mutex_leave(cln->use_mutex);
    // An owner that already freed the slot is not told again; with no callback nobody
    // would ever free it.
    if (!ld(&cln->free_req) && call_msg_cb(srv, cln, NULL) < 0)
        st(&cln->free_req, 1);
    if (ld(&cln->free_req))
        cln_release(srv, cln, rx);
}

void http_cln_close(HTTPSRV* srv, HTTPCLN* cln)
{
    if (srv && cln)
        cln_close(srv, cln, NULL);
}

static void cln_rx_step(HTTPSRV* srv, HTTPCLN* cln, HTTP_RX* rx)
{
    for (;;) {
        if (!http_data_rx(cln) && !ld(&cln->free_req)) {
            cln_close(srv, cln, rx);
            return;
        }
        if (ld(&cln->free_req)) {
            cln_release(srv, cln, rx);
            return;
        }
        if (!(cln->flags & HTTP_CLN_FLAG_TLS) || ld(state_p(srv, cln)) != HTTP_CLN_ST_OPEN)
            return;
        sys_os_mutex_enter(cln->ssl_mutex);
        int pending = cln->ssl ? SSL_pending(cln->ssl) : 0;
        sys_os_mutex_leave(cln->ssl_mutex);
        if (pending <= 0)
            return;
    }
}

static void log_peer(HTTPCLN* cln)
{
    char ip[INET6_ADDRSTRLEN] = "";
    struct sockaddr* sa = cln->ipv6 ? (struct sockaddr*)&cln->addr6 : (struct sockaddr*)&cln->addr4;
    get_sockaddr_ip(sa, ip, sizeof(ip));
    log_print_lv(LOG_LV_INFO, "http user over tcp from [%s:%u]\r\n", ip, (unsigned)get_sockaddr_port(sa));
}

// One step of a server handshake; the socket is non-blocking so no client can hold the thread.
static void cln_handshake(HTTPSRV* srv, HTTPCLN* cln)
{
    sys_os_mutex_enter(cln->ssl_mutex);
    ERR_clear_error();
    int r = SSL_accept(cln->ssl);
    int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(cln->ssl, r);
    sys_os_mutex_leave(cln->ssl_mutex);
    if (r == 1) {
        st(&cln->rx_time, uptime_s());
        sys_os_mutex_enter(cln->use_mutex);
        if (ld(state_p(srv, cln)) == HTTP_CLN_ST_HANDSHAKE)
            st(state_p(srv, cln), HTTP_CLN_ST_OPEN);
        sys_os_mutex_leave(cln->use_mutex);
        log_peer(cln);
        return;
    }
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        cln->hs_want_write = e == SSL_ERROR_WANT_WRITE;
        return;
    }
    log_print_lv(LOG_LV_ERROR, "%s, SSL_accept failed, %s\r\n", "http_listen_rx", tls_err_text());
    // The owner never saw this client: no callback, the slot goes straight back.
    cln_release(srv, cln, NULL);
}

// ---- listening ----

static int same_ip(const struct sockaddr* a, HTTPCLN* c)
{
    if (a->sa_family == AF_INET)
        return c->ipv4 && ((const struct sockaddr_in*)a)->sin_addr.s_addr == c->addr4.sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return c->ipv6 && memcmp(&((const struct sockaddr_in6*)a)->sin6_addr, &c->addr6.sin6_addr,
                                 sizeof(struct in6_addr)) == 0;
    return 0;
}

static int same_host(const struct sockaddr* a, const struct sockaddr* b)
{
    if (a->sa_family != b->sa_family)
        return 0;
    if (a->sa_family == AF_INET)
        return ((const struct sockaddr_in*)a)->sin_addr.s_addr == ((const struct sockaddr_in*)b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return memcmp(&((const struct sockaddr_in6*)a)->sin6_addr, &((const struct sockaddr_in6*)b)->sin6_addr,
                      sizeof(struct in6_addr)) == 0;
    return 0;
}

static const struct sockaddr* cln_addr(HTTPCLN* c)
{
    return c->ipv6 ? (const struct sockaddr*)&c->addr6 : (const struct sockaddr*)&c->addr4;
}

// Connections the peer address holds now. A slot's address is written before its state
// leaves FREE, so a slot seen taken has its address.
static uint32_t peer_count(HTTPSRV* srv, const struct sockaddr* addr)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
        uint32_t s = ld(&srv->cln_state[i]);
        if (s != HTTP_CLN_ST_HANDSHAKE && s != HTTP_CLN_ST_OPEN)
            continue;
        HTTPCLN* c = http_get_cln_by_index(srv, i);
        if (c && !ld(&c->free_req) && !ld(&c->evicted) && same_ip(addr, c))
            n++;
    }
    return n;
}

static uint32_t free_slots(HTTPSRV* srv)
{
    pps_wait_mutex(srv->cln_fl);
    uint32_t n = pps_node_count(srv->cln_fl);
    pps_post_mutex(srv->cln_fl);
    return n;
}

// Marks the connection and wakes its own thread, which closes it as its idle limit would: with
// a lingering close, so a request the peer sends as the end reaches it is read and dropped, not
// met by a reset. Shutting it from here made the kernel answer such a request with one.
static void evict(HTTPSRV* srv, HTTPCLN* victim)
{
    sys_os_mutex_enter(victim->use_mutex);
    uint32_t s = ld(state_p(srv, victim));
    if (s == HTTP_CLN_ST_OPEN || s == HTTP_CLN_ST_HANDSHAKE)
        st(&victim->evicted, 1);
    sys_os_mutex_leave(victim->use_mutex);
    HTTP_RX* rx = rx_of(srv, victim);
    if (rx)
        eventfd_write(rx->wake_fd, 1);
}

// 1 when the open connection has a request under way: bytes of one buffered or unread, or
// one handed to its owner and not answered yet. Cutting it would lose that request.
static int request_under_way(HTTPCLN* c)
{
    if (!ld(&c->between) || ld(&c->answering))
        return 1;
    return has_input(c->cfd);
}

// The connection of a peer that is not preferred that has been idle longest, no request under
// way (or stuck in its handshake), at least min_age ms; NULL when none. *inflight counts the
// ones already cut and not yet given back.
static HTTPCLN* oldest_other(HTTPSRV* srv, uint32_t min_age, uint32_t* inflight)
{
    uint32_t now = sys_os_get_ms();
    HTTPCLN* victim = NULL;
    uint32_t oldest = 0;
    *inflight = 0;
    for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
        uint32_t s = ld(&srv->cln_state[i]);
        if (s == HTTP_CLN_ST_FREE)
            continue;
        HTTPCLN* c = http_get_cln_by_index(srv, i);
        if (!c)
            continue;
        if (ld(&c->evicted)) {
            (*inflight)++;
            continue;
        }
        if ((s != HTTP_CLN_ST_HANDSHAKE && s != HTTP_CLN_ST_OPEN) || c->preferred || ld(&c->free_req) ||
            (c->flags & HTTP_CLN_FLAG_DATA))
            continue;
        if (s == HTTP_CLN_ST_OPEN && request_under_way(c))
            continue;
        uint32_t start = s == HTTP_CLN_ST_HANDSHAKE ? c->hs_start : ld(&c->act_ms);
        uint32_t age = since(now, start);
        if (age >= min_age && (!victim || age > oldest)) {
            victim = c;
            oldest = age;
        }
    }
    return victim;
}

// Every slot is taken and a connection waits in the backlog: the connection idle longest, no
// request under way, makes room, one at a time. 1 when one was chosen.
static int evict_oldest(HTTPSRV* srv)
{
    uint32_t inflight = 0;
    HTTPCLN* victim = oldest_other(srv, HTTP_SRV_EVICT_MIN_MS, &inflight);
    if (!victim || inflight)
        return 0;   // one at a time: the last one has not given its slot back yet
    evict(srv, victim);
    log_print_lv(LOG_LV_INFO, "%s, all slots taken, dropped an idle connection\r\n", "http_rx_thread");
    return 1;
}

// A live slot of a preferred peer (acceptor thread).
static HTTPCLN* live_preferred(HTTPSRV* srv, uint32_t i)
{
    uint32_t s = ld(&srv->cln_state[i]);
    if (s != HTTP_CLN_ST_HANDSHAKE && s != HTTP_CLN_ST_OPEN)
        return NULL;
    HTTPCLN* c = http_get_cln_by_index(srv, i);
    if (!c || !c->preferred || ld(&c->free_req) || ld(&c->evicted))
        return NULL;
    return c;
}

// Waiting connections of the address (acceptor thread).
static uint32_t waiting_of(HTTPSRV* srv, const struct sockaddr* addr)
{
    uint32_t n = 0;
    for (uint32_t j = 0; j < srv->pending_n; j++)
        n += same_host((const struct sockaddr*)&srv->pending[j].addr, addr);
    return n;
}

#define FAIR_ADDRS_MAX 64               // distinct preferred addresses counted for a share

// Preferred addresses that hold a slot or wait for one (at most FAIR_ADDRS_MAX counted).
static uint32_t preferred_addrs(HTTPSRV* srv)
{
    const struct sockaddr* seen[FAIR_ADDRS_MAX];
    uint32_t n = 0;
    auto add = [&](const struct sockaddr* a) {
        for (uint32_t k = 0; k < n; k++)
            if (same_host(seen[k], a))
                return;
        if (n < FAIR_ADDRS_MAX)
            seen[n++] = a;
    };
    for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
        HTTPCLN* c = live_preferred(srv, i);
        if (c)
            add(cln_addr(c));
    }
    for (uint32_t j = 0; j < srv->pending_n; j++)
        add((const struct sockaddr*)&srv->pending[j].addr);
    return n;
}

// While another address waits, the preferred address holding the most slots, when that is
// more than an equal share, gives back its connection that has been idle longest: one with no
// request under way and nothing unread. One for each connection of the other addresses that
// waits (inflight are on their way back already); never for its own waiting ones. NULL when
// there is none to take.
static HTTPCLN* fair_victim(HTTPSRV* srv, uint32_t inflight)
{
    HTTPCLN* top = NULL;
    uint32_t top_n = 0;
    for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
        HTTPCLN* c = live_preferred(srv, i);
        if (!c || (top && same_host(cln_addr(c), cln_addr(top))))
            continue;
        uint32_t n = peer_count(srv, cln_addr(c));
        if (n > top_n) {
            top = c;
            top_n = n;
        }
    }
    if (!top || inflight >= srv->pending_n - waiting_of(srv, cln_addr(top)))
        return NULL;
    uint32_t share = srv->max_cln_nums / preferred_addrs(srv);
    if (top_n <= (share ? share : 1))
        return NULL;
    HTTPCLN* victim = NULL;
    uint32_t oldest = 0;
    uint32_t now = uptime_s();
    for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
        HTTPCLN* c = live_preferred(srv, i);
        if (!c || ld(&srv->cln_state[i]) != HTTP_CLN_ST_OPEN || !same_host(cln_addr(c), cln_addr(top)) ||
            request_under_way(c))
            continue;
        uint32_t age = since(now, ld(&c->rx_time));
        if (!victim || age > oldest) {
            victim = c;
            oldest = age;
        }
    }
    return victim;
}

// Preferred connections wait: other peers' idle connections are cut, however young, and then idle
// ones of a preferred address above its share, until as many slots are on their way back as
// there are waiting.
static void make_room(HTTPSRV* srv)
{
    for (;;) {
        uint32_t inflight = 0;
        HTTPCLN* victim = oldest_other(srv, 0, &inflight);
        if (inflight >= srv->pending_n)
            return;
        const char* why = "slot taken back for a preferred peer";
        if (!victim) {
            victim = fair_victim(srv, inflight);
            why = "slot taken back from a preferred peer above its share";
        }
        if (!victim)
            return;
        evict(srv, victim);
        log_print_lv(LOG_LV_INFO, "%s, %s\r\n", "http_rx_thread", why);
    }
}

static int listen_pending(SOCKET fd)
{
    if (fd < 0)
        return 0;
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// A connection that cannot be served now is told to come back (acceptor thread). Its request
// may not have arrived yet: the close lingers, so the request never meets a closed socket
// that resets the connection and takes the answer with it. A peer that has not spoken yet
// gets the time a served one has for its request, however soon it was turned away.
static void answer_busy(HTTPSRV* srv, SOCKET fd)
{
    uint32_t for_ms = HTTP_SRV_LINGER_MS;
    if (!has_input(fd)) {
        uint32_t req_ms = ld(&srv->req_deadline_ms);
        if (req_ms > HTTP_SRV_REQ_DEADLINE_MS)
            req_ms = HTTP_SRV_REQ_DEADLINE_MS;   // a lingering socket holds no slot, but is held
        if (req_ms > for_ms)
            for_ms = req_ms;
    }
    if (!(ld(&srv->flags) & HTTP_SRV_FLAG_HTTPS)) {
        char busy[128];
        int n = snprintf(busy, sizeof(busy),
                         "HTTP/1.1 503 Service Unavailable\r\nRetry-After: %d\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n",
                         HTTP_SRV_RETRY_AFTER_S);
        if (n > 0 && n < (int)sizeof(busy))
            send(fd, busy, (size_t)n, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (srv->rx)
        linger_add(&srv->rx[0], fd, for_ms);
    else
        close(fd);
}

// Gives an accepted connection its slot. 0 also when it was closed for want of one.
static int place(HTTPSRV* srv, SOCKET cfd, const struct sockaddr_storage* addr, int family, int preferred)
{
    HTTPCLN* cln = http_get_idle_cln(srv);
    if (!cln) {
        log_print_lv(LOG_LV_ERROR, "%s, http_get_idle_cln::ret null!!!\r\n", "http_listen_rx");
        close(cfd);
        return 0;
    }
    int bs = HTTP_SRV_SOCK_BUF;
    if (setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &bs, sizeof(bs)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_SNDBUF error!!!\r\n", "http_listen_rx");
    if (setsockopt(cfd, SOL_SOCKET, SO_RCVBUF, &bs, sizeof(bs)) != 0)
        log_print_lv(LOG_LV_WARN, "%s, setsockopt SO_RCVBUF error!!!\r\n", "http_listen_rx");

    cln->cfd = cfd;
    if (family == AF_INET6) {
        cln->ipv6 = 1;
        memcpy(&cln->addr6, addr, sizeof(cln->addr6));
    } else {
        cln->ipv4 = 1;
        memcpy(&cln->addr4, addr, sizeof(cln->addr4));
    }
    cln->preferred = preferred ? 1 : 0;
    cln->between = 1;
    cln->p_srv = srv;
    cln->rx_time = uptime_s();
    cln->req_start = sys_os_get_ms();
    cln->act_ms = cln->req_start;
    cln->p_rbuf = cln->rcv_buf;
    cln->mlen = HTTP_SRV_RCV_BUF_LEN;
    uint32_t state = HTTP_CLN_ST_OPEN;
    if (ld(&srv->flags) & HTTP_SRV_FLAG_HTTPS) {
        cln->ssl = SSL_new(srv->ssl_ctx);
        if (!cln->ssl || SSL_set_fd(cln->ssl, cfd) != 1) {
            log_print_lv(LOG_LV_ERROR, "%s, SSL_new failed, %s\r\n", "http_listen_rx", tls_err_text());
            SSL_free(cln->ssl);
            cln->ssl = NULL;
            sys_os_destroy_sig_mutex(cln->use_mutex);
            cln->use_mutex = NULL;
            pps_fl_push(srv->cln_fl, cln);
            close(cfd);
            return 0;
        }
        cln->flags |= HTTP_CLN_FLAG_TLS;
        cln->ssl_mutex = sys_os_create_mutex();
        cln->hs_start = sys_os_get_ms();
        state = HTTP_CLN_ST_HANDSHAKE;
    }
    pps_ctx_ul_add(srv->cln_ul, cln);
    if (state == HTTP_CLN_ST_OPEN)
        log_peer(cln);
    st(state_p(srv, cln), state);   // from here its receive thread serves it
    return 0;
}

static void pending_remove(HTTPSRV* srv, uint32_t j)
{
    memmove(srv->pending + j, srv->pending + j + 1, (srv->pending_n - j - 1) * sizeof(HTTP_PENDING));
    st(&srv->pending_n, srv->pending_n - 1);
}

// Preferred connections waiting for a slot (acceptor thread only): each free slot goes to the
// waiting address holding the fewest (the oldest of its connections), one that waited too
// long is told to come back, and the rest have others cut for them.
static void serve_pending(HTTPSRV* srv)
{
    while (srv->pending_n > 0 && free_slots(srv) > 0) {
        uint32_t best = 0, best_n = 0;
        for (uint32_t j = 0; j < srv->pending_n; j++) {
            uint32_t n = peer_count(srv, (const struct sockaddr*)&srv->pending[j].addr);
            if (j == 0 || n < best_n) {
                best = j;
                best_n = n;
            }
        }
        HTTP_PENDING p = srv->pending[best];
        pending_remove(srv, best);
        place(srv, p.fd, &p.addr, p.family, 1);
    }
    uint32_t now = sys_os_get_ms();
    for (uint32_t j = 0; j < srv->pending_n;) {
        if (since(now, srv->pending[j].since_ms) <= HTTP_SRV_PENDING_MS) {
            j++;
            continue;
        }
        log_print_lv(LOG_LV_WARN, "%s, no slot within %u ms, answered 503\r\n", "http_rx_thread",
                     (unsigned)HTTP_SRV_PENDING_MS);
        SOCKET fd = srv->pending[j].fd;
        pending_remove(srv, j);
        answer_busy(srv, fd);
    }
    if (srv->pending_n)
        make_room(srv);
}

// Every place in the waiting list is taken: the newest waiting connection of another address
// gives its place up when that address holds and waits with more than addr does. -1 when none.
static int crowded_pending(HTTPSRV* srv, const struct sockaddr* addr)
{
    for (uint32_t j = srv->pending_n; j-- > 0;) {
        const struct sockaddr* a = (const struct sockaddr*)&srv->pending[j].addr;
        if (same_host(a, addr))
            continue;
        uint32_t theirs = peer_count(srv, a) + waiting_of(srv, a);
        return theirs > peer_count(srv, addr) + waiting_of(srv, addr) ? (int)j : -1;
    }
    return -1;
}

// Whether the acceptor may take another connection now. With a reserve every connection is
// taken and sorted at once: a preferred one that finds the waiting list full may still take
// the place of a crowding address's, or is told at once to come back.
static int accept_room(HTTPSRV* srv)
{
    return free_slots(srv) > 0 || ld(&srv->reserve) > 0;
}

int http_listen_rx(HTTPSRV* srv, SOCKET sfd, int family)
{
    struct sockaddr_storage addr;
    socklen_t alen = sizeof(addr);
    SOCKET cfd = accept4(sfd, (struct sockaddr*)&addr, &alen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Lingering connections never keep a new one out: out of descriptors, one goes.
    while (cfd < 0 && (errno == EMFILE || errno == ENFILE) && srv->rx && linger_shed(&srv->rx[0])) {
        alen = sizeof(addr);
        cfd = accept4(sfd, (struct sockaddr*)&addr, &alen, SOCK_NONBLOCK | SOCK_CLOEXEC);
    }
    if (cfd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return 1;   // nothing more to take
        log_print_lv(LOG_LV_ERROR, "%s, accept, cfd(%d), %s\r\n", "http_listen_rx", 0, sys_os_get_socket_error());
        return -1;
    }
    int verdict = HTTP_SRV_ACCEPT_OK;
    sys_os_mutex_enter(srv->mutex_cb);
    if (srv->accept_cb)
        verdict = srv->accept_cb(srv, (struct sockaddr*)&addr, srv->accept_user);
    sys_os_mutex_leave(srv->mutex_cb);
    if (verdict == HTTP_SRV_ACCEPT_REJECT) {
        log_print_lv(LOG_LV_INFO, "%s, http reject connection!\r\n", "http_listen_rx");
        close(cfd);
        return 0;
    }
    if (verdict == HTTP_SRV_ACCEPT_PREFER) {
        if (free_slots(srv) > 0)
            return place(srv, cfd, &addr, family, 1);
        if (srv->pending_n >= HTTP_SRV_PENDING_MAX) {
            int j = crowded_pending(srv, (struct sockaddr*)&addr);
            if (j < 0) {
                answer_busy(srv, cfd);
                return 0;
            }
            SOCKET fd = srv->pending[j].fd;
            pending_remove(srv, (uint32_t)j);
            answer_busy(srv, fd);
        }
        HTTP_PENDING* p = &srv->pending[srv->pending_n];
        p->fd = cfd;
        p->family = family;
        p->since_ms = sys_os_get_ms();
        memcpy(&p->addr, &addr, sizeof(addr));
        st(&srv->pending_n, srv->pending_n + 1);
        make_room(srv);
        return 0;
    }
    uint32_t per_peer = ld(&srv->max_per_peer);
    if (per_peer && peer_count(srv, (struct sockaddr*)&addr) >= per_peer) {
        // One address must not take the slots the cameras need.
        log_print_lv(LOG_LV_DEBUG, "%s, peer holds %u connections, refused\r\n", "http_listen_rx", per_peer);
        close(cfd);
        return 0;
    }
    uint32_t reserve = ld(&srv->reserve);
    if (reserve && free_slots(srv) <= reserve) {
        log_print_lv(LOG_LV_DEBUG, "%s, free slots kept for preferred peers, refused\r\n", "http_listen_rx");
        close(cfd);
        return 0;
    }
    return place(srv, cfd, &addr, family, 0);
}

SOCKET http_srv_socket_init(HTTPSRV* srv, struct sockaddr* addr, socklen_t addr_len)
{
    (void)srv;
    SOCKET fd = socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, socket err[%s]!!!\r\n", "http_srv_socket_init", sys_os_get_socket_error());
        return INVALID_SOCKET_FD;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (addr->sa_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    if (bind(fd, addr, addr_len) != 0) {
        char ip[INET6_ADDRSTRLEN] = "";
        get_sockaddr_ip(addr, ip, sizeof(ip));
        log_print_lv(LOG_LV_ERROR, "%s, bind %s:%d failed, err[%s]!!!\r\n", "http_srv_socket_init", ip,
                     (int)get_sockaddr_port(addr), sys_os_get_socket_error());
        close(fd);
        return INVALID_SOCKET_FD;
    }
    if (listen(fd, HTTP_SRV_LISTEN_BACKLOG) != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, listen tcp socket fail,err[%s]!!!\r\n", "http_srv_socket_init",
                     sys_os_get_socket_error());
        close(fd);
        return INVALID_SOCKET_FD;
    }
    return fd;
}

int http_srv_net_init(HTTPSRV* srv)
{
    if (srv->addrs.ipv4_found) {
        srv->sfd = http_srv_socket_init(srv, (struct sockaddr*)&srv->addrs.ipv4_addr, sizeof(srv->addrs.ipv4_addr));
        if (srv->sfd < 0)
            srv->addrs.ipv4_found = 0;
    }
    if (srv->addrs.ipv6_found) {
        srv->sfd6 = http_srv_socket_init(srv, (struct sockaddr*)&srv->addrs.ipv6_addr, sizeof(srv->addrs.ipv6_addr));
        if (srv->sfd6 < 0)
            srv->addrs.ipv6_found = 0;
    }
    return (srv->sfd >= 0 || srv->sfd6 >= 0) ? 0 : -1;
}

// ---- receive threads ----

typedef struct RX_ARG {
    HTTPSRV* srv;
    uint32_t index;
} RX_ARG;

// A request, or the first one of a connection, is on its way (not the wait between requests).
static int awaits_request(const HTTPCLN* cln)
{
    return !(cln->flags & HTTP_CLN_FLAG_DATA) && (cln->served == 0 || cln->dlen > 0 || cln->hdr_len > 0);
}

static void* http_rx_thread(void* argp)
{
    RX_ARG* arg = (RX_ARG*)argp;
    HTTPSRV* srv = arg->srv;
    uint32_t idx = arg->index;
    free(arg);

    uint32_t first = idx * HTTP_SRV_CLN_PER_THREAD;
    uint32_t last = first + HTTP_SRV_CLN_PER_THREAD;
    if (last > srv->max_cln_nums)
        last = srv->max_cln_nums;
    HTTP_RX* rx = &srv->rx[idx];
    // The listening sockets, the wake-up, the slots, and last the lingering connections.
    struct pollfd pfd[HTTP_SRV_LINGER_MAX + HTTP_SRV_CLN_PER_THREAD + 3];
    HTTPCLN* who[HTTP_SRV_LINGER_MAX + HTTP_SRV_CLN_PER_THREAD + 3];
    HTTPCLN* const WAKE = (HTTPCLN*)&rx->wake_fd;   // marks the wake-up descriptor

    while (ld(&srv->flags) & HTTP_SRV_FLAG_RUN) {
        if (!(ld(&srv->flags) & HTTP_SRV_FLAG_STARTED) || first >= last) {
            // Nothing to serve: only the stop's wake-up ends the wait early.
            struct pollfd w = {rx->wake_fd, POLLIN, 0};
            if (poll(&w, 1, HTTP_SRV_POLL_MS) > 0) {
                eventfd_t v;
                eventfd_read(rx->wake_fd, &v);
            }
            continue;
        }
        int n = 0;
        if (idx == 0 && srv->pending_n)
            serve_pending(srv);
        // Without a free slot (and without a reserve, which has every connection accepted
        // and sorted at once) the listening sockets are left alone: waiting connections stay
        // in the backlog until a slot is free, instead of being accepted and reset.
        int can_accept = idx == 0 && accept_room(srv);
        if (idx == 0) {
            int backlog = !can_accept && !ld(&srv->reserve) &&
                          (listen_pending(srv->sfd) || listen_pending(srv->sfd6));
            if (backlog != (int)ld(&srv->backlog))
                st(&srv->backlog, (uint32_t)backlog);
            if (backlog)
                evict_oldest(srv);
        }
        if (can_accept) {
            if (srv->sfd >= 0) {
                pfd[n] = {srv->sfd, POLLIN, 0};
                who[n++] = NULL;
            }
            if (srv->sfd6 >= 0) {
                pfd[n] = {srv->sfd6, POLLIN, 0};
                who[n++] = NULL;
            }
        }
        pfd[n] = {rx->wake_fd, POLLIN, 0};
        who[n++] = WAKE;
        uint32_t now_s = uptime_s();
        uint32_t now_ms = sys_os_get_ms();
        uint32_t ka_idle = ld(&srv->ka_idle_s), idle = ld(&srv->idle_s);
        uint32_t deadline = ld(&srv->req_deadline_ms);
        uint32_t hs_limit = HTTP_SRV_TLS_HS_MS;
        if ((uint64_t)idle * 1000 < hs_limit)
            hs_limit = idle * 1000;
        for (uint32_t i = first; i < last; i++) {
            HTTPCLN* cln = http_get_cln_by_index(srv, i);
            uint32_t s = cln ? ld(&srv->cln_state[i]) : HTTP_CLN_ST_FREE;
            if (s == HTTP_CLN_ST_FREE)
                continue;
            if (ld(&cln->free_req)) {
                cln_release(srv, cln, rx);
                continue;
            }
            if (s == HTTP_CLN_ST_CLOSED)
                continue;
            if (ld(&cln->evicted)) {
                if (s == HTTP_CLN_ST_HANDSHAKE) {
                    cln_release(srv, cln, NULL);   // the owner never saw it
                    continue;
                }
                if (!has_input(cln->cfd)) {
                    log_print_lv(LOG_LV_INFO, "%s, %s, index[%u]\r\n", "http_rx_thread", "dropped for a waiting connection", i);
                    cln_close(srv, cln, rx);
                    continue;
                }
                // A request came after it was chosen: it is served, and room is made elsewhere.
                st(&cln->evicted, 0);
            }
            if (s == HTTP_CLN_ST_HANDSHAKE) {
                if (since(now_ms, cln->hs_start) > hs_limit) {
                    log_print_lv(LOG_LV_ERROR, "%s, SSL_accept failed, %s\r\n", "http_listen_rx", "handshake timed out");
                    cln_release(srv, cln, NULL);
                    continue;
                }
                pfd[n] = {cln->cfd, (short)(cln->hs_want_write ? POLLOUT : POLLIN), 0};
                who[n++] = cln;
                continue;
            }
            // A request, or the first one of a connection, must be whole within the deadline
            // however slowly its bytes trickle; between requests the idle limits apply.
            int waiting = awaits_request(cln);
            uint32_t limit = (cln->flags & HTTP_CLN_FLAG_KEEPALIVE) ? ka_idle : idle;
            int late = waiting ? since(now_ms, ld(&cln->req_start)) > deadline : since(now_s, ld(&cln->rx_time)) > limit;
            if (late && has_input(cln->cfd)) {
                // What came while this thread was busy elsewhere is read first: a request
                // that arrived is served, never cut for the thread's own delay.
                cln_rx_step(srv, cln, rx);
                if (ld(&srv->cln_state[i]) != HTTP_CLN_ST_OPEN || ld(&cln->free_req))
                    continue;
                waiting = awaits_request(cln);
                late = waiting && since(sys_os_get_ms(), ld(&cln->req_start)) > deadline;
            }
            if (late) {
                log_print_lv(LOG_LV_INFO, "%s, %s, index[%u]\r\n", "http_rx_thread",
                             waiting ? "request deadline passed" : "idle client closed", i);
                cln_close(srv, cln, rx);
                continue;
            }
            pfd[n] = {cln->cfd, POLLIN, 0};
            who[n++] = cln;
        }
        // Last, so that nothing above changes the set (an answer lingers; a full set closes
        // its oldest) between here and the poll.
        linger_sweep(rx, sys_os_get_ms());
        const int linger_at = n;
        for (uint32_t j = 0; j < rx->linger_n; j++) {
            pfd[n] = {rx->linger[j].fd, POLLIN, 0};
            who[n++] = NULL;
        }
        if (n == 0) {
            usleep(HTTP_SRV_POLL_MS * 1000);
            continue;
        }
        int r = poll(pfd, n, HTTP_SRV_POLL_MS);
        if (r < 0) {
            if (errno != EINTR) {
                usleep(1000);
                log_print_lv(LOG_LV_ERROR, "%s, select err, max fd[%d], sret[%d], [%d,%s]\r\n", "http_rx_thread", n,
                             r, sys_os_get_socket_error_num(), sys_os_get_socket_error());
            }
            continue;
        }
        if (r == 0)
            continue;
        // Before anything below may add (or, when full, close) a lingering connection.
        for (int k = linger_at; k < n; k++) {
            if (pfd[k].revents && !linger_drain(pfd[k].fd)) {
                close(pfd[k].fd);
                rx->linger[k - linger_at].fd = INVALID_SOCKET_FD;
            }
        }
        linger_sweep(rx, sys_os_get_ms());
        for (int k = 0; k < linger_at; k++) {
            if (!pfd[k].revents)
                continue;
            if (who[k] == WAKE) {
                eventfd_t v;
                eventfd_read(rx->wake_fd, &v);
                continue;
            }
            if (!who[k]) {
                int fam = pfd[k].fd == srv->sfd ? AF_INET : AF_INET6;
                for (int a = 0; a < ACCEPT_BURST; a++) {
                    if (!accept_room(srv))
                        break;
                    if (http_listen_rx(srv, pfd[k].fd, fam) != 0)
                        break;
                    struct pollfd more = {pfd[k].fd, POLLIN, 0};
                    if (poll(&more, 1, 0) <= 0)
                        break;
                }
                continue;
            }
            HTTPCLN* cln = who[k];
            uint32_t s = ld(state_p(srv, cln));
            if (s == HTTP_CLN_ST_HANDSHAKE)
                cln_handshake(srv, cln);
            else if (s == HTTP_CLN_ST_OPEN)
                cln_rx_step(srv, cln, rx);
        }
    }
    log_print_lv(LOG_LV_DEBUG, "%s, exit\r\n", "http_rx_thread");
    return NULL;
}

// ---- TLS ----

SSL_CTX* http_init_ssl_ctx()
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_CTX_new failed\r\n", "http_init_ssl_ctx");
        return NULL;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return ctx;
}

int http_load_certificates(SSL_CTX* ctx, const char* cert_file, const char* key_file)
{
    if (!ctx || !cert_file || !key_file)
        return 0;
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_file) != 1) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_CTX_use_certificate_chain_file failed\r\n", "http_load_certificates");
        return 0;
    }
    ERR_clear_error();
    if (SSL_CTX_use_PrivateKey_file(ctx, key_file, SSL_FILETYPE_PEM) != 1) {
        // OpenSSL compares the key with the certificate as it loads it.
        int why = ERR_GET_REASON(ERR_peek_last_error());
        if (why == X509_R_KEY_VALUES_MISMATCH || why == X509_R_KEY_TYPE_MISMATCH)
            log_print_lv(LOG_LV_ERROR, "%s, Private key does not match the public certificate\r\n",
                         "http_load_certificates");
        else
            log_print_lv(LOG_LV_ERROR, "%s, SSL_CTX_use_PrivateKey_file failed\r\n", "http_load_certificates");
        ERR_clear_error();
        return 0;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        log_print_lv(LOG_LV_ERROR, "%s, Private key does not match the public certificate\r\n",
                     "http_load_certificates");
        return 0;
    }
    return 1;
}

// ---- start and stop ----

static void srv_free_all(HTTPSRV* srv)
{
    if (srv->cln_fl) {
        for (uint32_t i = 0; i < srv->max_cln_nums; i++) {
            HTTPCLN* cln = http_get_cln_by_index(srv, i);
            uint32_t s = cln && srv->cln_state ? ld(&srv->cln_state[i]) : HTTP_CLN_ST_FREE;
            if (s != HTTP_CLN_ST_FREE)
                cln_release(srv, cln, NULL);
        }
    }
    for (uint32_t i = 0; srv->rx && i < srv->rx_num; i++) {
        HTTP_RX* rx = &srv->rx[i];
        for (uint32_t j = 0; j < rx->linger_n; j++)
            close(rx->linger[j].fd);
        free(rx->linger);
        if (rx->wake_fd >= 0)
            close(rx->wake_fd);
    }
    free(srv->rx);
    srv->rx = NULL;
    for (uint32_t i = 0; srv->pending && i < srv->pending_n; i++)
        close(srv->pending[i].fd);
    srv->pending_n = 0;
    free(srv->pending);
    srv->pending = NULL;
    free(srv->cln_state);
    srv->cln_state = NULL;
    free(srv->rx_thr);
    srv->rx_thr = NULL;
    if (srv->cln_ul)
        pps_ul_free(srv->cln_ul);
    srv->cln_ul = NULL;
    if (srv->cln_fl)
        pps_fl_free(srv->cln_fl);
    srv->cln_fl = NULL;
    sys_os_destroy_sig_mutex(srv->mutex_cb);
    srv->mutex_cb = NULL;
    SSL_CTX_free(srv->ssl_ctx);
    srv->ssl_ctx = NULL;
    if (srv->sfd >= 0)
        close(srv->sfd);
    if (srv->sfd6 >= 0)
        close(srv->sfd6);
    srv->sfd = srv->sfd6 = INVALID_SOCKET_FD;
    st(&srv->flags, 0);
}

// Once the run flag dropped: wakes every receive thread out of its poll and joins it.
static void join_threads(HTTPSRV* srv)
{
    for (uint32_t i = 0; srv->rx_thr && i < srv->rx_num; i++) {
        if (!srv->rx_thr[i])
            continue;
        eventfd_write(srv->rx[i].wake_fd, 1);
        sys_os_join_thread(srv->rx_thr[i]);
        srv->rx_thr[i] = NULL;
    }
}

// One wake-up descriptor and one set of lingering connections per receive thread.
static int rx_init(HTTPSRV* srv)
{
    srv->rx = (HTTP_RX*)calloc(srv->rx_num, sizeof(HTTP_RX));
    if (!srv->rx)
        return 0;
    for (uint32_t i = 0; i < srv->rx_num; i++)
        srv->rx[i].wake_fd = -1;
    for (uint32_t i = 0; i < srv->rx_num; i++) {
        HTTP_RX* rx = &srv->rx[i];
        rx->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        rx->linger = (HTTP_LINGER*)calloc(HTTP_SRV_LINGER_MAX, sizeof(HTTP_LINGER));
        if (rx->wake_fd < 0 || !rx->linger)
            return 0;
    }
    return 1;
}

static void choose_addrs(HTTPSRV* srv, const char* ip, int ipv6)
{
    if (!ip || !ip[0] || !is_ip_or_ipv6_address(ip)) {
        // Listen on the unspecified addresses even while the machine has no address but
        // loopback: a workstation that starts before its network is up must still take the
        // cameras' connections once it is. The default address only names the host.
        srv->addrs.ipv4_found = 1;
        srv->addrs.ipv6_found = ipv6 ? 1 : 0;
        if (!ip || !ip[0]) {
            char buf[HTTP_SRV_HOST6_LEN];
            buf[0] = '\0';
            get_default_if_ip(AF_INET, buf, sizeof(buf));
            if (buf[0] && strncmp(buf, "127.", 4) != 0)
                text_copy(srv->host, sizeof(srv->host), buf);
            if (ipv6) {
                buf[0] = '\0';
                get_default_if_ip(AF_INET6, buf, sizeof(buf));
                if (buf[0] && strcmp(buf, "::1") != 0)
                    text_copy(srv->host6, sizeof(srv->host6), buf);
            }
        }
        srv->addrs.ipv4_addr.sin_family = AF_INET;
        srv->addrs.ipv4_addr.sin_addr.s_addr = htonl(INADDR_ANY);
        srv->addrs.ipv6_addr.sin6_family = AF_INET6;
        srv->addrs.ipv6_addr.sin6_addr = in6addr_any;
    }
}

int http_srv_init(HTTPSRV* srv, const char* ip, uint16_t port, uint32_t max_cln, int https,
                  const char* cert_file, const char* key_file, int ipv6)
{
    if (!srv)
        return 0;
    memset(srv, 0, sizeof(*srv));
    srv->sfd = srv->sfd6 = INVALID_SOCKET_FD;
    if (max_cln == 0)
        return 0;
    if (ip && ip[0] && is_ip_or_ipv6_address(ip)) {
        if (!get_address_by_name(ip, NET_PROTO_TCP, &srv->addrs)) {
            log_print_lv(LOG_LV_ERROR, "%s, get_address_by_name (%s) failed\r\n", "http_srv_init", ip);
            return 0;
        }
    } else {
        choose_addrs(srv, ip, ipv6);
    }
    if (ip && ip[0]) {
        text_copy(srv->host, sizeof(srv->host), ip);
        text_copy(srv->host6, sizeof(srv->host6), ip);
    }
    srv->addrs.ipv4_addr.sin_port = htons(port);
    srv->addrs.ipv6_addr.sin6_port = htons(port);
    srv->max_cln_nums = max_cln;
    srv->ka_idle_s = HTTP_SRV_KA_IDLE_S;
    srv->idle_s = HTTP_SRV_IDLE_S;
    srv->max_body = HTTP_SRV_MAX_BODY;
    srv->req_deadline_ms = HTTP_SRV_REQ_DEADLINE_MS;
    srv->max_per_peer = HTTP_SRV_MAX_PER_PEER;
    if (https)
        srv->flags |= HTTP_SRV_FLAG_HTTPS;
    if (ipv6)
        srv->flags |= HTTP_SRV_FLAG_IPV6;

    srv->cln_fl = pps_ctx_fl_init(max_cln, sizeof(HTTPCLN), 1);
    srv->cln_ul = srv->cln_fl ? pps_ctx_ul_init_new(srv->cln_fl, 1) : NULL;
    srv->cln_state = (uint32_t*)calloc(max_cln, sizeof(uint32_t));
    srv->pending = (HTTP_PENDING*)calloc(HTTP_SRV_PENDING_MAX, sizeof(HTTP_PENDING));
    srv->rx_num = max_cln / HTTP_SRV_CLN_PER_THREAD + 1;
    if (!srv->cln_ul || !srv->cln_state || !srv->pending || !rx_init(srv))
        goto fail;
    if (https) {
        srv->ssl_ctx = http_init_ssl_ctx();
        if (!srv->ssl_ctx) {
            log_print_lv(LOG_LV_ERROR, "%s, http_init_ssl_ctx failed\r\n", "http_srv_init");
            goto fail;
        }
        if (!http_load_certificates(srv->ssl_ctx, cert_file, key_file)) {
            log_print_lv(LOG_LV_ERROR, "%s, http_load_certificates failed\r\n", "http_srv_init");
            goto fail;
        }
    }
    if (http_srv_net_init(srv) != 0)
        goto fail;

    srv->mutex_cb = sys_os_create_mutex();
    srv->rx_thr = (SYS_THREAD*)calloc(srv->rx_num, sizeof(SYS_THREAD));
    if (!srv->mutex_cb || !srv->rx_thr)
        goto fail;
    st(&srv->flags, srv->flags | HTTP_SRV_FLAG_STARTED | HTTP_SRV_FLAG_RUN);
    for (uint32_t i = 0; i < srv->rx_num; i++) {
        RX_ARG* arg = (RX_ARG*)malloc(sizeof(RX_ARG));
        if (!arg)
            goto stop;
        arg->srv = srv;
        arg->index = i;
        srv->rx_thr[i] = sys_os_start_thread(http_rx_thread, arg);
        if (!srv->rx_thr[i]) {
            free(arg);
            goto stop;
        }
    }
    return 1;

stop:
    st(&srv->flags, srv->flags & ~HTTP_SRV_FLAG_RUN);
    join_threads(srv);
fail:
    srv_free_all(srv);
    return 0;
}

void http_srv_deinit(HTTPSRV* srv)
{
    if (!srv || !(ld(&srv->flags) & HTTP_SRV_FLAG_STARTED))
        return;
    st(&srv->flags, ld(&srv->flags) & ~HTTP_SRV_FLAG_RUN);
    // Sockets are closed only after the threads ended.
    join_threads(srv);
    srv_free_all(srv);
}
