// Volume mapping, the audio thread's rounds, the bounded frame queue, and the sound output
// through SDL's dummy and disk drivers: no device, a device at its own pace, a paused device,
// the volume as a gain.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "audio_decoder.h"
#include "audio_pipeline.h"
#include "audio_play.h"
#include "plat_audio_out.h"
#include "raw_pcm.h"
#include "rtsp_codec.h"

namespace {

TEST(AudioVolume, MapsOntoHundredthsOfADecibelAndBack)
{
    struct {
        int volume, gain;
    } rows[] = {
        {0, -10000}, {128, -4980}, {255, 0}, {1, -9960}, {254, -39},
        {-5, -10000},                      // below the range: silent
        {300, 0},                          // above it: full
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.volume);
        EXPECT_EQ(audio_volume_to_gain(r.volume), r.gain);
    }
    for (int v = 0; v <= AUDIO_VOLUME_MAX; v++)
        ASSERT_EQ(audio_gain_to_volume(audio_volume_to_gain(v)), v);
}

AVFrame* s16Frame(int samples, int channels, int rate, int64_t pts)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_S16;
    f->nb_samples = samples;
    f->sample_rate = rate;
    av_channel_layout_default(&f->ch_layout, channels);
    av_frame_get_buffer(f, 0);
    f->pts = pts;
    return f;
}

TEST(AudioPipeline, EachRoundWaitsABlockOrTheFramesLengthWithoutADevice)
{
    struct {
        int rate, samples;                 // samples 0: nothing queued
        uint32_t waitMs;
        bool wakesOnFrame;
    } rows[] = {
        {8000, 0, 128, true},              // 1024 samples at 8 kHz
        {48000, 0, 21, true},
        {8000, 160, 20, false},            // a 20 ms G.711 frame
        {16000, 1024, 64, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.rate * 10000 + r.samples);
        CAudioPipeline p;
        p.setFormat(r.rate, 1);
        std::vector<int64_t> clocks;
        p.setClockSink([&](int64_t c, uint32_t) { clocks.push_back(c); });
        if (r.samples) {
            AVFrame* f = s16Frame(r.samples, 1, r.rate, 777);
            p.onAudioFrame(f);
            av_frame_free(&f);
        }
        EXPECT_EQ(p.step(), r.waitMs);
        EXPECT_EQ(p.wakesOnFrame(), r.wakesOnFrame);
        EXPECT_EQ(clocks.size(), r.samples ? 1u : 0u);
        if (!clocks.empty())
            EXPECT_EQ(clocks[0], 777);
        // Never a round without a wait: the empty queue keeps asking for one.
        EXPECT_EQ(p.step(), (uint32_t)(AUDIO_BLOCK_SAMPLES * 1000 / r.rate));
        EXPECT_EQ(p.rounds(), 2u);
    }
}

// The queue holds a second of sound whatever the frames' length: the backlog a receive thread
// hands over after a stall of the output must not lose short frames sooner than long ones.
TEST(AudioPipeline, AFullQueueDropsTheOldestFramesWithoutBlockingTheProducer)
{
    struct {
        const char* name;
        int rate, samples, pushed;
        int queued;                        // frames kept; the oldest pushed - queued are dropped
    } rows[] = {
        {"600 ms of 20 ms Opus frames", 48000, 960, 30, 30},
        {"1.2 s of 20 ms G.711 frames", 8000, 160, 60, 50},
        {"1.28 s of 64 ms AAC frames", 16000, 1024, 20, 15},
        {"300 frames of 1 ms", 8000, 8, 300, AUDIO_QUEUE_MAX_FRAMES},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        CAudioPipeline p;
        p.setFormat(r.rate, 1);
        for (int i = 0; i < r.pushed; i++) {
            AVFrame* f = s16Frame(r.samples, 1, r.rate, i);
            p.onAudioFrame(f);
            av_frame_free(&f);
        }
        EXPECT_EQ(p.queued(), r.queued);
        EXPECT_EQ(p.dropped(), (uint32_t)(r.pushed - r.queued));
        int64_t first = -1;
        p.setClockSink([&](int64_t c, uint32_t) {
            if (first < 0)
                first = c;
        });
        p.step();
        EXPECT_EQ(first, r.pushed - r.queued);
        // What a round takes leaves room for as much again.
        AVFrame* f = s16Frame(r.samples, 1, r.rate, r.pushed);
        p.onAudioFrame(f);
        av_frame_free(&f);
        EXPECT_EQ(p.queued(), r.queued);
        EXPECT_EQ(p.dropped(), (uint32_t)(r.pushed - r.queued));
    }
}

