/*
 * Declares the AAC receiver, whose default 13-bit size and 3-bit index fields together fill 16
 * bits, so a size in that layout can reach 8191 bytes.
 */
#pragma once
// AAC over RTP in the AAC-hbr mode of RFC 3640 (mpeg4-generic).
#include <stdint.h>

#include "rtp_rx.h"

#define AAC_DEFAULT_SIZE_LENGTH 13
#define AAC_DEFAULT_INDEX_LENGTH 3
#define AAC_DEFAULT_INDEX_DELTA_LENGTH 3
#define AAC_MAX_FIELD_BITS 32

int aac_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user);
void aac_rx_deinit(rtp_rx_ctx* ctx);
int aac_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len);
void aac_rx_set_config(rtp_rx_ctx* ctx, uint32_t size_length, uint32_t index_length, uint32_t index_delta_length);

int aac_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);
