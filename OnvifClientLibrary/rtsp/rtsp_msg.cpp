#include "rtsp_msg.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>

#include "base64.h"
#include "plat_secret.h"
#include "text_buf.h"
#include "http_parse.h"
#include "rtsp_auth.h"
#include "sys_log.h"
#include "text_util.h"
#include "tls_io.h"
#include "url_util.h"
#include "word_analyse.h"

const RTSP_METHOD g_rtsp_method_table[RTSP_METHOD_NUM] = {
    {RTSP_MT_DESCRIBE, "DESCRIBE", 8},
    {RTSP_MT_ANNOUNCE, "ANNOUNCE", 8},
    {RTSP_MT_OPTIONS, "OPTIONS", 7},
    {RTSP_MT_PAUSE, "PAUSE", 5},
    {RTSP_MT_PLAY, "PLAY", 4},
    {RTSP_MT_RECORD, "RECORD", 6},
    {RTSP_MT_REDIRECT, "REDIRECT", 8},
    {RTSP_MT_SETUP, "SETUP", 5},
    {RTSP_MT_SET_PARAMETER, "SET_PARAMETER", 13},
    {RTSP_MT_GET_PARAMETER, "GET_PARAMETER", 13},
    {RTSP_MT_TEARDOWN, "TEARDOWN", 8},
};

#define RTSP_VERSION "RTSP/1.0"
#define RTSP_WORD_BUF_LEN 256
#define RTSP_STATUS_MIN 100
#define RTSP_STATUS_MAX 999

static PPSN_CTX* rtsp_msg_fl = NULL;

void rtsp_notify(rtsp_client_ctx* ctx, int event)
{
    if (ctx == NULL)
        return;
    // An ending code of its own replaces the STOPPED the session thread would send at its end.
    if (event == RTSP_EVE_AUTHFAILED || event == RTSP_EVE_TIMEOUT || event == RTSP_EVE_STATUSERR ||
        event == RTSP_EVE_NOCODEC)
        rtsp_flag_set(&ctx->end_event, (uint32_t)event);
    sys_os_mutex_enter(ctx->cb_mutex);
    if (ctx->notify_cb)
        ctx->notify_cb(event, ctx->user);
    sys_os_mutex_leave(ctx->cb_mutex);
}

/* ---- pool ---- */

int rtsp_msg_buf_init(int count)
{
    if (rtsp_msg_fl)
        return 1;
    if (count <= 0)
        return 0;
    rtsp_msg_fl = pps_ctx_fl_init((size_t)count, sizeof(rtsp_msg_buf), 1);
    return rtsp_msg_fl ? 1 : 0;
}

void rtsp_msg_buf_deinit()
{
    if (rtsp_msg_fl) {
        pps_fl_free(rtsp_msg_fl);
        rtsp_msg_fl = NULL;
    }
}

int rtsp_idle_msg_buf_num()
{
    return rtsp_msg_fl ? (int)pps_node_count(rtsp_msg_fl) : 0;
}

rtsp_msg_buf* rtsp_get_msg_buf()
{
    if (rtsp_msg_fl == NULL)
        return NULL;
    rtsp_msg_buf* msg = (rtsp_msg_buf*)pps_fl_pop(rtsp_msg_fl);
    if (msg == NULL)
        return NULL;
    memset(msg, 0, sizeof(*msg));
    msg->msg_buf = net_buf_get_idle();
    if (msg->msg_buf == NULL) {
        pps_fl_push(rtsp_msg_fl, msg);
        return NULL;
    }
    msg->buf_size = net_buf_get_size();
    msg->msg_buf[0] = '\0';
    msg->msg_type = RTSP_MSG_TYPE_UNKNOWN;
    hdrv_ctx_ul_init(&msg->hdr_ctx);
    hdrv_ctx_ul_init(&msg->sdp_ctx);
    return msg;
}

void rtsp_free_msg(rtsp_msg_buf* msg)
{
    if (msg == NULL)
        return;
    hdrv_ctx_free(&msg->hdr_ctx);
    hdrv_ctx_free(&msg->sdp_ctx);
    // A built request may hold an Authorization value.
    if (msg->msg_buf && msg->buf_offset > 0)
        memset(msg->msg_buf, 0, msg->buf_offset < msg->buf_size ? msg->buf_offset : msg->buf_size);
    // net_buf_free tells pool units from heap blocks.
    net_buf_free(msg->msg_buf);
    msg->msg_buf = NULL;
    if (rtsp_msg_fl)
        pps_fl_push(rtsp_msg_fl, msg);
}

// Gives msg a text buffer of at least need bytes; only before any line points into it.
static int msg_reserve(rtsp_msg_buf* msg, uint32_t need)
{
    if (need <= msg->buf_size)
        return 1;
    char* p = (char*)malloc(need);
    if (p == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc(%u) failed!!!\r\n", "rtsp_msg_reserve", need);
        return 0;
    }
    net_buf_free(msg->msg_buf);
    msg->msg_buf = p;
    msg->buf_size = need;
    msg->buf_heap = 1;
    return 1;
}

/* ---- small readers ---- */

static int is_blank(char c) { return c == ' ' || c == '\t'; }

int rtsp_parse_uint(const char* s, int len, uint32_t max, uint32_t* out, int* used)
{
    uint64_t v = 0;
    int i = 0;
    while (i < len && s[i] >= '0' && s[i] <= '9') {
        v = v * 10 + (uint64_t)(s[i] - '0');
        if (v > max)
            return 0;
        i++;
    }
    if (i == 0)
        return 0;
    *out = (uint32_t)v;
    if (used)
        *used = i;
    return 1;
}

// Bytes that would end a header line or the request line early.
static int text_is_header_safe(const char* s)
{
    for (; *s; s++) {
        unsigned char c = (unsigned char)*s;
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return 0;
    }
    return 1;
}

/* ---- parsing ---- */

int rtsp_pkt_find_end(const char* buf, int len)
{
    if (buf == NULL || len < 4)
        return 0;
    for (int i = 0; i + 3 < len; i++) {
        if (buf[i] == '\0')
            return 0;
        if (buf[i] == '\r' && buf[i + 1] == '\n' && buf[i + 2] == '\r' && buf[i + 3] == '\n')
            return i + 4;
    }
    return 0;
}

