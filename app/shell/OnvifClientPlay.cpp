// Playing devices in the tiles of the video wall: one device on a double click, every online
// device (and every channel of a recorder) with Play all, and a rotating selection with the
// video poll.
#include "OnvifClient.h"
#include "ui_OnvifClient.h"

#include <string.h>

#include <QAbstractProxyModel>
#include <QAction>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>

#include "DeviceModel.h"
#include "DeviceUtils.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "MDPopupWindow.h"
#include "PlainText.h"
#include "QtUrl.h"
#include "SettingsStore.h"
#include "VideoWidget.h"
#include "WidgetManager.h"
#include "onvif_trans.h"
#include "sys_log.h"
#include "url_util.h"

#define PLAY_MAIN_TILES 4               // grids up to this many tiles play main streams
#define PLAY_P2P_MAIN_STREAM 1
#define PLAY_P2P_SUB_STREAM 3
#define PLAY_P2P_MAX_STREAM 3
#define POLL_DEFAULT_WINDOWS 4
#define POLL_MAX_INTERVAL_S 10000
#define MS_PER_S 1000

namespace {

// Every Play all start gets a new number; a step of an older run (ended by Stop all, then
// started again before its next single shot) sees another number and ends.
unsigned s_playAllRun = 0;

bool isP2PAddress(const char* rtsp)
{
    return url_is_p2p_stream(rtsp) != 0;
}

bool isP2PDevice(const ONVIF_DEVICE_EX* dev)
{
    return dev->is_p2p || isP2PAddress(dev->rtsp);
}

// A camera may hand out its stream address with "user:password@" inside. The tile keeps its
// url in the saved layout and shows it in tool tips, so the credentials are taken out and
// travel beside it; the device's own credentials win when it has them.
QString stripUserInfo(const QString& url, QString& user, QString& pass)
{
    const QtUrl::Parts parts = QtUrl::split(url);
    if (!parts.hasUserInfo)
        return url;
    if (user.isEmpty()) {
        user = parts.user;
        pass = parts.pass;
    }
    return QtUrl::stripUserInfo(url);
}

// Starts address on the tile with the device's credentials and device-service host and port.
void playOnTile(VideoWidget* widget, ONVIF_DEVICE_EX* dev, const QString& address, int renderMode)
{
    QString user = fieldText(dev->username);
    QString pass = fieldText(dev->password);
    const QString url = stripUserInfo(address, user, pass);
    widget->setRenderMode(renderMode);
    widget->playUrl(url, user, pass, fieldText(dev->probe.xaddr.host), (int)dev->probe.xaddr.port, 0, 0, 0);
}

// The address the poll plays for a device; empty when it has none.
QString pollAddress(ONVIF_DEVICE_EX* dev)
{
    if (isP2PDevice(dev))
        return fieldText(dev->rtsp);
    return deviceCurrentStreamUri(dev);
}

int pollWindows(int configured)
{
    switch (configured) {
    case 1:
    case 6:
    case 8:
    case 9:
    case 16:
    case 32:
        return configured;
    default:
        return POLL_DEFAULT_WINDOWS;
    }
}

int pollIntervalMs(int seconds)
{
    return qBound(1, seconds, POLL_MAX_INTERVAL_S) * MS_PER_S;
}

} // namespace

bool OnvifClient::playDeviceOnWidget(VideoWidget* widget, ONVIF_DEVICE_EX* device, int channel)
{
    if (!widget || !device) {
        log_print_lv(LOG_LV_ERROR, "[PLAYDEV] Invalid video widget or device.\n");
        return false;
    }

    const bool sub = ui->widgetManager->widgetCount() > PLAY_MAIN_TILES;
    widget->setStreamKind(sub ? VIDEO_STREAM_SUB : VIDEO_STREAM_MAIN);
    widget->setChannel(channel);

    QString address;
    if (!isP2PDevice(device)) {
        onvif_device_lock(device);
        address = DeviceUtils::selectNvrVideoSource(device, channel, sub ? VIDEO_STREAM_SUB : VIDEO_STREAM_MAIN);
        onvif_device_unlock(device);
        if (address.isEmpty()) {
            log_print_lv(LOG_LV_ERROR, "[PLAYDEV] ONVIF stream address is unavailable.\n");
            return false;
        }
    } else {
        if (!device->rtsp[0]) {
            log_print_lv(LOG_LV_ERROR, "[PLAYDEV] P2P stream address is unavailable.\n");
            return false;
        }
        address = DeviceUtils::normalizeStreamName(fieldText(device->rtsp),
                                                   sub ? PLAY_P2P_SUB_STREAM : PLAY_P2P_MAIN_STREAM);
    }

    playOnTile(widget, device, address, m_config.videoRenderMode);
    return true;
}

