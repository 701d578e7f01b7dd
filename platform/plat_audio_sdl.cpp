#include "plat_audio_sdl.h"

#include <SDL.h>

#include <mutex>

// SDL_InitSubSystem and SDL_QuitSubSystem are not safe from two threads at once.
static std::mutex g_sdl_audio_mutex;

int plat_audio_sdl_up()
{
    std::lock_guard<std::mutex> lk(g_sdl_audio_mutex);
    // Monitor sources (what an output device plays) are capture devices too: the operator may
    // talk back with what a speaker plays. Read when SDL lists the devices, so before the
    // first start.
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void plat_audio_sdl_down()
{
    std::lock_guard<std::mutex> lk(g_sdl_audio_mutex);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
