/*
 * Lets the operator draw zones on a cell grid and assign a device to each. A press stores the
 * start point, moves extend the selection while its cells are free, and the release turns it into
 * a zone. m_occupied mirrors the cells covered by m_zones, so the two must change together. Pixel
 * positions become cells in cellRange, and cells become pixels in zoneRect; both scale with the
 * widget's current size.
 */
#include "ZoneConfig.h"

#include <string.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "DeviceDragText.h"
#include "QtUrl.h"

ZoneConfig::ZoneConfig(QWidget* parent) : QWidget(parent)
{
    // The table has no initialiser of its own, and rangeFree reads it on the first drag.
    memset(m_occupied, 0, sizeof(m_occupied));
    setMouseTracking(true);
    setAcceptDrops(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    m_actDelZone = new QAction(QStringLiteral("Del Zone"), this);
    m_actClearZones = new QAction(QStringLiteral("Clear Zones"), this);
    connect(m_actDelZone, &QAction::triggered, this, &ZoneConfig::slotDelZone);
    connect(m_actClearZones, &QAction::triggered, this, &ZoneConfig::slotClearZone);
}

void ZoneConfig::setGrid(int rows, int cols)
{
    // The cell table bounds the grid, and a zero would divide by zero in the geometry.
    if (rows < 1 || cols < 1 || rows > ZONE_GRID_MAX || cols > ZONE_GRID_MAX)
        return;
    if (rows == m_nRows && cols == m_nCols)
        return;
    m_nRows = rows;
    m_nCols = cols;
    clearCells();
    m_zones.clear();
    // A drag under way was measured on the old cells. Dropping both flags makes further moves and
    // the release do nothing until the next press.
    m_selecting = false;
    m_pressed = false;
    update();
}

// With cells 40 pixels wide, a zone in column 1 gets x 41 to 78, which leaves the grid line at 40
// visible.
QRect ZoneConfig::zoneRect(const LayoutZone& z) const
{
    const float cw = (float)width() / (float)m_nCols;
    const float rh = (float)height() / (float)m_nRows;
    const int x0 = (int)(z.left * cw + 1.0f);
    const int y0 = (int)(z.top * rh + 1.0f);
    const int x1 = (int)((z.right + 1) * cw - 1.0f) - 1;
    const int y1 = (int)((z.bottom + 1) * rh - 1.0f) - 1;
    return QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// The extra pixel closes the gaps zoneRect leaves: x 41 to 78 becomes 40 to 79, the whole cell.
int ZoneConfig::zoneAt(const QPoint& pt) const
{
    for (int i = 0; i < m_zones.size(); i++)
        if (zoneRect(m_zones[i]).adjusted(-1, -1, 1, 1).contains(pt))
            return i;
    return -1;
}

// Sorts the two points, so a drag may run in any direction: with 40-pixel cells, x 130 to x 50
// gives columns 1 to 3. The clamp is needed because a drag can leave the widget, and the result
// indexes m_occupied.
ZoneConfig::CellRange ZoneConfig::cellRange(const QPoint& p, const QPoint& q) const
{
    const float cw = (float)width() / (float)m_nCols;
    const float rh = (float)height() / (float)m_nRows;
    // A zero-sized widget has no cells to hit; everything lands in the first one.
    auto cell = [](int v, float size, int count) {
        const int c = size > 0.0f ? (int)((float)v / size) : 0;
        return qBound(0, c, count - 1);
    };
    CellRange r;
    r.left = cell(qMin(p.x(), q.x()), cw, m_nCols);
    r.right = cell(qMax(p.x(), q.x()), cw, m_nCols);
    r.top = cell(qMin(p.y(), q.y()), rh, m_nRows);
    r.bottom = cell(qMax(p.y(), q.y()), rh, m_nRows);
    return r;
}

bool ZoneConfig::rangeFree(const CellRange& r) const
{
    for (int c = r.left; c <= r.right; c++)
        for (int row = r.top; row <= r.bottom; row++)
            if (m_occupied[c][row])
                return false;
    return true;
}

void ZoneConfig::markCells(const CellRange& r, bool used)
{
    for (int c = r.left; c <= r.right; c++)
        for (int row = r.top; row <= r.bottom; row++)
            m_occupied[c][row] = used;
}

void ZoneConfig::clearCells()
{
    memset(m_occupied, 0, sizeof(m_occupied));
}

void ZoneConfig::slotDelZone()
{
    const int i = zoneAt(m_menuPt);
    if (i < 0)
        return;
    // z refers into m_zones, so its cells must be freed before removeAt invalidates it.
    const LayoutZone& z = m_zones[i];
    markCells({z.left, z.right, z.top, z.bottom}, false);
    m_zones.removeAt(i);
    update();
}

void ZoneConfig::slotClearZone()
{
    m_zones.clear();
    clearCells();
    update();
}

void ZoneConfig::mousePressEvent(QMouseEvent* e)
{
    m_pressed = (e->buttons() & Qt::LeftButton) != 0;
    m_pressPt = m_pressed ? e->position().toPoint() : QPoint(0, 0);
}

void ZoneConfig::mouseMoveEvent(QMouseEvent* e)
{
    // Mouse tracking also delivers moves with no button held, and these must not select.
    if (!(e->buttons() & Qt::LeftButton) || !m_pressed)
        return;
    const QPoint pos = e->position().toPoint();
    // Tests just the two ends of the drag. A zone lying between them, say in column 5 on a drag
    // from column 3 to 7, is caught by rangeFree.
    if (zoneAt(m_pressPt) >= 0 || zoneAt(pos) >= 0)
        return;
    // A range that reaches into a zone is refused: the selection keeps its last free extent.
    if (!rangeFree(cellRange(m_pressPt, pos)))
        return;
    m_selecting = true;
    m_curPt = pos;
    update();
}

// Uses m_curPt, the last point whose range was free, not the release position, so the new zone
// cannot overlap another. A click without an accepted move leaves m_selecting false and adds
// nothing.
void ZoneConfig::mouseReleaseEvent(QMouseEvent*)
{
    if (m_selecting) {
        const CellRange r = cellRange(m_pressPt, m_curPt);
        markCells(r, true);
        m_zones.append(LayoutZone(r.left, r.right, r.top, r.bottom));
        m_selecting = false;
        update();
    }
    m_pressed = false;
}

void ZoneConfig::contextMenuEvent(QContextMenuEvent* e)
{
    // Stored before the menu opens because slotDelZone runs from inside exec and looks the zone up
    // by this point. The actions belong to this widget and outlive the local menu.
    m_menuPt = e->pos();
    QMenu menu(this);
    if (zoneAt(m_menuPt) >= 0) {
        menu.addAction(m_actDelZone);
        menu.addAction(m_actClearZones);
    } else if (!m_zones.isEmpty()) {
        menu.addAction(m_actClearZones);
    } else {
        return;
    }
    menu.exec(e->globalPos());
}

void ZoneConfig::dragEnterEvent(QDragEnterEvent* e)
{
    // Device drags carry a password: only our own widgets may hand one over.
    if (e->source() && e->mimeData()->hasFormat(QStringLiteral(DEVICE_DRAG_MIME)))
        e->acceptProposedAction();
}

void ZoneConfig::dragMoveEvent(QDragMoveEvent* e)
{
    if (e->source() && e->mimeData()->hasFormat(QStringLiteral(DEVICE_DRAG_MIME)))
        e->acceptProposedAction();
}

void ZoneConfig::dropEvent(QDropEvent* e)
{
    DeviceDragFields f;
    if (!DeviceDragText::fromDrop(e->mimeData(), e->source(), &f))
        return;
    e->acceptProposedAction();
    const int i = zoneAt(e->position().toPoint());
    if (i < 0)
        return;
    // Only the zone's record changes here; no stream is opened. A later drop on the same zone
    // replaces the device.
    LayoutZone& z = m_zones[i];
    z.url = f.url;
    z.acct = f.acct;
    z.pass = f.pass;
    z.ip = f.ip;
    z.port = f.port;
    update();
}

void ZoneConfig::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int w = width(), h = height();
    const float cw = (float)w / (float)m_nCols;
    const float rh = (float)h / (float)m_nRows;
    p.fillRect(rect(), QBrush(Qt::black, Qt::SolidPattern));

    const QColor lineColour(64, 64, 64);
    p.setPen(QPen(lineColour, 1, Qt::DotLine, Qt::SquareCap, Qt::BevelJoin));
    for (int i = 0; i < m_nCols; i++) {
        const int x = (int)(i * cw);
        p.drawLine(x, 0, x, h);
    }
    // The loop draws the left edge of each column; the closing line sits at w - 1 because x = w is
    // outside the widget.
    p.drawLine(w - 1, 0, w - 1, h);
    for (int i = 0; i < m_nRows; i++) {
        const int y = (int)(i * rh);
        p.drawLine(0, y, w, y);
    }
    p.drawLine(0, h - 1, w, h - 1);

    const QColor zoneColour(0, 0, 32);
    // Painted after the grid, so a zone of several cells hides the lines inside it.
    for (const LayoutZone& z : m_zones) {
        const QRect r = zoneRect(z);
        p.fillRect(r, zoneColour);
        if (!z.url.isEmpty())
            p.drawText(r, Qt::AlignCenter, QtUrl::redact(z.url));
    }
    if (m_selecting) {
        // The same conversion as on release, so the preview covers exactly the cells the zone will
        // get.
        const CellRange c = cellRange(m_pressPt, m_curPt);
        p.fillRect(zoneRect(LayoutZone(c.left, c.right, c.top, c.bottom)), zoneColour);
    }
}
