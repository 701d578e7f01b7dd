#include "rtsp_bc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include "byte_order.h"
#include "net_util.h"
#include "rtsp_client.h"
#include "rtsp_codec.h"
#include "rtsp_msg.h"
#include "sys_log.h"
#include "sys_os.h"

#define RTP_BC_G722_CLOCK 8000  // RFC 3551: G.722's RTP clock runs at 8 kHz
#define RTSP_BC_G722_RATE 16000 // while it samples at 16 kHz
#define RTSP_BC_TS_SLACK_DIV 2  // a drift of half a second from the wall clock re-anchors

static const rtsp_bc_capture_ops* g_capture_ops = NULL;

void rtsp_bc_set_capture_ops(const rtsp_bc_capture_ops* ops)
{
    __atomic_store_n(&g_capture_ops, ops, __ATOMIC_RELEASE);
}

static const rtsp_bc_capture_ops* capture_ops()
{
    return __atomic_load_n(&g_capture_ops, __ATOMIC_ACQUIRE);
}

static void put_u16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static void put_u32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

int rtp_tcp_tx(rtsp_client_ctx* ctx, uint8_t* bytes, int len)
{
    if (ctx == NULL || bytes == NULL || len < 0)
        return -1;
    if (len == 0)
        return 0;
    int n = rtsp_conn_send(ctx, bytes, len);
    if (n != len) {
        log_print_lv(LOG_LV_ERROR, "%s, send failed, fd[%d], tlen[%d,%d], err[%d][%s]!!!\r\n",
                     "rtp_tcp_tx", (int)ctx->fd, n, len, errno, strerror(errno));
        return -1;
    }
    return len;
}

int rtp_udp_tx(rtsp_client_ctx* ctx, int index, uint8_t* bytes, int len)
{
    if (ctx == NULL || bytes == NULL || len < 0 || index != RTSP_CH_BACK)
        return -1;
    rtsp_media_channel* ch = &ctx->channels[RTSP_CH_BACK];
    struct sockaddr_storage sa;
    socklen_t sl = 0;
    memset(&sa, 0, sizeof(sa));
    HOST_ADDRS mc;
    const HOST_ADDRS* addrs = &ctx->addrs;
    if (rtsp_flags(ctx) & RTSP_FLAG_MC_IN_USE) {
        memset(&mc, 0, sizeof(mc));
        if (!get_address_by_name(ch->destination, NET_PROTO_UDP, &mc))
            return -1;
        addrs = &mc;
        if (mc.ipv6_found) {
            struct sockaddr_in6 a = mc.ipv6_addr;
            a.sin6_port = htons(ch->r_port);
            memcpy(&sa, &a, sizeof(a));
            sl = sizeof(a);
        }
    }
    if (sl == 0) {
        if (addrs->ipv4_found) {
            struct sockaddr_in a = addrs->ipv4_addr;
            a.sin_port = htons(ch->r_port);
            memcpy(&sa, &a, sizeof(a));
            sl = sizeof(a);
        } else if (addrs->ipv6_found) {
            struct sockaddr_in6 a = addrs->ipv6_addr;
            a.sin6_port = htons(ch->r_port);
            memcpy(&sa, &a, sizeof(a));
            sl = sizeof(a);
        } else {
            return -1;
        }
    }
    if (ch->rtp_fd < 0)
        return -1;
    ssize_t n = sendto(ch->rtp_fd, bytes, (size_t)len, 0, (struct sockaddr*)&sa, sl);
    if (n < len) {
        char host[INET6_ADDRSTRLEN] = "";
        if (sa.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &((struct sockaddr_in6*)&sa)->sin6_addr, host, sizeof(host));
        else
            inet_ntop(AF_INET, &((struct sockaddr_in*)&sa)->sin_addr, host, sizeof(host));
        log_print_lv(LOG_LV_ERROR, "%s, send failed. slen = %d, size = %d, [%s:%d]\r\n",
                     "rtp_udp_tx", (int)n, len, host, (int)ch->r_port);
    }
    return n < 0 ? -1 : (int)n;
}

