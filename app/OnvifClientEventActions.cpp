// The main window's event-action rules: running them on an event, and their settings dialog.
#include "OnvifClient.h"

#include "onvif_types.h"

void OnvifClient::processEventActions(ONVIF_DEVICE_EX* device, ONVIF_NotificationMessage* message)
{
    (void)device;
    (void)message;
}

void OnvifClient::slotEventActionSetting()
{
}
