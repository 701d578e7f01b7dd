/*
 * Checks that the MJPEG receiver turns RTP payloads, which carry only scan data and a short
 * header, back into complete JPEG images. jpeg_hdr builds payloads, the Mjpeg fixture sends them
 * through one receive context into a FrameSink, and find_marker and header_len locate segments in
 * the image that comes out. The table tests cover quantization scaling, the rebuilt header fields
 * and the framing of packets into images. The capture tests then hand real streams to a decoder,
 * once as recorded and once rewritten so that the receiver has to compute the quantization tables
 * itself.
 */
#include "mjpeg_rtp_rx.h"

#include <gtest/gtest.h>

#include "media_util.h"
#include "rtp_fixture.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Mjpeg {
    rtp_rx_ctx c;
    FrameSink sink;
    // The default size of 0 by 0 stands for a stream whose SDP gave none.
    Mjpeg(uint32_t w = 0, uint32_t h = 0)
    {
        mjpeg_rx_init(&c, FrameSink::cb, &sink);
        mjpeg_rx_set_size(&c, w, h);
    }
    ~Mjpeg() { mjpeg_rx_deinit(&c); }
    int rx(uint16_t seq, bool marker, Bytes payload)
    {
        Bytes p = rtp_packet(seq, marker, payload);
        return mjpeg_rtp_rx(&c, p.data(), (uint32_t)p.size());
    }
};

