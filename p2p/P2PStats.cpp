#include "P2PStats.h"

#include <chrono>

#include <rtc/rtc.hpp>

#include "P2PThreads.h"

bool P2PRateMeter::update(uint64_t rx, uint64_t tx, double dtSeconds)
{
    if (rx < prevRx || tx < prevTx) {
        prevRx = rx;
        prevTx = tx;
        return false;
    }
    double sample = (double)(rx - prevRx) * 8.0 / 1000.0 / dtSeconds;
    if (sample > P2P_STATS_MAX_KBPS)
        sample = P2P_STATS_MAX_KBPS;
    prevRx = rx;
    prevTx = tx;
    if (!started) {
        smooth = sample;
        started = true;
    } else {
        smooth = (1.0 - P2P_STATS_KEEP) * sample + P2P_STATS_KEEP * smooth;
    }
    return true;
}

P2PStatsMonitor::~P2PStatsMonitor()
{
    stop();
}

void P2PStatsMonitor::start(ConnectionSource source)
{
    // No strong reference to the peer here: its destructor stops and joins this thread, and
    // would hand it over to be joined later (and free the peer under it) if it ran on this
    // thread.
    loop_.restart([this, source = std::move(source)] { run(source); });
}

void P2PStatsMonitor::run(const ConnectionSource& source)
{
    auto t0 = std::chrono::steady_clock::now();
    while (loop_.running()) {
        std::shared_ptr<rtc::PeerConnection> pc = source();
        if (!pc)
            break;
        try {
            if (auto rtt = pc->rtt())
                rttMs_ = (double)rtt->count();
            auto t1 = std::chrono::steady_clock::now();
            double dt = std::chrono::duration<double>(t1 - t0).count();
            t0 = t1;
            if (dt >= 0.05 && rate_.update(pc->bytesReceived(), pc->bytesSent(), dt))
                rxKbps_ = rate_.smooth;
        } catch (...) {
        }
        pc.reset();
        loop_.pause(P2P_STATS_INTERVAL_MS, [] { return false; });
    }
}

void P2PStatsMonitor::stop()
{
    loop_.stop();
    // The figures were the link's: a link that is down has none, and the next one starts afresh.
    rate_ = P2PRateMeter();
    rttMs_ = 0.0;
    rxKbps_ = 0.0;
}
