/*
 * Lists a device's on-screen displays in a table and lets the operator add, change or delete one.
 * The osd functions at the top build and read that table and hold no state, so OSDSetting2 uses
 * them too. Each row carries the token of its display in a hidden column; modify and delete take
 * it from there, and the list is read anew after each accepted change. The column layout must be
 * set before the first row is added.
 */
#include "OSDSetting.h"

#include <string.h>

#include <QHeaderView>
#include <QMessageBox>
#include <QTableWidget>

#include "AddOSD.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "onvif_api_ops.h"
#include "onvif_enum.h"
#include "onvif_trans.h"
#include "onvif_trt_types.h"
#include "ui_OSDSetting.h"

// Stops at the array's end if the text has no terminator.
static QString field(const char* s, size_t size)
{
    return QString::fromUtf8(s, (int)strnlen(s, size));
}

QString osdContentText(const ONVIF_OSDConfiguration* osd)
{
    if (osd->Type == ONVIF_OSDType_Image)
        return field(osd->Image.ImgPath, sizeof(osd->Image.ImgPath));
    if (osd->Type != ONVIF_OSDType_Text)
        return QString();
    // The spelling check ignores case: "plain" passes as Plain, and an empty TypeText skips the
    // check. A camera's own "Custom" would yield an empty text.
    const ONVIF_OSDTextConfiguration& t = osd->TextString;
    // A type beyond the four reads as Plain but carries the camera's own spelling: it has
    // no content of ours to show.
    if (t.TypeText[0] && strcasecmp(t.TypeText, onvif_OSDTextTypeToString(t.Type)) != 0)
        return QString();
    const QString date = field(t.DateFormat, sizeof(t.DateFormat));
    const QString time = field(t.TimeFormat, sizeof(t.TimeFormat));
    switch (t.Type) {
    case ONVIF_OSDTextType_Plain:
        return field(t.PlainText, sizeof(t.PlainText));
    case ONVIF_OSDTextType_Date:
        return date;
    case ONVIF_OSDTextType_Time:
        return time;
    case ONVIF_OSDTextType_DateAndTime:
        // A date format yyyy-MM-dd and a time format HH:mm:ss show as "yyyy-MM-dd HH:mm:ss".
        return date + QLatin1Char(' ') + time;
    default:
        return QString();
    }
}

// Takes the smaller of OSD_COLUMNS and the number of headers: missing texts leave Qt's default
// header, surplus ones are ignored.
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
    // The row must exist before setItem, which stores nothing outside the table's range. The table
    // then owns the new items. Sorting has to stay off here, or the row could move between the
    // setItem calls.
    table->setRowCount(row + 1);
    table->setItem(row, OSD_COL_TYPE, new QTableWidgetItem(QString::fromUtf8(onvif_OSDTypeToString(osd->Type))));
    table->setItem(row, OSD_COL_POSITION,
                   new QTableWidgetItem(QString::fromUtf8(onvif_OSDPosTypeToString(osd->Position.Type))));
    table->setItem(row, OSD_COL_CONTENT, new QTableWidgetItem(osdContentText(osd)));
    table->setItem(row, OSD_COL_TOKEN, new QTableWidgetItem(field(osd->token, sizeof(osd->token))));
}

// Callers test the result with isNull() to tell that no row is selected.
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
    return title + QStringLiteral(" - ") + field(device->probe.xaddr.host, sizeof(device->probe.xaddr.host));
}

// The list is loaded before the buttons are connected. The device pointer is borrowed and must
// outlive the dialog.
OSDSetting::OSDSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::OSDSetting;
    ui->setupUi(this);
    initDialog();
    initConnections();
}

OSDSetting::~OSDSetting()
{
    delete ui;
}

void OSDSetting::initConnections()
{
    connect(ui->btnAdd, &QPushButton::clicked, this, &OSDSetting::slotAdd);
    connect(ui->btnModify, &QPushButton::clicked, this, &OSDSetting::slotModify);
    connect(ui->btnDelete, &QPushButton::clicked, this, &OSDSetting::slotDelete);
    connect(ui->btnClose, &QPushButton::clicked, this, &OSDSetting::close);
    // A double click acts like the Modify button; the slot ignores the clicked item and uses the
    // current row.
    connect(ui->tableOSDs, &QTableWidget::itemDoubleClicked, this, &OSDSetting::slotModify);
}

void OSDSetting::initDialog()
{
    setWindowTitle(osdDialogTitle(tr("OSD Setting"), m_device));
    initTable();
}

void OSDSetting::initTable()
{
    osdInitTable(ui->tableOSDs, {tr("Type"), tr("Postion"), tr("Content"), tr("Token")});
    loadOSDs();
}

// Runs at start and after each accepted change. If the request fails, the message appears and the
// rows shown so far stay.
void OSDSetting::loadOSDs()
{
    trt_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_trt_GetOSDs(m_device, nullptr, &res)) {
        QMessageBox::information(this, tr("Error"), tr("Get OSD configurations failed! reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    // Removing rows one by one keeps the columns, headers and the hidden state of the token
    // column.
    while (ui->tableOSDs->rowCount() > 0)
        ui->tableOSDs->removeRow(0);
    for (ONVIF_OSDConfiguration* o = res.OSDs; o; o = o->next)
        addOSDRow(o);
    // The rows hold their own copies of the texts, so the list can be freed here.
    onvif_free_OSDConfigurations(&res.OSDs);
}

void OSDSetting::addOSDRow(const ONVIF_OSDConfiguration* osd)
{
    osdAppendRow(ui->tableOSDs, osd);
}

void OSDSetting::slotAdd()
{
    // The null token stands for a new display; slotModify passes the selected one. The list is
    // read again only if the editor was accepted.
    AddOSD dlg(m_device, QString(), this, Qt::WindowCloseButtonHint);
    if (dlg.exec() == QDialog::Accepted)
        loadOSDs();
}

void OSDSetting::slotModify()
{
    const QString token = osdCurrentToken(ui->tableOSDs);
    if (token.isNull())
        return;
    AddOSD dlg(m_device, token, this, Qt::WindowCloseButtonHint);
    if (dlg.exec() == QDialog::Accepted)
        loadOSDs();
}

void OSDSetting::slotDelete()
{
    const QString token = osdCurrentToken(ui->tableOSDs);
    if (token.isNull())
        return;
    trt_DeleteOSD_REQ req;
    // The request starts zeroed, so fields not set below are 0.
    memset(&req, 0, sizeof(req));
    DeviceUtils::copyUtf8(req.OSDToken, sizeof(req.OSDToken), token);
    // A refused delete is shown: the row stays, and the operator must know why.
    if (!onvif_trt_DeleteOSD(m_device, &req, nullptr)) {
        QMessageBox::information(this, tr("Error"), tr("Delete OSD configuration failed! reason : %1")
                                                        .arg(QString::fromUtf8(onvif_GetErrString(m_device))));
        return;
    }
    // The table is rebuilt from the device instead of just dropping the row.
    loadOSDs();
}
