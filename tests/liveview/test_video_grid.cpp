/*
 * Checks how a grid of video tiles places them, and what becomes of tiles, players and streams
 * when the layout changes. The fixture gives each of its tests a fresh 1000 x 700 grid with fake
 * players, so states are sent by hand and no camera is needed. Typically playOn() puts numbered
 * cameras on tiles, the layout is changed, and the tiles, the pool and the number of players made
 * are compared with what was there before. States sent by a player are followed by deliverQueued()
 * before their effect is checked. The two lifetime tests build their own grids, because they
 * destroy them midway.
 */
#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "VideoSubWidget.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "liveview_test_support.h"
#include "log_capture.h"

namespace {

// Camera 3 gets the host number 13. playOn() applies the same 10 + cam rule to the device address,
// so a tile's url and its address name the same camera; change both together.
QString camUrl(int i)
{
    return QString("rtsp://192.0.2.%1:554/stream1").arg(10 + i);
}

class VideoGridTest : public ::testing::Test, public LiveviewFixture
{
protected:
    // As a member the grid is built after the LiveviewFixture base and destroyed before it, so the
    // fixture's player bookkeeping is there for the grid's whole life. A new grid starts with the
    // 2 x 2 layout, which several tests rely on without setting it.
    WidgetManager grid;

    void SetUp() override { grid.resize(1000, 700); }

