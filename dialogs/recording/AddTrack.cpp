/*
 * Offers the track types as combo items whose data is the type number, and sends the chosen type
 * and description to the recorder as one device job. The token of the copied record decides the
 * form's purpose: empty adds a track, anything else changes that track. slotAdd takes its values
 * from the widgets, the job sends them, and the completion handler closes the form or shows the
 * reason of the failure. The runner is created before the slots are connected because slotAdd uses
 * it straight away.
 */
#include "AddTrack.h"

#include "DeviceData.h"
#include "DeviceJob.h"
#include "PlainText.h"
#include "RecorderCalls.h"
#include "ui_AddTrack.h"

using namespace RecorderCalls;

#define TRACK_TYPE_EXTENDED 3

AddTrack::AddTrack(ONVIF_DEVICE_EX* device, const TrackRecord* record, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    // A null record leaves the token empty, so the form opens for adding. The recording the track
    // goes into is read from this same record.
    if (record)
        m_record = *record;
    ui = new Ui::AddTrack;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labelBusy, {ui->btnAdd});
    initDialog();
    connectSignalSlots();
}

AddTrack::~AddTrack()
{
    // The runner was given the form's widgets, so its work is called off before they are deleted.
    m_jobs->cancel();
    delete ui;
}

void AddTrack::initDialog()
{
    ui->cmbTrackType->addItem(QStringLiteral("Video"), 0);
    ui->cmbTrackType->addItem(QStringLiteral("Audio"), 1);
    ui->cmbTrackType->addItem(QStringLiteral("Metadata"), 2);
    if (m_record.trackToken.isEmpty())
        return;
    setWindowTitle(tr("Modify Track"));
    ui->btnAdd->setText(tr("Modify"));
    if (m_record.trackType == QLatin1String("Extended")) {
        // Not a type one can create, but the track has it: offered so Modify keeps it.
        ui->cmbTrackType->addItem(QStringLiteral("Extended"), TRACK_TYPE_EXTENDED);
        ui->cmbTrackType->setCurrentIndex(ui->cmbTrackType->count() - 1);
    } else {
        // A text that matches no item gives -1, and the current item is left as it was.
        const int i = ui->cmbTrackType->findText(m_record.trackType, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (i >= 0)
            ui->cmbTrackType->setCurrentIndex(i);
    }
    ui->editDescription->setText(m_record.description);
}

void AddTrack::connectSignalSlots()
{
    connect(ui->btnAdd, &QPushButton::clicked, this, &AddTrack::slotAdd);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
}

void AddTrack::slotAdd()
{
    // The slot is public, so it can be called without the button that is off during a job.
    if (m_jobs->isBusy())
        return;
    // Everything the job needs is copied out here, because the job does not run on the GUI thread
    // and must not touch the widgets.
    const int type = ui->cmbTrackType->currentData().toInt();
    const QString description = ui->editDescription->text();
    const bool modify = !m_record.trackToken.isEmpty();
    const QString recording = m_record.recordingToken;
    const QString track = m_record.trackToken;
    if (m_jobs->start(modify ? tr("Changing the track...") : tr("Adding the track..."),
                      [modify, recording, track, type, description](ONVIF_DEVICE* dev) {
                          const bool ok = modify ? setTrackConfiguration(dev, recording, track, type, description)
                                                 : createTrack(dev, recording, type, description);
                          return ok ? 1 : 0;
                      },
                      [this, modify](const DeviceJobResult& r) {
                          if (r.ok) {
                              accept();
                              return;
                          }
                          // After a failure the form stays open with its entries, so the operator
                          // can correct them and try again.
                          const QString text = modify ? tr("Modify Track failed!!! reason : %1") : tr("Add Track failed!!! reason : %1");
                          appInformation(this, tr("Tips"), text.arg(r.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}
