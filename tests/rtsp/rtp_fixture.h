/*
 * Loads recorded RTP packets, runs them through a depacketizer and judges the frames that come
 * out. A test loads a fixture, passes its packets to feed_packets with a FrameSink as the
 * callback's user pointer, then hands the collected frames to decode_frames, split_annexb or
 * ffprobe_size. Where no capture fits, rtp_packet, sc and cat build packets and Annex B data by
 * hand. decode_frames counts errors through libavcodec's process-wide log callback and static
 * counters, so two decodes must not run at the same time.
 */
#pragma once
// RTP captures from GStreamer payloaders (tests/fixtures/rtp, made by make_rtp_fixtures.py), a
// frame collector for the depacketizer callback, a libavcodec check of what came out and
// builders for hand-made payloads.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <cstdarg>

#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "rtp_rx.h"

struct RtpFixture {
    std::map<std::string, std::string> hdr;
    std::vector<std::vector<uint8_t>> packets;

    // Gives -1 for a missing key; a value that is there but does not start with a number makes
    // std::stoi throw.
    int num(const char* key) const
    {
        auto it = hdr.find(key);
        return it == hdr.end() ? -1 : std::stoi(it->second);
    }
    // A caps field such as config=(string)0a1b or sprop-vps=(string)"QAE\=", unescaped.
    std::string caps(const std::string& key) const
    {
        const std::string& c = hdr.at("caps");
        // The leading space and the "=(" tie the match to a whole field name, so a key that is
        // only the tail of a longer name is not found.
        size_t at = c.find(" " + key + "=(");
        if (at == std::string::npos)
            return "";
        // Skips the type in brackets: for " config=(string)0a1b" this lands on the '0'.
        at = c.find(')', at) + 1;
        bool quoted = c[at] == '"';
        if (quoted)
            at++;
        std::string out;
        for (size_t i = at; i < c.size(); i++) {
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the value.
            if (c[i] == '\\' && i + 1 < c.size()) {
                out += c[++i];
                continue;
            }
            if ((quoted && c[i] == '"') || (!quoted && (c[i] == ',' || c[i] == ' ')))
                break;
            out += c[i];
        }
        return out;
    }
};

// The file is a row of records, each a 4-byte big-endian length and that many bytes. The first
// record is text with one key=value per line and the rest are packets in order. A file that can't
// be opened gives an empty fixture, and a record cut short ends the loading without an error.
inline RtpFixture load_rtp_fixture(const std::string& name)
{
    RtpFixture f;
    std::ifstream in(std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/rtp/" + name + ".rtp", std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = 0;
    bool first = true;
    while (i + 4 <= all.size()) {
        // For example, the bytes 00 00 05 DC give a record of 1500 bytes.
        uint32_t n = (uint32_t)all[i] << 24 | (uint32_t)all[i + 1] << 16 | (uint32_t)all[i + 2] << 8 | all[i + 3];
        i += 4;
        if (i + n > all.size())
            break;
        std::vector<uint8_t> rec(all.begin() + i, all.begin() + i + n);
        i += n;
        if (first) {
            std::string text(rec.begin(), rec.end());
            size_t pos = 0;
            while (pos < text.size()) {
                size_t eol = text.find('\n', pos);
                if (eol == std::string::npos)
                    eol = text.size();
                std::string line = text.substr(pos, eol - pos);
                // Splits at the first '=' only, because values such as caps contain more of them.
                size_t eq = line.find('=');
                if (eq != std::string::npos)
                    f.hdr[line.substr(0, eq)] = line.substr(eq + 1);
                pos = eol + 1;
            }
            first = false;
        } else {
            f.packets.push_back(std::move(rec));
        }
    }
    return f;
}

struct RtpFrame {
    std::vector<uint8_t> data;
    uint32_t ts;
    uint16_t seq;
};

struct FrameSink {
    std::vector<RtpFrame> frames;
    static int cb(uint8_t* data, uint32_t len, uint32_t ts, uint16_t seq, void* user)
    {
        auto* self = (FrameSink*)user;
        // The bytes are copied, so the frames don't depend on the depacketizer's buffer after the
        // callback returns.
        self->frames.push_back({std::vector<uint8_t>(data, data + len), ts, seq});
        return 0;
    }
};

typedef int (*rtp_rx_fn)(rtp_rx_ctx*, uint8_t*, uint32_t);

// Feeds copies of the packets (the depacketizers rewrite headers in place).
inline void feed_packets(rtp_rx_ctx* ctx, rtp_rx_fn rx, const std::vector<std::vector<uint8_t>>& packets)
{
    for (const auto& p : packets) {
        std::vector<uint8_t> copy(p);
        rx(ctx, copy.data(), (uint32_t)copy.size());
    }
}

struct DecodeResult {
    int pictures = 0;       // video frames out
    int samples = 0;        // audio samples out
    int errors = 0;         // send/receive failures plus error lines logged by libavcodec
    int width = 0;
    int height = 0;
};

// A static inside an inline function is one object for the whole program, so the log callback and
// decode_frames see the same counter in whichever source file they are used.
inline int& av_error_lines()
{
    static int n = 0;
    return n;
}

inline bool& av_errors_quiet()
{
    static bool q = false;
    return q;
}

// Counted and shown, so a failing check says what the decoder disliked.
inline void count_av_errors(void* avcl, int level, const char* fmt, va_list vl)
{
    // libav's levels grow as messages get less severe, so this keeps errors and anything worse.
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    int prefix = 1;
    av_log_format_line(avcl, level, fmt, vl, line, sizeof(line), &prefix);
    if (!av_errors_quiet())
        fprintf(stderr, "libav: %s", line);
    av_error_lines()++;
}

// Frames for which has_picture says no (parameter sets sent as frames of their own) are fed
// too, but FFmpeg's "no frame" answer to them is not an error.
inline DecodeResult decode_frames(AVCodecID id, const std::vector<RtpFrame>& frames,
                                  const std::vector<uint8_t>& extradata = {}, int sample_rate = 0,
                                  std::function<bool(const RtpFrame&)> has_picture = nullptr)
{
    DecodeResult r;
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!extradata.empty()) {
        // libavcodec may read past the end of extradata, so it needs the zeroed padding.
        // avcodec_free_context frees this memory, which is why it comes from av_mallocz and not
        // from the vector.
        c->extradata = (uint8_t*)av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        memcpy(c->extradata, extradata.data(), extradata.size());
        c->extradata_size = (int)extradata.size();
    }
    // A non-zero rate means audio whose decoder has to be told the format from outside; the
    // channel layout is set to mono.
    if (sample_rate) {
        c->sample_rate = sample_rate;
        av_channel_layout_default(&c->ch_layout, 1);
        if (id == AV_CODEC_ID_ADPCM_G726)
            c->bits_per_coded_sample = 4;
    }
    // Reset before the open, so that complaints from a decoder that opens all the same are counted
    // in r.errors.
    av_error_lines() = 0;
    av_log_set_callback(count_av_errors);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        r.errors++;
        avcodec_free_context(&c);
        return r;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* fr = av_frame_alloc();
    auto drain = [&]() {
        // One packet may give no frame or several, so this reads until the decoder has nothing
        // more to hand out. Width and height are those of the last frame.
        while (avcodec_receive_frame(c, fr) == 0) {
            r.pictures++;
            r.samples += fr->nb_samples;
            r.width = fr->width;
            r.height = fr->height;
            av_frame_unref(fr);
        }
    };
    for (const auto& f : frames) {
        bool config_only = has_picture && !has_picture(f);
        int lines_before = av_error_lines();
        av_errors_quiet() = config_only;
        av_new_packet(pkt, (int)f.data.size());
        memcpy(pkt->data, f.data.data(), f.data.size());
        if (avcodec_send_packet(c, pkt) < 0 && !config_only)
            r.errors++;
        av_packet_unref(pkt);
        // Going back to the earlier count drops just the lines this packet caused and keeps those
        // of the frames before it.
        if (config_only)
            av_error_lines() = lines_before;
        av_errors_quiet() = false;
        drain();
    }
    // A null packet starts the flush; without it, pictures the decoder holds back for reordering
    // would be missing from the count.
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&fr);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    av_log_set_callback(av_log_default_callback);
    // A send that fails and also logs one line counts as 2, so errors is useful as zero or not
    // zero rather than as a number of bad frames.
    r.errors += av_error_lines();
    return r;
}

