/*
 * Control panel for one camera picture: it turns button presses and slider values into ONVIF PTZ,
 * preset and focus requests for the device at m_ip and m_port, and passes playback actions on as
 * signals. One-shot requests go through runJob(), which queues them and runs one at a time.
 * Continuous moves bypass that queue through PtzControl and are recorded in m_held, so that a
 * release, loss of focus, hiding or destruction can stop them. The opening read narrows the
 * offered modes and slider ranges once the camera has answered.
 */
#include "FloatWidget.h"
#include "ui_FloatWidget.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <utility>
#include <vector>

#include <QFocusEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QPointer>

#include "DeviceData.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "PlainText.h"
#include "SettingsStore.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_timg_types.h"
#include "onvif_tptz_types.h"
#include "onvif_tr2_types.h"
#include "onvif_trt_types.h"
#include "sys_log.h"
#include "sys_os.h"
#include "text_buf.h"

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

// Whether the window system blends translucent windows over what lies below. X servers do only
// with a compositing manager, which owns the selection "_NET_WM_CM_S<screen>".
static bool windowSystemComposites()
{
#if QT_CONFIG(xcb)
    // Off X11 the answer is yes, and so it is whenever the server cannot be asked: true here
    // leaves the panel without a mask.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (c == nullptr)
        return true;
    static const char k_cm[] = "_NET_WM_CM_S0";
    // The 1 asks for the atom only if it already exists, so a name no program has used comes back
    // as XCB_ATOM_NONE and counts as no compositor. xcb replies are malloc'd and belong to the
    // caller.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, (uint16_t)(sizeof(k_cm) - 1), k_cm), nullptr);
    if (atom == nullptr)
        return true;
    bool owned = false;
    if (atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        // Existence of the atom is not enough: it outlives a compositing manager that quits, so a
        // current owner of the selection is needed.
        owned = owner != nullptr && owner->owner != XCB_WINDOW_NONE;
        free(owner);
    }
    free(atom);
    return owned;
#else
    return true;
#endif
}

// A PTZ or focus slider holds the ONVIF value times 100.
#define SLIDER_SCALE 100.0

// The order inside matters: the form is set up first, signals are connected next, then the device
// decides which tabs and modes are shown, and the continuous modes are selected last so that their
// slots act on the finished form.
FloatWidget::FloatWidget(const QString& ip, int port, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags | Qt::Tool | Qt::FramelessWindowHint), ui(new Ui::FloatWidget), m_ip(ip), m_port(port)
{
    ui->setupUi(this);
    setWindowOpacity(FLOAT_WIDGET_OPACITY);
    setAttribute(Qt::WA_TranslucentBackground);
    appSetPlainText(ui->labInfo, m_ip);

    connect(ui->btnLeft, &QPushButton::pressed, this, &FloatWidget::slotPTZLeft);
    connect(ui->btnUp, &QPushButton::pressed, this, &FloatWidget::slotPTZUp);
    connect(ui->btnRight, &QPushButton::pressed, this, &FloatWidget::slotPTZRight);
    connect(ui->btnDown, &QPushButton::pressed, this, &FloatWidget::slotPTZDown);
    connect(ui->btnZoomIn, &QPushButton::pressed, this, &FloatWidget::slotZoomIn);
    connect(ui->btnZoomOut, &QPushButton::pressed, this, &FloatWidget::slotZoomOut);
    for (QPushButton* b : {ui->btnLeft, ui->btnUp, ui->btnRight, ui->btnDown, ui->btnZoomIn, ui->btnZoomOut}) {
        connect(b, &QPushButton::released, this, &FloatWidget::slotPTZStop);
        // A held button that loses the focus never sees its release.
        b->installEventFilter(this);
    }
    ui->btnFocusMove->installEventFilter(this);
    connect(ui->btnGotoHome, &QPushButton::clicked, this, &FloatWidget::slotGotoHome);
    connect(ui->btnSetHome, &QPushButton::clicked, this, &FloatWidget::slotSetHome);
    connect(ui->btnSetPreset, &QPushButton::clicked, this, &FloatWidget::slotSetPreset);
    connect(ui->btnGotoPreset, &QPushButton::clicked, this, &FloatWidget::slotGotoPreset);
    connect(ui->btnDeletePreset, &QPushButton::clicked, this, &FloatWidget::slotDeletePreset);
    connect(ui->btnStream, &QPushButton::clicked, this, &FloatWidget::switchStreamRequested);
    connect(ui->btnPause, &QPushButton::clicked, this, &FloatWidget::pause);
    connect(ui->btnStop, &QPushButton::clicked, this, &FloatWidget::stop);
    connect(ui->btnMic, &QPushButton::clicked, this, &FloatWidget::micphone);
    connect(ui->btnSnapshot, &QPushButton::clicked, this, &FloatWidget::snapshot);
    connect(ui->btnRecord, &QPushButton::clicked, this, &FloatWidget::record);
    connect(ui->btnVolume, &QPushButton::clicked, this, &FloatWidget::volume);
    connect(ui->sliderVolume, &QSlider::actionTriggered, this, &FloatWidget::volumeChanged);
    // Each seek of a recording is a new PLAY: a press seeks once, where it is let go, and a run
    // of key or wheel steps once, where it stops.
    m_seekSettle = new QTimer(this);
    m_seekSettle->setObjectName("seekSettleTimer");
    // Each start() begins the wait anew, so wheel steps closer together than the interval end in a
    // single timeout.
    m_seekSettle->setSingleShot(true);
    m_seekSettle->setInterval(FLOAT_WIDGET_SEEK_SETTLE_MS);
    connect(m_seekSettle, &QTimer::timeout, this, &FloatWidget::settleSeek);
    connect(ui->sliderProgress, &QSlider::actionTriggered, this, &FloatWidget::progressStep);
    connect(ui->sliderProgress, &QSlider::sliderReleased, this, [this] {
        // The release seeks at once, so a settle still waiting from earlier steps is called off;
        // otherwise the same position would be sought twice.
        m_seekSettle->stop();
        m_seekPending = false;
        emit progressChanged(QAbstractSlider::SliderMove);
    });
    ui->sliderProgress->installEventFilter(this);
    connect(ui->rdoPTZAbsoluteMove, &QRadioButton::toggled, this, &FloatWidget::slotPTZAbsoluteMove);
    connect(ui->rdoPTZRelativeMove, &QRadioButton::toggled, this, &FloatWidget::slotPTZRelativeMove);
    connect(ui->rdoPTZContinuousMove, &QRadioButton::toggled, this, &FloatWidget::slotPTZContinuousMove);
    connect(ui->btnPTZMove, &QPushButton::clicked, this, &FloatWidget::slotPTZMove);
    connect(ui->rdoFocusAbsoluteMove, &QRadioButton::toggled, this, &FloatWidget::slotFocusAbsoluteMove);
    connect(ui->rdoFocusRelativeMove, &QRadioButton::toggled, this, &FloatWidget::slotFocusRelativeMove);
    connect(ui->rdoFocusContinuousMove, &QRadioButton::toggled, this, &FloatWidget::slotFocusContinuousMove);
    connect(ui->btnFocusMove, &QPushButton::pressed, this, &FloatWidget::slotFocusMove);
    connect(ui->btnFocusMove, &QPushButton::released, this, &FloatWidget::slotFocusStop);
    // Each PTZ and focus slider shows its value in the label named after it.
    QSlider* const valueSliders[] = {
        ui->sliderPTZAbsPan, ui->sliderPTZAbsTilt, ui->sliderPTZAbsPanSpeed, ui->sliderPTZAbsTiltSpeed,
        ui->sliderPTZAbsZoom, ui->sliderPTZAbsZoomSpeed, ui->sliderPTZRelPan, ui->sliderPTZRelTilt,
        ui->sliderPTZRelPanSpeed, ui->sliderPTZRelTiltSpeed, ui->sliderPTZRelZoom, ui->sliderPTZRelZoomSpeed,
        ui->sliderPTZConPanSpeed, ui->sliderPTZConTiltSpeed, ui->sliderPTZConZoomSpeed, ui->sliderFocusPosition,
        ui->sliderFocusAbsSpeed, ui->sliderFocusDistance, ui->sliderFocusRelSpeed, ui->sliderFocusConSpeed,
    };
    for (QSlider* s : valueSliders) {
        QLabel* lab = valueLabel(s);
        connect(s, &QSlider::valueChanged, lab, [lab](int value) { appSetPlainText(lab, valueText(value)); });
    }
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &FloatWidget::slotTabChanged);

    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(false, false, &profile);
    if (dev) {
        const ONVIF_CAPABILITIES caps = deviceCapabilities(dev);
        const bool ptz = caps.ptz.Supported;
        const bool imaging = caps.image.Supported;
        // Until the node and the focus options say otherwise only the continuous modes are
        // offered: the tile sizes the panel when it shows, and the modes a camera lacks must
        // not have grown it meanwhile.
        if (ptz) {
            m_ptzEnabled = 1;
            initPTZSliders();
            ui->rdoPTZAbsoluteMove->hide();
            ui->rdoPTZRelativeMove->hide();
        } else {
            setPTZVisible(false);
        }
        if (imaging) {
            ui->rdoFocusAbsoluteMove->hide();
            ui->rdoFocusRelativeMove->hide();
        } else {
            setFocusVisible(false);
        }
        if (ptz || imaging)
            readOpening(dev, ptz, imaging);
    } else {
        setPTZVisible(false);
        setFocusVisible(false);
    }

    // toggled fires only on a change, so a button already checked in the form would not run its
    // slot; the page is therefore also set directly, here for PTZ and below for focus.
    ui->rdoPTZContinuousMove->setChecked(true);
    slotPTZContinuousMove(true);
    ui->rdoFocusContinuousMove->setChecked(true);
    ui->stackedFocusWidget->setCurrentIndex(2);
}

