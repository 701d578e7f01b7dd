/*
 * Writes AVI files with up to one video and one audio stream, and completes files whose writing
 * was cut short. Each frame is appended as a chunk, while its index entry goes through a cache
 * into a side file. Closing copies that index behind the chunks, rewrites the header with the
 * final sizes and deletes the side file, so a side file left behind marks a recording to repair.
 * Describe the streams first, then call avi_update_header, then write frames: the header's length
 * fixes where chunks begin. Writing and closing take ctx->lock; the describing setters do not.
 */
#include "avi_writer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "media_util.h"
#include "sys_log.h"
#include "text_buf.h"

// Largest header: RIFF head 12, hdrl list head 12, avih 64, video list 124, audio list 102, movi
// list head 12, plus extra data and a pad byte for each stream. A field added to avi_build_header
// has to be added here too.
#define HDR_MAX (12 + 12 + 64 + 124 + AVI_EXTRA_MAX + 1 + 102 + AVI_EXTRA_MAX + 1 + 12)
#define REPAIR_PEEK 1024             // a chunk longer than a parameter set holds a picture
#define REPAIR_READ_MAX (16 * 1024 * 1024)   // largest chunk the repair reads to tell a key frame

static const uint32_t k_riff = AVI_FOURCC('R', 'I', 'F', 'F');
static const uint32_t k_avi = AVI_FOURCC('A', 'V', 'I', ' ');
static const uint32_t k_list = AVI_FOURCC('L', 'I', 'S', 'T');
static const uint32_t k_hdrl = AVI_FOURCC('h', 'd', 'r', 'l');
static const uint32_t k_movi = AVI_FOURCC('m', 'o', 'v', 'i');
static const uint32_t k_idx1 = AVI_FOURCC('i', 'd', 'x', '1');
static const uint32_t k_00dc = AVI_FOURCC('0', '0', 'd', 'c');
static const uint32_t k_01wb = AVI_FOURCC('0', '1', 'w', 'b');
static const uint32_t k_strh = AVI_FOURCC('s', 't', 'r', 'h');
static const uint32_t k_strf = AVI_FOURCC('s', 't', 'r', 'f');
static const uint32_t k_avih = AVI_FOURCC('a', 'v', 'i', 'h');
static const uint32_t k_vids = AVI_FOURCC('v', 'i', 'd', 's');
static const uint32_t k_auds = AVI_FOURCC('a', 'u', 'd', 's');

/* ---- little-endian building ---- */

// A piece that does not fit sets failed and is dropped, and so is every later one: the
// builder checks failed once at the end and never hands on a short header.
typedef struct {
    uint8_t* p;
    int len;
    int size;
    int failed;
} obuf;

static void put_bytes(obuf* b, const uint8_t* d, int n)
{
    if (n <= 0 || b->failed)
        return;
    // Compared with the room left rather than by adding to len, so a large n cannot overflow the
    // sum.
    if (n > b->size - b->len) {
        b->failed = 1;
        return;
    }
    memcpy(b->p + b->len, d, (size_t)n);
    b->len += n;
}

static void put32(obuf* b, uint32_t v)
{
    // Split by shifts, so the file is little-endian on any host: 0x910 becomes 10 09 00 00.
    uint8_t le[4];
    for (int i = 0; i < 4; i++)
        le[i] = (uint8_t)(v >> (8 * i));
    put_bytes(b, le, 4);
}

static void put16(obuf* b, uint16_t v)
{
    const uint8_t le[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    put_bytes(b, le, 2);
}

static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static uint16_t get16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static void set32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

/* ---- names ---- */

static int safe_char(unsigned char c)
{
    // Plain ranges instead of isalnum keep the result independent of the locale. The slash is not
    // in the set, so a cleaned name cannot point into another folder.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '[' || c == ']' || c == '@' || c == '+';
}

// Replaces each byte outside the set, and a leading dot, by one underscore: "front door/1" becomes
// "front_door_1" and ".." becomes "_.". A character of several bytes yields several underscores.
// Returns 0 when the name was cut to fit or there is no buffer; a null input gives an empty name
// and 1.
int avi_safe_file_name(const char* in, char* out, int size)
{
    if (out == NULL || size < 1)
        return 0;
    int n = 0;
    int whole = 1;
    for (const char* s = in ? in : ""; *s; s++) {
        if (n >= size - 1) {
            whole = 0;
            break;
        }
        unsigned char c = (unsigned char)*s;
        out[n] = safe_char(c) && !(n == 0 && c == '.') ? (char)c : '_';
        n++;
    }
    out[n] = '\0';
    return whole;
}

static int open_exclusive(const char* path, FILE** fp)
{
    // O_EXCL makes an existing file an error (EEXIST) instead of truncating it.
    // avi_write_open_unique builds on that to move on to the next name.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    *fp = fdopen(fd, "w+b");
    if (*fp == NULL) {
        close(fd);
        // Removing it is right here, because the exclusive open above has just created it.
        unlink(path);
        return -1;
    }
    return 0;
}

avi_ctx* avi_write_open(const char* path)
{
    if (path == NULL || path[0] == '\0')
        return NULL;
    // The zeroes matter: no flags, no extra data, no error, and movi_start 0, by which
    // write_header knows the first header.
    avi_ctx* ctx = (avi_ctx*)calloc(1, sizeof(avi_ctx));
    if (ctx == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, malloc fail!!!\r\n", __FUNCTION__);
        return NULL;
    }
    int off = 0;
    // The path has to fit together with its ".idx" suffix; a shortened name could be that of
    // another file.
    if (!text_copy_whole(ctx->name, sizeof(ctx->name), path) ||
        !buf_appendf(ctx->idx_name, sizeof(ctx->idx_name), &off, "%s.idx", path)) {
        log_print_lv(LOG_LV_ERROR, "%s, name too long [%s]\r\n", __FUNCTION__, path);
        free(ctx);
        return NULL;
    }
    if (open_exclusive(ctx->name, &ctx->fp) != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, fopen [%s] failed!!!\r\n", __FUNCTION__, ctx->name);
        free(ctx);
        return NULL;
    }
    // Held until close: the repair of interrupted recordings leaves a locked file alone.
    flock(fileno(ctx->fp), LOCK_EX | LOCK_NB);
    // The buffer has to be set before the first read or write on the stream.
    setvbuf(ctx->fp, NULL, _IOFBF, AVI_FILE_BUF);
    if (open_exclusive(ctx->idx_name, &ctx->fp_idx) != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, fopen [%s] failed!!!\r\n", __FUNCTION__, ctx->idx_name);
        fclose(ctx->fp);
        unlink(ctx->name);   // still empty: nothing of the user's is lost
        free(ctx);
        return NULL;
    }
    ctx->lock = sys_os_create_mutex();
    return ctx;
}

static int make_stamp(char* out, int size)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    time_t t = tv.tv_sec;
    struct tm lt;
    localtime_r(&t, &lt);
    int off = 0;
    // Local time to the millisecond: 14:07:09.042 ends the stamp with 140709042. tm_year counts
    // from 1900 and tm_mon from 0.
    return buf_appendf(out, size, &off, "%04d%02d%02d_%02d%02d%02d%03d", lt.tm_year + 1900, lt.tm_mon + 1,
                       lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, (int)(tv.tv_usec / 1000))
               ? 0
               : -1;
}

