// The main window's device administration: the device context menu, the launchers of the
// device dialogs, the maintenance actions (reboot, resets, firmware, backup, restore,
// snapshot) and the device list file.
#include <string.h>

#include <memory>
#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QXmlStreamWriter>

#include "AppUtils.h"
#include "AudioEncodingSetting.h"
#include "AudioEncodingSetting2.h"
#include "ChannelManager.h"
#include "ChannelManager2.h"
#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceListFile.h"
#include "DeviceInfo.h"
#include "DeviceMenu.h"
#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "EncodingSetting.h"
#include "EncodingSetting2.h"
#include "FieldText.h"
#include "OSDSetting.h"
#include "OSDSetting2.h"
#include "OnvifClient.h"
#include "PlainText.h"
#include "plat_secret.h"
#include "RelayOutputSetting.h"
#include "SetLoginUser.h"
#include "SettingsStore.h"
#include "SystemLog.h"
#include "UserManager.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_trans.h"
#include "text_buf.h"
#include "ui_OnvifClient.h"

#define DEVLIST_SUFFIX ".xml"           // what the import's file filter lists
// The action type the import compares each rule with. The number is written to and read from the
// list file as it stands, so changing it would change which rules of existing files are held back.
#define EVENT_ACTION_RUN_PROGRAM 1
#define DEVLIST_LISTED_NAMED 5          // devices an import names as already listed

namespace {

// A box's text as one finished sentence: a reason that already ends in a stop gets no second.
QString sentence(const QString& text)
{
    // "no answer " becomes "no answer." and "Failed!" stays as it is. Trailing blanks go first,
    // otherwise a stop followed by a space would get a second one.
    const QString t = text.trimmed();
    if (t.endsWith(QLatin1Char('.')) || t.endsWith(QLatin1Char('!')) || t.endsWith(QLatin1Char('?')))
        return t;
    return t + QLatin1Char('.');
}

} // namespace

// ---- the context menu ----

void OnvifClient::slotDevContextMenu(QPoint pos)
{
    // The menu lives on the stack and goes with its submenus when the slot returns. The window's
    // own actions are only added to it, not owned by it, so they survive for the next click.
    QMenu menu(this);
    const QModelIndex index = ui->devTree->indexAt(pos);
    DevMenuClick click;
    click.onRow = index.isValid();
    click.treeHasRows = m_ppModel && *m_ppModel && (*m_ppModel)->rowCount() > 0;
    ONVIF_DEVICE_EX* dev = nullptr;
    if (click.onRow) {
        // The clicked row is made current before the device is looked up, since the slots behind
        // the entries ask currentDevice() again and must get the device the menu was opened on.
        ui->devTree->setCurrentIndex(index);
        dev = currentDevice();
    }
    // The entries are chosen from a copy: the information thread may replace the device's
    // lists while the menu is built and shown.
    DeviceView view;
    if (dev) {
        updateEventActions(dev);
        view = deviceView(dev);
        click.online = dev->online.load() != 0;
    }

    // Ties each plain menu id to the window's action. Separators, the two submenus and the channel
    // list are missing on purpose, as the switch below builds them. A new plain id needs a line
    // here, or its entry is silently left out.
    const QHash<int, QAction*> actions = {
        {(int)DevMenu::AddDevice, m_actAddDevice}, {(int)DevMenu::ModifyDevice, m_actModDevice},
        {(int)DevMenu::DeleteDevice, m_actDelDevice}, {(int)DevMenu::ClearDevices, m_actClearDevices},
        {(int)DevMenu::ExportList, m_actExportDevList}, {(int)DevMenu::ImportList, m_actImportDevList},
        {(int)DevMenu::SetLoginUser, m_actSetLoginInfo}, {(int)DevMenu::UserManager, m_actUserManager},
        {(int)DevMenu::DeviceInfo, m_actDevInfo}, {(int)DevMenu::TimeSettings, m_actTimeSetting},
        {(int)DevMenu::NetworkSettings, m_actNetworkSetting}, {(int)DevMenu::ImageSettings, m_actImageSetting},
        {(int)DevMenu::CaptureSnapshot, m_actGetSnapshot}, {(int)DevMenu::OsdSetting, m_actOSDSetting},
        {(int)DevMenu::ChannelManager, m_actChannelManager}, {(int)DevMenu::VideoEncoding, m_actVideoEncoding},
        {(int)DevMenu::AudioEncoding, m_actAudioEncoding}, {(int)DevMenu::PresetManager, m_actPresetManager},
        {(int)DevMenu::RecordingControl, m_actRecordingControl},
        {(int)DevMenu::RecordingReplay, m_actRecordingReplay},
        {(int)DevMenu::EventSubscribe, m_actEventSubscribe}, {(int)DevMenu::EventPoll, m_actEventPoll},
        {(int)DevMenu::EventViewer, m_actEventViewer}, {(int)DevMenu::EventAction, m_actEventAction},
        {(int)DevMenu::AnalyticsSetting, m_actAnalyticsSetting}, {(int)DevMenu::RelayOutput, m_actRelayOutput},
        {(int)DevMenu::SystemLog, m_actSystemLog}, {(int)DevMenu::ReceiverManager, m_actReceiverManager},
        {(int)DevMenu::Reboot, m_actReboot}, {(int)DevMenu::SoftReset, m_actSoftReset},
        {(int)DevMenu::HardReset, m_actHardReset}, {(int)DevMenu::SystemBackup, m_actSystemBackup},
        {(int)DevMenu::SystemRestore, m_actSystemRestore}, {(int)DevMenu::FirmwareUpgrade, m_actFirmwareUpgrade},
    };
    // Both submenus start out null and are set when their own item comes by. An item that names a
    // submenu not yet built is skipped, so buildDeviceMenu() has to list the submenu before its
    // children.
    QMenu* eventMenu = nullptr;
    QMenu* maintainMenu = nullptr;
    // Without a device the view is passed as null instead of as an empty view, so the menu's rules
    // can tell "no device" from "a device without profiles".
    for (const DevMenuItem& item : buildDeviceMenu(click, dev ? &view : nullptr)) {
        QMenu* target = &menu;
        if (item.parent == DevMenu::EventMenu)
            target = eventMenu;
        else if (item.parent == DevMenu::MaintainMenu)
            target = maintainMenu;
        if (!target)
            continue;
        switch (item.id) {
        case DevMenu::Separator:
            target->addSeparator();
            break;
        case DevMenu::EventMenu:
            eventMenu = target->addMenu(tr("Event"));
            break;
        case DevMenu::MaintainMenu:
            maintainMenu = target->addMenu(tr("Maintain"));
            break;
        case DevMenu::Channels: {
            // One checkable entry per profile, numbered from 1: index 0 reads "Channel 1". The
            // label is for the eye only; the profile token travels as the action's data. When
            // view.chosen is -1 no entry is checked.
            QMenu* channels = target->addMenu(tr("Channels"));
            for (int i = 0; i < view.profileList.size(); i++) {
                QAction* a = channels->addAction(tr("Channel %1").arg(i + 1));
                a->setCheckable(true);
                a->setData(view.profileList[i].token);
                a->setChecked(i == view.chosen);
            }
            // Connected on the submenu, so one connection serves all its channels and ends when
            // the local menu is destroyed.
            connect(channels, &QMenu::triggered, this, &OnvifClient::slotChannelSelected);
            break;
        }
        default:
            // value() gives null for an id that is not in the table, and such an item adds
            // nothing.
            if (QAction* a = actions.value((int)item.id))
                target->addAction(a);
            break;
        }
    }
    // The click position is relative to the tree's viewport, as indexAt() expects, and has to be
    // mapped from that same widget. exec() returns when the menu is closed, so view and the
    // submenus last as long as they are shown.
    menu.exec(ui->devTree->viewport()->mapToGlobal(pos));
}

