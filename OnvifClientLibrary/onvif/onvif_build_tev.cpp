/*
 * Turns event subscription records into XML request bodies. Each public writer opens an
 * ONVIF_PKT_BUF over the caller's buffer, appends text in document order and returns the result of
 * onvif_pkt_finish, whose second argument says whether the record was usable. The two subscription
 * requests and the standalone filter writer all go through filter_into, so a filter's children
 * look the same in each.
 */
#include "onvif_build_tev.h"

#include "onvif_pkt.h"

// Both ends matter because the counts bound the loops over the arrays: 0 and
// ONVIF_EVENT_FILTER_MAX pass, while -1 and ONVIF_EVENT_FILTER_MAX + 1 are refused.
static int counts_ok(const ONVIF_EventFilter* f)
{
    return f->TopicExpression_count >= 0 && f->TopicExpression_count <= ONVIF_EVENT_FILTER_MAX &&
           f->MessageContent_count >= 0 && f->MessageContent_count <= ONVIF_EVENT_FILTER_MAX;
}

static void expression(ONVIF_PKT_BUF* b, const char* elem, const ONVIF_EventExpression* e)
{
    onvif_pkt_rawf(b, "<wsnt:%s dialect=\"", elem);
    onvif_pkt_text(b, e->Dialect);
    onvif_pkt_raw(b, "\">");
    onvif_pkt_text(b, e->expression);
    onvif_pkt_rawf(b, "</wsnt:%s>", elem);
}

// Returns 0 before writing anything when a count is out of range; callers must pass that on as a
// failed request.
static int filter_into(ONVIF_PKT_BUF* b, const ONVIF_EventFilter* f)
{
    if (!counts_ok(f))
        return 0;
    for (int i = 0; i < f->TopicExpression_count; i++)
        expression(b, "TopicExpression", &f->TopicExpression[i]);
    for (int i = 0; i < f->MessageContent_count; i++)
        expression(b, "MessageContent", &f->MessageContent[i]);
    return 1;
}

int build_EventFilter_xml(char* buf, int len, ONVIF_EventFilter* filter)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!filter)
        return onvif_pkt_finish(&b, 0);
    return onvif_pkt_finish(&b, filter_into(&b, filter));
}

int build_tev_Subscribe_xml(char* buf, int len, ONVIF_DEVICE*, tev_Subscribe_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<wsnt:Subscribe><wsnt:ConsumerReference><wsa:Address>");
    onvif_pkt_text(&b, p_req->Address);
    onvif_pkt_raw(&b, "</wsa:Address></wsnt:ConsumerReference>");
    if (p_req->FilterFlag) {
        onvif_pkt_raw(&b, "<tev:Filter>");
        // The opening tags are already in the buffer here, so a refused filter has to end the
        // whole request.
        if (!filter_into(&b, &p_req->Filter))
            return onvif_pkt_finish(&b, 0);
        onvif_pkt_raw(&b, "</tev:Filter>");
    }
    // The number goes out as seconds in an ISO 8601 duration, so 60 becomes PT60S.
    onvif_pkt_rawf(&b, "<wsnt:InitialTerminationTime>PT%dS</wsnt:InitialTerminationTime>",
                   (int)p_req->InitialTerminationTime);
    onvif_pkt_raw(&b, "</wsnt:Subscribe>");
    return onvif_pkt_finish(&b, 1);
}

int build_tev_CreatePullPointSubscription_xml(char* buf, int len, ONVIF_DEVICE*,
                                              tev_CreatePullPointSubscription_REQ* p_req)
{
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    if (!p_req)
        return onvif_pkt_finish(&b, 0);
    onvif_pkt_raw(&b, "<tev:CreatePullPointSubscription>");
    // A clear flag leaves the Filter element out; a set flag with both counts at 0 writes an empty
    // one.
    if (p_req->FilterFlag) {
        onvif_pkt_raw(&b, "<tev:Filter>");
        if (!filter_into(&b, &p_req->Filter))
            return onvif_pkt_finish(&b, 0);
        onvif_pkt_raw(&b, "</tev:Filter>");
    }
    onvif_pkt_rawf(&b, "<tev:InitialTerminationTime>PT%dS</tev:InitialTerminationTime>",
                   (int)p_req->InitialTerminationTime);
    onvif_pkt_raw(&b, "</tev:CreatePullPointSubscription>");
    return onvif_pkt_finish(&b, 1);
}