// The held move is stopped while m_held still exists. The queue is emptied before the runners are
// cancelled, so a job finishing at that point has no successor to start, and ui goes last because
// the callbacks use it.
FloatWidget::~FloatWidget()
{
    stopHeldMove();
    // The jobs' results would land on a panel half gone: called off (and joined) first.
    m_jobs.clear();
    for (DeviceJobRunner* r : findChildren<DeviceJobRunner*>(QString(), Qt::FindDirectChildrenOnly))
        r->cancel();
    delete ui;
}

// ---- device ----

ONVIF_DEVICE_EX* FloatWidget::findDevice(bool ptz, bool imaging, QByteArray* profile)
{
    // Looks the record up by address on each call, because the device may have been removed since
    // the last one. A current profile is required even when neither capability is asked for, and
    // *profile is written only on success, so callers must test the pointer before using the
    // token.
    ONVIF_DEVICE_EX* dev = g_pDevData ? g_pDevData->findDevice(m_ip, m_port) : nullptr;
    if (!dev)
        return nullptr;
    const DeviceView view = deviceView(dev);
    const DeviceProfileView* p = view.currentProfile();
    const bool ok = p && (!ptz || view.capabilities.ptz.Supported) && (!imaging || view.capabilities.image.Supported);
    if (ok && profile)
        *profile = p->token;
    return ok ? dev : nullptr;
}

// Appends to the queue and starts it if idle. While a job runs, runNextJob() returns straight away
// and the completion of that job goes on with the queue, so jobs start in the order they were
// added.
void FloatWidget::runJob(DeviceJobRunner::Work work, DeviceJobRunner::Done done)
{
    m_jobs.push_back({std::move(work), std::move(done)});
    runNextJob();
}

void FloatWidget::runNextJob()
{
    if (m_jobBusy || m_jobs.empty())
        return;
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    ONVIF_DEVICE_EX* dev = g_pDevData ? g_pDevData->findDevice(m_ip, m_port) : nullptr;
    if (!dev) {
        // With the record gone the job is not run, but its callback still gets a default result so
        // that the panel can react. The call below then goes on to the next job, which gets a
        // fresh lookup of its own.
        DeviceJobResult gone;
        if (job.done)
            job.done(gone);
        runNextJob();
        return;
    }
    const QString ip = m_ip;
    const int port = m_port;
    // What it learnt goes back only into the record it was for, not into one deleted meanwhile.
    auto alive = [dev, ip, port] { return g_pDevData && g_pDevData->findDevice(ip, port) == dev; };
    m_jobBusy = true;
    DeviceJobRunner::runOnce(this, dev, alive, std::move(job.work), [this, done = std::move(job.done)](const DeviceJobResult& r) {
        // Cleared before the callback: if that queues a further job, runJob() can start it, and
        // the runNextJob() below then returns because the panel is busy again.
        m_jobBusy = false;
        if (done)
            done(r);
        runNextJob();
    });
}

namespace {

// What the panel reads at opening.
struct OpeningRead
{
    // Each flag tells whether the field after it holds an answer, as the reads succeed or fail one
    // by one. sourceOk without moveOk means the source is known but its focus options are not.
    int presetsOk = 0;
    PtzControl::Presets presets;
    int nodeOk = 0;
    ONVIF_PTZSpaces spaces = {};
    int sourceOk = 0;
    QByteArray source;
    int moveOk = 0;
    ONVIF_MoveOptions20 move = {};
};

} // namespace

