/*
 * Rebuilds complete JPEG images from RTP payloads that carry only scan data and a short
 * description of the frame. mjpeg_data_rx treats fragment offset 0 as the start of a frame: it
 * finds or computes the quantization tables, has jpeg_make_headers write the headers into the
 * context buffer and puts the scan data behind them. Later fragments are appended in order of
 * arrival. The marker bit ends the frame, which gets an end-of-image marker if it lacks one and
 * goes to the callback.
 */
#include "mjpeg_rtp_rx.h"

#include <string.h>

#include "byte_order.h"
#include "sys_log.h"

// ITU-T T.81 Annex K.1 tables in zig-zag order (RFC 2435 Appendix A).
static const uint8_t k_lum_quant[64] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
    26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
    56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
static const uint8_t k_chm_quant[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// ITU-T T.81 Annex K.3 Huffman tables.
static const uint8_t k_lum_dc_codelens[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// The 16 counts above tell how many codes have each length from 1 to 16 bits, and their sum must
// match the symbols here: 1 + 5 + 6 * 1 = 12.
static const uint8_t k_lum_dc_symbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
static const uint8_t k_lum_ac_codelens[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// The same rule holds here: the first 15 counts add up to 37, and 0x7d is 125, which makes 162.
static const uint8_t k_lum_ac_symbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};
static const uint8_t k_chm_dc_codelens[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
static const uint8_t k_chm_dc_symbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
static const uint8_t k_chm_ac_codelens[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
static const uint8_t k_chm_ac_symbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa};

int mjpeg_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user)
{
    return rtp_rx_ctx_init(ctx, RTP_RX_VIDEO_BLOCK, cb, user);
}

void mjpeg_rx_deinit(rtp_rx_ctx* ctx)
{
    rtp_rx_ctx_deinit(ctx);
}

// Used only for a dimension that the packet gives as 0. Call it after mjpeg_rx_init, which zeroes
// the context.
void mjpeg_rx_set_size(rtp_rx_ctx* ctx, uint32_t width, uint32_t height)
{
    ctx->t.mjpeg.width = width;
    ctx->t.mjpeg.height = height;
}

int mjpeg_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len)
{
    if (ctx == NULL || !rtp_data_rx(ctx, packet, len))
        return 0;
    return mjpeg_data_rx(ctx, ctx->payload, ctx->payload_len);
}

// Scales the base tables by a percentage derived from q and writes 128 bytes, luminance first. A q
// of 50 gives 100 and leaves them unchanged. A q of 75 gives 200 - 150 = 50, so the first entry
// becomes (16 * 50 + 50) / 100 = 8.
void jpeg_make_tables(int q, uint8_t* out)
{
    int factor;
    if (q <= 0)
        factor = 5000;
    else if (q < 50)
        factor = 5000 / q;
    else if (q < 100)
        factor = 200 - 2 * q;
    else
        factor = 2;
    for (int i = 0; i < 128; i++) {
        int base = i < 64 ? k_lum_quant[i] : k_chm_quant[i - 64];
        int v = (base * factor + 50) / 100;
        // Entries are single bytes and a quantizer of 0 is not valid, so both ends are clamped: at
        // q 0 the entry 16 would be 800 and becomes 255, at q 100 it would be 0 and becomes 1.
        out[i] = (uint8_t)(v < 1 ? 1 : (v > 255 ? 255 : v));
    }
}

// Writes one DHT segment and moves the caller's cursor past it, so calls can be chained. There
// must be room for 21 + nsymbols bytes.
void jpeg_make_huffman_header(uint8_t** cursor, const uint8_t* codelens, const uint8_t* symbols, int nsymbols,
                              int table_id, int table_class)
{
    uint8_t* p = *cursor;
    *p++ = 0xFF;
    *p++ = 0xC4;
    // The length counts itself (2), the class and id byte (1), the 16 counts and the symbols, but
    // not the marker: 31 for 12 symbols.
    p += put_be16(p, (uint16_t)(19 + nsymbols));
    *p++ = (uint8_t)((table_class << 4) | table_id);
    memcpy(p, codelens, 16);
    p += 16;
    memcpy(p, symbols, (size_t)nsymbols);
    p += nsymbols;
    *cursor = p;
}

static uint8_t* make_dqt(uint8_t* p, const uint8_t* table, int len, int id)
{
    *p++ = 0xFF;
    *p++ = 0xDB;
    // The length covers its own 2 bytes, the id byte and the table, so 64 entries give 67. The
    // id's high four bits stay 0, which means 8-bit entries.
    p += put_be16(p, (uint16_t)(len + 3));
    *p++ = (uint8_t)id;
    memcpy(p, table, (size_t)len);
    return p + len;
}

// Writes everything from the start-of-image marker up to the scan data and returns the byte count.
// No bounds are checked, so the caller must reserve JPEG_MAX_HEADER_LEN(qtable_len) first. With
// 128 table bytes and no restart interval the result is 623 bytes.
int jpeg_make_headers(uint8_t* data, int type, int width, int height, const uint8_t* qtables, int qtable_len,
                      int dri)
{
    static const uint8_t k_soi_app0[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                                           0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    static const uint8_t k_sos[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                      0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    uint8_t* p = data;
    memcpy(p, k_soi_app0, sizeof(k_soi_app0));
    p += sizeof(k_soi_app0);

    // Without a restart interval the DRI segment is left out entirely.
    if (dri != 0) {
        *p++ = 0xFF;
        *p++ = 0xDD;
        p += put_be16(p, 4);
        p += put_be16(p, (uint16_t)dri);
    }

    // Up to 64 bytes are one table shared by all components. Anything longer is split in half, so
    // 128 gives 64 and 64, and the chroma components below then refer to table 1.
    int two_tables = qtable_len >= 65;
    if (!two_tables) {
        p = make_dqt(p, qtables, qtable_len, 0);
    } else {
        int first = qtable_len / 2;
        p = make_dqt(p, qtables, first, 0);
        p = make_dqt(p, qtables + first, qtable_len - first, 1);
    }

    *p++ = 0xFF;
    *p++ = 0xC0;
    // The length is 8 fixed bytes plus 3 for each of the 3 components. Bit 0 of type picks the
    // luma sampling: 0x22 means chroma halved in both directions, 0x21 only horizontally.
    p += put_be16(p, 17);
    *p++ = 8;
    p += put_be16(p, (uint16_t)height);
    p += put_be16(p, (uint16_t)width);
    *p++ = 3;
    *p++ = 1;
    *p++ = (type & 1) ? 0x22 : 0x21;
    *p++ = 0;
    *p++ = 2;
    *p++ = 0x11;
    *p++ = (uint8_t)two_tables;
    *p++ = 3;
    *p++ = 0x11;
    *p++ = (uint8_t)two_tables;

    // Luma uses Huffman table 0 and chroma table 1, matching the selectors 0x00 and 0x11 in k_sos.
    jpeg_make_huffman_header(&p, k_lum_dc_codelens, k_lum_dc_symbols, sizeof(k_lum_dc_symbols), 0, 0);
    jpeg_make_huffman_header(&p, k_lum_ac_codelens, k_lum_ac_symbols, sizeof(k_lum_ac_symbols), 0, 1);
    jpeg_make_huffman_header(&p, k_chm_dc_codelens, k_chm_dc_symbols, sizeof(k_chm_dc_symbols), 1, 0);
    jpeg_make_huffman_header(&p, k_chm_ac_codelens, k_chm_ac_symbols, sizeof(k_chm_ac_symbols), 1, 1);

    memcpy(p, k_sos, sizeof(k_sos));
    p += sizeof(k_sos);
    return (int)(p - data);
}

// Returns 1 when the payload was taken and 0 when it was dropped; a return of 1 does not mean that
// a frame was delivered.
int mjpeg_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len)
{
    if (len < MJPEG_RTP_HDR_LEN)
        goto bad;
    {
        // The inner block keeps these variables out of scope at the bad label, because C++ forbids
        // a goto past initialisations into their scope.
        uint32_t offset = ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
        int type = p[4];
        int q = p[5];
        uint32_t hdr = MJPEG_RTP_HDR_LEN;
        int dri = 0;
        // Types from 64 up put a restart header behind the main one, and its first two bytes hold
        // the interval.
        if (type >= 64) {
            hdr += MJPEG_RTP_RST_HDR_LEN;
            if (len < hdr)
                goto bad;
            dri = get_be16(p + 8);
        }

        if (offset != 0) {
            // A continuation without its first packet has no header to go behind.
            if (ctx->length == 0)
                return 0;
            // hdr was checked against len, so the subtraction cannot wrap, and the 64-bit sum
            // cannot overflow.
            uint64_t need = (uint64_t)len + ctx->length - hdr;
            if (!rtp_rx_fits(ctx, need)) {
                log_print_lv(LOG_LV_ERROR, "%s, fragment packet too big %d!!!\r\n", __FUNCTION__, (int)need);
                // The rest of the frame would follow a hole: drop it whole.
                ctx->length = 0;
                return 0;
            }
            memcpy(ctx->data + ctx->length, p + hdr, len - hdr);
            ctx->length += len - hdr;
        } else {
            uint8_t computed[JPEG_QTABLES_LEN];
            const uint8_t* tables = NULL;
            uint32_t table_len = 0;
            // In-band tables have their own 4-byte header with the table length in its last two
            // bytes. Once they are accepted, hdr moves past them so that p + hdr points at the
            // scan data.
            if (q >= 128) {
                if (len < hdr + MJPEG_RTP_QT_HDR_LEN)
                    goto bad;
                if (p[hdr] == 0) {
                    table_len = get_be16(p + hdr + 2);
                    if (len < hdr + MJPEG_RTP_QT_HDR_LEN + table_len)
                        goto bad;
                    tables = p + hdr + MJPEG_RTP_QT_HDR_LEN;
                    hdr += MJPEG_RTP_QT_HDR_LEN + table_len;
                }
            }
            if (table_len == 0) {
                jpeg_make_tables(q, computed);
                tables = computed;
                table_len = JPEG_QTABLES_LEN;
            }

            // Sizes come in units of 8 pixels: 240 means 1920, and the largest byte value, 255,
            // means 2040.
            int width = p[6] * 8;
            int height = p[7] * 8;
            if (width == 0)
                width = ctx->t.mjpeg.width ? (int)ctx->t.mjpeg.width : MJPEG_DEFAULT_DIM;
            if (height == 0)
                height = ctx->t.mjpeg.height ? (int)ctx->t.mjpeg.height : MJPEG_DEFAULT_DIM;

            // A new first fragment discards whatever an unfinished frame left behind.
            ctx->length = 0;
            // Room is reserved for the largest possible header, since its real size is known only
            // once it is written.
            if (!rtp_rx_fits(ctx, (uint64_t)JPEG_MAX_HEADER_LEN(table_len) + len - hdr)) {
                log_print_lv(LOG_LV_ERROR, "%s, fragment packet too big %d!!!\r\n", __FUNCTION__,
                             (int)(JPEG_MAX_HEADER_LEN(table_len) + len - hdr));
                return 0;
            }
            int hlen = jpeg_make_headers(ctx->data, type, width, height, tables, (int)table_len, dri);
            memcpy(ctx->data + hlen, p + hdr, len - hdr);
            ctx->length = (uint32_t)hlen + len - hdr;
        }

        if (ctx->marker) {
            uint8_t* d = ctx->data;
            uint32_t n = ctx->length;
            // Decoders expect the end-of-image marker FF D9, so it is added unless the sender
            // included it.
            if (n >= 2 && !(d[n - 2] == 0xFF && d[n - 1] == 0xD9)) {
                // rtp_rx_fits requires need to be below the capacity, so n + 1 is enough to
                // guarantee room for n + 2 bytes.
                if (!rtp_rx_fits(ctx, (uint64_t)n + 1)) {
                    log_print_lv(LOG_LV_ERROR, "%s, fragment packet too big %d!!!\r\n", __FUNCTION__, (int)(n + 2));
                    ctx->length = 0;
                    return 0;
                }
                // Growing the buffer may have moved it, so the pointer is read again.
                d = ctx->data;
                d[n] = 0xFF;
                d[n + 1] = 0xD9;
                n += 2;
            }
            // Delivery also resets the length, so further continuations are ignored until a new
            // first fragment arrives.
            rtp_rx_deliver(ctx, d, n);
        }
        return 1;
    }
// Payloads too short for the headers they announce are counted here, and the data assembled so far
// stays.
bad:
    ctx->malformed++;
    return 0;
}
