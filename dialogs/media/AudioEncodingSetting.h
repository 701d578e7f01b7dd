#pragma once
// The audio encoder of a device's current profile over the media service: encoding, sample
// rate and bitrate picked from what the device's options list. A current value the options
// do not list stays selectable as it is, so an untouched Apply sends nothing. A device that
// answers it has no audio is told so in words.
#include "EncodingSetting.h"
#include "onvif_trt_types.h"

namespace Ui {
class AudioEncodingSetting;
}

class QComboBox;
struct ONVIF_DEVICE;
struct ONVIF_DEVICE_EX;

#define AENC_ROLE_ENCODING (Qt::UserRole + 1)
#define AENC_ROLE_VALUE Qt::UserRole

namespace AudioForm {
// Fills combo with one decimal item per value.
void fillValues(QComboBox* combo, const ONVIF_IntList& list);
// Selects the item carrying value; adds it as its own item when the list lacks it.
void selectValue(QComboBox* combo, int value);
// One encoder item: its text, and the encoding under AENC_ROLE_ENCODING.
void addEncoder(QComboBox* combo, const QString& text, const QVariant& encoding);
// The current item's value; 0 for an empty combo.
int currentValue(const QComboBox* combo);
// Worker side: the last call failed with the device's "no audio" fault (AudioNotSupported, with
// or without its prefix, as the subcode or the whole reason).
bool saysNoAudio(ONVIF_DEVICE* dev);
// What the form says for a device without audio.
QString noAudioText();
} // namespace AudioForm

class AudioEncodingSetting : public EncoderSettingBase
{
    Q_OBJECT

public:
    AudioEncodingSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AudioEncodingSetting() override;

public slots:
    void slotApply() override;
    void slotEncoderChanged(int index) override;

private:
    void load();
    void fill();

    Ui::AudioEncodingSetting* ui = nullptr;
    bool m_haveConfig = false;
    trt_GetAudioEncoderConfigurationOptions_RES m_options;
    ONVIF_AudioEncoderConfiguration m_config;
};
