#include "base64.h"

int base64_encode(const uint8_t*, int, char*, int) { return 0; }
int base64_decode(const char*, int, uint8_t*, int) { return -1; }
void base64_encode_block(const uint8_t[3], char[4]) {}
