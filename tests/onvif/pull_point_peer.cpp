/*
 * Plays an ONVIF event camera over real sockets, so that pull-point client code can be tested
 * against chosen device behaviour. start() binds the port and starts run(), which accepts
 * connections and gives each one a thread in serve(). serve() reads one request, works out its
 * operation and passes it to answer(), which picks the reply and hands a PullMessages on to
 * pull(). Tests steer the peer through setters and raised events while those threads run, so the
 * shared state is guarded by mu_, and cv_ wakes held pulls and wait_pulls(). stop() joins the
 * threads before closing the listener.
 */
#include "pull_point_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#define PEER_IO_WAIT_MS 3000            // a request must arrive whole within this
#define PEER_MAX_REQUEST (1 << 20)
#define PEER_EPOCH_S 1893456000LL       // 2030-01-01T00:00:00Z
#define PEER_DEFAULT_TERM_S 60

static const char* k_pull_ns =
    "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
    "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:tns1=\"http://www.onvif.org/ver10/topics\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\" "
    "xmlns:wsrf-rw=\"http://docs.oasis-open.org/wsrf/rw-2\"";

static std::string fault_body(const std::string& code, const std::string& subcode, const std::string& reason)
{
    return "<env:Fault><env:Code><env:Value>" + code + "</env:Value><env:Subcode><env:Value>" + subcode +
           "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + reason +
           "</env:Text></env:Reason></env:Fault>";
}

static std::string http(int status, const std::string& ctype, const std::string& body)
{
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 400 ? "Bad Request" : "Error";
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (!ctype.empty())
        s += "Content-Type: " + ctype + "\r\n";
    return s + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Looks at the start of each line after the first, ignoring case. In "Content-Length: 12" the
// value found is "12". A header that is missing or blank gives an empty string, which strtoul in
// serve() turns into 0.
static std::string header_value(const std::string& head, const std::string& name)
{
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (head.size() > at + name.size() && head[at + name.size()] == ':' &&
            strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0) {
            size_t v = head.find_first_not_of(' ', at + name.size() + 1);
            size_t e = head.find("\r\n", at);
            return v == std::string::npos || v >= e ? "" : head.substr(v, e - v);
        }
    }
    return "";
}

// Seconds of the element local's "PT<n>S" text; -1 when there is none.
static int duration_s(const std::string& body, const std::string& local)
{
    // The name has to follow the bracket or the prefix directly, so asking for TerminationTime
    // does not match InitialTerminationTime. PT60S gives 60; PT1M, a fraction, seven digits or a
    // tag with attributes gives -1, and the callers then use their own fallback.
    std::regex re("<([A-Za-z0-9_]+:)?" + local + ">\\s*PT([0-9]{1,6})S\\s*<");
    std::smatch m;
    return std::regex_search(body, m, re) ? (int)strtol(m[2].str().c_str(), NULL, 10) : -1;
}

static int number_of(const std::string& body, const std::string& local)
{
    std::regex re("<([A-Za-z0-9_]+:)?" + local + ">\\s*([0-9]{1,6})\\s*<");
    std::smatch m;
    return std::regex_search(body, m, re) ? (int)strtol(m[2].str().c_str(), NULL, 10) : -1;
}

// Milliseconds on the peer's clock become a UTC date, with the fraction of a second dropped: 61500
// gives 2030-01-01T00:01:01Z.
static std::string date_of(int64_t ms)
{
    time_t t = (time_t)(PEER_EPOCH_S + ms / 1000);
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

PullPointPeer::~PullPointPeer()
{
    stop();
    kept_.reset();
}

bool PullPointPeer::start(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t alen = sizeof(a);
    // RefusingPort holds the port after stop(), so it must go before bind(), or a restart on that
    // port could fail.
    kept_.reset();
    if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, (sockaddr*)&a, &alen) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        close(fd);
        return false;
    }
    port_ = ntohs(a.sin_port);
    listen_fd_ = fd;
    {
        std::lock_guard<std::mutex> lk(mu_);
        // Cleared before the thread starts, as answer() returns nothing while it is set. The pull
        // points, queued events and served list are left alone, so after stop() and start() a pull
        // point still exists if its time has not run out; a reboot needs forget() as well.
        stopping_ = false;
    }
    accept_ = std::thread([this] { run(); });
    return true;
}

