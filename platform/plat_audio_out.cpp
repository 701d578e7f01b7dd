#include "plat_audio_out.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "plat_audio_sdl.h"

struct plat_audio_out {
    SDL_AudioDeviceID dev;
    int rate;
    int channels;
    int frameBytes;                     // one sample of every channel
    int blockBytes;
    size_t targetBytes;                 // a block and the jitter allowance
    int64_t latencyUs;                  // from a call until its samples are heard
    std::chrono::milliseconds stall;    // no call from the device this long: it stopped
    std::mutex mutex;
    std::condition_variable taken;      // the device called for samples
    std::vector<uint8_t> ring;
    size_t head;                        // oldest byte
    size_t fill;
    uint64_t calls;                     // device calls so far
    int64_t lastCallUs;                 // steady clock of the last device call
    int lastLen;                        // bytes it asked for
    double pace;                        // the device's time for a second of samples, s
    bool priming;                       // collecting up to the target before playing
    size_t heldBytes;                   // device bytes played as silence while samples waited
    bool stopped;                       // the device took nothing for the stall time
    bool interrupted;
    int gain;                           // hundredths of a dB
    int gainQ15;                        // the same as a factor, 32768 = 1
    uint64_t dropped;
};

// The device's pace is the mean over about this many calls.
#define PACE_CALLS 32

static int64_t now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static int gain_factor(int gain)
{
    if (gain <= PLAT_AUDIO_OUT_GAIN_MIN)
        return 0;
    return (int)lrint(pow(10.0, gain / 2000.0) * 32768.0);
}

static void drop_oldest(plat_audio_out* o, size_t n)
{
    if (n > o->fill)
        n = o->fill;
    o->head = (o->head + n) % o->ring.size();
    o->fill -= n;
    o->dropped += n;
}

static void append(plat_audio_out* o, const uint8_t* data, size_t n)
{
    const size_t cap = o->ring.size();
    size_t tail = (o->head + o->fill) % cap;
    size_t first = cap - tail < n ? cap - tail : n;
    memcpy(&o->ring[tail], data, first);
    memcpy(&o->ring[0], data + first, n - first);
    o->fill += n;
}

// The device stopped: of what waits and what comes, only the newest block is worth hearing
// when it runs again.
static void keep_newest(plat_audio_out* o, const uint8_t* data, size_t n)
{
    const size_t block = (size_t)o->blockBytes;
    if (n >= block) {
        drop_oldest(o, o->fill);
        o->dropped += n - block;
        data += n - block;
        n = block;
    } else if (o->fill + n > block) {
        drop_oldest(o, o->fill + n - block);
    }
    append(o, data, n);
}

static std::atomic<plat_audio_out_tap_fn> g_tap{nullptr};
static std::atomic<void*> g_tapUser{nullptr};

void plat_audio_out_set_tap(plat_audio_out_tap_fn fn, void* user)
{
    // The device's thread reads the function first: it never sees one without its user.
    if (fn) {
        g_tapUser = user;
        g_tap = fn;
    } else {
        g_tap = nullptr;
        g_tapUser = nullptr;
    }
}

// One call of the device: the oldest samples, silence where there are none.
static void take(plat_audio_out* o, Uint8* stream, int len, int64_t now)
{
    std::lock_guard<std::mutex> lk(o->mutex);
    if (o->calls > 0 && o->lastLen > 0) {
        // A card's clock is not the stream's, and a device on a timer (SDL's disk driver) is
        // as late as its thread: when a sample is heard counts by the pace seen. A call far
        // off its time (a pause, a stall) says nothing about the pace.
        const double due = (double)(o->lastLen / o->frameBytes) * 1e6 / o->rate;
        const double seen = (double)(now - o->lastCallUs);
        if (seen > due / 2 && seen < due * 2)
            o->pace += (seen / due - o->pace) / PACE_CALLS;
    }
    o->calls++;
    o->lastCallUs = now;
    o->lastLen = len;
    if (o->stopped) {
        // Back from a stop with at most a block: gather a cushion again before playing.
        o->stopped = false;
        o->priming = true;
        o->heldBytes = 0;
    }
    if (o->priming) {
        // A lone remainder (the stream paused) plays once it waited as long as the target.
        if (o->fill >= o->targetBytes || (o->fill > 0 && o->heldBytes >= o->targetBytes)) {
            o->priming = false;
        } else {
            if (o->fill > 0)
                o->heldBytes += (size_t)len;
            memset(stream, 0, (size_t)len);
            o->taken.notify_all();
            return;
        }
    }
    // Short of a block (late packets, a stream that paused): what is there plays and silence
    // makes up the rest. The sound that follows comes after that silence, so what waits grows
    // by just the shortfall; gathering the whole cushion again would turn a moment's
    // starvation into a long silence.
    size_t n = (size_t)len < o->fill ? (size_t)len : o->fill;
    n -= n % (size_t)o->frameBytes;
    size_t done = 0;
    while (done < n) {
        size_t chunk = o->ring.size() - o->head;
        if (chunk > n - done)
            chunk = n - done;
        memcpy(stream + done, &o->ring[o->head], chunk);
        o->head = (o->head + chunk) % o->ring.size();
        done += chunk;
    }
    o->fill -= n;
    memset(stream + n, 0, (size_t)len - n);
    if (o->gainQ15 != 32768) {
        int16_t* s = (int16_t*)stream;
        for (size_t i = 0; i < n / 2; i++)
            s[i] = (int16_t)(((int32_t)s[i] * o->gainQ15) >> 15);
    }
    o->taken.notify_all();
}

