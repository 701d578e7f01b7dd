#pragma once
// The dialog in which the operator designs a custom wall: a grid size from two combo boxes and
// the zone editor below them. Accepted, getLayout() is what the wall shows next.
#include "DialogTitleBar.h"
#include "VideoLayout.h"

namespace Ui {
class CustomLayoutWidget;
}

class CustomLayoutWidget : public DialogTitleBar
{
    Q_OBJECT

public:
    explicit CustomLayoutWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CustomLayoutWidget() override;

    VideoLayout getLayout() const;

public slots:
    void slotConfirm();
    void slotGridRowsChanged(int index);
    void slotGridColsChanged(int index);

private:
    Ui::CustomLayoutWidget* ui;
};
