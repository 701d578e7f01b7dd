/*
 * Captures sound from system input devices and hands it, encoded, to registered callbacks.
 * Sessions share one object per device index through a use-counted table guarded by g_table_mutex.
 * The calls go getInstance, initCapture, startCapture; a capture thread then reads blocks and
 * feeds the encoder, which runs the callbacks on that same thread. Dropping the last use stops the
 * thread and deletes the object. A table of plain functions offers the same calls to the RTSP
 * backchannel.
 */
#include "audio_capture.h"

#include <chrono>
#include <new>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "plat_audio_input.h"
#include "rtsp_bc.h"
#include "sys_log.h"

// Created before main so two sessions never race the first instance.
static std::mutex g_table_mutex;
static CAudioCapture* g_instances[AUDIO_CAPTURE_MAX] = {};

CAudioCapture::CAudioCapture(int index) : m_nDevice(index) {}

CAudioCapture::~CAudioCapture() {}

// Works on the table slot rather than on this, and may delete the very object it was called on, so
// the caller must not touch the instance afterwards.
void CAudioCapture::freeInstance(int index)
{
    if (index < 0 || index >= AUDIO_CAPTURE_MAX)
        return;
    // Deletion waits until the lock is released: the destructor joins the capture thread, and
    // holding the table lock meanwhile would stall other getInstance and freeInstance calls.
    CAudioCapture* gone = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_table_mutex);
        CAudioCapture* c = g_instances[index];
        if (c == nullptr)
            return;
        if (--c->m_nUseCount <= 0) {
            g_instances[index] = nullptr;
            gone = c;
        }
    }
    delete gone;    // stops the capture thread
}

bool CAudioCapture::initCapture(int, int, int, int)
{
    return false;
}

bool CAudioCapture::startCapture()
{
    return false;
}

// The line is malloc'ed by the encoder and belongs to the caller; nullptr unless an AAC encoder is
// initialised.
char* CAudioCapture::getAuxSDPLine(int payloadType)
{
    return m_encoder.getAuxSDPLine(payloadType);
}

void CAudioCapture::addCallback(audio_enc_cb fn, void* user)
{
    m_encoder.addCallback(fn, user);
}

void CAudioCapture::delCallback(audio_enc_cb fn, void* user)
{
    m_encoder.delCallback(fn, user);
}

bool CAudioCapture::isCapturing()
{
    return m_bCapturing.load();
}

void CAudioCapture::stopCapture() {}

/* ---- system capture devices ---- */

CWAudioCapture::CWAudioCapture(int index) : CAudioCapture(index) {}

// Stopping has to happen here: when the base destructor runs, m_thread and m_wake are already
// gone, and destroying a joinable std::thread terminates the program.
CWAudioCapture::~CWAudioCapture()
{
    stopCapture();
}

// Each successful call adds one use and needs one freeInstance. No device is opened yet, so an
// index without a device goes unnoticed until initCapture.
CAudioCapture* CWAudioCapture::getInstance(int index)
{
    if (index < 0 || index >= AUDIO_CAPTURE_MAX)
        return nullptr;
    std::lock_guard<std::mutex> lk(g_table_mutex);
    CAudioCapture* c = g_instances[index];
    if (c == nullptr) {
        c = new (std::nothrow) CWAudioCapture(index);
        if (c == nullptr)
            return nullptr;
        g_instances[index] = c;
    }
    c->m_nUseCount++;
    return c;
}

int CWAudioCapture::getDeviceNums()
{
    return plat_audio_input_count();
}

bool CWAudioCapture::getDeviceName(int index, char* buf, int len)
{
    int count = plat_audio_input_count();
    if (index < 0 || index >= count || index >= AUDIO_CAPTURE_MAX) {
        log_print_lv(LOG_LV_ERROR, "%s, invalid index %d, count=%d\r\n", "getDeviceName", index,
                     count);
        return false;
    }
    return plat_audio_input_name(index, buf, len) != 0;
}

