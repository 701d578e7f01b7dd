/*
 * Turns the XML of PTZ answers into records. Each onvif_parse_tptz_ function takes a response
 * element, finds the child that carries the payload and hands it to a record parser, which calls
 * smaller parsers for nested elements; repeated elements go through onvif_parse_list with an add
 * function, a free function and a per-element parser. A return of 1 accepts the record and 0
 * rejects it, and several callers store that return in a Flag field as the presence bit. Absent
 * optional children mostly leave their fields as they came in, so a record must be in its starting
 * state before it is parsed.
 */
#include "onvif_parse_ptz.h"

#include <string.h>
#include <strings.h>
#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "onvif_parse_trt.h"
#include "text_buf.h"

// ---- nodes ----

int onvif_parse_Space2DDescription(XML_NODE* node, ONVIF_Space2DDescription* space)
{
    XML_NODE* n;
    // The axes are read independently: an element with only XRange still returns 1 and leaves
    // YRange untouched. A flag set from this return therefore says that the element was there, not
    // that both ranges were filled.
    if ((n = xml_node_soap_get(node, "XRange")) != NULL)
        onvif_parse_FloatRange(n, &space->XRange);
    if ((n = xml_node_soap_get(node, "YRange")) != NULL)
        onvif_parse_FloatRange(n, &space->YRange);
    return 1;
}

// One-axis form, used for the zoom and speed spaces. It returns 1 even without an XRange, like the
// 2D reader.
int onvif_parse_Space1DDescription(XML_NODE* node, ONVIF_Space1DDescription* space)
{
    XML_NODE* n = xml_node_soap_get(node, "XRange");
    if (n)
        onvif_parse_FloatRange(n, &space->XRange);
    return 1;
}

// Looks up one named space and gives 1 or 0, ready to be stored in a Flag field. The 2D parser has
// no failing path, so the result depends only on whether the element exists; on 0 the space record
// is not written.
static uint32_t space2d(XML_NODE* spaces, const char* name, ONVIF_Space2DDescription* space)
{
    XML_NODE* n = xml_node_soap_get(spaces, name);
    return n ? (uint32_t)onvif_parse_Space2DDescription(n, space) : 0;
}

static uint32_t space1d(XML_NODE* spaces, const char* name, ONVIF_Space1DDescription* space)
{
    XML_NODE* n = xml_node_soap_get(spaces, name);
    return n ? (uint32_t)onvif_parse_Space1DDescription(n, space) : 0;
}

// The flags are assigned, not just raised, so a space missing from the answer clears its flag even
// if the record held 1 before. The range data of a missing space stays as it was and has meaning
// only while its flag is 1.
int onvif_parse_PTZSpaces(XML_NODE* node, ONVIF_PTZSpaces* s)
{
    s->AbsolutePanTiltPositionSpaceFlag =
        space2d(node, "AbsolutePanTiltPositionSpace", &s->AbsolutePanTiltPositionSpace);
    s->AbsoluteZoomPositionSpaceFlag =
        space1d(node, "AbsoluteZoomPositionSpace", &s->AbsoluteZoomPositionSpace);
    s->RelativePanTiltTranslationSpaceFlag =
        space2d(node, "RelativePanTiltTranslationSpace", &s->RelativePanTiltTranslationSpace);
    s->RelativeZoomTranslationSpaceFlag =
        space1d(node, "RelativeZoomTranslationSpace", &s->RelativeZoomTranslationSpace);
    s->ContinuousPanTiltVelocitySpaceFlag =
        space2d(node, "ContinuousPanTiltVelocitySpace", &s->ContinuousPanTiltVelocitySpace);
    s->ContinuousZoomVelocitySpaceFlag =
        space1d(node, "ContinuousZoomVelocitySpace", &s->ContinuousZoomVelocitySpace);
    // Pan/tilt speed is a single range, hence the 1D reader, whereas the pan/tilt velocity space
    // above has one range per axis.
    s->PanTiltSpeedSpaceFlag = space1d(node, "PanTiltSpeedSpace", &s->PanTiltSpeedSpace);
    s->ZoomSpeedSpaceFlag = space1d(node, "ZoomSpeedSpace", &s->ZoomSpeedSpace);
    return 1;
}

