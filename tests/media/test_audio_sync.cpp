// The audio clock against what the card plays: a card on a simulated clock that keeps every
// sample it played and when, and a sender whose every sample tells its place in the stream (a
// ramp), so that the clock the pipeline tells the video side can be held against the sound
// heard at that moment, steady and through a sender's stalls, on a quiet and on a loaded
// machine. The same runs count what the pipeline cuts once the stalls are known; pictures paced
// by the clock on the same simulated time are held against their sound; and a sender of a tone
// tells how steep a cut's seam is.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "audio_pipeline.h"
#include "audio_play.h"
#include "frame_pipeline_harness.h"
#include "plat_audio_out.h"
#include "sim_card.h"

namespace audio_sync_test {

#define SYNC_RAMP_PERIOD 60000             // a ramp sample is its place in the stream, modulo this
#define SYNC_SETTLE_US 1000000             // the start-up backlog is cut by then
#define SYNC_CHECK_EVERY 40                // the sound heard is checked every this many samples
#define SYNC_SEAM_US 10000                 // a seam's fade (a splice's, a cut's) is no longer

// A card on the simulated clock that keeps the first channel of every sample it played,
// whether it was sound, and when each block began; the sound system's own latency (a real
// card's buffer) comes after that.
struct PlayedCard : SimCard {
    int64_t latency;
    std::vector<int16_t> pcm;
    std::vector<bool> sound;
    std::vector<int64_t> blockAt;

    PlayedCard(const int64_t& clock, int r, int ch, double drift, int64_t latencyUs)
        : SimCard(clock, r, ch, drift), latency(latencyUs)
    {
    }
    int64_t latencyUs() override { return latency; }
    void call()
    {
        if (!plays())
            return;
        blockAt.push_back(now);
        for (int i = 0; i < AUDIO_BLOCK_SAMPLES; i++) {
            sound.push_back(!ring.empty());
            pcm.push_back(ring.empty() ? 0 : ring.front());
            for (int ch = 0; ch < channels && !ring.empty(); ch++)
                ring.pop_front();
        }
    }
    // When the k-th sample it played is heard.
    int64_t heardUs(size_t k) const
    {
        return blockAt[k / AUDIO_BLOCK_SAMPLES] + (int64_t)(k % AUDIO_BLOCK_SAMPLES) * 1000000 / rate + latency;
    }
};

typedef std::function<int64_t(int64_t sentUs)> ArrivalFn;
typedef std::function<int16_t(int64_t n, int rate)> SignalFn;

// Sample n of a ramp: its place in the stream, modulo the ramp's period.
int16_t rampSample(int64_t n, int)
{
    return (int16_t)(n % SYNC_RAMP_PERIOD - SYNC_RAMP_PERIOD / 2);
}

// The clock as the pipeline told it: when it was told (us), the stream time and its ms tick.
struct Told {
    int64_t atUs, clock;
    uint32_t tickMs;
};

struct SyncRun {
    std::vector<Told> told;
    std::vector<std::pair<int64_t, int64_t>> cuts;   // when samples were cut, how many so far
    std::vector<int16_t> pcm;
    std::vector<bool> sound;
    std::vector<int64_t> heardUs;                      // of each sample played
    std::vector<int64_t> lateCalls;                    // when the card called late
    int64_t allowedUntil = 0;                          // the last moment a jitter allowance held
};

// The sender's pictures beside its sound, every 40 ms on the same clock and coming as its sound
// does; the frame pipeline's render steps show them on the simulated clock, paced by the audio
// clock, as its render thread would: again when the wait it asked for is over, or at once for a
// picture that comes while it waits for pictures.
struct Pictures {
    frame_pipeline_test::Harness h;
    int64_t nextSent = 0, nextArrival = 0;
    int64_t wakeUs = 0;                                // the thread steps at once when it starts
    std::vector<std::pair<int64_t, int64_t>> shown;    // (pts, when shown)

