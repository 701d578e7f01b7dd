// Stand-ins for functions of the transport and device refresh modules, so the entry
// functions link before those modules land; the real definitions replace them.
#include "onvif_api_ops.h"
#include "onvif_header.h"
#include "onvif_pkt.h"

__attribute__((weak)) int http_onvif_trans(HTTPREQ* req, int timeout_ms, int op,
                                           ONVIF_DEVICE* dev, void* p_req, void* p_res)
{
    (void)req;
    (void)timeout_ms;
    (void)op;
    (void)p_req;
    (void)p_res;
    if (dev)
        dev->err.code = ONVIF_ERR_NOT_IMPLEMENTED;
    return 0;
}

__attribute__((weak)) int onvif_api_GetSystemDateAndTime(ONVIF_DEVICE* dev)
{
    (void)dev;
    return 0;
}