avi_ctx* avi_write_open_unique(const char* folder, const char* base, char* out, int size)
{
    char safe[AVI_BASE_NAME_MAX];
    char stamp[AVI_STAMP_LEN];
    char path[AVI_NAME_MAX];
    // Only the base is cleaned; the folder is used as given.
    avi_safe_file_name(base, safe, sizeof(safe));
    if (folder == NULL || make_stamp(stamp, sizeof(stamp)) != 0)
        return NULL;
    // The first try has no number, the following ones end in _1, _2 and so on with the same stamp.
    for (int i = 0; i < AVI_UNIQUE_TRIES; i++) {
        int off = 0;
        int ok = i == 0 ? buf_appendf(path, sizeof(path), &off, "%s/%s_%s.avi", folder, safe, stamp)
                        : buf_appendf(path, sizeof(path), &off, "%s/%s_%s_%d.avi", folder, safe, stamp, i);
        if (!ok)
            return NULL;
        struct stat st;
        int off2 = 0;
        char idx[AVI_NAME_MAX];
        // A leftover side file also takes the name: the repair owns it.
        if (buf_appendf(idx, sizeof(idx), &off2, "%s.idx", path) && stat(idx, &st) == 0)
            continue;
        avi_ctx* ctx = avi_write_open(path);
        if (ctx) {
            if (out)
                text_copy(out, size, path);
            return ctx;
        }
        // A name taken by someone else is worth another try. Other errors, such as a missing
        // folder, would return with each name.
        if (errno != EEXIST)
            return NULL;
    }
    return NULL;
}

/* ---- stream description ---- */

void avi_set_video_info(avi_ctx* ctx, int fps, int width, int height, uint32_t fourcc)
{
    if (ctx == NULL)
        return;
    ctx->flags |= AVI_F_VIDEO;
    // Rate unknown: the flag makes avi_calc_fps measure it, and until then the header carries the
    // default values.
    if (fps < 1)
        ctx->flags |= AVI_F_MEASURE_FPS;
    else
        ctx->flags &= ~(uint32_t)AVI_F_MEASURE_FPS;
    ctx->fps = fps < 1 ? 0 : fps;
    ctx->width = width;
    ctx->height = height;
    ctx->v_fourcc = fourcc;
}

static void set_extra(uint8_t** dst, int* dst_len, const uint8_t* data, int len)
{
    // Input that is empty or too long leaves the earlier data in place. The length limit is what
    // HDR_MAX relies on.
    if (data == NULL || len <= 0 || len > AVI_EXTRA_MAX)
        return;
    uint8_t* p = (uint8_t*)malloc((size_t)len);
    if (p == NULL)
        return;
    // A copy of its own, freed by avi_write_close; the caller's buffer may go after the call.
    memcpy(p, data, (size_t)len);
    free(*dst);
    *dst = p;
    *dst_len = len;
}

void avi_set_video_stream_fps(avi_ctx* ctx, int fps)
{
    if (ctx && fps >= 1 && fps <= AVI_FPS_MAX)
        ctx->v_stream_fps = fps;
}

void avi_set_video_extra_info(avi_ctx* ctx, const uint8_t* data, int len)
{
    if (ctx)
        set_extra(&ctx->v_extra, &ctx->v_extra_len, data, len);
}

void avi_set_audio_extra_info(avi_ctx* ctx, const uint8_t* data, int len)
{
    if (ctx)
        set_extra(&ctx->a_extra, &ctx->a_extra_len, data, len);
}

void avi_set_audio_info(avi_ctx* ctx, int channels, int rate, uint16_t format)
{
    if (ctx == NULL)
        return;
    ctx->flags |= AVI_F_AUDIO;
    ctx->a_channels = channels > 0 ? channels : 1;
    ctx->a_rate = rate;
    ctx->a_format = format;
}

/* ---- header ---- */

// The picture rate of what was written, from at least min_frames pictures: their stream
// timestamps when they had them, else the rate the stream declares, else their arrival times.
// Arrival times bunch up when the machine or the network is busy (and a bridge may hand over a
// backlog at once), so a rate from them that no camera sends is no rate. 0: not known.
static int measured_fps(const avi_ctx* ctx, uint32_t min_frames)
{
    if (ctx->v_ts_frames >= min_frames && ctx->v_ts_frames >= 2) {
        // Unsigned subtraction stays right when the timestamp wraps once between the first and the
        // last picture.
        uint32_t span = ctx->v_last_pic_ts - ctx->v_first_ts;
        if (span > 0) {
            // n pictures span n - 1 intervals. Adding 0.5 rounds, so a computed 14.985 is taken as
            // 15.
            double fps = (double)(ctx->v_ts_frames - 1) * AVI_VIDEO_CLOCK / span + 0.5;
            if (fps >= 1 && fps <= AVI_FPS_MAX)
                return (int)fps;
        }
    }
    if (ctx->v_stream_fps > 0)
        return ctx->v_stream_fps;
    if (ctx->v_frames >= min_frames && ctx->v_frames >= 2) {
        uint32_t span = ctx->v_last_tick - ctx->v_first_tick;
        if (span > 0) {
            // 51 frames over 2000 ms give 50 * 1000 / 2000 = 25. Here the fraction is cut: 24.9
            // counts as 24.
            float fps = (float)(ctx->v_frames - 1) * 1000.0f / (float)span;
            if (fps >= 1 && fps <= AVI_FPS_MAX)
                return (int)fps;
        }
    }
    return 0;
}

int avi_calc_fps(avi_ctx* ctx)
{
    // The flag stays set, so each header built later refines the rate with the frames written
    // since. When nothing can be measured, the last value stays.
    if (ctx->flags & AVI_F_MEASURE_FPS) {
        int fps = measured_fps(ctx, AVI_FPS_MIN_FRAMES);
        if (fps > 0) {
            ctx->fps = fps;
            log_print_lv(LOG_LV_DEBUG, "%s, stime=%u, etime=%u, frames=%d, fps=%d\r\n", __FUNCTION__,
                         ctx->v_first_tick, ctx->v_last_tick, (int)ctx->v_frames, ctx->fps);
        }
    }
    return ctx->fps;
}

typedef struct {
    uint32_t scale, length, block, bits, avg;
} audio_values;

