#include "audio_pipeline.h"

#include <math.h>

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
    int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE && m_fnClock)
        m_fnClock(pts, m_fnNow());
    uint32_t waitMs = 0;
    const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : m_nChannels;
    if (output && frame->data[0]) {
        play(q, channels);
    } else {
        // No device to pace the thread: take as long as the frame would have played.
        waitMs = (uint32_t)((int64_t)frame->nb_samples * 1000000 / m_nSampleRate / 1000);
    }
    av_frame_free(&frame);
    return waitMs;
}

// Hands a frame to the device so that it is heard about a block and the aimed share of the
// jitter allowance after it arrived: a backlog beyond the allowance is cut, and a latency that
// drifts off the aim is steered back by playing the sound a little faster or slower.
void CAudioPipeline::play(const Queued& q, int channels)
{
    const AVFrame* f = q.frame;
    const int16_t* in = (const int16_t*)f->data[0];
    int samples = f->nb_samples;
    const int rate = f->sample_rate > 0 ? f->sample_rate : m_nSampleRate;
    const int64_t delay = m_pOutput->delayUs();
    const int64_t block = m_pOutput->blockUs();
    const int64_t target = m_pOutput->targetUs();
    if (delay < 0 || block <= 0 || target <= block || rate <= 0 || channels > 8) {
        // The device does not tell when it plays yet (it gathers its first cushion): as it is.
        m_bLatencyKnown = false;
        m_pOutput->playAudio((uint8_t*)in, samples * channels * 2);
        return;
    }
    const int64_t aim = block + (target - block) * AUDIO_AIM_PERMILLE / 1000;
    const int64_t cutAbove = block + (target - block) * AUDIO_CUT_PERMILLE / 1000;
    const int64_t latency = m_fnNowUs() + delay - q.arrivedUs;
    if (latency > cutAbove) {
        // Late by nearly the allowance (start-up, a stall of the stream or the machine): what
        // would be heard too late goes at once, back to the aim.
        const int64_t cut = (latency - aim) * rate / 1000000;
        if (cut >= samples) {
            m_nCut += samples;
            return;
        }
        m_nCut += cut;
        in += cut * channels;
        samples -= (int)cut;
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
    } else {
        const double share = std::min(1.0, (double)samples * 1e6 / rate / (AUDIO_SMOOTH_MS * 1000.0));
        m_dLatencyUs += ((double)latency - m_dLatencyUs) * share;
    }
    // Input samples per output sample: above 1 plays faster and brings the latency down.
    double step = 1.0;
    const double off = m_dLatencyUs - (double)aim;
    if (off > AUDIO_DEADBAND_US || off < -AUDIO_DEADBAND_US) {
        const double most = AUDIO_RATE_MAX_PERMILLE / 1000.0;
        step += std::max(-most, std::min(most, off / (AUDIO_CORRECT_MS * 1000.0)));
    }
    resample(in, samples, channels, step);
    m_nCorrected += samples - (int64_t)(m_out.size() / (size_t)channels);
    m_pOutput->playAudio((uint8_t*)m_out.data(), (int)(m_out.size() * 2));
}

// Linear interpolation between the samples of the frame, the one before it included, read
// step input samples apart: 1 passes them through as they are (a sample late).
void CAudioPipeline::resample(const int16_t* in, int samples, int channels, double step)
{
    m_out.clear();
    if (m_nPrevChannels != channels) {
        m_nPrevChannels = channels;
        m_dPos = 1.0;
    }
    double pos = m_dPos;
    // Not correcting: back onto whole samples, so that what is played is what came.
    if (step == 1.0)
        pos = floor(pos + 0.5);
    while (pos < samples) {
        const int i = (int)pos;
        const double frac = pos - i;
        for (int c = 0; c < channels; c++) {
            const int a = i == 0 ? m_prev[c] : in[(i - 1) * channels + c];
            const int b = in[i * channels + c];
            m_out.push_back((int16_t)lrint(a + (b - a) * frac));
        }
        pos += step;
    }
    m_dPos = pos - samples;
    for (int c = 0; c < channels; c++)
        m_prev[c] = in[(samples - 1) * channels + c];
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
