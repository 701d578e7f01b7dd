#pragma once
// The renderer a tile gets: SDL2 into its native window when SDL is up, else QImages painted
// on the given surface. NULL when neither can start; the player retries with the next picture.
#include <stdint.h>

#include "video_render.h"

class VideoImageSurface;

CVideoRender* createVideoRender(uintptr_t window, int width, int height, VideoImageSurface* surface);
