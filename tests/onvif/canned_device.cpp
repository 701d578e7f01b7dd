/*
 * Plays an ONVIF device to client code under test, in two ways. CannedDevice is a small HTTP
 * server on its own thread: run accepts one connection at a time, read_request takes it in, and
 * serve logs it and sends what answer returns, which tries the fault set by the test, then the
 * holds, then reply with its files, handlers, set answers and answers folder. The setters and the
 * serving thread share this state under mu_, and answer, reply, held and the strict helpers are
 * called with it locked. LighttpdDevice instead fills a temporary folder, spawns a real lighttpd
 * on it and reads back what that server logged there.
 */
#include "canned_device.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base64.h"
#include "http_auth_cache.h"
#include "md5.h"
#include "sha1.h"
#include "tls_pin.h"

extern char** environ;

#define CANNED_IO_WAIT_MS 3000          // a request must arrive whole within this
// Counts head and body together; read_request gives up on a connection that sends more than these
// 8 MiB.
#define CANNED_MAX_REQUEST (8 << 20)
// The path of settle()'s own request; no client of the device asks for it.
#define CANNED_SETTLE_PATH "/.canned-settle"

static const char* k_html_page =
    "<!DOCTYPE html>\n<html><head><title>Login</title></head><body><form action=\"/login\">"
    "<input name=\"user\"/><input name=\"pass\" type=\"password\"/></form></body></html>\n";

static const char* k_error_page =
    "<!DOCTYPE html>\n<html><head><title>401 Unauthorized</title></head><body><h1>401 "
    "Unauthorized</h1></body></html>\n";

// Serves twice: as the SoapFault body until set_fault_body changes it, and as the 500 answer of
// reply when nothing else matches the operation.
static const char* k_action_fault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
    "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code><env:Value>"
    "env:Receiver</env:Value><env:Subcode><env:Value>ter:ActionNotSupported</env:Value>"
    "</env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">Optional Action Not "
    "Implemented</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>\n";

static const char* k_not_authorized_fault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
    "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code><env:Value>"
    "env:Sender</env:Value><env:Subcode><env:Value>ter:NotAuthorized</env:Value></env:Subcode>"
    "</env:Code><env:Reason><env:Text xml:lang=\"en\">Sender not Authorized</env:Text>"
    "</env:Reason></env:Fault></env:Body></env:Envelope>\n";

// For a subscription call whose address is not, or no longer, in live_subs_.
static const char* k_resource_unknown_fault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
    "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsrf-rw=\"http://docs.oasis-open.org/wsrf/rw-2\"><env:Body><env:Fault><env:Code>"
    "<env:Value>env:Receiver</env:Value><env:Subcode><env:Value>wsrf-rw:ResourceUnknownFault"
    "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">Resource "
    "unknown</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>\n";

// The subscription-manager operations: sent to a subscription reference, not to a service.
static bool is_subscription_call(const std::string& op)
{
    // Compared whole and with case, so op must already have lost its Request suffix, as
    // service_and_op leaves it.
    static const char* const ops[] = {"Renew", "Unsubscribe", "PauseSubscription", "ResumeSubscription",
                                      "PullMessages", "SetSynchronizationPoint", "Seek", "DestroyPullPoint",
                                      "GetMessages"};
    for (const char* o : ops)
        if (op == o)
            return true;
    return false;
}

// The bare answer of a subscription-manager call the answers folder has no file for.
static std::string subscription_answer(const std::string& op)
{
    // Chooses the namespace prefix of the response element; PullMessages, SetSynchronizationPoint
    // and Seek are left for tev. All but Renew get an empty element, so Unsubscribe is answered
    // with just wsnt:UnsubscribeResponse.
    const bool wsnt = op == "Renew" || op == "Unsubscribe" || op == "PauseSubscription" ||
                      op == "ResumeSubscription" || op == "DestroyPullPoint" || op == "GetMessages";
    std::string el = (wsnt ? "wsnt:" : "tev:") + op + "Response";
    std::string inner;
    if (op == "Renew")
        inner = "<wsnt:TerminationTime>2030-01-01T00:01:00Z</wsnt:TerminationTime>"
                "<wsnt:CurrentTime>2030-01-01T00:00:00Z</wsnt:CurrentTime>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope "
           "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"><env:Body><" + el + ">" + inner +
           "</" + el + "></env:Body></env:Envelope>\n";
}

// Takes the first element with this local name, whatever its prefix, and returns the text up to
// the next tag. A missing element and an empty one both give an empty string, and entities are not
// decoded. The name becomes part of a regex, so it must be a plain one.
static std::string element_text(const std::string& xml, const std::string& local)
{
    std::regex re("<([A-Za-z0-9_]+:)?" + local + "(\\s[^>]*)?>([^<]*)<");
    std::smatch m;
    return std::regex_search(xml, m, re) ? m[3].str() : "";
}

std::string canned_default_answers()
{
    return std::string(MARLUNE_FIXTURES_DIR) + "/onvif/2bad/device-4";
}

