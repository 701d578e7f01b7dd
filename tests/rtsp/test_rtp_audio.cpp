/*
 * Feeds hand-made and captured RTP packets to the AAC and PCM receivers and checks the frames they
 * hand on. A packet goes from rtp_packet or a loaded fixture into aac_rtp_rx or pcm_rtp_rx, which
 * keep their state in an rtp_rx_ctx. Finished frames reach a FrameSink through the callback given
 * at init, and the tests compare what has gathered there. The Aac and Pcm wrappers tie init and
 * deinit to a scope, so a test starts with a fresh receiver. Captured streams also go through a
 * decoder, which shows damage that byte counts miss.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "aac_rtp_rx.h"
#include "log_capture.h"
#include "mpeg4_rtp_rx.h"
#include "pcm_rtp_rx.h"
#include "rtp_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The receiver gets the address of sink at init and fills it during later rx calls, so an object
// must stay where it is and not be copied. The default lengths of 13, 3 and 3 bits match the
// headers au_hdr builds.
struct Aac {
    rtp_rx_ctx c;
    FrameSink sink;
    Aac(uint32_t size_len = 13, uint32_t index_len = 3, uint32_t delta_len = 3)
    {
        aac_rx_init(&c, FrameSink::cb, &sink);
        aac_rx_set_config(&c, size_len, index_len, delta_len);
    }
    ~Aac() { aac_rx_deinit(&c); }
    int rx(uint16_t seq, bool marker, Bytes payload, uint32_t ts = 1000)
    {
        Bytes p = rtp_packet(seq, marker, payload, ts);
        return aac_rtp_rx(&c, p.data(), (uint32_t)p.size());
    }
};

// AU header of a 13-bit size and a 3-bit index.
Bytes au_hdr(uint16_t size, uint8_t index = 0)
{
    // A size of 5 gives 5 << 3 = 0x0028, sent as 0x00 0x28. Sizes up to 8191 fit in the 13 bits.
    uint16_t v = (uint16_t)(size << 3 | index);
    return {(uint8_t)(v >> 8), (uint8_t)v};
}

Bytes fill(size_t n, uint8_t v) { return Bytes(n, v); }

TEST(AacRx, AccessUnitsByTable)
{
    // want is the receiver's return value for this packet. A 0 does not rule out output: with
    // sizes 3 and 9 over 5 bytes the first AU is whole and goes out, while the second has only 2
    // of its 9 bytes.
    struct Step {
        uint16_t seq;
        bool marker;
        Bytes payload;
        int want;
    };
    // Payloads open with the length of the AU headers in bits: {0, 16} announces one header, {0,
    // 32} two. A fragment repeats the size of the whole AU and the marker closes it, so 1200 +
    // 1200 + 600 = 3000 goes out, but 1200 + 600 = 1800 against 3000 is dropped.
    const struct {
        const char* name;
        uint32_t size_len;
        std::vector<Step> steps;
        std::vector<Bytes> want;
    } rows[] = {
        {"one AU per packet", 13, {{1, true, cat({{0, 16}, au_hdr(5), fill(5, 0xA1)}), 1}}, {fill(5, 0xA1)}},
        {"two AUs in one packet",
         13,
         {{1, true, cat({{0, 32}, au_hdr(3), au_hdr(2), fill(3, 0xA1), fill(2, 0xB2)}), 1}},
         {fill(3, 0xA1), fill(2, 0xB2)}},
        {"fragments of one 3000-byte AU",
         13,
         {{1, false, cat({{0, 16}, au_hdr(3000), fill(1200, 1)}), 1},
          {2, false, cat({{0, 16}, au_hdr(3000), fill(1200, 1)}), 1},
          {3, true, cat({{0, 16}, au_hdr(3000), fill(600, 1)}), 1},
          {4, false, cat({{0, 16}, au_hdr(2000), fill(1000, 2)}), 1},
          {5, true, cat({{0, 16}, au_hdr(2000), fill(1000, 2)}), 1}},
         {fill(3000, 1), fill(2000, 2)}},
        {"fragments that do not add up are dropped",
         13,
         {{1, false, cat({{0, 16}, au_hdr(3000), fill(1200, 1)}), 1},
          {2, true, cat({{0, 16}, au_hdr(3000), fill(600, 1)}), 0},
          {3, true, cat({{0, 16}, au_hdr(4), fill(4, 9)}), 1}},
         {fill(4, 9)}},
        {"second AU cut short keeps the first",
         13,
         {{1, true, cat({{0, 32}, au_hdr(3), au_hdr(9), fill(3, 0xA1), fill(2, 0xB2)}), 0}},
         {fill(3, 0xA1)}},
        {"header section past the payload", 13, {{1, true, {0, 64, 1, 2}, 0}}, {}},
        {"one byte payload", 13, {{1, true, {0}, 0}}, {}},
        {"header bits fewer than one AU header is taken, nothing out", 13, {{1, true, {0, 8, 0xFF}, 1}}, {}},
        {"size length 0 drops", 0, {{1, true, cat({{0, 16}, au_hdr(1), {1}}), 0}}, {}},
        {"size length 6 with 2-bit index",
         6,
         {{1, true, {0, 8, 2 << 2, 0xC1, 0xC2}, 1}},
         {{0xC1, 0xC2}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // With 6 + 2 bits the AU header is a single byte: 2 << 2 = 0x08 reads as size 2, index 0.
        Aac a(r.size_len, r.size_len == 6 ? 2 : 3, r.size_len == 6 ? 2 : 3);
        for (const auto& s : r.steps)
            EXPECT_EQ(a.rx(s.seq, s.marker, s.payload), s.want) << "seq " << s.seq;
        // A wrong count has to stop the test, because the loop below indexes both lists.
        ASSERT_EQ(a.sink.frames.size(), r.want.size());
        for (size_t i = 0; i < r.want.size(); i++)
            EXPECT_EQ(a.sink.frames[i].data, r.want[i]) << "AU " << i;
    }
}

// Both AUs carry the packet's own timestamp; nothing is added for the second one's place in the
// packet.
TEST(AacRx, AusOfOnePacketShareItsTimestamp)
{
    Aac a;
    a.rx(1, true, cat({{0, 32}, au_hdr(1), au_hdr(1), {1, 2}}), 777);
    ASSERT_EQ(a.sink.frames.size(), 2u);
    EXPECT_EQ(a.sink.frames[0].ts, 777u);
    EXPECT_EQ(a.sink.frames[1].ts, 777u);
}

class AacCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(AacCapture, AccessUnitsDecodeWithoutErrors)
{
    RtpFixture f = load_rtp_fixture(GetParam());
    ASSERT_FALSE(f.packets.empty());
    int cfg_len = 0;
    // Raw AUs have no ADTS header, so the decoder needs these config bytes beside the frames. The
    // buffer is released with free once the checks are done.
    uint8_t* cfg = hex_to_bin(f.caps("config").c_str(), &cfg_len);
    ASSERT_NE(cfg, nullptr);
    Aac a(std::stoi(f.caps("sizelength")), std::stoi(f.caps("indexlength")), std::stoi(f.caps("indexdeltalength")));
    feed_packets(&a.c, aac_rtp_rx, f.packets);
    EXPECT_EQ((int)a.sink.frames.size(), f.num("frames"));
    DecodeResult d = decode_frames(AV_CODEC_ID_AAC, a.sink.frames, Bytes(cfg, cfg + cfg_len));
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.pictures, f.num("frames"));
    EXPECT_EQ(d.samples, f.num("frames") * 1024);
    free(cfg);
}

INSTANTIATE_TEST_SUITE_P(Gst, AacCapture, ::testing::Values("aac", "aac_frag"));

struct Pcm {
    rtp_rx_ctx c;
    FrameSink sink;
    Pcm() { pcm_rx_init(&c, FrameSink::cb, &sink); }
    ~Pcm() { pcm_rx_deinit(&c); }
    int rx(uint16_t seq, bool marker, Bytes payload)
    {
        Bytes p = rtp_packet(seq, marker, payload, 1000, 8);
        return pcm_rtp_rx(&c, p.data(), (uint32_t)p.size());
    }
};

// The marked packet goes out at once. The next 50 x 160 = 8000 bytes gather without output, then
// one more packet pushes that block out and its own 160 bytes open the next.
TEST(PcmRx, TalkSpurtGoesOutInBlocks)
{
    Pcm p;
    uint16_t seq = 1;
    p.rx(seq++, true, fill(160, 1));
    ASSERT_EQ(p.sink.frames.size(), 1u);
    EXPECT_EQ(p.sink.frames[0].data.size(), 160u);
    for (int i = 0; i < 50; i++)
        p.rx(seq++, false, fill(160, 2));
    EXPECT_EQ(p.sink.frames.size(), 1u);
    p.rx(seq++, false, fill(160, 3));       // the 51st does not fit
    ASSERT_EQ(p.sink.frames.size(), 2u);
    EXPECT_EQ(p.sink.frames[1].data, fill(8000, 2));
    EXPECT_EQ(p.c.length, 160u);
}

// The jump from 2 to 9 delivers the 200 bytes before the hole as one frame, so sound from both
// sides is never joined. The late packet's 50 bytes start a new block and the loss mark is cleared
// again.
TEST(PcmRx, GapHandsOnWhatWasCollected)
{
    Pcm p;
    p.rx(1, false, fill(100, 1));
    p.rx(2, false, fill(100, 1));
    p.rx(9, false, fill(50, 2));
    ASSERT_EQ(p.sink.frames.size(), 1u);
    EXPECT_EQ(p.sink.frames[0].data, fill(200, 1));
    EXPECT_EQ(p.c.length, 50u);
    EXPECT_EQ(p.c.loss, 0);
}

// The limit is inclusive: 8161 bytes are refused and 8160 pass. The marker on the second packet
// finds nothing collected, so it must not send an empty frame ahead of its own.
TEST(PcmRx, OversizedPayloadIsDroppedAndNothingEmptyGoesOut)
{
    LogCapture cap(LOG_LV_ERROR);
    Pcm p;
    EXPECT_EQ(p.rx(1, false, fill(8161, 1)), 0);
    EXPECT_TRUE(cap.contains("pcm_data_rx, buffer overflow! offset=0, len=8161, buf_len=8160")) << cap.text();
    EXPECT_TRUE(p.sink.frames.empty());
    EXPECT_EQ(p.rx(2, true, fill(8160, 1)), 1);
    ASSERT_EQ(p.sink.frames.size(), 1u);
    EXPECT_EQ(p.sink.frames[0].data.size(), 8160u);
}

// In this mode the marker makes no difference and nothing is left in the buffer between packets.
// An empty payload yields no frame.
TEST(PcmRx, AudioChannelPayloadsGoOutOneByOne)
{
    Pcm p;
    pcm_rx_set_per_packet(&p.c, 1);
    p.rx(1, true, fill(60, 1));
    p.rx(2, false, fill(70, 2));
    p.rx(3, false, fill(80, 3));
    p.rx(4, false, {});
    ASSERT_EQ(p.sink.frames.size(), 3u);
    EXPECT_EQ(p.sink.frames[1].data, fill(70, 2));
    EXPECT_EQ(p.sink.frames[2].data, fill(80, 3));
    EXPECT_EQ(p.c.length, 0u);
}

// samples_per_byte turns delivered bytes into the decoder's expected sample count: 1 for G.711, 2
// for codecs that spend 4 bits on a sample.
struct PcmCaptureRow {
    const char* name;
    AVCodecID codec;
    int rate;
    int samples_per_byte;
};

class PcmCapture : public ::testing::TestWithParam<PcmCaptureRow> {};

TEST_P(PcmCapture, BlocksDecodeWithoutErrors)
{
    const PcmCaptureRow& r = GetParam();
    RtpFixture f = load_rtp_fixture(r.name);
    ASSERT_FALSE(f.packets.empty());
    size_t sent = 0;
    // Takes off the fixed 12-byte RTP header, so the captures must have no CSRC list or header
    // extension.
    for (const auto& pk : f.packets)
        sent += pk.size() - 12;
    Pcm p;
    feed_packets(&p.c, pcm_rtp_rx, f.packets);
    size_t out = 0;
    for (const auto& fr : p.sink.frames)
        out += fr.data.size();
    EXPECT_GE(p.sink.frames.size(), 2u);       // the marked first packet, then a full block
    // The last block is still waiting in the receiver when the packets end, so its length is
    // needed to make the sum come out.
    EXPECT_EQ(out + p.c.length, sent);
    DecodeResult d = decode_frames(r.codec, p.sink.frames, {}, r.rate);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.samples, (int)out * r.samples_per_byte);
}

INSTANTIATE_TEST_SUITE_P(Gst, PcmCapture,
                         ::testing::Values(PcmCaptureRow{"pcmu", AV_CODEC_ID_PCM_MULAW, 8000, 1},
                                           PcmCaptureRow{"pcma", AV_CODEC_ID_PCM_ALAW, 8000, 1},
                                           PcmCaptureRow{"g726", AV_CODEC_ID_ADPCM_G726, 8000, 2},
                                           PcmCaptureRow{"g722", AV_CODEC_ID_ADPCM_G722, 16000, 2}),
                         [](const ::testing::TestParamInfo<PcmCaptureRow>& i) { return std::string(i.param.name); });

}  // namespace
