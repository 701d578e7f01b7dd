/*
 * Turns parsed PTZ requests (moves, presets, stop, configuration, preset tours, geo move) into the
 * XML of their SOAP bodies. A builder wraps the caller's buffer in an ONVIF_PKT_BUF, appends its
 * elements from first to last and returns what onvif_pkt_finish makes of it. The static helpers
 * append at the current end of that buffer, so the order of calls is the order of elements, and an
 * element is closed by whoever opened it. Optional parts follow the Flag fields of the record.
 * Nothing is kept between calls, and the device argument is left unnamed because no builder here
 * reads it.
 */
#include "onvif_build_ptz.h"

#include <math.h>
#include <stdio.h>
#include "onvif_enum.h"
#include "onvif_pkt.h"
#include "onvif_util.h"

// Tied to the "%06lld" in geo_text: the scale and the printed width have to change together.
#define GEO_SCALE 1000000LL             // 6 decimals
// Besides rejecting nonsense, the bound keeps the cast to long long in geo_text in range and the
// text short: at most a sign, 12 digits, the point and 6 decimals, 20 characters plus the
// terminator.
#define GEO_MAX 1.0e12                  // beyond any coordinate or elevation
// Has to stay a string literal with its trailing slash, because the users below join it to the
// rest of the space name at compile time.
#define SPACE_BASE "http://www.onvif.org/ver10/tptz/"

// Appends to a start tag that is still open, so it must run before the caller writes the closing
// bracket. The flag alone decides; the text is not looked at.
static void space_attr(ONVIF_PKT_BUF* b, uint32_t flag, const char* space)
{
    if (flag)
        onvif_pkt_attr(b, "space", space);
}

// Writes the parts whose flag is set, pan/tilt before zoom, and no element around them: the caller
// supplies that one, since the same vector serves as Speed, Velocity, Position and others. With
// neither flag set it writes nothing and the caller's element stays empty.
static void vector(ONVIF_PKT_BUF* b, const ONVIF_PTZVector* v)
{
    if (v->PanTiltFlag) {
        // The tag is left open here so that the attributes can follow; the bracket that ends it
        // comes with the closing tag below.
        onvif_pkt_raw(b, "<tt:PanTilt");
        onvif_pkt_attr_float(b, "x", v->PanTilt.x, TPTZ_VECTOR_DECIMALS);
        onvif_pkt_attr_float(b, "y", v->PanTilt.y, TPTZ_VECTOR_DECIMALS);
        space_attr(b, v->PanTilt.SpaceFlag, v->PanTilt.space);
        onvif_pkt_raw(b, "></tt:PanTilt>");
    }
    // Zoom has one axis, so only x is written.
    if (v->ZoomFlag) {
        onvif_pkt_raw(b, "<tt:Zoom");
        onvif_pkt_attr_float(b, "x", v->Zoom.x, TPTZ_VECTOR_DECIMALS);
        space_attr(b, v->Zoom.SpaceFlag, v->Zoom.space);
        onvif_pkt_raw(b, "></tt:Zoom>");
    }
}

// <tptz:name>vector</tptz:name>
static void vector_elem(ONVIF_PKT_BUF* b, const char* name, const ONVIF_PTZVector* v)
{
    onvif_pkt_rawf(b, "<tptz:%s>", name);
    vector(b, v);
    onvif_pkt_rawf(b, "</tptz:%s>", name);
}

// Gives the bare vector without a surrounding element. A NULL record is finished with 0 instead of
// 1, the way the other builders here report a request they cannot build.
int build_PTZVector_xml(char* buf, int len, ONVIF_PTZVector* v)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!v)
        return onvif_pkt_finish(&b, 0);
    vector(&b, v);
    return onvif_pkt_finish(&b, 1);
}

// A preset name or token that is flagged but empty is left out, not sent as an empty element. That
// matters for the token: without one the camera makes a new preset, with one it overwrites the
// preset named.
int build_tptz_SetPreset_xml(char* buf, int len, ONVIF_DEVICE*, tptz_SetPreset_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tptz:SetPreset>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    if (p_req->PresetNameFlag && p_req->PresetName[0])
        onvif_pkt_elem(&b, "tptz", "PresetName", p_req->PresetName);
    if (p_req->PresetTokenFlag && p_req->PresetToken[0])
        onvif_pkt_elem(&b, "tptz", "PresetToken", p_req->PresetToken);
    onvif_pkt_raw(&b, "</tptz:SetPreset>");
    return onvif_pkt_finish(&b, 1);
}

