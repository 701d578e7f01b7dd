/*
 * Passes payloads on unchanged, either one by one or joined in the context buffer. pcm_rtp_rx
 * validates the packet first, then pcm_data_rx delivers or collects. Collected data goes out at
 * the marker, after a loss, or when the next payload would fill the buffer.
 */
#include "pcm_rtp_rx.h"

#include <string.h>

#include "sys_log.h"

int pcm_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user)
{
    return rtp_rx_ctx_init(ctx, RTP_RX_AUDIO_BLOCK, cb, user);
}

void pcm_rx_deinit(rtp_rx_ctx* ctx)
{
    rtp_rx_ctx_deinit(ctx);
}

// Set this after pcm_rx_init, which clears it.
void pcm_rx_set_per_packet(rtp_rx_ctx* ctx, int on)
{
    ctx->t.pcm.per_packet = on != 0;
}

int pcm_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len)
{
    if (ctx == NULL || !rtp_data_rx(ctx, packet, len))
        return 0;
    return pcm_data_rx(ctx, ctx->payload, ctx->payload_len);
}

int pcm_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (ctx->t.pcm.per_packet) {
        ctx->loss = 0;
        rtp_rx_deliver(ctx, p, len);
        return 1;
    }
    // Data gathered before a gap is delivered rather than dropped, and collecting restarts with
    // this payload.
    if (ctx->loss) {
        rtp_rx_deliver(ctx, ctx->data, ctx->length);
        ctx->loss = 0;
    }
    if ((uint64_t)len + ctx->length >= ctx->capacity) {
        rtp_rx_deliver(ctx, ctx->data, ctx->length);
        if (len > ctx->capacity) {
            log_print_lv(LOG_LV_ERROR, "%s, buffer overflow! offset=%d, len=%d, buf_len=%d\r\n", __FUNCTION__, 0,
                         (int)len, (int)ctx->capacity);
            return 0;
        }
    }
    memcpy(ctx->data + ctx->length, p, len);
    ctx->length += len;
    if (ctx->marker)
        rtp_rx_deliver(ctx, ctx->data, ctx->length);
    return 1;
}
