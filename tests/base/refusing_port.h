#pragma once
// A loopback TCP address that refuses every connection for as long as the object lives, and
// that nothing else can take meanwhile: a socket bound to it that never listens. A connect
// there is reset (ECONNREFUSED); a bind there, with or without SO_REUSEADDR or SO_REUSEPORT,
// fails with EADDRINUSE; the kernel gives the port neither to a bind of port 0 nor to a
// connect as its own.
//
// A port merely closed is free for anyone: a peer a test starts later on port 0 may be given
// it and then answers there (a few binds in ten thousand), and a row that wanted a refusal
// gets an answer. A test that needs an address nobody answers holds one of these instead of
// stopping a peer or taking a port that was free a moment ago.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

class RefusingPort
{
public:
    // A port of the kernel's choosing on host, an IPv4 or IPv6 loopback literal.
    explicit RefusingPort(const char* host = "127.0.0.1") { hold(host, 0); }
    // That port, which a stopped peer has just closed. A peer that closed its connections first
    // left them in TIME_WAIT on the port, which a bind without SO_REUSEADDR would wait out (a
    // minute): then the bind goes with the option, cleared again at once, so that no later
    // bind can share the port either.
    RefusingPort(const char* host, int port) { hold(host, port); }
    ~RefusingPort() { release(); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when the address could not be had.
    int port() const { return fd_ >= 0 ? port_ : 0; }
    // Lets the port go: the caller binds it itself next, on the same thread (a peer that comes
    // back on its old port).
    void release()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    void hold(const char* host, int port)
    {
        sockaddr_storage ss;
        memset(&ss, 0, sizeof(ss));
        socklen_t len = 0;
        auto* a4 = (sockaddr_in*)&ss;
        auto* a6 = (sockaddr_in6*)&ss;
        if (inet_pton(AF_INET, host, &a4->sin_addr) == 1) {
            a4->sin_family = AF_INET;
            a4->sin_port = htons((uint16_t)port);
            len = sizeof(*a4);
        } else if (inet_pton(AF_INET6, host, &a6->sin6_addr) == 1) {
            a6->sin6_family = AF_INET6;
            a6->sin6_port = htons((uint16_t)port);
            len = sizeof(*a6);
        } else {
            return;
        }
        int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        bool bound = bind(fd, (sockaddr*)&ss, len) == 0;
        if (!bound && port != 0) {
            int on = 1, off = 0;
            bound = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
                    bind(fd, (sockaddr*)&ss, len) == 0 &&
                    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &off, sizeof(off)) == 0;
        }
        if (!bound || getsockname(fd, (sockaddr*)&ss, &len) != 0) {
            close(fd);
            return;
        }
        fd_ = fd;
        port_ = ntohs(ss.ss_family == AF_INET ? a4->sin_port : a6->sin6_port);
    }

    int fd_ = -1;
    int port_ = 0;
};
