#include "tls_pin.h"

#include <arpa/inet.h>
#include <atomic>
#include <ctype.h>
#include <errno.h>
#include <exception>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "net_cancel.h"
#include "net_util.h"
#include "sys_log.h"
#include "sys_os.h"
#include "text_buf.h"
#include "text_util.h"

namespace {

struct PinEntry {
    char host[TLS_PIN_HOST_LEN];
    uint16_t port;
    uint8_t fp[TLS_FP_LEN];
    uint8_t verified;           // the pin came from a verified connection
};

std::mutex g_pin_lock;
PinEntry g_pins[TLS_PIN_MAX];
int g_pin_num;
TLS_PIN_CHANGE_CB g_change_cb;
void* g_change_user;

// Building the client context reads the whole trust store: a long piece of work that looks at
// no close. It runs on a thread of its own; a connection waits for it in net_poll, where its
// cancel token ends the wait at once. The thread is joined when the library ends: left running
// into OpenSSL's own clean-up at exit, it would crash there.
struct CtxBuild {
    int fd = -1;                // eventfd, written once when the build is over
    bool failed = false;        // it ended without a context (under g_ctx_lock)
    std::atomic<bool> done{false};  // the thread has nothing left to do but return
    ~CtxBuild()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct CtxBuilder {
    std::thread thread;
    std::shared_ptr<CtxBuild> build;
};

std::mutex g_ctx_lock;
SSL_CTX* g_cln_ctx;
std::shared_ptr<CtxBuild> g_ctx_build;      // the build under way, if any
// Every builder not yet joined: one a trust change dropped may still run beside the next.
std::vector<CtxBuilder> g_ctx_builders;
bool g_ctx_exit_hooked;                     // tls_cln_ctx_end is registered with atexit
bool g_ctx_exiting;                         // the process is ending: no thread is started
std::atomic<TLS_CTX_BUILD_FN> g_ctx_build_seam{NULL};
char g_ca_file[512];

} // namespace

// Hosts compare without case and without IPv6 brackets, so "[FE80::1]" and "fe80::1" share a pin.
static int norm_host(const char* host, char* out, int size)
{
    if (!host || !host[0])
        return 0;
    const char* p = host;
    size_t n = strlen(p);
    if (p[0] == '[' && n >= 2 && p[n - 1] == ']') {
        p++;
        n -= 2;
    }
    if (n == 0 || n >= (size_t)size)
        return 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        if (c <= 0x20 || c >= 0x7f)
            return 0;
        out[i] = (char)tolower(c);
    }
    out[n] = '\0';
    return 1;
}

static int find_pin(const char* h, uint16_t port)
{
    for (int i = 0; i < g_pin_num; i++)
        if (g_pins[i].port == port && strcmp(g_pins[i].host, h) == 0)
            return i;
    return -1;
}

void tls_pin_set_change_cb(TLS_PIN_CHANGE_CB cb, void* user)
{
    std::lock_guard<std::mutex> lk(g_pin_lock);
    g_change_cb = cb;
    g_change_user = user;
}

int tls_pin_lookup(const char* host, uint16_t port, uint8_t fp[TLS_FP_LEN])
{
    char h[TLS_PIN_HOST_LEN];
    if (!norm_host(host, h, sizeof(h)))
        return 0;
    std::lock_guard<std::mutex> lk(g_pin_lock);
    int i = find_pin(h, port);
    if (i < 0)
        return 0;
    if (fp)
        memcpy(fp, g_pins[i].fp, TLS_FP_LEN);
    return 1;
}

static int add_locked(const char* h, uint16_t port, const uint8_t fp[TLS_FP_LEN], int verified = 0)
{
    int i = find_pin(h, port);
    if (i < 0) {
        if (g_pin_num >= TLS_PIN_MAX)
            return 0;
        i = g_pin_num++;
        text_copy(g_pins[i].host, sizeof(g_pins[i].host), h);
        g_pins[i].port = port;
    }
    memcpy(g_pins[i].fp, fp, TLS_FP_LEN);
    g_pins[i].verified = verified ? 1 : 0;
    return 1;
}

int tls_pin_is_verified(const char* host, uint16_t port)
{
    char h[TLS_PIN_HOST_LEN];
    if (!norm_host(host, h, sizeof(h)))
        return 0;
    std::lock_guard<std::mutex> lk(g_pin_lock);
    int i = find_pin(h, port);
    return i >= 0 && g_pins[i].verified;
}

