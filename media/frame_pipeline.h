#pragma once
// The video half of a player: snapshot copy, conversion into the renderer's pixel format, a short
// queue, and the render thread that paces pictures against the audio clock or the frame rate.
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "media_clock.h"
#include "video_convert.h"
#include "video_render.h"

#define VIDEO_QUEUE_MAX 10                 // pictures; a slow renderer drops the oldest
#define VIDEO_BAND_MISSES_MAX 3            // band copies in a row not taken before bands stop
#define VIDEO_SNAPSHOT_DEFAULT_FORMAT 12   // application pixel format BGR24
// Live streams: a queue spanning more than this (us of picture time) is dropped to its newest
// picture; it covers cameras that pack several pictures into one packet (3 at 15 fps: 133 ms).
#define VIDEO_LIVE_BACKLOG_MAX_US 200000
// A shorter backlog is shown at this share of its own spacing until it is gone.
#define VIDEO_LIVE_CATCHUP_PERCENT 75
// Live video with sound is shown with it: the audio clock is the sound heard, and a picture
// waits until its sound is heard, at most VIDEO_EARLY_DELAY_US at a time (the clock may move
// meanwhile). Pictures that wait for their sound may queue up to VIDEO_LIVE_SYNC_QUEUE_MAX (a
// 25 fps camera's while its sound rides out a sender's stalls, 400 ms and more), and only while
// that has room: one that fills shows its oldest. Of pictures whose sound is heard, only the
// newest is shown. So while pictures and sound are this far apart at most: a block of 8 kHz
// sound (128 ms), the output's cushion (40 ms), the most a sender's jitter holds (600 ms) and a
// card's own buffer (128 ms). Further apart, the sound is on another clock (a sender report
// moved), which waiting never closes.
#define VIDEO_LIVE_SYNC_MAX_US 900000
#define VIDEO_LIVE_SYNC_QUEUE_MAX 24

// How far a live stream's access units reach the decoder behind their sender's pace: the
// distance from the least (arrival - RTP time) of the last windows. A stall's backlog, or a
// decoder that cannot keep up, shows as lag; a sender whose timestamps step is followed instead.
// This far behind, a skip to the next key frame is weighed (VIDEO_LAG_GRACE_US); less is always
// decoded and the live queue drops to its newest.
#define VIDEO_LAG_SKIP_US 400000
#define VIDEO_LAG_WINDOW_US 10000000       // the on-time offset is the least of two such windows
#define VIDEO_LAG_STEP_US 10000000         // a timestamp step this large starts over
#define VIDEO_LAG_STUCK_US 1000000         // lag that does not shrink for so long is a clock step
#define VIDEO_LAG_FALL_US 100000           // shrinking by this much counts as draining a backlog
// Past the skip mark a backlog is first decoded (the pipeline drops what is too late to show):
// a jitter spike's is gone in milliseconds, while the next key frame may be a GOP away. It skips
// at once when a key frame was already sent (the backlog holds it), or when after this long
// decoding is not winning back the lag sooner than the next key frame comes.
#define VIDEO_LAG_GRACE_US 250000
// A skip needs this much of the stream already received behind the late unit: the lag is then
// ours to read away. With less, the sender sent it late, and a skip would only drop pictures as
// live as any; a sender behind its own clock keeps a picture or two in flight.
#define VIDEO_LAG_BACKLOG_US 200000
#define VIDEO_LAG_RATE_US 4000000          // the stream's byte rate is taken over about so long
typedef struct {
    bool based;
    uint32_t last_ts, last_now;
    int64_t t_rtp, t_now;                  // us since the first unit, by the sender's and ours
    int64_t cur_min, prev_min;             // least offset in this window and in the last
    int64_t window_at;
    bool high;                             // lag above the skip mark
    int64_t high_at, high_lag;             // since when, and its least value since then
    int64_t over_at, over_lag;             // when it last went above the mark, and how far
    bool key_seen;
    int64_t key_rtp, gop_us;               // the last key frame's t_rtp, the spacing (0: unknown)
    int64_t rate_bytes, rate_us;           // what the stream carried lately, over its own time
} VIDEO_LAG;

// The lag (us) of a unit with RTP timestamp ts at nowUs (any monotonic us clock, wrapping).
int64_t video_lag_update(VIDEO_LAG* l, uint32_t ts, int clockRate, uint32_t nowUs);
// The unit last given to video_lag_update is a key frame.
void video_lag_key(VIDEO_LAG* l);
// Whether a unit that lag behind (video_lag_update's answer for it) should skip to the next key
// frame rather than be decoded.
bool video_lag_skip(const VIDEO_LAG* l, int64_t lag);
// The unit last given to video_lag_update was this long.
void video_lag_bytes(VIDEO_LAG* l, int bytes);
// So many bytes of the stream as its own time (us) at its recent rate; -1 before it is known.
int64_t video_lag_backlog_us(const VIDEO_LAG* l, uint64_t bytes);