void PullPointPeer::stop()
{
    if (!accept_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        stopping_ = true;
        // Breaks the connection under a thread that is still reading or sending; the descriptor
        // itself is closed by serve().
        for (int fd : open_fds_)
            shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    // run() waits in poll() without a timeout and would not notice stopping_; a byte in the pipe
    // wakes it.
    ssize_t w = write(wake_[1], "x", 1);
    (void)w;
    // The accept thread goes first: it alone adds to conns_, so the list cannot grow while its
    // threads are being joined. mu_ must not be held here, because serve() needs it to finish.
    accept_.join();
    for (std::thread& t : conns_)
        t.join();
    conns_.clear();
    close(listen_fd_);
    listen_fd_ = -1;
    for (int& p : wake_) {
        close(p);
        p = -1;
    }
    kept_ = std::make_unique<RefusingPort>("127.0.0.1", port_);
}

void PullPointPeer::set_hold(Hold hold)
{
    std::lock_guard<std::mutex> lk(mu_);
    hold_ = hold;
}

void PullPointPeer::set_extends_on_pull(bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    extends_ = on;
}

void PullPointPeer::set_clock(std::function<int64_t()> ms)
{
    std::lock_guard<std::mutex> lk(mu_);
    clock_ = std::move(ms);
}

void PullPointPeer::set_renew_refused(bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    renew_refused_ = on;
}

void PullPointPeer::refuse_renews(int n)
{
    std::lock_guard<std::mutex> lk(mu_);
    renews_to_refuse_ = n;
}

void PullPointPeer::set_initialized(bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    initialized_ = on;
}

void PullPointPeer::set_motion_state(bool state)
{
    std::lock_guard<std::mutex> lk(mu_);
    motion_ = state;
}

void PullPointPeer::set_before_answer(std::function<void(const Served&)> fn)
{
    std::lock_guard<std::mutex> lk(mu_);
    before_ = std::move(fn);
}

// Both kinds of event draw from one counter, starting at 1, so numbers and dates are unique: event
// 3 is dated 2030-01-01T00:00:03Z. The queue belongs to the peer and not to a pull point, so the
// first pull to take an event removes it for the others.
int PullPointPeer::raise(bool state)
{
    int n;
    {
        std::lock_guard<std::mutex> lk(mu_);
        n = next_event_++;
        events_.push_back({n, state});
        motion_ = state;
    }
    cv_.notify_all();
    return n;
}

int PullPointPeer::raise_at_hold_end(bool state)
{
    // No notify: a late event must not end the hold early. motion_ also stays as it was.
    std::lock_guard<std::mutex> lk(mu_);
    const int n = next_event_++;
    late_.push_back({n, state});
    return n;
}

void PullPointPeer::forget()
{
    std::lock_guard<std::mutex> lk(mu_);
    // A pull held at this moment is not cut off; it ends its hold and still answers 200, with
    // TerminationTime equal to CurrentTime.
    points_.clear();
}

void PullPointPeer::refuse_current()
{
    std::lock_guard<std::mutex> lk(mu_);
    // The addresses are saved before the map is cleared. They do not come back into use, since
    // next_point_ only counts up, so a new subscription is not hit by the 404.
    for (const auto& p : points_)
        refused_.push_back(p.first);
    points_.clear();
}

bool PullPointPeer::wait_pulls(size_t n, int ms)
{
    std::unique_lock<std::mutex> lk(mu_);
    // pulls_ counts from construction and goes up when a pull arrives, before any hold, so this
    // returns while the pull is still being held. A test waiting for one more pull must ask for
    // the earlier total plus one.
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pulls_ >= n; });
}

