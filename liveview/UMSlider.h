#pragma once
// A slider that jumps straight to the clicked place and shows the pointer's position as a
// percentage while hovering.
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
};
