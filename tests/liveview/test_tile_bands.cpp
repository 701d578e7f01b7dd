// The black bands around a kept-aspect picture in a tile playing GStreamer's RTSP server (720p at
// 30 pictures a second, a camera's main stream), on an X server without a window manager or
// compositor (Xvfb), where nobody but the tile repaints what a closed window leaves behind. The
// tile's native window is read back from the server.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "missing_peer.h"
#include "../app/client_test_support.h"
#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "video_render.h"
#include "liveview_test_support.h"

namespace {

#define TILE_BANDS_WAIT_MS 20000
// How often a paused row tries a dialog again when a picture still in flight got in between.
#define TILE_BANDS_PAUSED_TRIES 5
// Rows next to the picture's edge left out: where the picture's rounding puts its last row.
#define TILE_BANDS_EDGE 2
// How long the server may take to show what was sent before the look, in ms.
#define TILE_BANDS_SHOW_MS 5000
// The stream's aspect.
#define TILE_BANDS_ASPECT_W 16
#define TILE_BANDS_ASPECT_H 9

// What the X server holds for a window, read on a connection of the test's own.
class XWindowReader
{
public:
    XWindowReader() : c_(xcb_connect(nullptr, nullptr)) {}
    ~XWindowReader() { xcb_disconnect(c_); }
    bool ok() const { return !xcb_connection_has_error(c_); }
    uint32_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }

    QImage read(uint32_t window, const QRect& area)
    {
        const int w = area.width(), h = area.height();
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, (int16_t)area.x(), (int16_t)area.y(), (uint16_t)w,
                              (uint16_t)h, ~0u),
            nullptr);
        if (r == nullptr)
            return QImage();
        // Depth 24 at 32 bits a pixel, least significant byte first: QImage's RGB32 in memory.
        QImage img((const uchar*)xcb_get_image_data(r), w, h, w * 4, QImage::Format_RGB32);
        QImage copy = xcb_get_image_data_length(r) >= w * h * 4 ? img.copy() : QImage();
        free(r);
        return copy;
    }

    // Another client drawing into the window: the server sends nobody an expose for it.
    void fill(uint32_t window, const QList<QRect>& rects, QRgb colour)
    {
        const uint32_t gc = xcb_generate_id(c_);
        const uint32_t values[] = {colour & 0xffffff, 0};
        xcb_create_gc(c_, gc, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        std::vector<xcb_rectangle_t> xr;
        for (const QRect& q : rects)
            xr.push_back({(int16_t)q.x(), (int16_t)q.y(), (uint16_t)q.width(), (uint16_t)q.height()});
        xcb_poly_fill_rectangle(c_, window, gc, (uint32_t)xr.size(), xr.data());
        xcb_free_gc(c_, gc);
        xcb_flush(c_);
    }

private:
    xcb_connection_t* c_;
};

enum BandsDirt { kDialogClosed, kPaintedOver };

struct BandsRow {
    const char* name;
    QSize tile;        // the tile's size
    bool paused;
    BandsDirt dirt;
};

const BandsRow kBandsRows[] = {
    {"playing_dialog_closed_over_bands_above_and_below", {320, 420}, false, kDialogClosed},
    {"playing_dialog_closed_over_bands_left_and_right", {520, 240}, false, kDialogClosed},
    {"playing_bands_drawn_over_without_expose", {320, 420}, false, kPaintedOver},
    {"paused_dialog_closed_the_expose_alone_repaints", {320, 420}, true, kDialogClosed},
};

