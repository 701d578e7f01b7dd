/*
 * Reads and writes the header of one WebSocket frame while the payload stays where it lies in the
 * caller's buffer. ws_decode_data works on the bytes at the start of buf, reports the frame in
 * WS_FRAME and takes the mask off in place. ws_encode_data puts a header directly in front of a
 * payload, so no second buffer is needed.
 */
#include "ws_frame.h"

#include <string.h>

#include "byte_order.h"
#include "sys_log.h"
#include "sys_os.h"

// A return of 1 has already changed a masked payload, so the frame must be consumed before the
// next call: a second pass would XOR the mask back on.
int ws_decode_data(WS_FRAME* f)
{
    if (f == NULL || f->buf == NULL || f->rcv_len < 2)
        return 0;

    const uint8_t* b = f->buf;
    uint32_t masked = b[1] & 0x80;
    uint32_t len7 = b[1] & 0x7F;
    uint32_t base;
    uint64_t payload_len;

    if (len7 <= 125) {
        base = 2;
        payload_len = len7;
    } else if (len7 == 126) {
        base = 4;
        if (f->rcv_len < base)
            return 0;
        payload_len = get_be16(b + 2);
    } else {
        base = 10;
        if (f->rcv_len < base)
            return 0;
        // The whole 64-bit length counts: a huge length must not pass as its low word.
        payload_len = get_be64(b + 2);
        // Only this form needs the check: the 16-bit one ends at 65535, below WS_MAXMESSAGE.
        if (payload_len > WS_MAXMESSAGE) {
            log_print_lv(LOG_LV_ERROR, "%s, Message received was bigger than WS_MAXMESSAGE\r\n",
                         "ws_decode_data");
            return -1;
        }
    }

    // Only the header this frame has: a short unmasked frame (a bare close or ping) is
    // complete at 2 bytes and must not wait for bytes that may never come.
    uint32_t header_len = base + (masked ? 4 : 0);
    if (f->rcv_len < header_len)
        return 0;

    f->fin = (b[0] >> 7) & 1;
    f->opcode = b[0] & 0x0F;
    f->header_len = header_len;
    f->payload_len = (uint32_t)payload_len;
    if (masked)
        memcpy(&f->mask_key, b + base, 4);

    if ((uint64_t)f->rcv_len < (uint64_t)header_len + payload_len)
        return 0;

    if (masked) {
        const uint8_t* key = b + base;
        uint8_t* p = f->buf + header_len;
        for (uint32_t i = 0; i < f->payload_len; i++)
            p[i] ^= key[i & 3];
    }
    return 1;
}

int ws_encode_data(uint8_t* payload, int len, int opcode, int mask)
{
    if (payload == NULL || len < 0)
        return 0;

    uint8_t hdr[WS_MAX_HEADER_LEN];
    int n = 0;
    uint8_t mbit = mask ? 0x80 : 0x00;
    hdr[n++] = (uint8_t)(0x80 | (opcode & 0x0F));
    if (len <= 125) {
        hdr[n++] = (uint8_t)(mbit | len);
    } else if (len <= 0xFFFF) {
        hdr[n++] = (uint8_t)(mbit | 126);
        n += put_be16(hdr + n, (uint16_t)len);
    } else {
        hdr[n++] = (uint8_t)(mbit | 127);
        n += put_be32(hdr + n, 0);
        n += put_be32(hdr + n, (uint32_t)len);
    }
    if (mask) {
        uint8_t key[4];
        put_be32(key, sys_os_random_u32());
        memcpy(hdr + n, key, 4);
        n += 4;
        for (int i = 0; i < len; i++)
            payload[i] ^= key[i & 3];
    }
    // A masked payload of 300 bytes has n = 2 + 2 + 4 = 8, so the frame starts at payload - 8.
    memcpy(payload - n, hdr, (size_t)n);
    return n;
}
