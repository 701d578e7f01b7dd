// The X11 renderer and the QImage path in real X11 windows under Xvfb: SMPTE bars made by
// ffmpeg are decoded, piped and drawn, then the screen is grabbed and the bars' colours checked;
// and what the X11 renderer asks of the server for each picture, counted on the way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include <unistd.h>

#include "../app/app_instance.h"
#include "../media/video_test_stream.h"
#include "RtspPlayer.h"
#include "frame_pipeline.h"
#include "media_util.h"
#include "qimage_video_render.h"
#include "video_decoder.h"
#include "video_render_factory.h"
#include "native_surface.h"
#include "x11_counting_proxy.h"
#include "x11_video_render.h"
#include "missing_peer.h"
#include "player_test_support.h"

#include <xcb/xcb.h>

namespace {

// True when this process can open native windows: under xvfb-run (ctest's way, or the child
// below) with the xcb platform.
bool on_x11_here()
{
    const char* qpa = getenv("QT_QPA_PLATFORM");
    return getenv("DISPLAY") != nullptr && qpa != nullptr && strcmp(qpa, "xcb") == 0;
}

// From an offscreen run, reruns this binary's window tests under a private Xvfb.
TEST(VideoRenderXvfb, WindowTestsPassUnderXvfb)
{
    if (on_x11_here())
        GTEST_SKIP() << "the window tests run in this process";
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0)
        MISSING_PEER() << "xvfb-run is not installed: the window tests cannot run";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string cmd = std::string("xvfb-run -a -s '-screen 0 1280x800x24' env QT_QPA_PLATFORM=xcb '") + self +
                      "' --gtest_filter='*VideoRenderWindow.*:*X11DrawRequests.*:X11ForeignWindow.*' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 14 tests"), std::string::npos) << out;
}

enum WindowPath { X11, X11_PLAIN, QIMAGE };

struct WindowRow {
    const char* name;
    WindowPath path;
    int mode;
    std::vector<QSize> sizes;  // streams played one after the other, the last one checked
};

const WindowRow kRows[] = {
    {"x11_fill", X11, 1, {{320, 240}}},
    {"x11_letterbox_16_9_in_4_3", X11, 0, {{320, 180}}},
    {"x11_resolution_change", X11, 0, {{176, 144}, {320, 180}}},
    {"x11_plain_fill", X11_PLAIN, 1, {{320, 240}}},
    {"x11_plain_letterbox_16_9_in_4_3", X11_PLAIN, 0, {{320, 180}}},
    {"qimage_fill", QIMAGE, 1, {{320, 240}}},
    {"qimage_letterbox_16_9_in_4_3", QIMAGE, 0, {{320, 180}}},
    {"qimage_resolution_change", QIMAGE, 0, {{176, 144}, {320, 180}}},
};

// Bars of 75% colour across the top two thirds of the picture: yellow second, green in the
// middle, red sixth; black outside the picture in keep-aspect mode.
bool bars_match(const QImage& img, QSize pic, int mode, std::string* why)
{
    VideoRect r = video_render_rect(img.width(), img.height(), pic.width(), pic.height(), mode);
    struct {
        int bar;
        const char* name;
        bool r, g, b;
    } want[] = {{1, "yellow", true, true, false}, {3, "green (centre)", false, true, false},
                {5, "red", true, false, false}};
    auto on = [](int v) { return v > 150; };
    auto off = [](int v) { return v < 60; };
    int y = r.y + r.h / 3;
    for (auto& w : want) {
        int x = r.x + (2 * w.bar + 1) * r.w / 14;
        QColor c = img.pixelColor(x, y);
        bool ok = (w.r ? on(c.red()) : off(c.red())) && (w.g ? on(c.green()) : off(c.green())) &&
                  (w.b ? on(c.blue()) : off(c.blue()));
        if (!ok) {
            *why = std::string(w.name) + " bar at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                   c.name().toStdString();
            return false;
        }
    }
    if (r.y >= 4) {
        for (int by : {r.y / 2, r.y + r.h + (img.height() - r.y - r.h) / 2}) {
            QColor c = img.pixelColor(img.width() / 2, by);
            if (!(off(c.red()) && off(c.green()) && off(c.blue()))) {
                *why = "border at y " + std::to_string(by) + " is " + c.name().toStdString();
                return false;
            }
        }
    }
    return true;
}