    // The device port 80 is separate from the stream's 554 in the url; findWidget() is tested
    // against this one.
    void playOn(int i, int cam) { grid.widgetAt(i)->playUrl(camUrl(cam), "", "", QString("192.0.2.%1").arg(10 + cam), 80); }
    QList<VideoWidget*> tiles()
    {
        QList<VideoWidget*> list;
        for (int i = 0; i < grid.widgetCount(); i++)
            list << grid.widgetAt(i);
        return list;
    }
    // Urls in tile order, with an empty string for an idle tile, so comparing the list checks
    // order and count together.
    QStringList urls()
    {
        QStringList list;
        for (VideoWidget* w : tiles())
            list << w->url();
        return list;
    }
};

// One predefined layout: n is the number given to setLayout(), rows and cols the cells it divides
// the grid into, and count the tiles. Cells and tiles differ when a tile spans several: layout 6
// has nine cells, four of them under its first tile.
struct LayoutRow
{
    int n, rows, cols, count;
    QList<QRect> firstRects;   // the first tiles' rectangles, in tile order
    QRect lastRect;
};

// Tile rectangles of every predefined layout at 1000 x 700.
TEST_F(VideoGridTest, PredefinedLayoutGeometry)
{
    // Tile edges are rounded down and a size is the distance between two edges, so the spare
    // pixels are spread out instead of lost. With three columns the edges are 0, 333, 666 and
    // 1000, giving widths 333, 333 and 334. With six, the second column runs from 166 to 333 and
    // is 167 wide.
    const LayoutRow table[] = {
        {1, 1, 1, 1, {QRect(0, 0, 1000, 700)}, QRect(0, 0, 1000, 700)},
        {4, 2, 2, 4, {QRect(0, 0, 500, 350), QRect(500, 0, 500, 350), QRect(0, 350, 500, 350)},
         QRect(500, 350, 500, 350)},
        {6, 3, 3, 6,
         {QRect(0, 0, 666, 466), QRect(666, 0, 334, 233), QRect(666, 233, 334, 233), QRect(0, 466, 333, 234),
          QRect(333, 466, 333, 234)},
         QRect(666, 466, 334, 234)},
        {8, 4, 4, 8,
         {QRect(0, 0, 750, 525), QRect(750, 0, 250, 175), QRect(750, 175, 250, 175), QRect(750, 350, 250, 175),
          QRect(0, 525, 250, 175), QRect(250, 525, 250, 175), QRect(500, 525, 250, 175)},
         QRect(750, 525, 250, 175)},
        {9, 3, 3, 9, {QRect(0, 0, 333, 233), QRect(333, 0, 333, 233), QRect(666, 0, 334, 233), QRect(0, 233, 333, 233)},
         QRect(666, 466, 334, 234)},
        {16, 4, 4, 16, {QRect(0, 0, 250, 175), QRect(250, 0, 250, 175)}, QRect(750, 525, 250, 175)},
        {25, 5, 5, 25, {QRect(0, 0, 200, 140), QRect(200, 0, 200, 140)}, QRect(800, 560, 200, 140)},
        {32, 6, 6, 32, {QRect(0, 0, 166, 116), QRect(166, 0, 167, 116)}, QRect(166, 583, 167, 117)},
    };
    for (const LayoutRow& r : table) {
        SCOPED_TRACE(r.n);
        grid.setLayout(r.n);
        EXPECT_EQ(grid.rows(), r.rows);
        EXPECT_EQ(grid.cols(), r.cols);
        // Must stop the test on a mismatch: widgetAt() gives null past the last tile, and the
        // lines below use its result unchecked.
        ASSERT_EQ(grid.widgetCount(), r.count);
        for (int i = 0; i < r.firstRects.size(); i++)
            EXPECT_EQ(grid.widgetAt(i)->geometry(), r.firstRects[i]) << "tile " << i;
        EXPECT_EQ(grid.widgetAt(r.count - 1)->geometry(), r.lastRect);

        // Tiles meet without gap or overlap; only layout 32 leaves four cells of the bottom row.
        QImage cover(1000, 700, QImage::Format_Grayscale8);
        // A new QImage has undefined content, so the counters need zeroing. Each pixel counts the
        // tiles covering it; with at most 32 tiles a byte cannot wrap round to 0.
        cover.fill(0);
        for (VideoWidget* w : tiles()) {
            QRect g = w->geometry();
            // QRect's bottom() and right() are the last row and column inside the rectangle, hence
            // <= in both loops.
            for (int y = g.top(); y <= g.bottom(); y++)
                for (int x = g.left(); x <= g.right(); x++)
                    cover.bits()[y * cover.bytesPerLine() + x]++;
        }
        int none = 0, twice = 0;
        for (int y = 0; y < 700; y++)
            for (int x = 0; x < 1000; x++) {
                int c = cover.bits()[y * cover.bytesPerLine() + x];
                none += c == 0;
                twice += c > 1;
            }
        EXPECT_EQ(twice, 0);
        // Layout 32 has 36 cells, and its last two tiles fill the bottom row up to x = 333. That
        // row starts at y = 583 and is 117 high, so 667 x 117 = 78039 pixels stay uncovered.
        EXPECT_EQ(none, r.n == 32 ? (1000 - 333) * 117 : 0);
    }
}

TEST_F(VideoGridTest, UnknownLayoutNumbersChangeNothing)
{
    QList<VideoWidget*> before = tiles();
    for (int n : {0, 2, 3, 33, -4, 64})
        grid.setLayout(n);
    // Comparing pointers shows that the tiles were not even rebuilt, which equal row counts alone
    // would not.
    EXPECT_EQ(tiles(), before);
    EXPECT_EQ(grid.rows(), 2);
    EXPECT_EQ(grid.widgetAt(-1), nullptr);
    EXPECT_EQ(grid.widgetAt(grid.widgetCount()), nullptr);
}

TEST_F(VideoGridTest, ResizeReplacesTiles)
{
    grid.setLayout(9);
    // Only the event carries 300 x 300; the grid itself still measures 1000 x 700. Tile 4, the
    // middle one of nine, lands on 100 x 100 cells only if the tiles are placed by the size in the
    // event.
    QResizeEvent ev(QSize(300, 300), grid.size());
    QCoreApplication::sendEvent(&grid, &ev);
    EXPECT_EQ(grid.widgetAt(4)->geometry(), QRect(100, 100, 100, 100));
}

// Playing tiles move to the new zones in their old order without reopening; idle ones go.
TEST_F(VideoGridTest, PlayingTilesSurviveALayoutChange)
{
    playOn(0, 0);
    playOn(2, 2);
    playOn(3, 3);
    QList<VideoWidget*> old = tiles();
    // Tile 1 was left idle and is deleted by the layout change. The QPointer turns null then,
    // whereas old[1] keeps a dangling address that must not be used afterwards.
    QPointer<VideoWidget> idle = old[1];
    int made = players.created;

    // The grid already shows four tiles, yet asking for the same number still lays them out anew:
    // idle tile 1 goes, the playing tiles close up, and a fresh tile takes the last zone.
    grid.setLayout(4);
    EXPECT_TRUE(idle.isNull());
    EXPECT_EQ(grid.widgetAt(0), old[0]);
    EXPECT_EQ(grid.widgetAt(1), old[2]);
    EXPECT_EQ(grid.widgetAt(2), old[3]);
    EXPECT_TRUE(grid.widgetAt(3)->url().isEmpty());
    EXPECT_EQ(players.created, made + 1) << "only the new tile's standby player; no stream reopened";
    EXPECT_EQ(grid.widgetAt(1)->geometry(), QRect(500, 0, 500, 350));
    // Three playing tiles fit into four zones, so none has to wait.
    EXPECT_EQ(grid.poolCount(), 0);
}

TEST_F(VideoGridTest, SurplusTilesWaitMutedInThePool)
{
    grid.setLayout(9);
    for (int i = 0; i < 6; i++)
        playOn(i, i);
    for (int i = 0; i < 6; i++) {
        grid.widgetAt(i)->player()->notify(PLAYER_PLAYING);
    }
    // The tiles take the states sent above only when queued events are delivered.
    deliverQueued();

    grid.setLayout(4);
    EXPECT_EQ(urls(), QStringList({camUrl(0), camUrl(1), camUrl(2), camUrl(3)}));
    // Six playing tiles meet four zones: cameras 0 to 3 stay and 4 and 5 go to the pool in that
    // order.
    ASSERT_EQ(grid.poolCount(), 2);
    for (int i = 0; i < 2; i++) {
        VideoWidget* w = grid.poolAt(i);
        EXPECT_EQ(w->url(), camUrl(4 + i));
        EXPECT_FALSE(w->isVisible());
        EXPECT_TRUE(w->isMuted());
        EXPECT_EQ(static_cast<FakePlayer*>(w->player())->volume, 0);
    }

    // The tiles hidden by the next change go ahead of those already waiting.
    grid.setLayout(1);
    EXPECT_EQ(urls(), QStringList({camUrl(0)}));
    QStringList pool;
    for (int i = 0; i < grid.poolCount(); i++)
        pool << grid.poolAt(i)->url();
    // Cameras 1 to 3 were just hidden and are placed before 4 and 5, which were already waiting. A
    // larger layout thus brings back the tiles seen last.
    EXPECT_EQ(pool, QStringList({camUrl(1), camUrl(2), camUrl(3), camUrl(4), camUrl(5)}));

    // Back on screen, a tile is heard again.
    grid.setLayout(4);
    EXPECT_FALSE(grid.widgetAt(1)->isMuted());
    EXPECT_EQ(static_cast<FakePlayer*>(grid.widgetAt(1)->player())->volume, 255);
}

// A tile nobody sees (put away in the pool, or in a minimised window) tells its player, which
// then decodes without converting or drawing; back on screen it tells it again. A player made
// while the tile is away starts unseen.
TEST_F(VideoGridTest, TilesNobodySeesTellTheirPlayers)
{
    // Without a shown window no tile would be visible and every check below for a seen tile would
    // fail.
    grid.show();
    for (int i = 0; i < 4; i++)
        playOn(i, i);
    // Asks the tile for its player on each call, because slotReconn() gives it a new one and a
    // kept pointer would refer to the old.
    auto seen = [](VideoWidget* w) { return static_cast<FakePlayer*>(w->player())->shown(); };
    for (VideoWidget* w : tiles())
        EXPECT_TRUE(seen(w)) << w->url().toStdString();

    grid.setLayout(1);
    ASSERT_EQ(grid.poolCount(), 3);
    EXPECT_TRUE(seen(grid.widgetAt(0)));
    for (int i = 0; i < grid.poolCount(); i++)
        EXPECT_FALSE(seen(grid.poolAt(i))) << "pooled tile " << i;

    grid.poolAt(0)->slotReconn();
    EXPECT_FALSE(seen(grid.poolAt(0))) << "a new player of a pooled tile";

    grid.showMinimized();
    EXPECT_FALSE(seen(grid.widgetAt(0))) << "minimised";
    grid.showNormal();
    EXPECT_TRUE(seen(grid.widgetAt(0))) << "restored";

    // The tile on screen and the three in the pool fill the four zones exactly, so each one
    // checked here has its camera.
    grid.setLayout(4);
    for (VideoWidget* w : tiles())
        EXPECT_TRUE(seen(w)) << w->url().toStdString() << " back on screen";
}

TEST_F(VideoGridTest, StopAllAndMuteAllReachThePool)
{
    grid.setLayout(9);
    for (int i = 0; i < 6; i++)
        playOn(i, i);
    grid.setLayout(4);
    ASSERT_EQ(grid.poolCount(), 2);
    QPointer<VideoWidget> pooled = grid.poolAt(0);

    grid.muteAll();
    EXPECT_TRUE(grid.widgetAt(0)->isMuted());
    EXPECT_TRUE(pooled->isMuted());

    // Tiles on screen stay and only lose their stream, while those in the pool are deleted.
    grid.stopAll();
    for (VideoWidget* w : tiles())
        EXPECT_TRUE(w->url().isEmpty());
    EXPECT_EQ(grid.poolCount(), 0);
    EXPECT_TRUE(pooled.isNull());
    // Each of the four remaining tiles holds one unopened player, so any surplus here is a player
    // that outlived its stream or its tile.
    EXPECT_EQ(players.alive.size(), grid.widgetCount()) << "only the standby players are left";
}

TEST_F(VideoGridTest, CustomZonesTakeTheirPooledTile)
{
    grid.setLayout(9);
    for (int i = 0; i < 4; i++)
        playOn(i, i);
    grid.setLayout(1);   // tiles 1..3 wait in the pool
    ASSERT_EQ(grid.poolCount(), 3);
    VideoWidget* third = grid.poolAt(2);

    // The arguments are left, right, top and bottom cell, counted from 0 and inclusive. This zone
    // covers columns 0 to 1 of row 0, which in a 2 x 2 grid of 1000 x 700 is 1000 x 350.
    LayoutZone wide(0, 1, 0, 0);
    wide.url = camUrl(3);
    LayoutZone other(0, 0, 1, 1);
    other.url = "rtsp://192.0.2.99/none";
    int made = players.created;

    // First: the 1-tile layout's tile goes to the pool front; cam 3's zone finds its own tile.
    grid.setZoneLayout(2, 2, {wide, other});
    EXPECT_EQ(grid.widgetAt(0), third);
    EXPECT_EQ(grid.widgetAt(0)->geometry(), QRect(0, 0, 1000, 350));
    EXPECT_EQ(grid.widgetAt(1)->url(), camUrl(0)) << "no match: the pool's first tile, still on its stream";
    EXPECT_EQ(players.created, made);

    // With the pool empty a zone plays its own stream.
    grid.stopAll();
    LayoutZone own(0, 0, 0, 0);
    own.url = other.url;
    grid.setZoneLayout(1, 1, {own});
    ASSERT_EQ(grid.widgetCount(), 1);
    EXPECT_EQ(grid.widgetAt(0)->url(), other.url);
    EXPECT_NE(grid.widgetAt(0)->player(), nullptr);
}

// Rows and cols stay in 1..64 and a zone must lie inside the grid, so no division by zero and
// no tile out of sight.
TEST_F(VideoGridTest, ZoneLayoutIsCheckedAgainstTheGrid)
{
    struct Row
    {
        const char* name;
        int rows, cols;
        QList<LayoutZone> zones;
        int wantRows, wantCols, wantCount;
    };
    // Each row holds exactly one acceptable zone, so wantCount is 1 throughout. In the second row
    // 500 columns become 64 and the zone sits in the very last cell, column 63 of row 1, which
    // must still be accepted. In the last row one zone starts at column -1 and one runs from
    // column 2 back to 1; only the third, covering all nine cells, is kept.
    const Row table[] = {
        {"zero rows and cols", 0, 0, {LayoutZone(0, 0, 0, 0)}, 1, 1, 1},
        {"too many cols", 2, 500, {LayoutZone(63, 63, 1, 1)}, 2, 64, 1},
        {"zone past the right edge", 2, 2, {LayoutZone(0, 0, 0, 0), LayoutZone(1, 2, 0, 0)}, 2, 2, 1},
        {"zone below the grid", 2, 2, {LayoutZone(0, 0, 2, 2), LayoutZone(1, 1, 1, 1)}, 2, 2, 1},
        {"negative or reversed", 3, 3, {LayoutZone(-1, 0, 0, 0), LayoutZone(2, 1, 0, 0), LayoutZone(0, 2, 0, 2)}, 3, 3, 1},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.name);
        grid.setZoneLayout(r.rows, r.cols, r.zones);
        EXPECT_EQ(grid.rows(), r.wantRows);
        EXPECT_EQ(grid.cols(), r.wantCols);
        EXPECT_EQ(grid.widgetCount(), r.wantCount);
        for (VideoWidget* w : tiles())
            EXPECT_TRUE(QRect(0, 0, 1000, 700).contains(w->geometry()));
    }
}