class TileBands : public ::testing::TestWithParam<BandsRow>, public LiveviewFixture
{
protected:
    static void SetUpTestSuite()
    {
        testApplication();
        rtsp_test_pools();
        server_ = new GstRtspServer({"--stream", "cam=h264p720"});
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            MISSING_PEER() << "needs a native window (QT_QPA_PLATFORM=xcb under Xvfb)";
        if (server_->port() <= 0)
            MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0)";
        ASSERT_TRUE(x_.ok());
        setVideoPlayerFactory([this](QObject* parent) -> CVideoPlayer* {
            auto* p = new CRtspPlayer(parent);
            p->setPresentHook([this](int64_t, int32_t) { presents_++; });
            return p;
        });
    }

    QString url() const { return QString("rtsp://127.0.0.1:%1/cam").arg(server_->port()); }

    // The picture's place in the surface: full width or full height, centred.
    static QRect pictureRect(QSize s)
    {
        if (s.width() * TILE_BANDS_ASPECT_H <= s.height() * TILE_BANDS_ASPECT_W) {
            const int h = s.width() * TILE_BANDS_ASPECT_H / TILE_BANDS_ASPECT_W;
            return QRect(0, (s.height() - h) / 2, s.width(), h);
        }
        const int w = s.height() * TILE_BANDS_ASPECT_W / TILE_BANDS_ASPECT_H;
        return QRect((s.width() - w) / 2, 0, w, s.height());
    }
    // The bands, less the rows next to the picture.
    static QList<QRect> bands(QSize s)
    {
        const QRect p = pictureRect(s);
        QList<QRect> out;
        if (p.y() > TILE_BANDS_EDGE) {
            out << QRect(0, 0, s.width(), p.y() - TILE_BANDS_EDGE)
                << QRect(0, p.bottom() + 1 + TILE_BANDS_EDGE, s.width(), s.height() - p.bottom() - 1 - TILE_BANDS_EDGE);
        } else {
            out << QRect(0, 0, p.x() - TILE_BANDS_EDGE, s.height())
                << QRect(p.right() + 1 + TILE_BANDS_EDGE, 0, s.width() - p.right() - 1 - TILE_BANDS_EDGE, s.height());
        }
        return out;
    }
    // Pixels of the bands that are not black.
    static int lit(const QImage& img, const QList<QRect>& rects)
    {
        int n = 0;
        for (const QRect& r : rects)
            for (int y = r.top(); y <= r.bottom(); y++)
                for (int x = r.left(); x <= r.right(); x++) {
                    const QRgb c = img.pixel(x, y);
                    n += qRed(c) > 24 || qGreen(c) > 24 || qBlue(c) > 24;
                }
        return n;
    }
    // The middle of the bars, lit whichever bar passes there.
    static bool picture(QRgb c) { return qGray(c) > 40; }
    static bool green(QRgb c) { return qGreen(c) > 160 && qRed(c) < 80 && qBlue(c) < 80; }

    QImage readTile(VideoSubWidget* s) { return x_.read((uint32_t)s->winId(), s->rect()); }

    // A window of its own colour over the whole tile until it shows there; then closed.
    ::testing::AssertionResult dialogOverAndClosed(VideoSubWidget* s)
    {
        QDialog dlg;
        dlg.setWindowTitle("over the tile");
        QPalette pal = dlg.palette();
        pal.setColor(QPalette::Window, QColor(0, 255, 0));
        dlg.setPalette(pal);
        dlg.setAutoFillBackground(true);
        dlg.setGeometry(QRect(s->mapToGlobal(QPoint(-8, -8)), s->size() + QSize(16, 16)));
        dlg.show();
        if (!QTest::qWaitForWindowExposed(&dlg, TILE_BANDS_WAIT_MS))
            return ::testing::AssertionFailure() << "the dialog never showed";
        // Read off the screen: what a window holds where another covers it is the server's own.
        const QRect band = bands(s->size()).first();
        QImage over;
        const bool shown = QTest::qWaitFor([&] {
            over = x_.read(x_.root(), QRect(s->mapToGlobal(QPoint(0, 0)), s->size()));
            return !over.isNull() && green(over.pixel(band.center()));
        }, TILE_BANDS_WAIT_MS);
        if (!shown)
            return ::testing::AssertionFailure() << "the dialog never covered the tile";
        saveShot(over, QString("tile_bands_%1_covered.png").arg(GetParam().name));
        dlg.close();
        return ::testing::AssertionSuccess();
    }

    // Waits, bounded, until the server holds black bands and the picture; false with the last
    // reading in img.
    bool waitClean(VideoSubWidget* s, QImage* img)
    {
        const QList<QRect> b = bands(s->size());
        const QRect p = pictureRect(s->size());
        return QTest::qWaitFor([&] {
            *img = readTile(s);
            return !img->isNull() && lit(*img, b) == 0 && picture(img->pixel(p.center()));
        }, TILE_BANDS_SHOW_MS);
    }

    static GstRtspServer* server_;
    XWindowReader x_;
    std::atomic<int> presents_{0};
};

