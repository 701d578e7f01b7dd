#pragma once
// Body writers of the receiver requests that carry a receiver configuration.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record or a value XML cannot carry. Values, the MediaUri among them, are
// XML-escaped.
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_trv_types.h"

// Mode, MediaUri and StreamSetup (Stream, Transport/Protocol), every element always.
void build_ReceiverConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_ReceiverConfiguration* cfg);
int build_ReceiverConfiguration_xml(char* buf, int len, const ONVIF_ReceiverConfiguration* cfg);

int build_trv_CreateReceiver_xml(char* buf, int len, ONVIF_DEVICE* device, trv_CreateReceiver_REQ* p_req);
int build_trv_ConfigureReceiver_xml(char* buf, int len, ONVIF_DEVICE* device, trv_ConfigureReceiver_REQ* p_req);
