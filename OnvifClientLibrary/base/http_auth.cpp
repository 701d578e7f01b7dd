/*
 * Turns a server's WWW-Authenticate challenge into the Authorization line of a following request.
 * http_cln_auth_set stores the credentials, chooses Digest or Basic from the received headers and
 * records the mode in the request; http_build_auth_header later uses that mode to write the line.
 * HTTP_AUTH_INFO carries everything between the two steps: credentials, challenge fields, nonce
 * count and computed response. For Digest, the count and client nonce are renewed before hashing,
 * and the same stored values are then printed, because the server repeats the hash from what it
 * reads.
 */
#include "http_auth.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "base64.h"
#include "text_buf.h"
#include "http_cln.h"
#include "md5.h"
#include "plat_secret.h"
#include "sha256.h"
#include "sys_log.h"
#include "sys_os.h"
#include "text_util.h"
#include "word_analyse.h"

#define DIGEST_VALUE_LEN 128        // challenge values are read into this, then cut to the field
#define DIGEST_HEX_MAX   (SHA256_DIGEST_LEN * 2 + 1)

// Compares without regard to case and returns the offset GetLineWord reports in next, so one
// result serves both as the test and as the place where the parameters start. 0 means no match.
static int first_word_is(const char* v, const char* word)
{
    char w[WORD_NAME_BUF_LEN];
    int next = 0;
    GetLineWord(v, 0, (int)strlen(v), w, sizeof(w), &next, WORD_TYPE_STRING);
    return strcasecmp(w, word) == 0 ? next : 0;
}

// Matching the prefix also accepts "MD5-sess". An empty name means the challenge gave no
// algorithm, for which Digest defaults to MD5.
static int is_md5_alg(const char* alg)
{
    return alg[0] == '\0' || strncasecmp(alg, "MD5", 3) == 0;
}

static int is_sha256_alg(const char* alg)
{
    return strncasecmp(alg, "SHA-256", 7) == 0;
}

// Reduces the server's list to the one value used here. "auth,auth-int" becomes "auth"; "auth-int"
// alone becomes empty, because "-" is not a delimiter, and digest_resp then uses the form without
// qop.
void http_qop_auth_check(char* qop, int size)
{
    if (qop == NULL || size <= 0)
        return;
    const char* delim = " \t\n\v\f\r,";
    char* a = strstr(qop, "auth");
    int ok = 0;
    if (a) {
        char before = (a == qop) ? ' ' : a[-1];
        char after = a[4];
        ok = strchr(delim, before) != NULL && (after == '\0' || strchr(delim, after) != NULL);
    }
    // Four letters and the NUL need a size of at least 5.
    if (ok && size > 4)
        text_copy(qop, size, "auth");
    else
        qop[0] = '\0';
}

// Realm and nonce are required, the rest is optional. A return of 0 can leave info partly
// overwritten, since fields are stored as they are found.
int http_get_digest_params(const char* p, int len, HTTP_AUTH_INFO* info)
{
    char v[DIGEST_VALUE_LEN];

    if (p == NULL || info == NULL || len < 0)
        return 0;

    if (GetNameValuePair(p, len, "algorithm", v, sizeof(v)))
        text_copy(info->auth_algorithm, sizeof(info->auth_algorithm), v);
    else
        info->auth_algorithm[0] = '\0';

    if (!GetNameValuePair(p, len, "realm", v, sizeof(v)))
        return 0;
    text_copy(info->auth_realm, sizeof(info->auth_realm), v);

    if (!GetNameValuePair(p, len, "nonce", v, sizeof(v)))
        return 0;
    text_copy(info->auth_nonce, sizeof(info->auth_nonce), v);

    if (GetNameValuePair(p, len, "qop", v, sizeof(v))) {
        text_copy(info->auth_qop, sizeof(info->auth_qop), v);
        http_qop_auth_check(info->auth_qop, sizeof(info->auth_qop));
    } else {
        info->auth_qop[0] = '\0';
    }

    if (GetNameValuePair(p, len, "opaque", v, sizeof(v))) {
        // build_digest goes by this flag rather than by the text when deciding whether to send
        // opaque back.
        info->auth_opaque_flag = 1;
        text_copy(info->auth_opaque, sizeof(info->auth_opaque), v);
    } else {
        info->auth_opaque_flag = 0;
        info->auth_opaque[0] = '\0';
    }
    return 1;
}

