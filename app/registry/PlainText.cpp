#include "PlainText.h"

#include <QLabel>

void appMakePlain(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    // The informative text's label keeps Qt's automatic format otherwise; no label of a box
    // opens links or reads markup.
    for (QLabel* l : box->findChildren<QLabel*>()) {
        if (l->textFormat() != Qt::PlainText && l->pixmap().isNull())
            l->setTextFormat(Qt::PlainText);
        l->setOpenExternalLinks(false);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
}

static QMessageBox::StandardButton show(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, QString(), buttons, parent);
    appMakePlain(&box);
    box.setText(text);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const int r = box.exec();
    // A box closed by its title bar or Escape answers as its escape button would.
    return static_cast<QMessageBox::StandardButton>(r);
}

void appInformation(QWidget* parent, const QString& title, const QString& text)
{
    show(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void appWarning(QWidget* parent, const QString& title, const QString& text)
{
    show(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void appCritical(QWidget* parent, const QString& title, const QString& text)
{
    show(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton appQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return show(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

bool appAskYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return appQuestion(parent, title, text) == QMessageBox::Yes;
}
