#pragma once
// RTSP 1.0 messages (RFC 2326): the record and its pool, cutting and parsing received
// messages, reading the headers the client needs, and building and sending its requests.
#include <stdint.h>

#include "ppstack.h"
#include "rtsp_ctx.h"
#include "sys_buf.h"

enum RTSP_METHOD_CODE {
    RTSP_MT_NULL = 0,
    RTSP_MT_DESCRIBE = 1,
    RTSP_MT_ANNOUNCE = 2,
    RTSP_MT_OPTIONS = 3,
    RTSP_MT_PAUSE = 4,
    RTSP_MT_PLAY = 5,
    RTSP_MT_RECORD = 6,
    RTSP_MT_REDIRECT = 7,
    RTSP_MT_SETUP = 8,
    RTSP_MT_SET_PARAMETER = 9,
    RTSP_MT_GET_PARAMETER = 10,
    RTSP_MT_TEARDOWN = 11,
};

typedef struct RTSP_METHOD {
    uint32_t code;
    const char* name;
    uint32_t name_len;
} RTSP_METHOD;

#define RTSP_METHOD_NUM 11
extern const RTSP_METHOD g_rtsp_method_table[RTSP_METHOD_NUM];

#define RTSP_MSG_POOL_NUM     400
#define RTSP_FIRST_LINE_LEN   32      // start word, at most RTSP_FIRST_WORD_MAX characters
#define RTSP_FIRST_WORD_MAX   30
#define RTSP_HDR_NAME_LEN     HDRV_HEADER_LEN
#define RTSP_TX_BUF_SIZE      2048    // one serialised request
#define RTSP_TX_LINE_AREA     1600    // text buffer bytes shared by the start line and values
#define RTSP_HDR_VALUE_COPY   256     // lower-cased copies of header values, NUL included
#define RTSP_PARAM_LEN        32      // a Transport or RTP-Info parameter, NUL included
#define RTSP_TUNNEL_B64_MAX   4096    // base64 text of one tunnelled request
#define RTSP_AUTH_LINE_LEN    1024    // one Authorization value
#define RTSP_BC_TAG           "www.onvif.org/ver20/backchannel"
#define RTSP_REPLAY_TAG       "onvif-replay"
#define RTSP_SDP_CTT          "application/sdp"
#define RTSP_RTPTIME_NONE     0xFFFFFFFFu   // no rtptime for the channel in RTP-Info

#define RTSP_MSG_TYPE_REQUEST  0
#define RTSP_MSG_TYPE_RESPONSE 1
#define RTSP_MSG_TYPE_UNKNOWN  0xFFFFFFFFu

#define RTSP_CTT_NULL 0
#define RTSP_CTT_SDP  2

typedef struct rtsp_msg_buf {
    uint32_t msg_type;                  // RTSP_MSG_TYPE_*
    uint32_t msg_sub_type;              // request: RTSP_METHOD_CODE; response: status code
    char first_line[RTSP_FIRST_LINE_LEN];
    char* value_string;                 // rest of the start line, in msg_buf
    PPSN_CTX hdr_ctx;                   // HDRV header lines
    PPSN_CTX sdp_ctx;                   // HDRV body lines ("v", "o", "m", "a", ...)
    uint32_t hdr_len;                   // start line, headers and the empty line
    uint32_t body_len;
    uint32_t ctt_type;                  // RTSP_CTT_*
    uint32_t ctt_len;                   // Content-Length
    char* msg_buf;                      // net_buf unit, or a heap block for a larger message
    uint32_t buf_offset;                // bytes of msg_buf used by the builders
    uint32_t buf_size;                  // bytes of msg_buf
    uint32_t buf_heap;                  // 1 when msg_buf came from malloc
} rtsp_msg_buf;

// The record pool. rtsp_get_msg_buf: NULL when no record or no net_buf is free.
int rtsp_msg_buf_init(int count);
void rtsp_msg_buf_deinit();
rtsp_msg_buf* rtsp_get_msg_buf();
void rtsp_free_msg(rtsp_msg_buf* msg);
int rtsp_idle_msg_buf_num();

// Parsing. The text is modified in place (line ends become NUL).
int rtsp_pkt_find_end(const char* buf, int len);
int rtsp_is_msg_start(const char* buf, int len);
// 1 when the len bytes at buf are the beginning of a start word ("RTSP/1.0" or a method) cut by a
// segment boundary ("RTSP/1" now, ".0 200" next read): no garbage yet.
int rtsp_is_msg_start_prefix(const char* buf, int len);
// The method's name in the table; NULL for a code the table does not hold.
const char* rtsp_method_name(uint32_t code);
int rtsp_msg_parse_part1(char* p, int len, rtsp_msg_buf* msg);
int rtsp_msg_parse_part2(char* p, int len, rtsp_msg_buf* msg);
int rtsp_line_parse(char* p, int len, char sep, PPSN_CTX* list);