int http_www_auth_parse(HTTPMSG* msg, HTTP_AUTH_INFO* info)
{
    if (msg == NULL || info == NULL)
        return 0;
    // A response computed for an earlier challenge does not outlive the parsing of a new one.
    info->auth_response[0] = '\0';

    for (HDRV* h = http_find_headline(msg, "WWW-Authenticate"); h;
         h = http_find_headline_next(msg, "WWW-Authenticate", h)) {
        const char* v = h->value_string;
        if (v == NULL)
            continue;
        int next = first_word_is(v, "digest");
        if (next <= 0)
            continue;
        int vlen = (int)strlen(v);
        // A server may send several challenges; one with missing fields or an unsupported
        // algorithm is passed over and the next header is tried, so the first usable Digest wins.
        if (http_get_digest_params(v + next, vlen - next, info) &&
            (is_md5_alg(info->auth_algorithm) || is_sha256_alg(info->auth_algorithm)))
            return 1;
    }
    return 0;
}

static int www_auth_offers(HTTPMSG* msg, const char* scheme)
{
    if (msg == NULL)
        return 0;
    for (HDRV* h = http_find_headline(msg, "WWW-Authenticate"); h;
         h = http_find_headline_next(msg, "WWW-Authenticate", h)) {
        if (h->value_string && first_word_is(h->value_string, scheme) > 0)
            return 1;
    }
    return 0;
}

int http_www_auth_has_basic(HTTPMSG* msg)
{
    return www_auth_offers(msg, "basic");
}

// Returns 1 for Digest, 0 for Basic and -1 when neither can be used. mode, if given, is written in
// all three cases.
int http_auth_choose(HTTPMSG* rx, HTTP_AUTH_INFO* info, const char* uri, uint32_t* mode)
{
    uint32_t m = HTTP_AUTH_NONE;
    int ret = -1;

    if (info != NULL && rx != NULL) {
        if (http_www_auth_parse(rx, info)) {
            // The URI is kept because it is both hashed and printed in the Digest line, and the
            // two must agree.
            text_copy(info->auth_uri, sizeof(info->auth_uri), uri);
            m = HTTP_AUTH_DIGEST;
            ret = 1;
        } else if (!www_auth_offers(rx, "digest") && http_www_auth_has_basic(rx)) {
            // Basic only when the server asked for it and offered no Digest: a Digest challenge
            // we cannot use (or one spoiled on the way) must not get the password in the clear.
            m = HTTP_AUTH_BASIC;
            ret = 0;
        }
    }
    if (mode)
        *mode = m;
    return ret;
}

int http_cln_auth_set(HTTPREQ* req, const char* user, const char* pass)
{
    if (req == NULL)
        return -1;
    // A NULL name or password keeps the one already stored, so a later challenge can be answered
    // without passing them again.
    if (user)
        text_copy(req->auth_info.auth_name, sizeof(req->auth_info.auth_name), user);
    if (pass)
        text_copy(req->auth_info.auth_pwd, sizeof(req->auth_info.auth_pwd), pass);

    uint32_t mode = HTTP_AUTH_NONE;
    int ret = http_auth_choose(req->rx_msg, &req->auth_info, req->url, &mode);
    // Basic is the password in base64: readable by anyone on the path unless TLS hides it.
    if (mode == HTTP_AUTH_BASIC && !(req->flags & (HTTP_REQ_FLAG_TLS | HTTP_REQ_FLAG_PLAIN_BASIC))) {
        log_print_lv(LOG_LV_WARN, "%s, %s:%u asks for Basic authentication over an unencrypted connection; "
                     "not sent\r\n", "http_cln_auth_set", req->host, (unsigned)req->port);
        mode = HTTP_AUTH_NONE;
        ret = HTTP_AUTH_REFUSED_PLAIN;
    }
    req->auth_mode = mode;
    if (ret >= 0)
        req->flags |= HTTP_REQ_FLAG_AUTH;
    else
        req->flags &= ~(uint32_t)HTTP_REQ_FLAG_AUTH;
    return ret;
}

// Lets digest_resp be written once for both hashes; the sha256 flag selects which of the two
// contexts is in use.
typedef struct {
    int sha256;
    md5_context md5;
    sha256_context sha;
} DIGEST_CTX;

static void dg_start(DIGEST_CTX* c, int sha256)
{
    c->sha256 = sha256;
    if (sha256)
        sha256_starts(&c->sha);
    else
        md5_starts(&c->md5);
}

