// Thermal answers come from any camera: every thermal reader must take any element tree
// without reading or writing out of bounds or leaking, and a configuration it kept must go
// back out through SetConfiguration as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tth.h"
#include "onvif_device.h"
#include "onvif_parse_tth.h"

static void check_configuration(const ONVIF_ThermalConfigurationBody* c)
{
    static char out[OUT_LEN];
    check_text(c->ColorPalette.token, sizeof(c->ColorPalette.token));
    check_text(c->ColorPalette.Type, sizeof(c->ColorPalette.Type));
    check_text(c->NUCTable.Name, sizeof(c->NUCTable.Name));
    tth_SetConfiguration_REQ req;
    memset(&req, 0, sizeof(req));
    req.Configuration = *c;
    check_body(build_tth_SetConfiguration_xml(out, OUT_LEN, NULL, &req), out);
}

static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tth_GetServiceCapabilities_RES caps = {};
    onvif_parse_tth_GetServiceCapabilities(root, &caps);

    tth_GetConfigurations_RES list = {};
    onvif_parse_tth_GetConfigurations(root, &list);
    for (ONVIF_ThermalConfiguration* c = list.Configurations; c; c = c->next)
        check_configuration(&c->Configuration);
    onvif_free_ThermalConfigurations(&list.Configurations);

    tth_GetConfiguration_RES one = {};
    onvif_parse_tth_GetConfiguration(root, &one);
    check_configuration(&one.Configuration);

    tth_GetConfigurationOptions_RES options = {};
    onvif_parse_tth_GetConfigurationOptions(root, &options);
    for (ONVIF_ColorPalette* p = options.ColorPalette; p; p = p->next)
        check_text(p->Name, sizeof(p->Name));
    onvif_free_ColorPalettes(&options.ColorPalette);
    onvif_free_NUCTables(&options.NUCTable);

    tth_GetRadiometryConfiguration_RES rad = {};
    onvif_parse_tth_GetRadiometryConfiguration(root, &rad);
    tth_SetRadiometryConfiguration_REQ set;
    memset(&set, 0, sizeof(set));
    set.Configuration = rad.Configuration;
    check_body(build_tth_SetRadiometryConfiguration_xml(out, OUT_LEN, NULL, &set), out);

    tth_GetRadiometryConfigurationOptions_RES rad_options = {};
    onvif_parse_tth_GetRadiometryConfigurationOptions(root, &rad_options);
}