static void notify_change()
{
    TLS_PIN_CHANGE_CB cb;
    void* user;
    {
        std::lock_guard<std::mutex> lk(g_pin_lock);
        cb = g_change_cb;
        user = g_change_user;
    }
    if (cb)
        cb(user);
}

int tls_pin_add(const char* host, uint16_t port, const uint8_t fp[TLS_FP_LEN])
{
    char h[TLS_PIN_HOST_LEN];
    if (!fp || !norm_host(host, h, sizeof(h)))
        return 0;
    int ok;
    {
        std::lock_guard<std::mutex> lk(g_pin_lock);
        ok = add_locked(h, port, fp);
    }
    if (ok)
        notify_change();
    return ok;
}

int tls_pin_remove(const char* host, uint16_t port)
{
    char h[TLS_PIN_HOST_LEN];
    if (!norm_host(host, h, sizeof(h)))
        return 0;
    {
        std::lock_guard<std::mutex> lk(g_pin_lock);
        int i = find_pin(h, port);
        if (i < 0)
            return 0;
        g_pins[i] = g_pins[--g_pin_num];
    }
    notify_change();
    return 1;
}

void tls_pin_clear()
{
    std::lock_guard<std::mutex> lk(g_pin_lock);
    g_pin_num = 0;
}

int tls_pin_count()
{
    std::lock_guard<std::mutex> lk(g_pin_lock);
    return g_pin_num;
}

// One line "<host> <port> <64 hex>", bounded by [p, end).
static int parse_line(const char* p, const char* end, PinEntry* e)
{
    const char* sp = (const char*)memchr(p, ' ', end - p);
    if (!sp || sp == p || sp - p >= TLS_PIN_HOST_LEN)
        return 0;
    char host[TLS_PIN_HOST_LEN];
    text_copy_n(host, sizeof(host), p, (size_t)(sp - p));
    if (!norm_host(host, e->host, sizeof(e->host)))
        return 0;
    p = sp + 1;
    uint32_t port = 0;
    int digits = 0;
    while (p < end && *p >= '0' && *p <= '9') {
        port = port * 10 + (uint32_t)(*p - '0');
        if (++digits > 5 || port > 65535)
            return 0;
        p++;
    }
    if (digits == 0 || p >= end || *p != ' ')
        return 0;
    e->port = (uint16_t)port;
    p++;
    static const char mark[] = " verified";
    const size_t ml = sizeof(mark) - 1;
    e->verified = 0;
    if ((size_t)(end - p) == 2 * TLS_FP_LEN + ml && memcmp(p + 2 * TLS_FP_LEN, mark, ml) == 0) {
        e->verified = 1;
        end -= ml;
    }
    if (end - p != 2 * TLS_FP_LEN)
        return 0;
    for (int i = 0; i < TLS_FP_LEN; i++) {
        int hi = hex_digit_val(p[2 * i]), lo = hex_digit_val(p[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return 0;
        e->fp[i] = (uint8_t)(hi << 4 | lo);
    }
    return 1;
}

int tls_pin_load(const char* text, int len)
{
    if (!text || len < 0)
        return -1;
    static PinEntry tmp[TLS_PIN_MAX];
    static std::mutex tmp_lock;
    std::lock_guard<std::mutex> tl(tmp_lock);
    int n = 0;
    const char* p = text;
    const char* end = text + len;
    while (p < end) {
        const char* nl = (const char*)memchr(p, '\n', end - p);
        const char* le = nl ? nl : end;
        if (le > p && le[-1] == '\r')
            le--;
        if (le > p) {
            if (n >= TLS_PIN_MAX || !parse_line(p, le, &tmp[n])) {
                log_print_lv(LOG_LV_ERROR, "%s, bad pin line %d\r\n", "tls_pin_load", n + 1);
                return -1;
            }
            n++;
        }
        p = nl ? nl + 1 : end;
    }
    std::lock_guard<std::mutex> lk(g_pin_lock);
    g_pin_num = 0;
    for (int i = 0; i < n; i++)
        add_locked(tmp[i].host, tmp[i].port, tmp[i].fp, tmp[i].verified);
    return g_pin_num;
}

int tls_pin_save(char* buf, int size)
{
    if (!buf || size <= 0)
        return -1;
    std::lock_guard<std::mutex> lk(g_pin_lock);
    int off = 0;
    buf[0] = '\0';
    for (int i = 0; i < g_pin_num; i++) {
        char hex[2 * TLS_FP_LEN + 1];
        for (int k = 0; k < TLS_FP_LEN; k++)
            snprintf(hex + 2 * k, 3, "%02x", g_pins[i].fp[k]);
        int n = snprintf(buf + off, size - off, "%s %u %s%s\n", g_pins[i].host, g_pins[i].port, hex,
                         g_pins[i].verified ? " verified" : "");
        if (n < 0 || n >= size - off) {
            buf[0] = '\0';
            return -1;
        }
        off += n;
    }
    return off;
}

// seam: the builder's test seam (tls_cln_ctx_set_build_seam), run before the store is read.
static SSL_CTX* make_cln_ctx(const std::string& ca_file, TLS_CTX_BUILD_FN seam = NULL)
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx)
        return NULL;
    if (seam)
        seam();
    // Chains are checked after the handshake so an unverified camera can still be pinned.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, NULL);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        log_print_lv(LOG_LV_WARN, "%s, no system trust store\r\n", "tls_cln_ctx_get");
    if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), NULL) != 1) {
        log_print_lv(LOG_LV_ERROR, "%s, cannot load CA file %s\r\n", "tls_cln_ctx_get", ca_file.c_str());
        ERR_clear_error();
    }
    return ctx;
}

