#pragma once
// Trust for TLS peers. A server whose chain and name verify against the system trust store
// (plus an optional extra CA file) is trusted, and its certificate is pinned as verified.
// Cameras mostly carry self-signed certificates, so a certificate that does not verify (a
// name that does not match included) is accepted only when its SHA-256 fingerprint is pinned
// for that host:port: the first such connection records the pin (trust on first use), later
// ones must show the same certificate. A host:port once verified never falls back to an
// unverified certificate; only the operator's tls_pin_add replaces a pin.
// The table lives here; the settings store persists it through the load/save calls and
// the change callback.
#include <stdint.h>

#include <openssl/ssl.h>

#define TLS_PIN_MAX 512              // pinned host:port entries
#define TLS_PIN_HOST_LEN 256         // host text, at most 255 characters
#define TLS_FP_LEN 32                // SHA-256 digest bytes
#define TLS_FP_TEXT_LEN 96           // "AB:CD:...": 32 * 3 bytes with the NUL
#define TLS_PIN_LINE_LEN 400         // one saved line: host, port, fingerprint

// Called after the table changed (a pin was added), outside the table lock, so the owner
// can save it with tls_pin_save.
typedef void (*TLS_PIN_CHANGE_CB)(void* user);
void tls_pin_set_change_cb(TLS_PIN_CHANGE_CB cb, void* user);

// What tls_pin_check_ex found.
#define TLS_TRUST_NONE 0
#define TLS_TRUST_VERIFIED 1            // chain and name verified (and pinned as such)
#define TLS_TRUST_UNVERIFIED 2          // not verified, accepted by its pin (or pinned now)
#define TLS_TRUST_CHANGED 3             // refused: another certificate than the pinned one
#define TLS_TRUST_DOWNGRADE 4           // refused: verified before, now it does not verify

typedef struct TLS_TRUST {
    int state;                          // TLS_TRUST_*
    uint8_t fp[TLS_FP_LEN];             // the certificate shown
    uint8_t pinned[TLS_FP_LEN];         // the pin it was checked against (refusals)
} TLS_TRUST;

// Pins by host (case-insensitive, IPv6 without brackets) and port. 1 found / done, 0 not.
// tls_pin_add is the operator's word: it replaces any pin, verified or not, as unverified.
int tls_pin_lookup(const char* host, uint16_t port, uint8_t fp[TLS_FP_LEN]);
int tls_pin_add(const char* host, uint16_t port, const uint8_t fp[TLS_FP_LEN]);
int tls_pin_remove(const char* host, uint16_t port);
void tls_pin_clear();
int tls_pin_count();

// 1 when host:port has a pin that came from a verified connection.
int tls_pin_is_verified(const char* host, uint16_t port);

// Text form, one pin a line: "<host> <port> <64 hex digits>[ verified]\n".
// load replaces the table; a malformed line refuses the whole text (-1, table unchanged),
// else the number of pins. save writes the table; its length, or -1 when it does not fit.
int tls_pin_load(const char* text, int len);
int tls_pin_save(char* buf, int size);

// Extra trust anchors (PEM file) beside the system store; NULL or "" drops them.
// 1 when the file loads (or was dropped), 0 otherwise.
int tls_trust_set_ca_file(const char* path);

// The shared client context: system trust store, TLS 1.2 at least. The caller owns one
// reference and releases it with SSL_CTX_free (a connection object keeps its own). The first
// call after a trust change waits for the store to be read on a thread of its own; the calling
// thread's cancel token (net_cancel.h) ends that wait at once, with NULL.
SSL_CTX* tls_cln_ctx_get();
// Ends the context's side of the library: waits for a store read under way (it cannot be
// called off) and drops the shared context; the next tls_cln_ctx_get builds it anew. Runs by
// itself at exit, before OpenSSL's own clean-up; the client calls it once it has stopped
// connecting.
void tls_cln_ctx_end();

// ---- test seam ----
// Called on the builder thread right before it reads the trust store (NULL, the default:
// nothing). A test holds the build there to quit or end while the read is still ahead.
typedef void (*TLS_CTX_BUILD_FN)(void);
void tls_cln_ctx_set_build_seam(TLS_CTX_BUILD_FN fn);

// Before the handshake: SNI for a host name and the name (or address) the chain must match.
int tls_cln_set_peer(SSL* ssl, const char* host);

// The client handshake on a connected socket. It runs non-blocking so the whole of it, not
// each read, is held to timeout_ms; the socket is left blocking again. go_on (may be NULL) is
// asked at least every TLS_HANDSHAKE_SLICE_MS and ends the wait when it returns 0, so a
// closed session does not sit out the time-out. 1 done, 0 failed, timed out or stopped.
#define TLS_HANDSHAKE_SLICE_MS 100
typedef int (*TLS_GO_ON_CB)(void* user);
int tls_cln_handshake(SSL* ssl, int fd, int timeout_ms, TLS_GO_ON_CB go_on, void* user);

// After the handshake: 1 when the peer is trusted (verified, pinned, or pinned now on first
// use), 0 when it is refused; logs the reason under the caller's name.
int tls_pin_check(SSL* ssl, const char* host, uint16_t port, const char* func);
// The same, telling what was found (out may be NULL).
int tls_pin_check_ex(SSL* ssl, const char* host, uint16_t port, const char* func, TLS_TRUST* out);

int tls_cert_fingerprint(X509* cert, uint8_t fp[TLS_FP_LEN]);
void tls_fp_to_text(const uint8_t fp[TLS_FP_LEN], char* out, int size);
