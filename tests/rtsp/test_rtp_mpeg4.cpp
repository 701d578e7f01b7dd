/*
 * Tests how the MPEG-4 receiver assembles frames, puts the stream configuration in front of them
 * and splits packets that hold several VOPs. The Mpeg4 fixture joins one receive context to a
 * FrameSink; the configuration has to be set before packets are sent if frames are to carry it.
 * vop and cat build payloads bit by bit for the timing table, whose expected timestamps follow
 * from the time resolution in kConfig. hex_to_bin, which turns the configuration text into bytes,
 * is tested on its own and then used with a captured stream.
 */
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
    // An odd digit count is accepted: the last digit becomes the high half of a byte, so the 2 in
    // "0a1B2" gives 0x20. One bad character voids the whole text.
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
        // Starting at -1 shows that a failed conversion really writes 0 to the size.
        int size = -1;
        uint8_t* b = hex_to_bin(r.text, &size);
        if (!r.ok) {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(size, 0);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(Bytes(b, b + size), r.want);
        // The buffer comes from the C heap and belongs to the caller.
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
    // 00 00 01 B6 is the VOP start code; without it the receiver would drop the packet as a
    // continuation of nothing.
    a[0] = 0, a[1] = 0, a[2] = 1, a[3] = 0xB6;
    EXPECT_EQ(m.rx(1, false, a), 1);
    EXPECT_EQ(m.rx(2, true, b), 1);
    ASSERT_EQ(m.sink.frames.size(), 1u);
    const Bytes& f = m.sink.frames[0].data;
    // 25 bytes of configuration, 600 and 400 of payload make 1025, so the configuration is added
    // once per frame and not once per packet.
    ASSERT_EQ(f.size(), 1025u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 25), cfg);
    EXPECT_EQ(Bytes(f.begin() + 25, f.begin() + 625), a);
    // A frame carries the sequence number of the packet that completed it.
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

// VOS, VO and a VOL of 320x240 with a time resolution of 15 (4-bit increments), as ffmpeg
// codes it.
const Bytes kConfig = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0x00, 0, 0, 1, 0x20,
                       0x00, 0xC4, 0x8D, 0x88, 0x00, 0x7D, 0x0A, 0x04, 0x1E, 0x14, 0x43};