// Folds the repeated operation elements into one field per operation. The fields are only raised,
// never cleared: an answer with Start and Stop sets those two to 1 and leaves Pause and Extended
// as they were on entry.
int onvif_parse_PTZPresetTourSupported(XML_NODE* node, ONVIF_PTZPresetTourSupported* t)
{
    onvif_get_int(node, "MaximumNumberOfPresetTours", &t->MaximumNumberOfPresetTours);
    // The lookup gives the first operation and the loop then follows its siblings, so the
    // operations have to stand in one run.
    for (XML_NODE* n = xml_node_soap_get(node, "PTZPresetTourOperation"); n; n = n->next) {
        // Nodes between the elements that are not tags are stepped over, so they do not end the
        // run.
        if (n->type != NTYPE_TAG)
            continue;
        // A tag with another name or an operation without text ends the walk; operations after it
        // are not read.
        if (!onvif_is_tag(n, "PTZPresetTourOperation") || !n->data || !n->data[0])
            break;
        // Case is ignored here. A text that matches none of the four is passed over and the walk
        // goes on.
        if (strcasecmp(n->data, "Start") == 0)
            t->Start = 1;
        else if (strcasecmp(n->data, "Stop") == 0)
            t->Stop = 1;
        else if (strcasecmp(n->data, "Pause") == 0)
            t->Pause = 1;
        else if (strcasecmp(n->data, "Extended") == 0)
            t->Extended = 1;
    }
    return 1;
}

int onvif_parse_PTZNode(XML_NODE* node, ONVIF_PTZNode* p)
{
    XML_NODE* n;
    int32_t v;

    // The attribute goes into a local first, so the field changes only when the reader reports
    // success.
    if (onvif_get_attr_bool(node, "FixedHomePosition", &v))
        p->FixedHomePosition = v;
    if (onvif_get_attr_bool(node, "GeoMove", &v))
        p->GeoMove = v;
    if (onvif_get_text(node, "Name", p->Name, sizeof(p->Name)))
        p->NameFlag = 1;
    if ((n = xml_node_soap_get(node, "SupportedPTZSpaces")) != NULL)
        onvif_parse_PTZSpaces(n, &p->SupportedPTZSpaces);
    // These results are ignored, so a node without a preset limit or HomeSupported is still
    // accepted.
    onvif_get_int(node, "MaximumNumberOfPresets", &p->MaximumNumberOfPresets);
    onvif_get_bool(node, "HomeSupported", &p->HomeSupported);
    // Restarting at 0 makes a second parse into the same record replace the earlier commands
    // instead of adding to them.
    p->AuxiliaryCommands_count = 0;
    // The bound is tested before each element: once the array is full the remaining commands are
    // dropped and the node still counts as read.
    for (n = xml_node_soap_get(node, "AuxiliaryCommands");
         n && p->AuxiliaryCommands_count < ONVIF_MAX_AUX_COMMANDS; n = n->next) {
        if (n->type != NTYPE_TAG)
            continue;
        if (!onvif_is_tag(n, "AuxiliaryCommands") || !n->data || !n->data[0])
            break;
        // The count is both the write index and the number of filled rows: the first command goes
        // to row 0 and leaves the count at 1.
        text_copy(p->AuxiliaryCommands[p->AuxiliaryCommands_count++], ONVIF_AUX_COMMAND_LEN,
                        n->data);
    }
    // ExtensionFlag stands for the element itself and is raised even when there is no
    // SupportedPresetTour inside, which has a flag of its own.
    if ((n = xml_node_soap_get(node, "Extension")) != NULL) {
        p->ExtensionFlag = 1;
        XML_NODE* tour = xml_node_soap_get(n, "SupportedPresetTour");
        if (tour)
            p->Extension.SupportedPresetTourFlag =
                onvif_parse_PTZPresetTourSupported(tour, &p->Extension.SupportedPresetTour);
    }
    return 1;
}

// Element parser for both GetNodes and GetNode. The token comes first, so a refused one rejects
// the node before any other field is written.
static int parse_node_element(XML_NODE* node, ONVIF_PTZNode* p)
{
    if (!onvif_get_whole_attr(node, "token", p->token, sizeof(p->token)))
        return 0;
    return onvif_parse_PTZNode(node, p);
}

