#pragma once
// The video encoder of a device's current profile over the media service: the encodings and
// resolutions the device offers, with rate, interval, bitrate, quality, GOV length and
// profile. Apply sends the configuration only when the operator changed something, and a
// value the operator did not touch goes back exactly as the device reported it.
#include "DialogTitleBar.h"
#include "onvif_trt_types.h"

namespace Ui {
class EncodingSetting;
}

class QComboBox;
class QPushButton;
class QSpinBox;
struct ONVIF_DEVICE_EX;

// Item data of the encoder combo boxes (both dialogs).
#define ENC_ROLE_ENCODING (Qt::UserRole + 1)
#define ENC_ROLE_WIDTH (Qt::UserRole + 2)
#define ENC_ROLE_HEIGHT (Qt::UserRole + 3)

namespace EncoderForm {
// Sets the range, widened to take value, then the value: a camera's current value outside
// its own advertised range is shown as it is instead of being clamped.
void setRangeAndValue(QSpinBox* spin, int min, int max, int value);
// Widens the current range to take value, then sets it.
void setValueWidening(QSpinBox* spin, int value);
// A float truncated toward zero, kept within int.
int truncToInt(double v);
// What a field sends: the device's own value while the operator left the widget as loaded.
inline int pick(bool untouched, int received, int shown) { return untouched ? received : shown; }

// The tokens the encoder requests name, copied out of the device's profile lists (which the
// information thread may swap) under the device lock; an empty text is a missing one.
struct Tokens
{
    char profile[ONVIF_TOKEN_LEN];
    char videoEncoder[ONVIF_TOKEN_LEN];     // of the media profile
    char audioEncoder[ONVIF_TOKEN_LEN];
    char videoEncoder2[ONVIF_TOKEN_LEN];    // of the media2 profile with the same token
    char audioEncoder2[ONVIF_TOKEN_LEN];
};
// false when the device has no current profile.
bool currentTokens(ONVIF_DEVICE_EX* device, Tokens* t);
} // namespace EncoderForm

// What the four encoder dialogs (video and audio, Media and Media2) share: the device, the
// changed mark the launcher reads, and the wiring of Cancel, Apply and the encoder combo.
class EncoderSettingBase : public DialogTitleBar
{
    Q_OBJECT

public:
    // 1 after a successful apply; the launcher re-reads the device then.
    int m_changed = 0;

public slots:
    virtual void slotApply() = 0;
    virtual void slotEncoderChanged(int index) = 0;

protected:
    EncoderSettingBase(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags);
    // Called after the load: filling the encoder combo must not run slotEncoderChanged.
    void connectForm(QPushButton* cancel, QPushButton* apply, QComboBox* encoder);

    ONVIF_DEVICE_EX* m_device = nullptr;
};

class EncodingSetting : public EncoderSettingBase
{
    Q_OBJECT

public:
    EncodingSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~EncodingSetting() override;

public slots:
    void slotApply() override;
    void slotEncoderChanged(int index) override;

private:
    void load();
    void fillResolutions(int encoding, const ONVIF_VideoResolution* sizes);
    void fillProfiles(int encoding);
    void showGovRows(bool show);

    Ui::EncodingSetting* ui = nullptr;
    bool m_haveConfig = false;
    trt_GetVideoEncoderConfigurationOptions_RES m_options;
    ONVIF_VideoEncoderConfiguration m_config;
    // The widgets' state right after the load, to tell what the operator touched.
    int m_loadedEncoder = -1;
    int m_loadedFramerate = 0;
    int m_loadedInterval = 0;
    int m_loadedBitrate = 0;
    int m_loadedQuality = 0;
    int m_loadedGov = 0;
    int m_loadedProfile = -1;
};