// A file that cannot be opened looks the same as an empty one; reply relies on this and takes
// empty text as having no answer for the operation.
std::string canned_read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return "";
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Service and operation of a SOAP action, as the answer files name them.
static void service_and_op(const std::string& action, std::string* service, std::string* op)
{
    // Trailing slashes go first, or the last path part would be empty. An action with no slash at
    // all is taken whole: rfind gives npos, and npos + 1 is 0.
    std::string a = action;
    while (!a.empty() && a.back() == '/')
        a.pop_back();
    *op = a.substr(a.rfind('/') + 1);
    const std::string req = "Request";
    // GetProfilesRequest becomes GetProfiles. The size must be strictly greater, so that an
    // operation named just Request keeps its name.
    if (op->size() > req.size() && op->compare(op->size() - req.size(), req.size(), req) == 0)
        op->resize(op->size() - req.size());
    // An action ending in /ver20/media/wsdl/GetProfiles yields ver20 and media here, and so media2
    // with GetProfiles.
    static const std::regex ns("/(ver[0-9]+)/([A-Za-z0-9]+)/wsdl");
    std::smatch m;
    if (!std::regex_search(action, m, ns)) {
        *service = "events";    // WS-BaseNotification actions
        return;
    }
    *service = m[2];
    // Both media services are called media in their namespace and share operation names, so only
    // the version tells their answers apart. The other services keep their name whatever the
    // version.
    if (*service == "media" && m[1] == "ver20")
        *service = "media2";
}

// Points every http(s) URL with an IP host at host_port ("127.0.0.1:8080").
static std::string point_at(const std::string& text, const std::string& host_port)
{
    // Only a bracketed IPv6 or dotted IPv4 host matches, with its port if there is one. URLs with
    // a host name stay as they are, which keeps the XML namespace URIs intact. The path after the
    // host is kept too, and https turns into http because CannedDevice speaks plain HTTP.
    static const std::regex url(R"(https?://(\[[0-9A-Fa-f:.]+\]|[0-9]{1,3}(\.[0-9]{1,3}){3})(:[0-9]+)?)");
    return std::regex_replace(text, url, "http://" + host_port);
}

static std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    // Stepping on by the size of the new text keeps a replacement that contains the searched text
    // from being replaced again without end. The searched text must not be empty, since that would
    // match at every position.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// Returns the value of the first header with this name, or an empty string when it is absent or
// has no value.
static std::string header_value(const std::string& head, const std::string& name)
{
    std::istringstream in(head);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The colon must stand right after the name, so a longer header name that merely starts
        // the same does not match. Case is ignored, as HTTP header names require.
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            size_t v = line.find_first_not_of(' ', name.size() + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
    }
    return "";
}

static std::string md5_hex(const std::string& s)
{
    md5_context c;
    uint8_t d[MD5_DIGEST_LEN];
    md5_starts(&c);
    md5_update(&c, (const uint8_t*)s.data(), (uint32_t)s.size());
    md5_finish(&c, d);
    // Two digits a byte and one terminator. Each snprintf writes its pair and a NUL that the next
    // pair overwrites. The digits must be lower case, because digest_ok hashes this text again.
    char out[2 * MD5_DIGEST_LEN + 1];
    for (int i = 0; i < MD5_DIGEST_LEN; i++)
        snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

static std::string digest_param(const std::string& auth, const std::string& name)
{
    // The start, space or comma required before the name keeps a search for nonce from finding the
    // end of cnonce. Group 3 is a quoted value and group 4 a bare one, as in nc=00000001.
    std::regex re("(^|[ ,])" + name + "=(\"([^\"]*)\"|([^, ]*))");
    std::smatch m;
    if (!std::regex_search(auth, m, re))
        return "";
    return m[3].matched ? m[3].str() : m[4].str();
}

// ---- CannedDevice ----

CannedDevice::CannedDevice(std::string answers) : answers_(std::move(answers))
{
    fault_body_ = k_action_fault;
}

CannedDevice::~CannedDevice()
{
    // Joins the thread before the members it uses go away. Unlike stop, it does not hold on to the
    // port afterwards.
    halt(false);
}

std::string CannedDevice::device_url() const
{
    return "http://" + host_ + ":" + std::to_string(port_) + "/onvif/device_service";
}

// Port 0 lets the kernel choose, and port_ then has the real number. Call it on a stopped device
// only: assigning a new thread over one that is still joinable ends the program.
bool CannedDevice::start(int port, const std::string& host)
{
    // A port an earlier device of the process had is a new server: its challenge is not known.
    http_auth_cache_clear();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    // Lets a device come back on the port it just had while old connections there are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    // The host has to be a dotted IPv4 address; inet_pton resolves no names.
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
        close(fd);
        return false;
    }
    host_ = host;
    socklen_t alen = sizeof(a);
    // Let go right before the bind, on this thread: free only between the two calls.
    kept_.reset();
    // getsockname writes the bound address back into a, which is where the port comes from when 0
    // was asked for.
    if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (sockaddr*)&a, &alen) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        close(fd);
        return false;
    }
    port_ = ntohs(a.sin_port);
    listen_fd_ = fd;
    // Started last, since run polls listen_fd_ and wake_ from its first moment.
    thread_ = std::thread([this] { run(); });
    return true;
}

void CannedDevice::stop()
{
    // halt is true only when this call closed a listening socket, so a second stop, or one on a
    // device that never started, does not try to keep a port.
    if (halt(false))
        keep_port();
}

// Ends the server like stop, but leaves the held connections open. release can still answer them,
// as it sends on the caller's thread and needs no running server.
void CannedDevice::refuse_new()
{
    if (halt(true))
        keep_port();
}

void CannedDevice::keep_port()
{
    // Must come after halt has closed the listener, which had the port until then. start lets go
    // of it again.
    kept_ = std::make_unique<RefusingPort>(host_.c_str(), port_);
    if (!kept_->port())
        fprintf(stderr, "CannedDevice: port %d could not be kept\n", port_);
}