// ---- presets and status ----

int onvif_parse_PTZPreset(XML_NODE* node, ONVIF_PTZPreset* preset)
{
    // Only the token can reject a preset. Name is read without a check, and a preset without a
    // position is accepted too.
    if (!onvif_get_whole_attr(node, "token", preset->token, sizeof(preset->token)))
        return 0;
    onvif_get_text(node, "Name", preset->Name, sizeof(preset->Name));
    XML_NODE* pos = xml_node_soap_get(node, "PTZPosition");
    // The flag takes the vector parser's result, so a position refused there gives flag 0 but
    // keeps the preset.
    if (pos)
        preset->PTZPositionFlag = onvif_parse_PTZVector(pos, &preset->PTZPosition);
    return 1;
}

int onvif_parse_MoveStatus(XML_NODE* node, ONVIF_PTZMoveStatus* m)
{
    const char* t;
    // The axes are reported separately, each with its own flag. A flag is raised because the text
    // is there, before the conversion, so it does not promise that the text was a known state.
    if ((t = onvif_child_text(node, "PanTilt")) != NULL) {
        m->PanTiltFlag = 1;
        m->PanTilt = onvif_StringToMoveStatus(t);
    }
    if ((t = onvif_child_text(node, "Zoom")) != NULL) {
        m->ZoomFlag = 1;
        m->Zoom = onvif_StringToMoveStatus(t);
    }
    return 1;
}

int onvif_parse_PTZStatus(XML_NODE* node, ONVIF_PTZStatus* s)
{
    XML_NODE* n;
    // Every part of the status is optional: an element with no children still returns 1, with no
    // flag raised here.
    if ((n = xml_node_soap_get(node, "Position")) != NULL)
        s->PositionFlag = onvif_parse_PTZVector(n, &s->Position);
    if ((n = xml_node_soap_get(node, "MoveStatus")) != NULL)
        s->MoveStatusFlag = onvif_parse_MoveStatus(n, &s->MoveStatus);
    if (onvif_get_text(node, "Error", s->Error, sizeof(s->Error)))
        s->ErrorFlag = 1;
    // UtcTime gets no flag here, and a time that cannot be converted does not reject the status.
    const char* t = onvif_child_text(node, "UtcTime");
    if (t)
        onvif_parse_XSDDateTime(t, &s->UtcTime);
    return 1;
}

// ---- preset tours ----

int onvif_parse_PTZPresetTourPresetDetail(XML_NODE* node, ONVIF_PTZPresetTourPresetDetail* d)
{
    XML_NODE* n;
    // Testing for the text first keeps three cases apart: no token leaves the flag alone and goes
    // on, a token that fits raises it, and one that does not fit rejects the detail, since a cut
    // token could name another preset.
    if (onvif_child_text(node, "PresetToken")) {
        if (!onvif_get_whole_text(node, "PresetToken", d->PresetToken, sizeof(d->PresetToken)))
            return 0;
        d->PresetTokenFlag = 1;
    }
    // Token, Home and position are read independently of each other; nothing here requires exactly
    // one of them, so a caller has to look at all three flags.
    if (onvif_get_bool(node, "Home", &d->Home))
        d->HomeFlag = 1;
    if ((n = xml_node_soap_get(node, "PTZPosition")) != NULL)
        d->PTZPositionFlag = onvif_parse_PTZVector(n, &d->PTZPosition);
    return 1;
}

int onvif_parse_PTZPresetTourSpot(XML_NODE* node, ONVIF_PTZPresetTourSpot* spot)
{
    XML_NODE* n;
    // A refused preset token travels up from here: the spot fails, then the TourSpot list it
    // belongs to, then the tour, and in GetPresetTours the whole list of tours.
    if ((n = xml_node_soap_get(node, "PresetDetail")) != NULL) {
        if (!onvif_parse_PTZPresetTourPresetDetail(n, &spot->PresetDetail))
            return 0;
        spot->PresetDetailFlag = 1;
    }
    if ((n = xml_node_soap_get(node, "Speed")) != NULL)
        onvif_parse_PTZVector(n, &spot->Speed);
    // The flag follows the presence of the text, not the result of the duration reader.
    if (onvif_child_text(node, "StayTime")) {
        onvif_get_duration(node, "StayTime", &spot->StayTime);
        spot->StayTimeFlag = 1;
    }
    return 1;
}

