#include "plat_audio_out.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// SDL's audio subsystem is process-wide; every open output holds one reference.
static std::mutex g_sdlMutex;
static int g_sdlRefs = 0;

struct plat_audio_out {
    SDL_AudioDeviceID dev;
    int rate;
    int channels;
    int frameBytes;                     // one sample of every channel
    int blockBytes;
    std::mutex mutex;
    std::condition_variable taken;      // the device took samples
    std::vector<uint8_t> ring;
    size_t head;                        // oldest byte
    size_t fill;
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

// SDL's audio thread: hands the oldest samples to the device, silence where there are none.
static void SDLCALL device_callback(void* user, Uint8* stream, int len)
{
    plat_audio_out* o = (plat_audio_out*)user;
    std::lock_guard<std::mutex> lk(o->mutex);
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

plat_audio_out* plat_audio_out_open(int sampleRate, int channels, char* err, int errLen)
{
    if (err && errLen > 0)
        err[0] = '\0';
    if (sampleRate <= 0 || channels <= 0 || channels > 8) {
        if (err && errLen > 0)
            snprintf(err, (size_t)errLen, "bad format %d Hz, %d channels", sampleRate, channels);
        return NULL;
    }
    {
        std::lock_guard<std::mutex> lk(g_sdlMutex);
        if (g_sdlRefs == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            if (err && errLen > 0)
                snprintf(err, (size_t)errLen, "%s", SDL_GetError());
            return NULL;
        }
        g_sdlRefs++;
    }

    plat_audio_out* o = new plat_audio_out();
    o->rate = sampleRate;
    o->channels = channels;
    o->frameBytes = channels * 2;
    o->blockBytes = PLAT_AUDIO_OUT_BLOCK_SAMPLES * o->frameBytes;
    o->ring.resize((size_t)o->blockBytes * PLAT_AUDIO_OUT_RING_BLOCKS);
    o->head = 0;
    o->fill = 0;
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
        std::lock_guard<std::mutex> lk(g_sdlMutex);
        if (--g_sdlRefs == 0)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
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
    std::lock_guard<std::mutex> lk(g_sdlMutex);
    if (--g_sdlRefs == 0)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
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
    if (n > cap) {
        // More than the ring holds: only the newest part can still be heard in time.
        o->dropped += n - cap;
        data += n - cap;
        n = cap;
    }
    if (o->fill + n > cap)
        drop_oldest(o, o->fill + n - cap);
    size_t tail = (o->head + o->fill) % cap;
    size_t first = cap - tail < n ? cap - tail : n;
    memcpy(&o->ring[tail], data, first);
    memcpy(&o->ring[0], data + first, n - first);
    o->fill += n;

    // Paced by the device: one block may wait while the device plays the one before.
    const size_t ahead = (size_t)o->blockBytes;
    const auto stall = std::chrono::milliseconds(
        (int64_t)PLAT_AUDIO_OUT_STALL_BLOCKS * PLAT_AUDIO_OUT_BLOCK_SAMPLES * 1000 / o->rate + 1);
    if (!o->taken.wait_for(lk, stall, [o, ahead] { return o->fill <= ahead; })) {
        // The device took nothing for a while: keep only the newest block, so the sound
        // comes back current when the device does.
        drop_oldest(o, o->fill - ahead);
    }
    return 1;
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