std::vector<PullPointPeer::Served> PullPointPeer::served()
{
    std::lock_guard<std::mutex> lk(mu_);
    return served_;
}

size_t PullPointPeer::count(const std::string& op)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Unlike pulls_, this counts a held pull only once it has been answered; requests answered
    // with a fault or 404 count too.
    return (size_t)std::count_if(served_.begin(), served_.end(), [&](const Served& s) { return s.op == op; });
}

size_t PullPointPeer::live()
{
    std::lock_guard<std::mutex> lk(mu_);
    const int64_t now = now_ms();
    size_t n = 0;
    for (const auto& p : points_)
        n += p.second.ends_ms > now;
    return n;
}

int64_t PullPointPeer::now_ms() const
{
    // The callers hold mu_, so a clock set by a test must not call back into the peer.
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin_).count();
}

// Under mu_: the pull point at path is known and has not ended; one that has is dropped.
bool PullPointPeer::alive(const std::string& path, int64_t now)
{
    auto it = points_.find(path);
    if (it == points_.end())
        return false;
    // A point whose end equals now is already over.
    if (it->second.ends_ms > now)
        return true;
    points_.erase(it);
    return false;
}

void PullPointPeer::run()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        int c = accept4(listen_fd_, NULL, NULL, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        std::lock_guard<std::mutex> lk(mu_);
        // Listed before its thread starts, and under mu_, so stop() can shut it down and serve()
        // will find it to remove.
        open_fds_.push_back(c);
        conns_.emplace_back([this, c] { serve(c); });
    }
}

void PullPointPeer::serve(int fd)
{
    std::string data;
    size_t head_end = std::string::npos, want = 0;
    const auto t0 = std::chrono::steady_clock::now();
    char buf[16384];
    bool whole = false;
    for (;;) {
        // want stays 0 until the blank line after the headers has come; then it is the full length
        // of headers and body. With the blank line at offset 200 and Content-Length 50 it is 200 +
        // 4 + 50 = 254.
        if (head_end != std::string::npos && data.size() >= want) {
            whole = true;
            break;
        }
        const int left = PEER_IO_WAIT_MS - (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - t0)
                                               .count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0 || data.size() + (size_t)n > PEER_MAX_REQUEST)
            break;
        data.append(buf, (size_t)n);
        if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
            const std::string length = header_value(data.substr(0, head_end + 2), "Content-Length");
            want = head_end + 4 + strtoul(length.c_str(), NULL, 10);
        }
    }
    if (whole) {
        const std::string head = data.substr(0, head_end + 2);
        Served s;
        s.at = std::chrono::steady_clock::now();
        s.path = head.substr(head.find(' ') + 1);
        s.path = s.path.substr(0, s.path.find(' '));
        std::string action;
        std::smatch m;
        static const std::regex act("action=\"([^\"]*)\"");
        const std::string ctype = header_value(head, "Content-Type");
        // SOAP 1.2 puts the action in the Content-Type, SOAP 1.1 in a header of its own. An action
        // ending in /PullMessagesRequest gives PullMessages.
        action = std::regex_search(ctype, m, act) ? m[1].str() : header_value(head, "SOAPAction");
        s.op = action.substr(action.rfind('/') + 1);
        if (s.op.size() > 7 && s.op.compare(s.op.size() - 7, 7, "Request") == 0)
            s.op.resize(s.op.size() - 7);
        std::function<void(const Served&)> before;
        {
            std::lock_guard<std::mutex> lk(mu_);
            // Copied out so that the hook runs without mu_; it may then call setters or raise(),
            // which take the lock themselves.
            before = before_;
        }
        if (before)
            before(s);
        const std::string out = answer(&s, data.substr(head_end + 4, want - head_end - 4));
        if (!out.empty()) {
            size_t off = 0;
            while (off < out.size()) {
                ssize_t n = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += (size_t)n;
            }
        }
    }
    std::lock_guard<std::mutex> lk(mu_);
    // Removed and closed under one lock, so stop() cannot shut down a descriptor number that has
    // since been given to something else.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    close(fd);
}