// Derives the rate-dependent audio header fields. A stream's play time is length * scale / rate,
// so the three have to fit together for each format.
static audio_values audio_values_of(uint16_t format, int channels, int rate, uint32_t chunks, int64_t bytes,
                                    uint32_t first_tick, uint32_t last_tick)
{
    audio_values v;
    uint32_t ch = channels > 0 ? (uint32_t)channels : 1;
    v.scale = 1;
    // One unit per byte and channel: 8000 bytes of mono at rate 8000 give length 8000, one second.
    v.length = (uint32_t)(bytes / ch);
    v.block = ch;
    v.bits = 8;
    v.avg = ch * (uint32_t)rate;
    if (format == AVI_FMT_AAC) {
        // An AAC chunk counts as one unit of 1024 samples, whatever its size in bytes, so the
        // length is the number of chunks.
        v.scale = 1024;
        v.length = chunks;
        v.block = ch * 768;
        v.bits = 16;
        v.avg = ch * (uint32_t)rate / 8;
    } else if (format == AVI_FMT_G722) {
        v.bits = 4;
    }
    // The nominal byte rate gives way to the measured one once the span is long enough: 80,000
    // bytes in 10,400 ms give 80000 / 10 = 8000. The seconds are whole, so AVI_AUDIO_MEASURE_MS
    // must not go below 999, or the divisor could be 0. The repair passes equal ticks and so skips
    // this.
    uint32_t span = last_tick - first_tick;
    if (span > AVI_AUDIO_MEASURE_MS && bytes > 0)
        v.avg = (uint32_t)(bytes / (span / 1000));
    return v;
}

// Builds the whole header in memory from the context and returns its length, or -1 when it does
// not fit. It is called for the first header, for updates and for the final one; only values
// change between them, not the layout. The sizes are computed ahead, so a field added or removed
// means changing the fixed numbers too.
int avi_build_header(avi_ctx* ctx, uint8_t* out, int size)
{
    if (ctx == NULL || out == NULL || size < 0)
        return -1;
    obuf b = {out, 0, size, 0};
    const int has_v = (ctx->flags & AVI_F_VIDEO) != 0;
    const int has_a = (ctx->flags & AVI_F_AUDIO) != 0;
    // Chunks in a RIFF file start at even offsets. The pad byte counts in the size of the
    // enclosing list but not in the chunk's own size.
    const int vpad = ctx->v_extra_len & 1;
    const int apad = ctx->a_extra_len & 1;
    if (has_v)
        avi_calc_fps(ctx);
    // 4 bytes for the word hdrl and 64 for the avih chunk. Video adds 12 + 64 + 48 = 124 and audio
    // 12 + 64 + 26 = 102. Video alone with 37 bytes of extra data gives 68 + 124 + 38 = 230.
    uint32_t hdrl = 68;
    if (has_v)
        hdrl += 124 + (uint32_t)(ctx->v_extra_len + vpad);
    if (has_a)
        hdrl += 102 + (uint32_t)(ctx->a_extra_len + apad);

    put32(&b, k_riff);
    // The size leaves out the 8 bytes of the RIFF head itself. While file_len is 0 the field is
    // all ones, by which parse_layout knows an unfinished file.
    put32(&b, ctx->file_len > 0 ? (uint32_t)(ctx->file_len - 8) : 0xFFFFFFFFu);
    put32(&b, k_avi);
    put32(&b, k_list);
    put32(&b, hdrl);
    put32(&b, k_hdrl);

    put32(&b, k_avih);
    put32(&b, 56);
    // Microseconds per picture: 25 fps give 40000.
    put32(&b, ctx->fps > 0 ? (uint32_t)(1000000 / ctx->fps) : AVI_DEFAULT_US_PER_FRAME);
    put32(&b, 0xFFFFFFFFu);
    put32(&b, 0);
    put32(&b, 0x910);
    // Byte 16 of the avih data. parse_layout computes this position for the repair, so fields
    // before it must not move.
    put32(&b, ctx->v_frames);
    put32(&b, 0);
    put32(&b, has_a && has_v ? 2 : 1);
    put32(&b, AVI_SUGGESTED_BUF);
    put32(&b, (uint32_t)ctx->width);
    put32(&b, (uint32_t)ctx->height);
    for (int i = 0; i < 4; i++)
        put32(&b, 0);

    if (has_v) {
        put32(&b, k_list);
        // The list's size without its own 8-byte head: 124 - 8 = 116, plus extra data and padding.
        put32(&b, 116 + (uint32_t)(ctx->v_extra_len + vpad));
        put32(&b, AVI_FOURCC('s', 't', 'r', 'l'));
        put32(&b, k_strh);
        put32(&b, 56);
        put32(&b, k_vids);
        put32(&b, ctx->v_fourcc);
        put32(&b, 0);
        put16(&b, 0);
        put16(&b, 0);
        put32(&b, 0);
        put32(&b, 1);
        // Pictures per second are this rate over the scale of 1 written just before.
        put32(&b, ctx->fps > 0 ? (uint32_t)ctx->fps : AVI_DEFAULT_RATE);
        put32(&b, 0);
        // Byte 32 of the strh data, which the repair patches; the audio length further down sits
        // at the same offset.
        put32(&b, ctx->v_frames);
        put32(&b, AVI_SUGGESTED_BUF);
        put32(&b, 0xFFFFFFFFu);
        put32(&b, 0);
        put16(&b, 0);
        put16(&b, 0);
        put16(&b, (uint16_t)ctx->width);
        put16(&b, (uint16_t)ctx->height);
        put32(&b, k_strf);
        // Extra data belongs to the format chunk and is counted here, the pad byte is not.
        put32(&b, 40 + (uint32_t)ctx->v_extra_len);
        put32(&b, 40);
        put32(&b, (uint32_t)ctx->width);
        put32(&b, (uint32_t)ctx->height);
        put16(&b, 1);
        put16(&b, 24);
        put32(&b, ctx->v_fourcc);
        put32(&b, (uint32_t)ctx->width * (uint32_t)ctx->height * 3);
        for (int i = 0; i < 4; i++)
            put32(&b, 0);
        put_bytes(&b, ctx->v_extra, ctx->v_extra_len);
        if (vpad)
            put_bytes(&b, (const uint8_t*)"", 1);
    }
    if (has_a) {
        audio_values v = audio_values_of(ctx->a_format, ctx->a_channels, ctx->a_rate, ctx->a_chunks, ctx->a_bytes,
                                         ctx->a_first_tick, ctx->a_last_tick);
        put32(&b, k_list);
        put32(&b, 94 + (uint32_t)(ctx->a_extra_len + apad));
        put32(&b, AVI_FOURCC('s', 't', 'r', 'l'));
        put32(&b, k_strh);
        put32(&b, 56);
        put32(&b, k_auds);
        put32(&b, 1);
        put32(&b, 0);
        put16(&b, 0);
        put16(&b, 0);
        put32(&b, 0);
        put32(&b, v.scale);
        put32(&b, (uint32_t)ctx->a_rate);
        put32(&b, 0);
        put32(&b, v.length);
        put32(&b, AVI_AUDIO_SUGGESTED_BUF);
        put32(&b, 0xFFFFFFFFu);
        // AAC frames vary in size: a sample size would make readers time them by bytes.
        put32(&b, ctx->a_format == AVI_FMT_AAC ? 0 : v.block);
        for (int i = 0; i < 4; i++)
            put16(&b, 0);
        put32(&b, k_strf);
        put32(&b, 18 + (uint32_t)ctx->a_extra_len);
        put16(&b, ctx->a_format);
        put16(&b, (uint16_t)ctx->a_channels);
        put32(&b, (uint32_t)ctx->a_rate);
        put32(&b, v.avg);
        put16(&b, (uint16_t)v.block);
        put16(&b, (uint16_t)v.bits);
        put16(&b, (uint16_t)ctx->a_extra_len);
        put_bytes(&b, ctx->a_extra, ctx->a_extra_len);
        if (apad)
            put_bytes(&b, (const uint8_t*)"", 1);
    }
    put32(&b, k_list);
    // Counted from the word movi, which lies 4 bytes before movi_start: chunks from 324 to 10324
    // give 10004. All ones until write_finish sets movi_end.
    put32(&b, ctx->movi_end > 0 ? (uint32_t)(ctx->movi_end - ctx->movi_start + 4) : 0xFFFFFFFFu);
    put32(&b, k_movi);
    if (b.failed) {
        log_print_lv(LOG_LV_ERROR, "%s, header does not fit in %d bytes [%s]\r\n", __FUNCTION__, size, ctx->name);
        return -1;
    }
    return b.len;
}

