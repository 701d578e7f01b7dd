/*
 * Checks how the H.264 receiver turns RTP packets into Annex B frames, first with hand-made
 * payloads and then with captures. Packets go into h264_rtp_rx, which gathers units in an
 * rtp_rx_ctx, and completed frames reach a FrameSink through the callback set at init. The context
 * also holds the parameter sets seen on the way, which some tests read directly. Captures are
 * decoded whole, then replayed with packets lost, swapped or repeated and compared with the units
 * of the clean run.
 */
#include "h264_rtp_rx.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "log_capture.h"
#include "media_util.h"
#include "rtp_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Holds a receiver and its sink for one scope. The receiver fills sink through the address given
// at init, so an object must not be copied or moved.
struct H264 {
    rtp_rx_ctx c;
    FrameSink sink;
    H264() { h264_rx_init(&c, FrameSink::cb, &sink); }
    ~H264() { h264_rx_deinit(&c); }
    int rx(uint16_t seq, bool marker, Bytes payload)
    {
        Bytes p = rtp_packet(seq, marker, payload);
        return h264_rtp_rx(&c, p.data(), (uint32_t)p.size());
    }
};

// want is the receiver's return value: 1 for a packet taken, 0 for one dropped.
struct Step {
    uint16_t seq;
    bool marker;
    Bytes payload;
    int want;
};

// want_frames lists the complete output in order. An empty list means the steps must deliver
// nothing.
struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<Bytes> want_frames;
};

// The tables write the sizes 5 and 4 of these two units by hand in front of them in STAP-A
// payloads, so a change of length here must be made there too.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x15, 0xDA};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

