// An executable that starts P2P peers ends the WebRTC library as the client does at shutdown:
// the peers' stop threads joined, then libdatachannel's process-wide state (its threads,
// usrsctp's, and the sends still queued there) ended before the exit, where a send left queued
// showed as a leak. A PeerConnection or channel that a test left alive keeps the library from
// ending and fails the run here.
#include <gtest/gtest.h>

#include "P2PManager.h"

namespace {

class P2PLibraryEnd : public ::testing::Environment
{
public:
    void TearDown() override
    {
        EXPECT_TRUE(P2PManager::endLibrary(P2P_RTC_END_WAIT_MS))
            << "a PeerConnection or data channel outlived every test";
    }
};

const ::testing::Environment* const g_p2pLibraryEnd = ::testing::AddGlobalTestEnvironment(new P2PLibraryEnd);

} // namespace
