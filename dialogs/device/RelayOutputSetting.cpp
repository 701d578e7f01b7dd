#include "RelayOutputSetting.h"

#include <string.h>

#include <QMessageBox>

#include "DeviceData.h"
#include "DeviceUtils.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "ui_RelayOutputSetting.h"

RelayOutputSetting::RelayOutputSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::RelayOutputSetting;
    ui->setupUi(this);
    const char* host = device->probe.xaddr.host;
    setWindowTitle(tr("Relay Output Setting") + QStringLiteral(" - %1")
                                                    .arg(QString::fromUtf8(host, (int)strnlen(host, sizeof(device->probe.xaddr.host)))));
    getRelayOutputs();
    initConnections();
}

RelayOutputSetting::~RelayOutputSetting()
{
    delete ui;
}

void RelayOutputSetting::initConnections()
{
    connect(ui->btnSet, &QPushButton::clicked, this, &RelayOutputSetting::slotSet);
    connect(ui->btnActivate, &QPushButton::clicked, this, &RelayOutputSetting::slotActivate);
    connect(ui->btnDeactivate, &QPushButton::clicked, this, &RelayOutputSetting::slotDeactivate);
    connect(ui->listRelays, &QListWidget::currentItemChanged, this, &RelayOutputSetting::slotItemChanged);
}

void RelayOutputSetting::getRelayOutputs()
{
    tds_GetRelayOutputs_RES res = {};
    if (!onvif_tds_GetRelayOutputs(m_device, nullptr, &res))
        return;
    const int row = ui->listRelays->currentRow();
    ui->listRelays->clear();
    for (ONVIF_RelayOutput* r = res.RelayOutputs; r; r = r->next)
        addRelayItem(r);
    ui->listRelays->setCurrentRow(row);
    onvif_free_RelayOutputs(&res.RelayOutputs);
}

void RelayOutputSetting::addRelayItem(const ONVIF_RelayOutput* relay)
{
    auto* item = new QListWidgetItem(QString::fromUtf8(relay->token, (int)strnlen(relay->token, sizeof(relay->token))));
    item->setData(RELAY_ROLE_MODE, (int)relay->Properties.Mode);
    item->setData(RELAY_ROLE_IDLE, (int)relay->Properties.IdleState);
    item->setData(RELAY_ROLE_DELAY, (uint)(relay->Properties.DelayTime < 0 ? 0 : relay->Properties.DelayTime));
    ui->listRelays->addItem(item);
}

void RelayOutputSetting::initRelayOptions()
{
    ui->cmbRelayMode->clear();
    ui->cmbIdleState->clear();
    ui->spinDelayTime->setValue(RELAY_DELAY_DEFAULT);
    ui->cmbRelayMode->addItem(QStringLiteral("bistable"), (int)ONVIF_RelayMode_Bistable);
    ui->cmbRelayMode->addItem(QStringLiteral("monostable"), (int)ONVIF_RelayMode_Monostable);
    ui->spinDelayTime->setRange(RELAY_DELAY_MIN, RELAY_DELAY_MAX);
    ui->cmbIdleState->addItem(QStringLiteral("open"), (int)ONVIF_RelayIdleState_open);
    ui->cmbIdleState->addItem(QStringLiteral("closed"), (int)ONVIF_RelayIdleState_closed);
}

void RelayOutputSetting::selectComboData(QComboBox* combo, int value)
{
    const int i = combo->findData(value);
    if (i >= 0)
        combo->setCurrentIndex(i);
}

void RelayOutputSetting::slotItemChanged(QListWidgetItem* item, QListWidgetItem* preitem)
{
    (void)preitem;
    if (!item) {
        ui->labRelayToken->clear();
        ui->cmbRelayMode->clear();
        ui->cmbIdleState->clear();
        ui->spinDelayTime->setValue(RELAY_DELAY_DEFAULT);
        ui->btnSet->setEnabled(false);
        ui->btnActivate->setEnabled(false);
        ui->btnDeactivate->setEnabled(false);
        return;
    }
    initRelayOptions();
    ui->btnSet->setEnabled(true);
    ui->btnActivate->setEnabled(true);
    ui->btnDeactivate->setEnabled(true);
    ui->labRelayToken->setText(item->text());
    const uint delay = item->data(RELAY_ROLE_DELAY).toUInt();
    ui->spinDelayTime->setValue(delay > RELAY_DELAY_MAX ? RELAY_DELAY_MAX : (int)delay);
    selectComboData(ui->cmbRelayMode, item->data(RELAY_ROLE_MODE).toInt());
    selectComboData(ui->cmbIdleState, item->data(RELAY_ROLE_IDLE).toInt());
}

void RelayOutputSetting::slotSet()
{
    const QString token = ui->labRelayToken->text();
    if (token.isEmpty())
        return;
    tds_SetRelayOutputSettings_REQ req;
    memset(&req, 0, sizeof(req));
    DeviceUtils::copyUtf8(req.RelayOutputToken, sizeof(req.RelayOutputToken), token);
    req.Properties.Mode = (ONVIF_RelayMode)ui->cmbRelayMode->currentData().toInt();
    req.Properties.IdleState = (ONVIF_RelayIdleState)ui->cmbIdleState->currentData().toInt();
    req.Properties.DelayTime = ui->spinDelayTime->value();
    if (!onvif_tds_SetRelayOutputSettings(m_device, &req, nullptr)) {
        QMessageBox::information(this, tr("Tips"), tr("Set relay output settings failed! reason : %1")
                                                       .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    getRelayOutputs();
}

void RelayOutputSetting::setState(int logicalState)
{
    const QString token = ui->labRelayToken->text();
    if (token.isEmpty())
        return;
    tds_SetRelayOutputState_REQ req;
    memset(&req, 0, sizeof(req));
    DeviceUtils::copyUtf8(req.RelayOutputToken, sizeof(req.RelayOutputToken), token);
    req.LogicalState = (ONVIF_RelayLogicalState)logicalState;
    if (!onvif_tds_SetRelayOutputState(m_device, &req, nullptr)) {
        QMessageBox::information(this, tr("Tips"), tr("Set relay output state failed! reason : %1")
                                                       .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
    }
}

void RelayOutputSetting::slotActivate()
{
    setState(ONVIF_RelayLogicalState_active);
}

void RelayOutputSetting::slotDeactivate()
{
    setState(ONVIF_RelayLogicalState_inactive);
}
