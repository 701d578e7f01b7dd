#include "video_render_factory.h"

#include <QGuiApplication>

#include "qimage_video_render.h"
#include "sys_log.h"
#include "x11_video_render.h"

CVideoRender* createVideoRender(uintptr_t window, int width, int height, VideoFrameSlotPtr slot)
{
    // Only the xcb platform's window ids name X windows; another platform's could name some
    // other client's window on the same server.
    if (window != 0 && QGuiApplication::platformName() == QLatin1String("xcb")) {
        CX11VideoRender* x11 = new CX11VideoRender();
        if (x11->init(window, width, height, 8)) {   // BGRA
            log_print_lv(LOG_LV_INFO, "%s, use X11%s to render video\r\n", "initVideoRender",
                         x11->usesSharedMemory() ? " shared memory" : "");
            return x11;
        }
        delete x11;
    }

    CQImageVideoRender* img = new CQImageVideoRender(std::move(slot));
    if (img->init(window, width, height, 12)) {
        log_print_lv(LOG_LV_INFO, "%s, use QImage to render video\r\n", "initVideoRender");
        return img;
    }
    delete img;
    return nullptr;
}
