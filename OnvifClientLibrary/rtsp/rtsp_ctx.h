#pragma once
// The RTSP session record shared by the message, SDP, authentication and transport code.
// One per stream, owned by the player; text fields are NUL-terminated and filled up to their
// size minus one.
#include <stdint.h>
#include <openssl/ssl.h>

#include "http_auth.h"
#include "http_cln.h"
#include "net_cancel.h"
#include "net_util.h"
#include "plat_socket.h"
#include "rtp_rx.h"
#include "sys_log.h"
#include "sys_os.h"
#include "tls_pin.h"
#include "ws_frame.h"

// Flag bits of rtsp_client_ctx.flags.
#define RTSP_FLAG_RTP_OVER_TCP   (1u << 1)
#define RTSP_FLAG_MC_REQUESTED   (1u << 2)
#define RTSP_FLAG_MC_IN_USE      (1u << 3)
#define RTSP_FLAG_AUTH           (1u << 5)     // a 401 came: requests carry Authorization
#define RTSP_FLAG_AUTH_KIND_SHIFT 6            // bits 6-7: RTSP_AUTH_KIND_*
#define RTSP_FLAG_AUTH_KIND_MASK (3u << RTSP_FLAG_AUTH_KIND_SHIFT)
#define RTSP_FLAG_GET_PARAMETER  (1u << 8)     // the server lists GET_PARAMETER in Public
#define RTSP_FLAG_BACKCHANNEL    (1u << 9)
#define RTSP_FLAG_BC_DATA        (1u << 10)
#define RTSP_FLAG_REPLAY         (1u << 11)
#define RTSP_FLAG_OVER_HTTP      (1u << 12)
#define RTSP_FLAG_OVER_WS        (1u << 13)
#define RTSP_FLAG_TLS            (1u << 14)
#define RTSP_FLAG_RESEND_SHIFT   15            // bits 15-17: resends after 401 in a row
#define RTSP_FLAG_RESEND_MASK    (7u << RTSP_FLAG_RESEND_SHIFT)
#define RTSP_FLAG_PLAIN_BASIC    (1u << 18)    // the operator allows Basic without TLS

// Bits of rtsp_client_ctx.fallback.
#define RTSP_FB_TRIED_TCP    (1u << 0)     // a SETUP over interleaved TCP was refused
#define RTSP_FB_TRIED_UDP    (1u << 1)     // UDP unicast was refused or stayed silent
#define RTSP_FB_TRIED_MC     (1u << 2)
#define RTSP_FB_FORCE_MC     (1u << 3)     // use multicast whatever the SDP says
#define RTSP_FB_PLAYED       (1u << 4)     // CONNSUCC was sent for this play
#define RTSP_FB_RECORDED     (1u << 5)     // the working transport was remembered

#define RTSP_AUTH_KIND_BASIC  0
#define RTSP_AUTH_KIND_DIGEST 1

// Session states: the request last issued.
#define RTSP_STATE_IDLE     0
#define RTSP_STATE_OPTIONS  1
#define RTSP_STATE_DESCRIBE 2
#define RTSP_STATE_SETUP    3   // 3 + channel index, up to 6
#define RTSP_STATE_PLAY     7
#define RTSP_STATE_PLAYING  8

// Codes of the notify callback. A session that got past connecting ends with exactly one of
// STOPPED, AUTHFAILED, TIMEOUT, STATUSERR or NOCODEC (one that failed to connect with CONNFAIL
// or AUTHFAILED); nothing follows it.
#define RTSP_EVE_STOPPED    0
#define RTSP_EVE_CONNECTING 1
#define RTSP_EVE_CONNFAIL   2
#define RTSP_EVE_CONNSUCC   3
#define RTSP_EVE_RESUME     5
#define RTSP_EVE_AUTHFAILED 6
#define RTSP_EVE_NODATA     7
#define RTSP_EVE_TIMEOUT    8   // a request or the start-up ran past its deadline
#define RTSP_EVE_STATUSERR  9   // the server refused a request: status_code, status_text
#define RTSP_EVE_NOCODEC    10  // no video track the decoder supports; retrying cannot help

// Media channels.
#define RTSP_CH_VIDEO    0
#define RTSP_CH_AUDIO    1
#define RTSP_CH_METADATA 2
#define RTSP_CH_BACK     3
#define RTSP_CH_NUM      4

