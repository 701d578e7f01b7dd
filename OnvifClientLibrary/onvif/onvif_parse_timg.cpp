/*
 * Turns the child elements of imaging answers into records whose Flag fields tell the caller which
 * parts the device sent. The answer parsers at the end find the child that holds the payload and
 * pass it down to the option, status or preset readers. Two helpers are shared by the option
 * readers: each_value walks repeated elements that list modes, and range reads one pair of limits
 * and yields the flag for it. Mode bits and values are set but not cleared first, so a record has
 * to arrive zeroed for a missing element to read as absent.
 */
#include "onvif_parse_timg.h"

#include <strings.h>

#include "onvif_device.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "onvif_parse_trt.h"

// Calls set(value) for each child named name, from the first through its run of siblings
// of that name that have text.
template <class F>
static void each_value(XML_NODE* node, const char* name, F set)
{
    // For the children Mode ON, Mode OFF, Level, Mode AUTO the callback gets ON and OFF; Level
    // ends the walk, so the last Mode is not seen. The callback runs before this returns, which is
    // why the lambdas below may capture opt by reference.
    for (XML_NODE* n = xml_node_soap_get(node, name); n; n = n->next) {
        // Nodes between two elements that are not elements themselves must not end the run, so
        // they are passed over before the name is tested.
        if (n->type != NTYPE_TAG)
            continue;
        // An element without text ends the run just as another name does: ON, an empty Mode, then
        // OFF yields only ON. The test also keeps null text from reaching strcasecmp through the
        // callback.
        if (!onvif_is_tag(n, name) || !n->data || !n->data[0])
            break;
        set(n->data);
    }
}

// Compares the whole text with case ignored: "on" matches ON, but "ON " with a trailing space does
// not. Neither argument may be null.
static int is(const char* text, const char* value)
{
    return strcasecmp(text, value) == 0;
}

// 1 when the child is there and its range was read.
static int range(XML_NODE* node, const char* name, ONVIF_FloatRange* r)
{
    // Callers store the result straight into a Flag field, so a missing child writes 0 there,
    // while the range itself is left untouched.
    XML_NODE* n = xml_node_soap_get(node, name);
    return n ? (onvif_parse_FloatRange(n, r) == 1) : 0;
}

// A template because the two option records using it are separate types that share the field names
// Mode_ON and Mode_OFF. Bits are only raised: a device that lists just OFF leaves Mode_ON as it
// was prepared.
template <class Opt>
static void on_off_modes(XML_NODE* node, Opt* opt)
{
    each_value(node, "Mode", [&](const char* v) {
        if (is(v, "ON"))
            opt->Mode_ON = 1;
        else if (is(v, "OFF"))
            opt->Mode_OFF = 1;
    });
}

int onvif_parse_BacklightCompensationOptions20(XML_NODE* node, ONVIF_BacklightCompensationOptions20* opt)
{
    on_off_modes(node, opt);
    // Unlike the mode bits, LevelFlag is written in both cases and becomes 0 when Level is missing
    // or cannot be read.
    opt->LevelFlag = range(node, "Level", &opt->Level);
    return 1;
}

int onvif_parse_WideDynamicRangeOptions20(XML_NODE* node, ONVIF_WideDynamicRangeOptions20* opt)
{
    on_off_modes(node, opt);
    opt->LevelFlag = range(node, "Level", &opt->Level);
    return 1;
}

int onvif_parse_ExposureOptions20(XML_NODE* node, ONVIF_ExposureOptions20* opt)
{
    // Mode and Priority are separate runs, each looked up from the parent, so it does not matter
    // which comes first. One answer may set both bits of a run, meaning that the device offers
    // both.
    each_value(node, "Mode", [&](const char* v) {
        if (is(v, "AUTO"))
            opt->Mode_AUTO = 1;
        else if (is(v, "MANUAL"))
            opt->Mode_MANUAL = 1;
    });
    each_value(node, "Priority", [&](const char* v) {
        if (is(v, "LowNoise"))
            opt->Priority_LowNoise = 1;
        else if (is(v, "FrameRate"))
            opt->Priority_FrameRate = 1;
    });
    // Each of these is itself a range and optional on its own, so a value counts only when the
    // flag beside it is 1.
    opt->MinExposureTimeFlag = range(node, "MinExposureTime", &opt->MinExposureTime);
    opt->MaxExposureTimeFlag = range(node, "MaxExposureTime", &opt->MaxExposureTime);
    opt->MinGainFlag = range(node, "MinGain", &opt->MinGain);
    opt->MaxGainFlag = range(node, "MaxGain", &opt->MaxGain);
    opt->MinIrisFlag = range(node, "MinIris", &opt->MinIris);
    opt->MaxIrisFlag = range(node, "MaxIris", &opt->MaxIris);
    opt->ExposureTimeFlag = range(node, "ExposureTime", &opt->ExposureTime);
    opt->GainFlag = range(node, "Gain", &opt->Gain);
    opt->IrisFlag = range(node, "Iris", &opt->Iris);
    return 1;
}

