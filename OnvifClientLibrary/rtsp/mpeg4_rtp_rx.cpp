#include "mpeg4_rtp_rx.h"

#include <stdlib.h>
#include <string.h>

#include "sys_log.h"
#include "text_util.h"

int mpeg4_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user)
{
    return rtp_rx_ctx_init(ctx, RTP_RX_VIDEO_BLOCK, cb, user);
}

void mpeg4_rx_deinit(rtp_rx_ctx* ctx)
{
    rtp_rx_ctx_deinit(ctx);
}

int mpeg4_rx_set_config(rtp_rx_ctx* ctx, const uint8_t* config, uint32_t len)
{
    if (ctx == NULL || ctx->data == NULL || len >= ctx->capacity)
        return 0;
    memcpy(ctx->data, config, len);
    ctx->t.mpeg4.config_len = len;
    ctx->length = 0;
    return 1;
}

int mpeg4_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len)
{
    if (ctx == NULL || !rtp_data_rx(ctx, packet, len))
        return 0;
    return mpeg4_data_rx(ctx, ctx->payload, ctx->payload_len);
}

int mpeg4_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1) {
        ctx->length = 0;
        ctx->loss = 0;
        ctx->unit_open = 1;
    } else if (ctx->loss || !ctx->unit_open) {
        // The part before the gap is gone; without a start code this is no frame's beginning.
        ctx->length = 0;
        ctx->unit_open = 0;
        return 0;
    }

    uint32_t cfg = ctx->t.mpeg4.config_len;
    uint64_t need = (uint64_t)len + cfg + ctx->length;
    if (need >= ctx->capacity) {
        log_print_lv(LOG_LV_ERROR, "%s, fragment packet too big %d!!!\r\n", __FUNCTION__, (int)need);
        return 0;
    }
    memcpy(ctx->data + cfg + ctx->length, p, len);
    ctx->length += len;

    if (ctx->marker) {
        rtp_rx_deliver(ctx, ctx->data, cfg + ctx->length);
        ctx->unit_open = 0;
    }
    return 1;
}

uint8_t* hex_to_bin(const char* text, int* size)
{
    if (size)
        *size = 0;
    if (text == NULL || size == NULL)
        return NULL;
    size_t n = strlen(text);
    size_t out_len = (n + 1) / 2;
    uint8_t* out = (uint8_t*)malloc(out_len > 0 ? out_len : 1);
    if (out == NULL)
        return NULL;
    for (size_t i = 0; i < n; i += 2) {
        int hi = hex_digit_val(text[i]);
        int lo = i + 1 < n ? hex_digit_val(text[i + 1]) : 0;
        if (hi < 0 || lo < 0) {
            free(out);
            return NULL;
        }
        out[i / 2] = (uint8_t)((hi << 4) | lo);
    }
    *size = (int)out_len;
    return out;
}