int rtp_bc_tx(rtsp_client_ctx* ctx, uint8_t* payload, int len, uint32_t ts, int marker)
{
    if (ctx == NULL || payload == NULL || len < 0)
        return -1;
    int over_tcp = (rtsp_flags(ctx) & RTSP_FLAG_RTP_OVER_TCP) != 0;
    uint8_t* rtp = payload - RTP_BC_HDR_LEN;
    rtp[0] = 0x80;
    rtp[1] = (uint8_t)((marker ? 0x80 : 0) | (ctx->bc.pt & 0x7F));
    put_u16(rtp + 2, ctx->bc.seq & RTSP_BC_SEQ_MASK);
    put_u32(rtp + 4, ts);
    put_u32(rtp + 8, ctx->bc.ssrc);
    int total = len + RTP_BC_HDR_LEN;
    int r;
    if (over_tcp) {
        uint8_t* p = rtp - 4;
        p[0] = '$';
        p[1] = (uint8_t)ctx->channels[RTSP_CH_BACK].interleaved;
        put_u16(p + 2, (uint32_t)total);
        total += 4;
        r = rtp_tcp_tx(ctx, p, total);
    } else {
        r = rtp_udp_tx(ctx, RTSP_CH_BACK, rtp, total);
    }
    ctx->bc.seq = (ctx->bc.seq + 1) & RTSP_BC_SEQ_MASK;
    return r == total ? total : -1;
}

int rtp_bc_aac_tx(rtsp_client_ctx* ctx, uint8_t* frame, int len, uint32_t ts)
{
    if (ctx == NULL || frame == NULL || len <= 0)
        return 0;
    if (len >= 7 && frame[0] == 0xFF && frame[1] >= 0xF0) {
        frame += 7;
        len -= 7;
        if (len == 0)
            return 0;
    }
    uint32_t au_size = (uint32_t)len & 0x1FFF;
    int r = 0;
    for (int off = 0; off < len;) {
        int chunk = len - off > RTP_BC_AAC_CHUNK ? RTP_BC_AAC_CHUNK : len - off;
        uint8_t* p = frame + off - RTP_BC_AAC_HDR_LEN;
        // Earlier chunks' bytes in front were sent already: the header may overwrite them.
        p[0] = 0x00;
        p[1] = 0x10;
        put_u16(p + 2, au_size << 3);
        int last = off + chunk >= len;
        r = rtp_bc_tx(ctx, p, chunk + RTP_BC_AAC_HDR_LEN, ts, last);
        if (r < 0)
            return r;
        off += chunk;
    }
    return r;
}

/* ---- the session's link to the capture ---- */

int rtsp_bc_start(rtsp_client_ctx* ctx)
{
    const rtsp_bc_capture_ops* ops = capture_ops();
    if (ctx == NULL || !(rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL) || ctx->bc.capture)
        return 0;
    int count = ops ? ops->device_count() : 0;
    if (count <= 0 || ctx->bc.device_index >= (uint32_t)count) {
        log_print_lv(LOG_LV_WARN, "%s, no capture device %u (of %d), nothing is sent\r\n",
                     "rtsp_bc_start", ctx->bc.device_index, count);
        return 0;
    }
    void* cap = ops->get_instance(ctx->bc.device_index);
    if (cap == NULL)
        return 0;
    // Published under the send lock: other threads look at it to tell whether talk-back runs.
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->bc.capture = cap;
    sys_os_mutex_leave(ctx->tx_mutex);
    ops->add_callback(cap, rtsp_bc_cb, ctx);
    if (!ops->init_capture(cap, ctx->bc.codec, ctx->bc.sample_rate, ctx->bc.channels,
                           ctx->bc.bit_per_sample * 8) ||
        !ops->start_capture(cap)) {
        log_print_lv(LOG_LV_ERROR, "%s, capture device %u did not start\r\n", "rtsp_bc_start",
                     ctx->bc.device_index);
        return 0;
    }
    return 1;
}

