#include "sdl_video_render.h"

#include <SDL.h>

#include <mutex>

#include "sys_log.h"

// SDL's create and destroy calls race inside its library loading when several render threads
// run them at once; every one of them takes this lock.
static std::mutex g_sdl_mutex;

bool sdl_video_render_process_init()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Without this even the software renderer goes through GL; plain shared-memory X is cheaper.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, SDL_Init failed: %s\r\n", "sdl_video_render_process_init", SDL_GetError());
        return false;
    }
    return true;
}

void sdl_video_render_process_quit()
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_Quit();
}

CSdlVideoRender::CSdlVideoRender()
    : m_pWindow(NULL), m_pRenderer(NULL), m_pTexture(NULL), m_nTexWidth(0), m_nTexHeight(0), m_bTexFilled(false),
      m_nWindowSize(-1)
{
}

CSdlVideoRender::~CSdlVideoRender()
{
    uninit();
}

bool CSdlVideoRender::init(uintptr_t window, int width, int height, int pixelFormat)
{
    if (window == 0 || !SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    {
        std::lock_guard<std::mutex> lk(g_sdl_mutex);
        m_pWindow = SDL_CreateWindowFrom((const void*)window);
        if (m_pWindow == NULL) {
            log_print_lv(LOG_LV_ERROR, "%s, SDL_CreateWindowFrom failed: %s\r\n", "init", SDL_GetError());
            return false;
        }
        // On a fixed-size SDL window, SDL_SetWindowSize moves Qt's child window back to where
        // it was created.
        SDL_SetWindowResizable(m_pWindow, SDL_TRUE);
        m_pRenderer = SDL_CreateRenderer(m_pWindow, -1, 0);
        if (m_pRenderer == NULL) {
            log_print_lv(LOG_LV_ERROR, "%s, SDL_CreateRenderer failed: %s\r\n", "init", SDL_GetError());
        }
    }
    // The texture comes with the first picture, at the size it is shown.
    if (m_pRenderer == NULL) {
        uninit();
        return false;
    }
    CVideoRender::init(window, width, height, pixelFormat);
    m_bInited = true;
    return true;
}

bool CSdlVideoRender::createTexture(int width, int height)
{
    std::lock_guard<std::mutex> lk(g_sdl_mutex);
    if (m_pTexture) {
        SDL_DestroyTexture(m_pTexture);
        m_pTexture = NULL;
    }
    m_bTexFilled = false;
    // ARGB8888 is BGRA in memory; no blending, so a copy at its own size is a plain blit.
    m_pTexture = SDL_CreateTexture(m_pRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (m_pTexture == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, SDL_CreateTexture failed: %s\r\n", "createTexture", SDL_GetError());
        m_nTexWidth = m_nTexHeight = 0;
        return false;
    }
    SDL_SetTextureBlendMode(m_pTexture, SDL_BLENDMODE_NONE);
    m_nTexWidth = width;
    m_nTexHeight = height;
    return true;
}

void CSdlVideoRender::uninit()
{
    std::lock_guard<std::mutex> lk(g_sdl_mutex);
    // Texture, renderer, window; SDL leaves the foreign X window itself alone.
    if (m_pTexture)
        SDL_DestroyTexture(m_pTexture);
    if (m_pRenderer)
        SDL_DestroyRenderer(m_pRenderer);
    if (m_pWindow)
        SDL_DestroyWindow(m_pWindow);
    m_pTexture = NULL;
    m_pRenderer = NULL;
    m_pWindow = NULL;
    m_bTexFilled = false;
    m_nTexWidth = m_nTexHeight = 0;
    m_bInited = false;
}

bool CSdlVideoRender::render(AVFrame* frame, int mode)
{
    if (!m_bInited || frame == NULL || frame->format != AV_PIX_FMT_BGRA)
        return false;
    if ((frame->width != m_nTexWidth || frame->height != m_nTexHeight) && !createTexture(frame->width, frame->height))
        return false;
    if (SDL_UpdateTexture(m_pTexture, NULL, frame->data[0], frame->linesize[0]) != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, SDL_UpdateTexture failed: %s\r\n", "render", SDL_GetError());
        return false;
    }
    m_bTexFilled = true;
    return present(mode);
}

bool CSdlVideoRender::redraw(int mode)
{
    return m_bInited && m_bTexFilled && present(mode);
}

bool CSdlVideoRender::present(int mode)
{
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(m_pRenderer, &outW, &outH);
    if (m_nWindowSize > 0) {
        int w = video_window_width(m_nWindowSize), h = video_window_height(m_nWindowSize);
        if (w > 0 && h > 0 && (w != outW || h != outH)) {
            std::lock_guard<std::mutex> lk(g_sdl_mutex);
            SDL_SetWindowSize(m_pWindow, w, h);
            outW = w;
            outH = h;
        }
    }
    VideoRect r = video_present_rect(outW, outH, m_nTexWidth, m_nTexHeight, mode);
    SDL_Rect dst = {r.x, r.y, r.w, r.h};
    SDL_SetRenderDrawColor(m_pRenderer, 0, 0, 0, 255);
    SDL_RenderClear(m_pRenderer);
    if (SDL_RenderCopy(m_pRenderer, m_pTexture, NULL, &dst) != 0) {
        log_print_lv(LOG_LV_ERROR, "%s, SDL_RenderCopy failed: %s\r\n", "render", SDL_GetError());
        return false;
    }
    SDL_RenderPresent(m_pRenderer);
    return true;
}
