/*
 * Lays video tiles out on a grid of equal cells and carries running ones from one layout to the
 * next. setLayout turns a tile count into zones for setZoneLayout, which pools or deletes the old
 * tiles, then fills the new zones from the pool and builds tiles once it is empty. The lookups
 * search m_zones only, so a pooled tile is not found by them. Both lists hold plain pointers.
 */
#include "WidgetManager.h"

#include <QResizeEvent>

#include "SettingsStore.h"
#include "VideoWidget.h"
#include "sys_log.h"

QPointer<WidgetManager> g_pWidgetManager;

// The 2 x 2 grid is built at once because m_nRows and m_nCols start at 0 and placing a tile
// divides by them.
WidgetManager::WidgetManager(QWidget* parent, Qt::WindowFlags f) : QWidget(parent, f)
{
    setLayout(4);
    setAutoFillBackground(false);
    g_pWidgetManager = this;
}

WidgetManager::~WidgetManager()
{
    // Tiles are children and go with the grid; the lists only refer to them. A tile detached
    // for full screen is no child just now and would outlive the grid as a window of its own.
    for (const ZoneEntry& e : m_zones)
        if (e.widget && e.widget->parentWidget() != this)
            delete e.widget;
    m_zones.clear();
    m_pool.clear();
}

void WidgetManager::setLayout(int n)
{
    QList<LayoutZone> zones;
    int rows = 0, cols = 0;
    // Fills the grid row by row with single cells. With 32 zones on 6 x 6 cells, zone 31 lands in
    // column 1 of row 5, so the last four cells of the bottom row get no tile.
    auto cells = [&](int r, int c, int count) {
        rows = r;
        cols = c;
        for (int i = 0; i < count; i++)
            zones.append(LayoutZone(i % c, i % c, i / c, i / c));
    };
    switch (n) {
    case 1:
        cells(1, 1, 1);
        break;
    case 4:
        cells(2, 2, 4);
        break;
    case 9:
        cells(3, 3, 9);
        break;
    case 16:
        cells(4, 4, 16);
        break;
    case 25:
        cells(5, 5, 25);
        break;
    case 32:
        cells(6, 6, 32);
        break;
    case 6:
    case 8: {
        // One big zone at the top left, then single cells down the right column and along
        // the bottom row.
        int k = n == 6 ? 3 : 4;
        // For n = 6, k is 3: the big zone spans cells 0 to 1 both ways, the right column adds 2
        // zones and the bottom row 3, corner included. For n = 8 the sum is 1 + 3 + 4.
        rows = cols = k;
        zones.append(LayoutZone(0, k - 2, 0, k - 2));
        for (int r = 0; r < k - 1; r++)
            zones.append(LayoutZone(k - 1, k - 1, r, r));
        for (int c = 0; c < k; c++)
            zones.append(LayoutZone(c, c, k - 1, k - 1));
        break;
    }
    default:
        return;
    }
    setZoneLayout(rows, cols, zones);
}

void WidgetManager::setZoneLayout(int rows, int cols, const QList<LayoutZone>& zones)
{
    m_nRows = qBound(1, rows, GRID_MAX_CELLS);
    m_nCols = qBound(1, cols, GRID_MAX_CELLS);

    // k puts the tiles leaving the grid at the front of the pool, in zone order. With nine playing
    // tiles and zones that name no stream, going to four zones keeps the first four visible; going
    // back to nine puts those four ahead of the five waiting, which restores the old order.
    int k = 0;
    for (const ZoneEntry& e : m_zones) {
        VideoWidget* w = e.widget;
        if (!w)
            continue;
        if (w->url().isEmpty()) {
            delete w;
        } else {
            w->hide();
            w->setPooled(true);
            m_pool.insert(k++, w);
        }
    }
    m_zones.clear();

    const int gw = width(), gh = height();
    for (const LayoutZone& z : zones) {
        if (z.left < 0 || z.top < 0 || z.left > z.right || z.top > z.bottom || z.right >= m_nCols ||
            z.bottom >= m_nRows)
            continue;
        ZoneEntry e;
        e.zone = z;
        if (!z.url.isEmpty()) {
            for (int i = 0; i < m_pool.size(); i++) {
                if (m_pool[i]->url() == z.url) {
                    e.widget = m_pool.takeAt(i);
                    break;
                }
            }
        }
        if (!e.widget && !m_pool.isEmpty())
            e.widget = m_pool.takeFirst();
        if (e.widget) {
            e.widget->setPooled(false);
        } else {
            // The render mode must be set before playUrl, since only the next player takes it. A
            // pooled tile keeps the connection made here; connecting it again on reuse would run
            // the slot twice per signal.
            VideoWidget* w = new VideoWidget(this);
            w->setRenderMode(getVideoRenderMode());
            w->playUrl(z.url, z.acct, z.pass, z.ip, z.port, 0, 0, 0);
            connect(w, &VideoWidget::widgetSelecting, this, &WidgetManager::slotWidgetSelecting);
            e.widget = w;
        }
        placeWidget(e, gw, gh);
        e.widget->show();
        m_zones.append(e);
    }
    update();
}

