#pragma once
// The DESCRIBE answer's SDP (RFC 4566): media lines and sections into the session's channels,
// control URLs, codec ids, the session range, and the codec parameters of "a=fmtp" lines.
#include <stdint.h>

#include "rtsp_codec.h"
#include "rtsp_ctx.h"
#include "rtsp_msg.h"

#define RTSP_FMTP_LEN          500     // one fmtp text
#define RTSP_RANGE_WORD_LEN    32      // npt start or end, NUL included
#define RTSP_H264_SPROP_LEN    1000    // sprop-parameter-sets text, NUL included
#define RTSP_H264_SET_MAX      996     // bytes of one decoded H.264 parameter set
#define RTSP_H265_SPROP_LEN    512     // one sprop-vps/-sps/-pps text, NUL included
#define RTSP_H265_SET_MAX      1020
#define RTSP_H265_PARAM_LEN    1000    // texts read for the recorder
#define RTSP_MPEG4_CONFIG_LEN  999     // config= hex text, NUL included
#define RTSP_AAC_CONFIG_LEN    128
#define RTSP_AAC_SIZE_LEN      13      // AU-size bits when the fmtp names none (RFC 3640)
#define RTSP_AAC_INDEX_LEN     3
#define RTSP_AAC_INDEX_DELTA   3
#define RTSP_AAC_FIELD_MAX     32      // bits; a field wider than this is no AU header
#define RTSP_G722_RATE         16000
#define RTSP_OPUS_RATE         48000
#define RTSP_START_CODE_LEN    4

typedef char rtsp_media_attrs[RTSP_MEDIA_ATTR_NUM][RTSP_MEDIA_ATTR_LEN];

// One media line: 1 when the medium exists, speaks RTP/AVP(F) and has 1 to 8 payload types.
int rtsp_get_remote_cap(rtsp_msg_buf* rx, const char* media, uint32_t* count, uint8_t* types,
                        uint16_t* port, const char* direction);
int rtsp_get_media_attrs(rtsp_msg_buf* rx, const char* media, rtsp_media_attrs attrs,
                         const char* direction);
int rtsp_get_media_control(rtsp_msg_buf* rx, char* out, const char* media, int size,
                           const char* direction);
int rtsp_get_sdp_range(rtsp_msg_buf* rx, uint32_t* start, uint32_t* end);
// The start (ms) of a PLAY answer's "Range: npt=start-..."; 0 without one or for "now".
int rtsp_get_play_position(rtsp_msg_buf* rx, uint32_t* start);
int rtsp_is_broadcast_sdp(rtsp_msg_buf* rx);

// Control URLs of the four channels as the DESCRIBE answer sets them up; clears
// RTSP_FLAG_BACKCHANNEL when the SDP has no sendonly audio with a control.
void rtsp_get_media_controls(rtsp_client_ctx* ctx, rtsp_msg_buf* rx);
// Payload types, ports and sections of the channels; 0 when the answer has no SDP body.
int rtsp_parse_sdp_media(rtsp_client_ctx* ctx, rtsp_msg_buf* rx);

void rtsp_get_video_codec(rtsp_client_ctx* ctx);
// Puts the first video medium whose codec we decode into the video channel (control, payload
// types, sections, codec). 0 when the SDP has video but none of it is decodable.
int rtsp_select_video(rtsp_client_ctx* ctx, rtsp_msg_buf* rx);
void rtsp_get_audio_codec(rtsp_client_ctx* ctx);
void rtsp_get_bc_codec(rtsp_client_ctx* ctx);
int rtsp_get_mjpeg_size(rtsp_client_ctx* ctx, uint32_t* w, uint32_t* h);

// fmtp text of the medium whose rtpmap encoding begins with the given one; an empty text
// (and 1) when the medium has no fmtp line.
int rtsp_get_video_fmtp(rtsp_client_ctx* ctx, const char* encoding, int* pt, char* out, int size);
int rtsp_get_audio_fmtp(rtsp_client_ctx* ctx, const char* encoding, int* pt, char* out, int size);

// Parameters of an fmtp text; 0 when missing or longer than the buffer.
int rtsp_get_fmtp_param(const char* fmtp, const char* name, char* out, int size);
int rtsp_get_h264_sprop(const char* fmtp, char* out, int size);
// Missing sets stay empty; don is 1 when the stream carries decoding order numbers.
int rtsp_get_h265_sprop(const char* fmtp, char* vps, char* sps, char* pps, int size,
                        uint32_t* don);
int rtsp_get_mpeg4_config_text(const char* fmtp, char* out, int size);
int rtsp_get_aac_fmtp(const char* fmtp, char* config, int size, uint32_t* size_length,
                      uint32_t* index_length, uint32_t* index_delta_length);

// Parameter sets through the video callback (Annex B, timestamp 0, sequence number 0).
int rtsp_send_h264_params(rtsp_client_ctx* ctx);
int rtsp_send_h265_params(rtsp_client_ctx* ctx);
// The MPEG-4 video configuration bytes for the depacketizer; *len bytes written to out.
int rtsp_get_mpeg4_config(rtsp_client_ctx* ctx, uint8_t* out, int size, int* len);
// The AAC configuration into media_info (owned) and the AU header field widths.
int rtsp_get_aac_config(rtsp_client_ctx* ctx, uint32_t* size_length, uint32_t* index_length,
                        uint32_t* index_delta_length);

// Parameter sets from the SDP with start codes, for the recorder. Each *_len is the room of
// its buffer on entry and the bytes written on return. 0 when the SDP has none.
int rtsp_get_h264_params(rtsp_client_ctx* ctx, uint8_t* sps, int* sps_len, uint8_t* pps,
                         int* pps_len);
int rtsp_get_h265_params(rtsp_client_ctx* ctx, uint8_t* sps, int* sps_len, uint8_t* pps,
                         int* pps_len, uint8_t* vps, int* vps_len);