// Native windows on the X server Xvfb runs for this process.
class X11Windows : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!on_x11_here())
            return;
        static int argc = 1;
        static char arg0[] = "test_app";
        static char* argv[] = {arg0, nullptr};
        if (qApp == nullptr)
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        if (!on_x11_here())
            GTEST_SKIP() << "needs X11; VideoRenderXvfb reruns it under Xvfb";
    }

    static TestStream bars(QSize size)
    {
        std::string src = "smptebars=size=" + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                          ":rate=25";
        return split_access_units(make_ffmpeg_stream(src, "-frames:v 3 -c:v libx264 -bf 0 -pix_fmt yuv420p", "h264"),
                                  AV_CODEC_ID_H264);
    }

    static QImage grab(QWidget* w) { return QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage(); }
};

class VideoRenderWindow : public X11Windows, public ::testing::WithParamInterface<WindowRow> {
};

TEST_P(VideoRenderWindow, ShowsTheBars)
{
    const WindowRow& row = GetParam();
    std::unique_ptr<QWidget> w;
    VideoImageSurface* surface = nullptr;
    if (row.path != QIMAGE) {
        w.reset(new NativeSurface());
    } else {
        surface = new VideoImageSurface();
        w.reset(surface);
    }
    w->resize(320, 240);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    CFramePipeline pipe;
    pipe.setRenderMode(row.mode);
    if (row.path == X11) {
        pipe.setWindow((uintptr_t)w->winId());   // the X window exists before the render thread
        pipe.setWindowSize(video_window_size(320, 240));
        pipe.setRenderFactory([target = videoRenderTarget((uintptr_t)w->winId())](uintptr_t wnd, int width, int height) {
            return createVideoRender(wnd, width, height, target);
        });
    } else if (row.path == X11_PLAIN) {
        pipe.setWindow((uintptr_t)w->winId());
        pipe.setWindowSize(video_window_size(320, 240));
        pipe.setRenderFactory([](uintptr_t wnd, int width, int height) -> CVideoRender* {
            auto* r = new CX11VideoRender(false);
            if (r->init(wnd, width, height, 8))
                return r;
            delete r;
            return nullptr;
        });
    } else {
        // No native window: the factory falls back to the surface.
        VideoRenderTarget target;
        target.slot = surface->frameSlot();
        pipe.setRenderFactory([target](uintptr_t, int width, int height) {
            return createVideoRender(0, width, height, target);
        });
    }
    ASSERT_TRUE(pipe.start());

    bool ok = false;
    std::string why;
    QImage shot;
    for (const QSize& size : row.sizes) {
        TestStream s = bars(size);
        ASSERT_EQ(s.units.size(), 3u);
        CVideoDecoder dec;
        ASSERT_TRUE(dec.initApp(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_NONE));
        dec.setCallback(CFramePipeline::frameCallback, &pipe);
        // A live stream keeps coming: pictures queued before the renderer chose its format are
        // dropped, so keep feeding until the window shows this stream.
        ok = QTest::qWaitFor([&] {
            for (auto& u : s.units)
                dec.decode(u.data(), (int)u.size(), 0);
            shot = grab(w.get());
            return bars_match(shot, size, row.mode, &why);
        }, 5000);
        EXPECT_TRUE(ok) << row.name << " " << size.width() << "x" << size.height() << ": " << why;
    }
    pipe.stop();   // joins the render thread before the window goes
    shot.save(QString("/tmp/marlune-%1.png").arg(row.name));
}

INSTANTIATE_TEST_SUITE_P(Renderers, VideoRenderWindow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<WindowRow>& i) { return std::string(i.param.name); });

// A BGRA picture of w x h in one colour.
AVFrame* bgra_frame(int w, int h, QColor c)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_BGRA;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 32) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = f->data[0] + y * f->linesize[0] + x * 4;
            p[0] = (uint8_t)c.blue();
            p[1] = (uint8_t)c.green();
            p[2] = (uint8_t)c.red();
            p[3] = 255;
        }
    return f;
}

struct RequestRow {
    const char* name;
    bool shm;
    int mode;
    QSize picture;
    int perPicture;    // requests: the picture, and the fill of its borders when it has any
};

// The window is 320 x 240; pictures come at the size the pipeline converts them to, or smaller
// (a window grown past its stream).
const RequestRow kRequestRows[] = {
    {"shm_fill", true, 1, {320, 240}, 1},
    {"shm_letterbox", true, 0, {320, 180}, 2},
    {"shm_picture_smaller_than_its_place", true, 1, {160, 120}, 1},
    {"plain_fill", false, 1, {320, 240}, 1},
    {"plain_letterbox", false, 0, {320, 180}, 2},
};

class X11DrawRequests : public X11Windows, public ::testing::WithParamInterface<RequestRow> {
};

