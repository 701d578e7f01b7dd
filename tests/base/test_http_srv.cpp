// HTTP(S) server against real clients on 127.0.0.1 (curl, ab) and raw sockets for the cases
// those tools cannot produce on demand (two requests in one segment, silent peers).
#include "http_srv.h"

#include <netinet/tcp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "http/peer.h"
#include "log_capture.h"
#include "net_util.h"
#include "sys_buf.h"
#include "missing_peer.h"

namespace {

// SetUp calls this before each test takes its pool snapshot, so the units created here are part of
// the baseline TearDown compares with.
void init_base()
{
    network_init();
    sys_buf_init(400);
    http_msg_buf_init(400);
}

// A snapshot of the idle units in the three shared buffer pools. A unit that a test or the server
// fails to hand back leaves an idle count below the one taken in SetUp, so comparing two snapshots
// finds leaks without tracking single buffers.
struct PoolCounts {
    uint32_t net, hdrv;
    int msg;
    static PoolCounts now() { return {net_buf_idle_num(), hdrv_buf_idle_num(), http_idle_msg_buf_num()}; }
    bool operator==(const PoolCounts& o) const { return net == o.net && hdrv == o.hdrv && msg == o.msg; }
};

// Counts the threads of this process through the directory entries the kernel keeps for each one,
// the calling thread included. If the directory cannot be opened the result is 0.
int thread_count()
{
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    // A null directory makes the loop end at once instead of reaching readdir. Names starting with
    // a dot are the directory's own entries, not threads.
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            n++;
    if (d)
        closedir(d);
    return n;
}

// The owner of the test server: answers every request with "hello <uri>" (or the size of a
// POSTed body) and frees a client when told it closed.
struct Owner {
    // The callbacks run on the server's receive threads while the test thread reads and changes
    // these fields, hence the atomics.
    std::atomic<int> requests{0}, closes{0}, accepts{0};
    // A test that sets this to 0 has the server close the client after the callback.
    std::atomic<int> ret{1};            // what the message callback returns
    std::atomic<bool> hold{false};      // keep the client, do not answer
    std::atomic<bool> close_after{false};   // answer "Connection: close" and free the client
    // Set by on_msg when hold is on. A test waits for it to become non-null before using the
    // connection from its own thread.
    std::atomic<HTTPCLN*> held{nullptr};
    // Guards tunnel_data, which a receive thread appends to while the test thread compares it.
    std::mutex m;
    std::string tunnel_data;
};

// A null message announces that the connection closed, and this callback then has to free the
// client to give its slot back. With a message, each path frees that message exactly once before
// returning.
int on_msg(HTTPCLN* cln, HTTPMSG* msg, void* user)
{
    Owner* o = (Owner*)user;
    if (!msg) {
        // Counted before the client is freed. A test that has seen all slots come back can
        // therefore read closes without waiting any further.
        o->closes++;
        http_free_used_cln(cln->p_srv, cln);
        return 1;
    }
    // Counted ahead of the branches below, so held and tunnelled requests are included although
    // they get no answer here.
    o->requests++;
    // Switching to data mode makes the bytes that follow the head go to on_data instead of being
    // parsed as further requests.
    if (msg->ctt_type == CTT_RTSP_TUNNELLED) {
        http_set_data_mode(cln, 1);
        http_free_msg(msg);
        return 1;
    }
    // Publishes the client and leaves it open without an answer. The message can go, since the
    // test later needs just the connection to write to.
    if (o->hold) {
        o->held = cln;
        http_free_msg(msg);
        return 1;
    }
    char uri[256] = "";
    http_get_uri(msg, uri, sizeof(uri));
    std::string body = "hello " + std::string(uri);
    // A request with a body is answered with its length and a checksum, so the test can tell that
    // every byte arrived in order without the body being echoed.
    if (msg->ctt_len > 0) {
        const char* b = http_get_ctt(msg);
        uint32_t sum = 0;
        // The unsigned sum wraps on overflow, just as the sum computed in the test does, so long
        // bodies still compare equal. For the body "12" it goes 49, then 49 * 31 + 50 = 1569. A
        // missing body pointer leaves it at 0.
        for (uint32_t i = 0; b && i < msg->ctt_len; i++)
            sum = sum * 31 + (uint8_t)b[i];
        body = "got " + std::to_string(msg->ctt_len) + " sum " + std::to_string(sum);
    }
    // On a kept connection the client finds the end of the answer by Content-Length alone, so it
    // must match the body exactly: "hello /a" gives 8.
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                        (o->close_after ? "\r\nConnection: close\r\n\r\n" : "\r\nConnection: Keep-Alive\r\n\r\n") + body;
    http_srv_cln_tx(cln, reply.data(), (int)reply.size());
    http_free_msg(msg);
    // The answer must be handed to the connection before the client is freed, and cln is not used
    // after this.
    if (o->close_after)
        http_free_used_cln(cln->p_srv, cln);
    return o->ret;
}

// Appends each piece in the order it is delivered, so a test can compare the whole stream however
// it was split.
void on_data(HTTPCLN*, char* data, int len, void* user)
{
    Owner* o = (Owner*)user;
    std::lock_guard<std::mutex> lk(o->m);
    o->tunnel_data.append(data, (size_t)len);
}

int on_accept(HTTPSRV*, struct sockaddr*, void* user)
{
    ((Owner*)user)->accepts++;
    return 1;
}

// Prefers 127.0.0.1, the peer a live subscription would name; every other address is served
// as usual.
int prefer_loopback(HTTPSRV*, struct sockaddr* sa, void* user)
{
    ((Owner*)user)->accepts++;
    return sa->sa_family == AF_INET && ((sockaddr_in*)sa)->sin_addr.s_addr == htonl(INADDR_LOOPBACK)
               ? HTTP_SRV_ACCEPT_PREFER
               : HTTP_SRV_ACCEPT_OK;
}

// The receive threads take and return slots meanwhile, so the list is counted under its own lock.
// The result may be out of date on return, which is why tests poll it.
uint32_t free_slots(HTTPSRV* srv)
{
    pps_wait_mutex(srv->cln_fl);
    uint32_t n = pps_node_count(srv->cln_fl);
    pps_post_mutex(srv->cln_fl);
    return n;
}

// Each test starts a server with start() or http_srv_init, drives it from the test thread and
// leaves stopping it to TearDown, which also checks that threads and pool units are back at the
// level SetUp recorded. A test that calls http_srv_init itself has to set started_, or the server
// is not stopped.
class HttpSrv : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_base();
        pools_ = PoolCounts::now();
        // ThreadSanitizer starts its own background thread with the process's first thread: let
        // that happen before the count, or the first test run in a process never gets back to it.
        pid_t tid = 0;
        std::thread([&tid] { tid = (pid_t)syscall(SYS_gettid); }).join();
        // join returns once the thread let go of its stack, before the kernel drops its entry:
        // counted then, it stayed in the baseline and every later count was one short of it.
        const std::string entry = "/proc/self/task/" + std::to_string(tid);
        EXPECT_TRUE(peer::wait_for([&] { return access(entry.c_str(), F_OK) != 0; }));
        threads_ = thread_count();
    }
    // The server is stopped first, since its threads and any client still open would otherwise
    // count as leftovers. A test that has stopped the server itself clears started_ so that it is
    // not stopped twice.
    void TearDown() override
    {
        if (started_)
            http_srv_deinit(&srv_);
        EXPECT_TRUE(peer::wait_for([&] { return thread_count() == threads_; }, 30000)) << "receive threads left";
        EXPECT_TRUE(PoolCounts::now() == pools_) << "pool units not returned";
    }
    // Takes a new free port on every call, so a test can start several servers one after another.
    // The callbacks are attached after a successful start, and before any test connection is made.
    bool start(uint32_t max_cln = 100, int https = 0, const std::string& cert = "", const std::string& key = "")
    {
        port_ = peer::free_port();
        started_ = http_srv_init(&srv_, "127.0.0.1", (uint16_t)port_, max_cln, https, cert.c_str(), key.c_str(), 0);
        if (started_) {
            http_srv_set_msg_cb(&srv_, on_msg, &owner_);
            http_srv_set_data_cb(&srv_, on_data, &owner_);
            http_srv_set_accept_cb(&srv_, on_accept, &owner_);
        }
        return started_;
    }
    std::string url(const std::string& path, bool https = false) const
    {
        return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Polls because a slot comes back on a receive thread some time after the test closed its end.
    bool all_slots_back() { return peer::wait_for([&] { return free_slots(&srv_) == srv_.max_cln_nums; }, 5000); }

    int raw_connect()
    {
        return tcp_connect_host("127.0.0.1", port_, 2000);
    }
    // A connection from src, another address of the namespace's loopback.
    int raw_connect_from(const char* src)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{}, d{};
        a.sin_family = d.sin_family = AF_INET;
        inet_pton(AF_INET, src, &a.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &d.sin_addr);
        d.sin_port = htons((uint16_t)port_);
        // The steps run left to right and stop at the first failure. The result is then -1, and a
        // socket that was already created is closed.
        if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || connect(fd, (sockaddr*)&d, sizeof(d)) != 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        return fd;
    }
    uint32_t used() { return srv_.max_cln_nums - free_slots(&srv_); }
    // Fills n slots with connections that say nothing, each accepted before the next comes, so
    // their ages are in connect order. Fails the case when one is not taken.
    void connect_idle(int* fds, int n)
    {
        for (int i = 0; i < n; i++) {
            fds[i] = raw_connect();
            // A failed ASSERT leaves this helper but not the test that called it, so callers wrap
            // the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_GE(fds[i], 0);
            ASSERT_TRUE(peer::wait_for([&] { return used() == (uint32_t)i + 1; }));
        }
    }
    // True when nothing arrives and the peer keeps the connection for ms.
    static bool stays_open(int fd, int ms)
    {
        // An end of stream makes the socket readable just as data does, so poll returns 0 only
        // when the whole wait passed with neither. An error from poll also counts as not open.
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
    // would end the whole test process.
    static bool ask(int fd, const std::string& path)
    {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        return send(fd, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size();
    }
    // True when what arrives on fd within ms.
    static bool answered(int fd, const std::string& what, int ms = 15000)
    {
        // Text is collected across the polls, so an answer split over several reads is still
        // found. The bytes are consumed, and a later call on the same socket does not see them
        // again.
        std::string got;
        return peer::wait_for([&] {
            read_to_close(fd, &got, 20);
            return got.find(what) != std::string::npos;
        }, ms);
    }
    // Reads until the peer closes or ms pass; true when it closed.
    static bool read_to_close(int fd, std::string* got, int ms)
    {
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            // Waiting in slices of 50 ms lets the loop look at the deadline again. A call with a
            // smaller ms, such as 20, can therefore take about 50 ms when nothing arrives.
            if (poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            // Both an orderly end (0) and an error such as a reset (-1) count as closed. Tests
            // that must tell the two apart look at the socket's error state themselves.
            if (n <= 0)
                return true;
            // A null got discards the data, for callers interested in the close alone.
            if (got)
                got->append(buf, (size_t)n);
        }
        return false;
    }

    // Zeroed for each test, because gtest builds a new fixture object every time.
    HTTPSRV srv_{};
    Owner owner_;
    bool started_ = false;
    int port_ = 0;
    PoolCounts pools_{};
    int threads_ = 0;
};

TEST_F(HttpSrv, CurlRequestsKeepAliveAndNext)
{
    ASSERT_TRUE(start());
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string want;
        int want_accepts;
    };
    // One expected accept per row, even with two URLs, shows that the server kept the connection
    // open between requests. A server closing after each answer would give 2 in the second and
    // third rows.
    const Row rows[] = {
        {"one_get", {url("/a")}, "hello /a", 1},
        {"two_urls_share_a_connection", {url("/a"), url("/b")}, "hello /ahello /b", 1},
        {"next_shares_a_connection", {url("/a"), "--next", url("/c?x=1")}, "hello /ahello /c?x=1", 1},
        {"http10_get", {"-0", url("/old")}, "hello /old", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only accepts starts afresh for each row. The totals after the loop cover all rows: 1 + 2
        // + 2 + 1 = 6 requests over 4 connections.
        owner_.accepts = 0;
        std::vector<std::string> argv = {"curl", "-s", "--max-time", "20"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::string out;
        EXPECT_EQ(peer::run(argv, &out), 0);
        EXPECT_EQ(out, r.want);
        EXPECT_EQ(owner_.accepts.load(), r.want_accepts);
    }
    EXPECT_EQ(owner_.requests.load(), 6);
    EXPECT_TRUE(all_slots_back());
    EXPECT_EQ(owner_.closes.load(), 4) << "every closed client is announced once";
}

TEST_F(HttpSrv, PostBodiesUpToTheLimit)
{
    ASSERT_TRUE(start());
    peer::TempDir dir;
    struct Row {
        const char* name;
        size_t size;
        bool want_ok;
    };
    // The last two rows stand on either side of the limit, one byte apart, so an off-by-one in the
    // comparison shows up.
    const Row rows[] = {
        {"fits_the_record_buffer", 1000, true},
        {"one_heap_buffer", 300000, true},
        {"at_the_limit", HTTP_SRV_MAX_BODY, true},
        {"over_the_limit_is_refused", HTTP_SRV_MAX_BODY + 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string body(r.size, 'x');
        // Repeating the digits 0 to 9 makes neighbouring bytes differ, so swapped or shifted data
        // changes the checksum. A body of equal bytes would hide that.
        for (size_t i = 0; i < r.size; i++)
            body[i] = (char)('0' + i % 10);
        uint32_t sum = 0;
        for (char c : body)
            sum = sum * 31 + (uint8_t)c;
        peer::write_file(dir / "body.bin", body);
        std::string out;
        int rc = peer::run({"curl", "-s", "--max-time", "20", "-H", "Content-Type: application/octet-stream",
                            "--data-binary", "@" + (dir / "body.bin"), url("/echo")},
                           &out);
        if (r.want_ok) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(out, "got " + std::to_string(r.size) + " sum " + std::to_string(sum));
        } else {
            // The refused upload must fail in curl and also leave no output, so an answer from
            // on_msg would be noticed.
            EXPECT_NE(rc, 0);
            EXPECT_EQ(out, "");
        }
    }
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, TwoRequestsInOneSegmentAreBothServed)
{
    ASSERT_TRUE(start());
    int fd = raw_connect();
    ASSERT_GE(fd, 0);
    // Both heads go out in a single send, so the server can find the second request already in its
    // buffer after handling the first. If it then waited for new data before parsing on, /two
    // would stay unanswered.
    std::string two = "GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), (ssize_t)two.size());
    std::string got;
    // The result is left unchecked here. If the wait runs out, the checks below fail and print
    // what did arrive.
    peer::wait_for([&] {
        read_to_close(fd, &got, 50);
        return got.find("hello /two") != std::string::npos;
    });
    close(fd);
    size_t a = got.find("hello /one"), b = got.find("hello /two");
    EXPECT_NE(a, std::string::npos) << got;
    EXPECT_NE(b, std::string::npos) << got;
    // Pipelined requests carry no identifier, so a client matches answers to requests purely by
    // their order.
    EXPECT_LT(a, b);
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, AbWith200ConcurrentClients)
{
    if (!peer::have_tool("/usr/bin/ab"))
        MISSING_PEER() << "ab missing";
    // 250 slots leave room for the 200 clients, so no connection has to be dropped to make room
    // for another.
    ASSERT_TRUE(start(250));
    http_srv_set_limits(&srv_, 0, 250);   // ab's 200 clients share one address
    // Agrees with 250 / 60 + 1 = 4 + 1 = 5 in integer arithmetic, the same rule the rows of
    // ThreadsPerSlotRange follow.
    EXPECT_EQ(srv_.rx_num, 5u);
    std::string out;
    EXPECT_EQ(peer::run({"ab", "-q", "-k", "-n", "4000", "-c", "200", "-s", "30", url("/ab")}, &out, 300000), 0);
    EXPECT_NE(out.find("Complete requests:      4000"), std::string::npos) << out;
    EXPECT_NE(out.find("Failed requests:        0"), std::string::npos) << out;
    EXPECT_EQ(owner_.requests.load(), 4000);
    EXPECT_TRUE(all_slots_back());
    // Compared with accepts rather than 200, since the check is that each accepted connection is
    // announced as closed, however many ab opened.
    EXPECT_EQ(owner_.closes.load(), owner_.accepts.load());
}

TEST_F(HttpSrv, IdleClientsAreClosedWithOrWithoutKeepAlive)
{
    ASSERT_TRUE(start());
    // Both limits are short enough to pass within the 6000 ms waits below. The test closes neither
    // socket before those waits, so the close they see comes from the server.
    http_srv_set_idle(&srv_, 1, 2);
    int silent = raw_connect();
    int ka = raw_connect();
    ASSERT_GE(silent, 0);
    ASSERT_GE(ka, 0);
    std::string req = "GET /ka HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n";
    send(ka, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    EXPECT_TRUE(read_to_close(ka, &got, 6000));
    EXPECT_NE(got.find("hello /ka"), std::string::npos);
    EXPECT_TRUE(read_to_close(silent, nullptr, 6000)) << "a client that never spoke must time out too";
    close(silent);
    close(ka);
    EXPECT_TRUE(all_slots_back());
    EXPECT_EQ(owner_.closes.load(), 2);
}

TEST_F(HttpSrv, OnePeerAddressHoldsAtMostItsShareOfSlots)
{
    // With 10 slots and a share of 3, a refused fourth connection is due to the address limit and
    // not to a lack of slots.
    ASSERT_TRUE(start(10));
    http_srv_set_limits(&srv_, 0, 3);
    int held[3];
    for (int& fd : held) {
        fd = raw_connect_from("127.0.0.2");
        ASSERT_GE(fd, 0);
    }
    // All three must hold their slots before the fourth connects. Otherwise the fourth might be
    // counted before one of them.
    ASSERT_TRUE(peer::wait_for([&] { return used() == 3; }));
    int extra = raw_connect_from("127.0.0.2");
    ASSERT_GE(extra, 0);
    EXPECT_TRUE(read_to_close(extra, nullptr, 2000)) << "the fourth connection of one address is refused";
    // Refusing the extra connection must not cost the same address those it already holds.
    for (int fd : held)
        EXPECT_TRUE(stays_open(fd, 50));
    std::string out;
    EXPECT_EQ(peer::run({"curl", "-s", "--max-time", "20", url("/other")}, &out), 0);
    EXPECT_EQ(out, "hello /other") << "another address is served";
    close(extra);
    for (int fd : held)
        close(fd);
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, AWholeRequestMustArriveWithinTheDeadline)
{
    ASSERT_TRUE(start());
    http_srv_set_limits(&srv_, 1000, 0);
    http_srv_set_idle(&srv_, 5, 0);
    struct Row {
        const char* name;
        std::vector<std::string> pieces;   // sent 200 ms apart
        bool first_served;                 // a request before the pieces, then a pause
        bool want_served;
    };
    std::string trickle = "GET /slow HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    std::vector<std::string> loris;
    // Sent one character at a time, the 37 characters and the final blank line make 38 pieces. At
    // 200 ms each that is about 7.6 s, far past the 1000 ms deadline, although the connection is
    // never quiet for long.
    for (char c : trickle)
        loris.push_back(std::string(1, c));
    loris.push_back("\r\n\r\n");
    // In the last row the 900 ms pause plus the 200 ms gap between the pieces makes 1100 ms. A
    // deadline counted from the previous answer would have passed, while one counted from the
    // first byte of the new request has used about 200 ms.
    const Row rows[] = {
        {"trickling head outlasts the deadline", loris, false, false},
        {"silent connection", {}, false, false},
        {"three pieces inside the deadline", {"GET /pie", "ces HTTP/1.1\r\nHo", "st: x\r\n\r\n"}, false, true},
        {"next request after a pause counts from its first byte",
         {"GET /late HTTP/1.1\r\n", "Host: x\r\n\r\n"}, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int fd = raw_connect();
        ASSERT_GE(fd, 0);
        std::string got;
        if (r.first_served) {
            std::string first = "GET /first HTTP/1.1\r\nHost: x\r\n\r\n";
            send(fd, first.data(), first.size(), MSG_NOSIGNAL);
            ASSERT_TRUE(peer::wait_for([&] {
                read_to_close(fd, &got, 20);
                return got.find("hello /first") != std::string::npos;
            }));
            EXPECT_TRUE(stays_open(fd, 900)) << "a kept-alive connection may pause";
        }
        bool closed = false;
        for (const std::string& piece : r.pieces) {
            // The read is also the 200 ms gap between pieces, and it collects anything the server
            // sends meanwhile. A failed send or a close during the gap ends the sending early.
            if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != (ssize_t)piece.size() ||
                read_to_close(fd, &got, 200)) {
                closed = true;
                break;
            }
        }
        if (r.want_served) {
            EXPECT_FALSE(closed);
            EXPECT_TRUE(peer::wait_for([&] {
                read_to_close(fd, &got, 20);
                // The last "hello /" must not belong to the answer to /first. With both answers
                // present the two positions differ. In a row without a first request, rfind for
                // /first gives npos, which differs from any position found.
                return got.find("hello /") != std::string::npos && got.rfind("hello /first") != got.rfind("hello /");
            })) << got;
        } else {
            // When the close was already seen during the sending there is nothing left to wait
            // for. The silent row sends no pieces, so its close has to be seen by this read.
            EXPECT_TRUE(closed || read_to_close(fd, &got, 3000));
            EXPECT_EQ(got.find("hello /slow"), std::string::npos);
        }
        close(fd);
    }
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, BeyondTheSlotsConnectionsWaitAndTheOldestMakesRoom)
{
    ASSERT_TRUE(start(4));
    // The address share is set far above the five connections used here, so the slot count is the
    // one limit in play.
    http_srv_set_limits(&srv_, 0, 100);
    int silent[4];
    ASSERT_NO_FATAL_FAILURE(connect_idle(silent, 4));
    // The kernel completes the connection in the listen backlog, so connecting succeeds although
    // all four slots are taken.
    int late = raw_connect();
    ASSERT_GE(late, 0);
    std::string req = "GET /late HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(send(late, req.data(), req.size(), MSG_NOSIGNAL), (ssize_t)req.size());
    std::string got;
    // Ends on a close as well as on the answer, so a refused connection fails at the check below
    // without waiting for the full timeout.
    EXPECT_TRUE(peer::wait_for([&] {
        if (read_to_close(late, &got, 20))
            return true;
        return got.find("hello /late") != std::string::npos;
    }));
    EXPECT_NE(got.find("hello /late"), std::string::npos) << "waited in the backlog, not reset: " << got;
    // By the time /late is answered the slot has already changed hands, so a short wait is enough
    // here.
    EXPECT_TRUE(read_to_close(silent[0], nullptr, 100)) << "the oldest idle connection made room";
    for (int i = 1; i < 4; i++)
        EXPECT_TRUE(stays_open(silent[i], 20)) << i;
    close(late);
    for (int fd : silent)
        close(fd);
    EXPECT_TRUE(all_slots_back());
}

// A peer that sends its next request on a connection just dropped to make room (it had not
// seen the end yet) meets an orderly close it can retry after, not a reset.
TEST_F(HttpSrv, ARequestMeetingTheMadeRoomIsNotReset)
{
    ASSERT_TRUE(start(2));
    http_srv_set_limits(&srv_, 0, 100);
    int idle[2];
    ASSERT_NO_FATAL_FAILURE(connect_idle(idle, 2));
    int late = raw_connect();
    ASSERT_TRUE(ask(late, "/late"));
    EXPECT_TRUE(answered(late, "hello /late"));
    // Reading the end first makes sure the server has closed its side before the next request is
    // written.
    ASSERT_TRUE(read_to_close(idle[0], nullptr, 5000)) << "the older idle connection made room";
    ASSERT_TRUE(ask(idle[0], "/after-the-end"));
    // Ends this side as well, so that both directions are finished and the connection can reach
    // its final state.
    shutdown(idle[0], SHUT_WR);
    auto state = [](int fd) {
        struct tcp_info ti {};
        socklen_t len = sizeof(ti);
        return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 ? (int)ti.tcpi_state : -1;
    };
    // As the side that closes second, this socket goes to the closed state without a TIME_WAIT
    // period. A reset ends in the same state, so the pending error read next is what tells the two
    // apart.
    EXPECT_TRUE(peer::wait_for([&] { return state(idle[0]) == TCP_CLOSE; })) << "state " << state(idle[0]);
    int err = 0;
    socklen_t len = sizeof(err);
    ASSERT_EQ(getsockopt(idle[0], SOL_SOCKET, SO_ERROR, &err, &len), 0);
    EXPECT_EQ(err, 0) << "the connection was reset: " << strerror(err);
    EXPECT_TRUE(stays_open(idle[1], 20));
    for (int fd : {idle[0], idle[1], late})
        close(fd);
    EXPECT_TRUE(all_slots_back());
}

// Making room for a waiting connection never cuts a request waiting for its answer, however
// long the owner takes: the idle connection goes, though it came later.
TEST_F(HttpSrv, BeyondTheSlotsARequestAwaitingItsAnswerIsNotCut)
{
    ASSERT_TRUE(start(2));
    http_srv_set_limits(&srv_, 0, 100);
    owner_.hold = true;
    int busy = raw_connect();
    ASSERT_TRUE(ask(busy, "/busy"));
    ASSERT_TRUE(peer::wait_for([&] { return owner_.held.load() != nullptr; }));
    // Cleared once the busy request is held, so that /late is answered in the normal way. Clearing
    // it earlier could let /busy be answered too.
    owner_.hold = false;
    int idle = raw_connect();
    ASSERT_TRUE(peer::wait_for([&] { return used() == 2; }));
    int late = raw_connect();
    ASSERT_TRUE(ask(late, "/late"));
    EXPECT_TRUE(answered(late, "hello /late"));
    EXPECT_TRUE(read_to_close(idle, nullptr, 5000)) << "the idle connection made room";
    const std::string answer = "HTTP/1.1 204 No Content\r\n\r\n";
    // The held pointer is still usable because the server did not close this client and nobody has
    // freed it.
    EXPECT_EQ(http_srv_cln_tx(owner_.held, answer.data(), (int)answer.size()), (int)answer.size());
    EXPECT_TRUE(answered(busy, answer)) << "the request under way kept its connection";
    for (int fd : {busy, idle, late})
        close(fd);
    EXPECT_TRUE(all_slots_back());
}

// A preferred peer is never refused for its address's count, takes the slots kept for it,
// has other peers' connections cut when none is free, and otherwise waits, accepted, for one;
// other peers get what is left above the reserve and are closed at accept beyond it.
TEST_F(HttpSrv, PreferredPeersComeFirst)
{
    ASSERT_TRUE(start(6));
    http_srv_set_accept_cb(&srv_, prefer_loopback, &owner_);
    // With 4 of the 6 slots reserved, other peers can hold 6 - 4 = 2.
    http_srv_set_reserve(&srv_, 4);
    // Per address at most 2; no deadline or idle limit within the test, so no slot frees by
    // itself.
    http_srv_set_limits(&srv_, 600000, 2);
    http_srv_set_idle(&srv_, 600, 600);

    int other1 = raw_connect_from("127.0.0.2");
    ASSERT_TRUE(peer::wait_for([&] { return used() == 1; }));
    int other2 = raw_connect_from("127.0.0.3");
    ASSERT_TRUE(peer::wait_for([&] { return used() == 2; }));
    // Each of the three comes from its own address, so the limit of 2 per address cannot be what
    // closes this one.
    int other3 = raw_connect_from("127.0.0.4");
    EXPECT_TRUE(read_to_close(other3, nullptr, 5000)) << "no room for others above the reserve";
    EXPECT_EQ(used(), 2u);

    // Four from the preferred address, beyond its per-address count, fill the reserve.
    std::vector<int> pref;
    // Four connections are twice the per-address count of 2. Together with the two others they
    // fill all 6 slots.
    for (int i = 0; i < 4; i++) {
        pref.push_back(raw_connect());
        ASSERT_TRUE(ask(pref.back(), "/p" + std::to_string(i)));
        EXPECT_TRUE(answered(pref.back(), "hello /p" + std::to_string(i))) << i;
    }
    EXPECT_EQ(used(), 6u);

    // Every slot taken: the next preferred ones have the others cut, oldest first.
    for (int i = 4; i < 6; i++) {
        pref.push_back(raw_connect());
        ASSERT_TRUE(ask(pref.back(), "/p" + std::to_string(i)));
        EXPECT_TRUE(answered(pref.back(), "hello /p" + std::to_string(i))) << i;
        // The request with i = 4 costs other1 its connection and i = 5 costs other2, in the order
        // the two arrived.
        EXPECT_TRUE(read_to_close(i == 4 ? other1 : other2, nullptr, 5000)) << i;
    }

    // Only preferred ones left: the next waits, accepted, and gets the first slot that frees.
    int waiting = raw_connect();
    ASSERT_TRUE(ask(waiting, "/waited"));
    // Silence for 300 ms shows that the connection is neither refused nor answered yet.
    EXPECT_TRUE(stays_open(waiting, 300));
    close(pref[0]);
    EXPECT_TRUE(answered(waiting, "hello /waited"));

    // Nothing frees: after its wait it is told to come back later, never reset.
    int late = raw_connect();
    ASSERT_TRUE(ask(late, "/late"));
    std::string got;
    EXPECT_TRUE(read_to_close(late, &got, HTTP_SRV_PENDING_MS + 10000));
    // Position 0 means the 503 is the first thing sent, with no other answer before it.
    EXPECT_EQ(got.find("HTTP/1.1 503 Service Unavailable\r\n"), 0u) << got;
    EXPECT_NE(got.find("\r\nRetry-After: 1\r\n"), std::string::npos) << got;

    for (int fd : {other1, other2, other3, waiting, late})
        close(fd);
    // Starts at 1 because pref[0] was closed above. Its descriptor number may have been reused
    // since, and closing it again could hit another socket.
    for (size_t i = 1; i < pref.size(); i++)
        close(pref[i]);
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, CallbackReturningZeroClosesTheClient)
{
    ASSERT_TRUE(start());
    owner_.ret = 0;
    int fd = raw_connect();
    std::string req = "GET /z HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    EXPECT_TRUE(read_to_close(fd, &got, 3000));
    // on_msg sends its answer before returning 0, so closing the client must not lose that answer.
    EXPECT_NE(got.find("hello /z"), std::string::npos);
    close(fd);
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, OwnerFreesAnOpenClientFromItsOwnThread)
{
    ASSERT_TRUE(start());
    owner_.hold = true;
    int fd = raw_connect();
    std::string req = "GET /held HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(peer::wait_for([&] { return owner_.held.load() != nullptr; }));
    HTTPCLN* cln = owner_.held;
    std::string late = "HTTP/1.1 204 No Content\r\n\r\n";
    // The answer is sent from the test thread, outside any callback, and before the free, after
    // which cln must not be used.
    EXPECT_EQ(http_srv_cln_tx(cln, late.data(), (int)late.size()), (int)late.size());
    http_free_used_cln(&srv_, cln);
    std::string got;
    EXPECT_TRUE(read_to_close(fd, &got, 3000));
    EXPECT_EQ(got, late);
    close(fd);
    // Waiting for the slots first gives a mistaken close announcement time to arrive before closes
    // is checked.
    EXPECT_TRUE(all_slots_back());
    EXPECT_EQ(owner_.closes.load(), 0) << "a client its owner freed is not announced again";
}

// An answer that ends the connection gives the slot back at once; what the peer still sends
// is read and dropped, so no reset answers it, and a peer that never closes is let go.
TEST_F(HttpSrv, ClosingAnswerLingersWithoutHoldingTheSlot)
{
    // With a single slot, the second connection can be served only if the first gave its slot back
    // while its socket was still open on this side.
    ASSERT_TRUE(start(1));
    owner_.close_after = true;
    int a = raw_connect();
    ASSERT_GE(a, 0);
    ASSERT_TRUE(ask(a, "/first"));
    std::string got;
    ASSERT_TRUE(read_to_close(a, &got, 5000));
    EXPECT_NE(got.find("hello /first"), std::string::npos);
    // Written after the answer, as by a peer whose next request was under way.
    ASSERT_TRUE(ask(a, "/late"));
    // The one slot serves another meanwhile.
    int b = raw_connect();
    ASSERT_GE(b, 0);
    ASSERT_TRUE(ask(b, "/second"));
    got.clear();
    EXPECT_TRUE(read_to_close(b, &got, 5000));
    EXPECT_NE(got.find("hello /second"), std::string::npos);
    close(b);
    // A reset in answer to the late bytes would fail this write.
    errno = 0;
    EXPECT_EQ(1, send(a, "\r", 1, MSG_NOSIGNAL)) << "the late request met a closed socket: " << strerror(errno);
    char c;
    // Writing on and never closing, the peer is let go in the end.
    EXPECT_TRUE(peer::wait_for([&] {
        // Either call may be the one to report the end: a send that fails, or a receive that finds
        // the reset. An orderly end makes recv return 0, which does not stop the wait.
        return send(a, "x", 1, MSG_NOSIGNAL) < 0 || (recv(a, &c, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET);
    }, 15000));
    close(a);
    // The bytes of /late were dropped and not served, so just /first and /second count.
    EXPECT_EQ(owner_.requests.load(), 2);
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, WithoutCallbackClosedSlotsStillComeBack)
{
    port_ = peer::free_port();
    // Calls http_srv_init directly because start() would attach the callbacks this test has to do
    // without.
    started_ = http_srv_init(&srv_, "127.0.0.1", (uint16_t)port_, 10, 0, nullptr, nullptr, 0);
    ASSERT_TRUE(started_);
    for (int i = 0; i < 3; i++) {
        int fd = raw_connect();
        std::string req = "GET / HTTP/1.1\r\n\r\n";
        send(fd, req.data(), req.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(read_to_close(fd, nullptr, 3000)) << "no one takes the request: the client is closed";
        close(fd);
    }
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpSrv, TunnelledRequestHandsOverAndFollowingBytesAreRaw)
{
    ASSERT_TRUE(start());
    int fd = raw_connect();
    std::string req =
        "POST /tunnel HTTP/1.0\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: 32767\r\n\r\nREQ1";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    // Keeps REQ2 out of the segment that carries the head, so both ways are covered: raw bytes
    // that come with the request and raw bytes that come after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(fd, "REQ2", 4, MSG_NOSIGNAL);
    EXPECT_TRUE(peer::wait_for([&] {
        std::lock_guard<std::mutex> lk(owner_.m);
        return owner_.tunnel_data == "REQ1REQ2";
    }));
    close(fd);
    EXPECT_TRUE(all_slots_back());
    // The later bytes must not be taken for another request.
    EXPECT_EQ(owner_.requests.load(), 1);
}

TEST_F(HttpSrv, CredentialsNeverReachTheLog)
{
    // Capturing starts before the server does and at debug level, so the detailed request logging
    // is included.
    LogCapture cap(LOG_LV_DEBUG);
    ASSERT_TRUE(start());
    int fd = raw_connect();
    std::string req = "GET /s HTTP/1.1\r\nHost: x\r\nAuthorization: Digest username=\"alice\", "
                      "response=\"6629fae49393a05397450978507c4ef1\"\r\nConnection: close\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    peer::wait_for([&] {
        read_to_close(fd, &got, 50);
        return got.find("hello /s") != std::string::npos;
    });
    close(fd);
    EXPECT_TRUE(all_slots_back());
    // Shows that this request really was logged and captured. Without it, the absence checked next
    // would prove nothing.
    EXPECT_TRUE(cap.contains("RX << GET /s HTTP/1.1"));
    EXPECT_FALSE(cap.contains("6629fae49393a05397450978507c4ef1"));
}

TEST_F(HttpSrv, ThreadsPerSlotRange)
{
    struct Row {
        uint32_t max_cln, want_threads;
    };
    // The rows sit around the steps of max_cln / 60 + 1 in integer arithmetic: 59 gives 1, 60
    // gives 2, 100 gives 2 and 121 gives 3.
    const Row rows[] = {{1, 1}, {59, 1}, {60, 2}, {100, 2}, {121, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.max_cln);
        ASSERT_TRUE(start(r.max_cln));
        EXPECT_EQ(srv_.rx_num, r.want_threads);
        EXPECT_TRUE(peer::wait_for([&] { return thread_count() == threads_ + (int)r.want_threads; }));
        http_srv_deinit(&srv_);
        // Tells TearDown that this server is already stopped. The next round sets it again through
        // start().
        started_ = false;
        EXPECT_TRUE(peer::wait_for([&] { return thread_count() == threads_; })) << "deinit must stop every thread";
    }
}

// Deinit returns only once its receive threads ended: none runs on, unowned, into the exit.
// Their last step writes the exit line; while the log is held, none can end.
TEST_F(HttpSrv, DeinitReturnsOnlyOnceItsThreadsEnded)
{
    LogCapture log(LOG_LV_DEBUG);
    ASSERT_TRUE(start(100));
    ASSERT_EQ(2u, srv_.rx_num);
    log_lock_start("%s", "held while the server stops\n");
    // Runs on its own thread because the call is expected to block for as long as the log is held,
    // and this thread has to release it.
    auto stopped = std::async(std::launch::async, [this] { http_srv_deinit(&srv_); });
    const bool early = stopped.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    // Released before any check, since the future from std::async waits in its destructor. Leaving
    // the test with the log still held would block there for good.
    log_lock_end("%s", "");
    EXPECT_FALSE(early) << "deinit returned while its receive threads still ran";
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(20)));
    started_ = false;
    const std::string text = log.text();
    size_t exits = 0;
    // Each search starts one character past the last match, so every exit line is counted once.
    // The two receive threads should give two.
    for (size_t at = text.find("http_rx_thread, exit"); at != std::string::npos;
         at = text.find("http_rx_thread, exit", at + 1))
        exits++;
    EXPECT_EQ(2u, exits) << text;
}

// The test namespace has loopback only, like a workstation that starts before its network.
TEST_F(HttpSrv, AnyAddressListensWithLoopbackOnly)
{
    port_ = peer::free_port();
    // With no address given, both the IPv4 and the IPv6 listener must open, which the two
    // descriptors below confirm.
    started_ = http_srv_init(&srv_, nullptr, (uint16_t)port_, 10, 0, nullptr, nullptr, 1);
    ASSERT_TRUE(started_);
    EXPECT_GE(srv_.sfd, 0);
    EXPECT_GE(srv_.sfd6, 0);
    http_srv_set_msg_cb(&srv_, on_msg, &owner_);
    for (std::string url : {"http://127.0.0.1:" + std::to_string(port_) + "/v4",
                            "http://[::1]:" + std::to_string(port_) + "/v6"}) {
        std::string out;
        // The -g option turns off curl's own pattern matching in URLs, so the brackets around the
        // IPv6 address are taken literally.
        EXPECT_EQ(peer::run({"curl", "-s", "-g", "--max-time", "20", url}, &out), 0) << url;
        // The text from the last slash on is the path, so "/v4" expects "hello /v4".
        EXPECT_EQ(out, "hello " + url.substr(url.rfind('/'))) << url;
    }
}

TEST_F(HttpSrv, Ipv6ListenerAndClientAddresses)
{
    port_ = peer::free_port();
    started_ = http_srv_init(&srv_, "::1", (uint16_t)port_, 10, 0, nullptr, nullptr, 1);
    ASSERT_TRUE(started_);
    // An IPv6 address opens the IPv6 listener alone and leaves the IPv4 descriptor marked invalid.
    EXPECT_EQ(srv_.sfd, INVALID_SOCKET_FD);
    EXPECT_GE(srv_.sfd6, 0);
    http_srv_set_msg_cb(&srv_, on_msg, &owner_);
    std::string out;
    EXPECT_EQ(peer::run({"curl", "-s", "-g", "--max-time", "20", "http://[::1]:" + std::to_string(port_) + "/v6"}, &out), 0);
    EXPECT_EQ(out, "hello /v6");

    // Holding the request keeps the client open, so its addresses can be read from the test
    // thread.
    owner_.hold = true;
    int fd = tcp_connect_host("::1", port_, 2000);
    ASSERT_GE(fd, 0);
    std::string req = "GET /held HTTP/1.1\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(peer::wait_for([&] { return owner_.held.load() != nullptr; }));
    struct sockaddr* local = nullptr;
    struct sockaddr* peer_addr = nullptr;
    EXPECT_EQ(http_get_cln_addr(owner_.held, &local, &peer_addr), 1);
    ASSERT_TRUE(local && peer_addr);
    EXPECT_EQ(local->sa_family, AF_INET6);
    EXPECT_EQ(get_sockaddr_port(local), (uint32_t)port_);
    EXPECT_EQ(peer_addr->sa_family, AF_INET6);
    // The server then announces the close, and on_msg frees the held client.
    close(fd);
    EXPECT_TRUE(all_slots_back());
}

// ---------------------------------------------------------------- HTTPS

class HttpsSrv : public HttpSrv {
protected:
    // The base setup runs first, as it starts the base libraries and records the levels TearDown
    // checks against.
    void SetUp() override
    {
        HttpSrv::SetUp();
        if (!peer::have_tool("/usr/bin/openssl"))
            MISSING_PEER() << "openssl missing";
        ASSERT_TRUE(peer::make_certs(dir_.path(), &certs_));
    }
    peer::TempDir dir_;
    peer::Certs certs_;
};

TEST_F(HttpsSrv, CurlOverTlsWhileAnotherHandshakeStalls)
{
    ASSERT_TRUE(start(100, 1, certs_.srv, certs_.srv_key));
    http_srv_set_idle(&srv_, 1, 2);
    // This connection holds a slot with its handshake unfinished while curl is served, so a server
    // that waited on one handshake at a time would keep curl waiting.
    int stalled = raw_connect();   // connects and never says hello
    ASSERT_GE(stalled, 0);
    std::string out;
    // Trusting the test's own CA makes curl check the server's certificate instead of skipping the
    // check.
    EXPECT_EQ(peer::run({"curl", "-s", "--max-time", "20", "--cacert", certs_.ca, url("/tls1", true), url("/tls2", true)},
                        &out),
              0);
    EXPECT_EQ(out, "hello /tls1hello /tls2");
    EXPECT_TRUE(read_to_close(stalled, nullptr, 6000)) << "a stalled handshake is dropped after its limit";
    close(stalled);
    EXPECT_TRUE(all_slots_back());
}

TEST_F(HttpsSrv, StartFailuresAreReported)
{
    struct Row {
        const char* name;
        std::string cert, key;
        const char* want_log;
    };
    const Row rows[] = {
        {"key_of_another_certificate", certs_.srv, certs_.self1_key, "Private key does not match the public certificate"},
        {"missing_certificate", dir_ / "none.pem", certs_.srv_key, "SSL_CTX_use_certificate_chain_file failed"},
        {"missing_key", certs_.srv, dir_ / "none.key", "SSL_CTX_use_PrivateKey_file failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new capture for each row keeps a message from an earlier row from satisfying this one.
        LogCapture cap;
        // A local server is used, so started_ stays false and TearDown stops nothing. Its thread
        // and pool checks still apply to what a failed start leaves behind.
        HTTPSRV s{};
        EXPECT_EQ(http_srv_init(&s, "127.0.0.1", (uint16_t)peer::free_port(), 10, 1, r.cert.c_str(), r.key.c_str(), 0), 0);
        EXPECT_TRUE(cap.contains(r.want_log));
        EXPECT_TRUE(cap.contains("http_load_certificates failed"));
    }
}

TEST_F(HttpSrv, PortInUseSwitchesTheFamilyOffAndFails)
{
    ASSERT_TRUE(start());
    HTTPSRV second{};
    LogCapture cap;
    // The first server still listens on port_, so the second one's bind fails and the start
    // returns 0.
    EXPECT_EQ(http_srv_init(&second, "127.0.0.1", (uint16_t)port_, 10, 0, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(cap.contains("http_srv_socket_init, bind 127.0.0.1:" + std::to_string(port_) + " failed, err["))
        << cap.text();
    EXPECT_EQ(second.sfd, INVALID_SOCKET_FD);
}

} // namespace
