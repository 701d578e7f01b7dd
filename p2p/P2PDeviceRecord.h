#pragma once
// One ONVIF device announced over a P2P link: a plain fixed-size record, zero-filled before it
// is filled and copied whole between threads. Texts are UTF-8, cut to their size minus one and
// always NUL-terminated; a record with an empty uuid is ignored everywhere.

#define P2P_REC_UUID_LEN 64
#define P2P_REC_NAME_LEN 128
#define P2P_REC_XADDR_LEN 256
#define P2P_REC_TEXT_LEN 64      // ip, mac, firmware, manufacturer, model, user, pass
#define P2P_REC_PROFILES_LEN 256

struct P2PDeviceRecord
{
    char uuid[P2P_REC_UUID_LEN];          // the device's key in the registry
    char name[P2P_REC_NAME_LEN];
    char xaddr[P2P_REC_XADDR_LEN];        // ONVIF endpoint in "p2p://" form
    char ip[P2P_REC_TEXT_LEN];
    char mac[P2P_REC_TEXT_LEN];
    char firmware[P2P_REC_TEXT_LEN];
    char manufacturer[P2P_REC_TEXT_LEN];
    char model[P2P_REC_TEXT_LEN];
    char user[P2P_REC_TEXT_LEN];
    char pass[P2P_REC_TEXT_LEN];
    char profiles[P2P_REC_PROFILES_LEN];  // stream address of the first profile
    int online;                           // 1 online, 0 offline
    int flag;                             // 1 for a record made from a device list
    int port;                             // the device's ONVIF port
    int routeState;                       // 1 once the device's table entry was filled from it
};