std::string PullPointPeer::envelope(const std::string& inner) const
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope " + std::string(k_pull_ns) + "><env:Body>" + inner +
           "</env:Body></env:Envelope>\n";
}

std::string PullPointPeer::messages(const std::vector<Event>& events) const
{
    std::string out;
    for (const Event& e : events)
        out += "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
               "ConcreteSet\">tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" +
               date_of((int64_t)e.number * 1000) +
               "\" PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"Source\" "
               "Value=\"VideoSource_token_1\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"State\" Value=\"" +
               (e.state ? "true" : "false") + "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
    return out;
}

// The state of the motion property as a subscription starts with it; UtcTime is the peer's now.
std::string PullPointPeer::initialized(int64_t now) const
{
    return "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
           "ConcreteSet\">tns1:VideoSource/MotionAlarm</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"" +
           date_of(now) +
           "\" PropertyOperation=\"Initialized\"><tt:Source><tt:SimpleItem Name=\"Source\" "
           "Value=\"VideoSource_token_1\"/></tt:Source><tt:Data><tt:SimpleItem Name=\"State\" Value=\"" +
           (motion_ ? "true" : "false") + "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

std::string PullPointPeer::answer(Served* s, const std::string& body)
{
    const std::string soap = "application/soap+xml; charset=utf-8";
    std::unique_lock<std::mutex> lk(mu_);
    const int64_t now = now_ms();
    const bool subscription_call = s->op == "PullMessages" || s->op == "Renew" || s->op == "Unsubscribe";
    std::string out;
    if (s->op == "CreatePullPointSubscription") {
        // Creating works at any path, so this branch comes before the checks on the address. A
        // request for PT60S when the clock reads 5000 ms ends the point at 65000 ms.
        const int asked = duration_s(body, "InitialTerminationTime");
        const int64_t term = (int64_t)(asked > 0 ? asked : PEER_DEFAULT_TERM_S) * 1000;
        const std::string path = "/onvif/pullpoint/" + std::to_string(next_point_++);
        points_[path] = {now + term, term};
        s->status = 200;
        out = http(200, soap,
                   envelope("<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa:Address>"
                            "http://127.0.0.1:" + std::to_string(port_) + path +
                            "</wsa:Address></tev:SubscriptionReference><wsnt:CurrentTime>" + date_of(now) +
                            "</wsnt:CurrentTime><wsnt:TerminationTime>" + date_of(now + term) +
                            "</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>"));
    } else if (subscription_call && std::find(refused_.begin(), refused_.end(), s->path) != refused_.end()) {
        // Checked ahead of alive(), since refused points are gone from points_ and would otherwise
        // get the ResourceUnknownFault.
        s->status = 404;
        out = http(404, "text/html", "<html><body><h1>404 Not Found</h1></body></html>\n");
    } else if (subscription_call && !alive(s->path, now)) {
        s->status = 400;
        s->fault = "wsrf-rw:ResourceUnknownFault";
        out = http(400, soap, envelope(fault_body("env:Receiver", s->fault, "Resource unknown")));
    } else if (s->op == "PullMessages") {
        out = pull(s, s->path, body, lk);
    } else if (s->op == "Renew" && (renew_refused_ || renews_to_refuse_ > 0)) {
        // Only Renews at a live pull point use up the count; an ended one has already been
        // answered above.
        if (renews_to_refuse_ > 0)
            renews_to_refuse_--;
        s->status = 500;
        s->fault = "ter:ActionNotSupported";
        out = http(500, soap, envelope(fault_body("env:Receiver", s->fault, "Optional Action Not Implemented")));
    } else if (s->op == "Renew") {
        const int asked = duration_s(body, "TerminationTime");
        // alive() has just found this entry under the same lock, so the lookup does not create
        // one. The new end counts from now, not from the old end, and term_ms is kept for pulls
        // that extend the life.
        Point& p = points_[s->path];
        p.term_ms = (int64_t)(asked > 0 ? asked : PEER_DEFAULT_TERM_S) * 1000;
        p.ends_ms = now + p.term_ms;
        s->status = 200;
        out = http(200, soap,
                   envelope("<wsnt:RenewResponse><wsnt:TerminationTime>" + date_of(p.ends_ms) +
                            "</wsnt:TerminationTime><wsnt:CurrentTime>" + date_of(now) +
                            "</wsnt:CurrentTime></wsnt:RenewResponse>"));
    } else if (s->op == "Unsubscribe") {
        points_.erase(s->path);
        s->status = 200;
        out = http(200, soap, envelope("<wsnt:UnsubscribeResponse/>"));
    } else {
        s->status = 500;
        s->fault = "ter:ActionNotSupported";
        out = http(500, soap, envelope(fault_body("env:Receiver", s->fault, "Optional Action Not Implemented")));
    }
    if (!stopping_) {
        s->answered = std::chrono::steady_clock::now();
        // Recorded before serve() sends the text, so a client that has its answer will find it in
        // served(). During stop() nothing is recorded, and the empty text makes serve() close
        // without an answer.
        served_.push_back(*s);
        return out;
    }
    return "";
}

// Under mu_ (lk): a PullMessages at a live pull point, held as the peer holds them.
std::string PullPointPeer::pull(Served* s, const std::string& path, const std::string& body,
                                std::unique_lock<std::mutex>& lk)
{
    s->timeout_s = duration_s(body, "Timeout");
    const int limit = number_of(body, "MessageLimit");
    const size_t most = limit > 0 ? (size_t)limit : 1;
    pulls_++;
    cv_.notify_all();
    // A pull point's first answer with the state in it is not held: there is something to say.
    auto point = points_.find(path);
    const bool state_due = initialized_ && point != points_.end() && !point->second.pulled;
    int64_t hold_ms = 0;
    // With a Timeout of 5 s the hold is 5000 ms, or 6000 ms with TimeoutPlusSecond.
    if (hold_ != Hold::AtOnce && s->timeout_s > 0 && !state_due)
        hold_ms = (int64_t)(s->timeout_s + (hold_ == Hold::TimeoutPlusSecond ? 1 : 0)) * 1000;
    // Counted in real time from the arrival of the request, even when set_clock() supplies a
    // simulated clock for the lives.
    const auto end = s->at + std::chrono::milliseconds(hold_ms);
    // An event that comes meanwhile is answered at once; an empty pull at the end of its hold.
    const bool early = hold_ms > 0 && cv_.wait_until(lk, end, [&] { return stopping_ || !events_.empty(); });
    if (stopping_)
        return "";
    std::vector<Event> out;
    while (!events_.empty() && out.size() < most) {
        out.push_back(events_.front());
        events_.erase(events_.begin());
    }
    // Also true when nothing was held at all, so with AtOnce a late event goes out with the next
    // pull.
    if (!early) {
        while (!late_.empty() && out.size() < most) {
            out.push_back(late_.front());
            late_.erase(late_.begin());
        }
    }
    const int64_t now = now_ms();
    // Looked up and timed again, because the map and the clock may have changed while the lock was
    // given up.
    auto it = points_.find(path);
    if (it != points_.end() && extends_)
        it->second.ends_ms = now + it->second.term_ms;
    const int64_t ends = it != points_.end() ? it->second.ends_ms : now;
    std::string first;
    if (it != points_.end() && initialized_ && !it->second.pulled)
        first = initialized(now);
    if (it != points_.end())
        it->second.pulled = true;
    s->status = 200;
    s->messages = out.size() + !first.empty();
    return http(200, "application/soap+xml; charset=utf-8",
                envelope("<tev:PullMessagesResponse><tev:CurrentTime>" + date_of(now) +
                         "</tev:CurrentTime><tev:TerminationTime>" + date_of(ends) + "</tev:TerminationTime>" +
                         first + messages(out) + "</tev:PullMessagesResponse>"));
}
