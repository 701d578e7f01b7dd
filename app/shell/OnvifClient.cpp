/*
 * Runs the main window: the camera tree, the menus and tray icon, the video wall and the status
 * line, plus the start and end of discovery, camera events, device workers and P2P peers. The
 * constructor loads the settings first, builds the widgets and connections, and only then starts
 * background work, whose queued reports reach slots on the GUI thread. The destructor goes the
 * other way and ends that work before the device records and the widgets go. The parts share
 * m_config, the device model reached through m_ppModel, and the peer map that P2PManager holds by
 * pointer.
 */
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <string.h>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include "About.h"
#include "AppStartup.h"
#include "CustomLayoutWidget.h"
#include "DeviceJob.h"
#include "DeviceModel.h"
#include "DeviceView.h"
#include "DeviceWorkers.h"
#include "FieldText.h"
#include "MDPopupWindow.h"
#include "P2PClientSupervisor.h"
#include "P2PConnect.h"
#include "P2PManager.h"
#include "P2PRtcPeer.h"
#include "PlainText.h"
#include "PresetManager.h"
#include "PtzControl.h"
#include "ReceiverManager.h"
#include "RecordingControl.h"
#include "RecordingReplay.h"
#include "SettingsStore.h"
#include "TileMediaInfo.h"
#include "VideoLayout.h"
#include "VideoPollSetting.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_probe.h"
#include "sys_log.h"
#include "text_buf.h"

// Set near the end of the constructor and cleared in the destructor, so code that runs while the
// window is still being built finds null here.
OnvifClient* g_pMainWindow = nullptr;
// Read while the window is built: discovery, the status thread and the event address and port are
// taken from here once, so the values must be in place before the constructor runs.
OnvifClientOptions g_onvifClientOptions;

#define MAIN_PRODUCT_TITLE APP_PRODUCT_TITLE
#define MAIN_VERSION APP_VERSION
#define MAIN_STATUS_REFRESH_MS 2000
#define MAIN_P2P_SYNC_MS 4000
#define MAIN_P2P_FIRST_SYNC_MS 3000
// Longer than the timer period on purpose of the check in syncP2PDevices(): after a sync at 0 s
// the tick at 4 s is dropped and the one at 8 s goes through, so the timer alone syncs about every
// 8 s.
#define MAIN_P2P_SYNC_GAP_MS 5000
#define MAIN_P2P_RESTART_GAP_MS 20000
#define MAIN_SCREEN_MARGIN 32           // px left free around the window on each axis
// This text is only measured, never shown: initDeviceTree() derives the width of the card column
// from it.
#define MAIN_TREE_WIDEST_ADDRESS "192.168.255.255:8000"   // the address line a card fits
#define MAIN_EVENT_MAX_CLIENTS 100
#define MAIN_TRANSLATION_FILE "/onvifclient_zh.qm"
#define MAIN_ONLINE_HELP_URL APP_HOMEPAGE_URL

namespace {

// The one translator of the process; lives until exit so installed texts stay valid.
QTranslator& appTranslator()
{
    static QTranslator translator;
    return translator;
}

// Ranks the status states so that a notice can raise the shown state without lowering it: error 3,
// warning 2, ok 1, and 0 for the rest, such as neutral.
int severity(const QString& state)
{
    if (state == QLatin1String("error"))
        return 3;
    if (state == QLatin1String("warning"))
        return 2;
    return state == QLatin1String("ok") ? 1 : 0;
}

} // namespace

// The order of the steps matters. The settings come before the log, translator and widgets that
// use them, and the translator is installed before setupUi() and the tr() calls of initUI(), or
// their texts would stay untranslated. initConnections() follows initUI() because it connects
// actions created there.
OnvifClient::OnvifClient(QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), ui(new Ui::OnvifClient), m_pollTimer(this)
{
    // This is the address of the model pointer, not the model itself, which is why the methods
    // below test both m_ppModel and *m_ppModel before use.
    m_ppModel = g_pDevData ? &g_pDevData->model : nullptr;
    // A fetch takes the settings as they are when it starts.
    m_workers = new DeviceWorkers(
        [this] {
            DeviceFetchSettings s;
            s.media2 = m_config.media2 != 0;
            s.rtspOverHttp = m_config.rtspOverHttp != 0;
            s.rtpOverUdp = m_config.rtpOverUdp != 0;
            s.rtpMulticast = m_config.rtpMulticast != 0;
            s.subscribeEvent = m_config.subscribeEvent != 0;
            return s;
        },
        this);

    // The workers already exist, but they ask for settings only when a fetch starts, and that
    // happens further down, once m_config is filled.
    loadSystemConfig();
    // Without a base name (no main() before us) the log would land in the working folder.
    if (m_config.enableLog && !logBaseName.isEmpty()) {
        log_time_init(logBaseName.constData());
        log_set_level(systemLogLevel(m_config.logLevel));
    }
    loadTranslator(m_config.sysLang);
    ui->setupUi(this);
    initUI();
    initConnections();
    VideoWidget::setPtzHooks(PtzControl::hooks());
    VideoWidget::setMediaInfoHook(openTileMediaInfo);

    loadDeviceList();
    if (g_onvifClientOptions.startDiscovery) {
        // Registered before the probe starts, so that an early answer already finds its receiver.
        onvif_set_probe_cb(&OnvifClient::probeCallback, this);
        m_discoveryOk = onvif_start_probe(nullptr, m_config.probeInterval) == 0;
        // Set even when the start failed, so the destructor still stops the probe and takes the
        // callback, which carries this window, away again.
        m_discoveryStarted = true;
        if (!m_discoveryOk)
            addStartNotice(tr("Camera discovery could not start"));
    }
    // The result connections were made in initConnections(). They are queued, so even a thread
    // that finishes at once is handled only when the GUI thread next processes events.
    getAllDevicesInfo();
    if (g_onvifClientOptions.startStatusThread)
        startStatusThread();
    setupVideoPoll();

    g_pMainWindow = this;
    if (g_pDevData)
        g_pDevData->setClient(this);
    initP2P();
    auto* p2pTimer = new QTimer(this);
    p2pTimer->setInterval(MAIN_P2P_SYNC_MS);
    connect(p2pTimer, &QTimer::timeout, this, [this] { syncP2PDevices(1); });
    p2pTimer->start();

    updateOperationalStatus();
}

