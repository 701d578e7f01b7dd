#include "audio_encoder.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "rtsp_codec.h"

namespace {

// The capture thread sleeps for what the next frame still lacks: rounded down it would wake
// before the frame is whole and sleep again, once per frame.
TEST(AudioEncoderWait, TimeToTheNextFrameByTable)
{
    const struct {
        const char* name;
        int codec, rate, channels;
        int fed;                        // sample frames given to the encoder
        int want_ms;
    } rows[] = {
        {"Opus: a whole 20 ms frame to come", AUDIO_CODEC_OPUS, 48000, 2, 0, 20},
        {"Opus: half of it there", AUDIO_CODEC_OPUS, 48000, 2, 480, 10},
        {"Opus: one sample short is 1 ms, not 0", AUDIO_CODEC_OPUS, 48000, 2, 959, 1},
        {"Opus: a frame encoded, the next one to come", AUDIO_CODEC_OPUS, 48000, 2, 960, 20},
        {"Opus: 41 samples short rounds up", AUDIO_CODEC_OPUS, 48000, 1, 960 + 919, 1},
        {"G.711: no frame size of its own, 1024 samples", AUDIO_CODEC_G711U, 8000, 1, 0, 128},
        {"G.711: 1000 there", AUDIO_CODEC_G711U, 8000, 1, 1000, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CAudioEncoder enc;
        EXPECT_EQ(enc.msToNextFrame(), 0) << "before init";
        // Source as the codec takes it: nothing is resampled, the samples count one for one.
        audio_enc_params p = {};
        p.src_rate = p.dst_rate = r.rate;
        p.src_channels = p.dst_channels = r.channels;
        p.src_fmt = p.dst_fmt = AV_SAMPLE_FMT_S16;
        p.codec = r.codec;
        ASSERT_TRUE(enc.init(&p));
        std::vector<int16_t> pcm((size_t)(r.fed * r.channels) + 1, 0);
        if (r.fed > 0) {
            ASSERT_TRUE(enc.encode((const uint8_t*)pcm.data(), r.fed * r.channels * 2));
        }
        EXPECT_EQ(enc.msToNextFrame(), r.want_ms);
    }
}

}  // namespace
