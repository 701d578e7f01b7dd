#pragma once
// The test namespace's second loopback address. ICE gathers no host candidate from 127.0.0.1
// alone, so the P2P fixtures bind the camera side and the signalling server to it.

#define P2P_TEST_ADDR2 "127.0.0.2"

// True when lo carries P2P_TEST_ADDR2. The executable adds it at start when it runs in a
// network namespace of its own (scripts/netns.sh); it never touches the host's lo.
bool p2pHasSecondLoopback();