// Both tokens are written unconditionally, even when empty; only the speed is optional.
int build_tptz_GotoPreset_xml(char* buf, int len, ONVIF_DEVICE*, tptz_GotoPreset_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tptz:GotoPreset>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    onvif_pkt_elem(&b, "tptz", "PresetToken", p_req->PresetToken);
    if (p_req->SpeedFlag)
        vector_elem(&b, "Speed", &p_req->Speed);
    onvif_pkt_raw(&b, "</tptz:GotoPreset>");
    return onvif_pkt_finish(&b, 1);
}

int build_tptz_GotoHomePosition_xml(char* buf, int len, ONVIF_DEVICE*, tptz_GotoHomePosition_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tptz:GotoHomePosition>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    if (p_req->SpeedFlag)
        vector_elem(&b, "Speed", &p_req->Speed);
    onvif_pkt_raw(&b, "</tptz:GotoHomePosition>");
    return onvif_pkt_finish(&b, 1);
}

// The Velocity element is written even if neither of its parts is set; only the time-out depends
// on a flag.
int build_tptz_ContinuousMove_xml(char* buf, int len, ONVIF_DEVICE*, tptz_ContinuousMove_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tptz:ContinuousMove>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    vector_elem(&b, "Velocity", &p_req->Velocity);
    // Whole seconds as an XML duration: a Timeout of 5 gives PT5S.
    if (p_req->TimeoutFlag)
        onvif_pkt_rawf(&b, "<tptz:Timeout>PT%dS</tptz:Timeout>", p_req->Timeout);
    onvif_pkt_raw(&b, "</tptz:ContinuousMove>");
    return onvif_pkt_finish(&b, 1);
}

