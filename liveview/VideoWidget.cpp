/*
 * Runs one video tile, from a stream address to pictures on its inner surface, and reopens the
 * stream after a failure. playUrl stores address and login, openStream builds a fresh player from
 * them, and the player's state codes come back queued to slotPlayerNotify, which sets the status
 * text and arms the reconnect timer. slotReconn then goes through stopPlayer and openStream again,
 * unless the stalled flag says that a retry is pointless. P2P addresses take a longer way: they
 * are resolved first, and a peer then feeds the player. The hover panel calls the tile's slots,
 * and one pointer shared by the tiles names the one that arrow keys steer.
 */
#include "VideoWidget.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QMessageBox>
#include <QCursor>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSlider>

#include <stdio.h>
#include <string.h>

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
}

#include "AppUtils.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "FloatWidget.h"
#include "P2PRegistryIface.h"
#include "PlainText.h"
#include "QtUrl.h"
#include "rtsp_auth.h"
#include "SettingsStore.h"
#include "audio_capture.h"
#include "VideoSubWidget.h"
#include "avi_writer.h"
#include "sys_log.h"
#include "ui_FloatWidget.h"
#include "url_util.h"
#include "ui_VideoWidget.h"
#include "video_render.h"

// The tile clicked last, or null. The destructor goes through loseCurrent, so the pointer does not
// outlive its tile.
static VideoWidget* g_pCurrentWidget = nullptr;

// A button of two states shows the icon and tip of the one it is in.
static void showButtonState(QPushButton* b, bool on, const char* iconOn, const char* iconOff, const QString& tipOn,
                            const QString& tipOff)
{
    b->setIcon(QIcon(on ? iconOn : iconOff));
    appSetPlainToolTip(b, on ? tipOn : tipOff);
}

// Shared by the tiles and built on first use, so it does not matter how early setPtzHooks is
// called. A hook may be unset: hasPtz, keyPressEvent and stopKeyMove test theirs before the call.
static VideoPtzHooks& ptzHooks()
{
    static VideoPtzHooks hooks;
    return hooks;
}

static VideoMediaInfoHook& mediaInfoHook()
{
    static VideoMediaInfoHook hook;
    return hook;
}

VideoWidget* VideoWidget::currentWidget()
{
    return g_pCurrentWidget;
}

void VideoWidget::setPtzHooks(const VideoPtzHooks& hooks)
{
    ptzHooks() = hooks;
}

void VideoWidget::setMediaInfoHook(const VideoMediaInfoHook& hook)
{
    mediaInfoHook() = hook;
}

