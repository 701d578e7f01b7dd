/*
 * Computes MD5 over input that arrives in pieces. The start values and the 64-step transform of
 * one block are here, while the buffering and the closing step come from the digest_block.h
 * templates, which receive md5_process as a template argument. A context goes through md5_starts
 * first, then any number of md5_update calls, then md5_finish.
 */
#include "md5.h"

#include <string.h>

#include "digest_block.h"

static inline uint32_t get_le32(const uint8_t* p)
{
    // Built byte by byte, so neither host byte order nor the alignment of p matters: 01 02 03 04
    // gives 0x04030201.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// n must be 1 to 31, since a shift by 32 is undefined; the table S holds 4 to 23.
static inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void md5_starts(md5_context* ctx)
{
    static const uint32_t init[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    digest_block_start(ctx, init);
}

void md5_process(md5_context* ctx, const uint8_t block[MD5_BLOCK_LEN])
{
    // Per-round shifts and sine-derived constants, RFC 1321 section 3.4.
    static const uint8_t S[64] = {
        7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
    };
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
    };
    uint32_t X[16];
    for (int i = 0; i < 16; i++)
        X[i] = get_le32(block + 4 * i);

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // The mask is a modulo 16, so the word index stays inside X: i = 19 gives 96 & 15 = 0.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // d is saved before the values move along, and a is replaced last because the sum for b
        // still needs it.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + K[i] + X[g], S[i]);
        a = t;
    }
    const uint32_t words[4] = {a, b, c, d};
    digest_block_add(ctx, words);
}

void md5_update(md5_context* ctx, const uint8_t* input, uint32_t length)
{
    digest_block_update<md5_context, md5_process>(ctx, input, length);
}

void md5_finish(md5_context* ctx, uint8_t output[MD5_DIGEST_LEN])
{
    digest_block_finish<md5_context, md5_process>(ctx, false, output);
}
