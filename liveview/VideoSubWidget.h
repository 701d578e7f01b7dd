#pragma once
// The inner surface of a video tile: the player draws into its native window (X11) or hands
// it pictures (QImage path); with no video it paints black and the tile's status text. It
// also turns clicks, resizes and device drops into signals for the tile.
#include <QString>

#include "qimage_video_render.h"

class VideoSubWidget : public VideoImageSurface
{
    Q_OBJECT

public:
    explicit VideoSubWidget(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

    void setText(const QString& text);
    QString text() const { return m_sText; }

    // True while a player draws here: the status text and background give way to the video.
    void setVideoActive(bool active);
    bool videoActive() const { return m_bVideoActive; }
    // False from a hide (the tile put away, the window minimised) until the next show.
    bool seen() const { return m_bSeen; }
    // Null while the renderer draws into the native window, so Qt never flushes its own picture over it.
    QPaintEngine* paintEngine() const override;

signals:
    void widgetSelecting();
    void doubleClicked();
    void dragDroped(QString url, QString acct, QString pass, QString ip, int port);
    void contextMenu(QPoint pos);
    void sizeChanged(QSize size);
    // The native window was replaced; whoever draws into the old one must re-attach.
    void nativeWindowChanged();
    // The native window the renderer draws into needs its picture again (uncovered, shown).
    void exposed();
    void seenChanged(bool seen);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString m_sText;
    bool m_bVideoActive = false;
    bool m_bSeen = true;
};
