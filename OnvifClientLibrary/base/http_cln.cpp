#include "http_cln.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <openssl/err.h>

#include "net_cancel.h"
#include "net_util.h"
#include "sys_log.h"
#include "tls_io.h"
#include "tls_pin.h"

#define REDACT_LOG_LEN 2048

static std::atomic<HTTP_CLN_WAIT_FN> s_wait_seam{NULL};

void http_cln_set_wait_seam(HTTP_CLN_WAIT_FN fn)
{
    s_wait_seam.store(fn);
}

void http_cln_req_init(HTTPREQ* req)
{
    if (!req)
        return;
    memset(req, 0, sizeof(*req));
    req->cfd = INVALID_SOCKET_FD;
}

int http_cln_text_ok(const char* s)
{
    if (!s || !s[0])
        return 0;
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if (c <= 0x20 || c == 0x7f)
            return 0;
    }
    return 1;
}

static const char* tls_err_text()
{
    unsigned long e = ERR_peek_last_error();
    const char* r = e ? ERR_reason_error_string(e) : NULL;
    return r ? r : "no TLS error";
}

static void set_sock_timeout(SOCKET fd, int opt, int ms)
{
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof(tv));
}

int http_cln_ssl_conn(HTTPREQ* req, int timeout_ms)
{
    if (!req || req->cfd < 0)
        return 0;
    if (!http_cln_text_ok(req->host)) {
        log_print_lv(LOG_LV_ERROR, "%s, bad host text\r\n", "http_cln_ssl_conn");
        return 0;
    }
    if (timeout_ms <= 0)
        timeout_ms = 10000;

    memset(&req->tls_trust, 0, sizeof(req->tls_trust));
    SSL_CTX* ctx = tls_cln_ctx_get();
    if (!ctx) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_CTX_new failed!, %s\r\n", "http_cln_ssl_conn", tls_err_text());
        return 0;
    }
    SSL* ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);     // the connection object keeps its own reference
    if (!ssl) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_new failed!, %s\r\n", "http_cln_ssl_conn", tls_err_text());
        return 0;
    }
    if (!tls_cln_set_peer(ssl, req->host) || SSL_set_fd(ssl, req->cfd) != 1) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_new failed!, %s\r\n", "http_cln_ssl_conn", tls_err_text());
        SSL_free(ssl);
        return 0;
    }
    if (!tls_cln_handshake(ssl, req->cfd, timeout_ms, NULL, NULL)) {
        log_print_lv(LOG_LV_ERROR, "%s, SSL_connect failed!, %s\r\n", "http_cln_ssl_conn", tls_err_text());
        SSL_free(ssl);
        return 0;
    }
    if (!tls_pin_check_ex(ssl, req->host, req->port, "http_cln_ssl_conn", &req->tls_trust)) {
        SSL_free(ssl);
        return 0;
    }
    // From here on each read and write waits on the caller's limits, outside OpenSSL.
    if (!tls_io_start(ssl)) {
        log_print_lv(LOG_LV_ERROR, "%s, non-blocking socket refused\r\n", "http_cln_ssl_conn");
        SSL_free(ssl);
        return 0;
    }
    req->ssl_mutex = sys_os_create_mutex();
    req->ssl = ssl;
    req->flags |= HTTP_REQ_FLAG_TLS;
    return 1;
}

