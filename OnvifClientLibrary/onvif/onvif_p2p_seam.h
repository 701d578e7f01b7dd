#pragma once
// What the SOAP transport needs of P2P remote access: the lookup of a device reached through a
// P2P link and the SOAP bridge over the link's data channel. Until the P2P side installs its
// functions, the lookup finds nothing and the bridge answers nothing, so "p2p://" hosts fail as
// unreachable. The P2P subsystem (and tests) install theirs through the hooks below.
#include <stdint.h>

#define P2P_UUID_LEN 100                // endpoint text of a registered device, NUL included
#define P2P_XADDR_LEN 256
// The reply buffer the transport hands to the bridge: the largest message a P2P data channel
// takes (the link's configured maximum), so every answer it can carry fits whole.
#define P2P_REPLY_BUF_LEN (4 * 1024 * 1024)
// p2pHttpPost's results below 1: nothing written. Minus a status of 100..599: the site answered
// with that HTTP status and no SOAP to read (an error page, or nothing).
#define P2P_REPLY_TOO_LARGE -1          // the answer did not fit
#define P2P_REPLY_NO_ANSWER -2          // no answer within the time-out
#define P2P_REPLY_STATUS_MIN 100
#define P2P_REPLY_STATUS_MAX 599
#define P2P_HOST_PREFIX "p2p://"
#define P2P_URN_UUID "urn:uuid:"

// What the transport reads of a device announced over P2P; lookups hand out a per-thread copy.
struct P2PRouteRecord
{
    char uuid[P2P_UUID_LEN];            // the device's key in the P2P device list
    uint32_t flag;                      // 1 for every entry of the camera's device list
    int32_t route_state;                // 1 once the application's record was filled from it
    char xaddr[P2P_XADDR_LEN];
};

// The first record whose uuid equals endpoint exactly, copied into a per-thread slot (valid
// until the thread's next lookup); NULL for a NULL or empty endpoint or no match.
const P2PRouteRecord* p2p_route_find(const char* endpoint);

// Posts one SOAP request over the P2P link of the device whose own service address is url
// ("p2p://<uuid>[:port]/path") and copies the SOAP text of the answer into reply,
// NUL-terminated. The byte count; 0 when the request could not be asked (no such device, no
// open link); P2P_REPLY_NO_ANSWER when the site gave no answer within timeout_ms; minus the
// HTTP status of an answer without SOAP; P2P_REPLY_TOO_LARGE when the answer was larger than
// size - 1 bytes or than the link carries (never cut).
int p2pHttpPost(const char* method, const char* url, const char* action, const char* body,
                int timeout_ms, char* reply, int size);

// The endpoint reference of a P2P device: "urn:uuid:" and the uuid, a leading "urn:uuid:" of
// the uuid (any case) taken off first, so the prefix is never doubled. Cut to size - 1 bytes;
// 0 and an empty out for a NULL or empty uuid (or nothing after its prefix).
int p2p_endpoint_ref(const char* uuid, char* out, int size);
// The uuid without a leading "urn:uuid:" (any case); the text itself when it has none.
const char* p2p_bare_uuid(const char* uuid);

// ---- hooks ----
typedef const P2PRouteRecord* (*P2P_FIND_FN)(const char* endpoint);
typedef int (*P2P_POST_FN)(const char* method, const char* url, const char* action,
                           const char* body, int timeout_ms, char* reply, int size);
// NULL restores the built-in behaviour.
void p2p_seam_set_hooks(P2P_FIND_FN find, P2P_POST_FN post);