void OnvifClient::slotDevDoubleClicked(QModelIndex index)
{
    if (!index.isValid() || !m_ppModel || !*m_ppModel)
        return;
    WidgetManager* wall = ui->widgetManager;
    VideoWidget* widget = wall->selectedWidget();
    if (!widget)
        widget = wall->idleWidget();
    if (!widget)
        return;
    // The tree may show the registry's model through a filter.
    QModelIndex source = index;
    while (source.isValid() && source.model() != *m_ppModel) {
        auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model());
        if (!proxy)
            return;
        source = proxy->mapToSource(source);
    }
    ONVIF_DEVICE_EX* device = source.isValid() ? (*m_ppModel)->getDevice(source) : nullptr;
    if (!device || device->online.load() != 1)
        return;
    if (!playDeviceOnWidget(widget, device, 0))
        explainUnplayable(device, index);
}

// A device that answers but gives nothing to play says why, where the operator can act on it:
// the login it refused (with the way to change it), or what the client refused of it.
void OnvifClient::explainUnplayable(ONVIF_DEVICE_EX* device, const QModelIndex& index)
{
    onvif_device_lock(device);
    const QString host = fieldText(device->probe.xaddr.host, sizeof(device->probe.xaddr.host));
    const QString user = fieldText(device->username, sizeof(device->username));
    onvif_device_unlock(device);
    const QString notice = deviceNotice(device, true);
    if (!notice.isEmpty()) {
        appInformation(this, tr("Cannot play"), tr("%1 cannot be played.\n\n%2").arg(host, notice));
        return;
    }
    if (!device->authFailed.load()) {
        if (isP2PDevice(device))
            return;
        // A camera that answered only in part when it was fetched (busy starting) left no
        // video source or stream in its record, and nothing asks for them again while it stays
        // online: this double click does.
        device->infoForce = 1;
        getDevInfo(device);
        appInformation(this, tr("Cannot play"),
                       tr("%1 cannot be played: it has not told its video sources and streams.\n\n"
                          "They are asked for again; try again in a moment.")
                           .arg(host));
        return;
    }
    if (appAsk(QMessageBox::Warning, this, tr("Login refused"),
               tr("%1 refused the login of user \"%2\", so nothing of it can be played.\n\n"
                  "Change the login for this device now?")
                   .arg(host, user),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return;
    // The login dialog works on the current device: make it this one, if it is still there.
    if (!g_pDevData || g_pDevData->indexOfDevice(device) < 0)
        return;
    ui->devTree->setCurrentIndex(index);
    if (currentDevice() == device)
        slotSetLoginInfo();
}

// Whether the current device can be played back from; says why not. An offline device is
// said as such first: it may never have told its services, and a replay of it only fails
// after the camera's time-out.
bool OnvifClient::checkPlaybackServices()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return false;
    const QString host = fieldText(dev->probe.xaddr.host);
    if (dev->online.load() != 1) {
        appInformation(this, tr("Playback"),
                       tr("%1 is offline: it does not answer, so its recordings cannot be played back now.")
                           .arg(host));
        return false;
    }
    const ONVIF_CAPABILITIES caps = deviceCapabilities(dev);
    if (caps.search.Supported && caps.replay.Supported)
        return true;
    appInformation(
        this, tr("Playback"),
        tr("%1 has no recording search and replay service: there are no recordings on it to play back.").arg(host));
    return false;
}

// The action's data is the token of a Media profile of the current device, as the menu's copy
// had it.
void OnvifClient::slotChannelSelected(QAction* action)
{
    ONVIF_DEVICE_EX* device = currentDevice();
    if (!device || !action)
        return;
    // The information thread may have replaced the list since the menu was built: the entry
    // counts only while the device still has a profile of that token.
    if (!deviceSelectProfile(device, action->data().toByteArray()))
        return;

    const bool p2p = isP2PAddress(device->rtsp);
    log_print_lv(LOG_LV_DEBUG, "[CH-SELECT] %s, P2P %s\r\n", action->text().toUtf8().constData(),
                 p2p ? "yes" : "no");
    if (!p2p) {
        showChosenChannel(device, action->text());
        return;
    }

    int n = device->p2pStream < 1 ? PLAY_P2P_SUB_STREAM : device->p2pStream;
    static const QRegularExpression trailingDigits(QStringLiteral("(\\d+)$"));
    const QRegularExpressionMatch m = trailingDigits.match(action->text());
    if (m.hasMatch()) {
        bool ok = false;
        const int wanted = m.captured(1).toInt(&ok, 10);
        if (ok && wanted >= PLAY_P2P_MAIN_STREAM && wanted <= PLAY_P2P_MAX_STREAM)
            n = wanted;
    }
    device->p2pStream = n;
    log_print_lv(LOG_LV_DEBUG, "[CH-SELECT] P2P stream%d\r\n", n);

    const QString rtsp = DeviceUtils::normalizeStreamName(fieldText(device->rtsp), n);
    setFieldText(device->rtsp, rtsp);
    deviceSetProfileStreams(device, device->rtsp);

    if (m_ppModel && *m_ppModel) {
        DeviceModel* model = *m_ppModel;
        for (int row = 0; row < model->rowCount(); row++) {
            const QModelIndex cell = model->index(row, DEVICE_COL_RTSP);
            if (model->getDevice(cell) == device) {
                emit model->dataChanged(cell, cell);
                break;
            }
        }
    }
}

// The tiles that show the device go over to its chosen profile; a profile whose stream address
// the device never gave (a camera that stopped answering) is said at once, not left unsaid.
void OnvifClient::showChosenChannel(ONVIF_DEVICE_EX* device, const QString& channel)
{
    const DeviceView view = deviceView(device);
    const DeviceProfileView* chosen = view.currentProfile();
    const QString host = fieldText(device->probe.xaddr.host);
    const int port = (int)device->probe.xaddr.port;
    if (!chosen || chosen->streamUri.isEmpty()) {
        onvif_device_lock(device);
        const QString why = device->err.code != ONVIF_ERR_OK ? QString::fromUtf8(onvif_GetErrString(device))
                                                             : tr("it has not been read yet");
        onvif_device_unlock(device);
        appInformation(this, tr("Channels"),
                       tr("%1 of %2 cannot be shown: the device has not given its stream address (%3).")
                           .arg(channel, host, why));
        return;
    }
    WidgetManager* wall = ui->widgetManager;
    for (int i = 0; i < wall->widgetCount(); i++) {
        VideoWidget* w = wall->widgetAt(i);
        if (w && !w->url().isEmpty() && w->ip() == host && w->port() == port && w->url() != chosen->streamUri)
            playOnTile(w, device, chosen->streamUri, m_config.videoRenderMode);
    }
}

void OnvifClient::slotPlayAll()
{
    if (m_playAll.load())
        return;

    ui->widgetManager->stopAll();
    updateOperationalStatus();
    m_playAll.store(1);

    if (m_pollTimer.isActive()) {
        // The wall now belongs to Play all; the menu entry follows so it offers a new start.
        m_pollTimer.stop();
        m_pollPos = 0;
        if (m_actStartPoll) {
            m_actStartPoll->setChecked(false);
            m_actStartPoll->setText(tr("Start video poll"));
        }
    }

    if (!m_ppModel || !*m_ppModel || (*m_ppModel)->rowCount() == 0) {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] no devices\r\n");
        m_playAll.store(0);
        return;
    }

    const unsigned run = ++s_playAllRun;
    QPointer<OnvifClient> self(this);
    QTimer::singleShot(PLAY_ALL_SKIP_MS, this, [self, run] {
        if (self && run == s_playAllRun)
            self->playAllStep(0, 0, 0);
    });
}

