/*
 * Computes a 20-byte SHA-1 digest over input that may arrive in pieces. A caller runs sha1_starts,
 * then sha1_update for each piece, then sha1_finish; the last two hand sha1_process to the shared
 * digest_block templates as the step for one 64-byte block. Progress is kept in the caller's
 * sha1_context.
 */
#include "sha1.h"

#include <string.h>

#include "byte_order.h"
#include "digest_block.h"

// n must stay within 1 to 31: with 0 the right shift would be by 32, which is undefined.
static inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void sha1_starts(sha1_context* ctx)
{
    static const uint32_t init[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    digest_block_start(ctx, init);
}

void sha1_process(sha1_context* ctx, const uint8_t block[SHA1_BLOCK_LEN])
{
    uint32_t W[80];
    for (int t = 0; t < 16; t++)
        W[t] = get_be32(block + 4 * t);
    for (int t = 16; t < 80; t++)
        W[t] = rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3],
             e = ctx->state[4];
    for (int t = 0; t < 80; t++) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Needs the old a and e, so it comes before the registers shift.
        uint32_t tmp = rotl(a, 5) + f + e + k + W[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = tmp;
    }
    const uint32_t words[5] = {a, b, c, d, e};
    digest_block_add(ctx, words);
}

void sha1_update(sha1_context* ctx, const uint8_t* input, uint32_t length)
{
    digest_block_update<sha1_context, sha1_process>(ctx, input, length);
}

void sha1_finish(sha1_context* ctx, uint8_t output[SHA1_DIGEST_LEN])
{
    digest_block_finish<sha1_context, sha1_process>(ctx, true, output);
}
