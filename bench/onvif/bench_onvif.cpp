// The ONVIF main road against the in-process canned device on loopback: the whole sequence
// for 100 devices (one thread and eight), the GetProfiles parser alone, what the SOAP
// transport costs per call over the same bytes posted with the plain HTTP client, and how
// closely a call and a download keep their time-out against a late, silent or trickling device.
// Sockets: run through scripts/netns.sh.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../base/dns_zone.h"
#include "../base/http/peer.h"
#include "../base/tls_trickle.h"
#include "canned_device.h"
#include "http_cln.h"
#include "http_parse.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_op_table.h"
#include "onvif_parse_trt.h"
#include "onvif_pkt.h"
#include "onvif_tds_types.h"
#include "onvif_trans.h"
#include "sys_buf.h"
#include "tls_pin.h"
#include "xml_node.h"

namespace {

const int kDevices = 100;
const int kCams = 8;                // the canned device answers one connection at a time
const int kRtsp = 2;                // ONVIF_TransportProtocol RTSP

struct DevDeleter {
    void operator()(ONVIF_DEVICE* d) const
    {
        onvif_free_device(d);
        free(d);
    }
};
using DevPtr = std::unique_ptr<ONVIF_DEVICE, DevDeleter>;

DevPtr make_device(int port, int ws_security)
{
    DevPtr d((ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE)));
    onvif_SetDevAddr(d.get(), "127.0.0.1", port, 0);
    onvif_SetAuthInfo(d.get(), "admin", "secret");
    onvif_SetAuthMethod(d.get(), ws_security);
    onvif_SetTimeout(d.get(), 5000);
    return d;
}

void init_once()
{
    static bool done = [] {
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
        return true;
    }();
    (void)done;
}

std::vector<std::unique_ptr<CannedDevice>>& cams()
{
    static std::vector<std::unique_ptr<CannedDevice>> v;
    if (v.empty()) {
        init_once();
        for (int i = 0; i < kCams; i++) {
            v.emplace_back(new CannedDevice());
            if (!v.back()->start())
                abort();
        }
    }
    return v;
}

// One device's main road; "" or the step that failed.
const char* main_road(ONVIF_DEVICE* dev)
{
    if (!onvif_api_GetSystemDateAndTime(dev))
        return "GetSystemDateAndTime";
    if (!onvif_api_GetCapabilities(dev))
        return "GetCapabilities";
    if (!onvif_api_GetServices(dev))
        return "GetServices";
    if (!onvif_api_GetDeviceInformation(dev))
        return "GetDeviceInformation";
    if (!onvif_api_GetProfiles(dev) || !dev->profiles)
        return "GetProfiles";
    onvif_api_GetStreamUris(dev, kRtsp);
    for (ONVIF_Profile* p = dev->profiles; p; p = p->next)
        if (!p->stream_uri[0])
            return "GetStreamUri";
    return "";
}

void BM_MainRoad(benchmark::State& state)
{
    auto& cv = cams();
    const int threads = (int)state.range(0);
    double wall_ms = 0;
    for (auto _ : state) {
        for (auto& c : cv)
            c->clear_requests();
        auto t0 = std::chrono::steady_clock::now();
        std::atomic<int> next{0};
        std::atomic<const char*> failed{nullptr};
        auto worker = [&] {
            for (int i; (i = next.fetch_add(1)) < kDevices;) {
                // As the application sets devices up: WS-Security on.
                DevPtr dev = make_device(cv[i % kCams]->port(), 1);
                const char* step = main_road(dev.get());
                if (step[0])
                    failed = step;
            }
        };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back(worker);
        for (auto& t : pool)
            t.join();
        wall_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (failed.load()) {
            state.SkipWithError(failed.load());
            break;
        }
    }
    state.counters["devices"] = kDevices;
    if (state.iterations())
        state.counters["per_device_ms"] = wall_ms / (double)state.iterations() / kDevices;
}
BENCHMARK(BM_MainRoad)->Arg(1)->Arg(8)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The parse of one GetProfiles answer into the tree and the profile list.
void BM_ParseGetProfiles(benchmark::State& state)
{
    const std::string answer = canned_read_file(canned_default_answers() + "/media.GetProfiles.xml");
    if (answer.empty()) {
        state.SkipWithError("no GetProfiles fixture");
        return;
    }
    std::string text;
    int profiles = 0;
    for (auto _ : state) {
        text = answer;
        XML_NODE* root = xxx_hxml_parse(&text[0], (int)text.size());
        XML_NODE* body = root ? xml_node_soap_get(root, "Body") : nullptr;
        XML_NODE* res = body ? xml_node_soap_get(body, "GetProfilesResponse") : nullptr;
        trt_GetProfiles_RES out;
        memset(&out, 0, sizeof(out));
        if (!res || !onvif_parse_trt_GetProfiles(res, &out)) {
            if (root)
                xml_node_del(root);
            state.SkipWithError("GetProfiles answer did not parse");
            return;
        }
        profiles = 0;
        for (ONVIF_Profile* p = out.Profiles; p; p = p->next)
            profiles++;
        onvif_free_Profiles(&out.Profiles);
        xml_node_del(root);
    }
    state.counters["profiles"] = profiles;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)answer.size());
}
BENCHMARK(BM_ParseGetProfiles)->Unit(benchmark::kMicrosecond);

