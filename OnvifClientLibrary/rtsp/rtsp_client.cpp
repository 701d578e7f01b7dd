/*
 * Runs an RTSP client session from OPTIONS through DESCRIBE, SETUP and PLAY to TEARDOWN. A start
 * call launches a TCP thread that connects, reads the control connection and passes messages to
 * rtsp_client_msg_handler, where each good answer builds the next request and moves ctx->state on.
 * Media goes through depacketizers to the player's callbacks, fed by that same thread when
 * interleaved or by a second thread for UDP and multicast. tx_mutex covers the state, CSeq and
 * sending, while cb_mutex covers the callbacks. When a server refuses a transport or UDP stays
 * silent, the session changes transport and keeps the result in a process-wide table. Closing
 * wakes and joins the threads before it frees what they use.
 */
#include "rtsp_client.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "aac_rtp_rx.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "mjpeg_rtp_rx.h"
#include "mpeg4_rtp_rx.h"
#include "pcm_rtp_rx.h"
#include "plat_secret.h"
#include "rtsp_auth.h"
#include "rtsp_bc.h"
#include "rtsp_codec.h"
#include "rtsp_gate.h"
#include "rtsp_sdp.h"
#include "rtsp_transport.h"
#include "sys_log.h"
#include "text_util.h"
#include "url_util.h"
#include "text_buf.h"

/* ---- record ---- */

void rtsp_client_set_default(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return;
    SYS_MUTEX ssl_mutex = ctx->ssl_mutex;     // lives from init to free
    // The zeroed range ends where full_url begins, so members from there on keep their values
    // unless a line below resets them. cb_mutex and tx_mutex are not carried over like ssl_mutex
    // and therefore have to stay outside this range.
    memset(ctx, 0, offsetof(rtsp_client_ctx, full_url));
    ctx->ssl_mutex = ssl_mutex;
    ctx->full_url[0] = '\0';
    ctx->host[0] = '\0';
    ctx->path[0] = '\0';
    // Open descriptors are tested with >= 0, so the zero left by the memset would pass for an open
    // socket and must be replaced here and in the channels.
    ctx->fd = INVALID_SOCKET_FD;
    for (int i = 0; i < RTSP_CH_NUM; i++) {
        ctx->channels[i].rtp_fd = INVALID_SOCKET_FD;
        ctx->channels[i].rtcp_fd = INVALID_SOCKET_FD;
    }
    // The second argument is the mask to clear and the third the bits to set: all flags go, and
    // interleaved RTP remains as the default transport.
    rtsp_flags_change(ctx, ~0u, RTSP_FLAG_RTP_OVER_TCP);
    ctx->mjpeg_width = 0;
    ctx->mjpeg_height = 0;
    ctx->port = RTSP_DEFAULT_PORT;
    ctx->session_timeout = RTSP_DEFAULT_TIMEOUT;
    text_copy(ctx->user_agent, sizeof(ctx->user_agent), RTSP_USER_AGENT);
    ctx->video_rtptime = RTSP_RTPTIME_NONE;
    ctx->media_info.sample_rate = RTSP_DEFAULT_SAMPLE_RATE;
    ctx->media_info.channels = 1;
    memset(&ctx->peer, 0, sizeof(ctx->peer));
    ctx->peer_len = 0;
    memset(ctx->src, 0, sizeof(ctx->src));
    memset(&ctx->udp_drops, 0, sizeof(ctx->udp_drops));
    ctx->status_code = 0;
    ctx->status_text[0] = '\0';
    rtsp_flag_set(&ctx->end_event, 0);
    ctx->fallback = 0;
    rtsp_flag_set(&ctx->restart, 0);
    rtsp_flag_set(&ctx->udp_data, 0);
    rtsp_flag_set(&ctx->media_due, 0);
}

// Returns nonzero when all three mutexes were created. Transport flags, port and media defaults
// come from rtsp_client_set_default, which runs last because it carries ssl_mutex across its
// memset and so needs that field filled in first.
int rtsp_client_init(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return 0;
    ctx->notify_cb = NULL;
    ctx->user = NULL;
    ctx->video_cb = NULL;
    ctx->audio_cb = NULL;
    ctx->rtcp_cb = NULL;
    ctx->metadata_cb = NULL;
    ctx->msg_handler = rtsp_client_msg_handler;
    ctx->cb_mutex = sys_os_create_mutex();
    ctx->tx_mutex = sys_os_create_mutex();
    ctx->ssl_mutex = sys_os_create_mutex();
    rtsp_flag_set(&ctx->running, 1);
    // The tid fields hold no thread id: they are 1 from just before a thread is started until its
    // last touch of ctx. The handles to join are in the thr fields.
    rtsp_flag_set(&ctx->tcp_rx_tid, 0);
    rtsp_flag_set(&ctx->udp_rx_tid, 0);
    ctx->tcp_rx_thr = NULL;
    ctx->udp_rx_thr = NULL;
    ctx->nodata_passes = RTSP_NODATA_PASSES;
    ctx->conn_timeout = RTSP_CONN_TIMEOUT;
    ctx->req_timeout_ms = RTSP_REQ_TIMEOUT_MS;
    ctx->start_timeout_ms = RTSP_START_TIMEOUT_MS;
    ctx->udp_wait_ms = RTSP_UDP_WAIT_MS;
    ctx->gate = NULL;
    ctx->cancel = NULL;
    memset(&ctx->v_rx, 0, sizeof(ctx->v_rx));
    memset(&ctx->a_rx, 0, sizeof(ctx->a_rx));
    memset(&ctx->m_rx, 0, sizeof(ctx->m_rx));
    rtsp_client_set_default(ctx);
    return ctx->cb_mutex && ctx->tx_mutex && ctx->ssl_mutex;
}

// rtsp_close has to come first, as it still locks the mutexes, fires the cancel token and joins
// the threads that use them. The ctx memory itself stays with the caller.
void rtsp_client_free(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return;
    rtsp_close(ctx);
    net_cancel_free(ctx->cancel);
    ctx->cancel = NULL;
    sys_os_destroy_sig_mutex(ctx->cb_mutex);
    sys_os_destroy_sig_mutex(ctx->tx_mutex);
    sys_os_destroy_sig_mutex(ctx->ssl_mutex);
    ctx->cb_mutex = NULL;
    ctx->tx_mutex = NULL;
    ctx->ssl_mutex = NULL;
}

/* ---- callbacks and options ---- */

void rtsp_set_notify_cb(rtsp_client_ctx* ctx, rtsp_notify_cb fn, void* user)
{
    // media_cb holds cb_mutex while it runs a callback, so this and the other setters wait for one
    // in progress. Once a setter returns, media_cb no longer calls the replaced function.
    sys_os_mutex_enter(ctx->cb_mutex);
    ctx->notify_cb = fn;
    // One user pointer serves the media callbacks as well: media_cb hands it to the video, audio
    // and metadata functions.
    ctx->user = user;
    sys_os_mutex_leave(ctx->cb_mutex);
}

void rtsp_set_video_cb(rtsp_client_ctx* ctx, rtsp_media_cb fn)
{
    sys_os_mutex_enter(ctx->cb_mutex);
    ctx->video_cb = fn;
    sys_os_mutex_leave(ctx->cb_mutex);
}

void rtsp_set_audio_cb(rtsp_client_ctx* ctx, rtsp_media_cb fn)
{
    sys_os_mutex_enter(ctx->cb_mutex);
    ctx->audio_cb = fn;
    sys_os_mutex_leave(ctx->cb_mutex);
}

void rtsp_set_rtcp_cb(rtsp_client_ctx* ctx, rtsp_rtcp_cb fn)
{
    sys_os_mutex_enter(ctx->cb_mutex);
    ctx->rtcp_cb = fn;
    sys_os_mutex_leave(ctx->cb_mutex);
}

void rtsp_set_metadata_cb(rtsp_client_ctx* ctx, rtsp_media_cb fn)
{
    sys_os_mutex_enter(ctx->cb_mutex);
    ctx->metadata_cb = fn;
    sys_os_mutex_leave(ctx->cb_mutex);
}

static void set_bit(rtsp_client_ctx* ctx, uint32_t bit, int on)
{
    rtsp_flags_change(ctx, bit, on ? bit : 0);
}

// Asking for multicast also drops interleaved RTP, because current_mode looks at the TCP flag
// first and would report TCP. Turning it off clears just the request and does not bring
// interleaved RTP back, which leaves the session on unicast UDP.
void rtsp_set_multicast(rtsp_client_ctx* ctx, int on)
{
    if (on)
        rtsp_flags_change(ctx, RTSP_FLAG_RTP_OVER_TCP, RTSP_FLAG_MC_REQUESTED);
    else
        rtsp_flags_change(ctx, RTSP_FLAG_MC_REQUESTED, 0);
}

// The flag stores the opposite of the argument: on = 1 clears RTSP_FLAG_RTP_OVER_TCP and on = 0
// sets it.
void rtsp_set_rtp_over_udp(rtsp_client_ctx* ctx, int on)
{
    set_bit(ctx, RTSP_FLAG_RTP_OVER_TCP, !on);
}

void rtsp_set_backchannel(rtsp_client_ctx* ctx, int on)
{
    set_bit(ctx, RTSP_FLAG_BACKCHANNEL, on);
}

int rtsp_get_backchannel(rtsp_client_ctx* ctx)
{
    return (rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL) ? 1 : 0;
}

void rtsp_set_bc_data(rtsp_client_ctx* ctx, int on)
{
    set_bit(ctx, RTSP_FLAG_BC_DATA, on);
}

// Three results: -1 while the backchannel is off, otherwise 0 or 1 for the data flag.
int rtsp_get_bc_data(rtsp_client_ctx* ctx)
{
    if (!(rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL))
        return -1;
    return (rtsp_flags(ctx) & RTSP_FLAG_BC_DATA) ? 1 : 0;
}

void rtsp_set_replay(rtsp_client_ctx* ctx, int on)
{
    set_bit(ctx, RTSP_FLAG_REPLAY, on);
}

