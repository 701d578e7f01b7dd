// The HTTP(S) server over capacity: 100 slots, ab -k with 1000 kept-alive clients, beside
// lighttpd under the same load in the same run. Goal: no request fails; the connections that
// wait get their turn as soon as a slot's answer is out, not when an idle one times out.
// Traffic stays on 127.0.0.1. Run through scripts/netns.sh like the socket tests.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "../ab_run.h"
#include "http_parse.h"
#include "http_srv.h"
#include "net_util.h"
#include "sys_buf.h"

namespace {

const int kSlots = 100;
const int kClients = 1000;
const int kRequests = 200000;
const char kBody[] = "hello world\n";

// An owner as the event listener's: a kept-alive connection is closed with its answer while
// others wait for a slot.
int hello(HTTPCLN* cln, HTTPMSG* msg, void*)
{
    if (!msg) {
        http_free_used_cln(cln->p_srv, cln);
        return 1;
    }
    const bool keep = http_srv_req_persistent(msg) && !http_srv_slots_wanted(cln->p_srv);
    const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ") +
                              std::to_string(sizeof(kBody) - 1) + "\r\nConnection: " +
                              (keep ? "keep-alive" : "close") + "\r\n\r\n" + kBody;
    http_srv_cln_tx(cln, reply.data(), (int)reply.size());
    http_free_msg(msg);
    if (!keep)
        http_free_used_cln(cln->p_srv, cln);
    return 1;
}

// ab -r: a failed request is counted, not the end of the run.
AbResult ab_keepalive(int port)
{
    return ab_run({"ab", "-q", "-r", "-k", "-s", "30", "-c", std::to_string(kClients), "-n", std::to_string(kRequests),
                   "http://127.0.0.1:" + std::to_string(port) + "/hello.txt"});
}

// A thousand clients and the servers' own descriptors.
bool enough_descriptors()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    const rlim_t want = 8192;
    if (rl.rlim_cur >= want)
        return true;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > want ? want : rl.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur >= want;
}

double g_lighttpd_rps = 0;              // the peer's figure of this run, for the ratio

void BM_OverCapacity_Lighttpd(benchmark::State& state)
{
    if (!enough_descriptors() || !peer::have_tool("/usr/sbin/lighttpd") || !peer::have_tool("/usr/bin/ab")) {
        state.SkipWithError("lighttpd, ab or descriptors missing");
        return;
    }
    peer::TempDir dir;
    mkdir((dir / "www").c_str(), 0755);
    peer::write_file(dir / "www/hello.txt", kBody);
    peer::write_file(dir / "users.plain", "");
    int port = peer::free_port();
    peer::write_file(dir / "lighttpd.conf", peer::fill(peer::read_file(peer::http_dir() + "/lighttpd.conf"),
                                                       {{"DIR", dir.path()}, {"PORT", std::to_string(port)}}));
    peer::Proc proc;
    proc.start({"/usr/sbin/lighttpd", "-D", "-f", dir / "lighttpd.conf"}, dir / "lighttpd.out");
    if (!peer::wait_for([&] { return peer::port_open(port); }, 5000)) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    AbResult r;
    for (auto _ : state)
        r = ab_keepalive(port);
    g_lighttpd_rps = r.rps;
    state.counters["req_per_s"] = r.rps;
    state.counters["failed"] = (double)r.failed;
    if (!r.ran || r.failed)
        state.SkipWithError(("ab failed: " + r.out).c_str());
}

void BM_OverCapacity_Ours(benchmark::State& state)
{
    if (!enough_descriptors() || !peer::have_tool("/usr/bin/ab")) {
        state.SkipWithError("ab or descriptors missing");
        return;
    }
    network_init();
    sys_buf_init(400);
    http_msg_buf_init(400);
    HTTPSRV srv;
    int port = peer::free_port();
    if (!http_srv_init(&srv, "127.0.0.1", (uint16_t)port, kSlots, 0, NULL, NULL, 0)) {
        state.SkipWithError("server did not start");
        return;
    }
    http_srv_set_msg_cb(&srv, hello, nullptr);
    http_srv_set_limits(&srv, 0, kSlots);   // ab's clients share one address
    AbResult r;
    for (auto _ : state)
        r = ab_keepalive(port);
    http_srv_deinit(&srv);
    state.counters["req_per_s"] = r.rps;
    state.counters["failed"] = (double)r.failed;
    if (g_lighttpd_rps > 0)
        state.counters["of_lighttpd"] = r.rps / g_lighttpd_rps;
    if (!r.ran || r.failed || r.complete != kRequests)
        state.SkipWithError(("requests failed: " + r.out).c_str());
}

} // namespace

// lighttpd first: its figure is what ours is compared with.
BENCHMARK(BM_OverCapacity_Lighttpd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverCapacity_Ours)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
