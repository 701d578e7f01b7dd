/*
 * Keeps a fixed table of Digest challenges, found by TLS, host, port and user, behind one mutex. A
 * request takes a challenge from it before it is sent and puts it back, with the nonce count it
 * reached, once it was accepted; a refusal drops the entry. Taking one also moves the stored count
 * on, so requests running side by side send different counts under one nonce. An entry of all zero
 * bytes is a free slot.
 */
#include "http_auth_cache.h"

#include <string.h>
#include <strings.h>

#include <mutex>

#include "http_cln.h"
#include "text_buf.h"

namespace {

struct Entry
{
    int used;
    int tls;
    uint16_t port;
    char host[HTTP_CLN_HOST_LEN];
    char user[HTTP_AUTH_NAME_LEN];
    HTTP_AUTH_INFO challenge;           // auth_name, auth_pwd, auth_uri and the response empty
    uint64_t last_use;
};

std::mutex s_mu;
Entry s_entries[HTTP_AUTH_CACHE_SIZE];
// Counts uses, not time. It is raised before each store, so a higher last_use means used more
// recently.
uint64_t s_clock;

// The caller holds s_mu and must not use the pointer after releasing it. Host names match in any
// case, user names only exactly.
Entry* find_locked(int tls, const char* host, uint16_t port, const char* user)
{
    for (Entry& e : s_entries) {
        if (e.used && e.tls == tls && e.port == port && strcasecmp(e.host, host) == 0 &&
            strcmp(e.user, user) == 0)
            return &e;
    }
    return nullptr;
}

// Only what names the challenge: never the password, the uri or a response of a request.
void copy_challenge(HTTP_AUTH_INFO* to, const HTTP_AUTH_INFO* from)
{
    memcpy(to->auth_qop, from->auth_qop, sizeof(to->auth_qop));
    memcpy(to->auth_nonce, from->auth_nonce, sizeof(to->auth_nonce));
    memcpy(to->auth_realm, from->auth_realm, sizeof(to->auth_realm));
    memcpy(to->auth_algorithm, from->auth_algorithm, sizeof(to->auth_algorithm));
    to->auth_opaque_flag = from->auth_opaque_flag;
    memcpy(to->auth_opaque, from->auth_opaque, sizeof(to->auth_opaque));
    to->auth_nc = from->auth_nc;
}

// With the nonce already stored, the count can only rise: if requests took 5 and 6 and the one
// with 5 ends last, 6 stays. Another nonce replaces the entry whole, along with its count, which
// may then be lower.
void put_locked(int tls, const char* host, uint16_t port, const char* user, const HTTP_AUTH_INFO* info)
{
    Entry* e = find_locked(tls, host, port, user);
    if (e && strcmp(e->challenge.auth_nonce, info->auth_nonce) == 0) {
        // Requests on several threads answer one nonce; its count only grows.
        if (info->auth_nc > e->challenge.auth_nc)
            e->challenge.auth_nc = info->auth_nc;
        e->last_use = ++s_clock;
        return;
    }
    if (!e) {
        e = &s_entries[0];
        // The first free slot wins; only a full table gives up its entry with the smallest
        // last_use.
        for (Entry& c : s_entries) {
            if (!c.used) {
                e = &c;
                break;
            }
            if (c.last_use < e->last_use)
                e = &c;
        }
    }
    memset(e, 0, sizeof(*e));
    e->used = 1;
    e->tls = tls;
    e->port = port;
    text_copy(e->host, sizeof(e->host), host);
    text_copy(e->user, sizeof(e->user), user);
    copy_challenge(&e->challenge, info);
    e->last_use = ++s_clock;
}

// Exactly 0 or 1, because find_locked compares the value with the stored tls for equality.
int req_tls(const HTTPREQ* req)
{
    return (req->flags & HTTP_REQ_FLAG_TLS) ? 1 : 0;
}

} // namespace

int http_auth_cache_use(HTTPREQ* req)
{
    if (!req || !req->auth_info.auth_name[0])
        return 0;
    std::lock_guard<std::mutex> lock(s_mu);
    Entry* e = find_locked(req_tls(req), req->host, req->port, req->auth_info.auth_name);
    if (!e)
        return 0;
    copy_challenge(&req->auth_info, &e->challenge);
    // The header writer counts up before it answers, so this request sends the count after
    // the one stored, and the next taker the one after that.
    e->challenge.auth_nc++;
    e->last_use = ++s_clock;
    // The digest covers the uri, so it has to be this request's own and is not kept with the
    // challenge.
    text_copy(req->auth_info.auth_uri, sizeof(req->auth_info.auth_uri), req->url);
    req->auth_mode = HTTP_AUTH_DIGEST;
    req->flags |= HTTP_REQ_FLAG_AUTH;
    return 1;
}

void http_auth_cache_keep(const HTTPREQ* req)
{
    if (!req || req->auth_mode != HTTP_AUTH_DIGEST || !(req->flags & HTTP_REQ_FLAG_AUTH) ||
        !req->auth_info.auth_name[0] || !req->auth_info.auth_nonce[0])
        return;
    std::lock_guard<std::mutex> lock(s_mu);
    put_locked(req_tls(req), req->host, req->port, req->auth_info.auth_name, &req->auth_info);
}

void http_auth_cache_drop(const HTTPREQ* req)
{
    if (!req)
        return;
    std::lock_guard<std::mutex> lock(s_mu);
    Entry* e = find_locked(req_tls(req), req->host, req->port, req->auth_info.auth_name);
    if (e)
        memset(e, 0, sizeof(*e));
}

void http_auth_cache_clear(void)
{
    std::lock_guard<std::mutex> lock(s_mu);
    memset(s_entries, 0, sizeof(s_entries));
}

// Leaves last_use and the count alone, so looking does not change which entry goes next.
int http_auth_cache_peek(int tls, const char* host, uint16_t port, const char* user, HTTP_AUTH_INFO* out)
{
    if (!host || !user || !out)
        return 0;
    std::lock_guard<std::mutex> lock(s_mu);
    Entry* e = find_locked(tls ? 1 : 0, host, port, user);
    if (!e)
        return 0;
    memset(out, 0, sizeof(*out));
    copy_challenge(out, &e->challenge);
    return 1;
}

void http_auth_cache_put(int tls, const char* host, uint16_t port, const char* user, const HTTP_AUTH_INFO* info)
{
    if (!host || !user || !info)
        return;
    std::lock_guard<std::mutex> lock(s_mu);
    // Erased first so that put_locked does not find the same nonce and keep a higher count: 3 put
    // over 9 gives 3.
    Entry* e = find_locked(tls ? 1 : 0, host, port, user);
    if (e)
        memset(e, 0, sizeof(*e));
    put_locked(tls ? 1 : 0, host, port, user, info);
}
