#include "video_convert.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// x86-64 with GCC or Clang: SSSE3 and AVX2 variants chosen at run time, the build itself stays
// baseline.
#if defined(__x86_64__) && defined(__GNUC__)
#define CONV_AVX2 1
#define CONV_AVX512 __attribute__((target("avx512f,avx512bw")))
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

// Column weights: column sums (<= 255 << 7, a signed 16-bit value for the SIMD multiply-add)
// times 1 << 14 still fit 31 bits.
#define COL_BITS 14
// Shown samples keep 4 bits below the 8-bit unit for the colour matrix.
#define FRAC_BITS 4
// Colour matrix coefficients in units of 1 / (1 << MAT_BITS).
#define MAT_BITS 12

namespace {

struct SrcLayout {
    int chromaW, chromaH;   // log2 subsampling
    int interleaved;        // one chroma plane of U V pairs (NV12, P010)
    int swapUV;             // V first (NV21)
    int wide;               // 16-bit samples
    int up;                 // wide: the left shift that puts a sample's top bit at bit 15
    int gray;               // luma only: chroma is the neutral 128
};

// Planar or semi-planar YUV and gray, 8 to 16 bits little-endian, luma alone in its plane;
// read from the format's descriptor so every depth and subsampling a decoder returns is known.
bool src_layout(int format, SrcLayout* l)
{
    *l = SrcLayout{0, 0, 0, 0, 0, 0, 0};
    const AVPixFmtDescriptor* d = format >= 0 && format < AV_PIX_FMT_NB
                                      ? av_pix_fmt_desc_get((enum AVPixelFormat)format)
                                      : NULL;
    if (d == NULL || (d->flags & (AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                  AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA |
                                  AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT)))
        return false;
    if (d->nb_components != 1 && d->nb_components != 3)
        return false;
    const AVComponentDescriptor& y = d->comp[0];
    const int bytes = y.depth > 8 ? 2 : 1;
    if (y.depth < 8 || y.plane != 0 || y.step != bytes || y.offset != 0 || y.depth + y.shift > 8 * bytes)
        return false;
    l->wide = bytes == 2;
    l->up = 16 - y.depth - y.shift;
    if (d->nb_components == 1) {
        l->gray = 1;
        return true;
    }
    const AVComponentDescriptor& u = d->comp[1];
    const AVComponentDescriptor& v = d->comp[2];
    if (u.depth != y.depth || v.depth != y.depth || u.shift != y.shift || v.shift != y.shift ||
        d->log2_chroma_w > 2 || d->log2_chroma_h > 2)
        return false;
    if (u.plane == 1 && v.plane == 1) {
        if (u.step != 2 * bytes || v.step != 2 * bytes || u.offset + v.offset != bytes ||
            (u.offset != 0 && v.offset != 0))
            return false;
        l->interleaved = 1;
        l->swapUV = v.offset == 0;
    } else if (u.plane != 1 || v.plane != 2 || u.step != bytes || v.step != bytes || u.offset || v.offset) {
        return false;
    }
    l->chromaW = d->log2_chroma_w;
    l->chromaH = d->log2_chroma_h;
    return true;
}

// Byte positions of a packed RGB target; a < 0 when it has no alpha.
struct DstLayout {
    int bpp, r, g, b, a;
};

bool dst_layout(int format, DstLayout* l)
{
    switch (format) {
    case AV_PIX_FMT_BGRA: *l = DstLayout{4, 2, 1, 0, 3}; return true;
    case AV_PIX_FMT_RGBA: *l = DstLayout{4, 0, 1, 2, 3}; return true;
    case AV_PIX_FMT_ARGB: *l = DstLayout{4, 1, 2, 3, 0}; return true;
    case AV_PIX_FMT_BGR24: *l = DstLayout{3, 2, 1, 0, -1}; return true;
    case AV_PIX_FMT_RGB24: *l = DstLayout{3, 0, 1, 2, -1}; return true;
    default: return false;
    }
}

bool full_range_format(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// The vector paths in use: the best the CPU has, or fewer for tests.
std::atomic<int> g_simdLimit{VIDEO_CONV_SIMD_AVX512};

#ifdef CONV_AVX2
bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && g_simdLimit.load(std::memory_order_relaxed) >= VIDEO_CONV_SIMD_AVX2;
}

bool have_ssse3()
{
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

bool have_avx512bw()
{
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes && g_simdLimit.load(std::memory_order_relaxed) >= VIDEO_CONV_SIMD_AVX512;
}
#endif

// Taps the area filter needs to map src samples onto dst, where shown sample j covers
// [j * scale, (j + 1) * scale) clipped to [0, src).
int axis_taps(int src, int dst, double scale)
{
    int taps = 1;
    for (int j = 0; j < dst; j++) {
        double a = j * scale, b = (j + 1) * scale;
        if (b > src)
            b = src;
        int first = (int)floor(a), last = (int)ceil(b) - 1;
        if (last < first)
            last = first;
        if (last - first + 1 > taps)
            taps = last - first + 1;
    }
    return taps;
}

// Weights are each sample's overlap with the shown sample's span, rounded so that every row of
// them sums to exactly 1 << bits (a flat picture stays exactly flat).
void axis_fill(VIDEO_CONV_AXIS* ax, int src, int dst, double scale)
{
    for (int j = 0; j < dst; j++) {
        double a = j * scale, b = (j + 1) * scale;
        if (b > src)
            b = src;
        if (a > src - 1)
            a = src - 1;
        if (b <= a)
            b = a + 1;
        int first = (int)floor(a);
        int start = first;
        if (start + ax->taps > src)
            start = src - ax->taps;
        uint16_t* w = ax->weight + (size_t)j * ax->stride;
        const double total = b - a, one = (double)(1 << ax->bits);
        double cum = 0;
        int given = 0;
        for (int k = 0; k < ax->taps; k++) {
            int i = start + k;
            double lo = a > i ? a : i, hi = b < i + 1 ? b : i + 1;
            if (hi > lo)
                cum += hi - lo;
            int upto = (int)lrint(cum / total * one);
            w[k] = (uint16_t)(upto - given);
            given = upto;
        }
        ax->start[j] = start;
    }
}

// ---- rows: the column sums of one shown row ---------------------------------------------------
// acc[x] = sum over the rows of weight * sample, 128 x the sample in 8-bit units. 8-bit samples
// are multiplied as they are; a wider one is first moved to the top of 16 bits (any depth, P010's
// low padding alike) and weighted by its high half, which keeps every sum in 16 bits. Up to four
// rows a sweep; ADD adds to the sums of the sweep before.

typedef void (*RowsFn)(const uint8_t* const* rows, const uint16_t* w, int up, int n, ptrdiff_t ahead,
                       uint16_t* acc);

template <int R, bool ADD>
void rows8_c(const uint8_t* const* rows, const uint16_t* w, int, int n, ptrdiff_t, uint16_t* __restrict acc)
{
    for (int x = 0; x < n; x++) {
        uint32_t s = ADD ? acc[x] : 0;
        for (int k = 0; k < R; k++)
            s += (uint32_t)w[k] * rows[k][x];
        acc[x] = (uint16_t)s;
    }
}

inline uint16_t wide_term(uint16_t raw, int up, uint32_t w)
{
    return (uint16_t)(((uint32_t)(uint16_t)(raw << up) * (w << 8)) >> 16);
}

template <int R, bool ADD>
void rows16_c(const uint8_t* const* rows, const uint16_t* w, int up, int n, ptrdiff_t, uint16_t* __restrict acc)
{
    for (int x = 0; x < n; x++) {
        uint32_t s = ADD ? acc[x] : 0;
        for (int k = 0; k < R; k++) {
            uint16_t raw;
            memcpy(&raw, rows[k] + 2 * x, 2);
            s += wide_term(raw, up, w[k]);
        }
        acc[x] = (uint16_t)s;
    }
}

#ifdef CONV_AVX2
template <int R, bool ADD>
__attribute__((target("avx2"))) void rows8_avx2(const uint8_t* const* rows, const uint16_t* w, int up, int n,
                                                ptrdiff_t ahead, uint16_t* __restrict acc)
{
    __m256i wk[R];
    for (int k = 0; k < R; k++)
        wk[k] = _mm256_set1_epi16((short)w[k]);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i a = ADD ? _mm256_loadu_si256((const __m256i*)(acc + x)) : _mm256_setzero_si256();
        __m256i b = ADD ? _mm256_loadu_si256((const __m256i*)(acc + x + 16)) : _mm256_setzero_si256();
        for (int k = 0; k < R; k++) {
            _mm_prefetch((const char*)(rows[k] + x + ahead), _MM_HINT_T0);
            const __m256i s = _mm256_loadu_si256((const __m256i*)(rows[k] + x));
            const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(s));
            const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(s, 1));
            a = _mm256_add_epi16(a, _mm256_mullo_epi16(lo, wk[k]));
            b = _mm256_add_epi16(b, _mm256_mullo_epi16(hi, wk[k]));
        }
        _mm256_storeu_si256((__m256i*)(acc + x), a);
        _mm256_storeu_si256((__m256i*)(acc + x + 16), b);
    }
    if (x < n) {
        const uint8_t* rest[R];
        for (int k = 0; k < R; k++)
            rest[k] = rows[k] + x;
        rows8_c<R, ADD>(rest, w, up, n - x, 0, acc + x);
    }
}

