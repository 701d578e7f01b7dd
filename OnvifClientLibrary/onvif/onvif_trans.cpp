#include "onvif_trans.h"

#include <arpa/inet.h>
#include <mutex>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "http_auth_cache.h"
#include "net_cancel.h"
#include "net_util.h"
#include "onvif_header.h"
#include "onvif_op_table.h"
#include "onvif_p2p_seam.h"
#include "onvif_parse_common.h"
#include "onvif_rly.h"
#include "plat_secret.h"
#include "sys_log.h"
#include "sys_os.h"
#include "xml_node.h"
#include "text_buf.h"
#include "url_util.h"

// ---- the device lock ----

// Locks are striped by record address: records are owned by the application and may be
// freed at any time, so nothing here may keep per-record state. Two records sharing a stripe
// only wait for each other's short copies; no network call runs under the lock.
#define DEV_LOCK_STRIPES 64

static SYS_MUTEX s_dev_locks[DEV_LOCK_STRIPES];
static std::once_flag s_dev_locks_once;

int onvif_device_lock_stripe(const ONVIF_DEVICE* dev)
{
    uintptr_t a = (uintptr_t)dev;
    return (int)((a / sizeof(void*) ^ a >> 12) % DEV_LOCK_STRIPES);
}

static SYS_MUTEX dev_lock_of(ONVIF_DEVICE* dev)
{
    std::call_once(s_dev_locks_once, [] {
        for (int i = 0; i < DEV_LOCK_STRIPES; i++)
            s_dev_locks[i] = sys_os_create_mutex();
    });
    return s_dev_locks[onvif_device_lock_stripe(dev)];
}

void onvif_device_lock(ONVIF_DEVICE* dev)
{
    if (dev)
        sys_os_mutex_enter(dev_lock_of(dev));
}

void onvif_device_unlock(ONVIF_DEVICE* dev)
{
    if (dev)
        sys_os_mutex_leave(dev_lock_of(dev));
}

static void set_err(ONVIF_DEVICE* dev, uint32_t non_onvif, int code)
{
    onvif_device_lock(dev);
    dev->err.non_onvif = non_onvif;
    dev->err.code = code;
    dev->err.http_status = 0;
    onvif_device_unlock(dev);
}

// The Location of a 3xx answer as the operator may see it, in out (size bytes): the user
// information masked, control characters dropped, bytes outside ASCII written %XX, and a text
// longer than out cut with "..." at the end. "" when the answer named none.
static void shown_location(HTTPREQ* req, char* out, int size)
{
    static const char dots[] = "...";
    static const char hex[] = "0123456789ABCDEF";
    out[0] = '\0';
    const char* value = req && req->rx_msg ? http_get_headline(req->rx_msg, "Location") : NULL;
    if (!value || size < (int)sizeof(dots) + 2)
        return;
    // Masked on the whole value: cut first, a password could lose the '@' that marks it.
    const size_t red_len = strlen(value) + sizeof(URL_REDACT_MASK) + 2;
    char* red = (char*)malloc(red_len * 4 + 1);
    if (!red)
        return;
    char* clean = red + red_len;
    size_t off = 0;
    if (url_redact(value, red, (int)red_len)) {
        for (const unsigned char* p = (const unsigned char*)red; *p; p++) {
            if (*p < 0x20 || *p == 0x7f)
                continue;
            if (*p < 0x80) {
                clean[off++] = (char)*p;
            } else {
                clean[off++] = '%';
                clean[off++] = hex[*p >> 4];
                clean[off++] = hex[*p & 0x0f];
            }
        }
    }
    clean[off] = '\0';
    if (off < (size_t)size) {
        memcpy(out, clean, off + 1);
    } else {
        size_t keep = (size_t)size - sizeof(dots);
        // Never half of a %XX.
        if (clean[keep - 1] == '%')
            keep -= 1;
        else if (clean[keep - 2] == '%')
            keep -= 2;
        memcpy(out, clean, keep);
        memcpy(out + keep, dots, sizeof(dots));
    }
    free(red);
}

// An HTTP error status without a SOAP fault to say more: the status is the reason, and a
// redirection's Location where it points (req may be NULL when there are no headers).
static void set_status_err(ONVIF_DEVICE* dev, int status, HTTPREQ* req = NULL)
{
    char location[ONVIF_ERR_LOCATION_LEN];
    location[0] = '\0';
    if (status >= 300 && status <= 399)
        shown_location(req, location, sizeof(location));
    onvif_device_lock(dev);
    dev->err.non_onvif = 0;
    dev->err.code = ONVIF_ERR_SERVER;
    dev->err.http_status = status;
    text_copy(dev->err.location, sizeof(dev->err.location), location);
    onvif_device_unlock(dev);
}

// What the operator must see of the device's certificate: trusted how, or refused for what.
static void note_tls(ONVIF_DEVICE* dev, const HTTPREQ* req)
{
    onvif_device_lock(dev);
    dev->tls = req->tls_trust;
    text_copy(dev->tls_host, sizeof(dev->tls_host), req->host);
    dev->tls_port = req->port;
    onvif_device_unlock(dev);
}

// ---- error texts ----

const char* onvif_err_text(int code)
{
    switch (code) {
    case ONVIF_ERR_OK: return "OK";
    case ONVIF_ERR_CONNECT: return "Connect failure";
    case ONVIF_ERR_MALLOC: return "Memory malloc failure";
    case ONVIF_ERR_NO_HTTPS: return "Not support https";
    case ONVIF_ERR_RECV_TIMEOUT: return "Receive timeout";
    case ONVIF_ERR_CONTENT_TYPE: return "Invalid content type";
    case ONVIF_ERR_NULL_CONTENT: return "Null content";
    case ONVIF_ERR_PARSE: return "Parse failed";
    case ONVIF_ERR_HANDLE: return "Handle failed";
    case ONVIF_ERR_SEND: return "Send failure";
    case ONVIF_ERR_AUTH: return "Authentication failed";
    case ONVIF_ERR_PLAIN_BASIC: return "asks for Basic authentication over an unencrypted connection";
    case ONVIF_ERR_TLS_REFUSED: return "Certificate changed";
    case ONVIF_ERR_P2P_SKIPPED: return "Not sent: the P2P device list stands in for the device";
    case ONVIF_ERR_CANCELLED: return "Cancelled";
    case ONVIF_ERR_TOO_LARGE: return "Answer too large";
    case ONVIF_ERR_EMPTY_ANSWER: return "The device sent an empty answer";
    case ONVIF_ERR_EMPTY_RESPONSE: return "The device answered without the data asked for (not supported)";
    default: return onvif_pkt_err_text(code);
    }
}