// Wires what lives as long as the tile: surface, timers and menu actions. A player lives for one
// opening, so its signals are connected where it is built, in openStream and onP2PUrlResolved.
VideoWidget::VideoWidget(QWidget* parent, Qt::WindowFlags f)
    : QWidget(parent, f), ui(new Ui::VideoWidget), m_timerReconn(this), m_timerProgress(this),
      m_timerP2PWatch(this)
{
    m_pTimerFloat = new QTimer(this);
    m_pTimerFloat->setObjectName(QStringLiteral("panelTimer"));
    m_timerReconn.setObjectName(QStringLiteral("reconnectTimer"));
    m_timerProgress.setObjectName(QStringLiteral("progressTimer"));
    ui->setupUi(this);

    setMouseTracking(true);
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    // One shot, and starting it again while it runs just pushes the retry back: several failure
    // codes in a row end in a single reopen.
    m_timerReconn.setSingleShot(true);

    connect(&m_timerReconn, &QTimer::timeout, this, &VideoWidget::slotReconn);
    connect(m_pTimerFloat, &QTimer::timeout, this, &VideoWidget::slotFloatWidget);
    connect(&m_timerProgress, &QTimer::timeout, this, &VideoWidget::slotProgress);
    m_timerP2PWatch.setObjectName(QStringLiteral("p2pWatchTimer"));
    m_timerP2PWatch.setInterval(VIDEO_P2P_WATCH_MS);
    connect(&m_timerP2PWatch, &QTimer::timeout, this, &VideoWidget::slotP2PWatch);
    connect(ui->widgetVideo, &VideoSubWidget::widgetSelecting, this, &VideoWidget::slotWidgetSelecting);
    connect(ui->widgetVideo, &VideoSubWidget::doubleClicked, this, &VideoWidget::slotFullscreen);
    connect(ui->widgetVideo, &VideoSubWidget::dragDroped, this, &VideoWidget::slotDragDroped);
    connect(ui->widgetVideo, &VideoSubWidget::contextMenu, this, &VideoWidget::slotContextMenu);
    connect(ui->widgetVideo, &VideoSubWidget::sizeChanged, this, &VideoWidget::slotSizeChanged);
    connect(ui->widgetVideo, &VideoSubWidget::exposed, this, [this] {
        if (m_pPlayer)
            m_pPlayer->expose();
    });
    // A tile nobody sees keeps decoding but converts and draws nothing.
    connect(ui->widgetVideo, &VideoSubWidget::seenChanged, this, [this](bool seen) {
        if (m_pPlayer)
            m_pPlayer->setShown(seen);
    });
    // A renderer must never keep drawing into a window that is gone: reopen on the new one.
    // A stalled stream draws nothing and must not be retried behind the operator's back.
    connect(ui->widgetVideo, &VideoSubWidget::nativeWindowChanged, this, [this] {
        // internalWinId() reads the handle, where winId() would create a window from inside the
        // announcement of one. A player already drawing into the present window is left alone.
        if (m_pPlayer && !m_bStalled && m_pPlayer->window() != (uintptr_t)ui->widgetVideo->internalWinId())
            slotReconn();
    });

    auto makeAction = [this](const QString& text, const QString& tip, void (VideoWidget::*slot)()) {
        QAction* a = new QAction(text, this);
        a->setStatusTip(tip);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_actCloseVideo = makeAction(tr("Close Video"), tr("Close Video"), &VideoWidget::slotCloseVideo);
    m_actFullscreen = makeAction(tr("Full Screen"), tr("Full Screen"), &VideoWidget::slotFullscreen);
    m_actResumeNormal = makeAction(tr("Exit Full Screen"), tr("Exit Full Screen"), &VideoWidget::slotResumeNormal);
    m_actFillWhole = makeAction(tr("Fill the whole window"), tr("Fill the whole window"), &VideoWidget::slotFillWhole);
    m_actKeepAspect = makeAction(tr("Keep the original aspect ratio"), tr("Keep the original aspect ratio"),
                                 &VideoWidget::slotKeepAspectRatio);
    m_actMediaInfo = makeAction(tr("Media information ..."), tr("Media information"), &VideoWidget::slotMediaInfo);

    m_pStandbyPlayer = createVideoPlayer(this);
    log_print_lv(LOG_LV_INFO, "[VideoWidget] Created CRtspPlayer instance\r\n");
    if (m_pStandbyPlayer)
        emit playerReady(m_pStandbyPlayer);

    // Queued although both ends are this tile: startP2PResolve can emit from inside openStream,
    // and the player must not be built before the callers have finished. The opening may be closed
    // in between, hence the checks in the slot.
    connect(this, &VideoWidget::p2pUrlResolved, this, &VideoWidget::onP2PUrlResolved, Qt::QueuedConnection);
}

VideoWidget::~VideoWidget()
{
    // QWidget's own teardown still resizes and unmaps the surface; the tile is gone by then.
    disconnect(ui->widgetVideo, nullptr, this, nullptr);
    m_pTimerFloat->stop();
    // Stops a held move, drops the panel and deletes the player while ui still exists, since these
    // steps write to the surface. That is why ui goes last.
    slotCloseVideo();
    loseCurrent();
    if (m_bFullscreen)
        releaseKeyboard();
    delete ui;
}

VideoSubWidget* VideoWidget::surface() const
{
    return ui->widgetVideo;
}

FloatWidget* VideoWidget::floatWidget() const
{
    return m_pFloatWidget;
}

// Goes by the stored address alone and turns false once that is cleared. slotCloseVideo therefore
// stops the player before it clears the address; otherwise releaseP2PStream would return without
// telling the peer.
bool VideoWidget::isP2P() const
{
    return QtUrl::isP2PStream(m_sUrl);
}

// Replaces whatever the tile shows. An empty url just closes it, a P2P one is opened anew even
// when unchanged, and a plain one is left running when url and login are the same and the tile is
// not stalled.
void VideoWidget::playUrl(const QString& url, const QString& acct, const QString& pass, const QString& ip, int port,
                          int replay, int64_t rangeStart, int64_t rangeEnd)
{
    loseCurrent();
    if (m_pFloatWidget)
        m_pFloatWidget->setPTZVisible(false);

    if (QtUrl::isP2PStream(url)) {
        slotCloseVideo();
    } else {
        // The same stream again: a failing one keeps its own reconnect going. One that stopped
        // retrying (refused password, no codec) is the operator asking to try once more.
        if (url == m_sUrl && acct == m_sAcct && pass == m_sPass && !m_bStalled)
            return;
        slotCloseVideo();
    }

    m_sUrl = url;
    m_sAcct = acct;
    m_sPass = pass;
    m_sIp = ip;
    m_nPort = port;
    m_nReplay = replay;
    m_nRangeStart = rangeStart;
    m_nRangeEnd = rangeEnd;
    // A new stream starts without talk-back. slotReconn calls openStream directly, so a reconnect
    // keeps the operator's choice.
    m_bTalk = 0;

    if (!m_sUrl.isEmpty())
        openStream();
    updateStreamTip();
}

// Builds the player from the stored address, login and replay values. The callers have stopped the
// old player by then; one still in m_pPlayer would be overwritten, not deleted. A player that
// cannot be made or opened leaves the tile with its text and no retry, while a refused play() arms
// one.
void VideoWidget::openStream()
{
    if (isP2P()) {
        ui->widgetVideo->setText(tr("Resolving P2P URL..."));
        m_bP2PWaitDevice = false;
        m_timerP2PWatch.start();
        // The P2P opening ends here for now: onP2PUrlResolved builds the player once an answer is
        // in.
        startP2PResolve(m_sUrl);
        return;
    }

    // First, while no player exists: this may create the native window (and announce it).
    const uintptr_t window = (uintptr_t)ui->widgetVideo->winId();
    m_pPlayer = createVideoPlayer(this);
    if (!m_pPlayer) {
        log_print_lv(LOG_LV_ERROR, "[VideoWidget] no player available.\r\n");
        ui->widgetVideo->setText(tr("Invalid rtsp url"));
        return;
    }
    // A queued signal is still delivered after its sender was deleted. Each opening takes the next
    // number and stopPlayer raises it again, so a code tagged 5 is dropped once the counter stands
    // at 6.
    const quint64 gen = ++m_nPlayerGen;
    connect(m_pPlayer, &CVideoPlayer::notify, this, [this, gen](int code) {
        if (gen == m_nPlayerGen)
            slotPlayerNotify(code);
    }, Qt::QueuedConnection);
    connect(m_pPlayer, &CVideoPlayer::snapshoted, this, [this, gen](AVFrame* frame) {
        if (gen == m_nPlayerGen)
            slotSnapshoted(frame);
        else
            av_frame_free(&frame);   // the frame is ours even when its player is gone
    }, Qt::QueuedConnection);
    connect(m_pPlayer, &CVideoPlayer::recordFailed, this, [this, gen](QString reason) {
        if (gen == m_nPlayerGen)
            slotRecordFailed(reason);
    }, Qt::QueuedConnection);
    m_pPlayer->setRecordSettings(getRecordPath(), getRecordSize(), getRecordTime());

    if (!m_pPlayer->open(m_sUrl, window)) {
        stopPlayer();
        log_print_lv(LOG_LV_ERROR, "[VideoWidget] RTSP open failed.\n");
        ui->widgetVideo->setText(tr("Invalid rtsp url"));
        return;
    }

    // Login, transport and back channel shape the RTSP session, so they are handed over before
    // play() starts it.
    m_pPlayer->setAuthInfo(m_sAcct, m_sPass);
    {
        // Looked up by address at each opening rather than kept, as the device may have left the
        // list; the flag is then false.
        ONVIF_DEVICE_EX* dev = g_pDevData ? g_pDevData->findDevice(m_sIp, m_nPort) : nullptr;
        m_pPlayer->setPlainBasic(dev && dev->plain_basic);
    }
    m_pPlayer->setRenderMode(m_nRenderMode);
    // The surface's size now: only a later resize would tell it, and without it every picture
    // was converted at its own size and shrunk again as it was drawn.
    slotSizeChanged(ui->widgetVideo->size());
    m_pPlayer->setShown(ui->widgetVideo->seen());
    m_pPlayer->setHWDecoding(getHWDecoding());
    m_pPlayer->setRtpOverUdp(getRtpOverUdp() != 0);
    m_pPlayer->setRtpMulticast(getRtpMulticast() != 0);
    m_pPlayer->setRxMetadata(getMetadataChannel() != 0);
    m_pPlayer->setRtspOverHttp(getRtspOverHttp(), getRtspOverHttpPort());
    if (m_bTalk)
        m_pPlayer->setAudioDevice(talkDeviceIndex());
    m_pPlayer->setBCFlag(m_bTalk);
    m_pPlayer->setReplayFlag(m_nReplay);
    m_pPlayer->setRateControlFlag(1);
    m_pPlayer->setReplayRange(m_nRangeStart, m_nRangeEnd);

    // Ticks once a second for the panel's clock and slider; stopPlayer ends it, also after a
    // refused play().
    m_timerProgress.start(1000);
    // A start refused at once sends no state code; without a retry the tile stayed black.
    if (!m_pPlayer->play()) {
        ui->widgetVideo->setText(tr("Connect failed"));
        m_timerReconn.start(VIDEO_RECONNECT_MS);
    }
}

// Takes the opening down but keeps address, login and talk choice, so openStream can follow at
// once. It may be called without a player: the timers, a running resolve and the surface are still
// put back.
void VideoWidget::stopPlayer()
{
    cancelP2PResolve();
    // Has to come before m_pPlayer is cleared below: without a player it returns at once and the
    // peer would go on sending.
    releaseP2PStream();
    m_bPlaying = false;
    m_timerReconn.stop();
    m_timerProgress.stop();
    ui->widgetVideo->setVideoActive(false);
    if (m_pPlayer) {
        // The record-wanted flag stays: the next PLAYING starts a new file.
        stopRecord();
        setMicphone(false);
        CVideoPlayer* p = m_pPlayer;
        // Cleared before the delete, so that a slot running during the teardown finds no player,
        // and the raised number drops codes still in the queue.
        m_pPlayer = nullptr;
        ++m_nPlayerGen;
        delete p;
        // The next player starts playing.
        updatePauseButton();
    }
}

int VideoWidget::talkDeviceIndex()
{
    // No choice made yet: the first capture device. A chosen one that is gone (unplugged,
    // renamed) must not send some other microphone to the camera.
    const QString name = getAudioDevice();
    if (name.isEmpty())
        return 0;
    const int index = CWAudioCapture::getDeviceIndex(name.toLocal8Bit().constData());
    if (index < 0)
        log_print_lv(LOG_LV_WARN, "[VideoWidget] audio device \"%s\" not found, no talk-back sound\r\n",
                     name.toLocal8Bit().constData());
    return index;
}

void VideoWidget::slotMicphone()
{
    // The backchannel is chosen before play(): switching talk-back opens the stream anew.
    if (!m_pPlayer)
        return;
    stopPlayer();
    ui->widgetVideo->setText(QString());
    // Flipped between the stop and the opening, because openStream reads it to choose the capture
    // device and the back channel.
    m_bTalk = !m_bTalk;
    openStream();
    if (m_pPlayer)
        setMicphone(m_pPlayer->getBCDataFlag() == 0);
}

void VideoWidget::setMicphone(bool on)
{
    if (m_pPlayer)
        m_pPlayer->switchBCDataFlag();
    if (!m_pFloatWidget)
        return;
    showButtonState(m_pFloatWidget->ui->btnMic, on, ":/res/Resources/stopmic.png", ":/res/Resources/mic.png",
                    tr("Stop microphone"), tr("Microphone"));
}

// Empties the tile for good: with no address left slotReconn does nothing. Render mode, volume and
// mute are kept for the next stream. The held moves come first, so their Stops are sent while the
// tile is still whole.
void VideoWidget::slotCloseVideo()
{
    stopKeyMove();
    closePanel();
    stopPlayer();
    m_bStalled = false;
    m_sUrl.clear();
    m_sAcct.clear();
    m_sPass.clear();
    m_sIp.clear();
    m_bRecordWanted = false;
    m_nPort = 0;
    m_timerP2PWatch.stop();
    m_bP2PWaitDevice = false;
    ui->widgetVideo->setText(QString());
    m_pTimerFloat->stop();
}

void VideoWidget::slotStop()
{
    slotCloseVideo();
}

// Reached from the timer, the P2P watch, a replaced native window and slotPlay. The test here
// keeps each of them from reopening a closed or stalled tile.
void VideoWidget::slotReconn()
{
    if (m_sUrl.isEmpty() || m_bStalled)
        return;
    stopPlayer();
    openStream();
}

void VideoWidget::slotPlayerNotify(int event)
{
    // A direct caller with another player's codes is ignored like a stale queued one.
    QObject* from = sender();
    if (from && from != m_pPlayer)
        return;

    // Each code counts as not playing until its case says otherwise. Just PLAYING and RESUMED do,
    // and the surface follows at the end: video for these two, black with the status text for the
    // rest.
    m_bPlaying = false;
    VideoSubWidget* s = ui->widgetVideo;
    switch (event) {
    // Sets no text, so the reason given by the code before it stays readable while the retry is
    // waiting.
    case PLAYER_STOPPED:
        // The session also ends this way after a refused password; retrying that would only
        // repeat the refusal (and lock accounts on cameras that count them).
        if (!m_bStalled)
            m_timerReconn.start(VIDEO_RECONNECT_MS);
        break;
    case PLAYER_CONNECTING:
        s->setText(tr("Connecting"));
        break;
    case PLAYER_CONNFAIL: {
        // A refused certificate says so, with both fingerprints on the tool tip.
        QString detail;
        const QString cert = m_pPlayer ? m_pPlayer->certificateNotice(&detail) : QString();
        s->setText(cert.isEmpty() ? tr("Connect failed") : cert);
        appSetPlainToolTip(s, detail);
        m_timerReconn.start(VIDEO_RECONNECT_MS);
        break;
    }
    case PLAYER_PLAYING: {
        // A certificate taken on first use stays visible where the operator points.
        QString detail;
        if (m_pPlayer)
            m_pPlayer->certificateNotice(&detail);
        appSetPlainToolTip(s, detail);
        s->setText(QString());
        m_bPlaying = true;
        m_bStalled = false;
        updatePtzVisible();
        // The player is a fresh one after each opening and knows nothing of the tile's volume and
        // mute, so they are handed over again.
        applyVolume();
        if (m_bRecordWanted)
            startRecord();
        break;
    }
    case PLAYER_NOSIGNAL:
        s->setText(tr("NO Signal"));
        m_timerReconn.start(VIDEO_RECONNECT_MS);
        break;
    case PLAYER_RESUMED:
        s->setText(QString());
        // The session recovered by itself. A retry armed by an earlier failure code would
        // otherwise tear down a stream that works.
        m_timerReconn.stop();
        m_bPlaying = true;
        break;
    case PLAYER_AUTHFAIL: {
        // A replay URI may name another host than the device, which gets no login: say which
        // host asked. No login configured at all is no refused one.
        const QString host = m_nReplay ? QtUrl::split(m_sUrl).host : QString();
        if (m_pPlayer && m_pPlayer->lastStatusText() == RTSP_AUTH_REQUIRED_TEXT)
            s->setText(host.isEmpty() ? tr("Authentication required") : tr("Authentication required: %1").arg(host));
        else
            s->setText(host.isEmpty() ? tr("Authenticate failed") : tr("Authenticate failed: %1").arg(host));
        // From here slotReconn refuses, and a STOPPED that follows does not arm the timer. The
        // operator gets out of it with play, or by opening a stream on the tile again.
        m_bStalled = true;
        m_timerReconn.stop();
        break;
    }
    case PLAYER_NODATA:
        s->setText(tr("NO Data"));
        m_timerReconn.start(VIDEO_RECONNECT_MS);
        break;
    case PLAYER_TIMEOUT:
        s->setText(tr("Connection timed out"));
        m_timerReconn.start(VIDEO_RECONNECT_MS);
        break;
    case PLAYER_STATUSERR: {
        // The server's own words ("404 Not Found"), shown as plain text; a stream may come
        // back, so retry.
        QString why = m_pPlayer ? m_pPlayer->lastStatusText() : QString();
        // Line breaks and control characters become spaces, and simplified() then folds runs of
        // them into one: "404 Not", a line break and "Found" end up as "404 Not Found". Words made
        // of such characters alone come out empty and give way to the general text.
        for (QChar& c : why)
            if (!c.isPrint())
                c = QLatin1Char(' ');
        why = why.simplified();
        s->setText(why.isEmpty() ? tr("Stream refused") : why);
        m_timerReconn.start(VIDEO_RECONNECT_MS);
        break;
    }
    case PLAYER_NOCODEC:
        s->setText(tr("Unsupported codec"));
        m_bStalled = true;
        m_timerReconn.stop();
        break;
    default:
        s->setText(QString());
        break;
    }
    // After the switch on purpose, since the cases decide m_bPlaying.
    s->setVideoActive(m_bPlaying);
    if (m_bPlaying)
        m_pTimerFloat->start(1000);
}

void VideoWidget::slotDragDroped(QString url, QString acct, QString pass, QString ip, int port)
{
    // A dropped device is played live: replay 0 and an empty range, whatever the tile replayed
    // before.
    playUrl(url, acct, pass, ip, port, 0, 0, 0);
    if (QtUrl::isP2PStream(url) || !g_pDevData)
        return;
    ONVIF_DEVICE_EX* dev = g_pDevData->findDevice(ip, port);
    if (dev)
        log_print_lv(LOG_LV_INFO, "[VideoWidget] DragDrop LAN → startP2PPlay (LAN mode)\n");
    // The device tree's P2P play is bound here together with the P2P opening of a tile.
}

void VideoWidget::slotSwitchStream()
{
    if (m_sUrl.isEmpty())
        return;
    loseCurrent();
    if (m_pFloatWidget)
        m_pFloatWidget->setPTZVisible(false);

    if (QtUrl::isP2PStream(m_sUrl)) {
        // Chosen from the kind still showing, so this line must stay above the flip: on SUB the
        // next number is 1 and the kind becomes MAIN, otherwise it is 3 and the kind becomes SUB.
        m_nP2PStreamNumber = m_nStreamKind == VIDEO_STREAM_SUB ? 1 : 3;
        m_nStreamKind = m_nStreamKind == VIDEO_STREAM_SUB ? VIDEO_STREAM_MAIN : VIDEO_STREAM_SUB;
        QString next = DeviceUtils::normalizeStreamName(m_sUrl, m_nP2PStreamNumber);
        playUrl(next, m_sAcct, m_sPass, m_sIp, m_nPort, 0, 0, 0);
        updateStreamTip();
        return;
    }

    ONVIF_DEVICE_EX* dev = g_pDevData ? g_pDevData->findDevice(m_sIp, m_nPort) : nullptr;
    if (!dev)
        return;
    m_nStreamKind = m_nStreamKind == VIDEO_STREAM_SUB ? VIDEO_STREAM_MAIN : VIDEO_STREAM_SUB;
    const char* kind = m_nStreamKind == VIDEO_STREAM_MAIN ? "MAIN" : "SUB";
    log_print_lv(LOG_LV_INFO, "[StreamSwitch] Widget=%p switching to %s\n", (void*)this, kind);
    // A negative channel counts as the first one: -1 asks for channel 0.
    int channel = m_nChannel < 0 ? 0 : m_nChannel;
    QString next = DeviceUtils::selectNvrVideoSource(dev, channel, m_nStreamKind);
    if (next.isEmpty()) {
        log_print_lv(LOG_LV_WARN, "[StreamSwitch] No RTSP for requested stream\n");
        return;
    }
    log_print_lv(LOG_LV_INFO, "[StreamSwitch] widget=%p cam=%d stream=%s\n", (void*)this, m_nChannel, kind);
    // The device was found by the tile's own host and port, so those stay.
    playUrl(next, fieldText(dev->username), fieldText(dev->password), m_sIp, m_nPort, 0, 0, 0);
    updateStreamTip();
}

// Stores the mode for the next opening and leaves a running player as it is; the two menu slots
// below also tell the player. 1 fills the window, 0 keeps the aspect ratio.
void VideoWidget::setRenderMode(int mode)
{
    m_nRenderMode = mode;
}

void VideoWidget::slotFillWhole()
{
    m_nRenderMode = 1;
    if (m_pPlayer)
        m_pPlayer->setRenderMode(1);
}

void VideoWidget::slotKeepAspectRatio()
{
    m_nRenderMode = 0;
    if (m_pPlayer)
        m_pPlayer->setRenderMode(0);
}

void VideoWidget::slotSizeChanged(QSize size)
{
    // The renderer works in device pixels.
    const qreal dpr = ui->widgetVideo->devicePixelRatioF();
    if (m_pPlayer)
        m_pPlayer->setWindowSize(video_window_size(qRound(size.width() * dpr), qRound(size.height() * dpr)));
}

void VideoWidget::slotPlay()
{
    // Play on a stalled tile is the operator's one more try, on a fresh player.
    if (m_bStalled) {
        // Cleared first, because slotReconn returns at once on a stalled tile.
        m_bStalled = false;
        slotReconn();
        return;
    }
    if (m_pPlayer)
        m_pPlayer->play();
}

void VideoWidget::setPooled(bool pooled)
{
    m_bPooled = pooled;
    applyVolume();
}

// Mute reaches the player as volume 0, while m_nVolume keeps the level to go back to.
void VideoWidget::applyVolume()
{
    if (m_pPlayer)
        m_pPlayer->setVolume(isMuted() ? 0 : m_nVolume);
}

// The panel shows the tile's sound: its slider the volume, its button and "mute" the mute.
void VideoWidget::syncVolumeControls()
{
    if (!m_pFloatWidget)
        return;
    Ui::FloatWidget* f = m_pFloatWidget->ui;
    f->btnVolume->setProperty("mute", m_bMuted);
    f->btnVolume->setIcon(QIcon(m_bMuted ? ":/res/Resources/mute.png" : ":/res/Resources/volume.png"));
    // Setting the value from code raises no actionTriggered, so this does not come back through
    // slotVolumeChanged.
    f->sliderVolume->setValue(m_nVolume);
}

void VideoWidget::slotMute()
{
    // Without a player there is nothing to silence, and the button stays as it is.
    if (!m_pPlayer)
        return;
    // Mutes without toggling: a second call changes nothing, and slotVolume is the way back.
    m_bMuted = true;
    applyVolume();
    syncVolumeControls();
}

// The button toggles the mute; unmuting brings back the slider's volume.
void VideoWidget::slotVolume()
{
    if (!m_pPlayer || !m_pFloatWidget)
        return;
    // The slider can be moved while the tile is muted, which slotVolumeChanged ignores. So its
    // value is read at the moment of unmuting, and kept within 0 to 255.
    m_bMuted = !m_bMuted;
    if (!m_bMuted)
        m_nVolume = qBound(0, m_pFloatWidget->ui->sliderVolume->value(), 255);
    applyVolume();
    syncVolumeControls();
}

// Connected to the slider's actionTriggered: the argument is the action, not the value. The
// slider's position is already the new one there.
void VideoWidget::slotVolumeChanged(int)
{
    if (!m_pFloatWidget || m_bMuted)
        return;
    m_nVolume = qBound(0, m_pFloatWidget->ui->sliderVolume->sliderPosition(), 255);
    applyVolume();
}

// A snapshot of what the player reports now. Without a player the defaults go back, so a reader
// has to look at hasPlayer first. The frame rate is cut to a whole number: 29.97 would read 29.
VideoMediaFacts VideoWidget::mediaFacts() const
{
    VideoMediaFacts f;
    if (!m_pPlayer)
        return f;
    f.hasPlayer = true;
    f.url = m_sUrl;
    f.videoCodec = m_pPlayer->getVideoCodec();
    f.width = m_pPlayer->getVideoWidth();
    f.height = m_pPlayer->getVideoHeight();
    f.frameRate = (int)m_pPlayer->getFrameRate();
    f.audioCodec = m_pPlayer->getAudioCodec();
    f.sampleRate = m_pPlayer->getSampleRate();
    f.channels = m_pPlayer->getChannels();
    return f;
}

void VideoWidget::slotMediaInfo()
{
    // A copy: the view runs modally, and the hook's owner may change meanwhile.
    const VideoMediaInfoHook hook = mediaInfoHook();
    if (hook)
        hook(mediaFacts());
}

void VideoWidget::slotProgress()
{
    // A P2P player reports no state codes: the first decoded picture ends the waiting text.
    if (isP2P() && m_pPlayer && m_bPlaying && m_pPlayer->getVideoWidth() > 0 && !ui->widgetVideo->videoActive()) {
        ui->widgetVideo->setText(QString());
        ui->widgetVideo->setVideoActive(true);
    }
    if (!m_pPlayer || !m_pPlayer->isPlaying() || !m_pFloatWidget)
        return;
    // The slider gets the share played, in percent: 30 s of 120 s gives 25, a time past the end
    // gives 100, and a duration of 0 gives 0. The product is taken in 64 bits, so long recordings
    // do not overflow it.
    const int64_t t = m_pPlayer->getPlayTime();
    const int64_t d = m_pPlayer->getDuration();
    QSlider* slider = m_pFloatWidget->ui->sliderProgress;
    // The operator's drag, or a seek by key or wheel still to go, wins over the clock.
    if (!slider->isSliderDown() && !m_pFloatWidget->isSeekPending())
        slider->setValue(d > 0 ? (int)std::min<int64_t>(std::max<int64_t>(t * 100 / d, 0), 100) : 0);
    m_pFloatWidget->setElapse(t);
    m_pFloatWidget->setDuration(d);
}

// The button offers what a click does next.
void VideoWidget::updatePauseButton()
{
    if (!m_pFloatWidget)
        return;
    showButtonState(m_pFloatWidget->ui->btnPause, m_pPlayer && m_pPlayer->isPaused(), ":/res/Resources/btn_play.png",
                    ":/res/Resources/btn_pause.png", tr("Play"), tr("Pause"));
}

void VideoWidget::slotPause()
{
    if (!m_pPlayer)
        return;
    m_pPlayer->pause();
    updatePauseButton();
}
// Just asks for a picture: it comes back later through snapshoted and is saved in slotSnapshoted.
// The format asked for here has to match the RGB888 that slotSnapshoted reads.
void VideoWidget::slotSnapshot()
{
    if (m_pPlayer)
        m_pPlayer->snapshot(VIDEO_SNAPSHOT_RGB24);
}

void VideoWidget::slotRecord()
{
    if (!m_pPlayer)
        return;
    if (m_pPlayer->isRecording())
        stopRecord();
    else
        startRecord();
    // Read back from the player instead of assumed: a recording that could not start leaves the
    // wish off, and a later reconnect does not try it again.
    m_bRecordWanted = m_pPlayer->isRecording();
}

void VideoWidget::updateRecordButton()
{
    if (!m_pFloatWidget)
        return;
    showButtonState(m_pFloatWidget->ui->btnRecord, m_pPlayer && m_pPlayer->isRecording(),
                    ":/res/Resources/stop_record.png", ":/res/Resources/video_record.png", tr("Stop video record"),
                    tr("Video record"));
}

// Also called on PLAYING after a reconnect, when a recording was wanted. A running one is left
// alone, so a repeated call does not split the file.
void VideoWidget::startRecord()
{
    if (!m_pPlayer || m_pPlayer->isRecording())
        return;
    // The default folder is made on the first recording, not at start.
    makeMediaFolder(getRecordPath());
    if (m_pPlayer->record(m_sIp))
        updateRecordButton();
}

void VideoWidget::stopRecord()
{
    if (!m_pPlayer || !m_pPlayer->isRecording())
        return;
    m_pPlayer->stopRecord();
    updateRecordButton();
}

// The recording ended by itself (the disk refused a write): the stream plays on.
void VideoWidget::slotRecordFailed(QString reason)
{
    // Asked of the player directly: the tile's own stopRecord() does nothing when the player no
    // longer reports a recording.
    if (m_pPlayer)
        m_pPlayer->stopRecord();
    // Otherwise the next PLAYING would start a recording again on the disk that has just refused
    // one.
    m_bRecordWanted = false;
    updateRecordButton();
    log_print_lv(LOG_LV_ERROR, "[VideoWidget] recording ended: %s\n", reason.toUtf8().constData());
    // Not modal: the wall goes on while the operator reads it.
    QMessageBox* box = new QMessageBox(QMessageBox::Warning, tr("Tips"),
                                       tr("Video record stopped.\nReason:\n") + reason, QMessageBox::Ok);
    appMakePlain(box);
    // The box has no parent to delete it and is not waited for, so it has to delete itself when
    // closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Returns the path written, or an empty string when encoding, opening or writing failed. The
// picture is encoded in memory before a file is opened, so a failed encoding leaves nothing on the
// disk.
QString VideoWidget::saveSnapshot(const QImage& image, const QString& folder, const QString& ip,
                                  const QDateTime& now)
{
    QDir().mkpath(folder);
    char safe[AVI_NAME_MAX];
    avi_safe_file_name(ip.toUtf8().constData(), safe, sizeof(safe));
    const QString stem = getTimestampFileName(QString::fromUtf8(safe), QString(), now);
    QByteArray jpeg;
    {
        // The block closes the buffer and ends the writer before jpeg is written out below.
        QBuffer buf(&jpeg);
        buf.open(QIODevice::WriteOnly);
        QImageWriter w(&buf, "JPG");
        w.setQuality(VIDEO_SNAPSHOT_QUALITY);
        if (!w.write(image))
            return QString();
    }
    // Never over an existing file: two snapshots in one millisecond get "_1", "_2", ...
    for (int i = 0; i < AVI_UNIQUE_TRIES; i++) {
        const QString path = folder + "/" + stem + (i ? QString("_%1").arg(i) : QString()) + ".jpg";
        QFile f(path);
        // NewOnly checks and creates in one step, so a file made by someone else in between is not
        // overwritten. A failure with the file present means the name is taken and the next one is
        // tried; a failure without it means the folder refuses, and another name would not help.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (f.exists())
                continue;
            return QString();
        }
        // write() may just fill the buffer of QFile, so a full disk can show up first at flush().
        // The partial file is removed, so a path returned stands for a whole picture.
        if (f.write(jpeg) != jpeg.size() || !f.flush()) {
            f.close();
            f.remove();
            return QString();
        }
        return path;
    }
    return QString();
}
// The panel's progressChanged: once per press of the mouse, where it is let go, and once per
// run of key or wheel steps, where they stop. The argument is the action.
void VideoWidget::slotProgressChanged(int)
{
    if (!m_pPlayer || !m_pFloatWidget)
        return;
    QSlider* slider = m_pFloatWidget->ui->sliderProgress;
    if (slider->isSliderDown())
        return;
    // The position is a percentage, as slotProgress sets it, and not a time.
    m_pPlayer->seek(slider->sliderPosition());
}
// Owns the frame from here on and frees it on both ways out. av_frame_free accepts a null frame,
// so one branch serves a missing frame and one without data.
void VideoWidget::slotSnapshoted(AVFrame* frame)
{
    if (frame == nullptr || frame->data[0] == nullptr) {
        av_frame_free(&frame);
        return;
    }
    // Encoded before anything else runs: the image only borrows the frame's plane.
    QImage image(frame->data[0], frame->width, frame->height, frame->linesize[0], QImage::Format_RGB888);
    const QString folder = getSnapshotPath();
    QString path = saveSnapshot(image, folder, m_sIp, QDateTime::currentDateTime());
    av_frame_free(&frame);
    if (!path.isEmpty()) {
        appInformation(nullptr, tr("Tips"), tr("Snapshot successful.\nSaved to:\n") + path);
    } else {
        path = folder + "/" + getTimestampFileName(m_sIp, ".jpg");
        appInformation(nullptr, tr("Tips"), tr("Write file failed.\nSave path:\n") + path);
    }
}
/* ---- P2P opening ---- */

void VideoWidget::cancelP2PResolve()
{
    // While this is off, onP2PUrlResolved ignores a result that comes in, for instance one queued
    // just before the tile was closed.
    m_bResolvePending = false;
    if (m_pResolveTimer) {
        m_pResolveTimer->stop();
        m_pResolveTimer->deleteLater();
        m_pResolveTimer = nullptr;
    }
}

bool VideoWidget::resolveP2PUrl(const QString& url, QString* deviceId, QString* token, const QString& device)
{
    return p2pResolveStreamUrl(url, device, deviceId, token);
}

// Asks once right away and then at intervals, until an answer is in or the tries are used up.
// Unless cancelled, it ends in one p2pUrlResolved, where an empty id means that it gave up.
void VideoWidget::startP2PResolve(const QString& url)
{
    cancelP2PResolve();
    m_bResolvePending = true;
    QString deviceId, token;
    const QString device = m_sIp;
    if (resolveP2PUrl(url, &deviceId, &token, device)) {
        emit p2pUrlResolved(deviceId, token);
        return;
    }
    QTimer* timer = new QTimer(this);
    timer->setInterval(VIDEO_P2P_RESOLVE_MS);
    m_pResolveTimer = timer;
    // Starts at 1 for the try above. With a limit of 5 the timer would ask four more times: the
    // count reaches 5 on the fourth tick and the result goes out, found or not. It is shared
    // because the lambda outlives this function.
    auto attempts = std::make_shared<int>(1);
    connect(timer, &QTimer::timeout, this, [this, timer, url, device, attempts]() {
        // The member names the timer in charge; a tick of one since replaced must not report.
        if (m_pResolveTimer != timer)
            return;
        QString id, tok;
        const bool ok = resolveP2PUrl(url, &id, &tok, device);
        ++*attempts;
        if (!ok && *attempts < VIDEO_P2P_RESOLVE_TRIES)
            return;
        timer->stop();
        timer->deleteLater();
        m_pResolveTimer = nullptr;
        emit p2pUrlResolved(ok ? id : QString(), ok ? tok : QString());
    });
    timer->start();
}

// The second half of a P2P opening: builds the player on the surface and hands it to the device's
// peer, which feeds it. Neither play() nor a login is given here, unlike in openStream.
void VideoWidget::onP2PUrlResolved(QString deviceId, QString token)
{
    (void)token;
    // A resolution of an opening that has since been closed or replaced.
    if (!m_bResolvePending || !isP2P())
        return;
    m_bResolvePending = false;
    VideoSubWidget* s = ui->widgetVideo;
    if (deviceId.isEmpty()) {
        s->setText(tr("Device offline (P2P)"));
        // A retry already counting down keeps its time. The watch runs beside it and may reopen
        // sooner.
        if (!m_timerReconn.isActive())
            m_timerReconn.start(VIDEO_RECONNECT_MS);
        waitForP2PDevice();
        return;
    }

    const uintptr_t window = (uintptr_t)s->winId();
    m_pPlayer = createVideoPlayer(this);
    if (!m_pPlayer) {
        log_print_lv(LOG_LV_ERROR, "[VideoWidget] no player available.\r\n");
        s->setText(tr("Renderer init failed"));
        return;
    }
    const quint64 gen = ++m_nPlayerGen;
    connect(m_pPlayer, &CVideoPlayer::notify, this, [this, gen](int code) {
        if (gen == m_nPlayerGen)
            slotPlayerNotify(code);
    }, Qt::QueuedConnection);
    connect(m_pPlayer, &CVideoPlayer::snapshoted, this, [this, gen](AVFrame* frame) {
        if (gen == m_nPlayerGen)
            slotSnapshoted(frame);
        else
            av_frame_free(&frame);
    }, Qt::QueuedConnection);
    connect(m_pPlayer, &CVideoPlayer::recordFailed, this, [this, gen](QString reason) {
        if (gen == m_nPlayerGen)
            slotRecordFailed(reason);
    }, Qt::QueuedConnection);
    m_pPlayer->setRecordSettings(getRecordPath(), getRecordSize(), getRecordTime());
    m_pPlayer->setRenderMode(m_nRenderMode);
    slotSizeChanged(ui->widgetVideo->size());
    m_pPlayer->setShown(ui->widgetVideo->seen());
    if (!m_pPlayer->open(m_sUrl, window)) {
        s->setText(tr("Renderer init failed"));
        return;
    }

    P2PRegistryIface* reg = p2pRegistry();
    std::shared_ptr<P2PPeerIface> peer = reg ? reg->findPeer(deviceId) : nullptr;
    if (!peer) {
        s->setText(tr("P2P not connected"));
        // The player stays without a source meanwhile. When the watch finds the device again,
        // slotReconn deletes this player and opens a new one.
        waitForP2PDevice();
        return;
    }
    // The peer refuses when the stream cannot be attached. The player is dropped at once and no
    // retry is armed, so the text stays until the operator acts.
    if (!peer->attachPlayer(m_sUrl, m_pPlayer)) {
        s->setText(tr("P2P Stream is already running"));
        CVideoPlayer* p = m_pPlayer;
        m_pPlayer = nullptr;
        ++m_nPlayerGen;
        delete p;
        return;
    }
    // Set only once the attach succeeded: releaseP2PStream closes the stream on the peer kept
    // here, and must not close one this tile did not get.
    m_p2pPeer = peer;
    m_bP2PWaitDevice = false;
    // Start of the wait for the first data; slotP2PWatch measures a pending stream against it.
    m_p2pAttachClock.start();
    s->setText(tr("Waiting for P2P video..."));
    // Set by hand, as no state code will do it. It lets the hover panel open, and slotProgress
    // switches the surface to video once the player knows a picture width.
    m_bPlaying = true;
    m_timerProgress.start(1000);
}

void VideoWidget::waitForP2PDevice()
{
    m_bP2PWaitDevice = true;
    if (!m_timerP2PWatch.isActive())
        m_timerP2PWatch.start();
}

void VideoWidget::loseP2PStream()
{
    log_print_lv(LOG_LV_WARN, "[VideoWidget] P2P stream lost: its channel closed or brought nothing for %d ms\r\n",
                 VIDEO_P2P_NODATA_MS);
    // The player goes with the stream: its last picture must not stand for a live one.
    stopPlayer();
    ui->widgetVideo->setText(tr("NO Data"));
    // After stopPlayer, which stops this timer as well. Retry and watch then run side by side, and
    // whichever comes first reopens the stream.
    m_timerReconn.start(VIDEO_RECONNECT_MS);
    waitForP2PDevice();
}

// Does one of two jobs per tick. With a peer attached it checks that the stream still brings data;
// without one it looks whether the device is back. It keeps still while a resolve is out, and
// stops itself once the tile no longer holds a P2P address.
void VideoWidget::slotP2PWatch()
{
    if (!isP2P()) {
        m_timerP2PWatch.stop();
        return;
    }
    if (m_bResolvePending || m_bStalled)
        return;
    if (m_p2pPeer && m_pPlayer) {
        // A stream the peer does not know is lost at once. A pending one is measured from the
        // tile's own attach, a running one by the idle time the peer reports, both against
        // VIDEO_P2P_NODATA_MS.
        const P2PStreamHealth h = m_p2pPeer->streamHealth(m_sUrl);
        const bool lost = h.state == P2P_STREAM_NONE ||
                          (h.state == P2P_STREAM_PENDING && m_p2pAttachClock.elapsed() >= VIDEO_P2P_NODATA_MS) ||
                          (h.state == P2P_STREAM_RUNNING && h.idleMs >= VIDEO_P2P_NODATA_MS);
        if (lost)
            loseP2PStream();
        return;
    }
    if (!m_bP2PWaitDevice)
        return;
    // The camera is back once its record resolves again and its site's link stands: reopen now
    // rather than at the next reconnect.
    QString id, token;
    if (!resolveP2PUrl(m_sUrl, &id, &token, m_sIp))
        return;
    P2PRegistryIface* reg = p2pRegistry();
    std::shared_ptr<P2PPeerIface> peer = reg ? reg->findPeer(id) : nullptr;
    // A peer alone is not enough: reopening before its control channel is open would tear the tile
    // down on each tick for nothing.
    if (peer && peer->isControlChannelOpen())
        slotReconn();
}

void VideoWidget::releaseP2PStream()
{
    if (!m_pPlayer || !isP2P())
        return;
    // Moved out first, so that the member is already empty when the peer is called and a second
    // release finds nothing to close.
    std::shared_ptr<P2PPeerIface> peer = std::move(m_p2pPeer);
    m_p2pPeer.reset();
    if (!peer) {
        log_print_lv(LOG_LV_WARN, "[VideoWidget] No peer found while closing P2P video.\r\n");
        return;
    }
    // Both calls come before stopPlayer deletes the player this peer was given.
    peer->sendCloseStream(m_sUrl);
    peer->stopRtspBridge(m_sUrl);
}
void VideoWidget::refreshPresets()
{
    if (m_pFloatWidget)
        m_pFloatWidget->refreshPresets();
}

// ---- selection, hover, full screen, menu, keys ----

void VideoWidget::setSelected(bool selected)
{
    m_bSelected = selected;
    update();
}

void VideoWidget::slotWidgetSelecting()
{
    if (!m_bSelected)
        emit widgetSelecting(this);
    // The former tile gives up the mark through its own loseCurrent, so a camera it is still
    // turning by key gets its Stop.
    if (g_pCurrentWidget && g_pCurrentWidget != this)
        g_pCurrentWidget->loseCurrent();
    g_pCurrentWidget = this;
    // Separate from being current: it falls when the pointer leaves the tile, while the tile may
    // stay current. The keys need both, so after leaving it takes a new click to steer.
    m_bActive = true;
    updatePtzVisible();
}

void VideoWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        slotWidgetSelecting();
    QWidget::mousePressEvent(e);
}

