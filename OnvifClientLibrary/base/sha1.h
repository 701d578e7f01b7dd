#pragma once
// SHA-1 (FIPS 180-4) for the WS-Security password digest; no outside library.
#include <stdint.h>

#define SHA1_DIGEST_LEN 20
#define SHA1_BLOCK_LEN  64

struct sha1_context
{
    uint32_t total[2];      // bytes hashed so far, low word first
    uint32_t state[5];
    uint8_t buffer[SHA1_BLOCK_LEN];
};

void sha1_starts(sha1_context* ctx);
void sha1_update(sha1_context* ctx, const uint8_t* input, uint32_t length);   // 0 bytes: nothing
void sha1_finish(sha1_context* ctx, uint8_t output[SHA1_DIGEST_LEN]);
void sha1_process(sha1_context* ctx, const uint8_t block[SHA1_BLOCK_LEN]);