int rtsp_get_replay(rtsp_client_ctx* ctx)
{
    return (rtsp_flags(ctx) & RTSP_FLAG_REPLAY) ? 1 : 0;
}

// The cast is needed because ~ works on a promoted int: for a bit of 0x04 it brings the result
// back to 0xFB, which keeps the other seven options.
static void set_option(rtsp_replay_info* r, uint8_t bit, int on)
{
    if (on)
        r->options |= bit;
    else
        r->options &= (uint8_t)~bit;
}

void rtsp_set_scale(rtsp_client_ctx* ctx, double scale)
{
    rtsp_replay_info* r = &ctx->replay;
    if (scale == 0) {
        set_option(r, RTSP_REPLAY_OPT_SCALE, 0);
        return;
    }
    // Kept in hundredths and cut towards zero: 1.5 becomes 150 and -2.0 becomes -200. Zero is
    // handled above as "no scale", which withdraws the option.
    r->scale = (int32_t)(scale * 100);
    set_option(r, RTSP_REPLAY_OPT_SCALE, 1);
}

// Zero is a valid value here, so whether a value was given is told by the option bit and not by
// the number. The same holds for rtsp_set_immediate.
void rtsp_set_rate_control(rtsp_client_ctx* ctx, int value)
{
    ctx->replay.rate_control = (uint32_t)value;
    set_option(&ctx->replay, RTSP_REPLAY_OPT_RATE, 1);
}

void rtsp_set_immediate(rtsp_client_ctx* ctx, int value)
{
    ctx->replay.immediate = (uint32_t)value;
    set_option(&ctx->replay, RTSP_REPLAY_OPT_IMMEDIATE, 1);
}

void rtsp_set_frames(rtsp_client_ctx* ctx, int mode, int interval)
{
    rtsp_replay_info* r = &ctx->replay;
    // Modes other than 1 and 2 count as no frame filter. A call with (1, 500) stores both values
    // and raises both option bits; (3, -5) stores two zeros and clears both bits, so the options
    // follow the values.
    r->frames = (mode == 1 || mode == 2) ? (uint32_t)mode : 0;
    r->frames_interval = interval > 0 ? (uint32_t)interval : 0;
    set_option(r, RTSP_REPLAY_OPT_FRAMES, r->frames != 0);
    set_option(r, RTSP_REPLAY_OPT_INTERVAL, r->frames_interval != 0);
}

void rtsp_set_replay_range(rtsp_client_ctx* ctx, int64_t start, int64_t end)
{
    ctx->replay.start_time = start;
    ctx->replay.end_time = end;
    set_option(&ctx->replay, RTSP_REPLAY_OPT_RANGE, 1);
}

/* ---- requests from the caller's thread ---- */

static int send_built(rtsp_client_ctx* ctx, rtsp_msg_buf* msg)
{
    // Takes ownership of msg: it is freed whether or not sending worked, and a NULL from a builder
    // that failed counts as not sent. Callers hold tx_mutex, so raising cseq, building and sending
    // stay one step with regard to the other thread.
    if (msg == NULL)
        return 0;
    int ok = rcua_send_rtsp_msg(ctx, msg);
    rtsp_free_msg(msg);
    return ok;
}

// Whether the control connection is open; under tx_mutex.
static int control_up(const rtsp_client_ctx* ctx)
{
    return ctx->fd >= 0 || (ctx->rtsp_send && ctx->rtsp_send->cfd >= 0) || (ctx->ws_http && ctx->ws_http->cfd >= 0);
}

// Sends PLAY for a start, a seek or a resume. play_start and play_resume are left for play_res,
// which uses them when the answer comes. The handler needs tx_mutex too, so an answer cannot be
// processed before these fields are complete. The result says whether the request went out, not
// whether the server agreed.
static int send_play(rtsp_client_ctx* ctx, uint32_t offset_ms, int resume)
{
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->cseq++;
    ctx->play_start = offset_ms;
    // Also tells the answer that it comes to a resume.
    ctx->play_resume = (uint32_t)resume;
    int ok = send_built(ctx, rcua_build_play(ctx));
    if (!ok)
        ctx->play_resume = 0;
    // Media is owed again from now: the no-data watch counts from here.
    if (ok && ctx->state == RTSP_STATE_PLAYING)
        rtsp_flag_set(&ctx->media_due, 1);
    sys_os_mutex_leave(ctx->tx_mutex);
    return ok;
}

int rtsp_play_at(rtsp_client_ctx* ctx, uint32_t offset_ms)
{
    return ctx ? send_play(ctx, offset_ms, 0) : 0;
}

// Differs from rtsp_play_at by the resume mark, which lets play_res keep the old position when the
// answer brings no new rtptime.
int rtsp_resume(rtsp_client_ctx* ctx, uint32_t at_ms)
{
    return ctx ? send_play(ctx, at_ms, 1) : 0;
}

// The state stays RTSP_STATE_PLAYING through a pause, so keepalive goes on holding the session at
// the server. The session ends by rtsp_stop or rtsp_close, not by pausing.
int rtsp_pause(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return 0;
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->cseq++;
    int ok = send_built(ctx, rcua_build_pause(ctx));
    // A paused stream is silent by request: no "no data", no reconnect.
    if (ok)
        rtsp_flag_set(&ctx->media_due, 0);
    sys_os_mutex_leave(ctx->tx_mutex);
    return ok;
}

// Ends the session on the server but leaves threads and sockets alone; rtsp_close takes those
// down. Returns 1 when there was nothing to tear down, so 0 with a valid ctx means that a TEARDOWN
// failed to go out.
int rtsp_stop(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return 0;
    int ok = 1;
    sys_os_mutex_enter(ctx->tx_mutex);
    rtsp_flag_set(&ctx->media_due, 0);
    if (ctx->state != RTSP_STATE_IDLE) {
        // The state changes before sending, so a failed TEARDOWN still leaves the client idle. The
        // answer, if one comes, reaches the handler's default case and is ignored.
        ctx->state = RTSP_STATE_IDLE;
        // Only a session the server gave us is torn down, and only over a connection still up:
        // before a SETUP was answered there is none, and once the session thread closed the
        // connection a TEARDOWN cannot go out.
        if (ctx->sid[0] != '\0' && control_up(ctx)) {
            ctx->cseq++;
            ok = send_built(ctx, rcua_build_teardown(ctx));
        }
    }
    sys_os_mutex_leave(ctx->tx_mutex);
    return ok;
}

void rtsp_get_stream_info(rtsp_client_ctx* ctx, rtsp_stream_info* out)
{
    if (ctx == NULL || out == NULL)
        return;
    // play_res and describe_res write these fields under the same lock, so the copy cannot mix the
    // rtptime of one answer with the position of another.
    sys_os_mutex_enter(ctx->tx_mutex);
    out->v_codec = ctx->media_info.v_codec;
    out->a_codec = ctx->media_info.a_codec;
    out->sample_rate = ctx->media_info.sample_rate;
    out->channels = ctx->media_info.channels;
    out->video_rtptime = ctx->video_rtptime;
    out->audio_rtptime = ctx->audio_rtptime;
    out->last_play_start = ctx->last_play_start;
    out->range_start = ctx->range_start;
    out->range_end = ctx->range_end;
    sys_os_mutex_leave(ctx->tx_mutex);
}

/* ---- media ---- */

static void media_cb(rtsp_client_ctx* ctx, rtsp_media_cb* field, uint8_t* d, uint32_t len,
                     uint32_t ts, uint16_t seq)
{
    // field points at the member in ctx and is read only after the lock is taken. Passing the
    // function's value instead would let a callback run after rtsp_close had cleared it.
    sys_os_mutex_enter(ctx->cb_mutex);
    if (*field)
        (*field)(d, (int)len, ts, seq, ctx->user);
    sys_os_mutex_leave(ctx->cb_mutex);
}

// Gives the depacketizer a fixed function to call while the player's callback may change or be
// absent. It reports success either way, so a missing callback just drops the frame.
static int video_adapter(uint8_t* d, uint32_t len, uint32_t ts, uint16_t seq, void* user)
{
    rtsp_client_ctx* ctx = (rtsp_client_ctx*)user;
    media_cb(ctx, &ctx->video_cb, d, len, ts, seq);
    return 1;
}

static int audio_adapter(uint8_t* d, uint32_t len, uint32_t ts, uint16_t seq, void* user)
{
    rtsp_client_ctx* ctx = (rtsp_client_ctx*)user;
    media_cb(ctx, &ctx->audio_cb, d, len, ts, seq);
    return 1;
}

static int metadata_adapter(uint8_t* d, uint32_t len, uint32_t ts, uint16_t seq, void* user)
{
    rtsp_client_ctx* ctx = (rtsp_client_ctx*)user;
    media_cb(ctx, &ctx->metadata_cb, d, len, ts, seq);
    return 1;
}

// Prepares v_rx for the codec that describe_res selected. For an unlisted codec v_rx stays as it
// is, and release_media has the matching switch: a codec added here needs its case there too.
static void init_video(rtsp_client_ctx* ctx)
{
    rtp_rx_ctx* rx = &ctx->v_rx;
    switch (ctx->media_info.v_codec) {
    case VIDEO_CODEC_H264:
        h264_rx_init(rx, video_adapter, ctx);
        break;
    case VIDEO_CODEC_H265: {
        h265_rx_init(rx, video_adapter, ctx);
        char fmtp[RTSP_FMTP_LEN];
        char sets[3][RTSP_H265_SPROP_LEN];
        uint32_t don = 0;
        // Just the don value is used here; the parameter sets read along with it are discarded, as
        // deliver_params sends those when play begins. If either lookup fails, the depacketizer
        // keeps what h265_rx_init gave it.
        if (rtsp_get_video_fmtp(ctx, "H265/90000", NULL, fmtp, sizeof(fmtp)) &&
            rtsp_get_h265_sprop(fmtp, sets[0], sets[1], sets[2], RTSP_H265_SPROP_LEN, &don)) {
            ctx->h265_don = don;
            h265_rx_set_don(rx, (int)don);
        }
        break;
    }
    case VIDEO_CODEC_JPEG:
        mjpeg_rx_init(rx, video_adapter, ctx);
        // describe_res read the dimensions from the SDP; they are zero if it found none.
        mjpeg_rx_set_size(rx, ctx->mjpeg_width, ctx->mjpeg_height);
        break;
    case VIDEO_CODEC_MP4: {
        mpeg4_rx_init(rx, video_adapter, ctx);
        // Set before the UDP thread starts feeding the depacketizer.
        uint8_t cfg[RTSP_MPEG4_CONFIG_MAX];
        int n = 0;
        if (rtsp_get_mpeg4_config(ctx, cfg, sizeof(cfg), &n))
            mpeg4_rx_set_config(rx, cfg, (uint32_t)n);
        break;
    }
    default:
        break;
    }
}