void OnvifClient::playAllStep(int tile, int row, int channel)
{
    // Stop all clears the flag: start no further tile.
    if (!m_playAll.load())
        return;

    const unsigned run = s_playAllRun;
    auto next = [this, run](int t, int r, int c, int delayMs) {
        QPointer<OnvifClient> self(this);
        QTimer::singleShot(delayMs, this, [self, run, t, r, c] {
            if (self && run == s_playAllRun)
                self->playAllStep(t, r, c);
        });
    };

    WidgetManager* wall = ui->widgetManager;
    const int tiles = wall->widgetCount();
    const int rows = (m_ppModel && *m_ppModel) ? (*m_ppModel)->rowCount() : 0;
    if (tile >= tiles || row >= rows) {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] END\r\n");
        m_playAll.store(0);
        return;
    }

    ONVIF_DEVICE_EX* device = g_pDevData ? g_pDevData->getDevice(row) : nullptr;
    if (!device) {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] row %d: no record\r\n", row);
        next(tile, row + 1, 0, PLAY_ALL_SKIP_MS);
        return;
    }
    if (device->online.load() != 1) {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] row %d: offline, skipped\r\n", row);
        next(tile, row + 1, 0, PLAY_ALL_SKIP_MS);
        return;
    }

    VideoWidget* widget = wall->widgetAt(tile);
    const bool freeTile = widget && widget->url().isEmpty();
    onvif_device_lock(device);
    const int nvr = DeviceUtils::isNvr(device);
    onvif_device_unlock(device);

    if (nvr == 0) {
        if (!freeTile) {
            log_print_lv(LOG_LV_DEBUG, "[PLAYALL] tile %d busy, next tile\r\n", tile);
            next(tile + 1, row, 0, PLAY_ALL_SKIP_MS);
        } else if (playDeviceOnWidget(widget, device, 0)) {
            log_print_lv(LOG_LV_DEBUG, "[PLAYALL] row %d: camera on tile %d\r\n", row, tile);
            next(tile + 1, row + 1, 0, PLAY_ALL_NEXT_MS);
        } else {
            log_print_lv(LOG_LV_DEBUG, "[PLAYALL] row %d: camera failed, next device\r\n", row);
            next(tile, row + 1, 0, PLAY_ALL_SKIP_MS);
        }
        return;
    }

    const bool sub = tiles > PLAY_MAIN_TILES;
    onvif_device_lock(device);
    const bool hasChannel =
        !DeviceUtils::selectNvrVideoSource(device, channel, sub ? VIDEO_STREAM_SUB : VIDEO_STREAM_MAIN).isEmpty();
    onvif_device_unlock(device);
    if (!hasChannel) {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] row %d: recorder has no channel %d, next device\r\n", row, channel);
        next(tile, row + 1, 0, PLAY_ALL_SKIP_MS);
    } else if (!freeTile) {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] tile %d busy, next tile\r\n", tile);
        next(tile + 1, row, channel, PLAY_ALL_SKIP_MS);
    } else if (playDeviceOnWidget(widget, device, channel)) {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] row %d: recorder channel %d on tile %d\r\n", row, channel, tile);
        next(tile + 1, row, channel + 1, PLAY_ALL_NEXT_MS);
    } else {
        log_print_lv(LOG_LV_DEBUG, "[PLAYALL] row %d: recorder channel %d failed, next device\r\n", row, channel);
        next(tile, row + 1, 0, PLAY_ALL_SKIP_MS);
    }
}

