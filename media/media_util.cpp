/*
 * Translates between application and FFmpeg codec ids, opens and closes FFmpeg codecs one at a
 * time, and inspects compressed video without decoding it. Annex B input is cut into units by
 * for_each_unit, which hands each one, start code included, to a callback that checks its type.
 * From there parameter sets are collected, pictures are classed by whether decoding can start at
 * them, and size or frame rate is read from sequence headers. H.264 and H.265 sequence headers
 * first lose their emulation-prevention bytes, then are read bit by bit in syntax order, so a
 * field skipped wrongly shifts those that follow. The codec mutex is the shared state.
 */
#include "media_util.h"

#include <string.h>

#include "bit_reader.h"
#include "byte_order.h"
#include "sys_log.h"
#include "sys_os.h"

#define H264_SPS_SCRATCH 1024       // bytes of an H.264 SPS body looked at
#define MPEG4_VOL_SCRATCH 256       // bytes of a VOL header looked at
#define EXP_GOLOMB_MAX_ZEROS 32

typedef struct {
    int app;
    int av;
} ID_MAP;

static const ID_MAP k_video_map[] = {
    {VIDEO_CODEC_H264, AV_CODEC_ID_H264},
    {VIDEO_CODEC_MP4, AV_CODEC_ID_MPEG4},
    {VIDEO_CODEC_JPEG, AV_CODEC_ID_MJPEG},
    {VIDEO_CODEC_H265, AV_CODEC_ID_HEVC},
};

static const ID_MAP k_audio_map[] = {
    {AUDIO_CODEC_G711A, AV_CODEC_ID_PCM_ALAW},
    {AUDIO_CODEC_G711U, AV_CODEC_ID_PCM_MULAW},
    {AUDIO_CODEC_G726, AV_CODEC_ID_ADPCM_G726},
    {AUDIO_CODEC_AAC, AV_CODEC_ID_AAC},
    {AUDIO_CODEC_G722, AV_CODEC_ID_ADPCM_G722},
    {AUDIO_CODEC_OPUS, AV_CODEC_ID_OPUS},
};

// Index = application pixel-format id - 1.
static const AVPixelFormat k_pixfmt_map[MEDIA_PIXFMT_MAX] = {
    AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YVYU422, AV_PIX_FMT_UYVY422, AV_PIX_FMT_NV12,
    AV_PIX_FMT_NV21,    AV_PIX_FMT_RGB24,   AV_PIX_FMT_BGRA,    AV_PIX_FMT_ARGB,    AV_PIX_FMT_BGRA,
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24,   AV_PIX_FMT_RGBA,    AV_PIX_FMT_YUV422P,
};

// by_app picks the direction of the lookup. An id missing from the table gives 0, which is
// AV_CODEC_ID_NONE when mapping towards FFmpeg.
static int map_find(const ID_MAP* m, size_t n, int key, int by_app)
{
    for (size_t i = 0; i < n; i++) {
        if (by_app && m[i].app == key)
            return m[i].av;
        if (!by_app && m[i].av == key)
            return m[i].app;
    }
    return 0;
}

#define MAP_N(m) (sizeof(m) / sizeof((m)[0]))

int to_video_avcodec_id(int codec) { return map_find(k_video_map, MAP_N(k_video_map), codec, 1); }
int to_audio_avcodec_id(int codec) { return map_find(k_audio_map, MAP_N(k_audio_map), codec, 1); }
int to_video_codec(int avcodec_id) { return map_find(k_video_map, MAP_N(k_video_map), avcodec_id, 0); }
int to_audio_codec(int avcodec_id) { return map_find(k_audio_map, MAP_N(k_audio_map), avcodec_id, 0); }

int to_avpixel_format(int fmt)
{
    // Ids start at 1, so 0 and anything past the table become AV_PIX_FMT_NONE. Two pairs of ids
    // share a format (2 and 11, 8 and 10), so the table has no unique inverse.
    if (fmt < 1 || fmt > MEDIA_PIXFMT_MAX)
        return AV_PIX_FMT_NONE;
    return k_pixfmt_map[fmt - 1];
}