template <int R, bool ADD>
__attribute__((target("avx2"))) void rows16_avx2(const uint8_t* const* rows, const uint16_t* w, int up, int n,
                                                 ptrdiff_t ahead, uint16_t* __restrict acc)
{
    __m256i wk[R];
    for (int k = 0; k < R; k++)
        wk[k] = _mm256_set1_epi16((short)(uint16_t)(w[k] << 8));
    const __m128i sh = _mm_cvtsi32_si128(up);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m256i a = ADD ? _mm256_loadu_si256((const __m256i*)(acc + x)) : _mm256_setzero_si256();
        for (int k = 0; k < R; k++) {
            _mm_prefetch((const char*)(rows[k] + 2 * x + ahead), _MM_HINT_T0);
            const __m256i s = _mm256_sll_epi16(_mm256_loadu_si256((const __m256i*)(rows[k] + 2 * x)), sh);
            a = _mm256_add_epi16(a, _mm256_mulhi_epu16(s, wk[k]));
        }
        _mm256_storeu_si256((__m256i*)(acc + x), a);
    }
    if (x < n) {
        const uint8_t* rest[R];
        for (int k = 0; k < R; k++)
            rest[k] = rows[k] + 2 * x;
        rows16_c<R, ADD>(rest, w, up, n - x, 0, acc + x);
    }
}
#endif

// [add][rows - 1]
#define ROWS_TABLE(name)                                                                                   \
    {                                                                                                      \
        {name<1, false>, name<2, false>, name<3, false>, name<4, false>},                                  \
        {name<1, true>, name<2, true>, name<3, true>, name<4, true>},                                      \
    }
const RowsFn kRows8C[2][4] = ROWS_TABLE(rows8_c);
const RowsFn kRows16C[2][4] = ROWS_TABLE(rows16_c);
#ifdef CONV_AVX2
const RowsFn kRows8Avx2[2][4] = ROWS_TABLE(rows8_avx2);
const RowsFn kRows16Avx2[2][4] = ROWS_TABLE(rows16_avx2);
#endif
#undef ROWS_TABLE

// Column sums of shown row j of a plane: only the rows that weigh anything (an exact shrink
// has no zero taps, a fraction one), four at a time.
void rows_sum(const uint8_t* plane, ptrdiff_t stride, const SrcLayout& sl, const VIDEO_CONV_AXIS* ax, int j, int n,
              uint16_t* acc)
{
    const uint16_t* w = ax->weight + (size_t)j * ax->stride;
    const int start = ax->start[j];
    const uint8_t* rows[VIDEO_CONV_MAX_TAPS];
    uint16_t ws[VIDEO_CONV_MAX_TAPS];
    int used = 0;
    for (int k = 0; k < ax->taps; k++) {
        if (w[k] == 0)
            continue;
        rows[used] = plane + (ptrdiff_t)(start + k) * stride;
        ws[used++] = w[k];
    }
    const RowsFn(*table)[4] = sl.wide ? kRows16C : kRows8C;
#ifdef CONV_AVX2
    if (have_avx2())
        table = sl.wide ? kRows16Avx2 : kRows8Avx2;
#endif
    // The next shown row's source rows are read into the cache meanwhile: the hardware's own
    // prefetch loses its way among the several rows read side by side (measured 1.3-1.6x).
    const ptrdiff_t ahead = j + 1 < ax->count ? (ptrdiff_t)(ax->start[j + 1] - start) * stride : 0;
    for (int k = 0; k < used; k += 4) {
        const int r = used - k < 4 ? used - k : 4;
        table[k > 0][r - 1](rows + k, ws + k, sl.up, n, ahead, acc);
    }
}

#ifdef CONV_AVX2
// Eight pairs at a time; the pairs done.
__attribute__((target("avx2"))) int split_pairs_avx2(const uint16_t* in, int pairs, uint16_t* __restrict u,
                                                     uint16_t* __restrict v)
{
    // Per 128-bit lane: the four first halves, then the four second halves.
    const __m256i evenOdd = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8, 9,
                                             12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    int i = 0;
    for (; i + 8 <= pairs; i += 8) {
        __m256i s = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(in + 2 * i)), evenOdd);
        s = _mm256_permute4x64_epi64(s, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128((__m128i*)(u + i), _mm256_castsi256_si128(s));
        _mm_storeu_si128((__m128i*)(v + i), _mm256_extracti128_si256(s, 1));
    }
    return i;
}
#endif

// Interleaved chroma sums into one array per plane.
void split_pairs(const uint16_t* in, int pairs, bool swap, uint16_t* __restrict u, uint16_t* __restrict v)
{
    if (swap) {
        uint16_t* t = u;
        u = v;
        v = t;
    }
    int i = 0;
#ifdef CONV_AVX2
    if (have_avx2())
        i = split_pairs_avx2(in, pairs, u, v);
#endif
    for (; i < pairs; i++) {
        u[i] = in[2 * i];
        v[i] = in[2 * i + 1];
    }
}

// ---- columns: one shown row from the column sums ----------------------------------------------

// taps neighbours weighted per shown sample.
template <int T>
void cols_sum(const uint16_t* __restrict acc, const VIDEO_CONV_AXIS* ax, int n, int shift, uint16_t* __restrict out)
{
    const uint16_t* w = ax->weight;
    const int taps = T > 0 ? T : ax->taps;
    const uint32_t round = 1u << (shift - 1);
    for (int x = 0; x < n; x++, w += ax->stride) {
        const uint16_t* s = acc + ax->start[x];
        uint32_t sum = round;
        for (int k = 0; k < taps; k++)
            sum += (uint32_t)w[k] * (uint32_t)s[k];
        out[x] = (uint16_t)(sum >> shift);
    }
}

#ifdef __SSE2__
// Column sums of 8-bit planes are signed 16-bit values, so a multiply-add weighs 8 of them at
// once. Up to 4 taps two shown samples share one multiply-add; wider filters take 8 taps of one
// at a time. Weights are padded with zeros to the stride, and acc that far past its end.
inline __m128i sum_pairs(__m128i a, __m128i b)
{
    // [a0 + a1, a2 + a3, b0 + b1, b2 + b3]
    const __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

inline __m128i load2(const uint16_t* p)
{
    int32_t v;
    memcpy(&v, p, sizeof(v));
    return _mm_cvtsi32_si128(v);
}

inline void store4(uint16_t* out, __m128i v, __m128i round, __m128i sh)
{
    v = _mm_srl_epi32(_mm_add_epi32(v, round), sh);
    // Results are below 1 << 12: a signed pack keeps them.
    _mm_storel_epi64((__m128i*)out, _mm_packs_epi32(v, v));
}

void cols_sse2(const uint16_t* acc, const VIDEO_CONV_AXIS* ax, int n, int shift, uint16_t* out)
{
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const int stride = ax->stride;
    const int* start = ax->start;
    const uint16_t* w = ax->weight;
    int x = 0;
    if (stride == 2) {
        // Two taps (most chroma, small shrinks): four shown samples per multiply-add.
        for (; x + 4 <= n; x += 4, w += 8) {
            const __m128i s01 = _mm_unpacklo_epi32(load2(acc + start[x]), load2(acc + start[x + 1]));
            const __m128i s23 = _mm_unpacklo_epi32(load2(acc + start[x + 2]), load2(acc + start[x + 3]));
            store4(out + x, _mm_madd_epi16(_mm_unpacklo_epi64(s01, s23), _mm_load_si128((const __m128i*)w)), round, sh);
        }
    } else if (stride == 4) {
        for (; x + 4 <= n; x += 4, w += 16) {
            const __m128i s01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(acc + start[x])),
                                                   _mm_loadl_epi64((const __m128i*)(acc + start[x + 1])));
            const __m128i s23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(acc + start[x + 2])),
                                                   _mm_loadl_epi64((const __m128i*)(acc + start[x + 3])));
            const __m128i m01 = _mm_madd_epi16(s01, _mm_load_si128((const __m128i*)w));
            const __m128i m23 = _mm_madd_epi16(s23, _mm_load_si128((const __m128i*)(w + 8)));
            store4(out + x, sum_pairs(m01, m23), round, sh);
        }
    } else {
        for (; x + 4 <= n; x += 4) {
            __m128i m[4];
            for (int i = 0; i < 4; i++, w += stride) {
                const uint16_t* s = acc + start[x + i];
                __m128i sum = _mm_madd_epi16(_mm_loadu_si128((const __m128i*)s), _mm_load_si128((const __m128i*)w));
                for (int k = 8; k < stride; k += 8)
                    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(s + k)),
                                                            _mm_load_si128((const __m128i*)(w + k))));
                m[i] = sum;
            }
            store4(out + x, sum_pairs(sum_pairs(m[0], m[1]), sum_pairs(m[2], m[3])), round, sh);
        }
    }
    for (; x < n; x++) {
        const uint16_t* s = acc + start[x];
        const uint16_t* wx = ax->weight + (size_t)x * stride;
        uint32_t sum = 1u << (shift - 1);
        for (int k = 0; k < ax->taps; k++)
            sum += (uint32_t)wx[k] * s[k];
        out[x] = (uint16_t)(sum >> shift);
    }
}
#endif


