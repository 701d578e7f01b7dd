/*
 * Carries frames from the receive threads to AVI files through a queue bounded in bytes. The push
 * calls copy a frame into m_queue under m_mutex; run, on its own thread, takes items out and has
 * writeItem write them, and switchFile opens the next file once isFull reports a limit. The file
 * context and stream state are used without the lock, so start and stop touch them only while no
 * writer thread runs. A failure sets m_failed, which refuses further pushes, but the thread still
 * has to be joined by stop.
 */
#include "avi_recorder.h"

#include <string.h>
#include <unistd.h>

#include <chrono>

#include "sys_log.h"

static int codecOf(uint32_t fourcc)
{
    if (fourcc == AVI_FOURCC_H264)
        return VIDEO_CODEC_H264;
    if (fourcc == AVI_FOURCC_H265)
        return VIDEO_CODEC_H265;
    if (fourcc == AVI_FOURCC_JPEG)
        return VIDEO_CODEC_JPEG;
    if (fourcc == AVI_FOURCC_MP4V)
        return VIDEO_CODEC_MP4;
    return VIDEO_CODEC_NONE;
}

CAviRecorder::~CAviRecorder()
{
    stop();
}

avi_ctx* CAviRecorder::openFile(std::string* path)
{
    char name[AVI_NAME_MAX];
    // The writer builds a time-stamped name that is not taken yet, so files of one recording can
    // share folder and base.
    avi_ctx* ctx = avi_write_open_unique(m_folder.c_str(), m_base.c_str(), name, sizeof(name));
    if (ctx == nullptr) {
        log_print_lv(LOG_LV_ERROR, "%s, avi_write_open failed. %s\r\n", "record", m_folder.c_str());
        return nullptr;
    }
    if (m_stream.fourcc) {
        // Rate 0 makes the writer measure it. The size is filled in later by writeItem, or by
        // switchFile from the file before. Extra data has to be set before the first header, whose
        // length depends on it.
        avi_set_video_info(ctx, 0, 0, 0, m_stream.fourcc);
        avi_set_video_extra_info(ctx, m_stream.videoExtra.data(), (int)m_stream.videoExtra.size());
    }
    if (m_stream.audioFormat) {
        avi_set_audio_info(ctx, m_stream.channels, m_stream.sampleRate, m_stream.audioFormat);
        avi_set_audio_extra_info(ctx, m_stream.audioExtra.data(), (int)m_stream.audioExtra.size());
    }
    *path = name;
    return ctx;
}

bool CAviRecorder::start(const std::string& folder, const std::string& base, const AviRecordStream& stream,
                         const AviRecordLimits& limits, FailHook onFail)
{
    // Joins an earlier writer thread first, because the fields below are changed without the lock.
    stop();
    m_folder = folder;
    m_base = base;
    m_stream = stream;
    m_limits = limits;
    if (m_limits.maxBytes <= 0)
        m_limits.maxBytes = AVI_REC_DEFAULT_BYTES;
    if (m_limits.maxBytes > AVI_MAX_FILE_BYTES)
        m_limits.maxBytes = AVI_MAX_FILE_BYTES;
    m_onFail = std::move(onFail);
    m_files.clear();
    // Every recording captures the parameter sets again: the stream may have changed them.
    memset(&m_ps, 0, sizeof(m_ps));
    m_psCaptured = false;
    m_streamFps = 0;
    m_sizeProbes = 0;
    m_fpsInHeader = false;
    m_prefix.clear();

    // Recordings a crash cut short are finished before a new one starts beside them.
    avi_repair_folder(m_folder.c_str());

    std::string path;
    m_ctx = openFile(&path);
    if (m_ctx == nullptr)
        return false;
    log_print_lv(LOG_LV_INFO, "[RECORD] avi_write_open OK ctx=%p\n", (void*)m_ctx);
    // This first header also fixes the position where chunks begin, so it has to be written before
    // the thread starts.
    if (avi_update_header(m_ctx) != 0) {
        avi_write_close(m_ctx);
        m_ctx = nullptr;
        return false;
    }
    {
        // stop leaves m_stopping set. Unless it is cleared before the thread starts, run would
        // find an empty queue and end at once.
        std::lock_guard<std::mutex> lk(m_mutex);
        m_files.push_back(path);
        m_running = true;
        m_stopping = false;
        m_failed = false;
        m_overflow = false;
        m_queue.clear();
        m_queued = 0;
    }
    m_thread = std::thread(&CAviRecorder::run, this);
    // The SDP's parameter sets open the stream.
    if (m_stream.fourcc && !m_stream.videoExtra.empty())
        pushVideo(m_stream.videoExtra.data(), (int)m_stream.videoExtra.size(), 0);
    return true;
}

