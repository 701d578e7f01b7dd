#pragma once
// Maps RTP timestamps onto wall-clock time, and the pacing arithmetic of the render thread.
// Everything takes "now" as an argument so the rules can be checked without a real clock.
#include <stdint.h>
#include <sys/time.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct {
    uint32_t rtp_ts;
    uint32_t sec;
    uint32_t usec;
} MEDIA_CLOCK_ANCHOR;

// The first timestamp takes "now"; later ones advance the stored time by their signed distance.
void media_clock_update(MEDIA_CLOCK_ANCHOR* a, uint32_t rtpTs, int clockRate, const struct timeval* now);
// The anchor's time in microseconds, truncated to signed 32 bits (wraps every 2^32 us).
int64_t media_clock_us(const MEDIA_CLOCK_ANCHOR* a);

#define VIDEO_EARLY_MIN_US 200000         // video this far ahead of the audio clock waits
#define VIDEO_SKEW_MAX_US 180000000       // beyond 3 min the clocks are unrelated: pace by rate
#define VIDEO_EARLY_DELAY_US 100000
#define VIDEO_LATE_DELAY_US 0
#define VIDEO_DEFAULT_DELAY_US 33333      // no frame rate known: 30 fps
#define VIDEO_PAUSED_DELAY_US 1000000
#define VIDEO_LEAST_SLEEP_US 999          // budgets up to this are not slept
#define VIDEO_IDLE_WAIT_MS 1000           // nothing to show: a picture, an expose or stop ends it
#define VIDEO_NO_CLOCK INT64_MIN          // FFmpeg's AV_NOPTS_VALUE

// Microseconds to wait after presenting a picture with the given pts (32-bit us domain).
int video_frame_delay(bool softPaused, int64_t audioClock, uint32_t audioTickMs, int64_t pts, uint32_t nowMs,
                      double frameRate);

// True when the picture is far enough ahead of the audio clock that it must wait for it.
bool video_frame_early(int64_t audioClock, uint32_t audioTickMs, int64_t pts, uint32_t nowMs);

// Running sleep budget, so the time spent decoding and drawing is not added to each delay.
typedef struct {
    bool started;
    int64_t budget_us;
    uint32_t last_ms;
} VIDEO_PACE;

// Milliseconds to sleep now for a picture whose delay is delayUs.
uint32_t video_pace_sleep_ms(VIDEO_PACE* p, uint32_t nowMs, int delayUs);

// Tiles of one stream show each picture within a frame interval of each other: at its sender
// time plus the delay of the slowest tile, less that interval. Picture times must be the sender's (from its reports), which every session
// of the stream shares; "now" is any monotonic microsecond clock, in wrapping 32 bits, the same
// for all tiles. A tile alone keeps showing each picture as soon as it is ready.
// A tile's delay is its largest of this window and the last: long enough to remember the
// slower decoding of the last key frame (one a second is common).
#define VIDEO_STEP_WINDOW_US 1000000
#define VIDEO_STEP_MAX_WAIT_US 120000   // no picture waits longer than this for slower tiles
#define VIDEO_STEP_READY_KEPT 16        // ready times kept per tile; more than its queue holds
#define VIDEO_STEP_REBASE_US 600000000  // a delay this far from the first one: the sender's clock jumped

class CStreamStep {
public:
    // The stream's clock, made by its first tile and gone with its last.
    static std::shared_ptr<CStreamStep> join(const std::string& stream);

    // A tile takes a place before its first picture and gives it back when it stops.
    int enter();
    void leave(int tile);
    // A tile's picture with sender time pts became ready to show.
    void ready(int tile, uint32_t pts, uint32_t nowUs);
    // Microseconds the picture waits before it is shown; 0: show it now. Tiles may be apart
    // by slackUs (a frame interval: one picture), which the wait need not close.
    uint32_t wait(int tile, uint32_t pts, uint32_t nowUs, uint32_t slackUs);
    // Tiles that showed a picture within the last two windows.
    int active(uint32_t nowUs);

private:
    struct Tile {
        bool used;
        bool seen;            // has a delay in the window
        uint32_t windowUs;    // start of the current window
        uint32_t lastUs;      // the last picture it had ready
        int64_t cur, prev;    // largest delay in this window and in the last, us from base
        uint32_t readyPts[VIDEO_STEP_READY_KEPT];   // the last pictures and when they were ready
        uint32_t readyUs[VIDEO_STEP_READY_KEPT];
        int readyNext;
        int readyKept;        // entries filled
    };
    void rebase(uint32_t pts, uint32_t nowUs);
    bool isActive(const Tile& t, uint32_t nowUs) const;

    std::mutex m_mutex;
    std::vector<Tile> m_tiles;
    bool m_bBased = false;
    uint32_t m_nBase = 0;     // now - pts of the first picture: delays are kept against it
};
