/*
 * Gives the shared OSD list its Media2 requests and editor; the base class does the loading,
 * deleting and reloading. As with the Media pair, fetched records belong to the caller, which
 * frees them.
 */
#include "OSDSetting2.h"

#include <string.h>

#include "AddOSD2.h"
#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_trans.h"
#include "onvif_tr2_types.h"

static int media2Fetch(ONVIF_DEVICE* dev, ONVIF_OSDConfiguration** list)
{
    tr2_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tr2_GetOSDs(dev, nullptr, &res))
        return 0;
    *list = res.OSDs;
    return 1;
}

static int media2Remove(ONVIF_DEVICE* dev, const QByteArray& token)
{
    tr2_DeleteOSD_REQ req;
    memset(&req, 0, sizeof(req));
    // A token too long for the request field ends the delete here, before a request goes out.
    if (!setFieldText(req.OSDToken, token))
        return 0;
    return onvif_tr2_DeleteOSD(dev, &req, nullptr);
}

OSDSetting2::OSDSetting2(ONVIF_DEVICE_EX* device, QWidget* parent, Qt::WindowFlags flags)
    : OSDSettingBase(device, {media2Fetch, media2Remove}, parent, flags)
{
    start();
}

int OSDSetting2::editOSD(const QString& token)
{
    AddOSD2 dlg(m_device, token, this, Qt::WindowCloseButtonHint);
    return dlg.exec();
}