TEST_F(VideoGridTest, GetLayoutReportsWhatTilesPlayNow)
{
    LayoutZone a(0, 0, 0, 0);
    a.url = camUrl(1);
    a.ip = "192.0.2.11";
    a.port = 80;
    LayoutZone b(1, 1, 0, 0);
    grid.setZoneLayout(1, 2, {a, b});
    // From here the tiles differ from the zones they were made from: the first is closed and the
    // second plays something its zone never named. The report has to follow the tiles.
    grid.widgetAt(0)->slotCloseVideo();
    grid.widgetAt(1)->playUrl(camUrl(2), "u", "p", "192.0.2.12", 8080);

    int rows = 0, cols = 0;
    QList<LayoutZone> zones;
    // Were the list appended to instead of cleared, it would hold three zones and not two.
    zones << LayoutZone();   // emptied first
    grid.getLayout(rows, cols, zones);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(cols, 2);
    ASSERT_EQ(zones.size(), 2);
    EXPECT_TRUE(zones[0].url.isEmpty());
    EXPECT_EQ(zones[0].port, 0);
    EXPECT_EQ(zones[1].url, camUrl(2));
    EXPECT_EQ(zones[1].acct, "u");
    EXPECT_EQ(zones[1].pass, "p");
    EXPECT_EQ(zones[1].ip, "192.0.2.12");
    EXPECT_EQ(zones[1].port, 8080);
    EXPECT_EQ(zones[1].left, 1);
}