// Created before main so the first player never races its creation.
static SYS_MUTEX g_codec_mutex = sys_os_create_mutex();

// Opening and closing share one mutex, so callers must go through this pair; a direct
// avcodec_open2 elsewhere would not be held off.
int avcodec_thread_open(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options)
{
    sys_os_mutex_enter(g_codec_mutex);
    int ret = avcodec_open2(ctx, codec, options);
    sys_os_mutex_leave(g_codec_mutex);
    return ret;
}

int avcodec_thread_close(AVCodecContext* ctx)
{
    sys_os_mutex_enter(g_codec_mutex);
    int ret = avcodec_close(ctx);
    sys_os_mutex_leave(g_codec_mutex);
    return ret;
}

// Copies extradata into the context before opening, since a decoder may read it during
// avcodec_open2. The caller's buffer is not kept. If the allocation fails, the open still goes
// ahead without extradata. Returns 1 on success and 0 when the open fails.
int media_codec_open(AVCodecContext* ctx, const AVCodec* codec, const uint8_t* extradata, int len,
                     const char* func)
{
    if (extradata && len > 0) {
        // FFmpeg requires extradata from its own allocator, with zeroed padding after the data
        // because its bit readers may read past the end.
        ctx->extradata = (uint8_t*)av_mallocz((size_t)len + AV_INPUT_BUFFER_PADDING_SIZE);
        if (ctx->extradata) {
            memcpy(ctx->extradata, extradata, (size_t)len);
            ctx->extradata_size = len;
        }
    }
    if (avcodec_thread_open(ctx, codec, NULL) < 0) {
        log_print_lv(LOG_LV_ERROR, "%s, avcodec_thread_open failed\r\n", func);
        return 0;
    }
    return 1;
}

const uint8_t* avc_find_startcode(const uint8_t* p, const uint8_t* end)
{
    while (end - p >= 3) {
        // A byte above 1 at p[2] cannot be part of a 00 00 01 beginning at p, p+1 or p+2, so all
        // three are skipped.
        if (p[2] > 1) {
            p += 3;
        } else if (p[1] != 0) {
            p += 2;
        } else if (p[0] == 0 && p[2] == 1) {
            return p;
        } else {
            p++;
        }
    }
    return end;
}

// Finds the first unit in data and returns where the next begins, or the end of the data after the
// last one; NULL means no start code at all. For 00 00 00 01 67 AA 00 00 00 01 68 it gives
// start_code_len 4, unit_len 6 and a pointer to offset 6. unit_len counts the start code but not
// bytes before it.
uint8_t* avc_get_next_nalu(uint8_t* data, int len, int* start_code_len, int* unit_len)
{
    uint8_t* end = data + (len > 0 ? len : 0);
    uint8_t* sc = (uint8_t*)avc_find_startcode(data, end);
    if (sc == end) {
        *start_code_len = 0;
        *unit_len = len;
        return NULL;
    }
    int sc_len = 3;
    if (sc > data && sc[-1] == 0) {
        sc--;
        sc_len = 4;
    }
    uint8_t* next = (uint8_t*)avc_find_startcode(sc + sc_len, end);
    if (next != end && next > sc + sc_len && next[-1] == 0)
        next--;
    *start_code_len = sc_len;
    *unit_len = (int)(next - sc);
    return next;
}

// Shortens len to match the returned pointer. A unit without a start code comes back unchanged, so
// callers may pass either form.
static const uint8_t* skip_start_code(const uint8_t* unit, int* len)
{
    if (*len >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) {
        *len -= 4;
        return unit + 4;
    }
    if (*len >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) {
        *len -= 3;
        return unit + 3;
    }
    return unit;
}

int avc_h264_nalu_type(const uint8_t* unit, int len)
{
    const uint8_t* p = skip_start_code(unit, &len);
    return len > 0 ? (p[0] & 0x1F) : 0;
}

int avc_h265_nalu_type(const uint8_t* unit, int len)
{
    const uint8_t* p = skip_start_code(unit, &len);
    // H.265 keeps the type in bits 1 to 6 of the first header byte: 0x42 gives 33, an SPS.
    return len > 0 ? ((p[0] >> 1) & 0x3F) : 0;
}

