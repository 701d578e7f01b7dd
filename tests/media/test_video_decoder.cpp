// CVideoDecoder: streams made by ffmpeg, decoded in software, through the frame pipeline into the
// null renderer; the hardware budget and its log lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "frame_pipeline.h"
#include "log_capture.h"
#include "media_util.h"
#include "video_decoder.h"
#include "video_test_stream.h"

namespace {

struct CodecRow {
    const char* name;
    const char* encode;
    const char* ext;
    AVCodecID id;
    int app;
    int gop;        // pictures from one key frame to the next; 1: each is one
};

const CodecRow kCodecs[] = {
    {"h264", "-c:v libx264 -bf 0 -g 5 -pix_fmt yuv420p", "h264", AV_CODEC_ID_H264, VIDEO_CODEC_H264, 5},
    {"h265", "-c:v libx265 -x265-params log-level=none:bframes=0:keyint=5 -pix_fmt yuv420p", "hevc",
     AV_CODEC_ID_HEVC, VIDEO_CODEC_H265, 5},
    {"mjpeg_full_range", "-c:v mjpeg -pix_fmt yuvj420p", "mjpeg", AV_CODEC_ID_MJPEG, VIDEO_CODEC_JPEG, 1},
    {"mpeg4", "-c:v mpeg4 -bf 0 -g 5 -f m4v", "m4v", AV_CODEC_ID_MPEG4, VIDEO_CODEC_MP4, 5},
};

// Where the first picture (slice NAL unit, VOP) of es starts, with its start code; -1 for none.
long first_picture_at(const std::vector<uint8_t>& es, AVCodecID id)
{
    for (size_t i = 0; i + 4 < es.size(); i++) {
        if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1)
            continue;
        const uint8_t t = es[i + 3];
        const bool picture = id == AV_CODEC_ID_H264   ? ((t & 0x1F) >= 1 && (t & 0x1F) <= 5)
                             : id == AV_CODEC_ID_HEVC ? ((t >> 1) & 0x3F) < 32
                                                      : t == 0xB6;
        if (picture)
            return (long)(i > 0 && es[i - 1] == 0 ? i - 1 : i);
    }
    return -1;
}

const int kFrames = 8;

struct Counter {
    int frames = 0;
    int width = 0, height = 0;
    CFramePipeline* pipe = nullptr;
};

void count_frame(AVFrame* f, void* user)
{
    Counter* c = (Counter*)user;
    c->frames++;
    c->width = f->width;
    c->height = f->height;
    if (c->pipe)
        c->pipe->onVideoFrame(f);
}

class DecodeCodec : public ::testing::TestWithParam<CodecRow> {};

// Every access unit of a short clip reaches the pipeline as a picture of the clip's size, in the
// renderer's format, and the null renderer presents what was queued.
TEST_P(DecodeCodec, EveryAccessUnitBecomesAPresentedPicture)
{
    const CodecRow& row = GetParam();
    auto es = make_ffmpeg_stream("testsrc=size=176x144:rate=25", std::string("-frames:v ") +
                                     std::to_string(kFrames) + " " + row.encode, row.ext);
    ASSERT_FALSE(es.empty()) << "ffmpeg could not make the " << row.name << " clip";
    TestStream s = split_access_units(es, row.id);
    // MPEG-4's configuration arrives as a unit of its own, as from the depacketizer.
    ASSERT_GE((int)s.units.size(), kFrames);

    CFramePipeline pipe;
    CNullVideoRender* null_render = nullptr;
    pipe.setRenderFactory([&](uintptr_t, int w, int h) {
        null_render = new CNullVideoRender();
        null_render->init(0, w, h, 2);
        return null_render;
    });
    uint32_t now = 1000;
    pipe.setClock([&] { return now; });

    // MPEG-4 needs its configuration (everything before the first VOP) as extradata, as the
    // player gets it from the SDP.
    std::vector<uint8_t> extra;
    if (row.id == AV_CODEC_ID_MPEG4) {
        static const uint8_t vop[4] = {0, 0, 1, 0xB6};
        auto at = std::search(es.begin(), es.end(), vop, vop + 4);
        extra.assign(es.begin(), at);
    }
    CVideoDecoder dec;
    ASSERT_TRUE(dec.initApp(row.app, extra.empty() ? nullptr : extra.data(), (int)extra.size(), HW_DECODING_NONE));
    EXPECT_FALSE(dec.isHardware());
    Counter c;
    c.pipe = &pipe;
    dec.setCallback(count_frame, &c);
    int64_t pts = 0;
    for (auto& u : s.units) {
        EXPECT_TRUE(dec.decode(u.data(), (int)u.size(), pts));
        pts += 40000;
    }
    dec.uninit();   // drains what the decoder still holds
    EXPECT_EQ(c.frames, kFrames);
    EXPECT_EQ(c.width, 176);
    EXPECT_EQ(c.height, 144);
    ASSERT_EQ(pipe.queued(), kFrames);

    for (int i = 0; i < kFrames; i++) {
        pipe.renderStep();
        now += 40;
    }
    ASSERT_NE(null_render, nullptr);
    EXPECT_EQ(null_render->count(), kFrames);
    AVFrame* last = null_render->lastFrame();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->format, AV_PIX_FMT_YUV420P);   // MJPEG's full range converted on the way
    EXPECT_EQ(last->pts, (kFrames - 1) * 40000);
    av_frame_free(&last);
}

