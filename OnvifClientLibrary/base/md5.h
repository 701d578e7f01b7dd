#pragma once
// MD5 (RFC 1321) for HTTP Digest authentication; no outside library.
#include <stdint.h>

#define MD5_DIGEST_LEN 16
#define MD5_BLOCK_LEN  64

struct md5_context
{
    uint32_t total[2];      // bytes hashed so far, low word first
    uint32_t state[4];
    uint8_t buffer[MD5_BLOCK_LEN];
};

void md5_starts(md5_context* ctx);
void md5_update(md5_context* ctx, const uint8_t* input, uint32_t length);   // 0 bytes: nothing
void md5_finish(md5_context* ctx, uint8_t output[MD5_DIGEST_LEN]);
void md5_process(md5_context* ctx, const uint8_t block[MD5_BLOCK_LEN]);
