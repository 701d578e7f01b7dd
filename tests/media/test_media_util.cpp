/*
 * Checks the media helpers against fixed tables: codec and pixel format numbers, opening FFmpeg
 * decoders, splitting an Annex B byte stream into units, telling their types apart and reading the
 * picture size from headers. Most cases are rows of literal bytes or hex text with the expected
 * result beside them, so a new case is usually one more row. The last suite works on captured RTP
 * packets instead: it feeds them through the H.264 and H.265 receivers, joins the resulting frames
 * and compares the parsed size with what ffprobe says.
 */
#include "media_util.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

#include "../rtsp/rtp_fixture.h"
#include "h264_rtp_rx.h"
#include "h265_rtp_rx.h"
#include "log_capture.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

typedef std::vector<uint8_t> Bytes;

// Takes two digits per byte, so "42010f" becomes 0x42, 0x01, 0x0F. An odd last digit is dropped
// without an error, and a pair such as "zz" makes std::stoi throw, which fails the test.
Bytes hex(const std::string& s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    return b;
}

TEST(MediaCodecMap, VideoAndAudioIdsByTable)
{
    // Each pair is checked in both directions, so an application id must map to one FFmpeg id and
    // back to itself. Application ids start at 1, which leaves 0 free to mean "unknown" on the way
    // back.
    const struct {
        int app, av;
    } video[] = {{1, AV_CODEC_ID_H264}, {2, AV_CODEC_ID_MPEG4}, {3, AV_CODEC_ID_MJPEG}, {4, AV_CODEC_ID_HEVC}},
      audio[] = {{1, AV_CODEC_ID_PCM_ALAW}, {2, AV_CODEC_ID_PCM_MULAW}, {3, AV_CODEC_ID_ADPCM_G726},
                 {4, AV_CODEC_ID_AAC},       {5, AV_CODEC_ID_ADPCM_G722}, {6, AV_CODEC_ID_OPUS}};
    for (const auto& r : video) {
        EXPECT_EQ(to_video_avcodec_id(r.app), r.av) << r.app;
        EXPECT_EQ(to_video_codec(r.av), r.app) << r.app;
    }
    for (const auto& r : audio) {
        EXPECT_EQ(to_audio_avcodec_id(r.app), r.av) << r.app;
        EXPECT_EQ(to_audio_codec(r.av), r.app) << r.app;
    }
    // FFmpeg's numbers as the recordings and settings know them.
    EXPECT_EQ(to_video_avcodec_id(1), 27);
    // The tables above compare enum names and would still pass if FFmpeg renumbered its codecs.
    // The literal numbers fail in that case: 173 is HEVC, 86018 AAC and 86076 Opus.
    EXPECT_EQ(to_video_avcodec_id(4), 173);
    EXPECT_EQ(to_audio_avcodec_id(4), 86018);
    EXPECT_EQ(to_audio_avcodec_id(6), 86076);
    // The bad ids sit on both sides of the range: 0 and -1 below it, 5 one past the last video id.
    // Audio has six ids, so its first bad one above is 7.
    for (int bad : {0, 5, -1, 100})
        EXPECT_EQ(to_video_avcodec_id(bad), AV_CODEC_ID_NONE) << bad;
    for (int bad : {0, 7, -1})
        EXPECT_EQ(to_audio_avcodec_id(bad), AV_CODEC_ID_NONE) << bad;
    EXPECT_EQ(to_audio_codec(86018), 4);
    EXPECT_EQ(to_video_codec(AV_CODEC_ID_VP8), 0);
    EXPECT_EQ(to_audio_codec(AV_CODEC_ID_MP3), 0);
}

TEST(MediaCodecMap, PixelFormatsByTable)
{
    // The position in the array is the application's id, so inserting an entry shifts the
    // expectation of each id after it. Ids 8 and 10 are both BGRA and 2 and 11 both YUV420P, so a
    // pixel format does not lead back to a single id.
    const AVPixelFormat want[] = {AV_PIX_FMT_NONE,    AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YVYU422,
                                  AV_PIX_FMT_UYVY422, AV_PIX_FMT_NV12,    AV_PIX_FMT_NV21,    AV_PIX_FMT_RGB24,
                                  AV_PIX_FMT_BGRA,    AV_PIX_FMT_ARGB,    AV_PIX_FMT_BGRA,    AV_PIX_FMT_YUV420P,
                                  AV_PIX_FMT_BGR24,   AV_PIX_FMT_RGBA,    AV_PIX_FMT_YUV422P, AV_PIX_FMT_NONE};
    for (int id = 0; id <= 15; id++)
        EXPECT_EQ(to_avpixel_format(id), want[id]) << id;
    // AV_PIX_FMT_NONE is -1, so a negative id ends in the same answer as ids 0 and 15.
    EXPECT_EQ(to_avpixel_format(-3), -1);
}

