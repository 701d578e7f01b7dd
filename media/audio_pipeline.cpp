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

// The frame as the seam search sees it: in blocks of d samples (the first look's rate,
// AUDIO_SPLICE_COARSE_RATE), each block's loudest sample, the loudest over a fade from each
// block (fewer blocks at the end), and each block's channels summed. Blocks keep every peak
// (a click is never averaged away) at a twelfth of the work at 48 kHz.
struct SpliceScan {
    const int16_t* in;
    int channels;
    const int32_t* peak;
    const int32_t* fadePeak;
    const int32_t* sum;
    int32_t* run;                          // a place's: the loudest from it to each block
    int32_t* near;                         // a place's: its fade summed over the channels, every stride-th
    const int32_t* fine;                   // the frame so: summed over the channels, every stride-th
    int32_t* judged;                       // splice_noise's
    int n, blocks, fade, fadeBlocks, d, stride;
    int64_t tailEnergy;                    // splice_slope_energy of the frame before's last fade; -1 unknown
    bool noise;                            // the sound was judged noise-like a moment ago
};

// The sum of the products of n pairs, four at a time (for the compiler's scheduling).
static int64_t splice_dot(const int32_t* a, const int32_t* b, int n)
{
    int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += (int64_t)a[i] * b[i];
        s1 += (int64_t)a[i + 1] * b[i + 1];
        s2 += (int64_t)a[i + 2] * b[i + 2];
        s3 += (int64_t)a[i + 3] * b[i + 3];
    }
    for (; i < n; i++)
        s0 += (int64_t)a[i] * b[i];
    return s0 + s1 + s2 + s3;
}

// The energy per sample of the slope of count samples from in (see splice_steady), as the
// close look sees them: summed over the channels, every stride-th.
static int64_t splice_slope_energy(const int16_t* in, int channels, int count, int stride)
{
    int64_t e = 0, n = 0;
    for (int i = 0, prev = 0; i < count; i += stride) {
        int v = 0;
        for (int c = 0; c < channels; c++)
            v += in[i * channels + c];
        if (i > 0) {
            e += (int64_t)(v - prev) * (v - prev);
            n++;
        }
        prev = v;
    }
    return n > 0 ? e / n : 0;
}

static void splice_scan(const int16_t* in, int samples, int channels, int rate, int fade, std::vector<int32_t>& buf,
                        SpliceScan* s)
{
    s->in = in;
    s->channels = channels;
    s->d = std::max(1, rate / AUDIO_SPLICE_COARSE_RATE);
    s->stride = std::max(1, rate / AUDIO_SPLICE_SCAN_RATE);
    s->blocks = samples / s->d;
    s->n = s->blocks * s->d;
    s->fade = fade;
    s->fadeBlocks = std::max(1, fade / s->d);
    const int nb = s->blocks, fb = s->fadeBlocks;
    const int fineLen = (s->n + s->stride - 1) / s->stride;
    buf.resize((size_t)nb * 5 + (size_t)fade + 1 + (size_t)fineLen * 2);
    int32_t* peak = buf.data();
    int32_t* head = peak + nb;             // the loudest from the start of its fade-long run of blocks
    int32_t* win = head + nb;
    int32_t* sum = win + nb;
    // One pass, a block at a time.
    const int span = s->d * channels;
    for (int k = 0; k < nb; k++) {
        const int16_t* p = in + (size_t)k * (size_t)span;
        int m = 0, t = 0;
        for (int j = 0; j < span; j++) {
            m = std::max(m, abs(p[j]));
            t += p[j];
        }
        peak[k] = m;
        sum[k] = t;
    }
    // The most over every window of fb blocks in three passes (van Herk): runs of fb blocks,
    // the most from each run's start and to its end; a window spans at most two runs.
    for (int r = 0; r < nb; r += fb) {
        const int e = std::min(nb, r + fb);
        head[r] = peak[r];
        for (int j = r + 1; j < e; j++)
            head[j] = std::max(head[j - 1], peak[j]);
        win[e - 1] = peak[e - 1];
        for (int j = e - 2; j >= r; j--)
            win[j] = std::max(win[j + 1], peak[j]);
    }
    for (int r = fb; r < nb; r += fb)
        for (int j = r - fb + 1; j < r; j++)
            win[j] = std::max(win[j], head[std::min(nb - 1, j + fb - 1)]);
    s->peak = peak;
    s->fadePeak = win;
    s->sum = sum;
    s->run = sum + nb;
    s->near = s->run + nb;
    int32_t* fine = s->near + fade + 1;
    const size_t hop = (size_t)s->stride * (size_t)channels;
    if (channels == 1) {
        for (int k = 0; k < fineLen; k++)
            fine[k] = in[(size_t)k * hop];
    } else if (channels == 2) {
        for (int k = 0; k < fineLen; k++)
            fine[k] = in[(size_t)k * hop] + in[(size_t)k * hop + 1];
    } else {
        for (int k = 0; k < fineLen; k++) {
            const int16_t* p = in + (size_t)k * hop;
            int v = 0;
            for (int c = 0; c < channels; c++)
                v += p[c];
            fine[k] = v;
        }
    }
    s->fine = fine;
    s->judged = fine + fineLen;
}

