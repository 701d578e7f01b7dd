// The event consumer: Notify requests posted by curl reach the notify callback with their
// path and messages, other requests are logged and dropped, and the renew timer keeps
// subscriptions on the canned device alive or gives them up. Run through scripts/netns.sh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "canned_device.h"
#include "canned_fixture.h"
#include "child_run.h"
#include "http/peer.h"
#include "http_parse.h"
#include "log_capture.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "onvif_test_util.h"
#include "sys_buf.h"

namespace {

const uint16_t k_port = 30100;

const char* k_notify_two =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\">"
    "<SOAP-ENV:Header><wsa5:Action>http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify"
    "</wsa5:Action></SOAP-ENV:Header><SOAP-ENV:Body><wsnt:Notify>"
    "<wsnt:NotificationMessage>"
    "<wsnt:SubscriptionReference><wsa5:Address>http://127.0.0.1/onvif/sub_7</wsa5:Address>"
    "</wsnt:SubscriptionReference>"
    "<wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:VideoSource/MotionAlarm</wsnt:Topic>"
    "<wsnt:Message><tt:Message UtcTime=\"2026-10-03T02:56:20Z\" PropertyOperation=\"Changed\">"
    "<tt:Source><tt:SimpleItem Name=\"Source\" Value=\"VideoSource_1\"/></tt:Source>"
    "<tt:Data><tt:SimpleItem Name=\"State\" Value=\"true\"/></tt:Data></tt:Message></wsnt:Message>"
    "</wsnt:NotificationMessage>"
    "<wsnt:NotificationMessage>"
    "<wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
    "tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic>"
    "<wsnt:Message><tt:Message UtcTime=\"2026-10-03T02:56:21Z\" PropertyOperation=\"Changed\">"
    "<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"false\"/></tt:Data></tt:Message></wsnt:Message>"
    "</wsnt:NotificationMessage>"
    "</wsnt:Notify></SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string temp_file(const std::string& content)
{
    char path[] = "/tmp/marlune-event-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) {
        ssize_t n = write(fd, content.data(), content.size());
        (void)n;
        close(fd);
    }
    return path;
}

// POSTs body with curl, a peer that is not our own HTTP client, from the source address src
// (any 127/8 address is this namespace's own). The consumer answers once the request was
// handled, so curl returning means the callback (if any) has run. The HTTP status, or 0 when
// nothing came back.
int curl_post(uint16_t port, const std::string& path, const std::string& body,
              const char* scheme = "http", const char* src = "127.0.0.1", int max_s = 10)
{
    std::string file = temp_file(body);
    // -k: the listener's certificate is made by the test.
    std::string cmd = "curl -s -k -o /dev/null -w '%{http_code}' -m " + std::to_string(max_s) + " -X POST "
                      "-H 'Content-Type: application/soap+xml' --interface " + std::string(src) +
                      " --data-binary @" + file + " '" + scheme + "://127.0.0.1:" + std::to_string(port) +
                      path + "' 2>/dev/null";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[64];
        while (fgets(buf, sizeof(buf), f))
            out += buf;
        pclose(f);
    }
    unlink(file.c_str());
    return atoi(out.c_str());
}

// Flooding IPv6 peers: <prefix>1, <prefix>2, ... on lo.
const std::string k_flood6_prefix = "fd00:46::";

// Only a namespace of our own (scripts/netns.sh names it) may have its addresses changed.
bool in_own_netns()
{
    const char* mark = getenv("MARLUNE_NETNS_INODE");
    struct stat self;
    return mark && stat("/proc/self/ns/net", &self) == 0 && std::to_string((unsigned long long)self.st_ino) == mark;
}

// Puts <prefix>1 .. <prefix>n on lo (/128, no duplicate detection: usable at once).
bool add_lo_addresses(const std::string& prefix, int n)
{
    FILE* ip = popen("ip -6 -batch - >/dev/null 2>&1", "w");
    if (!ip)
        return false;
    for (int i = 1; i <= n; i++)
        fprintf(ip, "addr replace %s%d/128 dev lo nodad\n", prefix.c_str(), i);
    return pclose(ip) == 0;
}

// A device record whose Notify requests come from 127.0.0.1, the address curl posts from.
struct LiveSub
{
    ONVIF_DEVICE dev{};
    bool set(const std::string& path, const char* host = "127.0.0.1")
    {
        return onvif_event_consumer_set(&dev, path.c_str(), host) == 1;
    }
};

// What the notify callback saw.
struct Seen
{
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> topics;
    std::vector<std::string> data;

    static void cb(ONVIF_NOTIFY_EVENT* ev, void* user)
    {
        Seen* s = (Seen*)user;
        std::vector<std::string> t;
        std::string d;
        for (ONVIF_NotificationMessage* m = ev->messages; m; m = m->next) {
            t.push_back(m->Topic);
            for (ONVIF_SimpleItem* i = m->Message.Data.SimpleItem; i; i = i->next)
                d += std::string(i->Name) + "=" + i->Value + ";";
        }
        onvif_free_NotificationMessages(&ev->messages);
        std::lock_guard<std::mutex> lk(s->mu);
        s->paths.push_back(ev->path);
        s->topics.push_back(t);
        s->data.push_back(d);
        s->cv.notify_all();
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lk(mu);
        return paths.size();
    }
};

// Waits for cond, checked every 20 ms, up to a bound that only a broken build reaches.
bool wait_for(const std::function<bool()>& cond, int max_ms = 15000)
{
    for (int waited = 0; waited < max_ms; waited += 20) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

int count_of(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class EventConsumer : public CannedPoolsTest {
protected:
    void TearDown() override { onvif_event_deinit(); }

    // Devices a test lists for renewal: the renew timer reads them until deinit, so they live
    // as long as the fixture, past TearDown, whatever the test's own path out.
    std::vector<ONVIF_DEVICE> listed_;

    static int start(const char* addr = "127.0.0.1", uint16_t port = k_port, int max_clients = 100)
    {
        return onvif_event_init(1, addr, port, 0, NULL, 0, NULL, NULL, 1, max_clients);
    }
};

// ---- start and stop ----

TEST_F(EventConsumer, SecondInitReturnsOneAndChangesNothing)
{
    Seen seen;
    ASSERT_EQ(1, start());
    onvif_set_event_notify_cb(Seen::cb, &seen);
    uint32_t flags = onvif_event_flags();
    EXPECT_EQ(flags, (uint32_t)(ONVIF_EVENT_FLAG_STARTED | ONVIF_EVENT_FLAG_HTTP | ONVIF_EVENT_FLAG_TIMER));

    // Another port and no HTTP: ignored, the callback stays set.
    EXPECT_EQ(1, onvif_event_init(0, "", k_port + 1, 0, NULL, 0, NULL, NULL, 0, 5));
    EXPECT_EQ(flags, onvif_event_flags());
    LiveSub sub;
    ASSERT_TRUE(sub.set("/subscription1/5"));
    EXPECT_EQ(200, curl_post(k_port, "/subscription1/5", k_notify_two));
    EXPECT_EQ(1u, seen.count());
}

TEST_F(EventConsumer, BusyPortFailsTheStart)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(k_port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(fd, (sockaddr*)&a, sizeof(a)));
    ASSERT_EQ(0, listen(fd, 4));

    EXPECT_EQ(0, start());
    EXPECT_EQ(0u, onvif_event_flags() & ONVIF_EVENT_FLAG_STARTED);
    onvif_event_deinit();
    close(fd);
    // Once the port is free the consumer starts.
    EXPECT_EQ(1, start());
}

TEST_F(EventConsumer, DeinitStopsDeliveryAndClearsCallbacks)
{
    Seen seen;
    ASSERT_EQ(1, start());
    onvif_set_event_notify_cb(Seen::cb, &seen);
    LiveSub sub;
    ASSERT_TRUE(sub.set("/subscription1/5"));
    onvif_event_deinit();
    EXPECT_EQ(0u, onvif_event_flags());
    EXPECT_EQ(0, curl_post(k_port, "/subscription1/5", k_notify_two));
    EXPECT_EQ(0u, seen.count());

    // A fresh start has no callback and no live paths.
    ASSERT_EQ(1, start());
    EXPECT_EQ(403, curl_post(k_port, "/subscription1/5", k_notify_two));
    // With the path live again the list is freed by the consumer (ASan sees a leak).
    ASSERT_TRUE(sub.set("/subscription1/5"));
    EXPECT_EQ(200, curl_post(k_port, "/subscription1/5", k_notify_two));
    EXPECT_EQ(0u, seen.count());
}

// Posts one Notify over a plain socket and waits for the consumer to answer and close the
// connection; false when nothing listens.
bool post_raw(uint16_t port, const std::string& path, const std::string& body)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return false;
    }
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      "Content-Type: application/soap+xml\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    bool sent = send(fd, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size();
    char buf[256];
    while (sent && recv(fd, buf, sizeof(buf), 0) > 0) {
    }
    close(fd);
    return sent;
}

