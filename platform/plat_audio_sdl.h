#pragma once
// SDL's audio subsystem, shared by the sound output, the capture devices and their lists: one
// reference per user while it works.

// 1 when SDL's audio is up (the caller then owes one plat_audio_sdl_down), 0 with the reason
// in SDL_GetError.
int plat_audio_sdl_up();
void plat_audio_sdl_down();