// The NAL units of an Annex B frame (4-byte start codes, as the depacketizers write them).
inline std::vector<std::vector<uint8_t>> split_annexb(const std::vector<uint8_t>& d)
{
    // Bytes before the first start code are dropped, and data without one gives an empty list. For
    // example, 00 00 00 01 67 00 00 00 01 68 gives the units {67} and {68}.
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= d.size(); i++)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
            starts.push_back(i);
    for (size_t k = 0; k < starts.size(); k++) {
        size_t b = starts[k] + 4, e = k + 1 < starts.size() ? starts[k + 1] : d.size();
        units.emplace_back(d.begin() + b, d.begin() + e);
    }
    return units;
}

// Writes bytes to a temporary file and returns what ffprobe says of its first stream.
inline std::string ffprobe_size(const std::vector<uint8_t>& bytes, const char* suffix, const char* format = nullptr)
{
    char path[] = "/tmp/marlune-probe-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    close(fd);
    std::string file = std::string(path) + suffix;
    // mkstemp needs the X's at the end of the name, so the suffix is added afterwards by renaming.
    rename(path, file.c_str());
    {
        // The inner block closes the stream, so all bytes are in the file before ffprobe opens it.
        std::ofstream out(file, std::ios::binary);
        out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    }
    std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x ";
    if (format)
        cmd += std::string("-f ") + format + " ";
    // Error messages go into the same string as the size, so a comparison with "640x480" that
    // fails also shows what ffprobe complained about.
    cmd += file + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof(buf), p))
            out += buf;
        pclose(p);
    }
    unlink(file.c_str());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A hand-built RTP packet around a payload.
inline std::vector<uint8_t> rtp_packet(uint16_t seq, bool marker, const std::vector<uint8_t>& payload,
                                       uint32_t ts = 1000, uint8_t pt = 96, uint32_t ssrc = 0x11223344)
{
    // 0x80 is RTP version 2 with no padding, extension or CSRC list. The marker is the top bit of
    // the second byte, above the 7 bits of pt, and numbers are big-endian: a ts of 1000 becomes 00
    // 00 03 E8.
    std::vector<uint8_t> p = {0x80, (uint8_t)((marker ? 0x80 : 0) | pt), (uint8_t)(seq >> 8), (uint8_t)seq,
                              (uint8_t)(ts >> 24), (uint8_t)(ts >> 16), (uint8_t)(ts >> 8), (uint8_t)ts,
                              (uint8_t)(ssrc >> 24), (uint8_t)(ssrc >> 16), (uint8_t)(ssrc >> 8), (uint8_t)ssrc};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A NAL unit behind an Annex B start code (4 bytes, or 3 when four is false).
inline std::vector<uint8_t> sc(const std::vector<uint8_t>& nal, bool four = true)
{
    std::vector<uint8_t> out = four ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{0, 0, 1};
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

// Joins the parts with nothing in between, so cat({sc(a), sc(b)}) is an Annex B frame of two
// units.
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