// ---- removing devices ----

void OnvifClient::slotAskDelDevice()
{
    // The device is remembered by address while the question is up, and its name is copied out
    // beforehand under the device lock.
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // Named by host and port: two devices on one host differ by their port only.
    onvif_device_lock(dev);
    const QString named = tr("%1 port %2").arg(fieldText(dev->probe.xaddr.host)).arg(dev->probe.xaddr.port);
    onvif_device_unlock(dev);
    if (!appAskYesNo(this, tr("Delete device"), tr("Do you want to delete device %1?").arg(named)))
        return;
    // The window goes on handling events while the question is shown, so the selection may have
    // moved or the device may be gone. The remembered address is only compared, not followed, and
    // the delete goes ahead just when the current device is still the one named.
    if (currentDevice() == dev)
        slotDelDevice();
}

void OnvifClient::slotAskClearDevices()
{
    // With no model or no rows there is nothing to ask about, and the slot ends without a box.
    if (!g_pDevData || !g_pDevData->model || g_pDevData->model->rowCount() == 0)
        return;
    // Said as the clear does it: a remote access camera whose site serves it stays.
    QList<ONVIF_DEVICE_EX*> gone, kept;
    // Splits the list into what a clear takes and what stays. Only the two sizes are used here,
    // for the wording: 5 gone and 2 kept asks about 5 devices and mentions the 2, while 5 gone and
    // none kept asks about all 5.
    devicesToClear(&gone, &kept);
    const QString title = tr("Clear devices");
    if (gone.isEmpty()) {
        appInformation(this, title,
                       tr("Nothing to remove: the %1 remote access device(s) stay while their site lists them.")
                           .arg(kept.size()));
        return;
    }
    QString ask = kept.isEmpty() ? tr("Do you want to remove all %1 devices from the list?").arg(gone.size())
                                 : tr("Do you want to remove %1 device(s) from the list? The %2 remote access "
                                      "device(s) stay while their site lists them.")
                                       .arg(gone.size())
                                       .arg(kept.size());
    if (!appAskYesNo(this, title, ask))
        return;
    slotClearDevices();
}

// ---- launchers ----

void OnvifClient::slotDevInfo()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // The dialog is modal and lives on the stack, so it works on this one device and is destroyed
    // once exec() returns. The other plain launchers follow the same pattern.
    DeviceInfo dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotUserManager()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    UserManager dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotRelayOutputSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    RelayOutputSetting dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotOSDSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // The newer dialog needs both the client's setting and the device's own support. The setting
    // is tested first, so with it off the capabilities are not fetched at all and the older dialog
    // opens.
    if (m_config.media2 && deviceCapabilities(dev).media2.Supported) {
        OSDSetting2 dlg(dev, this, Qt::WindowCloseButtonHint);
        dlg.exec();
    } else {
        OSDSetting dlg(dev, this, Qt::WindowCloseButtonHint);
        dlg.exec();
    }
}

void OnvifClient::slotChannelManager()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // Each dialog exists only inside its branch, so its change flag is carried out in this
    // variable before the dialog is destroyed.
    int changed = 0;
    const bool media2 = m_config.media2 && deviceCapabilities(dev).media2.Supported;
    if (media2) {
        ChannelManager2 dlg(dev, this, Qt::WindowCloseButtonHint);
        dlg.exec();
        changed = dlg.m_changed;
    } else {
        ChannelManager dlg(dev, this, Qt::WindowCloseButtonHint);
        dlg.exec();
        changed = dlg.m_changed;
    }
    // The device may have left the list while the dialog ran.
    if (!changed || !g_pDevData || g_pDevData->indexOfDevice(dev) < 0)
        return;
    // The information thread reads the new profiles (the device shows it is being fetched
    // meanwhile); the lists are swapped under the device lock there.
    dev->infoForce = 1;
    getDevInfo(dev);
}