// Ends writing after an error: records the cause and closes both files, so later writes fail on
// the null handles. The context stays for avi_write_close to free. The side file is left on disk,
// which lets a later repair finish the recording.
static void fail_files(avi_ctx* ctx, int err)
{
    ctx->err = err ? err : EIO;
    if (ctx->fp)
        fclose(ctx->fp);
    if (ctx->fp_idx)
        fclose(ctx->fp_idx);
    ctx->fp = NULL;
    ctx->fp_idx = NULL;
}

// Writes the header at the start of the file and leaves the file position behind it. A caller that
// goes on with chunks has to seek back to ctx->pos, as avi_update_header does.
static int write_header(avi_ctx* ctx)
{
    log_print_lv(LOG_LV_DEBUG, "%s, enter...\r\n", __FUNCTION__);
    static const int k_size = HDR_MAX;
    uint8_t* buf = (uint8_t*)malloc(k_size);
    if (buf == NULL)
        return -1;
    int len = avi_build_header(ctx, buf, k_size);
    int ok = len > 0 && ctx->fp && fseeko(ctx->fp, 0, SEEK_SET) == 0 &&
             fwrite(buf, 1, (size_t)len, ctx->fp) == (size_t)len;
    free(buf);
    if (!ok) {
        log_print_lv(LOG_LV_ERROR, "%s, write failed [%s]\r\n", __FUNCTION__, ctx->name);
        fail_files(ctx, errno);
        return -1;
    }
    // The header's length depends only on the extra data, fixed before the first frame.
    if (ctx->movi_start == 0) {
        // Set by the first header alone. Later ones overwrite the same bytes and must not move pos
        // back to the beginning.
        ctx->movi_start = len;
        ctx->pos = len;
    }
    return 0;
}

int avi_update_header(avi_ctx* ctx)
{
    if (ctx == NULL)
        return -1;
    log_print_lv(LOG_LV_DEBUG, "%s, enter...\r\n", __FUNCTION__);
    int ret = -1;
    sys_os_mutex_enter(ctx->lock);
    // Seeking back to pos matters as much as the header: the next chunk would otherwise overwrite
    // the first ones.
    if (ctx->fp && write_header(ctx) == 0 && fseeko(ctx->fp, ctx->pos, SEEK_SET) == 0)
        ret = 0;
    sys_os_mutex_leave(ctx->lock);
    return ret;
}

/* ---- chunks ---- */

static int put_index(avi_ctx* ctx, uint32_t fourcc, uint32_t flags, int64_t offset, int len)
{
    // The cache is counted in 32-bit words, four to an entry, so after five entries the next
    // starts at word 20.
    uint32_t* e = ctx->idx_cache + ctx->idx_cache_words;
    uint8_t raw[16];
    set32(raw, fourcc);
    set32(raw + 4, flags);
    // The offset of the chunk's head from the start of the file, not from the movi list. The
    // repair compares it with file positions.
    set32(raw + 8, (uint32_t)offset);
    set32(raw + 12, (uint32_t)len);
    memcpy(e, raw, 16);
    ctx->idx_cache_words += 4;
    ctx->idx_count++;
    // Entries reach the side file in blocks. Those still in memory at a crash are missing from it,
    // and the repair recovers them from the chunk heads.
    if (ctx->idx_cache_words >= AVI_IDX_CACHE * 4) {
        size_t n = (size_t)ctx->idx_cache_words * 4;
        if (fwrite(ctx->idx_cache, 1, n, ctx->fp_idx) != n)
            return -1;
        ctx->idx_cache_words = 0;
    }
    return 0;
}

// Appends one chunk and its index entry; the caller holds the lock. When either write fails, both
// files are closed, since chunks and index would no longer match.
static int write_chunk(avi_ctx* ctx, uint32_t fourcc, const uint8_t* data, int len, uint32_t flags)
{
    if (ctx->fp == NULL || ctx->fp_idx == NULL)
        return -1;
    uint8_t head[8];
    set32(head, fourcc);
    set32(head + 4, (uint32_t)len);
    const int64_t at = ctx->pos;
    // An odd payload gets a zero byte behind it, while the size in the head stays the unpadded
    // one.
    int ok = fwrite(head, 1, 8, ctx->fp) == 8 && fwrite(data, 1, (size_t)len, ctx->fp) == (size_t)len &&
             ((len & 1) == 0 || fputc(0, ctx->fp) != EOF);
    if (ok)
        ok = put_index(ctx, fourcc, flags, at, len) == 0;
    if (!ok) {
        // Saved first, because logging and closing may change errno.
        int err = errno;
        log_print_lv(LOG_LV_ERROR, "%s, ret[%d] err[%d] [%s]!!!\r\n", __FUNCTION__, -1, err, strerror(err));
        fail_files(ctx, err);
        return -1;
    }
    // A payload of 101 bytes at 1000 ends at 1000 + 8 + 101 + 1 = 1110.
    ctx->pos = at + 8 + len + (len & 1);
    return 0;
}

static int has_picture(uint32_t fourcc, const uint8_t* data, int len);

static int write_video_frame(avi_ctx* ctx, const uint8_t* data, int len, uint32_t ts, int key, uint32_t now)
{
    if (write_chunk(ctx, k_00dc, data, len, key ? AVI_KEY_FLAG : 0) != 0)
        return -1;
    // A chunk of parameter sets alone is written but not counted, so frame count and rate follow
    // the pictures.
    if (has_picture(ctx->v_fourcc, data, len)) {
        ctx->v_frames++;
        // Timestamp 0 stands for "none". Such pictures count in v_frames but not toward the
        // timestamp rate.
        if (ts != 0) {
            if (ctx->v_ts_frames == 0)
                ctx->v_first_ts = ts;
            ctx->v_ts_frames++;
            ctx->v_last_pic_ts = ts;
        }
    }
    if (ctx->v_first_tick == 0)
        ctx->v_first_tick = now;
    ctx->v_last_tick = now;
    ctx->last_ts = ts;
    return 0;
}

