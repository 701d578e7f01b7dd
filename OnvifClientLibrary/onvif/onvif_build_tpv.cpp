/*
 * Writes the five provisioning move bodies through one template. Each public writer supplies the
 * operation name and its direction as text; move checks the record, then writes VideoSource,
 * Direction and, if flagged, Timeout.
 */
#include "onvif_build_tpv.h"

#include "onvif_enum.h"

// A template because the request types differ but share the members VideoSource, TimeoutFlag and
// Timeout. A Timeout of 5 goes out as PT5S; a negative one matters only when its flag is set.
template <class REQ>
static int move(char* buf, int len, const char* op, const REQ* r, const char* direction)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    // "PT-5S" is no duration: refuse it rather than let the device guess.
    if (!r || (r->TimeoutFlag && r->Timeout < 0))
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_rawf(&b, "<tpv:%s>", op);
    onvif_pkt_elem(&b, "tpv", "VideoSource", r->VideoSource);
    onvif_pkt_elem(&b, "tpv", "Direction", direction);
    if (r->TimeoutFlag)
        onvif_pkt_rawf(&b, "<tpv:Timeout>PT%dS</tpv:Timeout>", (int)r->Timeout);
    onvif_pkt_rawf(&b, "</tpv:%s>", op);
    return onvif_pkt_finish(&b, 1);
}

int build_tpv_PanMove_xml(char* buf, int len, ONVIF_DEVICE*, tpv_PanMove_REQ* p_req)
{
    // Direction is read before move can test the record, hence the NULL check here; the empty text
    // is never sent.
    return move(buf, len, "PanMove", p_req, p_req ? onvif_PanDirectionToString(p_req->Direction) : "");
}

int build_tpv_TiltMove_xml(char* buf, int len, ONVIF_DEVICE*, tpv_TiltMove_REQ* p_req)
{
    return move(buf, len, "TiltMove", p_req, p_req ? onvif_TiltDirectionToString(p_req->Direction) : "");
}

int build_tpv_ZoomMove_xml(char* buf, int len, ONVIF_DEVICE*, tpv_ZoomMove_REQ* p_req)
{
    return move(buf, len, "ZoomMove", p_req, p_req ? onvif_ZoomDirectionToString(p_req->Direction) : "");
}

int build_tpv_RollMove_xml(char* buf, int len, ONVIF_DEVICE*, tpv_RollMove_REQ* p_req)
{
    return move(buf, len, "RollMove", p_req, p_req ? onvif_RollDirectionToString(p_req->Direction) : "");
}

int build_tpv_FocusMove_xml(char* buf, int len, ONVIF_DEVICE*, tpv_FocusMove_REQ* p_req)
{
    return move(buf, len, "FocusMove", p_req, p_req ? onvif_FocusDirectionToString(p_req->Direction) : "");
}
