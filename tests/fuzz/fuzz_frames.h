#pragma once
// What the media targets hand assembled frames to.
#include <stdint.h>

// The depacketizers' own blocks are 2 MB for video: filling one for every input would be
// nearly all the work, and an input of a few KB never needs more than this.
#define FUZZ_VIDEO_BLOCK (64 * 1024)

// Reads every byte of a frame, so ASan sees a read past what was assembled.
static inline int fuzz_touch_frame(uint8_t* data, uint32_t len, uint32_t, uint16_t, void*)
{
    volatile uint8_t x = 0;
    for (uint32_t i = 0; i < len; i++)
        x ^= data[i];
    (void)x;
    return 0;
}
