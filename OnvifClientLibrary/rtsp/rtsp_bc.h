#pragma once
// Talk-back on the ONVIF audio backchannel: RTP packing and sending of encoded audio frames
// over the session's transport, and the session's link to the shared audio capture.
#include <stdint.h>

#include "rtsp_ctx.h"

#define RTP_BC_HDR_LEN      12
#define RTP_BC_HEAD_ROOM    16      // RTP header and '$' framing in front of a payload
#define RTP_BC_AAC_HDR_LEN  4       // AU-headers-length and one AU header
#define RTP_BC_AAC_CHUNK    1418    // AU bytes per packet
#define RTSP_BC_HEAD_ROOM   40      // free bytes left in front of each frame copy
#define RTSP_BC_FRAME_MAX   65536   // larger encoded frames are dropped

// Encoded frame callback of the capture: data, length, samples in the frame (0 when flushed).
typedef void (*rtsp_bc_frame_cb)(uint8_t* data, int len, int samples, void* user);

// What the session needs of the audio capture; installed once by the media engine. Without
// them no backchannel audio is captured.
typedef struct rtsp_bc_capture_ops {
    int (*device_count)();
    void* (*get_instance)(uint32_t index);
    void (*free_instance)(uint32_t index);
    void (*add_callback)(void* instance, rtsp_bc_frame_cb fn, void* user);
    void (*del_callback)(void* instance, rtsp_bc_frame_cb fn, void* user);
    int (*init_capture)(void* instance, uint32_t codec, uint32_t rate, uint32_t channels,
                        uint32_t kbps);
    int (*start_capture)(void* instance);
} rtsp_bc_capture_ops;

void rtsp_bc_set_capture_ops(const rtsp_bc_capture_ops* ops);

// Takes the capture of ctx->bc.device_index and starts it for this session: 1 or 0. Called
// by the session thread after the first PLAY answer, without tx_mutex held.
int rtsp_bc_start(rtsp_client_ctx* ctx);
// Unhooks the session from its capture; no rtsp_bc_cb for ctx runs once it returns.
void rtsp_bc_stop(rtsp_client_ctx* ctx);
// The capture's callback: one encoded frame, sent only while the microphone is on.
void rtsp_bc_cb(uint8_t* data, int len, int samples, void* ctx);

// RTP time of a frame of samples (at the codec's sample rate) sent at now_ts (on the codec's RTP
// clock): the wall clock at the start, then advanced by each frame's samples. Under tx_mutex.
uint32_t rtsp_bc_next_ts(rtsp_bc_info* bc, int samples, uint32_t now_ts);

// The caller holds tx_mutex and leaves RTP_BC_HEAD_ROOM free bytes in front of payload (20
// for AAC). Bytes sent, header included, or -1; the sequence number advances either way.
int rtp_bc_tx(rtsp_client_ctx* ctx, uint8_t* payload, int len, uint32_t ts, int marker);
// RFC 3640 AAC-hbr; an ADTS header is skipped. The last send's result, 0 for an empty frame.
int rtp_bc_aac_tx(rtsp_client_ctx* ctx, uint8_t* frame, int len, uint32_t ts);
// One whole packet on the control connection: len or -1.
int rtp_tcp_tx(rtsp_client_ctx* ctx, uint8_t* bytes, int len);
// One datagram to the backchannel's server port; only index RTSP_CH_BACK: bytes sent or -1.
int rtp_udp_tx(rtsp_client_ctx* ctx, int index, uint8_t* bytes, int len);