// Buffers for converted pictures. A picture still queued or held by a receiver keeps its buffer;
// the next conversion takes another one from the pool instead of overwriting it.
typedef struct {
    AVBufferPool* pool;
    int width, height;
    int format;                            // FFmpeg pixel format
    int size;                              // bytes per picture
} VIDEO_FRAME_POOL;

void video_frame_pool_free(VIDEO_FRAME_POOL* p);

// (Re)allocate *frame as width x height in an FFmpeg pixel format. A frame of that shape that
// nobody else references is kept; otherwise it gets a fresh buffer.
bool initFrame(VIDEO_FRAME_POOL* pool, AVFrame** frame, int width, int height, int pixelFormat);

// Scales source into target's format at the same size; flip reads the source bottom-up. The
// scaler is kept in *sws and reused while the geometry and formats stay.
AVFrame* convertFrame(SwsContext** sws, AVFrame* source, AVFrame* target, bool flip);
// The same into a target of any size. With conv, the pictures it knows (YUV into packed RGB, at
// most their own size) go through it, the rest through the scaler; *byScaler (when given) tells
// which.
AVFrame* scaleFrame(SwsContext** sws, AVFrame* source, AVFrame* target, bool flip, VIDEO_CONV* conv = NULL,
                    bool* byScaler = NULL);

// The size a w x h picture is converted to for a window (video_window_size; -1 unknown) in a
// render mode: the size it is shown at, never more than its own.
void video_shown_size(int64_t windowSize, int mode, int w, int h, int* shownW, int* shownH);

// Chooses a renderer for a window; on success it must be inited. NULL: try again next picture.
typedef std::function<CVideoRender*(uintptr_t window, int width, int height)> VideoRenderFactory;
// Receives a snapshot the receiver owns (free with av_frame_free).
typedef std::function<void(AVFrame* frame)> VideoSnapshotSink;
typedef std::function<uint32_t()> VideoClockFn;
// Microseconds of a monotonic clock, wrapping at 32 bits.
typedef std::function<uint32_t()> VideoClockUsFn;
// Told each new picture as it is drawn: its pts and how far (us) it is ahead of the audio
// clock at that moment (negative: behind), VIDEO_NO_SKEW without audio.
typedef std::function<void(int64_t pts, int32_t skewUs)> VideoPresentHook;
#define VIDEO_NO_SKEW INT32_MIN

class CFramePipeline {
public:
    CFramePipeline();
    ~CFramePipeline();

    void setWindow(uintptr_t window) { m_hWnd = window; }
    void setRenderFactory(VideoRenderFactory f) { m_fnFactory = std::move(f); }
    void setSnapshotSink(VideoSnapshotSink s) { m_fnSnapshot = std::move(s); }
    // Milliseconds tick; sys_os_get_ms unless a test injects its own.
    void setClock(VideoClockFn now) { m_fnNow = std::move(now); }
    // The clock tiles of one stream keep step by; a steady clock unless a test injects its own.
    void setStepClock(VideoClockUsFn nowUs) { m_fnNowUs = std::move(nowUs); }
    // From now on the pictures carry the sender's time: a live tile shows them in step with
    // the other tiles of the stream that joined it. Any thread; leaveStep undoes it.
    void joinStep(const std::string& stream);
    void leaveStep();
    void setFrameRateSource(std::function<double()> f) { m_fnFrameRate = std::move(f); }
    // Tests and benchmarks; set before start.
    void setPresentHook(VideoPresentHook h) { m_fnPresent = std::move(h); }

    // Starts and ends the render thread; stop joins it and releases the renderer and the queue.
    bool start();
    void stop();
    bool isRunning() const { return m_bRun.load(); }

    // Decoder callback, on the decoding thread.
    void onVideoFrame(AVFrame* frame);
    static void frameCallback(AVFrame* frame, void* user) { ((CFramePipeline*)user)->onVideoFrame(frame); }
    // Decoder callback while it writes a picture, top down, on the decoding thread: rows
    // y .. y + h - 1 of pic are final; width x height is the picture it will hand on; pic NULL
    // before each unit it decodes. The shown copy is made from each band while it is still in
    // the cache; onVideoFrame takes it when the picture comes out whole and unchanged, and
    // converts as before otherwise.
    void onVideoBand(const AVFrame* pic, int width, int height, int y, int h);