// AAC needs the three field lengths from the SDP to take a payload apart. The other known codecs
// share the PCM receiver, and AUDIO_CODEC_NONE leaves a_rx alone.
static void init_audio(rtsp_client_ctx* ctx)
{
    rtp_rx_ctx* rx = &ctx->a_rx;
    uint32_t codec = ctx->media_info.a_codec;
    if (codec == AUDIO_CODEC_AAC) {
        uint32_t sl = 0;
        uint32_t il = 0;
        uint32_t idl = 0;
        aac_rx_init(rx, audio_adapter, ctx);
        rtsp_get_aac_config(ctx, &sl, &il, &idl);
        aac_rx_set_config(rx, sl, il, idl);
    } else if (codec != AUDIO_CODEC_NONE) {
        pcm_rx_init(rx, audio_adapter, ctx);
        // Every payload goes to the decoder as it comes: G.711 carries the marker only at the
        // start of a talk spurt (RFC 3551), so gathering until it would hold a continuous
        // stream back by a whole buffer (a second of G.711), and Opus packets cannot be joined.
        pcm_rx_set_per_packet(rx, 1);
    }
}

static void* udp_rx_thread(void* arg);

static void join_ended(SYS_THREAD* t);

// Called by setup_res once the last channel is set up and before PLAY is sent, so the
// depacketizers are ready when the first packet arrives. Interleaved RTP needs no extra thread, as
// the TCP thread feeds them itself. A channel takes part if the SDP gave it a control URL. A
// return of 0 ends the session.
int rtsp_media_init(rtsp_client_ctx* ctx)
{
    if (ctx->channels[RTSP_CH_VIDEO].ctl[0])
        init_video(ctx);
    if (ctx->channels[RTSP_CH_AUDIO].ctl[0])
        init_audio(ctx);
    if (ctx->channels[RTSP_CH_METADATA].ctl[0])
        pcm_rx_init(&ctx->m_rx, metadata_adapter, ctx);

    if (!(rtsp_flags(ctx) & RTSP_FLAG_RTP_OVER_TCP)) {
        // One receive thread per session: a second would share the sockets, and its handle
        // would take the place of one that is still to be joined.
        if (rtsp_flag_get(&ctx->udp_rx_tid)) {
            log_print_lv(LOG_LV_ERROR, "%s, UDP receive thread still running\r\n", "rtsp_media_init");
            return 0;
        }
        join_ended(&ctx->udp_rx_thr);
        // Raised before the thread exists, so its own clearing can never come first.
        rtsp_flag_set(&ctx->udp_rx_tid, 1);
        ctx->udp_rx_thr = sys_os_start_thread(udp_rx_thread, ctx);
        if (!ctx->udp_rx_thr) {
            rtsp_flag_set(&ctx->udp_rx_tid, 0);
            log_print_lv(LOG_LV_ERROR, "%s, sys_os_create_thread failed!!!\r\n", "rtsp_media_init");
            return 0;
        }
    }
    return 1;
}

// The codec fields choose the matching deinit, so this must run before media_info is cleared. No
// thread may be feeding the depacketizers any more: both callers join the UDP thread first, and
// the TCP thread has either ended or is the one calling.
static void release_media(rtsp_client_ctx* ctx)
{
    switch (ctx->media_info.v_codec) {
    case VIDEO_CODEC_H264:
        h264_rx_deinit(&ctx->v_rx);
        break;
    case VIDEO_CODEC_H265:
        h265_rx_deinit(&ctx->v_rx);
        break;
    case VIDEO_CODEC_JPEG:
        mjpeg_rx_deinit(&ctx->v_rx);
        break;
    case VIDEO_CODEC_MP4:
        mpeg4_rx_deinit(&ctx->v_rx);
        break;
    default:
        break;
    }
    rtp_rx_ctx_deinit(&ctx->v_rx);
    if (ctx->media_info.a_codec == AUDIO_CODEC_AAC)
        aac_rx_deinit(&ctx->a_rx);
    else if (ctx->media_info.a_codec != AUDIO_CODEC_NONE)
        pcm_rx_deinit(&ctx->a_rx);
    rtp_rx_ctx_deinit(&ctx->a_rx);
    pcm_rx_deinit(&ctx->m_rx);
    rtp_rx_ctx_deinit(&ctx->m_rx);
    free(ctx->media_info.audio_spec);
    // Cleared together with its length, so a second release, such as rtsp_close after a retry,
    // does not free the same memory again.
    ctx->media_info.audio_spec = NULL;
    ctx->media_info.audio_spec_len = 0;
}

/* ---- transports that worked, per server ---- */

// Process-wide: every tile of one camera benefits from what the first one found out.
struct transport_memo {
    // Host and port joined as in "cam:554", so two services on one host keep separate entries.
    char key[RTSP_HOST_LEN + RTSP_MEMO_PORT_LEN];
    // RTSP_MEMO_NONE marks a free slot. The table starts zeroed and is cleared with memset, so
    // that constant has to stay 0.
    uint32_t mode;
    // Value of g_memo_clock at the last rtsp_memo_put; lookups leave it unchanged.
    uint32_t stamp;
};

// The table and its clock are read and written under g_memo_mutex, as sessions in different
// threads share them.
static transport_memo g_memo[RTSP_MEMO_NUM];
static uint32_t g_memo_clock = 0;
static pthread_mutex_t g_memo_mutex = PTHREAD_MUTEX_INITIALIZER;

// Fails when the text does not fit. A shortened key could be the same for two long host names, and
// one server would then get the other's transport.
static int memo_key(const char* host, uint32_t port, char* key, size_t size)
{
    int n = snprintf(key, size, "%s:%u", host, port);
    return n > 0 && (size_t)n < size;
}

// Answers RTSP_MEMO_NONE for an unknown server, a missing host or a key that is too long;
// rtsp_start then keeps the transport already chosen.
int rtsp_memo_get(const char* host, uint32_t port)
{
    char key[RTSP_HOST_LEN + RTSP_MEMO_PORT_LEN];
    int mode = RTSP_MEMO_NONE;
    if (host == NULL || !memo_key(host, port, key, sizeof(key)))
        return mode;
    pthread_mutex_lock(&g_memo_mutex);
    for (int i = 0; i < RTSP_MEMO_NUM; i++)
        if (g_memo[i].mode != RTSP_MEMO_NONE && strcmp(g_memo[i].key, key) == 0)
            mode = (int)g_memo[i].mode;
    pthread_mutex_unlock(&g_memo_mutex);
    return mode;
}

void rtsp_memo_put(const char* host, uint32_t port, int mode)
{
    char key[RTSP_HOST_LEN + RTSP_MEMO_PORT_LEN];
    if (host == NULL || !memo_key(host, port, key, sizeof(key)))
        return;
    pthread_mutex_lock(&g_memo_mutex);
    // Three searches in order of preference: the server's own entry, a free slot, then the lowest
    // stamp. The first has to look through the whole table before a free slot is taken, or one
    // server could end up with two entries.
    int slot = -1;
    for (int i = 0; i < RTSP_MEMO_NUM && slot < 0; i++)
        if (g_memo[i].mode != RTSP_MEMO_NONE && strcmp(g_memo[i].key, key) == 0)
            slot = i;
    // Full: the entry used longest ago goes.
    for (int i = 0; i < RTSP_MEMO_NUM && slot < 0; i++)
        if (g_memo[i].mode == RTSP_MEMO_NONE)
            slot = i;
    if (slot < 0) {
        slot = 0;
        // With stamps 4, 9 and 2 the search moves from slot 0 to slot 2, whose entry was written
        // longest ago.
        for (int i = 1; i < RTSP_MEMO_NUM; i++)
            if (g_memo[i].stamp < g_memo[slot].stamp)
                slot = i;
    }
    memcpy(g_memo[slot].key, key, sizeof(key));
    g_memo[slot].mode = (uint32_t)mode;
    g_memo[slot].stamp = ++g_memo_clock;
    pthread_mutex_unlock(&g_memo_mutex);
}

const char* rtsp_mode_name(int mode)
{
    switch (mode) {
    case RTSP_MEMO_TCP:
        return "TCP";
    case RTSP_MEMO_UDP:
        return "UDP";
    case RTSP_MEMO_MC:
        return "multicast";
    default:
        return "none";
    }
}

void rtsp_memo_clear()
{
    pthread_mutex_lock(&g_memo_mutex);
    memset(g_memo, 0, sizeof(g_memo));
    // Set back together with the table, so no entry holds a stamp from the earlier count.
    g_memo_clock = 0;
    pthread_mutex_unlock(&g_memo_mutex);
}

// Only plain RTSP chooses how RTP travels; the tunnels and TLS are always interleaved.
static int transport_choosable(const rtsp_client_ctx* ctx)
{
    return !(rtsp_flags(ctx) & (RTSP_FLAG_TLS | RTSP_FLAG_OVER_HTTP | RTSP_FLAG_OVER_WS));
}

