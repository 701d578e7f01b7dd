#include "rtp_rx.h"

#include <stdlib.h>
#include <string.h>

#include "byte_order.h"
#include "sys_log.h"

int rtp_rx_ctx_init(rtp_rx_ctx* ctx, uint32_t block_size, rtp_frame_cb cb, void* user)
{
    if (ctx == NULL || block_size <= RTP_RX_HEADROOM)
        return 0;
    memset(ctx, 0, sizeof(*ctx));
    ctx->buffer = (uint8_t*)malloc(block_size);
    if (ctx->buffer == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc %u failed\r\n", __FUNCTION__, block_size);
        return 0;
    }
    ctx->data = ctx->buffer + RTP_RX_HEADROOM;
    ctx->capacity = block_size - RTP_RX_HEADROOM;
    ctx->cb = cb;
    ctx->user = user;
    return 1;
}

void rtp_rx_ctx_deinit(rtp_rx_ctx* ctx)
{
    if (ctx == NULL)
        return;
    free(ctx->buffer);
    memset(ctx, 0, sizeof(*ctx));
}

void rtp_rx_deliver(rtp_rx_ctx* ctx, uint8_t* data, uint32_t len)
{
    if (len > 0 && ctx->cb)
        ctx->cb(data, len, ctx->ts, ctx->seq, ctx->user);
    ctx->length = 0;
}

int rtp_rx_fits(rtp_rx_ctx* ctx, uint64_t need)
{
    if (need < ctx->capacity)
        return 1;
    // Only video blocks grow; audio frames are small by nature.
    if (ctx->capacity + RTP_RX_HEADROOM < RTP_RX_VIDEO_BLOCK || need + RTP_RX_HEADROOM >= RTP_RX_VIDEO_BLOCK_MAX)
        return 0;
    uint64_t block = (uint64_t)ctx->capacity + RTP_RX_HEADROOM;
    while (block < need + RTP_RX_HEADROOM + 1)
        block *= 2;
    if (block > RTP_RX_VIDEO_BLOCK_MAX)
        block = RTP_RX_VIDEO_BLOCK_MAX;
    uint8_t* grown = (uint8_t*)realloc(ctx->buffer, (size_t)block);
    if (grown == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, realloc %u failed\r\n", __FUNCTION__, (unsigned)block);
        return 0;
    }
    ctx->buffer = grown;
    ctx->data = grown + RTP_RX_HEADROOM;
    ctx->capacity = (uint32_t)block - RTP_RX_HEADROOM;
    return 1;
}

static const uint8_t k_start_code[4] = {0, 0, 0, 1};

void rtp_rx_append_unit(rtp_rx_ctx* ctx, const uint8_t* p, uint32_t n, int with_start_code)
{
    uint8_t* d = ctx->data + ctx->length;
    if (with_start_code) {
        memcpy(d, k_start_code, 4);
        d += 4;
        ctx->length += 4;
    }
    memcpy(d, p, n);
    ctx->length += n;
}

void rtp_rx_keep_pset(uint8_t* slot, int32_t* slot_len, const uint8_t* nal, uint32_t size)
{
    if (*slot_len != 0)
        return;
    memcpy(slot, k_start_code, 4);
    memcpy(slot + 4, nal, size);
    *slot_len = (int32_t)size + 4;
}

