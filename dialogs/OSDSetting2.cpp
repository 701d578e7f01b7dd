/*
 * Offers the same list, add, change and delete dialog as OSDSetting, but sends its requests
 * through the onvif_tr2 calls and opens AddOSD2 as editor. Table layout, row texts, token lookup
 * and title come from the functions in OSDSetting.h, so a change there affects both dialogs. The
 * class itself keeps just the form and the borrowed device pointer.
 */
#include "OSDSetting2.h"

#include <string.h>

#include <QMessageBox>
#include <QTableWidget>

#include "AddOSD2.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "OSDSetting.h"
#include "onvif_api_ops.h"
#include "onvif_trans.h"
#include "onvif_tr2_types.h"
#include "ui_OSDSetting.h"

// initDialog already sends a request through m_device, so the device must be usable at
// construction.
OSDSetting2::OSDSetting2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::OSDSetting;
    ui->setupUi(this);
    initDialog();
    initConnections();
}

OSDSetting2::~OSDSetting2()
{
    // Frees the struct of pointers; Qt deletes the child widgets with the dialog.
    delete ui;
}

void OSDSetting2::initConnections()
{
    connect(ui->btnAdd, &QPushButton::clicked, this, &OSDSetting2::slotAdd);
    connect(ui->btnModify, &QPushButton::clicked, this, &OSDSetting2::slotModify);
    connect(ui->btnDelete, &QPushButton::clicked, this, &OSDSetting2::slotDelete);
    connect(ui->btnClose, &QPushButton::clicked, this, &OSDSetting2::close);
    connect(ui->tableOSDs, &QTableWidget::itemDoubleClicked, this, &OSDSetting2::slotModify);
}

void OSDSetting2::initDialog()
{
    setWindowTitle(osdDialogTitle(tr("OSD Setting"), m_device));
    initTable();
}

void OSDSetting2::initTable()
{
    // The header order must follow the OSD_COL constants, as the texts are assigned by position.
    osdInitTable(ui->tableOSDs, {tr("Type"), tr("Postion"), tr("Content"), tr("Token")});
    loadOSDs();
}

void OSDSetting2::loadOSDs()
{
    tr2_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tr2_GetOSDs(m_device, nullptr, &res)) {
        QMessageBox::information(this, tr("Error"), tr("Get OSD configurations failed! reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    // Old rows go only after a successful answer, so a failed refresh leaves the list as it was.
    while (ui->tableOSDs->rowCount() > 0)
        ui->tableOSDs->removeRow(0);
    for (ONVIF_OSDConfiguration* o = res.OSDs; o; o = o->next)
        addOSDRow(o);
    // Must follow the loop, which walks the list by its next pointers.
    onvif_free_OSDConfigurations(&res.OSDs);
}

void OSDSetting2::addOSDRow(const ONVIF_OSDConfiguration* osd)
{
    osdAppendRow(ui->tableOSDs, osd);
}

void OSDSetting2::slotAdd()
{
    AddOSD2 dlg(m_device, QString(), this, Qt::WindowCloseButtonHint);
    if (dlg.exec() == QDialog::Accepted)
        loadOSDs();
}

void OSDSetting2::slotModify()
{
    const QString token = osdCurrentToken(ui->tableOSDs);
    // With no current row there is no token, and a null one would open the editor for a new
    // display.
    if (token.isNull())
        return;
    AddOSD2 dlg(m_device, token, this, Qt::WindowCloseButtonHint);
    if (dlg.exec() == QDialog::Accepted)
        loadOSDs();
}

void OSDSetting2::slotDelete()
{
    const QString token = osdCurrentToken(ui->tableOSDs);
    if (token.isNull())
        return;
    tr2_DeleteOSD_REQ req;
    memset(&req, 0, sizeof(req));
    DeviceUtils::copyUtf8(req.OSDToken, sizeof(req.OSDToken), token);
    // A refused delete is shown: the row stays, and the operator must know why.
    if (!onvif_tr2_DeleteOSD(m_device, &req, nullptr)) {
        QMessageBox::information(this, tr("Error"), tr("Delete OSD configuration failed! reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    // Not reached after a refusal, so the table changes only when the device accepted the delete.
    loadOSDs();
}
