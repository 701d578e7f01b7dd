// Volume mapping, the audio thread's rounds, the bounded frame queue, the latency held against
// a card whose clock drifts, and the sound output through SDL's dummy and disk drivers: no
// device, a device at its own pace, a paused device, the volume as a gain.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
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
#include "sim_card.h"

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
        if (!clocks.empty()) {
            EXPECT_EQ(clocks[0], 777);
        }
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

// A sound card on a simulated clock for the pipeline's rounds that counts every sample it
// wanted and did not get.
struct DriftingCard : SimCard {
    int64_t missing = 0;                   // samples per channel it played as silence
    int16_t loudFrom = INT16_MAX;          // a first channel this loud (either sign) is a mark
    int64_t sinceLoud = INT64_MAX / 2;     // samples played since the last loud one
    std::vector<int64_t> marksHeard;       // when each mark's first loud sample was played
    // What it played cut into 20 ms blocks from its first: when each began, and how many of
    // its samples were silence.
    int64_t played = 0;
    std::vector<std::pair<int64_t, int>> blocks;
    bool record = false;
    std::vector<int16_t> pcm;              // the first channel as played, 0 for silence

    DriftingCard(const int64_t& clock, int r, int ch, double drift) : SimCard(clock, r, ch, drift) {}
    void call()
    {
        if (!plays())
            return;
        for (int i = 0; i < AUDIO_BLOCK_SAMPLES; i++, played++) {
            if (played % (rate / 50) == 0)
                blocks.emplace_back(now + (int64_t)i * 1000000 / rate, 0);
            if (ring.empty()) {
                missing++;
                blocks.back().second++;
                sinceLoud++;
                if (record)
                    pcm.push_back(0);
                continue;
            }
            // A mark begins with a loud sample after a tenth of a second without one: a tone's
            // mark swings across zero, a square mark does not.
            if (ring.front() >= loudFrom || -ring.front() >= loudFrom) {
                if (sinceLoud >= rate / 10)
                    marksHeard.push_back(now + (int64_t)i * 1000000 / rate);
                sinceLoud = 0;
            } else {
                sinceLoud++;
            }
            if (record)
                pcm.push_back(ring.front());
            for (int ch = 0; ch < channels; ch++)
                ring.pop_front();
        }
    }
};

#define DRIFT_SECONDS 60
#define DRIFT_BASE 1000                    // the stream's level: never silent
#define DRIFT_MARK 20000                   // 5 ms at the start of every second
#define DRIFT_JITTER_US 10000              // packets come up to this late, never early

