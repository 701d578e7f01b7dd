// Placeholder bodies; replaced by the real ones.
#include "OnvifClient.h"

// Returns false for any tile, device and channel; neither pointer is dereferenced, so null is
// accepted for both.
bool OnvifClient::playDeviceOnWidget(VideoWidget* widget, ONVIF_DEVICE_EX* device, int channel)
{
    (void)widget;
    (void)device;
    (void)channel;
    return false;
}

void OnvifClient::setupVideoPoll()
{
}

void OnvifClient::stopDeviceWidgets(ONVIF_DEVICE_EX* device)
{
    (void)device;
}

// The index is not looked at, so an invalid one is accepted as well.
void OnvifClient::slotDevDoubleClicked(QModelIndex index)
{
    (void)index;
}

void OnvifClient::slotChannelSelected(QAction* action)
{
    (void)action;
}

void OnvifClient::slotStartVideoPoll()
{
}

void OnvifClient::slotPollTimeout()
{
}

void OnvifClient::slotPlayAll()
{
}

void OnvifClient::playAllStep(int tile, int row, int channel)
{
    (void)tile;
    (void)row;
    (void)channel;
}
