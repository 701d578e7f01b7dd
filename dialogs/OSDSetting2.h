#pragma once
// The on-screen displays of a device over the Media2 service; the twin of OSDSetting on the
// same form.
#include "DialogTitleBar.h"

namespace Ui {
class OSDSetting;
}

struct ONVIF_DEVICE_EX;
struct ONVIF_OSDConfiguration;

class OSDSetting2 : public DialogTitleBar
{
    Q_OBJECT

public:
    OSDSetting2(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~OSDSetting2() override;

public slots:
    void slotAdd();
    void slotModify();
    void slotDelete();

private:
    void initConnections();
    void initDialog();
    void initTable();
    void loadOSDs();
    void addOSDRow(const ONVIF_OSDConfiguration* osd);

    Ui::OSDSetting* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
};
