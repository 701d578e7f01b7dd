#pragma once
// Sound output: interleaved signed 16-bit samples played on the default output device, paced
// by the device. This is the seam a native Windows build would fill with its own sound API.
#include <stdint.h>

#define PLAT_AUDIO_OUT_BLOCK_SAMPLES 1024   // samples per channel the device takes at a time
#define PLAT_AUDIO_OUT_RING_BLOCKS 8        // blocks waiting for the device at most
// Beyond one block, what waits for the device to ride out packets that come early or late
// (ms). Playing starts once a block and this much are queued, and a write returns once no
// more than that waits: a sample is heard at most a block plus this after it was written.
#define PLAT_AUDIO_OUT_JITTER_MS 40
// A device that asks for nothing this long (ms) beyond two block times has stopped (paused,
// gone): writes then keep only the newest block instead of waiting for it.
#define PLAT_AUDIO_OUT_STALL_MS 250
#define PLAT_AUDIO_OUT_GAIN_MIN (-10000)    // hundredths of a dB: silence
#define PLAT_AUDIO_OUT_GAIN_MAX 0           // unchanged samples

struct plat_audio_out;

// NULL when there is no output device (no sound system, no card); the reason goes to err.
plat_audio_out* plat_audio_out_open(int sampleRate, int channels, char* err, int errLen);
void plat_audio_out_close(plat_audio_out* o);

// Queues the samples, waiting for the device as long as it keeps taking them (a write longer
// than the ring goes in at the device's pace), and returns once at most a block and the
// jitter allowance wait. Only a device that stopped loses sound: then the newest block is
// kept. Returns 1 when the samples were taken, 0 without an output or data, or interrupted.
int plat_audio_out_write(plat_audio_out* o, const uint8_t* data, int len);
// Ends a write waiting for the device, and every later one at once: before closing.
void plat_audio_out_interrupt(plat_audio_out* o);

// Gain in hundredths of a dB, clamped to GAIN_MIN..GAIN_MAX.
void plat_audio_out_set_gain(plat_audio_out* o, int gain);
int plat_audio_out_get_gain(const plat_audio_out* o);

// Holds the device (it takes no samples) or lets it run again.
void plat_audio_out_pause(plat_audio_out* o, int on);

int plat_audio_out_block_bytes(const plat_audio_out* o);
// What a write leaves waiting at most: a block and the jitter allowance, in bytes.
int plat_audio_out_target_bytes(const plat_audio_out* o);
// How long until a sample written now is played (us): the wait for the device's next call
// and the sound before it. -1 while that is not known: before the device's first call, while
// it gathers its cushion (at the start, after a pause) or when it stopped.
int64_t plat_audio_out_delay_us(plat_audio_out* o);
// Tests: what the device's call does, for a device the caller drives on its own clock (one
// opened and paused, so that the real one never calls): len bytes into out, the oldest
// samples first and silence for what is missing.
void plat_audio_out_pull(plat_audio_out* o, uint8_t* out, int len, int64_t nowUs);
// Raises the calling thread as the sound system raises its own device thread (above the
// threads of normal priority): the thread that feeds the device must not wait for a core behind
// busy threads while the device runs dry. 1 when raised; where the system does not allow it
// the thread stays as it was.
int plat_audio_out_raise_thread(void);
// Tests: told each block the device plays, on the device's thread, with the steady clock (us)
// of its call, which is when the block starts to be heard. One for the process; set it before
// opening an output and clear it (NULL) after closing.
typedef void (*plat_audio_out_tap_fn)(void* user, const uint8_t* data, int len, int64_t calledUs);
void plat_audio_out_set_tap(plat_audio_out_tap_fn fn, void* user);
// Bytes waiting for the device, and bytes dropped so far because the device had stopped.
int plat_audio_out_queued(plat_audio_out* o);
// How long the sound system takes from a device call until the samples it took are heard (us):
// the device's own buffer, which the block it fills waits behind. 0 where a call's samples are
// taken at once (SDL's disk driver writes them to its file, the dummy driver drops them).
int64_t plat_audio_out_latency_us(const plat_audio_out* o);
uint64_t plat_audio_out_dropped(plat_audio_out* o);
