#pragma once
// Body writers of the event service requests that carry structured values: Subscribe,
// CreatePullPointSubscription and the event filter they share with the search service.
// Same contract as the media writers (onvif_build_trt.h): bytes written, -1 when out of
// room, ONVIF_ERR_BAD_REQUEST for a missing record or a value XML cannot carry.
#include "onvif_device.h"
#include "onvif_tev_types.h"

// The TopicExpression and MessageContent children of a Filter element; counts beyond
// ONVIF_EVENT_FILTER_MAX fail the request.
int build_EventFilter_xml(char* buf, int len, ONVIF_EventFilter* filter);

int build_tev_Subscribe_xml(char* buf, int len, ONVIF_DEVICE* device, tev_Subscribe_REQ* p_req);
int build_tev_CreatePullPointSubscription_xml(char* buf, int len, ONVIF_DEVICE* device,
                                              tev_CreatePullPointSubscription_REQ* p_req);
