#pragma once
// Maps RTP timestamps onto wall-clock time, and the pacing arithmetic of the render thread.
// Everything takes "now" as an argument so the rules can be checked without a real clock.
#include <stdint.h>
#include <sys/time.h>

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