bool CannedDevice::halt(bool keep_held)
{
    // The byte in the pipe wakes the poll in run. A connection being served is finished first,
    // because run looks at the pipe only between connections. The join has to come before the
    // closes below, as the thread still uses these descriptors.
    if (thread_.joinable()) {
        ssize_t w = write(wake_[1], "x", 1);
        (void)w;
        thread_.join();
    }
    // Swapping in -1 makes the next halt return false and tells settle that nobody is listening.
    int fd = listen_fd_.exchange(-1);
    if (fd >= 0)
        close(fd);
    // Set to -1 so that a second halt cannot close a descriptor number that has since gone to
    // something else.
    for (int& p : wake_) {
        if (p >= 0)
            close(p);
        p = -1;
    }
    // Connections still held are closed without an answer.
    if (!keep_held) {
        std::lock_guard<std::mutex> lk(mu_);
        for (const Held& h : held_)
            close(h.fd);
        held_.clear();
    }
    return fd >= 0;
}

// Answers every request that a hold matched and lets later ones through. The answers are built
// under the lock, because reply reads shared state, but sent after it, so a slow client does not
// block the device.
void CannedDevice::release()
{
    std::vector<std::pair<int, std::string>> out;
    {
        std::lock_guard<std::mutex> lk(mu_);
        holds_.clear();
        for (auto it = held_.begin(); it != held_.end();) {
            // False for a connection that only CannedFault::Silence kept back; that one stays open
            // and unanswered.
            if (!it->by_hold) {
                ++it;
                continue;
            }
            // Built now and not when the request came, so an answer set while it was held counts.
            // Going to reply directly also means that no fault is applied.
            out.push_back({it->fd, reply(it->req)});
            it = held_.erase(it);
        }
    }
    for (const auto& o : out) {
        size_t off = 0;
        // send may take only part of the data, so it repeats from where it got to and gives up on
        // an error.
        while (off < o.second.size()) {
            ssize_t n = send(o.first, o.second.data() + off, o.second.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += (size_t)n;
        }
        close(o.first);
    }
}

// A positive count covers that many requests, a negative one lasts until the next call, and 0
// turns faults off. With fail(CannedFault::Html, 2) the next two requests get the login page and
// the third is answered normally.
void CannedDevice::fail(CannedFault f, int count)
{
    std::lock_guard<std::mutex> lk(mu_);
    fault_ = f;
    fault_count_ = count;
}

// Used by CannedFault::SoapFault only. The head is put among the headers as it stands, so each
// line in it must bring its own CRLF.
void CannedDevice::set_fault_body(const std::string& xml, int status, const std::string& head)
{
    std::lock_guard<std::mutex> lk(mu_);
    fault_body_ = xml;
    fault_status_ = status;
    fault_head_ = head;
}

// The name is either the bare operation or service.operation, and the second wins when both are
// set. @SELF@ in the body becomes the device's host and port when it is sent. A later call for the
// same name replaces both body and head.
void CannedDevice::set_answer(const std::string& op, int status, const std::string& body, const std::string& head)
{
    std::lock_guard<std::mutex> lk(mu_);
    answers_by_op_[op] = {status, body};
    answer_heads_[op] = head;
}

// The handler runs with mu_ locked, on the serving thread or in release, so it must not call
// methods of this device that take the lock. It goes before an answer from set_answer.
void CannedDevice::set_handler(const std::string& op, Handler handler)
{
    std::lock_guard<std::mutex> lk(mu_);
    handlers_[op] = std::move(handler);
}

// Holds add up until release clears them all. An empty body_part matches any body.
void CannedDevice::hold(const std::string& op, const std::string& body_part)
{
    std::lock_guard<std::mutex> lk(mu_);
    holds_.push_back({op, body_part});
}

bool CannedDevice::held(const CannedRequest& req) const
{
    std::string name = req.op;
    std::string service_op;
    if (req.method == "GET") {
        // A GET is matched by its last path part without the query: /onvif/snap.jpg?x=1 is held by
        // the name GET snap.jpg.
        name = req.uri.substr(0, req.uri.find('?'));
        name = "GET " + name.substr(name.rfind('/') + 1);
    } else if (!req.action.empty()) {
        // Lets a hold name one service's operation, such as media2.GetProfiles, where the bare
        // name would catch that of media as well.
        std::string service, op;
        service_and_op(req.action, &service, &op);
        service_op = service + "." + op;
    }
    for (const auto& h : holds_) {
        if ((h.first == name || h.first == service_op) &&
            (h.second.empty() || req.body.find(h.second) != std::string::npos))
            return true;
    }
    return false;
}

// The name is the last part of the path; reply ignores the folders and the query of a GET.
void CannedDevice::set_file(const std::string& name, const std::string& bytes,
                            const std::string& content_type)
{
    std::lock_guard<std::mutex> lk(mu_);
    files_[name] = {content_type, bytes};
}

// These also serve as the WS-Security user and password when CannedStrict::Credentials is on.
void CannedDevice::set_digest_user(const std::string& user, const std::string& pass)
{
    std::lock_guard<std::mutex> lk(mu_);
    digest_user_ = user;
    digest_pass_ = pass;
}

// A copy made under the lock, so the caller can walk it while the device goes on adding.
std::vector<CannedRequest> CannedDevice::requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
}

void CannedDevice::clear_requests()
{
    std::lock_guard<std::mutex> lk(mu_);
    requests_.clear();
}

bool CannedDevice::settle()
{
    if (!thread_.joinable() || listen_fd_.load() < 0)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port_);
    inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    // The device takes connections one at a time in the order they came, so its answer to this
    // one comes after every earlier one was read. A connection that never sends its request
    // whole holds it for CANNED_IO_WAIT_MS at most.
    const std::string req = "GET " CANNED_SETTLE_PATH " HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
    bool ok = connect(fd, (sockaddr*)&a, sizeof(a)) == 0 &&
              send(fd, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size();
    // Twice the wait of one request, so that a single earlier connection that stalls for its full
    // time does not make this fail.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * CANNED_IO_WAIT_MS);
    char buf[256];
    while (ok) {
        const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                             .count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        // The device closes the connection after its answer, so the end of the stream is the sign
        // that it got to this one. The bytes themselves are not looked at.
        if (n == 0)
            break;
        if (n < 0)
            ok = false;
    }
    close(fd);
    return ok;
}

