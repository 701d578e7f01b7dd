// Access units from real RTP captures (depacketized as the RTSP client does) decoded through
// CVideoDecoder into the frame pipeline and the null renderer, timestamps via the clock anchor.
#include <gtest/gtest.h>

#include "../rtsp/rtp_fixture.h"
#include "frame_pipeline.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "media_clock.h"
#include "media_util.h"
#include "mjpeg_rtp_rx.h"
#include "mpeg4_rtp_rx.h"
#include "video_decoder.h"

namespace {

// Each row pairs a capture with the codec id and the three receiver calls that unpack it, so one
// test body serves every codec. Packets go through the receiver into a sink, and the collected
// units then go through decoder, pipeline and renderer.
struct RtpRow {
    const char* fixture;
    int codec;
    int (*init)(rtp_rx_ctx*, rtp_frame_cb, void*);
    int (*rx)(rtp_rx_ctx*, uint8_t*, uint32_t);
    void (*deinit)(rtp_rx_ctx*);
};

const RtpRow kRows[] = {
    {"h264_fua_stap", VIDEO_CODEC_H264, h264_rx_init, h264_rtp_rx, h264_rx_deinit},
    {"h264_high444", VIDEO_CODEC_H264, h264_rx_init, h264_rtp_rx, h264_rx_deinit},   // 4:4:4 converted
    {"h265_fu_ap", VIDEO_CODEC_H265, h265_rx_init, h265_rtp_rx, h265_rx_deinit},
    {"mjpeg_420", VIDEO_CODEC_JPEG, mjpeg_rx_init, mjpeg_rtp_rx, mjpeg_rx_deinit},
    {"mpeg4", VIDEO_CODEC_MP4, mpeg4_rx_init, mpeg4_rtp_rx, mpeg4_rx_deinit},
};

// Takes two digits at a time, so "01b0" gives 0x01, 0xb0. A trailing odd digit is dropped, and a
// pair that does not start as a number makes std::stoi throw.
std::vector<uint8_t> from_hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

class VideoRtpDecode : public ::testing::TestWithParam<RtpRow> {};

TEST_P(VideoRtpDecode, EveryPictureOfTheCaptureIsPresented)
{
    const RtpRow& row = GetParam();
    RtpFixture f = load_rtp_fixture(row.fixture);
    ASSERT_FALSE(f.packets.empty());
    FrameSink sink;
    rtp_rx_ctx c;
    row.init(&c, FrameSink::cb, &sink);
    feed_packets(&c, row.rx, f.packets);
    // The receiver is closed before decoding starts, so the sink's frames must outlive it.
    row.deinit(&c);
    ASSERT_FALSE(sink.frames.empty());

    CFramePipeline pipe;
    CNullVideoRender* render = nullptr;
    // The pointer is kept for the checks below and stays null if no renderer is ever asked for. A
    // second call would replace it, and the checks would see only the newer one.
    pipe.setRenderFactory([&](uintptr_t, int w, int h) {
        render = new CNullVideoRender();
        render->init(0, w, h, 2);
        return render;
    });
    uint32_t now = 100;
    pipe.setClock([&] { return now; });

    // Only the MPEG-4 row takes its configuration from the fixture's caps; the others pass null
    // and length 0.
    std::vector<uint8_t> extra = row.codec == VIDEO_CODEC_MP4 ? from_hex(f.caps("config")) : std::vector<uint8_t>();
    CVideoDecoder dec;
    ASSERT_TRUE(dec.initApp(row.codec, extra.empty() ? nullptr : extra.data(), (int)extra.size(), HW_DECODING_NONE));
    dec.setCallback(CFramePipeline::frameCallback, &pipe);

    MEDIA_CLOCK_ANCHOR anchor = {0, 0, 0};
    // Held constant, so only the RTP timestamps can move pts: a step of 3600 ticks at 90 kHz is
    // 40000 us.
    struct timeval wall = {1000, 0};
    std::vector<int64_t> sent_pts;
    for (auto& fr : sink.frames) {
        media_clock_update(&anchor, fr.ts, 90000, &wall);
        int64_t pts = media_clock_us(&anchor);
        // Consecutive units with the same timestamp are recorded once.
        if (sent_pts.empty() || sent_pts.back() != pts)
            sent_pts.push_back(pts);
        dec.decode(fr.data.data(), (int)fr.data.size(), pts);
        // Drawn as they come, so the queue cap drops nothing.
        while (pipe.queued() > 0) {
            pipe.renderStep();
            now += 40;
        }
    }
    // Closed before the last drain, so a picture delivered during closing is still counted.
    dec.uninit();
    while (pipe.queued() > 0)
        pipe.renderStep();

    int pictures = f.num("frames");
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->count(), pictures);
    AVFrame* last = render->lastFrame();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->width, f.num("width"));
    EXPECT_EQ(last->height, f.num("height"));
    EXPECT_EQ(last->format, AV_PIX_FMT_YUV420P);
    // Pictures keep the anchor's timestamps: 90 kHz steps become microsecond steps.
    EXPECT_EQ(last->pts, sent_pts.back());
    // The test owns the frame lastFrame() returned and must free it.
    av_frame_free(&last);
}

// The fixture name becomes the test's suffix, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Captures, VideoRtpDecode, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<RtpRow>& i) { return std::string(i.param.fixture); });

}  // namespace
