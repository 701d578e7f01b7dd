#include "plat_audio_out.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <SDL.h>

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
    std::chrono::milliseconds stall;    // no call from the device this long: it stopped
    std::mutex mutex;
    std::condition_variable taken;      // the device called for samples
    std::vector<uint8_t> ring;
    size_t head;                        // oldest byte
    size_t fill;
    uint64_t calls;                     // device calls so far
    bool priming;                       // collecting up to the target before playing
    size_t heldBytes;                   // device bytes played as silence while samples waited
    bool stopped;                       // the device took nothing for the stall time
    bool interrupted;
    int gain;                           // hundredths of a dB
    int gainQ15;                        // the same as a factor, 32768 = 1
    uint64_t dropped;
};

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

// SDL's audio thread: hands the oldest samples to the device, silence where there are none.
static void SDLCALL device_callback(void* user, Uint8* stream, int len)
{
    plat_audio_out* o = (plat_audio_out*)user;
    std::lock_guard<std::mutex> lk(o->mutex);
    o->calls++;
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
    size_t n = (size_t)len < o->fill ? (size_t)len : o->fill;
    n -= n % (size_t)o->frameBytes;
    if (n == 0) {
        // A whole device block without sound: the stream paused. Its next sound starts with a
        // cushion. A short read instead (a late packet) plays what is there: the late samples
        // then follow the silence, and what waits grows by as much.
        o->priming = true;
        o->heldBytes = 0;
    }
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
    o->priming = true;
    o->heldBytes = 0;
    o->stopped = false;
    o->interrupted = false;
    o->gain = PLAT_AUDIO_OUT_GAIN_MAX;
    o->gainQ15 = 32768;
    o->dropped = 0;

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