void CannedDevice::run()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A poll broken off by a signal is simply tried again.
        if (poll(p, 2, -1) < 0)
            continue;
        // Checked before the listener, so connections still waiting in the queue are not served
        // once halt has asked for the end.
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            int c = accept4(listen_fd_, NULL, NULL, SOCK_CLOEXEC);
            if (c >= 0)
                serve(c);
        }
    }
}

// Reads until the head and the body its Content-Length announces are complete. Returns false when
// the peer closes early, the time runs out or the size limit is passed; closing the descriptor is
// left to serve.
bool CannedDevice::read_request(int fd, CannedRequest* req)
{
    std::string data;
    size_t head_end = std::string::npos;
    size_t want = 0;
    auto t0 = std::chrono::steady_clock::now();
    char buf[16384];
    for (;;) {
        if (head_end != std::string::npos && data.size() >= want)
            break;
        // The time left runs from the start of the request, not from the last read, so a client
        // sending byte by byte gets no longer than CANNED_IO_WAIT_MS.
        int left = CANNED_IO_WAIT_MS - (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            return false;
        data.append(buf, (size_t)n);
        if (data.size() > CANNED_MAX_REQUEST)
            return false;
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                std::string cl = header_value(data.substr(0, head_end + 2), "Content-Length");
                // Total bytes to wait for: with the blank line found at 100 and a Content-Length
                // of 20, that is 100 + 4 + 20 = 124. Without the header the body counts as empty.
                want = head_end + 4 + (cl.empty() ? 0 : strtoul(cl.c_str(), NULL, 10));
            }
        }
    }
    // The + 2 keeps the line end of the last header. Bytes past the announced body are dropped in
    // the next step.
    req->head = data.substr(0, head_end + 2);
    req->body = data.substr(head_end + 4, want - head_end - 4);
    std::istringstream first(req->head);
    first >> req->method >> req->uri;
    req->authorization = header_value(req->head, "Authorization");
    std::string ctype = header_value(req->head, "Content-Type");
    std::smatch m;
    // SOAP 1.2 carries the action as a parameter of Content-Type; the SOAPAction header of SOAP
    // 1.1 is only read when that is missing.
    static const std::regex act("action=\"([^\"]*)\"");
    if (std::regex_search(ctype, m, act))
        req->action = m[1];
    else
        req->action = header_value(req->head, "SOAPAction");
    if (!req->action.empty()) {
        std::string service;
        service_and_op(req->action, &service, &req->op);
    }
    return true;
}

// Computes the response the client should have sent, per HTTP Digest with MD5, and compares.
// Expects mu_ locked, as nonce_ and the user are shared.
bool CannedDevice::digest_ok(const CannedRequest& req)
{
    const std::string& a = req.authorization;
    if (strncasecmp(a.c_str(), "Digest ", 7) != 0)
        return false;
    std::string user = digest_param(a, "username"), realm = digest_param(a, "realm");
    std::string nonce = digest_param(a, "nonce"), uri = digest_param(a, "uri");
    std::string nc = digest_param(a, "nc"), cnonce = digest_param(a, "cnonce");
    std::string qop = digest_param(a, "qop"), resp = digest_param(a, "response");
    // nonce_ is the last one handed out, so a reply to an earlier challenge fails. The realm is
    // not compared here; it goes into the hash as the client gave it.
    if (user != digest_user_ || nonce != nonce_ || uri != req.uri)
        return false;
    std::string ha1 = md5_hex(user + ":" + realm + ":" + digest_pass_);
    std::string ha2 = md5_hex(req.method + ":" + uri);
    // Without qop the older form of the digest applies, which leaves out nc and cnonce.
    std::string want = qop.empty() ? md5_hex(ha1 + ":" + nonce + ":" + ha2)
                                   : md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
    return strcasecmp(want.c_str(), resp.c_str()) == 0;
}

// The extra text must consist of whole header lines, each with its CRLF, as it is placed between
// the others unchanged. The length is taken from the body, so callers cannot get the two out of
// step.
static std::string http_answer(int status, const char* reason, const std::string& ctype,
                               const std::string& body, const std::string& extra = "")
{
    std::string s = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (!ctype.empty())
        s += "Content-Type: " + ctype + "\r\n";
    s += extra;
    s += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return s + body;
}

void CannedDevice::set_strict(CannedStrict rule, bool on)
{
    std::lock_guard<std::mutex> lk(mu_);
    // Each rule is one bit, at the position of its enum value: a rule with value 2 sets 4 and
    // leaves the others alone.
    if (on)
        strict_ |= 1u << (int)rule;
    else
        strict_ &= ~(1u << (int)rule);
}