int rtsp_is_msg_start(const char* buf, int len)
{
    if (buf == NULL || len <= 0)
        return 0;
    for (int i = 0; i < RTSP_METHOD_NUM; i++) {
        const RTSP_METHOD* m = &g_rtsp_method_table[i];
        if (len >= (int)m->name_len && memcmp(buf, m->name, m->name_len) == 0)
            return 1;
    }
    int vl = (int)strlen(RTSP_VERSION);
    return len >= vl && memcmp(buf, RTSP_VERSION, (size_t)vl) == 0;
}

int rtsp_is_msg_start_prefix(const char* buf, int len)
{
    if (buf == NULL || len <= 0)
        return 0;
    for (int i = 0; i < RTSP_METHOD_NUM; i++) {
        const RTSP_METHOD* m = &g_rtsp_method_table[i];
        if (len < (int)m->name_len && memcmp(buf, m->name, (size_t)len) == 0)
            return 1;
    }
    int vl = (int)strlen(RTSP_VERSION);
    return len < vl && memcmp(buf, RTSP_VERSION, (size_t)len) == 0;
}

const char* rtsp_method_name(uint32_t code)
{
    for (int i = 0; i < RTSP_METHOD_NUM; i++)
        if (g_rtsp_method_table[i].code == code)
            return g_rtsp_method_table[i].name;
    return NULL;
}

static uint32_t method_code(const char* word)
{
    for (int i = 0; i < RTSP_METHOD_NUM; i++)
        if (strcasecmp(word, g_rtsp_method_table[i].name) == 0)
            return g_rtsp_method_table[i].code;
    return RTSP_MT_NULL;
}

// The start line (NUL-terminated, len characters).
static int parse_fline(char* line, int len, rtsp_msg_buf* msg)
{
    char word[RTSP_WORD_BUF_LEN];
    int next = -1;

    GetLineWord(line, 0, len, word, sizeof(word), &next, WORD_TYPE_STRING);
    int wl = (int)strlen(word);
    if (wl < 1 || wl > RTSP_FIRST_WORD_MAX || next <= 0 || next > len)
        return 0;
    text_copy(msg->first_line, sizeof(msg->first_line), word);

    int i = next;
    while (i < len && is_blank(line[i]))
        i++;
    msg->value_string = line + i;

    if (strcasecmp(word, RTSP_VERSION) == 0) {
        uint32_t code = 0;
        int k = i;
        while (k < len && !is_blank(line[k]))
            k++;
        // The status code is three digits and nothing else (RFC 2326 7.1.1).
        if (k == i || !rtsp_parse_uint(line + i, k - i, RTSP_STATUS_MAX, &code, NULL) ||
            code < RTSP_STATUS_MIN || k - i != 3)
            return 0;
        msg->msg_type = RTSP_MSG_TYPE_RESPONSE;
        msg->msg_sub_type = code;
    } else {
        msg->msg_type = RTSP_MSG_TYPE_REQUEST;
        msg->msg_sub_type = method_code(word);
    }
    return 1;
}

int rtsp_line_parse(char* p, int len, char sep, PPSN_CTX* list)
{
    int total = 0;
    char word[RTSP_WORD_BUF_LEN];

    if (p == NULL || list == NULL || len < 0)
        return -1;

    while (total < len) {
        int line_len = 0;
        int more = 0;
        if (!GetSipLine(p + total, len - total, &line_len, &more))
            return -1;
        char* line = p + total;
        if (line_len < 3)
            return total + line_len;    // the empty line (or the text's end)

        int text_len = (int)strnlen(line, (size_t)line_len);
        int next = -1;
        GetLineWord(line, 0, text_len, word, sizeof(word), &next, WORD_TYPE_STRING);
        // The separator must follow the name directly: "CSeq : 1" is no header line.
        if (word[0] == '\0' || next <= 0 || next >= text_len || line[next] != sep)
            return -1;
        int i = next + 1;
        while (i < text_len && is_blank(line[i]))
            i++;

        HDRV* node = hdrv_buf_get_idle();
        if (node == NULL) {
            log_print_lv(LOG_LV_ERROR, "%s, hdrv_buf_get_idle return NULL!!!\r\n",
                         "rtsp_line_parse");
            return -1;
        }
        text_copy(node->header, sizeof(node->header), word);
        node->value_string = line + i;
        if (!pps_ctx_ul_add(list, node)) {
            hdrv_buf_free(node);
            return -1;
        }
        total += line_len;
        if (!more)
            break;
    }
    return total;
}

int rtsp_msg_parse_part1(char* p, int len, rtsp_msg_buf* msg)
{
    if (p == NULL || msg == NULL || len <= 0)
        return -1;

    int line_len = 0;
    int more = 0;
    if (!GetSipLine(p, len, &line_len, &more) || line_len <= 0 || !more)
        return -1;
    if (!parse_fline(p, (int)strnlen(p, (size_t)line_len), msg)) {
        msg->msg_type = RTSP_MSG_TYPE_UNKNOWN;
        return -1;
    }

    int n = rtsp_line_parse(p + line_len, len - line_len, ':', &msg->hdr_ctx);
    if (n < 0)
        return -1;
    msg->hdr_len = (uint32_t)(line_len + n);

    HDRV* h = rtsp_find_headline(msg, "Content-Length");
    if (h) {
        const char* v = h->value_string;
        int vl = (int)strlen(v);
        while (vl > 0 && is_blank(v[vl - 1]))
            vl--;
        uint32_t cl = 0;
        // Digits only: a length we cannot read would cut the stream at a wrong place.
        if (!rtsp_parse_uint(v, vl, RTSP_RCV_BUF_SIZE * 16u, &cl, NULL) || (int)strspn(v, "0123456789") != vl) {
            log_print_lv(LOG_LV_ERROR, "%s, bad Content-Length '%.*s'\r\n", "rtsp_msg_parse_part1",
                         vl > 32 ? 32 : vl, v);
            return -1;
        }
        msg->ctt_len = cl;
    }
    h = rtsp_find_headline(msg, "Content-Type");
    if (h) {
        char w[RTSP_WORD_BUF_LEN];
        int next = -1;
        GetLineWord(h->value_string, 0, (int)strlen(h->value_string), w, sizeof(w), &next,
                    WORD_TYPE_STRING);
        msg->ctt_type = strcasecmp(w, RTSP_SDP_CTT) == 0 ? RTSP_CTT_SDP : RTSP_CTT_NULL;
    }
    return (int)msg->hdr_len;
}