// An encoder dialog that changed the device has it fetched again.
template <typename Media2Dialog, typename MediaDialog>
static void runEncoderDialog(OnvifClient* w, ONVIF_DEVICE_EX* dev, bool media2)
{
    // Shared by the video and audio slots: the first template argument is the dialog for media2
    // devices, the second the one for the rest. Both must offer the same constructor and an
    // m_changed member, or the template does not compile.
    int changed = 0;
    if (media2 && deviceCapabilities(dev).media2.Supported) {
        Media2Dialog dlg(dev, w, Qt::WindowCloseButtonHint);
        dlg.exec();
        changed = dlg.m_changed;
    } else {
        MediaDialog dlg(dev, w, Qt::WindowCloseButtonHint);
        dlg.exec();
        changed = dlg.m_changed;
    }
    // The dialog ran its own event loop, during which the device may have been removed. Its
    // address is looked up in the list before anything is written through it.
    if (!g_pDevData || g_pDevData->indexOfDevice(dev) < 0)
        return;
    dev->infoForce = changed;
    if (changed)
        w->getDevInfo(dev);
}

void OnvifClient::slotVideoEncodingSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // The order of the template arguments matters: the media2 dialog comes first. The device's own
    // support is checked inside the helper, so only the client's setting is passed.
    runEncoderDialog<EncodingSetting2, EncodingSetting>(this, dev, m_config.media2 != 0);
}

void OnvifClient::slotAudioEncodingSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    runEncoderDialog<AudioEncodingSetting2, AudioEncodingSetting>(this, dev, m_config.media2 != 0);
}

void OnvifClient::slotSystemLog()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    SystemLog dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotSetLoginInfo()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // The dialog is given texts and a number, not the device, and so cannot change it. The new
    // values are applied below, after it was accepted.
    SetLoginUser dlg(fieldText(dev->username), fieldText(dev->password),
                     fieldText(dev->probe.xaddr.host), (int)dev->ws_security, this, Qt::WindowCloseButtonHint);
    // Besides a cancelled dialog, a device that left the list meanwhile ends the slot here, before
    // its record is touched.
    if (dlg.exec() != QDialog::Accepted || !g_pDevData || g_pDevData->indexOfDevice(dev) < 0)
        return;
    // Both buffers start out zeroed and have the size of a credential field, so the login is
    // handed over as plain C strings.
    char user[ONVIF_CRED_LEN] = {};
    char pass[ONVIF_CRED_LEN] = {};
    setFieldText(user, dlg.m_user);
    setFieldText(pass, dlg.m_password);
    onvif_SetAuthInfo(dev, user, pass);
    onvif_SetAuthMethod(dev, dlg.m_authMethod);
    // The password's copy on the stack is overwritten after its last use, so it does not linger in
    // memory once the slot has returned. The wipe has to stay below the call that reads the
    // buffer.
    plat_secret_wipe(pass, sizeof(pass));
    // Both flags are set before the fetch is started: the information is asked for again, and a
    // refusal of the former login no longer counts against the new one.
    dev->infoForce = 1;
    dev->authFailed.store(0);
    getDevInfo(dev);
    // Stored now, as every change of the list is: a client killed later keeps the new login.
    saveDeviceList();
}

// ---- maintenance ----

// Each action runs as a device job of the window: the window goes on while the device reboots,
// takes a firmware image or is slow to answer, and the result comes back as a box. The record
// is told the outcome only while it is still in the list.
void OnvifClient::runDeviceAction(ONVIF_DEVICE_EX* dev, DeviceJobRunner::Work work, DeviceJobRunner::Done done)
{
    // The lambda carries just the address and looks it up in the list, so it can be asked after
    // the device was deleted. The work and the result handler are moved into the job, which
    // outlasts this call; whatever they capture must outlast it too.
    DeviceJobRunner::runOnce(
        this, dev, [dev] { return g_pDevData && g_pDevData->indexOfDevice(dev) >= 0; }, std::move(work), std::move(done));
}