int rtp_data_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len)
{
    if (ctx == NULL || packet == NULL || len < RTP_HDR_LEN)
        goto bad;
    {
        uint32_t flags = get_be32(packet);
        uint32_t ts = get_be32(packet + 4);
        uint32_t ssrc = get_be32(packet + 8);
        if ((flags >> 30) != RTP_VERSION)
            goto bad;

        uint32_t off = RTP_HDR_LEN + ((flags >> 24) & 0x0F) * 4;
        if (off > len)
            goto bad;
        if (flags & 0x10000000) {
            if (len - off < 4)
                goto bad;
            uint32_t ext = 4 + (uint32_t)get_be16(packet + off + 2) * 4;
            if (ext > len - off)
                goto bad;
            off += ext;
        }
        uint32_t plen = len - off;
        if (flags & 0x20000000) {
            if (plen == 0)
                goto bad;
            uint32_t pad = packet[len - 1];
            if (pad > plen)
                goto bad;
            plen -= pad;
        }

        uint16_t seq = (uint16_t)(flags & 0xFFFF);
        uint8_t pt = (uint8_t)((flags >> 16) & 0x7F);

        // A repeat of the packet just taken would otherwise throw away the frame it belongs to.
        if (ctx->seq != 0 && seq == ctx->seq && ts == ctx->ts && ssrc == ctx->ssrc && pt == ctx->pt) {
            ctx->duplicates++;
            return 0;
        }

        // A packet from just behind the last one (a late duplicate, or a straggler whose gap
        // was already counted) would only mark a second and third loss and throw away the frame
        // being assembled after it: it is dropped and changes nothing.
        if (ctx->seq != 0 && ssrc == ctx->ssrc && pt == ctx->pt) {
            const int16_t ahead = (int16_t)(uint16_t)(seq - ctx->seq);
            if (ahead <= 0 && ahead > -RTP_RX_STALE_WINDOW) {
                ctx->stale++;
                return 0;
            }
        }

        if (ctx->pt == 0) {
            ctx->pt = pt;
        } else if (pt != ctx->pt) {
            ctx->pt = pt;
            ctx->loss = 0;
            ctx->seq = 0;
        }

        if (ctx->ssrc != 0 && ssrc != ctx->ssrc)
            log_print_lv(LOG_LV_WARN, "%s, prev ssrc[%u], cur ssrc[%u]!!!\r\n", __FUNCTION__, ctx->ssrc, ssrc);
        ctx->ssrc = ssrc;

        // Only the next number is in order: a single missing packet is a hole in a frame too.
        if (ctx->seq != 0) {
            if (seq == (uint16_t)(ctx->seq + 1)) {
                ctx->loss = 0;
            } else {
                ctx->loss = 1;
                log_print_lv(LOG_LV_WARN, "%s RTP LOSS prev=%u cur=%u\r\n", __FUNCTION__, ctx->seq, seq);
            }
        }

        ctx->seq = seq;
        ctx->ts = ts;
        ctx->payload = packet + off;
        ctx->payload_len = plen;
        ctx->marker = (flags >> 23) & 1;
        return 1;
    }
bad:
    if (ctx)
        ctx->malformed++;
    return 0;
}

int rtp_rx_nal_aggregate(rtp_rx_ctx* ctx, const RTP_NAL_RULES* r, uint8_t* p, uint32_t len, int don_len,
                         const char* fn)
{
    int mid_unit = ctx->length > 0;
    int has_vcl = 0;
    while (len >= 3) {
        uint32_t size = get_be16(p);
        p += 2;
        len -= 2;
        if (size > len) {
            log_print_lv(LOG_LV_ERROR, "%s, nal size exceeds length: %d %d\n", fn, (int)size, (int)len);
            ctx->malformed++;
            return 0;
        }
        if (size > 0)
            r->save_pset(ctx, p, size);
        if (!rtp_rx_fits(ctx, (uint64_t)size + ctx->length + 4)) {
            if (ctx->marker) {
                ctx->length = 0;
                log_print_lv(LOG_LV_ERROR, "%s, packet too big %d!!!\r\n", fn, (int)(size + 4));
            } else {
                log_print_lv(LOG_LV_ERROR, "%s, packet too big %d!!!\r\n", fn, (int)(size + ctx->length + 4));
            }
            return 0;
        }
        if (size > 0)
            has_vcl |= r->is_vcl(p);
        rtp_rx_append_unit(ctx, p, size, 1);
        p += size;
        len -= size;
        if (len > 0 && (uint32_t)don_len <= len) {
            p += don_len;
            len -= (uint32_t)don_len;
        }
    }
    // Parameter sets that open an access unit go out as a frame of their own. Inside an access
    // unit (encoders that repeat SPS/PPS before every IDR slice) they wait for the marker:
    // delivering there would split one picture over several frames.
    if (ctx->marker || (!mid_unit && !has_vcl))
        rtp_rx_deliver(ctx, ctx->data, ctx->length);
    return 1;
}

int rtp_rx_fragment_continues(rtp_rx_ctx* ctx)
{
    if (ctx->unit_open)
        return 1;
    // The unit's start is missing; the access unit ends broken at its marker.
    if (ctx->marker)
        ctx->length = 0;
    return 0;
}

int rtp_rx_nal_append(rtp_rx_ctx* ctx, const RTP_NAL_RULES* r, const uint8_t* src, uint32_t n, int start_code,
                      int fragment, int complete, const char* fn)
{
    uint64_t need = (uint64_t)n + ctx->length + 4;
    if (!rtp_rx_fits(ctx, need)) {
        if (ctx->marker) {
            ctx->length = 0;
            need = 4 + (uint64_t)n;
        }
        ctx->unit_open = 0;
        log_print_lv(LOG_LV_ERROR, "%s, fragment packet too big %d!!!\r\n", fn, (int)need);
        return 0;
    }
    if (fragment && start_code)
        ctx->unit_off = ctx->length + 4;
    rtp_rx_append_unit(ctx, src, n, start_code);
    // A parameter set split over fragments is kept whole or not at all.
    if (fragment && complete)
        r->save_pset(ctx, ctx->data + ctx->unit_off, ctx->length - ctx->unit_off);
    ctx->unit_open = !complete;

    if (complete && ctx->marker)
        rtp_rx_deliver(ctx, ctx->data, ctx->length);
    return 1;
}