OnvifClient::~OnvifClient()
{
    // No device job of a dialog still open runs on into the teardown below.
    DeviceJobRunner::cancelAll();
    // Parentless, so not ours through Qt; a window destroyed without a close still takes it.
    delete m_mdPopup;
    m_mdPopup = nullptr;
    // Joins the P2P sync thread, which works on g_pDevData, before the records are cleared further
    // down.
    endP2P();

    if (g_pMainWindow == this)
        g_pMainWindow = nullptr;
    m_pollTimer.stop();
    // The information and status threads end here: the window and the records they use go
    // away after this.
    m_workers->stop();
    onvif_event_deinit();
    // No renewal or Notify arrives any more; end the subscriptions and pull threads while the
    // records are alive, then let no late worker reach this window.
    stopAllDeviceEvents();
    endEvents();
    if (m_discoveryStarted) {
        onvif_stop_probe();
        // The callback carries this window; a later start of discovery must not reach it.
        onvif_set_probe_cb(nullptr, nullptr);
    }

    // Must come before clearDevices(), which empties the list being saved, and after the threads
    // have ended, so that no worker changes a record meanwhile.
    saveDeviceList();
    if (g_pDevData)
        g_pDevData->clearDevices();

    // The consumer is down, so nothing adds to the queue any more.
    for (EventNotifyItem& item : m_notifyQueue)
        onvif_free_NotificationMessages(&item.messages);
    m_notifyQueue.clear();
    sys_os_destroy_sig_mutex(m_eventMutex);
    m_eventMutex = nullptr;
    log_close();

    // A wall still out in full screen is no child of ours and would outlive the window.
    if (m_fullScreen) {
        releaseKeyboard();
        ui->widget->setParent(ui->mainWidget);
    }
    // Frees only the structure of widget pointers; the widgets themselves belong to the window
    // through their Qt parents and go with it. The lines above still need ui, so this stays last.
    delete ui;
}

// m_config is the window's own copy of the stored settings. Fetches and dialogs read this copy, so
// a changed setting takes effect here only when the copy is updated as well, as
// slotSystemSetting() does.
void OnvifClient::loadSystemConfig()
{
    m_config.snapshotPath = getSnapshotPath();
    m_config.recordPath = getRecordPath();
    m_config.audioDevice = getAudioDevice();
    m_config.saveDiscoveryDevice = getSaveDiscoveryDevice();
    m_config.probeInterval = getProbeInterval();
    m_config.renewInterval = getRenewInterval();
    m_config.enableLog = getEnableLog();
    m_config.subscribeEvent = getSubscribeEvent();
    m_config.videoRenderMode = getVideoRenderMode();
    m_config.popupVideoWindow = getPopupVideoWindow();
    m_config.media2 = getMedia2();
    m_config.rtpMulticast = getRtpMulticast();
    m_config.rtpOverUdp = getRtpOverUdp();
    m_config.rtspOverHttp = getRtspOverHttp();
    m_config.rtspOverHttpPort = getRtspOverHttpPort();
    m_config.logLevel = getLogLevel();
    m_config.sysLang = getSysLang();
    m_config.recordTime = getRecordTime();
    m_config.recordSize = getRecordSize();
    m_config.HWDecoding = getHWDecoding();
    m_config.metadataChannel = getMetadataChannel();
}

// Value 2 loads the Chinese texts whatever the system language is, 0 loads them only on a Chinese
// system, and other values keep the built-in texts. On a German system, for example, 0 returns
// early and 2 goes on to load. If the file cannot be loaded, nothing is installed and the source
// texts remain.
void OnvifClient::loadTranslator(int sysLang)
{
    if (sysLang != 2) {
        if (sysLang != 0 || QLocale::system().language() != QLocale::Chinese)
            return;
    }
    if (appTranslator().load(QCoreApplication::applicationDirPath() + MAIN_TRANSLATION_FILE))
        QCoreApplication::installTranslator(&appTranslator());
}

void OnvifClient::initUI()
{
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString("%1 %2").arg(QString::fromUtf8(MAIN_PRODUCT_TITLE), MAIN_VERSION));
    setProperty("isTopWindow", 1);

    initDeviceTree();
    createMenus();
    createActions();
    // Comes after createMenus(), because the tray menu reuses the About and Online help actions
    // made there.
    createTrayIcon();

    restoreLayoutFromSettings();
    // Called whether or not a stored layout was applied, so the checked button matches the grid
    // the wall really has.
    updateLayoutButtons();

    auto* statusTimer = new QTimer(this);
    statusTimer->setInterval(MAIN_STATUS_REFRESH_MS);
    connect(statusTimer, &QTimer::timeout, this, &OnvifClient::updateOperationalStatus);
    statusTimer->start();

    // Created before the event consumer starts, so the mutex exists by the time a first
    // notification can arrive.
    m_eventMutex = sys_os_create_mutex();
    // Only a return of 1 counts as started. A failure does not stop the program; it is kept in
    // m_eventConsumerOk and shown as a start notice below.
    m_eventConsumerOk = onvif_event_init(1, g_onvifClientOptions.eventAddress, (uint16_t)g_onvifClientOptions.eventPort, 0, nullptr, 0,
                                         nullptr, nullptr, 1, MAIN_EVENT_MAX_CLIENTS) == 1;
    // The lambda captures nothing, so it converts to a plain function pointer; the window travels
    // as the context argument instead.
    onvif_set_event_notify_cb([](ONVIF_NOTIFY_EVENT* e, void* ctx) { eventNotifyCallback(e, ctx); }, this);
    onvif_set_subscribe_fail_cb(&OnvifClient::subscribeFailCallback, nullptr);
    initEvents();
    if (!m_eventConsumerOk)
        addStartNotice(tr("Camera events unavailable: port %1 could not be opened")
                           .arg(g_onvifClientOptions.eventPort));

    // Shrinks the window to the screen but never enlarges it. With 1280 px available and a margin
    // of 32, a width of 1400 becomes 1248; a minimum width of 1300 would win over that and give
    // 1300.
    if (QScreen* s = screen()) {
        QRect avail = s->availableGeometry();
        int w = qMin(qMax(avail.width() - MAIN_SCREEN_MARGIN, minimumWidth()), width());
        int h = qMin(qMax(avail.height() - MAIN_SCREEN_MARGIN, minimumHeight()), height());
        resize(w, h);
    }
}

