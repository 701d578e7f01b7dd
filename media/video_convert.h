#pragma once
// Turns a decoded YUV picture into the packed RGB of the size it is shown at, in one pass over
// its rows: an area average of each plane (each shown pixel is the mean of the picture area it
// covers) followed by the YUV -> RGB matrix of the picture's own colour space and range. It
// reads every source sample once and keeps no source-sized copy, which is what makes a 1080p
// picture in a small tile cheap. Planar and semi-planar YUV of any chroma subsampling and of
// 8 to 16 bits take this path; the rest goes to the scaler.
#include <stddef.h>
#include <stdint.h>

extern "C" {
#include <libavutil/frame.h>
}

// Source samples one shown sample may average along an axis; a wider filter (a picture shown
// more than 60x smaller) is left to the scaler.
#define VIDEO_CONV_MAX_TAPS 64
// Fixed-point weights: rows sum to 1 << VIDEO_CONV_ROW_BITS (8-bit samples then fit signed
// 16-bit sums), columns to 1 << the axis' bits.
#define VIDEO_CONV_ROW_BITS 7

// The area filter along one axis: shown sample j averages source samples
// start[j] .. start[j] + taps - 1 with weights[j * stride ..], which sum to 1 << bits; stride
// is taps rounded up to 2, 4 or a multiple of 8, the rest zero.
typedef struct {
    int count;          // shown samples
    int taps;
    int stride;
    int bits;
    int* start;
    uint16_t* weight;
    // Two or four taps: per 4 or 2 shown samples, where each one's taps sit in the 8 column
    // sums from the first one's start (byte shuffle); NULL when not used.
    uint8_t* pairs;
    // Up to 8 taps: per 32 / stride shown samples, where each one's taps sit in the 32 column
    // sums from the first one's start (word permute); NULL when not used.
    uint16_t* perm;
} VIDEO_CONV_AXIS;

// Filters and row buffers for one geometry and pair of formats; rebuilt when they change.
// One thread uses it at a time.
typedef struct {
    int srcW, srcH, srcFormat;
    int dstW, dstH, dstFormat;
    VIDEO_CONV_AXIS lumaX, lumaY, chromaX, chromaY;
    uint8_t* mem;       // everything above and below, one allocation
    // One source row of column sums per plane, each sample 128 x its value in 8-bit units
    // (whatever the source depth), so one column pass serves every format.
    uint16_t* accY;
    uint16_t* accU;
    uint16_t* accV;
    uint16_t* accPair;  // interleaved chroma (NV12, P010) before it is split into accU, accV
    uint16_t* rowY;     // one shown row of each plane, 8-bit samples with 4 fraction bits
    uint16_t* rowU;
    uint16_t* rowV;
    uint8_t* rowRgb;    // one shown row of 32-bit pixels, for 24-bit targets
} VIDEO_CONV;

// 1 when this pair of FFmpeg pixel formats is converted here.
int video_conv_supported(int srcFormat, int dstFormat);

// How a picture's colour tags are shown, on every conversion path: BT.709 when tagged so, else
// BT.601 (untagged, reserved and unknown values alike); full range when tagged so or a JPEG
// ("J") format, else limited.
int video_conv_bt709(const AVFrame* f);
int video_conv_full_range(const AVFrame* f);

// Converts src into dst (allocated, any size up to src's, a packed RGB format); flip writes dst
// bottom-up. 1 done; 0 when the formats or sizes are not handled here (nothing written).
int video_conv_run(VIDEO_CONV* c, const AVFrame* src, AVFrame* dst, int flip);

// The same while a decoder still writes src from the top down: converts the shown rows from
// *row on that read only source rows above `ready`, and moves *row past them (dstH: done).
// Converting each band as it is finished reads the picture while it is still in the cache.
int video_conv_band(VIDEO_CONV* c, const AVFrame* src, AVFrame* dst, int flip, int ready, int* row);

void video_conv_free(VIDEO_CONV* c);

// The vector paths the converter may use, for tests that run the same pictures through each:
// at most SSE2/SSSE3, AVX2 or AVX-512 (the default; each only where the CPU has it). Returns
// the previous limit.
#define VIDEO_CONV_SIMD_SSE2 1
#define VIDEO_CONV_SIMD_AVX2 2
#define VIDEO_CONV_SIMD_AVX512 3
int video_conv_simd_limit(int level);
