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
#include <map>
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

enum Tempo { CARD_SLOW, CARD_FAST, AFTER_STALLS };

// Stalls of 250 ms at 2, 5 and 8 s (the first two are heard, the third ridden out) and, on a
// loaded machine, each packet held back by up to 25 ms on its way: when the packet sent at
// sentUs comes. A fixed pattern on the simulated clock, as every time in these tables: a row
// plays the same on a slow machine and a fast one.
int64_t seam_arrival(bool stalls, bool loaded, int64_t sentUs)
{
    int64_t at = sentUs;
    for (int64_t from : {2000000, 5000000, 8000000})
        if (stalls && sentUs >= from && sentUs < from + 250000)
            at = from + 250000;
    if (loaded)
        at += (int64_t)(((uint64_t)sentUs * 2654435761u) >> 7) % 25000;
    return at;
}

// The pipeline on the simulated clock, playing to a card that keeps what it heard.
HearingCard* seam_card(CAudioPipeline& p, int64_t& now, int rate, int channels, double drift)
{
    p.setFormat(rate, channels);
    p.setClockUs([&now] { return now; });
    HearingCard* card = new HearingCard(now, rate, channels, drift);
    card->record = true;
    p.setOutput(card);
    return card;
}

TEST(AudioSeam, EveryOnsetIsHeardOnceAndWholeWhileTheTempoChanges)
{
    struct {
        const char* name;
        int rate, channels, frameSamples;
        SeamSound sound;
        Tempo tempo;
        bool loaded;
        NoiseBed bed;
    } rows[] = {
        {"clicks, G.711, taken out", 8000, 1, 160, SEAM_CLICKS, CARD_SLOW, false, {}},
        {"clicks, G.711, played twice", 8000, 1, 160, SEAM_CLICKS, CARD_FAST, true, {}},
        {"clicks, AAC 48 kHz stereo, let down after stalls", 48000, 2, 1024, SEAM_CLICKS, AFTER_STALLS, false, {}},
        {"clicks over chords, AAC 48 kHz stereo, taken out", 48000, 2, 1024, SEAM_CLICKS_CHORDS, CARD_SLOW, false, {}},
        {"clicks over chords, AAC 48 kHz stereo, played twice", 48000, 2, 1024, SEAM_CLICKS_CHORDS, CARD_FAST, true, {}},
        {"clicks over a chirp, Opus, played twice", 48000, 2, 960, SEAM_CLICKS_CHIRP, CARD_FAST, false, {}},
        {"clicks over a chirp, G.711, let down after stalls", 8000, 1, 160, SEAM_CLICKS_CHIRP, AFTER_STALLS, true, {}},
        {"syllables, G.711, let down after stalls", 8000, 1, 160, SEAM_SYLLABLES, AFTER_STALLS, true, {}},
        {"syllables, AAC 48 kHz stereo, taken out", 48000, 2, 1024, SEAM_SYLLABLES, CARD_SLOW, false, {}},
        {"clicks over noise and hum at -35 dBFS, G.711, let down after stalls", 8000, 1, 160, SEAM_CLICKS_BED,
         AFTER_STALLS, true, {false, -35, true}},
        {"clicks over pink noise at -50 dBFS, AAC 48 kHz stereo, taken out", 48000, 2, 1024, SEAM_CLICKS_BED,
         CARD_SLOW, false, {true, -50, false}},
        {"clicks over noise at -35 dBFS, Opus, played twice", 48000, 2, 960, SEAM_CLICKS_BED, CARD_FAST, true,
         {false, -35, false}},
    };
    for (auto& r : rows) {
        const std::string name = std::string(r.name) + (r.loaded ? ", loaded" : ", quiet");
        SCOPED_TRACE(name);
        // Stalls of 250 ms at 2, 5 and 8 s: the latency held for them falls at the tempo
        // change's most once they have stopped, from about 14 s on.
        const bool stalls = r.tempo == AFTER_STALLS;
        const int seconds = stalls ? 22 : 16;
        const int64_t judgedFromUs = stalls ? 9000000 : 2000000;
        const SeamStream s = seam_stream(r.sound, r.rate, seconds, r.bed);
        const double drift = r.tempo == CARD_SLOW ? -0.01 : r.tempo == CARD_FAST ? 0.01 : 0;
        auto arrival = [&](int64_t sentUs) { return seam_arrival(stalls, r.loaded, sentUs); };
        int64_t now = 0;
        CAudioPipeline p;
        HearingCard* card = seam_card(p, now, r.rate, r.channels, drift);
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

// Where each sample heard came from in the stream sent, for sound that never repeats itself
// bit for bit (anything over noise): runs of samples played as they came, found again by their
// first SEAM_RUN after a seam or a cut. -1 in a seam's fade and in silence.
#define SEAM_RUN 8
std::vector<int64_t> alignHeard(const std::vector<int16_t>& heard, const std::vector<int16_t>& sent)
{
    // The sent stream's runs by a hash of their first three samples (counting sort).
    const int bits = 20;
    auto key = [](const int16_t* x) {
        return (uint32_t)((((uint64_t)(uint16_t)x[0] << 32) | ((uint64_t)(uint16_t)x[1] << 16) | (uint16_t)x[2]) *
                          0x9E3779B97F4A7C15ull >> (64 - bits));
    };
    const size_t n = sent.size() >= SEAM_RUN ? sent.size() - SEAM_RUN + 1 : 0;
    std::vector<uint32_t> start((1u << bits) + 1, 0), pos(n);
    for (size_t j = 0; j < n; j++)
        start[key(&sent[j]) + 1]++;
    for (size_t b = 0; b < (1u << bits); b++)
        start[b + 1] += start[b];
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t j = 0; j < n; j++)
        pos[fill[key(&sent[j])]++] = (uint32_t)j;
    std::vector<int64_t> map(heard.size(), -1);
    int64_t j = -1;
    for (size_t i = 0; i < heard.size(); i++) {
        if (j >= 0 && j < (int64_t)sent.size() && heard[i] == sent[(size_t)j]) {
            map[i] = j++;
            continue;
        }
        j = -1;
        if (i + SEAM_RUN > heard.size())
            continue;
        const uint32_t k = key(&heard[i]);
        for (uint32_t c = start[k]; c < start[k + 1] && j < 0; c++)
            if (std::equal(&heard[i], &heard[i] + SEAM_RUN, &sent[pos[c]]))
                j = pos[c];
        if (j >= 0)
            map[i] = j++;
    }
    return map;
}

struct Codec {
    const char* name;
    int rate, channels, frameSamples;
};

// What a stream played through the pipeline to a card on the simulated clock left: the card's
// first channel as heard, when each sent sample came, and the counts over time.
struct NoiseRun {
    std::vector<int16_t> heard;
    std::vector<int64_t> blockStartUs;
    std::vector<int64_t> frameArrivedUs;   // each frame's, as the sender's packets came
    // Samples cut, and missing at the card, by STALLS_CUT_UNTIL_US, 1 s and a second before the
    // end; and all taken out.
    int64_t cutAt[3] = {0, 0, 0}, missingAt[3] = {0, 0, 0};
    int64_t corrected = 0;
    int64_t allowanceUs = 0;               // the jitter allowance left at the end
    int64_t heardAtUs(size_t i) const
    {
        return blockStartUs[i / AUDIO_BLOCK_SAMPLES] + (int64_t)(i % AUDIO_BLOCK_SAMPLES) * 1000000 /
                                                               (int64_t)rate;
    }
    int64_t arrivedUs(int64_t j) const
    {
        return frameArrivedUs[(size_t)(j / frameSamples)] + (j % frameSamples) * 1000000 / rate;
    }
    int rate = 0, frameSamples = 0;
};

#define STALLS_CUT_UNTIL_US 6250000        // the second stall's end and a second: cuts are over
#define NOISE_STALL_SECONDS 30             // the last stall at 8 s, and 20 s to settle
#define NOISE_DRIFT_SECONDS 16

NoiseRun playNoise(const SeamStream& s, const Codec& c, Tempo tempo, bool loaded)
{
    const bool stalls = tempo == AFTER_STALLS;
    const int seconds = stalls ? NOISE_STALL_SECONDS : NOISE_DRIFT_SECONDS;
    const double drift = tempo == CARD_SLOW ? -0.01 : tempo == CARD_FAST ? 0.01 : 0;
    auto arrival = [&](int64_t sentUs) { return seam_arrival(stalls, loaded, sentUs); };
    NoiseRun out;
    out.rate = c.rate;
    out.frameSamples = c.frameSamples;
    const int64_t frameUs = (int64_t)c.frameSamples * 1000000 / c.rate;
    for (int64_t k = 0, last = 0; k * c.frameSamples < (int64_t)s.pcm.size(); k++)
        out.frameArrivedUs.push_back(last = std::max(last, arrival(k * frameUs)));
    int64_t now = 0;
    CAudioPipeline p;
    HearingCard* card = seam_card(p, now, c.rate, c.channels, drift);
    // The stream ends with the run: the card runs dry in its last second.
    const int64_t marks[3] = {STALLS_CUT_UNTIL_US, 1000000, (int64_t)(seconds - 1) * 1000000};
    bool taken[3] = {false, false, false};
    seam_play(p, *card, now, s, c.frameSamples, seconds, arrival, [&](int64_t t) {
        for (int m = 0; m < 3; m++)
            if (!taken[m] && t >= marks[m]) {
                taken[m] = true;
                out.cutAt[m] = p.cutSamples();
                out.missingAt[m] = card->missing;
            }
    });
    out.corrected = p.correctedSamples();
    out.allowanceUs = p.jitterAllowanceUs();
    out.heard = card->heard;
    out.blockStartUs = card->blockStartUs;
    return out;
}

// Each second of the stream (its first sample, or the first heard after it; with marks, each
// mark): when it was sent, and how long after it came it was heard.
std::vector<std::pair<int64_t, int64_t>> latencies(const NoiseRun& h, const SeamStream& s,
                                                   const std::vector<int64_t>* map)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    if (map) {
        std::vector<int64_t> heardOf(s.pcm.size(), -1);
        for (size_t i = map->size(); i-- > 0;)
            if ((*map)[i] >= 0)
                heardOf[(size_t)(*map)[i]] = (int64_t)i;
        for (int64_t second = h.rate; second < (int64_t)s.pcm.size(); second += h.rate) {
            int64_t j = second;
            while (j < second + h.rate / 10 && heardOf[(size_t)j] < 0)
                j++;
            if (heardOf[(size_t)j] >= 0)
                out.emplace_back(j * 1000000 / h.rate, h.heardAtUs((size_t)heardOf[(size_t)j]) - h.arrivedUs(j));
        }
        return out;
    }
    // Marks: each heard is the latest sent that had come by then.
    int64_t sinceLoud = h.rate;
    size_t m = 0;
    for (size_t i = 0; i < h.heard.size(); i++, sinceLoud++) {
        if (abs(h.heard[i]) <= SEAM_MARK_LOUD)
            continue;
        if (sinceLoud >= h.rate / 2) {
            const int64_t at = h.heardAtUs(i);
            while (m + 1 < s.onsets.size() && h.arrivedUs(s.onsets[m + 1]) <= at)
                m++;
            if (m < s.onsets.size() && h.arrivedUs(s.onsets[m]) <= at)
                out.emplace_back(s.onsets[m] * 1000000 / h.rate, at - h.arrivedUs(s.onsets[m]));
        }
        sinceLoud = 0;
    }
    return out;
}

