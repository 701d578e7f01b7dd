// Receiver answers come from any recorder: every receiver reader must take any element
// tree without reading or writing out of bounds or leaking, and a receiver it kept must go
// back out through ConfigureReceiver as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_trv.h"
#include "onvif_device.h"
#include "onvif_parse_trv.h"

static void check_receiver(const ONVIF_Receiver* r)
{
    static char out[OUT_LEN];
    check_text(r->Token, sizeof(r->Token));
    check_text(r->Configuration.MediaUri, sizeof(r->Configuration.MediaUri));
    trv_ConfigureReceiver_REQ req;
    memset(&req, 0, sizeof(req));
    memcpy(req.ReceiverToken, r->Token, sizeof(req.ReceiverToken));
    req.Configuration = r->Configuration;
    check_body(build_trv_ConfigureReceiver_xml(out, OUT_LEN, NULL, &req), out);
}

static void fuzz_answer(XML_NODE* root)
{
    trv_GetReceivers_RES list = {};
    onvif_parse_trv_GetReceivers(root, &list);
    for (ONVIF_Receiver* r = list.Receivers; r; r = r->next)
        check_receiver(r);
    onvif_free_Receivers(&list.Receivers);

    trv_GetReceiver_RES one = {};
    if (onvif_parse_trv_GetReceiver(root, &one))
        check_receiver(&one.Receiver);
    trv_CreateReceiver_RES made = {};
    if (onvif_parse_trv_CreateReceiver(root, &made))
        check_receiver(&made.Receiver);

    trv_GetReceiverState_RES st = {};
    onvif_parse_trv_GetReceiverState(root, &st);

    trv_GetServiceCapabilities_RES caps = {};
    onvif_parse_trv_GetServiceCapabilities(root, &caps);
}
