#include "qimage_video_render.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>

bool VideoFrameSlot::post(const QImage& image, int mode)
{
    QMutexLocker lk(&m_mutex);
    if (m_pSurface == nullptr)
        return false;
    m_image = image;
    m_nMode = mode;
    // One queued repaint at a time: pictures arriving meanwhile replace the image, not queue up.
    // Posted under the lock, so the widget cannot go in between; a pending call dies with it.
    if (!m_bRepaintQueued.exchange(true))
        QMetaObject::invokeMethod(m_pSurface, "slotRepaint", Qt::QueuedConnection);
    return true;
}

QImage VideoFrameSlot::image()
{
    QMutexLocker lk(&m_mutex);
    return m_image;
}

VideoImageSurface::VideoImageSurface(QWidget* parent) : QWidget(parent), m_slot(std::make_shared<VideoFrameSlot>())
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_slot->m_pSurface = this;
}

VideoImageSurface::~VideoImageSurface()
{
    QMutexLocker lk(&m_slot->m_mutex);
    m_slot->m_pSurface = nullptr;
}

void VideoImageSurface::setFrameImage(const QImage& image, int mode)
{
    m_slot->post(image, mode);
}

QImage VideoImageSurface::frameImage()
{
    return m_slot->image();
}

void VideoImageSurface::slotRepaint()
{
    m_slot->m_bRepaintQueued = false;
    update();
}

void VideoImageSurface::paintEvent(QPaintEvent*)
{
    QImage image;
    int mode;
    {
        QMutexLocker lk(&m_slot->m_mutex);
        image = m_slot->m_image;
        mode = m_slot->m_nMode;
    }
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (image.isNull())
        return;
    // Pictures come converted at the size shown; one a pixel off is not stretched again.
    VideoRect r = video_present_rect(width(), height(), image.width(), image.height(), mode);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(r.x, r.y, r.w, r.h), image);
}

static void releaseFrame(void* frame)
{
    AVFrame* f = (AVFrame*)frame;
    av_frame_free(&f);
}

CQImageVideoRender::CQImageVideoRender(VideoFrameSlotPtr slot) : m_slot(std::move(slot))
{
    m_nPixelFormat = 12;
}

bool CQImageVideoRender::init(uintptr_t window, int width, int height, int pixelFormat)
{
    if (!m_slot)
        return false;
    CVideoRender::init(window, width, height, pixelFormat);
    m_bInited = true;
    return true;
}

bool CQImageVideoRender::render(AVFrame* frame, int mode)
{
    if (!m_bInited || frame == nullptr || frame->format != AV_PIX_FMT_BGR24)
        return false;
    // No copy: the image holds its own reference to the converted picture, and the pipeline
    // converts the next one into another buffer while this one is referenced. Read-only, so
    // anyone writing to the image detaches it first.
    AVFrame* ref = av_frame_clone(frame);
    if (ref == nullptr)
        return false;
    QImage image((const uchar*)ref->data[0], ref->width, ref->height, ref->linesize[0], QImage::Format_BGR888,
                 releaseFrame, ref);
    return m_slot->post(image, mode);
}