int rtsp_msg_parse_part2(char* p, int len, rtsp_msg_buf* msg)
{
    if (p == NULL || msg == NULL || len <= 0)
        return -1;
    // Line ends are cut in place by the first pass; the second only needs what is left.
    char* copy = (char*)malloc((size_t)len + 1);
    if (copy == NULL)
        return -1;
    memcpy(copy, p, (size_t)len);
    copy[len] = '\0';

    int ret = rtsp_line_parse(p, len, '=', &msg->sdp_ctx);
    if (ret < 0) {
        hdrv_ctx_free(&msg->sdp_ctx);
        memcpy(p, copy, (size_t)len);
        ret = rtsp_line_parse(p, len, ':', &msg->sdp_ctx);
        if (ret < 0)
            hdrv_ctx_free(&msg->sdp_ctx);
    }
    free(copy);
    return ret;
}

/* ---- cutting messages from the stream ---- */

static void log_text(const char* prefix, const char* text, int len)
{
    if (log_get_level() > LOG_LV_DEBUG)
        return;
    int size = len * 2 + 64;
    char* out = (char*)malloc((size_t)size);
    if (out == NULL)
        return;
    rtsp_redact_for_log(text, len, out, size);
    log_print_lv(LOG_LV_DEBUG, "%s%s\r\n", prefix, out);
    free(out);
}

int rtsp_msg_cut(char* buf, uint32_t* dlen, rtsp_msg_buf** out)
{
    if (buf == NULL || dlen == NULL || out == NULL)
        return -1;
    *out = NULL;
    uint32_t have = *dlen > RTSP_RCV_BUF_SIZE ? RTSP_RCV_BUF_SIZE : *dlen;

    int hlen = rtsp_pkt_find_end(buf, (int)have);
    if (hlen <= 0) {
        if (have >= RTSP_RCV_BUF_SIZE) {
            log_print_lv(LOG_LV_ERROR, "%s, message head over %u bytes!!!\r\n", "rtsp_msg_parser",
                         (uint32_t)RTSP_RCV_BUF_SIZE);
            *dlen = 0;
            return -1;
        }
        return 0;
    }

    rtsp_msg_buf* msg = rtsp_get_msg_buf();
    if (msg == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, rtsp_get_msg_buf return null!!!\r\n", "rtsp_msg_parser");
        return -1;
    }
    // Room for all that is buffered, so the body can follow the head without moving it.
    if (!msg_reserve(msg, have + 1)) {
        rtsp_free_msg(msg);
        *dlen = 0;
        return -1;
    }
    memcpy(msg->msg_buf, buf, (size_t)hlen);
    msg->msg_buf[hlen] = '\0';
    log_text("RX << ", msg->msg_buf, hlen);

    int n = rtsp_msg_parse_part1(msg->msg_buf, hlen, msg);
    if (n != hlen) {
        log_print_lv(LOG_LV_ERROR, "%s, rtsp_msg_parse_part1=%d, rtsp_pkt_len=%d!!!\r\n",
                     "rtsp_msg_parser", n, hlen);
        rtsp_free_msg(msg);
        *dlen = 0;
        return -1;
    }

    uint32_t total = (uint32_t)hlen;
    if (msg->ctt_len > 0) {
        if ((uint64_t)hlen + msg->ctt_len > RTSP_RCV_BUF_SIZE) {
            log_print_lv(LOG_LV_ERROR, "%s, message of %u bytes over %u!!!\r\n", "rtsp_msg_parser",
                         (uint32_t)hlen + msg->ctt_len, (uint32_t)RTSP_RCV_BUF_SIZE);
            rtsp_free_msg(msg);
            *dlen = 0;
            return -1;
        }
        if (hlen + msg->ctt_len > have) {
            rtsp_free_msg(msg);
            return 0;
        }
        char* body = msg->msg_buf + hlen;
        memcpy(body, buf + hlen, msg->ctt_len);
        body[msg->ctt_len] = '\0';
        msg->body_len = msg->ctt_len;
        log_text("", body, (int)msg->ctt_len);
        // The NUL behind the body ends a last line that has no CR LF.
        rtsp_msg_parse_part2(body, (int)msg->ctt_len + 1, msg);
        total += msg->ctt_len;
    }

    while (total < have && (buf[total] == '\r' || buf[total] == '\n' || is_blank(buf[total])))
        total++;
    memmove(buf, buf + total, (size_t)(*dlen - total));
    *dlen -= total;
    buf[*dlen] = '\0';
    *out = msg;
    return 1;
}

int rtsp_msg_parser(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return -1;
    rtsp_msg_buf* msg = NULL;
    int r = rtsp_msg_cut(ctx->rcv_buf, &ctx->rcv_dlen, &msg);
    if (r != 1)
        return r;
    int ok = ctx->msg_handler ? ctx->msg_handler(ctx, msg) : 0;
    rtsp_free_msg(msg);
    return ok ? 1 : -1;
}

/* ---- header readers ---- */

HDRV* rtsp_find_next_headline(rtsp_msg_buf* msg, const char* name, HDRV* after)
{
    if (msg == NULL || name == NULL)
        return NULL;
    HDRV* found = NULL;
    HDRV* h = (HDRV*)pps_lookup_start(&msg->hdr_ctx);
    if (after) {
        while (h && h != after)
            h = (HDRV*)pps_lookup_next(&msg->hdr_ctx, h);
        if (h)
            h = (HDRV*)pps_lookup_next(&msg->hdr_ctx, h);
    }
    for (; h; h = (HDRV*)pps_lookup_next(&msg->hdr_ctx, h)) {
        if (strcasecmp(h->header, name) == 0) {
            found = h;
            break;
        }
    }
    pps_lookup_end(&msg->hdr_ctx);
    return found;
}

HDRV* rtsp_find_headline(rtsp_msg_buf* msg, const char* name)
{
    return rtsp_find_next_headline(msg, name, NULL);
}

int rtsp_get_headline_string(rtsp_msg_buf* msg, const char* name, char* out, int size)
{
    if (out == NULL || size <= 0)
        return 0;
    out[0] = '\0';
    HDRV* h = rtsp_find_headline(msg, name);
    if (h == NULL || h->value_string == NULL)
        return 0;
    int len = (int)strlen(h->value_string);
    if (len >= size) {
        log_print_lv(LOG_LV_ERROR, "%s, %s, value_string(%.*s) len(%d) > size(%d)\r\n",
                     "rtsp_get_headline_string", name, 64, h->value_string, len, size);
        return 0;
    }
    text_copy(out, size, h->value_string);
    return 1;
}