void OnvifClient::initConnections()
{
    connect(ui->btnSplitter, &QPushButton::clicked, this, &OnvifClient::slotSplitter);
    connect(ui->btnLayoutOne, &QPushButton::clicked, this, &OnvifClient::slotLayoutOne);
    connect(ui->btnLayoutFour, &QPushButton::clicked, this, &OnvifClient::slotLayoutFour);
    connect(ui->btnLayoutSix, &QPushButton::clicked, this, &OnvifClient::slotLayoutSix);
    connect(ui->btnLayoutNine, &QPushButton::clicked, this, &OnvifClient::slotLayoutNine);
    connect(ui->btnLayoutSixteen, &QPushButton::clicked, this, &OnvifClient::slotLayoutSixteen);
    connect(ui->btnLayout32, &QPushButton::clicked, this, &OnvifClient::slotLayout32);
    connect(ui->btnLayoutCustom, &QPushButton::clicked, this, &OnvifClient::slotLayoutCustom);
    connect(ui->btnFullScreen, &QPushButton::clicked, this, &OnvifClient::slotFullScreen);
    connect(ui->btnRefresh, &QPushButton::clicked, this, &OnvifClient::slotRefresh);
    connect(ui->btnStopAll, &QPushButton::clicked, this, &OnvifClient::slotStopAll);
    connect(ui->btnMuteAll, &QPushButton::clicked, this, &OnvifClient::slotMuteAll);
    connect(ui->btnPlayAll, &QPushButton::clicked, this, &OnvifClient::slotPlayAll);
    connect(ui->btnAddDevice, &QPushButton::clicked, this, &OnvifClient::slotAddDevice);
    connect(ui->editDeviceFilter, &QLineEdit::textChanged, this, &OnvifClient::slotDeviceFilterChanged);
    // The selection check runs first because it may make the only camera in the list current for
    // the steps after it. The && chain stops at the first check that fails, so the replay opens
    // only when both hold.
    connect(ui->btnNavPlayback, &QPushButton::clicked, this, [this] {
        if (checkSelectedCamera(tr("playback")) && checkPlaybackServices())
            slotRecordingReplay();
    });
    connect(ui->btnNavEvents, &QPushButton::clicked, this, [this] {
        if (checkSelectedCamera(tr("the event viewer")))
            slotEventViewer();
    });
    connect(ui->btnNavRemoteAccess, &QPushButton::clicked, this, &OnvifClient::slotP2PConnect);
    connect(ui->btnNavSettings, &QPushButton::clicked, this, &OnvifClient::slotSystemSetting);

    // Queued, so the slot runs from the GUI thread's event loop and not inside the call of whoever
    // emits the signal.
    connect(this, &OnvifClient::deviceProbed, this, &OnvifClient::slotDeviceProbed, Qt::QueuedConnection);
    // Uses Qt's automatic type: a direct call when emitted on the GUI thread, queued when emitted
    // from another one.
    connect(this, &OnvifClient::deviceBye, this, &OnvifClient::slotDeviceBye);
    // The workers' reports are the window's own signals, emitted where the workers emit them:
    // queued once, by the window's connections below, so they keep their order with what the
    // GUI thread does meanwhile.
    connect(m_workers, &DeviceWorkers::updateCurrentProfile, this, &OnvifClient::updateCurrentProfile,
            Qt::DirectConnection);
    connect(m_workers, &DeviceWorkers::infoFinished, this, &OnvifClient::getDevInfoFinished, Qt::DirectConnection);
    // This report and the next have no window signal in between, so the hop to the GUI thread has
    // to happen at these connections.
    connect(m_workers, &DeviceWorkers::snapshotTaken, this, &OnvifClient::slotSnapshotTaken, Qt::QueuedConnection);
    connect(m_workers, &DeviceWorkers::deviceStatus, this, &OnvifClient::slotDeviceStatus, Qt::QueuedConnection);
    connect(this, &OnvifClient::updateCurrentProfile, this, &OnvifClient::slotUpdateCurrentProfile,
            Qt::QueuedConnection);
    connect(this, &OnvifClient::getDevInfoFinished, this, &OnvifClient::slotGetDevInfoFinished,
            Qt::QueuedConnection);
    connect(this, &OnvifClient::eventNotify, this, &OnvifClient::slotEventNotify, Qt::QueuedConnection);
    connect(this, &OnvifClient::eventNotifyEx, this, &OnvifClient::slotEventNotifyEx);

    connect(ui->devTree, &QTreeView::doubleClicked, this, &OnvifClient::slotDevDoubleClicked);
    connect(ui->devTree, &QWidget::customContextMenuRequested, this, &OnvifClient::slotDevContextMenu);

    // Pairs each action with its slot. The actions must already have been made by createMenus() or
    // createActions(): connecting a null action only prints a warning and leaves the menu item
    // without effect. The checked argument of triggered is dropped, as the slots take none.
    const struct
    {
        QAction* action;
        void (OnvifClient::*slot)();
    } actions[] = {
        {m_actTimeSetting, &OnvifClient::slotTimeSetting},
        {m_actNetworkSetting, &OnvifClient::slotNetworkSetting},
        {m_actImageSetting, &OnvifClient::slotImageSetting},
        {m_actGetSnapshot, &OnvifClient::slotGetSnapshot},
        {m_actVideoEncoding, &OnvifClient::slotVideoEncodingSetting},
        {m_actAudioEncoding, &OnvifClient::slotAudioEncodingSetting},
        {m_actEventSubscribe, &OnvifClient::slotEventSubscribe},
        {m_actEventPoll, &OnvifClient::slotEventPoll},
        {m_actEventViewer, &OnvifClient::slotEventViewer},
        {m_actEventAction, &OnvifClient::slotEventActionSetting},
        {m_actRecordingReplay, &OnvifClient::slotRecordingReplay},
        {m_actRecordingControl, &OnvifClient::slotRecordingControl},
        {m_actReboot, &OnvifClient::slotReboot},
        {m_actSoftReset, &OnvifClient::slotSoftReset},
        {m_actHardReset, &OnvifClient::slotHardReset},
        {m_actFirmwareUpgrade, &OnvifClient::slotFirmwareUpgrade},
        {m_actPresetManager, &OnvifClient::slotPresetManager},
        {m_actUserManager, &OnvifClient::slotUserManager},
        {m_actOSDSetting, &OnvifClient::slotOSDSetting},
        {m_actSystemBackup, &OnvifClient::slotSystemBackup},
        {m_actSystemRestore, &OnvifClient::slotSystemRestore},
        {m_actAnalyticsSetting, &OnvifClient::slotAnalyticsSetting},
        {m_actRelayOutput, &OnvifClient::slotRelayOutputSetting},
        {m_actChannelManager, &OnvifClient::slotChannelManager},
        {m_actSystemLog, &OnvifClient::slotSystemLog},
        {m_actReceiverManager, &OnvifClient::slotReceiverManager},
        {m_actDevInfo, &OnvifClient::slotDevInfo},
        {m_actAbout, &OnvifClient::slotAbout},
        {m_actOnlineHelp, &OnvifClient::slotOnlineHelp},
        {m_actSystemSetting, &OnvifClient::slotSystemSetting},
        {m_actVideoPollSetting, &OnvifClient::slotVideoPollSetting},
        {m_actStartPoll, &OnvifClient::slotStartVideoPoll},
        {m_actAddDevice, &OnvifClient::slotAddDevice},
        {m_actDelDevice, &OnvifClient::slotAskDelDevice},
        {m_actModDevice, &OnvifClient::slotModDevice},
        {m_actClearDevices, &OnvifClient::slotAskClearDevices},
        {m_actExportDevList, &OnvifClient::slotExportDevList},
        {m_actImportDevList, &OnvifClient::slotImportDevList},
        {m_actSetLoginInfo, &OnvifClient::slotSetLoginInfo},
    };
    for (const auto& a : actions)
        connect(a.action, &QAction::triggered, this, a.slot);

    connect(&m_pollTimer, &QTimer::timeout, this, &OnvifClient::slotPollTimeout);
    connect(m_actP2PConnect, &QAction::triggered, this, &OnvifClient::slotP2PConnect);
}