// Returns the refusal to send, or an empty string when the request passes the rules that are on.
// It can also change state: a new challenge replaces nonce_, and an unsubscribe ends the
// subscription.
std::string CannedDevice::strict_answer(const CannedRequest& req, const std::string& service,
                                        const std::string& op)
{
    const std::string soap = "application/soap+xml; charset=utf-8";
    // The clock stays open to everyone, because a client needs the device's time before it can
    // date a WS-Security token.
    if (strict(CannedStrict::Credentials) && !(service == "device" && op == "GetSystemDateAndTime")) {
        // A token in the body is judged first; the Authorization header counts only when there is
        // no user name in the body.
        std::string user = element_text(req.body, "Username");
        if (!user.empty()) {
            // WS-Security: base64(SHA-1(nonce + created + password)).
            std::string nonce64 = element_text(req.body, "Nonce");
            std::string created = element_text(req.body, "Created");
            uint8_t nonce[64];
            // The hash takes the nonce's raw bytes, not its base64 text. One that does not decode
            // to at least a byte is refused below, even if the rest fits.
            int n = base64_decode(nonce64.c_str(), (int)nonce64.size(), nonce, sizeof(nonce));
            sha1_context c;
            uint8_t d[SHA1_DIGEST_LEN];
            sha1_starts(&c);
            if (n > 0)
                sha1_update(&c, nonce, (uint32_t)n);
            sha1_update(&c, (const uint8_t*)created.data(), (uint32_t)created.size());
            sha1_update(&c, (const uint8_t*)digest_pass_.data(), (uint32_t)digest_pass_.size());
            sha1_finish(&c, d);
            char want[64];
            base64_encode(d, SHA1_DIGEST_LEN, want, sizeof(want));
            if (n <= 0 || user != digest_user_ || element_text(req.body, "Password") != want)
                return http_answer(400, "Bad Request", soap, k_not_authorized_fault);
        } else if (!req.authorization.empty()) {
            if (!digest_ok(req))
                return http_answer(400, "Bad Request", soap, k_not_authorized_fault);
        } else {
            char nn[33];
            snprintf(nn, sizeof(nn), "%08x%08x", (unsigned)rand(), (unsigned)time(NULL));
            // Remembered so that digest_ok accepts the retry made with it.
            nonce_ = nn;
            return http_answer(401, "Unauthorized", "text/plain", "",
                               "WWW-Authenticate: Digest realm=\"onvif\", qop=\"auth\", nonce=\"" + nonce_ +
                                   "\", algorithm=MD5\r\n");
        }
    }
    if (strict(CannedStrict::SubscriptionAddress) && is_subscription_call(op)) {
        // The whole URI is compared, query included, since the query is what sets one
        // subscription's address apart from another's.
        auto live = std::find(live_subs_.begin(), live_subs_.end(), req.uri);
        if (live == live_subs_.end())
            return http_answer(400, "Bad Request", soap, k_resource_unknown_fault);
        // The address is gone once this call is accepted, so a second Unsubscribe to it gets the
        // resource-unknown fault.
        if (op == "Unsubscribe" || op == "DestroyPullPoint")
            live_subs_.erase(live);
    }
    return "";
}

// Adapts a good answer to the rules that are on; with none on, the text comes back unchanged.
std::string CannedDevice::strict_rewrite(const CannedRequest& req, const std::string& service,
                                         const std::string& op, std::string text)
{
    if (strict(CannedStrict::Media2ProfileType) && service == "media2" && op == "GetProfiles" &&
        element_text(req.body, "Type") != "All") {
        // The back reference makes the closing tag carry the same prefix as the opening one, and
        // the lazy match stops at the first such tag, so each profile loses only its own
        // configurations. [\s\S] is there because a dot does not match line breaks.
        static const std::regex configs(R"(<([A-Za-z0-9_]+:)?Configurations[\s>][\s\S]*?</\1Configurations>)");
        text = std::regex_replace(text, configs, "");
    }
    if (strict(CannedStrict::SubscriptionAddress) && (op == "Subscribe" || op == "CreatePullPointSubscription")) {
        // Every subscription gets an address of its own, with a growing number, and is listed as
        // live before the client learns of it.
        std::string path = "/onvif/events?sub=" + std::to_string(next_sub_++);
        live_subs_.push_back(path);
        // Group 1 holds everything up to the address text, so $1 puts the tags back with their
        // prefixes and only the address changes.
        static const std::regex addr(R"((<([A-Za-z0-9_]+:)?SubscriptionReference>\s*<([A-Za-z0-9_]+:)?Address>)[^<]*)");
        text = std::regex_replace(text, addr, "$1http://" + host_ + ":" + std::to_string(port_) + path);
    }
    return text;
}