TEST(MediaCodecLock, OpensAndClosesThroughTheLock)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Zero is success here, as with avcodec_open2, while media_codec_open below reports success as
    // 1. Closing does not release the context itself, so it still has to be freed.
    EXPECT_EQ(avcodec_thread_open(c, codec, nullptr), 0);
    EXPECT_EQ(avcodec_thread_close(c), 0);
    avcodec_free_context(&c);
}

// The AudioSpecificConfig of AAC-LC, 16 kHz, mono.
const uint8_t kAacConfig[] = {0x14, 0x08};

TEST(MediaCodecOpen, CopiesTheExtradataAndOpensByTable)
{
    const struct {
        const char* name;
        AVCodecID ctx_id;           // what the context was made for
        AVCodecID open_id;          // what it is opened with
        const uint8_t* extra;
        int len;
        int want;
    } rows[] = {
        {"aac with its config", AV_CODEC_ID_AAC, AV_CODEC_ID_AAC, kAacConfig, 2, 1},
        {"h264 without extradata", AV_CODEC_ID_H264, AV_CODEC_ID_H264, nullptr, 0, 1},
        {"a length without bytes is none", AV_CODEC_ID_H264, AV_CODEC_ID_H264, nullptr, 5, 1},
        {"context of another codec", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, nullptr, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh capture for each row, made before the open, keeps the failure line of one row
        // from satisfying the check of another.
        LogCapture log;
        AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(r.ctx_id));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(media_codec_open(c, avcodec_find_decoder(r.open_id), r.extra, r.len, "row"), r.want);
        if (r.extra) {
            ASSERT_EQ(c->extradata_size, r.len);
            EXPECT_EQ(memcmp(c->extradata, r.extra, (size_t)r.len), 0);
            // FFmpeg's bitstream readers may read past the end of the extradata, so the copy needs
            // AV_INPUT_BUFFER_PADDING_SIZE zero bytes behind it. For the AAC row these start at
            // offset 2, right after 0x14 0x08.
            for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; i++)
                ASSERT_EQ(c->extradata[r.len + i], 0) << "padding byte " << i;
        } else {
            EXPECT_EQ(c->extradata_size, 0);
        }
        // The failure line must appear exactly when the open fails. Its prefix "row" is the last
        // argument of media_codec_open, which lets a log reader tell the callers apart.
        EXPECT_EQ(log.contains("row, avcodec_thread_open failed"), r.want == 0);
        // Only a context that was opened is closed, but the free below runs for failed rows too;
        // it also releases the extradata held by the context.
        if (r.want == 1) {
            EXPECT_EQ(avcodec_thread_close(c), 0);
        }
        avcodec_free_context(&c);
    }
}

TEST(AnnexB, FindStartCodeByTable)
{
    const struct {
        const char* name;
        Bytes data;
        int want;   // offset, -1 = end
    } rows[] = {
        {"at the start", {0, 0, 1, 0x65}, 0},
        {"after junk", {9, 9, 0, 0, 1}, 2},
        {"four-byte code found at its 00 00 01", {0, 0, 0, 1, 0x67}, 1},
        {"none", {0, 0, 2, 0, 0}, -1},
        {"cut at the end", {5, 0, 0}, -1},
        {"empty", {}, -1},
    };
    for (const auto& r : rows) {
        const uint8_t* b = r.data.data();
        const uint8_t* e = b + r.data.size();
        const uint8_t* got = avc_find_startcode(b, e);
        // "Not found" is the end pointer and not NULL, so callers compare with the end. An empty
        // range gives its own end, and two zeros cut off before the 1 do not count as a start
        // code.
        EXPECT_EQ(got == e ? -1 : (int)(got - b), r.want) << r.name;
    }
}

