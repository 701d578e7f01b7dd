// Imaging answers come from any camera: every imaging reader must take any element tree
// without reading or writing out of bounds or leaking, and settings it read must go back out
// in a SetImagingSettings body whole or not at all, as the imaging dialog sends them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_timg.h"
#include "onvif_device.h"
#include "onvif_parse_timg.h"

static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    timg_GetImagingSettings_RES settings = {};
    if (onvif_parse_timg_GetImagingSettings(root, &settings)) {
        timg_SetImagingSettings_REQ req = {};
        memcpy(req.VideoSourceToken, "VideoSource_1", 14);
        req.ImagingSettings = settings.ImagingSettings;
        check_body(build_timg_SetImagingSettings_xml(out, OUT_LEN, NULL, &req), out);
    }

    timg_GetOptions_RES options = {};
    onvif_parse_timg_GetOptions(root, &options);

    timg_GetMoveOptions_RES move = {};
    onvif_parse_timg_GetMoveOptions(root, &move);

    timg_GetStatus_RES status = {};
    if (onvif_parse_timg_GetStatus(root, &status))
        check_text(status.Status.Error, sizeof(status.Status.Error));

    timg_GetPresets_RES presets = {};
    onvif_parse_timg_GetPresets(root, &presets);
    for (ONVIF_ImagingPreset* p = presets.Preset; p; p = p->next) {
        check_text(p->Name, sizeof(p->Name));
        check_text(p->token, sizeof(p->token));
        check_text(p->type, sizeof(p->type));
    }
    onvif_free_ImagingPresets(&presets.Preset);

    timg_GetCurrentPreset_RES current = {};
    if (onvif_parse_timg_GetCurrentPreset(root, &current)) {
        check_text(current.Preset.Name, sizeof(current.Preset.Name));
        check_text(current.Preset.token, sizeof(current.Preset.token));
    }

    timg_GetServiceCapabilities_RES caps = {};
    onvif_parse_timg_GetServiceCapabilities(root, &caps);
}
