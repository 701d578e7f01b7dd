/*
 * Parses HTTP messages in place into HTTPMSG records and keeps the pool those records come from.
 * The start line and header lines are read first, then the headers that set body type, length and
 * coding, and last the body. Header and body nodes point into the parsed buffer, so it has to
 * outlive them. A whole message takes one call; a body that arrives later is attached in a second
 * step, and a chunked body is decoded over its own encoded bytes. Outgoing header values are
 * written into the record's own buffer instead. http_msg_buf_init creates the pool and so comes
 * before the first http_get_msg_buf.
 */
#include "http_parse.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "http_auth.h"
#include "sys_log.h"
#include "text_buf.h"
#include "word_analyse.h"

// Loops over this table run to HTTP_METHOD_NUM, so a new method needs that count raised too. The
// third column is the length of the name and bounds the strncmp in http_is_http_msg.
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

typedef struct {
    uint32_t code;
    const char* name;
} CTT_NAME;

// Matched against the first word of Content-Type, ignoring case. Several names may share one code;
// a type that is not listed stays CTT_NULL, and http_msg_parse then attaches no body.
static const CTT_NAME ctt_table[] = {
    {CTT_SDP, "application/sdp"},
    {CTT_TXT, "text/plain"},
    {CTT_HTM, "text/html"},
    {CTT_XML, "application/soap+xml"},
    {CTT_XML, "text/xml"},
    {CTT_XML, "application/xml"},
    {CTT_BIN, "application/octet-stream"},
    {CTT_JPG, "image/jpeg"},
    {CTT_RTSP_TUNNELLED, "application/x-rtsp-tunnelled"},
    {CTT_MULTIPART, "multipart/x-mixed-replace"},
    {CTT_FLV, "video/x-flv"},
    {CTT_JSON, "application/json"},
};

// Pool of HTTPMSG records shared by all callers; NULL until http_msg_buf_init and again after
// http_msg_buf_deinit.
static PPSN_CTX* g_http_msg_fl = NULL;

// The range test depends on the numeric order of the CTT codes: a new code placed between CTT_SDP
// and CTT_XML counts as text, and attach_body then measures its body up to the first NUL.
int http_ctt_is_text(uint32_t ctt_type)
{
    return (ctt_type >= CTT_SDP && ctt_type <= CTT_XML) || ctt_type == CTT_JSON;
}

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// A quick look at the first bytes only. The match is case-sensitive and by prefix, while
// parse_head later compares the whole first word without regard to case.
int http_is_http_msg(const char* p)
{
    if (p == NULL)
        return 0;
    for (int i = 0; i < HTTP_METHOD_NUM; i++) {
        if (strncmp(p, g_http_method_table[i].name, g_http_method_table[i].name_len) == 0)
            return 1;
    }
    if (strncmp(p, "HTTP/1.1", 8) == 0 || strncmp(p, "HTTP/1.0", 8) == 0)
        return 1;
    return 0;
}