// What one cell of the tree needs across for the text, beside a picture of the given size, as
// the tree's style (and its style sheet's item padding) lays the cell out.
static int treeCellWidth(QTreeView* tree, const QString& text, const QSize& picture = QSize())
{
    QStyleOptionViewItem opt;
    opt.initFrom(tree);
    opt.widget = tree;
    opt.font = tree->font();
    opt.fontMetrics = QFontMetrics(opt.font);
    opt.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    opt.features = QStyleOptionViewItem::HasDisplay;
    opt.text = text;
    // A default QSize is -1 by -1 and therefore invalid, so a text-only cell reserves no room for
    // a picture.
    if (picture.isValid()) {
        opt.features |= QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = picture;
        opt.decorationPosition = QStyleOptionViewItem::Left;
    }
    // The content size passed is empty on purpose of the measurement: the style works out the size
    // from the text, font and decoration set in opt.
    return tree->style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), tree).width();
}

void OnvifClient::initDeviceTree()
{
    if (!m_ppModel || !*m_ppModel)
        return;
    DeviceTree* tree = ui->devTree;
    tree->setModel(*m_ppModel);
    // Of the columns from DEVICE_COL_IP on, only the state stays visible. Hiding concerns the view
    // alone; slotDeviceFilterChanged() still reads its texts from the model.
    for (int c = DEVICE_COL_IP; c < DEVICE_MODEL_COLUMNS; c++)
        tree->setColumnHidden(c, c != DEVICE_COL_STATE);
    // Measured in the font and padding the style sheet gives the tree, not the defaults.
    tree->ensurePolished();
    tree->verticalScrollBar()->ensurePolished();
    const int cardWidth =
        treeCellWidth(tree, QStringLiteral(MAIN_TREE_WIDEST_ADDRESS), QSize(DEVICE_ICON_W, DEVICE_ICON_H));
    // The state column holds its longest text whole; the cards take what the list has beyond it.
    int stateWidth = 0;
    for (const QString& text : DeviceModel::stateTexts())
        stateWidth = qMax(stateWidth, treeCellWidth(tree, text));
    QHeaderView* header = tree->header();
    // Otherwise the last section would stretch over the spare width that is meant for the card
    // column.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(DEVICE_COL_CARD, QHeaderView::Stretch);
    header->setSectionResizeMode(DEVICE_COL_STATE, QHeaderView::Fixed);
    tree->setColumnWidth(DEVICE_COL_STATE, stateWidth);
    // Both side by side with room for the scroll bar: the panel grows past its usual width only
    // when a language's texts need it.
    const int want =
        cardWidth + stateWidth + tree->verticalScrollBar()->sizeHint().width() + 2 * tree->frameWidth();
    // The panel must hold the tree plus its own margins: a tree of 300 px with margins of 8 on
    // both sides needs 316. qMax only raises the panel's limit, so a narrow result leaves the
    // designed width alone.
    const QMargins m = ui->leftPanelLayout->contentsMargins();
    ui->leftWidget->setMaximumWidth(qMax(ui->leftWidget->maximumWidth(), want + m.left() + m.right()));
    tree->setMinimumWidth(want);
}

void OnvifClient::createMenus()
{
    m_menuBar = new QMenuBar(nullptr);
    // The bar is created without a parent; the layout makes it a child of the widget it manages,
    // which then owns it.
    layout()->setMenuBar(m_menuBar);

    m_menuSystem = m_menuBar->addMenu(tr("&System"));
    m_actSystemSetting = m_menuSystem->addAction(tr("&System settings ..."));
    m_actVideoPollSetting = m_menuSystem->addAction(tr("&Video poll settings ..."));
    m_actStartPoll = m_menuSystem->addAction(tr("Start video poll"));
    m_actStartPoll->setCheckable(true);
    m_menuSystem->addSeparator();
    m_actExit = m_menuSystem->addAction(tr("E&xit"));
    m_actExit->setShortcut(QKeySequence::Quit);
    // Through close() first, so the grid is saved and the tiles are stopped as on the frame's
    // close button; quit() then ends the loop even while another window is open.
    connect(m_actExit, &QAction::triggered, this, [this] {
        close();
        QCoreApplication::quit();
    });

    m_menuRemote = m_menuBar->addMenu(tr("&Remote Access"));
    m_actP2PConnect = m_menuRemote->addAction(tr("Manage P2P devices..."));

    m_menuHelp = m_menuBar->addMenu(tr("&Help"));
    m_actAbout = m_menuHelp->addAction(tr("About ..."));
    m_actOnlineHelp = m_menuHelp->addAction(tr("Online help"));
}

