// Starting and stopping the sites' peers: a signalling server that takes the connection and never
// answers must not hold up the thread that stops them.
#include "P2PManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <QString>

#include "P2PClientSupervisor.h"
#include "P2PRtcPeer.h"
#include "SettingsStore.h"
#include "camera_agent_fixture.h"
#include "missing_peer.h"
#include "p2p_netns.h"
#include "p2p_ui_app.h"
#include "signal_fixture.h"
#include "silent_listener.h"

namespace {


P2PPeerEntry site(const char* id, const char* code = "code1")
{
    P2PPeerEntry e;
    e.id = id;
    e.verify = code;
    e.peer = std::make_shared<P2PRtcPeer>(std::string(id), std::string(code));
    return e;
}

TEST(P2PManagerStop, AnUnansweringSignallingServerDoesNotHoldUpTheCaller)
{
    p2pUiApplication();
    SilentListener hole;
    ASSERT_GT(hole.port(), 0);
    setP2PSignalServer(QString("ws://127.0.0.1:%1").arg(hole.port()));

    P2PPeerEntry sites[] = {site("siteA"), site("siteB")};
    std::weak_ptr<P2PRtcPeer> gone[2];
    for (int i = 0; i < 2; i++) {
        gone[i] = sites[i].peer;
        P2PManager::startPeerAsync(sites[i]);
    }
    // Both are inside their session, waiting for the server.
    for (P2PPeerEntry& e : sites) {
        std::shared_ptr<P2PRtcPeer> p = e.peer;
        EXPECT_TRUE(waitUntil([&] { return p->isRunning(); }, 10000)) << e.id.toStdString();
    }

    const auto t0 = std::chrono::steady_clock::now();
    for (P2PPeerEntry& e : sites)
        P2PManager::stopPeer(e);
    const auto t1 = std::chrono::steady_clock::now();
    const bool all = P2PManager::waitForStops(P2P_STOP_WAIT_MS);
    const auto t2 = std::chrono::steady_clock::now();
    const long long callMs = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    const long long waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count();
    printf("stopPeer x2 returned after %lld ms; the stops ended %lld ms later (%s)\n", callMs, waitMs,
           all ? "all" : "not all");

    for (P2PPeerEntry& e : sites)
        EXPECT_FALSE(e.peer);
    // The caller's part is handing the peers over, never the network's time-outs.
    EXPECT_LT(callMs, P2P_STOP_WAIT_MS);
    EXPECT_LE(waitMs, P2P_STOP_WAIT_MS + 500);
    // Stops still under way on a loaded machine belong to this case: they end here, not in the
    // next one, and a stop that never ends is a fault.
    EXPECT_TRUE(all || P2PManager::waitForStops(30000)) << "a stop never ended";
    EXPECT_TRUE(gone[0].expired());
    EXPECT_TRUE(gone[1].expired());
    setP2PSignalServer(QString());
}

// Two enabled sites, started as the main window starts them: both links come up through the
// supervisors, and both stop again when the entries are stopped.
TEST(P2PManagerStart, TwoSitesConnectThroughTheirSupervisors)
{
    p2pUiApplication();
    ASSERT_TRUE(p2pHasAddress(P2P_TEST_VETH_ADDR1)) << "the test namespace has no veth pair";
    SignalServer srv;
    if (!srv.start({}))
        MISSING_PEER() << "python3-websockets server did not start";
    CameraAgent agentA, agentB;
    if (!agentA.start(srv.url(), "siteA", "codeA") || !agentB.start(srv.url(), "siteB", "codeB"))
        MISSING_PEER() << "python3-aiortc camera agent did not start";
    setP2PSignalServer(QString::fromStdString(srv.url()));

    P2PPeerEntry sites[] = {site("siteA", "codeA"), site("siteB", "codeB")};
    for (P2PPeerEntry& e : sites)
        P2PManager::startPeerAsync(e);
    for (P2PPeerEntry& e : sites) {
        std::shared_ptr<P2PRtcPeer> p = e.peer;
        EXPECT_TRUE(waitUntil([&] { return p->status() == P2PPeerStatus::Connected; }, 30000))
            << e.id.toStdString() << " ends as " << P2PRtcPeer::statusText(p->status()).toStdString();
    }
    EXPECT_TRUE(agentA.waitEvent("channelOpen", 5000));
    EXPECT_TRUE(agentB.waitEvent("channelOpen", 5000));

    for (P2PPeerEntry& e : sites)
        P2PManager::stopPeer(e);
    EXPECT_TRUE(P2PManager::waitForStops(P2P_STOP_WAIT_MS));
    setP2PSignalServer(QString());
}

TEST(P2PManagerStop, AnEntryWithoutPeerIsLeftAlone)
{
    P2PPeerEntry e;
    e.id = "x";
    P2PManager::startPeerAsync(e);
    P2PManager::stopPeer(e);
    EXPECT_FALSE(e.peer);
    EXPECT_TRUE(P2PManager::waitForStops(0));
}

} // namespace
