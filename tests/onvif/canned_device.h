#pragma once
// The canned ONVIF test device, for every ONVIF test that needs a camera on the other end.
//
// It answers each SOAP request with a real device's recorded answer: the operation is read
// from the action parameter of Content-Type (or SOAPAction), its service from the action's
// namespace ("device", "media", "media2", "ptz", "events", "imaging", ...), and the answer
// is the file "<service>.<Operation>.xml" of an answers folder, by default the shared
// fixtures of one real camera (canned_default_answers()). Every http(s) URL in an answer
// whose host is an IP address is rewritten to the device itself, so the capability, service,
// snapshot and upload addresses point back at it. An operation without an answer file gets
// a ter:ActionNotSupported fault (HTTP 500). Every request is recorded.
//
// Two variants:
// - CannedDevice: in this process, on 127.0.0.1, for fault injection: a 401 Digest
//   challenge, an HTML page, a SOAP fault, silence, garbage, an empty body, a closed
//   connection, or a refused connection (stop(): the port stays the device's, refusing, until
//   it starts again). Answers can be replaced per operation, and GET paths answered with bytes
//   (snapshots, backups).
// - LighttpdDevice: a real lighttpd with mod_auth Digest in front of the CGI
//   tests/onvif/device/device.py, configured from tests/onvif/device/lighttpd.conf.in in a
//   temporary directory; optionally it checks WS-Security UsernameTokens instead, and
//   optionally serves https (its certificate is pinned on first use and unpinned at stop).
//
// Sockets: run the tests that use either through scripts/netns.sh.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../base/refusing_port.h"

struct CannedRequest
{
    std::string method;
    std::string uri;
    std::string action;         // SOAP action, "" for plain GET/POST
    std::string op;             // operation name taken from the action
    std::string authorization;  // Authorization header value
    std::string head;           // the whole request head as received (in-process variant)
    std::string body;
    std::chrono::steady_clock::time_point at;   // when the whole request had arrived
};

// The answers folder the devices use unless told otherwise: a fixed camera with PTZ whose
// answers cover the main road (device, media, media2, ptz, events).
std::string canned_default_answers();
// The shared fixtures file <answers>/<name> as text; "" when missing.
std::string canned_read_file(const std::string& path);

enum class CannedFault {
    None,
    Digest401,      // 401 with a Digest challenge unless the request carries Digest for the user
    Always401,      // 401 with a Digest challenge whatever the request carries
    Always401Html,  // as Always401, with an HTML error page as the body
    Html,           // 200 text/html login page
    Html401,        // 401 text/html page without any challenge (some cameras do this)
    SoapFault,      // 500 with the fault set by set_fault_body (ter:ActionNotSupported by default)
    Silence,        // read the request, never answer; the connection stays open until stop()
    Garbage,        // 200 application/soap+xml that is no XML
    NoBody,         // 200 without a body
    Close,          // close the connection without answering
    NoEnvelope,     // 200 XML that is not a SOAP envelope
    OtherAnswer,    // 200 SOAP envelope whose Body holds an answer to another operation
    EmptyBody,      // 200 SOAP envelope whose Body holds nothing
};

// Rules of devices that check what they are sent; CannedDevice keeps each off until set_strict.
enum class CannedStrict {
    // media2 GetProfiles answers with the profiles' configurations only for the Type "All";
    // any other Type gets the profiles bare.
    Media2ProfileType,
    // Subscribe and CreatePullPointSubscription name a reference of their own
    // ("/onvif/events?sub=N" on this device); the subscription-manager calls (Renew,
    // Unsubscribe, PullMessages, ...) are served only at a live reference, anything else gets
    // the "Resource unknown" fault. Unsubscribe and DestroyPullPoint end the reference.
    SubscriptionAddress,
    // Every operation but GetSystemDateAndTime needs the device's user and password, as a
    // WS-Security UsernameToken or HTTP Digest; wrong ones get a ter:NotAuthorized fault, none
    // at all a Digest challenge.
    Credentials,
};