void FloatWidget::readOpening(ONVIF_DEVICE_EX* dev, bool ptz, bool imaging)
{
    // Shared by both lambdas: the work fills it, the callback reads it, and it lives until the
    // last of them is gone.
    auto r = std::make_shared<OpeningRead>();
    QByteArray profile;
    QByteArray nodeToken;
    bool hasNode = false;
    {
        // Everything needed from the record is copied here, so the work below needs neither the
        // view nor the panel; it does not capture this.
        const DeviceView view = deviceView(dev);
        if (const DeviceProfileView* p = view.currentProfile()) {
            profile = p->token;
            hasNode = p->hasPtzConfiguration;
            nodeToken = p->ptzNodeToken;
        }
    }
    const SourceHint hint = imaging ? videoSourceHint(dev) : SourceHint();
    // Numbers this preset read. If loadPresets() raises the counter to 2 while this read holds 1,
    // its presets are dropped when they arrive and the list is left to the newer read.
    const int reads = ++m_presetReads;
    runJob(
        [r, ptz, imaging, profile, nodeToken, hasNode, hint](ONVIF_DEVICE* d) {
            if (ptz) {
                r->presetsOk = PtzControl::readPresets(d, profile, &r->presets);
                // A profile with a PTZ configuration is asked about its own node; without one, the
                // first node of the device's list has to do.
                if (hasNode) {
                    tptz_GetNode_REQ req;
                    tptz_GetNode_RES res;
                    memset(&req, 0, sizeof(req));
                    memset(&res, 0, sizeof(res));
                    r->nodeOk = setFieldText(req.NodeToken, nodeToken) && onvif_tptz_GetNode(d, &req, &res);
                    if (r->nodeOk)
                        r->spaces = res.PTZNode.SupportedPTZSpaces;
                } else {
                    tptz_GetNodes_RES res;
                    memset(&res, 0, sizeof(res));
                    r->nodeOk = onvif_tptz_GetNodes(d, nullptr, &res) && res.PTZNode;
                    if (r->nodeOk)
                        r->spaces = res.PTZNode->SupportedPTZSpaces;
                    // The spaces were copied by value above, so the list can be released here.
                    // This runs after a failed call too, which is why res was zeroed first.
                    onvif_free_PTZNodes(&res.PTZNode);
                }
            }
            if (imaging) {
                char token[FLOAT_WIDGET_TOKEN_LEN];
                r->sourceOk = getVideoSourceToken(d, hint, token);
                if (r->sourceOk) {
                    r->source = token;
                    timg_GetMoveOptions_REQ req;
                    timg_GetMoveOptions_RES res;
                    memset(&req, 0, sizeof(req));
                    memset(&res, 0, sizeof(res));
                    r->moveOk = text_copy_whole(req.VideoSourceToken, sizeof(req.VideoSourceToken), token) &&
                                onvif_timg_GetMoveOptions(d, &req, &res);
                    if (r->moveOk)
                        r->move = res.MoveOptions;
                }
            }
            return 1;
        },
        [this, r, ptz, imaging, reads](const DeviceJobResult& res) {
            if (!res.ok) {
                // The device went before the reads: nothing to move or focus.
                if (imaging)
                    setFocusVisible(false);
                return;
            }
            if (ptz && r->presetsOk && reads == m_presetReads) {
                ui->listPreset->clear();
                for (const auto& p : r->presets)
                    addPresetItem(p.first.toUtf8().constData(), p.second.toUtf8().constData());
            }
            if (ptz && r->nodeOk) {
                initPTZNode(r->spaces);
            } else if (ptz) {
                // Without the node every mode is offered, as the camera may have it.
                ui->rdoPTZAbsoluteMove->show();
                ui->rdoPTZRelativeMove->show();
            }
            if (imaging) {
                if (r->moveOk) {
                    m_videoSource = r->source;
                    initFocusOptions(r->move);
                } else {
                    setFocusVisible(false);
                }
            }
        });
}

void FloatWidget::showMessage(const QString& title, const QString& text)
{
    appInformation(this, title, text);
}

// ---- show and hide ----

void FloatWidget::setDirectionButtonsVisible(bool on)
{
    for (QPushButton* b : {ui->btnUp, ui->btnLeft, ui->btnRight, ui->btnDown, ui->btnZoomIn, ui->btnZoomOut})
        b->setVisible(on);
}

void FloatWidget::setPresetWidgetsVisible(bool on)
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui->btnGotoHome, ui->btnSetHome, ui->listPreset,
                                                      ui->txtPresetName, ui->btnSetPreset, ui->btnGotoPreset,
                                                      ui->btnDeletePreset})
        w->setVisible(on);
}

// Showing works only when the constructor found PTZ support and set m_ptzEnabled to 1; otherwise a
// request to show takes the hiding branch below. The tab widget as a whole is meant to be visible
// as long as one of its two tabs is, PTZ at index 0 or Focus at index 1.
void FloatWidget::setPTZVisible(bool on)
{
    if (on && m_ptzEnabled == 1) {
        setPresetWidgetsVisible(true);
        ui->tabWidget->setTabVisible(0, true);
        // Hiding the PTZ tab made the Focus tab current; the PTZ tab comes back as it was.
        if (m_ptzTabWasCurrent)
            ui->tabWidget->setCurrentIndex(0);
        m_ptzTabWasCurrent = false;
        if (!ui->tabWidget->isTabVisible(1))
            ui->tabWidget->show();
        if (ui->tabWidget->currentIndex() == 0 && !ui->rdoPTZAbsoluteMove->isChecked())
            setDirectionButtonsVisible(true);
        return;
    }
    setPresetWidgetsVisible(false);
    // Recorded only while the tab is still visible: a second hide in a row would find the Focus
    // tab current and wipe out the remembered state.
    if (ui->tabWidget->isTabVisible(0))
        m_ptzTabWasCurrent = ui->tabWidget->currentIndex() == 0;
    ui->tabWidget->setTabVisible(0, false);
    if (!ui->tabWidget->isTabVisible(1))
        ui->tabWidget->hide();
    if (m_ptzEnabled == 0)
        setDirectionButtonsVisible(false);
}

// With the PTZ tab hidden, the Focus tab decides alone whether the tab widget is seen at all; with
// it shown, the widget's own visibility is left as it is.
void FloatWidget::setFocusVisible(bool on)
{
    ui->tabWidget->setTabVisible(1, on);
    if (!ui->tabWidget->isTabVisible(0))
        ui->tabWidget->setVisible(on);
}

void FloatWidget::slotTabChanged(int index)
{
    if (index == 0)
        setDirectionButtonsVisible(!ui->rdoPTZAbsoluteMove->isChecked());
    else if (index == 1)
        setDirectionButtonsVisible(false);
}

// ---- labels ----

QString FloatWidget::valueText(int value)
{
    // Undoes the scale with at most three significant digits, padded to four characters: 50 gives
    // " 0.5" and -100 gives "  -1".
    return QStringLiteral("%1").arg(value / SLIDER_SCALE, 4, 'g', 3);
}