void rtsp_bc_stop(rtsp_client_ctx* ctx)
{
    const rtsp_bc_capture_ops* ops = capture_ops();
    if (ctx == NULL || ctx->bc.capture == NULL || ops == NULL)
        return;
    ops->del_callback(ctx->bc.capture, rtsp_bc_cb, ctx);
    ops->free_instance(ctx->bc.device_index);
    sys_os_mutex_enter(ctx->tx_mutex);
    ctx->bc.capture = NULL;
    sys_os_mutex_leave(ctx->tx_mutex);
}

static uint32_t bc_clock(const rtsp_bc_info* bc)
{
    if (bc->codec == AUDIO_CODEC_G722 || bc->sample_rate == 0)
        return RTP_BC_G722_CLOCK;
    return bc->sample_rate;
}

// The sending time on the codec's clock, advanced by each frame's samples so that a frame's
// timestamp is where its sound starts: receivers that cut AAC access units by timestamp (RFC
// 3640 index deltas) lose or repeat frames when the capture thread's scheduling jitter shows
// in them. Far from the wall clock (the microphone was off, the capture stalled) it starts anew
// from the wall clock.
uint32_t rtsp_bc_next_ts(rtsp_bc_info* bc, int samples, uint32_t now_ts)
{
    uint32_t clock = bc_clock(bc);
    if (!bc->ts_started || abs((int32_t)(now_ts - bc->ts_next)) > (int32_t)(clock / RTSP_BC_TS_SLACK_DIV)) {
        bc->ts_next = now_ts;
        bc->ts_started = 1;
    }
    uint32_t ts = bc->ts_next;
    uint32_t rate = bc->codec == AUDIO_CODEC_G722 ? RTSP_BC_G722_RATE : bc->sample_rate;
    if (samples > 0 && rate > 0)
        bc->ts_next += (uint32_t)((uint64_t)samples * clock / rate);
    return ts;
}

void rtsp_bc_cb(uint8_t* data, int len, int samples, void* user)
{
    rtsp_client_ctx* ctx = (rtsp_client_ctx*)user;
    if (ctx == NULL || data == NULL || len <= 0)
        return;
    uint32_t fl = rtsp_flags(ctx);
    if (!(fl & RTSP_FLAG_BACKCHANNEL) || !(fl & RTSP_FLAG_BC_DATA))
        return;
    if (len > RTSP_BC_FRAME_MAX) {
        log_print_lv(LOG_LV_WARN, "%s, frame of %d bytes dropped\r\n", "rtsp_bc_cb", len);
        return;
    }
    uint8_t* buf = (uint8_t*)malloc((size_t)len + RTSP_BC_HEAD_ROOM);
    if (buf == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc failed!!!\r\n", "rtsp_bc_cb");
        return;
    }
    uint8_t* frame = buf + RTSP_BC_HEAD_ROOM;
    memcpy(frame, data, (size_t)len);
    // The connection's one send lock: talk-back shares the socket with requests. The microphone
    // is looked at again under it: a frame that waited for the lock while it was switched off
    // is not sent after the switch, and whoever reads the sequence number under the lock then
    // sees every packet that went.
    sys_os_mutex_enter(ctx->tx_mutex);
    if ((rtsp_flags(ctx) & RTSP_FLAG_BC_DATA) && ctx->state == RTSP_STATE_PLAYING &&
        ctx->channels[RTSP_CH_BACK].setup) {
        uint32_t ts = rtsp_bc_next_ts(&ctx->bc, samples, rtp_timestamp_now(bc_clock(&ctx->bc)));
        if (ctx->bc.codec == AUDIO_CODEC_AAC)
            rtp_bc_aac_tx(ctx, frame, len, ts);
        else
            rtp_bc_tx(ctx, frame, len, ts, 1);
    }
    sys_os_mutex_leave(ctx->tx_mutex);
    free(buf);
}
