// Placeholder bodies; replaced by the real ones.
#include "OnvifClient.h"

// Nothing is read through info or context, so null is accepted for both; the casts to void only
// keep the compiler from warning about unused parameters.
void OnvifClient::probeCallback(ONVIF_PROBE_INFO* info, int kind, void* context)
{
    (void)info;
    (void)kind;
    (void)context;
}

void OnvifClient::onDeviceProbe(ONVIF_PROBE_INFO* info, int kind)
{
    (void)info;
    (void)kind;
}

void OnvifClient::loadDeviceList()
{
}

void OnvifClient::saveDeviceList()
{
}

void OnvifClient::getDevInfo(ONVIF_DEVICE_EX* device)
{
    (void)device;
}

void OnvifClient::getAllDevicesInfo()
{
}

void OnvifClient::getDevInfoThread(ONVIF_DEVICE_EX* device)
{
    (void)device;
}

// The result is 0 for any device and either snapshot setting, and the pointer is never
// dereferenced, so null is accepted.
int OnvifClient::getMediaProfiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    (void)device;
    (void)snapshot;
    return 0;
}

// Gives 0 for any input, the same result as getMediaProfiles, and leaves the device record
// unchanged.
int OnvifClient::getMedia2Profiles(ONVIF_DEVICE_EX* device, int snapshot)
{
    (void)device;
    (void)snapshot;
    return 0;
}

void OnvifClient::copyMedia2Profiles(ONVIF_DEVICE_EX* device)
{
    (void)device;
}

void OnvifClient::rewriteStreamUris(ONVIF_DEVICE_EX* device)
{
    (void)device;
}

void OnvifClient::updateDeviceOnline(ONVIF_DEVICE_EX* device, int online)
{
    (void)device;
    (void)online;
}

void OnvifClient::startStatusThread()
{
}

void OnvifClient::stopStatusThread()
{
}

void OnvifClient::devStatusLoop()
{
}

// Returns false at once: timeoutMs is not consulted, so the calling thread is not held up.
bool OnvifClient::waitDevInfoThread(ONVIF_DEVICE_EX* device, int timeoutMs)
{
    (void)device;
    (void)timeoutMs;
    return false;
}

// With null from here, slotEventActionSetting returns before it builds its dialog, so
// saveDeviceList is not reached from there.
ONVIF_DEVICE_EX* OnvifClient::currentDevice()
{
    return nullptr;
}

void OnvifClient::slotDeviceProbed()
{
}

void OnvifClient::slotDeviceBye(QString EndpointReference)
{
    (void)EndpointReference;
}

void OnvifClient::slotRefresh()
{
}

void OnvifClient::slotAddDevice()
{
}

void OnvifClient::slotDelDevice()
{
}

void OnvifClient::slotModDevice()
{
}

void OnvifClient::slotClearDevices()
{
}

void OnvifClient::slotUpdateCurrentProfile(void* p_dev, void* p_profile)
{
    (void)p_dev;
    (void)p_profile;
}

void OnvifClient::slotGetDevInfoFinished(void* p_device, bool ret)
{
    (void)p_device;
    (void)ret;
}