void OnvifClient::slotReboot()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // Copied as text before the job starts. The result may come back when the device is no longer
    // in the list, so the handler uses this copy and leaves the record alone.
    const QString host = fieldText(dev->probe.xaddr.host);
    // Anything but an explicit Yes ends the slot, including a box that was closed without an
    // answer.
    if (appQuestion(this, tr("Warning"), tr("Do you want to reboot device %1").arg(host),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    runDeviceAction(dev, [](ONVIF_DEVICE* d) { return onvif_tds_SystemReboot(d, nullptr, nullptr); },
                    [this, host](const DeviceJobResult& r) {
                        // Only a failure is told. A reboot that was accepted shows no box.
                        if (!r.ok)
                            appInformation(this, tr("Tips"),
                                           tr("Reboot device %1 failed. reason : %2").arg(host, r.errText));
                    });
}

// Both resets share this one path; the flag picks the question, the request's type and the failure
// text, so the three cannot drift apart. As a free function it calls OnvifClient::tr, which keeps
// its texts in the window's translation context.
static void factoryReset(OnvifClient* w, ONVIF_DEVICE_EX* dev, bool soft)
{
    const QString host = fieldText(dev->probe.xaddr.host);
    const QString ask = soft ? OnvifClient::tr("Do you want to soft reset device %1")
                             : OnvifClient::tr("Do you want to hard reset device %1");
    if (appQuestion(w, OnvifClient::tr("Warning"), ask.arg(host), QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::NoButton) != QMessageBox::Yes)
        return;
    // Zeroed as a whole, so that no field but the one set below holds leftovers from the stack.
    tds_SetSystemFactoryDefault_REQ req;
    memset(&req, 0, sizeof(req));
    req.FactoryDefault = soft ? ONVIF_FactoryDefaultType_Soft : ONVIF_FactoryDefaultType_Hard;
    // The request is captured by value because this function returns before the job is done. The
    // lambda is mutable since the call takes a pointer to a request it may write to, and a
    // captured copy is otherwise const.
    w->runDeviceAction(dev, [req](ONVIF_DEVICE* d) mutable { return onvif_tds_SetSystemFactoryDefault(d, &req, nullptr); },
                       [w, host, soft](const DeviceJobResult& r) {
                           if (r.ok)
                               return;
                           const QString fail = soft ? OnvifClient::tr("Soft reset device %1 failed! reason : %2")
                                                     : OnvifClient::tr("Hard reset device %1 failed! reason : %2");
                           appInformation(w, OnvifClient::tr("Tips"), fail.arg(host, r.errText));
                       });
}

void OnvifClient::slotSoftReset()
{
    if (ONVIF_DEVICE_EX* dev = currentDevice())
        factoryReset(this, dev, true);
}

void OnvifClient::slotHardReset()
{
    if (ONVIF_DEVICE_EX* dev = currentDevice())
        factoryReset(this, dev, false);
}

void OnvifClient::slotFirmwareUpgrade()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    const QString path = appGetOpenFileName(this, tr("Please select upgrade file"), QString(), tr(APP_ALL_FILES_FILTER));
    if (path.isEmpty())
        return;
    // Converted here and captured by value: constData() is only valid as long as its byte array
    // lives, and the lambda's copy lives as long as the job does.
    const QByteArray file = path.toUtf8();
    runDeviceAction(dev, [file](ONVIF_DEVICE* d) { return onvif_api_FirmwareUpgrade(d, file.constData()); },
                    [this](const DeviceJobResult& r) {
                        // Unlike a reboot or a reset, the upgrade reports success as well. The
                        // failure text goes through sentence(), as the reason may or may not bring
                        // its own stop.
                        appInformation(this, tr("Firmware upgrade"),
                                       r.ok ? tr("Firmware upgrade successful.")
                                            : sentence(tr("Firmware upgrade failed: %1").arg(r.errText)));
                    });
}

void OnvifClient::slotSystemBackup()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    const QString path = appGetSaveFileName(this, tr("System backup file"), QCoreApplication::applicationDirPath(),
                                            tr(APP_ALL_FILES_FILTER));
    if (path.isEmpty())
        return;
    const QByteArray file = path.toUtf8();
    // The call's result is passed on unchanged, because the handler has to tell apart more than
    // success and failure.
    runDeviceAction(dev, [file](ONVIF_DEVICE* d) { return onvif_api_SystemBackup(d, file.constData()); },
                    [this, path](const DeviceJobResult& r) {
                        QString reason = r.errText;
                        // This result is not zero, yet it is a failure: the backup could not be
                        // stored on this computer. The reason is therefore made from the chosen
                        // path instead of the job's error text, and success is tested as exactly 1
                        // below.
                        if (r.ok == ONVIF_BACKUP_NOT_WRITTEN)
                            reason = tr("%1 could not be written").arg(QDir::toNativeSeparators(path));
                        appInformation(this, tr("Tips"),
                                       r.ok == 1 ? tr("System backup successful")
                                                 : sentence(tr("System backup failed: %1").arg(reason)));
                    });
}

void OnvifClient::slotSystemRestore()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    const QString path = appGetOpenFileName(this, tr("System backup file"), QCoreApplication::applicationDirPath(),
                                            tr(APP_ALL_FILES_FILTER));
    if (path.isEmpty())
        return;
    const QByteArray file = path.toUtf8();
    // Only a result of exactly 1 counts as success. Any other value is turned into 0 here, so that
    // the handler can treat r.ok as a plain yes or no.
    runDeviceAction(dev, [file](ONVIF_DEVICE* d) { return onvif_api_SystemRestore(d, file.constData()) == 1 ? 1 : 0; },
                    [this](const DeviceJobResult& r) {
                        appInformation(this, tr("Tips"),
                                       r.ok ? tr("System restore successful")
                                            : sentence(tr("System restore failed: %1").arg(r.errText)));
                    });
}

namespace {

// Owns the picture's buffer between the job that fills it and the handler that saves it. The
// destructor releases the buffer, and copying is forbidden because two copies would release the
// same one twice.
struct SnapshotGot
{
    SnapshotGot() = default;
    SnapshotGot(const SnapshotGot&) = delete;
    SnapshotGot& operator=(const SnapshotGot&) = delete;
    ~SnapshotGot() { onvif_free_buf(buf); }
    char* buf = nullptr;
    int len = 0;
};

} // namespace

void OnvifClient::slotGetSnapshot()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // The profile is taken from a copy of the device's lists. With none chosen the index is -1,
    // the token stays empty, and the slot ends without a job or a box.
    const DeviceView view = deviceView(dev);
    const QByteArray token = view.chosen >= 0 ? view.profileList[view.chosen].token : QByteArray();
    if (token.isEmpty())
        return;
    // Shared by both lambdas: the work fills it, the handler reads it afterwards. The buffer is
    // released when the last of them goes, also when the save dialog is cancelled or the handler
    // never runs.
    auto got = std::make_shared<SnapshotGot>();
    runDeviceAction(dev,
                    [got, token](ONVIF_DEVICE* d) {
                        // A call that reports success but delivers no buffer is turned into a
                        // failure, so the handler may rely on got->buf once r.ok is set.
                        return onvif_api_GetSnapshot(d, token.constData(), &got->buf, &got->len) && got->buf ? 1 : 0;
                    },
                    [this, got](const DeviceJobResult& r) {
                        if (!r.ok) {
                            appInformation(this, tr("Get Snapshot"),
                                           tr("Get Snapshot failed! reason : %1").arg(r.errText));
                            return;
                        }
                        // Done before the dialog opens, since the dialog starts in this folder.
                        makeMediaFolder(m_config.snapshotPath);
                        QString path =
                            appGetSaveFileName(this, tr("Save Snapshot"), m_config.snapshotPath, tr("All Files (*.jpg)"));
                        if (path.isEmpty())
                            return;
                        // Saved as what the filter says; the dialog asked about the name as typed,
                        // so a picture already under the full name is asked about here.
                        if (QFileInfo(path).suffix().isEmpty()) {
                            // "gate" becomes "gate.jpg", while a name that already has an
                            // extension is kept as typed.
                            path += QStringLiteral(".jpg");
                            if (QFileInfo::exists(path) &&
                                !appAskYesNo(this, tr("Save Snapshot"),
                                             tr("%1 already exists.\nDo you want to replace it?").arg(path)))
                                return;
                        }
                        QFile file(path);
                        // A picture counts as saved only if the file opened, every byte was taken
                        // and the flush worked. QFile buffers its writes, so a full disk may not
                        // show before the flush.
                        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                            file.write(got->buf, got->len) != got->len || !file.flush())
                            appInformation(this, tr("Save Snapshot"), tr("Save Snapshot failed!"));
                    });
}

