#include "RecordingControl.h"

#include <string.h>

#include <QMessageBox>
#include <QTableWidgetItem>

#include "AddRecording.h"
#include "AddRecordingJob.h"
#include "AddTrack.h"
#include "DeviceData.h"
#include "FieldText.h"
#include "ui_RecordingControl.h"

#define RC_TRACK_COLUMNS 5
#define RC_RECORDING_COLUMNS 11
#define RC_JOB_COLUMNS 7

using namespace RecorderCalls;

namespace {

RecordingControl::ExecFn g_editorExec = nullptr;

int runEditor(QDialog* dlg)
{
    return g_editorExec ? g_editorExec(dlg) : dlg->exec();
}

void setRecordingCell(QTableWidget* table, int row, int column, const QString& text)
{
    table->setItem(row, column, new QTableWidgetItem(text));
}

void removeRecordingRows(QTableWidget* table)
{
    for (int row = table->rowCount() - 1; row >= 0; row--)
        table->removeRow(row);
}

// The row of an item in its table, -1 for none.
int recordingRowOf(QTableWidgetItem* item)
{
    return item && item->tableWidget() ? item->row() : -1;
}

} // namespace

void RecordingControl::setExec(ExecFn fn)
{
    g_editorExec = fn;
}

RecordingControl::RecordingControl(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::RecordingControl;
    ui->setupUi(this);
    initDialog();
    connectSignalSlots();
}

RecordingControl::~RecordingControl()
{
    delete ui;
}

void RecordingControl::initDialog()
{
    setWindowTitle(tr("Recording control - ") + fieldText(m_device->probe.xaddr.host));
    initTableHeaders();
    // Connected before the first refresh, so the tracks follow the current recording from
    // the start.
    connect(ui->tableRecording, &QTableWidget::currentItemChanged, this, &RecordingControl::slotRecordingChanged);
    slotRefreshRecording();
    slotRefreshRecordingJob();
}

void RecordingControl::initTableHeaders()
{
    ui->tableRecording->setColumnCount(RC_RECORDING_COLUMNS);
    ui->tableRecording->setHorizontalHeaderLabels({tr("Token"), tr("SourceId"), tr("Status"), tr("Earliest"),
                                                   tr("Latest"), tr("Name"), tr("Location"), tr("Description"),
                                                   tr("Address"), tr("Content"), tr("Max Retention Time")});
    ui->tableTrack->setColumnCount(RC_TRACK_COLUMNS);
    ui->tableTrack->setHorizontalHeaderLabels({tr("Token"), tr("Type"), tr("From"), tr("To"), tr("Description")});
    ui->tableRecordingJob->setColumnCount(RC_JOB_COLUMNS);
    ui->tableRecordingJob->setHorizontalHeaderLabels({tr("Token"), tr("RecordingToken"), tr("State"), tr("Mode"),
                                                      tr("Priority"), tr("SourceToken"), tr("SourceType")});
}

void RecordingControl::connectSignalSlots()
{
    connect(ui->btnRefreshRecording, &QPushButton::clicked, this, &RecordingControl::slotRefreshRecording);
    connect(ui->btnAddRecording, &QPushButton::clicked, this, &RecordingControl::slotAddRecording);
    connect(ui->btnModifyRecording, &QPushButton::clicked, this, &RecordingControl::slotModifyRecording);
    connect(ui->btnDeleteRecording, &QPushButton::clicked, this, &RecordingControl::slotDeleteRecording);
    connect(ui->btnRefreshTrack, &QPushButton::clicked, this, &RecordingControl::slotRefreshTrack);
    connect(ui->btnAddTrack, &QPushButton::clicked, this, &RecordingControl::slotAddTrack);
    connect(ui->btnModifyTrack, &QPushButton::clicked, this, &RecordingControl::slotModifyTrack);
    connect(ui->btnDeleteTrack, &QPushButton::clicked, this, &RecordingControl::slotDeleteTrack);
    connect(ui->btnRefreshRecordingJob, &QPushButton::clicked, this, &RecordingControl::slotRefreshRecordingJob);
    connect(ui->btnAddRecordingJob, &QPushButton::clicked, this, &RecordingControl::slotAddRecordingJob);
    connect(ui->btnModifyRecordingJob, &QPushButton::clicked, this, &RecordingControl::slotModifyRecordingJob);
    connect(ui->btnDeleteRecordingJob, &QPushButton::clicked, this, &RecordingControl::slotDeleteRecordingJob);
    connect(ui->btnStartRecordingJob, &QPushButton::clicked, this, &RecordingControl::slotStartRecordingJob);
    connect(ui->btnStopRecordingJob, &QPushButton::clicked, this, &RecordingControl::slotStopRecordingJob);
}

