/*
 * Checks where a UMSlider goes when it is clicked and what its tooltip says under a moving
 * pointer. Press, release and move events go to sliders of a fixed size, so the wanted values
 * follow from the pointer's x and the width.
 */
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "UMSlider.h"
#include "liveview_test_support.h"

namespace {

void clickAt(QWidget* w, int x, int y)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, QPoint(x, y));
}

struct ClickRow
{
    const char* name;
    Qt::Orientation orientation;
    int min, max, x, y;
    int want;
};

// One press moves straight to the clicked place; only that value is reported.
TEST(UMSliderTest, ClickJumpsToThePlace)
{
    testApplication();
    const ClickRow rows[] = {
        {"middle", Qt::Horizontal, 0, 100, 100, 5, 50},
        {"left edge gives the minimum", Qt::Horizontal, 0, 100, 0, 5, 0},
        {"far right from the handle", Qt::Horizontal, 0, 100, 180, 5, 90},
        {"offset range", Qt::Horizontal, -50, 50, 50, 5, -25},
        {"vertical uses x and width", Qt::Vertical, 0, 100, 150, 190, 75},
    };
    for (const ClickRow& r : rows) {
        SCOPED_TRACE(r.name);
        UMSlider s(r.orientation);
        s.setRange(r.min, r.max);
        s.setValue(r.min);
        // At 200 wide, x 180 on 0..100 gives 90, and x 50 on -50..50 gives -50 + 25 = -25.
        s.resize(200, 200);
        QSignalSpy spy(&s, &QSlider::valueChanged);
        clickAt(&s, r.x, r.y);
        EXPECT_EQ(s.value(), r.want);
        ASSERT_LE(spy.count(), 1) << "no page-step value on the way";
        if (r.want != r.min) {
            // -999 lies outside the rows' ranges, so a missing signal fails here.
            EXPECT_EQ(spy.count() ? spy.at(0).at(0).toInt() : -999, r.want);
        }
    }
}

TEST(UMSliderTest, HoverShowsPercentage)
{
    testApplication();
    UMSlider s(Qt::Horizontal);
    // The percentage is cut, not rounded: at 300 wide, x 299 is 99.67 and reads 99%.
    s.resize(300, 20);
    // No button held: mouse tracking alone brings the move.
    for (auto [x, want] : {std::pair<int, const char*>{100, "33%"}, {299, "99%"}, {0, "0%"}}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), QPointF(x, 10), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&s, &move);
        EXPECT_EQ(s.toolTip(), want);
    }
}

} // namespace
