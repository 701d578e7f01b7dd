// The zone editor and the custom layout dialog: zones made by dragging with the mouse, the
// refusals (overlap, drops from outside), the grid sizes, and what the dialog hands back.
#include "ZoneConfig.h"
#include "CustomLayoutWidget.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "../app/client_test_support.h"
#include "../app/device_test_support.h"
#include "../app/drag_helper.h"
#include "DeviceData.h"
#include "DeviceDragText.h"
#include "DeviceModel.h"
#include "DeviceTree.h"
#include "liveview_test_support.h"
#include "missing_peer.h"

namespace {

// Readable failure output for zones.
struct Bounds
{
    int left, right, top, bottom;
    bool operator==(const Bounds& o) const
    {
        return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
    }
};
void PrintTo(const Bounds& b, std::ostream* os)
{
    *os << "(" << b.left << "," << b.right << "," << b.top << "," << b.bottom << ")";
}
std::vector<Bounds> bounds(const QList<LayoutZone>& zones)
{
    std::vector<Bounds> out;
    for (const LayoutZone& z : zones)
        out.push_back({z.left, z.right, z.top, z.bottom});
    return out;
}

void send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Press at the first point, move through the others with the left button held, release.
void drag(QWidget* w, std::initializer_list<QPoint> path)
{
    auto it = path.begin();
    send(w, QEvent::MouseButtonPress, *it, Qt::LeftButton, Qt::LeftButton);
    QPoint last = *it;
    for (++it; it != path.end(); ++it) {
        send(w, QEvent::MouseMove, *it, Qt::NoButton, Qt::LeftButton);
        last = *it;
    }
    send(w, QEvent::MouseButtonRelease, last, Qt::LeftButton, Qt::NoButton);
}

// A 160 x 90 editor of 9 x 16 cells: each cell is 10 x 10 pixels, cell (c, r) spans
// x = 10c .. 10c + 9, y = 10r .. 10r + 9.
class ZoneConfigTest : public ::testing::Test, public LiveviewFixture
{
protected:
    void SetUp() override { z.resize(160, 90); }
    static QPoint cell(int c, int r) { return QPoint(10 * c + 5, 10 * r + 5); }
    ZoneConfig z;
};

TEST_F(ZoneConfigTest, DraggingMakesZones)
{
    const struct
    {
        const char* name;
        std::vector<QPoint> path;
        std::vector<Bounds> want;
    } rows[] = {
        {"a click makes no zone", {cell(3, 3)}, {}},
        {"a move onto the press point makes one cell", {cell(3, 3), cell(3, 3)}, {{3, 3, 3, 3}}},
        {"a drag within one cell makes one cell", {cell(2, 2), cell(2, 2) + QPoint(2, 3)}, {{2, 2, 2, 2}}},
        {"a drag up and left is the same rectangle", {cell(6, 5), cell(4, 3)}, {{4, 6, 3, 5}}},
        {"past the bottom right corner clamps", {QPoint(3, 3), QPoint(500, 400)}, {{0, 15, 0, 8}}},
        {"past the top left corner clamps", {cell(2, 2), QPoint(-40, -40)}, {{0, 2, 0, 2}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        z.slotClearZone();
        if (r.path.size() == 1) {
            send(&z, QEvent::MouseButtonPress, r.path[0], Qt::LeftButton, Qt::LeftButton);
            send(&z, QEvent::MouseButtonRelease, r.path[0], Qt::LeftButton, Qt::NoButton);
        } else {
            send(&z, QEvent::MouseButtonPress, r.path[0], Qt::LeftButton, Qt::LeftButton);
            for (size_t i = 1; i < r.path.size(); i++)
                send(&z, QEvent::MouseMove, r.path[i], Qt::NoButton, Qt::LeftButton);
            send(&z, QEvent::MouseButtonRelease, r.path.back(), Qt::LeftButton, Qt::NoButton);
        }
        EXPECT_EQ(bounds(z.zones()), r.want);
    }
    // A move without the left button held is only hovering.
    z.slotClearZone();
    send(&z, QEvent::MouseButtonPress, cell(1, 1), Qt::RightButton, Qt::RightButton);
    send(&z, QEvent::MouseMove, cell(4, 4), Qt::NoButton, Qt::RightButton);
    send(&z, QEvent::MouseButtonRelease, cell(4, 4), Qt::RightButton, Qt::NoButton);
    send(&z, QEvent::MouseMove, cell(6, 6), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(z.zones().isEmpty());
}

TEST_F(ZoneConfigTest, ZonesNeverOverlap)
{
    drag(&z, {cell(5, 0), cell(5, 8)});     // column 5, top to bottom
    ASSERT_EQ(bounds(z.zones()), std::vector<Bounds>({{5, 5, 0, 8}}));

    // Crossing the column keeps the last extent that touched no occupied cell.
    drag(&z, {cell(1, 1), cell(3, 2), cell(8, 2), cell(9, 4)});
    EXPECT_EQ(bounds(z.zones()), std::vector<Bounds>({{5, 5, 0, 8}, {1, 3, 1, 2}}));

    // A drag that starts in a zone, or whose pointer rests in one, makes nothing.
    drag(&z, {cell(5, 4), cell(7, 6)});
    drag(&z, {cell(10, 1), cell(5, 1)});
    EXPECT_EQ(z.zones().size(), 2);

    // Right of the column the cells are free.
    drag(&z, {cell(6, 0), cell(15, 8)});
    EXPECT_EQ(bounds(z.zones()), std::vector<Bounds>({{5, 5, 0, 8}, {1, 3, 1, 2}, {6, 15, 0, 8}}));

    // Every cell of a zone's drawn rectangle finds it; a grid line between zones finds the
    // neighbour within a pixel.
    EXPECT_EQ(z.zoneAt(cell(5, 8)), 0);
    EXPECT_EQ(z.zoneAt(cell(2, 2)), 1);
    EXPECT_EQ(z.zoneAt(cell(0, 0)), -1);
}

TEST_F(ZoneConfigTest, GridSizes)
{
    drag(&z, {cell(0, 0), cell(1, 1)});
    z.setGrid(9, 16);                   // the same size keeps the zones
    EXPECT_EQ(z.zones().size(), 1);
    const struct
    {
        int rows, cols;
        bool taken;
    } rows[] = {{0, 4, false}, {4, 0, false}, {-1, 4, false}, {65, 4, false}, {4, 65, false},
                {64, 64, true}, {1, 1, true}, {9, 16, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rows << " x " << r.cols);
        const int before = z.zones().size();
        const int rowsBefore = z.rows();
        z.setGrid(r.rows, r.cols);
        if (r.taken) {
            EXPECT_EQ(z.rows(), r.rows);
            EXPECT_EQ(z.cols(), r.cols);
            EXPECT_TRUE(z.zones().isEmpty()) << "a new size discards the zones";
        } else {
            EXPECT_EQ(z.rows(), rowsBefore);
            EXPECT_EQ(z.zones().size(), before);
        }
        drag(&z, {QPoint(1, 1), QPoint(2, 2)});
    }

    // 64 x 64 on 640 x 640: ten pixels a cell, the last cell reachable, the corner clamped.
    z.setGrid(64, 64);
    z.resize(640, 640);
    drag(&z, {QPoint(635, 635), QPoint(639, 639)});
    drag(&z, {QPoint(5, 5), QPoint(700, 625)});
    EXPECT_EQ(bounds(z.zones()), std::vector<Bounds>({{63, 63, 63, 63}, {0, 63, 0, 62}}));
    // Deleting a zone frees its cells.
    z.slotClearZone();
    drag(&z, {QPoint(5, 5), QPoint(700, 700)});
    EXPECT_EQ(bounds(z.zones()), std::vector<Bounds>({{0, 63, 0, 63}}));
}

// The context menu: both entries over a zone, "Clear Zones" elsewhere, nothing without zones.
TEST_F(ZoneConfigTest, ContextMenuDeletesAndClears)
{
    z.show();
    // Opens the menu at pt and picks the entry named pick (null: closes it); the entries seen.
    auto menuAt = [&](QPoint pt, const char* pick) {
        QStringList seen;
        QTimer closer;
        closer.setInterval(0);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            closer.stop();
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                seen << a->text();
                if (pick && a->text() == pick)
                    chosen = a;
            }
            menu->close();
            if (chosen)
                chosen->trigger();
        });
        closer.start();
        QContextMenuEvent e(QContextMenuEvent::Mouse, pt, z.mapToGlobal(pt));
        QCoreApplication::sendEvent(&z, &e);
        return seen;
    };
    EXPECT_EQ(menuAt(cell(1, 1), nullptr), QStringList()) << "no zones: no menu";
    drag(&z, {cell(0, 0), cell(1, 1)});
    drag(&z, {cell(4, 4), cell(5, 5)});
    EXPECT_EQ(menuAt(cell(8, 8), nullptr), QStringList({"Clear Zones"}));
    EXPECT_EQ(menuAt(cell(4, 5), "Del Zone"), QStringList({"Del Zone", "Clear Zones"}));
    EXPECT_EQ(bounds(z.zones()), std::vector<Bounds>({{0, 1, 0, 1}}));
    // Its cells are free again.
    drag(&z, {cell(5, 5), cell(3, 3)});
    EXPECT_EQ(bounds(z.zones()), std::vector<Bounds>({{0, 1, 0, 1}, {3, 5, 3, 5}}));
    menuAt(cell(10, 1), "Clear Zones");
    EXPECT_TRUE(z.zones().isEmpty());
    drag(&z, {cell(0, 0), cell(15, 8)});
    EXPECT_EQ(bounds(z.zones()), std::vector<Bounds>({{0, 15, 0, 8}}));
}

// Device drags carry a password: only a drag that started in this process fills a zone.
TEST_F(ZoneConfigTest, RefusesDropsFromOutside)
{
    drag(&z, {cell(0, 0), cell(15, 8)});
    DeviceDragFields f;
    f.url = "rtsp://192.0.2.10/live";
    f.acct = "admin";
    f.pass = "secret";
    f.ip = "192.0.2.10";
    f.port = 80;
    std::unique_ptr<QMimeData> ours(DeviceDragText::toMimeData(f));
    QMimeData plain;
    plain.setText(DeviceDragText::build(f));
    QMimeData foreign;
    foreign.setText("rtsp://198.51.100.1/elsewhere");
    for (QMimeData* m : {ours.get(), &plain, &foreign}) {
        QDragEnterEvent enter(QPoint(80, 45), Qt::CopyAction, m, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&z, &enter);
        EXPECT_FALSE(enter.isAccepted());
        QDropEvent drop(QPointF(80, 45), Qt::CopyAction, m, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&z, &drop);
    }
    ASSERT_EQ(z.zones().size(), 1);
    EXPECT_TRUE(z.zones()[0].url.isEmpty());
    EXPECT_TRUE(z.zones()[0].pass.isEmpty());
}

// A device dragged from the tree through the platform's drag loop lands on the zone under it.
TEST_F(ZoneConfigTest, TakesADeviceDraggedFromTheTree)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        MISSING_PEER() << "needs a display (xvfb-run)";
    DeviceData reg;
    ONVIF_DEVICE_EX cam = makeLan("192.0.2.30", 80, "", "Acme", "X1");
    strncpy(cam.username, "admin", sizeof(cam.username) - 1);
    strncpy(cam.password, "pw;ip=x", sizeof(cam.password) - 1);
    strncpy(cam.rtsp, "rtsp://192.0.2.30/live", sizeof(cam.rtsp) - 1);
    reg.addDevice(&cam);

