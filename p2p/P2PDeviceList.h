#pragma once
// The device list a camera site announces on "onvifch": {"type":"devlist","items":[...]}.
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "P2PDeviceRecord.h"

#define P2P_DEVLIST_MAX_ITEMS 100       // records taken from one list; the rest is ignored
#define P2P_DEVLIST_BAD_ITEMS -1        // "items" missing or not an array
#define P2P_DEVLIST_BAD_TYPE -2         // a field of the wrong JSON type: the list is dropped

// Turns one "devlist" message into records (in item order, items without a uuid skipped).
// The number of records, or P2P_DEVLIST_BAD_ITEMS / P2P_DEVLIST_BAD_TYPE with out untouched.
int p2pParseDevList(const nlohmann::json& msg, std::vector<P2PDeviceRecord>& out);

// A camera's stream address as a P2P stream address: "rtsp://p2p://" and the camera's
// host, port and path, without user information. A LAN address is never opened directly.
std::string p2pStreamAddress(const std::string& uri);
// A camera's ONVIF address in "p2p://" form: http:// and https:// become p2p://, a text
// without that prefix gets it.
std::string p2pXaddr(const std::string& xaddr);