// Requests that land while the consumer starts and stops meet a callback mutex that is
// already there (the ThreadSanitizer tree sees the difference), and every one that is
// delivered arrives whole.
TEST_F(EventConsumer, NotifyDuringStartAndStopIsDeliveredWholeOrNotAtAll)
{
    Seen seen;
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop)
            post_raw(k_port, "/subscription1/5", k_notify_two);
    });
    for (int cycle = 0; cycle < 20; cycle++) {
        ASSERT_EQ(1, start());
        onvif_set_event_notify_cb(Seen::cb, &seen);
        LiveSub sub;
        ASSERT_TRUE(sub.set("/subscription1/5"));
        size_t before = seen.count();
        EXPECT_TRUE(wait_for([&] { return seen.count() > before; })) << "cycle " << cycle;
        onvif_event_deinit();
    }
    stop = true;
    sender.join();

    std::lock_guard<std::mutex> lk(seen.mu);
    ASSERT_GE(seen.paths.size(), 20u);
    for (size_t i = 0; i < seen.paths.size(); i++) {
        EXPECT_EQ("/subscription1/5 HTTP/1.1", seen.paths[i]);
        EXPECT_EQ("State=true;IsMotion=false;", seen.data[i]);
    }
}

TEST_F(EventConsumer, HttpsListenerDeliversAndIsChosenForSubscriptions)
{
    peer::TempDir dir;
    peer::Certs certs;
    ASSERT_TRUE(peer::make_certs(dir.path(), &certs));
    const uint16_t tls_port = k_port + 343;
    ASSERT_EQ(1, onvif_event_init(0, "", 0, 1, "127.0.0.1", tls_port, certs.srv.c_str(),
                                  certs.srv_key.c_str(), 0, 10));
    EXPECT_EQ((uint32_t)(ONVIF_EVENT_FLAG_STARTED | ONVIF_EVENT_FLAG_HTTPS | ONVIF_EVENT_FLAG_TIMER),
              onvif_event_flags());
    Seen seen;
    onvif_set_event_notify_cb(Seen::cb, &seen);
    LiveSub sub;
    ASSERT_TRUE(sub.set("/subscription9/77"));
    EXPECT_EQ(200, curl_post(tls_port, "/subscription9/77", k_notify_two, "https"));
    ASSERT_EQ(1u, seen.count());
    EXPECT_EQ("/subscription9/77 HTTP/1.1", seen.paths[0]);

    // A plain-http camera is given the HTTPS listener when it is the only one.
    DevPtr dev = make_device(1);
    onvif_SetTimeout(dev.get(), 500);
    EXPECT_EQ(0, onvif_api_Subscribe(dev.get(), 9));
    std::string want = "https://127.0.0.1:" + std::to_string(tls_port) + "/subscription9/";
    EXPECT_EQ(0u, std::string(dev->consumer_addr).find(want)) << dev->consumer_addr;
}

// ---- renew list ----

TEST_F(EventConsumer, RenewListHoldsTwiceTheClients)
{
    EXPECT_EQ(0, onvif_event_add_sub((ONVIF_DEVICE*)0x10));    // not started
    EXPECT_EQ(0, onvif_event_del_sub((ONVIF_DEVICE*)0x10));
    ASSERT_EQ(1, start());

    std::vector<ONVIF_DEVICE>& devs = listed_;
    devs.resize(201);
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(1, onvif_event_add_sub(&devs[i])) << i;
    EXPECT_EQ(0, onvif_event_add_sub(&devs[200]));
    EXPECT_EQ(nullptr, onvif_event_find_sub(&devs[200]));

    ONVIF_EVENT_SUB* node = onvif_event_find_sub(&devs[37]);
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(1u, node->in_use);
    EXPECT_EQ(&devs[37], node->device);

    EXPECT_EQ(1, onvif_event_del_sub(&devs[37]));
    EXPECT_EQ(nullptr, onvif_event_find_sub(&devs[37]));
    EXPECT_EQ(1, onvif_event_del_sub(&devs[37]));               // not listed: still 1
    EXPECT_EQ(1, onvif_event_add_sub(&devs[200]));              // the freed node is reused
    EXPECT_EQ(0, onvif_event_add_sub(&devs[37]));
}

// ---- incoming requests ----

struct RequestRow
{
    const char* name;
    const char* body;
    bool delivered;
    const char* error_line;     // level-4 line expected, "" for none from the consumer
    int status;                 // the consumer's answer
};

const std::string k_fn = "onvif_event_http_process";

class EventRequests : public EventConsumer, public ::testing::WithParamInterface<RequestRow> {};

