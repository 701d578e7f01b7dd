#pragma once
// A device's digital outputs: lists them, changes one relay's mode, idle state and delay,
// and switches a relay on or off. Every request is a device job; a refused one is shown, and a
// list that could not be read says why. A device whose relays live on the device IO service
// (the device service lists none) is read and switched there.
#include "DialogTitleBar.h"

namespace Ui {
class RelayOutputSetting;
}

class DeviceJobRunner;
class QComboBox;
class QListWidgetItem;
struct ONVIF_DEVICE_EX;
struct ONVIF_RelayOutput;

#define RELAY_ROLE_MODE (Qt::UserRole + 1)
#define RELAY_ROLE_IDLE (Qt::UserRole + 2)
#define RELAY_ROLE_DELAY (Qt::UserRole + 3)
#define RELAY_DELAY_DEFAULT 10
#define RELAY_DELAY_MIN 1
#define RELAY_DELAY_MAX 1000

class RelayOutputSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    RelayOutputSetting(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~RelayOutputSetting() override;

    // A request is out to the device.
    bool isBusy() const;
    // The relays came from the device IO service.
    bool viaDeviceIO() const { return m_deviceIO; }

public slots:
    void slotSet();
    void slotActivate();
    void slotDeactivate();
    void slotItemChanged(QListWidgetItem* item, QListWidgetItem* preitem);

private:
    void initConnections();
    void getRelayOutputs();
    void addRelayItem(const ONVIF_RelayOutput* relay);
    void initRelayOptions();
    void selectComboData(QComboBox* combo, int value);
    void setState(int logicalState);

    Ui::RelayOutputSetting* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
    bool m_deviceIO = false;
};