// Lower-cased copy of at most RTSP_HDR_VALUE_COPY - 1 characters of a header's value.
static int lower_value(rtsp_msg_buf* msg, const char* name, char* out)
{
    HDRV* h = rtsp_find_headline(msg, name);
    if (h == NULL || h->value_string == NULL)
        return 0;
    text_copy(out, RTSP_HDR_VALUE_COPY, h->value_string);
    lowercase(out);
    return 1;
}

int rtsp_headline_contains(rtsp_msg_buf* msg, const char* name, const char* text)
{
    char v[RTSP_HDR_VALUE_COPY];
    char t[RTSP_HDR_VALUE_COPY];
    if (text == NULL || !lower_value(msg, name, v))
        return 0;
    text_copy(t, sizeof(t), text);
    lowercase(t);
    return strstr(v, t) != NULL;
}

int rtsp_get_cseq(rtsp_msg_buf* msg, char* out, int size)
{
    char word[RTSP_WORD_BUF_LEN];
    if (out == NULL || size <= 0)
        return 0;
    out[0] = '\0';
    HDRV* h = rtsp_find_headline(msg, "CSeq");
    if (h == NULL)
        return 0;
    int next = -1;
    GetLineWord(h->value_string, 0, (int)strlen(h->value_string), word, sizeof(word), &next,
                WORD_TYPE_STRING);
    if (word[0] == '\0' || (int)strlen(word) >= size)
        return 0;
    text_copy(out, size, word);
    return 1;
}

int rtsp_get_cseq_value(rtsp_msg_buf* msg, uint32_t* out)
{
    HDRV* h = rtsp_find_headline(msg, "CSeq");
    if (h == NULL || h->value_string == NULL || out == NULL)
        return 0;
    const char* p = h->value_string;
    while (*p == ' ' || *p == '\t')
        p++;
    uint64_t v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + (uint64_t)(*p - '0');
        if (++digits > 10 || v > 0xFFFFFFFFull)
            return 0;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    if (digits == 0 || *p != '\0')
        return 0;
    *out = (uint32_t)v;
    return 1;
}

int rtsp_get_content_base(rtsp_msg_buf* msg, char* out, int size)
{
    return rtsp_get_headline_string(msg, "Content-Base", out, size);
}

int rtsp_get_session_info(rtsp_msg_buf* msg, char* id, int size, uint32_t* timeout)
{
    if (id == NULL || size <= 0)
        return 0;
    id[0] = '\0';
    HDRV* h = rtsp_find_headline(msg, "Session");
    if (h == NULL || h->value_string == NULL)
        return 0;

    /* Some cameras append ";timeout=60" to Session; keep only the id. */
    const char* v = h->value_string;
    int n = 0;
    while (v[n] != '\0' && v[n] != ';')
        n++;
    while (n > 0 && is_blank(v[n - 1]))
        n--;
    // A cut id would name another session: refuse it rather than send it.
    if (n == 0 || n >= size)
        return 0;
    text_copy_n(id, size, v, (size_t)n);

    char low[RTSP_HDR_VALUE_COPY];
    text_copy(low, sizeof(low), v);
    lowercase(low);
    const char* t = strstr(low, "timeout=");
    if (t && timeout) {
        t += 8;
        uint32_t val = 0;
        if (rtsp_parse_uint(t, (int)strlen(t), 0x7FFFFFFFu, &val, NULL) && val > 0)
            *timeout = val < RTSP_MIN_TIMEOUT ? RTSP_MIN_TIMEOUT : val;
        else
            *timeout = RTSP_DEFAULT_TIMEOUT;
    }
    return 1;
}

// rtptime of the RTP-Info entry naming ctl; all ones when none is found.
static uint32_t rtp_info_time(const char* info, const char* ctl)
{
    char key[RTSP_CTL_URL_LEN];
    int n = 0;
    while (ctl[n] != '\0' && ctl[n] != '?' && n < (int)sizeof(key) - 1) {
        key[n] = ctl[n];
        n++;
    }
    key[n] = '\0';
    if (n == 0)
        return RTSP_RTPTIME_NONE;

    const char* m = strstr(info, key);
    if (m == NULL)
        return RTSP_RTPTIME_NONE;
    m += n;
    const char* rt = strstr(m, "rtptime=");
    if (rt == NULL)
        return RTSP_RTPTIME_NONE;
    const char* comma = strchr(m, ',');
    if (comma && comma < rt)
        return 0;   // the entry of this URL has no rtptime; another entry's is not ours

    rt += 8;
    char val[RTSP_PARAM_LEN];
    int k = 0;
    while (rt[k] != '\0' && rt[k] != ',' && rt[k] != ';' && k < (int)sizeof(val) - 1) {
        val[k] = rt[k];
        k++;
    }
    val[k] = '\0';
    uint32_t ts = 0;
    if (!rtsp_parse_uint(val, k, 0xFFFFFFFFu, &ts, NULL))
        return RTSP_RTPTIME_NONE;
    return ts;
}

int rtsp_get_rtp_info(rtsp_msg_buf* msg, const char* v_ctl, uint32_t* v_ts, const char* a_ctl,
                      uint32_t* a_ts)
{
    if (v_ts)
        *v_ts = RTSP_RTPTIME_NONE;
    if (a_ts)
        *a_ts = RTSP_RTPTIME_NONE;
    HDRV* h = rtsp_find_headline(msg, "RTP-Info");
    if (h == NULL || h->value_string == NULL)
        return 0;
    if (v_ctl && v_ctl[0] && v_ts)
        *v_ts = rtp_info_time(h->value_string, v_ctl);
    if (a_ctl && a_ctl[0] && a_ts)
        *a_ts = rtp_info_time(h->value_string, a_ctl);
    return 1;
}

// First number of a Transport parameter: -1 absent, 0 not a number, 1 read.
static int transport_num(rtsp_msg_buf* msg, const char* name, uint32_t max, uint32_t* out)
{
    char v[RTSP_PARAM_LEN];
    HDRV* h = rtsp_find_headline(msg, "Transport");
    if (h == NULL || h->value_string == NULL)
        return -1;
    if (!GetNameValuePair(h->value_string, (int)strlen(h->value_string), name, v, sizeof(v)))
        return -1;
    return rtsp_parse_uint(v, (int)strlen(v), max, out, NULL) ? 1 : 0;
}