// Decides in this order: fault, hold, normal reply. With hold set the caller must keep the
// connection open, and with close_only set it must close it without sending.
std::string CannedDevice::answer(const CannedRequest& req, bool* hold, bool* close_only)
{
    const std::string soap = "application/soap+xml; charset=utf-8";
    std::string self = host_ + ":" + std::to_string(port_);
    CannedFault f = CannedFault::None;
    // A negative count is never lowered and so does not run out.
    if (fault_count_ != 0) {
        f = fault_;
        if (fault_count_ > 0)
            fault_count_--;
    }
    // Each challenge makes a new nonce, after which only that one is accepted.
    auto challenge = [&](bool html = false) {
        char n[33];
        snprintf(n, sizeof(n), "%08x%08x", (unsigned)rand(), (unsigned)time(NULL));
        nonce_ = n;
        return http_answer(401, "Unauthorized", html ? "text/html" : "text/plain",
                           html ? k_error_page : "",
                           "WWW-Authenticate: Digest realm=\"onvif\", qop=\"auth\", nonce=\"" + nonce_ +
                               "\", algorithm=MD5\r\n");
    };
    switch (f) {
    // A request with correct credentials goes on to the normal answer but still uses up a count:
    // the first try and its authorized retry together take 2.
    case CannedFault::Digest401:
        if (!digest_ok(req))
            return challenge();
        break;
    case CannedFault::Always401:
        return challenge();
    case CannedFault::Always401Html:
        return challenge(true);
    case CannedFault::Html:
        return http_answer(200, "OK", "text/html", k_html_page);
    // Differs from Always401Html in having no WWW-Authenticate header, so the client gets a 401
    // without a challenge to answer.
    case CannedFault::Html401:
        return http_answer(401, "Unauthorized", "text/html", k_html_page);
    case CannedFault::SoapFault:
        return http_answer(fault_status_, "Error", soap, fault_body_, fault_head_);
    case CannedFault::Silence:
        *hold = true;
        return "";
    case CannedFault::Close:
        *close_only = true;
        return "";
    // XML that breaks off inside the body, sent with status 200 and a matching length, so only
    // parsing it shows the damage.
    case CannedFault::Garbage:
        return http_answer(200, "OK", soap, "<?xml version=\"1.0\"?><env:Envelope><env:Body><oops");
    case CannedFault::NoBody:
        return http_answer(200, "OK", soap, "");
    case CannedFault::NoEnvelope:
        return http_answer(200, "OK", soap, "<?xml version=\"1.0\"?><status>ok</status>");
    // A well-formed answer, but to another operation than a client would normally have asked for.
    case CannedFault::OtherAnswer:
        return http_answer(200, "OK", soap,
                           "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/"
                           "soap-envelope\"><s:Body><tds:SystemRebootResponse xmlns:tds=\"http://"
                           "www.onvif.org/ver10/device/wsdl\"/></s:Body></s:Envelope>");
    case CannedFault::EmptyBody:
        return http_answer(200, "OK", soap,
                           "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/"
                           "soap-envelope\"><s:Header/><s:Body>\r\n </s:Body></s:Envelope>");
    case CannedFault::None:
        break;
    }
    if (held(req)) {
        *hold = true;
        return "";
    }
    return reply(req);
}

// Gives the answer without faults or holds, and expects mu_ locked. Files for GET come first, then
// for SOAP calls the strict rules, a handler, a set answer and last the answers folder.
std::string CannedDevice::reply(const CannedRequest& req)
{
    const std::string soap = "application/soap+xml; charset=utf-8";
    std::string self = host_ + ":" + std::to_string(port_);
    if (req.method == "GET") {
        std::string name = req.uri.substr(0, req.uri.find('?'));
        name = name.substr(name.rfind('/') + 1);
        auto it = files_.find(name);
        if (it == files_.end())
            return http_answer(404, "Not Found", "text/plain", "no such file\n");
        return http_answer(200, "OK", it->second.first, it->second.second);
    }
    // A request without a SOAP action gets an empty 200, and the strict rules are not applied to
    // it.
    if (req.action.empty())
        return http_answer(200, "OK", "", "");
    std::string service, op;
    service_and_op(req.action, &service, &op);
    std::string refused = strict_answer(req, service, op);
    if (!refused.empty())
        return refused;
    // "media2.GetProfiles" is more specific than "GetProfiles", so it wins.
    auto h = handlers_.find(service + "." + op);
    if (h == handlers_.end())
        h = handlers_.find(req.op);
    if (h != handlers_.end()) {
        std::pair<int, std::string> a = h->second(req);
        return http_answer(a.first, a.first == 200 ? "OK" : "Error", soap,
                           strict_rewrite(req, service, op, replace_all(a.second, "@SELF@", self)));
    }
    // The same preference for the more specific name as with the handlers.
    auto it = answers_by_op_.find(service + "." + op);
    if (it == answers_by_op_.end())
        it = answers_by_op_.find(req.op);
    // set_answer writes both maps under the same name, so the key found here also leads to the
    // matching headers.
    if (it != answers_by_op_.end())
        return http_answer(it->second.first, it->second.first == 200 ? "OK" : "Error", soap,
                           strict_rewrite(req, service, op, replace_all(it->second.second, "@SELF@", self)),
                           answer_heads_[it->first]);
    // For example media2.GetProfiles.xml, always with the service in front.
    std::string text = canned_read_file(answers_ + "/" + service + "." + op + ".xml");
    if (text.empty() && strict(CannedStrict::SubscriptionAddress) && is_subscription_call(op))
        text = subscription_answer(op);
    // Also where an empty answer file ends up, as it reads the same as a missing one.
    if (text.empty())
        return http_answer(500, "Internal Server Error", soap, k_action_fault);
    // Answer files need no @SELF@ mark: the URLs in them that have an IP host are turned to this
    // device instead.
    return http_answer(200, "OK", soap, strict_rewrite(req, service, op, point_at(text, self)));
}

// Owns the descriptor and closes it on every path but one: a held connection passes to held_, and
// release or halt closes it later.
void CannedDevice::serve(int fd)
{
    CannedRequest req;
    if (!read_request(fd, &req)) {
        close(fd);
        return;
    }
    // Answered before the log and the fault count are touched, so settling leaves no trace in what
    // a test checks.
    if (req.uri == CANNED_SETTLE_PATH) {
        static const char k_settled[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ssize_t n = send(fd, k_settled, sizeof(k_settled) - 1, MSG_NOSIGNAL);
        (void)n;
        close(fd);
        return;
    }
    bool hold = false, close_only = false;
    std::string out;
    {
        // Logging, the hold check and the entry in held_ happen under one lock, so a release
        // cannot slip in between and miss a request that was just found to be held.
        std::lock_guard<std::mutex> lk(mu_);
        req.at = std::chrono::steady_clock::now();
        requests_.push_back(req);
        out = answer(req, &hold, &close_only);
        if (hold) {
            // Asks held again because hold is also set by CannedFault::Silence; release answers
            // only those a hold matches.
            held_.push_back({fd, req, held(req)});
            return;
        }
    }
    // The lock is free by now, so a client slow to read does not block the test's calls to the
    // setters.
    if (!close_only) {
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            off += (size_t)n;
        }
    }
    close(fd);
}

