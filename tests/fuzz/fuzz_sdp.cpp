// SDP bodies of DESCRIBE answers: media selection, codecs, fmtp parameters and the parameter
// sets handed to the player.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rtsp_msg.h"
#include "rtsp_sdp.h"
#include "sys_buf.h"

// Puts a fixed RTSP 200 head before the input so that rtsp_msg_cut can yield one message, then
// runs the SDP readers on it. The first calls get both the message and g_ctx, and the later codec,
// size and parameter-set calls work from g_ctx alone, so the order matters. Byte 0 of the input
// only sets the back-channel flag; the rest is the body.
static char g_buf[RTSP_RCV_BUF_SIZE + 1];
static rtsp_client_ctx g_ctx;

static void sink(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user)
{
    (void)ts;
    (void)seq;
    // Touch every byte so a bad length shows.
    uint32_t* sum = (uint32_t*)user;
    for (int i = 0; i < len; i++)
        *sum += data[i];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int init = (sys_buf_init(64), rtsp_msg_buf_init(8), 1);
    (void)init;
    if (size < 1)
        return 0;

    char head[128];
    int hl = snprintf(head, sizeof(head),
                      "RTSP/1.0 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: %u\r\n\r\n",
                      (unsigned)(size - 1));
    // Content-Length states the whole body, so a message that does not fit is dropped, not
    // shortened. The extra byte of g_buf holds the NUL.
    if ((size_t)hl + size - 1 > RTSP_RCV_BUF_SIZE)
        return 0;
    memcpy(g_buf, head, (size_t)hl);
    memcpy(g_buf + hl, data + 1, size - 1);
    uint32_t len = (uint32_t)(hl + size - 1);
    g_buf[len] = '\0';
    rtsp_msg_buf* m = NULL;
    if (rtsp_msg_cut(g_buf, &len, &m) != 1)
        return 0;

    uint32_t sum = 0;
    // The context is static, so it is cleared to keep one input's results out of the next.
    memset(&g_ctx, 0, sizeof(g_ctx));
    g_ctx.flags = (data[0] & 1) ? RTSP_FLAG_BACKCHANNEL : 0;
    g_ctx.video_cb = sink;
    g_ctx.user = &sum;
    g_ctx.media_info.sample_rate = 8000;
    g_ctx.media_info.channels = 1;

    rtsp_get_media_controls(&g_ctx, m);
    rtsp_parse_sdp_media(&g_ctx, m);
    rtsp_get_video_codec(&g_ctx);
    rtsp_get_audio_codec(&g_ctx);
    rtsp_get_bc_codec(&g_ctx);
    rtsp_get_sdp_range(m, &g_ctx.range_start, &g_ctx.range_end);
    rtsp_is_broadcast_sdp(m);
    uint32_t w = 0, h = 0;
    rtsp_get_mjpeg_size(&g_ctx, &w, &h);

    rtsp_send_h264_params(&g_ctx);
    rtsp_send_h265_params(&g_ctx);
    uint8_t cfg[512];
    int cl = 0;
    rtsp_get_mpeg4_config(&g_ctx, cfg, sizeof(cfg), &cl);
    // Forces AAC whatever codec was chosen above.
    g_ctx.media_info.a_codec = AUDIO_CODEC_AAC;
    uint32_t a = 0, b = 0, c = 0;
    rtsp_get_aac_config(&g_ctx, &a, &b, &c);
    // Freed here because the next input's memset would lose the pointer.
    free(g_ctx.media_info.audio_spec);

    uint8_t s1[256], s2[256], s3[256];
    int l1 = sizeof(s1), l2 = sizeof(s2), l3 = sizeof(s3);
    rtsp_get_h264_params(&g_ctx, s1, &l1, s2, &l2);
    // The lengths are passed by address, so the full capacities are restored before reuse; l3 is
    // still 256.
    l1 = sizeof(s1), l2 = sizeof(s2);
    rtsp_get_h265_params(&g_ctx, s1, &l1, s2, &l2, s3, &l3);

    rtsp_free_msg(m);
    // 8 is the pool size set at init.
    if (rtsp_idle_msg_buf_num() != 8)
        abort();
    return 0;
}