TEST_P(EventRequests, AreCheckedBeforeDelivery)
{
    const RequestRow& row = GetParam();
    Seen seen;
    LogCapture log(LOG_LV_ERROR);
    ASSERT_EQ(1, start());
    onvif_set_event_notify_cb(Seen::cb, &seen);

    long long t = 1765574400;
    std::string path = "/subscription7/" + std::to_string(t);
    LiveSub sub;
    ASSERT_TRUE(sub.set(path));
    EXPECT_EQ(row.status, curl_post(k_port, path, row.body));

    if (row.delivered) {
        ASSERT_EQ(1u, seen.count());
        EXPECT_EQ(path + " HTTP/1.1", seen.paths[0]);
        ASSERT_EQ(2u, seen.topics[0].size());
        EXPECT_EQ("tns1:VideoSource/MotionAlarm", seen.topics[0][0]);
        EXPECT_EQ("tns1:RuleEngine/CellMotionDetector/Motion", seen.topics[0][1]);
        EXPECT_EQ("State=true;IsMotion=false;", seen.data[0]);
    } else {
        EXPECT_EQ(0u, seen.count());
    }
    std::string text = log.text();
    if (row.error_line[0]) {
        EXPECT_EQ(1, count_of(text, row.error_line)) << text;
    }
    else
        EXPECT_EQ(std::string::npos, text.find(k_fn)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventRequests,
    ::testing::Values(
        RequestRow{"NotifyIsDelivered", k_notify_two, true, "", 200},
        RequestRow{"RootOtherThanEnvelopeIsLogged",
                   "<?xml version=\"1.0\"?><html><body>hello</body></html>", false,
                   "onvif_event_http_process, node name[html] != [s:Envelope]!!!", 400},
        RequestRow{"RenewIsDroppedSilently",
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><s:Body><wsnt:Renew>"
                   "<wsnt:TerminationTime>PT60S</wsnt:TerminationTime></wsnt:Renew></s:Body>"
                   "</s:Envelope>",
                   false, "", 400},
        RequestRow{"EnvelopeWithoutBodyIsLogged",
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                   "<s:Header/></s:Envelope>",
                   false, "onvif_event_http_process, xml_node_soap_get[s:Body] ret null!!!", 400},
        RequestRow{"EmptyBodyElementIsLogged",
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
                   "</s:Body></s:Envelope>",
                   false, "onvif_event_http_process, body first child node is null!!!", 400},
        RequestRow{"NoXmlIsLogged", "this is not xml at all", false,
                   "onvif_event_http_process, xxx_hxml_parse ret null!!!", 400}),
    [](const ::testing::TestParamInfo<RequestRow>& i) { return std::string(i.param.name); });

// ---- who may post ----

TEST_F(EventConsumer, ConsumerPathsCarryAFreshRandomPart)
{
    char a[ONVIF_EVENT_PATH_LEN], b[ONVIF_EVENT_PATH_LEN];
    ASSERT_EQ(1, onvif_event_make_path(7, a, sizeof(a)));
    ASSERT_EQ(1, onvif_event_make_path(7, b, sizeof(b)));
    const std::regex form("/subscription7/[0-9]+/[0-9a-f]{32}");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_STRNE(a, b) << "same index, same second: still another path";
    EXPECT_EQ(0, onvif_event_make_path(7, a, 20)) << "a path that does not fit is not cut";
}

struct SenderRow
{
    const char* name;
    std::string path;
    const char* src;
    int status;
};

TEST_F(EventConsumer, NotifyIsTakenOnlyOnALivePathFromItsDevice)
{
    Seen seen;
    LogCapture log(LOG_LV_WARN);
    ASSERT_EQ(1, start());
    onvif_set_event_notify_cb(Seen::cb, &seen);
    char stale[ONVIF_EVENT_PATH_LEN], live[ONVIF_EVENT_PATH_LEN], far[ONVIF_EVENT_PATH_LEN];
    LiveSub cam, other;
    ASSERT_EQ(1, onvif_event_make_path(7, stale, sizeof(stale)));
    ASSERT_TRUE(cam.set(stale));
    ASSERT_EQ(1, onvif_event_make_path(7, live, sizeof(live)));
    ASSERT_TRUE(cam.set(live)) << "subscribed again: the first path goes stale";
    ASSERT_EQ(1, onvif_event_make_path(8, far, sizeof(far)));
    ASSERT_TRUE(other.set(far, "127.0.0.3"));
    std::string l = live;
    std::string guessed = l.substr(0, l.rfind('/'));

    const SenderRow rows[] = {
        {"live path from its device", l, "127.0.0.1", 200},
        {"live path from a second address", l, "127.0.0.2", 403},
        {"stale path of the same device", stale, "127.0.0.1", 403},
        {"index and time without the random part", guessed, "127.0.0.1", 403},
        {"random part one digit short", l.substr(0, l.size() - 1), "127.0.0.1", 403},
        {"live path with a query", l + "?x=1", "127.0.0.1", 403},
        {"another device's path from this device", far, "127.0.0.1", 403},
        {"another device's path from that device", far, "127.0.0.3", 200},
        {"second address again", l, "127.0.0.2", 403},
    };
    size_t delivered = 0;
    for (const SenderRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.status, curl_post(k_port, r.path, k_notify_two, "http", r.src));
        delivered += r.status == 200;
        EXPECT_EQ(delivered, seen.count());
    }
    ASSERT_EQ(2u, seen.count());
    EXPECT_EQ(l + " HTTP/1.1", seen.paths[0]);
    EXPECT_EQ(std::string(far) + " HTTP/1.1", seen.paths[1]);

    // Unsubscribed: its path is dead.
    EXPECT_EQ(1, onvif_event_del_sub(&cam.dev));
    EXPECT_EQ(403, curl_post(k_port, l, k_notify_two));
    EXPECT_EQ(2u, seen.count());

    // Each dropping sender is logged once, however often it tries.
    std::string text = log.text();
    EXPECT_EQ(1, count_of(text, "request from 127.0.0.2 to")) << text;
    EXPECT_EQ(1, count_of(text, "request from 127.0.0.1 to")) << text;
    EXPECT_EQ(0, count_of(text, "request from 127.0.0.3 to")) << text;
}

// Reads one answer head (and its empty body) from fd within wait_ms; "" when the peer closed
// first or nothing whole came.
std::string read_answer(int fd, int wait_ms = 10000)
{
    std::string got;
    char c;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (got.find("\r\n\r\n") == std::string::npos) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0 || recv(fd, &c, 1, 0) != 1)
            return "";
        got += c;
    }
    return got;
}

bool closed_by_peer(int fd)
{
    char c;
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 && recv(fd, &c, 1, 0) == 0;
}

std::string notify_request(const std::string& path, const char* version, const char* extra)
{
    std::string body = k_notify_two;
    return "POST " + path + " " + version + "\r\nHost: 127.0.0.1\r\nContent-Type: application/soap+xml\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(EventConsumer, Http11ConnectionsStayOpenUntilTheyAskToClose)
{
    Seen seen;
    ASSERT_EQ(1, start());
    onvif_set_event_notify_cb(Seen::cb, &seen);
    LiveSub cam;
    ASSERT_TRUE(cam.set("/subscription3/1"));
    struct Row
    {
        const char* name;
        std::vector<std::string> requests;   // sent one after the other on one connection
        std::vector<std::string> status;     // the answers' status lines
        bool closed;                         // the consumer closes after the last answer
    };
    const Row rows[] = {
        {"HTTP/1.1 without Connection is persistent",
         {notify_request("/subscription3/1", "HTTP/1.1", ""), notify_request("/subscription3/1", "HTTP/1.1", "")},
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}, false},
        {"Connection: close ends it after the answer",
         {notify_request("/subscription3/1", "HTTP/1.1", ""),
          notify_request("/subscription3/1", "HTTP/1.1", "Connection: close\r\n")},
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}, true},
        {"HTTP/1.0 closes", {notify_request("/subscription3/1", "HTTP/1.0", "")}, {"HTTP/1.1 200 OK"}, true},
        {"HTTP/1.0 with keep-alive stays",
         {notify_request("/subscription3/1", "HTTP/1.0", "Connection: Keep-Alive\r\n")}, {"HTTP/1.1 200 OK"}, false},
        {"a dropped request keeps a persistent connection",
         {notify_request("/subscription3/2", "HTTP/1.1", ""), notify_request("/subscription3/1", "HTTP/1.1", "")},
         {"HTTP/1.1 403 Forbidden", "HTTP/1.1 200 OK"}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int fd = tcp_connect_host("127.0.0.1", k_port, 2000);
        ASSERT_GE(fd, 0);
        for (size_t i = 0; i < r.requests.size(); i++) {
            ASSERT_EQ((ssize_t)r.requests[i].size(), send(fd, r.requests[i].data(), r.requests[i].size(), MSG_NOSIGNAL));
            std::string a = read_answer(fd);
            EXPECT_EQ(0u, a.find(r.status[i] + "\r\n")) << a;
            EXPECT_NE(std::string::npos, a.find("Content-Length: 0\r\n")) << a;
            // Said either way: an HTTP/1.0 client keeps the connection only when told.
            const bool last = r.closed && i + 1 == r.requests.size();
            EXPECT_NE(std::string::npos, a.find(last ? "Connection: close\r\n" : "Connection: keep-alive\r\n")) << a;
        }
        if (r.closed) {
            EXPECT_TRUE(closed_by_peer(fd));
        } else {
            struct pollfd p = {fd, POLLIN, 0};
            EXPECT_EQ(0, poll(&p, 1, 300)) << "still open, nothing more sent";
        }
        close(fd);
    }
}

