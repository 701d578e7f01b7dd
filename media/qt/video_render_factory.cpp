#include "video_render_factory.h"

#include <QGuiApplication>
#include <QWidget>

#include "sys_log.h"
#include "x11_video_render.h"

#if QT_CONFIG(xcb)
// Xlib's own header is left out: its macros (None, Bool, Status) clash with Qt's in the files
// built together with this one. Qt's header declares Display; this is the one call made on it.
extern "C" char* XDisplayString(Display* display);
#endif

std::string qtX11Display()
{
#if QT_CONFIG(xcb)
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::string();
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    const char* name = display ? XDisplayString(display) : nullptr;
    return name ? std::string(name) : std::string();
#else
    return std::string();
#endif
}

VideoRenderTarget videoRenderTarget(uintptr_t window)
{
    VideoRenderTarget t;
    QWidget* w = window ? QWidget::find((WId)window) : nullptr;
    if (w == nullptr)
        return t;
    t.own = true;
    t.x11Display = qtX11Display();
    if (auto* surface = qobject_cast<VideoImageSurface*>(w))
        t.slot = surface->frameSlot();
    return t;
}

CVideoRender* createVideoRender(uintptr_t window, int width, int height, const VideoRenderTarget& target)
{
    // Only on the display Qt made the window on: the same id on another server is another
    // client's window.
    if (window != 0 && target.own && !target.x11Display.empty()) {
        CX11VideoRender* x11 = new CX11VideoRender(true, target.x11Display.c_str());
        if (x11->init(window, width, height, 8)) {   // BGRA
            log_print_lv(LOG_LV_INFO, "%s, use X11%s to render video\r\n", "initVideoRender",
                         x11->usesSharedMemory() ? " shared memory" : "");
            return x11;
        }
        delete x11;
    }

    CQImageVideoRender* img = new CQImageVideoRender(target.slot);
    if (img->init(window, width, height, 12)) {
        log_print_lv(LOG_LV_INFO, "%s, use QImage to render video\r\n", "initVideoRender");
        return img;
    }
    delete img;
    return nullptr;
}