// Once the last stall at 8 s is over, the latency is let down again: the seconds from it until
// the last one heard later than a block and the device's cushion after it came, and one more.
double backToSteadyS(const std::vector<std::pair<int64_t, int64_t>>& lat, int64_t limitUs)
{
    int64_t backUs = 0;
    for (const auto& l : lat)
        if (l.first >= 8000000 && l.second > limitUs)
            backUs = l.first - 8000000 + 1000000;
    return backUs / 1e6;
}

// A crossfade of two stretches of noise that do not repeat each other dips 3 dB at its middle
// when it is a straight one (-1.8 dB over its 5 ms): heard in steady noise as a flutter at
// every seam. Each seam's 5 ms is judged against the two stretches it joins over the same
// samples, the one it fades from weighed down and the one it fades into weighed up as the fade
// goes (what a fade of the two at their own levels carries), so that the noise's own ups and
// downs within 5 ms (a dB and more at 8 kHz) cancel: within 1.5 dB, half that dip.
#define SEAM_LEVEL_DB 1.5

struct SeamLevels {
    int seams = 0, judged = 0, outside = 0;
    double lowDb = 0, highDb = 0, sumDb = 0;
};

SeamLevels seamLevels(const NoiseRun& h, const SeamStream& s, const std::vector<int64_t>& map, int64_t fromUs)
{
    SeamLevels out;
    const int fade = (int)((int64_t)h.rate * AUDIO_SPLICE_FADE_US / 1000000);
    const int64_t lagMin = (int64_t)h.rate * AUDIO_SPLICE_LAG_MIN_US / 1000000;
    const int64_t lagMax = (int64_t)h.rate * AUDIO_SPLICE_LAG_MAX_US / 1000000;
    size_t i = 0;
    while (i < map.size() && map[i] < 0)
        i++;
    while (i < map.size()) {
        // The run from i, then what is not a run, then the next run from u1.
        size_t u0 = i;
        while (u0 + 1 < map.size() && map[u0 + 1] == map[u0] + 1)
            u0++;
        u0++;
        size_t u1 = u0;
        while (u1 < map.size() && map[u1] < 0)
            u1++;
        if (u1 >= map.size())
            break;
        const int64_t off0 = map[u0 - 1] - (int64_t)(u0 - 1), off1 = map[u1] - (int64_t)u1;
        const int64_t lag = llabs(off1 - off0);
        // A seam fades (a cut jumps straight on, a card that ran dry played silence).
        bool silent = true;
        for (size_t k = u0; k < u1 && silent; k++)
            silent = h.heard[k] == 0;
        const bool seam = lag >= lagMin && lag <= lagMax && u1 - u0 >= (size_t)fade / 2 &&
                          u1 - u0 <= (size_t)fade + 2 && !silent;
        if (seam && h.heardAtUs(u0) >= fromUs) {
            out.seams++;
            // A run before the fade: one seam alone.
            if (u1 - u0 <= (size_t)fade && u1 >= (size_t)fade + SEAM_RUN && u1 - (size_t)fade - SEAM_RUN >= i &&
                (int64_t)u1 + std::max(off0, off1) <= (int64_t)s.pcm.size()) {
                out.judged++;
                double heard = 0, joined = 0;
                for (int k = 0; k < fade; k++) {
                    const size_t at = u1 - (size_t)fade + (size_t)k;
                    const double a = s.pcm[(size_t)((int64_t)at + off0)], b = s.pcm[(size_t)((int64_t)at + off1)];
                    const double w = (k + 0.5) / fade;
                    heard += (double)h.heard[at] * h.heard[at];
                    joined += (1 - w) * a * a + w * b * b;
                }
                const double db = 10 * log10(std::max(heard, 1.0) / std::max(joined, 1.0));
                out.lowDb = std::min(out.lowDb, db);
                out.highDb = std::max(out.highDb, db);
                out.sumDb += db;
                out.outside += fabs(db) > SEAM_LEVEL_DB;
            }
        }
        i = u1;
    }
    return out;
}

