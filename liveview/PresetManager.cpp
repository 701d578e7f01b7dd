#include "PresetManager.h"
#include "ui_PresetManager.h"

#include <string.h>

#include <QListWidgetItem>
#include <QMessageBox>

#include "DeviceData.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_tptz_types.h"
#include "sys_os.h"
#include "text_buf.h"

PresetManager::PresetManager(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_pDevice(device), ui(new Ui::PresetManager)
{
    ui->setupUi(this);
    loadPresets();
    connect(ui->btnSetPreset, &QPushButton::clicked, this, &PresetManager::slotSetPreset);
    connect(ui->btnRemovePreset, &QPushButton::clicked, this, &PresetManager::slotRemovePreset);
    connect(ui->btnGotoPreset, &QPushButton::clicked, this, &PresetManager::slotGotoPreset);
}

PresetManager::~PresetManager()
{
    delete ui;
}

QByteArray PresetManager::profileToken() const
{
    return deviceCurrentProfileToken(m_pDevice);
}

void PresetManager::loadPresets()
{
    setWindowTitle(tr("Preset manager") + QStringLiteral(" - %1").arg(
                       m_pDevice ? fieldText(m_pDevice->probe.xaddr.host) : QString()));
    const QByteArray token = profileToken();
    if (token.isEmpty())
        return;
    tptz_GetPresets_REQ req;
    tptz_GetPresets_RES res;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    setFieldText(req.ProfileToken, token);
    if (onvif_tptz_GetPresets(m_pDevice, &req, &res)) {
        for (ONVIF_PTZPreset* p = res.Preset; p; p = p->next) {
            auto* item = new QListWidgetItem(fieldText(p->Name), ui->listPreset);
            item->setData(Qt::UserRole, fieldText(p->token));
        }
    }
    onvif_free_PTZPresets(&res.Preset);
}

void PresetManager::slotSetPreset()
{
    const QByteArray token = profileToken();
    if (token.isEmpty())
        return;
    // Named after the tick count: two within one millisecond share a name, not a token.
    const QByteArray name = QString::asprintf("Preset%8d", (int32_t)sys_os_get_ms()).toUtf8();
    tptz_SetPreset_REQ req;
    tptz_SetPreset_RES res;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    setFieldText(req.ProfileToken, token);
    req.PresetNameFlag = 1;
    setFieldText(req.PresetName, name);
    if (!onvif_tptz_SetPreset(m_pDevice, &req, &res)) {
        QMessageBox::information(this, tr("Tips"),
                                 tr("Set preset failed! reason : %1").arg(onvif_GetErrString(m_pDevice)));
        return;
    }
    m_bChanged = true;
    auto* item = new QListWidgetItem(QString::fromUtf8(name), ui->listPreset);
    item->setData(Qt::UserRole, fieldText(res.PresetToken));
}

void PresetManager::slotRemovePreset()
{
    QListWidgetItem* item = ui->listPreset->currentItem();
    const QByteArray token = profileToken();
    if (!item || token.isEmpty())
        return;
    tptz_RemovePreset_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, token);
    setFieldText(req.PresetToken, item->data(Qt::UserRole).toString());
    if (!onvif_tptz_RemovePreset(m_pDevice, &req, nullptr)) {
        QMessageBox::information(this, tr("Tips"),
                                 tr("Remove preset failed! reason : %1").arg(onvif_GetErrString(m_pDevice)));
        return;
    }
    m_bChanged = true;
    delete ui->listPreset->takeItem(ui->listPreset->currentRow());
}

void PresetManager::slotGotoPreset()
{
    QListWidgetItem* item = ui->listPreset->currentItem();
    const QByteArray token = profileToken();
    if (!item || token.isEmpty())
        return;
    tptz_GotoPreset_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, token);
    setFieldText(req.PresetToken, item->data(Qt::UserRole).toString());
    if (!onvif_tptz_GotoPreset(m_pDevice, &req, nullptr))
        QMessageBox::information(this, tr("Preset error"),
                                 tr("Could not move to the preset. Reason: %1").arg(onvif_GetErrString(m_pDevice)));
}
