/*
 * Builds a recording job from a recording, a mode, a priority and one source, and creates it or
 * modifies an existing one, depending on whether m_config has a job token. The recordings and
 * source tokens come from the device through loadChoices: both at opening, the tokens alone after
 * a change of source type. m_recordingsRead and m_tokensRead record what has arrived, and Add
 * works only with both set. For a modify, slotAdd starts from the device's whole configuration,
 * when there is one, and replaces just what the form changed.
 */
#include "AddRecordingJob.h"

#include <memory>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "PlainText.h"
#include "RecorderCalls.h"
#include "ui_AddRecordingJob.h"

using namespace RecorderCalls;

#define JOB_PRIORITY_MIN 0
#define JOB_PRIORITY_MAX 100

namespace {

// Selects text; a non-empty text the box does not hold is added first, so a value the device
// reported stays what is sent until the operator picks another.
void selectOrAddJobText(QComboBox* box, const QString& text)
{
    // An empty value means there is nothing to preselect, so the box keeps its current item.
    if (text.isEmpty())
        return;
    // Case counts: a reported "ACTIVE" does not match "Active" and gets an entry of its own, so it
    // is sent back unchanged.
    if (box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        box->addItem(text);
    AddRecordingJob::selectComboText(box, text);
}

} // namespace

AddRecordingJob::AddRecordingJob(ONVIF_DEVICE_EX* device, const RecordingJobConfig* config, QWidget* parent,
                                 Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    if (config)
        m_config = *config;
    ui = new Ui::AddRecordingJob;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labelBusy, {ui->cmbRecording, ui->cmbSourceType, ui->cmbSourceToken, ui->btnAdd});
    // The boxes are filled before the signals are connected; otherwise preselecting the source
    // type would call slotSourceTypeChanged and start a read of its own.
    initDialog();
    connectSignalSlots();
}

AddRecordingJob::~AddRecordingJob()
{
    // The callbacks write to the form, so the job is cancelled before ui is deleted.
    m_jobs->cancel();
    delete ui;
}

