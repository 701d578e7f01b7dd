#pragma once
// The portable path: BGR24 pictures become QImages handed to the GUI thread and painted with
// QPainter. Only the latest picture per surface is kept; a slow GUI skips pictures.
#include <QImage>
#include <QMutex>
#include <QWidget>

#include <atomic>
#include <memory>

#include "video_render.h"

class VideoImageSurface;

// Where the render thread leaves pictures for one surface. It outlives the widget: the widget
// detaches itself under the lock when it goes, so a late picture is dropped, never delivered
// to a deleted widget.
class VideoFrameSlot {
public:
    // Any thread. False once the surface is gone.
    bool post(const QImage& image, int mode);
    QImage image();

private:
    friend class VideoImageSurface;
    QMutex m_mutex;
    VideoImageSurface* m_pSurface = nullptr;
    QImage m_image;
    int m_nMode = 0;
    std::atomic<bool> m_bRepaintQueued{false};
};

typedef std::shared_ptr<VideoFrameSlot> VideoFrameSlotPtr;

class VideoImageSurface : public QWidget {
    Q_OBJECT
public:
    explicit VideoImageSurface(QWidget* parent = nullptr);
    ~VideoImageSurface() override;

    // Any thread.
    void setFrameImage(const QImage& image, int mode);
    QImage frameImage();
    // GUI thread: the handle a renderer keeps.
    VideoFrameSlotPtr frameSlot() const { return m_slot; }

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void slotRepaint();

private:
    VideoFrameSlotPtr m_slot;
};

class CQImageVideoRender : public CVideoRender {
public:
    explicit CQImageVideoRender(VideoFrameSlotPtr slot);

    bool init(uintptr_t window, int width, int height, int pixelFormat) override;
    bool render(AVFrame* frame, int mode) override;

private:
    VideoFrameSlotPtr m_slot;
};