// Normalised correlation, per mille, of a fade at a place (near: summed over the channels,
// every stride-th; ea its energy) with the fade lag later.
static int splice_match(const SpliceScan& s, int at, int lag, int64_t ea)
{
    int64_t ab = 0, eb = 0;
    if ((at + lag) % s.stride == 0) {
        // On the close look's samples, already summed.
        const int32_t* b = s.fine + (at + lag) / s.stride;
        const int m = (s.fade + s.stride - 1) / s.stride;
        ab = splice_dot(s.near, b, m);
        eb = splice_dot(b, b, m);
    } else {
        const int16_t* b = s.in + (size_t)(at + lag) * (size_t)s.channels;
        for (int i = 0, j = 0; i < s.fade; i += s.stride, j++) {
            int v = 0;
            for (int c = 0; c < s.channels; c++)
                v += b[i * s.channels + c];
            ab += (int64_t)s.near[j] * v;
            eb += (int64_t)v * v;
        }
    }
    return ea > 0 && eb > 0 ? (int)((double)ab * 1000.0 / sqrt((double)ea * (double)eb)) : 0;
}

// Whether the sound at a place is noise-like: a fade of it is repeated by the fade no lag on
// over the whole lag range, lagMin to lagMax, nor inverted, at AUDIO_SPLICE_NOISE_PERMILLE
// (normalised correlation). A tone, a voice, a chord or a buzz repeat, or all but repeat,
// somewhere in that range even where the lags owed do not reach it; noise (a fan, rain, a
// microphone's own hiss) nowhere. Judged on the sound's slope (the close look's samples less
// the one before), which weighs each frequency by itself: a rumble or a hum under the noise,
// whose slow swing alike a lag on would pass for a repeat over a fade, counts for little, and a
// hum alone still repeats. At the first look's lags, which come within half a block (1/8 ms)
// of any lag at which a sound repeats. False where the frame does not hold the range.
static bool splice_noise(const SpliceScan& s, int at, int lagMin, int lagMax)
{
    // A fade's slope: one sample fewer than the fade.
    const int st = s.stride, m = (s.fade + st - 1) / st - 1, q = std::max(1, s.d / st);
    const int a = at / st, first = lagMin / st, last = lagMax / st, len = last + m;
    if (m < 1 || a + len + 1 > (s.n + st - 1) / st)
        return false;
    // Judged to 11 bits, in 32-bit sums: all that a correlation of a fade needs, at a
    // fraction of the work.
    int32_t* x = s.judged;
    int top = 0;
    for (int k = 0; k < len; k++) {
        x[k] = s.fine[a + k + 1] - s.fine[a + k];
        top = std::max(top, abs(x[k]));
    }
    int shift = 0;
    while ((top >> shift) >= (1 << 11))
        shift++;
    for (int k = 0; shift > 0 && k < len; k++)
        x[k] /= 1 << shift;
    int32_t ea = 0, eb = 0;
    for (int k = 0; k < m; k++) {
        ea += x[k] * x[k];
        eb += x[first + k] * x[first + k];
    }
    const double floor2 = (double)AUDIO_SPLICE_NOISE_PERMILLE * AUDIO_SPLICE_NOISE_PERMILLE / 1e6;
    for (int l = first; l <= last; l += q) {
        if (l > first)
            for (int k = l - q; k < l; k++)
                eb += x[k + m] * x[k + m] - x[k] * x[k];
        const int32_t* y = x + l;
        int32_t ab0 = 0, ab1 = 0, ab2 = 0, ab3 = 0;
        int k = 0;
        for (; k + 4 <= m; k += 4) {
            ab0 += x[k] * y[k];
            ab1 += x[k + 1] * y[k + 1];
            ab2 += x[k + 2] * y[k + 2];
            ab3 += x[k + 3] * y[k + 3];
        }
        for (; k < m; k++)
            ab0 += x[k] * y[k];
        const double ab = (double)ab0 + ab1 + ab2 + ab3;
        if (ab * ab >= floor2 * (double)ea * (double)eb)
            return false;
    }
    return true;
}

