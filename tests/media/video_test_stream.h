#pragma once
// Small elementary streams made with ffmpeg at test time, split into access units with
// libavcodec's parsers, and synthetic pictures of known colours.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

struct TestStream {
    std::vector<std::vector<uint8_t>> units;
};

// Runs ffmpeg with a lavfi source; returns the output bytes, empty on failure.
inline std::vector<uint8_t> make_ffmpeg_stream(const std::string& source, const std::string& encode,
                                               const std::string& ext)
{
    char dir[] = "/tmp/marlune-vstream-XXXXXX";
    if (mkdtemp(dir) == NULL)
        return {};
    std::string out = std::string(dir) + "/s." + ext;
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' " + encode + " '" + out + "'";
    std::vector<uint8_t> bytes;
    if (system(cmd.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unlink(out.c_str());
    rmdir(dir);
    return bytes;
}

// Access units as a depacketizer would hand them over (Annex B for H.264/H.265).
inline TestStream split_access_units(const std::vector<uint8_t>& es, enum AVCodecID id)
{
    TestStream s;
    AVCodecParserContext* parser = av_parser_init(id);
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (parser == NULL || ctx == NULL) {
        av_parser_close(parser);
        avcodec_free_context(&ctx);
        return s;
    }
    std::vector<uint8_t> buf(es);
    buf.resize(es.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* p = buf.data();
    int left = (int)es.size();
    for (;;) {
        uint8_t* out = NULL;
        int out_len = 0;
        int used = av_parser_parse2(parser, ctx, &out, &out_len, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0)
            break;
        p += used;
        left -= used;
        if (out_len > 0)
            s.units.emplace_back(out, out + out_len);
        if (left == 0 && out_len == 0 && used == 0)
            break;
        if (left == 0 && used == 0)
            break;
    }
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return s;
}

// A YUV420P picture whose top half and bottom half have the given limited-range colours.
inline AVFrame* make_two_tone_frame(int w, int h, const uint8_t top[3], const uint8_t bottom[3], int64_t pts)
{
    AVFrame* f = av_frame_alloc();
    f->width = w;
    f->height = h;
    f->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return NULL;
    }
    for (int y = 0; y < h; y++) {
        const uint8_t* c = y < h / 2 ? top : bottom;
        memset(f->data[0] + y * f->linesize[0], c[0], (size_t)w);
        if ((y & 1) == 0) {
            memset(f->data[1] + (y / 2) * f->linesize[1], c[1], (size_t)w / 2);
            memset(f->data[2] + (y / 2) * f->linesize[2], c[2], (size_t)w / 2);
        }
    }
    f->pts = pts;
    f->pkt_dts = pts;
    return f;
}

// BT.601 limited-range YUV of a few colours.
static const uint8_t kYuvRed[3] = {81, 90, 240};
static const uint8_t kYuvBlue[3] = {41, 240, 110};
static const uint8_t kYuvGreen[3] = {145, 54, 34};