// What a status says, the first row that holds it: only a 5xx is the server's fault; a 4xx
// refused the request (a 403 the account, a 404 names nothing there); a 3xx points elsewhere.
static const struct
{
    int lo;
    int hi;
    const char* text;
} k_status_texts[] = {
    {403, 403, "Access denied: the account lacks the right (HTTP %d)"},
    {404, 404, "Not found (HTTP %d)"},
    {400, 499, "Request refused (HTTP %d)"},
    {500, 599, "Server error (HTTP %d)"},
    {300, 399, "Moved, without saying where (HTTP %d)"},
};

static void status_text(const ONVIF_ERR* err, char* text, int size)
{
    const int status = (int)err->http_status;
    if (status >= 300 && status <= 399 && err->location[0]) {
        snprintf(text, (size_t)size, "Moved to %s (HTTP %d)", err->location, status);
        return;
    }
    for (const auto& row : k_status_texts) {
        if (status >= row.lo && status <= row.hi) {
            snprintf(text, (size_t)size, row.text, status);
            return;
        }
    }
    snprintf(text, (size_t)size, "Unexpected answer (HTTP %d)", status);
}

const char* onvif_GetErrString(ONVIF_DEVICE* dev)
{
    static thread_local char text[ONVIF_ERR_TEXT_LEN];

    text[0] = '\0';
    if (!dev)
        return text;
    onvif_device_lock(dev);
    const char* fixed = dev->err.non_onvif ? ONVIF_WEB_PAGE_TEXT : onvif_err_text(dev->err.code);
    if (fixed) {
        text_copy(text, sizeof(text), fixed);
    } else if (dev->err.code == ONVIF_ERR_SERVER) {
        status_text(&dev->err, text, sizeof(text));
    } else if (dev->err.code == ONVIF_ERR_FAULT) {
        // Some devices leave the reason empty; the subcode still says what went wrong.
        const ONVIF_Fault* f = &dev->err.fault;
        text_copy(text, sizeof(text), f->Reason[0] ? f->Reason : f->Subcode[0] ? f->Subcode : f->Code);
    } else {
        snprintf(text, sizeof(text), "Error %d", dev->err.code);
    }
    onvif_device_unlock(dev);
    return text;
}

// ---- request headers ----

struct HDR_BUF
{
    char* buf;
    int len;
    int off;
    int failed;
};

