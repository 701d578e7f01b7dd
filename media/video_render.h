#pragma once
// Renderers draw decoded pictures into a tile's window. The player's render thread creates one
// for the first picture and is its only user afterwards.
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#define VIDEO_RENDER_KEEP_ASPECT 0  // render mode; any other value fills the window

typedef struct {
    int x, y, w, h;
} VideoRect;

// Where a w x h picture lands in a W x H client area.
VideoRect video_render_rect(int clientW, int clientH, int w, int h, int mode);
// Where a picture already scaled to its place lands: drawn at its own size when fitting it
// would change it by a pixel or less (the rounding of the first fit), else as video_render_rect.
VideoRect video_present_rect(int clientW, int clientH, int w, int h, int mode);

// The player's window size travels as one 64-bit value: width in the high half, height low.
inline int64_t video_window_size(int w, int h)
{
    return (int64_t)(((uint64_t)(uint32_t)w << 32) | (uint32_t)h);
}
inline int video_window_width(int64_t size) { return (int)(uint32_t)((uint64_t)size >> 32); }
inline int video_window_height(int64_t size) { return (int)(uint32_t)size; }

class CVideoRender {
public:
    CVideoRender() : m_bInited(false), m_hWnd(0), m_nWidth(0), m_nHeight(0), m_nPixelFormat(2) {}
    virtual ~CVideoRender() {}

    // pixelFormat is an application pixel-format id (media_util.h): 2 YUV420P, 12 BGR24.
    virtual bool init(uintptr_t window, int width, int height, int pixelFormat)
    {
        m_hWnd = window;
        m_nWidth = width;
        m_nHeight = height;
        m_nPixelFormat = pixelFormat;
        return true;
    }
    virtual void uninit() {}
    // A new picture: take it and show it, the window around it included. An expose or a new
    // size that comes with a new picture gets no redraw of its own.
    virtual bool render(AVFrame* frame, int mode) = 0;
    // The picture last taken again, as converted (an expose, a new size or mode); false when
    // there is none or the renderer keeps the picture on screen by itself.
    virtual bool redraw(int mode) { (void)mode; return false; }
    virtual void resize(int64_t windowSize) { (void)windowSize; }
    virtual void setWindowTitle(const char* title) { (void)title; }

    int pixelFormat() const { return m_nPixelFormat; }
    // Bottom-up targets (none here so far) want the converter to flip rows.
    virtual bool wantsFlip() const { return false; }

protected:
    bool m_bInited;
    uintptr_t m_hWnd;
    int m_nWidth;
    int m_nHeight;
    int m_nPixelFormat;
};

// Draws nothing: counts pictures, keeps the last one and optionally appends every picture's raw
// planes to a file. For headless runs, tests and benchmarks.
class CNullVideoRender : public CVideoRender {
public:
    explicit CNullVideoRender(int pixelFormat = 2);
    ~CNullVideoRender() override;

    bool init(uintptr_t window, int width, int height, int pixelFormat) override;
    void uninit() override;
    bool render(AVFrame* frame, int mode) override;
    bool redraw(int mode) override;
    void resize(int64_t windowSize) override { m_nResizes++; m_nLastSize = windowSize; }

    // Raw planes, tightly packed, one picture after another (ffplay -f rawvideo can show them).
    bool setDumpFile(const char* path);

    // New pictures taken, and pictures shown again without a new one.
    int count() const { return m_nCount.load(); }
    int redraws() const { return m_nRedraws.load(); }
    int resizes() const { return m_nResizes.load(); }
    int64_t lastWindowSize() const { return m_nLastSize.load(); }
    // A new reference the caller frees; NULL before the first picture.
    AVFrame* lastFrame();
    // Waits until at least n pictures were rendered or ms passed; true when reached.
    bool waitForCount(int n, int ms);
    bool waitForRedraws(int n, int ms);

private:
    std::atomic<int> m_nCount;
    std::atomic<int> m_nRedraws;
    std::atomic<int> m_nResizes;
    std::atomic<int64_t> m_nLastSize;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    AVFrame* m_pLast;
    FILE* m_pDump;
};