int tls_trust_set_ca_file(const char* path)
{
    std::lock_guard<std::mutex> lk(g_ctx_lock);
    if (path && path[0]) {
        SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
        int ok = probe && SSL_CTX_load_verify_locations(probe, path, NULL) == 1;
        SSL_CTX_free(probe);
        if (!ok) {
            ERR_clear_error();
            log_print_lv(LOG_LV_ERROR, "%s, cannot load CA file %s\r\n", "tls_trust_set_ca_file", path);
            return 0;
        }
        text_copy(g_ca_file, sizeof(g_ca_file), path);
    } else {
        g_ca_file[0] = '\0';
    }
    // Connections already made keep the old context through their own reference; a build
    // under way for the old trust is dropped when it ends.
    SSL_CTX_free(g_cln_ctx);
    g_cln_ctx = NULL;
    g_ctx_build.reset();
    return 1;
}

static void ctx_end_at_exit()
{
    {
        std::lock_guard<std::mutex> lk(g_ctx_lock);
        g_ctx_exiting = true;
    }
    tls_cln_ctx_end();
}

// Joins the builders that are done. Under g_ctx_lock: a done one has left the lock for good.
static void reap_builders_locked()
{
    for (auto it = g_ctx_builders.begin(); it != g_ctx_builders.end();) {
        if (!it->build->done.load()) {
            ++it;
            continue;
        }
        it->thread.join();
        it = g_ctx_builders.erase(it);
    }
}

// The build under way, started when none is; NULL when no thread or descriptor can be had.
// Under g_ctx_lock.
static std::shared_ptr<CtxBuild> ctx_build_locked()
{
    if (g_ctx_build)
        return g_ctx_build;
    if (g_ctx_exiting)
        return NULL;
    if (!g_ctx_exit_hooked) {
        // OpenSSL registers its own exit clean-up on its first use; registered after it, ours
        // runs first and joins the builder before that clean-up begins.
        OPENSSL_init_ssl(0, NULL);
        if (atexit(ctx_end_at_exit) != 0)
            return NULL;
        g_ctx_exit_hooked = true;
    }
    reap_builders_locked();
    auto b = std::make_shared<CtxBuild>();
    b->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (b->fd < 0)
        return NULL;
    std::string ca = g_ca_file;
    try {
        // Room first: once the thread runs, keeping its handle must not fail.
        g_ctx_builders.reserve(g_ctx_builders.size() + 1);
        std::thread t([b, ca] {
            SSL_CTX* ctx = make_cln_ctx(ca, g_ctx_build_seam.load());
            {
                std::lock_guard<std::mutex> lk(g_ctx_lock);
                // A trust change meanwhile made this one stale.
                if (g_ctx_build == b) {
                    g_ctx_build.reset();
                    g_cln_ctx = ctx;
                    b->failed = ctx == NULL;
                    ctx = NULL;
                }
            }
            SSL_CTX_free(ctx);
            uint64_t one = 1;
            if (write(b->fd, &one, sizeof(one)) != (ssize_t)sizeof(one))
                log_print_lv(LOG_LV_ERROR, "%s, eventfd write failed\r\n", "tls_cln_ctx_get");
            b->done.store(true);
        });
        g_ctx_builders.push_back(CtxBuilder{std::move(t), b});
    } catch (const std::exception&) {
        return NULL;
    }
    g_ctx_build = b;
    return b;
}

