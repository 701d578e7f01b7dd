/*
 * Collects mouse presses as vertices in widget pixels, and after each change asks for a repaint
 * that draws the picture and the line through the vertices. m_drawing separates the two states:
 * while it is set the line ends at the cursor, otherwise it runs back to the first vertex. Points
 * stay in pixels of the size the widget had when they were stored, so set and read them at the
 * same size.
 */
#include "MotionRegionWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

MotionRegionWidget::MotionRegionWidget(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_cursor(0, 0), m_drawing(false)
{
}

void MotionRegionWidget::setImage(const QImage& image)
{
    m_image = image;
    update();
}

QList<QPointF> MotionRegionWidget::getPoints() const
{
    QList<QPointF> out;
    const int w = width();
    const int h = height();
    // A widget never laid out has no size; dividing by it would hand out inf/nan.
    if (w <= 0 || h <= 0)
        return out;
    for (const QPoint& p : m_points)
        out.append(QPointF((double)p.x() / w, (double)p.y() / h));
    return out;
}

void MotionRegionWidget::setPoints(const QList<QPointF>& points)
{
    for (const QPointF& f : points)
        m_points.append(QPoint((int)(f.x() * width()), (int)(f.y() * height())));
    update();
}

void MotionRegionWidget::endPolygon()
{
    m_drawing = false;
    setMouseTracking(false);
    update();
}

void MotionRegionWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (!m_drawing) {
            m_points.clear();
            m_drawing = true;
            // Without tracking, Qt reports moves only while a button is held, and the line to the
            // cursor would stand still between clicks.
            setMouseTracking(true);
        }
        m_points.append(pos);
        m_cursor = pos;
        update();
    } else if (m_drawing) {
        endPolygon();
    }
    QWidget::mousePressEvent(event);
}

void MotionRegionWidget::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
}

void MotionRegionWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    Q_UNUSED(event);
    if (m_drawing)
        endPolygon();
}

void MotionRegionWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drawing)
        return;
    m_cursor = event->position().toPoint();
    update();
}

void MotionRegionWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const QRect target(0, 0, width(), height());
    if (m_image.isNull())
        painter.fillRect(target, QBrush(Qt::black));
    else
        painter.drawImage(target, m_image);

    if (m_points.isEmpty())
        return;
    QPolygon line(m_points);
    // With vertices A, B, C the line runs A, B, C, A once closed, and A, B, C, cursor while
    // drawing.
    line.append(m_drawing ? m_cursor : m_points.first());
    painter.drawPolyline(line);
}