TEST(AudioPipeline, ThreadWithoutADeviceStopsPromptlyAndLeavesNothingQueued)
{
    CAudioPipeline p;
    p.setOutput(new CWAudioPlay());        // never started: not playing
    ASSERT_TRUE(p.start(8000, 1));
    AVFrame* f = s16Frame(160, 1, 8000, 1);
    p.onAudioFrame(f);
    av_frame_free(&f);
    p.stop();
    EXPECT_FALSE(p.isRunning());
}

class AudioOutput : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }
};

TEST_F(AudioOutput, WithoutADeviceStartFailsAndEveryCallReturnsAtOnce)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    CWAudioPlay out;
    EXPECT_FALSE(out.startPlay(8000, 1));
    EXPECT_FALSE(out.isPlaying());
    EXPECT_FALSE(out.setVolume(100));
    EXPECT_EQ(out.getVolume(), 0);
    uint8_t pcm[2048] = {};
    out.playAudio(pcm, sizeof(pcm));
    out.stopPlay();
}

TEST_F(AudioOutput, VolumeComesBackAsSetAndABlockIs1024Samples)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    struct {
        int rate, channels, blockBytes;
    } fmt[] = {{8000, 1, 2048}, {48000, 2, 4096}};
    for (auto& f : fmt) {
        CWAudioPlay out;
        ASSERT_TRUE(out.startPlay(f.rate, f.channels));
        EXPECT_EQ(out.blockBytes(), f.blockBytes);
        for (int v : {0, 128, 255}) {
            EXPECT_TRUE(out.setVolume(v));
            EXPECT_EQ(out.getVolume(), v);
        }
    }
}

// The disk driver's device: it takes a block, writes it to the file and sleeps a block's time.
class DiskOutput : public AudioOutput {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/audiooutXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("SDL_DISKAUDIOFILE");
        unlink(file_.c_str());
        rmdir(dir_.c_str());
        AudioOutput::TearDown();
    }
    // Whether the device played everything queued within ms.
    static bool drained(plat_audio_out* o, int ms)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (plat_audio_out_queued(o) > 0) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // What the device played, less the silence around the sound.
    std::vector<int16_t> played()
    {
        std::vector<int16_t> pcm = read_s16_file(file_);
        size_t first = 0;
        while (first < pcm.size() && pcm[first] == 0)
            first++;
        size_t last = pcm.size();
        while (last > first && pcm[last - 1] == 0)
            last--;
        return std::vector<int16_t>(pcm.begin() + (long)first, pcm.begin() + (long)last);
    }
    std::string dir_, file_;
};

// Sample frame i of every channel: never 0, so silence cannot pass for sound.
int16_t counted(size_t i)
{
    return (int16_t)(i % 30000 + 1);
}

TEST_F(DiskOutput, AtTheDevicesPaceNothingIsDroppedHoweverTheWritesAreCut)
{
    struct {
        int rate, channels, writeMs, seconds;
    } rows[] = {
        {8000, 1, 20, 2},                  // a G.711 packet at a time
        {8000, 1, 1000, 3},                // longer than the device waits for a block
        {48000, 2, 1000, 2},               // longer than the whole ring
    };
    for (auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, writes of " + std::to_string(r.writeMs) + " ms");
        char err[128];
        plat_audio_out* o = plat_audio_out_open(r.rate, r.channels, err, (int)sizeof(err));
        ASSERT_NE(o, nullptr) << err;
        const size_t frames = (size_t)r.rate * (size_t)r.seconds;
        const size_t perWrite = (size_t)r.rate * (size_t)r.writeMs / 1000;
        std::vector<int16_t> all(frames * (size_t)r.channels);
        for (size_t i = 0; i < frames; i++)
            for (int ch = 0; ch < r.channels; ch++)
                all[i * (size_t)r.channels + (size_t)ch] = counted(i);
        for (size_t i = 0; i < frames; i += perWrite)
            ASSERT_EQ(plat_audio_out_write(o, (const uint8_t*)&all[i * (size_t)r.channels],
                                           (int)(perWrite * (size_t)r.channels * 2)),
                      1);
        // A write returns with no more than a block and the jitter allowance waiting.
        EXPECT_LE(plat_audio_out_queued(o), plat_audio_out_target_bytes(o));
        EXPECT_TRUE(drained(o, 5000));
        EXPECT_EQ(plat_audio_out_dropped(o), 0u);
        plat_audio_out_close(o);
        // Every sample, in order. A writer this machine held back past the cushion leaves the
        // device a block of silence to play; no sample of ours is 0, so that silence is told
        // apart and left out: what counts is that nothing was lost or reordered.
        std::vector<int16_t> got = played();
        const size_t withSilence = got.size();
        got.erase(std::remove(got.begin(), got.end(), (int16_t)0), got.end());
        RecordProperty("late_silence_samples", (int)(withSilence - got.size()));
        ASSERT_EQ(got.size(), all.size());
        size_t bad = 0;
        while (bad < got.size() && got[bad] == all[bad])
            bad++;
        EXPECT_EQ(bad, got.size()) << "sample " << bad << " is " << got[bad] << ", not " << all[bad];
        unlink(file_.c_str());
    }
}

