#pragma once
// Receive side of one RTP media channel (RFC 3550): the fixed-header parse, sequence tracking
// that marks loss, and the buffer in which the codec depacketizers assemble frames.
#include <stdint.h>

#define RTP_HDR_LEN 12
#define RTP_VERSION 2
// The first bytes of every assembly block stay free so a caller may put a header in front.
#define RTP_RX_HEADROOM 32
#define RTP_RX_VIDEO_BLOCK (2 * 1024 * 1024)
#define RTP_RX_AUDIO_BLOCK 8192
// A video frame larger than the block (key frames of a 4K camera) grows it up to this; beyond
// it the frame is dropped.
#define RTP_RX_VIDEO_BLOCK_MAX (8 * 1024 * 1024)
#define RTP_RX_STALE_WINDOW 64     // packets this far behind the last are late, not a new stream
#define RTP_RX_PSET_MAX 252        // largest parameter set kept, NAL header included
#define RTP_RX_PSET_SLOT 256       // start code + RTP_RX_PSET_MAX

// A complete frame; data is valid only during the call.
typedef int (*rtp_frame_cb)(uint8_t* data, uint32_t len, uint32_t ts, uint16_t seq, void* user);

typedef struct {
    uint8_t sps[RTP_RX_PSET_SLOT];
    int32_t sps_len;                // start code included; 0 = none yet
    uint8_t pps[RTP_RX_PSET_SLOT];
    int32_t pps_len;
} H264_RX_TAIL;

typedef struct {
    uint32_t don_present;           // payloads carry DONL/DOND fields
    uint8_t vps[RTP_RX_PSET_SLOT];
    int32_t vps_len;
    uint8_t sps[RTP_RX_PSET_SLOT];
    int32_t sps_len;
    uint8_t pps[RTP_RX_PSET_SLOT];
    int32_t pps_len;
} H265_RX_TAIL;

typedef struct {
    uint32_t width;                 // pixels from the SDP; 0 = none
    uint32_t height;
} MJPEG_RX_TAIL;

typedef struct {
    uint32_t config_len;            // configuration bytes at the start of data
} MPEG4_RX_TAIL;

typedef struct {
    uint32_t size_length;           // bits
    uint32_t index_length;
    uint32_t index_delta_length;
} AAC_RX_TAIL;

typedef struct {
    uint32_t per_packet;            // every payload is a frame of its own (audio)
} PCM_RX_TAIL;

typedef struct rtp_rx_ctx {
    uint16_t marker : 1;
    uint16_t loss : 1;              // this packet does not follow the previous one
    uint16_t pt : 8;                // 0 = none seen yet
    // A fragmented unit (or frame) is being assembled; continuation packets need it, so
    // fragments after a gap or from mid-stream never land in front of a unit start.
    uint16_t unit_open : 1;
    uint16_t spare : 5;
    uint16_t seq;                   // last accepted packet; 0 = none (no loss check)
    uint32_t ssrc;                  // 0 = none
    uint32_t ts;
    uint8_t* payload;               // inside the caller's packet
    uint32_t payload_len;
    uint8_t* buffer;                // owned block
    uint8_t* data;                  // buffer + RTP_RX_HEADROOM
    uint32_t capacity;
    uint32_t length;                // bytes assembled in data
    uint32_t unit_off;              // where the open fragmented unit starts in data
    rtp_frame_cb cb;
    void* user;
    uint32_t malformed;             // packets dropped for bad lengths or fields
    uint32_t duplicates;            // repeats of the last packet, dropped
    uint32_t stale;                 // packets from just behind the last one, dropped
    union {
        H264_RX_TAIL h264;
        H265_RX_TAIL h265;
        MJPEG_RX_TAIL mjpeg;
        MPEG4_RX_TAIL mpeg4;
        AAC_RX_TAIL aac;
        PCM_RX_TAIL pcm;
    } t;
} rtp_rx_ctx;

// 1 when the packet is usable (its payload fields are set), 0 when dropped.
int rtp_data_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len);

// Shared by the per-codec init/deinit: zero the context, take a block of block_size bytes.
int rtp_rx_ctx_init(rtp_rx_ctx* ctx, uint32_t block_size, rtp_frame_cb cb, void* user);
void rtp_rx_ctx_deinit(rtp_rx_ctx* ctx);

// Hands the assembled frame to the callback and empties the assembly. An empty frame is never
// handed on: FFmpeg reads an empty packet as the end of the stream.
void rtp_rx_deliver(rtp_rx_ctx* ctx, uint8_t* data, uint32_t len);

// 1 when need bytes fit in data (need < capacity), after growing a video block when it must;
// 0 when they cannot. The block may move: pointers into data are taken again afterwards.
int rtp_rx_fits(rtp_rx_ctx* ctx, uint64_t need);

// Appends one NAL unit to the assembly, behind a 4-byte start code when asked. The caller has
// checked that it fits.
void rtp_rx_append_unit(rtp_rx_ctx* ctx, const uint8_t* p, uint32_t n, int with_start_code);

// Keeps the first copy of a parameter set, start code included; later copies are ignored.
// The caller has checked size against RTP_RX_PSET_MAX.
void rtp_rx_keep_pset(uint8_t* slot, int32_t* slot_len, const uint8_t* nal, uint32_t size);

// How one codec's NAL unit headers read (H.264: RFC 6184, H.265: RFC 7798).
typedef struct {
    void (*save_pset)(rtp_rx_ctx* ctx, const uint8_t* nal, uint32_t size);
    int (*is_vcl)(const uint8_t* nal);      // the unit carries picture data
} RTP_NAL_RULES;

// The units of an aggregation packet, each behind a 2-byte size and, after the first, don_len
// bytes of decoding order number, appended to the access unit. Delivered at the marker, or when
// the packet opens an access unit and holds no picture (parameter sets). 0 when malformed or
// too big; fn names the caller in the log.
int rtp_rx_nal_aggregate(rtp_rx_ctx* ctx, const RTP_NAL_RULES* r, uint8_t* p, uint32_t len, int don_len,
                         const char* fn);
// A fragment that is not the first of its unit: 1 when a unit is open; else 0, and the access
// unit ends broken at its marker.
int rtp_rx_fragment_continues(rtp_rx_ctx* ctx);
// Appends n bytes at src: a whole unit, or a piece of a fragmented one (fragment 1; start_code
// marks its first piece). A fragmented parameter set is kept once it is complete; the access
// unit is delivered at the marker. 0 when it does not fit: the assembly starts over.
int rtp_rx_nal_append(rtp_rx_ctx* ctx, const RTP_NAL_RULES* r, const uint8_t* src, uint32_t n, int start_code,
                      int fragment, int complete, const char* fn);