// SDL's audio thread.
static void SDLCALL device_callback(void* user, Uint8* stream, int len)
{
    plat_audio_out* o = (plat_audio_out*)user;
    const int64_t now = now_us();
    take(o, stream, len, now);
    plat_audio_out_tap_fn tap = g_tap.load();
    if (tap)
        tap(g_tapUser.load(), stream, len, now);
}

void plat_audio_out_pull(plat_audio_out* o, uint8_t* out, int len, int64_t nowUs)
{
    if (o == NULL || out == NULL || len <= 0)
        return;
    take(o, out, len, nowUs);
}

int plat_audio_out_raise_thread(void)
{
    return SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH) == 0 ? 1 : 0;
}

plat_audio_out* plat_audio_out_open(int sampleRate, int channels, char* err, int errLen)
{
    if (err && errLen > 0)
        err[0] = '\0';
    if (sampleRate <= 0 || channels <= 0 || channels > 8) {
        if (err && errLen > 0)
            snprintf(err, (size_t)errLen, "bad format %d Hz, %d channels", sampleRate, channels);
        return NULL;
    }
    if (!plat_audio_sdl_up()) {
        if (err && errLen > 0)
            snprintf(err, (size_t)errLen, "%s", SDL_GetError());
        return NULL;
    }

    plat_audio_out* o = new plat_audio_out();
    o->rate = sampleRate;
    o->channels = channels;
    o->frameBytes = channels * 2;
    o->blockBytes = PLAT_AUDIO_OUT_BLOCK_SAMPLES * o->frameBytes;
    o->targetBytes = (size_t)o->blockBytes +
                     (size_t)((int64_t)sampleRate * PLAT_AUDIO_OUT_JITTER_MS / 1000) * (size_t)o->frameBytes;
    o->stall = std::chrono::milliseconds(
        PLAT_AUDIO_OUT_STALL_MS + (int64_t)2 * PLAT_AUDIO_OUT_BLOCK_SAMPLES * 1000 / sampleRate);
    o->ring.resize((size_t)o->blockBytes * PLAT_AUDIO_OUT_RING_BLOCKS);
    o->head = 0;
    o->fill = 0;
    o->calls = 0;
    o->lastCallUs = 0;
    o->lastLen = 0;
    o->pace = 1.0;
    o->priming = true;
    o->heldBytes = 0;
    o->stopped = false;
    o->interrupted = false;
    o->gain = PLAT_AUDIO_OUT_GAIN_MAX;
    o->gainQ15 = 32768;
    o->dropped = 0;
    o->latencyUs = 0;

    SDL_AudioSpec want, have;
    memset(&want, 0, sizeof(want));
    want.freq = sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = (Uint8)channels;
    want.samples = PLAT_AUDIO_OUT_BLOCK_SAMPLES;
    want.callback = device_callback;
    want.userdata = o;
    // No changes allowed: SDL converts to whatever the device takes.
    o->dev = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (o->dev == 0) {
        if (err && errLen > 0)
            snprintf(err, (size_t)errLen, "%s", SDL_GetError());
        delete o;
        plat_audio_sdl_down();
        return NULL;
    }
    // A card plays the device's buffer while the call fills the next one.
    const char* driver = SDL_GetCurrentAudioDriver();
    const bool direct = driver && (strcmp(driver, "disk") == 0 || strcmp(driver, "dummy") == 0);
    o->latencyUs = direct || have.freq <= 0 ? 0 : (int64_t)have.samples * 1000000 / have.freq;
    SDL_PauseAudioDevice(o->dev, 0);
    return o;
}