int onvif_parse_PTZPresetTourStatus(XML_NODE* node, ONVIF_PTZPresetTourStatus* s)
{
    const char* t = onvif_child_text(node, "State");
    if (t)
        s->State = (ONVIF_PTZPresetTourState)onvif_StringToPTZPresetTourState(t);
    // The current spot is laid out like a configured one and shares its parser, and with it the
    // rule that an oversized preset token is a failure; here that fails the status.
    XML_NODE* n = xml_node_soap_get(node, "CurrentTourSpot");
    if (n) {
        if (!onvif_parse_PTZPresetTourSpot(n, &s->CurrentTourSpot))
            return 0;
        s->CurrentTourSpotFlag = 1;
    }
    return 1;
}

int onvif_parse_PTZPresetTourStartingCondition(XML_NODE* node,
                                               ONVIF_PTZPresetTourStartingCondition* c)
{
    // This one is an attribute, while the other conditions are child elements. Presence and value
    // are stored separately, so an explicit false can be told from an attribute that was not sent.
    const char* a = xml_attr_get(node, "RandomPresetOrder");
    if (a) {
        c->RandomPresetOrderFlag = 1;
        c->RandomPresetOrder = onvif_parse_Boolean(a);
    }
    // Here the reader's own result raises the flag, so it stands for a number that was read,
    // whereas the flag of RecurringDuration below stands for text being present.
    if (onvif_get_int(node, "RecurringTime", &c->RecurringTime))
        c->RecurringTimeFlag = 1;
    if (onvif_child_text(node, "RecurringDuration")) {
        onvif_get_duration(node, "RecurringDuration", &c->RecurringDuration);
        c->RecurringDurationFlag = 1;
    }
    const char* t = onvif_child_text(node, "Direction");
    if (t) {
        c->DirectionFlag = 1;
        c->Direction = (ONVIF_PTZPresetTourDirection)onvif_StringToPTZPresetTourDirection(t);
    }
    return 1;
}

// Adapter for onvif_parse_list: the list holds ONVIF_PresetTourItem elements, and this passes the
// spot inside the item to the spot parser.
static int parse_tour_spot(XML_NODE* node, ONVIF_PresetTourItem* item)
{
    return onvif_parse_PTZPresetTourSpot(node, &item->PresetTourSpot);
}

int onvif_parse_PresetTour(XML_NODE* node, ONVIF_PresetTour* tour)
{
    XML_NODE* n;
    if (!onvif_get_whole_attr(node, "token", tour->token, sizeof(tour->token)))
        return 0;
    onvif_get_text(node, "Name", tour->Name, sizeof(tour->Name));
    // An absent Status is accepted, but one that is present and fails rejects the tour.
    if ((n = xml_node_soap_get(node, "Status")) != NULL &&
        !onvif_parse_PTZPresetTourStatus(n, &tour->Status))
        return 0;
    onvif_get_bool(node, "AutoStart", &tour->AutoStart);
    if ((n = xml_node_soap_get(node, "StartingCondition")) != NULL)
        onvif_parse_PTZPresetTourStartingCondition(n, &tour->StartingCondition);
    // The spots are read last, so the earlier returns of 0 happen before any spot has been added
    // and leave nothing to free. If a spot fails, the list is freed through
    // onvif_free_PresetTourItems.
    return onvif_parse_list<ONVIF_PresetTourItem>(node, "TourSpot", &tour->TourSpot,
                                                  onvif_add_PresetTourItem,
                                                  onvif_free_PresetTourItems, parse_tour_spot);
}

// ---- options ----

int onvif_parse_DurationRange(XML_NODE* node, ONVIF_DurationRange* range)
{
    // Both ends are optional and they are not compared, so a caller that needs Min <= Max has to
    // check it.
    onvif_get_duration(node, "Min", &range->Min);
    onvif_get_duration(node, "Max", &range->Max);
    return 1;
}