// ---- bursts and floods ----

// The device's side: Notify requests from src (an address of the namespace's loopback) to the
// consumer on dst, on a connection kept between them (keep) or one per request. post() gives
// the answer's status, 0 when the connection was reset or closed without an answer.
class DevicePoster
{
public:
    DevicePoster(const std::string& src, const std::string& dst, const std::string& path, bool keep)
        : src_(src), dst_(dst), path_(path), keep_(keep)
    {
    }
    ~DevicePoster() { drop(); }

    int post(int wait_ms = 30000)
    {
        if (fd_ < 0 && (fd_ = connect_from(src_, dst_, k_port, false)) < 0)
            return 0;
        std::string req = notify_request(path_, "HTTP/1.1", keep_ ? "" : "Connection: close\r\n");
        if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
            drop();
            return 0;
        }
        std::string a = read_answer(fd_, wait_ms);
        int code = a.size() > 12 && a.compare(0, 9, "HTTP/1.1 ") == 0 ? atoi(a.c_str() + 9) : 0;
        retry_after_s_ = 0;
        size_t ra = a.find("\r\nRetry-After: ");
        if (ra != std::string::npos)
            retry_after_s_ = atoi(a.c_str() + ra + 15);
        if (!keep_ || code != 200 || a.find("Connection: close") != std::string::npos)
            drop();
        return code;
    }
    int retry_after_s() const { return retry_after_s_; }

    // A TCP connection from src to dst:port (either family); non-blocking connects return at
    // once. -1 when it cannot be made.
    static int connect_from(const std::string& src, const std::string& dst, uint16_t port, bool nonblock)
    {
        sockaddr_storage s{}, d{};
        socklen_t len = 0;
        if (src.find(':') != std::string::npos) {
            auto* s6 = (sockaddr_in6*)&s;
            auto* d6 = (sockaddr_in6*)&d;
            s6->sin6_family = d6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, src.c_str(), &s6->sin6_addr);
            inet_pton(AF_INET6, dst.c_str(), &d6->sin6_addr);
            d6->sin6_port = htons(port);
            len = sizeof(sockaddr_in6);
        } else {
            auto* s4 = (sockaddr_in*)&s;
            auto* d4 = (sockaddr_in*)&d;
            s4->sin_family = d4->sin_family = AF_INET;
            inet_pton(AF_INET, src.c_str(), &s4->sin_addr);
            inet_pton(AF_INET, dst.c_str(), &d4->sin_addr);
            d4->sin_port = htons(port);
            len = sizeof(sockaddr_in);
        }
        int fd = socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC | (nonblock ? SOCK_NONBLOCK : 0), 0);
        if (fd < 0)
            return -1;
        if (bind(fd, (sockaddr*)&s, len) != 0 ||
            (connect(fd, (sockaddr*)&d, len) != 0 && !(nonblock && errno == EINPROGRESS))) {
            close(fd);
            return -1;
        }
        return fd;
    }

private:
    void drop()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    std::string src_, dst_, path_;
    bool keep_;
    int fd_ = -1;
    int retry_after_s_ = 0;
};

// Load from the device and from others: an entry of its own in CI.
class EventLoad : public EventConsumer {
protected:
    // The consumer as the client starts it, delivering to seen, with a live subscription of
    // cam whose device posts from 127.0.0.1; the subscription's consumer path.
    std::string start_with_device(Seen& seen, LiveSub& cam)
    {
        char path[ONVIF_EVENT_PATH_LEN];
        if (start() != 1 || onvif_event_make_path(1, path, sizeof(path)) != 1 || !cam.set(path))
            return "";
        onvif_set_event_notify_cb(Seen::cb, &seen);
        return path;
    }
};

// A device, or a recorder posting for many channels from one address, sends many Notify
// requests at once: each is answered 200 and delivered once, or answered 503 and delivered
// when posted again after Retry-After; none is reset or lost.
TEST_F(EventLoad, DeviceBurstIsNeverDropped)
{
    Seen seen;
    LiveSub cam;
    const std::string path = start_with_device(seen, cam);
    ASSERT_FALSE(path.empty());
    struct Row
    {
        const char* name;
        int clients;            // connections at once, all from the device's address
        int posts;              // Notify requests each
        bool keep;
    };
    const Row rows[] = {
        {"16 at once, kept alive", 16, 25, true},
        {"16 at once, a connection each", 16, 25, false},
        {"200 at once, kept alive", 200, 4, true},
        {"200 at once, a connection each", 200, 4, false},
    };
    size_t delivered = 0;
    int answered_busy = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::atomic<int> ok{0}, resets{0}, other{0}, busy{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < r.clients; c++) {
            clients.emplace_back([&] {
                DevicePoster dev("127.0.0.1", "127.0.0.1", path, r.keep);
                for (int i = 0; i < r.posts; i++) {
                    int code = dev.post();
                    while (code == 503) {
                        busy++;
                        std::this_thread::sleep_for(std::chrono::seconds(dev.retry_after_s()));
                        code = dev.post();
                    }
                    (code == 200 ? ok : code == 0 ? resets : other)++;
                }
            });
        }
        for (std::thread& t : clients)
            t.join();
        const int total = r.clients * r.posts;
        EXPECT_EQ(0, resets.load()) << "connections reset or closed without an answer";
        EXPECT_EQ(0, other.load());
        EXPECT_EQ(total, ok.load()) << busy.load() << " answered 503 first";
        delivered += (size_t)total;
        EXPECT_EQ(delivered, seen.count()) << "each delivered once";
        answered_busy += busy.load();
    }
    RecordProperty("delivered", (int)seen.count());
    RecordProperty("answered_503_first", answered_busy);
}

// Raises the open-file limit to what a flood of a thousand connections needs.
bool enough_descriptors(rlim_t want)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    if (rl.rlim_cur >= want)
        return true;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > want ? want : rl.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur >= want;
}