class CannedDevice
{
public:
    explicit CannedDevice(std::string answers = canned_default_answers());
    ~CannedDevice();
    CannedDevice(const CannedDevice&) = delete;
    CannedDevice& operator=(const CannedDevice&) = delete;

    // Listens on host (an IPv4 address on loopback, 127.0.0.1 unless told otherwise: a second
    // device on 127.0.0.2 stands for one that moved); port 0 picks a free one. false when it
    // cannot bind. A port the device kept since stop() is let go first: started on it again,
    // the device comes back where it was.
    bool start(int port = 0, const std::string& host = "127.0.0.1");
    // Closes the listener and every held connection. The port then refuses connections and
    // stays the device's (a RefusingPort) until it starts again or goes: no other peer of the
    // test can be given it meanwhile and answer in its place.
    void stop();
    int port() const { return port_; }
    // "http://<host>:<port>/onvif/device_service"
    std::string device_url() const;

    // The next count requests (all of them for -1) get fault f; None clears.
    void fail(CannedFault f, int count = -1);
    // The body of CannedFault::SoapFault, its HTTP status and header lines of its own (each
    // ending in CRLF, e.g. "Location: ...\r\n").
    void set_fault_body(const std::string& xml, int status = 500, const std::string& head = "");
    // Answers operation op with status and body instead of the file. op is either
    // "<service>.<Operation>" (e.g. "media2.GetProfiles"), for that service only, or a bare
    // "<Operation>" for every service that has it; the service form wins when both are set.
    // "@SELF@" in body becomes "<host>:<port>", nothing else is rewritten. head: header lines
    // of the answer's own, as for set_fault_body.
    void set_answer(const std::string& op, int status, const std::string& body, const std::string& head = "");
    // As set_answer, but the answer is made per request: a store that changes with what it is
    // sent (created, changed and deleted items). It runs on the device's thread with the
    // device's lock held, so it must not call back into the device. It wins over set_answer
    // for the same op; "@SELF@" is replaced as there.
    using Handler = std::function<std::pair<int, std::string>(const CannedRequest& req)>;
    void set_handler(const std::string& op, Handler handler);
    // Requests of op (as set_answer; "GET name" for a download of a path ending in "/name")
    // whose body holds body_part (any when empty) are read and never answered, as
    // CannedFault::Silence: the connection stays open until stop(). Every other request is
    // answered as before, so one service of the device hangs while the rest answers.
    void hold(const std::string& op, const std::string& body_part = "");
    // Ends every hold: the requests held by hold() so far are answered now, as they would have
    // been without it (CannedFault::Silence ones stay held until stop()).
    void release();
    // Closes the listener and keeps the port refusing (as stop()), while the held connections
    // stay open: a camera that takes no new connection and still answers the ones it holds
    // (release()). stop() or start() afterwards as after stop().
    void refuse_new();
    // Answers GET of any path ending in "/name" with these bytes.
    void set_file(const std::string& name, const std::string& bytes,
                  const std::string& content_type = "image/jpeg");
    // HTTP Digest credentials checked by CannedFault::Digest401 and CannedStrict::Credentials.
    void set_digest_user(const std::string& user, const std::string& pass);
    void set_strict(CannedStrict rule, bool on = true);