int http_cln_tx(HTTPREQ* req, const char* data, int len)
{
    if (!req || req->cfd < 0 || !data || len < 0)
        return -1;
    // Host and path go into the request text the caller wrote; refuse what could split it.
    if (!http_cln_text_ok(req->host) || (req->url[0] && !http_cln_text_ok(req->url))) {
        log_print_lv(LOG_LV_ERROR, "%s, refused: host or url holds blanks or control bytes\r\n", "http_cln_tx");
        return -1;
    }
    if (req->flags & HTTP_REQ_FLAG_TLS)
        return tls_io_write_all(&req->ssl, req->ssl_mutex, req->cfd, data, len, HTTP_CLN_SEND_TIMEOUT_MS);
    set_sock_timeout(req->cfd, SO_SNDTIMEO, HTTP_CLN_SEND_TIMEOUT_MS);
    int sent = 0;
    while (sent < len) {
        // Room in the send buffer is waited for here, where a called-off job's token can end
        // the wait (a stalled upload), not inside send().
        struct pollfd pfd = {req->cfd, POLLOUT, 0};
        int pr = net_poll(&pfd, 1, HTTP_CLN_SEND_TIMEOUT_MS);
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            return sent > 0 ? sent : -1;
        ssize_t r = send(req->cfd, data + sent, len - sent, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return sent > 0 ? sent : -1;
        }
        sent += (int)r;
    }
    return sent;
}

static uint32_t body_limit(const HTTPREQ* req)
{
    return req->max_body ? req->max_body : HTTP_CLN_MAX_BODY;
}

// Reads into p_rbuf + dlen. >0 bytes, 0 peer closed, -1 error, -2 nothing yet (a TLS record
// not whole): then *ev is what to wait for, and *wire whether bytes of the record came.
static int cln_recv(HTTPREQ* req, short* ev, int* wire)
{
    int room = (int)(req->mlen - req->dlen);
    *ev = POLLIN;
    *wire = 0;
    if (req->flags & HTTP_REQ_FLAG_TLS) {
        sys_os_mutex_enter(req->ssl_mutex);
        if (!req->ssl) {
            sys_os_mutex_leave(req->ssl_mutex);
            log_print_lv(LOG_LV_ERROR, "%s, ssl is null\r\n", "http_cln_rx");
            return -1;
        }
        BIO* rb = SSL_get_rbio(req->ssl);
        const uint64_t before = BIO_number_read(rb);
        int r = tls_io_read(req->ssl, req->p_rbuf + req->dlen, room, ev);
        *wire = BIO_number_read(rb) != before;
        sys_os_mutex_leave(req->ssl_mutex);
        return r == TLS_IO_AGAIN ? -2 : r;
    }
    for (;;) {
        ssize_t r = recv(req->cfd, req->p_rbuf + req->dlen, room, 0);
        if (r >= 0)
            return (int)r;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;
        return -1;
    }
}

// Moves the bytes to a heap buffer of size bytes (plus the NUL).
static int grow_buf(HTTPREQ* req, uint32_t size)
{
    char* nb;
    if (req->dyn_recv_buf) {
        nb = (char*)realloc(req->dyn_recv_buf, (size_t)size + 1);
    } else {
        nb = (char*)malloc((size_t)size + 1);
        if (nb)
            memcpy(nb, req->p_rbuf, req->dlen);
    }
    if (!nb) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc %u failed\r\n", "http_cln_rx", size + 1);
        return 0;
    }
    nb[req->dlen] = '\0';
    req->dyn_recv_buf = nb;
    req->p_rbuf = nb;
    req->mlen = size;
    return 1;
}

static void log_head(const char* host, const char* head, int len)
{
    if (log_get_level() > LOG_LV_DEBUG)
        return;
    char red[REDACT_LOG_LEN];
    http_redact_head(head, len, red, sizeof(red));
    log_print_lv(LOG_LV_DEBUG, "RX from %s << %s\r\n", host, red);
}

