#include "VideoSubWidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include "DeviceDragText.h"

VideoSubWidget::VideoSubWidget(QWidget* parent, Qt::WindowFlags f) : VideoImageSurface(parent)
{
    if (f)
        setWindowFlags(f);
    setAcceptDrops(true);
    setAutoFillBackground(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The X11 renderer draws into this widget's own X window.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_NoSystemBackground);
}

void VideoSubWidget::setText(const QString& text)
{
    m_sText = text;
    update();
}

void VideoSubWidget::setVideoActive(bool active)
{
    if (m_bVideoActive == active)
        return;
    m_bVideoActive = active;
    if (!active)
        setFrameImage(QImage(), 0);    // a stale last picture must not outlive its stream
    // Until pictures come the QImage way, the renderer owns the window: Qt must paint nothing there.
    setAttribute(Qt::WA_PaintOnScreen, active && frameImage().isNull());
    update();
}

QPaintEngine* VideoSubWidget::paintEngine() const
{
    return testAttribute(Qt::WA_PaintOnScreen) ? nullptr : VideoImageSurface::paintEngine();
}

bool VideoSubWidget::event(QEvent* event)
{
    if (event->type() == QEvent::WinIdChange)
        emit nativeWindowChanged();
    // Hidden with its page or its own widget, or (spontaneously) with a minimised window.
    const bool seen = event->type() == QEvent::Show;
    if ((seen || event->type() == QEvent::Hide) && seen != m_bSeen) {
        m_bSeen = seen;
        emit seenChanged(seen);
    }
    return VideoImageSurface::event(event);
}

void VideoSubWidget::paintEvent(QPaintEvent* event)
{
    if (m_bVideoActive) {
        // The renderer owns the window unless pictures come through the QImage path; the player puts
        // its last picture up again without converting it anew.
        if (frameImage().isNull()) {
            emit exposed();
            return;
        }
        if (testAttribute(Qt::WA_PaintOnScreen)) {
            setAttribute(Qt::WA_PaintOnScreen, false);
            update();
            return;
        }
        VideoImageSurface::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setClipRect(event->rect());
    p.fillRect(rect(), Qt::black);
    if (m_sText.isEmpty())
        return;
    QPen pen(Qt::red);
    pen.setWidth(5);
    p.setPen(pen);
    p.drawText(QRect(0, height() / 2 - 10, width(), 20), Qt::AlignCenter, m_sText);
}

void VideoSubWidget::mousePressEvent(QMouseEvent* event)
{
    emit widgetSelecting();
    if (event->button() == Qt::RightButton)
        emit contextMenu(event->globalPosition().toPoint());
}

void VideoSubWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    emit doubleClicked();
}

void VideoSubWidget::resizeEvent(QResizeEvent* event)
{
    VideoImageSurface::resizeEvent(event);
    emit sizeChanged(event->size());
}

void VideoSubWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // Device drags carry a password: only our own widgets may hand one over.
    if (event->source() && event->mimeData()->hasFormat(DEVICE_DRAG_MIME))
        event->acceptProposedAction();
}

void VideoSubWidget::dropEvent(QDropEvent* event)
{
    DeviceDragFields f;
    if (!DeviceDragText::fromDrop(event->mimeData(), event->source(), &f))
        return;
    event->acceptProposedAction();
    emit dragDroped(f.url, f.acct, f.pass, f.ip, f.port);
}