    // Application pixel format. Before the decoder is open the request waits for the first
    // picture; true in both cases, as the snapshot will be taken.
    bool snapshot(int format, bool decoderOpen);

    // A live stream shows a picture as soon as it arrives; a backlog from the start (key-frame
    // wait, decoder warm-up, a burst) is dropped to its newest picture when long, or shown a
    // little faster than taken when short, so it never becomes lasting delay.
    // Off (replay, files): every picture is shown, paced by its clock. Set before start.
    void setLive(bool on) { m_bLive = on; }
    bool isLive() const { return m_bLive.load(); }
    // Pictures a live pipeline dropped to catch up.
    uint32_t dropped() const { return m_nDropped.load(); }
    // After a step: whether a newly queued picture ends the wait the step asked for.
    bool wakesOnFrame() const { return m_bWakeOnFrame.load(); }
    // After a step: a redraw still to do, which ends the wait at once.
    bool redrawPending() const { return m_bRedraw.load(); }
    // After a step: nothing is due until a new picture, a redraw or stop, so the render thread
    // waits without a time-out.
    bool idle() const { return m_bIdle.load(); }
    // After a picture was queued that ends the wait (wakesOnFrame): how long (us) it waits for
    // the stream's other tiles, the render thread coming round only then; 0: at once.
    uint32_t arrivalHoldUs() const { return m_nArrivalHoldUs.load(); }

    // Whether anybody can see the window (not hidden, minimised or on a page not shown).
    // Unseen, pictures are still decoded but neither converted nor drawn; the newest is kept
    // and goes up, converted then, as soon as the window is seen again. Any thread.
    void setShown(bool shown);
    bool isShown() const { return m_bShown.load(); }

    void setRenderMode(int mode);
    void setWindowSize(int64_t size);
    // The window was uncovered: the last picture is drawn again as it was converted.
    void expose();
    void setSoftPause(bool on) { m_bSoftPause = on; wake(); }
    // Written by the audio thread; read with its tick as one pair.
    void setAudioClock(int64_t clock, uint32_t tickMs);
    void audioClock(int64_t* clock, uint32_t* tickMs) const;

    // One pass of the render loop; the milliseconds to wait before the next. Only the render
    // thread calls it, or a test driving the loop by hand with no thread running.
    uint32_t renderStep();

    int queued();
    // Pictures converted for the renderer (format or size), on the decoding thread.
    uint32_t conversions() const { return m_nConversions.load(); }
    // Of those, once the renderer has its format, the ones the scaler did: the slow path, on
    // the thread that receives and decodes.
    uint32_t scalerConversions() const { return m_nScalerConversions.load(); }
    // Of those, the ones made band by band while the decoder wrote the picture.
    uint32_t bandConversions() const { return m_nBandConversions.load(); }
    int renderPixelFormat() const { return target_format(m_nRenderTarget.load()); }
    CVideoRender* renderer() { return m_pRender; }
    const SwsContext* scaler() const { return m_pSws; }

private:
    bool initVideoRender(int width, int height);
    bool doSnapshot(AVFrame* frame);
    // A picture queued in another format than the renderer's, converted on the render thread.
    AVFrame* convertLate(AVFrame* frame);
    void releaseRenderState();
    // Puts the pipeline in another stream's step clock (or none) and leaves the old one.
    void swapStep(std::shared_ptr<CStreamStep> step, int tile);
    // How long the front picture waits for the stream's other tiles; under m_queueMutex.
    uint32_t stepHoldUs(int64_t audioClock);
    void dropOldest();
    void wake();
    // Ends the render thread's wait at dueNs (CLOCK_MONOTONIC) or earlier.
    void wakeAt(int64_t dueNs);
    // The render thread's wait: until a wake, dueNs (INT64_MAX: none) or woken() holds.
    void waitUntil(int64_t dueNs, const std::function<bool()>& woken);
    void threadMain();

    uintptr_t m_hWnd;
    VideoRenderFactory m_fnFactory;
    VideoSnapshotSink m_fnSnapshot;
    VideoClockFn m_fnNow;
    VideoClockUsFn m_fnNowUs;
    std::function<double()> m_fnFrameRate;
    VideoPresentHook m_fnPresent;