// A record for the head alone, parsed; NULL after logging.
static HTTPMSG* parse_head(HTTPREQ* req, uint32_t size, int whole)
{
    HTTPMSG* msg = http_get_msg_buf((int)size);
    if (!msg) {
        log_print_lv(LOG_LV_ERROR, "%s, get msg buf failed\r\n", "http_cln_rx");
        return NULL;
    }
    http_msg_set_max_body(msg, body_limit(req));
    memcpy(msg->msg_buf, req->p_rbuf, req->hdr_len);
    msg->msg_buf[req->hdr_len] = '\0';
    int r = http_msg_parse_part1(msg->msg_buf, (int)req->hdr_len, msg);
    if (r != (int)req->hdr_len) {
        if (whole)
            log_print_lv(LOG_LV_ERROR, "%s, http_msg_parse_part1=%d, hdr_len=%d!!!\r\n", "http_cln_rx", r,
                         (int)req->hdr_len);
        else
            log_print_lv(LOG_LV_ERROR, "%s, http_msg_parse_part1=%d, http_pkt_len=%d!!!\r\n", "http_cln_rx", r,
                         (int)req->hdr_len);
        http_free_msg(msg);
        return NULL;
    }
    return msg;
}

// The answer is whole: head at p_rbuf, body of body_len bytes at body.
static int finish_msg(HTTPREQ* req, const char* body, uint32_t body_len)
{
    HTTPMSG* msg = parse_head(req, req->hdr_len + body_len + 1, 1);
    if (!msg)
        return 0;
    msg->ctt_len = body_len;    // chunked or read to close: what came is the length
    req->ctt_len = body_len;
    if (body_len > 0) {
        char* b = msg->msg_buf + req->hdr_len;
        memcpy(b, body, body_len);
        b[body_len] = '\0';
        if (http_ctt_is_text(msg->ctt_type) && log_get_level() <= LOG_LV_DEBUG)
            log_print_lv(LOG_LV_DEBUG, "%s\r\n\r\n", b);
        int r = http_msg_parse_part2(b, (int)body_len, msg);
        if (r != (int)body_len) {
            log_print_lv(LOG_LV_ERROR, "%s, http_msg_parse_part2=%d, ctt_len=%d!!!\r\n", "http_cln_rx", r,
                         (int)body_len);
            http_free_msg(msg);
            return 0;
        }
    }
    req->rx_msg = msg;
    return 1;
}

// The head just came in: learn how the body ends.
static int head_in(HTTPREQ* req)
{
    HTTPMSG* msg = parse_head(req, req->hdr_len + 1, 0);
    if (!msg)
        return 0;
    log_head(req->host, msg->msg_buf, (int)req->hdr_len);
    req->rx_mode = HTTP_CLN_RX_LENGTH;
    req->ctt_len = 0;
    if (msg->chunked) {
        req->rx_mode = HTTP_CLN_RX_CHUNKED;
        http_chunked_init(&req->chunk, body_limit(req));
    } else if (http_find_headline(msg, "Content-Length")) {
        req->ctt_len = msg->ctt_len;
    } else if (msg->ctt_type == CTT_RTSP_TUNNELLED || msg->msg_sub_type == 101) {
        // The tunnel, or the protocol switched to, stays open: the answer ends with its head;
        // what follows (RTSP, WebSocket frames) stays in p_rbuf for the caller.
    } else if (msg->ctt_type == CTT_JPG || req->dlen > req->hdr_len) {
        // Snapshots often come without a length and end when the camera closes.
        req->rx_mode = HTTP_CLN_RX_CLOSE;
    }
    http_free_msg(msg);
    if (req->ctt_len > body_limit(req)) {
        log_print_lv(LOG_LV_ERROR, "%s, body of %u bytes over limit %u\r\n", "http_cln_rx", req->ctt_len,
                     body_limit(req));
        return 0;
    }
    return 1;
}

static int step_length(HTTPREQ* req)
{
    uint32_t total = req->hdr_len + req->ctt_len;
    if (total > req->mlen) {
        // One heap buffer of exactly head + body; the head can only have shrunk the total.
        if (!grow_buf(req, total))
            return 0;
        return 1;
    }
    if (req->dlen < total)
        return 1;
    return finish_msg(req, req->p_rbuf + req->hdr_len, req->ctt_len);
}

