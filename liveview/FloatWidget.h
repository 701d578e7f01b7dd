#pragma once
// The control panel that floats over a playing tile: presets and home on the left, the
// direction pad, zoom and the PTZ and Focus tabs on the right, the playback row along the
// bottom. PTZ, preset and focus controls talk to the device themselves (found again by
// address for every action); the playback row only emits signals. What it reads at opening,
// the presets, home, absolute and relative moves and the focus moves are device jobs: a silent
// camera never holds the window, and the panel goes at once with them. A continuous move and
// its Stop go out on the device's lane in PtzControl, which outlives the panel.
#include <stdint.h>

#include <deque>

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "DeviceJob.h"

#include "PtzControl.h"

namespace Ui {
class FloatWidget;
}
class QSlider;
class QTimer;
class QLabel;
struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;
struct ONVIF_MoveOptions20;
struct ONVIF_PTZSpaces;

#define FLOAT_WIDGET_OPACITY 0.5
#define FLOAT_WIDGET_TOKEN_LEN 100       // bytes of a video source token with its terminator
// Key and wheel steps of the progress slider closer together than this (ms) are one seek.
#define FLOAT_WIDGET_SEEK_SETTLE_MS 300

class FloatWidget : public QWidget
{
    Q_OBJECT

public:
    FloatWidget(const QString& ip, int port, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~FloatWidget() override;

    Ui::FloatWidget* ui;

    void setPTZVisible(bool on);
    void setFocusVisible(bool on);
    void setDuration(qint64 ms);
    void setElapse(qint64 ms);
    // Reads the presets again; the list is replaced when they come.
    void refreshPresets();
    void loadPresets();
    void addPresetItem(const char* name, const char* token);
    void initPTZSliders();
    // The node's spaces into the PTZ modes and sliders.
    void initPTZNode(const ONVIF_PTZSpaces& spaces);
    void initFocusOptions(const ONVIF_MoveOptions20& options);

    // Where the current profile's video source token comes from: the record's copy when it has
    // one, else the device, asked on a job's worker.
    struct SourceHint
    {
        QByteArray known;               // the profile's source, or the record's first one
        QByteArray profile;             // the current profile, for the Media2 lookup
        bool media2 = false;
    };
    SourceHint videoSourceHint(ONVIF_DEVICE_EX* device) const;
    // The video source token into token (FLOAT_WIDGET_TOKEN_LEN bytes); may ask dev (a job's copy).
    static int getVideoSourceToken(ONVIF_DEVICE* dev, const SourceHint& hint, char* token);

    QString ip() const { return m_ip; }
    int port() const { return m_port; }
    int ptzEnabled() const { return m_ptzEnabled; }

    // "mm:ss" below an hour, else "hh:mm:ss", from milliseconds.
    static QString timeText(qint64 ms);
    // A slider value (the ONVIF value times 100) as its label shows it.
    static QString valueText(int value);
    // The name a preset stored without a typed name gets from the millisecond tick.
    static QString presetName(int32_t tick);

    // The progress slider was stepped by key or wheel and its seek waits for the steps to stop:
    // the handle shows where the operator is going, not where the recording is.
    bool isSeekPending() const { return m_seekPending; }

    // A device job of the panel is out or waiting for its turn.
    bool isBusy() const { return m_jobBusy || !m_jobs.empty(); }

    // A pad, zoom or focus move started here that has not had its Stop yet.
    bool isMoving() const { return m_held.active(); }
    // Sends the one Stop the held move is owed (nothing when none is held).
    void stopHeldMove();

signals:
    void play();
    void pause();
    void stop();
    void micphone();
    void snapshot();
    void record();
    void volume();
    void volumeChanged(int action);
    void progressChanged(int action);
    void widgetSelecting();
    void doubleClicked();
    void contextMenu(QPoint pos);
    void switchStreamRequested();
    // A Stop did not reach the camera; it may still be moving.
    void moveStopFailed();

public slots:
    void slotPTZAbsoluteMove(bool on);
    void slotPTZRelativeMove(bool on);
    void slotPTZContinuousMove(bool on);
    void slotPTZLeft();
    void slotPTZUp();
    void slotPTZRight();
    void slotPTZDown();
    void slotZoomIn();
    void slotZoomOut();
    void slotPTZStop();
    void slotPTZMove();
    void slotGotoHome();
    void slotSetHome();
    void slotSetPreset();
    void slotGotoPreset();
    void slotDeletePreset();
    void slotFocusAbsoluteMove(bool on);
    void slotFocusRelativeMove(bool on);
    void slotFocusContinuousMove(bool on);
    void slotFocusMove();
    void slotFocusStop();
    void slotTabChanged(int index);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Without a compositing manager an X server paints a translucent window's empty parts
    // black, over the picture: there the window is cut down to its controls.
    void updateMask();
    bool m_maskQueued = false;
    // The device with a current profile (and the PTZ or imaging capability when asked), its
    // profile token in profile; nullptr otherwise.
    ONVIF_DEVICE_EX* findDevice(bool ptz, bool imaging, QByteArray* profile);
    // Queues work against the panel's device: the panel's jobs go out one at a time, in the
    // order asked (an absolute move, then a relative one), each on a runner of its own that
    // is a child of the panel and is called off when it goes. done runs on this thread unless
    // the job was called off; a device gone meanwhile is a failed job.
    void runJob(DeviceJobRunner::Work work, DeviceJobRunner::Done done = nullptr);
    void runNextJob();
    // The presets, the PTZ node and the focus move options, read once at opening.
    void readOpening(ONVIF_DEVICE_EX* dev, bool ptz, bool imaging);
    // One direction or zoom press: RelativeMove or ContinuousMove by the checked mode.
    void ptzPress(bool panTilt, float dirX, float dirY, float dirZoom);
    void setDirectionButtonsVisible(bool on);
    void setPresetWidgetsVisible(bool on);
    // Range from an ONVIF range (each bound times 100, toward zero; a negative lower bound
    // raised to 0 when clamped), value at the midpoint, label updated.
    void setRange(QSlider* slider, float lo, float hi, bool clamp);
    void setSliderValue(QSlider* slider, int value);
    QLabel* valueLabel(QSlider* slider) const;
    void holdMove(PtzControl::HeldMove::Kind kind, const QString& target);
    void showMessage(const QString& title, const QString& text);
    // Key and wheel steps of the progress slider move its handle at once; the seek goes once
    // they stop: when the held key is let go, or when no step came for a moment.
    void progressStep(int action);
    void settleSeek();
    void trackSeekKey(QEvent* e);

    QString m_ip;
    int m_port = 0;
    int m_ptzEnabled = 0;
    bool m_ptzTabWasCurrent = false;   // the PTZ tab was the current one when it was hidden
    int m_presetReads = 0;             // only the latest read of the presets fills the list
    QByteArray m_videoSource;          // found at opening when the record has none
    struct Job
    {
        DeviceJobRunner::Work work;
        DeviceJobRunner::Done done;
    };
    std::deque<Job> m_jobs;
    bool m_jobBusy = false;
    PtzControl::HeldMove m_held;
    QTimer* m_seekSettle = nullptr;
    bool m_seekPending = false;
    int m_seekKey = 0;                 // the key held on the progress slider; 0 none
};