Bytes jpeg_hdr(uint32_t offset, uint8_t type, uint8_t q, uint8_t w8, uint8_t h8, Bytes rest = {})
{
    // The offset is 24 bits, high byte first, and sizes count blocks of 8 pixels: 80 by 60 means
    // 640x480. One byte reaches 255 * 8 = 2040 at most, so a larger picture has to send 0 and get
    // its size elsewhere.
    Bytes p = {0, (uint8_t)(offset >> 16), (uint8_t)(offset >> 8), (uint8_t)offset, type, q, w8, h8};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// Segments of a JPEG header: marker -> offsets where it starts.
std::vector<size_t> find_marker(const Bytes& d, uint8_t m, size_t end)
{
    std::vector<size_t> at;
    // This looks for byte pairs and does not walk segment lengths, so a table holding 0xFF
    // followed by m would match too. The in-band tables of these tests stay below 0xFF, and
    // callers pass the header length as end to keep scan data out of the search.
    for (size_t i = 0; i + 1 < end; i++)
        if (d[i] == 0xFF && d[i + 1] == m)
            at.push_back(i);
    return at;
}

size_t header_len(const Bytes& d)
{
    auto sos = find_marker(d, 0xDA, d.size());
    // The SOS segment of a three-component image takes 14 bytes, 2 of marker and 12 counted by its
    // length field; the scan starts right behind it. A result of 0 means that no SOS was found.
    return sos.empty() ? 0 : sos[0] + 14;
}

TEST(JpegTables, ScaleByQ)
{
    const struct {
        int q;
        uint8_t lum0, chm_last;
    } rows[] = {
        {50, 16, 99},    // factor 100: the base tables
        {0, 255, 255},   // factor 5000, clamped
        {1, 255, 255},
        {25, 32, 198},   // factor 200
        {75, 8, 50},     // factor 50
        {100, 1, 2},     // factor 2, never below 1
        {127, 1, 2},
    };
    // Entries 0 and 127 are the first luminance and the last chrominance value, 16 and 99 at
    // factor 100. Factor 50 turns 99 into 50, not 49, so the division rounds. Factor 2 rounds 16
    // down to 0, which is raised to 1, and 99 to 2.
    for (const auto& r : rows) {
        uint8_t t[128];
        jpeg_make_tables(r.q, t);
        EXPECT_EQ(t[0], r.lum0) << "Q " << r.q;
        EXPECT_EQ(t[127], r.chm_last) << "Q " << r.q;
    }
}

TEST(MjpegRx, RebuildsHeadersByTable)
{
    // Both inband and scan must be filled before rows is built, since the lambda in the table runs
    // at once and copies them.
    Bytes inband(128);
    for (int i = 0; i < 128; i++)
        inband[i] = (uint8_t)(i + 1);
    Bytes scan = {0x12, 0x34, 0x56};

    struct Row {
        const char* name;
        Bytes payload;
        uint32_t sdp_w, sdp_h;
        int want_w, want_h;
        uint8_t want_sampling;
        int want_dqt;
        int want_dri;           // 0 = no DRI segment
        size_t want_hdr_len;    // 0 = not checked
    };
    // Restart header: the interval 16 in two bytes, then 0xFFFF. It sits between the main header
    // and the scan, and types from 64 up carry it, so type 65 is type 1 with restart markers.
    Bytes rst = {0, 16, 0xFF, 0xFF};
    const Row rows[] = {
        {"type 1 Q 50 640x480", jpeg_hdr(0, 1, 50, 80, 60, scan), 0, 0, 640, 480, 0x22, 2, 0, 623},
        {"type 0 is 2x1 sampling", jpeg_hdr(0, 0, 50, 80, 60, scan), 0, 0, 640, 480, 0x21, 2, 0, 623},
        {"Q 255 with in-band tables", jpeg_hdr(0, 1, 255, 80, 60, [&] {
             Bytes b = {0, 0, 0, 128};
             b.insert(b.end(), inband.begin(), inband.end());
             b.insert(b.end(), scan.begin(), scan.end());
             return b;
         }()), 0, 0, 640, 480, 0x22, 2, 0, 623},
        {"Q 255 with table length 0", jpeg_hdr(0, 1, 255, 80, 60, cat({{0, 0, 0, 0}, scan})), 0, 0, 640, 480,
         0x22, 2, 0, 623},
        {"width 0 takes the SDP size", jpeg_hdr(0, 1, 50, 0, 0, scan), 2560, 1440, 2560, 1440, 0x22, 2, 0, 0},
        {"width 0 without SDP size is 2048", jpeg_hdr(0, 1, 50, 0, 0, scan), 0, 0, 2048, 2048, 0x22, 2, 0, 0},
        {"type 65 restart interval 16", jpeg_hdr(0, 65, 50, 80, 60, cat({rst, scan})), 0, 0, 640, 480, 0x22, 2,
         16, 629},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Mjpeg m(r.sdp_w, r.sdp_h);
        ASSERT_EQ(m.rx(1, true, r.payload), 1);
        ASSERT_EQ(m.sink.frames.size(), 1u);
        const Bytes& d = m.sink.frames[0].data;
        size_t hl = header_len(d);
        ASSERT_GT(hl, 0u);
        if (r.want_hdr_len) {
            EXPECT_EQ(hl, r.want_hdr_len);
        }
        // Behind the header only the untouched scan and the end marker may follow; leftovers of a
        // restart or table header would show up here.
        EXPECT_EQ(Bytes(d.begin() + hl, d.end()), cat({scan, {0xFF, 0xD9}}));
        auto sof = find_marker(d, 0xC0, hl);
        ASSERT_EQ(sof.size(), 1u);
        // In the SOF segment the height comes at offset 5, before the width at 7, and the first
        // component's sampling factors are at 11.
        EXPECT_EQ(d[sof[0] + 5] << 8 | d[sof[0] + 6], r.want_h);
        EXPECT_EQ(d[sof[0] + 7] << 8 | d[sof[0] + 8], r.want_w);
        EXPECT_EQ(d[sof[0] + 11], r.want_sampling);
        auto dqt = find_marker(d, 0xDB, hl);
        EXPECT_EQ((int)dqt.size(), r.want_dqt);
        auto dri = find_marker(d, 0xDD, hl);
        if (r.want_dri) {
            ASSERT_EQ(dri.size(), 1u);
            // The DRI segment is 6 bytes long, which is why the header grows from 623 to 629 in
            // that row.
            EXPECT_LT(dri[0], dqt[0]);
            EXPECT_EQ(d[dri[0] + 4] << 8 | d[dri[0] + 5], r.want_dri);
        } else {
            EXPECT_TRUE(dri.empty());
        }
        int w = 0, h = 0;
        EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_JPEG, (uint8_t*)d.data(), (uint32_t)d.size(), &w, &h), 0);
        EXPECT_EQ(w, r.want_w);
        EXPECT_EQ(h, r.want_h);
    }
}