// Walks the units of an Annex B frame; the callback returns 1 to stop.
template <typename F> static void for_each_unit(uint8_t* data, int len, F f)
{
    uint8_t* end = data + len;
    uint8_t* p = data;
    while (p < end) {
        int sc_len = 0, unit_len = 0;
        uint8_t* start = (uint8_t*)avc_find_startcode(p, end);
        if (start == end)
            return;
        // start must sit on the full start code, because avc_get_next_nalu measures unit_len from
        // there and f gets the same pointer.
        if (start > p && start[-1] == 0)
            start--;
        uint8_t* next = avc_get_next_nalu(start, (int)(end - start), &sc_len, &unit_len);
        if (sc_len == 0)
            return;
        if (f(start, unit_len))
            return;
        if (next == NULL || next <= start)
            return;
        p = next;
    }
}

// A length of 0 marks an empty slot, so the first set of each kind wins and later ones are
// ignored, as are sets over AVC_PSET_MAX. The start code is stored with the set.
static void keep_pset(uint8_t* slot, int32_t* slot_len, const uint8_t* unit, int len)
{
    if (*slot_len == 0 && len <= AVC_PSET_MAX) {
        memcpy(slot, unit, (size_t)len);
        *slot_len = len;
    }
}

// Adds to whatever ps already holds, so sets may be gathered over several frames; the lengths must
// be zero before the first call. done is worked out again at each unit and ends the walk once the
// codec's sets are all present.
int avc_get_param_sets(uint8_t* data, int len, int codec, AVC_PARAM_SETS* ps)
{
    if (data == NULL || len <= 0 || ps == NULL)
        return 0;
    int done = 0;
    for_each_unit(data, len, [&](uint8_t* u, int n) {
        if (codec == VIDEO_CODEC_H264) {
            int t = avc_h264_nalu_type(u, n);
            if (t == 7)
                keep_pset(ps->sps, &ps->sps_len, u, n);
            else if (t == 8)
                keep_pset(ps->pps, &ps->pps_len, u, n);
            done = ps->sps_len > 0 && ps->pps_len > 0;
        } else if (codec == VIDEO_CODEC_H265) {
            int t = avc_h265_nalu_type(u, n);
            if (t == 32)
                keep_pset(ps->vps, &ps->vps_len, u, n);
            else if (t == 33)
                keep_pset(ps->sps, &ps->sps_len, u, n);
            else if (t == 34)
                keep_pset(ps->pps, &ps->pps_len, u, n);
            done = ps->vps_len > 0 && ps->sps_len > 0 && ps->pps_len > 0;
        }
        return done;
    });
    return done;
}

int avc_has_picture(uint8_t* data, int len, int codec)
{
    if (data == NULL || len <= 0)
        return 0;
    int found = 0;
    for_each_unit(data, len, [&](uint8_t* u, int n) {
        if (codec == VIDEO_CODEC_H264) {
            int t = avc_h264_nalu_type(u, n);
            found = t == 1 || t == 5;
        } else if (codec == VIDEO_CODEC_H265) {
            int t = avc_h265_nalu_type(u, n);
            found = t <= 21 || (t >= 36 && t <= 38);
        }
        return found;
    });
    return found;
}

/* ---- bit reading ---- */

typedef BIT_READER BITS;

static uint32_t bits_u(BITS* b, int n)
{
    return bit_reader_u(b, n);
}

static void bits_skip(BITS* b, uint32_t n) { b->pos += n; }

// Unsigned Exp-Golomb: count zeros up to the first 1, then read as many bits again. 00101 has two
// zeros and the tail 01, giving 3 + 1 = 4. A lone 1 is 0. A run of more than 32 zeros also returns
// 0.
static uint32_t bits_ue(BITS* b)
{
    int zeros = 0;
    while (b->pos < b->bits && bits_u(b, 1) == 0) {
        if (++zeros > EXP_GOLOMB_MAX_ZEROS)
            return 0;
    }
    if (b->pos >= b->bits && zeros > 0 && zeros > (int)(b->bits))
        return 0;
    if (zeros == 0)
        return 0;
    uint64_t v = ((uint64_t)1 << zeros) - 1 + bits_u(b, zeros);
    // With 32 zeros the sum can exceed 32 bits, so it is capped instead of wrapping to a small
    // number.
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)v;
}

