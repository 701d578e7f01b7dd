/*
 * Gathers a recording's source details, content and retention time, and sends them to the device
 * as a create or a modify. The token in m_config decides which: empty means create, even if a
 * configuration was passed in. slotAdd checks the input, builds a Recording and hands it to the
 * job runner, whose completion callback either accepts the dialog or shows the reason and leaves
 * the form open with its input.
 */
#include "AddRecording.h"

#include <QRegularExpressionValidator>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "PlainText.h"
#include "RecorderCalls.h"
#include "ui_AddRecording.h"

using namespace RecorderCalls;

AddRecording::AddRecording(ONVIF_DEVICE_EX* device, const RecordingConfig* config, QWidget* parent,
                           Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    if (config)
        m_config = *config;
    ui = new Ui::AddRecording;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labelBusy, {ui->btnAdd});
    initDialog();
    connectSignalSlots();
}

AddRecording::~AddRecording()
{
    // The completion callback uses this dialog, so the job is cancelled before the form is
    // deleted.
    m_jobs->cancel();
    delete ui;
}

void AddRecording::initDialog()
{
    // Hours are not capped at a day: recorders keep footage for weeks.
    ui->editRetentionTime->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{1,6}:[0-5]?\\d:[0-5]?\\d")), ui->editRetentionTime));
    // The validator takes 720:00:00, which is thirty days, but not 1:60:00.
    ui->editRetentionTime->setText(QStringLiteral("0:00:00"));
    if (m_config.recordingToken.isEmpty())
        return;
    setWindowTitle(tr("Modify Recording"));
    ui->btnAdd->setText(tr("Modify"));
    ui->editSourceId->setText(m_config.sourceId);
    ui->editName->setText(m_config.name);
    ui->editLocation->setText(m_config.location);
    ui->editDescription->setText(m_config.description);
    ui->editAddress->setText(m_config.address);
    ui->editContent->setText(m_config.content);
    // The number of seconds is preferred; when it is negative the time text is parsed instead, and
    // a result below zero is shown as zero.
    const int seconds = m_config.retentionSeconds >= 0 ? m_config.retentionSeconds
                                                        : retentionSeconds(m_config.retentionTime);
    ui->editRetentionTime->setText(retentionText(seconds > 0 ? seconds : 0));
}

void AddRecording::connectSignalSlots()
{
    connect(ui->btnAdd, &QPushButton::clicked, this, &AddRecording::slotAdd);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    // textEdited fires for typing only, not for setText, so the prefilled value does not count as
    // an edit.
    connect(ui->editRetentionTime, &QLineEdit::textEdited, this, [this] { m_retentionEdited = true; });
}

void AddRecording::slotAdd()
{
    if (m_jobs->isBusy())
        return;
    if (ui->editSourceId->text().isEmpty()) {
        appInformation(this, tr("Tips"), tr("Please input source id"));
        ui->editSourceId->setFocus();
        return;
    }
    const bool modify = !m_config.recordingToken.isEmpty();
    Recording r;
    r.token = m_config.recordingToken;
    r.source.sourceId = ui->editSourceId->text();
    r.source.name = ui->editName->text();
    r.source.location = ui->editLocation->text();
    r.source.description = ui->editDescription->text();
    r.source.address = ui->editAddress->text();
    r.content = ui->editContent->text();
    // An untouched retention is taken from m_config and not from the field, which may show a zero
    // that the device never reported.
    if (modify && !m_retentionEdited) {
        r.hasRetention = m_config.retentionSeconds >= 0;
        r.retention = r.hasRetention ? m_config.retentionSeconds : 0;
    } else {
        // The validator lets unfinished text such as "12:" stand in the field, so parsing can
        // still fail here; a create always comes through this branch.
        const int seconds = retentionSeconds(ui->editRetentionTime->text());
        if (seconds < 0) {
            appInformation(this, tr("Tips"), tr("Please input max retention time as H:mm:ss"));
            ui->editRetentionTime->setFocus();
            return;
        }
        r.hasRetention = true;
        r.retention = seconds;
    }
    // The work lambda holds its own copy of the request and touches no widget; only the completion
    // callback uses the dialog.
    if (m_jobs->start(modify ? tr("Changing the recording...") : tr("Creating the recording..."),
                      [r, modify](ONVIF_DEVICE* dev) {
                          return (modify ? setRecordingConfiguration(dev, r) : createRecording(dev, r)) ? 1 : 0;
                      },
                      [this, modify](const DeviceJobResult& res) {
                          if (res.ok) {
                              accept();
                              return;
                          }
                          const QString text = modify ? tr("Modify Recording failed!!! reason : %1")
                                                      : tr("Add Recording failed!!! reason : %1");
                          appInformation(this, tr("Tips"), text.arg(res.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}