    // The renderer's choice in one value, so the decoding thread never pairs a format, a flip
    // and "chosen" of different moments: RENDER_NONE until there is a renderer, then its FFmpeg
    // format, with RENDER_FLIP when it reads pictures bottom-up.
    enum { RENDER_NONE = -1, RENDER_FLIP = 0x10000 };
    std::atomic<int> m_nRenderTarget;
    // The format pictures are queued in: the renderer's, YUV 4:2:0 until there is one.
    static int target_format(int t) { return t == RENDER_NONE ? AV_PIX_FMT_YUV420P : (t & ~RENDER_FLIP); }
    static bool target_flip(int t) { return t != RENDER_NONE && (t & RENDER_FLIP) != 0; }
    std::atomic<int> m_nRenderMode;
    std::atomic<int64_t> m_nWindowSize;
    std::atomic<bool> m_bSizeChanged;
    std::atomic<bool> m_bSoftPause;
    std::atomic<bool> m_bLive;
    std::atomic<uint32_t> m_nDropped;
    std::atomic<uint32_t> m_nConversions;
    std::atomic<uint32_t> m_nScalerConversions;
    std::atomic<uint32_t> m_nBandConversions;
    // Expose, new size or mode: draw the last picture again; also ends the render thread's wait.
    std::atomic<bool> m_bRedraw;

    std::atomic<bool> m_bSnapshotReq;
    std::atomic<bool> m_bSnapshotPending;
    std::atomic<int> m_nSnapshotFormat;    // application id

    // Audio clock and its tick as a sequence-locked pair: one writer, readers retry on a tear.
    std::atomic<uint32_t> m_nClockSeq;
    std::atomic<int64_t> m_nAudioClock;
    std::atomic<uint32_t> m_nAudioTick;

    // Decoding-thread state.
    AVFrame* m_pConverted;
    AVFrame* m_pSnapshot;
    VIDEO_FRAME_POOL m_convPool;
    VIDEO_FRAME_POOL m_snapPool;
    SwsContext* m_pSws;
    VIDEO_CONV m_conv;
    SwsContext* m_pSnapSws;
    VIDEO_CONV m_snapConv;
    int m_nRefusedFormat;                  // pixel format last dropped as unconvertible
    // The picture being converted band by band, and what it was converted for.
    struct BandState {
        AVFrame view;                      // the decoder's picture at the size it comes out at
        int target, shownW, shownH;
        int ready;                         // source rows final, from the top
        int row;                           // shown rows done
        bool valid;
    };
    bool bandDone(const AVFrame* frame, int target, int w, int h);
    AVFrame* m_pBand;
    BandState m_band;
    int m_nBandMisses;                     // finished band copies in a row no picture matched

    std::mutex m_queueMutex;
    std::deque<AVFrame*> m_queue;
    bool m_bSoundHold = false;             // the queue's pictures wait for their sound
    // Under m_queueMutex: the stream's step clock and this tile's place in it.
    std::shared_ptr<CStreamStep> m_step;
    int m_nStepTile;

    // Render-thread state.
    CVideoRender* m_pRender;
    AVFrame* m_pLastFrame;
    VIDEO_FRAME_POOL m_latePool;
    SwsContext* m_pLateSws;
    VIDEO_CONV m_lateConv;
    bool m_bLastDrawn;                     // m_pLastFrame went to render() once
    uint32_t m_nHoldUs;                    // the last step held a picture this long (us)
    VIDEO_PACE m_pace;
    // Live: the last step spread a backlog, and when (ms tick) the picture it waited for was due.
    bool m_bCatchingUp;
    uint32_t m_nCatchUpDueMs;

    std::atomic<bool> m_bRun;
    // A live render thread waiting only to repeat the last picture wakes for a new one.
    std::atomic<bool> m_bWakeOnFrame;
    std::atomic<bool> m_bIdle;
    std::atomic<bool> m_bShown;
    // Under m_queueMutex: the newest picture decoded while unseen, as the decoder gave it.
    AVFrame* m_pUnseen;
    std::atomic<uint32_t> m_nPushSeq;
    std::atomic<uint32_t> m_nArrivalHoldUs;
    // The render thread sleeps on both: the timer for a due time (a held picture arms it as it
    // is queued, so the thread wakes once for it, not at the arrival and again when due), the
    // event for "now". A "now" wakes without a lock: a thread woken while its waker holds one
    // ran into it at once and slept a second time, a picture.
    int m_nWakeFd;
    int m_nEventFd;
    std::mutex m_wakeMutex;
    // When the timer fires next; set under m_wakeMutex, cleared without it by the woken thread.
    std::atomic<int64_t> m_nArmedNs;
    int64_t m_nOwnDueNs;                   // the render thread's own last due time; under m_wakeMutex
    std::thread m_thread;
};