// The actions are only created here, with the window as their parent. A new one also needs a row
// in the table of initConnections(), or triggering it does nothing.
void OnvifClient::createActions()
{
    auto make = [this](const QString& text) { return new QAction(text, this); };
    m_actTimeSetting = make(tr("Time settings"));
    m_actNetworkSetting = make(tr("Network settings"));
    m_actImageSetting = make(tr("Image settings"));
    m_actGetSnapshot = make(tr("Capture snapshot"));
    m_actVideoEncoding = make(tr("Video encoding settings"));
    m_actAudioEncoding = make(tr("Audio encoding settings"));
    m_actEventSubscribe = make(tr("Event subscribe"));
    m_actEventSubscribe->setCheckable(true);
    m_actEventPoll = make(tr("Event poll"));
    m_actEventPoll->setCheckable(true);
    m_actEventViewer = make(tr("Event viewer"));
    m_actEventAction = make(tr("Event action settings ..."));
    m_actRecordingReplay = make(tr("Recording replay"));
    m_actRecordingControl = make(tr("Recording control"));
    m_actReboot = make(tr("Reboot"));
    m_actSoftReset = make(tr("Soft reset"));
    m_actSoftReset->setToolTip(tr("All parameters are set to their factory default values, except basic network setting"));
    m_actHardReset = make(tr("Hard reset"));
    m_actHardReset->setToolTip(tr("All parameters are set to their factory default values"));
    m_actFirmwareUpgrade = make(tr("Firmware upgrade"));
    m_actPresetManager = make(tr("Preset manager"));
    m_actUserManager = make(tr("User manager"));
    m_actOSDSetting = make(tr("OSD Setting"));
    m_actDevInfo = make(tr("Device information"));
    m_actAddDevice = make(tr("Add device"));
    m_actDelDevice = make(tr("Delete device"));
    m_actModDevice = make(tr("Modify device"));
    m_actClearDevices = make(tr("Clear devices"));
    m_actExportDevList = make(tr("Export device list..."));
    m_actImportDevList = make(tr("Import device list..."));
    m_actSetLoginInfo = make(tr("Set login user"));
    m_actSystemBackup = make(tr("System backup"));
    m_actSystemRestore = make(tr("System restore"));
    m_actAnalyticsSetting = make(tr("Analytics setting"));
    m_actRelayOutput = make(tr("Relay output settings"));
    m_actChannelManager = make(tr("Channel manager"));
    m_actSystemLog = make(tr("System log"));
    m_actReceiverManager = make(tr("Receiver manager"));
}

void OnvifClient::createTrayIcon()
{
    m_trayMenu = new QMenu(this);
    m_actTrayShow = m_trayMenu->addAction(tr("Show window"));
    connect(m_actTrayShow, &QAction::triggered, this, &OnvifClient::slotShowWindow);
    // The same action object as in the Help menu, so the one connection made in initConnections()
    // serves both places.
    m_trayMenu->addAction(m_actAbout);
    m_trayMenu->addAction(m_actOnlineHelp);
    m_trayMenu->addSeparator();
    m_actTrayExit = m_trayMenu->addAction(tr("Exit"));
    connect(m_actTrayExit, &QAction::triggered, this, &QWidget::close);

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayIcon->setContextMenu(m_trayMenu);
    m_trayIcon->setIcon(QIcon(QStringLiteral(":/res/Resources/main.png")));
    appSetTrayToolTip(m_trayIcon, windowTitle());
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &OnvifClient::slotTrayActivated);
    connect(m_trayIcon, &QSystemTrayIcon::messageClicked, this, &OnvifClient::slotTrayMessageClicked);
    m_trayIcon->show();
}

// Notices pile up, joined by "; ", and are not shown from here: updateOperationalStatus() appends
// them to the status line at each refresh.
void OnvifClient::addStartNotice(const QString& text)
{
    m_startNotice = m_startNotice.isEmpty() ? text : m_startNotice + QStringLiteral("; ") + text;
}

void OnvifClient::setConnectionStatus(const QString& text, const QString& state)
{
    QLabel* label = ui->labelConnectionStatus;
    appSetPlainText(label, text);
    // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the label is
    // unpolished and polished by hand. Doing it only on a real change spares a restyle at every
    // timer tick.
    if (label->property("statusState").toString() != state) {
        label->setProperty("statusState", state);
        label->style()->unpolish(label);
        label->style()->polish(label);
        label->updateGeometry();      // the new state may be bold
    }
}