// Calls f(type byte pointer, bytes left) for each NAL unit of an Annex B access unit.
template <typename F> static void each_nal(const uint8_t* p, int len, F f)
{
    int i = 0;
    // Searching for the three bytes 00 00 01 also finds the four-byte start code, which ends in
    // them. A true result from f ends the walk, so callers get the first match.
    while (i + 3 <= len) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            i += 3;
            if (i < len && f(p + i, len - i))
                return;
        } else {
            i++;
        }
    }
}

// The low five bits: 0x65 is type 5.
static int h264_type(const uint8_t* u) { return u[0] & 0x1F; }
// Six bits above the lowest one: 0x26 is type 19.
static int h265_type(const uint8_t* u) { return (u[0] >> 1) & 0x3F; }

int avi_is_key_frame(uint32_t fourcc, const uint8_t* data, int len)
{
    if (data == NULL || len <= 0)
        return 0;
    if (fourcc == AVI_FOURCC_MP4V) {
        // A VOP start code whose coding type (top two bits) is 0: an I-VOP.
        for (int i = 0; i + 4 < len; i++)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
                return (data[i + 4] >> 6) == 0;
        return 0;
    }
    // For other codecs, such as JPEG, each frame decodes on its own.
    if (fourcc != AVI_FOURCC_H264 && fourcc != AVI_FOURCC_H265)
        return 1;
    int key = 0;
    // Each unit overwrites key, so the walk has to stop at the first hit. H.264 type 5 is an IDR
    // slice; H.265 types 16 to 23 are the random access pictures.
    each_nal(data, len, [&](const uint8_t* u, int) {
        if (fourcc == AVI_FOURCC_H264)
            key = h264_type(u) == 5;
        else
            key = h265_type(u) >= 16 && h265_type(u) <= 23;
        return key;
    });
    return key;
}

static int has_picture(uint32_t fourcc, const uint8_t* data, int len)
{
    if (fourcc != AVI_FOURCC_H264 && fourcc != AVI_FOURCC_H265)
        return 1;
    int pic = 0;
    // Slices are types 1 to 5 in H.264 and 0 to 31 in H.265; parameter sets, SEI and delimiters
    // lie above these.
    each_nal(data, len, [&](const uint8_t* u, int) {
        if (fourcc == AVI_FOURCC_H264)
            pic = h264_type(u) >= 1 && h264_type(u) <= 5;
        else
            pic = h265_type(u) <= 31;
        return pic;
    });
    return pic;
}

// The sets open the file's first key frame chunk: a chunk of parameter sets alone is an access
// unit without a picture, which decoders report as broken.
int avi_write_param_sets(avi_ctx* ctx, const uint8_t* vps, int vps_len, const uint8_t* sps, int sps_len,
                         const uint8_t* pps, int pps_len)
{
    if (ctx == NULL)
        return -1;
    int ret = 0;
    sys_os_mutex_enter(ctx->lock);
    // The first sets given to a file stay; later calls change nothing and return 0.
    if (!(ctx->flags & AVI_F_PARAM_SETS) &&
        (ctx->v_fourcc == AVI_FOURCC_H264 || ctx->v_fourcc == AVI_FOURCC_H265)) {
        const int with_vps = ctx->v_fourcc == AVI_FOURCC_H265 && vps && vps_len > 0;
        const int total = (with_vps ? vps_len : 0) + (sps && sps_len > 0 ? sps_len : 0) + (pps && pps_len > 0 ? pps_len : 0);
        uint8_t* p = total > 0 ? (uint8_t*)malloc((size_t)total) : NULL;
        if (p) {
            int n = 0;
            if (with_vps) {
                memcpy(p, vps, (size_t)vps_len);
                n += vps_len;
            }
            if (sps && sps_len > 0) {
                memcpy(p + n, sps, (size_t)sps_len);
                n += sps_len;
            }
            if (pps && pps_len > 0) {
                memcpy(p + n, pps, (size_t)pps_len);
                n += pps_len;
            }
            free(ctx->ps);
            ctx->ps = p;
            ctx->ps_len = n;
            // This flag is what lets avi_write_video write H.264 and H.265 at all. Nothing is
            // written here; the stored sets go out with the first key frame.
            ctx->flags |= AVI_F_PARAM_SETS;
        } else if (total > 0) {
            // The flag stays clear without memory, so the call can be repeated.
            ret = -1;
        }
    }
    sys_os_mutex_leave(ctx->lock);
    return ret;
}

// Bytes of a leading access unit delimiter with its start code; 0 without one.
static int aud_length(uint32_t fourcc, const uint8_t* data, int len)
{
    // For 00 00 00 01 09 F0 00 00 00 01 65 the start code takes 4 bytes, type 9 is a delimiter,
    // and the next start code at 6 gives the result 6.
    int sc = len >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 ? 4
             : len >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1           ? 3
                                                                                  : 0;
    if (sc == 0 || sc >= len)
        return 0;
    const int type = fourcc == AVI_FOURCC_H264 ? h264_type(data + sc) : h265_type(data + sc);
    // Delimiters are type 9 in H.264 and 35 in H.265.
    if (type != (fourcc == AVI_FOURCC_H264 ? 9 : 35))
        return 0;
    for (int i = sc + 1; i + 3 <= len; i++)
        if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] == 1 || (i + 3 < len && data[i + 2] == 0 && data[i + 3] == 1)))
            return i;
    // A delimiter with nothing behind it counts as none.
    return 0;
}

static int has_sps(uint32_t fourcc, const uint8_t* data, int len)
{
    int found = 0;
    each_nal(data, len, [&](const uint8_t* u, int) {
        // Sequence parameter sets are type 7 in H.264 and 33 in H.265.
        found = fourcc == AVI_FOURCC_H264 ? h264_type(u) == 7 : h265_type(u) == 33;
        return found;
    });
    return found;
}