bool VideoWidget::event(QEvent* e)
{
    if (e->type() == QEvent::Enter)
        onHover(true);
    else if (e->type() == QEvent::Leave || e->type() == QEvent::Hide)
        onHover(false);
    return QWidget::event(e);
}

// In screen coordinates, because the panel is placed by them and its geometry is compared with
// QCursor::pos().
QRect VideoWidget::panelGeometry() const
{
    return QRect(mapToGlobal(ui->widgetVideo->pos()), ui->widgetVideo->size());
}

void VideoWidget::closePanel()
{
    if (!m_pFloatWidget)
        return;
    // Hidden first: a pad button held right now gets its Stop before the panel goes.
    m_pFloatWidget->hide();
    m_pFloatWidget->stopHeldMove();
    // Not deleted at once: the panel's own stop signal leads here through slotStop, so its code is
    // still running. A later hover builds a new panel, which it must, as a panel is made for one
    // device address.
    m_pFloatWidget->deleteLater();
    m_pFloatWidget = nullptr;
}

// Builds the panel on the first hover over a playing tile and reuses it until the tile is closed.
// The buttons, geometry and duration are brought up to date each time before it is shown.
void VideoWidget::onHover(bool enter)
{
    if (enter && m_bPlaying) {
        if (!m_pFloatWidget) {
            FloatWidget* f = new FloatWidget(m_sIp, m_nPort, this);
            m_pFloatWidget = f;
            // Queued, because switching closes this very panel: its handler has to return first.
            connect(f, &FloatWidget::switchStreamRequested, this, &VideoWidget::slotSwitchStream,
                    Qt::QueuedConnection);
            connect(f, &FloatWidget::play, this, &VideoWidget::slotPlay);
            connect(f, &FloatWidget::pause, this, &VideoWidget::slotPause);
            connect(f, &FloatWidget::stop, this, &VideoWidget::slotStop);
            connect(f, &FloatWidget::micphone, this, &VideoWidget::slotMicphone);
            connect(f, &FloatWidget::snapshot, this, &VideoWidget::slotSnapshot);
            connect(f, &FloatWidget::record, this, &VideoWidget::slotRecord);
            connect(f, &FloatWidget::volume, this, &VideoWidget::slotVolume);
            connect(f, &FloatWidget::volumeChanged, this, &VideoWidget::slotVolumeChanged);
            connect(f, &FloatWidget::widgetSelecting, this, &VideoWidget::slotWidgetSelecting);
            connect(f, &FloatWidget::doubleClicked, this, &VideoWidget::slotFullscreen);
            connect(f, &FloatWidget::contextMenu, this, &VideoWidget::slotContextMenu);
            connect(f, &FloatWidget::progressChanged, this, &VideoWidget::slotProgressChanged);
            connect(f, &FloatWidget::moveStopFailed, this, &VideoWidget::slotPanelStopFailed);
            syncVolumeControls();
        }
        showControls(isP2P());
        updateRecordButton();
        updatePauseButton();
        m_pFloatWidget->setGeometry(panelGeometry());
        if (m_pPlayer)
            m_pFloatWidget->setDuration(m_pPlayer->getDuration());
        updatePtzVisible();
        m_pFloatWidget->show();
        updateStreamTip();
        return;
    }
    // The pointer also leaves the tile when it moves onto the panel lying over it, so the cursor's
    // place decides and not the event alone.
    if (m_pFloatWidget && !m_pFloatWidget->geometry().contains(QCursor::pos())) {
        m_pFloatWidget->hide();
        if (g_pCurrentWidget == this) {
            // With the pointer gone the arrow keys stop steering, so a move still held has to end
            // here.
            stopKeyMove();
            m_bActive = false;
        }
    }
    updateStreamTip();
}