void tls_cln_ctx_set_build_seam(TLS_CTX_BUILD_FN fn)
{
    g_ctx_build_seam.store(fn);
}

void tls_cln_ctx_end()
{
    std::vector<CtxBuilder> builders;
    {
        std::lock_guard<std::mutex> lk(g_ctx_lock);
        builders.swap(g_ctx_builders);
    }
    // The trust store read looks at no stop: it is waited for, at most the time one read takes.
    for (CtxBuilder& b : builders)
        b.thread.join();
    std::lock_guard<std::mutex> lk(g_ctx_lock);
    // Connections keep the context through their own reference.
    SSL_CTX_free(g_cln_ctx);
    g_cln_ctx = NULL;
    g_ctx_build.reset();
}

SSL_CTX* tls_cln_ctx_get()
{
    for (;;) {
        std::shared_ptr<CtxBuild> b;
        {
            std::lock_guard<std::mutex> lk(g_ctx_lock);
            if (g_cln_ctx) {
                SSL_CTX_up_ref(g_cln_ctx);
                return g_cln_ctx;
            }
            b = ctx_build_locked();
            if (!b) {
                // No thread for it: built here, as the caller would have waited anyway.
                g_cln_ctx = make_cln_ctx(g_ca_file);
                if (!g_cln_ctx)
                    return NULL;
                SSL_CTX_up_ref(g_cln_ctx);
                return g_cln_ctx;
            }
        }
        struct pollfd pfd = {b->fd, POLLIN, 0};
        int r = net_poll(&pfd, 1, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return NULL;    // the caller's token fired
        std::lock_guard<std::mutex> lk(g_ctx_lock);
        if (g_cln_ctx) {
            SSL_CTX_up_ref(g_cln_ctx);
            return g_cln_ctx;
        }
        // A failed build ends here; one a trust change dropped makes way for a new one.
        if (b->failed)
            return NULL;
    }
}

static int is_ip_literal(const char* h)
{
    unsigned char a[16];
    return inet_pton(AF_INET, h, a) == 1 || inet_pton(AF_INET6, h, a) == 1;
}

int tls_cln_set_peer(SSL* ssl, const char* host)
{
    char h[TLS_PIN_HOST_LEN];
    if (!ssl || !norm_host(host, h, sizeof(h)))
        return 0;
    X509_VERIFY_PARAM* vp = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (is_ip_literal(h))   // RFC 6066: no SNI for an address
        return X509_VERIFY_PARAM_set1_ip_asc(vp, h) == 1;
    if (SSL_set_tlsext_host_name(ssl, h) != 1)
        return 0;
    return SSL_set1_host(ssl, h) == 1;
}

int tls_cln_handshake(SSL* ssl, int fd, int timeout_ms, TLS_GO_ON_CB go_on, void* user)
{
    uint32_t start = sys_os_get_ms();
    if (!ssl || !net_set_nonblock(fd, 1))
        return 0;
    int ok = 0;
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1) {
            ok = 1;
            break;
        }
        int e = SSL_get_error(ssl, r);
        short ev;
        if (e == SSL_ERROR_WANT_READ)
            ev = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE)
            ev = POLLOUT;
        else
            break;
        int left = timeout_ms - (int)(sys_os_get_ms() - start);
        if (left <= 0) {
            ERR_clear_error();      // a time-out is no TLS error to report
            break;
        }
        if (go_on && !go_on(user))
            break;
        if (go_on && left > TLS_HANDSHAKE_SLICE_MS)
            left = TLS_HANDSHAKE_SLICE_MS;
        struct pollfd pfd = {fd, ev, 0};
        if (net_poll(&pfd, 1, left) < 0 && errno != EINTR)
            break;
    }
    if (!net_set_nonblock(fd, 0))
        ok = 0;
    return ok;
}

int tls_cert_fingerprint(X509* cert, uint8_t fp[TLS_FP_LEN])
{
    unsigned int n = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), fp, &n) != 1 || n != TLS_FP_LEN)
        return 0;
    return 1;
}

