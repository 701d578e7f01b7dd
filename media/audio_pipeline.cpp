#include "audio_pipeline.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "plat_audio_out.h"
#include "sys_log.h"
#include "sys_os.h"

CAudioPipeline::CAudioPipeline()
    : m_fnNow(sys_os_get_ms), m_fnNowUs(audio_now_us), m_nSampleRate(AUDIO_DEFAULT_RATE), m_nChannels(1), m_nQueuedUs(0),
      m_bRun(false), m_bWakeOnFrame(false), m_nDropped(0), m_nRounds(0)
{
}

// How long a frame plays, us: at its own rate when it names one.
static int64_t frame_us(const AVFrame* f, int fallbackRate)
{
    const int rate = f->sample_rate > 0 ? f->sample_rate : fallbackRate;
    return rate > 0 ? (int64_t)f->nb_samples * 1000000 / rate : 0;
}

static int64_t frame_pts(const AVFrame* f)
{
    return f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
}

// Stream times wrap at 32 bits of us: from pts on by us, and the distance from one to another.
static int64_t pts_on(int64_t pts, int64_t us)
{
    return (int32_t)((uint32_t)pts + (uint32_t)us);
}

static int64_t pts_span(int64_t from, int64_t to)
{
    return (int32_t)((uint32_t)to - (uint32_t)from);
}

CAudioPipeline::~CAudioPipeline()
{
    stop();
    for (Queued& q : m_queue)
        av_frame_free(&q.frame);
    m_queue.clear();
    m_nQueuedUs = 0;
}

bool CAudioPipeline::start(int sampleRate, int channels)
{
    if (m_bRun.load() || sampleRate <= 0 || channels <= 0)
        return false;
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_bRun = true;
    try {
        m_thread = std::thread(&CAudioPipeline::threadMain, this);
    } catch (...) {
        m_bRun = false;
        log_print_lv(LOG_LV_ERROR, "%s, audio thread not started\r\n", "start");
        return false;
    }
    return true;
}

void CAudioPipeline::stop()
{
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        m_bRun = false;
    }
    m_wakeCond.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_pOutput)
        m_pOutput->stopPlay();
}

void CAudioPipeline::onAudioFrame(AVFrame* frame)
{
    if (frame == NULL || frame->nb_samples <= 0)
        return;
    AVFrame* ref = av_frame_clone(frame);
    if (ref == NULL)
        return;
    const int64_t us = frame_us(ref, m_nSampleRate);
    const int64_t arrived = m_fnNowUs();
    if (m_fnFrameHook)
        m_fnFrameHook(ref, arrived);
    std::vector<AVFrame*> old;
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        // The output is behind: the oldest sound is the least worth hearing late.
        while (!m_queue.empty() && (m_nQueuedUs + us > (int64_t)AUDIO_QUEUE_MAX_MS * 1000 ||
                                    m_queue.size() >= AUDIO_QUEUE_MAX_FRAMES)) {
            m_nQueuedUs -= m_queue.front().us;
            old.push_back(m_queue.front().frame);
            m_queue.pop_front();
        }
        m_queue.push_back(Queued{ref, us, arrived});
        m_nQueuedUs += us;
    }
    for (AVFrame* f : old) {
        uint32_t n = ++m_nDropped;
        if (n % AUDIO_DROP_LOG_EVERY == 1)
            log_print_lv(LOG_LV_WARN, "%s, audio output behind, %u frames dropped\r\n", "onAudioFrame", n);
        av_frame_free(&f);
    }
    m_wakeCond.notify_one();
}

int CAudioPipeline::queued()
{
    std::lock_guard<std::mutex> lk(m_queueMutex);
    return (int)m_queue.size();
}