// Byte shuffles that put the taps of the shown samples side by side out of the 8 column sums
// from the first one's start: 4 samples of 2 taps or 2 of 4. False when some group spans more
// than 8 (never: a sample starts at most its tap count after the one before).
bool axis_pairs(const VIDEO_CONV_AXIS* ax, int n, uint8_t* masks)
{
    if (ax->stride != 2 && ax->stride != 4)
        return false;
    const int bytes = 2 * ax->stride, group = 16 / bytes;
    for (int x = 0; x + group <= n; x += group) {
        for (int i = 0; i < group; i++) {
            const int d = ax->start[x + i] - ax->start[x];
            if (d < 0 || 2 * d + bytes > 16)
                return false;
            for (int b = 0; b < bytes; b++)
                masks[(x + i) * bytes + b] = (uint8_t)(2 * d + b);
        }
    }
    return true;
}

// Word indices that put the taps of 32 / stride shown samples side by side out of the 32
// column sums from the group's first start, for a permute of 512 bits: 16 samples of 2 taps,
// 8 of 4 or 4 of 8. False when a group spans more than 32 sums (shrinks past 8:1 or so).
bool axis_perm(const VIDEO_CONV_AXIS* ax, int n, uint16_t* idx)
{
    if (ax->stride != 2 && ax->stride != 4 && ax->stride != 8)
        return false;
    const int group = 32 / ax->stride;
    for (int x = 0; x + group <= n; x += group) {
        for (int i = 0; i < group; i++) {
            const int d = ax->start[x + i] - ax->start[x];
            if (d < 0 || d + ax->stride > 32)
                return false;
            for (int k = 0; k < ax->stride; k++)
                idx[(x + i) * ax->stride + k] = (uint16_t)(d + k);
        }
    }
    return true;
}

#ifdef CONV_AVX2
// Two or four taps with a byte shuffle: one load, one shuffle and one multiply-add for 4 or 2
// shown samples, where plain SSE2 loads and combines each sample's taps on their own.
__attribute__((target("ssse3"))) void cols_pairs_ssse3(const uint16_t* acc, const VIDEO_CONV_AXIS* ax, int n,
                                                       int shift, uint16_t* out)
{
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const int* start = ax->start;
    const uint16_t* w = ax->weight;
    const uint8_t* mask = ax->pairs;
    int x = 0;
    if (ax->stride == 4) {
        for (; x + 4 <= n; x += 4) {
            const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(acc + start[x])),
                                               _mm_loadu_si128((const __m128i*)(mask + x * 8)));
            const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(acc + start[x + 2])),
                                               _mm_loadu_si128((const __m128i*)(mask + x * 8 + 16)));
            const __m128i m01 = _mm_madd_epi16(a, _mm_loadu_si128((const __m128i*)(w + x * 4)));
            const __m128i m23 = _mm_madd_epi16(b, _mm_loadu_si128((const __m128i*)(w + x * 4 + 8)));
            store4(out + x, sum_pairs(m01, m23), round, sh);
        }
    }
    for (; ax->stride == 2 && x + 8 <= n; x += 8) {
        __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(acc + start[x])),
                                     _mm_loadu_si128((const __m128i*)(mask + x * 4)));
        __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(acc + start[x + 4])),
                                     _mm_loadu_si128((const __m128i*)(mask + x * 4 + 16)));
        a = _mm_madd_epi16(a, _mm_loadu_si128((const __m128i*)(w + x * 2)));
        b = _mm_madd_epi16(b, _mm_loadu_si128((const __m128i*)(w + x * 2 + 8)));
        a = _mm_srl_epi32(_mm_add_epi32(a, round), sh);
        b = _mm_srl_epi32(_mm_add_epi32(b, round), sh);
        _mm_storeu_si128((__m128i*)(out + x), _mm_packs_epi32(a, b));
    }
    if (x < n) {
        VIDEO_CONV_AXIS rest = *ax;
        rest.start += x;
        rest.weight += (size_t)x * ax->stride;
        cols_sse2(acc, &rest, n - x, shift, out + x);
    }
}

#endif

#ifdef CONV_AVX2
__attribute__((target("avx2"))) inline __m256i load_lanes(const uint16_t* lo, const uint16_t* hi)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)lo)),
                                   _mm_loadu_si128((const __m128i*)hi), 1);
}

