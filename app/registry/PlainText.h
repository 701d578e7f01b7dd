#pragma once
// Boxes and questions whose text may carry what a device, a file or the network said (a fault's
// reason, a user or token name, an announced host). Such text is drawn as the letters it is:
// never read as markup, never a link, never a picture. Every box of the client goes through here.
#include <QMessageBox>
#include <QString>

class QWidget;

// A modal box over parent with one OK button.
void appInformation(QWidget* parent, const QString& title, const QString& text);
void appWarning(QWidget* parent, const QString& title, const QString& text);
void appCritical(QWidget* parent, const QString& title, const QString& text);
// A question; the button pressed (or defaultButton's role when closed otherwise).
QMessageBox::StandardButton appQuestion(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::No);
// A yes/no question with No as the default: true when the operator said Yes.
bool appAskYesNo(QWidget* parent, const QString& title, const QString& text);
// Makes a box built by hand plain: its text, informative and detailed text are letters only.
void appMakePlain(QMessageBox* box);
