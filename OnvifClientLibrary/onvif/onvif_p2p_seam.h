#pragma once
// What the SOAP transport needs of P2P remote access: the registry lookup of a device reached
// through a P2P link and the SOAP bridge over the link's data channel. Until the P2P side is
// built, the lookup finds nothing and the bridge answers nothing, so "p2p://" hosts fail as
// unreachable. Tests install their own functions through the hooks below.
#include <stdint.h>

#define P2P_UUID_LEN 100                // endpoint text of a registered device, NUL included
#define P2P_XADDR_LEN 256
#define P2P_REPLY_BUF_LEN 131072        // reply buffer the transport hands to the bridge
#define P2P_HOST_PREFIX "p2p://"

// A registered P2P device; lookups hand out a per-thread copy.
struct P2PDeviceRecord
{
    char uuid[P2P_UUID_LEN];            // the device's EndpointReference address
    uint32_t flag;                      // 1 for every entry of the camera's device list
    int32_t route_state;                // 1 once the application's record was filled from it
    char xaddr[P2P_XADDR_LEN];
};

struct P2PRegistry
{
    // The first record whose uuid equals endpoint exactly, copied into a per-thread slot
    // (valid until the thread's next lookup); NULL for a NULL or empty endpoint or no match.
    static const P2PDeviceRecord* findDeviceRecord(const char* endpoint);
};

// Posts one SOAP request over the P2P link and copies the SOAP text of the answer into
// reply (at most size - 1 bytes, NUL-terminated). The byte count, 0 when nothing came back.
int p2pHttpPost(const char* method, const char* url, const char* action, const char* body,
                int timeout_ms, char* reply, int size);

// ---- test seam ----
typedef const P2PDeviceRecord* (*P2P_FIND_FN)(const char* endpoint);
typedef int (*P2P_POST_FN)(const char* method, const char* url, const char* action,
                           const char* body, int timeout_ms, char* reply, int size);
// NULL restores the built-in behaviour.
void p2p_seam_set_hooks(P2P_FIND_FN find, P2P_POST_FN post);
