#include "rtsp_sdp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "rtsp_test_util.h"

namespace {

class RtspSdp : public ::testing::Test {
protected:
    void SetUp() override { rtsp_test_pools(); }
};

// What the DESCRIBE step does with an answer: controls, media, codecs.
void take_describe(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    rtsp_get_media_controls(ctx, rx);
    if (rtsp_parse_sdp_media(ctx, rx)) {
        rtsp_get_video_codec(ctx);
        rtsp_get_audio_codec(ctx);
        if (ctx->flags & RTSP_FLAG_BACKCHANNEL)
            rtsp_get_bc_codec(ctx);
    }
    rtsp_get_sdp_range(rx, &ctx->range_start, &ctx->range_end);
}

struct Units {
    std::vector<std::vector<uint8_t>> list;
};

void collect(uint8_t* data, int len, uint32_t ts, uint16_t seq, void* user)
{
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(seq, 0u);
    static_cast<Units*>(user)->list.emplace_back(data, data + len);
}

std::unique_ptr<rtsp_client_ctx> ctx_from_sdp(const std::string& sdp, uint32_t flags = 0)
{
    auto ctx = rtsp_test_ctx();
    ctx->flags |= flags;
    RtspMsgPtr m(rtsp_test_parse(rtsp_test_describe_answer(sdp)));
    EXPECT_TRUE(m);
    if (m)
        take_describe(ctx.get(), m.get());
    return ctx;
}

TEST_F(RtspSdp, RecordedGStreamerAnswers)
{
    struct Row {
        const char* file;
        uint32_t v_codec;
        uint32_t a_codec;
        uint32_t rate;
        uint32_t channels;
        uint32_t g726_bytes;
        const char* v_ctl;
        const char* a_ctl;
    } rows[] = {
        {"h264.sdp", VIDEO_CODEC_H264, 0, 8000, 1, 0, "stream=0", ""},
        {"h265.sdp", VIDEO_CODEC_H265, 0, 8000, 1, 0, "stream=0", ""},
        {"jpeg.sdp", VIDEO_CODEC_JPEG, 0, 8000, 1, 0, "stream=0", ""},
        {"mp4v.sdp", VIDEO_CODEC_MP4, 0, 8000, 1, 0, "stream=0", ""},
        {"aac.sdp", 0, AUDIO_CODEC_AAC, 16000, 2, 0, "", "stream=0"},
        {"pcmu.sdp", 0, AUDIO_CODEC_G711U, 8000, 1, 0, "", "stream=0"},
        {"pcma.sdp", 0, AUDIO_CODEC_G711A, 8000, 1, 0, "", "stream=0"},
        {"g726.sdp", 0, AUDIO_CODEC_G726, 8000, 1, 4, "", "stream=0"},
        {"g722.sdp", 0, AUDIO_CODEC_G722, 16000, 1, 0, "", "stream=0"},
        {"opus.sdp", 0, AUDIO_CODEC_OPUS, 48000, 2, 0, "", "stream=0"},
        {"h264_aac.sdp", VIDEO_CODEC_H264, AUDIO_CODEC_AAC, 16000, 2, 0, "stream=0", "stream=1"},
    };
    for (const auto& r : rows) {
        std::string sdp = rtsp_test_read_file(rtsp_test_sdp_path(r.file));
        ASSERT_FALSE(sdp.empty()) << r.file;
        auto ctx = ctx_from_sdp(sdp);
        rtsp_media_info* mi = &ctx->media_info;
        EXPECT_EQ(mi->v_codec, r.v_codec) << r.file;
        EXPECT_EQ(mi->a_codec, r.a_codec) << r.file;
        EXPECT_EQ(mi->sample_rate, r.rate) << r.file;
        EXPECT_EQ(mi->channels, r.channels) << r.file;
        EXPECT_EQ(mi->bit_per_sample, r.g726_bytes) << r.file;
        EXPECT_STREQ(ctx->channels[0].ctl, r.v_ctl) << r.file;
        EXPECT_STREQ(ctx->channels[1].ctl, r.a_ctl) << r.file;
        EXPECT_EQ(ctx->range_start, 0u) << r.file << ": npt=now-";
        EXPECT_EQ(ctx->range_end, 0u) << r.file;
    }
}

const char* k_head = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\n";

TEST_F(RtspSdp, CodecsFromMediaLinesAndRtpmap)
{
    struct Row {
        const char* what;
        std::string media;
        uint32_t v_codec;
        uint32_t a_codec;
        uint32_t rate;
        uint32_t channels;
        uint32_t g726_bytes;
    } rows[] = {
        {"H.264 by rtpmap", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", 1, 0, 8000, 1, 0},
        {"payload type 26 without rtpmap is MJPEG", "m=video 0 RTP/AVP 26\r\n", 3, 0, 8000, 1, 0},
        {"encoding without case", "m=video 0 RTP/AVPF 96\r\na=rtpmap:96 h265/90000\r\n", 4, 0, 8000,
         1, 0},
        {"unknown video encoding leaves none", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n", 0,
         0, 8000, 1, 0},
        {"AAC 16 kHz stereo", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/2\r\n", 0, 4,
         16000, 2, 0},
        {"A-law", "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", 0, 1, 8000, 1, 0},
        {"payload type 0 without rtpmap is mu-law at 8 kHz", "m=audio 0 RTP/AVP 0\r\n", 0, 2, 8000, 1,
         0},
        {"G.726-32", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-32/8000\r\n", 0, 3, 8000, 1, 4},
        {"G.726-4 gives 2", "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 G726-4/8000\r\n", 0, 3, 8000, 1, 2},
        {"G.722 forced to 16 kHz mono", "m=audio 0 RTP/AVP 9\r\na=rtpmap:9 G722/8000\r\n", 0, 5, 16000,
         1, 0},
        {"G.722 by payload type alone", "m=audio 0 RTP/AVP 9\r\n", 0, 5, 16000, 1, 0},
        {"Opus at 48 kHz", "m=audio 0 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n", 0, 6, 48000, 2, 0},
        {"RTP/SAVP ignored", "m=audio 0 RTP/SAVP 0\r\n", 0, 0, 8000, 1, 0},
        {"TCP/RTP/AVP ignored", "m=audio 0 TCP/RTP/AVP 0\r\n", 0, 0, 8000, 1, 0},
        {"eight payload types kept",
         "m=audio 0 RTP/AVP 8 0 9 96 97 98 99 100\r\na=rtpmap:96 PCMU/8000\r\n", 0, 2, 8000, 1, 0},
        {"a ninth payload type makes the medium unusable", "m=audio 0 RTP/AVP 8 0 9 96 97 98 99 100 101\r\n",
         0, 0, 8000, 1, 0},
        {"payload type over 255 makes it unusable", "m=audio 0 RTP/AVP 300\r\n", 0, 0, 8000, 1, 0},
    };
    for (const auto& r : rows) {
        LogCapture cap;
        auto ctx = ctx_from_sdp(k_head + r.media);
        EXPECT_EQ(ctx->media_info.v_codec, r.v_codec) << r.what;
        EXPECT_EQ(ctx->media_info.a_codec, r.a_codec) << r.what;
        EXPECT_EQ(ctx->media_info.sample_rate, r.rate) << r.what;
        EXPECT_EQ(ctx->media_info.channels, r.channels) << r.what;
        EXPECT_EQ(ctx->media_info.bit_per_sample, r.g726_bytes) << r.what;
        if (r.media.find("SAVP") != std::string::npos) {
            EXPECT_TRUE(cap.contains("rtsp_get_remote_cap, unsupport type RTP/SAVP")) << r.what;
        }
    }
}

TEST_F(RtspSdp, BackchannelSelection)
{
    std::string sdp = std::string(k_head) +
                      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:video\r\n"
                      "m=audio 0 RTP/AVP 0\r\na=control:audio\r\na=recvonly\r\n"
                      "m=audio 0 RTP/AVP 8\r\na=control:back\r\na=rtpmap:8 PCMA/8000\r\na=sendonly\r\n"
                      "m=application 0 RTP/AVP 107\r\na=control:meta\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n";
    auto with = ctx_from_sdp(sdp, RTSP_FLAG_BACKCHANNEL);
    EXPECT_TRUE(with->flags & RTSP_FLAG_BACKCHANNEL);
    EXPECT_STREQ(with->channels[RTSP_CH_AUDIO].ctl, "audio");
    EXPECT_STREQ(with->channels[RTSP_CH_BACK].ctl, "back");
    EXPECT_STREQ(with->channels[RTSP_CH_METADATA].ctl, "meta");
    EXPECT_EQ(with->media_info.a_codec, (uint32_t)AUDIO_CODEC_G711U);
    EXPECT_EQ(with->bc.codec, (uint32_t)AUDIO_CODEC_G711A);
    EXPECT_EQ(with->channels[RTSP_CH_BACK].pt[0], 8);

    auto without = ctx_from_sdp(sdp);
    EXPECT_STREQ(without->channels[RTSP_CH_AUDIO].ctl, "audio");
    EXPECT_STREQ(without->channels[RTSP_CH_BACK].ctl, "");
    EXPECT_EQ(without->channels[RTSP_CH_BACK].pt_num, 0u);

    // No sendonly audio: the backchannel is dropped and audio is the first audio medium.
    std::string plain = std::string(k_head) + "m=audio 0 RTP/AVP 0\r\na=control:audio\r\n";
    auto none = ctx_from_sdp(plain, RTSP_FLAG_BACKCHANNEL);
    EXPECT_FALSE(none->flags & RTSP_FLAG_BACKCHANNEL);
    EXPECT_STREQ(none->channels[RTSP_CH_AUDIO].ctl, "audio");
}

TEST_F(RtspSdp, ControlRangeAndBroadcast)
{
    struct Row {
        const char* what;
        std::string sdp;
        const char* v_ctl;
        uint32_t start;
        uint32_t end;
        int broadcast;
    } rows[] = {
        {"range 0-12.5", std::string(k_head) + "a=range:npt=0-12.5\r\nm=video 0 RTP/AVP 26\r\na=control:trackID=1\r\n",
         "trackID=1", 0, 12500, 0},
        {"range with blanks", std::string(k_head) + "a=range: npt = 1.25 - 70.001\r\nm=video 0 RTP/AVP 26\r\n",
         "", 1250, 70001, 0},
        {"range now-", std::string(k_head) + "a=range:npt=now-\r\n", "", 0, 0, 0},
        {"range of a medium is no session range",
         std::string(k_head) + "m=video 0 RTP/AVP 26\r\na=range:npt=0-10\r\n", "", 0, 0, 0},
        {"range word over 31 characters",
         std::string(k_head) + "a=range:npt=0-1234567890123456789012345678901234\r\n", "", 0, 0, 0},
        {"broadcast announced", std::string(k_head) + "a=type:broadcast\r\nm=video 0 RTP/AVP 26\r\n", "",
         0, 0, 1},
        {"broadcast in a medium does not count",
         std::string(k_head) + "m=video 0 RTP/AVP 26\r\na=type:broadcast\r\n", "", 0, 0, 0},
        {"control with leading blanks", std::string(k_head) + "m=video 0 RTP/AVP 26\r\na=control:  rtsp://h/v\r\n",
         "rtsp://h/v", 0, 0, 0},
        {"control over 127 characters is not cut",
         std::string(k_head) + "m=video 0 RTP/AVP 26\r\na=control:" + std::string(130, 'c') + "\r\n", "",
         0, 0, 0},
        {"session control is not a medium's", std::string(k_head) + "a=control:*\r\nm=video 0 RTP/AVP 26\r\n",
         "", 0, 0, 0},
    };
    for (const auto& r : rows) {
        auto ctx = ctx_from_sdp(r.sdp);
        RtspMsgPtr m(rtsp_test_parse(rtsp_test_describe_answer(r.sdp)));
        ASSERT_TRUE(m) << r.what;
        EXPECT_STREQ(ctx->channels[0].ctl, r.v_ctl) << r.what;
        EXPECT_EQ(ctx->range_start, r.start) << r.what;
        EXPECT_EQ(ctx->range_end, r.end) << r.what;
        EXPECT_EQ(rtsp_is_broadcast_sdp(m.get()), r.broadcast) << r.what;
    }
}

TEST_F(RtspSdp, SectionSlotsKeepEightLines)
{
    std::string sdp = std::string(k_head) + "m=video 0 RTP/AVP 26\r\n";
    for (int i = 0; i < 10; i++)
        sdp += "a=x" + std::to_string(i) + ":1\r\n";
    sdp += "m=audio 0 RTP/AVP 0\r\na=control:a\r\n";
    auto ctx = ctx_from_sdp(sdp);
    EXPECT_STREQ(ctx->channels[0].attrs[0], "a=x0:1");
    EXPECT_STREQ(ctx->channels[0].attrs[7], "a=x7:1");
    EXPECT_STREQ(ctx->channels[1].attrs[0], "a=control:a");
    EXPECT_STREQ(ctx->channels[1].attrs[1], "");
}

TEST_F(RtspSdp, MjpegSize)
{
    auto ctx = ctx_from_sdp(std::string(k_head) +
                            "m=video 0 RTP/AVP 26\r\na=framerate:15\r\na=X-Dimensions:1920,1080\r\n");
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(rtsp_get_mjpeg_size(ctx.get(), &w, &h));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    auto bad = ctx_from_sdp(std::string(k_head) + "m=video 0 RTP/AVP 26\r\na=x-dimensions:1920\r\n");
    EXPECT_FALSE(rtsp_get_mjpeg_size(bad.get(), &w, &h));
}

TEST_F(RtspSdp, H264SetsGoOutBeforeAnyPacket)
{
    auto ctx = ctx_from_sdp(rtsp_test_read_file(rtsp_test_sdp_path("h264.sdp")));
    Units u;
    ctx->video_cb = collect;
    ctx->user = &u;
    ASSERT_TRUE(rtsp_send_h264_params(ctx.get()));
    ASSERT_EQ(u.list.size(), 2u);
    for (const auto& unit : u.list) {
        ASSERT_GT(unit.size(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(unit.begin(), unit.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    }
    EXPECT_EQ(u.list[0][4] & 0x1F, 7) << "SPS";
    EXPECT_EQ(u.list[1][4] & 0x1F, 8) << "PPS";

    uint8_t sps[64], pps[64];
    int sl = sizeof(sps), pl = sizeof(pps);
    ASSERT_TRUE(rtsp_get_h264_params(ctx.get(), sps, &sl, pps, &pl));
    EXPECT_EQ(std::vector<uint8_t>(sps, sps + sl), u.list[0]);
    EXPECT_EQ(std::vector<uint8_t>(pps, pps + pl), u.list[1]);
    int tiny = 4;
    EXPECT_FALSE(rtsp_get_h264_params(ctx.get(), sps, &tiny, pps, &pl)) << "room too small";
}

TEST_F(RtspSdp, H264SetsOrderedPpsFirstAndSeveralPps)
{
    // PPS before SPS in the text, and two PPS: each set goes out whole.
    auto ctx = ctx_from_sdp(std::string(k_head) +
                            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                            "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=aMuMsg==,Z0LAFdkBQfsB,aM48gA==\r\n");
    Units u;
    ctx->video_cb = collect;
    ctx->user = &u;
    ASSERT_TRUE(rtsp_send_h264_params(ctx.get()));
    ASSERT_EQ(u.list.size(), 3u);
    EXPECT_EQ(u.list[0][4] & 0x1F, 8);
    EXPECT_EQ(u.list[1][4] & 0x1F, 7);
    EXPECT_EQ(u.list[2].size(), 8u);
    uint8_t sps[64], pps[64];
    int sl = sizeof(sps), pl = sizeof(pps);
    ASSERT_TRUE(rtsp_get_h264_params(ctx.get(), sps, &sl, pps, &pl));
    EXPECT_EQ(sps[4] & 0x1F, 7);
    EXPECT_EQ(pps[4] & 0x1F, 8);
}

TEST_F(RtspSdp, H265SetsInOrderVpsSpsPps)
{
    auto ctx = ctx_from_sdp(rtsp_test_read_file(rtsp_test_sdp_path("h265.sdp")));
    Units u;
    ctx->video_cb = collect;
    ctx->user = &u;
    ASSERT_TRUE(rtsp_send_h265_params(ctx.get()));
    ASSERT_EQ(u.list.size(), 3u);
    EXPECT_EQ((u.list[0][4] >> 1) & 0x3F, 32);
    EXPECT_EQ((u.list[1][4] >> 1) & 0x3F, 33);
    EXPECT_EQ((u.list[2][4] >> 1) & 0x3F, 34);
    EXPECT_EQ(ctx->h265_don, 0u);

    uint8_t v[128], s[128], p[128];
    int vl = sizeof(v), sl = sizeof(s), pl = sizeof(p);
    ASSERT_TRUE(rtsp_get_h265_params(ctx.get(), s, &sl, p, &pl, v, &vl));
    EXPECT_EQ(std::vector<uint8_t>(v, v + vl), u.list[0]);
    EXPECT_EQ(std::vector<uint8_t>(p, p + pl), u.list[2]);
}

TEST_F(RtspSdp, H265FmtpParameters)
{
    struct Row {
        const char* what;
        const char* fmtp;
        int ok;
        const char* vps;
        uint32_t don;
    } rows[] = {
        {"all three", "sprop-vps=QAE=;sprop-sps=QgE=;sprop-pps=RAE=", 1, "QAE=", 0},
        {"decoding order numbers", "sprop-max-don-diff=2;sprop-depack-buf-nalus=1;sprop-vps=QAE=", 1, "QAE=",
         1},
        {"max-don-diff 0 means none", "sprop-max-don-diff=0;sprop-vps=QAE=", 1, "QAE=", 0},
        {"empty depack-buf-nalus fails", "sprop-depack-buf-nalus=;sprop-vps=QAE=", 0, "", 0},
        {"missing sets stay empty", "profile-id=1", 1, "", 0},
        {"set longer than the buffer fails", "sprop-vps=QAEMAf//AWAAAAMAkAAAAwAAAwA/koCQQAEMAf//AWAAAAMAkAAAAwAAAwA/koCQ", 0, "", 0},
    };
    for (const auto& r : rows) {
        char v[48], s[48], p[48];
        uint32_t don = 9;
        EXPECT_EQ(rtsp_get_h265_sprop(r.fmtp, v, s, p, sizeof(v), &don), r.ok) << r.what;
        if (r.ok) {
            EXPECT_STREQ(v, r.vps) << r.what;
        }
        if (r.ok) {
            EXPECT_EQ(don, r.don) << r.what;
        }
    }
}

TEST_F(RtspSdp, Mpeg4AndAacConfigurations)
{
    auto v = ctx_from_sdp(rtsp_test_read_file(rtsp_test_sdp_path("mp4v.sdp")));
    uint8_t cfg[512];
    int len = 0;
    ASSERT_TRUE(rtsp_get_mpeg4_config(v.get(), cfg, sizeof(cfg), &len));
    ASSERT_GT(len, 4);
    EXPECT_EQ(std::vector<uint8_t>(cfg, cfg + 4), (std::vector<uint8_t>{0, 0, 1, 0xB0}));

    auto a = ctx_from_sdp(rtsp_test_read_file(rtsp_test_sdp_path("h264_aac.sdp")));
    uint32_t sl = 0, il = 0, idl = 0;
    ASSERT_TRUE(rtsp_get_aac_config(a.get(), &sl, &il, &idl));
    ASSERT_EQ(a->media_info.audio_spec_len, 2u);
    EXPECT_EQ(a->media_info.audio_spec[0], 0x14);
    EXPECT_EQ(a->media_info.audio_spec[1], 0x10);
    EXPECT_EQ(sl, 13u);
    EXPECT_EQ(il, 3u);
    EXPECT_EQ(idl, 3u);
    free(a->media_info.audio_spec);

    struct Row {
        const char* what;
        const char* fmtp;
        int ok;
        uint32_t size_length;
    } rows[] = {
        {"defaults when the fmtp names no lengths", "config=1210", 1, 13},
        {"size length given", "config=1210;sizelength=6;indexlength=2;indexdeltalength=2", 1, 6},
        {"size length over 32 bits refused", "config=1210;sizelength=99", 0, 13},
        {"no config", "sizelength=13", 0, 13},
    };
    for (const auto& r : rows) {
        char c[RTSP_AAC_CONFIG_LEN];
        uint32_t s = 13, i = 3, d = 3;
        EXPECT_EQ(rtsp_get_aac_fmtp(r.fmtp, c, sizeof(c), &s, &i, &d), r.ok) << r.what;
        EXPECT_EQ(s, r.size_length) << r.what;
    }
    auto bad = ctx_from_sdp(std::string(k_head) +
                            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 config=00000g\r\n");
    EXPECT_FALSE(rtsp_get_mpeg4_config(bad.get(), cfg, sizeof(cfg), &len)) << "not hexadecimal";
}

TEST_F(RtspSdp, FmtpLineOfThePayloadType)
{
    struct Row {
        const char* what;
        std::string media;
        int ok;
        int pt;
        const char* fmtp;
    } rows[] = {
        {"two-digit payload type", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 a=1;b=2\r\n", 1,
         96, "a=1;b=2"},
        {"three-digit payload type", "m=video 0 RTP/AVP 100\r\na=rtpmap:100 H264/90000\r\na=fmtp:100 x=1\r\n",
         1, 100, "x=1"},
        {"fmtp of another payload type is not taken",
         "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:9 x=1\r\n", 1, 96, ""},
        {"no fmtp gives an empty text", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n", 1, 96, ""},
        {"encoding not offered", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\n", 0, 0, ""},
    };
    for (const auto& r : rows) {
        auto ctx = ctx_from_sdp(k_head + r.media);
        char out[RTSP_FMTP_LEN];
        int pt = 0;
        EXPECT_EQ(rtsp_get_video_fmtp(ctx.get(), "H264/90000", &pt, out, sizeof(out)), r.ok) << r.what;
        EXPECT_EQ(pt, r.pt) << r.what;
        if (r.ok) {
            EXPECT_STREQ(out, r.fmtp) << r.what;
        }
    }
}

TEST_F(RtspSdp, NoSdpBodyNoMedia)
{
    RtspMsgPtr m(rtsp_test_parse("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n"));
    ASSERT_TRUE(m);
    auto ctx = rtsp_test_ctx();
    EXPECT_FALSE(rtsp_parse_sdp_media(ctx.get(), m.get()));
    rtsp_get_media_controls(ctx.get(), m.get());
    for (const auto& ch : ctx->channels)
        EXPECT_STREQ(ch.ctl, "");
}

// DESCRIBE against GStreamer's RTSP server, through our builder, sender and parser.
TEST_F(RtspSdp, LiveDescribeFromGStreamer)
{
    GstRtspServer srv({"--stream", "cam=h264+aac"});
    ASSERT_GT(srv.port(), 0) << "GStreamer RTSP server did not start";
    auto ctx = rtsp_test_ctx(("rtsp://127.0.0.1:" + std::to_string(srv.port()) + "/cam").c_str());
    ctx->fd = loopback_connect(srv.port());
    ASSERT_GE(ctx->fd, 0);
    ctx->cseq = 1;

    RtspMsgPtr req(rcua_build_describe(ctx.get()));
    ASSERT_TRUE(rcua_send_rtsp_msg(ctx.get(), req.get()));
    RtspMsgPtr ans(rtsp_test_recv(ctx.get()));
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->msg_sub_type, 200u);
    EXPECT_EQ(ans->ctt_type, (uint32_t)RTSP_CTT_SDP);
    char base[RTSP_URL_LEN];
    ASSERT_TRUE(rtsp_get_content_base(ans.get(), base, sizeof(base)));
    snprintf(ctx->url, sizeof(ctx->url), "%s", base);

    take_describe(ctx.get(), ans.get());
    EXPECT_EQ(ctx->media_info.v_codec, (uint32_t)VIDEO_CODEC_H264);
    EXPECT_EQ(ctx->media_info.a_codec, (uint32_t)AUDIO_CODEC_AAC);
    EXPECT_STREQ(ctx->channels[0].ctl, "stream=0");

    // The joined control URL is one the server sets up.
    ctx->cseq++;
    RtspMsgPtr setup(rcua_build_setup(ctx.get(), 0));
    ASSERT_TRUE(rcua_send_rtsp_msg(ctx.get(), setup.get()));
    RtspMsgPtr sans(rtsp_test_recv(ctx.get()));
    ASSERT_TRUE(sans);
    EXPECT_EQ(sans->msg_sub_type, 200u);
    uint16_t ch = 99;
    EXPECT_TRUE(rtsp_get_tcp_transport(sans.get(), &ch));
    EXPECT_EQ(ch, 0);
    // GStreamer names no timeout while it is its default of 60 s: the stored one stays.
    uint32_t timeout = 77;
    EXPECT_TRUE(rtsp_get_session_info(sans.get(), ctx->sid, sizeof(ctx->sid), &timeout));
    EXPECT_NE(ctx->sid[0], '\0');
    EXPECT_EQ(timeout, 77u);
    close(ctx->fd);
}

}  // namespace
