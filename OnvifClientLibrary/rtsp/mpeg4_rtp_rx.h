#pragma once
// MPEG-4 Part 2 video over RTP (RFC 6416, MP4V-ES).
#include <stdint.h>

#include "rtp_rx.h"

#define MPEG4_RTP_CLOCK 90000      // Hz; RFC 6416 recommends it and senders use it
#define MPEG4_MAX_VOPS 64          // VOPs one packet may carry and still be split
#define MPEG4_MAX_MODULO 60        // seconds of modulo_time_base one VOP may skip

int mpeg4_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user);
void mpeg4_rx_deinit(rtp_rx_ctx* ctx);
int mpeg4_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len);

// The SDP's config bytes go in front of every frame; 0 when they do not fit.
int mpeg4_rx_set_config(rtp_rx_ctx* ctx, const uint8_t* config, uint32_t len);

// With the marker bit a frame goes to the callback. A packet carrying several VOPs (senders
// pack small ones together) goes as one call per VOP, each with its own time worked out from
// the VOL's time resolution and the VOP headers; the first keeps the configuration in front.
int mpeg4_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);

// Hexadecimal text (either case) to a malloc'ed block the caller frees; NULL and *size 0 on
// any other character. A lone last digit is the high half of the last byte.
uint8_t* hex_to_bin(const char* text, int* size);