QString FloatWidget::timeText(qint64 ms)
{
    // Whole seconds, rounded down. 754000 ms is 754 s and gives 12:34; 3725000 ms is 3725 s, past
    // the hour, and gives 01:02:05.
    const qint64 s = ms / 1000;
    auto two = [](qint64 n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    if (s < 3600)
        return two(s / 60) + QLatin1Char(':') + two(s % 60);
    return two(s / 3600) + QLatin1Char(':') + two((s / 60) % 60) + QLatin1Char(':') + two(s % 60);
}

void FloatWidget::setDuration(qint64 ms)
{
    appSetPlainText(ui->labDuration, timeText(ms));
}

void FloatWidget::setElapse(qint64 ms)
{
    appSetPlainText(ui->labElapse, timeText(ms));
}

QLabel* FloatWidget::valueLabel(QSlider* slider) const
{
    // Relies on the form's naming: sliderPTZAbsPan leads to labPTZAbsPanValue. Renaming either
    // widget alone makes this return null.
    QString name = slider->objectName();
    name.replace(0, 6, QStringLiteral("lab"));   // "slider" -> "lab"
    return findChild<QLabel*>(name + QStringLiteral("Value"));
}

void FloatWidget::setSliderValue(QSlider* slider, int value)
{
    slider->setValue(value);
    // Set even when the value did not change, so the label never keeps the form's text.
    appSetPlainText(valueLabel(slider), valueText(slider->value()));
}

// Turns an ONVIF range into slider units and puts the slider in its middle. With clamp, -1.0 to
// 1.0 becomes 0 to 100 with the value at 50; without it, -100 to 100 with the value at 0. Clamping
// is used for speeds and for distances whose sign comes from the arrow buttons.
void FloatWidget::setRange(QSlider* slider, float lo, float hi, bool clamp)
{
    int a = (int)((double)lo * SLIDER_SCALE);
    const int b = (int)((double)hi * SLIDER_SCALE);
    if (clamp && a < 0)
        a = 0;
    slider->setRange(a, b);
    setSliderValue(slider, (a + b) / 2);
}

// ---- mouse, hide, activation ----

bool FloatWidget::event(QEvent* e)
{
    const QEvent::Type t = e->type();
    // A control shown or hidden asks for a new layout; the mask follows once it is laid out.
    if ((t == QEvent::Show || t == QEvent::Resize || t == QEvent::LayoutRequest) && !m_maskQueued) {
        // One update serves a burst: showing the panel may bring several of these events together,
        // and the flag lets only the first queue a call. It is cleared before updateMask(), so an
        // event raised from there can queue another.
        m_maskQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_maskQueued = false;
            updateMask();
        });
    }
    return QWidget::event(e);
}

// Where the window system does not blend, cuts the window down to its controls so that the picture
// shows between them; where it does, removes a mask set earlier. Compositing is asked about anew
// for a visible panel, so a manager started later is noticed at the next update.
void FloatWidget::updateMask()
{
    if (!isVisible() || windowSystemComposites()) {
        if (!mask().isEmpty())
            clearMask();
        return;
    }
    // The shown controls, each whole (a container would take the picture's area with it).
    QRegion r;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->isVisibleTo(this))
            continue;
        // A widget counts only when none of its direct child widgets is shown: a frame holding two
        // buttons adds the two buttons, not itself.
        bool leaf = true;
        for (QObject* o : w->children()) {
            auto* cw = qobject_cast<QWidget*>(o);
            if (cw && cw->isVisibleTo(this)) {
                leaf = false;
                break;
            }
        }
        if (leaf)
            r += QRect(w->mapTo(this, QPoint(0, 0)), w->size());
    }
    if (r.isEmpty())
        r = QRect(0, 0, 1, 1);   // an empty mask would mean none
    setMask(r);
}

void FloatWidget::mousePressEvent(QMouseEvent* e)
{
    emit widgetSelecting();
    if (e->button() == Qt::RightButton)
        emit contextMenu(e->globalPosition().toPoint());
}

void FloatWidget::mouseDoubleClickEvent(QMouseEvent*)
{
    emit doubleClicked();
}

void FloatWidget::hideEvent(QHideEvent* e)
{
    // A button held while the panel goes away never sees its release.
    stopHeldMove();
    QWidget::hideEvent(e);
}

// Covers a switch to another window while a button is held, when the release may not reach this
// one.
void FloatWidget::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::ActivationChange && !isActiveWindow())
        stopHeldMove();
    QWidget::changeEvent(e);
}

// Watches the six PTZ buttons, the focus button and the progress slider. The slider leaves early,
// so its loss of focus does not stop a camera move. Events are passed on to the base class, not
// swallowed here, so the buttons still get them.
bool FloatWidget::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == ui->sliderProgress) {
        trackSeekKey(e);
        return QWidget::eventFilter(watched, e);
    }
    if (e->type() == QEvent::FocusOut || e->type() == QEvent::Hide)
        stopHeldMove();
    return QWidget::eventFilter(watched, e);
}

void FloatWidget::progressStep(int)
{
    // A held mouse button seeks at its release.
    if (ui->sliderProgress->isSliderDown())
        return;
    // Marks that a seek is owed. For wheel steps the timer starts here, again with each step;
    // while a key is down, trackSeekKey() starts it at the release instead.
    m_seekPending = true;
    if (!m_seekKey)
        m_seekSettle->start();
}

void FloatWidget::settleSeek()
{
    if (!m_seekPending || m_seekKey)
        return;
    // Cleared before the signal, so one run of steps yields one seek. When a key is down the flag
    // is left set by the check above, and the release of that key restarts the timer.
    m_seekPending = false;
    emit progressChanged(QAbstractSlider::SliderMove);
}

// Seen before the slider: a held key steps again with every auto-repeat, so the pause that
// ends a run of steps starts only when the key is let go (or its release can no longer come).
void FloatWidget::trackSeekKey(QEvent* e)
{
    switch (e->type()) {
    case QEvent::KeyPress:
        m_seekKey = static_cast<QKeyEvent*>(e)->key();
        m_seekSettle->stop();
        return;
    case QEvent::KeyRelease: {
        auto* k = static_cast<QKeyEvent*>(e);
        // Auto-repeat sends release and press pairs while the key stays down, so those releases do
        // not end the run; nor does the release of another key.
        if (k->isAutoRepeat() || k->key() != m_seekKey)
            return;
        break;
    }
    case QEvent::FocusOut:
    case QEvent::Hide:
        if (!m_seekKey)
            return;
        break;
    default:
        return;
    }
    m_seekKey = 0;
    if (m_seekPending)
        m_seekSettle->start();
}

// Notes where a continuous move is going, so that its Stop goes to the same place even if the
// current profile or source changes before the release. Callers do this before they queue the
// move. Pressing again for the same kind and target needs no Stop in between.
void FloatWidget::holdMove(PtzControl::HeldMove::Kind kind, const QString& target)
{
    // A second press while one move runs elsewhere: that one gets its Stop first.
    if (m_held.active() && (m_held.kind != kind || m_held.target != target))
        stopHeldMove();
    m_held.kind = kind;
    m_held.ip = m_ip;
    m_held.port = m_port;
    m_held.target = target;
}

// Release, loss of focus, hiding, deactivation and the destructor all end here, so it must do
// nothing when no move is held, which the first check ensures.
void FloatWidget::stopHeldMove()
{
    if (!m_held.active())
        return;
    // Out on the device's lane, which outlives the panel: the Stop goes even when the panel
    // is closed right after.
    QPointer<FloatWidget> self(this);
    PtzControl::queueStopHeld(m_held, [self](bool stopped) {
        // QPointer turns null when the panel is destroyed, so a late answer about a failed Stop is
        // dropped rather than raised on a dead object.
        if (!stopped && self)
            emit self->moveStopFailed();
    });
}