// ---- the device list file ----

void OnvifClient::slotExportDevList()
{
    if (!g_pDevData)
        return;
    QString path = appGetSaveFileName(this, tr("Export device list"), QString(), tr("xml file (*.xml)"));
    if (path.isEmpty())
        return;
    // Saved under the extension the import lists, whatever else the name holds. The save dialog
    // asked about replacing the name as typed: a file under the full name is asked about here.
    if (!path.endsWith(QLatin1String(DEVLIST_SUFFIX), Qt::CaseInsensitive)) {
        // "cameras.old" becomes "cameras.old.xml", while "CAMERAS.XML" is kept, as the comparison
        // ignores case.
        path += QLatin1String(DEVLIST_SUFFIX);
        if (QFileInfo::exists(path) &&
            !appAskYesNo(this, tr("Export device list"),
                         tr("%1 already exists.\nDo you want to replace it?").arg(path)))
            return;
    }
    // Passwords go into the file only when the operator says so; such a file is his alone.
    const bool withPass = appAskYesNo(this, tr("Export device list"),
                                      tr("Include the device passwords? They are written to the file in clear text."));
    QFile file(path);
    if (withPass) {
        // An existing file would keep its old permissions when merely truncated, so it is removed
        // and created anew. The permissions are narrowed while the file is still empty, before the
        // first password is written.
        file.remove();
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } else {
        // The result of open() is not looked at in either branch; the isOpen() test below answers
        // for both.
        file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    }
    if (!file.isOpen()) {
        appInformation(this, tr("Export device list"), tr("Export device list failed!"));
        return;
    }
    // The writer escapes quotes, ampersands and angle brackets in attribute values, so names and
    // passwords can be passed as they are.
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral(DEVLIST_ROOT));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral(DEVLIST_VERSION));
    DeviceModel* model = g_pDevData->model;
    // Without a model the loop does not run, and the file is still a well-formed list with no
    // devices in it. The rows are written in the order the tree's model holds them.
    for (int row = 0; model && row < model->rowCount(); row++) {
        ONVIF_DEVICE_EX* live = model->getDevice(model->index(row, 0));
        if (!live)
            continue;
        // A device whose lowest flag bit is set is exported in any case; the others only if the
        // settings say that discovered devices are saved. A flag of 3 has the bit, a flag of 2 has
        // not.
        if (!(live->flag & 1) && !m_config.saveDiscoveryDevice)
            continue;
        // The information thread may be writing the address and login: written from a copy.
        onvif_device_lock(live);
        // The lock is held for the copy alone and not while the file is written, so a slow disk
        // cannot hold up the information thread.
        const ONVIF_DEVICE_EX copy = *live;
        onvif_device_unlock(live);
        const ONVIF_DEVICE_EX* d = &copy;
        const QString host = fieldText(d->probe.xaddr.host);
        xml.writeStartElement(QStringLiteral("device"));
        xml.writeAttribute(QStringLiteral("ip"), host);
        xml.writeAttribute(QStringLiteral("port"), QString::number(d->probe.xaddr.port));
        xml.writeAttribute(QStringLiteral("type"), QString::number(d->probe.type));
        xml.writeAttribute(QStringLiteral("host"), host);
        xml.writeAttribute(QStringLiteral("user"), fieldText(d->username));
        // The attribute is written in both cases and is merely left empty without the operator's
        // consent, so the file has the same shape either way.
        xml.writeAttribute(QStringLiteral("pass"), withPass ? fieldText(d->password) : QString());
        xml.writeAttribute(QStringLiteral("flag"), QString::number(d->flag));
        xml.writeAttribute(QStringLiteral("https"), QString::number(d->probe.xaddr.flags));
        // The rest of what the device list stores, after the first version's attributes: an
        // older reader skips them.
        xml.writeAttribute(QStringLiteral("authmethod"), QString::number(d->ws_security ? 1 : 0));
        xml.writeAttribute(QStringLiteral("plainBasic"), QString::number(d->plain_basic ? 1 : 0));
        xml.writeAttribute(QStringLiteral("is_p2p"), QString::number(d->is_p2p ? 1 : 0));
        xml.writeAttribute(QStringLiteral("uuid"), fieldText(d->probe.EndpointReference));
        xml.writeAttribute(QStringLiteral("rtsp"), fieldText(d->rtsp));
        xml.writeAttribute(QStringLiteral("full_xaddr"), fieldText(d->full_xaddr));
        // Only slots in use are written, and the file holds no slot number. The import fills its
        // slots from 0 upwards, so rules from slots 0 and 3 come back in slots 0 and 1.
        for (int i = 0; i < DEVICE_EVENT_ACTIONS; i++) {
            const EVENT_ACTION& a = d->eventActions[i];
            if (!a.used)
                continue;
            xml.writeStartElement(QStringLiteral("eventAction"));
            xml.writeAttribute(QStringLiteral("eventType"), QString::number(a.eventType));
            xml.writeAttribute(QStringLiteral("actionType"), QString::number(a.actionType));
            xml.writeAttribute(QStringLiteral("name"), fieldText(a.name));
            xml.writeAttribute(QStringLiteral("data"), fieldText(a.data));
            xml.writeAttribute(QStringLiteral("device"), fieldText(a.device));
            xml.writeAttribute(QStringLiteral("port"), QString::number(a.port));
            // Only when set: a list without disabled rules reads as before in any reader.
            if (a.disabled)
                xml.writeAttribute(QStringLiteral("disabled"), QStringLiteral("1"));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // The writer remembers an earlier failure, so one test after the last element covers the whole
    // document. The flush brings out errors of data that was still buffered.
    if (xml.hasError() || !file.flush())
        appInformation(this, tr("Export device list"), tr("Export device list failed!"));
}

// ---- import ----

namespace {

// "line 4", or "lines 4, 9, 12 and 3 more".
QString linesText(const DeviceListFaultRows& f)
{
    QStringList shown;
    for (int line : f.lines)
        shown << QString::number(line);
    QString text = shown.join(QStringLiteral(", "));
    // The count covers all rows of this fault, while the stored line numbers may be fewer. With a
    // count of 6 and three numbers stored, 6 - 3 = 3 are given as "more".
    if (f.count > (int)f.lines.size())
        text = OnvifClient::tr("%1 and %2 more").arg(text).arg(f.count - (int)f.lines.size());
    // Singular or plural follows the count and not the numbers shown.
    return f.count == 1 ? OnvifClient::tr("line %1").arg(text) : OnvifClient::tr("lines %1").arg(text);
}

// Why nothing of the file can be looked at; empty when its rows can.
QString readRefusal(const QString& name, const DeviceListRead& read)
{
    const QString nothing = OnvifClient::tr("Nothing was imported.");
    // Each refusal names the file, gives the reason and ends with the same closing sentence. An
    // empty result means "go on", so every status that must stop the import needs a text here.
    switch (read.status) {
    case DeviceListRead::Ok:
    case DeviceListRead::Cancelled:
        return QString();
    case DeviceListRead::Unreadable:
        // Name and reason are filled in by a single arg() call, so a "%2" that is part of a file
        // name is not taken for a place to fill.
        return sentence(OnvifClient::tr("%1 could not be read: %2").arg(name, read.errorText)) + QLatin1Char(' ') +
               nothing;
    case DeviceListRead::NotAFile:
        return OnvifClient::tr("%1 is not a file.").arg(name) + QLatin1Char(' ') + nothing;
    case DeviceListRead::TooLarge:
        // Megabytes of 10^6 bytes, with one decimal, as a file manager shows them.
        return OnvifClient::tr("%1 is %2 MB: a device list of %3 devices is at most %4 MB.")
                   .arg(name, QString::number((double)read.size / 1e6, 'f', 1))
                   .arg(DEVICE_POOL_SIZE)
                   .arg(QString::number((double)DEVLIST_FILE_MAX_BYTES / 1e6, 'f', 1)) +
               QLatin1Char(' ') + nothing;
    case DeviceListRead::NotXml:
        return OnvifClient::tr("%1 is broken at line %2, column %3: %4")
                   .arg(name)
                   .arg(read.line)
                   .arg(read.column)
                   .arg(sentence(read.errorText)) +
               QLatin1Char(' ') + nothing;
    case DeviceListRead::NotAList:
        return OnvifClient::tr("Invalid file format! %1 is no %2 list of version %3 (line %4).")
                   .arg(name, QStringLiteral(DEVLIST_ROOT), QStringLiteral(DEVLIST_VERSION))
                   .arg(read.line) +
               QLatin1Char(' ') + nothing;
    }
    // Reached only by a status without a case above. It still refuses the file, so an unknown
    // status cannot lead to an import.
    return nothing;
}

// The rows the file gives that no record can hold, a line per kind of fault.
QStringList faultTexts(const DeviceListRead& read)
{
    // The texts are matched to read.faults by position alone, so their order must be that of the
    // reader's fault kinds. In each, %1 takes the number of devices and %2 the lines.
    const QString kinds[DEVLIST_FAULT_KINDS] = {
        OnvifClient::tr("%1 device(s) with a host, user name, password or rule text too long for the list (%2)."),
        OnvifClient::tr("%1 device(s) whose host is no IP address or host name (%2)."),
        OnvifClient::tr("%1 device(s) without a port from 1 to 65535, or with a number that is none (%2)."),
    };
    QStringList out;
    for (int k = 0; k < DEVLIST_FAULT_KINDS; k++) {
        const DeviceListFaultRows& f = read.faults[k];
        if (f.count > 0)
            out << kinds[k].arg(f.count).arg(linesText(f));
    }
    return out;
}

// The record a row of the file becomes.
void rowRecord(const DeviceListRow& row, ONVIF_DEVICE_EX* rec)
{
    // Each text is known to fit its field.
    setFieldText(rec->probe.xaddr.host, row.host);
    // The numbers are taken over unchecked: rows with a port out of range were sorted out as
    // faults when the file was read, and a file with such a row is refused before any record is
    // made.
    rec->probe.xaddr.port = row.port;
    rec->probe.type = row.type;
    setFieldText(rec->username, row.user);
    // The password is held in another string type than the texts around it and is copied with the
    // field's size as the bound.
    text_copy(rec->password, sizeof(rec->password), row.pass.c_str());
    rec->flag = row.flag;
    rec->probe.xaddr.flags = row.https;
    // Absent from files of the first version: Digest, no Basic over plain HTTP.
    rec->ws_security = row.wsSecurity ? 1 : 0;
    rec->plain_basic = row.plainBasic ? 1 : 0;
    setFieldText(rec->probe.EndpointReference, row.uuid);
    setFieldText(rec->rtsp, row.rtsp);
    setFieldText(rec->full_xaddr, row.fullXaddr);
    // The export writes no attribute for this path, so every imported record starts with the fixed
    // service path.
    text_copy(rec->probe.xaddr.path, sizeof(rec->probe.xaddr.path), ONVIF_DEVICE_SERVICE_PATH);
    // Stops at the end of the rules or of the record's slots, whichever comes first. The slots
    // after the last rule are left as the new record has them.
    for (size_t i = 0; i < row.rules.size() && i < DEVICE_EVENT_ACTIONS; i++) {
        const DeviceListRule& r = row.rules[i];
        EVENT_ACTION& a = rec->eventActions[i];
        a.used = 1;
        a.eventType = r.eventType;
        a.actionType = r.actionType;
        setFieldText(a.name, r.name);
        setFieldText(a.data, r.data);
        setFieldText(a.device, r.device);
        a.port = r.port;
        // Taken over as the file says. Whether an enabled rule may really run is decided by
        // importDeviceRows(), before the record joins the list.
        a.disabled = r.disabled ? 1 : 0;
    }
}

} // namespace

// Only picks the file and starts the reading; the checks and changes to the list follow in
// importDeviceRows(), back on the window's thread.
void OnvifClient::slotImportDevList()
{
    // The menu entry is disabled during a read, and this test also stops a second import that
    // reaches the slot in another way.
    if (!g_pDevData || (m_listRead && m_listRead->isBusy()))
        return;
    const QString path = appGetOpenFileName(this, tr("Import device list"), QString(), tr("xml file (*.xml)"));
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    // Shared by the job and its handler, because this slot has long returned when the file has
    // been read.
    auto read = std::make_shared<DeviceListRead>();
    // Read off this thread, one file at a time: the window goes on meanwhile.
    m_actImportDevList->setEnabled(false);
    // No device and no list check are given, as the job belongs to the file and not to any record.
    // The handle is kept so that the next call can see whether a read is still going on.
    m_listRead = DeviceJobRunner::runOnce(
        this, nullptr, nullptr,
        [path, read](ONVIF_DEVICE*) {
            *read = deviceListReadFile(path);
            // Always 1: how the reading went is told by the status inside the result. A handler
            // that sees r.ok unset therefore knows that the job itself failed, and does not look
            // at the rows.
            return 1;
        },
        [this, name, read](const DeviceJobResult& r) {
            // Done first and for both outcomes, otherwise one failed read would leave the entry
            // disabled for good.
            m_actImportDevList->setEnabled(true);
            if (!r.ok)
                appWarning(this, tr("Import device list"),
                           sentence(tr("Import device list failed: %1").arg(r.errText)));
            else
                importDeviceRows(name, *read);
        });
}

// The whole file has been read and checked: its rows are added all together, or none of them.
void OnvifClient::importDeviceRows(const QString& name, const DeviceListRead& read)
{
    // A cancelled read ends here without a box. readRefusal() gives no text for it either, so
    // without this test it would pass for a file that can be imported.
    if (!g_pDevData || read.status == DeviceListRead::Cancelled)
        return;
    const QString title = tr("Import device list");
    const QString refused = readRefusal(name, read);
    if (!refused.isEmpty()) {
        appWarning(this, title, refused);
        return;
    }

    // A row whose device is listed already (the same host and port, or the same identity), or
    // given by an earlier row of the file, is left out and named as the list shows it; every
    // other row must fit. The list is looked up once: a file may hold many rows.
    QHash<QByteArray, QString> listedAt, listedId;
    // Walks the pool slot by slot, skipping the free ones, and indexes every listed device by
    // address and by identity. Each is locked while its fields are read, since the information
    // thread may be writing them.
    for (int i = 0; i < DEVICE_POOL_SIZE; i++) {
        ONVIF_DEVICE_EX* d = g_pDevData->findUsedDevice(i);
        if (!d)
            continue;
        onvif_device_lock(d);
        // The length is bounded by the field's size, so a text that fills its field to the last
        // byte is not read beyond it.
        const QByteArray host(d->probe.xaddr.host, (int)strnlen(d->probe.xaddr.host, sizeof(d->probe.xaddr.host)));
        const QString named = tr("%1 port %2").arg(fieldText(d->probe.xaddr.host)).arg(d->probe.xaddr.port);
        // Looked up with row.address below, so both keys must be built in the same form; a
        // difference would let a device in twice.
        listedAt.insert(deviceListAddress(host, d->probe.xaddr.port), named);
        const QByteArray id(d->probe.EndpointReference,
                            (int)strnlen(d->probe.EndpointReference, sizeof(d->probe.EndpointReference)));
        if (!id.isEmpty())
            listedId.insert(id, named);
        onvif_device_unlock(d);
    }
    QStringList listed;
    std::vector<const DeviceListRow*> rows;
    QHash<QByteArray, const DeviceListRow*> givenAt, givenId;
    givenAt.reserve((qsizetype)read.rows.size());
    rows.reserve(read.rows.size());
    for (const DeviceListRow& row : read.rows) {
        // The address is tried before the identity. With cam1 port 80 listed and a file that gives
        // cam1 port 80 once and cam2 port 80 twice, the first row is left out as listed, the
        // second is kept, and the third is left out as a repeat of the second.
        QString known = listedAt.value(row.address);
        if (known.isEmpty() && !row.uuid.isEmpty())
            known = listedId.value(row.uuid);
        const DeviceListRow* earlier = givenAt.value(row.address);
        if (!earlier && !row.uuid.isEmpty())
            earlier = givenId.value(row.uuid);
        if (known.isEmpty() && earlier)
            known = tr("%1 port %2").arg(QString::fromUtf8(earlier->host)).arg(earlier->port);
        if (!known.isEmpty()) {
            listed << known;
            continue;
        }
        // Only rows that are kept are remembered, so a later repeat is named after the row that
        // gets in. The pointers refer to read.rows, which stays unchanged throughout this method.
        givenAt.insert(row.address, &row);
        if (!row.uuid.isEmpty())
            givenId.insert(row.uuid, &row);
        rows.push_back(&row);
    }
    QStringList faults = faultTexts(read);
    // Never below zero, since it also serves as an index below.
    const int room = qMax(0, DEVICE_POOL_SIZE - g_pDevData->getDeviceCount());
    // With 5 rows and room for 3, two are beyond the limit. rows[3], the fourth, is the first that
    // does not fit, and its line is the one given.
    if ((int)rows.size() > room)
        faults << tr("%1 device(s) beyond the list's limit of %2 devices, which has room for %3 more (from line %4).")
                      .arg((int)rows.size() - room)
                      .arg(DEVICE_POOL_SIZE)
                      .arg(room)
                      .arg(rows[room]->line);
    // Faulty rows and a lack of room are told in one box. Nothing in the list has been changed up
    // to here, so refusing the file needs no undoing.
    if (!faults.isEmpty()) {
        appWarning(this, title,
                   tr("Nothing was imported from %1. The device list cannot take:").arg(name) + QLatin1Char('\n') +
                       faults.join(QLatin1Char('\n')));
        return;
    }

    // A rule that waits for the operator's answer: its device, the slot it has there and the path
    // to show. The slot is kept because the rule itself has to be found again once the answer is
    // in.
    struct Held
    {
        ONVIF_DEVICE_EX* dev;
        int slot;
        QString program;
    };
    QList<Held> programs;
    QList<ONVIF_DEVICE_EX*> added;
    for (const DeviceListRow* row : rows) {
        // Made anew for every row, so no rule or text of the row before can carry over.
        ONVIF_DEVICE_EX rec;
        rowRecord(*row, &rec);
        // A rule that runs a program is armed only after the operator has seen its path; one
        // the file already holds disabled stays so without a question.
        QList<int> asked;
        // The rules are disabled before the record is added, so no device joins the list with an
        // unapproved program armed. Take three such rules: enabled with a path, enabled without
        // one, and already disabled. The first two are disabled here and only the first is asked
        // about; the third is left alone.
        for (int i = 0; i < DEVICE_EVENT_ACTIONS; i++) {
            EVENT_ACTION& a = rec.eventActions[i];
            if (a.used && a.actionType == EVENT_ACTION_RUN_PROGRAM && !a.disabled) {
                a.disabled = 1;
                if (a.name[0])  // nothing to run, nothing to ask
                    asked.append(i);
            }
        }
        ONVIF_DEVICE_EX* dev = g_pDevData->addDevice(&rec);
        // Wiped before the result is tested, so the local copy of the password is gone whether or
        // not the device was added.
        plat_secret_wipe(rec.password, sizeof(rec.password));
        if (!dev) {
            // The room was counted on this thread just now; only a registry short of units
            // gets here. What this import added goes again: it has no thread yet.
            DeviceModel* model = g_pDevData->model;
            // New devices stand at the end of the model: with 12 rows and 3 of them added here,
            // rows 9 to 11 are removed. The rows go before the records, so the tree never shows a
            // device that no longer exists.
            model->removeRows(model->rowCount() - (int)added.size(), (int)added.size());
            for (ONVIF_DEVICE_EX* d : added)
                g_pDevData->removeDevice(d);
            appWarning(this, title,
                       tr("Nothing was imported from %1: the device list is full.").arg(name));
            return;
        }
        added.append(dev);
        // Neither value comes from the file: the owner is this window, and the interval is the one
        // from the present settings.
        dev->client = this;
        dev->termination_time = m_config.renewInterval;
        // The path is read from the added device, at the same slot number the local record had, so
        // the question shows what would really run.
        for (int i : asked)
            programs.append({dev, i, fieldText(dev->eventActions[i].name)});
    }
    if (!programs.isEmpty()) {
        QStringList paths;
        for (const Held& h : programs)
            paths << h.program;
        // One question covers every program of the file: all of them are enabled, or none.
        const bool arm = appAskYesNo(this, title,
                                     tr("The imported event actions run these programs:\n%1\n\n"
                                        "Enable them? Rules not enabled are kept, disabled.")
                                         .arg(paths.join(QLatin1Char('\n'))));
        // Refused rules stay in the device, disabled, so the operator can still see them. A
        // device deleted while the question was up is not touched.
        if (arm)
            for (const Held& h : programs)
                if (g_pDevData->indexOfDevice(h.dev) >= 0)
                    h.dev->eventActions[h.slot].disabled = 0;
    }
    QStringList said;
    if (!listed.isEmpty()) {
        // A long list names the first few and counts the rest.
        QString named = listed.mid(0, DEVLIST_LISTED_NAMED).join(QStringLiteral(", "));
        if (listed.size() > DEVLIST_LISTED_NAMED)
            named = tr("%1 and %2 more").arg(named).arg(listed.size() - DEVLIST_LISTED_NAMED);
        said << tr("%1 device(s) already in the list, kept as they are: %2.").arg(listed.size()).arg(named);
    }
    if (read.remote > 0)
        said << tr("%1 remote access device(s) not added: their site lists them.").arg(read.remote);
    // Both remarks share one box, and an import that left nothing out shows none.
    if (!said.isEmpty())
        appInformation(this, title, said.join(QLatin1Char('\n')));
    // If every row was left out, the list is as it was and there is nothing to fetch or save.
    if (added.isEmpty())
        return;
    // Comes after the question about programs, so the rules are settled before the devices are
    // fetched, and the stored list holds the operator's answer.
    getAllDevicesInfo();
    saveDeviceList();
    updateOperationalStatus();
}
