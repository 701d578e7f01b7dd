#pragma once
// The names of the audio capture devices the settings dialog offers for talk-back. The audio
// capture code installs its own lister at start-up; until then SDL2's capture list is used.
#include <QStringList>

#define AUDIO_CAPTURE_MAX_DEVICES 8     // the capture side opens at most this many

typedef QStringList (*AudioDeviceListFn)();

// Null puts SDL2's list back.
void setAudioDeviceListFn(AudioDeviceListFn fn);
// At most AUDIO_CAPTURE_MAX_DEVICES names, in the order of the lister; empty names are left out.
QStringList audioCaptureDeviceNames();
// SDL2's capture devices, the monitors of output devices among them; empty when SDL's audio
// cannot start.
QStringList sdlAudioCaptureDeviceNames();