// Walks the run of value elements named name from the first one; each text that matches
// one of texts (ignoring case when nocase) sets bit i of the result.
static uint32_t value_bits(XML_NODE* parent, const char* name, const char* const* texts, int n,
                           int nocase)
{
    // Starting from 0 makes the result describe this answer alone. Against the four reverse texts,
    // OFF matches at i = 0 and AUTO at i = 2, which gives 1 | 4 = 5.
    uint32_t bits = 0;
    for (XML_NODE* v = xml_node_soap_get(parent, name); v; v = v->next) {
        if (v->type != NTYPE_TAG)
            continue;
        // An empty value ends the run just as a different tag does, while a text that matches no
        // entry merely adds no bit.
        if (!onvif_is_tag(v, name) || !v->data || !v->data[0])
            break;
        // n must not exceed the length of texts, nor 32, the width of the mask.
        for (int i = 0; i < n; i++)
            if ((nocase ? strcasecmp(v->data, texts[i]) : strcmp(v->data, texts[i])) == 0)
                bits |= 1u << i;
    }
    return bits;
}

int onvif_parse_PTControlDirectionOptions(XML_NODE* node, ONVIF_PTControlDirectionOptions* o)
{
    // The position of a text is its bit number, and the shifts below depend on it: Extended is bit
    // 2 in the first table but bit 3 in the second, where AUTO comes before it. Reordering a table
    // means changing the shifts too.
    static const char* const eflip[] = {"OFF", "ON", "Extended"};
    static const char* const reverse[] = {"OFF", "ON", "AUTO", "Extended"};
    XML_NODE* n;
    if ((n = xml_node_soap_get(node, "EFlip")) != NULL) {
        // The 3 has to match the length of eflip. Modes ON and Extended give b = 6, so OFF becomes
        // 0, ON 1 and Extended 1.
        uint32_t b = value_bits(n, "Mode", eflip, 3, 1);
        o->EFlipOFF = b & 1;
        o->EFlipON = (b >> 1) & 1;
        o->EFlipExtended = (b >> 2) & 1;
    }
    // When the element is present all four fields are assigned, zeros included; when it is absent
    // none of them is written. EFlip above works the same way.
    if ((n = xml_node_soap_get(node, "Reverse")) != NULL) {
        uint32_t b = value_bits(n, "Mode", reverse, 4, 1);
        o->ReverseOFF = b & 1;
        o->ReverseON = (b >> 1) & 1;
        o->ReverseAUTO = (b >> 2) & 1;
        o->ReverseExtended = (b >> 3) & 1;
    }
    return 1;
}

int onvif_parse_PTZConfigurationOptions(XML_NODE* node, ONVIF_PTZConfigurationOptions* o)
{
    XML_NODE* n;
    // The three blocks are optional, and only PTControlDirection gets a flag here; missing Spaces
    // or PTZTimeout leave their records as they were.
    if ((n = xml_node_soap_get(node, "Spaces")) != NULL)
        onvif_parse_PTZSpaces(n, &o->Spaces);
    if ((n = xml_node_soap_get(node, "PTZTimeout")) != NULL)
        onvif_parse_DurationRange(n, &o->PTZTimeout);
    if ((n = xml_node_soap_get(node, "PTControlDirection")) != NULL)
        o->PTControlDirectionFlag = onvif_parse_PTControlDirectionOptions(n, &o->PTControlDirection);
    return 1;
}

int onvif_parse_PTZPresetTourStartingConditionOptions(XML_NODE* node,
                                                      ONVIF_PTZPresetTourStartingConditionOptions* o)
{
    static const char* const directions[] = {"Forward", "Backward", "Extended"};
    XML_NODE* n;
    if ((n = xml_node_soap_get(node, "RecurringTime")) != NULL)
        o->RecurringTimeFlag = onvif_parse_IntRange(n, &o->RecurringTime);
    if ((n = xml_node_soap_get(node, "RecurringDuration")) != NULL)
        o->RecurringDurationFlag = onvif_parse_DurationRange(n, &o->RecurringDuration);
    // The Direction elements are direct children of this node, without a wrapper such as EFlip has
    // around its Mode elements, so the node itself is the parent. All three fields are assigned
    // even when no Direction is present, because the mask is then 0.
    uint32_t b = value_bits(node, "Direction", directions, 3, 0);
    o->DirectionForward = b & 1;
    o->DirectionBackward = (b >> 1) & 1;
    o->DirectionExtended = (b >> 2) & 1;
    return 1;
}

