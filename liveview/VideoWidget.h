#pragma once
// One tile of the live video wall. It plays one stream at a time through a fresh player per
// opening, shows the stream's state on its render surface and reconnects when the stream fails.
#include <stdint.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "VideoPlayer.h"

namespace Ui {
class VideoWidget;
}
class QAction;
class QMenu;
class VideoSubWidget;
class FloatWidget;
class P2PPeerIface;

#define VIDEO_RECONNECT_MS 5000
#define VIDEO_SNAPSHOT_RGB24 7          // application pixel format id of a snapshot
#define VIDEO_SNAPSHOT_QUALITY 90
#define VIDEO_STREAM_MAIN 0
#define VIDEO_STREAM_SUB 1
#define VIDEO_P2P_RESOLVE_MS 50         // between two lookups of a P2P address's device
#define VIDEO_P2P_RESOLVE_TRIES 20      // lookups before the device counts as offline
#define VIDEO_P2P_WATCH_MS 1000         // a P2P tile looks at its stream and its site this often
// A P2P stream whose channel brought nothing for this long is lost, as an RTSP stream is after
// its no-data passes; so is one whose channel the camera side never opened.
#define VIDEO_P2P_NODATA_MS 10000

// PTZ from the tile goes through these; the application installs them at start-up, until
// then no device does PTZ.
struct VideoPtzHooks
{
    std::function<bool(const QString& ip, int port)> hasPtz;
    // Starts a pan/tilt move; the profile token it went to, empty when nothing went out.
    std::function<QString(const QString& ip, int port, float x, float y)> move;
    // Stops the move on that profile; done(false), on the GUI thread, when the stop did not
    // reach the camera.
    std::function<void(const QString& ip, int port, const QString& profile, std::function<void(bool stopped)> done)>
        stop;
};

// What the tile's stream carries, for the media information view. Application codec ids; sizes,
// rates and channels 0 where the player does not know them.
struct VideoMediaFacts
{
    bool hasPlayer = false;     // false: the view opens with every field unset
    QString url;
    int videoCodec = 0;
    int width = 0;
    int height = 0;
    int frameRate = 0;          // pictures per second, truncated
    int audioCodec = 0;
    int sampleRate = 0;         // Hz
    int channels = 0;
};

// Opens the media information view; the view lives above the tiles, so the application installs
// it at start-up. Until then the tile's "Media information" does nothing.
typedef std::function<void(const VideoMediaFacts& facts)> VideoMediaInfoHook;

