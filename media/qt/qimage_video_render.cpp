#include "qimage_video_render.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>

VideoImageSurface::VideoImageSurface(QWidget* parent) : QWidget(parent), m_nMode(0), m_bRepaintQueued(false)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoImageSurface::setFrameImage(const QImage& image, int mode)
{
    {
        QMutexLocker lk(&m_mutex);
        m_image = image;
        m_nMode = mode;
    }
    // One queued repaint at a time: pictures arriving meanwhile replace the image, not queue up.
    if (!m_bRepaintQueued.exchange(true))
        QMetaObject::invokeMethod(this, "slotRepaint", Qt::QueuedConnection);
}

QImage VideoImageSurface::frameImage()
{
    QMutexLocker lk(&m_mutex);
    return m_image;
}

void VideoImageSurface::slotRepaint()
{
    m_bRepaintQueued = false;
    update();
}

void VideoImageSurface::paintEvent(QPaintEvent*)
{
    QImage image;
    int mode;
    {
        QMutexLocker lk(&m_mutex);
        image = m_image;
        mode = m_nMode;
    }
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image.isNull())
        return;
    VideoRect r = video_render_rect(width(), height(), image.width(), image.height(), mode);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(r.x, r.y, r.w, r.h), image);
}

CQImageVideoRender::CQImageVideoRender(VideoImageSurface* surface) : m_pSurface(surface)
{
    m_nPixelFormat = 12;
}

bool CQImageVideoRender::init(uintptr_t window, int width, int height, int pixelFormat)
{
    if (m_pSurface == nullptr)
        return false;
    CVideoRender::init(window, width, height, pixelFormat);
    m_bInited = true;
    return true;
}

bool CQImageVideoRender::render(AVFrame* frame, int mode)
{
    if (!m_bInited || frame == nullptr || frame->format != AV_PIX_FMT_BGR24)
        return false;
    // copy(): the QImage must not outlive the frame's buffer, which the pipeline reuses.
    QImage view(frame->data[0], frame->width, frame->height, frame->linesize[0], QImage::Format_BGR888);
    m_pSurface->setFrameImage(view.copy(), mode);
    return true;
}
