#pragma once
// SHA-256 (FIPS 180-4) for HTTP Digest authentication; no outside library.
#include <stdint.h>

#define SHA256_DIGEST_LEN 32
#define SHA256_BLOCK_LEN  64

struct sha256_context
{
    uint32_t total[2];      // bytes hashed so far, low word first
    uint32_t state[8];
    uint8_t buffer[SHA256_BLOCK_LEN];
};

void sha256_starts(sha256_context* ctx);
void sha256_update(sha256_context* ctx, const uint8_t* input, uint32_t length);   // 0 bytes: nothing
void sha256_finish(sha256_context* ctx, uint8_t output[SHA256_DIGEST_LEN]);
void sha256_process(sha256_context* ctx, const uint8_t block[SHA256_BLOCK_LEN]);
