// The event consumer's listener as the client runs it (100 slots, the per-address limit, the
// accept policy that prefers subscribed devices), loaded by ab from one subscribed address,
// with lighttpd under the same load in the same run:
// - a small GET answered by the server alone (64 clients, kept alive): requests per second;
// - Notify bursts (16 and 200 at once, kept alive and a connection each): requests delivered
//   to the application and requests that failed. Goal: every Notify delivered, none failed.
// - over capacity: ab -c 1000 -n 100000 posting Notify requests (kept alive and a connection
//   each) on 100 slots. Goal: ab runs to its end and no request fails (each is answered whole,
//   200 or 503 to come back later). The namespace's resets and closes over unread bytes are
//   shown beside lighttpd's; they count ab's own too (its closes at the end of the run, its
//   connects on a port still in TIME_WAIT), so they are no goal here.
// Traffic stays on 127.0.0.1. Run through scripts/netns.sh like the socket tests.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <string>

#include "../ab_run.h"
#include "http_parse.h"
#include "http_srv.h"
#include "net_util.h"
#include "onvif_device.h"
#include "onvif_event.h"
#include "sys_buf.h"

namespace {

const int kClients = 64;
const int kRequests = 100000;
const int kConsumerClients = 100;       // what the client's main window starts the consumer with
const char kBody[] = "hello world\n";
const char* kNotify =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
    "<s:Body><wsnt:Notify><wsnt:NotificationMessage>"
    "<wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:VideoSource/MotionAlarm</wsnt:Topic>"
    "<wsnt:Message><tt:Message UtcTime=\"2026-10-03T02:56:20Z\" PropertyOperation=\"Changed\">"
    "<tt:Source><tt:SimpleItem Name=\"Source\" Value=\"VideoSource_1\"/></tt:Source>"
    "<tt:Data><tt:SimpleItem Name=\"State\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
    "</wsnt:NotificationMessage></wsnt:Notify></s:Body></s:Envelope>";

std::atomic<long> g_delivered{0};

void count_notify(ONVIF_NOTIFY_EVENT* ev, void*)
{
    onvif_free_NotificationMessages(&ev->messages);
    g_delivered++;
}

int hello(HTTPCLN* cln, HTTPMSG* msg, void*)
{
    if (!msg) {
        http_free_used_cln(cln->p_srv, cln);
        return 1;
    }
    static const std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: ") +
                                     std::to_string(sizeof(kBody) - 1) + "\r\nConnection: Keep-Alive\r\n\r\n" + kBody;
    http_srv_cln_tx(cln, reply.data(), (int)reply.size());
    http_free_msg(msg);
    return 1;
}

AbResult ab(int port, const std::string& path, int clients, int requests, bool keep, const std::string& post_file)
{
    std::vector<std::string> argv = {"ab", "-q", "-s", "30", "-c", std::to_string(clients), "-n", std::to_string(requests)};
    if (keep)
        argv.push_back("-k");
    if (!post_file.empty()) {
        argv.insert(argv.end(), {"-p", post_file, "-T", "application/soap+xml"});
    }
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    return ab_run(argv);
}

// The consumer as the client starts it, on a free port of 127.0.0.1, with a live subscription
// whose device posts from 127.0.0.1, and a file holding a Notify body for ab to post.
struct Consumer
{
    ONVIF_DEVICE dev{};
    int port = 0;
    std::string path;
    peer::TempDir dir;
    std::string body;
    bool start()
    {
        body = dir / "notify.xml";
        peer::write_file(body, kNotify);
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
        port = peer::free_port();
        if (!onvif_event_init(1, "127.0.0.1", (uint16_t)port, 0, NULL, 0, NULL, NULL, 1, kConsumerClients))
            return false;
        onvif_set_event_notify_cb(count_notify, nullptr);
        char p[ONVIF_EVENT_PATH_LEN];
        if (!onvif_event_make_path(1, p, sizeof(p)) || !onvif_event_consumer_set(&dev, p, "127.0.0.1"))
            return false;
        path = p;
        return true;
    }
    ~Consumer()
    {
        onvif_event_consumer_del(&dev);
        onvif_event_deinit();
    }
};

// lighttpd serving files from a folder of its own; a POST to a file is answered with it.
struct Lighttpd
{
    peer::TempDir dir;
    peer::Proc proc;
    int port = 0;
    std::string error;
    bool start()
    {
        if (!peer::have_tool("/usr/sbin/lighttpd")) {
            error = "lighttpd missing";
            return false;
        }
        mkdir((dir / "www").c_str(), 0755);
        peer::write_file(dir / "www/hello.txt", kBody);
        peer::write_file(dir / "www/notify.xml", "");
        peer::write_file(dir / "users.plain", "");
        port = peer::free_port();
        peer::write_file(dir / "lighttpd.conf", peer::fill(peer::read_file(peer::http_dir() + "/lighttpd.conf"),
                                                           {{"DIR", dir.path()}, {"PORT", std::to_string(port)}}));
        proc.start({"/usr/sbin/lighttpd", "-D", "-f", dir / "lighttpd.conf"}, dir / "lighttpd.out");
        if (!peer::wait_for([&] { return peer::port_open(port); }, 5000)) {
            error = "lighttpd did not start";
            return false;
        }
        return true;
    }
};

std::string notify_file(const peer::TempDir& dir)
{
    std::string f = dir / "notify.xml";
    peer::write_file(f, kNotify);
    return f;
}

void BM_EventHttp_Ours(benchmark::State& state)
{
    Consumer c;
    if (!c.start()) {
        state.SkipWithError("consumer did not start");
        return;
    }
    // The listener as configured; only the answer is a small text instead of a Notify's.
    http_srv_set_msg_cb(onvif_event_http_srv(0), hello, nullptr);
    AbResult r;
    for (auto _ : state)
        r = ab(c.port, "/hello.txt", kClients, kRequests, true, "");
    state.counters["req_per_s"] = r.rps;
    state.counters["failed"] = (double)r.failed;
    if (!r.ran || r.failed || r.complete != kRequests)
        state.SkipWithError(("requests failed: " + r.out).c_str());
}

void BM_EventHttp_Lighttpd(benchmark::State& state)
{
    Lighttpd l;
    if (!l.start()) {
        state.SkipWithError(l.error.c_str());
        return;
    }
    AbResult r;
    for (auto _ : state)
        r = ab(l.port, "/hello.txt", kClients, kRequests, true, "");
    state.counters["req_per_s"] = r.rps;
    state.counters["failed"] = (double)r.failed;
    if (!r.ran || r.failed)
        state.SkipWithError(("ab failed: " + r.out).c_str());
}

// The loads the field reports were measured with: ab -c 16 -n 5000 and -c 200 -n 20000.
int burst_requests(int clients) { return clients <= 16 ? 5000 : 20000; }

void BM_NotifyBurst_Ours(benchmark::State& state)
{
    const int clients = (int)state.range(0);
    const bool keep = state.range(1) != 0;
    Consumer c;
    if (!c.start()) {
        state.SkipWithError("consumer did not start");
        return;
    }
    AbResult r;
    long delivered = 0;
    for (auto _ : state) {
        long before = g_delivered;
        r = ab(c.port, c.path, clients, burst_requests(clients), keep, c.body);
        delivered = g_delivered - before;
    }
    state.counters["req_per_s"] = r.rps;
    state.counters["delivered"] = (double)delivered;
    state.counters["failed"] = (double)r.failed;
    if (!r.ran || r.failed || delivered != burst_requests(clients))
        state.SkipWithError(("Notify requests lost or failed: " + r.out).c_str());
}

void BM_NotifyBurst_Lighttpd(benchmark::State& state)
{
    const int clients = (int)state.range(0);
    const bool keep = state.range(1) != 0;
    Lighttpd l;
    if (!l.start()) {
        state.SkipWithError(l.error.c_str());
        return;
    }
    std::string body = notify_file(l.dir);
    AbResult r;
    for (auto _ : state)
        r = ab(l.port, "/notify.xml", clients, burst_requests(clients), keep, body);
    state.counters["req_per_s"] = r.rps;
    state.counters["delivered"] = (double)(r.complete - r.failed);
    state.counters["failed"] = (double)r.failed;
    if (!r.ran)
        state.SkipWithError(("ab failed: " + r.out).c_str());
}

const int kOverClients = 1000;
const int kOverRequests = 100000;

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

// ab -r: a failed request is counted, not the end of the run.
AbResult ab_over(int port, const std::string& path, bool keep, const std::string& post_file)
{
    std::vector<std::string> argv = {"ab", "-q", "-r", "-s", "30", "-c", std::to_string(kOverClients), "-n",
                                     std::to_string(kOverRequests), "-p", post_file, "-T", "application/soap+xml"};
    if (keep)
        argv.push_back("-k");
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    return ab_run(argv);
}

long ab_failed_only(const AbResult& r)
{
    return ab_count(r.out, "Failed requests:");
}

void over_counters(benchmark::State& state, const AbResult& r, const peer::TcpCounters& before)
{
    peer::TcpCounters after = peer::tcp_counters();
    state.counters["req_per_s"] = r.rps;
    state.counters["complete"] = (double)r.complete;
    state.counters["failed"] = (double)ab_failed_only(r);
    state.counters["non_2xx"] = (double)ab_count(r.out, "Non-2xx responses:");
    state.counters["resets"] = (double)(after.out_rsts - before.out_rsts);
    state.counters["closes_over_unread"] =
        (double)(after.abort_on_close - before.abort_on_close + after.abort_on_data - before.abort_on_data);
}

double g_over_lighttpd_rps[2] = {0, 0};  // the peer's figure of this run, by keep

void BM_OverCapacity_Lighttpd(benchmark::State& state)
{
    const bool keep = state.range(0) != 0;
    Lighttpd l;
    if (!enough_descriptors() || !peer::have_tool("/usr/bin/ab")) {
        state.SkipWithError("ab or descriptors missing");
        return;
    }
    if (!l.start()) {
        state.SkipWithError(l.error.c_str());
        return;
    }
    std::string body = notify_file(l.dir);
    peer::TcpCounters before = peer::tcp_counters();
    AbResult r;
    for (auto _ : state)
        r = ab_over(l.port, "/notify.xml", keep, body);
    over_counters(state, r, before);
    g_over_lighttpd_rps[keep] = r.rps;
    if (!r.ran)
        state.SkipWithError(("ab failed: " + r.out).c_str());
}

void BM_OverCapacity_Ours(benchmark::State& state)
{
    const bool keep = state.range(0) != 0;
    if (!enough_descriptors() || !peer::have_tool("/usr/bin/ab")) {
        state.SkipWithError("ab or descriptors missing");
        return;
    }
    Consumer c;
    if (!c.start()) {
        state.SkipWithError("consumer did not start");
        return;
    }
    peer::TcpCounters before = peer::tcp_counters();
    AbResult r;
    for (auto _ : state)
        r = ab_over(c.port, c.path, keep, c.body);
    over_counters(state, r, before);
    if (g_over_lighttpd_rps[keep] > 0)
        state.counters["of_lighttpd"] = r.rps / g_over_lighttpd_rps[keep];
    if (!r.ran || r.complete != kOverRequests || ab_failed_only(r)) {
        std::string why = "ab did not finish or requests failed (" + std::to_string((long)state.counters["resets"]) +
                          " resets, " + std::to_string((long)state.counters["closes_over_unread"]) +
                          " closes over unread bytes): ";
        state.SkipWithError((why + r.out).c_str());
    }
}

void burst_args(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"clients", "keep"});
    for (int clients : {16, 200})
        for (int keep : {1, 0})
            b->Args({clients, keep});
}

} // namespace

BENCHMARK(BM_EventHttp_Ours)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EventHttp_Lighttpd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NotifyBurst_Ours)->Apply(burst_args)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NotifyBurst_Lighttpd)->Apply(burst_args)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// lighttpd first: its figure is what ours is compared with.
BENCHMARK(BM_OverCapacity_Lighttpd)->ArgName("keep")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverCapacity_Ours)->ArgName("keep")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