// A VOP header: coding type (0 I, 1 P, 2 B), modulo_time_base seconds, 4-bit increment.
Bytes vop(int type, int skip, int inc)
{
    // Bits are laid down in header order. vop(1, 0, 1) gives 01 for the type, 0 to end the
    // seconds, a marker 1, 0001 for the increment and another marker 1; padded with ones that is
    // 0x51 0xFF.
    std::vector<int> bits = {type >> 1 & 1, type & 1};
    // Each 1 stands for one whole second passed, and the 0 after them ends the count.
    for (int i = 0; i < skip; i++)
        bits.push_back(1);
    bits.push_back(0);
    bits.push_back(1);
    for (int i = 3; i >= 0; i--)
        bits.push_back(inc >> i & 1);
    bits.push_back(1);
    while (bits.size() % 8)
        bits.push_back(1);
    Bytes out = {0, 0, 1, 0xB6};
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8; k++)
            b = (uint8_t)(b << 1 | bits[i + k]);
        out.push_back(b);
    }
    out.push_back(0x5A);   // picture data
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Small VOPs may share one packet under the first one's timestamp; each must reach the decoder
// on its own and at its own time, or all but the first are lost.
TEST(Mpeg4Rx, PackedVopsAreDeliveredOneByOneAtTheirOwnTimes)
{
    // At 15 increments a second one increment is 90000 / 15 = 6000 RTP ticks, so p1, p2 and p3 are
    // due at 1000, 7000 and 13000 when the packet says 1000.
    const Bytes p1 = vop(1, 0, 1), p2 = vop(1, 0, 2), p3 = vop(1, 0, 3);
    // The first VOP gets the packet's timestamp and later ones are placed relative to it. From
    // increment 14 to second 1, increment 0, is 15 - 14 = 1 increment, or 6000 ticks; two seconds
    // are 180000. Where the receiver cannot work out rising times, the packet must come out as one
    // delivery and lose no bytes.
    const struct {
        const char* name;
        bool config;
        Bytes payload;
        std::vector<uint32_t> wantTs;   // one per delivery
    } rows[] = {
        {"three P-VOPs a frame apart", true, cat({p1, p2, p3}), {1000, 7000, 13000}},
        {"an I-VOP with its VOL in band, then a P-VOP", false, cat({kConfig, vop(0, 0, 0), p1}), {1000, 7000}},
        {"modulo_time_base carries the second over", true, cat({vop(1, 0, 14), vop(1, 1, 0)}), {1000, 7000}},
        {"a two-second gap", true, cat({vop(1, 0, 0), vop(1, 2, 0)}), {1000, 181000}},
        {"one VOP stays one frame", true, p1, {1000}},
        {"a B-VOP keeps the packet whole", true, cat({p1, vop(2, 0, 2)}), {1000}},
        {"times that do not rise keep it whole", true, cat({p2, p1}), {1000}},
        {"without a VOL there is no time to give", false, cat({p1, p2}), {1000}},
        {"a header after the first VOP keeps it whole", true, cat({p1, {0, 0, 1, 0xB3, 0, 0x10, 0x07}, p2}),
         {1000}},
        {"a VOP header cut short keeps it whole", true, cat({p1, {0, 0, 1, 0xB6, 0x50}}), {1000}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Mpeg4 m;
        if (r.config) {
            ASSERT_EQ(mpeg4_rx_set_config(&m.c, kConfig.data(), (uint32_t)kConfig.size()), 1);
        }
        ASSERT_EQ(m.rx(7, true, r.payload), 1);
        ASSERT_EQ(m.sink.frames.size(), r.wantTs.size());
        // The configuration is expected once, ahead of the first VOP, even when the packet is cut
        // into several deliveries.
        Bytes all = r.config ? kConfig : Bytes();
        all.insert(all.end(), r.payload.begin(), r.payload.end());
        Bytes joined;
        for (size_t i = 0; i < r.wantTs.size(); i++) {
            EXPECT_EQ(m.sink.frames[i].ts, r.wantTs[i]) << "delivery " << i;
            EXPECT_EQ(m.sink.frames[i].seq, 7);
            joined.insert(joined.end(), m.sink.frames[i].data.begin(), m.sink.frames[i].data.end());
        }
        EXPECT_EQ(joined, all) << "the deliveries are the frame cut at its VOPs";
        if (r.wantTs.size() > 1) {
            const Bytes& second = m.sink.frames[1].data;
            EXPECT_EQ(Bytes(second.begin(), second.begin() + 4), Bytes({0, 0, 1, 0xB6}));
        }
        // Nothing may stay behind in the assembly buffer, or it would be glued to the next frame.
        EXPECT_EQ(m.c.length, 0u);
    }
}

TEST(Mpeg4Rx, OversizedFrameIsRefusedAndConfigMustFit)
{
    LogCapture cap(LOG_LV_ERROR);
    Mpeg4 m;
    // A configuration as large as the whole block leaves no room for a picture and is refused.
    Bytes big(m.c.capacity, 0);
    EXPECT_EQ(mpeg4_rx_set_config(&m.c, big.data(), (uint32_t)big.size()), 0);
    Bytes p(1400, 0x33);
    p[0] = 0, p[1] = 0, p[2] = 1, p[3] = 0xB6;
    uint16_t seq = 1;
    ASSERT_EQ(m.rx(seq++, false, p), 1);
    // Breaks the start code so that the following packets count as continuations. Otherwise each
    // would restart the frame, its length would never grow and the loop below would not end.
    p[2] = 9;
    // Fills the frame until one more packet of 1400 bytes would reach the limit; that packet must
    // be refused and logged.
    while (m.c.length + 1400 < RTP_RX_VIDEO_BLOCK_MAX - RTP_RX_HEADROOM)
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

    // Later packets do not repeat the configuration, so finding it at the head of every frame
    // shows that the receiver put it there.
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
    // Joined frames form a plain elementary stream, from which an outside tool must read the same
    // size as avc_parse_video_size finds in the configuration alone.
    for (const auto& fr : sink.frames)
        es.insert(es.end(), fr.data.begin(), fr.data.end());
    EXPECT_EQ(ffprobe_size(es, ".m4v", "m4v"), want);
    free(cfg);
}

}  // namespace