// A decoder that joins a running stream between two key frames (a tile opened on a camera that
// is already streaming) has only the stream's headers and then pictures predicted from
// references it never got: none of those may reach the screen, the key frame and all after it do.
TEST_P(DecodeCodec, JoiningBetweenKeyFramesShowsNothingBeforeTheNextOne)
{
    const CodecRow& row = GetParam();
    const int frames = 12;
    const int join = 2;
    auto es = make_ffmpeg_stream("testsrc=size=176x144:rate=25", std::string("-frames:v ") +
                                     std::to_string(frames) + " " + row.encode, row.ext);
    ASSERT_FALSE(es.empty()) << "ffmpeg could not make the " << row.name << " clip";
    TestStream s = split_access_units(es, row.id);
    // What a player has from the SDP before any access unit comes: the parameter sets
    // (H.264, H.265) or the configuration (MPEG-4), everything in front of the first picture.
    const bool mjpeg = row.id == AV_CODEC_ID_MJPEG;
    const std::vector<uint8_t> headers(es.begin(), es.begin() + (mjpeg ? 0 : std::max(0L, first_picture_at(es, row.id))));
    std::vector<std::vector<uint8_t>> pictures;
    for (auto& u : s.units)
        if (mjpeg || first_picture_at(u, row.id) >= 0)
            pictures.push_back(u);
    ASSERT_EQ((int)pictures.size(), frames);

    CVideoDecoder dec;
    const bool extra = row.id == AV_CODEC_ID_MPEG4;
    ASSERT_TRUE(dec.initApp(row.app, extra ? (uint8_t*)headers.data() : nullptr, extra ? (int)headers.size() : 0,
                            HW_DECODING_NONE));
    Counter c;
    dec.setCallback(count_frame, &c);
    std::vector<uint8_t> sets = headers;
    if (!extra && !sets.empty())
        dec.decode(sets.data(), (int)sets.size(), 0);
    const int key = row.gop == 1 ? join : row.gop;   // the first key frame at or after the join
    int64_t pts = 0;
    for (int i = join; i < frames; i++) {
        if (i == key) {
            EXPECT_EQ(c.frames, 0) << "a picture from before the key frame was shown";
        }
        dec.decode(pictures[(size_t)i].data(), (int)pictures[(size_t)i].size(), pts += 40000);
    }
    dec.uninit();
    EXPECT_EQ(c.frames, frames - key);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeCodec, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<CodecRow>& i) { return std::string(i.param.name); });

