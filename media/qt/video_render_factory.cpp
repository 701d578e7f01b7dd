#include "video_render_factory.h"

#include "qimage_video_render.h"
#include "sdl_video_render.h"
#include "sys_log.h"

CVideoRender* createVideoRender(uintptr_t window, int width, int height, VideoFrameSlotPtr slot)
{
    CSdlVideoRender* sdl = new CSdlVideoRender();
    if (sdl->init(window, width, height, 8)) {   // BGRA
        log_print_lv(LOG_LV_INFO, "%s, use SDL to render video\r\n", "initVideoRender");
        return sdl;
    }
    delete sdl;

    CQImageVideoRender* img = new CQImageVideoRender(std::move(slot));
    if (img->init(window, width, height, 12)) {
        log_print_lv(LOG_LV_INFO, "%s, use QImage to render video\r\n", "initVideoRender");
        return img;
    }
    delete img;
    return nullptr;
}