// The tick catches what the events miss: a pointer that left the panel without the tile hearing of
// it, and a current tile that has meanwhile lost the selection.
void VideoWidget::slotFloatWidget()
{
    if (!m_pFloatWidget)
        return;
    if (!m_pFloatWidget->geometry().contains(QCursor::pos()))
        m_pFloatWidget->hide();
    if (g_pCurrentWidget == this && !m_bSelected)
        loseCurrent();
}

// Shows the common controls first and then takes away those a P2P stream does not offer: volume,
// microphone, seeking and focus. Pause, record and snapshot stay.
void VideoWidget::showControls(bool p2p)
{
    if (!m_pFloatWidget)
        return;
    Ui::FloatWidget* f = m_pFloatWidget->ui;
    for (QWidget* w : std::initializer_list<QWidget*>{f->btnPause, f->btnVolume, f->sliderVolume, f->btnMic,
                                                      f->btnRecord, f->btnSnapshot, f->sliderProgress,
                                                      f->btnFocusMove})
        w->show();
    if (!p2p)
        return;
    for (QWidget* w : std::initializer_list<QWidget*>{f->btnVolume, f->sliderVolume, f->btnMic, f->sliderProgress,
                                                      f->btnFocusMove})
        w->hide();
    m_pFloatWidget->setPTZVisible(false);
}