    explicit Pictures(const ArrivalFn& arrival)
    {
        h.rate = 25;
        h.pipe.setLive(true);
        nextArrival = arrival(0);
    }
    int64_t next() const { return std::min(nextArrival, wakeUs); }
    void at(int64_t now, const ArrivalFn& arrival)
    {
        h.now = (uint32_t)(now / 1000);
        if (now == nextArrival) {
            h.push(kYuvRed, kYuvRed, nextSent);
            nextSent += 40000;
            nextArrival = std::max(nextArrival, arrival(nextSent));
            if (h.pipe.wakesOnFrame())
                wakeUs = now;
        }
        if (now < wakeUs)
            return;
        h.pipe.setPresentHook([&](int64_t pts, int32_t) { shown.emplace_back(pts, now); });
        const uint32_t ms = h.pipe.renderStep();
        wakeUs = h.pipe.idle() ? INT64_MAX : now + std::max<int64_t>(ms, 1) * 1000;
    }
};

// The sender's frame number frameNo, its pts its place in the stream, handed to the pipeline.
void sendFrame(CAudioPipeline& p, int64_t frameNo, int frameSamples, int channels, int rate, const SignalFn& signal)
{
    AVFrame* f = s16Frame(frameSamples, channels, rate, frameNo * frameSamples * 1000000 / rate);
    int16_t* s = (int16_t*)f->data[0];
    for (int i = 0; i < frameSamples; i++)
        for (int ch = 0; ch < channels; ch++)
            s[i * channels + ch] = signal(frameNo * frameSamples + i, rate);
    p.onAudioFrame(f);
    av_frame_free(&f);
}

// A sender through the pipeline to the card for seconds of the simulated clock: its frames of
// frameSamples, the one sent at sentUs (its pts) coming at arrival(sentUs), in order; with
// pictures, the audio clock paces them.
SyncRun runSender(int rate, int channels, int frameSamples, double drift, int64_t cardLatencyUs, int seconds,
                  const ArrivalFn& arrival, const SignalFn& signal,
                  const std::vector<std::pair<int64_t, int64_t>>& slips = {}, Pictures* pictures = nullptr)
{
    SyncRun out;
    int64_t now = 0;
    CAudioPipeline p;
    p.setFormat(rate, channels);
    p.setClockUs([&] { return now; });
    p.setClock([&] { return (uint32_t)(now / 1000); });
    p.setClockSink([&](int64_t clock, uint32_t tickMs) {
        out.told.push_back(Told{now, clock, tickMs});
        if (pictures)
            pictures->h.pipe.setAudioClock(clock, tickMs);
    });
    PlayedCard* card = new PlayedCard(now, rate, channels, drift, cardLatencyUs);
    p.setOutput(card);
    const int64_t frameUs = (int64_t)frameSamples * 1000000 / rate;
    int64_t frameNo = 0, nextCall = 0;
    size_t slip = 0;
    int64_t nextFrame = arrival(0);
    while (now < (int64_t)seconds * 1000000) {
        if (pictures && pictures->next() < std::min(nextCall, nextFrame)) {
            now = pictures->next();
            pictures->at(now, arrival);
            continue;
        }
        if (nextCall <= nextFrame) {
            now = nextCall;
            card->call();
            nextCall += card->periodUs;
            for (; slip < slips.size() && slips[slip].first <= nextCall; slip++) {
                nextCall += slips[slip].second;
                out.lateCalls.push_back(nextCall);
            }
        } else {
            now = nextFrame;
            sendFrame(p, frameNo++, frameSamples, channels, rate, signal);
            // In order: none comes before the one sent before it.
            nextFrame = std::max(nextFrame, arrival(frameNo * frameUs));
        }
        if (sim_audio_rounds(p, *card))
            out.cuts.emplace_back(now, p.cutSamples());
        if (p.jitterAllowanceUs() > 0)
            out.allowedUntil = now;
    }
    out.pcm = std::move(card->pcm);
    out.sound = std::move(card->sound);
    for (size_t k = 0; k < out.pcm.size(); k++)
        out.heardUs.push_back(card->heardUs(k));
    return out;
}

// A sender's holds (from, until): what it sends meanwhile comes as each ends; on a loaded
// machine each packet a little later again, and now and then held a while longer, and the
// card's thread held back now and then (from, by how much): its calls go on from there, as a
// device on a timer does.
struct Holds {
    std::vector<std::pair<int64_t, int64_t>> stalls, loads, slips;
    int64_t lastUs = 0;                    // the last stall's start
};

int64_t heldUntil(const std::vector<std::pair<int64_t, int64_t>>& holds, int64_t t)
{
    auto it = std::upper_bound(holds.begin(), holds.end(), std::make_pair(t, INT64_MAX));
    return it != holds.begin() && t < (it - 1)->second ? (it - 1)->second : t;
}

#define SYNC_STALL_US 250000
#define SYNC_STALLS_FROM_US 2000000
#define SYNC_STALLS_UNTIL_US 30000000
#define SYNC_STALL_SETTLED_US 20000000     // the allowance is let down by then
#define SYNC_LOAD_JITTER_US 25000
#define SYNC_LOAD_HOLD_MIN_US 60000
#define SYNC_LOAD_HOLD_MAX_US 150000
#define SYNC_LOAD_HOLD_EVERY_MIN_US 11000000
#define SYNC_LOAD_HOLD_EVERY_MAX_US 20000000
#define SYNC_SLIP_MIN_US 15000
#define SYNC_SLIP_MAX_US 120000
#define SYNC_SLIP_EVERY_MIN_US 3000000
#define SYNC_SLIP_EVERY_MAX_US 7000000
#define SYNC_CUT_JUDGED_AFTER_US 1000000   // a stall's cut comes within this of its end

// Stalls from SYNC_STALLS_FROM_US every everyMin..everyMax (0: never), each stallUs long (0: the
// whole interval, a sender in bursts); the loaded machine's holds until the last stall.
Holds drawHolds(int64_t everyMinUs, int64_t everyMaxUs, int64_t stallUs, bool loaded)
{
    Holds h;
    uint32_t seed = 4242;
    auto draw = [&seed](int64_t lo, int64_t hi) {
        seed = seed * 1103515245 + 12345;
        return lo + (hi > lo ? (int64_t)(seed >> 8) % (hi - lo + 1) : 0);
    };
    for (int64_t t = SYNC_STALLS_FROM_US; everyMinUs > 0 && t <= SYNC_STALLS_UNTIL_US;) {
        const int64_t every = draw(everyMinUs, everyMaxUs);
        h.stalls.emplace_back(t, t + (stallUs ? stallUs : every));
        t += every;
    }
    h.lastUs = h.stalls.empty() ? 0 : h.stalls.back().first;
    if (!loaded)
        return h;
    const int64_t untilUs = std::max(h.lastUs, (int64_t)SYNC_STALLS_UNTIL_US);
    for (int64_t t = draw(0, SYNC_LOAD_HOLD_EVERY_MAX_US); t < untilUs;
         t += draw(SYNC_LOAD_HOLD_EVERY_MIN_US, SYNC_LOAD_HOLD_EVERY_MAX_US))
        h.loads.emplace_back(t, t + draw(SYNC_LOAD_HOLD_MIN_US, SYNC_LOAD_HOLD_MAX_US));
    for (int64_t t = draw(SYNC_SLIP_EVERY_MIN_US, SYNC_SLIP_EVERY_MAX_US); t < untilUs + SYNC_STALL_SETTLED_US;
         t += draw(SYNC_SLIP_EVERY_MIN_US, SYNC_SLIP_EVERY_MAX_US))
        h.slips.emplace_back(t, draw(SYNC_SLIP_MIN_US, SYNC_SLIP_MAX_US));
    return h;
}

ArrivalFn arrivalOf(const Holds& h, bool loaded)
{
    return [&h, loaded](int64_t sentUs) {
        int64_t at = heldUntil(h.stalls, sentUs);
        if (loaded) {
            at = heldUntil(h.loads, at);
            at += (int64_t)(((uint64_t)sentUs * 2654435761u) >> 7) % SYNC_LOAD_JITTER_US;
        }
        return at;
    };
}

struct SyncRow {
    const char* name;
    int rate, channels, frameSamples;
    double drift;
    int64_t cardLatencyUs;
    int64_t everyMinUs, everyMaxUs, stallUs;
};

// How many places on from one ramp sample to another: the ramp wraps, so the nearer way.
int64_t rampStep(int64_t from, int64_t to)
{
    const int64_t d = ((to - from) % SYNC_RAMP_PERIOD + SYNC_RAMP_PERIOD) % SYNC_RAMP_PERIOD;
    return d > SYNC_RAMP_PERIOD / 2 ? d - SYNC_RAMP_PERIOD : d;
}

// The stream time heard at each checked sample, against what the clock told for that moment:
// the largest distance (us) and how many were checked. A sample on a seam (a splice's or a
// cut's fade, the ramp's own wrap) is not its place: only one between neighbours a step apart
// is checked. A cut of more than a block, or a card that took its sound late, is known to the
// clock from the audio thread's next round on: what is heard from then until that round is not
// checked.
int64_t worstClockError(const SyncRun& r, int rate, int64_t blockUs, int* checked)
{
    const int across = (int)((int64_t)rate * SYNC_SEAM_US / 1000000) + 2;
    std::vector<int64_t> unknown = r.lateCalls;
    for (size_t k = (size_t)across; k < r.pcm.size(); k++) {
        if (!r.sound[k] || !r.sound[k - (size_t)across])
            continue;
        const int64_t jumpUs = (rampStep(r.pcm[k - (size_t)across], r.pcm[k]) - across) * 1000000 / rate;
        if (std::abs(jumpUs) > blockUs)
            unknown.push_back(r.heardUs[k]);
    }
    std::sort(unknown.begin(), unknown.end());
    int64_t worst = 0;
    *checked = 0;
    for (size_t k = 1; k + 1 < r.pcm.size(); k += SYNC_CHECK_EVERY) {
        const int64_t t = r.heardUs[k];
        if (t < SYNC_SETTLE_US || !r.sound[k - 1] || !r.sound[k] || !r.sound[k + 1] ||
            rampStep(r.pcm[k - 1], r.pcm[k]) != 1 || rampStep(r.pcm[k], r.pcm[k + 1]) != 1)
            continue;
        auto told =
            std::upper_bound(r.told.begin(), r.told.end(), t, [](int64_t v, const Told& c) { return v < c.atUs; });
        if (told == r.told.begin())
            continue;
        --told;
        auto cut = std::upper_bound(unknown.begin(), unknown.end(), t);
        if (cut != unknown.begin() && *(cut - 1) > told->atUs)
            continue;
        const int64_t toldUs = told->clock + (t - (int64_t)told->tickMs * 1000);
        const int64_t toldN = toldUs * rate / 1000000;
        const int64_t heardUs = (toldN + rampStep(rampSample(toldN, rate), r.pcm[k])) * 1000000 / rate;
        worst = std::max(worst, std::abs(toldUs - heardUs));
        (*checked)++;
    }
    return worst;
}

// Where in the stream each sample the card played lies (the ramp, followed across seams and
// silence), and when the first sample at or past a stream time (us) was heard; -1 never.
struct HeardPlaces {
    std::vector<std::pair<int64_t, int64_t>> rising;   // (place, heard us), places rising

