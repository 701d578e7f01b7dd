// The peer's stream channels: a player waits as pending for its stream URL; without an open
// control channel nothing goes out and the player stays pending.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <memory>
#include <string>

#include "P2PRtcPeer.h"
#include "RtspPlayer.h"
#include "log_capture.h"

namespace {

// Gives the process a single QApplication: the first call creates it and later calls find it
// through instance() and return.
void streamApp()
{
    if (QCoreApplication::instance())
        return;
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static rather than locals that end with this call.
    static int argc = 1;
    static char name[] = "test_p2p";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" in
    // "aaa" gives 2.
    for (size_t i = text.find(what); i != std::string::npos; i = text.find(what, i + 1))
        n++;
    return n;
}

TEST(P2PStreamOffline, AttachWithoutControlChannelKeepsThePlayerPending)
{
    streamApp();
    auto peer = std::make_shared<P2PRtcPeer>("site-1", "code");
    CRtspPlayer player;
    const std::string url = "rtsp://p2p://uuid-a/stream3/";
    {
        LogCapture cap(LOG_LV_INFO);
        EXPECT_FALSE(peer->attachPlayer(url, nullptr));
        EXPECT_TRUE(cap.contains("[P2P-RTSP] Cannot attach an invalid player."));
        EXPECT_FALSE(cap.contains("openStream"));
    }
    {
        LogCapture cap(LOG_LV_INFO);
        EXPECT_TRUE(peer->attachPlayer(url, &player));
        EXPECT_TRUE(peer->attachPlayer(url, &player)) << "still pending, so asked again";
        const std::string t = cap.text();
        // Each of the two attaches must log one attempt and one failure; a count of 1 would mean
        // the second returned without asking again.
        EXPECT_EQ(countOf(t, "First consumer → sending openStream"), 2u) << t;
        EXPECT_EQ(countOf(t, "Cannot send openStream — ONVIF channel not ready!"), 2u) << t;
    }
    {
        LogCapture cap(LOG_LV_INFO);
        peer->sendCloseStream(url);
        EXPECT_TRUE(cap.contains("Cannot send closeStream — ONVIF channel not ready!"));
        peer->stopRtspBridge(url);
        // The repeated stop checks that stopping a URL without a bridge can be done twice, with
        // neither call logging a stop.
        peer->stopRtspBridge(url);
        EXPECT_FALSE(cap.contains("Stopping RTSP bridge")) << "no bridge ran";
    }
}

}  // namespace