void VideoWidget::slotPanelStopFailed()
{
    ui->widgetVideo->setText(tr("PTZ stop failed: the camera may still be moving"));
}

bool VideoWidget::hasPtz()
{
    if (isP2P())
        return false;
    const VideoPtzHooks& h = ptzHooks();
    return h.hasPtz ? h.hasPtz(m_sIp, m_nPort) : false;
}

void VideoWidget::updatePtzVisible()
{
    if (!m_pFloatWidget)
        return;
    if (isP2P()) {
        m_pFloatWidget->setPTZVisible(false);
        return;
    }
    // Asked first: its node fetch runs even when the rest rules the controls out.
    const bool ptz = hasPtz();
    // The controls need room: on a surface of 320 by 180 they stay hidden, as the height is below
    // 200.
    const QSize s = ui->widgetVideo->size();
    m_pFloatWidget->setPTZVisible(ptz && g_pCurrentWidget == this && m_bActive && s.width() >= 300 &&
                                  s.height() >= 200);
}

void VideoWidget::updateStreamTip()
{
    if (!m_pFloatWidget)
        return;
    // The tip names the stream a click leads to, not the one showing.
    m_pFloatWidget->ui->btnStream->setToolTip(m_nStreamKind == VIDEO_STREAM_SUB
                                                  ? QStringLiteral("Switch to MAIN stream (higher quality)")
                                                  : QStringLiteral("Switch to SUB stream (lower bandwidth)"));
}

