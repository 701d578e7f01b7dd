#include "sha256.h"

#include <string.h>

void sha256_starts(sha256_context* ctx) { memset(ctx, 0, sizeof(*ctx)); }
void sha256_update(sha256_context*, const uint8_t*, uint32_t) {}
void sha256_update_nz(sha256_context*, const uint8_t*, uint32_t) {}
void sha256_finish(sha256_context*, uint8_t output[SHA256_DIGEST_LEN]) { memset(output, 0, SHA256_DIGEST_LEN); }
void sha256_process(sha256_context*, const uint8_t[SHA256_BLOCK_LEN]) {}