int rtsp_get_tcp_transport(rtsp_msg_buf* msg, uint16_t* channel)
{
    uint32_t v = 0;
    // Interleaved channel ids are one byte on the wire (RFC 2326 10.12).
    if (transport_num(msg, "interleaved", 255, &v) != 1)
        return 0;
    if (channel)
        *channel = (uint16_t)v;
    return 1;
}

int rtsp_get_udp_transport(rtsp_msg_buf* msg, uint16_t* client_port, uint16_t* server_port)
{
    uint32_t c = 0;
    uint32_t s = 0;
    int rc = transport_num(msg, "client_port", URL_PORT_MAX, &c);
    int rs = transport_num(msg, "server_port", URL_PORT_MAX, &s);
    if (rc == 0 || rs == 0)
        return 0;
    if (rc == 1 && client_port)
        *client_port = (uint16_t)c;
    if (rs == 1 && server_port)
        *server_port = (uint16_t)s;
    return rc == 1 || rs == 1;
}

int rtsp_get_transport_ssrc(rtsp_msg_buf* msg, uint32_t* ssrc)
{
    char v[RTSP_PARAM_LEN];
    HDRV* h = rtsp_find_headline(msg, "Transport");
    if (h == NULL || h->value_string == NULL ||
        !GetNameValuePair(h->value_string, (int)strlen(h->value_string), "ssrc", v, sizeof(v)))
        return 0;
    // Eight hex digits at most (RFC 2326 12.39); anything else names no source we could hold.
    uint32_t n = 0;
    int digits = 0;
    for (const char* c = v; *c != '\0'; c++, digits++) {
        const int d = hex_digit_val(*c);
        if (d < 0 || digits >= 8)
            return 0;
        n = (n << 4) | (uint32_t)d;
    }
    if (digits == 0)
        return 0;
    if (ssrc)
        *ssrc = n;
    return 1;
}

int rtsp_get_mc_transport(rtsp_msg_buf* msg, char* destination, int size, uint16_t* port)
{
    char v[RTSP_PARAM_LEN];
    int found = 0;
    HDRV* h = rtsp_find_headline(msg, "Transport");
    if (h == NULL || h->value_string == NULL)
        return 0;
    if (GetNameValuePair(h->value_string, (int)strlen(h->value_string), "destination", v,
                         sizeof(v)) && v[0] != '\0') {
        if (destination && size > 0)
            text_copy(destination, (size_t)size, v);
        found = 1;
    }
    uint32_t p = 0;
    int rp = transport_num(msg, "port", URL_PORT_MAX, &p);
    if (rp == 0)
        return 0;
    if (rp == 1) {
        if (port)
            *port = (uint16_t)p;
        found = 1;
    }
    return found;
}

/* ---- building ---- */

static int vappend(rtsp_msg_buf* msg, char** at, const char* fmt, va_list ap)
{
    uint32_t limit = RTSP_TX_LINE_AREA < msg->buf_size ? RTSP_TX_LINE_AREA : msg->buf_size;
    if (msg->buf_offset >= limit)
        return -1;
    char* p = msg->msg_buf + msg->buf_offset;
    int off = (int)msg->buf_offset;
    if (!buf_vappendf(msg->msg_buf, (int)limit, &off, fmt, ap))
        return -2;
    int n = off - (int)msg->buf_offset;
    if (!text_is_header_safe(p)) {
        p[0] = '\0';
        return -3;
    }
    *at = p;
    msg->buf_offset += (uint32_t)n + 1;
    return n;
}

int rtsp_add_tx_msg_fline(rtsp_msg_buf* msg, const char* method, const char* fmt, ...)
{
    if (msg == NULL || method == NULL || fmt == NULL)
        return 0;
    text_copy(msg->first_line, sizeof(msg->first_line), method);
    char* at = NULL;
    va_list ap;
    va_start(ap, fmt);
    int n = vappend(msg, &at, fmt, ap);
    va_end(ap);
    if (n < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, vsnprintf return %d !!!\r\n", "rtsp_add_tx_msg_fline", n);
        return 0;
    }
    msg->value_string = at;
    msg->msg_type = RTSP_MSG_TYPE_REQUEST;
    msg->msg_sub_type = method_code(method);
    return 1;
}

int rtsp_add_tx_msg_line(rtsp_msg_buf* msg, const char* name, const char* fmt, ...)
{
    if (msg == NULL || name == NULL || fmt == NULL)
        return 0;
    HDRV* node = hdrv_buf_get_idle();
    if (node == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, hdrv_buf_get_idle return NULL!!!\r\n",
                     "rtsp_add_tx_msg_line");
        return 0;
    }
    char* at = NULL;
    va_list ap;
    va_start(ap, fmt);
    int n = vappend(msg, &at, fmt, ap);
    va_end(ap);
    if (n < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, vsnprintf return %d !!!\r\n", "rtsp_add_tx_msg_line", n);
        hdrv_buf_free(node);
        return 0;
    }
    text_copy(node->header, sizeof(node->header), name);
    node->value_string = at;
    if (!pps_ctx_ul_add(&msg->hdr_ctx, node)) {
        hdrv_buf_free(node);
        return 0;
    }
    return 1;
}

int rtsp_join_control_url(const char* base, const char* ctl, char* out, int size)
{
    if (base == NULL || ctl == NULL || out == NULL || size <= 0)
        return 0;
    // A cut URL would set up another stream: all or nothing.
    int ok;
    if (strncasecmp(ctl, "rtsp://", 7) == 0 || strncasecmp(ctl, "rtsps://", 8) == 0) {
        ok = text_copy_whole(out, size, ctl);
    } else {
        size_t bl = strlen(base);
        int off = 0;
        ok = buf_appendf(out, size, &off, "%s%s%s", base, bl > 0 && base[bl - 1] == '/' ? "" : "/", ctl);
    }
    if (!ok)
        out[0] = '\0';
    return ok;
}

