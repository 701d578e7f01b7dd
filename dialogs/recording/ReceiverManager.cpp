/*
 * Lists a device's receivers in a table and turns each create, modify or delete into one device
 * job that makes the change and then reads the list back. The slots collect their input from the
 * table and the receiver dialog, then give refreshReceivers the change to run and the wording of a
 * refusal. The job's result comes back through a shared Outcome, and showReceivers rebuilds the
 * rows from it. Until a first read has worked, and while a job runs, the three slots return
 * without doing anything.
 */
#include "ReceiverManager.h"

#include <string.h>

#include <memory>

#include "AddReceiver.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "onvif_trans.h"
#include "PlainText.h"
#include "ui_ReceiverManager.h"

#define RECEIVER_URI_WIDTH 200

using namespace RecorderCalls;

namespace {

// One pointer for the whole process: a runner set through setExec serves every ReceiverManager
// until setExec(nullptr) puts exec() back.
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
    // The host is copied into a QString while the device is locked, so the title can be built
    // after the lock is released.
    onvif_device_lock(device);
    const QString host = fieldText(device->probe.xaddr.host);
    onvif_device_unlock(device);
    setWindowTitle(tr("Receiver manager") + QStringLiteral(" - %1").arg(host));
    // The hidden column holds the receiver's token, which slotModify and slotDelete read back to
    // name the receiver.
    ui->tableReceiver->setColumnHidden(0, true);
    ui->tableReceiver->setColumnWidth(1, RECEIVER_URI_WIDTH);
    m_jobs = new DeviceJobRunner(this, device);
    // Confirm only closes: it stays, so a silent recorder never keeps the dialog open.
    m_jobs->setBusyView(ui->labelBusy, {ui->tableReceiver, ui->btnCreate, ui->btnModify, ui->btnDelete});
    // Nothing to change before the device has said what it has.
    for (QWidget* w : {ui->btnCreate, ui->btnModify, ui->btnDelete})
        w->setEnabled(false);
    refreshReceivers(tr("Reading the receivers..."));
    connect(ui->btnCreate, &QPushButton::clicked, this, &ReceiverManager::slotCreate);
    connect(ui->btnModify, &QPushButton::clicked, this, &ReceiverManager::slotModify);
    connect(ui->btnDelete, &QPushButton::clicked, this, &ReceiverManager::slotDelete);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->tableReceiver, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem*) { slotModify(); });
}

ReceiverManager::~ReceiverManager()
{
    m_jobs->cancel();
    delete ui;
}