int onvif_parse_FocusOptions20(XML_NODE* node, ONVIF_FocusOptions20* opt)
{
    // The repeated element here is AutoFocusModes itself, with one mode in each, and not Mode as
    // in the exposure and white balance options.
    each_value(node, "AutoFocusModes", [&](const char* v) {
        if (is(v, "AUTO"))
            opt->AutoFocusModes_AUTO = 1;
        else if (is(v, "MANUAL"))
            opt->AutoFocusModes_MANUAL = 1;
    });
    opt->DefaultSpeedFlag = range(node, "DefaultSpeed", &opt->DefaultSpeed);
    opt->NearLimitFlag = range(node, "NearLimit", &opt->NearLimit);
    opt->FarLimitFlag = range(node, "FarLimit", &opt->FarLimit);
    return 1;
}

int onvif_parse_WhiteBalanceOptions20(XML_NODE* node, ONVIF_WhiteBalanceOptions20* opt)
{
    each_value(node, "Mode", [&](const char* v) {
        if (is(v, "AUTO"))
            opt->Mode_AUTO = 1;
        else if (is(v, "MANUAL"))
            opt->Mode_MANUAL = 1;
    });
    opt->YrGainFlag = range(node, "YrGain", &opt->YrGain);
    opt->YbGainFlag = range(node, "YbGain", &opt->YbGain);
    return 1;
}

int onvif_parse_ImagingOptions20(XML_NODE* node, ONVIF_ImagingOptions20* opt)
{
    XML_NODE* n;

    each_value(node, "IrCutFilterModes", [&](const char* v) {
        if (is(v, "ON"))
            opt->IrCutFilterMode_ON = 1;
        else if (is(v, "OFF"))
            opt->IrCutFilterMode_OFF = 1;
        else if (is(v, "AUTO"))
            opt->IrCutFilterMode_AUTO = 1;
    });
    // The nested readers return 1 even for an empty element, so these block flags say that the
    // element was present, not that anything in it was understood. Without the element the flag is
    // not touched, whereas the flags set through range are always written.
    if ((n = xml_node_soap_get(node, "BacklightCompensation")) != NULL)
        opt->BacklightCompensationFlag =
            onvif_parse_BacklightCompensationOptions20(n, &opt->BacklightCompensation) == 1;
    opt->BrightnessFlag = range(node, "Brightness", &opt->Brightness);
    opt->ColorSaturationFlag = range(node, "ColorSaturation", &opt->ColorSaturation);
    opt->ContrastFlag = range(node, "Contrast", &opt->Contrast);
    if ((n = xml_node_soap_get(node, "Exposure")) != NULL)
        opt->ExposureFlag = onvif_parse_ExposureOptions20(n, &opt->Exposure) == 1;
    if ((n = xml_node_soap_get(node, "Focus")) != NULL)
        opt->FocusFlag = onvif_parse_FocusOptions20(n, &opt->Focus) == 1;
    opt->SharpnessFlag = range(node, "Sharpness", &opt->Sharpness);
    if ((n = xml_node_soap_get(node, "WideDynamicRange")) != NULL)
        opt->WideDynamicRangeFlag =
            onvif_parse_WideDynamicRangeOptions20(n, &opt->WideDynamicRange) == 1;
    if ((n = xml_node_soap_get(node, "WhiteBalance")) != NULL)
        opt->WhiteBalanceFlag = onvif_parse_WhiteBalanceOptions20(n, &opt->WhiteBalance) == 1;
    return 1;
}

int onvif_parse_ImagingPreset(XML_NODE* node, ONVIF_ImagingPreset* preset)
{
    // Read first, so a preset whose token cannot be taken whole fails before type or Name is
    // looked at. Those two are optional and their results are ignored.
    if (!onvif_get_whole_attr(node, "token", preset->token, sizeof(preset->token)))
        return 0;
    onvif_get_attr_text(node, "type", preset->type, sizeof(preset->type));
    onvif_get_text(node, "Name", preset->Name, sizeof(preset->Name));
    return 1;
}

int onvif_parse_FocusStatus20(XML_NODE* node, ONVIF_FocusStatus20* status)
{
    const char* t;

    onvif_get_float(node, "Position", &status->Position);
    if ((t = onvif_child_text(node, "MoveStatus")) != NULL)
        status->MoveStatus = onvif_StringToMoveStatus(t);
    // ErrorFlag is raised here but not lowered, so a record used again without clearing would keep
    // reporting an earlier error.
    if (onvif_get_text(node, "Error", status->Error, sizeof(status->Error)))
        status->ErrorFlag = 1;
    return 1;
}