// Two registers of 8 sums, in shown order, rounded and shifted into 16 shown samples.
__attribute__((target("avx2"))) inline void store16(uint16_t* out, __m256i a, __m256i b, __m256i round, __m128i sh)
{
    a = _mm256_srl_epi32(_mm256_add_epi32(a, round), sh);
    b = _mm256_srl_epi32(_mm256_add_epi32(b, round), sh);
    _mm256_storeu_si256((__m256i*)out, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
}

// The filter of one axis as plain pointers, so that stores of shown samples are not taken to
// change it (the compiler would read it again after each).
struct AxisView {
    const int* __restrict start;
    const uint16_t* __restrict weight;
    const uint8_t* __restrict pairs;
};

// Eight shown samples of two taps: four a lane, their taps put side by side by a shuffle.
__attribute__((target("avx2"))) inline __m256i eight_of_2(const uint16_t* acc, const AxisView& ax, int i)
{
    const __m256i s = _mm256_shuffle_epi8(load_lanes(acc + ax.start[i], acc + ax.start[i + 4]),
                                          _mm256_loadu_si256((const __m256i*)(ax.pairs + i * 4)));
    return _mm256_madd_epi16(s, _mm256_loadu_si256((const __m256i*)(ax.weight + i * 2)));
}

// Four shown samples of four taps, two a lane, in halves a pairwise add finishes.
__attribute__((target("avx2"))) inline __m256i four_of_4(const uint16_t* acc, const AxisView& ax, int i)
{
    const __m256i s = _mm256_shuffle_epi8(load_lanes(acc + ax.start[i], acc + ax.start[i + 2]),
                                          _mm256_loadu_si256((const __m256i*)(ax.pairs + i * 8)));
    return _mm256_madd_epi16(s, _mm256_loadu_si256((const __m256i*)(ax.weight + i * 4)));
}

__attribute__((target("avx2"))) inline __m256i eight_of_4(const uint16_t* acc, const AxisView& ax, int i)
{
    // [i, i+1, i+4, i+5 | i+2, i+3, i+6, i+7] put in order.
    return _mm256_permutevar8x32_epi32(_mm256_hadd_epi32(four_of_4(acc, ax, i), four_of_4(acc, ax, i + 4)),
                                       _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// Shown samples i and i + 4 of up to eight taps, in quarters.
__attribute__((target("avx2"))) inline __m256i two_of_8(const uint16_t* acc, const AxisView& ax, int i)
{
    return _mm256_madd_epi16(load_lanes(acc + ax.start[i], acc + ax.start[i + 4]),
                             load_lanes(ax.weight + (size_t)i * 8, ax.weight + (size_t)(i + 4) * 8));
}

__attribute__((target("avx2"))) inline __m256i eight_of_8(const uint16_t* acc, const AxisView& ax, int i)
{
    return _mm256_hadd_epi32(_mm256_hadd_epi32(two_of_8(acc, ax, i), two_of_8(acc, ax, i + 1)),
                             _mm256_hadd_epi32(two_of_8(acc, ax, i + 2), two_of_8(acc, ax, i + 3)));
}

// The SSSE3 shuffles with a group of shown samples in each 128-bit lane, and up to 8 taps with
// two shown samples a multiply-add: 16 shown samples a step. The samples done.
__attribute__((target("avx2"))) int cols_avx2(const uint16_t* __restrict acc, const VIDEO_CONV_AXIS* axis, int n,
                                              int shift, uint16_t* __restrict out)
{
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    const AxisView ax = {axis->start, axis->weight, axis->pairs};
    const int stride = axis->stride;
    int x = 0;
    if (ax.pairs && stride == 2) {
        for (; x + 16 <= n; x += 16)
            store16(out + x, eight_of_2(acc, ax, x), eight_of_2(acc, ax, x + 8), round, sh);
    } else if (ax.pairs && stride == 4) {
        for (; x + 16 <= n; x += 16)
            store16(out + x, eight_of_4(acc, ax, x), eight_of_4(acc, ax, x + 8), round, sh);
    } else if (stride == 8) {
        for (; x + 16 <= n; x += 16)
            store16(out + x, eight_of_8(acc, ax, x), eight_of_8(acc, ax, x + 8), round, sh);
    }
    return x;
}
#endif

#ifdef CONV_AVX2
// The group of shown samples starting at x: its taps gathered by one permute, weighed by one
// multiply-add; 16 sums, each sample's in stride / 2 neighbours.
CONV_AVX512 inline __m512i group_sums(const uint16_t* acc, const AxisView& ax, const uint16_t* perm, int stride, int x)
{
    const __m512i s = _mm512_loadu_si512((const void*)(acc + ax.start[x]));
    const __m512i t = _mm512_permutexvar_epi16(_mm512_loadu_si512((const void*)(perm + x * stride)), s);
    return _mm512_madd_epi16(t, _mm512_loadu_si512((const void*)(ax.weight + x * stride)));
}

// Neighbouring pairs of a and b added: [a0 + a1, a2 + a3, ..., b14 + b15].
CONV_AVX512 inline __m512i add_pairs(__m512i a, __m512i b)
{
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    return _mm512_add_epi32(_mm512_permutex2var_epi32(a, even, b), _mm512_permutex2var_epi32(a, odd, b));
}

// Up to 8 taps where each group fits one permute: 16 shown samples a step. The samples done.
CONV_AVX512 int cols_avx512(const uint16_t* __restrict acc, const VIDEO_CONV_AXIS* axis, int n, int shift,
                            uint16_t* __restrict out)
{
    const AxisView ax = {axis->start, axis->weight, axis->pairs};
    const uint16_t* __restrict perm = axis->perm;
    const int stride = axis->stride;
    const __m512i round = _mm512_set1_epi32(1 << (shift - 1));
    const __m128i sh = _mm_cvtsi32_si128(shift);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m512i sum;
        if (stride == 2) {
            sum = group_sums(acc, ax, perm, 2, x);
        } else if (stride == 4) {
            sum = add_pairs(group_sums(acc, ax, perm, 4, x), group_sums(acc, ax, perm, 4, x + 8));
        } else {
            sum = add_pairs(add_pairs(group_sums(acc, ax, perm, 8, x), group_sums(acc, ax, perm, 8, x + 4)),
                            add_pairs(group_sums(acc, ax, perm, 8, x + 8), group_sums(acc, ax, perm, 8, x + 12)));
        }
        // The zero-masked forms: GCC 12 warns about the plain ones' undefined inputs.
        sum = _mm512_maskz_srl_epi32(0xffff, _mm512_add_epi32(sum, round), sh);
        _mm256_storeu_si256((__m256i*)(out + x), _mm512_maskz_cvtepi32_epi16(0xffff, sum));
    }
    return x;
}
#endif

void cols(const uint16_t* acc, const VIDEO_CONV_AXIS* ax, int n, int shift, uint16_t* out)
{
    int x = 0;
#ifdef CONV_AVX2
    if (ax->perm && have_avx512bw())
        x = cols_avx512(acc, ax, n, shift, out);
    else if (have_avx2())
        x = cols_avx2(acc, ax, n, shift, out);
#endif
    if (x >= n)
        return;
    VIDEO_CONV_AXIS rest = *ax;
    rest.start += x;
    rest.weight += (size_t)x * ax->stride;
    if (rest.pairs)
        rest.pairs += (size_t)x * 2 * ax->stride;
    rest.perm = NULL;
    out += x;
    n -= x;
#ifdef CONV_AVX2
    if (rest.pairs && have_ssse3()) {
        cols_pairs_ssse3(acc, &rest, n, shift, out);
        return;
    }
#endif
#ifdef __SSE2__
    cols_sse2(acc, &rest, n, shift, out);
#else
    // The common shrinks get their tap count as a constant so the inner loop unrolls.
    switch (ax->taps) {
    case 1: cols_sum<1>(acc, &rest, n, shift, out); break;
    case 2: cols_sum<2>(acc, &rest, n, shift, out); break;
    case 3: cols_sum<3>(acc, &rest, n, shift, out); break;
    case 4: cols_sum<4>(acc, &rest, n, shift, out); break;
    default: cols_sum<0>(acc, &rest, n, shift, out); break;
    }
#endif
}


// ---- colour ------------------------------------------------------------------------------------

struct Matrix {
    int32_t y, rv, gu, gv, bu;   // MAT_BITS fixed point
    int32_t yOff;                // luma black in FRAC_BITS units
    int16_t qy, qrv, qgu, qgv, qbu;   // the same in units of 1 / (1 << 13), for 16-bit lanes
};

Matrix matrix_for(bool bt709, bool full)
{
    double kr = 0.299, kb = 0.114;   // BT.601, also for untagged pictures as decoders assume
    if (bt709) {
        kr = 0.2126;
        kb = 0.0722;
    }
    const double kg = 1.0 - kr - kb;
    const double ys = full ? 1.0 : 255.0 / 219.0, cs = full ? 1.0 : 255.0 / 224.0;
    const double one = (double)(1 << MAT_BITS);
    Matrix m;
    m.y = (int32_t)lrint(ys * one);
    m.rv = (int32_t)lrint(2.0 * (1.0 - kr) * cs * one);
    m.bu = (int32_t)lrint(2.0 * (1.0 - kb) * cs * one);
    m.gu = (int32_t)lrint(2.0 * (1.0 - kb) * kb / kg * cs * one);
    m.gv = (int32_t)lrint(2.0 * (1.0 - kr) * kr / kg * cs * one);
    m.yOff = full ? 0 : 16 << FRAC_BITS;
    const double q = (double)(1 << 13);
    m.qy = (int16_t)lrint(ys * q);
    m.qrv = (int16_t)lrint(2.0 * (1.0 - kr) * cs * q);
    m.qbu = (int16_t)lrint(2.0 * (1.0 - kb) * cs * q);
    m.qgu = (int16_t)lrint(2.0 * (1.0 - kb) * kb / kg * cs * q);
    m.qgv = (int16_t)lrint(2.0 * (1.0 - kr) * kr / kg * cs * q);
    return m;
}

inline uint8_t clamp8(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <int BPP, int R, int G, int B, int A>
void to_rgb(const uint16_t* __restrict y, const uint16_t* __restrict u, const uint16_t* __restrict v, int n,
            const Matrix& m, uint8_t* __restrict out)
{
    const int shift = MAT_BITS + FRAC_BITS;
    const int32_t round = 1 << (shift - 1), mid = 128 << FRAC_BITS;
    for (int x = 0; x < n; x++) {
        const int32_t yy = ((int32_t)y[x] - m.yOff) * m.y + round;
        const int32_t uu = (int32_t)u[x] - mid, vv = (int32_t)v[x] - mid;
        uint8_t* p = out + x * BPP;
        p[R] = clamp8((yy + m.rv * vv) >> shift);
        p[G] = clamp8((yy - m.gu * uu - m.gv * vv) >> shift);
        p[B] = clamp8((yy + m.bu * uu) >> shift);
        if (A >= 0)
            p[A < 0 ? 0 : A] = 255;
    }
}

#ifdef __SSE2__
// Eight pixels at a time in 16-bit lanes: each colour is one or two multiply-adds of (luma,
// chroma) pairs, and the saturating pack does the clamping. R and B swap for RGBA.
// (lo, hi) as the 16-bit pair a multiply-add weighs (luma, chroma) with.
inline __m128i pair16(int32_t lo, int32_t hi)
{
    return _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)hi << 16) | (uint16_t)lo));
}

template <bool RGBA>
void to_rgb32_sse2(const uint16_t* __restrict y, const uint16_t* __restrict u, const uint16_t* __restrict v, int n,
                   const Matrix& m, uint8_t* __restrict out)
{
    const int shift = MAT_BITS + FRAC_BITS;
    const __m128i yOff = _mm_set1_epi16((int16_t)m.yOff), mid = _mm_set1_epi16(128 << FRAC_BITS);
    const __m128i cR = pair16(m.y, m.rv), cB = pair16(m.y, m.bu), cG = pair16(m.y, -m.gu), cGv = pair16(-m.gv, 0);
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i alpha = _mm_set1_epi8((char)0xff), zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m128i yy = _mm_sub_epi16(_mm_loadu_si128((const __m128i*)(y + x)), yOff);
        const __m128i uu = _mm_sub_epi16(_mm_loadu_si128((const __m128i*)(u + x)), mid);
        const __m128i vv = _mm_sub_epi16(_mm_loadu_si128((const __m128i*)(v + x)), mid);
        const __m128i yvL = _mm_unpacklo_epi16(yy, vv), yvH = _mm_unpackhi_epi16(yy, vv);
        const __m128i yuL = _mm_unpacklo_epi16(yy, uu), yuH = _mm_unpackhi_epi16(yy, uu);
        const __m128i v0L = _mm_unpacklo_epi16(vv, zero), v0H = _mm_unpackhi_epi16(vv, zero);
        __m128i r = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yvL, cR), round), shift),
                                    _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yvH, cR), round), shift));
        __m128i b = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuL, cB), round), shift),
                                    _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuH, cB), round), shift));
        __m128i gL = _mm_add_epi32(_mm_madd_epi16(yuL, cG), _mm_madd_epi16(v0L, cGv));
        __m128i gH = _mm_add_epi32(_mm_madd_epi16(yuH, cG), _mm_madd_epi16(v0H, cGv));
        __m128i g = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(gL, round), shift),
                                    _mm_srai_epi32(_mm_add_epi32(gH, round), shift));
        r = _mm_packus_epi16(r, r);
        g = _mm_packus_epi16(g, g);
        b = _mm_packus_epi16(b, b);
        const __m128i lo = RGBA ? _mm_unpacklo_epi8(r, g) : _mm_unpacklo_epi8(b, g);
        const __m128i hi = RGBA ? _mm_unpacklo_epi8(b, alpha) : _mm_unpacklo_epi8(r, alpha);
        _mm_storeu_si128((__m128i*)(out + x * 4), _mm_unpacklo_epi16(lo, hi));
        _mm_storeu_si128((__m128i*)(out + x * 4 + 16), _mm_unpackhi_epi16(lo, hi));
    }
    if (x < n) {
        if (RGBA)
            to_rgb<4, 0, 1, 2, 3>(y + x, u + x, v + x, n - x, m, out + x * 4);
        else
            to_rgb<4, 2, 1, 0, 3>(y + x, u + x, v + x, n - x, m, out + x * 4);
    }
}
#endif

