#include "mpeg4_rtp_rx.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "log_capture.h"
#include "media_util.h"
#include "rtp_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Mpeg4 {
    rtp_rx_ctx c;
    FrameSink sink;
    Mpeg4() { mpeg4_rx_init(&c, FrameSink::cb, &sink); }
    ~Mpeg4() { mpeg4_rx_deinit(&c); }
    int rx(uint16_t seq, bool marker, Bytes payload)
    {
        Bytes p = rtp_packet(seq, marker, payload);
        return mpeg4_rtp_rx(&c, p.data(), (uint32_t)p.size());
    }
};

TEST(HexToBin, ConvertsByTable)
{
    const struct {
        const char* text;
        bool ok;
        Bytes want;
    } rows[] = {
        {"0a1B2", true, {0x0A, 0x1B, 0x20}},
        {"000001b0", true, {0, 0, 1, 0xB0}},
        {"FF", true, {0xFF}},
        {"0g", false, {}},
        {"12 34", false, {}},
        {"1-", false, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        int size = -1;
        uint8_t* b = hex_to_bin(r.text, &size);
        if (!r.ok) {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(size, 0);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Bytes(b, b + size), r.want);
        free(b);
    }
    int size = -1;
    EXPECT_EQ(hex_to_bin(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(Mpeg4Rx, FramesCarryTheConfiguration)
{
    Mpeg4 m;
    Bytes cfg(25, 0xC0);
    ASSERT_EQ(mpeg4_rx_set_config(&m.c, cfg.data(), (uint32_t)cfg.size()), 1);
    Bytes a(600, 0x11), b(400, 0x22);
    a[0] = 0, a[1] = 0, a[2] = 1, a[3] = 0xB6;
    EXPECT_EQ(m.rx(1, false, a), 1);
    EXPECT_EQ(m.rx(2, true, b), 1);
    ASSERT_EQ(m.sink.frames.size(), 1u);
    const Bytes& f = m.sink.frames[0].data;
    ASSERT_EQ(f.size(), 1025u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 25), cfg);
    EXPECT_EQ(Bytes(f.begin() + 25, f.begin() + 625), a);
    EXPECT_EQ(m.sink.frames[0].seq, 2);
}

TEST(Mpeg4Rx, GapsAndStrayContinuationsByTable)
{
    const Bytes vop = {0, 0, 1, 0xB6, 0x10};
    struct Step {
        uint16_t seq;
        bool marker;
        Bytes payload;
        int want;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<Bytes> want;
    } rows[] = {
        {"after a gap a continuation is dropped, a start code starts a frame",
         {{1, false, vop, 1}, {3, false, {7, 7}, 0}, {4, true, {8}, 0}, {5, true, vop, 1}},
         {vop}},
        {"a continuation with no frame begun is dropped", {{1, true, {7, 7}, 0}, {2, true, vop, 1}}, {vop}},
        {"three bytes of start code are not a frame start", {{1, true, {0, 0, 1}, 0}}, {}},
        {"a start code mid-frame restarts it", {{1, false, vop, 1}, {2, false, {9}, 1}, {3, true, vop, 1}}, {vop}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Mpeg4 m;
        for (const auto& s : r.steps)
            EXPECT_EQ(m.rx(s.seq, s.marker, s.payload), s.want) << "seq " << s.seq;
        ASSERT_EQ(m.sink.frames.size(), r.want.size());
        for (size_t i = 0; i < r.want.size(); i++)
            EXPECT_EQ(m.sink.frames[i].data, r.want[i]);
    }
}

TEST(Mpeg4Rx, OversizedFrameIsRefusedAndConfigMustFit)
{
    LogCapture cap(LOG_LV_ERROR);
    Mpeg4 m;
    Bytes big(m.c.capacity, 0);
    EXPECT_EQ(mpeg4_rx_set_config(&m.c, big.data(), (uint32_t)big.size()), 0);
    Bytes p(1400, 0x33);
    p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0xB6;
    uint16_t seq = 1;
    ASSERT_EQ(m.rx(seq++, false, p), 1);
    p[2] = 9;
    while (m.c.length + 1400 < m.c.capacity)
        ASSERT_EQ(m.rx(seq++, false, p), 1);
    EXPECT_EQ(m.rx(seq++, false, p), 0);
    EXPECT_TRUE(cap.contains("mpeg4_data_rx, fragment packet too big")) << cap.text();
}

TEST(Mpeg4Capture, FramesDecodeAndSizeMatchesFfprobe)
{
    RtpFixture f = load_rtp_fixture("mpeg4");
    ASSERT_FALSE(f.packets.empty());
    int cfg_len = 0;
    uint8_t* cfg = hex_to_bin(f.caps("config").c_str(), &cfg_len);
    ASSERT_NE(cfg, nullptr);

    FrameSink sink;
    rtp_rx_ctx c;
    mpeg4_rx_init(&c, FrameSink::cb, &sink);
    ASSERT_EQ(mpeg4_rx_set_config(&c, cfg, (uint32_t)cfg_len), 1);
    feed_packets(&c, mpeg4_rtp_rx, f.packets);
    mpeg4_rx_deinit(&c);

    for (const auto& fr : sink.frames)
        ASSERT_EQ(Bytes(fr.data.begin(), fr.data.begin() + cfg_len), Bytes(cfg, cfg + cfg_len));
    DecodeResult d = decode_frames(AV_CODEC_ID_MPEG4, sink.frames);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.pictures, f.num("frames"));

    int w = 0, h = 0;
    ASSERT_EQ(avc_parse_video_size(VIDEO_CODEC_MP4, cfg, (uint32_t)cfg_len, &w, &h), 0);
    std::string want = std::to_string(f.num("width")) + "x" + std::to_string(f.num("height"));
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), want);
    Bytes es;
    for (const auto& fr : sink.frames)
        es.insert(es.end(), fr.data.begin(), fr.data.end());
    EXPECT_EQ(ffprobe_size(es, ".m4v", "m4v"), want);
    free(cfg);
}

}  // namespace
