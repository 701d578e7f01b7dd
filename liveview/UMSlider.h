#pragma once
// A slider that jumps straight to the clicked place and shows the pointer's position as a
// percentage while hovering. A press anywhere takes the handle: it follows the pointer until
// the button is let go, and nothing steps on by itself while the button is held.
#include <QSlider>

class UMSlider : public QSlider
{
    Q_OBJECT

public:
    explicit UMSlider(QWidget* parent = nullptr);
    UMSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int positionAt(const QMouseEvent* event) const;

    bool m_bHeld = false;       // a press of ours holds the handle
};