void CAviRecorder::stop()
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // Not joinable means never started or already joined, so repeated stops do nothing.
        if (!m_thread.joinable())
            return;
        m_stopping = true;
    }
    m_cond.notify_all();
    // Joined with the lock released, since run needs it to drain the queue. The fail hook must not
    // call stop: it runs on the very thread that is joined here.
    m_thread.join();
    std::lock_guard<std::mutex> lk(m_mutex);
    m_running = false;
    // After a failure run leaves without draining, so items may remain here.
    m_queue.clear();
    m_queued = 0;
}

bool CAviRecorder::isRunning() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_running && !m_failed;
}

bool CAviRecorder::pushVideo(const uint8_t* data, int len, uint32_t ts, uint32_t tick)
{
    return push(true, data, len, ts, tick);
}

bool CAviRecorder::pushAudio(const uint8_t* data, int len, uint32_t ts, uint32_t tick)
{
    return push(false, data, len, ts, tick);
}

bool CAviRecorder::push(bool video, const uint8_t* data, int len, uint32_t ts, uint32_t tick)
{
    if (data == nullptr || len <= 0)
        return false;
    Item it;
    it.video = video;
    it.ts = ts;
    it.tick = tick ? tick : sys_os_get_ms();
    // The AVI writer takes tick 0 as "now" and keeps 0 in its first-tick fields for "not set", so
    // a real 0 is moved to 1.
    if (it.tick == 0)
        it.tick = 1;
    it.data.assign(data, data + len);   // copied outside the lock
    bool overflow = false;
    {
        // Started before the lock is taken, so the figure includes the wait for it.
        auto t0 = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lk(m_mutex);
        if (!m_running || m_failed || m_stopping)
            return false;
        // Counts payload bytes: with 33,000,000 queued, a frame of 600,000 passes the limit of
        // 33,554,432 and ends the recording.
        if (m_queued + (size_t)len > AVI_REC_QUEUE_MAX) {
            overflow = true;
        } else {
            m_queued += (size_t)len;
            m_queue.push_back(std::move(it));
        }
        int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        if (us > m_maxPushUs)
            m_maxPushUs = us;
    }
    if (overflow) {
        // The disk cannot keep up; a recording with holes in it would not decode.
        log_print_lv(LOG_LV_ERROR, "[RECORD] writer %u bytes behind, recording ended\n", (unsigned)AVI_REC_QUEUE_MAX);
        std::lock_guard<std::mutex> lk(m_mutex);
        // The lock was released in between. If the writer failed meanwhile, its reason stands and
        // m_overflow stays false, so the hook is not called twice.
        if (!m_failed) {
            m_failed = true;
            m_overflow = true;
            m_stopping = true;
        }
        m_cond.notify_all();
        return false;
    }
    m_cond.notify_one();
    return true;
}

void CAviRecorder::run()
{
    for (;;) {
        Item it;
        {
            std::unique_lock<std::mutex> lk(m_mutex);
            m_cond.wait(lk, [this] { return m_stopping || !m_queue.empty(); });
            // After a stop the loop goes on until the queue is empty; after a failure it ends at
            // once and leaves the rest unwritten.
            if (m_queue.empty() || m_failed)
                break;
            it = std::move(m_queue.front());
            m_queue.pop_front();
            m_queued -= it.data.size();
        }
        // Written with the lock released, so a slow disk does not hold up the receive threads.
        writeItem(it);
    }
    bool overflow;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        overflow = m_overflow;
    }
    if (m_ctx) {
        // A file that never got a frame (stopped before the first key frame after a roll-over)
        // plays nothing; it is not left behind.
        const bool empty = m_ctx->idx_count == 0 && m_ctx->idx_cache_words == 0 && m_ctx->fp != nullptr;
        // Copied now, because avi_write_close frees the context that holds the name.
        const std::string name = m_ctx->name;
        if (avi_write_close(m_ctx) != 0 && !overflow)
            fail("Write file failed");
        else if (empty)
            unlink(name.c_str());
        m_ctx = nullptr;
    }
    // The push that hit the limit only sets flags. The hook is called here, on the writer thread
    // and after the file is closed.
    if (overflow && m_onFail)
        m_onFail("the disk is too slow");
}

void CAviRecorder::fail(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // The first failure wins, so a later one neither replaces the reason nor calls the hook
        // again.
        if (m_failed)
            return;
        m_failed = true;
        m_stopping = true;
    }
    log_print_lv(LOG_LV_ERROR, "[RECORD] recording ended: %s\n", reason.c_str());
    // Called without the lock, so the hook may ask isRunning or currentPath.
    if (m_onFail)
        m_onFail(reason);
}

bool CAviRecorder::isFull()
{
    // Checked after a write, so a file can pass the limit by its last chunk. The index that
    // closing appends, 16 bytes per chunk, is not in this length.
    if (avi_get_file_length(m_ctx) > m_limits.maxBytes)
        return true;
    return m_limits.maxMs != 0 && avi_get_duration(m_ctx) > m_limits.maxMs;
}