static rtsp_msg_buf* new_request(rtsp_client_ctx* ctx, uint32_t code, const char* uri, const char* fn)
{
    const char* method = rtsp_method_name(code);
    rtsp_msg_buf* msg = rtsp_get_msg_buf();
    if (msg == NULL) {
        if (code == RTSP_MT_PAUSE)
            log_print_lv(LOG_LV_ERROR, "%s::rtsp_get_msg_buf return NULL!!!\r\n", fn);
        else
            log_print_lv(LOG_LV_ERROR, "%s, rtsp_get_msg_buf return NULL!!!\r\n", fn);
        return NULL;
    }
    // A blank in the URI would split the request line.
    if (strpbrk(uri, " \t") != NULL || !rtsp_add_tx_msg_fline(msg, method, "%s RTSP/1.0", uri) ||
        !rtsp_add_tx_msg_line(msg, "CSeq", "%u", ctx->cseq)) {
        log_print_lv(LOG_LV_ERROR, "%s, request line refused\r\n", fn);
        rtsp_free_msg(msg);
        return NULL;
    }
    return msg;
}

// Digest signs the request's own URI: strict servers refuse a response made over another one.
static int add_auth(rtsp_client_ctx* ctx, rtsp_msg_buf* msg, uint32_t code, const char* uri)
{
    if (rtsp_flags(ctx) & RTSP_FLAG_AUTH) {
        size_t n = strlen(uri);
        if (n >= sizeof(ctx->auth_info.auth_uri)) {
            log_print_lv(LOG_LV_ERROR, "%s, uri too long for Digest\r\n", "rcua_add_auth_header");
            return 0;
        }
        memcpy(ctx->auth_info.auth_uri, uri, n + 1);
    }
    return rcua_add_auth_header(ctx, msg, rtsp_method_name(code));
}

static int add_user_agent(rtsp_client_ctx* ctx, rtsp_msg_buf* msg)
{
    return rtsp_add_tx_msg_line(msg, "User-Agent", "%s", ctx->user_agent);
}

static int add_bc_require(rtsp_client_ctx* ctx, rtsp_msg_buf* msg)
{
    if (!(rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL))
        return 1;
    return rtsp_add_tx_msg_line(msg, "Require", "%s", RTSP_BC_TAG);
}

static rtsp_msg_buf* fail_build(rtsp_msg_buf* msg, const char* fn)
{
    log_print_lv(LOG_LV_ERROR, "%s, request not built!!!\r\n", fn);
    rtsp_free_msg(msg);
    return NULL;
}

rtsp_msg_buf* rcua_build_options(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return NULL;
    rtsp_msg_buf* msg = new_request(ctx, RTSP_MT_OPTIONS, ctx->url, "rcua_build_options");
    if (msg == NULL)
        return NULL;
    if (!add_auth(ctx, msg, RTSP_MT_OPTIONS, ctx->url) ||
        (ctx->sid[0] && !rtsp_add_tx_msg_line(msg, "Session", "%s", ctx->sid)) ||
        !add_user_agent(ctx, msg))
        return fail_build(msg, "rcua_build_options");
    return msg;
}

rtsp_msg_buf* rcua_build_describe(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return NULL;
    rtsp_msg_buf* msg = new_request(ctx, RTSP_MT_DESCRIBE, ctx->url, "rcua_build_describe");
    if (msg == NULL)
        return NULL;
    if (!add_auth(ctx, msg, RTSP_MT_DESCRIBE, ctx->url) ||
        !rtsp_add_tx_msg_line(msg, "Accept", "%s", RTSP_SDP_CTT) || !add_user_agent(ctx, msg) ||
        !add_bc_require(ctx, msg))
        return fail_build(msg, "rcua_build_describe");
    return msg;
}

rtsp_msg_buf* rcua_build_setup(rtsp_client_ctx* ctx, int channel)
{
    if (ctx == NULL || channel < 0 || channel >= RTSP_CH_NUM)
        return NULL;
    rtsp_media_channel* ch = &ctx->channels[channel];
    char uri[RTSP_URL_LEN + RTSP_CTL_URL_LEN + 1];
    if (!rtsp_join_control_url(ctx->url, ch->ctl, uri, sizeof(uri))) {
        log_print_lv(LOG_LV_ERROR, "%s, control url too long\r\n", "rcua_build_setup");
        return NULL;
    }
    rtsp_msg_buf* msg = new_request(ctx, RTSP_MT_SETUP, uri, "rcua_build_setup");
    if (msg == NULL)
        return NULL;
    if (ctx->sid[0] && !rtsp_add_tx_msg_line(msg, "Session", "%s", ctx->sid))
        return fail_build(msg, "rcua_build_setup");
    if (!add_auth(ctx, msg, RTSP_MT_SETUP, uri))
        return fail_build(msg, "rcua_build_setup");

    int ok;
    if (rtsp_flags(ctx) & RTSP_FLAG_RTP_OVER_TCP) {
        unsigned p = 2u * (unsigned)channel;
        ok = rtsp_add_tx_msg_line(msg, "Transport", "RTP/AVP/TCP;unicast;interleaved=%u-%u", p,
                                  p + 1);
    } else if (rtsp_flags(ctx) & RTSP_FLAG_MC_IN_USE) {
        unsigned p = ch->r_port;
        ok = rtsp_add_tx_msg_line(msg, "Transport", "RTP/AVP;multicast;port=%u-%u", p, p + 1);
    } else {
        unsigned p = ch->l_port;
        ok = rtsp_add_tx_msg_line(msg, "Transport", "RTP/AVP;unicast;client_port=%u-%u", p, p + 1);
    }
    if (!ok || !add_user_agent(ctx, msg))
        return fail_build(msg, "rcua_build_setup");
    if (channel == RTSP_CH_BACK && !rtsp_add_tx_msg_line(msg, "Require", "%s", RTSP_BC_TAG))
        return fail_build(msg, "rcua_build_setup");
    if ((rtsp_flags(ctx) & RTSP_FLAG_REPLAY) &&
        !rtsp_add_tx_msg_line(msg, "Require", "%s", RTSP_REPLAY_TAG))
        return fail_build(msg, "rcua_build_setup");
    return msg;
}

// "%8.2f" of scale / 100 without the C locale's say in the decimal point.
static void format_scale(int32_t scale, char* out, int size)
{
    char tmp[24];
    int64_t v = scale;
    int neg = v < 0;
    if (neg)
        v = -v;
    snprintf(tmp, sizeof(tmp), "%s%lld.%02lld", neg ? "-" : "", (long long)(v / 100),
             (long long)(v % 100));
    snprintf(out, (size_t)size, "%8s", tmp);
}

