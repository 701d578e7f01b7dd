// Placeholder bodies; replaced by the real ones.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

// Null until code outside the constructor assigns it. The destructor doesn't reset it either, so
// whoever destroys the window has to clear the pointer as well.
OnvifClient* g_pMainWindow = nullptr;
// Constructed during static initialization, before main() runs. Its order relative to globals in
// other source files is unspecified, so their constructors must not read it.
OnvifClientOptions g_onvifClientOptions;

OnvifClient::OnvifClient(QWidget* parent, Qt::WindowFlags flags) : DialogTitleBar(parent, flags), ui(new Ui::OnvifClient)
{
    // Needs the base class already constructed, because the widgets it creates become children of
    // this window. They are reachable through ui from here on and not before.
    ui->setupUi(this);
}

OnvifClient::~OnvifClient()
{
    // Frees only the holder of the widget pointers. The widgets belong to the window and are
    // deleted later by the QWidget base destructor, so deleting them here as well is unnecessary.
    delete ui;
}

void OnvifClient::loadSystemConfig()
{
}

void OnvifClient::loadTranslator(int sysLang)
{
    (void)sysLang;
}

void OnvifClient::initUI()
{
}

void OnvifClient::initConnections()
{
}

void OnvifClient::initDeviceTree()
{
}

void OnvifClient::createMenus()
{
}

void OnvifClient::createActions()
{
}

void OnvifClient::createTrayIcon()
{
}

void OnvifClient::updateLayoutButtons()
{
}

void OnvifClient::exitFullScreen()
{
}

void OnvifClient::saveLayoutToSettings()
{
}

void OnvifClient::restoreLayoutFromSettings()
{
}

void OnvifClient::setConnectionStatus(const QString& text, const QString& state)
{
    (void)text;
    (void)state;
}

void OnvifClient::slotSplitter()
{
}

void OnvifClient::slotLayoutOne()
{
}

void OnvifClient::slotLayoutFour()
{
}

void OnvifClient::slotLayoutSix()
{
}

void OnvifClient::slotLayoutNine()
{
}

void OnvifClient::slotLayoutSixteen()
{
}

void OnvifClient::slotLayout32()
{
}

void OnvifClient::slotLayoutCustom()
{
}

void OnvifClient::slotFullScreen()
{
}

void OnvifClient::slotStopAll()
{
}

void OnvifClient::slotMuteAll()
{
}

void OnvifClient::slotDevContextMenu(QPoint pos)
{
    (void)pos;
}

void OnvifClient::slotTimeSetting()
{
}

void OnvifClient::slotNetworkSetting()
{
}

void OnvifClient::slotImageSetting()
{
}

void OnvifClient::slotGetSnapshot()
{
}

void OnvifClient::slotVideoEncodingSetting()
{
}

void OnvifClient::slotAudioEncodingSetting()
{
}

void OnvifClient::slotEventSubscribe()
{
}

void OnvifClient::slotEventPoll()
{
}

void OnvifClient::slotEventViewer()
{
}

void OnvifClient::slotReboot()
{
}

void OnvifClient::slotSoftReset()
{
}

void OnvifClient::slotHardReset()
{
}

void OnvifClient::slotDevInfo()
{
}

void OnvifClient::slotAbout()
{
}

void OnvifClient::slotOnlineHelp()
{
}

void OnvifClient::slotSystemSetting()
{
}

void OnvifClient::slotExportDevList()
{
}

void OnvifClient::slotImportDevList()
{
}

void OnvifClient::slotSetLoginInfo()
{
}

void OnvifClient::slotEventNotify()
{
}

void OnvifClient::slotRecordingReplay()
{
}

void OnvifClient::slotRecordingControl()
{
}

void OnvifClient::slotFirmwareUpgrade()
{
}

void OnvifClient::slotPresetManager()
{
}

void OnvifClient::slotUserManager()
{
}

void OnvifClient::slotShowWindow()
{
}

void OnvifClient::slotTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    (void)reason;
}

void OnvifClient::slotTrayMessageClicked()
{
}

void OnvifClient::slotEventNotifyEx(ONVIF_DEVICE_EX* device, int notify_nums)
{
    (void)device;
    (void)notify_nums;
}

void OnvifClient::slotVideoPollSetting()
{
}

void OnvifClient::slotEventActionSetting()
{
}

void OnvifClient::slotOSDSetting()
{
}

void OnvifClient::slotSystemBackup()
{
}

void OnvifClient::slotSystemRestore()
{
}

void OnvifClient::slotAnalyticsSetting()
{
}

void OnvifClient::slotRelayOutputSetting()
{
}

void OnvifClient::slotChannelManager()
{
}

void OnvifClient::slotSystemLog()
{
}

void OnvifClient::slotReceiverManager()
{
}

void OnvifClient::slotSaveLayoutToFile(QString path)
{
    (void)path;
}

void OnvifClient::slotLoadLayoutFromFile(QString path)
{
    (void)path;
}

void OnvifClient::slotP2PConnect()
{
}

void OnvifClient::slotDeviceFilterChanged(QString filterText)
{
    (void)filterText;
}

void OnvifClient::updateOperationalStatus()
{
}

// The event is not passed to the base class and not ignored, so it stays accepted and Qt does not
// offer the key to the parent widget.
void OnvifClient::keyPressEvent(QKeyEvent* event)
{
    (void)event;
}

// A close event arrives accepted, and nothing here calls ignore(), so the close goes ahead.
// Keeping the window open would take an explicit event->ignore().
void OnvifClient::closeEvent(QCloseEvent* event)
{
    (void)event;
}

// This is a notification only: the window is shown whatever happens here.
void OnvifClient::showEvent(QShowEvent* event)
{
    (void)event;
}

bool OnvifClient::checkSelectedCamera(const QString& what)
{
    (void)what;
    // The answer is the same for every value of what, so a caller that continues only on true
    // stops at this check.
    return false;
}

// Neither pointer is read, stored or freed, so ownership of the event does not change hands here.
void OnvifClient::eventNotifyCallback(void* event, void* context)
{
    (void)event;
    (void)context;
}

int OnvifClient::subscribeFailCallback(ONVIF_DEVICE* device, void* context)
{
    (void)device;
    (void)context;
    // Returned for every device, including a null one, since neither argument is dereferenced.
    return 0;
}

void OnvifClient::initP2P()
{
}

void OnvifClient::syncP2PDevices(int reason)
{
    (void)reason;
}

void OnvifClient::restartP2PPeers()
{
}
