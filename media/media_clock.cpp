/*
 * Turns RTP timestamps into wall-clock time, works out how long the render thread waits after each
 * picture, and keeps the tiles of one stream in step. An anchor advances by timestamp differences;
 * the delay functions compare a picture's time with the audio clock, and the pace budget takes
 * elapsed time off the result. In CStreamStep a tile gets a place from enter(), reports pictures
 * through ready(), then asks wait() how long to hold each one. Tile records and the common base
 * are shared under m_mutex. Clock differences are taken in wrapping 32-bit arithmetic.
 */
#include "media_clock.h"

#include <algorithm>
#include <iterator>
#include <map>

void media_clock_update(MEDIA_CLOCK_ANCHOR* a, uint32_t rtpTs, int clockRate, const struct timeval* now)
{
    // Zero seconds and microseconds mark an unset anchor, so the caller must clear it before the
    // first call.
    if (a->sec == 0 && a->usec == 0) {
        a->rtp_ts = rtpTs;
        a->sec = (uint32_t)now->tv_sec;
        a->usec = (uint32_t)now->tv_usec;
        return;
    }
    if (clockRate <= 0)
        return;
    // The signed 32-bit difference survives timestamp wrap: from 0xFFFFFFFB to 5 it is 10, and an
    // older timestamp gives a negative step.
    int32_t diff = (int32_t)(rtpTs - a->rtp_ts);
    int64_t us = (int64_t)a->usec + (int64_t)diff * 1000000 / clockRate;
    int64_t sec = (int64_t)a->sec;
    // Carry or borrow whole seconds; a backwards step can span many of them.
    sec += us / 1000000;
    us %= 1000000;
    // The remainder keeps the sign of us. From 200000 us, a step of -27000 at 90000 Hz gives
    // -100000, stored as 900000 with one second borrowed.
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
    // The audio clock is first moved on by the time since its tick. With a clock of 1000000 taken
    // at 500 ms, pts 1400000 at 600 ms is 300000 us ahead.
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
    // Time since the last call is paid out of the budget before the new delay is added: 40000
    // left, 55 ms gone and a 40000 delay leave 25000, a 25 ms sleep.
    p->budget_us = p->budget_us - (int64_t)(uint32_t)(nowMs - p->last_ms) * 1000 + delayUs;
    p->last_ms = nowMs;
    // A late render thread starts again from zero, so lost time is not made up by rushing later
    // pictures.
    if (p->budget_us <= VIDEO_LEAST_SLEEP_US) {
        p->budget_us = 0;
        return 0;
    }
    return (uint32_t)(p->budget_us / 1000);
}

std::shared_ptr<CStreamStep> CStreamStep::join(const std::string& stream)
{
    static std::mutex mutex;
    // Never freed: an exit() from elsewhere while streams start must not destroy it under a
    // receive thread.
    static auto* table = new std::map<std::string, std::weak_ptr<CStreamStep>>;
    std::map<std::string, std::weak_ptr<CStreamStep>>& streams = *table;
    std::lock_guard<std::mutex> lk(mutex);
    // Sweeping entries whose tiles are gone keeps the table from growing with each new stream
    // name.
    for (auto it = streams.begin(); it != streams.end();)
        it = it->second.expired() ? streams.erase(it) : std::next(it);
    std::weak_ptr<CStreamStep>& slot = streams[stream];
    std::shared_ptr<CStreamStep> s = slot.lock();
    if (!s) {
        s = std::make_shared<CStreamStep>();
        slot = s;
    }
    return s;
}

int CStreamStep::enter()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    Tile fresh = Tile();
    fresh.used = true;
    // Freed places are reused, and leave() only marks them, because the tiles hold indices that
    // must stay valid.
    for (size_t i = 0; i < m_tiles.size(); i++) {
        if (!m_tiles[i].used) {
            m_tiles[i] = fresh;
            return (int)i;
        }
    }
    m_tiles.push_back(fresh);
    return (int)m_tiles.size() - 1;
}

void CStreamStep::leave(int tile)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (tile >= 0 && (size_t)tile < m_tiles.size())
        m_tiles[tile].used = false;
}

