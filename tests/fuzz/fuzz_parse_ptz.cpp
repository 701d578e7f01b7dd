// PTZ answers come from any camera: every PTZ reader must take any element tree without
// reading or writing out of bounds or leaking, and a position it kept must go back out
// through the vector writer as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_ptz.h"
#include "onvif_device.h"
#include "onvif_parse_ptz.h"

// Runs one parsed element tree through the PTZ response readers in turn, whatever answer it really
// holds, so a reader also has to cope with elements meant for another. Results start zeroed; lists
// are walked and then freed. Positions, configurations and tours that were read are turned into
// request bodies in one shared buffer, so each body is checked before the next build overwrites
// it.
static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tptz_GetNodes_RES nodes = {};
    onvif_parse_tptz_GetNodes(root, &nodes);
    for (ONVIF_PTZNode* n = nodes.PTZNode; n; n = n->next)
        if (n->AuxiliaryCommands_count > ONVIF_MAX_AUX_COMMANDS)
            abort();
    onvif_free_PTZNodes(&nodes.PTZNode);

    tptz_GetNode_RES node = {};
    onvif_parse_tptz_GetNode(root, &node);

    tptz_GetPresets_RES presets = {};
    onvif_parse_tptz_GetPresets(root, &presets);
    for (ONVIF_PTZPreset* p = presets.Preset; p; p = p->next)
        check_body(build_PTZVector_xml(out, OUT_LEN, &p->PTZPosition), out);
    onvif_free_PTZPresets(&presets.Preset);

    tptz_GetStatus_RES status = {};
    // Only a nonzero result lets the position be written back; the other readers' results are
    // ignored and their records are used as they stand.
    if (onvif_parse_tptz_GetStatus(root, &status))
        check_body(build_PTZVector_xml(out, OUT_LEN, &status.PTZStatus.Position), out);

    tptz_GetConfigurations_RES cfgs = {};
    onvif_parse_tptz_GetConfigurations(root, &cfgs);
    for (ONVIF_PTZConfiguration* c = cfgs.PTZConfiguration; c; c = c->next) {
        tptz_SetConfiguration_REQ req = {};
        // A shallow copy, next included: whatever it points to still belongs to the list, so the
        // request is not freed and must be built before the list goes.
        req.PTZConfiguration = *c;
        check_body(build_tptz_SetConfiguration_xml(out, OUT_LEN, NULL, &req), out);
    }
    onvif_free_PTZConfigurations(&cfgs.PTZConfiguration);

    tptz_GetConfigurationOptions_RES opts = {};
    onvif_parse_tptz_GetConfigurationOptions(root, &opts);
    static tptz_GetPresetTourOptions_RES tour_opts;
    // A static record is zeroed by the language only once, so without this the previous input's
    // count could reach the check below.
    memset(&tour_opts, 0, sizeof(tour_opts));
    onvif_parse_tptz_GetPresetTourOptions(root, &tour_opts);
    if (tour_opts.Options.TourSpot.PresetDetail.PresetToken_count > TPTZ_MAX_TOUR_PRESET_TOKENS)
        abort();

    tptz_GetConfiguration_RES cfg = {};
    onvif_parse_tptz_GetConfiguration(root, &cfg);

    tptz_GetPresetTours_RES tours = {};
    onvif_parse_tptz_GetPresetTours(root, &tours);
    for (ONVIF_PresetTour* t = tours.PresetTour; t; t = t->next) {
        tptz_ModifyPresetTour_REQ req = {};
        req.PresetTour = *t;
        check_body(build_tptz_ModifyPresetTour_xml(out, OUT_LEN, NULL, &req), out);
    }
    onvif_free_PresetTours(&tours.PresetTour);

    tptz_GetPresetTour_RES tour = {};
    onvif_parse_tptz_GetPresetTour(root, &tour);
    // The tour itself sits inside the result; only its spots are a separate list to free.
    onvif_free_PresetTourItems(&tour.PresetTour.TourSpot);

    tptz_SetPreset_RES set = {};
    onvif_parse_tptz_SetPreset(root, &set);
    tptz_SendAuxiliaryCommand_RES aux = {};
    onvif_parse_tptz_SendAuxiliaryCommand(root, &aux);
    tptz_GetServiceCapabilities_RES caps = {};
    onvif_parse_tptz_GetServiceCapabilities(root, &caps);
}
