#include "audio_pipeline.h"

#include <vector>

#include "sys_log.h"
#include "sys_os.h"

CAudioPipeline::CAudioPipeline()
    : m_fnNow(sys_os_get_ms), m_nSampleRate(AUDIO_DEFAULT_RATE), m_nChannels(1), m_nQueuedUs(0),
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
    if (m_fnFrameHook)
        m_fnFrameHook(ref, audio_now_us());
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
        m_queue.push_back(Queued{ref, us});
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
    AVFrame* frame = NULL;
    {
        std::lock_guard<std::mutex> lk(m_queueMutex);
        if (!m_queue.empty()) {
            frame = m_queue.front().frame;
            m_nQueuedUs -= m_queue.front().us;
            m_queue.pop_front();
        }
    }
    const bool output = m_pOutput && m_pOutput->isPlaying();
    if (frame == NULL) {
        // Nothing to play: the device plays silence by itself; wait a block or for a frame.
        m_bWakeOnFrame = true;
        return (uint32_t)((int64_t)AUDIO_BLOCK_SAMPLES * 1000 / m_nSampleRate);
    }
    m_bWakeOnFrame = false;
    int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE && m_fnClock)
        m_fnClock(pts, m_fnNow());
    uint32_t waitMs = 0;
    const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : m_nChannels;
    if (output && frame->data[0]) {
        m_pOutput->playAudio(frame->data[0], frame->nb_samples * channels * 2);
    } else {
        // No device to pace the thread: take as long as the frame would have played.
        waitMs = (uint32_t)((int64_t)frame->nb_samples * 1000000 / m_nSampleRate / 1000);
    }
    av_frame_free(&frame);
    return waitMs;
}

void CAudioPipeline::threadMain()
{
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