// ---- LighttpdDevice ----

static bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return (bool)f;
}

// Binds port 0 so that the kernel picks one, reads the number and closes the socket again to leave
// the port to lighttpd. Returns 0 when that fails.
static int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof(a);
    int port = 0;
    if (bind(fd, (sockaddr*)&a, sizeof(a)) == 0 && getsockname(fd, (sockaddr*)&a, &alen) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Only tries the connect and closes again without sending anything; start uses it to see when
// lighttpd is ready.
static bool accepts(int port, const std::string& host = "127.0.0.1")
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    bool ok = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
    close(fd);
    return ok;
}

// Candidates are full paths ending with NULL, since posix_spawn does not search PATH. An empty
// string means none can be run.
static std::string find_program(const char* const* candidates)
{
    for (const char* const* c = candidates; *c; c++)
        if (access(*c, X_OK) == 0)
            return *c;
    return "";
}

LighttpdDevice::~LighttpdDevice()
{
    stop();
}

std::string LighttpdDevice::device_url() const
{
    return std::string(https_ ? "https" : "http") + "://" + bind_ + ":" + std::to_string(port_) +
           "/onvif/device_service";
}

// Runs argv[0] with its output dropped; true when it exited 0.
static bool run_quiet(char* const argv[])
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Affects descriptors 1 and 2 of the child only; the caller's own output stays as it was.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Any failure leaves its reason in error_. What was already made stays until stop or the
// destructor removes it.
bool LighttpdDevice::start(const Options& opt)
{
    http_auth_cache_clear();    // as CannedDevice::start
    static const char* const lighttpd_paths[] = {"/usr/sbin/lighttpd", "/usr/bin/lighttpd", NULL};
    static const char* const python_paths[] = {"/usr/bin/python3", "/usr/local/bin/python3", NULL};
    std::string lighttpd = find_program(lighttpd_paths);
    std::string python = find_program(python_paths);
    if (lighttpd.empty() || python.empty()) {
        error_ = "lighttpd or python3 is not installed";
        return false;
    }
    // An array and not a pointer to a literal, as mkdtemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/marlune-onvif-dev-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "mkdtemp failed";
        return false;
    }
    dir_ = tmpl;
    std::string src = std::string(MARLUNE_SOURCE_DIR) + "/tests/onvif/device";
    // stop clears these folders by a fixed list. One added here must be added there too, or the
    // folder above it is not empty and stays behind.
    mkdir((dir_ + "/www").c_str(), 0700);
    mkdir((dir_ + "/answers").c_str(), 0700);
    mkdir((dir_ + "/answers/files").c_str(), 0700);
    mkdir((dir_ + "/uploads").c_str(), 0700);
    bind_ = opt.bind;
    // The answers folder is the device's own copy, so a test can add files to it.
    if (DIR* d = opendir(opt.answers.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0)
                write_file(dir_ + "/answers/" + name, canned_read_file(opt.answers + "/" + name));
        }
        closedir(d);
    }
    if (!write_file(dir_ + "/www/device.py", canned_read_file(src + "/device.py"))) {
        error_ = "cannot write the CGI";
        return false;
    }
    // The htdigest format is user, realm and the MD5 of user:realm:password. The realm must be the
    // one in auth.require below, or no password would fit.
    write_file(dir_ + "/htdigest",
               opt.user + ":onvif:" + md5_hex(opt.user + ":onvif:" + opt.pass) + "\n");
    std::string tls;
    if (opt.https) {
        static const char* const openssl_paths[] = {"/usr/bin/openssl", "/usr/local/bin/openssl", NULL};
        std::string openssl = find_program(openssl_paths);
        std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
        // A self-signed certificate good for two days; -nodes leaves the key without a passphrase,
        // so lighttpd can read it unattended.
        char* argv[] = {(char*)openssl.c_str(), (char*)"req", (char*)"-x509", (char*)"-newkey",
                        (char*)"rsa:2048", (char*)"-nodes", (char*)"-keyout", (char*)key.c_str(),
                        (char*)"-out", (char*)cert.c_str(), (char*)"-days", (char*)"2", (char*)"-subj",
                        (char*)"/CN=127.0.0.1", NULL};
        if (openssl.empty() || !run_quiet(argv)) {
            error_ = "openssl cannot make a certificate";
            return false;
        }
        tls = "server.modules += (\"mod_openssl\")\nssl.engine = \"enable\"\nssl.pemfile = \"" + cert +
              "\"\nssl.privkey = \"" + key + "\"";
    }
    // Set only once the certificate exists; stop uses it to decide whether a pin has to be
    // removed.
    https_ = opt.https;
    port_ = free_port();
    std::string conf = canned_read_file(src + "/lighttpd.conf.in");
    conf = replace_all(conf, "@TLS@", tls);
    std::string redirect;
    if (!opt.redirect.empty())
        redirect = "server.modules += (\"mod_redirect\")\nurl.redirect = ( \"^\" => \"" + opt.redirect + "\" )";
    conf = replace_all(conf, "@REDIRECT@", redirect);
    std::string method = opt.basic ? "basic" : "digest";
    std::string require = "auth.require = ( \"/\" => ( \"method\" => \"" + method +
                          "\", \"realm\" => \"onvif\", \"require\" => \"valid-user\" ) )";
    // Wraps the rule in a condition on the method, so that GETs need a login and other requests,
    // such as SOAP POSTs, do not.
    if (opt.auth_gets_only)
        require = "$HTTP[\"request-method\"] == \"GET\" {\n  " + require + "\n}";
    // opt.digest turns HTTP authentication on at all; opt.basic only changes the method and has no
    // effect alone.
    conf = replace_all(conf, "@AUTH_REQUIRE@", opt.digest ? require : "");
    // This does not touch @DEVICE_DIR@, where DIR follows an underscore and not the @ sign.
    conf = replace_all(conf, "@DIR@", dir_);
    conf = replace_all(conf, "@BIND@", bind_);
    conf = replace_all(conf, "@PORT@", std::to_string(port_));
    conf = replace_all(conf, "@PYTHON@", python);
    conf = replace_all(conf, "@DEVICE_DIR@", dir_ + "/answers");
    conf = replace_all(conf, "@WSSE_USER@", opt.wsse ? opt.user : "");
    conf = replace_all(conf, "@WSSE_PASS@", opt.wsse ? opt.pass : "");
    if (!write_file(dir_ + "/lighttpd.conf", conf)) {
        error_ = "cannot write lighttpd.conf";
        return false;
    }
    std::string conf_path = dir_ + "/lighttpd.conf";
    // -D keeps lighttpd in the foreground, so the spawned process is the server itself and pid_ is
    // the right one to signal and wait for.
    char* argv[] = {(char*)lighttpd.c_str(), (char*)"-D", (char*)"-f", (char*)conf_path.c_str(), NULL};
    pid_t pid;
    if (posix_spawn(&pid, lighttpd.c_str(), NULL, NULL, argv, environ) != 0) {
        error_ = "cannot start lighttpd";
        return false;
    }
    pid_ = pid;
    // Up to 500 tries with 10 ms between them, so about 5 seconds.
    for (int i = 0; i < 500; i++) {
        if (accepts(port_, bind_))
            return true;
        int st;
        // Notices a server that quit early, for instance over its configuration, without waiting
        // out all the tries. waitpid has reaped it by then, so pid_ is reset to keep stop from
        // signalling a number that may belong to another process.
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "lighttpd exited: " + canned_read_file(dir_ + "/error.log");
            return false;
        }
        usleep(10000);
    }
    error_ = "lighttpd does not accept connections";
    stop();
    return false;
}