#ifdef CONV_AVX2
// 16 pixels in 16-bit lanes: each term a rounding multiply of the sample (in FRAC_BITS units,
// times 4) by its coefficient (in 1 / (1 << 13)), which keeps 1/16 of a level; R, G and B are
// the luma term plus one or two chroma terms, the saturating packs do the clamping.
struct Avx2Colour {
    __m256i yOff, mid, y, rv, gu, gv, bu, half, alpha;
};

__attribute__((target("avx2"))) inline Avx2Colour avx2_colour(const Matrix& m)
{
    Avx2Colour k;
    k.yOff = _mm256_set1_epi16((int16_t)m.yOff);
    k.mid = _mm256_set1_epi16(128 << FRAC_BITS);
    k.y = _mm256_set1_epi16(m.qy);
    k.rv = _mm256_set1_epi16(m.qrv);
    k.gu = _mm256_set1_epi16(m.qgu);
    k.gv = _mm256_set1_epi16(m.qgv);
    k.bu = _mm256_set1_epi16(m.qbu);
    k.half = _mm256_set1_epi16(1 << (FRAC_BITS - 1));
    k.alpha = _mm256_set1_epi16(255);
    return k;
}

// Pixels 0-7 and 8-15 as two registers of 32-bit pixels.
template <bool RGBA>
__attribute__((target("avx2"))) inline void avx2_pixels16(const Avx2Colour& k, __m256i y, __m256i u, __m256i v,
                                                          __m256i* lo8, __m256i* hi8)
{
    const __m256i yy = _mm256_slli_epi16(_mm256_sub_epi16(y, k.yOff), 2);
    const __m256i uu = _mm256_slli_epi16(_mm256_sub_epi16(u, k.mid), 2);
    const __m256i vv = _mm256_slli_epi16(_mm256_sub_epi16(v, k.mid), 2);
    const __m256i l = _mm256_add_epi16(_mm256_mulhrs_epi16(yy, k.y), k.half);
    const __m256i r = _mm256_srai_epi16(_mm256_add_epi16(l, _mm256_mulhrs_epi16(vv, k.rv)), FRAC_BITS);
    const __m256i g = _mm256_srai_epi16(
        _mm256_sub_epi16(_mm256_sub_epi16(l, _mm256_mulhrs_epi16(uu, k.gu)), _mm256_mulhrs_epi16(vv, k.gv)), FRAC_BITS);
    const __m256i b = _mm256_srai_epi16(_mm256_add_epi16(l, _mm256_mulhrs_epi16(uu, k.bu)), FRAC_BITS);
    // Per lane [B0-7 R0-7] and [G0-7 A0-7], then (B, G) and (R, A) pairs, then pixels.
    const __m256i first = RGBA ? _mm256_packus_epi16(r, b) : _mm256_packus_epi16(b, r);
    const __m256i ga = _mm256_packus_epi16(g, k.alpha);
    const __m256i lo = _mm256_unpacklo_epi8(first, ga), hi = _mm256_unpackhi_epi8(first, ga);
    const __m256i p0 = _mm256_unpacklo_epi16(lo, hi), p1 = _mm256_unpackhi_epi16(lo, hi);
    *lo8 = _mm256_permute2x128_si256(p0, p1, 0x20);
    *hi8 = _mm256_permute2x128_si256(p0, p1, 0x31);
}

template <bool RGBA>
__attribute__((target("avx2"))) inline void avx2_put16(const Avx2Colour& k, __m256i y, __m256i u, __m256i v,
                                                       uint8_t* out)
{
    __m256i lo, hi;
    avx2_pixels16<RGBA>(k, y, u, v, &lo, &hi);
    _mm256_storeu_si256((__m256i*)out, lo);
    _mm256_storeu_si256((__m256i*)(out + 32), hi);
}

// The same 16 pixels without alpha: 48 bytes, and 4 more past them that the next pixels
// overwrite.
template <bool RGBA>
__attribute__((target("avx2"))) inline void avx2_put16_24(const Avx2Colour& k, __m256i y, __m256i u, __m256i v,
                                                          uint8_t* out)
{
    const __m256i drop = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                          9, 10, 12, 13, 14, -1, -1, -1, -1);
    __m256i lo, hi;
    avx2_pixels16<RGBA>(k, y, u, v, &lo, &hi);
    lo = _mm256_shuffle_epi8(lo, drop);
    hi = _mm256_shuffle_epi8(hi, drop);
    _mm_storeu_si128((__m128i*)out, _mm256_castsi256_si128(lo));
    _mm_storeu_si128((__m128i*)(out + 12), _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128((__m128i*)(out + 24), _mm256_castsi256_si128(hi));
    _mm_storeu_si128((__m128i*)(out + 36), _mm256_extracti128_si256(hi, 1));
}

template <bool RGBA>
__attribute__((target("avx2"))) void to_rgb32_avx2(const uint16_t* __restrict y, const uint16_t* __restrict u,
                                                   const uint16_t* __restrict v, int n, const Matrix& m,
                                                   uint8_t* __restrict out)
{
    const Avx2Colour k = avx2_colour(m);
    int x = 0;
    for (; x + 16 <= n; x += 16)
        avx2_put16<RGBA>(k, _mm256_loadu_si256((const __m256i*)(y + x)), _mm256_loadu_si256((const __m256i*)(u + x)),
                         _mm256_loadu_si256((const __m256i*)(v + x)), out + x * 4);
    if (x < n)
        to_rgb32_sse2<RGBA>(y + x, u + x, v + x, n - x, m, out + x * 4);
}
#endif

#ifdef CONV_AVX2
// The AVX2 colour stage at 32 pixels (512 bits), for the CPUs that have it: the same
// arithmetic, and a last permute that puts the four 128-bit lanes' pixels in order.
struct Avx512Colour {
    __m512i yOff, mid, y, rv, gu, gv, bu, half, alpha;
};

CONV_AVX512 inline Avx512Colour avx512_colour(const Matrix& m)
{
    Avx512Colour k;
    k.yOff = _mm512_set1_epi16((int16_t)m.yOff);
    k.mid = _mm512_set1_epi16(128 << FRAC_BITS);
    k.y = _mm512_set1_epi16(m.qy);
    k.rv = _mm512_set1_epi16(m.qrv);
    k.gu = _mm512_set1_epi16(m.qgu);
    k.gv = _mm512_set1_epi16(m.qgv);
    k.bu = _mm512_set1_epi16(m.qbu);
    k.half = _mm512_set1_epi16(1 << (FRAC_BITS - 1));
    k.alpha = _mm512_set1_epi16(255);
    return k;
}

// Pixels 0-15 and 16-31 as two registers of 32-bit pixels.
template <bool RGBA>
CONV_AVX512 inline void avx512_pixels32(const Avx512Colour& k, __m512i y, __m512i u, __m512i v, __m512i* lo16,
                                        __m512i* hi16)
{
    const __m512i yy = _mm512_slli_epi16(_mm512_sub_epi16(y, k.yOff), 2);
    const __m512i uu = _mm512_slli_epi16(_mm512_sub_epi16(u, k.mid), 2);
    const __m512i vv = _mm512_slli_epi16(_mm512_sub_epi16(v, k.mid), 2);
    const __m512i l = _mm512_add_epi16(_mm512_mulhrs_epi16(yy, k.y), k.half);
    const __m512i r = _mm512_srai_epi16(_mm512_add_epi16(l, _mm512_mulhrs_epi16(vv, k.rv)), FRAC_BITS);
    const __m512i g = _mm512_srai_epi16(
        _mm512_sub_epi16(_mm512_sub_epi16(l, _mm512_mulhrs_epi16(uu, k.gu)), _mm512_mulhrs_epi16(vv, k.gv)), FRAC_BITS);
    const __m512i b = _mm512_srai_epi16(_mm512_add_epi16(l, _mm512_mulhrs_epi16(uu, k.bu)), FRAC_BITS);
    const __m512i first = RGBA ? _mm512_packus_epi16(r, b) : _mm512_packus_epi16(b, r);
    const __m512i ga = _mm512_packus_epi16(g, k.alpha);
    const __m512i lo = _mm512_unpacklo_epi8(first, ga), hi = _mm512_unpackhi_epi8(first, ga);
    // Per lane: pixels 0-3 (p0) and 4-7 (p1) of that lane's eight.
    const __m512i p0 = _mm512_unpacklo_epi16(lo, hi), p1 = _mm512_unpackhi_epi16(lo, hi);
    *lo16 = _mm512_permutex2var_epi64(p0, _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11), p1);
    *hi16 = _mm512_permutex2var_epi64(p0, _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15), p1);
}