void OnvifClient::setupVideoPoll()
{
    m_config.numOfPollWindows = getNumOfPollWindows();
    m_config.pollInterval = getPollInterval();
    m_config.autoStartPoll = getAutoStartPoll();
    if (!m_config.autoStartPoll)
        return;

    if (m_actStartPoll) {
        m_actStartPoll->setChecked(true);
        m_actStartPoll->setText(tr("Stop video poll"));
    }
    m_pollPos = 0;
    m_pollTimer.start(pollIntervalMs(m_config.pollInterval));
    slotPollTimeout();
}

void OnvifClient::slotStartVideoPoll()
{
    if (m_actStartPoll && m_actStartPoll->isChecked()) {
        m_actStartPoll->setText(tr("Stop video poll"));
        m_pollPos = 0;
        m_pollTimer.start(pollIntervalMs(m_config.pollInterval));
        slotPollTimeout();
    } else {
        if (m_actStartPoll)
            m_actStartPoll->setText(tr("Start video poll"));
        m_pollTimer.stop();
        m_pollPos = 0;
    }
}

void OnvifClient::slotPollTimeout()
{
    if (!g_pDevData)
        return;
    WidgetManager* wall = ui->widgetManager;
    wall->setLayout(pollWindows(m_config.numOfPollWindows));
    const int windows = wall->widgetCount();

    g_pDevData->lockDevices();
    const int count = g_pDevData->getDeviceCount();
    if (m_pollPos >= count) {
        // The list shrank under the position: start over at the next tick.
        m_pollPos = 0;
        g_pDevData->unlockDevices();
        return;
    }

    int k = m_pollPos;
    int j = 0;
    while (k < count && j < windows) {
        ONVIF_DEVICE_EX* device = g_pDevData->getDevice(k++);
        VideoWidget* widget = wall->widgetAt(j);
        if (!device || !widget)
            continue;
        const QString address = pollAddress(device);
        if (address.isEmpty())
            continue;
        playOnTile(widget, device, address, m_config.videoRenderMode);
        j++;
    }
    m_pollPos = (j >= windows && k < count) ? k : 0;
    g_pDevData->unlockDevices();
}

void OnvifClient::stopDeviceWidgets(ONVIF_DEVICE_EX* device)
{
    if (!device)
        return;
    const QString host = fieldText(device->probe.xaddr.host);
    const int port = (int)device->probe.xaddr.port;
    auto stopIfDevice = [&](VideoWidget* widget) {
        if (widget && !widget->url().isEmpty() && widget->ip() == host && widget->port() == port)
            widget->slotCloseVideo();
    };
    // The motion pop-up plays on while hidden: its tiles go too.
    WidgetManager* walls[] = {ui->widgetManager, m_mdPopup ? m_mdPopup->grid() : nullptr};
    for (WidgetManager* wall : walls) {
        if (!wall)
            continue;
        for (int i = 0; i < wall->widgetCount(); i++)
            stopIfDevice(wall->widgetAt(i));
        for (int i = 0; i < wall->poolCount(); i++)
            stopIfDevice(wall->poolAt(i));
    }
}
