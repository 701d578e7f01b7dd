#include "video_convert.h"

#include <math.h>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// x86-64 with GCC or Clang: AVX2 variants chosen at run time, the build itself stays baseline.
#if defined(__x86_64__) && defined(__GNUC__)
#define CONV_AVX2 1
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

// Column weights: 8-bit samples summed over rows (<= 255 << 7, a signed 16-bit value for the
// SIMD multiply-add) times 1 << 14 still fit 31 bits; 10-bit samples (<= 1023 << 7) leave 12.
#define COL_BITS_8 14
#define COL_BITS_16 12
// Shown samples keep 4 bits below the 8-bit unit for the colour matrix.
#define FRAC_BITS 4
// Colour matrix coefficients in units of 1 / (1 << MAT_BITS).
#define MAT_BITS 12

namespace {

struct SrcLayout {
    int chromaW, chromaH;   // log2 subsampling
    int interleaved;        // NV12 / NV21: one chroma plane, U V pairs
    int swapUV;             // NV21
    int wide;               // 16-bit samples holding 10 bits
    int gray;               // luma only: chroma is the neutral 128
};

bool src_layout(int format, SrcLayout* l)
{
    *l = SrcLayout{0, 0, 0, 0, 0, 0};
    switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: l->chromaW = l->chromaH = 1; return true;
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P: l->chromaW = 1; return true;
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: return true;
    case AV_PIX_FMT_NV12: l->chromaW = l->chromaH = 1; l->interleaved = 1; return true;
    case AV_PIX_FMT_NV21: l->chromaW = l->chromaH = 1; l->interleaved = 1; l->swapUV = 1; return true;
    case AV_PIX_FMT_YUV420P10LE: l->chromaW = l->chromaH = 1; l->wide = 1; return true;
    case AV_PIX_FMT_GRAY8: l->gray = 1; return true;
    default: return false;
    }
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
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

// Taps the area filter needs to map src samples onto dst, where shown sample j covers
// [j * scale + offset, (j + 1) * scale + offset) clipped to [0, src).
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

// Column sums of one shown row: taps source rows weighted into acc, each sample once. Common
// tap counts sum all rows in registers in one sweep.
template <typename S, typename A, int T>
void rows_sum_n(const S* const* r, const A* w, int n, A* __restrict acc)
{
    for (int x = 0; x < n; x++) {
        A sum = (A)(w[0] * (A)r[0][x]);
        for (int k = 1; k < T; k++)
            sum = (A)(sum + w[k] * (A)r[k][x]);
        acc[x] = sum;
    }
}

template <typename S, typename A>
void rows_sum(const uint8_t* plane, ptrdiff_t stride, const VIDEO_CONV_AXIS* ax, int j, int n, A* __restrict acc)
{
    const uint16_t* w = ax->weight + (size_t)j * ax->stride;
    const int start = ax->start[j];
    // Only the rows that weigh anything: an exact shrink has no zero taps, a fraction one.
    const S* rows[VIDEO_CONV_MAX_TAPS];
    A ws[VIDEO_CONV_MAX_TAPS];
    int used = 0;
    for (int k = 0; k < ax->taps; k++) {
        if (w[k] == 0)
            continue;
        rows[used] = (const S*)(plane + (ptrdiff_t)(start + k) * stride);
        ws[used++] = (A)w[k];
    }
    switch (used) {
    case 1: rows_sum_n<S, A, 1>(rows, ws, n, acc); return;
    case 2: rows_sum_n<S, A, 2>(rows, ws, n, acc); return;
    case 3: rows_sum_n<S, A, 3>(rows, ws, n, acc); return;
    case 4: rows_sum_n<S, A, 4>(rows, ws, n, acc); return;
    case 5: rows_sum_n<S, A, 5>(rows, ws, n, acc); return;
    default: break;
    }
    rows_sum_n<S, A, 4>(rows, ws, n, acc);
    for (int k = 4; k < used; k++) {
        const S* __restrict r = rows[k];
        const A wk = ws[k];
        for (int x = 0; x < n; x++)
            acc[x] = (A)(acc[x] + wk * (A)r[x]);
    }
}

// One shown row from the column sums: taps neighbours weighted per shown sample. step 2 walks
// one half of interleaved chroma.
template <typename A, int T>
void cols_sum(const A* __restrict acc, int step, const VIDEO_CONV_AXIS* ax, int n, int shift, uint16_t* __restrict out)
{
    const uint16_t* w = ax->weight;
    const int taps = T > 0 ? T : ax->taps;
    const uint32_t round = 1u << (shift - 1);
    for (int x = 0; x < n; x++, w += ax->stride) {
        const A* s = acc + (ptrdiff_t)ax->start[x] * step;
        uint32_t sum = round;
        for (int k = 0; k < taps; k++)
            sum += (uint32_t)w[k] * (uint32_t)s[k * step];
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

#ifdef CONV_AVX2
// Gathers are no help for the column pass: on CPUs with the gather-sampling microcode fix they
// are slower than the SSE2 loads they would replace (measured 0.5x).
bool have_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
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

bool have_ssse3()
{
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}
#endif

template <typename A>
void cols(const A* acc, int step, const VIDEO_CONV_AXIS* ax, int n, int shift, uint16_t* out)
{
#ifdef CONV_AVX2
    if (sizeof(A) == 2 && step == 1 && ax->pairs && have_ssse3()) {
        cols_pairs_ssse3((const uint16_t*)acc, ax, n, shift, out);
        return;
    }
#endif
#ifdef __SSE2__
    if (sizeof(A) == 2 && step == 1) {
        cols_sse2((const uint16_t*)acc, ax, n, shift, out);
        return;
    }
#endif
    // The common shrinks get their tap count as a constant so the inner loop unrolls.
    switch (ax->taps) {
    case 1: cols_sum<A, 1>(acc, step, ax, n, shift, out); break;
    case 2: cols_sum<A, 2>(acc, step, ax, n, shift, out); break;
    case 3: cols_sum<A, 3>(acc, step, ax, n, shift, out); break;
    case 4: cols_sum<A, 4>(acc, step, ax, n, shift, out); break;
    case 5: cols_sum<A, 5>(acc, step, ax, n, shift, out); break;
    case 6: cols_sum<A, 6>(acc, step, ax, n, shift, out); break;
    case 7: cols_sum<A, 7>(acc, step, ax, n, shift, out); break;
    case 8: cols_sum<A, 8>(acc, step, ax, n, shift, out); break;
    default: cols_sum<A, 0>(acc, step, ax, n, shift, out); break;
    }
}

struct Matrix {
    int32_t y, rv, gu, gv, bu;   // MAT_BITS fixed point
    int32_t yOff;                // luma black in FRAC_BITS units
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
// The SSE2 loop at 16 pixels; unpacks work within 128-bit lanes, so the two halves of the
// result are put back in order before the store.
template <bool RGBA>
__attribute__((target("avx2"))) void to_rgb32_avx2(const uint16_t* __restrict y, const uint16_t* __restrict u,
                                                   const uint16_t* __restrict v, int n, const Matrix& m,
                                                   uint8_t* __restrict out)
{
    const int shift = MAT_BITS + FRAC_BITS;
    const __m256i yOff = _mm256_set1_epi16((int16_t)m.yOff), mid = _mm256_set1_epi16(128 << FRAC_BITS);
    const __m256i cR = _mm256_broadcastsi128_si256(pair16(m.y, m.rv));
    const __m256i cB = _mm256_broadcastsi128_si256(pair16(m.y, m.bu));
    const __m256i cG = _mm256_broadcastsi128_si256(pair16(m.y, -m.gu));
    const __m256i cGv = _mm256_broadcastsi128_si256(pair16(-m.gv, 0));
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m256i alpha = _mm256_set1_epi8((char)0xff), zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m256i yy = _mm256_sub_epi16(_mm256_loadu_si256((const __m256i*)(y + x)), yOff);
        const __m256i uu = _mm256_sub_epi16(_mm256_loadu_si256((const __m256i*)(u + x)), mid);
        const __m256i vv = _mm256_sub_epi16(_mm256_loadu_si256((const __m256i*)(v + x)), mid);
        const __m256i yvL = _mm256_unpacklo_epi16(yy, vv), yvH = _mm256_unpackhi_epi16(yy, vv);
        const __m256i yuL = _mm256_unpacklo_epi16(yy, uu), yuH = _mm256_unpackhi_epi16(yy, uu);
        const __m256i v0L = _mm256_unpacklo_epi16(vv, zero), v0H = _mm256_unpackhi_epi16(vv, zero);
        __m256i r = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yvL, cR), round), shift),
                                       _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yvH, cR), round), shift));
        __m256i b = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuL, cB), round), shift),
                                       _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuH, cB), round), shift));
        __m256i gL = _mm256_add_epi32(_mm256_madd_epi16(yuL, cG), _mm256_madd_epi16(v0L, cGv));
        __m256i gH = _mm256_add_epi32(_mm256_madd_epi16(yuH, cG), _mm256_madd_epi16(v0H, cGv));
        __m256i g = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(gL, round), shift),
                                       _mm256_srai_epi32(_mm256_add_epi32(gH, round), shift));
        r = _mm256_packus_epi16(r, r);
        g = _mm256_packus_epi16(g, g);
        b = _mm256_packus_epi16(b, b);
        const __m256i lo = RGBA ? _mm256_unpacklo_epi8(r, g) : _mm256_unpacklo_epi8(b, g);
        const __m256i hi = RGBA ? _mm256_unpacklo_epi8(b, alpha) : _mm256_unpacklo_epi8(r, alpha);
        const __m256i p0 = _mm256_unpacklo_epi16(lo, hi), p1 = _mm256_unpackhi_epi16(lo, hi);
        _mm256_storeu_si256((__m256i*)(out + x * 4), _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256((__m256i*)(out + x * 4 + 32), _mm256_permute2x128_si256(p0, p1, 0x31));
    }
    if (x < n)
        to_rgb32_sse2<RGBA>(y + x, u + x, v + x, n - x, m, out + x * 4);
}
#endif