uint32_t CAudioPipeline::step()
{
    m_nRounds++;
    Queued q{NULL, 0, 0};
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        if (!m_queue.empty()) {
            q = m_queue.front();
            m_nQueuedUs -= q.us;
            m_queue.pop_front();
        }
    }
    const bool output = m_pOutput && m_pOutput->isPlaying();
    if (q.frame == NULL) {
        // Nothing to play: the device plays silence by itself; wait a block or for a frame.
        m_bWakeOnFrame = true;
        return (uint32_t)((int64_t)AUDIO_BLOCK_SAMPLES * 1000 / m_nSampleRate);
    }
    m_bWakeOnFrame = false;
    AVFrame* frame = q.frame;
    const int64_t pts = frame_pts(frame);
    uint32_t waitMs = 0;
    const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : m_nChannels;
    const int64_t late = lateness(q);
    if (output && frame->data[0]) {
        play(q, channels, late);
        tellClock();
    } else {
        // No device to pace the thread: take as long as the frame would have played, from now.
        if (pts != AV_NOPTS_VALUE && m_fnClock)
            m_fnClock(pts, m_fnNow());
        waitMs = (uint32_t)((int64_t)frame->nb_samples * 1000000 / m_nSampleRate / 1000);
    }
    av_frame_free(&frame);
    return waitMs;
}

// Tells the clock the stream time heard now. Within the write it falls in, the sound runs from
// where the write before ends (or, with silence between, where its own length puts its start)
// to the write's end; what was cut or never came is not heard, and what a splice took out or
// played twice is spread over the write. Before a write's sound begins, the clock is told when
// it begins; once all is heard, it runs on from the end.
void CAudioPipeline::tellClock()
{
    if (!m_fnClock)
        return;
    const int64_t nowUs = m_fnNowUs();
    while (m_heard.size() > 1 && m_heard[1].endUs <= nowUs)
        m_heard.pop_front();
    if (m_heard.empty())
        return;
    int64_t pts, atUs;
    if (m_heard.size() == 1 && m_heard[0].endUs <= nowUs) {
        pts = m_heard[0].toPts;
        atUs = m_heard[0].endUs;
    } else {
        const bool first = m_heard[0].endUs > nowUs;
        const Heard& h = first ? m_heard[0] : m_heard[1];
        const int64_t span = pts_span(h.fromPts, h.toPts);
        const int64_t startUs = first ? h.endUs - span : std::max(h.endUs - span, m_heard[0].endUs);
        if (nowUs <= startUs || h.endUs <= startUs) {
            pts = h.fromPts;
            atUs = startUs;
        } else {
            pts = pts_on(h.fromPts, (nowUs - startUs) * span / (h.endUs - startUs));
            atUs = nowUs;
        }
    }
    const int64_t aheadUs = atUs - nowUs;
    m_fnClock(pts, m_fnNow() + (uint32_t)(int32_t)((aheadUs + (aheadUs < 0 ? -500 : 500)) / 1000));
}

// The device took its sound slipUs later than it was due (sooner, below 0), goneUs after the
// last look. See play. Only a step beyond the margin between the aim and the cut counts: a
// device that runs slow comes a little later at every call, which is drift for the correction
// to take out (and, beyond its reach, for the cut), and the margin covers a timer's slack.
void CAudioPipeline::slipped(int64_t slipUs, int64_t goneUs)
{
    const double most = (double)PLAT_AUDIO_OUT_STALL_MS * 1000;
    if (slipUs > m_nSlipMinUs || slipUs < -m_nSlipMinUs)
        m_dSlipUs = std::min(most, std::max(0.0, m_dSlipUs + (double)slipUs));
    m_dSlipUs = std::max(0.0, m_dSlipUs - (double)goneUs * AUDIO_RATE_MAX_PERMILLE / 2000.0);
}

// After a frame was written (outUs of sound, the stream time from fromPts to toPts; nothing when
// it was held back for a splice): what waits for the device now, against what waited before the
// write, tells whether the device took its sound late while the write waited for it (a write
// returns only once the device made room); and the end of what was written is heard once what
// waits and the sound system's own latency have played.
void CAudioPipeline::written(bool wrote, int64_t outUs, int64_t fromPts, int64_t toPts, bool timed)
{
    if (!wrote)
        return;
    const int64_t waited = m_pOutput->delayUs();
    const int64_t nowUs = m_fnNowUs();
    if (waited < 0)
        return;
    if (m_nWaitingUs >= 0)
        slipped(waited - (m_nWaitingUs + outUs - (nowUs - m_nWaitingAtUs)), nowUs - m_nWaitingAtUs);
    m_nWaitingUs = waited;
    m_nWaitingAtUs = nowUs;
    if (!timed)
        return;
    if (m_heard.size() >= AUDIO_HEARD_MAX)
        m_heard.pop_front();
    m_heard.push_back(Heard{fromPts, toPts, nowUs + waited + m_pOutput->latencyUs()});
}