// ---- PTZ ----

void FloatWidget::initPTZSliders()
{
    // Starting ranges, in force until the node is read and kept where the node lacks a space.
    // Values are in hundredths: -100 to 100 stands for -1.0 to 1.0, and a speed of 50 for 0.5.
    struct Row
    {
        QSlider* slider;
        int lo, hi, value;
        bool valid;
    };
    const Row rows[] = {
        {ui->sliderPTZAbsPan, -100, 100, 0, false},      {ui->sliderPTZAbsTilt, -100, 100, 0, false},
        {ui->sliderPTZAbsPanSpeed, 0, 100, 50, true},    {ui->sliderPTZAbsTiltSpeed, 0, 100, 50, false},
        {ui->sliderPTZAbsZoom, 0, 100, 50, true},        {ui->sliderPTZAbsZoomSpeed, 0, 100, 50, true},
        {ui->sliderPTZRelPan, 0, 100, 10, false},        {ui->sliderPTZRelTilt, 0, 100, 10, false},
        {ui->sliderPTZRelPanSpeed, 0, 100, 50, true},    {ui->sliderPTZRelTiltSpeed, 0, 100, 50, true},
        {ui->sliderPTZRelZoom, 0, 100, 10, false},       {ui->sliderPTZRelZoomSpeed, 0, 100, 50, true},
        {ui->sliderPTZConPanSpeed, 0, 100, 50, false},   {ui->sliderPTZConTiltSpeed, 0, 100, 50, false},
        {ui->sliderPTZConZoomSpeed, 0, 100, 50, false},
    };
    for (const Row& r : rows) {
        r.slider->setRange(r.lo, r.hi);
        setSliderValue(r.slider, r.value);
    }
    // The property marks optional values that may go into a request. Rows with false get no mark,
    // and the code that builds requests does not test those sliders.
    for (const Row& r : rows)
        if (r.valid)
            r.slider->setProperty("isvalid", 1u);
}

// Fits the sliders and mode buttons to what the node reports. Each mode depends on its pan/tilt
// space: without it the mode's button is hidden and its zoom range is not read either. In the
// absolute and relative modes a missing speed space leaves the slider's range alone but marks it
// not valid, so requests omit that speed.
void FloatWidget::initPTZNode(const ONVIF_PTZSpaces& spaces)
{
    const ONVIF_PTZSpaces& sp = spaces;
    if (sp.AbsolutePanTiltPositionSpaceFlag) {
        setRange(ui->sliderPTZAbsPan, sp.AbsolutePanTiltPositionSpace.XRange.Min,
                 sp.AbsolutePanTiltPositionSpace.XRange.Max, false);
        setRange(ui->sliderPTZAbsTilt, sp.AbsolutePanTiltPositionSpace.YRange.Min,
                 sp.AbsolutePanTiltPositionSpace.YRange.Max, false);
        if (sp.PanTiltSpeedSpaceFlag) {
            setRange(ui->sliderPTZAbsPanSpeed, sp.PanTiltSpeedSpace.XRange.Min, sp.PanTiltSpeedSpace.XRange.Max, true);
            setRange(ui->sliderPTZAbsTiltSpeed, sp.PanTiltSpeedSpace.XRange.Min, sp.PanTiltSpeedSpace.XRange.Max, true);
        }
        // The mark on the pan speed stands for tilt as well: slotPTZMove() tests this slider alone
        // before sending both speeds.
        ui->sliderPTZAbsPanSpeed->setProperty("isvalid", (unsigned)sp.PanTiltSpeedSpaceFlag);
        if (sp.AbsoluteZoomPositionSpaceFlag)
            setRange(ui->sliderPTZAbsZoom, sp.AbsoluteZoomPositionSpace.XRange.Min,
                     sp.AbsoluteZoomPositionSpace.XRange.Max, false);
        ui->sliderPTZAbsZoom->setProperty("isvalid", (unsigned)sp.AbsoluteZoomPositionSpaceFlag);
        if (sp.ZoomSpeedSpaceFlag)
            setRange(ui->sliderPTZAbsZoomSpeed, sp.ZoomSpeedSpace.XRange.Min, sp.ZoomSpeedSpace.XRange.Max, true);
        ui->sliderPTZAbsZoomSpeed->setProperty("isvalid", (unsigned)sp.ZoomSpeedSpaceFlag);
    }
    ui->rdoPTZAbsoluteMove->setVisible(sp.AbsolutePanTiltPositionSpaceFlag);

    // Relative ranges are cut at 0 because the slider gives only the distance; ptzPress() supplies
    // the sign. A reported -1.0 to 1.0 becomes 0 to 100, starting at 50.
    if (sp.RelativePanTiltTranslationSpaceFlag) {
        setRange(ui->sliderPTZRelPan, sp.RelativePanTiltTranslationSpace.XRange.Min,
                 sp.RelativePanTiltTranslationSpace.XRange.Max, true);
        setRange(ui->sliderPTZRelTilt, sp.RelativePanTiltTranslationSpace.YRange.Min,
                 sp.RelativePanTiltTranslationSpace.YRange.Max, true);
        if (sp.PanTiltSpeedSpaceFlag) {
            setRange(ui->sliderPTZRelPanSpeed, sp.PanTiltSpeedSpace.XRange.Min, sp.PanTiltSpeedSpace.XRange.Max, true);
            setRange(ui->sliderPTZRelTiltSpeed, sp.PanTiltSpeedSpace.XRange.Min, sp.PanTiltSpeedSpace.XRange.Max, true);
        }
        ui->sliderPTZRelPanSpeed->setProperty("isvalid", (unsigned)sp.PanTiltSpeedSpaceFlag);
        ui->sliderPTZRelTiltSpeed->setProperty("isvalid", (unsigned)sp.PanTiltSpeedSpaceFlag);
        if (sp.RelativeZoomTranslationSpaceFlag)
            setRange(ui->sliderPTZRelZoom, sp.RelativeZoomTranslationSpace.XRange.Min,
                     sp.RelativeZoomTranslationSpace.XRange.Max, true);
        if (sp.ZoomSpeedSpaceFlag)
            setRange(ui->sliderPTZRelZoomSpeed, sp.ZoomSpeedSpace.XRange.Min, sp.ZoomSpeedSpace.XRange.Max, true);
        ui->sliderPTZRelZoomSpeed->setProperty("isvalid", (unsigned)sp.ZoomSpeedSpaceFlag);
    }
    ui->rdoPTZRelativeMove->setVisible(sp.RelativePanTiltTranslationSpaceFlag);

    if (sp.ContinuousPanTiltVelocitySpaceFlag) {
        setRange(ui->sliderPTZConPanSpeed, sp.ContinuousPanTiltVelocitySpace.XRange.Min,
                 sp.ContinuousPanTiltVelocitySpace.XRange.Max, true);
        setRange(ui->sliderPTZConTiltSpeed, sp.ContinuousPanTiltVelocitySpace.YRange.Min,
                 sp.ContinuousPanTiltVelocitySpace.YRange.Max, true);
        if (sp.ContinuousZoomVelocitySpaceFlag)
            setRange(ui->sliderPTZConZoomSpeed, sp.ContinuousZoomVelocitySpace.XRange.Min,
                     sp.ContinuousZoomVelocitySpace.XRange.Max, true);
    } else {
        ui->rdoPTZContinuousMove->hide();
    }
}