GstRtspServer* TileBands::server_ = nullptr;

TEST_P(TileBands, StayBlackOnceWhatCoveredThemIsGone)
{
    const BandsRow& row = GetParam();
    PointerKept pointer;
    // Off the tile: the pointer resting there would bring the tile's panel over the picture.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight() - QPoint(2, 2));
    VideoWidget tile;
    tile.setRenderMode(VIDEO_RENDER_KEEP_ASPECT);
    tile.setGeometry(QRect(QPoint(60, 60), row.tile));
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    VideoSubWidget* s = tile.surface();
    const QList<QRect> b = bands(s->size());
    ASSERT_EQ(b.size(), 2);
    ASSERT_FALSE(b[0].isEmpty() || b[1].isEmpty()) << "no bands in a " << s->width() << "x" << s->height() << " tile";

    tile.playUrl(url(), "", "", "127.0.0.1", server_->port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.isPlaying() && presents_.load() >= 3; }, TILE_BANDS_WAIT_MS))
        << "the stream did not play";
    QImage img;
    ASSERT_TRUE(waitClean(s, &img)) << "the picture and its bands never showed: " << lit(img, b) << " band pixels lit";
    saveShot(img, QString("tile_bands_%1_before.png").arg(row.name));

    if (row.paused) {
        tile.slotPause();
        ASSERT_TRUE(tile.player()->isPaused());
        // A picture in flight when the stream paused may still come; a round with one is not
        // the expose's alone and is tried again.
        bool exposeAlone = false;
        for (int i = 0; i < TILE_BANDS_PAUSED_TRIES && !exposeAlone; i++) {
            const int before = presents_.load();
            ASSERT_TRUE(dialogOverAndClosed(s));
            const bool clean = waitClean(s, &img);
            exposeAlone = presents_.load() == before;
            if (exposeAlone) {
                EXPECT_TRUE(clean) << "with no new picture, " << lit(img, b) << " band pixels keep what the dialog "
                                   << "left, picture centre " << std::hex << img.pixel(pictureRect(s->size()).center());
            }
        }
        EXPECT_TRUE(exposeAlone) << "pictures kept coming after the pause";
    } else {
        if (row.dirt == kDialogClosed) {
            ASSERT_TRUE(dialogOverAndClosed(s));
        } else {
            x_.fill((uint32_t)s->winId(), b, qRgb(0, 255, 0));
            ASSERT_TRUE(QTest::qWaitFor([&] {
                img = readTile(s);
                return !img.isNull() && green(img.pixel(b[0].center()));
            }, TILE_BANDS_WAIT_MS));
        }
        // The next pictures, then what the server holds.
        const int at = presents_.load();
        ASSERT_TRUE(QTest::qWaitFor([&] { return presents_.load() >= at + 2; }, TILE_BANDS_WAIT_MS))
            << "no picture after the dialog closed";
        EXPECT_TRUE(waitClean(s, &img)) << lit(img, b) << " band pixels keep what was over them after "
                                        << presents_.load() - at << " pictures";
    }
    saveShot(img, QString("tile_bands_%1_after.png").arg(row.name));
    tile.slotCloseVideo();
}

INSTANTIATE_TEST_SUITE_P(Rows, TileBands, ::testing::ValuesIn(kBandsRows),
                         [](const ::testing::TestParamInfo<BandsRow>& i) { return std::string(i.param.name); });

}  // namespace