    HeardPlaces(const SyncRun& r)
    {
        int64_t place = -1;
        int16_t last = 0;
        for (size_t k = 0; k < r.pcm.size(); k++) {
            if (!r.sound[k])
                continue;
            place = place < 0 ? r.pcm[k] + SYNC_RAMP_PERIOD / 2 : place + rampStep(last, r.pcm[k]);
            last = r.pcm[k];
            if (rising.empty() || place > rising.back().first)
                rising.emplace_back(place, r.heardUs[k]);
        }
    }
    int64_t heardUs(int64_t streamUs, int rate) const
    {
        auto it = std::lower_bound(rising.begin(), rising.end(), std::make_pair(streamUs * rate / 1000000, INT64_MIN));
        return it == rising.end() ? -1 : it->second;
    }
};

// The clock the video side is paced by is the stream time of the sound the card plays at that
// moment, within a block: from a steady sender, and through a sender's stalls or bursts, on a
// quiet and on a loaded machine, with a card that drifts or has a latency of its own. And once
// the second stall is over, the pipeline cuts nothing for as long as it holds sound for them:
// the stalls are ridden out, and what the machine or the card holds back on the way is taken
// out by playing faster.
TEST(AudioSync, TheClockIsTheSoundTheCardPlaysAndNothingIsCutOnceStallsAreKnown)
{
    const SyncRow rows[] = {
        {"G.711 20 ms, steady", 8000, 1, 160, 0, 0, 0, 0, 0},
        {"G.711 20 ms, a stall every 5 s", 8000, 1, 160, 0, 0, 5000000, 5000000, SYNC_STALL_US},
        {"G.711 20 ms, a stall every 3 to 10 s", 8000, 1, 160, 0, 0, 3000000, 10000000, SYNC_STALL_US},
        {"G.711 20 ms, bursts every 200 to 250 ms", 8000, 1, 160, 0, 0, 200000, 250000, 0},
        {"G.711 20 ms, a card with its own 128 ms, a stall every 5 s", 8000, 1, 160, 0, 128000, 5000000, 5000000,
         SYNC_STALL_US},
        {"AAC, card 1 % slow, a stall every 10 s", 16000, 2, 1024, -0.01, 0, 10000000, 10000000, SYNC_STALL_US},
        {"Opus, card 1 % fast, a stall every 5 s", 48000, 2, 960, 0.01, 0, 5000000, 5000000, SYNC_STALL_US},
    };
    for (const SyncRow& r : rows)
        for (bool loaded : {false, true}) {
            const std::string name = std::string(r.name) + (loaded ? ", loaded" : ", quiet");
            SCOPED_TRACE(name);
            const Holds holds = drawHolds(r.everyMinUs, r.everyMaxUs, r.stallUs, loaded);
            const int64_t lastUs = std::max(holds.lastUs, (int64_t)SYNC_STALLS_UNTIL_US);
            const int seconds = (int)((lastUs + SYNC_STALL_SETTLED_US) / 1000000);
            const SyncRun run = runSender(r.rate, r.channels, r.frameSamples, r.drift, r.cardLatencyUs, seconds,
                                          arrivalOf(holds, loaded), rampSample, holds.slips);
            const int64_t blockUs = (int64_t)AUDIO_BLOCK_SAMPLES * 1000000 / r.rate;
            int checked = 0;
            const int64_t worst = worstClockError(run, r.rate, blockUs, &checked);
            // Once the second stall is over: what was cut from a while after its end on.
            int64_t cutAfter = 0;
            if (holds.stalls.size() >= 2) {
                const int64_t from = holds.stalls[1].second + SYNC_CUT_JUDGED_AFTER_US;
                for (size_t i = 0; i < run.cuts.size(); i++)
                    if (run.cuts[i].first >= from && run.cuts[i].first <= run.allowedUntil)
                        cutAfter += run.cuts[i].second - (i > 0 ? run.cuts[i - 1].second : 0);
            }
            printf("%s: clock off the sound heard by %lld us at most (%d checked), %lld samples cut after the "
                   "second stall\n",
                   name.c_str(), (long long)worst, checked, (long long)cutAfter);
            EXPECT_GE(checked, seconds * r.rate / SYNC_CHECK_EVERY / 2);
            EXPECT_LE(worst, blockUs) << "the clock against the sound the card played";
            EXPECT_EQ(cutAfter, 0) << "samples cut after the second stall";
        }
}

#define SYNC_AV_SECONDS 30
#define SYNC_AV_JUDGED_AFTER_US 1000000    // from this long after the second stall's end
#define SYNC_AV_SOUND_FIRST_MS 45          // sound before its picture, at most (ITU-R BT.1359)
#define SYNC_AV_SOUND_AFTER_MS 125         // sound after its picture, at most
#define SYNC_AV_AIM_MS 40
#define SYNC_AV_AIMED_PERMILLE 950         // of the pictures shown within the aim at least

// Pictures paced by the audio clock are shown with their sound: a camera's pictures at 25 fps
// and its G.711 sound from one clock, through the same arrivals, steady or stalling every 5 s,
// on a quiet and on a loaded machine. For each picture shown, when its sound was heard against
// when it was shown: never more than BT.1359's window allows, and mostly within the aim.
TEST(AudioSync, PicturesAreShownWithTheirSoundSteadyAndWhileStallsRecur)
{
    const struct {
        const char* name;
        int64_t everyUs;                   // 0: steady
    } rows[] = {{"steady", 0}, {"a stall every 5 s", 5000000}};
    for (const auto& r : rows)
        for (bool loaded : {false, true}) {
            const std::string name = std::string("G.711 and 25 fps, ") + r.name + (loaded ? ", loaded" : ", quiet");
            SCOPED_TRACE(name);
            const Holds holds = drawHolds(r.everyUs, r.everyUs, SYNC_STALL_US, loaded);
            const ArrivalFn arrival = arrivalOf(holds, loaded);
            Pictures pictures(arrival);
            const SyncRun run =
                runSender(8000, 1, 160, 0, 0, SYNC_AV_SECONDS, arrival, rampSample, holds.slips, &pictures);
            const HeardPlaces heard(run);
            const int64_t judgedFrom =
                (holds.stalls.size() >= 2 ? holds.stalls[1].second : 0) + SYNC_AV_JUDGED_AFTER_US;
            int judged = 0, aimed = 0;
            int64_t first = INT64_MAX, after = INT64_MIN, sum = 0;
            for (const auto& s : pictures.shown) {
                const int64_t h = heard.heardUs(s.first, 8000);
                if (s.second < judgedFrom || h < 0)
                    continue;
                const int64_t offsetUs = h - s.second;
                judged++;
                sum += offsetUs;
                aimed += std::abs(offsetUs) <= SYNC_AV_AIM_MS * 1000;
                first = std::min(first, offsetUs);
                after = std::max(after, offsetUs);
            }
            ASSERT_GT(judged, 0);
            printf("%s: %d pictures, sound after its picture by %.1f ms on average, %.1f .. %.1f ms, %.1f %% within "
                   "%d ms\n",
                   name.c_str(), judged, sum / 1000.0 / judged, first / 1000.0, after / 1000.0, aimed * 100.0 / judged,
                   SYNC_AV_AIM_MS);
            EXPECT_GE(judged, (SYNC_AV_SECONDS - (int)(judgedFrom / 1000000)) * 25 * 9 / 10) << "pictures shown";
            EXPECT_GE(first, -SYNC_AV_SOUND_FIRST_MS * 1000) << "sound heard before its picture";
            EXPECT_LE(after, SYNC_AV_SOUND_AFTER_MS * 1000) << "sound heard after its picture";
            EXPECT_GE(aimed * 1000, judged * SYNC_AV_AIMED_PERMILLE) << "pictures within the aim of their sound";
        }
}

#define SYNC_FADE_TONE_HZ 440
#define SYNC_FADE_TONE_PEAK 8000
#define SYNC_FADE_STEEPER_PERMILLE 1100    // the fade's own slope on top of the sound's, at most

int16_t toneSample(int64_t n, int rate)
{
    return (int16_t)lrint(SYNC_FADE_TONE_PEAK * sin(2 * M_PI * SYNC_FADE_TONE_HZ * (double)(n % rate) / rate));
}

// A cut that must happen (the backlog the start leaves, a stall seen once) joins sound that
// never followed each other: it is faded, so that no step from one sample to the next is
// steeper than the sound's own (a tone's, here), where a hard cut jumped by up to its peaks.
TEST(AudioSync, ACutThatMustHappenIsFaded)
{
    const struct {
        const char* name;
        int rate, channels, frameSamples;
    } rows[] = {{"G.711 20 ms", 8000, 1, 160}, {"G.711 40 ms", 8000, 1, 320}, {"AAC", 16000, 2, 1024},
                {"Opus", 48000, 2, 960}};
    // Two packets early at the start, then a stall of 300 ms seen once.
    const ArrivalFn arrival = [](int64_t sentUs) {
        if (sentUs >= 3000000 && sentUs < 3300000)
            return (int64_t)3300000;
        return sentUs < 40000 ? 0 : sentUs + 120000;
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const SyncRun run = runSender(r.rate, r.channels, r.frameSamples, 0, 0, 6, arrival, toneSample);
        ASSERT_FALSE(run.cuts.empty()) << "nothing was cut";
        int own = 0;
        for (int64_t n = 1; n < r.rate; n++)
            own = std::max(own, std::abs(toneSample(n, r.rate) - toneSample(n - 1, r.rate)));
        int steepest = 0;
        for (size_t k = 1; k < run.pcm.size(); k++)
            if (run.sound[k - 1] && run.sound[k])
                steepest = std::max(steepest, std::abs(run.pcm[k] - run.pcm[k - 1]));
        printf("%s: %lld samples cut, the steepest step %d, %.2f times the tone's own\n", r.name,
               (long long)run.cuts.back().second, steepest, (double)steepest / own);
        EXPECT_LE(steepest * 1000, own * SYNC_FADE_STEEPER_PERMILLE)
            << "a step of " << steepest << " where the tone's is " << own;
    }
}

} // namespace audio_sync_test
