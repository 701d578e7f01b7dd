#pragma once
// H.265 over RTP (RFC 7798) into Annex B access units.
#include <stdint.h>

#include "rtp_rx.h"

#define H265_NAL_VPS 32
#define H265_NAL_SPS 33
#define H265_NAL_PPS 34
#define H265_NAL_AP 48
#define H265_NAL_FU 49
#define H265_NAL_PACI 50

int h265_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user);
void h265_rx_deinit(rtp_rx_ctx* ctx);
int h265_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len);

// Decoding order numbers are present when the SDP's sprop-max-don-diff is above 0 (RFC 7798 7.1).
void h265_rx_set_don(rtp_rx_ctx* ctx, int sprop_max_don_diff);

int h265_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);
int h265_handle_aggregated_packet(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);
void h265_save_parameter_sets(rtp_rx_ctx* ctx, const uint8_t* nal, uint32_t size);
