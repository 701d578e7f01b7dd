#include "PlainText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QToolTip>

namespace {

// The labels of a box, but its icon's, read no markup and open no link.
void plainLabelsOf(QMessageBox* box)
{
    for (QLabel* l : box->findChildren<QLabel*>())
        if (l->pixmap().isNull())
            appMakePlain(l);
}

// Boxes: a label QMessageBox makes later (the informative text's, made by its first
// setInformativeText) is made plain when it is added and again when the box shows.
// Tool tips: a watched widget's (or item view viewport's) tip is shown by us, as plain text.
class PlainTextFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::Show:
        case QEvent::ChildAdded:
            if (auto* box = qobject_cast<QMessageBox*>(watched))
                plainLabelsOf(box);
            return false;
        case QEvent::ToolTip:
            if (auto* w = qobject_cast<QWidget*>(watched))
                return showTip(w, static_cast<QHelpEvent*>(e));
            return false;
        default:
            return false;
        }
    }

private:
    static bool showTip(QWidget* w, QHelpEvent* he)
    {
        QString text;
        QRect rect = w->rect();
        auto* view = qobject_cast<QAbstractItemView*>(w->parentWidget());
        if (view && view->viewport() == w) {
            const QModelIndex index = view->indexAt(he->pos());
            text = index.data(Qt::ToolTipRole).toString();
            rect = view->visualRect(index);
        } else {
            text = w->toolTip();
        }
        if (text.isEmpty()) {
            QToolTip::hideText();
            he->ignore();
            return true;
        }
        QToolTip::showText(he->globalPos(), appPlainRichText(text), w, rect, w->toolTipDuration());
        return true;
    }
};

PlainTextFilter* filter()
{
    static QPointer<PlainTextFilter> f;
    if (!f)
        f = new PlainTextFilter(QCoreApplication::instance());
    return f;
}

} // namespace

// ---- boxes and questions ----

void appMakePlain(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    plainLabelsOf(box);
    box->installEventFilter(filter());
}

void appInformation(QWidget* parent, const QString& title, const QString& text)
{
    appAsk(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void appWarning(QWidget* parent, const QString& title, const QString& text)
{
    appAsk(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void appCritical(QWidget* parent, const QString& title, const QString& text)
{
    appAsk(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton appAsk(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                   const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    appMakePlain(&box);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec() gives the standard button pressed; closed by its title bar or Escape, the box
    // answers as its escape button would.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton appQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return appAsk(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

bool appAskYesNo(QWidget* parent, const QString& title, const QString& text)
{
    return appQuestion(parent, title, text) == QMessageBox::Yes;
}

// ---- labels ----

void appMakePlain(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() &
                                   ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

void appSetPlainText(QLabel* label, const QString& text)
{
    appMakePlain(label);
    label->setText(text);
}

// ---- tool tips ----

QString appPlainRichText(const QString& text)
{
    // Every character escaped; lines and runs of spaces kept, no wrapping: as a plain tip.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void appSetPlainToolTip(QWidget* w, const QString& text)
{
    w->installEventFilter(filter());
    w->setToolTip(text);
}

void appPlainItemToolTips(QAbstractItemView* view)
{
    view->viewport()->installEventFilter(filter());
}

// ---- the tray ----

QString appTrayText(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QChar(0xFF06));
    out.replace(QLatin1Char('<'), QChar(0xFF1C));
    out.replace(QLatin1Char('>'), QChar(0xFF1E));
    return out;
}

void appTrayMessage(QSystemTrayIcon* tray, const QString& title, const QString& text,
                    QSystemTrayIcon::MessageIcon icon, int timeoutMs)
{
    tray->showMessage(appTrayText(title), appTrayText(text), icon, timeoutMs);
}

void appSetTrayToolTip(QSystemTrayIcon* tray, const QString& text)
{
    tray->setToolTip(appTrayText(text));
}
