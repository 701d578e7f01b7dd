#include "http_parse.h"

#include <stdarg.h>
#include <stddef.h>

#include "http_auth.h"

const HTTP_METHOD g_http_method_table[HTTP_METHOD_NUM] = {
    {HTTP_MT_GET, "GET", 3},
    {HTTP_MT_POST, "POST", 4},
    {HTTP_MT_HEAD, "HEAD", 4},
    {HTTP_MT_MPOST, "M-POST", 6},
    {HTTP_MT_MSEARCH, "M-SEARCH", 8},
    {HTTP_MT_NOTIFY, "NOTIFY", 6},
    {HTTP_MT_SUBSCRIBE, "SUBSCRIBE", 9},
    {HTTP_MT_UNSUBSCRIBE, "UNSUBSCRIBE", 11},
};

int http_ctt_is_text(uint32_t) { return 0; }
int http_is_http_msg(const char*) { return 0; }
int http_pkt_find_end(const char*) { return 0; }
int http_pkt_find_end_len(const char*, int) { return 0; }
int http_msg_parse_part1(char*, int, HTTPMSG*) { return -1; }
int http_msg_parse_part2(char*, int, HTTPMSG*) { return -1; }
int http_msg_parse(char*, int, HTTPMSG*) { return -1; }
int http_line_parse(char*, int, char, PPSN_CTX*) { return -1; }
int http_msg_ctt_parse(HTTPMSG*) { return 0; }
int http_msg_conn_parse(HTTPMSG*) { return 0; }
void http_msg_set_max_body(HTTPMSG*, uint32_t) {}
uint32_t http_msg_max_body(const HTTPMSG*) { return HTTP_DEFAULT_MAX_BODY; }
HDRV* http_find_headline(HTTPMSG*, const char*) { return NULL; }
HDRV* http_find_headline_next(HTTPMSG*, const char*, HDRV*) { return NULL; }
char* http_get_headline(HTTPMSG*, const char*) { return NULL; }
char* http_get_ctt(HTTPMSG*) { return NULL; }
HDRV* http_find_ctt_line(HTTPMSG*, const char*) { return NULL; }
int http_get_uri(HTTPMSG*, char*, int) { return 0; }
int http_get_auth_digest_info(HTTPMSG*, HTTP_AUTH_INFO*) { return 0; }
int http_add_tx_line(HTTPMSG*, const char*, const char*, ...) { return 0; }
int http_msg_buf_init(int) { return 0; }
void http_msg_buf_deinit() {}
HTTPMSG* http_get_msg_buf(int) { return NULL; }
void http_msg_ctx_init(HTTPMSG*) {}
void http_free_msg(HTTPMSG*) {}
void http_free_msg_content(HTTPMSG*) {}
void http_free_msg_ctx(HTTPMSG*, int) {}
void http_free_msg_buf(HTTPMSG*) {}
int http_idle_msg_buf_num() { return 0; }
void http_chunked_init(HTTP_CHUNKED*, uint32_t) {}
int http_chunked_decode(HTTP_CHUNKED*, char*, uint32_t) { return -1; }
int http_redact_head(const char*, int, char* out, int size)
{
    if (out && size > 0)
        out[0] = '\0';
    return 0;
}
