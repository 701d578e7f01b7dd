#pragma once
// The audio half of a player: a short queue of decoded frames and the audio thread that hands
// them to the sound output. The moment a frame is handed over becomes the clock video is
// paced against.
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "audio_play.h"

// A producer ahead of the output drops the oldest frame once this much sound waits (ms).
// Counted in time, not frames: after a stall of the output on a loaded machine, the receive
// thread hands over the backlog at once, and ten 20 ms frames were only 200 ms of it.
#define AUDIO_QUEUE_MAX_MS 1000
#define AUDIO_QUEUE_MAX_FRAMES 256         // and at most this many frames, however short
#define AUDIO_BLOCK_SAMPLES 1024           // an idle round waits this long in samples
#define AUDIO_DROP_LOG_EVERY 100           // log the first dropped frame and then every 100th
// Sound is aimed to be heard this share (per mille) of the device's jitter allowance after a
// device block from its arrival: close enough to the picture, with room for packets that come a
// little late. Beyond AUDIO_CUT_PERMILLE of it the excess is cut at once (start-up, a stall, a
// card that ran slow): short of the whole allowance, because when the device takes a block is
// only known to within its timer's slack, and what is cut at the allowance itself is heard after.
#define AUDIO_AIM_PERMILLE 500
#define AUDIO_CUT_PERMILLE 750
// The camera's clock and the sound card's drift apart: the gap to the aim is closed by playing
// the sound at most this much faster or slower (per mille), over AUDIO_CORRECT_MS, once it is
// more than AUDIO_DEADBAND_US off. The latency steered is the highest seen frame by frame,
// let down over about AUDIO_SMOOTH_MS.
#define AUDIO_RATE_MAX_PERMILLE 20
#define AUDIO_CORRECT_MS 500
#define AUDIO_SMOOTH_MS 250
#define AUDIO_DEADBAND_US 3000
// Faster or slower is a change of tempo, never of pitch: once the time owed comes to half of
// it, a stretch of sound that repeats (a period of a voice's pitch or a multiple of it, from
// AUDIO_SPLICE_LAG_MIN_US to _MAX_US; the longest so that an 80 Hz voice still fits) is taken
// out of the frame or played twice, the seam faded over AUDIO_SPLICE_FADE_US. Done within the
// frame at hand, so that it adds no latency; a frame too short for a lag and the fade is held
// for the next. Never across an onset: what a seam touches is no louder than
// AUDIO_SPLICE_PEAK_RATIO times the sound before and after it, or the seam moves on in the
// frame. The search looks closely at the sound as if sampled at AUDIO_SPLICE_SCAN_RATE (Hz) at
// most, and only at lags the time owed pays for.
#define AUDIO_SPLICE_LAG_MIN_US 2500
#define AUDIO_SPLICE_LAG_MAX_US 12500
#define AUDIO_SPLICE_FADE_US 5000
#define AUDIO_SPLICE_SCAN_RATE 16000
// The search looks first at the sound summed to AUDIO_SPLICE_COARSE_RATE (Hz), where a lag
// that repeats at least AUDIO_SPLICE_COARSE_PERMILLE is looked at closely; a seam goes only
// where the sound repeats AUDIO_SPLICE_MATCH_PERMILLE (normalised correlation) or is quiet.
#define AUDIO_SPLICE_COARSE_RATE 4000
#define AUDIO_SPLICE_COARSE_PERMILLE 600
#define AUDIO_SPLICE_MATCH_PERMILLE 750
#define AUDIO_SPLICE_COARSE_TRIES 2        // the best lags of the first look looked at closely
#define AUDIO_SPLICE_WAIT_US 30000         // sound that did not repeat is searched again this much later
#define AUDIO_SPLICE_PEAK_RATIO 2          // see splice_find
// Sound whose slope no lag over the whole range repeats, nor inverted, at
// AUDIO_SPLICE_NOISE_PERMILLE is noise-like (a fan, rain, a microphone's hiss, with or without
// a hum under it): a seam goes at the longer lag that repeats it best, where its level holds,
// the fades about the seam as loud within AUDIO_SPLICE_STEADY_RATIO (energy). A seam's fade
// keeps the level of what it joins, with a gain of at most AUDIO_SPLICE_GAIN_MAX.
#define AUDIO_SPLICE_NOISE_PERMILLE 750
#define AUDIO_SPLICE_NOISE_HOLD_US 100000  // sound judged noise-like is taken for noise this much longer
#define AUDIO_SPLICE_NOISE_REST_US 60000   // and searched again this much after a seam in it
#define AUDIO_SPLICE_STEADY_RATIO 2
#define AUDIO_SPLICE_GAIN_MAX 2.0
#define AUDIO_SPLICE_QUIET 64              // a level (of 32767) below which all is quiet
// A sender's jitter (a camera that gathers its packets and sends them in bursts, or stalls
// every few seconds; a link or a machine that holds them back): how late each frame came
// against its timestamp, from the earliest the stream's frames came for their time over the
// last AUDIO_REF_WINDOW_MS. Runs of frames later than the whole cushion (a busy machine's
// scheduling stays within it) that come again within AUDIO_JITTER_PERIOD_MS of the one before
// (and AUDIO_JITTER_SLACK_MS more, for a sender's timer that wanders) raise the aim at once by
// the most lateness two such runs brought, and AUDIO_JITTER_MARGIN_PERMILLE of it, less what
// the cushion covers with AUDIO_JITTER_SPARE_PERMILLE of it (of the whole cushion) to spare; by
// AUDIO_JITTER_MAX_MS at most, and a frame later than that is taken for a break in the stream.
// A run longer than AUDIO_JITTER_STEP_MS is a step in the stream's delay, not jitter. The aim
// holds while another run is due: for twice the longest interval between the runs after the
// last, and a period with its slack at most. Then it falls back as fast as playing
// AUDIO_JITTER_FALL_PERMILLE faster takes the latency down, and no faster: three times the
// drift correction's most (a tempo change, heard at the same pitch), so that the latency a
// quarter second's stalls took is back within seconds of the hold. At most
// AUDIO_JITTER_RUNS_MAX runs are remembered.
#define AUDIO_REF_WINDOW_MS 1000
#define AUDIO_JITTER_PERIOD_MS 10000
#define AUDIO_JITTER_SLACK_MS 500
#define AUDIO_JITTER_STEP_MS 1000
#define AUDIO_JITTER_MAX_MS 600
#define AUDIO_JITTER_FALL_PERMILLE (3 * AUDIO_RATE_MAX_PERMILLE)
#define AUDIO_JITTER_SPARE_PERMILLE 250
#define AUDIO_JITTER_MARGIN_PERMILLE 100
#define AUDIO_JITTER_RUNS_MAX 256
// A cut joins sound that never followed each other: the sound that would have come next is
// faded into what follows the cut over AUDIO_CUT_FADE_US, so that the seam is no steeper than
// the sound itself. What the device will play is remembered, for the clock, for the last
// AUDIO_HEARD_MAX writes at most.
#define AUDIO_CUT_FADE_US 10000
#define AUDIO_HEARD_MAX 256

