#pragma once
// JPEG over RTP (RFC 2435): rebuilds the JPEG header in front of each frame's scan data.
#include <stdint.h>

#include "rtp_rx.h"

#define MJPEG_RTP_HDR_LEN 8
#define MJPEG_RTP_RST_HDR_LEN 4
#define MJPEG_RTP_QT_HDR_LEN 4
#define MJPEG_DEFAULT_DIM 2048     // pixels, when neither the packet nor the SDP gives a size
#define JPEG_QTABLES_LEN 128       // luminance + chrominance, 64 bytes each

int mjpeg_rx_init(rtp_rx_ctx* ctx, rtp_frame_cb cb, void* user);
void mjpeg_rx_deinit(rtp_rx_ctx* ctx);
int mjpeg_rtp_rx(rtp_rx_ctx* ctx, uint8_t* packet, uint32_t len);
void mjpeg_rx_set_size(rtp_rx_ctx* ctx, uint32_t width, uint32_t height);

int mjpeg_data_rx(rtp_rx_ctx* ctx, uint8_t* p, uint32_t len);

int jpeg_make_headers(uint8_t* data, int type, int width, int height, const uint8_t* qtables, int qtable_len,
                      int dri);
void jpeg_make_huffman_header(uint8_t** cursor, const uint8_t* codelens, const uint8_t* symbols, int nsymbols,
                              int table_id, int table_class);
void jpeg_make_tables(int q, uint8_t* out);

// Largest header jpeg_make_headers can write for a table length of qtable_len bytes.
#define JPEG_MAX_HEADER_LEN(qtable_len) (640 + 6 + (qtable_len))
