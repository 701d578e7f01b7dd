#pragma once
// The video encoder of a device's current profile over the media2 service: every encoding the
// device names (H265 and beyond), its resolutions, frame rates, bitrate, quality, GOV length
// and profile. Apply sends the first configuration only when the operator changed something;
// an untouched value goes back as the device reported it.
#include "EncoderSettingBase.h"

namespace Ui {
class EncodingSetting;
}

struct ONVIF_DEVICE_EX;
struct ONVIF_VideoEncoderConfigurationOptions;
struct ONVIF_VideoEncoder2Configuration;

class EncodingSetting2 : public EncoderSettingBase
{
    Q_OBJECT

public:
    EncodingSetting2(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~EncodingSetting2() override;

public slots:
    void slotApply() override;
    void slotEncoderChanged(int index) override;

private:
    void fill();
    void selectCurrent();
    void setValues();

    Ui::EncodingSetting* ui = nullptr;
    ONVIF_VideoEncoderConfigurationOptions* m_options = nullptr;
    ONVIF_VideoEncoder2Configuration* m_configs = nullptr;
    // The widgets' state right after the load, to tell what the operator touched.
    int m_loadedEncoder = -1;
    int m_loadedFramerate = -1;
    int m_loadedBitrate = 0;
    int m_loadedQuality = 0;
    int m_loadedGov = 0;
    int m_loadedProfile = -1;
};