// Each picture is one request and no round trip: the window's size comes from the widget, a
// picture with borders adds only their fill, and a shared segment is written again only after
// the server said it read it (an event, not an answer waited for). Counted on a recording X
// connection.
TEST_P(X11DrawRequests, APictureIsOneRequestAndNoRoundTrip)
{
    const RequestRow& row = GetParam();
    XCountingProxy proxy;
    ASSERT_TRUE(proxy.start()) << "no recording display";
    NativeSurface w;
    w.resize(320, 240);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    const std::string display = proxy.display();
    CX11VideoRender render(row.shm, display.c_str());
    ASSERT_TRUE(render.init((uintptr_t)w.winId(), row.picture.width(), row.picture.height(), 8));
    EXPECT_EQ(render.usesSharedMemory(), row.shm) << "Xvfb offers MIT-SHM 1.2";
    render.resize(video_window_size(320, 240));
    const QColor colours[2] = {QColor(200, 40, 40), QColor(40, 40, 200)};
    AVFrame* frames[2] = {bgra_frame(row.picture.width(), row.picture.height(), colours[0]),
                          bgra_frame(row.picture.width(), row.picture.height(), colours[1])};
    ASSERT_TRUE(frames[0] && frames[1]);

    // Pictures come a frame interval apart, in which the server is done with the last one; it
    // says so with an event, which the renderer reads with the next picture. Waited for here
    // on the recording connection, so the count does not hang on how fast the server is.
    const uint64_t events0 = proxy.events();
    auto drawOne = [&](AVFrame* f, int n) {
        ASSERT_TRUE(render.render(f, row.mode));
        if (row.shm) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.events() >= events0 + (uint64_t)n; }, 5000))
                << "no completion for picture " << n;
        }
    };
    // The first picture sets up what the next ones reuse (segment, borders).
    drawOne(frames[0], 1);
    proxy.settle();
    const uint64_t requests0 = proxy.requests(), replies0 = proxy.replies();
    const X11_RENDER_COUNTS own0 = render.counts();
    const int kPictures = 20;
    for (int i = 1; i <= kPictures; i++)
        drawOne(frames[i % 2], i + 1);
    proxy.settle();
    const uint64_t requests = proxy.requests() - requests0, replies = proxy.replies() - replies0;
    const X11_RENDER_COUNTS own = render.counts();
    EXPECT_EQ(requests, (uint64_t)(kPictures * row.perPicture)) << "requests for " << kPictures << " pictures";
    EXPECT_EQ(replies, 0u) << "round trips for " << kPictures << " pictures";
    // The renderer's own counters, which the benchmarks read, say the same.
    EXPECT_EQ(own.requests - own0.requests, requests);
    EXPECT_EQ(own.round_trips - own0.round_trips, replies);
    EXPECT_EQ(own.flushes - own0.flushes, (uint32_t)kPictures);

    // And they drew: the last picture fills its place, black around it.
    const VideoRect r = video_present_rect(320, 240, row.picture.width(), row.picture.height(), row.mode);
    QImage shot;
    const QColor want = colours[kPictures % 2];
    auto near = [](QColor a, QColor b) {
        return abs(a.red() - b.red()) < 8 && abs(a.green() - b.green()) < 8 && abs(a.blue() - b.blue()) < 8;
    };
    const bool drawn = QTest::qWaitFor([&] {
        shot = grab(&w);
        return near(shot.pixelColor(r.x + r.w / 2, r.y + r.h / 2), want) &&
               (r.y < 2 || near(shot.pixelColor(160, r.y / 2), Qt::black));
    }, 5000);
    EXPECT_TRUE(drawn) << "centre " << shot.pixelColor(r.x + r.w / 2, r.y + r.h / 2).name().toStdString();
    shot.save(QString("/tmp/marlune-requests-%1.png").arg(row.name));
    render.uninit();
    av_frame_free(&frames[0]);
    av_frame_free(&frames[1]);
}

INSTANTIATE_TEST_SUITE_P(Paths, X11DrawRequests, ::testing::ValuesIn(kRequestRows),
                         [](const ::testing::TestParamInfo<RequestRow>& i) { return std::string(i.param.name); });

// A window of another X client on the same display: plain green, which nothing of ours paints.
class ForeignWindow {
public:
    ForeignWindow() : c_(xcb_connect(nullptr, nullptr)) {}
    ~ForeignWindow() { xcb_disconnect(c_); }

    bool open(int w, int h)
    {
        if (xcb_connection_has_error(c_))
            return false;
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        id_ = xcb_generate_id(c_);
        const uint32_t values[] = {0x00ff00};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id_, s->root, 0, 0, (uint16_t)w, (uint16_t)h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c_, id_);
        xcb_flush(c_);
        w_ = w;
        h_ = h;
        return QTest::qWaitFor([this] {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, id_), nullptr);
            const bool up = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            return up;
        }, 5000);
    }
    uintptr_t id() const { return id_; }

    // Pixels that are not the window's own green.
    int painted()
    {
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, id_, 0, 0, (uint16_t)w_, (uint16_t)h_, ~0u), nullptr);
        if (r == nullptr)
            return -1;
        const uint32_t* px = (const uint32_t*)xcb_get_image_data(r);
        const int n = xcb_get_image_data_length(r) / 4;
        int other = 0;
        for (int i = 0; i < n; i++)
            other += (px[i] & 0xffffff) != 0x00ff00;
        free(r);
        return other;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t id_ = 0;
    int w_ = 0, h_ = 0;
};