static void dg_add(DIGEST_CTX* c, const char* s)
{
    uint32_t n = (uint32_t)strlen(s);
    if (c->sha256)
        sha256_update(&c->sha, (const uint8_t*)s, n);
    else
        md5_update(&c->md5, (const uint8_t*)s, n);
}

// Adds the pieces joined by ":".
static void dg_join(DIGEST_CTX* c, int count, ...)
{
    va_list ap;
    va_start(ap, count);
    // count must equal the number of strings passed, each a non-NULL const char*. Three pieces are
    // hashed as "a:b:c", with no separator at either end.
    for (int i = 0; i < count; i++) {
        if (i > 0)
            dg_add(c, ":");
        dg_add(c, va_arg(ap, const char*));
    }
    va_end(ap);
}

// Ends the hash, so dg_start must run before the context is used again. MD5 yields 32 hex digits
// and SHA-256 yields 64, which with the NUL sets DIGEST_HEX_MAX.
static void dg_hex(DIGEST_CTX* c, char out[DIGEST_HEX_MAX])
{
    uint8_t d[SHA256_DIGEST_LEN];
    int n;
    if (c->sha256) {
        sha256_finish(&c->sha, d);
        n = SHA256_DIGEST_LEN;
    } else {
        md5_finish(&c->md5, d);
        n = MD5_DIGEST_LEN;
    }
    if (!bin_to_hex_str(d, n, out, DIGEST_HEX_MAX))
        out[0] = '\0';
    plat_secret_wipe(d, sizeof(d));
}

// Computes HA1 from name, realm and password, HA2 from method and URI, and hashes both with the
// nonce into auth_response. auth_cnonce and auth_ncstr must already be set, which
// http_make_digest_resp does.
static int digest_resp(HTTP_AUTH_INFO* info, const char* method, int sha256)
{
    DIGEST_CTX c;
    char ha1[DIGEST_HEX_MAX];
    char ha2[DIGEST_HEX_MAX];
    char resp[DIGEST_HEX_MAX];

    dg_start(&c, sha256);
    dg_join(&c, 3, info->auth_name, info->auth_realm, info->auth_pwd);
    dg_hex(&c, ha1);

    // The "-sess" variants hash HA1 again with both nonces. Reusing ha1 as output works because
    // dg_join has consumed it before dg_hex writes.
    if (strcasecmp(info->auth_algorithm, sha256 ? "SHA-256-sess" : "MD5-sess") == 0) {
        dg_start(&c, sha256);
        dg_join(&c, 3, ha1, info->auth_nonce, info->auth_cnonce);
        dg_hex(&c, ha1);
    }

    dg_start(&c, sha256);
    dg_join(&c, 2, method ? method : "", info->auth_uri);
    dg_hex(&c, ha2);

    dg_start(&c, sha256);
    // The server picks the formula by whether qop is present, so this test has to match the one in
    // build_digest that prints qop, cnonce and nc.
    if (info->auth_qop[0] != '\0')
        dg_join(&c, 6, ha1, info->auth_nonce, info->auth_ncstr, info->auth_cnonce, info->auth_qop,
                ha2);
    else
        dg_join(&c, 3, ha1, info->auth_nonce, ha2);
    dg_hex(&c, resp);

    text_copy(info->auth_response, sizeof(info->auth_response), resp);
    // HA1 stands in for the password against this realm.
    plat_secret_wipe(ha1, sizeof(ha1));
    plat_secret_wipe(&c, sizeof(c));
    return 1;
}

int http_digest_md5_resp(HTTP_AUTH_INFO* info, const char* method)
{
    if (info == NULL)
        return 0;
    return digest_resp(info, method, 0);
}

int http_digest_sha256_resp(HTTP_AUTH_INFO* info, const char* method)
{
    if (info == NULL)
        return 0;
    return digest_resp(info, method, 1);
}

// Each call uses up one nonce count, even if it then fails, and replaces the client nonce.
int http_make_digest_resp(HTTP_AUTH_INFO* info, const char* method)
{
    if (info == NULL)
        return 0;

    info->auth_nc++;
    // The text form is stored because it is hashed as well as sent: a count of 1 is "00000001" in
    // both places.
    snprintf(info->auth_ncstr, sizeof(info->auth_ncstr), "%08X", info->auth_nc);

    uint32_t r[2];
    // Without random bytes there is no new client nonce, so no response is made.
    if (!sys_os_random_bytes(r, sizeof(r)))
        return 0;
    snprintf(info->auth_cnonce, sizeof(info->auth_cnonce), "%08X%08X", r[1], r[0]);

    if (is_md5_alg(info->auth_algorithm))
        return http_digest_md5_resp(info, method);
    if (is_sha256_alg(info->auth_algorithm))
        return http_digest_sha256_resp(info, method);
    return 0;
}