// RelativeMove and AbsoluteMove differ only in the element around the first vector.
static int move_xml(char* buf, int len, const char* op, const char* target, const char* token,
                    const ONVIF_PTZVector* v, uint32_t speed_flag, const ONVIF_PTZVector* speed)
{
    // No NULL check here: the callers have done it, as they must already go through the request to
    // form these arguments.
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<tptz:%s>", op);
    onvif_pkt_elem(&b, "tptz", "ProfileToken", token);
    vector_elem(&b, target, v);
    // The speed pointer is the address of a request member and so never NULL; the flag tells
    // whether it holds anything.
    if (speed_flag)
        vector_elem(&b, "Speed", speed);
    onvif_pkt_rawf(&b, "</tptz:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

int build_tptz_RelativeMove_xml(char* buf, int len, ONVIF_DEVICE*, tptz_RelativeMove_REQ* p_req)
{
    // Tested before move_xml is called, because its arguments are taken from the request. The
    // error is returned directly, with the buffer not yet touched.
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return move_xml(buf, len, "RelativeMove", "Translation", p_req->ProfileToken, &p_req->Translation,
                    p_req->SpeedFlag, &p_req->Speed);
}

int build_tptz_AbsoluteMove_xml(char* buf, int len, ONVIF_DEVICE*, tptz_AbsoluteMove_REQ* p_req)
{
    if (!p_req)
        return ONVIF_ERR_BAD_REQUEST;
    return move_xml(buf, len, "AbsoluteMove", "Position", p_req->ProfileToken, &p_req->Position,
                    p_req->SpeedFlag, &p_req->Speed);
}

// The flag says whether an axis is mentioned, the value what is said about it: PanTiltFlag 1 with
// PanTilt 0 sends an explicit false, PanTiltFlag 0 sends no element.
int build_tptz_Stop_xml(char* buf, int len, ONVIF_DEVICE*, tptz_Stop_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tptz:Stop>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    if (p_req->PanTiltFlag)
        onvif_pkt_rawf(&b, "<tptz:PanTilt>%s</tptz:PanTilt>", onvif_pkt_bool_text(p_req->PanTilt));
    if (p_req->ZoomFlag)
        onvif_pkt_rawf(&b, "<tptz:Zoom>%s</tptz:Zoom>", onvif_pkt_bool_text(p_req->Zoom));
    onvif_pkt_raw(&b, "</tptz:Stop>");
    return onvif_pkt_finish(&b, 1);
}

// ---- configuration ----

static const char* coord_text(float v, char* text)
{
    // The size is assumed, not passed in: text must be an array of ONVIF_PKT_FLOAT_LEN characters.
    return onvif_format_float(v, TPTZ_VECTOR_DECIMALS, text, ONVIF_PKT_FLOAT_LEN);
}

// Takes the whole request because the control direction and its flag sit beside the
// PTZConfiguration record, not inside it. If the outer flag is set but neither mode is, an empty
// PTControlDirection is written.
static void pt_control_direction(ONVIF_PKT_BUF* b, const tptz_SetConfiguration_REQ* r)
{
    if (!r->PTControlDirectionFlag)
        return;
    const ONVIF_PTControlDirection* d = &r->PTControlDirection;
    onvif_pkt_raw(b, "<tt:PTControlDirection>");
    if (d->EFlipFlag)
        onvif_pkt_rawf(b, "<tt:EFlip><tt:Mode>%s</tt:Mode></tt:EFlip>", onvif_EFlipModeToString(d->EFlipMode));
    if (d->ReverseFlag)
        onvif_pkt_rawf(b, "<tt:Reverse><tt:Mode>%s</tt:Mode></tt:Reverse>",
                       onvif_ReverseModeToString(d->ReverseMode));
    onvif_pkt_raw(b, "</tt:PTControlDirection>");
}

int build_PTControlDirection_xml(char* buf, int len, tptz_SetConfiguration_REQ* req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!req)
        return onvif_pkt_finish(&b, 0);
    pt_control_direction(&b, req);
    return onvif_pkt_finish(&b, 1);
}

// Writes the children only; the element around them, with its token and ramp attributes, belongs
// to build_tptz_SetConfiguration_xml. The order of the steps is the schema's sequence, so a new
// element has to go in at its schema position, not at the end.
static void ptz_configuration(ONVIF_PKT_BUF* b, const tptz_SetConfiguration_REQ* r)
{
    const ONVIF_PTZConfiguration* c = &r->PTZConfiguration;
    // The four limits are arguments of a single formatting call, so each needs its own buffer;
    // with a shared one they would all print the same number. The zoom limits reuse the first two
    // afterwards.
    char t1[ONVIF_PKT_FLOAT_LEN], t2[ONVIF_PKT_FLOAT_LEN], t3[ONVIF_PKT_FLOAT_LEN], t4[ONVIF_PKT_FLOAT_LEN];

    onvif_pkt_elem(b, "tt", "Name", c->Name);
    onvif_pkt_rawf(b, "<tt:UseCount>%d</tt:UseCount>", c->UseCount);
    onvif_pkt_elem(b, "tt", "NodeToken", c->NodeToken);
    // The schema itself spells the first element "PantTilt".
    onvif_pkt_raw(b,
                  "<tt:DefaultAbsolutePantTiltPositionSpace>" SPACE_BASE "PanTiltSpaces/PositionGenericSpace"
                  "</tt:DefaultAbsolutePantTiltPositionSpace>"
                  "<tt:DefaultAbsoluteZoomPositionSpace>" SPACE_BASE "ZoomSpaces/PositionGenericSpace"
                  "</tt:DefaultAbsoluteZoomPositionSpace>"
                  "<tt:DefaultRelativePanTiltTranslationSpace>" SPACE_BASE "PanTiltSpaces/TranslationGenericSpace"
                  "</tt:DefaultRelativePanTiltTranslationSpace>"
                  "<tt:DefaultRelativeZoomTranslationSpace>" SPACE_BASE "ZoomSpaces/TranslationGenericSpace"
                  "</tt:DefaultRelativeZoomTranslationSpace>"
                  "<tt:DefaultContinuousPanTiltVelocitySpace>" SPACE_BASE "PanTiltSpaces/VelocityGenericSpace"
                  "</tt:DefaultContinuousPanTiltVelocitySpace>"
                  "<tt:DefaultContinuousZoomVelocitySpace>" SPACE_BASE "ZoomSpaces/VelocityGenericSpace"
                  "</tt:DefaultContinuousZoomVelocitySpace>");
    if (c->DefaultPTZSpeedFlag) {
        onvif_pkt_raw(b, "<tt:DefaultPTZSpeed>");
        vector(b, &c->DefaultPTZSpeed);
        onvif_pkt_raw(b, "</tt:DefaultPTZSpeed>");
    }
    if (c->DefaultPTZTimeoutFlag)
        onvif_pkt_rawf(b, "<tt:DefaultPTZTimeout>PT%dS</tt:DefaultPTZTimeout>", (int)c->DefaultPTZTimeout);
    // The four numbers go out as X minimum, X maximum, Y minimum, Y maximum, where X is pan and Y
    // is tilt.
    if (c->PanTiltLimitsFlag)
        onvif_pkt_rawf(b,
                       "<tt:PanTiltLimits><tt:Range><tt:URI>" SPACE_BASE "PanTiltSpaces/PositionGenericSpace"
                       "</tt:URI><tt:XRange><tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:XRange><tt:YRange>"
                       "<tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:YRange></tt:Range></tt:PanTiltLimits>",
                       coord_text(c->PanTiltLimits.XRange.Min, t1), coord_text(c->PanTiltLimits.XRange.Max, t2),
                       coord_text(c->PanTiltLimits.YRange.Min, t3), coord_text(c->PanTiltLimits.YRange.Max, t4));
    if (c->ZoomLimitsFlag)
        onvif_pkt_rawf(b,
                       "<tt:ZoomLimits><tt:Range><tt:URI>" SPACE_BASE "ZoomSpaces/PositionGenericSpace"
                       "</tt:URI><tt:XRange><tt:Min>%s</tt:Min><tt:Max>%s</tt:Max></tt:XRange></tt:Range>"
                       "</tt:ZoomLimits>",
                       coord_text(c->ZoomLimits.XRange.Min, t1), coord_text(c->ZoomLimits.XRange.Max, t2));
    // ExtensionFlag gates the control direction: with it clear, nothing is sent even if
    // PTControlDirectionFlag is set. With only ExtensionFlag set, the Extension element is empty.
    if (r->ExtensionFlag) {
        onvif_pkt_raw(b, "<tt:Extension>");
        pt_control_direction(b, r);
        onvif_pkt_raw(b, "</tt:Extension>");
    }
}

// Yields the children without the PTZConfiguration element, so the token and the ramps are not in
// the result.
int build_PTZConfiguration_xml(char* buf, int len, tptz_SetConfiguration_REQ* req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!req)
        return onvif_pkt_finish(&b, 0);
    ptz_configuration(&b, req);
    return onvif_pkt_finish(&b, 1);
}

