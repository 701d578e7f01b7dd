#pragma once
// A real drag through the platform's drag loop: press on a view's row, move, drop on a widget.
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QModelIndex>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

// Returns when the drag loop has ended: after the drop, or after an Escape 4 s in, so a loop
// that never sees the release makes the test fail instead of hanging.
inline void dragRowOnto(QAbstractItemView* view, const QModelIndex& index, QWidget* dropOn)
{
    QWidget* vp = view->viewport();
    const QPoint start = view->visualRect(index).center();
    QCursor::setPos(vp->mapToGlobal(start));
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
    const QPoint drop = dropOn->mapToGlobal(dropOn->rect().center());
    // The drag loop runs inside the move below; these steps happen inside it. Local timers:
    // none can fire after the caller returns when the loop ends early.
    QTimer moveTo, release, escape;
    for (QTimer* t : {&moveTo, &release, &escape})
        t->setSingleShot(true);
    QObject::connect(&moveTo, &QTimer::timeout, [&] {
        QCursor::setPos(drop);
        QTest::mouseMove(dropOn, dropOn->rect().center());
    });
    QObject::connect(&release, &QTimer::timeout,
                     [&] { QTest::mouseRelease(dropOn, Qt::LeftButton, Qt::NoModifier, dropOn->rect().center()); });
    QObject::connect(&escape, &QTimer::timeout, [&] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &esc);
    });
    moveTo.start(200);
    release.start(500);
    escape.start(4000);
    QMouseEvent mv(QEvent::MouseMove, QPointF(start + QPoint(40, 0)), QPointF(vp->mapToGlobal(start + QPoint(40, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &mv);
}