static void hdr_appendf(HDR_BUF* b, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void hdr_appendf(HDR_BUF* b, const char* fmt, ...)
{
    if (b->failed)
        return;
    va_list ap;
    va_start(ap, fmt);
    if (!buf_vappendf(b->buf, b->len, &b->off, fmt, ap))
        b->failed = 1;
    va_end(ap);
}

static void hdr_start(HDR_BUF* b, char* buf, int len, const char* method, HTTPREQ* req)
{
    b->buf = buf;
    b->len = len;
    b->off = 0;
    b->failed = 0;
    buf[0] = '\0';
    // Brackets belong to an IPv6 literal only: a name reached over IPv6 is written as it is.
    if (strchr(req->host, ':'))
        hdr_appendf(b, "%s %s HTTP/1.1\r\nHost: [%s]:%d\r\n", method, req->url, req->host, req->port);
    else
        hdr_appendf(b, "%s %s HTTP/1.1\r\nHost: %s:%d\r\n", method, req->url, req->host, req->port);
}

static void hdr_auth(HDR_BUF* b, HTTPREQ* req, const char* method)
{
    if (b->failed || !(req->flags & HTTP_REQ_FLAG_AUTH))
        return;
    int n = http_build_auth_header(req, method, b->buf + b->off, b->len - b->off);
    if (n < 0 || n >= b->len - b->off) {
        b->failed = 1;
        b->buf[b->off] = '\0';
        return;
    }
    b->off += n;
}

// The header as it goes to the log: the Authorization line is left out.
static void log_tx_head(const char* fmt, const char* head, int len)
{
    if (log_get_level() > LOG_LV_DEBUG)
        return;
    char red[ONVIF_UPLOAD_HDR_LEN];
    http_redact_head(head, len, red, sizeof(red));
    log_print_lv(LOG_LV_DEBUG, fmt, red);
}

// The request body as it goes to the log: the WS-Security password digest, which a listener
// could replay while its Created time is fresh, is blanked.
static void log_tx_body(const char* body, int len)
{
    if (log_get_level() > LOG_LV_DEBUG)
        return;
    char* copy = (char*)malloc((size_t)len + 1);
    if (!copy)
        return;
    memcpy(copy, body, (size_t)len);
    copy[len] = '\0';
    for (char* p = strstr(copy, ":Password"); p; p = strstr(p, ":Password")) {
        char* open = strchr(p, '>');
        if (!open)
            break;
        char* close = strchr(open + 1, '<');
        if (!close)
            break;
        memset(open + 1, '*', (size_t)(close - open - 1));
        p = close;
    }
    log_print_lv(LOG_LV_DEBUG, "%s\r\n\r\n", copy);
    free(copy);
}

int http_onvif_send_req(HTTPREQ* req, const char* action, const char* body, int len)
{
    char head[ONVIF_HTTP_HDR_LEN];
    HDR_BUF b;

    if (!req || !action || len < 0)
        return 0;
    hdr_start(&b, head, sizeof(head), "POST", req);
    hdr_appendf(&b,
                "User-Agent: Marlune onvif client %s\r\nContent-Type: application/soap+xml; "
                "charset=utf-8; action=\"%s\"\r\nContent-Length: %d\r\n",
                ONVIF_USER_AGENT_VERSION, action, body ? len : 0);
    hdr_auth(&b, req, "POST");
    hdr_appendf(&b, "Connection: close\r\n\r\n");
    if (b.failed) {
        log_print_lv(LOG_LV_ERROR, "%s, header does not fit\r\n", "http_onvif_send_req");
        return 0;
    }
    log_tx_head("TX >> %s", head, b.off);
    int sent = http_cln_tx(req, head, b.off);
    if (sent != b.off)
        return 0;
    if (body && len >= 1) {
        log_tx_body(body, len);
        if (http_cln_tx(req, body, len) != len)
            return 0;
    }
    return 1;
}

int http_onvif_send_get(HTTPREQ* req)
{
    char head[ONVIF_HTTP_HDR_LEN];
    HDR_BUF b;

    if (!req)
        return 0;
    hdr_start(&b, head, sizeof(head), "GET", req);
    hdr_appendf(&b, "User-Agent: Marlune onvif client %s\r\n", ONVIF_USER_AGENT_VERSION);
    hdr_auth(&b, req, "GET");
    hdr_appendf(&b, "Connection: close\r\n\r\n");
    if (b.failed)
        return 0;
    log_tx_head("TX >> %s\r\n", head, b.off);
    return http_cln_tx(req, head, b.off) == b.off;
}

// The upload's header for a body of size bytes.
static int upload_head(HTTPREQ* req, long size, HDR_BUF* b, char* head, int head_len)
{
    hdr_start(b, head, head_len, "POST", req);
    hdr_appendf(b, "User-Agent: Tovarellin onvif client %s\r\n", ONVIF_USER_AGENT_VERSION);
    hdr_auth(b, req, "POST");
    hdr_appendf(b,
                "Content-Type: application/octet-stream\r\nContent-Length: %d\r\nConnection: "
                "close\r\n\r\n",
                (int)size);
    if (b->failed)
        return 0;
    log_tx_head("TX >> %s\r\n", head, b->off);
    return http_cln_tx(req, head, b->off) == b->off;
}

// The upload without its file: what the server asks of an upload, for nothing sent.
static int send_upload_probe(HTTPREQ* req)
{
    char head[ONVIF_UPLOAD_HDR_LEN];
    HDR_BUF b;
    return upload_head(req, 0, &b, head, sizeof(head));
}

int http_onvif_send_file(HTTPREQ* req, const char* path)
{
    char head[ONVIF_UPLOAD_HDR_LEN];
    char chunk[ONVIF_UPLOAD_CHUNK_LEN];
    HDR_BUF b;
    int ok = 0;

    if (!req || !path)
        return 0;
    FILE* fp = fopen(path, "rb");
    if (!fp)
        return 0;
    long size = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        size = ftell(fp);
    // Content-Length is written as %d.
    if (size <= 0 || size > 0x7fffffffL || fseek(fp, 0, SEEK_SET) != 0)
        goto done;
    if (!upload_head(req, size, &b, head, sizeof(head)))
        goto done;
    {
        long total = 0;
        while (total < size) {
            size_t n = fread(chunk, 1, sizeof(chunk), fp);
            if (n == 0)
                break;
            int sent = http_cln_tx(req, chunk, (int)n);
            if (sent > 0)
                total += sent;
            if (sent != (int)n || n < sizeof(chunk))
                break;
        }
        ok = (total == size);
    }
done:
    fclose(fp);
    return ok;
}

// ---- connecting ----

#define CONNECT_OK 1
#define CONNECT_UNRESOLVED 0
#define CONNECT_FAILED -1

// Connects req to the first address of its host that answers (net_connect_any; the one that
// answered last time first), trying the device's own address once when req's host is another
// one and cannot be reached (a service address a camera got wrong, behind NAT for instance).
// Look-ups and connects share one deadline, timeout_ms from now (what is left of the call's
// time-out); while the device's address is still to come, the service address has half of
// what is left, so one that drops connects leaves the fallback its turn and the call still
// ends within its time-out.
static int connect_req(HTTPREQ* req, int timeout_ms, ONVIF_DEVICE* dev)
{
    const uint32_t start = sys_os_get_ms();
    ONVIF_XADDR own;
    memset(&own, 0, sizeof(own));
    if (dev) {
        onvif_device_lock(dev);
        own = dev->probe.xaddr;
        onvif_device_unlock(dev);
    }
    int fallback = own.host[0] && strcasecmp(req->host, own.host) != 0;
    for (;;) {
        int left = timeout_ms - (int)(sys_os_get_ms() - start);
        const int budget = fallback ? left / 2 : left;
        const uint32_t turn = sys_os_get_ms();
        struct sockaddr_storage addrs[NET_RESOLVE_MAX];
        int n = budget > 0 ? net_resolve(req->host, req->port, NET_PROTO_TCP, addrs, NET_RESOLVE_MAX, budget) : -1;
        if (n < 0 && budget > 0)
            return CONNECT_UNRESOLVED;
        left = budget - (int)(sys_os_get_ms() - turn);
        int which = -1;
        if (n > 0 && left > 0) {
            log_print_lv(LOG_LV_DEBUG, "%s, connect %s:%u within %d ms\r\n", "http_onvif_trans", req->host,
                         (unsigned)req->port, left);
            net_winner_first(req->host, addrs, n);
            req->cfd = net_connect_any(addrs, n, left, &which);
        }
        if (req->cfd >= 0) {
            req->family = addrs[which].ss_family;
            if (n > 1)
                net_winner_keep(req->host, &addrs[which]);
            return CONNECT_OK;
        }
        if (net_cancel_current_fired())
            return CONNECT_FAILED;
        if (n > 1)
            net_winner_keep(req->host, NULL);
        if (!fallback)
            return CONNECT_FAILED;
        fallback = 0;
        req->flags &= ~(uint32_t)HTTP_REQ_FLAG_TLS;
        if (own.flags & ONVIF_XADDR_HTTPS)
            req->flags |= HTTP_REQ_FLAG_TLS;
        req->port = (uint16_t)own.port;
        text_copy(req->host, sizeof(req->host), own.host);
    }
}

static int answer_status(HTTPREQ* req)
{
    return req->rx_msg ? (int)req->rx_msg->msg_sub_type : 0;
}

// What is left of a call's time-out of timeout_ms ms that began at start (sys_os_get_us), in ms
// rounded up: on whole ms the call's last wait could end almost 1 ms before the time-out. 0 once
// it is spent.
static int time_left(uint64_t start, int timeout_ms)
{
    const uint64_t spent = sys_os_get_us() - start;
    const uint64_t whole = (uint64_t)timeout_ms * 1000;
    return spent >= whole ? 0 : (int)((whole - spent + 999) / 1000);
}

// ---- one authentication round per call ----

// What a request's body asks of the first request of a call.
#define HOLD_NONE 0                     // it goes at once
#define HOLD_LARGE 1                    // large: a probe without it asks first
#define HOLD_SECRET 2                   // a secret: a stand-in without it asks first

// The call's way through authentication: a remembered challenge answered at once; a probe
// without the body where a large body should not go out before a challenge is known; a
// stand-in request where a secret must not; and at most one 401 answered.
typedef struct {
    int started;
    int cached;                         // the first request answered a remembered challenge
    int probe;                          // the next request goes without its body
    int stand_in;                       // the next request is the stand-in for a secret one
    int rounds;                         // 401 answers answered in this call
} AUTH_ROUND;

#define AUTH_DONE 0                     // the answer in req is the call's
#define AUTH_AGAIN 1                    // send again on a new connection
#define AUTH_NO_SCHEME 2                // a 401 whose challenge cannot be answered
#define AUTH_REFUSED_PLAIN 3            // only Basic, over a plain connection not open to it
#define AUTH_STOOD_IN 4                 // the stand-in was answered without a challenge

// Before the first request, on the connection it goes out on (its host names the server).
static void auth_start(AUTH_ROUND* a, HTTPREQ* req, int hold)
{
    a->started = 1;
    a->cached = http_auth_cache_use(req);
    // Even a remembered nonce may have gone stale: a secret waits until a request without it
    // has shown whether the server takes that nonce.
    a->stand_in = hold == HOLD_SECRET;
    a->probe = !a->cached && hold == HOLD_LARGE;
}

static int auth_answered(AUTH_ROUND* a, HTTPREQ* req)
{
    const int stood_in = a->stand_in;
    a->stand_in = 0;
    if (answer_status(req) == 401) {
        if (a->rounds) {
            // The answer to this very challenge was refused: the credentials are wrong.
            http_auth_cache_drop(req);
            return AUTH_DONE;
        }
        // Not yet asked, or the remembered nonce went stale or was refused: one round with
        // the challenge this answer carries. A secret refused so went after a stand-in the
        // server answered without a login (it does not implement it, or asks no login for it);
        // it goes once more, now answering the challenge, as the stand-in would have.
        a->rounds = 1;
        a->probe = 0;
        if (a->cached)
            http_auth_cache_drop(req);
        int auth = http_cln_auth_set(req, NULL, NULL);
        if (auth == HTTP_AUTH_REFUSED_PLAIN)
            return AUTH_REFUSED_PLAIN;
        return auth < 0 ? AUTH_NO_SCHEME : AUTH_AGAIN;
    }
    if (a->probe) {
        // The server asks nothing of this path: the request goes whole, as it always would.
        a->probe = 0;
        return AUTH_AGAIN;
    }
    http_auth_cache_keep(req);
    if (stood_in) {
        // The remembered nonce was taken: the secret answers it with a count of its own.
        if (a->cached)
            http_auth_cache_use(req);
        return AUTH_STOOD_IN;
    }
    return AUTH_DONE;
}

// Waits for the answer; left is what remains of the call's time-out. A SOAP call's whole
// answer comes within it; a transfer's, which may be large, must begin within it and then
// only not fall silent for idle_ms. A server that authenticates before it reads a body
// answers a probe at once; one that waits for the body would hold the probe for all of it.
static int rx_answer(HTTPREQ* req, const AUTH_ROUND* a, int left, int idle_ms, int whole)
{
    // The record's 0 would mean its own default limit, not "none left".
    if (left < 1)
        return 0;
    const int bound = a->probe && left > ONVIF_PROBE_TIMEOUT_MS ? ONVIF_PROBE_TIMEOUT_MS : left;
    log_print_lv(LOG_LV_DEBUG, "%s, answer from %s:%u within %d ms\r\n", "http_onvif_trans", req->host,
                 (unsigned)req->port, bound);
    const uint32_t kept_deadline = req->deadline_ms;
    const uint32_t kept_first = req->first_ms;
    int ok;
    if (whole || a->probe) {
        req->deadline_ms = (uint32_t)bound;
        ok = http_cln_rx_timeout(req, bound);
    } else {
        req->first_ms = (uint32_t)bound;
        ok = http_cln_rx_timeout(req, idle_ms);
    }
    req->deadline_ms = kept_deadline;
    req->first_ms = kept_first;
    return ok;
}

// Some devices leave a request without a body unanswered: the probe then has learnt nothing,
// and the request goes whole as it always would. 1 when it is to be sent again.
static int probe_unanswered(AUTH_ROUND* a, HTTPREQ* req)
{
    if (!a->probe || net_cancel_current_fired())
        return 0;
    a->probe = 0;
    http_cln_free_req(req);
    return 1;
}

// A secret in the body (a user's password, a Wi-Fi key) must not reach a server that has not
// yet said how it authenticates. Only the Body counts: the WS-Security header carries a
// digest that is meant to travel.
static int carries_secret(const char* text, int len)
{
    static const char* const names[] = {":Password>", ":Passphrase>", ":Key>"};
    const char* body = (const char*)memmem(text, (size_t)len, "<s:Body>", 8);
    if (!body)
        return 0;
    size_t rest = (size_t)(text + len - body);
    for (const char* n : names) {
        if (memmem(body, rest, n, strlen(n)))
            return 1;
    }
    return 0;
}

static int hold_of(const char* text, int len)
{
    return carries_secret(text, len) ? HOLD_SECRET : len >= ONVIF_PROBE_BODY_LEN ? HOLD_LARGE : HOLD_NONE;
}

// ---- decoding the answer ----

static int is_html(const char* body)
{
    return strstr(body, "<html") || strstr(body, "<HTML") || strstr(body, "<!DOCTYPE html") ||
           strstr(body, "<head>");
}

// A fault's code or subcode names a refused login: ter:NotAuthorized, or the WS-Security
// wsse:FailedAuthentication that some devices send instead.
static int fault_is_auth(const ONVIF_Fault* f)
{
    const char* names[] = {f->Subcode, f->Code};
    for (const char* n : names) {
        if (soap_strcmp(n, "NotAuthorized") == 0 || soap_strcmp(n, "FailedAuthentication") == 0 ||
            soap_strcmp(n, "FailedCheck") == 0)
            return 1;
    }
    return 0;
}

// No element under the Body: only white space, if anything.
static int body_is_empty(const XML_NODE* body)
{
    for (const XML_NODE* n = body->f_child; n; n = n->next)
        if (n->type == NTYPE_TAG)
            return 0;
    return 1;
}

// The SOAP text of an answer to op: 1 when the dispatcher took it; otherwise the reason is
// stored in dev. text is parsed in place.
static int decode_soap(char* text, int len, int op, ONVIF_DEVICE* dev, void* p_res, int p2p)
{
    XML_NODE* root = xxx_hxml_parse(text, len);
    int ok = 0;

    if (!root || !root->name) {
        if (p2p)
            log_print_lv(LOG_LV_ERROR, "[P2P] XML parse failed\n");
        set_err(dev, 0, ONVIF_ERR_PARSE);
        goto done;
    }
    {
        XML_NODE* body = xml_node_soap_get(root, "s:Body");
        if (!body) {
            if (p2p)
                log_print_lv(LOG_LV_ERROR, "[P2P] No SOAP body\n");
            set_err(dev, 0, ONVIF_ERR_PARSE);
            goto done;
        }
        if (onvif_rly_handler(body, op, dev, p_res)) {
            ok = 1;
            goto done;
        }
        ONVIF_Fault fault;
        memset(&fault, 0, sizeof(fault));
        if (onvif_parse_Fault(body, &fault)) {
            int code = fault_is_auth(&fault) ? ONVIF_ERR_AUTH : ONVIF_ERR_FAULT;
            log_print_lv(LOG_LV_WARN, "[ONVIF] fault answer to operation %d: %s %s\r\n", op,
                         fault.Subcode[0] ? fault.Subcode : fault.Code, fault.Reason);
            onvif_device_lock(dev);
            dev->err.non_onvif = 0;
            dev->err.code = code;
            dev->err.fault = fault;
            onvif_device_unlock(dev);
        } else {
            if (p2p)
                log_print_lv(LOG_LV_ERROR, "[P2P] onvif_rly_handler failed\n");
            // An empty Body, or an empty answer element, says nothing was answered; "Handle
            // failed" would blame the reader.
            int code = ONVIF_ERR_HANDLE;
            if (body_is_empty(body))
                code = ONVIF_ERR_EMPTY_ANSWER;
            else if (onvif_rly_answer_empty(body, op))
                code = ONVIF_ERR_EMPTY_RESPONSE;
            set_err(dev, 0, code);
        }
    }
done:
    if (root)
        xml_node_del(root);
    return ok;
}

// The device's own service address "p2p://<uuid>[:port]/path": the bridge routes by the uuid
// in it, so a request can only ever reach the device it was written for.
static int p2p_target(const HTTPREQ* req, char* out, int size)
{
    int off = 0;
    out[0] = '\0';
    if (!buf_append(out, size, &off, req->host))
        return 0;
    if (req->port > 0 && !buf_appendf(out, size, &off, ":%u", (unsigned)req->port))
        return 0;
    return buf_append(out, size, &off, req->url);
}

static int trans_p2p(const HTTPREQ* req, const char* action, const char* text, int timeout_ms,
                     int op, ONVIF_DEVICE* dev, void* p_res)
{
    // Room for any answer a data-channel message can carry; the bridge terminates what it
    // writes, so the pages it does not write are never touched.
    char* reply = (char*)malloc(P2P_REPLY_BUF_LEN);
    if (!reply) {
        set_err(dev, 0, ONVIF_ERR_MALLOC);
        return 0;
    }
    reply[0] = '\0';
    int ok = 0;
    char target[P2P_XADDR_LEN + HTTP_CLN_URL_LEN];
    int n = 0;
    if (p2p_target(req, target, sizeof(target)))
        n = p2pHttpPost("POST", target, action, text, timeout_ms, reply, P2P_REPLY_BUF_LEN);
    if (n == P2P_REPLY_TOO_LARGE) {
        // Never a cut answer read as if whole.
        set_err(dev, 0, ONVIF_ERR_TOO_LARGE);
    } else if (n == P2P_REPLY_NO_ANSWER) {
        // Said as a device on the LAN that keeps the connection and never answers.
        set_err(dev, 0, ONVIF_ERR_RECV_TIMEOUT);
    } else if (n == -401) {
        // As over HTTP: the credentials were refused, whatever page came with it.
        log_print_lv(LOG_LV_WARN, "[P2P] The site answered HTTP 401 without SOAP\n");
        set_err(dev, 0, ONVIF_ERR_AUTH);
    } else if (n <= -P2P_REPLY_STATUS_MIN && n >= -P2P_REPLY_STATUS_MAX) {
        log_print_lv(LOG_LV_WARN, "[P2P] The site answered HTTP %d without SOAP\n", -n);
        set_status_err(dev, -n);
    } else if (n < 1) {
        log_print_lv(LOG_LV_WARN, "[P2P] Bridge timeout/no response\n");
        set_err(dev, 0, ONVIF_ERR_CONNECT);
    } else if (n >= P2P_REPLY_BUF_LEN || n < ONVIF_P2P_MIN_REPLY || !strstr(reply, "Envelope")) {
        log_print_lv(LOG_LV_WARN, "[P2P] Invalid SOAP response\n");
        set_err(dev, 0, ONVIF_ERR_PARSE);
    } else {
        ok = decode_soap(reply, n, op, dev, p_res, 1);
    }
    free(reply);
    return ok;
}

// The request text of op into buf (ONVIF_REQ_BUF_LEN bytes): its length, or a negative code
// the writer already stored in dev.
static int build_req(char* buf, int op, ONVIF_DEVICE* dev, void* p_req)
{
    // A day change needs the device clock read anew: a network call, so before the lock.
    onvif_header_resync(dev);
    // The header reads the credentials and the device clock, which other threads update.
    onvif_device_lock(dev);
    int len = onvif_build_soap_req(buf, ONVIF_REQ_BUF_LEN, op, dev, p_req);
    onvif_device_unlock(dev);
    return len;
}

// The final answer to op in req: 1 when the dispatcher took it; otherwise the reason is
// stored in dev.
static int take_answer(HTTPREQ* req, int op, ONVIF_DEVICE* dev, void* p_res)
{
    // The status first: what a page says depends on it. A 401 page is a refused login and
    // an error page is the web server's, neither is a login page in place of the answer.
    char* body = http_get_ctt(req->rx_msg);
    int status = answer_status(req);
    const int error_status = status < 200 || status > 299;
    if (status == 401) {
        // The credentials we answered the challenge with were refused.
        log_print_lv(LOG_LV_WARN, "[ONVIF] %s:%d refused the credentials\r\n", req->host,
                     req->port);
        set_err(dev, 0, ONVIF_ERR_AUTH);
    } else if (body && is_html(body) && error_status) {
        log_print_lv(LOG_LV_WARN, "[ONVIF] %s:%d answered HTTP %d with a web page\r\n",
                     req->host, req->port, status);
        set_status_err(dev, status, req);
    } else if (body && is_html(body)) {
        log_print_lv(LOG_LV_WARN, "[ONVIF] Non-ONVIF device responded with HTML (%s:%d)\n",
                     req->host, req->port);
        set_err(dev, 1, ONVIF_ERR_PARSE);
    } else if (!body && error_status) {
        log_print_lv(LOG_LV_WARN, "[ONVIF] %s:%d answered HTTP %d without a body\r\n", req->host,
                     req->port, status);
        set_status_err(dev, status, req);
    } else if (!body) {
        set_err(dev, 0, ONVIF_ERR_NULL_CONTENT);
    } else {
        if (decode_soap(body, (int)req->rx_msg->ctt_len, op, dev, p_res, 0))
            return 1;
        // A fault says what went wrong whatever the status; anything else under an error
        // status (plain text, broken XML, an envelope without a fault) is the web server's
        // own answer, and its status is what can be said of it.
        onvif_device_lock(dev);
        const int code = dev->err.code;
        onvif_device_unlock(dev);
        if (error_status && code != ONVIF_ERR_FAULT && code != ONVIF_ERR_AUTH) {
            log_print_lv(LOG_LV_WARN, "[ONVIF] %s:%d answered HTTP %d without SOAP\r\n", req->host,
                         req->port, status);
            set_status_err(dev, status, req);
        }
    }
    return 0;
}

// What the stand-in's answer says of the secret: a refused login, or a web page where ONVIF
// should answer, keeps it back (the reason stays in dev); any other answer came without a
// challenge, so the secret goes the way the stand-in went.
static int stand_in_cleared(HTTPREQ* req, ONVIF_DEVICE* dev)
{
    const char* body = http_get_ctt(req->rx_msg);
    // Looked at before the answer is parsed in place.
    const int page = body && is_html(body);
    if (take_answer(req, ONVIF_OP_tds_GetUsers, dev, NULL))
        return 1;
    onvif_device_lock(dev);
    const int stop = page || dev->err.code == ONVIF_ERR_AUTH;
    if (!stop) {
        dev->err.code = ONVIF_ERR_OK;
        dev->err.http_status = 0;
    }
    onvif_device_unlock(dev);
    return !stop;
}

int http_onvif_trans(HTTPREQ* req, int timeout_ms, int op, ONVIF_DEVICE* dev, void* p_req,
                     void* p_res)
{
    char endpoint[ONVIF_ENDPOINT_REF_LEN];
    char user[ONVIF_CRED_LEN];
    char pass[ONVIF_CRED_LEN];
    char* buf = NULL;
    AUTH_ROUND auth;
    uint64_t start;
    int ok = 0;
    int p2p;
    int len;

    if (!req || !dev)
        return 0;
    memset(&auth, 0, sizeof(auth));
    onvif_device_lock(dev);
    dev->err.non_onvif = 0;
    dev->err.code = ONVIF_ERR_OK;
    text_copy(endpoint, sizeof(endpoint), dev->probe.EndpointReference);
    onvif_device_unlock(dev);

    // A job that was called off sends nothing more: its waits would fail at once anyway.
    if (net_cancel_current_fired()) {
        set_err(dev, 0, ONVIF_ERR_CANCELLED);
        return 0;
    }

    p2p = strncmp(req->host, P2P_HOST_PREFIX, strlen(P2P_HOST_PREFIX)) == 0;
    // A device its P2P list stands in for is not asked at an address of the local network. Over
    // its own link it is asked like any other, however the site spells its uuid.
    const P2PRouteRecord* rec = p2p ? NULL : p2p_route_find(endpoint);
    if (rec && rec->flag && rec->route_state == 1) {
        log_print_lv(LOG_LV_INFO, "[P2P] SKIP http_onvif_trans() init uuid=%s\n", rec->uuid);
        // Nothing was sent and the result record was not filled: that is no success.
        set_err(dev, 0, ONVIF_ERR_P2P_SKIPPED);
        return 0;
    }

    if (timeout_ms <= 0)
        timeout_ms = ONVIF_DEFAULT_TIMEOUT_MS;

    const ONVIF_OP_ENTRY* entry;
    buf = (char*)malloc(ONVIF_REQ_BUF_LEN);
    if (!buf) {
        set_err(dev, 0, ONVIF_ERR_MALLOC);
        goto done;
    }
    entry = onvif_find_op_entry((uint32_t)op);
    if (!entry) {
        log_print_lv(LOG_LV_ERROR, "[ONVIF-TRANS] action not found (act=%d)\n", op);
        // A failed call must not read as "OK".
        set_err(dev, 0, ONVIF_ERR_BAD_REQUEST);
        goto done;
    }
    len = build_req(buf, op, dev, p_req);
    if (len < 0)
        goto done;

    if (p2p) {
        ok = trans_p2p(req, entry->action, buf, timeout_ms, op, dev, p_res);
        plat_secret_wipe(buf, ONVIF_REQ_BUF_LEN);
        free(buf);
        return ok;
    }

    onvif_device_lock(dev);
    text_copy(user, sizeof(user), dev->username);
    text_copy(pass, sizeof(pass), dev->password);
    if (dev->plain_basic)
        req->flags |= HTTP_REQ_FLAG_PLAIN_BASIC;
    onvif_device_unlock(dev);
    text_copy(req->auth_info.auth_name, sizeof(req->auth_info.auth_name), user);
    text_copy(req->auth_info.auth_pwd, sizeof(req->auth_info.auth_pwd), pass);
    plat_secret_wipe(pass, sizeof(pass));

    // One deadline for the call: connects, handshakes and answers of every round share it.
    start = sys_os_get_us();
    for (;;) {
        if (time_left(start, timeout_ms) == 0) {
            set_err(dev, 0, ONVIF_ERR_RECV_TIMEOUT);
            goto done;
        }
        int rc = connect_req(req, time_left(start, timeout_ms), dev);
        if (rc == CONNECT_UNRESOLVED)
            log_print_lv(LOG_LV_WARN, "[HTTP] invalid host %s\n", req->host);
        if (rc != CONNECT_OK) {
            set_err(dev, 0, ONVIF_ERR_CONNECT);
            goto done;
        }
        if (req->flags & HTTP_REQ_FLAG_TLS) {
            // At least 1 ms: the handshake takes 0 for "its own default".
            const int tls_ms = time_left(start, timeout_ms);
            int tls_ok = http_cln_ssl_conn(req, tls_ms > 0 ? tls_ms : 1);
            int st = req->tls_trust.state;
            if (tls_ok || st == TLS_TRUST_CHANGED || st == TLS_TRUST_DOWNGRADE)
                note_tls(dev, req);
            if (!tls_ok) {
                set_err(dev, 0, st == TLS_TRUST_CHANGED || st == TLS_TRUST_DOWNGRADE ? ONVIF_ERR_TLS_REFUSED
                                                                                   : ONVIF_ERR_CONNECT);
                goto done;
            }
        }
        if (!auth.started)
            auth_start(&auth, req, hold_of(buf, len));
        const ONVIF_OP_ENTRY* sent = entry;
        if (auth.stand_in) {
            // A request the server authenticates as it does the secret one, with nothing to
            // give away and nothing to change: a body blanked of its secret could set an
            // empty password on a server that asks for no HTTP login.
            sent = onvif_find_op_entry((uint32_t)ONVIF_OP_tds_GetUsers);
            if (!sent) {
                set_err(dev, 0, ONVIF_ERR_BAD_REQUEST);
                goto done;
            }
            len = build_req(buf, ONVIF_OP_tds_GetUsers, dev, NULL);
            if (len < 0)
                goto done;
        }
        // A probe is the request without its body: the challenge comes back for nothing.
        if (!http_onvif_send_req(req, sent->action, auth.probe ? NULL : buf, auth.probe ? 0 : len)) {
            set_err(dev, 0, ONVIF_ERR_SEND);
            goto done;
        }
        if (!rx_answer(req, &auth, time_left(start, timeout_ms), timeout_ms, 1)) {
            if (probe_unanswered(&auth, req))
                continue;
            set_err(dev, 0, ONVIF_ERR_RECV_TIMEOUT);
            goto done;
        }
        int again = auth_answered(&auth, req);
        if (again == AUTH_STOOD_IN) {
            if (!stand_in_cleared(req, dev))
                goto done;
            again = AUTH_AGAIN;
        }
        if (again == AUTH_REFUSED_PLAIN) {
            set_err(dev, 0, ONVIF_ERR_PLAIN_BASIC);
            goto done;
        }
        if (again == AUTH_NO_SCHEME) {
            // No challenge we can answer: resending would only be refused again.
            set_err(dev, 0, ONVIF_ERR_AUTH);
            goto done;
        }
        if (again == AUTH_DONE)
            break;
        http_cln_free_req(req);
        // Written anew so a WS-Security token carries a fresh nonce and time.
        len = build_req(buf, op, dev, p_req);
        if (len < 0)
            goto done;
    }

    ok = take_answer(req, op, dev, p_res);

done:
    // A wait ended by the token is no time-out or refusal of the device's.
    if (!ok && net_cancel_current_fired())
        set_err(dev, 0, ONVIF_ERR_CANCELLED);
    // The text may carry a password (Add user) and the record the one Digest answered with.
    if (buf)
        plat_secret_wipe(buf, ONVIF_REQ_BUF_LEN);
    free(buf);
    plat_secret_wipe(req->auth_info.auth_pwd, sizeof(req->auth_info.auth_pwd));
    http_cln_free_req(req);
    return ok;
}

// ---- plain transfers ----

// A transfer's failure, kept in the device (when there is one) so the caller can say why.
static int transfer_failed(ONVIF_DEVICE* dev, int code)
{
    if (dev)
        set_err(dev, 0, net_cancel_current_fired() ? ONVIF_ERR_CANCELLED : code);
    return 0;
}

// Connects, answers a challenge with the credentials the caller stored in req (a remembered
// one at once, else one 401), and reads the answer; 1 with the final answer in req->rx_msg.
// send is the request writer; with hold_body its body waits until the challenge is known.
// Connecting, handshakes and the wait for each answer's first byte share timeout_ms, as the
// steps of a SOAP call do; sending does not count (a peer that stops reading an upload has a
// limit of its own), and an answer that has begun may pause for timeout_ms between bytes.
static int transfer(HTTPREQ* req, int timeout_ms, ONVIF_DEVICE* dev, const char* func,
                    int (*send)(HTTPREQ*, const char*), const char* path, const char* send_err,
                    int hold_body)
{
    AUTH_ROUND auth;
    memset(&auth, 0, sizeof(auth));
    // Without stored credentials there is nothing to answer a challenge with.
    const int creds = req->auth_info.auth_name[0] != '\0';
    if (dev) {
        onvif_device_lock(dev);
        if (dev->plain_basic)
            req->flags |= HTTP_REQ_FLAG_PLAIN_BASIC;
        onvif_device_unlock(dev);
    }
    uint64_t start = sys_os_get_us();
    for (;;) {
        if (time_left(start, timeout_ms) == 0) {
            log_print_lv(LOG_LV_ERROR, "%s, no answer from %s:%u in %d ms\r\n", func, req->host,
                         (unsigned)req->port, timeout_ms);
            return transfer_failed(dev, ONVIF_ERR_RECV_TIMEOUT);
        }
        int rc = connect_req(req, time_left(start, timeout_ms), dev);
        if (rc == CONNECT_UNRESOLVED)
            return transfer_failed(dev, ONVIF_ERR_CONNECT);
        if (rc != CONNECT_OK) {
            log_print_lv(LOG_LV_ERROR, "%s, connnect to %s:%u failed\r\n", func, req->host,
                         (unsigned)req->port);
            return transfer_failed(dev, ONVIF_ERR_CONNECT);
        }
        if (req->flags & HTTP_REQ_FLAG_TLS) {
            // At least 1 ms: the handshake takes 0 for "its own default".
            const int tls_ms = time_left(start, timeout_ms);
            if (!http_cln_ssl_conn(req, tls_ms > 0 ? tls_ms : 1)) {
                log_print_lv(LOG_LV_ERROR, "%s, http_cln_ssl_conn failed!\r\n", func);
                return transfer_failed(dev, ONVIF_ERR_CONNECT);
            }
        }
        if (creds && !auth.started)
            auth_start(&auth, req, hold_body ? HOLD_LARGE : HOLD_NONE);
        const uint64_t sending = sys_os_get_us();
        if (!(auth.probe ? send_upload_probe(req) : send(req, path))) {
            log_print_lv(LOG_LV_ERROR, "%s, %s\r\n", func, send_err);
            return transfer_failed(dev, ONVIF_ERR_SEND);
        }
        start += sys_os_get_us() - sending;
        if (!rx_answer(req, &auth, time_left(start, timeout_ms), timeout_ms, 0)) {
            if (probe_unanswered(&auth, req))
                continue;
            log_print_lv(LOG_LV_ERROR, "%s, data rx failed\r\n", func);
            return transfer_failed(dev, ONVIF_ERR_RECV_TIMEOUT);
        }
        if (!creds)
            return 1;
        int again = auth_answered(&auth, req);
        if (again == AUTH_REFUSED_PLAIN && dev)
            set_err(dev, 0, ONVIF_ERR_PLAIN_BASIC);
        if (again != AUTH_AGAIN)
            return 1;
        http_cln_free_req(req);
    }
}

static int send_file_cb(HTTPREQ* req, const char* path)
{
    return http_onvif_send_file(req, path);
}

static int send_get_cb(HTTPREQ* req, const char* path)
{
    (void)path;
    return http_onvif_send_get(req);
}

// A transfer answered with another status than 200: why, in dev.
static void transfer_refused(HTTPREQ* req, ONVIF_DEVICE* dev, const char* func)
{
    const int status = answer_status(req);
    log_print_lv(LOG_LV_ERROR, "%s, msg_sub_type=%u\r\n", func, (unsigned)status);
    if (!dev)
        return;
    if (status == 401) {
        // A refusal transfer could name (only Basic, over a plain connection) stays named.
        onvif_device_lock(dev);
        if (dev->err.code == ONVIF_ERR_OK) {
            dev->err.non_onvif = 0;
            dev->err.code = ONVIF_ERR_AUTH;
        }
        onvif_device_unlock(dev);
    } else {
        set_status_err(dev, status, req);
    }
}

int http_onvif_file_upload(HTTPREQ* req, int timeout_ms, const char* path, ONVIF_DEVICE* dev)
{
    int ok = 0;

    if (!req || !path)
        return 0;
    if (timeout_ms <= 0)
        timeout_ms = ONVIF_DEFAULT_TIMEOUT_MS;
    if (dev)
        set_err(dev, 0, ONVIF_ERR_OK);
    if (transfer(req, timeout_ms, dev, "http_onvif_file_upload", send_file_cb, path,
                 "send req failed", 1)) {
        ok = answer_status(req) == 200;
        if (!ok)
            transfer_refused(req, dev, "http_onvif_file_upload");
    }
    http_cln_free_req(req);
    return ok;
}

int http_onvif_download(HTTPREQ* req, int timeout_ms, char** buf, int* len, ONVIF_DEVICE* dev)
{
    int ok = 0;

    if (!req || !buf || !len)
        return 0;
    if (timeout_ms <= 0)
        timeout_ms = ONVIF_DEFAULT_TIMEOUT_MS;
    if (dev)
        set_err(dev, 0, ONVIF_ERR_OK);
    if (!transfer(req, timeout_ms, dev, "http_onvif_download", send_get_cb, NULL,
                  "send request failed", 0))
        goto done;
    if (answer_status(req) != 200) {
        transfer_refused(req, dev, "http_onvif_download");
        goto done;
    }
    {
        char* body = http_get_ctt(req->rx_msg);
        if (!body || req->ctt_len == 0) {
            log_print_lv(LOG_LV_ERROR, "%s, http_get_ctt failed\r\n", "http_onvif_download");
            transfer_failed(dev, ONVIF_ERR_NULL_CONTENT);
            goto done;
        }
        char* out = (char*)malloc(req->ctt_len);
        if (!out) {
            log_print_lv(LOG_LV_ERROR, "%s, malloc failed\r\n", "http_onvif_download");
            goto done;
        }
        memcpy(out, body, req->ctt_len);
        *buf = out;
        *len = (int)req->ctt_len;
        ok = 1;
    }
done:
    http_cln_free_req(req);
    return ok;
}
