#pragma once
// The event-action rules of one device as a table: add, remove, and Confirm writes all ten
// slots of the device at once (the rules take effect with the next event).
#include "DeviceData.h"
#include "DialogTitleBar.h"

class DeviceModel;
namespace Ui {
class EventActionSetting;
}

#define EVENT_ACTION_COL_EVENT 0
#define EVENT_ACTION_COL_ACTION 1
#define EVENT_ACTION_COL_DEVICE 2
#define EVENT_ACTION_COL_DATA 3
#define EVENT_ACTION_COL_KEY 4
#define EVENT_ACTION_COL_PORT 5
#define EVENT_ACTION_COLUMNS 6

class EventActionSetting : public DialogTitleBar
{
    Q_OBJECT

public:
    EventActionSetting(DeviceModel* model, ONVIF_DEVICE_EX* device, QWidget* parent = nullptr,
                       Qt::WindowFlags flags = Qt::WindowFlags());
    ~EventActionSetting() override;

public slots:
    void slotAdd();
    void slotRemove();
    void slotConfirm();

private:
    void initDialog();
    void addRow(const EVENT_ACTION& rule);
    // Add is offered while the table holds fewer rules than a device has slots.
    void updateAddButton();

    DeviceModel* m_model;
    ONVIF_DEVICE_EX* m_device;
    Ui::EventActionSetting* ui;
};
