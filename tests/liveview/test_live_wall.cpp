// The live wall end to end in real X11 windows: tiles play H.264 from GStreamer's RTSP server
// on 127.0.0.1 through the RTSP player and the X11 renderer; the screen is grabbed and each
// tile's centre checked against the colour its stream shows.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../rtsp/rtsp_test_util.h"
#include "RtspPlayer.h"
#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "liveview_test_support.h"
#include "log_capture.h"
#include "missing_peer.h"

namespace {

#define WALL_WAIT_MS 15000

struct Colour {
    const char* name;
    bool r, g, b;    // channel on or off
};

// One mount per tile, each a plain colour so a tile showing its neighbour's stream fails.
struct MountRow {
    const char* mount;
    const char* kind;
    Colour centre;
};

const MountRow kMounts[] = {
    {"red", "h264:red", {"red", true, false, false}},
    {"green", "h264:green", {"green", false, true, false}},
    {"blue", "h264:blue", {"blue", false, false, true}},
    {"white", "h264:white", {"white", true, true, true}},
    // SMPTE bars: the centre column is the green bar.
    {"bars", "h264", {"green", false, true, false}},
};

// Bars that scroll kClockStepPx to the left each frame of a 640 px wide picture, under a clock.
const char* const kClockMount = "clock";
const int kClockWidth = 640;
const int kClockStepPx = 8;

bool on_x11_here()
{
    const char* qpa = getenv("QT_QPA_PLATFORM");
    return getenv("DISPLAY") != nullptr && qpa != nullptr && strcmp(qpa, "xcb") == 0;
}

// Loose enough for YUV limited-range rounding and the encoder, far from any other colour.
bool colour_matches(const QColor& c, const Colour& want)
{
    auto ok = [](bool on, int v) { return on ? v > 170 : v < 80; };
    return ok(want.r, c.red()) && ok(want.g, c.green()) && ok(want.b, c.blue());
}

// The whole screen as X has it: the renderer draws straight into the tiles' windows, which
// QWidget::grab() would not see.
QImage grab_screen()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

QPoint centre_on_screen(VideoWidget* tile)
{
    VideoSubWidget* s = tile->surface();
    return s->mapToGlobal(s->rect().center());
}

// Every tile's centre and a few pixels around it show the colour of its stream.
bool tiles_show(const QImage& screen, const std::vector<VideoWidget*>& tiles, const std::vector<Colour>& want,
                std::string* why)
{
    for (size_t i = 0; i < tiles.size(); i++) {
        QPoint c = centre_on_screen(tiles[i]);
        for (QPoint d : {QPoint(0, 0), QPoint(-8, -8), QPoint(8, 8)}) {
            QColor got = screen.pixelColor(c + d);
            if (!colour_matches(got, want[i])) {
                *why = "tile " + std::to_string(i) + " at " + std::to_string(c.x() + d.x()) + "," +
                       std::to_string(c.y() + d.y()) + " is " + got.name().toStdString() + ", want " + want[i].name;
                return false;
            }
        }
    }
    return true;
}

// Waits (pumping events) until the screen shows the colours; the last grab stays in *shot.
bool wait_for_colours(const std::vector<VideoWidget*>& tiles, const std::vector<Colour>& want, QImage* shot,
                      std::string* why)
{
    QDeadlineTimer deadline(WALL_WAIT_MS);
    for (;;) {
        QTest::qWait(100);
        *shot = grab_screen();
        if (tiles_show(*shot, tiles, want, why))
            return true;
        if (deadline.hasExpired())
            return false;
    }
}

QString save_shot(const QImage& img, const char* name)
{
    QString path = QDir::temp().filePath(QString("marlune_%1.png").arg(name));
    img.save(path);
    return path;
}

class LiveWall : public ::testing::Test, public LiveviewFixture
{
protected:
    static void SetUpTestSuite()
    {
        if (!on_x11_here())
            return;
        testApplication();
        rtsp_test_pools();
        std::vector<std::string> args;
        for (const MountRow& m : kMounts) {
            args.push_back("--stream");
            args.push_back(std::string(m.mount) + "=" + m.kind);
        }
        args.push_back("--stream");
        args.push_back(std::string(kClockMount) + "=h264clock");
        server_ = new GstRtspServer(args);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        if (!on_x11_here())
            MISSING_PEER() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb";
        if (server_ == nullptr || server_->port() == 0)
            MISSING_PEER() << "GStreamer's RTSP server did not start (python3-gi, gir1.2-gst-rtsp-server-1.0, "
                            "gstreamer1.0-plugins-ugly for x264enc)";
        // The fixture put in the fake player; these tiles get real ones.
        installRtspPlayerFactory();
    }

