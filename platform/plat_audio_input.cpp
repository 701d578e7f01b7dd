/*
 * Lists SDL capture devices and pulls PCM from one through SDL's capture queue, with no callback.
 * An index or name picks the device; opening it reports the format actually obtained, starting it
 * lets audio queue up, and reads drain that queue in whole sample frames. Each successful
 * plat_audio_sdl_up() is paired with one plat_audio_sdl_down(): the listing calls release it
 * before returning, while an open device holds it until closed.
 */
#include "plat_audio_input.h"

#include <string.h>
#include <strings.h>

#include <new>

#include <SDL.h>

#include "plat_audio_sdl.h"

struct plat_audio_input {
    SDL_AudioDeviceID dev;
    // One sample of every channel, from the obtained format: 4-byte samples in stereo give 8.
    int frame_bytes;
};

int plat_audio_input_count()
{
    if (!plat_audio_sdl_up())
        return 0;
    int n = SDL_GetNumAudioDevices(1);
    plat_audio_sdl_down();
    if (n < 0)
        return 0;
    return n > PLAT_AUDIO_INPUT_MAX ? PLAT_AUDIO_INPUT_MAX : n;
}

// Needs the audio system already up, so callers bracket it with up and down.
static int name_of(int index, char* buf, int len)
{
    // SDL's device indices refer to its latest count, so the count is taken again before the name
    // is fetched. A count of -1 rejects every index.
    int n = SDL_GetNumAudioDevices(1);
    if (index < 0 || index >= n || index >= PLAT_AUDIO_INPUT_MAX)
        return 0;
    const char* s = SDL_GetAudioDeviceName(index, 1);
    if (s == NULL)
        return 0;
    SDL_strlcpy(buf, s, (size_t)len);
    return 1;
}

int plat_audio_input_name(int index, char* buf, int len)
{
    if (buf == NULL || len <= 0 || !plat_audio_sdl_up())
        return 0;
    buf[0] = '\0';
    int ok = name_of(index, buf, len);
    plat_audio_sdl_down();
    return ok;
}

int plat_audio_input_find(const char* name)
{
    if (name == NULL || !plat_audio_sdl_up())
        return -1;
    int found = -1;
    char buf[PLAT_AUDIO_INPUT_NAME_LEN];
    // Indices past the end of the list simply fail in name_of(), so no count is needed here.
    for (int i = 0; i < PLAT_AUDIO_INPUT_MAX && found < 0; i++)
        if (name_of(i, buf, sizeof(buf)) && strcasecmp(buf, name) == 0)
            found = i;
    plat_audio_sdl_down();
    return found;
}

plat_audio_input* plat_audio_input_open(int index, plat_audio_input_fmt* fmt)
{
    if (fmt == NULL || !plat_audio_sdl_up())
        return nullptr;
    char name[PLAT_AUDIO_INPUT_NAME_LEN];
    if (!name_of(index, name, sizeof(name))) {
        plat_audio_sdl_down();
        return nullptr;
    }
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = PLAT_AUDIO_INPUT_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = PLAT_AUDIO_INPUT_CHANNELS;
    want.samples = PLAT_AUDIO_INPUT_BLOCK;
    want.callback = NULL;   // captured audio is queued and pulled
    // SDL may hand back another rate, channel count or format instead of converting, so everything
    // below uses have, not want.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(name, 1, &want, &have,
                                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE |
                                                    SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
                                                    SDL_AUDIO_ALLOW_FORMAT_CHANGE);
    if (dev == 0) {
        plat_audio_sdl_down();
        return nullptr;
    }
    switch (have.format) {
    case AUDIO_F32SYS:
        fmt->format = PLAT_AUDIO_INPUT_F32;
        fmt->bytes_per_sample = 4;
        break;
    case AUDIO_S32SYS:
        fmt->format = PLAT_AUDIO_INPUT_S32;
        fmt->bytes_per_sample = 4;
        break;
    case AUDIO_S16SYS:
        fmt->format = PLAT_AUDIO_INPUT_S16;
        fmt->bytes_per_sample = 2;
        break;
    // Readers are told one of three sample formats; any other is refused and the device released.
    default:
        SDL_CloseAudioDevice(dev);
        plat_audio_sdl_down();
        return nullptr;
    }
    fmt->rate = have.freq;
    fmt->channels = have.channels;
    fmt->block_frames = have.samples;
    plat_audio_input* in = new (std::nothrow) plat_audio_input;
    if (in == nullptr) {
        SDL_CloseAudioDevice(dev);
        plat_audio_sdl_down();
        return nullptr;
    }
    in->dev = dev;
    in->frame_bytes = fmt->bytes_per_sample * fmt->channels;
    return in;
}

int plat_audio_input_start(plat_audio_input* in)
{
    if (in == nullptr)
        return 0;
    // SDL opens devices paused; capture begins here.
    SDL_PauseAudioDevice(in->dev, 0);
    return 1;
}

int plat_audio_input_read(plat_audio_input* in, uint8_t* buf, int max)
{
    if (in == nullptr || buf == NULL || max < in->frame_bytes)
        return 0;
    // Both sizes are rounded down to whole frames so channels stay aligned between reads: with
    // 8-byte frames, a max of 1023 asks for 1016.
    uint32_t want = (uint32_t)(max / in->frame_bytes * in->frame_bytes);
    uint32_t avail = SDL_GetQueuedAudioSize(in->dev) / (uint32_t)in->frame_bytes *
                     (uint32_t)in->frame_bytes;
    if (avail < want)
        want = avail;
    if (want == 0)
        return 0;
    return (int)SDL_DequeueAudio(in->dev, buf, want);
}

void plat_audio_input_close(plat_audio_input* in)
{
    if (in == nullptr)
        return;
    SDL_CloseAudioDevice(in->dev);
    delete in;
    plat_audio_sdl_down();
}