// Fades the sound that would have followed the last sample written before a cut into what is
// written now, from sample `from` on (what was faded already and held back for a splice comes
// before it), over the remembered sound's length; a fade that the sound at hand is too short
// for goes on into the next. Into m_seam.
void CAudioPipeline::fadeCut(const int16_t* in, int samples, int channels, int from)
{
    m_seam.assign(in, in + (size_t)samples * (size_t)channels);
    const int length = (int)(m_cutHead.size() / (size_t)channels);
    const int n = std::max(0, std::min(samples - from, length - m_nCutFaded));
    for (int i = 0; i < n; i++) {
        const double w = (m_nCutFaded + i + 0.5) / length;
        for (int c = 0; c < channels; c++) {
            const size_t k = (size_t)(from + i) * (size_t)channels + (size_t)c;
            const size_t h = (size_t)(m_nCutFaded + i) * (size_t)channels + (size_t)c;
            m_seam[k] = (int16_t)lrint(m_cutHead[h] * (1 - w) + m_seam[k] * w);
        }
    }
    m_nCutFaded += n;
    if (m_nCutFaded >= length)
        m_cutHead.clear();
}

// How late the frame came: its arrival against the earliest the stream's frames came for
// their place in the stream, over the last AUDIO_REF_WINDOW_MS. Frames leave the queue in the
// order they came, so the audio thread keeps this alone.
int64_t CAudioPipeline::lateness(const Queued& q)
{
    const AVFrame* f = q.frame;
    const int64_t pts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    if (m_bStreamKnown) {
        // Timestamps (us, wrapping at 32 bits) that jump ahead tell sound lost or left out;
        // one that stands still or steps back (frames of one packet, a sender report that
        // moved the clock) says nothing, and the frame follows the one before.
        int64_t step = m_nPrevFrameUs;
        if (pts != AV_NOPTS_VALUE && m_nPrevPts != AV_NOPTS_VALUE)
            step = std::max(step, (int64_t)(int32_t)((uint32_t)pts - (uint32_t)m_nPrevPts));
        m_nStreamUs += step;
    }
    m_bStreamKnown = true;
    m_nPrevPts = pts;
    m_nPrevFrameUs = q.us;
    // Arrival less place: the least of these over the window is when a frame on time comes.
    // The window is short enough that a sender whose clock runs slower than ours by a few per
    // mille seems late by no more than the cushion rides out.
    const int64_t key = q.arrivedUs - m_nStreamUs;
    while (!m_ref.empty() && m_ref.back().second >= key)
        m_ref.pop_back();
    m_ref.emplace_back(q.arrivedUs, key);
    while (m_ref.front().first < q.arrivedUs - (int64_t)AUDIO_REF_WINDOW_MS * 1000)
        m_ref.pop_front();
    int64_t late = key - m_ref.front().second;
    if (late > (int64_t)AUDIO_JITTER_MAX_MS * 1000) {
        // So late that the stream broke off (a pause, a restart): on time from here.
        m_ref.clear();
        m_ref.emplace_back(q.arrivedUs, key);
        late = 0;
    }
    m_nRefKey = m_ref.front().second;
    return late;
}