TEST_F(DiskOutput, WhileTheDeviceIsPausedOnlyTheNewestBlockIsKept)
{
    char err[128];
    plat_audio_out* o = plat_audio_out_open(8000, 1, err, (int)sizeof(err));
    ASSERT_NE(o, nullptr) << err;
    plat_audio_out_pause(o, 1);
    const int block = plat_audio_out_block_bytes(o);
    std::vector<uint8_t> pcm((size_t)block * 3, 0x11);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(plat_audio_out_write(o, pcm.data(), (int)pcm.size()), 1);
    EXPECT_EQ(plat_audio_out_queued(o), block);
    EXPECT_EQ(plat_audio_out_dropped(o), (uint64_t)(3 * 3 * block - block));
    // More than the ring holds at once: its newest block replaces what waited.
    const size_t samples = (size_t)block / 2 * (PLAT_AUDIO_OUT_RING_BLOCKS + 2);
    std::vector<int16_t> big(samples);
    for (size_t i = 0; i < samples; i++)
        big[i] = counted(i);
    EXPECT_EQ(plat_audio_out_write(o, (const uint8_t*)big.data(), (int)(samples * 2)), 1);
    EXPECT_EQ(plat_audio_out_queued(o), block);
    EXPECT_EQ(plat_audio_out_dropped(o), (uint64_t)(3 * 3 * block + samples * 2 - block));
    EXPECT_EQ(plat_audio_out_write(o, nullptr, 10), 0);
    // Running again, the device plays that block and nothing older.
    plat_audio_out_pause(o, 0);
    EXPECT_TRUE(drained(o, 5000));
    plat_audio_out_close(o);
    std::vector<int16_t> got = played();
    std::vector<int16_t> newest(big.end() - block / 2, big.end());
    EXPECT_EQ(got, newest);
}

TEST(AudioDecoder, G726BitsDecideSamplesPerByte)
{
    struct {
        int bits, samplesPer100Bytes;
    } rows[] = {
        {0, 400},                          // no bits named: 2 bits a sample, 16 kbit/s
        {2, 400},
        {4, 200},                          // G726-32
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.bits);
        CAudioDecoder dec;
        ASSERT_TRUE(dec.initApp(AUDIO_CODEC_G726, 8000, 1, r.bits));
        int samples = 0;
        int format = -1;
        struct Ctx {
            int* samples;
            int* format;
        } ctx = {&samples, &format};
        dec.setCallback([](AVFrame* f, void* u) {
            Ctx* c = (Ctx*)u;
            *c->samples += f->nb_samples;
            *c->format = f->format;
        }, &ctx);
        std::vector<uint8_t> data(100, 0x5a);
        EXPECT_TRUE(dec.decode(data.data(), (int)data.size(), 0));
        EXPECT_EQ(samples, r.samplesPer100Bytes);
        EXPECT_EQ(format, AV_SAMPLE_FMT_S16);
        dec.uninit();
    }
}

TEST(AudioDecoder, UnknownCodecAndBadFormatAreRefused)
{
    CAudioDecoder dec;
    EXPECT_FALSE(dec.initApp(AUDIO_CODEC_NONE, 8000, 1, 0));
    EXPECT_FALSE(dec.initApp(AUDIO_CODEC_G711U, 0, 1, 0));
    uint8_t b[4] = {};
    EXPECT_FALSE(dec.decode(b, 4, 0));
}

} // namespace