void AddRecordingJob::selectComboText(QComboBox* box, const QString& text)
{
    const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

void AddRecordingJob::initDialog()
{
    ui->cmbMode->addItem(QStringLiteral("Idle"));
    ui->cmbMode->addItem(QStringLiteral("Active"));
    // The order matters: loadChoices and slotAdd take index 0 as the profile type, and loadChoices
    // reads receivers for any other index.
    ui->cmbSourceType->addItem(QString::fromLatin1(SOURCE_TYPE_PROFILE));
    ui->cmbSourceType->addItem(QString::fromLatin1(SOURCE_TYPE_RECEIVER));
    const bool modify = !m_config.jobToken.isEmpty();
    if (modify) {
        setWindowTitle(tr("Modify Recording Job"));
        ui->btnAdd->setText(tr("Modify"));
        ui->spinPriority->setValue(m_config.priority);
        selectOrAddJobText(ui->cmbMode, m_config.mode);
        selectOrAddJobText(ui->cmbSourceType, m_config.sourceType);
    }
    updateAdd();
    loadChoices(true, ui->cmbSourceType->currentIndex());
}

void AddRecordingJob::updateAdd()
{
    // Each path of the read's completion callback that ends a read calls this, because btnAdd is
    // also one of the widgets given to the busy view.
    ui->btnAdd->setEnabled(m_recordingsRead && m_tokensRead);
}

// Reads the choices in a device job and fills the boxes in its completion callback. With
// recordings set it reads the recordings first and gives up if that fails; the tokens follow, from
// profiles or receivers according to sourceType.
void AddRecordingJob::loadChoices(bool recordings, int sourceType)
{
    struct Choices
    {
        bool recordingsOk = true, tokensOk = false;
        QStringList recordings, tokens;
        QString recordingsWhy;
    };
    // Shared by both lambdas: the work fills it, the completion callback reads it, and it lives
    // until the last of them is gone.
    auto out = std::make_shared<Choices>();
    const bool opening = recordings;
    // The old tokens belong to the previous source type, so they go before the read starts; if the
    // read fails, the box stays empty and Add stays off.
    ui->cmbSourceToken->clear();
    m_tokensRead = false;
    const QString busy = recordings ? tr("Reading the recordings and sources...") : tr("Reading the sources...");
    if (m_jobs->start(
            busy,
            [out, recordings, sourceType](ONVIF_DEVICE* dev) {
                if (recordings) {
                    QVector<Recording> list;
                    out->recordingsOk = getRecordings(dev, &list);
                    if (!out->recordingsOk) {
                        out->recordingsWhy = errorText(dev);
                        return 0;
                    }
                    for (const Recording& r : list)
                        out->recordings << r.token;
                }
                if (sourceType == 0) {
                    out->tokensOk = getProfileTokens(dev, &out->tokens);
                } else {
                    QVector<Receiver> receivers;
                    out->tokensOk = getReceivers(dev, &receivers);
                    for (const Receiver& r : receivers)
                        out->tokens << r.token;
                }
                return out->tokensOk ? 1 : 0;
            },
            [this, out, opening, sourceType](const DeviceJobResult& r) {
                const bool modify = !m_config.jobToken.isEmpty();
                if (opening) {
                    if (!out->recordingsOk) {
                        // Without the device's recordings an Add could only guess: it stays off.
                        appSetPlainText(ui->labelBusy,
                                        tr("Read recordings failed! reason : %1").arg(out->recordingsWhy));
                        updateAdd();
                        return;
                    }
                    // Set before the tokens are checked: if only the token read fails, choosing
                    // another source type reads tokens again and can still enable Add, without
                    // reading the recordings a second time.
                    m_recordingsRead = true;
                    ui->cmbRecording->addItems(out->recordings);
                    if (modify)
                        selectOrAddJobText(ui->cmbRecording, m_config.recordingToken);
                }
                if (!out->tokensOk) {
                    const QString what = sourceType == 0 ? tr("Read profiles failed! reason : %1")
                                                         : tr("Read receivers failed! reason : %1");
                    appSetPlainText(ui->labelBusy, what.arg(r.errText));
                    updateAdd();
                    return;
                }
                m_tokensRead = true;
                ui->cmbSourceToken->addItems(out->tokens);
                // Only the opening read restores the configured token; after a change of source
                // type that token may not belong to the new list.
                if (opening && modify) {
                    selectOrAddJobText(ui->cmbSourceToken, m_config.sourceToken);
                    showKept();
                }
                updateAdd();
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// What the form cannot show and a Modify keeps as it is.
void AddRecordingJob::showKept()
{
    // The conditions below mirror what slotAdd preserves, so the two have to change together.
    // Without the whole configuration nothing is carried over and there is nothing to report.
    if (!m_config.hasWhole)
        return;
    const JobConfig& whole = m_config.whole;
    QStringList kept;
    if (whole.priority < JOB_PRIORITY_MIN || whole.priority > JOB_PRIORITY_MAX)
        kept << tr("priority %1 (unless you change the priority)").arg(whole.priority);
    // The form edits the first source only; with three sources the text says 2 more.
    if (whole.sources.size() > 1)
        kept << tr("%1 more sources after the first").arg(whole.sources.size() - 1);
    if (!whole.sources.isEmpty() && !whole.sources[0].tracks.isEmpty())
        kept << tr("the tracks of the first source (unless you change the source)");
    if (kept.isEmpty())
        return;
    appSetPlainText(ui->labelKept, tr("Kept as the device has them: %1.").arg(kept.join(QStringLiteral("; "))));
    ui->labelKept->setVisible(true);
}

void AddRecordingJob::connectSignalSlots()
{
    connect(ui->btnAdd, &QPushButton::clicked, this, &AddRecordingJob::slotAdd);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->cmbSourceType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &AddRecordingJob::slotSourceTypeChanged);
}

void AddRecordingJob::slotSourceTypeChanged(int index)
{
    // The box is locked while a read runs; the recordings are read once, at opening.
    if (m_jobs->isBusy())
        return;
    loadChoices(false, index);
}

void AddRecordingJob::slotAdd()
{
    // The flags are tested here as well, so a call to this public slot does not depend on the
    // button's state.
    if (m_jobs->isBusy() || !m_recordingsRead || !m_tokensRead)
        return;
    if (ui->cmbRecording->currentIndex() < 0) {
        appInformation(this, tr("Tips"), tr("Please select recording"));
        ui->cmbRecording->setFocus();
        return;
    }
    if (ui->cmbSourceToken->currentText().isEmpty()) {
        appInformation(this, tr("Tips"), tr("Please select source token"));
        ui->cmbSourceToken->setFocus();
        return;
    }
    const bool modify = !m_config.jobToken.isEmpty();
    const bool whole = modify && m_config.hasWhole;
    JobConfig job;
    // Starting from the device's configuration carries along the further sources and whatever else
    // the form has no field for.
    if (whole)
        job = m_config.whole;
    job.recordingToken = ui->cmbRecording->currentText();
    job.mode = ui->cmbMode->currentText();
    // This is the value the form stands for when the priority was left alone. A device priority of
    // 150 gives 100: if the spin box still reads 100, 150 is sent back, and if it reads 40, 40 is
    // sent. Without a whole configuration the spin box value is always used.
    const int shown = qBound(JOB_PRIORITY_MIN, whole ? m_config.whole.priority : 0, JOB_PRIORITY_MAX);
    if (!whole || ui->spinPriority->value() != shown)
        job.priority = ui->spinPriority->value();

    JobSource source;
    source.hasSourceToken = true;
    source.token = ui->cmbSourceToken->currentText();
    source.hasType = true;
    source.type = ui->cmbSourceType->currentText();
    if (job.sources.isEmpty()) {
        job.sources.append(source);
    } else {
        // The first source stays whole (its tracks among it) while the form shows it unchanged;
        // a source the device sent without a type shows as a profile.
        const JobSource& first = job.sources[0];
        // A first source without a type counts as unchanged only if the configuration named no
        // type either and the box is still on the profile entry.
        const bool sameType = first.hasType ? first.type == source.type
                                            : m_config.sourceType.isEmpty() && ui->cmbSourceType->currentIndex() == 0;
        // Replacing the entry drops its tracks, since the new source has none; the sources after
        // it stay. Picking token B where the device had A with two tracks therefore sends B
        // without those tracks.
        if (!first.hasSourceToken || first.token != source.token || !sameType)
            job.sources[0] = source;
    }

    // Copied into a local so that the work lambda can capture the token by value and does not need
    // the dialog.
    const QString jobToken = m_config.jobToken;
    if (m_jobs->start(modify ? tr("Changing the recording job...") : tr("Creating the recording job..."),
                      [modify, jobToken, job](ONVIF_DEVICE* dev) {
                          const bool ok = modify ? setRecordingJobConfiguration(dev, jobToken, job) : createRecordingJob(dev, job);
                          return ok ? 1 : 0;
                      },
                      [this, modify](const DeviceJobResult& r) {
                          if (r.ok) {
                              accept();
                              return;
                          }
                          // On failure the dialog stays open with the operator's choices, so Add
                          // can be pressed again.
                          const QString text = modify ? tr("Modify Recording Job failed!!! reason : %1")
                                                      : tr("Add Recording Job failed!!! reason : %1");
                          appInformation(this, tr("Tips"), text.arg(r.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}
