#pragma once
// Shared media helpers: application codec and pixel-format ids and their FFmpeg twins, the
// process-wide codec open/close lock, Annex B walkers and picture-size probes.
#include <stdint.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "rtsp_codec.h"

#define MEDIA_PIXFMT_MAX 14
#define AVC_PSET_MAX 512            // bytes kept per parameter set, start code included

typedef struct {
    uint8_t vps[AVC_PSET_MAX];
    int32_t vps_len;
    uint8_t sps[AVC_PSET_MAX];
    int32_t sps_len;
    uint8_t pps[AVC_PSET_MAX];
    int32_t pps_len;
} AVC_PARAM_SETS;

int to_video_avcodec_id(int codec);
int to_audio_avcodec_id(int codec);
int to_video_codec(int avcodec_id);
int to_audio_codec(int avcodec_id);
int to_avpixel_format(int fmt);

// avcodec_open2 / avcodec_close under one process-wide mutex; FFmpeg's result.
int avcodec_thread_open(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options);
int avcodec_thread_close(AVCodecContext* ctx);
// Gives ctx a copy of len bytes of extradata (zero-padded: FFmpeg's readers look past the
// end) and opens it for codec. 1 opened; 0 logged under func. ctx stays the caller's to free.
int media_codec_open(AVCodecContext* ctx, const AVCodec* codec, const uint8_t* extradata, int len,
                     const char* func);

const uint8_t* avc_find_startcode(const uint8_t* p, const uint8_t* end);
uint8_t* avc_get_next_nalu(uint8_t* data, int len, int* start_code_len, int* unit_len);
int avc_h264_nalu_type(const uint8_t* unit, int len);
int avc_h265_nalu_type(const uint8_t* unit, int len);
int avc_get_param_sets(uint8_t* data, int len, int codec, AVC_PARAM_SETS* ps);
int avc_has_picture(uint8_t* data, int len, int codec);
// What an H.264/H.265 access unit is to a decoder that has not had a whole picture yet:
// a place to start (key frame, intra picture, recovery point SEI; any other codec or format),
// a predicted picture that can only come out broken, or no picture (parameter sets).
#define AVC_UNIT_PREDICTED 0
#define AVC_UNIT_NO_PICTURE 1
#define AVC_UNIT_START 2
int avc_unit_start_kind(uint8_t* data, int len, int codec);
// Whether an access unit holds a key frame (IDR, intra or IRAP picture); any other codec or
// format counts as one.
int avc_unit_is_key(uint8_t* data, int len, int codec);
int avc_parse_video_size(int codec, uint8_t* data, uint32_t len, int* width, int* height);
// Pictures per second an H.264 SPS in data declares (VUI timing), rounded; 0 when it declares
// none or another codec.
int avc_parse_frame_rate(int codec, uint8_t* data, uint32_t len);

typedef struct {
    int profile_idc;
    int level_idc;
    int chroma_format_idc;
    int separate_colour_plane;
    int frame_mbs_only;
    int width;                      // after cropping
    int height;
    uint32_t num_units_in_tick;     // VUI timing, 0 when the SPS has none
    uint32_t time_scale;
} h264_parser_t;

typedef struct {
    int max_sub_layers_minus1;
    int chroma_format_idc;
    int separate_colour_plane;
    int pic_width;                  // luma samples, no conformance window applied
    int pic_height;
    int conf_win_left, conf_win_right, conf_win_top, conf_win_bottom;
    int bit_depth_luma_minus8;
    int bit_depth_chroma_minus8;
} h265_parser_t;

void h264_parser_init(h264_parser_t* s);
int h264_parser_parse(h264_parser_t* s, const uint8_t* sps, int len);   // body after the NAL header
void h265_parser_init(h265_parser_t* s);
int h265_parser_parse(h265_parser_t* s, const uint8_t* sps, int len);   // body after the 2-byte header