// A camera's microphone in a quiet room: steady noise, white or pink-ish, at -50 and -35 dBFS,
// with and without a 50 Hz hum, and clicks over it. Noise repeats at no lag, yet a seam in it
// is heard no more than one where the sound repeats, so long as its level holds: the tempo
// change goes on in it as in a tone. After stalls (the first two heard, the third ridden out)
// the latency is back to a steady sender's as soon as a tone's is (heard alongside), nothing is
// cut nor heard as silence after the second; while the card's clock runs 1 % fast or slow,
// about 1 % of the sound is put in or taken out, every second is heard within a block and the
// cushion of its arrival, nothing is cut nor missing. Each seam keeps the level.
TEST(AudioSeam, SteadyNoiseChangesTempoAsATonesDoesAndKeepsItsLevelThroughEachSeam)
{
    const Codec g711{"G.711", 8000, 1, 160}, aac16{"AAC 16 kHz stereo", 16000, 2, 1024},
        aac48{"AAC 48 kHz stereo", 48000, 2, 1024}, opus{"Opus", 48000, 2, 960};
    const NoiseBed white50{false, -50, false}, white35{false, -35, false}, pink50{true, -50, false},
        pink35{true, -35, false}, white50hum{false, -50, true}, white35hum{false, -35, true},
        pink50hum{true, -50, true}, pink35hum{true, -35, true};
    struct {
        const char* name;
        SeamSound sound;
        NoiseBed bed;
        Codec codec;
        Tempo tempo;
        bool loaded;
    } rows[] = {
        {"white noise -50 dBFS", SEAM_BED, white50, g711, AFTER_STALLS, false},
        {"white noise -50 dBFS", SEAM_BED, white50, aac48, CARD_SLOW, false},
        {"white noise -35 dBFS", SEAM_BED, white35, opus, CARD_FAST, false},
        {"white noise -35 dBFS", SEAM_BED, white35, aac16, AFTER_STALLS, true},
        {"pink noise -50 dBFS", SEAM_BED, pink50, g711, CARD_FAST, false},
        {"pink noise -50 dBFS", SEAM_BED, pink50, opus, AFTER_STALLS, false},
        {"pink noise -35 dBFS", SEAM_BED, pink35, aac48, AFTER_STALLS, true},
        {"pink noise -35 dBFS", SEAM_BED, pink35, g711, CARD_SLOW, false},
        {"white noise and hum -50 dBFS", SEAM_BED, white50hum, g711, AFTER_STALLS, true},
        {"white noise and hum -35 dBFS", SEAM_BED, white35hum, aac48, CARD_FAST, false},
        {"pink noise and hum -50 dBFS", SEAM_BED, pink50hum, aac16, CARD_SLOW, false},
        {"pink noise and hum -35 dBFS", SEAM_BED, pink35hum, opus, AFTER_STALLS, false},
        {"pink noise and hum -35 dBFS", SEAM_BED, pink35hum, g711, CARD_FAST, false},
        {"clicks over white noise and hum -35 dBFS", SEAM_CLICKS_BED, white35hum, g711, AFTER_STALLS, true},
        {"clicks over pink noise -50 dBFS", SEAM_CLICKS_BED, pink50, aac48, CARD_SLOW, false},
    };
    static const char* tempos[] = {"card 1 % slow", "card 1 % fast", "let down after stalls"};
    std::map<std::string, std::pair<double, int64_t>> tones;   // a tone's way back and samples missing
    for (auto& r : rows) {
        const Codec& c = r.codec;
        const std::string name = std::string(r.name) + ", " + c.name + ", " + tempos[r.tempo] +
                                 (r.loaded ? ", loaded" : ", quiet");
        SCOPED_TRACE(name);
        const bool stalls = r.tempo == AFTER_STALLS;
        const int seconds = stalls ? NOISE_STALL_SECONDS : NOISE_DRIFT_SECONDS;
        const SeamStream s = seam_stream(r.sound, c.rate, seconds, r.bed);
        const NoiseRun h = playNoise(s, c, r.tempo, r.loaded);
        const std::vector<int64_t> map = alignHeard(h.heard, s.pcm);
        const auto lat = latencies(h, s, &map);
        const int64_t limitUs = (int64_t)AUDIO_BLOCK_SAMPLES * 1000000 / c.rate + PLAT_AUDIO_OUT_JITTER_MS * 1000;
        const SeamLevels lv = seamLevels(h, s, map, 1000000);
        std::string line = name + ": " + std::to_string(h.corrected) + " samples taken out, " +
                           std::to_string(h.cutAt[2]) + " cut; " + std::to_string(lv.seams) + " seams, " +
                           std::to_string(lv.judged) + " judged, level ";
        char fig[160];
        snprintf(fig, sizeof(fig), "%+.2f..%+.2f dB (mean %+.2f), %d outside", lv.lowDb, lv.highDb,
                 lv.judged ? lv.sumDb / lv.judged : 0.0, lv.outside);
        line += fig;
        EXPECT_GT(lv.seams, 0) << "no seam";
        EXPECT_GE(lv.judged * 10, lv.seams * 8) << "seams too close to judge one by one";
        EXPECT_EQ(lv.outside, 0) << "seams whose level is more than " << SEAM_LEVEL_DB << " dB off";
        EXPECT_GE(lat.size(), (size_t)seconds - 2) << "seconds found again in what was heard";
        if (stalls) {
            // The tone's way back over the same stalls, on the same codec and machine.
            const std::string peer = std::string(c.name) + (r.loaded ? " loaded" : "");
            if (!tones.count(peer)) {
                const SeamStream tone = seam_stream(SEAM_TONE_MARKS, c.rate, seconds);
                const NoiseRun run = playNoise(tone, c, r.tempo, r.loaded);
                tones[peer] = std::make_pair(backToSteadyS(latencies(run, tone, nullptr), limitUs),
                                             run.missingAt[2] - run.missingAt[0]);
            }
            const double toneBackS = tones[peer].first;
            const int64_t toneMissing = tones[peer].second;
            const double backS = backToSteadyS(lat, limitUs);
            snprintf(fig, sizeof(fig), "; steady again %.0f s after the last stall (a tone %.0f s); missing %lld (a tone %lld)",
                     backS, toneBackS, (long long)(h.missingAt[2] - h.missingAt[0]), (long long)toneMissing);
            line += fig;
            EXPECT_LE(backS, toneBackS + 1) << "the latency came back later than a tone's";
            EXPECT_LE(backS, 20) << "the latency did not come back";
            EXPECT_EQ(h.cutAt[2], h.cutAt[0]) << "samples cut after the second stall";
            // A loaded machine's packets now and then come later than the allowance holds for,
            // for a tone as for noise: no more missing than the tone's, give or take a frame
            // (the seams' lags differ).
            EXPECT_LE(h.missingAt[2] - h.missingAt[0], toneMissing + c.frameSamples)
                << "samples missing after the second stall";
            if (!r.loaded) {
                EXPECT_EQ(h.missingAt[2], h.missingAt[0]) << "samples missing after the second stall";
            }
            EXPECT_EQ(h.allowanceUs, 0) << "the jitter allowance is left";
        } else {
            EXPECT_EQ(h.cutAt[2], h.cutAt[1]) << "samples cut after the first second";
            EXPECT_EQ(h.missingAt[2], h.missingAt[1]) << "samples missing after the first second";
            const double drift = r.tempo == CARD_SLOW ? -0.01 : 0.01;
            EXPECT_NEAR((double)h.corrected / ((double)seconds * c.rate), -drift, 0.003) << "share taken out";
            for (const auto& l : lat)
                if (l.first >= 1000000) {
                    EXPECT_LE(l.second, limitUs) << "second sent at " << l.first / 1000 << " ms";
                    EXPECT_GE(l.second, 0) << "second sent at " << l.first / 1000 << " ms";
                }
        }
        std::printf("%s\n", line.c_str());
    }
}