// One GetDeviceInformation: the same request bytes posted with the plain HTTP client, then
// through http_onvif_trans (request writing, the same exchange, parse and dispatch). The
// counters give both per call and what the transport adds.
bool raw_post(int port, const std::string& bytes)
{
    HTTPREQ req;
    http_cln_req_init(&req);
    snprintf(req.host, sizeof(req.host), "127.0.0.1");
    snprintf(req.url, sizeof(req.url), "%s", ONVIF_DEVICE_SERVICE_PATH);
    req.port = (uint16_t)port;
    req.family = AF_INET;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    req.cfd = tcp_connect_timeout((struct sockaddr*)&a, 5000);
    bool ok = req.cfd >= 0 && http_cln_tx(&req, bytes.data(), (int)bytes.size()) == (int)bytes.size() &&
              http_cln_rx_timeout(&req, 5000) && req.rx_msg && req.rx_msg->msg_sub_type == 200;
    http_cln_free_req(&req);
    return ok;
}

void BM_TransportOverhead(benchmark::State& state)
{
    auto& cv = cams();
    CannedDevice* cam = cv[0].get();
    // No token: the raw post must carry the very same bytes every time.
    DevPtr dev = make_device(cam->port(), 0);
    const ONVIF_OP_ENTRY* entry = onvif_find_op_entry(ONVIF_OP_tds_GetDeviceInformation);
    std::vector<char> body(ONVIF_REQ_BUF_LEN);
    int len = onvif_build_soap_req(body.data(), (int)body.size(), ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL);
    if (!entry || len <= 0) {
        state.SkipWithError("no request text");
        return;
    }
    // The bytes http_onvif_trans puts on the wire, written once.
    std::string bytes = "POST " ONVIF_DEVICE_SERVICE_PATH " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(cam->port()) + "\r\nUser-Agent: Marlune onvif client " +
                        ONVIF_USER_AGENT_VERSION +
                        "\r\nContent-Type: application/soap+xml; charset=utf-8; action=\"" + entry->action +
                        "\"\r\nContent-Length: " + std::to_string(len) + "\r\nConnection: close\r\n\r\n" +
                        std::string(body.data(), (size_t)len);
    using clock = std::chrono::steady_clock;
    auto raw_call = [&] { return raw_post(cam->port(), bytes); };
    auto trans_call = [&] {
        HTTPREQ req;
        onvif_SetReq(&req, &dev->probe.xaddr);
        tds_GetDeviceInformation_RES res;
        memset(&res, 0, sizeof(res));
        return http_onvif_trans(&req, 5000, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, &res);
    };
    // Each iteration makes both calls back to back, in turn first, and the goal is judged on the
    // median of the pairs' differences: a time slice another process takes from one call (a
    // loaded machine takes milliseconds) moves one pair, not the figure.
    std::vector<double> raw_us, trans_us, extra_us;
    size_t pairs = 0;
    for (auto _ : state) {
        cam->clear_requests();
        const bool raw_first = pairs++ % 2 == 0;
        bool raw_ok = true, trans_ok = true;
        auto t0 = clock::now();
        if (raw_first)
            raw_ok = raw_call();
        else
            trans_ok = trans_call();
        auto t1 = clock::now();
        if (raw_first)
            trans_ok = trans_call();
        else
            raw_ok = raw_call();
        auto t2 = clock::now();
        if (!raw_ok || !trans_ok) {
            state.SkipWithError(raw_ok ? "transport call failed" : "raw post failed");
            return;
        }
        double first = std::chrono::duration<double, std::micro>(t1 - t0).count();
        double second = std::chrono::duration<double, std::micro>(t2 - t1).count();
        raw_us.push_back(raw_first ? first : second);
        trans_us.push_back(raw_first ? second : first);
        extra_us.push_back(trans_us.back() - raw_us.back());
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    state.counters["raw_us"] = median(raw_us);
    state.counters["trans_us"] = median(trans_us);
    const double overhead = median(extra_us);
    state.counters["overhead_us"] = overhead;
    // The budget: the transport may add less than 1 ms to a call.
    if (overhead >= 1000) {
        static std::string why;
        why = "the transport adds " + std::to_string(overhead) + " us per call, 1 ms or more";
        state.SkipWithError(why.c_str());
    }
}
// A fixed count: every run of the function is judged, so none may be a run of one pair.
BENCHMARK(BM_TransportOverhead)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// ---- the time-out against late and silent devices ----

const int kLateMs = 50;             // a silent device's call may end this long after T, no later

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Calls that could only end by their time-out t ended between first and last ms: the goal is
// not before t and at most kLateMs after. The figures go into the error too, since a run that
// missed shows no counters.
void end_goal(benchmark::State& state, const char* what, int t, double first, double last, const std::string& peer)
{
    state.counters["first_end_ms"] = first;
    state.counters["last_end_ms"] = last;
    state.counters["over_ms"] = last - t;
    if (first >= t && last <= t + kLateMs)
        return;
    char m[256];
    snprintf(m, sizeof(m), "%s ended at %.0f to %.0f ms, not within [%d, %d]%s", what, first, last, t, t + kLateMs,
             peer.c_str());
    state.SkipWithError(m);
}

// curl with --max-time t (ms) against url, the same peer our call met in the same run: when it
// ended, ms; negative when curl did not run.
double curl_ends_at(const std::string& url, int t, bool post)
{
    char max_time[32];
    snprintf(max_time, sizeof(max_time), "%.3f", t / 1000.0);
    std::vector<std::string> argv = {"curl", "-sk", "-o", "/dev/null", "-w", "%{time_total}", "--max-time", max_time};
    if (post)
        argv.insert(argv.end(), {"-d", "x"});
    argv.push_back(url);
    std::string out;
    peer::run(argv, &out, t + 30000);
    return out.empty() ? -1 : strtod(out.c_str(), nullptr) * 1000.0;
}

// end_goal, with the latest end of curl's runs beside ours.
void end_goal_beside_curl(benchmark::State& state, const char* what, int t, double first, double last,
                          double curl_last)
{
    state.counters["curl_over_ms"] = curl_last - t;
    char curl[64];
    snprintf(curl, sizeof(curl), "; curl at %.0f ms", curl_last);
    end_goal(state, what, t, first, last, curl);
}

// An answer at 0.95 T is taken: a device that answers in its handler only once that moment is
// reached (it holds its own thread meanwhile, which nothing else here needs).
void BM_AnswerAt95PercentOfTheTimeOut(benchmark::State& state)
{
    init_once();
    const int t = (int)state.range(0);
    // Before the device: its handler may still be waiting when a call gave up, and the device
    // goes first.
    std::atomic<int64_t> answer_at{0};
    const std::string info = canned_read_file(canned_default_answers() + "/device.GetDeviceInformation.xml");
    CannedDevice cam;
    if (!cam.start()) {
        state.SkipWithError("no canned device");
        return;
    }
    cam.set_handler("GetDeviceInformation", [&](const CannedRequest&) {
        const auto at = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(answer_at.load()));
        std::this_thread::sleep_until(at);
        return std::make_pair(200, info);
    });
    DevPtr dev = make_device(cam.port(), 0);
    int taken = 0, calls = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        answer_at = (t0 + std::chrono::milliseconds(t * 95 / 100)).time_since_epoch().count();
        HTTPREQ req;
        onvif_SetReq(&req, &dev->probe.xaddr);
        taken += http_onvif_trans(&req, t, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, NULL);
        calls++;
    }
    state.counters["taken"] = taken;
    state.counters["calls"] = calls;
    if (taken < calls)
        state.SkipWithError(("answers before the time-out taken: " + std::to_string(taken) + " of " +
                             std::to_string(calls)).c_str());
}
BENCHMARK(BM_AnswerAt95PercentOfTheTimeOut)->Arg(2000)->ArgName("T_ms")->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(10);

