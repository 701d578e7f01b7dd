/*
 * Fetches a device's system or access log as a job, shows it and saves it to a text file. The
 * constructor starts the first fetch by itself. A successful fetch records its time and log type
 * in m_fetched and m_type along with the text, and slotSave builds the proposed file name from
 * those two and the host. Times come from logNow, which a replacement clock can override.
 */
#include "SystemLog.h"

#include <string.h>

#include <memory>

#include <QFile>

#include "AppUtils.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "PlainText.h"
#include "ui_SystemLog.h"

namespace {

// Shared by all dialogs of this class; null means the system clock.
SystemLog::ClockFn g_logClock = nullptr;

QDateTime logNow()
{
    return g_logClock ? g_logClock() : QDateTime::currentDateTime();
}

} // namespace

void SystemLog::setClock(ClockFn fn)
{
    g_logClock = fn;
}

SystemLog::SystemLog(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::SystemLog;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {ui->cmbLogType, ui->btnGet, ui->btnSave});
    // The log types must be in the combo before slotGet reads the current one.
    initUI();
    initConnections();
    slotGet();
}

SystemLog::~SystemLog()
{
    // The finishing callback uses ui, so the job is cancelled before ui is deleted.
    m_jobs->cancel();
    delete ui;
}

bool SystemLog::isBusy() const
{
    return m_jobs->isBusy();
}

QString SystemLog::host() const
{
    // The text is copied under the record's lock, so callers can use it without holding the lock.
    onvif_device_lock(m_device);
    const QString text = fieldText(m_device->probe.xaddr.host);
    onvif_device_unlock(m_device);
    return text;
}

void SystemLog::initUI()
{
    setWindowTitle(tr("System Log") + QStringLiteral(" - %1").arg(host()));
    ui->cmbLogType->addItem(QStringLiteral("System"), (int)ONVIF_SystemLogType_System);
    ui->cmbLogType->addItem(QStringLiteral("Access"), (int)ONVIF_SystemLogType_Access);
}

void SystemLog::initConnections()
{
    connect(ui->btnGet, &QPushButton::clicked, this, &SystemLog::slotGet);
    connect(ui->btnSave, &QPushButton::clicked, this, &SystemLog::slotSave);
}

QString SystemLog::proposedFileName(const QString& host, const QDateTime& when, int type)
{
    QString safe;
    for (QChar c : host) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '_' || u == '-')
            safe.append(c);
    }
    // A host of dots only would make a name that walks up a folder.
    while (safe.startsWith(QLatin1Char('.')))
        safe.remove(0, 1);
    const QDate d = when.date();
    const QTime t = when.time();
    return QStringLiteral("%1-%2-%3-%4-%5-%6-%7.txt")
        .arg(safe)
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(QString::fromLatin1(onvif_SystemLogTypeToString(type)));
}

namespace {

struct LogRead
{
    int ok = 0;
    QString text;
};

} // namespace

void SystemLog::slotGet()
{
    if (m_jobs->isBusy())
        return;
    const int type = ui->cmbLogType->currentData().toInt();
    auto r = std::make_shared<LogRead>();
    if (m_jobs->start(
            tr("Fetching the log..."),
            [r, type](ONVIF_DEVICE* dev) {
                tds_GetSystemLog_REQ req;
                memset(&req, 0, sizeof(req));
                req.LogType = (ONVIF_SystemLogType)type;
                tds_GetSystemLog_RES res;
                // Must be null before the call, because the pointer is tested and freed below even
                // when the call fails.
                res.String = nullptr;
                // An answer without text counts as a failure.
                r->ok = onvif_tds_GetSystemLog(dev, &req, &res) && res.String;
                if (r->ok)
                    r->text = QString::fromUtf8(res.String);
                onvif_free_buf(res.String);
                return r->ok;
            },
            [this, r, type](const DeviceJobResult& result) {
                // The earlier log stays on view, and its time and type stay with it.
                if (!r->ok) {
                    appInformation(this, tr("Tips"), tr("Get system log failed! reason : %1").arg(result.errText));
                    return;
                }
                // The type is the one requested, not the combo's current entry, so a later change
                // there cannot mislabel the saved file.
                m_fetched = logNow();
                m_type = type;
                const QDate d = m_fetched.date();
                const QTime t = m_fetched.time();
                appSetPlainText(ui->labTips, QStringLiteral("%1 log at %2:%3 on %4/%5/%6")
                                                 .arg(QString::fromLatin1(onvif_SystemLogTypeToString(type)))
                                                 .arg(t.hour())
                                                 .arg(t.minute())
                                                 .arg(d.year())
                                                 .arg(d.month())
                                                 .arg(d.day()));
                ui->editLog->clear();
                ui->editLog->setPlainText(r->text);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void SystemLog::slotSave()
{
    // Nothing has been fetched yet, so there is nothing to save.
    if (!m_fetched.isValid())
        return;
    const QString name = appGetSaveFileName(nullptr, tr("Save system log"), proposedFileName(host(), m_fetched, m_type),
                                            tr("Text files (*.txt);;All files (*)"));
    if (name.isEmpty())
        return;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        appInformation(this, tr("Tips"), tr("Save system log failed!"));
        return;
    }
    const QByteArray bytes = ui->editLog->toPlainText().toUtf8();
    // A write may only reach QFile's buffer; the flush brings out an error such as a full disk
    // while it can still be reported.
    if (file.write(bytes) != bytes.size() || !file.flush())
        appInformation(this, tr("Tips"), tr("Save system log failed!"));
    file.close();
}
