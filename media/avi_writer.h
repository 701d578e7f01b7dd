#pragma once
// Local recordings: one AVI (RIFF) file per recording, written front to back while the stream
// plays. Index entries go to a side file "<name>.idx" so memory stays flat however long the
// recording runs; close copies it into idx1 and deletes it. A recording cut short (crash, power)
// keeps both files, and avi_repair_file turns such a pair into a playable AVI.
#include <stdint.h>
#include <stdio.h>

#include "sys_os.h"

#define AVI_NAME_MAX 256
#define AVI_BASE_NAME_MAX 96                // bytes of the stream's name in a file name, with its NUL
#define AVI_STAMP_LEN 32                    // room for the file name's local time
#define AVI_IDX_CACHE 32                    // index entries per side-file write (512 bytes)
#define AVI_IDX_ENTRY 16
#define AVI_EXTRA_MAX 4096                  // bytes of codec configuration kept per stream
#define AVI_SUGGESTED_BUF 0x100000
#define AVI_AUDIO_SUGGESTED_BUF 0x3000
#define AVI_DEFAULT_US_PER_FRAME 40000
#define AVI_DEFAULT_RATE 25
#define AVI_FPS_MIN_FRAMES 100              // frames before the rate is measured while recording
#define AVI_FPS_MAX 120                     // above: a burst of late frames, not a picture rate
#define AVI_VIDEO_CLOCK 90000               // RTP clock of every recorded video codec
#define AVI_AUDIO_MEASURE_MS 5000
#define AVI_KEY_FLAG 0x10
#define AVI_FILE_BUF (64 * 1024)
// RIFF sizes are 32-bit and many readers take them as signed: a file must end below 2 GiB,
// with room for the index and the largest frame after the limit is seen.
#define AVI_MAX_FILE_BYTES ((int64_t)2048 * 1024 * 1024 - (int64_t)64 * 1024 * 1024)
#define AVI_UNIQUE_TRIES 1000               // "_1" ... "_999" after a taken name

#define AVI_FOURCC(a, b, c, d) \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
#define AVI_FOURCC_H264 AVI_FOURCC('H', '2', '6', '4')
#define AVI_FOURCC_H265 AVI_FOURCC('H', '2', '6', '5')
#define AVI_FOURCC_JPEG AVI_FOURCC('J', 'P', 'E', 'G')
#define AVI_FOURCC_MP4V AVI_FOURCC('M', 'P', '4', 'V')

#define AVI_FMT_ALAW 6
#define AVI_FMT_MULAW 7
#define AVI_FMT_G726 100
#define AVI_FMT_AAC 255
#define AVI_FMT_G722 655

#define AVI_F_AUDIO 0x01
#define AVI_F_VIDEO 0x02
#define AVI_F_MEASURE_FPS 0x04
#define AVI_F_PARAM_SETS 0x08
#define AVI_F_FIRST_KEY 0x10

typedef struct avi_ctx {
    uint32_t flags;
    FILE* fp;                               // the AVI file; NULL once a write failed
    FILE* fp_idx;                           // the side file
    char name[AVI_NAME_MAX];
    char idx_name[AVI_NAME_MAX];
    SYS_MUTEX lock;
    int fps;                                // 0 = unknown
    uint32_t v_fourcc;
    int width, height;
    uint8_t* v_extra;
    int v_extra_len;
    int a_rate, a_channels;
    uint16_t a_format;
    uint8_t* a_extra;
    int a_extra_len;
    int64_t movi_start;                     // just after the "movi" FOURCC
    int64_t movi_end;
    int64_t file_len;
    int64_t pos;                            // where the next chunk goes
    uint32_t v_frames, a_chunks;
    int64_t a_bytes;
    uint32_t last_ts;
    uint32_t v_first_ts, v_last_pic_ts;     // stream timestamps of the first and latest timed picture
    uint32_t v_ts_frames;                   // pictures that came with a timestamp
    int v_stream_fps;                       // the rate the stream declares (H.264 VUI), 0 = none
    uint32_t v_first_tick, v_last_tick, a_first_tick, a_last_tick;
    uint32_t idx_count;
    uint32_t idx_cache[AVI_IDX_CACHE * 4];
    int idx_cache_words;
    uint8_t* ps;                            // parameter sets for the first key frame's chunk
    int ps_len;
    int err;                                // errno of the write that failed, 0 before
} avi_ctx;

