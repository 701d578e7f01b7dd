/*
 * Shows a recorder's recordings, the tracks of the current recording and the recording jobs in
 * three tables, and turns the buttons into device requests. Reads, deletes and mode changes go
 * through run, which fills a shared Run on the worker: an optional change first, then the reads of
 * the tables it touched. The result handler passes what came back to showTracks, showJobs and
 * showRecordings, which rebuild their tables. Selecting another recording loads its tracks the
 * same way. m_recordings and m_jobs hold the data behind the rows, so a row number is also an
 * index into them.
 */
#include "RecordingControl.h"

#include <string.h>

#include <memory>

#include <QTableWidgetItem>

#include "AddRecording.h"
#include "AddRecordingJob.h"
#include "AddTrack.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "FieldText.h"
#include "PlainText.h"
#include "ui_RecordingControl.h"

// The counts match the label lists in initTableHeaders: 5, 11 and 7 entries. The row builders and
// the modify slots address columns by bare number, so a column put in the middle shifts those
// numbers too.
#define RC_TRACK_COLUMNS 5
#define RC_RECORDING_COLUMNS 11
#define RC_JOB_COLUMNS 7

using namespace RecorderCalls;

namespace RecorderCalls {

// The recordings with the information of each, as one read brought them.
struct RecordingsRead
{
    // Speaks for the list alone: a recording whose own information could not be read leaves this
    // true and shows as false in infoOk.
    bool ok = false;
    QString why;
    QVector<Recording> list;
    // Runs parallel to list, as infos does: entry i of each belongs to recording i.
    QVector<bool> infoOk;
    QVector<RecordingInfo> infos;
};

// The jobs with the state of each.
struct JobsRead
{
    bool ok = false;
    QString why;
    QVector<Job> list;
    // Parallel to list, like states; a job whose state could not be read keeps its place with
    // false here.
    QVector<bool> stateOk;
    QVector<QString> states;
};

} // namespace RecorderCalls

namespace {

// One hook for the whole process, not one per dialog; it stays in force until setExec is called
// again.
RecordingControl::ExecFn g_editorExec = nullptr;

int runEditor(QDialog* dlg)
{
    return g_editorExec ? g_editorExec(dlg) : dlg->exec();
}

// The table takes ownership of the item and deletes the one it replaces. The row must have been
// inserted before.
void setRecordingCell(QTableWidget* table, int row, int column, const QString& text)
{
    table->setItem(row, column, new QTableWidgetItem(text));
}

void removeRecordingRows(QTableWidget* table)
{
    // Goes from the last row up, so the rows still to be removed keep their numbers: three rows go
    // as 2, 1, 0. Columns and headers stay.
    for (int row = table->rowCount() - 1; row >= 0; row--)
        table->removeRow(row);
}

// The row of an item in its table, -1 for none.
int recordingRowOf(QTableWidgetItem* item)
{
    // A null item, as Qt passes when there is no current cell, and an item outside a table both
    // give -1.
    return item && item->tableWidget() ? item->row() : -1;
}

// On the worker.
void readRecordings(ONVIF_DEVICE* dev, RecordingsRead& r)
{
    r.ok = getRecordings(dev, &r.list);
    if (!r.ok) {
        // Fetched right after the failed call, before another request on dev could replace the
        // reason.
        r.why = deviceJobErrText(dev);
        return;
    }
    for (const Recording& item : r.list) {
        RecordingInfo info;
        // Appended on failure as well, along with a default info, so the vectors stay aligned with
        // list. One unreadable recording does not stop the loop.
        r.infoOk.append(getRecordingInformation(dev, item.token, &info));
        r.infos.append(info);
    }
}

// Works on the worker like readRecordings: one call for the list, then one per job for its state,
// so three jobs take four calls.
void readJobs(ONVIF_DEVICE* dev, JobsRead& r)
{
    r.ok = getRecordingJobs(dev, &r.list);
    if (!r.ok) {
        r.why = deviceJobErrText(dev);
        return;
    }
    for (const Job& item : r.list) {
        QString state;
        r.stateOk.append(getRecordingJobState(dev, item.token, &state));
        r.states.append(state);
    }
}

} // namespace

// One device job of the dialog: a change (may be none), then the tables it touched read again.
struct RecordingControl::Run
{
    // Empty for a plain read; the worker tests it before calling.
    RecorderStep step;
    // Starts true so that a run without a step passes the handler's first check and goes on to
    // show its reads.
    bool stepOk = true;
    QString stepWhy;
    // This flag, jobs and tracksOf choose the reads. They are set before the job starts and not
    // changed afterwards, so the worker and the handler see the same choice.
    bool recordings = false;
    bool jobs = false;
    QString tracksOf;                   // a recording whose tracks to read
    RecordingsRead recs;
    JobsRead jobList;
    bool tracksOk = false;
    QString tracksWhy;
    RecordingInfo tracks;
};

