#include "UMSlider.h"

#include <QMouseEvent>

#include <cmath>

#include "PlainText.h"

UMSlider::UMSlider(QWidget* parent) : QSlider(parent)
{
    setMouseTracking(true);
}

UMSlider::UMSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    setMouseTracking(true);
}

// The place under the pointer: the horizontal share of the width, also for a vertical slider.
int UMSlider::positionAt(const QMouseEvent* event) const
{
    int x = (int)std::lround(event->position().x());
    double ratio = (double)x / width();
    return minimum() + (int)((double)(maximum() - minimum()) * ratio);
}

void UMSlider::mousePressEvent(QMouseEvent* event)
{
    // The base class would page-step first; that intermediate value must not be reported.
    blockSignals(true);
    QSlider::mousePressEvent(event);
    // Nor may it go on page-stepping while the button is held (every 50 ms after 500 ms): each
    // step would be one more seek of a recording.
    setRepeatAction(SliderNoAction);
    blockSignals(false);
    if (width() <= 0)
        return;
    // Held from here to the release, wherever the press was: whoever acts on the position
    // waits for the release, and a drag moves the handle even when the press missed it.
    m_bHeld = true;
    if (!isSliderDown())
        setSliderDown(true);
    setSliderPosition(positionAt(event));
}

void UMSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (width() > 0) {
        int x = (int)std::lround(event->position().x());
        appSetPlainToolTip(this, QString("%1%").arg((int)((int64_t)x * 100 / width())));
    }
    // The held handle follows the pointer as the click placed it; the base class would drag it
    // by its own offset from where the handle was pressed.
    if (m_bHeld && width() > 0) {
        setSliderPosition(positionAt(event));
        return;
    }
    QSlider::mouseMoveEvent(event);
}

void UMSlider::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    if (!m_bHeld || event->buttons() != Qt::NoButton)
        return;
    m_bHeld = false;
    // The base class lets go only of a handle it took itself.
    if (isSliderDown())
        setSliderDown(false);
}
