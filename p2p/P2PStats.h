#pragma once
// The link's figures shown to the operator: round-trip time and receive rate, sampled from the
// PeerConnection by a thread of their own while the link is connected.
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>

#include "P2PThreads.h"

namespace rtc {
class PeerConnection;
} // namespace rtc

#define P2P_STATS_INTERVAL_MS 500
#define P2P_STATS_MAX_KBPS 200000.0
#define P2P_STATS_KEEP 0.85              // weight of the previous rate in the smoothed rate

// The receive rate shown to the operator: kbit/s between two samples of the byte totals,
// exponentially smoothed. A PeerConnection counts from zero, so totals below the previous ones
// only move the baseline.
struct P2PRateMeter
{
    uint64_t prevRx = 0;
    uint64_t prevTx = 0;
    double smooth = 0.0;
    bool started = false;
    // Takes the totals after dtSeconds; returns true when the rate changed (read it in smooth).
    bool update(uint64_t rx, uint64_t tx, double dtSeconds);
};

class P2PStatsMonitor
{
public:
    using ConnectionSource = std::function<std::shared_ptr<rtc::PeerConnection>()>;

    P2PStatsMonitor() = default;
    ~P2PStatsMonitor();
    P2PStatsMonitor(const P2PStatsMonitor&) = delete;
    P2PStatsMonitor& operator=(const P2PStatsMonitor&) = delete;

    // (Re)starts sampling the connection source gives; the thread ends by itself once source
    // has none. source must stay callable until stop() returned.
    void start(ConnectionSource source);
    // Ends sampling; the figures were the link's, so they go back to none.
    void stop();

    double rttMs() const { return rttMs_.load(); }
    double rxKbps() const { return rxKbps_.load(); }

private:
    void run(const ConnectionSource& source);

    P2PRateMeter rate_;                      // the thread's, and stop()'s once it is joined
    std::atomic<double> rttMs_{0.0};
    std::atomic<double> rxKbps_{0.0};
    P2PLoopThread loop_;                     // last: it ends before what the loop uses goes
};