static int current_mode(const rtsp_client_ctx* ctx)
{
    // TCP is tested before multicast, and plain UDP is what remains when neither flag is set.
    if (rtsp_flags(ctx) & RTSP_FLAG_RTP_OVER_TCP)
        return RTSP_MEMO_TCP;
    if (rtsp_flags(ctx) & RTSP_FLAG_MC_IN_USE)
        return RTSP_MEMO_MC;
    return RTSP_MEMO_UDP;
}

// Multicast is merely noted in fallback here, because describe_res sets RTSP_FLAG_MC_IN_USE when
// the SDP arrives. A caller already past DESCRIBE, such as setup_refused, has to raise that flag
// itself.
static void set_mode(rtsp_client_ctx* ctx, int mode)
{
    rtsp_flags_change(ctx, RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_MC_IN_USE, 0);
    ctx->fallback &= ~RTSP_FB_FORCE_MC;
    if (mode == RTSP_MEMO_TCP)
        rtsp_flags_change(ctx, 0, RTSP_FLAG_RTP_OVER_TCP);
    else if (mode == RTSP_MEMO_MC)
        ctx->fallback |= RTSP_FB_FORCE_MC;
}

// Only what a fallback found out is kept: a transport the operator chose and that works
// needs no memory, and must not override another tile's choice for the same server.
static void remember_mode(rtsp_client_ctx* ctx)
{
    const uint32_t tried = RTSP_FB_TRIED_TCP | RTSP_FB_TRIED_UDP | RTSP_FB_TRIED_MC;
    if (!transport_choosable(ctx) || (ctx->fallback & RTSP_FB_RECORDED) || !(ctx->fallback & tried))
        return;
    // Limits a session to one table write. run_connection calls this on each pass while UDP data
    // flows, and the mark makes the later calls return early.
    ctx->fallback |= RTSP_FB_RECORDED;
    rtsp_memo_put(ctx->host, ctx->port, current_mode(ctx));
}

/* ---- the state handler ---- */