// The camera's clock and the card's drift 1 % apart for a minute, packets a little late at
// random: after the first second the card never runs dry, no more waits than a packet beyond a
// block and the jitter allowance, every mark is heard within that of its arrival, and only the
// first second's backlog is cut.
TEST(AudioPipeline, HoldsTheLatencyNearABlockWhileTheCardDrifts)
{
    struct {
        const char* name;
        int rate, channels, frameSamples;
    } codecs[] = {
        {"G.711 20 ms", 8000, 1, 160}, {"G.711 40 ms", 8000, 1, 320},
        {"AAC", 16000, 2, 1024},       {"Opus", 48000, 2, 960},
    };
    // The card's clock off ours, or the camera's: its packets come as its clock sends them,
    // and one that runs slow must not be taken for a late one.
    struct {
        const char* name;
        double drift, camera;
    } clocks[] = {
        {"card 1 % fast", 0.01, 0},
        {"card 1 % slow", -0.01, 0},
        {"camera 1 % slow", 0, -0.01},
    };
    for (auto& c : codecs)
        for (auto& k : clocks) {
            const double drift = k.drift;
            SCOPED_TRACE(std::string(c.name) + ", " + k.name);
            int64_t now = 0;
            CAudioPipeline p;
            p.setFormat(c.rate, c.channels);
            p.setClockUs([&] { return now; });
            DriftingCard* card = new DriftingCard(now, c.rate, c.channels, drift);
            card->loudFrom = (DRIFT_MARK + DRIFT_BASE) / 2;
            p.setOutput(card);
            const int64_t frameUs = (int64_t)c.frameSamples * 1000000 / c.rate;
            const int64_t limitUs = card->targetUs();
            std::vector<int64_t> marksArrived;     // when the sample opening each mark came
            uint32_t seed = 12345;
            int64_t nextFrame = 0, frameNo = 0, nextCall = 0, lastArrival = 0;
            int64_t missingAtOneS = -1, cutAtOneS = -1, worstWaitingUs = 0;
            while (now < (int64_t)DRIFT_SECONDS * 1000000) {
                seed = seed * 1103515245 + 12345;
                if (nextCall <= nextFrame) {
                    now = nextCall;
                    card->call();
                    nextCall += card->periodUs;
                } else {
                    now = nextFrame;
                    AVFrame* f = s16Frame(c.frameSamples, c.channels, c.rate, frameNo);
                    int16_t* s = (int16_t*)f->data[0];
                    const int64_t first = frameNo * c.frameSamples;
                    for (int i = 0; i < c.frameSamples; i++) {
                        const int64_t k = (first + i) % c.rate;
                        if (k == 0)
                            marksArrived.push_back(now + (int64_t)i * 1000000 / c.rate);
                        for (int ch = 0; ch < c.channels; ch++)
                            s[i * c.channels + ch] = k < c.rate / 200 ? DRIFT_MARK : DRIFT_BASE;
                    }
                    p.onAudioFrame(f);
                    av_frame_free(&f);
                    frameNo++;
                    // Sent on the camera's clock, late by up to the jitter, in order.
                    const int64_t sentUs = (int64_t)llround((double)(frameNo * frameUs) / (1.0 + k.camera));
                    lastArrival = std::max(lastArrival, sentUs + (int64_t)(seed >> 8) % DRIFT_JITTER_US);
                    nextFrame = lastArrival;
                }
                // The audio thread: it writes while the card keeps no more than the target.
                sim_audio_rounds(p, *card);
                if (now >= 1000000) {
                    if (missingAtOneS < 0) {
                        missingAtOneS = card->missing;
                        cutAtOneS = p.cutSamples();
                    }
                    int64_t queuedUs = 0;
                    if (p.queued() > 0)
                        queuedUs = (int64_t)p.queued() * frameUs;
                    worstWaitingUs = std::max(worstWaitingUs, card->waitingUs() + queuedUs);
                }
            }
            EXPECT_EQ(card->missing - missingAtOneS, 0) << "samples the card played as silence";
            // The packet that just came, and no more than the target before it.
            EXPECT_LE(worstWaitingUs, limitUs + frameUs) << "sound waiting for the card";
            EXPECT_EQ(p.cutSamples(), cutAtOneS) << "cut after the first second";
            // Drift is taken up by playing a little faster or slower: about 1 % of the sound comes in
            // or goes out.
            const double corrected = (double)p.correctedSamples() / ((double)DRIFT_SECONDS * c.rate);
            EXPECT_NEAR(corrected, k.camera - drift, 0.003);
            // Each mark from its arrival until it was heard: the latest mark that came before.
            int judged = 0;
            size_t m = 0;
            for (int64_t h : card->marksHeard) {
                while (m + 1 < marksArrived.size() && marksArrived[m + 1] <= h)
                    m++;
                if (marksArrived.empty() || marksArrived[m] < 1000000)
                    continue;
                judged++;
                EXPECT_LE(h - marksArrived[m], limitUs) << "mark " << m;
                EXPECT_GE(h - marksArrived[m], 0) << "mark " << m;
            }
            EXPECT_GE(judged, DRIFT_SECONDS - 2);
            std::printf("%s, %s: %lld samples cut at the start, %lld taken out over the minute\n", c.name, k.name,
                        (long long)p.cutSamples(), (long long)p.correctedSamples());
        }
}

// A sender's packets on the simulated clock: when the one sent at sentUs (its first sample's
// time on the sender's clock) comes. In order: none comes before the one sent before it.
typedef std::function<int64_t(int64_t sentUs)> ArrivalFn;

// What the card heard of a sender through the pipeline, second by second.
struct SenderHeard {
    std::vector<int64_t> missing;          // samples played as silence in each second
    std::vector<int64_t> cut;              // samples cut in each second
    std::vector<int64_t> allowanceUs;      // the jitter allowance at the end of each second
    struct Mark {
        int64_t sentUs, arrivedUs, heardUs;
    };
    std::vector<Mark> marks;               // the mark opening each second of the stream
    std::vector<std::pair<int64_t, int>> blocks;   // the card's 20 ms blocks: start, silent samples
    std::vector<int16_t> pcm;              // with a tone: its first channel as the card played it
    std::vector<std::pair<int64_t, int64_t>> cuts;  // when samples were cut, and how many
};

#define TONE_HZ 1000
#define TONE_BASE 8000                     // the tone's peak, and a mark's: 20 ms each second
#define TONE_MARK 24000
#define TONE_MARK_MS 20

