#include "http_auth.h"

#include <stddef.h>

int http_cln_auth_set(HTTPREQ*, const char*, const char*) { return -1; }
int http_build_auth_header(HTTPREQ*, const char*, char*, int) { return 0; }
int http_auth_choose(HTTPMSG*, HTTP_AUTH_INFO*, const char*, uint32_t* mode)
{
    if (mode)
        *mode = HTTP_AUTH_NONE;
    return -1;
}
int http_auth_build_header(HTTP_AUTH_INFO*, uint32_t, const char*, char*, int) { return 0; }
int http_www_auth_has_basic(HTTPMSG*) { return 0; }
int http_www_auth_parse(HTTPMSG*, HTTP_AUTH_INFO*) { return 0; }
int http_get_digest_params(const char*, int, HTTP_AUTH_INFO*) { return 0; }
void http_qop_auth_check(char*, int) {}
int http_make_digest_resp(HTTP_AUTH_INFO*, const char*) { return 0; }
int http_digest_md5_resp(HTTP_AUTH_INFO*, const char*) { return 0; }
int http_digest_sha256_resp(HTTP_AUTH_INFO*, const char*) { return 0; }
