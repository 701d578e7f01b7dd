/*
 * Keeps a table of a device's on-screen displays in step with the device. A load or a delete runs
 * as a job: the worker lambda talks to the camera, and the result lambda updates the form. No row
 * is edited in place; an accepted editor or a successful delete starts a fresh load, which
 * rebuilds the table. A subclass hands in its request functions and its editor, so the list logic
 * is written once. Both kinds of job share one runner, and a start it answers with Busy is only
 * reported to the operator.
 */
#include "OSDSetting.h"

#include <string.h>

#include <memory>
#include <vector>

#include <QHeaderView>
#include <QTableWidget>

#include "AddOSD.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_enum.h"
#include "onvif_trans.h"
#include "onvif_trt_types.h"
#include "PlainText.h"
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
    // The token is the row's key for modify and delete, so it stays in the table although the
    // operator does not see it.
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

// Callers test the result with isNull(), which is how they tell that no row is current.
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
    // The lock functions take a non-const device, hence the cast. The lock is held just for the
    // copy of the host; the title is put together after it is released.
    auto* d = const_cast<ONVIF_DEVICE_EX*>(device);
    onvif_device_lock(d);
    const QString host = fieldText(device->probe.xaddr.host);
    onvif_device_unlock(d);
    return title + QStringLiteral(" - ") + host;
}

// ---- the list both services share ----

OSDSettingBase::OSDSettingBase(ONVIF_DEVICE_EX* device, const OsdListCalls& calls, QWidget* parent,
                               Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device), m_calls(calls)
{
    ui = new Ui::OSDSetting;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    // The table and the three action buttons are handed over for the time a job runs. Close is
    // left out, so the operator can leave during a slow read.
    m_jobs->setBusyView(ui->labStatus, {ui->tableOSDs, ui->btnAdd, ui->btnModify, ui->btnDelete});
}

OSDSettingBase::~OSDSettingBase()
{
    // The result lambdas write to ui, so the jobs are cancelled before the form is deleted.
    m_jobs->cancel();
    delete ui;
}

bool OSDSettingBase::isBusy() const
{
    return m_jobs->isBusy();
}

// To be called once, from the subclass constructor: a second call would connect the buttons again,
// and one click would then run its slot twice.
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
    // The list is copied out on the worker: the records the service allocated never leave it.
    auto got = std::make_shared<std::vector<ONVIF_OSDConfiguration>>();
    // The worker lambda captures this function pointer and the shared vector but not the dialog,
    // so it does not depend on the dialog's lifetime.
    const auto fetch = m_calls.fetch;
    if (m_jobs->start(
            tr("Reading the OSD configurations..."),
            [got, fetch](ONVIF_DEVICE* dev) {
                ONVIF_OSDConfiguration* list = nullptr;
                if (!fetch(dev, &list))
                    return 0;
                for (const ONVIF_OSDConfiguration* o = list; o; o = o->next) {
                    got->push_back(*o);
                    // The copied link still points into the list that is freed below, so it is
                    // cleared.
                    got->back().next = nullptr;
                }
                onvif_free_OSDConfigurations(&list);
                return 1;
            },
            [this, got](const DeviceJobResult& r) {
                if (!r.ok) {
                    // The rows of an earlier read stay; without any, there is nothing to act on.
                    appSetPlainText(ui->labStatus, tr("Get OSD configurations failed! reason : %1").arg(r.errText));
                    if (!m_listed)
                        for (QPushButton* b : {ui->btnAdd, ui->btnModify, ui->btnDelete})
                            b->setEnabled(false);
                    return;
                }
                m_listed = true;
                while (ui->tableOSDs->rowCount() > 0)
                    ui->tableOSDs->removeRow(0);
                for (const ONVIF_OSDConfiguration& o : *got)
                    osdAppendRow(ui->tableOSDs, &o);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void OSDSettingBase::slotAdd()
{
    if (m_jobs->isBusy() || !m_listed)
        return;
    if (editOSD(QString()) == QDialog::Accepted)
        loadOSDs();
}

void OSDSettingBase::slotModify()
{
    // A double click on a row comes here without passing the Modify button, so the slot checks the
    // state itself.
    if (m_jobs->isBusy() || !m_listed)
        return;
    const QString token = osdCurrentToken(ui->tableOSDs);
    if (token.isNull())
        return;
    if (editOSD(token) == QDialog::Accepted)
        loadOSDs();
}

void OSDSettingBase::slotDelete()
{
    if (m_jobs->isBusy())
        return;
    const QString token = osdCurrentToken(ui->tableOSDs);
    if (token.isNull())
        return;
    // The token is captured by value before the job starts, so a later change of the selection
    // cannot turn the delete to another OSD.
    const QByteArray utf8 = token.toUtf8();
    const auto remove = m_calls.remove;
    if (m_jobs->start(tr("Deleting the OSD configuration..."),
                      [utf8, remove](ONVIF_DEVICE* dev) { return remove(dev, utf8); },
                      [this](const DeviceJobResult& r) {
                          // A refused delete is shown: the row stays, and the operator must know why.
                          if (!r.ok) {
                              appInformation(this, tr("Error"),
                                             tr("Delete OSD configuration failed! reason : %1").arg(r.errText));
                              return;
                          }
                          // Reloading, rather than dropping the row, makes the table show what the
                          // device holds after the delete.
                          loadOSDs();
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// ---- Media ----

static int mediaFetch(ONVIF_DEVICE* dev, ONVIF_OSDConfiguration** list)
{
    // On success the records pass to the caller, which frees them with
    // onvif_free_OSDConfigurations; on failure *list is left untouched.
    trt_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_trt_GetOSDs(dev, nullptr, &res))
        return 0;
    *list = res.OSDs;
    return 1;
}

static int mediaRemove(ONVIF_DEVICE* dev, const QByteArray& token)
{
    trt_DeleteOSD_REQ req;
    memset(&req, 0, sizeof(req));
    // A token that does not fit is not sent cut: it would name another OSD.
    if (!setFieldText(req.OSDToken, token))
        return 0;
    return onvif_trt_DeleteOSD(dev, &req, nullptr);
}

OSDSetting::OSDSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : OSDSettingBase(device, {mediaFetch, mediaRemove}, parent, flags)
{
    start();
}

// Runs the editor modally on the stack, so exec() returns only once it is closed. The base slots
// reload the list on QDialog::Accepted and do nothing on another result.
int OSDSetting::editOSD(const QString& token)
{
    AddOSD dlg(m_device, token, this, Qt::WindowCloseButtonHint);
    return dlg.exec();
}
