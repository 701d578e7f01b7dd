#pragma once
// Sound output: interleaved signed 16-bit samples played on the default output device, paced
// by the device. This is the seam a native Windows build would fill with its own sound API.
#include <stdint.h>

#define PLAT_AUDIO_OUT_BLOCK_SAMPLES 1024   // samples per channel the device takes at a time
#define PLAT_AUDIO_OUT_RING_BLOCKS 8        // blocks waiting for the device at most
// A write waits this many block times for the device at most; then the device counts as
// stalled and the old audio is dropped instead of holding the caller.
#define PLAT_AUDIO_OUT_STALL_BLOCKS 2
#define PLAT_AUDIO_OUT_GAIN_MIN (-10000)    // hundredths of a dB: silence
#define PLAT_AUDIO_OUT_GAIN_MAX 0           // unchanged samples

struct plat_audio_out;

// NULL when there is no output device (no sound system, no card); the reason goes to err.
plat_audio_out* plat_audio_out_open(int sampleRate, int channels, char* err, int errLen);
void plat_audio_out_close(plat_audio_out* o);

// Queues the samples and returns once the device is at most one block behind them, or after the
// stall wait. Returns 1 when the samples were queued, 0 without an output or data.
int plat_audio_out_write(plat_audio_out* o, const uint8_t* data, int len);

// Gain in hundredths of a dB, clamped to GAIN_MIN..GAIN_MAX.
void plat_audio_out_set_gain(plat_audio_out* o, int gain);
int plat_audio_out_get_gain(const plat_audio_out* o);

// Holds the device (it takes no samples) or lets it run again.
void plat_audio_out_pause(plat_audio_out* o, int on);

int plat_audio_out_block_bytes(const plat_audio_out* o);
// Bytes waiting for the device, and bytes dropped so far because the device fell behind.
int plat_audio_out_queued(plat_audio_out* o);
uint64_t plat_audio_out_dropped(plat_audio_out* o);
