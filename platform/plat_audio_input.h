#pragma once
// Audio capture devices for talk-back: microphones, line inputs and the monitors of output
// devices (what a speaker plays), listed by name, and captured PCM pulled from one.
#include <stdint.h>

#define PLAT_AUDIO_INPUT_MAX      8     // devices listed
#define PLAT_AUDIO_INPUT_NAME_LEN 256
#define PLAT_AUDIO_INPUT_RATE     48000 // asked for; the device may give another
#define PLAT_AUDIO_INPUT_CHANNELS 2
#define PLAT_AUDIO_INPUT_BLOCK    480   // sample frames per device block: 10 ms at 48 kHz

// Sample formats of captured PCM, always interleaved.
#define PLAT_AUDIO_INPUT_S16 1
#define PLAT_AUDIO_INPUT_S32 2
#define PLAT_AUDIO_INPUT_F32 3

typedef struct plat_audio_input_fmt {
    int rate;                           // Hz
    int channels;
    int format;                         // PLAT_AUDIO_INPUT_*
    int bytes_per_sample;
    int block_frames;                   // sample frames the device hands over at a time
} plat_audio_input_fmt;

struct plat_audio_input;

// Capture devices, capped at PLAT_AUDIO_INPUT_MAX; 0 when none or the audio system fails.
int plat_audio_input_count();
// The device's name into buf: 1, or 0 for an index outside the list.
int plat_audio_input_name(int index, char* buf, int len);
// The first of the listed devices whose name equals name ignoring case, or -1.
int plat_audio_input_find(const char* name);

// Opens the device stopped; fmt receives the format it delivers. nullptr on failure.
plat_audio_input* plat_audio_input_open(int index, plat_audio_input_fmt* fmt);
int plat_audio_input_start(plat_audio_input* in);
// Captured bytes into buf, at most max (whole sample frames): the count, 0 when none yet.
int plat_audio_input_read(plat_audio_input* in, uint8_t* buf, int max);
void plat_audio_input_close(plat_audio_input* in);