void VideoWidget::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_pFloatWidget)
        m_pFloatWidget->setGeometry(panelGeometry());
}

// Walks up the parents, and the first one that decides wins: a window marked isTopWindow allows
// full screen even when maximised, while a maximised parent below it forbids it. Without either
// the answer is yes.
bool VideoWidget::canFullscreen()
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (w->property("isTopWindow").toInt() != 0)
            return true;
        if (w->isMaximized())
            return false;
    }
    return true;
}

void VideoWidget::enterFullscreen()
{
    if (!canFullscreen())
        return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        w->hide();
    // Parent and geometry are noted before setParent(nullptr), which changes both. The hidden
    // parents are found again from this one.
    m_pParentBeforeFull = parentWidget();
    m_rectBeforeFull = geometry();
    setParent(nullptr);
    setWindowFlags(Qt::FramelessWindowHint);
    // Needed even if the tile was visible, since setParent() hides a widget.
    showMaximized();
    if (m_pFloatWidget)
        m_pFloatWidget->hide();
    // Brings the keys here whatever has the focus, so Escape can end full screen. slotResumeNormal
    // gives the keyboard back, and so does the destructor if the tile goes while still full
    // screen.
    grabKeyboard();
    m_bFullscreen = true;
}

void VideoWidget::slotResumeNormal()
{
    if (!m_bFullscreen)
        return;
    stopKeyMove();
    setParent(m_pParentBeforeFull);
    for (QWidget* w = m_pParentBeforeFull; w; w = w->parentWidget())
        w->show();
    showNormal();
    // The old geometry is relative to the old parent, so it is set after the tile is back inside
    // it.
    setGeometry(m_rectBeforeFull);
    if (m_pFloatWidget)
        m_pFloatWidget->hide();
    releaseKeyboard();
    m_bFullscreen = false;
}