void CAviRecorder::writeItem(Item& it)
{
    if (m_ctx == nullptr)
        return;
    uint8_t* d = it.data.data();
    int len = (int)it.data.size();
    int ret;
    if (it.video) {
        const int codec = codecOf(m_stream.fourcc);
        const bool avc = codec == VIDEO_CODEC_H264 || codec == VIDEO_CODEC_H265;
        // Captured once per recording and kept in m_ps, because switchFile needs the sets again
        // for each following file.
        if (!m_psCaptured && avc && avc_get_param_sets(d, len, codec, &m_ps)) {
            avi_write_param_sets(m_ctx, m_ps.vps, m_ps.vps_len, m_ps.sps, m_ps.sps_len, m_ps.pps, m_ps.pps_len);
            m_psCaptured = true;
            m_streamFps = avc_parse_frame_rate(codec, m_ps.sps, (uint32_t)m_ps.sps_len);
            avi_set_video_stream_fps(m_ctx, m_streamFps);
        }
        // A unit without a picture waits in m_prefix for the next one; what would exceed
        // AVI_REC_PREFIX_MAX is dropped. A 30-byte unit and a 5000-byte picture become one chunk
        // of 5030.
        if (avc && avc_has_picture(d, len, codec) == 0) {
            if (m_prefix.size() + (size_t)len <= AVI_REC_PREFIX_MAX)
                m_prefix.insert(m_prefix.end(), d, d + len);
            return;
        }
        if (avc && !m_prefix.empty()) {
            m_prefix.insert(m_prefix.end(), d, d + len);
            it.data.swap(m_prefix);
            m_prefix.clear();
            // The swap exchanged the buffers, so the old pointer and length no longer describe
            // this item.
            d = it.data.data();
            len = (int)it.data.size();
        }
        if ((m_ctx->width == 0 || m_ctx->height == 0) && m_sizeProbes < AVI_REC_SIZE_PROBES) {
            m_sizeProbes++;
            int w = 0, h = 0;
            if (avc_parse_video_size(codec, d, (uint32_t)len, &w, &h) == 0 && w > 0 && h > 0) {
                m_ctx->width = w;
                m_ctx->height = h;
                // Rewritten at once, so a file cut short already has its picture size.
                avi_update_header(m_ctx);
            }
        }
        ret = avi_write_video(m_ctx, d, len, it.ts, avi_is_key_frame(m_stream.fourcc, d, len), it.tick);
        // Once measured, the rate goes into the header, so a file a crash cuts short has it.
        if (ret == 0 && !m_fpsInHeader && m_ctx->fps > 0) {
            m_fpsInHeader = true;
            avi_update_header(m_ctx);
        }
    } else {
        // Audio returns a file position, or 0 for a frame that was held back; only a negative
        // value is a failure.
        ret = avi_write_audio(m_ctx, d, len, it.ts, it.tick) < 0 ? -1 : 0;
    }
    if (ret < 0 || avi_failed(m_ctx)) {
        int err = avi_failed(m_ctx);
        fail(err ? strerror(err) : "Write file failed");
        return;
    }
    if (isFull())
        switchFile();
}

bool CAviRecorder::switchFile()
{
    std::string path;
    // Opened before the current file is closed, so a failed open costs nothing.
    avi_ctx* next = openFile(&path);
    if (next == nullptr)
        return false;   // the current file goes on; the next frame tries again
    if (m_stream.fourcc) {
        // Rate and size carry over, so the next file has them in its first header without probing
        // again.
        avi_set_video_info(next, avi_calc_fps(m_ctx), m_ctx->width, m_ctx->height, m_stream.fourcc);
        m_fpsInHeader = next->fps > 0;
    }
    if (avi_write_close(m_ctx) != 0) {
        // The old context is freed even when closing it fails. m_ctx has to point at the live one
        // before anything else uses it.
        m_ctx = next;
        fail(m_ctx && avi_failed(m_ctx) ? strerror(avi_failed(m_ctx)) : "Write file failed");
        return false;
    }
    m_ctx = next;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        m_files.push_back(path);
    }
    if (avi_update_header(m_ctx) != 0) {
        fail(strerror(avi_failed(m_ctx) ? avi_failed(m_ctx) : EIO));
        return false;
    }
    // m_psCaptured keeps writeItem from handing over rate and sets again, so they are passed on
    // here. Without the sets avi_write_video would discard the new file's H.264 or H.265 frames.
    avi_set_video_stream_fps(m_ctx, m_streamFps);
    if (m_psCaptured)
        avi_write_param_sets(m_ctx, m_ps.vps, m_ps.vps_len, m_ps.sps, m_ps.sps_len, m_ps.pps, m_ps.pps_len);
    return true;
}

std::string CAviRecorder::currentPath() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_files.empty() ? std::string() : m_files.back();
}

std::vector<std::string> CAviRecorder::files() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // The list keeps the name of a last file that run removed because it held no frame.
    return m_files;
}

int64_t CAviRecorder::maxPushUs() const
{
    std::lock_guard<std::mutex> lk(m_mutex);
    // start does not reset this, so it covers all recordings of the object.
    return m_maxPushUs;
}
