/*
 * Turns H.264 RTP payloads into start-code-prefixed units gathered in the context buffer.
 * h264_rtp_rx lets rtp_data_rx check the packet and locate its payload, then h264_data_rx chooses
 * by unit type between copying a whole unit, joining fragments and unpacking an aggregate. The
 * shared helpers receive k_h264_rules for the codec-specific decisions and deliver at the marker
 * bit.
 */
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

// The first SPS and the first PPS win, because rtp_rx_keep_pset leaves a filled slot alone.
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

static int h264_is_vcl(const uint8_t* nal)
{
    int t = nal[0] & 0x1F;
    return t >= 1 && t <= 5;
}

static const RTP_NAL_RULES k_h264_rules = {h264_save_parameter_sets, h264_is_vcl};

int h264_handle_aggregated_packet(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    return rtp_rx_nal_aggregate(ctx, &k_h264_rules, p, len, 0, __FUNCTION__);
}

int h264_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (len == 0)
        return 0;
    // After a gap the partly built access unit is dropped, and closing the unit makes later
    // fragments of it be refused.
    if (ctx->loss) {
        ctx->length = 0;
        ctx->unit_open = 0;
    }

    int type = p[0] & 0x1F;
    uint32_t skip;          // payload bytes not copied
    int start_code;
    int complete;

    if (type <= 23 || type == 30 || type == 31) {
        // rtp_rx_nal_append saves parameter sets only from completed fragments, so a whole unit is
        // saved here.
        h264_save_parameter_sets(ctx, p, len);
        ctx->loss = 0;
        ctx->unit_open = 0;
        skip = 0;
        start_code = 1;
        complete = 1;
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
        // The start bit is set: indicator 0x7C and FU header 0x85 give back the NAL header 0x65.
        if (fu & 0x80) {
            // Rebuilt in place so the unit is copied once, straight into the assembly.
            p[1] = (uint8_t)((p[0] & 0xE0) | (fu & 0x1F));
            ctx->loss = 0;
            skip = 1;
            start_code = 1;
        } else {
            if (!rtp_rx_fragment_continues(ctx))
                return 0;
            // The NAL header was written with the first fragment, so both FU bytes are left out.
            skip = 2;
            start_code = 0;
        }
    } else {
        // STAP-B and MTAP belong to the interleaved mode, which is never negotiated.
        return 0;
    }
    const int fragment = type == H264_NAL_FU_A || type == H264_NAL_FU_B;
    return rtp_rx_nal_append(ctx, &k_h264_rules, p + skip, len - skip, start_code, fragment, complete, __FUNCTION__);
}