static int step_chunked(HTTPREQ* req)
{
    char* body = req->p_rbuf + req->hdr_len;
    uint32_t in = req->dlen - req->hdr_len;
    int r = http_chunked_decode(&req->chunk, body, in);
    if (r < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, bad chunked body from %s\r\n", "http_cln_rx", req->host);
        return 0;
    }
    if (r == 1)
        return finish_msg(req, body, req->chunk.out_len);
    // Pack the undecoded rest behind the decoded bytes so framing never eats buffer room.
    // Never down to offset 0: the decoder reads a line end there as "no line yet".
    HTTP_CHUNKED* ck = &req->chunk;
    if (ck->out_len > 0 && ck->in_pos > ck->out_len) {
        uint32_t rest = in - ck->in_pos;
        memmove(body + ck->out_len, body + ck->in_pos, rest);
        ck->in_pos = ck->out_len;
        req->dlen = req->hdr_len + ck->out_len + rest;
        req->p_rbuf[req->dlen] = '\0';
    }
    return 1;
}

// Room for the next read in the modes that do not know the length ahead.
static int make_room(HTTPREQ* req)
{
    if (req->dlen < req->mlen)
        return 1;
    if (req->hdr_len == 0) {
        log_print_lv(LOG_LV_ERROR, "%s, head longer than %u bytes from %s\r\n", "http_cln_rx", req->mlen,
                     req->host);
        return 0;
    }
    uint64_t limit = (uint64_t)req->hdr_len + body_limit(req);
    if (req->rx_mode == HTTP_CLN_RX_CHUNKED)
        limit += 2 * HTTP_CHUNK_LINE_MAX;  // one size or trailer line not yet decoded
    // One byte over the limit is read so an over-long body is seen, not cut short.
    limit += 1;
    if (limit > 0xFFFFFFF0u)
        limit = 0xFFFFFFF0u;
    if (req->mlen >= limit) {
        log_print_lv(LOG_LV_ERROR, "%s, body from %s over limit %u\r\n", "http_cln_rx", req->host,
                     body_limit(req));
        return 0;
    }
    uint64_t want = (uint64_t)req->mlen * 2;
    if (want < HTTP_CLN_GROW_MIN)
        want = HTTP_CLN_GROW_MIN;
    if (want > limit)
        want = limit;
    return grow_buf(req, (uint32_t)want);
}

// What a receive step took in.
#define RX_GOT_NONE 0
#define RX_GOT_WIRE 1                   // bytes of a TLS record not yet whole
#define RX_GOT_ANSWER 2                 // bytes of the answer

// One receive step: 1 go on, 0 failed; *got says what came (RX_GOT_*), *ev what the next wait
// is for.
static int rx_step(HTTPREQ* req, int* got, short* ev)
{
    *got = RX_GOT_NONE;
    *ev = POLLIN;
    if (!req || req->cfd < 0)
        return 0;
    if (req->rx_msg)
        return 1;
    if (!req->p_rbuf) {
        req->p_rbuf = req->rcv_buf;
        req->mlen = HTTP_CLN_RCV_BUF_LEN;
        req->dlen = req->hdr_len = req->ctt_len = 0;
        req->rx_mode = HTTP_CLN_RX_LENGTH;
    }
    if ((req->hdr_len == 0 || req->rx_mode != HTTP_CLN_RX_LENGTH) && !make_room(req))
        return 0;

    int wire = 0;
    int n = cln_recv(req, ev, &wire);
    if (n == -2) {
        *got = wire ? RX_GOT_WIRE : RX_GOT_NONE;
        return 1;
    }
    if (n < 0) {
        log_print_lv(LOG_LV_INFO, "%s, recv return = %d, dlen[%d], mlen[%d]\r\n", "http_cln_rx", n,
                     (int)req->dlen, (int)req->mlen);
        return 0;
    }
    req->dlen += (uint32_t)n;
    req->p_rbuf[req->dlen] = '\0';
    *got = n > 0 ? RX_GOT_ANSWER : RX_GOT_NONE;
    if (n == 0) {
        if (req->hdr_len > 0 && req->rx_mode == HTTP_CLN_RX_CLOSE)
            return finish_msg(req, req->p_rbuf + req->hdr_len, req->dlen - req->hdr_len);
        log_print_lv(LOG_LV_INFO, "%s, recv return = %d, dlen[%d], mlen[%d]\r\n", "http_cln_rx", n,
                     (int)req->dlen, (int)req->mlen);
        return 0;
    }
    if (req->dlen < HTTP_CLN_MIN_MSG_LEN)
        return 1;
    if (!http_is_http_msg(req->p_rbuf)) {
        log_print_lv(LOG_LV_ERROR, "%s, not an HTTP answer from %s\r\n", "http_cln_rx", req->host);
        return 0;
    }
    if (req->hdr_len == 0) {
        int hl = http_pkt_find_end_len(req->p_rbuf, (int)req->dlen);
        if (hl <= 0)
            return 1;
        req->hdr_len = (uint32_t)hl;
        if (!head_in(req))
            return 0;
    }
    switch (req->rx_mode) {
    case HTTP_CLN_RX_CHUNKED:
        return step_chunked(req);
    case HTTP_CLN_RX_CLOSE:
        return 1;
    default:
        return step_length(req);
    }
}

