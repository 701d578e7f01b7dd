/*
 * Converts between bytes and base64 text in caller-supplied buffers. Encoding works in groups of
 * three bytes through base64_encode_block, then patches "=" over the unused places of a short last
 * group. Decoding goes character by character, carrying only the previous value and the place in
 * the group.
 */
#include "base64.h"

#include <stddef.h>

static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for anything else ("=" included).
static int b64_value(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Splits 24 bits into four 6-bit indexes: "Man" (4D 61 6E) gives 19, 22, 5, 46, which is "TWFu".
void base64_encode_block(const uint8_t in[3], char out[4])
{
    out[0] = ALPHABET[in[0] >> 2];
    out[1] = ALPHABET[((in[0] & 0x03) << 4) | (in[1] >> 4)];
    out[2] = ALPHABET[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
    out[3] = ALPHABET[in[2] & 0x3F];
}

int base64_encode(const uint8_t* src, int srclen, char* dst, int dstsize)
{
    if (srclen < 0 || dst == NULL)
        return 0;
    // 64-bit so a length near INT_MAX cannot wrap the size check.
    int64_t need = ((int64_t)srclen + 2) / 3 * 4 + 1;
    if (dstsize < need)
        return 0;

    int o = 0;
    int i = 0;
    for (; i + 3 <= srclen; i += 3, o += 4)
        base64_encode_block(src + i, dst + o);

    int rest = srclen - i;
    if (rest > 0) {
        // Missing bytes are zero so the block encoder can run unchanged: a lone "M" gives "TQAA",
        // then "TQ==" once the filler places are overwritten.
        uint8_t last[3] = {src[i], (uint8_t)(rest == 2 ? src[i + 1] : 0), 0};
        base64_encode_block(last, dst + o);
        dst[o + 3] = '=';
        if (rest == 1)
            dst[o + 2] = '=';
        o += 4;
    }
    dst[o] = '\0';
    return o;
}

int base64_decode(const char* src, int srclen, uint8_t* dst, int dstsize)
{
    if (src == NULL || srclen <= 0 || src[0] == '\0')
        return 0;
    if (dstsize < 0)
        dstsize = 0;

    int pos = 0;        // place in the 4-character group
    int prev = 0;       // value of the previous alphabet character
    int out = 0;
    for (int i = 0; i < srclen && src[i] != '\0'; i++) {
        if (out >= dstsize)
            return -1;

        uint8_t c = (uint8_t)src[i];
        if (c == '=') {
            pos = 0;
            prev = 0;
            continue;
        }
        int v = b64_value(c);
        if (v < 0)
            continue;

        // A group's first character only supplies bits, and each later one completes a byte. For
        // "TW", 19 << 2 is 76, and 22 >> 4 adds 1, giving 77, "M".
        switch (pos) {
        case 0:
            break;
        case 1:
            dst[out++] = (uint8_t)((prev << 2) | (v >> 4));
            break;
        case 2:
            dst[out++] = (uint8_t)((prev << 4) | ((v >> 2) & 0x0F));
            break;
        case 3:
            dst[out++] = (uint8_t)((prev << 6) | v);
            break;
        }
        prev = v;
        pos = (pos + 1) & 3;
    }
    return out;
}
