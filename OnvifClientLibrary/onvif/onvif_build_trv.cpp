/*
 * Writes the XML bodies of the two receiver requests. Each request writer refuses a null request
 * before touching the packet buffer, then opens its own elements around the shared configuration
 * writer. The appends report nothing here, so text that does not fit or cannot be written shows up
 * only in what onvif_pkt_finish returns.
 */
#include "onvif_build_trv.h"

#include "onvif_enum.h"

// Writes contents only, so the caller supplies the enclosing element. cfg is read at once and must
// not be null, which is why the null checks sit in the callers.
void build_ReceiverConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_ReceiverConfiguration* cfg)
{
    onvif_pkt_tt_text(b, "Mode", onvif_ReceiverModeToString(cfg->Mode));
    onvif_pkt_tt_text(b, "MediaUri", cfg->MediaUri);
    onvif_pkt_raw(b, "<tt:StreamSetup>");
    onvif_pkt_tt_text(b, "Stream", onvif_StreamTypeToString(cfg->StreamSetup.Stream));
    onvif_pkt_raw(b, "<tt:Transport>");
    onvif_pkt_tt_text(b, "Protocol", onvif_TransportProtocolToString(cfg->StreamSetup.Protocol));
    onvif_pkt_raw(b, "</tt:Transport></tt:StreamSetup>");
}

int build_ReceiverConfiguration_xml(char* buf, int len, const ONVIF_ReceiverConfiguration* cfg)
{
    if (!cfg)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    build_ReceiverConfiguration_pkt(&b, cfg);
    return onvif_pkt_finish(&b, 1);
}

int build_trv_CreateReceiver_xml(char* buf, int len, ONVIF_DEVICE*, trv_CreateReceiver_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trv:CreateReceiver><trv:Configuration>");
    build_ReceiverConfiguration_pkt(&b, &p_req->Configuration);
    onvif_pkt_raw(&b, "</trv:Configuration></trv:CreateReceiver>");
    return onvif_pkt_finish(&b, 1);
}

int build_trv_ConfigureReceiver_xml(char* buf, int len, ONVIF_DEVICE*, trv_ConfigureReceiver_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<trv:ConfigureReceiver>");
    // The token goes before the configuration because the request is an ordered sequence.
    onvif_pkt_elem(&b, "trv", "ReceiverToken", p_req->ReceiverToken);
    onvif_pkt_raw(&b, "<trv:Configuration>");
    build_ReceiverConfiguration_pkt(&b, &p_req->Configuration);
    onvif_pkt_raw(&b, "</trv:Configuration></trv:ConfigureReceiver>");
    return onvif_pkt_finish(&b, 1);
}
