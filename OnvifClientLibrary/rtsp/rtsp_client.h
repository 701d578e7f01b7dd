#pragma once
// The RTSP client session: OPTIONS, DESCRIBE, SETUP per channel and PLAY on a thread of its own,
// keep-alive, pause, teardown, and progress reported through the notify callback.
#include <stdint.h>

#include "rtsp_ctx.h"
#include "rtsp_msg.h"

#define RTSP_NODATA_PASSES    10    // seconds without media before code 7
#define RTSP_NODATA_PASS_MS   1000
#define RTSP_REQ_TIMEOUT_MS   10000 // one request's answer
#define RTSP_START_TIMEOUT_MS 20000 // connect to the PLAY answer, every step included
#define RTSP_UDP_WAIT_MS      5000  // first UDP packet after PLAY before going over TCP
#define RTSP_CSEQ_WINDOW      16    // recent requests whose answers count while playing
#define RTSP_STATUS_BAD_TRANSPORT 461
#define RTSP_DEFAULT_SAMPLE_RATE 8000
#define RTSP_MEMO_NUM         64    // servers whose working transport is remembered
#define RTSP_MEMO_PORT_LEN    8     // ":65535" and the NUL
// Transports remembered per server.
#define RTSP_MEMO_NONE        0
#define RTSP_MEMO_TCP         1
#define RTSP_MEMO_UDP         2
#define RTSP_MEMO_MC          3
#define RTSP_CONN_TIMEOUT     5     // s, every connect and handshake
#define RTSP_KEEPALIVE_MARGIN 5     // s before the session timeout
#define RTSP_SCHEME_LEN       32
#define RTSP_USER_LEN         64
#define RTSP_PASS_LEN         64
#define RTSP_CLOSE_POLL_MS    10
#define RTSP_UDP_IDLE_SLEEP_MS 100  // session thread pause after an idle pass when RTP is on UDP
#define RTSP_STATUS_OK        200
#define RTSP_STATUS_NOT_IMPLEMENTED 501
#define RTSP_BC_SEQ_MASK      0xFFFF
#define RTSP_MPEG4_CONFIG_MAX 512   // bytes of the SDP's MPEG-4 config
#define RTSP_CSEQ_TEXT_LEN    16
#define RTSP_PUBLIC_TEXT_LEN  64      // the methods an answer to a server's OPTIONS lists

int rtsp_client_init(rtsp_client_ctx* ctx);
void rtsp_client_set_default(rtsp_client_ctx* ctx);
void rtsp_client_free(rtsp_client_ctx* ctx);

void rtsp_set_notify_cb(rtsp_client_ctx* ctx, rtsp_notify_cb fn, void* user);
void rtsp_set_video_cb(rtsp_client_ctx* ctx, rtsp_media_cb fn);
void rtsp_set_audio_cb(rtsp_client_ctx* ctx, rtsp_media_cb fn);
void rtsp_set_rtcp_cb(rtsp_client_ctx* ctx, rtsp_rtcp_cb fn);
void rtsp_set_metadata_cb(rtsp_client_ctx* ctx, rtsp_media_cb fn);

// Options, before start.
void rtsp_set_multicast(rtsp_client_ctx* ctx, int on);
void rtsp_set_rtp_over_udp(rtsp_client_ctx* ctx, int on);
void rtsp_set_backchannel(rtsp_client_ctx* ctx, int on);
int rtsp_get_backchannel(rtsp_client_ctx* ctx);
void rtsp_set_bc_data(rtsp_client_ctx* ctx, int on);
int rtsp_get_bc_data(rtsp_client_ctx* ctx);   // -1 while no backchannel is requested
void rtsp_set_replay(rtsp_client_ctx* ctx, int on);
int rtsp_get_replay(rtsp_client_ctx* ctx);
// Replay headers of the next PLAY. A scale of 0 sends none; mode 1 predicted, 2 intra (any
// other: no Frames); start and end in UTC seconds, a start of 0 sends no Range.
void rtsp_set_scale(rtsp_client_ctx* ctx, double scale);
void rtsp_set_rate_control(rtsp_client_ctx* ctx, int value);
void rtsp_set_immediate(rtsp_client_ctx* ctx, int value);
void rtsp_set_frames(rtsp_client_ctx* ctx, int mode, int interval);
void rtsp_set_replay_range(rtsp_client_ctx* ctx, int64_t start, int64_t end);

int rtsp_start_url(rtsp_client_ctx* ctx, const char* url, const char* user, const char* pass);
int rtsp_start(rtsp_client_ctx* ctx, const char* full_url, const char* host, int port,
               const char* user, const char* pass);
// PLAY from offset_ms into the stream; in replay mode the clock Range starts that much later
// than the replay start.
int rtsp_play_at(rtsp_client_ctx* ctx, uint32_t offset_ms);
// PLAY without Range after PAUSE: the server goes on where it paused. at_ms is where the
// caller paused, the position when the answer names none.
int rtsp_resume(rtsp_client_ctx* ctx, uint32_t at_ms);
// PAUSE; the stream owes no media until the next PLAY.
int rtsp_pause(rtsp_client_ctx* ctx);
int rtsp_stop(rtsp_client_ctx* ctx);
// Ends the session: no callback runs once it returns; the record is back at its defaults.
void rtsp_close(rtsp_client_ctx* ctx);

// The transport that last worked for host:port (RTSP_MEMO_*), process-wide and bounded; a
// session over plain RTSP starts with it.
int rtsp_memo_get(const char* host, uint32_t port);
void rtsp_memo_put(const char* host, uint32_t port, int mode);
void rtsp_memo_clear();
const char* rtsp_mode_name(int mode);

// What the session has learnt of its stream; the session thread writes these fields as
// answers arrive, so other threads read them through this copy.
typedef struct rtsp_stream_info {
    uint32_t v_codec;                   // RTSP_VCODEC_*
    uint32_t a_codec;                   // AUDIO_CODEC_*
    uint32_t sample_rate;               // Hz
    uint32_t channels;
    uint32_t video_rtptime;             // RTP-Info of the last PLAY; RTSP_RTPTIME_NONE when none
    uint32_t audio_rtptime;
    uint32_t last_play_start;           // ms, npt start of the last answered PLAY
    uint32_t range_start;               // ms, the SDP's range
    uint32_t range_end;
} rtsp_stream_info;

// Copies them under the session lock. Not from a media callback: the session lock comes
// before the callback lock.
void rtsp_get_stream_info(rtsp_client_ctx* ctx, rtsp_stream_info* out);

// The session's handler of one received message (ctx->msg_handler): 1 handled, 0 end it.
int rtsp_client_msg_handler(rtsp_client_ctx* ctx, rtsp_msg_buf* rx);
// Depacketizers of the set-up channels, and the UDP receive thread when RTP comes over UDP.
int rtsp_media_init(rtsp_client_ctx* ctx);
