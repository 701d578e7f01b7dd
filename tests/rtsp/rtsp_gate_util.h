#pragma once
// The opening gate of a server on 127.0.0.1 seen from a test: its counts, and a wait for them.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <thread>

#include "rtsp_gate.h"

struct GateCounts {
    int opening = 0;
    int waiting = 0;
};

inline GateCounts gate_counts_of(int port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    GateCounts c;
    rtsp_gate_counts((const sockaddr*)&a, &c.opening, &c.waiting);
    return c;
}

// The gate has no event of its own to wait on from outside: poll it, with a deadline.
inline bool gate_reaches(int port, std::function<bool(GateCounts)> want, int ms = 20000)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!want(gate_counts_of(port))) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
