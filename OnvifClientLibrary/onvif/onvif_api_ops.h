#pragma once
// One entry function per ONVIF operation, onvif_<svc>_<op>(device, request, response): it
// addresses the operation's service and runs it synchronously through http_onvif_trans.
// 1 on success, 0 on failure with the reason in device->err. request may be NULL where the
// operation has no parameters; response NULL only checks that the answer came.
#include "http_cln.h"
#include "onvif_device.h"
#include "onvif_req_types.h"

#define ONVIF_OP(id, svc, op, port, hdr, ens, elem, body, c1, c2, prep, parser) \
    int onvif_##svc##_##op(ONVIF_DEVICE* device, svc##_##op##_REQ* request,     \
                           svc##_##op##_RES* response);
#include "onvif_ops.def"

#define ONVIF_DEVICE_SERVICE_PATH "/onvif/device_service"

// Loads req from a service address: the record zeroed (no socket), host, port, TLS from the
// https flag, and the path ("/onvif/device_service" when empty).
void onvif_SetReq(HTTPREQ* req, ONVIF_XADDR* addr);

// The SOAP transport: runs operation op on req's address; 1 on success, else 0 with the
// reason in dev->err.
int http_onvif_trans(HTTPREQ* req, int timeout_ms, int op, ONVIF_DEVICE* dev, void* p_req,
                     void* p_res);

// ---- test seam ----
// The transport the entry functions call (NULL: http_onvif_trans).
typedef int (*ONVIF_TRANS_FN)(HTTPREQ* req, int timeout_ms, int op, ONVIF_DEVICE* dev,
                              void* p_req, void* p_res);
void onvif_api_set_trans(ONVIF_TRANS_FN fn);
