#pragma once
// Starts and stops the peer of one configured remote site, and holds what the main window lends
// the P2P code: its map of sites and its device synchronisation. The main window lives above this
// library, so it installs both here.
#include <functional>

#include "P2PConfig.h"

class QObject;

#define P2P_STOP_WAIT_MS 3000     // the longest the GUI thread waits for peers at shutdown
#define P2P_RTC_END_WAIT_MS 5000  // the longest shutdown waits for the WebRTC library to end

class P2PManager
{
public:
    // Starts the entry's peer through its supervisor (the start runs on the supervisor's thread);
    // returns at once. Nothing without a peer.
    static void startPeerAsync(P2PPeerEntry& entry);
    // Drops a start still queued, stops the peer and empties the entry's peer. The stop runs on a
    // thread of its own that holds the peer, so a signalling server that does not answer never
    // holds up the caller; waitForStops waits for those threads.
    static void stopPeer(P2PPeerEntry& entry);
    // Waits at most ms for the stops begun so far; true when every one has ended.
    static bool waitForStops(int ms);
    // Shutdown, once no peer is left: joins every stop thread, then ends the WebRTC library's
    // process-wide state (its threads, usrsctp's and the sends still queued there), waiting at
    // most ms for it; true when it ended. A peer made later starts the library again.
    static bool endLibrary(int ms);

    // The main window's map of sites; null while there is no main window.
    static P2PPeerMap* peerMap();
    static void setPeerMap(P2PPeerMap* map);

    // Asks the main window for a P2P device synchronisation on its own thread; callable from any
    // thread, nothing while no window installed a hook. fn runs queued in context's thread.
    static void requestDeviceSync();
    static void setDeviceSyncHook(QObject* context, std::function<void()> fn);
};