int CWAudioCapture::getDeviceIndex(const char* name)
{
    return plat_audio_input_find(name);
}

static int to_av_fmt(int fmt)
{
    switch (fmt) {
    case PLAT_AUDIO_INPUT_F32:
        return AV_SAMPLE_FMT_FLT;
    case PLAT_AUDIO_INPUT_S32:
        return AV_SAMPLE_FMT_S32;
    case PLAT_AUDIO_INPUT_S16:
        return AV_SAMPLE_FMT_S16;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}

// The first successful call fixes the format. Later callers sharing the instance get true with
// their own arguments ignored, until stopCapture clears m_bInited.
bool CWAudioCapture::initCapture(int codec, int sampleRate, int channels, int bitrate)
{
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    if (m_bInited)
        return true;
    plat_audio_input_fmt fmt = {};
    m_pInput = plat_audio_input_open(m_nDevice, &fmt);
    if (m_pInput == nullptr) {
        log_print_lv(LOG_LV_ERROR, "%s, getDeviceByIndex failed. index=%d\r\n", "initCapture",
                     m_nDevice);
        return false;
    }
    int av_fmt = to_av_fmt(fmt.format);
    if (av_fmt == AV_SAMPLE_FMT_NONE) {
        log_print_lv(LOG_LV_ERROR, "%s, getSampleFmt failed\r\n", "initCapture");
        goto fail;
    }
    {
        audio_enc_params p = {};
        p.src_rate = fmt.rate;
        p.src_channels = fmt.channels;
        p.src_fmt = av_fmt;
        p.codec = codec;
        p.dst_rate = sampleRate;
        p.dst_channels = channels;
        p.bitrate = bitrate;
        p.dst_fmt = AV_SAMPLE_FMT_S16;
        if (!m_encoder.init(&p)) {
            log_print_lv(LOG_LV_ERROR, "%s, init encoder failed\r\n", "initCapture");
            goto fail;
        }
    }
    m_nChannels = channels;
    m_nSampleRate = sampleRate;
    m_nBitrate = bitrate;
    m_nBitsPerFrame = fmt.bytes_per_sample * 8 * fmt.channels;
    m_nFrameBytes = fmt.bytes_per_sample * fmt.channels;
    if (fmt.rate > 0) {
        int block = fmt.block_frames > 0 ? fmt.block_frames : PLAT_AUDIO_INPUT_BLOCK;
        // Rounded up, so it is at least 1 and run can divide by it: 480 frames at 48000 Hz give 10
        // ms, 448 at 44100 Hz give 11.
        m_nBlockMs = (int)(((int64_t)block * 1000 + fmt.rate - 1) / fmt.rate);
    }
    m_nSourceRate = fmt.rate;
    m_bInited = true;
    return true;

fail:
    plat_audio_input_close(m_pInput);
    m_pInput = nullptr;
    return false;
}

bool CWAudioCapture::startCapture()
{
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    if (!m_bInited)
        return false;
    if (m_bCapturing)
        return true;
    if (!plat_audio_input_start(m_pInput)) {
        log_print_lv(LOG_LV_ERROR, "%s, m_pAudioClient->Start failed\r\n", "startCapture");
        return false;
    }
    // Set before the thread exists, because run leaves its loop as soon as it sees the flag false.
    m_bCapturing = true;
    m_bThreadAlive = true;
    try {
        m_thread = std::thread(&CWAudioCapture::run, this);
    } catch (...) {
        m_bCapturing = false;
        m_bThreadAlive = false;
        return false;
    }
    return true;
}

// Must not take m_mutex: stopCapture holds it while joining this thread. For the same reason an
// encoder callback, which runs here, must not call stopCapture.
void CWAudioCapture::run()
{
    uint8_t buf[AUDIO_CAPTURE_READ_BYTES];
    while (m_bCapturing) {
        // Everything queued since the last pass, in bounded reads.
        int n;
        while (m_bCapturing && (n = plat_audio_input_read(m_pInput, buf, sizeof(buf))) > 0) {
            // Counts whole frames across all channels: 19200 bytes of stereo float, 8 bytes a
            // frame, add 2400.
            m_nCapturedFrames += (uint64_t)(n / m_nFrameBytes);
            m_encoder.encode(buf, n);
        }
        // Asleep until the block that completes the encoder's next frame has come: one wake per
        // frame instead of one per block, and a frame waits no longer than a poll per block made
        // it. A wake between two blocks would find nothing new, so whole blocks are waited for
        // (what the frame lacks is often a block and the resampler's few held samples).
        int ms = m_encoder.msToNextFrame();
        // Rounds up to whole blocks: 22 ms missing with 10 ms blocks becomes 30. A result of 0 is
        // raised to one block below, so the loop never spins.
        ms = (ms + m_nBlockMs - 1) / m_nBlockMs * m_nBlockMs;
        if (ms < m_nBlockMs)
            ms = m_nBlockMs;
        else if (ms > AUDIO_CAPTURE_MAX_WAIT_MS)
            ms = AUDIO_CAPTURE_MAX_WAIT_MS;
        std::unique_lock<std::mutex> lk(m_waitMutex);
        m_wake.wait_for(lk, std::chrono::milliseconds(ms), [this] { return !m_bCapturing; });
    }
    m_bThreadAlive = false;
}

void CWAudioCapture::stopCapture()
{
    std::lock_guard<std::recursive_mutex> lk(m_mutex);
    {
        // The flag changes under m_waitMutex so that it cannot slip in between the thread's check
        // of the predicate and its sleep; the wake would be lost and the join would last until the
        // timeout.
        std::lock_guard<std::mutex> wl(m_waitMutex);
        m_bCapturing = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Only after the join, since the thread uses both the input and the encoder without a lock.
    // The encoder's callbacks stay registered, but capturing again needs a new initCapture.
    plat_audio_input_close(m_pInput);
    m_pInput = nullptr;
    m_encoder.uninit();
    m_bInited = false;
}

/* ---- the RTSP backchannel's view ---- */

static int bc_device_count()
{
    return CWAudioCapture::getDeviceNums();
}

static void* bc_get_instance(uint32_t index)
{
    // Compared while still unsigned, so a huge index cannot turn negative in the cast.
    return index < AUDIO_CAPTURE_MAX ? CWAudioCapture::getInstance((int)index) : nullptr;
}

static void bc_free_instance(uint32_t index)
{
    if (index >= AUDIO_CAPTURE_MAX)
        return;
    CAudioCapture* c;
    {
        // The lock covers only the lookup: freeInstance takes the same non-recursive mutex and
        // would deadlock if it were still held.
        std::lock_guard<std::mutex> lk(g_table_mutex);
        c = g_instances[index];
    }
    if (c)
        c->freeInstance((int)index);
}

// The handle left bc_get_instance as a CAudioCapture*, so these wrappers must cast it back to
// exactly that type.
static void bc_add_callback(void* inst, rtsp_bc_frame_cb fn, void* user)
{
    static_cast<CAudioCapture*>(inst)->addCallback(fn, user);
}

static void bc_del_callback(void* inst, rtsp_bc_frame_cb fn, void* user)
{
    static_cast<CAudioCapture*>(inst)->delCallback(fn, user);
}

static int bc_init_capture(void* inst, uint32_t codec, uint32_t rate, uint32_t channels,
                           uint32_t kbps)
{
    return static_cast<CAudioCapture*>(inst)->initCapture((int)codec, (int)rate, (int)channels,
                                                          (int)kbps);
}

static int bc_start_capture(void* inst)
{
    return static_cast<CAudioCapture*>(inst)->startCapture();
}

static const rtsp_bc_capture_ops k_bc_ops = {bc_device_count, bc_get_instance, bc_free_instance,
                                             bc_add_callback, bc_del_callback, bc_init_capture,
                                             bc_start_capture};

void audio_capture_install_backchannel()
{
    rtsp_bc_set_capture_ops(&k_bc_ops);
}
