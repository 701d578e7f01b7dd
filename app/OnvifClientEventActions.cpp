// The main window's event-action rules: running them on an event, and their settings dialog.
#include "OnvifClient.h"

#include "DeviceModel.h"
#include "EventActionSetting.h"
#include "EventActions.h"
#include "onvif_types.h"

void OnvifClient::processEventActions(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* message)
{
    eventActionsProcess(this, device, message);
}

void OnvifClient::slotEventActionSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev || !g_pDevData)
        return;
    EventActionSetting dlg(g_pDevData->model, dev, this, Qt::WindowCloseButtonHint);
    // Rules are part of the device list: keep them even if the client does not end cleanly.
    if (dlg.exec() == QDialog::Accepted)
        saveDeviceList();
}