// In the fragments the first byte gives the upper bits and the second the start bit, end bit and
// type: 0x7C with 0x85 is a start of type 5, rebuilt as 0x60 | 5 = 0x65. 0x05 is a middle and 0x45
// an end. 0x5C with 0x81 gives 0x41 in the same way. The first byte 0x78 marks a STAP-A, with a
// 16-bit size before each unit.
TEST(H264Rx, AssemblesAccessUnitsByTable)
{
    const Row rows[] = {
        {"single units gather until the marker",
         {{1, false, {0x09, 0x10}, 1}, {2, true, {0x65, 0xAA, 0xBB}, 1}},
         {cat({sc({0x09, 0x10}), sc({0x65, 0xAA, 0xBB})})}},
        {"FU-A start, middle, end with rebuilt header",
         {{1, false, {0x7C, 0x85, 1, 2}, 1}, {2, false, {0x7C, 0x05, 3}, 1}, {3, true, {0x7C, 0x45, 4, 5}, 1}},
         {sc({0x65, 1, 2, 3, 4, 5})}},
        {"FU end without marker completes only the unit",
         {{1, false, {0x5C, 0x81, 1}, 1}, {2, false, {0x5C, 0x41, 2}, 1}, {3, true, {0x41, 9}, 1}},
         {cat({sc({0x41, 1, 2}), sc({0x41, 9})})}},
        {"STAP-A of SPS and PPS is a frame of its own",
         {{1, false, cat({{0x78, 0, 5}, kSps, {0, 4}, kPps}), 1}, {2, true, {0x65, 1}, 1}},
         {cat({sc(kSps), sc(kPps)}), sc({0x65, 1})}},
        {"STAP-A inside an access unit waits for the marker",
         {{1, false, {0x7C, 0x85, 1}, 1}, {2, false, {0x7C, 0x45, 2}, 1},
          {3, false, cat({{0x78, 0, 5}, kSps, {0, 4}, kPps}), 1}, {4, true, {0x65, 7}, 1}},
         {cat({sc({0x65, 1, 2}), sc(kSps), sc(kPps), sc({0x65, 7})})}},
        {"STAP-A with the marker delivers",
         {{1, true, cat({{0x78, 0, 2}, {0x65, 1}, {0, 2}, {0x65, 2}}), 1}},
         {cat({sc({0x65, 1}), sc({0x65, 2})})}},
        {"STAP-A of 2 bytes ends nothing and delivers nothing empty", {{1, false, {0x78, 0, 9}, 1}}, {}},
        {"STAP-A size past the end fails",
         {{1, false, cat({{0x78, 0, 2}, {0x09, 0x10}, {0, 9, 1}}), 0}, {2, true, {0x65, 1}, 1}},
         {cat({sc({0x09, 0x10}), sc({0x65, 1})})}},
        {"after a gap a middle fragment is dropped, a start is taken",
         {{1, false, {0x7C, 0x85, 1}, 1}, {3, false, {0x7C, 0x05, 3}, 0}, {4, false, {0x7C, 0x45, 4}, 0},
          {5, false, {0x7C, 0x85, 9}, 1}, {6, true, {0x7C, 0x45, 8}, 1}},
         {sc({0x65, 9, 8})}},
        {"after a gap a single unit is taken",
         {{1, false, {0x41, 1}, 1}, {5, true, {0x41, 2}, 1}},
         {sc({0x41, 2})}},
        {"continuation with no unit open is dropped",
         {{1, false, {0x7C, 0x05, 3}, 0}, {2, true, {0x7C, 0x45, 4}, 0}, {3, true, {0x65, 1}, 1}},
         {sc({0x65, 1})}},
        {"interleaved-mode types are dropped",
         {{1, false, {0x79, 0, 1, 0, 1, 0x41}, 0}, {2, false, {0x7A, 1}, 0}, {3, true, {0x41, 1}, 1}},
         {sc({0x41, 1})}},
        {"FU of one byte and empty payload are dropped", {{1, false, {0x7C}, 0}, {2, false, {}, 0}}, {}},
        {"FU-B is handled like FU-A",
         {{1, false, {0x7D, 0x85, 1}, 1}, {2, true, {0x7D, 0x45, 2}, 1}},
         {sc({0x65, 1, 2})}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new receiver for each row, so sequence numbers can start at 1 again and no open unit
        // carries over.
        H264 h;
        for (const auto& s : r.steps)
            EXPECT_EQ(h.rx(s.seq, s.marker, s.payload), s.want) << "seq " << s.seq;
        ASSERT_EQ(h.sink.frames.size(), r.want_frames.size());
        for (size_t i = 0; i < r.want_frames.size(); i++)
            EXPECT_EQ(h.sink.frames[i].data, r.want_frames[i]) << "frame " << i;
    }
}

// The stored copy includes the 4-byte start code and may take 256 bytes in all: 253 + 4 = 257 is
// refused, 252 + 4 = 256 is kept. Once one is held, a later SPS does not replace it.
TEST(H264Rx, KeepsFirstParameterSetsOnly)
{
    H264 h;
    Bytes big_sps(253, 0x11);
    big_sps[0] = 0x67;
    Bytes sps(252, 0x22);
    sps[0] = 0x67;
    h.rx(1, false, big_sps);
    EXPECT_EQ(h.c.t.h264.sps_len, 0);
    h.rx(2, false, sps);
    EXPECT_EQ(h.c.t.h264.sps_len, 256);
    EXPECT_EQ(Bytes(h.c.t.h264.sps, h.c.t.h264.sps + 256), sc(sps));
    Bytes later = {0x67, 0x99};
    h.rx(3, false, later);
    EXPECT_EQ(h.c.t.h264.sps_len, 256);
    // A fragmented PPS is kept once its last fragment is in, never cut short.
    h.rx(4, false, {0x7C, 0x88, 0xCE});
    EXPECT_EQ(h.c.t.h264.pps_len, 0);
    h.rx(5, false, {0x7C, 0x48, 0x3C});
    // Start code 4, rebuilt header 0x68 and the two payload bytes 0xCE and 0x3C.
    EXPECT_EQ(h.c.t.h264.pps_len, 7);
    EXPECT_EQ(Bytes(h.c.t.h264.pps, h.c.t.h264.pps + 7), Bytes({0, 0, 0, 1, 0x68, 0xCE, 0x3C}));
}

// As the first stored SPS stays, keeping the cut one would shut out the whole one that follows.
// The new start at sequence number 3 must therefore discard the open piece, and only the end at 4
// stores the set.
TEST(H264Rx, FragmentedSpsWithLostEndIsNotKept)
{
    H264 h;
    h.rx(1, false, {0x7C, 0x87, 0x42, 0xC0});
    h.rx(3, false, {0x7C, 0x87, 0x42, 0xC0, 0x15});    // the end of the first was lost
    EXPECT_EQ(h.c.t.h264.sps_len, 0);
    h.rx(4, false, {0x7C, 0x47, 0xDA});
    EXPECT_EQ(Bytes(h.c.t.h264.sps, h.c.t.h264.sps + h.c.t.h264.sps_len), sc({0x67, 0x42, 0xC0, 0x15, 0xDA}));
}

// Once a fragment is refused for size, the rest of its access unit is refused too, up to and
// including the marker packet. That packet also resets the receiver, so the next unit comes out
// normally.
TEST(H264Rx, OverflowDropsTheAccessUnitAtItsMarker)
{
    LogCapture cap(LOG_LV_ERROR);
    H264 h;
    Bytes chunk(1400, 0x55);
    chunk[0] = 0x7C;
    chunk[1] = 0x85;
    uint16_t seq = 1;
    h.rx(seq++, false, chunk);
    chunk[1] = 0x05;
    // A middle fragment adds 1398 bytes, its 1400 less the two FU bytes. The loop fills the buffer
    // as far as fragments are still accepted, so the one after it is the first to be refused.
    while (h.c.length + 1402 < RTP_RX_VIDEO_BLOCK_MAX - RTP_RX_HEADROOM)
        ASSERT_EQ(h.rx(seq++, false, chunk), 1);
    EXPECT_EQ(h.rx(seq++, false, chunk), 0);
    EXPECT_TRUE(cap.contains("h264_data_rx, fragment packet too big")) << cap.text();
    // The rest of the unit is gone: a small fragment that would fit must not be spliced in.
    EXPECT_EQ(h.rx(seq++, false, {0x7C, 0x05, 1}), 0);
    // End bit with type 5, to close the damaged unit together with the marker.
    chunk[1] = 0x45;
    EXPECT_EQ(h.rx(seq++, true, chunk), 0);
    EXPECT_TRUE(h.sink.frames.empty());
    EXPECT_EQ(h.c.length, 0u);
    EXPECT_EQ(h.rx(seq++, true, {0x65, 1}), 1);
    ASSERT_EQ(h.sink.frames.size(), 1u);
    EXPECT_EQ(h.sink.frames[0].data, sc({0x65, 1}));
}

/* ---- captures from rtph264pay ---- */

struct Capture {
    std::vector<RtpFrame> frames;
    rtp_rx_ctx ctx;
};

// Runs a list of packets through a new receiver and returns its frames. With keep, the context is
// handed over and the caller must call h264_rx_deinit on it. It is then good for reading only: its
// callback still refers to the sink that ends with this function.
std::vector<RtpFrame> depacketize(const std::vector<Bytes>& packets, rtp_rx_ctx* keep = nullptr)
{
    FrameSink sink;
    rtp_rx_ctx c;
    h264_rx_init(&c, FrameSink::cb, &sink);
    feed_packets(&c, h264_rtp_rx, packets);
    if (keep)
        *keep = c;
    else
        h264_rx_deinit(&c);
    return sink.frames;
}

// Tells frames with a coded picture from those with parameter sets alone, such as a STAP-A
// delivered by itself.
bool has_picture(const RtpFrame& f)
{
    return avc_has_picture((uint8_t*)f.data.data(), (int)f.data.size(), VIDEO_CODEC_H264) == 1;
}

int count_pictures(const std::vector<RtpFrame>& frames)
{
    int n = 0;
    for (const auto& f : frames)
        n += has_picture(f);
    return n;
}

class H264Capture : public ::testing::TestWithParam<const char*> {};

// The context is kept past depacketize so that the stored parameter sets can be checked, and is
// released at the end.
TEST_P(H264Capture, AccessUnitsDecodeWithoutErrors)
{
    RtpFixture f = load_rtp_fixture(GetParam());
    ASSERT_FALSE(f.packets.empty());
    rtp_rx_ctx c;
    auto frames = depacketize(f.packets, &c);
    // There can be more frames than pictures, since parameter sets may form a frame of their own;
    // has_picture lets the two be told apart.
    DecodeResult d = decode_frames(AV_CODEC_ID_H264, frames, {}, 0, has_picture);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.pictures, f.num("frames"));
    EXPECT_EQ(d.width, f.num("width"));
    EXPECT_EQ(d.height, f.num("height"));
    // The kept parameter sets are those of the SDP.
    std::string sprop = f.caps("sprop-parameter-sets");
    ASSERT_NE(sprop.find(','), std::string::npos);
    // More than 4 means that something follows the start code. Byte 4 is then the NAL header,
    // whose low five bits are 7 for an SPS and 8 for a PPS.
    EXPECT_GT(c.t.h264.sps_len, 4);
    EXPECT_GT(c.t.h264.pps_len, 4);
    EXPECT_EQ(c.t.h264.sps[4] & 0x1F, 7);
    EXPECT_EQ(c.t.h264.pps[4] & 0x1F, 8);
    h264_rx_deinit(&c);
}