// A sine at TONE_HZ, or a level with square marks: sample n of the stream.
int16_t senderSample(bool tone, int64_t n, int rate)
{
    const int64_t k = n % rate;
    if (!tone)
        return k < rate / 200 ? DRIFT_MARK : DRIFT_BASE;
    const double peak = k < (int64_t)rate * TONE_MARK_MS / 1000 ? TONE_MARK : TONE_BASE;
    return (int16_t)lrint(peak * sin(2 * M_PI * TONE_HZ * (double)(n % rate) / rate));
}

SenderHeard hearSender(int rate, int channels, int frameSamples, double drift, int seconds, const ArrivalFn& arrival,
                       bool tone = false)
{
    SenderHeard out;
    int64_t now = 0;
    CAudioPipeline p;
    p.setFormat(rate, channels);
    p.setClockUs([&] { return now; });
    DriftingCard* card = new DriftingCard(now, rate, channels, drift);
    card->loudFrom = tone ? (TONE_MARK + TONE_BASE) / 2 : (DRIFT_MARK + DRIFT_BASE) / 2;
    card->record = tone;
    p.setOutput(card);
    const int64_t frameUs = (int64_t)frameSamples * 1000000 / rate;
    std::vector<SenderHeard::Mark> sent;
    int64_t frameNo = 0, nextCall = 0, lastArrival = 0, second = 1;
    int64_t nextFrame = arrival(0);
    while (now < (int64_t)seconds * 1000000) {
        if (nextCall <= nextFrame) {
            now = nextCall;
            card->call();
            nextCall += card->periodUs;
        } else {
            now = nextFrame;
            const int64_t sentUs = frameNo * frameUs;
            AVFrame* f = s16Frame(frameSamples, channels, rate, sentUs);
            int16_t* smp = (int16_t*)f->data[0];
            for (int i = 0; i < frameSamples; i++) {
                const int64_t k = (frameNo * frameSamples + i) % rate;
                if (k == 0)
                    sent.push_back({sentUs + (int64_t)i * 1000000 / rate, now + (int64_t)i * 1000000 / rate, -1});
                const int16_t v = senderSample(tone, frameNo * frameSamples + i, rate);
                for (int ch = 0; ch < channels; ch++)
                    smp[i * channels + ch] = v;
            }
            p.onAudioFrame(f);
            av_frame_free(&f);
            frameNo++;
            lastArrival = std::max(lastArrival, arrival(frameNo * frameUs));
            nextFrame = lastArrival;
        }
        const int64_t cut = sim_audio_rounds(p, *card);
        if (cut)
            out.cuts.emplace_back(now, cut);
        if (now >= second * 1000000) {
            out.missing.push_back(card->missing);
            out.cut.push_back(p.cutSamples());
            out.allowanceUs.push_back(p.jitterAllowanceUs());
            second++;
        }
    }
    // Each second's own, from the counts so far.
    for (size_t i = out.missing.size(); i-- > 1;) {
        out.missing[i] -= out.missing[i - 1];
        out.cut[i] -= out.cut[i - 1];
    }
    // Each mark heard, in order: the n-th loud onset is the n-th mark sent.
    for (size_t i = 0; i < sent.size() && i < card->marksHeard.size(); i++) {
        out.marks.push_back(sent[i]);
        out.marks.back().heardUs = card->marksHeard[i];
    }
    out.blocks = card->blocks;
    out.pcm = std::move(card->pcm);
    return out;
}

TEST(AudioPitch, ZeroCrossingsTellATonesPitchToWithinAHertz)
{
    struct {
        int rate;
        double hz, step;                   // step: input samples per output sample
    } rows[] = {
        {8000, 1000, 1.0}, {8000, 1000, 1.04}, {8000, 1000, 0.98}, {16000, 1000, 1.0}, {48000, 1000, 1.041},
        {48000, 440, 1.0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.hz) + " at " + std::to_string(r.step));
        const int n = r.rate / 50;
        std::vector<int16_t> s((size_t)n);
        for (int i = 0; i < n; i++)
            s[(size_t)i] = (int16_t)lrint(TONE_BASE * sin(2 * M_PI * r.hz * (i * r.step + 0.3) / r.rate));
        EXPECT_NEAR(pcm_pitch_hz(s.data(), n, r.rate), r.hz * r.step, 1.0);
    }
    const std::vector<int16_t> silence(160, 0);
    EXPECT_LT(pcm_pitch_hz(silence.data(), 160, 8000), 0);
}

#define BURSTS_UNTIL_S 20                  // the sender bursts, then sends steadily
#define BURSTS_LEARNT_S 2                  // the bursts it may take to learn them
#define BURSTS_SETTLED_S 50                // the latency is back by then
#define BURSTS_SECONDS 55
#define BURSTS_SILENT_PERMILLE 5           // of the sound after learning, heard as silence at most

