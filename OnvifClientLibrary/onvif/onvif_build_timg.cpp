/*
 * Turns imaging settings and focus moves into XML request bodies. Static helpers append the
 * children of one tt: type to a shared ONVIF_PKT_BUF and leave the enclosing element to their
 * caller. The same helpers serve the standalone type writers and the two operation writers, so a
 * change to one shows up in both. Optional values are governed by their Flag fields: a clear flag
 * means the element is left out, not sent as zero.
 */
#include "onvif_build_timg.h"

#include "onvif_enum.h"
#include "onvif_pkt.h"
#include "onvif_util.h"

// <tt:name>value</tt:name> with the value rounded to decimals places.
static void tt_float(ONVIF_PKT_BUF* b, const char* name, float value, int decimals)
{
    // Scratch space for the number; the formatted text is copied into the packet within the same
    // statement, so it need not outlive this call.
    char text[ONVIF_PKT_FLOAT_LEN];
    onvif_pkt_rawf(b, "<tt:%s>%s</tt:%s>", name,
                   onvif_format_float(value, decimals, text, sizeof(text)), name);
}

// Mode is written unconditionally, Level only when flagged. The caller supplies the
// BacklightCompensation tags.
static void blc(ONVIF_PKT_BUF* b, const ONVIF_BacklightCompensation* v)
{
    onvif_pkt_tt_text(b, "Mode", onvif_BacklightCompensationModeToString(v->Mode));
    if (v->LevelFlag)
        tt_float(b, "Level", v->Level, TIMG_VALUE_DECIMALS);
}

static void wdr(ONVIF_PKT_BUF* b, const ONVIF_WideDynamicRange* v)
{
    onvif_pkt_tt_text(b, "Mode", onvif_WideDynamicModeToString(v->Mode));
    if (v->LevelFlag)
        tt_float(b, "Level", v->Level, TIMG_VALUE_DECIMALS);
}

// Children follow the order of the ONVIF schema, where Exposure is a sequence: Mode, Priority,
// Window, then the numeric limits and fixed values. Reordering them would give a document that a
// strict device may reject.
static void exposure(ONVIF_PKT_BUF* b, const ONVIF_Exposure* e)
{
    onvif_pkt_tt_text(b, "Mode", onvif_ExposureModeToString(e->Mode));
    if (e->PriorityFlag)
        onvif_pkt_tt_text(b, "Priority", onvif_ExposurePriorityToString(e->Priority));
    // The window is a single element whose four edges are attributes, so one flag covers all of
    // them and they use their own precision, TIMG_WINDOW_DECIMALS.
    if (e->WindowFlag) {
        onvif_pkt_raw(b, "<tt:Window");
        onvif_pkt_attr_float(b, "bottom", e->Window.bottom, TIMG_WINDOW_DECIMALS);
        onvif_pkt_attr_float(b, "top", e->Window.top, TIMG_WINDOW_DECIMALS);
        onvif_pkt_attr_float(b, "right", e->Window.right, TIMG_WINDOW_DECIMALS);
        onvif_pkt_attr_float(b, "left", e->Window.left, TIMG_WINDOW_DECIMALS);
        onvif_pkt_raw(b, "></tt:Window>");
    }
    // Table order is output order, so a new entry has to go where the schema expects it. Every
    // value is copied in whether or not its flag is set; the loop below does the filtering. With
    // only MinGainFlag and IrisFlag set, for example, MinGain is written and then Iris.
    const struct {
        uint32_t flag;
        const char* name;
        float value;
    } values[] = {
        {e->MinExposureTimeFlag, "MinExposureTime", e->MinExposureTime},
        {e->MaxExposureTimeFlag, "MaxExposureTime", e->MaxExposureTime},
        {e->MinGainFlag, "MinGain", e->MinGain},
        {e->MaxGainFlag, "MaxGain", e->MaxGain},
        {e->MinIrisFlag, "MinIris", e->MinIris},
        {e->MaxIrisFlag, "MaxIris", e->MaxIris},
        {e->ExposureTimeFlag, "ExposureTime", e->ExposureTime},
        {e->GainFlag, "Gain", e->Gain},
        {e->IrisFlag, "Iris", e->Iris},
    };
    for (const auto& v : values)
        if (v.flag)
            tt_float(b, v.name, v.value, TIMG_VALUE_DECIMALS);
}