TEST_F(VideoGridTest, FindingTiles)
{
    // Has to exist before the first lookup, whose log line is checked; the texts must match to the
    // character.
    LogCapture cap;
    EXPECT_EQ(grid.freeOrFirstWidget(), grid.widgetAt(0));
    EXPECT_TRUE(cap.contains("[WidgetManager] 🆕 Using free widget for new stream"));
    for (int i = 0; i < 4; i++)
        playOn(i, i);
    // The two lookups part when every tile plays: idleWidget() gives null, while
    // freeOrFirstWidget() falls back to the first tile, which is then in use.
    EXPECT_EQ(grid.idleWidget(), nullptr);
    EXPECT_EQ(grid.freeOrFirstWidget(), grid.widgetAt(0));
    EXPECT_TRUE(cap.contains("[WidgetManager] ⚙️ No free widget — using first one"));
    EXPECT_EQ(grid.findWidget("192.0.2.12", 80), grid.widgetAt(2));
    // Host and port must both match: the same host with another port finds nothing.
    EXPECT_EQ(grid.findWidget("192.0.2.12", 81), nullptr);

    // An empty zone list leaves the grid without tiles, the one case here in which
    // freeOrFirstWidget() gives null.
    grid.setZoneLayout(1, 1, {});
    EXPECT_EQ(grid.freeOrFirstWidget(), nullptr);
    EXPECT_TRUE(cap.contains("[WidgetManager] ❌ No available VideoWidget"));
}