// When a call to a silent device ends (the goal: within [T, T + kLateMs]), beside curl's
// --max-time on the same device in the same run: what the machine adds to any client's
// wake-up.
void BM_SilentDeviceEnd(benchmark::State& state)
{
    init_once();
    const int t = (int)state.range(0);
    CannedDevice cam;
    if (!cam.start()) {
        state.SkipWithError("no canned device");
        return;
    }
    cam.fail(CannedFault::Silence);
    DevPtr dev = make_device(cam.port(), 0);
    double first = 1e9, last = 0, curl_last = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        HTTPREQ req;
        onvif_SetReq(&req, &dev->probe.xaddr);
        const int ok = http_onvif_trans(&req, t, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, NULL);
        const double end = ms_since(t0);
        if (ok) {
            state.SkipWithError("a silent device answered");
            return;
        }
        first = std::min(first, end);
        last = std::max(last, end);
        const double curl_end =
            curl_ends_at("http://127.0.0.1:" + std::to_string(cam.port()) + ONVIF_DEVICE_SERVICE_PATH, t, true);
        if (curl_end < 0) {
            state.SkipWithError("curl did not run");
            return;
        }
        curl_last = std::max(curl_last, curl_end);
    }
    end_goal_beside_curl(state, "calls to a silent device", t, first, last, curl_last);
}
BENCHMARK(BM_SilentDeviceEnd)->Arg(2000)->Arg(5000)->Arg(10000)->ArgName("T_ms")->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// A snapshot whose service address drops connects, from a device that takes the connect and
// never answers: the service address has half of T, the device's the rest. Needs the
// namespace's nft (scripts/netns.sh).
void BM_DeadServiceSilentDeviceDownload(benchmark::State& state)
{
    init_once();
    const int t = (int)state.range(0);
    CannedDevice own;
    if (!own.start(0, "127.0.0.4")) {
        state.SkipWithError("no canned device");
        return;
    }
    own.fail(CannedFault::Silence);
    SynDrop drop(own.port());
    if (!drop.only({"127.0.0.2"})) {
        state.SkipWithError("nft rules not applied: run through scripts/netns.sh");
        return;
    }
    DevPtr dev = make_device(own.port(), 0);
    onvif_SetDevAddr(dev.get(), "127.0.0.4", own.port(), 0);
    double first = 1e9, last = 0;
    for (auto _ : state) {
        HTTPREQ req;
        http_cln_req_init(&req);
        snprintf(req.host, sizeof(req.host), "127.0.0.2");
        snprintf(req.url, sizeof(req.url), "/snap.jpg");
        req.port = (uint16_t)own.port();
        char* buf = nullptr;
        int len = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int ok = http_onvif_download(&req, t, &buf, &len, dev.get());
        const double end = ms_since(t0);
        if (ok) {
            onvif_free_buf(buf);
            state.SkipWithError("a silent device answered");
            return;
        }
        first = std::min(first, end);
        last = std::max(last, end);
    }
    end_goal(state, "downloads", t, first, last, "");
}
BENCHMARK(BM_DeadServiceSilentDeviceDownload)->Arg(2000)->ArgName("T_ms")->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(20);