// Creates the file exclusively (an existing file is never overwritten) with its side file and
// takes an advisory lock on it for the life of the recording. NULL on failure.
avi_ctx* avi_write_open(const char* path);
// The record file for base in folder: every character outside the safe set becomes "_", then
// "_", the local time (yyyyMMdd_hhmmsszzz) and ext; a taken name gets "_1", "_2", ... before ext.
// The created path goes to out. NULL when no name could be made or the file not created.
avi_ctx* avi_write_open_unique(const char* folder, const char* base, char* out, int size);
// Safe file-name text of a peer's name (an address, a device name): letters, digits and
// ". - _ [ ] @ +" stay, everything else (path separators first) becomes "_", a leading dot too.
// 1 when it fit whole.
int avi_safe_file_name(const char* in, char* out, int size);

void avi_set_video_info(avi_ctx* ctx, int fps, int width, int height, uint32_t fourcc);
void avi_set_video_extra_info(avi_ctx* ctx, const uint8_t* data, int len);
// The rate the stream itself declares: a measured rate needs timestamps, so without them
// (a P2P feed) this one is taken before the arrival times.
void avi_set_video_stream_fps(avi_ctx* ctx, int fps);
void avi_set_audio_info(avi_ctx* ctx, int channels, int rate, uint16_t format);
void avi_set_audio_extra_info(avi_ctx* ctx, const uint8_t* data, int len);
int avi_update_header(avi_ctx* ctx);        // 0, or -1
// The file header (RIFF, hdrl with the stream lists, the movi list head) as it stands now, into
// out: its length, or -1 when it does not fit in size bytes (out then holds nothing to write).
int avi_build_header(avi_ctx* ctx, uint8_t* out, int size);
int avi_write_param_sets(avi_ctx* ctx, const uint8_t* vps, int vps_len, const uint8_t* sps, int sps_len,
                         const uint8_t* pps, int pps_len);
// now_ms is the sys_os_get_ms tick the frame arrived at (0: now). ts is the stream's 90 kHz
// timestamp, 0 when it has none; with it the rate does not depend on when frames arrived.
int avi_write_video(avi_ctx* ctx, const uint8_t* data, int len, uint32_t ts, int key, uint32_t now_ms);
int64_t avi_write_audio(avi_ctx* ctx, const uint8_t* data, int len, uint32_t ts, uint32_t now_ms);
int64_t avi_get_file_length(avi_ctx* ctx);
uint32_t avi_get_duration(avi_ctx* ctx);
int avi_calc_fps(avi_ctx* ctx);
int avi_failed(avi_ctx* ctx);               // errno of the failed write, 0 while writing works
// Finishes the file (index, final header); 0, or -1 when it could not (the side file stays).
int avi_write_close(avi_ctx* ctx);

// Key frame rule for a recorded access unit (Annex B): any IDR (H.264) or IRAP (H.265) unit in
// it, an I-VOP for MPEG-4; MJPEG frames are all key.
int avi_is_key_frame(uint32_t fourcc, const uint8_t* data, int len);

// Turns an interrupted recording (AVI without idx1, its side file beside it) into a finished
// file: the chunks that are whole stay, idx1 is built from the side file and the chunks after
// it, the sizes and frame counts are fixed and the side file removed. 1 repaired, 0 not an
// interrupted recording or in use, -1 failure (files left as they were).
int avi_repair_file(const char* path);
// Repairs every "*.avi" with a ".avi.idx" beside it in folder; the number repaired.
int avi_repair_folder(const char* folder);
