/*
 * Shows the imaging settings of one video source and sends back what the operator changed. load()
 * reads settings and options in one job; the settings go to m_kept, fill() builds the form from
 * both, rememberForm() notes where each control starts, and only then are the slots connected and
 * Apply enabled. Moving a control afterwards changes the form alone. slotApply() copies m_kept,
 * overwrites the values whose control has left its remembered position, and sends the copy if it
 * differs from m_kept.
 */
#include "ImageSetting.h"

#include <math.h>
#include <limits.h>
#include <string.h>

#include <memory>

#include <QLocale>

#include "DeviceJob.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_req_types.h"
#include "onvif_trans.h"
#include "PlainText.h"
#include "text_buf.h"
#include "ui_ImageSetting.h"

namespace {

// These numbers are combo item data. They are matched against the modes the device reported and
// cast back to the ONVIF enums on Apply, so they must equal the values of those enums.
enum { kAuto = 0, kManual = 1 };        // focus, white balance and exposure modes
// The "on" item is added before "off", so the index in the combo is not the mode; read the item
// data instead.
enum { kOff = 0, kOn = 1 };             // backlight and wide dynamic range modes

} // namespace

ImageSetting::ImageSetting(ONVIF_DEVICE* device, QWidget* parent, Qt::WindowFlags flags)
    : DialogTitleBar(parent, flags), m_device(device)
{
    ui = new Ui::ImageSetting;
    ui->setupUi(this);
    m_jobs = new DeviceJobRunner(this, device);
    m_jobs->setBusyView(ui->labStatus, {ui->btnApply});
    onvif_device_lock(m_device);
    // The host is copied under the lock and cut to a fixed number of characters, so a long one
    // cannot stretch the title.
    const QString host = fieldText(m_device->probe.xaddr.host).left(IMAGE_SETTING_HOST_MAX);
    onvif_device_unlock(m_device);
    setWindowTitle(tr("Image settings - ") + QStringLiteral("%1").arg(host));
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(ui->btnApply, &QPushButton::clicked, this, &ImageSetting::slotApply);
    // Without what the device has and allows, Apply would send the unfilled form (zeros).
    ui->btnApply->setEnabled(false);
    // Comes last because it needs the runner and the disabled button. Apply is enabled only at the
    // end of a complete read, so after a failed one it stays off.
    load();
}

ImageSetting::~ImageSetting()
{
    // The completion handlers use the form's widgets, so the job is cancelled before the form is
    // deleted.
    m_jobs->cancel();
    delete ui;
}

bool ImageSetting::isBusy() const
{
    // Covers the opening read and the sending alike, since both go through the one runner.
    return m_jobs->isBusy();
}

QString ImageSetting::valueText(float value)
{
    // The shortest form drops needless zeros: 50 is written as "50", not "50.000000".
    return QStringLiteral("%1").arg(QString::number((double)value, 'g', QLocale::FloatingPointShortest));
}

int ImageSetting::sliderSteps(float value)
{
    const float steps = truncf(value * (float)IMAGE_SETTING_SCALE);
    // A camera's odd value (huge, NaN) must not overflow the conversion.
    if (!(steps == steps))
        return 0;
    // As a float, INT_MAX rounds up to 2147483648, one more than an int holds, so equality has to
    // be caught as well. The next lower float, 2147483520, still converts. The two infinities also
    // end at these limits.
    if (steps >= (float)INT_MAX)
        return INT_MAX;
    if (steps <= (float)INT_MIN)
        return INT_MIN;
    return (int)steps;
}

bool ImageSetting::videoSourceToken(char* token, int size) const
{
    // Written before anything is looked up, so size must be at least 1 and a caller always finds a
    // terminated text, empty on failure.
    token[0] = '\0';
    // The current profile's source when the device lists it, else the first configuration's.
    const DeviceView view = deviceView(m_device);
    const DeviceProfileView* p = view.currentProfile();
    QByteArray t;
    // The profile's token is checked against the listed sources, so one that names a source the
    // device does not list is passed over for the fallback.
    if (p && !p->videoSourceToken.isEmpty() && view.videoSourceTokens.contains(p->videoSourceToken))
        t = p->videoSourceToken;
    else
        t = view.firstVideoSourceConfigSource;
    if (!t.isEmpty())
        text_copy_whole(token, size, t.constData());
    // The answer depends on what arrived in the buffer, not on a token having been found.
    return token[0] != '\0';
}

void ImageSetting::showFailure(const QString& text)
{
    appInformation(this, tr("Image settings"), text);
}

// For the opening reads: the reason also stays in the status line, since the form remains unusable
// after the message is closed. A failed Apply uses showFailure() alone, because the form is still
// good.
void ImageSetting::failed(const QString& text)
{
    appSetPlainText(ui->labStatus, text);
    showFailure(text);
}

namespace {

// What the opening reads brought back.
struct ImagingRead
{
    // Kept apart so that the handler can say which of the two reads failed. One reason is enough,
    // because the options are not requested once the settings have failed.
    int settingsOk = 0;
    int optionsOk = 0;
    QString why;
    timg_GetImagingSettings_RES settings = {};
    timg_GetOptions_RES options = {};
};

} // namespace