// Packets held and let go together at the end of slots of 200 to 250 ms, at random: the first
// of a burst comes that much late. Once the first bursts are learnt the card all but never
// runs dry and nothing is cut, though each sample is heard later after it was sent; once the
// sender sends steadily again the latency falls back to a block and the jitter allowance
// after arrival, some ms a second (played a little faster), never in a jump.
TEST(AudioPipeline, RidesOutASenderThatSendsInBurstsAndFallsBackOnceItIsSteady)
{
    struct {
        const char* name;
        int rate, channels, frameSamples;
        double drift;
    } codecs[] = {
        {"G.711 20 ms", 8000, 1, 160, 0},  {"G.726 20 ms, card 1 % fast", 8000, 1, 160, 0.01},
        {"AAC", 16000, 2, 1024, -0.01},    {"Opus", 48000, 2, 960, 0},
    };
    for (auto& c : codecs) {
        SCOPED_TRACE(c.name);
        // The slots' ends, drawn once.
        std::vector<int64_t> ends;
        uint32_t seed = 777;
        for (int64_t t = 0; t < (int64_t)BURSTS_UNTIL_S * 1000000;) {
            seed = seed * 1103515245 + 12345;
            t += 200000 + (int64_t)(seed >> 8) % 50001;
            ends.push_back(t);
        }
        // Each packet goes at the end of the slot it was sent in; steadily once they are over.
        auto arrival = [&](int64_t sentUs) {
            auto it = std::lower_bound(ends.begin(), ends.end(), sentUs);
            return it == ends.end() ? sentUs : *it;
        };
        const SenderHeard h = hearSender(c.rate, c.channels, c.frameSamples, c.drift, BURSTS_SECONDS, arrival);
        const int64_t blockUs = (int64_t)AUDIO_BLOCK_SAMPLES * 1000000 / c.rate;
        const int64_t limitUs = blockUs + PLAT_AUDIO_OUT_JITTER_MS * 1000;
        int64_t missing = 0;
        for (int s = BURSTS_LEARNT_S; s < (int)h.missing.size(); s++) {
            missing += h.missing[s];
            EXPECT_EQ(h.cut[s], 0) << "samples cut in second " << s + 1;
        }
        EXPECT_LE(missing, (int64_t)(h.missing.size() - BURSTS_LEARNT_S) * c.rate * BURSTS_SILENT_PERMILLE / 1000)
            << "samples the card played as silence";
        EXPECT_GE(h.allowanceUs[BURSTS_UNTIL_S - 1], 150000) << "the bursts raise the allowance";
        EXPECT_EQ(h.allowanceUs.back(), 0) << "steady again, the allowance is gone";
        int judged = 0;
        for (size_t i = 1; i < h.marks.size(); i++) {
            const SenderHeard::Mark& m = h.marks[i];
            SCOPED_TRACE("mark sent at " + std::to_string(m.sentUs / 1000) + " ms");
            // A second on, heard at most so much sooner after its sending than the mark before:
            // the latency falls no faster than playing 4 % faster and the card's drift take it.
            const int64_t fell = (h.marks[i - 1].heardUs - h.marks[i - 1].sentUs) - (m.heardUs - m.sentUs);
            if (h.marks[i - 1].sentUs >= (int64_t)BURSTS_LEARNT_S * 1000000) {
                EXPECT_LE(fell, (int64_t)((AUDIO_JITTER_FALL_PERMILLE / 1000.0 + std::max(c.drift, 0.0)) * 1e6) + 2000);
            }
            if (m.sentUs >= (int64_t)BURSTS_SETTLED_S * 1000000) {
                judged++;
                EXPECT_LE(m.heardUs - m.arrivedUs, limitUs);
                EXPECT_GE(m.heardUs - m.arrivedUs, 0);
            }
        }
        EXPECT_GE(judged, BURSTS_SECONDS - BURSTS_SETTLED_S - 1);
    }
}

