#include "AddRecordingJob.h"

#include <QMessageBox>

#include "DeviceData.h"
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
    if (text.isEmpty())
        return;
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
    initDialog();
    connectSignalSlots();
}

AddRecordingJob::~AddRecordingJob()
{
    delete ui;
}

void AddRecordingJob::selectComboText(QComboBox* box, const QString& text)
{
    const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

void AddRecordingJob::loadRecordings()
{
    QVector<Recording> list;
    if (!getRecordings(m_device, &list))
        return;
    for (const Recording& r : list)
        ui->cmbRecording->addItem(r.token);
}

void AddRecordingJob::initDialog()
{
    loadRecordings();
    ui->cmbMode->addItem(QStringLiteral("Idle"));
    ui->cmbMode->addItem(QStringLiteral("Active"));
    ui->cmbSourceType->addItem(QString::fromLatin1(SOURCE_TYPE_PROFILE));
    ui->cmbSourceType->addItem(QString::fromLatin1(SOURCE_TYPE_RECEIVER));
    const bool modify = !m_config.jobToken.isEmpty();
    if (modify) {
        setWindowTitle(tr("Modify Recording Job"));
        ui->btnAdd->setText(tr("Modify"));
        ui->spinPriority->setValue(m_config.priority);
        selectOrAddJobText(ui->cmbRecording, m_config.recordingToken);
        selectOrAddJobText(ui->cmbMode, m_config.mode);
        selectOrAddJobText(ui->cmbSourceType, m_config.sourceType);
    }
    slotSourceTypeChanged(ui->cmbSourceType->currentIndex());
    if (modify) {
        selectOrAddJobText(ui->cmbSourceToken, m_config.sourceToken);
        showKept();
    }
}

// What the form cannot show and a Modify keeps as it is.
void AddRecordingJob::showKept()
{
    if (!m_config.hasWhole)
        return;
    const JobConfig& whole = m_config.whole;
    QStringList kept;
    if (whole.priority < JOB_PRIORITY_MIN || whole.priority > JOB_PRIORITY_MAX)
        kept << tr("priority %1 (unless you change the priority)").arg(whole.priority);
    if (whole.sources.size() > 1)
        kept << tr("%1 more sources after the first").arg(whole.sources.size() - 1);
    if (!whole.sources.isEmpty() && !whole.sources[0].tracks.isEmpty())
        kept << tr("the tracks of the first source (unless you change the source)");
    if (kept.isEmpty())
        return;
    ui->labelKept->setText(tr("Kept as the device has them: %1.").arg(kept.join(QStringLiteral("; "))));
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
    ui->cmbSourceToken->clear();
    QStringList tokens;
    if (index == 0) {
        if (!getProfileTokens(m_device, &tokens))
            return;
    } else {
        QVector<Receiver> receivers;
        if (!getReceivers(m_device, &receivers))
            return;
        for (const Receiver& r : receivers)
            tokens << r.token;
    }
    ui->cmbSourceToken->addItems(tokens);
}

void AddRecordingJob::slotAdd()
{
    if (ui->cmbRecording->currentIndex() < 0) {
        QMessageBox::information(this, tr("Tips"), tr("Please select recording"), QMessageBox::Ok);
        ui->cmbRecording->setFocus();
        return;
    }
    if (ui->cmbSourceToken->currentText().isEmpty()) {
        QMessageBox::information(this, tr("Tips"), tr("Please select source token"), QMessageBox::Ok);
        ui->cmbSourceToken->setFocus();
        return;
    }
    const bool modify = !m_config.jobToken.isEmpty();
    const bool whole = modify && m_config.hasWhole;
    JobConfig job;
    if (whole)
        job = m_config.whole;
    job.recordingToken = ui->cmbRecording->currentText();
    job.mode = ui->cmbMode->currentText();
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
        const bool sameType = first.hasType ? first.type == source.type
                                            : m_config.sourceType.isEmpty() && ui->cmbSourceType->currentIndex() == 0;
        if (!first.hasSourceToken || first.token != source.token || !sameType)
            job.sources[0] = source;
    }

    const bool ok = modify ? setRecordingJobConfiguration(m_device, m_config.jobToken, job)
                           : createRecordingJob(m_device, job);
    if (ok) {
        accept();
        return;
    }
    const QString text = modify ? tr("Modify Recording Job failed!!! reason : %1")
                                : tr("Add Recording Job failed!!! reason : %1");
    QMessageBox::information(this, tr("Tips"), text.arg(errorText(m_device)), QMessageBox::Ok);
}
