/*
 * Feeds hand-built and captured RTP packets to the H.265 receiver and checks the access units that
 * come out. The H265 fixture ties one receive context to one FrameSink, wraps a payload in an RTP
 * packet and passes back the receiver's return value. The table test compares finished frames byte
 * for byte, while the three tests after it read the parameter sets and the DON flag straight from
 * the context. Of the two capture tests, one decodes the output and the other removes a packet and
 * compares the result with an undisturbed run.
 */
#include "h265_rtp_rx.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media_util.h"
#include "rtp_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The context keeps the address of sink from init on, so a copied fixture would still deliver into
// the original's sink.
struct H265 {
    rtp_rx_ctx c;
    FrameSink sink;
    explicit H265(bool don = false)
    {
        h265_rx_init(&c, FrameSink::cb, &sink);
        h265_rx_set_don(&c, don ? 1 : 0);
    }
    ~H265() { h265_rx_deinit(&c); }
    int rx(uint16_t seq, bool marker, Bytes payload)
    {
        // The packet lives only for this call; afterwards the tests look at the sink's frames or
        // at the parameter sets held in the context.
        Bytes p = rtp_packet(seq, marker, payload);
        return h265_rtp_rx(&c, p.data(), (uint32_t)p.size());
    }
};

struct Step {
    uint16_t seq;
    bool marker;
    Bytes payload;
    int want;
};

struct Row {
    const char* name;
    bool don;
    std::vector<Step> steps;
    std::vector<Bytes> want_frames;
};

const Bytes kVps = {0x40, 0x01, 0x0C};
const Bytes kSps = {0x42, 0x01, 0x01};
const Bytes kPps = {0x44, 0x01, 0xC0};

