#pragma once
// Base of every dialog of the application and of the main window: a QDialog on which Escape
// does nothing, so a stray key press never throws away what the operator typed. The dialog
// closes only through its own buttons or the window frame.
#include <QDialog>

class QKeyEvent;

class DialogTitleBar : public QDialog
{
    Q_OBJECT
public:
    // Parent and flags go to QDialog unchanged; the window system draws the frame.
    explicit DialogTitleBar(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DialogTitleBar() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
