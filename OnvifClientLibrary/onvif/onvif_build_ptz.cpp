#include "onvif_build_ptz.h"

#include "onvif_pkt.h"
#include "onvif_util.h"

#define FLOAT_TEXT_LEN 64

static const char* bool_text(uint32_t v)
{
    return v ? "true" : "false";
}

static int result(const ONVIF_PKT_BUF* b, int ok)
{
    if (!ok && b->failed != 1)
        return ONVIF_ERR_BAD_REQUEST;
    return onvif_pkt_result(b);
}

static int attr_coord(ONVIF_PKT_BUF* b, const char* name, float v)
{
    char text[FLOAT_TEXT_LEN];
    return onvif_pkt_rawf(b, " %s=\"%s\"", name,
                          onvif_format_float(v, TPTZ_VECTOR_DECIMALS, text, sizeof(text)));
}

static void space_attr(ONVIF_PKT_BUF* b, uint32_t flag, const char* space)
{
    if (!flag)
        return;
    onvif_pkt_raw(b, " space=\"");
    onvif_pkt_text(b, space);
    onvif_pkt_raw(b, "\"");
}

static void vector(ONVIF_PKT_BUF* b, const ONVIF_PTZVector* v)
{
    if (v->PanTiltFlag) {
        onvif_pkt_raw(b, "<tt:PanTilt");
        attr_coord(b, "x", v->PanTilt.x);
        attr_coord(b, "y", v->PanTilt.y);
        space_attr(b, v->PanTilt.SpaceFlag, v->PanTilt.space);
        onvif_pkt_raw(b, "></tt:PanTilt>");
    }
    if (v->ZoomFlag) {
        onvif_pkt_raw(b, "<tt:Zoom");
        attr_coord(b, "x", v->Zoom.x);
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

int build_PTZVector_xml(char* buf, int len, ONVIF_PTZVector* v)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!v)
        return result(&b, 0);
    vector(&b, v);
    return result(&b, 1);
}

int build_tptz_SetPreset_xml(char* buf, int len, ONVIF_DEVICE*, tptz_SetPreset_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return result(&b, 0);
    onvif_pkt_raw(&b, "<tptz:SetPreset>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    if (p_req->PresetNameFlag && p_req->PresetName[0])
        onvif_pkt_elem(&b, "tptz", "PresetName", p_req->PresetName);
    if (p_req->PresetTokenFlag && p_req->PresetToken[0])
        onvif_pkt_elem(&b, "tptz", "PresetToken", p_req->PresetToken);
    onvif_pkt_raw(&b, "</tptz:SetPreset>");
    return result(&b, 1);
}

int build_tptz_GotoPreset_xml(char* buf, int len, ONVIF_DEVICE*, tptz_GotoPreset_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return result(&b, 0);
    onvif_pkt_raw(&b, "<tptz:GotoPreset>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    onvif_pkt_elem(&b, "tptz", "PresetToken", p_req->PresetToken);
    if (p_req->SpeedFlag)
        vector_elem(&b, "Speed", &p_req->Speed);
    onvif_pkt_raw(&b, "</tptz:GotoPreset>");
    return result(&b, 1);
}

int build_tptz_GotoHomePosition_xml(char* buf, int len, ONVIF_DEVICE*, tptz_GotoHomePosition_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return result(&b, 0);
    onvif_pkt_raw(&b, "<tptz:GotoHomePosition>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    if (p_req->SpeedFlag)
        vector_elem(&b, "Speed", &p_req->Speed);
    onvif_pkt_raw(&b, "</tptz:GotoHomePosition>");
    return result(&b, 1);
}

int build_tptz_ContinuousMove_xml(char* buf, int len, ONVIF_DEVICE*, tptz_ContinuousMove_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return result(&b, 0);
    onvif_pkt_raw(&b, "<tptz:ContinuousMove>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    vector_elem(&b, "Velocity", &p_req->Velocity);
    if (p_req->TimeoutFlag)
        onvif_pkt_rawf(&b, "<tptz:Timeout>PT%dS</tptz:Timeout>", p_req->Timeout);
    onvif_pkt_raw(&b, "</tptz:ContinuousMove>");
    return result(&b, 1);
}

// RelativeMove and AbsoluteMove differ only in the element around the first vector.
static int move_xml(char* buf, int len, const char* op, const char* target, const char* token,
                    const ONVIF_PTZVector* v, uint32_t speed_flag, const ONVIF_PTZVector* speed)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_rawf(&b, "<tptz:%s>", op);
    onvif_pkt_elem(&b, "tptz", "ProfileToken", token);
    vector_elem(&b, target, v);
    if (speed_flag)
        vector_elem(&b, "Speed", speed);
    onvif_pkt_rawf(&b, "</tptz:%s>", op);
    return result(&b, 1);
}

int build_tptz_RelativeMove_xml(char* buf, int len, ONVIF_DEVICE*, tptz_RelativeMove_REQ* p_req)
{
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

int build_tptz_Stop_xml(char* buf, int len, ONVIF_DEVICE*, tptz_Stop_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return result(&b, 0);
    onvif_pkt_raw(&b, "<tptz:Stop>");
    onvif_pkt_elem(&b, "tptz", "ProfileToken", p_req->ProfileToken);
    if (p_req->PanTiltFlag)
        onvif_pkt_rawf(&b, "<tptz:PanTilt>%s</tptz:PanTilt>", bool_text(p_req->PanTilt));
    if (p_req->ZoomFlag)
        onvif_pkt_rawf(&b, "<tptz:Zoom>%s</tptz:Zoom>", bool_text(p_req->Zoom));
    onvif_pkt_raw(&b, "</tptz:Stop>");
    return result(&b, 1);
}