// The caller holds m_mutex. This picture becomes delay zero, and delays measured against the old
// base are dropped for every tile, as they no longer compare.
void CStreamStep::rebase(uint32_t pts, uint32_t nowUs)
{
    m_nBase = nowUs - pts;
    m_bBased = true;
    for (Tile& t : m_tiles)
        t.seen = false;
}

bool CStreamStep::isActive(const Tile& t, uint32_t nowUs) const
{
    return t.used && t.seen && (int32_t)(nowUs - t.lastUs) < 2 * VIDEO_STEP_WINDOW_US;
}

void CStreamStep::ready(int tile, uint32_t pts, uint32_t nowUs)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (tile < 0 || (size_t)tile >= m_tiles.size() || !m_tiles[tile].used)
        return;
    if (!m_bBased)
        rebase(pts, nowUs);
    int64_t d = (int32_t)(nowUs - pts - m_nBase);
    if (d > VIDEO_STEP_REBASE_US || d < -VIDEO_STEP_REBASE_US) {
        rebase(pts, nowUs);
        d = 0;
    }
    Tile& t = m_tiles[tile];
    const int32_t age = (int32_t)(nowUs - t.windowUs);
    // An age of two windows makes both maxima stale, and a negative one means the clock is behind
    // the window start, so both restart from this picture.
    if (!t.seen || age >= 2 * VIDEO_STEP_WINDOW_US || age < 0) {
        t.prev = t.cur = d;
        t.windowUs = nowUs;
        t.seen = true;
    } else if (age >= VIDEO_STEP_WINDOW_US) {
        t.prev = t.cur;
        t.cur = d;
        t.windowUs = nowUs;
    } else if (d > t.cur) {
        t.cur = d;
    }
    t.lastUs = nowUs;
    t.readyPts[t.readyNext] = pts;
    t.readyUs[t.readyNext] = nowUs;
    t.readyNext = (t.readyNext + 1) % VIDEO_STEP_READY_KEPT;
    t.readyKept = std::min(t.readyKept + 1, VIDEO_STEP_READY_KEPT);
}

uint32_t CStreamStep::wait(int tile, uint32_t pts, uint32_t nowUs, uint32_t slackUs)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (!m_bBased || tile < 0 || (size_t)tile >= m_tiles.size())
        return 0;
    const Tile& own = m_tiles[tile];
    if (!isActive(own, nowUs))
        return 0;
    int others = 0;
    int64_t target = std::max(own.cur, own.prev);
    for (size_t i = 0; i < m_tiles.size(); i++) {
        if ((int)i == tile || !isActive(m_tiles[i], nowUs))
            continue;
        others++;
        target = std::max(target, std::max(m_tiles[i].cur, m_tiles[i].prev));
    }
    if (others == 0)
        return 0;
    // Waiting the last interval too would put every tile on the same picture, at the price of
    // a frame interval of latency on each.
    target -= slackUs;
    // A tile far behind the others (starved of CPU, a stalled link) would hold every picture
    // of the wall back with it: a picture waits at most so long after it was ready, and one
    // whose ready time is no longer known has waited long enough.
    int64_t waited = -1;
    for (int i = 0; i < own.readyKept; i++)
        if (own.readyPts[i] == pts)
            waited = (int32_t)(nowUs - own.readyUs[i]);
    const int64_t d = (int32_t)(nowUs - pts - m_nBase);
    if (waited < 0 || d > VIDEO_STEP_REBASE_US || d < -VIDEO_STEP_REBASE_US)
        return 0;
    // If the slowest tile lags 60000 us and slack is 40000, the target is 20000; a picture now at
    // 10000 waits 10000 more, within what is left of the cap.
    const int64_t w = std::min(target - d, VIDEO_STEP_MAX_WAIT_US - waited);
    return w > 0 ? (uint32_t)w : 0;
}

int CStreamStep::active(uint32_t nowUs)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    int n = 0;
    for (const Tile& t : m_tiles)
        n += isActive(t, nowUs) ? 1 : 0;
    return n;
}