    std::vector<CannedRequest> requests();
    void clear_requests();
    // Returns once the device has served every connection made to it before the call, so that
    // a request a called-off client put on the wire is in requests() by then, not after a later
    // clear_requests(). Its own request is neither recorded nor given a fault. false when the
    // device is not running or did not answer within CANNED_IO_WAIT_MS twice over.
    bool settle();

private:
    // Closes the listener, and every held connection unless keep_held; the port goes free.
    // true when it was listening.
    bool halt(bool keep_held);
    // Holds the port refusing until the device starts again or goes.
    void keep_port();
    void run();
    void serve(int fd);
    bool read_request(int fd, CannedRequest* req);
    std::string answer(const CannedRequest& req, bool* hold, bool* close_only);
    // The answer to req without faults and holds. Under mu_.
    std::string reply(const CannedRequest& req);
    bool held(const CannedRequest& req) const;
    bool digest_ok(const CannedRequest& req);
    bool strict(CannedStrict rule) const { return strict_ & (1u << (int)rule); }
    // The answer a strict rule gives instead of the normal one; "" when the rule lets it pass.
    std::string strict_answer(const CannedRequest& req, const std::string& service, const std::string& op);
    std::string strict_rewrite(const CannedRequest& req, const std::string& service, const std::string& op,
                               std::string text);

    std::string answers_;
    std::string host_ = "127.0.0.1";
    std::atomic<int> listen_fd_{-1};
    std::unique_ptr<RefusingPort> kept_;    // the port since stop()
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<CannedRequest> requests_;
    struct Held
    {
        int fd;
        CannedRequest req;
        bool by_hold;           // held by hold(), not by CannedFault::Silence
    };
    std::vector<Held> held_;
    CannedFault fault_ = CannedFault::None;
    int fault_count_ = 0;
    std::string fault_body_;
    int fault_status_ = 500;
    std::string fault_head_;
    std::map<std::string, std::pair<int, std::string>> answers_by_op_;
    std::map<std::string, std::string> answer_heads_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::pair<std::string, std::string>> files_;
    std::vector<std::pair<std::string, std::string>> holds_;   // op, body part
    std::string digest_user_ = "admin";
    std::string digest_pass_ = "secret";
    std::string nonce_;
    unsigned strict_ = 0;
    int next_sub_ = 1;
    std::vector<std::string> live_subs_;   // request paths of live subscription references
};

class LighttpdDevice
{
public:
    struct Options
    {
        std::string answers = canned_default_answers();
        bool digest = true;         // HTTP Digest for user/pass on every request
        bool basic = false;         // with digest: HTTP Basic instead, the only scheme offered
        bool auth_gets_only = false; // with digest: only GETs (snapshots, backups) ask for it
        bool wsse = false;          // WS-Security UsernameToken for user/pass (not GetSystemDateAndTime)
        bool https = false;         // TLS with a self-signed certificate made at start
        std::string user = "admin";
        std::string pass = "secret";
        std::string bind = "127.0.0.1";     // any 127.x address of the test namespace
        std::string redirect;       // when set, every request is answered 301 to this address
    };

    LighttpdDevice() = default;
    ~LighttpdDevice();
    LighttpdDevice(const LighttpdDevice&) = delete;
    LighttpdDevice& operator=(const LighttpdDevice&) = delete;

    // Writes the configuration, starts lighttpd and waits until it accepts connections.
    // false (with the reason in error()) when lighttpd or python3 is missing or will not start.
    bool start(const Options& opt);
    void stop();
    int port() const { return port_; }
    std::string device_url() const;
    const std::string& error() const { return error_; }
    // A file served to GET requests of any path ending in "/name".
    bool add_file(const std::string& name, const std::string& bytes);
    // The answer "<service>.<Operation>.xml" in place of (or besides) the fixture's.
    bool add_answer(const std::string& name, const std::string& xml);
    std::vector<CannedRequest> requests();
    // The bodies of the plain (non-SOAP) POSTs it took, firmware and restore uploads, in order.
    std::vector<std::string> uploads();
    // The SHA-256 (lower-case hex) of each of those bodies, as the device computed it.
    std::vector<std::string> upload_digests();
    // lighttpd's own log: "<status> <request line>|<Authorization>" per request, the ones
    // refused before the CGI included.
    std::string access_log();

private:
    std::string dir_;
    std::string bind_ = "127.0.0.1";
    int port_ = 0;
    int pid_ = -1;
    bool https_ = false;
    std::string error_;
};