void RecordingControl::setExec(ExecFn fn)
{
    g_editorExec = fn;
}

RecordingControl::RecordingControl(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::RecordingControl;
    ui->setupUi(this);
    // The runner has to exist before initDialog, which already starts the first read through it.
    m_runner = new DeviceJobRunner(this, device);
    // The three tables and the fourteen buttons connected in connectSignalSlots are handed over
    // here. A new button needs an entry in both places.
    m_runner->setBusyView(ui->labelBusy,
                          {ui->tableRecording, ui->tableTrack, ui->tableRecordingJob, ui->btnRefreshRecording,
                           ui->btnAddRecording, ui->btnModifyRecording, ui->btnDeleteRecording, ui->btnRefreshTrack,
                           ui->btnAddTrack, ui->btnModifyTrack, ui->btnDeleteTrack, ui->btnRefreshRecordingJob,
                           ui->btnAddRecordingJob, ui->btnModifyRecordingJob, ui->btnDeleteRecordingJob,
                           ui->btnStartRecordingJob, ui->btnStopRecordingJob});
    initDialog();
    connectSignalSlots();
}

RecordingControl::~RecordingControl()
{
    // Comes before the delete of ui, because the result handlers write into its tables.
    m_runner->cancel();
    delete ui;
}

bool RecordingControl::isBusy() const
{
    return m_runner->isBusy();
}

// The worker and the result handler share one Run through a shared_ptr, so it lives as long as
// either lambda does. The worker lambda captures neither this nor a widget; the tables are touched
// by the handler alone.
void RecordingControl::run(const QString& busyText, RecorderStep step, const QString& failure, bool recordings,
                           bool jobs, const QString& tracksOf)
{
    auto r = std::make_shared<Run>();
    r->step = std::move(step);
    r->recordings = recordings;
    r->jobs = jobs;
    r->tracksOf = tracksOf;
    if (m_runner->start(busyText,
                        [r](ONVIF_DEVICE* dev) {
                            // The change goes first, so that the reads after it already show its
                            // effect.
                            if (r->step && !r->step(dev)) {
                                r->stepOk = false;
                                r->stepWhy = deviceJobErrText(dev);
                                return 0;       // nothing changed: nothing to read again
                            }
                            if (r->recordings)
                                readRecordings(dev, r->recs);
                            if (r->jobs)
                                readJobs(dev, r->jobList);
                            if (!r->tracksOf.isEmpty()) {
                                r->tracksOk = getRecordingInformation(dev, r->tracksOf, &r->tracks);
                                if (!r->tracksOk)
                                    r->tracksWhy = deviceJobErrText(dev);
                            }
                            // Returned even when a read failed: the handler ignores the job result
                            // and goes by the flags in Run, so each failed read gets its own
                            // message.
                            return 1;
                        },
                        [this, r, failure](const DeviceJobResult&) {
                            if (!r->stepOk) {
                                // arg fills the lowest marker still open. Callers have put the
                                // token in already: with R1, "Delete recording %1 failed! reason :
                                // %2" arrives as "Delete recording R1 failed! reason : %2", and
                                // the reason takes %2.
                                reportFailure(failure.arg(r->stepWhy));
                                return;
                            }
                            if (!r->tracksOf.isEmpty())
                                showTracks(r->tracksOf, r->tracksOk, r->tracks, r->tracksWhy);
                            if (r->jobs)
                                showJobs(r->jobList);
                            // Last: a new current recording reads its tracks as a job of its own.
                            if (r->recordings)
                                showRecordings(r->recs);
                        }) == DeviceJobStart::Busy)
        m_runner->tellBusy();
}