// The change runs first and the list is read only when it worked, so a refusal leaves the table
// alone. A caller that passes change must pass refused too: calling an empty std::function throws.
void ReceiverManager::refreshReceivers(const QString& busyText, Change change, Refused refused)
{
    // A refused change and a failed read both return 0 from the job, so changed tells them apart.
    // It starts true so that a plain read is not taken for a refusal.
    struct Outcome
    {
        bool changed = true;
        QVector<Receiver> list;
    };
    // Both lambdas hold the pointer, so the job still has valid memory to write to when the dialog
    // has been closed in the meantime.
    auto out = std::make_shared<Outcome>();
    if (m_jobs->start(
            busyText.isEmpty() ? tr("Reading the receivers...") : busyText,
            [out, change](ONVIF_DEVICE* dev) {
                if (change && !change(dev)) {
                    out->changed = false;
                    return 0;
                }
                return getReceivers(dev, &out->list) ? 1 : 0;
            },
            [this, out, refused](const DeviceJobResult& r) {
                if (!out->changed) {
                    appInformation(this, tr("Tips"), refused(r.errText));
                    return;
                }
                // This is also the path when the change worked but reading back failed, which is
                // why the message speaks of the refresh and not of the change.
                if (!r.ok) {
                    // The table keeps what it showed; the form says it may be out of date.
                    appSetPlainText(ui->labelBusy, tr("Refresh receivers failed! reason : %1").arg(r.errText));
                    return;
                }
                showReceivers(out->list);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void ReceiverManager::showReceivers(const QVector<Receiver>& list)
{
    // Set here and not cleared by a later failed read, so the form stays usable on the rows it
    // already shows.
    m_listed = true;
    for (QWidget* w : {ui->btnCreate, ui->btnModify, ui->btnDelete})
        w->setEnabled(true);
    while (ui->tableReceiver->rowCount() > 0)
        ui->tableReceiver->removeRow(0);
    for (const Receiver& r : list)
        addReceiverRow(r);
}

// The table takes ownership of the items. slotModify turns these texts back into numbers by
// column, so the column order and the text functions must stay in step with it.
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
    if (!m_listed || m_jobs->isBusy())
        return;
    AddReceiver dlg(nullptr);
    if (runReceiverDialog(&dlg) != QDialog::Accepted)
        return;
    // The job runs after dlg has gone out of scope, so the lambda captures a copy of the receiver.
    const Receiver config = dlg.receiver();
    refreshReceivers(tr("Creating the receiver..."),
                     [config](ONVIF_DEVICE* dev) { return createReceiver(dev, config); },
                     [this](const QString& why) { return tr("Add new receiver failed! reason : %1").arg(why); });
}

void ReceiverManager::slotModify()
{
    if (!m_listed || m_jobs->isBusy())
        return;
    QTableWidget* t = ui->tableReceiver;
    const int row = t->currentRow();
    // currentRow is -1 when no row is current. A token and a URI are required, while the other
    // columns may be missing and then read as empty text.
    if (row < 0 || !t->item(row, 0) || !t->item(row, 1))
        return;
    auto cell = [t, row](int c) { return t->item(row, c) ? t->item(row, c)->text() : QString(); };
    Receiver r;
    // Cut to the room of the request field, at most 99 bytes for a token, so the messages name
    // exactly what is sent.
    r.token = QString::fromUtf8(cutUtf8(cell(0), TOKEN_ROOM));
    r.mediaUri = QString::fromUtf8(cutUtf8(cell(1), MEDIA_URI_ROOM));
    r.mode = receiverModeFromText(cell(2));
    r.stream = streamTypeFromText(cell(3));
    r.protocol = protocolFromText(cell(4));

    AddReceiver dlg(&r);
    if (runReceiverDialog(&dlg) != QDialog::Accepted)
        return;
    Receiver changed = dlg.receiver();
    // The token is put back from the row, so the request addresses the chosen receiver whatever
    // token the dialog's result carries.
    changed.token = r.token;
    refreshReceivers(tr("Changing receiver %1...").arg(r.token),
                     [changed](ONVIF_DEVICE* dev) { return configureReceiver(dev, changed); },
                     [this, token = r.token](const QString& why) {
                         return tr("Modify receiver %1 failed! reason : %2").arg(token, why);
                     });
}

void ReceiverManager::slotDelete()
{
    if (!m_listed || m_jobs->isBusy())
        return;
    QTableWidget* t = ui->tableReceiver;
    const int row = t->currentRow();
    if (row < 0 || !t->item(row, 0))
        return;
    // The token is copied before the question is asked, so the receiver the operator confirms is
    // the one deleted.
    const QString token = QString::fromUtf8(cutUtf8(t->item(row, 0)->text(), TOKEN_ROOM));
    const QString uri = t->item(row, 1) ? t->item(row, 1)->text() : QString();
    if (!appAskYesNo(this, tr("Delete receiver"), tr("Delete receiver %1 (%2)?").arg(token, uri)))
        return;
    refreshReceivers(tr("Deleting receiver %1...").arg(token),
                     [token](ONVIF_DEVICE* dev) { return deleteReceiver(dev, token); },
                     [this, token](const QString& why) {
                         return tr("Delete receiver %1 failed! reason : %2").arg(token, why);
                     });
}