// Connections from many addresses that say nothing (or a byte now and then) and connect
// again as soon as they are closed.
class Flood
{
public:
    Flood(std::vector<std::string> srcs, std::string dst, int per_addr, bool trickle)
        : srcs_(std::move(srcs)), dst_(std::move(dst)), per_addr_(per_addr), trickle_(trickle)
    {
        th_ = std::thread([this] { run(); });
    }
    ~Flood()
    {
        stop_ = true;
        th_.join();
    }
    int connects() const { return connects_; }

private:
    void run()
    {
        const size_t n = srcs_.size() * (size_t)per_addr_;
        std::vector<int> fds(n, -1);
        std::vector<pollfd> pfd(n);
        auto next_byte = std::chrono::steady_clock::now();
        while (!stop_) {
            for (size_t i = 0; i < n; i++) {
                if (fds[i] < 0 && (fds[i] = DevicePoster::connect_from(srcs_[i % srcs_.size()], dst_, k_port, true)) >= 0)
                    connects_++;
                pfd[i] = {fds[i], POLLIN, 0};
            }
            poll(pfd.data(), n, 20);
            for (size_t i = 0; i < n; i++) {
                char junk[512];
                if (fds[i] >= 0 && pfd[i].revents && recv(fds[i], junk, sizeof(junk), MSG_DONTWAIT) <= 0 &&
                    errno != EAGAIN) {
                    close(fds[i]);
                    fds[i] = -1;
                }
            }
            if (trickle_ && std::chrono::steady_clock::now() >= next_byte) {
                // One byte of a request head that never ends, every 300 ms.
                for (int fd : fds)
                    if (fd >= 0)
                        send(fd, "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                next_byte += std::chrono::milliseconds(300);
            }
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    std::vector<std::string> srcs_;
    std::string dst_;
    int per_addr_;
    bool trickle_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connects_{0};
    std::thread th_;
};

// What notify_crowd.py counted.
struct CrowdResult
{
    bool ran = false;
    std::map<std::string, long> n;
    std::string out;
};

CrowdResult notify_crowd(uint16_t port, const std::string& path, const std::string& body_file, int clients,
                         int posts, bool keep)
{
    CrowdResult r;
    std::vector<std::string> argv = {"python3", std::string(MARLUNE_SOURCE_DIR) + "/tests/onvif/notify_crowd.py",
                                     "--port", std::to_string(port), "--path", path, "--body", body_file,
                                     "--clients", std::to_string(clients), "--posts", std::to_string(posts)};
    if (keep)
        argv.push_back("--keep");
    r.ran = peer::run(argv, &r.out, 120000) == 0;
    std::istringstream in(r.out);
    std::string key;
    long value;
    while (in >> key >> value)
        r.n[key] = value;
    r.ran = r.ran && r.n.count("200");
    return r;
}

// A thousand connections at once from the device's address, ten times the slots, each writing
// its request while the listener may already be answering it: every request gets a whole
// answer, 200 or 503 with Retry-After, and the listener resets no connection (its resets read
// off loopback, and the namespace's TCP counters; the client reads each answer to its end
// before it closes).
TEST_F(EventLoad, CrowdBeyondTheSlotsGetsWholeAnswersAndNoReset)
{
    ASSERT_TRUE(enough_descriptors(8192));
    Seen seen;
    LiveSub cam;
    const std::string path = start_with_device(seen, cam);
    ASSERT_FALSE(path.empty());
    std::string body = temp_file(k_notify_two);
    struct Row
    {
        const char* name;
        int clients;
        int posts;
        bool keep;
    };
    const Row rows[] = {
        {"1000 at once, a connection each", 1000, 2, false},
        {"1000 at once, kept alive", 1000, 3, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        size_t before = seen.count();
        peer::ResetWatch rsts(k_port);
        ASSERT_TRUE(rsts.ok()) << "no capture on lo: run as root inside scripts/netns.sh";
        peer::TcpCounters tcp0 = peer::tcp_counters();
        CrowdResult c = notify_crowd(k_port, path, body, r.clients, r.posts, r.keep);
        peer::TcpCounters tcp1 = peer::tcp_counters();
        rsts.stop();
        ASSERT_TRUE(c.ran) << c.out;
        EXPECT_EQ(r.clients * r.posts, c.n["200"] + c.n["503"]) << c.out;
        EXPECT_EQ(c.n["503"], c.n["retry_after"]) << "every 503 says when to come back";
        EXPECT_EQ(0, c.n["reset"] + c.n["short"] + c.n["stalled"] + c.n["other"]) << c.out;
        EXPECT_EQ(before + (size_t)c.n["200"], seen.count()) << "each 200 delivered once";
        // Every reset the namespace sent was seen, and none came from a close of the listener.
        ASSERT_TRUE(rsts.ok()) << "the capture dropped segments";
        EXPECT_GE(rsts.all_resets(), tcp1.out_rsts - tcp0.out_rsts) << "resets the capture missed";
        EXPECT_EQ(0, rsts.live_resets()) << "resets sent by the listener; " << rsts.closed_resets()
                                         << " more after both sides had closed";
        EXPECT_EQ(0, tcp1.abort_on_close - tcp0.abort_on_close + tcp1.abort_on_data - tcp0.abort_on_data)
            << "closes over unread bytes";
        RecordProperty(std::string(r.keep ? "kept_alive" : "connection_each") + "_503", (int)c.n["503"]);
        RecordProperty(std::string(r.keep ? "kept_alive" : "connection_each") + "_resets_after_close",
                       (int)rsts.closed_resets());
    }
    unlink(body.c_str());
}

// Floods from many other addresses, IPv4 and IPv6, while the device posts every 2 s: each of
// its Notify requests is answered within a second. Every slot the flood can take is held
// far past the test (no request deadline, no idle limit), so the device is served only
// because its address comes first, never because a flooding connection timed out.
TEST_F(EventLoad, FloodsFromOtherAddressesDoNotDelayTheDevice)
{
    ASSERT_TRUE(in_own_netns()) << "run inside scripts/netns.sh: this test adds addresses to lo";
    ASSERT_TRUE(enough_descriptors(4096));
    ASSERT_TRUE(add_lo_addresses(k_flood6_prefix, 100));
    Seen seen;
    // Any address: both families listen, as in the client.
    ASSERT_EQ(1, start(""));
    onvif_set_event_notify_cb(Seen::cb, &seen);
    HTTPSRV* srv = onvif_event_http_srv(0);
    ASSERT_NE(nullptr, srv);
    http_srv_set_limits(srv, 600000, 0);
    http_srv_set_idle(srv, 600, 600);
    struct Row
    {
        const char* name;
        bool v6;
        int addrs;
        int per_addr;
        bool trickle;
    };
    const Row rows[] = {
        {"30 IPv4 addresses x 8 silent", false, 30, 8, false},
        {"100 IPv4 addresses x 10 silent", false, 100, 10, false},
        {"30 IPv4 addresses x 8 trickling", false, 30, 8, true},
        {"30 IPv6 addresses x 8 silent", true, 30, 8, false},
        {"100 IPv6 addresses x 10 trickling", true, 100, 10, true},
    };
    const int kPosts = 2, kEveryMs = 2000, kWithinMs = 1000;
    long slowest = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string dev_addr = r.v6 ? "::1" : "127.0.0.1";
        char path[ONVIF_EVENT_PATH_LEN];
        ASSERT_EQ(1, onvif_event_make_path(1, path, sizeof(path)));
        LiveSub cam;
        std::vector<std::string> srcs;
        for (int a = 0; a < r.addrs; a++)
            srcs.push_back(r.v6 ? k_flood6_prefix + std::to_string(a + 1)
                                : "127.0.2." + std::to_string(a + 1));
        Flood flood(srcs, dev_addr, r.per_addr, r.trickle);
        // The flood holds every slot it may have and is turned away beyond them.
        const int tried = r.addrs * r.per_addr;
        EXPECT_TRUE(wait_for([&] { return flood.connects() > tried; })) << "nobody was turned away";
        // The bound means something: before its subscription the device is one of the crowd
        // and gets no answer within it.
        EXPECT_NE(200, DevicePoster(dev_addr, dev_addr, path, false).post(kWithinMs)) << "the flood holds no slot";
        ASSERT_TRUE(cam.set(path, dev_addr.c_str()));

        size_t before = seen.count();
        for (int i = 0; i < kPosts; i++) {
            if (i)
                std::this_thread::sleep_for(std::chrono::milliseconds(kEveryMs));
            DevicePoster dev(dev_addr, dev_addr, path, false);
            auto t0 = std::chrono::steady_clock::now();
            int code = dev.post(kWithinMs);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            EXPECT_EQ(200, code) << "post " << i << " after " << ms.count() << " ms";
            slowest = std::max(slowest, (long)ms.count());
        }
        EXPECT_EQ(before + kPosts, seen.count());
        onvif_event_consumer_del(&cam.dev);
    }
    RecordProperty("slowest_answer_ms", (int)slowest);
}

// Two subscribed devices, one of which holds every slot with idle kept-alive connections and
// has more waiting: the other's Notify requests are still answered 200 within a second. The
// slots are held far past the test (no idle limit), so the other device is served only
// because slots are shared between subscribed addresses, never because a connection timed out.
TEST_F(EventLoad, OneSubscribedDeviceDoesNotTakeEverySlot)
{
    ASSERT_TRUE(enough_descriptors(4096));
    Seen seen;
    ASSERT_EQ(1, start());
    onvif_set_event_notify_cb(Seen::cb, &seen);
    HTTPSRV* srv = onvif_event_http_srv(0);
    ASSERT_NE(nullptr, srv);
    http_srv_set_limits(srv, 600000, 0);
    http_srv_set_idle(srv, 600, 600);
    const int kSlots = 100;         // what start() gives the listener
    const int kPosts = 4, kWithinMs = 1000;
    long slowest = 0;
    for (int held : {120, 400}) {
        SCOPED_TRACE(std::to_string(held) + " connections held by one device");
        char hog_path[ONVIF_EVENT_PATH_LEN], cam_path[ONVIF_EVENT_PATH_LEN];
        ASSERT_EQ(1, onvif_event_make_path(1, hog_path, sizeof(hog_path)));
        ASSERT_EQ(1, onvif_event_make_path(1, cam_path, sizeof(cam_path)));
        LiveSub hog, cam;
        ASSERT_TRUE(hog.set(hog_path, "127.0.0.2"));
        ASSERT_TRUE(cam.set(cam_path, "127.0.0.3"));
        // Every slot holds a kept-alive connection of the one device, idle after its Notify;
        // the rest of its connections wait, silent.
        std::vector<std::unique_ptr<DevicePoster>> posters;
        for (int i = 0; i < kSlots; i++) {
            posters.push_back(std::make_unique<DevicePoster>("127.0.0.2", "127.0.0.1", hog_path, true));
            ASSERT_EQ(200, posters.back()->post()) << "connection " << i;
        }
        std::vector<int> waiting;
        for (int i = kSlots; i < held; i++) {
            int fd = DevicePoster::connect_from("127.0.0.2", "127.0.0.1", k_port, false);
            ASSERT_GE(fd, 0);
            waiting.push_back(fd);
        }
        size_t before = seen.count();
        for (int i = 0; i < kPosts; i++) {
            DevicePoster dev("127.0.0.3", "127.0.0.1", cam_path, false);
            auto t0 = std::chrono::steady_clock::now();
            int code = dev.post(kWithinMs);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
            EXPECT_EQ(200, code) << "post " << i << " after " << ms.count() << " ms";
            slowest = std::max(slowest, (long)ms.count());
        }
        EXPECT_EQ(before + kPosts, seen.count());
        for (int fd : waiting)
            close(fd);
        posters.clear();
        onvif_event_consumer_del(&hog.dev);
        onvif_event_consumer_del(&cam.dev);
    }
    RecordProperty("slowest_answer_ms", (int)slowest);
}

// ---- subscribing and renewing on the canned device ----

const char* k_subscribe_answer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
    "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
    "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><s:Body><wsnt:SubscribeResponse>"
    "<wsnt:SubscriptionReference><wsa:Address>http://@SELF@/onvif/Events/sub?id=1&amp;k=2"
    "</wsa:Address></wsnt:SubscriptionReference>"
    "<wsnt:CurrentTime>2026-10-03T02:56:20Z</wsnt:CurrentTime>"
    "<wsnt:TerminationTime>2026-10-03T02:57:20Z</wsnt:TerminationTime>"
    "</wsnt:SubscribeResponse></s:Body></s:Envelope>";

const char* k_renew_answer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
    "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\"><s:Body><wsnt:RenewResponse>"
    "<wsnt:TerminationTime>2026-10-03T02:57:20Z</wsnt:TerminationTime>"
    "</wsnt:RenewResponse></s:Body></s:Envelope>";

class EventRenewal : public EventConsumer {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cam_.start());
        cam_.set_answer("Subscribe", 200, k_subscribe_answer);
        cam_.set_answer("Renew", 200, k_renew_answer);
    }
    int count_op(const std::string& op)
    {
        int n = 0;
        for (const CannedRequest& r : cam_.requests())
            n += r.op == op;
        return n;
    }
    CannedDevice cam_;
};

struct FailSeen
{
    std::mutex mu;
    std::vector<ONVIF_DEVICE*> devs;
    uint32_t subscribed_at_call = 99;
    static int cb(ONVIF_DEVICE* dev, void* user)
    {
        FailSeen* s = (FailSeen*)user;
        std::lock_guard<std::mutex> lk(s->mu);
        s->devs.push_back(dev);
        s->subscribed_at_call = dev->subscribed;
        return 0;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lk(mu);
        return devs.size();
    }
};

TEST_F(EventRenewal, SubscribeWithoutListenerSendsNothing)
{
    DevPtr dev = make_device(cam_.port());
    EXPECT_EQ(0, onvif_api_Subscribe(dev.get(), 3));
    EXPECT_EQ(0, count_op("Subscribe"));
    EXPECT_EQ(0u, dev->subscribed);
}

TEST_F(EventRenewal, SubscribeGivesTheConsumerAddressAndDefaultTerm)
{
    ASSERT_EQ(1, start("127.0.0.1"));
    DevPtr dev = make_device(cam_.port());
    long long before = (long long)time(NULL);
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 7)) << onvif_GetErrString(dev.get());

    EXPECT_EQ(60, dev->termination_time);
    EXPECT_EQ(1u, dev->subscribed);
    EXPECT_NE(nullptr, onvif_event_find_sub(dev.get()));
    std::string want = "http://127.0.0.1:" + std::to_string(k_port) + "/subscription7/";
    std::string consumer = dev->consumer_addr;
    ASSERT_EQ(0u, consumer.find(want)) << consumer;
    long long t = atoll(consumer.c_str() + want.size());
    EXPECT_GE(t, before);
    EXPECT_LE(t, (long long)time(NULL));
    std::string sub = "http://127.0.0.1:" + std::to_string(cam_.port()) + "/onvif/Events/sub?id=1&k=2";
    EXPECT_EQ(sub, dev->subscription_addr);

    std::vector<CannedRequest> reqs = cam_.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_NE(std::string::npos, reqs[0].body.find("<wsa:Address>" + consumer + "</wsa:Address>"));
    EXPECT_NE(std::string::npos,
              reqs[0].body.find("<wsnt:InitialTerminationTime>PT60S</wsnt:InitialTerminationTime>"));

    // Subscribing again keeps one entry on the list; unsubscribing removes it.
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 7));
    EXPECT_EQ(1, onvif_event_del_sub(dev.get()));
    EXPECT_EQ(nullptr, onvif_event_find_sub(dev.get()));
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 7));
    EXPECT_EQ(1, onvif_api_Unsubscribe(dev.get()));
    EXPECT_EQ(nullptr, onvif_event_find_sub(dev.get()));
    EXPECT_EQ(0u, dev->subscribed);
}

