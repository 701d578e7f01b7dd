#pragma once
// WS-Discovery: one background thread sends Probe pairs on every local IPv4 interface and
// hands each ProbeMatch, Hello and Bye to the application's callback. Announcements are
// hints from anyone on the LAN: nothing in a datagram is trusted for a length or a count.
#include <stdint.h>

#include "net_util.h"
#include "onvif_types.h"
#include "plat_socket.h"
#include "xml_node.h"

#define ONVIF_PROBE_GROUP "239.255.255.250"
#define ONVIF_PROBE_PORT 3702
#define ONVIF_PROBE_MAX_IFS 8               // interface sockets
#define ONVIF_PROBE_RX_LEN 8192             // one datagram, bytes (NUL not counted)
#define ONVIF_PROBE_TX_LEN 10240            // one Probe message, bytes
#define ONVIF_PROBE_MSGID_LEN 100
#define ONVIF_PROBE_DEFAULT_INTERVAL 30     // s between Probe cycles
#define ONVIF_PROBE_WAIT_MS 1000            // longest wait of one receive pass (a stop wakes it)
#define ONVIF_PROBE_IF_BUF_LEN 15000        // first guess for the interface table, bytes
#define ONVIF_PROBE_ADDR_LEN 100            // watch address, 99 characters and NUL
#define ONVIF_PROBE_DROP_LOG_MS 5000        // at most one line per this about dropped datagrams
#define ONVIF_PROBE_QUEUE_MAX 1024          // datagrams read ahead of handling; beyond, the sockets hold them
#define ONVIF_PROBE_PASS_MAX 64             // datagrams handled per receive pass before stop is looked at

// Message kinds handed to the callbacks.
#define ONVIF_PROBE_KIND_MATCH 0
#define ONVIF_PROBE_KIND_HELLO 1
#define ONVIF_PROBE_KIND_BYE 2

// The two Probe messages of a cycle.
#define ONVIF_PROBE_TYPE_DEVICE 0           // Types tds:Device
#define ONVIF_PROBE_TYPE_NVT 1              // Types dn:NetworkVideoTransmitter

// Runs on the discovery thread with its mutex held; info is valid only during the call, so
// copy what you keep. Never call onvif_set_probe_cb / onvif_set_probe_watch from inside.
typedef void (*onvif_probe_cb)(ONVIF_PROBE_INFO* info, int kind, void* user);

// ---- application calls (all return at once; stop wakes the thread and waits for its end) ----

// NULL stops delivery.
void onvif_set_probe_cb(onvif_probe_cb cb, void* user);
// ip NULL (or no IPv4 text): every IPv4 interface but 127.0.0.1; else that one address.
// interval in seconds, 30 when below 1. 0 when the thread runs (or already ran), -1 if not.
int onvif_start_probe(const char* ip, int interval);
void onvif_set_probe_interval(int seconds);
uint32_t onvif_get_probe_interval();
// One Probe pair now on every open socket, from the caller's thread; the cycle timer stays.
void onvif_send_probe();
// Fires cb for messages of `kind` whose EndpointReference equals address exactly. A NULL
// address keeps the stored one (at most 99 characters are kept); a NULL cb disarms the watch.
void onvif_set_probe_watch(const char* address, uint32_t kind, onvif_probe_cb cb, void* user);
// Returns once the thread has ended (no callback runs afterwards) and the sockets are closed.
void onvif_stop_probe();

// ---- the steps behind them, callable on their own ----

// UDP socket bound to if_addr (network order) on 3702, or on any port when 3702 is taken,
// multicasting through that interface. INVALID_SOCKET_FD on failure.
SOCKET onvif_probe_init(uint32_t if_addr);
// The interface addresses (network order) that get a socket: IPv4, not 0, not 127.0.0.1,
// in table order, at most max. Returns how many were written.
int onvif_probe_pick_ifs(IF_INFO_TABLE* table, uint32_t* addrs, int max);
// Fills the interface slots from the host's interface table.
void onvif_probe_init_ifs();
// Writes one Probe message; its length, or -1 when it does not fit.
int onvif_probe_build(char* buf, int len, int which, const char* msgid);
// Sends the Probe pair on one socket; the byte count of the second send, -1 on failure.
int onvif_probe_req_tx(SOCKET s);
// One receive pass over all sockets (discovery thread only): how many datagrams it handled.
int onvif_probe_net_rx();
// Handles one datagram of len bytes in buf (buf[len] must be writable: it is parsed in place).
// 1 when it was XML, 0 when it was dropped.
int onvif_probe_datagram(char* buf, int len);
// Writes how many datagrams (or entries) were dropped (not XML, too long, unreadable, without
// a device address or of an unknown device type) since the last such line, when any were and
// ONVIF_PROBE_DROP_LOG_MS have passed since it (the first at once), or at once with now_too.
// The receive pass calls it; a stopping thread with now_too.
void onvif_probe_drop_summary(int now_too);
// Handles one parsed message: 0 without a Body, else 1.
int onvif_probe_res(XML_NODE* root, ONVIF_PROBE_INFO* info);
// Fills info from a ProbeMatch or Hello element: 1 when it has a usable device address.
int onvif_parse_probe_info(XML_NODE* node, ONVIF_PROBE_INFO* info);
// Splits a space-separated Scopes text into info->scopes, 127 characters and 100 words at most.
void onvif_parse_probe_scopes(const char* text, ONVIF_PROBE_INFO* info);
void onvif_probe_watch_check(ONVIF_PROBE_INFO* info, uint32_t kind);

// Tests fix the Probe message id; NULL restores fresh random ids.
typedef void (*ONVIF_PROBE_MSGID_FN)(char* buf, int len);
void onvif_probe_set_msgid_fn(ONVIF_PROBE_MSGID_FN fn);
// Tests lengthen the receive pass's wait for datagrams (ms; 0 or less: ONVIF_PROBE_WAIT_MS), so
// that nothing but a stop's wake-up can end it in time.
void onvif_probe_set_wait_ms(int ms);
