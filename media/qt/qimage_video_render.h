#pragma once
// The portable path: BGR24 pictures become QImages handed to the GUI thread and painted with
// QPainter. Only the latest picture per surface is kept; a slow GUI skips pictures.
#include <QImage>
#include <QMutex>
#include <QWidget>

#include <atomic>

#include "video_render.h"

class VideoImageSurface : public QWidget {
    Q_OBJECT
public:
    explicit VideoImageSurface(QWidget* parent = nullptr);

    // Any thread. The owner stops the player before it deletes the surface.
    void setFrameImage(const QImage& image, int mode);
    QImage frameImage();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void slotRepaint();

private:
    QMutex m_mutex;
    QImage m_image;
    int m_nMode;
    std::atomic<bool> m_bRepaintQueued;
};

class CQImageVideoRender : public CVideoRender {
public:
    explicit CQImageVideoRender(VideoImageSurface* surface);

    bool init(uintptr_t window, int width, int height, int pixelFormat) override;
    bool render(AVFrame* frame, int mode) override;

private:
    VideoImageSurface* m_pSurface;
};
