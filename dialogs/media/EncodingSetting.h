#pragma once
// The video encoder of a device's current profile over the media service: the encodings and
// resolutions the device offers, with rate, interval, bitrate, quality, GOV length and
// profile. Apply sends the configuration only when the operator changed something, and a
// value the operator did not touch goes back exactly as the device reported it. Reading and
// Apply are device jobs; a read that failed is said in the form and keeps Apply off.
#include "EncoderSettingBase.h"
#include "onvif_trt_types.h"

namespace Ui {
class EncodingSetting;
}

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
