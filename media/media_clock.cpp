#include "media_clock.h"

void media_clock_update(MEDIA_CLOCK_ANCHOR* a, uint32_t rtpTs, int clockRate, const struct timeval* now)
{
    if (a->sec == 0 && a->usec == 0) {
        a->rtp_ts = rtpTs;
        a->sec = (uint32_t)now->tv_sec;
        a->usec = (uint32_t)now->tv_usec;
        return;
    }
    if (clockRate <= 0)
        return;
    int32_t diff = (int32_t)(rtpTs - a->rtp_ts);
    int64_t us = (int64_t)a->usec + (int64_t)diff * 1000000 / clockRate;
    int64_t sec = (int64_t)a->sec;
    // Carry or borrow whole seconds; a backwards step can span many of them.
    sec += us / 1000000;
    us %= 1000000;
    if (us < 0) {
        us += 1000000;
        sec -= 1;
    }
    a->sec = (uint32_t)sec;
    a->usec = (uint32_t)us;
    a->rtp_ts = rtpTs;
}

int64_t media_clock_us(const MEDIA_CLOCK_ANCHOR* a)
{
    return (int32_t)(uint32_t)((uint64_t)a->sec * 1000000 + a->usec);
}

static int delay_by_rate(double frameRate)
{
    if (frameRate > 0)
        return (int)(1000.0 / frameRate * 1000.0);
    return VIDEO_DEFAULT_DELAY_US;
}

// Video minus audio in wrapping 32-bit microseconds.
static int32_t video_audio_skew(int64_t audioClock, uint32_t audioTickMs, int64_t pts, uint32_t nowMs)
{
    return (int32_t)((uint32_t)pts - (uint32_t)audioClock - (uint32_t)(nowMs - audioTickMs) * 1000u);
}

bool video_frame_early(int64_t audioClock, uint32_t audioTickMs, int64_t pts, uint32_t nowMs)
{
    if (audioClock == VIDEO_NO_CLOCK)
        return false;
    int32_t d = video_audio_skew(audioClock, audioTickMs, pts, nowMs);
    return d >= VIDEO_EARLY_MIN_US && d <= VIDEO_SKEW_MAX_US;
}

int video_frame_delay(bool softPaused, int64_t audioClock, uint32_t audioTickMs, int64_t pts, uint32_t nowMs,
                      double frameRate)
{
    if (softPaused)
        return VIDEO_PAUSED_DELAY_US;
    if (audioClock == VIDEO_NO_CLOCK)
        return delay_by_rate(frameRate);
    int32_t d = video_audio_skew(audioClock, audioTickMs, pts, nowMs);
    if (d >= VIDEO_EARLY_MIN_US && d <= VIDEO_SKEW_MAX_US)
        return VIDEO_EARLY_DELAY_US;
    if (d <= -VIDEO_EARLY_MIN_US && d >= -VIDEO_SKEW_MAX_US)
        return VIDEO_LATE_DELAY_US;
    return delay_by_rate(frameRate);
}

uint32_t video_pace_sleep_ms(VIDEO_PACE* p, uint32_t nowMs, int delayUs)
{
    if (!p->started) {
        p->started = true;
        p->last_ms = nowMs;
        p->budget_us = delayUs;
        return (uint32_t)(delayUs / 1000);
    }
    p->budget_us = p->budget_us - (int64_t)(uint32_t)(nowMs - p->last_ms) * 1000 + delayUs;
    p->last_ms = nowMs;
    if (p->budget_us <= VIDEO_LEAST_SLEEP_US) {
        p->budget_us = 0;
        return 0;
    }
    return (uint32_t)(p->budget_us / 1000);
}
