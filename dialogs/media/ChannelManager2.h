#pragma once
// The media profiles of a device's Media2 service, on the form of ChannelManager: a
// profile's configurations are named by type and changed with one request per direction.
#include "ChannelManager.h"

class ChannelManager2 : public ChannelManagerBase
{
    Q_OBJECT

public:
    ChannelManager2(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};
