/*
 * Lets the operator build one event rule: an event type paired with either a camera preset to go
 * to or a program to run. The constructor fills the combos and starts the first preset read
 * itself, and from then on a change of camera starts a new one. The preset read runs as a device
 * job, and m_presetRead records how far it got, so that confirming without a preset can say why
 * there is none. Confirming checks the choice, writes it to m_rule and only then accepts the
 * dialog.
 */
#include "AddEventAction.h"
#include "ui_AddEventAction.h"

#include <string.h>

#include <memory>

#include "AppUtils.h"
#include "DeviceJob.h"
#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "EventActions.h"
#include "FieldText.h"
#include "PlainText.h"
#include "PtzControl.h"

namespace {

// The combo keeps the device as a bare pointer in a QVariant. An index without an item, such as -1
// for an empty combo, gives an invalid variant and so a null pointer, which callers test for.
ONVIF_DEVICE_EX* deviceOf(const QVariant& v)
{
    return (ONVIF_DEVICE_EX*)v.value<void*>();
}

} // namespace

AddEventAction::AddEventAction(DeviceModel* model, ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_model(model), m_device(device), ui(new Ui::AddEventAction)
{
    ui->setupUi(this);
    initDialog();
    // After the combos are filled: filling them calls no slot.
    connect(ui->btnCancel, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->btnConfirm, &QPushButton::clicked, this, &AddEventAction::slotConfirm);
    connect(ui->btnBrowse, &QPushButton::clicked, this, &AddEventAction::slotBrowse);
    connect(ui->cmbActionType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &AddEventAction::slotActionTypeChanged);
    connect(ui->cmbDevice, qOverload<int>(&QComboBox::currentIndexChanged), this, &AddEventAction::slotDeviceChanged);
}

AddEventAction::~AddEventAction()
{
    delete ui;
}

void AddEventAction::initDialog()
{
    ui->cmbEventType->addItem(getEventTypeNames(EVENT_ACTION_MOTION), EVENT_ACTION_MOTION);
    ui->cmbEventType->addItem(getEventTypeNames(EVENT_ACTION_ALL_EVENTS), EVENT_ACTION_ALL_EVENTS);
    ui->cmbActionType->addItem(getActionTypeNames(EVENT_ACTION_GOTO_PRESET), EVENT_ACTION_GOTO_PRESET);
    ui->cmbActionType->addItem(getActionTypeNames(EVENT_ACTION_RUN_PROGRAM), EVENT_ACTION_RUN_PROGRAM);
    // The go-to-preset action was added first and is therefore current, so the file row starts
    // hidden, as slotActionTypeChanged() would leave it.
    ui->winFile->hide();
    loadDevices();
    // The slots are not connected yet, so the first camera's presets have to be asked for here.
    if (ui->cmbDevice->count() > 0)
        loadPresets(deviceOf(ui->cmbDevice->itemData(0)));
}

void AddEventAction::loadDevices()
{
    if (!m_model)
        return;
    for (int row = 0; row < m_model->rowCount(); row++) {
        ONVIF_DEVICE_EX* d = m_model->getDevice(m_model->index(row, 0));
        if (!d || d->online.load() != 1)
            continue;
        // Host and port together tell apart cameras that share a host: host "cam1" with port 80 is
        // listed as "cam1:80".
        const QString text = fieldText(d->probe.xaddr.host) +
                             QStringLiteral(":%1").arg(d->probe.xaddr.port);
        ui->cmbDevice->addItem(text, QVariant::fromValue((void*)d));
    }
}

// Read as a device job: a silent camera leaves the preset list busy, never the window, and a
// camera chosen meanwhile calls the earlier read off.
void AddEventAction::loadPresets(ONVIF_DEVICE_EX* device)
{
    ui->cmbPreset->clear();
    if (m_presetJobs) {
        m_presetJobs->cancel();
        delete m_presetJobs;
        m_presetJobs = nullptr;
    }
    ui->labPresetStatus->clear();
    // The state moves forward as each check passes, so an early return leaves the reason behind: a
    // null device stays at NoCamera, a camera without PTZ, profile or profile token at NoPtz.
    m_presetRead = PresetRead::NoCamera;
    m_presetError.clear();
    if (!device)
        return;
    const DeviceView view = deviceView(device);
    const DeviceProfileView* p = view.currentProfile();
    m_presetRead = PresetRead::NoPtz;
    if (!p || !view.capabilities.ptz.Supported || p->token.isEmpty())
        return;
    m_presetRead = PresetRead::Reading;
    // The job gets its own copy of the token, since the view it comes from is local to this call.
    const QByteArray token = p->token;
    m_presetJobs = new DeviceJobRunner(this, device);
    m_presetJobs->setBusyView(ui->labPresetStatus, {ui->cmbPreset});
    // Shared by the job, which fills the list, and the result handler, which reads it; it lives
    // until both have let go of it.
    auto got = std::make_shared<PtzControl::Presets>();
    // A thread that cannot start is told to done; only a refusal is said here.
    if (m_presetJobs->start(
            tr("Reading the presets..."),
            [got, token](ONVIF_DEVICE* dev) { return PtzControl::readPresets(dev, token, got.get()); },
            [this, got](const DeviceJobResult& r) {
                if (!r.ok) {
                    m_presetRead = PresetRead::Failed;
                    m_presetError = r.errText;
                    appSetPlainText(ui->labPresetStatus, tr("Could not read the presets: %1").arg(r.errText));
                    return;
                }
                m_presetRead = PresetRead::Read;
                // The first string is shown and the second travels as item data; slotConfirm()
                // takes them as the rule's name and data.
                for (const auto& preset : *got)
                    ui->cmbPreset->addItem(preset.first, preset.second);
            }) == DeviceJobStart::Busy)
        m_presetJobs->tellBusy();
}

bool AddEventAction::isBusy() const
{
    // There is no runner before the first read, nor after choosing a camera without PTZ.
    return m_presetJobs && m_presetJobs->isBusy();
}

void AddEventAction::slotDeviceChanged(int index)
{
    ONVIF_DEVICE_EX* d = deviceOf(ui->cmbDevice->itemData(index));
    if (d)
        loadPresets(d);
}

void AddEventAction::slotActionTypeChanged(int index)
{
    const int type = ui->cmbActionType->itemData(index).toInt();
    if (type == EVENT_ACTION_GOTO_PRESET) {
        ui->winDevice->show();
        ui->winPreset->show();
        ui->winFile->hide();
    } else if (type == EVENT_ACTION_RUN_PROGRAM) {
        ui->winDevice->hide();
        ui->winPreset->hide();
        ui->winFile->show();
    }
}

void AddEventAction::slotBrowse()
{
    QString filter = tr("Execute Files (*.bat *.exe)");
#ifndef _WIN32
    // Programs here seldom carry an extension.
    filter += QStringLiteral(";;") + QStringLiteral(APP_ALL_FILES_FILTER);
#endif
    const QString path = appGetOpenFileName(this, tr("Please select external program"), QStringLiteral("."), filter);
    // Cancelling the file dialog gives an empty path and leaves the earlier choice standing.
    if (path.isEmpty())
        return;
    QString why;
    // Only a program that can be started later by its full path, without a shell.
    if (!eventActionProgramUsable(path, &why)) {
        appInformation(this, tr("Add event action"),
                       tr("%1 cannot be run as an event action: %2").arg(path, why));
        return;
    }
    ui->editPath->setText(path);
}

void AddEventAction::slotConfirm()
{
    const int actionType = ui->cmbActionType->currentData().toInt();
    QString name, device, data;
    int port = 0;
    // A program rule fills only the name, with the program's path; device and data stay empty and
    // port stays 0.
    if (actionType == EVENT_ACTION_RUN_PROGRAM) {
        name = ui->editPath->text();
    } else if (actionType == EVENT_ACTION_GOTO_PRESET) {
        ONVIF_DEVICE_EX* d = deviceOf(ui->cmbDevice->currentData());
        if (d) {
            device = fieldText(d->probe.xaddr.host);
            port = (int)d->probe.xaddr.port;
        }
        name = ui->cmbPreset->currentText();
        data = ui->cmbPreset->currentData().toString();
    } else {
        return;
    }
    // The dialog stays open to choose again.
    if (name.isEmpty()) {
        appInformation(this, tr("Add event action"), whyNothingToAdd(actionType));
        return;
    }
    // Clears whatever an earlier use left in the rule before the fields are set.
    memset(&m_rule, 0, sizeof(m_rule));
    m_rule.eventType = ui->cmbEventType->currentData().toInt();
    m_rule.actionType = actionType;
    m_rule.port = port;
    setFieldText(m_rule.device, device);
    setFieldText(m_rule.name, name);
    setFieldText(m_rule.data, data);
    accept();
}

QString AddEventAction::whyNothingToAdd(int actionType) const
{
    // Called only when slotConfirm() found no name, so each text explains an empty choice.
    if (actionType == EVENT_ACTION_RUN_PROGRAM)
        return tr("Choose the program to run with \"Browse\".");
    const QString camera = ui->cmbDevice->currentText();
    switch (m_presetRead) {
    case PresetRead::NoCamera:
        return tr("No camera is online: there is no preset to go to.");
    case PresetRead::NoPtz:
        return tr("%1 has no PTZ: there is no preset to go to.").arg(camera);
    case PresetRead::Reading:
        return tr("The presets of %1 are still being read.").arg(camera);
    case PresetRead::Failed:
        // Both texts go in with one arg() call, so a "%2" inside the camera text is not mistaken
        // for the place of the error.
        return tr("The presets of %1 could not be read: %2").arg(camera, m_presetError);
    case PresetRead::Read:
        break;
    }
    // Reached when the read succeeded but left nothing to choose.
    return tr("%1 has no presets to go to.").arg(camera);
}