// Ends the session on a refusal, keeping "404 Not Found" for the player to show.
static int refused(rtsp_client_ctx* ctx, rtsp_msg_buf* rx, const char* step)
{
    // Returns 0 in all cases, so a handler can end the session with "return refused(...)". The
    // loop leaves room for the terminator, and control characters or bytes from 0x7F up become
    // '?', whether char is signed or not.
    const char* reason = rx->value_string ? rx->value_string : "";
    size_t o = 0;
    // The reason phrase is the peer's text: printable ASCII only, bounded.
    for (const char* p = reason; *p && o + 1 < sizeof(ctx->status_text); p++)
        ctx->status_text[o++] = (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    ctx->status_text[o] = '\0';
    ctx->status_code = rx->msg_sub_type;
    log_print_lv(LOG_LV_ERROR, "%s, refused: %s\r\n", step, ctx->status_text);
    // Sent after status_code and status_text are filled in, so the notified code can already read
    // them.
    rtsp_notify(ctx, RTSP_EVE_STATUSERR);
    return 0;
}

// Pass -1 to begin. If channels 0 and 2 are usable, -1 gives 0, 0 gives 2, and 2 gives -1 for "no
// more". Channels without a control URL and disabled ones are passed over.
static int next_channel(rtsp_client_ctx* ctx, int after)
{
    for (int i = after + 1; i < RTSP_CH_NUM; i++) {
        rtsp_media_channel* ch = &ctx->channels[i];
        if (ch->ctl[0] && !(ch->flags & RTSP_CH_FLAG_DISABLED))
            return i;
    }
    return -1;
}

static void read_session(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    // Parsed into locals, so an answer without usable session data leaves the stored id and
    // timeout as they were.
    char sid[RTSP_SID_LEN];
    uint32_t timeout = ctx->session_timeout;
    if (rtsp_get_session_info(rx, sid, sizeof(sid), &timeout)) {
        memcpy(ctx->sid, sid, sizeof(sid));
        ctx->session_timeout = timeout;
    }
}

// Later requests use the server's base URL once it is given. digest_uri is 0 from DESCRIBE and 1
// from SETUP, where the URI for authentication has to follow as well. A missing or empty
// Content-Base changes nothing.
static void read_content_base(rtsp_client_ctx* ctx, rtsp_msg_buf* rx, int digest_uri)
{
    char base[RTSP_URL_LEN];
    if (!rtsp_get_content_base(rx, base, sizeof(base)) || base[0] == '\0')
        return;
    memcpy(ctx->url, base, sizeof(base));
    if (digest_uri)
        text_copy(ctx->auth_info.auth_uri, sizeof(ctx->auth_info.auth_uri), base);
}

// Servers ask too: a keep-alive probe or a parameter push must not end the session. The
// methods we answer, in the order the Public line lists them.
static const uint32_t k_answered[] = {RTSP_MT_OPTIONS, RTSP_MT_SET_PARAMETER, RTSP_MT_GET_PARAMETER};

// Replies OK to the methods in k_answered and Not Implemented to the rest. It returns 1 even when
// no reply could be built or sent, because a failed courtesy answer is no reason to end a stream
// that works.
static int answer_server_request(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    char cseq[RTSP_CSEQ_TEXT_LEN];
    uint32_t m = rx->msg_sub_type;
    int ok = 0;
    int listed = 1;
    char methods[RTSP_PUBLIC_TEXT_LEN] = "";
    int off = 0;
    for (size_t i = 0; i < sizeof(k_answered) / sizeof(k_answered[0]); i++) {
        ok |= m == k_answered[i];
        // Builds the Public text while the loop compares methods. listed drops to 0 if the text
        // does not fit, and an OPTIONS request then gets no reply instead of a cut-off list.
        listed = listed && buf_appendf(methods, sizeof(methods), &off, "%s%s", i ? ", " : "",
                                       rtsp_method_name(k_answered[i]));
    }
    rtsp_msg_buf* tx = rtsp_get_msg_buf();
    if (tx == NULL)
        return 1;
    int built = rtsp_add_tx_msg_fline(tx, "RTSP/1.0", "%d %s",
                                      ok ? RTSP_STATUS_OK : RTSP_STATUS_NOT_IMPLEMENTED,
                                      ok ? "OK" : "Not Implemented");
    // The server matches the reply to its request by this number, which is from its own count and
    // unrelated to ctx->cseq.
    if (built && rtsp_get_cseq(rx, cseq, sizeof(cseq)))
        built = rtsp_add_tx_msg_line(tx, "CSeq", "%s", cseq);
    if (built && ctx->sid[0])
        built = rtsp_add_tx_msg_line(tx, "Session", "%s", ctx->sid);
    if (built && m == RTSP_MT_OPTIONS)
        built = listed && rtsp_add_tx_msg_line(tx, "Public", "%s", methods);
    if (built)
        built = rtsp_add_tx_msg_line(tx, "User-Agent", "%s", ctx->user_agent);
    if (built)
        rcua_send_rtsp_msg(ctx, tx);
    rtsp_free_msg(tx);
    return 1;
}

static int options_res(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    if (rx->msg_sub_type != RTSP_STATUS_OK)
        return refused(ctx, rx, "rtsp_options_res");
    // Decides what keepalive sends during play: GET_PARAMETER if the server lists it, otherwise
    // OPTIONS.
    set_bit(ctx, RTSP_FLAG_GET_PARAMETER, rtsp_headline_contains(rx, "Public", "get_parameter"));
    ctx->cseq++;
    ctx->state = RTSP_STATE_DESCRIBE;
    return send_built(ctx, rcua_build_describe(ctx));
}

static int describe_res(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    if (rx->msg_sub_type != RTSP_STATUS_OK) {
        if (!(rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL))
            return refused(ctx, rx, "rtsp_describe_res");
        // Servers without a backchannel often refuse the Require tag outright.
        rtsp_flags_change(ctx, RTSP_FLAG_BACKCHANNEL, 0);
        // The state stays at DESCRIBE, so the new answer comes back to this function. The
        // backchannel flag is now clear, which makes a second refusal final and limits this to one
        // repeat.
        ctx->cseq++;
        return send_built(ctx, rcua_build_describe(ctx));
    }
    read_session(ctx, rx);
    read_content_base(ctx, rx, 0);
    rtsp_get_sdp_range(rx, &ctx->range_start, &ctx->range_end);
    rtsp_get_media_controls(ctx, rx);
    if (rtsp_parse_sdp_media(ctx, rx)) {
        rtsp_get_video_codec(ctx);
        // An unknown codec first and H.264 second must still play; nothing decodable is final.
        if (!rtsp_select_video(ctx, rx)) {
            rtsp_notify(ctx, RTSP_EVE_NOCODEC);
            return 0;
        }
        // Audio, picture size and backchannel codec are read after the video choice has settled,
        // since the size is wanted just for a JPEG stream and v_codec may have changed in
        // rtsp_select_video.
        rtsp_get_audio_codec(ctx);
        if (ctx->media_info.v_codec == VIDEO_CODEC_JPEG)
            rtsp_get_mjpeg_size(ctx, &ctx->mjpeg_width, &ctx->mjpeg_height);
        if (rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL)
            rtsp_get_bc_codec(ctx);
    }
    // A multicast mode from the memo or a fallback holds whatever the SDP says. A multicast the
    // user asked for is used only if the SDP describes a broadcast session; otherwise the session
    // goes on with unicast UDP.
    if (ctx->fallback & RTSP_FB_FORCE_MC)
        set_bit(ctx, RTSP_FLAG_MC_IN_USE, 1);
    else if (rtsp_flags(ctx) & RTSP_FLAG_MC_REQUESTED)
        set_bit(ctx, RTSP_FLAG_MC_IN_USE, rtsp_is_broadcast_sdp(rx));

    ctx->cseq++;
    int ch = next_channel(ctx, -1);
    if (ch < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, no media to set up\r\n", "rtsp_describe_res");
        return 0;
    }
    // Starts the chain of SETUPs; setup_res continues it with the next usable channel after each
    // good answer.
    return rtsp_setup_channel(ctx, ch);
}

static void close_channel_fds(rtsp_media_channel* ch)
{
    if (ch->rtp_fd >= 0)
        close(ch->rtp_fd);
    if (ch->rtcp_fd >= 0)
        close(ch->rtcp_fd);
    // A closed number can be given to another socket at once, so leaving it here could make a
    // later cleanup close a stranger's descriptor.
    ch->rtp_fd = INVALID_SOCKET_FD;
    ch->rtcp_fd = INVALID_SOCKET_FD;
}

// The transport to try after the current one was refused, or RTSP_MEMO_NONE. Interleaved
// goes to UDP on any refusal; UDP and multicast move on when the server says 461.
static int next_mode(rtsp_client_ctx* ctx, uint32_t status)
{
    int cur = current_mode(ctx);
    // Marking the current transport before choosing is what ends the search. Starting on UDP with
    // status 461 each time, the choices are TCP, then multicast, then RTSP_MEMO_NONE, as all three
    // are tried by then. A refusal of UDP or multicast with a different status ends it at once,
    // since another transport would not help.
    ctx->fallback |= cur == RTSP_MEMO_TCP ? RTSP_FB_TRIED_TCP
                     : cur == RTSP_MEMO_UDP ? RTSP_FB_TRIED_UDP
                                            : RTSP_FB_TRIED_MC;
    if (!transport_choosable(ctx) || (cur != RTSP_MEMO_TCP && status != RTSP_STATUS_BAD_TRANSPORT))
        return RTSP_MEMO_NONE;
    static const struct {
        int mode;
        uint32_t tried;
    } order[] = {{RTSP_MEMO_UDP, RTSP_FB_TRIED_UDP},
                 {RTSP_MEMO_TCP, RTSP_FB_TRIED_TCP},
                 {RTSP_MEMO_MC, RTSP_FB_TRIED_MC}};
    for (size_t k = 0; k < sizeof(order) / sizeof(order[0]); k++)
        if (!(ctx->fallback & order[k].tried))
            return order[k].mode;
    return RTSP_MEMO_NONE;
}

static int setup_refused(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    int mode = next_mode(ctx, rx->msg_sub_type);
    if (mode == RTSP_MEMO_NONE)
        return refused(ctx, rx, "rtsp_setup_res");
    // Logged before set_mode, while current_mode still names the transport that was refused.
    log_print_lv(LOG_LV_INFO, "%s, %u to %s SETUP, trying %s\r\n", "rtsp_setup_res",
                 rx->msg_sub_type, rtsp_mode_name(current_mode(ctx)), rtsp_mode_name(mode));
    // Every channel goes over one transport: start again from the first.
    for (int k = 0; k < RTSP_CH_NUM; k++) {
        close_channel_fds(&ctx->channels[k]);
        ctx->channels[k].setup = 0;
    }
    set_mode(ctx, mode);
    // DESCRIBE is already done and will not run again, so the flag it would have raised for
    // multicast is raised here.
    if (mode == RTSP_MEMO_MC)
        rtsp_flags_change(ctx, 0, RTSP_FLAG_MC_IN_USE);
    ctx->cseq++;
    int first = next_channel(ctx, -1);
    return first >= 0 && rtsp_setup_channel(ctx, first);
}

// Handles the answer for channel i, which the handler works out from the state. It either sends
// the next SETUP or, after the last channel, prepares the receivers and sends PLAY. A refusal goes
// to setup_refused, which may begin again from the first channel with another transport.
static int setup_res(rtsp_client_ctx* ctx, rtsp_msg_buf* rx, int i)
{
    rtsp_media_channel* ch = &ctx->channels[i];
    if (rx->msg_sub_type != RTSP_STATUS_OK)
        return setup_refused(ctx, rx);
    read_content_base(ctx, rx, 1);
    // The first session id stays in force for all channels, so later SETUP answers do not replace
    // it.
    if (ctx->sid[0] == '\0')
        read_session(ctx, rx);
    if (!rtsp_get_transport_info(ctx, rx, i)) {
        log_print_lv(LOG_LV_ERROR, "%s, no usable Transport\r\n", "rtsp_setup_res");
        return 0;
    }
    // For a server that sends no Session header an id of up to 16 hex digits is made up, because
    // later code takes an empty sid to mean that no session exists; rtsp_stop, for one, would send
    // no TEARDOWN.
    if (ctx->sid[0] == '\0')
        snprintf(ctx->sid, sizeof(ctx->sid), "%x%x", sys_os_random_u32(), sys_os_random_u32());
    ch->setup = 1;
    ctx->cseq++;

    if (i < RTSP_CH_BACK) {
        int next = next_channel(ctx, i);
        if (next >= 0)
            return rtsp_setup_channel(ctx, next);
    } else {
        // The talk-back RTP stream begins at a random sequence number and SSRC, as RTP recommends.
        // Its payload type is the first one read for the channel, or 0 if there is none.
        ctx->bc.seq = sys_os_random_u32() & RTSP_BC_SEQ_MASK;
        ctx->bc.pt = ch->pt_num > 0 ? ch->pt[0] : 0;
        ctx->bc.ssrc = sys_os_random_u32();
        ctx->bc.ts_started = 0;
    }
    // Has to succeed before PLAY goes out, since the server may send media as soon as it has that
    // request.
    if (!rtsp_media_init(ctx))
        return 0;
    ctx->state = RTSP_STATE_PLAY;
    return send_built(ctx, rcua_build_play(ctx));
}

static void deliver_params(rtsp_client_ctx* ctx)
{
    if (ctx->media_info.v_codec == VIDEO_CODEC_H264)
        rtsp_send_h264_params(ctx);
    else if (ctx->media_info.v_codec == VIDEO_CODEC_H265)
        rtsp_send_h265_params(ctx);
}

// Takes the answer to the first PLAY as well as later good answers during play, including
// keep-alives. The part down to the state check updates session and position; the rest runs once
// for each connection.
static void play_res(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    read_session(ctx, rx);
    // Keep-alive answers come here too; only the last PLAY's answer moves the position.
    uint32_t v = 0;
    // Without this comparison a keep-alive answer that arrives between a resume and its own answer
    // would use up play_resume and play_start.
    int to_play = rtsp_get_cseq_value(rx, &v) && v == ctx->play_cseq;
    int new_rtptime = rtsp_find_headline(rx, "RTP-Info") != NULL;
    if (new_rtptime)
        rtsp_get_rtp_info(rx, ctx->channels[RTSP_CH_VIDEO].ctl, &ctx->video_rtptime,
                          ctx->channels[RTSP_CH_AUDIO].ctl, &ctx->audio_rtptime);
    if (to_play && ctx->play_resume) {
        // The position is counted from the new rtptime on: where the server says the
        // stream went on, else where the player paused it. Without RTP-Info the RTP clock
        // ran on through the pause and the old count holds.
        uint32_t at = ctx->play_start;
        // For a resume asked at 12000 ms, at begins as 12000. If RTP-Info came and the server
        // names 10000 as its position, last_play_start becomes 10000; if it names none, 12000.
        // With no RTP-Info the earlier value stays.
        if (new_rtptime) {
            rtsp_get_play_position(rx, &at);
            ctx->last_play_start = at;
        }
        ctx->play_resume = 0;
        ctx->play_start = 0;
    } else if (ctx->play_start > 0) {
        ctx->last_play_start = ctx->play_start;
        ctx->play_start = 0;
    }
    if (ctx->state == RTSP_STATE_PLAYING)
        return;
    ctx->state = RTSP_STATE_PLAYING;
    rtsp_flag_set(&ctx->media_due, 1);
    // The session was refreshed by this very answer, so the keep-alive interval is counted from
    // here.
    ctx->keepalive_time = sys_os_get_uptime();
    // Over UDP it worked only once packets come; the session thread records that.
    if (rtsp_flags(ctx) & (RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_MC_IN_USE))
        remember_mode(ctx);
    // A reconnect over another transport is the same play for the player.
    if (!(ctx->fallback & RTSP_FB_PLAYED)) {
        // The fallback bits outlast reset_for_retry, so after a change to TCP the player does not
        // get a second RTSP_EVE_CONNSUCC.
        ctx->fallback |= RTSP_FB_PLAYED;
        rtsp_notify(ctx, RTSP_EVE_CONNSUCC);
    }
    if ((rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL) && ctx->channels[RTSP_CH_BACK].setup &&
        ctx->bc.capture == NULL)
        ctx->bc.start_pending = 1;
    deliver_params(ctx);
}

// An answer counts only with the CSeq of the request it answers: during start-up the last one
// sent, while playing one of the recent ones (a keep-alive, PAUSE and PLAY may overlap).
static int answers_request(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    uint32_t v = 0;
    if (!rtsp_get_cseq_value(rx, &v)) {
        log_print_lv(LOG_LV_WARN, "%s, answer without a usable CSeq dropped\r\n", "rtsp_client");
        return 0;
    }
    int ok;
    // With cseq at 20, an answer to 18 is accepted while the difference of 2 is below
    // RTSP_CSEQ_WINDOW, and 21 is dropped as not sent yet. During start-up just 20 would do, as
    // each step waits for a single answer.
    if (ctx->state == RTSP_STATE_PLAYING || ctx->state == RTSP_STATE_IDLE)
        ok = v <= ctx->cseq && ctx->cseq - v < RTSP_CSEQ_WINDOW;
    else
        ok = v == ctx->cseq;
    if (!ok)
        log_print_lv(LOG_LV_WARN, "%s, answer to CSeq %u while waiting for %u dropped\r\n",
                     "rtsp_client", v, ctx->cseq);
    return ok;
}

// The entry point for each message received. Returning 0 ends the session. tx_mutex is held from
// the check of the CSeq to the sending of the next request, so PLAY, PAUSE or TEARDOWN from the
// caller's thread cannot come between an answer and the state change it causes.
int rtsp_client_msg_handler(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    if (ctx == NULL || rx == NULL)
        return 0;
    int ok = 1;
    sys_os_mutex_enter(ctx->tx_mutex);
    if (rx->msg_type == RTSP_MSG_TYPE_REQUEST) {
        ok = answer_server_request(ctx, rx);
    } else if (rx->msg_type != RTSP_MSG_TYPE_RESPONSE) {
        ok = 0;
    } else if (!answers_request(ctx, rx)) {
        ok = 1;     // not the answer we wait for; the deadline covers a server that never sends it
    } else if (rx->msg_sub_type == 401) {
        // A 401 can come at any step, so it is caught before the switch and the state functions
        // need not know about authentication.
        ok = rtsp_unauth_res(ctx, rx);
    } else {
        // Any other accepted answer clears the resend bits, whereas a 401 reaches rtsp_unauth_res
        // with them still in place.
        rtsp_flags_change(ctx, RTSP_FLAG_RESEND_MASK, 0);
        switch (ctx->state) {
        case RTSP_STATE_OPTIONS:
            ok = options_res(ctx, rx);
            break;
        case RTSP_STATE_DESCRIBE:
            ok = describe_res(ctx, rx);
            break;
        case RTSP_STATE_SETUP:
        case RTSP_STATE_SETUP + 1:
        case RTSP_STATE_SETUP + 2:
        case RTSP_STATE_SETUP + 3:
            // The SETUP states are numbered by channel: RTSP_STATE_SETUP + 2 means the answer for
            // channel 2. The four cases must match the channel count.
            ok = setup_res(ctx, rx, (int)(ctx->state - RTSP_STATE_SETUP));
            break;
        case RTSP_STATE_PLAY:
            if (rx->msg_sub_type != RTSP_STATUS_OK)
                ok = refused(ctx, rx, "rtsp_play_res");
            else
                play_res(ctx, rx);
            break;
        // A refused request, such as a PAUSE or keep-alive the server does not like, is passed
        // over here and the stream keeps running.
        case RTSP_STATE_PLAYING:
            if (rx->msg_sub_type == RTSP_STATUS_OK)
                play_res(ctx, rx);
            break;
        default:
            break;
        }
    }
    // Taken and cleared under the lock, so one request from play_res leads to one rtsp_bc_start
    // even though the call itself waits until the lock is released.
    int bc_start = ctx->bc.start_pending;
    ctx->bc.start_pending = 0;
    sys_os_mutex_leave(ctx->tx_mutex);
    // Outside the send lock: the capture's callbacks run under its own lock and take ours.
    if (bc_start && ok)
        rtsp_bc_start(ctx);
    return ok;
}

/* ---- threads ---- */

static void keepalive(rtsp_client_ctx* ctx)
{
    sys_os_mutex_enter(ctx->tx_mutex);
    int64_t now = sys_os_get_uptime();
    // Called on each pass of the TCP loop but sends only when due. With a session timeout of 60
    // the request goes out RTSP_KEEPALIVE_MARGIN before the 60 are over, which leaves time for it
    // to arrive.
    if (ctx->state == RTSP_STATE_PLAYING &&
        (uint32_t)(now - ctx->keepalive_time) >= ctx->session_timeout - RTSP_KEEPALIVE_MARGIN) {
        // Moved on before sending, so a failed send is tried again after a full interval and not
        // on the next pass.
        ctx->keepalive_time = now;
        ctx->cseq++;
        if (rtsp_flags(ctx) & RTSP_FLAG_GET_PARAMETER)
            send_built(ctx, rcua_build_get_parameter(ctx));
        else
            send_built(ctx, rcua_build_options(ctx));
    }
    sys_os_mutex_leave(ctx->tx_mutex);
}

static void close_control(rtsp_client_ctx* ctx)
{
    // The lock keeps a sender in another thread from using a connection that is being taken down.
    // TLS and the tunnel are closed before the socket, and the descriptor is then marked invalid,
    // so calling this again does not close it twice.
    sys_os_mutex_enter(ctx->tx_mutex);
    rtsp_ssl_close(ctx);
    rtsp_tunnel_close(ctx);
    if (ctx->fd >= 0)
        close(ctx->fd);
    ctx->fd = INVALID_SOCKET_FD;
    sys_os_mutex_leave(ctx->tx_mutex);
}

static int connect_control(rtsp_client_ctx* ctx)
{
    if (rtsp_flags(ctx) & RTSP_FLAG_OVER_HTTP)
        return rtsp_over_http_start(ctx);
    if (rtsp_flags(ctx) & RTSP_FLAG_OVER_WS)
        return rtsp_over_ws_start(ctx);
    return rtsp_client_start(ctx);
}

static void wait_clear(uint32_t* flag)
{
    // Has no time limit: the thread must have been told to stop and woken beforehand, and the
    // caller must not be the thread that owns the flag, or the wait would not end.
    while (rtsp_flag_get(flag))
        usleep(RTSP_CLOSE_POLL_MS * 1000);
}

// Once its flag is clear: the thread is past its last touch of the session and only returns.
static void join_ended(SYS_THREAD* t)
{
    sys_os_join_thread(*t);
    *t = NULL;
}

static int compose_url(rtsp_client_ctx* ctx);

// UDP stayed silent after PLAY: end this attempt on the server and take everything down that
// the next one builds again, keeping the options, credentials and the player's callbacks.
static void reset_for_retry(rtsp_client_ctx* ctx)
{
    // Runs on the TCP thread itself. The order matters: TEARDOWN while the connection is still up,
    // then the UDP thread is stopped, and only then are the connection, depacketizers and sockets
    // it used taken down.
    sys_os_mutex_enter(ctx->tx_mutex);
    if (ctx->state != RTSP_STATE_IDLE) {
        ctx->cseq++;
        ctx->state = RTSP_STATE_IDLE;
        send_built(ctx, rcua_build_teardown(ctx));
    }
    sys_os_mutex_leave(ctx->tx_mutex);

    // Ends the UDP thread alone; running stays 1, as the TCP thread goes on to the second attempt.
    // The flag may drop only after the join below, or the UDP thread could miss it and carry on.
    rtsp_flag_set(&ctx->restart, 1);
    for (int i = 0; i < RTSP_CH_NUM; i++) {
        if (ctx->channels[i].rtp_fd >= 0)
            shutdown(ctx->channels[i].rtp_fd, SHUT_RD);
        if (ctx->channels[i].rtcp_fd >= 0)
            shutdown(ctx->channels[i].rtcp_fd, SHUT_RD);
    }
    wait_clear(&ctx->udp_rx_tid);
    join_ended(&ctx->udp_rx_thr);
    rtsp_flag_set(&ctx->restart, 0);

    close_control(ctx);
    rtsp_transport_reset_rx(ctx);
    // The rebuild happens under one lock, so rtsp_get_stream_info does not see a half-cleared
    // record. release_media goes first because it needs the codec fields that the memset wipes.
    sys_os_mutex_enter(ctx->tx_mutex);
    release_media(ctx);
    memset(&ctx->media_info, 0, sizeof(ctx->media_info));
    ctx->media_info.sample_rate = RTSP_DEFAULT_SAMPLE_RATE;
    ctx->media_info.channels = 1;
    for (int i = 0; i < RTSP_CH_NUM; i++) {
        rtsp_media_channel* ch = &ctx->channels[i];
        // The flags hold the choice of disabled channels, which next_channel must still find after
        // the channel is cleared.
        uint8_t keep = ch->flags;
        close_channel_fds(ch);
        memset(ch, 0, sizeof(*ch));
        ch->flags = keep;
        ch->rtp_fd = INVALID_SOCKET_FD;
        ch->rtcp_fd = INVALID_SOCKET_FD;
    }
    memset(ctx->src, 0, sizeof(ctx->src));
    memset(&ctx->udp_drops, 0, sizeof(ctx->udp_drops));
    ctx->sid[0] = '\0';
    ctx->session_timeout = RTSP_DEFAULT_TIMEOUT;
    rtsp_flags_change(ctx, RTSP_FLAG_AUTH | RTSP_FLAG_RESEND_MASK, 0);
    rtsp_flag_set(&ctx->udp_data, 0);
    rtsp_flag_set(&ctx->media_due, 0);
    compose_url(ctx);   // Content-Base may have replaced it
    sys_os_mutex_leave(ctx->tx_mutex);
}

static uint32_t elapsed_ms(uint32_t since)
{
    // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967290 to 10
    // it gives 16.
    return sys_os_get_ms() - since;
}

// The no-data watch of the thread that receives the media: code 7 once the server has owed
// media for nodata_passes seconds and none reached a depacketizer, code 5 when it comes again.
typedef struct nodata_watch {
    uint32_t rx_at;                     // sys_os_get_ms of the last media, or of the last pass nothing was owed
    uint32_t seen;                      // media_rx then
    int silent;                         // code 7 sent since
} nodata_watch;

// Starts the silence count at the present time and counter, so media received before this thread
// began does not count as new.
static void watch_start(rtsp_client_ctx* ctx, nodata_watch* w)
{
    w->rx_at = sys_os_get_ms();
    w->seen = __atomic_load_n(&ctx->media_rx, __ATOMIC_ACQUIRE);
    w->silent = 0;
}

static void watch_pass(rtsp_client_ctx* ctx, nodata_watch* w)
{
    uint32_t now = sys_os_get_ms();
    uint32_t n = __atomic_load_n(&ctx->media_rx, __ATOMIC_ACQUIRE);
    // Compared for difference, not for size, so a wrap of the counter still counts as new media.
    // The two events come in pairs: RESUME is sent only after a NODATA, and one silence gives a
    // single NODATA.
    if (n != w->seen) {
        w->seen = n;
        w->rx_at = now;
        if (w->silent) {
            w->silent = 0;
            rtsp_notify(ctx, RTSP_EVE_RESUME);
        }
    } else if (!rtsp_flag_get(&ctx->media_due)) {
        // While nothing is owed, as in a pause, the start of the silence moves along with the
        // clock. After a resume the full waiting time therefore applies again.
        w->rx_at = now;
    } else if (!w->silent && now - w->rx_at >= ctx->nodata_passes * RTSP_NODATA_PASS_MS) {
        // With nodata_passes at 10, this point is reached after ten seconds without media that was
        // owed.
        w->silent = 1;
        rtsp_notify(ctx, RTSP_EVE_NODATA);
    }
}

// One connection's life: 1 when it should be made again over interleaved TCP.
static int run_connection(rtsp_client_ctx* ctx)
{
    // Besides the retry value 1, the result is 0 for a connection that was made and then ended,
    // whose cleanup is left to the caller, and -1 for one that could not be made, which is closed
    // and reported here.
    uint32_t start = sys_os_get_ms();
    uint32_t req_at = start;
    uint32_t last_cseq = 0;
    uint32_t play_at = 0;
    int playing = 0;
    nodata_watch watch;
    int retry = 0;

    watch_start(ctx, &watch);

    ctx->open_at = start;
    if (!connect_control(ctx)) {
        rtsp_gate_leave(ctx);
        close_control(ctx);
        // An authentication failure of a tunnel handshake already ended the session; a
        // handshake the start time ran out on ends as any start that did.
        if (rtsp_flag_get(&ctx->end_event) == 0)
            rtsp_notify(ctx, rtsp_flag_get(&ctx->running) && elapsed_ms(start) >= ctx->start_timeout_ms
                                 ? RTSP_EVE_TIMEOUT
                                 : RTSP_EVE_CONNFAIL);
        return -1;
    }

    while (rtsp_flag_get(&ctx->running)) {
        int r = rtsp_tcp_rx(ctx);
        if (r == RTSP_RX_ERROR)
            break;
        // The server answered: it has taken this connection off its listen queue.
        if (r == RTSP_RX_DATA)
            rtsp_gate_answered(ctx);

        // The caller's thread can change these through rtsp_stop or a new PLAY, so one consistent
        // copy is taken for the checks of this pass.
        sys_os_mutex_enter(ctx->tx_mutex);
        uint32_t state = ctx->state;
        uint32_t cseq = ctx->cseq;
        int over_udp = !(rtsp_flags(ctx) & (RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_MC_IN_USE));
        // Going over to TCP is open only to plain unicast UDP, and only if TCP was not already
        // refused in this session.
        int can_retry = over_udp && transport_choosable(ctx) &&
                        !(ctx->fallback & RTSP_FB_TRIED_TCP);
        sys_os_mutex_leave(ctx->tx_mutex);

        // Deadlines of the start: each request's answer, and the whole way to PLAY's answer.
        if (state != RTSP_STATE_PLAYING && state != RTSP_STATE_IDLE) {
            // A new CSeq means a new request, so its own waiting time starts over: an OPTIONS
            // answered after three seconds takes nothing from the DESCRIBE that follows. The limit
            // for the whole start is not renewed, which bounds a server that is slow at each step.
            if (cseq != last_cseq) {
                last_cseq = cseq;
                req_at = sys_os_get_ms();
            }
            if (elapsed_ms(req_at) >= ctx->req_timeout_ms ||
                elapsed_ms(ctx->open_at) >= ctx->start_timeout_ms) {
                log_print_lv(LOG_LV_ERROR, "%s, no answer in time (state %u)\r\n", "tcp_rx_thread",
                             state);
                rtsp_notify(ctx, RTSP_EVE_TIMEOUT);
                break;
            }
        }

        // The time is noted on the first pass that sees PLAYING, as the wait for UDP packets must
        // not include the start-up.
        if (state == RTSP_STATE_PLAYING && !playing) {
            playing = 1;
            play_at = sys_os_get_ms();
        }
        if (over_udp && state == RTSP_STATE_PLAYING) {
            if (rtsp_flag_get(&ctx->udp_data)) {
                sys_os_mutex_enter(ctx->tx_mutex);
                remember_mode(ctx);
                sys_os_mutex_leave(ctx->tx_mutex);
            } else if (can_retry && elapsed_ms(play_at) >= ctx->udp_wait_ms) {
                log_print_lv(LOG_LV_WARN, "%s, no UDP packet after PLAY, going over TCP\r\n",
                             "tcp_rx_thread");
                // Leaves the loop with running still set; tcp_rx_thread then resets the session
                // and connects again.
                retry = 1;
                break;
            }
        }

        if (!(rtsp_flags(ctx) & RTSP_FLAG_RTP_OVER_TCP)) {
            // No-data detection is the UDP thread's.
            if (r == RTSP_RX_IDLE && rtsp_flag_get(&ctx->running))
                usleep(RTSP_UDP_IDLE_SLEEP_MS * 1000);
        } else if (rtsp_flag_get(&ctx->running)) {
            // Any byte makes a pass one with data: only what reached a depacketizer counts.
            watch_pass(ctx, &watch);
        }
        keepalive(ctx);
    }
    rtsp_gate_leave(ctx);
    return retry;
}

// Makes a connection and, if UDP stayed silent, one more over TCP. The start and end events are
// sent from here, apart from those for a connection that failed or timed out.
static void* tcp_rx_thread(void* arg)
{
    rtsp_client_ctx* ctx = (rtsp_client_ctx*)arg;
    // Ties the cancel token to this thread, so that net_cancel_fire in rtsp_close can cut its
    // waits short. It is released before the flag is cleared, since the token may be freed after
    // that.
    net_cancel_bind(ctx->cancel);
    rtsp_notify(ctx, RTSP_EVE_CONNECTING);

    int r = run_connection(ctx);
    if (r == 1 && rtsp_flag_get(&ctx->running)) {
        reset_for_retry(ctx);
        sys_os_mutex_enter(ctx->tx_mutex);
        // Marked as tried so that a refusal over TCP cannot lead back to UDP, and so that
        // remember_mode sees a fallback and records TCP for this server.
        ctx->fallback |= RTSP_FB_TRIED_UDP;
        set_mode(ctx, RTSP_MEMO_TCP);
        sys_os_mutex_leave(ctx->tx_mutex);
        r = run_connection(ctx);
    }
    if (r < 0) {
        log_print_lv(LOG_LV_DEBUG, "%s, exit\r\n", "tcp_rx_thread");
        net_cancel_bind(NULL);
        rtsp_flag_set(&ctx->tcp_rx_tid, 0);
        return NULL;
    }

    close_control(ctx);
    rtsp_transport_reset_rx(ctx);
    // A nonzero end_event means the session's end was already reported, and the player should not
    // get a second ending.
    if (rtsp_flag_get(&ctx->end_event) == 0)
        rtsp_notify(ctx, RTSP_EVE_STOPPED);
    log_print_lv(LOG_LV_DEBUG, "%s, exit\r\n", "tcp_rx_thread");
    net_cancel_bind(NULL);
    // Has to be the last use of ctx: once it is 0, wait_clear in rtsp_close returns and the
    // closing thread goes on to release the record.
    rtsp_flag_set(&ctx->tcp_rx_tid, 0);
    return NULL;
}

// Idleness is time since the last accepted packet: datagrams dropped as foreign or short
// wake the poll but must not count towards "no data".
static void* udp_rx_thread(void* arg)
{
    rtsp_client_ctx* ctx = (rtsp_client_ctx*)arg;
    nodata_watch watch;
    watch_start(ctx, &watch);
    while (rtsp_flag_get(&ctx->running) && !rtsp_flag_get(&ctx->restart)) {
        int r = rtsp_udp_rx(ctx);
        // Checked again because the receive may have returned just because the socket was shut
        // down, and such a pass must not raise a no-data event.
        if (!rtsp_flag_get(&ctx->running) || rtsp_flag_get(&ctx->restart))
            break;
        if (r == RTSP_RX_DATA)
            rtsp_flag_set(&ctx->udp_data, 1);
        watch_pass(ctx, &watch);
        rtsp_udp_drop_summary(ctx, 0);
    }
    rtsp_udp_drop_summary(ctx, 1);
    log_print_lv(LOG_LV_DEBUG, "%s, exit\r\n", "udp_rx_thread");
    // The last use of ctx by this thread; the waiting side then joins it and closes the sockets.
    rtsp_flag_set(&ctx->udp_rx_tid, 0);
    return NULL;
}

/* ---- start and close ---- */

static void copy_field(char* dst, size_t size, const char* src)
{
    // NULL keeps the stored value, so a caller can leave out what does not change. The second test
    // covers rtsp_start_url, which passes ctx->full_url as the source of its own copy.
    if (src == NULL || src == dst)
        return;
    text_copy(dst, (int)size, src);
}

static int compose_url(rtsp_client_ctx* ctx)
{
    // Builds the URL for the requests from the stored parts. A path "live" gets a slash in front
    // and "/live" does not, and an IPv6 host is put in brackets to keep its colons apart from the
    // port. Returns 0 if the result was cut off.
    const char* scheme = (rtsp_flags(ctx) & RTSP_FLAG_TLS) ? "rtsps" : "rtsp";
    const char* slash = ctx->path[0] == '/' ? "" : "/";
    int n;
    if (is_ipv6_address(ctx->host))
        n = snprintf(ctx->url, sizeof(ctx->url), "%s://[%s]:%u%s%s", scheme, ctx->host, ctx->port,
                     slash, ctx->path);
    else
        n = snprintf(ctx->url, sizeof(ctx->url), "%s://%s:%u%s%s", scheme, ctx->host, ctx->port,
                     slash, ctx->path);
    return n >= 0 && n < (int)sizeof(ctx->url);
}

// Starts a session, or sends PLAY from position 0 if one is already under way. Returning 1 means
// that the thread was started or the PLAY attempted; the outcome of connecting is reported through
// the notify callback.
int rtsp_start(rtsp_client_ctx* ctx, const char* full_url, const char* host, int port,
               const char* user, const char* pass)
{
    if (ctx == NULL)
        return 0;
    sys_os_mutex_enter(ctx->tx_mutex);
    uint32_t state = ctx->state;
    sys_os_mutex_leave(ctx->tx_mutex);
    if (state != RTSP_STATE_IDLE) {
        send_play(ctx, 0, 0);
        return 1;
    }
    // An idle state is not enough: after rtsp_stop the threads may still be running, and a second
    // pair would share the record with them. rtsp_close has to come in between.
    if (rtsp_flag_get(&ctx->tcp_rx_tid) || rtsp_flag_get(&ctx->udp_rx_tid)) {
        log_print_lv(LOG_LV_ERROR, "%s, session still running\r\n", "rtsp_start");
        return 0;
    }

    copy_field(ctx->full_url, sizeof(ctx->full_url), full_url);
    // rtsp_start_url has already filled this from the URL as the user gave it, so it is built here
    // just for a direct call.
    if (ctx->shown_url[0] == '\0')
        url_redact(ctx->full_url, ctx->shown_url, sizeof(ctx->shown_url));
    copy_field(ctx->host, sizeof(ctx->host), host);
    // A port outside 1 to 65535 leaves the current one, which is RTSP_DEFAULT_PORT after a reset.
    if (port > 0 && port <= 65535)
        ctx->port = (uint32_t)port;
    copy_field(ctx->auth_info.auth_name, sizeof(ctx->auth_info.auth_name), user);
    copy_field(ctx->auth_info.auth_pwd, sizeof(ctx->auth_info.auth_pwd), pass);
    if (ctx->path[0] == '\0' && ctx->full_url[0]) {
        char scheme[RTSP_SCHEME_LEN];
        int p = -1;
        // Only scheme, port and path are asked for, and of these just the path is kept. Host and
        // login come from the arguments or from earlier values.
        url_split(ctx->full_url, scheme, sizeof(scheme), NULL, 0, NULL, 0, NULL, 0, &p, ctx->path,
                  sizeof(ctx->path));
    }

    if (!compose_url(ctx)) {
        log_print_lv(LOG_LV_ERROR, "%s, url too long\r\n", "rtsp_start");
        return 0;
    }
    // Start with what worked for this server before.
    if (transport_choosable(ctx)) {
        int mode = rtsp_memo_get(ctx->host, ctx->port);
        if (mode != RTSP_MEMO_NONE)
            set_mode(ctx, mode);
    }

    // A token fired by an earlier close would end this session's waits at once.
    if (ctx->cancel && net_cancel_fired(ctx->cancel)) {
        net_cancel_free(ctx->cancel);
        ctx->cancel = NULL;
    }
    if (ctx->cancel == NULL)
        ctx->cancel = net_cancel_new();   // without one a connect still ends at its deadline
    rtsp_flag_set(&ctx->running, 1);
    // A session that ended by itself (its flags are clear) is joined before the next.
    join_ended(&ctx->tcp_rx_thr);
    join_ended(&ctx->udp_rx_thr);
    // Raised before the thread exists, so a thread that ends at once cannot clear the flag first
    // and leave it stuck at 1.
    rtsp_flag_set(&ctx->tcp_rx_tid, 1);
    ctx->tcp_rx_thr = sys_os_start_thread(tcp_rx_thread, ctx);
    if (!ctx->tcp_rx_thr) {
        rtsp_flag_set(&ctx->tcp_rx_tid, 0);
        log_print_lv(LOG_LV_ERROR, "%s, sys_os_create_thread failed!!!\r\n", "rtsp_start");
        return 0;
    }
    return 1;
}

// Splits the URL, turns its scheme into transport flags and passes the parts to rtsp_start.
// Returns 0 for a missing URL, an unknown scheme or an empty host, in each case before the
// session's settings are touched.
int rtsp_start_url(rtsp_client_ctx* ctx, const char* url, const char* user, const char* pass)
{
    char scheme[RTSP_SCHEME_LEN];
    char u[RTSP_USER_LEN];
    char p[RTSP_PASS_LEN];
    char host[RTSP_HOST_LEN];
    char path[RTSP_PATH_LEN];
    int port = -1;
    if (ctx == NULL || url == NULL)
        return 0;
    url_split(url, scheme, sizeof(scheme), u, sizeof(u), p, sizeof(p), host, sizeof(host), &port,
              path, sizeof(path));

    static const struct {
        const char* name;
        uint32_t bits;
    } schemes[] = {
        {"rtsp", 0},
        {"rtsps", RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_TLS},
        {"http", RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_OVER_HTTP},
        {"https", RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_OVER_HTTP},
        {"ws", RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_OVER_WS},
        {"wss", RTSP_FLAG_RTP_OVER_TCP | RTSP_FLAG_OVER_WS},
    };
    int k = -1;
    for (size_t i = 0; i < sizeof(schemes) / sizeof(schemes[0]); i++)
        if (strcasecmp(scheme, schemes[i].name) == 0)
            k = (int)i;
    if (k < 0 || host[0] == '\0') {
        log_print_lv(LOG_LV_ERROR, "%s, unusable url\r\n", "rtsp_start_url");
        return 0;
    }
    if (!url_redact(url, ctx->shown_url, sizeof(ctx->shown_url)))
        text_copy(ctx->shown_url, sizeof(ctx->shown_url), "(url too long)");
    if (schemes[k].bits) {
        // Each scheme with bits in the table needs RTP interleaved on its connection, so an
        // earlier request for multicast is dropped. Plain rtsp has none and keeps the transport
        // options as set.
        rtsp_flags_change(ctx, RTSP_FLAG_MC_REQUESTED, schemes[k].bits);
    }
    if (port <= 0)
        port = url_default_port(scheme);

    // The login comes from one source as a whole: if the URL names a user, its password is used
    // too, even an empty one, and the arguments are ignored. Empty arguments become NULL, which
    // makes copy_field keep the stored values.
    const char* use_user = u[0] ? u : (user && user[0] ? user : NULL);
    const char* use_pass = u[0] ? p : (pass && pass[0] ? pass : NULL);

    // Stored ahead of the call, so rtsp_start need not split the URL again unless the path is
    // empty.
    text_copy(ctx->path, sizeof(ctx->path), path);
    // Put together again from its parts without user and password, so full_url does not carry the
    // login.
    if (path[0] == '/')
        snprintf(ctx->full_url, sizeof(ctx->full_url), "%s://%s:%d%s", scheme, host, port, path);
    else
        snprintf(ctx->full_url, sizeof(ctx->full_url), "%s://%s:%d/%s", scheme, host, port, path);
    int ok = rtsp_start(ctx, ctx->full_url, host, port, use_user, use_pass);
    memset(p, 0, sizeof(p));
    return ok;
}

// Ends the session and resets the record for another start. It must not be called from either
// receive thread, for instance inside a media callback, because it waits for both to end.
void rtsp_close(rtsp_client_ctx* ctx)
{
    if (ctx == NULL)
        return;
    // Waits for a media callback that is running. After the lock is released media_cb finds no
    // function, so the player's object behind user can go away once this returns.
    sys_os_mutex_enter(ctx->cb_mutex);
    ctx->notify_cb = NULL;
    ctx->user = NULL;
    ctx->video_cb = NULL;
    ctx->audio_cb = NULL;
    ctx->rtcp_cb = NULL;
    ctx->metadata_cb = NULL;
    sys_os_mutex_leave(ctx->cb_mutex);

    // Wake both threads, wait for them, and only then close what they read.
    rtsp_flag_set(&ctx->running, 0);
    net_cancel_fire(ctx->cancel);
    rtsp_gate_wake();
    // The sockets are shut down but not yet closed: that wakes a blocked read while the descriptor
    // number stays taken, so the thread cannot end up reading from an unrelated new socket.
    sys_os_mutex_enter(ctx->tx_mutex);
    if (ctx->fd >= 0)
        shutdown(ctx->fd, SHUT_RDWR);
    if (ctx->rtsp_recv && ctx->rtsp_recv->cfd >= 0)
        shutdown(ctx->rtsp_recv->cfd, SHUT_RDWR);
    if (ctx->rtsp_send && ctx->rtsp_send->cfd >= 0)
        shutdown(ctx->rtsp_send->cfd, SHUT_RDWR);
    if (ctx->ws_http && ctx->ws_http->cfd >= 0)
        shutdown(ctx->ws_http->cfd, SHUT_RDWR);
    sys_os_mutex_leave(ctx->tx_mutex);
    wait_clear(&ctx->tcp_rx_tid);
    join_ended(&ctx->tcp_rx_thr);
    rtsp_gate_leave(ctx);
    // Talk-back stops sending before the sockets it sends on go.
    rtsp_bc_stop(ctx);

    // The TCP thread opens and replaces the channel sockets and can start the UDP thread, so this
    // is done only after it has been joined.
    for (int i = 0; i < RTSP_CH_NUM; i++) {
        if (ctx->channels[i].rtp_fd >= 0)
            shutdown(ctx->channels[i].rtp_fd, SHUT_RD);
        if (ctx->channels[i].rtcp_fd >= 0)
            shutdown(ctx->channels[i].rtcp_fd, SHUT_RD);
    }
    wait_clear(&ctx->udp_rx_tid);
    join_ended(&ctx->udp_rx_thr);
    for (int i = 0; i < RTSP_CH_NUM; i++) {
        rtsp_media_channel* ch = &ctx->channels[i];
        if (ch->rtp_fd >= 0)
            close(ch->rtp_fd);
        if (ch->rtcp_fd >= 0)
            close(ch->rtcp_fd);
        ch->rtp_fd = INVALID_SOCKET_FD;
        ch->rtcp_fd = INVALID_SOCKET_FD;
    }
    close_control(ctx);

    // Both threads are gone here and media_info still names the codecs, which is needed to release
    // the right depacketizers.
    release_media(ctx);
    // The tunnel's requests hold the login: they go through the one path that wipes it.
    rtsp_tunnel_close(ctx);
    rtsp_transport_reset_rx(ctx);
    plat_secret_wipe(&ctx->auth_info, sizeof(ctx->auth_info));
    // Puts port, transport, timeouts from the server and media fields back to their defaults.
    // Options and callbacks are lost as well and have to be set again before the next start.
    rtsp_client_set_default(ctx);
}