// Changing the mode toggles two radio buttons, one off and one on. Acting only on the latter keeps
// the old mode's slot from overriding the page and buttons of the new one.
void FloatWidget::slotPTZAbsoluteMove(bool on)
{
    if (!on)
        return;
    ui->stackedPTZWidget->setCurrentIndex(0);
    setDirectionButtonsVisible(false);
    ui->btnPTZMove->show();
}

void FloatWidget::slotPTZRelativeMove(bool on)
{
    if (!on)
        return;
    ui->stackedPTZWidget->setCurrentIndex(1);
    setDirectionButtonsVisible(true);
    ui->btnPTZMove->hide();
}

void FloatWidget::slotPTZContinuousMove(bool on)
{
    if (!on)
        return;
    ui->stackedPTZWidget->setCurrentIndex(2);
    setDirectionButtonsVisible(true);
    ui->btnPTZMove->hide();
}

// A property never set reads as 0, so a slider is not valid until something marks it.
static bool isValid(const QSlider* s)
{
    return s->property("isvalid").toUInt() == 1;
}

static float onvifValue(const QSlider* s)
{
    return (float)(s->value() / SLIDER_SCALE);
}

// A slider's value in a direction (-1, 0, 1); a zero stays a plain 0, never "-0.000000".
static float toward(float dir, const QSlider* s)
{
    // With the slider at 50, direction -1 gives -0.5 and direction 0 gives 0, so the axis not
    // pressed stays still.
    const float v = dir * onvifValue(s);
    return v == 0 ? 0.0f : v;
}

// Common to the six arrow and zoom buttons. The checked mode decides: relative sends one step
// through the job queue and owes no Stop, continuous starts a move that lasts until it is stopped,
// and absolute does nothing here, as it has its own button. With panTilt true dirZoom is ignored,
// otherwise dirX and dirY are.
void FloatWidget::ptzPress(bool panTilt, float dirX, float dirY, float dirZoom)
{
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    if (ui->rdoPTZRelativeMove->isChecked()) {
        tptz_RelativeMove_REQ req;
        memset(&req, 0, sizeof(req));
        if (!setFieldText(req.ProfileToken, profile))
            return;
        if (panTilt) {
            req.Translation.PanTiltFlag = 1;
            req.Translation.PanTilt.x = toward(dirX, ui->sliderPTZRelPan);
            req.Translation.PanTilt.y = toward(dirY, ui->sliderPTZRelTilt);
            // Left and right go by the pan speed, up and down by the tilt speed.
            const QSlider* speed = dirX != 0 ? ui->sliderPTZRelPanSpeed : ui->sliderPTZRelTiltSpeed;
            if (isValid(speed)) {
                req.SpeedFlag = 1;
                req.Speed.PanTiltFlag = 1;
                req.Speed.PanTilt.x = onvifValue(ui->sliderPTZRelPanSpeed);
                req.Speed.PanTilt.y = onvifValue(ui->sliderPTZRelTiltSpeed);
            }
        } else {
            req.Translation.ZoomFlag = 1;
            req.Translation.Zoom.x = toward(dirZoom, ui->sliderPTZRelZoom);
            if (isValid(ui->sliderPTZRelZoomSpeed)) {
                req.SpeedFlag = 1;
                req.Speed.ZoomFlag = 1;
                req.Speed.Zoom.x = onvifValue(ui->sliderPTZRelZoomSpeed);
            }
        }
        // The request is copied into the lambda because this function may return before the job
        // runs; mutable is needed to pass its address as non-const. No callback is given, so the
        // panel shows no message on failure.
        runJob([req](ONVIF_DEVICE* d) mutable { return onvif_tptz_RelativeMove(d, &req, nullptr); });
        return;
    }
    if (!ui->rdoPTZContinuousMove->isChecked())
        return;
    // Held from now on: even a move that seems to fail may reach the motor (a lost answer), so
    // it is stopped all the same, on the profile it went to.
    const QString target = QString::fromUtf8(profile);
    holdMove(PtzControl::HeldMove::Ptz, target);
    if (panTilt)
        PtzControl::queueContinuousMove(m_ip, m_port, target, true, toward(dirX, ui->sliderPTZConPanSpeed),
                                        toward(dirY, ui->sliderPTZConTiltSpeed), false, 0);
    else
        PtzControl::queueContinuousMove(m_ip, m_port, target, false, 0, 0, true,
                                        toward(dirZoom, ui->sliderPTZConZoomSpeed));
}

// Right is positive x, up positive y and zooming in positive. Pressing left in continuous mode
// with the pan speed at 50 yields x = -0.5 and y = 0.
void FloatWidget::slotPTZLeft() { ptzPress(true, -1, 0, 0); }
void FloatWidget::slotPTZRight() { ptzPress(true, 1, 0, 0); }
void FloatWidget::slotPTZUp() { ptzPress(true, 0, 1, 0); }
void FloatWidget::slotPTZDown() { ptzPress(true, 0, -1, 0); }
void FloatWidget::slotZoomIn() { ptzPress(false, 0, 0, 1); }
void FloatWidget::slotZoomOut() { ptzPress(false, 0, 0, -1); }

void FloatWidget::slotPTZStop()
{
    // Only a continuous move owes a Stop, and it goes to where that move went.
    if (m_held.kind == PtzControl::HeldMove::Ptz)
        stopHeldMove();
}

// Sends the absolute move for the current slider positions. Pan and tilt always go along; zoom and
// the speeds are included only where their sliders are marked valid, so a camera that reports no
// speed space is not sent a speed.
void FloatWidget::slotPTZMove()
{
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    tptz_AbsoluteMove_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.ProfileToken, profile))
        return;
    req.Position.PanTiltFlag = 1;
    req.Position.PanTilt.x = onvifValue(ui->sliderPTZAbsPan);
    req.Position.PanTilt.y = onvifValue(ui->sliderPTZAbsTilt);
    if (isValid(ui->sliderPTZAbsZoom)) {
        req.Position.ZoomFlag = 1;
        req.Position.Zoom.x = onvifValue(ui->sliderPTZAbsZoom);
    }
    if (isValid(ui->sliderPTZAbsPanSpeed) || isValid(ui->sliderPTZAbsZoomSpeed)) {
        req.SpeedFlag = 1;
        if (isValid(ui->sliderPTZAbsPanSpeed)) {
            req.Speed.PanTiltFlag = 1;
            req.Speed.PanTilt.x = onvifValue(ui->sliderPTZAbsPanSpeed);
            req.Speed.PanTilt.y = onvifValue(ui->sliderPTZAbsTiltSpeed);
        }
        if (isValid(ui->sliderPTZAbsZoomSpeed)) {
            req.Speed.ZoomFlag = 1;
            req.Speed.Zoom.x = onvifValue(ui->sliderPTZAbsZoomSpeed);
        }
    }
    runJob([req](ONVIF_DEVICE* d) mutable { return onvif_tptz_AbsoluteMove(d, &req, nullptr); });
}