TEST(MjpegRx, InBandTablesAreCopiedAndQ255FallsBackToFactor2)
{
    Bytes inband(128);
    // Descending values make the two halves differ: 200 to 137 for luminance, 136 to 73 for
    // chrominance. Swapped tables would therefore fail.
    for (int i = 0; i < 128; i++)
        inband[i] = (uint8_t)(200 - i);
    Mjpeg m;
    Bytes p = jpeg_hdr(0, 1, 255, 80, 60, {0, 0, 0, 128});
    p.insert(p.end(), inband.begin(), inband.end());
    p.push_back(0x77);
    ASSERT_EQ(m.rx(1, true, p), 1);
    const Bytes& d = m.sink.frames.at(0).data;
    auto dqt = find_marker(d, 0xDB, header_len(d));
    ASSERT_EQ(dqt.size(), 2u);
    // The tables start at payload byte 12, after 8 bytes of main header and 4 of table header. In
    // a DQT segment the 64 values follow 5 bytes of marker, length and table id.
    EXPECT_EQ(Bytes(d.begin() + dqt[0] + 5, d.begin() + dqt[0] + 69), Bytes(p.begin() + 12, p.begin() + 76));
    EXPECT_EQ(Bytes(d.begin() + dqt[1] + 5, d.begin() + dqt[1] + 69), Bytes(p.begin() + 76, p.begin() + 140));
    EXPECT_EQ(d[dqt[1] + 4], 1);

    Mjpeg z;
    // Q 255 with a table length of 0 gives the receiver nothing to copy, so the tables must equal
    // those computed for Q 100.
    ASSERT_EQ(z.rx(1, true, jpeg_hdr(0, 1, 255, 80, 60, {0, 0, 0, 0, 0x77})), 1);
    const Bytes& e = z.sink.frames.at(0).data;
    uint8_t want[128];
    jpeg_make_tables(100, want);
    auto dq = find_marker(e, 0xDB, header_len(e));
    ASSERT_EQ(dq.size(), 2u);
    EXPECT_EQ(Bytes(e.begin() + dq[0] + 5, e.begin() + dq[0] + 69), Bytes(want, want + 64));
}

