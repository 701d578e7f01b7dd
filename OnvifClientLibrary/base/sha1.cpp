#include "sha1.h"

#include <string.h>

#include "byte_order.h"
#include "digest_block.h"

static inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void sha1_starts(sha1_context* ctx)
{
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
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
        uint32_t tmp = rotl(a, 5) + f + e + k + W[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = tmp;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
}

void sha1_update(sha1_context* ctx, const uint8_t* input, uint32_t length)
{
    digest_block_update<sha1_context, sha1_process>(ctx, input, length);
}

void sha1_update_nz(sha1_context* ctx, const uint8_t* input, uint32_t length)
{
    if (length > 0)
        sha1_update(ctx, input, length);
}

void sha1_finish(sha1_context* ctx, uint8_t output[SHA1_DIGEST_LEN])
{
    digest_block_pad<sha1_context, sha1_process>(ctx, true);

    for (int i = 0; i < 5; i++)
        put_be32(output + 4 * i, ctx->state[i]);
}