void FloatWidget::slotGotoHome()
{
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    tptz_GotoHomePosition_REQ req;
    memset(&req, 0, sizeof(req));
    if (setFieldText(req.ProfileToken, profile))
        runJob([req](ONVIF_DEVICE* d) mutable { return onvif_tptz_GotoHomePosition(d, &req, nullptr); });
}

void FloatWidget::slotSetHome()
{
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    tptz_SetHomePosition_REQ req;
    memset(&req, 0, sizeof(req));
    if (setFieldText(req.ProfileToken, profile))
        runJob([req](ONVIF_DEVICE* d) mutable { return onvif_tptz_SetHomePosition(d, &req, nullptr); });
}

// ---- presets ----

QString FloatWidget::presetName(int32_t tick)
{
    // Pads the number to eight places with spaces, so 12345 gives "Preset   12345".
    return QString::asprintf("Preset%8d", (int)tick);
}

void FloatWidget::addPresetItem(const char* name, const char* token)
{
    // Passing the list as parent adds the item to it and gives it ownership. The token rides along
    // as user data, since the requests address presets by token and not by name.
    auto* item = new QListWidgetItem(QString::fromUtf8(name), ui->listPreset);
    item->setData(Qt::UserRole, QString::fromUtf8(token));
}

void FloatWidget::loadPresets()
{
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    // Filled by the job and read in the callback, both of which own it. The counter is raised when
    // the read is queued, so of two queued reads only the later may touch the list.
    auto got = std::make_shared<PtzControl::Presets>();
    const int reads = ++m_presetReads;
    runJob([got, profile](ONVIF_DEVICE* d) { return PtzControl::readPresets(d, profile, got.get()); },
           [this, got, reads](const DeviceJobResult& r) {
               // A failed read keeps the list; an older read never overwrites a newer one.
               if (!r.ok || reads != m_presetReads)
                   return;
               ui->listPreset->clear();
               for (const auto& p : *got)
                   addPresetItem(p.first.toUtf8().constData(), p.second.toUtf8().constData());
           });
}

void FloatWidget::refreshPresets()
{
    loadPresets();
}

// The longest start of text that fits size - 1 bytes of UTF-8 without splitting a character.
static QByteArray utf8Fitting(const QString& text, int size)
{
    QByteArray out;
    // size includes the terminating zero. With size 5 four bytes are free: a one-byte letter and a
    // two-byte letter take 3, a further two-byte letter would make 5, so the loop stops there.
    for (int i = 0; i < text.size();) {
        // A surrogate pair is one character in two QChars and must be converted together; neither
        // half alone gives valid UTF-8.
        const int n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray piece = text.mid(i, n).toUtf8();
        if (out.size() + piece.size() > size - 1)
            break;
        out += piece;
        i += n;
    }
    return out;
}

// Stores the camera's present position as a new preset. The request carries no preset token, so
// the camera creates one and returns it, and the list item needs that token for later calls. The
// response is shared with the callback because it has to outlive this function.
void FloatWidget::slotSetPreset()
{
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    tptz_SetPreset_REQ req;
    tptz_SetPreset_RES res;
    memset(&req, 0, sizeof(req));
    memset(&res, 0, sizeof(res));
    if (!setFieldText(req.ProfileToken, profile))
        return;
    const QString typed = ui->txtPresetName->text();
    // A longer typed name is cut at a character boundary; the list shows what was sent.
    const QByteArray name = typed.isEmpty() ? presetName((int32_t)sys_os_get_ms()).toUtf8()
                                            : utf8Fitting(typed, (int)sizeof(req.PresetName));
    req.PresetNameFlag = 1;
    setFieldText(req.PresetName, name);
    auto got = std::make_shared<tptz_SetPreset_RES>(res);
    runJob([req, got](ONVIF_DEVICE* d) mutable { return onvif_tptz_SetPreset(d, &req, got.get()); },
           [this, name, got](const DeviceJobResult& r) {
               if (!r.ok) {
                   showMessage(tr("Tips"), tr("Set preset failed! reason : %1").arg(r.errText));
                   return;
               }
               addPresetItem(name.constData(), got->PresetToken);
           });
}

// Does nothing without a selected preset. The token is copied into the request at once, so the job
// does not depend on the list item still being there when it runs.
void FloatWidget::slotGotoPreset()
{
    QListWidgetItem* item = ui->listPreset->currentItem();
    if (!item)
        return;
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    tptz_GotoPreset_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.ProfileToken, profile) ||
        !setFieldText(req.PresetToken, item->data(Qt::UserRole).toString()))
        return;
    runJob([req](ONVIF_DEVICE* d) mutable { return onvif_tptz_GotoPreset(d, &req, nullptr); },
           [this](const DeviceJobResult& r) {
               if (!r.ok)
                   showMessage(tr("Preset error"), tr("Could not move to the preset. Reason: %1").arg(r.errText));
           });
}

// The item is removed only after the camera has confirmed, so a failed request leaves the list as
// it was. If a reload has already dropped the token, the search finds nothing.
void FloatWidget::slotDeletePreset()
{
    QListWidgetItem* item = ui->listPreset->currentItem();
    if (!item)
        return;
    QByteArray profile;
    ONVIF_DEVICE_EX* dev = findDevice(true, false, &profile);
    if (!dev)
        return;
    tptz_RemovePreset_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.ProfileToken, profile) ||
        !setFieldText(req.PresetToken, item->data(Qt::UserRole).toString()))
        return;
    const QString token = item->data(Qt::UserRole).toString();
    runJob([req](ONVIF_DEVICE* d) mutable { return onvif_tptz_RemovePreset(d, &req, nullptr); },
           [this, token](const DeviceJobResult& r) {
               if (!r.ok) {
                   showMessage(tr("Tips"), tr("Remove preset failed! reason : %1").arg(r.errText));
                   return;
               }
               // By token: the selection may have moved while the camera answered.
               for (int i = 0; i < ui->listPreset->count(); i++)
                   if (ui->listPreset->item(i)->data(Qt::UserRole).toString() == token) {
                       // takeItem() hands the item over to the caller, so it has to be deleted
                       // here.
                       delete ui->listPreset->takeItem(i);
                       break;
                   }
           });
}

// ---- focus ----

FloatWidget::SourceHint FloatWidget::videoSourceHint(ONVIF_DEVICE_EX* device) const
{
    // Gathers what the record knows about the video source, in order of preference: the current
    // profile's own source, then the first one of the device. The hint is captured by the opening
    // job, so getVideoSourceToken() can work from it without going back to the record. An empty
    // known means the camera has to be asked.
    SourceHint h;
    h.media2 = getMedia2() != 0;
    if (!device)
        return h;
    const DeviceView view = deviceView(device);
    if (const DeviceProfileView* p = view.currentProfile()) {
        h.profile = p->token;
        h.known = p->videoSourceToken;
    }
    if (h.known.isEmpty() && !view.videoSourceTokens.isEmpty())
        h.known = view.videoSourceTokens[0];
    return h;
}

