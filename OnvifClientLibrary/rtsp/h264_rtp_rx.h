/*
 * Declares the H.264 receiver: h264_rtp_rx takes a complete RTP packet, h264_data_rx takes only
 * the payload, and finished data leaves through the callback given to h264_rx_init.
 */
#pragma once
// H.264 over RTP (RFC 6184, non-interleaved mode) into Annex B access units.
#include <stdint.h>

#include "rtp_rx.h"

#define H264_NAL_SPS 7
#define H264_NAL_PPS 8
#define H264_NAL_STAP_A 24
#define H264_NAL_FU_A 28
#define H264_NAL_FU_B 29

int h264_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user);
void h264_rx_deinit(rtp_rx_ctx* ctx);
int h264_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len);

int h264_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);
int h264_handle_aggregated_packet(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);
void h264_save_parameter_sets(rtp_rx_ctx* ctx, const uint8_t* nal, uint32_t size);
