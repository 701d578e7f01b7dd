#pragma once
// Trust for TLS peers. A server whose chain and name verify against the system trust store
// (plus an optional extra CA file) is trusted outright. Cameras mostly carry self-signed
// certificates, so a certificate that does not verify is accepted only when its SHA-256
// fingerprint is pinned for that host:port: the first such connection records the pin
// (trust on first use), later ones must show the same certificate.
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

// Pins by host (case-insensitive, IPv6 without brackets) and port. 1 found / done, 0 not.
int tls_pin_lookup(const char* host, uint16_t port, uint8_t fp[TLS_FP_LEN]);
int tls_pin_add(const char* host, uint16_t port, const uint8_t fp[TLS_FP_LEN]);
int tls_pin_remove(const char* host, uint16_t port);
void tls_pin_clear();
int tls_pin_count();

// Text form, one pin a line: "<host> <port> <64 hex digits>\n".
// load replaces the table; a malformed line refuses the whole text (-1, table unchanged),
// else the number of pins. save writes the table; its length, or -1 when it does not fit.
int tls_pin_load(const char* text, int len);
int tls_pin_save(char* buf, int size);

// Extra trust anchors (PEM file) beside the system store; NULL or "" drops them.
// 1 when the file loads (or was dropped), 0 otherwise.
int tls_trust_set_ca_file(const char* path);

// The shared client context: system trust store, TLS 1.2 at least. The caller owns one
// reference and releases it with SSL_CTX_free (a connection object keeps its own).
SSL_CTX* tls_cln_ctx_get();

// Before the handshake: SNI for a host name and the name (or address) the chain must match.
int tls_cln_set_peer(SSL* ssl, const char* host);

// After the handshake: 1 when the peer is trusted (verified, pinned, or pinned now on first
// use), 0 when it is refused; logs the reason under the caller's name.
int tls_pin_check(SSL* ssl, const char* host, uint16_t port, const char* func);

int tls_cert_fingerprint(X509* cert, uint8_t fp[TLS_FP_LEN]);
void tls_fp_to_text(const uint8_t fp[TLS_FP_LEN], char* out, int size);
