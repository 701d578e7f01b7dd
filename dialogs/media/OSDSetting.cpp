#include "OSDSetting.h"

#include <string.h>

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidget>

#include "AddOSD.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_enum.h"
#include "onvif_trans.h"
#include "onvif_trt_types.h"
#include "ui_OSDSetting.h"

QString osdContentText(const ONVIF_OSDConfiguration* osd)
{
    if (osd->Type == ONVIF_OSDType_Image)
        return fieldText(osd->Image.ImgPath);
    if (osd->Type != ONVIF_OSDType_Text)
        return QString();
    const ONVIF_OSDTextConfiguration& t = osd->TextString;
    // A type beyond the four reads as Plain but carries the camera's own spelling: it has
    // no content of ours to show.
    if (t.TypeText[0] && strcasecmp(t.TypeText, onvif_OSDTextTypeToString(t.Type)) != 0)
        return QString();
    const QString date = fieldText(t.DateFormat);
    const QString time = fieldText(t.TimeFormat);
    switch (t.Type) {
    case ONVIF_OSDTextType_Plain:
        return fieldText(t.PlainText);
    case ONVIF_OSDTextType_Date:
        return date;
    case ONVIF_OSDTextType_Time:
        return time;
    case ONVIF_OSDTextType_DateAndTime:
        return date + QLatin1Char(' ') + time;
    default:
        return QString();
    }
}

void osdInitTable(QTableWidget* table, const QStringList& headers)
{
    table->setColumnCount(OSD_COLUMNS);
    for (int i = 0; i < OSD_COLUMNS && i < headers.size(); i++)
        table->setHorizontalHeaderItem(i, new QTableWidgetItem(headers[i]));
    table->setColumnHidden(OSD_COL_TOKEN, true);
}

void osdAppendRow(QTableWidget* table, const ONVIF_OSDConfiguration* osd)
{
    const int row = table->rowCount();
    table->setRowCount(row + 1);
    table->setItem(row, OSD_COL_TYPE, new QTableWidgetItem(QString::fromUtf8(onvif_OSDTypeToString(osd->Type))));
    table->setItem(row, OSD_COL_POSITION,
                   new QTableWidgetItem(QString::fromUtf8(onvif_OSDPosTypeToString(osd->Position.Type))));
    table->setItem(row, OSD_COL_CONTENT, new QTableWidgetItem(osdContentText(osd)));
    table->setItem(row, OSD_COL_TOKEN, new QTableWidgetItem(fieldText(osd->token)));
}

QString osdCurrentToken(const QTableWidget* table)
{
    const int row = table->currentRow();
    if (row < 0)
        return QString();
    const QTableWidgetItem* item = table->item(row, OSD_COL_TOKEN);
    return item ? item->text() : QString();
}

QString osdDialogTitle(const QString& title, const ONVIF_DEVICE_EX* device)
{
    return title + QStringLiteral(" - ") + fieldText(device->probe.xaddr.host);
}

// ---- the list both services share ----

OSDSettingBase::OSDSettingBase(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::OSDSetting;
    ui->setupUi(this);
}

OSDSettingBase::~OSDSettingBase()
{
    delete ui;
}

void OSDSettingBase::start()
{
    setWindowTitle(osdDialogTitle(tr("OSD Setting"), m_device));
    osdInitTable(ui->tableOSDs, {tr("Type"), tr("Postion"), tr("Content"), tr("Token")});
    loadOSDs();
    connect(ui->btnAdd, &QPushButton::clicked, this, &OSDSettingBase::slotAdd);
    connect(ui->btnModify, &QPushButton::clicked, this, &OSDSettingBase::slotModify);
    connect(ui->btnDelete, &QPushButton::clicked, this, &OSDSettingBase::slotDelete);
    connect(ui->btnClose, &QPushButton::clicked, this, &OSDSettingBase::close);
    connect(ui->tableOSDs, &QTableWidget::itemDoubleClicked, this, &OSDSettingBase::slotModify);
}

void OSDSettingBase::loadOSDs()
{
    ONVIF_OSDConfiguration* list = nullptr;
    if (!fetchOSDs(&list)) {
        QMessageBox::information(this, tr("Error"), tr("Get OSD configurations failed! reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    while (ui->tableOSDs->rowCount() > 0)
        ui->tableOSDs->removeRow(0);
    for (ONVIF_OSDConfiguration* o = list; o; o = o->next)
        osdAppendRow(ui->tableOSDs, o);
    onvif_free_OSDConfigurations(&list);
}

void OSDSettingBase::slotAdd()
{
    if (editOSD(QString()) == QDialog::Accepted)
        loadOSDs();
}

void OSDSettingBase::slotModify()
{
    const QString token = osdCurrentToken(ui->tableOSDs);
    if (token.isNull())
        return;
    if (editOSD(token) == QDialog::Accepted)
        loadOSDs();
}

void OSDSettingBase::slotDelete()
{
    const QString token = osdCurrentToken(ui->tableOSDs);
    if (token.isNull())
        return;
    // A refused delete is shown: the row stays, and the operator must know why.
    if (!deleteOSD(token)) {
        QMessageBox::information(this, tr("Error"), tr("Delete OSD configuration failed! reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    loadOSDs();
}

// ---- Media ----

OSDSetting::OSDSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : OSDSettingBase(device, parent, flags)
{
    start();
}

int OSDSetting::fetchOSDs(ONVIF_OSDConfiguration** list)
{
    trt_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_trt_GetOSDs(m_device, nullptr, &res))
        return 0;
    *list = res.OSDs;
    return 1;
}

int OSDSetting::deleteOSD(const QString& token)
{
    trt_DeleteOSD_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.OSDToken, token);
    return onvif_trt_DeleteOSD(m_device, &req, nullptr);
}

int OSDSetting::editOSD(const QString& token)
{
    AddOSD dlg(m_device, token, this, Qt::WindowCloseButtonHint);
    return dlg.exec();
}
