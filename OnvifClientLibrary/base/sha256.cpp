/*
 * Computes a 32-byte SHA-256 digest over input that may arrive in pieces. The calls run
 * sha256_starts, sha256_update for each piece, then sha256_finish; the last two pass
 * sha256_process to the shared digest_block templates as the step for one 64-byte block. The
 * running state is kept in the caller's sha256_context.
 */
#include "sha256.h"

#include <string.h>

#include "byte_order.h"
#include "digest_block.h"

// n must stay within 1 to 31, as a shift by 32 is undefined. For example, rotr(1, 7) gives
// 0x02000000.
static inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_starts(sha256_context* ctx)
{
    static const uint32_t init[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                     0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    digest_block_start(ctx, init);
}

void sha256_process(sha256_context* ctx, const uint8_t block[SHA256_BLOCK_LEN])
{
    static const uint32_t K[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };
    uint32_t W[64];
    for (int t = 0; t < 16; t++)
        W[t] = get_be32(block + 4 * t);
    // Each word builds on earlier ones, so the order is fixed: W[16] comes from W[0], W[1], W[9]
    // and W[14].
    for (int t = 16; t < 64; t++) {
        uint32_t s0 = rotr(W[t - 15], 7) ^ rotr(W[t - 15], 18) ^ (W[t - 15] >> 3);
        uint32_t s1 = rotr(W[t - 2], 17) ^ rotr(W[t - 2], 19) ^ (W[t - 2] >> 10);
        W[t] = W[t - 16] + s0 + W[t - 7] + s1;
    }

    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int t = 0; t < 64; t++) {
        uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        // Takes the bit of f where e has a 1 and the bit of g where it has a 0.
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + S1 + ch + K[t] + W[t];
        uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        // Runs from h down so that each register is read before it is overwritten; e must take d
        // before d takes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The rounds worked on copies, so ctx->state still holds the values from before this block.
    const uint32_t words[8] = {a, b, c, d, e, f, g, h};
    digest_block_add(ctx, words);
}

void sha256_update(sha256_context* ctx, const uint8_t* input, uint32_t length)
{
    digest_block_update<sha256_context, sha256_process>(ctx, input, length);
}

void sha256_finish(sha256_context* ctx, uint8_t output[SHA256_DIGEST_LEN])
{
    digest_block_finish<sha256_context, sha256_process>(ctx, true, output);
}
