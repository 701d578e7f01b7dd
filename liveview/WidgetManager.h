#pragma once
// The wall of video tiles: rows x cols equal cells, one tile per zone of whole cells. A layout
// change keeps what plays: playing tiles wait hidden (and muted) in a pool and are handed to the
// zones of the new layout.
#include <QList>
#include <QPointer>
#include <QWidget>

#include "VideoLayout.h"

class VideoWidget;

#define GRID_MAX_CELLS 64      // rows and cols a layout may have

class WidgetManager : public QWidget
{
    Q_OBJECT

public:
    explicit WidgetManager(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~WidgetManager() override;

    // n = 1, 4, 6, 8, 9, 16, 25 or 32; anything else leaves the grid as it is.
    void setLayout(int n);
    // Rows and cols are clamped to 1..64; zones that do not lie wholly inside the grid are dropped.
    void setZoneLayout(int rows, int cols, const QList<LayoutZone>& zones);
    // The current layout with each zone's stream as its tile plays it now.
    void getLayout(int& rows, int& cols, QList<LayoutZone>& zones);

    int widgetCount() const { return m_zones.size(); }
    VideoWidget* widgetAt(int i) const;
    VideoWidget* selectedWidget() const;
    VideoWidget* idleWidget() const;
    VideoWidget* freeOrFirstWidget() const;
    VideoWidget* findWidget(const QString& ip, int port) const;
    // Both reach the pooled tiles too, so nothing keeps playing unseen.
    void stopAll();
    void muteAll();

    int rows() const { return m_nRows; }
    int cols() const { return m_nCols; }
    int poolCount() const { return m_pool.size(); }
    VideoWidget* poolAt(int i) const { return i >= 0 && i < m_pool.size() ? m_pool[i] : nullptr; }
    // Pixel rectangle of a zone in a w x h grid of rows x cols cells.
    static QRect zoneRect(const LayoutZone& z, int rows, int cols, int w, int h);

public slots:
    void slotWidgetSelecting(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct ZoneEntry
    {
        LayoutZone zone;
        VideoWidget* widget = nullptr;
    };

    void placeWidget(const ZoneEntry& e, int w, int h);

    int m_nRows = 0;
    int m_nCols = 0;
    QList<ZoneEntry> m_zones;
    QList<VideoWidget*> m_pool;
};

// The most recently built grid; null once that grid is gone.
extern QPointer<WidgetManager> g_pWidgetManager;
