// Bytes from the control connection of a playing session, cut into reads of varying size:
// RTSP answers and server requests mixed with interleaved frames and garbage. Each read is
// put where the session's reader puts it (rtsp_stream_room) and handed on as the reader
// does (rtsp_stream_took): no socket, thread or time-out between the input and the parsers.
// What the session answers to a server's request goes to a socket pair made once.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_frames.h"
#include "rtp_rx.h"
#include "rtsp_client.h"
#include "rtsp_codec.h"
#include "rtsp_transport.h"
#include "sys_buf.h"

static int g_answers[2] = {-1, -1};

static rtsp_client_ctx* session()
{
    static rtsp_client_ctx* ctx = [] {
        sys_buf_init(64);
        rtsp_msg_buf_init(8);
        auto* c = new rtsp_client_ctx;
        memset(c, 0, sizeof(*c));
        rtsp_client_init(c);
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, g_answers);
        return c;
    }();
    return ctx;
}

static void drain_answers()
{
    char b[4096];
    while (recv(g_answers[1], b, sizeof(b), MSG_DONTWAIT) > 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    rtsp_client_ctx* ctx = session();
    rtsp_client_set_default(ctx);
    rtsp_set_rtp_over_udp(ctx, 0);
    rtsp_flag_set(&ctx->running, 1);
    ctx->state = RTSP_STATE_PLAYING;
    ctx->media_info.v_codec = VIDEO_CODEC_H264;
    ctx->media_info.a_codec = AUDIO_CODEC_G711U;
    snprintf(ctx->channels[RTSP_CH_VIDEO].ctl, RTSP_CTL_URL_LEN, "v");
    snprintf(ctx->channels[RTSP_CH_AUDIO].ctl, RTSP_CTL_URL_LEN, "a");
    ctx->channels[RTSP_CH_VIDEO].setup = 1;
    ctx->channels[RTSP_CH_AUDIO].setup = 1;
    ctx->channels[RTSP_CH_AUDIO].interleaved = 2;
    // The depacketizers the session sets up for H.264 and G.711 (rtsp_media_init), the video
    // one with a small block of exactly its size, so writing past it is caught.
    if (!rtp_rx_ctx_init(&ctx->v_rx, FUZZ_VIDEO_BLOCK, fuzz_touch_frame, nullptr) ||
        !rtp_rx_ctx_init(&ctx->a_rx, RTP_RX_AUDIO_BLOCK, fuzz_touch_frame, nullptr))
        return 0;
    ctx->fd = g_answers[0];

    size_t step = (size_t)data[0] % 200 + 1;
    for (size_t at = 1; at < size;) {
        size_t n = size - at < step ? size - at : step;
        // A read takes what it has room for; the rest comes with the next one.
        int room = 0;
        char* p = rtsp_stream_room(ctx, &room);
        if (room <= 0)
            break;
        if (n > (size_t)room)
            n = (size_t)room;
        memcpy(p, data + at, n);
        at += n;
        if (rtsp_stream_took(ctx, (int)n) == RTSP_RX_ERROR)
            break;
    }

    ctx->fd = INVALID_SOCKET_FD;
    drain_answers();
    rtp_rx_ctx_deinit(&ctx->v_rx);
    rtp_rx_ctx_deinit(&ctx->a_rx);
    rtsp_transport_reset_rx(ctx);
    memset(&ctx->auth_info, 0, sizeof(ctx->auth_info));
    return 0;
}
