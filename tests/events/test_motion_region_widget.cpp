// The region editor: fractions out and in against the widget's size, the click grammar (left
// adds, right or double click closes, a new left click restarts) and what it paints.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include "../app/app_instance.h"
#include "../app/client_test_support.h"
#include "MotionRegionWidget.h"

namespace {

class MotionRegionEditor : public ::testing::Test
{
protected:
    void SetUp() override { testApplication(); }
};

struct FractionCase
{
    const char* name;
    int w, h;
    QPoint vertex;      // clicked in widget pixels
    double fx, fy;      // expected fraction
};

TEST_F(MotionRegionEditor, ClickedVertexComesOutAsFractionOfTheSize)
{
    const FractionCase cases[] = {
        {"centre of 400x300", 400, 300, QPoint(200, 150), 0.5, 0.5},
        {"left edge", 400, 300, QPoint(0, 3), 0.0, 0.01},
        {"quarter of 800x600", 800, 600, QPoint(200, 450), 0.25, 0.75},
        {"odd size", 401, 301, QPoint(100, 43), 100.0 / 401.0, 43.0 / 301.0},
    };
    for (const FractionCase& c : cases) {
        SCOPED_TRACE(c.name);
        MotionRegionWidget w;
        w.resize(c.w, c.h);
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, c.vertex);
        QTest::mouseClick(&w, Qt::RightButton, Qt::NoModifier, QPoint(1, 1));
        const QList<QPointF> pts = w.getPoints();
        ASSERT_EQ(pts.size(), 1);
        EXPECT_DOUBLE_EQ(pts[0].x(), c.fx);
        EXPECT_DOUBLE_EQ(pts[0].y(), c.fy);
    }
}

struct SetCase
{
    const char* name;
    int w, h;
    QPointF fraction;
    QPoint expectFromRoundTrip;  // vertex in pixels, read back via a 1x1 scale of fractions
};

TEST_F(MotionRegionEditor, SetPointsCutsTowardZeroAndAppends)
{
    // 0.5 of 401 is 200.5 and of 301 is 150.5: the vertex is (200, 150), not rounded up.
    const SetCase cases[] = {
        {"half of 401x301", 401, 301, QPointF(0.5, 0.5), QPoint(200, 150)},
        {"half of 400x300", 400, 300, QPointF(0.5, 0.5), QPoint(200, 150)},
        {"0.999 of 100x100", 100, 100, QPointF(0.999, 0.999), QPoint(99, 99)},
        {"whole", 640, 480, QPointF(1.0, 1.0), QPoint(640, 480)},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        MotionRegionWidget w;
        w.resize(c.w, c.h);
        w.setPoints({c.fraction});
        const QList<QPointF> pts = w.getPoints();
        ASSERT_EQ(pts.size(), 1);
        EXPECT_DOUBLE_EQ(pts[0].x() * c.w, c.expectFromRoundTrip.x());
        EXPECT_DOUBLE_EQ(pts[0].y() * c.h, c.expectFromRoundTrip.y());
    }

    MotionRegionWidget w;
    w.resize(400, 300);
    w.setPoints({QPointF(0.25, 0.25), QPointF(0.5, 0.5)});
    w.setPoints({QPointF(0.75, 0.75)});
    w.setPoints({});
    const QList<QPointF> pts = w.getPoints();
    ASSERT_EQ(pts.size(), 3) << "setPoints appends to the vertices it already has";
    EXPECT_EQ(pts[0], QPointF(0.25, 0.25));
    EXPECT_EQ(pts[1], QPointF(0.5, 0.5));
    EXPECT_EQ(pts[2], QPointF(0.75, 0.75));
}