static int format_utc(int64_t t, char* out, int size)
{
    time_t tt = (time_t)t;
    struct tm tmv;
    if (gmtime_r(&tt, &tmv) == NULL)
        return 0;
    int n = snprintf(out, (size_t)size, "%04d%02d%02dT%02d%02d%02dZ", tmv.tm_year + 1900,
                     tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return n > 0 && n < size;
}

int rcua_add_replay_headers(rtsp_client_ctx* ctx, rtsp_msg_buf* msg)
{
    rtsp_replay_info* r = &ctx->replay;
    if (!rtsp_add_tx_msg_line(msg, "Require", "%s", RTSP_REPLAY_TAG))
        return 0;
    if (r->options & RTSP_REPLAY_OPT_SCALE) {
        char s[32];
        format_scale(r->scale, s, sizeof(s));
        if (!rtsp_add_tx_msg_line(msg, "Scale", "%s", s))
            return 0;
    }
    if ((r->options & RTSP_REPLAY_OPT_RATE) &&
        !rtsp_add_tx_msg_line(msg, "Rate-Control", "%s", r->rate_control ? "yes" : "no"))
        return 0;
    if ((r->options & RTSP_REPLAY_OPT_IMMEDIATE) && r->immediate &&
        !rtsp_add_tx_msg_line(msg, "Immediate", "yes"))
        return 0;
    if (r->options & RTSP_REPLAY_OPT_FRAMES) {
        int ok = 1;
        if (r->frames == 1)
            ok = rtsp_add_tx_msg_line(msg, "Frames", "predicted");
        else if (r->frames == 2 && (r->options & RTSP_REPLAY_OPT_INTERVAL) && r->frames_interval != 0)
            ok = rtsp_add_tx_msg_line(msg, "Frames", "intra/%u", r->frames_interval);
        else if (r->frames == 2)
            ok = rtsp_add_tx_msg_line(msg, "Frames", "intra");
        if (!ok)
            return 0;
    }
    // A resume continues where PAUSE left the recording (RFC 2326 10.5): no Range.
    if (ctx->play_resume)
        return 1;
    if ((r->options & RTSP_REPLAY_OPT_RANGE) && r->start_time > 0) {
        // A seek moves the clock start by its offset into the recording; restarting at the
        // recording's start would leave the operator where the slider did not point.
        int64_t start = r->start_time + (int64_t)(ctx->play_start / 1000);
        char s[32];
        char e[32];
        if (!format_utc(start, s, sizeof(s)))
            return 0;
        if (r->end_time >= 1) {
            if (!format_utc(r->end_time, e, sizeof(e)) ||
                !rtsp_add_tx_msg_line(msg, "Range", "clock=%s-%s", s, e))
                return 0;
        } else if (!rtsp_add_tx_msg_line(msg, "Range", "clock=%s-", s)) {
            return 0;
        }
    } else if (ctx->play_start > 0 &&
               !rtsp_add_tx_msg_line(msg, "Range", "npt=%u.%03u-", ctx->play_start / 1000, ctx->play_start % 1000)) {
        // Without a clock range a seek names its place in the recording's own time.
        return 0;
    }
    return 1;
}

rtsp_msg_buf* rcua_build_play(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return NULL;
    rtsp_msg_buf* msg = new_request(ctx, RTSP_MT_PLAY, ctx->url, "rcua_build_play");
    if (msg == NULL)
        return NULL;
    if (!add_auth(ctx, msg, RTSP_MT_PLAY, ctx->url) || !rtsp_add_tx_msg_line(msg, "Session", "%s", ctx->sid) ||
        !add_user_agent(ctx, msg))
        return fail_build(msg, "rcua_build_play");
    if (rtsp_flags(ctx) & RTSP_FLAG_REPLAY) {
        if (!rcua_add_replay_headers(ctx, msg))
            return fail_build(msg, "rcua_build_play");
    } else if (!ctx->play_resume && !rtsp_add_tx_msg_line(msg, "Range", "npt=%u.%03u-", ctx->play_start / 1000,
                                                          ctx->play_start % 1000)) {
        return fail_build(msg, "rcua_build_play");
    }
    if (!add_bc_require(ctx, msg))
        return fail_build(msg, "rcua_build_play");
    // Its answer is the one that moves the play position.
    ctx->play_cseq = ctx->cseq;
    return msg;
}

static rtsp_msg_buf* build_simple(rtsp_client_ctx* ctx, uint32_t code, const char* fn, int bc_require)
{
    if (ctx == NULL)
        return NULL;
    rtsp_msg_buf* msg = new_request(ctx, code, ctx->url, fn);
    if (msg == NULL)
        return NULL;
    if (!add_auth(ctx, msg, code, ctx->url) || !rtsp_add_tx_msg_line(msg, "Session", "%s", ctx->sid) ||
        !add_user_agent(ctx, msg) || (bc_require && !add_bc_require(ctx, msg)))
        return fail_build(msg, fn);
    return msg;
}

rtsp_msg_buf* rcua_build_pause(rtsp_client_ctx* ctx)
{
    return build_simple(ctx, RTSP_MT_PAUSE, "rcua_build_pause", 0);
}

rtsp_msg_buf* rcua_build_get_parameter(rtsp_client_ctx* ctx)
{
    return build_simple(ctx, RTSP_MT_GET_PARAMETER, "rcua_build_get_parameter", 0);
}

rtsp_msg_buf* rcua_build_teardown(rtsp_client_ctx* ctx)
{
    return build_simple(ctx, RTSP_MT_TEARDOWN, "rcua_build_teardown", 1);
}

/* ---- serialising and sending ---- */

int rtsp_msg_serialize(rtsp_msg_buf* msg, char* buf, int size)
{
    int off = 0;
    int ok = 1;
    if (msg == NULL || buf == NULL || size <= 0)
        return 0;
    ok = buf_appendf(buf, size, &off, "%s %s\r\n", msg->first_line,
                     msg->value_string ? msg->value_string : "");
    HDRV* h = (HDRV*)pps_lookup_start(&msg->hdr_ctx);
    for (; ok && h; h = (HDRV*)pps_lookup_next(&msg->hdr_ctx, h))
        ok = buf_appendf(buf, size, &off, "%s: %s\r\n", h->header, h->value_string);
    pps_lookup_end(&msg->hdr_ctx);
    ok = ok && buf_appendf(buf, size, &off, "\r\n");
    h = (HDRV*)pps_lookup_start(&msg->sdp_ctx);
    for (; ok && h; h = (HDRV*)pps_lookup_next(&msg->sdp_ctx, h)) {
        if (h->header[0])
            ok = buf_appendf(buf, size, &off, "%s=%s\r\n", h->header, h->value_string);
        else
            ok = buf_appendf(buf, size, &off, "%s\r\n", h->value_string);
    }
    pps_lookup_end(&msg->sdp_ctx);
    if (!ok) {
        buf[0] = '\0';
        return 0;
    }
    return off;
}

static int send_all(SOCKET fd, const char* p, int len)
{
    int sent = 0;
    while (sent < len) {
        ssize_t n = send(fd, p + sent, (size_t)(len - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += (int)n;
    }
    return sent;
}

int rtsp_conn_send(rtsp_client_ctx* ctx, uint8_t* data, int len)
{
    if (ctx == NULL || data == NULL || len < 0)
        return -1;
    if (len == 0)
        return 0;
    int over_http = (rtsp_flags(ctx) & RTSP_FLAG_OVER_HTTP) != 0;
    int over_ws = (rtsp_flags(ctx) & RTSP_FLAG_OVER_WS) != 0;
    if (over_http ? ctx->rtsp_send == NULL
                  : (over_ws ? ctx->ws_http == NULL : ctx->fd == INVALID_SOCKET_FD))
        return -1;

    int slen;
    if (over_http) {
        // The tunnel carries base64 text; count it against the caller's bytes.
        int cap = (len + 2) / 3 * 4 + 1;
        char* b64 = (char*)malloc((size_t)cap);
        int bl = b64 ? base64_encode(data, len, b64, cap) : -1;
        slen = bl > 0 ? http_cln_tx(ctx->rtsp_send, b64, bl) : -1;
        slen = (bl > 0 && slen == bl) ? len : -1;
        free(b64);
    } else if (over_ws) {
        int hl = ws_encode_data(data, len, WS_OPCODE_BIN, 1);
        int n = hl > 0 ? http_cln_tx(ctx->ws_http, (char*)data - hl, len + hl) : -1;
        slen = (n == len + hl) ? len : -1;
    } else if (rtsp_flags(ctx) & RTSP_FLAG_TLS) {
        // A peer that stops reading fails the send as a plain socket's send time-out does.
        slen = tls_io_write_all(&ctx->ssl, ctx->ssl_mutex, ctx->fd, (const char*)data, len,
                                (int)ctx->conn_timeout * 1000);
    } else {
        slen = send_all(ctx->fd, (const char*)data, len);
    }
    return slen == len ? len : -1;
}

int rcua_send_rtsp_msg(rtsp_client_ctx* ctx, rtsp_msg_buf* msg)
{
    // Room in front for a WebSocket frame header.
    char buf[WS_MAX_HEADER_LEN + RTSP_TX_BUF_SIZE];
    char* text = buf + WS_MAX_HEADER_LEN;

    if (ctx == NULL || msg == NULL)
        return 0;
    int len = rtsp_msg_serialize(msg, text, RTSP_TX_BUF_SIZE);
    if (len <= 0) {
        log_print_lv(LOG_LV_ERROR, "%s, request over %d bytes, not sent!!!\r\n",
                     "rcua_send_rtsp_msg", RTSP_TX_BUF_SIZE);
        return 0;
    }
    log_text("TX >> ", text, len);

    int slen = rtsp_conn_send(ctx, (uint8_t*)text, len);
    plat_secret_wipe(buf, sizeof(buf));    // may hold credentials

    if (slen != len) {
        log_print_lv(LOG_LV_ERROR, "%s, slen=%d, offset=%d, send message failed!!!\r\n",
                     "rcua_send_rtsp_msg", slen, len);
        return 0;
    }
    return 1;
}

/* ---- log redaction ---- */

// Where a URL written into a message ends: the blank, quote or bracket after it.
static int url_text_end(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '>';
}

// Offset in text of the '@' that ends the user information of the URL whose "://" is at i;
// -1 when it has none. The URL module's rule, so a raw '@', '/' or ';' in a password is
// masked whole.
static int userinfo_end(const char* text, int len, int i)
{
    int e = i;
    while (e < len && !url_text_end(text[e]))
        e++;
    // "x" stands in for the scheme already copied.
    char* url = (char*)malloc((size_t)(e - i) + 2);
    if (url == NULL)
        return -1;
    url[0] = 'x';
    memcpy(url + 1, text + i, (size_t)(e - i));
    url[e - i + 1] = '\0';
    URL_SPAN sp;
    int at = url_span(url, &sp) && sp.at >= 0 ? i + sp.at - 1 : -1;
    memset(url, 0, (size_t)(e - i) + 2);
    free(url);
    return at;
}

int rtsp_redact_for_log(const char* text, int len, char* out, int size)
{
    if (out == NULL || size <= 0)
        return 0;
    out[0] = '\0';
    if (text == NULL || len <= 0)
        return 0;

    // URL user-info first ("rtsp://user:pass@host" becomes "rtsp://***@host"), then the
    // credential headers.
    int tsize = len + len / 2 + 16;
    char* tmp = (char*)malloc((size_t)tsize);
    if (tmp == NULL)
        return 0;
    int o = 0;
    int i = 0;
    while (i < len && text[i] != '\0' && o < tsize - 1) {
        if (i + 3 <= len && text[i] == ':' && text[i + 1] == '/' && text[i + 2] == '/') {
            int at = userinfo_end(text, len, i);
            int need = 3 + (at >= 0 ? 3 : 0);
            if (o + need >= tsize - 1)
                break;
            memcpy(tmp + o, "://", 3);
            o += 3;
            if (at >= 0) {
                memcpy(tmp + o, URL_REDACT_MASK, 3);
                o += 3;
                i = at;     // the '@' and the host are copied on
            } else {
                i += 3;
            }
            continue;
        }
        tmp[o++] = text[i++];
    }
    tmp[o] = '\0';
    int n = http_redact_head(tmp, o, out, size);
    memset(tmp, 0, (size_t)tsize);
    free(tmp);
    return n;
}