void RecordingControl::initDialog()
{
    setWindowTitle(tr("Recording control - ") + fieldText(m_device->probe.xaddr.host));
    // The columns have to exist before the first result arrives, because setRecordingCell fills
    // cells by column number.
    initTableHeaders();
    // Connected before the first refresh, so the tracks follow the current recording from
    // the start.
    connect(ui->tableRecording, &QTableWidget::currentItemChanged, this, &RecordingControl::slotRecordingChanged);
    // One job for both tables, as a second start while the first still runs can be turned away as
    // busy. There is no step, so the empty failure text is not used.
    run(tr("Reading the recordings and jobs..."), nullptr, QString(), true, true);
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

// Meant to run once, from the constructor: a second call would connect the buttons again and each
// click would run its slot twice.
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

// Gives an empty string both for no current row and for a cell without an item, so the slots check
// currentRow themselves before acting on a token.
QString RecordingControl::currentText(QTableWidget* table, int column) const
{
    const int row = table->currentRow();
    QTableWidgetItem* item = row >= 0 ? table->item(row, column) : nullptr;
    return item ? item->text() : QString();
}

void RecordingControl::reportFailure(const QString& text)
{
    appInformation(this, tr("Tips"), text);
}

bool RecordingControl::confirmDelete(const QString& question)
{
    return appAskYesNo(this, tr("Delete"), question);
}

// ---- recordings ----

void RecordingControl::slotRefreshRecording()
{
    run(tr("Reading the recordings..."), nullptr, QString(), true, false);
}

void RecordingControl::showRecordings(const RecordingsRead& r)
{
    // Returning here leaves m_recordings as it was along with the rows, so the two still match.
    if (!r.ok) {
        reportFailure(tr("Refresh recordings failed! reason : %1").arg(r.why));
        return;
    }
    // No current recording while the rows go, so the tracks are not loaded for each one.
    ui->tableRecording->setCurrentItem(nullptr);
    removeRecordingRows(ui->tableRecording);
    // Replaced together with the rows and in the same order, so that row i is m_recordings[i].
    // Sorting the table would break this, as slotModifyRecording looks up by row.
    m_recordings = r.list;
    for (int i = 0; i < r.list.size(); i++)
        addRecordingRow(r.list[i], r.infoOk.value(i), r.infos.value(i));
}

void RecordingControl::addRecordingRow(const Recording& item, bool infoOk, const RecordingInfo& info)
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
    // A recording without a retention time gets the same text as one with 0; slotModifyRecording
    // goes back to m_recordings to tell them apart.
    setRecordingCell(t, row, 10, retentionText(item.hasRetention ? item.retention : 0));

    // Columns 2, 3 and 4 then hold no item, which shows as blank and reads back as an empty
    // string.
    if (!infoOk)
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
    // runEditor returns after the dialog has closed, so config can live on the stack although it
    // is passed by pointer. A cancelled editor starts no read.
    if (runEditor(&dlg) == QDialog::Accepted)
        slotRefreshRecording();
}

void RecordingControl::slotModifyRecording()
{
    const int row = ui->tableRecording->currentRow();
    // The fields come from the cells and from m_recordings, so the row has to exist in both.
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
    // The cell cannot show whether the device named 0 or nothing, so the stored value goes along:
    // 0 for the first case, -1 for the second.
    config.retentionSeconds = r.hasRetention ? r.retention : -1;
    AddRecording dlg(m_device, &config, this, Qt::WindowCloseButtonHint);
    if (runEditor(&dlg) == QDialog::Accepted)
        slotRefreshRecording();
}

// Reads the recordings again after the delete. showRecordings drops the current recording, and
// slotRecordingChanged then clears the track rows with it.
void RecordingControl::slotDeleteRecording()
{
    const QString token = currentText(ui->tableRecording, 0);
    if (ui->tableRecording->currentRow() < 0)
        return;
    if (!confirmDelete(tr("Delete recording %1 and everything recorded in it?").arg(token)))
        return;
    // The token is captured by value, because the step runs on the worker after this slot may have
    // returned.
    run(tr("Deleting recording %1...").arg(token), [token](ONVIF_DEVICE* dev) { return deleteRecording(dev, token); },
        tr("Delete recording %1 failed! reason : %2").arg(token), true, false);
}

// ---- tracks ----

void RecordingControl::slotRecordingChanged(QTableWidgetItem* current, QTableWidgetItem* previous)
{
    const int now = recordingRowOf(current);
    // Moving to another column changes the item but not the recording. From row 2, column 0 to row
    // 2, column 5 both sides give 2, and the tracks are not read again.
    if (now == recordingRowOf(previous) && now != -1)
        return;
    // Cleared before the read is sent, so the old recording's tracks do not stand under the new
    // one while it is out or if it fails.
    removeRecordingRows(ui->tableTrack);
    if (now == -1)
        return;
    QTableWidgetItem* token = ui->tableRecording->item(now, 0);
    if (token)
        loadTracks(token->text());
}

// Has no step and both table flags off; the token in the last argument alone makes run read
// something.
void RecordingControl::loadTracks(const QString& recordingToken)
{
    run(tr("Reading the tracks of %1...").arg(recordingToken), nullptr, QString(), false, false, recordingToken);
}

