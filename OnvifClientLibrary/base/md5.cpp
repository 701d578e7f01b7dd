#include "md5.h"

#include <string.h>

void md5_starts(md5_context* ctx) { memset(ctx, 0, sizeof(*ctx)); }
void md5_update(md5_context*, const uint8_t*, uint32_t) {}
void md5_update_nz(md5_context*, const uint8_t*, uint32_t) {}
void md5_finish(md5_context*, uint8_t output[MD5_DIGEST_LEN]) { memset(output, 0, MD5_DIGEST_LEN); }
void md5_process(md5_context*, const uint8_t[MD5_BLOCK_LEN]) {}
