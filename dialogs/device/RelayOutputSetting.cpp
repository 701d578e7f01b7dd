/*
 * Lists a device's relays and sends changes back to it through one job runner. On the worker,
 * readRelays fills a RelayRead; the job's finishing callback turns it into list items that carry
 * mode, idle state and delay as item data. Selecting an item makes slotItemChanged fill the form,
 * and the form's token label then names the relay that slotSet and setState act on. m_deviceIO,
 * taken from the last successful read, decides which of the two services receives those commands.
 * A successful slotSet reads the list again.
 */
#include "RelayOutputSetting.h"

#include <string.h>

#include <memory>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_tds_types.h"
#include "onvif_tmd_types.h"
#include "onvif_trans.h"
#include "PlainText.h"
#include "ui_RelayOutputSetting.h"

namespace {

// What a read of the relays brought back.
struct RelayRead
{
    RelayRead() = default;
    // The destructor frees the list, so a copy would free the same nodes twice. The two callbacks
    // of a job share one object through a shared_ptr instead.
    RelayRead(const RelayRead&) = delete;
    RelayRead& operator=(const RelayRead&) = delete;
    ~RelayRead() { onvif_free_RelayOutputs(&relays); }

    bool tryDeviceIO = false;           // the device IO service reports relays
    bool deviceIOOnly = false;          // an earlier read found them there: go straight to it
    int ok = 0;
    bool deviceIO = false;              // they came from there
    QString why;
    ONVIF_RelayOutput* relays = nullptr;
};

// On the worker: the device service first; when it has none (or does not know the call) and the
// device IO service reports relays, that service's list.
void readRelays(ONVIF_DEVICE* dev, RelayRead& r)
{
    // Once a read has found the relays on the device IO service, the device service is no longer
    // asked, and a failure here has no fallback.
    if (r.deviceIOOnly) {
        tmd_GetRelayOutputs_RES io = {};
        r.ok = onvif_tmd_GetRelayOutputs(dev, nullptr, &io);
        r.relays = io.RelayOutputs;
        r.deviceIO = true;
        if (!r.ok)
            r.why = deviceJobErrText(dev);
        return;
    }
    tds_GetRelayOutputs_RES res = {};
    r.ok = onvif_tds_GetRelayOutputs(dev, nullptr, &res);
    if (r.ok) {
        r.relays = res.RelayOutputs;
        res.RelayOutputs = nullptr;
    } else {
        r.why = deviceJobErrText(dev);
    }
    // A successful but empty answer goes on to the second service just as a failed one does. If
    // the device service lists no relays and the device IO service lists two, the result is those
    // two with deviceIO true. If the second call then fails, the empty success stands: ok stays
    // set and the list is empty.
    if (r.relays || !r.tryDeviceIO)
        return;
    tmd_GetRelayOutputs_RES io = {};
    if (onvif_tmd_GetRelayOutputs(dev, nullptr, &io)) {
        // This success outweighs a failure of the first call, so the error text left by that call
        // has to go too.
        r.ok = 1;
        r.why.clear();
        r.relays = io.RelayOutputs;
        r.deviceIO = true;
    } else if (!r.ok) {
        // Reached when both calls failed; the reason given is then the second one.
        r.why = deviceJobErrText(dev);
    }
}

} // namespace

RelayOutputSetting::RelayOutputSetting(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::RelayOutputSetting;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {ui->listRelays, ui->widget, ui->btnSet, ui->btnActivate, ui->btnDeactivate});
    // The host is read from the device record under its lock, and the title is built before the
    // lock is released.
    onvif_device_lock(device);
    setWindowTitle(tr("Relay Output Setting") + QStringLiteral(" - %1").arg(fieldText(device->probe.xaddr.host)));
    onvif_device_unlock(device);
    initConnections();
    // Comes last because the finishing callback needs the widgets, and filling the list relies on
    // the currentItemChanged connection.
    getRelayOutputs();
}

RelayOutputSetting::~RelayOutputSetting()
{
    // The finishing callbacks use ui, so the jobs are cancelled before it is deleted.
    m_jobs->cancel();
    delete ui;
}

bool RelayOutputSetting::isBusy() const
{
    return m_jobs->isBusy();
}

void RelayOutputSetting::initConnections()
{
    connect(ui->btnSet, &QPushButton::clicked, this, &RelayOutputSetting::slotSet);
    connect(ui->btnActivate, &QPushButton::clicked, this, &RelayOutputSetting::slotActivate);
    connect(ui->btnDeactivate, &QPushButton::clicked, this, &RelayOutputSetting::slotDeactivate);
    connect(ui->listRelays, &QListWidget::currentItemChanged, this, &RelayOutputSetting::slotItemChanged);
}

