#include "ReceiverManager.h"

#include <string.h>

#include <QMessageBox>

#include "AddReceiver.h"
#include "DeviceData.h"
#include "FieldText.h"
#include "ui_ReceiverManager.h"

#define RECEIVER_URI_WIDTH 200

using namespace RecorderCalls;

namespace {

ReceiverManager::ExecFn g_receiverExec = nullptr;

int runReceiverDialog(AddReceiver* dlg)
{
    return g_receiverExec ? g_receiverExec(dlg) : dlg->exec();
}

} // namespace

void ReceiverManager::setExec(ExecFn fn)
{
    g_receiverExec = fn;
}

ReceiverManager::ReceiverManager(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::ReceiverManager;
    ui->setupUi(this);
    setWindowTitle(tr("Receiver manager") + QStringLiteral(" - %1").arg(fieldText(device->probe.xaddr.host)));
    ui->tableReceiver->setColumnHidden(0, true);
    ui->tableReceiver->setColumnWidth(1, RECEIVER_URI_WIDTH);
    refreshReceivers();
    connect(ui->btnCreate, &QPushButton::clicked, this, &ReceiverManager::slotCreate);
    connect(ui->btnModify, &QPushButton::clicked, this, &ReceiverManager::slotModify);
    connect(ui->btnDelete, &QPushButton::clicked, this, &ReceiverManager::slotDelete);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->tableReceiver, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem*) { slotModify(); });
}

ReceiverManager::~ReceiverManager()
{
    delete ui;
}

void ReceiverManager::refreshReceivers()
{
    QVector<Receiver> list;
    if (!getReceivers(m_device, &list)) {
        QMessageBox::information(this, tr("Tips"), tr("Refresh receivers failed! reason : %1").arg(errorText(m_device)));
        return;
    }
    while (ui->tableReceiver->rowCount() > 0)
        ui->tableReceiver->removeRow(0);
    for (const Receiver& r : list)
        addReceiverRow(r);
}

void ReceiverManager::addReceiverRow(const Receiver& receiver)
{
    QTableWidget* t = ui->tableReceiver;
    const int row = t->rowCount();
    t->insertRow(row);
    t->setItem(row, 0, new QTableWidgetItem(receiver.token));
    t->setItem(row, 1, new QTableWidgetItem(receiver.mediaUri));
    t->setItem(row, 2, new QTableWidgetItem(receiverModeText(receiver.mode)));
    t->setItem(row, 3, new QTableWidgetItem(streamTypeText(receiver.stream)));
    t->setItem(row, 4, new QTableWidgetItem(protocolText(receiver.protocol)));
}

void ReceiverManager::slotCreate()
{
    AddReceiver dlg(nullptr);
    if (runReceiverDialog(&dlg) != QDialog::Accepted)
        return;
    if (!createReceiver(m_device, dlg.receiver())) {
        QMessageBox::information(this, tr("Tips"), tr("Add new receiver failed! reason : %1").arg(errorText(m_device)));
        return;
    }
    refreshReceivers();
}

void ReceiverManager::slotModify()
{
    QTableWidget* t = ui->tableReceiver;
    const int row = t->currentRow();
    if (row < 0 || !t->item(row, 0) || !t->item(row, 1))
        return;
    auto cell = [t, row](int c) { return t->item(row, c) ? t->item(row, c)->text() : QString(); };
    Receiver r;
    r.token = QString::fromUtf8(cutUtf8(cell(0), TOKEN_ROOM));
    r.mediaUri = QString::fromUtf8(cutUtf8(cell(1), MEDIA_URI_ROOM));
    r.mode = receiverModeFromText(cell(2));
    r.stream = streamTypeFromText(cell(3));
    r.protocol = protocolFromText(cell(4));

    AddReceiver dlg(&r);
    if (runReceiverDialog(&dlg) != QDialog::Accepted)
        return;
    Receiver changed = dlg.receiver();
    changed.token = r.token;
    if (!configureReceiver(m_device, changed)) {
        QMessageBox::information(this, tr("Tips"), tr("Modify receiver %1 failed! reason : %2").arg(r.token, errorText(m_device)));
        return;
    }
    refreshReceivers();
}

void ReceiverManager::slotDelete()
{
    QTableWidget* t = ui->tableReceiver;
    const int row = t->currentRow();
    if (row < 0 || !t->item(row, 0))
        return;
    const QString token = QString::fromUtf8(cutUtf8(t->item(row, 0)->text(), TOKEN_ROOM));
    const QString uri = t->item(row, 1) ? t->item(row, 1)->text() : QString();
    if (QMessageBox::question(this, tr("Delete receiver"), tr("Delete receiver %1 (%2)?").arg(token, uri),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!deleteReceiver(m_device, token)) {
        QMessageBox::information(this, tr("Tips"), tr("Delete receiver %1 failed! reason : %2").arg(token, errorText(m_device)));
        return;
    }
    refreshReceivers();
}