// Writes one video frame, or discards it while the file cannot start yet. H.264 and H.265 wait for
// the parameter sets and then for a key frame; MPEG-4 waits for a key frame. A discarded frame
// also returns 0, so the result does not tell whether anything was written.
int avi_write_video(avi_ctx* ctx, const uint8_t* data, int len, uint32_t ts, int key, uint32_t now_ms)
{
    if (ctx == NULL || data == NULL || len <= 0)
        return -1;
    const uint32_t now = now_ms ? now_ms : sys_os_get_ms();
    int ret = 0;
    sys_os_mutex_enter(ctx->lock);
    if (ctx->fp == NULL) {
        ret = -1;
    } else if (ctx->v_fourcc == AVI_FOURCC_H264 || ctx->v_fourcc == AVI_FOURCC_H265) {
        if (!(ctx->flags & AVI_F_PARAM_SETS)) {
            ret = 0;
        } else if (!(ctx->flags & AVI_F_FIRST_KEY) && !key) {
            ret = 0;
        } else if (!(ctx->flags & AVI_F_FIRST_KEY) && ctx->ps_len > 0 && !has_sps(ctx->v_fourcc, data, len)) {
            // The first key frame brings no sequence parameter set of its own, so the stored sets
            // are joined to it in one chunk.
            uint8_t* joined = (uint8_t*)malloc((size_t)ctx->ps_len + (size_t)len);
            ret = -1;
            if (joined) {
                // An access unit delimiter stays first.
                const int aud = aud_length(ctx->v_fourcc, data, len);
                // With a delimiter of 6 bytes, sets of 40 and a frame of 5000, the chunk is 6 + 40
                // + 4994 = 5040 bytes.
                memcpy(joined, data, (size_t)aud);
                memcpy(joined + aud, ctx->ps, (size_t)ctx->ps_len);
                memcpy(joined + aud + ctx->ps_len, data + aud, (size_t)(len - aud));
                ret = write_video_frame(ctx, joined, ctx->ps_len + len, ts, key, now);
                free(joined);
            }
            // Set only after a successful write, as it also lets audio into the file.
            if (ret == 0)
                ctx->flags |= AVI_F_FIRST_KEY;
        } else {
            ret = write_video_frame(ctx, data, len, ts, key, now);
            if (ret == 0)
                ctx->flags |= AVI_F_FIRST_KEY;
            else
                log_print_lv(LOG_LV_ERROR, "%s, avi_write_video_frame failed\r\n", __FUNCTION__);
        }
    } else if (ctx->v_fourcc == AVI_FOURCC_MP4V && !(ctx->flags & AVI_F_FIRST_KEY) && !key) {
        ret = 0;   // a P-VOP before the first I-VOP decodes to nothing
    } else {
        ret = write_video_frame(ctx, data, len, ts, key, now);
        if (ret == 0 && key)
            ctx->flags |= AVI_F_FIRST_KEY;
    }
    // Tried after each frame until a first rate is known; later refinements come with the headers.
    if (ret == 0 && ctx->fps == 0 && (ctx->flags & AVI_F_MEASURE_FPS))
        avi_calc_fps(ctx);
    sys_os_mutex_leave(ctx->lock);
    return ret;
}

// Appends one audio frame. Returns the new end of the chunks, 0 for a frame held back before the
// first key frame, or -1 on error.
int64_t avi_write_audio(avi_ctx* ctx, const uint8_t* data, int len, uint32_t ts, uint32_t now_ms)
{
    (void)ts;
    if (ctx == NULL || data == NULL || len <= 0)
        return -1;
    const uint32_t now = now_ms ? now_ms : sys_os_get_ms();
    int64_t ret = 0;
    sys_os_mutex_enter(ctx->lock);
    if (ctx->fp == NULL) {
        ret = -1;
    } else if ((ctx->flags & AVI_F_VIDEO) && (ctx->v_fourcc == AVI_FOURCC_H264 || ctx->v_fourcc == AVI_FOURCC_H265) &&
               !(ctx->flags & AVI_F_FIRST_KEY)) {
        ret = 0;   // the file starts at a key frame
    } else {
        // An ADTS header begins with FF Fx and takes 7 bytes without a checksum. It is cut off,
        // and the AAC data behind it is stored.
        if (ctx->a_format == AVI_FMT_AAC && len > 7 && data[0] == 0xFF && data[1] >= 0xF0) {
            data += 7;
            len -= 7;
        }
        if (write_chunk(ctx, k_01wb, data, len, AVI_KEY_FLAG) != 0) {
            log_print_lv(LOG_LV_ERROR, "%s, ret[%d]!!!\r\n", __FUNCTION__, -1);
            ret = -1;
        } else {
            ctx->a_chunks++;
            ctx->a_bytes += len;
            if (ctx->a_first_tick == 0)
                ctx->a_first_tick = now;
            ctx->a_last_tick = now;
            ret = ctx->pos;
        }
    }
    sys_os_mutex_leave(ctx->lock);
    return ret;
}

int64_t avi_get_file_length(avi_ctx* ctx)
{
    // The end of the chunks written so far, without the index; 0 once an error has closed the
    // file.
    return ctx && ctx->fp ? ctx->pos : 0;
}

uint32_t avi_get_duration(avi_ctx* ctx)
{
    if (ctx == NULL)
        return 0;
    // Arrival times, not timestamps. The unsigned difference holds when the millisecond counter
    // wraps once.
    uint32_t v = ctx->v_last_tick - ctx->v_first_tick;
    uint32_t a = ctx->a_last_tick - ctx->a_first_tick;
    const int has_v = (ctx->flags & AVI_F_VIDEO) != 0;
    const int has_a = (ctx->flags & AVI_F_AUDIO) != 0;
    if (has_v && has_a)
        return v > a ? v : a;
    if (has_v)
        return v;
    if (has_a)
        return a;
    return 0;
}

int avi_failed(avi_ctx* ctx)
{
    // A null context reads as an error rather than as a working file.
    return ctx ? ctx->err : EINVAL;
}

/* ---- close ---- */

static int write_idx(avi_ctx* ctx)
{
    uint8_t head[8];
    set32(head, k_idx1);
    // The head promises idx_count entries before they are copied, which is why the side file's
    // length is checked against that count below.
    set32(head + 4, ctx->idx_count * AVI_IDX_ENTRY);
    if (fwrite(head, 1, 8, ctx->fp) != 8)
        return -1;
    size_t cached = (size_t)ctx->idx_cache_words * 4;
    if (cached && fwrite(ctx->idx_cache, 1, cached, ctx->fp_idx) != cached)
        return -1;
    ctx->idx_cache_words = 0;
    // The stream changes from writing to reading here, and C requires a flush or a seek in
    // between.
    if (fflush(ctx->fp_idx) != 0)
        return -1;
    int64_t real = ftello(ctx->fp_idx);
    // A mismatch means entries were lost on the way. Failing here leaves the header unfinished and
    // the side file in place for the repair.
    if (real != (int64_t)ctx->idx_count * AVI_IDX_ENTRY) {
        log_print_lv(LOG_LV_ERROR, "%s, idx real len[%d] != idx file len[%d],idx_fix_off[%d]!!!\r\n", __FUNCTION__,
                     (int)(ctx->idx_count * AVI_IDX_ENTRY), (int)real, (int)cached);
        return -1;
    }
    if (fseeko(ctx->fp_idx, 0, SEEK_SET) != 0)
        return -1;
    uint8_t block[AVI_IDX_CACHE * AVI_IDX_ENTRY];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), ctx->fp_idx)) > 0) {
        if (fwrite(block, 1, n, ctx->fp) != n) {
            log_print_lv(LOG_LV_ERROR, "%s, write idx into avi file failed!!!\r\n", __FUNCTION__);
            return -1;
        }
    }
    return 0;
}

