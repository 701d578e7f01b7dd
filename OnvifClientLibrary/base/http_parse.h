#pragma once
// One HTTP message, received or to be sent. Received heads are parsed in place: line ends in
// the buffer become NUL, header values and the body point into it, and only header names are
// copied into pooled HDRV nodes.
#include <stdint.h>

#include "ppstack.h"
#include "sys_buf.h"

struct HTTP_AUTH_INFO;

#define HTTP_MSG_POOL_NUM       400     // records made at start-up
#define HTTP_FIRST_LINE_LEN     32      // first word of the start line, at most 30 characters
#define HTTP_FIRST_WORD_MAX     30
#define HTTP_HDR_NAME_LEN       32      // HDRV header name, at most 31 characters
#define HTTP_BOUNDARY_LEN       256
#define HTTP_METHOD_NAME_LEN    32
#define HTTP_WORD_BUF_LEN       256     // start-line and header-name words
#define HTTP_CTT_WORD_LEN       64      // first word of a Content-Type value
#define HTTP_TX_LINE_AREA       1600    // bytes of msg_buf shared by the values of a sent message
#define HTTP_NET_BUF_SIZE       2048    // a message this size or smaller lives in a net_buf unit

// Body limits. A Content-Length over the message's limit fails the head; chunked bodies are
// held to the same limit.
#define HTTP_CLN_MAX_BODY       (16u * 1024 * 1024)
#define HTTP_SRV_MAX_BODY       (1u * 1024 * 1024)
#define HTTP_DEFAULT_MAX_BODY   HTTP_CLN_MAX_BODY

#define HTTP_MSG_TYPE_REQUEST   0
#define HTTP_MSG_TYPE_RESPONSE  1
#define HTTP_MSG_TYPE_UNKNOWN   0xFFFFFFFFu

// Request methods (msg_sub_type of a request); 0 for a method not in the table.
enum HTTP_METHOD_CODE {
    HTTP_MT_NULL = 0,
    HTTP_MT_GET = 1,
    HTTP_MT_HEAD = 2,
    HTTP_MT_MPOST = 3,
    HTTP_MT_MSEARCH = 4,
    HTTP_MT_NOTIFY = 5,
    HTTP_MT_POST = 6,
    HTTP_MT_SUBSCRIBE = 7,
    HTTP_MT_UNSUBSCRIBE = 8,
};

typedef struct HTTP_METHOD {
    uint32_t code;
    char name[HTTP_METHOD_NAME_LEN];
    uint32_t name_len;
} HTTP_METHOD;

#define HTTP_METHOD_NUM 8
extern const HTTP_METHOD g_http_method_table[HTTP_METHOD_NUM];

// Content types; 1-4 and 10 are text types whose body is measured as NUL-terminated text.
enum HTTP_CTT {
    CTT_NULL = 0,
    CTT_SDP = 1,
    CTT_TXT = 2,
    CTT_HTM = 3,
    CTT_XML = 4,
    CTT_BIN = 5,
    CTT_JPG = 6,
    CTT_RTSP_TUNNELLED = 7,
    CTT_MULTIPART = 8,
    CTT_FLV = 9,
    CTT_JSON = 10,
};

int http_ctt_is_text(uint32_t ctt_type);

typedef struct HTTPMSG {
    uint32_t msg_type;          // HTTP_MSG_TYPE_*; all ones while the start line is unknown
    uint32_t msg_sub_type;      // request: HTTP_METHOD_CODE; response: status code
    char first_line[HTTP_FIRST_LINE_LEN];
    char* value_string;         // start line after the first word, in msg_buf
    PPSN_CTX hdr_ctx;           // HDRV header lines in arrival order
    PPSN_CTX ctt_ctx;           // HDRV content lines: empty name, value = body
    uint32_t hdr_len;           // header lines and the empty line, start line excluded
    uint32_t ctt_len;           // Content-Length; 0 when absent or chunked
    uint32_t ctt_type;          // HTTP_CTT
    char boundary[HTTP_BOUNDARY_LEN];
    uint32_t keep_alive;
    char* msg_buf;              // net_buf unit, or a heap block for a larger message
    uint32_t buf_offset;        // bytes of msg_buf taken by http_add_tx_line

    uint32_t buf_size;          // bytes of msg_buf
    uint32_t max_ctt_len;       // body limit for this message; 0 = HTTP_DEFAULT_MAX_BODY
    uint32_t chunked;           // 1: Transfer-Encoding ends in chunked (Content-Length ignored)
} HTTPMSG;

