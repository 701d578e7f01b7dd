#pragma once
// Unpredictable bytes from the kernel: nonces, cnonces, masks, UUIDs.
#include <stddef.h>

int plat_random_bytes(void* buf, size_t len);   // 1, or 0 when the kernel gave none