// Lateness seen once moves nothing: the sender stalls once and sends what it held at once,
// or its first packets came before the rest (two at once, the others 120 ms after their time).
// Nor does lateness the cushion rides out, however often: a busy machine holds the receiving
// thread back by tens of ms again and again. The latency is back within a block and the jitter
// allowance of arrival a second after, as with a steady sender.
TEST(AudioPipeline, LatenessSeenOnceOrWithinTheCushionLeavesTheAllowanceAlone)
{
    struct {
        const char* name;
        ArrivalFn arrival;
        int64_t judgedFromUs;
    } rows[] = {
        {"a stall of 300 ms at 5 s",
         [](int64_t sentUs) { return sentUs >= 5000000 && sentUs < 5300000 ? (int64_t)5300000 : sentUs; }, 6300000},
        {"the first two packets early",
         [](int64_t sentUs) { return sentUs < 40000 ? (int64_t)0 : sentUs + 120000; }, 1000000},
        {"the first packets early, then late about the cushion",
         [](int64_t sentUs) {
             return sentUs == 0 ? (int64_t)0 : sentUs + ((sentUs / 20000) % 3 == 0 ? 42000 : 37000);
         },
         1000000},
        {"held back 35 ms every 300 ms",
         [](int64_t sentUs) {
             const int64_t phase = sentUs % 300000;
             return phase < 35000 ? sentUs - phase + 35000 : sentUs;
         },
         1000000},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        const SenderHeard h = hearSender(8000, 1, 160, 0, 12, r.arrival);
        const int64_t limitUs = (int64_t)AUDIO_BLOCK_SAMPLES * 1000000 / 8000 + PLAT_AUDIO_OUT_JITTER_MS * 1000;
        for (size_t s = 0; s < h.allowanceUs.size(); s++)
            EXPECT_EQ(h.allowanceUs[s], 0) << "second " << s + 1;
        int judged = 0;
        for (const SenderHeard::Mark& m : h.marks)
            if (m.arrivedUs >= r.judgedFromUs) {
                judged++;
                EXPECT_LE(m.heardUs - m.arrivedUs, limitUs) << "mark sent at " << m.sentUs / 1000 << " ms";
            }
        EXPECT_GE(judged, 5);
    }
}

#define STALL_US 250000
#define STALLS_FROM_US 2000000             // the first stall
#define STALLS_UNTIL_US 80000000           // the last starts no later
#define STALLS_LEARNT 2                    // stalls heard before they are known
#define STALL_SETTLED_US 20000000          // the latency is back this long after the last
#define STALL_TONE_PERMILLE 995            // of the blocks from the first stall's end on
#define STALL_PITCH_HZ 15                  // off the tone: a speed change heard as one
#define STALL_JUDGED_AFTER_US 1000000      // a stall's cut or silence comes within this of its end
#define BURSTS_LONG_US 300000000           // five minutes of bursts
#define BURSTS_HEARD_LOADED_PERMILLE 5     // of them heard on a loaded machine at most
// A loaded machine: each packet held back by up to LOAD_JITTER_US on its way (its threads wait
// for a core), and now and then (LOAD_HOLD_EVERY_MIN_US to _MAX_US apart) held a while longer,
// LOAD_HOLD_MIN_US to _MAX_US: seen once, such a hold is not worth more latency.
#define LOAD_JITTER_US 25000
#define LOAD_HOLD_MIN_US 60000
#define LOAD_HOLD_MAX_US 150000
#define LOAD_HOLD_EVERY_MIN_US 11000000
#define LOAD_HOLD_EVERY_MAX_US 20000000