// Hands a frame to the device so that it is heard about a block, the aimed share of the
// device's cushion and the sender's jitter allowance after it was due: a backlog beyond that
// is cut, and a latency that drifts off the aim is steered back by playing the sound a little
// faster or slower.
void CAudioPipeline::play(const Queued& q, int channels, int64_t lateUs)
{
    const AVFrame* f = q.frame;
    const int16_t* in = (const int16_t*)f->data[0];
    int samples = f->nb_samples;
    const int frameSamples = samples;
    const int rate = f->sample_rate > 0 ? f->sample_rate : m_nSampleRate;
    if (!m_held.empty() && m_nHeldChannels != channels)
        playHeld(m_nHeldChannels);
    const int64_t delay = m_pOutput->delayUs();
    const int64_t block = m_pOutput->blockUs();
    const int64_t target = m_pOutput->targetUs();
    // Lateness the cushion rides out as the aim leaves it, and as much with room to spare. Only
    // lateness beyond the whole cushion is the sender's jitter: a busy machine's scheduling
    // holds frames back by a share of it again and again, and the cushion is there for that.
    const int64_t cushion = std::max((int64_t)0, target - block);
    const int64_t ridden = cushion * AUDIO_AIM_PERMILLE / 1000;
    const int64_t covered = cushion * (AUDIO_AIM_PERMILLE - AUDIO_JITTER_SPARE_PERMILLE) / 1000;
    const int64_t aimed = block + ridden;
    const bool falling = rate > 0 && allow(q.arrivedUs, lateUs, cushion, covered, (int64_t)samples * 1000000 / rate,
                                           m_bLatencyKnown ? (int64_t)m_dLatencyUs - aimed : 0);
    if (delay < 0 || block <= 0 || target <= block || rate <= 0 || channels > 8) {
        // The device does not tell when it plays yet (it gathers its first cushion): as it is.
        m_bLatencyKnown = false;
        m_cutHead.clear();
        m_nWaitingUs = -1;
        playHeld(channels);
        m_pOutput->playAudio((uint8_t*)in, samples * channels * 2);
        return;
    }
    // A device whose thread a busy machine held back takes its next block later than its pace
    // said, and more waits than was written less the time gone by: the sound waits longer, but
    // nothing came late. While an allowance holds sound for a sender's jitter, that is no
    // backlog to cut (cut, it took whole frames while the sound went on): the drift correction
    // takes it out, and the cut waits above it by as much, less what playing at half the
    // correction's most takes out meanwhile (a frame's sound splices only where it repeats); by
    // as long as the output waits for a device before taking it for stopped at most. Without
    // one, the latency is held near a block as before. Between writes, only a frame that came
    // while the device still had sound tells this: after one that came later, the device
    // played silence meanwhile.
    const int64_t nowUs = m_fnNowUs();
    m_nSlipMinUs = cushion * (AUDIO_CUT_PERMILLE - AUDIO_AIM_PERMILLE) / 1000;
    const bool hadSound = m_nWaitingUs >= 0 && q.arrivedUs <= m_nWaitingAtUs + m_nWaitingUs - block;
    if (m_nWaitingUs >= 0) {
        const int64_t gone = nowUs - m_nWaitingAtUs;
        slipped(hadSound ? delay - (m_nWaitingUs - gone) : 0, gone);
    }
    m_nWaitingUs = delay;
    m_nWaitingAtUs = nowUs;
    // What was written and still waits for the device is heard when the device now says: after
    // a late call of the device, as much later, though it was due to be heard by now.
    const int64_t latencyUs = m_pOutput->latencyUs();
    if (!m_heard.empty() && (m_heard.back().endUs - latencyUs > nowUs || hadSound)) {
        const int64_t shift = nowUs + delay + latencyUs - m_heard.back().endUs;
        for (Heard& h : m_heard)
            if (h.endUs + shift - latencyUs > nowUs)
                h.endUs += shift;
    }
    // Sound held back for a splice comes before the frame, and is heard before it.
    if (!m_held.empty()) {
        m_work.swap(m_held);
        m_held.clear();
        m_work.insert(m_work.end(), in, in + (size_t)samples * (size_t)channels);
        in = m_work.data();
        samples = (int)(m_work.size() / (size_t)channels);
    }
    // Sound held back is heard before the frame; what the tempo change owes is as good as taken
    // out (or put in) already: it goes with the next splice.
    const int64_t heldUs = (int64_t)(samples - frameSamples) * 1000000 / rate - (int64_t)(m_dOwed * 1e6 / rate);
    const int64_t allowance = (int64_t)m_dAllowanceUs;
    const int64_t aim = aimed + allowance;
    // While an allowance holds, when a frame was due is known only to within the spacing of
    // the frames that came on time, about a frame: so much more before a cut.
    const int64_t cutAbove = block + (target - block) * AUDIO_CUT_PERMILLE / 1000 + allowance +
                             (allowance > 0 ? (int64_t)samples * 1000000 / rate + (int64_t)m_dSlipUs : 0);
    // While an allowance holds, from when the frame was due, as far as the allowance goes: a
    // frame held back within it is heard when the others are. Otherwise, and beyond it (a
    // step in the stream's delay, a stall seen once), from its arrival, so that what waits is
    // not let grow.
    const int64_t credit = allowance > 0 ? std::min(lateUs, allowance + covered) : 0;
    const int64_t latency = nowUs + delay + heldUs - q.arrivedUs + credit;
    // One frame past the cut is the machine's timing (a frame that came on time among others
    // it held back a share of the cushion): a backlog keeps every frame after it past the cut.
    const bool over = latency > cutAbove;
    const bool wasOver = m_bOverCut;
    m_bOverCut = over;
    if (over && wasOver) {
        // Late by nearly the allowance (start-up, a stall of the stream or the machine): what
        // would be heard too late goes at once, back to the aim. The sound that would have
        // followed what was written is kept for the fade across the cut.
        const int64_t cut = (latency - aim) * rate / 1000000;
        if (m_cutHead.empty() || m_nCutHeadChannels != channels) {
            const int keep = std::min(samples, std::max(1, (int)((int64_t)rate * AUDIO_CUT_FADE_US / 1000000)));
            m_cutHead.assign(in, in + (size_t)keep * (size_t)channels);
            m_nCutHeadChannels = channels;
            m_nCutFaded = 0;
            m_nCutFadeFrom = 0;
        }
        if (cut >= samples) {
            m_nCut += samples;
            m_nCutFadeFrom = 0;
            return;
        }
        m_nCut += cut;
        in += cut * channels;
        samples -= (int)cut;
        m_nCutFadeFrom = std::max(0, m_nCutFadeFrom - (int)cut);
        m_dLatencyUs = (double)aim;
        m_bLatencyKnown = true;
    } else if (!m_bLatencyKnown) {
        m_dLatencyUs = (double)latency;
        m_bLatencyKnown = true;
    } else if ((double)latency >= m_dLatencyUs) {
        // Held on the frames that came in time: one the machine held back on its way is
        // heard sooner after its arrival, and an average with it would let the others run
        // past the allowance.
        m_dLatencyUs = (double)latency;
    } else if (allowance == 0 || lateUs <= covered) {
        // While an allowance holds, let down only by the frames that came about on time: a
        // late one is timed by how late it is thought to have come, which is known only to
        // within the spacing of the frames that came on time, or from its arrival when later
        // than the allowance.
        const double share = std::min(1.0, (double)samples * 1e6 / rate / (AUDIO_SMOOTH_MS * 1000.0));
        m_dLatencyUs += ((double)latency - m_dLatencyUs) * share;
    }
    // Input samples per output sample: above 1 plays faster and brings the latency down. A
    // falling allowance is followed as fast as it falls.
    const double most = AUDIO_RATE_MAX_PERMILLE / 1000.0;
    double step = falling ? AUDIO_JITTER_FALL_PERMILLE / 1000.0 : 0.0;
    const double off = m_dLatencyUs - (double)aim;
    if (off > AUDIO_DEADBAND_US || off < -AUDIO_DEADBAND_US)
        step += off / (AUDIO_CORRECT_MS * 1000.0);
    step = 1.0 + std::max(-most, std::min(falling ? AUDIO_JITTER_FALL_PERMILLE / 1000.0 : most, step));
    if (!m_cutHead.empty() && m_nCutHeadChannels == channels) {
        fadeCut(in, samples, channels, m_nCutFadeFrom);
        in = m_seam.data();
    } else {
        m_cutHead.clear();
    }
    const int64_t corrected = m_nCorrected.load();
    stretch(in, samples, channels, rate, step);
    // Held back whole for a splice, the sound faded so far comes before the next frame.
    m_nCutFadeFrom = m_held.empty() ? 0 : samples;
    const int64_t pts = frame_pts(f);
    const int64_t toPts = pts_on(pts, q.us);
    written(m_held.empty(), (samples - (m_nCorrected.load() - corrected)) * 1000000 / rate,
            pts_on(toPts, -(int64_t)samples * 1000000 / rate), toPts, pts != AV_NOPTS_VALUE);
}

