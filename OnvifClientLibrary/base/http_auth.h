#pragma once
// HTTP Basic and Digest authentication (RFC 7617, RFC 2617, RFC 7616: MD5, MD5-sess, SHA-256,
// SHA-256-sess, qop "auth"): choosing the challenge of a 401 answer, keeping credentials and
// challenge, and writing the Authorization line of the repeated request.
#include <stdint.h>

#include "http_parse.h"

// HTTPREQ lives in http_cln.h and is declared there as "struct HTTPREQ".
struct HTTPREQ;

#define HTTP_AUTH_NAME_LEN      64
#define HTTP_AUTH_PWD_LEN       64
#define HTTP_AUTH_URI_LEN       300
#define HTTP_AUTH_QOP_LEN       32
#define HTTP_AUTH_NONCE_LEN     128
#define HTTP_AUTH_CNONCE_LEN    128
#define HTTP_AUTH_REALM_LEN     128
#define HTTP_AUTH_ALG_LEN       32
#define HTTP_AUTH_OPAQUE_LEN    128
#define HTTP_AUTH_NC_LEN        12
#define HTTP_AUTH_RESPONSE_LEN  100
#define HTTP_AUTH_BASIC_SRC_LEN 131     // "user:pass", at most 130 characters
#define HTTP_AUTH_BASIC_B64_LEN 256

// auth_mode of HTTPREQ.
#define HTTP_AUTH_BASIC  0
#define HTTP_AUTH_DIGEST 1
#define HTTP_AUTH_NONE   2      // no challenge we can answer: no Authorization line is written

// http_cln_auth_set: only Basic offered, over a plain connection the operator did not open to it.
#define HTTP_AUTH_REFUSED_PLAIN -2

// flags bit of HTTPREQ: credentials and challenge are set.
#define HTTP_REQ_FLAG_AUTH 1

typedef struct HTTP_AUTH_INFO {
    char auth_name[HTTP_AUTH_NAME_LEN];
    char auth_pwd[HTTP_AUTH_PWD_LEN];
    char auth_uri[HTTP_AUTH_URI_LEN];
    char auth_qop[HTTP_AUTH_QOP_LEN];           // "auth" or empty
    char auth_nonce[HTTP_AUTH_NONCE_LEN];
    char auth_cnonce[HTTP_AUTH_CNONCE_LEN];     // 16 upper-case hex digits
    char auth_realm[HTTP_AUTH_REALM_LEN];
    char auth_algorithm[HTTP_AUTH_ALG_LEN];     // as the server wrote it; empty = MD5
    uint32_t auth_opaque_flag;
    char auth_opaque[HTTP_AUTH_OPAQUE_LEN];
    uint32_t auth_nc;                           // incremented before each response
    char auth_ncstr[HTTP_AUTH_NC_LEN];          // "%08X"
    char auth_response[HTTP_AUTH_RESPONSE_LEN]; // lower-case hex digest
} HTTP_AUTH_INFO;

// Client side over HTTPREQ. http_cln_auth_set: 1 Digest chosen, 0 Basic chosen (the server
// offered Basic and no Digest at all), -1 no challenge we can answer (auth_mode becomes
// HTTP_AUTH_NONE and the flag is cleared: report an authentication failure). A Digest challenge
// that is unusable never leads to Basic, even when Basic is offered too. Basic goes only over
// TLS or with HTTP_REQ_FLAG_PLAIN_BASIC; otherwise HTTP_AUTH_REFUSED_PLAIN, as for -1.
int http_cln_auth_set(HTTPREQ* req, const char* user, const char* pass);
int http_build_auth_header(HTTPREQ* req, const char* method, char* buf, int len);

// The same over the pieces, for callers without an HTTPREQ (the RTSP client).
// mode receives HTTP_AUTH_DIGEST, HTTP_AUTH_BASIC or HTTP_AUTH_NONE; result as above.
int http_auth_choose(HTTPMSG* rx, HTTP_AUTH_INFO* info, const char* uri, uint32_t* mode);
int http_auth_build_header(HTTP_AUTH_INFO* info, uint32_t mode, const char* method, char* buf,
                           int len);

// 1 when a WWW-Authenticate line offers Basic.
int http_www_auth_has_basic(HTTPMSG* msg);
int http_www_auth_parse(HTTPMSG* msg, HTTP_AUTH_INFO* info);
int http_get_digest_params(const char* p, int len, HTTP_AUTH_INFO* info);
void http_qop_auth_check(char* qop, int size);
int http_make_digest_resp(HTTP_AUTH_INFO* info, const char* method);
int http_digest_md5_resp(HTTP_AUTH_INFO* info, const char* method);
int http_digest_sha256_resp(HTTP_AUTH_INFO* info, const char* method);
