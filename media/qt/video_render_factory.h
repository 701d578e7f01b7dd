#pragma once
// The renderer a tile gets: straight into its X window on the xcb platform, else QImages painted
// on its surface. NULL when neither can start; the player retries with the next picture.
#include <stdint.h>

#include <string>

#include "qimage_video_render.h"
#include "video_render.h"

// What the render thread may draw into, found from a window id on the GUI thread.
struct VideoRenderTarget {
    bool own = false;           // the id is the native window of one of this process's widgets
    std::string x11Display;     // the X display that window is on, Qt's own; "" off the xcb platform
    VideoFrameSlotPtr slot;     // the widget's, when it paints QImages
};

// GUI thread. The X display Qt itself draws on (its -display option, else DISPLAY); "" when the
// platform is not xcb or the name is not known.
std::string qtX11Display();
// GUI thread. An id that names none of this process's windows gets an empty target: it may
// name a window of another client, on this display or another, and nothing is drawn there.
VideoRenderTarget videoRenderTarget(uintptr_t window);

// Render thread. The X11 renderer only on the target's own display; the QImage one only for a
// surface it names.
CVideoRender* createVideoRender(uintptr_t window, int width, int height, const VideoRenderTarget& target);