TEST(VideoDecoder, FedBeforeInitReturnsFalseAndCallsNothing)
{
    CVideoDecoder dec;
    Counter c;
    dec.setCallback(count_frame, &c);
    uint8_t au[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    EXPECT_FALSE(dec.decode(au, sizeof(au), 0));
    EXPECT_FALSE(dec.flush());
    EXPECT_EQ(c.frames, 0);
    EXPECT_EQ(dec.getWidth(), 0);
    EXPECT_EQ(dec.getFrameRate(), 0);
    dec.uninit();
    dec.uninit();
}

TEST(VideoDecoder, UnknownCodecFailsWithItsLogLine)
{
    LogCapture cap;
    CVideoDecoder dec;
    EXPECT_FALSE(dec.init((int)AV_CODEC_ID_NONE, nullptr, 0, HW_DECODING_NONE));
    EXPECT_TRUE(cap.contains("init, m_pCodec is NULL"));
    EXPECT_FALSE(dec.initApp(99, nullptr, 0, HW_DECODING_NONE));
}

// Extradata gives the picture size before the first frame decodes.
TEST(VideoDecoder, ExtradataSetsTheSizeUpFront)
{
    auto es = make_ffmpeg_stream("testsrc=size=320x240:rate=25", "-frames:v 1 -c:v libx264", "h264");
    ASSERT_FALSE(es.empty());
    AVC_PARAM_SETS ps;
    memset(&ps, 0, sizeof(ps));
    ASSERT_TRUE(avc_get_param_sets(es.data(), (int)es.size(), VIDEO_CODEC_H264, &ps));
    std::vector<uint8_t> extra(ps.sps, ps.sps + ps.sps_len);
    extra.insert(extra.end(), ps.pps, ps.pps + ps.pps_len);
    CVideoDecoder dec;
    ASSERT_TRUE(dec.initApp(VIDEO_CODEC_H264, extra.data(), (int)extra.size(), HW_DECODING_NONE));
    EXPECT_EQ(dec.getWidth(), 320);
    EXPECT_EQ(dec.getHeight(), 240);
}

// --- hardware budget -------------------------------------------------------------------------

// Stands in for a GPU: an allocated but never initialised device context, enough for the
// decoder to open while nothing is decoded on it.
int fake_device(AVBufferRef** out, enum AVHWDeviceType type)
{
    *out = av_hwdevice_ctx_alloc(type);
    return *out ? 0 : AVERROR(ENOMEM);
}

struct FakeDeviceScope {
    FakeDeviceScope() { video_hw_set_device_creator(fake_device); }
    ~FakeDeviceScope() { video_hw_set_device_creator(nullptr); }
};

TEST(VideoDecoderHw, DeviceNameTable)
{
    struct {
        int type;
        const char* want;
    } rows[] = {{-1, nullptr}, {0, "vaapi"}, {1, "vaapi"}, {2, "vaapi"}, {3, nullptr}, {-7, nullptr}};
    for (auto& r : rows) {
        const char* got = video_hw_device_name(r.type);
        if (r.want) {
            EXPECT_STREQ(got, r.want) << r.type;
        }
        else
            EXPECT_EQ(got, nullptr) << r.type;
    }
}

TEST(VideoDecoderHw, ThirdStreamDecodesInSoftwareSilentlyAndAClosedSlotIsReused)
{
    if (av_hwdevice_find_type_by_name("vaapi") == AV_HWDEVICE_TYPE_NONE)
        GTEST_SKIP() << "this FFmpeg has no VAAPI support";
    FakeDeviceScope fake;
    ASSERT_EQ(video_hw_decoders_in_use(), 0);

    CVideoDecoder a, b, c, d;
    ASSERT_TRUE(a.initApp(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_AUTO));
    ASSERT_TRUE(b.initApp(VIDEO_CODEC_H264, nullptr, 0, 1));
    EXPECT_TRUE(a.isHardware());
    EXPECT_TRUE(b.isHardware());
    EXPECT_EQ(video_hw_decoders_in_use(), HW_DECODER_LIMIT);
    {
        LogCapture cap;
        ASSERT_TRUE(c.initApp(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_AUTO));
        EXPECT_FALSE(c.isHardware());
        EXPECT_EQ(cap.text().find("hwDecoderInit"), std::string::npos) << cap.text();
    }
    a.uninit();
    EXPECT_EQ(video_hw_decoders_in_use(), 1);
    ASSERT_TRUE(d.initApp(VIDEO_CODEC_H264, nullptr, 0, 2));
    EXPECT_TRUE(d.isHardware());
    b.uninit();
    d.uninit();
    c.uninit();
    EXPECT_EQ(video_hw_decoders_in_use(), 0);
}

TEST(VideoDecoderHw, UnsupportedTypeListsDevicesAndDecodesInSoftware)
{
    auto es = make_ffmpeg_stream("testsrc=size=176x144:rate=25", "-frames:v 2 -c:v libx264 -bf 0", "h264");
    TestStream s = split_access_units(es, AV_CODEC_ID_H264);
    ASSERT_EQ(s.units.size(), 2u);
    LogCapture cap;
    CVideoDecoder dec;
    ASSERT_TRUE(dec.initApp(VIDEO_CODEC_H264, nullptr, 0, 3));
    EXPECT_TRUE(cap.contains("hwDecoderInit, hwdevice type 3 not support"));
    EXPECT_TRUE(cap.contains("init, hwDecoderInit failed"));
    enum AVHWDeviceType first = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE);
    if (first != AV_HWDEVICE_TYPE_NONE) {
        EXPECT_TRUE(cap.contains(std::string("hwDecoderInit, ") + av_hwdevice_get_type_name(first) + "\r\n"));
    }
    EXPECT_FALSE(dec.isHardware());
    Counter c;
    dec.setCallback(count_frame, &c);
    for (auto& u : s.units)
        dec.decode(u.data(), (int)u.size(), 0);
    dec.uninit();
    EXPECT_EQ(c.frames, 2);
}