TEST_F(EventRenewal, SubscribedDevicePostsToItsLatestPathOnly)
{
    Seen seen;
    ASSERT_EQ(1, start("127.0.0.1"));
    onvif_set_event_notify_cb(Seen::cb, &seen);
    DevPtr dev = make_device(cam_.port());
    auto path_of = [](const char* addr) {
        std::string a = addr;
        size_t at = a.find('/', a.find("://") + 3);
        return at == std::string::npos ? std::string() : a.substr(at);
    };
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 7));
    std::string first = path_of(dev->consumer_addr);
    EXPECT_EQ(200, curl_post(k_port, first, k_notify_two));
    EXPECT_EQ(403, curl_post(k_port, first, k_notify_two, "http", "127.0.0.2")) << "not the device's address";

    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 7));
    std::string second = path_of(dev->consumer_addr);
    EXPECT_NE(first, second);
    EXPECT_EQ(403, curl_post(k_port, first, k_notify_two)) << "the earlier subscription's path is stale";
    EXPECT_EQ(200, curl_post(k_port, second, k_notify_two));

    // A refused Subscribe leaves the live subscription's path working.
    cam_.set_answer("Subscribe", 500, "<html>nope</html>");
    EXPECT_EQ(0, onvif_api_Subscribe(dev.get(), 7));
    EXPECT_EQ(200, curl_post(k_port, second, k_notify_two));

    ASSERT_EQ(1, onvif_api_Unsubscribe(dev.get()));
    EXPECT_EQ(403, curl_post(k_port, second, k_notify_two));
    EXPECT_EQ(3u, seen.count());
}