// Cuts one message from buf (dlen bytes held), parses it and moves the rest to the front.
// 1 with *out set (the caller frees it), 0 incomplete, -1 fatal (buf emptied).
int rtsp_msg_cut(char* buf, uint32_t* dlen, rtsp_msg_buf** out);
// One message from the session's receive buffer through ctx->msg_handler; 1, 0 or -1 as above.
int rtsp_msg_parser(rtsp_client_ctx* ctx);

// Decimal digits from s (at most len), stopping at the first non-digit: "5000-5001" gives
// 5000. 0 without a digit or above max; *used (may be NULL) gets the digit count.
int rtsp_parse_uint(const char* s, int len, uint32_t max, uint32_t* out, int* used);

// Header readers; names compare without case and the first line of a name counts.
HDRV* rtsp_find_headline(rtsp_msg_buf* msg, const char* name);
HDRV* rtsp_find_next_headline(rtsp_msg_buf* msg, const char* name, HDRV* after);
int rtsp_get_headline_string(rtsp_msg_buf* msg, const char* name, char* out, int size);
int rtsp_headline_contains(rtsp_msg_buf* msg, const char* name, const char* text);
int rtsp_get_cseq(rtsp_msg_buf* msg, char* out, int size);
// The CSeq as a number: 1 only for 1 to 10 decimal digits within 32 bits (no sign, no blank
// inside, nothing after but blanks).
int rtsp_get_cseq_value(rtsp_msg_buf* msg, uint32_t* out);
int rtsp_get_content_base(rtsp_msg_buf* msg, char* out, int size);
// timeout is left alone when the header names none.
int rtsp_get_session_info(rtsp_msg_buf* msg, char* id, int size, uint32_t* timeout);
int rtsp_get_rtp_info(rtsp_msg_buf* msg, const char* v_ctl, uint32_t* v_ts, const char* a_ctl,
                      uint32_t* a_ts);
int rtsp_get_tcp_transport(rtsp_msg_buf* msg, uint16_t* channel);
int rtsp_get_udp_transport(rtsp_msg_buf* msg, uint16_t* client_port, uint16_t* server_port);
int rtsp_get_mc_transport(rtsp_msg_buf* msg, char* destination, int size, uint16_t* port);
// The source the server says it sends from (Transport's ssrc, hex): 1 when one is named.
int rtsp_get_transport_ssrc(rtsp_msg_buf* msg, uint32_t* ssrc);

// Building.
int rtsp_add_tx_msg_fline(rtsp_msg_buf* msg, const char* method, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int rtsp_add_tx_msg_line(rtsp_msg_buf* msg, const char* name, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The SETUP URI of a control URL, joined to the request URL when relative. 0 when it does not
// fit in size.
int rtsp_join_control_url(const char* base, const char* ctl, char* out, int size);

rtsp_msg_buf* rcua_build_options(rtsp_client_ctx* ctx);
rtsp_msg_buf* rcua_build_describe(rtsp_client_ctx* ctx);
rtsp_msg_buf* rcua_build_setup(rtsp_client_ctx* ctx, int channel);
rtsp_msg_buf* rcua_build_play(rtsp_client_ctx* ctx);
rtsp_msg_buf* rcua_build_pause(rtsp_client_ctx* ctx);
rtsp_msg_buf* rcua_build_get_parameter(rtsp_client_ctx* ctx);
rtsp_msg_buf* rcua_build_teardown(rtsp_client_ctx* ctx);
int rcua_add_replay_headers(rtsp_client_ctx* ctx, rtsp_msg_buf* msg);

// Writes the request text into buf: the length, 0 when it does not fit.
int rtsp_msg_serialize(rtsp_msg_buf* msg, char* buf, int size);
// Serialises and sends over the session's transport: 1 when all of it went out.
int rcua_send_rtsp_msg(rtsp_client_ctx* ctx, rtsp_msg_buf* msg);
// Sends bytes on the control connection as it is carried (plain, TLS, tunnel, WebSocket); the
// caller holds tx_mutex and leaves WS_MAX_HEADER_LEN free bytes in front of data. len or -1.
int rtsp_conn_send(rtsp_client_ctx* ctx, uint8_t* data, int len);

// A copy of message text for a log line: credential header values and the user-info of
// URLs replaced by "***". Returns the length written.
int rtsp_redact_for_log(const char* text, int len, char* out, int size);