int onvif_parse_PTZPresetTourPresetDetailOptions(XML_NODE* node,
                                                 ONVIF_PTZPresetTourPresetDetailOptions* o)
{
    XML_NODE* n;
    o->PresetToken_count = 0;
    // The limit counts stored tokens, not elements seen, so a token that is left out does not use
    // up a place.
    for (n = xml_node_soap_get(node, "PresetToken");
         n && o->PresetToken_count < TPTZ_MAX_TOUR_PRESET_TOKENS; n = n->next) {
        if (n->type != NTYPE_TAG)
            continue;
        // Only a tag with another name ends this walk. An empty PresetToken, unlike an empty value
        // in the other loops, is passed over and the next one is still read.
        if (!onvif_is_tag(n, "PresetToken"))
            break;
        // A token that would be cut names another preset: left out.
        if (n->data && n->data[0] && strlen(n->data) < ONVIF_TOKEN_LEN)
            text_copy(o->PresetToken[o->PresetToken_count++], ONVIF_TOKEN_LEN, n->data);
    }
    if (onvif_get_bool(node, "Home", &o->Home))
        o->HomeFlag = 1;
    // Both space readers return 1 for any element, so these two flags simply mean that the element
    // was present.
    if ((n = xml_node_soap_get(node, "PanTiltPositionSpace")) != NULL)
        o->PanTiltPositionSpaceFlag = onvif_parse_Space2DDescription(n, &o->PanTiltPositionSpace);
    if ((n = xml_node_soap_get(node, "ZoomPositionSpace")) != NULL)
        o->ZoomPositionSpaceFlag = onvif_parse_Space1DDescription(n, &o->ZoomPositionSpace);
    return 1;
}

int onvif_parse_PTZPresetTourSpotOptions(XML_NODE* node, ONVIF_PTZPresetTourSpotOptions* o)
{
    XML_NODE* n;
    // The nested results can be ignored because neither of the two parsers has a failing path.
    if ((n = xml_node_soap_get(node, "PresetDetail")) != NULL)
        onvif_parse_PTZPresetTourPresetDetailOptions(n, &o->PresetDetail);
    if ((n = xml_node_soap_get(node, "StayTime")) != NULL)
        onvif_parse_DurationRange(n, &o->StayTime);
    return 1;
}

int onvif_parse_PTZPresetTourOptions(XML_NODE* node, ONVIF_PTZPresetTourOptions* o)
{
    XML_NODE* n;
    onvif_get_bool(node, "AutoStart", &o->AutoStart);
    if ((n = xml_node_soap_get(node, "StartingCondition")) != NULL)
        onvif_parse_PTZPresetTourStartingConditionOptions(n, &o->StartingCondition);
    // In this answer TourSpot is a single element holding the limits for spots, not the repeated
    // list of spots that carries the same tag inside a PresetTour.
    if ((n = xml_node_soap_get(node, "TourSpot")) != NULL)
        onvif_parse_PTZPresetTourSpotOptions(n, &o->TourSpot);
    return 1;
}

// ---- answers ----

int onvif_parse_tptz_GetServiceCapabilities(XML_NODE* p_node, tptz_GetServiceCapabilities_RES* p_res)
{
    // The shared helper handles the surrounding element, and the parser passed in reads what is
    // specific to the PTZ service.
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities,
                                            onvif_parse_tptz_Capabilities);
}

int onvif_parse_tptz_GetNodes(XML_NODE* p_node, tptz_GetNodes_RES* p_res)
{
    // parse_node_element is passed because onvif_parse_PTZNode does not read the token. One
    // refused node fails the answer and frees the nodes read before it.
    return onvif_parse_list<ONVIF_PTZNode>(p_node, "PTZNode", &p_res->PTZNode, onvif_add_PTZNode,
                                           onvif_free_PTZNodes, parse_node_element);
}