// The audio clock: the stream time (pts, 32-bit us domain) of the sound heard at the ms tick, told
// after each frame handed to the output. A tick still to come tells when that sound will be heard
// (silence plays until then); between calls the clock runs on with the tick. Without an output, the
// pts of the frame handed over and the tick then.
typedef std::function<void(int64_t clock, uint32_t tickMs)> AudioClockSink;
// Told each decoded frame as it is queued, on the decoding thread: the frame (borrowed) and
// when it arrived (audio_now_us).
typedef std::function<void(const AVFrame* frame, int64_t arrivedUs)> AudioFrameHook;

class CAudioPipeline {
public:
    CAudioPipeline();
    ~CAudioPipeline();

    // The output may be null or not playing: frames are then timed by their length alone.
    // Taken before start; the pipeline owns it.
    void setOutput(CAudioPlay* output) { m_pOutput.reset(output); }
    CAudioPlay* output() { return m_pOutput.get(); }
    void setClockSink(AudioClockSink sink) { m_fnClock = std::move(sink); }
    // Milliseconds tick; sys_os_get_ms unless a test injects its own.
    void setClock(std::function<uint32_t()> now) { m_fnNow = std::move(now); }
    // Steady microseconds that frames arrive and are played by; audio_now_us unless a test
    // injects its own (with an output that tells its delay by the same clock).
    void setClockUs(std::function<int64_t()> now) { m_fnNowUs = std::move(now); }
    // Set before start.
    void setFrameHook(AudioFrameHook hook) { m_fnFrameHook = std::move(hook); }

    // The stream's rate and channels; start sets them too.
    void setFormat(int sampleRate, int channels)
    {
        if (sampleRate > 0 && channels > 0) {
            m_nSampleRate = sampleRate;
            m_nChannels = channels;
        }
    }
    bool start(int sampleRate, int channels);
    void stop();
    bool isRunning() const { return m_bRun.load(); }

    // Decoder callback, on the decoding thread. Never blocks: the thread also feeds video.
    void onAudioFrame(AVFrame* frame);
    static void frameCallback(AVFrame* frame, void* user) { ((CAudioPipeline*)user)->onAudioFrame(frame); }

    // One round of the audio thread: the milliseconds it waits before the next (0 when the
    // output paced it). Only the audio thread calls it, or a test with no thread running.
    uint32_t step();
    // After a step: whether a queued frame ends the wait the step asked for.
    bool wakesOnFrame() const { return m_bWakeOnFrame.load(); }

