#pragma once
// Base64 (RFC 4648, standard alphabet, "=" padding) for Basic authentication, WS-Security
// nonces and SDP parameter sets.
#include <stdint.h>

// Text length for n input bytes, NUL included.
#define BASE64_ENCODED_SIZE(n) ((((n) + 2) / 3) * 4 + 1)

// Encodes src into NUL-terminated text. Returns the text length, or 0 (nothing written) when
// dstsize is below BASE64_ENCODED_SIZE(srclen).
int base64_encode(const uint8_t* src, int srclen, char* dst, int dstsize);

// Decodes up to srclen bytes of text, stopping early at a NUL; bytes outside the alphabet are
// skipped. Returns the bytes written, or -1 when dst filled up while input remained.
int base64_decode(const char* src, int srclen, uint8_t* dst, int dstsize);

// One 3-byte group into 4 characters, no padding and no NUL.
void base64_encode_block(const uint8_t in[3], char out[4]);