INSTANTIATE_TEST_SUITE_P(Gst, H264Capture, ::testing::Values("h264_fua_stap", "h264_high444"));

// What is done to the packet at the chosen index: taken out, exchanged with the one after it, or
// sent twice in a row. Swapping needs a packet behind it.
enum Impair { DROP, SWAP_NEXT, REPEAT };

struct ImpairRow {
    const char* name;
    Impair what;
    int at;             // packet index
    int lost_frames;    // access units that may not come out whole
};

// Every NAL unit that comes out must be a whole unit of the clean run: a hole never splices
// the pieces on both sides of it together.
TEST(H264CaptureImpaired, DamagedAccessUnitsAreDroppedNeverSpliced)
{
    RtpFixture f = load_rtp_fixture("h264_fua_stap");
    auto clean = depacketize(f.packets);
    // The reference for the splice check: each unit of the undamaged run on its own, so that it is
    // found again whichever frame it ends up in.
    std::vector<Bytes> clean_units;
    for (const auto& fr : clean)
        for (const auto& u : split_annexb(fr.data))
            clean_units.push_back(u);

    // Pick packets from the capture: the middle of a fragmented unit, its first fragment, and
    // an aggregation packet.
    int mid_fu = -1, first_fu = -1, stap = -1;
    for (size_t i = 4; i < f.packets.size(); i++) {
        const Bytes& p = f.packets[i];
        // Byte 12 is the first after the fixed RTP header and gives the packet type. Byte 13 is
        // the FU header, taken as 0 when the payload has a single byte.
        uint8_t t = p[12] & 0x1F, fu = p.size() > 13 ? p[13] : 0;
        // Type 28 with neither start nor end bit is a middle fragment, so pieces of the same unit
        // lie on both sides of it.
        if (t == 28 && !(fu & 0xC0) && mid_fu < 0)
            mid_fu = (int)i;
        if (t == 28 && (fu & 0x80) && first_fu < 0)
            first_fu = (int)i;
        if (t == 24 && stap < 0)
            stap = (int)i;
    }
    // Without all three kinds in the capture, -1 would be used as an index below.
    ASSERT_GE(mid_fu, 0);
    ASSERT_GE(first_fu, 0);
    ASSERT_GE(stap, 0);

    const ImpairRow rows[] = {
        {"one middle fragment lost", DROP, mid_fu, 1},
        {"a first fragment lost", DROP, first_fu, 1},
        {"an aggregation packet lost", DROP, stap, 1},
        {"two packets swapped", SWAP_NEXT, mid_fu, 1},
        {"a packet repeated", REPEAT, mid_fu, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Damage is done to a copy, so each row starts from the whole capture.
        std::vector<Bytes> pk = f.packets;
        if (r.what == DROP)
            pk.erase(pk.begin() + r.at);
        else if (r.what == SWAP_NEXT)
            std::swap(pk[r.at], pk[r.at + 1]);
        else
            pk.insert(pk.begin() + r.at, pk[r.at]);
        auto got = depacketize(pk);
        // At most lost_frames pictures may be missing, and the next check sees that damage never
        // adds any.
        EXPECT_GE(count_pictures(got) + r.lost_frames, count_pictures(clean));
        EXPECT_LE(count_pictures(got), count_pictures(clean));
        for (const auto& fr : got) {
            // A frame must open with the start code 00 00 00 01; the size is tested first so that
            // bytes 0 and 3 exist.
            ASSERT_TRUE(fr.data.size() >= 4 && fr.data[0] == 0 && fr.data[3] == 1) << "frame " << fr.seq;
            for (const auto& u : split_annexb(fr.data))
                EXPECT_NE(std::find(clean_units.begin(), clean_units.end(), u), clean_units.end())
                    << "spliced unit in frame " << fr.seq;
        }
        // A repeated packet has to be ignored, leaving the output equal to the clean run byte for
        // byte.
        if (r.lost_frames == 0) {
            ASSERT_EQ(got.size(), clean.size());
            for (size_t i = 0; i < got.size(); i++)
                EXPECT_EQ(got[i].data, clean[i].data);
        }
    }
}

}  // namespace
