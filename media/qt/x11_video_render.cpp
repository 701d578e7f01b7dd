#include "x11_video_render.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include <xcb/shm.h>
#include <xcb/xcb.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "sys_log.h"

#define X11_BYTES_PER_PIXEL 4
#define X11_PUT_HEADER 24          // bytes of a PutImage request before its rows
#define X11_SEGMENT_ROUND 65536    // segments grow in these steps, so a few pixels more reuse one

namespace {

// The visual of a window, looked up in the server's list.
const xcb_visualtype_t* find_visual(const xcb_setup_t* setup, xcb_visualid_t id)
{
    for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
        for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return v.data;
    return nullptr;
}

// Whether pixels of this depth are 32-bit words in the byte order BGRA pictures have in memory.
bool takes_bgra(const xcb_setup_t* setup, uint8_t depth, const xcb_visualtype_t* visual)
{
    if (depth != 24 || visual == nullptr || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    if ((visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return false;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    return false;
}

}  // namespace

CX11VideoRender::CX11VideoRender(bool sharedMemory, const char* display)
    : m_bWantShm(sharedMemory), m_sDisplay(display ? display : ""), m_pConn(nullptr), m_nWindow(0), m_nGc(0), m_nDepth(0), m_nShmEvent(0),
      m_nShmOpcode(0), m_bShm(false), m_nMaxRequest(0), m_nInitW(0), m_nInitH(0), m_nWindowSize(-1), m_seg(),
      m_pLast(nullptr), m_pScaled(nullptr), m_pSws(nullptr), m_bErrorSaid(false), m_nPictures(0), m_nRequests(0),
      m_nRoundTrips(0), m_nFlushes(0)
{
}

CX11VideoRender::~CX11VideoRender()
{
    uninit();
}

X11_RENDER_COUNTS CX11VideoRender::counts() const
{
    X11_RENDER_COUNTS c;
    c.pictures = m_nPictures.load();
    c.requests = m_nRequests.load();
    c.round_trips = m_nRoundTrips.load();
    c.flushes = m_nFlushes.load();
    return c;
}

bool CX11VideoRender::init(uintptr_t window, int width, int height, int pixelFormat)
{
    // X window ids are 29 bits; anything else is not one (a surface without a native window).
    if (window == 0 || window > 0x1fffffff)
        return false;
    m_pConn = xcb_connect(m_sDisplay.empty() ? nullptr : m_sDisplay.c_str(), nullptr);
    if (xcb_connection_has_error(m_pConn)) {
        log_print_lv(LOG_LV_ERROR, "%s, no connection to the X server\r\n", "init");
        uninit();
        return false;
    }
    m_nWindow = (uint32_t)window;
    const xcb_setup_t* setup = xcb_get_setup(m_pConn);
    xcb_get_geometry_cookie_t gc = xcb_get_geometry(m_pConn, m_nWindow);
    xcb_get_window_attributes_cookie_t ac = xcb_get_window_attributes(m_pConn, m_nWindow);
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(m_pConn, gc, nullptr);
    xcb_get_window_attributes_reply_t* attr = xcb_get_window_attributes_reply(m_pConn, ac, nullptr);
    bool ok = geo != nullptr && attr != nullptr && takes_bgra(setup, geo->depth, find_visual(setup, attr->visual));
    if (geo) {
        m_nDepth = geo->depth;
        m_nInitW = geo->width;
        m_nInitH = geo->height;
    }
    free(geo);
    free(attr);
    if (!ok) {
        log_print_lv(LOG_LV_INFO, "%s, window 0x%lx is not a 24-bit true-colour X window\r\n", "init",
                     (unsigned long)window);
        uninit();
        return false;
    }

    m_nGc = xcb_generate_id(m_pConn);
    // Black for the borders; no exposure events for what a put could not draw.
    const uint32_t values[] = {0, 0};
    xcb_create_gc(m_pConn, m_nGc, m_nWindow, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    // Asked here, once: the first ask turns BIG-REQUESTS on, which waits for the server.
    m_nMaxRequest = xcb_get_maximum_request_length(m_pConn) * 4;

    if (m_bWantShm) {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_pConn, &xcb_shm_id);
        if (ext && ext->present) {
            xcb_shm_query_version_reply_t* v =
                xcb_shm_query_version_reply(m_pConn, xcb_shm_query_version(m_pConn), nullptr);
            // 1.2 takes a segment as a file descriptor: nothing in the SysV namespace, and it
            // works for a server in another IPC namespace on the same machine.
            m_bShm = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 2));
            m_nShmEvent = ext->first_event;
            m_nShmOpcode = ext->major_opcode;
            free(v);
        }
    }
    if (xcb_connection_has_error(m_pConn)) {
        uninit();
        return false;
    }
    xcb_flush(m_pConn);
    CVideoRender::init(window, width, height, pixelFormat);
    m_bInited = true;
    return true;
}

void CX11VideoRender::uninit()
{
    if (m_pConn) {
        const bool alive = !xcb_connection_has_error(m_pConn);
        for (Segment& s : m_seg)
            if (alive)
                dropSegment(&s);
        if (alive && m_nGc)
            xcb_free_gc(m_pConn, m_nGc);
        if (alive)
            xcb_flush(m_pConn);
        xcb_disconnect(m_pConn);
        m_pConn = nullptr;
    }
    for (Segment& s : m_seg) {
        if (s.data)
            munmap(s.data, s.size);
        s = Segment();
    }
    m_nGc = 0;
    m_bShm = false;
    av_frame_free(&m_pLast);
    av_frame_free(&m_pScaled);
    sws_freeContext(m_pSws);
    m_pSws = nullptr;
    m_bInited = false;
}

bool CX11VideoRender::render(AVFrame* frame, int mode)
{
    if (!m_bInited || frame == nullptr || frame->format != AV_PIX_FMT_BGRA || frame->width <= 0 ||
        frame->height <= 0)
        return false;
    // Kept for a redraw: a reference, the pipeline's buffer comes back to it when replaced.
    if (m_pLast == nullptr && (m_pLast = av_frame_alloc()) == nullptr)
        return false;
    av_frame_unref(m_pLast);
    if (av_frame_ref(m_pLast, frame) < 0)
        return false;
    return draw(m_pLast, mode);
}

bool CX11VideoRender::redraw(int mode)
{
    if (!m_bInited || m_pLast == nullptr || m_pLast->buf[0] == nullptr)
        return false;
    return draw(m_pLast, mode);
}

bool CX11VideoRender::draw(AVFrame* frame, int mode)
{
    readEvents();
    if (xcb_connection_has_error(m_pConn)) {
        if (!m_bErrorSaid)
            log_print_lv(LOG_LV_ERROR, "%s, the X server connection failed\r\n", "render");
        m_bErrorSaid = true;
        return false;
    }
    int winW = m_nInitW, winH = m_nInitH;
    if (m_nWindowSize > 0) {
        winW = video_window_width(m_nWindowSize);
        winH = video_window_height(m_nWindowSize);
    }
    if (winW <= 0 || winH <= 0)
        return true;   // nothing of the window shows
    const VideoRect r = video_present_rect(winW, winH, frame->width, frame->height, mode);
    if (r.w <= 0 || r.h <= 0)
        return true;
    // With every picture, not only when the picture's place changed: the window has no
    // background, so whatever covered it (a closed dialog, without a compositor) stays in the
    // borders until drawn over, and an expose that comes with a new picture is answered by it.
    fillBorders(winW, winH, r);

    // A picture not at the size of its place (the window grew past it, or a redraw after a
    // resize) is scaled here; the pipeline converts the next ones to the new size.
    const bool scale = r.w != frame->width || r.h != frame->height;
    if (scale) {
        m_pSws = sws_getCachedContext(m_pSws, frame->width, frame->height, AV_PIX_FMT_BGRA, r.w, r.h, AV_PIX_FMT_BGRA,
                                      SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (m_pSws == nullptr)
            return false;
    }
    const int stride = r.w * X11_BYTES_PER_PIXEL;
    const size_t size = (size_t)stride * (size_t)r.h;
    Segment* seg = m_bShm ? freeSegment(size) : nullptr;
    if (seg) {
        if (scale) {
            uint8_t* dst[4] = {seg->data, nullptr, nullptr, nullptr};
            int dstStride[4] = {stride, 0, 0, 0};
            sws_scale(m_pSws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        } else {
            av_image_copy_plane(seg->data, stride, frame->data[0], frame->linesize[0], stride, r.h);
        }
        xcb_shm_put_image(m_pConn, m_nWindow, m_nGc, (uint16_t)r.w, (uint16_t)r.h, 0, 0, (uint16_t)r.w,
                          (uint16_t)r.h, (int16_t)r.x, (int16_t)r.y, m_nDepth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1,
                          seg->seg, 0);
        seg->pending++;
        m_nRequests++;
    } else {
        // Rows must be packed to the server's 32-bit line pad, which BGRA rows of r.w are.
        const uint8_t* src = frame->data[0];
        int srcStride = frame->linesize[0];
        if (scale || srcStride != stride) {
            if (m_pScaled == nullptr || m_pScaled->width != r.w || m_pScaled->height != r.h) {
                av_frame_free(&m_pScaled);
                m_pScaled = av_frame_alloc();
                if (m_pScaled == nullptr)
                    return false;
                m_pScaled->format = AV_PIX_FMT_BGRA;
                m_pScaled->width = r.w;
                m_pScaled->height = r.h;
                // Alignment 1 packs the rows: stride is exactly r.w x 4.
                if (av_frame_get_buffer(m_pScaled, 1) < 0) {
                    av_frame_free(&m_pScaled);
                    return false;
                }
            }
            if (scale)
                sws_scale(m_pSws, frame->data, frame->linesize, 0, frame->height, m_pScaled->data,
                          m_pScaled->linesize);
            else
                av_image_copy_plane(m_pScaled->data[0], m_pScaled->linesize[0], src, srcStride, stride, r.h);
            src = m_pScaled->data[0];
            srcStride = m_pScaled->linesize[0];
        }
        putPlain(src, srcStride, r.x, r.y, r.w, r.h);
    }
    flush();
    m_nPictures++;
    return true;
}

void CX11VideoRender::putPlain(const uint8_t* data, int stride, int x, int y, int w, int h)
{
    const int rowsPerPut = std::max(1, (int)((m_nMaxRequest - X11_PUT_HEADER) / (uint32_t)stride));
    for (int row = 0; row < h; row += rowsPerPut) {
        const int n = std::min(rowsPerPut, h - row);
        xcb_put_image(m_pConn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_nWindow, m_nGc, (uint16_t)w, (uint16_t)n, (int16_t)x,
                      (int16_t)(y + row), 0, m_nDepth, (uint32_t)(stride * n), data + (size_t)row * stride);
        m_nRequests++;
    }
}

void CX11VideoRender::fillBorders(int winW, int winH, const VideoRect& r)
{
    xcb_rectangle_t rects[4];
    int n = 0;
    auto add = [&](int x, int y, int w, int h) {
        if (w > 0 && h > 0)
            rects[n++] = xcb_rectangle_t{(int16_t)x, (int16_t)y, (uint16_t)w, (uint16_t)h};
    };
    add(0, 0, winW, r.y);
    add(0, r.y + r.h, winW, winH - r.y - r.h);
    add(0, r.y, r.x, r.h);
    add(r.x + r.w, r.y, winW - r.x - r.w, r.h);
    if (n > 0) {
        xcb_poly_fill_rectangle(m_pConn, m_nWindow, m_nGc, (uint32_t)n, rects);
        m_nRequests++;
    }
}

CX11VideoRender::Segment* CX11VideoRender::freeSegment(size_t size)
{
    // One segment while the server keeps up (it is done with a picture long before the next);
    // the second only when it is behind.
    Segment* s = nullptr;
    for (int tries = 0; tries < 2 && s == nullptr; tries++) {
        for (Segment& c : m_seg)
            if (c.pending == 0 && (s == nullptr || (s->size < size && c.size > s->size)))
                s = &c;
        // The server is a picture behind on each: wait until it has read one.
        if (s == nullptr && (tries > 0 || !sync()))
            return nullptr;
    }
    if (s->size < size) {
        dropSegment(s);
        if (!makeSegment(s, (size + X11_SEGMENT_ROUND - 1) / X11_SEGMENT_ROUND * X11_SEGMENT_ROUND)) {
            // Refused (a server that cannot map it): plain puts from now on.
            log_print_lv(LOG_LV_WARN, "%s, shared memory refused, drawing without it\r\n", "render");
            m_bShm = false;
            return nullptr;
        }
    }
    return s;
}

bool CX11VideoRender::makeSegment(Segment* s, size_t size)
{
    int fd = memfd_create("marlune-tile", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void* p = MAP_FAILED;
    if (ftruncate(fd, (off_t)size) == 0)
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return false;
    }
    const uint32_t id = xcb_generate_id(m_pConn);
    // The server maps it read-only; xcb closes fd once it is sent.
    xcb_generic_error_t* err = xcb_request_check(m_pConn, xcb_shm_attach_fd_checked(m_pConn, id, fd, 1));
    m_nRequests += 2;   // the attach and the check's own round trip
    m_nRoundTrips++;
    if (err != nullptr) {
        free(err);
        munmap(p, size);
        return false;
    }
    s->seg = id;
    s->data = (uint8_t*)p;
    s->size = size;
    s->pending = 0;
    return true;
}

void CX11VideoRender::dropSegment(Segment* s)
{
    if (s->seg && m_pConn) {
        xcb_shm_detach(m_pConn, s->seg);
        m_nRequests++;
    }
    if (s->data)
        munmap(s->data, s->size);
    *s = Segment();
}

void CX11VideoRender::readEvents()
{
    while (xcb_generic_event_t* ev = xcb_poll_for_event(m_pConn)) {
        const uint8_t type = ev->response_type & 0x7f;
        if (type == 0) {
            const xcb_generic_error_t* e = (const xcb_generic_error_t*)ev;
            if (!m_bErrorSaid)
                log_print_lv(LOG_LV_ERROR, "%s, X error %u (request %u.%u, resource 0x%x)\r\n", "render",
                             e->error_code, e->major_code, e->minor_code, e->resource_id);
            m_bErrorSaid = true;
            // A put that failed never completes: the segment is free again.
            if (e->major_code == m_nShmOpcode)
                for (Segment& s : m_seg)
                    s.pending = 0;
        } else if (m_nShmEvent && type == m_nShmEvent + XCB_SHM_COMPLETION) {
            const xcb_shm_completion_event_t* c = (const xcb_shm_completion_event_t*)ev;
            for (Segment& s : m_seg)
                if (s.seg == c->shmseg && s.pending > 0)
                    s.pending--;
        }
        free(ev);
    }
}

bool CX11VideoRender::sync()
{
    xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(m_pConn, xcb_get_input_focus(m_pConn), nullptr);
    m_nRequests++;
    m_nRoundTrips++;
    free(r);
    // Whatever the server did before its answer came with or before it.
    readEvents();
    return r != nullptr;
}

void CX11VideoRender::flush()
{
    xcb_flush(m_pConn);
    m_nFlushes++;
}