// Writes what was held back for a splice as it is.
void CAudioPipeline::playHeld(int channels)
{
    if (m_held.empty())
        return;
    if (m_pOutput && channels > 0)
        m_pOutput->playAudio((uint8_t*)m_held.data(), (int)(m_held.size() * 2));
    m_held.clear();
}

// The lag (samples) at which the sound from the frame's start repeats best: the normalised
// correlation of fade samples there with as many lag later, highest first and shortest then;
// -1 when none will do. What a splice takes out or plays twice (the lag and the fade from the
// start) must be no louder than AUDIO_SPLICE_PEAK_RATIO times what it joins: a click, a
// syllable's onset, a mark is never cut out nor heard twice. Above AUDIO_SPLICE_SCAN_RATE the
// correlation looks at every few samples: a voice's pitch lies far below.
static int splice_lag(const int16_t* in, int channels, int rate, int fade, int lagMin, int lagMax)
{
    const int stride = std::max(1, rate / AUDIO_SPLICE_SCAN_RATE) * channels;
    const int n = fade * channels;
    double ea = 0;
    for (int i = 0; i < n; i += stride)
        for (int c = 0; c < channels; c++)
            ea += (double)in[i + c] * in[i + c];
    // The loudest sample of the start and of the sound up to each lag and its fade.
    int startPeak = 0;
    for (int i = 0; i < n; i++)
        startPeak = std::max(startPeak, abs(in[i]));
    std::vector<int> spanPeak((size_t)(lagMax + fade + 1), 0);
    for (int i = 0, peak = 0; i < lagMax + fade; i++) {
        for (int c = 0; c < channels; c++)
            peak = std::max(peak, abs(in[i * channels + c]));
        spanPeak[(size_t)i + 1] = peak;
    }
    int best = -1;
    double bestScore = -2;
    for (int lag = lagMin; lag <= lagMax; lag++) {
        const int16_t* b = in + lag * channels;
        int joinPeak = startPeak;
        for (int i = 0; i < n; i++)
            joinPeak = std::max(joinPeak, abs(b[i]));
        if (spanPeak[(size_t)(lag + fade)] > joinPeak * AUDIO_SPLICE_PEAK_RATIO + AUDIO_SPLICE_QUIET)
            continue;
        double ab = 0, eb = 0;
        for (int i = 0; i < n; i += stride)
            for (int c = 0; c < channels; c++) {
                ab += (double)in[i + c] * b[i + c];
                eb += (double)b[i + c] * b[i + c];
            }
        // Silence against silence is a seam no one hears.
        const double score = ea > 0 && eb > 0 ? ab / sqrt(ea * eb) : (ea == eb ? 1.0 : 0.0);
        if (score > bestScore + 1e-9) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Plays samples step input samples to an output sample faster (above 1) or slower at the same
// pitch: what is owed grows by the frame, and once it comes to half the lag that repeats best
// that stretch is taken out or played twice, the seam faded; again further on while the frame
// lasts and more is owed. 1 owes nothing: the frame is written as it came.
void CAudioPipeline::stretch(const int16_t* in, int samples, int channels, int rate, double step)
{
    if (step == 1.0) {
        m_dOwed = 0;
        m_pOutput->playAudio((uint8_t*)in, samples * channels * 2);
        return;
    }
    const int lagMin = std::max(1, (int)((int64_t)rate * AUDIO_SPLICE_LAG_MIN_US / 1000000));
    const int lagMax = std::max(lagMin, (int)((int64_t)rate * AUDIO_SPLICE_LAG_MAX_US / 1000000));
    const int fade = std::max(1, (int)((int64_t)rate * AUDIO_SPLICE_FADE_US / 1000000));
    // A splice takes out or puts in a whole lag, often more than was owed: the rest is paid
    // back by the frames after it at the same tempo. What the other tempo owed is forgotten
    // beyond that.
    const bool faster = step > 1.0;
    m_dOwed = faster ? std::max(m_dOwed, (double)(lagMin - lagMax)) : std::min(m_dOwed, (double)(lagMax - lagMin));
    m_dOwed += samples * (1.0 - 1.0 / step);
    // Spliced once half a lag is owed, so that the latency swings about the aim by half a lag
    // and not by a whole one: the margin to a cut is only a quarter of the cushion.
    if ((faster ? m_dOwed : -m_dOwed) * 2 >= lagMin && samples < lagMax + fade) {
        // Too short to splice in: held for the next frame, counted in the latency until then.
        std::vector<int16_t> keep(in, in + (size_t)samples * (size_t)channels);
        m_held.swap(keep);
        m_nHeldChannels = channels;
        return;
    }
    const int16_t* p = in;
    int left = samples;
    m_out.clear();
    for (;;) {
        const double owed = faster ? m_dOwed : -m_dOwed;
        if (owed * 2 < lagMin || left < lagMax + fade)
            break;
        const int lag = splice_lag(p, channels, rate, fade, lagMin, lagMax);
        if (lag < 0 || owed * 2 < lag)
            break;
        // Taken out: from here into the sound lag later. Played twice: the lag from here, then
        // from there back to here.
        if (!faster)
            m_out.insert(m_out.end(), p, p + (size_t)lag * (size_t)channels);
        const int16_t* from = faster ? p : p + lag * channels;
        const int16_t* to = faster ? p + lag * channels : p;
        for (int i = 0; i < fade; i++) {
            const double w = (i + 0.5) / fade;
            for (int c = 0; c < channels; c++)
                m_out.push_back((int16_t)lrint(from[i * channels + c] * (1 - w) + to[i * channels + c] * w));
        }
        const int used = faster ? lag + fade : fade;
        p += used * channels;
        left -= used;
        m_dOwed += faster ? -lag : lag;
        m_nCorrected += faster ? lag : -lag;
    }
    // Owed beyond a lag (sound where nothing would do: clicks, onsets) is left: the latency
    // steered counts what is owed as paid.
    m_dOwed = std::max(-(double)lagMax, std::min((double)lagMax, m_dOwed));
    if (p == in) {
        m_pOutput->playAudio((uint8_t*)in, samples * channels * 2);
        return;
    }
    m_out.insert(m_out.end(), p, p + (size_t)left * (size_t)channels);
    m_pOutput->playAudio((uint8_t*)m_out.data(), (int)(m_out.size() * 2));
}

// The jitter allowance after a frame that came lateUs late (at arrivedUs, playing frameUs).
// Each run of frames later than the whole cushion (jitterUs) is remembered by its latest
// lateness; a run that goes on longer than a step is a step in the stream's delay, which more
// sound held would not ride out, and so is one whose lateness proves to have been measured
// against frames that came sooner than the stream's delay since. Once two runs that proved
// jitter lie within a period of each other, the allowance rises at once to the lesser lateness
// of the two (of the pair that brought the most), less what the cushion covers with room to
// spare, and holds while the next run is due. Lateness that comes again, as a bursting or a
// stalling sender's does, is ridden out, and a stall ridden out counts as much as one heard;
// one late run (a stall seen once) moves nothing.
// It falls by the fall share of the time played, and no faster than the latency it aims at
// comes down (floorUs, the allowance that latency takes), so that the fall cuts nothing. True
// while it falls.
bool CAudioPipeline::allow(int64_t arrivedUs, int64_t lateUs, int64_t jitterUs, int64_t covered, int64_t frameUs,
                           int64_t floorUs)
{
    const int64_t periodUs = (int64_t)(AUDIO_JITTER_PERIOD_MS + AUDIO_JITTER_SLACK_MS) * 1000;
    const int64_t stepUs = (int64_t)AUDIO_JITTER_STEP_MS * 1000;
    if (lateUs > jitterUs) {
        if (!m_bLateRun) {
            m_bLateRun = true;
            m_nLateRunFrom = arrivedUs;
            m_nLateRunPeak = 0;
            m_nLateRunRef = m_nRefKey;
        }
        m_nLateRunPeak = std::max(m_nLateRunPeak, lateUs);
    } else if (m_bLateRun) {
        m_bLateRun = false;
        if (arrivedUs - m_nLateRunFrom <= stepUs)
            m_lateRuns.push_back(LateRun{m_nLateRunFrom, m_nLateRunPeak, m_nLateRunRef, false});
    }
    // A run is lateness the sender's jitter brought once a frame came on time again (within
    // half the cushion) against the frames it was measured against, or once those have left
    // the window. If by then the stream's frames come later for their place by half the
    // run's lateness or more, the run was a step in the stream's delay measured against
    // frames that came sooner (a stream's first frames come sooner for their place than those
    // after them), and lateness wavering about the cushion after it makes several runs: more
    // sound held would not ride it out, and they go.
    m_lateRuns.erase(std::remove_if(m_lateRuns.begin(), m_lateRuns.end(),
                                    [&](LateRun& r) {
                                        if (r.proven)
                                            return false;
                                        if ((m_nRefKey - r.refKey) * 2 > r.peakUs)
                                            return true;
                                        r.proven = lateUs <= jitterUs / 2 ||
                                                   arrivedUs >= r.fromUs + (int64_t)AUDIO_REF_WINDOW_MS * 1000;
                                        return false;
                                    }),
                     m_lateRuns.end());
    // A run two periods before can be neither the latest held nor the one before it.
    m_lateRuns.erase(std::remove_if(m_lateRuns.begin(), m_lateRuns.end(),
                                    [&](const LateRun& r) { return r.fromUs < arrivedUs - 2 * periodUs; }),
                     m_lateRuns.end());
    while (m_lateRuns.size() > AUDIO_JITTER_RUNS_MAX)
        m_lateRuns.pop_front();
    // The runs that count, in the order they began (from, latest lateness): those that proved
    // jitter, and one not proven yet (going on, or ended and waiting for its proof) within a
    // period of one that did, from its first frame: by the time it is proven, what it brought
    // late would have been cut.
    std::vector<std::pair<int64_t, int64_t>> runs;
    bool anyProven = false;
    int64_t provenFrom = 0;
    for (const auto& r : m_lateRuns) {
        if (r.proven) {
            anyProven = true;
            provenFrom = r.fromUs;
        } else if (!anyProven || r.fromUs - provenFrom > periodUs) {
            continue;
        }
        runs.emplace_back(r.fromUs, r.peakUs);
    }
    if (m_bLateRun && anyProven && m_nLateRunFrom - provenFrom <= periodUs && arrivedUs - m_nLateRunFrom <= stepUs)
        runs.emplace_back(m_nLateRunFrom, m_nLateRunPeak);
    // Lateness is still due while two runs or more lie within a period of the latest, for
    // twice the longest interval between them after it, and a period at most: a sender that
    // stalls every 3 s is let go sooner than one that stalls every 10 s.
    int64_t latest = 0, prevFrom = 0, longest = 0;
    int count = 0;
    if (!runs.empty())
        latest = runs.back().first;
    for (const auto& r : runs) {
        if (r.first < latest - periodUs)
            continue;
        if (count++ > 0)
            longest = std::max(longest, r.first - prevFrom);
        prevFrom = r.first;
    }
    // The lateness held: the most that came again, from two runs within a period of each
    // other, the later within a period. Runs of less lateness between them (a busy machine
    // that held a packet back once) neither lower it nor end it.
    int64_t second = 0;
    if (count >= 2 && arrivedUs - latest <= std::min(2 * longest, periodUs))
        for (size_t j = 0; j < runs.size(); j++) {
            if (runs[j].first < arrivedUs - periodUs)
                continue;
            for (size_t i = 0; i < j; i++)
                if (runs[j].first - runs[i].first <= periodUs)
                    second = std::max(second, std::min(runs[i].second, runs[j].second));
        }
    // The next run may come a little later than those held: a share more.
    const int64_t need = second > jitterUs ? second + second * AUDIO_JITTER_MARGIN_PERMILLE / 1000 - covered : 0;
    const double want = (double)std::min((int64_t)AUDIO_JITTER_MAX_MS * 1000, need);
    bool falling = false;
    if (want >= m_dAllowanceUs) {
        m_dAllowanceUs = want;
    } else {
        const double down = m_dAllowanceUs - (double)frameUs * AUDIO_JITTER_FALL_PERMILLE / 1000.0;
        m_dAllowanceUs = std::max(want, std::min(m_dAllowanceUs, std::max(down, (double)floorUs)));
        falling = m_dAllowanceUs > want;
    }
    m_nAllowanceUs = (int64_t)m_dAllowanceUs;
    return falling;
}

void CAudioPipeline::threadMain()
{
    // On a loaded machine a thread of normal priority waited tens of ms for a core while the
    // device, raised by the sound system, played the little it was left and then silence.
    plat_audio_out_raise_thread();
    while (m_bRun.load()) {
        uint32_t ms = step();
        if (ms == 0)
            continue;
        std::unique_lock<std::mutex> lk(m_queueMutex);
        const bool onFrame = m_bWakeOnFrame.load();
        auto woken = [this, onFrame] { return !m_bRun.load() || (onFrame && !m_queue.empty()); };
        // Nothing queued: only a frame or stop can give the thread work. Coming round every
        // block woke each tile of a silent stream up to 47 times a second for nothing.
        if (onFrame)
            m_wakeCond.wait(lk, woken);
        else
            m_wakeCond.wait_for(lk, std::chrono::milliseconds(ms), woken);
    }
}
