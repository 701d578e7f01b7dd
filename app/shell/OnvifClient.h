#pragma once
// The main window and the owner of the running system: it starts discovery, the device
// information and status threads, the event consumer and the video poll, keeps the device list
// in step with them and with the operator, and plays devices on the video wall.
//
// Its code lives in several files: OnvifClient.cpp (construction, shutdown, form, menus, tray,
// status bar, layouts, full screen, dialog launchers), OnvifClientDevices.cpp (discovery, the
// device list and what the device workers report), OnvifClientPlay.cpp (playing devices in
// tiles, play-all and the video poll) and OnvifClientLayout.cpp (layout files). The device
// information and status threads belong to DeviceWorkers, which the window owns and stops.
//
// Threads: widgets, the registry's model and the current profile of a device are touched on the
// GUI thread only. Discovery, the information threads and the status thread reach the window
// through queued signals or queued calls.
#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DialogTitleBar.h"
#include "P2PConfig.h"
#include "SystemSetting.h"
#include "onvif_types.h"
#include "sys_os.h"

// Play all starts one tile per step; no step is due later than PLAY_ALL_NEXT_MS after the last.
#define PLAY_ALL_NEXT_MS 250            // after a tile started: let its player come up first
#define PLAY_ALL_SKIP_MS 0

namespace Ui {
class OnvifClient;
}

class QAction;
class QCloseEvent;
class QEvent;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QShowEvent;
class DeviceModel;
class DeviceWorkers;
class MDPopupWindow;
class VideoWidget;
struct DeviceListRead;
struct ONVIF_Profile;
struct ONVIF_NotificationMessage;

// The main window's copy of the settings: the system settings dialog's values (taken over
// after it is accepted) and the video poll's three.
struct SystemConfig : SystemSettingValues
{
    int numOfPollWindows = 4;
    int pollInterval = 60;
    int autoStartPoll = 0;
};

// One received event notification waiting for the GUI thread.
struct EventNotifyItem
{
    char path[200];
    ONVIF_NotificationMessage* messages;
};

// Ports and names the window starts with; the tests change them before constructing a window.
struct OnvifClientOptions
{
    int eventPort = 30100;          // event consumer (HTTP)
    const char* eventAddress = nullptr;   // its listener address; null: any local address
    bool startDiscovery = true;
    bool startStatusThread = true;
    int statusPeriodSeconds = 30;   // seconds between two passes of the status thread
};
extern OnvifClientOptions g_onvifClientOptions;

