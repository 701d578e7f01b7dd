#pragma once
// The test namespace's second loopback address. ICE gathers no host candidate from 127.0.0.1
// alone, so the P2P fixtures bind the camera side and the signalling server to it.

#define P2P_TEST_ADDR2 "127.0.0.2"

// ICE (libjuice) never gathers an address of a loopback interface, 127.0.0.2 included, so the
// namespace also gets a veth pair with these two addresses; the WebRTC peers of the tests find
// each other over it.
#define P2P_TEST_VETH_ADDR1 "10.99.0.1"
#define P2P_TEST_VETH_ADDR2 "10.99.0.2"

// True when this process runs in the network namespace scripts/netns.sh made for it.
bool p2pInOwnNetNamespace();

// True when an interface of the namespace carries addr (IPv4 text).
bool p2pHasAddress(const char* addr);

// True when lo carries P2P_TEST_ADDR2. The executable adds it at start when it runs in a
// network namespace of its own (scripts/netns.sh); it never touches the host's lo.
bool p2pHasSecondLoopback();