void VideoWidget::slotFullscreen()
{
    if (m_bFullscreen)
        slotResumeNormal();
    else
        enterFullscreen();
}

// Offers what can be done now: the render mode not in use, and either the way into full screen or
// the way out. An empty list, on a tile without a stream, means no menu at all.
QList<QAction*> VideoWidget::contextActions()
{
    QList<QAction*> list;
    if (m_sUrl.isEmpty())
        return list;
    list << m_actCloseVideo;
    list << (m_nRenderMode == 1 ? m_actKeepAspect : m_actFillWhole);
    if (m_bFullscreen)
        list << m_actResumeNormal;
    else if (canFullscreen())
        list << m_actFullscreen;
    list << m_actMediaInfo;
    return list;
}

void VideoWidget::slotContextMenu(QPoint pos)
{
    QList<QAction*> actions = contextActions();
    if (actions.isEmpty())
        return;
    // The actions belong to the tile; the menu just lists them, and deleting it leaves them alive.
    QMenu* menu = new QMenu();
    menu->addActions(actions);
    menu->exec(pos);
    delete menu;
}

void VideoWidget::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        if (m_bFullscreen)
            slotResumeNormal();
        return;
    }
    if (!(m_bActive && g_pCurrentWidget == this && hasPtz())) {
        QWidget::keyPressEvent(e);
        return;
    }
    // A held arrow repeats its press. The move runs on until its Stop, so the first press is
    // enough.
    if (e->isAutoRepeat())
        return;
    // Half of full speed on ONVIF's generic scale of -1 to 1, with x to the right and y upwards.
    // An arrow sets one axis and leaves the other at 0, so two arrows do not add up to a diagonal.
    float x = 0, y = 0;
    switch (e->key()) {
    case Qt::Key_Left: x = -0.5f; break;
    case Qt::Key_Up: y = 0.5f; break;
    case Qt::Key_Right: x = 0.5f; break;
    case Qt::Key_Down: y = -0.5f; break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    const VideoPtzHooks& h = ptzHooks();
    if (!h.move)
        return;
    // A second arrow while one is held re-aims the running move; its Stop is still owed once.
    QString profile = h.move(m_sIp, m_nPort, x, y);
    // Nothing was sent, so nothing is owed for this key; a move held before it keeps its own Stop.
    if (profile.isEmpty())
        return;
    // The fields below hold one move. If the running one went to another device or profile, it
    // gets its Stop now, before its address is overwritten.
    if (m_nMoveKey && (m_sMoveIp != m_sIp || m_nMovePort != m_nPort || m_sMoveProfile != profile))
        stopKeyMove();
    m_nMoveKey = e->key();
    m_sMoveIp = m_sIp;
    m_nMovePort = m_nPort;
    m_sMoveProfile = profile;
}