QString RecordingControl::currentText(QTableWidget* table, int column) const
{
    const int row = table->currentRow();
    QTableWidgetItem* item = row >= 0 ? table->item(row, column) : nullptr;
    return item ? item->text() : QString();
}

void RecordingControl::reportFailure(const QString& text)
{
    QMessageBox::information(this, tr("Tips"), text);
}

bool RecordingControl::confirmDelete(const QString& question)
{
    return QMessageBox::question(this, tr("Delete"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// ---- recordings ----

void RecordingControl::slotRefreshRecording()
{
    QVector<Recording> list;
    if (!getRecordings(m_device, &list)) {
        reportFailure(tr("Refresh recordings failed! reason : %1").arg(errorText(m_device)));
        return;
    }
    // No current recording while the rows go, so the tracks are not loaded for each one.
    ui->tableRecording->setCurrentItem(nullptr);
    removeRecordingRows(ui->tableRecording);
    m_recordings = list;
    for (const Recording& r : list)
        addRecordingRow(r);
}

void RecordingControl::addRecordingRow(const Recording& item)
{
    QTableWidget* t = ui->tableRecording;
    const int row = t->rowCount();
    t->insertRow(row);
    setRecordingCell(t, row, 0, item.token);
    setRecordingCell(t, row, 1, item.source.sourceId);
    setRecordingCell(t, row, 5, item.source.name);
    setRecordingCell(t, row, 6, item.source.location);
    setRecordingCell(t, row, 7, item.source.description);
    setRecordingCell(t, row, 8, item.source.address);
    setRecordingCell(t, row, 9, item.content);
    setRecordingCell(t, row, 10, retentionText(item.hasRetention ? item.retention : 0));

    RecordingInfo info;
    if (!getRecordingInformation(m_device, item.token, &info))
        return;
    setRecordingCell(t, row, 2, recordingStatusText(info.status));
    setRecordingCell(t, row, 3, info.hasEarliest ? localTimeText(info.earliest) : QString());
    setRecordingCell(t, row, 4, info.hasLatest ? localTimeText(info.latest) : QString());
}

void RecordingControl::slotAddRecording()
{
    RecordingConfig config;
    config.retentionTime = QStringLiteral("00:00:00");
    AddRecording dlg(m_device, &config, this, Qt::WindowCloseButtonHint);
    if (runEditor(&dlg) == QDialog::Accepted)
        slotRefreshRecording();
}

void RecordingControl::slotModifyRecording()
{
    const int row = ui->tableRecording->currentRow();
    if (row < 0 || row >= m_recordings.size())
        return;
    QTableWidget* t = ui->tableRecording;
    auto cell = [t, row](int c) { return t->item(row, c) ? t->item(row, c)->text() : QString(); };
    RecordingConfig config;
    config.recordingToken = cell(0);
    config.sourceId = cell(1);
    config.name = cell(5);
    config.location = cell(6);
    config.description = cell(7);
    config.address = cell(8);
    config.content = cell(9);
    config.retentionTime = cell(10);
    const Recording& r = m_recordings[row];
    config.retentionSeconds = r.hasRetention ? r.retention : -1;
    AddRecording dlg(m_device, &config, this, Qt::WindowCloseButtonHint);
    if (runEditor(&dlg) == QDialog::Accepted)
        slotRefreshRecording();
}

void RecordingControl::slotDeleteRecording()
{
    const QString token = currentText(ui->tableRecording, 0);
    if (ui->tableRecording->currentRow() < 0)
        return;
    if (!confirmDelete(tr("Delete recording %1 and everything recorded in it?").arg(token)))
        return;
    if (!deleteRecording(m_device, token)) {
        reportFailure(tr("Delete recording %1 failed! reason : %2").arg(token, errorText(m_device)));
        return;
    }
    slotRefreshRecording();
}

// ---- tracks ----

void RecordingControl::slotRecordingChanged(QTableWidgetItem* current, QTableWidgetItem* previous)
{
    const int now = recordingRowOf(current);
    if (now == recordingRowOf(previous) && now != -1)
        return;
    removeRecordingRows(ui->tableTrack);
    if (now == -1)
        return;
    QTableWidgetItem* token = ui->tableRecording->item(now, 0);
    if (token)
        loadTracks(token->text());
}

void RecordingControl::loadTracks(const QString& recordingToken)
{
    RecordingInfo info;
    if (!getRecordingInformation(m_device, recordingToken, &info)) {
        reportFailure(tr("Refresh tracks of recording %1 failed! reason : %2").arg(recordingToken, errorText(m_device)));
        return;
    }
    removeRecordingRows(ui->tableTrack);
    for (const TrackInfo& t : info.tracks)
        addTrackRow(t);
}

void RecordingControl::addTrackRow(const TrackInfo& track)
{
    QTableWidget* t = ui->tableTrack;
    const int row = t->rowCount();
    t->insertRow(row);
    setRecordingCell(t, row, 0, track.token);
    setRecordingCell(t, row, 1, trackTypeText(track.type));
    setRecordingCell(t, row, 2, localTimeText(track.from));
    setRecordingCell(t, row, 3, localTimeText(track.to));
    setRecordingCell(t, row, 4, track.description);
}

void RecordingControl::slotRefreshTrack()
{
    if (ui->tableRecording->currentRow() < 0)
        return;
    loadTracks(currentText(ui->tableRecording, 0));
}

void RecordingControl::slotAddTrack()
{
    if (ui->tableRecording->currentRow() < 0)
        return;
    TrackRecord record;
    record.recordingToken = currentText(ui->tableRecording, 0);
    AddTrack dlg(m_device, &record, this, Qt::WindowCloseButtonHint);
    if (runEditor(&dlg) == QDialog::Accepted)
        loadTracks(record.recordingToken);
}

void RecordingControl::slotModifyTrack()
{
    if (ui->tableRecording->currentRow() < 0 || ui->tableTrack->currentRow() < 0)
        return;
    TrackRecord record;
    record.recordingToken = currentText(ui->tableRecording, 0);
    record.trackToken = currentText(ui->tableTrack, 0);
    record.trackType = currentText(ui->tableTrack, 1);
    record.description = currentText(ui->tableTrack, 4);
    AddTrack dlg(m_device, &record, this, Qt::WindowCloseButtonHint);
    if (runEditor(&dlg) == QDialog::Accepted)
        loadTracks(record.recordingToken);
}

void RecordingControl::slotDeleteTrack()
{
    if (ui->tableRecording->currentRow() < 0 || ui->tableTrack->currentRow() < 0)
        return;
    const QString recording = currentText(ui->tableRecording, 0);
    const QString track = currentText(ui->tableTrack, 0);
    if (!confirmDelete(tr("Delete track %1 of recording %2 and everything recorded in it?").arg(track, recording)))
        return;
    if (!deleteTrack(m_device, recording, track)) {
        reportFailure(tr("Delete track %1 failed! reason : %2").arg(track, errorText(m_device)));
        return;
    }
    loadTracks(recording);
}

// ---- jobs ----

void RecordingControl::slotRefreshRecordingJob()
{
    QVector<Job> list;
    if (!getRecordingJobs(m_device, &list)) {
        reportFailure(tr("Refresh recording jobs failed! reason : %1").arg(errorText(m_device)));
        return;
    }
    removeRecordingRows(ui->tableRecordingJob);
    m_jobs = list;
    for (const Job& j : list)
        addRecordingJobRow(j);
}

void RecordingControl::addRecordingJobRow(const Job& item)
{
    QTableWidget* t = ui->tableRecordingJob;
    const int row = t->rowCount();
    t->insertRow(row);
    setRecordingCell(t, row, 0, item.token);
    setRecordingCell(t, row, 1, item.config.recordingToken);
    setRecordingCell(t, row, 3, item.config.mode);
    setRecordingCell(t, row, 4, QString::number(item.config.priority));
    const bool source = !item.config.sources.isEmpty();
    setRecordingCell(t, row, 5, source ? item.config.sources[0].token : QString());
    setRecordingCell(t, row, 6, source ? item.config.sources[0].type : QString());

    QString state;
    if (getRecordingJobState(m_device, item.token, &state))
        setRecordingCell(t, row, 2, state);
}

void RecordingControl::slotAddRecordingJob()
{
    RecordingJobConfig config;
    AddRecordingJob dlg(m_device, &config, this, Qt::WindowCloseButtonHint);
    if (runEditor(&dlg) == QDialog::Accepted)
        slotRefreshRecordingJob();
}

void RecordingControl::slotModifyRecordingJob()
{
    const int row = ui->tableRecordingJob->currentRow();
    if (row < 0 || row >= m_jobs.size())
        return;
    QTableWidget* t = ui->tableRecordingJob;
    auto cell = [t, row](int c) { return t->item(row, c) ? t->item(row, c)->text() : QString(); };
    RecordingJobConfig config;
    config.jobToken = cell(0);
    config.recordingToken = cell(1);
    config.mode = cell(3);
    bool ok = false;
    const int priority = cell(4).toInt(&ok);
    config.priority = ok ? priority : 0;
    config.sourceToken = cell(5);
    config.sourceType = cell(6);
    config.hasWhole = true;
    config.whole = m_jobs[row].config;
    AddRecordingJob dlg(m_device, &config, this, Qt::WindowCloseButtonHint);
    if (runEditor(&dlg) == QDialog::Accepted)
        slotRefreshRecordingJob();
}

void RecordingControl::slotDeleteRecordingJob()
{
    if (ui->tableRecordingJob->currentRow() < 0)
        return;
    const QString token = currentText(ui->tableRecordingJob, 0);
    if (!confirmDelete(tr("Delete recording job %1?").arg(token)))
        return;
    if (!deleteRecordingJob(m_device, token)) {
        reportFailure(tr("Delete recording job %1 failed! reason : %2").arg(token, errorText(m_device)));
        return;
    }
    slotRefreshRecordingJob();
}

void RecordingControl::setJobMode(const char* mode, const QString& what)
{
    if (ui->tableRecordingJob->currentRow() < 0)
        return;
    const QString token = currentText(ui->tableRecordingJob, 0);
    if (!setRecordingJobMode(m_device, token, QString::fromLatin1(mode))) {
        reportFailure(what.arg(token, errorText(m_device)));
        return;
    }
    slotRefreshRecordingJob();
}

void RecordingControl::slotStartRecordingJob()
{
    setJobMode("Active", tr("Start recording job %1 failed! reason : %2"));
}

void RecordingControl::slotStopRecordingJob()
{
    setJobMode("Idle", tr("Stop recording job %1 failed! reason : %2"));
}