TEST(MjpegRx, FramingByTable)
{
    struct Step {
        uint16_t seq;
        bool marker;
        Bytes payload;
        int want;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<Bytes> want_tails;   // scan bytes + end marker of each frame
    };
    // The offset counts scan bytes, so a packet following two of them carries 2, and 0 marks the
    // first packet of an image. All four short payloads have the marker bit set and still must not
    // deliver anything: a 7-byte header, a cut restart header, a cut table header, and a table
    // length of 64 with two bytes behind it.
    const Row rows[] = {
        {"two packets make one frame",
         {{1, false, jpeg_hdr(0, 1, 50, 2, 2, {1, 2}), 1}, {2, true, jpeg_hdr(2, 1, 50, 2, 2, {3, 4}), 1}},
         {{1, 2, 3, 4, 0xFF, 0xD9}}},
        {"an end marker already there is not doubled",
         {{1, true, jpeg_hdr(0, 1, 50, 2, 2, {1, 0xFF, 0xD9}), 1}},
         {{1, 0xFF, 0xD9}}},
        {"continuation without its first packet is dropped",
         {{1, true, jpeg_hdr(100, 1, 50, 2, 2, {1, 2}), 0}, {2, true, jpeg_hdr(0, 1, 50, 2, 2, {5}), 1}},
         {{5, 0xFF, 0xD9}}},
        {"a new first packet starts afresh",
         {{1, false, jpeg_hdr(0, 1, 50, 2, 2, {1}), 1}, {2, true, jpeg_hdr(0, 1, 50, 2, 2, {9}), 1}},
         {{9, 0xFF, 0xD9}}},
        {"short payloads are dropped",
         {{1, true, {0, 0, 0, 0, 1, 50, 2}, 0},
          {2, true, jpeg_hdr(0, 65, 50, 2, 2, {0, 1}), 0},
          {3, true, jpeg_hdr(0, 1, 255, 2, 2, {0, 0}), 0},
          {4, true, jpeg_hdr(0, 1, 255, 2, 2, {0, 0, 0, 64, 1, 2}), 0}},
         {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Mjpeg m;
        for (const auto& s : r.steps)
            EXPECT_EQ(m.rx(s.seq, s.marker, s.payload), s.want) << "seq " << s.seq;
        ASSERT_EQ(m.sink.frames.size(), r.want_tails.size());
        for (size_t i = 0; i < r.want_tails.size(); i++) {
            const Bytes& d = m.sink.frames[i].data;
            EXPECT_EQ(Bytes(d.begin() + header_len(d), d.end()), r.want_tails[i]);
        }
    }
}

TEST(MjpegCapture, RebuiltImagesDecodeAndProbe)
{
    RtpFixture f = load_rtp_fixture("mjpeg_420");
    ASSERT_FALSE(f.packets.empty());
    FrameSink sink;
    rtp_rx_ctx c;
    mjpeg_rx_init(&c, FrameSink::cb, &sink);
    feed_packets(&c, mjpeg_rtp_rx, f.packets);
    mjpeg_rx_deinit(&c);
    ASSERT_EQ((int)sink.frames.size(), f.num("frames"));

    DecodeResult d = decode_frames(AV_CODEC_ID_MJPEG, sink.frames);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.pictures, f.num("frames"));
    EXPECT_EQ(d.width, f.num("width"));
    EXPECT_EQ(d.height, f.num("height"));

    std::string want = std::to_string(f.num("width")) + "x" + std::to_string(f.num("height"));
    // An independent parser has to read the same size from each rebuilt header as the fixture
    // states.
    for (const auto& fr : sink.frames)
        EXPECT_EQ(ffprobe_size(fr.data, ".jpg"), want);
    int w = 0, h = 0;
    ASSERT_EQ(avc_parse_video_size(VIDEO_CODEC_JPEG, sink.frames[0].data.data(), (uint32_t)sink.frames[0].data.size(),
                                   &w, &h), 0);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), want);
}

TEST(MjpegCapture, ComputedTablesDecode)
{
    // The capture's scan re-sent as Q 80 without in-band tables: the tables computed here must
    // make a JPEG the decoder accepts too.
    RtpFixture f = load_rtp_fixture("mjpeg_420");
    FrameSink sink;
    rtp_rx_ctx c;
    mjpeg_rx_init(&c, FrameSink::cb, &sink);
    for (const auto& pk : f.packets) {
        Bytes p(pk);
        uint8_t* pl = p.data() + 12;
        uint32_t off = (uint32_t)pl[1] << 16 | pl[2] << 8 | pl[3];
        Bytes out(p.begin(), p.begin() + 12 + 8);
        size_t body = 12 + 8;
        // The first packet of an image has a 4-byte table header, whose last two bytes give the
        // table length, and then the tables. Skipping both leaves pure scan data; the offsets of
        // later packets stay right because they do not count the tables.
        if (off == 0)
            body += 4 + (pl[10] << 8 | pl[11]);
        // Byte 5 of the JPEG header is Q; 80 is below 128, so the receiver must not look for
        // in-band tables.
        out[12 + 5] = 80;
        out.insert(out.end(), p.begin() + body, p.end());
        mjpeg_rtp_rx(&c, out.data(), (uint32_t)out.size());
    }
    mjpeg_rx_deinit(&c);
    ASSERT_EQ((int)sink.frames.size(), f.num("frames"));
    DecodeResult d = decode_frames(AV_CODEC_ID_MJPEG, sink.frames);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.pictures, f.num("frames"));
}

}  // namespace
