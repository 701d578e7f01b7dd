#include "UMSlider.h"

#include <QMouseEvent>

#include <cmath>

UMSlider::UMSlider(QWidget* parent) : QSlider(parent)
{
    setMouseTracking(true);
}

UMSlider::UMSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    setMouseTracking(true);
}

void UMSlider::mousePressEvent(QMouseEvent* event)
{
    // The base class would page-step first; that intermediate value must not be reported.
    blockSignals(true);
    QSlider::mousePressEvent(event);
    blockSignals(false);
    if (width() <= 0)
        return;
    int x = (int)std::lround(event->position().x());
    double ratio = (double)x / width();
    setSliderPosition(minimum() + (int)((double)(maximum() - minimum()) * ratio));
}

void UMSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (width() > 0) {
        int x = (int)std::lround(event->position().x());
        setToolTip(QString("%1%").arg((int)((int64_t)x * 100 / width())));
    }
    QSlider::mouseMoveEvent(event);
}
