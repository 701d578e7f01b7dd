// Our HTTP server and lighttpd answer the same small request, loaded by the same tool (ab,
// 64 concurrent keep-alive clients) in one run; each case reports requests per second.
// Traffic stays on 127.0.0.1. Run it through scripts/netns.sh like the socket tests.
#include <benchmark/benchmark.h>

#include <string>

#include "../../tests/base/http/peer.h"
#include "http_srv.h"
#include "net_util.h"
#include "sys_buf.h"

namespace {

const int kClients = 64;
const int kRequests = 100000;
const char kBody[] = "hello world\n";

int answer(HTTPCLN* cln, HTTPMSG* msg, void*)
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

// Requests per second that ab measured, 0 when it failed or dropped requests.
double load(int port, const std::string& path, std::string* why)
{
    std::string out;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    int rc = peer::run({"ab", "-q", "-k", "-c", std::to_string(kClients), "-n", std::to_string(kRequests), url}, &out,
                       120000);
    size_t p = out.find("Requests per second:");
    if (rc != 0 || p == std::string::npos || out.find("Failed requests:        0") == std::string::npos ||
        out.find("Non-2xx responses") != std::string::npos) {
        *why = out;
        return 0;
    }
    return strtod(out.c_str() + p + 20, nullptr);
}

void BM_HttpSrv_Ours(benchmark::State& state)
{
    network_init();
    sys_buf_init(400);
    http_msg_buf_init(400);
    HTTPSRV srv{};
    int port = peer::free_port();
    if (!http_srv_init(&srv, "127.0.0.1", (uint16_t)port, kClients, 0, nullptr, nullptr, 0)) {
        state.SkipWithError("server did not start");
        return;
    }
    http_srv_set_msg_cb(&srv, answer, nullptr);
    double rps = 0;
    std::string why;
    for (auto _ : state)
        rps = load(port, "/hello.txt", &why);
    http_srv_deinit(&srv);
    if (rps == 0)
        state.SkipWithError(("ab failed: " + why).c_str());
    state.counters["req_per_s"] = rps;
}

void BM_HttpSrv_Lighttpd(benchmark::State& state)
{
    if (!peer::have_tool("/usr/sbin/lighttpd")) {
        state.SkipWithError("lighttpd missing");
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
    double rps = 0;
    std::string why;
    for (auto _ : state)
        rps = load(port, "/hello.txt", &why);
    if (rps == 0)
        state.SkipWithError(("ab failed: " + why).c_str());
    state.counters["req_per_s"] = rps;
}

} // namespace

BENCHMARK(BM_HttpSrv_Ours)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpSrv_Lighttpd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