#define RTSP_CH_FLAG_DISABLED 1u

#define RTSP_CTL_URL_LEN     128
#define RTSP_MC_ADDR_LEN     32
#define RTSP_MAX_PT          8     // payload types read from one media line
#define RTSP_MEDIA_ATTR_NUM  8     // section lines kept per medium
#define RTSP_MEDIA_ATTR_LEN  500
#define RTSP_SID_LEN         64
#define RTSP_URL_LEN         300
#define RTSP_USER_AGENT_LEN  64
#define RTSP_FULL_URL_LEN    360
#define RTSP_HOST_LEN        128
#define RTSP_PATH_LEN        200
#define RTSP_DEFAULT_PORT    554
#define RTSP_DEFAULT_TIMEOUT 60    // s, until a Session header says otherwise
#define RTSP_MIN_TIMEOUT     10    // s; shorter server timeouts are raised to this
#define RTSP_USER_AGENT      "marlune rtsp client"
#define RTSP_STATUS_TEXT_LEN 64    // "404 Not Found"

// A DESCRIBE answer with H.265, AAC, a backchannel and metadata runs past 2 KB; the whole
// message (head and body) must fit here or the session fails.
#define RTSP_RCV_BUF_SIZE    16384

typedef struct rtsp_media_channel {
    uint8_t flags;                      // RTSP_CH_FLAG_DISABLED
    SOCKET rtp_fd;                      // -1 when none
    SOCKET rtcp_fd;
    char ctl[RTSP_CTL_URL_LEN];         // SDP "control:"; empty = not set up
    uint16_t setup;                     // 1 after its SETUP was answered
    uint16_t r_port;                    // server RTP port
    uint16_t l_port;                    // client RTP port
    uint16_t interleaved;               // interleaved channel number
    char destination[RTSP_MC_ADDR_LEN]; // multicast group
    uint32_t pt_num;
    uint8_t pt[RTSP_MAX_PT];
    char attrs[RTSP_MEDIA_ATTR_NUM][RTSP_MEDIA_ATTR_LEN];  // "a=rtpmap:96 H264/90000"
} rtsp_media_channel;

typedef struct rtsp_media_info {
    uint32_t v_codec;                   // RTSP_VCODEC_*
    uint32_t a_codec;                   // AUDIO_CODEC_*
    uint32_t sample_rate;               // Hz
    uint32_t channels;
    uint32_t bit_per_sample;            // G.726 bytes per sample
    uint8_t* audio_spec;                // AAC configuration, owned
    uint32_t audio_spec_len;
} rtsp_media_info;

typedef struct rtsp_bc_info {
    uint32_t device_index;
    uint32_t codec;
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t bit_per_sample;
    uint32_t seq;
    uint32_t ssrc;
    uint32_t pt;
    void* capture;
    uint32_t start_pending;             // the first PLAY was answered: start the capture
    uint32_t ts_next;                   // RTP time of the next frame, once ts_started
    uint32_t ts_started;
} rtsp_bc_info;

// Which replay headers a PLAY carries (rtsp_replay_info.options).
#define RTSP_REPLAY_OPT_SCALE     0x01
#define RTSP_REPLAY_OPT_RATE      0x02
#define RTSP_REPLAY_OPT_IMMEDIATE 0x04
#define RTSP_REPLAY_OPT_FRAMES    0x08
#define RTSP_REPLAY_OPT_INTERVAL  0x10
#define RTSP_REPLAY_OPT_RANGE     0x20

typedef struct rtsp_replay_info {
    uint8_t options;                    // RTSP_REPLAY_OPT_*
    int32_t scale;                      // times 100
    uint32_t rate_control;
    uint32_t immediate;
    uint32_t frames;                    // 1 predicted, 2 intra
    uint32_t frames_interval;
    int64_t start_time;                 // UTC s
    int64_t end_time;
} rtsp_replay_info;

// The RTP source a UDP channel is locked to.
typedef struct rtsp_udp_src {
    uint32_t ssrc;
    uint32_t locked;
    uint32_t last_ms;                   // sys_os_get_ms of its last packet
} rtsp_udp_src;

