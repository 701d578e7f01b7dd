#pragma once
// The region editor: the operator draws one polygon over a camera snapshot (left clicks add
// vertices, a right click or a double click closes it). The polygon goes in and out as
// fractions of the widget's size, so the caller scales it to the video source's pixels.
#include <QImage>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QWidget>

class MotionRegionWidget : public QWidget
{
    Q_OBJECT

public:
    explicit MotionRegionWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setImage(const QImage& image);
    // Each vertex as (x / width, y / height); empty when the widget has no size.
    QList<QPointF> getPoints() const;
    // Appends (does not replace) the fractions as vertices in this widget's pixels.
    void setPoints(const QList<QPointF>& points);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void endPolygon();

    QPoint m_cursor;
    bool m_drawing;
    QImage m_image;
    QList<QPoint> m_points;
};
