#pragma once
// The event consumer: an HTTP(S) listener that takes the Notify requests cameras push to the
// client (WS-BaseNotification) and hands each parsed message list to the application, and
// a renew list whose 1000 ms timer keeps every Subscribe subscription alive by sending Renew
// once half its termination time has passed.
//
// The listeners prefer the addresses of live subscriptions: those are never refused for their
// number of connections and may use every slot, cutting other peers' connections when none is
// free; other peers share ONVIF_EVENT_OTHERS_SHARE of the slots and are closed at accept
// beyond it.
//
// Threads: the notify callback runs on the listener's receive threads, serialised by the
// notify mutex; the subscribe-fail callback runs on the renew timer's thread under the
// renew mutex. Neither callback may call its own setter.
#include <stdint.h>

#include "http_srv.h"
#include "onvif_device.h"
#include "ppstack.h"
#include "sys_os.h"
#include "xml_node.h"

#define ONVIF_EVENT_ADDR_LEN 128        // listener address texts, at most 127 characters
#define ONVIF_EVENT_PATH_LEN 200        // request target and protocol of a Notify
#define ONVIF_EVENT_TIMER_MS 1000       // renew timer period
#define ONVIF_EVENT_SUBS_PER_CLIENT 2   // renew list size = this x max_clients
#define ONVIF_EVENT_TOKEN_BYTES 16      // random part of a consumer path (128 bits)
#define ONVIF_EVENT_DROP_SENDERS 64     // senders whose dropped requests were already logged
#define ONVIF_EVENT_OTHERS_SHARE 4      // peers without a live subscription: 1/4 of the slots

// ONVIF_EVENT_CTX flags
#define ONVIF_EVENT_FLAG_STARTED 1
#define ONVIF_EVENT_FLAG_HTTP 2         // HTTP listener running
#define ONVIF_EVENT_FLAG_HTTPS 4        // HTTPS listener running
#define ONVIF_EVENT_FLAG_TIMER 8        // renew timer running

// What the notify callback receives; valid only during the call. The callback owns the
// message list from then on (free it with onvif_free_NotificationMessages or keep it with
// onvif_add_NotificationMessages).
struct ONVIF_NOTIFY_EVENT
{
    char path[ONVIF_EVENT_PATH_LEN];    // e.g. "/subscription7/1765574400 HTTP/1.1"
    ONVIF_NotificationMessage* messages;
};

// One node of the renew list.
struct ONVIF_EVENT_SUB
{
    uint32_t in_use;                    // 1 while listed
    ONVIF_DEVICE* device;
};

typedef void (*ONVIF_EVENT_NOTIFY_CB)(ONVIF_NOTIFY_EVENT* event, void* user);
// The result is ignored.
typedef int (*ONVIF_SUBSCRIBE_FAIL_CB)(ONVIF_DEVICE* dev, void* user);

// Starts the listeners and the renew timer: 1 when started (also when already started), 0
// when a listener cannot be started. The renew list holds 2 x max_clients subscriptions.
int onvif_event_init(int http_on, const char* http_addr, uint16_t http_port, int https_on,
                     const char* https_addr, uint16_t https_port, const char* cert_file,
                     const char* key_file, int ipv6, int max_clients);
// Stops the timer (waiting for a pass under way), the listeners (waiting for a delivery under
// way), frees the renew list and returns to the not-started state.
void onvif_event_deinit();

// Set after onvif_event_init, which clears them.
void onvif_set_event_notify_cb(ONVIF_EVENT_NOTIFY_CB cb, void* user);
void onvif_set_subscribe_fail_cb(ONVIF_SUBSCRIBE_FAIL_CB cb, void* user);

// ONVIF_EVENT_FLAG_* of the consumer; 0 when not started.
uint32_t onvif_event_flags();
// The listener records, for the consumer address of a subscription; NULL when that
// listener does not run.
HTTPSRV* onvif_event_http_srv(int https);
// The configured listener address text, "" for any address.
const char* onvif_event_listen_addr(int https);

// Renew list. add: 0 when the consumer is not started or the list is full. del: 0 when not
// started, else 1 whether or not dev was listed. find: the first node of dev or NULL.
int onvif_event_add_sub(ONVIF_DEVICE* dev);
int onvif_event_del_sub(ONVIF_DEVICE* dev);
ONVIF_EVENT_SUB* onvif_event_find_sub(ONVIF_DEVICE* dev);

// Consumer paths. A Notify is delivered only when its request target is a live subscription's
// path and it comes from that subscription's device; anything else is answered 403.
// make_path: "/subscription<index>/<unix time>/<32 hex digits from the kernel's CSPRNG>";
// 0 when no random bytes could be had or it does not fit.
int onvif_event_make_path(int index, char* dst, int len);
// Makes path the live one of dev, whose Notify requests come from host (an address or a
// name, resolved now); replaces dev's earlier path. 0 when not started, the table is full
// or host does not resolve.
int onvif_event_consumer_set(ONVIF_DEVICE* dev, const char* path, const char* host);
// dev has no live path any more (also done by onvif_event_del_sub).
void onvif_event_consumer_del(ONVIF_DEVICE* dev);
// 1 when target (origin or absolute form) is a live path and peer is the address of its device.
int onvif_event_consumer_check(const char* target, int target_len, const struct sockaddr* peer);

// The renew timer alone (init starts it, deinit stops it).
void onvif_event_timer_start();
void onvif_event_timer_stop();
// One renew pass, as the timer runs it.
void onvif_event_renew();

// The listeners' message callback and its steps. The callback answers 200 (empty body) for a
// delivered Notify, 403 for a request that is not a live subscription's from its device and
// 400 for anything else; the connection stays open when the request was persistent.
// process and notify: 1 when the Notify was good and handed on.
int onvif_event_http_msg_cb(HTTPCLN* client, HTTPMSG* msg, void* user);
int onvif_event_http_process(HTTPCLN* client, HTTPMSG* msg);
int onvif_event_notify(HTTPCLN* client, HTTPMSG* msg, XML_NODE* notify);