// The speed and the two limits are independent of AutoFocusMode here: whatever is flagged is sent,
// in either mode, and matching them to the mode is up to the caller.
static void focus(ONVIF_PKT_BUF* b, const ONVIF_FocusConfiguration* f)
{
    onvif_pkt_tt_text(b, "AutoFocusMode", onvif_AutoFocusModeToString(f->AutoFocusMode));
    if (f->DefaultSpeedFlag)
        tt_float(b, "DefaultSpeed", f->DefaultSpeed, TIMG_VALUE_DECIMALS);
    if (f->NearLimitFlag)
        tt_float(b, "NearLimit", f->NearLimit, TIMG_VALUE_DECIMALS);
    if (f->FarLimitFlag)
        tt_float(b, "FarLimit", f->FarLimit, TIMG_VALUE_DECIMALS);
}

// As with focus, the gains are not checked against the mode; each goes out on its own flag.
static void white_balance(ONVIF_PKT_BUF* b, const ONVIF_WhiteBalance* wb)
{
    onvif_pkt_tt_text(b, "Mode", onvif_WhiteBalanceModeToString(wb->Mode));
    if (wb->CrGainFlag)
        tt_float(b, "CrGain", wb->CrGain, TIMG_VALUE_DECIMALS);
    if (wb->CbGainFlag)
        tt_float(b, "CbGain", wb->CbGain, TIMG_VALUE_DECIMALS);
}

// The three kinds of move are tested separately, not as alternatives. A caller wanting one move
// sets one flag; two set flags give two elements, and none gives no children at all.
static void focus_move(ONVIF_PKT_BUF* b, const ONVIF_FocusMove* m)
{
    if (m->AbsoluteFlag) {
        onvif_pkt_raw(b, "<tt:Absolute>");
        tt_float(b, "Position", m->Absolute.Position, TIMG_FOCUS_DECIMALS);
        // Speed is optional for absolute and relative moves, but a continuous move consists of
        // nothing else, so there it is written without a flag.
        if (m->Absolute.SpeedFlag)
            tt_float(b, "Speed", m->Absolute.Speed, TIMG_FOCUS_DECIMALS);
        onvif_pkt_raw(b, "</tt:Absolute>");
    }
    if (m->RelativeFlag) {
        onvif_pkt_raw(b, "<tt:Relative>");
        tt_float(b, "Distance", m->Relative.Distance, TIMG_FOCUS_DECIMALS);
        if (m->Relative.SpeedFlag)
            tt_float(b, "Speed", m->Relative.Speed, TIMG_FOCUS_DECIMALS);
        onvif_pkt_raw(b, "</tt:Relative>");
    }
    if (m->ContinuousFlag) {
        onvif_pkt_raw(b, "<tt:Continuous>");
        tt_float(b, "Speed", m->Continuous.Speed, TIMG_FOCUS_DECIMALS);
        onvif_pkt_raw(b, "</tt:Continuous>");
    }
}

// The type writers share one shape: a record in, its children out.
#define TYPE_WRITER(name, T, fn)                                \
    int name(char* buf, int len, T* v)                          \
    {                                                           \
        ONVIF_PKT_BUF b;                                        \
        onvif_pkt_init(&b, buf, len);                           \
        if (!v)                                                 \
            return onvif_pkt_finish(&b, 0);                     \
        fn(&b, v);                                              \
        return onvif_pkt_finish(&b, 1);                         \
    }

// Each line defines one public function that wraps a static helper with buffer setup, the null
// check and the finish call. The output is the bare children, without an enclosing element. A new
// type needs a helper taking the packet buffer and a pointer to the record.
TYPE_WRITER(build_BacklightCompensation_xml, ONVIF_BacklightCompensation, blc)
TYPE_WRITER(build_WideDynamicRange_xml, ONVIF_WideDynamicRange, wdr)
TYPE_WRITER(build_Exposure_xml, ONVIF_Exposure, exposure)
TYPE_WRITER(build_FocusConfiguration_xml, ONVIF_FocusConfiguration, focus)
TYPE_WRITER(build_WhiteBalance_xml, ONVIF_WhiteBalance, white_balance)
TYPE_WRITER(build_FocusMove_xml, ONVIF_FocusMove, focus_move)

