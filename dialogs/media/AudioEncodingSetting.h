#pragma once
// The audio encoder of a device's current profile over the media service: encoding, sample
// rate and bitrate picked from what the device's options list. A current value the options
// do not list stays selectable as it is, so an untouched Apply sends nothing. A device that
// answers it has no audio is told so in words.
#include "EncoderSettingBase.h"
#include "onvif_trt_types.h"

namespace Ui {
class AudioEncodingSetting;
}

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
    void fill();

    Ui::AudioEncodingSetting* ui = nullptr;
    bool m_haveConfig = false;
    trt_GetAudioEncoderConfigurationOptions_RES m_options;
    ONVIF_AudioEncoderConfiguration m_config;
};
