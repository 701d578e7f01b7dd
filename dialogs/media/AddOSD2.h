#pragma once
// The OSD editor over the Media2 service; the twin of AddOSD on the same form.
#include "AddOSD.h"

class AddOSD2 : public OsdEditorDialog
{
    Q_OBJECT

public:
    AddOSD2(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent = nullptr,
            Qt::WindowFlags flags = Qt::WindowFlags());

protected:
    int fetchOptions(const QString& videoSourceConfigToken, ONVIF_OSDConfigurationOptions* out) override;
    int fetchOSD(const QString& token, ONVIF_OSDConfiguration* out) override;
    int createOSD(const ONVIF_OSDConfiguration& osd) override;
    int setOSD(const ONVIF_OSDConfiguration& osd) override;
};