// Recognising and delimiting.
int http_is_http_msg(const char* p);
// Head length including its empty line; 0 when a NUL comes first (head incomplete).
int http_pkt_find_end(const char* p);
// The same over at most len bytes, for buffers that are not NUL-terminated.
int http_pkt_find_end_len(const char* p, int len);

// Parsing (the buffer is modified). Each returns -1 on failure.
int http_msg_parse_part1(char* p, int len, HTTPMSG* msg);
int http_msg_parse_part2(char* body, int len, HTTPMSG* msg);
int http_msg_parse(char* p, int len, HTTPMSG* msg);
int http_line_parse(char* p, int len, char sep, PPSN_CTX* list);
int http_msg_ctt_parse(HTTPMSG* msg);
int http_msg_conn_parse(HTTPMSG* msg);

// Limit the body of a message before its head is parsed (0 = HTTP_DEFAULT_MAX_BODY).
void http_msg_set_max_body(HTTPMSG* msg, uint32_t max_len);
uint32_t http_msg_max_body(const HTTPMSG* msg);

// Reading a parsed message.
HDRV* http_find_headline(HTTPMSG* msg, const char* name);
HDRV* http_find_headline_next(HTTPMSG* msg, const char* name, HDRV* after);
char* http_get_headline(HTTPMSG* msg, const char* name);
char* http_get_ctt(HTTPMSG* msg);
HDRV* http_find_ctt_line(HTTPMSG* msg, const char* name);
int http_get_uri(HTTPMSG* msg, char* buf, int size);
int http_get_auth_digest_info(HTTPMSG* msg, HTTP_AUTH_INFO* info);

// Building an outgoing message: 1 when the line was added.
int http_add_tx_line(HTTPMSG* msg, const char* name, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The record pool.
int http_msg_buf_init(int num);
void http_msg_buf_deinit();
HTTPMSG* http_get_msg_buf(int size);
void http_msg_ctx_init(HTTPMSG* msg);
void http_free_msg(HTTPMSG* msg);
void http_free_msg_content(HTTPMSG* msg);
void http_free_msg_ctx(HTTPMSG* msg, int which);    // 0 header lines, 1 content lines
void http_free_msg_buf(HTTPMSG* msg);
int http_idle_msg_buf_num();

// Chunked transfer coding (RFC 9112 7.1), decoded in place as bytes arrive. The receiver keeps
// the encoded body from buf[0] on, appends what it receives and calls again. Decoded bytes
// collect at buf[0..out_len); in_pos is how much of the encoded text has been used.
#define HTTP_CHUNK_LINE_MAX 4096    // a chunk-size or trailer line longer than this is refused

typedef struct HTTP_CHUNKED {
    uint32_t state;
    uint64_t chunk_left;        // data bytes of the current chunk not yet moved
    uint32_t out_len;           // decoded body bytes at the start of buf
    uint32_t in_pos;            // encoded bytes consumed
    uint32_t max_body;          // limit of the decoded body; 0 = HTTP_DEFAULT_MAX_BODY
} HTTP_CHUNKED;

void http_chunked_init(HTTP_CHUNKED* ck, uint32_t max_body);
// 1 body complete (bytes from in_pos on belong to the next message), 0 more bytes needed,
// -1 malformed or over the limit.
int http_chunked_decode(HTTP_CHUNKED* ck, char* buf, uint32_t len);

// Copies a head for a log line with the values of credential headers (Authorization,
// Proxy-Authorization, Cookie, Set-Cookie) replaced by "***". Lines may end in CR LF, LF or
// NUL. Returns the text length written (always NUL-terminated when size > 0); a head that
// does not fit is cut at a line end and ends in "...".
int http_redact_head(const char* head, int len, char* out, int size);