int FloatWidget::getVideoSourceToken(ONVIF_DEVICE* device, const SourceHint& hint, char* token)
{
    // A known token costs no request and settles the result, whether or not the copy succeeds.
    // Next comes Media2 with the profile, then the first source of the older media service. token
    // must have room for FLOAT_WIDGET_TOKEN_LEN bytes and is to be used only when the result is
    // not 0.
    if (!hint.known.isEmpty())
        return text_copy_whole(token, FLOAT_WIDGET_TOKEN_LEN, hint.known.constData());

    bool found = false;
    if (hint.media2 && !hint.profile.isEmpty()) {
        tr2_GetVideoSourceConfigurations_REQ req;
        tr2_GetVideoSourceConfigurations_RES res;
        memset(&req, 0, sizeof(req));
        memset(&res, 0, sizeof(res));
        req.ProfileTokenFlag = 1;
        if (setFieldText(req.ProfileToken, hint.profile) &&
            onvif_tr2_GetVideoSourceConfigurations(device, &req, &res) && res.Configurations &&
            res.Configurations->SourceToken[0])
            found = text_copy_whole(token, FLOAT_WIDGET_TOKEN_LEN, res.Configurations->SourceToken);
        onvif_free_VideoSourceConfigurations(&res.Configurations);
        if (found)
            return 1;
    }

    // Reached also when the Media2 request failed or gave no usable token, not only when it was
    // skipped.
    trt_GetVideoSources_RES res;
    memset(&res, 0, sizeof(res));
    if (onvif_trt_GetVideoSources(device, nullptr, &res) && res.VideoSources && res.VideoSources->token[0])
        found = text_copy_whole(token, FLOAT_WIDGET_TOKEN_LEN, res.VideoSources->token);
    onvif_free_VideoSources(&res.VideoSources);
    return found ? 1 : 0;
}

// Counterpart of initPTZNode() for focus: modes not reported are hidden, and a missing speed range
// marks the absolute or relative speed not valid so that slotFocusMove() leaves it out. Position
// and distance keep negative values, as no button supplies a sign for them; speeds are cut at 0.
// With no mode at all the tab is hidden.
void FloatWidget::initFocusOptions(const ONVIF_MoveOptions20& options)
{
    if (options.AbsoluteFlag) {
        setRange(ui->sliderFocusPosition, options.Absolute.Position.Min, options.Absolute.Position.Max, false);
        if (options.Absolute.SpeedFlag)
            setRange(ui->sliderFocusAbsSpeed, options.Absolute.Speed.Min, options.Absolute.Speed.Max, true);
        ui->sliderFocusAbsSpeed->setProperty("isvalid", (unsigned)options.Absolute.SpeedFlag);
    }
    ui->rdoFocusAbsoluteMove->setVisible(options.AbsoluteFlag);
    if (options.RelativeFlag) {
        setRange(ui->sliderFocusDistance, options.Relative.Distance.Min, options.Relative.Distance.Max, false);
        if (options.Relative.SpeedFlag)
            setRange(ui->sliderFocusRelSpeed, options.Relative.Speed.Min, options.Relative.Speed.Max, true);
        ui->sliderFocusRelSpeed->setProperty("isvalid", (unsigned)options.Relative.SpeedFlag);
    }
    ui->rdoFocusRelativeMove->setVisible(options.RelativeFlag);
    if (options.ContinuousFlag)
        setRange(ui->sliderFocusConSpeed, options.Continuous.Speed.Min, options.Continuous.Speed.Max, true);
    else
        ui->rdoFocusContinuousMove->hide();
    if (!options.AbsoluteFlag && !options.RelativeFlag && !options.ContinuousFlag)
        setFocusVisible(false);
}

// Pages 0, 1 and 2 of the focus stack belong to absolute, relative and continuous. Unlike the PTZ
// slots, these leave the move button alone, as it serves all three modes.
void FloatWidget::slotFocusAbsoluteMove(bool on)
{
    if (on)
        ui->stackedFocusWidget->setCurrentIndex(0);
}

void FloatWidget::slotFocusRelativeMove(bool on)
{
    if (on)
        ui->stackedFocusWidget->setCurrentIndex(1);
}

void FloatWidget::slotFocusContinuousMove(bool on)
{
    if (on)
        ui->stackedFocusWidget->setCurrentIndex(2);
}

// Handles a press of the focus button in all three modes. Continuous records the move as held and
// queues it with PtzControl, to be stopped at the release; absolute and relative are single
// requests through runJob(). Focus requests address a video source, not a profile, so no profile
// token is taken from findDevice().
void FloatWidget::slotFocusMove()
{
    ONVIF_DEVICE_EX* dev = findDevice(false, true, nullptr);
    if (!dev)
        return;
    // The record's source when it has one (the profile may have changed), else the one the
    // opening found: a press never waits for a lookup.
    const SourceHint hint = videoSourceHint(dev);
    const QByteArray source = hint.known.isEmpty() ? m_videoSource : hint.known;
    char token[FLOAT_WIDGET_TOKEN_LEN];
    if (source.isEmpty() || !text_copy_whole(token, sizeof(token), source.constData()))
        return;
    if (ui->rdoFocusContinuousMove->isChecked()) {
        const QString target = QString::fromUtf8(token);
        holdMove(PtzControl::HeldMove::Focus, target);
        PtzControl::queueFocusMove(m_ip, m_port, target, onvifValue(ui->sliderFocusConSpeed));
        return;
    }
    timg_Move_REQ req;
    memset(&req, 0, sizeof(req));
    text_copy(req.VideoSourceToken, sizeof(req.VideoSourceToken), token);
    if (ui->rdoFocusAbsoluteMove->isChecked()) {
        req.Focus.AbsoluteFlag = 1;
        req.Focus.Absolute.Position = onvifValue(ui->sliderFocusPosition);
        if (isValid(ui->sliderFocusAbsSpeed)) {
            req.Focus.Absolute.SpeedFlag = 1;
            req.Focus.Absolute.Speed = onvifValue(ui->sliderFocusAbsSpeed);
        }
    } else if (ui->rdoFocusRelativeMove->isChecked()) {
        req.Focus.RelativeFlag = 1;
        req.Focus.Relative.Distance = onvifValue(ui->sliderFocusDistance);
        if (isValid(ui->sliderFocusRelSpeed)) {
            req.Focus.Relative.SpeedFlag = 1;
            req.Focus.Relative.Speed = onvifValue(ui->sliderFocusRelSpeed);
        }
    } else {
        return;
    }
    runJob([req](ONVIF_DEVICE* d) mutable { return onvif_timg_Move(d, &req, nullptr); });
}

// Checks the kind so that releasing the focus button does not end a held PTZ move; stopHeldMove()
// itself checks that a move is active.
void FloatWidget::slotFocusStop()
{
    if (m_held.kind == PtzControl::HeldMove::Focus)
        stopHeldMove();
}