int onvif_parse_FocusStatus(XML_NODE* node, ONVIF_FocusStatus20* status)
{
    // The result is 1 with or without the child, so a caller cannot learn from it whether status
    // was filled. onvif_parse_timg_GetStatus does the same lookup itself and records the outcome
    // in FocusStatus20Flag.
    XML_NODE* n = xml_node_soap_get(node, "FocusStatus20");
    if (n)
        onvif_parse_FocusStatus20(n, status);
    return 1;
}

int onvif_parse_AbsoluteFocusOptions(XML_NODE* node, ONVIF_AbsoluteFocusOptions* opt)
{
    // The result for Position is dropped and there is no flag for it: when it is missing, the
    // range stays as prepared and the reader still returns 1. The same goes for Distance in the
    // relative options.
    range(node, "Position", &opt->Position);
    opt->SpeedFlag = range(node, "Speed", &opt->Speed);
    return 1;
}

int onvif_parse_RelativeFocusOptions(XML_NODE* node, ONVIF_RelativeFocusOptions20* opt)
{
    range(node, "Distance", &opt->Distance);
    opt->SpeedFlag = range(node, "Speed", &opt->Speed);
    return 1;
}

int onvif_parse_ContinuousFocusOptions(XML_NODE* node, ONVIF_ContinuousFocusOptions* opt)
{
    range(node, "Speed", &opt->Speed);
    return 1;
}

int onvif_parse_MoveOptions20(XML_NODE* node, ONVIF_MoveOptions20* opt)
{
    XML_NODE* n;

    if ((n = xml_node_soap_get(node, "Absolute")) != NULL)
        opt->AbsoluteFlag = onvif_parse_AbsoluteFocusOptions(n, &opt->Absolute) == 1;
    if ((n = xml_node_soap_get(node, "Relative")) != NULL)
        opt->RelativeFlag = onvif_parse_RelativeFocusOptions(n, &opt->Relative) == 1;
    if ((n = xml_node_soap_get(node, "Continuous")) != NULL) {
        // Set from the presence of the element alone; it does not promise that the Speed range
        // inside was filled.
        opt->ContinuousFlag = 1;
        onvif_parse_ContinuousFocusOptions(n, &opt->Continuous);
    }
    return 1;
}

// ---- answers ----

int onvif_parse_timg_GetServiceCapabilities(XML_NODE* p_node, timg_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities,
                                            onvif_parse_timg_Capabilities);
}

int onvif_parse_timg_GetImagingSettings(XML_NODE* p_node, timg_GetImagingSettings_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "ImagingSettings");
    if (!n)
        return 0;
    // The settings reader's own result is passed on, so a failure there fails the answer too.
    return onvif_parse_ImagingSettings(n, &p_res->ImagingSettings);
}

int onvif_parse_timg_GetOptions(XML_NODE* p_node, timg_GetOptions_RES* p_res)
{
    return onvif_parse_child(p_node, "ImagingOptions", &p_res->ImagingOptions,
                             onvif_parse_ImagingOptions20);
}

int onvif_parse_timg_GetStatus(XML_NODE* p_node, timg_GetStatus_RES* p_res)
{
    XML_NODE* status = xml_node_soap_get(p_node, "Status");
    if (!status)
        return 0;
    // A Status without FocusStatus20 is still a successful answer, so callers have to look at
    // FocusStatus20Flag before using the position or move status.
    XML_NODE* n = xml_node_soap_get(status, "FocusStatus20");
    if (n)
        p_res->FocusStatus20Flag = onvif_parse_FocusStatus20(n, &p_res->Status) == 1;
    return 1;
}

int onvif_parse_timg_GetMoveOptions(XML_NODE* p_node, timg_GetMoveOptions_RES* p_res)
{
    return onvif_parse_child(p_node, "MoveOptions", &p_res->MoveOptions,
                             onvif_parse_MoveOptions20);
}

int onvif_parse_timg_GetPresets(XML_NODE* p_node, timg_GetPresets_RES* p_res)
{
    return onvif_parse_run(p_node, "Preset", &p_res->Preset, onvif_add_ImagingPreset,
                           onvif_free_ImagingPresets, onvif_parse_ImagingPreset);
}

int onvif_parse_timg_GetCurrentPreset(XML_NODE* p_node, timg_GetCurrentPreset_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "Preset");
    // An answer without a preset is a success, and so is one whose preset has an unusable token:
    // PresetFlag is then 0 while the result is still 1.
    if (n)
        p_res->PresetFlag = onvif_parse_ImagingPreset(n, &p_res->Preset) == 1;
    return 1;
}
