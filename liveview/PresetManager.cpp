/*
 * Lets the operator list, add, remove and recall a camera's PTZ presets in a dialog. Opening it
 * starts a read that fills the list, and each button then starts one device job through a shared
 * runner. A job has two halves: the first talks to the device it is handed, the second gets the
 * result and updates the list or reports the failure. Each list entry carries its preset token as
 * user data, which is what removing and recalling send. The list changes only after the device
 * call has succeeded.
 */
#include "PresetManager.h"
#include "ui_PresetManager.h"

#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include <QListWidgetItem>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceView.h"
#include "PlainText.h"
#include "PtzControl.h"
#include "FieldText.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_tptz_types.h"
#include "sys_os.h"
#include "text_buf.h"

// The device is borrowed, not owned, and is read again on every action, so it must stay valid
// while the dialog exists.
PresetManager::PresetManager(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_pDevice(device), ui(new Ui::PresetManager)
{
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    // The busy view is set before loadPresets() so that the opening read is already covered by it.
    m_jobs->setBusyView(ui->labStatus, {ui->listPreset, ui->btnSetPreset, ui->btnRemovePreset, ui->btnGotoPreset});
    loadPresets();
    connect(ui->btnSetPreset, &QPushButton::clicked, this, &PresetManager::slotSetPreset);
    connect(ui->btnRemovePreset, &QPushButton::clicked, this, &PresetManager::slotRemovePreset);
    connect(ui->btnGotoPreset, &QPushButton::clicked, this, &PresetManager::slotGotoPreset);
}

PresetManager::~PresetManager()
{
    // The result handlers write to widgets in ui, so the jobs are called off before ui is deleted.
    m_jobs->cancel();
    delete ui;
}

bool PresetManager::isBusy() const
{
    return m_jobs->isBusy();
}

// Looked up for each action instead of being cached, so a request names the profile current at
// that moment. An empty token makes the callers give up without a request.
QByteArray PresetManager::profileToken() const
{
    return deviceCurrentProfileToken(m_pDevice);
}

void PresetManager::loadPresets()
{
    QString host;
    if (m_pDevice) {
        // The host is copied out under the device lock, which is released before the title is
        // built. Without a device the host stays empty.
        onvif_device_lock(m_pDevice);
        host = fieldText(m_pDevice->probe.xaddr.host);
        onvif_device_unlock(m_pDevice);
    }
    setWindowTitle(tr("Preset manager") + QStringLiteral(" - %1").arg(host));
    const QByteArray token = profileToken();
    if (token.isEmpty())
        return;
    // Shared by both halves of the job: the worker fills it, the result handler reads it, and it
    // lives until both lambdas are gone.
    auto got = std::make_shared<PtzControl::Presets>();
    if (m_jobs->start(
            tr("Reading the presets..."),
            [got, token](ONVIF_DEVICE* dev) { return PtzControl::readPresets(dev, token, got.get()); },
            [this, got](const DeviceJobResult& r) {
                if (!r.ok) {
                    // Said here; Add still stores the camera's current position, and Remove and
                    // Go to have no entry to act on.
                    appSetPlainText(ui->labStatus, tr("Get presets failed! reason : %1").arg(r.errText));
                    return;
                }
                // Entries are appended without clearing the list first, so a repeated call would
                // show the presets twice.
                for (const auto& p : *got) {
                    auto* item = new QListWidgetItem(p.first, ui->listPreset);
                    item->setData(Qt::UserRole, p.second);
                }
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// The name pads the tick to eight places: tick 12345 gives "Preset   12345", with three spaces.
void PresetManager::slotSetPreset()
{
    const QByteArray token = profileToken();
    if (token.isEmpty() || m_jobs->isBusy())
        return;
    // Named after the tick count: two within one millisecond share a name, not a token.
    const QByteArray name = QString::asprintf("Preset%8d", (int32_t)sys_os_get_ms()).toUtf8();
    tptz_SetPreset_REQ req;
    // Zeroing leaves the request's preset token empty; in ONVIF, a SetPreset without a token
    // creates a new preset instead of overwriting one.
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, token);
    req.PresetNameFlag = 1;
    setFieldText(req.PresetName, name);
    auto got = std::make_shared<QString>();
    // The request is captured by value because this function returns before the job is done;
    // mutable lets the call take a non-const pointer to that copy.
    if (m_jobs->start(tr("Adding the preset..."),
                      [req, got](ONVIF_DEVICE* dev) mutable {
                          tptz_SetPreset_RES res;
                          memset(&res, 0, sizeof(res));
                          const int ok = onvif_tptz_SetPreset(dev, &req, &res);
                          if (ok)
                              *got = fieldText(res.PresetToken);
                          return ok;
                      },
                      [this, name, got](const DeviceJobResult& r) {
                          if (!r.ok) {
                              appInformation(this, tr("Tips"), tr("Set preset failed! reason : %1").arg(r.errText));
                              return;
                          }
                          m_bChanged = true;
                          auto* item = new QListWidgetItem(QString::fromUtf8(name), ui->listPreset);
                          item->setData(Qt::UserRole, *got);
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void PresetManager::slotRemovePreset()
{
    QListWidgetItem* item = ui->listPreset->currentItem();
    const QByteArray token = profileToken();
    if (!item || token.isEmpty() || m_jobs->isBusy())
        return;
    const QString preset = item->data(Qt::UserRole).toString();
    tptz_RemovePreset_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, token);
    // If the token cannot be stored in the request, nothing is sent.
    if (!setFieldText(req.PresetToken, preset))
        return;
    if (m_jobs->start(tr("Removing the preset..."),
                      [req](ONVIF_DEVICE* dev) mutable { return onvif_tptz_RemovePreset(dev, &req, nullptr); },
                      [this, preset](const DeviceJobResult& r) {
                          if (!r.ok) {
                              appInformation(this, tr("Tips"),
                                             tr("Remove preset failed! reason : %1").arg(r.errText));
                              return;
                          }
                          m_bChanged = true;
                          // The entry is found again by token, since names can repeat. takeItem()
                          // hands over ownership, hence the delete, and the loop stops because
                          // later rows have moved up.
                          for (int i = 0; i < ui->listPreset->count(); i++)
                              if (ui->listPreset->item(i)->data(Qt::UserRole).toString() == preset) {
                                  delete ui->listPreset->takeItem(i);
                                  break;
                              }
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void PresetManager::slotGotoPreset()
{
    QListWidgetItem* item = ui->listPreset->currentItem();
    const QByteArray token = profileToken();
    if (!item || token.isEmpty() || m_jobs->isBusy())
        return;
    tptz_GotoPreset_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, token);
    if (!setFieldText(req.PresetToken, item->data(Qt::UserRole).toString()))
        return;
    // Success shows no message, and neither the list nor m_bChanged is touched, as recalling a
    // preset alters none of them.
    if (m_jobs->start(tr("Moving to the preset..."),
                      [req](ONVIF_DEVICE* dev) mutable { return onvif_tptz_GotoPreset(dev, &req, nullptr); },
                      [this](const DeviceJobResult& r) {
                          if (!r.ok)
                              appInformation(this, tr("Preset error"),
                                             tr("Could not move to the preset. Reason: %1").arg(r.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}