// A player handed the id of a window that is none of this process's own draws nothing there,
// whatever it names on the display: the id of another client's window, reached by mistake or
// on another server, is never drawn into. The stream still plays.
class X11ForeignWindow : public X11Windows {
};

TEST_F(X11ForeignWindow, APlayerNeverDrawsIntoAnotherClientsWindow)
{
    playerTestApp();
    GstRtspServer server({"--stream", "cam=h264:red"});
    if (server.port() <= 0)
        MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
    ForeignWindow foreign;
    ASSERT_TRUE(foreign.open(320, 240));
    ASSERT_EQ(foreign.painted(), 0);

    CRtspPlayer p;
    std::atomic<int> presented{0};
    p.setPresentHook([&presented](int64_t, int32_t) { presented++; });
    ASSERT_TRUE(p.open(QString("rtsp://127.0.0.1:%1/cam").arg(server.port()), foreign.id()));
    ASSERT_TRUE(p.play());
    // Each picture has been through the renderer by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presented.load() >= 10; }, 20000)) << "the stream did not play";
    const int painted = foreign.painted();
    p.close();
    EXPECT_EQ(painted, 0) << "pixels of the other client's window drawn over";
}

// A BGR24 picture of w x h filled with one byte value.
AVFrame* bgr_frame(int w, int h, uint8_t value)
{
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_BGR24;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    for (int y = 0; y < h; y++)
        memset(f->data[0] + y * f->linesize[0], value, (size_t)w * 3);
    return f;
}

// The render thread keeps drawing while the GUI closes the tile: pictures reach the surface
// while it lives and are refused, not written into freed memory, once it is gone.
TEST(QImageRender, PicturesAfterTheSurfaceIsGoneAreRefused)
{
    testApplication();
    auto* surface = new VideoImageSurface();
    CQImageVideoRender render(surface->frameSlot());
    ASSERT_TRUE(render.init(0, 64, 48, 12));
    AVFrame* frame = bgr_frame(64, 48, 0x40);
    ASSERT_NE(frame, nullptr);

    std::atomic<int> delivered{0};
    std::atomic<int> refused{0};
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop) {
            if (render.render(frame, 0))
                delivered++;
            else
                refused++;
        }
    });
    // Repaints run while pictures arrive, then the widget goes mid-stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.load() > 100; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(surface->frameImage().pixelColor(10, 10), QColor(0x40, 0x40, 0x40));
    delete surface;
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.load() > 100; }, 10000));
    stop = true;
    renderer.join();
    QCoreApplication::processEvents();   // repaints queued before the delete are gone with it
    EXPECT_FALSE(render.render(frame, 0));
    av_frame_free(&frame);
}

// A picture goes to the surface without a copy, yet stays as it was while the pipeline's pool
// hands out buffers for the next ones: the image keeps the converted buffer referenced.
TEST(QImageRender, APictureIsSharedNotCopiedAndKeepsItsContent)
{
    testApplication();
    VideoImageSurface surface;
    CQImageVideoRender render(surface.frameSlot());
    ASSERT_TRUE(render.init(0, 64, 48, 12));
    VIDEO_FRAME_POOL pool = {NULL, 0, 0, AV_PIX_FMT_NONE, 0};
    AVFrame* conv = NULL;
    QImage shown[2];
    const uint8_t values[2] = {0x40, 0xC0};
    for (int i = 0; i < 2; i++) {
        // As the pipeline converts: into a pool buffer, which it lets go of once handed over.
        ASSERT_TRUE(initFrame(&pool, &conv, 64, 48, AV_PIX_FMT_BGR24));
        for (int y = 0; y < 48; y++)
            memset(conv->data[0] + y * conv->linesize[0], values[i], 64 * 3);
        ASSERT_TRUE(render.render(conv, 0));
        shown[i] = surface.frameImage();
        EXPECT_EQ(shown[i].constBits(), conv->data[0]) << "picture " << i << " was copied";
        av_frame_unref(conv);
    }
    EXPECT_EQ(shown[0].pixelColor(10, 10), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(shown[1].pixelColor(10, 10), QColor(0xC0, 0xC0, 0xC0));
    av_frame_free(&conv);
    shown[0] = shown[1] = QImage();
    video_frame_pool_free(&pool);
}

}  // namespace