template <bool RGBA>
CONV_AVX512 void to_rgb32_avx512(const uint16_t* __restrict y, const uint16_t* __restrict u,
                                 const uint16_t* __restrict v, int n, const Matrix& m, uint8_t* __restrict out)
{
    const Avx512Colour k = avx512_colour(m);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        __m512i lo, hi;
        avx512_pixels32<RGBA>(k, _mm512_loadu_si512((const void*)(y + x)), _mm512_loadu_si512((const void*)(u + x)),
                              _mm512_loadu_si512((const void*)(v + x)), &lo, &hi);
        _mm512_storeu_si512((void*)(out + 4 * x), lo);
        _mm512_storeu_si512((void*)(out + 4 * x + 64), hi);
    }
    if (x < n)
        to_rgb32_avx2<RGBA>(y + x, u + x, v + x, n - x, m, out + x * 4);
}
#endif

typedef void (*RgbRowFn)(const uint16_t*, const uint16_t*, const uint16_t*, int, const Matrix&, uint8_t*);

RgbRowFn rgb32_row_fn(bool rgba)
{
#ifdef CONV_AVX2
    if (have_avx512bw())
        return rgba ? to_rgb32_avx512<true> : to_rgb32_avx512<false>;
    if (have_avx2())
        return rgba ? to_rgb32_avx2<true> : to_rgb32_avx2<false>;
#endif
#ifdef __SSE2__
    return rgba ? to_rgb32_sse2<true> : to_rgb32_sse2<false>;
#else
    return rgba ? to_rgb<4, 0, 1, 2, 3> : to_rgb<4, 2, 1, 0, 3>;
#endif
}

#ifdef CONV_AVX2
// 32-bit pixels to 24, four at a time; a store reaches 4 bytes into the next two pixels, which
// the next store (or the caller's tail) writes again, and never past the row. The pixels done.
__attribute__((target("ssse3"))) int pack24_ssse3(const uint8_t* in, int n, uint8_t* out)
{
    const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= n; x += 4)
        _mm_storeu_si128((__m128i*)(out + 3 * x), _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(in + 4 * x)), drop));
    return x;
}
#endif

// How shown rows are written: packed 24-bit targets go through the 32-bit row and drop alpha,
// which the vector paths make several times cheaper than writing them pixel by pixel.
struct RowWriter {
    RgbRowFn fn;
    int bpp;        // of the target
    bool pack24;
    uint8_t* tmp;   // one 32-bit row for pack24

    // Shown pixels [from, n) of the shown rows.
    void put(const VIDEO_CONV* c, int from, int n, const Matrix& m, uint8_t* out) const
    {
        if (!pack24) {
            fn(c->rowY + from, c->rowU + from, c->rowV + from, n - from, m, out + (size_t)from * bpp);
            return;
        }
        fn(c->rowY + from, c->rowU + from, c->rowV + from, n - from, m, tmp);
        out += (size_t)from * 3;
        n -= from;
        int x = 0;
#ifdef CONV_AVX2
        if (have_ssse3())
            x = pack24_ssse3(tmp, n, out);
#endif
        for (; x < n; x++)
            memcpy(out + 3 * x, tmp + 4 * x, 3);
    }
};

RowWriter row_writer(int format, uint8_t* tmp)
{
    switch (format) {
    case AV_PIX_FMT_BGRA: return RowWriter{rgb32_row_fn(false), 4, false, NULL};
    case AV_PIX_FMT_RGBA: return RowWriter{rgb32_row_fn(true), 4, false, NULL};
    case AV_PIX_FMT_ARGB: return RowWriter{to_rgb<4, 1, 2, 3, 0>, 4, false, NULL};
    case AV_PIX_FMT_BGR24: return RowWriter{rgb32_row_fn(false), 3, true, tmp};
    case AV_PIX_FMT_RGB24: return RowWriter{rgb32_row_fn(true), 3, true, tmp};
    default: return RowWriter{NULL, 0, false, NULL};
    }
}

// ---- a picture at its own size ----------------------------------------------------------------
// Each shown pixel is one luma sample and the chroma sample that covers it: a row of samples in
// the colour stage's units, chroma repeated across its subsampling.

// out[x] = sample x >> cs (of every step-th, from the first) in 8-bit units with FRAC_BITS.
void expand8_c(const uint8_t* __restrict s, int step, int cs, int n, uint16_t* __restrict out)
{
    for (int x = 0; x < n; x++)
        out[x] = (uint16_t)(s[(x >> cs) * step] << FRAC_BITS);
}

void expand16_c(const uint8_t* __restrict s, int step, int cs, int up, int n, uint16_t* __restrict out)
{
    for (int x = 0; x < n; x++) {
        uint16_t raw;
        memcpy(&raw, s + 2 * (x >> cs) * step, 2);
        out[x] = (uint16_t)((uint16_t)(raw << up) >> (8 - FRAC_BITS));
    }
}

#ifdef CONV_AVX2
// Sixteen shown samples from shown pixel x on, in FRAC_BITS units: a plane at full width, one at
// half width (each sample twice), or both halves of interleaved pairs at half width.
template <bool WIDE>
__attribute__((target("avx2"))) inline __m256i to_frac(__m256i v, __m128i up)
{
    return WIDE ? _mm256_srli_epi16(_mm256_sll_epi16(v, up), 8 - FRAC_BITS) : _mm256_slli_epi16(v, FRAC_BITS);
}

template <bool WIDE>
__attribute__((target("avx2"))) inline __m256i load_full(const uint8_t* s, int x, __m128i up)
{
    return to_frac<WIDE>(WIDE ? _mm256_loadu_si256((const __m256i*)(s + 2 * x))
                              : _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(s + x))), up);
}

template <bool WIDE>
__attribute__((target("avx2"))) inline __m256i load_half(const uint8_t* s, int x, __m128i up)
{
    // The 8 samples as 16-bit values, the first four twice in the low lane, the rest in the high.
    const uint8_t* p = s + (WIDE ? x : x / 2);
    const __m128i c = WIDE ? _mm_loadu_si128((const __m128i*)p) : _mm_cvtepu8_epi16(_mm_loadl_epi64((const __m128i*)p));
    const __m256i v = _mm256_permute4x64_epi64(_mm256_castsi128_si256(c), _MM_SHUFFLE(1, 1, 0, 0));
    const __m256i dup = _mm256_setr_epi8(0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7, 0, 1, 0, 1, 2, 3, 2, 3, 4, 5,
                                         4, 5, 6, 7, 6, 7);
    return to_frac<WIDE>(_mm256_shuffle_epi8(v, dup), up);
}

template <bool WIDE>
__attribute__((target("avx2"))) inline void load_pairs(const uint8_t* s, int x, __m128i up, __m256i* first,
                                                       __m256i* second)
{
    // 8 pairs, four a lane: each half of a pair twice.
    const __m256i v = to_frac<WIDE>(WIDE ? _mm256_loadu_si256((const __m256i*)(s + 2 * x))
                                         : _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(s + x))), up);
    const __m256i even = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5, 4, 5,
                                          8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i odd = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6,
                                         7, 10, 11, 10, 11, 14, 15, 14, 15);
    *first = _mm256_shuffle_epi8(v, even);
    *second = _mm256_shuffle_epi8(v, odd);
}

// How a row's chroma lies, for the shapes with a vector path: full width, half width, or
// interleaved pairs at half width.
enum SameChroma { SAME_NONE, SAME_FULL, SAME_HALF, SAME_PAIRS };

SameChroma same_chroma(const SrcLayout& sl)
{
    if (sl.gray || sl.chromaW > 1 || (sl.interleaved && sl.chromaW == 0))
        return SAME_NONE;
    return sl.interleaved ? SAME_PAIRS : sl.chromaW ? SAME_HALF : SAME_FULL;
}

// One row at its own size straight from the planes into 32- or 24-bit pixels, from pixel x on,
// 16 a step. The pixels done.
template <bool RGBA, bool WIDE, SameChroma C, int BPP>
__attribute__((target("avx2"))) int same_row_avx2_from(const uint8_t* y, const uint8_t* u, const uint8_t* v, bool swap,
                                                       int upShift, int x, int n, const Matrix& m, uint8_t* out)
{
    const Avx2Colour k = avx2_colour(m);
    const __m128i up = _mm_cvtsi32_si128(upShift);
    // A 24-bit store reaches 4 bytes past its pixels, which must still be the row's.
    for (; x + (BPP == 3 ? 18 : 16) <= n; x += 16) {
        __m256i cu, cv;
        if (C == SAME_FULL) {
            cu = load_full<WIDE>(u, x, up);
            cv = load_full<WIDE>(v, x, up);
        } else if (C == SAME_HALF) {
            cu = load_half<WIDE>(u, x, up);
            cv = load_half<WIDE>(v, x, up);
        } else {
            load_pairs<WIDE>(u, x, up, swap ? &cv : &cu, swap ? &cu : &cv);
        }
        if (BPP == 3)
            avx2_put16_24<RGBA>(k, load_full<WIDE>(y, x, up), cu, cv, out + 3 * x);
        else
            avx2_put16<RGBA>(k, load_full<WIDE>(y, x, up), cu, cv, out + 4 * x);
    }
    return x;
}