int build_tptz_SetConfiguration_xml(char* buf, int len, ONVIF_DEVICE*, tptz_SetConfiguration_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    const ONVIF_PTZConfiguration* c = &p_req->PTZConfiguration;
    // This text ends just after the opening quote of the token attribute and the formatted one two
    // calls on starts with the closing quote, so nothing else may be written between them.
    onvif_pkt_raw(&b, "<tptz:SetConfiguration><tptz:PTZConfiguration token=\"");
    onvif_pkt_text(&b, c->token);
    onvif_pkt_rawf(&b, "\" MoveRamp=\"%d\" PresetRamp=\"%d\" PresetTourRamp=\"%d\">", c->MoveRamp,
                   c->PresetRamp, c->PresetTourRamp);
    ptz_configuration(&b, p_req);
    onvif_pkt_rawf(&b, "</tptz:PTZConfiguration><tptz:ForcePersistence>%s</tptz:ForcePersistence>"
                       "</tptz:SetConfiguration>",
                   onvif_pkt_bool_text(p_req->ForcePersistence));
    return onvif_pkt_finish(&b, 1);
}

// ---- preset tours ----

static void tour_spot(ONVIF_PKT_BUF* b, const ONVIF_PTZPresetTourSpot* s)
{
    const ONVIF_PTZPresetTourPresetDetail* d = &s->PresetDetail;
    // One of the three, the first given: the schema takes a single choice.
    onvif_pkt_raw(b, "<tt:PresetDetail>");
    // The order of the tests is the priority: with PresetTokenFlag and HomeFlag both set, only the
    // preset token is sent. HomeFlag with Home 0 still takes the choice and sends false, so a
    // position set as well is not written. With none set, PresetDetail stays empty.
    if (d->PresetTokenFlag)
        onvif_pkt_elem(b, "tt", "PresetToken", d->PresetToken);
    else if (d->HomeFlag)
        onvif_pkt_rawf(b, "<tt:Home>%s</tt:Home>", onvif_pkt_bool_text(d->Home));
    else if (d->PTZPositionFlag) {
        onvif_pkt_raw(b, "<tt:PTZPosition>");
        vector(b, &d->PTZPosition);
        onvif_pkt_raw(b, "</tt:PTZPosition>");
    }
    onvif_pkt_raw(b, "</tt:PresetDetail>");
    // The parsed record has no Speed bit of its own: a speed with any part set is sent.
    if (s->Speed.PanTiltFlag || s->Speed.ZoomFlag) {
        onvif_pkt_raw(b, "<tt:Speed>");
        vector(b, &s->Speed);
        onvif_pkt_raw(b, "</tt:Speed>");
    }
    if (s->StayTimeFlag)
        onvif_pkt_rawf(b, "<tt:StayTime>PT%dS</tt:StayTime>", (int)s->StayTime);
}

