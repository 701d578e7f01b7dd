// Every RTP depacketizer and the picture-size probes on arbitrary bytes.
// Input: byte 0 picks the target (0 H.264, 1 H.265, 2 JPEG, 3 MPEG-4, 4 AAC, 5 PCM, 6-9 size
// probe for video codec 1-4), byte 1 shapes the context (DON, AAC field lengths, a small
// capacity so overflow paths run), then packets as a 16-bit big-endian length and its bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "aac_rtp_rx.h"
#include "fuzz_frames.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "media_util.h"
#include "mjpeg_rtp_rx.h"
#include "mpeg4_rtp_rx.h"
#include "pcm_rtp_rx.h"

typedef int (*rx_fn)(rtp_rx_ctx*, uint8_t*, uint32_t);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint8_t which = data[0] % 10;
    uint8_t shape = data[1];
    data += 2;
    size -= 2;

    if (which >= 6) {
        std::vector<uint8_t> copy(data, data + size);
        int w = 0, h = 0;
        avc_parse_video_size(which - 5, copy.data(), (uint32_t)copy.size(), &w, &h);
        AVC_PARAM_SETS ps;
        memset(&ps, 0, sizeof(ps));
        avc_get_param_sets(copy.data(), (int)copy.size(), which == 9 ? 4 : 1, &ps);
        avc_has_picture(copy.data(), (int)copy.size(), which == 9 ? 4 : 1);
        return 0;
    }

    static const rx_fn rxs[] = {h264_rtp_rx, h265_rtp_rx, mjpeg_rtp_rx, mpeg4_rtp_rx, aac_rtp_rx, pcm_rtp_rx};
    // What each codec's init does (rtp_rx_ctx_init), with a block of exactly the capacity, so
    // writing past it is caught; a small one with the shape's top bit, so overflow paths run.
    uint32_t block = which < 4 ? FUZZ_VIDEO_BLOCK : RTP_RX_AUDIO_BLOCK;
    if (shape & 0x80)
        block = 64 + (shape & 0x3F) * 16 + RTP_RX_HEADROOM;
    rtp_rx_ctx ctx;
    if (!rtp_rx_ctx_init(&ctx, block, fuzz_touch_frame, nullptr))
        return 0;
    if (which == 1)
        h265_rx_set_don(&ctx, shape & 1);
    if (which == 2)
        mjpeg_rx_set_size(&ctx, (shape & 2) ? 2560 : 0, (shape & 2) ? 1440 : 0);
    if (which == 3 && (shape & 1)) {
        static const uint8_t cfg[] = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0x89};
        mpeg4_rx_set_config(&ctx, cfg, sizeof(cfg));
    }
    if (which == 4)
        aac_rx_set_config(&ctx, 1 + (shape & 0x1F), (shape >> 5) & 3, (shape >> 5) & 3);

    while (size >= 2) {
        size_t n = (size_t)data[0] << 8 | data[1];
        data += 2;
        size -= 2;
        if (n > size)
            n = size;
        // An exact-size heap copy, so a read past the packet is caught.
        std::vector<uint8_t> pkt(data, data + n);
        rxs[which](&ctx, pkt.data(), (uint32_t)pkt.size());
        data += n;
        size -= n;
    }
    rtp_rx_ctx_deinit(&ctx);
    return 0;
}