template <bool RGBA, bool WIDE, SameChroma C, int BPP>
__attribute__((target("avx2"))) int same_row_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, bool swap,
                                                  int upShift, int n, const Matrix& m, uint8_t* out)
{
    return same_row_avx2_from<RGBA, WIDE, C, BPP>(y, u, v, swap, upShift, 0, n, m, out);
}

// The same at 32 pixels a step into 32-bit pixels, where half-width chroma is put twice by one
// word permute.
template <bool WIDE>
CONV_AVX512 inline __m512i frac512(__m512i v, __m128i up)
{
    return WIDE ? _mm512_srli_epi16(_mm512_sll_epi16(v, up), 8 - FRAC_BITS) : _mm512_slli_epi16(v, FRAC_BITS);
}

// 32 samples from sample i on as 16-bit values.
template <bool WIDE>
CONV_AVX512 inline __m512i load32(const uint8_t* s, int i)
{
    return WIDE ? _mm512_loadu_si512((const void*)(s + 2 * i))
                : _mm512_cvtepu8_epi16(_mm256_loadu_si256((const __m256i*)(s + i)));
}

// 16 samples from sample i on, in the low half.
template <bool WIDE>
CONV_AVX512 inline __m512i load16(const uint8_t* s, int i)
{
    return _mm512_castsi256_si512(WIDE ? _mm256_loadu_si256((const __m256i*)(s + 2 * i))
                                       : _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)(s + i))));
}

template <bool RGBA, bool WIDE, SameChroma C>
CONV_AVX512 int same_row_avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, bool swap, int upShift, int n,
                                const Matrix& m, uint8_t* out)
{
    const Avx512Colour k = avx512_colour(m);
    const __m128i up = _mm_cvtsi32_si128(upShift);
    const __m512i twice = _mm512_set_epi16(15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8, 8, 7, 7, 6, 6, 5, 5,
                                           4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    const __m512i firsts = _mm512_add_epi16(twice, twice);
    const __m512i seconds = _mm512_add_epi16(firsts, _mm512_set1_epi16(1));
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        __m512i cu, cv;
        if (C == SAME_FULL) {
            cu = load32<WIDE>(u, x);
            cv = load32<WIDE>(v, x);
        } else if (C == SAME_HALF) {
            cu = _mm512_permutexvar_epi16(twice, load16<WIDE>(u, x / 2));
            cv = _mm512_permutexvar_epi16(twice, load16<WIDE>(v, x / 2));
        } else {
            const __m512i pairs = load32<WIDE>(u, x);
            cu = _mm512_permutexvar_epi16(swap ? seconds : firsts, pairs);
            cv = _mm512_permutexvar_epi16(swap ? firsts : seconds, pairs);
        }
        __m512i lo, hi;
        avx512_pixels32<RGBA>(k, frac512<WIDE>(load32<WIDE>(y, x), up), frac512<WIDE>(cu, up), frac512<WIDE>(cv, up),
                              &lo, &hi);
        _mm512_storeu_si512((void*)(out + 4 * x), lo);
        _mm512_storeu_si512((void*)(out + 4 * x + 64), hi);
    }
    // The rest a 256-bit step at a time.
    return same_row_avx2_from<RGBA, WIDE, C, 4>(y, u, v, swap, upShift, x, n, m, out);
}

typedef int (*SameRowFn)(const uint8_t*, const uint8_t*, const uint8_t*, bool, int, int, const Matrix&, uint8_t*);

template <bool RGBA, bool WIDE, int BPP>
SameRowFn same_row_for(SameChroma c)
{
    if (BPP == 4 && have_avx512bw()) {
        switch (c) {
        case SAME_FULL: return same_row_avx512<RGBA, WIDE, SAME_FULL>;
        case SAME_HALF: return same_row_avx512<RGBA, WIDE, SAME_HALF>;
        case SAME_PAIRS: return same_row_avx512<RGBA, WIDE, SAME_PAIRS>;
        default: return NULL;
        }
    }
    switch (c) {
    case SAME_FULL: return same_row_avx2<RGBA, WIDE, SAME_FULL, BPP>;
    case SAME_HALF: return same_row_avx2<RGBA, WIDE, SAME_HALF, BPP>;
    case SAME_PAIRS: return same_row_avx2<RGBA, WIDE, SAME_PAIRS, BPP>;
    default: return NULL;
    }
}

// BGRA, RGBA, BGR24, RGB24: the targets with a direct path.
template <int BPP>
SameRowFn same_row_fn(bool rgba, const SrcLayout& sl)
{
    const SameChroma c = same_chroma(sl);
    if (rgba)
        return sl.wide ? same_row_for<true, true, BPP>(c) : same_row_for<true, false, BPP>(c);
    return sl.wide ? same_row_for<false, true, BPP>(c) : same_row_for<false, false, BPP>(c);
}
#endif

// One plane's row (or, with pairs, both halves of an interleaved one) from shown pixel x (a
// multiple of 1 << cs) to n.
void expand_row(const uint8_t* s, const SrcLayout& sl, int cs, bool pairs, int x, int n, uint16_t* out,
                uint16_t* out2)
{
    const int step = pairs ? 2 : 1;
    const size_t bytes = sl.wide ? 2 : 1;
    const uint8_t* at = s + (size_t)(x >> cs) * step * bytes;
    for (int half = 0; half < (pairs ? 2 : 1); half++) {
        uint16_t* o = half ? out2 : out;
        if (sl.wide)
            expand16_c(at + half * bytes, step, cs, sl.up, n - x, o + x);
        else
            expand8_c(at + half * bytes, step, cs, n - x, o + x);
    }
}

size_t align64(size_t n) { return (n + 63) & ~(size_t)63; }

bool conv_setup(VIDEO_CONV* c, int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat)
{
    if (c->mem && c->srcW == srcW && c->srcH == srcH && c->srcFormat == srcFormat && c->dstW == dstW &&
        c->dstH == dstH && c->dstFormat == dstFormat)
        return true;
    video_conv_free(c);

    SrcLayout sl;
    if (!src_layout(srcFormat, &sl))
        return false;
    const int cw = AV_CEIL_RSHIFT(srcW, sl.chromaW), ch = AV_CEIL_RSHIFT(srcH, sl.chromaH);
    const double sx = (double)srcW / dstW, sy = (double)srcH / dstH;
    // A chroma sample spans 1 << chromaW luma columns; the shown pixel's span in its units.
    const double csx = sx / (1 << sl.chromaW), csy = sy / (1 << sl.chromaH);
    VIDEO_CONV_AXIS* axes[4] = {&c->lumaX, &c->lumaY, &c->chromaX, &c->chromaY};
    const int srcs[4] = {srcW, srcH, cw, ch};
    const double scales[4] = {sx, sy, csx, csy};
    const int bits[4] = {COL_BITS, VIDEO_CONV_ROW_BITS, COL_BITS, VIDEO_CONV_ROW_BITS};
    size_t size = 0;
    for (int i = 0; i < 4; i++) {
        axes[i]->taps = axis_taps(srcs[i], i & 1 ? dstH : dstW, scales[i]);
        axes[i]->stride = axes[i]->taps <= 2 ? 2 : axes[i]->taps <= 4 ? 4 : (axes[i]->taps + 7) & ~7;
        axes[i]->bits = bits[i];
        axes[i]->count = i & 1 ? dstH : dstW;
        if (axes[i]->taps > VIDEO_CONV_MAX_TAPS)
            return false;
        const int n = i & 1 ? dstH : dstW;
        size += align64(sizeof(int) * n) + 2 * align64(sizeof(uint16_t) * n * axes[i]->stride) +
                align64((size_t)n * 8 + 16);
    }
    // The column pass reads 32 column sums from a group's first tap on.
    const size_t accL = (size_t)srcW + c->lumaX.stride + 32;
    const size_t accC = (size_t)cw + c->chromaX.stride + 32;
    const size_t accP = sl.interleaved ? 2 * (size_t)cw : 0;
    size += align64(2 * accL) + 2 * align64(2 * accC) + align64(2 * accP) + 3 * align64(sizeof(uint16_t) * (dstW + 8)) +
            align64((size_t)4 * dstW);

    c->mem = (uint8_t*)av_mallocz(size);
    if (c->mem == NULL)
        return false;
    uint8_t* p = c->mem;
    for (int i = 0; i < 4; i++) {
        const int n = i & 1 ? dstH : dstW;
        axes[i]->start = (int*)p;
        p += align64(sizeof(int) * n);
        axes[i]->weight = (uint16_t*)p;
        p += align64(sizeof(uint16_t) * n * axes[i]->stride);
        axis_fill(axes[i], srcs[i], n, scales[i]);
        axes[i]->pairs = (i & 1) == 0 && axis_pairs(axes[i], n, p) ? p : NULL;
        p += align64((size_t)n * 8 + 16);
        axes[i]->perm = (i & 1) == 0 && axis_perm(axes[i], n, (uint16_t*)p) ? (uint16_t*)p : NULL;
        p += align64(sizeof(uint16_t) * n * axes[i]->stride);
    }
    c->accY = (uint16_t*)p;
    p += align64(2 * accL);
    c->accU = (uint16_t*)p;
    p += align64(2 * accC);
    c->accV = (uint16_t*)p;
    p += align64(2 * accC);
    c->accPair = sl.interleaved ? (uint16_t*)p : NULL;
    p += align64(2 * accP);
    c->rowY = (uint16_t*)p;
    p += align64(sizeof(uint16_t) * (dstW + 8));
    c->rowU = (uint16_t*)p;
    p += align64(sizeof(uint16_t) * (dstW + 8));
    c->rowV = (uint16_t*)p;
    p += align64(sizeof(uint16_t) * (dstW + 8));
    c->rowRgb = p;
    if (sl.gray) {
        for (int x = 0; x < dstW; x++)
            c->rowU[x] = c->rowV[x] = 128 << FRAC_BITS;
    }

    c->srcW = srcW;
    c->srcH = srcH;
    c->srcFormat = srcFormat;
    c->dstW = dstW;
    c->dstH = dstH;
    c->dstFormat = dstFormat;
    return true;
}

