/*
 * Collects capture device names from the installed lister or, without one, from the platform's
 * audio input list.
 */
#include "AudioDeviceList.h"

#include "plat_audio_input.h"

static AudioDeviceListFn s_lister = nullptr;

void setAudioDeviceListFn(AudioDeviceListFn fn)
{
    s_lister = fn;
}

QStringList sdlAudioCaptureDeviceNames()
{
    QStringList names;
    const int count = plat_audio_input_count();
    char name[PLAT_AUDIO_INPUT_NAME_LEN];
    // The limit counts names kept, not indexes tried, so unnamed devices use up no place.
    for (int i = 0; i < count && names.size() < AUDIO_CAPTURE_MAX_DEVICES; i++)
        if (plat_audio_input_name(i, name, sizeof(name)) && name[0])
            names << QString::fromUtf8(name);
    return names;
}

QStringList audioCaptureDeviceNames()
{
    // An installed lister may return more names or blank ones, so both rules are applied again
    // here.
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