TEST_F(MotionRegionEditor, ClickGrammar)
{
    struct Step
    {
        enum Kind { Left, Right, Double, Middle } kind;
        QPoint at;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<QPoint> expect;  // vertices in widget pixels of a 100x100 widget
    };
    const Case cases[] = {
        {"left then right: one vertex", {{Step::Left, {10, 20}}, {Step::Right, {90, 90}}}, {{10, 20}}},
        {"three lefts then right",
         {{Step::Left, {10, 10}}, {Step::Left, {50, 10}}, {Step::Left, {50, 50}}, {Step::Right, {0, 0}}},
         {{10, 10}, {50, 10}, {50, 50}}},
        {"a new left click after a finished polygon restarts",
         {{Step::Left, {10, 10}}, {Step::Left, {50, 10}}, {Step::Right, {0, 0}}, {Step::Left, {70, 80}},
          {Step::Right, {0, 0}}},
         {{70, 80}}},
        {"double click closes after adding its vertex",
         {{Step::Left, {10, 10}}, {Step::Double, {30, 40}}, {Step::Left, {60, 60}}, {Step::Right, {0, 0}}},
         {{60, 60}}},
        {"a right click while idle does nothing", {{Step::Right, {5, 5}}, {Step::Middle, {6, 6}}}, {}},
        {"middle button also closes", {{Step::Left, {1, 2}}, {Step::Middle, {3, 4}}, {Step::Left, {5, 6}}},
         {{5, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionRegionWidget w;
        w.resize(100, 100);
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::Left: QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, s.at); break;
            case Step::Right: QTest::mouseClick(&w, Qt::RightButton, Qt::NoModifier, s.at); break;
            case Step::Middle: QTest::mouseClick(&w, Qt::MiddleButton, Qt::NoModifier, s.at); break;
            case Step::Double:
                // A double click arrives as press, release, press, double-click, release.
                QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, s.at);
                break;
            }
        }
        const QList<QPointF> pts = w.getPoints();
        std::vector<QPoint> got;
        for (const QPointF& p : pts)
            got.push_back(QPoint(qRound(p.x() * 100), qRound(p.y() * 100)));
        EXPECT_EQ(got, c.expect);
    }
}

TEST_F(MotionRegionEditor, DoubleClickEndsDrawingSoMovesNoLongerTrack)
{
    MotionRegionWidget w;
    w.resize(100, 100);
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(w.hasMouseTracking());
    QTest::mouseDClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_FALSE(w.hasMouseTracking());
}

bool dark(const QImage& img, int x, int y)
{
    return qGray(img.pixel(x, y)) < 100;
}

TEST_F(MotionRegionEditor, PaintsSnapshotAndClosedOutline)
{
    QImage white(40, 30, QImage::Format_RGB32);
    white.fill(Qt::white);

    MotionRegionWidget w;
    w.resize(400, 300);
    w.setImage(white);
    // A rectangle (100,75)-(300,225): the closing edge runs up the left side at x = 100.
    w.setPoints({QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.75, 0.75), QPointF(0.25, 0.75)});
    const QImage shot = w.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(400, 300));
    struct Px
    {
        const char* name;
        int x, y;
        bool dark;
    };
    const Px px[] = {
        {"top edge", 200, 75, true},
        {"right edge", 300, 150, true},
        {"bottom edge", 200, 225, true},
        {"closing edge", 100, 150, true},
        {"inside not filled", 200, 150, false},
        {"snapshot scaled to the corner", 399, 299, false},
        {"snapshot at origin", 0, 0, false},
    };
    for (const Px& p : px) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(dark(shot, p.x, p.y), p.dark);
    }
    saveShot(shot, "motion_region_widget.png");
}

TEST_F(MotionRegionEditor, WhileDrawingTheBandRunsToTheCursorNotBackToTheStart)
{
    QImage white(40, 30, QImage::Format_RGB32);
    white.fill(Qt::white);
    MotionRegionWidget w;
    w.resize(400, 300);
    w.setImage(white);
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(100, 75));
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(300, 75));
    QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(300, 225));
    // Sent straight to the widget: a hidden widget gets no moves from the window system.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 225), w.mapToGlobal(QPointF(200, 225)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
    QImage shot = w.grab().toImage();
    EXPECT_TRUE(dark(shot, 250, 225)) << "rubber band to the cursor";
    EXPECT_FALSE(dark(shot, 150, 225)) << "band stops at the cursor";
    EXPECT_FALSE(dark(shot, 100, 150)) << "no closing edge while drawing";

    QTest::mouseClick(&w, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    shot = w.grab().toImage();
    EXPECT_TRUE(dark(shot, 200, 150)) << "closed: last vertex back to the first (diagonal)";
    EXPECT_FALSE(dark(shot, 250, 225)) << "no band after closing";
}

TEST_F(MotionRegionEditor, NoSnapshotPaintsBlack)
{
    MotionRegionWidget w;
    w.resize(120, 90);
    const QImage shot = w.grab().toImage();
    EXPECT_TRUE(dark(shot, 0, 0));
    EXPECT_TRUE(dark(shot, 119, 89));
    EXPECT_EQ(w.getPoints().size(), 0);
}

}  // namespace