int no_device(AVBufferRef** out, enum AVHWDeviceType)
{
    *out = nullptr;
    return AVERROR(ENODEV);
}

// A missing GPU is what automatic mode expects on many machines: INFO there, ERROR only when
// the operator asked for the GPU by name.
TEST(VideoDecoderHw, DeviceCreationFailureIsAnErrorOnlyWhenAskedFor)
{
    if (av_hwdevice_find_type_by_name("vaapi") == AV_HWDEVICE_TYPE_NONE)
        GTEST_SKIP() << "this FFmpeg has no VAAPI support";
    const struct {
        const char* name;
        int hwType;
        int wantLevel;
    } rows[] = {
        {"automatic", HW_DECODING_AUTO, LOG_LV_INFO},
        {"explicit 1", 1, LOG_LV_ERROR},
        {"explicit 2", 2, LOG_LV_ERROR},
    };
    const char* line = "hwDecoderInit, Failed to create specified HW device, type=vaapi";
    video_hw_set_device_creator(no_device);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (int level : {LOG_LV_INFO, LOG_LV_ERROR}) {
            LogCapture cap(level);
            CVideoDecoder dec;
            ASSERT_TRUE(dec.initApp(VIDEO_CODEC_H264, nullptr, 0, r.hwType));
            EXPECT_FALSE(dec.isHardware());
            EXPECT_EQ(cap.contains(line), r.wantLevel >= level) << "captured at level " << level << "\n" << cap.text();
        }
    }
    video_hw_set_device_creator(nullptr);
    EXPECT_EQ(video_hw_decoders_in_use(), 0);
}

// Without a GPU the device cannot be created: logged, and the stream still plays in software.
TEST(VideoDecoderHw, MissingDeviceFallsBackToSoftware)
{
    if (av_hwdevice_find_type_by_name("vaapi") == AV_HWDEVICE_TYPE_NONE)
        GTEST_SKIP() << "this FFmpeg has no VAAPI support";
    if (access("/dev/dri", F_OK) == 0)
        GTEST_SKIP() << "a render device is present";
    LogCapture cap;
    CVideoDecoder dec;
    ASSERT_TRUE(dec.initApp(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_AUTO));
    EXPECT_FALSE(dec.isHardware());
    EXPECT_TRUE(cap.contains("hwDecoderInit, Failed to create specified HW device, type=vaapi"));
    EXPECT_EQ(video_hw_decoders_in_use(), 0);
}

}  // namespace