// A TLS device that sends its answer's record a byte every 100 ms: a SOAP call and a download
// end within [T, T + kLateMs] as against a silent device, not once the record is whole, beside
// curl's --max-time on the same peer in the same run.
void BM_TricklingTlsDeviceEnd(benchmark::State& state)
{
    init_once();
    const int t = (int)state.range(0);
    const bool download = state.range(1) != 0;
    const std::string body = download ? std::string("\xff\xd8\xff\xe0", 4) + std::string(3000, 'p') + "\xff\xd9"
                                      : canned_read_file(canned_default_answers() + "/device.GetDeviceInformation.xml");
    const std::string answer = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                               (download ? "image/jpeg" : "application/soap+xml; charset=utf-8") +
                               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    tls_trickle::TricklingHttpsPeer dev_peer(tls_trickle::TricklingHttpsPeer::Answer, {{answer, true}});
    if (!dev_peer.start()) {
        state.SkipWithError("no trickling peer");
        return;
    }
    tls_pin_clear();
    DevPtr dev = make_device(dev_peer.port(), 0);
    ONVIF_XADDR to = {ONVIF_XADDR_HTTPS, (uint32_t)dev_peer.port(), "127.0.0.1", ""};
    snprintf(to.path, sizeof(to.path), "%s", download ? "/snap.jpg" : ONVIF_DEVICE_SERVICE_PATH);
    double first = 1e9, last = 0, curl_last = 0;
    for (auto _ : state) {
        HTTPREQ req;
        onvif_SetReq(&req, &to);
        char* buf = nullptr;
        int len = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const int ok = download ? http_onvif_download(&req, t, &buf, &len, dev.get())
                                : http_onvif_trans(&req, t, ONVIF_OP_tds_GetDeviceInformation, dev.get(), NULL, NULL);
        const double end = ms_since(t0);
        if (ok) {
            onvif_free_buf(buf);
            state.SkipWithError("a trickled answer came whole within the time-out");
            return;
        }
        first = std::min(first, end);
        last = std::max(last, end);
        const double curl_end =
            curl_ends_at("https://127.0.0.1:" + std::to_string(dev_peer.port()) + to.path, t, !download);
        if (curl_end < 0) {
            state.SkipWithError("curl did not run");
            return;
        }
        curl_last = std::max(curl_last, curl_end);
    }
    end_goal_beside_curl(state, download ? "downloads from a trickling TLS device" : "calls to a trickling TLS device",
                         t, first, last, curl_last);
}
BENCHMARK(BM_TricklingTlsDeviceEnd)->Args({2000, 0})->Args({2000, 1})->ArgNames({"T_ms", "download"})->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