class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoWidget(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~VideoWidget() override;

    void playUrl(const QString& url, const QString& acct, const QString& pass, const QString& ip, int port,
                 int replay = 0, int64_t rangeStart = 0, int64_t rangeEnd = 0);
    // Taken by the next player only.
    void setRenderMode(int mode);
    int renderMode() const { return m_nRenderMode; }
    void setSelected(bool selected);
    bool isSelected() const { return m_bSelected; }
    void refreshPresets();
    CVideoPlayer* standbyPlayer() const { return m_pStandbyPlayer; }

    QString url() const { return m_sUrl; }
    QString acct() const { return m_sAcct; }
    QString pass() const { return m_sPass; }
    QString ip() const { return m_sIp; }
    int port() const { return m_nPort; }
    bool isPlaying() const { return m_bPlaying; }
    // The stream failed in a way a retry repeats (refused credentials, no playable codec):
    // nothing is retried until the operator plays again or the credentials change.
    bool isStalled() const { return m_bStalled; }
    bool isFullscreen() const { return m_bFullscreen; }
    bool isActive() const { return m_bActive; }
    int streamKind() const { return m_nStreamKind; }
    // Written by whoever plays a device here, so the tile's MAIN/SUB switch knows the stream.
    void setStreamKind(int kind) { m_nStreamKind = kind; }
    int channel() const { return m_nChannel; }
    void setChannel(int channel) { m_nChannel = channel; }
    CVideoPlayer* player() const { return m_pPlayer; }
    VideoSubWidget* surface() const;
    FloatWidget* floatWidget() const;

    // A tile hidden in the grid's pool plays on but must not be heard.
    void setPooled(bool pooled);
    bool isMuted() const { return m_bMuted || m_bPooled; }

    bool canFullscreen();
    void enterFullscreen();
    bool hasPtz();
    void updatePtzVisible();
    void updateStreamTip();
    void showControls(bool p2p);
    void onHover(bool enter);
    // What the context menu offers now; empty for an idle tile.
    QList<QAction*> contextActions();

    void startP2PResolve(const QString& url);
    // "rtsp://p2p://KEY/TOKEN/...": the uuid of its P2P device record and TOKEN. device, the
    // tile's device address, names the camera where two sites share an address.
    static bool resolveP2PUrl(const QString& url, QString* deviceId, QString* token,
                              const QString& device = QString());

    static VideoWidget* currentWidget();
    // A key move still running on the camera: the one Stop it is owed has not gone out.
    bool isMoving() const { return m_nMoveKey != 0; }
    static void setPtzHooks(const VideoPtzHooks& hooks);
    static void setMediaInfoHook(const VideoMediaInfoHook& hook);
    // Read from the player now; hasPlayer false without one.
    VideoMediaFacts mediaFacts() const;
    // Writes image as a new JPEG in folder, named after ip and now; the path, empty on failure.
    static QString saveSnapshot(const QImage& image, const QString& folder, const QString& ip, const QDateTime& now);
    void startRecord();
    void stopRecord();

signals:
    void widgetSelecting(QWidget* widget);
    void playerReady(CVideoPlayer* player);
    void p2pUrlResolved(QString deviceId, QString token);

public slots:
    void slotCloseVideo();
    void slotResumeNormal();
    void slotFillWhole();
    void slotKeepAspectRatio();
    void slotMediaInfo();
    void slotWidgetSelecting();
    void slotFullscreen();
    void slotDragDroped(QString url, QString acct, QString pass, QString ip, int port);
    void slotPlayerNotify(int event);
    void slotReconn();
    void slotFloatWidget();
    void slotProgress();
    void slotPlay();
    void slotPause();
    void slotStop();
    void slotMicphone();
    void slotSnapshot();
    void slotRecord();
    void slotMute();
    void slotVolume();
    void slotVolumeChanged(int volume);
    void slotProgressChanged(int value);
    void slotContextMenu(QPoint pos);
    void slotSnapshoted(AVFrame* frame);
    void slotRecordFailed(QString reason);
    void slotSizeChanged(QSize size);
    void onP2PUrlResolved(QString deviceId, QString token);
    // The P2P tile's watch: its stream's channel while it plays, its camera while it waits.
    void slotP2PWatch();
    void slotSwitchStream();
    void slotPanelStopFailed();

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Sends the one Stop owed to the key move this tile started, whatever the tile's state.
    void stopKeyMove();
    void loseCurrent();
    void openStream();
    void stopPlayer();
    void setMicphone(bool on);
    int talkDeviceIndex();
    void applyVolume();
    void syncVolumeControls();
    void updateRecordButton();
    void updatePauseButton();
    bool isP2P() const;
    // Asks the peer the player was attached to to end the stream; before the player goes.
    void releaseP2PStream();
    void cancelP2PResolve();
    // The stream's channel closed or went quiet: "NO Data", and the camera is waited for.
    void loseP2PStream();
    // No stream now; the watch reopens as soon as the camera's record and its site's link stand.
    void waitForP2PDevice();
    // The surface's rectangle in screen coordinates, where the panel lies.
    QRect panelGeometry() const;
    void closePanel();

    Ui::VideoWidget* ui;
    bool m_bSelected = false;
    bool m_bFullscreen = false;
    bool m_bRecordWanted = false;
    QPointer<QWidget> m_pParentBeforeFull;   // may go while the tile is detached
    QRect m_rectBeforeFull;
    QString m_sUrl;
    QString m_sAcct;
    QString m_sPass;
    QString m_sIp;
    int m_nPort = 0;
    int m_nReplay = 0;
    int64_t m_nRangeStart = 0;
    int64_t m_nRangeEnd = 0;
    CVideoPlayer* m_pPlayer = nullptr;
    QPointer<FloatWidget> m_pFloatWidget;   // the control panel, built on the first hover while playing
    bool m_bPlaying = false;
    bool m_bStalled = false;
    int m_nRenderMode = 0;
    QTimer m_timerReconn;
    QTimer* m_pTimerFloat;
    QTimer m_timerProgress;
    QAction* m_actCloseVideo;
    QAction* m_actFullscreen;
    QAction* m_actResumeNormal;
    QAction* m_actFillWhole;
    QAction* m_actKeepAspect;
    QAction* m_actMediaInfo;
    int m_bTalk = 0;
    CVideoPlayer* m_pStandbyPlayer = nullptr;
    QTimer* m_pResolveTimer = nullptr;
    bool m_bResolvePending = false;           // a p2pUrlResolved is owed to the current opening
    // The peer the current player was attached to (a view holding it weakly), whatever the
    // registry names later.
    std::shared_ptr<P2PPeerIface> m_p2pPeer;
    QTimer m_timerP2PWatch;
    QElapsedTimer m_p2pAttachClock;           // since the current player was attached
    bool m_bP2PWaitDevice = false;            // no stream: reopen once the camera is back
    int m_nStreamKind = VIDEO_STREAM_SUB;
    int m_nChannel = 0;
    bool m_bActive = false;
    int m_nP2PStreamNumber = 3;

    // Codes queued by a player that has since been replaced must not steer the new one.
    quint64 m_nPlayerGen = 0;
    bool m_bMuted = false;
    bool m_bPooled = false;
    int m_nVolume = 255;

    // The key move started here: the key held, and the device and profile it went to.
    int m_nMoveKey = 0;
    QString m_sMoveIp;
    int m_nMovePort = 0;
    QString m_sMoveProfile;
};
