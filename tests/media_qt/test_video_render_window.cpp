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
#include <unistd.h>

#include "../media/video_test_stream.h"
#include "frame_pipeline.h"
#include "media_util.h"
#include "qimage_video_render.h"
#include "sdl_video_render.h"
#include "video_decoder.h"
#include "video_render_factory.h"

namespace {

const char* kChildEnv = "MARLUNE_XVFB_CHILD";

bool in_xvfb_child() { return getenv(kChildEnv) != nullptr; }

// Re-runs this binary's window tests under a private Xvfb; the parent may be offscreen.
TEST(VideoRenderXvfb, WindowTestsPassUnderXvfb)
{
    if (in_xvfb_child())
        GTEST_SKIP() << "already the child";
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed: the window tests cannot run";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string cmd = std::string("xvfb-run -a -s '-screen 0 1280x800x24' env ") + kChildEnv +
                      "=1 QT_QPA_PLATFORM=xcb '" + self + "' --gtest_filter='VideoRenderWindow.*' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    int rc = pclose(p);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << out;
}

class VideoRenderWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!in_xvfb_child())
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
        if (in_xvfb_child())
            sdl_video_render_process_quit();
    }
    void SetUp() override
    {
        if (!in_xvfb_child())
            GTEST_SKIP() << "runs in the Xvfb child of VideoRenderXvfb";
        auto es = make_ffmpeg_stream("smptebars=size=320x240:rate=25",
                                     "-frames:v 3 -c:v libx264 -bf 0 -pix_fmt yuv420p", "h264");
        ASSERT_FALSE(es.empty());
        stream_ = split_access_units(es, AV_CODEC_ID_H264);
        ASSERT_EQ(stream_.units.size(), 3u);
    }

    void feed(CFramePipeline& pipe)
    {
        CVideoDecoder dec;
        ASSERT_TRUE(dec.initApp(VIDEO_CODEC_H264, nullptr, 0, HW_DECODING_NONE));
        dec.setCallback(CFramePipeline::frameCallback, &pipe);
        for (auto& u : stream_.units)
            dec.decode(u.data(), (int)u.size(), 0);
        dec.uninit();
    }

    // Bars of 75% colour across the top two thirds: yellow second, green in the middle, red sixth.
    static bool bars_match(const QImage& img, std::string* why)
    {
        struct {
            int bar;
            const char* name;
            bool r, g, b;
        } want[] = {{1, "yellow", true, true, false}, {3, "green (centre)", false, true, false},
                    {5, "red", true, false, false}};
        int y = img.height() / 2;
        for (auto& w : want) {
            int x = (2 * w.bar + 1) * img.width() / 14;
            QColor c = img.pixelColor(x, y);
            auto on = [](int v) { return v > 150; };
            auto off = [](int v) { return v < 60; };
            bool ok = (w.r ? on(c.red()) : off(c.red())) && (w.g ? on(c.green()) : off(c.green())) &&
                      (w.b ? on(c.blue()) : off(c.blue()));
            if (!ok) {
                *why = std::string(w.name) + " bar at " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       c.name().toStdString();
                return false;
            }
        }
        return true;
    }

    static QImage grab(QWidget* w)
    {
        return QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage();
    }

    TestStream stream_;
    static bool sdl_ok_;
};

bool VideoRenderWindow::sdl_ok_ = false;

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

TEST_F(VideoRenderWindow, SdlRendererShowsTheBars)
{
    ASSERT_TRUE(sdl_ok_);
    NativeSurface w;
    w.resize(320, 240);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    uintptr_t win = (uintptr_t)w.winId();   // creates the X window before the render thread

    CFramePipeline pipe;
    pipe.setWindow(win);
    pipe.setRenderMode(1);
    pipe.setRenderFactory([](uintptr_t wnd, int width, int height) -> CVideoRender* {
        auto* r = new CSdlVideoRender();
        if (!r->init(wnd, width, height, 2)) {
            delete r;
            return nullptr;
        }
        return r;
    });
    pipe.setWindowSize(video_window_size(320, 240));
    ASSERT_TRUE(pipe.start());
    feed(pipe);

    std::string why;
    QImage shot;
    bool ok = QTest::qWaitFor([&] {
        shot = grab(&w);
        return bars_match(shot, &why);
    }, 5000);
    pipe.stop();   // joins the render thread before the window goes
    shot.save("/tmp/marlune-sdl-bars.png");
    EXPECT_TRUE(ok) << why;
}

TEST_F(VideoRenderWindow, QImagePathShowsTheBars)
{
    VideoImageSurface w;
    w.resize(320, 240);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    CFramePipeline pipe;
    pipe.setRenderMode(0);
    // No native window for SDL: the factory falls back to the surface.
    pipe.setRenderFactory([&](uintptr_t, int width, int height) {
        return createVideoRender(0, width, height, &w);
    });
    ASSERT_TRUE(pipe.start());
    feed(pipe);
    // Pictures queued before the renderer chose BGR24 are dropped; the stream goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pipe.renderPixelFormat() == AV_PIX_FMT_BGR24; }, 5000));
    feed(pipe);

    std::string why;
    QImage shot;
    bool ok = QTest::qWaitFor([&] {
        shot = grab(&w);
        return bars_match(shot, &why);
    }, 5000);
    pipe.stop();
    shot.save("/tmp/marlune-qimage-bars.png");
    EXPECT_TRUE(ok) << why;
    EXPECT_EQ(pipe.renderPixelFormat(), AV_PIX_FMT_YUV420P) << "reset after the renderer is gone";
}

}  // namespace
