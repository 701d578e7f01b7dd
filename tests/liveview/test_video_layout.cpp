#include "VideoLayout.h"

#include <gtest/gtest.h>

namespace {

TEST(LayoutZone, NewZoneHasBoundsEmptyTextsAndPortZero)
{
    LayoutZone z(1, 2, 3, 4);
    EXPECT_EQ(z.left, 1);
    EXPECT_EQ(z.right, 2);
    EXPECT_EQ(z.top, 3);
    EXPECT_EQ(z.bottom, 4);
    EXPECT_TRUE(z.url.isEmpty());
    EXPECT_TRUE(z.acct.isEmpty());
    EXPECT_TRUE(z.pass.isEmpty());
    EXPECT_TRUE(z.ip.isEmpty());
    EXPECT_EQ(z.port, 0);

    VideoLayout layout;
    EXPECT_EQ(layout.rows, 0);
    EXPECT_EQ(layout.cols, 0);
    EXPECT_TRUE(layout.zones.isEmpty());
}

TEST(LayoutZone, CellsCoveredByInclusiveBounds)
{
    struct Row { const char* name; LayoutZone zone; int cells; };
    const Row rows[] = {
        {"single tile", LayoutZone(0, 0, 0, 0), 1},
        {"2x2 of a 3x3 grid", LayoutZone(0, 1, 0, 1), 4},
        {"3x3 zone of the 8 layout", LayoutZone(0, 2, 0, 2), 9},
        {"one row, three columns", LayoutZone(1, 3, 2, 2), 3},
        {"right before left", LayoutZone(2, 1, 0, 0), 0},
        {"bottom before top", LayoutZone(0, 0, 3, 2), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.zone.cellCount(), r.cells);
    }
}

TEST(VideoLayout, ZonesAreValuesInTileOrder)
{
    VideoLayout a;
    a.rows = 1;
    a.cols = 1;
    a.zones.append(LayoutZone(0, 0, 0, 0));
    a.zones[0].url = "rtsp://10.0.0.1/main";
    a.zones.append(LayoutZone(1, 1, 0, 0));

    VideoLayout b = a;
    b.zones[0].url = "rtsp://10.0.0.2/main";
    b.zones[0].port = 554;
    EXPECT_EQ(a.zones[0].url, "rtsp://10.0.0.1/main") << "a copy never changes the original";
    EXPECT_EQ(a.zones[0].port, 0);
    EXPECT_EQ(b.zones[1].left, 1) << "order kept";
}

}  // namespace