    void play(VideoWidget* tile, const char* mount)
    {
        QString url = QString("rtsp://127.0.0.1:%1/%2").arg(server_->port()).arg(mount);
        tile->playUrl(url, QString(), QString(), "127.0.0.1", server_->port());
    }

    static const MountRow& mount(const char* name)
    {
        for (const MountRow& m : kMounts)
            if (strcmp(m.mount, name) == 0)
                return m;
        abort();
    }

    static GstRtspServer* server_;
};

GstRtspServer* LiveWall::server_ = nullptr;

TEST_F(LiveWall, OneTilePlaysH264ThroughX11SharedMemory)
{
    LogCapture cap(LOG_LV_INFO);
    VideoWidget tile;
    tile.resize(480, 360);
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    play(&tile, "bars");

    QImage shot;
    std::string why;
    bool shown = wait_for_colours({&tile}, {mount("bars").centre}, &shot, &why);
    QString path = save_shot(shot, "live_tile");
    ASSERT_TRUE(shown) << why << " (screenshot " << path.toStdString() << ")\n" << cap.text().substr(0, 3000);
    EXPECT_TRUE(tile.isPlaying());
    EXPECT_TRUE(cap.contains("use X11 shared memory to render video")) << "the picture came another way";
    auto* player = qobject_cast<CRtspPlayer*>(tile.player());
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->getVideoCodec(), VIDEO_CODEC_H264);
    EXPECT_GT(player->framesDecoded(), 0u);
}

TEST_F(LiveWall, FourLiveTilesShowTheirStreamsAndSurviveRepaints)
{
    WidgetManager grid;
    grid.resize(800, 600);
    grid.setLayout(4);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    ASSERT_EQ(grid.widgetCount(), 4);

    std::vector<VideoWidget*> tiles;
    std::vector<Colour> want;
    const char* order[] = {"red", "green", "blue", "white"};
    for (int i = 0; i < 4; i++) {
        tiles.push_back(grid.widgetAt(i));
        want.push_back(mount(order[i]).centre);
        play(tiles.back(), order[i]);
    }

    QImage shot;
    std::string why;
    bool shown = wait_for_colours(tiles, want, &shot, &why);
    QString path = save_shot(shot, "live_wall_2x2");
    ASSERT_TRUE(shown) << why << " (screenshot " << path.toStdString() << ")";
    for (VideoWidget* t : tiles)
        EXPECT_TRUE(t->isPlaying());

    // Qt repaints the surfaces (status changes, exposes) while the renderer owns them; a repaint must
    // not put Qt's picture over the video, not even until the next frame.
    for (int round = 0; round < 5; round++) {
        for (VideoWidget* t : tiles)
            t->surface()->repaint();
        QImage after = grab_screen();
        if (!tiles_show(after, tiles, want, &why)) {
            QString flick = save_shot(after, "live_wall_repaint");
            FAIL() << "after a repaint " << why << " (screenshot " << flick.toStdString() << ")";
        }
    }

    grid.stopAll();
}

// One row through the bars of a tile's picture (the picture fills its surface).
std::vector<QRgb> tile_row(const QImage& screen, VideoWidget* tile)
{
    VideoSubWidget* s = tile->surface();
    QPoint left = s->mapToGlobal(QPoint(0, s->height() * 3 / 10));
    std::vector<QRgb> row;
    for (int x = 0; x < s->width(); x++)
        row.push_back(screen.pixel(left.x() + x, left.y()));
    return row;
}

// How many frames apart two tiles of the scrolling mount are: the circular shift that best
// lines their rows up, in frames.
double frames_apart(const std::vector<QRgb>& a, const std::vector<QRgb>& b)
{
    const int w = (int)a.size();
    if (w == 0 || (int)b.size() != w)
        return 1e9;
    int best = 0;
    long bestCost = -1;
    for (int d = -w / 2; d < w / 2; d++) {
        long cost = 0;
        for (int x = 0; x < w; x++) {
            QRgb p = a[(size_t)((x + d + w) % w)], q = b[(size_t)x];
            cost += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            best = d;
        }
    }
    const double stepOnScreen = (double)kClockStepPx * w / kClockWidth;
    return std::abs(best) / stepOnScreen;
}