    QWidget win;
    DeviceTree* tree = new DeviceTree(&win);
    ZoneConfig* editor = new ZoneConfig(&win);
    tree->setModel(reg.model);
    tree->setGeometry(0, 0, 300, 300);
    editor->setGeometry(320, 0, 320, 180);      // 20 x 20 pixel cells
    win.resize(660, 320);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    drag(editor, {QPoint(100, 50), QPoint(220, 130)});      // covers the centre
    ASSERT_EQ(editor->zones().size(), 1);

    dragRowOnto(tree, reg.model->index(0, 0), editor);
    LayoutZone got = editor->zones()[0];
    EXPECT_EQ(got.url, "rtsp://192.0.2.30/live");
    EXPECT_EQ(got.acct, "admin");
    EXPECT_EQ(got.pass, "pw;ip=x");
    EXPECT_EQ(got.ip, "192.0.2.30");
    EXPECT_EQ(got.port, 80);
    EXPECT_TRUE(saveShot(&win, "ZoneConfigDrop.png"));
}

class CustomLayoutTest : public ::testing::Test, public LiveviewFixture
{
protected:
    CustomLayoutWidget dlg{nullptr, Qt::WindowCloseButtonHint};
    QComboBox* rowsBox() { return dlg.findChild<QComboBox*>("cmbGridRows"); }
    QComboBox* colsBox() { return dlg.findChild<QComboBox*>("cmbGridCols"); }
    ZoneConfig* editor() { return dlg.findChild<ZoneConfig*>("zoneWidget"); }
    QPushButton* button(const char* name) { return dlg.findChild<QPushButton*>(name); }
};

