/*
 * Turns H.265 RTP payloads into start-code-prefixed units in the context buffer. h265_rtp_rx has
 * rtp_data_rx check the packet, then h265_data_rx sorts the payload into aggregate, fragment or
 * whole unit and passes it to the shared helpers with k_h265_rules. Loss, the open-unit flag and
 * the assembled length carry over from packet to packet in the context.
 */
#include "h265_rtp_rx.h"

#include <string.h>

#include "byte_order.h"
#include "sys_log.h"

int h265_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user)
{
    return rtp_rx_ctx_init(ctx, RTP_RX_VIDEO_BLOCK, cb, user);
}

void h265_rx_deinit(rtp_rx_ctx* ctx)
{
    rtp_rx_ctx_deinit(ctx);
}

// Call this after h265_rx_init, which zeroes the whole context and with it this flag.
void h265_rx_set_don(rtp_rx_ctx* ctx, int sprop_max_don_diff)
{
    ctx->t.h265.don_present = sprop_max_don_diff > 0;
}

int h265_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len)
{
    if (ctx == NULL || !rtp_data_rx(ctx, packet, len))
        return 0;
    return h265_data_rx(ctx, ctx->payload, ctx->payload_len);
}

// A unit needs its full 2-byte header, and only the first VPS, SPS and PPS are kept.
void h265_save_parameter_sets(rtp_rx_ctx* ctx, const uint8_t* nal, uint32_t size)
{
    if (size < 2 || size > RTP_RX_PSET_MAX)
        return;
    H265_RX_TAIL* t = &ctx->t.h265;
    switch ((nal[0] >> 1) & 0x3F) {
    case H265_NAL_VPS: rtp_rx_keep_pset(t->vps, &t->vps_len, nal, size); break;
    case H265_NAL_SPS: rtp_rx_keep_pset(t->sps, &t->sps_len, nal, size); break;
    case H265_NAL_PPS: rtp_rx_keep_pset(t->pps, &t->pps_len, nal, size); break;
    default: break;
    }
}

// Types 0 to 31 carry picture data; an aggregate without any may be delivered before the marker.
static int h265_is_vcl(const uint8_t* nal)
{
    return ((nal[0] >> 1) & 0x3F) <= 31;
}

static const RTP_NAL_RULES k_h265_rules = {h265_save_parameter_sets, h265_is_vcl};

int h265_handle_aggregated_packet(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    // Every unit after the first carries a 1-byte DOND in front of its size.
    return rtp_rx_nal_aggregate(ctx, &k_h265_rules, p, len, ctx->t.h265.don_present ? 1 : 0, __FUNCTION__);
}

int h265_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (len < 2)
        return 0;
    // The data before a gap cannot be completed, so assembly restarts and stray fragments find no
    // open unit.
    if (ctx->loss) {
        ctx->length = 0;
        ctx->unit_open = 0;
    }

    int don = ctx->t.h265.don_present != 0;
    int type = (p[0] >> 1) & 0x3F;
    uint32_t skip;          // payload bytes not copied
    int start_code;
    int complete;

    if (type == H265_NAL_AP) {
        ctx->unit_open = 0;
        if (!don)
            return h265_handle_aggregated_packet(ctx, p + 2, len - 2);
        // A 2-byte DONL follows the 2-byte payload header here, which puts the first unit's size
        // at offset 4.
        if (len < 4) {
            ctx->malformed++;
            return 0;
        }
        return h265_handle_aggregated_packet(ctx, p + 4, len - 4);
    }

    if (type == H265_NAL_FU) {
        if (len < 3) {
            ctx->malformed++;
            return 0;
        }
        uint8_t fu = p[2];
        complete = (fu & 0x40) != 0;
        if (fu & 0x80) {
            // The rebuilt header must end right before the body, which starts at byte 3, or at
            // byte 5 behind a DONL.
            uint32_t at = don ? 3 : 1;
            if (don && len < 5) {
                ctx->malformed++;
                return 0;
            }
            // Rebuilt in place over the FU header (or the DONL) so the unit is copied once.
            uint8_t h0 = (uint8_t)((p[0] & 0x81) | ((fu << 1) & 0x7E));
            // Read before the writes below, since without a DONL p[at] is p[1] itself. For
            // example, p[0] 0x62 with FU header 0x93 gives h0 0x26, which is type 19.
            uint8_t h1 = p[1];
            p[at] = h0;
            p[at + 1] = h1;
            ctx->loss = 0;
            skip = at;
            start_code = 1;
        } else {
            if (!rtp_rx_fragment_continues(ctx))
                return 0;
            skip = don ? 5 : 3;
            if (len < skip) {
                ctx->malformed++;
                return 0;
            }
            start_code = 0;
        }
    } else {
        skip = 0;
        // A single NAL unit packet carries its DONL between the header and the body.
        if (don && type < H265_NAL_AP) {
            if (len < 4) {
                ctx->malformed++;
                return 0;
            }
            // The 2-byte header moves over the DONL, so header and body become contiguous from
            // offset 2.
            p[3] = p[1];
            p[2] = p[0];
            skip = 2;
        }
        h265_save_parameter_sets(ctx, p + skip, len - skip);
        ctx->loss = 0;
        start_code = 1;
        complete = 1;
    }

    return rtp_rx_nal_append(ctx, &k_h265_rules, p + skip, len - skip, start_code, type == H265_NAL_FU, complete,
                             __FUNCTION__);
}