static int write_finish(avi_ctx* ctx)
{
    // The order counts: the index goes behind the last chunk first, and the final sizes enter the
    // header after it. If this breaks off earlier, the header still reads as unfinished.
    ctx->movi_end = ctx->pos;
    if (fseeko(ctx->fp, ctx->pos, SEEK_SET) != 0 || write_idx(ctx) != 0)
        return -1;
    // 100 chunks ending at 50000 give 50000 + 8 + 1600 = 51608.
    ctx->file_len = ctx->pos + 8 + (int64_t)ctx->idx_count * AVI_IDX_ENTRY;
    // A short recording never reaches the frame count the rate is measured at while writing;
    // its final header takes the rate of what it holds.
    if ((ctx->flags & AVI_F_MEASURE_FPS) && ctx->fps == 0)
        ctx->fps = measured_fps(ctx, 2);
    if (write_header(ctx) != 0)
        return -1;
    return fflush(ctx->fp) == 0 ? 0 : -1;
}

// Finishes the file and frees the context, on failure as well, so the pointer must not be used
// afterwards. Returns 0 only when index, header and close all succeeded. No other thread may be
// waiting for the lock, which is destroyed here.
int avi_write_close(avi_ctx* ctx)
{
    if (ctx == NULL)
        return -1;
    int ret = -1;
    sys_os_mutex_enter(ctx->lock);
    if (ctx->fp && ctx->fp_idx && write_finish(ctx) == 0 && ctx->fp) {
        fclose(ctx->fp_idx);
        ctx->fp_idx = NULL;
        // Removed only after the finished header was flushed. On failure the side file stays and
        // marks the recording for repair.
        unlink(ctx->idx_name);
        ret = fclose(ctx->fp) == 0 ? 0 : -1;
        ctx->fp = NULL;
    }
    if (ctx->fp)
        fclose(ctx->fp);
    if (ctx->fp_idx)
        fclose(ctx->fp_idx);
    ctx->fp = NULL;
    ctx->fp_idx = NULL;
    ctx->idx_count = 0;
    sys_os_mutex_leave(ctx->lock);
    sys_os_destroy_sig_mutex(ctx->lock);
    free(ctx->v_extra);
    free(ctx->a_extra);
    free(ctx->ps);
    free(ctx);
    return ret;
}

/* ---- repair ---- */

typedef struct {
    int64_t movi_start;         // after "movi"
    // File positions of the fields to patch; 0 means the file has no such field.
    int64_t riff_size_at, movi_size_at, avih_frames_at;
    int64_t v_len_at, a_len_at;  // strh length fields
    uint32_t v_fourcc;
    uint16_t a_format;
    int a_channels;
    int a_rate;
    int finished;
} avi_layout;

static int read_at(FILE* fp, int64_t at, void* buf, size_t n)
{
    // A short read counts as an error, so callers can use the full buffer on success.
    return fseeko(fp, at, SEEK_SET) == 0 && fread(buf, 1, n, fp) == n ? 0 : -1;
}

// Reads the header of a file back and notes where the fields lie that the repair must patch.
// Returns -1 for a file whose structure differs from what avi_build_header writes.
static int parse_layout(FILE* fp, avi_layout* L)
{
    memset(L, 0, sizeof(*L));
    uint8_t h[24];
    if (read_at(fp, 0, h, 24) != 0 || get32(h) != k_riff || get32(h + 8) != k_avi || get32(h + 12) != k_list ||
        get32(h + 20) != k_hdrl)
        return -1;
    uint32_t hdrl = get32(h + 16);
    // The size comes from the file, so it is bounded before memory is taken for it.
    if (hdrl > 1024 * 1024)
        return -1;
    // The buffer starts at file offset 20 with the word hdrl. The 12 bytes beyond the list hold
    // the head of the movi list, which has to follow directly.
    std::vector<uint8_t> H(hdrl + 12);
    if (read_at(fp, 20, H.data(), hdrl + 12) != 0)
        return -1;
    L->riff_size_at = 4;
    uint32_t last_type = 0;
    // Walk the chunks inside hdrl, descending into each LIST strl.
    size_t i = 4;
    while (i + 8 <= hdrl) {
        uint32_t id = get32(&H[i]);
        uint32_t sz = get32(&H[i + 4]);
        if (id == k_list) {
            // Skips just the list's head of 12 bytes, so the chunks inside it are visited by this
            // same loop.
            i += 12;
            continue;
        }
        // A chunk that runs past the list would lead to reads outside the buffer.
        if (i + 8 + sz > hdrl)
            return -1;
        const uint8_t* d = &H[i + 8];
        // Position in the file of this chunk's data: the buffer's offset 20, the chunk's place in
        // it, and its 8-byte head.
        const int64_t file_at = 20 + (int64_t)i + 8;
        if (id == k_avih && sz >= 56)
            L->avih_frames_at = file_at + 16;
        else if (id == k_strh && sz >= 56) {
            // Remembered for the strf that follows, which does not say itself which kind of stream
            // it describes.
            last_type = get32(d);
            if (last_type == k_vids) {
                L->v_fourcc = get32(d + 4);
                L->v_len_at = file_at + 32;
            } else if (last_type == k_auds) {
                L->a_len_at = file_at + 32;
            }
        } else if (id == k_strf && last_type == k_auds && sz >= 18) {
            L->a_format = get16(d);
            L->a_channels = get16(d + 2);
            L->a_rate = (int)get32(d + 4);
        }
        i += 8 + sz + (sz & 1);
    }
    const uint8_t* m = &H[hdrl];
    if (get32(m) != k_list || get32(m + 8) != k_movi)
        return -1;
    // For hdrl 230 the movi list starts at 250, its size field lies at 254 and the first chunk at
    // 262.
    L->movi_size_at = 20 + (int64_t)hdrl + 4;
    L->movi_start = 20 + (int64_t)hdrl + 12;
    // Both sizes have to be filled in; one left at all ones means the file still needs the repair.
    L->finished = get32(h + 4) != 0xFFFFFFFFu && get32(m + 4) != 0xFFFFFFFFu;
    return L->avih_frames_at != 0 ? 0 : -1;
}

struct repair_entry {
    uint32_t id, flags, off, len;
};

