#!/usr/bin/env python3
"""Plants every way of showing a peer's text as markup into a small tree and expects the check
to name each, and nothing of what must pass.

planted_plain_text.py CHECK_SCRIPT
The tree holds a dialog with its form (a status label, a label whose form says RichText), a
shell file with a tray icon, a model with tool tips and the device model whose tree forgot to
make them plain, and the helper file itself, which may do all of it.
"""
import re
import sys

from planted_tree import check_planted

FORM = """<ui version="4.0"><class>Planted</class><widget class="QDialog" name="Planted">
 <widget class="QLabel" name="labStatus"><property name="text"><string/></property></widget>
 <widget class="QLabel" name="labLink"><property name="textFormat"><enum>Qt::RichText</enum></property></widget>
</widget></ui>
"""

FILES = {
    "forms/Planted.ui": FORM,
    "dialogs/device/Planted.h": """
class Planted { QLabel* m_note; QPointer<QLabel> m_busy; };
""",
    "dialogs/device/Planted.cpp": """#include "ui_Planted.h"
void Planted::failed(const QString& why)
{
    QMessageBox::information(this, tr("Tips"), why);                           // planted 4
    if (QMessageBox::question(this, tr("Delete"), why) != QMessageBox::Yes)   // planted 5
        return;
    ui->labStatus->setText(tr("Failed: %1").arg(why));                        // planted 7
    m_note->setText(why);                                                     // planted 8
    m_busy->setText(why);                                                     // planted 9
    setToolTip(why);                                                          // planted 10
    QMessageBox box(QMessageBox::Warning, tr("Tips"), why, QMessageBox::Ok, this);  // planted 11
    box.exec();
    auto* label = new QLabel(why, this);                                      // planted 13
    QToolTip::showText(QPoint(), why);                                        // planted 14
    // QMessageBox::warning(this, why, why) in a comment passes
    ui->labStatus->setText(tr("Reading..."));                                 // own text: passes
    ui->labStatus->setText(QString());                                        // passes
    ui->labLink->setText(link);                                               // the form says RichText
    appSetPlainText(ui->labStatus, why);                                      // passes
    appSetPlainToolTip(this, why);                                            // passes
    ui->btnAdd->setToolTip(full ? tr("At most %1.").arg(MAX_ROWS) : QString());   // own text
    ui->editName->setText(why);                                               // no label: passes
    QMessageBox plain(QMessageBox::Warning, tr("Tips"), why, QMessageBox::Ok, this);
    appMakePlain(&plain);
    plain.exec();
    const char* s = "QMessageBox::critical(x, y, z)";                         // in a string
}
""",
    "app/shell/Tray.cpp": """
void Shell::alarm(const QString& host)
{
    m_trayIcon->showMessage(tr("Alarm"), host, QSystemTrayIcon::Information, 1000);  // planted 4
    appTrayMessage(m_trayIcon, tr("Alarm"), host, QSystemTrayIcon::Information, 1000);
    m_status->showMessage(host);                                              // a status bar: passes
}
""",
    "events/PlantedModel.cpp": """
QVariant PlantedModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::ToolTipRole)                                              // planted 4
        return m_reason;
    return QVariant();
}
""",
    "app/registry/DeviceModel.cpp": """
QVariant DeviceModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::ToolTipRole)                                              // its tree is plain
        return host;
    return QVariant();
}
""",
    "app/registry/DeviceTree.cpp": """
DeviceTree::DeviceTree(QWidget* parent) : QTreeView(parent) {}
""",
    "app/registry/PlainText.cpp": """
void appInformation(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::information(parent, title, text);
    QToolTip::showText(QPoint(), text);
}
""",
}

WANT = [
    "dialogs/device/Planted.cpp:4: static QMessageBox::information",
    "dialogs/device/Planted.cpp:5: static QMessageBox::question",
    "dialogs/device/Planted.cpp:7: ui->labStatus->setText",
    "dialogs/device/Planted.cpp:8: m_note->setText",
    "dialogs/device/Planted.cpp:9: m_busy->setText",
    "dialogs/device/Planted.cpp:10: setToolTip",
    "dialogs/device/Planted.cpp:11: QMessageBox box",
    "dialogs/device/Planted.cpp:13: new QLabel",
    "dialogs/device/Planted.cpp:14: QToolTip::showText",
    "app/shell/Tray.cpp:4: m_trayIcon->showMessage",
    "events/PlantedModel.cpp:4: Qt::ToolTipRole",
    "app/registry/DeviceTree.cpp: shows the tool tips",
]


def main():
    return check_planted(sys.argv[1], FILES, WANT, lambda l: re.match(r"\S+\.(cpp|h):(\d+:)? ", l), "text")


if __name__ == "__main__":
    sys.exit(main())
