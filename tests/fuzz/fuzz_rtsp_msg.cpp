// Received RTSP bytes: cutting messages from the stream, the header readers, the 401 challenge
// reader and the log redaction.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rtsp_auth.h"
#include "rtsp_msg.h"
#include "sys_buf.h"

static char g_buf[RTSP_RCV_BUF_SIZE + 1];

static void read_headers(rtsp_msg_buf* m)
{
    char text[RTSP_URL_LEN];
    uint32_t timeout = 0;
    uint32_t vts = 0;
    uint32_t ats = 0;
    uint16_t a = 0;
    uint16_t b = 0;
    HTTP_AUTH_INFO auth;

    rtsp_get_cseq(m, text, sizeof(text));
    rtsp_get_content_base(m, text, sizeof(text));
    rtsp_get_session_info(m, text, RTSP_SID_LEN, &timeout);
    rtsp_get_rtp_info(m, "rtsp://h/s/trackID=1", &vts, "trackID=2?x", &ats);
    rtsp_get_tcp_transport(m, &a);
    rtsp_get_udp_transport(m, &a, &b);
    rtsp_get_mc_transport(m, text, RTSP_MC_ADDR_LEN, &a);
    rtsp_get_transport_ssrc(m, &vts);
    rtsp_headline_contains(m, "Public", "GET_PARAMETER");
    memset(&auth, 0, sizeof(auth));
    rtsp_get_digest_challenge(m, &auth);
    rtsp_www_auth_offers(m, "basic");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int init = (sys_buf_init(64), rtsp_msg_buf_init(8), 1);
    (void)init;

    char* red = (char*)malloc(size * 2 + 64);
    if (red) {
        rtsp_redact_for_log((const char*)data, (int)size, red, (int)(size * 2 + 64));
        free(red);
    }

    // The bytes arrive in two pieces cut at a place the input chooses.
    size_t cut = size ? data[0] % (size + 1) : 0;
    uint32_t len = 0;
    size_t pos = size ? 1 : 0;
    size_t stops[2] = {cut > pos ? cut : pos, size};
    for (size_t s = 0; s < 2; s++) {
        size_t n = stops[s] - pos;
        if (n > RTSP_RCV_BUF_SIZE - len)
            n = RTSP_RCV_BUF_SIZE - len;
        memcpy(g_buf + len, data + pos, n);
        len += (uint32_t)n;
        g_buf[len] = '\0';
        pos = stops[s];
        for (;;) {
            rtsp_msg_buf* m = NULL;
            int r = rtsp_msg_cut(g_buf, &len, &m);
            if (r != 1)
                break;
            read_headers(m);
            rtsp_free_msg(m);
        }
    }
    // Every record goes back to its pool on every path.
    if (rtsp_idle_msg_buf_num() != 8)
        abort();
    return 0;
}