// Completes a recording that was not closed: it collects the whole chunks, cuts off what follows,
// appends the index and patches sizes and counts. Returns 1 when repaired, 0 when there is nothing
// to do or the file cannot be opened or locked, and -1 on failure.
int avi_repair_file(const char* path)
{
    char idx_name[AVI_NAME_MAX];
    int off = 0;
    if (path == NULL || !buf_appendf(idx_name, sizeof(idx_name), &off, "%s.idx", path))
        return -1;
    struct stat ist;
    // Closing deletes the side file, so without one there is nothing to repair.
    if (stat(idx_name, &ist) != 0)
        return 0;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The writer holds this lock while it records. Taking it here also keeps a second repair of
    // the same file out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;   // a recording in progress
    }
    FILE* fp = fdopen(fd, "r+b");
    if (fp == NULL) {
        close(fd);
        return -1;
    }
    int ret = -1;
    FILE* fi = NULL;
    avi_layout L;
    struct stat st;
    std::vector<repair_entry> entries;
    std::vector<uint8_t> buf;
    // Declared ahead of the first goto, since C++ does not allow a jump past an initialised
    // variable. The braces further down serve the same end.
    int64_t end = 0;
    uint32_t v_frames = 0, a_chunks = 0;
    int64_t a_bytes = 0;
    if (fstat(fd, &st) != 0 || parse_layout(fp, &L) != 0) {
        log_print_lv(LOG_LV_WARN, "%s, [%s] is no recording of ours\r\n", __FUNCTION__, path);
        goto done;
    }
    if (L.finished) {
        ret = 0;
        goto done;
    }
    // The end of the last accepted chunk. Both loops below move it forward, and the file is cut
    // there.
    end = L.movi_start;
    fi = fopen(idx_name, "rb");
    if (fi) {
        uint8_t e[AVI_IDX_ENTRY];
        while (fread(e, 1, AVI_IDX_ENTRY, fi) == AVI_IDX_ENTRY) {
            repair_entry r = {get32(e), get32(e + 4), get32(e + 8), get32(e + 12)};
            const int64_t stop = (int64_t)r.off + 8 + r.len + (r.len & 1);
            // An entry counts only if its chunk begins exactly where the one before ended, lies
            // wholly in the file and has a known id. The first that does not ends the use of the
            // side file.
            if ((int64_t)r.off != end || stop > st.st_size || (r.id != k_00dc && r.id != k_01wb))
                break;
            entries.push_back(r);
            end = stop;
        }
        fclose(fi);
    }
    // The chunks written after the last index block reached the side file.
    for (;;) {
        uint8_t ch[8];
        if (end + 8 > st.st_size || read_at(fp, end, ch, 8) != 0)
            break;
        // No index entry exists for this chunk, so one is made from its head and its position.
        repair_entry r = {get32(ch), 0, (uint32_t)end, get32(ch + 4)};
        const int64_t stop = end + 8 + r.len + (r.len & 1);
        // A chunk that was only partly written reaches past the end of the file and ends the scan.
        if ((r.id != k_00dc && r.id != k_01wb) || stop > st.st_size)
            break;
        if (r.id == k_01wb) {
            r.flags = AVI_KEY_FLAG;
        } else if (r.len <= REPAIR_READ_MAX) {
            buf.resize(r.len);
            if (read_at(fp, end + 8, buf.data(), r.len) != 0)
                break;
            // The key flag was lost with the index entry, so it is found again from the frame
            // itself.
            r.flags = avi_is_key_frame(L.v_fourcc, buf.data(), (int)r.len) ? AVI_KEY_FLAG : 0;
        }
        entries.push_back(r);
        end = stop;
    }
    // Counted in a pass of its own, because index entries do not tell whether a chunk holds a
    // picture.
    for (const repair_entry& r : entries) {
        if (r.id == k_01wb) {
            a_chunks++;
            a_bytes += r.len;
        } else if (L.v_fourcc != AVI_FOURCC_H264 && L.v_fourcc != AVI_FOURCC_H265) {
            v_frames++;
        } else if (r.len <= REPAIR_READ_MAX) {
            // Parameter-set chunks hold no picture and are not counted as frames.
            uint32_t n = r.len < REPAIR_PEEK ? r.len : REPAIR_PEEK;
            // The first bytes are enough: a chunk longer than REPAIR_PEEK is taken as a picture
            // without looking for one.
            buf.resize(n);
            if (read_at(fp, (int64_t)r.off + 8, buf.data(), n) == 0 &&
                (r.len > REPAIR_PEEK || has_picture(L.v_fourcc, buf.data(), (int)n)))
                v_frames++;
        }
    }
    {
        // Removes a partial chunk or a half-written index, so the new index follows the last whole
        // chunk. The seek is also needed because the stream was read until now and is written
        // next.
        if (ftruncate(fd, end) != 0 || fseeko(fp, end, SEEK_SET) != 0)
            goto done;
        uint8_t h[8];
        set32(h, k_idx1);
        set32(h + 4, (uint32_t)(entries.size() * AVI_IDX_ENTRY));
        if (fwrite(h, 1, 8, fp) != 8)
            goto done;
        for (const repair_entry& r : entries) {
            uint8_t e[AVI_IDX_ENTRY];
            set32(e, r.id);
            set32(e + 4, r.flags);
            set32(e + 8, r.off);
            set32(e + 12, r.len);
            if (fwrite(e, 1, AVI_IDX_ENTRY, fp) != AVI_IDX_ENTRY)
                goto done;
        }
        // Same sum as in write_finish: chunks, index head and 16 bytes per entry.
        const int64_t file_len = end + 8 + (int64_t)entries.size() * AVI_IDX_ENTRY;
        uint8_t v[4];
        struct {
            int64_t at;
            uint32_t value;
        } fixes[5] = {
            {L.riff_size_at, (uint32_t)(file_len - 8)},
            {L.movi_size_at, (uint32_t)(end - L.movi_start + 4)},
            {L.avih_frames_at, v_frames},
            {L.v_len_at, v_frames},
            {L.a_len_at, audio_values_of(L.a_format, L.a_channels, L.a_rate, a_chunks, a_bytes, 0, 0).length},
        };
        for (auto& f : fixes) {
            // The stream does not exist in this file, for example no audio.
            if (f.at == 0)
                continue;
            set32(v, f.value);
            if (fseeko(fp, f.at, SEEK_SET) != 0 || fwrite(v, 1, 4, fp) != 4)
                goto done;
        }
        // The data has to be on the disk before the side file goes, since that file is what marks
        // the recording for another attempt.
        if (fflush(fp) != 0 || fsync(fd) != 0)
            goto done;
    }
    unlink(idx_name);
    log_print_lv(LOG_LV_INFO, "%s, repaired [%s]: %u chunks\r\n", __FUNCTION__, path, (unsigned)entries.size());
    ret = 1;
done:
    // Also closes fd and so releases the lock, on success and failure alike.
    fclose(fp);
    return ret;
}

int avi_repair_folder(const char* folder)
{
    DIR* d = folder ? opendir(folder) : NULL;
    if (d == NULL)
        return 0;
    int repaired = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        size_t n = strlen(e->d_name);
        // At least one character before the suffix; the comparison is case-sensitive.
        if (n < 5 || strcmp(e->d_name + n - 4, ".avi") != 0)
            continue;
        char path[AVI_NAME_MAX];
        int off = 0;
        if (!buf_appendf(path, sizeof(path), &off, "%s/%s", folder, e->d_name))
            continue;
        // A file that fails or is still being recorded does not stop the others; only completed
        // repairs are counted.
        if (avi_repair_file(path) == 1)
            repaired++;
    }
    closedir(d);
    return repaired;
}
