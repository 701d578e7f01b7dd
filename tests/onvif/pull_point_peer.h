#pragma once
// A camera's pull points as devices keep them, for the tests of the pull-point poll: made by
// CreatePullPointSubscription (at any path), renewed by Renew, ended by Unsubscribe, forgotten
// at their termination time or when the camera reboots, and polled with a PullMessages that
// the camera may hold as long as the protocol lets it: an empty pull is answered when its
// Timeout is over (or, as devices that count whole seconds do, a second later), and at once
// when an event comes meanwhile. In this process, on 127.0.0.1; each connection is served on a
// thread of its own, so a test can raise an event while a pull is held. Run the tests that use
// it through scripts/netns.sh.
//
// A pull point's address is "http://127.0.0.1:<port>/onvif/pullpoint/<n>"; a call to one that
// is unknown or has ended gets the wsrf-rw:ResourceUnknownFault (HTTP 400), as cameras answer.
// The lives are measured on the peer's clock (steady, unless set_clock gives another); its
// CurrentTime and TerminationTime count from 2030-01-01T00:00:00Z at the clock's origin.
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../base/refusing_port.h"

class PullPointPeer
{
public:
    enum class Hold {
        AtOnce,             // every pull is answered at once, empty or not
        Timeout,            // an empty pull is answered when its Timeout is over
        TimeoutPlusSecond,  // ... a whole second after that
    };

    // One request and what it was answered.
    struct Served
    {
        std::string op;
        std::string path;
        int status = 0;                 // HTTP status of the answer
        std::string fault;              // the fault's subcode, "" for none
        size_t messages = 0;            // events in a PullMessages answer
        int timeout_s = -1;             // a PullMessages' Timeout
        std::chrono::steady_clock::time_point at;        // the whole request had come
        std::chrono::steady_clock::time_point answered;  // the answer went out
    };

    PullPointPeer() = default;
    ~PullPointPeer();
    PullPointPeer(const PullPointPeer&) = delete;
    PullPointPeer& operator=(const PullPointPeer&) = delete;

    // Listens on 127.0.0.1:port (0: a free one; the port kept since stop() is let go first).
    bool start(int port = 0);
    // Ends the held pulls unanswered and closes every connection; the port then refuses
    // connections and stays the peer's until it starts again.
    void stop();
    int port() const { return port_; }

    void set_hold(Hold hold);
    // On: every pull moves the pull point's end on by the term it was made or renewed with, as
    // some cameras do. Off (the default): only Renew does.
    void set_extends_on_pull(bool on);
    // The clock (ms) the lives are measured on.
    void set_clock(std::function<int64_t()> ms);
    // On: Renew gets the ter:ActionNotSupported fault, as on cameras that only let pull points
    // run out.
    void set_renew_refused(bool on);
    // The next n Renews get that fault, as from a camera busy in an outage; later ones are
    // taken.
    void refuse_renews(int n);
    // On: every pull point's first answer starts with an Initialized message of the motion
    // state, as cameras start a subscription with the state of each property; that answer is
    // not held.
    void set_initialized(bool on);
    // The motion state changes without an event: a change no pull point was told of (raise()
    // also sets it).
    void set_motion_state(bool state);
    // Runs before each request is answered (on the connection's thread, without the peer's
    // lock), e.g. to move a simulated clock on by the hold the request stands for.
    void set_before_answer(std::function<void(const Served&)> fn);

    // A tns1:VideoSource/MotionAlarm event with State; the pull that is held answers with it at
    // once, else the next pull does. Returns its number (its UtcTime is 2030-01-01 plus that
    // many seconds).
    int raise(bool state);
    // An event that only the pull held to its very end carries: the one held now, else the
    // next one. A client that gives up before the end of the hold never sees it (as with a
    // camera that wrote it into the answer the client stopped reading).
    int raise_at_hold_end(bool state);
    // Every pull point is dropped, as by a reboot.
    void forget();
    // Every pull point is dropped and its address answered with HTTP 404 from then on: the
    // camera refuses the address.
    void refuse_current();

    // Waits until n PullMessages have reached a live pull point; false after ms.
    bool wait_pulls(size_t n, int ms);
    std::vector<Served> served();
    // Requests of op served so far.
    size_t count(const std::string& op);
    // Pull points alive now.
    size_t live();

private:
    struct Point
    {
        int64_t ends_ms;
        int64_t term_ms;
        bool pulled = false;
    };
    struct Event
    {
        int number;
        bool state;
    };

    void run();
    void serve(int fd);
    std::string answer(Served* s, const std::string& body);
    std::string pull(Served* s, const std::string& path, const std::string& body, std::unique_lock<std::mutex>& lk);
    std::string envelope(const std::string& inner) const;
    std::string messages(const std::vector<Event>& events) const;
    std::string initialized(int64_t now) const;
    int64_t now_ms() const;
    bool alive(const std::string& path, int64_t now);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::unique_ptr<RefusingPort> kept_;
    std::thread accept_;
    std::vector<std::thread> conns_;
    std::vector<int> open_fds_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    Hold hold_ = Hold::AtOnce;
    bool extends_ = false;
    bool renew_refused_ = false;
    int renews_to_refuse_ = 0;
    bool initialized_ = false;
    bool motion_ = false;
    std::vector<std::string> refused_;  // addresses answered with 404
    std::function<int64_t()> clock_;
    std::function<void(const Served&)> before_;
    std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    std::map<std::string, Point> points_;
    int next_point_ = 1;
    int next_event_ = 1;
    std::vector<Event> events_;         // for the next answer
    std::vector<Event> late_;           // for the next answer at the end of a hold
    size_t pulls_ = 0;
    std::vector<Served> served_;
};