void plat_audio_out_close(plat_audio_out* o)
{
    if (o == NULL)
        return;
    // Joins SDL's audio thread: no callback runs after this.
    SDL_CloseAudioDevice(o->dev);
    delete o;
    plat_audio_sdl_down();
}

// Waits for the device's next call. False when it did not come within the stall time: the
// device stopped, and the caller keeps only the newest block.
static bool wait_for_device(plat_audio_out* o, std::unique_lock<std::mutex>& lk)
{
    const uint64_t seen = o->calls;
    if (o->taken.wait_for(lk, o->stall, [o, seen] { return o->interrupted || o->calls != seen; }))
        return true;
    o->stopped = true;
    return false;
}

int plat_audio_out_write(plat_audio_out* o, const uint8_t* data, int len)
{
    if (o == NULL || data == NULL || len <= 0)
        return 0;
    size_t n = (size_t)len - (size_t)len % (size_t)o->frameBytes;
    if (n == 0)
        return 0;
    std::unique_lock<std::mutex> lk(o->mutex);
    const size_t cap = o->ring.size();
    // A write longer than the ring goes in as the device makes room: a device that plays at its
    // own pace never loses a sample, however the writes are cut.
    while (n > 0 && !o->interrupted) {
        if (o->stopped) {
            keep_newest(o, data, n);
            n = 0;
            break;
        }
        const size_t room = cap - o->fill;
        if (room == 0) {
            wait_for_device(o, lk);
            continue;
        }
        const size_t part = room < n ? room : n;
        append(o, data, part);
        data += part;
        n -= part;
    }
    if (o->interrupted)
        return 0;
    // Paced by the device: return once no more than the target waits.
    while (!o->interrupted && !o->stopped && o->fill > o->targetBytes)
        wait_for_device(o, lk);
    if (o->stopped && o->fill > (size_t)o->blockBytes)
        drop_oldest(o, o->fill - (size_t)o->blockBytes);
    return o->interrupted ? 0 : 1;
}

void plat_audio_out_interrupt(plat_audio_out* o)
{
    if (o == NULL)
        return;
    {
        std::lock_guard<std::mutex> lk(o->mutex);
        o->interrupted = true;
    }
    o->taken.notify_all();
}

void plat_audio_out_set_gain(plat_audio_out* o, int gain)
{
    if (o == NULL)
        return;
    if (gain < PLAT_AUDIO_OUT_GAIN_MIN)
        gain = PLAT_AUDIO_OUT_GAIN_MIN;
    if (gain > PLAT_AUDIO_OUT_GAIN_MAX)
        gain = PLAT_AUDIO_OUT_GAIN_MAX;
    std::lock_guard<std::mutex> lk(o->mutex);
    o->gain = gain;
    o->gainQ15 = gain_factor(gain);
}

int plat_audio_out_get_gain(const plat_audio_out* o)
{
    if (o == NULL)
        return PLAT_AUDIO_OUT_GAIN_MIN;
    std::lock_guard<std::mutex> lk(const_cast<plat_audio_out*>(o)->mutex);
    return o->gain;
}

void plat_audio_out_pause(plat_audio_out* o, int on)
{
    if (o == NULL)
        return;
    SDL_PauseAudioDevice(o->dev, on ? 1 : 0);
}

int plat_audio_out_block_bytes(const plat_audio_out* o)
{
    return o ? o->blockBytes : 0;
}

int plat_audio_out_target_bytes(const plat_audio_out* o)
{
    return o ? (int)o->targetBytes : 0;
}

int64_t plat_audio_out_delay_us(plat_audio_out* o)
{
    if (o == NULL)
        return -1;
    const int64_t now = now_us();
    std::lock_guard<std::mutex> lk(o->mutex);
    if (o->calls == 0 || o->priming || o->stopped || o->lastLen <= 0)
        return -1;
    // The next call takes the oldest block; what waits follows, one block per call.
    const double usPerFrame = 1e6 / o->rate * o->pace;
    int64_t next = o->lastCallUs + (int64_t)((double)(o->lastLen / o->frameBytes) * usPerFrame);
    if (next < now)
        next = now;
    return next - now + (int64_t)((double)(o->fill / (size_t)o->frameBytes) * usPerFrame);
}

int64_t plat_audio_out_latency_us(const plat_audio_out* o)
{
    return o ? o->latencyUs : 0;
}

int plat_audio_out_queued(plat_audio_out* o)
{
    if (o == NULL)
        return 0;
    std::lock_guard<std::mutex> lk(o->mutex);
    return (int)o->fill;
}

uint64_t plat_audio_out_dropped(plat_audio_out* o)
{
    if (o == NULL)
        return 0;
    std::lock_guard<std::mutex> lk(o->mutex);
    return o->dropped;
}