void ImageSetting::load()
{
    char token[ONVIF_TOKEN_LEN];
    if (!videoSourceToken(token, sizeof(token))) {
        failed(tr("Get video source failed"));
        return;
    }
    auto r = std::make_shared<ImagingRead>();
    // The job runs on after load() has returned and its token array is gone, so the lambda
    // captures this copy by value.
    QByteArray source(token);
    if (m_jobs->start(
            tr("Reading the imaging settings..."),
            [r, source](ONVIF_DEVICE* dev) {
                // Each request is cleared before its token is set, so no field goes out with
                // leftover stack content.
                timg_GetImagingSettings_REQ sreq;
                memset(&sreq, 0, sizeof(sreq));
                text_copy_whole(sreq.VideoSourceToken, sizeof(sreq.VideoSourceToken), source.constData());
                r->settingsOk = onvif_timg_GetImagingSettings(dev, &sreq, &r->settings);
                // Nothing can be filled in without the settings, so the job ends here and the
                // options are not asked for.
                if (!r->settingsOk) {
                    r->why = deviceJobErrText(dev);
                    return 0;
                }
                timg_GetOptions_REQ oreq;
                memset(&oreq, 0, sizeof(oreq));
                text_copy_whole(oreq.VideoSourceToken, sizeof(oreq.VideoSourceToken), source.constData());
                r->optionsOk = onvif_timg_GetOptions(dev, &oreq, &r->options);
                if (!r->optionsOk)
                    r->why = deviceJobErrText(dev);
                return r->optionsOk;
            },
            [this, r](const DeviceJobResult&) {
                if (!r->settingsOk) {
                    failed(tr("Get imaging settings failed! reason : %1").arg(r->why));
                    return;
                }
                // Has to be set before fill(), which takes the reported values from m_kept and
                // receives only the options as an argument.
                memcpy(&m_kept, &r->settings.ImagingSettings, sizeof(m_kept));
                if (!r->optionsOk) {
                    failed(tr("Get imaging configuration options failed! reason : %1").arg(r->why));
                    return;
                }
                fill(r->options.ImagingOptions);
                // Must come after fill(), when the sliders have already cut and clamped the
                // values; taken earlier, those adjustments would look like the operator's changes.
                rememberForm();
                // Only now: filling the form fires no slot.
                connectSignals();
                ui->btnApply->setEnabled(true);
            }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}

void ImageSetting::hideRow(QLabel* caption, QLabel* value, QWidget* control)
{
    // Rows with a combo have no number label and pass null for value. Where there is one, hiding
    // it also tells showIfReported() to keep the slider hidden when the mode changes.
    caption->hide();
    if (value)
        value->hide();
    control->hide();
}

// The range comes from the options and the value from the settings, and either may be missing. The
// range has to be set first, because a slider clamps a new value into its current range: 50 is
// 5000 steps, which Qt's default range of 0 to 99 would cut to 99.
void ImageSetting::fillSlider(QLabel* caption, QLabel* value, QSlider* slider, bool hasRange,
                              const ONVIF_FloatRange& range, bool hasValue, float v)
{
    if (hasRange)
        slider->setRange(sliderSteps(range.Min), sliderSteps(range.Max));
    else
        slider->hide();
    if (hasValue) {
        // Written from v and not from the slider, so the label gives the reported number even
        // where the slider had to cut or clamp it.
        appSetPlainText(value, valueText(v));
        slider->setValue(sliderSteps(v));
    } else {
        // Without a reported value there is nothing to adjust, so the whole row goes, even if the
        // options gave a range.
        hideRow(caption, value, slider);
    }
}

// The combo is expected to be empty. Qt makes the first item added to an empty combo current,
// which is why the reported mode is looked up and selected afterwards.
void ImageSetting::fillMode(QComboBox* cmb, const QList<QPair<QString, int>>& items, int mode,
                            const char* onvifText)
{
    for (const auto& item : items)
        cmb->addItem(item.first, item.second);
    // findData() gives -1 for a mode that is not among the items. Leaving another item current
    // does not alter the setting: takeMode() acts only when the index has changed, so the reported
    // mode is sent back until the operator picks one.
    const int i = cmb->findData(mode);
    if (i >= 0) {
        cmb->setCurrentIndex(i);
        return;
    }
    // A mode the options do not list is still shown; the first listed one stays current.
    cmb->addItem(QString::fromLatin1(onvifText).toLower(), mode);
}

// The settings decide whether a group appears at all; the options only supply the ranges and the
// list of modes. A group the device did not report has its rows hidden, and its flag keeps
// takeChanges() from writing to it.
void ImageSetting::fill(const ONVIF_ImagingOptions20& o)
{
    const ONVIF_ImagingSettings& s = m_kept;
    typedef QList<QPair<QString, int>> Items;
    const QString sAuto = QStringLiteral("auto"), sManual = QStringLiteral("manual");
    const QString sOn = QStringLiteral("on"), sOff = QStringLiteral("off");

    // focus
    if (s.FocusFlag) {
        // The options of a group count only when its own flag is set too. A range may still be
        // passed without it, because fillSlider() does not look at the range when hasRange is
        // false.
        const ONVIF_FocusOptions20& fo = o.Focus;
        const ONVIF_FocusConfiguration& f = s.Focus;
        Items items;
        if (o.FocusFlag && fo.AutoFocusModes_AUTO)
            items.append({sAuto, kAuto});
        if (o.FocusFlag && fo.AutoFocusModes_MANUAL)
            items.append({sManual, kManual});
        fillMode(ui->cmbFocusMode, items, f.AutoFocusMode, onvif_AutoFocusModeToString(f.AutoFocusMode));
        fillSlider(ui->labelFocusDefaultSpeed, ui->labFocusDefaultSpeed, ui->sliderFocusDefaultSpeed,
                   o.FocusFlag && fo.DefaultSpeedFlag, fo.DefaultSpeed, f.DefaultSpeedFlag, f.DefaultSpeed);
        fillSlider(ui->labelFocusNearLimit, ui->labFocusNearLimit, ui->sliderFocusNearLimit,
                   o.FocusFlag && fo.NearLimitFlag, fo.NearLimit, f.NearLimitFlag, f.NearLimit);
        fillSlider(ui->labelFocusFarLimit, ui->labFocusFarLimit, ui->sliderFocusFarLimit,
                   o.FocusFlag && fo.FarLimitFlag, fo.FarLimit, f.FarLimitFlag, f.FarLimit);
        // Called by hand because the signals are not connected yet. It must follow the
        // fillSlider() calls, since they decide which value labels are hidden and the slot goes by
        // those labels. The other groups with a mode slot do the same.
        slotFocusModeChanged(ui->cmbFocusMode->currentIndex());
    } else {
        hideRow(ui->labelFocusMode, nullptr, ui->cmbFocusMode);
        hideRow(ui->labelFocusDefaultSpeed, ui->labFocusDefaultSpeed, ui->sliderFocusDefaultSpeed);
        hideRow(ui->labelFocusNearLimit, ui->labFocusNearLimit, ui->sliderFocusNearLimit);
        hideRow(ui->labelFocusFarLimit, ui->labFocusFarLimit, ui->sliderFocusFarLimit);
    }

    // These four stand alone: no mode governs them, so their sliders stay as fillSlider() left
    // them.
    fillSlider(ui->labelBrightness, ui->labBrightness, ui->sliderBrightness, o.BrightnessFlag, o.Brightness,
               s.BrightnessFlag, s.Brightness);
    fillSlider(ui->labelSaturation, ui->labSaturation, ui->sliderSaturation, o.ColorSaturationFlag,
               o.ColorSaturation, s.ColorSaturationFlag, s.ColorSaturation);
    fillSlider(ui->labelContrast, ui->labContrast, ui->sliderContrast, o.ContrastFlag, o.Contrast, s.ContrastFlag,
               s.Contrast);
    fillSlider(ui->labelSharpness, ui->labSharpness, ui->sliderSharpness, o.SharpnessFlag, o.Sharpness,
               s.SharpnessFlag, s.Sharpness);

    // white balance: the options' YrGain range is the Cr slider's, YbGain the Cb slider's
    if (s.WhiteBalanceFlag) {
        const ONVIF_WhiteBalanceOptions20& wo = o.WhiteBalance;
        const ONVIF_WhiteBalance& w = s.WhiteBalance;
        Items items;
        if (o.WhiteBalanceFlag && wo.Mode_AUTO)
            items.append({sAuto, kAuto});
        if (o.WhiteBalanceFlag && wo.Mode_MANUAL)
            items.append({sManual, kManual});
        fillMode(ui->cmbWhiteBalanceMode, items, w.Mode, onvif_WhiteBalanceModeToString(w.Mode));
        // The names cross over here: the settings call the value CbGain while the options call its
        // range YbGain. Swapping the two ranges would clamp each gain to the limits of the other.
        fillSlider(ui->labelWhiteBalanceCb, ui->labWhiteBalanceCb, ui->sliderWhiteBalanceCb,
                   o.WhiteBalanceFlag && wo.YbGainFlag, wo.YbGain, w.CbGainFlag, w.CbGain);
        fillSlider(ui->labelWhiteBalanceCr, ui->labWhiteBalanceCr, ui->sliderWhiteBalanceCr,
                   o.WhiteBalanceFlag && wo.YrGainFlag, wo.YrGain, w.CrGainFlag, w.CrGain);
        slotWhiteBalanceModeChanged(ui->cmbWhiteBalanceMode->currentIndex());
    } else {
        hideRow(ui->labelWhiteBalanceMode, nullptr, ui->cmbWhiteBalanceMode);
        hideRow(ui->labelWhiteBalanceCb, ui->labWhiteBalanceCb, ui->sliderWhiteBalanceCb);
        hideRow(ui->labelWhiteBalanceCr, ui->labWhiteBalanceCr, ui->sliderWhiteBalanceCr);
    }

    if (s.BacklightCompensationFlag) {
        const ONVIF_BacklightCompensationOptions20& bo = o.BacklightCompensation;
        const ONVIF_BacklightCompensation& b = s.BacklightCompensation;
        Items items;
        if (o.BacklightCompensationFlag && bo.Mode_ON)
            items.append({sOn, kOn});
        if (o.BacklightCompensationFlag && bo.Mode_OFF)
            items.append({sOff, kOff});
        fillMode(ui->cmbBacklightMode, items, b.Mode, onvif_BacklightCompensationModeToString(b.Mode));
        fillSlider(ui->labelBacklightLevel, ui->labBacklightLevel, ui->sliderBacklightLevel,
                   o.BacklightCompensationFlag && bo.LevelFlag, bo.Level, b.LevelFlag, b.Level);
        slotBacklightModeChanged(ui->cmbBacklightMode->currentIndex());
    } else {
        hideRow(ui->labelBacklightMode, nullptr, ui->cmbBacklightMode);
        hideRow(ui->labelBacklightLevel, ui->labBacklightLevel, ui->sliderBacklightLevel);
    }

    if (s.WideDynamicRangeFlag) {
        const ONVIF_WideDynamicRangeOptions20& wo = o.WideDynamicRange;
        const ONVIF_WideDynamicRange& w = s.WideDynamicRange;
        Items items;
        if (o.WideDynamicRangeFlag && wo.Mode_ON)
            items.append({sOn, kOn});
        if (o.WideDynamicRangeFlag && wo.Mode_OFF)
            items.append({sOff, kOff});
        fillMode(ui->cmbWideDynamicRangeMode, items, w.Mode, onvif_WideDynamicModeToString(w.Mode));
        fillSlider(ui->labelWideDynamicRangeLevel, ui->labWideDynamicRangeLevel, ui->sliderWideDynamicRangeLevel,
                   o.WideDynamicRangeFlag && wo.LevelFlag, wo.Level, w.LevelFlag, w.Level);
        slotWideDynamicRangeModeChanged(ui->cmbWideDynamicRangeMode->currentIndex());
    } else {
        hideRow(ui->labelWideDynamicRangeMode, nullptr, ui->cmbWideDynamicRangeMode);
        hideRow(ui->labelWideDynamicRangeLevel, ui->labWideDynamicRangeLevel, ui->sliderWideDynamicRangeLevel);
    }

    if (s.ExposureFlag) {
        const ONVIF_ExposureOptions20& eo = o.Exposure;
        const ONVIF_Exposure& e = s.Exposure;
        // Stands for the options' exposure flag in each test below; a mode, priority or range
        // counts only together with it.
        const bool g = o.ExposureFlag;
        Items modes;
        if (g && eo.Mode_AUTO)
            modes.append({sAuto, kAuto});
        if (g && eo.Mode_MANUAL)
            modes.append({sManual, kManual});
        fillMode(ui->cmbExposureMode, modes, e.Mode, onvif_ExposureModeToString(e.Mode));
        Items priorities;
        // The item data is the library's own enum value, which takeMode() later casts back
        // unchanged.
        if (g && eo.Priority_LowNoise)
            priorities.append({QStringLiteral("lownoise"), ONVIF_ExposurePriority_LowNoise});
        if (g && eo.Priority_FrameRate)
            priorities.append({QStringLiteral("framerate"), ONVIF_ExposurePriority_FrameRate});
        fillMode(ui->cmbExposurePriority, priorities, e.Priority, onvif_ExposurePriorityToString(e.Priority));
        if (e.WindowFlag) {
            // Window edges use the same 0.01 steps as the sliders, so 0.5 is shown as 50 and -0.25
            // as -25. No range is taken from the options; the limits set on the spin boxes apply.
            ui->spinLeft->setValue(sliderSteps(e.Window.left));
            ui->spinRight->setValue(sliderSteps(e.Window.right));
            ui->spinTop->setValue(sliderSteps(e.Window.top));
            ui->spinBottom->setValue(sliderSteps(e.Window.bottom));
        } else {
            hideRow(ui->labelExposurePriority_2, nullptr, ui->widgetExposureWindow);
        }
        fillSlider(ui->labelExposureGain, ui->labExposureGain, ui->sliderExposureGain, g && eo.GainFlag, eo.Gain,
                   e.GainFlag, e.Gain);
        fillSlider(ui->labelExposureMinGain, ui->labExposureMinGain, ui->sliderExposureMinGain, g && eo.MinGainFlag,
                   eo.MinGain, e.MinGainFlag, e.MinGain);
        fillSlider(ui->labelExposureMaxGain, ui->labExposureMaxGain, ui->sliderExposureMaxGain, g && eo.MaxGainFlag,
                   eo.MaxGain, e.MaxGainFlag, e.MaxGain);
        fillSlider(ui->labelExposureTime, ui->labExposureTime, ui->sliderExposureTime, g && eo.ExposureTimeFlag,
                   eo.ExposureTime, e.ExposureTimeFlag, e.ExposureTime);
        fillSlider(ui->labelMinExposureTime, ui->labMinExposureTime, ui->sliderMinExposureTime,
                   g && eo.MinExposureTimeFlag, eo.MinExposureTime, e.MinExposureTimeFlag, e.MinExposureTime);
        fillSlider(ui->labelMaxExposureTime, ui->labMaxExposureTime, ui->sliderMaxExposureTime,
                   g && eo.MaxExposureTimeFlag, eo.MaxExposureTime, e.MaxExposureTimeFlag, e.MaxExposureTime);
        fillSlider(ui->labelExposureIris, ui->labExposureIris, ui->sliderExposureIris, g && eo.IrisFlag, eo.Iris,
                   e.IrisFlag, e.Iris);
        fillSlider(ui->labelExposureMinIris, ui->labExposureMinIris, ui->sliderExposureMinIris, g && eo.MinIrisFlag,
                   eo.MinIris, e.MinIrisFlag, e.MinIris);
        fillSlider(ui->labelExposureMaxIris, ui->labExposureMaxIris, ui->sliderExposureMaxIris, g && eo.MaxIrisFlag,
                   eo.MaxIris, e.MaxIrisFlag, e.MaxIris);
        // Must stay below all nine sliders of the group, because the slot goes through every one
        // of them and their labels.
        slotExposureModeChanged(ui->cmbExposureMode->currentIndex());
    } else {
        hideRow(ui->labelExposureMode, nullptr, ui->cmbExposureMode);
        hideRow(ui->labelExposurePriority, nullptr, ui->cmbExposurePriority);
        hideRow(ui->labelExposurePriority_2, nullptr, ui->widgetExposureWindow);
        hideRow(ui->labelExposureGain, ui->labExposureGain, ui->sliderExposureGain);
        hideRow(ui->labelExposureMinGain, ui->labExposureMinGain, ui->sliderExposureMinGain);
        hideRow(ui->labelExposureMaxGain, ui->labExposureMaxGain, ui->sliderExposureMaxGain);
        hideRow(ui->labelExposureTime, ui->labExposureTime, ui->sliderExposureTime);
        hideRow(ui->labelMinExposureTime, ui->labMinExposureTime, ui->sliderMinExposureTime);
        hideRow(ui->labelMaxExposureTime, ui->labMaxExposureTime, ui->sliderMaxExposureTime);
        hideRow(ui->labelExposureIris, ui->labExposureIris, ui->sliderExposureIris);
        hideRow(ui->labelExposureMinIris, ui->labExposureMinIris, ui->sliderExposureMinIris);
        hideRow(ui->labelExposureMaxIris, ui->labExposureMaxIris, ui->sliderExposureMaxIris);
    }

    // The infrared cut filter has no options gate; its items keep this order whatever the device's.
    if (s.IrCutFilterFlag) {
        Items items;
        if (o.IrCutFilterMode_AUTO)
            items.append({sAuto, ONVIF_IrCutFilterMode_AUTO});
        if (o.IrCutFilterMode_ON)
            items.append({sOn, ONVIF_IrCutFilterMode_ON});
        if (o.IrCutFilterMode_OFF)
            items.append({sOff, ONVIF_IrCutFilterMode_OFF});
        // No slider depends on this mode, so there is no slot to call after it.
        fillMode(ui->cmbIrCutFilterMode, items, s.IrCutFilter, onvif_IrCutFilterModeToString(s.IrCutFilter));
    } else {
        hideRow(ui->labelIrCutFilterMode, nullptr, ui->cmbIrCutFilterMode);
    }
}

// Notes where each slider, spin box and combo stands, hidden ones included. A reported 120 on a
// slider that ends at 100 is remembered as 10000 steps; while the slider stays there it counts as
// untouched, and Apply sends 120 back. Combos are remembered by index, so items must not be added
// or reordered afterwards.
void ImageSetting::rememberForm()
{
    for (const QSlider* w : findChildren<QSlider*>())
        m_filled.insert(w, w->value());
    for (const QSpinBox* w : findChildren<QSpinBox*>())
        m_filled.insert(w, w->value());
    for (const QComboBox* w : findChildren<QComboBox*>())
        m_filled.insert(w, w->currentIndex());
}

void ImageSetting::connectSignals()
{
    // Pairs each slider with the slot that rewrites its label. A new slider needs a line here, or
    // its number stands still while it is moved; whether its value is sent is decided in
    // takeChanges().
    const struct
    {
        QSlider* slider;
        void (ImageSetting::*slot)(int);
    } values[] = {
        {ui->sliderFocusDefaultSpeed, &ImageSetting::slotFocusDefaultSpeedChanged},
        {ui->sliderFocusNearLimit, &ImageSetting::slotFocusNearLimitChanged},
        {ui->sliderFocusFarLimit, &ImageSetting::slotFocusFarLimitChanged},
        {ui->sliderBrightness, &ImageSetting::slotBirghtnessChanged},
        {ui->sliderSaturation, &ImageSetting::slotSaturationChanged},
        {ui->sliderContrast, &ImageSetting::slotContrastChanged},
        {ui->sliderSharpness, &ImageSetting::slotSharpnessChanged},
        {ui->sliderWhiteBalanceCb, &ImageSetting::slotWhiteBalanceCbChanged},
        {ui->sliderWhiteBalanceCr, &ImageSetting::slotWhiteBalanceCrChanged},
        {ui->sliderBacklightLevel, &ImageSetting::slotBacklightLevelChanged},
        {ui->sliderWideDynamicRangeLevel, &ImageSetting::slotWideDynamicRangeLevelChanged},
        {ui->sliderExposureGain, &ImageSetting::slotExposureGainChanged},
        {ui->sliderExposureMinGain, &ImageSetting::slotExposureMinGainChanged},
        {ui->sliderExposureMaxGain, &ImageSetting::slotExposureMaxGainChanged},
        {ui->sliderExposureTime, &ImageSetting::slotExposureTimeChanged},
        {ui->sliderMinExposureTime, &ImageSetting::slotMinExposureTimeChanged},
        {ui->sliderMaxExposureTime, &ImageSetting::slotMaxExposureTimeChanged},
        {ui->sliderExposureIris, &ImageSetting::slotExposureIrisChanged},
        {ui->sliderExposureMinIris, &ImageSetting::slotExposureMinIrisChanged},
        {ui->sliderExposureMaxIris, &ImageSetting::slotExposureMaxIrisChanged},
    };
    // To be run once per dialog: a second pass would connect every slot again and run it twice for
    // each move.
    for (const auto& v : values)
        connect(v.slider, &QSlider::valueChanged, this, v.slot);
    // Only combos whose mode shows or hides sliders are listed. The exposure priority and the
    // infrared cut filter affect nothing else on the form and are simply read on Apply.
    const struct
    {
        QComboBox* combo;
        void (ImageSetting::*slot)(int);
    } modes[] = {
        {ui->cmbFocusMode, &ImageSetting::slotFocusModeChanged},
        {ui->cmbWhiteBalanceMode, &ImageSetting::slotWhiteBalanceModeChanged},
        {ui->cmbBacklightMode, &ImageSetting::slotBacklightModeChanged},
        {ui->cmbWideDynamicRangeMode, &ImageSetting::slotWideDynamicRangeModeChanged},
        {ui->cmbExposureMode, &ImageSetting::slotExposureModeChanged},
    };
    // The signal has also existed with a text argument, so the int form is named explicitly.
    for (const auto& m : modes)
        connect(m.combo, qOverload<int>(&QComboBox::currentIndexChanged), this, m.slot);
}

// ---- value slots: the number beside the slider; nothing is sent ----

void ImageSetting::showValue(QLabel* label, int value)
{
    // The reverse of sliderSteps(): 12 steps give 0.12. The division is done in double and
    // narrowed once, the same way takeSlider() does it, so the label and the value sent come from
    // the same calculation.
    appSetPlainText(label, valueText((float)((double)value / IMAGE_SETTING_SCALE)));
}

// One slot for each slider, differing only in the label. They are connected after the form is
// filled, so a label keeps the number the device reported until its slider is first moved.
void ImageSetting::slotFocusDefaultSpeedChanged(int value) { showValue(ui->labFocusDefaultSpeed, value); }
void ImageSetting::slotFocusNearLimitChanged(int value) { showValue(ui->labFocusNearLimit, value); }
void ImageSetting::slotFocusFarLimitChanged(int value) { showValue(ui->labFocusFarLimit, value); }
void ImageSetting::slotBirghtnessChanged(int value) { showValue(ui->labBrightness, value); }
void ImageSetting::slotSaturationChanged(int value) { showValue(ui->labSaturation, value); }
void ImageSetting::slotContrastChanged(int value) { showValue(ui->labContrast, value); }
void ImageSetting::slotSharpnessChanged(int value) { showValue(ui->labSharpness, value); }
void ImageSetting::slotWhiteBalanceCbChanged(int value) { showValue(ui->labWhiteBalanceCb, value); }
void ImageSetting::slotWhiteBalanceCrChanged(int value) { showValue(ui->labWhiteBalanceCr, value); }
void ImageSetting::slotBacklightLevelChanged(int value) { showValue(ui->labBacklightLevel, value); }
void ImageSetting::slotWideDynamicRangeLevelChanged(int value) { showValue(ui->labWideDynamicRangeLevel, value); }
void ImageSetting::slotExposureGainChanged(int value) { showValue(ui->labExposureGain, value); }
void ImageSetting::slotExposureMinGainChanged(int value) { showValue(ui->labExposureMinGain, value); }
void ImageSetting::slotExposureMaxGainChanged(int value) { showValue(ui->labExposureMaxGain, value); }
void ImageSetting::slotExposureTimeChanged(int value) { showValue(ui->labExposureTime, value); }
void ImageSetting::slotMinExposureTimeChanged(int value) { showValue(ui->labMinExposureTime, value); }
void ImageSetting::slotMaxExposureTimeChanged(int value) { showValue(ui->labMaxExposureTime, value); }
void ImageSetting::slotExposureIrisChanged(int value) { showValue(ui->labExposureIris, value); }
void ImageSetting::slotExposureMinIrisChanged(int value) { showValue(ui->labExposureMinIris, value); }
void ImageSetting::slotExposureMaxIrisChanged(int value) { showValue(ui->labExposureMaxIris, value); }

// ---- mode slots: which sliders the mode leaves adjustable ----

void ImageSetting::showIfReported(QSlider* slider, QLabel* value)
{
    // The value label is hidden for a value the device did not report.
    if (value->isVisible())
        slider->show();
}

void ImageSetting::slotFocusModeChanged(int index)
{
    // The mode is read from the item data, since the index depends on which modes the device
    // listed. A mode other than the two handled here leaves the sliders as they are.
    const int mode = ui->cmbFocusMode->itemData(index).toInt();
    if (mode == kAuto) {
        // Focus works the other way round from white balance: automatic mode offers the sliders
        // and manual mode takes them away.
        showIfReported(ui->sliderFocusDefaultSpeed, ui->labFocusDefaultSpeed);
        showIfReported(ui->sliderFocusNearLimit, ui->labFocusNearLimit);
        showIfReported(ui->sliderFocusFarLimit, ui->labFocusFarLimit);
    } else if (mode == kManual) {
        // Only the slider is hidden. The label has to stay, because its visibility is the mark
        // showIfReported() uses to bring the slider back; hiding it here would lose the slider for
        // good.
        ui->sliderFocusDefaultSpeed->hide();
        ui->sliderFocusNearLimit->hide();
        ui->sliderFocusFarLimit->hide();
    }
}

void ImageSetting::slotWhiteBalanceModeChanged(int index)
{
    const int mode = ui->cmbWhiteBalanceMode->itemData(index).toInt();
    // The gains can be adjusted in manual mode only; in automatic mode their labels still show the
    // values.
    if (mode == kManual) {
        showIfReported(ui->sliderWhiteBalanceCb, ui->labWhiteBalanceCb);
        showIfReported(ui->sliderWhiteBalanceCr, ui->labWhiteBalanceCr);
    } else if (mode == kAuto) {
        ui->sliderWhiteBalanceCb->hide();
        ui->sliderWhiteBalanceCr->hide();
    }
}

void ImageSetting::slotBacklightModeChanged(int index)
{
    const int mode = ui->cmbBacklightMode->itemData(index).toInt();
    // The level can be moved only while compensation is on; switching it off hides the slider and
    // leaves its value alone.
    if (mode == kOn)
        showIfReported(ui->sliderBacklightLevel, ui->labBacklightLevel);
    else if (mode == kOff)
        ui->sliderBacklightLevel->hide();
}

void ImageSetting::slotWideDynamicRangeModeChanged(int index)
{
    const int mode = ui->cmbWideDynamicRangeMode->itemData(index).toInt();
    // Same rule as for backlight: the level slider is offered only while the mode is on.
    if (mode == kOn)
        showIfReported(ui->sliderWideDynamicRangeLevel, ui->labWideDynamicRangeLevel);
    else if (mode == kOff)
        ui->sliderWideDynamicRangeLevel->hide();
}

// Swaps two sets of sliders: manual mode offers gain, time and iris themselves, automatic mode the
// minimum and maximum of each. A slider of the set being shown appears only if the device reported
// its value.
void ImageSetting::slotExposureModeChanged(int index)
{
    const int mode = ui->cmbExposureMode->itemData(index).toInt();
    // Each slider array runs parallel to its label array: entry i of one belongs to entry i of the
    // other. An added pair must go into both at the same place, and the loop limits of 3 and 6
    // below must follow.
    QSlider* const fixed[] = {ui->sliderExposureGain, ui->sliderExposureTime, ui->sliderExposureIris};
    QLabel* const fixedValues[] = {ui->labExposureGain, ui->labExposureTime, ui->labExposureIris};
    QSlider* const limits[] = {ui->sliderExposureMinGain, ui->sliderExposureMaxGain, ui->sliderMinExposureTime,
                               ui->sliderMaxExposureTime, ui->sliderExposureMinIris, ui->sliderExposureMaxIris};
    QLabel* const limitValues[] = {ui->labExposureMinGain, ui->labExposureMaxGain, ui->labMinExposureTime,
                                   ui->labMaxExposureTime, ui->labExposureMinIris, ui->labExposureMaxIris};
    if (mode == kManual) {
        // The set that does not apply is hidden without a test, since hiding a slider that is
        // already hidden does nothing.
        for (QSlider* s : limits)
            s->hide();
        for (int i = 0; i < 3; i++)
            showIfReported(fixed[i], fixedValues[i]);
    } else if (mode == kAuto) {
        for (QSlider* s : fixed)
            s->hide();
        for (int i = 0; i < 6; i++)
            showIfReported(limits[i], limitValues[i]);
    }
}

// ---- apply ----

bool ImageSetting::changed(const QWidget* w) const
{
    int now = 0;
    if (auto* s = qobject_cast<const QSlider*>(w))
        now = s->value();
    else if (auto* b = qobject_cast<const QSpinBox*>(w))
        now = b->value();
    else if (auto* c = qobject_cast<const QComboBox*>(w))
        now = c->currentIndex();
    // A control that was never remembered is compared with itself and so counts as unchanged. Only
    // the position matters, not the path to it: a slider moved from 5000 to 5200 and back is
    // unchanged.
    return m_filled.value(w, now) != now;
}

// Leaves *v alone unless the slider has moved, so the caller must pass a field that already holds
// the reported value. Visibility plays no part: a slider moved and then hidden by a change of mode
// still delivers its value.
void ImageSetting::takeSlider(const QSlider* slider, float* v) const
{
    if (changed(slider))
        *v = (float)((double)slider->value() / IMAGE_SETTING_SCALE);
}

namespace {

// Takes the item data, not the index. The cast is valid because the data is one of the mode
// constants or the mode the device itself reported. Whether the combo changed is passed in, as
// this free function cannot ask changed().
template <typename Enum> void takeMode(const QComboBox* cmb, bool changed, Enum* mode)
{
    if (changed)
        *mode = (Enum)cmb->currentData().toInt();
}

} // namespace

// Expects s to be a copy of m_kept and overwrites single values in it. The flags are tested but
// never altered, so a field the device did not report is not added to the request.
void ImageSetting::takeChanges(ONVIF_ImagingSettings* s) const
{
    // Only what the operator moved is taken: a value the form could only show truncated to
    // 0.01 or clamped into its range goes back exactly as the device reported it.
    if (s->FocusFlag) {
        ONVIF_FocusConfiguration& f = s->Focus;
        takeMode(ui->cmbFocusMode, changed(ui->cmbFocusMode), &f.AutoFocusMode);
        if (f.DefaultSpeedFlag)
            takeSlider(ui->sliderFocusDefaultSpeed, &f.DefaultSpeed);
        if (f.NearLimitFlag)
            takeSlider(ui->sliderFocusNearLimit, &f.NearLimit);
        if (f.FarLimitFlag)
            takeSlider(ui->sliderFocusFarLimit, &f.FarLimit);
    }
    if (s->BrightnessFlag)
        takeSlider(ui->sliderBrightness, &s->Brightness);
    if (s->ColorSaturationFlag)
        takeSlider(ui->sliderSaturation, &s->ColorSaturation);
    if (s->ContrastFlag)
        takeSlider(ui->sliderContrast, &s->Contrast);
    if (s->SharpnessFlag)
        takeSlider(ui->sliderSharpness, &s->Sharpness);
    if (s->WhiteBalanceFlag) {
        ONVIF_WhiteBalance& w = s->WhiteBalance;
        takeMode(ui->cmbWhiteBalanceMode, changed(ui->cmbWhiteBalanceMode), &w.Mode);
        // Group flag and value flag are both needed: the device may report white balance without
        // reporting this gain.
        if (w.CbGainFlag)
            takeSlider(ui->sliderWhiteBalanceCb, &w.CbGain);
        if (w.CrGainFlag)
            takeSlider(ui->sliderWhiteBalanceCr, &w.CrGain);
    }
    if (s->BacklightCompensationFlag) {
        ONVIF_BacklightCompensation& b = s->BacklightCompensation;
        takeMode(ui->cmbBacklightMode, changed(ui->cmbBacklightMode), &b.Mode);
        if (b.LevelFlag)
            takeSlider(ui->sliderBacklightLevel, &b.Level);
    }
    if (s->WideDynamicRangeFlag) {
        ONVIF_WideDynamicRange& w = s->WideDynamicRange;
        takeMode(ui->cmbWideDynamicRangeMode, changed(ui->cmbWideDynamicRangeMode), &w.Mode);
        if (w.LevelFlag)
            takeSlider(ui->sliderWideDynamicRangeLevel, &w.Level);
    }
    if (s->ExposureFlag) {
        ONVIF_Exposure& e = s->Exposure;
        takeMode(ui->cmbExposureMode, changed(ui->cmbExposureMode), &e.Mode);
        if (e.PriorityFlag)
            takeMode(ui->cmbExposurePriority, changed(ui->cmbExposurePriority), &e.Priority);
        if (e.WindowFlag) {
            // The edges are tested one by one, so moving only the left one leaves the other three
            // exactly as reported. A spin box at 25 gives 0.25.
            const struct
            {
                const QSpinBox* spin;
                float* v;
            } window[] = {{ui->spinLeft, &e.Window.left},
                          {ui->spinRight, &e.Window.right},
                          {ui->spinTop, &e.Window.top},
                          {ui->spinBottom, &e.Window.bottom}};
            for (const auto& w : window)
                if (changed(w.spin))
                    *w.v = (float)w.spin->value() / (float)IMAGE_SETTING_SCALE;
        }
        if (e.GainFlag)
            takeSlider(ui->sliderExposureGain, &e.Gain);
        if (e.MinGainFlag)
            takeSlider(ui->sliderExposureMinGain, &e.MinGain);
        if (e.MaxGainFlag)
            takeSlider(ui->sliderExposureMaxGain, &e.MaxGain);
        if (e.ExposureTimeFlag)
            takeSlider(ui->sliderExposureTime, &e.ExposureTime);
        if (e.MinExposureTimeFlag)
            takeSlider(ui->sliderMinExposureTime, &e.MinExposureTime);
        if (e.MaxExposureTimeFlag)
            takeSlider(ui->sliderMaxExposureTime, &e.MaxExposureTime);
        // The limits are taken in either mode, as are the fixed values; what the current mode
        // hides is still sent if it was moved before.
        if (e.IrisFlag)
            takeSlider(ui->sliderExposureIris, &e.Iris);
        if (e.MinIrisFlag)
            takeSlider(ui->sliderExposureMinIris, &e.MinIris);
        if (e.MaxIrisFlag)
            takeSlider(ui->sliderExposureMaxIris, &e.MaxIris);
    }
    if (s->IrCutFilterFlag)
        takeMode(ui->cmbIrCutFilterMode, changed(ui->cmbIrCutFilterMode), &s->IrCutFilter);
}

void ImageSetting::slotApply()
{
    // A slot can be called without the button, so its state is checked here as well: a disabled
    // button means the form may not be filled. While a job is running the press is ignored without
    // a message.
    if (!ui->btnApply->isEnabled() || m_jobs->isBusy())
        return;
    char token[ONVIF_TOKEN_LEN];
    if (!videoSourceToken(token, sizeof(token))) {
        showFailure(tr("Get video source failed"));
        return;
    }
    timg_SetImagingSettings_REQ req;
    // Clears the optional fields that are not set below, so their presence flags read as absent.
    memset(&req, 0, sizeof(req));
    text_copy_whole(req.VideoSourceToken, sizeof(req.VideoSourceToken), token);
    // The flag marks the optional element as present, and the value asks the device to keep the
    // settings across a restart.
    req.ForcePersistenceFlag = 1;
    req.ForcePersistence = 1;
    // Byte copies, so the comparison below sees only what the form changed.
    memcpy(&req.ImagingSettings, &m_kept, sizeof(m_kept));
    takeChanges(&req.ImagingSettings);
    // Nothing differs, so no request goes out and the operator gets no message. The whole
    // structure is compared, which is why m_kept must reach the request as a plain copy of its
    // bytes.
    if (memcmp(&req.ImagingSettings, &m_kept, sizeof(m_kept)) == 0)
        return;
    // The request is captured by value because the job outlives this call; the lambda is mutable
    // because the send function takes a pointer to a request it may modify.
    if (m_jobs->start(tr("Sending the imaging settings..."),
                      [req](ONVIF_DEVICE* dev) mutable { return onvif_timg_SetImagingSettings(dev, &req, nullptr); },
                      [this](const DeviceJobResult& r) {
                          // Only a failure is reported; after a success the dialog stays open as
                          // it is.
                          if (!r.ok)
                              showFailure(tr("Set imaging settings failed! reason : %1").arg(r.errText));
                      }) == DeviceJobStart::Busy)
        m_jobs->tellBusy();
}
