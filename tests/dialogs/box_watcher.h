#pragma once
// Closes every message box and input box that comes up while the watcher lives, keeping what
// each said, so a dialog's refusal never blocks a test.
#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <functional>

struct BoxSeen
{
    QString title;
    QString text;
    int count = 0;
    QStringList all;            // "title|text" of every box, in order
};

class BoxWatcher
{
public:
    // inputAnswer: what an input box gets typed before OK; a null string cancels it.
    explicit BoxWatcher(const QString& inputAnswer = QString()) : m_answer(inputAnswer)
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    if (beforeClose)
                        beforeClose(box);
                    seen.title = box->windowTitle();
                    seen.text = box->text();
                    seen.count++;
                    seen.all << seen.title + QLatin1Char('|') + seen.text;
                    box->done(QMessageBox::Ok);
                } else if (auto* in = qobject_cast<QInputDialog*>(w)) {
                    seen.count++;
                    seen.all << QStringLiteral("input|") + in->labelText() + QLatin1Char('|') + in->textValue();
                    if (m_answer.isNull()) {
                        in->reject();
                    } else {
                        in->setTextValue(m_answer);
                        in->accept();
                    }
                }
            }
        });
        m_timer.start();
    }
    BoxSeen seen;
    // Sees each message box before it is closed (a screenshot, say).
    std::function<void(QMessageBox*)> beforeClose;

private:
    QString m_answer;
    QTimer m_timer;
};

// Answers every message box that comes up while it lives with the given button (NoButton: the
// box's default button, as Enter would; a box without that button is closed), keeping
// "title|text" of each.
class BoxAnswer
{
public:
    explicit BoxAnswer(QMessageBox::StandardButton answer)
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                texts << box->windowTitle() + QLatin1Char('|') + box->text();
                if (beforeAnswer)
                    beforeAnswer(box);
                QAbstractButton* b = answer == QMessageBox::NoButton ? box->defaultButton() : box->button(answer);
                if (b)
                    b->click();
                else
                    box->reject();
            }
        });
        m_timer.start();
    }
    QStringList texts;
    // Sees each message box before it is answered (a screenshot, say).
    std::function<void(QMessageBox*)> beforeAnswer;

private:
    QTimer m_timer;
};
