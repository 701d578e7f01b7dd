#include "WebSocket.h"

#include <gtest/gtest.h>

#include "p2p_netns.h"

TEST(WsClientUrl, RefusesOtherSchemes)
{
    for (const char* url : {"http://127.0.0.1:8080/", "wsx://127.0.0.1/", "", "ws:/127.0.0.1"})
        EXPECT_EQ(easywsclient::WebSocket::openUrl(url, ""), nullptr) << url;
}

TEST(P2PNamespace, SecondLoopbackAddressIsUp)
{
    EXPECT_TRUE(p2pHasSecondLoopback()) << "run in a namespace of its own: scripts/netns.sh";
}
