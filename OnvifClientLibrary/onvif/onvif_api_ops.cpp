#include "onvif_api_ops.h"

#include <atomic>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "onvif_answers.h"
#include "onvif_op_table.h"
#include "onvif_pkt.h"
#include "onvif_rly.h"
#include "onvif_trans.h"
#include "onvif_util.h"
#include "text_buf.h"

static std::atomic<ONVIF_TRANS_FN> s_trans{NULL};

void onvif_api_set_trans(ONVIF_TRANS_FN fn)
{
    s_trans = fn;
}

void onvif_SetReq(HTTPREQ* req, ONVIF_XADDR* addr)
{
    if (!req)
        return;
    http_cln_req_init(req);
    if (!addr)
        return;
    text_copy(req->host, sizeof(req->host), addr->host);
    req->port = (uint16_t)addr->port;
    if (addr->flags & ONVIF_XADDR_HTTPS)
        req->flags |= HTTP_REQ_FLAG_TLS;
    text_copy(req->url, sizeof(req->url), addr->path[0] ? addr->path : ONVIF_DEVICE_SERVICE_PATH);
}

// Service paths in the capabilities block; the device service always uses its own address.
#define SERVICE_PATH_tds(d) ((const char*)NULL)
#define SERVICE_PATH_trt(d) (d)->caps.media.XAddr.path
#define SERVICE_PATH_tr2(d) (d)->caps.media2.XAddr.path
#define SERVICE_PATH_tptz(d) (d)->caps.ptz.XAddr.path
#define SERVICE_PATH_tev(d) (d)->caps.events.XAddr.path
#define SERVICE_PATH_timg(d) (d)->caps.image.XAddr.path
#define SERVICE_PATH_tan(d) (d)->caps.analytics.XAddr.path
#define SERVICE_PATH_tmd(d) (d)->caps.deviceIO.XAddr.path
#define SERVICE_PATH_trc(d) (d)->caps.recording.XAddr.path
#define SERVICE_PATH_trp(d) (d)->caps.replay.XAddr.path
#define SERVICE_PATH_tse(d) (d)->caps.search.XAddr.path
#define SERVICE_PATH_tac(d) (d)->caps.accesscontrol.XAddr.path
#define SERVICE_PATH_tdc(d) (d)->caps.doorcontrol.XAddr.path
#define SERVICE_PATH_tth(d) (d)->caps.thermal.XAddr.path
#define SERVICE_PATH_tcr(d) (d)->caps.credential.XAddr.path
#define SERVICE_PATH_tar(d) (d)->caps.accessrules.XAddr.path
#define SERVICE_PATH_tsc(d) (d)->caps.schedule.XAddr.path
#define SERVICE_PATH_trv(d) (d)->caps.receiver.XAddr.path
#define SERVICE_PATH_tpv(d) (d)->caps.provisioning.XAddr.path

// The subscription-manager operations: their resource is the subscription, so they go to
// the reference the device returned for it, not to the events service.
static int is_subscription_call(int op)
{
    switch (op) {
    case ONVIF_OP_tev_Renew:
    case ONVIF_OP_tev_Unsubscribe:
    case ONVIF_OP_tev_PauseSubscription:
    case ONVIF_OP_tev_ResumeSubscription:
    case ONVIF_OP_tev_DestroyPullPoint:
    case ONVIF_OP_tev_PullMessages:
    case ONVIF_OP_tev_GetMessages:
    case ONVIF_OP_tev_Seek:
    case ONVIF_OP_tev_SetSynchronizationPoint:
        return 1;
    default:
        return 0;
    }
}

// Path and query of the device's subscription reference into url; 0 when there is none or it
// cannot be used. Its host and port are not taken: the call stays on the device's own address,
// so a reference naming another host cannot send the device's credentials there.
static int subscription_path(ONVIF_DEVICE* dev, char* url, int len)
{
    char addr[ONVIF_ADDR_LEN];
    char host[ONVIF_XADDR_HOST_LEN];
    int port = 0;
    int https = 0;

    onvif_device_lock(dev);
    text_copy(addr, sizeof(addr), dev->subscription_addr);
    onvif_device_unlock(dev);
    if (!addr[0])
        return 0;
    if (addr[0] == '/')
        return text_copy_whole(url, len, addr);
    url[0] = '\0';
    if (strncasecmp(addr, "http://", 7) != 0 && strncasecmp(addr, "https://", 8) != 0)
        return 0;
    // The splitter knows the scheme in lower case only.
    for (char* c = addr; *c != ':'; c++)
        *c = (char)(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    if (!onvif_parse_xaddr_(addr, host, sizeof(host), url, len, &port, &https) || url[0] != '/')
        return 0;
    return 1;
}

static int call_op(int op, ONVIF_DEVICE* dev, const char* service_path, void* req, void* res)
{
    HTTPREQ http;
    int timeout;

    if (!dev)
        return 0;
    // The outcome, address and service paths are read and written under the device's lock, as
    // the transport does: a shared record is fetched by several threads at once.
    onvif_device_lock(dev);
    dev->err.non_onvif = 0;
    dev->err.code = 0;
    // Fail before anything goes out when the body or the answer cannot be handled yet.
    if (!onvif_pkt_has_writer(op) || (res && !onvif_rly_has_parser(op))) {
        dev->err.code = ONVIF_ERR_NOT_IMPLEMENTED;
        onvif_device_unlock(dev);
        return 0;
    }

    timeout = dev->timeout;
    if (op == ONVIF_OP_tev_PullMessages) {
        // A camera with nothing to say holds the answer for the whole pull time-out (some a
        // second more, rounding to whole seconds) before it sends it: the call's own time-out
        // comes on top of that wait.
        if (!req) {
            dev->err.code = ONVIF_ERR_BAD_REQUEST;
            onvif_device_unlock(dev);
            return 0;
        }
        const int32_t pull_s = ((tev_PullMessages_REQ*)req)->Timeout;
        int64_t pull_ms = (int64_t)(pull_s > 0 ? pull_s : 0) * 1000;
        pull_ms += timeout > 0 ? timeout : ONVIF_DEFAULT_TIMEOUT_MS;
        if (pull_ms > INT_MAX)
            pull_ms = INT_MAX;
        timeout = (int)pull_ms;
    }

    onvif_SetReq(&http, &dev->probe.xaddr);
    char sub_url[sizeof(http.url)];
    if (is_subscription_call(op) && subscription_path(dev, sub_url, sizeof(sub_url)))
        text_copy(http.url, sizeof(http.url), sub_url);
    else if (service_path && service_path[0])
        text_copy(http.url, sizeof(http.url), service_path);
    onvif_device_unlock(dev);

    ONVIF_TRANS_FN fn = s_trans.load();
    const uint64_t sent = onvif_answer_mark();
    const int ok = (fn ? fn : http_onvif_trans)(&http, timeout, op, dev, req, res);
    onvif_note_answer(dev, op, sent);
    return ok;
}

#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser)      \
    int onvif_##svc##_##op(ONVIF_DEVICE* device, svc##_##op##_REQ* request,          \
                           svc##_##op##_RES* response)                               \
    {                                                                                \
        return call_op(id, device, device ? SERVICE_PATH_##svc(device) : (const char*)NULL,     \
                       (void*)request, (void*)response);                             \
    }
#include "onvif_ops.def"
