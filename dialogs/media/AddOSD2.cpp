/*
 * Supplies the Media2 calls that the shared OSD editor works through. Four static functions turn
 * the editor's requests for options, reading, creating and setting into Media2 requests, and the
 * constructor hands them to OsdEditorDialog as a table. The form itself and its flow are left to
 * that base class.
 */
#include "AddOSD2.h"

#include <string.h>

#include <memory>

#include "DeviceData.h"
#include "DeviceUtils.h"
#include "FieldText.h"
#include "onvif_api_ops.h"
#include "onvif_trans.h"
#include "onvif_tr2_types.h"

static int media2Options(ONVIF_DEVICE* dev, const QByteArray& videoSourceConfigToken,
                         ONVIF_OSDConfigurationOptions* out)
{
    tr2_GetOSDOptions_REQ req;
    memset(&req, 0, sizeof(req));
    if (!setFieldText(req.ConfigurationToken, videoSourceConfigToken))
        return 0;
    // Held by a unique_ptr, so the early return below releases it too.
    auto res = std::make_unique<tr2_GetOSDOptions_RES>();
    memset(res.get(), 0, sizeof(*res));
    if (!onvif_tr2_GetOSDOptions(dev, &req, res.get()))
        return 0;
    *out = res->OSDOptions;
    return 1;
}

// Media2 has no GetOSD: the list asked for the one token.
static int media2Read(ONVIF_DEVICE* dev, const QByteArray& token, ONVIF_OSDConfiguration* out)
{
    // The result is 1 when the OSD was found, -1 when the device answered without it, and 0 when
    // the request failed.
    tr2_GetOSDs_REQ req;
    memset(&req, 0, sizeof(req));
    req.OSDTokenFlag = 1;
    if (!setFieldText(req.OSDToken, token))
        return 0;
    tr2_GetOSDs_RES res;
    memset(&res, 0, sizeof(res));
    if (!onvif_tr2_GetOSDs(dev, &req, &res))
        return 0;
    const ONVIF_OSDConfiguration* osd = onvif_find_OSDConfiguration(res.OSDs, req.OSDToken);
    if (osd) {
        *out = *osd;
        // The copied link would point into the list that is freed just below.
        out->next = nullptr;
    }
    onvif_free_OSDConfigurations(&res.OSDs);
    return osd ? 1 : -1;
}

static int media2Create(ONVIF_DEVICE* dev, const ONVIF_OSDConfiguration& osd)
{
    // make_unique zero-initialises the request, so no memset is needed here.
    auto req = std::make_unique<tr2_CreateOSD_REQ>();
    req->OSD = osd;
    return onvif_tr2_CreateOSD(dev, req.get(), nullptr);
}

static int media2Set(ONVIF_DEVICE* dev, const ONVIF_OSDConfiguration& osd)
{
    auto req = std::make_unique<tr2_SetOSD_REQ>();
    req->OSD = osd;
    return onvif_tr2_SetOSD(dev, req.get(), nullptr);
}

AddOSD2::AddOSD2(ONVIF_DEVICE_EX* device, const QString& osdToken, QWidget* parent, Qt::WindowFlags flags)
    : OsdEditorDialog(device, osdToken, {media2Options, media2Read, media2Create, media2Set}, parent, flags)
{
    start();
}