// A device that keeps count of what it was given.
struct CountingOutput : CAudioPlay {
    int64_t bytes = 0;
    void playAudio(uint8_t* data, int length) override
    {
        (void)data;
        bytes += length;
    }
};

// Sound that does not repeat at the lags a seam may take is told apart: noise (with a hum under
// it or not) is seamed anyway, where a seam is heard no more than in sound that repeats; a
// buzz that repeats only inverted there (a 60 Hz mains buzz's odd harmonics, its fundamental
// lost, as a small loudspeaker or microphone gives it) is not, since a seam in it at any of
// those lags is heard as a phase cancellation: its tempo change waits (for the cut, in the
// pipeline). The tempo change alone, 2 % faster for 3 s.
TEST(AudioSeam, NoiseIsSeamedWhereItDoesNotRepeatAndABuzzIsNot)
{
    struct {
        const char* name;
        int rate, channels, frameSamples;
        SeamSound sound;
        NoiseBed bed;
        bool seamed;
    } rows[] = {
        {"white noise -35 dBFS, G.711", 8000, 1, 160, SEAM_BED, {false, -35, false}, true},
        {"pink noise and hum -50 dBFS, AAC 48 kHz stereo", 48000, 2, 1024, SEAM_BED, {true, -50, true}, true},
        {"a 60 Hz buzz, G.711", 8000, 1, 160, SEAM_CLICKS, {}, false},
        {"a 60 Hz buzz, AAC 48 kHz stereo", 48000, 2, 1024, SEAM_CLICKS, {}, false},
    };
    const int seconds = 3;
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int16_t> pcm;
        if (r.seamed) {
            pcm = seam_stream(r.sound, r.rate, seconds, r.bed).pcm;
        } else {
            // Its harmonics' phases scattered, so that its level holds over a fade.
            double phase[16];
            uint32_t seed = 2;
            for (int k = 3; k <= 15; k += 2) {
                seed = seed * 1103515245 + 12345;
                phase[k] = 2 * M_PI * (double)(seed >> 8) / (1 << 24);
            }
            for (int i = 0; i < r.rate * seconds; i++) {
                double v = 0;
                for (int k = 3; k <= 15; k += 2)
                    v += 1000 * sin(2 * M_PI * 60 * k * (double)i / r.rate + phase[k]);
                pcm.push_back((int16_t)lrint(v));
            }
        }
        std::vector<int16_t> in(pcm.size() * (size_t)r.channels);
        for (size_t i = 0; i < in.size(); i++)
            in[i] = pcm[i / (size_t)r.channels];
        CAudioPipeline p;
        CountingOutput* out = new CountingOutput();
        p.setOutput(out);
        const int frames = (int)(pcm.size() / (size_t)r.frameSamples);
        for (int f = 0; f < frames; f++)
            p.stretch(&in[(size_t)f * (size_t)r.frameSamples * (size_t)r.channels], r.frameSamples, r.channels, r.rate,
                      1.02);
        const int64_t taken = (int64_t)frames * r.frameSamples - out->bytes / 2 / r.channels;
        std::printf("%s: %lld of %d samples taken out\n", r.name, (long long)taken, frames * r.frameSamples);
        if (r.seamed)
            EXPECT_GE(taken * 1000, (int64_t)frames * r.frameSamples * 15) << "less than 1.5 % taken out";
        else
            EXPECT_EQ(taken, 0) << "seamed at a lag that does not repeat it";
    }
}

} // namespace