TEST(H265Rx, AssemblesAccessUnitsByTable)
{
    // The NAL type is bits 1 to 6 of a payload's first byte: 0x60 is 48 (aggregation), 0x62 is 49
    // (FU), 0x64 is 50 (PACI). An FU's third byte holds the start bit 0x80, the end bit 0x40 and
    // the real type, so 0x93 starts a unit of type 19, whose first header byte becomes 19 << 1 =
    // 0x26. A packet that fails does not undo what it already gave: with a size of 9 and one byte
    // left, the VPS unpacked before it still leads the next frame.
    const Row rows[] = {
        {"FU start, middle, end+marker rebuild the header",
         false,
         {{1, false, {0x62, 0x01, 0x93, 0xA1}, 1}, {2, false, {0x62, 0x01, 0x13, 0xA2}, 1},
          {3, true, {0x62, 0x01, 0x53, 0xA3}, 1}},
         {sc({0x26, 0x01, 0xA1, 0xA2, 0xA3})}},
        {"parameter sets as single units join the picture",
         false,
         {{1, false, kVps, 1}, {2, false, kSps, 1}, {3, false, kPps, 1}, {4, true, {0x26, 0x01, 0xAA}, 1}},
         {cat({sc(kVps), sc(kSps), sc(kPps), sc({0x26, 0x01, 0xAA})})}},
        {"aggregation of parameter sets is a frame of its own",
         false,
         {{1, false, cat({{0x60, 0x01, 0, 3}, kVps, {0, 3}, kSps, {0, 3}, kPps}), 1},
          {2, true, {0x26, 0x01, 0xAA}, 1}},
         {cat({sc(kVps), sc(kSps), sc(kPps)}), sc({0x26, 0x01, 0xAA})}},
        {"PACI is stored as it stands", false, {{1, true, {0x64, 0x01, 0x55, 0x66}, 1}},
         {sc({0x64, 0x01, 0x55, 0x66})}},
        {"FU of 2 bytes and payload of 1 byte dropped", false, {{1, false, {0x62, 0x01}, 0}, {2, false, {0x26}, 0}},
         {}},
        {"aggregation size past the end fails",
         false,
         {{1, false, cat({{0x60, 0x01, 0, 3}, kVps, {0, 9, 1}}), 0}, {2, true, {0x26, 0x01, 1}, 1}},
         {cat({sc(kVps), sc({0x26, 0x01, 1})})}},
        {"after a gap a middle fragment is dropped",
         false,
         {{1, false, {0x62, 0x01, 0x93, 1}, 1}, {3, false, {0x62, 0x01, 0x13, 2}, 0},
          {4, true, {0x62, 0x01, 0x53, 3}, 0}, {5, true, {0x26, 0x01, 9}, 1}},
         {sc({0x26, 0x01, 9})}},
        {"DON: aggregation of 3 bytes dropped", true, {{1, true, {0x60, 0x01, 0x00}, 0}}, {}},
        {"DON: DONL and DOND fields are skipped",
         true,
         {{1, true, cat({{0x60, 0x01, 0x00, 0x05, 0, 3}, kVps, {0x01, 0, 3}, kSps, {0x01, 0, 3}, kPps}), 1}},
         {cat({sc(kVps), sc(kSps), sc(kPps)})}},
        {"DON: FU header rebuilt over the DONL",
         true,
         {{1, false, {0x62, 0x01, 0x93, 0x00, 0x07, 0xA1}, 1}, {2, true, {0x62, 0x01, 0x53, 0x00, 0x08, 0xA2}, 1}},
         {sc({0x26, 0x01, 0xA1, 0xA2})}},
        {"DON: single unit loses its DONL", true, {{1, true, {0x26, 0x01, 0x00, 0x09, 0xAA, 0xBB}, 1}},
         {sc({0x26, 0x01, 0xAA, 0xBB})}},
        {"DON: short FU and single unit dropped",
         true,
         {{1, false, {0x62, 0x01, 0x93, 0x00}, 0}, {2, true, {0x26, 0x01, 0x00}, 0}},
         {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new context per row keeps sequence numbers and half-built frames from leaking into the
        // next row.
        H265 h(r.don);
        for (const auto& s : r.steps)
            EXPECT_EQ(h.rx(s.seq, s.marker, s.payload), s.want) << "seq " << s.seq;
        // Must stop the test on a mismatch, because the loop below indexes the sink by the
        // expected count.
        ASSERT_EQ(h.sink.frames.size(), r.want_frames.size());
        for (size_t i = 0; i < r.want_frames.size(); i++)
            EXPECT_EQ(h.sink.frames[i].data, r.want_frames[i]) << "frame " << i;
    }
}

TEST(H265Rx, KeepsFirstVpsSpsPps)
{
    H265 h;
    h.rx(1, false, kVps);
    h.rx(2, false, kSps);
    h.rx(3, false, kPps);
    // A second SPS with other content: the first one has to survive it.
    h.rx(4, false, {0x42, 0x01, 0x77});
    EXPECT_EQ(Bytes(h.c.t.h265.vps, h.c.t.h265.vps + h.c.t.h265.vps_len), sc(kVps));
    EXPECT_EQ(Bytes(h.c.t.h265.sps, h.c.t.h265.sps + h.c.t.h265.sps_len), sc(kSps));
    EXPECT_EQ(Bytes(h.c.t.h265.pps, h.c.t.h265.pps + h.c.t.h265.pps_len), sc(kPps));
}

TEST(H265Rx, FragmentedParameterSetIsKeptWhole)
{
    H265 h;
    h.rx(1, false, {0x62, 0x01, 0xA1, 0x01, 0x01});     // FU start, type 33
    // A start fragment alone must not be stored, or a truncated SPS would be taken for a whole
    // one. At the end fragment type 33 gives the header byte 33 << 1 = 0x42.
    EXPECT_EQ(h.c.t.h265.sps_len, 0);
    h.rx(2, false, {0x62, 0x01, 0x61, 0x60});            // FU end
    EXPECT_EQ(Bytes(h.c.t.h265.sps, h.c.t.h265.sps + h.c.t.h265.sps_len), sc({0x42, 0x01, 0x01, 0x01, 0x60}));
}

TEST(H265Rx, DonFlagFollowsMaxDonDiff)
{
    H265 h;
    const struct {
        int max_don_diff;
        uint32_t want;
    } rows[] = {{0, 0}, {1, 1}, {32767, 1}, {-1, 0}};
    // One context serves all rows, so the last row, -1 after 32767, also shows that the flag is
    // cleared again and not merely left at 0.
    for (const auto& r : rows) {
        h265_rx_set_don(&h.c, r.max_don_diff);
        EXPECT_EQ(h.c.t.h265.don_present, r.want) << r.max_don_diff;
    }
}

bool has_picture(const RtpFrame& f)
{
    // Comparing with 1 makes the result a plain bool, which the loss test can add up as a count of
    // pictures.
    return avc_has_picture((uint8_t*)f.data.data(), (int)f.data.size(), VIDEO_CODEC_H265) == 1;
}

TEST(H265Capture, AccessUnitsDecodeWithoutErrors)
{
    RtpFixture f = load_rtp_fixture("h265_fu_ap");
    ASSERT_FALSE(f.packets.empty());
    FrameSink sink;
    rtp_rx_ctx c;
    h265_rx_init(&c, FrameSink::cb, &sink);
    feed_packets(&c, h265_rtp_rx, f.packets);
    // The stored sets begin with a 4-byte start code, so a length above 4 means that there is a
    // real unit behind it.
    EXPECT_GT(c.t.h265.vps_len, 4);
    EXPECT_GT(c.t.h265.sps_len, 4);
    EXPECT_GT(c.t.h265.pps_len, 4);
    h265_rx_deinit(&c);

    DecodeResult d = decode_frames(AV_CODEC_ID_HEVC, sink.frames, {}, 0, has_picture);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.pictures, f.num("frames"));
    EXPECT_EQ(d.width, f.num("width"));
    EXPECT_EQ(d.height, f.num("height"));
}

TEST(H265CaptureImpaired, LostFragmentDropsOnlyItsPicture)
{
    RtpFixture f = load_rtp_fixture("h265_fu_ap");
    int mid = -1;
    // Here 12 is a packet index, not the RTP header size: the search begins at the thirteenth
    // packet.
    for (size_t i = 12; i < f.packets.size() && mid < 0; i++) {
        const Bytes& p = f.packets[i];
        // Byte 12 is the first payload byte after a plain RTP header and byte 14 the FU header.
        // With neither start nor end bit set this is a middle fragment, so both ends of its unit
        // still arrive and only the sequence gap tells of the loss.
        if (((p[12] >> 1) & 0x3F) == 49 && !(p[14] & 0xC0))
            mid = (int)i;
    }
    ASSERT_GE(mid, 0);
    auto run = [](const std::vector<Bytes>& pk) {
        FrameSink sink;
        rtp_rx_ctx c;
        h265_rx_init(&c, FrameSink::cb, &sink);
        feed_packets(&c, h265_rtp_rx, pk);
        h265_rx_deinit(&c);
        return sink.frames;
    };
    auto clean = run(f.packets);
    std::vector<Bytes> pk = f.packets;
    pk.erase(pk.begin() + mid);
    auto got = run(pk);
    std::vector<Bytes> clean_units;
    for (const auto& fr : clean)
        for (const auto& u : split_annexb(fr.data))
            clean_units.push_back(u);
    int pics = 0, clean_pics = 0;
    for (const auto& fr : clean)
        clean_pics += has_picture(fr);
    for (const auto& fr : got) {
        pics += has_picture(fr);
        // Comparing unit by unit catches a picture passed on with a hole in it: its bytes would
        // equal none of the units from the undisturbed run.
        for (const auto& u : split_annexb(fr.data))
            EXPECT_NE(std::find(clean_units.begin(), clean_units.end(), u), clean_units.end());
    }
    EXPECT_EQ(pics, clean_pics - 1);
}

}  // namespace
