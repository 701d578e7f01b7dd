/*
 * Gives the test process the extra addresses its peers need before the tests run. An environment
 * registered with gtest during static initialisation first checks for the process's own network
 * namespace, then runs the ip tool for what is absent. Lookups read the interface list afresh on
 * each call, so they see what setup added.
 */
#include "p2p_netns.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

bool p2pHasSecondLoopback()
{
    return p2pHasAddress(P2P_TEST_ADDR2);
}

bool p2pHasAddress(const char* addr)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    in_addr want;
    inet_pton(AF_INET, addr, &want);
    bool found = false;
    for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the
        // family.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
            found = ((sockaddr_in*)a->ifa_addr)->sin_addr.s_addr == want.s_addr;
    }
    freeifaddrs(list);
    return found;
}

// scripts/netns.sh names the namespace it made; anywhere else (the machine's own network)
// the address is left alone.
bool p2pInOwnNetNamespace()
{
    const char* mark = getenv("MARLUNE_NETNS_INODE");
    struct stat self;
    if (!mark || stat("/proc/self/ns/net", &self) != 0)
        return false;
    // Compared as decimal text: inode 4026532000 matches only "4026532000".
    return std::to_string((unsigned long long)self.st_ino) == mark;
}

namespace {

// Runs "ip" with args and waits for it.
void runIp(std::vector<const char*> args)
{
    args.insert(args.begin(), "ip");
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp("ip", (char* const*)args.data());
        // Reached only when exec fails; _exit keeps the child from running the parent's exit
        // handlers.
        _exit(127);
    }
    int st = 0;
    if (pid > 0)
        waitpid(pid, &st, 0);
}

class SecondLoopback : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!p2pInOwnNetNamespace())
            return;
        if (!p2pHasSecondLoopback())
            runIp({"addr", "add", P2P_TEST_ADDR2 "/8", "dev", "lo"});
        // The first address stands for the whole pair: when it is present, all five commands are
        // skipped.
        if (!p2pHasAddress(P2P_TEST_VETH_ADDR1)) {
            runIp({"link", "add", "p2pv0", "type", "veth", "peer", "name", "p2pv1"});
            runIp({"addr", "add", P2P_TEST_VETH_ADDR1 "/24", "dev", "p2pv0"});
            runIp({"addr", "add", P2P_TEST_VETH_ADDR2 "/24", "dev", "p2pv1"});
            runIp({"link", "set", "p2pv0", "up"});
            runIp({"link", "set", "p2pv1", "up"});
        }
    }
};

// gtest owns and deletes the environment.
const ::testing::Environment* const g_secondLoopback =
    ::testing::AddGlobalTestEnvironment(new SecondLoopback);

} // namespace
