// The SDL2 renderer and the QImage path in real X11 windows under Xvfb: SMPTE bars made by
// ffmpeg are decoded, piped and drawn, then the screen is grabbed and the bars' colours checked.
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
#include "frame_pipeline.h"
#include "media_util.h"
#include "qimage_video_render.h"
#include "sdl_video_render.h"
#include "video_decoder.h"
#include "video_render_factory.h"
#include "missing_peer.h"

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
                      "' --gtest_filter='*VideoRenderWindow.*' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 6 tests"), std::string::npos) << out;
}

struct WindowRow {
    const char* name;
    bool sdl;                  // else the QImage path
    int mode;
    std::vector<QSize> sizes;  // streams played one after the other, the last one checked
};

const WindowRow kRows[] = {
    {"sdl_fill", true, 1, {{320, 240}}},
    {"sdl_letterbox_16_9_in_4_3", true, 0, {{320, 180}}},
    {"sdl_resolution_change", true, 0, {{176, 144}, {320, 180}}},
    {"qimage_fill", false, 1, {{320, 240}}},
    {"qimage_letterbox_16_9_in_4_3", false, 0, {{320, 180}}},
    {"qimage_resolution_change", false, 0, {{176, 144}, {320, 180}}},
};

// A tile-like native surface: SDL owns its pixels while the player runs.
class NativeSurface : public QWidget {
public:
    NativeSurface()
    {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {}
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

class VideoRenderWindow : public ::testing::TestWithParam<WindowRow> {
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
        sdl_ok_ = sdl_video_render_process_init();
    }
    static void TearDownTestSuite()
    {
        if (on_x11_here())
            sdl_video_render_process_quit();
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

    static bool sdl_ok_;
};

bool VideoRenderWindow::sdl_ok_ = false;

TEST_P(VideoRenderWindow, ShowsTheBars)
{
    const WindowRow& row = GetParam();
    std::unique_ptr<QWidget> w;
    VideoImageSurface* surface = nullptr;
    if (row.sdl) {
        ASSERT_TRUE(sdl_ok_);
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
    if (row.sdl) {
        pipe.setWindow((uintptr_t)w->winId());   // the X window exists before the render thread
        pipe.setWindowSize(video_window_size(320, 240));
        pipe.setRenderFactory([](uintptr_t wnd, int width, int height) {
            return createVideoRender(wnd, width, height, nullptr);
        });
    } else {
        // No native window: the factory falls back to the surface.
        VideoFrameSlotPtr slot = surface->frameSlot();
        pipe.setRenderFactory([slot](uintptr_t, int width, int height) {
            return createVideoRender(0, width, height, slot);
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
