#pragma once
// The imaging settings of a device's video source: focus, brightness, colour, contrast,
// sharpness, white balance, backlight, wide dynamic range, exposure and the infrared cut
// filter, each row shown only where the device reports it. Values move in steps of 0.01;
// nothing is sent until Apply, and then only what the operator changed. Reading and Apply are
// device jobs; a read that failed is said and keeps Apply off.
#include <QHash>

#include "DialogTitleBar.h"
#include "onvif_types.h"
#include "onvif_media_types.h"
#include "onvif_timg_types.h"

namespace Ui {
class ImageSetting;
}

class DeviceJobRunner;
class QComboBox;
class QLabel;
class QSlider;
struct ONVIF_DEVICE;

#define IMAGE_SETTING_HOST_MAX 128      // characters of the host shown in the title
#define IMAGE_SETTING_SCALE 100         // slider steps per unit of a value

class ImageSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    ImageSetting(ONVIF_DEVICE* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ImageSetting() override;

    // A request is out to the device.
    bool isBusy() const;

    // The shortest decimal text that reads back as the value (0.1f shows as 0.10000000149011612).
    static QString valueText(float value);
    // trunc(value x 100) in single precision, held inside the int range.
    static int sliderSteps(float value);

public slots:
    void slotApply();
    void slotFocusDefaultSpeedChanged(int value);
    void slotFocusNearLimitChanged(int value);
    void slotFocusFarLimitChanged(int value);
    void slotBirghtnessChanged(int value);
    void slotSaturationChanged(int value);
    void slotContrastChanged(int value);
    void slotSharpnessChanged(int value);
    void slotWhiteBalanceCbChanged(int value);
    void slotWhiteBalanceCrChanged(int value);
    void slotBacklightLevelChanged(int value);
    void slotWideDynamicRangeLevelChanged(int value);
    void slotExposureGainChanged(int value);
    void slotExposureMinGainChanged(int value);
    void slotExposureMaxGainChanged(int value);
    void slotExposureTimeChanged(int value);
    void slotMinExposureTimeChanged(int value);
    void slotMaxExposureTimeChanged(int value);
    void slotExposureIrisChanged(int value);
    void slotExposureMinIrisChanged(int value);
    void slotExposureMaxIrisChanged(int value);
    void slotFocusModeChanged(int index);
    void slotWhiteBalanceModeChanged(int index);
    void slotBacklightModeChanged(int index);
    void slotWideDynamicRangeModeChanged(int index);
    void slotExposureModeChanged(int index);

private:
    // The video source the settings belong to; false when the device has none.
    bool videoSourceToken(char* token, int size) const;
    void showFailure(const QString& text);
    void load();
    void fill(const ONVIF_ImagingOptions20& o);
    void connectSignals();
    void failed(const QString& text);
    void rememberForm();
    // What the form would send for each reported part, where the operator changed it.
    void takeChanges(ONVIF_ImagingSettings* s) const;

    void fillSlider(QLabel* caption, QLabel* value, QSlider* slider, bool hasRange,
                    const ONVIF_FloatRange& range, bool hasValue, float v);
    void hideRow(QLabel* caption, QLabel* value, QWidget* control);
    static void fillMode(QComboBox* cmb, const QList<QPair<QString, int>>& items, int mode,
                         const char* onvifText);
    static void showIfReported(QSlider* slider, QLabel* value);
    static void showValue(QLabel* label, int value);
    bool changed(const QWidget* w) const;
    void takeSlider(const QSlider* slider, float* v) const;

    Ui::ImageSetting* ui = nullptr;
    ONVIF_DEVICE* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
    // The settings as read when the dialog opened; every Apply starts from them.
    ONVIF_ImagingSettings m_kept = {};
    // Each control's value or index right after filling: what differs now is the operator's.
    QHash<const QWidget*, int> m_filled;
};