void LighttpdDevice::stop()
{
    // The check matters beyond tidiness: kill with -1 would signal every process the user may
    // reach. Waiting for the exit makes sure that the server no longer writes to the folder
    // deleted below.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    if (https_) {
        // The next test may get this port with another certificate.
        tls_pin_remove("127.0.0.1", (uint16_t)port_);
        https_ = false;
    }
    if (!dir_.empty()) {
        // dir_ is emptied before the work, so a second stop skips this and add_answer and add_file
        // return false from here on.
        std::string cmd_dir = dir_;
        dir_.clear();
        // Only our own mkdtemp folder, two levels deep.
        for (const char* sub : {"/answers/files", "/answers", "/www", "/uploads", ""}) {
            // The list runs from the deepest folder to the top one, because rmdir removes only
            // empty folders.
            std::string d = cmd_dir + sub;
            if (DIR* h = opendir(d.c_str())) {
                while (dirent* e = readdir(h)) {
                    std::string p = d + "/" + e->d_name;
                    struct stat st;
                    // lstat looks at a link itself, so a link is unlinked and its target left
                    // alone. Folders are skipped, the . and .. entries among them.
                    if (lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                        unlink(p.c_str());
                }
                closedir(h);
            }
            rmdir(d.c_str());
        }
    }
}

// The kept files ending in suffix, in the order they were taken.
static std::vector<std::string> kept_files(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n[0] != '.' && n.size() > suffix.size() &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    // readdir gives no order, so the order comes from the names, compared as text: 10.bin would
    // sort before 9.bin, while 09.bin sorts before 10.bin.
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& n : names)
        out.push_back(canned_read_file(dir + "/" + n));
    return out;
}

std::vector<std::string> LighttpdDevice::uploads()
{
    return kept_files(dir_ + "/uploads", ".bin");
}

std::vector<std::string> LighttpdDevice::upload_digests()
{
    return kept_files(dir_ + "/uploads", ".sha256");
}

// Like the other readers of the folder, of use only before stop, which deletes the files.
std::string LighttpdDevice::access_log()
{
    return canned_read_file(dir_ + "/access.log");
}

// The name must be the full file name with .xml. The file goes into the device's own copy, so the
// folder given in the options is not changed.
bool LighttpdDevice::add_answer(const std::string& name, const std::string& xml)
{
    return !dir_.empty() && write_file(dir_ + "/answers/" + name, xml);
}

bool LighttpdDevice::add_file(const std::string& name, const std::string& bytes)
{
    return !dir_.empty() && write_file(dir_ + "/answers/files/" + name, bytes);
}

std::vector<CannedRequest> LighttpdDevice::requests()
{
    std::vector<CannedRequest> out;
    std::istringstream in(canned_read_file(dir_ + "/requests.log"));
    std::string line;
    while (std::getline(in, line)) {
        // Parsed without exceptions: a line that is not whole JSON, such as one still being
        // written, is skipped and the rest are read.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded())
            continue;
        CannedRequest r;
        r.method = j.value("method", "");
        r.uri = j.value("uri", "");
        r.action = j.value("action", "");
        r.authorization = j.value("authorization", "");
        r.body = j.value("body", "");
        if (!r.action.empty()) {
            std::string service;
            // The log has the action only; the operation is worked out the same way as for
            // CannedDevice, so tests can compare op on either device.
            service_and_op(r.action, &service, &r.op);
        }
        out.push_back(r);
    }
    return out;
}