// Four tiles of one camera show the same moment, whichever of them started the stream.
TEST_F(LiveWall, FourTilesOfOneMountShowTheSameMoment)
{
    WidgetManager grid;
    grid.resize(1000, 580);
    grid.setLayout(4);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    ASSERT_EQ(grid.widgetCount(), 4);
    std::vector<VideoWidget*> tiles;
    for (int i = 0; i < 4; i++) {
        VideoWidget* t = grid.widgetAt(i);
        t->setRenderMode(1);   // the picture fills the tile: one scale for the whole row
        tiles.push_back(t);
    }
    // The first tile starts the camera's stream cold; the others join it running.
    play(tiles[0], kClockMount);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* p = qobject_cast<CRtspPlayer*>(tiles[0]->player());
        return p && p->framesDecoded() > 0;
    }, WALL_WAIT_MS));
    for (int i = 1; i < 4; i++)
        play(tiles[(size_t)i], kClockMount);
    auto states = [&] {
        std::string out;
        for (VideoWidget* t : tiles) {
            auto* p = qobject_cast<CRtspPlayer*>(t->player());
            out += " [" + std::to_string(t->isPlaying()) + " " + (p ? std::to_string(p->framesDecoded()) : "-") + " '" +
                   t->surface()->text().toStdString() + "']";
        }
        return out;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (VideoWidget* t : tiles) {
            auto* p = qobject_cast<CRtspPlayer*>(t->player());
            if (!t->isPlaying() || !p || p->framesDecoded() == 0)
                return false;
        }
        return true;
    }, WALL_WAIT_MS)) << "not every tile plays:" << states();
    QTest::qWait(5000);   // the scenario: five seconds of playing, not a synchronisation

    // A tile that shows an older moment (a backlog, a later start point) does so in every grab;
    // a renderer a frame late because the machine was busy at that instant does not. So the
    // check is on the grab where the tiles agree best, and the worst one is kept as a property.
    double best = 1e9, worst = 0;
    QImage bestShot;
    for (int grab = 0; grab < 10; grab++) {
        QTest::qWait(150);
        QImage shot = grab_screen();
        std::vector<QRgb> first = tile_row(shot, tiles[0]);
        double apart = 0;
        for (size_t i = 1; i < tiles.size(); i++)
            apart = std::max(apart, frames_apart(first, tile_row(shot, tiles[i])));
        worst = std::max(worst, apart);
        if (apart < best) {
            best = apart;
            bestShot = shot;
        }
    }
    QString path = save_shot(bestShot, "live_wall_same_moment");
    RecordProperty("frames_apart", std::to_string(best));
    RecordProperty("frames_apart_worst_grab", std::to_string(worst));
    // The grab catches the renderers at one instant, so one of them may be a frame on; a
    // quarter frame more for the scaled shift's rounding (one frame is about 6 px here).
    EXPECT_LE(best, 1.25) << "tiles are " << best << " frames apart in every grab (screenshot "
                          << path.toStdString() << ")";
    // A loaded machine may catch a tile between decode and render with two pictures queued;
    // a live tile must drain that at once, not carry it.
    for (VideoWidget* t : tiles) {
        auto* p = qobject_cast<CRtspPlayer*>(t->player());
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return p->queuedFrames() <= 1; }, 3000))
            << "a live tile keeps no backlog: " << p->queuedFrames() << " queued";
    }
    grid.stopAll();
}

// Without a native renderer the player hands the surface pictures instead; they must still be
// painted once the surface has given its window over to native drawing.
TEST(LiveWallImagePath, PicturesArePaintedOnAnActiveSurface)
{
    if (!on_x11_here())
        MISSING_PEER() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb";
    testApplication();
    VideoSubWidget surface;
    surface.resize(320, 240);
    surface.setText("Connecting");
    surface.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&surface));
    surface.setVideoActive(true);
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 255));
    surface.setFrameImage(picture, 1);

    const Colour magenta = {"magenta", true, false, true};
    QImage shot;
    std::string why;
    QDeadlineTimer deadline(WALL_WAIT_MS);
    bool shown = false;
    while (!shown && !deadline.hasExpired()) {
        QTest::qWait(50);
        shot = grab_screen();
        shown = colour_matches(shot.pixelColor(surface.mapToGlobal(surface.rect().center())), magenta);
    }
    EXPECT_TRUE(shown) << "screenshot " << save_shot(shot, "live_image_path").toStdString();
}

}   // namespace