// Recomputes the whole status from the model and the wall, so it can be called at any moment on
// the GUI thread; the timer calls it every two seconds, and the constructor and slotStopAll() call
// it directly to avoid waiting for the next tick.
void OnvifClient::updateOperationalStatus()
{
    if (!m_ppModel || !*m_ppModel)
        return;
    DeviceModel* model = *m_ppModel;
    const int total = model->rowCount();
    int online = 0;
    int refused = 0;    // online, but the login was refused: nothing of them can be used
    for (int r = 0; r < total; r++) {
        ONVIF_DEVICE_EX* dev = model->getDevice(model->index(r, 0));
        // The workers may change these atomics while the rows are walked, so the counts are a
        // momentary picture that the next refresh corrects. A refused camera is counted within
        // online, so refused never exceeds it.
        if (dev && dev->online.load() == 1) {
            online++;
            if (dev->authFailed.load())
                refused++;
        }
    }
    // A tile counts when it shows pictures, not while it connects, fails or waits to retry.
    const int tiles = ui->widgetManager->widgetCount();
    int live = 0;
    for (int i = 0; i < tiles; i++) {
        VideoWidget* w = ui->widgetManager->widgetAt(i);
        if (w && w->isPlaying())
            live++;
    }
    appSetPlainText(ui->labelDeviceSummary, tr("%1 / %2 online").arg(online).arg(total));
    appSetPlainText(ui->labelOperationalStatus, tr("Live streams: %1 / %2").arg(live).arg(tiles));

    QString text, state;
    // The empty list has to be tested first, because with 0 cameras online == total holds as well
    // and would report that all are online. With 5 cameras, 5 online and 2 refused, the text names
    // 2 logins; with 3 online it names 2 offline, and refused logins are not mentioned.
    if (total == 0) {
        text = tr("Ready \u2014 add or discover a camera to begin");
        state = QStringLiteral("neutral");
    } else if (online == total && refused > 0) {
        text = tr("Attention required \u2014 %1 camera(s) need a valid login").arg(refused);
        state = QStringLiteral("warning");
    } else if (online == total) {
        text = tr("System operational \u2014 all cameras online");
        state = QStringLiteral("ok");
    } else if (online == 0) {
        text = tr("No cameras are currently online");
        state = QStringLiteral("error");
    } else {
        text = tr("Attention required \u2014 %1 camera(s) offline").arg(total - online);
        state = QStringLiteral("warning");
    }
    // A consumer or discovery that failed at start stays in view; the refresh must not hide it.
    if (!m_startNotice.isEmpty()) {
        text += QStringLiteral(" \u00b7 ") + m_startNotice;
        // Lifts neutral or ok to a warning, while an error keeps its higher rank.
        if (severity(state) < severity(QStringLiteral("warning")))
            state = QStringLiteral("warning");
    }
    setConnectionStatus(text, state);
    // The filter also matches the state text, which may have changed since the last refresh, and
    // rows may have been added, so the hidden rows are worked out again.
    slotDeviceFilterChanged(ui->editDeviceFilter->text());
}

void OnvifClient::slotDeviceFilterChanged(QString filterText)
{
    if (!m_ppModel || !*m_ppModel)
        return;
    DeviceModel* model = *m_ppModel;
    const QString f = filterText.trimmed();
    int shown = 0;
    for (int r = 0; r < model->rowCount(); r++) {
        // The searched text joins card, host and state, so typing part of a state narrows the list
        // too. The filter is matched as one piece: two words hit only where they stand next to
        // each other.
        QString search = model->index(r, DEVICE_COL_CARD).data().toString() + QLatin1Char(' ') +
                         model->index(r, DEVICE_COL_HOST).data().toString() + QLatin1Char(' ') +
                         model->index(r, DEVICE_COL_STATE).data().toString();
        bool hide = !f.isEmpty() && !search.contains(f, Qt::CaseInsensitive);
        ui->devTree->setRowHidden(r, QModelIndex(), hide);
        if (!hide)
            shown++;
    }
    // The message needs a filter to blame: an empty list without one keeps the usual hint.
    if (!f.isEmpty() && shown == 0)
        ui->labelDeviceHint->setText(tr("No cameras match your search. Clear the filter to show all devices."));
    else
        ui->labelDeviceHint->setText(
            tr("Double-click a camera to open live video. Right-click for device configuration."));
}

void OnvifClient::slotShowWindow()
{
    // Clears the minimized bit alone, so a window that was maximized before comes back maximized.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void OnvifClient::slotTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as the right click that opens the context menu, must not bring the
    // window up.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        slotShowWindow();
}

void OnvifClient::slotTrayMessageClicked()
{
}

void OnvifClient::slotSplitter()
{
    if (ui->leftWidget->isVisible()) {
        ui->leftWidget->hide();
        ui->btnSplitter->setIcon(QIcon(QStringLiteral(":/res/Resources/rightarrow.png")));
    } else {
        ui->leftWidget->show();
        ui->btnSplitter->setIcon(QIcon(QStringLiteral(":/res/Resources/leftarrow.png")));
    }
}

// ---- layouts and full screen ----

void OnvifClient::slotLayoutOne()
{
    ui->widgetManager->setLayout(1);
    // Called after the grid change, since the button is chosen by the number of tiles the wall
    // then has; the other layout slots follow the same order.
    updateLayoutButtons();
}

void OnvifClient::slotLayoutFour()
{
    ui->widgetManager->setLayout(4);
    updateLayoutButtons();
}

void OnvifClient::slotLayoutSix()
{
    ui->widgetManager->setLayout(6);
    updateLayoutButtons();
}

void OnvifClient::slotLayoutNine()
{
    ui->widgetManager->setLayout(9);
    updateLayoutButtons();
}

void OnvifClient::slotLayoutSixteen()
{
    ui->widgetManager->setLayout(16);
    updateLayoutButtons();
}

void OnvifClient::slotLayout32()
{
    ui->widgetManager->setLayout(32);
    updateLayoutButtons();
}

void OnvifClient::slotLayoutCustom()
{
    CustomLayoutWidget dlg(this, Qt::WindowCloseButtonHint);
    if (dlg.exec() == QDialog::Accepted) {
        const VideoLayout layout = dlg.getLayout();
        ui->widgetManager->setZoneLayout(layout.rows, layout.cols, layout.zones);
    }
    // A cancelled dialog puts the check back on the button of the current grid.
    updateLayoutButtons();
}

// Picks the button by the number of tiles alone, not by their arrangement: a custom layout with 4
// zones checks the button for four, and one with 5 falls to the custom button.
void OnvifClient::updateLayoutButtons()
{
    QPushButton* button;
    switch (ui->widgetManager->widgetCount()) {
    case 1: button = ui->btnLayoutOne; break;
    case 4: button = ui->btnLayoutFour; break;
    case 6: button = ui->btnLayoutSix; break;
    case 9: button = ui->btnLayoutNine; break;
    case 16: button = ui->btnLayoutSixteen; break;
    case 32: button = ui->btnLayout32; break;
    default: button = ui->btnLayoutCustom; break;
    }
    button->setChecked(true);
}