TEST(AnnexB, NextUnitByTable)
{
    // The length includes the start code: four bytes of code and two of unit give 6. In the second
    // row the next unit begins at 5, so the extra zero of a four-byte code belongs to the unit it
    // opens and not to the one before. A last unit returns the end of the data as next; NULL is
    // kept for data without any start code.
    const struct {
        const char* name;
        Bytes data;
        int want_sc, want_len, want_next;   // next: offset, -1 = NULL
    } rows[] = {
        {"four-byte code then three-byte code", cat({sc({0x67, 1}), sc({0x68, 2}, false)}), 4, 6, 6},
        {"three-byte code then four-byte code", cat({sc({0x67, 1}, false), sc({0x68, 2})}), 3, 5, 5},
        {"single unit runs to the end", sc({0x65, 1, 2, 3}), 4, 8, 8},
        {"no start code", {1, 2, 3}, 0, 3, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes d = r.data;
        int sc_len = -1, len = -1;
        uint8_t* next = avc_get_next_nalu(d.data(), (int)d.size(), &sc_len, &len);
        EXPECT_EQ(sc_len, r.want_sc);
        EXPECT_EQ(len, r.want_len);
        EXPECT_EQ(next == nullptr ? -1 : (int)(next - d.data()), r.want_next);
    }
}

TEST(AnnexB, UnitTypesByTable)
{
    // The same first byte is read by both codecs' rules: H.264 takes the low five bits, H.265 the
    // six bits above the lowest. So 0x67 is 7 (0x67 & 0x1F) in one and 51 (0x67 >> 1 & 0x3F) in
    // the other. A unit without a start code is typed from its first byte, and empty data or a
    // bare start code gives 0.
    const struct {
        Bytes unit;
        int h264, h265;
    } rows[] = {
        {sc({0x67, 0}), 7, 51},
        {sc({0x65}, false), 5, 50},
        {{0x41, 1}, 1, 32},
        {sc({0x40, 1}), 0, 32},
        {sc({0x42, 1}), 2, 33},
        {sc({0x26, 1}, false), 6, 19},
        {{}, 0, 0},
        {{0, 0, 0, 1}, 0, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(avc_h264_nalu_type(r.unit.data(), (int)r.unit.size()), r.h264);
        EXPECT_EQ(avc_h265_nalu_type(r.unit.data(), (int)r.unit.size()), r.h265);
    }
}

TEST(AnnexB, ParameterSetsAndPicturesByTable)
{
    const Bytes sps = sc({0x67, 0x42, 0xC0, 0x15}), pps = sc({0x68, 0xCE}), idr = sc({0x65, 0x88});
    const Bytes vps5 = sc({0x40, 1, 0xC}), sps5 = sc({0x42, 1, 1}), pps5 = sc({0x44, 1, 0xC0}),
                idr5 = sc({0x26, 1, 0xAF});
    // 600 bytes plus the start code exceed the 512-byte limit. In its row a small SPS follows,
    // which must still be picked up: an oversized set is passed over and does not end the search.
    Bytes big_sps = sc(Bytes(600, 0x67));
    const struct {
        const char* name;
        int codec;
        Bytes frame;
        int want_ret;
        Bytes want_sps, want_pps, want_vps;
        int want_picture;
    } rows[] = {
        {"H.264 key frame", VIDEO_CODEC_H264, cat({sps, pps, idr}), 1, sps, pps, {}, 1},
        {"H.264 three-byte codes kept as they are", VIDEO_CODEC_H264,
         cat({sc({0x67, 1}, false), sc({0x68, 2}, false)}), 1, sc({0x67, 1}, false), sc({0x68, 2}, false), {}, 0},
        {"H.264 without PPS", VIDEO_CODEC_H264, cat({sps, idr}), 0, sps, {}, {}, 1},
        {"H.264 SPS over 512 bytes not kept", VIDEO_CODEC_H264, cat({big_sps, pps, sps}), 1, sps, pps, {}, 0},
        {"H.264 P slice", VIDEO_CODEC_H264, sc({0x41, 0x9A}), 0, {}, {}, {}, 1},
        {"H.265 key frame", VIDEO_CODEC_H265, cat({vps5, sps5, pps5, idr5}), 1, sps5, pps5, vps5, 1},
        {"H.265 without VPS", VIDEO_CODEC_H265, cat({sps5, pps5, idr5}), 0, sps5, pps5, {}, 1},
        {"H.265 parameter sets only", VIDEO_CODEC_H265, cat({vps5, sps5, pps5}), 1, sps5, pps5, vps5, 0},
        {"H.265 end of sequence counts as a picture", VIDEO_CODEC_H265, sc({0x48, 1}), 0, {}, {}, {}, 1},
        {"H.265 SEI is no picture", VIDEO_CODEC_H265, sc({0x4E, 1, 5}), 0, {}, {}, {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Zeroed lengths make a set that was not found compare equal to the empty expectation,
        // since the checks below build their bytes from the length fields. Kept sets include their
        // start code.
        AVC_PARAM_SETS ps;
        memset(&ps, 0, sizeof(ps));
        Bytes f = r.frame;
        EXPECT_EQ(avc_get_param_sets(f.data(), (int)f.size(), r.codec, &ps), r.want_ret);
        EXPECT_EQ(Bytes(ps.sps, ps.sps + ps.sps_len), r.want_sps);
        EXPECT_EQ(Bytes(ps.pps, ps.pps + ps.pps_len), r.want_pps);
        EXPECT_EQ(Bytes(ps.vps, ps.vps + ps.vps_len), r.want_vps);
        EXPECT_EQ(avc_has_picture(f.data(), (int)f.size(), r.codec), r.want_picture);
    }
}

// Joining between key frames: what the decoder may start from, and which of those are key frames.
TEST(AnnexB, WhereDecodingCanStartByTable)
{
    const Bytes sps = sc({0x67, 0x42, 0xC0, 0x15}), pps = sc({0x68, 0xCE}), idr = sc({0x65, 0x88});
    // first_mb_in_slice 0, then slice_type 5 (P) or 7 (I).
    const Bytes p = sc({0x41, 0x9A}), i = sc({0x21, 0x88}), sei = sc({0x06, 0x06, 0x01, 0xC4});
    const Bytes vps5 = sc({0x40, 1, 0xC}), idr5 = sc({0x26, 1, 0xAF}), cra5 = sc({0x2A, 1, 0xAF}),
                trail5 = sc({0x02, 1, 0xD0}), sei5 = sc({0x4E, 1, 5});
    // Start kind and key flag are separate answers. A P slice behind a recovery point SEI is
    // AVC_UNIT_START with key 0: decoding may begin there, but code that waits for a real key
    // frame must not take it for one. Parameter sets alone are neither, and do not turn a
    // following P picture into a start.
    const struct {
        const char* name;
        int codec;
        Bytes unit;
        int want;
        int key;    // a key frame, not only a place to start
    } rows[] = {
        {"H.264 key frame with its parameter sets", VIDEO_CODEC_H264, cat({sps, pps, idr}), AVC_UNIT_START, 1},
        {"H.264 P picture", VIDEO_CODEC_H264, p, AVC_UNIT_PREDICTED, 0},
        {"H.264 P picture after parameter sets", VIDEO_CODEC_H264, cat({sps, pps, p}), AVC_UNIT_PREDICTED, 0},
        {"H.264 intra picture without IDR", VIDEO_CODEC_H264, i, AVC_UNIT_START, 1},
        // Many cameras send an SEI with every picture: it does not make one a key frame.
        {"H.264 recovery point SEI before a P slice", VIDEO_CODEC_H264, cat({sei, p}), AVC_UNIT_START, 0},
        {"H.264 parameter sets only", VIDEO_CODEC_H264, cat({sps, pps}), AVC_UNIT_NO_PICTURE, 0},
        {"H.265 IDR", VIDEO_CODEC_H265, cat({vps5, idr5}), AVC_UNIT_START, 1},
        {"H.265 CRA", VIDEO_CODEC_H265, cra5, AVC_UNIT_START, 1},
        {"H.265 trailing picture", VIDEO_CODEC_H265, trail5, AVC_UNIT_PREDICTED, 0},
        {"H.265 SEI before a trailing picture", VIDEO_CODEC_H265, cat({sei5, trail5}), AVC_UNIT_START, 0},
        {"H.265 parameter set only", VIDEO_CODEC_H265, vps5, AVC_UNIT_NO_PICTURE, 0},
        {"not Annex B: the decoder decides", VIDEO_CODEC_H264, Bytes{0x41, 0x9A, 0x00}, AVC_UNIT_START, 1},
        {"JPEG", VIDEO_CODEC_JPEG, Bytes{0xFF, 0xD8, 0xFF}, AVC_UNIT_START, 1},
    };
    for (const auto& r : rows) {
        Bytes u = r.unit;
        EXPECT_EQ(avc_unit_start_kind(u.data(), (int)u.size(), r.codec), r.want) << r.name;
        EXPECT_EQ(avc_unit_is_key(u.data(), (int)u.size(), r.codec), r.key) << r.name;
    }
}

// Width and height are set to -1 before the call, so -1 here proves the parser did not write them.
// A return of 0 does not promise a size: MPEG-4 data without a VOL succeeds and leaves both alone.
struct SizeRow {
    const char* name;
    int codec;
    Bytes data;
    int want_ret;
    int want_w, want_h;     // -1: outputs untouched
};

// Builds only the start of a JPEG: the FF D8 marker followed by the given segments, with no scan
// data or end marker, because the size is found in the headers.
Bytes jpeg_head(std::initializer_list<Bytes> segs)
{
    Bytes d = {0xFF, 0xD8};
    for (const auto& s : segs)
        d.insert(d.end(), s.begin(), s.end());
    return d;
}

TEST(VideoSize, FromHeadersByTable)
{
    const Bytes app0 = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    // The frame header stores height before width: 0x02D0 is 720 and 0x0500 is 1280. The length 17
    // counts its own two bytes but not the marker.
    const Bytes sof0 = {0xFF, 0xC0, 0, 17, 8, 0x02, 0xD0, 0x05, 0x00, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    Bytes sof2 = sof0;
    sof2[1] = 0xC2;
    // After the two-byte unit header comes 0x0F, or 0000 111 1 in bits: a four-bit id of 0, then
    // the three-bit field with the value 7, above the permitted 6.
    Bytes bad_sps5 = sc(hex("42010f"));     // sps_max_sub_layers_minus1 7
    // Cropping depends on the chroma format. In 4:2:0 the 68 macroblock rows make 1088 lines and a
    // bottom crop of 4 counts in steps of two, so 1088 - 8 = 1080; in 4:4:4 the step is one line.
    const SizeRow rows[] = {
        {"H.264 4:2:0 1920x1080, 68 rows, crop bottom 4", VIDEO_CODEC_H264,
         sc(hex("6742c028da01e0089f97011000000300100000030320f1832a")), 0, 1920, 1080},
        {"H.264 4:4:4 crops in whole samples", VIDEO_CODEC_H264,
         sc(hex("67f40028919680780227e27011000003000100000300320f1832a0")), 0, 1920, 1080},
        {"H.264 field coded 720x576", VIDEO_CODEC_H264, sc(hex("674d401ef405a126c044000003000400000300c87c50aa80")),
         0, 720, 576},
        {"H.264 SPS after other units", VIDEO_CODEC_H264,
         cat({sc({0x09, 0x10}), sc(hex("6742c028da01e0089f97011000000300100000030320f1832a"))}), 0, 1920, 1080},
        {"H.264 without SPS", VIDEO_CODEC_H264, sc({0x65, 1, 2, 3, 4}), -1, -1, -1},
        {"H.265 1920x1080", VIDEO_CODEC_H265,
         sc(hex("4201010408000003009e0800000300007890007810021cb2cacd24995e02dc080800100000030010000003019080")), 0,
         1920, 1080},
        {"H.265 conformance window not applied", VIDEO_CODEC_H265,
         sc(hex("4201010408000003009e0800000300003c9002c4048eef2cacd24995e02dc08080010000030001000003001908")), 0, 176,
         144},
        {"H.265 bad SPS skipped for the next", VIDEO_CODEC_H265,
         cat({bad_sps5, sc(hex("4201010408000003009e0800000300007890007810021cb2cacd24995e02dc080800100000030010000003019080"))}),
         0, 1920, 1080},
        {"H.265 only a bad SPS", VIDEO_CODEC_H265, bad_sps5, -1, -1, -1},
        {"JPEG APP0 then SOF0", VIDEO_CODEC_JPEG, jpeg_head({app0, sof0}), 0, 1280, 720},
        {"JPEG progressive is not read", VIDEO_CODEC_JPEG, jpeg_head({app0, sof2}), -1, -1, -1},
        {"JPEG without markers", VIDEO_CODEC_JPEG, {0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0, 0, 0}, -1, -1, -1},
        {"JPEG segment length past the end", VIDEO_CODEC_JPEG, jpeg_head({{0xFF, 0xE0, 0xFF, 0xF0, 1, 2, 3, 4, 5}}), -1,
         -1, -1},
        {"MPEG-4 without VOL keeps the size", VIDEO_CODEC_MP4, {0, 0, 1, 0xB6, 1, 2, 3}, 0, -1, -1},
        {"MPEG-4 VOL 176x144", VIDEO_CODEC_MP4,
         hex("000001b001000001b58913000001000000012000c48d8ffffd0584121463000001b24c61766335392e33372e313030"), 0, 176,
         144},
        {"shorter than 5 bytes", VIDEO_CODEC_H264, {0, 0, 1, 0x67}, -1, -1, -1},
        {"unknown codec", 9, sc({0x67, 1, 2, 3, 4}), -1, -1, -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes d = r.data;
        int w = -1, h = -1;
        EXPECT_EQ(avc_parse_video_size(r.codec, d.data(), (uint32_t)d.size(), &w, &h), r.want_ret);
        EXPECT_EQ(w, r.want_w);
        EXPECT_EQ(h, r.want_h);
    }
    // A null pointer must be refused even when the length claims 100 bytes.
    int w = -1, h = -1;
    EXPECT_EQ(avc_parse_video_size(VIDEO_CODEC_H264, nullptr, 100, &w, &h), -1);
}

TEST(VideoSize, LogsWhatItFound)
{
    LogCapture cap(LOG_LV_INFO);
    Bytes d = sc(hex("6742c028da01e0089f97011000000300100000030320f1832a"));
    int w = 0, h = 0;
    avc_parse_video_size(VIDEO_CODEC_H264, d.data(), (uint32_t)d.size(), &w, &h);
    EXPECT_TRUE(cap.contains("avc_parse_video_size, H264 width[1920],height[1080]")) << cap.text();
    Bytes bad = sc(hex("42010f"));
    avc_parse_video_size(VIDEO_CODEC_H265, bad.data(), (uint32_t)bad.size(), &w, &h);
    EXPECT_TRUE(cap.contains("h265_parser_parse, sps_max_sub_layers_minus1[7]>6!!!")) << cap.text();
}

// Holds what differs between the codecs, so one test body serves both: the receiver's init, packet
// and deinit functions, the codec id for the size parser and the suffix handed to ffprobe_size.
struct ProbeRow {
    const char* fixture;
    int codec;
    rtp_rx_fn rx;
    int (*init)(rtp_rx_ctx*, rtp_frame_cb, void*);
    void (*deinit)(rtp_rx_ctx*);
    const char* suffix;
};

class VideoSizeCapture : public ::testing::TestWithParam<ProbeRow> {};

// The size read from the stream's own SPS is what ffprobe reports for the same bytes.
TEST_P(VideoSizeCapture, MatchesFfprobe)
{
    const ProbeRow& r = GetParam();
    RtpFixture f = load_rtp_fixture(r.fixture);
    ASSERT_FALSE(f.packets.empty());
    FrameSink sink;
    rtp_rx_ctx c;
    r.init(&c, FrameSink::cb, &sink);
    feed_packets(&c, r.rx, f.packets);
    // The frames are read from the sink after this point, so they must not refer to memory owned
    // by the receiver.
    r.deinit(&c);
    // The frames are joined so that the parser can find an SPS in whichever frame carries it, and
    // so that it and ffprobe judge the same bytes.
    Bytes es;
    for (const auto& fr : sink.frames)
        es.insert(es.end(), fr.data.begin(), fr.data.end());
    int w = 0, h = 0;
    ASSERT_EQ(avc_parse_video_size(r.codec, es.data(), (uint32_t)es.size(), &w, &h), 0);
    EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), ffprobe_size(es, r.suffix));
}

// The fixture name doubles as the test name, so it must be unique here and use only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Gst, VideoSizeCapture,
    ::testing::Values(ProbeRow{"h264_fua_stap", VIDEO_CODEC_H264, h264_rtp_rx, h264_rx_init, h264_rx_deinit, ".h264"},
                      ProbeRow{"h264_high444", VIDEO_CODEC_H264, h264_rtp_rx, h264_rx_init, h264_rx_deinit, ".h264"},
                      ProbeRow{"h265_fu_ap", VIDEO_CODEC_H265, h265_rtp_rx, h265_rx_init, h265_rx_deinit, ".hevc"}),
    [](const ::testing::TestParamInfo<ProbeRow>& i) { return std::string(i.param.fixture); });

}  // namespace
