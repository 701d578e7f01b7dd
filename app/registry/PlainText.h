#pragma once
// Text that may carry what a device, a file or the network said (a fault's reason, a user or
// token name, an announced host) is drawn as the letters it is: never read as markup, never a
// link, never a picture. Every box, question, status line, tool tip and tray message of the
// client that shows such text goes through here; scripts/check-plain-text.py keeps it so.
#include <QMessageBox>
#include <QString>
#include <QSystemTrayIcon>

class QAbstractItemView;
class QLabel;
class QWidget;

// ---- boxes and questions ----

// A modal box over parent with one OK button.
void appInformation(QWidget* parent, const QString& title, const QString& text);
void appWarning(QWidget* parent, const QString& title, const QString& text);
void appCritical(QWidget* parent, const QString& title, const QString& text);
// A modal question with the icon given; the button pressed, or the escape button's when the
// box was closed otherwise (No of Yes/No, Cancel where there is one).
QMessageBox::StandardButton appAsk(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                   const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton defaultButton);
// A question; as appAsk with the question icon.
QMessageBox::StandardButton appQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::No);
// A yes/no question with No as the default: true when the operator said Yes.
bool appAskYesNo(QWidget* parent, const QString& title, const QString& text);
// Makes a box built by hand plain: its text, informative text and every label it shows, set
// before or after this call, are letters only and open no link.
void appMakePlain(QMessageBox* box);

// ---- labels ----

// A label that shows letters only and opens no link, whatever text it is given later.
void appMakePlain(QLabel* label);
// Sets the label's text, drawn as it is (a status line, a reason, a name).
void appSetPlainText(QLabel* label, const QString& text);

// ---- tool tips ----

// Sets w's tool tip; it shows as the letters it is.
void appSetPlainToolTip(QWidget* w, const QString& text);
// The tool tips of view's items (Qt::ToolTipRole) show as the letters they are.
void appPlainItemToolTips(QAbstractItemView* view);
// The rich text that draws text as it is, line breaks and runs of spaces kept: what a tool
// tip is shown as (QToolTip reads a text with a tag in its first line as markup).
QString appPlainRichText(const QString& text);

// ---- the tray ----

// The tray's balloon. The desktop's notification service draws it, and some read markup in
// it: "<", ">" and "&" go as their full-width forms, which read the same and are never markup.
void appTrayMessage(QSystemTrayIcon* tray, const QString& title, const QString& text,
                    QSystemTrayIcon::MessageIcon icon, int timeoutMs);
// The tray icon's tool tip, sent as appTrayMessage sends its text.
void appSetTrayToolTip(QSystemTrayIcon* tray, const QString& text);
// What appTrayMessage sends for text.
QString appTrayText(const QString& text);
