#pragma once
// Carrying a session's RTSP messages and RTP/RTCP: the control connection, the stream splitter
// for interleaved frames, UDP unicast and multicast reception, and the RTP port allocator.
#include <stdint.h>

#include "rtsp_ctx.h"

#define RTSP_RTP_PORT_FIRST  40000
#define RTSP_RTP_PORT_LAST   65532      // the last even port handed out before wrapping
#define RTSP_SOCK_BUF_SIZE   0x200000   // 2 MiB send and receive buffers
#define RTSP_POLL_MS         1000       // one receive pass; bounds how late a stop is seen
#define RTSP_UDP_PKT_MAX     2048       // bytes read per datagram
#define RTSP_UDP_PKT_MIN     13         // an RTP header and at least one byte
#define RTSP_UDP_FD_MAX      64
#define RTSP_MC_TTL          64
#define RTSP_ITL_HDR_LEN     4          // '$', channel, u16 length
// Between pictures the control stream reports readable only from this many bytes on: an
// access-unit delimiter framed alone (18 bytes for H.264, 19 for H.265) waits for its slices.
// Every slice, sender report or answer is larger.
#define RTSP_HOLD_BYTES      20
#define RTSP_SSRC_RELOCK_MS  2000       // silence after which a new SSRC is accepted
// Dropped datagrams are summed up in the log at most this often (ms): anyone who can reach our
// ports can send them, and a line each would let a stranger fill the log and so cut it.
#define RTSP_UDP_DROP_LOG_MS 5000
#define RTSP_RTCP_PT_SR      200
#define RTSP_PORT_TRIES      8          // port pairs tried when one is taken
#define RTSP_OVER_HTTP_PORT  80
#define RTSP_OVER_HTTPS_PORT 443
#define RTSP_TLS_PORT        322
#define RTSP_WS_PROTOCOL     "rtsp.onvif.org"  // WebSocket subprotocol of RTSP
#define RTSP_WS_BUF_SIZE     1048576           // WebSocket receive buffer

// Receive pass results.
#define RTSP_RX_ERROR -1
#define RTSP_RX_IDLE   1
#define RTSP_RX_DATA   2

void rtsp_set_over_http(rtsp_client_ctx* ctx, int on, int port);
void rtsp_set_over_ws(rtsp_client_ctx* ctx, int on, int port);

// Connect and send the first OPTIONS; 1 or 0.
int rtsp_client_start(rtsp_client_ctx* ctx);
int rtsp_over_http_start(rtsp_client_ctx* ctx);
int rtsp_over_ws_start(rtsp_client_ctx* ctx);
// Releases the tunnel's and the WebSocket's connection records.
void rtsp_tunnel_close(rtsp_client_ctx* ctx);

// One pass on the control connection: RTSP_RX_*.
int rtsp_tcp_rx(rtsp_client_ctx* ctx);
int rtsp_over_tcp_rx(rtsp_client_ctx* ctx);
int rtsp_over_http_rx(rtsp_client_ctx* ctx);
int rtsp_over_ws_rx(rtsp_client_ctx* ctx);
// Splits the receive buffer into RTSP messages and interleaved frames.
int rtsp_tcp_data_rx(rtsp_client_ctx* ctx);
// Where the control stream's next bytes go (the interleaved frame being completed, or the
// message buffer) and how many fit; rtsp_stream_took then takes n bytes written there and
// hands on what is whole: RTSP_RX_*. The readers above are a read between the two.
char* rtsp_stream_room(rtsp_client_ctx* ctx, int* len);
int rtsp_stream_took(rtsp_client_ctx* ctx, int n);
// From the media callback on the receive thread: how many bytes of the stream are already
// received behind the packet being handed on, in our buffers and the sockets'.
uint32_t rtsp_rx_waiting(rtsp_client_ctx* ctx);
// One whole interleaved frame, header included.
void rtsp_interleaved_rx(rtsp_client_ctx* ctx, uint8_t* frame, uint32_t len);

// One pass over the UDP sockets: RTSP_RX_DATA when a media packet was accepted, else
// RTSP_RX_IDLE (also when only foreign, short or RTCP datagrams came).
int rtsp_udp_rx(rtsp_client_ctx* ctx);
// A datagram that came from the session's server on channel index: 1 when it was media of the
// channel's source and went to the depacketizer.
int rtsp_udp_data_rx(rtsp_client_ctx* ctx, uint8_t* packet, uint32_t len, int index);
// Logs how many datagrams were dropped (short, foreign, failed reads) since the last summary,
// when any were and RTSP_UDP_DROP_LOG_MS have passed since it, or at once with now_too.
// UDP receive thread only.
void rtsp_udp_drop_summary(rtsp_client_ctx* ctx, int now_too);

// Prepares the channel's transport and sends its SETUP (state 3 + channel); 1 or 0.
int rtsp_setup_channel(rtsp_client_ctx* ctx, int channel);
// The SETUP answer's Transport into the channel, opening multicast sockets; 1 or 0.
int rtsp_get_transport_info(rtsp_client_ctx* ctx, struct rtsp_msg_buf* rx, int channel);

// TLS on the connected control socket, checked against the trust store and the pin table
// (ctx->tls_trust tells what was found), which it leaves non-blocking; 1 or 0. rtsp_ssl_close
// drops the TLS session.
int rtsp_ssl_conn(rtsp_client_ctx* ctx);
void rtsp_ssl_close(rtsp_client_ctx* ctx);

// UDP sockets bound to the wildcard address; INVALID_SOCKET_FD on failure.
SOCKET rcua_init_udp_connection(uint16_t port, int family);
SOCKET rcua_init_mc_connection(uint16_t port, const char* group);

// The next even RTP port; RTCP takes the odd one above. Unique across the process until it
// wraps after RTSP_RTP_PORT_LAST.
uint16_t rtsp_alloc_rtp_port();
// Where the allocator goes on; for tests.
void rtsp_set_next_rtp_port(uint16_t port);

// Frees the pending interleaved frame and empties the receive buffer.
void rtsp_transport_reset_rx(rtsp_client_ctx* ctx);
