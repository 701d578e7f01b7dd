#pragma once
// A tile-like surface: a native X window whose pixels the renderer owns while a player runs;
// Qt paints nothing there.
#include <QWidget>

class NativeSurface : public QWidget {
public:
    explicit NativeSurface(QWidget* parent = nullptr) : QWidget(parent)
    {
        setAttribute(Qt::WA_NativeWindow);
        setAttribute(Qt::WA_PaintOnScreen);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QPaintEngine* paintEngine() const override { return nullptr; }

protected:
    void paintEvent(QPaintEvent*) override {}
};