// A sender that stalls 250 ms again and again (a camera busy with another client, a link that
// stops now and then) and then sends what it held at once, or one that gathers its packets and
// sends them in bursts for five minutes; on a quiet machine and on a loaded one. One stall cannot
// be known before it comes, nor is one seen once worth more latency: the first two are heard.
// Every one after that is ridden out, whether they come every 3 or every 10 s, and once they
// stop the latency is back to a steady sender's within 20 s of the last. The sender plays a
// 1 kHz tone: the latency held for the stalls is let down by playing faster without changing
// its pitch, so that every block of 20 ms heard is the tone at its own pitch.
TEST(AudioPipeline, RidesOutStallsThatComeAgainWithinTenSecondsAndFallsBackAfterTheLast)
{
    struct {
        const char* name;
        int rate, channels, frameSamples;
        int64_t everyMinUs, everyMaxUs;    // from one stall's start to the next's
        int64_t stallUs;                   // 0: the whole interval (bursts)
        double drift;
    } rows[] = {
        {"G.711, every 3 s", 8000, 1, 160, 3000000, 3000000, STALL_US, 0},
        {"G.711, every 4.5 s", 8000, 1, 160, 4500000, 4500000, STALL_US, 0},
        {"G.711, every 5 s", 8000, 1, 160, 5000000, 5000000, STALL_US, 0},
        {"G.711, every 6 s", 8000, 1, 160, 6000000, 6000000, STALL_US, 0},
        {"G.711, every 8 s", 8000, 1, 160, 8000000, 8000000, STALL_US, 0},
        {"G.711, every 10 s", 8000, 1, 160, 10000000, 10000000, STALL_US, 0},
        {"G.711, every 3 to 10 s at random", 8000, 1, 160, 3000000, 10000000, STALL_US, 0},
        {"G.711, every 4.5 to 8 s at random", 8000, 1, 160, 4500000, 8000000, STALL_US, 0},
        {"Opus, every 5 s, card 1 % fast", 48000, 2, 960, 5000000, 5000000, STALL_US, 0.01},
        {"AAC, every 10 s, card 1 % slow", 16000, 2, 1024, 10000000, 10000000, STALL_US, -0.01},
        {"G.711, bursts every 200 to 250 ms for 5 minutes", 8000, 1, 160, 200000, 250000, 0, 0},
    };
    for (auto& r : rows)
        for (bool loaded : {false, true}) {
            const std::string name = std::string(r.name) + (loaded ? ", loaded" : ", quiet");
            SCOPED_TRACE(name);
            // The holds: from when the sender (or the machine) holds its packets until it lets them go.
            std::vector<std::pair<int64_t, int64_t>> stalls, loads;
            uint32_t seed = 4242;
            auto draw = [&seed](int64_t lo, int64_t hi) {
                seed = seed * 1103515245 + 12345;
                return lo + (hi > lo ? (int64_t)(seed >> 8) % (hi - lo + 1) : 0);
            };
            const int64_t untilUs = r.stallUs ? STALLS_UNTIL_US : BURSTS_LONG_US;
            for (int64_t t = STALLS_FROM_US; t <= untilUs;) {
                const int64_t every = draw(r.everyMinUs, r.everyMaxUs);
                stalls.emplace_back(t, t + (r.stallUs ? r.stallUs : every));
                t += every;
            }
            const int64_t lastUs = stalls.back().first;
            const int seconds = (int)((lastUs + STALL_SETTLED_US) / 1000000) + 4;
            // The machine's holds while the sender stalls: after the last, it only holds each
            // packet back a little, so that the latency's way back is the last stall's.
            if (loaded)
                for (int64_t t = draw(0, LOAD_HOLD_EVERY_MAX_US); t < lastUs; t += draw(LOAD_HOLD_EVERY_MIN_US, LOAD_HOLD_EVERY_MAX_US))
                    loads.emplace_back(t, t + draw(LOAD_HOLD_MIN_US, LOAD_HOLD_MAX_US));
            // What is sent during a hold comes as it ends; on a loaded machine each packet a
            // little later (the same for the same packet, and still in order).
            auto heldUntil = [](const std::vector<std::pair<int64_t, int64_t>>& holds, int64_t t) {
                auto it = std::upper_bound(holds.begin(), holds.end(), std::make_pair(t, INT64_MAX));
                return it != holds.begin() && t < (it - 1)->second ? (it - 1)->second : t;
            };
            auto arrival = [&](int64_t sentUs) {
                int64_t at = heldUntil(stalls, sentUs);
                if (loaded) {
                    at = heldUntil(loads, at);
                    at += (int64_t)(((uint64_t)sentUs * 2654435761u) >> 7) % LOAD_JITTER_US;
                }
                return at;
            };
            const SenderHeard h = hearSender(r.rate, r.channels, r.frameSamples, r.drift, seconds, arrival, true);
            // Those heard before they are known: the first two stalls, or the bursts of the
            // first seconds.
            size_t learnt = STALLS_LEARNT;
            if (!r.stallUs)
                while (learnt < stalls.size() && stalls[learnt].first < STALLS_FROM_US + BURSTS_LEARNT_S * 1000000)
                    learnt++;
            // The stall (from 1) whose start or the second after its end t lies in, else 0: a
            // loaded machine's own holds after the last stall are not the stall's.
            auto holdOf = [&](int64_t t) {
                const size_t k = (size_t)(std::upper_bound(stalls.begin(), stalls.end(), std::make_pair(t, INT64_MAX)) -
                                          stalls.begin());
                return k > 0 && t < stalls[k - 1].second + STALL_JUDGED_AFTER_US ? k : 0;
            };
            // Each stall as heard: the silence and the samples cut from its start until a second
            // after its end, or the next.
            std::vector<int> gapMs(stalls.size() + 1, 0);
            std::vector<int64_t> cutAfter(stalls.size() + 1, 0);
            for (const auto& c : h.cuts)
                cutAfter[holdOf(c.first)] += c.second;
            // Every 20 ms block the card played from the first stall's end until a second after
            // the last: the tone at its pitch, or silence, or off it.
            const int blockSamples = r.rate / 50;
            int blocks = 0, toneBlocks = 0, silentBlocks = 0;
            double lowHz = TONE_HZ, highHz = TONE_HZ;
            for (size_t i = 0; i < h.blocks.size(); i++) {
                const auto& b = h.blocks[i];
                gapMs[holdOf(b.first)] += (int)((int64_t)b.second * 1000 / r.rate);
                if (b.first < stalls[0].second || b.first >= lastUs + 1000000 ||
                    (i + 1) * (size_t)blockSamples > h.pcm.size())
                    continue;
                blocks++;
                const double hz = pcm_pitch_hz(&h.pcm[i * (size_t)blockSamples], blockSamples, r.rate);
                if (b.second > 0) {
                    silentBlocks++;
                    continue;
                }
                lowHz = std::min(lowHz, hz);
                highHz = std::max(highHz, hz);
                toneBlocks += fabs(hz - TONE_HZ) <= STALL_PITCH_HZ;
            }
            // A stall the machine held back further is the machine's as much as the sender's:
            // what the player heard of it is not judged.
            std::vector<bool> judgedStall(stalls.size() + 1, true);
            for (size_t k = 1; k <= stalls.size(); k++)
                for (const auto& l : loads)
                    if (l.second > stalls[k - 1].first && l.first < stalls[k - 1].second + STALL_JUDGED_AFTER_US)
                        judgedStall[k] = false;
            int cutStalls = 0, judgedStalls = 0;
            std::string gaps;
            for (size_t k = 1; k < gapMs.size(); k++) {
                gaps += " " + std::to_string(gapMs[k]) + (judgedStall[k] ? "" : "*");
                if (k > learnt && judgedStall[k]) {
                    judgedStalls++;
                    cutStalls += gapMs[k] > 0 || cutAfter[k] > 0;
                }
            }
            SCOPED_TRACE("ms of silence after each stall (* held by the machine too):" + gaps);
            const int64_t limitUs = (int64_t)AUDIO_BLOCK_SAMPLES * 1000000 / r.rate + PLAT_AUDIO_OUT_JITTER_MS * 1000;
            int64_t backUs = 0;            // the last mark heard later than a steady sender's, after the last stall
            for (const SenderHeard::Mark& m : h.marks)
                if (m.sentUs >= lastUs && m.heardUs - m.arrivedUs > limitUs)
                    backUs = m.sentUs - lastUs + 1000000;
            std::printf("%s: %d of %d blocks the tone (%.2f %%), %d silent, pitch %.0f..%.0f Hz; stalls cut after "
                        "the %zu learnt: %d of %d; steady again %.0f s after the last\n",
                        name.c_str(), toneBlocks, blocks, toneBlocks * 100.0 / blocks, silentBlocks, lowHz, highHz,
                        learnt, cutStalls, judgedStalls, backUs / 1e6);
            if (r.stallUs) {
                EXPECT_GT(gapMs[1], 0) << "the sender did not stall";
            }
            EXPECT_GE((int64_t)toneBlocks * 1000, (int64_t)blocks * STALL_TONE_PERMILLE)
                << "blocks the tone at its pitch; heard from " << lowHz << " to " << highHz << " Hz";
            // From the third stall on: not a sample of silence nor a sample cut. Bursts on a
            // loaded machine now and then come later than any in the period before them.
            const int heardMax = !r.stallUs && loaded ? judgedStalls * BURSTS_HEARD_LOADED_PERMILLE / 1000 : 0;
            EXPECT_LE(cutStalls, heardMax);
            for (size_t k = learnt + 1; k < gapMs.size() && heardMax == 0; k++) {
                if (!judgedStall[k])
                    continue;
                EXPECT_EQ(gapMs[k], 0) << "stall " << k << " at " << stalls[k - 1].first / 1000 << " ms";
                EXPECT_EQ(cutAfter[k], 0) << "samples cut after stall " << k << " at " << stalls[k - 1].first / 1000
                                          << " ms";
            }
            // 20 s after the last stall: each mark heard within a block and the jitter allowance of
            // its arrival, as from a sender that never stalled, and no allowance left.
            int judged = 0;
            for (const SenderHeard::Mark& m : h.marks)
                if (m.sentUs >= lastUs + STALL_SETTLED_US) {
                    judged++;
                    EXPECT_LE(m.heardUs - m.arrivedUs, limitUs) << "mark sent at " << m.sentUs / 1000 << " ms";
                    EXPECT_GE(m.heardUs - m.arrivedUs, 0) << "mark sent at " << m.sentUs / 1000 << " ms";
                }
            EXPECT_GE(judged, 2);
            EXPECT_EQ(h.allowanceUs[(size_t)((lastUs + STALL_SETTLED_US) / 1000000)], 0);
        }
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

// The sender stalls, and then sends what it held back at once or goes on from where it
// stopped (a paused stream); the device is driven here on a simulated clock (the real one is
// paused). The device plays silence only while it has nothing: once sound is back it plays
// it, without first gathering a cushion. What it heard in all: every sample in order, and no
// more silence than the stall.
TEST_F(DiskOutput, AfterRunningDryTheDevicePlaysAsSoonAsSoundIsBack)
{
    struct {
        int rate, channels, stallMs;
        bool burst;                        // what was held back comes at once
    } rows[] = {
        {8000, 1, 60, true},               // short of a block once
        {8000, 1, 300, true},              // whole blocks without sound
        {48000, 2, 300, true},
        {8000, 1, 60, false},
        {8000, 1, 300, false},
        {48000, 2, 300, false},
        {8000, 1, 2000, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, a stall of " + std::to_string(r.stallMs) + " ms" +
                     (r.burst ? ", then a burst" : ", then on at the stream's pace"));
        char err[128];
        plat_audio_out* o = plat_audio_out_open(r.rate, r.channels, err, (int)sizeof(err));
        ASSERT_NE(o, nullptr) << err;
        plat_audio_out_pause(o, 1);
        const int frameBytes = r.channels * 2;
        const int block = plat_audio_out_block_bytes(o);
        const int target = plat_audio_out_target_bytes(o);
        const int64_t blockUs = (int64_t)(block / frameBytes) * 1000000 / r.rate;
        const size_t piece = (size_t)r.rate / 50;          // 20 ms
        const int64_t stallFrom = 1000000, stallTo = stallFrom + (int64_t)r.stallMs * 1000;
        const int64_t sendUntil = 3000000 + (int64_t)r.stallMs * 1000;
        std::vector<int16_t> heard;
        std::deque<std::vector<int16_t>> held;             // come, not yet taken by the output
        size_t sent = 0;
        int64_t nextPiece = 0, nextCall = 0;
        std::vector<uint8_t> buf((size_t)block);
        while (nextCall < sendUntil + 2000000) {
            if (nextPiece <= nextCall && nextPiece < sendUntil) {
                const int64_t now = nextPiece;
                // Held back by the stall, the pieces come together when it ends.
                if (now < stallFrom || now >= stallTo) {
                    const bool ends = now >= stallTo && now - stallTo < 20000;
                    const size_t pieces = ends && r.burst ? (size_t)r.stallMs / 20 + 1 : 1;
                    for (size_t k = 0; k < pieces; k++) {
                        std::vector<int16_t> pcm(piece * (size_t)r.channels);
                        for (size_t i = 0; i < piece; i++, sent++)
                            for (int ch = 0; ch < r.channels; ch++)
                                pcm[i * (size_t)r.channels + (size_t)ch] = counted(sent);
                        held.push_back(std::move(pcm));
                    }
                }
                nextPiece += 20000;
            } else {
                plat_audio_out_pull(o, buf.data(), block, nextCall);
                const int16_t* s = (const int16_t*)buf.data();
                heard.insert(heard.end(), s, s + block / 2);
                nextCall += blockUs;
            }
            // A writer that waits while more than the target waits: write only what fits.
            while (!held.empty() &&
                   plat_audio_out_queued(o) + (int)(held.front().size() * 2) <= target) {
                ASSERT_EQ(plat_audio_out_write(o, (const uint8_t*)held.front().data(), (int)(held.front().size() * 2)), 1);
                held.pop_front();
            }
        }
        EXPECT_TRUE(held.empty());
        plat_audio_out_close(o);
        // From the first sound to the last: the silence in between, and the sound in order.
        std::vector<int16_t> first;
        for (size_t i = 0; i < heard.size(); i += (size_t)r.channels)
            first.push_back(heard[i]);
        size_t a = 0, b = first.size();
        while (a < b && first[a] == 0)
            a++;
        while (b > a && first[b - 1] == 0)
            b--;
        const std::vector<int16_t> span(first.begin() + (long)a, first.begin() + (long)b);
        const size_t silent = (size_t)std::count(span.begin(), span.end(), (int16_t)0);
        EXPECT_LE((int64_t)silent * 1000000 / r.rate, (int64_t)r.stallMs * 1000) << "silence heard amid the sound";
        std::vector<int16_t> got;
        for (int16_t v : span)
            if (v != 0)
                got.push_back(v);
        ASSERT_EQ(got.size(), sent);
        size_t bad = 0;
        while (bad < got.size() && got[bad] == counted(bad))
            bad++;
        EXPECT_EQ(bad, got.size()) << "sample " << bad;
        RecordProperty("silence_ms_" + std::to_string(r.rate) + "_" + std::to_string(r.stallMs),
                       (int)((int64_t)silent * 1000 / r.rate));
    }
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
