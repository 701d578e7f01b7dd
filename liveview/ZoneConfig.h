#pragma once
// The drawing surface of the custom layout dialog: a rows x cols cell grid on which the operator
// drags rectangles of cells into zones, drops devices from the device tree onto them and deletes
// them from a context menu. Zones never overlap; cells no zone covers get no tile.
#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "VideoLayout.h"

class QAction;

#define ZONE_GRID_MAX 64        // rows and cols the cell table holds
#define ZONE_DEFAULT_ROWS 9
#define ZONE_DEFAULT_COLS 16

class ZoneConfig : public QWidget
{
    Q_OBJECT

public:
    explicit ZoneConfig(QWidget* parent = nullptr);

    // Rows and cols outside 1..64, or the current ones, change nothing; any other size discards
    // every zone.
    void setGrid(int rows, int cols);
    QList<LayoutZone> zones() const { return m_zones; }
    int rows() const { return m_nRows; }
    int cols() const { return m_nCols; }

    // Index of the first zone whose drawn rectangle (grown by a pixel) holds pt; -1 for none.
    int zoneAt(const QPoint& pt) const;
    // The drawn rectangle of a zone, just inside the grid lines.
    QRect zoneRect(const LayoutZone& z) const;

public slots:
    void slotDelZone();
    void slotClearZone();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    struct CellRange
    {
        int left, right, top, bottom;
    };
    CellRange cellRange(const QPoint& p, const QPoint& q) const;
    bool rangeFree(const CellRange& r) const;
    void markCells(const CellRange& r, bool used);
    void clearCells();

    QPoint m_pressPt;
    QPoint m_curPt;
    QPoint m_menuPt;
    bool m_pressed = false;     // a left press started the current gesture
    int m_nRows = ZONE_DEFAULT_ROWS;
    int m_nCols = ZONE_DEFAULT_COLS;
    QList<LayoutZone> m_zones;
    bool m_selecting = false;
    bool m_occupied[ZONE_GRID_MAX][ZONE_GRID_MAX];     // [col][row]
    QAction* m_actDelZone = nullptr;
    QAction* m_actClearZones = nullptr;
};
