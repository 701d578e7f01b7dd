#pragma once
// The on-screen displays of a device over the Media2 service; the twin of OSDSetting on the
// same form.
#include "OSDSetting.h"

class OSDSetting2 : public OSDSettingBase
{
    Q_OBJECT

public:
    OSDSetting2(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    int editOSD(const QString& token) override;
};
