// Onsets through the tempo change: clicks and voice-like sound played while the pipeline takes
// sound out or plays it twice to hold its latency (a card whose clock drifts, the latency held
// for a stalling sender let down after the last stall), on a simulated clock. Each click, and
// each syllable's consonant, must be heard once and whole: a seam goes where the sound repeats,
// never across an onset.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "audio_pipeline.h"
#include "audio_seam_sound.h"

namespace {

#define SEAM_LOUD 4000                     // onsets rise above this; beds and vowels stay below
#define SEAM_GAP_MS 2                      // this long below it ends an onset
// A click's or a consonant's own samples are played bit for bit when no seam touches them. The
// tolerance (1 % of the peak, 2 % of the energy: 0.09 dB, which no one hears) is less than the
// last step of a 5 ms fade takes off at 8 kHz (1.25 %): a fade that reaches an onset is caught.
#define SEAM_PEAK_PERMILLE 10
#define SEAM_ENERGY_PERMILLE 20

struct Loud {
    int peak;
    double energy;
};

// The peak and energy of an onset's span from sample i.
Loud loudness(const std::vector<int16_t>& pcm, size_t i, int span)
{
    Loud l{0, 0};
    for (size_t j = i; j < i + (size_t)span && j < pcm.size(); j++) {
        l.peak = std::max(l.peak, abs(pcm[j]));
        l.energy += (double)pcm[j] * pcm[j];
    }
    return l;
}

bool whole(const Loud& heard, const Loud& sent)
{
    return abs(heard.peak - sent.peak) * 1000 <= sent.peak * SEAM_PEAK_PERMILLE &&
           fabs(heard.energy - sent.energy) * 1000 <= sent.energy * SEAM_ENERGY_PERMILLE;
}

TEST(AudioSeam, EveryOnsetIsHeardOnceAndWholeWhileTheTempoChanges)
{
    enum Tempo { CARD_SLOW, CARD_FAST, AFTER_STALLS };
    struct {
        const char* name;
        int rate, channels, frameSamples;
        SeamSound sound;
        Tempo tempo;
        bool loaded;
    } rows[] = {
        {"clicks, G.711, taken out", 8000, 1, 160, SEAM_CLICKS, CARD_SLOW, false},
        {"clicks, G.711, played twice", 8000, 1, 160, SEAM_CLICKS, CARD_FAST, true},
        {"clicks, AAC 48 kHz stereo, let down after stalls", 48000, 2, 1024, SEAM_CLICKS, AFTER_STALLS, false},
        {"clicks over chords, AAC 48 kHz stereo, taken out", 48000, 2, 1024, SEAM_CLICKS_CHORDS, CARD_SLOW, false},
        {"clicks over chords, AAC 48 kHz stereo, played twice", 48000, 2, 1024, SEAM_CLICKS_CHORDS, CARD_FAST, true},
        {"clicks over a chirp, Opus, played twice", 48000, 2, 960, SEAM_CLICKS_CHIRP, CARD_FAST, false},
        {"clicks over a chirp, G.711, let down after stalls", 8000, 1, 160, SEAM_CLICKS_CHIRP, AFTER_STALLS, true},
        {"syllables, G.711, let down after stalls", 8000, 1, 160, SEAM_SYLLABLES, AFTER_STALLS, true},
        {"syllables, AAC 48 kHz stereo, taken out", 48000, 2, 1024, SEAM_SYLLABLES, CARD_SLOW, false},
    };
    for (auto& r : rows) {
        const std::string name = std::string(r.name) + (r.loaded ? ", loaded" : ", quiet");
        SCOPED_TRACE(name);
        // Stalls of 250 ms at 2, 5 and 8 s: the latency held for them falls at the tempo
        // change's most once they have stopped, from about 14 s on.
        const bool stalls = r.tempo == AFTER_STALLS;
        const int seconds = stalls ? 22 : 16;
        const int64_t judgedFromUs = stalls ? 9000000 : 2000000;
        const SeamStream s = seam_stream(r.sound, r.rate, seconds);
        const double drift = r.tempo == CARD_SLOW ? -0.01 : r.tempo == CARD_FAST ? 0.01 : 0;
        auto arrival = [&](int64_t sentUs) {
            int64_t at = sentUs;
            for (int64_t from : {2000000, 5000000, 8000000})
                if (stalls && sentUs >= from && sentUs < from + 250000)
                    at = from + 250000;
            // A loaded machine holds each packet back by up to 25 ms on its way.
            if (r.loaded)
                at += (int64_t)(((uint64_t)sentUs * 2654435761u) >> 7) % 25000;
            return at;
        };
        int64_t now = 0;
        CAudioPipeline p;
        p.setFormat(r.rate, r.channels);
        p.setClockUs([&] { return now; });
        SimCard* card = new SimCard(now, r.rate, r.channels, drift);
        card->record = true;
        p.setOutput(card);
        int64_t cutAtJudged = -1, correctedAtJudged = 0;
        seam_play(p, *card, now, s, r.frameSamples, seconds, arrival, [&](int64_t t) {
            if (cutAtJudged < 0 && t >= judgedFromUs) {
                cutAtJudged = p.cutSamples();
                correctedAtJudged = p.correctedSamples();
            }
        });
        // Nothing cut while judged: an onset lost there is the seams'.
        EXPECT_EQ(p.cutSamples(), cutAtJudged) << "samples cut";
        const int64_t corrected = p.correctedSamples() - correctedAtJudged;
        EXPECT_GE(llabs(corrected) * 200, (int64_t)r.rate * (seconds - judgedFromUs / 1000000))
            << "the tempo change took out or put in less than 0.5 % of the sound";

        // The onsets heard: a sample above SEAM_LOUD after SEAM_GAP_MS below it.
        std::vector<size_t> heard;
        const size_t gap = (size_t)(r.rate * SEAM_GAP_MS / 1000);
        size_t quiet = gap;
        for (size_t i = 0; i < card->heard.size(); i++) {
            if (abs(card->heard[i]) < SEAM_LOUD) {
                quiet++;
                continue;
            }
            if (quiet >= gap)
                heard.push_back(i);
            quiet = 0;
        }
        // Each onset sent from the judged time until a second before the end, in order: those
        // heard within 40 ms of when it is due (its place in the stream and the latency of the
        // onset heard before it) are its. Onsets lie 90 ms apart and more, and the latency moves
        // by a lag or two between them.
        int judged = 0, kept = 0, lost = 0, weakened = 0, doubled = 0, stray = 0;
        int64_t latencyUs = -1;
        size_t h = 0;
        bool owned = false;
        for (size_t k = 0; k < s.onsets.size(); k++) {
            const int64_t sentUs = s.onsets[k] * 1000000 / r.rate;
            if (sentUs < judgedFromUs || sentUs > (int64_t)(seconds - 2) * 1000000)
                continue;
            const Loud sent = loudness(s.pcm, (size_t)s.onsets[k], s.spanSamples);
            if (latencyUs < 0) {
                // The first: the first onset heard after it was sent that is it, whole.
                while (h < heard.size() &&
                       (card->heardAtUs(heard[h]) < sentUs || !whole(loudness(card->heard, heard[h], s.spanSamples), sent)))
                    h++;
                if (h == heard.size())
                    break;
                latencyUs = card->heardAtUs(heard[h]) - sentUs;
            }
            judged++;
            const int64_t dueUs = sentUs + latencyUs;
            while (h < heard.size() && card->heardAtUs(heard[h]) < dueUs - 40000) {
                stray += owned;
                h++;
            }
            int mine = 0, wholeOnes = 0;
            for (; h < heard.size() && card->heardAtUs(heard[h]) < dueUs + 40000; h++, mine++) {
                if (!whole(loudness(card->heard, heard[h], s.spanSamples), sent))
                    continue;
                if (wholeOnes++ == 0)
                    latencyUs = card->heardAtUs(heard[h]) - sentUs;
            }
            owned = owned || mine > 0;
            if (mine == 0)
                lost++;
            else if (mine > 1)
                doubled++;
            else if (wholeOnes == 0)
                weakened++;
            else
                kept++;
        }
        std::printf("%s: %d onsets, %d kept, %d lost, %d weakened, %d doubled, %d heard between; %lld samples "
                    "taken out\n",
                    name.c_str(), judged, kept, lost, weakened, doubled, stray, (long long)corrected);
        EXPECT_GE(judged, (seconds - judgedFromUs / 1000000 - 2) * 3);
        EXPECT_EQ(kept, judged);
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(weakened, 0);
        EXPECT_EQ(doubled, 0);
        EXPECT_EQ(stray, 0) << "onsets heard that were not due";
    }
}

} // namespace