void RelayOutputSetting::getRelayOutputs()
{
    auto r = std::make_shared<RelayRead>();
    // The capabilities are looked up here, before the job starts; the worker gets only the two
    // flags derived from them.
    const ONVIF_CAPABILITIES caps = deviceCapabilities(m_device);
    r->tryDeviceIO = caps.deviceIO.Supported && caps.deviceIO.RelayOutputs >= 1;
    r->deviceIOOnly = m_deviceIO;
    if (m_jobs->start(tr("Reading the relays..."),
                      [r](ONVIF_DEVICE* dev) {
                          readRelays(dev, *r);
                          return r->ok;
                      },
                      [this, r](const DeviceJobResult&) {
                          if (!r->ok) {
                              // The list keeps what it showed; no button acts on a relay it cannot name.
                              appSetPlainText(ui->labStatus, tr("Could not read the relays: %1").arg(r->why));
                              // With rows still listed, the selection and its form stay as they
                              // were. With none, the form is emptied and the three buttons are
                              // disabled.
                              if (ui->listRelays->count() == 0)
                                  slotItemChanged(nullptr, nullptr);
                              return;
                          }
                          // Changed only after a successful read, so a failed one leaves later
                          // commands going to the service that last answered.
                          m_deviceIO = r->deviceIO;
                          // Clearing the list drops the current item, so its row is noted first.
                          // The selection is kept by position, not by token: row 2 is selected
                          // again after a refresh, which refills the form from the new data. On
                          // the first read the row is -1 and nothing becomes selected.
                          const int row = ui->listRelays->currentRow();
                          ui->listRelays->clear();
                          for (ONVIF_RelayOutput* o = r->relays; o; o = o->next)
                              addRelayItem(o);
                          ui->listRelays->setCurrentRow(row);
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void RelayOutputSetting::addRelayItem(const ONVIF_RelayOutput* relay)
{
    auto* item = new QListWidgetItem(fieldText(relay->token));
    item->setData(RELAY_ROLE_MODE, (int)relay->Properties.Mode);
    item->setData(RELAY_ROLE_IDLE, (int)relay->Properties.IdleState);
    // The role holds an unsigned value, and a negative delay cast to it would turn into a huge
    // one. A delay of -5 is stored as 0.
    item->setData(RELAY_ROLE_DELAY, (uint)(relay->Properties.DelayTime < 0 ? 0 : relay->Properties.DelayTime));
    ui->listRelays->addItem(item);
}

// Runs for each newly selected relay, so both combos are cleared first or their entries would pile
// up. The enum value travels as item data, which leaves the order of the entries free.
void RelayOutputSetting::initRelayOptions()
{
    ui->cmbRelayMode->clear();
    ui->cmbIdleState->clear();
    ui->spinDelayTime->setValue(RELAY_DELAY_DEFAULT);
    ui->cmbRelayMode->addItem(QStringLiteral("bistable"), (int)ONVIF_RelayMode_Bistable);
    ui->cmbRelayMode->addItem(QStringLiteral("monostable"), (int)ONVIF_RelayMode_Monostable);
    ui->spinDelayTime->setRange(RELAY_DELAY_MIN, RELAY_DELAY_MAX);
    ui->cmbIdleState->addItem(QStringLiteral("open"), (int)ONVIF_RelayIdleState_open);
    ui->cmbIdleState->addItem(QStringLiteral("closed"), (int)ONVIF_RelayIdleState_closed);
}

void RelayOutputSetting::selectComboData(QComboBox* combo, int value)
{
    // A value that neither entry carries gives -1, and the combo keeps its first entry, bistable
    // or open.
    const int i = combo->findData(value);
    if (i >= 0)
        combo->setCurrentIndex(i);
}

void RelayOutputSetting::slotItemChanged(QListWidgetItem* item, QListWidgetItem* preitem)
{
    (void)preitem;
    // No current relay, as when the list is cleared. Emptying the token label matters beyond the
    // display: slotSet and setState return at once on an empty token.
    if (!item) {
        ui->labRelayToken->clear();
        ui->cmbRelayMode->clear();
        ui->cmbIdleState->clear();
        ui->spinDelayTime->setValue(RELAY_DELAY_DEFAULT);
        ui->btnSet->setEnabled(false);
        ui->btnActivate->setEnabled(false);
        ui->btnDeactivate->setEnabled(false);
        return;
    }
    initRelayOptions();
    ui->btnSet->setEnabled(true);
    ui->btnActivate->setEnabled(true);
    ui->btnDeactivate->setEnabled(true);
    appSetPlainText(ui->labRelayToken, item->text());
    const uint delay = item->data(RELAY_ROLE_DELAY).toUInt();
    // The limit is applied before the cast to int, so 5000 shows as 1000. At the other end the
    // spin box raises a stored 0 to its minimum of 1.
    ui->spinDelayTime->setValue(delay > RELAY_DELAY_MAX ? RELAY_DELAY_MAX : (int)delay);
    // The selections must follow initRelayOptions, which empties and refills both combos.
    selectComboData(ui->cmbRelayMode, item->data(RELAY_ROLE_MODE).toInt());
    selectComboData(ui->cmbIdleState, item->data(RELAY_ROLE_IDLE).toInt());
}

void RelayOutputSetting::slotSet()
{
    const QString token = ui->labRelayToken->text();
    if (token.isEmpty() || m_jobs->isBusy())
        return;
    ONVIF_RelayOutput relay;
    // Clears the next pointer and whatever else is not filled in below.
    memset(&relay, 0, sizeof(relay));
    // A token the device gave: it fits the field it came in.
    setFieldText(relay.token, token);
    relay.Properties.Mode = (ONVIF_RelayMode)ui->cmbRelayMode->currentData().toInt();
    relay.Properties.IdleState = (ONVIF_RelayIdleState)ui->cmbIdleState->currentData().toInt();
    relay.Properties.DelayTime = ui->spinDelayTime->value();
    // The job gets copies of the relay and the flag, so the worker touches neither the widgets nor
    // the dialog's members.
    const bool io = m_deviceIO;
    if (m_jobs->start(tr("Sending the relay settings..."),
                      [relay, io](ONVIF_DEVICE* dev) {
                          if (io) {
                              tmd_SetRelayOutputSettings_REQ req;
                              memset(&req, 0, sizeof(req));
                              req.RelayOutput = relay;
                              return onvif_tmd_SetRelayOutputSettings(dev, &req, nullptr);
                          }
                          // The device service takes the token and the properties separately,
                          // whereas the device IO request above carries the whole relay.
                          tds_SetRelayOutputSettings_REQ req;
                          memset(&req, 0, sizeof(req));
                          static_assert(sizeof(req.RelayOutputToken) == sizeof(relay.token), "one token field");
                          memcpy(req.RelayOutputToken, relay.token, sizeof(req.RelayOutputToken));
                          req.Properties = relay.Properties;
                          return onvif_tds_SetRelayOutputSettings(dev, &req, nullptr);
                      },
                      [this](const DeviceJobResult& r) {
                          if (!r.ok) {
                              appInformation(this, tr("Tips"),
                                             tr("Set relay output settings failed! reason : %1").arg(r.errText));
                              return;
                          }
                          // The form is refilled from what the device now reports, not from what
                          // was sent.
                          getRelayOutputs();
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

// Shared by both switch buttons. The request is built in the device service's form and converted
// on the worker when the relays belong to device IO. The list holds settings and not the logical
// state, so success needs no new read.
void RelayOutputSetting::setState(int logicalState)
{
    const QString token = ui->labRelayToken->text();
    if (token.isEmpty() || m_jobs->isBusy())
        return;
    tds_SetRelayOutputState_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.RelayOutputToken, token);
    req.LogicalState = (ONVIF_RelayLogicalState)logicalState;
    const bool io = m_deviceIO;
    // The job lambda is mutable because the call takes a non-const pointer to the captured
    // request.
    if (m_jobs->start(tr("Switching the relay..."),
                      [req, io](ONVIF_DEVICE* dev) mutable {
                          if (io) {
                              tmd_SetRelayOutputState_REQ ioReq;
                              memset(&ioReq, 0, sizeof(ioReq));
                              // The target field may be longer than the source; the memset above
                              // leaves the rest of it zero, so the token stays terminated.
                              static_assert(sizeof(ioReq.RelayOutputToken) >= sizeof(req.RelayOutputToken), "token fits");
                              memcpy(ioReq.RelayOutputToken, req.RelayOutputToken, sizeof(req.RelayOutputToken));
                              ioReq.LogicalState = req.LogicalState;
                              return onvif_tmd_SetRelayOutputState(dev, &ioReq, nullptr);
                          }
                          return onvif_tds_SetRelayOutputState(dev, &req, nullptr);
                      },
                      [this](const DeviceJobResult& r) {
                          if (!r.ok)
                              appInformation(this, tr("Tips"),
                                             tr("Set relay output state failed! reason : %1").arg(r.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void RelayOutputSetting::slotActivate()
{
    setState(ONVIF_RelayLogicalState_active);
}

void RelayOutputSetting::slotDeactivate()
{
    setState(ONVIF_RelayLogicalState_inactive);
}