    int queued();
    uint32_t dropped() const { return m_nDropped.load(); }
    uint32_t rounds() const { return m_nRounds.load(); }
    // Samples (per channel) cut because they came too late to be heard in time, and the net
    // samples the drift correction took out (less those it put in).
    int64_t cutSamples() const { return m_nCut.load(); }
    int64_t correctedSamples() const { return m_nCorrected.load(); }
    // What the aim holds beyond a block and the cushion's share for the sender's jitter (us).
    int64_t jitterAllowanceUs() const { return m_nAllowanceUs.load(); }
    // The tempo change alone (play steers it): samples (interleaved) played step input samples
    // to an output sample, at the same pitch, onto the output. Only the audio thread calls it,
    // or a benchmark with no thread running.
    void stretch(const int16_t* in, int samples, int channels, int rate, double step);

private:
    struct Queued {
        AVFrame* frame;
        int64_t us;                        // how long it plays, taken once when queued
        int64_t arrivedUs;
    };
    void threadMain();
    void tellClock();
    void slipped(int64_t slipUs, int64_t goneUs);
    void written(bool wrote, int64_t outUs, int64_t fromPts, int64_t toPts, bool timed);
    void fadeCut(const int16_t* in, int samples, int channels, int from);
    int64_t lateness(const Queued& q);
    bool allow(int64_t arrivedUs, int64_t lateUs, int64_t jitterUs, int64_t covered, int64_t frameUs, int64_t floorUs);
    void play(const Queued& q, int channels, int64_t lateUs);
    void playHeld(int channels);

    std::unique_ptr<CAudioPlay> m_pOutput;
    AudioClockSink m_fnClock;
    AudioFrameHook m_fnFrameHook;
    std::function<uint32_t()> m_fnNow;
    std::function<int64_t()> m_fnNowUs;
    int m_nSampleRate;
    int m_nChannels;

    std::mutex m_queueMutex;
    std::condition_variable m_wakeCond;
    std::deque<Queued> m_queue;
    int64_t m_nQueuedUs;                   // the sound in m_queue, us

    std::atomic<bool> m_bRun;
    std::atomic<bool> m_bWakeOnFrame;
    std::atomic<uint32_t> m_nDropped;
    std::atomic<uint32_t> m_nRounds;
    std::atomic<int64_t> m_nCut{0};
    std::atomic<int64_t> m_nCorrected{0};
    std::atomic<int64_t> m_nAllowanceUs{0};

    // The audio thread's: the smoothed latency, and whether the frame before was past the cut.
    bool m_bLatencyKnown = false;
    double m_dLatencyUs = 0;
    bool m_bOverCut = false;
    // What waited for the device after the last frame and when (us; -1 unknown), and how much
    // later than that the device has taken its sound lately (us).
    int64_t m_nWaitingUs = -1;
    int64_t m_nWaitingAtUs = 0;
    double m_dSlipUs = 0;
    int64_t m_nSlipMinUs = 0;              // a slip this small is the device's pace or slack
    // The audio thread's lateness reference: where the stream's sound has got to (us from its
    // first frame), the frame before, and the window's (arrival, arrival less place), each
    // entry less than those after it. The runs of late frames held, the one going on (from,
    // latest lateness, the window's key as it began), and the jitter allowance (us).
    bool m_bStreamKnown = false;
    int64_t m_nStreamUs = 0;
    int64_t m_nPrevPts = AV_NOPTS_VALUE;
    int64_t m_nPrevFrameUs = 0;
    std::deque<std::pair<int64_t, int64_t>> m_ref;
    struct LateRun {
        int64_t fromUs, peakUs;
        int64_t refKey;                    // the window's earliest arrival less place as it began
        bool proven;                       // the sender's jitter, not a step in its delay
    };
    std::deque<LateRun> m_lateRuns;
    bool m_bLateRun = false;
    int64_t m_nLateRunFrom = 0;
    int64_t m_nLateRunPeak = 0;
    int64_t m_nLateRunRef = 0;
    int64_t m_nRefKey = 0;                 // the window's earliest arrival less place now
    double m_dAllowanceUs = 0;
    // The tempo change's: samples (per channel) owed to the device, taken out while above 0 and
    // put in while below; sound held back for a splice the frame was too short for (interleaved,
    // m_nHeldChannels); and the spliced sound written.
    double m_dOwed = 0;
    std::vector<int16_t> m_held;
    int m_nHeldChannels = 0;
    std::vector<int16_t> m_work;
    std::vector<int16_t> m_out;
    // The seam search's: the last fade of the frame before (interleaved, m_nTailChannels) and
    // the round that played it (the sound just before a seam at a frame's start); its scratch.
    std::vector<int16_t> m_tail;
    int m_nTailChannels = 0;
    uint32_t m_nTailRound = UINT32_MAX;
    int m_nSpliceWait = 0;                 // samples until a search where the sound did not repeat
    int m_nNoiseHeld = 0;                  // samples the sound is still taken for noise
    std::vector<int32_t> m_scan;
    // The clock's: each write's stream time (from, to; 32-bit us) and when its end is heard (us).
    struct Heard {
        int64_t fromPts, toPts, endUs;
    };
    std::deque<Heard> m_heard;
    // A cut's: the sound that would have followed the last sample written (interleaved,
    // m_nCutHeadChannels) until it is faded into what follows the cut, and the faded sound.
    std::vector<int16_t> m_cutHead;
    int m_nCutHeadChannels = 0;
    int m_nCutFaded = 0;                   // of m_cutHead, samples faded out so far
    int m_nCutFadeFrom = 0;                // where the fade goes on in the next sound written
    std::vector<int16_t> m_seam;
    std::thread m_thread;
};
