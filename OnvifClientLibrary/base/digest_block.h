#pragma once
// The block buffering MD5, SHA-1 and SHA-256 share: 64-byte blocks, a byte count in two
// 32-bit words (low first) and the 0x80 pad closed by the length in bits. Templates, so each
// hash still calls its own compression function directly.
#include <stdint.h>
#include <string.h>

#include "byte_order.h"

#define DIGEST_BLOCK_LEN 64

// Nothing hashed yet; the state words from init, one per word of the hash's state.
template <class Ctx, size_t N>
inline void digest_block_start(Ctx* ctx, const uint32_t (&init)[N])
{
    static_assert(sizeof(ctx->state) == sizeof(init), "one initial word per state word");
    ctx->total[0] = 0;
    ctx->total[1] = 0;
    memcpy(ctx->state, init, sizeof(ctx->state));
}

// Adds a block's working words to the state: the last step of every compression function.
template <class Ctx, size_t N>
inline void digest_block_add(Ctx* ctx, const uint32_t (&words)[N])
{
    static_assert(sizeof(ctx->state) == sizeof(words), "one working word per state word");
    for (size_t i = 0; i < N; i++)
        ctx->state[i] += words[i];
}

template <class Ctx, void (*Process)(Ctx*, const uint8_t*)>
inline void digest_block_update(Ctx* ctx, const uint8_t* input, uint32_t length)
{
    if (length == 0)
        return;
    uint32_t left = ctx->total[0] & 0x3F;
    uint32_t fill = DIGEST_BLOCK_LEN - left;

    ctx->total[0] += length;
    if (ctx->total[0] < length)
        ctx->total[1]++;

    if (left && length >= fill) {
        memcpy(ctx->buffer + left, input, fill);
        Process(ctx, ctx->buffer);
        input += fill;
        length -= fill;
        left = 0;
    }
    while (length >= DIGEST_BLOCK_LEN) {
        Process(ctx, input);
        input += DIGEST_BLOCK_LEN;
        length -= DIGEST_BLOCK_LEN;
    }
    if (length)
        memcpy(ctx->buffer + left, input, length);
}

// MD5 writes the bit count little-endian, SHA big-endian.
template <class Ctx, void (*Process)(Ctx*, const uint8_t*)>
inline void digest_block_pad(Ctx* ctx, bool big_endian)
{
    static const uint8_t padding[DIGEST_BLOCK_LEN] = {0x80};
    uint8_t msglen[8];
    uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
    uint32_t low = ctx->total[0] << 3;
    if (big_endian) {
        put_be32(msglen, high);
        put_be32(msglen + 4, low);
    } else {
        for (int i = 0; i < 4; i++) {
            msglen[i] = (uint8_t)(low >> (8 * i));
            msglen[4 + i] = (uint8_t)(high >> (8 * i));
        }
    }

    uint32_t last = ctx->total[0] & 0x3F;
    uint32_t padn = (last < 56) ? (56 - last) : (120 - last);
    digest_block_update<Ctx, Process>(ctx, padding, padn);
    digest_block_update<Ctx, Process>(ctx, msglen, 8);
}

// Pads and writes the state out word by word in the hash's byte order: the digest.
template <class Ctx, void (*Process)(Ctx*, const uint8_t*)>
inline void digest_block_finish(Ctx* ctx, bool big_endian, uint8_t* out)
{
    digest_block_pad<Ctx, Process>(ctx, big_endian);
    for (size_t i = 0; i < sizeof(ctx->state) / sizeof(ctx->state[0]); i++) {
        if (big_endian)
            put_be32(out + 4 * i, ctx->state[i]);
        else
            for (int k = 0; k < 4; k++)
                out[4 * i + k] = (uint8_t)(ctx->state[i] >> (8 * k));
    }
}
