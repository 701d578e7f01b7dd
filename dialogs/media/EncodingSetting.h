#pragma once
// The video encoder of a device's current profile over the media service: the encodings and
// resolutions the device offers, with rate, interval, bitrate, quality, GOV length and
// profile. Apply sends the configuration only when the operator changed something, and a
// value the operator did not touch goes back exactly as the device reported it. Reading and
// Apply are device jobs; a read that failed is said in the form and keeps Apply off.
#include "DialogTitleBar.h"
#include "onvif_trt_types.h"

namespace Ui {
class EncodingSetting;
}

#include <functional>

class DeviceJobRunner;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
struct ONVIF_DEVICE;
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

// How an opening read went, beside the records each dialog keeps from it.
struct ReadStatus
{
    const char* failed = nullptr;   // the form's text for the step that failed ("%1": why)
    QString why;                    // the device's reason
    bool noAudio = false;           // the device said it has no audio
    // Worker side: notes a step that failed (ok 0) with its text; returns ok.
    int step(ONVIF_DEVICE* dev, int ok, const char* failedText);
};
} // namespace EncoderForm

// What the four encoder dialogs (video and audio, Media and Media2) share: the device, the
// changed mark the launcher reads, the device jobs and the wiring of Cancel, Apply and the
// encoder combo.
class EncoderSettingBase : public DialogTitleBar
{
    Q_OBJECT

public:
    // 1 after a successful apply; the launcher re-reads the device then.
    int m_changed = 0;

    // A request is out to the device.
    bool isBusy() const;

public slots:
    virtual void slotApply() = 0;
    virtual void slotEncoderChanged(int index) = 0;

protected:
    EncoderSettingBase(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags);
    // The jobs' busy view; Apply stays off until a load has filled the form.
    void setupJobs(QLabel* status, QPushButton* apply);
    void connectButtons(QPushButton* cancel, QPushButton* apply);
    // Called after the load has filled the form and enables Apply: filling the encoder combo
    // must not run slotEncoderChanged.
    void loaded(QComboBox* encoder);
    // A first read that failed: said in the form, Apply stays off.
    void readFailed(const QString& text);
    // Says a failed read (texts in this dialog's context); false when it went through.
    bool showReadFailure(const EncoderForm::ReadStatus& r);
    // Sends a Set as a job: the changed mark on success, else a box with failText's reason.
    void sendSet(const QString& busyText, std::function<int(ONVIF_DEVICE*)> work, const QString& title,
                 const QString& failText);
    // The window title: title followed by the device's host.
    void setHostTitle(const QString& title);

    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_apply = nullptr;
    bool m_audio = false;               // an audio dialog: a "no audio" answer is said so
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
    void fill();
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