int http_cln_rx(HTTPREQ* req)
{
    int got;
    short ev;
    return rx_step(req, &got, &ev);
}

static int tls_pending(HTTPREQ* req)
{
    if (!(req->flags & HTTP_REQ_FLAG_TLS))
        return 0;
    sys_os_mutex_enter(req->ssl_mutex);
    int p = req->ssl ? SSL_pending(req->ssl) : 0;
    sys_os_mutex_leave(req->ssl_mutex);
    return p > 0;
}

// The limits of one wait for an answer. They are read off the microsecond clock: on whole ms a
// wait that woke for a byte could end almost 1 ms before its limit.
typedef struct {
    uint64_t start;                     // us
    uint64_t deadline;                  // for the whole answer, us from start
    uint64_t quiet_from;                // start, then the last byte (rx_took), us
    uint64_t quiet_max;                 // silence allowed from quiet_from, us
    int begun;                          // the answer's first byte came
} RX_LIMITS;

// Silence is counted from the start until the answer's first byte, then from the last byte on
// the wire: the part of a TLS record that came is no silence once the answer has begun, as a
// plain byte is not. A peer that trickles is ended by the whole answer's deadline.
static void rx_took(RX_LIMITS* l, int got, uint32_t idle_ms)
{
    if (got == RX_GOT_ANSWER || (got == RX_GOT_WIRE && l->begun)) {
        l->quiet_from = sys_os_get_us();
        l->quiet_max = (uint64_t)idle_ms * 1000;
        l->begun = 1;
    }
}

// us from now until the first of the limits; 0 once one is reached.
static uint64_t limit_left(const RX_LIMITS* l, uint64_t now)
{
    const uint64_t spent = now - l->start;
    const uint64_t quiet = now - l->quiet_from;
    if (spent >= l->deadline || quiet >= l->quiet_max)
        return 0;
    const uint64_t whole = l->deadline - spent;
    return l->quiet_max - quiet < whole ? l->quiet_max - quiet : whole;
}