// A CR or LF from a challenge or a setting would start a header line of its own.
static int header_safe(const char* s)
{
    for (; *s; s++) {
        // As unsigned char, bytes from 0x80 up pass, so UTF-8 names are accepted; a signed char
        // would make them negative and fail the test.
        unsigned char c = (unsigned char)*s;
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return 0;
    }
    return 1;
}

static int build_basic(HTTP_AUTH_INFO* info, char* buf, int len)
{
    char src[HTTP_AUTH_BASIC_SRC_LEN];
    char b64[HTTP_AUTH_BASIC_B64_LEN];
    int off = 0;
    int ret = 0;

    int n = snprintf(src, sizeof(src), "%s:%s", info->auth_name, info->auth_pwd);
    // A pair that does not fit src is refused rather than cut, since shortened credentials would
    // be wrong ones. The source and its base64 form are wiped on success and failure alike.
    if (n > 0 && n < (int)sizeof(src) && base64_encode((const uint8_t*)src, n, b64, sizeof(b64)) > 0 &&
        buf_appendf(buf, len, &off, "Authorization: Basic %s\r\n", b64))
        ret = off;
    plat_secret_wipe(src, sizeof(src));
    plat_secret_wipe(b64, sizeof(b64));
    if (!ret && len > 0)
        buf[0] = '\0';
    return ret;
}

static int build_digest(HTTP_AUTH_INFO* info, const char* method, char* buf, int len)
{
    int off = 0;

    // Checking comes before http_make_digest_resp, so a refused field does not use up a nonce
    // count.
    if (!header_safe(info->auth_name) || !header_safe(info->auth_realm) ||
        !header_safe(info->auth_nonce) || !header_safe(info->auth_uri) ||
        !header_safe(info->auth_opaque) || !header_safe(info->auth_qop) ||
        !header_safe(info->auth_algorithm))
        return 0;
    // Without a fresh response the line would carry an old one (or none): send nothing.
    if (!http_make_digest_resp(info, method))
        return 0;

    if (!buf_appendf(buf, len, &off,
                     "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", "
                     "response=\"%s\"",
                     info->auth_name, info->auth_realm, info->auth_nonce, info->auth_uri,
                     info->auth_response))
        goto fail;
    if (info->auth_opaque_flag && !buf_appendf(buf, len, &off, ", opaque=\"%s\"", info->auth_opaque))
        goto fail;
    if (info->auth_qop[0] != '\0' &&
        !buf_appendf(buf, len, &off, ", qop=\"%s\", cnonce=\"%s\", nc=%s", info->auth_qop,
                     info->auth_cnonce, info->auth_ncstr))
        goto fail;
    // The algorithm is named only if the challenge named one, and in the server's own spelling.
    if (info->auth_algorithm[0] != '\0' &&
        !buf_appendf(buf, len, &off, ", algorithm=%s", info->auth_algorithm))
        goto fail;
    if (!buf_appendf(buf, len, &off, "\r\n"))
        goto fail;
    return off;
fail:
    // Earlier appends may have left part of a line in buf; emptying it keeps that text out of the
    // request.
    buf[0] = '\0';
    return 0;
}

// Returns the length of the line including its CR LF, or 0 with an empty buf when the mode is none
// or the build fails.
int http_auth_build_header(HTTP_AUTH_INFO* info, uint32_t mode, const char* method, char* buf,
                           int len)
{
    if (info == NULL || buf == NULL || len <= 0)
        return 0;
    buf[0] = '\0';
    if (mode == HTTP_AUTH_BASIC)
        return build_basic(info, buf, len);
    if (mode == HTTP_AUTH_DIGEST)
        return build_digest(info, method, buf, len);
    return 0;
}

// http_cln_auth_set has to run first, as it sets the mode and the fields read here.
int http_build_auth_header(HTTPREQ* req, const char* method, char* buf, int len)
{
    if (req == NULL)
        return 0;
    return http_auth_build_header(&req->auth_info, req->auth_mode, method, buf, len);
}
