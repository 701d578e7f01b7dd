#include "AddOSD2.h"

#include <string.h>

#include <memory>

#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_trans.h"
#include "onvif_tr2_types.h"

AddOSD2::AddOSD2(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent, Qt::WindowFlags flags)
    : OsdEditorDialog(device, osdToken, parent, flags)
{
    start();
}

int AddOSD2::fetchOptions(const QString& videoSourceConfigToken, ONVIF_OSDConfigurationOptions* out)
{
    tr2_GetOSDOptions_REQ req;
    memset(&req, 0, sizeof(req));
    setFieldText(req.ConfigurationToken, videoSourceConfigToken);
    auto res = std::make_unique<tr2_GetOSDOptions_RES>();
    memset(res.get(), 0, sizeof(*res));
    if (!onvif_tr2_GetOSDOptions(m_device, &req, res.get()))
        return 0;
    *out = res->OSDOptions;
    return 1;
}

// Media2 has no GetOSD: the list asked for the one token.
int AddOSD2::fetchOSD(const QString& token, ONVIF_OSDConfiguration* out)
{
    tr2_GetOSDs_REQ req;
    memset(&req, 0, sizeof(req));
    req.OSDTokenFlag = 1;
    setFieldText(req.OSDToken, token);
    tr2_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tr2_GetOSDs(m_device, &req, &res))
        return 0;
    const ONVIF_OSDConfiguration* osd = onvif_find_OSDConfiguration(res.OSDs, req.OSDToken);
    if (osd) {
        *out = *osd;
        out->next = nullptr;
    }
    onvif_free_OSDConfigurations(&res.OSDs);
    return osd ? 1 : -1;
}

int AddOSD2::createOSD(const ONVIF_OSDConfiguration& osd)
{
    auto req = std::make_unique<tr2_CreateOSD_REQ>();
    req->OSD = osd;
    return onvif_tr2_CreateOSD(m_device, req.get(), nullptr);
}

int AddOSD2::setOSD(const ONVIF_OSDConfiguration& osd)
{
    auto req = std::make_unique<tr2_SetOSD_REQ>();
    req->OSD = osd;
    return onvif_tr2_SetOSD(m_device, req.get(), nullptr);
}
