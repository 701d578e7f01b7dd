#pragma once
// Draws pictures straight into a tile's native X11 window. The pipeline hands them over as BGRA
// at the size shown, converted once on the decoding thread; each goes up as one PutImage, from
// shared memory (MIT-SHM, the segment passed as a file descriptor) where the server offers it,
// after one fill of the black borders around it.
// Nothing on a picture's way waits for an answer from the server: the window's size comes from
// the widget (resize), and a segment is written again only once the server said it read it.
// Every renderer has a connection of its own, so render threads share no lock and the server's
// answers reach the thread that waits for them. Created, used and destroyed on the player's
// render thread only.
#include <stdint.h>

#include <atomic>
#include <string>

#include "video_render.h"

struct xcb_connection_t;
struct SwsContext;

// What a renderer sent the server since init: for tests and benchmarks, any thread.
typedef struct {
    uint32_t pictures;     // new pictures and redraws put up
    uint32_t requests;     // requests sent after init
    uint32_t round_trips;  // answers waited for after init
    uint32_t flushes;      // writes to the server's socket after init
} X11_RENDER_COUNTS;

class CX11VideoRender : public CVideoRender {
public:
    // sharedMemory false: plain PutImage only (a remote server); tests compare the two.
    // display: the X display the window is on; NULL, DISPLAY's, which is not Qt's when it was
    // started with -display (the factory passes Qt's own).
    explicit CX11VideoRender(bool sharedMemory = true, const char* display = nullptr);
    ~CX11VideoRender() override;

    bool init(uintptr_t window, int width, int height, int pixelFormat) override;
    void uninit() override;
    bool render(AVFrame* frame, int mode) override;
    bool redraw(int mode) override;
    // The tile's size in device pixels (video_window_size), as the widget saw it last.
    void resize(int64_t windowSize) override { m_nWindowSize = windowSize; }

    bool usesSharedMemory() const { return m_bShm; }
    X11_RENDER_COUNTS counts() const;

private:
    struct Segment {
        uint32_t seg;      // the server's id; 0: none
        uint8_t* data;
        size_t size;
        int pending;       // puts the server has not reported done
    };
    enum { SEGMENTS = 2 };

    bool draw(AVFrame* frame, int mode);
    // The segment to write the next picture into, at least size bytes; NULL when none.
    Segment* freeSegment(size_t size);
    bool makeSegment(Segment* s, size_t size);
    void dropSegment(Segment* s);
    // Reads what the server sent without waiting: completions, errors.
    void readEvents();
    // One round trip: everything sent before it has been handled by the server.
    bool sync();
    void fillBorders(int winW, int winH, const VideoRect& r);
    // Puts w x h BGRA rows of stride bytes at (x, y) in as few plain PutImage requests as the
    // server's request size allows (one, with BIG-REQUESTS).
    void putPlain(const uint8_t* data, int stride, int x, int y, int w, int h);
    void flush();

    const bool m_bWantShm;
    std::string m_sDisplay;
    xcb_connection_t* m_pConn;
    uint32_t m_nWindow;
    uint32_t m_nGc;
    uint8_t m_nDepth;
    uint8_t m_nShmEvent;       // first event code of MIT-SHM
    uint8_t m_nShmOpcode;      // its major opcode, to tell its errors
    bool m_bShm;
    uint32_t m_nMaxRequest;    // bytes in one request
    int m_nInitW, m_nInitH;    // the window's size when the renderer started
    int64_t m_nWindowSize;
    Segment m_seg[SEGMENTS];
    AVFrame* m_pLast;          // the picture last put up, for a redraw
    AVFrame* m_pScaled;        // a picture smaller than its place, grown for it
    SwsContext* m_pSws;
    bool m_bErrorSaid;
    std::atomic<uint32_t> m_nPictures;
    std::atomic<uint32_t> m_nRequests;
    std::atomic<uint32_t> m_nRoundTrips;
    std::atomic<uint32_t> m_nFlushes;
};
