// Name look-ups through the test's own DNS server (tests/base/dns_zone.h); run through
// scripts/netns.sh, as root.
// - BM_CancelSilentLookUp: from the firing of the thread's cancel token to the return of a
//   connect whose name server never answers. Goal: every cancel within 50 ms.
// - BM_ConnectByName/<name>: resolve and connect to a name whose first address (IPv4, or IPv6
//   before IPv4) drops every SYN, beside its peer, a name with only the live address. Goal:
//   the dropped address costs no more than the stagger between two attempts and 50 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "../../tests/base/dns_zone.h"
#include "net_cancel.h"
#include "net_util.h"

namespace {

using Clock = std::chrono::steady_clock;

const double kCancelGoalMs = 50.0;
const double kSlackMs = 50.0;

struct Zone
{
    DnsZone dns;
    LiveListener live;
    DeafListener deaf4, deaf6;
    std::string error;
    bool ok = false;
    Zone()
    {
        network_init();
        ok = dns.start({{"silent.test", {}, true},
                        {"live.test", {"127.0.0.3"}},
                        {"first-deaf.test", {"127.0.0.2", "127.0.0.3"}},
                        {"v6-deaf.test", {"::1", "127.0.0.3"}}},
                       &error) &&
             live.start("127.0.0.3", 0) && deaf4.start("127.0.0.2", live.port) && deaf6.start("::1", live.port);
        if (ok)
            live_accepts();
    }
    // Connections to the live address are taken off its queue as they come.
    void live_accepts()
    {
        acceptor = std::thread([this] {
            for (;;) {
                int c = accept(live.fd, nullptr, nullptr);
                if (c < 0)
                    return;
                close(c);
            }
        });
    }
    ~Zone()
    {
        if (acceptor.joinable()) {
            shutdown(live.fd, SHUT_RDWR);
            acceptor.join();
        }
    }
    std::thread acceptor;
};

Zone& zone()
{
    static Zone z;
    return z;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_CancelSilentLookUp(benchmark::State& state)
{
    Zone& z = zone();
    if (!z.ok) {
        state.SkipWithError(("no test zone: " + z.error).c_str());
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        const int asked = z.dns.asked("silent.test");
        NET_CANCEL* token = net_cancel_new();
        std::promise<Clock::time_point> returned;
        std::future<Clock::time_point> done = returned.get_future();
        std::thread worker([&] {
            net_cancel_bind(token);
            SOCKET fd = tcp_connect_host("silent.test", 80, 60000);
            returned.set_value(Clock::now());
            if (fd >= 0)
                close(fd);
            net_cancel_bind(nullptr);
        });
        if (!z.dns.waitAsked("silent.test", asked, 60000)) {
            state.SkipWithError("the look-up never reached the name server");
            net_cancel_fire(token);
            worker.join();
            net_cancel_free(token);
            return;
        }
        const Clock::time_point fired = Clock::now();
        net_cancel_fire(token);
        const double took = ms(done.get() - fired);
        worker.join();
        net_cancel_free(token);
        state.SetIterationTime(took / 1000.0);
        worst = std::max(worst, took);
    }
    state.counters["worst_ms"] = worst;
    if (worst > kCancelGoalMs)
        state.SkipWithError(("a cancel took " + std::to_string(worst) + " ms, goal 50 ms").c_str());
}
BENCHMARK(BM_CancelSilentLookUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

double connect_ms(const char* name, int port)
{
    const Clock::time_point t0 = Clock::now();
    SOCKET fd = tcp_connect_host(name, port, 5000);
    const double took = ms(Clock::now() - t0);
    if (fd < 0)
        return -1;
    close(fd);
    return took;
}

void BM_ConnectByName(benchmark::State& state, const char* name)
{
    Zone& z = zone();
    if (!z.ok) {
        state.SkipWithError(("no test zone: " + z.error).c_str());
        return;
    }
    double sum = 0, peer = 0, worst = 0;
    int n = 0;
    for (auto _ : state) {
        const double p = connect_ms("live.test", z.live.port);
        const double took = connect_ms(name, z.live.port);
        if (took < 0 || p < 0) {
            state.SkipWithError("no connection");
            return;
        }
        state.SetIterationTime(took / 1000.0);
        sum += took;
        peer += p;
        worst = std::max(worst, took - p);
        n++;
    }
    state.counters["peer_ms"] = peer / n;
    state.counters["mean_ms"] = sum / n;
    state.counters["worst_extra_ms"] = worst;
    if (worst > NET_CONNECT_STAGGER_MS + kSlackMs)
        state.SkipWithError(("the dropped address cost " + std::to_string(worst) + " ms").c_str());
}
BENCHMARK_CAPTURE(BM_ConnectByName, first_deaf, "first-deaf.test")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ConnectByName, v6_deaf, "v6-deaf.test")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