TEST_F(EventRenewal, IpV6ConsumerAddressIsBracketed)
{
    if (onvif_event_init(1, "::1", k_port, 0, NULL, 0, NULL, NULL, 1, 10) != 1)
        GTEST_SKIP() << "no ::1 in this namespace";
    DevPtr dev((ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE)));
    onvif_SetDevAddr(dev.get(), "::1", 1, 0);     // nothing listens there: the call fails
    onvif_SetTimeout(dev.get(), 500);
    EXPECT_EQ(0, onvif_api_Subscribe(dev.get(), 4));
    std::string want = "http://[::1]:" + std::to_string(k_port) + "/subscription4/";
    EXPECT_EQ(0u, std::string(dev->consumer_addr).find(want)) << dev->consumer_addr;
    EXPECT_EQ(0u, dev->subscribed);
    EXPECT_EQ(nullptr, onvif_event_find_sub(dev.get()));
}

TEST_F(EventRenewal, PullPointIsNotRenewed)
{
    ASSERT_EQ(1, start());
    DevPtr dev = make_device(cam_.port());
    ASSERT_EQ(1, onvif_api_CreatePullPointSubscription(dev.get())) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, dev->pull_point);
    EXPECT_EQ(60, dev->termination_time);
    EXPECT_EQ(nullptr, onvif_event_find_sub(dev.get()));
    std::string sub = dev->subscription_addr;
    EXPECT_EQ(0u, sub.find("http://127.0.0.1:" + std::to_string(cam_.port()) + "/")) << sub;

    tev_PullMessages_RES res;
    memset(&res, 0x5a, sizeof(res));     // cleared by the call
    ASSERT_EQ(1, onvif_api_PullMessages(dev.get(), 5, 10, &res)) << onvif_GetErrString(dev.get());
    int n = 0;
    for (ONVIF_NotificationMessage* m = res.NotificationMessage; m; m = m->next)
        n++;
    EXPECT_EQ(6, n);
    onvif_free_NotificationMessages(&res.NotificationMessage);

    std::vector<CannedRequest> reqs = cam_.requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_NE(std::string::npos, reqs[1].body.find("<tev:Timeout>PT5S</tev:Timeout>")) << reqs[1].body;
    EXPECT_NE(std::string::npos, reqs[1].body.find(sub)) << reqs[1].body;
}

TEST_F(EventRenewal, TermOfOneRenewsOnEveryTick)
{
    ASSERT_EQ(1, start("127.0.0.1"));
    DevPtr dev = make_device(cam_.port());
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    ASSERT_TRUE(wait_for([&] { return count_op("Renew") >= 2; }));

    std::string sub = dev->subscription_addr;
    for (const CannedRequest& r : cam_.requests()) {
        if (r.op != "Renew")
            continue;
        EXPECT_NE(std::string::npos,
                  r.body.find("<wsnt:Renew><wsnt:TerminationTime>PT1S</wsnt:TerminationTime></wsnt:Renew>"))
            << r.body;
        EXPECT_NE(std::string::npos, r.body.find(sub.substr(0, sub.find('&')))) << r.body;
    }
    EXPECT_EQ(1u, dev->subscribed);
}

TEST_F(EventRenewal, RejectedRenewWithCallbackGivesTheSubscriptionUp)
{
    LogCapture log(LOG_LV_ERROR);
    FailSeen fails;
    ASSERT_EQ(1, start("127.0.0.1"));
    onvif_set_subscribe_fail_cb(FailSeen::cb, &fails);
    DevPtr dev = make_device(cam_.port());
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    cam_.fail(CannedFault::SoapFault);

    ASSERT_TRUE(wait_for([&] { return fails.count() >= 1; }));
    // One more whole pass: the device is no longer on the list.
    onvif_event_renew();
    EXPECT_EQ(1u, fails.count());
    EXPECT_EQ(dev.get(), fails.devs[0]);
    EXPECT_EQ(0u, fails.subscribed_at_call);
    EXPECT_EQ(0u, dev->subscribed);
    EXPECT_EQ(nullptr, onvif_event_find_sub(dev.get()));
    EXPECT_EQ(1, count_of(log.text(), "onvif event renew failed, 127.0.0.1\r\n")) << log.text();
}