// Returns the head length including the empty line, or 0 when the end is not in yet; a real result
// is at least 2, so 0 is unambiguous. For "A\r\n\r\n" with len 5 the match is at i = 1 and the
// result is 5.
int http_pkt_find_end_len(const char* p, int len)
{
    if (p == NULL)
        return 0;
    for (int i = 0; i < len && p[i] != '\0'; i++) {
        if (p[i] == '\r' && i + 3 < len && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
        if (p[i] == '\n' && i + 1 < len && p[i + 1] == '\n')
            return i + 2;
    }
    return 0;
}

// Same search for NUL-terminated text; received bytes without a terminator need
// http_pkt_find_end_len.
int http_pkt_find_end(const char* p)
{
    if (p == NULL)
        return 0;
    // The && chain stops at the terminating NUL, so nothing past it is read.
    for (int i = 0; p[i] != '\0'; i++) {
        if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n')
            return i + 4;
        if (p[i] == '\n' && p[i + 1] == '\n')
            return i + 2;
    }
    return 0;
}

// Has to be called after http_get_msg_buf, which zeroes the record, and before parsing, which
// checks the limit. A value of 0 restores the default.
void http_msg_set_max_body(HTTPMSG* msg, uint32_t max_len)
{
    if (msg)
        msg->max_ctt_len = max_len;
}

uint32_t http_msg_max_body(const HTTPMSG* msg)
{
    if (msg == NULL || msg->max_ctt_len == 0)
        return HTTP_DEFAULT_MAX_BODY;
    return msg->max_ctt_len;
}

// Splits header lines into nodes on the list and returns the bytes used, including the empty line.
// Nodes added before a failure stay on the list, so after -1 the caller still has to free it.
int http_line_parse(char* p, int len, char sep, PPSN_CTX* list)
{
    int total = 0;
    char word[HTTP_WORD_BUF_LEN];

    if (p == NULL || list == NULL)
        return -1;

    for (;;) {
        int line_len = 0;
        int more = 0;
        if (len - total <= 0 || !GetSipLine(p + total, len - total, &line_len, &more)) {
            log_print_lv(LOG_LV_ERROR, "%s, get sip line error!!!\r\n", "http_line_parse");
            return -1;
        }
        char* line = p + total;
        if (line_len <= 0)
            return total;               // the text ends at a NUL: the head is what came before
        if (line[0] == '\0')
            return total + line_len;    // the empty line that ends the head

        // line_len also covers the line ending, so the text is measured up to the NUL; the scans
        // below must not run past it.
        int text_len = (int)strnlen(line, line_len);
        int next = 0;
        GetLineWord(line, 0, text_len, word, sizeof(word), &next, WORD_TYPE_STRING);
        // The end offset is checked as well as the word, because the scan for the separator starts
        // from it.
        if (word[0] == '\0' || next <= 0 || next > text_len) {
            log_print_lv(LOG_LV_ERROR, "%s, format error!!!\r\n", "http_line_parse");
            return -1;
        }
        int i = next;
        // Blanks are allowed on both sides of the separator: "Host : a" gives the name "Host" and
        // the value "a".
        while (i < text_len && is_blank(line[i]))
            i++;
        if (i >= text_len || line[i] != sep) {
            log_print_lv(LOG_LV_ERROR, "%s, format error!!!\r\n", "http_line_parse");
            return -1;
        }
        i++;
        while (i < text_len && is_blank(line[i]))
            i++;

        HDRV* node = hdrv_buf_get_idle();
        if (node == NULL) {
            log_print_lv(LOG_LV_ERROR, "%s, hdrv_buf_get_idle return NULL!!!\r\n", "http_line_parse");
            return -1;
        }
        text_copy(node->header, sizeof(node->header), word);
        // The value is not copied; it stays in the caller's buffer and lives only as long as that
        // does.
        node->value_string = line + i;
        if (!pps_ctx_ul_add(list, node)) {
            // The list did not take the node, so it goes back here or it would be lost to the
            // pool.
            hdrv_buf_free(node);
            log_print_lv(LOG_LV_ERROR, "%s, pps_ctx_ul_add failed!!!\r\n", "http_line_parse");
            return -1;
        }

        total += line_len;
        // Text that ends after a complete header line, without an empty line, is accepted as the
        // whole head.
        if (!more)
            return total;
    }
}

// Digits only, optional blanks behind; a second line must agree with the first (two different
// lengths let a proxy and us see different bodies, RFC 9112 6.3).
static int parse_content_length(const char* v, uint64_t* out)
{
    uint64_t n = 0;
    int i = 0;
    if (v[0] < '0' || v[0] > '9')
        return 0;
    for (; v[i] >= '0' && v[i] <= '9'; i++) {
        // Checked before the multiplication: at the largest n that passes, n * 10 + 9 still fits
        // in 64 bits, so a long digit string is refused instead of wrapping to a small length.
        if (n > (UINT64_MAX - 9) / 10)
            return 0;
        n = n * 10 + (uint64_t)(v[i] - '0');
    }
    for (; v[i] != '\0'; i++) {
        if (!is_blank(v[i]))
            return 0;
    }
    *out = n;
    return 1;
}

// The coding applied last decides (RFC 9112 6.1): "gzip, chunked" is chunked.
static int te_is_chunked(const char* v)
{
    // Without a comma the whole value is the last coding. "chunked, gzip" yields "gzip" and so is
    // not chunked.
    const char* last = strrchr(v, ',');
    const char* s = last ? last + 1 : v;
    while (is_blank(*s))
        s++;
    size_t n = strlen(s);
    while (n > 0 && is_blank(s[n - 1]))
        n--;
    return n == 7 && strncasecmp(s, "chunked", 7) == 0;
}

// Derives type, length and coding from the header list. Returns -1 for an unusable Content-Length,
// 1 for a known type with a nonzero length, else 0. A chunked message also gives 0, so 0 does not
// mean that there is no body.
int http_msg_ctt_parse(HTTPMSG* msg)
{
    if (msg == NULL)
        return 0;

    int have_len = 0;
    int bad = 0;
    uint64_t clen = 0;
    uint32_t max_len = http_msg_max_body(msg);

    msg->ctt_len = 0;
    msg->ctt_type = CTT_NULL;
    msg->chunked = 0;

    HDRV* h = (HDRV*)pps_lookup_start(&msg->hdr_ctx);
    while (h) {
        const char* v = h->value_string ? h->value_string : "";
        if (strcasecmp(h->header, "Content-Length") == 0) {
            uint64_t n = 0;
            if (!parse_content_length(v, &n)) {
                log_print_lv(LOG_LV_ERROR, "%s, bad Content-Length [%.*s]!!!\r\n",
                             "http_msg_ctt_parse", 64, v);
                // Only noted here, so that the walk still reaches pps_lookup_end. The message is
                // refused afterwards even if it is chunked.
                bad = 1;
            } else if (have_len && n != clen) {
                log_print_lv(LOG_LV_ERROR, "%s, conflicting Content-Length!!!\r\n",
                             "http_msg_ctt_parse");
                bad = 1;
            } else if (n > max_len) {
                log_print_lv(LOG_LV_ERROR, "%s, Content-Length %llu over limit %u!!!\r\n",
                             "http_msg_ctt_parse", (unsigned long long)n, max_len);
                bad = 1;
            } else {
                have_len = 1;
                // No larger than max_len, which is a 32-bit value, so the later narrowing to
                // ctt_len loses nothing.
                clen = n;
            }
        } else if (strcasecmp(h->header, "Content-Type") == 0) {
            char word[HTTP_CTT_WORD_LEN];
            int next = 0;
            GetLineWord(v, 0, (int)strlen(v), word, sizeof(word), &next, WORD_TYPE_STRING);
            msg->ctt_type = CTT_NULL;
            for (size_t i = 0; i < sizeof(ctt_table) / sizeof(ctt_table[0]); i++) {
                if (strcasecmp(word, ctt_table[i].name) == 0) {
                    msg->ctt_type = ctt_table[i].code;
                    break;
                }
            }
            if (msg->ctt_type == CTT_MULTIPART) {
                const char* b = strstr(v, "boundary=");
                if (b) {
                    b += 9;
                    // Leading dashes are dropped: "boundary=--abc" is stored as "abc". Code that
                    // looks for part separators has to allow for that.
                    while (*b == '-')
                        b++;
                    text_copy(msg->boundary, sizeof(msg->boundary), b);
                }
            }
        } else if (strcasecmp(h->header, "Transfer-Encoding") == 0) {
            // Each Transfer-Encoding line overwrites the result of the one before, so the last
            // line decides.
            msg->chunked = (uint32_t)te_is_chunked(v);
        }
        h = (HDRV*)pps_lookup_next(&msg->hdr_ctx, h);
    }
    pps_lookup_end(&msg->hdr_ctx);

    if (bad)
        return -1;
    // With a chunked body the length comes from the chunks; Content-Length is ignored
    // (RFC 9112 6.3).
    msg->ctt_len = msg->chunked ? 0 : (uint32_t)clen;
    return (msg->ctt_type != CTT_NULL && msg->ctt_len != 0) ? 1 : 0;
}

// Sets keep_alive and returns it. A missing Connection line gives 0 whatever the HTTP version of
// the message.
int http_msg_conn_parse(HTTPMSG* msg)
{
    if (msg == NULL)
        return 0;
    HDRV* h = http_find_headline(msg, "Connection");
    msg->keep_alive = 0;
    if (h && h->value_string && strncasecmp(h->value_string, "keep-alive", 10) == 0)
        msg->keep_alive = 1;
    return (int)msg->keep_alive;
}

// Start line and header lines; fills everything but keep_alive. Head length or -1.
static int parse_head(char* p, int len, HTTPMSG* msg)
{
    int line_len = 0;
    int more = 0;
    char word[HTTP_WORD_BUF_LEN];

    if (msg == NULL)
        return -1;
    // The fields are reset before the buffer is checked, so even a refused call leaves no values
    // from an earlier message. max_ctt_len is kept because the limit is needed below, and the
    // header list is not emptied: new lines are appended to it.
    msg->msg_type = HTTP_MSG_TYPE_UNKNOWN;
    msg->msg_sub_type = 0;
    msg->first_line[0] = '\0';
    msg->value_string = NULL;
    msg->boundary[0] = '\0';
    msg->hdr_len = 0;
    msg->ctt_len = 0;
    msg->ctt_type = CTT_NULL;
    msg->chunked = 0;
    msg->keep_alive = 0;
    if (p == NULL || len <= 0)
        return -1;

    if (!GetSipLine(p, len, &line_len, &more) || line_len <= 0)
        return -1;

    // Limits the word scans to the start line, so they cannot run on into the first header.
    int sl_len = (int)strnlen(p, line_len);
    if (sl_len > 0) {
        int next = 0;
        GetLineWord(p, 0, sl_len, word, sizeof(word), &next, WORD_TYPE_STRING);
        size_t wlen = strlen(word);
        // A first word that is empty or longer than HTTP_FIRST_WORD_MAX leaves the type unknown,
        // and the message is refused below.
        if (wlen > 0 && wlen <= HTTP_FIRST_WORD_MAX && next > 0 && next <= sl_len) {
            text_copy(msg->first_line, sizeof(msg->first_line), word);
            int i = next;
            while (i < sl_len && p[i] == ' ')
                i++;
            // What follows the first word: the URI and version of a request, or the status code
            // and reason of a response.
            msg->value_string = p + i;

            if (strcasecmp(word, "HTTP/1.1") != 0 && strcasecmp(word, "HTTP/1.0") != 0) {
                msg->msg_type = HTTP_MSG_TYPE_REQUEST;
                // A method missing from the table still makes a valid request; it keeps
                // HTTP_MT_NULL and the caller has to decide what to do with it.
                msg->msg_sub_type = HTTP_MT_NULL;
                for (int m = 0; m < HTTP_METHOD_NUM; m++) {
                    if (strcasecmp(word, g_http_method_table[m].name) == 0) {
                        msg->msg_sub_type = g_http_method_table[m].code;
                        break;
                    }
                }
            } else {
                char num[HTTP_WORD_BUF_LEN];
                int next2 = 0;
                GetLineWord(p, next, sl_len, num, sizeof(num), &next2, WORD_TYPE_NUM);
                // Nine digits are at most 999999999, which fits in 32 bits. A status that is not a
                // number leaves the type unknown, so the message is refused.
                if (num[0] != '\0' && is_num_str(num) && strlen(num) <= 9) {
                    msg->msg_type = HTTP_MSG_TYPE_RESPONSE;
                    msg->msg_sub_type = (uint32_t)strtoul(num, NULL, 10);
                }
            }
        }
    }
    if (msg->msg_type == HTTP_MSG_TYPE_UNKNOWN)
        return -1;

    int hl = http_line_parse(p + line_len, len - line_len, ':', &msg->hdr_ctx);
    if (hl < 1)
        return -1;
    // Counts the header lines and the empty line but not the start line; the return value below
    // includes both.
    msg->hdr_len = (uint32_t)hl;

    if (http_msg_ctt_parse(msg) < 0)
        return -1;
    return line_len + hl;
}

// For a head whose body may still be on its way: nothing is required of the bytes behind it.
// Unlike http_msg_parse it also fills keep_alive. The return value is the offset at which the body
// starts.
int http_msg_parse_part1(char* p, int len, HTTPMSG* msg)
{
    int head = parse_head(p, len, msg);
    if (head < 0)
        return -1;
    http_msg_conn_parse(msg);
    return head;
}

// Hangs the body on ctt_ctx as a node with an empty name, pointing at the caller's bytes. Returns
// the usable length, or -1 when no node could be had or added.
static int attach_body(char* body, int len, HTTPMSG* msg, const char* who)
{
    HDRV* node = hdrv_buf_get_idle();
    if (node == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, hdrv_buf_get_idle return NULL!!!\r\n", who);
        return -1;
    }
    node->header[0] = '\0';
    node->value_string = body;
    if (!pps_ctx_ul_add(&msg->ctt_ctx, node)) {
        hdrv_buf_free(node);
        log_print_lv(LOG_LV_ERROR, "%s, pps_ctx_ul_add failed!!!\r\n", who);
        return -1;
    }
    // A text body counts only up to its first NUL. A difference from ctt_len is logged but does
    // not fail the message.
    if (http_ctt_is_text(msg->ctt_type)) {
        int tlen = (int)strnlen(body, (size_t)len);
        if (tlen != (int)msg->ctt_len)
            log_print_lv(LOG_LV_WARN, "%s, text len[%d] != ctx len[%d]!!!\r\n", who, tlen,
                         (int)msg->ctt_len);
        return tlen;
    }
    return len;
}

// Second step after http_msg_parse_part1, once the body has arrived; it relies on the ctt_type and
// ctt_len that the first step set.
int http_msg_parse_part2(char* body, int len, HTTPMSG* msg)
{
    if (body == NULL || msg == NULL || len < 0)
        return -1;
    return attach_body(body, len, msg, "http_msg_parse_part2");
}

// Needs the whole message in the buffer and returns the bytes it takes up, so a following message
// would start at that offset.
int http_msg_parse(char* p, int len, HTTPMSG* msg)
{
    int head = parse_head(p, len, msg);
    if (head < 0)
        return -1;

    if (msg->chunked) {
        HTTP_CHUNKED ck;
        http_chunked_init(&ck, http_msg_max_body(msg));
        // The decoder's 0 for "more to come" is a failure here too, since no further bytes will be
        // added.
        if (http_chunked_decode(&ck, p + head, (uint32_t)(len - head)) != 1)
            return -1;
        msg->ctt_len = ck.out_len;
        if (msg->ctt_type != CTT_NULL && ck.out_len >= 1 &&
            attach_body(p + head, (int)ck.out_len, msg, "http_msg_parse") < 0)
            return -1;
        // Counts the encoded bytes, not the decoded ones: "4\r\nWiki\r\n0\r\n\r\n" moves on by 14
        // although ctt_len is 4.
        return head + (int)ck.in_pos;
    }

    // The body must be inside the buffer we were given.
    if (msg->ctt_len > (uint32_t)(len - head)) {
        log_print_lv(LOG_LV_ERROR, "%s, ctt_len[%u] over data[%d]!!!\r\n", "http_msg_parse",
                     msg->ctt_len, len - head);
        return -1;
    }
    // A body of unknown type is not attached, but its length is still part of the return value, so
    // the caller skips over it.
    if (msg->ctt_type != CTT_NULL && msg->ctt_len >= 1 &&
        attach_body(p + head, (int)msg->ctt_len, msg, "http_msg_parse") < 0)
        return -1;
    return head + (int)msg->ctt_len;
}

// Returns the first node with this name, or the first one behind `after` when that is given. If
// `after` is not on the list, nothing is found.
static HDRV* find_line(PPSN_CTX* list, const char* name, HDRV* after)
{
    HDRV* found = NULL;
    int passed = (after == NULL);
    HDRV* h = (HDRV*)pps_lookup_start(list);
    while (h) {
        if (!passed) {
            passed = (h == after);
        } else if (strcasecmp(h->header, name) == 0) {
            found = h;
            // Leaves the loop instead of returning, so that pps_lookup_end is still called for the
            // walk.
            break;
        }
        h = (HDRV*)pps_lookup_next(list, h);
    }
    pps_lookup_end(list);
    return found;
}

HDRV* http_find_headline(HTTPMSG* msg, const char* name)
{
    if (msg == NULL || name == NULL)
        return NULL;
    return find_line(&msg->hdr_ctx, name, NULL);
}

// For headers that may occur more than once: pass the node found last to get the next one, until
// NULL.
HDRV* http_find_headline_next(HTTPMSG* msg, const char* name, HDRV* after)
{
    if (msg == NULL || name == NULL || after == NULL)
        return NULL;
    return find_line(&msg->hdr_ctx, name, after);
}

char* http_get_headline(HTTPMSG* msg, const char* name)
{
    HDRV* h = http_find_headline(msg, name);
    return h ? h->value_string : NULL;
}

// Gives the start of the first body node. The length has to come from ctt_len, because the
// Content-Length path puts no NUL behind the body.
char* http_get_ctt(HTTPMSG* msg)
{
    if (msg == NULL)
        return NULL;
    HDRV* h = (HDRV*)pps_lookup_start(&msg->ctt_ctx);
    char* v = h ? h->value_string : NULL;
    pps_lookup_end(&msg->ctt_ctx);
    return v;
}

// The node made by attach_body has an empty name, so an ordinary name does not match it.
HDRV* http_find_ctt_line(HTTPMSG* msg, const char* name)
{
    if (msg == NULL || name == NULL)
        return NULL;
    return find_line(&msg->ctt_ctx, name, NULL);
}

// Copies the target up to the first blank or line end. On failure buf is an empty string, provided
// it has room for one.
int http_get_uri(HTTPMSG* msg, char* buf, int size)
{
    if (buf && size > 0)
        buf[0] = '\0';
    if (msg == NULL || msg->value_string == NULL || buf == NULL || size <= 0)
        return 0;
    const char* v = msg->value_string;
    int n = 0;
    while (v[n] != '\0' && v[n] != ' ' && v[n] != '\r' && v[n] != '\n')
        n++;
    // A target that does not fit is refused, not cut: "/index.htm" has 10 characters and needs a
    // size of 11.
    if (n >= size)
        return 0;
    text_copy_n(buf, size, v, (size_t)n);
    return 1;
}

// Fails on any character that is not a hex digit and on overflow. An empty string succeeds with 0.
static int read_hex_u32(const char* s, uint32_t* out)
{
    uint32_t n = 0;
    int i = 0;
    for (; s[i] != '\0'; i++) {
        char c = s[i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = (uint32_t)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (uint32_t)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = (uint32_t)(c - 'A' + 10);
        else
            return 0;
        // With the top four bits in use the shift would drop a digit. "FFFFFFFF" passes; a ninth
        // significant digit does not, while leading zeros do no harm.
        if (n > 0x0FFFFFFFu)
            return 0;
        n = (n << 4) | d;
    }
    *out = n;
    return 1;
}

// Reads the Digest fields of a request's Authorization header. username, realm, nonce, uri and
// response are required. After a return of 0, info may be partly filled and is not to be used.
int http_get_auth_digest_info(HTTPMSG* msg, HTTP_AUTH_INFO* info)
{
    char word[HTTP_WORD_BUF_LEN];
    int next = 0;

    if (msg == NULL || info == NULL)
        return 0;
    const char* v = http_get_headline(msg, "Authorization");
    if (v == NULL)
        return 0;
    int vlen = (int)strlen(v);
    GetLineWord(v, 0, vlen, word, sizeof(word), &next, WORD_TYPE_STRING);
    if (strcasecmp(word, "digest") != 0 || next <= 0 || next > vlen)
        return 0;

    const char* p = v + next;
    int len = vlen - next;
    if (!GetNameValuePair(p, len, "username", info->auth_name, sizeof(info->auth_name)) ||
        !GetNameValuePair(p, len, "realm", info->auth_realm, sizeof(info->auth_realm)) ||
        !GetNameValuePair(p, len, "nonce", info->auth_nonce, sizeof(info->auth_nonce)) ||
        !GetNameValuePair(p, len, "uri", info->auth_uri, sizeof(info->auth_uri)) ||
        !GetNameValuePair(p, len, "response", info->auth_response, sizeof(info->auth_response)))
        return 0;
    if (!GetNameValuePair(p, len, "algorithm", info->auth_algorithm, sizeof(info->auth_algorithm)))
        info->auth_algorithm[0] = '\0';

    if (GetNameValuePair(p, len, "qop", info->auth_qop, sizeof(info->auth_qop))) {
        if (!GetNameValuePair(p, len, "cnonce", info->auth_cnonce, sizeof(info->auth_cnonce)))
            info->auth_cnonce[0] = '\0';
        if (!GetNameValuePair(p, len, "nc", info->auth_ncstr, sizeof(info->auth_ncstr)))
            info->auth_ncstr[0] = '\0';
        // A missing nc was made an empty string above and reads as 0; one that is not hex or is
        // too large fails the whole header.
        if (!read_hex_u32(info->auth_ncstr, &info->auth_nc))
            return 0;
    } else {
        // Without qop the fields that go with it are cleared, so nothing from an earlier request
        // stays in a reused info.
        info->auth_qop[0] = '\0';
        info->auth_cnonce[0] = '\0';
        info->auth_ncstr[0] = '\0';
        info->auth_nc = 0;
    }
    return 1;
}

// Formats a value into msg_buf at buf_offset and adds a header node pointing at it. On a return of
// 0 the offset has not moved, so the next line reuses the space.
int http_add_tx_line(HTTPMSG* msg, const char* name, const char* fmt, ...)
{
    if (msg == NULL || msg->msg_buf == NULL || name == NULL || fmt == NULL)
        return 0;

    // Values share the first HTTP_TX_LINE_AREA bytes; a smaller heap buffer bounds them too.
    uint32_t area = msg->buf_size < HTTP_TX_LINE_AREA ? msg->buf_size : HTTP_TX_LINE_AREA;
    if (msg->buf_offset >= area) {
        log_print_lv(LOG_LV_ERROR, "%s, no room for [%.31s]!!!\r\n", "http_add_tx_line", name);
        return 0;
    }

    HDRV* node = hdrv_buf_get_idle();
    if (node == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, hdrv_buf_get_idle return NULL!!!\r\n", "http_add_tx_line");
        return 0;
    }
    text_copy(node->header, sizeof(node->header), name);

    char* dst = msg->msg_buf + msg->buf_offset;
    int off = (int)msg->buf_offset;
    va_list ap;
    va_start(ap, fmt);
    int ok = buf_vappendf(msg->msg_buf, (int)area, &off, fmt, ap);
    va_end(ap);
    if (!ok) {
        // A cut value would be sent as if it were whole; leave the line out instead. The name
        // only: the value may be a credential.
        log_print_lv(LOG_LV_ERROR, "%s, value of [%.31s] does not fit!!!\r\n", "http_add_tx_line",
                     name);
        hdrv_buf_free(node);
        return 0;
    }
    int n = off - (int)msg->buf_offset;
    node->value_string = dst;
    if (!pps_ctx_ul_add(&msg->hdr_ctx, node)) {
        dst[0] = '\0';
        hdrv_buf_free(node);
        return 0;
    }
    // The extra byte keeps the value's NUL, so the next one cannot run into it: "close" at offset
    // 0 moves the offset to 6.
    msg->buf_offset += (uint32_t)n + 1;
    return 1;
}

// A second call keeps the existing pool and reports success, even when num differs.
int http_msg_buf_init(int num)
{
    if (g_http_msg_fl)
        return 1;
    if (num <= 0)
        return 0;
    g_http_msg_fl = pps_ctx_fl_init((size_t)num, sizeof(HTTPMSG), 1);
    return g_http_msg_fl ? 1 : 0;
}

void http_msg_buf_deinit()
{
    if (g_http_msg_fl) {
        pps_fl_free(g_http_msg_fl);
        g_http_msg_fl = NULL;
    }
}

void http_msg_ctx_init(HTTPMSG* msg)
{
    if (msg == NULL)
        return;
    hdrv_ctx_ul_init(&msg->hdr_ctx);
    hdrv_ctx_ul_init(&msg->ctt_ctx);
}

// Fetches a zeroed record with a buffer and empty lists. A size of 0 or less asks for a pooled
// network buffer. The caller gives the record back with http_free_msg.
HTTPMSG* http_get_msg_buf(int size)
{
    HTTPMSG* msg = (HTTPMSG*)pps_fl_pop(g_http_msg_fl);
    if (msg == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, pop null!!!\r\n", "http_get_msg_buf");
        return NULL;
    }
    memset(msg, 0, sizeof(*msg));

    uint32_t nb = net_buf_get_size();
    // buf_size holds what was really obtained: a pooled buffer may be larger than asked for, a
    // heap buffer is exactly size bytes.
    if (size <= 0 || (nb > 0 && (uint32_t)size <= nb)) {
        msg->msg_buf = net_buf_get_idle();
        msg->buf_size = nb;
    } else {
        msg->msg_buf = (char*)malloc((size_t)size);
        msg->buf_size = (uint32_t)size;
    }
    if (msg->msg_buf == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, net_buf_get_idle failed\r\n", "http_get_msg_buf");
        // Without a buffer the record is of no use; putting it back keeps the pool from shrinking
        // with each failure.
        pps_fl_push(g_http_msg_fl, msg);
        return NULL;
    }
    http_msg_ctx_init(msg);
    return msg;
}

// A `which` of 0 frees the header list, any other value the body list.
void http_free_msg_ctx(HTTPMSG* msg, int which)
{
    if (msg == NULL)
        return;
    hdrv_ctx_free(which == 0 ? &msg->hdr_ctx : &msg->ctt_ctx);
}

// Empties the record but does not return it to the pool.
void http_free_msg_content(HTTPMSG* msg)
{
    if (msg == NULL)
        return;
    http_free_msg_ctx(msg, 0);
    http_free_msg_ctx(msg, 1);
    if (msg->msg_buf) {
        net_buf_free(msg->msg_buf);
        // Cleared so that a second call does not free the buffer again.
        msg->msg_buf = NULL;
    }
    msg->buf_size = 0;
    msg->buf_offset = 0;
}

// Returns only the record itself, so http_free_msg_content has to come first; after the push
// another caller may get the record.
void http_free_msg_buf(HTTPMSG* msg)
{
    if (msg == NULL)
        return;
    pps_fl_push(g_http_msg_fl, msg);
}

void http_free_msg(HTTPMSG* msg)
{
    if (msg == NULL)
        return;
    http_free_msg_content(msg);
    http_free_msg_buf(msg);
}

int http_idle_msg_buf_num()
{
    return (int)pps_node_count(g_http_msg_fl);
}

// Decoder states. A chunk runs SIZE, DATA, DATA_END and back to SIZE; a size of 0 leads to
// TRAILER, which lasts until an empty line and ends in DONE.
enum {
    CK_SIZE = 0,
    CK_DATA,
    CK_DATA_END,
    CK_TRAILER,
    CK_DONE,
};

void http_chunked_init(HTTP_CHUNKED* ck, uint32_t max_body)
{
    if (ck == NULL)
        return;
    memset(ck, 0, sizeof(*ck));
    ck->state = CK_SIZE;
    ck->max_body = max_body ? max_body : HTTP_DEFAULT_MAX_BODY;
}

// Finds the LF that ends the line starting at pos: its offset, 0 when not yet received,
// -1 when the line is too long to be a chunk-size or trailer line.
static int64_t chunk_line_end(const char* buf, uint32_t pos, uint32_t len)
{
    // The length limit also applies while no LF has come, so a peer cannot make the receiver wait
    // for an endless line.
    const char* nl = (const char*)memchr(buf + pos, '\n', len - pos);
    if (nl == NULL)
        return (len - pos > HTTP_CHUNK_LINE_MAX) ? -1 : 0;
    if ((uint32_t)(nl - (buf + pos)) > HTTP_CHUNK_LINE_MAX)
        return -1;
    // One past the LF, so a line end at offset 0 is not mistaken for "no line yet".
    return nl - buf + 1;
}

// Decodes in place and can be resumed: 1 done, 0 more bytes needed, -1 bad or over the limit. Each
// call gets the same body start with len as the total received so far. The state holds offsets,
// not pointers, so the buffer may move between calls if its contents move along.
int http_chunked_decode(HTTP_CHUNKED* ck, char* buf, uint32_t len)
{
    if (ck == NULL || buf == NULL || len < ck->in_pos)
        return -1;

    for (;;) {
        switch (ck->state) {
        case CK_SIZE: {
            int64_t nl = chunk_line_end(buf, ck->in_pos, len);
            if (nl < 0)
                goto bad;
            if (nl == 0)
                return 0;
            const char* s = buf + ck->in_pos;
            const char* e = buf + nl - 1;
            uint64_t size = 0;
            int digits = 0;
            for (; s < e; s++) {
                int d;
                if (*s >= '0' && *s <= '9')
                    d = *s - '0';
                else if (*s >= 'a' && *s <= 'f')
                    d = *s - 'a' + 10;
                else if (*s >= 'A' && *s <= 'F')
                    d = *s - 'A' + 10;
                else
                    break;
                if (size > ck->max_body)
                    break;      // over the limit either way; stop before it can overflow
                size = (size << 4) | (uint64_t)d;
                digits++;
            }
            // A line without a hex digit is an error, not a size of 0, which would end the body
            // early.
            if (digits == 0)
                goto bad;
            while (s < e && is_blank(*s))
                s++;
            // Chunk extensions (";name=value") carry nothing we use.
            if (s < e && *s != ';' && !(*s == '\r' && s + 1 == e))
                goto bad;
            // out_len never exceeds max_body, so the subtraction cannot wrap. With a limit of 100
            // and 90 bytes decoded, a chunk of 10 passes and one of 11 is refused.
            if (size > (uint64_t)ck->max_body - ck->out_len) {
                log_print_lv(LOG_LV_ERROR, "%s, chunked body over limit %u!!!\r\n",
                             "http_chunked_decode", ck->max_body);
                return -1;
            }
            ck->in_pos = (uint32_t)nl;
            ck->chunk_left = size;
            ck->state = size ? CK_DATA : CK_TRAILER;
            break;
        }
        case CK_DATA: {
            uint32_t avail = len - ck->in_pos;
            // The cast is reached only when chunk_left is below the 32-bit avail, so it loses
            // nothing.
            uint32_t n = ck->chunk_left < avail ? (uint32_t)ck->chunk_left : avail;
            // Decoded bytes never overtake the encoded ones: each chunk has a size line in front.
            memmove(buf + ck->out_len, buf + ck->in_pos, n);
            ck->out_len += n;
            ck->in_pos += n;
            ck->chunk_left -= n;
            // The part that came is already moved and counted; the next call goes on in the middle
            // of the chunk.
            if (ck->chunk_left > 0)
                return 0;
            ck->state = CK_DATA_END;
            break;
        }
        case CK_DATA_END:
            if (ck->in_pos >= len)
                return 0;
            if (buf[ck->in_pos] == '\n') {
                ck->in_pos += 1;
            } else if (buf[ck->in_pos] == '\r') {
                // A CR as the last byte received is not consumed, so the next call sees it
                // together with its LF.
                if (ck->in_pos + 1 >= len)
                    return 0;
                if (buf[ck->in_pos + 1] != '\n')
                    goto bad;
                ck->in_pos += 2;
            } else {
                goto bad;
            }
            ck->state = CK_SIZE;
            break;
        case CK_TRAILER: {
            int64_t nl = chunk_line_end(buf, ck->in_pos, len);
            if (nl < 0)
                goto bad;
            if (nl == 0)
                return 0;
            // nl is one past the LF, so this is the line without it; a lone CR still counts as the
            // empty line.
            uint32_t llen = (uint32_t)nl - 1 - ck->in_pos;
            int empty = (llen == 0) || (llen == 1 && buf[ck->in_pos] == '\r');
            ck->in_pos = (uint32_t)nl;
            if (empty) {
                ck->state = CK_DONE;
                // At least the final size line and the empty line have been consumed without
                // output, so out_len is below in_pos and the NUL needs no room past the received
                // bytes.
                buf[ck->out_len] = '\0';
                return 1;
            }
            break;      // trailer fields are not used
        }
        case CK_DONE:
            return 1;
        default:
            goto bad;
        }
    }
bad:
    log_print_lv(LOG_LV_ERROR, "%s, bad chunk at %u!!!\r\n", "http_chunked_decode", ck->in_pos);
    return -1;
}

static const char* const secret_headers[] = {
    "Authorization",
    "Proxy-Authorization",
    "Cookie",
    "Set-Cookie",
};

// The name ends at the colon or a blank and has to match in full length, so "Cookie2" is not taken
// for "Cookie". The line needs no NUL, since n bounds the scan.
static int is_secret_header(const char* line, int n)
{
    int i = 0;
    while (i < n && line[i] != ':' && !is_blank(line[i]))
        i++;
    for (size_t k = 0; k < sizeof(secret_headers) / sizeof(secret_headers[0]); k++) {
        size_t sl = strlen(secret_headers[k]);
        if ((size_t)i == sl && strncasecmp(line, secret_headers[k], sl) == 0)
            return 1;
    }
    return 0;
}

// Copies a head line by line and writes listed headers as name and "***": "Cookie: a=1" becomes
// "Cookie: ***". Returns the length written; out is NUL-terminated whenever size is above 0.
int http_redact_head(const char* head, int len, char* out, int size)
{
    if (out == NULL || size <= 0)
        return 0;
    out[0] = '\0';
    if (head == NULL || len <= 0)
        return 0;

    int o = 0;
    int full = 0;
    // Kept from line to line, so that a continuation is handled like the header it belongs to.
    int in_secret = 0;
    int prev_comma = 0;
    int pos = 0;
    while (pos < len && head[pos] != '\0' && !full) {
        int s = pos;
        while (pos < len && head[pos] != '\0' && head[pos] != '\r' && head[pos] != '\n')
            pos++;
        int text_end = pos;
        if (pos < len && head[pos] == '\r')
            pos++;
        if (pos < len && head[pos] == '\n')
            pos++;
        int n = text_end - s;
        const char* line = head + s;

        // A folded line (leading blank) or one after a trailing "," belongs to the header above.
        int cont = n > 0 && (is_blank(line[0]) || prev_comma);
        if (!cont)
            in_secret = (n > 0) && is_secret_header(line, n);
        prev_comma = n > 0 && line[n - 1] == ',';

        const char* piece = line;
        int plen = n;
        char tmp[64];
        if (in_secret) {
            if (cont) {
                plen = 0;       // the whole continuation is part of the secret
            } else {
                int c = 0;
                while (c < n && line[c] != ':')
                    c++;
                // At most 40 characters of the name plus ": ***" make 45, which fits tmp with its
                // NUL.
                plen = snprintf(tmp, sizeof(tmp), "%.*s: ***", c < 40 ? c : 40, line);
                piece = tmp;
            }
        }
        int eol = pos - text_end;
        // A dropped continuation loses its line ending too; otherwise it would leave an empty line
        // that looks like the end of the head.
        if (in_secret && cont)
            eol = 0;
        // A line is copied whole or not at all, and the >= keeps one byte free for the NUL.
        if (o + plen + eol >= size) {
            full = 1;
            break;
        }
        memcpy(out + o, piece, (size_t)plen);
        o += plen;
        memcpy(out + o, head + text_end, (size_t)eol);
        o += eol;
    }
    if (full) {
        if (size >= 4) {
            // Steps back over copied text if needed to fit the dots and the NUL: with size 10 and
            // o at 8, o becomes 6, the dots take 6 to 8 and the NUL 9. Below a size of 4 there are
            // no dots.
            if (o > size - 4)
                o = size - 4;
            memcpy(out + o, "...", 3);
            o += 3;
        }
    }
    out[o] = '\0';
    return o;
}
