#include "mpeg4_rtp_rx.h"

#include <stdlib.h>
#include <string.h>

#include "bit_reader.h"
#include "sys_log.h"
#include "text_util.h"

/* ---- VOPs packed into one packet (ISO/IEC 14496-2 6.2.3, 6.2.5) ---- */

typedef BIT_READER VBITS;

static uint32_t vbits_u(VBITS* b, int n)
{
    return bit_reader_u(b, n);
}

// Offset of the next 00 00 01 at or after from, or len.
static uint32_t next_start_code(const uint8_t* d, uint32_t from, uint32_t len)
{
    for (uint32_t i = from; i + 3 < len; i++)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return len;
}

// vop_time_increment_resolution of the VOL header whose body starts at p; 0 when unreadable.
static uint32_t vol_time_resolution(const uint8_t* p, uint32_t len)
{
    VBITS b = {p, len * 8, 0};
    vbits_u(&b, 1 + 8);            // random_accessible_vol, video_object_type_indication
    uint32_t verid = 1;
    if (vbits_u(&b, 1)) {
        verid = vbits_u(&b, 4);
        vbits_u(&b, 3);
    }
    if (vbits_u(&b, 4) == 15)      // extended pixel aspect ratio
        vbits_u(&b, 16);
    if (vbits_u(&b, 1)) {          // vol_control_parameters
        vbits_u(&b, 3);
        if (vbits_u(&b, 1))        // vbv_parameters
            for (int i = 0; i < 79; i += 16)
                vbits_u(&b, 79 - i < 16 ? 79 - i : 16);
    }
    uint32_t shape = vbits_u(&b, 2);
    if (shape == 3 && verid != 1)
        vbits_u(&b, 4);
    uint32_t m1 = vbits_u(&b, 1);
    uint32_t res = vbits_u(&b, 16);
    uint32_t m2 = vbits_u(&b, 1);
    if (b.pos > b.bits || m1 != 1 || m2 != 1)
        return 0;
    return res;
}

// Time of the VOP whose body starts at p, in 1/res s since the last second mark the stream
// passed (*secs, which a non-B VOP moves on); 0 for a B-VOP or a header that does not read.
static int vop_time(const uint8_t* p, uint32_t len, uint32_t res, uint32_t* secs, uint64_t* t)
{
    VBITS b = {p, len * 8, 0};
    uint32_t type = vbits_u(&b, 2);
    uint32_t skip = 0;
    while (vbits_u(&b, 1)) {
        if (++skip > MPEG4_MAX_MODULO)
            return 0;
    }
    int nbits = 1;
    while (nbits < 16 && ((res - 1) >> nbits) != 0)
        nbits++;
    uint32_t m1 = vbits_u(&b, 1);
    uint32_t inc = vbits_u(&b, nbits);
    uint32_t m2 = vbits_u(&b, 1);
    // B-VOPs count from another reference and come out of order; such a packet stays whole.
    if (b.pos > b.bits || m1 != 1 || m2 != 1 || type == 2 || inc >= res)
        return 0;
    *secs += skip;
    *t = (uint64_t)*secs * res + inc;
    return 1;
}

// Delivers each VOP of the len bytes assembled in data on its own; 0 (nothing delivered) for a
// frame of one VOP or one whose VOP times cannot be read or do not rise.
static int deliver_vops(rtp_rx_ctx* ctx, uint32_t len)
{
    uint8_t* d = ctx->data;
    uint32_t vop[MPEG4_MAX_VOPS + 1];
    uint64_t t[MPEG4_MAX_VOPS];
    int n = 0;
    uint32_t res = 0, secs = 0;
    for (uint32_t i = next_start_code(d, 0, len); i < len; i = next_start_code(d, i + 3, len)) {
        uint8_t code = d[i + 3];
        if (code >= 0x20 && code <= 0x2F && n == 0) {
            res = vol_time_resolution(d + i + 4, next_start_code(d, i + 4, len) - (i + 4));
        } else if (code == 0xB6) {
            if (n == MPEG4_MAX_VOPS || res == 0)
                return 0;
            if (!vop_time(d + i + 4, next_start_code(d, i + 4, len) - (i + 4), res, &secs, &t[n]))
                return 0;
            if (n > 0 && t[n] <= t[n - 1])
                return 0;
            vop[n++] = i;
        } else if (n > 0) {
            return 0;              // only VOPs may follow the first VOP
        }
    }
    if (n < 2)
        return 0;
    vop[n] = len;
    uint32_t ts0 = ctx->ts;
    for (int k = 0; k < n; k++) {
        uint32_t from = k == 0 ? 0 : vop[k];
        uint64_t dt = ((t[k] - t[0]) * MPEG4_RTP_CLOCK + res / 2) / res;
        if (ctx->cb)
            ctx->cb(d + from, vop[k + 1] - from, ts0 + (uint32_t)dt, ctx->seq, ctx->user);
    }
    ctx->length = 0;
    return 1;
}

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
    if (!rtp_rx_fits(ctx, need)) {
        log_print_lv(LOG_LV_ERROR, "%s, fragment packet too big %d!!!\r\n", __FUNCTION__, (int)need);
        // The rest of the frame would follow a hole: drop it whole.
        ctx->length = 0;
        ctx->unit_open = 0;
        return 0;
    }
    memcpy(ctx->data + cfg + ctx->length, p, len);
    ctx->length += len;

    if (ctx->marker) {
        if (!deliver_vops(ctx, cfg + ctx->length))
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
