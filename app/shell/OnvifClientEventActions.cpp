// The main window's event-action rules (running them on an event, their settings dialog) and
// the analytics settings dialog.
#include "OnvifClient.h"

#include "AnalyticsSetting.h"
#include "DeviceModel.h"
#include "EventActionSetting.h"
#include "EventActions.h"
#include "onvif_types.h"

void OnvifClient::processEventActions(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* message)
{
    eventActionsProcess(this, device, message);
}

void OnvifClient::slotAnalyticsSetting()
{
    ONVIF_DEVICE_EX* dev = currentDevice();
    if (!dev)
        return;
    AnalyticsSetting dlg(dev, this, Qt::WindowCloseButtonHint);
    dlg.exec();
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