// Refreshes the stored zones from their tiles first, since a tile may have changed its stream
// after the layout was set.
void WidgetManager::getLayout(int& rows, int& cols, QList<LayoutZone>& zones)
{
    rows = m_nRows;
    cols = m_nCols;
    zones.clear();
    for (ZoneEntry& e : m_zones) {
        VideoWidget* w = e.widget;
        e.zone.url = w ? w->url() : QString();
        e.zone.acct = w ? w->acct() : QString();
        e.zone.pass = w ? w->pass() : QString();
        e.zone.ip = w ? w->ip() : QString();
        e.zone.port = w ? w->port() : 0;
        zones.append(e.zone);
    }
}

VideoWidget* WidgetManager::widgetAt(int i) const
{
    if (i < 0 || i >= m_zones.size())
        return nullptr;
    return m_zones[i].widget;
}

VideoWidget* WidgetManager::selectedWidget() const
{
    for (const ZoneEntry& e : m_zones)
        if (e.widget && e.widget->isSelected())
            return e.widget;
    return nullptr;
}

VideoWidget* WidgetManager::idleWidget() const
{
    for (const ZoneEntry& e : m_zones)
        if (e.widget && e.widget->url().isEmpty())
            return e.widget;
    return nullptr;
}

VideoWidget* WidgetManager::freeOrFirstWidget() const
{
    if (VideoWidget* w = idleWidget()) {
        log_print_lv(LOG_LV_INFO, "[WidgetManager] 🆕 Using free widget for new stream\r\n");
        return w;
    }
    if (!m_zones.isEmpty()) {
        log_print_lv(LOG_LV_INFO, "[WidgetManager] ⚙️ No free widget — using first one\r\n");
        return m_zones[0].widget;
    }
    log_print_lv(LOG_LV_ERROR, "[WidgetManager] ❌ No available VideoWidget\r\n");
    return nullptr;
}

VideoWidget* WidgetManager::findWidget(const QString& ip, int port) const
{
    for (const ZoneEntry& e : m_zones)
        if (e.widget && e.widget->ip() == ip && e.widget->port() == port)
            return e.widget;
    return nullptr;
}

void WidgetManager::stopAll()
{
    for (const ZoneEntry& e : m_zones)
        if (e.widget && !e.widget->url().isEmpty())
            e.widget->slotCloseVideo();
    // A stopped pooled tile has nothing left to wait for.
    QList<VideoWidget*> pool = m_pool;
    // The member is emptied before the deletes, so nothing run by a tile's destructor can meet a
    // dangling pointer in it.
    m_pool.clear();
    for (VideoWidget* w : pool)
        delete w;
}

void WidgetManager::muteAll()
{
    for (const ZoneEntry& e : m_zones)
        if (e.widget && !e.widget->url().isEmpty())
            e.widget->slotMute();
    for (VideoWidget* w : m_pool)
        w->slotMute();
}

// Moves the selection from the first selected tile to the given one. A widget that is null or no
// VideoWidget only clears that selection.
void WidgetManager::slotWidgetSelecting(QWidget* widget)
{
    VideoWidget* tile = qobject_cast<VideoWidget*>(widget);
    for (const ZoneEntry& e : m_zones) {
        if (e.widget && e.widget->isSelected()) {
            if (e.widget == tile)
                return;
            e.widget->setSelected(false);
            if (tile)
                tile->setSelected(true);
            return;
        }
    }
    if (tile)
        tile->setSelected(true);
}

// Each edge is computed from its cell boundary, not from a rounded cell size, so neighbours meet
// without a gap. At width 101 with 2 columns, column 0 takes x 0 to 49 and column 1 takes 50 to
// 100. Rows and cols must not be 0.
QRect WidgetManager::zoneRect(const LayoutZone& z, int rows, int cols, int w, int h)
{
    float cw = (float)w / (float)cols;
    float rh = (float)h / (float)rows;
    int x0 = (int)(z.left * cw);
    int y0 = (int)(z.top * rh);
    int x1 = (int)((z.right + 1) * cw) - 1;
    int y1 = (int)((z.bottom + 1) * rh) - 1;
    return QRect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

void WidgetManager::placeWidget(const ZoneEntry& e, int w, int h)
{
    if (e.widget)
        e.widget->setGeometry(zoneRect(e.zone, m_nRows, m_nCols, w, h));
}

void WidgetManager::paintEvent(QPaintEvent*)
{
}

void WidgetManager::resizeEvent(QResizeEvent* e)
{
    for (const ZoneEntry& z : m_zones)
        placeWidget(z, e->size().width(), e->size().height());
}