struct Source {
    SrcLayout sl;
    const uint8_t* planes[3];
    ptrdiff_t strides[3];
};

// A shrink: per shown row, the column sums of its source rows, then the shown samples.
void convert_rows(VIDEO_CONV* c, const Source& s, const Matrix& m, const RowWriter& rgb, AVFrame* dst, bool flip,
                  int y0, int y1)
{
    const SrcLayout& sl = s.sl;
    const int cw = AV_CEIL_RSHIFT(c->srcW, sl.chromaW);
    const int shift = VIDEO_CONV_ROW_BITS + COL_BITS - FRAC_BITS;
    for (int y = y0; y < y1; y++) {
        rows_sum(s.planes[0], s.strides[0], sl, &c->lumaY, y, c->srcW, c->accY);
        cols(c->accY, &c->lumaX, c->dstW, shift, c->rowY);
        if (sl.gray) {
            // rowU and rowV hold neutral chroma since the setup.
        } else if (sl.interleaved) {
            rows_sum(s.planes[1], s.strides[1], sl, &c->chromaY, y, 2 * cw, c->accPair);
            split_pairs(c->accPair, cw, sl.swapUV, c->accU, c->accV);
            cols(c->accU, &c->chromaX, c->dstW, shift, c->rowU);
            cols(c->accV, &c->chromaX, c->dstW, shift, c->rowV);
        } else {
            rows_sum(s.planes[1], s.strides[1], sl, &c->chromaY, y, cw, c->accU);
            rows_sum(s.planes[2], s.strides[2], sl, &c->chromaY, y, cw, c->accV);
            cols(c->accU, &c->chromaX, c->dstW, shift, c->rowU);
            cols(c->accV, &c->chromaX, c->dstW, shift, c->rowV);
        }
        const int row = flip ? c->dstH - 1 - y : y;
        rgb.put(c, 0, c->dstW, m, dst->data[0] + (ptrdiff_t)row * dst->linesize[0]);
    }
}

// At its own size every source row is one shown row: straight into 32-bit pixels where a vector
// path takes the shape, the rest through the shown rows.
void convert_same(VIDEO_CONV* c, const Source& s, const Matrix& m, const RowWriter& rgb, AVFrame* dst, bool flip,
                  int y0, int y1)
{
    const SrcLayout& sl = s.sl;
#ifdef CONV_AVX2
    SameRowFn direct = NULL;
    if (have_avx2()) {
        switch (c->dstFormat) {
        case AV_PIX_FMT_BGRA: direct = same_row_fn<4>(false, sl); break;
        case AV_PIX_FMT_RGBA: direct = same_row_fn<4>(true, sl); break;
        case AV_PIX_FMT_BGR24: direct = same_row_fn<3>(false, sl); break;
        case AV_PIX_FMT_RGB24: direct = same_row_fn<3>(true, sl); break;
        default: break;
        }
    }
#endif
    for (int y = y0; y < y1; y++) {
        const int yc = y >> sl.chromaH;
        const uint8_t* py = s.planes[0] + (ptrdiff_t)y * s.strides[0];
        const uint8_t* pu = sl.gray ? NULL : s.planes[1] + (ptrdiff_t)yc * s.strides[1];
        const uint8_t* pv = sl.gray || sl.interleaved ? NULL : s.planes[2] + (ptrdiff_t)yc * s.strides[2];
        uint8_t* out = dst->data[0] + (ptrdiff_t)(flip ? c->dstH - 1 - y : y) * dst->linesize[0];
        int x = 0;
#ifdef CONV_AVX2
        if (direct)
            x = direct(py, pu, pv, sl.swapUV, sl.up, c->dstW, m, out);
#endif
        if (x >= c->dstW)
            continue;
        // The rest of the row (all of it without a vector path) through the shown rows.
        expand_row(py, sl, 0, false, x, c->dstW, c->rowY, NULL);
        if (sl.interleaved) {
            expand_row(pu, sl, sl.chromaW, true, x, c->dstW, sl.swapUV ? c->rowV : c->rowU,
                       sl.swapUV ? c->rowU : c->rowV);
        } else if (!sl.gray) {
            expand_row(pu, sl, sl.chromaW, false, x, c->dstW, c->rowU, NULL);
            expand_row(pv, sl, sl.chromaW, false, x, c->dstW, c->rowV, NULL);
        }
        rgb.put(c, x, c->dstW, m, out);
    }
}

// The source rows (luma rows, exclusive) shown row y reads in any of its planes.
int rows_read_by(const VIDEO_CONV* c, const SrcLayout& sl, int y)
{
    int luma, chroma;
    if (c->dstW == c->srcW && c->dstH == c->srcH) {
        luma = y + 1;
        chroma = ((y >> sl.chromaH) + 1) << sl.chromaH;
    } else {
        luma = c->lumaY.start[y] + c->lumaY.taps;
        chroma = (c->chromaY.start[y] + c->chromaY.taps) << sl.chromaH;
    }
    return std::min(c->srcH, sl.gray ? luma : std::max(luma, chroma));
}

}  // namespace

// A producer may leave any number in a tag; read as an enum it would be no valid value at all.
static int frame_tag(const void* field)
{
    int v;
    memcpy(&v, field, sizeof(v));
    return v;
}
static_assert(sizeof(AVColorSpace) == sizeof(int) && sizeof(AVColorRange) == sizeof(int), "tags are ints");

int video_conv_bt709(const AVFrame* f)
{
    return frame_tag(&f->colorspace) == AVCOL_SPC_BT709;
}

int video_conv_full_range(const AVFrame* f)
{
    return frame_tag(&f->color_range) == AVCOL_RANGE_JPEG || full_range_format(f->format);
}

int video_conv_supported(int srcFormat, int dstFormat)
{
    SrcLayout sl;
    DstLayout dl;
    return src_layout(srcFormat, &sl) && dst_layout(dstFormat, &dl);
}

int video_conv_run(VIDEO_CONV* c, const AVFrame* src, AVFrame* dst, int flip)
{
    int row = 0;
    return src ? video_conv_band(c, src, dst, flip, src->height, &row) : 0;
}

int video_conv_band(VIDEO_CONV* c, const AVFrame* src, AVFrame* dst, int flip, int ready, int* row)
{
    if (src == NULL || dst == NULL || !video_conv_supported(src->format, dst->format))
        return 0;
    // Growing a picture is the renderer's business; an area filter would only make blocks.
    if (dst->width <= 0 || dst->height <= 0 || dst->width > src->width || dst->height > src->height)
        return 0;
    if (!conv_setup(c, src->width, src->height, src->format, dst->width, dst->height, dst->format))
        return 0;

    Source s;
    src_layout(src->format, &s.sl);
    const int nplanes = s.sl.gray ? 1 : s.sl.interleaved ? 2 : 3;
    // 16-bit samples are read as such: a plane at an odd address or with odd rows is left to the
    // scaler, which reads them byte by byte. A missing plane is nothing to convert.
    for (int p = 0; p < nplanes; p++)
        if (src->data[p] == NULL || (s.sl.wide && (((uintptr_t)src->data[p] | (uintptr_t)src->linesize[p]) & 1)))
            return 0;
    for (int p = 0; p < 3; p++) {
        s.planes[p] = p < nplanes ? src->data[p] : NULL;
        s.strides[p] = p < nplanes ? src->linesize[p] : 0;
    }
    int y1 = std::max(*row, 0);
    while (y1 < c->dstH && rows_read_by(c, s.sl, y1) <= ready)
        y1++;
    if (y1 > *row) {
        const Matrix m = matrix_for(video_conv_bt709(src), video_conv_full_range(src));
        const RowWriter rgb = row_writer(dst->format, c->rowRgb);
        if (dst->width == src->width && dst->height == src->height)
            convert_same(c, s, m, rgb, dst, flip, *row, y1);
        else
            convert_rows(c, s, m, rgb, dst, flip, *row, y1);
        *row = y1;
    }
    if (y1 == c->dstH) {
        dst->pts = src->pts;
        dst->pkt_dts = src->pkt_dts;
    }
    return 1;
}

int video_conv_simd_limit(int level)
{
    return g_simdLimit.exchange(level);
}

void video_conv_free(VIDEO_CONV* c)
{
    av_freep(&c->mem);
    memset(c, 0, sizeof(*c));
}
