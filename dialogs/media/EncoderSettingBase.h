#pragma once
// What the four encoder dialogs (video and audio, over Media and Media2) share: the device, the
// changed mark the launcher reads, the device jobs of the opening read and of Apply, one table
// of every text they show, and the helpers their forms fill and read widgets with. Each dialog
// keeps only its form: what its service's records look like in the widgets.
#include <functional>
#include <memory>

#include <QString>

#include "DialogTitleBar.h"
#include "onvif_types.h"

class DeviceJobRunner;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QVariant;
struct DeviceJobResult;
struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;

// Item data of the encoder combo boxes.
#define ENC_ROLE_ENCODING (Qt::UserRole + 1)
#define ENC_ROLE_WIDTH (Qt::UserRole + 2)
#define ENC_ROLE_HEIGHT (Qt::UserRole + 3)
// The audio dialogs' names for the same roles.
#define AENC_ROLE_ENCODING ENC_ROLE_ENCODING
#define AENC_ROLE_VALUE Qt::UserRole

enum class EncoderKind { Video, Audio };
enum class EncoderService { Media, Media2 };

// Every text an encoder dialog shows, untranslated; %1 is the device's reason. The opening read
// of Media takes the options then the profile; that of Media2 the options then the
// configurations.
struct EncoderTexts
{
    const char* context;            // the dialog's class: its translation context
    const char* title;              // followed by the device's host
    const char* reading;
    const char* sending;
    const char* optionsFailed;
    const char* profileFailed;      // Media: GetProfile
    const char* configFailed;       // Media: the profile carries no such encoder (no reason);
                                    // Media2: the configurations read
    const char* setTitle;
    const char* setFailed;
};
const EncoderTexts& encoderTexts(EncoderKind kind, EncoderService service);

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

// One item of a video encoder combo, "<encoding> <width> x <height>", with its data; its index.
int addResolution(QComboBox* combo, const QString& name, const QVariant& encoding, int width, int height);
// The item with this encoding, width and height; -1 when there is none.
int findResolution(const QComboBox* combo, const QVariant& encoding, int width, int height);

// Fills combo with one decimal item per value (under AENC_ROLE_VALUE).
void fillValues(QComboBox* combo, const ONVIF_IntList& list);
// Selects the item carrying value; adds it as its own item when the list lacks it.
void selectValue(QComboBox* combo, int value);
// One encoder item: its text, and the encoding under AENC_ROLE_ENCODING.
void addEncoder(QComboBox* combo, const QString& text, const QVariant& encoding);
// The current item's value; 0 for an empty combo.
int currentValue(const QComboBox* combo);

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

// Worker side: the last call failed with the device's "no audio" fault (AudioNotSupported, with
// or without its prefix, as the subcode or the whole reason).
bool saysNoAudio(ONVIF_DEVICE* dev);
// What the form says for a device without audio.
QString noAudioText();

// How an opening read went, beside the records each dialog keeps from it.
struct ReadStatus
{
    const char* failed = nullptr;   // the text of the step that failed ("%1": why)
    QString why;                    // the device's reason
    bool noAudio = false;           // the device said it has no audio
    // Worker side: notes a step that failed (ok 0) with its text; returns ok.
    int step(ONVIF_DEVICE* dev, int ok, const char* failedText);
};
} // namespace EncoderForm

class EncoderSettingBase : public DialogTitleBar
{
    Q_OBJECT

public:
    ~EncoderSettingBase() override;

    // 1 after a successful apply; the launcher re-reads the device then.
    int m_changed = 0;

    // A request is out to the device.
    bool isBusy() const;

public slots:
    virtual void slotApply() = 0;
    virtual void slotEncoderChanged(int index) = 0;

protected:
    EncoderSettingBase(EncoderKind kind, EncoderService service, ONVIF_DEVICE_EX* device, QWidget* parent,
                       Qt::WindowFlags flags);

    // The form's status line, buttons and encoder combo: the jobs' busy view, Cancel and Apply
    // wired, Apply off until the opening read has filled the form.
    void setupForm(QLabel* status, QPushButton* apply, QPushButton* cancel, QComboBox* encoder);
    // The window title and the current profile's tokens; false, said in the form, when the
    // device has no current profile.
    bool beginRead(EncoderForm::Tokens* tokens);
    // The opening read: work on the worker fills r; once all of it came, show fills the form
    // (without running slotEncoderChanged through the combo) and Apply goes on. A failed step is
    // said in the form instead and Apply stays off.
    void startRead(std::shared_ptr<EncoderForm::ReadStatus> r, std::function<int(ONVIF_DEVICE*)> work,
                   std::function<void()> show);
    // Apply may build a request: the read went through and no job is out.
    bool canApply() const;
    // Sends a Set as a job: the changed mark on success, else a box with the device's reason.
    void sendSet(std::function<int(ONVIF_DEVICE*)> work);

    // This dialog's row of the texts, and one of them translated.
    const EncoderTexts& texts() const { return m_texts; }
    QString text(const char* untranslated) const;

    ONVIF_DEVICE_EX* m_device = nullptr;

private:
    void readFailed(const QString& text);
    bool showReadFailure(const EncoderForm::ReadStatus& r);
    // Starts a job; a start the runner refuses reaches done as a failure all the same.
    void run(const QString& busyText, std::function<int(ONVIF_DEVICE*)> work,
             std::function<void(const DeviceJobResult&)> done);

    const EncoderKind m_kind;
    const EncoderTexts& m_texts;
    DeviceJobRunner* m_jobs = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_apply = nullptr;
    QComboBox* m_encoder = nullptr;
    bool m_loaded = false;
};
