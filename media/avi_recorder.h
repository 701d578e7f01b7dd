#pragma once
// Local recording of one stream: the receive threads hand access units and audio frames over
// and return at once; a writer thread of its own puts them into AVI files, rolls over to the
// next file by size or time, and ends the recording when the disk refuses a write.
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avi_writer.h"
#include "media_util.h"

#define AVI_REC_QUEUE_MAX (32 * 1024 * 1024)          // bytes waiting for the disk
#define AVI_REC_DEFAULT_BYTES ((int64_t)1024 * 1024 * 1024)
#define AVI_REC_SIZE_PROBES 50                         // frames tried for the picture size
#define AVI_REC_PREFIX_MAX (64 * 1024)                 // picture-less units kept for the next picture

// What the file's streams carry. No video: fourcc 0; no audio: format 0.
struct AviRecordStream
{
    uint32_t fourcc = 0;
    std::vector<uint8_t> videoExtra;      // written as the first video frame too
    uint16_t audioFormat = 0;
    int channels = 0;
    int sampleRate = 0;
    std::vector<uint8_t> audioExtra;
};

struct AviRecordLimits
{
    int64_t maxBytes = 0;                 // 0: 1 GiB; never above AVI_MAX_FILE_BYTES
    uint32_t maxMs = 0;                   // 0: no time limit
};

class CAviRecorder
{
public:
    // Told once, on the writer thread, why a running recording ended by itself.
    typedef std::function<void(const std::string& reason)> FailHook;

    CAviRecorder() = default;
    ~CAviRecorder();
    CAviRecorder(const CAviRecorder&) = delete;
    CAviRecorder& operator=(const CAviRecorder&) = delete;

    // Opens the first file in folder (created exclusively, named after base) and starts the
    // writer. False when the file cannot be created.
    bool start(const std::string& folder, const std::string& base, const AviRecordStream& stream,
               const AviRecordLimits& limits, FailHook onFail);
    // Writes what is queued, finishes the current file and joins the writer.
    void stop();
    bool isRunning() const;
    // Receive threads: copy the frame into the queue. False when nothing is recording. tick is
    // the sys_os_get_ms time the frame arrived at (0: now); the file's rate comes from it.
    bool pushVideo(const uint8_t* data, int len, uint32_t ts, uint32_t tick = 0);
    bool pushAudio(const uint8_t* data, int len, uint32_t ts, uint32_t tick = 0);

    std::string currentPath() const;
    std::vector<std::string> files() const;       // every file this recording opened
    // Longest a push held the queue lock, in µs (for the benchmark).
    int64_t maxPushUs() const;

private:
    struct Item
    {
        bool video;
        uint32_t ts;
        uint32_t tick;
        std::vector<uint8_t> data;
    };
    bool push(bool video, const uint8_t* data, int len, uint32_t ts, uint32_t tick);
    void run();
    void writeItem(Item& it);
    void fail(const std::string& reason);
    bool switchFile();
    bool isFull();
    avi_ctx* openFile(std::string* path);

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Item> m_queue;
    size_t m_queued = 0;
    bool m_running = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_overflow = false;
    std::thread m_thread;
    int64_t m_maxPushUs = 0;

    // Writer thread only (and start/stop while it does not run).
    std::string m_folder;
    std::string m_base;
    AviRecordStream m_stream;
    AviRecordLimits m_limits;
    FailHook m_onFail;
    avi_ctx* m_ctx = nullptr;
    AVC_PARAM_SETS m_ps = {};
    bool m_psCaptured = false;
    int m_streamFps = 0;                  // the rate the parameter sets declare, 0 = none
    int m_sizeProbes = 0;
    bool m_fpsInHeader = false;
    // Parameter sets or SEI that came as an access unit of their own: they open the next
    // picture's chunk instead of making a chunk that decodes to nothing.
    std::vector<uint8_t> m_prefix;
    std::vector<std::string> m_files;
};