void OnvifClient::slotFullScreen()
{
    if (m_fullScreen)
        return;
    m_fullScreen = true;
    // Taken out of the layout and left without a parent, the wall becomes a window of its own. It
    // is hidden by the change of parent and flags until showMaximized() brings it up.
    ui->mainLayout->removeWidget(ui->widget);
    ui->widget->setParent(nullptr);
    ui->widget->setWindowFlags(Qt::FramelessWindowHint);
    // The wall window has the focus now; its keys come here too, in case the grab below is
    // refused while this window is hidden.
    ui->widget->installEventFilter(this);
    ui->widget->showMaximized();
    // Comes after the wall is shown, so one window of the program stays visible throughout;
    // exitFullScreen() likewise shows this window before it takes the wall back.
    hide();
    // Sends the keys to this window although it is hidden, so that keyPressEvent() can see Escape.
    grabKeyboard();
}

void OnvifClient::exitFullScreen()
{
    if (!m_fullScreen)
        return;
    // Cleared first: a further Escape, which can arrive through the event filter as well as
    // through the keyboard grab, then returns at the check above.
    m_fullScreen = false;
    show();
    ui->widget->removeEventFilter(this);
    ui->widget->setParent(ui->mainWidget);
    // Giving a widget a new parent hides it, so it has to be shown again; showNormal() also takes
    // off the maximized state.
    ui->widget->showNormal();
    // Wall first, stream and layout controls below it.
    ui->mainLayout->insertWidget(0, ui->widget);
    releaseKeyboard();
}

bool OnvifClient::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->widget && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && m_fullScreen) {
        exitFullScreen();
        // Consumes the key, so the wall does not handle the same Escape after full screen has
        // ended.
        return true;
    }
    return DialogTitleBar::eventFilter(watched, event);
}

void OnvifClient::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves full screen whatever the window system did to the wall's size meanwhile;
    // no key reaches the base, so Escape never closes the main window.
    if (event->key() == Qt::Key_Escape && m_fullScreen)
        exitFullScreen();
}

void OnvifClient::saveLayoutToSettings()
{
    VideoLayout layout;
    ui->widgetManager->getLayout(layout.rows, layout.cols, layout.zones);
    saveLayoutSettings(layout);
}

void OnvifClient::restoreLayoutFromSettings()
{
    VideoLayout layout;
    loadLayoutSettings(layout);
    // No zones means there is no layout to apply, and the wall keeps the grid it started with.
    if (!layout.zones.isEmpty())
        ui->widgetManager->setZoneLayout(layout.rows, layout.cols, layout.zones);
}

void OnvifClient::slotMuteAll()
{
    ui->widgetManager->muteAll();
}

void OnvifClient::slotStopAll()
{
    m_playAll.store(0);
    ui->widgetManager->stopAll();
    // Brings the count of live streams up to date at once rather than at the next timer tick.
    updateOperationalStatus();
}

// ---- window events ----

void OnvifClient::closeEvent(QCloseEvent* event)
{
    // "Exit" closes first and main closes again after the loop: the grid is saved once, while
    // the tiles still play.
    if (!m_closed) {
        m_closed = true;
        if (m_mdPopup) {
            delete m_mdPopup;
            m_mdPopup = nullptr;
        }
        if (m_trayIcon)
            m_trayIcon->hide();
        // Puts the wall back into this window first; as a separate window it would otherwise stay
        // open after the close.
        exitFullScreen();
        saveLayoutToSettings();
        ui->widgetManager->stopAll();
    }
    event->accept();
}

void OnvifClient::showEvent(QShowEvent* event)
{
    DialogTitleBar::showEvent(event);
    // Static, so only the first showing in the process schedules the sync; returning from full
    // screen or from minimized also raises show events. With this as the context, the timer does
    // not fire into a destroyed window.
    static bool s_shown = false;
    if (!s_shown) {
        s_shown = true;
        QTimer::singleShot(MAIN_P2P_FIRST_SYNC_MS, this, [this] { syncP2PDevices(0); });
    }
}

// Returns true when a camera is current afterwards. With exactly one camera in the list it is
// selected without asking; with none or several the user is told to choose, and the caller must
// not go on.
bool OnvifClient::checkSelectedCamera(const QString& what)
{
    if (ui->devTree->currentIndex().isValid())
        return true;
    if (m_ppModel && *m_ppModel && (*m_ppModel)->rowCount() == 1) {
        ui->devTree->setCurrentIndex((*m_ppModel)->index(0, 0));
        return true;
    }
    appInformation(this, tr("Select a camera"), tr("Select a camera before opening %1.").arg(what));
    ui->devTree->setFocus();
    return false;
}

// ---- P2P ----

void OnvifClient::initP2P()
{
    m_p2pPeers = P2PConfig::load();
    // Hands over the address of the member, not a copy, so the map must stay in place until
    // endP2P() sets the pointer back to null.
    P2PManager::setPeerMap(&m_p2pPeers);
    // Set before a peer starts, so that one that connects quickly already finds the hook.
    P2PManager::setDeviceSyncHook(this, [this] { syncP2PDevices(2); });
    for (auto& kv : m_p2pPeers) {
        P2PPeerEntry& e = kv.second;
        // A disabled entry stays in the map without a peer, which is why users of the map, such as
        // restartP2PPeers(), check the pointer before following it.
        if (!e.enabled)
            continue;
        e.peer = std::make_shared<P2PRtcPeer>(e.id.toUtf8().toStdString(), e.verify.toUtf8().toStdString());
        P2PManager::startPeerAsync(e);
    }
}

void OnvifClient::endP2P()
{
    // No peer reaches this window any more, and no dialog finds its map.
    P2PManager::setDeviceSyncHook(nullptr, {});
    P2PManager::setPeerMap(nullptr);
    // Before a first sync there is no thread, and joining would throw. One that has run must be
    // joined, even if it has finished, because destroying a joinable std::thread terminates the
    // program.
    if (m_p2pSyncThread.joinable())
        m_p2pSyncThread.join();
    for (auto& kv : m_p2pPeers)
        P2PManager::stopPeer(kv.second);
    // The stops run beside each other; every wait in one ends with its peer's flags, so a
    // signalling server that does not answer costs no more than this bound.
    if (!P2PManager::waitForStops(P2P_STOP_WAIT_MS))
        log_print_lv(LOG_LV_WARN, "[P2P] peers still stopping after %d ms\n", P2P_STOP_WAIT_MS);
    // No stop thread and none of the WebRTC library's threads may run on into the exit.
    P2PManager::endLibrary(P2P_RTC_END_WAIT_MS);
}