TEST_F(CustomLayoutTest, AcceptedAtOnceIsNineBySixteenWithoutZones)
{
    ASSERT_NE(editor(), nullptr);
    ASSERT_EQ(rowsBox()->count(), 64);
    ASSERT_EQ(colsBox()->count(), 64);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(rowsBox()->itemText(i), QString::number(i + 1));
        EXPECT_EQ(colsBox()->itemData(i).toInt(), i + 1);
    }
    EXPECT_EQ(dlg.windowTitle(), "Custom layout setting");
    button("btnConfirm")->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    const VideoLayout l = dlg.getLayout();
    EXPECT_EQ(l.rows, 9);
    EXPECT_EQ(l.cols, 16);
    EXPECT_TRUE(l.zones.isEmpty());
}

TEST_F(CustomLayoutTest, ZonesComeBackInDrawingOrderUntilTheSizeChanges)
{
    dlg.resize(800, 520);
    dlg.show();
    ZoneConfig* z = editor();
    QCoreApplication::processEvents();
    const float cw = z->width() / 16.0f, rh = z->height() / 9.0f;
    auto at = [&](int c, int r) { return QPoint((int)((c + 0.5f) * cw), (int)((r + 0.5f) * rh)); };
    drag(z, {at(10, 4), at(15, 8)});
    drag(z, {at(0, 0), at(3, 2)});
    drag(z, {at(5, 0), at(5, 0)});
    VideoLayout l = dlg.getLayout();
    EXPECT_EQ(bounds(l.zones), std::vector<Bounds>({{10, 15, 4, 8}, {0, 3, 0, 2}, {5, 5, 0, 0}}));
    EXPECT_TRUE(saveShot(&dlg, "CustomLayoutWidget.png"));

    rowsBox()->setCurrentIndex(3);      // 4 rows
    EXPECT_EQ(z->rows(), 4);
    EXPECT_TRUE(dlg.getLayout().zones.isEmpty());
    drag(z, {QPoint(2, 2), QPoint(20, 20)});
    rowsBox()->setCurrentIndex(8);      // back to 9: still empty
    l = dlg.getLayout();
    EXPECT_EQ(l.rows, 9);
    EXPECT_EQ(l.cols, 16);
    EXPECT_TRUE(l.zones.isEmpty());
    colsBox()->setCurrentIndex(63);
    EXPECT_EQ(z->cols(), 64);
    EXPECT_EQ(dlg.getLayout().cols, 64);

    button("btnCancel")->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
}

} // namespace
