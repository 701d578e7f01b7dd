/*
 * Works out where a picture lands in a window, and provides a renderer that draws nothing but
 * counts, keeps and optionally dumps the pictures it is given. The two rectangle functions are
 * plain arithmetic without state. In the renderer one mutex guards the kept frame and the dump
 * file. The picture and redraw counters are raised under that same mutex before the condition
 * variable is notified, so a thread waiting for a count cannot miss the change.
 */
#include "video_render.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "sys_log.h"

// The smaller of the two scales is used, so the whole picture fits and the rest is split evenly as
// borders. A 1280x720 picture in a 640x480 client has scales 0.667 and 0.5; 0.5 gives 640x360 at
// (0, 60). An unknown picture size, or any other mode, yields the full client area.
VideoRect video_render_rect(int clientW, int clientH, int w, int h, int mode)
{
    VideoRect r = {0, 0, clientW, clientH};
    if (mode != VIDEO_RENDER_KEEP_ASPECT || w <= 0 || h <= 0)
        return r;
    double sh = (double)clientH / h;
    double sw = (double)clientW / w;
    double s = sh < sw ? sh : sw;
    r.w = (int)(w * s);
    r.h = (int)(h * s);
    // A picture far wider or taller than the tile is still a line, not nothing at all.
    if (r.w < 1 && clientW > 0)
        r.w = 1;
    if (r.h < 1 && clientH > 0)
        r.h = 1;
    r.x = (clientW - r.w) / 2;
    r.y = (clientH - r.h) / 2;
    return r;
}

VideoRect video_present_rect(int clientW, int clientH, int w, int h, int mode)
{
    VideoRect r = video_render_rect(clientW, clientH, w, h, mode);
    // An 88x49 picture in a 100x50 client would be refitted to 89 wide, which means resampling it
    // for one pixel. It stays 88x49 and is centred at (6, 0) instead.
    if (w <= clientW && h <= clientH && abs(r.w - w) <= 1 && abs(r.h - h) <= 1) {
        r.w = w;
        r.h = h;
        r.x = (clientW - w) / 2;
        r.y = (clientH - h) / 2;
    }
    return r;
}

CNullVideoRender::CNullVideoRender(int pixelFormat)
    : m_nCount(0), m_nRedraws(0), m_nResizes(0), m_nLastSize(-1), m_pLast(NULL), m_pDump(NULL)
{
    m_nPixelFormat = pixelFormat;
}

CNullVideoRender::~CNullVideoRender()
{
    uninit();
}

bool CNullVideoRender::init(uintptr_t window, int width, int height, int pixelFormat)
{
    CVideoRender::init(window, width, height, pixelFormat);
    m_bInited = true;
    return true;
}

// May run more than once, as the destructor calls it again: both pointers are null afterwards. The
// counters keep their values.
void CNullVideoRender::uninit()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    av_frame_free(&m_pLast);
    if (m_pDump) {
        fclose(m_pDump);
        m_pDump = NULL;
    }
    m_bInited = false;
}

// The old dump is closed before the new path is tried, so a failed open leaves dumping switched
// off.
bool CNullVideoRender::setDumpFile(const char* path)
{
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_pDump)
        fclose(m_pDump);
    m_pDump = fopen(path, "wb");
    if (m_pDump == NULL) {
        log_print_lv(LOG_LV_ERROR, "%s, open %s failed\r\n", "setDumpFile", path);
        return false;
    }
    return true;
}

static bool dump_frame(FILE* f, const AVFrame* frame)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get((enum AVPixelFormat)frame->format);
    if (d == NULL)
        return false;
    int planes = av_pix_fmt_count_planes((enum AVPixelFormat)frame->format);
    for (int p = 0; p < planes; p++) {
        // Only the visible bytes of a row are written, while linesize steps over the padding.
        // Chroma rows round up: 4:2:0 with height 5 has 3.
        int rows = frame->height, bytes = av_image_get_linesize((enum AVPixelFormat)frame->format, frame->width, p);
        if (p == 1 || p == 2)
            rows = AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h);
        if (bytes <= 0)
            return false;
        for (int y = 0; y < rows; y++)
            if (fwrite(frame->data[p] + (ptrdiff_t)y * frame->linesize[p], 1, (size_t)bytes, f) != (size_t)bytes)
                return false;
    }
    return true;
}

bool CNullVideoRender::render(AVFrame* frame, int mode)
{
    (void)mode;
    if (frame == NULL)
        return false;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        if (m_pLast == NULL)
            m_pLast = av_frame_alloc();
        if (m_pLast) {
            // av_frame_ref needs an empty destination; without the unref the previous picture's
            // buffers would leak.
            av_frame_unref(m_pLast);
            av_frame_ref(m_pLast, frame);
        }
        // A failed write ends the dump for good, but the picture still counts as rendered.
        if (m_pDump && !dump_frame(m_pDump, frame)) {
            log_print_lv(LOG_LV_ERROR, "%s, frame dump failed\r\n", "render");
            fclose(m_pDump);
            m_pDump = NULL;
        }
        m_nCount++;
    }
    m_cond.notify_all();
    return true;
}

bool CNullVideoRender::redraw(int mode)
{
    (void)mode;
    {
        std::lock_guard<std::mutex> lk(m_mutex);
        // The frame object can exist without holding a picture, so its first buffer is tested as
        // well.
        if (m_pLast == NULL || m_pLast->buf[0] == NULL)
            return false;
        m_nRedraws++;
    }
    m_cond.notify_all();
    return true;
}

AVFrame* CNullVideoRender::lastFrame()
{
    std::lock_guard<std::mutex> lk(m_mutex);
    return m_pLast && m_pLast->buf[0] ? av_frame_clone(m_pLast) : NULL;
}

// The count runs from construction, not from this call, so a total already reached returns at
// once.
bool CNullVideoRender::waitForCount(int n, int ms)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cond.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_nCount.load() >= n; });
}

bool CNullVideoRender::waitForRedraws(int n, int ms)
{
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cond.wait_for(lk, std::chrono::milliseconds(ms), [&] { return m_nRedraws.load() >= n; });
}
