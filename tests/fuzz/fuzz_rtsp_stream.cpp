// Bytes from the control connection of a playing session, cut into reads of varying size:
// RTSP answers and server requests mixed with interleaved frames and garbage.
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rtsp_client.h"
#include "rtsp_codec.h"
#include "rtsp_transport.h"
#include "sys_buf.h"

static rtsp_client_ctx* session()
{
    static rtsp_client_ctx* ctx = [] {
        sys_buf_init(64);
        rtsp_msg_buf_init(8);
        auto* c = new rtsp_client_ctx;
        memset(c, 0, sizeof(*c));
        rtsp_client_init(c);
        return c;
    }();
    return ctx;
}

static void drain(int fd)
{
    char b[4096];
    while (recv(fd, b, sizeof(b), MSG_DONTWAIT) > 0) {
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    rtsp_client_ctx* ctx = session();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    rtsp_flag_set(&ctx->running, 1);
    ctx->state = RTSP_STATE_PLAYING;
    ctx->media_info.v_codec = VIDEO_CODEC_H264;
    ctx->media_info.a_codec = AUDIO_CODEC_G711U;
    snprintf(ctx->channels[RTSP_CH_VIDEO].ctl, RTSP_CTL_URL_LEN, "v");
    snprintf(ctx->channels[RTSP_CH_AUDIO].ctl, RTSP_CTL_URL_LEN, "a");
    ctx->channels[RTSP_CH_VIDEO].setup = 1;
    ctx->channels[RTSP_CH_AUDIO].setup = 1;
    ctx->channels[RTSP_CH_AUDIO].interleaved = 2;
    rtsp_media_init(ctx);
    ctx->fd = sv[0];

    size_t step = (size_t)data[0] % 200 + 1;
    for (size_t at = 1; at < size; at += step) {
        size_t n = size - at < step ? size - at : step;
        if (send(sv[1], data + at, n, 0) != (ssize_t)n)
            break;
        if (rtsp_over_tcp_rx(ctx) == RTSP_RX_ERROR)
            break;
        drain(sv[1]);
    }
    close(sv[1]);
    rtsp_close(ctx);
    return 0;
}