class OnvifClient : public DialogTitleBar
{
    Q_OBJECT

public:
    OnvifClient(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~OnvifClient() override;

    // ---- devices (OnvifClientDevices.cpp) ----
    static void probeCallback(ONVIF_PROBE_INFO* info, int kind, void* context);
    void onDeviceProbe(ONVIF_PROBE_INFO* info, int kind);
    void loadDeviceList();
    // Stores every row's record; called at every change of the list as well as at the end, so a
    // client that does not end cleanly (its display lost) still has the list at the next start.
    void saveDeviceList();
    // Starts the information thread of one device when it needs one; never blocks.
    void getDevInfo(ONVIF_DEVICE_EX* device);
    void getAllDevicesInfo();
    // The profile refreshes of the device workers (DeviceWorkers.h).
    int getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot);
    int getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot);
    void rewriteStreamUris(ONVIF_DEVICE_EX* device);
    // Any thread: stores the state and repaints the device's row on the GUI thread.
    void updateDeviceOnline(ONVIF_DEVICE_EX* device, int online);
    // GUI thread: sets the row online or offline as the device's calls say last
    // (onvif_answers.h) and repaints it; ONVIF_ANSWER_HEARD or _SILENT when that changed the row, else _NONE.
    int applyAnswers(ONVIF_DEVICE_EX* device);
    void startStatusThread();
    void stopStatusThread();
    DeviceWorkers* deviceWorkers() const { return m_workers; }
    // Any thread: a worker of a device cleared its mark (wakes the waits for marks).
    static void deviceWorkerDone();
    // GUI thread, after a worker of the device ended: repaints its row, or frees the record
    // of a deleted device once nothing of it runs.
    void deviceWorkerEnded(ONVIF_DEVICE_EX* device);
    void repaintDevice(ONVIF_DEVICE_EX* device);
    // Waits (bounded) until no information thread runs for the device; true when none runs.
    bool waitDevInfoThread(ONVIF_DEVICE_EX* device, int timeoutMs);
    // The record of the device tree's current index; null when none.
    ONVIF_DEVICE_EX* currentDevice();
    // Runs a device action as a job of the window (maintenance and snapshot).
    void runDeviceAction(ONVIF_DEVICE_EX* dev, DeviceJobRunner::Work work, DeviceJobRunner::Done done);

    // ---- playing (OnvifClientPlay.cpp) ----
    bool playDeviceOnWidget(VideoWidget* widget, ONVIF_DEVICE_EX* device, int channel);
    // Says why a device that answers gives nothing to play, and offers the login dialog when
    // the login was refused; index is its row in the tree.
    void explainUnplayable(ONVIF_DEVICE_EX* device, const QModelIndex& index);
    void setupVideoPoll();
    // Stops every tile that plays a stream of the device (before its record goes away).
    void stopDeviceWidgets(ONVIF_DEVICE_EX* device);
    // A LAN device's chosen profile: its tiles play it, or why they cannot is said.
    void showChosenChannel(ONVIF_DEVICE_EX* device, const QString& channel);
    bool playAllRunning() const { return m_playAll.load() != 0; }
    int pollPosition() const { return m_pollPos; }

    // ---- form, layouts, status (OnvifClient.cpp) ----
    void loadSystemConfig();
    void loadTranslator(int sysLang);
    void initUI();
    void initConnections();
    void initDeviceTree();
    void createMenus();
    void createActions();
    void createTrayIcon();
    void updateLayoutButtons();
    void exitFullScreen();
    void saveLayoutToSettings();
    void restoreLayoutFromSettings();
    // Shows a state word and text on the connection label; re-polishes only on a change.
    void setConnectionStatus(const QString& text, const QString& state);
    const SystemConfig& systemConfig() const { return m_config; }
    Ui::OnvifClient* form() const { return ui; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QTimer* pollTimer() { return &m_pollTimer; }
    QAction* pollAction() const { return m_actStartPoll; }
    // Whether the event consumer and discovery came up (shown in the status bar when not).
    bool eventConsumerRunning() const { return m_eventConsumerOk; }
    bool discoveryRunning() const { return m_discoveryOk; }
    // True while the video wall is out as a frameless window of its own.
    bool isWallFullScreen() const { return m_fullScreen; }
    // ---- events (OnvifClientEvents.cpp) ----
    // Event consumer callbacks, run on the consumer's threads (event: ONVIF_NOTIFY_EVENT*).
    static void eventNotifyCallback(void* event, void* context);
    static int subscribeFailCallback(ONVIF_DEVICE* device, void* context);
    // Any thread: appends the record (its messages go with it) and wakes the GUI thread.
    void queueEventNotify(const EventNotifyItem& item);
    // Notifications received but not yet taken by the GUI thread.
    int pendingEventNotifications();
    // The pull thread's body: polls while the device's polling flag is set. It reaches the
    // window only while one exists, so it takes none.
    static void pullMessagesLoop(ONVIF_DEVICE_EX* device);
    // Ends the device's subscription, pull point and re-subscription (their threads end
    // after the call they are in).
    void stopDeviceEvents(ONVIF_DEVICE_EX* device);
    // Waits (bounded) until the device's pull and re-subscription threads have ended, or with
    // all every event worker of it; true when none runs.
    bool waitEventWorkers(ONVIF_DEVICE_EX* device, int timeoutMs, bool all);
    // The subscribe and poll actions' check states and texts for the device.
    void updateEventActions(ONVIF_DEVICE_EX* device);
    // Drops queued records of the pool index (its unit is about to take another device).
    void forgetEventRecords(int index);
    // GUI thread: the per-message work of one filed batch (first: its first message).
    void handleEventMessages(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* first);
    // GUI thread: runs the device's event-action rules that match the message
    // (OnvifClientEventActions.cpp).
    void processEventActions(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* message);
    // GUI thread: plays the device in the motion pop-up and shows it when due
    // (OnvifClientEventViewer.cpp).
    void showMotionPopup(ONVIF_DEVICE_EX* device);

signals:
    void deviceProbed();
    void deviceBye(QString EndpointReference);
    void updateCurrentProfile(void* p_dev, void* p_profile);
    void getDevInfoFinished(void* p_dev, bool ret);
    void eventNotify();
    void eventNotifyEx(ONVIF_DEVICE_EX* device, int notify_nums);
    void saveLayoutResult(int, QString);
    void loadLayoutResult(int, QString);

public slots:
    void slotSplitter();
    void slotLayoutOne();
    void slotLayoutFour();
    void slotLayoutSix();
    void slotLayoutNine();
    void slotLayoutSixteen();
    void slotLayout32();
    void slotLayoutCustom();
    void slotFullScreen();
    void slotDeviceProbed();
    void slotDeviceBye(QString EndpointReference);
    void slotRefresh();
    void slotStopAll();
    void slotMuteAll();
    void slotDevDoubleClicked(QModelIndex index);
    void slotDevContextMenu(QPoint pos);
    void slotChannelSelected(QAction* action);
    void slotTimeSetting();
    void slotNetworkSetting();
    void slotImageSetting();
    void slotGetSnapshot();
    void slotVideoEncodingSetting();
    void slotAudioEncodingSetting();
    void slotEventSubscribe();
    void slotEventPoll();
    void slotEventViewer();
    void slotReboot();
    void slotSoftReset();
    void slotHardReset();
    void slotDevInfo();
    void slotAbout();
    void slotOnlineHelp();
    void slotSystemSetting();
    void slotAddDevice();
    void slotDelDevice();
    void slotModDevice();
    void slotClearDevices();
    // The menu's entries: ask Yes/No, naming what goes, then delete or clear.
    void slotAskDelDevice();
    void slotAskClearDevices();
    void slotExportDevList();
    void slotImportDevList();
    void slotSetLoginInfo();
    void slotUpdateCurrentProfile(void* p_dev, void* p_profile);
    void slotGetDevInfoFinished(void* p_device, bool ret);
    void slotSnapshotTaken(void* p_dev, void* buf, int len);
    void slotDeviceStatus(void* p_dev, QByteArray host, int port);
    void slotEventNotify();
    void slotRecordingReplay();
    void slotRecordingControl();
    void slotFirmwareUpgrade();
    void slotPresetManager();
    void slotUserManager();
    void slotShowWindow();
    void slotTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void slotTrayMessageClicked();
    void slotEventNotifyEx(ONVIF_DEVICE_EX* device, int notify_nums);
    void slotVideoPollSetting();
    void slotStartVideoPoll();
    void slotPollTimeout();
    void slotEventActionSetting();
    void slotOSDSetting();
    void slotSystemBackup();
    void slotSystemRestore();
    void slotAnalyticsSetting();
    void slotRelayOutputSetting();
    void slotChannelManager();
    void slotSystemLog();
    void slotReceiverManager();
    void slotSaveLayoutToFile(QString path);
    void slotLoadLayoutFromFile(QString path);
    void slotP2PConnect();
    void slotDeviceFilterChanged(QString filterText);
    void updateOperationalStatus();
    void slotPlayAll();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class OnvifClientTest;

    // One step of play-all (OnvifClientPlay.cpp); re-arms itself through single shots.
    void playAllStep(int tile, int row, int channel);
    // The selected-camera check of the navigation buttons.
    bool checkSelectedCamera(const QString& what);
    // The current device can play recordings back; otherwise says why.
    bool checkPlaybackServices();
    // The event side of start-up and shutdown, and filing one record (OnvifClientEvents.cpp).
    void initEvents();
    void endEvents();
    void stopAllDeviceEvents();
    void fileEventRecord(EventNotifyItem& item);
    bool m_inEventNotify = false;
    // P2P remote access: the configured sites' peers and the copy of the cameras they announce
    // into the device list.
    void initP2P();
    void endP2P();
    // reason: 0 first show, 1 the periodic timer, 2 refresh or a new device list; the same work.
    void syncP2PDevices(int reason);
    void startP2PSyncAsync();
    // A fast restart of every enabled peer, at most once every 20 s.
    void restartP2PPeers();

    Ui::OnvifClient* ui = nullptr;
    DeviceModel** m_ppModel = nullptr;
    QList<EventNotifyItem> m_notifyQueue;
    SYS_MUTEX m_eventMutex = nullptr;

    // device actions (creation order of createActions)
    QAction* m_actTimeSetting = nullptr;
    QAction* m_actNetworkSetting = nullptr;
    QAction* m_actImageSetting = nullptr;
    QAction* m_actGetSnapshot = nullptr;
    QAction* m_actVideoEncoding = nullptr;
    QAction* m_actAudioEncoding = nullptr;
    QAction* m_actEventSubscribe = nullptr;
    QAction* m_actEventPoll = nullptr;
    QAction* m_actEventViewer = nullptr;
    QAction* m_actEventAction = nullptr;
    QAction* m_actRecordingReplay = nullptr;
    QAction* m_actRecordingControl = nullptr;
    QAction* m_actReboot = nullptr;
    QAction* m_actSoftReset = nullptr;
    QAction* m_actHardReset = nullptr;
    QAction* m_actFirmwareUpgrade = nullptr;
    QAction* m_actPresetManager = nullptr;
    QAction* m_actUserManager = nullptr;
    QAction* m_actOSDSetting = nullptr;
    QAction* m_actDevInfo = nullptr;
    QAction* m_actAddDevice = nullptr;
    QAction* m_actDelDevice = nullptr;
    QAction* m_actModDevice = nullptr;
    QAction* m_actClearDevices = nullptr;
    QAction* m_actExportDevList = nullptr;
    QAction* m_actImportDevList = nullptr;
    QAction* m_actSetLoginInfo = nullptr;
    QAction* m_actSystemBackup = nullptr;
    QAction* m_actSystemRestore = nullptr;
    QAction* m_actAnalyticsSetting = nullptr;
    QAction* m_actRelayOutput = nullptr;
    QAction* m_actChannelManager = nullptr;
    QAction* m_actSystemLog = nullptr;
    QAction* m_actReceiverManager = nullptr;

    QMenuBar* m_menuBar = nullptr;
    QMenu* m_menuSystem = nullptr;
    QMenu* m_menuHelp = nullptr;
    QAction* m_actSystemSetting = nullptr;
    QAction* m_actVideoPollSetting = nullptr;
    QAction* m_actStartPoll = nullptr;
    QAction* m_actExit = nullptr;
    QAction* m_actAbout = nullptr;
    QAction* m_actOnlineHelp = nullptr;

    std::atomic<uint8_t> m_playAll{0};

    // The information and status threads; a child of the window, stopped before it goes.
    DeviceWorkers* m_workers = nullptr;
    // The job reading an imported device list, while there is one.
    QPointer<DeviceJobRunner> m_listRead;
    // Adds the rows of a list read whole, all or none (OnvifClientAdmin.cpp).
    void importDeviceRows(const QString& name, const DeviceListRead& read);
    // What "Clear devices" removes, and the remote access rows it keeps: those whose site
    // still serves them (OnvifClientDevices.cpp).
    void devicesToClear(QList<ONVIF_DEVICE_EX*>* gone, QList<ONVIF_DEVICE_EX*>* kept);

    SystemConfig m_config;

    QTimer m_pollTimer;
    int m_pollPos = 0;

    QMenu* m_trayMenu = nullptr;
    QAction* m_actTrayShow = nullptr;
    QAction* m_actTrayExit = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;

    // Made by the first motion that asks for it; lives until the window closes.
    MDPopupWindow* m_mdPopup = nullptr;

    QMenu* m_menuRemote = nullptr;
    QAction* m_actP2PConnect = nullptr;

    P2PPeerMap m_p2pPeers;                 // GUI thread only
    std::atomic<bool> m_p2pSyncBusy{false};
    std::thread m_p2pSyncThread;
    QElapsedTimer m_p2pLastSync;           // invalid until the first synchronisation
    QElapsedTimer m_p2pLastRestart;        // invalid until the first refresh

    bool m_eventConsumerOk = false;
    bool m_discoveryOk = false;

    // Shell state (OnvifClient.cpp).
    void addStartNotice(const QString& text);
    bool m_discoveryStarted = false;
    bool m_fullScreen = false;
    bool m_closed = false;           // closeEvent's shutdown ran
    QString m_startNotice;           // what failed at start, kept in the status bar
};

extern OnvifClient* g_pMainWindow;