int http_cln_rx_timeout(HTTPREQ* req, int timeout_ms)
{
    if (!req || req->cfd < 0)
        return 0;
    const uint32_t idle_max = timeout_ms > 0 ? (uint32_t)timeout_ms : HTTP_CLN_IDLE_MS;
    uint32_t deadline = req->deadline_ms;
    if (deadline == 0) {
        uint64_t d = (uint64_t)(timeout_ms > 0 ? timeout_ms : 0) * HTTP_CLN_DEADLINE_FACTOR;
        deadline = d < HTTP_CLN_DEADLINE_MIN_MS ? HTTP_CLN_DEADLINE_MIN_MS : (d > 0xFFFFFFF0u ? 0xFFFFFFF0u : (uint32_t)d);
    }
    RX_LIMITS l;
    l.deadline = (uint64_t)deadline * 1000;
    l.start = sys_os_get_us();
    l.quiet_from = l.start;
    l.quiet_max = (uint64_t)(req->first_ms ? req->first_ms : idle_max) * 1000;
    l.begun = 0;
    short ev = POLLIN;
    while (!req->rx_msg) {
        int got = RX_GOT_NONE;
        if (tls_pending(req)) {
            if (!rx_step(req, &got, &ev)) {
                log_print_lv(LOG_LV_ERROR, "%s, http_cln_rx failed\r\n", "http_cln_rx_timeout");
                return 0;
            }
            rx_took(&l, got, idle_max);
            continue;
        }
        const uint64_t now = sys_os_get_us();
        if (now - l.start >= l.deadline) {
            log_print_lv(LOG_LV_WARN, "%s, timeout!!!, no whole answer from %s in %u ms\r\n",
                         "http_cln_rx_timeout", req->host, deadline);
            return 0;
        }
        if (now - l.quiet_from >= l.quiet_max) {
            log_print_lv(LOG_LV_WARN, "%s, timeout!!!\r\n", "http_cln_rx_timeout");
            return 0;
        }
        // To the first limit, in whole ms rounded up: poll sleeps at least that long, so the
        // clock read after the last slice has reached it.
        const uint64_t left = limit_left(&l, now);
        const uint32_t wait = left >= (uint64_t)HTTP_CLN_WAIT_SLICE_MS * 1000 ? HTTP_CLN_WAIT_SLICE_MS
                                                                              : (uint32_t)((left + 999) / 1000);
        HTTP_CLN_WAIT_FN seam = s_wait_seam.load();
        if (seam)
            seam(req, (uint32_t)((now - l.start) / 1000), wait);
        struct pollfd pfd = {req->cfd, ev, 0};
        int pr = net_poll(&pfd, 1, (int)wait);
        if (pr < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ECANCELED) {
                log_print_lv(LOG_LV_DEBUG, "%s, cancelled\r\n", "http_cln_rx_timeout");
                return 0;
            }
            log_print_lv(LOG_LV_ERROR, "%s, select err[%s], sret[%d]!!!\r\n", "http_cln_rx_timeout",
                         sys_os_get_socket_error(), pr);
            return 0;
        }
        if (pr == 0)
            continue;
        if (!rx_step(req, &got, &ev)) {
            log_print_lv(LOG_LV_ERROR, "%s, http_cln_rx failed\r\n", "http_cln_rx_timeout");
            return 0;
        }
        rx_took(&l, got, idle_max);
    }
    return 1;
}

void http_cln_free_req(HTTPREQ* req)
{
    if (!req)
        return;
    if (req->ssl) {
        sys_os_mutex_enter(req->ssl_mutex);
        // close_notify if it fits in the send buffer; a dead peer must not hold the free.
        if (req->cfd >= 0)
            net_set_nonblock(req->cfd, 1);
        SSL_shutdown(req->ssl);
        SSL_free(req->ssl);
        req->ssl = NULL;
        sys_os_mutex_leave(req->ssl_mutex);
    }
    if (req->ssl_mutex) {
        sys_os_destroy_sig_mutex(req->ssl_mutex);
        req->ssl_mutex = NULL;
    }
    if (req->cfd >= 0) {
        close(req->cfd);
        req->cfd = INVALID_SOCKET_FD;
    }
    free(req->dyn_recv_buf);
    req->dyn_recv_buf = NULL;
    http_free_msg(req->rx_msg);
    req->rx_msg = NULL;
    req->dlen = req->hdr_len = req->ctt_len = req->mlen = 0;
    req->p_rbuf = NULL;
    req->rx_mode = HTTP_CLN_RX_LENGTH;
}