// Whether the level holds about a seam at a place with a lag: the fade before the place, the
// place's, the one a lag on and the one after that (as much of it as the frame holds) are as
// loud, within AUDIO_SPLICE_STEADY_RATIO in energy. Loud as heard: of the sound's slope (see
// splice_noise), so that a rumble's slow swing, which the ear hardly weighs, does not make
// steady noise look unsteady. A burst of noise (a consonant) is not steady noise: it is never
// as long as a seam and a fade about it.
static bool splice_steady(const SpliceScan& s, int at, int lag, int lagMin)
{
    const int st = s.stride, last = (s.n + st - 1) / st - 1;
    double lo = -1, hi = 0;
    auto add = [&](double v) {
        lo = lo < 0 ? v : std::min(lo, v);
        hi = std::max(hi, v);
    };
    // The slope's energy per sample from sample from, count of them.
    auto take = [&](int from, int count) {
        int64_t e = 0;
        const int k0 = from / st, k1 = std::min(last, (from + count + st - 1) / st);
        for (int k = k0; k < k1; k++) {
            const int64_t v = s.fine[k + 1] - s.fine[k];
            e += v * v;
        }
        if (k1 > k0)
            add((double)e / (k1 - k0));
    };
    // Before: the frame before's tail where the frame does not reach back a fade (as for the
    // peaks, the frame's own start, at least lagMin of it, where the tail is not known).
    if (at >= s.fade) {
        take(at - s.fade, s.fade);
    } else {
        if (s.tailEnergy < 0 && at < lagMin)
            return false;
        if (s.tailEnergy >= 0)
            add((double)s.tailEnergy);
        if (at > 0)
            take(0, at);
    }
    take(at, s.fade);
    take(at + lag, s.fade);
    const int after = at + lag + s.fade, count = std::min(s.fade, s.n - after);
    if (count > 0)
        take(after, count);
    return hi <= lo * AUDIO_SPLICE_STEADY_RATIO;
}