TEST_F(VideoGridTest, OneSelectedTileAtATime)
{
    EXPECT_EQ(grid.selectedWidget(), nullptr);
    QTest::mouseClick(grid.widgetAt(2)->surface(), Qt::LeftButton);
    EXPECT_EQ(grid.selectedWidget(), grid.widgetAt(2));
    QTest::mouseClick(grid.widgetAt(1)->surface(), Qt::LeftButton);
    EXPECT_EQ(grid.selectedWidget(), grid.widgetAt(1));
    EXPECT_FALSE(grid.widgetAt(2)->isSelected());
    grid.slotWidgetSelecting(nullptr);
    EXPECT_EQ(grid.selectedWidget(), nullptr) << "a null tile clears the selection";
}

TEST(VideoGridLifetimeTest, FullScreenTileGoesWithItsGrid)
{
    // Declared first so that it outlives the grid and the tile, as the base class does in the
    // fixture tests.
    LiveviewFixture fx;
    QPointer<VideoWidget> tile;
    {
        QWidget top;
        top.setProperty("isTopWindow", true);
        WidgetManager* grid = new WidgetManager(&top);
        tile = grid->widgetAt(1);
        tile->playUrl(camUrl(1), "", "", "", 0);
        tile->slotFullscreen();
        // The tile must really have become a window of its own, or its end would only show what
        // happens to an ordinary child.
        ASSERT_TRUE(tile->isWindow());
        // The grid is deleted while its parent still lives, so the tile's end comes from the grid
        // and not from the parent. Qt takes a deleted child off its parent, so top does not delete
        // it again.
        delete grid;
    }
    EXPECT_TRUE(tile.isNull());
}

