/*
 * Turns RTP payloads made of an AU-header section followed by audio data into whole AAC access
 * units for the callback. aac_rtp_rx passes a packet to rtp_data_rx and, if that accepts it, hands
 * the resulting payload to aac_data_rx, which can also be called directly. Units are built in
 * ctx->data, and ctx->length carries a partly received one from call to call. The field widths
 * must be set through aac_rx_set_config before any data is parsed.
 */
#include "aac_rtp_rx.h"

#include <string.h>

#include "byte_order.h"
#include "sys_log.h"

int aac_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user)
{
    return rtp_rx_ctx_init(ctx, RTP_RX_AUDIO_BLOCK, cb, user);
}

void aac_rx_deinit(rtp_rx_ctx* ctx)
{
    rtp_rx_ctx_deinit(ctx);
}

// Widths are in bits and stored unchecked; aac_data_rx refuses a zero size_length or any width
// above AAC_MAX_FIELD_BITS.
void aac_rx_set_config(rtp_rx_ctx* ctx, uint32_t size_length, uint32_t index_length, uint32_t index_delta_length)
{
    ctx->t.aac.size_length = size_length;
    ctx->t.aac.index_length = index_length;
    ctx->t.aac.index_delta_length = index_delta_length;
}

int aac_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len)
{
    if (ctx == NULL || !rtp_data_rx(ctx, packet, len))
        return 0;
    return aac_data_rx(ctx, ctx->payload, ctx->payload_len);
}

// MSB-first reader over the AU-header section; the caller keeps reads inside it.
static uint32_t read_bits(const uint8_t* p, uint32_t* pos, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t b = *pos + i;
        v = (v << 1) | ((p[b >> 3] >> (7 - (b & 7))) & 1);
    }
    *pos += n;
    return v;
}

int aac_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    const AAC_RX_TAIL* t = &ctx->t.aac;
    if (len < 2 || t->size_length == 0)
        return 0;
    if (t->size_length > AAC_MAX_FIELD_BITS || t->index_length > AAC_MAX_FIELD_BITS ||
        t->index_delta_length > AAC_MAX_FIELD_BITS)
        return 0;

    uint32_t bits = get_be16(p);
    uint32_t hdr_bytes = (bits + 7) / 8;
    if (len - 2 < hdr_bytes) {
        ctx->malformed++;
        return 0;
    }
    const uint8_t* hdrs = p + 2;
    uint8_t* au = p + 2 + hdr_bytes;
    uint32_t left = len - 2 - hdr_bytes;

    uint32_t first = t->size_length + t->index_length;
    uint32_t next = t->size_length + t->index_delta_length;
    if (bits < first || next < 1)
        return 1;
    // The first header may differ in width from the rest. With widths 13, 3 and 3, bits = 32 gives
    // (32 - 16) / 16 + 1 = 2 units, so reads stay inside the section.
    uint32_t count = (bits - first) / next + 1;

    uint32_t pos = 0;
    uint32_t size = read_bits(hdrs, &pos, t->size_length);
    read_bits(hdrs, &pos, t->index_length);

    if (count == 1 && size > left) {
        // One access unit split over several packets (RFC 3640 3.2.3).
        if (size > ctx->capacity)
            return 0;
        // The sum is 64-bit so that it cannot wrap past the check.
        if ((uint64_t)ctx->length + left > ctx->capacity) {
            log_print_lv(LOG_LV_ERROR, "%s, buffer overflow! offset=%d, len=%d, buf_len=%d\r\n", __FUNCTION__,
                         (int)ctx->length, (int)left, (int)ctx->capacity);
            return 0;
        }
        memcpy(ctx->data + ctx->length, au, left);
        ctx->length += left;
        if (!ctx->marker)
            return 1;
        if (ctx->length == size) {
            rtp_rx_deliver(ctx, ctx->data, size);
            return 1;
        }
        // The marker came but the total differs from the announced size; drop the pieces so the
        // next unit starts empty.
        ctx->length = 0;
        return 0;
    }

    for (uint32_t i = 0; i < count; i++) {
        if (i > 0) {
            size = read_bits(hdrs, &pos, t->size_length);
            read_bits(hdrs, &pos, t->index_delta_length);
        }
        if (size > left)
            return 0;
        if (size > ctx->capacity) {
            log_print_lv(LOG_LV_ERROR, "%s, buffer overflow! len=%d, buf_len=%d\r\n", __FUNCTION__, (int)size,
                         (int)ctx->capacity);
            return 0;
        }
        memcpy(ctx->data, au, size);
        // This copy overwrote any unfinished fragments, so their count goes too.
        ctx->length = 0;
        rtp_rx_deliver(ctx, ctx->data, size);
        au += size;
        left -= size;
    }
    return 1;
}