// Where a seam is heard least, from sample from of the frame on: its place and lag, from lagMin
// to lagTop. A seam takes out or plays twice the lag and the fade from its place (faded at both
// ends): that stretch must be no louder than AUDIO_SPLICE_PEAK_RATIO times the sound a fade
// before it (tailPeak, the frame before's, where the frame does not reach back so far; -1
// unknown) and the sound after it (a fade, at least lagMin), so that a click, a syllable's
// onset or its dying tail is never cut out, faded nor heard twice. And the sound a lag on must
// repeat that at the place (normalised correlation over a fade at least
// AUDIO_SPLICE_MATCH_PERMILLE), or both be quiet: a tone's or a voice's seam elsewhere is heard
// as a phase cancellation or a stutter. Noise-like sound (splice_noise, or s.noise) repeats
// nowhere, and a seam in it is heard no more than in sound that repeats so long as its level
// holds (splice_steady): there, of the longer half of the lags, the one that repeats it best (a
// hum under the noise keeps its phase best). While onsets (or a level that changes) leave no
// lag, the place moves on by half a fade; at a place the highest match wins, the shortest lag
// of those alike. The search looks at the blocks' sums first, and closely
// (every stride-th sample, then sample by sample) only about the best few lags of that. 1 with
// a seam where the sound repeats (or is quiet), 2 with one in noise, 3 in sound just judged
// noise-like, 0 where onsets leave none, -1 where the sound does not repeat and is no noise.
static int splice_find(const SpliceScan& s, int from, int lagMin, int lagTop, int lagMax, int tailPeak, int* place,
                       int* lag)
{
    const int d = s.d, fb = s.fadeBlocks, room = lagMin, quiet = AUDIO_SPLICE_QUIET;
    const int step = std::max(1, fb / 2) * d, first = (lagMin + d - 1) / d * d;
    bool unsteady = false;
    for (int at = (from + d - 1) / d * d; at + lagMin + s.fade + room <= s.n; at += step) {
        const int k0 = at / d;
        // The sound before the place.
        int before = -1;
        if (k0 >= fb) {
            before = s.fadePeak[k0 - fb];
        } else if (tailPeak >= 0 || at >= lagMin) {
            before = std::max(tailPeak, 0);
            for (int k = 0; k < k0; k++)
                before = std::max(before, s.peak[k]);
        }
        if (before < 0)
            continue;
        const int top = std::min(lagTop, s.n - at - s.fade - room);
        if (top < lagMin)
            break;
        // What a lag's seam touches (its blocks) is no louder than the sound about it.
        const int runs = (top + s.fade + d - 1) / d;
        for (int k = 0, m = 0; k < runs; k++)
            s.run[k] = m = std::max(m, s.peak[k0 + k]);
        auto fits = [&](int l) {
            const int end = (l + s.fade + d - 1) / d;
            return s.run[end - 1] <= std::min(before, s.fadePeak[k0 + end]) * AUDIO_SPLICE_PEAK_RATIO + quiet;
        };
        // The loudest of the fade a lag on, to its blocks.
        auto peakAt = [&](int l) {
            const int k = (at + l) / d;
            return l % d == 0 || k + fb >= s.blocks ? s.fadePeak[k] : std::max(s.fadePeak[k], s.peak[k + fb]);
        };
        // A quiet start: a seam into sound as quiet, the shortest there is; none into sound.
        if (s.fadePeak[k0] <= quiet) {
            for (int l = first; l <= top; l += d)
                if (s.fadePeak[k0 + l / d] <= quiet && fits(l)) {
                    *place = at;
                    *lag = l;
                    return 1;
                }
            continue;
        }
        // The first look: lags on the blocks, the best few.
        const int32_t* a = s.sum + k0;
        int64_t ea = 0, eb = 0;
        for (int i = 0; i < fb; i++) {
            ea += (int64_t)a[i] * a[i];
            eb += (int64_t)a[first / d + i] * a[first / d + i];
        }
        int tryLag[AUDIO_SPLICE_COARSE_TRIES], tryScore[AUDIO_SPLICE_COARSE_TRIES];
        for (int t = 0; t < AUDIO_SPLICE_COARSE_TRIES; t++) {
            tryLag[t] = -1;
            tryScore[t] = AUDIO_SPLICE_COARSE_PERMILLE - 1;
        }
        // The best of the first look however poor, of the longer half of the lags: a seam in
        // noise pays as much as it may.
        const int half = (first + top) / 2;
        int anyLag = -1, anyScore = -1001;
        for (int l = first; l <= top; l += d) {
            const int32_t* b = a + l / d;
            if (l > first)
                eb += (int64_t)b[fb - 1] * b[fb - 1] - (int64_t)b[-1] * b[-1];
            if (ea <= 0 || eb <= 0 || s.fadePeak[k0 + l / d] <= quiet || !fits(l))
                continue;
            const int64_t ab = splice_dot(a, b, fb);
            const int score = (int)((double)ab * 1000.0 / sqrt((double)ea * (double)eb));
            if (score > anyScore && (l >= half || anyLag < half)) {
                anyLag = l;
                anyScore = score;
            }
            for (int t = 0; t < AUDIO_SPLICE_COARSE_TRIES; t++)
                if (score > tryScore[t]) {
                    for (int u = AUDIO_SPLICE_COARSE_TRIES - 1; u > t; u--) {
                        tryLag[u] = tryLag[u - 1];
                        tryScore[u] = tryScore[u - 1];
                    }
                    tryLag[t] = l;
                    tryScore[t] = score;
                    break;
                }
        }
        // Only an onset in the way moves the place.
        if (anyLag < 0)
            continue;
        // Closely about each: every stride-th lag, then each about the best.
        int64_t fa = 0;
        for (int i = 0, j = 0; i < s.fade; i += s.stride, j++) {
            int v = 0;
            if (at % s.stride == 0) {
                v = s.fine[(at + i) / s.stride];
            } else {
                for (int c = 0; c < s.channels; c++)
                    v += s.in[(size_t)(at + i) * (size_t)s.channels + (size_t)c];
            }
            s.near[j] = v;
            fa += (int64_t)v * v;
        }
        auto judge = [&](int l) {
            if (l < lagMin || l > top || peakAt(l) <= quiet || !fits(l))
                return -1000;
            return splice_match(s, at, l, fa);
        };
        int best = -1, bestScore = -1000;
        for (int t = 0; t < AUDIO_SPLICE_COARSE_TRIES && tryLag[t] >= 0; t++) {
            int near = tryLag[t], nearScore = judge(near);
            for (int l = tryLag[t] - (d - 1) / s.stride * s.stride; l < tryLag[t] + d; l += s.stride) {
                const int sc = l == tryLag[t] ? -1000 : judge(l);
                if (sc > nearScore) {
                    near = l;
                    nearScore = sc;
                }
            }
            const int centre = near;
            for (int l = centre - s.stride + 1; l < centre + s.stride; l++) {
                const int sc = l == centre ? -1000 : judge(l);
                if (sc > nearScore || (sc == nearScore && l < near)) {
                    near = l;
                    nearScore = sc;
                }
            }
            if (nearScore > bestScore || (nearScore == bestScore && near < best)) {
                best = near;
                bestScore = nearScore;
            }
        }
        if (bestScore < AUDIO_SPLICE_MATCH_PERMILLE) {
            // Sound that neither repeats here nor is noise will hardly do either half a fade on:
            // the next frame, also where the frame does not hold the whole range to tell.
            if (at + lagMax + s.fade > s.n)
                return -1;
            best = anyLag;
            if (!splice_steady(s, at, best, lagMin)) {
                unsteady = true;
                continue;
            }
            const bool judged = !s.noise;
            if (judged && !splice_noise(s, at, lagMin, lagMax))
                return -1;
            *place = at;
            *lag = best;
            return judged ? 3 : 2;
        }
        *place = at;
        *lag = best;
        return 1;
    }
    // Noise whose level did not hold is waited for as sound that does not repeat.
    return unsteady ? -1 : 0;
}

