#include "AddEventAction.h"
#include "ui_AddEventAction.h"

#include <string.h>

#include <QMessageBox>

#include "AppUtils.h"
#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "EventActions.h"
#include "FieldText.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_tptz_types.h"
#include "text_buf.h"

namespace {

ONVIF_DEVICE_EX* deviceOf(const QVariant& v)
{
    return (ONVIF_DEVICE_EX*)v.value<void*>();
}

} // namespace

AddEventAction::AddEventAction(DeviceModel* model, ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_model(model), m_device(device), ui(new Ui::AddEventAction)
{
    ui->setupUi(this);
    initDialog();
    // After the combos are filled: filling them calls no slot.
    connect(ui->btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &AddEventAction::slotConfirm);
    connect(ui->btnBrowse, &QPushButton::clicked, this, &AddEventAction::slotBrowse);
    connect(ui->cmbActionType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddEventAction::slotActionTypeChanged);
    connect(ui->cmbDevice, qOverload<int>(&QComboBox::currentIndexChanged), this, &AddEventAction::slotDeviceChanged);
}

AddEventAction::~AddEventAction()
{
    delete ui;
}

void AddEventAction::initDialog()
{
    ui->cmbEventType->addItem(getEventTypeNames(EVENT_ACTION_MOTION), EVENT_ACTION_MOTION);
    ui->cmbEventType->addItem(getEventTypeNames(EVENT_ACTION_ALL_EVENTS), EVENT_ACTION_ALL_EVENTS);
    ui->cmbActionType->addItem(getActionTypeNames(EVENT_ACTION_GOTO_PRESET), EVENT_ACTION_GOTO_PRESET);
    ui->cmbActionType->addItem(getActionTypeNames(EVENT_ACTION_RUN_PROGRAM), EVENT_ACTION_RUN_PROGRAM);
    ui->winFile->hide();
    loadDevices();
    if (ui->cmbDevice->count() > 0)
        loadPresets(deviceOf(ui->cmbDevice->itemData(0)));
}

void AddEventAction::loadDevices()
{
    if (!m_model)
        return;
    for (int row = 0; row < m_model->rowCount(); row++) {
        ONVIF_DEVICE_EX* d = m_model->getDevice(m_model->index(row, 0));
        if (!d || d->online.load() != 1)
            continue;
        const QString text = fieldText(d->probe.xaddr.host) +
                             QStringLiteral(":%1").arg(d->probe.xaddr.port);
        ui->cmbDevice->addItem(text, QVariant::fromValue((void*)d));
    }
}

void AddEventAction::loadPresets(ONVIF_DEVICE_EX* device)
{
    ui->cmbPreset->clear();
    if (!device)
        return;
    tptz_GetPresets_REQ req;
    tptz_GetPresets_RES res;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    const DeviceView view = deviceView(device);
    const DeviceProfileView* p = view.currentProfile();
    const bool ok = p && view.capabilities.ptz.Supported &&
                    text_copy_whole(req.ProfileToken, sizeof(req.ProfileToken), p->token.constData());
    if (!ok)
        return;
    if (onvif_tptz_GetPresets(device, &req, &res)) {
        for (ONVIF_PTZPreset* preset = res.Preset; preset; preset = preset->next)
            addPreset(preset->Name, preset->token);
    }
    onvif_free_PTZPresets(&res.Preset);
}

void AddEventAction::addPreset(const char* name, const char* token)
{
    ui->cmbPreset->addItem(QString::fromUtf8(name), QString::fromUtf8(token));
}

void AddEventAction::slotDeviceChanged(int index)
{
    ONVIF_DEVICE_EX* d = deviceOf(ui->cmbDevice->itemData(index));
    if (d)
        loadPresets(d);
}

void AddEventAction::slotActionTypeChanged(int index)
{
    const int type = ui->cmbActionType->itemData(index).toInt();
    if (type == EVENT_ACTION_GOTO_PRESET) {
        ui->winDevice->show();
        ui->winPreset->show();
        ui->winFile->hide();
    } else if (type == EVENT_ACTION_RUN_PROGRAM) {
        ui->winDevice->hide();
        ui->winPreset->hide();
        ui->winFile->show();
    }
}

void AddEventAction::slotBrowse()
{
    QString filter = tr("Execute Files (*.bat *.exe)");
#ifndef _WIN32
    // Programs here seldom carry an extension.
    filter += QStringLiteral(";;") + QStringLiteral(APP_ALL_FILES_FILTER);
#endif
    const QString path = appGetOpenFileName(this, tr("Please select external program"), QStringLiteral("."), filter);
    if (path.isEmpty())
        return;
    QString why;
    // Only a program that can be started later by its full path, without a shell.
    if (!eventActionProgramUsable(path, &why)) {
        QMessageBox::information(this, tr("Add event action"),
                                 tr("%1 cannot be run as an event action: %2").arg(path, why));
        return;
    }
    ui->editPath->setText(path);
}

void AddEventAction::slotConfirm()
{
    const int actionType = ui->cmbActionType->currentData().toInt();
    QString name, device, data;
    int port = 0;
    if (actionType == EVENT_ACTION_RUN_PROGRAM) {
        name = ui->editPath->text();
    } else if (actionType == EVENT_ACTION_GOTO_PRESET) {
        ONVIF_DEVICE_EX* d = deviceOf(ui->cmbDevice->currentData());
        if (d) {
            device = fieldText(d->probe.xaddr.host);
            port = (int)d->probe.xaddr.port;
        }
        name = ui->cmbPreset->currentText();
        data = ui->cmbPreset->currentData().toString();
    } else {
        return;
    }
    if (name.isEmpty())
        return;
    memset(&m_rule, 0, sizeof(m_rule));
    m_rule.eventType = ui->cmbEventType->currentData().toInt();
    m_rule.actionType = actionType;
    m_rule.port = port;
    setFieldText(m_rule.device, device);
    setFieldText(m_rule.name, name);
    setFieldText(m_rule.data, data);
    accept();
}
