// Provisioning answers come from any camera: the capabilities and usage readers must take any
// element tree without reading or writing out of bounds, and keep at most four sources.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_device.h"
#include "onvif_parse_tpv.h"

static void fuzz_answer(XML_NODE* root)
{
    tpv_GetServiceCapabilities_RES caps = {};
    onvif_parse_tpv_GetServiceCapabilities(root, &caps);
    if (caps.Capabilities.Source_count > ONVIF_MAX_PROVISIONING_SOURCES)
        abort();
    for (uint32_t i = 0; i < caps.Capabilities.Source_count; i++)
        check_text(caps.Capabilities.Source[i].VideoSourceToken, sizeof(caps.Capabilities.Source[i].VideoSourceToken));

    tpv_GetUsage_RES usage = {};
    onvif_parse_tpv_GetUsage(root, &usage);
}