void RecordingControl::showTracks(const QString& recordingToken, bool ok, const RecordingInfo& info,
                                  const QString& why)
{
    if (!ok) {
        reportFailure(tr("Refresh tracks of recording %1 failed! reason : %2").arg(recordingToken, why));
        return;
    }
    // A refresh of the same recording gets here with the old rows still in place, since
    // slotRecordingChanged did not run.
    removeRecordingRows(ui->tableTrack);
    for (const TrackInfo& t : info.tracks)
        addTrackRow(t);
}

// slotModifyTrack reads columns 0, 1 and 4 back for the editor, so a change to these texts also
// changes what the editor is given.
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
    // A track is named by its recording and its own token, so both tables need a current row.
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
    // Passing the recording as tracksOf limits the reading afterwards to its tracks. The
    // recordings table is not rebuilt, so the selection stays.
    run(tr("Deleting track %1...").arg(track),
        [recording, track](ONVIF_DEVICE* dev) { return deleteTrack(dev, recording, track); },
        tr("Delete track %1 failed! reason : %2").arg(track), false, false, recording);
}

// ---- jobs ----

void RecordingControl::slotRefreshRecordingJob()
{
    run(tr("Reading the recording jobs..."), nullptr, QString(), false, true);
}

void RecordingControl::showJobs(const JobsRead& r)
{
    if (!r.ok) {
        reportFailure(tr("Refresh recording jobs failed! reason : %1").arg(r.why));
        return;
    }
    // No slot here follows the current job, so the rows can go without dropping it first as
    // showRecordings does.
    removeRecordingRows(ui->tableRecordingJob);
    m_jobs = r.list;
    for (int i = 0; i < r.list.size(); i++)
        addRecordingJobRow(r.list[i], r.stateOk.value(i), r.states.value(i));
}

// Column 2 holds the state asked for separately, column 3 the mode from the job's configuration;
// the two can differ, and a failed state read leaves just column 2 blank.
void RecordingControl::addRecordingJobRow(const Job& item, bool stateOk, const QString& state)
{
    QTableWidget* t = ui->tableRecordingJob;
    const int row = t->rowCount();
    t->insertRow(row);
    setRecordingCell(t, row, 0, item.token);
    setRecordingCell(t, row, 1, item.config.recordingToken);
    setRecordingCell(t, row, 3, item.config.mode);
    setRecordingCell(t, row, 4, QString::number(item.config.priority));
    // The list of sources may be empty, and sources[0] would then be out of range. With several
    // sources the row shows the first.
    const bool source = !item.config.sources.isEmpty();
    setRecordingCell(t, row, 5, source ? item.config.sources[0].token : QString());
    setRecordingCell(t, row, 6, source ? item.config.sources[0].type : QString());

    if (stateOk)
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
    // The cell was written by QString::number and converts back; a cell without an item makes ok
    // false and gives priority 0.
    const int priority = cell(4).toInt(&ok);
    config.priority = ok ? priority : 0;
    config.sourceToken = cell(5);
    config.sourceType = cell(6);
    config.hasWhole = true;
    // The row shows at most one source, so the full configuration from the last read travels along
    // for what the table leaves out.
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
    // Only the jobs are read again; the recordings and tracks stay as shown.
    run(tr("Deleting recording job %1...").arg(token), [token](ONVIF_DEVICE* dev) { return deleteRecordingJob(dev, token); },
        tr("Delete recording job %1 failed! reason : %2").arg(token), false, true);
}

// Shared by start and stop, which differ in mode and message. The text in what carries %1 for the
// token, filled in here, and %2 for the reason, filled in by run.
void RecordingControl::setJobMode(const char* mode, const QString& what)
{
    if (ui->tableRecordingJob->currentRow() < 0)
        return;
    const QString token = currentText(ui->tableRecordingJob, 0);
    // Gives the step its own copy, so no raw pointer of the caller is used on the worker.
    const QString m = QString::fromLatin1(mode);
    run(tr("Setting recording job %1 to %2...").arg(token, m),
        [token, m](ONVIF_DEVICE* dev) { return setRecordingJobMode(dev, token, m); }, what.arg(token), false, true);
}

void RecordingControl::slotStartRecordingJob()
{
    // The mode goes out as written and is not translated, unlike the message beside it.
    setJobMode("Active", tr("Start recording job %1 failed! reason : %2"));
}

void RecordingControl::slotStopRecordingJob()
{
    setJobMode("Idle", tr("Stop recording job %1 failed! reason : %2"));
}
