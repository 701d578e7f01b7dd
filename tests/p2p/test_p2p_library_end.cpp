// The end of the WebRTC library at shutdown: with a link's sends still queued in SCTP when it is
// closed, ending the library leaves none of its threads (usrsctp's timer and iterator, the
// worker pool, ICE's poll thread) to run on into the exit.
#include "P2PManager.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

#include "camera_agent_fixture.h"
#include "dc_pair.h"
#include "missing_peer.h"
#include "p2p_netns.h"

namespace {

// Names the library gives its threads (usrsctp, libdatachannel, libjuice).
const char* const kLibraryThreads[] = {"SCTP timer", "SCTP iterator", "SCTP recv", "RTC worker", "RTC cleanup",
                                       "juice poll"};

// Those of the process's threads that carry one of the library's names.
std::multiset<std::string> libraryThreads()
{
    std::multiset<std::string> found;
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return found;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(f, name);
        for (const char* lib : kLibraryThreads)
            if (name == lib)
                found.insert(name);
    }
    closedir(d);
    return found;
}

std::string listed(const std::multiset<std::string>& names)
{
    std::string s;
    for (const std::string& n : names)
        s += "\"" + n + "\" ";
    return s;
}

TEST(P2PLibraryEnd, LeavesNoThreadOfTheLibraryWithSendsStillQueued)
{
    if (!p2pHasSecondLoopback())
        MISSING_PEER() << "no " P2P_TEST_ADDR2 ": run inside scripts/netns.sh";
    {
        DcPair pair;
        ASSERT_TRUE(pair.open("rtspch-end"));
        // More than the link carries at once: the rest waits in SCTP's send queue.
        const rtc::binary chunk(60000, std::byte{0x5a});
        for (int i = 0; i < 200; i++)
            pair.camDc->send(chunk);
        EXPECT_GT(pair.camDc->bufferedAmount(), 0u) << "nothing was left queued";
        EXPECT_FALSE(libraryThreads().empty()) << "the library runs no thread of a known name";
        pair.close();
    }
    ASSERT_TRUE(P2PManager::endLibrary(P2P_RTC_END_WAIT_MS)) << "the library did not end";
    // A joined thread leaves /proc a moment after its join returned.
    EXPECT_TRUE(waitUntil([] { return libraryThreads().empty(); }, 5000)) << listed(libraryThreads());
}

} // namespace
