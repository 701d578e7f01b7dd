#pragma once
// The audio encoder of a device's current profile over the media2 service: every encoding the
// device names, with the sample rates and bitrates it lists for each. A current value the
// options do not list stays selectable as it is, so an untouched Apply sends nothing.
#include "DialogTitleBar.h"

namespace Ui {
class AudioEncodingSetting;
}

struct ONVIF_DEVICE_EX;
struct ONVIF_AudioEncoder2ConfigurationOptions;
struct ONVIF_AudioEncoder2Configuration;

class AudioEncodingSetting2 : public DialogTitleBar
{
    Q_OBJECT

public:
    AudioEncodingSetting2(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AudioEncodingSetting2() override;

    // 1 after a successful apply; the launcher re-reads the device then.
    int m_changed = 0;

public slots:
    void slotApply();
    void slotEncoderChanged(int index);

private:
    void load();

    Ui::AudioEncodingSetting* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    ONVIF_AudioEncoder2ConfigurationOptions* m_options = nullptr;
    ONVIF_AudioEncoder2Configuration* m_configs = nullptr;
};