// Odd codes are positive and even ones negative: 1, 2, 3, 4 become 1, -1, 2, -2.
static int32_t bits_se(BITS* b)
{
    uint32_t k = bits_ue(b);
    return (k & 1) ? (int32_t)((k + 1) / 2) : -(int32_t)(k / 2);
}

// Emulation-prevention bytes (00 00 03) out, up to a start code or max bytes.
static int unescape_rbsp(const uint8_t* src, int len, uint8_t* dst, int max)
{
    int n = 0, zeros = 0;
    for (int i = 0; i < len && n < max; i++) {
        uint8_t c = src[i];
        // 00 00 03 01 becomes 00 00 01. The zero count restarts, so a further 00 00 03 is handled
        // alike.
        if (zeros >= 2 && c == 3) {
            zeros = 0;
            continue;
        }
        // Inside a unit an escape must split two zeros from a following 0 or 1, so this is the
        // edge of the next start code or trailing zeros.
        if (zeros >= 2 && c <= 1)
            break;
        zeros = c == 0 ? zeros + 1 : 0;
        dst[n++] = c;
    }
    return n;
}

/* ---- where decoding can start ---- */

// An H.264 slice of type I or SI: first_mb_in_slice, then slice_type.
static int h264_intra_slice(const uint8_t* unit, int len)
{
    int n = len;
    const uint8_t* p = skip_start_code(unit, &n);
    if (n < 2)
        return 0;
    uint8_t buf[16];
    int m = unescape_rbsp(p + 1, n - 1, buf, (int)sizeof(buf));
    BITS b = {buf, (uint32_t)m * 8, 0};
    bits_ue(&b);
    // slice_type 5 to 9 repeats 0 to 4 with the promise that the whole picture uses that type, so
    // 7 folds to 2 (I) and 9 to 4 (SI).
    uint32_t type = bits_ue(&b) % 5;
    return b.pos <= b.bits && (type == 2 || type == 4);
}

// Empty input and codecs other than H.264 and H.265 count as a start. A START ends the walk at
// once; a PREDICTED can still be raised by a later unit. With seiStarts, an H.264 SEI followed by
// a type 1 P slice gives START; without it the slice decides and the result is PREDICTED.
static int unit_start_kind(uint8_t* data, int len, int codec, bool seiStarts)
{
    if (data == NULL || len <= 0 || (codec != VIDEO_CODEC_H264 && codec != VIDEO_CODEC_H265))
        return AVC_UNIT_START;
    int kind = AVC_UNIT_NO_PICTURE, units = 0;
    for_each_unit(data, len, [&](uint8_t* u, int n) {
        units++;
        if (codec == VIDEO_CODEC_H264) {
            int t = avc_h264_nalu_type(u, n);
            // A recovery point comes in an SEI; a key frame is IDR or intra without one.
            if (t == 5 || (t == 6 && seiStarts) || (t == 1 && h264_intra_slice(u, n)))
                kind = AVC_UNIT_START;
            else if (t == 1)
                kind = AVC_UNIT_PREDICTED;
        } else {
            int t = avc_h265_nalu_type(u, n);
            if ((t >= 16 && t <= 23) || ((t == 39 || t == 40) && seiStarts))
                kind = AVC_UNIT_START;
            else if (t <= 9)
                kind = AVC_UNIT_PREDICTED;
        }
        return kind == AVC_UNIT_START;
    });
    // Not Annex B: nothing to tell, the decoder decides.
    return units == 0 ? AVC_UNIT_START : kind;
}

int avc_unit_start_kind(uint8_t* data, int len, int codec)
{
    return unit_start_kind(data, len, codec, true);
}