int build_timg_SetImagingSettings_xml(char* buf, int len, ONVIF_DEVICE*,
                                      timg_SetImagingSettings_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    // The settings are embedded in the request, so the null check on p_req covers this pointer
    // too.
    const ONVIF_ImagingSettings* s = &p_req->ImagingSettings;
    onvif_pkt_raw(&b, "<timg:SetImagingSettings>");
    onvif_pkt_elem(&b, "timg", "VideoSourceToken", p_req->VideoSourceToken);
    onvif_pkt_raw(&b, "<timg:ImagingSettings>");
    // From here to WhiteBalance the elements follow the sequence the ONVIF schema gives for
    // ImagingSettings20; keep a new setting in its schema position. If no flag is set, the
    // ImagingSettings element is still written, but empty.
    if (s->BacklightCompensationFlag) {
        onvif_pkt_raw(&b, "<tt:BacklightCompensation>");
        blc(&b, &s->BacklightCompensation);
        onvif_pkt_raw(&b, "</tt:BacklightCompensation>");
    }
    if (s->BrightnessFlag)
        tt_float(&b, "Brightness", s->Brightness, TIMG_VALUE_DECIMALS);
    if (s->ColorSaturationFlag)
        tt_float(&b, "ColorSaturation", s->ColorSaturation, TIMG_VALUE_DECIMALS);
    if (s->ContrastFlag)
        tt_float(&b, "Contrast", s->Contrast, TIMG_VALUE_DECIMALS);
    if (s->ExposureFlag) {
        onvif_pkt_raw(&b, "<tt:Exposure>");
        exposure(&b, &s->Exposure);
        onvif_pkt_raw(&b, "</tt:Exposure>");
    }
    if (s->FocusFlag) {
        onvif_pkt_raw(&b, "<tt:Focus>");
        focus(&b, &s->Focus);
        onvif_pkt_raw(&b, "</tt:Focus>");
    }
    // The filter mode is an enum sent by name, unlike the neighbouring numeric settings.
    if (s->IrCutFilterFlag)
        onvif_pkt_tt_text(&b, "IrCutFilter", onvif_IrCutFilterModeToString(s->IrCutFilter));
    if (s->SharpnessFlag)
        tt_float(&b, "Sharpness", s->Sharpness, TIMG_VALUE_DECIMALS);
    if (s->WideDynamicRangeFlag) {
        onvif_pkt_raw(&b, "<tt:WideDynamicRange>");
        wdr(&b, &s->WideDynamicRange);
        onvif_pkt_raw(&b, "</tt:WideDynamicRange>");
    }
    if (s->WhiteBalanceFlag) {
        onvif_pkt_raw(&b, "<tt:WhiteBalance>");
        white_balance(&b, &s->WhiteBalance);
        onvif_pkt_raw(&b, "</tt:WhiteBalance>");
    }
    onvif_pkt_raw(&b, "</timg:ImagingSettings>");
    // Belongs to the request, not to the settings, so it comes after the closing ImagingSettings
    // tag. The flag separates an explicit false, which is sent, from no statement, which leaves
    // the element out.
    if (p_req->ForcePersistenceFlag)
        onvif_pkt_elem(&b, "timg", "ForcePersistence", onvif_pkt_bool_text(p_req->ForcePersistence));
    onvif_pkt_raw(&b, "</timg:SetImagingSettings>");
    return onvif_pkt_finish(&b, 1);
}

int build_timg_Move_xml(char* buf, int len, ONVIF_DEVICE*, timg_Move_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<timg:Move>");
    onvif_pkt_elem(&b, "timg", "VideoSourceToken", p_req->VideoSourceToken);
    onvif_pkt_raw(&b, "<timg:Focus>");
    // Writes only the move itself; the surrounding element here is timg:Focus, while its children
    // are in the tt: namespace.
    focus_move(&b, &p_req->Focus);
    onvif_pkt_raw(&b, "</timg:Focus>");
    onvif_pkt_raw(&b, "</timg:Move>");
    return onvif_pkt_finish(&b, 1);
}
