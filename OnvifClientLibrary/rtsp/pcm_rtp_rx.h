#pragma once
// Collector for audio that needs no depacketizing (G.711, G.726, G.722, Opus) and for the
// metadata channel: payloads are gathered until the marker bit or a full buffer, or handed on
// one by one (the audio channel).
#include <stdint.h>

#include "rtp_rx.h"

int pcm_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user);
void pcm_rx_deinit(rtp_rx_ctx* ctx);
int pcm_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len);

// Each payload goes out on its own instead of being collected: sound must reach the decoder
// as it comes, and Opus packets (RFC 7587) cannot be joined anyway.
void pcm_rx_set_per_packet(rtp_rx_ctx* ctx, int on);

int pcm_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);