int avc_unit_is_key(uint8_t* data, int len, int codec)
{
    // Many cameras send an SEI with every picture: only the picture itself tells.
    return unit_start_kind(data, len, codec, false) == AVC_UNIT_START;
}

/* ---- H.264 SPS (ITU-T H.264 7.3.2.1.1) ---- */

void h264_parser_init(h264_parser_t* s)
{
    memset(s, 0, sizeof(*s));
    // 4:2:0 is what the standard infers when the profile carries no chroma_format_idc.
    // h264_parser_parse does not set it then, so init must run first; num_units_in_tick and
    // time_scale likewise stay 0 when there is no timing.
    s->chroma_format_idc = 1;
    s->frame_mbs_only = 1;
}

static int h264_high_profile(int p)
{
    // These profiles carry chroma format, bit depths and scaling matrices in the SPS. The answer
    // decides whether those bits are read, and a wrong one misplaces every later field.
    static const int k_profiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    for (size_t i = 0; i < sizeof(k_profiles) / sizeof(k_profiles[0]); i++)
        if (k_profiles[i] == p)
            return 1;
    return 0;
}

// Once next becomes 0 the list has no more deltas, and the remaining entries use no bits. A first
// delta of -8 does this at once: (8 - 8 + 256) % 256 is 0.
static void h264_skip_scaling_list(BITS* b, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; j++) {
        if (next != 0) {
            int32_t delta = bits_se(b);
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// sps starts after the one-byte unit header. A size outside 1 to 65535 returns -1, and width and
// height are written only once that check has passed; other fields may already be set by then.
int h264_parser_parse(h264_parser_t* s, const uint8_t* sps, int len)
{
    uint8_t buf[H264_SPS_SCRATCH];
    if (s == NULL || sps == NULL || len <= 0)
        return -1;
    int n = unescape_rbsp(sps, len, buf, (int)sizeof(buf));
    BITS b = {buf, (uint32_t)n * 8, 0};

    s->profile_idc = (int)bits_u(&b, 8);
    bits_skip(&b, 8);
    s->level_idc = (int)bits_u(&b, 8);
    bits_ue(&b);
    if (h264_high_profile(s->profile_idc)) {
        s->chroma_format_idc = (int)bits_ue(&b);
        if (s->chroma_format_idc > 3)
            return -1;
        if (s->chroma_format_idc == 3)
            s->separate_colour_plane = (int)bits_u(&b, 1);
        bits_ue(&b);
        bits_ue(&b);
        bits_skip(&b, 1);
        if (bits_u(&b, 1)) {
            int lists = s->chroma_format_idc != 3 ? 8 : 12;
            for (int i = 0; i < lists; i++)
                if (bits_u(&b, 1))
                    h264_skip_scaling_list(&b, i < 6 ? 16 : 64);
        }
    }
    bits_ue(&b);
    uint32_t poc_type = bits_ue(&b);
    if (poc_type == 0) {
        bits_ue(&b);
    } else if (poc_type == 1) {
        bits_skip(&b, 1);
        bits_se(&b);
        bits_se(&b);
        uint32_t cycle = bits_ue(&b);
        // The count comes from the stream; the limits stop a damaged one from spinning through
        // billions of reads.
        for (uint32_t i = 0; i < cycle && i < 256 && b.pos < b.bits; i++)
            bits_se(&b);
    }
    bits_ue(&b);
    bits_skip(&b, 1);
    uint64_t w_mbs = (uint64_t)bits_ue(&b) + 1;
    uint64_t h_units = (uint64_t)bits_ue(&b) + 1;
    s->frame_mbs_only = (int)bits_u(&b, 1);
    if (!s->frame_mbs_only)
        bits_skip(&b, 1);
    bits_skip(&b, 1);
    uint64_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (bits_u(&b, 1)) {
        cl = bits_ue(&b);
        cr = bits_ue(&b);
        ct = bits_ue(&b);
        cb = bits_ue(&b);
    }

    // Crop units of 7.4.2.1.1: they depend on chroma subsampling and field coding.
    int chroma_array_type = s->separate_colour_plane ? 0 : s->chroma_format_idc;
    int64_t crop_x = 1, crop_y = 2 - s->frame_mbs_only;
    if (chroma_array_type != 0) {
        int sub_w = chroma_array_type == 3 ? 1 : 2;
        int sub_h = chroma_array_type == 1 ? 2 : 1;
        crop_x = sub_w;
        crop_y = sub_h * (2 - s->frame_mbs_only);
    }
    int64_t w = (int64_t)(w_mbs * 16) - crop_x * (int64_t)(cl + cr);
    // Field-coded streams count height in field units, hence the factor 2. For 1080 lines in
    // 4:2:0, 68 frame units give 1088 and a bottom crop of 4 times 2 leaves 1080; with fields, 34
    // units give 1088 and a crop of 2 times 4 does the same.
    int64_t h = (int64_t)(h_units * 16 * (2 - s->frame_mbs_only)) - crop_y * (int64_t)(ct + cb);
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF)
        return -1;
    s->width = (int)w;
    s->height = (int)h;

    // VUI, up to its timing: the encoder's own statement of the picture rate.
    if (bits_u(&b, 1)) {
        if (bits_u(&b, 1) && bits_u(&b, 8) == 255)   // aspect ratio, extended SAR
            bits_skip(&b, 32);
        if (bits_u(&b, 1))                           // overscan
            bits_skip(&b, 1);
        if (bits_u(&b, 1)) {                         // video signal type
            bits_skip(&b, 4);
            if (bits_u(&b, 1))
                bits_skip(&b, 24);
        }
        if (bits_u(&b, 1)) {                         // chroma location
            bits_ue(&b);
            bits_ue(&b);
        }
        // 65 is the two 32-bit values and the fixed-rate flag after them; a header cut off before
        // that leaves both fields as init set them.
        if (bits_u(&b, 1) && b.pos + 65 <= b.bits) {
            s->num_units_in_tick = bits_u(&b, 32);
            s->time_scale = bits_u(&b, 32);
        }
    }
    return 0;
}

/* ---- H.265 SPS (ITU-T H.265 7.3.2.2) ---- */

void h265_parser_init(h265_parser_t* s)
{
    memset(s, 0, sizeof(*s));
}

int h265_parser_parse(h265_parser_t* s, const uint8_t* sps, int len)
{
    uint8_t buf[AVC_PSET_MAX];
    if (s == NULL || sps == NULL || len <= 0 || len > AVC_PSET_MAX)
        return -1;
    int n = unescape_rbsp(sps, len, buf, (int)sizeof(buf));
    BITS b = {buf, (uint32_t)n * 8, 0};

    bits_skip(&b, 4);
    s->max_sub_layers_minus1 = (int)bits_u(&b, 3);
    if (s->max_sub_layers_minus1 > 6) {
        log_print_lv(LOG_LV_ERROR, "%s, sps_max_sub_layers_minus1[%d]>6!!!\r\n", __FUNCTION__,
                     s->max_sub_layers_minus1);
        return -1;
    }
    bits_skip(&b, 1);

    // profile_tier_level(1, sps_max_sub_layers_minus1)
    bits_skip(&b, 88);
    bits_skip(&b, 8);
    int profile_present[8] = {0}, level_present[8] = {0};
    for (int i = 0; i < s->max_sub_layers_minus1; i++) {
        profile_present[i] = (int)bits_u(&b, 1);
        level_present[i] = (int)bits_u(&b, 1);
    }
    // When there are sub-layers, the flag pairs are padded to eight: with a count of 2, two pairs
    // are read and six skipped, 16 bits in all.
    if (s->max_sub_layers_minus1 > 0)
        for (int i = s->max_sub_layers_minus1; i < 8; i++)
            bits_skip(&b, 2);
    for (int i = 0; i < s->max_sub_layers_minus1; i++) {
        if (profile_present[i])
            bits_skip(&b, 88);
        if (level_present[i])
            bits_skip(&b, 8);
    }

    bits_ue(&b);
    uint32_t chroma = bits_ue(&b);
    if (chroma > 3) {
        log_print_lv(LOG_LV_ERROR, "%s, chroma_format_idc[%d]!!!\r\n", __FUNCTION__, (int)chroma);
        return -1;
    }
    s->chroma_format_idc = (int)chroma;
    if (chroma == 3)
        s->separate_colour_plane = (int)bits_u(&b, 1);
    uint32_t w = bits_ue(&b);
    uint32_t h = bits_ue(&b);
    if (w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF)
        return -1;
    s->pic_width = (int)w;
    s->pic_height = (int)h;
    if (bits_u(&b, 1)) {
        s->conf_win_left = (int)bits_ue(&b);
        s->conf_win_right = (int)bits_ue(&b);
        s->conf_win_top = (int)bits_ue(&b);
        s->conf_win_bottom = (int)bits_ue(&b);
    }
    s->bit_depth_luma_minus8 = (int)bits_ue(&b);
    s->bit_depth_chroma_minus8 = (int)bits_ue(&b);
    return 0;
}

/* ---- MPEG-4 VOL (ISO/IEC 14496-2 6.2.3) ---- */

static int mpeg4_vol_size(const uint8_t* vol, int len, int* width, int* height)
{
    BITS b = {vol, (uint32_t)len * 8, 0};
    bits_skip(&b, 1);   // random_accessible_vol
    bits_skip(&b, 8);   // video_object_type_indication
    int verid = 1;
    if (bits_u(&b, 1)) {
        verid = (int)bits_u(&b, 4);
        bits_skip(&b, 3);
    }
    if (bits_u(&b, 4) == 15)   // extended PAR
        bits_skip(&b, 16);
    if (bits_u(&b, 1)) {       // vol_control_parameters
        bits_skip(&b, 3);      // chroma_format, low_delay
        if (bits_u(&b, 1))     // vbv_parameters
            bits_skip(&b, 15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    int shape = (int)bits_u(&b, 2);
    if (shape == 3 && verid != 1)
        bits_skip(&b, 4);
    bits_skip(&b, 1);
    uint32_t res = bits_u(&b, 16);
    bits_skip(&b, 1);
    if (bits_u(&b, 1)) {       // fixed_vop_rate
        // The fixed increment takes as many bits as res - 1 needs, at least one: for 25, the value
        // 24 needs 5.
        int nbits = 1;
        while (nbits < 16 && res > 1 && ((res - 1) >> nbits) != 0)
            nbits++;
        bits_skip(&b, (uint32_t)nbits);
    }
    // Only a rectangular layer (shape 0) has width and height at this point.
    if (shape != 0)
        return -1;
    bits_skip(&b, 1);
    uint32_t w = bits_u(&b, 13);
    bits_skip(&b, 1);
    uint32_t h = bits_u(&b, 13);
    if (b.pos > b.bits || w == 0 || h == 0)
        return -1;
    *width = (int)w;
    *height = (int)h;
    return 0;
}

// Returns 0 when the rate is unknown. The first H.264 SPS decides, and the result is rounded to
// the nearest whole number: time_scale 60000 with num_units_in_tick 1001 gives (60000 + 1001) /
// 2002, which is 30.
int avc_parse_frame_rate(int codec, uint8_t* data, uint32_t len)
{
    if (codec != VIDEO_CODEC_H264 || data == NULL || len < 5)
        return 0;
    if (len > 0x7FFFFFFF)
        len = 0x7FFFFFFF;
    int fps = 0;
    for_each_unit(data, (int)len, [&](uint8_t* u, int n) {
        int body_len = n;
        const uint8_t* body = skip_start_code(u, &body_len);
        if (body_len < 2 || (body[0] & 0x1F) != 7)
            return 0;
        h264_parser_t s;
        h264_parser_init(&s);
        // A frame takes two ticks (one per field).
        if (h264_parser_parse(&s, body + 1, body_len - 1) == 0 && s.num_units_in_tick > 0 && s.time_scale > 0)
            fps = (int)(((uint64_t)s.time_scale + s.num_units_in_tick) / (2 * (uint64_t)s.num_units_in_tick));
        return 1;
    });
    return fps;
}

// Returns 0 and fills width and height, or returns -1 and leaves them alone. The exception is
// MPEG-4 without a VOL header, which returns 0 with both untouched.
int avc_parse_video_size(int codec, uint8_t* data, uint32_t len, int* width, int* height)
{
    static const char k_size_fn[] = "avc_parse_video_size";   // the unit walks log from lambdas
    if (data == NULL || len < 5 || width == NULL || height == NULL)
        return -1;
    if (len > 0x7FFFFFFF)
        len = 0x7FFFFFFF;

    if (codec == VIDEO_CODEC_H264) {
        int ret = -1;
        for_each_unit(data, (int)len, [&](uint8_t* u, int n) {
            int body_len = n;
            const uint8_t* body = skip_start_code(u, &body_len);
            if (body_len < 2 || (body[0] & 0x1F) != 7)
                return 0;
            h264_parser_t s;
            h264_parser_init(&s);
            if (h264_parser_parse(&s, body + 1, body_len - 1) == 0) {
                *width = s.width;
                *height = s.height;
                log_print_lv(LOG_LV_INFO, "%s, H264 width[%d],height[%d]\r\n", k_size_fn, s.width, s.height);
                ret = 0;
            }
            // The first H.264 SPS settles it, even if it did not parse.
            return 1;
        });
        return ret;
    }
    if (codec == VIDEO_CODEC_H265) {
        int ret = -1;
        for_each_unit(data, (int)len, [&](uint8_t* u, int n) {
            int body_len = n;
            const uint8_t* body = skip_start_code(u, &body_len);
            if (body_len < 3 || ((body[0] >> 1) & 0x3F) != 33)
                return 0;
            h265_parser_t s;
            h265_parser_init(&s);
            // Here a bad SPS is passed over and the walk goes on to the next one.
            if (h265_parser_parse(&s, body + 2, body_len - 2) != 0)
                return 0;
            *width = s.pic_width;
            *height = s.pic_height;
            log_print_lv(LOG_LV_INFO, "%s, H265 width[%d],height[%d]\r\n", k_size_fn, s.pic_width, s.pic_height);
            ret = 0;
            return 1;
        });
        return ret;
    }
    if (codec == VIDEO_CODEC_JPEG) {
        uint32_t pos = 0;
        // Nine bytes cover a frame header up to its width: marker 2, length 2, precision 1, height
        // 2, width 2.
        while (pos + 9 <= len) {
            if (data[pos] != 0xFF)
                return -1;
            uint8_t m = data[pos + 1];
            if (m == 0xD8) {
                pos += 2;
            } else if (m == 0xC0) {
                *height = get_be16(data + pos + 5);
                *width = get_be16(data + pos + 7);
                log_print_lv(LOG_LV_INFO, "%s, MJPEG width[%d],height[%d]\r\n", __FUNCTION__, *width, *height);
                return 0;
            } else {
                // The segment length counts its own two bytes but not the marker: a length of 67
                // moves pos by 69.
                pos += 2 + get_be16(data + pos + 2);
            }
        }
        return -1;
    }
    if (codec == VIDEO_CODEC_MP4) {
        const uint8_t* end = data + len;
        const uint8_t* p = data;
        // At least the code byte after 00 00 01 must exist. When nothing is found p is end, which
        // also ends the loop.
        while ((p = avc_find_startcode(p, end)) + 3 < end) {
            if (p[3] >= 0x20 && p[3] <= 0x2F) {
                const uint8_t* body = p + 4;
                const uint8_t* next = avc_find_startcode(body, end);
                int n = (int)(next - body);
                if (n > MPEG4_VOL_SCRATCH)
                    n = MPEG4_VOL_SCRATCH;
                if (mpeg4_vol_size(body, n, width, height) != 0)
                    return -1;
                log_print_lv(LOG_LV_INFO, "%s, MPEG4 width[%d],height[%d]\r\n", __FUNCTION__, *width, *height);
                return 0;
            }
            p += 3;
        }
        // Without a VOL header the caller keeps the size it has.
        return 0;
    }
    return -1;
}