int onvif_parse_tptz_GetNode(XML_NODE* p_node, tptz_GetNode_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "PTZNode");
    // 0 comes either from a missing PTZNode or from a refused token; the caller cannot tell which.
    return n ? parse_node_element(n, &p_res->PTZNode) : 0;
}

int onvif_parse_tptz_GetPresets(XML_NODE* p_node, tptz_GetPresets_RES* p_res)
{
    // onvif_parse_PTZPreset reads its own token, so it serves as element parser without an
    // adapter.
    return onvif_parse_list<ONVIF_PTZPreset>(p_node, "Preset", &p_res->Preset, onvif_add_PTZPreset,
                                             onvif_free_PTZPresets, onvif_parse_PTZPreset);
}

int onvif_parse_tptz_SetPreset(XML_NODE* p_node, tptz_SetPreset_RES* p_res)
{
    return onvif_get_required_text(p_node, "PresetToken", p_res->PresetToken, sizeof(p_res->PresetToken));
}

int onvif_parse_tptz_GetStatus(XML_NODE* p_node, tptz_GetStatus_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "PTZStatus");
    // Once the element is found the result is 1, since onvif_parse_PTZStatus has no failing path;
    // what was reported shows only in the flags.
    return n ? onvif_parse_PTZStatus(n, &p_res->PTZStatus) : 0;
}

int onvif_parse_tptz_GetConfigurations(XML_NODE* p_node, tptz_GetConfigurations_RES* p_res)
{
    return onvif_parse_list<ONVIF_PTZConfiguration>(p_node, "PTZConfiguration",
                                                    &p_res->PTZConfiguration,
                                                    onvif_add_PTZConfiguration,
                                                    onvif_free_PTZConfigurations,
                                                    onvif_parse_PTZConfiguration);
}

int onvif_parse_tptz_GetConfiguration(XML_NODE* p_node, tptz_GetConfiguration_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "PTZConfiguration");
    return n ? onvif_parse_PTZConfiguration(n, &p_res->PTZConfiguration) : 0;
}

int onvif_parse_tptz_GetConfigurationOptions(XML_NODE* p_node, tptz_GetConfigurationOptions_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "PTZConfigurationOptions");
    return n ? onvif_parse_PTZConfigurationOptions(n, &p_res->PTZConfigurationOptions) : 0;
}

int onvif_parse_tptz_GetPresetTourOptions(XML_NODE* p_node, tptz_GetPresetTourOptions_RES* p_res)
{
    // The payload tag is plain Options here, while GetConfigurationOptions uses the full type
    // name.
    XML_NODE* n = xml_node_soap_get(p_node, "Options");
    return n ? onvif_parse_PTZPresetTourOptions(n, &p_res->Options) : 0;
}

int onvif_parse_tptz_GetPresetTours(XML_NODE* p_node, tptz_GetPresetTours_RES* p_res)
{
    // These are lists within a list, as each tour owns its spots. A tour that fails has already
    // freed its own spots, and the tours before it are then released by onvif_free_PresetTours.
    return onvif_parse_list<ONVIF_PresetTour>(p_node, "PresetTour", &p_res->PresetTour,
                                              onvif_add_PresetTour, onvif_free_PresetTours,
                                              onvif_parse_PresetTour);
}

int onvif_parse_tptz_GetPresetTour(XML_NODE* p_node, tptz_GetPresetTour_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "PresetTour");
    // On success the spot list hangs on p_res->PresetTour and outlives this call, so whoever owns
    // p_res has to release it.
    return n ? onvif_parse_PresetTour(n, &p_res->PresetTour) : 0;
}

int onvif_parse_tptz_CreatePresetTour(XML_NODE* p_node, tptz_CreatePresetTour_RES* p_res)
{
    return onvif_get_required_text(p_node, "PresetTourToken", p_res->PresetTourToken,
                                   sizeof(p_res->PresetTourToken));
}

int onvif_parse_tptz_SendAuxiliaryCommand(XML_NODE* p_node, tptz_SendAuxiliaryCommand_RES* p_res)
{
    // The response text is optional and its absence is no failure, so the result is 1 in either
    // case.
    onvif_get_text(p_node, "AuxiliaryResponse", p_res->AuxiliaryResponse,
                   sizeof(p_res->AuxiliaryResponse));
    return 1;
}