TEST(VideoGridCurrentTest, CurrentGridIsForgottenWithIt)
{
    LiveviewFixture fx;
    auto* first = new WidgetManager;
    EXPECT_EQ(g_pWidgetManager.data(), first);
    {
        WidgetManager second;
        // The grid made last is the current one. When it goes the pointer becomes null and does
        // not return to the first grid, though that one is still alive.
        EXPECT_EQ(g_pWidgetManager.data(), &second);
    }
    EXPECT_EQ(g_pWidgetManager.data(), nullptr);
    delete first;
}

// A 2 x 2 wall in four states. With MARLUNE_SCREENSHOT_DIR set the picture is kept there.
TEST_F(VideoGridTest, ScreenshotOfFourTiles)
{
    QImage pattern(320, 240, QImage::Format_RGB888);
    {
        // The painter has its own block because it must finish before the image is used. Eight
        // bars of 40 pixels fill the 320 pixel width.
        QPainter p(&pattern);
        const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
        for (int i = 0; i < 8; i++)
            p.fillRect(i * 40, 0, 40, 240, bars[i]);
    }
    grid.resize(800, 600);
    grid.setLayout(4);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

    const int codes[] = {PLAYER_PLAYING, PLAYER_CONNECTING, PLAYER_NOSIGNAL, PLAYER_AUTHFAIL};
    for (int i = 0; i < 4; i++) {
        playOn(i, i);
        // The player is fetched after playOn(), since starting a stream gives the tile a new
        // player and the earlier one would be the wrong sender.
        static_cast<FakePlayer*>(grid.widgetAt(i)->player())->sendState(codes[i]);
    }
    deliverQueued();
    // The fake player brings no pictures, so one is set by hand, after the states have been
    // delivered.
    grid.widgetAt(0)->surface()->setFrameImage(pattern, 1);
    QTest::mouseClick(grid.widgetAt(3)->surface(), Qt::LeftButton);
    deliverQueued();

    QImage shot = grid.grab().toImage();
    const QByteArray dir = qgetenv("MARLUNE_SCREENSHOT_DIR");
    // Without the variable nothing is written and only the checks below count.
    if (!dir.isEmpty()) {
        shot.save(QDir(QString::fromLocal8Bit(dir)).filePath("video_grid_2x2.png"));
        // What the X server shows, native tile windows included.
        grid.screen()->grabWindow(grid.winId()).save(QDir(QString::fromLocal8Bit(dir)).filePath("video_grid_2x2_screen.png"));
    }

    // Tile 0 shows the pattern filling its surface: the fourth bar (green) sits left of centre.
    EXPECT_EQ(shot.pixelColor(170, 150), QColor(Qt::green));
    EXPECT_EQ(grid.widgetAt(1)->surface()->text(), "Connecting");
    EXPECT_EQ(grid.widgetAt(2)->surface()->text(), "NO Signal");
    EXPECT_EQ(grid.widgetAt(3)->surface()->text(), "Authenticate failed");
    // The point 400, 300 is the top left corner of tile 3, the one clicked above, so it lies on
    // that tile's frame and not on its picture area.
    EXPECT_EQ(shot.pixelColor(400, 300), QColor(170, 85, 255)) << "the selected tile's frame";
}

} // namespace
