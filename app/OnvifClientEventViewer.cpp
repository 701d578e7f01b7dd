// The main window's event viewer and motion pop-up launchers.
#include "OnvifClient.h"

void OnvifClient::showMotionPopup(ONVIF_DEVICE_EX* device)
{
    (void)device;
}

void OnvifClient::slotEventViewer()
{
}