void tls_fp_to_text(const uint8_t fp[TLS_FP_LEN], char* out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = '\0';
    if (size < TLS_FP_TEXT_LEN)
        return;
    for (int i = 0; i < TLS_FP_LEN; i++)
        snprintf(out + 3 * i, 4, i + 1 < TLS_FP_LEN ? "%02X:" : "%02X", fp[i]);
}

int tls_pin_check(SSL* ssl, const char* host, uint16_t port, const char* func)
{
    return tls_pin_check_ex(ssl, host, port, func, NULL);
}

int tls_pin_check_ex(SSL* ssl, const char* host, uint16_t port, const char* func, TLS_TRUST* out)
{
    char h[TLS_PIN_HOST_LEN];
    TLS_TRUST t;
    memset(&t, 0, sizeof(t));
    if (out)
        *out = t;
    if (!func)
        func = "tls_pin_check";
    if (!ssl || !norm_host(host, h, sizeof(h)))
        return 0;
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        log_print_lv(LOG_LV_ERROR, "%s, %s:%u sent no certificate\r\n", func, h, port);
        return 0;
    }
    int ok = tls_cert_fingerprint(cert, t.fp);
    X509_free(cert);
    if (!ok) {
        log_print_lv(LOG_LV_ERROR, "%s, %s:%u certificate digest failed\r\n", func, h, port);
        return 0;
    }
    char fps[TLS_FP_TEXT_LEN];
    tls_fp_to_text(t.fp, fps, sizeof(fps));
    long vr = SSL_get_verify_result(ssl);

    int pinned_found = 0, was_verified = 0, added = 0, changed = 0;
    {
        std::lock_guard<std::mutex> lk(g_pin_lock);
        int i = find_pin(h, port);
        if (i >= 0) {
            pinned_found = 1;
            was_verified = g_pins[i].verified;
            memcpy(t.pinned, g_pins[i].fp, TLS_FP_LEN);
        }
        if (vr == X509_V_OK) {
            // Recorded so that this host:port never silently drops to an unverified one.
            if (!pinned_found || !was_verified || CRYPTO_memcmp(t.pinned, t.fp, TLS_FP_LEN) != 0) {
                changed = add_locked(h, port, t.fp, 1);
                if (!changed)
                    log_print_lv(LOG_LV_WARN, "%s, %s:%u verified; the pin table is full\r\n", func, h, port);
            }
        } else if (!pinned_found) {
            added = add_locked(h, port, t.fp, 0);
            if (!added) {
                log_print_lv(LOG_LV_ERROR, "%s, %s:%u not verified (%s) and the pin table is full\r\n",
                             func, h, port, X509_verify_cert_error_string(vr));
                return 0;
            }
        }
    }
    if (vr == X509_V_OK) {
        if (changed)
            notify_change();
        t.state = TLS_TRUST_VERIFIED;
        if (out)
            *out = t;
        return 1;
    }
    if (added) {
        log_print_lv(LOG_LV_WARN, "%s, %s:%u not verified (%s); trusted on first use, pinned SHA-256 %s\r\n",
                     func, h, port, X509_verify_cert_error_string(vr), fps);
        notify_change();
        t.state = TLS_TRUST_UNVERIFIED;
        if (out)
            *out = t;
        return 1;
    }
    char pins[TLS_FP_TEXT_LEN];
    tls_fp_to_text(t.pinned, pins, sizeof(pins));
    if (was_verified) {
        log_print_lv(LOG_LV_ERROR, "%s, %s:%u was verified before; now not (%s): SHA-256 %s refused, pinned %s\r\n",
                     func, h, port, X509_verify_cert_error_string(vr), fps, pins);
        t.state = TLS_TRUST_DOWNGRADE;
        if (out)
            *out = t;
        return 0;
    }
    if (CRYPTO_memcmp(t.pinned, t.fp, TLS_FP_LEN) == 0) {
        t.state = TLS_TRUST_UNVERIFIED;
        if (out)
            *out = t;
        return 1;
    }
    log_print_lv(LOG_LV_ERROR, "%s, %s:%u certificate does not match its pin: SHA-256 %s, pinned %s\r\n",
                 func, h, port, fps, pins);
    t.state = TLS_TRUST_CHANGED;
    if (out)
        *out = t;
    return 0;
}