// As the main window does: the fail callback subscribes the camera again at once.
TEST_F(EventRenewal, FailCallbackMaySubscribeAgain)
{
    ASSERT_EQ(1, start());
    struct Again {
        std::atomic<int> calls{0};
        static int cb(ONVIF_DEVICE* dev, void* user)
        {
            ((Again*)user)->calls++;
            return onvif_api_Subscribe(dev, 2);
        }
    } again;
    onvif_set_subscribe_fail_cb(Again::cb, &again);
    DevPtr dev = make_device(cam_.port());
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    cam_.fail(CannedFault::SoapFault, 1);

    ASSERT_TRUE(wait_for([&] { return again.calls.load() >= 1 && count_op("Subscribe") >= 2; }));
    onvif_event_renew();
    EXPECT_EQ(1u, dev->subscribed);
    EXPECT_NE(nullptr, onvif_event_find_sub(dev.get()));
    onvif_set_subscribe_fail_cb(NULL, NULL);
}

// A fail callback that stops the timer stops the thread it runs on: that thread is still
// joined, by the next stop on another thread, and never left to run on by itself.
TEST_F(EventRenewal, ATimerStoppedFromItsOwnCallbackIsJoinedByTheNextStop)
{
    ASSERT_EQ(1, start("127.0.0.1"));
    struct SelfStop {
        std::promise<void> entered;
        std::promise<void> release;
        std::atomic<int> calls{0};
        static int cb(ONVIF_DEVICE*, void* user)
        {
            SelfStop* s = (SelfStop*)user;
            if (s->calls++ != 0)
                return 0;
            onvif_event_timer_stop();
            s->entered.set_value();
            // The rest of the timer's pass, held until the test lets it go.
            s->release.get_future().wait_for(std::chrono::seconds(20));
            return 0;
        }
    } self;
    onvif_set_subscribe_fail_cb(SelfStop::cb, &self);
    DevPtr dev = make_device(cam_.port());
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    cam_.fail(CannedFault::SoapFault);
    ASSERT_EQ(std::future_status::ready, self.entered.get_future().wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(0u, onvif_event_flags() & ONVIF_EVENT_FLAG_TIMER);

    auto stopped = std::async(std::launch::async, [] { onvif_event_timer_stop(); });
    const bool early = stopped.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    self.release.set_value();
    EXPECT_FALSE(early) << "the stop returned while the stopped timer's thread still ran";
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(20)));
    onvif_set_subscribe_fail_cb(NULL, NULL);
}

TEST_F(EventRenewal, RejectedRenewWithoutCallbackIsRetriedEachPass)
{
    LogCapture log(LOG_LV_ERROR);
    ASSERT_EQ(1, start("127.0.0.1"));
    DevPtr dev = make_device(cam_.port());
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    cam_.fail(CannedFault::SoapFault);

    ASSERT_TRUE(wait_for([&] { return count_of(log.text(), "onvif event renew failed") >= 2; }));
    EXPECT_EQ(1u, dev->subscribed);
    EXPECT_NE(nullptr, onvif_event_find_sub(dev.get()));

    // The camera accepts again: the next renewal succeeds and the lines stop.
    cam_.fail(CannedFault::None);
    onvif_event_renew();
    int lines = count_of(log.text(), "onvif event renew failed");
    int renews = count_op("Renew");
    onvif_event_renew();
    EXPECT_EQ(lines, count_of(log.text(), "onvif event renew failed"));
    EXPECT_GT(count_op("Renew"), renews);
}

TEST_F(EventRenewal, NothingIsRenewedAfterDeinit)
{
    ASSERT_EQ(1, start("127.0.0.1"));
    DevPtr dev = make_device(cam_.port());
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    onvif_event_deinit();
    EXPECT_EQ(0u, onvif_event_flags() & ONVIF_EVENT_FLAG_TIMER);
    cam_.clear_requests();
    onvif_event_renew();
    EXPECT_EQ(0, count_op("Renew"));
    dev->subscribed = 0;    // the camera's subscription is left to expire
}

TEST_F(EventRenewal, DeinitWaitsForARenewOnTheWire)
{
    ASSERT_EQ(1, start("127.0.0.1"));
    DevPtr dev = make_device(cam_.port());
    onvif_SetTimeout(dev.get(), 1500);
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    cam_.fail(CannedFault::Silence);
    ASSERT_TRUE(wait_for([&] { return count_op("Renew") >= 1; }));

    // Returns once the silent call timed out; the record is freed right after.
    onvif_event_deinit();
    EXPECT_EQ(0u, onvif_event_flags());
    dev->subscribed = 0;
    dev.reset();
    cam_.stop();
}

TEST_F(EventRenewal, UnsubscribeDuringARenewWaitsOnlyForThatCall)
{
    ASSERT_EQ(1, start("127.0.0.1"));
    DevPtr dev = make_device(cam_.port());
    onvif_SetTimeout(dev.get(), 1500);
    dev->termination_time = 1;
    ASSERT_EQ(1, onvif_api_Subscribe(dev.get(), 2));
    cam_.fail(CannedFault::Silence, 1);
    ASSERT_TRUE(wait_for([&] { return count_op("Renew") >= 1; }));

    // Another device subscribes while the Renew hangs.
    DevPtr other = make_device(cam_.port());
    ASSERT_EQ(1, onvif_api_Subscribe(other.get(), 3));
    EXPECT_NE(nullptr, onvif_event_find_sub(other.get()));

    // Off the list, then freed: the renewal must be done with the record by then.
    EXPECT_EQ(1, onvif_api_Unsubscribe(dev.get()));
    EXPECT_EQ(nullptr, onvif_event_find_sub(dev.get()));
    dev.reset();
    onvif_event_renew();
}

// ---- the process ends with the timer running ----

// One run takes a second or two (a Renew's time-out); only a hang comes near this.
const int k_exit_run_limit_ms = 20000;

struct ExitCase {
    const char* name;
    const char* what;       // the child's first argument
    const char* how;        // its second
    int code;               // the exit code it must end with
};

class EventExit : public ::testing::TestWithParam<ExitCase> {};

// Nothing stops the timer before the process ends: the timer's thread handle must not be
// destroyed while it runs (an abort, "terminate called without an active exception"), nor
// its condition variables under it.
TEST_P(EventExit, EndsWithItsOwnCodeWhileTheTimerRuns)
{
    const ExitCase& c = GetParam();
    ChildEnd run;
    ASSERT_TRUE(runChild({MARLUNE_EVENT_EXIT, c.what, c.how}, k_exit_run_limit_ms, &run));
    ASSERT_FALSE(run.hung) << "hung at exit\n" << run.err;
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.code)
        << (WIFSIGNALED(run.status) ? std::string("killed by ") + strsignal(WTERMSIG(run.status))
                                    : "exit code " + std::to_string(WEXITSTATUS(run.status)))
        << "\n" << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("terminate called")) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, EventExit,
    ::testing::Values(ExitCase{"ExitWithNothingToRenew", "idle", "exit", 1},
                      ExitCase{"ReturnFromMainWithNothingToRenew", "idle", "return", 0},
                      ExitCase{"ExitWhileARenewIsOnTheWire", "renew", "exit", 1},
                      ExitCase{"ExitFromTheFailCallback", "callback", "exit", 1}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

} // namespace