// Plays samples step input samples to an output sample faster (above 1) or slower at the same
// pitch: what is owed grows by the frame, and once it comes to half the shortest lag a seam is
// looked for among the lags it pays for (up to twice what is owed), and that stretch is taken
// out or played twice, the seam faded; again further on while the frame lasts and more is
// owed. Where no seam will do (no lag repeats, an onset), it waits for the next frame. 1 owes
// nothing: the frame is written as it came.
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
    // A splice takes out or puts in a whole lag, up to twice what was owed: the rest is paid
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
    // The sound just before the frame (its loudest sample), when the frame before it was the
    // last played.
    const uint32_t round = m_nRounds.load();
    int tailPeak = -1;
    SpliceScan scan{};
    bool scanned = false;
    const int16_t* p = in;
    m_out.clear();
    // Sound that did not repeat is looked at again only once it has moved on; sound judged
    // noise-like is taken for noise a while.
    const bool wait = m_nSpliceWait > 0;
    m_nSpliceWait -= wait ? samples : 0;
    m_nNoiseHeld -= std::min(m_nNoiseHeld, samples);
    for (;;) {
        const double owed = faster ? m_dOwed : -m_dOwed;
        if (owed * 2 < lagMin || wait)
            break;
        if (!scanned) {
            splice_scan(in, samples, channels, rate, fade, m_scan, &scan);
            scan.tailEnergy = -1;
            scan.noise = m_nNoiseHeld > 0;
            if (m_nTailRound + 1 == round && m_nTailChannels == channels && !m_tail.empty()) {
                tailPeak = 0;
                for (int16_t v : m_tail)
                    tailPeak = std::max(tailPeak, abs(v));
                scan.tailEnergy = splice_slope_energy(m_tail.data(), channels, (int)(m_tail.size() / (size_t)channels),
                                                      scan.stride);
            }
            scanned = true;
        }
        int at, lag;
        const int found = splice_find(scan, (int)((p - in) / channels), lagMin, std::min(lagMax, (int)(owed * 2)),
                                      lagMax, tailPeak, &at, &lag);
        if (found < 0)
            m_nSpliceWait = (int)((int64_t)rate * AUDIO_SPLICE_WAIT_US / 1000000) - (samples - (int)((p - in) / channels));
        if (found <= 0)
            break;
        // In noise any stretch will do as well as the next: seams that pay more (what is owed
        // grows meanwhile) rather than a search each frame.
        if (found >= 2)
            m_nSpliceWait = (int)((int64_t)rate * AUDIO_SPLICE_NOISE_REST_US / 1000000) - (samples - at);
        if (found == 3)
            m_nNoiseHeld = (int)((int64_t)rate * AUDIO_SPLICE_NOISE_HOLD_US / 1000000) + samples - at;
        // As it came up to the seam. Taken out: from there into the sound lag later. Played
        // twice: the lag from there, then from its end back to there.
        m_out.insert(m_out.end(), p, in + (size_t)at * (size_t)channels);
        p = in + (size_t)at * (size_t)channels;
        if (!faster)
            m_out.insert(m_out.end(), p, p + (size_t)lag * (size_t)channels);
        const int16_t* from = faster ? p : p + lag * channels;
        const int16_t* to = faster ? p + lag * channels : p;
        // A fade that keeps the level. A straight fade of a and b at w loses w(1-w)(a-b)^2 of the
        // energy the sides bring, (1-w)a^2 + wb^2: nothing where they are alike (a lag that
        // repeats), a quarter of both at its middle where they do not (noise: 3 dB). What it
        // loses is given back by a gain 1 + x 4w(1-w), rising and falling with the middle, x
        // such that the fade carries the sides' energy.
        const double inv = 1.0 / fade;
        double lin = 0, linQ = 0, linQ2 = 0, want = 0;
        for (int i = 0; i < fade; i++) {
            int64_t aa = 0, bb = 0, ab = 0;
            for (int c = 0; c < channels; c++) {
                const int a = from[i * channels + c], b = to[i * channels + c];
                aa += a * a;
                bb += b * b;
                ab += a * b;
            }
            const double w = (i + 0.5) * inv, u = 1 - w, q = 4 * w * u;
            const double v2 = u * u * (double)aa + 2 * w * u * (double)ab + w * w * (double)bb;
            lin += v2;
            linQ += v2 * q;
            linQ2 += v2 * q * q;
            want += u * (double)aa + w * (double)bb;
        }
        // linQ2 x^2 + 2 linQ x + lin - want = 0, lin <= want.
        const double x = linQ2 > 0 ? (sqrt(linQ * linQ + linQ2 * std::max(0.0, want - lin)) - linQ) / linQ2 : 0.0;
        const double most = std::min(x, AUDIO_SPLICE_GAIN_MAX - 1);
        // In 16.16 fixed point: the gains' step is far finer than a sample's.
        const size_t base = m_out.size();
        m_out.resize(base + (size_t)fade * (size_t)channels);
        int16_t* o = m_out.data() + base;
        for (int i = 0; i < fade; i++) {
            const double w = (i + 0.5) * inv, gain = 1 + most * 4 * w * (1 - w);
            const int64_t ga = (int64_t)(gain * (1 - w) * 65536 + 0.5), gb = (int64_t)(gain * w * 65536 + 0.5);
            for (int c = 0; c < channels; c++) {
                const int64_t v = (ga * from[i * channels + c] + gb * to[i * channels + c] + 32768) >> 16;
                *o++ = (int16_t)std::max((int64_t)-32768, std::min((int64_t)32767, v));
            }
        }
        p += (size_t)(faster ? lag + fade : fade) * (size_t)channels;
        m_dOwed += faster ? -lag : lag;
        m_nCorrected += faster ? lag : -lag;
    }
    // Owed beyond a lag (sound where nothing would do: clicks, onsets, noise) is left: the
    // latency steered counts what is owed as paid.
    m_dOwed = std::max(-(double)lagMax, std::min((double)lagMax, m_dOwed));
    // The frame's last fade, for a seam at the next one's start.
    m_nTailRound = round;
    m_nTailChannels = channels;
    m_tail.assign(in + (size_t)std::max(0, samples - fade) * (size_t)channels, in + (size_t)samples * (size_t)channels);
    if (p == in) {
        m_pOutput->playAudio((uint8_t*)in, samples * channels * 2);
        return;
    }
    m_out.insert(m_out.end(), p, in + (size_t)samples * (size_t)channels);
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
