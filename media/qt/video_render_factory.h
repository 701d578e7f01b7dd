#pragma once
// The renderer a tile gets: straight into its X window on the xcb platform, else QImages painted
// on the given surface. NULL when neither can start; the player retries with the next picture.
#include <stdint.h>

#include "qimage_video_render.h"
#include "video_render.h"

// slot: the surface's handle (VideoImageSurface::frameSlot), taken on the GUI thread.
CVideoRender* createVideoRender(uintptr_t window, int width, int height, VideoFrameSlotPtr slot);
