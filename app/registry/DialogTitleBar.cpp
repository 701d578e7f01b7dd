#include "DialogTitleBar.h"

#include <QKeyEvent>

DialogTitleBar::DialogTitleBar(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
}

DialogTitleBar::~DialogTitleBar() = default;

void DialogTitleBar::keyPressEvent(QKeyEvent* event)
{
    // Left accepted, so it neither rejects the dialog nor travels on to the parent; any
    // modifier still makes it Escape.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
