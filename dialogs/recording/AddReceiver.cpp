/*
 * Fills a form from a receiver's configuration, or with defaults when there is none, and on
 * confirm writes the form back into m_receiver. Each combo box item carries the numeric value of
 * its setting as item data, so selection and read-back go by value and not by position or label.
 */
#include "AddReceiver.h"

#include "PlainText.h"
#include "ui_AddReceiver.h"

using namespace RecorderCalls;

#define RECEIVER_MODE_UNKNOWN 3

namespace {

void selectReceiverItem(QComboBox* box, int value)
{
    // A value without an entry leaves the current item selected.
    const int i = box->findData(value);
    if (i >= 0)
        box->setCurrentIndex(i);
}

} // namespace

AddReceiver::AddReceiver(const Receiver* receiver, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags)
{
    ui = new Ui::AddReceiver;
    ui->setupUi(this);
    initDialog(receiver);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &AddReceiver::slotConfirm);
}

AddReceiver::~AddReceiver()
{
    delete ui;
}

void AddReceiver::initDialog(const Receiver* receiver)
{
    ui->cmbMode->addItem(QStringLiteral("Auto Connect"), 0);
    ui->cmbMode->addItem(QStringLiteral("Always Connect"), 1);
    ui->cmbMode->addItem(QStringLiteral("Never Connect"), 2);
    ui->cmbStreamType->addItem(QStringLiteral("RTP Unicast"), 0);
    ui->cmbStreamType->addItem(QStringLiteral("RTP Multicast"), 1);
    ui->cmbProtocol->addItem(QStringLiteral("UDP"), 0);
    ui->cmbProtocol->addItem(QStringLiteral("TCP"), 1);
    ui->cmbProtocol->addItem(QStringLiteral("RTSP"), 2);
    ui->cmbProtocol->addItem(QStringLiteral("HTTP"), 3);
    if (!receiver)
        return;
    // The whole receiver is copied so that what the form does not show, such as its token, is
    // still there after slotConfirm.
    m_receiver = *receiver;
    setWindowTitle(tr("Modify receiver"));
    ui->editMediaUri->setText(receiver->mediaUri);
    // Has to come before the selection below, which can only pick a value the box already holds.
    if (receiver->mode == RECEIVER_MODE_UNKNOWN)
        ui->cmbMode->addItem(QStringLiteral("Unknown"), RECEIVER_MODE_UNKNOWN);
    selectReceiverItem(ui->cmbMode, receiver->mode);
    selectReceiverItem(ui->cmbStreamType, receiver->stream);
    selectReceiverItem(ui->cmbProtocol, receiver->protocol);
}

void AddReceiver::slotConfirm()
{
    if (ui->editMediaUri->text().isEmpty()) {
        ui->editMediaUri->setFocus();
        appInformation(this, tr("Tips"), tr("Media Uri can not be empty!"));
        return;
    }
    // The limit counts UTF-8 bytes, not characters: an accented letter uses two of them.
    m_receiver.mediaUri = QString::fromUtf8(cutUtf8(ui->editMediaUri->text(), MEDIA_URI_ROOM));
    m_receiver.mode = ui->cmbMode->currentData().toInt();
    m_receiver.stream = ui->cmbStreamType->currentData().toInt();
    m_receiver.protocol = ui->cmbProtocol->currentData().toInt();
    accept();
}
