#pragma once
// WebSocket frame headers (RFC 6455 section 5.2) for RTSP and RTP carried over WebSocket.
// Fragmentation, control frames and the opening handshake belong to the caller.
#include <stdint.h>

#define WS_MAXMESSAGE 0xFFFFF   // largest payload accepted, bytes
#define WS_MAX_HEADER_LEN 14    // room the caller leaves before a payload for ws_encode_data

#define WS_OPCODE_CONT  0x0
#define WS_OPCODE_TEXT  0x1
#define WS_OPCODE_BIN   0x2
#define WS_OPCODE_CLOSE 0x8
#define WS_OPCODE_PING  0x9
#define WS_OPCODE_PONG  0xA

// Decoding state of one connection. The caller sets buf and rcv_len; the rest describes the
// frame at the start of buf.
struct WS_FRAME
{
    uint32_t fin : 1;
    uint32_t opcode : 4;
    uint32_t mask_key;      // key bytes in wire order; unchanged for an unmasked frame
    uint32_t header_len;    // 2, 4 or 10, plus 4 when masked
    uint32_t rcv_len;       // bytes in buf
    uint32_t payload_len;
    uint8_t* buf;
    uint32_t buf_size;      // room of buf; kept for the caller's receive loop
};

// 1 when a whole frame starts buf (payload unmasked in place at buf + header_len; the caller
// then consumes header_len + payload_len bytes), 0 when more bytes are needed, -1 when the
// payload exceeds WS_MAXMESSAGE. Reads no byte at or beyond rcv_len.
int ws_decode_data(WS_FRAME* f);

// Writes a FIN frame header into the bytes before payload (up to WS_MAX_HEADER_LEN of them)
// and masks the payload in place with a fresh random key when mask is set. Returns the
// header length; the frame starts at payload minus it. 0 for a negative len.
int ws_encode_data(uint8_t* payload, int len, int opcode, int mask);