// The latest arrow owns the move: with Left held and Up pressed after it, letting go of Left
// changes nothing and letting go of Up sends the Stop. Repeats of a held key also bring releases,
// which do not count.
void VideoWidget::keyReleaseEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        // The move this tile started is stopped even when the tile lost its marks meanwhile.
        if (m_nMoveKey) {
            if (!e->isAutoRepeat() && e->key() == m_nMoveKey)
                stopKeyMove();
            return;
        }
        break;
    default:
        break;
    }
    if (!(m_bActive && g_pCurrentWidget == this && hasPtz())) {
        QWidget::keyReleaseEvent(e);
        return;
    }
}

// Sends the Stop to the address and profile noted at the key press, whatever the tile shows now.
// Many paths lead here, and clearing the key first makes a further call do nothing.
void VideoWidget::stopKeyMove()
{
    if (!m_nMoveKey)
        return;
    m_nMoveKey = 0;
    const VideoPtzHooks& h = ptzHooks();
    // The answer may come long after the tile has gone, so the callback holds a guarded pointer
    // and stays silent then.
    QPointer<VideoWidget> self(this);
    auto said = [self](bool stopped) {
        if (!stopped && self)
            self->ui->widgetVideo->setText(tr("PTZ stop failed: the camera may still be moving"));
    };
    if (h.stop)
        h.stop(m_sMoveIp, m_nMovePort, m_sMoveProfile, said);
    else
        said(false);
    m_sMoveProfile.clear();
}

// Gives up the keys, with the Stop of a running move sent first. The shared pointer is cleared
// only if it names this tile, so another tile keeps its mark.
void VideoWidget::loseCurrent()
{
    stopKeyMove();
    m_bActive = false;
    if (g_pCurrentWidget == this)
        g_pCurrentWidget = nullptr;
}

void VideoWidget::focusOutEvent(QFocusEvent* e)
{
    // Without the focus the key's release goes to another widget, so the Stop cannot wait for it.
    stopKeyMove();
    QWidget::focusOutEvent(e);
}

void VideoWidget::hideEvent(QHideEvent* e)
{
    stopKeyMove();
    QWidget::hideEvent(e);
}

void VideoWidget::changeEvent(QEvent* e)
{
    // The whole window lost its activation: the release of an arrow or of a button held on the
    // panel may go elsewhere, so both moves are stopped now.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) {
        stopKeyMove();
        if (m_pFloatWidget)
            m_pFloatWidget->stopHeldMove();
    }
    QWidget::changeEvent(e);
}

void VideoWidget::paintEvent(QPaintEvent*)
{
    // In full screen the mark is left out, as there is no other tile beside it to tell it from.
    const bool marked = m_bSelected && !m_bFullscreen;
    QPainter p(this);
    p.fillRect(rect(), marked ? QColor(170, 85, 255) : QColor(20, 20, 20));
    // The surface leaves only the outer pixel free, so a grey outline there would hide the
    // selection altogether.
    p.setPen(marked ? QColor(170, 85, 255) : QColor(62, 68, 74));
    // A one pixel pen makes drawRect cover one pixel more than the size given: a tile 200 wide
    // passes 199, which keeps the right edge inside.
    p.drawRect(0, 0, width() - 1, height() - 1);
}