int build_PTZPresetTourSpot_xml(char* buf, int len, ONVIF_PTZPresetTourSpot* spot)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!spot)
        return onvif_pkt_finish(&b, 0);
    tour_spot(&b, spot);
    return onvif_pkt_finish(&b, 1);
}

// Writes the children of a tour. The tour's token is an attribute of the enclosing element, so it
// is left to the caller that writes that element.
static void preset_tour(ONVIF_PKT_BUF* b, const ONVIF_PresetTour* t)
{
    onvif_pkt_elem(b, "tt", "Name", t->Name);
    // Opens Status and leaves it open, because the current spot, when there is one, goes inside it
    // after the state.
    onvif_pkt_rawf(b, "<tt:Status><tt:State>%s</tt:State>", onvif_PTZPresetTourStateToString(t->Status.State));
    if (t->Status.CurrentTourSpotFlag) {
        onvif_pkt_raw(b, "<tt:CurrentTourSpot>");
        tour_spot(b, &t->Status.CurrentTourSpot);
        onvif_pkt_raw(b, "</tt:CurrentTourSpot>");
    }
    onvif_pkt_raw(b, "</tt:Status>");
    onvif_pkt_rawf(b, "<tt:AutoStart>%s</tt:AutoStart>", onvif_pkt_bool_text(t->AutoStart));
    const ONVIF_PTZPresetTourStartingCondition* c = &t->StartingCondition;
    // The attribute is optional, so the start tag has two forms; both are closed by the same end
    // tag below, which makes the element present even with no condition set.
    if (c->RandomPresetOrderFlag)
        onvif_pkt_rawf(b, "<tt:StartingCondition RandomPresetOrder=\"%s\">", onvif_pkt_bool_text(c->RandomPresetOrder));
    else
        onvif_pkt_raw(b, "<tt:StartingCondition>");
    if (c->RecurringTimeFlag)
        onvif_pkt_rawf(b, "<tt:RecurringTime>%d</tt:RecurringTime>", c->RecurringTime);
    if (c->RecurringDurationFlag)
        onvif_pkt_rawf(b, "<tt:RecurringDuration>PT%dS</tt:RecurringDuration>", (int)c->RecurringDuration);
    if (c->DirectionFlag)
        onvif_pkt_rawf(b, "<tt:Direction>%s</tt:Direction>", onvif_PTZPresetTourDirectionToString(c->Direction));
    onvif_pkt_raw(b, "</tt:StartingCondition>");
    // Spots go out in list order, which is the order of the tour; an empty list writes none. The
    // list is only read and stays the caller's.
    for (const ONVIF_PresetTourItem* i = t->TourSpot; i; i = i->next) {
        onvif_pkt_raw(b, "<tt:TourSpot>");
        tour_spot(b, &i->PresetTourSpot);
        onvif_pkt_raw(b, "</tt:TourSpot>");
    }
}

int build_PresetTour_xml(char* buf, int len, ONVIF_PresetTour* tour)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!tour)
        return onvif_pkt_finish(&b, 0);
    preset_tour(&b, tour);
    return onvif_pkt_finish(&b, 1);
}