void OnvifClient::syncP2PDevices(int reason)
{
    (void)reason;
    bool anyEnabled = false;
    for (const auto& kv : m_p2pPeers)
        anyEnabled = anyEnabled || kv.second.enabled;
    if (!anyEnabled) {
        log_print_lv(LOG_LV_DEBUG, "[P2P-SYNC] RETURN: no enabled P2P devices\r\n");
        return;
    }
    // Dropped, not deferred: the next trigger comes within seconds.
    if (m_p2pLastSync.isValid() && m_p2pLastSync.elapsed() < MAIN_P2P_SYNC_GAP_MS)
        return;
    // Restarted only when a sync is let through; dropped calls do not push the next allowed moment
    // further away.
    m_p2pLastSync.restart();
    startP2PSyncAsync();
}

void OnvifClient::startP2PSyncAsync()
{
    // Tests and sets the flag in one step, so two callers cannot both start a worker. A request
    // made while one runs is dropped, not queued.
    if (m_p2pSyncBusy.exchange(true))
        return;
    // The last worker cleared the flag as its final act: this join is short.
    if (m_p2pSyncThread.joinable())
        m_p2pSyncThread.join();
    m_p2pSyncThread = std::thread([this] {
        if (!g_pDevData) {
            log_print_lv(LOG_LV_DEBUG, "[P2P-SYNC] THREAD: g_pDevData == NULL -> return\r\n");
        } else {
            // Reads the registry here; the records and the tree change on the GUI thread.
            g_pDevData->addP2PDevice();
        }
        m_p2pSyncBusy.store(false);
    });
}

void OnvifClient::restartP2PPeers()
{
    // Several triggers close together cause one round of restarts: of calls at 0, 5 and 19 s only
    // the first acts, and the next one at 20 s or later acts again.
    if (m_p2pLastRestart.isValid() && m_p2pLastRestart.elapsed() < MAIN_P2P_RESTART_GAP_MS)
        return;
    m_p2pLastRestart.restart();
    for (auto& kv : m_p2pPeers) {
        const P2PPeerEntry& e = kv.second;
        // The tests go in this order because an entry may have no peer, and a peer may have no
        // supervisor yet; such entries are passed over.
        if (e.enabled && e.peer && e.peer->supervisor())
            e.peer->supervisor()->requestFastRestart();
    }
}

// ---- help ----

void OnvifClient::slotAbout()
{
    About dlg(this, Qt::WindowCloseButtonHint);
    dlg.exec();
}

void OnvifClient::slotOnlineHelp()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(MAIN_ONLINE_HELP_URL)));
}

void OnvifClient::slotVideoPollSetting()
{
    // The dialog works on a copy, so cancelling leaves m_config as it was; only an accepted dialog
    // is copied back, field by field.
    VideoPollConfig poll;
    poll.numOfPollWindows = m_config.numOfPollWindows;
    poll.pollInterval = m_config.pollInterval;
    poll.autoStartPoll = m_config.autoStartPoll;
    VideoPollSetting dlg(poll, this, Qt::WindowCloseButtonHint);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // The next tick builds the new window count; a running timer keeps its period until the
    // poll is started again.
    m_config.numOfPollWindows = dlg.config().numOfPollWindows;
    m_config.pollInterval = dlg.config().pollInterval;
    m_config.autoStartPoll = dlg.config().autoStartPoll;
}

void OnvifClient::slotSystemSetting()
{
    SystemSetting dlg(m_config, this, Qt::WindowCloseButtonHint);
    // The dialog asks for the export or import through its signals, and the window answers with
    // the result signals connected below. All four connections end with the dialog when this
    // method returns.
    connect(&dlg, &SystemSetting::saveLayout, this, &OnvifClient::slotSaveLayoutToFile);
    connect(&dlg, &SystemSetting::loadLayout, this, &OnvifClient::slotLoadLayoutFromFile);
    connect(this, &OnvifClient::saveLayoutResult, &dlg, &SystemSetting::slotSaveLayoutResult);
    connect(this, &OnvifClient::loadLayoutResult, &dlg, &SystemSetting::slotLoadLayoutResult);
    if (dlg.exec() != QDialog::Accepted)
        return;

    // The dialog has stored the values; what runs already follows them here.
    const SystemSettingValues& v = dlg.values();
    // Compares the new values with m_config, which must therefore still hold the old ones; that is
    // why the assignment stands at the end. Discovery and the log are touched only when their
    // setting really changed.
    if (v.probeInterval != m_config.probeInterval)
        onvif_set_probe_interval(v.probeInterval);
    if (v.enableLog != m_config.enableLog) {
        if (v.enableLog) {
            if (!logBaseName.isEmpty())
                log_time_init(logBaseName.constData());
        } else {
            log_close();
        }
    }
    log_set_level(systemLogLevel(v.logLevel));
    // Assigns only the SystemSettingValues part of m_config. Fields that its own type adds keep
    // their values, which a plain replacement of the whole object would lose.
    static_cast<SystemSettingValues&>(m_config) = v;
}

// ---- launchers: presets, recordings, receivers, P2P ----

void OnvifClient::slotPresetManager()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    PresetManager dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
    // Without a change the tile's preset list is still right, so the reload is skipped.
    if (!dlg.isChanged())
        return;
    // The tile is looked up by the host and port of the device; null means no tile matches them,
    // and there is nothing to refresh.
    VideoWidget* tile = ui->widgetManager->findWidget(fieldText(dev->probe.xaddr.host), (int)dev->probe.xaddr.port);
    if (tile)
        tile->refreshPresets();
}
void OnvifClient::slotRecordingReplay()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    // Has no parent, so it is a top-level window of its own with minimize and maximize buttons;
    // exec() still holds this slot until it is closed.
    RecordingReplay dlg(dev, dev, nullptr,
                        Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    dlg.exec();
}
void OnvifClient::slotRecordingControl()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    RecordingControl dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}
void OnvifClient::slotReceiverManager()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    ReceiverManager dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
}
void OnvifClient::slotP2PConnect()
{
    auto* dlg = new P2PConnect(this);
    // This dialog is shown without blocking and outlives the slot, so it lives on the heap and
    // frees itself when closed. The window is its parent and frees it if it is still open at the
    // end.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->show();
}
