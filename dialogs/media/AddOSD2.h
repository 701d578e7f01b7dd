#pragma once
// The OSD editor over the Media2 service; the twin of AddOSD on the same form.
#include "AddOSD.h"

class AddOSD2 : public OsdEditorDialog
{
    Q_OBJECT

public:
    AddOSD2(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent = nullptr,
            Qt::WindowFlags flags = Qt::WindowFlags());
};
