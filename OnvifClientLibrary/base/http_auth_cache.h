#pragma once
// The last Digest challenge of each server a client talks to, so the next request answers it
// at once instead of being refused first: one round per call instead of two, and a request
// body (a new user's password, a firmware image) that goes out once. Kept per origin (TLS,
// host, port) and user; the password is not kept. Any thread.
#include <stdint.h>

#include "http_auth.h"

struct HTTPREQ;

#define HTTP_AUTH_CACHE_SIZE 64         // servers remembered; the least recently used goes

// When a challenge is remembered for req's origin and req->auth_info.auth_name, copies it
// into req->auth_info with a nonce count no other request has taken, chooses Digest and sets
// HTTP_REQ_FLAG_AUTH: 1. Otherwise 0 and req is untouched.
int http_auth_cache_use(HTTPREQ* req);
// Remembers req's Digest challenge once a request answering it was not refused. Nothing
// for a request that is not Digest.
void http_auth_cache_keep(const HTTPREQ* req);
// Forgets the challenge of req's origin and user: the server refused an answer to it.
void http_auth_cache_drop(const HTTPREQ* req);
// Forgets every challenge.
void http_auth_cache_clear(void);

// What is remembered for an origin and user, for tests: 1 with a copy (no password) in out.
int http_auth_cache_peek(int tls, const char* host, uint16_t port, const char* user, HTTP_AUTH_INFO* out);
// Stands in a challenge for an origin and user, as if a server had given it; for tests.
void http_auth_cache_put(int tls, const char* host, uint16_t port, const char* user, const HTTP_AUTH_INFO* info);
