#include "h264_rtp_rx.h"

#include <string.h>

#include "byte_order.h"
#include "sys_log.h"

int h264_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user)
{
    return rtp_rx_ctx_init(ctx, RTP_RX_VIDEO_BLOCK, cb, user);
}

void h264_rx_deinit(rtp_rx_ctx* ctx)
{
    rtp_rx_ctx_deinit(ctx);
}

int h264_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len)
{
    if (ctx == NULL || !rtp_data_rx(ctx, packet, len))
        return 0;
    return h264_data_rx(ctx, ctx->payload, ctx->payload_len);
}

void h264_save_parameter_sets(rtp_rx_ctx* ctx, const uint8_t* nal, uint32_t size)
{
    if (size == 0 || size > RTP_RX_PSET_MAX)
        return;
    H264_RX_TAIL* t = &ctx->t.h264;
    int type = nal[0] & 0x1F;
    if (type == H264_NAL_SPS)
        rtp_rx_keep_pset(t->sps, &t->sps_len, nal, size);
    else if (type == H264_NAL_PPS)
        rtp_rx_keep_pset(t->pps, &t->pps_len, nal, size);
}

int h264_handle_aggregated_packet(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    int mid_unit = ctx->length > 0;
    int has_vcl = 0;
    while (len >= 3) {
        uint32_t size = get_be16(p);
        p += 2;
        len -= 2;
        if (size > len) {
            log_print_lv(LOG_LV_ERROR, "%s, nal size exceeds length: %d %d\n", __FUNCTION__, (int)size, (int)len);
            ctx->malformed++;
            return 0;
        }
        if (size > 0)
            h264_save_parameter_sets(ctx, p, size);
        if ((uint64_t)size + ctx->length + 4 >= ctx->capacity) {
            if (ctx->marker) {
                ctx->length = 0;
                log_print_lv(LOG_LV_ERROR, "%s, packet too big %d!!!\r\n", __FUNCTION__, (int)(size + 4));
            } else {
                log_print_lv(LOG_LV_ERROR, "%s, packet too big %d!!!\r\n", __FUNCTION__, (int)(size + ctx->length + 4));
            }
            return 0;
        }
        if (size > 0) {
            int t = p[0] & 0x1F;
            has_vcl |= (t >= 1 && t <= 5);
        }
        rtp_rx_append_unit(ctx, p, size, 1);
        p += size;
        len -= size;
    }
    // Parameter sets that open an access unit go out as a frame of their own. Inside an access
    // unit (encoders that repeat SPS/PPS before every IDR slice) they wait for the marker:
    // delivering there would split one picture over several frames.
    if (ctx->marker || (!mid_unit && !has_vcl))
        rtp_rx_deliver(ctx, ctx->data, ctx->length);
    return 1;
}

int h264_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (len == 0)
        return 0;
    if (ctx->loss) {
        ctx->length = 0;
        ctx->unit_open = 0;
    }

    int type = p[0] & 0x1F;
    uint32_t skip;          // payload bytes not copied
    int start_code;
    int complete;
    uint8_t* src;

    if (type <= 23 || type == 30 || type == 31) {
        h264_save_parameter_sets(ctx, p, len);
        ctx->loss = 0;
        ctx->unit_open = 0;
        skip = 0;
        start_code = 1;
        complete = 1;
        src = p;
    } else if (type == H264_NAL_STAP_A) {
        ctx->unit_open = 0;
        return h264_handle_aggregated_packet(ctx, p + 1, len - 1);
    } else if (type == H264_NAL_FU_A || type == H264_NAL_FU_B) {
        if (len < 2) {
            ctx->malformed++;
            return 0;
        }
        uint8_t fu = p[1];
        complete = (fu & 0x40) != 0;
        if (fu & 0x80) {
            // Rebuilt in place so the unit is copied once, straight into the assembly.
            p[1] = (uint8_t)((p[0] & 0xE0) | (fu & 0x1F));
            ctx->loss = 0;
            skip = 1;
            start_code = 1;
            src = p + 1;
        } else {
            if (!ctx->unit_open) {
                // The unit's start is missing; the access unit ends broken at its marker.
                if (ctx->marker)
                    ctx->length = 0;
                return 0;
            }
            skip = 2;
            start_code = 0;
            src = p + 2;
        }
    } else {
        // STAP-B and MTAP belong to the interleaved mode, which is never negotiated.
        return 0;
    }

    uint64_t need = (uint64_t)len + ctx->length + 4 - skip;
    if (need >= ctx->capacity) {
        if (ctx->marker) {
            ctx->length = 0;
            need = 4 + len - skip;
        }
        ctx->unit_open = 0;
        log_print_lv(LOG_LV_ERROR, "%s, fragment packet too big %d!!!\r\n", __FUNCTION__, (int)need);
        return 0;
    }
    if (type == H264_NAL_FU_A || type == H264_NAL_FU_B) {
        if (start_code)
            ctx->unit_off = ctx->length + 4;
        rtp_rx_append_unit(ctx, src, len - skip, start_code);
        // A parameter set split over fragments is kept whole or not at all.
        if (complete)
            h264_save_parameter_sets(ctx, ctx->data + ctx->unit_off, ctx->length - ctx->unit_off);
    } else {
        rtp_rx_append_unit(ctx, src, len - skip, start_code);
    }
    ctx->unit_open = !complete;

    if (complete && ctx->marker)
        rtp_rx_deliver(ctx, ctx->data, ctx->length);
    return 1;
}