// Datagrams the UDP receive pass dropped since its last summary in the log.
typedef struct rtsp_udp_drops {
    uint32_t shorter;                   // from the server, too short for RTP
    uint32_t foreign;                   // from another address than the server's
    uint32_t errors;                    // failed reads
    int last_error;                     // errno of the last failed read
    LOG_PACE pace;                      // when the last summary was written
} rtsp_udp_drops;

struct rtsp_msg_buf;
struct rtsp_client_ctx;

typedef void (*rtsp_notify_cb)(int event, void* user);
typedef void (*rtsp_media_cb)(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user);
typedef void (*rtsp_rtcp_cb)(uint8_t* data, int len, int ch, void* user);
// The session's handler of one received message: 1 handled, 0 the session must end.
typedef int (*rtsp_msg_handler)(struct rtsp_client_ctx* ctx, struct rtsp_msg_buf* msg);

typedef struct rtsp_client_ctx {
    uint32_t flags;
    uint32_t state;
    SOCKET fd;                          // control connection, -1 when none
    HOST_ADDRS addrs;                   // the address connected to, once connected
    // The server's addresses in the order to try them; after a connection only the one that
    // answered, so the session's later connections go there too. Session thread only.
    struct sockaddr_storage cand[NET_RESOLVE_MAX];
    uint32_t cand_num;
    int64_t keepalive_time;             // uptime s of the last refresh
    uint32_t cseq;
    char sid[RTSP_SID_LEN];
    char url[RTSP_URL_LEN];             // base of every request; Content-Base replaces it
    char user_agent[RTSP_USER_AGENT_LEN];
    uint32_t session_timeout;           // s
    uint32_t range_start;               // ms
    uint32_t range_end;
    uint32_t video_rtptime;
    uint32_t audio_rtptime;
    uint32_t play_start;                // ms, npt start of the next PLAY
    uint32_t last_play_start;
    uint32_t play_resume;               // the PLAY in flight resumes after PAUSE: no Range
    uint32_t play_cseq;                 // CSeq of the last PLAY sent
    char rcv_buf[RTSP_RCV_BUF_SIZE + 1];
    uint32_t rcv_dlen;
    uint32_t rtp_t_len;                 // pending interleaved frame
    uint32_t rtp_rcv_len;
    char* rtp_rcv_buf;
    uint32_t rx_after;                  // bytes read behind the interleaved frame being handed on
    uint32_t ws_after;                  // the same behind the WebSocket frame being handed on
    uint8_t au_ended;                   // the last video packet ended its picture (RTP marker)
    uint8_t rx_held;                    // the stream socket wakes us only from RTSP_HOLD_BYTES on
    rtsp_media_channel channels[RTSP_CH_NUM];
    HTTP_AUTH_INFO auth_info;
    rtsp_media_info media_info;
    rtsp_bc_info bc;
    rtsp_replay_info replay;
    uint32_t tunnel_port;
    HTTPREQ* rtsp_send;                 // HTTP tunnel POST connection
    HTTPREQ* rtsp_recv;                 // HTTP tunnel GET connection
    uint32_t ws_port;
    HTTPREQ* ws_http;
    WS_FRAME ws_frame;
    char* ws_buf;
    uint32_t ws_buf_size;
    SSL* ssl;
    // Guards ssl: the reader's SSL_read against writes. Writers hold tx_mutex first.
    SYS_MUTEX ssl_mutex;
    short tls_ev;                       // what the reader's last TLS read waits for (POLLIN, POLLOUT)
    TLS_TRUST tls_trust;                // what the last TLS connection found
    // The URL as given, its user information masked: what log lines name the stream by.
    char shown_url[RTSP_FULL_URL_LEN];
    char full_url[RTSP_FULL_URL_LEN];
    char host[RTSP_HOST_LEN];
    char path[RTSP_PATH_LEN];
    uint32_t port;
    rtsp_notify_cb notify_cb;
    void* user;
    rtsp_media_cb video_cb;
    rtsp_media_cb audio_cb;
    rtsp_rtcp_cb rtcp_cb;
    rtsp_media_cb metadata_cb;
    SYS_MUTEX cb_mutex;                 // guards the six fields above and every callback run
    rtsp_msg_handler msg_handler;       // set by the session before its thread starts
    uint32_t nodata_passes;
    uint32_t conn_timeout;              // s
    uint32_t mjpeg_width;
    uint32_t mjpeg_height;
    uint32_t h265_don;                  // the stream carries decoding order numbers
    rtp_rx_ctx v_rx;                    // depacketizers: video, audio, metadata
    rtp_rx_ctx a_rx;
    rtp_rx_ctx m_rx;
    // One writer at a time on the control connection: the caller's thread (PAUSE, PLAY,
    // TEARDOWN), the session thread and the talk-back sender. Also guards cseq, state and fd.
    // Lock order: tx_mutex before cb_mutex.
    SYS_MUTEX tx_mutex;
    // Read and written between threads only through rtsp_flag_get / rtsp_flag_set.
    uint32_t running;
    uint32_t tcp_rx_tid;                // 1 while the session thread runs
    uint32_t udp_rx_tid;                // 1 while the UDP receive thread runs
    SYS_THREAD tcp_rx_thr;              // the session thread, joined once it ended
    SYS_THREAD udp_rx_thr;              // the UDP receive thread, joined once it ended
    struct sockaddr_storage peer;       // the control connection's peer: the only UDP source
    uint32_t peer_len;
    rtsp_udp_src src[RTSP_CH_NUM];      // set at SETUP before the UDP thread starts, then its own
    rtsp_udp_drops udp_drops;           // UDP receive thread only
    // The refusal behind RTSP_EVE_STATUSERR: written by the session thread before it notifies,
    // so a notify callback may read them.
    uint32_t status_code;
    char status_text[RTSP_STATUS_TEXT_LEN];
    // The ending code already sent (AUTHFAILED, TIMEOUT, STATUSERR, NOCODEC), 0 while none:
    // the session thread then sends no STOPPED. Through rtsp_flag_get / rtsp_flag_set.
    uint32_t end_event;
    uint32_t fallback;                  // RTSP_FB_*; session thread, under tx_mutex
    uint32_t restart;                   // 1: the UDP thread stops, the session reconnects
    uint32_t udp_data;                  // 1 once the UDP thread accepted a media packet
    // Media packets handed to a depacketizer, over any transport: the no-data watch counts
    // these alone. Through __atomic.
    uint32_t media_rx;
    // 1 while the server owes media: from the first PLAY answer on, except while paused. A
    // server that never answers PLAY times out instead. Through rtsp_flag_get / rtsp_flag_set.
    uint32_t media_due;
    // Deadlines in ms, set by rtsp_client_init and kept over resets: one request's answer, the
    // whole start (connect to PLAY answer), and the first UDP packet after PLAY.
    uint32_t req_timeout_ms;
    uint32_t start_timeout_ms;
    uint32_t udp_wait_ms;
    // sys_os_get_ms when this connection's start began: its deadline counts from here, or from
    // the server's last answer to another opening while this one waited at the gate.
    uint32_t open_at;
    // The place held among the openings to the server (rtsp_gate.h); session thread only.
    struct rtsp_gate* gate;
    // Bound to the session thread; rtsp_close fires it, which ends a look-up or a connect
    // under way at once. Kept over resets like ssl_mutex; a fired one is renewed at a start.
    NET_CANCEL* cancel;
} rtsp_client_ctx;

static inline uint32_t rtsp_flag_get(const uint32_t* f)
{
    return __atomic_load_n(f, __ATOMIC_ACQUIRE);
}

static inline void rtsp_flag_set(uint32_t* f, uint32_t v)
{
    __atomic_store_n(f, v, __ATOMIC_RELEASE);
}

// ctx->flags is changed by the caller's setters and the session thread and read by the UDP
// receive thread: every read is an atomic load and every change one atomic step, so no
// thread loses another's bits.
static inline uint32_t rtsp_flags(const rtsp_client_ctx* ctx)
{
    return __atomic_load_n(&ctx->flags, __ATOMIC_ACQUIRE);
}

// Clears the bits of clear, then sets those of set.
static inline void rtsp_flags_change(rtsp_client_ctx* ctx, uint32_t clear, uint32_t set)
{
    uint32_t old = __atomic_load_n(&ctx->flags, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&ctx->flags, &old, (old & ~clear) | set, 1,
                                        __ATOMIC_ACQ_REL, __ATOMIC_RELAXED)) {
    }
}

// Calls the notify callback under the callback mutex (skipped while it is null).
void rtsp_notify(rtsp_client_ctx* ctx, int event);
