#include "PtzControl.h"

#include <string.h>

#include "DeviceData.h"
#include "DeviceJob.h"
#include "DeviceView.h"
#include "FieldText.h"
#include "onvif_api.h"
#include "onvif_device.h"
#include "onvif_timg_types.h"
#include "onvif_tptz_types.h"
#include "sys_log.h"
#include "text_buf.h"

namespace PtzControl {

static ONVIF_DEVICE_EX* findDevice(const QString& ip, int port)
{
    return g_pDevData ? g_pDevData->findDevice(ip, port) : nullptr;
}

bool hasPtz(const QString& ip, int port)
{
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    if (!dev)
        return false;
    const DeviceView view = deviceView(dev);
    if (!view.capabilities.ptz.Supported)
        return false;
    if (view.ptzNodeCount > 0)
        return true;
    onvif_api_GetNodes(dev);
    return deviceView(dev).ptzNodeCount > 0;
}

// The current profile's token, empty without one.
static QString currentProfile(ONVIF_DEVICE_EX* dev)
{
    return QString::fromUtf8(deviceCurrentProfileToken(dev));
}

QString continuousMove(const QString& ip, int port, bool panTilt, float x, float y, bool zoom, float z)
{
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    if (!dev)
        return QString();
    const QString profile = currentProfile(dev);
    if (profile.isEmpty())
        return QString();
    tptz_ContinuousMove_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, profile);
    req.Velocity.PanTiltFlag = panTilt;
    req.Velocity.PanTilt.x = x;
    req.Velocity.PanTilt.y = y;
    req.Velocity.ZoomFlag = zoom;
    req.Velocity.Zoom.x = z;
    // Even a move that seemed to fail may have reached the motor (a lost answer): the caller
    // stops it all the same.
    DeviceCallCopy call(dev);
    onvif_tptz_ContinuousMove(&call.dev, &req, nullptr);
    return profile;
}

bool stop(const QString& ip, int port, const QString& profile, bool panTilt, bool zoom)
{
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    if (!dev || profile.isEmpty())
        return false;
    tptz_Stop_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ProfileToken, profile);
    req.PanTiltFlag = panTilt;
    req.PanTilt = panTilt;
    req.ZoomFlag = zoom;
    req.Zoom = zoom;
    DeviceCallCopy call(dev);
    if (onvif_tptz_Stop(&call.dev, &req, nullptr))
        return true;
    log_print_lv(LOG_LV_WARN, "[PTZ] Stop failed on %s:%d: %s\n", ip.toUtf8().constData(), port,
                 onvif_GetErrString(&call.dev));
    return false;
}

VideoPtzHooks hooks()
{
    VideoPtzHooks h;
    h.hasPtz = [](const QString& ip, int port) { return hasPtz(ip, port); };
    h.move = [](const QString& ip, int port, float x, float y) {
        return continuousMove(ip, port, true, x, y, false, 0);
    };
    h.stop = [](const QString& ip, int port, const QString& profile) {
        return stop(ip, port, profile, true, false);
    };
    return h;
}

QString focusMove(const QString& ip, int port, const QString& source, float speed)
{
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    if (!dev || source.isEmpty())
        return QString();
    timg_Move_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.VideoSourceToken, source))
        return QString();
    req.Focus.ContinuousFlag = 1;
    req.Focus.Continuous.Speed = speed;
    // As with PTZ: a lost answer may still have started the motor, so it is stopped anyway.
    DeviceCallCopy call(dev);
    onvif_timg_Move(&call.dev, &req, nullptr);
    return source;
}

bool focusStop(const QString& ip, int port, const QString& source)
{
    ONVIF_DEVICE_EX* dev = findDevice(ip, port);
    if (!dev || source.isEmpty())
        return false;
    timg_FocusStop_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.VideoSourceToken, source))
        return false;
    DeviceCallCopy call(dev);
    if (onvif_timg_FocusStop(&call.dev, &req, nullptr))
        return true;
    log_print_lv(LOG_LV_WARN, "[PTZ] focus Stop failed on %s:%d: %s\n", ip.toUtf8().constData(), port,
                 onvif_GetErrString(&call.dev));
    return false;
}

bool stopHeld(HeldMove& move)
{
    // Forgotten first: whatever the Stop gives, it is the one this move was owed.
    HeldMove m = move;
    move = HeldMove();
    switch (m.kind) {
    case HeldMove::Ptz:
        return stop(m.ip, m.port, m.target, true, true);
    case HeldMove::Focus:
        return focusStop(m.ip, m.port, m.target);
    case HeldMove::None:
        break;
    }
    return true;
}

} // namespace PtzControl