typedef void (*RgbRowFn)(const uint16_t*, const uint16_t*, const uint16_t*, int, const Matrix&, uint8_t*);

RgbRowFn rgb_row_fn(int format)
{
    switch (format) {
#ifdef CONV_AVX2
    case AV_PIX_FMT_BGRA: return have_avx2() ? to_rgb32_avx2<false> : to_rgb32_sse2<false>;
    case AV_PIX_FMT_RGBA: return have_avx2() ? to_rgb32_avx2<true> : to_rgb32_sse2<true>;
#elif defined(__SSE2__)
    case AV_PIX_FMT_BGRA: return to_rgb32_sse2<false>;
    case AV_PIX_FMT_RGBA: return to_rgb32_sse2<true>;
#else
    case AV_PIX_FMT_BGRA: return to_rgb<4, 2, 1, 0, 3>;
    case AV_PIX_FMT_RGBA: return to_rgb<4, 0, 1, 2, 3>;
#endif
    case AV_PIX_FMT_ARGB: return to_rgb<4, 1, 2, 3, 0>;
    case AV_PIX_FMT_BGR24: return to_rgb<3, 2, 1, 0, -1>;
    case AV_PIX_FMT_RGB24: return to_rgb<3, 0, 1, 2, -1>;
    default: return NULL;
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
    const int colBits = sl.wide ? COL_BITS_16 : COL_BITS_8;
    const int bits[4] = {colBits, VIDEO_CONV_ROW_BITS, colBits, VIDEO_CONV_ROW_BITS};
    size_t size = 0;
    for (int i = 0; i < 4; i++) {
        axes[i]->taps = axis_taps(srcs[i], i & 1 ? dstH : dstW, scales[i]);
        axes[i]->stride = axes[i]->taps <= 2 ? 2 : axes[i]->taps <= 4 ? 4 : (axes[i]->taps + 7) & ~7;
        axes[i]->bits = bits[i];
        if (axes[i]->taps > VIDEO_CONV_MAX_TAPS)
            return false;
        const int n = i & 1 ? dstH : dstW;
        size += align64(sizeof(int) * n) + align64(sizeof(uint16_t) * n * axes[i]->stride) + align64((size_t)n * 8 + 16);
    }
    const size_t accSize = sl.wide ? sizeof(uint32_t) : sizeof(uint16_t);
    // The column pass reads 8 column sums from a sample's first tap on.
    const size_t accL = (size_t)srcW + c->lumaX.stride + 8;
    const size_t accC = (size_t)cw * (sl.interleaved ? 2 : 1) + c->chromaX.stride + 8;
    size += align64(accSize * accL) + 2 * align64(accSize * accC) + 3 * align64(sizeof(uint16_t) * (dstW + 8));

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
    }
    c->accY = p;
    p += align64(accSize * accL);
    c->accC = p;
    p += align64(accSize * accC);
    c->accC2 = p;
    p += align64(accSize * accC);
    c->rowY = (uint16_t*)p;
    p += align64(sizeof(uint16_t) * (dstW + 8));
    c->rowU = (uint16_t*)p;
    p += align64(sizeof(uint16_t) * (dstW + 8));
    c->rowV = (uint16_t*)p;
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

template <typename S, typename A>
void convert_rows(VIDEO_CONV* c, const SrcLayout& sl, const uint8_t* const planes[3], const ptrdiff_t strides[3],
                  const Matrix& m, RgbRowFn rgb, AVFrame* dst, bool flip)
{
    const int cw = AV_CEIL_RSHIFT(c->srcW, sl.chromaW);
    const int shift = VIDEO_CONV_ROW_BITS + c->lumaX.bits - FRAC_BITS + (sizeof(S) > 1 ? 2 : 0);
    A* accY = (A*)c->accY;
    A* accC = (A*)c->accC;
    A* accC2 = (A*)c->accC2;
    for (int y = 0; y < c->dstH; y++) {
        rows_sum<S, A>(planes[0], strides[0], &c->lumaY, y, c->srcW, accY);
        cols<A>(accY, 1, &c->lumaX, c->dstW, shift, c->rowY);
        if (sl.gray) {
            // rowU and rowV hold neutral chroma since the setup.
        } else if (sl.interleaved) {
            rows_sum<S, A>(planes[1], strides[1], &c->chromaY, y, 2 * cw, accC);
            cols<A>(accC + sl.swapUV, 2, &c->chromaX, c->dstW, shift, c->rowU);
            cols<A>(accC + 1 - sl.swapUV, 2, &c->chromaX, c->dstW, shift, c->rowV);
        } else {
            rows_sum<S, A>(planes[1], strides[1], &c->chromaY, y, cw, accC);
            rows_sum<S, A>(planes[2], strides[2], &c->chromaY, y, cw, accC2);
            cols<A>(accC, 1, &c->chromaX, c->dstW, shift, c->rowU);
            cols<A>(accC2, 1, &c->chromaX, c->dstW, shift, c->rowV);
        }
        const int row = flip ? c->dstH - 1 - y : y;
        rgb(c->rowY, c->rowU, c->rowV, c->dstW, m, dst->data[0] + (ptrdiff_t)row * dst->linesize[0]);
    }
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
    if (src == NULL || dst == NULL || !video_conv_supported(src->format, dst->format))
        return 0;
    // Growing a picture is the renderer's business; an area filter would only make blocks.
    if (dst->width <= 0 || dst->height <= 0 || dst->width > src->width || dst->height > src->height)
        return 0;
    if (!conv_setup(c, src->width, src->height, src->format, dst->width, dst->height, dst->format))
        return 0;

    SrcLayout sl;
    src_layout(src->format, &sl);
    const int nplanes = sl.gray ? 1 : sl.interleaved ? 2 : 3;
    // 16-bit samples are read as such: a plane at an odd address or with odd rows is left to the
    // scaler, which reads them byte by byte. A missing plane is nothing to convert.
    for (int p = 0; p < nplanes; p++)
        if (src->data[p] == NULL || (sl.wide && (((uintptr_t)src->data[p] | (uintptr_t)src->linesize[p]) & 1)))
            return 0;
    const uint8_t* planes[3];
    ptrdiff_t strides[3];
    for (int p = 0; p < 3; p++) {
        planes[p] = p < nplanes ? src->data[p] : NULL;
        strides[p] = p < nplanes ? src->linesize[p] : 0;
    }
    const Matrix m = matrix_for(video_conv_bt709(src), video_conv_full_range(src));
    RgbRowFn rgb = rgb_row_fn(dst->format);
    if (sl.wide)
        convert_rows<uint16_t, uint32_t>(c, sl, planes, strides, m, rgb, dst, flip);
    else
        convert_rows<uint8_t, uint16_t>(c, sl, planes, strides, m, rgb, dst, flip);
    dst->pts = src->pts;
    dst->pkt_dts = src->pkt_dts;
    return 1;
}

void video_conv_free(VIDEO_CONV* c)
{
    av_freep(&c->mem);
    memset(c, 0, sizeof(*c));
}
