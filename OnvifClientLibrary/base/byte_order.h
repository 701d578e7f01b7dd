#pragma once
// Big-endian field access for RTP, RTSP interleaved and WebSocket headers; no alignment needed.
#include <stdint.h>

static inline uint8_t get_u8(const uint8_t* p) { return p[0]; }
static inline uint16_t get_be16(const uint8_t* p) { return (uint16_t)((p[0] << 8) | p[1]); }
static inline uint32_t get_be32(const uint8_t* p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline uint64_t get_be64(const uint8_t* p)
{
    return ((uint64_t)get_be32(p) << 32) | get_be32(p + 4);
}

// Writers return the bytes written, so callers advance by the result.
static inline int put_u8(uint8_t* p, uint8_t v) { p[0] = v; return 1; }
static inline int put_be16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return 2;
}
static inline int put_be32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
    return 4;
}
static inline int put_be64(uint8_t* p, uint64_t v)
{
    put_be32(p, (uint32_t)(v >> 32));
    put_be32(p + 4, (uint32_t)v);
    return 8;
}
