#include "onvif_event.h"

// The consumer is not wired yet: every entry fails cleanly so callers link and run.

int onvif_event_init(int, const char*, uint16_t, int, const char*, uint16_t, const char*,
                     const char*, int, int)
{
    return 0;
}

void onvif_event_deinit() {}

void onvif_set_event_notify_cb(ONVIF_EVENT_NOTIFY_CB, void*) {}

void onvif_set_subscribe_fail_cb(ONVIF_SUBSCRIBE_FAIL_CB, void*) {}

uint32_t onvif_event_flags()
{
    return 0;
}

HTTPSRV* onvif_event_http_srv(int)
{
    return NULL;
}

const char* onvif_event_listen_addr(int)
{
    return "";
}

int onvif_event_add_sub(ONVIF_DEVICE*)
{
    return 0;
}

int onvif_event_del_sub(ONVIF_DEVICE*)
{
    return 0;
}

ONVIF_EVENT_SUB* onvif_event_find_sub(ONVIF_DEVICE*)
{
    return NULL;
}

void onvif_event_timer_start() {}

void onvif_event_timer_stop() {}

void onvif_event_renew() {}

int onvif_event_http_msg_cb(HTTPCLN* client, HTTPMSG* msg, void*)
{
    if (msg)
        http_free_msg(msg);
    if (client)
        http_free_used_cln(client->p_srv, client);
    return 1;
}

void onvif_event_http_process(HTTPCLN*, HTTPMSG*) {}

void onvif_event_notify(HTTPCLN*, HTTPMSG*, XML_NODE*) {}
