#pragma once
// The audio encoder of a device's current profile over the media2 service: every encoding the
// device names, with the sample rates and bitrates it lists for each. A current value the
// options do not list stays selectable as it is, so an untouched Apply sends nothing.
#include "EncoderSettingBase.h"

namespace Ui {
class AudioEncodingSetting;
}

struct ONVIF_DEVICE_EX;
struct ONVIF_AudioEncoder2ConfigurationOptions;
struct ONVIF_AudioEncoder2Configuration;

class AudioEncodingSetting2 : public EncoderSettingBase
{
    Q_OBJECT

public:
    AudioEncodingSetting2(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AudioEncodingSetting2() override;

public slots:
    void slotApply() override;
    void slotEncoderChanged(int index) override;

private:
    void fill();

    Ui::AudioEncodingSetting* ui = nullptr;
    ONVIF_AudioEncoder2ConfigurationOptions* m_options = nullptr;
    ONVIF_AudioEncoder2Configuration* m_configs = nullptr;
};