int build_tptz_ModifyPresetTour_xml(char* buf, int len, ONVIF_DEVICE*, tptz_ModifyPresetTour_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tptz:ModifyPresetTour>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    onvif_pkt_raw(&b, "<tptz:PresetTour token=\"");
    onvif_pkt_text(&b, p_req->PresetTour.token);
    onvif_pkt_raw(&b, "\">");
    preset_tour(&b, &p_req->PresetTour);
    onvif_pkt_raw(&b, "</tptz:PresetTour></tptz:ModifyPresetTour>");
    return onvif_pkt_finish(&b, 1);
}

// ---- geo move ----

// v with 6 decimals from integers only, so no locale can change the point. 0 for a value no
// camera could take.
static int geo_text(double v, char* text, int len)
{
    // isfinite is needed beside the bound: every comparison with NaN is false, so NaN would pass
    // the second test alone.
    if (!isfinite(v) || fabs(v) >= GEO_MAX)
        return 0;
    // Works on the magnitude and puts the sign back at the end, so that 1.5 and -1.5 round alike.
    double a = fabs(v);
    long long ip = (long long)a;
    // Rounds half up to a whole number of millionths: 12.3456789 leaves 0.3456789, which becomes
    // 345679, printed as 12.345679.
    long long frac = (long long)floor((a - (double)ip) * (double)GEO_SCALE + 0.5);
    // Rounding can fill the fraction up: 0.9999996 gives 1000000 millionths, which would print
    // seven digits. The carry turns it into 1.000000.
    if (frac >= GEO_SCALE) {
        ip++;
        frac -= GEO_SCALE;
    }
    // The minus is written only if some digit is left after rounding: -0.5 gives -0.500000, while
    // -0.0000001 gives 0.000000 and not a negative zero.
    snprintf(text, (size_t)len, "%s%lld.%06lld", (v < 0 && (ip || frac)) ? "-" : "", ip, frac);
    return 1;
}

// Starts with a space, so it can follow the tag name or an earlier attribute directly. On 0
// nothing has been written, and the caller has to give up the whole request.
static int geo_attr(ONVIF_PKT_BUF* b, const char* name, double v)
{
    char text[ONVIF_PKT_FLOAT_LEN];
    if (!geo_text(v, text, sizeof(text)))
        return 0;
    onvif_pkt_rawf(b, " %s=\"%s\"", name, text);
    return 1;
}

int build_tptz_GeoMove_xml(char* buf, int len, ONVIF_DEVICE*, tptz_GeoMove_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    char text[ONVIF_PKT_FLOAT_LEN];
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    const ONVIF_GeoLocation* t = &p_req->Target;
    onvif_pkt_raw(&b, "<tptz:GeoMove>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    onvif_pkt_raw(&b, "<tptz:Target");
    // A coordinate is checked only if its flag is set, so rubbish in an unset one does no harm.
    // One bad flagged value fails the request as a whole, rather than sending the camera to a
    // point with a coordinate missing; the buffer then holds a half-written body.
    if ((t->lonFlag && !geo_attr(&b, "lon", t->lon)) || (t->latFlag && !geo_attr(&b, "lat", t->lat)) ||
        (t->elevationFlag && !geo_attr(&b, "elevation", t->elevation)))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "></tptz:Target>");
    if (p_req->SpeedFlag)
        vector_elem(&b, "Speed", &p_req->Speed);
    // The area sizes are formatted like vector coordinates, with TPTZ_VECTOR_DECIMALS, and not
    // through geo_text, so its range check does not apply to them. One text buffer is enough
    // because each call prints a single number.
    if (p_req->AreaHeightFlag)
        onvif_pkt_rawf(&b, "<tptz:AreaHeight>%s</tptz:AreaHeight>", coord_text(p_req->AreaHeight, text));
    if (p_req->AreaWidthFlag)
        onvif_pkt_rawf(&b, "<tptz:AreaWidth>%s</tptz:AreaWidth>", coord_text(p_req->AreaWidth, text));
    onvif_pkt_raw(&b, "</tptz:GeoMove>");
    return onvif_pkt_finish(&b, 1);
}
