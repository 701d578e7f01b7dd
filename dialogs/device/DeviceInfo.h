#pragma once
// Read-only view of who a device is and how the client reaches it: address, identity, the
// name and location it announces, its interface addresses and the highest ONVIF version it
// reports. The address is shown at once; the rest is read once as a device job, and what could
// not be read is said under the fields.
#include <QString>

#include "DialogTitleBar.h"

namespace Ui {
class DeviceInfo;
}

class DeviceJobRunner;
struct ONVIF_DEVICE_EX;
struct ONVIF_CAPABILITIES;
struct ONVIF_NetworkInterface;
struct tds_GetScopes_RES;

#define DEVICE_INFO_P2P_NAME "P2P Marlune IPCam"

class DeviceInfo : public DialogTitleBar
{
    Q_OBJECT

public:
    DeviceInfo(ONVIF_DEVICE_EX* device, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DeviceInfo() override;

    // The reads are out to the device.
    bool isBusy() const;

    // The device-service address as a URL: "p2p://" hosts keep their own form, IPv6
    // literals go in brackets, and the port is always written.
    static QString serviceUri(const char* host, const char* path, int port, bool https);
    // Name and location from the scopes; a later scope of a kind replaces an earlier one.
    static void scopeNameLocation(const tds_GetScopes_RES& scopes, QString* name, QString* location);
    // "Major.Minor" of the highest of the device-service version and the supported versions.
    static QString highestVersion(const ONVIF_CAPABILITIES& caps);
    // First address and hardware address of every interface, each list joined with ",".
    static void interfaceTexts(const ONVIF_NetworkInterface* list, QString* ips, QString* macs);

private:
    void load();

    Ui::DeviceInfo* ui = nullptr;
    ONVIF_DEVICE_EX* m_device = nullptr;
    DeviceJobRunner* m_jobs = nullptr;
};
