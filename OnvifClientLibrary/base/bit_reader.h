#pragma once
// Most-significant-bit-first reading over a byte buffer, for codec headers. Past the end every
// bit reads as 0, so a short header ends a parse without an error of its own.
#include <stdint.h>

typedef struct {
    const uint8_t* p;
    uint32_t bits;      // bits in the buffer
    uint32_t pos;       // next bit to read
} BIT_READER;

static inline uint32_t bit_reader_u(BIT_READER* b, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        uint32_t bit = 0;
        if (b->pos < b->bits)
            bit = (b->p[b->pos >> 3] >> (7 - (b->pos & 7))) & 1;
        b->pos++;
        v = (v << 1) | bit;
    }
    return v;
}
