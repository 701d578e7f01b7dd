#pragma once
// Draws pictures with SDL2 into a tile's native X11 window. The pipeline hands them over as
// BGRA at the size shown, converted once on the decoding thread; here they are only copied into
// a texture of that size and put on screen, again for an expose without a new upload.
// Created, used and destroyed on the player's render thread only.
#include "video_render.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// On the GUI thread, after the QApplication exists and before the first tile; and at exit.
bool sdl_video_render_process_init();
void sdl_video_render_process_quit();

class CSdlVideoRender : public CVideoRender {
public:
    CSdlVideoRender();
    ~CSdlVideoRender() override;

    bool init(uintptr_t window, int width, int height, int pixelFormat) override;
    void uninit() override;
    bool render(AVFrame* frame, int mode) override;
    bool redraw(int mode) override;
    // The tile's size in device pixels (video_window_size); SDL never learns of Qt's resizes.
    void resize(int64_t windowSize) override { m_nWindowSize = windowSize; }

private:
    bool createTexture(int width, int height);
    bool present(int mode);

    SDL_Window* m_pWindow;
    SDL_Renderer* m_pRenderer;
    SDL_Texture* m_pTexture;
    int m_nTexWidth;
    int m_nTexHeight;
    bool m_bTexFilled;
    int64_t m_nWindowSize;
};
