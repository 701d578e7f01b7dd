#include "AudioDeviceList.h"

#include <SDL.h>

static AudioDeviceListFn s_lister = nullptr;

void setAudioDeviceListFn(AudioDeviceListFn fn)
{
    s_lister = fn;
}

QStringList sdlAudioCaptureDeviceNames()
{
    QStringList names;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return names;
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count && names.size() < AUDIO_CAPTURE_MAX_DEVICES; i++) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name && *name)
            names << QString::fromUtf8(name);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

QStringList audioCaptureDeviceNames()
{
    QStringList all = s_lister ? s_lister() : sdlAudioCaptureDeviceNames();
    QStringList names;
    for (const QString& name : all) {
        if (names.size() >= AUDIO_CAPTURE_MAX_DEVICES)
            break;
        if (!name.isEmpty())
            names << name;
    }
    return names;
}
