#include "sha1.h"

#include <string.h>

void sha1_starts(sha1_context* ctx) { memset(ctx, 0, sizeof(*ctx)); }
void sha1_update(sha1_context*, const uint8_t*, uint32_t) {}
void sha1_update_nz(sha1_context*, const uint8_t*, uint32_t) {}
void sha1_finish(sha1_context*, uint8_t output[SHA1_DIGEST_LEN]) { memset(output, 0, SHA1_DIGEST_LEN); }
void sha1_process(sha1_context*, const uint8_t[SHA1_BLOCK_LEN]) {}
